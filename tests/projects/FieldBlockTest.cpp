// The ".mblock" list parser, the block-file reader with its float3 fallback and size checks,
// and the corners and triangles of the block hulls.
#include "projects/FieldBlock.h"

#include "platform/os/Modal.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// ---- the list ------------------------------------------------------------------------------

struct ListCase {
    // Label that the suite's name generator turns into the test name, so it must stay unique after
    // punctuation and blanks have become underscores.
    const char* what;
    std::string text;
    std::size_t entries;
    // One-based number of the first malformed entry, or 0 when the text ended without one. One
    // good entry followed by a cut one gives 2.
    std::size_t badEntry;
};

class MultiBlockListTest : public ::testing::TestWithParam<ListCase> {};

// Checks both results together: entries read before a malformed one stay in the list, so a bad
// second entry leaves one entry and nBadEntry 2.
TEST_P(MultiBlockListTest, ReadsEntriesUntilTheEndOrTheFirstBadOne) {
    const ListCase& c = GetParam();
    const MultiBlockList list = ParseMultiBlockList(c.text);
    EXPECT_EQ(list.entries.size(), c.entries);
    EXPECT_EQ(list.nBadEntry, c.badEntry);
}

// Must be defined above kLists, which concatenates it during initialization. Within one source
// file such objects are initialized in the order of their definitions.
const std::string kEntry = "0 0 0 1 1 1 a.blk";
// Long enough that a fixed-size name buffer of ordinary length would cut it; MultiBlockListValues
// compares the whole string, not just the entry count.
const std::string kLongName(10000, 'n');

// clang-format off
const ListCase kLists[] = {
    {"empty", "", 0, 0},
    {"blank lines only", "\n\r\n  \t\n", 0, 0},
    {"one entry", kEntry, 1, 0},
    {"trailing newline", kEntry + "\n", 1, 0},
    {"trailing blank lines", kEntry + "\n\n\n  \n", 1, 0},
    {"CR LF", kEntry + "\r\n" + kEntry + "\r\n", 2, 0},
    {"two on one line", kEntry + " " + kEntry, 2, 0},
    {"an entry over several lines", "0\n0 0\n1 1\n1\nb.blk\n", 1, 0},
    {"exponents and signs", "-1e-3 +2.5E+2 3. .5 1e2 7 c.blk", 1, 0},
    {"cut after four numbers", kEntry + "\n0 0 0 1", 1, 2},
    {"cut before the name", kEntry + "\n" + kEntry + "\n0 0 0 1 1 1\n", 2, 3},
    {"a word for a number", "0 0 x 1 1 1 a.blk", 0, 1},
    {"a number with junk", kEntry + "\n0 0 0 1 1 1.5q b.blk", 1, 2},
    {"infinity", "0 0 0 inf 1 1 a.blk", 0, 1},
    {"not a number", "nan 0 0 1 1 1 a.blk", 0, 1},
    {"overflow to infinity", "0 0 0 1e999 1 1 a.blk", 0, 1},
    {"a very long name", "0 0 0 1 1 1 " + kLongName, 1, 0},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Texts, MultiBlockListTest, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameterized test name, so "CR LF" has to become "CR_LF".
                             std::string name;
                             for (const char* p = param.param.what; *p; ++p) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // arguments, which a plain char may hold.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(MultiBlockListValues, KeepsTheBoxAndTheNameAsWritten) {
    // The name mixes both kinds of separator and holds two bytes outside ASCII. It must come back
    // byte for byte, with no separator normalized.
    const MultiBlockList list =
        ParseMultiBlockList("-1e-3 +2.5E+2 3 4 5.5 6e1 sub\\dir/b\xC3\xA4.blk\n");
    // ASSERT rather than EXPECT, because the next line indexes the first entry and would read past
    // an empty vector.
    ASSERT_EQ(list.entries.size(), 1u);
    const MultiBlockEntry& e = list.entries[0];
    EXPECT_FLOAT_EQ(e.vBoxMin.x, -1e-3f);
    EXPECT_FLOAT_EQ(e.vBoxMin.y, 250.0f);
    EXPECT_FLOAT_EQ(e.vBoxMin.z, 3.0f);
    EXPECT_FLOAT_EQ(e.vBoxMax.x, 4.0f);
    EXPECT_FLOAT_EQ(e.vBoxMax.y, 5.5f);
    EXPECT_FLOAT_EQ(e.vBoxMax.z, 60.0f);
    EXPECT_EQ(e.strName, "sub\\dir/b\xC3\xA4.blk");

    const MultiBlockList longName = ParseMultiBlockList("0 0 0 1 1 1 " + kLongName);
    ASSERT_EQ(longName.entries.size(), 1u);
    EXPECT_EQ(longName.entries[0].strName, kLongName);
}

// The separator stays part of the folder, so a file name can be appended directly. When both kinds
// occur, the later one decides: "data\sub/a.mblock" is split at the slash. Without a separator the
// folder is empty.
TEST(MultiBlockListValues, TheFolderEndsAtTheLastSeparatorOfEitherKind) {
    EXPECT_EQ(ProjectFolder("/data/flow/a.mblock"), "/data/flow/");
    EXPECT_EQ(ProjectFolder("C:\\data\\a.mblock"), "C:\\data\\");
    EXPECT_EQ(ProjectFolder("data\\sub/a.mblock"), "data\\sub/");
    EXPECT_EQ(ProjectFolder("data/sub\\a.mblock"), "data/sub\\");
    EXPECT_EQ(ProjectFolder("a.mblock"), "");
}

// ---- block files ---------------------------------------------------------------------------

class FieldBlockTest : public ::testing::Test {
protected:
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folder. For a parameterized test the name contains a slash, so the path has more
    // than one new level and needs create_directories.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_block_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // Installed before a test builds its first block, so that messages land in m_modal, where
        // they can be counted.
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The global pointer is cleared here because m_modal is destroyed with the fixture right
        // after this.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }

    // Returns the path as a string for the FieldBlock constructor. The stream is closed when this
    // function returns, so the bytes are on file before the block opens it.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    // Builds a block file image: three 32-bit counts in 12 bytes, then the raw floats. The counts
    // are deliberately not compared with the number of values, which lets tests write files whose
    // header promises more than they hold.
    static std::vector<std::uint8_t> Block(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                                           const std::vector<float>& values) {
        std::vector<std::uint8_t> bytes(12 + values.size() * 4);
        const std::uint32_t n[3] = {nx, ny, nz};
        std::memcpy(bytes.data(), n, 12);
        // An empty vector may return a null data pointer, and memcpy must not be given one even
        // for zero bytes.
        if (!values.empty()) {
            std::memcpy(bytes.data() + 12, values.data(), values.size() * 4);
        }
        return bytes;
    }
    std::size_t Messages() const { return m_modal.records().size(); }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(FieldBlockTest, Float4SamplesAreReadInFileOrder) {
    std::vector<float> values;
    // 2 x 3 x 1 samples of four floats give 24 values. They are all different, so a swapped
    // component or sample shows up, and multiples of 0.5 are exact in binary, so plain equality
    // works below.
    for (int i = 0; i < 2 * 3 * 1 * 4; ++i) {
        values.push_back(float(i) * 0.5f);
    }
    FieldBlock block(0, 1, 2, 3, 4, 5, Write("a.blk", Block(2, 3, 1, values)));
    ASSERT_TRUE(block.m_bLoaded);
    EXPECT_EQ(block.m_nSamplesX, 2u);
    EXPECT_EQ(block.m_nSamplesY, 3u);
    EXPECT_EQ(block.m_nSamplesZ, 1u);
    EXPECT_EQ(block.m_vBoxMin, math::Vector3(0, 1, 2));
    EXPECT_EQ(block.m_vBoxMax, math::Vector3(3, 4, 5));
    ASSERT_EQ(block.m_Samples.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(block.m_Samples[i], math::Vector4(values[4 * i], values[4 * i + 1],
                                                    values[4 * i + 2], values[4 * i + 3]));
    }
    EXPECT_EQ(Messages(), 0u);
}

TEST_F(FieldBlockTest, Float3SamplesGetTheirLengthAsW) {
    // 2 x 2 x 2 samples as float3: 12 + 96 bytes, too short for float4.
    std::vector<float> values;
    for (int i = 0; i < 8; ++i) {
        // Sample 1, for example, is (1, 2, -3), so its w must be the square root of 14, about
        // 3.742.
        values.insert(values.end(), {float(i), 2.0f * i, -3.0f});
    }
    FieldBlock block(0, 0, 0, 1, 1, 1, Write("b.blk", Block(2, 2, 2, values)));
    ASSERT_TRUE(block.m_bLoaded);
    ASSERT_EQ(block.m_Samples.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const float x = float(i), y = 2.0f * i, z = -3.0f;
        EXPECT_EQ(block.m_Samples[i].x, x);
        EXPECT_EQ(block.m_Samples[i].y, y);
        EXPECT_EQ(block.m_Samples[i].z, z);
        // Compared with a tolerance of a few units in the last place, unlike x, y and z, because
        // the square root may be rounded differently in the reader.
        EXPECT_FLOAT_EQ(block.m_Samples[i].w, std::sqrt(x * x + y * y + z * z));
    }
}

TEST_F(FieldBlockTest, ShortDataLeavesTheRestZero) {
    // Five float3 records and a stray byte for eight samples.
    std::vector<float> values;
    for (int i = 0; i < 5; ++i) {
        // A 3-4-5 triple, so the derived w is exactly 5 and whole vectors can be compared with ==.
        values.insert(values.end(), {3.0f, 4.0f, 0.0f});
    }
    std::vector<std::uint8_t> bytes = Block(2, 2, 2, values);
    // The data is now 61 bytes. Eight float4 samples would need 128, so it is read as float3: five
    // records of 12 bytes fit, and the single byte left over must not start a sixth.
    bytes.push_back(0x7F);
    FieldBlock block(0, 0, 0, 1, 1, 1, Write("c.blk", bytes));
    ASSERT_TRUE(block.m_bLoaded);
    ASSERT_EQ(block.m_Samples.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(block.m_Samples[i], i < 5 ? math::Vector4(3, 4, 0, 5) : math::Vector4(0, 0, 0, 0))
            << i;
    }
}

// A zero count makes the product 0 x 7 x 7 = 0. That is a valid block without samples, so
// m_bLoaded is true and no message appears.
TEST_F(FieldBlockTest, ZeroSamplesAreKept) {
    FieldBlock block(0, 0, 0, 1, 1, 1, Write("d.blk", Block(0, 7, 7, {})));
    EXPECT_TRUE(block.m_bLoaded);
    EXPECT_TRUE(block.m_Samples.empty());
    EXPECT_EQ(Messages(), 0u);
}

TEST_F(FieldBlockTest, MissingAndHeaderlessFilesAreDroppedSilently) {
    FieldBlock missing(0, 0, 0, 1, 1, 1, (m_dir / "none.blk").string());
    EXPECT_FALSE(missing.m_bLoaded);
    EXPECT_EQ(missing.GetSampleCount(), 0u);
    // Eleven bytes are one short of the 12-byte header.
    FieldBlock cut(0, 0, 0, 1, 1, 1, Write("e.blk", std::vector<std::uint8_t>(11, 1)));
    EXPECT_FALSE(cut.m_bLoaded);
    // A path that exists but names a directory must also end as not loaded.
    FieldBlock folder(0, 0, 0, 1, 1, 1, m_dir.string());
    EXPECT_FALSE(folder.m_bLoaded);
    EXPECT_EQ(Messages(), 0u);
}

struct HugeCase {
    const char* what;
    std::uint32_t nx, ny, nz;
    // Largest sample storage in bytes that the block may use, passed as the last constructor
    // argument. In the third case 64 x 64 x 64 samples of 16 bytes need 4194304 bytes and the
    // budget is 4194303, one byte too few.
    std::uint64_t budget;
};

// FieldBlockTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class FieldBlockHugeTest : public FieldBlockTest, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(FieldBlockHugeTest, IsDroppedWithAWarningNamingTheFileBeforeAnyAllocation) {
    const HugeCase& c = GetParam();
    // The file holds just one sample of 16 bytes, whatever the header says, so these cases need no
    // large file on disk.
    const std::string path = Write("huge.blk", Block(c.nx, c.ny, c.nz, {1, 2, 3, 4}));
    FieldBlock block(0, 0, 0, 1, 1, 1, path, c.budget);
    EXPECT_FALSE(block.m_bLoaded);
    // Capacity is checked instead of size because a vector that was filled and then cleared has
    // size 0 but still owns its memory.
    EXPECT_EQ(block.m_Samples.capacity(), 0u) << "nothing allocated";
    const std::vector<os::ModalRecord> records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Warning");
    EXPECT_NE(records[0].text.find(path), std::string::npos) << records[0].text;
}

// clang-format off
const HugeCase kHuge[] = {
    {"beyond 64 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull},
    {"bytes beyond 64 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 2, ~0ull},
    {"beyond the budget", 64, 64, 64, 64 * 64 * 64 * 16 - 1},
    {"beyond the memory of this machine", 100000, 100000, 100000, BlockMemoryBudget()},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Sizes, FieldBlockHugeTest, ::testing::ValuesIn(kHuge),
                         [](const ::testing::TestParamInfo<HugeCase>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(FieldBlockTest, ExactlyTheBudgetIsRead) {
    std::vector<float> values(64 * 4, 1.0f);
    // 4 x 4 x 4 samples of 16 bytes are 1024 bytes, equal to the budget, so the limit is
    // inclusive.
    FieldBlock block(0, 0, 0, 1, 1, 1, Write("f.blk", Block(4, 4, 4, values)), 64 * 16);
    EXPECT_TRUE(block.m_bLoaded);
    EXPECT_EQ(block.m_Samples.size(), 64u);
}

// ---- hulls ---------------------------------------------------------------------------------

TEST(BlockHullTest, CornersOfOneBoxInTheirOrder) {
    // Corners 0 to 3 run around the face at the minimum z and 4 to 7 repeat that loop at the
    // maximum z. Corner i + 4 therefore lies above corner i, and the triangle indices rely on this
    // order.
    math::Vector3 c[8];
    GetBlockCorners(math::Vector3(1, 2, 3), math::Vector3(4, 5, 6), c);
    // clang-format off
    const math::Vector3 expected[8] = {
        {1, 2, 3}, {4, 2, 3}, {4, 5, 3}, {1, 5, 3},
        {1, 2, 6}, {4, 2, 6}, {4, 5, 6}, {1, 5, 6},
    };
    // clang-format on
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c[i], expected[i]) << i;
    }
}

TEST(BlockHullTest, TwelveTrianglesPerBlockOffsetByEightCorners) {
    // clang-format off
    const std::uint16_t golden[36] = {
        0, 1, 3,  1, 2, 3,  5, 4, 6,  4, 7, 6,  1, 5, 2,  5, 6, 2,
        4, 0, 7,  0, 3, 7,  3, 2, 7,  2, 6, 7,  4, 5, 0,  5, 1, 0,
    };
    // clang-format on
    std::vector<std::uint32_t> indices(72);
    // Two blocks of 36 indices fill the 72 entries exactly; the function gets no buffer length, so
    // the caller has to size it.
    FillBlockIndices(2, indices.data());
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(indices[i], golden[i]) << i;
        // The second block uses the same pattern moved up by its eight corners: index 36 is 0 + 8
        // = 8.
        EXPECT_EQ(indices[36 + i], golden[i] + 8u) << i;
    }
    // Every face of the box is covered by two triangles sharing its diagonal: each of the 18
    // edges (12 box edges and 6 diagonals) appears exactly twice in a closed hull.
    std::map<std::pair<int, int>, int> edges;
    for (int t = 0; t < 12; ++t) {
        for (int k = 0; k < 3; ++k) {
            // The modulo closes the triangle: for k = 2 the edge runs from the third corner back
            // to the first.
            const int a = golden[3 * t + k], b = golden[3 * t + (k + 1) % 3];
            // Ordering the two ends makes 1-3 and 3-1 the same key, because neighbouring triangles
            // run along a shared edge in opposite directions. A new key starts at 0.
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    }
    // Twelve triangles have 36 sides, and two sides per edge leave 18 edges.
    EXPECT_EQ(edges.size(), 18u);
    for (const auto& [edge, count] : edges) {
        EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
    }
}

TEST(BlockHullTest, SixteenBitIndicesReachTheLastCornerOf1820Blocks) {
    std::vector<std::uint16_t> indices(36 * kMaxBlocks16BitIndices);
    FillBlockIndices(kMaxBlocks16BitIndices, indices.data());
    // The highest corner is 14559, far below the 16-bit limit. What bounds the block count is the
    // number of indices: 1820 x 36 = 65520 still fits in 65535, while 1821 blocks would need
    // 65556.
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 8 * 1820 - 1);
    EXPECT_LE(indices.size(), 65535u);
}

} // namespace
