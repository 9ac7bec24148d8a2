// Word-wrapped labels that would spill a second line over the control below draw on one line:
// at their size when the room to their right takes the text, narrowed otherwise (not below
// three quarters of the size), and clipped where the room ends.
#include "platform/framework/LabelFit.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using framework::FitLabel;
using framework::LabelFit;

struct FitCase {
    const char* name;
    float textWidth;
    RECT rc;
    int freeRight;
    bool singleLine;
    float size;
    int clipRight;
};

// A label of the dialog tables: 120 x 22 at x 10, one 14-pixel line of height.
constexpr RECT kLabel{10, 10, 130, 32};

const FitCase kCases[] = {
    {"FitsItsWidth", 100.0f, kLabel, 300, false, 14.0f, 0},
    {"ExactlyItsWidth", 120.0f, kLabel, 300, false, 14.0f, 0},
    {"RoomToTheRight", 150.0f, kLabel, 300, true, 14.0f, 300},
    {"JustTheRoomToTheRight", 150.0f, kLabel, 160, true, 14.0f, 160},
    {"NarrowedToTheRoom", 140.0f, kLabel, 130, true, 12.0f, 130},
    {"NarrowedNoFurtherThanThreeQuarters", 400.0f, kLabel, 140, true, 11.0f, 140},
    {"RoomLeftOfItsEdgeCountsAsItsEdge", 140.0f, kLabel, 100, true, 12.0f, 130},
    {"TallEnoughForTwoLines", 150.0f, RECT{10, 10, 130, 40}, 130, false, 14.0f, 0},
    {"EmptyRectangle", 150.0f, RECT{10, 10, 10, 32}, 300, false, 14.0f, 0},
};

class LabelFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(LabelFitTest, DrawsOnOneLineWhenASecondWouldSpill) {
    const FitCase& c = GetParam();
    const LabelFit fit = FitLabel(c.textWidth, 14.0f, c.rc, c.freeRight);
    EXPECT_EQ(fit.singleLine, c.singleLine);
    EXPECT_EQ(fit.size, c.size);
    if (c.singleLine) {
        EXPECT_EQ(fit.clipRight, c.clipRight);
        // What is drawn ends within the clip unless the narrowing stopped at its limit.
        const float drawn = c.textWidth * fit.size / 14.0f;
        if (fit.size > std::ceil(14.0f * framework::kMinLabelScale)) {
            EXPECT_LE(float(c.rc.left) + drawn, float(fit.clipRight));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelFitTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FittedTextSizeTest, NarrowsInWholePixelsDownToThreeQuarters) {
    EXPECT_EQ(framework::FittedTextSize(80.0f, 14.0f, 100.0f), 14.0f);
    EXPECT_EQ(framework::FittedTextSize(100.0f, 14.0f, 100.0f), 14.0f);
    EXPECT_EQ(framework::FittedTextSize(110.0f, 14.0f, 100.0f), 12.0f); // 12.7 rounded down
    EXPECT_EQ(framework::FittedTextSize(300.0f, 14.0f, 100.0f), 11.0f);
    EXPECT_EQ(framework::FittedTextSize(300.0f, 14.0f, -5.0f), 11.0f);
}

} // namespace
