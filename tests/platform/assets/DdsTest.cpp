/*
 * Checks the DDS reader and writer against each other and against fixed bytes. Patterned images go
 * through WriteDds and ReadDds and must come back equal, while a look at one written header by
 * byte offset keeps the pair from agreeing on a wrong layout. Headers built by hand, field by
 * field, then give the reader narrow and luminance pixel layouts and the extended header. Damaged
 * input must produce an error code, a message naming the file and an untouched output image. The
 * last test goes through the disk and a path in another case.
 */
#include "platform/assets/Dds.h"

#include "platform/assets/Image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using assets::Image;
using gfx::Format;

// Levels filled with a byte pattern that differs per level and per byte, so a level read from
// the wrong offset shows.
Image PatternImage(Format format, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                   std::uint32_t levels) {
    // Level sizes come from the same LevelBytes and Extent helpers for each format, so
    // block-compressed and volume images need no special handling here. Any depth above 1 marks
    // the image as a volume.
    Image image;
    image.format = format;
    image.width = w;
    image.height = h;
    image.depth = d;
    image.volume = d > 1;
    for (std::uint32_t level = 0; level < levels; ++level) {
        std::vector<std::uint8_t> bytes(assets::LevelBytes(format, image.Extent(level)));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The value wraps at 256. Level 0 starts 1, 8, 15 and level 1 starts 32, 39, 46;
            // because 7 is odd, 256 consecutive bytes of a level are all different.
            bytes[i] = static_cast<std::uint8_t>(i * 7 + level * 31 + 1);
        }
        image.levels.push_back(std::move(bytes));
    }
    return image;
}

// Uses memcpy because a byte vector promises no alignment for a 32-bit read. The value is taken in
// host byte order, which matches the file on a little-endian machine. There is no bounds check:
// the caller must know that at + 4 lies within the vector.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and never grows the vector, so the builders below size the file
// before they call it.
void Write32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// One image shape to send through the writer and reader. A depth of 1 means a plain texture; the
// level count must be one the size allows, for example 5 x 3 gives 5 x 3, 2 x 1 and 1 x 1, which
// is 60 + 8 + 4 bytes in a 32-bit format.
struct RoundTripCase {
    Format format;
    std::uint32_t width, height, depth, levels;
};

class DdsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DdsRoundTrip, WriteThenReadGivesTheSameImage) {
    const RoundTripCase c = GetParam();
    const Image image = PatternImage(c.format, c.width, c.height, c.depth, c.levels);
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(assets::WriteDds(image, file, &error)) << error;

    Image back;
    // The name is only a label for messages; the bytes come from memory and no such file exists.
    ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "round.dds", back, &error), S_OK) << error;
    EXPECT_EQ(back.format, c.format);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.depth, c.depth);
    EXPECT_EQ(back.volume, c.depth > 1);
    // Has to be an ASSERT: the loop below indexes back.levels up to c.levels and would run past
    // the end if the reader returned fewer.
    ASSERT_EQ(back.LevelCount(), c.levels);
    for (std::uint32_t level = 0; level < c.levels; ++level) {
        EXPECT_EQ(back.levels[level], image.levels[level]) << "level " << level;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, DdsRoundTrip, ::testing::Values(
    RoundTripCase{Format::A8R8G8B8,      5, 3, 1, 3},
    RoundTripCase{Format::X8R8G8B8,      4, 4, 1, 1},
    RoundTripCase{Format::A8B8G8R8,      2, 2, 1, 2},
    RoundTripCase{Format::R5G6B5,        3, 3, 1, 2},
    RoundTripCase{Format::A8,            7, 1, 1, 3},
    RoundTripCase{Format::L8,            7, 5, 1, 3},
    RoundTripCase{Format::A8L8,          4, 2, 1, 3},
    RoundTripCase{Format::L16,           3, 8, 1, 4},
    RoundTripCase{Format::R16F,          8, 8, 1, 4},
    RoundTripCase{Format::G16R16F,       6, 2, 1, 3},
    RoundTripCase{Format::A16B16G16R16F, 256, 1, 1, 1},
    RoundTripCase{Format::R32F,          1, 9, 1, 4},
    RoundTripCase{Format::G32R32F,       2, 2, 1, 1},
    RoundTripCase{Format::A32B32G32R32F, 4, 4, 1, 3},
    RoundTripCase{Format::DXT1,          8, 8, 1, 4},
    RoundTripCase{Format::DXT3,          5, 6, 1, 3},
    RoundTripCase{Format::DXT5,          4, 12, 1, 2},
    RoundTripCase{Format::L8,            4, 4, 3, 3},   // volumes: levels halve the depth too
    RoundTripCase{Format::A8R8G8B8,      2, 3, 5, 3},
    RoundTripCase{Format::L16,           8, 8, 8, 4}));
// clang-format on

TEST(Dds, PaletteHeaderIsThePlainThirtyTwoBitLayout) {
    // A 256 x 1 A8R8G8B8 palette, as the palette editor saves it.
    const Image palette = PatternImage(Format::A8R8G8B8, 256, 1, 1, 1);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(assets::WriteDds(palette, file));
    // 4 bytes of magic plus a 124-byte header make 128, and 256 texels of 4 bytes make 1024.
    // Stopping here on a mismatch keeps the fixed-offset reads below inside the file.
    ASSERT_EQ(file.size(), 128u + 1024u);
    EXPECT_EQ(std::memcmp(file.data(), "DDS ", 4), 0);
    EXPECT_EQ(Read32(file, 4), 124u);
    // Compared for equality, so the mip count flag 0x20000 must be absent from a file with a
    // single level.
    EXPECT_EQ(Read32(file, 8), 0x1u | 0x2u | 0x4u | 0x8u | 0x1000u); // caps, h, w, pitch, pf
    EXPECT_EQ(Read32(file, 12), 1u);                                 // height
    EXPECT_EQ(Read32(file, 16), 256u);                               // width
    EXPECT_EQ(Read32(file, 20), 1024u);                              // pitch
    EXPECT_EQ(Read32(file, 76), 32u);                                // pixel format size
    EXPECT_EQ(Read32(file, 80), 0x40u | 0x1u);                       // RGB | alpha pixels
    EXPECT_EQ(Read32(file, 88), 32u);
    // Red, green, blue and alpha masks in that order. Read as a little-endian 32-bit value they
    // put blue in the first byte of a texel and alpha in the last.
    EXPECT_EQ(Read32(file, 92), 0x00FF0000u);
    EXPECT_EQ(Read32(file, 96), 0x0000FF00u);
    EXPECT_EQ(Read32(file, 100), 0x000000FFu);
    EXPECT_EQ(Read32(file, 104), 0xFF000000u);
    EXPECT_EQ(Read32(file, 108), 0x1000u); // texture
    EXPECT_EQ(std::memcmp(file.data() + 128, palette.levels[0].data(), 1024), 0);
}

// A legacy header with an RGB mask layout and data, for the reader cases below.
std::vector<std::uint8_t> LegacyFile(std::uint32_t w, std::uint32_t h, std::uint32_t pfFlags,
                                     std::uint32_t bits, std::uint32_t r, std::uint32_t g,
                                     std::uint32_t b, std::uint32_t a,
                                     const std::vector<std::uint8_t>& data) {
    // Fields not written below stay zero, among them the pitch at 20 and the mip count at 28. The
    // tests that use this file therefore also need the reader to take a mip count of zero as one
    // level.
    std::vector<std::uint8_t> file(128, 0);
    std::memcpy(file.data(), "DDS ", 4);
    Write32(file, 4, 124);
    // Caps, height, width and pixel format flags; the pitch flag 0x8 is left out, in step with the
    // zero pitch field.
    Write32(file, 8, 0x1007);
    Write32(file, 12, h);
    Write32(file, 16, w);
    Write32(file, 76, 32);
    Write32(file, 80, pfFlags);
    Write32(file, 88, bits);
    Write32(file, 92, r);
    Write32(file, 96, g);
    Write32(file, 100, b);
    Write32(file, 104, a);
    Write32(file, 108, 0x1000);
    // The resize must come before the copy, since std::copy writes into existing elements and does
    // not extend the vector.
    file.resize(128 + data.size());
    std::copy(data.begin(), data.end(), file.begin() + 128);
    return file;
}

TEST(Dds, TwentyFourBitRgbBecomesX8R8G8B8) {
    // Two texels, B, G, R in memory.
    const auto file =
        LegacyFile(2, 1, 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    Image image;
    ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "rgb.dds", image), S_OK);
    EXPECT_EQ(image.format, Format::X8R8G8B8);
    // Each 3-byte texel becomes 4 bytes by gaining 0xFF at the end, so 10 20 30 turns into 10 20
    // 30 FF. The colour bytes keep their order.
    EXPECT_EQ(image.levels[0],
              (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF}));
}

TEST(Dds, SixteenBitArgbWithSmallChannelsIsWidenedToEightBits) {
    // A4R4G4B4: 0xF0A5 = a 15, r 0, g 10, b 5.
    const auto file = LegacyFile(1, 1, 0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, {0xA5, 0xF0});
    Image image;
    ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "argb4.dds", image), S_OK);
    EXPECT_EQ(image.format, Format::A8R8G8B8);
    // A 4-bit value is widened by multiplying by 17, which maps 0 to 0 and 15 to 255. Here blue is
    // 5 * 17 = 85, green 10 * 17 = 170, red 0 and alpha 255. A plain shift by four bits would give
    // 240 for full alpha.
    EXPECT_EQ(image.levels[0], (std::vector<std::uint8_t>{5 * 17, 10 * 17, 0, 255}));
}

TEST(Dds, LuminanceAndAlphaMasksMapToTheirFormats) {
    struct Case {
        std::uint32_t flags, bits, r, a;
        Format format;
    };
    // Bit count alone does not settle the format. The two 8-bit rows differ in their flags and in
    // which mask is set, and the two 16-bit rows in whether an alpha mask takes the high byte.
    const Case cases[] = {
        {0x20000, 8, 0xFF, 0, Format::L8},
        {0x20001, 16, 0xFF, 0xFF00, Format::A8L8},
        {0x20000, 16, 0xFFFF, 0, Format::L16},
        {0x2, 8, 0, 0xFF, Format::A8},
    };
    for (const Case& c : cases) {
        // One texel of data, so 1 or 2 bytes of 0x7F. The check below expects them back unchanged,
        // as these layouts need no conversion.
        const auto file = LegacyFile(1, 1, c.flags, c.bits, c.r, 0, 0, c.a,
                                     std::vector<std::uint8_t>(c.bits / 8, 0x7F));
        Image image;
        ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "l.dds", image), S_OK)
            << gfx::FormatName(c.format);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.levels[0], std::vector<std::uint8_t>(c.bits / 8, 0x7F));
    }
}

// The extended header: "DX10" four-character code, then format, dimension, flags, array size.
std::vector<std::uint8_t> ExtendedFile(std::uint32_t dxgi, std::uint32_t dimension,
                                       std::uint32_t misc, std::uint32_t arraySize, std::uint32_t w,
                                       std::uint32_t h, std::uint32_t d, std::size_t dataBytes) {
    // 148 is the 128-byte legacy header plus five 32-bit fields. Four of those are written below
    // and the last, at 144, stays zero.
    std::vector<std::uint8_t> file(148, 0);
    std::memcpy(file.data(), "DDS ", 4);
    Write32(file, 4, 124);
    // The depth flag 0x800000 is raised only for a real volume, although the depth field itself is
    // written in both cases.
    Write32(file, 8, 0x1007 | (d > 1 ? 0x800000u : 0u));
    Write32(file, 12, h);
    Write32(file, 16, w);
    Write32(file, 24, d);
    Write32(file, 76, 32);
    // Marks the pixel format as a four-character code, which is what sends the reader to the
    // "DX10" tag at 84 and on to the extra fields at 128.
    Write32(file, 80, 0x4);
    std::memcpy(file.data() + 84, "DX10", 4);
    Write32(file, 128, dxgi);
    Write32(file, 132, dimension);
    Write32(file, 136, misc);
    Write32(file, 140, arraySize);
    // The fill value applies just to the bytes being appended; the header keeps its contents.
    file.resize(file.size() + dataBytes, 0x5A);
    return file;
}

TEST(Dds, ExtendedHeaderFormatsAndVolumes) {
    // The same image receives all three reads, so each success has to replace what the one before
    // left, including the volume flag and the level data.
    Image image;
    auto file = ExtendedFile(2, 3, 0, 1, 2, 2, 1, 2 * 2 * 16);
    ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "f.dds", image), S_OK);
    EXPECT_EQ(image.format, Format::A32B32G32R32F);
    EXPECT_FALSE(image.volume);

    file = ExtendedFile(87, 4, 0, 1, 4, 4, 2, 4 * 4 * 2 * 4);
    ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "v.dds", image), S_OK);
    EXPECT_EQ(image.format, Format::A8R8G8B8);
    EXPECT_TRUE(image.volume);
    EXPECT_EQ(image.depth, 2u);

    // Block compression stores 4 x 4 texels in 8 bytes here, so 8 x 8 texels take 4 blocks, or 32
    // bytes.
    file = ExtendedFile(71, 3, 0, 1, 8, 8, 1, 4 * 8);
    ASSERT_EQ(assets::ReadDds(file.data(), file.size(), "bc1.dds", image), S_OK);
    EXPECT_EQ(image.format, Format::DXT1);
    EXPECT_EQ(image.levels[0].size(), 32u);
}

// Malformed files: each fails with invalid data and a message that names the file and the
// fault; nothing is read beyond the data.
struct BadCase {
    // One damaged file and what the reader should say about it. The maker is a plain function
    // pointer, which lambdas without captures convert to, so the bytes are built when the test
    // runs and not while the table is initialised. The text in what also becomes the test's name,
    // so it must stay unique after punctuation and spaces turn into underscores.
    const char* what;
    std::vector<std::uint8_t> (*make)();
    const char* messagePart;
};

// Starting point for the damaged files: levels of 64, 16 and 4 bytes after the 128-byte header,
// 212 bytes in total. Cutting it to 128 + 64 therefore leaves level 0 whole and level 1 missing. A
// 4 x 4 image has no more than three levels, which is why a count of 9 must be refused. EXPECT is
// used because ASSERT cannot appear in a function that returns a value.
std::vector<std::uint8_t> GoodFile() {
    std::vector<std::uint8_t> file;
    EXPECT_TRUE(assets::WriteDds(PatternImage(Format::A8R8G8B8, 4, 4, 1, 3), file));
    return file;
}

// clang-format off
const BadCase kBadCases[] = {
    {"empty", [] { return std::vector<std::uint8_t>(); }, "signature"},
    {"wrong magic", [] { auto f = GoodFile(); f[0] = 'X'; return f; }, "signature"},
    {"header cut", [] { auto f = GoodFile(); f.resize(60); return f; }, "truncated DDS header"},
    {"header size", [] { auto f = GoodFile(); Write32(f, 4, 100); return f; }, "header size"},
    {"data cut", [] { auto f = GoodFile(); f.resize(f.size() - 1); return f; }, "truncated DDS data"},
    {"level data cut", [] { auto f = GoodFile(); f.resize(128 + 64); return f; }, "truncated"},
    {"zero width", [] { auto f = GoodFile(); Write32(f, 16, 0); return f; }, "image size"},
    {"huge size", [] { auto f = GoodFile(); Write32(f, 16, 0x7FFFFFFF); Write32(f, 12, 0x7FFFFFFF); return f; }, "image size"},
    {"huge but plausible size", [] { auto f = GoodFile(); Write32(f, 16, 60000); Write32(f, 12, 60000); return f; }, "truncated"},
    {"too many levels", [] { auto f = GoodFile(); Write32(f, 28, 9); return f; }, "mip levels"},
    {"cube map", [] { auto f = GoodFile(); Write32(f, 112, 0x200 | 0xFC00); return f; }, "cube"},
    {"unknown four cc", [] { auto f = GoodFile(); Write32(f, 80, 0x4); std::memcpy(f.data() + 84, "ATI2", 4); return f; }, "ATI2"},
    {"unknown masks", [] { auto f = GoodFile(); Write32(f, 80, 0x200); return f; }, "pixel format"},
    {"extended cut", [] { auto f = ExtendedFile(87, 3, 0, 1, 1, 1, 1, 4); f.resize(140); return f; }, "extended"},
    {"extended array", [] { return ExtendedFile(87, 3, 0, 6, 1, 1, 1, 24); }, "arrays"},
    {"extended cube", [] { return ExtendedFile(87, 3, 0x4, 1, 1, 1, 1, 24); }, "cube"},
    {"extended format", [] { return ExtendedFile(95, 3, 0, 1, 4, 4, 1, 256); }, "extended format 95"},
    {"volume data cut", [] { auto f = ExtendedFile(87, 4, 0, 1, 4, 4, 4, 4 * 4 * 4 * 4); f.resize(f.size() - 4); return f; }, "truncated"},
};
// clang-format on

class DdsMalformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(DdsMalformed, FailsWithAMessageNamingTheFile) {
    const BadCase& c = GetParam();
    std::vector<std::uint8_t> file = c.make();
    // Copy into an exactly sized heap block so a read past the end shows under the sanitizer.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(file.size(), 1)]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!file.empty()) {
        std::memcpy(exact.get(), file.data(), file.size());
    }
    Image image;
    image.width = 77; // must stay untouched on failure
    std::string error;
    const HRESULT hr = assets::ReadDds(exact.get(), file.size(), "media/bad.dds", image, &error);
    EXPECT_EQ(hr, assets::kErrInvalidData) << c.what;
    EXPECT_NE(error.find("media/bad.dds"), std::string::npos) << error;
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.what << ": " << error;
    // No header in the table has a width of 77, so a reader that stored the width before finding
    // the fault would be caught.
    EXPECT_EQ(image.width, 77u);
}

// The last argument names each case after its description. GoogleTest accepts only letters, digits
// and underscores there, so "unknown four cc" becomes "unknown_four_cc".
INSTANTIATE_TEST_SUITE_P(Cases, DdsMalformed, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& param) {
                             std::string name = param.param.what;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a signed char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(Dds, WriterRefusesLevelsThatDoNotMatchTheExtent) {
    Image image = PatternImage(Format::L8, 4, 4, 1, 2);
    // Level 1 of a 4 x 4 L8 image is 2 x 2, so 4 bytes; dropping one leaves 3, and the message
    // must name the level at fault.
    image.levels[1].pop_back();
    std::vector<std::uint8_t> file;
    std::string error;
    EXPECT_FALSE(assets::WriteDds(image, file, &error));
    EXPECT_NE(error.find("level 1"), std::string::npos) << error;

    // A depth-stencil format is put on an otherwise ordinary 1 x 1 image. Just the refusal is
    // checked, not its wording.
    Image depthFormat = PatternImage(Format::L8, 1, 1, 1, 1);
    depthFormat.format = Format::D24S8;
    EXPECT_FALSE(assets::WriteDds(depthFormat, file, &error));
}

TEST(Dds, SaveAndLoadThroughFiles) {
    // The process id keeps test processes that run side by side out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("strevane_dds_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "Palette.dds").string();
    const Image image = PatternImage(Format::A8R8G8B8, 256, 1, 1, 1);
    std::string error;
    ASSERT_EQ(assets::SaveDds(path, image, &error), S_OK) << error;
    Image back;
    // The resolver finds the file under another case.
    ASSERT_EQ(assets::LoadImageFile((dir / "PALETTE.DDS").string(), back, &error), S_OK) << error;
    EXPECT_EQ(back.fileType, assets::ImageFileType::Dds);
    EXPECT_EQ(back.levels, image.levels);
    std::filesystem::remove_all(dir);
}

} // namespace
