// The point-sprite image through the device life cycle: a user image survives a reset and the
// default image comes back after the device is destroyed and created again.
#include "core/spriteTexture.h"
#include "platform/assets/Dds.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

// These tests follow one sprite object through create, load, lost, reset and destroy, and tell its
// images apart by width: the default is 8 texels wide, the user image 4. The suite writes the user
// image once, before the first test, and both tests name it by the same relative path. Each test
// makes its own sprite and ends with OnDestroyDevice while the device still exists.
class SpriteTexture : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        // A user image of another size: 4 x 2, red.
        assets::Image user;
        user.format = gfx::Format::A8R8G8B8;
        user.width = 4;
        user.height = 2;
        std::vector<std::uint8_t> texels;
        for (int i = 0; i < 8; ++i) {
            // Bytes run blue, green, red, alpha, so this is opaque red; 4 x 2 texels make the 8
            // rounds.
            texels.insert(texels.end(), {0, 0, 255, 255});
        }
        user.levels.push_back(texels);
        assets::SaveDds("user.dds", user);
    }
    static void TearDownTestSuite() {
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }
    static inline std::unique_ptr<particles::MediaFolder> s_media;
};

// Reads level 0 and dereferences `t`, so it needs a loaded texture.
std::uint32_t Width(gfx::Texture* t) {
    gfx::SurfaceDesc d;
    t->GetLevelDesc(0, &d);
    return d.Width;
}

TEST_F(SpriteTexture, UserImageLastsUntilTheDeviceIsDestroyed) {
    spriteTexture sprite;
    EXPECT_STREQ(sprite.GetFileName(), "Media/sprite.dds");
    EXPECT_EQ(sprite.GetPool(), gfx::Pool::Managed);
    EXPECT_EQ(sprite.GetTexture(), nullptr);
    ASSERT_EQ(sprite.OnCreateDevice(device()), S_OK);
    ASSERT_NE(sprite.GetTexture(), nullptr);
    EXPECT_EQ(Width(sprite.GetTexture()), 8u);

    ASSERT_EQ(sprite.Load(device(), "user.dds"), S_OK);
    EXPECT_EQ(Width(sprite.GetTexture()), 4u);
    // Lost and reset: managed, so the user image stays.
    sprite.OnLostDevice();
    ASSERT_EQ(sprite.OnResetDevice(device()), S_OK);
    ASSERT_NE(sprite.GetTexture(), nullptr);
    EXPECT_EQ(Width(sprite.GetTexture()), 4u);
    const auto red = readback(sprite.GetTexture());
    // Byte 2 of the first texel is red and byte 0 blue, so the content survived the reset and not
    // just the size.
    EXPECT_EQ(red[2], 255);
    EXPECT_EQ(red[0], 0);

    // Destroying drops the user's choice along with the texture: the next creation gives width 8
    // again, not 4.
    sprite.OnDestroyDevice();
    EXPECT_EQ(sprite.GetTexture(), nullptr);
    ASSERT_EQ(sprite.OnCreateDevice(device()), S_OK);
    EXPECT_EQ(Width(sprite.GetTexture()), 8u);
    EXPECT_STREQ(sprite.GetFileName(), "Media/sprite.dds");
    sprite.OnDestroyDevice();
}

TEST_F(SpriteTexture, AnImageThatCannotBeLoadedLeavesNoTexture) {
    spriteTexture sprite;
    ASSERT_EQ(sprite.OnCreateDevice(device()), S_OK);
    // The failed load also gives up the default image that creation had loaded.
    EXPECT_TRUE(FAILED(sprite.Load(device(), "missing.png")));
    EXPECT_EQ(sprite.GetTexture(), nullptr);
    // The other test loads this same file, so here it is the null device that makes the call fail.
    EXPECT_TRUE(FAILED(sprite.Load(nullptr, "user.dds")));
    sprite.OnDestroyDevice();
}

} // namespace
