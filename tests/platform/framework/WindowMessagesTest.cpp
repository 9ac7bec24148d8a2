#include "platform/framework/WindowMessages.h"

#include "platform/framework/CDXUTTextHelper.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowMessagesTest, ParameterPackingAsTheOriginal) {
    // Client coordinates are signed 16-bit halves (a drag may leave the window).
    const LPARAM lp = MAKELPARAM(-5, 700);
    EXPECT_EQ(GET_X_LPARAM(lp), -5);
    EXPECT_EQ(GET_Y_LPARAM(lp), 700);
    EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(MAKELPARAM(1000, 0))), 1000);
    // Wheel delta in the high word of wParam, signed; key flags in the low word.
    const WPARAM wp = MAKEWPARAM(static_cast<int>(MK_LBUTTON | MK_SHIFT), -240);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wp), -240);
    EXPECT_EQ(GET_KEYSTATE_WPARAM(wp), MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(RGB(0x12, 0x34, 0x56), 0x00563412u);
    EXPECT_EQ(D3DCOLOR_ARGB(0x80, 0xFF, 0, 0), 0x80FF0000u);
    EXPECT_EQ(VK_F5, 0x74u);
    EXPECT_EQ(VK_F11, 0x7Au);
    EXPECT_EQ(VK_PRIOR, 0x21u);
    EXPECT_EQ(WM_MOUSEWHEEL, 0x20Au);
}

struct ColorCase {
    float v;
    unsigned byte;
};

TEST(TextColorTest, ChannelsConvertWithClampAndRounding) {
    // clang-format off
    const ColorCase cases[] = {{1.0f, 255}, {1.5f, 255}, {0.0f, 0}, {-0.2f, 0},
                               {0.5f, 128}, {0.6f, 153}, {1.0f / 255, 1}, {0.001f, 0}};
    // clang-format on
    for (const ColorCase& c : cases) {
        const D3DCOLOR col = framework::ColorToD3D(math::Color{c.v, 0, 0, 1});
        EXPECT_EQ((col >> 16) & 0xFF, c.byte) << c.v;
        EXPECT_EQ(col >> 24, 255u);
    }
}

} // namespace
