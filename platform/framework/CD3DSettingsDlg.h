#pragma once
// The framework's settings dialog: windowed or full screen, resolution, vertical sync, device
// type. While active it is the only thing drawn and the only thing receiving messages; F2
// closes it. "OK" applies the choice through the device life cycle.
#include "platform/framework/CDXUTDialog.h"
#include "platform/framework/DXUT.h"

class CD3DSettingsDlg {
public:
    // Control IDs of the dialog.
    enum : int {
        kIdStatic = 1,
        kIdWindowed,
        kIdFullScreen,
        kIdResolution,
        kIdVSync,
        kIdDeviceType,
        kIdOk,
        kIdCancel,
    };

    CD3DSettingsDlg();
    void Init(CDXUTDialogResourceManager* pManager);
    HRESULT OnCreateDevice(gfx::Device* pd3dDevice);
    HRESULT OnResetDevice();
    void OnLostDevice();
    void OnDestroyDevice();
    HRESULT OnRender(float fElapsedTime);
    /// Messages while active; F2 (key-down) closes the dialog.
    LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    /// Reads the current device settings into the controls.
    void Refresh();
    bool IsActive() const { return m_bActive; }
    void SetActive(bool bActive);
    CDXUTDialog* GetDialogControl() { return &m_Dialog; }
    /// The settings the controls describe now.
    DXUTDeviceSettings GetChosenSettings() const;
    /// Applies the controls' settings (what "OK" does) and closes the dialog.
    HRESULT Apply();

private:
    static void StaticOnEvent(UINT nEvent, int nControlID, CDXUTControl* pControl, void* pContext);
    void OnEvent(UINT nEvent, int nControlID);
    CDXUTDialog m_Dialog;
    DXUTDeviceSettings m_Settings;
    bool m_bActive = false;
};
