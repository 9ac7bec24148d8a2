#include "app/Services.h"

#include <cstdio>

#include "app/App.h"
#include "platform/math/Math.h"

// Until their modules exist: no joystick and identity drag transforms. The renderers' calls
// live in Renderers.cpp.

void InitJoystick() {}
void HandleJoystickInput() {}
bool IsJoystickInitialised() { return false; }
bool IsJoystickSetupOpen() { return false; }
void RenderJoystickSetup(gfx::Device*, float) {}
void DeleteJoystickHandler() {}

void UpdateKeyAxisMapping() {}
math::Matrix GetDragTransformMatrix(DragTransform) { return math::MatrixIdentity(); }

void SelectTab(int iTab) { g_iCurrentTab = iTab; }

