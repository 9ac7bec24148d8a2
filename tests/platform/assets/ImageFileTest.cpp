/*
 * Checks that image files load into one common form, 8-bit B, G, R, A with the top row first, and
 * that saved files load back. One 2 x 2 picture serves throughout, as expected bytes, as RGBA
 * input for the PNG writers and as hand-written BMP and TGA files, so byte order, row order and
 * alpha can be compared exactly. The fixture gives each test its own folder on disk. The later
 * tests cover failures, path lookup and saving to bad targets.
 */
#include "platform/assets/Image.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using assets::Image;

// Owns a folder named after the process and the test, emptied before and removed after, so tests
// running in parallel cannot see each other's files.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_images_" + std::to_string(::getpid()) + "_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Returns the full path so that a call can sit directly in an argument or a table. The stream
    // is a temporary and closes at the end of its statement, so the file is complete before the
    // path is used. Folders inside name must already exist.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = m_dir / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::vector<std::uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

// A 2 x 2 image, top row red then green, bottom row blue then half-transparent white.
// In memory as A8R8G8B8: B, G, R, A per texel, top row first.
const std::vector<std::uint8_t> kExpectedBgra = {
    0, 0, 255, 255, /**/ 0, 255, 0, 255, 255, 0, 0, 255, /**/ 255, 255, 255, 128,
};
// The same four texels as kExpectedBgra but in R, G, B, A order. The two tables must be changed
// together.
const std::uint8_t kRgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

// Low byte first, as BMP and TGA store their numbers: 2835 is 0x0B13 and is written as 13 0B.
void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

// A 24-bit bottom-up BMP of the same picture without alpha: rows of 6 bytes padded to 8.
std::vector<std::uint8_t> HandWrittenBmp() {
    // The fields follow one another with no gaps: a 14-byte file header, a 40-byte info header,
    // then 16 bytes of pixels. That gives a file size of 70 and a pixel offset of 54.
    std::vector<std::uint8_t> b = {'B', 'M'};
    Put32(b, 14 + 40 + 16);
    Put32(b, 0);
    Put32(b, 14 + 40);
    Put32(b, 40);
    Put32(b, 2);  // width
    Put32(b, 2);  // height (positive: bottom row first)
    Put16(b, 1);  // planes
    Put16(b, 24); // bits
    Put32(b, 0);  // no compression
    Put32(b, 16);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    // Texels are stored as B, G, R, so 255, 0, 0 is blue. The last two bytes of each row are
    // padding.
    const std::uint8_t rows[] = {255, 0, 0,   255, 255, 255, 0, 0,  // bottom: blue, white
                                 0,   0, 255, 0,   255, 0,   0, 0}; // top: red, green
    b.insert(b.end(), std::begin(rows), std::end(rows));
    return b;
}

// An uncompressed 32-bit TGA with the origin at the top left: B, G, R, A per texel.
std::vector<std::uint8_t> HandWrittenTga() {
    // The header is 18 bytes: these 8, four 16-bit values for origin and size, then the bit depth
    // and the descriptor. The 2 in the third byte means uncompressed true colour.
    std::vector<std::uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0};
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 2);
    Put16(b, 2);
    b.push_back(32);
    b.push_back(0x28); // 8 alpha bits, top-left origin
    b.insert(b.end(), kExpectedBgra.begin(), kExpectedBgra.end());
    return b;
}

// A TGA header that claims 60000 x 7000 texels, followed by a few bytes.
std::vector<std::uint8_t> HugeTga() {
    std::vector<std::uint8_t> b = HandWrittenTga();
    // Width sits at offset 12 and height at 14, low byte first, so 60000 (0xEA60) becomes 60 EA.
    // At 4 bytes per texel the claim is 1,680,000,000 bytes, which still fits a signed 32-bit
    // integer, so an overflow check alone would not reject it.
    b[12] = static_cast<std::uint8_t>(60000 & 0xFF);
    b[13] = static_cast<std::uint8_t>(60000 >> 8);
    b[14] = static_cast<std::uint8_t>(7000 & 0xFF);
    b[15] = static_cast<std::uint8_t>(7000 >> 8);
    return b;
}

TEST_F(ImageFiles, EveryFileTypeArrivesAsBgraTopRowFirst) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        assets::ImageFileType type;
        bool alpha;
    };
    std::vector<std::uint8_t> png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            // The PNG writer hands its output to this callback, which appends, so the result is
            // right even if the data arrives in several pieces. The final 8 in the call is the row
            // stride, 2 texels of 4 bytes.
            auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &png, 2, 2, 4, kRgba, 8);
    const Case cases[] = {
        {"pic.png", png, assets::ImageFileType::Png, true},
        {"pic.bmp", HandWrittenBmp(), assets::ImageFileType::Bmp, false},
        {"pic.tga", HandWrittenTga(), assets::ImageFileType::Tga, true},
    };
    for (const Case& c : cases) {
        Image image;
        std::string error;
        ASSERT_EQ(assets::LoadImageFile(Write(c.name, c.bytes), image, &error), S_OK)
            << c.name << ": " << error;
        EXPECT_EQ(image.format, gfx::Format::A8R8G8B8) << c.name;
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.LevelCount(), 1u);
        EXPECT_EQ(image.fileType, c.type) << c.name;
        std::vector<std::uint8_t> expected = kExpectedBgra;
        if (!c.alpha) {
            // Byte 15 is the alpha of the last texel, the only one that is not opaque. A 24-bit
            // file cannot carry it, so it must load as 255.
            expected[15] = 255;
        }
        EXPECT_EQ(image.levels[0], expected) << c.name;
    }
}

TEST_F(ImageFiles, JpgLoadsCloseToWhatWasWritten) {
    // A flat colour survives JPG compression within a few steps.
    Image flat;
    flat.format = gfx::Format::A8R8G8B8;
    flat.width = flat.height = 16;
    flat.levels.push_back({});
    // 16 x 16 texels of blue 40, green 120, red 200.
    for (int i = 0; i < 256; ++i) {
        flat.levels[0].insert(flat.levels[0].end(), {40, 120, 200, 255});
    }
    const std::string path = (m_dir / "flat.jpg").string();
    ASSERT_EQ(assets::SaveImageFile(path, assets::SaveFormat::Jpg, flat), S_OK);
    Image back;
    ASSERT_EQ(assets::LoadImageFile(path, back), S_OK);
    EXPECT_EQ(back.fileType, assets::ImageFileType::Jpg);
    for (std::size_t i = 0; i < back.levels[0].size(); ++i) {
        // Swapping red and blue would be off by about 160, so a tolerance of 3 hides no channel
        // mix-up. Alpha is compared too: JPG stores none, and it has to come back close to 255.
        EXPECT_NEAR(back.levels[0][i], flat.levels[0][i], 3) << i;
    }
}

TEST_F(ImageFiles, SavePngWritesTopRowFirstRgba) {
    const std::string path = (m_dir / "shot.png").string();
    std::string error;
    ASSERT_EQ(assets::SavePng(path, 2, 2, kRgba, &error), S_OK) << error;
    int w = 0, h = 0, n = 0;
    // Decoded with the library directly and not with LoadImageFile, so that a swapped channel
    // order in both saving and loading cannot cancel out. SavePng takes R, G, B, A, unlike the
    // images elsewhere in this file.
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::memcmp(pixels, kRgba, sizeof kRgba), 0);
    stbi_image_free(pixels);
}

TEST_F(ImageFiles, SavedFilesOfEveryTypeLoadBack) {
    Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = image.height = 2;
    image.levels.push_back(kExpectedBgra);
    struct Case {
        const char* name;
        assets::SaveFormat format;
        bool keepsAlpha;
    };
    const Case cases[] = {{"a.png", assets::SaveFormat::Png, true},
                          {"a.tga", assets::SaveFormat::Tga, true},
                          {"a.bmp", assets::SaveFormat::Bmp, true},
                          {"a.dds", assets::SaveFormat::Dds, true}};
    for (const Case& c : cases) {
        const std::string path = (m_dir / c.name).string();
        ASSERT_EQ(assets::SaveImageFile(path, c.format, image), S_OK) << c.name;
        // A new image for each type, so no pixels can carry over from the previous one.
        Image back;
        ASSERT_EQ(assets::LoadImageFile(path, back), S_OK) << c.name;
        EXPECT_EQ(back.levels[0], kExpectedBgra) << c.name;
    }
    // Other formats are converted to 8-bit RGBA first: L8 grey 0x40 becomes (0x40, 0x40, 0x40).
    Image grey;
    grey.format = gfx::Format::L8;
    grey.width = 1;
    grey.height = 1;
    grey.levels.push_back({0x40});
    const std::string path = (m_dir / "grey.png").string();
    ASSERT_EQ(assets::SaveImageFile(path, assets::SaveFormat::Png, grey), S_OK);
    Image back;
    ASSERT_EQ(assets::LoadImageFile(path, back), S_OK);
    EXPECT_EQ(back.levels[0], (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0xFF}));
}

TEST_F(ImageFiles, MissingTruncatedAndMalformedFilesFailWithTheirName) {
    std::vector<std::uint8_t> png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &png, 2, 2, 4, kRgba, 8);
    // Half the file keeps the PNG signature but loses the closing chunk, so the type is
    // recognisable and decoding is what has to fail.
    std::vector<std::uint8_t> cutPng(png.begin(), png.begin() + png.size() / 2);
    std::vector<std::uint8_t> cutBmp = HandWrittenBmp();
    // 30 bytes end inside the 40-byte info header, right after the bit count.
    cutBmp.resize(30);
    fs::create_directories(m_dir / "folder.png");

    struct Case {
        const char* what;
        std::string path;
        HRESULT hr;
        const char* messagePart;
    };
    // The files are written while this table is being initialised. Each Write returns the same
    // path that the error message must later contain.
    const Case cases[] = {
        {"missing", (m_dir / "nothing.png").string(), assets::kErrFileNotFound, "not found"},
        {"folder", (m_dir / "folder.png").string(), assets::kErrFileNotFound, "folder"},
        {"empty", Write("empty.png", {}), assets::kErrInvalidData, "empty"},
        {"half a png", Write("cut.png", cutPng), assets::kErrInvalidData, "not a readable image"},
        {"half a bmp", Write("cut.bmp", cutBmp), assets::kErrInvalidData, "not a readable image"},
        {"text", Write("notes.jpg", {'h', 'e', 'l', 'l', 'o', '\n'}), assets::kErrInvalidData,
         "not a readable image"},
        {"short dds", Write("short.dds", {'D', 'D', 'S', ' ', 124, 0}), assets::kErrInvalidData,
         "truncated DDS header"},
        {"tga claiming 60000 x 7000", Write("huge.tga", HugeTga()), assets::kErrInvalidData,
         "larger than"},
    };
    for (const Case& c : cases) {
        Image image;
        std::string error;
        EXPECT_EQ(assets::LoadImageFile(c.path, image, &error), c.hr) << c.what;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.what << ": " << error;
        // A failed load must not leave partial levels in the image.
        EXPECT_TRUE(image.levels.empty()) << c.what;
    }
}

TEST_F(ImageFiles, PathsResolveWithBackslashesAndAnyCase) {
    // Needed first, because Write does not create folders.
    fs::create_directories(m_dir / "Media");
    Write("Media/Sprite.TGA", HandWrittenTga());
    Image image;
    std::string error;
    // Folder and file differ in case from what is on disk, and the separator is a backslash, which
    // is an ordinary character in a POSIX file name. The loader has to translate both.
    const std::string asWritten = (m_dir / "MEDIA").string() + "\\sprite.tga";
    ASSERT_EQ(assets::LoadImageFile(asWritten, image, &error), S_OK) << error;
    EXPECT_EQ(image.levels[0], kExpectedBgra);
}

TEST_F(ImageFiles, WritingIntoAMissingFolderFails) {
    std::string error;
    const std::string path = (m_dir / "no" / "such" / "shot.png").string();
    EXPECT_EQ(assets::SavePng(path, 2, 2, kRgba, &error), E_FAIL);
    EXPECT_NE(error.find("shot.png"), std::string::npos) << error;
    // The folder exists this time, so the zero width is the reason for the failure, and it has its
    // own code, E_INVALIDARG, apart from the E_FAIL of a failed write.
    EXPECT_EQ(assets::SavePng((m_dir / "zero.png").string(), 0, 2, kRgba, &error), E_INVALIDARG);
}

} // namespace
