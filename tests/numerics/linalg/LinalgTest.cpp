// What the GPU linear algebra decides on the CPU: the pool's bookkeeping (with no device, so
// entries stay without textures), vector sizes chosen from a length, the text forms, and the
// Poisson coefficients it uploads.
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/linalg/CpuReference.h"
#include "numerics/linalg/clFloat.h"
#include "numerics/linalg/clFragmentVector.h"
#include "core/clMemMan.h"
#include "numerics/linalg/clPoissonMatrix.h"

namespace {

// One key shared by the bookkeeping tests; the variants they compare it with differ from it in a
// single field.
constexpr clTextureKey kGrid{8, 8, gfx::Format::R32F, gfx::Usage::RenderTarget};

TEST(clMemManBookkeeping, EqualRequestsWhileInUseGetDistinctEntriesAndReleasedOnesReturn) {
    clMemMan pool(nullptr);
    gfx::Ref<gfx::Texture> t;
    gfx::Ref<gfx::Surface> s;
    const int first = pool.GetRenderTarget(t, s, kGrid);
    const int second = pool.GetRenderTarget(t, s, kGrid);
    // The first entry is still in use at the second request, so handing it out again would give
    // two owners one texture.
    EXPECT_NE(first, second);
    pool.FreeRenderTarget(first);
    EXPECT_EQ(pool.GetRenderTarget(t, s, kGrid), first);
    // Three requests leave two entries, because the last one reused the released entry instead of
    // adding another.
    EXPECT_EQ(pool.RenderTargets().size(), 2u);
}

TEST(clMemManBookkeeping, KeysMustMatchInEveryField) {
    clMemMan pool(nullptr);
    gfx::Ref<gfx::Texture> t;
    gfx::Ref<gfx::Surface> s;
    // Taking and at once releasing an entry leaves index 0 free, so a lookup that ignored one of
    // the key's fields would return 0 in the loop below.
    pool.FreeRenderTarget(pool.GetRenderTarget(t, s, kGrid));
    // clang-format off
    const clTextureKey others[] = {
        {8, 8, gfx::Format::R32F, 0},                                  // usage
        {16, 8, gfx::Format::R32F, gfx::Usage::RenderTarget},          // width
        {8, 4, gfx::Format::R32F, gfx::Usage::RenderTarget},           // height
        {8, 8, gfx::Format::A32B32G32R32F, gfx::Usage::RenderTarget},  // format
    };
    // clang-format on
    for (const clTextureKey& key : others) {
        const int index = pool.GetRenderTarget(t, s, key);
        EXPECT_NE(index, 0) << key.width << "x" << key.height;
        pool.FreeRenderTarget(index);
    }
    // Entry 0 stayed free through the loop, so the exact key must find it again even with other
    // free entries in the list.
    EXPECT_EQ(pool.GetRenderTarget(t, s, kGrid), 0);
}

TEST(clMemManBookkeeping, SystemMemoryListIsSeparateAndMatchesUsageToo) {
    clMemMan pool(nullptr);
    gfx::Ref<gfx::Texture> t;
    gfx::Ref<gfx::Surface> s;
    const int a = pool.GetSysMemTexture(kGrid, t, s);
    pool.ReleaseSysMemTexture(a);
    // Entry a is free by now and differs from this request in usage alone, so getting it back
    // would mean that usage was left out of the match.
    const int b = pool.GetSysMemTexture(clTextureKey{8, 8, gfx::Format::R32F, 0}, t, s);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.GetSysMemTexture(kGrid, t, s), a);
    EXPECT_TRUE(pool.RenderTargets().empty());
}

TEST(clMemManBookkeeping, PendingReservationsAreOrderedWidestFirst) {
    clMemMan pool(nullptr);
    // The reservations are queued out of order, as widths 128, 1, 1, 128, 64, so the expected
    // sequence can come only from sorting. The first argument is a count: 1 + 2 + 1 + 1 gives the
    // five entries.
    pool.PreAllocate(1, clTextureKey{128, 128, gfx::Format::R32F, gfx::Usage::RenderTarget});
    pool.PreAllocate(2, clTextureKey{1, 1, gfx::Format::R32F, gfx::Usage::RenderTarget});
    pool.PreAllocate(1, clTextureKey{128, 64, gfx::Format::R32F, 0});
    pool.PreAllocate(1, clTextureKey{64, 64, gfx::Format::R32F, gfx::Usage::RenderTarget});
    pool.OnResetDevice();
    const auto& entries = pool.RenderTargets();
    ASSERT_EQ(entries.size(), 5u);
    const int widths[] = {128, 128, 64, 1, 1};
    for (size_t i = 0; i < entries.size(); ++i) {
        // Just the widths are compared, so the order of the two 128-wide entries, which differ in
        // height and usage, is left open.
        EXPECT_EQ(entries[i].key.width, widths[i]) << "entry " << i;
        EXPECT_FALSE(entries[i].inUse);
    }
}

TEST(clFragmentVectorText, NonZeroListsEntriesAndStopsOnlyPastMax) {
    const float v[4] = {0.0f, 0.5f, 0.0f, -2.0f};
    // A max of 0 means no limit. Zeros are skipped, and the number before the colon is the
    // element's position in the array, hence 1 and 3.
    EXPECT_EQ(clFragmentVector::FormatNonZero(v, 4, 0), "1:0.50000\t 3:-2.00000\t ");
    EXPECT_EQ(clFragmentVector::FormatNonZero(v, 4, 1), "1:0.50000\t 3:-2.00000\t ");
    const float w[4] = {1.0f, 2.0f, 3.0f, 0.000001f};
    // The limit is tested against what is already listed, so a max of 1 still lets a second entry
    // through: 1.0 and 2.0 are written and 3.0 is not.
    EXPECT_EQ(clFragmentVector::FormatNonZero(w, 4, 1), "0:1.00000\t 1:2.00000\t ");
}

TEST(clFragmentVectorText, ValuesBreakAfterEachRowAndStopAtMax) {
    const float v[6] = {1.0f, -0.25f, 3.0f, 0.0f, 12.5f, 1e-6f};
    // Rows are three values long and a max of 0 again means no limit. With five decimals, 1e-6
    // prints as 0.00000.
    EXPECT_EQ(clFragmentVector::FormatValues(v, 6, 3, 0),
              "1.00000\t -0.25000\t 3.00000\n0.00000\t 12.50000\t 0.00000\n");
    // Here the limit is exact, unlike in FormatNonZero: two values are written, and since the row
    // is unfinished the text ends in a separator, not a line break.
    EXPECT_EQ(clFragmentVector::FormatValues(v, 6, 3, 2), "1.00000\t -0.25000\t ");
    // Large values take the room they need.
    const float big[1] = {1e12f};
    // The float nearest to 1e12 is 999999995904, so this is the exact stored value and needs
    // twelve digits before the point.
    EXPECT_EQ(clFragmentVector::FormatValues(big, 1, 1, 0), "999999995904.00000\n");
}

TEST(clFragmentVectorSize, LengthGivesAPowerOfTwoSizeThatHoldsIt) {
    // clang-format off
    const struct { int length, width, height; } cases[] = {
        {16384, 128, 128}, {32768, 256, 128}, {1, 1, 1}, {2, 2, 1}, {4, 2, 2},
        {100, 16, 8}, {16385, 256, 128}, {0, 1, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The length is rounded up to a power of two, and an odd exponent goes to the width: 100
        // becomes 128 = 16 x 8, and 16385 becomes 32768 = 256 x 128. Length 0 still gives one
        // texel.
        const auto size = clFragmentVector::SizeForLength(c.length);
        EXPECT_EQ(size.width, c.width) << c.length;
        EXPECT_EQ(size.height, c.height) << c.length;
        EXPECT_GE(size.width * size.height, c.length);
    }
}

TEST(clFloatText, FormatsLikePercentG) {
    // The nearest float lies just below 0.0001, but rounding to six significant digits comes
    // before the choice of notation, so the fixed form is kept.
    EXPECT_EQ(clFloat::FormatValue(0.0001f), "0.0001");
    EXPECT_EQ(clFloat::FormatValue(100.0f), "100");
    EXPECT_EQ(clFloat::FormatValue(-2.5f), "-2.5");
    EXPECT_EQ(clFloat::FormatValue(1e20f), "1e+20");
}

struct BandCase {
    int width, height;
    float dx, dy;
};

class PoissonCoefficients : public ::testing::TestWithParam<BandCase> {};

TEST_P(PoissonCoefficients, MatchTheReferenceBandsExactlyInFloat) {
    const BandCase c = GetParam();
    const linalg::BandMatrix ref = linalg::PoissonBands(c.width, c.height, c.dx, c.dy);
    for (int k = 0; k < 5; ++k) {
        const std::vector<float> band =
            clPoissonMatrix::BandCoefficients(c.width, c.height, c.dx, c.dy, k);
        // Checked before the loop, which indexes both bands with the same i.
        ASSERT_EQ(band.size(), ref.bands[k].size());
        for (size_t i = 0; i < band.size(); ++i) {
            // Equality is exact, with no tolerance, so computing a coefficient in a different
            // order of float operations can be enough to fail here.
            ASSERT_EQ(band[i], static_cast<float>(ref.bands[k][i]))
                << "band " << k << " element " << i;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Grids, PoissonCoefficients, ::testing::Values(
    BandCase{4, 4, 1.0f, 1.0f}, BandCase{1, 5, 1.0f, 0.5f}, BandCase{5, 1, 0.5f, 1.0f},
    BandCase{7, 3, 0.25f, 0.125f}, BandCase{256, 128, 1.0f / 256, 1.0f / 128}));
// clang-format on

TEST(PoissonCoefficients, UpperBandOfA256By128GridIsZeroExactlyOnTheFirstRow) {
    const std::vector<float> band = clPoissonMatrix::BandCoefficients(256, 128, 1.0f, 1.0f, 0);
    for (size_t i = 0; i < band.size(); ++i) {
        // Comparing the two conditions checks both directions: the first 256 elements must be
        // zero, and no later element may be.
        ASSERT_EQ(band[i] == 0.0f, i < 256) << i;
    }
}

} // namespace
