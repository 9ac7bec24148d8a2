// The focus+context renderer's logic without a device: fragment preparation, the composite
// pass choice, the bounding box, and the redraw flag's view fingerprint.
#include "rendering/Vistrel.h"

#include "platform/math/Math.h"

#include <gtest/gtest.h>

namespace {

// Exercises Vistrel objects that have been given no device. PrepareShaderFragment runs over a
// table of byte strings, while the other tests build their own Vistrel, set its public members or
// call OnFrameMove, and read the outcome back. In the redraw test the steps build on one another,
// because each view is judged against one remembered earlier, and m_bRedraw is cleared by hand as
// no composite runs.
struct FragmentCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

class ShaderFragmentTest : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(ShaderFragmentTest, BecomesOneLineWithoutComments) {
    // The length never changes in these cases: comment characters become blanks one for one and a
    // line feed becomes one space. "// head" and its line feed thus give eight spaces. A carriage
    // return survives outside a comment and is blanked inside one.
    EXPECT_EQ(PrepareShaderFragment(GetParam().bytes), GetParam().expected);
}

// clang-format off
const FragmentCase kFragmentCases[] = {
    {"plain", "color = lightingColor;", "color = lightingColor;"},
    {"trailingComment", "a = 1;\nb = 2; // note\nc = 3;", "a = 1; b = 2;         c = 3;"},
    {"leadingComment", "// head\ncolor = x;", "        color = x;"},
    {"crlfKeptForTheCompiler", "a;\r\nb;\r\n", "a;\r b;\r "},
    {"commentBlanksCarriageReturn", "a; // x\r\nb;", "a;       b;"},
    {"slashInsideExpressionIsKept", "c = a / b;", "c = a / b;"},
    {"empty", "", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ShaderFragmentTest, ::testing::ValuesIn(kFragmentCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VistrelLogicTest, CompositePassFollowsAutofocusAndBorder) {
    Vistrel v;
    // clang-format off
    const struct { bool autofocus, border; int pass; } cases[] = {
        {true, true, 0}, {true, false, 1}, {false, true, 2}, {false, false, 3},
    };
    // clang-format on
    for (const auto& c : cases) {
        v.m_bAutofocus = c.autofocus;
        v.m_bBorder = c.border;
        // The number is 2 when autofocus is off, plus 1 when the border is off.
        EXPECT_EQ(v.CompositePass(), c.pass);
    }
}

TEST(VistrelLogicTest, DefaultsAndBoundingBoxUnion) {
    Vistrel v;
    EXPECT_TRUE(v.m_bRedraw);
    EXPECT_EQ(v.m_strFocusFragment, "color = lightingColor;");
    EXPECT_EQ(v.m_strContextFragment, "color = lightingColor;");
    EXPECT_FLOAT_EQ(v.m_fContextWeight, 0.5f);
    EXPECT_FLOAT_EQ(v.m_fFocusSize, 0.1f);
    v.UpdateBoundingBox();
    EXPECT_FLOAT_EQ(v.m_vBoxRange[0], -0.05f);
    EXPECT_FLOAT_EQ(v.m_vBoxRange[5], 1.05f);
    const float focus[6] = {-1.0f, 0.5f, 0.0f, 3.0f, 0.2f, 0.4f};
    std::copy(focus, focus + 6, v.m_vFocusBoxRange);
    v.UpdateBoundingBox();
    // Even entries take the smaller value and odd ones the larger: x is -1..1.05, y is -0.05..3,
    // and z keeps the context's range because 0.2..0.4 lies within it. No further margin is added.
    const float expected[6] = {-1.0f, 1.05f, -0.05f, 3.0f, -0.05f, 1.05f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v.m_vBoxRange[i], expected[i]) << i;
    }
}

TEST(VistrelLogicTest, OnlyAViewChangeAboveTheThresholdRequestsARedraw) {
    Vistrel v;
    const math::Matrix vp = math::MatrixTranslation(0.2f, 0.1f, 0.3f);
    v.OnFrameMove(vp, vp, vp);
    EXPECT_TRUE(v.m_bRedraw);
    v.m_bRedraw = false; // as the composite leaves it
    v.OnFrameMove(vp, vp, vp);
    EXPECT_FALSE(v.m_bRedraw);
    // The shift moves x from 0.2 to 0.20005, which counts as the same view; the 0.01 shift below
    // does not.
    const math::Matrix tiny = vp * math::MatrixTranslation(0.00005f, 0.0f, 0.0f);
    v.OnFrameMove(tiny, tiny, tiny);
    EXPECT_FALSE(v.m_bRedraw);
    const math::Matrix moved = vp * math::MatrixTranslation(0.01f, 0.0f, 0.0f);
    v.OnFrameMove(moved, moved, moved);
    EXPECT_TRUE(v.m_bRedraw);

    // A roll about the line through the eye and (1, 1, 1) leaves that point where it was.
    v.m_bRedraw = false;
    const math::Vector3 axis = math::Vec3Normalize(math::Vector3(1, 1, 1));
    // With row vectors the left factor acts first, so points on the axis reach `moved` unchanged
    // and only points off it can reveal the roll.
    const math::Matrix rolled = math::MatrixRotationAxis(axis, 0.3f) * moved;
    v.OnFrameMove(rolled, rolled, rolled);
    EXPECT_TRUE(v.m_bRedraw);

    v.m_bRedraw = false;
    v.SetUseContextShader(true);
    EXPECT_FALSE(v.m_bRedraw) << "the context shader is applied in the composite only";
    v.SetUseFocusShader(true);
    EXPECT_TRUE(v.m_bRedraw) << "the focus mesh is drawn with another pass then";
}

} // namespace
