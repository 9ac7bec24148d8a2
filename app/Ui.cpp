// The interface state shared by the input routing and the handlers, the full-screen pause
// around modal windows, and the about box.
#include "app/Ui.h"

#include <sstream>

#include "platform/framework/DXUT.h"
#include "platform/os/Modal.h"

// Holds the interface state as plain globals and brackets modal windows with a switch out of full
// screen. PauseFullScreen records in g_bFullScreenPaused whether it toggled, and ResumeFullScreen
// toggles back only on that record, so the two belong in a pair around a window. The about text is
// composed afresh for each showing and passed to the os::Modal() message box.
HWND g_hWnd = nullptr;
std::int32_t g_iKeyPairs[3] = {0, 1, 2};
std::int32_t g_iKeyFlips[3] = {0, 0, 0};
bool g_bFullScreenPaused = false;
std::array<std::uint32_t, 16> g_CustomColors{};
math::Vector3 g_vJoySceneTranslation{0.0f, 0.0f, 0.0f};
math::Vector3 g_vJoySceneAngles{0.0f, 0.0f, 0.0f};
math::Vector3 g_vJoySamplePosition{0.0f, 0.0f, 0.0f};
math::Vector3 g_vJoySampleScale{1.0f, 1.0f, 1.0f};

namespace {

constexpr const char* kWindowTitle = "Strevane 0.81";
constexpr const char* kEditionLine = " 0.81, OpenGL 4.5 core edition";

} // namespace

void PauseFullScreen() {
    const DXUTDeviceSettings settings = DXUTGetDeviceSettings();
    // The flag is assigned on each call: starting windowed stores false, so the matching resume
    // does nothing. Pauses must not nest, because a second one would find a windowed state and
    // lose the record.
    g_bFullScreenPaused = !settings.pp.Windowed;
    if (g_bFullScreenPaused) {
        DXUTToggleFullScreen();
    }
}

void ResumeFullScreen() {
    if (g_bFullScreenPaused) {
        DXUTToggleFullScreen();
        g_bFullScreenPaused = false;
    }
}

std::string ComposeAboutText() {
    std::ostringstream text;
    // clang-format off
    text << "Strevane" << "\n"
         << "Version Info:" << kEditionLine << "\n"
         << "\n"
         << "This system uses the following technologies:" << "\n"
         << "- Tarnwell" << "\n"
         << "- Vistrel" << "\n"
         << "- Quenlar" << "\n"
         << "- Ostrand" << "\n"
         << "\n"
         << "Lead Developer:" << "\n"
         << "Maren Holt" << "\n"
         << "\n"
         << "Developers:" << "\n"
         << "Ilja Brenner" << "\n"
         << "Sofie Lindqvist" << "\n"
         << "Tomas Reiter" << "\n"
         << "Ana Kovac";
    // clang-format on
    return text.str();
}

void ShowAboutBox() {
    os::Modal().MessageBox(ComposeAboutText(), kWindowTitle, os::MessageIcon::Information,
                           os::MessageButtons::Ok);
}
