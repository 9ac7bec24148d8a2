/*
 * Opens the first controller and keeps its latest reading in m_State for callers to fetch after
 * Poll. Init resets that state and records which inputs exist, and Reinit clears the records
 * before running Init again. With no device open, Poll still succeeds and the state stays at rest.
 */
#include "app/JoyHandler.h"

#include <cmath>
#include <numbers>

namespace {

os::JoystickState ZeroState() {
    os::JoystickState s{};
    // Hats start centred: a zero angle would read as north until the first successful read.
    s.povs.fill(os::kPovCentred);
    return s;
}

} // namespace

JoyHandler::JoyHandler(HWND window) { m_bInitialised = SUCCEEDED(Init(window, 10000)); }

JoyHandler::~JoyHandler() {
    if (m_pDevice) {
        m_pDevice->Unacquire();
    }
}

HRESULT JoyHandler::Init(HWND window, std::int32_t range) {
    m_hWnd = window;
    m_iAxisRange = range;
    m_State = ZeroState();
    m_pDevice = os::Joysticks().OpenFirst(range);
    if (!m_pDevice) {
        return E_FAIL;
    }
    const os::JoystickPresence presence = m_pDevice->Presence();
    for (int i = 0; i < 12; ++i) {
        m_bPresent[i] = presence[static_cast<std::size_t>(i)];
    }
    m_iSliderCount = int(m_bPresent[kJoySlider0]) + int(m_bPresent[kJoySlider1]);
    m_iPOVCount = 0;
    for (int i = 0; i < 4; ++i) {
        m_iPOVCount += int(m_bPresent[kJoyPov0 + i]);
    }
    return S_OK;
}

void JoyHandler::Reinit(HWND window, std::int32_t range) {
    if (m_pDevice) {
        m_pDevice->Unacquire();
        m_pDevice.reset();
    }
    // Init fills the flags and counts only after a device opened, so they are cleared here in case
    // this attempt fails.
    for (bool& b : m_bPresent) {
        b = false;
    }
    m_iSliderCount = 0;
    m_iPOVCount = 0;
    m_bInitialised = SUCCEEDED(Init(window, range));
}

HRESULT JoyHandler::Poll() {
    if (!m_pDevice) {
        return S_OK;
    }
    if (m_pDevice->Poll(m_State) == os::JoystickStatus::Ok) {
        return S_OK;
    }
    // The device is acquired lazily here; one that keeps reporting lost input (another program
    // holds it) is tried again next frame rather than stalling this one.
    for (int i = 0; i < kMaxAcquireTries; ++i) {
        // Any answer other than lost input ends the loop, success or not. The state is not read
        // again in this call, so fresh values arrive with the next Poll.
        if (m_pDevice->Acquire() != os::JoystickStatus::InputLost) {
            break;
        }
    }
    return S_OK;
}

void JoyHandler::GetPOVXY(int n, std::int32_t* x, std::int32_t* y) const {
    // An index outside 0 to 3 reads as a centred hat instead of reaching past the array.
    const std::uint32_t v = (n >= 0 && n < 4) ? m_State.povs[static_cast<std::size_t>(n)]
                                              : os::kPovCentred;
    if (v == os::kPovCentred) {
        *x = 0;
        *y = 0;
        return;
    }
    // The angle comes in hundredths of a degree, clockwise from north: 9000 gives (1000, 0) and
    // 4500 gives (707, 707).
    const double a = static_cast<double>(v) / 100.0 * std::numbers::pi / 180.0;
    *x = static_cast<std::int32_t>(std::floor(1000.0 * std::sin(a) + 0.5));
    *y = static_cast<std::int32_t>(std::floor(1000.0 * std::cos(a) + 0.5));
}
