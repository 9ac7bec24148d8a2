#pragma once
// SDL events to window messages in the original numbering (see WindowMessages.h).
#include "platform/framework/WindowMessages.h"

#include <SDL2/SDL.h>

namespace framework {

/// Virtual-key code of an SDL key (0 when it has none).
UINT VirtualKeyFromSdl(SDL_Keycode sym, SDL_Scancode scancode);
/// The MK_* flags of the current mouse buttons and modifier keys.
WPARAM MouseKeyFlags();

/// Turns one SDL event into zero or more messages and hands each to `sink` (by default
/// InjectMessage, the program's full message chain).
void TranslateSdlEvent(const SDL_Event& e, void (*sink)(UINT, WPARAM, LPARAM) = nullptr);

/// The SDL window of the framework (null before DXUTCreateWindow).
SDL_Window* SdlWindow();

/// ImGui's SDL backend for the modal windows (needs ImGui's context; idempotent).
void InitSdlInput(SDL_Window* window, SDL_GLContext context);
void ShutdownSdlInput();

} // namespace framework
