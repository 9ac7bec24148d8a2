// The ".ground" record: its exact bytes, its reading back, and what it refuses.
#include "projects/GroundFile.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

/// A record whose every field is distinct from its neighbours and from the defaults.
GroundRecord DistinctRecord() {
    // The six vectors count from 1 to 24 and the matrix from 100 to 115, so a swapped vector or
    // component shows up as a wrong number. The offset test relies on exactly this progression.
    GroundRecord r;
    r.names = {"hill_height.png", "hill_palette.png", "hill_detail.png", "hill_sprite.dds"};
    r.iReductionX = 4;
    r.iReductionY = 2;
    r.fHeightScale = 1.5f;
    r.fAttenuation = 0.25f;
    r.f4ParticleDirection = {1.0f, 2.0f, 3.0f, 4.0f};
    r.f4DirectionDisturbance = {5.0f, 6.0f, 7.0f, 8.0f};
    r.f4ExtForce = {9.0f, 10.0f, 11.0f, 12.0f};
    r.f4ExtAcc = {13.0f, 14.0f, 15.0f, 16.0f};
    r.f4LightDir = {17.0f, 18.0f, 19.0f, 20.0f};
    r.f4DetailScale = {21.0f, 22.0f, 23.0f, 24.0f};
    for (int i = 0; i < 16; ++i) {
        r.mSample.data()[i] = 100.0f + float(i);
    }
    // 64 * 32 gives 2048 particles, so the vertex count of 1000 lies below the limit and survives
    // reading unclamped.
    r.iParticleTexWidth = 64;
    r.iParticleTexHeight = 32;
    r.iParticleVertexCount = 1000;
    r.fLifetime = 300.0f;
    r.fPointSize = 7.0f;
    r.fTransparency = 0.75f;
    // The flags alternate so that swapping two neighbours changes the bytes.
    r.bAdvect = true;
    r.bPointSprites = false;
    r.bUseColor = true;
    return r;
}

// Puts the little-endian bytes together with shifts, so the result does not depend on the byte
// order of the host. Each byte is made unsigned 32-bit first, because a byte promoted to int and
// shifted by 24 could run into the sign bit. The caller must make sure that at + 3 is inside b.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
float F32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    const std::uint32_t u = U32At(b, at);
    float f;
    // Copying the bits is the defined way to reinterpret them; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&f, &u, 4);
    return f;
}

std::vector<std::uint8_t> Bytes(const GroundRecord& r) {
    std::vector<std::uint8_t> out;
    std::string why;
    // A fatal assertion needs a function returning void, so a refusal is recorded here with its
    // reason and the calling test goes on with whatever was written.
    EXPECT_TRUE(SerializeGroundRecord(r, &out, &why)) << why;
    return out;
}

TEST(GroundFileTest, WriterPutsEveryFieldAtItsOffset) {
    const std::vector<std::uint8_t> b = Bytes(DistinctRecord());
    // The parts add up without padding: 4 * 260 = 1040 for the names, 16 for the reductions and
    // two floats, 96 for the vectors, 64 for the matrix, 24 for counts and floats, and 3 flag
    // bytes. A plain struct with four-byte members would be rounded up to 1244, so the size also
    // shows that no struct was dumped.
    ASSERT_EQ(b.size(), 1243u);
    const char* names[4] = {"hill_height.png", "hill_palette.png", "hill_detail.png",
                            "hill_sprite.dds"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[260 * i])), names[i]);
        // Zero-filled after the terminator.
        for (std::size_t k = std::strlen(names[i]); k < 260; ++k) {
            ASSERT_EQ(b[260 * i + k], 0) << "field " << i << " byte " << k;
        }
    }
    EXPECT_EQ(U32At(b, 1040), 4u);
    EXPECT_EQ(U32At(b, 1044), 2u);
    EXPECT_EQ(F32At(b, 1048), 1.5f);
    EXPECT_EQ(F32At(b, 1052), 0.25f);
    for (int i = 0; i < 24; ++i) { // six float4 vectors: 1 .. 24 in order
        // The light direction is the fifth vector, so its x is number 16 from zero: offset 1056 +
        // 64 = 1120, value 17.
        EXPECT_EQ(F32At(b, 1056 + 4 * std::size_t(i)), float(i + 1)) << "component " << i;
    }
    for (int i = 0; i < 16; ++i) { // sample matrix row by row
        EXPECT_EQ(F32At(b, 1152 + 4 * std::size_t(i)), 100.0f + float(i));
    }
    EXPECT_EQ(U32At(b, 1216), 64u);
    EXPECT_EQ(U32At(b, 1220), 32u);
    EXPECT_EQ(U32At(b, 1224), 1000u);
    EXPECT_EQ(F32At(b, 1228), 300.0f);
    EXPECT_EQ(F32At(b, 1232), 7.0f);
    EXPECT_EQ(F32At(b, 1236), 0.75f);
    EXPECT_EQ(b[1240], 1);
    EXPECT_EQ(b[1241], 0);
    EXPECT_EQ(b[1242], 1);
}

// A few fields are compared one by one for readable failures. The comparison of the bytes at the
// end covers the others, since a field lost or changed in reading would be written back
// differently.
TEST(GroundFileTest, ReadingTheWrittenBytesGivesTheRecordBack) {
    const GroundRecord r = DistinctRecord();
    const std::vector<std::uint8_t> b = Bytes(r);
    GroundRecord back;
    std::string why;
    ASSERT_TRUE(ParseGroundRecord(b.data(), b.size(), &back, &why)) << why;
    EXPECT_EQ(back.names, r.names);
    EXPECT_EQ(back.iReductionX, 4);
    EXPECT_EQ(back.iReductionY, 2);
    EXPECT_EQ(back.f4LightDir, r.f4LightDir);
    EXPECT_EQ(back.f4DetailScale, r.f4DetailScale);
    EXPECT_TRUE(back.mSample == r.mSample);
    EXPECT_EQ(back.iParticleVertexCount, 1000);
    EXPECT_EQ(back.fPointSize, 7.0f);
    EXPECT_TRUE(back.bAdvect && !back.bPointSprites && back.bUseColor);
    // And its bytes again are the same bytes.
    EXPECT_EQ(Bytes(back), b);
}

// Names are UTF-8 in memory and take one byte per character in the file, so the two bytes C3 BC
// shrink to FC. A character without a code becomes one underscore whatever its length in UTF-8;
// the second underscore in the expected names was there before.
TEST(GroundFileTest, CharactersOutsideTheCodePageAreStoredAsUnderscores) {
    GroundRecord r = DistinctRecord();
    r.names[0] = "h\xC3\xBCgel_height.png";     // u-umlaut is in the code page
    r.names[1] = "\xE5\xB1\xB1_palette.png";    // a CJK character is not
    r.names[2] = "\xF0\x9F\x8C\x8B_detail.png"; // nor one beyond the basic plane
    r.names[3] = "\xE2\x82\xAC_sprite.dds";     // the euro sign is (0x80)
    const std::vector<std::uint8_t> b = Bytes(r);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0])), "h\xFCgel_height.png");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[260])), "__palette.png");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[520])), "__detail.png");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[780])), "\x80_sprite.dds");
    GroundRecord back;
    // The reason is optional: a null pointer is passed where the test has no use for it.
    ASSERT_TRUE(ParseGroundRecord(b.data(), b.size(), &back, nullptr));
    // Names 1 and 2 lost their first character to an underscore and cannot come back, so just the
    // two that fit the code page are compared.
    EXPECT_EQ(back.names[0], r.names[0]);
    EXPECT_EQ(back.names[3], r.names[3]);
}

TEST(GroundFileTest, NamesThatDoNotFitTheirFieldAreRefused) {
    GroundRecord r = DistinctRecord();
    // 259 characters and the terminator fill the 260 bytes exactly; one character more leaves no
    // room for the terminator.
    r.names[2] = std::string(259, 'a');
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(SerializeGroundRecord(r, &out, nullptr));
    r.names[2] = std::string(260, 'a');
    std::string why;
    // The accepted call filled the vector, so it is emptied first to show that the refused one
    // writes nothing.
    out.clear();
    EXPECT_FALSE(SerializeGroundRecord(r, &out, &why));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(why.find("longer than 259"), std::string::npos) << why;
}

// Each case damages a valid record in one way, so the reason reported can be traced to that change
// alone.
struct BadRecordCase {
    // Becomes a part of the generated test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*damage)(std::vector<std::uint8_t>&);
    const char* reason; ///< a part of the message
};

// The inverse of U32At, low byte first: 0x80000000 puts 0x80 into the fourth byte, which makes a
// signed reader see a negative number.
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

// clang-format off
const BadRecordCase kBadRecords[] = {
    {"Short",            [](std::vector<std::uint8_t>& b) { b.pop_back(); }, "1242 bytes"},
    {"Long",             [](std::vector<std::uint8_t>& b) { b.push_back(0); }, "1244 bytes"},
    {"Empty",            [](std::vector<std::uint8_t>& b) { b.clear(); }, "0 bytes"},
    {"Unterminated",     [](std::vector<std::uint8_t>& b) { std::memset(&b[260], 'x', 260); }, "palette name is not terminated"},
    {"NoHeightMap",      [](std::vector<std::uint8_t>& b) { b[0] = 0; }, "no height map"},
    {"ReductionNotPow2", [](std::vector<std::uint8_t>& b) { PutU32(b, 1040, 3); }, "power of two"},
    {"ReductionZero",    [](std::vector<std::uint8_t>& b) { PutU32(b, 1044, 0); }, "power of two"},
    {"ReductionNegative",[](std::vector<std::uint8_t>& b) { PutU32(b, 1044, 0x80000000u); }, "power of two"},
    {"ReductionHuge",    [](std::vector<std::uint8_t>& b) { PutU32(b, 1040, 1u << 20); }, "power of two"},
    {"ParticlesZero",    [](std::vector<std::uint8_t>& b) { PutU32(b, 1216, 0); }, "particle texture"},
    {"ParticlesNegative",[](std::vector<std::uint8_t>& b) { PutU32(b, 1220, 0xFFFFFFFFu); }, "particle texture"},
    {"NaNScale",         [](std::vector<std::uint8_t>& b) { PutF32(b, 1048, std::nanf("")); }, "finite"},
    {"InfForce",         [](std::vector<std::uint8_t>& b) { PutF32(b, 1092, 1.0f / 0.0f); }, "finite"},
    {"NaNMatrix",        [](std::vector<std::uint8_t>& b) { PutF32(b, 1200, std::nanf("")); }, "finite"},
    {"NaNTransparency",  [](std::vector<std::uint8_t>& b) { PutF32(b, 1236, std::nanf("")); }, "finite"},
};
// clang-format on

class GroundFileBadInput : public ::testing::TestWithParam<BadRecordCase> {};

// The table's offsets follow the layout: 1040 and 1044 are the two reductions, 1092 is the y of
// the external force (1056 + 4 * 9), 1200 is matrix element 12 and 1236 the transparency. The
// Empty case passes size 0 with a pointer that may be null, so the size has to be judged before a
// byte is read.
TEST_P(GroundFileBadInput, IsRefusedWithItsReasonAndChangesNothing) {
    std::vector<std::uint8_t> b = Bytes(DistinctRecord());
    GetParam().damage(b);
    GroundRecord untouched;
    // A marker that no valid record here contains. If the parser filled its output before it had
    // checked everything, the marker would be gone.
    untouched.names[0] = "kept";
    GroundRecord out = untouched;
    std::string why;
    EXPECT_FALSE(ParseGroundRecord(b.data(), b.size(), &out, &why));
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    EXPECT_EQ(out.names[0], "kept");
    EXPECT_EQ(out.iReductionX, untouched.iReductionX);
}

// Without this function the cases would be named by their index; with it a failure names the
// damage.
INSTANTIATE_TEST_SUITE_P(Cases, GroundFileBadInput, ::testing::ValuesIn(kBadRecords),
                         [](const auto& param) { return std::string(param.param.name); });

// Unlike a bad reduction, a count out of range is corrected instead of refused. 0xFFFFFFF0 reads
// as -16 and becomes 0, 5000 is cut to the 64 * 32 = 2048 particles, and a flag byte of 7 counts
// as true.
TEST(GroundFileTest, OutOfRangeVertexCountsAndFlagBytesAreClamped) {
    std::vector<std::uint8_t> b = Bytes(DistinctRecord()); // 64 x 32 particles
    PutU32(b, 1224, 0xFFFFFFF0u);                          // negative
    b[1240] = 7;
    GroundRecord r;
    ASSERT_TRUE(ParseGroundRecord(b.data(), b.size(), &r, nullptr));
    EXPECT_EQ(r.iParticleVertexCount, 0);
    EXPECT_TRUE(r.bAdvect);
    PutU32(b, 1224, 5000);
    ASSERT_TRUE(ParseGroundRecord(b.data(), b.size(), &r, nullptr));
    EXPECT_EQ(r.iParticleVertexCount, 64 * 32);
}

TEST(GroundFileTest, BytesAfterANameTerminatorCarryNoMeaning) {
    std::vector<std::uint8_t> b = Bytes(DistinctRecord());
    // Fills bytes 20 to 259, the rest of the first name field, so its last byte is not zero. The
    // terminator at byte 15 must be enough to accept the name.
    std::memset(&b[20], 'z', 240); // after "hill_height.png\0"
    GroundRecord r;
    ASSERT_TRUE(ParseGroundRecord(b.data(), b.size(), &r, nullptr));
    EXPECT_EQ(r.names[0], "hill_height.png");
}

// The folder keeps its trailing separator, so a side file's name can be appended to it directly.
struct NamingCase {
    const char* path;
    const char* folder;
    const char* base;
};

// Both kinds of slash separate folders and the last one of either kind counts, as in the mixed
// path. Just the final extension is dropped, so "a.b.ground" keeps "a.b". "short" has fewer
// characters than ".ground" and gives an empty base name instead of a length below zero.
TEST(GroundFileTest, SideFileNamesFollowTheProjectName) {
    // clang-format off
    const NamingCase cases[] = {
        {"c:\\data\\hill.ground", "c:\\data\\", "hill"},
        {"/data/x/hill.ground",   "/data/x/",   "hill"},
        {"d:\\x/mixed.ground",    "d:\\x/",     "mixed"},
        {"hill.ground",           "",           "hill"},
        {"a.b.ground",            "",           "a.b"},
        {"short",                 "",           ""},
    };
    // clang-format on
    for (const NamingCase& c : cases) {
        EXPECT_EQ(GroundProjectFolder(c.path), c.folder) << c.path;
        EXPECT_EQ(GroundBaseName(c.path), c.base) << c.path;
    }
    const auto names = GroundSideNames("hill");
    EXPECT_EQ(names[0], "hill_height.png");
    EXPECT_EQ(names[1], "hill_palette.png");
    EXPECT_EQ(names[2], "hill_detail.png");
    EXPECT_EQ(names[3], "hill_sprite.dds");
}

// The comparison is case-sensitive and needs the whole extension, so "terrain.GROUND" and
// "b.groun" both get ".ground" added and nothing is cut off.
TEST(GroundFileTest, SaveDialogPathsGetTheExtensionUnlessTheyEndInIt) {
    EXPECT_EQ(GroundSavePath("terrain"), "terrain.ground");
    EXPECT_EQ(GroundSavePath("terrain.ground"), "terrain.ground");
    EXPECT_EQ(GroundSavePath("terrain.GROUND"), "terrain.GROUND.ground");
    EXPECT_EQ(GroundSavePath("/a/b.groun"), "/a/b.groun.ground");
}

} // namespace
