// Textures from files on the device: sizes, levels, formats, pools, the colour key, volumes,
// compressed blocks sampled on the GPU, and textures saved back to files.
#include "platform/assets/Dds.h"
#include "platform/assets/PixelConvert.h"
#include "platform/assets/TextureLoader.h"
#include "tests/support/GLTest.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using assets::Image;
using gfx::Format;
using gfx::Pool;
using gfx::Ref;
using gfx::Texture;

// Gives each test a device and a scratch directory of its own. Tests build an Image in memory,
// write it with Save, create a texture from that file and compare the texture's bytes with the
// Image they started from.
class TextureLoaderGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // The process id and test name keep parallel runs apart. A parameterised test has a slash
        // in its name, which makes this a nested path, so the parents must be created too.
        m_dir = fs::temp_directory_path() /
                ("strevane_textures_" + std::to_string(::getpid()) + "_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A directory left by a stopped run with the same process id would otherwise mix old files
        // into this one.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // A test may leave its program, texture and render target bound to the device. They are
        // unbound here, with the back buffer put back as the target, while the base class still
        // keeps the device alive.
        device()->SetProgram(0);
        device()->SetTexture(0, nullptr);
        Ref<gfx::Surface> bb;
        device()->GetBackBuffer(0, 0, bb.Put());
        device()->SetRenderTarget(0, bb);
        fs::remove_all(m_dir);
        GLTest::TearDown();
    }

    // The extension picks the format: .dds keeps levels, volumes and compressed blocks, and other
    // names are written as PNG. A failed save is reported with EXPECT because ASSERT cannot be
    // used in a function that returns a value; the path is returned even then, and the load that
    // follows fails as well.
    std::string Save(const char* name, const Image& image) {
        const std::string path = (m_dir / name).string();
        const assets::SaveFormat format = fs::path(name).extension() == ".dds"
                                              ? assets::SaveFormat::Dds
                                              : assets::SaveFormat::Png;
        EXPECT_EQ(assets::SaveImageFile(path, format, image), S_OK) << name;
        return path;
    }

    // Copies one level out of a lockable texture. The bytes are taken as one unbroken run from
    // pBits, so comparisons rely on rows, or rows of blocks, that follow each other without
    // padding.
    static std::vector<std::uint8_t> LevelBytes(Texture* t, std::uint32_t level) {
        gfx::SurfaceDesc desc;
        t->GetLevelDesc(level, &desc);
        gfx::LockedRect locked;
        EXPECT_EQ(t->LockRect(level, &locked, nullptr, gfx::Lock::ReadOnly), S_OK);
        const std::size_t bytes = assets::LevelBytes(desc.Format, {desc.Width, desc.Height, 1});
        // The copy must be complete before UnlockRect, since pBits is valid only while the level
        // is locked.
        std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(locked.pBits),
                                      static_cast<const std::uint8_t*>(locked.pBits) + bytes);
        t->UnlockRect(level);
        return out;
    }

    fs::path m_dir;
};

// An A8R8G8B8 image whose texels all differ.
Image Gradient(std::uint32_t w, std::uint32_t h, std::uint32_t levels = 1) {
    // Format and size must be set before the loop, because Extent derives each level's size from
    // them.
    Image image;
    image.format = Format::A8R8G8B8;
    image.width = w;
    image.height = h;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const assets::LevelExtent e = image.Extent(level);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t y = 0; y < e.height; ++y) {
            for (std::uint32_t x = 0; x < e.width; ++x) {
                // Bytes are B, G, R, A. Blue tells columns apart, green rows and red levels: texel
                // (2, 1) of level 1 is {21, 20, 150, 252}. Since red falls by 50 per level, a
                // level filtered from the one above differs from the one stored here. Blue stays
                // below 256 up to x = 25 and green up to y = 12, which covers the sizes used in
                // these tests.
                bytes.insert(bytes.end(), {static_cast<std::uint8_t>(10 * x + level),
                                           static_cast<std::uint8_t>(20 * y),
                                           static_cast<std::uint8_t>(200 - level * 50),
                                           static_cast<std::uint8_t>(255 - x - y)});
            }
        }
        image.levels.push_back(bytes);
    }
    return image;
}

TEST_F(TextureLoaderGLTest, SizesAndLevelsFollowTheRequest) {
    const std::string png = Save("odd.png", Gradient(3, 5));
    // The file is 3 x 5 with one level. Rounded up it becomes 4 x 8, whose chain is 4 x 8, 2 x 4,
    // 1 x 2, 1 x 1, hence four levels. A 2 x 2 texture has only two, so a request for nine is cut
    // to that.
    struct Case {
        const char* what;
        std::uint32_t width, height, levels;
        std::uint32_t expectW, expectH, expectLevels;
    };
    const Case cases[] = {
        {"defaults round up to powers of two", assets::kDefault, assets::kDefault, assets::kDefault,
         4, 8, 4},
        {"zero means the default", 0, 0, 0, 4, 8, 4},
        {"file size as it is", assets::kDefaultNonPow2, assets::kDefaultNonPow2, 1, 3, 5, 1},
        {"levels of the file", assets::kDefaultNonPow2, assets::kDefaultNonPow2, assets::kFromFile,
         3, 5, 1},
        {"explicit size and levels", 16, 2, 2, 16, 2, 2},
        {"levels clamp to the chain", 2, 2, 9, 2, 2, 2},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each case starts with an empty reference and releases
        // its texture before the next.
        Ref<Texture> t;
        assets::ImageInfo info;
        std::string error;
        ASSERT_EQ(assets::CreateTextureFromFileEx(device(), png, c.width, c.height, c.levels, 0,
                                                  Format::Unknown, Pool::Managed, assets::kDefault,
                                                  assets::kDefault, 0, &info, t.Put(), &error),
                  S_OK)
            << c.what << ": " << error;
        gfx::SurfaceDesc desc;
        ASSERT_EQ(t->GetLevelDesc(0, &desc), S_OK);
        EXPECT_EQ(desc.Width, c.expectW) << c.what;
        EXPECT_EQ(desc.Height, c.expectH) << c.what;
        EXPECT_EQ(desc.Format, Format::A8R8G8B8) << c.what;
        EXPECT_EQ(desc.Pool, Pool::Managed);
        EXPECT_EQ(t->GetLevelCount(), c.expectLevels) << c.what;
        // The info describes the file, not the texture, so these values are the same whatever size
        // and level count were requested.
        EXPECT_EQ(info.Width, 3u);
        EXPECT_EQ(info.Height, 5u);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.ImageFileFormat, assets::ImageFileType::Png);
    }
    // At the file's size the texels arrive unchanged.
    Ref<Texture> exact;
    // kDefaultNonPow2 matters here: with kDefault the image would be stretched to 4 x 8 and its
    // bytes could not match.
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), png, assets::kDefaultNonPow2,
                                              assets::kDefaultNonPow2, 1, 0, Format::Unknown,
                                              Pool::Managed, assets::kDefault, assets::kDefault, 0,
                                              nullptr, exact.Put()),
              S_OK);
    EXPECT_EQ(LevelBytes(exact, 0), Gradient(3, 5).levels[0]);
}

TEST_F(TextureLoaderGLTest, DdsLevelsAndFormatsComeFromTheFile) {
    // Levels of 8 x 4, 4 x 2 and 2 x 1, one short of the full chain. The size is already a power
    // of two, so kDefault leaves it alone and the levels can be compared byte for byte.
    const Image file = Gradient(8, 4, 3);
    const std::string dds = Save("levels.dds", file);
    Ref<Texture> t;
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), dds, assets::kDefault, assets::kDefault,
                                              assets::kFromFile, 0, Format::Unknown, Pool::Managed,
                                              assets::kDefault, assets::kDefault, 0, nullptr,
                                              t.Put()),
              S_OK);
    ASSERT_EQ(t->GetLevelCount(), 3u);
    for (std::uint32_t level = 0; level < 3; ++level) {
        EXPECT_EQ(LevelBytes(t, level), file.levels[level]) << "level " << level;
    }
    // The full chain keeps the file's levels and filters the rest.
    Ref<Texture> full;
    ASSERT_EQ(assets::CreateTextureFromFile(device(), dds, full.Put()), S_OK);
    ASSERT_EQ(full->GetLevelCount(), 4u);
    // The file's level 2 has red 100, while one filtered from level 0 would have red 200, so
    // equality proves that it was kept.
    EXPECT_EQ(LevelBytes(full, 2), file.levels[2]);
    // The 1 x 1 level is not in the file, so just its size, one texel of four bytes, is checked.
    EXPECT_EQ(LevelBytes(full, 3).size(), 4u);

    // A requested format converts: grey L8 from a float file.
    Image floats;
    floats.format = Format::R32F;
    floats.width = 2;
    floats.height = 1;
    const float values[2] = {0.0f, 1.0f};
    floats.levels.push_back(std::vector<std::uint8_t>(8));
    std::memcpy(floats.levels[0].data(), values, 8);
    Ref<Texture> asR32F, asBytes;
    const std::string f = Save("floats.dds", floats);
    // With no format requested, the texture keeps the file's float format instead of turning into
    // bytes.
    ASSERT_EQ(assets::CreateTextureFromFile(device(), f, asR32F.Put()), S_OK);
    gfx::SurfaceDesc desc;
    asR32F->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, Format::R32F);
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), f, assets::kDefaultNonPow2,
                                              assets::kDefaultNonPow2, 1, 0, Format::A8R8G8B8,
                                              Pool::SystemMem, assets::kDefault, assets::kDefault,
                                              0, nullptr, asBytes.Put()),
              S_OK);
    // R32F reads as (r, 1, 1, 1): B, G, R, A bytes.
    EXPECT_EQ(LevelBytes(asBytes, 0),
              (std::vector<std::uint8_t>{255, 255, 0, 255, 255, 255, 255, 255}));
}

TEST_F(TextureLoaderGLTest, ColourKeyMakesOpaqueBlackTransparent) {
    // The third texel differs from the key by one step of blue and so must survive. The key has a
    // non-zero alpha, matching the opaque black of the first texel.
    Image image;
    image.format = Format::A8R8G8B8;
    image.width = 3;
    image.height = 1;
    image.levels.push_back({0, 0, 0, 255, /**/ 255, 255, 255, 255, /**/ 1, 0, 0, 255});
    const std::string path = Save("keyed.dds", image);
    Ref<Texture> t;
    // The size is kept at 3 x 1; widening to 4 would blend neighbouring texels and blur the exact
    // match with the key.
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), path, assets::kDefaultNonPow2,
                                              assets::kDefaultNonPow2, 1, 0, Format::A8R8G8B8,
                                              Pool::Managed, assets::kDefault, assets::kDefault,
                                              0xFF000000u, nullptr, t.Put()),
              S_OK);
    EXPECT_EQ(LevelBytes(t, 0), (std::vector<std::uint8_t>{0, 0, 0, 0, /**/ 255, 255, 255, 255,
                                                           /**/ 1, 0, 0, 255}));
}

TEST_F(TextureLoaderGLTest, DefaultPoolTexturesAreFilledAndRenderTargetsReadBack) {
    const Image file = Gradient(4, 4);
    const std::string path = Save("target.png", file);
    Ref<Texture> t;
    // This call and the one for the plain texture below differ only in the usage, so the render
    // target flag alone decides whether the contents can be read back.
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), path, assets::kDefault, assets::kDefault, 1,
                                              gfx::Usage::RenderTarget, Format::Unknown,
                                              Pool::Default, assets::kDefault, assets::kDefault, 0,
                                              nullptr, t.Put()),
              S_OK);
    Image back;
    std::string error;
    ASSERT_EQ(assets::ReadTexture(t, back, &error), S_OK) << error;
    // Equal bytes mean that rows and channels kept their order through file, upload and readback;
    // a vertical flip would show in green, which grows with y.
    EXPECT_EQ(back.levels[0], file.levels[0]);

    // A plain default-pool texture cannot be read back.
    Ref<Texture> plain;
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), path, assets::kDefault, assets::kDefault, 1,
                                              0, Format::Unknown, Pool::Default, assets::kDefault,
                                              assets::kDefault, 0, nullptr, plain.Put()),
              S_OK);
    EXPECT_EQ(assets::ReadTexture(plain, back, &error), E_FAIL);
}

// Copies texel (x, y) of texture stage 0 to pixel (x, y) of a target of the texture's size.
// (A full-screen quad with texture coordinates 0..1 samples at texel corners, as on the original
// platform, so the copy fetches texels by index.)
constexpr const char* kCopyVS = R"(
layout(location = 0) in vec3 aPosition;
void main() { gl_Position = dxHalfPixel(vec4(aPosition, 1.0)); }
)";
// gl_FragCoord is at pixel centres, so pixel (2, 1) arrives as (2.5, 1.5) and truncates to texel
// (2, 1). texelFetch reads level 0 without filtering or wrapping, and binding 0 is the stage that
// the test sets its texture on.
constexpr const char* kCopyFS = R"(
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texelFetch(tSource, ivec2(gl_FragCoord.xy), 0); }
)";

// One run of the compressed block test. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct DxtCase {
    const char* name;
    Format format;
    Pool pool;
};

class DxtUploadGLTest : public TextureLoaderGLTest,
                        public ::testing::WithParamInterface<DxtCase> {};

// Decodes the same blocks twice, by drawing the texture to a target of equal size and by
// DecodeLevel, then compares the two texel by texel.
TEST_P(DxtUploadGLTest, CompressedBlocksDecodeOnTheGpuAsOnTheCpu) {
    const DxtCase c = GetParam();
    // Two 4x4 blocks side by side: endpoints and both interpolated colours, with alpha steps.
    Image image;
    image.format = c.format;
    image.width = 8;
    image.height = 4;
    std::vector<std::uint8_t> blocks;
    for (int b = 0; b < 2; ++b) {
        std::uint8_t block[16] = {};
        std::uint8_t* colour = block;
        if (c.format == Format::DXT3) {
            for (int i = 0; i < 8; ++i) {
                // The first byte, 0x1F, gives texel 0 alpha 15 * 17 = 255 and texel 1 alpha 17.
                // The last one overflows, 0x1F + 0xEE = 0x10D, and the cast keeps 0x0D.
                block[i] = static_cast<std::uint8_t>(0x1F + 0x22 * i); // alpha nibbles vary
            }
            colour = block + 8;
        } else if (c.format == Format::DXT5) {
            // The first index byte is 0xA6, whose low three bits select index 6 for texel 0.
            // Between 240 and 16 that is (2 * 240 + 5 * 16) / 7 = 80; in the second block, where
            // a0 is the smaller, index 6 means 0.
            block[0] = b == 0 ? 240 : 16; // eight-step and six-step alpha modes
            block[1] = b == 0 ? 16 : 240;
            for (int i = 2; i < 8; ++i) {
                block[i] = static_cast<std::uint8_t>(0x53 * i);
            }
            colour = block + 8;
        }
        // The first block has c0 > c1 and the second c0 < c1. In DXT1 the second therefore has
        // three colours and a transparent index 3, while DXT3 and DXT5 interpolate four colours in
        // both.
        const std::uint16_t c0 = b == 0 ? 0xF81F : 0x07E0, c1 = b == 0 ? 0x001F : 0xFFE0;
        colour[0] = static_cast<std::uint8_t>(c0);
        colour[1] = static_cast<std::uint8_t>(c0 >> 8);
        colour[2] = static_cast<std::uint8_t>(c1);
        colour[3] = static_cast<std::uint8_t>(c1 >> 8);
        colour[4] = 0xE4; // indices 0, 1, 2, 3 across each row
        colour[5] = 0x1B; // 3, 2, 1, 0
        colour[6] = 0xE4;
        colour[7] = 0x4E; // 2, 3, 0, 1
        // A DXT1 block is just the eight colour bytes at the start of the array; the other formats
        // use all sixteen, alpha first.
        blocks.insert(blocks.end(), block, block + gfx::BytesPerBlock(c.format));
    }
    image.levels.push_back(blocks);
    const std::string path = Save("blocks.dds", image);

    Ref<Texture> t;
    std::string error;
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), path, assets::kDefault, assets::kDefault,
                                              assets::kFromFile, 0, Format::Unknown, c.pool,
                                              assets::kDefault, assets::kDefault, 0, nullptr,
                                              t.Put(), &error),
              S_OK)
        << error;
    gfx::SurfaceDesc desc;
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, c.format); // uploaded compressed
    // The default-pool case skips the lock and has its contents checked through the drawing below.
    if (c.pool != Pool::Default) {
        EXPECT_EQ(LevelBytes(t, 0), blocks);
    }

    // The target starts out filled with 7s, so a draw that covers nothing leaves values far from
    // the decoded colours instead of stale data that might match.
    const std::uint8_t sentinel[4] = {7, 7, 7, 7};
    Ref<Texture> target = renderTarget(8, 4, Format::A8R8G8B8, sentinel);
    setTarget(target);
    // The copy shaders call dxHalfPixel without defining it, so the device constants text has to
    // come first in the source.
    auto program = compile(std::string(deviceConstantsGLSL()) + kCopyVS,
                           std::string(deviceConstantsGLSL()) + kCopyFS);
    ASSERT_TRUE(program);
    device()->SetProgram(program->Name());
    device()->SetTexture(0, t);
    // Culling is off so that the quad is drawn whichever way its corners wind.
    device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    const std::vector<std::uint8_t> gpu = readback(target);

    const std::vector<math::Vector4> cpu = assets::DecodeLevel(image, 0);
    // 32 texels of four bytes make 128. The sizes must agree before the loop indexes both arrays.
    ASSERT_EQ(gpu.size(), cpu.size() * 4);
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        // The target reads back as B, G, R, A, so the channels are reordered to match. Adding 0.5
        // before the cast rounds to nearest; a product of 169.9999 would otherwise become 169
        // instead of 170.
        const int expected[4] = {
            static_cast<int>(cpu[i].b * 255 + 0.5f), static_cast<int>(cpu[i].g * 255 + 0.5f),
            static_cast<int>(cpu[i].r * 255 + 0.5f), static_cast<int>(cpu[i].a * 255 + 0.5f)};
        for (int k = 0; k < 4; ++k) {
            // Decoders round the thirds and sevenths differently by one step.
            EXPECT_NEAR(gpu[4 * i + k], expected[k], 2)
                << c.name << " texel " << i << " byte " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DxtUploadGLTest,
    ::testing::Values(DxtCase{"DXT1", Format::DXT1, Pool::Managed},
                      DxtCase{"DXT3", Format::DXT3, Pool::Managed},
                      DxtCase{"DXT5", Format::DXT5, Pool::Managed},
                      DxtCase{"DXT5_default_pool", Format::DXT5, Pool::Default}),
    [](const ::testing::TestParamInfo<DxtCase>& param) { return std::string(param.param.name); });

TEST_F(TextureLoaderGLTest, VolumeTexturesFromVolumeFiles) {
    Image volume;
    volume.format = Format::L8;
    volume.width = 4;
    volume.height = 2;
    volume.depth = 4;
    volume.volume = true;
    volume.levels.push_back(std::vector<std::uint8_t>(32));
    for (int i = 0; i < 32; ++i) {
        // The largest value is 31 * 8 = 248, so no byte wraps and the texels all differ.
        volume.levels[0][i] = static_cast<std::uint8_t>(i * 8);
    }
    // Stops at two levels although 4 x 2 x 4 allows three. The first texel of level 1 averages
    // texels 0, 1, 4, 5, 8, 9, 12 and 13 of level 0, which gives 52.
    assets::GenerateMips(volume, 2);
    const std::string path = Save("volume.dds", volume);
    Ref<gfx::VolumeTexture> t;
    assets::ImageInfo info;
    std::string error;
    ASSERT_EQ(assets::CreateVolumeTextureFromFileEx(
                  device(), path, assets::kDefault, assets::kDefault, assets::kDefault,
                  assets::kFromFile, 0, Format::Unknown, Pool::Managed, assets::kDefault,
                  assets::kDefault, 0, &info, t.Put(), &error),
              S_OK)
        << error;
    EXPECT_EQ(info.ResourceType, gfx::ResourceType::VolumeTexture);
    EXPECT_EQ(info.Depth, 4u);
    gfx::VolumeDesc desc;
    ASSERT_EQ(t->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Depth, 4u);
    EXPECT_EQ(desc.Format, Format::L8);
    // Two levels and not three: kFromFile takes the file's count instead of completing the chain.
    ASSERT_EQ(t->GetLevelCount(), 2u);
    Image back;
    ASSERT_EQ(assets::ReadVolumeTexture(t, back, &error), S_OK) << error;
    // Covers both levels, so the slices of the smaller one must come back in order as well.
    EXPECT_EQ(back.levels, volume.levels);

    // Saved and loaded again, unchanged.
    const std::string again = (m_dir / "again.dds").string();
    ASSERT_EQ(assets::SaveTextureToFile(again, assets::SaveFormat::Dds, t, &error), S_OK) << error;
    Image reread;
    ASSERT_EQ(assets::LoadImageFile(again, reread), S_OK);
    // The file itself has to record that it is a volume, since LoadImageFile is given nothing but
    // the path.
    EXPECT_TRUE(reread.volume);
    EXPECT_EQ(reread.levels, volume.levels);
}

TEST_F(TextureLoaderGLTest, SavedTexturesLoadBackAsTheyWere) {
    // Two levels, 4 x 2 and 2 x 1, so that the two file formats give different level counts below.
    const Image file = Gradient(4, 2, 2);
    Ref<Texture> t;
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), Save("src.dds", file), assets::kDefault,
                                              assets::kDefault, assets::kFromFile, 0,
                                              Format::Unknown, Pool::Managed, assets::kDefault,
                                              assets::kDefault, 0, nullptr, t.Put()),
              S_OK);
    for (const auto& [name, format] : {std::pair{"copy.dds", assets::SaveFormat::Dds},
                                       std::pair{"copy.png", assets::SaveFormat::Png}}) {
        const std::string path = (m_dir / name).string();
        std::string error;
        ASSERT_EQ(assets::SaveTextureToFile(path, format, t, &error), S_OK) << error;
        Image back;
        ASSERT_EQ(assets::LoadImageFile(path, back, &error), S_OK) << error;
        EXPECT_EQ(back.levels[0], file.levels[0]) << name;
        // DDS stores the whole chain; PNG holds a single image, so only level 0 survives there.
        EXPECT_EQ(back.LevelCount(), format == assets::SaveFormat::Dds ? 2u : 1u) << name;
    }
}

TEST_F(TextureLoaderGLTest, FilterTextureRecomputesTheLowerLevels) {
    // Level 0 of 4 x 2 is 10 everywhere but the file's levels 1 and 2 say 200.
    Image file;
    file.format = Format::L8;
    file.width = 4;
    file.height = 2;
    file.levels = {std::vector<std::uint8_t>(8, 10), std::vector<std::uint8_t>(2, 200),
                   std::vector<std::uint8_t>(1, 200)};
    Ref<Texture> t;
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), Save("levels.dds", file), assets::kDefault,
                                              assets::kDefault, assets::kFromFile, 0,
                                              Format::Unknown, Pool::Managed, assets::kDefault,
                                              assets::kDefault, 0, nullptr, t.Put()),
              S_OK);
    // Filtering from level 1 comes first because the levels still disagree: had level 0 been used
    // as the source, level 1 would now read 10. After a pass from level 0 everything is 10 and the
    // two could not be told apart.
    ASSERT_EQ(assets::FilterTexture(t, 1, assets::kDefault), S_OK);
    EXPECT_EQ(LevelBytes(t, 0), std::vector<std::uint8_t>(8, 10));
    EXPECT_EQ(LevelBytes(t, 1), std::vector<std::uint8_t>(2, 200)); // the source stays
    EXPECT_EQ(LevelBytes(t, 2), std::vector<std::uint8_t>(1, 200));
    // Now level 0 is the source, so its 10 replaces the file's 200 in both lower levels.
    ASSERT_EQ(assets::FilterTexture(t, 0, assets::kDefault), S_OK);
    EXPECT_EQ(LevelBytes(t, 1), std::vector<std::uint8_t>(2, 10));
    EXPECT_EQ(LevelBytes(t, 2), std::vector<std::uint8_t>(1, 10));
    // The texture has levels 0 to 2, so 3 is one past the end and is refused.
    EXPECT_EQ(assets::FilterTexture(t, 3, assets::kDefault), E_INVALIDARG);
}

TEST_F(TextureLoaderGLTest, FailuresLeaveNoTextureAndNameTheFile) {
    const std::string truncated = (m_dir / "cut.dds").string();
    {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(assets::WriteDds(Gradient(4, 4), bytes));
        // A DDS file starts with four magic bytes and a 124-byte header, so 100 bytes end inside
        // the header, before any texel data.
        bytes.resize(100);
        // The stream is a temporary that ends with this statement, which flushes and closes the
        // file before it is loaded.
        std::ofstream(truncated, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), 100);
    }
    // A missing file and an unreadable one give different codes, and the 2D and the volume loader
    // must agree on each.
    struct Case {
        std::string path;
        HRESULT hr;
    };
    const Case cases[] = {{(m_dir / "none.png").string(), assets::kErrFileNotFound},
                          {truncated, assets::kErrInvalidData}};
    for (const Case& c : cases) {
        // A raw pointer is used instead of a Ref because the check is about the out parameter
        // itself. The value 1 is never dereferenced; it only makes an untouched pointer visible.
        Texture* raw = reinterpret_cast<Texture*>(0x1); // must be cleared
        std::string error;
        EXPECT_EQ(assets::CreateTextureFromFile(device(), c.path, &raw, &error), c.hr);
        EXPECT_EQ(raw, nullptr);
        // The message has to contain the full path, so that a log line tells which of many files
        // failed.
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        gfx::VolumeTexture* rawVolume = reinterpret_cast<gfx::VolumeTexture*>(0x1);
        EXPECT_EQ(assets::CreateVolumeTextureFromFile(device(), c.path, &rawVolume, &error), c.hr);
        EXPECT_EQ(rawVolume, nullptr);
    }
    // A texture beyond the device's limits fails before any texel is resampled.
    Ref<Texture> t;
    std::string error;
    // Each side is 2^20 = 1048576 texels, which at four bytes per texel would need 4 TiB. The size
    // therefore has to be refused before memory for a resampled image is requested. Any failure
    // code is accepted.
    EXPECT_TRUE(FAILED(assets::CreateTextureFromFileEx(
        device(), Save("ok.png", Gradient(2, 2)), 1u << 20, 1u << 20, 1, 0, Format::Unknown,
        Pool::Managed, assets::ImageFilter::None, assets::kDefault, 0, nullptr, t.Put(), &error)));
    EXPECT_FALSE(t);
    EXPECT_NE(error.find("ok.png"), std::string::npos) << error;
}

TEST_F(TextureLoaderGLTest, TheProgramsSpriteLoadsWithDefaults) {
    Ref<Texture> sprite;
    std::string error;
    // The path is built from this source file's own location, so it depends on the source tree
    // being present at run time and not on a scratch directory. lexically_normal folds the ".."
    // parts as text, without touching the disk.
    const std::string path =
        (fs::path(__FILE__).parent_path() / "../../../media/sprite.dds").lexically_normal();
    ASSERT_EQ(assets::CreateTextureFromFileEx(device(), path, assets::kDefault, assets::kDefault,
                                              assets::kDefault, 0, Format::Unknown, Pool::Managed,
                                              assets::kDefault, assets::kDefault, 0, nullptr,
                                              sprite.Put(), &error),
              S_OK)
        << error;
    gfx::SurfaceDesc desc;
    sprite->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Format, Format::A8R8G8B8);
    // Halving 32 down to 1 gives 32, 16, 8, 4, 2, 1: six levels, the full chain that the default
    // level count asks for.
    EXPECT_EQ(sprite->GetLevelCount(), 6u);
}

} // namespace
