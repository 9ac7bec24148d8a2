#include "app/Services.h"

#include <cstdio>

#include "app/App.h"
#include "platform/math/Math.h"

// Until their modules exist: no joystick, no cluster link and identity drag transforms. The
// renderers' calls live in Renderers.cpp.

void InitJoystick() {}
void HandleJoystickInput() {}
bool IsJoystickInitialised() { return false; }
bool IsJoystickSetupOpen() { return false; }
void RenderJoystickSetup(gfx::Device*, float) {}
void DeleteJoystickHandler() {}
void JoystickSetupMsgProc(HWND, UINT, WPARAM, LPARAM) {}
void ShowJoystickSetup() {}

void SendFrameReport() {}
bool StartClusterNode() {
    // Without the cluster link a node would wait for frame permits that never come.
    std::fprintf(stderr, "Cluster mode is not available: running as a single window\n");
    return false;
}
void StopClusterNode() {}

// Without the palette editor the palette stays as it is (as after Cancel).
int RunPaletteEditor(std::uint8_t (*)[3], std::uint8_t*) { return 0; }
