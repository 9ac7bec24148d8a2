// The whole program on the height-field samples: the terrain shows (the picture differs from
// the one without a project and from the same project with another palette) and no message box
// is raised.
#include "platform/assets/Image.h"
#include "tests/support/ProgramRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using testsupport::DifferentPixels;
using testsupport::ProgramRun;
using testsupport::RunProgram;

class GroundSampleGLTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GroundSampleGLTest, TerrainShowsWithoutAMessage) {
    ASSERT_TRUE(fs::exists(fs::current_path() / "strevane")) << "build the strevane target first";
    const std::string name = GetParam();
    const ProgramRun shot = RunProgram("-file samples/" + name + ".ground", name);
    ASSERT_EQ(shot.exitCode, 0) << shot.stderrText;
    EXPECT_EQ(shot.stderrText, "");

    // Another palette: a copy of the project beside a plain red one.
    const fs::path copy =
        fs::temp_directory_path() / ("strevane_ground_" + name + std::to_string(::getpid()));
    fs::create_directories(copy);
    for (const char* suffix : {".ground", "_height.png", "_detail.png", "_sprite.dds"}) {
        fs::copy_file("samples/" + name + suffix, copy / (name + suffix),
                      fs::copy_options::overwrite_existing);
    }
    std::vector<std::uint8_t> red(256 * 4);
    for (std::size_t i = 0; i < 256; ++i) {
        red[i * 4] = 255;
        red[i * 4 + 3] = 255;
    }
    assets::SavePng((copy / (name + "_palette.png")).string(), 256, 1, red.data());
    const ProgramRun other =
        RunProgram("-file " + (copy / (name + ".ground")).string(), name + "_red");
    fs::remove_all(copy);
    EXPECT_EQ(other.stderrText, "");

    const ProgramRun empty = RunProgram("", name + "_none");
    // The terrain is seen edge-on by the default camera: a band of a few hundred pixels.
    EXPECT_GT(DifferentPixels(shot.image, empty.image), 300);
    EXPECT_GT(DifferentPixels(shot.image, other.image), 100);
}

INSTANTIATE_TEST_SUITE_P(Samples, GroundSampleGLTest, ::testing::Values("hill", "slope"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
