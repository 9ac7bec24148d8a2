/*
 * Runs a particle system whose particles are shared out among several emitters. A project load
 * parses the file into members, draws start positions and directions on the CPU and uploads them.
 * The per-frame passes then read the current position and direction textures, write the other one
 * of each pair, and swap by index. The sorts reorder the start data on the GPU, and m_bSeedsSorted
 * records this, so that positions and directions are redrawn together and a particle doesn't mix
 * two emitters. The settings dialog edits the emitters, forces and sprite in place, and saving
 * writes them back through temporary files.
 */
#include "projects/ParticleSystemMP.h"

#include "core/DeviceUtils.h"

#include "core/EffectUtils.h"
#include "platform/assets/TextureLoader.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "platform/os/Rand.h"
#include "projects/ProjectShared.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace {

// Edge length of the cubic field that LoadProjectData sets for every project. Advect and
// CollideParticles pass it on to their effects in m_f4FieldSize.
constexpr float kFieldSide = 128.0f;

void ShowLoadError(const std::string& text) {
    os::Modal().MessageBox(text, "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
}

/// A uniform value in [-0.5, 0.5] from one draw r of os::rand().
float CentredDraw(int r) { return 0.5f - float(r) / float(os::kRandMax); }

/// Particles whose draws are taken from the generator at once.
constexpr std::size_t kDrawBlock = 4096;

// Carries an index inside the void* item data of a combo box. Index 0 becomes a null pointer, so
// null is a valid entry here and not a sign of missing data. Readers must cast back through
// std::intptr_t.
void* IndexData(std::size_t i) { return reinterpret_cast<void*>(std::intptr_t(i)); }

} // namespace

// The dialog is built before any device exists, so the code that looks up controls can run on a
// system that has no device yet.
ParticleSystemMP::ParticleSystemMP() { InitGUI(g_pDialogResourceManager); }

ParticleSystemMP::~ParticleSystemMP() = default;

// ---- start data -----------------------------------------------------------------------------

void ParticleSystemMP::BuildStartPositions(const std::vector<Emitter>& emitters, std::size_t count,
                                           const math::Matrix& mSample,
                                           std::vector<math::Vector4>* pRaw,
                                           std::vector<math::Vector4>* pTransformed) {
    // Both outputs get count entries: pRaw holds the positions as drawn, pTransformed the same
    // particles moved by mSample. Entry k describes the same particle in both.
    pRaw->resize(count);
    pTransformed->resize(count);
    // Stands in when the emitter list is empty. All particles then start at the origin, and k %
    // emitters.size() is not evaluated with a zero divisor.
    const Emitter none{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // The draws come in blocks (x, y, z, w of each particle in turn): one update of the shared
    // generator per block in place of one per value.
    std::vector<int> r(4 * kDrawBlock);
    // The last block may be short: 10000 particles are drawn as 4096, 4096 and 1808. Only the
    // values needed are taken, so the generator advances by exactly four per particle.
    for (std::size_t first = 0; first < count; first += kDrawBlock) {
        const std::size_t n = std::min(kDrawBlock, count - first);
        os::RandFill(r.data(), 4 * n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = first + j;
            // Emitters take turns over the particle index: with three emitters, particle 7 belongs
            // to emitter 1. BuildStartDirections uses the same rule, and this is what pairs a
            // position with a direction of the same emitter. Change both or neither.
            const Emitter& e = emitters.empty() ? none : emitters[k % emitters.size()];
            const int* draw = &r[4 * j];
            math::Vector4& p = (*pRaw)[k];
            for (int c = 0; c < 3; ++c) {
                // The disturbance is the full width of the spread, centred on the emitter:
                // position 10 with disturbance 4 gives values from 8 to 12.
                p[c] = e.position[c] + CentredDraw(draw[c]) * e.positionDisturbance[c];
            }
            // w is not a homogeneous coordinate but a random value per particle between 0.3 (draw
            // 0) and 1.0 (draw kRandMax).
            p.w = 0.3f + 0.7f * float(draw[3]) / float(os::kRandMax);
            // (x, y, z, 1) x mSample, the row-vector product, written out: it runs a million
            // times per keystroke.
            math::Vector4& t = (*pTransformed)[k];
            for (int c = 0; c < 3; ++c) {
                // The translation row is added unscaled, as if the input w were 1. A plain
                // four-component product with p would scale the translation by the random value in
                // p.w and scatter the particles.
                t[c] = p.x * mSample.m[0][c] + p.y * mSample.m[1][c] + p.z * mSample.m[2][c] +
                       mSample.m[3][c];
            }
            t.w = p.w;
        }
    }
}

// Draws one direction per particle, three values each, with the disturbance again as a full width
// around the emitter's direction. The result is neither normalised nor turned by the sample
// matrix, and w stays 0.
void ParticleSystemMP::BuildStartDirections(const std::vector<Emitter>& emitters, std::size_t count,
                                            std::vector<math::Vector4>* pOut) {
    pOut->resize(count);
    const Emitter none{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::vector<int> r(3 * kDrawBlock);
    for (std::size_t first = 0; first < count; first += kDrawBlock) {
        const std::size_t n = std::min(kDrawBlock, count - first);
        os::RandFill(r.data(), 3 * n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = first + j;
            const Emitter& e = emitters.empty() ? none : emitters[k % emitters.size()];
            math::Vector4& d = (*pOut)[k];
            for (int c = 0; c < 3; ++c) {
                d[c] = e.direction[c] +
                       CentredDraw(r[3 * j + std::size_t(c)]) * e.directionDisturbance[c];
            }
            d.w = 0.0f;
        }
    }
}

// Redraws the start positions and puts them in two places: untransformed half floats in the start
// texture, and transformed full floats in the system-memory position texture. The matrix reaches
// the effect separately in Advect, as startMatrix. The live position targets are not touched, so
// particles in flight stay where they are; LoadProjectData does that copy itself when it wants all
// of them moved.
HRESULT ParticleSystemMP::RestartParticles() {
    // A negative size counts as zero particles. Converted to std::size_t directly, it would become
    // a huge count.
    const std::size_t n = std::size_t(std::max(m_iParticleTexWidth, 0)) *
                          std::size_t(std::max(m_iParticleTexHeight, 0));
    // The working arrays are kept: a keystroke in a position box regenerates a million
    // particles, and fresh pages for 32 MB would cost as much as the drawing.
    const bool sorted = std::exchange(m_bSeedsSorted, false);
    std::vector<math::Vector4>& raw = m_StartPositionsRaw;
    std::vector<math::Vector4>& transformed = m_StartPositionsTransformed;
    BuildStartPositions(m_Emitters, n, m_mSample, &raw, &transformed);
    m_pStartPosHalf4.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const math::Vector4& p = raw[k];
        m_pStartPosHalf4[k] = {math::Float32To16(p.x), math::Float32To16(p.y),
                               math::Float32To16(p.z), math::Float32To16(p.w)};
    }
    // Without textures the CPU arrays are the whole result, and that counts as success.
    if (!m_pStartPosSysTexture) {
        return S_OK;
    }
    // The start texture is a render target (the sorts reorder it): it is filled through its
    // system-memory copy.
    HRESULT hr = FillHalf4Textures(m_pStartPosHalf4.data(), 0, m_pStartPosSysTexture, nullptr);
    // The render target may not exist while the system-memory copy already does, so the upload is
    // skipped rather than treated as a failure.
    if (SUCCEEDED(hr) && m_pd3dDevice != nullptr && m_pStartPosSurface) {
        hr = m_pd3dDevice->UpdateSurface(m_pStartPosSysSurface, nullptr, m_pStartPosSurface,
                                         nullptr);
    }
    if (SUCCEEDED(hr) && sorted) {
        GenerateStartDirections(); // sorted directions would belong to other emitters
    }
    if (FAILED(hr) || !m_pPositionSysTexture) {
        return hr;
    }
    // Only the system-memory copy is filled here. It reaches the two position targets through
    // UpdateSurface in LoadProjectData.
    return FillFloat4Textures(transformed.data(), 0, m_pPositionSysTexture, nullptr);
}

HRESULT ParticleSystemMP::FillStartDirTextures() {
    return UploadStartDirs(m_pd3dDevice, m_pStartDirections, m_iParticleTexWidth,
                           m_iParticleTexHeight, m_pStartDirSysSurface, m_pStartDirSurface);
}

// The start directions belong to their particles: the depth and cell sorts reorder them with
// the positions, so that a restarting particle takes its own direction again.
void ParticleSystemMP::AppendSortedRecords(std::vector<SortedRecord>& records) {
    AppendStartDirRecord(records, m_pStartDirTexture, m_pStartDirSurface);
    // From now on the start textures may be in sorted order, while a fresh draw is in emitter
    // order. Whichever of the two is redrawn next must take the other with it.
    m_bSeedsSorted = true;
}

// Redraws the direction of every particle and uploads it. If the start data had been sorted, the
// start positions are redrawn too, since entry k of the sorted positions no longer has to come
// from emitter k % size.
void ParticleSystemMP::GenerateStartDirections() {
    const std::size_t n = std::size_t(std::max(m_iParticleTexWidth, 0)) *
                          std::size_t(std::max(m_iParticleTexHeight, 0));
    BuildStartDirections(m_Emitters, n, &m_pStartDirections);
    FillStartDirTextures();
    // Sorted start positions would mostly belong to other emitters than these directions.
    if (std::exchange(m_bSeedsSorted, false)) {
        RestartParticles();
    }
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystemMP::OnCreateDevice(gfx::Device* pDevice,
                                         const gfx::SurfaceDesc* pBackBufferDesc) {
    return ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
}

// The handles are taken in CreateEffects, which the base operation runs: an effect made again
// later (another sampling mode) gets its handles too.
HRESULT ParticleSystemMP::CreateEffects(gfx::Device* pDevice) {
    HRESULT hr = ParticleSystem::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // The base call can succeed without leaving a particle effect. The handle lookups below need
    // one, so that case is turned into a failure.
    if (!m_pParticleEffect) {
        return E_FAIL;
    }
    gfx::Effect* p = m_pParticleEffect;
    MultiSourceHandles& h = m_MultiFx;
    h.tAdvectMP = p->GetTechniqueByName("tAdvectMP");
    h.startMatrix = p->GetParameterByName("startMatrix");
    h.fExtForce = p->GetParameterByName("fExtForce");
    h.fExtAcc = p->GetParameterByName("fExtAcc");
    h.tStartPos = p->GetParameterByName("tStartPos");
    h.tStartDir = p->GetParameterByName("tStartDir");
    h.f4FieldSize = p->GetParameterByName("f4FieldSize");
    // One missing name fails the whole creation, so a mismatch between the effect and this class
    // shows up here and not later as a parameter that is silently never set.
    const bool all = h.tAdvectMP && h.startMatrix && h.fExtForce && h.fExtAcc && h.tStartPos &&
                     h.tStartDir && h.f4FieldSize;
    return all ? S_OK : E_FAIL;
}

HRESULT ParticleSystemMP::OnResetDevice(gfx::Device* pDevice,
                                        const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    // Until a project has been loaded there is no sprite path or emitter set to restore, and the
    // base reset is all that is needed.
    if (FAILED(hr) || !m_bLoaded) {
        return hr;
    }
    LoadSpriteOrDefault();
    // A reset draws new directions but keeps the start positions.
    GenerateStartDirections();
    // Both direction targets receive the start directions, so the contents are valid whichever one
    // m_iDirectionIndex selects.
    return CopyStartDirsToTargets(pDevice, m_pStartDirSysSurface, m_pDirectionSurface[0],
                                  m_pDirectionSurface[1]);
}

void ParticleSystemMP::OnLostDevice() { ParticleSystem::OnLostDevice(); }

void ParticleSystemMP::OnDestroyDevice() { ParticleSystem::OnDestroyDevice(); }

// ---- particle textures and targets ----------------------------------------------------------

HRESULT ParticleSystemMP::CreateParticleTextures(gfx::Device* pDevice) {
    if (pDevice == nullptr) {
        return S_OK;
    }
    HRESULT hr = ParticleSystem::CreateParticleTextures(pDevice);
    // A particle texture without area is not an error, but there is nothing to create directions
    // for.
    if (FAILED(hr) || m_iParticleTexWidth <= 0 || m_iParticleTexHeight <= 0) {
        return hr;
    }
    hr = CreateStartDirTextures(pDevice, m_iParticleTexWidth, m_iParticleTexHeight,
                                m_pStartDirSysTexture, m_pStartDirSysSurface);
    if (FAILED(hr)) {
        return hr;
    }
    // The directions are drawn as soon as their textures exist, so the array and the system-memory
    // surface have the current size before CreateParticleRenderTargets uses them.
    GenerateStartDirections();
    return S_OK;
}

HRESULT ParticleSystemMP::CreateParticleRenderTargets(gfx::Device* pDevice) {
    if (pDevice == nullptr) {
        return S_OK;
    }
    const HRESULT hr = ParticleSystem::CreateParticleRenderTargets(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // Needs the array and system-memory surface prepared by CreateParticleTextures, so the
    // textures have to be created before the targets.
    return CreateStartDirTargets(pDevice, m_iParticleTexWidth, m_iParticleTexHeight,
                                 m_pStartDirections, m_pStartDirSysSurface, m_pDirectionSurface[0],
                                 m_pDirectionSurface[1], m_pStartDirTexture, m_pStartDirSurface);
}

void ParticleSystemMP::ReleaseParticleRenderTargets() {
    // The helper is handed the current direction surface, so it has to run before the base class
    // releases its targets.
    ReleaseStartDirTargets(m_pd3dDevice, m_pDirectionSurface[m_iDirectionIndex],
                           m_pStartDirSysSurface, &m_pStartDirections, m_pStartDirTexture,
                           m_pStartDirSurface);
    ParticleSystem::ReleaseParticleRenderTargets();
}

void ParticleSystemMP::ReleaseParticleTextures() {
    ParticleSystem::ReleaseParticleTextures();
    ReleaseStartDirTextures(m_pStartDirSysTexture, m_pStartDirSysSurface);
}

void ParticleSystemMP::ResizeParticles(int iWidth, int iHeight) {
    // The start-direction array follows the particle texture's size (GenerateStartDirections
    // sizes it), whatever the base class makes of a refused or rounded request.
    ParticleSystem::ResizeParticles(iWidth, iHeight);
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystemMP::LoadProject(const char* pPath) {
    // A null path is kept as an empty one and then fails in the file read, which reports it like
    // any other unreadable project.
    m_wstrProjectPath = pPath != nullptr ? pPath : "";
    LoadProjectData();
    return m_bLoaded;
}

// Reads and parses into a local record and takes over the values only when the whole record was
// accepted. After a failure the emitters, forces, matrix and sprite path are unchanged, and
// m_strLoadError holds the reason for the caller to show.
bool ParticleSystemMP::LoadProjectFile() {
    m_strLoadError.clear();
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(m_wstrProjectPath, bytes)) {
        m_strLoadError = "Cannot open the multi source project";
        return false;
    }
    MultiRecord r;
    std::string why;
    if (!ParseMultiRecord(bytes.data(), bytes.size(), &r, &why)) {
        m_strLoadError = "The multi source project cannot be read: " + why;
        return false;
    }
    // Accepted: from here on the members take the file's values.
    const std::size_t slash = m_wstrProjectPath.find_last_of("\\/");
    // The sprite is looked up beside the project. For "data/fire.multi" the slash is at 4 and
    // substr(0, 5) gives "data/" with its separator. Without a slash the folder is empty and the
    // sprite name stands alone.
    const std::string folder =
        slash == std::string::npos ? std::string() : m_wstrProjectPath.substr(0, slash + 1);
    m_wstrSpritePath = folder + r.spriteName;
    m_Emitters = std::move(r.emitters);
    m_f4ExtForce = r.f4ExtForce;
    m_f4ExtAcc = r.f4ExtAcc;
    m_mSample = r.mSample;
    return true;
}

// Returns whether the project's own sprite could be used, not whether there is a sprite at all:
// false also covers the case where the default took its place. Without a device nothing is loaded,
// and the answer only says whether the file exists.
bool ParticleSystemMP::LoadSpriteOrDefault() {
    if (m_pd3dDevice == nullptr) {
        return FileExists(m_wstrSpritePath);
    }
    bool read = FileExists(m_wstrSpritePath);
    if (read) {
        LoadSpriteTexture(m_wstrSpritePath.c_str());
        // A file that exists may still fail to decode, so the texture itself decides whether the
        // load worked.
        read = m_pSpriteTexture.GetTexture() != nullptr;
    }
    if (!read) {
        m_pSpriteTexture.OnCreateDevice(m_pd3dDevice); // the program's own sprite
    }
    return read;
}

// The order matters: file, sprite, positions, directions, and m_bLoaded last. A refused file has
// already been shown to the user and returns S_OK, so a failing HRESULT comes from filling or
// copying textures.
HRESULT ParticleSystemMP::LoadProjectData() {
    if (!LoadProjectFile()) {
        ShowLoadError(fmt::format("{}\nFile: {}", m_strLoadError, m_wstrProjectPath));
        // The members still hold their previous values, and the dialog is brought back in line
        // with them.
        UpdateSettingsControls();
        return S_OK;
    }
    // A missing sprite only causes a warning; the project goes on loading with the default sprite.
    if (!LoadSpriteOrDefault()) {
        os::Modal().MessageBox(
            fmt::format("The sprite of the project cannot be read; the program's own sprite is "
                        "used.\nFile: {}\nProject: {}",
                        m_wstrSpritePath, m_wstrProjectPath),
            "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    HRESULT hr = RestartParticles();
    if (SUCCEEDED(hr) && m_pd3dDevice != nullptr && m_pPositionSysSurface) {
        // The transformed start positions go into both position targets, so all particles begin at
        // their emitters regardless of which target is current.
        for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
            if (m_pPositionSurface[i]) {
                hr = m_pd3dDevice->UpdateSurface(m_pPositionSysSurface, nullptr,
                                                 m_pPositionSurface[i], nullptr);
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    GenerateStartDirections();
    hr = CopyStartDirsToTargets(m_pd3dDevice, m_pStartDirSysSurface, m_pDirectionSurface[0],
                                m_pDirectionSurface[1]);
    if (FAILED(hr)) {
        return hr;
    }
    m_f4FieldSize.x = m_f4FieldSize.y = m_f4FieldSize.z = kFieldSide;
    m_mFieldScale = math::MatrixScaling(1.0f, 1.0f, 1.0f);
    // Set only after every upload has succeeded, because OnResetDevice takes it as the sign that
    // there is project data to restore.
    m_bLoaded = true;
    UpdateSettingsControls();
    return S_OK;
}

// ---- per-frame passes ---------------------------------------------------------------------

void ParticleSystemMP::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    // Reads the current textures and writes the other one of each pair, since a texture must not
    // be read while it is a render target. Pass 1 writes positions and directions together, pass 0
    // positions only. Only the direction index is swapped here: m_iPositionIndex still names the
    // old positions on return, and the caller has to account for that.
    const MultiSourceHandles& h = m_MultiFx;
    if (pDevice == nullptr || !m_pParticleEffect || !h.tAdvectMP) {
        return;
    }
    gfx::DebugGroup group("ParticleSystemMP::Advect");
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    if (bComputeDirections) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[1 - m_iDirectionIndex]);
    }
    gfx::Effect* e = m_pParticleEffect;
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    e->SetVector(h.fExtForce, m_f4ExtForce);
    e->SetVector(h.fExtAcc, m_f4ExtAcc);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    // The current directions: the effect's "tVField" is the 3D field sampler, so the 2D
    // direction texture goes to its 2D twin.
    e->SetTexture(m_ParticleFx.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetTexture(h.tStartDir, m_pStartDirTexture);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    e->SetTechnique(h.tAdvectMP);
    DrawQuadPass(pDevice, e, bComputeDirections ? 1u : 0u);
    if (bComputeDirections) {
        m_iDirectionIndex = 1 - m_iDirectionIndex;
        // Target 1 is unbound so that later passes with a single output do not draw into the
        // direction texture as well.
        pDevice->SetRenderTarget(1, nullptr);
    }
}

void ParticleSystemMP::CollideParticles() {
    gfx::Device* pDevice = m_pd3dDevice;
    // Written as !(x > 0) so that a NaN distance also switches collisions off, along with zero and
    // negative values. The surface checks cover the two targets this step writes to.
    if (!pDevice || !m_pCollisionEffect || !m_pQuadVB || !(m_fCollisionDistance > 0.0f) ||
        !m_pPositionSurface[1 - m_iPositionIndex] || !m_pDirectionSurface[1 - m_iDirectionIndex]) {
        return;
    }
    gfx::DebugGroup group("ParticleSystemMP::CollideParticles");
    // Size in x and y, texel step in z and w: a 1024 x 512 texture gives (1024, 512, 1/1024,
    // 1/512).
    const math::Vector4 texSize(float(m_iParticleTexWidth), float(m_iParticleTexHeight),
                                1.0f / float(m_iParticleTexWidth),
                                1.0f / float(m_iParticleTexHeight));
    gfx::Effect* e = m_pCollisionEffect;
    const CollisionEffectHandles& h = m_CollisionFx;
    e->SetTechnique(h.tCollide);
    e->SetTexture(h.tPosition, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tDirection, m_pDirectionTexture[m_iDirectionIndex]);
    e->SetFloat(h.fCritDistance, m_fCollisionDistance);
    e->SetVector(h.f4TexSize, texSize);
    e->SetVector(h.f4FieldSizeScale, m_f4FieldSize);
    BindQuad(pDevice);
    // Pass 0 the positions, pass 1 the directions, both from the same current textures.
    if (SUCCEEDED(pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]))) {
        DrawQuadPass(pDevice, e, 0);
    }
    if (SUCCEEDED(pDevice->SetRenderTarget(0, m_pDirectionSurface[1 - m_iDirectionIndex]))) {
        DrawQuadPass(pDevice, e, 1);
    }
    // The textures just read become the write targets of the next step once the indices are
    // swapped, so they must not stay bound as inputs.
    e->SetTexture(h.tPosition, nullptr);
    e->SetTexture(h.tDirection, nullptr);
    if (m_pBackBufferSurface) {
        pDevice->SetRenderTarget(0, m_pBackBufferSurface);
    }
    // Swapped only after both passes. A swap between them would make the direction pass read
    // positions that the first pass had already changed.
    m_iPositionIndex = 1 - m_iPositionIndex;
    m_iDirectionIndex = 1 - m_iDirectionIndex;
}

void ParticleSystemMP::RenderGeometry(gfx::Device* pDevice) {
    // The base class draws the scene first, so the mini window lies on top of it.
    ParticleSystem::RenderGeometry(pDevice);
    if (pDevice == nullptr || !m_pParticleEffect || !m_bMiniWindow) {
        return;
    }
    gfx::Texture* pTexture = nullptr;
    // The numbers are the item data that InitGUI stores with the view names, so the two lists have
    // to be changed together. Any other value leaves the pointer null and draws nothing.
    switch (m_iMiniWindowView) {
    case 0:
        pTexture = m_pColorTexture;
        break;
    case 1:
        pTexture = m_pPositionTexture[m_iPositionIndex];
        break;
    case 2:
        pTexture = m_pDirectionTexture[m_iDirectionIndex];
        break;
    case 3:
        pTexture = m_pStartPosTexture;
        break;
    case 4:
        pTexture = m_pStartDirTexture;
        break;
    default:
        break;
    }
    if (pTexture != nullptr) {
        RenderMiniWindow(pDevice, pTexture, m_ParticleFx.tMiniWinPoint);
    }
}

// ---- saving -------------------------------------------------------------------------------

bool ParticleSystemMP::SaveProjectFile(const char* pPath) {
    // Serialises the project, writes it and the sprite to temporary files, and replaces the real
    // files only when both are complete. A failure while writing therefore leaves an earlier save
    // as it was. Each failure is shown to the user before false is returned.
    const std::string path = pPath != nullptr ? pPath : "";
    auto fail = [&](const std::string& text) {
        os::Modal().MessageBox(text, "File Error", os::MessageIcon::Error, os::MessageButtons::Ok);
        return false;
    };
    if (MultiBaseName(path).empty()) {
        return fail(fmt::format("A multi source project needs a name ending in \".multi\"\n"
                                "File: {}",
                                path));
    }
    MultiRecord r;
    // Only a file name goes into the record, because LoadProjectFile puts the project's folder in
    // front of it.
    r.spriteName = MultiSpriteName(path);
    r.emitters = m_Emitters;
    r.f4ExtForce = m_f4ExtForce;
    r.f4ExtAcc = m_f4ExtAcc;
    r.mSample = m_mSample;
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!SerializeMultiRecord(r, &bytes, &why)) {
        return fail(fmt::format("Cannot save the project: {}\nFile: {}", why, path));
    }
    // Without a sprite texture (no device) the project is written alone.
    gfx::Texture* pSprite = m_pSpriteTexture.GetTexture();
    const std::string finalProject = os::ResolvePath(path);
    // Cuts off the six characters of ".multi": "fire.multi" has ten, four remain, and the sprite
    // becomes "fire_sprite.dds". This relies on the name check at the top.
    const std::string finalSprite =
        os::ResolvePath(path.substr(0, path.size() - 6)) + "_sprite.dds";
    std::vector<std::string> finals = {finalProject};
    if (pSprite != nullptr) {
        finals.push_back(finalSprite);
    }
    std::vector<std::string> temps;
    // temps and finals run in parallel: entry 0 is the project, and entry 1 exists only when there
    // is a sprite to write.
    for (const std::string& f : finals) {
        temps.push_back(f + ".saving");
    }
    // May be called before all the temporaries have been written; removing a file that isn't there
    // just returns an error, which is ignored.
    auto removeTemps = [&] {
        for (const std::string& t : temps) {
            std::remove(t.c_str());
        }
    };
    {
        os::UniqueFile f = os::OpenFileUnique(temps[0], "wb");
        bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
        if (f) {
            // Buffered data may only reach the disk at the close, so its result counts too. The
            // fclose stands first in the expression so that it runs even after a failed write, and
            // release() stops the owner from closing the file again.
            ok = std::fclose(f.release()) == 0 && ok;
        }
        if (!ok) {
            removeTemps();
            return fail(fmt::format("Cannot write the project file\nFile: {}", finalProject));
        }
    }
    if (pSprite != nullptr &&
        FAILED(assets::SaveTextureToFile(temps[1], assets::SaveFormat::Dds, pSprite, &why))) {
        removeTemps();
        return fail(fmt::format("Cannot write the sprite\nFile: {}", finalSprite));
    }
    std::string failed;
    if (!ReplaceFilesFromTemporaries(temps, finals, &failed)) {
        return fail(fmt::format("Cannot replace the file\nFile: {}", failed));
    }
    m_wstrSpritePath = finalSprite;
    return true;
}

// A cancelled dialog ends without a message. The chosen path goes through MultiSavePath before it
// is used.
void ParticleSystemMP::OnSaveProject() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter({{"Multi Source Project (*.multi)", "*.multi"}});
    if (FileDialog("Save Project", filter.c_str(), true, &pPath) && pPath != nullptr) {
        SaveProjectFile(MultiSavePath(pPath).c_str());
    }
}

// ---- emitters -------------------------------------------------------------------------------

int ParticleSystemMP::GetSelectedEmitter() {
    // Returns the index stored with the selected list item, or -1 when there is no list, no
    // selection or no such emitter. The range check also catches an index left over from a longer
    // list, and a negative one, which becomes huge as std::size_t.
    CDXUTComboBox* pList = m_SettingsDialog.GetComboBox(IDC_EMITTER_LIST);
    if (pList == nullptr || pList->GetSelectedIndex() < 0 || m_Emitters.empty()) {
        return -1;
    }
    const auto i = std::size_t(reinterpret_cast<std::intptr_t>(pList->GetSelectedData()));
    return i < m_Emitters.size() ? int(i) : -1;
}

// The new emitter goes to the end, so its list position is size - 1. Nothing is redrawn here: it
// gets its share of the particles the next time start data is generated.
void ParticleSystemMP::AddEmitter() {
    m_Emitters.push_back(Emitter{});
    FillEmitterList();
    if (CDXUTComboBox* pList = m_SettingsDialog.GetComboBox(IDC_EMITTER_LIST)) {
        pList->SetSelectedByIndex(UINT(m_Emitters.size() - 1));
    }
    ShowSelectedEmitter();
}

void ParticleSystemMP::DeleteEmitter() {
    const int i = GetSelectedEmitter();
    if (i < 0) {
        return;
    }
    // Later emitters move down by one: after deleting 1 out of 0, 1 and 2, the old 2 is the new 1.
    // The list has to be rebuilt because its items carry these indices.
    m_Emitters.erase(m_Emitters.begin() + i);
    FillEmitterList();
    if (CDXUTComboBox* pList = m_SettingsDialog.GetComboBox(IDC_EMITTER_LIST);
        pList != nullptr && !m_Emitters.empty()) {
        pList->SetSelectedByIndex(0);
    }
    ShowSelectedEmitter();
}

void ParticleSystemMP::FillEmitterList() {
    CDXUTComboBox* pList = m_SettingsDialog.GetComboBox(IDC_EMITTER_LIST);
    if (pList == nullptr) {
        return;
    }
    pList->RemoveAllItems();
    // The index is carried in full: every emitter of a long list can be reached.
    for (std::size_t i = 0; i < m_Emitters.size(); ++i) {
        pList->AddItem(fmt::format("Emitter {}", i), IndexData(i));
    }
    ShowSelectedEmitter();
}

// Copies the selected emitter into the twelve edit boxes. With no selection the boxes are emptied
// and disabled, so missing values can't be mistaken for zeros.
void ParticleSystemMP::ShowSelectedEmitter() {
    const int i = GetSelectedEmitter();
    float values[12] = {};
    if (i >= 0) {
        // Treats Emitter as twelve consecutive floats in the order of kEmitterEdits. Adding or
        // moving a field in Emitter puts values into the wrong boxes unless that table changes
        // too.
        std::memcpy(values, &m_Emitters[std::size_t(i)], sizeof values);
    }
    for (int k = 0; k < 12; ++k) {
        if (CDXUTEditBox* pEdit = m_SettingsDialog.GetEditBox(kEmitterEdits[k])) {
            pEdit->SetText(i >= 0 ? FloatToText(values[k]) : "");
            pEdit->SetEnabled(i >= 0);
        }
    }
    if (CDXUTButton* pDelete = m_SettingsDialog.GetButton(IDC_DELETE_EMITTER)) {
        pDelete->SetEnabled(i >= 0);
    }
}

// Reads all six direction boxes, whichever one raised the event. The X, Y and Z control IDs must
// be consecutive, since c is added to the first.
void ParticleSystemMP::ReadEmitterDirection() {
    const int i = GetSelectedEmitter();
    if (i < 0) {
        return;
    }
    Emitter& e = m_Emitters[std::size_t(i)];
    for (int c = 0; c < 3; ++c) {
        ReadEditBoxFloat(IDC_DIRECTION_X + c, &e.direction[c]);
        ReadEditBoxFloat(IDC_DIR_DISTURBANCE_X + c, &e.directionDisturbance[c]);
    }
}

// Counterpart of ReadEmitterDirection for the position boxes, with the same need for consecutive
// control IDs.
void ParticleSystemMP::ReadEmitterPosition() {
    const int i = GetSelectedEmitter();
    if (i < 0) {
        return;
    }
    Emitter& e = m_Emitters[std::size_t(i)];
    for (int c = 0; c < 3; ++c) {
        ReadEditBoxFloat(IDC_POSITION_X + c, &e.position[c]);
        ReadEditBoxFloat(IDC_POS_DISTURBANCE_X + c, &e.positionDisturbance[c]);
    }
}

// ---- settings dialog ----------------------------------------------------------------------

void ParticleSystemMP::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    // Without a manager the dialog is not initialised, but its controls are still created and can
    // hold values.
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(480, 330);
    // Lets the method run again without adding every control twice.
    m_SettingsDialog.RemoveAllControls();

    CDXUTDialog& d = m_SettingsDialog;
    CDXUTComboBox* pView = nullptr;
    CDXUTComboBox* pList = nullptr;
    // clang-format off
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 10, 10, 150, 24, false, 'W');
    d.AddComboBox(IDC_MINIWINDOW_VIEW, 160, 10, 170, 24, 0, false, &pView);
    d.AddComboBox(IDC_EMITTER_LIST, 10, 40, 170, 24, 0, false, &pList);
    d.AddStatic(IDC_POSITION_LABEL, "Emitter Position:", 10, 70, 110, 30);
    d.AddEditBox(IDC_POSITION_X, "0.0", 120, 70, 60, 30);
    d.AddEditBox(IDC_POSITION_Y, "0.0", 180, 70, 60, 30);
    d.AddEditBox(IDC_POSITION_Z, "0.0", 240, 70, 60, 30);
    d.AddStatic(IDC_POS_DISTURBANCE_LABEL, "Position Disturbance:", 10, 100, 110, 30);
    d.AddEditBox(IDC_POS_DISTURBANCE_X, "0.0", 120, 100, 60, 30);
    d.AddEditBox(IDC_POS_DISTURBANCE_Y, "0.0", 180, 100, 60, 30);
    d.AddEditBox(IDC_POS_DISTURBANCE_Z, "0.0", 240, 100, 60, 30);
    d.AddStatic(IDC_DIRECTION_LABEL, "Emitter Direction:", 10, 130, 110, 30);
    d.AddEditBox(IDC_DIRECTION_X, "0.0", 120, 130, 60, 30);
    d.AddEditBox(IDC_DIRECTION_Y, "0.0", 180, 130, 60, 30);
    d.AddEditBox(IDC_DIRECTION_Z, "0.0", 240, 130, 60, 30);
    d.AddStatic(IDC_DIR_DISTURBANCE_LABEL, "Direction Disturbance:", 10, 160, 110, 30);
    d.AddEditBox(IDC_DIR_DISTURBANCE_X, "0.0", 120, 160, 60, 30);
    d.AddEditBox(IDC_DIR_DISTURBANCE_Y, "0.0", 180, 160, 60, 30);
    d.AddEditBox(IDC_DIR_DISTURBANCE_Z, "0.0", 240, 160, 60, 30);
    d.AddStatic(IDC_FORCE_LABEL, "External Force:", 10, 210, 110, 30);
    d.AddEditBox(IDC_FORCE_X, "0.0", 120, 210, 60, 30);
    d.AddEditBox(IDC_FORCE_Y, "0.0", 180, 210, 60, 30);
    d.AddEditBox(IDC_FORCE_Z, "0.0", 240, 210, 60, 30);
    d.AddStatic(IDC_ACC_LABEL, "Acceleration:", 10, 240, 110, 30);
    d.AddEditBox(IDC_ACC_X, "0.0", 120, 240, 60, 30);
    d.AddEditBox(IDC_ACC_Y, "0.0", 180, 240, 60, 30);
    d.AddEditBox(IDC_ACC_Z, "0.0", 240, 240, 60, 30);
    d.AddButton(IDC_ADD_EMITTER, "Add Emitter", 350, 45, 120, 30);
    d.AddButton(IDC_DELETE_EMITTER, "Delete Emitter", 350, 80, 120, 30);
    d.AddButton(IDC_LOAD_SPRITE, "Load Sprite", 350, 140, 120, 30);
    d.AddButton(IDC_SAVE_PROJECT, "Save Project", 350, 175, 120, 30);
    // clang-format on
    for (UINT i = 0; i < d.GetNumControls(); ++i) {
        CDXUTControl* pControl = d.GetControlByIndex(i);
        if (pControl->GetType() == DXUT_CONTROL_STATIC && pControl->GetElement(0) != nullptr) {
            pControl->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
        }
    }
    if (pView != nullptr) {
        const char* const views[5] = {"Colors", "Positions", "Directions", "(Re-)Start Positions",
                                      "(Re-)Start Directions"};
        // The order fixes the view numbers that RenderGeometry switches on: "Colors" is 0 and
        // "(Re-)Start Directions" is 4.
        for (std::size_t i = 0; i < 5; ++i) {
            pView->AddItem(views[i], IndexData(i));
        }
        pView->SetDropHeight(20);
        // Matches the unchecked mini window box; SetMiniWindow enables the list.
        pView->SetEnabled(false);
    }
    if (pList != nullptr) {
        pList->SetDropHeight(40);
        pList->RemoveAllItems();
    }
}

// Routes dialog events to the emitters, forces and files. Position and direction edits redraw only
// their own half of the start data unless it had been sorted. Force and acceleration edits redraw
// nothing, since Advect passes those vectors to the effect on every call.
void ParticleSystemMP::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    switch (nControlID) {
    case IDC_MINIWINDOW:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            SetMiniWindow(pCheck->GetChecked());
        }
        break;
    case IDC_MINIWINDOW_VIEW:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            m_iMiniWindowView = int(reinterpret_cast<std::intptr_t>(pCombo->GetSelectedData()));
        }
        break;
    case IDC_EMITTER_LIST:
        ShowSelectedEmitter();
        break;
    case IDC_DIRECTION_X:
    case IDC_DIRECTION_Y:
    case IDC_DIRECTION_Z:
    case IDC_DIR_DISTURBANCE_X:
    case IDC_DIR_DISTURBANCE_Y:
    case IDC_DIR_DISTURBANCE_Z:
        ReadEmitterDirection();
        GenerateStartDirections();
        break;
    case IDC_POSITION_X:
    case IDC_POSITION_Y:
    case IDC_POSITION_Z:
    case IDC_POS_DISTURBANCE_X:
    case IDC_POS_DISTURBANCE_Y:
    case IDC_POS_DISTURBANCE_Z:
        ReadEmitterPosition();
        RestartParticles();
        break;
    case IDC_ACC_X:
    case IDC_ACC_Y:
    case IDC_ACC_Z:
        // The distance from the first ID selects the component: IDC_ACC_Y lies one after IDC_ACC_X
        // and so writes element 1. The force boxes below work the same way.
        ReadEditBoxFloat(nControlID, &m_f4ExtAcc[nControlID - IDC_ACC_X]);
        break;
    case IDC_FORCE_X:
    case IDC_FORCE_Y:
    case IDC_FORCE_Z:
        ReadEditBoxFloat(nControlID, &m_f4ExtForce[nControlID - IDC_FORCE_X]);
        break;
    case IDC_LOAD_SPRITE:
        OnLoadSprite();
        break;
    case IDC_SAVE_PROJECT:
        OnSaveProject();
        break;
    case IDC_ADD_EMITTER:
        AddEmitter();
        ShowSelectedEmitter();
        break;
    case IDC_DELETE_EMITTER:
        DeleteEmitter();
        ShowSelectedEmitter();
        break;
    default:
        break;
    }
}

void ParticleSystemMP::SetMiniWindow(bool bOn) {
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_MINIWINDOW_VIEW)) {
        pCombo->SetEnabled(bOn);
    }
    m_bMiniWindow = bOn;
}

// Changes only the view that is drawn; the selection shown in the combo box stays as it was.
void ParticleSystemMP::SetMiniWindowView(int iView) { m_iMiniWindowView = iView; }

// Copies the members into the dialog, never the other way round, so edits not yet read into the
// members are overwritten.
void ParticleSystemMP::UpdateSettingsControls() {
    const std::pair<int, float> edits[] = {
        {IDC_FORCE_X, m_f4ExtForce.x}, {IDC_FORCE_Y, m_f4ExtForce.y}, {IDC_FORCE_Z, m_f4ExtForce.z},
        {IDC_ACC_X, m_f4ExtAcc.x},     {IDC_ACC_Y, m_f4ExtAcc.y},     {IDC_ACC_Z, m_f4ExtAcc.z},
    };
    for (const auto& [id, value] : edits) {
        if (CDXUTEditBox* pEdit = m_SettingsDialog.GetEditBox(id)) {
            pEdit->SetText(FloatToText(value));
        }
    }
    FillEmitterList();
    ShowSelectedEmitter();
}

void ParticleSystemMP::OnLoadSprite() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter(ImageFilterList(false));
    if (!FileDialog("Load Sprite Texture", filter.c_str(), false, &pPath) || pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    LoadSpriteTexture(path.c_str());
    // A null texture means a failed load only when there is a device. Without one no texture is
    // expected, and the path is simply remembered.
    if (m_pd3dDevice != nullptr && m_pSpriteTexture.GetTexture() == nullptr) {
        // The sprite in use is gone with the failed load: it comes back from its file, or the
        // program's own sprite does.
        ShowLoadError(fmt::format("Cannot load the sprite\nFile: {}", path));
        LoadSpriteOrDefault();
        return;
    }
    // Stored only after the failure check, so that the fallback above still finds the path of the
    // previous sprite.
    m_wstrSpritePath = path;
}
