/*
 * Translates SDL events into window messages, one event at a time. TranslateSdlEvent stores the
 * receiver in g_sink and switches on the event type; key events go on to KeyMessage, and every
 * resulting message leaves through Deliver. The last mouse position is remembered between events
 * because wheel messages need one. The state is global and unlocked, so calls belong on one
 * thread. InitSdlInput and ShutdownSdlInput manage ImGui's SDL backend separately from this
 * translation.
 */
#include "platform/framework/SdlInput.h"

#include "platform/framework/DXUT.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>

namespace framework {

namespace {
bool g_backendReady = false;
// Receiver for the event being translated; null selects InjectMessage. TranslateSdlEvent
// overwrites it on each call, so a sink from a modal loop does not carry over to a later call made
// without one.
void (*g_sink)(UINT, WPARAM, LPARAM) = nullptr;

void Deliver(UINT msg, WPARAM wp, LPARAM lp) {
    if (g_sink) {
        g_sink(msg, wp, lp);
    } else {
        InjectMessage(msg, wp, lp);
    }
}
// Last position seen in a motion or button event, used as the position of wheel messages.
int g_lastX = 0, g_lastY = 0;

// Decodes UTF-8 text into code points.
template <class F> void ForEachCodePoint(const char* s, F f) {
    // Read as unsigned bytes, since with a signed char the lead-byte comparisons below would fail
    // for values from 0x80 up.
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t c = *p;
        int extra = 0;
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits. For the bytes C3 A9, C3 leaves 3 with one byte to come, and (3 << 6) | 0x29 gives
        // U+00E9.
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        ++p;
        // Stops at the first byte that is not a continuation byte. The terminating zero is not one
        // either, so a truncated sequence cannot run past the end of the string.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) {
            c = (c << 6) | (*p & 0x3F);
        }
        f(c);
    }
}
} // namespace

// Tests scancode ranges first and falls back to the keycode, so letters, digits and function keys
// ignore the keyboard layout while the keys in the switch follow it. The range arithmetic relies
// on both numberings being contiguous.
UINT VirtualKeyFromSdl(SDL_Keycode sym, SDL_Scancode sc) {
    // Letters and digits by position, so that layouts keep the original's key codes.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        return 'A' + (sc - SDL_SCANCODE_A);
    }
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        return '1' + (sc - SDL_SCANCODE_1);
    }
    // SDL numbers the 0 key after 9, so it cannot be part of the range above. Keypad 0 is likewise
    // left to the switch.
    if (sc == SDL_SCANCODE_0) {
        return '0';
    }
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
        return VK_F1 + (sc - SDL_SCANCODE_F1);
    }
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
        return VK_NUMPAD0 + 1 + (sc - SDL_SCANCODE_KP_1);
    }
    switch (sym) {
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_END:
        return VK_END;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_PAUSE:
        return VK_PAUSE;
    case SDLK_CAPSLOCK:
        return VK_CAPITAL;
    case SDLK_PRINTSCREEN:
        return VK_SNAPSHOT;
    case SDLK_NUMLOCKCLEAR:
        return VK_NUMLOCK;
    case SDLK_SCROLLLOCK:
        return VK_SCROLL;
    case SDLK_LSHIFT:
        return VK_LSHIFT;
    case SDLK_RSHIFT:
        return VK_RSHIFT;
    case SDLK_LCTRL:
        return VK_LCONTROL;
    case SDLK_RCTRL:
        return VK_RCONTROL;
    case SDLK_LALT:
        return VK_LMENU;
    case SDLK_RALT:
        return VK_RMENU;
    case SDLK_LGUI:
        return VK_LWIN;
    case SDLK_RGUI:
        return VK_RWIN;
    case SDLK_APPLICATION:
        return VK_APPS;
    case SDLK_KP_0:
        return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY:
        return VK_MULTIPLY;
    case SDLK_KP_PLUS:
        return VK_ADD;
    case SDLK_KP_MINUS:
        return VK_SUBTRACT;
    case SDLK_KP_PERIOD:
        return VK_DECIMAL;
    case SDLK_KP_DIVIDE:
        return VK_DIVIDE;
    case SDLK_SEMICOLON:
        return VK_OEM_1;
    case SDLK_EQUALS:
        return VK_OEM_PLUS;
    case SDLK_COMMA:
        return VK_OEM_COMMA;
    case SDLK_MINUS:
        return VK_OEM_MINUS;
    case SDLK_PERIOD:
        return VK_OEM_PERIOD;
    case SDLK_SLASH:
        return VK_OEM_2;
    case SDLK_BACKQUOTE:
        return VK_OEM_3;
    case SDLK_LEFTBRACKET:
        return VK_OEM_4;
    case SDLK_BACKSLASH:
        return VK_OEM_5;
    case SDLK_RIGHTBRACKET:
        return VK_OEM_6;
    case SDLK_QUOTE:
        return VK_OEM_7;
    // KeyMessage treats 0 as "no such key" and sends nothing.
    default:
        return 0;
    }
}

// Reads SDL's current button and modifier state, not anything stored in the event being
// translated.
WPARAM MouseKeyFlags() {
    const Uint32 b = SDL_GetMouseState(nullptr, nullptr);
    const SDL_Keymod mod = SDL_GetModState();
    WPARAM w = 0;
    if (b & SDL_BUTTON_LMASK)
        w |= MK_LBUTTON;
    if (b & SDL_BUTTON_RMASK)
        w |= MK_RBUTTON;
    if (b & SDL_BUTTON_MMASK)
        w |= MK_MBUTTON;
    if (b & SDL_BUTTON_X1MASK)
        w |= MK_XBUTTON1;
    if (b & SDL_BUTTON_X2MASK)
        w |= MK_XBUTTON2;
    if (mod & KMOD_SHIFT)
        w |= MK_SHIFT;
    if (mod & KMOD_CTRL)
        w |= MK_CONTROL;
    return w;
}

namespace {

// Sends one key message for a press, an auto-repeat or a release. The left and right modifier
// codes from VirtualKeyFromSdl are folded into the generic ones here, so the receiver sees
// VK_SHIFT and not VK_LSHIFT.
void KeyMessage(const SDL_KeyboardEvent& k, bool down) {
    UINT vk = VirtualKeyFromSdl(k.keysym.sym, k.keysym.scancode);
    if (vk == 0) {
        return;
    }
    const bool alt = (k.keysym.mod & KMOD_ALT) != 0;
    // The low word is a repeat count of 1, and bits 16 to 23 take the low byte of SDL's scancode.
    // For the A key (scancode 4) a first press gives 0x00040001 and its release 0xC0040001.
    LPARAM lp = 1 | (static_cast<LPARAM>(k.keysym.scancode & 0xFF) << 16);
    if (alt) {
        lp |= KF_ALTDOWN_BIT;
    }
    // Bit 30 says the key was already down, which holds for a repeat and for any release.
    if (!down || k.repeat) {
        lp |= LPARAM(1) << 30;
    }
    if (!down) {
        lp |= LPARAM(1) << 31;
    }
    // Modifiers arrive under their generic codes, as the original reported them; Alt itself
    // is a system key.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) {
        vk = VK_SHIFT;
    } else if (vk == VK_LCONTROL || vk == VK_RCONTROL) {
        vk = VK_CONTROL;
    } else if (vk == VK_LMENU || vk == VK_RMENU) {
        // Sent directly because on release the event's modifier state may no longer contain Alt,
        // and the choice by `alt` below would then pick WM_KEYUP.
        Deliver(down ? WM_SYSKEYDOWN : WM_SYSKEYUP, VK_MENU, lp);
        return;
    }
    const UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    Deliver(msg, vk, lp);
}

} // namespace

void TranslateSdlEvent(const SDL_Event& e, void (*sink)(UINT, WPARAM, LPARAM)) {
    g_sink = sink;
    switch (e.type) {
    case SDL_QUIT:
        Deliver(WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            Deliver(WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            Deliver(WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.window.data1, e.window.data2));
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            Deliver(WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        // These events carry no size, so it is asked from the window.
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: {
            int w = 0, h = 0;
            SDL_GetWindowSize(SDL_GetWindowFromID(e.window.windowID), &w, &h);
            Deliver(WM_SIZE,
                    e.window.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
                    MAKELPARAM(w, h));
            break;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Deliver(WM_SETFOCUS, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            Deliver(WM_KILLFOCUS, 0, 0);
            break;
        default:
            break;
        }
        break;
    case SDL_KEYDOWN:
        KeyMessage(e.key, true);
        break;
    case SDL_KEYUP:
        KeyMessage(e.key, false);
        break;
    case SDL_TEXTINPUT:
        // Each code point becomes one message, even above 0xFFFF; it is not split into a surrogate
        // pair.
        ForEachCodePoint(e.text.text, [](char32_t c) { Deliver(WM_CHAR, c, 1); });
        break;
    case SDL_MOUSEMOTION:
        g_lastX = e.motion.x;
        g_lastY = e.motion.y;
        Deliver(WM_MOUSEMOVE, MouseKeyFlags(), MAKELPARAM(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // SDL keeps counting quick clicks, so a third press in a row is also reported as a double
        // click. Releases use the plain button-up message.
        const bool dbl = down && e.button.clicks >= 2;
        const LPARAM lp = MAKELPARAM(e.button.x, e.button.y);
        g_lastX = e.button.x;
        g_lastY = e.button.y;
        const WPARAM keys = MouseKeyFlags();
        switch (e.button.button) {
        case SDL_BUTTON_LEFT:
            Deliver(down ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP, keys, lp);
            break;
        case SDL_BUTTON_RIGHT:
            Deliver(down ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP, keys, lp);
            break;
        case SDL_BUTTON_MIDDLE:
            Deliver(down ? (dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP, keys, lp);
            break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2: {
            // Both extra buttons share their message numbers; the high word of wParam tells them
            // apart.
            const WORD which = e.button.button == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2;
            Deliver(down ? (dbl ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP,
                    MAKEWPARAM(static_cast<int>(keys), which), lp);
            break;
        }
        default:
            break;
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        // Only vertical movement counts. Two notches down give -240, stored in the high word as
        // 0xFF10 and read back as -240 by GET_WHEEL_DELTA_WPARAM. A flipped direction is undone
        // first, so the sign means the same on every system.
        int notches = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            notches = -notches;
        }
        if (notches != 0) {
            Deliver(WM_MOUSEWHEEL,
                    MAKEWPARAM(static_cast<int>(MouseKeyFlags()), notches * WHEEL_DELTA),
                    MAKELPARAM(g_lastX, g_lastY));
        }
        break;
    }
    default:
        break;
    }
}

void InitSdlInput(SDL_Window* window, SDL_GLContext context) {
    if (g_backendReady) {
        return;
    }
    // An existing ImGui context is reused with its settings. A new one gets no ini file name,
    // which stops ImGui from saving window state to disk.
    if (!ImGui::GetCurrentContext()) {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
    }
    // After a failed start the flag stays false, so a later call tries again.
    g_backendReady = ImGui_ImplSDL2_InitForOpenGL(window, context);
}

// Shuts down the backend only; the ImGui context stays alive, and InitSdlInput may be called
// again.
void ShutdownSdlInput() {
    if (g_backendReady) {
        ImGui_ImplSDL2_Shutdown();
        g_backendReady = false;
    }
}

} // namespace framework
