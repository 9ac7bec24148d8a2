// The whole program on the height-field samples: the terrain shows (the picture differs from
// the one without a project and from the same project with another palette) and no message box
// is raised.
#include "platform/assets/Image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    assets::Image image;
    std::string stderrText;
    int exitCode = -1;
};

ProgramRun RunProgram(const std::string& arguments, const std::string& tag) {
    ProgramRun run;
    const fs::path binary = fs::current_path() / "strevane";
    const fs::path png = fs::temp_directory_path() / ("strevane_ground_" + tag + ".png");
    const fs::path log = fs::temp_directory_path() / ("strevane_ground_" + tag + ".log");
    fs::remove(png);
    const std::string command = "env -u DISPLAY SDL_VIDEODRIVER=offscreen " + binary.string() +
                                " -quitafterframe:10 -screenshot:" + png.string() + " " +
                                arguments + " > /dev/null 2> " + log.string();
    run.exitCode = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.stderrText = text.str();
    std::string error;
    if (FAILED(assets::LoadImageFile(png.string(), run.image, &error))) {
        ADD_FAILURE() << error;
    }
    fs::remove(png);
    fs::remove(log);
    return run;
}

/// Pixels whose colour differs by more than a little between two pictures of the same size.
int DifferentPixels(const assets::Image& a, const assets::Image& b) {
    if (a.levels.empty() || b.levels.empty() || a.width != b.width || a.height != b.height) {
        return -1;
    }
    int n = 0;
    for (std::size_t i = 0; i + 3 < a.levels[0].size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c) {
            d = std::max(d, std::abs(int(a.levels[0][i + std::size_t(c)]) -
                                     int(b.levels[0][i + std::size_t(c)])));
        }
        n += d > 24 ? 1 : 0;
    }
    return n;
}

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
