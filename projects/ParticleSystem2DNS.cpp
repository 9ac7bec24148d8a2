/*
 * Moves particles and stream lines through a velocity field computed live by a 2D Navier-Stokes
 * solver. LoadProject fills the solver and the placement values, and m_bLoaded then lets the
 * device callbacks and the mini window reach the solver. UpdateField runs one solver step; Advect
 * and AdvectStructures then sample the solver's current velocity texture, and RenderStructures and
 * RenderGeometry draw the lines, the optional mesh and the mini window. The z scale of
 * m_mFieldScale is the extrusion depth, and whether it is zero decides how particles are started.
 * The settings dialog changes these same members through the setters at the end.
 */
#include "projects/ParticleSystem2DNS.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "numerics/linalg/clClass.h"
#include "platform/assets/Mesh.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"

namespace {

// The reason is placed in front of a full stop, so callers pass it without one, and the name
// starts the sentence, so it needs a capital.
void ShowLoadError(const std::string& what, const std::string& path, const std::string& why) {
    os::Modal().MessageBox(fmt::format("{} was not loaded: {}.\nFile: {}", what, why, path),
                           "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
}

} // namespace

ParticleSystem2DNS::ParticleSystem2DNS() {
    m_ParticleFx.tVField = nullptr;
    // During construction a virtual call resolves to this class, so it is this InitGUI that runs.
    // It reads the solver's tool table, which must therefore be in place once m_NavierStokes is
    // constructed.
    InitGUI(g_pDialogResourceManager);
}

ParticleSystem2DNS::~ParticleSystem2DNS() {
    // The mesh is held by a plain pointer that owns one reference. OnDestroyDevice releases and
    // clears it too, so the null test prevents a second release.
    if (m_pProjectMesh != nullptr) {
        m_pProjectMesh->Release();
        m_pProjectMesh = nullptr;
    }
}

bool ParticleSystem2DNS::IsDeviceAcceptable(const gfx::Caps* pCaps, gfx::Format adapterFormat,
                                            gfx::Format backBufferFormat,
                                            const gfx::Adapter* pD3D) {
    // The two checks differ in kind: the base returns a bool and is given the adapter format, the
    // solver returns an HRESULT and is given the back buffer format. Without SUCCEEDED the
    // solver's S_OK, being 0, would count as a refusal.
    return ParticleSystem::IsDeviceAcceptable(pCaps, pD3D, adapterFormat) &&
           SUCCEEDED(NavierStokes2D::IsDeviceAcceptable(pCaps, pD3D, backBufferFormat));
}

// ---- paths and placement ------------------------------------------------------------------

std::string ParticleSystem2DNS::StripQuotes(const std::string& path) {
    // Only a leading quote triggers stripping. Text after the closing quote is dropped, and with
    // no closing quote everything after the first one is kept: "ab" in quotes has its closing
    // quote at index 3, so substr(1, 2) gives ab. A lone quote gives an empty path.
    if (path.empty() || path[0] != '"') {
        return path;
    }
    const std::size_t close = path.find('"', 1);
    return path.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

std::string ParticleSystem2DNS::CompanionPath(const std::string& path, const char* extension) {
    // Cuts the last four characters unseen, so the path must end in a dot and three letters:
    // flow.abc with ".nsc" becomes flow.nsc. A path shorter than four characters leaves just the
    // extension.
    const std::string base = path.size() >= 4 ? path.substr(0, path.size() - 4) : std::string();
    return base + extension;
}

// Scales the longer side to 1 and keeps the ratio: a 2 x 1 domain gives (1, 0.5), a 1 x 4 domain
// gives (0.25, 1), and a square gives (1, 1).
math::Vector2 ParticleSystem2DNS::DomainAspect(float x, float y) {
    if (y < x) {
        return math::Vector2(x / y, 1.0f);
    }
    return math::Vector2(1.0f, y / x);
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystem2DNS::CreateEffects(gfx::Device* pDevice) {
    HRESULT hr = ParticleSystem::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_pParticleEffect) {
        gfx::Effect* p = m_pParticleEffect;
        // The handles are assigned by position, so their order here must follow the order of the
        // struct's members; a swap would compile and bind values to the wrong parameters.
        m_Advect2DFx = {p->GetTechniqueByName("tAdvect2D"), p->GetParameterByName("startMatrix"),
                        p->GetParameterByName("tStartPos"), p->GetParameterByName("f4FieldSize"),
                        p->GetParameterByName("fMaxError"), p->GetParameterByName("tVField2D")};
    }
    if (m_pStreamLinesEffect) {
        gfx::Effect* s = m_pStreamLinesEffect;
        m_Structure2DFx = {s->GetTechniqueByName("tAdvect2D"),
                           s->GetTechniqueByName("tStreamDisplace2D"),
                           s->GetParameterByName("f4FieldSizeLD"),
                           s->GetParameterByName("fLineStepSize"),
                           s->GetParameterByName("tVField2D")};
    }
    return S_OK;
}

HRESULT ParticleSystem2DNS::OnCreateDevice(gfx::Device* pDevice,
                                           const gfx::SurfaceDesc* pBackBufferDesc) {
    const HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    clClass::InitContext(pDevice);
    // Before a project is loaded the solver is left out; LoadProject hands it the device itself.
    if (m_bLoaded) {
        const HRESULT hrSolver = m_NavierStokes.OnCreateDevice(pDevice);
        if (FAILED(hrSolver)) {
            return hrSolver;
        }
    }
    // The path is kept across a device loss, so the mesh is rebuilt from it here. The result is
    // ignored because the mesh is optional and must not make device creation fail.
    LoadProjectMesh();
    return S_OK;
}

HRESULT ParticleSystem2DNS::OnResetDevice(gfx::Device* pDevice,
                                          const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_bLoaded) {
        hr = m_NavierStokes.OnResetDevice();
    }
    return FAILED(hr) ? hr : S_OK;
}

void ParticleSystem2DNS::OnLostDevice() {
    ParticleSystem::OnLostDevice();
    if (m_bLoaded) {
        m_NavierStokes.OnLostDevice(true);
    }
    // Stops RenderGeometry from drawing a view made before the loss; OnFrameMove sets it again
    // after the next successful RenderView.
    m_pViewTexture = nullptr;
    clClass::ReleaseContext();
}

void ParticleSystem2DNS::OnDestroyDevice() {
    ParticleSystem::OnDestroyDevice();
    if (m_bLoaded) {
        m_NavierStokes.OnDestroyDevice();
    }
    if (m_pProjectMesh != nullptr) {
        m_pProjectMesh->Release();
        m_pProjectMesh = nullptr;
    }
    m_dwProjectMeshSubsets = 0;
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystem2DNS::LoadProject(const char* pPath) {
    const std::string path = StripQuotes(pPath != nullptr ? pPath : "");
    // A project file that exists but is refused is reported; its defaults stay. A missing
    // scene file leaves the solver's default scene, as does a refused one (which is reported).
    std::string error;
    // Failures here and below are only reported, not returned: loading carries on with defaults
    // and the method returns true in every case.
    if (FAILED(m_NSProject.Load(path, &error))) {
        ShowLoadError("The Navier-Stokes project", path, error);
    }
    m_NavierStokes.SetDevice(m_pd3dDevice);
    const std::string dataPath = CompanionPath(path, ".nsc");
    error.clear();
    // LoadData also fails when there is no scene file, so the existence test keeps that ordinary
    // case from raising a message box.
    if (FAILED(m_NavierStokes.LoadData(dataPath, &error)) && FileExists(dataPath)) {
        ShowLoadError("The Navier-Stokes scene", dataPath, error);
    }
    m_wszProjectMesh = CompanionPath(path, ".x");
    LoadProjectMesh();

    const NS2DData& d = m_NavierStokes.m_Data;
    m_vFieldAspect = DomainAspect(d.m_fDomainX, d.m_fDomainY);
    m_NavierStokes.m_iTool = 0;
    // Depth starts at 1, which agrees with the initial position 10 of the depth slider (10 / 10).
    // Being nonzero, it makes RestartParticles pass false.
    m_mFieldScale = math::MatrixScaling(m_vFieldAspect.x, m_vFieldAspect.y, 1.0f);
    // x and y hold the cell counts, z and w the cell size on a span of 2: 256 cells give 2 / 256 =
    // 0.0078125. Both counts must be nonzero.
    m_f4FieldSize = math::Vector4(float(d.m_iCellsX), float(d.m_iCellsY),
                                  2.0f / float(d.m_iCellsX), 2.0f / float(d.m_iCellsY));
    m_mSample = math::MatrixIdentity();
    // Set last, since the device callbacks and OnFrameMove use the solver as soon as this is true.
    m_bLoaded = true;
    return true;
}

HRESULT ParticleSystem2DNS::LoadProjectMesh() {
    // Starting from 0 means RenderGeometry draws no subsets if the loader leaves the count
    // untouched.
    unsigned subsets = 0;
    const HRESULT hr = LoadOptionalMesh(m_wszProjectMesh, &m_pProjectMesh, &subsets);
    m_dwProjectMeshSubsets = subsets;
    return hr;
}

// ---- per-frame work -----------------------------------------------------------------------

bool ParticleSystem2DNS::UpdateField() {
    // One solver step between BeginStep and EndStep. The emitters act after the pressure solve and
    // before the velocity update, so keep the calls in this order. No elapsed time is passed in,
    // so each call advances the solver by one step whatever the frame rate.
    NavierStokes2D& s = m_NavierStokes;
    s.BeginStep();
    s.SolvePressure();
    m_NSProject.UpdateEmitters(s);
    s.UpdateVelocity();
    s.AdvectParticles(1.0f, m_NSProject.m_fTracerX, m_NSProject.m_fTracerY);
    s.EndStep();
    return true;
}

void ParticleSystem2DNS::OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) {
    ParticleSystem::OnFrameMove(pDevice, fTime, fElapsedTime);
    // BeginScene comes last in the condition, so a scene is opened only when the body, with its
    // matching EndScene, will run.
    if (m_bMiniWindow && m_bLoaded && pDevice != nullptr && SUCCEEDED(pDevice->BeginScene())) {
        gfx::Texture* view = nullptr;
        const NS2DData& d = m_NavierStokes.m_Data;
        // If rendering the view fails, the previous texture stays in use and the scene is still
        // closed.
        if (SUCCEEDED(m_NavierStokes.RenderView(&view, d.m_iTexW, d.m_iTexH))) {
            m_pViewTexture = view;
        }
        pDevice->EndScene();
    }
}

// Passes come in pairs, the odd one also writing directions: 0 and 1 for Euler, 2 and 3 for
// embedded RK, 4 and 5 for embedded RK with its error shown as colour. Embedded RK with error,
// colour and directions gives 4 + 1 = 5. The error flag has no effect under Euler or without
// colour.
int ParticleSystem2DNS::AdvectPass(bool bComputeDirections) const {
    int pass = 0;
    if (m_bEmbeddedRK) {
        pass = (m_bShowRKError && m_bUseColor) ? 4 : 2;
    }
    return pass + (bComputeDirections ? 1 : 0);
}

void ParticleSystem2DNS::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    gfx::Texture* velocity = m_NavierStokes.GetVelocityTexture();
    if (pDevice == nullptr || !m_pParticleEffect || !m_Advect2DFx.tAdvect2D || !velocity) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DNS::Advect");
    // Reads the current position texture and writes the other one of the pair, as a texture can't
    // be source and target in the same pass. The position index is not switched in this method,
    // unlike the direction index below.
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    if (bComputeDirections) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[1 - m_iDirectionIndex]);
    }
    gfx::Effect* e = m_pParticleEffect;
    const Advect2DHandles& h = m_Advect2DFx;
    e->SetTechnique(h.tAdvect2D);
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tVField2D, velocity);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    e->SetFloat(h.fMaxError, m_fMaxError);
    BindQuad(pDevice);
    DrawQuadPass(pDevice, e, unsigned(AdvectPass(bComputeDirections)));
    // The freshly written directions become the current ones. Target 1 is unbound so that later
    // passes do not write into it.
    if (bComputeDirections) {
        m_iDirectionIndex = 1 - m_iDirectionIndex;
        pDevice->SetRenderTarget(1, nullptr);
    }
    // The same three flags that make AdvectPass choose pass 4 or 5; the two tests must be changed
    // together.
    if (m_bShowRKError && m_bUseColor && m_bEmbeddedRK) {
        ExtractColors();
    }
}

// A zero z scale means a flat field, the same meaning of the flag as in SetExtrusionDepth.
HRESULT ParticleSystem2DNS::RestartParticles() { return InitParticles(m_mFieldScale.m[2][2] == 0.0f); }

void ParticleSystem2DNS::AdvectStructures(gfx::Device* pDevice) {
    gfx::Texture* velocity = m_NavierStokes.GetVelocityTexture();
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLinePositionSurface ||
        !m_pLineStepTexture || m_iStructureLength <= 0 || !velocity) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DNS::AdvectStructures");
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    gfx::Effect* e = m_pStreamLinesEffect;
    e->SetTexture(m_Structure2DFx.tVField2D, velocity);
    e->SetVector(m_Structure2DFx.f4FieldSizeLD, m_f4FieldSize);
    e->SetFloat(m_Structure2DFx.fLineStepSize, m_fStepSize);
    e->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);
    // Slot 0 takes the start positions and each step fills the next slot from the step texture. A
    // length of 4 runs steps 0, 1 and 2 and fills slots 1, 2 and 3; a length of 1 keeps only the
    // start positions.
    CopyToLineTexture(pDevice, 0, 1, m_pLinePositionSurface, m_pLineStartTexture);
    for (int step = 0; step <= m_iStructureLength - 2; ++step) {
        AdvectLineStep(pDevice, step);
        CopyToLineTexture(pDevice, step + 1, 0, m_pLinePositionSurface, m_pLineStepTexture);
    }
}

void ParticleSystem2DNS::AdvectLineStep(gfx::Device* pDevice, int iStep) {
    StepLineTiles(pDevice, iStep, m_Structure2DFx.tAdvect2D);
}

// Shading matters only for style 0; style 1 has its own pass, and any other value falls back to
// pass 0.
int ParticleSystem2DNS::GetStructurePass() const {
    switch (m_iStructureStyle) {
    case 0: return m_bShadedLines ? 0 : 1;
    case 1: return 2;
    default: return 0;
    }
}

void ParticleSystem2DNS::RenderStructures(gfx::Device* pDevice) {
    const int length = m_iStructureLength;
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLineVB || !m_pLinePositionTexture ||
        length <= 0) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DNS::RenderStructures");
    gfx::Effect* e = m_pStreamLinesEffect;
    const StreamLineEffectHandles& h = m_StreamLineFx;
    pDevice->SetFVF(gfx::FVF_XYZ);
    // The stride of 12 bytes is three floats, matching the position-only vertex format set above.
    pDevice->SetStreamSource(0, m_pLineVB, 0, 12);
    e->SetTechnique(m_Structure2DFx.tStreamDisplace2D);
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    e->SetTexture(h.tSpriteTex, m_pSpriteTexture.GetTexture());
    e->SetTexture(m_Structure2DFx.tVField2D, m_NavierStokes.GetVelocityTexture());
    e->SetTexture(h.tReflectTextureLD, m_pReflectTexture);
    e->SetMatrixTranspose(h.mViewLD, m_mWorldView);
    e->SetMatrixTranspose(h.mViewProjLD, m_mWorldViewProj);
    e->SetVector(h.fScale, math::Vector4(m_fBallRibbonSize, m_fCurlScale, 0.0f, 0.0f));
    DrawStructureTiles(pDevice, e, h.f4LineOffset, unsigned(GetStructurePass()), length,
                       m_iStructureStyle == 1);
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

void ParticleSystem2DNS::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
    if (pDevice == nullptr) {
        return;
    }
    // Subsets are drawn only if the lighting pass began, and only then is it ended, so the two
    // calls stay paired.
    if (m_pProjectMesh != nullptr &&
        SUCCEEDED(BeginPerPixelLightingColors(math::Vector4(1, 0, 0, 1), math::Vector4(1, 1, 1, 1),
                                              math::Vector4(0.1f, 0.1f, 0.1f, 1),
                                              math::Vector4(0, 0, 0, 1)))) {
        for (std::uint32_t i = 0; i < m_dwProjectMeshSubsets; ++i) {
            m_pProjectMesh->DrawSubset(i);
        }
        EndPerPixelLighting();
    }
    if (m_bMiniWindow && m_pViewTexture != nullptr) {
        RenderMiniWindow(pDevice, m_pViewTexture, gfx::EffectHandle());
    }
}

// ---- settings -----------------------------------------------------------------------------

void ParticleSystem2DNS::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(400, 300);
    m_SettingsDialog.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()));
    // Clearing first lets InitGUI be called again without doubling the controls.
    m_SettingsDialog.RemoveAllControls();
    CDXUTDialog& d = m_SettingsDialog;
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 10, 10, 150, 24, false, 'W');
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(IDC_TOOL, 10, 37, 170, 24, 0, false, &pCombo);
    d.AddButton(IDC_RESET, "Reset Navier Stokes", 10, 64, 125, 22);
    d.AddRadioButton(IDC_EULER, 3, "Euler", 10, 104, 140, 24, true);
    d.AddRadioButton(IDC_EMBEDDED_RK, 3, "Embedded RK 32", 150, 104, 140, 24, false);
    d.AddCheckBox(IDC_SHOW_RK_ERROR, "Show RK Truncation Error (E)", 150, 134, 250, 24, false,
                  'E');
    CDXUTStatic* pStatic = nullptr;
    d.AddStatic(IDC_MAX_ERROR_LABEL, "Max Error  10^-5 * 1.0", 10, 134, 120, 22, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_WORDBREAK;
    }
    CDXUTSlider* pSlider = nullptr;
    d.AddSlider(IDC_MAX_ERROR, 20, 158, 100, 22, 0, 100, 50, false, &pSlider);
    if (pSlider != nullptr) {
        // Replaces the 0 to 100 range given at creation. Each unit is 10^-5 in SetMaxError, so the
        // slider covers 0.00001 to 0.01.
        pSlider->SetRange(1, 1000);
        pSlider->SetValue(1);
    }
    pStatic = nullptr;
    d.AddStatic(IDC_DEPTH_LABEL, "Extrusion Depth", 10, 188, 120, 22, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_WORDBREAK;
    }
    // Cleared before reuse so that, if no slider is handed back, the range below is not applied to
    // the previous one.
    pSlider = nullptr;
    d.AddSlider(IDC_DEPTH, 20, 212, 100, 22, 0, 100, 50, false, &pSlider);
    if (pSlider != nullptr) {
        // OnGUIEvent divides by 10, so the depth runs from 0 to 10 and starts at 1.
        pSlider->SetRange(0, 100);
        pSlider->SetValue(10);
    }
    if (pCombo != nullptr) {
        // Matches the unchecked mini window box; SetMiniWindow enables and disables the tool list
        // together with the window.
        pCombo->SetEnabled(false);
        const NSToolTable& tools = *m_NavierStokes.m_pToolTable;
        // The last two tools of the table are not offered: a count of 6 gives 4 entries and a drop
        // height of 40. The count must be at least 2, as the subtraction is unsigned.
        const unsigned offered = (tools.m_uCount - 2) & 0xFF;
        pCombo->SetDropHeight(offered * 10);
        for (std::uintptr_t i = 0; i < offered; ++i) {
            if (const char* label = tools.GetLabel(std::uint32_t(i))) {
                // The tool's index travels as the item's data pointer, so a tool skipped for lack
                // of a label does not shift the numbers of those after it. OnGUIEvent turns it
                // back into m_iTool.
                pCombo->AddItem(label, reinterpret_cast<void*>(i));
            }
        }
    }
}

// Each control is cast to its expected type before use, so a null or unexpected control leaves the
// settings unchanged.
void ParticleSystem2DNS::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    switch (nControlID) {
    case IDC_MINIWINDOW:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            SetMiniWindow(pCheck->GetChecked());
        }
        break;
    case IDC_TOOL:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            m_NavierStokes.m_iTool =
                int(reinterpret_cast<std::uintptr_t>(pCombo->GetSelectedData()) & 0xFF);
        }
        break;
    case IDC_RESET:
        ResetNavierStokes();
        break;
    case IDC_EULER:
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
    case IDC_MAX_ERROR:
        if (auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl)) {
            SetMaxError(pSlider->GetValue());
        }
        break;
    case IDC_DEPTH:
        if (auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl)) {
            SetExtrusionDepth(float(pSlider->GetValue()) / 10.0f);
        }
        break;
    default:
        break;
    }
}

void ParticleSystem2DNS::SetMiniWindow(bool bOn) {
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_TOOL)) {
        pCombo->SetEnabled(bOn);
    }
    m_bMiniWindow = bOn;
}

void ParticleSystem2DNS::ResetNavierStokes() { m_NavierStokes.Reset(); }

void ParticleSystem2DNS::SetMaxError(int n) {
    // A slider value of 250 gives 0.0025, which Advect passes to the shader as fMaxError.
    m_fMaxError = float(n) * 1e-5f;
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_MAX_ERROR_LABEL)) {
        pStatic->SetText(fmt::format("Max Error 10^-5 * {}", n));
    }
}

void ParticleSystem2DNS::SetShowRKError(bool bShow) {
    m_bShowRKError = bShow;
    // The flag stays set after the warning, but AdvectPass ignores it until colour is switched on.
    if (bShow && !m_bUseColor) {
        os::Modal().MessageBox("Make sure 'Use color' is enabled.", "Warning",
                               os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    // Copies the backup over the particle colours when the error display is turned off, so error
    // colours do not remain. Without a device or either surface there is nothing to copy.
    if (!bShow && m_pd3dDevice != nullptr && m_pColorBackupSurface && m_pColorSurface) {
        m_pd3dDevice->UpdateSurface(m_pColorBackupSurface, nullptr, m_pColorSurface, nullptr);
    }
}

// Particles are started again only when the field changes between flat and deep: 1 to 0 passes
// true, 0 to 2 passes false, while 1 to 3 only changes the matrix and keeps the particles.
void ParticleSystem2DNS::SetExtrusionDepth(float fDepth) {
    const float z = m_mFieldScale.m[2][2];
    if (z != 0.0f && fDepth == 0.0f) {
        InitParticles(true);
    } else if (z == 0.0f && fDepth != 0.0f) {
        InitParticles(false);
    }
    // Replaced last, so InitParticles above runs while the matrix still holds the old depth and
    // learns of the change through its argument.
    m_mFieldScale = math::MatrixScaling(m_vFieldAspect.x, m_vFieldAspect.y, fDepth);
}
