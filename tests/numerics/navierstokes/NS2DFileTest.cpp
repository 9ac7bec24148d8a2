/*
 * Builds simulation files byte by byte, parses them and compares the resulting fields, then writes
 * them back and compares the bytes. Most tests start from the image made by MakeGolden and
 * overwrite or cut a part of it, so its offsets are shared knowledge: a change there also moves
 * the places patched by the refusal cases. Everything up to the obstacle array sits at fixed
 * offsets. The flags for the extra image, overlay and brush come after it, so their position
 * depends on the grid size.
 */
#include "numerics/navierstokes/NS2DFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// An NS2D_DATA file assembled field by field at the offsets of the format table, independent
// of the writer under test. Grid 2 x 2 cells (4 x 4 texels), version 1.3 or an older layout.
struct Golden {
    std::vector<std::uint8_t> bytes;

    // Writes a value in the machine's own byte order, growing the image with zeros when needed; on
    // existing bytes it acts as a patch. The copy goes through memcpy because many offsets, such
    // as 10 or 99, are not aligned for their type.
    template <class T> void At(std::size_t offset, T v) {
        if (bytes.size() < offset + sizeof(T)) {
            bytes.resize(offset + sizeof(T));
        }
        std::memcpy(bytes.data() + offset, &v, sizeof(T));
    }
    // Clears the whole field before copying, so a shorter text ends in zeros and no old characters
    // remain. The text must not be longer than the field.
    void Text(std::size_t offset, const char* s, std::size_t field) {
        if (bytes.size() < offset + field) {
            bytes.resize(offset + field);
        }
        std::memset(bytes.data() + offset, 0, field);
        std::memcpy(bytes.data() + offset, s, std::strlen(s));
    }
};

Golden MakeGolden(bool current) {
    Golden g;
    g.Text(0, "NS2D_DATA", 10);
    g.At<float>(10, current ? 1.3f : 1.2f);
    g.At<float>(14, 2.0f);
    g.At<float>(18, 1.0f);
    g.At<std::int32_t>(22, 2);
    g.At<std::int32_t>(26, 2);
    g.At<float>(30, 250.0f);
    g.At<float>(34, 0.001f);
    g.At<float>(38, 0.5f);
    g.At<std::int32_t>(42, 7);
    g.At<float>(46, 1e-5f);
    g.At<float>(50, 0.9f);
    g.At<float>(54, 0.25f);
    g.At<float>(58, -9.81f);
    g.At<float>(62, 0.02f);
    g.At<float>(66, 0.5f);
    g.At<std::int32_t>(70, 0);
    g.At<std::int32_t>(74, 2);
    g.At<std::int32_t>(78, 1);
    g.At<std::int32_t>(82, 0);
    g.At<std::int32_t>(86, 2);
    g.At<float>(90, 1.5f);
    g.At<float>(94, -0.5f);
    g.At<std::uint8_t>(98, 1);
    g.At<float>(99, 0.003f);
    g.At<std::int32_t>(103, 12);
    for (int k = 0; k < 4; ++k) {
        // Gives -1, 0, 1 and 2, so a shifted read would show in the last parameter.
        g.At<float>(107 + 4 * k, float(k) - 1.0f);
    }
    g.At<std::int32_t>(123, 1);
    g.At<float>(127, 0.25f);
    g.At<float>(131, 0.75f);
    g.At<std::uint8_t>(135, 0);
    g.At<float>(136, -900.0f);
    g.At<float>(140, 4.0f);
    g.At<float>(144, 2.5f);
    g.At<std::int32_t>(148, 1);
    if (current) {
        g.At<std::uint8_t>(152, 1);
        g.At<float>(153, 3.0f);
        g.At<std::uint8_t>(157, 0);
        g.At<std::uint8_t>(158, 0); // arrows off
    } else {
        g.At<std::uint8_t>(152, 0xAB); // the skipped byte
        g.At<std::uint8_t>(153, 1);
        g.At<float>(154, 3.0f);
        g.At<std::uint8_t>(158, 0);
    }
    g.Text(159, "Channel", 32);
    g.Text(191, "Caf\xe9", 32);
    for (int i = 0; i < 2048; ++i) {
        // The product wraps at 256, which gives neighbouring bytes different values; byte 1 is 7.
        g.At<std::uint8_t>(223 + i, std::uint8_t(i * 7));
    }
    for (int i = 0; i < 4 * 4 * 4; ++i) {
        // Four floats per texel, all zero except float 20, the first component of texel 5. In rows
        // of four that is column 1, row 1, just inside the border.
        g.At<float>(2271 + 4 * i, i % 4 == 0 && i / 4 == 5 ? 1.0f : 0.0f);
    }
    // 16 texels of 16 bytes put the optional sections at 2527.
    std::size_t o = 2271 + 4 * 4 * 16;
    g.At<std::uint8_t>(o, 0); // no extra image
    g.At<std::uint8_t>(o + 1, 1); // overlay 1 x 2
    g.At<std::uint32_t>(o + 2, 1);
    g.At<std::uint32_t>(o + 6, 2);
    g.At<std::uint32_t>(o + 10, 0x00112233u);
    g.At<std::uint32_t>(o + 14, 0x00445566u);
    g.At<std::uint8_t>(o + 18, 1); // brush 2 x 1
    g.At<std::uint32_t>(o + 19, 2);
    g.At<std::uint32_t>(o + 23, 1);
    g.At<float>(o + 27, 0.5f);
    g.At<float>(o + 31, -0.25f);
    return g;
}

// The parameter is passed on to MakeGolden: true for the 1.3 layout, false for the older one.
class NS2DFileVersions : public ::testing::TestWithParam<bool> {};

TEST_P(NS2DFileVersions, GoldenBytesParseAndWriteBack) {
    const bool current = GetParam();
    const Golden g = MakeGolden(current);
    NS2DFile f;
    std::string error;
    ASSERT_TRUE(ParseNS2DFile(g.bytes, f, &error)) << error;
    EXPECT_FLOAT_EQ(f.width, 2.0f);
    EXPECT_EQ(f.imax, 2);
    EXPECT_FLOAT_EQ(f.Re, 250.0f);
    EXPECT_EQ(f.cgIterations, 7);
    EXPECT_FLOAT_EQ(f.gy, -9.81f);
    EXPECT_EQ(f.boundary[1], 2);
    EXPECT_EQ(f.boundary[2], 1);
    EXPECT_EQ(f.scenario, 2);
    EXPECT_FLOAT_EQ(f.V0, -0.5f);
    EXPECT_EQ(f.vorticityOn, 1);
    EXPECT_EQ(f.vorticityStart, 12);
    EXPECT_FLOAT_EQ(f.f4Params[3], 2.0f);
    EXPECT_EQ(f.impulsePass, 1);
    EXPECT_FLOAT_EQ(f.ssPosG, 0.75f);
    EXPECT_FLOAT_EQ(f.tracerCoefficient, -900.0f);
    EXPECT_FLOAT_EQ(f.brightness, 2.5f);
    EXPECT_EQ(f.tool, 1);
    EXPECT_EQ(f.adaptive, 1);
    EXPECT_FLOAT_EQ(f.brushScale, 3.0f);
    EXPECT_EQ(f.gpuAllowed, 0);
    EXPECT_EQ(f.arrows, current ? 0 : 1) << "files before 1.3 have arrows on";
    EXPECT_EQ(f.name1, "Channel");
    EXPECT_EQ(f.name2, "Caf\xc3\xa9") << "names are Windows-1252 in the file";
    EXPECT_EQ(f.palette[1], 7);
    // The border adds two texels in each direction: 4 x 4 texels of four floats.
    ASSERT_EQ(f.obstacles.size(), 64u);
    EXPECT_EQ(f.obstacles[20], 1.0f);
    EXPECT_FALSE(f.extra.present);
    ASSERT_TRUE(f.overlay.present);
    EXPECT_EQ(f.overlay.height, 2u);
    ASSERT_TRUE(f.brushPresent);
    EXPECT_EQ(f.brush[1], -0.25f);

    if (current) {
        f.name2 = "Cafe"; // the writer marks characters outside ASCII with '_'
        Golden expected = g;
        expected.Text(191, "Cafe", 32);
        EXPECT_EQ(SerializeNS2DFile(f), expected.bytes);
    } else {
        // The skipped byte is written as 0.
        Golden expected = g;
        // The image holds 0xAB here, so a writer that carried the old byte along would be noticed.
        // The parsed version is still 1.2, which makes the writer choose the older layout again.
        expected.At<std::uint8_t>(152, 0);
        f.name2 = "Cafe";
        expected.Text(191, "Cafe", 32);
        EXPECT_EQ(SerializeNS2DFile(f), expected.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NS2DFileVersions, ::testing::Values(true, false));

TEST(NS2DFile, DefaultSizeOfAnOptionlessFile) {
    NS2DFile f;
    f.obstacles.assign(128 * 128 * 4, 0.0f);
    // 2271 bytes before the obstacles, 128 x 128 x 16 = 262144 for them, and three flag bytes for
    // the absent sections make 264418.
    EXPECT_EQ(SerializeNS2DFile(f).size(), 264418u);
    EXPECT_EQ(NS2DFileSizeWithoutOptions(126, 126), 264418u);
    f.version = 1.2f;
    EXPECT_EQ(SerializeNS2DFile(f).size(), 264418u) << "older files are as long";
}

// One way to damage the valid 1.3 image; the name becomes part of the test's name.
struct RefusedCase {
    const char* name;
    std::size_t offset;
    std::vector<std::uint8_t> patch; // bytes written at offset; empty: truncate at offset
};

class NS2DFileRefused : public ::testing::TestWithParam<RefusedCase> {};

// Returns the value's bytes in the machine's own order, matching how Golden::At stores them.
template <class T> std::vector<std::uint8_t> Bytes(T v) {
    std::vector<std::uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

TEST_P(NS2DFileRefused, NothingIsApplied) {
    Golden g = MakeGolden(true);
    const RefusedCase& c = GetParam();
    if (c.patch.empty()) {
        g.bytes.resize(c.offset);
    } else {
        // The patch replaces bytes in place without growing the image, so it has to lie entirely
        // inside it.
        std::memcpy(g.bytes.data() + c.offset, c.patch.data(), c.patch.size());
    }
    NS2DFile f;
    // A value that the image does not contain (it has 2). Several cases break only near the end of
    // the file, so a parser that filled the caller's structure as it read would already have
    // overwritten it.
    f.imax = 99;
    std::string error;
    EXPECT_FALSE(ParseNS2DFile(g.bytes, f, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(f.imax, 99) << "a refused file changes nothing";
}

// 2271 + 256 is the start of the optional sections for the 2 x 2 grid; from there, 2 is the
// overlay's width, 18 the brush flag and 19 the brush's width. The huge sizes would overflow
// 32-bit byte counts: 1 << 30 rows of even one 16-byte texel are 2^34 bytes. NaN has its own case
// because every ordered comparison with it is false, so a check that only rejects versions above a
// limit would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, NS2DFileRefused,
    ::testing::Values(
        RefusedCase{"ProjectMagic", 0, {'N', 'S', '2', 'D', '_', 'P', 'R', 'O', 'J', 0}},
        RefusedCase{"Version131", 10, Bytes(1.31f)},
        RefusedCase{"VersionNaN", 10, Bytes(std::numeric_limits<float>::quiet_NaN())},
        RefusedCase{"ZeroCells", 22, Bytes<std::int32_t>(0)},
        RefusedCase{"HugeCells", 26, Bytes<std::int32_t>(1 << 30)},
        RefusedCase{"ZeroWidth", 14, Bytes(0.0f)},
        RefusedCase{"ZeroReynolds", 30, Bytes(0.0f)},
        RefusedCase{"NegativeCG", 42, Bytes<std::int32_t>(-1)},
        RefusedCase{"HugeOverlay", 2271 + 256 + 2, Bytes<std::uint32_t>(0xFFFFFFFFu)},
        RefusedCase{"HugeBrush", 2271 + 256 + 19, Bytes<std::uint32_t>(70000)},
        RefusedCase{"TruncatedHeader", 20, {}},
        RefusedCase{"TruncatedPalette", 1000, {}},
        RefusedCase{"TruncatedObstacles", 2300, {}},
        RefusedCase{"TruncatedOverlay", 2271 + 256 + 12, {}},
        RefusedCase{"TruncatedBrush", 2271 + 256 + 30, {}},
        RefusedCase{"NoBrushSection", 2271 + 256 + 18, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(NS2DFile, BrushOfWidthButNoHeightIsConsumedAndAbsent) {
    Golden g = MakeGolden(true);
    const std::size_t o = 2271 + 256 + 18;
    // Cuts the image just before the brush flag, so the section can be rebuilt with a height of 0.
    // No values follow the two sizes, as 32 x 0 is empty, and the sizes are still reported.
    g.bytes.resize(o);
    g.At<std::uint8_t>(o, 1);
    g.At<std::uint32_t>(o + 1, 32);
    g.At<std::uint32_t>(o + 5, 0);
    NS2DFile f;
    std::string error;
    ASSERT_TRUE(ParseNS2DFile(g.bytes, f, &error)) << error;
    EXPECT_FALSE(f.brushPresent);
    EXPECT_EQ(f.brushWidth, 32u);
    EXPECT_EQ(f.brushHeight, 0u);
}

TEST(NS2DFile, NameWithoutTerminatorStaysInItsField) {
    Golden g = MakeGolden(true);
    // Fills all 32 bytes, leaving no terminating zero. The second name starts right behind at 191,
    // so a read that looked for a terminator would run into it.
    std::memset(g.bytes.data() + 159, 'A', 32);
    NS2DFile f;
    // A null error pointer is accepted when the caller does not want the message.
    ASSERT_TRUE(ParseNS2DFile(g.bytes, f, nullptr));
    EXPECT_EQ(f.name1, std::string(32, 'A'));
    EXPECT_EQ(f.name2, "Caf\xc3\xa9");
}

TEST(NS2DFile, HeaderAloneNeedsNoBody) {
    Golden g = MakeGolden(true);
    // The header ends with tau at bytes 38 to 41, so 42 bytes are just enough.
    g.bytes.resize(42);
    NS2DHeader h;
    std::string error;
    ASSERT_TRUE(ParseNS2DHeader(g.bytes, h, &error)) << error;
    EXPECT_EQ(h.jmax, 2);
    EXPECT_FLOAT_EQ(h.tau, 0.5f);
}

} // namespace
