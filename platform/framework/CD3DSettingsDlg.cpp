/*
 * Shows a small dialog for display mode, resolution, device type and vertical sync, and recreates
 * the device with the choices. Activating it copies the current device settings into m_Settings
 * and from there into the controls. The controls hold the user's edits until OK, when
 * GetChosenSettings lays them over that copy and Apply passes the result on. Cancel and F2 close
 * the dialog without applying anything. Init has to come first, as the other methods look up the
 * controls it adds.
 */
#include "platform/framework/CD3DSettingsDlg.h"

#include <SDL2/SDL.h>
#include <cstdint>
#include <utility>

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 200;

// Carries a size in a combo box item's data pointer, which is not an address and must not be
// dereferenced. 1280 x 720 becomes 0x050002D0. The width must stay below 32768 and the height
// below 65536 to survive the trip.
void* PackSize(int w, int h) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>((w << 16) | (h & 0xFFFF)));
}

std::pair<int, int> UnpackSize(void* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return {static_cast<int>((v >> 16) & 0xFFFF), static_cast<int>(v & 0xFFFF)};
}

} // namespace

CD3DSettingsDlg::CD3DSettingsDlg() = default;

void CD3DSettingsDlg::Init(CDXUTDialogResourceManager* pManager) {
    m_Dialog.Init(pManager, true);
    // The dialog is given this object's address, so the object must stay where it is while events
    // can arrive.
    m_Dialog.SetCallback(StaticOnEvent, this);
    m_Dialog.EnableCaption(true);
    m_Dialog.SetCaptionHeight(20);
    m_Dialog.SetCaptionText("Direct3D Settings");
    m_Dialog.SetSize(kWidth, kHeight);
    m_Dialog.SetBackgroundColors(0xE0202840, 0xE0202840, 0xE0101830, 0xE0101830);
    // Lets Init run again without adding the controls twice.
    m_Dialog.RemoveAllControls();
    m_Dialog.AddStatic(kIdStatic, "Display", 10, 8, 120, 22);
    m_Dialog.AddRadioButton(kIdWindowed, 1, "Windowed", 120, 8, 100, 22, true);
    m_Dialog.AddRadioButton(kIdFullScreen, 1, "Full screen", 230, 8, 110, 22);
    m_Dialog.AddStatic(0, "Resolution", 10, 40, 100, 22);
    m_Dialog.AddComboBox(kIdResolution, 120, 40, 220, 22);
    m_Dialog.GetComboBox(kIdResolution)->SetDropHeight(90);
    m_Dialog.AddStatic(0, "Device type", 10, 72, 100, 22);
    m_Dialog.AddComboBox(kIdDeviceType, 120, 72, 220, 22);
    // The order of these two items matters: the selection is set and read by index, 0 for HAL and
    // 1 for REF.
    m_Dialog.GetComboBox(kIdDeviceType)->AddItem("HAL", reinterpret_cast<void*>(std::uintptr_t(1)));
    m_Dialog.GetComboBox(kIdDeviceType)->AddItem("REF", reinterpret_cast<void*>(std::uintptr_t(2)));
    m_Dialog.AddCheckBox(kIdVSync, "Vertical sync", 120, 104, 200, 22);
    m_Dialog.AddButton(kIdOk, "OK", 120, 150, 100, 26);
    m_Dialog.AddButton(kIdCancel, "Cancel", 230, 150, 100, 26);
}

HRESULT CD3DSettingsDlg::OnCreateDevice(gfx::Device*) { return S_OK; }

// Centres the dialog in the back buffer: at 1280 x 720 it goes to (460, 260). The casts come
// before the subtraction so that a back buffer smaller than the dialog gives a negative position
// and not a huge unsigned one.
HRESULT CD3DSettingsDlg::OnResetDevice() {
    const gfx::SurfaceDesc* desc = DXUTGetBackBufferSurfaceDesc();
    if (desc) {
        m_Dialog.SetLocation((static_cast<int>(desc->Width) - kWidth) / 2,
                             (static_cast<int>(desc->Height) - kHeight) / 2);
    }
    return S_OK;
}

void CD3DSettingsDlg::OnLostDevice() {}

void CD3DSettingsDlg::OnDestroyDevice() {}

// Opening reloads the controls, which discards edits left from a cancelled visit. Closing drops
// the control focus so that it does not stay with a hidden dialog.
void CD3DSettingsDlg::SetActive(bool bActive) {
    m_bActive = bActive;
    if (bActive) {
        Refresh();
    } else {
        CDXUTDialog::ClearFocus();
    }
}

void CD3DSettingsDlg::Refresh() {
    m_Settings = DXUTGetDeviceSettings();
    const gfx::PresentParameters& pp = m_Settings.pp;
    m_Dialog.GetRadioButton(kIdWindowed)->SetChecked(pp.Windowed, true);
    m_Dialog.GetRadioButton(kIdFullScreen)->SetChecked(!pp.Windowed, true);
    CDXUTComboBox* res = m_Dialog.GetComboBox(kIdResolution);
    res->RemoveAllItems();
    const int current[2] = {static_cast<int>(pp.BackBufferWidth),
                            static_cast<int>(pp.BackBufferHeight)};
    static const int kSizes[][2] = {{640, 480},  {800, 600},   {1000, 700}, {1024, 768},
                                    {1280, 720}, {1280, 1024}, {1600, 900}, {1920, 1080}};
    bool haveCurrent = false;
    for (const auto& s : kSizes) {
        haveCurrent = haveCurrent || (s[0] == current[0] && s[1] == current[1]);
    }
    // A size outside the table, such as 1366 x 768, gets its own entry at the top, so that the
    // selection by data below has something to match. A width of 0 adds none.
    if (!haveCurrent && current[0] > 0) {
        res->AddItem(std::to_string(current[0]) + " x " + std::to_string(current[1]),
                     PackSize(current[0], current[1]));
    }
    for (const auto& s : kSizes) {
        res->AddItem(std::to_string(s[0]) + " x " + std::to_string(s[1]), PackSize(s[0], s[1]));
    }
    res->SetSelectedByData(PackSize(current[0], current[1]));
    m_Dialog.GetComboBox(kIdDeviceType)
        ->SetSelectedByIndex(m_Settings.DeviceType == gfx::DeviceType::Ref ? 1 : 0);
    m_Dialog.GetCheckBox(kIdVSync)->SetChecked(
        pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE && pp.PresentationInterval != 0);
    // Positions the dialog again, since the back buffer may have another size than when it was
    // last shown.
    OnResetDevice();
}

DXUTDeviceSettings CD3DSettingsDlg::GetChosenSettings() const {
    // Starts from the copy taken on opening, so settings without a control here pass through
    // unchanged.
    DXUTDeviceSettings s = m_Settings;
    auto& dlg = const_cast<CDXUTDialog&>(m_Dialog);
    s.pp.Windowed = dlg.GetRadioButton(kIdWindowed)->GetChecked();
    // Without a selected item the data is null and the size from m_Settings stays.
    if (void* data = dlg.GetComboBox(kIdResolution)->GetSelectedData()) {
        const auto [w, h] = UnpackSize(data);
        s.pp.BackBufferWidth = static_cast<std::uint32_t>(w);
        s.pp.BackBufferHeight = static_cast<std::uint32_t>(h);
    }
    // Full screen takes the desktop size of display 0 in place of the picked resolution. If SDL
    // video is not running or the query fails, the picked one stands.
    if (!s.pp.Windowed) {
        SDL_DisplayMode mode{};
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0) {
            s.pp.BackBufferWidth = static_cast<std::uint32_t>(mode.w);
            s.pp.BackBufferHeight = static_cast<std::uint32_t>(mode.h);
        }
    }
    s.DeviceType = dlg.GetComboBox(kIdDeviceType)->GetSelectedIndex() == 1 ? gfx::DeviceType::Ref
                                                                           : gfx::DeviceType::Hal;
    s.pp.PresentationInterval = dlg.GetCheckBox(kIdVSync)->GetChecked()
                                    ? D3DPRESENT_INTERVAL_ONE
                                    : D3DPRESENT_INTERVAL_IMMEDIATE;
    return s;
}

HRESULT CD3DSettingsDlg::Apply() {
    DXUTDeviceSettings s = GetChosenSettings();
    // The dialog closes before the device is created and stays closed whatever the result.
    SetActive(false);
    return DXUTCreateDeviceFromSettings(&s);
}

HRESULT CD3DSettingsDlg::OnRender(float fElapsedTime) {
    // Clears the whole target first, so the dialog stands on a plain background; without a device
    // the clear is skipped.
    if (gfx::Device* device = DXUTGetD3DDevice()) {
        device->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0xFF000020,
                      1.0f, 0);
    }
    return m_Dialog.OnRender(fElapsedTime);
}

LRESULT CD3DSettingsDlg::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // F2 is taken before the dialog's controls see it; returning 1 reports the message as handled.
    if (uMsg == WM_KEYDOWN && wParam == VK_F2) {
        SetActive(false);
        return 1;
    }
    return m_Dialog.MsgProc(hWnd, uMsg, wParam, lParam) ? 1 : 0;
}

// pContext is the object pointer that Init handed to SetCallback.
void CD3DSettingsDlg::StaticOnEvent(UINT nEvent, int nControlID, CDXUTControl*, void* pContext) {
    static_cast<CD3DSettingsDlg*>(pContext)->OnEvent(nEvent, nControlID);
}

// Changes to the other controls need no action here, because their state is read when OK is
// pressed.
void CD3DSettingsDlg::OnEvent(UINT, int nControlID) {
    switch (nControlID) {
    case kIdOk:
        Apply();
        break;
    case kIdCancel:
        SetActive(false);
        break;
    default:
        break;
    }
}
