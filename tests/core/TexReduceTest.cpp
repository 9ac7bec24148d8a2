// The pass schedule of the maximum reduction: how many halvings, which target each writes, and
// the "g_v4Scale" sequence the passes receive.
#include "core/TexReduce.h"

#include <gtest/gtest.h>

namespace {

using Target = TexReduce::StepTarget;

// A 2 x 2 image is already the size at which halving stops, so the plan holds the final pass
// alone. Its z and w are one over the image size, here 1 / 2.
TEST(TexReducePlanTest, TwoByTwoRunsOnlyTheFinalPass) {
    const TexReduce::Plan plan = TexReduce::MakePlan(2, 2);
    ASSERT_EQ(plan.count, 1u);
    EXPECT_EQ(plan.steps[0].target, Target::Final);
    EXPECT_EQ(plan.steps[0].pass, 1u);
    EXPECT_EQ(plan.steps[0].scale.x, 1.0f);
    EXPECT_EQ(plan.steps[0].scale.y, 1.0f);
    EXPECT_EQ(plan.steps[0].scale.z, 0.5f);
    EXPECT_EQ(plan.steps[0].scale.w, 0.5f);
}

// 512 is 2^9, so eight halvings lead to 2 and the final pass makes nine steps.
TEST(TexReducePlanTest, FiveTwelveRunsEightHalvingsWithHalvedScales) {
    const TexReduce::Plan plan = TexReduce::MakePlan(512, 512);
    ASSERT_EQ(plan.count, 9u);
    // Step i expects 0.5^(i + 1), from 1/2 down to 1/256. Powers of two are exact in float, so
    // plain equality holds without a tolerance.
    float s = 0.5f;
    for (unsigned i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const TexReduce::Step& step = plan.steps[i];
        EXPECT_EQ(step.target, i % 2 == 0 ? Target::P : Target::Q) << "P, Q, P, ...";
        EXPECT_EQ(step.pass, 0u);
        EXPECT_EQ(step.scale.x, s);
        EXPECT_EQ(step.scale.y, s);
        // z and w keep the texel size of the full image in all steps; they don't follow the
        // shrinking target.
        EXPECT_EQ(step.scale.z, 1.0f / 512.0f);
        EXPECT_EQ(step.scale.w, 1.0f / 512.0f);
        s *= 0.5f;
    }
    EXPECT_EQ(plan.steps[7].scale.x, 1.0f / 256.0f) << "the last halving leaves 2 x 2 texels";
    const TexReduce::Step& last = plan.steps[8];
    EXPECT_EQ(last.target, Target::Final);
    EXPECT_EQ(last.pass, 1u);
    EXPECT_EQ(last.scale.x, 1.0f);
    EXPECT_EQ(last.scale.y, 1.0f);
    EXPECT_EQ(last.scale.z, 1.0f / 512.0f);
}

// halvings leaves out the final pass, hence the + 1 where the plan's count is checked.
struct CountCase {
    std::uint32_t width, height;
    int halvings;
};

class TexReduceCountTest : public ::testing::TestWithParam<CountCase> {};

// An odd side rounds up when halved. The largest width, 2^32 - 1, goes to 2^31 and then takes 30
// more halvings to 2, so the plan needs room for 32 steps.
TEST_P(TexReduceCountTest, HalvesTheLongerSideDownToTwo) {
    const CountCase c = GetParam();
    EXPECT_EQ(TexReduce::HalvingPassCount(c.width, c.height), c.halvings);
    const TexReduce::Plan plan = TexReduce::MakePlan(c.width, c.height);
    EXPECT_EQ(plan.count, unsigned(c.halvings) + 1);
    EXPECT_EQ(plan.steps[plan.count - 1].target, Target::Final);
}

// clang-format off
const CountCase kCounts[] = {
    {1, 1, 0},       // a single texel: the final pass only (no wrap to 2^32 - 1 halvings)
    {2, 1, 0},
    {4, 4, 1},
    {128, 128, 6},
    {1024, 1024, 9},
    {3, 3, 1},       // 3 -> 2
    {5, 5, 2},       // 5 -> 3 -> 2
    {100, 37, 6},    // 100 -> 50 -> 25 -> 13 -> 7 -> 4 -> 2
    {128, 2, 6},     // the shorter side stays at 1 once it got there
    {2, 128, 6},
    {0xFFFFFFFFu, 1, 31},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Sizes, TexReduceCountTest, ::testing::ValuesIn(kCounts));

// With a zero side there isn't even a final step, so steps[count - 1] must not be read.
TEST(TexReducePlanTest, AnEmptyImageHasNoPasses) {
    EXPECT_EQ(TexReduce::MakePlan(0, 16).count, 0u);
    EXPECT_EQ(TexReduce::MakePlan(16, 0).count, 0u);
}

// A 4 x 4 plan has two steps, so the zero comes from the absent device objects and not from an
// empty plan.
TEST(TexReducePlanTest, WithoutDeviceObjectsTheResultIsZero) {
    TexReduce reduce;
    EXPECT_FALSE(reduce.HasDeviceObjects());
    EXPECT_EQ(reduce.ReduceMax(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 4, 4),
              0);
}

} // namespace
