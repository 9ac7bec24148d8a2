// The filter's selection rules: sizes, types, the box limit, refused sizes and kernels, and the
// warnings the user sees.
#include "numerics/filterutilities/CNonSeparableFilter.h"
#include "platform/os/Modal.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks how CNonSeparableFilter turns a requested type, parameters and kernel into a selection,
// with a null device throughout. Each SelectCase row gives one request and its expected outcome to
// the parameterised test; the later tests run sequences on a single filter, where the earlier
// selection matters. A refused Select call still returns S_OK, so IsSet is what tells success from
// refusal.
struct SelectCase {
    const char* name;
    int kernelCount; // values 1..n when >= 9
    std::vector<int> params;
    // Out-of-range values are mapped, not refused: 5 becomes 0 without a kernel and 2 with one,
    // and -4 becomes 0.
    int type;
    bool set;
    // Checked in every row: 0 after a refusal, and for an accepted kernel the square root of its
    // count, so 25 values give 5.
    int size; // GetFilterSize
    // Compared only in rows where set is true.
    int resultType;
    const char* warning; // nullptr: none
};

// clang-format off
const SelectCase kSelectCases[] = {
    {"Gauss5", 0, {5}, 1, true, 5, 1, nullptr},
    {"Box3", 0, {3}, 0, true, 3, 0, nullptr},
    {"Box7IsCutTo5", 0, {7}, 0, true, 5, 0, "Maximum filter size for BOX filter is 5"},
    {"Gauss7", 0, {7}, 1, true, 7, 1, nullptr},
    {"Gauss9IsRefused", 0, {9}, 1, false, 0, 1, "Filter size > 7 pixels is not yet implemented"},
    {"Type5WithoutKernelIsBox", 0, {}, 5, true, 3, 0, nullptr},
    {"Type5WithKernelIsKernel", 9, {}, 5, true, 3, 2, nullptr},
    {"NothingGivesSize3Gauss", 0, {}, 1, true, 3, 1, nullptr},
    {"NothingGivesSize3Box", 0, {}, 0, true, 3, 0, nullptr},
    {"NegativeTypeIsBox", 0, {}, -4, true, 3, 0, nullptr},
    {"Kernel25", 25, {}, 2, true, 5, 2, nullptr},
    {"Kernel49", 49, {}, 2, true, 7, 2, nullptr},
    {"Kernel81IsRefused", 81, {}, 2, false, 0, 2, "Filter size > 7 pixels is not yet implemented"},
    {"KernelTypeWithoutKernelIsRefused", 0, {}, 2, false, 0, 2, nullptr},
    {"NonSquareKernelIsRefused", 15, {}, 2, false, 0, 0, nullptr},
    {"EvenKernelCountIsRefused", 16, {}, 2, false, 0, 0, nullptr},
    {"EvenSmallCountIsRefused", 4, {}, 1, false, 0, 0, nullptr},
    {"Size4IsRefused", 0, {4}, 1, false, 0, 1, nullptr},
};
// clang-format on

class CFilterSelectTest : public ::testing::TestWithParam<SelectCase> {
protected:
    void SetUp() override { os::SetModal(&m_modal); }
    // The modal belongs to the fixture, so it has to be unhooked before the fixture is destroyed.
    void TearDown() override { os::SetModal(nullptr); }
    os::ScriptedModal m_modal;
};

TEST_P(CFilterSelectTest, SelectFilterParams) {
    const SelectCase& c = GetParam();
    CNonSeparableFilter f;
    std::vector<float> kernel;
    for (int i = 0; i < c.kernelCount; ++i) {
        kernel.push_back(static_cast<float>(i + 1));
    }
    EXPECT_EQ(f.SelectFilterParams(nullptr, kernel.empty() ? nullptr : kernel.data(), c.kernelCount,
                                   c.params.empty() ? nullptr : c.params.data(),
                                   static_cast<int>(c.params.size()), c.type),
              S_OK);
    EXPECT_EQ(f.IsSet(), c.set);
    EXPECT_EQ(f.GetFilterSize(), c.size);
    if (c.set) {
        EXPECT_EQ(f.GetFilterType(), c.resultType);
    }
    const auto records = m_modal.records();
    if (c.warning) {
        // A warning does not imply refusal: a box of 7 is cut to 5 and still set, while a kernel
        // of 15 values is refused with no dialog.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, c.warning);
        EXPECT_EQ(records[0].caption, "Warning");
    } else {
        EXPECT_TRUE(records.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CFilterSelectTest, ::testing::ValuesIn(kSelectCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CFilterTest, SetFilterTypeAndSelectFilter) {
    CNonSeparableFilter f;
    EXPECT_FALSE(f.IsSet());
    EXPECT_EQ(f.GetFilterSize(), 0);
    // A fresh filter given only a type draws a 3 x 3 of that type.
    EXPECT_EQ(f.SelectFilter(nullptr, 1), S_OK);
    EXPECT_TRUE(f.IsSet());
    EXPECT_EQ(f.GetFilterType(), 1);
    EXPECT_EQ(f.GetFilterSize(), 3);
    // A type above 2 is a 3 x 3 box.
    const int params5[] = {5};
    f.SelectFilterParams(nullptr, nullptr, 0, params5, 1, 1);
    EXPECT_EQ(f.GetFilterSize(), 5);
    EXPECT_TRUE(f.SetFilterType(7));
    EXPECT_EQ(f.GetFilterType(), 0);
    // The 5 selected just before is lost here, which is why the next step selects it again before
    // switching to type 1.
    EXPECT_EQ(f.GetFilterSize(), 3);
    // Type 1 keeps the size.
    f.SelectFilterParams(nullptr, nullptr, 0, params5, 1, 0);
    EXPECT_TRUE(f.SetFilterType(1));
    EXPECT_EQ(f.GetFilterSize(), 5);
    // Switching to another type keeps the parameters and the size.
    EXPECT_EQ(f.SelectFilter(nullptr, 0), S_OK);
    EXPECT_EQ(f.GetFilterType(), 0);
    EXPECT_EQ(f.GetFilterSize(), 5);
    // The kernel type needs kernel values.
    EXPECT_FALSE(f.SetFilterType(2));
    // The failed switch also drops the working 5 x 5 box, so the filter does not go on with its
    // old selection.
    EXPECT_FALSE(f.IsSet());
}

TEST(CFilterTest, SelectKernelReplacesTheEarlierSelection) {
    CNonSeparableFilter f;
    const int params[] = {5, 9, 9};
    f.SelectFilterParams(nullptr, nullptr, 0, params, 3, 1);
    // All three parameters are kept, so the empty list further down shows that choosing a kernel
    // clears them.
    EXPECT_EQ(f.GetParams().size(), 3u);
    std::vector<float> k(9, 1.0f / 9.0f);
    EXPECT_EQ(f.SelectKernel(nullptr, k.data(), 9), S_OK);
    EXPECT_TRUE(f.IsSet());
    EXPECT_EQ(f.GetFilterType(), 2);
    EXPECT_EQ(f.GetFilterSize(), 3);
    EXPECT_TRUE(f.GetParams().empty());
    EXPECT_EQ(f.GetKernel(), k);
    // Fewer than 9 values: a 3 x 3 box.
    EXPECT_EQ(f.SelectKernel(nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(f.GetFilterType(), 0);
    EXPECT_EQ(f.GetFilterSize(), 3);
    EXPECT_TRUE(f.GetKernel().empty());
    // A kernel with a value that is not a number is refused.
    k[4] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(f.SelectKernel(nullptr, k.data(), 9), S_OK);
    // One bad value, here the centre of the 3 x 3, rejects the whole kernel. The call returned
    // S_OK all the same, so a caller has to ask IsSet.
    EXPECT_FALSE(f.IsSet());
}

// With nothing selected, Apply returns S_OK even for null textures. Once a 3 x 3 box is selected,
// the same call gives E_INVALIDARG, so the texture check matters only for a filter that is set.
TEST(CFilterTest, ApplyWithoutSelectionDrawsNothing) {
    CNonSeparableFilter f;
    EXPECT_EQ(f.Apply(nullptr, nullptr), S_OK);
    const int params[] = {3};
    f.SelectFilterParams(nullptr, nullptr, 0, params, 1, 0);
    // Set, but no textures: refused rather than ended.
    EXPECT_EQ(f.Apply(nullptr, nullptr), E_INVALIDARG);
}

} // namespace
