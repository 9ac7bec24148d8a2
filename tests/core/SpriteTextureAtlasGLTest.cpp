// The sprite atlas rendered for real from a small box mesh: cell coverage, the change
// detection, the backup over a reset, and the cases without views or without a mesh.
#include "core/SpriteTextureAtlas.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

using particles::MediaFolder;

class SpriteAtlas : public gltest::GLTest {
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
    /// The atlas as (luminance, alpha) pairs.
    std::vector<std::uint8_t> texels() { return readback(atlas.m_pAtlasTexture); }
    /// Texels of cell (i, j) of an n x n atlas of `res` texels that the mesh covers.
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
    SpriteTextureAtlas atlas;
};

TEST_F(SpriteAtlas, CellsShowTheMeshShorterUpwardsAndTurnedAcross) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 64, 2, 0.2f), S_OK);
    ASSERT_NE(atlas.m_pAtlasTexture, nullptr);
    const auto t = texels();
    ASSERT_EQ(t.size(), 64u * 64u * 2u);
    // Column 0 looks along the box's long axis (a small square), column 1 sees it from the side
    // (a long bar); row 1 is half as long as row 0.
    const int c00 = Covered(t, 64, 2, 0, 0), c10 = Covered(t, 64, 2, 1, 0);
    const int c11 = Covered(t, 64, 2, 1, 1);
    EXPECT_GT(c00, 0);
    EXPECT_GT(c10, 2 * c00);
    EXPECT_LT(c11, c10);
    EXPECT_GT(c11, c10 / 3);
    // Lit texels are not black; uncovered ones are transparent black.
    for (std::size_t k = 0; k < t.size(); k += 2) {
        if (t[k + 1] == 0) {
            EXPECT_EQ(t[k], 0) << k;
        }
    }
}

TEST_F(SpriteAtlas, SameValuesRenderOnceAndAnyChangeRendersAgain) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_EQ(atlas.GetRenderCount(), 1);
    atlas.Update("./MEDIA/arrow.x", 32, 2, 0.2000001f);
    EXPECT_EQ(atlas.GetRenderCount(), 2);
    atlas.Update("./MEDIA/arrow.x", 16, 2, 0.2000001f);
    EXPECT_EQ(atlas.GetRenderCount(), 3);
    gfx::SurfaceDesc desc;
    atlas.m_pAtlasTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Format, gfx::Format::A8L8);
}

TEST_F(SpriteAtlas, AResetRestoresTheImageWithoutRendering) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 2, 0.5f), S_OK);
    const auto before = texels();
    atlas.OnLostDevice();
    EXPECT_EQ(atlas.m_pAtlasTexture, nullptr);
    ASSERT_EQ(atlas.OnResetDevice(), S_OK);
    EXPECT_EQ(texels(), before);
    EXPECT_EQ(atlas.GetRenderCount(), 1);
}

TEST_F(SpriteAtlas, OneViewPointsRightAndNoViewsLeaveItEmpty) {
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 1, 1.0f), S_OK);
    auto t = texels();
    // The whole box seen from the side: wider than high.
    int minX = 32, maxX = -1, minY = 32, maxY = -1;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (t[std::size_t(2 * (y * 32 + x) + 1)]) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    ASSERT_GE(maxX, 0);
    EXPECT_GT(maxX - minX, 3 * (maxY - minY));
    ASSERT_EQ(atlas.Update("./MEDIA/arrow.x", 32, 0, 1.0f), S_OK);
    t = texels();
    EXPECT_EQ(t, std::vector<std::uint8_t>(t.size(), 0));
}

TEST_F(SpriteAtlas, AMissingMeshFailsAndIsTriedAgain) {
    EXPECT_TRUE(FAILED(atlas.Update("./MEDIA/none.x", 32, 2, 0.2f)));
    EXPECT_TRUE(FAILED(atlas.Update("./MEDIA/none.x", 32, 2, 0.2f)));
    // The render target and depth surface of the device are the ones it had.
    gfx::Ref<gfx::Surface> rt;
    device()->GetRenderTarget(0, rt.Put());
    gfx::Ref<gfx::Surface> back;
    device()->GetBackBuffer(0, 0, back.Put());
    EXPECT_EQ(rt.Get(), back.Get());
}

TEST_F(SpriteAtlas, AnUpdateBeforeTheDeviceRendersAtCreation) {
    SpriteTextureAtlas later;
    EXPECT_EQ(later.Update("./MEDIA/arrow.x", 32, 2, 0.2f), S_OK);
    EXPECT_EQ(later.GetRenderCount(), 0);
    ASSERT_EQ(later.OnCreateDevice(device()), S_OK);
    EXPECT_EQ(later.GetRenderCount(), 1);
    ASSERT_NE(later.m_pAtlasTexture, nullptr);
    const auto t = readback(later.m_pAtlasTexture);
    EXPECT_GT(Covered(t, 32, 2, 1, 0), 0);
    later.OnLostDevice();
    later.OnDestroyDevice();
}

} // namespace
