// Start positions from a mesh's vertices on the CPU: exact de-duplication in vertex order, the
// move into the unit cube, the random pick among many positions, and a project without a device.
#include "core/ParticleSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "platform/os/Rand.h"

namespace {

using math::Vector4;

/// Vertices of position and normal (six floats, stride 24 bytes).
std::vector<float> Vertices(const std::vector<std::array<float, 3>>& positions) {
    std::vector<float> v;
    for (const auto& p : positions) {
        v.insert(v.end(), {p[0], p[1], p[2], 0.0f, 0.0f, 1.0f});
    }
    return v;
}

TEST(StartGeometry, DistinctPositionsInVertexOrder) {
    // A cube's 8 corners, each stored three times (once per face normal).
    std::vector<std::array<float, 3>> corners;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int c = 0; c < 8; ++c) {
            corners.push_back({float(c & 1), float((c >> 1) & 1), float((c >> 2) & 1)});
        }
    }
    const std::vector<float> v = Vertices(corners);
    const auto got = ParticleSystem::DistinctPositions(v.data(), 24, 24);
    ASSERT_EQ(got.size(), 8u);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(got[std::size_t(c)], Vector4(float(c & 1), float((c >> 1) & 1),
                                               float((c >> 2) & 1), 0.0f));
    }
    // Exact comparison: -0 equals +0, a tiny difference is another position, NaN is none.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> w =
        Vertices({{0, 0, 0}, {-0.0f, 0, 0}, {1e-7f, 0, 0}, {nan, 0, 0}, {nan, 0, 0}});
    EXPECT_EQ(ParticleSystem::DistinctPositions(w.data(), 24, 5).size(), 2u);
    // Nothing to read.
    EXPECT_TRUE(ParticleSystem::DistinctPositions(nullptr, 24, 5).empty());
    EXPECT_TRUE(ParticleSystem::DistinctPositions(w.data(), 8, 5).empty());
}

TEST(StartGeometry, ManyVerticesAreDeduplicatedWithoutPairwiseComparison) {
    // 200000 vertices, every position twice: a pairwise search would take minutes here.
    std::vector<std::array<float, 3>> p;
    for (int i = 0; i < 100000; ++i) {
        p.push_back({float(i % 100), float((i / 100) % 100), float(i / 10000)});
    }
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        p.push_back(p[i]);
    }
    const std::vector<float> v = Vertices(p);
    const auto got = ParticleSystem::DistinctPositions(v.data(), 24, std::uint32_t(p.size()));
    ASSERT_EQ(got.size(), 100000u);
    EXPECT_EQ(got[12345], Vector4(45, 23, 1, 0));
}

TEST(StartGeometry, PositionsFillTheUnitCubeFromTheOrigin) {
    const struct {
        const char* name;
        std::vector<Vector4> in;
        float scale;
        std::vector<Vector4> out;
    } cases[] = {
        {"wide box", {{-2, -1, 0, 0}, {2, 1, 0.5f, 0}}, 0.25f, {{0, 0, 0, 0}, {1, 0.5f, 0.125f, 0}}},
        {"negative box",
         {{-3, -3, -3, 0}, {-1, -2, -2, 0}},
         0.5f,
         {{0, 0, 0, 0}, {1, 0.5f, 0.5f, 0}}},
        {"one point", {{4, 5, 6, 0}}, 1.0f, {{0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<Vector4> p = c.in;
        const math::Matrix m = ParticleSystem::NormaliseStartPositions(&p);
        EXPECT_EQ(p, c.out) << c.name;
        EXPECT_EQ(m, math::MatrixTranslation(-c.in[0].x, -c.in[0].y, -c.in[0].z) *
                         math::MatrixScaling(c.scale, c.scale, c.scale))
            << c.name;
    }
    std::vector<Vector4> none;
    EXPECT_EQ(ParticleSystem::NormaliseStartPositions(&none), math::MatrixIdentity());
}

TEST(StartGeometry, RandomPickReachesEveryPosition) {
    os::srand(11);
    std::set<int> small;
    for (int i = 0; i < 2000; ++i) {
        const int k = ParticleSystem::PickStartPosition(100);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 100);
        small.insert(k);
    }
    EXPECT_EQ(small.size(), 100u);
    // Beyond 32768 positions the upper part is reached too.
    const int count = 100000;
    int above = 0, highest = 0;
    for (int i = 0; i < 20000; ++i) {
        const int k = ParticleSystem::PickStartPosition(count);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, count);
        above += k >= 32768 ? 1 : 0;
        highest = std::max(highest, k);
    }
    EXPECT_GT(above, 20000 / 2);
    EXPECT_GT(highest, 99000);
}

class StartGeometryProject : public ParticleSystem {
public:
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Start"; }
    const char* GetFileExtension() const override { return "start"; }
    bool LoadProject(const char*) override { return false; }
    const std::string& path() const { return m_wstrStartGeometry; }
};

TEST(StartGeometry, MeshThatCannotLoadKeepsThePreviousStart) {
    StartGeometryProject p;
    // Without a device no mesh loads: false, and the stored name stays empty.
    EXPECT_FALSE(p.SetStartGeometry("anything.x"));
    EXPECT_EQ(p.path(), "");
    EXPECT_TRUE(p.SetStartGeometry(nullptr));
}

} // namespace
