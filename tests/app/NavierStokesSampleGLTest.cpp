// The whole program on the bundled Navier-Stokes sample, started from a folder of its own (with
// the program's shader, media and ui folders beside it): it opens without any message, and the
// particles are drawn in the channel's 2:1 box.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/assets/Image.h"
#include "tests/support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

TEST(NavierStokesSampleGLTest, OpensWithoutMessagesAndDrawsInTheChannel) {
    ASSERT_TRUE(fs::exists(testsupport::ProgramBinary())) << "build the strevane target first";
    const fs::path dir = testsupport::MakeUserFolder("nsp", {"channel.nsp", "channel.nsc"});
    const testsupport::ProgramRun run = testsupport::RunProgram("-file channel.nsp", "nsp", dir);
    const std::string& text = run.stderrText;
    EXPECT_EQ(run.exitCode, 0) << text;
    for (const char* caption : {"Error:", "Warning:", "Load Error:", "Critical Error:",
                                "HLSL Compile Error:", "Boundary Shader:"}) {
        EXPECT_EQ(text.find(caption), std::string::npos) << text;
    }
    const assets::Image& im = run.image;
    ASSERT_FALSE(im.levels.empty());
    const auto& px = im.levels[0];
    auto rgb = [&](unsigned x, unsigned y, int c) {
        return int(px[(std::size_t(y) * im.width + x) * 4 + (2 - c)]);
    };
    // The green box edges: twice as wide as high.
    unsigned x0 = im.width, x1 = 0, y0 = im.height, y1 = 0;
    for (unsigned y = im.height / 4; y < im.height * 3 / 4; ++y) {
        for (unsigned x = im.width / 4; x < im.width * 3 / 4; ++x) {
            if (rgb(x, y, 0) < 80 && rgb(x, y, 1) > 180 && rgb(x, y, 2) < 80) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    }
    ASSERT_LT(x0 + 20, x1) << "no box found";
    const double aspect = double(x1 - x0) / double(y1 - y0);
    EXPECT_GT(aspect, 1.6);
    EXPECT_LT(aspect, 2.4);
    // The left half of the box (the particle dialog may cover part of the right half).
    int particles = 0;
    for (unsigned y = y0 + 2; y + 2 < y1; ++y) {
        for (unsigned x = x0 + 2; x < (x0 + x1) / 2; ++x) {
            const bool background = std::abs(rgb(x, y, 1) - 0x75) < 12 &&
                                    std::abs(rgb(x, y, 2) - 0xBA) < 12 && rgb(x, y, 0) < 12;
            particles += background ? 0 : 1;
        }
    }
    EXPECT_GT(particles, 50);
    fs::remove_all(dir);
}

} // namespace
