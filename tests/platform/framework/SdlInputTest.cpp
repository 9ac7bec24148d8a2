/*
 * Feeds hand-built SDL events to the translator and checks the Windows-style messages that come
 * out, so no window or event loop is needed. Translate() empties a shared list, passes Record as
 * the sink and returns what was collected, which lets a test check both the number of messages and
 * their contents. Key() builds the keyboard events. The translator keeps the pointer position
 * between calls, so the order of events within the mouse test matters.
 */
#include "platform/framework/SdlInput.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Global because the sink is handed over as a plain function, which cannot carry a reference to a
// local list.
std::vector<framework::Message> g_messages;
void Record(UINT msg, WPARAM wp, LPARAM lp) { g_messages.push_back({msg, wp, lp}); }

// Clearing first means the result holds this event's messages only. It is returned by value, so an
// earlier result survives the next call.
std::vector<framework::Message> Translate(const SDL_Event& e) {
    g_messages.clear();
    framework::TranslateSdlEvent(e, &Record);
    return g_messages;
}

SDL_Event Key(Uint32 type, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = KMOD_NONE,
              Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

// Pairs of SDL keysym and scancode with the virtual key expected for them. Keypad Enter shares
// VK_RETURN with the main key, while keypad digits keep codes of their own, counted up from
// VK_NUMPAD0. A key without a counterpart gives 0.
TEST(SdlInputTest, VirtualKeysAsTheOriginalNumbersThem) {
    struct Case {
        SDL_Keycode sym;
        SDL_Scancode sc;
        UINT vk;
    };
    // clang-format off
    const Case cases[] = {
        {SDLK_a, SDL_SCANCODE_A, 'A'},          {SDLK_z, SDL_SCANCODE_Z, 'Z'},
        {SDLK_0, SDL_SCANCODE_0, '0'},          {SDLK_9, SDL_SCANCODE_9, '9'},
        {SDLK_F5, SDL_SCANCODE_F5, VK_F5},      {SDLK_F11, SDL_SCANCODE_F11, VK_F11},
        {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, VK_PRIOR}, {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, VK_NEXT},
        {SDLK_LEFT, SDL_SCANCODE_LEFT, VK_LEFT}, {SDLK_DOWN, SDL_SCANCODE_DOWN, VK_DOWN},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, VK_RETURN}, {SDLK_KP_5, SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, VK_ESCAPE}, {SDLK_PAUSE, SDL_SCANCODE_PAUSE, VK_PAUSE},
        {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(framework::VirtualKeyFromSdl(c.sym, c.sc), c.vk) << SDL_GetScancodeName(c.sc);
    }
    // Letters go by position: a layout that puts 'q' where 'a' is still gives 'A'.
    EXPECT_EQ(framework::VirtualKeyFromSdl(SDLK_q, SDL_SCANCODE_A), UINT('A'));
}

// In lParam the low 16 bits are the repeat count, bit 30 says the key was already down, and bit 31
// marks a release. A first press therefore has count 1 and bit 30 clear.
TEST(SdlInputTest, KeyMessagesCarryAltRepeatAndTransitionBits) {
    auto down = Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_L, SDLK_l));
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].msg, WM_KEYDOWN);
    EXPECT_EQ(down[0].wParam, WPARAM('L'));
    EXPECT_EQ(down[0].lParam & 0xFFFF, 1);
    EXPECT_EQ(down[0].lParam & (LPARAM(1) << 30), 0);

    // Alt held with another key turns the message into its system variant and sets the Alt bit.
    auto alt = Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_F7, SDLK_F7, KMOD_LALT));
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_EQ(alt[0].msg, WM_SYSKEYDOWN);
    EXPECT_NE(alt[0].lParam & KF_ALTDOWN_BIT, 0);

    auto repeat = Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_L, SDLK_l, KMOD_NONE, 1));
    EXPECT_NE(repeat[0].lParam & (LPARAM(1) << 30), 0);

    auto up = Translate(Key(SDL_KEYUP, SDL_SCANCODE_L, SDLK_l));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].msg, WM_KEYUP);
    EXPECT_NE(up[0].lParam & (LPARAM(1) << 31), 0);

    // Modifiers under their generic codes; Alt is a system key.
    EXPECT_EQ(Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT))[0].wParam,
              WPARAM(VK_SHIFT));
    auto menu = Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT));
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].msg, WM_SYSKEYDOWN);
    EXPECT_EQ(menu[0].wParam, WPARAM(VK_MENU));
    // A key whose virtual code is 0 produces no message at all, rather than one with an empty
    // code.
    EXPECT_TRUE(Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_AUDIOPLAY, SDLK_AUDIOPLAY)).empty());
}

TEST(SdlInputTest, TextArrivesAsCodePoints) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // UTF-8 for three characters of one, two and three bytes. C3 A9 decodes to (3 << 6) | 0x29 =
    // 0xE9, and E2 82 AC to 0x2000 + 0x80 + 0x2C = 0x20AC, so six bytes become three WM_CHAR
    // messages.
    std::snprintf(e.text.text, sizeof e.text.text, "a\xc3\xa9\xe2\x82\xac");
    const auto msgs = Translate(e);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].msg, WM_CHAR);
    EXPECT_EQ(msgs[0].wParam, WPARAM('a'));
    EXPECT_EQ(msgs[1].wParam, WPARAM(0xE9));
    EXPECT_EQ(msgs[2].wParam, WPARAM(0x20AC));
}

TEST(SdlInputTest, MouseButtonsWheelAndWindow) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 30;
    e.motion.y = 40;
    auto m = Translate(e);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].msg, WM_MOUSEMOVE);
    EXPECT_EQ(GET_X_LPARAM(m[0].lParam), 30);
    EXPECT_EQ(GET_Y_LPARAM(m[0].lParam), 40);

    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    // SDL's click count selects the message: 2 gives the double-click form, 1 the plain press.
    e.button.clicks = 2;
    e.button.x = 5;
    e.button.y = 6;
    EXPECT_EQ(Translate(e)[0].msg, WM_LBUTTONDBLCLK);
    e.button.clicks = 1;
    e.button.button = SDL_BUTTON_RIGHT;
    EXPECT_EQ(Translate(e)[0].msg, WM_RBUTTONDOWN);
    e.button.button = SDL_BUTTON_X1;
    m = Translate(e);
    EXPECT_EQ(m[0].msg, WM_XBUTTONDOWN);
    EXPECT_EQ(GET_XBUTTON_WPARAM(m[0].wParam), XBUTTON1);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_MIDDLE;
    EXPECT_EQ(Translate(e)[0].msg, WM_MBUTTONUP);

    // The wheel: 120 per notch, at the last pointer position; flipped wheels are turned back.
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    // Two notches towards the user: -2 * 120 = -240. The event sets no position, so the x of 5
    // checked below comes from the button events above.
    e.wheel.y = -2;
    m = Translate(e);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m[0].wParam), -240);
    EXPECT_EQ(GET_X_LPARAM(m[0].lParam), 5);
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(Translate(e)[0].wParam), 240);
    // No vertical movement gives no message, instead of one with a delta of zero.
    e.wheel.y = 0;
    EXPECT_TRUE(Translate(e).empty());

    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    // Width goes to the low word and height to the high word of lParam.
    e.window.data1 = 800;
    e.window.data2 = 600;
    m = Translate(e);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].msg, WM_SIZE);
    EXPECT_EQ(m[0].wParam, SIZE_RESTORED);
    EXPECT_EQ(m[0].lParam, MAKELPARAM(800, 600));
    e.window.event = SDL_WINDOWEVENT_MINIMIZED;
    EXPECT_EQ(Translate(e)[0].wParam, SIZE_MINIMIZED);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_EQ(Translate(e)[0].msg, WM_CLOSE);
}

} // namespace
