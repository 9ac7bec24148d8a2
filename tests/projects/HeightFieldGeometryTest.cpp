// The height-field project's CPU builders: the height/normal map, the terrain mesh, the field
// placement, the start directions and the dialog's text helpers.
#include "projects/HeightFieldGeometry.h"

#include "platform/os/Rand.h"
#include "projects/ProjectShared.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Builds a test image row by row with the height in the red byte and full alpha. Heights are cut
// to eight bits, so 258 is stored as 2.
std::vector<std::uint32_t> Map(int W, int H, const std::function<int(int, int)>& red) {
    std::vector<std::uint32_t> m(std::size_t(W) * std::size_t(H));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            m[std::size_t(y * W + x)] = 0xFF000000u | (std::uint32_t(red(x, y) & 0xFF) << 16);
        }
    }
    return m;
}

// In the finished map green, blue and alpha hold the normal's x, y and z, while red keeps the
// height.
int Green(std::uint32_t t) { return int((t >> 8) & 0xFF); }
int Blue(std::uint32_t t) { return int(t & 0xFF); }
int Alpha(std::uint32_t t) { return int(t >> 24); }

TEST(HeightNormalMapTest, ConstantHeightGivesTheUpNormalEverywhere) {
    const int W = 7, H = 5;
    const std::vector<std::uint32_t> src = Map(W, H, [](int, int) { return 90; });
    // A filler that differs from the expected result in its bytes, so a texel that was never
    // written is noticed.
    std::vector<std::uint32_t> dst(src.size(), 0xDEADBEEFu);
    ASSERT_TRUE(BuildHeightNormalMap(src.data(), W, H, dst.data()));
    for (std::size_t i = 0; i < dst.size(); ++i) {
        EXPECT_EQ(HeightByte(dst[i]), 90) << i;
        // The up normal is (0, 1, 0). A component n is stored as (n + 1) / 2 * 255 cut to an
        // integer, so 0 gives 127, not 128, and 1 gives 255.
        EXPECT_EQ(Green(dst[i]), 127) << i;
        EXPECT_EQ(Blue(dst[i]), 255) << i;
        EXPECT_EQ(Alpha(dst[i]), 127) << i;
    }
}

TEST(HeightNormalMapTest, PlaneOfKnownSlopeGivesItsNormalAndBordersRepeatTheirNeighbours) {
    // h = 3x / 255 rises along x only: gx = 3 / 255, gz = 0.
    const int W = 8, H = 6;
    // The extra 50 at corner (0, 0) must not change the normal at (1, 1), which is expected to
    // equal the other inner ones; using the diagonal neighbours would break that. It also shows
    // that the border keeps its own height.
    const std::vector<std::uint32_t> src =
        Map(W, H, [](int x, int y) { return 3 * x + (x == 0 && y == 0 ? 50 : 0); });
    std::vector<std::uint32_t> dst(src.size());
    ASSERT_TRUE(BuildHeightNormalMap(src.data(), W, H, dst.data()));
    // With W = 8 and H = 6 the normal's x comes to about -0.047 and its y to about 0.9989, so
    // green should be 121 and blue 254.
    const float a = 2.0f / W, b = 2.0f / H, gx = 3.0f / 255.0f;
    const float len = std::sqrt(b * gx * b * gx + a * b * a * b);
    const int ex = int((-b * gx / len + 1.0f) * 0.5f * 255.0f);
    const int ey = int((a * b / len + 1.0f) * 0.5f * 255.0f);
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            const std::uint32_t t = dst[std::size_t(y * W + x)];
            EXPECT_EQ(Green(t), ex) << x << "," << y;
            EXPECT_EQ(Blue(t), ey) << x << "," << y;
            EXPECT_EQ(Alpha(t), 127) << x << "," << y;
        }
    }
    EXPECT_LT(ex, 127); // the normal leans against the rise
    // Border normals: row 0 and row H-1 take rows 1 and H-2, then every row's columns 0 and
    // W-1 take columns 1 and W-2. The heights stay as loaded.
    auto normal = [&](int x, int y) { return dst[std::size_t(y * W + x)] & 0xFF00FFFFu; };
    // Normals are compared without the red byte, as the heights of a border texel and its
    // neighbour differ. The clamp handles the corners: (0, 0) gets its normal from (1, 1), through
    // the row copy and then the column copy, so the order of the two matters.
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(normal(x, 0), normal(std::clamp(x, 1, W - 2), 1)) << x;
        EXPECT_EQ(normal(x, H - 1), normal(std::clamp(x, 1, W - 2), H - 2)) << x;
    }
    for (int y = 0; y < H; ++y) {
        EXPECT_EQ(normal(0, y), normal(1, y)) << y;
        EXPECT_EQ(normal(W - 1, y), normal(W - 2, y)) << y;
    }
    for (std::size_t i = 0; i < src.size(); ++i) {
        EXPECT_EQ(HeightByte(dst[i]), HeightByte(src[i])) << i;
    }
}

TEST(HeightNormalMapTest, MapsBelowThreeByThreeAreRefused) {
    // Six texels serve both as 2 by 3 and as 3 by 2. Either shape lacks an inner texel with
    // neighbours on both sides, so there would be no normal for the borders to repeat.
    const std::vector<std::uint32_t> src(6, 0xFF800000u);
    std::vector<std::uint32_t> dst(6, 7u);
    EXPECT_FALSE(BuildHeightNormalMap(src.data(), 2, 3, dst.data()));
    EXPECT_FALSE(BuildHeightNormalMap(src.data(), 3, 2, dst.data()));
    // A refusal must leave the output as it was.
    EXPECT_EQ(dst[0], 7u);
    EXPECT_EQ(EncodeNormalComponent(-1.0f), 0u);
    EXPECT_EQ(EncodeNormalComponent(0.0f), 127u);
    EXPECT_EQ(EncodeNormalComponent(1.0f), 255u);
}

TEST(TerrainTest, FullResolutionMapGivesOneStripPerRowPair) {
    const int W = 512, H = 512;
    const std::vector<std::uint32_t> map = Map(W, H, [](int x, int y) { return (x + y) & 0xFF; });
    std::vector<TerrainVertex> v;
    std::vector<std::uint32_t> idx;
    ASSERT_TRUE(BuildTerrain(map.data(), W, H, 1, 1, 1.0f, &v, &idx));
    EXPECT_EQ(v.size(), 262144u);
    const std::size_t A = 512;
    // 511 strips of 2A indices, each drawn as 2 (A - 1) = 1,022 triangles.
    EXPECT_EQ(idx.size(), 511u * 2u * A);
    EXPECT_EQ(2 * (A - 1), 1022u);
    // Strip r pairs row r with row r + 1, column by column.
    const std::size_t r = 300;
    // Even positions take row r and odd ones row r + 1, while the column advances every second
    // index: position 5 is 301 * 512 + 2.
    for (std::size_t i = 0; i < 2 * A; ++i) {
        ASSERT_EQ(idx[2 * r * A + i], (r + i % 2) * A + i / 2) << i;
    }
    // Coordinates are divided by the count minus one, so the first vertex lies at 0 and the last
    // exactly at 1.
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[A - 1].x, 1.0f);
    EXPECT_EQ(v.back().z, 1.0f);
    EXPECT_EQ(v.back().u, 1.0f);
    EXPECT_FLOAT_EQ(v[5 * A + 7].y, float((5 + 7) & 0xFF) / 255.0f);
}

TEST(TerrainTest, ReductionsDivideTheVertexCountsAndAverageTheHeights) {
    const int W = 512, H = 512;
    const std::vector<std::uint32_t> map =
        Map(W, H, [](int x, int y) { return (x * 7 + y * 3) & 0xFF; });
    std::vector<TerrainVertex> v;
    std::vector<std::uint32_t> idx;
    ASSERT_TRUE(BuildTerrain(map.data(), W, H, 4, 2, 2.0f, &v, &idx));
    EXPECT_EQ(v.size(), 128u * 256u);
    EXPECT_EQ(idx.size(), 2u * 128u * 255u);
    // Vertex (x, y) = (3, 5): mean of columns 12..15, rows 10..11, times the height scale.
    double sum = 0;
    // The eight bytes are 114, 121, 128, 135 and 117, 124, 131, 138. They add up to 1008, a mean
    // of 126, so the height is 126 / 255 * 2, about 0.988.
    for (int j = 10; j < 12; ++j) {
        for (int i = 12; i < 16; ++i) {
            sum += (i * 7 + j * 3) & 0xFF;
        }
    }
    const float expected = float(sum / (8 * 255.0)) * 2.0f;
    EXPECT_NEAR(v[5 * 128 + 3].y, expected, 1e-6f);
    // The block sampler called directly must agree with the height stored in the mesh.
    EXPECT_NEAR(SampleHeightBlock(map.data(), W, 4, 2, 3, 5, 2.0f), expected, 1e-6f);
    EXPECT_FLOAT_EQ(v[5 * 128 + 3].x, 3.0f / 127.0f);
    EXPECT_FLOAT_EQ(v[5 * 128 + 3].z, 5.0f / 255.0f);
}

// Odd sizes at every reduction the dialog offers: counts and loops agree, no index reaches past
// the vertices, and no vertex reads past the map (the sanitizer build checks the reads).
TEST(TerrainTest, OddSizedMapsStayInsideTheirBuffersAtEveryOfferedReduction) {
    // Each width and height is a power of two plus one, so reductions above 1 leave a column and a
    // row over.
    for (const auto& [W, H] : {std::pair{65, 33}, std::pair{257, 129}}) {
        const std::vector<std::uint32_t> map = Map(W, H, [](int x, int y) { return x ^ y; });
        for (int ex = 0; ex <= MaxReductionExponent(W); ++ex) {
            for (int ey = 0; ey <= MaxReductionExponent(H); ++ey) {
                const int rx = 1 << ex, ry = 1 << ey;
                std::vector<TerrainVertex> v;
                std::vector<std::uint32_t> idx;
                ASSERT_TRUE(BuildTerrain(map.data(), W, H, rx, ry, 1.0f, &v, &idx))
                    << W << "x" << H << " at " << rx << "x" << ry;
                // Integer division drops the incomplete block: 65 columns reduced by 2 give 32
                // vertices, and column 64 is not used.
                const std::size_t A = std::size_t(W / rx), B = std::size_t(H / ry);
                ASSERT_GE(A, 2u);
                ASSERT_GE(B, 2u);
                ASSERT_EQ(v.size(), A * B);
                ASSERT_EQ(idx.size(), 2 * A * (B - 1));
                for (std::uint32_t i : idx) {
                    ASSERT_LT(i, v.size());
                }
                for (const TerrainVertex& t : v) {
                    // At the largest reduction two vertices remain along an axis, at 0 and 1. With
                    // a single one the division by the count minus one would be by zero.
                    ASSERT_TRUE(t.x >= 0.0f && t.x <= 1.0f && t.z >= 0.0f && t.z <= 1.0f);
                    ASSERT_TRUE(std::isfinite(t.y));
                }
            }
        }
    }
}

TEST(TerrainTest, ReductionsThatLeaveFewerThanTwoVerticesAreRefused) {
    const std::vector<std::uint32_t> map = Map(257, 129, [](int, int) { return 1; });
    // Both start with three entries, so finding them empty shows that the refusal cleared them.
    std::vector<TerrainVertex> v(3);
    std::vector<std::uint32_t> idx(3);
    EXPECT_EQ(MaxReductionExponent(257), 7); // 128: two vertices; 256 would leave one
    EXPECT_EQ(MaxReductionExponent(512), 8); // the 512 map's sliders run 0 .. 8
    EXPECT_EQ(MaxReductionExponent(3), 0);
    EXPECT_EQ(MaxReductionExponent(0), 0);
    EXPECT_FALSE(BuildTerrain(map.data(), 257, 129, 256, 1, 1.0f, &v, &idx));
    EXPECT_TRUE(v.empty() && idx.empty());
    // 3 is not a power of two, and 0 would mean a division by zero when counting the vertices.
    EXPECT_FALSE(BuildTerrain(map.data(), 257, 129, 3, 1, 1.0f, &v, &idx));
    EXPECT_FALSE(BuildTerrain(map.data(), 257, 129, 0, 1, 1.0f, &v, &idx));
    EXPECT_FALSE(IsUsableReduction(257, 256));
    EXPECT_TRUE(IsUsableReduction(257, 128));
}

// The scale is the size divided by the shorter side, here 128: (256, 256, 128) becomes (2, 2, 1).
TEST(HeightFieldPlacementTest, FieldSizeAndScaleFollowTheMapAndTheHeightScale) {
    const math::Vector3 size = HeightFieldSize(256.0f, 128.0f, 2.0f);
    EXPECT_EQ(size, math::Vector3(256.0f, 256.0f, 128.0f));
    EXPECT_EQ(HeightFieldScale(256.0f, 128.0f, 2.0f), math::Vector3(2.0f, 2.0f, 1.0f));
    EXPECT_EQ(HeightFieldScale(64.0f, 64.0f, 1.0f), math::Vector3(1.0f, 1.0f, 1.0f));
    // An empty map must give zeros, not the NaN that 0 / 0 would produce.
    EXPECT_EQ(HeightFieldScale(0.0f, 0.0f, 1.0f), math::Vector3(0.0f, 0.0f, 0.0f));
}

TEST(StartDirectionTest, NoDisturbanceGivesTheMainDirectionExactly) {
    std::vector<math::Vector4> d;
    GenerateStartDirections({1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, 64, &d);
    ASSERT_EQ(d.size(), 64u);
    for (const math::Vector4& v : d) {
        // The main direction goes in with w = 1 and comes out with w = 0. Exact equality is fair
        // because a zero disturbance adds nothing that could be rounded.
        EXPECT_EQ(v, math::Vector4(1.0f, 0.0f, 0.0f, 0.0f));
    }
}

TEST(StartDirectionTest, DisturbanceSpreadsEachComponentOverItsRange) {
    // A fixed seed makes the random directions the same on each run.
    os::srand(7);
    std::vector<math::Vector4> d;
    GenerateStartDirections({1.0f, 0.0f, -2.0f, 0.0f}, {0.5f, 0.0f, 1.0f, 0.0f}, 4096, &d);
    float lo = 10, hi = -10;
    for (const math::Vector4& v : d) {
        // The range is the main direction plus or minus the disturbance: 1 with 0.5 gives 0.5 to
        // 1.5, and -2 with 1 gives -3 to -1.
        ASSERT_GE(v.x, 0.5f);
        ASSERT_LE(v.x, 1.5f);
        ASSERT_EQ(v.y, 0.0f);
        ASSERT_GE(v.z, -3.0f);
        ASSERT_LE(v.z, -1.0f);
        lo = std::min(lo, v.x);
        hi = std::max(hi, v.x);
    }
    // The outer 0.02 at each end is 2% of the range, so 4096 even draws would practically never
    // miss it. A disturbance applied to one side only, or at half its size, fails here.
    EXPECT_LT(lo, 0.52f);
    EXPECT_GT(hi, 1.48f);
}

TEST(DialogTextTest, FloatsReadAsPrintfsGeneralFormatInTheCLocale) {
    EXPECT_STREQ(FloatToText(0.0f), "0");
    EXPECT_STREQ(FloatToText(1.5f), "1.5");
    EXPECT_STREQ(FloatToText(0.7f), "0.7");
    EXPECT_STREQ(FloatToText(-20.0f), "-20");
    // Six significant digits are kept and trailing zeros dropped; very small and very large values
    // switch to an exponent.
    EXPECT_STREQ(FloatToText(1e-5f), "1e-05");
    EXPECT_STREQ(FloatToText(1234567.0f), "1.23457e+06");
}

TEST(DialogTextTest, ImageFilterListsAndTheirDialogForm) {
    const auto& images = ImageFilterList(false);
    ASSERT_EQ(images.size(), 7u);
    EXPECT_EQ(images.front().first, "All Images (*.png *.bmp *.jpg *.tga *.dds)");
    EXPECT_EQ(images.front().second, "*.png;*.bmp;*.jpg;*.tga;*.dds");
    EXPECT_EQ(images.back().second, "*.*");
    const auto& palettes = ImageFilterList(true);
    ASSERT_EQ(palettes.size(), 8u);
    // The palette list has one more entry, placed before the catch-all, which stays last.
    EXPECT_EQ(palettes[6].first, "Portable Network Graphics (*.png)");
    EXPECT_EQ(palettes[7].first, "All files (*.*)");
    const std::string f = FileDialogFilter({{"A", "*.a"}, {"B", "*.b"}});
    // Each label and pattern ends in a zero and one more closes the list: 2 + 4 + 2 + 4 + 1 = 13.
    // The length is given because a string built from the literal alone would stop after "A".
    EXPECT_EQ(f, std::string("A\0*.a\0B\0*.b\0\0", 13));
}

} // namespace
