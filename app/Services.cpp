#include "app/Services.h"

#include <cstdio>

#include "app/App.h"
#include "platform/math/Math.h"

// Until their modules exist: no joystick, identity drag transforms, and no
// renderers (g_pVolRen and g_pVistrel stay null, so the renderer calls below are never reached
// with an object).

void InitJoystick() {}
void HandleJoystickInput() {}
bool IsJoystickInitialised() { return false; }
bool IsJoystickSetupOpen() { return false; }
void RenderJoystickSetup(gfx::Device*, float) {}
void DeleteJoystickHandler() {}

void UpdateKeyAxisMapping() {}
math::Matrix GetDragTransformMatrix(DragTransform) { return math::MatrixIdentity(); }

void SelectTab(int iTab) { g_iCurrentTab = iTab; }

void VolRenOnCreateDevice(gfx::Device*) {}
void VolRenOnResetDevice() {}
void VolRenOnLostDevice() {}
void VolRenOnDestroyDevice() {}
void VolRenOnFrameMove(const math::Vector3&, const math::Vector3&, const math::Matrix&,
                       const math::Matrix&) {}
void VolRenRender() {}
void VistrelOnCreateDevice(gfx::Device*) {}
void VistrelOnResetDevice(unsigned, unsigned) {}
void VistrelOnLostDevice() {}
void VistrelOnDestroyDevice() {}
void VistrelOnFrameMove(const math::Vector4&, const math::Matrix&, const math::Matrix&,
                        const math::Matrix&) {}
void VistrelRenderMeshes(const math::Vector4&, const math::Vector4&) {}
void VistrelComposite() {}
void DeleteRenderers() {
    g_pVolRen = nullptr;
    g_pVistrel = nullptr;
}
