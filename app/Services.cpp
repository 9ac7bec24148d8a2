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

void UpdateKeyAxisMapping() {}
math::Matrix GetDragTransformMatrix(DragTransform) { return math::MatrixIdentity(); }

void SendFrameReport() {}
bool StartClusterNode() {
    // Without the cluster link a node would wait for frame permits that never come.
    std::fprintf(stderr, "Cluster mode is not available: running as a single window\n");
    return false;
}
void StopClusterNode() {}

void SelectTab(int iTab) { g_iCurrentTab = iTab; }

