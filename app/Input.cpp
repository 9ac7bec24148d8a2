// Window messages: the dialogs of the current state are offered each message first, then the
// current project's settings dialog, then the camera.
#include "app/App.h"
#include "app/ProjectDispatch.h"
#include "app/Services.h"
#include "core/ParticleSystem.h"

LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool* pbNoFurtherProcessing,
                void*) {
    g_DialogResourceManager.MsgProc(hWnd, uMsg, wParam, lParam);
    if (g_SettingsDlg.IsActive()) {
        g_SettingsDlg.MsgProc(hWnd, uMsg, wParam, lParam);
        return 0;
    }
    g_bDialogBusy = true;
    auto offer = [&](CDXUTDialog& dialog) {
        *pbNoFurtherProcessing = dialog.MsgProc(hWnd, uMsg, wParam, lParam);
        return *pbNoFurtherProcessing;
    };
    if (offer(g_MainDlg)) {
        return 0;
    }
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
    g_Camera.HandleMessages(hWnd, uMsg, wParam, lParam);
    return 0;
}

void KeyboardProc(UINT nChar, bool bKeyDown, bool, void*) {
    if (!bKeyDown || g_bDialogBusy) {
        return;
    }
    if (nChar == 'L') {
        OpenProjectDialog();
    }
}

void MouseProc(bool, bool, bool, bool, bool, int, int xPos, int yPos, void*) {
    g_iLastMouseX = xPos;
    g_iLastMouseY = yPos;
}
