// The settings dialog of the extrusion project and what it drives: the mini window's views,
// the integrator, the wind and its arrow, replacing the subprojects and saving the project.
#include "projects/ParticleSystemExtrNS.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/EffectUtils.h"
#include "platform/assets/Mesh.h"
#include "platform/os/Modal.h"
#include "projects/ExtrusionWind.h"
#include "projects/ProjectShared.h"

namespace {

// Accepts null, so AddStatic can pass on whatever the dialog handed back. Word break lets a longer
// label wrap inside its box.
void LeftAligned(CDXUTStatic* pStatic) {
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_WORDBREAK;
    }
}

/// Sliders are made with the range 0 to 100 and the value 50, then given their own.
void AddSlider(CDXUTDialog& d, int id, int x, int y, int w, int h, int min, int max, int value) {
    CDXUTSlider* pSlider = nullptr;
    d.AddSlider(id, x, y, w, h, 0, 100, 50, false, &pSlider);
    if (pSlider != nullptr) {
        // The range has to come first: DXUT clamps a value to the range in force, so with the two
        // calls swapped a start value above 100 would be cut to 100.
        pSlider->SetRange(min, max);
        pSlider->SetValue(value);
    }
}

void AddStatic(CDXUTDialog& d, int id, const char* text, int x, int y, int w, int h) {
    CDXUTStatic* pStatic = nullptr;
    d.AddStatic(id, text, x, y, w, h, false, &pStatic);
    LeftAligned(pStatic);
}

// The string is static, so the pointer a caller takes with c_str() stays valid for as long as a
// dialog needs it. It is built once, on the first call.
const std::string& ProjectFilter() {
    static const std::string filter = FileDialogFilter(
        {{"Navier-Stokes Project (*.nsp)", "*.nsp"}, {"All Files (*.*)", "*.*"}});
    return filter;
}

} // namespace

// The start values of the controls are literals that mirror the member defaults in the header,
// such as "Pressure Templates" on and wind speed 0. Adding controls does not write to those
// members, so a default changed in one place has to be changed in the other too.
void ParticleSystemExtrNS::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    // Without a manager only the Init call is left out; the controls below are still created and
    // the event handler can still find them.
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(440, 220);
    m_SettingsDialog.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()));
    // Makes a repeated call rebuild the dialog instead of adding a second control for each ID.
    m_SettingsDialog.RemoveAllControls();
    CDXUTDialog& d = m_SettingsDialog;
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow", 10, 10, 150, 24, false, 'W');
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(IDC_VIEW, 150, 10, 130, 24, 0, false, &pCombo);
    d.AddCheckBox(IDC_SECOND_SLICE, "Show 2nd Slice", 290, 10, 250, 24, false);
    // Both integrator buttons are in radio group 3, so checking one unchecks the other.
    d.AddRadioButton(IDC_EULER, 3, "Euler", 10, 45, 140, 24, true);
    d.AddRadioButton(IDC_EMBEDDED_RK, 3, "Embedded RK 32", 10, 69, 140, 24, false);
    AddStatic(d, IDC_MAX_ERROR_LABEL, "Max Error  10^-5 * 1.0", 150, 45, 120, 22);
    // The positions 1 to 1000 stand for tolerances from 1e-5 to 1e-2 (see SetMaxError). Starting
    // at 1 keeps the tolerance above zero.
    AddSlider(d, IDC_MAX_ERROR, 160, 69, 100, 22, 1, 1000, 1);
    d.AddCheckBox(IDC_SHOW_RK_ERROR, "Show RK Error", 290, 45, 250, 24, false);
    d.AddCheckBox(IDC_PRESSURE_TEMPLATES, "Pressure Templates", 290, 69, 250, 24, true);
    AddStatic(d, IDC_WIND_SPEED_LABEL, "Wind speed", 10, 104, 120, 22);
    AddSlider(d, IDC_WIND_SPEED, 20, 128, 100, 22, 0, 100, 0);
    AddStatic(d, IDC_WIND_DIRECTION_LABEL, "Wind direction", 150, 104, 120, 22);
    AddSlider(d, IDC_WIND_DIRECTION, 160, 128, 100, 22, 0, 359, 0);
    AddStatic(d, IDC_WIND_ELEVATION_LABEL, "Wind elevation", 290, 104, 120, 22);
    // The slider counts from 0 to 179, while the stored elevation runs from -90 to 89. OnGUIEvent
    // converts with WindElevationFromSlider, so a raw position must not go straight to
    // SetWindElevation.
    AddSlider(d, IDC_WIND_ELEVATION, 300, 128, 100, 22, 0, 179, 90);
    d.AddButton(IDC_LOAD_NSP, "Load NSP File", 10, 163, 125, 22);
    d.AddButton(IDC_SAVE_EXTR, "Save Extrusion File", 150, 163, 125, 22);
    d.AddButton(IDC_RESET, "Reset Navier Stokes", 290, 163, 125, 22);

    // The first tools of the solver (the tracer and the obstacle editor are not offered), then
    // the particle textures.
    const NSToolTable& tools = *m_NavierStokes[0].m_pToolTable;
    // This count is also the border between the two kinds of view. With 10 tools in the table it
    // is 8: the indices 0 to 7 are solver tools and 8 to 11 the four particle textures. It is set
    // even when the combo could not be created.
    m_iToolItems = int(tools.m_uCount) - 2;
    if (pCombo != nullptr) {
        // Matches the unchecked "Enable Miniwindow" box; SetMiniWindow enables the list later.
        pCombo->SetEnabled(false);
        for (int i = 0; i < m_iToolItems; ++i) {
            if (const char* label = tools.GetLabel(std::uint32_t(i))) {
                // The item data is the index itself, stored in a pointer-sized value and never
                // dereferenced. A tool without a label gets no item, so the position in the list
                // can differ from the index and only the data tells which view was chosen.
                pCombo->AddItem(label, reinterpret_cast<void*>(std::uintptr_t(i)));
            }
        }
        pCombo->SetDropHeight(unsigned(m_iToolItems) * 10);
        const char* views[] = {"Particle Color Texture", "Particle Position Texture",
                               "Particle Direction Texture", "Texture Atlas"};
        for (int i = 0; i < 4; ++i) {
            pCombo->AddItem(views[i], reinterpret_cast<void*>(std::uintptr_t(m_iToolItems + i)));
        }
    }
}

// The event code is ignored, so whatever event a listed control sends runs its case. The casts
// give null for a null control or one of another type; a check box then counts as unchecked, and
// the slider cases do nothing.
void ParticleSystemExtrNS::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    const auto checked = [pControl] {
        auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl);
        return pCheck != nullptr && pCheck->GetChecked();
    };
    auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl);
    switch (nControlID) {
    case IDC_MINIWINDOW:
        SetMiniWindow(checked());
        break;
    case IDC_VIEW:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            // The index must fit in 8 bits, as larger values would wrap. Null item data becomes 0,
            // the same as the first tool.
            SelectMiniWindowView(
                std::uint8_t(reinterpret_cast<std::uintptr_t>(pCombo->GetSelectedData()) & 0xFF));
        }
        break;
    case IDC_SECOND_SLICE:
        m_iViewSlice = checked() ? 1 : 0;
        break;
    case IDC_RESET:
        ResetNavierStokes();
        break;
    case IDC_EULER:
        m_bEmbeddedRK = false;
        // Structures computed with the other integrator no longer fit, so they are marked as out
        // of date.
        m_bStructuresDirty = true;
        break;
    case IDC_EMBEDDED_RK:
        m_bEmbeddedRK = true;
        m_bStructuresDirty = true;
        break;
    case IDC_SHOW_RK_ERROR:
        SetShowRKError(checked());
        break;
    case IDC_MAX_ERROR:
        if (pSlider != nullptr) {
            SetMaxError(pSlider->GetValue());
        }
        break;
    case IDC_WIND_DIRECTION:
        if (pSlider != nullptr) {
            SetWindDirection(pSlider->GetValue());
        }
        break;
    case IDC_WIND_ELEVATION:
        if (pSlider != nullptr) {
            SetWindElevation(WindElevationFromSlider(pSlider->GetValue()));
        }
        break;
    case IDC_WIND_SPEED:
        if (pSlider != nullptr) {
            SetWindSpeed(pSlider->GetValue());
        }
        break;
    case IDC_LOAD_NSP:
        OpenSubprojects();
        break;
    case IDC_SAVE_EXTR:
        SaveExtrusionFile();
        break;
    case IDC_PRESSURE_TEMPLATES:
        m_bPressureTemplates = checked();
        break;
    default:
        break;
    }
}

// The flag is set whether or not the combo exists, so the state does not depend on the dialog
// having been built.
void ParticleSystemExtrNS::SetMiniWindow(bool bOn) {
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_VIEW)) {
        pCombo->SetEnabled(bOn);
    }
    m_bMiniWindow = bOn;
}

void ParticleSystemExtrNS::SelectMiniWindowView(std::uint8_t index) {
    m_iMiniWindowView = index;
    // Both solvers get the same tool, so the view stays the same whichever slice m_iViewSlice
    // picks.
    for (NavierStokes2D& solver : m_NavierStokes) {
        solver.m_iTool = index;
    }
}

void ParticleSystemExtrNS::ResetNavierStokes() {
    for (int i = 0; i < 2; ++i) {
        // Each solver is judged on its own: when only the first subproject has been loaded, only
        // its flow restarts.
        if (m_bSolverOnDevice[std::size_t(i)]) { // else nothing of it exists on the device
            m_NavierStokes[std::size_t(i)].Reset();
        }
    }
}

void ParticleSystemExtrNS::SetMaxError(int n) {
    // A slider position of 250 gives 0.0025. The label shows the position, not the product, and is
    // skipped when the dialog has no such control.
    m_fMaxError = float(n) * 1e-5f;
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_MAX_ERROR_LABEL)) {
        pStatic->SetText(fmt::format("Max Error 10^-5 * {}", n));
    }
}

void ParticleSystemExtrNS::SetShowRKError(bool bShow) {
    m_bShowRKError = bShow;
    // This is only a reminder: the flag above stays set even when colour is off.
    if (bShow && !m_bUseColor) {
        os::Modal().MessageBox("Make sure 'Use color' is enabled.", "Warning",
                               os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    // Switching off copies the whole backup surface over the colour surface, replacing what the
    // error display left there. Before the device and both surfaces exist there is nothing to
    // restore.
    if (!bShow && m_pd3dDevice != nullptr && m_pColorBackupSurface && m_pColorSurface) {
        m_pd3dDevice->UpdateSurface(m_pColorBackupSurface, nullptr, m_pColorSurface, nullptr);
    }
}

// ---- subprojects and the project file -----------------------------------------------------

void ParticleSystemExtrNS::OpenSubprojects() {
    static constexpr const char* kTitles[2] = {"Open First NS Project", "Open Second NS Project"};
    static constexpr const char* kErrors[2] = {"Error loading first subproject.",
                                               "Error loading second subproject."};
    for (int i = 0; i < 2; ++i) {
        const char* pPath = nullptr;
        // Cancelling ends the whole sequence. If that happens at the second dialog, the first
        // subproject has already been replaced and stays so.
        if (!FileDialog(kTitles[i], ProjectFilter().c_str(), false, &pPath) || pPath == nullptr) {
            return;
        }
        // Copied at once, so the steps below do not depend on how long the dialog's buffer lasts.
        const std::string path = pPath;
        std::string why;
        if (!LoadSubproject(path, i, &why)) {
            // The running subproject stays as it was.
            os::Modal().MessageBox(fmt::format("{}\n{}", kErrors[i], why), "Load Error",
                                   os::MessageIcon::Error, os::MessageButtons::Ok);
            return;
        }
        // The names change only after a successful load, so a saved project names the subprojects
        // that are really running. The slot not being loaded is passed its own current path.
        SetSubprojectNames(i == 0 ? path : m_wstrSubproject[0],
                           i == 1 ? path : m_wstrSubproject[1]);
        // Only the first slice shapes the box, so replacing the second one leaves the field scale
        // and size alone.
        if (i == 0 && m_bLoaded) {
            // The box follows the first slice's domain, the field size its grid.
            const float depthBefore = m_mFieldScale.m[2][2];
            UpdateFieldBox();
            // Only a switch between a flat box and one with depth restarts the particles: a depth
            // scale going from 0 to 0.5 does, one going from 0.5 to 0.8 does not.
            if ((depthBefore == 0.0f) != (m_mFieldScale.m[2][2] == 0.0f)) {
                RestartParticles();
            }
        }
        // Set inside the loop, so it also holds when only the first subproject is replaced and the
        // second dialog is cancelled.
        m_bStructuresDirty = true;
    }
}

void ParticleSystemExtrNS::WriteSubprojectName(ExtrusionRecord* pRecord, int slot,
                                               const std::string& path) const {
    // A slot other than 0, 1 or 2 leaves the record unchanged.
    if (slot == 2) {
        pRecord->startGeometry = path;
    } else if (slot == 0 || slot == 1) {
        pRecord->subprojects[std::size_t(slot)] = path;
    }
}

ExtrusionRecord ParticleSystemExtrNS::CurrentRecord() const {
    ExtrusionRecord r;
    WriteSubprojectName(&r, 0, m_wstrSubproject[0]);
    WriteSubprojectName(&r, 1, m_wstrSubproject[1]);
    WriteSubprojectName(&r, 2, m_wstrStartGeometry);
    r.mSample = m_mSample;
    r.iParticleTexWidth = m_iParticleTexWidth;
    r.iParticleTexHeight = m_iParticleTexHeight;
    r.iParticleVertexCount = m_iParticleVertexCount;
    // Lifetime and point size are kept packed in the shader parameter vector, as z and x.
    r.fLifetime = m_f4ParticleParams.z;
    r.fPointSize = m_f4ParticleParams.x;
    r.fTransparency = m_fTransparency;
    r.bUseColor = m_bUseColor;
    // Copies the whole of m_Palette without a bounds check, so the record's palette must have at
    // least as many entries.
    std::copy(m_Palette.begin(), m_Palette.end(), r.palette.begin());
    return r;
}

void ParticleSystemExtrNS::SaveExtrusionFile() {
    const char* pPath = nullptr;
    static const std::string filter =
        FileDialogFilter({{"Navier-Stokes 3D Extrusion Project (*.extr)", "*.extr"},
                          {"All Files (*.*)", "*.*"}});
    if (!FileDialog("Save Extrusion Project", filter.c_str(), true, &pPath) || pPath == nullptr) {
        return;
    }
    const std::string path = ExtrusionSavePath(pPath);
    // The palette as the transfer-function editor left it on the device.
    ReadBackTransferFunction();
    // CurrentRecord copies m_Palette, so it has to run after the read-back; taken earlier, it
    // would save a palette without the latest edits.
    SaveExtrusionRecord(path, CurrentRecord());
}

// ---- wind ---------------------------------------------------------------------------------

void ParticleSystemExtrNS::SetWindDirection(int iDegrees) {
    m_iWindDirection = iDegrees;
    UpdateWindVector();
}

void ParticleSystemExtrNS::SetWindElevation(int iDegrees) {
    m_iWindElevation = iDegrees;
    UpdateWindVector();
}

// Each wind setter stores its one value and then rebuilds the whole vector here, so the setters
// can be called in any order. Code that writes the three members directly has to call this
// afterwards, or the advection keeps the old wind.
void ParticleSystemExtrNS::UpdateWindVector() {
    m_f4WindDir = WindVector(m_iWindDirection, m_iWindElevation, m_iWindSpeed);
}

void ParticleSystemExtrNS::SetWindSpeed(int iSpeed) {
    m_iWindSpeed = iSpeed;
    UpdateWindVector();
}

void ParticleSystemExtrNS::RenderWindArrow() {
    const std::optional<math::Matrix> world =
        WindArrowWorld(m_iWindDirection, m_iWindElevation, m_iWindSpeed);
    const std::optional<math::Matrix> turn =
        WindArrowOrientation(m_iWindDirection, m_iWindElevation, m_iWindSpeed);
    // Either matrix can be empty, and then no arrow is drawn; this check must stay ahead of the
    // dereferences below.
    if (!world || !turn || m_pArrowMesh == nullptr || m_pd3dDevice == nullptr) {
        return;
    }
    // The arrow's own placement is applied first and the scene's transform after it, so the arrow
    // moves with the view of the box.
    const math::Matrix viewProj = *world * m_mWorldViewProj;
    // Normals need the inverse transpose of their transform, built here from the arrow's turn
    // instead of its full placement. If that product cannot be inverted, the scene's own normal
    // matrix stands in.
    const std::optional<math::Matrix> inverse = math::MatrixInverse(*turn * m_mWorldView);
    const math::Matrix normals =
        inverse ? math::MatrixTranspose(*inverse) : m_mWorldViewInvTrans;
    for (std::uint32_t i = 0; i < m_dwArrowSubsets; ++i) {
        // The closing call belongs only to a successful begin. A subset whose setup fails is
        // skipped, and the following ones are still tried.
        if (SUCCEEDED(BeginPerPixelLighting(viewProj, normals, math::Vector4(1, 1, 0, 1),
                                            math::Vector4(1, 1, 1, 1),
                                            math::Vector4(0.1f, 0.1f, 0.1f, 1),
                                            math::Vector4(0, 0, 0, 1)))) {
            m_pArrowMesh->DrawSubset(i);
            EndPerPixelLighting();
        }
    }
}
