// The settings dialog of the tensor project (700 x 200, three pages) and its setters.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "platform/os/Modal.h"
#include "projects/ParticleSystem3DTensor.h"

namespace {

// One row ties a dialog control to the pages that show it. ShowParameterPage tests pages against 1
// << page, so a control may belong to several pages at once.
struct ControlPage {
    int id;
    int pages; ///< bit p: visible on page p
};

// Page masks: bit 0 is page 0, bit 1 is page 1 and bit 2 is page 2. kTensor is 2 | 4 = 6, which
// shows a control on both tensor pages and hides it on page 0.
constexpr int kCommon = 1, kParticles = 2, kLines = 4, kTensor = kParticles | kLines;

// ShowParameterPage changes only the ids listed here. A new control without a row keeps the
// visibility it was created with, whatever page is chosen.
constexpr ControlPage kControlPages[] = {
    {1008, kCommon}, {1009, kCommon}, {1010, kCommon}, {1011, kCommon}, {1012, kCommon},
    {1013, kCommon}, {1014, kCommon}, {1003, kCommon}, {1004, kCommon}, {1005, kCommon},
    {1006, kCommon}, {1007, kCommon}, {1015, kCommon}, {1016, kCommon}, {1017, kCommon},
    {1018, kCommon}, {1019, kTensor}, {1020, kTensor}, {1021, kTensor}, {1022, kTensor},
    {1026, kLines},  {1023, kTensor}, {1024, kTensor}, {1025, kTensor}, {1027, kTensor},
    {1028, kTensor}, {1029, kTensor}, {1030, kTensor}, {1031, kLines},
};

// The array index is stored as the item data of the combo and comes back as m_iMiniWindowView, so
// reordering the entries changes which number a caption selects. The length must match the loop
// bound in InitGUI.
const char* const kMiniWindowViews[12] = {
    "Particle Color Texture",       "Particle Position Texture",   "Particle StartDir Texture",
    "Particle Direction Texture",   "Particle Eigenvalues Texture", "Particle Eigenvector0 Texture",
    "Line Position Texture",        "Line Eigenvalues Texture",    "Line Eigenvector0 Texture",
    "Line StartDir Texture",        "Line Direction Texture",      "Texture Atlas"};

// The index is the scheme number. GetStructurePass adds it to the effect pass and RenderStructures
// tests for 3 and 4, so the order here must follow the order of the passes.
const char* const kSchemes[5] = {"Mean, Var, Skew", "J4, FA, Skew", "Cl Cp Cs",
                                 "Fractional Anisotropy", "Relative Anisotropy"};

// A null control or one of another type counts as unchecked, because the dynamic_cast then yields
// null.
bool Checked(CDXUTControl* pControl) {
    auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl);
    return pCheck != nullptr && pCheck->GetChecked();
}

// The fallback is returned when the control is null or not a slider, so the setters still receive
// a usable position.
int SliderValue(CDXUTControl* pControl, int fallback) {
    auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl);
    return pSlider != nullptr ? pSlider->GetValue() : fallback;
}

} // namespace

// Builds the whole dialog. A null manager skips only the dialog's Init; the controls are still
// created, with several start values taken from the members.
void ParticleSystem3DTensor::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    CDXUTDialog& d = m_SettingsDialog;
    d.SetSize(700, 200);
    d.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()));
    // Clearing first lets the method run again without adding a second set of controls under the
    // same ids.
    d.RemoveAllControls();

    // The page buttons form radio group 1 and the integrator buttons below form group 3, so
    // choosing a page does not clear the choice of integrator.
    d.AddRadioButton(IDC_PAGE_COMMON, 1, "Common parameters", 10, 8, 150, 22, true);
    d.AddRadioButton(IDC_PAGE_PARTICLES, 1, "DTensor particles parameters", 190, 8, 180, 22);
    d.AddRadioButton(IDC_PAGE_LINES, 1, "DTensor lines parameters", 370, 8, 180, 22);
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 10, 45, 150, 24, false, 'W');
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(IDC_MINIWINDOW_VIEW, 160, 45, 170, 24, 0, false, &pCombo);
    if (pCombo != nullptr) {
        for (std::intptr_t i = 0; i < 12; ++i) {
            // The index itself travels in the data pointer; nothing is allocated or owned.
            // OnGUIEvent casts it back to an integer.
            pCombo->AddItem(kMiniWindowViews[i], reinterpret_cast<void*>(i));
        }
        pCombo->SetDropHeight(30);
        // The view list starts disabled to match the unchecked box above it; the IDC_MINIWINDOW
        // event switches both together.
        pCombo->SetEnabled(false);
    }
    d.AddRadioButton(IDC_EULER, 3, "Euler", 10, 75, 140, 24, true);
    d.AddRadioButton(IDC_EMBEDDED_RK, 3, "Embedded RK 32", 150, 75, 140, 24);
    d.AddCheckBox(IDC_SHOW_RK_ERROR, "Show RK Truncation Error (E)", 150, 105, 250, 24, false, 'E');
    d.AddStatic(IDC_MAX_ERROR_LABEL, "Max Error  10^-5 * 1.0", 10, 105, 120, 22);
    CDXUTSlider* pSlider = nullptr;
    d.AddSlider(IDC_MAX_ERROR, 21, 125, 100, 22, 0, 100, 50, false, &pSlider);
    if (pSlider != nullptr) {
        // Positions count units of 10^-5: SetMaxError turns 1 into 0.00001 and 1000 into 0.01.
        // This replaces the range of 0 to 100 given on creation.
        pSlider->SetRange(1, 1000);
        pSlider->SetValue(1);
    }
    d.AddStatic(IDC_FIELD_SIZE, "Field Size:", 370, 45, 210, 30);
    d.AddStatic(IDC_FIELD_SCALE_LABEL, "Field Scale:", 370, 75, 110, 30);
    d.AddEditBox(IDC_FIELD_SCALE_X, "1.0", 490, 75, 60, 30);
    d.AddEditBox(IDC_FIELD_SCALE_Y, "1.0", 550, 75, 60, 30);
    d.AddEditBox(IDC_FIELD_SCALE_Z, "1.0", 610, 75, 60, 30);
    d.AddStatic(IDC_FIELD_SIZE_SCALE_LABEL, "Field Size Scale:", 370, 105, 110, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_X, "1.0", 490, 105, 60, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_Y, "1.0", 550, 105, 60, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_Z, "1.0", 610, 105, 60, 30);
    // From here on the controls reuse the area of the common ones, for example (15, 45) against
    // (10, 45). That works because ShowParameterPage hides one set before the other is used.
    d.AddStatic(IDC_BRIGHTNESS_LABEL, "Brightness 1.0", 15, 45, 120, 22);
    d.AddSlider(IDC_BRIGHTNESS, 15, 65, 100, 22, 0, 100, 50);
    d.AddStatic(IDC_SCHEME_LABEL, "Color Map Scheme", 15, 95, 120, 22);
    pCombo = nullptr;
    d.AddComboBox(IDC_SCHEME, 125, 95, 170, 24, 0, false, &pCombo);
    if (pCombo != nullptr) {
        for (std::intptr_t i = 0; i < 5; ++i) {
            pCombo->AddItem(kSchemes[i], reinterpret_cast<void*>(i));
        }
        pCombo->SetDropHeight(30);
        pCombo->SetSelectedByData(reinterpret_cast<void*>(std::intptr_t(3)));
    }
    d.AddCheckBox(IDC_COLOR_MAPPING, "Enable color mapping (Y)", 10, 125, 150, 24, m_bColorMapping, 'Y');
    d.AddCheckBox(IDC_DEFLECT, "Deflect Direction (V)", 10, 155, 150, 24, m_bDeflectDirection, 'V');
    d.AddStatic(IDC_WPUNCT_LABEL, "Wpunct 0", 350, 45, 120, 24);
    // The slider holds hundredths, so a stored 0.25 starts it at 25. SetWpunct applies the
    // inverse.
    d.AddSlider(IDC_WPUNCT, 350, 63, 100, 22, 0, 100, int(m_fWpunct * 100.0f));
    d.AddStatic(IDC_MIN_CONFIDENCE_LABEL, "Min confidence 1", 350, 88, 120, 22);
    d.AddSlider(IDC_MIN_CONFIDENCE, 350, 106, 100, 22, 1, 100, int(m_fMinConfidence * 100.0f));
    d.AddStatic(IDC_ISOTROPY_LABEL, "Isotropy bound 0", 350, 131, 120, 22);
    // The factor is 200 here, not 100: the full slider range of 0 to 100 covers bounds from 0 to
    // 0.5.
    d.AddSlider(IDC_ISOTROPY, 350, 149, 100, 22, 0, 100, int(m_fIsotropyBound * 200.0f));
    d.AddCheckBox(IDC_DEFORMED_BALLS, "Deformed stream balls (G)", 490, 45, 250, 24, false, 'G');
    // Must stay last, since it finds the controls by id and can only hide those that already
    // exist.
    ShowParameterPage(0);
}

// Sets the combo and its label together, so that the label looks greyed whenever the combo is
// disabled. Either may be absent, in which case it is skipped.
void ParticleSystem3DTensor::ApplySchemeEnable(bool bEnabled) {
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_SCHEME)) {
        pCombo->SetEnabled(bEnabled);
    }
    if (CDXUTStatic* pLabel = m_SettingsDialog.GetStatic(IDC_SCHEME_LABEL)) {
        // 255 * (0.6 + 0.4 e) + 0.5 in every byte: 255 enabled, 153 greyed.
        const std::uint32_t v = bEnabled ? 255u : 153u;
        // The same value goes into all four bytes, alpha included: 153 gives 0x99999999, so the
        // greyed label is also partly transparent.
        pLabel->SetTextColor((v << 24) | (v << 16) | (v << 8) | v);
    }
}

// Shows one page and hides the controls of the others. Out of range pages are clamped: 5 becomes
// page 2, whose mask is 4, which matches kLines and kTensor rows.
void ParticleSystem3DTensor::ShowParameterPage(int iPage) {
    m_iParameterPage = std::clamp(iPage, 0, 2);
    const int bit = 1 << m_iParameterPage;
    for (const ControlPage& c : kControlPages) {
        if (CDXUTControl* pControl = m_SettingsDialog.GetControl(c.id)) {
            pControl->SetVisible((c.pages & bit) != 0);
        }
    }
    // The scheme is governed by a different switch on each page: m_bUseColor on page 1,
    // m_bColorMapping on page 2. On page 0 it stays disabled.
    bool enabled = false;
    if (m_iParameterPage == 1) {
        enabled = m_bUseColor;
    } else if (m_iParameterPage == 2) {
        enabled = m_bColorMapping;
    }
    ApplySchemeEnable(enabled);
}

// Ten slider steps double or halve the value, so 60 gives 2 and 40 gives 0.5. The result never
// reaches 0.
void ParticleSystem3DTensor::SetBrightness(int iSlider) {
    // 2^(v/10 - 5): 1/32 at 0, 1 at the middle (50), 32 at 100.
    m_fBrightness = std::exp2(0.1f * float(iSlider) - 5.0f);
    SetLabelFloat("Brightness: ", IDC_BRIGHTNESS_LABEL, m_fBrightness);
}

void ParticleSystem3DTensor::SetColorMapScheme(int i) {
    i = std::clamp(i, 0, 4);
    if (i == m_iColorMapScheme) {
        return;
    }
    m_iColorMapScheme = i;
    // A colour map refresh is requested only while advection is paused. The structures are not
    // marked dirty, as the scheme only selects the drawing pass in GetStructurePass.
    if (!m_bAdvect) {
        m_bColorMapPending = true;
    }
}

// The label shows the raw slider count, the member the scaled value: n = 250 stores 0.0025 and
// prints "Max Error 10^-5 * 250".
void ParticleSystem3DTensor::SetMaxError(int n) {
    m_fMaxError = float(n) * 1e-5f;
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_MAX_ERROR_LABEL)) {
        pStatic->SetText(fmt::format("Max Error 10^-5 * {}", n));
    }
}

void ParticleSystem3DTensor::SetColorMapping(bool b) {
    if (b == m_bColorMapping) {
        return;
    }
    m_bColorMapping = b;
    m_bStructuresDirty = true;
    // Particles coloured by the scheme keep the combo usable.
    ApplySchemeEnable((DrawsParticles() && m_bUseColor) || (DrawsStructures() && b));
}

// NeedsParticleDirections is asked while the flag still holds its previous setting; the assignment
// follows below. Exactly one of the two refresh requests is left set by this choice.
void ParticleSystem3DTensor::SetDeflectDirection(bool b) {
    if (b == m_bDeflectDirection) {
        return;
    }
    if (NeedsParticleDirections()) {
        // The directions come from an advection step, taken once while paused.
        m_bAdvectPending = true;
    } else {
        m_bDirectionsStale = true;
        m_bAdvectPending = false;
    }
    m_bDeflectDirection = b;
    // The flag selects other seed and step passes (SeedTensorPass, StructureStepPass), so
    // structures on screen have to be integrated again, not just redrawn.
    if (DrawsStructures()) {
        m_bStructuresDirty = true;
    }
}

// The comparison is made in slider units: a stored 0.25 equals position 25, and that event changes
// nothing.
void ParticleSystem3DTensor::SetWpunct(int iSlider) {
    if (int(m_fWpunct * 100.0f) == iSlider) {
        return;
    }
    // The value is treated as having an effect only with deflection on. Without it the member and
    // label still change, but no stored result is invalidated.
    if (DrawsStructures() && m_bDeflectDirection) {
        m_bStructuresDirty = true;
    }
    if (!m_bAdvect && m_bDeflectDirection) {
        m_bDirectionsStale = true;
    }
    m_fWpunct = float(iSlider) / 100.0f;
    SetLabelFloat("Wpunct ", IDC_WPUNCT_LABEL, m_fWpunct);
}

// Shared by the confidence and isotropy setters, whose values affect all tensor records. Particle
// records are marked only while paused, whereas drawn structures are marked whether or not
// advection runs.
void ParticleSystem3DTensor::MarkTensorRecordsStale() {
    if (!m_bAdvect) {
        m_bDirectionsStale = m_bEigenvectorsStale = m_bEigenvaluesStale = true;
        m_bColorMapPending = true;
    }
    if (DrawsStructures()) {
        m_bStructuresDirty = true;
    }
}

void ParticleSystem3DTensor::SetMinConfidence(int iSlider) {
    if (int(m_fMinConfidence * 100.0f) == iSlider) {
        return;
    }
    // Positions below 1 are raised to 0.01, so the threshold can't become zero even if a caller
    // passes 0.
    m_fMinConfidence = iSlider < 1 ? 0.01f : float(iSlider) / 100.0f;
    SetLabelFloat("Min confidence ", IDC_MIN_CONFIDENCE_LABEL, m_fMinConfidence);
    MarkTensorRecordsStale();
}

void ParticleSystem3DTensor::SetIsotropyBound(int iSlider) {
    if (int(m_fIsotropyBound * 200.0f) == iSlider) {
        return;
    }
    // Inverse of the factor 200 in InitGUI: position 50 stores 0.25 and position 100 stores 0.5.
    m_fIsotropyBound = float(iSlider) / 200.0f;
    SetLabelFloat("Isotropy bound ", IDC_ISOTROPY_LABEL, m_fIsotropyBound);
    MarkTensorRecordsStale();
}

// Switching either way changes the integration passes and the directions recorded, hence the dirty
// flag. The atlas is needed only when the balls are switched on.
void ParticleSystem3DTensor::SetDeformedBalls(bool b) {
    if (b == m_bDeformedBalls) {
        return;
    }
    m_bDeformedBalls = b;
    m_bStructuresDirty = true;
    if (b) {
        UpdateAtlasParameter();
    }
}

void ParticleSystem3DTensor::SetUseColor(bool b) {
    if (b == m_bUseColor) {
        return;
    }
    m_bUseColor = b;
    // The combo stays usable while either drawn kind is coloured by the scheme, so turning
    // particle colour off does not disable it for colour mapped structures.
    ApplySchemeEnable((DrawsParticles() && b) || (DrawsStructures() && m_bColorMapping));
}

void ParticleSystem3DTensor::ReadFieldScaleEdit(int nControlID, float* pComponent) {
    // Text that is not (yet) a whole number leaves the scale as it was.
    const float previous = *pComponent;
    if (ReadEditBoxNumber(nControlID, pComponent)) {
        // pComponent points into m_vFieldScale4, so the vector already holds the new number here.
        // The w component is left out of the minimum because AdvectStructures keeps the step size
        // in it.
        m_fMinFieldScale = std::min({m_vFieldScale4.x, m_vFieldScale4.y, m_vFieldScale4.z});
        m_bStructuresDirty = true;
        // Deformed balls are drawn from glyphs stretched by the field scale.
        if (m_iStructureStyle == 1 && m_bDeformedBalls && *pComponent != previous) {
            UpdateAtlasParameter();
        }
    }
}

// Routes each control event to its setter. The page, field scale and size scale cases subtract the
// first id of their group, so the ids within each group must stay consecutive and in this order.
void ParticleSystem3DTensor::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    switch (nControlID) {
    case IDC_PAGE_COMMON:
    case IDC_PAGE_PARTICLES:
    case IDC_PAGE_LINES:
        ShowParameterPage(nControlID - IDC_PAGE_COMMON);
        break;
    case IDC_FIELD_SCALE_X:
    case IDC_FIELD_SCALE_Y:
    case IDC_FIELD_SCALE_Z:
        ReadFieldScaleEdit(nControlID, &m_vFieldScale4[nControlID - IDC_FIELD_SCALE_X]);
        break;
    case IDC_FIELD_SIZE_SCALE_X:
    case IDC_FIELD_SIZE_SCALE_Y:
    case IDC_FIELD_SIZE_SCALE_Z: {
        // A size scale must stay positive (the field placement divides by it).
        float value = 0.0f;
        // The number is read into a local first; zero, negative or unreadable input therefore
        // leaves the stored scale and the start matrix untouched.
        if (ReadEditBoxNumber(nControlID, &value) && value > 0.0f) {
            m_vFieldScale[nControlID - IDC_FIELD_SIZE_SCALE_X] = value;
            UpdateStartMatrix();
        }
        break;
    }
    case IDC_MINIWINDOW:
        m_bMiniWindow = Checked(pControl);
        if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_MINIWINDOW_VIEW)) {
            pCombo->SetEnabled(m_bMiniWindow);
        }
        break;
    case IDC_MINIWINDOW_VIEW:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            m_iMiniWindowView = int(reinterpret_cast<std::intptr_t>(pCombo->GetSelectedData()));
        }
        break;
    case IDC_EULER:
        // Both integrator buttons mark the structures dirty without comparing with the old choice,
        // so pressing the active one also asks for a new integration.
        m_bEmbeddedRK = false;
        m_bStructuresDirty = true;
        break;
    case IDC_EMBEDDED_RK:
        m_bEmbeddedRK = true;
        m_bStructuresDirty = true;
        break;
    case IDC_SHOW_RK_ERROR:
        SetShowRKError(Checked(pControl));
        break;
    case IDC_MAX_ERROR:
        // The fallback positions match neutral settings: 1 is the slider's start value here, 50
        // gives brightness 1 and 100 gives a confidence of 1.
        SetMaxError(SliderValue(pControl, 1));
        break;
    case IDC_BRIGHTNESS:
        SetBrightness(SliderValue(pControl, 50));
        break;
    case IDC_SCHEME:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            SetColorMapScheme(int(reinterpret_cast<std::intptr_t>(pCombo->GetSelectedData())));
        }
        break;
    case IDC_COLOR_MAPPING:
        SetColorMapping(Checked(pControl));
        break;
    case IDC_DEFLECT:
        SetDeflectDirection(Checked(pControl));
        break;
    case IDC_WPUNCT:
        SetWpunct(SliderValue(pControl, 0));
        break;
    case IDC_MIN_CONFIDENCE:
        SetMinConfidence(SliderValue(pControl, 100));
        break;
    case IDC_ISOTROPY:
        SetIsotropyBound(SliderValue(pControl, 0));
        break;
    case IDC_DEFORMED_BALLS:
        SetDeformedBalls(Checked(pControl));
        break;
    default:
        break;
    }
}
