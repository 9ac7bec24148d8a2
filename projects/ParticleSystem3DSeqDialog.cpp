// The settings dialog of the field sequence project: the 3D-field rows, then the playback
// buttons (images from media/SeqButtons.jpg: 25 x 25 icons, rewind, pause, play, step and
// loop at x 0, 25, 50, 75, 100; the row at y 0 the normal look, the row at y 30 the pressed
// one), the frame duration, "Dynamic", the sequence label and slider, and the colour mode.
#include <cstdint>

#include <fmt/format.h>

#include "projects/ParticleSystem3DSeq.h"

namespace {

// Builds the settings dialog and turns its events into changes of the project's state. InitGUI
// creates the controls and gives them their starting values; OnGUIEvent then handles the sequence
// controls itself and passes the rest to the 3D-field project. Button looks are sub-rectangles of
// one shared image, swapped by SetButtonImage, so a pressed look is separate from the flag it
// stands for and the handlers must change both. Rewind and the structure updates are only flagged
// here.
void SetButtonImage(CDXUTDialog& d, int id, int left, int top, int right, int bottom) {
    CDXUTControl* c = d.GetControl(id);
    if (c == nullptr) {
        return;
    }
    if (CDXUTElement* e = c->GetElement(0)) {
        // The four values are edges within the image, not a position with a size: play's normal
        // look is 50, 0, 75, 25.
        const RECT r{left, top, right, bottom};
        e->SetTexture(1000, &r, 0xFFFFFFFF);
    }
}

} // namespace

// Null control pointers are skipped throughout, so a row that could not be created does not stop
// the others. The starting values are literals except for the frame duration, "Dynamic" and the
// colour mode, which come from the members.
void ParticleSystem3DSeq::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    CDXUTDialog& d = m_SettingsDialog;
    d.SetSize(350, 320);
    d.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()).substr(0, 256));
    // Clears the controls of an earlier call; without this a second call would add every ID twice,
    // and lookups by ID could find the wrong one.
    d.RemoveAllControls();

    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 10, 10, 150, 24, false, 'W');
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(IDC_MINIWINDOW_VIEW, 160, 10, 170, 24, 0, false, &pCombo);
    if (pCombo != nullptr) {
        const char* items[6] = {"Particle Color Texture",     "Particle Position Texture",
                                "Line Position Texture",      "Ribbon Sine/Cosine Texture",
                                "Texture Atlas",              "Particle Direction Texture"};
        // The item's index travels in its data pointer; intptr_t has the pointer's width, so the
        // cast loses nothing.
        for (std::intptr_t i = 0; i < 6; ++i) {
            pCombo->AddItem(items[i], reinterpret_cast<void*>(i));
        }
        pCombo->SetDropHeight(30);
        // Matches the unchecked mini-window box above; the view can be chosen only while that
        // window is on.
        pCombo->SetEnabled(false);
    }
    CDXUTStatic* pStatic = nullptr;
    d.AddStatic(IDC_FIELD_SIZE, "Field Size:", 10, 40, 210, 30, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
    }
    d.AddCheckBox(IDC_SCALE_MESH, "Scale Mesh", 150, 40, 100, 24, true);
    d.AddStatic(IDC_FIELD_SCALE_LABEL, "Field Scale:", 10, 70, 110, 30, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
    }
    d.AddEditBox(IDC_FIELD_SCALE_X, "1.0", 120, 70, 60, 30);
    d.AddEditBox(IDC_FIELD_SCALE_Y, "1.0", 180, 70, 60, 30);
    d.AddEditBox(IDC_FIELD_SCALE_Z, "1.0", 240, 70, 60, 30);
    d.AddStatic(IDC_FIELD_SIZE_SCALE_LABEL, "Field Size Scale:", 10, 100, 110, 30, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
    }
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_X, "1.0", 120, 100, 60, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_Y, "1.0", 180, 100, 60, 30);
    d.AddEditBox(IDC_FIELD_SIZE_SCALE_Z, "1.0", 240, 100, 60, 30);
    // Both radio buttons share group 3, which makes them exclusive.
    d.AddRadioButton(IDC_EULER, 3, "Euler", 10, 135, 140, 24, true);
    d.AddRadioButton(IDC_EMBEDDED_RK, 3, "Embedded RK 32", 150, 135, 140, 24, false);
    d.AddCheckBox(IDC_SHOW_RK_ERROR, "Show RK Truncation Error (E)", 150, 165, 250, 24, false, 'E');
    d.AddStatic(IDC_MAX_ERROR_LABEL, "Max Error  10^-5 * 1.0", 10, 165, 120, 22, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_TOP | DT_WORDBREAK;
    }
    CDXUTSlider* pSlider = nullptr;
    d.AddSlider(IDC_MAX_ERROR, 10, 185, 100, 22, 0, 100, 50, false, &pSlider);
    if (pSlider != nullptr) {
        // Replaces the 0 to 100 range given at creation, so the slider delivers 1 to 1000, and its
        // raw value goes to SetMaxError.
        pSlider->SetRange(1, 1000);
        pSlider->SetValue(1);
    }

    // The slot number must equal the one SetButtonImage uses, or the buttons would show another
    // texture. Each image is set after its AddButton call because the helper finds the control by
    // ID.
    d.SetTexture(1000, "media/SeqButtons.jpg");
    d.AddButton(IDC_REWIND, "", 5, 215, 25, 25);
    SetButtonImage(d, IDC_REWIND, 0, 0, 25, 25);
    d.AddButton(IDC_PAUSE, "", 30, 215, 25, 25);
    // Pause starts in the pressed row (y 30 to 55) and play and step in the normal one, the same
    // look SetPlayButtons(false) gives.
    SetButtonImage(d, IDC_PAUSE, 25, 30, 50, 55);
    d.AddButton(IDC_PLAY, "", 55, 215, 25, 25);
    SetButtonImage(d, IDC_PLAY, 50, 0, 75, 25);
    d.AddButton(IDC_STEP, "", 80, 215, 25, 25);
    SetButtonImage(d, IDC_STEP, 75, 0, 100, 25);
    d.AddButton(IDC_LOOP, "", 105, 215, 25, 25);
    SetButtonImage(d, IDC_LOOP, 100, 0, 125, 25);
    d.AddEditBox(IDC_DURATION, fmt::format("{:.5f}", m_fFrameDuration), 135, 212, 60, 30);
    m_szDurationText = fmt::format("({:.5f})", m_fFrameDuration);
    d.AddStatic(IDC_DURATION_LABEL, m_szDurationText, 200, 212, 55, 30,
                false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER | DT_WORDBREAK;
    }
    d.AddCheckBox(IDC_DYNAMIC, "Dynamic", 260, 215, 75, 24, m_bAdaptiveDuration);
    d.AddStatic(IDC_SEQUENCE_LABEL, "Sequence Field [1]", 0, 245, 350, 24);
    d.AddSlider(IDC_SEQUENCE_SLIDER, 12, 260, 326, 22, 1, 3, 1);
    d.AddStatic(IDC_COLOR_LABEL, "Particle Color", 10, 300, 70, 24, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
    }
    // The pointer still holds the mini-window box; clearing it keeps the colour modes out of that
    // box if no new one is returned.
    pCombo = nullptr;
    d.AddComboBox(IDC_COLOR_MODE, 80, 300, 120, 24, 0, false, &pCombo);
    if (pCombo != nullptr) {
        const char* modes[4] = {"Velocity", "Acceleration", "Wave classification", "Age"};
        for (std::intptr_t i = 0; i < 4; ++i) {
            pCombo->AddItem(modes[i], reinterpret_cast<void*>(i));
        }
        pCombo->SetDropHeight(60);
        pCombo->SetScrollBarWidth(0);
        // Entries 0 to 2 are the time-dependent modes and match m_iColorMode directly; entry 3,
        // "Age", stands for time-dependent colouring being off.
        pCombo->SetSelectedByIndex(m_bTimeDependent ? unsigned(m_iColorMode) : 3u);
    }
    // Keeps the flag in step with the "Scale Mesh" box, which was created checked.
    m_bScaleMesh = true;
}

// Changes looks and the slider only; m_bPlaying is left to Play and Pause, so callers need both
// calls. Play and step share one look and pause has the opposite one.
void ParticleSystem3DSeq::SetPlayButtons(bool bPlaying) {
    CDXUTDialog& d = m_SettingsDialog;
    if (bPlaying) {
        SetButtonImage(d, IDC_PLAY, 50, 30, 75, 55);
        SetButtonImage(d, IDC_PAUSE, 25, 0, 50, 25);
        SetButtonImage(d, IDC_STEP, 75, 30, 100, 55);
    } else {
        SetButtonImage(d, IDC_PLAY, 50, 0, 75, 25);
        SetButtonImage(d, IDC_PAUSE, 25, 30, 50, 55);
        SetButtonImage(d, IDC_STEP, 75, 0, 100, 25);
    }
    if (CDXUTSlider* pSlider = d.GetSlider(IDC_SEQUENCE_SLIDER)) {
        pSlider->SetEnabled(!bPlaying);
    }
}

// Dispatches on the control ID alone; the cases here do not look at nEvent. Where a case needs the
// control's own type, the dynamic_cast makes a null or different control a no-op.
void ParticleSystem3DSeq::OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) {
    switch (nControlID) {
    case IDC_MAX_ERROR:
        if (auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl)) {
            SetMaxError(pSlider->GetValue());
        }
        // The mini-window state follows its own check box, found by id: the slider is not it.
        if (CDXUTCheckBox* pCheck = m_SettingsDialog.GetCheckBox(IDC_MINIWINDOW)) {
            m_bMiniWindow = pCheck->GetChecked();
            if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_MINIWINDOW_VIEW)) {
                pCombo->SetEnabled(m_bMiniWindow);
            }
        }
        break;
    case IDC_REWIND:
        // Toggles the request, so a second click before it is served withdraws it, whereas
        // RequestRewind only raises it.
        m_bRewindPending = !m_bRewindPending;
        m_bResetTiming = true;
        SetSequenceFieldLabel(0, false);
        break;
    case IDC_PLAY:
        SetPlayButtons(true);
        if (DrawsStructures()) {
            // Restarts the ring at column 0 and marks it not full, so playback grows new
            // structures from the seeds instead of continuing columns left from before.
            m_iDynamicStructureStep = 0;
            m_bDynamicStructuresFull = false;
        }
        Play();
        break;
    case IDC_PAUSE:
        SetPlayButtons(false);
        if (DrawsStructures()) {
            // Paused, the whole structure of the current frame is drawn rather than the ring, so
            // it has to be computed anew.
            m_bStructuresDirty = true;
        }
        Pause();
        break;
    case IDC_STEP:
        Step();
        break;
    case IDC_LOOP:
        // The image is chosen from the old flag, so it must come before the flip: with m_bLoop
        // false the top is 30 and the bottom 55, the pressed look, and then the flag becomes true.
        SetButtonImage(m_SettingsDialog, IDC_LOOP, 100, m_bLoop ? 0 : 30, 125, m_bLoop ? 25 : 55);
        m_bLoop = !m_bLoop;
        break;
    case IDC_DURATION: {
        // The box acts on every keystroke: "" and "0" on the way to "0.5" are not taken.
        const float value = GetEditBoxFloat(IDC_DURATION);
        if (value > 0.0f) {
            // Tiny positive values are raised to 0.00001, the smallest step the five decimals of
            // the box can show; 0.000001 becomes 0.00001. Both the setting and the duration in
            // effect take the value.
            const float d = value < 0.00001f ? 0.00001f : value;
            m_fFrameDurationSetting = m_fFrameDuration = d;
            SetDurationText();
        }
        break;
    }
    case IDC_DYNAMIC:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            m_bAdaptiveDuration = pCheck->GetChecked();
        }
        // Shows the setting, not the duration in effect, whichever way the box was switched; 1.1
        // gives "(1.1000)".
        m_szDurationText = fmt::format("({:.4f})", m_fFrameDurationSetting);
        if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_DURATION_LABEL)) {
            pStatic->SetText(m_szDurationText);
        }
        break;
    case IDC_SEQUENCE_SLIDER:
        // The slider shows the frame; no seeking.
        break;
    case IDC_COLOR_MODE:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            const int mode = int(reinterpret_cast<std::intptr_t>(pCombo->GetSelectedData()));
            // Modes 0 to 2 switch the colouring on; 3 ("Age") passes false and switches it off.
            SetTimeDependentColoring(m_pd3dDevice, mode < 3, mode);
            // The choice shows what is in effect: "Age" unless the colouring came on.
            if (!m_bTimeDependent) {
                pCombo->SetSelectedByIndex(3);
            }
        }
        break;
    default:
        // The other controls, such as the field scales and the integrator choice, are handled by
        // the base class.
        ParticleSystem3D::OnGUIEvent(nEvent, nControlID, pControl);
        break;
    }
}
