/*
 * Loads a tensor volume into memory, uploads it as two scaled volume textures, and keeps the
 * per-particle render targets in step with the device and the particle count. LoadProject fills
 * the CPU copy, then derives the scale, then builds the textures; OnCreateDevice rebuilds them
 * from the same copy, so loading and device creation can come in either order. The particle
 * records sit in render targets that do not survive a device reset: OnLostDevice copies them to
 * system memory, and OnResetDevice creates new targets and copies them back, unless
 * m_bPreprocessPending says they are to be recomputed. Backups must exist before targets are saved
 * or restored.
 */
#include "projects/ParticleSystem3DTensor.h"

#include "core/EffectUtils.h"
#include "core/SpriteTextureAtlasDTI.h"
#include "platform/assets/Mesh.h"
#include "platform/os/Modal.h"
#include "projects/ParticleSystem3D.h"
#include "projects/TensorFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace {

/// The path with the extension of its last component replaced by `extension`, whatever its case.
std::string SwapExtension(const std::string& path, const char* extension) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder: "a.b/field" has its dot at 1 and its
    // slash at 3, so it becomes "a.b/field.x" and not "a.x". "a.b/field.DTI" becomes
    // "a.b/field.x".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + "." + extension;
    }
    return path.substr(0, dot + 1) + extension;
}

} // namespace

// Virtual calls made in a base constructor cannot reach this class's overrides, so the tensor
// atlas and the settings dialog are set up here.
ParticleSystem3DTensor::ParticleSystem3DTensor() {
    ResetSpriteAtlas();
    InitGUI(g_pDialogResourceManager);
}

void ParticleSystem3DTensor::ResetSpriteAtlas() {
    // Style 1 picks the cylinder only while structures are drawn; particles get the sphere
    // whatever the style. The path is merely stored here: the new atlas receives it when
    // UpdateAtlasParameter runs.
    m_wstrAtlasMesh =
        DrawsStructures() && m_iStructureStyle == 1 ? "./MEDIA/cylinder.x" : "./MEDIA/sphere.x";
    CreateSpriteAtlas(false);
}

void ParticleSystem3DTensor::CreateSpriteAtlas(bool) {
    // The atlas is an owned raw pointer, so the old one is deleted first; pointers to it kept
    // elsewhere dangle after this call.
    delete m_pSpriteAtlas;
    m_pSpriteAtlas = new SpriteTextureAtlasDTI();
}

void ParticleSystem3DTensor::UpdateAtlasParameter() {
    // With a smallest field scale of 0.5, a step size of 1.2 gives 0.6, while a step of 0.1 gives
    // 0.05 and is raised to 0.25. The upper bound keeps long steps from stretching the glyph
    // beyond its full length.
    const float p =
        DrawsStructures() ? std::clamp(m_fMinFieldScale * m_fStepSize, 0.25f, 1.0f) : 1.0f;
    // The downcast is unchecked and holds because CreateSpriteAtlas of this class stores nothing
    // but a SpriteTextureAtlasDTI. An override that stores another type would break it.
    auto* atlas = static_cast<SpriteTextureAtlasDTI*>(m_pSpriteAtlas);
    // Set before Update, so that the update works with the new axial scale.
    atlas->SetParameter(p);
    atlas->Update(m_wstrAtlasMesh.c_str(), m_iAtlasResolution, m_iAtlasViewCount,
                  GetAlignedAmbient());
}

ParticleSystem3DTensor::~ParticleSystem3DTensor() {
    // The mesh is held by a raw counted pointer, unlike the gfx::Ref members, which release
    // themselves. OnDestroyDevice nulls it after its own Release, so the reference is not given
    // back twice.
    if (m_pSceneMesh != nullptr) {
        m_pSceneMesh->Release();
        m_pSceneMesh = nullptr;
    }
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystem3DTensor::LoadProject(const char* pPath) {
    // A null path becomes an empty one and fails the length test below. That test also protects
    // the substr call, whose start would wrap around for fewer than four characters.
    const std::string path = pPath != nullptr ? pPath : "";
    // The application hands over lower-cased paths; a direct caller gets the same comparison.
    if (path.size() < 4) {
        return false;
    }
    std::string ext = path.substr(path.size() - 4);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    if (ext != ".dti") {
        return false;
    }
    // The file is read into locals and moved into the members only after it proves valid, so a
    // failed read leaves the current field untouched.
    std::array<int, 3> size{0, 0, 0};
    std::vector<float> data;
    const tensor::ReadResult result = tensor::ReadTensorFile(path, size, data);
    // A file that cannot be opened fails silently; one that opens but cannot be used is reported
    // to the user.
    if (result == tensor::ReadResult::NotOpened) {
        return false;
    }
    if (result != tensor::ReadResult::Ok) {
        const char* text = result == tensor::ReadResult::WrongFormat
                               ? "Wrong format: resolution must be in first bytes."
                               : "Dataset is invalid.";
        os::Modal().MessageBox(fmt::format("{}\nFile: {}", text, path), "Warning",
                               os::MessageIcon::Warning, os::MessageButtons::Ok);
        // An earlier load keeps its data and textures; a new project stays unloaded.
        return false;
    }
    m_pTensorData = std::move(data);
    m_iTensorSize = size;
    const int X = size[0], Y = size[1], Z = size[2];
    SetFieldSizeLabel(IDC_FIELD_SIZE, X, Y, Z, "");
    // Must precede CreateTensorTextures, which multiplies the tensors by a factor derived from
    // m_fMaxEigenvalue.
    ComputeTensorScale();

    m_wstrMeshPath = SwapExtension(path, "x");
    // The result is ignored because the mesh is optional: the tensor field loads without it.
    LoadSceneMesh();

    // Released first because CreateTensorTextures can return without touching the members, which
    // would pair textures of the previous field with the new size. Without a device nothing is
    // built here, and OnCreateDevice does it later.
    ReleaseTensorTextures();
    CreateTensorTextures(m_pd3dDevice);

    // Dividing by the longest side keeps the proportions and makes that side 1: a 128 x 128 x 64
    // field gets the scale (1, 1, 0.5).
    const float M = float(MaxDimension(X, Y, Z));
    m_mFieldScale = math::MatrixScaling(float(X) / M, float(Y) / M, float(Z) / M);
    m_f4FieldSize = math::Vector4(float(X), float(Y), float(Z), 0.0f);
    m_mSample = math::MatrixIdentity();
    m_bLoaded = true;
    // The records of the particles belong to the previous field; while this flag is set,
    // CreateTensorTargets does not restore them from the backups.
    m_bPreprocessPending = true;
    m_bColorMapPending = true;
    return true;
}

// Scans the records voxel by voxel. One non-finite component drops the whole voxel from the
// search, and the confidence r[0] plays no part in it. The maximum starts at -1000, so a field
// whose largest eigenvalue is zero or slightly negative still replaces it.
void ParticleSystem3DTensor::ComputeTensorScale() {
    if (m_pTensorData.empty() || m_iTensorSize[2] < 1) {
        return;
    }
    const std::size_t n = m_pTensorData.size() / tensor::kRecordFloats;
    for (std::size_t i = 0; i < n; ++i) {
        const float* r = &m_pTensorData[i * tensor::kRecordFloats];
        // A record holds the confidence, then the upper triangle row by row: xx, xy, xz, yy, yz,
        // zz.
        const tensor::Sym3 t{r[1], r[2], r[3], r[4], r[5], r[6]};
        if (!std::all_of(t.begin(), t.end(), [](float v) { return std::isfinite(v); })) {
            continue;
        }
        const float lambda = tensor::LargestEigenvalue(t);
        if (std::isfinite(lambda) && lambda >= m_fMaxEigenvalue) {
            m_fMaxEigenvalue = lambda;
        }
    }
}

HRESULT ParticleSystem3DTensor::CreateTensorTextures(gfx::Device* pDevice) {
    // The factors are widened before multiplying: 2048 x 2048 x 2048 voxels would overflow an int.
    const std::size_t count = std::size_t(m_iTensorSize[0]) * std::size_t(m_iTensorSize[1]) *
                              std::size_t(m_iTensorSize[2]);
    // Having no device or no data is not an error, so OnCreateDevice can run before a project is
    // loaded. The size test keeps the loops below from reading past the end of the records.
    if (pDevice == nullptr || count == 0 || m_pTensorData.size() < count * tensor::kRecordFloats) {
        return S_OK;
    }
    const unsigned X = unsigned(m_iTensorSize[0]), Y = unsigned(m_iTensorSize[1]),
                   Z = unsigned(m_iTensorSize[2]);
    // Scaling happens in float, before the conversion to half. A component of 1e-9 would otherwise
    // become 0, as the smallest positive half is about 6e-8. With a target of 2, a largest
    // eigenvalue of 0.004 means a factor of 500.
    const float s = tensor::TensorScale(m_fMaxEigenvalue);
    // Non-finite tensor values are stored as 0, the confidence as 0 too: such a voxel is one
    // no particle trusts.
    auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    // Positions within a record: 1, 4, 6 are xx, yy, zz for the first texture, and 2, 3, 5 are xy,
    // xz, yz for the second.
    const int channels[2][3] = {{1, 4, 6}, {2, 3, 5}};
    gfx::Ref<gfx::VolumeTexture>* targets[2] = {&m_pTensorDiagTexture, &m_pTensorOffDiagTexture};
    for (int k = 0; k < 2; ++k) {
        // Filled through a local reference and handed to the member after unlocking, so a failure
        // midway does not leave a half-written texture there. The diagonal texture may already be
        // in place when the off-diagonal one fails.
        gfx::Ref<gfx::VolumeTexture> texture;
        // Managed textures outlive a device reset, which is why OnLostDevice and OnResetDevice
        // leave them alone.
        HRESULT hr = pDevice->CreateVolumeTexture(X, Y, Z, 1, 0, gfx::Format::A16B16G16R16F,
                                                  gfx::Pool::Managed, texture.Put());
        if (FAILED(hr)) {
            return hr;
        }
        texture->SetDebugName(k == 0 ? "ParticleSystem3DTensor.diagonal"
                                     : "ParticleSystem3DTensor.offDiagonal");
        gfx::LockedBox box;
        hr = texture->LockBox(0, &box, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        auto* bits = static_cast<std::uint8_t*>(box.pBits);
        for (unsigned z = 0; z < Z; ++z) {
            for (unsigned y = 0; y < Y; ++y) {
                // Rows and slices are addressed by the pitches the lock returns, in bytes, since
                // they may be wider than the 8 bytes per texel times X.
                auto* row = reinterpret_cast<math::Float16*>(
                    bits + std::size_t(z) * box.SlicePitch + std::size_t(y) * box.RowPitch);
                for (unsigned x = 0; x < X; ++x) {
                    // x runs fastest, then y, then z. With X = 4 and Y = 3, voxel (1, 2, 1) is
                    // record (1 * 3 + 2) * 4 + 1 = 21.
                    const float* r =
                        &m_pTensorData[((std::size_t(z) * Y + y) * X + x) * tensor::kRecordFloats];
                    // The test spans the full record, so a single bad value, even the confidence,
                    // zeroes the voxel's four channels in both textures.
                    const bool finite = std::all_of(r, r + tensor::kRecordFloats,
                                                    [](float v) { return std::isfinite(v); });
                    for (int c = 0; c < 3; ++c) {
                        row[4 * x + c] =
                            math::Float32To16(finite ? s * clean(r[channels[k][c]]) : 0.0f);
                    }
                    // The confidence goes into both textures and is not multiplied by s, so it
                    // keeps its own range.
                    row[4 * x + 3] = math::Float32To16(finite ? r[0] : 0.0f);
                }
            }
        }
        hr = texture->UnlockBox(0);
        if (FAILED(hr)) {
            return hr;
        }
        *targets[k] = std::move(texture);
    }
    return S_OK;
}

void ParticleSystem3DTensor::ReleaseTensorTextures() {
    m_pTensorDiagTexture = nullptr;
    m_pTensorOffDiagTexture = nullptr;
}

HRESULT ParticleSystem3DTensor::LoadSceneMesh() { return LoadOptionalMesh(m_wstrMeshPath, &m_pSceneMesh, &m_nSceneMeshSubsets); }

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystem3DTensor::OnCreateDevice(gfx::Device* pDevice,
                                               const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // Works from the inherited m_pd3dDevice and particle texture size rather than from pDevice, so
    // it follows the base call.
    hr = CreateTensorBackups();
    if (FAILED(hr)) {
        return hr;
    }
    // The null pair ends the macro list.
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    m_pParticleDTEffect = nullptr;
    hr = LoadEffect("particleDT.fx", m_pParticleDTEffect.Put(), &m_pd3dDevice, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Effect* e = m_pParticleDTEffect;
    ParticleDTHandles& h = m_DTFx;
    h.tPreProcessAlignment = e->GetTechniqueByName("tPreProcessAlignment");
    h.t3DTensorHelperFunctions = e->GetTechniqueByName("t3DTensorHelperFunctions");
    h.t3DTensorRecomputeColorMapping = e->GetTechniqueByName("t3DTensorRecomputeColorMapping");
    h.tAdvect3DTensor = e->GetTechniqueByName("tAdvect3DTensor");
    h.tDisplace3DTensor = e->GetTechniqueByName("tDisplace3DTensor");
    // The two arrays are matched by index: a new parameter needs its handle and its name at the
    // same position in both. The loop takes its length from names, so a shorter handle array would
    // be read past its end.
    gfx::EffectHandle* parameters[] = {&h.tAlignPreProcess,
                                       &h.tSpriteTex,
                                       &h.tColors,
                                       &h.tParticlePos,
                                       &h.tPartDirection,
                                       &h.tVField3D,
                                       &h.tDTensorOffDiagTex3D,
                                       &h.tVFieldA,
                                       &h.tVFieldB,
                                       &h.texHelperParams,
                                       &h.tStartPos,
                                       &h.mView,
                                       &h.mViewProj,
                                       &h.startMatrix,
                                       &h.g_fAtlasStride,
                                       &h.g_fPartScale,
                                       &h.fTransparency,
                                       &h.fStepSize,
                                       &h.fPartParams,
                                       &h.vFieldScale,
                                       &h.f4FieldSize,
                                       &h.vScalarHelperParams0,
                                       &h.vScalarHelperParams1,
                                       &h.iFirstParticle};
    const char* names[] = {"tAlignPreProcess",
                           "tSpriteTex",
                           "tColors",
                           "tParticlePos",
                           "tPartDirection",
                           "tVField3D",
                           "tDTensorOffDiagTex3D",
                           "tVFieldA",
                           "tVFieldB",
                           "texHelperParams",
                           "tStartPos",
                           "mView",
                           "mViewProj",
                           "startMatrix",
                           "g_fAtlasStride",
                           "g_fPartScale",
                           "fTransparency",
                           "fStepSize",
                           "fPartParams",
                           "vFieldScale",
                           "f4FieldSize",
                           "vScalarHelperParams0",
                           "vScalarHelperParams1",
                           "iFirstParticle"};
    // One missing technique or parameter makes device creation fail, so a mismatch between shader
    // and code shows up here and not as a null handle while drawing.
    bool all = h.tPreProcessAlignment && h.t3DTensorHelperFunctions &&
               h.t3DTensorRecomputeColorMapping && h.tAdvect3DTensor && h.tDisplace3DTensor;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        *parameters[i] = e->GetParameterByName(names[i]);
        all = all && bool(*parameters[i]);
    }
    if (!all) {
        return E_FAIL;
    }
    hr = CreateStreamLinesDTEffect();
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateTensorTextures(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // OnDestroyDevice released the mesh but kept its path, so it can be loaded again. A failure
    // does not stop device creation.
    LoadSceneMesh();
    return S_OK;
}

HRESULT ParticleSystem3DTensor::OnResetDevice(gfx::Device* pDevice,
                                              const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_pParticleDTEffect) {
        m_pParticleDTEffect->OnResetDevice();
    }
    if (m_pStreamLinesDTEffect) {
        m_pStreamLinesDTEffect->OnResetDevice();
    }
    // Comes after the base call because it copies saved directions into the inherited direction
    // surfaces, skipping those that are null.
    hr = CreateTensorTargets();
    // The colour map has no backup; it is recomputed from the restored records.
    m_bColorMapPending = true;
    return hr;
}

void ParticleSystem3DTensor::OnLostDevice() {
    // Saving reads the inherited direction surface, so it has to happen before the base class
    // handles the loss. Render targets in the default pool must also be gone before the device can
    // be reset.
    SaveAndReleaseTensorTargets();
    ParticleSystem::OnLostDevice();
    if (m_pParticleDTEffect) {
        m_pParticleDTEffect->OnLostDevice();
    }
    if (m_pStreamLinesDTEffect) {
        m_pStreamLinesDTEffect->OnLostDevice();
    }
}

// Drops the device objects but keeps m_pTensorData, the field size, the scale and the mesh path,
// from which OnCreateDevice rebuilds the textures and the mesh.
void ParticleSystem3DTensor::OnDestroyDevice() {
    ParticleSystem::OnDestroyDevice();
    ReleaseTensorTextures();
    if (m_pSceneMesh != nullptr) {
        m_pSceneMesh->Release();
        m_pSceneMesh = nullptr;
    }
    m_nSceneMeshSubsets = 0;
    m_pParticleDTEffect = nullptr;
    m_pStreamLinesDTEffect = nullptr;
    ReleaseTensorBackups();
}

// Creates system-memory copies with the size and format of the render targets, as
// GetRenderTargetData and UpdateSurface require. At 16 bytes per texel, 512 x 512 particles take 4
// MiB per texture, 12 MiB in total.
HRESULT ParticleSystem3DTensor::CreateTensorBackups() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || m_iParticleTexWidth <= 0 || m_iParticleTexHeight <= 0) {
        return S_OK;
    }
    const unsigned w = unsigned(m_iParticleTexWidth), h = unsigned(m_iParticleTexHeight);
    gfx::Ref<gfx::Texture>* textures[3] = {&m_pDirectionBackup, &m_pEigenvectorBackup,
                                           &m_pEigenvalueBackup};
    gfx::Ref<gfx::Surface>* surfaces[3] = {&m_pDirectionBackupSurface, &m_pEigenvectorBackupSurface,
                                           &m_pEigenvalueBackupSurface};
    for (int i = 0; i < 3; ++i) {
        HRESULT hr = pDevice->CreateTexture(w, h, 1, 0, gfx::Format::A32B32G32R32F,
                                            gfx::Pool::SystemMem, textures[i]->Put());
        if (SUCCEEDED(hr)) {
            hr = (*textures[i])->GetSurfaceLevel(0, surfaces[i]->Put());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

void ParticleSystem3DTensor::ReleaseTensorBackups() {
    // A null m_pDirectionBackupSurface afterwards stands for "no backups": saving and restoring
    // both test this one surface on behalf of the three.
    m_pDirectionBackupSurface = m_pEigenvectorBackupSurface = m_pEigenvalueBackupSurface = nullptr;
    m_pDirectionBackup = m_pEigenvectorBackup = m_pEigenvalueBackup = nullptr;
}

HRESULT ParticleSystem3DTensor::CreateTensorTargets() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || m_iParticleTexWidth <= 0 || m_iParticleTexHeight <= 0) {
        return S_OK;
    }
    const unsigned w = unsigned(m_iParticleTexWidth), h = unsigned(m_iParticleTexHeight);
    gfx::Ref<gfx::Texture>* textures[3] = {&m_pEigenvalueTexture, &m_pEigenvectorTexture,
                                           &m_pColorMapTexture};
    gfx::Ref<gfx::Surface>* surfaces[3] = {&m_pEigenvalueSurface, &m_pEigenvectorSurface,
                                           &m_pColorMapSurface};
    const char* names[3] = {"ParticleSystem3DTensor.eigenvalues",
                            "ParticleSystem3DTensor.eigenvectors",
                            "ParticleSystem3DTensor.colorMap"};
    for (int i = 0; i < 3; ++i) {
        HRESULT hr =
            pDevice->CreateTexture(w, h, 1, gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                                   gfx::Pool::Default, textures[i]->Put());
        if (SUCCEEDED(hr)) {
            (*textures[i])->SetDebugName(names[i]);
            hr = (*textures[i])->GetSurfaceLevel(0, surfaces[i]->Put());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Records about to be recomputed are not worth restoring, and without backups there is nothing
    // to copy.
    if (m_bPreprocessPending || !m_pDirectionBackupSurface) {
        return S_OK;
    }
    // The records from before the reset, so a paused view comes back as it was.
    for (int i = 0; i < 2; ++i) {
        if (m_pDirectionSurface[i]) {
            pDevice->UpdateSurface(m_pDirectionBackupSurface, nullptr, m_pDirectionSurface[i],
                                   nullptr);
        }
    }
    pDevice->UpdateSurface(m_pEigenvectorBackupSurface, nullptr, m_pEigenvectorSurface, nullptr);
    pDevice->UpdateSurface(m_pEigenvalueBackupSurface, nullptr, m_pEigenvalueSurface, nullptr);
    return S_OK;
}

void ParticleSystem3DTensor::SaveAndReleaseTensorTargets() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice != nullptr && m_pDirectionBackupSurface) {
        // Of the two direction surfaces, the one at m_iDirectionIndex holds the current
        // directions, so it alone is saved.
        if (m_pDirectionSurface[m_iDirectionIndex]) {
            pDevice->GetRenderTargetData(m_pDirectionSurface[m_iDirectionIndex],
                                         m_pDirectionBackupSurface);
        }
        if (m_pEigenvectorSurface) {
            pDevice->GetRenderTargetData(m_pEigenvectorSurface, m_pEigenvectorBackupSurface);
        }
        if (m_pEigenvalueSurface) {
            pDevice->GetRenderTargetData(m_pEigenvalueSurface, m_pEigenvalueBackupSurface);
        }
    }
    // Surfaces and textures are both dropped, because a surface still held would keep its texture
    // alive and block the reset.
    m_pEigenvalueSurface = m_pEigenvectorSurface = m_pColorMapSurface = nullptr;
    m_pEigenvalueTexture = m_pEigenvectorTexture = m_pColorMapTexture = nullptr;
}

// Targets and backups take their size from the inherited particle texture size, so both go before
// the base call and are rebuilt from whatever size it leaves.
void ParticleSystem3DTensor::ResetParticles() {
    SaveAndReleaseTensorTargets();
    ReleaseTensorBackups();
    ParticleSystem::ResetParticles();
    CreateTensorBackups();
    CreateTensorTargets();
}

void ParticleSystem3DTensor::ResizeParticles(int iWidth, int iHeight) {
    // An unchanged size returns early, which keeps the records and lets the particles run on.
    if (iWidth == m_iParticleTexWidth && iHeight == m_iParticleTexHeight) {
        return;
    }
    // Called here for the release: the copies it makes are discarded with the backups on the next
    // line.
    SaveAndReleaseTensorTargets();
    ReleaseTensorBackups();
    ParticleSystem::ResizeParticles(iWidth, iHeight);
    // The records of another particle count are not carried over.
    m_bPreprocessPending = true;
    CreateTensorBackups();
    CreateTensorTargets();
}
