// The bitonic network on the CPU: the sorter's own pass schedule and geometry, rasterised at
// texel centres as the GPU does, with the per-texel rules of geoSort.fx, must sort key textures
// of every power-of-two size like std::sort. Also the schedule's counts and partner distances,
// the vertex data and the sizes the network refuses.
#include "core/BitonicGeometrySorter.h"
#include "core/CellProjector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pass = BitonicGeometrySorter::SortPass;

// The index is the entry's starting position. It breaks ties between equal keys, so each input has
// exactly one sorted order and the result can be compared with that of std::sort, which is not
// stable.
struct Entry {
    float key;
    float index;
};
bool Before(const Entry& a, const Entry& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
}
// Exact float comparison is right here, because the passes move entries and never calculate new
// values.
bool operator==(const Entry& a, const Entry& b) { return a.key == b.key && a.index == b.index; }

/// A key texture: W x H texels of two entries each, row-major.
struct KeyTexture {
    int w = 0, h = 0;
    std::vector<Entry> e; // texel t, slot s at 2 t + s
    Entry& at(int x, int y, int s) { return e[std::size_t(2 * (y * w + x) + s)]; }
    const Entry& at(int x, int y, int s) const { return e[std::size_t(2 * (y * w + x) + s)]; }
};

/// Interpolated (u, v, w) of one texel, and whether a quad covered it.
struct Fragment {
    float u = 0, v = 0, p = 0;
    int covered = 0;
};

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Rasterises the quads of a set with pixel centres at integer screen coordinates: a quad from
// clip a to clip b covers the centres c with A <= c < B (A, B its screen edges).
std::vector<Fragment> Rasterise(const Pass& pass, int w, int h) {
    std::vector<Fragment> f(std::size_t(w) * h);
    // Clip -1 to 1 becomes 0 to w, so at w = 8 clip 0 lands on column 4. The y axis is flipped:
    // clip 1 is row 0.
    auto screenX = [&](float x) { return (x + 1.0f) * 0.5f * float(w); };
    auto screenY = [&](float y) { return (1.0f - y) * 0.5f * float(h); };
    if (pass.kind == Pass::Kind::Row) {
        const auto v = BitonicGeometrySorter::RowVertices(w, pass.stage, pass.block);
        // A quad is four vertices of five floats, with x and y at 0 and 1, u and v at 3 and 4.
        // Vertex 1 is the right end of the same edge, vertex 2 starts the opposite edge.
        for (std::size_t q = 0; q * 20 < v.size(); ++q) {
            const float* a = &v[q * 20];     // left
            const float* b = &v[q * 20 + 5]; // right
            EXPECT_EQ(a[1], -1.0f);
            EXPECT_EQ(v[q * 20 + 11], 1.0f); // the quad spans the full height
            const float x0 = screenX(a[0]), x1 = screenX(b[0]);
            for (int c = 0; c < w; ++c) {
                // The half-open range gives a column on a shared edge to the right-hand quad
                // alone, so neighbouring quads neither overlap nor leave a gap.
                if (float(c) < x0 || float(c) >= x1) {
                    continue;
                }
                const float t = (float(c) - x0) / (x1 - x0);
                for (int y = 0; y < h; ++y) {
                    Fragment& fr = f[std::size_t(y * w + c)];
                    fr.u = Lerp(a[3], b[3], t);
                    fr.v = Lerp(a[4], b[4], t);
                    ++fr.covered;
                }
            }
        }
    } else if (pass.kind == Pass::Kind::Column) {
        const auto v = BitonicGeometrySorter::ColumnVertices(h, pass.stage, pass.block);
        for (std::size_t q = 0; q * 20 < v.size(); ++q) {
            const float* a = &v[q * 20];     // top
            const float* b = &v[q * 20 + 5]; // bottom
            const float y0 = screenY(a[1]), y1 = screenY(b[1]);
            for (int r = 0; r < h; ++r) {
                if (float(r) < y0 || float(r) >= y1) {
                    continue;
                }
                const float t = (float(r) - y0) / (y1 - y0);
                for (int x = 0; x < w; ++x) {
                    Fragment& fr = f[std::size_t(r * w + x)];
                    fr.u = Lerp(a[3], b[3], t);
                    fr.v = Lerp(a[4], b[4], t);
                    ++fr.covered;
                }
            }
        }
    } else {
        const auto v = BitonicGeometrySorter::ReorderVertices(w, h, pass.block);
        // Reorder vertices have six floats, the sixth being the mirror flag. It is read from one
        // vertex because it is meant to hold for the whole strip.
        for (std::size_t q = 0; q * 24 < v.size(); ++q) {
            const float* right = &v[q * 24];
            const float* bottomRight = &v[q * 24 + 6];
            const float* left = &v[q * 24 + 12];
            EXPECT_EQ(right[0], 1.0f);
            EXPECT_EQ(left[0], -1.0f);
            const float y0 = screenY(right[1]), y1 = screenY(bottomRight[1]);
            for (int r = 0; r < h; ++r) {
                if (float(r) < y0 || float(r) >= y1) {
                    continue;
                }
                for (int x = 0; x < w; ++x) {
                    Fragment& fr = f[std::size_t(r * w + x)];
                    fr.u = Lerp(left[3], right[3], float(x) / float(w));
                    fr.p = left[5];
                    ++fr.covered;
                }
            }
        }
    }
    return f;
}

// The compare-and-swap step of the network: afterwards a does not come after b.
void Order(Entry& a, Entry& b) {
    if (Before(b, a)) {
        std::swap(a, b);
    }
}

// One pass with the per-texel rules of geoSort.fx.
KeyTexture RunPass(const Pass& pass, const KeyTexture& src) {
    // Reads go to src and writes to dst, as on a GPU that renders into a second texture. Sorting
    // in place would let a texel see a partner that has already been replaced.
    KeyTexture dst = src;
    const std::vector<Fragment> frags = Rasterise(pass, src.w, src.h);
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            const Fragment& fr = frags[std::size_t(y * src.w + x)];
            EXPECT_EQ(fr.covered, 1) << "texel " << x << "," << y << " of set " << pass.set;
            if (pass.kind == Pass::Kind::Reorder) {
                // At W = 4 an even strip gives u * 4 = 0.5, 1.5, 2.5, 3.5 and so columns 0 to 3,
                // an odd strip 3.5 down to 0.5 and so columns 3 to 0. Swapping the slots as well
                // makes the mirrored row an exact reversal of its 2 W entries.
                const int sx = std::clamp(int(std::floor(fr.u * float(src.w))), 0, src.w - 1);
                const bool mirror = fr.p > 0.5f;
                dst.at(x, y, 0) = src.at(sx, y, mirror ? 1 : 0);
                dst.at(x, y, 1) = src.at(sx, y, mirror ? 0 : 1);
                continue;
            }
            const bool rows = pass.kind == Pass::Kind::Row;
            // The offset is a fraction of the axis the pass works along. Adding 0.5 rounds to the
            // nearest texel, so 0.25 on a width of 16 gives 4 even if the product falls slightly
            // short.
            const int step = int(pass.offset * float(rows ? src.w : src.h) + 0.5f);
            // v runs from positive to negative across a block, so its sign tells which half the
            // texel is in. In an ascending block u changes sign together with v and the product
            // stays positive; in a descending one u has the opposite sign.
            const bool first = fr.v > 0.0f;
            const bool ascending = fr.u * fr.v > 0.0f;
            const int d = first ? step : -step;
            const int px = rows ? x + d : x, py = rows ? y : y + d;
            EXPECT_TRUE(px >= 0 && px < src.w && py >= 0 && py < src.h);
            // Both texels of a pair sort the same four entries and each keeps its own half. This
            // is the only step that compares the two slots of one texel; the other branch compares
            // a slot with the same slot of the partner.
            if (rows && pass.pass == 0) {
                const int lx = first ? x : px, hx = first ? px : x;
                Entry s[4] = {src.at(lx, y, 0), src.at(lx, y, 1), src.at(hx, y, 0),
                              src.at(hx, y, 1)};
                // Five exchanges sort any four entries: 4 1 3 2 becomes 1 4 2 3 after the first
                // two, 1 3 2 4 after the fourth and 1 2 3 4 after the last.
                Order(s[0], s[1]);
                Order(s[2], s[3]);
                Order(s[0], s[2]);
                Order(s[1], s[3]);
                Order(s[1], s[2]);
                if (!ascending) {
                    std::reverse(s, s + 4);
                }
                dst.at(x, y, 0) = first ? s[0] : s[2];
                dst.at(x, y, 1) = first ? s[1] : s[3];
            } else {
                // The first half keeps the smaller entry in an ascending block, the second half in
                // a descending one. The partner gets the opposite answer, so between them they
                // keep both entries and none is lost or doubled.
                const bool keepLow = first == ascending;
                for (int slot = 0; slot < 2; ++slot) {
                    const Entry& a = src.at(x, y, slot);
                    const Entry& b = src.at(px, py, slot);
                    dst.at(x, y, slot) = (Before(a, b) == keepLow) ? a : b;
                }
            }
        }
    }
    return dst;
}

// Stops after the first pass with a failed check, to avoid a flood of follow-on messages. The
// result is then only partly sorted, so callers check HasFailure before they compare it.
KeyTexture Sort(KeyTexture t, bool rowReorder) {
    for (const Pass& p : BitonicGeometrySorter::Schedule(t.w, t.h, rowReorder)) {
        t = RunPass(p, t);
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return t;
}

enum class Keys { RandomWithTies, Sorted, Reversed };

// The index of each entry is its position, which keeps entries distinct even where keys repeat.
// The same seed gives the same keys when a failure is run again.
KeyTexture MakeKeys(int w, int h, Keys kind, unsigned seed) {
    KeyTexture t{w, h, std::vector<Entry>(std::size_t(2 * w * h))};
    std::mt19937 rng(seed);
    const int n = 2 * w * h;
    for (int i = 0; i < n; ++i) {
        float k = 0.0f;
        switch (kind) {
        case Keys::RandomWithTies:
            // About n / 4 different values for n entries make ties common, and the shift by 7.5
            // brings in negative keys. The max keeps two possible values at the smallest size.
            k = float(std::uniform_int_distribution<int>(0, std::max(1, n / 4))(rng)) - 7.5f;
            break;
        case Keys::Sorted:
            k = float(i);
            break;
        case Keys::Reversed:
            k = float(n - i);
            break;
        }
        t.e[std::size_t(i)] = Entry{k, float(i)};
    }
    return t;
}

std::vector<Entry> SortedCopy(std::vector<Entry> v) {
    std::sort(v.begin(), v.end(), Before);
    return v;
}

struct SizeCase {
    int w, h;
};

// Widths start at 2 because the sorter refuses width 1, heights at 1. Eight widths and nine
// heights make 72 sizes.
std::vector<SizeCase> AllSizes() {
    std::vector<SizeCase> sizes;
    for (int w = 2; w <= 256; w *= 2) {
        for (int h = 1; h <= 256; h *= 2) {
            sizes.push_back({w, h});
        }
    }
    return sizes;
}

class NetworkModel : public ::testing::TestWithParam<SizeCase> {};

TEST_P(NetworkModel, SortsLikeStdSortInRowMajorOrder) {
    const auto [w, h] = GetParam();
    for (Keys kind : {Keys::RandomWithTies, Keys::Sorted, Keys::Reversed}) {
        const KeyTexture in = MakeKeys(w, h, kind, unsigned(w * 1000 + h));
        const KeyTexture out = Sort(in, true);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(out.e, SortedCopy(in.e)) << w << "x" << h << " keys " << int(kind);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique;
// 8x4 meets both.
std::string SizeName(const ::testing::TestParamInfo<SizeCase>& info) {
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
}

INSTANTIATE_TEST_SUITE_P(PowerOfTwoSizes, NetworkModel, ::testing::ValuesIn(AllSizes()), SizeName);

// Without the reorder flag each row must come out as a sorted run of its own 2 W entries.
TEST(BitonicNetwork, WithoutRowReorderSortsEachRowByItself) {
    for (int w = 2; w <= 256; w *= 2) {
        for (int h : {1, 2, 8}) {
            const KeyTexture in = MakeKeys(w, h, Keys::RandomWithTies, 99u + unsigned(w * h));
            const KeyTexture out = Sort(in, false);
            ASSERT_FALSE(HasFailure());
            bool rowsMerged = true;
            for (int y = 0; y < h; ++y) {
                const auto row = [&](const KeyTexture& t) {
                    return std::vector<Entry>(t.e.begin() + 2 * w * y,
                                              t.e.begin() + 2 * w * (y + 1));
                };
                EXPECT_EQ(row(out), SortedCopy(row(in))) << w << "x" << h << " row " << y;
            }
            // A single row is the whole texture, so being sorted by row and being sorted overall
            // are the same there.
            if (h > 1) {
                rowsMerged = out.e == SortedCopy(in.e);
                EXPECT_FALSE(rowsMerged) << "random rows are not merged: " << w << "x" << h;
            }
        }
    }
}

TEST(BitonicSchedule, PassCountsAndSetNumbers) {
    // Stage k takes k passes, so n stages take 1 + 2 + ... + n: four stages make 10.
    EXPECT_EQ(BitonicPassCount(0), 0);
    EXPECT_EQ(BitonicPassCount(1), 1);
    EXPECT_EQ(BitonicPassCount(4), 10);
    const struct {
        int w, h;
        bool reorder;
        std::size_t passes;
    } cases[] = {
        {2, 1, false, 1},
        {8, 8, false, 6},
        {2, 1, true, 1 + 1},
        // rows 6; reorder 1; per column stage k (1..3): k column + 3 row + 1 reorder passes
        {8, 8, true, 6 + 1 + (1 + 4) + (2 + 4) + (3 + 4)},
        {16, 4, true, 10 + 1 + (1 + 5) + (2 + 5)},
    };
    for (const auto& c : cases) {
        const auto s = BitonicGeometrySorter::Schedule(c.w, c.h, c.reorder);
        EXPECT_EQ(s.size(), c.passes) << c.w << "x" << c.h << " " << c.reorder;
    }
    // The row passes of the last row stage reuse sets P .. P + ILog2(W) - 1 of the first phase.
    const auto s = BitonicGeometrySorter::Schedule(8, 4, true);
    std::vector<int> rowSetsAfterFirstPhase, columnSets;
    // The first six passes are the row phase for W = 8, three stages of 1, 2 and 3 passes.
    for (std::size_t i = 6; i < s.size(); ++i) {
        if (s[i].kind == Pass::Kind::Row) {
            rowSetsAfterFirstPhase.push_back(s[i].set);
        } else if (s[i].kind == Pass::Kind::Column) {
            columnSets.push_back(s[i].set);
        }
    }
    // H = 4 has two column stages, and each is followed by the last row stage, whose sets begin at
    // 3 because stages 1 and 2 take up sets 0 to 2.
    EXPECT_EQ(rowSetsAfterFirstPhase, (std::vector<int>{3, 4, 5, 3, 4, 5}));
    EXPECT_EQ(columnSets, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.back().kind, Pass::Kind::Reorder);
    // Strips as high as the texture leave a single even strip, so the last pass mirrors nothing
    // and the rows stay in ascending order.
    EXPECT_EQ(s.back().block, 4);
    EXPECT_EQ(s.back().set, 2);
}

// The partner of a column pass is j/2 rows away, whatever the width: on a texture four times as
// wide as high the offset is a fraction of the height.
TEST(BitonicSchedule, PartnerDistancesFollowTheirOwnAxis) {
    for (const Pass& p : BitonicGeometrySorter::Schedule(16, 4, true)) {
        if (p.kind == Pass::Kind::Row) {
            EXPECT_FLOAT_EQ(p.offset * 16.0f, float(p.block / 2));
            // Blocks of two texels use the four-entry sort, wider ones the plain compare. Column
            // passes also carry 0, which is why RunPass tests the kind as well.
            EXPECT_EQ(p.pass, p.block == 2 ? 0u : 1u);
        } else if (p.kind == Pass::Kind::Column) {
            EXPECT_FLOAT_EQ(p.offset * 4.0f, float(p.block / 2));
            EXPECT_EQ(p.pass, 0u);
        }
    }
}

// Both sides must be powers of two, the width at least 2 and the height at least 1. The upper
// limits differ: 32768 is accepted as a width but refused as a height.
TEST(BitonicSchedule, RefusedSizesHaveNoPasses) {
    const struct {
        int w, h;
        bool ok;
    } cases[] = {{0, 4, false},    {1, 4, false},     {2, 1, true},      {3, 4, false},
                 {4, 3, false},    {4, 0, false},     {6, 8, false},     {16384, 16384, true},
                 {32768, 8, true}, {8, 32768, false}, {65536, 2, false}, {-4, 4, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(BitonicGeometrySorter::IsSortableSize(c.w, c.h), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            EXPECT_TRUE(BitonicGeometrySorter::Schedule(c.w, c.h, true).empty());
        }
    }
}

TEST(BitonicGeometry, VertexValuesOfOneRowSet) {
    // W = 8, stage 4, blocks of 4: two quads, the second sorted descending.
    const auto v = BitonicGeometrySorter::RowVertices(8, 4, 4);
    ASSERT_EQ(v.size(), 2u * 20u);
    // Texel centres lie at 0, 1/4, 2/4 and 3/4 of the quad, so the far edge must overshoot for the
    // last centre to reach -1: 1 - 3/4 * (1 + 5/3) = -1. The four centres get 1, 1/3, -1/3 and -1,
    // never 0, so the sign test in RunPass is clear for each.
    const float k = 2.0f / 3.0f + 1.0f;
    // clang-format off
    const float expected[40] = {
        -1, -1,  1,  1,  1,     0, -1, -1, -k, -k,    -1, 1,  1,  1,  1,     0, 1, -1, -k, -k,
         0, -1,  1, -1,  1,     1, -1, -1,  k, -k,     0, 1,  1, -1,  1,     1, 1, -1,  k, -k};
    // clang-format on
    for (int i = 0; i < 40; ++i) {
        EXPECT_FLOAT_EQ(v[std::size_t(i)], expected[i]) << i;
    }
    // Two rows in strips of one row: an even strip, then an odd one. 0.125 is half a texel at W =
    // 4 and keeps each lookup in the middle of its texel, away from the rounding edge.
    const auto r = BitonicGeometrySorter::ReorderVertices(4, 2, 1);
    ASSERT_EQ(r.size(), 2u * 24u);
    EXPECT_FLOAT_EQ(r[3], 1.0f + 0.125f); // even strip: right edge reads past the last centre
    EXPECT_FLOAT_EQ(r[15], 0.125f);       // left edge at the first centre
    EXPECT_FLOAT_EQ(r[24 + 3], -0.125f);  // odd strip mirrored
    EXPECT_FLOAT_EQ(r[24 + 15], 1.0f - 0.125f);
    EXPECT_FLOAT_EQ(r[24 + 5], 1.0f);
    // The two triangles of a quad share the diagonal between vertices 1 and 2, and the second quad
    // repeats the pattern with 4 added.
    EXPECT_EQ(BitonicGeometrySorter::QuadIndices(2),
              (std::vector<std::uint16_t>{0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5}));
}

// Each axis gets ceil(extent / (2 * distance)) cells and at least one, so zero, negative and NaN
// extents give 1. A distance that is not above zero, NaN included, gives 0 on all axes.
TEST(CollisionCells, CountsFromExtentAndDistance) {
    const struct {
        math::Vector4 extent;
        float distance;
        math::Vector4 cells;
    } cases[] = {
        {{1, 1, 1, 0}, 0.05f, {10, 10, 10, 0}},
        {{128, 64, 1, 0}, 1.0f, {64, 32, 1, 0}},
        {{1, 1, 0, 0}, 0.05f, {10, 10, 1, 0}}, // a flat field has one layer of cells
        {{3, 1, 1, 0}, 0.4f, {4, 2, 2, 0}},    // ceil(3 / 0.8) = 4
        {{1, 1, 1, 0}, 0.0f, {0, 0, 0, 0}},    // no distance: nothing collides
        {{1, 1, 1, 0}, -0.1f, {0, 0, 0, 0}},
        {{1, 1, 1, 0}, std::nanf(""), {0, 0, 0, 0}},
        {{-2, std::nanf(""), 1, 0}, 0.25f, {1, 1, 2, 0}},
    };
    for (const auto& c : cases) {
        const math::Vector4 got = CellProjector::CellCounts(c.extent, c.distance);
        EXPECT_EQ(got.x, c.cells.x);
        EXPECT_EQ(got.y, c.cells.y);
        EXPECT_EQ(got.z, c.cells.z);
        EXPECT_EQ(got.w, 0.0f);
    }
    // 5000^3 cells (the smallest distance over a unit field) cannot be told apart by a float
    // key: the grid coarsens until every cell number is exact.
    for (float d : {0.0001f, 1e-6f}) {
        const math::Vector4 c = CellProjector::CellCounts({1, 1, 1, 0}, d);
        // The product is taken in double so that the check itself does not round. The lower bound
        // keeps the grid from coarsening too far: an eighth of the limit is what halving all three
        // axes would leave.
        EXPECT_LE(double(c.x) * c.y * c.z, CellProjector::kMaxCells);
        EXPECT_GE(double(c.x) * c.y * c.z, CellProjector::kMaxCells / 8);
        EXPECT_GE(c.x, 1.0f);
    }
}

} // namespace
