#pragma once
// The state and operations of the application's interface that the dialogs, the input routing
// and the handlers share: UI move mode, the key-to-axis mapping, the modal-window pause of full
// screen, the colour dialog's custom colours, the about box and the action behind every control
// of the application's dialogs.
#include <array>
#include <cstdint>
#include <string>

#include "platform/framework/CDXUTDialog.h"
#include "platform/math/Types.h"

// ---- input --------------------------------------------------------------------------------

/// The window of the last routed message (owner of the modal windows).
extern HWND g_hWnd;

extern std::int32_t g_iKeyPairs[3]; ///< key pair per axis last chosen by UpdateKeyAxisMapping
extern std::int32_t g_iKeyFlips[3]; ///< flip per axis last chosen by UpdateKeyAxisMapping
/// True while PauseFullScreen has left full screen and ResumeFullScreen has not yet run.
extern bool g_bFullScreenPaused;
/// The colour dialog's row of custom colours (0xAARRGGBB), kept for the run.
extern std::array<std::uint32_t, 16> g_CustomColors;

// The joystick's scene and sample accumulators, reset by "Reset View" and "Reset Sample".
extern math::Vector3 g_vJoySceneTranslation;
extern math::Vector3 g_vJoySceneAngles;
extern math::Vector3 g_vJoySamplePosition;
extern math::Vector3 g_vJoySampleScale;

/// Leaves full screen for a modal window; ResumeFullScreen returns to it afterwards.
void PauseFullScreen();
void ResumeFullScreen();

// ---- about box ----------------------------------------------------------------------------

/// The about text: 17 lines separated by "\n", the last without one.
std::string ComposeAboutText();
/// Shows the about text in a message box captioned with the window title.
void ShowAboutBox();
