/*
 * Checks the field loader end to end: each fixture test writes small binary files into its own
 * temporary folder, loads them and compares what comes back with the values written. A file is a
 * header of six 32-bit integers followed by floats or halves, and an element is read back as four
 * halves. For three-component data the fourth half must equal Vec3Length of the point, rounded to
 * a half, so that scalar function is the reference for the loader's faster widening. A scripted
 * modal is installed before a test body runs, so messages raised during a load end up as records
 * that the tests can count and read.
 */
#include "projects/FieldLoader3D.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/os/Modal.h"

namespace {

namespace fs = std::filesystem;

// Copied to disk as raw memory, so the member order is the file order and the data begins at byte
// 24. In these tests type 0 goes with floats, 1 with halves and 2 with no data at all.
struct Header {
    std::int32_t x, y, z, components, reserved, type;
};

class FieldLoader3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name in the path keeps tests from seeing each other's files, since several of
        // them could otherwise share a folder.
        m_dir = fs::temp_directory_path() /
                ("strevane_field_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The modal is a member of the fixture, so its pointer has to be withdrawn before the
        // fixture is destroyed, or a dangling pointer would stay installed.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }

    // The stream is closed by its destructor on return, so the caller gets the path of a
    // completely written file. A file of the same name is replaced. Binary mode keeps bytes that
    // look like line ends from being translated.
    std::string Write(const std::string& name, const void* bytes, std::size_t size) {
        const fs::path p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        return p.string();
    }

    // T sets the width of the values, while h.type tells the loader how to read them; nothing here
    // ties the two together, so the caller must pass a matching pair. A header {4, 3, 2, 3, 16, 1}
    // with 72 halves gives 24 + 144 = 168 bytes.
    template <typename T>
    std::string WriteField(const std::string& name, Header h, const std::vector<T>& values) {
        std::vector<std::uint8_t> bytes(sizeof h + values.size() * sizeof(T));
        std::memcpy(bytes.data(), &h, sizeof h);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!values.empty()) {
            std::memcpy(bytes.data() + sizeof h, values.data(), values.size() * sizeof(T));
        }
        return Write(name, bytes.data(), bytes.size());
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(FieldLoader3DTest, ThreeComponentHalfFieldIsWidenedWithItsLength) {
    // The form the test-field generator writes: 3 components, reserved 16, half floats.
    const int X = 4, Y = 3, Z = 2;
    std::vector<math::Float16> values;
    for (int i = 0; i < X * Y * Z; ++i) {
        // Point 5, for example, becomes (5, -2, 1), so its fourth half has to be the square root
        // of 30 rounded to a half.
        values.push_back(math::Float32To16(float(i)));
        values.push_back(math::Float32To16(-2.0f));
        values.push_back(math::Float32To16(0.5f * float(i % 3)));
    }
    FieldLoader3D loader;
    ASSERT_EQ(loader.Load(WriteField("drain.field", {X, Y, Z, 3, 16, 1}, values), nullptr), S_OK);
    EXPECT_EQ(loader.GetElementCount(), unsigned(X * Y * Z));
    // The component count of the file is reported, not the four halves that an element is widened
    // to.
    EXPECT_EQ(loader.GetComponents(), 3);
    for (unsigned i = 0; i < loader.GetElementCount(); ++i) {
        math::Float16 h[4];
        loader.GetElementHalf4(h, i);
        EXPECT_EQ(h[0], values[3 * i]);
        EXPECT_EQ(h[1], values[3 * i + 1]);
        EXPECT_EQ(h[2], values[3 * i + 2]);
        const float len = Vec3Length({math::Float16To32(h[0]), math::Float16To32(h[1]),
                                      math::Float16To32(h[2])});
        EXPECT_EQ(h[3], math::Float32To16(len)) << "element " << i;
    }
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(FieldLoader3DTest, ThreeComponentFloatFieldStoresLengthAsW) {
    // Point 0 has length zero and point 1 is (3, 4, 0) with length 5, which a half holds exactly,
    // so no tolerance is needed.
    const std::vector<float> values = {0, 0, 0, 3, 4, 0};
    FieldLoader3D loader;
    ASSERT_EQ(loader.Load(WriteField("two.field", {2, 1, 1, 3, 0, 0}, values), nullptr), S_OK);
    math::Float16 h[4];
    loader.GetElementHalf4(h, 0);
    EXPECT_EQ(h[3], math::Float32To16(0.0f));
    loader.GetElementHalf4(h, 1);
    EXPECT_EQ(math::Float16To32(h[3]), 5.0f);
    EXPECT_EQ(loader.GetComponents(), 3);
}

// With four components the fourth value is taken from the file. Here it is 2.5, whereas the length
// of (1, -2, 0.5) would be about 2.29, so a loader that overwrote it would fail.
TEST_F(FieldLoader3DTest, FloatElementConvertsToHalves) {
    FieldLoader3D loader;
    ASSERT_EQ(loader.Load(WriteField("one.field", {1, 1, 2, 4, 0, 0},
                                     std::vector<float>{1.0f, -2.0f, 0.5f, 2.5f, 0, 0, 0, 0}),
                          nullptr),
              S_OK);
    math::Float16 h[4];
    loader.GetElementHalf4(h, 0);
    EXPECT_EQ(h[0], 0x3C00);
    EXPECT_EQ(h[1], 0xC000);
    EXPECT_EQ(h[2], 0x3800);
    EXPECT_EQ(h[3], 0x4100);
    // Out of range reads as zeros instead of reading past the data.
    loader.GetElementHalf4(h, 2);
    // The field has 1 * 1 * 2 = 2 elements, so index 2 is the first one outside. h still held
    // element 0 before the call, which means the zeros must have been written by it.
    EXPECT_EQ(h[0] | h[1] | h[2] | h[3], 0);
}

TEST_F(FieldLoader3DTest, SizesAndMaxDimension) {
    // Vector-quantised types carry no data: sizes are read, elements are zero.
    FieldLoader3D loader;
    ASSERT_EQ(loader.Load(WriteField("vq.field", {64, 200, 10, 3, 0, 2}, std::vector<float>{}),
                          nullptr),
              S_OK);
    // The largest size is the middle one, so code that looked at just the first or the last would
    // be caught.
    EXPECT_EQ(loader.GetMaxDimension(), 200u);
    unsigned size[3];
    loader.GetSize(size);
    EXPECT_EQ(size[0], 64u);
    EXPECT_EQ(size[1], 200u);
    EXPECT_EQ(size[2], 10u);
    EXPECT_FALSE(loader.HasData());
    // Starts as ones so that zeros can only come from the call. Index 5 is well inside the 64 *
    // 200 * 10 elements, so it is the absence of data, not the range check, that is tested.
    math::Float16 h[4] = {1, 1, 1, 1};
    loader.GetElementHalf4(h, 5);
    EXPECT_EQ(h[0] | h[1] | h[2] | h[3], 0);
}

TEST_F(FieldLoader3DTest, OldHeaderlessLayoutIsRefusedWithWarning) {
    // Three sizes and float values, no component/type words: 12 + 4 * 3 * 8 bytes.
    std::vector<std::uint8_t> bytes(12 + 4 * 3 * 8, 0);
    const std::int32_t sizes[3] = {2, 2, 2};
    std::memcpy(bytes.data(), sizes, sizeof sizes);
    const float big = 123.5f; // what would be read as the component count
    // Byte 12 is where the current header keeps its component count. The bits of 123.5 are
    // 0x42F70000, which as an integer is over a billion, so the bytes cannot pass as a current
    // header.
    std::memcpy(bytes.data() + 12, &big, 4);
    const std::string path = Write("old.field", bytes.data(), bytes.size());
    FieldLoader3D loader;
    EXPECT_EQ(loader.Load(path, nullptr), E_FAIL);
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Warning");
    EXPECT_EQ(records[0].text, "ERROR: Deprecated .field format \nFile: " + path);
    EXPECT_EQ(loader.GetElementCount(), 0u);
}

TEST_F(FieldLoader3DTest, ValidSinglePointFileIsNotMistakenForTheOldLayout) {
    // 40 bytes also fit the old layout's size rule; the header is consistent, so it loads.
    FieldLoader3D loader;
    ASSERT_EQ(loader.Load(WriteField("point.field", {1, 1, 1, 4, 0, 0},
                                     std::vector<float>{1, 2, 3, 4}),
                          nullptr),
              S_OK);
    math::Float16 h[4];
    loader.GetElementHalf4(h, 0);
    EXPECT_EQ(math::Float16To32(h[2]), 3.0f);
    EXPECT_TRUE(m_modal.records().empty());
}

// One row describes a file built as header, then dataBytes zeros, then an optional cut. The cut is
// separate because it can reach into the header, which a small dataBytes cannot do.
struct BadFile {
    const char* name;
    Header header;
    std::size_t dataBytes;  // bytes of zero data after the header
    std::size_t truncateTo; // 0 = keep the whole file
    // Searched for as a part of the message. The message also holds the path, which contains the
    // row's name, so this text must not occur in that name or the check would pass by itself.
    const char* expectInMessage;
};

// clang-format off
const BadFile kBadFiles[] = {
    {"zero_size",         {0, 4, 4, 3, 0, 0},      0,      0, "Invalid field size"},
    {"negative_size",     {4, -4, 4, 3, 0, 1},     0,      0, "Invalid field size"},
    {"overflowing_size",  {65536, 65536, 2, 4, 0, 2}, 0,   0, "Invalid field size"},
    {"five_components",   {2, 2, 2, 5, 0, 0},      8 * 20, 0, "component count 5"},
    {"unknown_type",      {2, 2, 2, 3, 0, 7},      8 * 12, 0, "Unknown field type 7"},
    {"truncated_data",    {4, 4, 4, 3, 0, 1},      64 * 6 - 2, 0, "too short"},
    {"huge_header",       {1024, 1024, 1024, 4, 0, 0}, 16, 0, "too short"},
    {"shorter_than_header", {2, 2, 2, 3, 0, 0},    0,      10, "too short for a .field header"},
};
// clang-format on

TEST_F(FieldLoader3DTest, BrokenFilesAreRefusedWithAMessageNamingTheFile) {
    // The sizes of overflowing_size multiply to 2^33, too many for 32 bits, and its type carries
    // no data, so a length check alone would not catch it. truncated_data needs 64 * 6 = 384 bytes
    // and gets 382, one half too few. huge_header promises 2^34 bytes and supplies 16.
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        // All rows share one fixture, so records of the previous row would break the count of one
        // below.
        m_modal.clearRecords();
        std::vector<std::uint8_t> bytes(sizeof(Header) + bad.dataBytes, 0);
        std::memcpy(bytes.data(), &bad.header, sizeof(Header));
        if (bad.truncateTo) {
            bytes.resize(bad.truncateTo);
        }
        const std::string path = Write(std::string(bad.name) + ".field", bytes.data(), bytes.size());

        FieldLoader3D loader;
        // A good field first, so the test also shows that a failed load leaves nothing behind.
        ASSERT_EQ(loader.Load(WriteField("good.field", {1, 1, 2, 3, 0, 0},
                                         std::vector<float>{1, 0, 0, 0, 1, 0}),
                              nullptr),
                  S_OK);
        EXPECT_EQ(loader.Load(path, nullptr), E_FAIL);
        // The same loader held two elements from the good field a moment ago; they must be gone
        // after the refusal.
        EXPECT_EQ(loader.GetElementCount(), 0u);
        EXPECT_EQ(loader.GetSizeX(), 0);
        EXPECT_FALSE(loader.HasData());
        const auto records = m_modal.records();
        // An assertion rather than an expectation, because records[0] is read next. A count of one
        // also shows that the good load raised no message.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].caption, "Load Error");
        EXPECT_NE(records[0].text.find(bad.expectInMessage), std::string::npos) << records[0].text;
        EXPECT_NE(records[0].text.find(path), std::string::npos) << records[0].text;
    }
}

TEST_F(FieldLoader3DTest, MissingFileFailsWithoutMessage) {
    FieldLoader3D loader;
    EXPECT_EQ(loader.Load((m_dir / "absent.field").string(), nullptr), E_FAIL);
    EXPECT_TRUE(m_modal.records().empty());
    // A folder is not a field file either.
    EXPECT_EQ(loader.Load(m_dir.string(), nullptr), E_FAIL);
}

TEST(Vec3LengthTest, MatchesHandValues) {
    EXPECT_EQ(Vec3Length({3, 4, 0}), 5.0f);
    EXPECT_EQ(Vec3Length({0, 0, 0}), 0.0f);
    EXPECT_EQ(Vec3Length({-2, 3, 6}), 7.0f);
}

TEST_F(FieldLoader3DTest, WideningMatchesTheScalarLengthForAllKindsOfHalves) {
    // Normal, denormal, zero, negative and large halves (no infinities or NaNs), and values of
    // a plain flow field; many blocks of the vectorised widening, so that lengths close to the
    // midpoint between two halves (where the single-precision shortcut must not be taken) occur
    // by the hundred, and a remainder.
    const int n = 8 * 20000 + 5;
    // The count of 8 * 20000 + 5 points leaves five over after the blocks of eight, so both the
    // block path and the remainder are compared.
    for (const bool anyBits : {true, false}) {
        SCOPED_TRACE(anyBits ? "any bit pattern" : "flow values");
        std::vector<math::Float16> values;
        // A fixed seed, so a failure repeats at the same index.
        std::uint32_t seed = 12345;
        for (int i = 0; i < 3 * n; ++i) {
            // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a
            // generator repeat quickly, so the values below are taken from the high ones.
            seed = seed * 1664525u + 1013904223u;
            math::Float16 h;
            if (anyBits) {
                h = math::Float16(seed >> 16);
                // Five set exponent bits mean infinity or NaN. The mask clears them and keeps sign
                // and mantissa: 0xFC01 becomes 0x8001, while 0x7C00, with an empty mantissa,
                // becomes plain zero.
                if ((h & 0x7C00u) == 0x7C00u) {
                    h = math::Float16(h & 0x83FFu); // an infinity or NaN becomes a denormal
                }
            } else {
                // seed >> 8 has 24 bits, which a float holds exactly; dividing by 2^24 gives [0,
                // 1), and the shift and scale turn that into [-4, 4).
                h = math::Float32To16((float(seed >> 8) / 16777216.0f - 0.5f) * 8.0f);
            }
            // Since 7 and 3 share no factor, the zeros at 0, 7, 14 and so on fall on x, y and z in
            // turn.
            values.push_back(i % 7 == 0 ? math::Float16(0) : h);
        }
        FieldLoader3D loader;
        ASSERT_EQ(loader.Load(WriteField("random.field", {n, 1, 1, 3, 0, 1}, values), nullptr), S_OK);
        for (int i = 0; i < n; ++i) {
            math::Float16 h[4];
            loader.GetElementHalf4(h, unsigned(i));
            const float len = Vec3Length({math::Float16To32(values[3 * i]), math::Float16To32(values[3 * i + 1]),
                                          math::Float16To32(values[3 * i + 2])});
            ASSERT_EQ(h[0], values[3 * i]) << i;
            ASSERT_EQ(h[1], values[3 * i + 1]) << i;
            ASSERT_EQ(h[2], values[3 * i + 2]) << i;
            ASSERT_EQ(h[3], math::Float32To16(len)) << "element " << i;
        }
    }
}

TEST_F(FieldLoader3DTest, WideningGetsTheLengthsThatSinglePrecisionRoundsWrongly) {
    // Points whose length taken in single precision (sum of squares and root) rounds to
    // another half than the double-precision sum does: rare (about one in 400000 flow-like
    // points), so they are searched for, then placed at every position of a block.
    std::vector<math::Float16> hard;
    std::uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return math::Float32To16((float(seed >> 8) / 16777216.0f - 0.5f) * 8.0f);
    };
    // Stops at eight points, 24 halves. At one hit in about 400000, the limit of 40 million tries
    // leaves room for around a hundred, so it ends the search only if something is badly off.
    for (int tries = 0; tries < 40000000 && hard.size() < 3 * 8; ++tries) {
        // A braced list is evaluated from left to right, so the three draws keep their order and
        // the search finds the same points on each run.
        const math::Float16 c[3] = {next(), next(), next()};
        const float x = math::Float16To32(c[0]), y = math::Float16To32(c[1]), z = math::Float16To32(c[2]);
        // Each fma and the root round once to single precision. Those small errors can push a
        // length across the midpoint between two halves, and the final rounding then goes the
        // other way.
        const float single = std::sqrt(std::fma(z, z, std::fma(y, y, x * x)));
        if (math::Float32To16(single) != math::Float32To16(Vec3Length({x, y, z}))) {
            hard.insert(hard.end(), c, c + 3);
        }
    }
    ASSERT_GE(hard.size(), 3u * 4u) << "too few hard points found";
    const int n = int(hard.size() / 3);
    std::vector<math::Float16> values;
    for (int shift = 0; shift < 8; ++shift) {
        for (int i = 0; i < n; ++i) {
            // With eight points found, shift 0 puts point 0 at position 0, shift 1 puts point 1
            // there, and so on. After eight shifts each point has stood at each position of a
            // block, 64 points in all.
            const int k = (i + shift) % n;
            values.insert(values.end(), hard.begin() + 3 * k, hard.begin() + 3 * k + 3);
        }
    }
    const int count = int(values.size() / 3);
    FieldLoader3D loader;
    ASSERT_EQ(loader.Load(WriteField("hard.field", {count, 1, 1, 3, 0, 1}, values), nullptr), S_OK);
    for (int i = 0; i < count; ++i) {
        math::Float16 h[4];
        loader.GetElementHalf4(h, unsigned(i));
        const float len = Vec3Length({math::Float16To32(values[3 * i]), math::Float16To32(values[3 * i + 1]),
                                      math::Float16To32(values[3 * i + 2])});
        ASSERT_EQ(h[3], math::Float32To16(len)) << "element " << i;
    }
}

} // namespace
