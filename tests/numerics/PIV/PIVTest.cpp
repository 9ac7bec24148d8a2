// The velocimetry object without a device: defaults, parameter ranges, name rules, the ".vf"
// encoding and the safe replacement of files.
#include "numerics/PIV/PIV.h"

#include "numerics/PIV/PIVField.h"
#include "numerics/PIV/PIVText.h"
#include "numerics/PIV/VFFile.h"
#include "platform/math/Math.h"
#include "platform/os/Debug.h"
#include "platform/os/Modal.h"
#include "tests/numerics/PIV/PIVTestSupport.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Exercises a PIV object that is given no device, and the free functions for file names, 16-bit
// encoding, field files and shared shader text. The fixture serves the tests on the object: it
// routes debug trace into m_trace and dialogs into m_modal, so a test can assert what was logged
// or shown, or that nothing was. The file tests write into one temporary folder per process, so
// their names must not clash. The last test reads shader sources by relative path and depends on
// the working directory.
class PIVTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetDebugTraceSink([this](std::string_view t) { m_trace += t; });
        os::SetModal(&m_modal);
    }
    // Both hooks refer to this fixture, which googletest destroys after TearDown. Left in place,
    // they would send a later trace or dialog to a dead object.
    void TearDown() override {
        os::SetModal(nullptr);
        os::SetDebugTraceSink({});
    }
    std::string m_trace;
    os::ScriptedModal m_modal;
};

TEST_F(PIVTest, Defaults) {
    PIV p;
    // Compares the whole trace, so construction must log exactly this line, and the check has to
    // come before calls that may log more.
    EXPECT_EQ(m_trace, "================== PIV::PIV\n");
    EXPECT_FALSE(p.IsLoaded());
    EXPECT_FALSE(p.NeedsProcessing());
    EXPECT_EQ(p.GetBlockSize(), 32);
    EXPECT_EQ(p.GetImageSize(), 1);
    EXPECT_EQ(p.GetGridSize(), 1);
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 1.0f);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-6f);
    EXPECT_FLOAT_EQ(p.GetOutliersThreshold(), 1.0f);
    EXPECT_TRUE(p.GetRemoveAverage());
    EXPECT_FALSE(p.GetOverlap());
    EXPECT_FALSE(p.GetRemoveOutliers());
    EXPECT_FALSE(p.GetViewTextures());
    EXPECT_EQ(p.GetLoadStatus(), 0);
    EXPECT_EQ(p.GetFilterType(), -1);
    EXPECT_EQ(p.GetFilterSize(), 0);
    EXPECT_FALSE(p.IsFilterSet());
    // Starts nonzero so that the check for 0 proves the failing call still writes its output.
    int count = 7;
    EXPECT_FALSE(p.GetFilterPassCount(&count));
    EXPECT_EQ(count, 0);
    float range = 0.0f;
    EXPECT_EQ(p.GetStatisticsTexture(&range), nullptr);
    EXPECT_FLOAT_EQ(range, 65473.0f);
    bool valid = true;
    EXPECT_EQ(p.GetResultTexture(&valid), nullptr);
    EXPECT_FALSE(valid);
    valid = true;
    EXPECT_EQ(p.GetViewTexture(&valid, 3), nullptr);
    EXPECT_FALSE(valid);
    gfx::Texture* filtered = nullptr;
    EXPECT_FALSE(p.GetFilteredTexture(&filtered));
}

TEST_F(PIVTest, ParameterRanges) {
    PIV p;
    p.SetOutliersThreshold(2.0f);
    EXPECT_FLOAT_EQ(p.GetOutliersThreshold(), 2.0f);
    // NaN needs its own case because comparisons with it are false, so a plain range test can let
    // it through. Each refused value must leave 2.0 in place; -0.1 tells this apart from clamping
    // to the lower bound.
    for (float t : {2.0001f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
        p.SetOutliersThreshold(t);
        EXPECT_FLOAT_EQ(p.GetOutliersThreshold(), 2.0f) << t;
    }
    // Too small, not a number and too large in turn, each leaving the default 1e-6. The 1e-3
    // accepted afterwards becomes the floor for the vector length below.
    p.SetMeasurementError(1e-21f);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-6f);
    p.SetMeasurementError(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-6f);
    p.SetMeasurementError(1.5f);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-6f);
    p.SetMeasurementError(1e-3f);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-3f);
    // The vector length is at least the measurement error; not-a-number is refused.
    p.SetVectorLength(0.0f);
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 1e-3f);
    p.SetVectorLength(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 1e-3f);
    p.SetVectorLength(2.5f);
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 2.5f);
    // Before any image the block size is stored as given; sizes that are not powers of two
    // are refused.
    p.SetBlockSize(4);
    EXPECT_EQ(p.GetBlockSize(), 4);
    p.SetBlockSize(24);
    EXPECT_EQ(p.GetBlockSize(), 4);
    p.SetBlockSize(0);
    p.SetBlockSize(-16);
    EXPECT_EQ(p.GetBlockSize(), 4);
    p.SetBlockSize(1024);
    EXPECT_EQ(p.GetBlockSize(), 1024);
    // The call for 4 is logged on entry, but the "processed" line must not appear while no image
    // is loaded.
    EXPECT_NE(m_trace.find("SetBlockSize function called, bs = 4\n"), std::string::npos);
    EXPECT_EQ(m_trace.find("SetBlockSize function processed\n"), std::string::npos);
    // Without a device: the view statistics cannot be made, nothing is saved.
    EXPECT_EQ(p.SetViewTextures(true), E_FAIL);
    EXPECT_FALSE(p.GetViewTextures());
    p.SaveVFAs(true, "field");
    EXPECT_TRUE(m_modal.records().empty());
    // Without a filter object, enabling does nothing and says nothing.
    p.EnableFilter(true);
    EXPECT_TRUE(m_modal.records().empty());
    EXPECT_FALSE(p.SetFilter(nullptr, 0, nullptr, 0, 1));
    // Paths: missing ones and bad indices are refused without ending the program.
    EXPECT_EQ(p.Load2PIVImages_Unsafe(nullptr, nullptr, "b.png"), E_INVALIDARG);
    EXPECT_EQ(p.Load2PIVImages_Unsafe(nullptr, "", "b.png"), E_INVALIDARG);
    EXPECT_EQ(p.LoadSingleImage_Unsafe(nullptr, "a.png", 2), E_INVALIDARG);
    EXPECT_EQ(p.LoadSingleImage_Unsafe(nullptr, "a.png", -1), E_INVALIDARG);
    // One character above the longest accepted path; the error text has to name the limit, 259.
    const std::string longPath(260, 'a');
    EXPECT_EQ(p.Load2PIVImages_Unsafe(nullptr, longPath.c_str(), "b.png"), E_INVALIDARG);
    EXPECT_NE(p.GetLastError().find("259"), std::string::npos);
}

TEST(PIVNames, VFEndingRules) {
    // The ending is matched with its dot and its case: "field.VF" and "vf" both get ".vf"
    // appended, while a bare ".vf" stays as it is.
    EXPECT_EQ(piv::VFFileName("c:\\out\\field"), "c:\\out\\field.vf");
    EXPECT_EQ(piv::VFFileName("field.vf"), "field.vf");
    EXPECT_EQ(piv::VFFileName("field.VF"), "field.VF.vf");
    EXPECT_EQ(piv::VFFileName("vf"), "vf.vf");
    EXPECT_EQ(piv::VFFileName(".vf"), ".vf");
    // Five bytes but three characters, since each accented letter takes two bytes in UTF-8.
    EXPECT_EQ(piv::CharacterCount("\xC3\xA9t\xC3\xA9"), 3u); // "été"
}

TEST(PIVField, SixteenBitEncodingRoundTrips) {
    const float scale = 7.25f;
    for (float v : {0.0f, 1.0f, -7.25f, 3.3f, 1e-3f}) {
        const float stored = math::Float16To32(math::Float32To16(piv::Encode16(v, scale)));
        // 65504 is the largest finite half; an encoded value beyond it could come back as
        // infinity.
        EXPECT_LE(std::abs(stored), 65504.0f);
        // A half keeps 10 fraction bits, so rounding costs at most about 1/2048 of the value, half
        // of what is allowed. For -7.25 the allowance is about 0.0071; the added 1e-6 covers 0,
        // where the relative part vanishes.
        EXPECT_NEAR(piv::Decode16(stored, scale), v, std::abs(v) / 1024.0f + 1e-6f);
    }
    // A zero field keeps a finite scale.
    EXPECT_TRUE(std::isfinite(piv::Scale16(0.0f)));
    EXPECT_FLOAT_EQ(piv::Scale16(0.0f), 65473.0f / 3.0517578e-5f);
}

TEST(VFFile, EncodeAndReadBothFormats) {
    const std::uint32_t g = 3;
    std::vector<float> texels(4 * g * g);
    for (size_t i = 0; i < texels.size(); ++i) {
        texels[i] = 0.25f * static_cast<float>(i) - 2.0f;
    }
    // The last entry is the scale for the 16-bit form. It equals the largest magnitude among the
    // texels, which run from -2.0 to 0.25 * 35 - 2 = 6.75.
    const float stats[4] = {0.5f, -0.25f, 0.1f, 6.75f};
    const std::vector<std::uint8_t> b32 = piv::EncodeVF(g, 32, stats, texels.data());
    // For g = 3 this is 9 + 16 * 9 = 153 bytes: the header, then four floats per texel, with no
    // statistics.
    ASSERT_EQ(b32.size(), 9u + 16u * g * g);
    const std::uint8_t header[9] = {3, 0, 0, 0, 3, 0, 0, 0, 32};
    EXPECT_TRUE(std::equal(header, header + 9, b32.begin()));
    std::vector<std::uint16_t> halves(texels.size());
    for (size_t i = 0; i < texels.size(); ++i) {
        halves[i] = math::Float32To16(piv::Encode16(texels[i], stats[3]));
    }
    const std::vector<std::uint8_t> b16 = piv::EncodeVF(g, 16, stats, halves.data());
    // The 16-bit form puts the four statistics floats between header and texels, because decoding
    // needs the scale: 9 + 16 + 8 * 9 = 97 bytes.
    ASSERT_EQ(b16.size(), 25u + 8u * g * g);
    EXPECT_EQ(b16[8], 16);
    float storedStats[4];
    std::memcpy(storedStats, b16.data() + 9, 16);
    EXPECT_EQ(storedStats[3], 6.75f);

    const std::string p32 = pivtest::TempPath("enc32.vf"), p16 = pivtest::TempPath("enc16.vf");
    ASSERT_TRUE(piv::WriteFileReplacing(p32, b32));
    ASSERT_TRUE(piv::WriteFileReplacing(p16, b16));
    // The mode of any new file (the temporary file it was written as was private).
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old value goes back at once. With a mask of 022
    // the file must have mode 0644.
    umask(mask);
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(p32).permissions()),
              0666u & ~static_cast<unsigned>(mask));
    piv::VFField f;
    ASSERT_TRUE(piv::ReadVF(p32, f));
    EXPECT_EQ(f.texels, texels);
    ASSERT_TRUE(piv::ReadVF(p16, f));
    EXPECT_EQ(f.bits, 16);
    for (size_t i = 0; i < texels.size(); ++i) {
        EXPECT_NEAR(f.texels[i], texels[i], std::abs(texels[i]) / 1024.0f + 1e-6f);
    }
    // Truncated files are not vector fields.
    std::vector<std::uint8_t> cut(b32.begin(), b32.end() - 1);
    // One byte short, 152 instead of 153, and written over the valid file.
    ASSERT_TRUE(piv::WriteFileReplacing(p32, cut));
    std::string error;
    EXPECT_FALSE(piv::ReadVF(p32, f, &error));
    EXPECT_NE(error.find("size"), std::string::npos);
}

TEST(VFFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const std::string dir = pivtest::TempPath("replace");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/old.vf";
    const std::vector<std::uint8_t> old(40, 7);
    ASSERT_TRUE(piv::WriteFileReplacing(path, old));
    // A file-size limit makes the write fail part-way, whoever runs the test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit drops, so it can be raised again without privilege. The 40 old bytes fit
    // under 100; the 4105 new ones do not.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = piv::WriteFileReplacing(path, std::vector<std::uint8_t>(4105, 1));
    // Restored before the result is checked, since the limit applies to files written by the whole
    // process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    std::vector<std::uint8_t> now;
    std::ifstream in(path, std::ios::binary);
    now.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(now, old);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++files;
    }
    // Just old.vf may remain; a leftover temporary file would make this 2.
    EXPECT_EQ(files, 1);
    // A missing folder: nothing is written.
    EXPECT_FALSE(piv::WriteFileReplacing(dir + "/missing/x.vf", old));
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

} // namespace

namespace {

// Every effect that reads or writes the field carries the header's GLSL text verbatim.
TEST(PIVField, EffectsCarryTheSharedEncoding) {
    for (const char* path : {"shader/PIV.fx", "shader/Filters.fx"}) {
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // An exact substring match, so even a changed space in one copy fails.
        EXPECT_NE(text.find(piv::kGLSL), std::string::npos) << path;
    }
}

} // namespace
