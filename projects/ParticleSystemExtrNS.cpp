/*
 * Carries particles and stream structures through a box whose flow comes from two 2D solvers, one
 * per slice, combined with a wind vector in the shaders. LoadProject checks the project file and
 * both subprojects before it loads them into the solvers and sizes the box from the first one.
 * UpdateField steps both solvers, and Advect and AdvectStructures then bind their two velocity
 * textures as input. The solvers share one compute context, which has to be set up before they use
 * the device and released after they have let go of it. A flag per solver records whether it was
 * given a device and so takes part in the device callbacks.
 */
#include "projects/ParticleSystemExtrNS.h"

#include "core/DeviceUtils.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "core/EffectUtils.h"
#include "numerics/linalg/clClass.h"
#include "numerics/navierstokes/NS2DFile.h"
#include "platform/assets/Mesh.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "projects/ExtrusionWind.h"
#include "projects/ParticleSystem2DNS.h"

namespace {

/// `why` names the subproject's file and what is wrong with it.
void ShowSubprojectError(std::string_view text, std::string_view projectPath,
                         std::string_view why) {
    // The reason is printed before the project path, although it comes last in the parameter list.
    os::Modal().MessageBox(fmt::format("{}\n{}\nProject: {}", text, why, projectPath),
                           "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
}

// Indexed by the subproject number of the loops in LoadProject.
constexpr const char* kSubprojectError[2] = {"Error loading first subproject.",
                                             "Error loading second subproject."};

// Takes the pointer by reference so that the owner's member becomes null; a second release then
// does nothing.
void ReleaseMesh(assets::Mesh*& pMesh) {
    if (pMesh != nullptr) {
        pMesh->Release();
        pMesh = nullptr;
    }
}

} // namespace

ParticleSystemExtrNS::ParticleSystemExtrNS() {
    // The advection reads the two slices, never the base's 3D field.
    m_ParticleFx.tVField = nullptr;
    InitGUI(g_pDialogResourceManager);
}

// Harmless after OnDestroyDevice has released the meshes, as their pointers are null by then.
ParticleSystemExtrNS::~ParticleSystemExtrNS() { ReleaseMeshes(); }

void ParticleSystemExtrNS::ReleaseMeshes() {
    ReleaseMesh(m_pProjectMesh);
    ReleaseMesh(m_pArrowMesh);
    // The subset counts fall with the meshes, so no draw loop can run over subsets of a mesh that
    // is gone.
    m_dwProjectMeshSubsets = 0;
    m_dwArrowSubsets = 0;
    m_pProjectMaterials.clear();
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystemExtrNS::CreateEffects(gfx::Device* pDevice) {
    // Has to come first, because the handles below are looked up in the effects held by the base's
    // members.
    const HRESULT hr = ParticleSystem::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // Cleared before the lookup, so an effect that is absent leaves null handles rather than those
    // of an earlier device, and OnCreateDevice turns them down.
    m_AdvectExtrFx = {};
    m_StructureExtrFx = {};
    if (gfx::Effect* p = m_pParticleEffect) {
        // The values are assigned by position, so this list must follow the order in which the
        // struct declares its fields.
        m_AdvectExtrFx = {p->GetTechniqueByName("tAdvect2DExtr"),
                          p->GetParameterByName("startMatrix"),
                          p->GetParameterByName("tStartPos"),
                          p->GetParameterByName("f4FieldSize"),
                          p->GetParameterByName("fMaxError"),
                          p->GetParameterByName("tVFieldA"),
                          p->GetParameterByName("tVFieldB"),
                          p->GetParameterByName("f4WindDir")};
    }
    if (gfx::Effect* s = m_pStreamLinesEffect) {
        // Again matched by position; both techniques come first, followed by the parameters.
        m_StructureExtrFx = {s->GetTechniqueByName("tAdvect2DExtr"),
                             s->GetTechniqueByName("tStreamDisplace2DExtr"),
                             s->GetParameterByName("f4FieldSizeLD"),
                             s->GetParameterByName("fLineStepSize"),
                             s->GetParameterByName("tVFieldA"),
                             s->GetParameterByName("tVFieldB"),
                             s->GetParameterByName("f4WindDir")};
    }
    return S_OK;
}

// Builds up in order of dependence: the base, a check of the effect handles, the shared context,
// the solvers, then the meshes. A failure in the base, the handles or a solver refuses the device,
// whereas a missing mesh does not.
HRESULT ParticleSystemExtrNS::OnCreateDevice(gfx::Device* pDevice,
                                             const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // The fifteen handles, in the order the passes need them: the first one missing from the
    // effects refuses the device.
    const AdvectExtrHandles& a = m_AdvectExtrFx;
    const StructureExtrHandles& s = m_StructureExtrFx;
    const gfx::EffectHandle handles[] = {
        a.tAdvect2DExtr, a.startMatrix,          a.tStartPos,       a.f4FieldSize,
        a.fMaxError,     a.tVFieldA,             a.tVFieldB,        a.f4WindDir,
        s.tAdvect2DExtr, s.tStreamDisplace2DExtr, s.f4FieldSizeLD, s.fLineStepSize,
        s.tVFieldA,      s.tVFieldB,             s.f4WindDir};
    for (const gfx::EffectHandle& h : handles) {
        if (!h) {
            return E_FAIL;
        }
    }
    // The solvers work through this context, so it is set up before either of them creates its
    // objects.
    clClass::InitContext(pDevice);
    for (int i = 0; i < 2; ++i) {
        // Skips a solver that has not been given a device yet; LoadSubproject takes care of that
        // one when it loads a scene.
        if (m_bSolverOnDevice[std::size_t(i)]) {
            hr = m_NavierStokes[std::size_t(i)].OnCreateDevice(pDevice);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // Loads the mesh of the current project again, because OnDestroyDevice has released it. Before
    // the first project the name is empty and nothing happens.
    LoadProjectMesh();
    ReleaseMesh(m_pArrowMesh);
    m_dwArrowSubsets = 0;
    if (SUCCEEDED(LoadMesh(m_strArrowMesh.c_str(), &m_pArrowMesh)) && m_pArrowMesh != nullptr) {
        std::uint32_t count = 0;
        // Without a buffer the call returns just the number of entries, one per subset.
        m_pArrowMesh->GetAttributeTable(nullptr, &count);
        m_dwArrowSubsets = count;
    } else {
        // The arrow only shows the wind; the project runs without it.
        m_pArrowMesh = nullptr;
        // The flag limits the message to one per object, so recreating the device does not bring
        // it up again.
        if (!m_bArrowMissingReported) {
            m_bArrowMissingReported = true;
            os::Modal().MessageBox(
                fmt::format("The wind arrow cannot be shown: its mesh {} cannot be loaded.",
                            os::NormalizePath(m_strArrowMesh)),
                "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
        }
    }
    return S_OK;
}

// Restores in the opposite order of OnLostDevice: the context first, then the base, then the
// solvers that use it. The first failure ends the reset and is returned.
HRESULT ParticleSystemExtrNS::OnResetDevice(gfx::Device* pDevice,
                                            const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = clClass::InitContext(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    for (int i = 0; i < 2; ++i) {
        if (m_bSolverOnDevice[std::size_t(i)]) {
            hr = m_NavierStokes[std::size_t(i)].OnResetDevice();
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

void ParticleSystemExtrNS::OnLostDevice() {
    ParticleSystem::OnLostDevice();
    // Each solver gives back only its own objects; the shared context goes once, below, after
    // both have returned what they held of it.
    for (int i = 0; i < 2; ++i) {
        if (m_bSolverOnDevice[std::size_t(i)]) {
            m_NavierStokes[std::size_t(i)].OnLostDevice(false);
        }
    }
    // The view was rendered by a solver that has just given up its device objects, so it must not
    // be drawn any more. The mini window then has no solver view until OnFrameMove renders a new
    // one.
    m_pViewTexture = nullptr;
    clClass::ReleaseContext();
}

// The solver flags stay set, so the next OnCreateDevice brings the same solvers back onto the new
// device.
void ParticleSystemExtrNS::OnDestroyDevice() {
    ParticleSystem::OnDestroyDevice();
    for (int i = 0; i < 2; ++i) {
        if (m_bSolverOnDevice[std::size_t(i)]) {
            m_NavierStokes[std::size_t(i)].OnDestroyDevice();
        }
    }
    ReleaseMeshes();
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystemExtrNS::ReadExtrusionFile(const std::string& path, ExtrusionRecord* pOut,
                                             std::string* pWhy) {
    return ReadExtrusionRecord(path, pOut, pWhy);
}

// Reads both files of a subproject into temporary objects, so a bad file changes nothing in the
// running project. pOut is filled only on success. pWhy must not be null here, unlike in
// LoadSubproject.
bool ParticleSystemExtrNS::CheckSubproject(const std::string& path, CheckedSubproject* pOut,
                                           std::string* pWhy) const {
    NSProject probe;
    std::string why;
    if (FAILED(probe.Load(path, &why))) {
        *pWhy = fmt::format("{}: {}", path, why.empty() ? "the project cannot be read" : why);
        return false;
    }
    const std::string scene = ParticleSystem2DNS::CompanionPath(path, ".nsc");
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(scene, bytes)) {
        *pWhy = fmt::format("{}: the file cannot be opened", scene);
        return false;
    }
    NS2DFile file;
    // Cleared so that text left by the project file's load cannot turn up in a message about the
    // scene file.
    why.clear();
    if (!ParseNS2DFile(bytes, file, &why)) {
        *pWhy = fmt::format("{}: {}", scene, why);
        return false;
    }
    pOut->nsp = path;
    pOut->nsc = scene;
    return true;
}

// Loads one slice: the files are checked, the solver takes the scene, and the emitters follow
// last. It repeats the check even after LoadProject has done it, so it can also be called on its
// own. pWhy may be null.
bool ParticleSystemExtrNS::LoadSubproject(const std::string& path, int index,
                                          std::string* pWhy) {
    std::string why;
    CheckedSubproject checked;
    // The index is tested first, so any value other than 0 or 1 fails without a file being read
    // and leaves the reason empty.
    if (index < 0 || index > 1 || !CheckSubproject(path, &checked, &why)) {
        if (pWhy != nullptr) {
            *pWhy = std::move(why);
        }
        return false;
    }
    // Both files read as they should; the solver still keeps its scene if the device refuses
    // the new one, and then the emitters stay as well.
    NavierStokes2D& solver = m_NavierStokes[std::size_t(index)];
    // The solver needs its device before LoadData creates anything on it. The flag records whether
    // there was one, and the device callbacks go by it.
    solver.SetDevice(m_pd3dDevice);
    m_bSolverOnDevice[std::size_t(index)] = m_pd3dDevice != nullptr;
    if (FAILED(solver.LoadData(checked.nsc, &why))) {
        if (pWhy != nullptr) {
            *pWhy = fmt::format("{}: {}", checked.nsc, why);
        }
        return false;
    }
    if (FAILED(m_NSProject[std::size_t(index)].Load(checked.nsp, &why))) {
        // Read a moment ago: only a file changed in between gets here.
        if (pWhy != nullptr) {
            *pWhy = fmt::format("{}: {}", checked.nsp, why);
        }
        return false;
    }
    solver.m_iTool = 0;
    return true;
}

void ParticleSystemExtrNS::SetSubprojectNames(const std::string& first,
                                              const std::string& second) {
    m_wstrSubproject[0] = first;
    m_wstrSubproject[1] = second;
}

void ParticleSystemExtrNS::UpdateFieldBox() {
    // Only the first slice decides the size of the box; the second is taken to cover the same
    // domain.
    const NS2DData& d = m_NavierStokes[0].m_Data;
    m_vFieldAspect = ParticleSystem2DNS::DomainAspect(d.m_fDomainX, d.m_fDomainY);
    // The box is as deep as it is wide: the field counts as many cells in depth as in width.
    m_mFieldScale = math::MatrixScaling(m_vFieldAspect.x, m_vFieldAspect.y, m_vFieldAspect.x);
    // A grid of 128 by 64 cells gives (128, 64, 128, 0), with the depth repeating the width just
    // as in the scale above.
    m_f4FieldSize =
        math::Vector4(float(d.m_iCellsX), float(d.m_iCellsY), float(d.m_iCellsX), 0.0f);
}

// Loads a project in two rounds, checking everything and then applying it, and reports each
// failure in a message box. The return value tells whether the project is in place; a missing
// start geometry or mesh does not count as a failure.
bool ParticleSystemExtrNS::LoadProject(const char* pPath) {
    // A null path becomes an empty one, so the code below can treat it as a string.
    const std::string path = ParticleSystem2DNS::StripQuotes(pPath != nullptr ? pPath : "");
    // Everything is read and checked before anything of the project changes: the file, then
    // both subprojects' files.
    ExtrusionRecord r;
    std::string why;
    if (!ReadExtrusionFile(path, &r, &why)) {
        os::Modal().MessageBox(ExtrusionLoadErrorText(path, why), "Load Error",
                               os::MessageIcon::Error, os::MessageButtons::Ok);
        return false;
    }
    // Both subprojects are checked before either is loaded, so a broken second one cannot leave
    // the first slice already replaced.
    for (int i = 0; i < 2; ++i) {
        CheckedSubproject checked;
        if (!CheckSubproject(r.subprojects[std::size_t(i)], &checked, &why)) {
            ShowSubprojectError(kSubprojectError[i], path, why);
            return false;
        }
    }
    // After the check, a failure here comes from the device or from a file changed in between. It
    // returns before the names and particle settings are touched.
    for (int i = 0; i < 2; ++i) {
        if (!LoadSubproject(r.subprojects[std::size_t(i)], i, &why)) {
            ShowSubprojectError(kSubprojectError[i], path, why);
            return false;
        }
    }
    SetSubprojectNames(r.subprojects[0], r.subprojects[1]);

    // The particle settings of the file.
    m_mSample = r.mSample;
    SetParticleCount(r.iParticleTexWidth, r.iParticleTexHeight);
    // Set after SetParticleCount, so that the count from the file stands whatever that call has
    // stored.
    m_iParticleVertexCount = r.iParticleVertexCount;
    // Only x and z of the parameters come from the file; y and w keep their values.
    m_f4ParticleParams.z = r.fLifetime;
    m_f4ParticleParams.x = r.fPointSize;
    m_fTransparency = r.fTransparency;
    m_bUseColor = r.bUseColor;
    std::copy(r.palette.begin(), r.palette.end(), m_Palette.begin());
    // Reads the domain of the first solver, so it has to follow the loading of the subprojects.
    UpdateFieldBox();
    m_wstrStartGeometry = r.startGeometry;
    // An empty geometry name means a random start in the box.
    m_bRandomStart = m_wstrStartGeometry.empty();
    if (!GenerateStartPositions()) {
        os::Modal().MessageBox(
            fmt::format("The start geometry cannot be read; the particles start in the whole "
                        "box.\nFile: {}\nProject: {}",
                        m_wstrStartGeometry, path),
            "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
        // The name is cleared along with the switch to a random start, so a later generation does
        // not try the unreadable file again.
        m_wstrStartGeometry.clear();
        m_bRandomStart = true;
        GenerateStartPositions();
    }
    UploadTransferFunction();

    // "<project>.x": the last four characters ("extr") become "x".
    m_wszProjectMesh = path.size() >= 4 ? path.substr(0, path.size() - 4) + "x" : std::string();
    // The mesh is an extra: without a file of that name the project still counts as loaded. For a
    // path ending in "box.extr" the name looked for ends in "box.x", and a path under four
    // characters gives an empty name.
    LoadProjectMesh();
    m_bLoaded = true;
    return true;
}

// Replaces the project mesh. The old one is released first, so no mesh of an earlier project
// remains. No name, no file or no device is a normal case and returns S_OK; with no device,
// OnCreateDevice tries again later.
HRESULT ParticleSystemExtrNS::LoadProjectMesh() {
    ReleaseMesh(m_pProjectMesh);
    m_dwProjectMeshSubsets = 0;
    m_pProjectMaterials.clear();
    if (m_wszProjectMesh.empty() || !FileExists(m_wszProjectMesh) || m_pd3dDevice == nullptr) {
        return S_OK;
    }
    const HRESULT hr =
        LoadMeshWithMaterials(m_wszProjectMesh.c_str(), &m_pProjectMesh, &m_pProjectMaterials);
    // A load that reports success but delivers no mesh is treated as a failure too. The materials
    // are cleared as well, so they cannot be paired with another mesh.
    if (FAILED(hr) || m_pProjectMesh == nullptr) {
        m_pProjectMesh = nullptr;
        m_pProjectMaterials.clear();
        return FAILED(hr) ? hr : E_FAIL;
    }
    std::uint32_t count = 0;
    m_pProjectMesh->GetAttributeTable(nullptr, &count);
    m_dwProjectMeshSubsets = count;
    return S_OK;
}

// ---- per-frame work -----------------------------------------------------------------------

bool ParticleSystemExtrNS::StepSubproject(int index) {
    NavierStokes2D& s = m_NavierStokes[std::size_t(index)];
    NSProject& p = m_NSProject[std::size_t(index)];
    // Opens the solver step that EndStep closes; the calls in between depend on their order.
    // Emitters are updated after the pressure and before the velocity, so they act on the velocity
    // of this same step, and the tracers move last, through the finished field.
    s.BeginStep();
    s.SolvePressure();
    if (m_bPressureTemplates) {
        p.UpdateEmitters(s);
    }
    s.UpdateVelocity();
    s.AdvectParticles(1.0f, p.m_fTracerX, p.m_fTracerY);
    s.EndStep();
    return true;
}

// Both results are stored before they are combined. Written as one expression with &&, a failed
// first slice would skip the second, and the two would drift apart in time.
bool ParticleSystemExtrNS::UpdateField() {
    const bool first = StepSubproject(0);
    const bool second = StepSubproject(1);
    return first && second;
}

// Renders the solver view for the mini window after the base has done its frame work. Entries
// below m_iToolItems are solver views; the higher ones are particle textures that exist already
// and need no rendering here.
void ParticleSystemExtrNS::OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) {
    ParticleSystem::OnFrameMove(pDevice, fTime, fElapsedTime);
    // BeginScene stands last in the condition, so a scene is opened only when all the rest holds,
    // and it is closed in the block below.
    if (m_bMiniWindow && m_iMiniWindowView < m_iToolItems && m_bLoaded && pDevice != nullptr &&
        SUCCEEDED(pDevice->BeginScene())) {
        NavierStokes2D& solver = m_NavierStokes[std::size_t(m_iViewSlice)];
        gfx::Texture* view = nullptr;
        // If the rendering fails, the previous view stays in place.
        if (SUCCEEDED(solver.RenderView(&view, solver.m_Data.m_iTexW, solver.m_Data.m_iTexH))) {
            m_pViewTexture = view;
        }
        pDevice->EndScene();
    }
}

// Passes come in pairs, the odd one also writing directions: 0 and 1 for the plain method, 2 and 3
// for the embedded one, 4 and 5 for the embedded one with its error shown. Embedded, error and
// colour on, with directions, gives 4 + 1 = 5. Showing the error has no effect without the
// embedded method.
int ParticleSystemExtrNS::AdvectPass(bool bComputeDirections) const {
    int pass = 0;
    if (m_bEmbeddedRK) {
        pass = (m_bShowRKError && m_bUseColor) ? 4 : 2;
    }
    return pass + (bComputeDirections ? 1 : 0);
}

// Moves the particles one step from the current position buffer into the other one, sampling both
// slices. If either velocity texture is missing it returns before any target or index changes. The
// position index is left alone here; only the direction index flips.
void ParticleSystemExtrNS::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    gfx::Texture* velocityA = m_NavierStokes[0].GetVelocityTexture();
    gfx::Texture* velocityB = m_NavierStokes[1].GetVelocityTexture();
    if (pDevice == nullptr || !m_pParticleEffect || !m_AdvectExtrFx.tAdvect2DExtr ||
        velocityA == nullptr || velocityB == nullptr) {
        return;
    }
    gfx::DebugGroup group("ParticleSystemExtrNS::Advect");
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    if (bComputeDirections) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[1 - m_iDirectionIndex]);
    }
    gfx::Effect* e = m_pParticleEffect;
    const AdvectExtrHandles& h = m_AdvectExtrFx;
    e->SetTechnique(h.tAdvect2DExtr);
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tVFieldA, velocityA);
    e->SetTexture(h.tVFieldB, velocityB);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    e->SetFloat(h.fMaxError, m_fMaxError);
    e->SetVector(h.f4WindDir, m_f4WindDir);
    BindQuad(pDevice);
    DrawQuadPass(pDevice, e, unsigned(AdvectPass(bComputeDirections)));
    if (bComputeDirections) {
        // From here on the index names the buffer just written. Target 1 is unbound as well, so
        // that this buffer can be read as a texture.
        m_iDirectionIndex = 1 - m_iDirectionIndex;
        pDevice->SetRenderTarget(1, nullptr);
    }
    // The same three switches select passes 4 and 5 in AdvectPass, so the colours are extracted
    // only after a pass that deals with the error.
    if (m_bShowRKError && m_bUseColor && m_bEmbeddedRK) {
        ExtractColors();
    }
}

// Passes true only for a box without depth. UpdateFieldBox sets this matrix element to the width
// of the box, so a width of 1 gives false.
HRESULT ParticleSystemExtrNS::RestartParticles() {
    return InitParticles(m_mFieldScale.m[2][2] == 0.0f);
}

// Traces the lines point by point: the start positions fill the first slot of the line texture,
// then each step computes the next point and copies it into the following slot. Both velocity
// textures and a length above 0 are required.
void ParticleSystemExtrNS::AdvectStructures(gfx::Device* pDevice) {
    gfx::Texture* velocityA = m_NavierStokes[0].GetVelocityTexture();
    gfx::Texture* velocityB = m_NavierStokes[1].GetVelocityTexture();
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLinePositionSurface ||
        !m_pLineStepTexture || m_iStructureLength <= 0 || velocityA == nullptr ||
        velocityB == nullptr) {
        return;
    }
    gfx::DebugGroup group("ParticleSystemExtrNS::AdvectStructures");
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    gfx::Effect* e = m_pStreamLinesEffect;
    const StructureExtrHandles& h = m_StructureExtrFx;
    // These parameters stay the same for the whole line, so they are set once before the loop.
    e->SetTexture(h.tVFieldA, velocityA);
    e->SetTexture(h.tVFieldB, velocityB);
    e->SetVector(h.f4FieldSizeLD, m_f4FieldSize);
    e->SetFloat(h.fLineStepSize, m_fStepSize);
    e->SetVector(h.f4WindDir, m_f4WindDir);
    e->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);
    CopyToLineTexture(pDevice, 0, 1, m_pLinePositionSurface, m_pLineStartTexture);
    // The start already holds slot 0, so a length of 4 needs the steps 0, 1 and 2 to fill slots 1,
    // 2 and 3. With a length of 1 the loop does not run and the line is just its start.
    for (int step = 0; step <= m_iStructureLength - 2; ++step) {
        AdvectLineStep(pDevice, step);
        CopyToLineTexture(pDevice, step + 1, 0, m_pLinePositionSurface, m_pLineStepTexture);
    }
    // The steps leave their own surface bound as target 0, so the back buffer is put back for the
    // drawing that follows.
    if (m_pBackBufferSurface) {
        pDevice->SetRenderTarget(0, m_pBackBufferSurface);
    }
}

void ParticleSystemExtrNS::AdvectLineStep(gfx::Device* pDevice, int iStep) {
    // Reuses the base's tile stepping and swaps in the technique that samples the two slices.
    StepLineTiles(pDevice, iStep, m_StructureExtrFx.tAdvect2DExtr);
}

// Style 0 has two passes, 0 with shading and 1 without; style 1 uses pass 2. Any other style falls
// back to pass 0.
int ParticleSystemExtrNS::GetStructurePass() const {
    switch (m_iStructureStyle) {
    case 0: return m_bShadedLines ? 0 : 1;
    case 1: return 2;
    default: return 0;
    }
}

// Draws the structures from the line position texture, so AdvectStructures must have filled it
// beforehand. The vertex buffer supplies 12 bytes per vertex, in the XYZ format set below.
void ParticleSystemExtrNS::RenderStructures(gfx::Device* pDevice) {
    const int length = m_iStructureLength;
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLineVB || !m_pLinePositionTexture ||
        length <= 0) {
        return;
    }
    gfx::DebugGroup group("ParticleSystemExtrNS::RenderStructures");
    gfx::Effect* e = m_pStreamLinesEffect;
    const StreamLineEffectHandles& h = m_StreamLineFx;
    pDevice->SetFVF(gfx::FVF_XYZ);
    pDevice->SetStreamSource(0, m_pLineVB, 0, 12);
    e->SetTechnique(m_StructureExtrFx.tStreamDisplace2DExtr);
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    e->SetTexture(h.tSpriteTex, m_pSpriteTexture.GetTexture());
    e->SetTexture(m_StructureExtrFx.tVFieldA, m_NavierStokes[0].GetVelocityTexture());
    e->SetTexture(m_StructureExtrFx.tVFieldB, m_NavierStokes[1].GetVelocityTexture());
    e->SetTexture(h.tReflectTextureLD, m_pReflectTexture);
    e->SetMatrixTranspose(h.mViewLD, m_mWorldView);
    e->SetMatrixTranspose(h.mViewProjLD, m_mWorldViewProj);
    e->SetVector(h.fScale, math::Vector4(m_fBallRibbonSize, m_fCurlScale, 0.0f, 0.0f));
    // Style 1 is singled out twice, by pass 2 and by the last argument, so a change to the style
    // numbers has to reach both places.
    DrawStructureTiles(pDevice, e, h.f4LineOffset, unsigned(GetStructurePass()), length,
                       m_iStructureStyle == 1);
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

// Maps the selected entry to a texture, counting from the end of the solver views. With 5 tool
// items, entry 6 is case 1, the positions, while entry 2 gives -3 and falls to the default, the
// solver view.
ParticleSystemExtrNS::MiniWindowSource ParticleSystemExtrNS::GetMiniWindowSource() const {
    MiniWindowSource source;
    switch (m_iMiniWindowView - m_iToolItems) {
    case 0:
        // The per-particle textures hold one value per particle, so they are shown with point
        // sampling. The atlas and the solver view leave the technique at its default.
        source = {m_pColorTexture, m_ParticleFx.tMiniWinPoint};
        break;
    case 1:
        source = {m_pPositionTexture[m_iPositionIndex], m_ParticleFx.tMiniWinPoint};
        break;
    case 2:
        source = {m_pDirectionTexture[m_iDirectionIndex], m_ParticleFx.tMiniWinPoint};
        break;
    case 3:
        source.texture = m_pSpriteAtlas != nullptr ? m_pSpriteAtlas->m_pAtlasTexture : nullptr;
        break;
    default:
        // Null until OnFrameMove has rendered a view, and again after a lost device;
        // RenderGeometry then leaves the window out.
        source.texture = m_pViewTexture;
        break;
    }
    return source;
}

// Adds the wind arrow, the project mesh and the mini window to what the base draws, with the
// window last so that it lies on top.
void ParticleSystemExtrNS::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
    if (pDevice == nullptr) {
        return;
    }
    RenderWindArrow();
    if (m_pProjectMesh != nullptr) {
        for (std::uint32_t i = 0; i < m_dwProjectMeshSubsets; ++i) {
            // A subset without a material of its own is drawn in the loader's default one.
            const assets::Material material =
                i < m_pProjectMaterials.size() ? m_pProjectMaterials[i] : assets::Material();
            // Lighting is opened and closed for each subset because every one may have its own
            // material. A subset whose lighting cannot be set up is left out and the others are
            // still drawn.
            if (SUCCEEDED(BeginPerPixelLightingMaterial(material, math::Vector4(1, 0, 0, 1)))) {
                m_pProjectMesh->DrawSubset(i);
                EndPerPixelLighting();
            }
        }
    }
    if (m_bMiniWindow) {
        const MiniWindowSource source = GetMiniWindowSource();
        if (source.texture != nullptr) {
            RenderMiniWindow(pDevice, source.texture, source.technique);
        }
    }
}
