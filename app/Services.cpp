#include "app/Services.h"

#include "app/App.h"
#include "platform/math/Math.h"

// Until its module exists: no joystick. The renderers' calls live in Renderers.cpp, the render
// node's in Cluster.cpp.

void InitJoystick() {}
void HandleJoystickInput() {}
bool IsJoystickInitialised() { return false; }
bool IsJoystickSetupOpen() { return false; }
void RenderJoystickSetup(gfx::Device*, float) {}
void DeleteJoystickHandler() {}
void JoystickSetupMsgProc(HWND, UINT, WPARAM, LPARAM) {}
void ShowJoystickSetup() {}

// Without the palette editor the palette stays as it is (as after Cancel).
int RunPaletteEditor(std::uint8_t (*)[3], std::uint8_t*) { return 0; }
