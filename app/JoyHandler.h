#pragma once
// The first attached game controller (joystick or six-axis space mouse), read once per frame,
// and the assignments of its axes and buttons to the program's joystick actions.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/framework/WindowMessages.h"
#include "platform/os/Joystick.h"
#include "platform/os/Result.h"

/// One assignment of a controller input to what the program does with it.
struct JoyAction {
    std::string name;
    std::int32_t id = -1;
    /// Axis actions: index 0 … 15 into the input vector; button actions: button 0 … 127;
    /// -1 unassigned.
    std::int32_t input = -1;
    bool isButton = false;
    /// Button actions: fire in every frame while held instead of only when pressed.
    bool repeat = false;
    bool operator==(const JoyAction&) const = default;
};

/// Presence flag indices.
enum JoyPresence { kJoyX, kJoyY, kJoyZ, kJoyRx, kJoyRy, kJoyRz, kJoySlider0, kJoySlider1, kJoyPov0 };

class JoyHandler {
public:
    explicit JoyHandler(HWND window);
    virtual ~JoyHandler();
    JoyHandler(const JoyHandler&) = delete;
    JoyHandler& operator=(const JoyHandler&) = delete;

    /// Finds the first controller and scales its axes to -range … +range.
    HRESULT Init(HWND window, std::int32_t range);
    /// Drops the earlier device and tries again (a controller plugged in since start-up).
    void Reinit(HWND window, std::int32_t range);
    /// Reads the state; a lost device is re-acquired and the previous state kept.
    HRESULT Poll();
    /// POV n as a direction with components in -1000 … 1000 (north (0, 1000), centred (0, 0)).
    void GetPOVXY(int n, std::int32_t* x, std::int32_t* y) const;

    bool IsInitialised() const { return m_bInitialised; }
    std::int32_t GetAxisRange() const { return m_iAxisRange; }
    bool IsPresent(int i) const { return m_bPresent[i]; }
    const os::JoystickState& GetState() const { return m_State; }

    /// How often Poll acquires a device that keeps reporting lost input before it gives up for
    /// the frame (the next frame tries again).
    static constexpr int kMaxAcquireTries = 8;

protected:
    HWND m_hWnd = nullptr;
    std::unique_ptr<os::JoystickDevice> m_pDevice;
    std::int32_t m_iAxisRange = 10000;
    std::int32_t m_iSliderCount = 0;
    std::int32_t m_iPOVCount = 0;
    bool m_bInitialised = false;
    bool m_bPresent[12] = {};
    os::JoystickState m_State{};
};
