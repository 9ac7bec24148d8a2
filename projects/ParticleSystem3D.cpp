/*
 * Carries particles and stream structures through a single steady 3D vector field and draws them
 * with an optional mesh and picture. LoadProject reads the field into the loader, derives the
 * sizes and scale from it and uploads it as a volume texture. When a device is created, the
 * texture is built again from the data the loader still holds. Each frame, Advect writes new
 * particle positions from the current ones, while AdvectStructures fills a tiled line texture step
 * by step, which DrawStructureStrips then reads. The settings dialog changes scales, integrator
 * and flags that these passes read on their next run.
 */
#include "projects/ParticleSystem3D.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "core/SpriteTextureAtlas.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/TextureLoader.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "rendering/Vistrel.h"

namespace {

/// The path with its extension (the part after the file name's last dot) replaced.
std::string ReplaceExtension(const std::string& path, const char* extension) {
    // A dot before the last slash belongs to a directory name, so it does not count as an
    // extension. With "x", "runs.v2/flow" becomes "runs.v2/flow.x" and "a/flow.field" becomes
    // "a/flow.x". The extension is passed without its dot.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + "." + extension;
    }
    return path.substr(0, dot + 1) + extension;
}

} // namespace

int MaxDimension(int x, int y, int z) { return std::max({x, y, z}); }

// A virtual call in a constructor reaches this class's InitGUI, not an override further down. A
// derived class with its own dialog has to build it in its own constructor.
ParticleSystem3D::ParticleSystem3D() { InitGUI(g_pDialogResourceManager); }

// The mesh is a raw counted pointer, so it needs an explicit release. ReleaseScene clears what it
// frees, so running it again after OnDestroyDevice does nothing more.
ParticleSystem3D::~ParticleSystem3D() { ReleaseScene(); }

// The field is sampled as a volume texture, so a device without volume maps is refused. The base
// check runs first, and pCaps is read here only when that check accepts.
bool ParticleSystem3D::IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                          gfx::Format adapterFormat) {
    return ParticleSystem::IsDeviceAcceptable(pCaps, pD3D, adapterFormat) &&
           (pCaps->TextureCaps & gfx::TextureCaps::VolumeMap) != 0;
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystem3D::OnCreateDevice(gfx::Device* pDevice,
                                         const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // Succeeds without creating anything when no field has been loaded, so a device can be created
    // before a project.
    hr = CreateFieldTexture(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // Has to follow CreateFieldTexture because it hands the new texture to the renderer. The
    // results of the two scene loads below are ignored: a missing mesh or picture must not stop
    // device creation.
    UpdateVistrelField();
    LoadSceneMesh();
    LoadSceneTexture();
    return S_OK;
}

HRESULT ParticleSystem3D::OnResetDevice(gfx::Device* pDevice,
                                        const gfx::SurfaceDesc* pBackBufferDesc) {
    const HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    // Any success code of the base class is returned as plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Only the device objects go. The loader keeps its data and the scene paths stay set, which is
// what lets OnCreateDevice restore everything.
void ParticleSystem3D::OnDestroyDevice() {
    ParticleSystem::OnDestroyDevice();
    m_pFieldTexture = nullptr;
    ReleaseScene();
}

// Drops the scene objects but keeps their paths. The mesh count is given back by hand and the
// pointer cleared at once, so a second call cannot release it twice; the texture and vertex buffer
// release through their references.
void ParticleSystem3D::ReleaseScene() {
    if (m_pSceneMesh != nullptr) {
        m_pSceneMesh->Release();
        m_pSceneMesh = nullptr;
    }
    m_nSceneMeshSubsets = 0;
    m_pSceneTexture = nullptr;
    m_pTexturePlaneVB = nullptr;
}

// Looks up the handles that the advection and structure passes use. Handles belong to the effect
// they came from, so they are fetched again each time the effects are rebuilt, including from
// LoadProject.
HRESULT ParticleSystem3D::CreateEffects(gfx::Device* pDevice) {
    HRESULT hr = ParticleSystem::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    if (!m_pParticleEffect || !m_pStreamLinesEffect) {
        return E_FAIL;
    }
    gfx::Effect* p = m_pParticleEffect;
    Advect3DHandles& a = m_Advect3DFx;
    a.tAdvect3D = p->GetTechniqueByName("tAdvect3D");
    a.startMatrix = p->GetParameterByName("startMatrix");
    a.tVField3D = p->GetParameterByName("tVField3D");
    a.vFieldScale = p->GetParameterByName("vFieldScale");
    a.tStartPos = p->GetParameterByName("tStartPos");
    a.f4FieldSize = p->GetParameterByName("f4FieldSize");
    a.fMaxError = p->GetParameterByName("fMaxError");
    gfx::Effect* s = m_pStreamLinesEffect;
    Structure3DHandles& b = m_Structure3DFx;
    b.t3DAdvect = s->GetTechniqueByName("t3DAdvect");
    b.tStreamDisplace3D = s->GetTechniqueByName("tStreamDisplace3D");
    b.tVField3D = s->GetParameterByName("tVField3D");
    b.vFieldScaleLD = s->GetParameterByName("vFieldScaleLD");
    b.f4FieldSizeLD = s->GetParameterByName("f4FieldSizeLD");
    // One missing technique or parameter fails the whole creation, so a mismatch between effect
    // source and code shows up here and not as a wrong picture later. A new handle needs adding to
    // this test too.
    const bool all = a.tAdvect3D && a.startMatrix && a.tVField3D && a.vFieldScale && a.tStartPos &&
                     a.f4FieldSize && a.fMaxError && b.t3DAdvect && b.tStreamDisplace3D &&
                     b.tVField3D && b.vFieldScaleLD && b.f4FieldSizeLD;
    return all ? S_OK : E_FAIL;
}

// S_OK does not mean that a texture exists: without a device or field data the method leaves
// m_pFieldTexture as it was and reports success.
HRESULT ParticleSystem3D::CreateFieldTexture(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_FieldLoader.HasData() || m_FieldLoader.GetElementCount() == 0) {
        return S_OK;
    }
    const unsigned X = unsigned(m_FieldLoader.GetSizeX());
    const unsigned Y = unsigned(m_FieldLoader.GetSizeY());
    const unsigned Z = unsigned(m_FieldLoader.GetSizeZ());
    // Filled through a local reference and moved into the member at the end, so a failure on the
    // way leaves the member untouched.
    gfx::Ref<gfx::VolumeTexture> texture;
    // Four 16-bit floats per texel make 8 bytes, the x * 8 used below. A managed texture survives
    // a device reset, so OnResetDevice need not upload the field again.
    HRESULT hr = pDevice->CreateVolumeTexture(X, Y, Z, 1, 0, gfx::Format::A16B16G16R16F,
                                              gfx::Pool::Managed, texture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    texture->SetDebugName("ParticleSystem3D.field");
    gfx::LockedBox box;
    hr = texture->LockBox(0, &box, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    auto* bits = static_cast<std::uint8_t*>(box.pBits);
    for (unsigned z = 0; z < Z; ++z) {
        for (unsigned y = 0; y < Y; ++y) {
            // Rows and slices are reached through the pitches reported by the lock, since the
            // driver may pad them beyond X * 8 bytes.
            auto* row = bits + std::size_t(z) * box.SlicePitch + std::size_t(y) * box.RowPitch;
            for (unsigned x = 0; x < X; ++x) {
                // The loader's elements run x fastest, then y, then z. With X = 4 and Y = 3, point
                // (1, 2, 1) is element (1 * 3 + 2) * 4 + 1 = 21.
                m_FieldLoader.GetElementHalf4(reinterpret_cast<math::Float16*>(row + x * 8),
                                              (z * Y + y) * X + x);
            }
        }
    }
    hr = texture->UnlockBox(0);
    if (FAILED(hr)) {
        return hr;
    }
    m_pFieldTexture = std::move(texture);
    return S_OK;
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystem3D::LoadProject(const char* pPath) {
    // A null path is treated as an empty one, because building a std::string from a null pointer
    // is undefined.
    const std::string path = pPath != nullptr ? pPath : "";
    // A failed load keeps nothing of the field and leaves the project unloaded, so no matrix is
    // built from zero sizes.
    m_pFieldTexture = nullptr;
    m_bLoaded = false;
    if (FAILED(m_FieldLoader.Load(path, m_pd3dDevice))) {
        // The general message box appears only when the loader left no message of its own.
        if (m_FieldLoader.GetMessage().empty()) {
            os::Modal().MessageBox(fmt::format("Cannot open the field file\nFile: {}", path),
                                   "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
        }
        m_iFieldSize[0] = m_iFieldSize[1] = m_iFieldSize[2] = 0;
        SetFieldSizeLabel(IDC_FIELD_SIZE, 0, 0, 0, "");
        return false;
    }
    m_iFieldSize[0] = m_FieldLoader.GetSizeX();
    m_iFieldSize[1] = m_FieldLoader.GetSizeY();
    m_iFieldSize[2] = m_FieldLoader.GetSizeZ();
    SetFieldSizeLabel(IDC_FIELD_SIZE, m_iFieldSize[0], m_iFieldSize[1], m_iFieldSize[2],
                      fmt::format(" ({})", m_FieldLoader.GetComponents()).c_str());

    // The mesh and picture share the field file's base name. The paths are stored in members
    // because both loaders read them from there, also when OnCreateDevice repeats the loads.
    m_wstrMeshPath = ReplaceExtension(path, "x");
    LoadSceneMesh();
    m_wstrTexturePath = ReplaceExtension(path, "png");
    LoadSceneTexture();

    // Without a device this succeeds and the project still counts as loaded; OnCreateDevice then
    // creates the texture. On failure m_bLoaded stays false, although the sizes and the scene are
    // already the new ones.
    if (FAILED(CreateFieldTexture(m_pd3dDevice))) {
        os::Modal().MessageBox(fmt::format("Cannot create the field texture of {} x {} x {} points\n"
                                           "File: {}",
                                           m_iFieldSize[0], m_iFieldSize[1], m_iFieldSize[2], path),
                               "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
        return false;
    }

    const int X = m_iFieldSize[0], Y = m_iFieldSize[1], Z = m_iFieldSize[2];
    const float M = float(MaxDimension(X, Y, Z));
    // The longest side becomes 1 and the others keep their proportion: 128 x 64 x 32 points give
    // the scales 1, 0.5 and 0.25.
    m_mFieldScale = math::MatrixScaling(float(X) / M, float(Y) / M, float(Z) / M);
    m_f4FieldSize = math::Vector4(float(X), float(Y), float(Z), 0.0f);
    m_mSample = math::MatrixIdentity();
    m_bLoaded = true;

    // Small fields are sampled linearly (SAMPLE_MODE "Linear").
    if (M <= 64.0f) {
        // The limit is inclusive: a longest side of 64 switches to linear sampling, while 65
        // leaves the flag as it was. The effects are rebuilt so that they pick up the changed
        // flag.
        m_bPointSampling = false;
        if (m_pd3dDevice != nullptr) {
            CreateEffects(m_pd3dDevice);
        }
    }
    return true;
}

HRESULT ParticleSystem3D::LoadSceneMesh() { return LoadOptionalMesh(m_wstrMeshPath, &m_pSceneMesh, &m_nSceneMeshSubsets); }

HRESULT ParticleSystem3D::LoadSceneTexture() {
    // The old picture and its quad are dropped before the checks, so a project without a picture
    // does not keep the previous one. Having no file is not an error.
    m_pSceneTexture = nullptr;
    m_pTexturePlaneVB = nullptr;
    if (m_wstrTexturePath.empty() || !FileExists(m_wstrTexturePath) || m_pd3dDevice == nullptr) {
        return S_OK;
    }
    // The quad is created only after the picture has loaded. RenderGeometry needs both, so a
    // failure here simply leaves the picture undrawn.
    HRESULT hr = assets::CreateTextureFromFile(m_pd3dDevice, m_wstrTexturePath, m_pSceneTexture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // clang-format off
    const float square[] = {0, 0, 0, 0, 1,
                            1, 0, 0, 1, 1,
                            0, 1, 0, 0, 0,
                            1, 1, 0, 1, 0};
    // clang-format on
    return CreateFilledVertexBuffer(m_pd3dDevice, m_pTexturePlaneVB.Put(), square, sizeof square,
                                    gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Managed);
}

// ---- per-frame passes ---------------------------------------------------------------------

int ParticleSystem3D::AdvectPass(bool bComputeDirections) const {
    // Euler uses passes 0 and 1, embedded Runge-Kutta 2 and 3, and Runge-Kutta with error display
    // 4 and 5; the odd pass of each pair also writes directions. Runge-Kutta with directions but
    // no error display gives 2 + 1 = 3. The error flag has no effect with Euler or with colour
    // switched off.
    int pass = 0;
    if (m_bEmbeddedRK) {
        pass = (m_bShowRKError && m_bUseColor) ? 4 : 2;
    }
    return pass + (bComputeDirections ? 1 : 0);
}

void ParticleSystem3D::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    if (pDevice == nullptr || !m_pParticleEffect || !m_Advect3DFx.tAdvect3D) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3D::Advect");
    const int pass = AdvectPass(bComputeDirections);
    // A texture cannot be read and rendered to in the same pass, so positions come from the
    // texture at m_iPositionIndex and go to the other one. This method does not flip that index
    // itself.
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    if (bComputeDirections) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[1 - m_iDirectionIndex]);
    }
    gfx::Effect* e = m_pParticleEffect;
    const Advect3DHandles& h = m_Advect3DFx;
    e->SetTechnique(h.tAdvect3D);
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    // The xyz parts are the values of the "Field Scale" boxes. The w part is whatever
    // AdvectStructures last stored there, so the step size is passed separately below.
    e->SetVector(h.vFieldScale, m_vFieldScale4);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tVField3D, m_pFieldTexture);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    e->SetFloat(h.fMaxError, m_fMaxError);
    DrawQuadPass(pDevice, e, unsigned(pass));
    if (bComputeDirections) {
        // From here the index names the directions just written. Target 1 is unbound so that later
        // passes with one output do not draw into it.
        m_iDirectionIndex = 1 - m_iDirectionIndex;
        pDevice->SetRenderTarget(1, nullptr);
    }
    // The same three flags select passes 4 and 5 in AdvectPass, so colours are extracted only
    // after a pass that was chosen for the error display.
    if (m_bShowRKError && m_bUseColor && m_bEmbeddedRK) {
        ExtractColors();
    }
}

void ParticleSystem3D::ComputeLambda2Colors() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || !m_pLambda2Effect || !m_pColorSurface || !m_pFieldTexture) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3D::ComputeLambda2Colors");
    pDevice->SetRenderTarget(0, m_pColorSurface);
    BindQuad(pDevice);
    gfx::Effect* e = m_pLambda2Effect;
    const Lambda2EffectHandles& h = m_Lambda2Fx;
    e->SetTechnique(h.tLambda2Calculator);
    // The reciprocals are the distance between neighbouring grid points in texture coordinates,
    // for example 1 / 128 = 0.0078125. The field texture check above keeps this from running
    // before a field is loaded.
    e->SetVector(h.TEX_SIZE_3D_INV,
                 math::Vector4(1.0f / float(m_iFieldSize[0]), 1.0f / float(m_iFieldSize[1]),
                               1.0f / float(m_iFieldSize[2]), 0.0f));
    e->SetVector(h.DOUBLE_DISTANCES_INV, math::Vector4(0.5f, 0.5f, 0.5f, float(m_iLambda2Scale)));
    e->SetVector(h.FIELDSCALE, m_vFieldScale4);
    e->SetTexture(h.tCosine, m_pCosineTexture);
    e->SetTexture(h.tParticle, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tVField3D, m_pFieldTexture);
    DrawQuadPass(pDevice, e, 0);
}

HRESULT ParticleSystem3D::RestartParticles() {
    // The argument is true for a field that is thin in z: a size scale of at most 0.1, or a single
    // slice. A 256 x 256 x 1 field passes true at any scale.
    return InitParticles(m_vFieldScale.z <= 0.1f || m_iFieldSize[2] == 1);
}

// Rebuilds every structure from its seeds. Cell n of the line texture holds the positions of all
// structures after n steps, so a length of 100 takes 99 steps and fills cells 0 to 99.
void ParticleSystem3D::AdvectStructures(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLinePositionSurface || !m_pLineStepTexture ||
        m_iStructureLength <= 0) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3D::AdvectStructures");
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // The structure effect receives the step size in the w part of the field scale, so it must be
    // stored before the vector is set.
    m_vFieldScale4.w = m_fStepSize;
    gfx::Effect* e = m_pStreamLinesEffect;
    e->SetVector(m_Structure3DFx.vFieldScaleLD, m_vFieldScale4);
    e->SetTexture(m_Structure3DFx.tVField3D, m_pFieldTexture);
    e->SetVector(m_Structure3DFx.f4FieldSizeLD, m_f4FieldSize);
    e->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);

    const bool ribbons = m_iStructureStyle == 2 && m_pRibbonSurface && m_pRibbonStepTexture;
    // Step 0: the seeds, placed in the seeding region by the sample matrix (pass 1).
    CopyToLineTexture(pDevice, 0, 1, m_pLinePositionSurface, m_pLineStartTexture);
    if (ribbons) {
        // Ribbon start values are copied with pass 0, without the sample matrix, because they are
        // not positions in the seeding region.
        CopyToLineTexture(pDevice, 0, 0, m_pRibbonSurface, m_pRibbonStartTexture);
    }
    for (int step = 0; step + 1 < m_iStructureLength; ++step) {
        // The step renders into a separate target because the line texture is its input. The copy
        // into cell step + 1 must come before the next step, which continues from those positions.
        StructureStep(pDevice, step);
        CopyToLineTexture(pDevice, step + 1, 0, m_pLinePositionSurface, m_pLineStepTexture);
        if (ribbons) {
            CopyToLineTexture(pDevice, step + 1, 0, m_pRibbonSurface, m_pRibbonStepTexture);
        }
    }
}

void ParticleSystem3D::StructureStep(gfx::Device* pDevice, int iStep) {
    // The tile counts are divisors in the cell offset below, so zero must not get past this point.
    if (pDevice == nullptr || !m_pLineQuadVB || m_iLineTilesX <= 0 || m_iLineTilesY <= 0) {
        return;
    }
    const bool ribbons = m_iStructureStyle == 2 && m_pRibbonStepSurface;
    // When the cell of this step was copied from the head target, which still holds the same
    // positions, the step reads the head and writes the other head target: it then waits only
    // for the previous step, not also for that copy, which runs beside it.
    const bool fromHead = !ribbons && iStep > 0 && m_iLineHeadCopied == iStep && m_pLineStepTexture2;
    if (fromHead) {
        // Texture and surface are swapped together so that each pair keeps naming the same memory.
        // Afterwards the second pair holds the previous step's result, to be read, and the first
        // is free to be written.
        std::swap(m_pLineStepTexture, m_pLineStepTexture2);
        std::swap(m_pLineStepSurface, m_pLineStepSurface2);
    }
    // Passes 0 and 1 are Euler and Runge-Kutta for positions alone; adding 2 selects the versions
    // that also write the ribbon target.
    int pass = m_bEmbeddedRK ? 1 : 0;
    pDevice->SetStreamSource(0, m_pLineQuadVB, 0, 20);
    pDevice->SetRenderTarget(0, m_pLineStepSurface);
    if (ribbons) {
        pDevice->SetRenderTarget(1, m_pRibbonStepSurface);
        pass += 2;
    }
    gfx::Effect* e = m_pStreamLinesEffect;
    e->SetTechnique(m_Structure3DFx.t3DAdvect);
    const int P = m_iLineTilesX, Q = m_iLineTilesY;
    if (fromHead) {
        // The head's texel (0, 0) is structure (0, 0), as in every cell.
        e->SetVector(m_StreamLineFx.vSmallOffset, math::Vector4(0.0f, 0.0f, 0.0f, 0.0f));
        e->SetTexture(m_StreamLineFx.tPosTexture, m_pLineStepTexture2);
    } else {
        // Cells are numbered row by row, P to a row, and the half texel moves the lookup to texel
        // centres. With P = Q = 4, step 6 lies in column 2, row 1, so its cell starts at (0.5,
        // 0.25).
        e->SetVector(m_StreamLineFx.vSmallOffset,
                     math::Vector4(0.5f / float(m_iLineTextureWidth) + float(iStep % P) / float(P),
                                   0.5f / float(m_iLineTextureHeight) + float(iStep / P) / float(Q),
                                   0.0f, 0.0f));
        e->SetTexture(m_StreamLineFx.tPosTexture, m_pLinePositionTexture);
    }
    if (ribbons) {
        e->SetTexture(m_StreamLineFx.tSinCosTexture, m_pRibbonTexture);
    }
    // Cleared so that a mark from an earlier copy cannot make a later step take the head for a
    // cell it no longer matches.
    m_iLineHeadCopied = -1; // the head target is written now
    DrawQuadPass(pDevice, e, unsigned(pass));
    if (ribbons) {
        pDevice->SetRenderTarget(1, nullptr);
    }
}

// Style 0 is lines, shaded or plain, style 1 balls and style 2 ribbons. The numbers must agree
// with the primitive chosen in DrawStructureStrips, since a pass expects its own kind of vertex.
int ParticleSystem3D::GetStructurePass() const {
    switch (m_iStructureStyle) {
    case 0: return m_bShadedLines ? 0 : 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
    }
}

void ParticleSystem3D::RenderStructures(gfx::Device* pDevice) {
    const int length = m_iStructureLength;
    // A length of 100 gives 99 line segments, 100 balls and 196 ribbon triangles. At length 2 the
    // ribbon count is 0 and nothing is drawn.
    DrawStructureStrips(pDevice, m_Structure3DFx.tStreamDisplace3D, 0, length - 1, length,
                        2 * length - 4);
}

void ParticleSystem3D::DrawStructureStrips(gfx::Device* pDevice, gfx::EffectHandle hTechnique,
                                           int iFirstColumn, int nLineSegments, int nBalls,
                                           int nRibbonTriangles) {
    // Draws the structures one by one from the same vertex buffer. Only the line offset vector
    // differs between the draws, and it tells the shader which structure's positions to fetch from
    // the line texture.
    const int length = m_iStructureLength;
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLineVB || !m_pLinePositionTexture || length <= 0) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3D::RenderStructures");
    gfx::Effect* e = m_pStreamLinesEffect;
    const StreamLineEffectHandles& h = m_StreamLineFx;
    const bool ribbons = m_iStructureStyle == 2;
    const bool balls = m_iStructureStyle == 1;
    const int count = ribbons ? nRibbonTriangles : (balls ? nBalls : nLineSegments);
    if (count <= 0 || (ribbons && !m_pRibbonVB)) {
        return;
    }
    pDevice->SetFVF(gfx::FVF_XYZ);
    if (ribbons) {
        pDevice->SetStreamSource(0, m_pRibbonVB, 0, 12);
        e->SetTexture(h.tSinCosTexture, m_pRibbonTexture);
        e->SetMatrixTranspose(h.mViewInvTransLD, m_mWorldViewInvTrans);
        const float ex = m_vFieldScale.x * float(m_iFieldSize[0]);
        const float ey = m_vFieldScale.y * float(m_iFieldSize[1]);
        const float ez = m_vFieldScale.z * float(m_iFieldSize[2]);
        const float E = std::max({ex, ey, ez});
        // Each factor is the largest extent divided by that axis's own: 128 x 128 x 32 points at
        // scale 1 give (1, 1, 4). An axis with no extent gets 0 instead of a division by zero.
        e->SetVector(h.f4Scale, math::Vector4(ex > 0 ? E / ex : 0, ey > 0 ? E / ey : 0,
                                              ez > 0 ? E / ez : 0, 0.0f));
    } else {
        pDevice->SetStreamSource(0, m_pLineVB, 0, 12);
    }
    e->SetTechnique(hTechnique);
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    e->SetTexture(h.tSpriteTex, m_pSpriteTexture.GetTexture());
    e->SetTexture(h.tReflectTextureLD, m_pReflectTexture);
    e->SetTexture(m_Structure3DFx.tVField3D, m_pFieldTexture);
    e->SetMatrixTranspose(h.mViewLD, m_mWorldView);
    e->SetMatrixTranspose(h.mViewProjLD, m_mWorldViewProj);
    e->SetVector(h.fScale, math::Vector4(m_fBallRibbonSize, m_fCurlScale, 0.0f, 0.0f));
    unsigned passes = 0;
    if (FAILED(e->Begin(&passes, 0))) {
        return;
    }
    if (SUCCEEDED(e->BeginPass(unsigned(GetStructurePass())))) {
        for (int j = 0; j < m_iStructureCountY; ++j) {
            for (int i = 0; i < m_iStructureCountX; ++i) {
                // (texel offset of structure (i, j), its first ring column, the length)
                e->SetVector(h.f4LineOffset,
                             math::Vector4(float(i) / float(m_iLineTextureWidth),
                                           float(j) / float(m_iLineTextureHeight),
                                           float(iFirstColumn), float(length)));
                // A parameter changed between BeginPass and EndPass reaches the device only
                // through this call. Without it the draws would not get their own offsets.
                e->CommitChanges();
                if (ribbons) {
                    // The strip starts at vertex 2, leaving out the first pair. For length 100 the
                    // 196 triangles use vertices 2 to 199, the end of a strip with two vertices
                    // per point.
                    pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 2, std::uint32_t(count));
                } else if (balls) {
                    pDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0, std::uint32_t(count));
                } else {
                    pDevice->DrawPrimitive(gfx::PrimitiveType::LineStrip, 0, std::uint32_t(count));
                }
            }
        }
        e->EndPass();
    }
    // Begin has succeeded by now, so End is needed even when BeginPass failed.
    e->End();
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

void ParticleSystem3D::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
    if (pDevice == nullptr || !m_pParticleEffect) {
        return;
    }
    if (m_pSceneMesh != nullptr) {
        // The lighting call takes no matrices as arguments, so the mesh placement goes through the
        // members. They are saved here and put back after the mesh, because the picture below and
        // later drawing need the unscaled ones.
        const math::Matrix savedClip = m_mWorldViewProj;
        const math::Matrix savedInvTrans = m_mWorldViewInvTrans;
        if (m_bScaleMesh) {
            math::Matrix view;
            // The clip matrix is both input and output here. That works because the product is
            // computed completely before it is assigned. The view matrix is not needed.
            GetFieldViewMatrices(&m_mWorldViewProj, &view, &m_mWorldViewInvTrans);
        }
        if (SUCCEEDED(BeginPerPixelLightingColors(
                math::Vector4(1, 1, 0, 1), math::Vector4(1, 1, 1, 1),
                math::Vector4(0.1f, 0.1f, 0.1f, 1), math::Vector4(0, 0, 0, 1)))) {
            for (unsigned i = 0; i < m_nSceneMeshSubsets; ++i) {
                m_pSceneMesh->DrawSubset(i);
            }
            EndPerPixelLighting();
        }
        m_mWorldViewProj = savedClip;
        m_mWorldViewInvTrans = savedInvTrans;
    }
    if (m_pSceneTexture && m_pTexturePlaneVB) {
        gfx::Effect* e = m_pParticleEffect;
        e->SetTechnique(m_ParticleFx.tMiniWin);
        e->SetTexture(m_ParticleFx.tMinWinTexture, m_pSceneTexture);
        e->SetMatrix(m_ParticleFx.mViewProj, m_mWorldViewProj);
        // A vertex is three position and two texture floats, 20 bytes, which must match the array
        // in LoadSceneTexture.
        pDevice->SetStreamSource(0, m_pTexturePlaneVB, 0, 20);
        pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
        DrawQuadPass(pDevice, e, 0);
    }
    if (m_bMiniWindow) {
        gfx::Texture* textures[6] = {
            m_pColorTexture,
            m_pPositionTexture[m_iPositionIndex],
            m_pLinePositionTexture,
            m_pRibbonTexture,
            m_pSpriteAtlas != nullptr ? m_pSpriteAtlas->m_pAtlasTexture : nullptr,
            m_pDirectionTexture[m_iDirectionIndex],
        };
        // The index must stay within the six entries above, whose order has to match the combo box
        // items in InitGUI. An entry may be null, for example without a sprite atlas, and is then
        // not shown.
        const int view = std::clamp(m_iMiniWindowView, 0, 5);
        if (textures[view] != nullptr) {
            RenderMiniWindow(pDevice, textures[view],
                             view == 4 ? gfx::EffectHandle() : m_ParticleFx.tMiniWinPoint);
        }
    }
}

// ---- field placement ----------------------------------------------------------------------

math::Vector3* ParticleSystem3D::GetInverseFieldScale(math::Vector3* pOut) const {
    // Undoes the normalised field proportions together with the size scale. For 128 x 64 x 32
    // points at scale 1 the result is (1, 2, 4). A zero product, as before any field is loaded,
    // gives 1 instead of a division by zero.
    const float M = float(MaxDimension(m_iFieldSize[0], m_iFieldSize[1], m_iFieldSize[2]));
    auto inv = [M](float s, int n) { return s * float(n) != 0.0f ? M / (s * float(n)) : 1.0f; };
    *pOut = math::Vector3(inv(m_vFieldScale.x, m_iFieldSize[0]), inv(m_vFieldScale.y, m_iFieldSize[1]),
                          inv(m_vFieldScale.z, m_iFieldSize[2]));
    return pOut;
}

void ParticleSystem3D::GetFieldViewMatrices(math::Matrix* pClip, math::Matrix* pView,
                                            math::Matrix* pViewInvTrans) const {
    // Builds a matrix F that is applied before the current world transform. It first shifts x and
    // z by half the amount the size scale differs from 1, then applies the inverse scale. A scale
    // of 2 in x shifts by 0.5, a scale of 1 not at all; y is never shifted.
    math::Vector3 inverse;
    GetInverseFieldScale(&inverse);
    const math::Matrix F =
        math::MatrixTranslation((m_vFieldScale.x - 1.0f) / 2.0f, 0.0f, (m_vFieldScale.z - 1.0f) / 2.0f) *
        math::MatrixScaling(inverse.x, inverse.y, inverse.z);
    // Normals need the inverse transpose because F may stretch the axes unequally. If the product
    // cannot be inverted, the identity is used instead.
    const math::Matrix B = F * m_mWorldView;
    *pClip = F * m_mWorldViewProj;
    *pView = B;
    *pViewInvTrans = math::MatrixTranspose(math::MatrixInverse(B).value_or(math::MatrixIdentity()));
}

// The renderer is given the texture and sizes directly, so this has to run again for it to see a
// replaced m_pFieldTexture.
void ParticleSystem3D::UpdateVistrelField() {
    // One steady field: the same volume for both frames the renderer can interpolate between.
    // Without a field texture (nothing loaded yet) the renderer holds none either.
    if (m_pVistrel == nullptr) {
        return;
    }
    m_pVistrel->m_pFieldVolume0 = m_pFieldTexture;
    m_pVistrel->m_pFieldVolume1 = nullptr;
    m_pVistrel->m_fFieldInterpolation = 0.0f;
    // Sizes are reported as 0 without a texture, so the renderer never sees dimensions for a
    // volume it does not have.
    for (int k = 0; k < 3; ++k) {
        m_pVistrel->m_iFieldSize[k] = m_pFieldTexture ? m_iFieldSize[k] : 0;
    }
}

// ---- settings -----------------------------------------------------------------------------

void ParticleSystem3D::SetMaxError(int n) {
    // The slider runs from 1 to 1000, so the tolerance lies between 0.00001 and 0.01.
    m_fMaxError = float(n) * 1e-5f;
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_MAX_ERROR_LABEL)) {
        pStatic->SetText(fmt::format("Max Error 10^-5 * {}", n));
    }
}

// The warning does not cancel the setting. The flag stays on, and AdvectPass starts to honour it
// once colour and Runge-Kutta are both enabled.
void ParticleSystem3D::SetShowRKError(bool bShow) {
    m_bShowRKError = bShow;
    if (bShow && !m_bUseColor) {
        os::Modal().MessageBox("Make sure 'Use color' is enabled.", "Warning",
                               os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    // Turning the display off copies the backup over the colour texture, which the error display
    // had been using.
    if (!bShow && m_pd3dDevice != nullptr && m_pColorBackupSurface && m_pColorSurface) {
        m_pd3dDevice->UpdateSurface(m_pColorBackupSurface, nullptr, m_pColorSurface, nullptr);
    }
}

void ParticleSystem3D::WriteDrainFields() {
    // Writes four synthetic test fields that differ only in their constant z velocity: 0, 0.15, 0
    // and -0.15 after the division by Z. The project's size and scale members are set to the
    // 128-point cube along the way.
    const int X = 128, Y = 128, Z = 128;
    m_iFieldSize[0] = X;
    m_iFieldSize[1] = Y;
    m_iFieldSize[2] = Z;
    const float c[4] = {0.0f, float(Z) * 15.0f / 100.0f, 0.0f, float(Z) * -15.0f / 100.0f};
    std::vector<math::Float16> values(std::size_t(X) * Y * Z * 3);
    for (int i = 1; i <= 4; ++i) {
        std::size_t k = 0;
        for (int z = 0; z < Z; ++z) {
            for (int y = 0; y < Y; ++y) {
                for (int x = 0; x < X; ++x) {
                    // Coordinates are centred on the axis: x = 0 gives -0.5 and x = 127 gives
                    // 0.4921875.
                    const float u = float(x) / float(X) - 0.5f;
                    const float v = float(y) / float(Y) - 0.5f;
                    // The vector (-v, u) turns around the z axis, and subtracting a tenth of the
                    // position pulls inwards, so the flow spirals towards the centre. At u = -0.5,
                    // v = 0 the result is (0.05, -0.5).
                    values[k++] = math::Float32To16(-v - u / 10.0f);
                    values[k++] = math::Float32To16(u - v / 10.0f);
                    values[k++] = math::Float32To16(c[i - 1] / float(Z));
                }
            }
        }
        const float M = float(MaxDimension(X, Y, Z));
        m_mFieldScale = math::MatrixScaling(float(X) / M, float(Y) / M, float(Z) / M);
        m_f4FieldSize = math::Vector4(float(X), float(Y), float(Z), 0.0f);
        m_bLoaded = true;

        const std::string path = os::NormalizePath(fmt::format("data\\DrainZ_{}.field", i));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            return;
        }
        // The 3 and 16 describe the data that follows: three 16-bit floats per point, written x
        // fastest, the same order CreateFieldTexture uses.
        const std::int32_t header[6] = {X, Y, Z, 3, 16, 1};
        bool ok = std::fwrite(header, sizeof header, 1, f) == 1;
        ok = ok && std::fwrite(values.data(), sizeof(math::Float16), values.size(), f) == values.size();
        // Closing comes first in the condition so that the file is closed even after a failed
        // write. Buffered data may fail only at this point, hence the check. The first failure
        // ends the method and the remaining files are not written.
        if (std::fclose(f) != 0 || !ok) {
            return;
        }
    }
}

void ParticleSystem3D::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(350, 260);
    m_SettingsDialog.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()));
    // Clearing the dialog first allows this method to run again without adding every control
    // twice.
    m_SettingsDialog.RemoveAllControls();

    CDXUTDialog& d = m_SettingsDialog;
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 10, 10, 150, 24, false, 'W');
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(IDC_MINIWINDOW_VIEW, 160, 10, 170, 24, 0, false, &pCombo);
    if (pCombo != nullptr) {
        const char* items[6] = {"Particle Color Texture",     "Particle Position Texture",
                                "Line Position Texture",      "Ribbon Sine/Cosine Texture",
                                "Texture Atlas",              "Particle Direction Texture"};
        for (std::intptr_t i = 0; i < 6; ++i) {
            // The view number itself is stored as the item's data pointer; OnGUIEvent converts it
            // back and never dereferences it.
            pCombo->AddItem(items[i], reinterpret_cast<void*>(i));
        }
        pCombo->SetDropHeight(30);
        pCombo->SetEnabled(false);
    }
    d.AddStatic(IDC_FIELD_SIZE, "Field Size:", 10, 40, 210, 30);
    d.AddCheckBox(IDC_SCALE_MESH, "Scale Mesh", 150, 40, 100, 24, true);
    d.AddStatic(IDC_FIELD_SCALE_LABEL, "Field Scale:", 10, 70, 110, 30);
    d.AddEditBox(IDC_FIELD_SCALE_X, "1.0", 120, 70, 60, 30);
    d.AddEditBox(IDC_FIELD_SCALE_Y, "1.0", 180, 70, 60, 30);
    d.AddEditBox(IDC_FIELD_SCALE_Z, "1.0", 240, 70, 60, 30);
    d.AddStatic(IDC_FIELD_SIZE_SCALE_LABEL, "Field Size Scale:", 10, 100, 110, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_X, "1.0", 120, 100, 60, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_Y, "1.0", 180, 100, 60, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_Z, "1.0", 240, 100, 60, 30);
    // Both radio buttons share group 3, which makes them exclude each other.
    d.AddRadioButton(IDC_EULER, 3, "Euler", 10, 140, 140, 24, true);
    d.AddRadioButton(IDC_EMBEDDED_RK, 3, "Embedded RK 32", 150, 140, 140, 24, false);
    d.AddCheckBox(IDC_SHOW_RK_ERROR, "Show RK Truncation Error (E)", 150, 170, 250, 24, false, 'E');
    d.AddStatic(IDC_MAX_ERROR_LABEL, "Max Error  10^-5 * 1.0", 10, 170, 120, 22);
    CDXUTSlider* pSlider = nullptr;
    d.AddSlider(IDC_MAX_ERROR, 10, 190, 100, 22, 0, 100, 50, false, &pSlider);
    if (pSlider != nullptr) {
        // The range is widened before the value is set. The start value 1 agrees with the label's
        // text.
        pSlider->SetRange(1, 1000);
        pSlider->SetValue(1);
    }
    // Keeps the flag in step with the check box, which is created checked.
    m_bScaleMesh = true;
}

void ParticleSystem3D::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    switch (nControlID) {
    case IDC_FIELD_SCALE_X:
    case IDC_FIELD_SCALE_Y:
    case IDC_FIELD_SCALE_Z:
        // Text that is not a number (or not yet a whole one while it is typed) leaves the
        // scale as it was.
        if (ReadEditBoxNumber(nControlID, &m_vFieldScale4[nControlID - IDC_FIELD_SCALE_X])) {
            m_bStructuresDirty = true;
        }
        break;
    case IDC_FIELD_SIZE_SCALE_X:
    case IDC_FIELD_SIZE_SCALE_Y:
    case IDC_FIELD_SIZE_SCALE_Z: {
        // The boxes act on every keystroke: while "0.5" is being typed the text reads "0" and
        // "0." first. A size scale must stay positive (the field placement divides by it), so
        // such intermediate values are not taken.
        float value = 0.0f;
        if (ReadEditBoxNumber(nControlID, &value) && value > 0.0f) {
            m_vFieldScale[nControlID - IDC_FIELD_SIZE_SCALE_X] = value;
            // The size scale changes where the field lies, so the start matrix has to be derived
            // again from the new value.
            UpdateStartMatrix();
        }
        break;
    }
    case IDC_EULER:
        // Particles follow the new integrator on their next Advect, but the traced structures keep
        // their old shape until they are marked for rebuilding.
        m_bEmbeddedRK = false;
        m_bStructuresDirty = true;
        break;
    case IDC_EMBEDDED_RK:
        m_bEmbeddedRK = true;
        m_bStructuresDirty = true;
        break;
    case IDC_SHOW_RK_ERROR:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            SetShowRKError(pCheck->GetChecked());
        }
        break;
    case IDC_SCALE_MESH:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            m_bScaleMesh = pCheck->GetChecked();
        }
        break;
    case IDC_MAX_ERROR:
        if (auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl)) {
            SetMaxError(pSlider->GetValue());
        }
        [[fallthrough]];
    case IDC_MINIWINDOW:
        // The check box is looked up in the dialog instead of taken from pControl, which is the
        // slider when control falls through from the case above. In that case this only repeats
        // the current state.
        if (CDXUTCheckBox* pCheck = m_SettingsDialog.GetCheckBox(IDC_MINIWINDOW)) {
            m_bMiniWindow = pCheck->GetChecked();
            if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_MINIWINDOW_VIEW)) {
                pCombo->SetEnabled(m_bMiniWindow);
            }
        }
        break;
    case IDC_MINIWINDOW_VIEW:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            m_iMiniWindowView = int(reinterpret_cast<std::intptr_t>(pCombo->GetSelectedData()));
        }
        break;
    default:
        break;
    }
}
