// The bitonic sorter and the depth projector on the GPU: key textures of a few sizes sort like
// std::sort, the passes are the schedule's, geometry is built once per size, whole sorts
// reorder every source texture by the same permutation and restore the device's targets, and
// sizes or sources the network cannot handle leave everything as it was.
#include "core/BitonicGeometrySorter.h"
#include "core/CellProjector.h"
#include "core/DepthProjector.h"
#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using math::Vector4;

// A key and its particle index, eight bytes with no padding. Two of these fill one four-float
// texel: the first in x and y, the second in z and w. The tests copy between the two layouts with
// memcpy, so a further field or another type would break them.
struct Entry {
    float key, index;
};
// Equal keys fall back to the index, which makes the order total. std::sort is not stable, yet
// with unique indices it has only one possible result, so the GPU output can be compared entry by
// entry.
bool Before(const Entry& a, const Entry& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
}

// One sorter, and the depth projector inside it, serves the whole suite. Sources, geometry and the
// row setting therefore carry over from test to test unless a test resets them.
class SortGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        s_sorter = new BitonicGeometrySorter(device(), new DepthProjector(device()));
    }
    static void TearDownTestSuite() {
        // The pointer stays null if the suite setup stopped before creating the sorter. Device
        // resources are let go here, while the base class still holds the device.
        if (s_sorter) {
            s_sorter->OnLostDevice();
            s_sorter->OnDestroyDevice();
            delete s_sorter;
            s_sorter = nullptr;
        }
        GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        GLTest::SetUp();
        // A test that dropped the shared pool and failed to bring it back shows up here, before
        // PoolIsFree can dereference a null pointer.
        ASSERT_NE(DataProjector::s_pMemMan, nullptr);
        // One test turns the row reorder off on the shared sorter, so each test starts by turning
        // it on again.
        s_sorter->SetRowReorder(true);
    }
    static DepthProjector* projector() {
        // The cast holds because the suite setup builds this sorter with a DepthProjector.
        return static_cast<DepthProjector*>(s_sorter->GetProjector());
    }
    // Uploads float texels into a texture the sort can also render into. A plain upload lacks the
    // render target usage, which the failed reorder test relies on.
    static gfx::Ref<gfx::Texture> Float4Target(std::uint32_t w, std::uint32_t h,
                                               const std::vector<Vector4>& data) {
        return upload(w, h, gfx::Format::A32B32G32R32F, data, gfx::Usage::RenderTarget,
                      gfx::Pool::Default);
    }
    static gfx::Ref<gfx::Surface> SurfaceOf(gfx::Texture* t) {
        gfx::Ref<gfx::Surface> s;
        t->GetSurfaceLevel(0, s.Put());
        return s;
    }
    // True when no pooled render target is still marked as in use, which includes an empty pool.
    // Tests call it after a sort to catch a texture that was taken and not given back.
    static bool PoolIsFree() {
        for (const clPoolEntry& e : DataProjector::s_pMemMan->RenderTargets()) {
            if (e.inUse) {
                return false;
            }
        }
        return true;
    }
    static inline BitonicGeometrySorter* s_sorter = nullptr;
};

// The order matters: SizeCaseName uses the value as an index into its list of names.
enum class Keys { RandomWithTies, Sorted, Reversed };

struct SizeCase {
    int w, h;
    Keys keys;
};

// Entry i always carries index i, so the indices are unique whatever the keys are. The same seed
// gives the same random engine sequence.
std::vector<Entry> MakeEntries(int n, Keys kind, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Entry> e(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        float k = float(i);
        if (kind == Keys::RandomWithTies) {
            // Drawing n keys from n / 3 + 1 values forces ties. With n = 32 there are 11 values,
            // from -3.0 to -0.5 in steps of 0.25, all exact as floats and all negative.
            k = float(std::uniform_int_distribution<int>(0, n / 3)(rng)) * 0.25f - 3.0f;
        } else if (kind == Keys::Reversed) {
            k = float(n - i) * 0.5f;
        }
        e[std::size_t(i)] = Entry{k, float(i)};
    }
    return e;
}

class SortSizes : public SortGLTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SortSizes, KeyTextureSortsLikeStdSort) {
    const SizeCase c = GetParam();
    // Each texel holds two entries, so a 4 x 4 key texture sorts 32 of them.
    const int n = 2 * c.w * c.h;
    const std::vector<Entry> in = MakeEntries(n, c.keys, unsigned(c.w * 31 + c.h));
    std::vector<Vector4> texels(std::size_t(c.w * c.h));
    std::memcpy(texels.data(), in.data(), in.size() * sizeof(Entry));
    gfx::Ref<gfx::Texture> key = Float4Target(std::uint32_t(c.w), std::uint32_t(c.h), texels);
    gfx::Ref<gfx::Surface> keySurface = SurfaceOf(key);
    ASSERT_EQ(s_sorter->SortTexture(key, keySurface), S_OK);
    EXPECT_TRUE(PoolIsFree());
    // The passes run must equal the schedule for this size with row reorder on, so a sort that
    // ends up right by another route still fails.
    EXPECT_EQ(s_sorter->GetLastPasses(), BitonicGeometrySorter::Schedule(c.w, c.h, true));
    std::vector<Entry> out(static_cast<std::size_t>(n));
    const std::vector<Vector4> got = readbackAs<Vector4>(key);
    std::memcpy(out.data(), got.data(), out.size() * sizeof(Entry));
    std::vector<Entry> expected = in;
    std::sort(expected.begin(), expected.end(), Before);
    // The comparison is exact because sorting should only move values, not recompute them. It
    // stops at the first mismatch, since one misplaced entry usually shifts many others.
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(out[std::size_t(i)].key, expected[std::size_t(i)].key) << "entry " << i;
        ASSERT_EQ(out[std::size_t(i)].index, expected[std::size_t(i)].index) << "entry " << i;
    }
}

// Builds names such as 16x16Reversed. The suffix is needed because 16 x 16 occurs with all three
// kinds of keys and test names must be unique.
std::string SizeCaseName(const ::testing::TestParamInfo<SizeCase>& info) {
    static const char* const kinds[] = {"Random", "Sorted", "Reversed"};
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) +
           kinds[int(info.param.keys)];
}

// The sizes cover square, wide and tall textures, from 32 entries up to 4096 at 64 x 32. Sorted
// and reversed keys add inputs that are already in order or fully out of it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SortSizes,
    ::testing::Values(SizeCase{4, 4, Keys::RandomWithTies}, SizeCase{8, 4, Keys::RandomWithTies},
                      SizeCase{16, 16, Keys::RandomWithTies},
                      SizeCase{64, 32, Keys::RandomWithTies}, SizeCase{2, 8, Keys::RandomWithTies},
                      SizeCase{16, 16, Keys::Sorted}, SizeCase{16, 16, Keys::Reversed},
                      SizeCase{64, 32, Keys::Reversed}),
    SizeCaseName);

TEST_F(SortGLTest, WithoutRowReorderEachRowIsSortedByItself) {
    s_sorter->SetRowReorder(false);
    const int w = 8, h = 4;
    const std::vector<Entry> in = MakeEntries(2 * w * h, Keys::RandomWithTies, 5);
    std::vector<Vector4> texels(std::size_t(w * h));
    std::memcpy(texels.data(), in.data(), in.size() * sizeof(Entry));
    gfx::Ref<gfx::Texture> key = Float4Target(w, h, texels);
    gfx::Ref<gfx::Surface> keySurface = SurfaceOf(key);
    ASSERT_EQ(s_sorter->SortTexture(key, keySurface), S_OK);
    EXPECT_EQ(s_sorter->GetLastPasses().size(), std::size_t(BitonicPassCount(3)));
    const std::vector<Vector4> got = readbackAs<Vector4>(key);
    std::vector<Entry> out(in.size());
    std::memcpy(out.data(), got.data(), out.size() * sizeof(Entry));
    for (int y = 0; y < h; ++y) {
        // Row y owns entries 2 * w * y up to 2 * w * (y + 1), so with w = 8 row 1 is entries 16 to
        // 31. Each row is sorted on the CPU alone, and an entry that crossed into another row
        // would not match.
        std::vector<Entry> row(in.begin() + 2 * w * y, in.begin() + 2 * w * (y + 1));
        std::sort(row.begin(), row.end(), Before);
        for (int i = 0; i < 2 * w; ++i) {
            // Indices are unique, so the index alone tells which entry landed here, even among
            // equal keys.
            EXPECT_EQ(out[std::size_t(2 * w * y + i)].index, row[std::size_t(i)].index)
                << "row " << y << " entry " << i;
        }
    }
}

TEST_F(SortGLTest, GeometryIsBuiltOncePerKeySize) {
    // All texels are the same because only the size matters here; the order of the result is not
    // looked at.
    auto sortOnce = [](int w, int h) {
        gfx::Ref<gfx::Texture> key =
            Float4Target(w, h, std::vector<Vector4>(std::size_t(w * h), Vector4(1, 0, 2, 1)));
        gfx::Ref<gfx::Surface> keySurface = SurfaceOf(key);
        return s_sorter->SortTexture(key, keySurface);
    };
    ASSERT_EQ(sortOnce(8, 8), S_OK);
    // The count is taken after the first sort, since earlier tests may have left geometry of this
    // or another size in the shared sorter. Only the differences from here on mean something.
    const int builds = s_sorter->GetGeometryBuilds();
    ASSERT_EQ(sortOnce(8, 8), S_OK);
    EXPECT_EQ(s_sorter->GetGeometryBuilds(), builds);
    ASSERT_EQ(sortOnce(16, 8), S_OK);
    EXPECT_EQ(s_sorter->GetGeometryBuilds(), builds + 1);
    EXPECT_EQ(s_sorter->GetGeometryWidth(), 16);
    EXPECT_EQ(s_sorter->GetGeometryHeight(), 8);
    // Sizes the network cannot sort build nothing and leave the key texture alone.
    gfx::Ref<gfx::Texture> odd = Float4Target(6, 4, std::vector<Vector4>(24, Vector4(3, 0, 1, 1)));
    gfx::Ref<gfx::Surface> oddSurface = SurfaceOf(odd);
    // Kept to compare identity: the refused call must not put another texture into the handle.
    gfx::Texture* before = odd;
    EXPECT_EQ(s_sorter->SortTexture(odd, oddSurface), E_INVALIDARG);
    EXPECT_EQ(odd.Get(), before);
    EXPECT_EQ(s_sorter->GetGeometryWidth(), 16);
    EXPECT_TRUE(PoolIsFree());
}

/// Positions with distinct depths (z) and a colour that names each particle.
struct Scene {
    int w, h;
    std::vector<Vector4> positions;
    std::vector<std::uint32_t> colors;
};

// Depths are a shuffled 0 to w * h - 1 times 0.125, so they are distinct and exact. Each position
// keeps its own number in w, and the colour splits that number into a low byte in red and the rest
// in green. In a 16 x 8 scene particle 20 has x = 4, y = 1, w = 20.
Scene MakeScene(int w, int h, unsigned seed) {
    Scene s{w, h, {}, {}};
    std::mt19937 rng(seed);
    std::vector<int> order(std::size_t(w * h));
    for (int i = 0; i < w * h; ++i) {
        order[std::size_t(i)] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < w * h; ++i) {
        const float z = float(order[std::size_t(i)]) * 0.125f;
        s.positions.push_back(Vector4(float(i % w), float(i / w), z, float(i)));
        s.colors.push_back(math::ColorARGB(255, std::uint32_t(i & 0xFF), std::uint32_t(i >> 8), 7));
    }
    return s;
}

TEST_F(SortGLTest, DepthSortReordersEverySourceBackToFrontAndRestoresTheTargets) {
    const Scene s = MakeScene(16, 8, 11);
    gfx::Ref<gfx::Texture> pos = Float4Target(16, 8, s.positions);
    gfx::Ref<gfx::Texture> col = upload(16, 8, gfx::Format::A8R8G8B8, s.colors,
                                        gfx::Usage::RenderTarget, gfx::Pool::Default);
    DataProjector* p = projector();
    // The projector is shared, so sources left by an earlier test must go before new ones are
    // added.
    p->ClearSources();
    p->AddSource(col, SurfaceOf(col));
    p->SetSource(pos, SurfaceOf(pos), 16, 8);
    // With an identity matrix the depth order is the order of the raw z values, which the
    // descending check below depends on.
    projector()->SetModelView(math::MatrixIdentity());
    projector()->m_iPass = 0;

    // Whatever is set before, the sort leaves the targets saved at the reset.
    gfx::Ref<gfx::Texture> elsewhere = renderTarget(16, 8, gfx::Format::A8R8G8B8);
    // Binding an unrelated target first makes the restore visible: a sort that merely put back
    // what it found would leave this one bound and fail.
    device()->SetRenderTarget(0, SurfaceOf(elsewhere));
    // Without this, the comparison after the sort could pass with null on both sides.
    ASSERT_NE(TextureSorter::GetSavedRenderTarget(), nullptr);
    ASSERT_EQ(s_sorter->Sort(), S_OK);
    gfx::Ref<gfx::Surface> rtAfter, dsAfter;
    device()->GetRenderTarget(0, rtAfter.Put());
    device()->GetDepthStencilSurface(dsAfter.Put());
    EXPECT_EQ(rtAfter.Get(), TextureSorter::GetSavedRenderTarget());
    EXPECT_EQ(dsAfter.Get(), TextureSorter::GetSavedDepthStencil());
    EXPECT_TRUE(PoolIsFree());

    gfx::Ref<gfx::Texture> sortedPos, sortedCol;
    gfx::Ref<gfx::Surface> sp, sc;
    p->GetSource(sortedPos, sp);
    p->GetSourceAt(sortedCol, sc, 0);
    EXPECT_NE(sortedPos.Get(), pos.Get()); // the result sits in a pool texture
    const std::vector<Vector4> gotPos = readbackAs<Vector4>(sortedPos);
    const std::vector<std::uint32_t> gotCol = readbackAs<std::uint32_t>(sortedCol);
    for (std::size_t i = 0; i < gotPos.size(); ++i) {
        if (i > 0) {
            // Strictly greater is right because no two depths in the scene are equal.
            EXPECT_GT(gotPos[i - 1].z, gotPos[i].z) << "drawn order is back to front at " << i;
        }
        const int id = int(gotPos[i].w);
        // Guards the lookups below: a damaged w would otherwise index outside the 128 particles.
        ASSERT_TRUE(id >= 0 && id < 128);
        EXPECT_EQ(gotPos[i].x, s.positions[std::size_t(id)].x);
        EXPECT_EQ(gotCol[i], s.colors[std::size_t(id)]) << "the colour follows its particle";
    }
    p->ClearSources();
}

TEST_F(SortGLTest, SourcesTheNetworkCannotSortAreLeftAlone) {
    DataProjector* p = projector();
    // With two particles to a key texel, 12 x 4 would need a key 6 wide, which is no power of two,
    // and 2 x 4 a key only 1 wide. 8 x 3 fails on its three rows, and a width of 1 cannot be
    // halved.
    const struct { int w, h; } sizes[] = {{12, 4}, {8, 3}, {2, 4}, {1, 4}};
    for (const auto& c : sizes) {
        std::vector<Vector4> data(std::size_t(c.w * c.h), Vector4(0, 0, 1, 0));
        gfx::Ref<gfx::Texture> pos = Float4Target(std::uint32_t(c.w), std::uint32_t(c.h), data);
        p->ClearSources();
        p->SetSource(pos, SurfaceOf(pos), std::uint32_t(c.w), std::uint32_t(c.h));
        EXPECT_EQ(s_sorter->Sort(), E_INVALIDARG) << c.w << "x" << c.h;
        gfx::Ref<gfx::Texture> after;
        gfx::Ref<gfx::Surface> afterSurface;
        p->GetSource(after, afterSurface);
        EXPECT_EQ(after.Get(), pos.Get());
    }
    EXPECT_TRUE(PoolIsFree());
}

// Not-a-number positions get the largest key: the sort stays a permutation.
TEST_F(SortGLTest, PositionsThatAreNotNumbersStillGiveAPermutation) {
    Scene s = MakeScene(8, 4, 3);
    // A NaN compares false with everything, so without a replacement key both sides of a compare
    // step could keep the same entry and lose the other. Only z is spoiled; w still identifies the
    // particle.
    s.positions[5].z = std::nanf("");
    s.positions[17].z = std::nanf("");
    gfx::Ref<gfx::Texture> pos = Float4Target(8, 4, s.positions);
    DataProjector* p = projector();
    p->ClearSources();
    p->SetSource(pos, SurfaceOf(pos), 8, 4);
    ASSERT_EQ(s_sorter->Sort(), S_OK);
    gfx::Ref<gfx::Texture> sorted;
    gfx::Ref<gfx::Surface> surface;
    p->GetSource(sorted, surface);
    std::vector<int> ids;
    for (const Vector4& v : readbackAs<Vector4>(sorted)) {
        ids.push_back(int(v.w));
    }
    std::sort(ids.begin(), ids.end());
    // Sorted ids equal to 0 to 31 mean each particle came out exactly once. Where the two NaN
    // particles ended up is not checked.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ids[std::size_t(i)], i);
    }
}

// A main source that cannot be rendered into makes the reordering fail: every pooled texture
// goes back, the targets are restored and the sources keep their textures.
TEST_F(SortGLTest, AFailedReorderReturnsThePoolAndKeepsTheSources) {
    const Scene s = MakeScene(8, 4, 9);
    // Uploaded without the render target usage, unlike the colour source below, so only the main
    // source stands in the way of the reorder.
    gfx::Ref<gfx::Texture> pos = upload(8, 4, gfx::Format::A32B32G32R32F, s.positions);
    gfx::Ref<gfx::Texture> col =
        upload(8, 4, gfx::Format::A8R8G8B8, s.colors, gfx::Usage::RenderTarget, gfx::Pool::Default);
    DataProjector* p = projector();
    p->ClearSources();
    p->AddSource(col, SurfaceOf(col));
    p->SetSource(pos, SurfaceOf(pos), 8, 4);
    EXPECT_TRUE(FAILED(s_sorter->Sort()));
    gfx::Ref<gfx::Surface> rtAfter;
    device()->GetRenderTarget(0, rtAfter.Put());
    EXPECT_EQ(rtAfter.Get(), TextureSorter::GetSavedRenderTarget());
    EXPECT_TRUE(PoolIsFree());
    gfx::Ref<gfx::Texture> t0, t1;
    gfx::Ref<gfx::Surface> s0, s1;
    p->GetSource(t0, s0);
    p->GetSourceAt(t1, s1, 0);
    EXPECT_EQ(t0.Get(), pos.Get());
    // The colour source could have been reordered by itself, but it must stay as well: a partial
    // swap would give particles the wrong colours.
    EXPECT_EQ(t1.Get(), col.Get());
    EXPECT_EQ(readbackAs<std::uint32_t>(col), s.colors);
    p->ClearSources();
}

// Projectors share one quad and one pool: making and deleting another one leaves them to the
// rest, and one lost-device event releases them for all.
TEST_F(SortGLTest, ProjectorsShareTheirPoolAndQuad) {
    // These raw pointers hold no reference and serve only for identity checks. After the
    // lost-device calls they must not be dereferenced.
    clMemMan* pool = DataProjector::s_pMemMan;
    gfx::VertexBuffer* quad = DataProjector::s_pQuadVB;
    auto* cells = new BitonicGeometrySorter(device(), new CellProjector(device()));
    EXPECT_EQ(DataProjector::s_pMemMan, pool);
    EXPECT_EQ(DataProjector::s_pQuadVB.Get(), quad);
    cells->OnLostDevice();
    EXPECT_EQ(DataProjector::s_pMemMan, nullptr);
    // The pool is already gone at this point, so this call also shows that a second sorter copes
    // with shared resources released before it.
    s_sorter->OnLostDevice();
    EXPECT_EQ(DataProjector::s_pQuadVB.Get(), nullptr);
    // Both sorters must be reset after the loss. If this one were left out, the tests that follow
    // would run on a sorter without device resources.
    ASSERT_EQ(s_sorter->OnResetDevice(device()), S_OK);
    ASSERT_EQ(cells->OnResetDevice(device()), S_OK);
    EXPECT_NE(DataProjector::s_pMemMan, nullptr);
    clMemMan* shared = DataProjector::s_pMemMan;
    cells->OnDestroyDevice();
    delete cells;
    // Destroying one user must not take the shared pool and quad from the suite's sorter, which
    // still needs them.
    EXPECT_EQ(DataProjector::s_pMemMan, shared);
    EXPECT_NE(DataProjector::s_pQuadVB.Get(), nullptr);
    EXPECT_NE(TextureSorter::GetSavedRenderTarget(), nullptr);
}

} // namespace

namespace {

// The cell key: the number (z * cy + y) * cx + x of the cell holding the position, positions
// outside the box in the border cells, not-a-number positions last; with the particle index.
TEST_F(SortGLTest, CellKeysNumberTheGridCells) {
    // A projector used without a sorter, so the test itself has to ask for the key, give it back
    // and release the device resources.
    CellProjector cells(device());
    cells.m_f4CellCount = Vector4(4, 2, 3, 0);
    // Coordinates run from 0 to 1 across 4 x 2 x 3 cells. (0.3, 0.6, 0.9) scales to (1.2, 1.2,
    // 2.7), cell (1, 1, 2), key (2 * 2 + 1) * 4 + 1 = 21. (-5, 2, 0.5) is clamped to cell (0, 1,
    // 1), key 12. (1, 1, 1) lies on the far edge and falls in the last cell, key 23.
    const std::vector<Vector4> pos = {{0.0f, 0.0f, 0.0f, 0},          {0.99f, 0.0f, 0.0f, 0},
                                      {0.3f, 0.6f, 0.0f, 0},          {0.3f, 0.6f, 0.9f, 0},
                                      {-5.0f, 2.0f, 0.5f, 0},         {1.0f, 1.0f, 1.0f, 0},
                                      {std::nanf(""), 0.5f, 0.5f, 0}, {0.5f, 0.49f, 0.34f, 0}};
    const float expected[8] = {0,
                               3,
                               1 * 4 + 1,
                               (2 * 2 + 1) * 4 + 1,
                               (1 * 2 + 1) * 4 + 0,
                               (2 * 2 + 1) * 4 + 3,
                               3.0e38f,
                               (1 * 2 + 0) * 4 + 2};
    gfx::Ref<gfx::Texture> src = Float4Target(4, 2, pos);
    ASSERT_EQ(cells.SetSource(src, SurfaceOf(src), 4, 2), S_OK);
    gfx::Ref<gfx::Texture> key;
    gfx::Ref<gfx::Surface> keySurface;
    ASSERT_EQ(cells.Project(device(), key, keySurface), S_OK);
    const std::vector<Vector4> got = readbackAs<Vector4>(key);
    ASSERT_EQ(got.size(), 4u); // 2 x 2 texels, two particles each
    for (int i = 0; i < 8; ++i) {
        // Neighbours in a source row share a key texel, so the 4 x 2 source becomes 2 x 2.
        // Particle 6 is in row 1, column 2, which gives texel 1 * 2 + 1 = 3; being even it sits in
        // x and y, and particle 7 takes z and w of the same texel.
        const Vector4& t = got[std::size_t((i / 4) * 2 + (i % 4) / 2)];
        const float k = (i % 2 == 0) ? t.x : t.z;
        const float index = (i % 2 == 0) ? t.y : t.w;
        EXPECT_EQ(k, expected[i]) << "particle " << i;
        EXPECT_EQ(index, float(i));
    }
    // The key comes from the shared pool, so it has to be handed back before the pool can count as
    // free.
    cells.ReleaseKey(key, keySurface);
    EXPECT_TRUE(PoolIsFree());
    cells.OnDestroyDevice();
}

} // namespace
