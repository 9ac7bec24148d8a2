/*
 * Exercises the CPU side of texture handling: unpacking and packing pixels, resizing, building mip
 * levels and clearing a key colour. Most tests lay out bytes by hand in a storage format, run them
 * through the assets functions and compare with values worked out on paper. Vector4 texels in r,
 * g, b, a order are the common form between steps: DecodeLevel yields them, Resample and
 * ApplyColorKey work on them, and EncodeLevel packs them again. The tests share no state, so they
 * can run in any order.
 */
#include "platform/assets/PixelConvert.h"

#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using assets::Image;
using gfx::Format;
using math::Vector4;

using Rgba = std::array<std::uint8_t, 4>;

// Reads texel i (0..15) of a decoded 4 x 4 block, stored row by row as R, G, B, A bytes. Texel 15
// starts at byte 60, the last four of the 64.
Rgba Texel(const std::uint8_t rgba[64], int i) {
    return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};
}

// Colour block: c0, c1 (5:6:5, little endian), then 2-bit indices, texel 0 in the low bits.
void ColorBlock(std::uint8_t* b, std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
    b[0] = static_cast<std::uint8_t>(c0);
    b[1] = static_cast<std::uint8_t>(c0 >> 8);
    b[2] = static_cast<std::uint8_t>(c1);
    b[3] = static_cast<std::uint8_t>(c1 >> 8);
    // The low byte goes first: 0b11100100 gives b[4] = 0xE4 and three zero bytes, so texels 4..15
    // use index 0. The caller provides room for eight bytes.
    for (int k = 0; k < 4; ++k) {
        b[4 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
    }
}

TEST(DxtBlocks, ColourModesDecodeToTheirPalettes) {
    // In DXT1 the order of the endpoints picks the palette, so the first two cases use the same
    // colours swapped. Divisions truncate: (0 + 255) / 2 is 127. Six-bit green 1 widens to 4, and
    // with 255 it gives (2 * 255 + 4) / 3 = 171 at index 2 and (255 + 2 * 4) / 3 = 87 at index 3.
    struct Case {
        const char* what;
        std::uint16_t c0, c1;
        Rgba expected[4]; // texels 0..3 use indices 0..3
    };
    // clang-format off
    const Case cases[] = {
        {"four colours (c0 > c1)", 0xF800, 0x001F,
         {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}},
        {"three colours and transparent (c0 <= c1)", 0x001F, 0xF800,
         {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}},
        {"green channel has six bits", 0x07E0, 0x0020,
         {{0, 255, 0, 255}, {0, 4, 0, 255}, {0, 171, 0, 255}, {0, 87, 0, 255}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::uint8_t block[8];
        ColorBlock(block, c.c0, c.c1, 0b11100100); // texel i uses index i
        std::uint8_t rgba[64];
        assets::DecodeDxtBlock(Format::DXT1, block, rgba);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Texel(rgba, i), c.expected[i]) << c.what << " texel " << i;
        }
        // The last texel has index 0, so this shows that the decoder filled the block beyond its
        // first row.
        EXPECT_EQ(Texel(rgba, 15), c.expected[0]) << c.what;
    }
}

TEST(DxtBlocks, Dxt3AndDxt5Alpha) {
    // Each alpha byte holds two texels, low nibble first, and a nibble widens by 17. 0x8F gives
    // texel 0 15 * 17 = 255 and texel 1 8 * 17 = 136; the high nibble of byte 7 belongs to texel
    // 15.
    std::uint8_t dxt3[16] = {0x8F, 0x00, 0, 0, 0, 0, 0, 0xF0};
    ColorBlock(dxt3 + 8, 0x001F, 0xF800, 0); // four colours even though c0 < c1
    std::uint8_t rgba[64];
    assets::DecodeDxtBlock(Format::DXT3, dxt3, rgba);
    EXPECT_EQ(Texel(rgba, 0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(rgba[4 * 1 + 3], 136); // nibble 8
    EXPECT_EQ(rgba[4 * 2 + 3], 0);
    EXPECT_EQ(rgba[4 * 15 + 3], 255);

    // With a0 > a1 the steps are sevenths, truncated: index 2 of 255/0 is 6 * 255 / 7 = 218.
    // Otherwise they are fifths, index 2 of 0/255 being 255 / 5 = 51, and indices 6 and 7 are
    // fixed at 0 and 255.
    struct Case {
        std::uint8_t a0, a1;
        int index;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {255, 0, 0, 255}, {255, 0, 1, 0},   {255, 0, 2, 218}, {255, 0, 7, 36},  // eight steps
        {0, 255, 2, 51},  {0, 255, 5, 204}, {0, 255, 6, 0},   {0, 255, 7, 255}, // six + 0, 255
    };
    for (const Case& c : cases) {
        std::uint8_t dxt5[16] = {c.a0, c.a1};
        // Texel 1 gets the index; its three bits sit at bits 3..5 of the index field.
        const std::uint64_t bits = static_cast<std::uint64_t>(c.index) << 3;
        // The sixteen 3-bit indices form one 48-bit little-endian field after the two endpoints,
        // hence six bytes.
        for (int k = 0; k < 6; ++k) {
            dxt5[2 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
        }
        ColorBlock(dxt5 + 8, 0xFFFF, 0xFFFF, 0);
        assets::DecodeDxtBlock(Format::DXT5, dxt5, rgba);
        EXPECT_EQ(rgba[4 * 1 + 3], c.alpha)
            << int(c.a0) << "/" << int(c.a1) << " index " << c.index;
        // Texel 0 keeps index 0 and so shows a0 itself; a decoder that applied texel 1's index one
        // place too early would fail here.
        EXPECT_EQ(rgba[4 * 0 + 3], c.a0);
    }
}

TEST(DxtBlocks, EncodedBlocksDecodeBackToFlatColours) {
    // Flat colours that 5:6:5 holds exactly survive the block compressor.
    const Vector4 colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    for (Format format : {Format::DXT1, Format::DXT3, Format::DXT5}) {
        for (const Vector4& c : colours) {
            const std::vector<Vector4> texels(6 * 5, c); // 6 x 5: partial edge blocks
            Image image;
            image.format = format;
            image.width = 6;
            image.height = 5;
            image.levels.push_back(assets::EncodeLevel(texels, {6, 5, 1}, format));
            // 6 x 5 rounds up to 2 x 2 blocks, so DXT1 takes 4 * 8 = 32 bytes and the other two
            // formats 4 * 16 = 64.
            EXPECT_EQ(image.levels[0].size(), 4u * gfx::BytesPerBlock(format));
            for (const Vector4& t : assets::DecodeLevel(image, 0)) {
                EXPECT_EQ(t, c) << gfx::FormatName(format);
            }
        }
    }
}

TEST(PixelConvert, DecodeGivesTheOriginalChannelMeaning) {
    // Bytes are in memory order, low byte first, so A8R8G8B8 reads as B, G, R, A: {0, 51, 255,
    // 102} is red 1, green 51 / 255 = 0.2, blue 0, alpha 0.4. Channels a format lacks read as 1,
    // except that A8 gives black, and luminance is copied to r, g and b.
    struct Case {
        Format format;
        std::vector<std::uint8_t> bytes;
        Vector4 expected;
    };
    // Half floats have a five-bit exponent with bias 15: 0x3C00 holds 15, so 2^0 = 1; 0x3400 holds
    // 13, so 2^-2 = 0.25; 0xC000 holds 16 and the sign bit, so -2.
    const std::uint16_t half1 = 0x3C00, halfMinus2 = 0xC000, halfQuarter = 0x3400;
    auto h = [](std::uint16_t v) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v),
                                         static_cast<std::uint8_t>(v >> 8)};
    };
    auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // clang-format off
    const Case cases[] = {
        {Format::A8R8G8B8, {0, 51, 255, 102},          {1.0f, 0.2f, 0.0f, 0.4f}},
        {Format::X8R8G8B8, {0, 51, 255, 0},            {1.0f, 0.2f, 0.0f, 1.0f}},
        {Format::A8B8G8R8, {255, 51, 0, 102},          {1.0f, 0.2f, 0.0f, 0.4f}},
        {Format::R5G6B5,   {0x1F, 0xF8},               {1.0f, 0.0f, 1.0f, 1.0f}},
        {Format::A8,       {51},                       {0.0f, 0.0f, 0.0f, 0.2f}},
        {Format::L8,       {51},                       {0.2f, 0.2f, 0.2f, 1.0f}},
        {Format::A8L8,     {51, 255},                  {0.2f, 0.2f, 0.2f, 1.0f}},
        {Format::L16,      {0xFF, 0xFF},               {1.0f, 1.0f, 1.0f, 1.0f}},
        {Format::R16F,     h(halfMinus2),              {-2.0f, 1.0f, 1.0f, 1.0f}},
        {Format::G16R16F,  cat(h(half1), h(halfQuarter)), {1.0f, 0.25f, 1.0f, 1.0f}},
        {Format::A16B16G16R16F, cat(cat(h(half1), h(halfQuarter)), cat(h(halfMinus2), h(0))),
                                                       {1.0f, 0.25f, -2.0f, 0.0f}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Image image;
        image.format = c.format;
        image.width = image.height = 1;
        image.levels.push_back(c.bytes);
        const Vector4 t = assets::DecodeLevel(image, 0)[0];
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(t[k], c.expected[k], 1e-6f) << gfx::FormatName(c.format) << " " << k;
        }
    }
}

TEST(PixelConvert, ConversionsRoundTripWhereTheTargetHoldsTheValues) {
    // Every 8-bit value goes through float and back unchanged; the same for 16-bit luminance.
    Image bytes;
    bytes.format = Format::A8R8G8B8;
    bytes.width = 64;
    bytes.height = 4;
    bytes.levels.push_back(std::vector<std::uint8_t>(64 * 4 * 4));
    // The index wraps at 256, so the 1024 bytes contain each byte value four times.
    for (std::size_t i = 0; i < bytes.levels[0].size(); ++i) {
        bytes.levels[0][i] = static_cast<std::uint8_t>(i);
    }
    Image asFloat, back;
    ASSERT_TRUE(assets::ConvertImage(bytes, Format::A32B32G32R32F, asFloat));
    ASSERT_TRUE(assets::ConvertImage(asFloat, Format::A8R8G8B8, back));
    EXPECT_EQ(back.levels, bytes.levels);

    // Grey A8R8G8B8 into A8L8 keeps luminance and alpha.
    Image grey;
    grey.format = Format::A8R8G8B8;
    grey.width = 2;
    grey.height = 1;
    // The second texel has alpha 0 but keeps luminance 7, which a conversion that multiplied
    // colour by alpha would lose.
    grey.levels.push_back({90, 90, 90, 200, 7, 7, 7, 0});
    Image al;
    ASSERT_TRUE(assets::ConvertImage(grey, Format::A8L8, al));
    EXPECT_EQ(al.levels[0], (std::vector<std::uint8_t>{90, 200, 7, 0}));

    // Out-of-range floats clamp into 8 bits; NaN becomes 0.
    Image wide;
    wide.format = Format::R32F;
    wide.width = 3;
    wide.height = 1;
    const float values[] = {-1.0f, 2.0f, std::nanf("")};
    wide.levels.push_back(std::vector<std::uint8_t>(12));
    std::memcpy(wide.levels[0].data(), values, 12);
    Image narrow;
    ASSERT_TRUE(assets::ConvertImage(wide, Format::A8R8G8B8, narrow));
    // The target stores B, G, R, A, so the red of texel i is at byte 4 * i + 2.
    EXPECT_EQ(narrow.levels[0][2], 0);   // red of texel 0
    EXPECT_EQ(narrow.levels[0][6], 255); // red of texel 1
    EXPECT_EQ(narrow.levels[0][10], 0);  // red of texel 2
    EXPECT_EQ(narrow.levels[0][8], 255); // R32F has no blue: it reads as 1

    // A depth-stencil format is no target for colour data, and the refusal comes as a return
    // value.
    EXPECT_FALSE(assets::ConvertImage(bytes, Format::D24S8, back));
}

TEST(PixelConvert, ResampleKeepsFlatImagesFlatAndAveragesWhenShrinking) {
    // Whatever the filter, its weights must add up to 1 for each output texel, or a flat image
    // would change brightness. The three sizes grow both axes, shrink both, and shrink one while
    // growing the other.
    const std::vector<Vector4> flat(5 * 3, Vector4(0.25f, 0.5f, 0.75f, 1.0f));
    for (const assets::LevelExtent to : {assets::LevelExtent{8, 4, 1}, assets::LevelExtent{2, 1, 1},
                                         assets::LevelExtent{1, 7, 1}}) {
        for (const Vector4& t : assets::Resample(flat, {5, 3, 1}, to)) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(t[k], flat[0][k], 1e-6f);
            }
        }
    }
    // 2 x 1 -> 1 x 1 is the mean; 1 x 1 -> 3 x 1 repeats.
    const std::vector<Vector4> pair = {Vector4(0.0f), Vector4(1.0f)};
    EXPECT_NEAR(assets::Resample(pair, {2, 1, 1}, {1, 1, 1})[0].r, 0.5f, 1e-6f);
    EXPECT_EQ(assets::Resample({Vector4(0.3f)}, {1, 1, 1}, {3, 1, 1}).size(), 3u);
    // Depth resamples like the other axes.
    const std::vector<Vector4> slices = {Vector4(0.0f), Vector4(1.0f)};
    EXPECT_NEAR(assets::Resample(slices, {1, 1, 2}, {1, 1, 1})[0].g, 0.5f, 1e-6f);
}

TEST(PixelConvert, MipChainsHalveEachAxisDownToOne) {
    Image image;
    image.format = Format::L8;
    image.width = 4;
    image.height = 1;
    image.levels.push_back({0, 100, 200, 240});
    // A width of 4 gives levels of 4, 2 and 1 texels, so 10 becomes 3. The height is already 1 and
    // stays there.
    assets::GenerateMips(image, 10); // clamped to the full chain
    ASSERT_EQ(image.LevelCount(), 3u);
    EXPECT_EQ(image.levels[1], (std::vector<std::uint8_t>{50, 220})); // 2 x 1 boxes
    // Each level is made from the one above it: (50 + 220) / 2 = 135.
    EXPECT_EQ(image.levels[2], (std::vector<std::uint8_t>{135}));

    // Existing levels stay; a volume halves its depth too.
    Image volume;
    volume.format = Format::A8L8;
    volume.width = 2;
    volume.height = 2;
    volume.depth = 4;
    volume.volume = true;
    // A8L8 takes two bytes per texel: 2 x 2 x 4 texels are 32 bytes, and the next level, 1 x 1 x
    // 2, is 4.
    volume.levels.push_back(std::vector<std::uint8_t>(2 * 2 * 4 * 2, 80));
    volume.levels.push_back(std::vector<std::uint8_t>(1 * 1 * 2 * 2, 9)); // a file's own level
    assets::GenerateMips(volume, 0xFFFFFFFFu);
    ASSERT_EQ(volume.LevelCount(), 3u);
    EXPECT_EQ(volume.levels[1], std::vector<std::uint8_t>(4, 9));
    // The new level holds 9 and not 80, so it was filtered from the file's level 1 rather than
    // from level 0.
    EXPECT_EQ(volume.levels[2], std::vector<std::uint8_t>(2, 9));

    // Odd sizes are filtered, not cropped: 3 x 3 of 60 -> 1 x 1 of 60.
    Image odd;
    odd.format = Format::L8;
    odd.width = odd.height = 3;
    odd.levels.push_back(std::vector<std::uint8_t>(9, 60));
    assets::GenerateMips(odd, 2);
    EXPECT_EQ(odd.levels[1], std::vector<std::uint8_t>(1, 60));
}

TEST(PixelConvert, ColourKeyClearsOnlyExactMatches) {
    // The key is A, R, G, B from the high byte down, so 0xFF000000 is opaque black. Alpha takes
    // part in the match: black at alpha 0.5 stays, as does a blue just one 8-bit step away. A
    // match loses all four channels.
    std::vector<Vector4> texels = {Vector4(0, 0, 0, 1), Vector4(0, 0, 1.0f / 255.0f, 1),
                                   Vector4(0, 0, 0, 0.5f), Vector4(1, 1, 1, 1)};
    assets::ApplyColorKey(texels, 0xFF000000u);
    EXPECT_EQ(texels[0], Vector4(0.0f));
    EXPECT_EQ(texels[1], Vector4(0, 0, 1.0f / 255.0f, 1));
    EXPECT_EQ(texels[2], Vector4(0, 0, 0, 0.5f));
    EXPECT_EQ(texels[3], Vector4(1.0f));
}

} // namespace
