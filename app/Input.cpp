// Window messages, keyboard shortcuts and mouse drags. Each message is offered to the dialogs of
// the current state first, then to the current project's settings dialog, then to the drag
// transform of the current drag mode, and last to the camera.
#include <cmath>

#include "app/App.h"
#include "app/KeyTransforms.h"
#include "app/ProjectDispatch.h"
#include "app/Services.h"
#include "app/Ui.h"
#include "core/ParticleSystem.h"

namespace {

// Ids of the drag radios in g_MouseDlg. KeyboardProc pairs them with drag modes 1 to 5 in this
// order, so a radio's mode is its id minus 16, and both sides have to change together.
constexpr int kViewRadio = 17;
constexpr int kSamplePositionRadio = 18;
constexpr int kSampleSizeRadio = 19;
constexpr int kVolumePositionRadio = 20;
constexpr int kVolumeSizeRadio = 21;

/// Selects a radio of the mouse dialog as the program does: the group stays exclusive and no
/// event is raised.
void SelectDragRadio(int id) {
    if (CDXUTRadioButton* p = g_MouseDlg.GetRadioButton(id)) {
        p->SetChecked(true, true);
    }
}

/// UI move mode: Alt+F5 ... selects an anchor, the arrow keys move it one step towards an edge
/// (clamped at the edge they move to), and every key press writes all anchors.
void HandleUIMoveKey(UINT nChar, bool bAltDown) {
    const int anchors = static_cast<int>(g_DialogAnchors.size());
    // The lower bound is tested first because nChar is unsigned and the subtraction would wrap for
    // smaller key codes. Alt+F7 gives index 2 and is taken only if at least three anchors exist.
    if (bAltDown && nChar >= VK_F5 && static_cast<int>(nChar - VK_F5) < anchors) {
        g_iUIMoveAnchor = static_cast<int>(nChar - VK_F5);
    }
    // With no valid anchor selected the arrow keys move nothing, although the setup is still saved
    // below.
    if (g_iUIMoveAnchor >= 0 && g_iUIMoveAnchor < anchors) {
        DialogAnchor& a = g_DialogAnchors[std::size_t(g_iUIMoveAnchor)];
        switch (nChar) {
        case VK_LEFT:
            // Both anchor coordinates are steps from 0 to 2, with 0 at the left or top edge and 2
            // at the right or bottom.
            if (a.iHorizontal > 0) {
                --a.iHorizontal;
            }
            break;
        case VK_RIGHT:
            if (a.iHorizontal < 2) {
                ++a.iHorizontal;
            }
            break;
        case VK_UP:
            if (a.iVertical > 0) {
                --a.iVertical;
            }
            break;
        case VK_DOWN:
            if (a.iVertical < 2) {
                ++a.iVertical;
            }
            break;
        default: break;
        }
    }
    SaveUISetup();
}

} // namespace

LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool* pbNoFurtherProcessing,
                void*) {
    g_DialogResourceManager.MsgProc(hWnd, uMsg, wParam, lParam);
    // An open setup dialog is modal: it takes the message whatever its handler makes of it, and
    // neither the other dialogs nor the camera see it. These early returns leave g_bDialogBusy as
    // it was.
    if (IsJoystickSetupOpen()) {
        JoystickSetupMsgProc(hWnd, uMsg, wParam, lParam);
        return 0;
    }
    if (g_SettingsDlg.IsActive()) {
        g_SettingsDlg.MsgProc(hWnd, uMsg, wParam, lParam);
        return 0;
    }
    // Raised before the dialogs are asked and lowered only once none of them took the message.
    // Each early return in between therefore leaves it true, which is how KeyboardProc and
    // MouseProc know that the input belonged to a dialog.
    g_bDialogBusy = true;
    g_hWnd = hWnd;
    // Stores the dialog's answer for the caller as well as returning it. Because || stops at the
    // first true result, a later dialog cannot overwrite the flag of the one that consumed the
    // message.
    auto offer = [&](CDXUTDialog& dialog) {
        *pbNoFurtherProcessing = dialog.MsgProc(hWnd, uMsg, wParam, lParam);
        return *pbNoFurtherProcessing;
    };
    if (offer(g_MainDlg)) {
        return 0;
    }
    // "Draw Both" leaves the particle, tab-page and structure dialogs out altogether.
    if (g_iDrawMode == 0) {
        if (offer(g_ParticlesDlg) || offer(g_TabPagesDlg)) {
            return 0;
        }
    } else if (g_iDrawMode == 1) {
        if (offer(g_LinesDlg)) {
            return 0;
        }
    }
    if (offer(g_MouseDlg)) {
        return 0;
    }
    if (g_pParticleSystem != nullptr) {
        *pbNoFurtherProcessing = ParticleSystem::StaticMsgProc(hWnd, uMsg, wParam, lParam);
        if (*pbNoFurtherProcessing) {
            return 0;
        }
    }
    g_bDialogBusy = false;
    // In UI move mode the arrow keys belong to the anchors, so the drag transform must not react
    // to them too.
    if (!g_bUIMoveMode) {
        if (KEYSHIFT* pTransform = GetDragModeTransform(g_iMouseDragMode)) {
            *pbNoFurtherProcessing =
                pTransform->HandleKey(static_cast<UINT>(wParam), uMsg, 1.0f);
            if (*pbNoFurtherProcessing) {
                return 0;
            }
        }
    }
    g_Camera.HandleMessages(hWnd, uMsg, wParam, lParam);
    return 0;
}

// Acts on key presses only. HandleJoystickInput also calls this for controller buttons, so those
// are dropped as well while g_bDialogBusy is set.
void KeyboardProc(UINT nChar, bool bKeyDown, bool bAltDown, void*) {
    if (!bKeyDown || g_bDialogBusy) {
        return;
    }
    // There is no return after this call: the key goes on to the shortcuts below, which is what
    // lets Alt+F10 leave move mode again.
    if (g_bUIMoveMode) {
        HandleUIMoveKey(nChar, bAltDown);
    }
    const bool shift = (framework::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (nChar) {
    case 'L':
        // The project dialog runs between the pause and the resume of full screen, so the two
        // calls must stay paired around it.
        PauseFullScreen();
        OpenProjectDialog();
        ResumeFullScreen();
        break;
    case 'T': g_bShowStatusText = !g_bShowStatusText; break;
    case 'U': SetUIVisible(!g_bUIVisible); break;
    case VK_F5:
        // Selecting the radio raises no event, so the mode has to be set by a separate call.
        // Leaving out either one would make the dialog and the actual drag mode disagree.
        SelectDragRadio(kViewRadio);
        SetMouseDragMode(1);
        break;
    case VK_F6:
        // Shift switches from the sample to the volume: F6 alone gives mode 2, Shift+F6 gives mode
        // 4. F7 does the same with modes 3 and 5.
        SelectDragRadio(shift ? kVolumePositionRadio : kSamplePositionRadio);
        SetMouseDragMode(shift ? 4 : 2);
        break;
    case VK_F7:
        SelectDragRadio(shift ? kVolumeSizeRadio : kSampleSizeRadio);
        SetMouseDragMode(shift ? 5 : 3);
        break;
    case VK_F10:
        if (bAltDown) {
            g_bShowStatusText = true;
            g_bUIMoveMode = !g_bUIMoveMode;
        } else {
            ShowJoystickSetup();
        }
        break;
    case VK_F11: g_bJoystickOn = !g_bJoystickOn; break;
    default: break;
    }
}

void MouseProc(bool bLeftButtonDown, bool, bool, bool, bool, int nMouseWheelDelta, int xPos,
               int yPos, void*) {
    // The size is a divisor further down, so nothing can be computed without a back buffer or with
    // an empty one.
    const gfx::SurfaceDesc* pDesc = g_pBackBufferSurfaceDesc;
    if (pDesc == nullptr || pDesc->Width == 0 || pDesc->Height == 0) {
        return;
    }
    const float W = static_cast<float>(pDesc->Width);
    const float H = static_cast<float>(pDesc->Height);
    // In drag mode 1 the left button and the wheel are the camera's.
    KEYSHIFT* pTransform = g_iMouseDragMode >= 2 ? GetDragModeTransform(g_iMouseDragMode) : nullptr;
    if (bLeftButtonDown && !g_bDialogBusy && pTransform != nullptr) {
        // Movement is measured in percent of the back buffer, so a drag feels the same at any
        // resolution: 64 pixels on a width of 1280 give 5. The amount is signed, so a drag to the
        // left is sent as VK_RIGHT with a negative step.
        const float fx = 100.0f * static_cast<float>(xPos - g_iLastMouseX) / W;
        const float fy = 100.0f * static_cast<float>(yPos - g_iLastMouseY) / H;
        pTransform->HandleKey(VK_RIGHT, WM_KEYDOWN, fx);
        pTransform->HandleKey(VK_DOWN, WM_KEYDOWN, fy);
    }
    if (nMouseWheelDelta != 0 && pTransform != nullptr) {
        // One notch (120) is ten key steps.
        const int n = std::abs(nMouseWheelDelta * 10 / 120);
        // The direction lies in the choice of key, since n has lost its sign. Half a notch, a
        // delta of 60, sends five steps.
        const UINT key = nMouseWheelDelta > 0 ? VK_PRIOR : VK_NEXT;
        for (int i = 0; i < n; ++i) {
            pTransform->HandleKey(key, WM_KEYDOWN, 1.0f);
        }
    }
    // Updated on every call that gets this far, with or without a button down, so that a drag
    // starts from the latest position and does not jump.
    g_iLastMouseX = xPos;
    g_iLastMouseY = yPos;
    if (g_bTrackMouse && g_pVistrel != nullptr) {
        VistrelSetCursorPosition(static_cast<float>(xPos) / W, static_cast<float>(yPos) / H);
    }
}

// Outside mode 1 the camera keeps only the right button, which frees the left button and the wheel
// for the transform driven by MouseProc. The radios are not touched here.
void SetMouseDragMode(int iMode) {
    g_iMouseDragMode = iMode;
    if (iMode == 1) {
        g_Camera.SetButtonMasks(MOUSE_LEFT_BUTTON | MOUSE_RIGHT_BUTTON, MOUSE_WHEEL, 0);
    } else {
        g_Camera.SetButtonMasks(MOUSE_RIGHT_BUTTON, 0, 0);
    }
}

// Finds, for each of the three unit axes, which axis it mostly points along after the current
// scene rotation, so that the keys follow what is seen on screen.
void UpdateKeyAxisMapping() {
    const math::Matrix R = g_mJoySceneRotation * *g_Camera.GetWorldMatrix();
    for (int i = 0; i < 3; ++i) {
        // With w at 0 the axis is transformed as a direction, and any translation in R has no
        // effect.
        math::Vector4 axis(0.0f, 0.0f, 0.0f, 0.0f);
        (i == 0 ? axis.x : i == 1 ? axis.y : axis.z) = 1.0f;
        const math::Vector4 v = math::Vec4Transform(axis, R);
        const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
        int pair = 0;
        if (ay > ax && ay > az) {
            pair = 1;
        } else if (az > ax && az > ay) {
            pair = 2;
        }
        // The sign of the dominant component decides the flip: v = (0.1, -0.9, 0.3) gives pair 1
        // and flip 1.
        const float chosen = pair == 0 ? v.x : pair == 1 ? v.y : v.z;
        g_iKeyPairs[i] = pair;
        g_iKeyFlips[i] = chosen < 0.0f ? 1 : 0;
    }
    // The four transforms get the same mapping, so a key keeps its direction when the drag mode
    // changes.
    for (KEYSHIFT* p : {static_cast<KEYSHIFT*>(&g_SampleShift), static_cast<KEYSHIFT*>(&g_SampleScale),
                        static_cast<KEYSHIFT*>(&g_VolumeShift), static_cast<KEYSHIFT*>(&g_VolumeScale)}) {
        p->SetKeyPairs(g_iKeyPairs[0], g_iKeyPairs[1], g_iKeyPairs[2]);
        p->SetFlips(g_iKeyFlips[0], g_iKeyFlips[1], g_iKeyFlips[2]);
    }
}
