// The arithmetic of the particle state that needs no device: size clamping, the pass table,
// the mini window, the line layout, the structure seeds and the lighting tables.
#include "core/ParticleSystem.h"
#include "core/SpriteTextureAtlas.h"
#include "tests/support/particles/TestProject.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(ParticleStateArithmetic, ParticleTextureSizesAreRoundedOrRefused) {
    const struct {
        int w, h, expectW, expectH;
    } cases[] = {{64, 32, 64, 32},
                 {1, 1, 1, 1},
                 {3, 5, 2, 4},
                 {1000, 1, 512, 1},
                 {0, 8, 0, 0},
                 {8, -2, 0, 0},
                 {1 << 16, 1 << 16, 0, 0},
                 {2048, 2048, 2048, 2048},
                 {4096, 2048, 0, 0},
                 {16384, 1, 16384, 1},
                 {0x7FFFFFFF, 1, 0, 0}};
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        ParticleSystem::ClampParticleTextureSize(&w, &h);
        EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
    }
}

TEST(ParticleStateArithmetic, DisplacePassesCoverAllFlagCombinations) {
    EXPECT_EQ(ParticleSystem::DisplacePass(false, false, false, false, false), 0);
    EXPECT_EQ(ParticleSystem::DisplacePass(true, true, true, true, true), 31);
    EXPECT_EQ(ParticleSystem::DisplacePass(false, true, false, false, false), 2);
    EXPECT_EQ(ParticleSystem::DisplacePass(true, false, true, false, true), 21);
}

TEST(ParticleStateArithmetic, MiniWindowIsAFifthOfTheShorterSide) {
    const math::Matrix m = ParticleSystem::MiniWindowMatrix(1280, 800, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(m(0, 0), 0.125f);
    EXPECT_FLOAT_EQ(m(1, 1), 0.2f);
    EXPECT_FLOAT_EQ(m(3, 0), 0.8f);
    EXPECT_FLOAT_EQ(m(3, 1), 0.25f);
    const math::Matrix tall = ParticleSystem::MiniWindowMatrix(800, 1280, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(tall(0, 0), 0.2f);
    EXPECT_FLOAT_EQ(tall(1, 1), 0.125f);
}

TEST(ParticleStateArithmetic, LineLayoutHoldsEveryStep) {
    const struct {
        int length, a, r;
    } cases[] = {{100, 10, 10}, {50, 8, 7}, {60, 8, 8}, {1, 1, 1},
                 {2, 2, 1},     {5, 3, 2},  {0, 0, 0},  {-4, 0, 0}};
    for (const auto& c : cases) {
        int a = -1, r = -1;
        ParticleSystem::ComputeLineLayout(c.length, &a, &r);
        EXPECT_EQ(a, c.a) << c.length;
        EXPECT_EQ(r, c.r) << c.length;
        EXPECT_GE(a * r, std::max(c.length, 0));
    }
}

TEST(ParticleStateArithmetic, LatticeSeedsAreCellCentresWithXInnermost) {
    const auto seeds = ParticleSystem::BuildStructureSeeds(27, false);
    ASSERT_EQ(seeds.size(), 27u);
    EXPECT_EQ(seeds[0], math::Vector4(1.0f / 6, 1.0f / 6, 1.0f / 6, 1.0f));
    EXPECT_EQ(seeds[1], math::Vector4(0.5f, 1.0f / 6, 1.0f / 6, 1.0f));
    EXPECT_EQ(seeds[26], math::Vector4(5.0f / 6, 5.0f / 6, 5.0f / 6, 1.0f));
    // Fewer than eight structures, and none.
    const auto few = ParticleSystem::BuildStructureSeeds(3, false);
    ASSERT_EQ(few.size(), 3u);
    for (const auto& s : few) {
        EXPECT_FLOAT_EQ(s.x, 0.5f);
        EXPECT_GE(s.z, 0.0f);
        EXPECT_LE(s.z, 1.0f);
    }
    EXPECT_TRUE(ParticleSystem::BuildStructureSeeds(0, true).empty());
}

TEST(ParticleStateArithmetic, ReflectTableFollowsTheLineLightingFormula) {
    std::vector<std::uint32_t> t(128 * 128);
    ParticleSystem::BuildReflectTable(t.data());
    for (std::uint32_t c : t) {
        EXPECT_EQ(c >> 24, 0x7Fu);
        EXPECT_EQ(c & 0xFF, 25u); // blue 0.1
    }
    // Row and column 63: a = b = -1/129, s = |1 - 2/129^2|^51 close to 1: red and green saturate.
    EXPECT_EQ((t[63 * 128 + 63] >> 16) & 0xFF, 255u);
    EXPECT_EQ((t[63 * 128 + 63] >> 8) & 0xFF, 255u);
    // A corner: a = b = -127/129, so sa sb - a b = 1 - 2 a^2 and s = |1 - 2 a^2|^51 (0.038).
    const float b = 2.0f / 129.0f - 1.0f;
    const float sb = std::sqrt(1.0f - b * b);
    const float s = std::pow(std::fabs(1.0f - 2.0f * b * b), 51.0f);
    EXPECT_EQ((t[0] >> 16) & 0xFF, std::uint32_t((0.1f + 0.5f * sb + s) * 255.0f));
    EXPECT_EQ((t[0] >> 8) & 0xFF, std::uint32_t((0.1f + s) * 255.0f));
}

TEST(ParticleStateArithmetic, CosineTableSpansTheThreeRoots) {
    math::Vector4 t[256];
    ParticleSystem::BuildCosineTable(t);
    EXPECT_NEAR(t[255].x, 1.0f, 1e-6f); // a = 0
    EXPECT_NEAR(t[0].x, 0.5f, 1e-6f);   // a = pi: cos(pi/3)
    EXPECT_NEAR(t[0].y, -1.0f, 1e-6f);
    for (const auto& v : t) {
        EXPECT_NEAR(v.x + v.y + v.z, 0.0f, 1e-5f); // the three cosines 120 degrees apart
        EXPECT_EQ(v.w, 0.0f);
    }
}

TEST(SpriteAtlasArithmetic, ViewsAlignTheLongestAxisWithX) {
    const struct {
        float hx, hy, hz;
        math::Vector3 tip, tipAfter; // a point on the longest axis and where the views put it
    } cases[] = {
        {1.0f, 0.2f, 0.3f, {1, 0, 0}, {0.45f, 0, 0}},
        {0.2f, 2.0f, 0.3f, {0, 2, 0}, {-0.45f, 0, 0}}, // +y ends at -x
        {0.2f, 0.3f, 4.0f, {0, 0, 4}, {0.45f, 0, 0}},  // +z ends at +x
        {1.0f, 1.0f, 0.5f, {1, 0, 0}, {0.45f, 0, 0}},  // a tie of x and y keeps x
    };
    SpriteTextureAtlas atlas;
    for (const auto& c : cases) {
        assets::MeshData mesh;
        mesh.fvf = gfx::FVF_XYZ;
        for (int v = 0; v < 8; ++v) {
            const float p[3] = {(v & 1) ? c.hx : -c.hx, (v & 2) ? c.hy : -c.hy,
                                (v & 4) ? c.hz : -c.hz};
            const auto* b = reinterpret_cast<const std::uint8_t*>(p);
            mesh.vertices.insert(mesh.vertices.end(), b, b + sizeof(p));
        }
        math::Matrix centring, normalising, alignment;
        ASSERT_EQ(atlas.BuildViews(mesh, &centring, &normalising, &alignment), S_OK);
        const math::Vector3 t = math::Vec3TransformCoord(c.tip, centring * normalising * alignment);
        EXPECT_NEAR(t.x, c.tipAfter.x, 1e-5f) << c.hx << " " << c.hy << " " << c.hz;
        EXPECT_NEAR(t.y, c.tipAfter.y, 1e-5f);
        EXPECT_NEAR(t.z, c.tipAfter.z, 1e-5f);
    }
}

TEST(SpriteAtlasArithmetic, CellsTurnTheAxisFromTheViewerToAway) {
    const math::Matrix id = math::MatrixIdentity();
    const int n = 4;
    // Column 0 points at the viewer (-z), column N/2 left (-x); row N-1 has length 1/N.
    auto dir = [&](int i, int j) {
        const math::Matrix wv = SpriteTextureAtlas::CellWorldView(id, id, id, i, j, n);
        return math::Vec3TransformNormal(math::Vector3(1, 0, 0), wv);
    };
    EXPECT_NEAR(dir(0, 0).z, -1.0f, 1e-6f);
    EXPECT_NEAR(dir(2, 0).x, -1.0f, 1e-6f);
    EXPECT_NEAR(math::Vec3Length(dir(0, 3)), 0.25f, 1e-6f);
    EXPECT_NEAR(math::Vec3TransformNormal(math::Vector3(1, 0, 0),
                                          SpriteTextureAtlas::CellWorldView(id, id, id, 0, 0, 1))
                    .x,
                1.0f, 1e-6f);
    // The placement puts the centre of cell (i, j) at the centre of its clip-space square.
    const math::Vector3 c = math::Vec3TransformCoord(math::Vector3(0, 0, 0.5f),
                                                     SpriteTextureAtlas::CellPlacement(3, 1, n));
    EXPECT_NEAR(c.x, -1.0f + 7.0f / 4, 1e-6f);
    EXPECT_NEAR(c.y, -1.0f + 3.0f / 4, 1e-6f);
}

TEST(SpriteAtlasArithmetic, LuminanceIsTheTruncatedMeanAndAlphaIsKept) {
    const std::uint8_t bgra[] = {10, 20, 31, 200, 255, 255, 255, 0, 0, 0, 1, 7};
    std::uint8_t la[6];
    SpriteTextureAtlas::ConvertToA8L8(bgra, 3, la);
    EXPECT_EQ(la[0], 20);
    EXPECT_EQ(la[1], 200);
    EXPECT_EQ(la[2], 255);
    EXPECT_EQ(la[3], 0);
    EXPECT_EQ(la[4], 0);
    EXPECT_EQ(la[5], 7);
}

TEST(SpriteAtlasArithmetic, UpdatesWithoutADeviceAreRememberedForLater) {
    SpriteTextureAtlas atlas;
    EXPECT_EQ(atlas.Update("./MEDIA/arrow.x", 64, 2, 0.2f), S_OK);
    EXPECT_TRUE(atlas.IsRequested());
    EXPECT_EQ(atlas.GetResolution(), 64);
    EXPECT_EQ(atlas.GetViewCount(), 2);
    ASSERT_NE(atlas.GetMeshPath(), nullptr);
    EXPECT_EQ(*atlas.GetMeshPath(), "./MEDIA/arrow.x");
    EXPECT_EQ(atlas.GetRenderCount(), 0);
}

} // namespace

namespace {

/// A project that takes every colouring path: lambda-2 and time-dependent data supported.
class ColouringProject : public particles::TestProject {
public:
    bool SupportsLambda2() const override { return true; }
    bool SupportsTimeDependentData() const override { return true; }
    using ParticleSystem::m_bShowRKError;
};

TEST(ParticleStateWithoutDevice, ColouringSwitchesNeedNoDevice) {
    // Settings reach a project before its device exists: every switch-off that restores the
    // initial colours must then do nothing rather than touch missing targets.
    ColouringProject p;
    p.SetParticleCount(8, 8);
    p.SetShadedPoints(true);
    p.SetShadedPoints(false);
    p.SetLambda2(true);
    p.SetLambda2(false);
    p.SetTimeDependentColoring(nullptr, true, 2);
    EXPECT_TRUE(p.IsTimeDependentColoring());
    p.SetTimeDependentColoring(nullptr, false, 2);
    EXPECT_FALSE(p.IsTimeDependentColoring());
    p.m_bShowRKError = true;
    p.SetTimeDependentColoring(nullptr, true, 1);
    EXPECT_FALSE(p.IsTimeDependentColoring());
    p.SetShadedLines(true);
    p.SetShadedLines(true);
    EXPECT_EQ(p.m_pReflectTexture.Get(), nullptr);
    // Structures and particle textures: nothing is made and nothing is drawn.
    p.SetStructureCount(4, 4);
    p.SetStructureLength(10);
    EXPECT_EQ(p.m_pLinePositionTexture.Get(), nullptr);
    p.RenderStructures(nullptr);
    p.RenderParticles(nullptr);
    EXPECT_EQ(p.m_pStartPosTexture.Get(), nullptr);
    EXPECT_EQ(p.m_pStartPosHalf4.size(), 64u);
}

} // namespace
