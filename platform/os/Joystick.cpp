/*
 * Reads game controllers through SDL, or from a fake whose state is set by hand, behind one pair
 * of interfaces. Joysticks() picks the current system, OpenFirst returns a device, and the caller
 * must Acquire it before Poll delivers a state. When Poll answers InputLost, the caller acquires
 * again and retries. SdlVirtualJoystick works from the other end: it attaches a simulated
 * controller to SDL, which the SDL system can then open like a real one.
 */
#include "platform/os/Joystick.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace os {

namespace {

// SDL reports axes in -32768 … 32767 and hats as direction bits; the program wants the axis
// range it asked for and hat angles in hundredths of a degree.
std::uint32_t PovFromHat(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    // A centred hat lands here, and so does any bit pattern that is not one of the eight
    // directions.
    default: return kPovCentred;
    }
}

// Maps -32767 … 32767 onto -range … range, rounding toward zero: v = 16384 with range 1000 gives
// 500. Raising -32768 to -32767 first keeps both ends symmetric. The product is 64-bit because a
// range above 65538 would overflow 32 bits. The range must not be negative, since clamp needs its
// lower bound first.
std::int32_t ScaleAxis(Sint16 v, std::int32_t range) {
    const std::int64_t scaled = (static_cast<std::int64_t>(std::max<Sint16>(v, -32767)) * range) / 32767;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, -range, range));
}

// Owns the open SDL handle and closes it on destruction, hence no copying. Starts unacquired, so a
// Poll before the first Acquire returns InputLost.
class SdlJoystickDevice final : public JoystickDevice {
public:
    SdlJoystickDevice(SDL_Joystick* joystick, std::int32_t range)
        : m_joystick(joystick), m_range(range) {}
    ~SdlJoystickDevice() override { SDL_JoystickClose(m_joystick); }
    SdlJoystickDevice(const SdlJoystickDevice&) = delete;
    SdlJoystickDevice& operator=(const SdlJoystickDevice&) = delete;

    JoystickPresence Presence() const override {
        JoystickPresence p{};
        const int axes = SDL_JoystickNumAxes(m_joystick);
        // Slots 0 to 7 stand for axes and 8 to 11 for hats; a stick with three axes and one hat
        // sets 0, 1, 2 and 8.
        for (int i = 0; i < 8; ++i) {
            p[static_cast<std::size_t>(i)] = i < axes;
        }
        const int hats = SDL_JoystickNumHats(m_joystick);
        for (int i = 0; i < 4; ++i) {
            p[static_cast<std::size_t>(8 + i)] = i < hats;
        }
        return p;
    }

    JoystickStatus Poll(JoystickState& state) override {
        SDL_JoystickUpdate();
        // Losing the device also drops the acquisition, so polling resumes only after another
        // successful Acquire.
        if (!m_acquired || !SDL_JoystickGetAttached(m_joystick)) {
            m_acquired = false;
            return JoystickStatus::InputLost;
        }
        // Filled locally and assigned at the end, so the caller's state is replaced as a whole.
        // Controls the device lacks read as zero.
        JoystickState s{};
        const int axes = std::min(SDL_JoystickNumAxes(m_joystick), 8);
        for (int i = 0; i < axes; ++i) {
            const std::int32_t v = ScaleAxis(SDL_JoystickGetAxis(m_joystick, i), m_range);
            // SDL axes 6 and 7 become sliders 0 and 1.
            if (i < 6) {
                s.axes[static_cast<std::size_t>(i)] = v;
            } else {
                s.sliders[static_cast<std::size_t>(i - 6)] = v;
            }
        }
        // Zero would mean "up", so absent hats must be set to centred explicitly.
        s.povs.fill(kPovCentred);
        const int hats = std::min(SDL_JoystickNumHats(m_joystick), 4);
        for (int i = 0; i < hats; ++i) {
            s.povs[static_cast<std::size_t>(i)] = PovFromHat(SDL_JoystickGetHat(m_joystick, i));
        }
        const int buttons = std::min(SDL_JoystickNumButtons(m_joystick), 128);
        for (int i = 0; i < buttons; ++i) {
            s.buttons[static_cast<std::size_t>(i)] = SDL_JoystickGetButton(m_joystick, i) ? 0x80 : 0;
        }
        state = s;
        return JoystickStatus::Ok;
    }

    JoystickStatus Acquire() override {
        SDL_JoystickUpdate();
        // SDL has no exclusive acquisition; being attached is the only condition.
        m_acquired = SDL_JoystickGetAttached(m_joystick) == SDL_TRUE;
        return m_acquired ? JoystickStatus::Ok : JoystickStatus::InputLost;
    }
    void Unacquire() override { m_acquired = false; }

private:
    SDL_Joystick* m_joystick;
    std::int32_t m_range;
    bool m_acquired = false;
};

class SdlJoystickSystem final : public JoystickSystem {
public:
    std::unique_ptr<JoystickDevice> OpenFirst(std::int32_t range) override {
        // Set only after success, so a failed start of SDL's joystick part is tried again on the
        // next call.
        if (!m_init) {
            if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
                return nullptr;
            }
            m_init = true;
        }
        SDL_JoystickUpdate();
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            // A controller that fails to open is passed over in favour of the next one.
            if (SDL_Joystick* j = SDL_JoystickOpen(i)) {
                return std::make_unique<SdlJoystickDevice>(j, range);
            }
        }
        return nullptr;
    }

private:
    bool m_init = false;
};

SdlJoystickSystem& DefaultSystem() {
    static SdlJoystickSystem system;
    return system;
}

constinit std::atomic<JoystickSystem*> g_current{nullptr};

// Keeps only a reference to its FakeJoystickSystem, so that system must outlive the devices it
// opened. Changes to its fields show at the next call.
class FakeJoystickDevice final : public JoystickDevice {
public:
    explicit FakeJoystickDevice(FakeJoystickSystem& owner) : m_owner(owner) {}
    JoystickPresence Presence() const override { return m_owner.presence; }
    JoystickStatus Poll(JoystickState& state) override {
        ++m_owner.polls;
        if (!m_owner.attached) {
            return JoystickStatus::Failed;
        }
        // Each lost poll uses up one count: with lostPolls = 2, two polls return InputLost and the
        // third delivers the state.
        if (m_owner.lostPolls > 0) {
            --m_owner.lostPolls;
            return JoystickStatus::InputLost;
        }
        state = m_owner.state;
        return JoystickStatus::Ok;
    }
    JoystickStatus Acquire() override {
        ++m_owner.acquires;
        if (!m_owner.attached || m_owner.acquireLost) {
            return JoystickStatus::InputLost;
        }
        return JoystickStatus::Ok;
    }
    void Unacquire() override {}

private:
    FakeJoystickSystem& m_owner;
};

} // namespace

JoystickSystem& Joysticks() {
    JoystickSystem* s = g_current.load();
    return s != nullptr ? *s : DefaultSystem();
}

void SetJoysticks(JoystickSystem* system) { g_current.store(system); }

std::unique_ptr<JoystickDevice> FakeJoystickSystem::OpenFirst(std::int32_t range) {
    if (!attached) {
        return nullptr;
    }
    // The range is recorded but not applied; the state's values are handed out unscaled.
    openedRange = range;
    return std::make_unique<FakeJoystickDevice>(*this);
}

// If any step fails, m_joystick stays null and the setters do nothing.
SdlVirtualJoystick::SdlVirtualJoystick(int axes, int buttons, int hats) {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        return;
    }
    m_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    if (m_index >= 0) {
        m_joystick = SDL_JoystickOpen(m_index);
    }
}

SdlVirtualJoystick::~SdlVirtualJoystick() {
    Detach();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void SdlVirtualJoystick::SetAxis(int axis, std::int16_t value) {
    if (m_joystick != nullptr) {
        SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(m_joystick), axis, value);
    }
}

void SdlVirtualJoystick::SetButton(int button, bool pressed) {
    if (m_joystick != nullptr) {
        SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(m_joystick), button,
                                     pressed ? SDL_PRESSED : SDL_RELEASED);
    }
}

void SdlVirtualJoystick::SetHat(int hat, std::uint8_t bits) {
    if (m_joystick != nullptr) {
        SDL_JoystickSetVirtualHat(static_cast<SDL_Joystick*>(m_joystick), hat, bits);
    }
}

// Can be called repeatedly, since the null handle and the index -1 mark what is already done. The
// destructor relies on this after an explicit Detach.
void SdlVirtualJoystick::Detach() {
    if (m_joystick != nullptr) {
        SDL_JoystickClose(static_cast<SDL_Joystick*>(m_joystick));
        m_joystick = nullptr;
    }
    if (m_index >= 0) {
        SDL_JoystickDetachVirtual(m_index);
        m_index = -1;
    }
    SDL_JoystickUpdate();
}

} // namespace os
