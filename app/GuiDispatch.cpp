// The one event callback of the application's five dialogs. It dispatches on the control ID
// alone; the actions read the controls' current state from the dialogs, so a call without a
// control (the joystick's) acts exactly like the user's.
#include "app/App.h"
#include "app/DialogSync.h"
#include "app/Handlers.h"
#include "app/ProjectDispatch.h"
#include "app/Services.h"
#include "app/Ui.h"
#include "core/ParticleSystem.h"

namespace {

int SliderValue(CDXUTDialog& dialog, int id) {
    CDXUTSlider* p = dialog.GetSlider(id);
    return p != nullptr ? p->GetValue() : 0;
}

bool CheckState(CDXUTDialog& dialog, int id) {
    CDXUTCheckBox* p = dialog.GetCheckBox(id);
    return p != nullptr && p->GetChecked();
}

/// Runs an action that opens a modal window outside full screen.
template <class F> void Modal(F action) {
    PauseFullScreen();
    action();
    ResumeFullScreen();
}

/// The flags of the "View" page and the mouse tracking and mesh scaling of the focus+context
/// page are the application's own and act whether or not a project is open, so their check
/// boxes (which the hotkeys B, O and X toggle at any time) never disagree with the flags.
bool DispatchViewFlag(int nControlID) {
    switch (nControlID) {
    case 16:
    case 44: ApplyBoundingBox(!g_bShowBoundingBox); return true;
    case 25:
    case 45: ApplyOverlayBoundingBox(!g_bOverlayBoundingBox); return true;
    case 23: g_bShowAxes = CheckState(g_TabPagesDlg, 23); return true;
    case 98: g_bTrackMouse = CheckState(g_TabPagesDlg, 98); return true;
    case 99: g_bNoMeshScaling = !CheckState(g_TabPagesDlg, 99); return true;
    default: return false;
    }
}

} // namespace

void OnGUIEvent(UINT, int nControlID, CDXUTControl*, void*) {
    switch (nControlID) {
    case 1: DXUTToggleFullScreen(); return;
    case 2: DXUTToggleREF(); return;
    case 3:
        g_SettingsDlg.SetActive(!g_SettingsDlg.IsActive());
        if (g_SettingsDlg.IsActive()) {
            g_SettingsDlg.Refresh();
        }
        return;
    case 4:
        // Through SetUIVisible, so that the hidden dialogs also stop taking mouse input.
        SetUIVisible(!g_bUIVisible);
        return;
    case 5: Modal(ShowAboutBox); return;
    case 8: Modal(OpenProjectDialog); return;
    default: break;
    }
    if (DispatchViewFlag(nControlID)) {
        return;
    }
    ParticleSystem* p = g_pParticleSystem;
    if (p == nullptr || nControlID < 7 || nControlID > 123) {
        return;
    }
    CDXUTDialog& tabs = g_TabPagesDlg;
    CDXUTDialog& lines = g_LinesDlg;
    CDXUTDialog& particles = g_ParticlesDlg;
    switch (nControlID) {
    case 7: ApplyParticleCountExponent(SliderValue(particles, 7)); break;
    case 9: ApplyPointSprites(CheckState(particles, 9)); break;
    case 10: ApplyDepthSort(CheckState(tabs, 10)); break;
    case 12: ApplyParticleSize(SliderValue(particles, 12)); break;
    case 14: ApplyParticleLifetime(SliderValue(particles, 14)); break;
    case 15: ApplyAdvect(CheckState(particles, 15)); break;
    case 17: case 18: case 19: case 20: case 21: SetMouseDragMode(nControlID - 16); break;
    case 24: ApplyUseColor(CheckState(tabs, 24)); break;
    case 26: ApplyCollisions(CheckState(tabs, 26)); break;
    case 28: ApplyCollisionDistance(float(SliderValue(tabs, 28)) / 10000.0f); break;
    case 29: case 30: case 31: ApplyDrawMode(nControlID - 29); break;
    case 33: case 34: case 35: ApplyStructureStyle(nControlID - 33); break;
    case 37: ApplyStructureLength(SliderValue(lines, 37)); break;
    case 39: ApplyStructureCountExponent(SliderValue(lines, 39)); break;
    case 41: ApplyStepSize(SliderValue(lines, 41)); break;
    case 43: ApplyBallRibbonSize(SliderValue(lines, 43)); break;
    case 46: p->SetRandomStructureStart(CheckState(lines, 46)); break;
    case 47: p->SetShadedLines(CheckState(lines, 47)); break;
    case 48: p->SetLazyLines(CheckState(lines, 48)); break;
    case 49: ApplyAdvect(CheckState(lines, 49)); break;
    case 50: ApplyAlignedSprites(CheckState(tabs, 50)); break;
    case 51: Modal(LoadSpriteOrAtlasMesh); break;
    case 52:
        // The lambda-2 check box is hidden on projects that cannot colour by lambda-2, but its
        // hotkey still reaches it: there it must not switch the other colour modes off.
        if (p->SupportsLambda2()) {
            ApplyLambda2(CheckState(tabs, 52));
        } else if (CDXUTCheckBox* pCheck = tabs.GetCheckBox(52)) {
            pCheck->SetChecked(p->GetLambda2());
        }
        break;
    case 53: ApplyShadedPoints(CheckState(tabs, 53)); break;
    case 54: ApplyPositionColor(CheckState(tabs, 54)); break;
    case 56: ApplyTransparency(SliderValue(particles, 56)); break;
    case 58: ApplyLambda2Scale(SliderValue(tabs, 58)); break;
    case 60: ApplyAlignedParticleScale(SliderValue(tabs, 60)); break;
    case 62: ApplyStepSize(SliderValue(particles, 62)); break;
    case 63: ApplyRandomStart(CheckState(tabs, 63)); break;
    case 64: p->SetShowStartGeometry(CheckState(tabs, 64)); break;
    case 65: p->ResetParticles(); break;
    case 66: ResetView(); break;
    case 67: ResetSample(); break;
    case 68: p->SetColorPalette(CheckState(tabs, 68)); break;
    case 69: Modal(EditPalette); break;
    case 70: case 71: case 72: case 73: case 74: case 75: SelectTab(nControlID - 70); break;
    case 76: ApplyLifetimeVariance(SliderValue(tabs, 76)); break;
    case 78: Modal([] { ChooseBackgroundColor(0); }); break;
    case 79: Modal([] { ChooseBackgroundColor(1); }); break;
    case 80: Modal(OpenVolume); break;
    case 81: Modal(OpenTransferFunction); break;
    case 82: RemoveVolume(); break;
    case 84: ApplySliceCount(SliderValue(tabs, 84)); break;
    case 86: case 88: case 90:
        BuildTransferFunction(SliderValue(tabs, 86), SliderValue(tabs, 88), SliderValue(tabs, 90));
        break;
    case 92: ApplyCurlScale(SliderValue(lines, 92)); break;
    case 93: Modal(LoadStartPositions); break;
    case 94: ResetStartGrid(); break;
    case 96: p->SetAlignedAmbient(float(SliderValue(tabs, 96)) / 255.0f); break;
    default:
        // The focus+context page (97, 100 ... 123) belongs to its own handlers.
        OnFocusContextEvent(nControlID);
        break;
    }
}
