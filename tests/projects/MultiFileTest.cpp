// The ".multi" record: its exact bytes, its reading back, and what it refuses.
#include "projects/Emitter/MultiFile.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Builds the value from the lowest byte up, so the check does not depend on the byte order of the
// machine. Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would
// overflow a signed int. The caller keeps at + 3 inside the vector.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
float F32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    const std::uint32_t u = U32At(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Overwrites four bytes in place, lowest first, and does not grow the vector: 4 becomes 04 00 00
// 00.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    }
}
void PutF32(std::vector<std::uint8_t>& b, std::size_t at, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(b, at, u);
}

/// Emitter k's 12 values are 1000 k + 1 .. 1000 k + 12; force 21.., acceleration 31..,
/// matrix 100 + i: every field distinct.
MultiRecord DistinctRecord(int emitters) {
    MultiRecord r;
    r.spriteName = "jets_sprite.dds";
    for (int k = 0; k < emitters; ++k) {
        float f[12];
        for (int i = 0; i < 12; ++i) {
            f[i] = 1000.0f * float(k) + float(i + 1);
        }
        Emitter e;
        // Fills the emitter as raw floats, which works as long as it is exactly 12 packed floats,
        // 48 bytes; a larger Emitter would read past f.
        std::memcpy(&e, f, sizeof e);
        r.emitters.push_back(e);
    }
    r.f4ExtForce = {21.0f, 22.0f, 23.0f, 24.0f};
    r.f4ExtAcc = {31.0f, 32.0f, 33.0f, 34.0f};
    for (int i = 0; i < 16; ++i) {
        r.mSample.data()[i] = 100.0f + float(i);
    }
    return r;
}

std::vector<std::uint8_t> Bytes(const MultiRecord& r) {
    std::vector<std::uint8_t> out;
    std::string why;
    EXPECT_TRUE(SerializeMultiRecord(r, &out, &why)) << why;
    return out;
}

// Compares bits, not values, so 0 and -0 would count as different.
bool SameEmitter(const Emitter& a, const Emitter& b) { return std::memcmp(&a, &b, 48) == 0; }

TEST(MultiFileTest, WriterPutsEveryFieldAtItsOffset) {
    const std::vector<std::uint8_t> b = Bytes(DistinctRecord(3));
    // The size is 260 for the name, 4 for the count, 3 x 48 for the emitters, 16 + 16 for force
    // and acceleration and 64 for the matrix.
    ASSERT_EQ(b.size(), 504u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data()), "jets_sprite.dds");
    // Starts at the terminating zero, so both it and the padding up to the end of the name field
    // are checked.
    for (std::size_t i = std::strlen("jets_sprite.dds"); i < 260; ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
    EXPECT_EQ(U32At(b, 260), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(F32At(b, 264 + 48 * k + 4 * i), 1000.0f * float(k) + float(i + 1));
        }
    }
    // The second emitter starts at 312: its direction x.
    EXPECT_EQ(F32At(b, 312), 1001.0f);
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(F32At(b, 408 + 4 * c), 21.0f + float(c));
        EXPECT_EQ(F32At(b, 424 + 4 * c), 31.0f + float(c));
    }
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(F32At(b, 440 + 4 * i), 100.0f + float(i));
    }
}

TEST(MultiFileTest, NoEmittersIs360BytesAndReadsBackEmpty) {
    MultiRecord r = DistinctRecord(0);
    const std::vector<std::uint8_t> b = Bytes(r);
    ASSERT_EQ(b.size(), 360u);
    MultiRecord back;
    // Stale emitters put in beforehand show that parsing replaces the list and does not append to
    // it or leave it alone.
    back.emitters.resize(5);
    std::string why;
    ASSERT_TRUE(ParseMultiRecord(b.data(), b.size(), &back, &why)) << why;
    EXPECT_TRUE(back.emitters.empty());
    EXPECT_EQ(back.spriteName, "jets_sprite.dds");
    EXPECT_EQ(back.f4ExtAcc.y, 32.0f);
}

TEST(MultiFileTest, ThreeHundredEmittersRoundTrip) {
    const MultiRecord r = DistinctRecord(300);
    const std::vector<std::uint8_t> b = Bytes(r);
    ASSERT_EQ(b.size(), 360u + 48u * 300u);
    MultiRecord back;
    std::string why;
    ASSERT_TRUE(ParseMultiRecord(b.data(), b.size(), &back, &why)) << why;
    ASSERT_EQ(back.emitters.size(), 300u);
    for (std::size_t k = 0; k < 300; ++k) {
        ASSERT_TRUE(SameEmitter(back.emitters[k], r.emitters[k])) << k;
    }
    EXPECT_EQ(back.f4ExtForce.w, 24.0f);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(back.mSample.data()[i], 100.0f + float(i));
    }
    // Writing the parsed record again must give the same bytes, which also covers the fields not
    // compared above.
    EXPECT_EQ(Bytes(back), b);
}

// One way to spoil a good file; the lambdas capture nothing, so they convert to this plain
// function pointer.
struct BadFile {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
};

// Each entry damages the 504 byte record with three emitters. A count of 4 would need 552 bytes
// and a count of 2 only 456, so both disagree with the length. With all ones, 360 + 48 x count
// wraps to 312 in 32 bits, so a size computed that way would look small.
const BadFile kBadFiles[] = {
    {"Empty", [](std::vector<std::uint8_t>& b) { b.clear(); }},
    {"CutInTheName", [](std::vector<std::uint8_t>& b) { b.resize(100); }},
    {"CutInTheCount", [](std::vector<std::uint8_t>& b) { b.resize(262); }},
    {"CutInAnEmitter", [](std::vector<std::uint8_t>& b) { b.resize(300); }},
    {"CutInTheMatrix", [](std::vector<std::uint8_t>& b) { b.pop_back(); }},
    {"OneByteTooMany", [](std::vector<std::uint8_t>& b) { b.push_back(0); }},
    {"CountTooLarge", [](std::vector<std::uint8_t>& b) { PutU32(b, 260, 4); }},
    {"CountTooSmall", [](std::vector<std::uint8_t>& b) { PutU32(b, 260, 2); }},
    {"CountAllOnes", [](std::vector<std::uint8_t>& b) { PutU32(b, 260, 0xFFFFFFFFu); }},
    {"NameWithoutZero", [](std::vector<std::uint8_t>& b) { std::memset(b.data(), 'a', 260); }},
    {"NaNInAnEmitter",
     [](std::vector<std::uint8_t>& b) {
         // Byte 340 is the eighth float of the second emitter, so a check of the first emitter
         // alone would miss it.
         PutF32(b, 264 + 48 + 28, std::numeric_limits<float>::quiet_NaN());
     }},
    {"InfinityInTheForce",
     [](std::vector<std::uint8_t>& b) { PutF32(b, 408, std::numeric_limits<float>::infinity()); }},
    {"NaNInTheMatrix",
     [](std::vector<std::uint8_t>& b) { PutF32(b, 500, std::numeric_limits<float>::quiet_NaN()); }},
};

class MultiFileBadInputTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(MultiFileBadInputTest, IsRefusedAndChangesNothing) {
    std::vector<std::uint8_t> b = Bytes(DistinctRecord(3));
    GetParam().damage(b);
    // The target holds values unlike those in the file, so a parser that fills it before it has
    // finished checking is caught.
    MultiRecord kept = DistinctRecord(1);
    kept.spriteName = "kept";
    std::string why;
    EXPECT_FALSE(ParseMultiRecord(b.data(), b.size(), &kept, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(kept.spriteName, "kept");
    EXPECT_EQ(kept.emitters.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiFileBadInputTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(MultiFileTest, NamesFollowTheProjectPath) {
    // Both kinds of slash end the folder part, whatever the platform. The save path gets its
    // extension unless it already ends in lower case ".multi".
    EXPECT_EQ(MultiSpriteName("/p/jets.multi"), "jets_sprite.dds");
    EXPECT_EQ(MultiSpriteName("c:\\p\\jets.multi"), "jets_sprite.dds");
    EXPECT_EQ(MultiBaseName("jets.multi"), "jets");
    EXPECT_EQ(MultiSavePath("/p/jets"), "/p/jets.multi");
    EXPECT_EQ(MultiSavePath("/p/jets.multi"), "/p/jets.multi");
    EXPECT_EQ(MultiSavePath("/p/jets.MULTI"), "/p/jets.MULTI.multi");
}

TEST(MultiFileTest, WriterRefusesANameTooLongForItsField) {
    MultiRecord r = DistinctRecord(1);
    // 259 characters and the terminating zero fill the 260 byte field exactly; one more character
    // leaves no room for the zero.
    r.spriteName = std::string(259, 'a');
    std::vector<std::uint8_t> out;
    std::string why;
    EXPECT_TRUE(SerializeMultiRecord(r, &out, &why));
    r.spriteName = std::string(260, 'a');
    out.clear();
    EXPECT_FALSE(SerializeMultiRecord(r, &out, &why));
    EXPECT_TRUE(out.empty());
    // Characters outside the code page are written as '_'.
    r.spriteName = "\xe6\xb0\xb4_sprite.dds";
    // The three bytes are one UTF-8 character and give one '_'; the second '_' in the result is
    // the one already in the name.
    ASSERT_TRUE(SerializeMultiRecord(r, &out, &why));
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data()), "__sprite.dds");
}

} // namespace
