/*
 * Checks the project settings and the emitter schedule without a graphics device. The first half
 * turns an NSProject into bytes, writes them to a per-process temporary directory, damages them
 * where a case asks for it, and loads them into a fresh object to see what was accepted. The
 * second half drives the emitters through a callback that records strength, brush and position of
 * each draw, so that seeding, ageing and fading can be followed step by step. Seeds come from the
 * generator in os, which is shared by the whole process; a test that expects exact positions
 * therefore has to seed it first.
 */
#include "numerics/navierstokes/NSProject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/os/Files.h"
#include "platform/os/Rand.h"

namespace {

std::filesystem::path TempDir() {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("nsproject_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

struct Draw {
    float strength;
    int brush;
    float x, y;
};

// Draws are appended in call order over all steps. With a single emitter the index in the result
// is therefore the step number.
std::vector<Draw> RunEmitters(NSProject& p, int steps, int texW = 128, int texH = 128) {
    std::vector<Draw> draws;
    for (int s = 0; s < steps; ++s) {
        p.UpdateEmitters(texW, texH, [&](float st, int b, float x, float y) {
            draws.push_back({st, b, x, y});
        });
    }
    return draws;
}

TEST(NSProject, SavedDefaultsAre74BytesAndReadBack) {
    const auto path = TempDir() / "default.nsp";
    NSProject a;
    a.m_fTracerX = 0.25f;
    a.m_iFadeOut = 33;
    ASSERT_EQ(a.Save(path.string().c_str()), S_OK);
    EXPECT_EQ(std::filesystem::file_size(path), 74u);
    // A left-over temporary file would mean that the save did not finish its last move.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    NSProject b;
    ASSERT_EQ(b.Load(path.string()), S_OK);
    EXPECT_EQ(b.Serialize(), a.Serialize());
    EXPECT_EQ(b.m_iFadeOut, 33);
    EXPECT_EQ(b.GetEmitterCount(), 80);
    EXPECT_EQ(b.GetEmitters().size(), 80u);
    // Life 0 is the state in which an emitter is seeded at its next update, so a loaded project
    // starts all its emitters anew.
    for (const NSEmitter& e : b.GetEmitters()) {
        EXPECT_EQ(e.life, 0u);
    }
}

TEST(NSProject, GoldenBytesOfTheDefaults) {
    NSProject p;
    const std::vector<std::uint8_t> bytes = p.Serialize();
    ASSERT_EQ(bytes.size(), 74u);
    EXPECT_EQ(std::memcmp(bytes.data(), "NS2D_PROJ\0", 10), 0);
    // The values are copied out with memcpy because offsets such as 10 and 50 are not aligned for
    // a 4-byte read through a pointer.
    auto f32 = [&](std::size_t o) { float v; std::memcpy(&v, &bytes[o], 4); return v; };
    auto i32 = [&](std::size_t o) { std::int32_t v; std::memcpy(&v, &bytes[o], 4); return v; };
    EXPECT_EQ(f32(10), 0.3f);
    EXPECT_EQ(i32(24), 80);
    EXPECT_EQ(i32(28), 16);
    EXPECT_EQ(bytes[33], 1);
    EXPECT_EQ(i32(50), 200);
    EXPECT_EQ(i32(54), 1000);
    EXPECT_EQ(i32(58), 50);
    EXPECT_EQ(i32(62), 150);
    EXPECT_EQ(f32(70), 0.3f);
}

TEST(NSProject, FailedSaveKeepsTheOldFile) {
    const auto dir = TempDir() / "readonly";
    std::filesystem::create_directories(dir);
    const auto path = dir / "keep.nsp";
    NSProject a;
    a.m_iLifeMin = 123;
    ASSERT_EQ(a.Save(path.string().c_str()), S_OK);
    // Without write permission on the directory no entry can be created or renamed in it, though
    // the old file stays readable.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
    NSProject b;
    const HRESULT hr = b.Save(path.string().c_str());
    // The permissions come back before any check, so a failed check cannot leave a locked
    // directory behind for the next run.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    // The superuser passes the permission bits and may well save, so the outcome is checked for
    // other users only.
    if (::geteuid() != 0) {
        EXPECT_TRUE(FAILED(hr));
    }
    NSProject c;
    ASSERT_EQ(c.Load(path.string()), S_OK);
    if (::geteuid() != 0) {
        EXPECT_EQ(c.m_iLifeMin, 123);
    }
}

struct LoadCase {
    const char* name;
    // With a patch this is where its bytes go; with an empty patch it is the length that the file
    // is cut to.
    std::size_t offset;
    std::vector<std::uint8_t> patch; // empty: truncate
    bool accepted;
};

// T fixes the width in the file, hence the explicit std::int32_t in the integer cases.
template <class T> std::vector<std::uint8_t> Bytes(T v) {
    std::vector<std::uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

class NSProjectLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(NSProjectLoad, RefusesOrReads) {
    NSProject source;
    // The 7 differs from the default 50, so the value found after loading tells whether the file
    // was taken over or left alone.
    source.m_iFadeIn = 7;
    std::vector<std::uint8_t> bytes = source.Serialize();
    const LoadCase& c = GetParam();
    if (c.patch.empty()) {
        bytes.resize(c.offset);
    } else {
        std::memcpy(bytes.data() + c.offset, c.patch.data(), c.patch.size());
    }
    const auto path = TempDir() / (std::string(c.name) + ".nsp");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Load opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    NSProject p;
    std::string error;
    EXPECT_EQ(SUCCEEDED(p.Load(path.string(), &error)), c.accepted) << error;
    EXPECT_EQ(p.m_iFadeIn, c.accepted ? 7 : 50) << "a refused file keeps the settings";
    if (!c.accepted) {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NSProjectLoad,
    ::testing::Values(LoadCase{"Version04", 10, Bytes(0.4f), true},
                      LoadCase{"Version02", 10, Bytes(0.2f), false},
                      LoadCase{"DataMagic", 0, {'N', 'S', '2', 'D', '_', 'D', 'A', 'T', 'A', 0}, false},
                      LoadCase{"Truncated", 60, {}, false},
                      LoadCase{"NegativeCount", 24, Bytes<std::int32_t>(-5), false},
                      LoadCase{"HugeCount", 24, Bytes<std::int32_t>(1 << 30), false},
                      LoadCase{"ZeroLife", 50, Bytes<std::int32_t>(0), false},
                      LoadCase{"ZeroFadeOut", 62, Bytes<std::int32_t>(0), false},
                      LoadCase{"MarginAboveOne", 38, Bytes(1.5f), false},
                      LoadCase{"NaNTracer", 15, Bytes(std::nanf("")), false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(NSProject, EmittersOffDrawNothing) {
    NSProject p;
    EXPECT_TRUE(RunEmitters(p, 5).empty());
}

TEST(NSProject, RectangleSeedsLieWithinTheMargins) {
    NSProject p;
    p.m_bEmittersOn = true;
    const float m[4] = {0.25f, 0.25f, 0.1f, 0.1f};
    std::copy(m, m + 4, p.m_fMargins);
    // With a life of 1 each emitter is seeded again at every step, so 50 steps of 80 emitters test
    // 4000 seeds.
    p.m_iLifeMin = p.m_iLifeMax = 1;
    for (const Draw& d : RunEmitters(p, 50)) {
        EXPECT_GE(d.x, 0.25f);
        EXPECT_LT(d.x, 0.75f);
        EXPECT_GE(d.y, 0.1f);
        EXPECT_LT(d.y, 0.9f);
        EXPECT_GE(d.brush, 0);
        EXPECT_LE(d.brush, 3);
    }
}

TEST(NSProject, DiscSeedsLieWithinTheRadius) {
    NSProject p;
    p.m_bEmittersOn = true;
    p.m_iShape = 1;
    p.m_iLifeMin = p.m_iLifeMax = 1;
    for (const Draw& d : RunEmitters(p, 50)) {
        // The small addition allows for float rounding of points on the rim.
        EXPECT_LE(std::hypot(d.x - 0.5f, d.y - 0.5f), 0.3f + 1e-5f);
    }
}

TEST(NSProject, FixedLifeAndFadesGiveTheStrengthSequence) {
    NSProject p;
    p.m_bEmittersOn = true;
    p.SetEmitterCount(1);
    // Life 200 with the default fades of 50 and 150 leaves no plateau: strength climbs to 1 at
    // draw 50, where 150 draws remain, and falls from there to 1/150 at draw 199.
    p.m_iLifeMin = p.m_iLifeMax = 200;
    const std::vector<Draw> draws = RunEmitters(p, 201);
    ASSERT_EQ(draws.size(), 201u);
    EXPECT_EQ(draws[0].strength, 0.0f);
    EXPECT_LT(draws[49].strength, 1.0f);
    EXPECT_EQ(draws[50].strength, 1.0f) << "1 first at the 51st draw";
    EXPECT_FLOAT_EQ(draws[199].strength, 1.0f / 150.0f);
    EXPECT_EQ(draws[200].strength, 0.0f) << "re-seeded after its last draw";
    EXPECT_NE(draws[200].x + draws[200].y, -1.0f);
}

TEST(NSProject, SeedingDrawsFromTheProgramsGenerator) {
    NSProject p;
    p.m_bEmittersOn = true;
    p.SetEmitterCount(1);
    // Seeding takes its values in the order life, brush, x, y. Another draw from the generator in
    // between, or a changed order, shifts all the numbers expected below.
    os::srand(1);
    // Width and height differ so that swapped axes show: x is 62/128 = 0.484375 and y is 4/64 =
    // 0.0625.
    const std::vector<Draw> draws = RunEmitters(p, 1, 128, 64);
    // Generator values 41, 18467, 6334, 26500: life 200 + 41 % 800, brush 18467 & 3,
    // x = (6334 % 128) / 128, y = (26500 % 64) / 64.
    ASSERT_EQ(draws.size(), 1u);
    // Life was seeded as 241 and has already been counted down once by the draw.
    EXPECT_EQ(p.GetEmitters()[0].life, 241u - 1u);
    EXPECT_EQ(draws[0].brush, 18467 & 3);
    EXPECT_FLOAT_EQ(draws[0].x, float(6334 % 128) / 128.0f);
    EXPECT_FLOAT_EQ(draws[0].y, float(26500 % 64) / 64.0f);
}

} // namespace
