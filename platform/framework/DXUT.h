#pragma once
// The application framework: one window with a GL 4.5 core context (SDL2), the device and its
// life cycle (create, reset, lost, destroy), the main loop with its timer, and window messages in
// the original numbering delivered to the program's callbacks.
//
// Order of the callbacks:
//   start-up       acceptable? -> modify settings -> created -> reset
//   resize, full-screen toggle, forced loss            lost -> reset
//   device change (settings dialog, REF toggle)  lost -> destroyed -> created -> reset
//   shut-down                                    lost -> destroyed
//   every frame    frame move (time, elapsed) -> frame render (time, elapsed)
//   every message  keyboard (key messages) -> mouse (mouse messages) -> message callback; the
//                  message callback's no-further-processing flag ends the framework's handling.
//
// Framework options on the command line (case-insensitive): -windowed, -fullscreen, -width:N,
// -height:N, -quitafterframe:N (exit code 0 after frame N), -screenshot:PATH (the back buffer
// of the last frame as a PNG). Other arguments are left to the program.
// Framework keys (unless the message callback asks for no further processing): Alt+Enter
// toggles full screen, Pause freezes the timer, Esc closes the window.
#include "platform/framework/WindowMessages.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Format.h"
#include "platform/os/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Behaviour flags of device creation (only recorded: GL has no such choice).
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x00000004;
inline constexpr DWORD D3DCREATE_PUREDEVICE = 0x00000010;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;

inline constexpr UINT D3DADAPTER_DEFAULT = 0;
inline constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
inline constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
inline constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

struct DXUTDeviceSettings {
    UINT AdapterOrdinal = D3DADAPTER_DEFAULT;
    gfx::DeviceType DeviceType = gfx::DeviceType::Hal;
    gfx::Format AdapterFormat = gfx::Format::X8R8G8B8;
    DWORD BehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    gfx::PresentParameters pp; // PresentationInterval: D3DPRESENT_INTERVAL_* (vsync)
};

// clang-format off
using LPDXUTCALLBACKISDEVICEACCEPTABLE = bool (*)(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                                                  gfx::Format BackBufferFormat, bool bWindowed, void* pUserContext);
using LPDXUTCALLBACKMODIFYDEVICESETTINGS = bool (*)(DXUTDeviceSettings* pDeviceSettings, const gfx::Caps* pCaps,
                                                    void* pUserContext);
using LPDXUTCALLBACKDEVICECREATED = HRESULT (*)(gfx::Device* pd3dDevice, const gfx::SurfaceDesc* pBackBufferSurfaceDesc,
                                                void* pUserContext);
using LPDXUTCALLBACKDEVICERESET = HRESULT (*)(gfx::Device* pd3dDevice, const gfx::SurfaceDesc* pBackBufferSurfaceDesc,
                                              void* pUserContext);
using LPDXUTCALLBACKDEVICELOST = void (*)(void* pUserContext);
using LPDXUTCALLBACKDEVICEDESTROYED = void (*)(void* pUserContext);
using LPDXUTCALLBACKFRAMEMOVE = void (*)(gfx::Device* pd3dDevice, double fTime, float fElapsedTime, void* pUserContext);
using LPDXUTCALLBACKFRAMERENDER = void (*)(gfx::Device* pd3dDevice, double fTime, float fElapsedTime, void* pUserContext);
using LPDXUTCALLBACKKEYBOARD = void (*)(UINT nChar, bool bKeyDown, bool bAltDown, void* pUserContext);
using LPDXUTCALLBACKMOUSE = void (*)(bool bLeftButtonDown, bool bRightButtonDown, bool bMiddleButtonDown,
                                     bool bSideButton1Down, bool bSideButton2Down, int nMouseWheelDelta,
                                     int xPos, int yPos, void* pUserContext);
using LPDXUTCALLBACKMSGPROC = LRESULT (*)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                          bool* pbNoFurtherProcessing, void* pUserContext);
// clang-format on

void DXUTSetCallbackDeviceCreated(LPDXUTCALLBACKDEVICECREATED cb, void* pUserContext = nullptr);
void DXUTSetCallbackDeviceReset(LPDXUTCALLBACKDEVICERESET cb, void* pUserContext = nullptr);
void DXUTSetCallbackDeviceLost(LPDXUTCALLBACKDEVICELOST cb, void* pUserContext = nullptr);
void DXUTSetCallbackDeviceDestroyed(LPDXUTCALLBACKDEVICEDESTROYED cb, void* pUserContext = nullptr);
void DXUTSetCallbackFrameMove(LPDXUTCALLBACKFRAMEMOVE cb, void* pUserContext = nullptr);
void DXUTSetCallbackFrameRender(LPDXUTCALLBACKFRAMERENDER cb, void* pUserContext = nullptr);
void DXUTSetCallbackKeyboard(LPDXUTCALLBACKKEYBOARD cb, void* pUserContext = nullptr);
void DXUTSetCallbackMouse(LPDXUTCALLBACKMOUSE cb, bool bIncludeMouseMove = false,
                          void* pUserContext = nullptr);
void DXUTSetCallbackMsgProc(LPDXUTCALLBACKMSGPROC cb, void* pUserContext = nullptr);

/// Reads the framework's options from the command line (see the top of this file).
HRESULT DXUTInit(bool bParseCommandLine = true, bool bShowMsgBoxOnError = true,
                 const char* strExtraCommandLineParams = nullptr);
void DXUTSetCursorSettings(bool bShowCursorWhenFullScreen, bool bClipCursorWhenFullScreen);
HRESULT DXUTCreateWindow(const char* strWindowTitle = "Strevane");
/// Creates the device on the window's context. The suggested size is the client size in a
/// window (the command line's -width/-height win); the acceptance and modify callbacks run first.
HRESULT DXUTCreateDevice(UINT AdapterOrdinal = D3DADAPTER_DEFAULT, bool bWindowed = true,
                         int nSuggestedWidth = 0, int nSuggestedHeight = 0,
                         LPDXUTCALLBACKISDEVICEACCEPTABLE pCallbackIsDeviceAcceptable = nullptr,
                         LPDXUTCALLBACKMODIFYDEVICESETTINGS pCallbackModifyDeviceSettings = nullptr,
                         void* pUserContext = nullptr);
/// Applies new settings: a size or windowed change is a lost/reset pair, a device type change
/// (REF) a lost/destroy/create/reset sequence.
HRESULT DXUTCreateDeviceFromSettings(DXUTDeviceSettings* pDeviceSettings,
                                     bool bPreserveInput = false);
/// Runs frames until the window closes (WM_CLOSE), DXUTShutdown, or -quitafterframe; at the end
/// the device is lost and destroyed and the window closed.
HRESULT DXUTMainLoop();
/// Ends the main loop after the current frame.
void DXUTShutdown(int nExitCode = 0);
int DXUTGetExitCode();

/// The adapter object: capabilities and format checks (the acceptance callbacks use it).
gfx::Adapter* DXUTGetD3DObject();
gfx::Device* DXUTGetD3DDevice();
HWND DXUTGetHWND();
const gfx::SurfaceDesc* DXUTGetBackBufferSurfaceDesc();
DXUTDeviceSettings DXUTGetDeviceSettings();
const gfx::Caps* DXUTGetDeviceCaps();
bool DXUTIsWindowed();
HRESULT DXUTToggleFullScreen();
/// Switches between the hardware device and the "reference" one (llvmpipe's software path has
/// no separate reference rasteriser, so this recreates the same device type and records it).
HRESULT DXUTToggleREF();

double DXUTGetTime();
float DXUTGetElapsedTime();
float DXUTGetFPS();
void DXUTPause(bool bPauseTime, bool bPauseRendering);
bool DXUTIsTimePaused();
bool DXUTIsRenderingPaused();
/// "12.34 fps (1000x700), A8R8G8B8 (D24S8)": frame rate, back-buffer size and formats.
const char* DXUTGetFrameStats(bool bIncludeFPS = true);
/// "HAL (pure hw vp): <GL renderer>": device type, behaviour and GL renderer.
const char* DXUTGetDeviceStats();

namespace framework {

/// Command line of the process (argv[0] first). Read from /proc/self/cmdline unless set.
const std::vector<std::string>& GetCommandLineArgs();
void SetCommandLineArgs(int argc, char** argv);
void SetCommandLineArgs(std::vector<std::string> args);

/// Delivers one message now through the full chain (keyboard, mouse, message callbacks, then the
/// framework's own handling), exactly as an SDL event would be. Main thread only.
void InjectMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
/// Queues a message to be delivered at the start of the next frame (safe from any thread).
void PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

/// The back buffer's size; unlike DXUTGetBackBufferSurfaceDesc safe to call from any thread
/// (0 x 0 without a device).
void GetBackBufferSize(std::uint32_t& width, std::uint32_t& height);

/// For a main thread that waits outside the frame loop: takes in the window's events and tells
/// whether the window was asked to close (or the main loop to end). The close itself is still
/// delivered by the next frame's message handling. False without a window.
bool IsCloseRequested();

/// Moves the mouse pointer to a point of the window's client area (no-op without a window).
void SetCursorPos(int x, int y);

/// Shows the back buffer in the window now, outside the frame loop (for progress drawn while
/// the main thread is busy). Does nothing without a window or in headless runs.
void PresentNow();

/// Test hook: runs lost then reset as if the device had been lost.
HRESULT ForceDeviceLostAndReset();
/// Test hook: resizes the back buffer (lost/reset) as a window resize would.
HRESULT ResizeBackBuffer(int width, int height);
/// Forgets every callback and option and destroys window and device, so a test can start over.
void ResetFrameworkState();
/// True when the window runs on SDL's offscreen driver (no display).
bool IsHeadless();
/// The frame about to be, or being, rendered (1 for the first).
std::uint64_t GetFrameNumber();

} // namespace framework
