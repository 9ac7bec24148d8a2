#pragma once
// Game controllers: the first attached joystick (or six-axis space mouse) read as six axes, two
// sliders, four hats and 128 buttons. JoystickSystem finds devices; the SDL one is the default,
// FakeJoystickSystem stands in for tests and benchmarks.
#include <array>
#include <cstdint>
#include <memory>

namespace os {

/// One read of a controller. Axes and sliders lie in -range … +range (the range given to
/// Open); a hat is its direction in hundredths of a degree clockwise from north, or
/// kPovCentred; a pressed button has the high bit of its byte set.
struct JoystickState {
    std::array<std::int32_t, 6> axes{};    ///< X, Y, Z, X rotation, Y rotation, Z rotation
    std::array<std::int32_t, 2> sliders{}; ///< slider 0, slider 1
    std::array<std::uint32_t, 4> povs{};   ///< POV 0 … 3
    std::array<std::uint8_t, 128> buttons{};
};
inline constexpr std::uint32_t kPovCentred = 0xFFFFFFFFu;

/// What a controller has: X, Y, Z, X rotation, Y rotation, Z rotation, slider 0, slider 1,
/// POV 0 … 3.
using JoystickPresence = std::array<bool, 12>;

enum class JoystickStatus { Ok, InputLost, Failed };

class JoystickDevice {
public:
    virtual ~JoystickDevice() = default;
    virtual JoystickPresence Presence() const = 0;
    /// Reads the current state; InputLost when the device must be acquired first (or was
    /// unplugged), and `state` is then left as it was.
    virtual JoystickStatus Poll(JoystickState& state) = 0;
    /// Takes the device for reading; InputLost while it cannot be had.
    virtual JoystickStatus Acquire() = 0;
    virtual void Unacquire() = 0;
};

class JoystickSystem {
public:
    virtual ~JoystickSystem() = default;
    /// The first attached controller, its axes scaled to -range … +range; null when none.
    virtual std::unique_ptr<JoystickDevice> OpenFirst(std::int32_t range) = 0;
};

/// The current system (SDL's by default).
JoystickSystem& Joysticks();
/// Makes `system` current (not owned); nullptr restores SDL's.
void SetJoysticks(JoystickSystem* system);

/// A controller whose state the test sets. Devices opened from it share its state, so a test
/// moves the sticks after the program has opened the device.
class FakeJoystickSystem : public JoystickSystem {
public:
    std::unique_ptr<JoystickDevice> OpenFirst(std::int32_t range) override;

    bool attached = true;
    JoystickPresence presence{true, true, true, true, true, true, true, true,
                              true, true, true, true};
    /// Raw values in -range … +range of the opened device.
    JoystickState state{};
    /// Polls answered with InputLost before reads succeed again (each Acquire also consumes
    /// one while `acquireLost` is set).
    int lostPolls = 0;
    /// Acquire keeps answering InputLost while this is set.
    bool acquireLost = false;
    int polls = 0;
    int acquires = 0;
    std::int32_t openedRange = 0;
};

/// A joystick that SDL itself simulates (tests of the SDL device without hardware): attached
/// on construction, unplugged by Detach or destruction. Values in SDL's own units: axes
/// -32768 … 32767, hats as SDL's direction bits (1 up, 2 right, 4 down, 8 left).
class SdlVirtualJoystick {
public:
    SdlVirtualJoystick(int axes, int buttons, int hats);
    ~SdlVirtualJoystick();
    SdlVirtualJoystick(const SdlVirtualJoystick&) = delete;
    SdlVirtualJoystick& operator=(const SdlVirtualJoystick&) = delete;
    bool attached() const { return m_index >= 0; }
    void SetAxis(int axis, std::int16_t value);
    void SetButton(int button, bool pressed);
    void SetHat(int hat, std::uint8_t bits);
    void Detach();

private:
    int m_index = -1;
    void* m_joystick = nullptr; // SDL_Joystick, opened so that values can be set
};

} // namespace os
