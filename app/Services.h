#pragma once
// What the start-up and frame code needs of the application's other modules: project loading,
// the command line, the joystick, the keyboard-driven transforms, the cluster link, the tab
// pages, the volume and focus+context renderers. Each is minimal here until its module is
// built: the calls stand where the frame and device code makes them.
#include <cstdint>
#include <string>

#include "platform/framework/WindowMessages.h"

#include "platform/gfx/Device.h"
#include "platform/math/Types.h"

class VolRen;

/// Reads the program's own options; true in cluster mode. Sets g_wszFileOption.
bool ParseCommandLine();
/// Opens a project file (replacing the current project).
void OpenProject(const std::string& path);

void InitJoystick();
void HandleJoystickInput();
/// True when a joystick was found (its status line is shown then).
bool IsJoystickInitialised();
/// The joystick set-up dialog: while open it is all the frame draws.
bool IsJoystickSetupOpen();
void RenderJoystickSetup(gfx::Device* pd3dDevice, float fElapsedTime);
void DeleteJoystickHandler();
/// While the joystick set-up dialog is open it gets every window message.
void JoystickSetupMsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
/// Opens the joystick set-up dialog.
void ShowJoystickSetup();

/// Chooses the key pairs of the drag transforms from the scene's rotation.
void UpdateKeyAxisMapping();

/// The drag transforms of the scene, the sample and the volume.
enum class DragTransform { SceneShift, SampleShift, SampleScale, VolumeShift, VolumeScale };
math::Matrix GetDragTransformMatrix(DragTransform which);

/// Reports the finished frame to the cluster master.
void SendFrameReport();
/// Waits for the master's wall layout and starts the receive thread; false, with the reason
/// shown and the sockets closed, when the node cannot join the wall.
bool StartClusterNode();
/// Wakes and joins the receive thread, then deletes the node's sockets.
void StopClusterNode();

/// Shows the controls of one tab page and hides the others.
void SelectTab(int iTab);

// The volume renderer and the focus+context renderer, when they exist.
void VolRenOnCreateDevice(gfx::Device* pd3dDevice);
void VolRenOnResetDevice();
void VolRenOnLostDevice();
void VolRenOnDestroyDevice();
void VolRenOnFrameMove(const math::Vector3& corner0, const math::Vector3& corner1,
                       const math::Matrix& mWorldView, const math::Matrix& mProj);
void VolRenRender();
void VistrelOnCreateDevice(gfx::Device* pd3dDevice);
void VistrelOnResetDevice(unsigned width, unsigned height);
void VistrelOnLostDevice();
void VistrelOnDestroyDevice();
void VistrelOnFrameMove(const math::Vector4& fieldScale, const math::Matrix& mClip,
                        const math::Matrix& mView, const math::Matrix& mViewInvTrans);
void VistrelRenderMeshes(const math::Vector4& color1, const math::Vector4& color2);
void VistrelComposite();
void DeleteRenderers();

class ParticleSystem;
class Vistrel;
/// Creates the focus+context renderer on first use and hands it the current project's field.
Vistrel* EnsureVistrel();
/// Hands the focus+context renderer, when there is one, the project's field (null: none).
void HandVistrelToProject(ParticleSystem* pProject);
/// The controls of the focus+context page ("Show", meshes, textures, shaders, sliders).
void OnFocusContextEvent(int nControlID);
/// The focus+context cursor in 0..1 of the back buffer's width and height.
void VistrelSetCursorPosition(float x, float y);

class VolRen;
// The volume renderer's operations that the volume handlers use. Each copes with a renderer
// that holds no volume (and with null).
VolRen* VolRenCreate();
void VolRenDelete(VolRen* pVolRen);
/// The "Load Volume" file dialog, then the chosen header and voxels.
void VolRenOpenVolumeDialog(VolRen* pVolRen);
void VolRenLoadDatFile(VolRen* pVolRen, const std::string& path);
void VolRenOpenTransferFunctionDialog(VolRen* pVolRen);
void VolRenUpdateTransferFunction(VolRen* pVolRen);
void VolRenSetSliceCount(VolRen* pVolRen, int iSlices);
void VolRenSetPosition(VolRen* pVolRen, float x, float y, float z);
/// The renderer's transfer-function table (red, green, blue, alpha per voxel value), null while
/// it holds no volume; the voxel format (0 8-bit, 1 16-bit) and the number of entries.
std::uint8_t* VolRenGetTransferFunction(VolRen* pVolRen, int* pFormat, int* pEntries);

/// The palette editor on a copy of the transfer function: 256 (red, green, blue) triples and 256
/// alpha values, edited in place; 1 when it was closed with OK.
int RunPaletteEditor(std::uint8_t (*pColors)[3], std::uint8_t* pAlpha);
