#pragma once
// The joystick actions, the "Joystick Setup" dialog that assigns controller inputs to them, and
// their file "joystick.dat" in the working folder.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/JoyHandler.h"
#include "platform/framework/CDXUTDialog.h"
#include "platform/gfx/Device.h"
#include "platform/math/Types.h"

class JoyHandlerUI : public JoyHandler {
public:
    explicit JoyHandlerUI(HWND window);
    ~JoyHandlerUI() override;

    void CreateDialogControls();
    void ShowDialog();
    void RefreshControls();
    bool MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static void StaticOnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl,
                                 void* pUserContext);
    void OnGUIEvent(UINT nEvent, int nControlID);
    void AssignPressedButton();
    void OnFrameRender(gfx::Device* pd3dDevice, float fElapsedTime);
    /// False, with the list unchanged, when the file cannot be read or is not an action list.
    bool LoadAssignments(std::string_view fileName);
    /// False (after a message naming the file) when it cannot be written.
    bool SaveAssignments(std::string_view fileName);

    bool IsDialogOpen() const { return m_bDialogOpen; }
    bool IsSpaceMouse() const { return m_bSpaceMouse; }
    CDXUTDialog& GetDialog() { return m_Dialog; }
    std::vector<JoyAction>& Actions() { return m_Actions; }

private:
    std::vector<JoyAction> m_BackupActions;
    bool m_bDialogOpen = false;
    bool m_bSpaceMouse = false;
    bool m_bSpaceMousePending = false;
    CDXUTDialog m_Dialog;
    std::vector<JoyAction> m_Actions;

    friend void HandleJoystickInput();
};

extern JoyHandlerUI* g_pJoyHandlerUI;

/// The ten actions used when "joystick.dat" cannot be read.
std::vector<JoyAction> DefaultJoyActions();
/// "joystick.dat" as text; the file's rules for reading (false: not an action list).
std::string FormatJoyActions(const std::vector<JoyAction>& actions);
bool ParseJoyActions(std::string_view text, std::vector<JoyAction>& actions);

/// What HandleJoystickInput keeps from frame to frame; ResetJoystickFrameState returns it to
/// the start values.
struct JoyFrameState {
    std::array<std::int32_t, 6> smoothedAxes{};
    std::array<std::int32_t, 8> smoothedPov{};
    std::array<std::int32_t, 6> previousAxes{};
    std::array<std::uint8_t, 128> previousButtons{};
    std::array<float, 16> input{};
};
JoyFrameState& JoystickFrameState();
void ResetJoystickFrameState();
