// The tensor atlas: its lights, the axial scale and its rebuild flag, the bounding-sphere
// normalisation, the turn of a single view, and a real rendering of the small box mesh.
#include "core/SpriteTextureAtlasDTI.h"
#include "tests/support/particles/ParticleFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using particles::MediaFolder;

TEST(SpriteAtlasDTILights, FollowTheAmbientAlone) {
    struct Case {
        float a, diffuse, specular;
    };
    for (const Case& c : {Case{0.2f, 0.24f, 0.56f}, Case{1.0f, 0.0f, 0.0f}, Case{0.0f, 0.3f, 0.7f},
                          Case{1.5f, 0.0f, 0.0f}}) {
        math::Vector4 d, s;
        SpriteTextureAtlasDTI::LightColours(c.a, &d, &s);
        EXPECT_NEAR(d.x, c.diffuse, 1e-6f) << c.a;
        EXPECT_EQ(d.x, d.y);
        EXPECT_EQ(d.x, d.z);
        EXPECT_EQ(d.w, 1.0f);
        EXPECT_NEAR(s.x, c.specular, 1e-6f) << c.a;
        EXPECT_EQ(s.x, s.z);
        EXPECT_EQ(s.w, 0.0f);
    }
}

TEST(SpriteAtlasDTIParameter, OnlyADifferentValueMarksTheAtlas) {
    SpriteTextureAtlasDTI atlas;
    EXPECT_EQ(atlas.GetParameter(), 1.0f);
    EXPECT_FALSE(atlas.NeedsRebuild());
    atlas.SetParameter(1.0f);
    EXPECT_FALSE(atlas.NeedsRebuild());
    atlas.SetParameter(0.5f);
    EXPECT_TRUE(atlas.NeedsRebuild());
    EXPECT_EQ(atlas.GetParameter(), 0.5f);
    // Without a device nothing is drawn, so the mark stays for the rendering at creation.
    EXPECT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_TRUE(atlas.NeedsRebuild());
}

TEST(SpriteAtlasDTIViews, OneViewPointsTheAxisAtTheViewer) {
    const math::Matrix id = math::MatrixIdentity();
    const math::Matrix wv = SpriteTextureAtlasDTI::CellWorldViewDTI(id, id, id, 0.5f, 0, 0, 1);
    // +x (the glyph's axis, scaled by p) goes along the view direction, to +z or -z.
    const math::Vector3 o = math::Vec3TransformCoord(math::Vector3(0, 0, 0), wv);
    const math::Vector3 x = math::Vec3TransformCoord(math::Vector3(1, 0, 0), wv) - o;
    EXPECT_NEAR(std::fabs(x.z), 0.5f, 1e-5f);
    EXPECT_NEAR(x.x, 0.0f, 1e-5f);
    EXPECT_NEAR(x.y, 0.0f, 1e-5f);
    // Row 1 of two is half as thick across the axis.
    const math::Matrix thin = SpriteTextureAtlasDTI::CellWorldViewDTI(id, id, id, 1.0f, 0, 1, 2);
    const math::Vector3 y = math::Vec3TransformCoord(math::Vector3(0, 1, 0), thin) -
                            math::Vec3TransformCoord(math::Vector3(0, 0, 0), thin);
    EXPECT_NEAR(y.y, 0.5f, 1e-5f);
}

class SpriteAtlasDTI : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<MediaFolder>();
    }
    static void TearDownTestSuite() {
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        ASSERT_EQ(atlas.OnCreateDevice(device()), S_OK);
    }
    void TearDown() override {
        atlas.OnLostDevice();
        atlas.OnDestroyDevice();
        gltest::GLTest::TearDown();
    }
    static int Covered(const std::vector<std::uint8_t>& t, int res, int n, int i, int j) {
        const int cell = res / n;
        int count = 0;
        for (int y = res - (j + 1) * cell; y < res - j * cell; ++y) {
            for (int x = i * cell; x < (i + 1) * cell; ++x) {
                count += t[std::size_t(2 * (y * res + x) + 1)] != 0;
            }
        }
        return count;
    }

    static inline std::unique_ptr<MediaFolder> s_media;
    SpriteTextureAtlasDTI atlas;
};

TEST_F(SpriteAtlasDTI, TheBoundingSphereNormalisesTheGlyph) {
    assets::MeshData mesh;
    ASSERT_EQ(assets::ReadMeshX("./MEDIA/arrow.x", mesh, nullptr), S_OK);
    math::Matrix c, k, a;
    ASSERT_EQ(atlas.BuildViews(mesh, &c, &k, &a), S_OK);
    // Half-extents 1 x 0.2 x 0.2: r = sqrt(1² + 0.2² + 0.2²), not the largest half-extent 1.
    EXPECT_NEAR(k.m[0][0], 0.9f / (2.0f * std::sqrt(1.08f)), 1e-5f);
    EXPECT_EQ(k.m[0][0], k.m[2][2]);
}

TEST_F(SpriteAtlasDTI, CellsAreCoveredAndRowOneIsThinner) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 64, 2, 0.2f), S_OK);
    const auto t = readback(atlas.m_pAtlasTexture);
    ASSERT_EQ(t.size(), 64u * 64u * 2u);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_GT(Covered(t, 64, 2, i, j), 0) << i << "," << j;
        }
    }
    // Column 0 looks along the axis (a square), column 1 from the side (a bar).
    EXPECT_GT(Covered(t, 64, 2, 1, 0), 2 * Covered(t, 64, 2, 0, 0));
    EXPECT_LT(Covered(t, 64, 2, 0, 1), Covered(t, 64, 2, 0, 0));
    EXPECT_LT(Covered(t, 64, 2, 1, 1), Covered(t, 64, 2, 1, 0));
}

TEST_F(SpriteAtlasDTI, OneViewShowsTheGlyphEndOn) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 1, 0.2f), S_OK);
    const auto t = readback(atlas.m_pAtlasTexture);
    int minX = 32, maxX = -1, minY = 32, maxY = -1;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (t[std::size_t(2 * (y * 32 + x) + 1)]) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    // The base atlas shows a long bar here; this one looks along the axis: a small square.
    ASSERT_GE(maxX, 0);
    EXPECT_LE(std::abs((maxX - minX) - (maxY - minY)), 1);
    EXPECT_LT(maxX - minX, 16);
}

TEST_F(SpriteAtlasDTI, AChangedScaleRendersOnceAtTheNextUpdate) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    ASSERT_EQ(atlas.GetRenderCount(), 1);
    atlas.SetParameter(1.0f);
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_EQ(atlas.GetRenderCount(), 1);
    atlas.SetParameter(0.5f);
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_EQ(atlas.GetRenderCount(), 2);
    EXPECT_FALSE(atlas.NeedsRebuild());
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_EQ(atlas.GetRenderCount(), 2);
}

TEST_F(SpriteAtlasDTI, AFailedRenderingKeepsTheMarkAndTheTargets) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    atlas.SetParameter(0.5f);
    EXPECT_TRUE(FAILED(atlas.Update("./MEDIA/none.x", 32, 2, 0.2f)));
    EXPECT_TRUE(atlas.NeedsRebuild());
    gfx::Ref<gfx::Surface> rt, back;
    device()->GetRenderTarget(0, rt.Put());
    device()->GetBackBuffer(0, 0, back.Put());
    EXPECT_EQ(rt.Get(), back.Get());
    // Inside a running scene the rendering cannot begin its own: it fails, restores the
    // targets and tries again at the next update.
    ASSERT_EQ(device()->BeginScene(), S_OK);
    EXPECT_TRUE(FAILED(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f)));
    device()->EndScene();
    EXPECT_TRUE(atlas.NeedsRebuild());
    rt = nullptr;
    device()->GetRenderTarget(0, rt.Put());
    EXPECT_EQ(rt.Get(), back.Get());
    EXPECT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_FALSE(atlas.NeedsRebuild());
    EXPECT_EQ(atlas.GetRenderCount(), 2);
}

} // namespace
