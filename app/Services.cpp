#include "app/Services.h"

#include <cstdio>

#include "app/App.h"
#include "platform/math/Math.h"

// Until their modules exist: no joystick, no cluster link, and no
// renderers (g_pVolRen and g_pVistrel stay null, so the renderer calls below are never reached
// with an object).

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
void OnFocusContextEvent(int) {}
void VistrelSetCursorPosition(float, float) {}

VolRen* VolRenCreate() { return nullptr; }
void VolRenDelete(VolRen*) {}
void VolRenOpenVolumeDialog(VolRen*) {}
void VolRenLoadDatFile(VolRen*, const std::string&) {}
void VolRenOpenTransferFunctionDialog(VolRen*) {}
void VolRenUpdateTransferFunction(VolRen*) {}
void VolRenSetSliceCount(VolRen*, int) {}
void VolRenSetPosition(VolRen*, float, float, float) {}
std::uint8_t* VolRenGetTransferFunction(VolRen*, int* pFormat, int* pEntries) {
    *pFormat = 0;
    *pEntries = 0;
    return nullptr;
}

// Without the palette editor the palette stays as it is (as after Cancel).
int RunPaletteEditor(std::uint8_t (*)[3], std::uint8_t*) { return 0; }

void DeleteRenderers() {
    g_pVolRen = nullptr;
    g_pVistrel = nullptr;
}
