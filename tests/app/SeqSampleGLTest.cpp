// The whole program on the image-velocimetry sample that tools/MakeSeqSample writes: it opens
// without any message, and the measured field shows (the view differs from that of a pair of
// identical images, whose field is zero).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/assets/Image.h"

namespace {

namespace fs = std::filesystem;

// The exit code starts at -1, so a run that never got as far as the command cannot pass for a
// success.
struct ProgramRun {
    assets::Image image;
    std::string stderrText;
    int exitCode = -1;
};

// Both paths should be absolute, because the shell changes into runDir before the program starts.
// The program itself is taken from the test's current folder.
ProgramRun RunOn(const fs::path& project, const fs::path& runDir) {
    ProgramRun run;
    fs::create_directories(runDir);
    const fs::path png = runDir / "shot.png", log = runDir / "stderr.log";
    const std::string command = "cd " + runDir.string() +
                                " && env -u DISPLAY SDL_VIDEODRIVER=offscreen "
                                "MESA_SHADER_CACHE_DISABLE=true " +
                                (fs::current_path() / "strevane").string() +
                                " -quitafterframe:20 -screenshot:" + png.string() + " -file " +
                                project.string() + " > /dev/null 2> " + log.string();
    // Only zero is meaningful to the callers; other values are the encoded status from
    // std::system, not the plain exit code.
    run.exitCode = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.stderrText = text.str();
    std::string error;
    if (FAILED(assets::LoadImageFile(png.string(), run.image, &error))) {
        // Records the failure but carries on, so the caller still gets the exit code and the
        // stderr text that may explain it.
        ADD_FAILURE() << error;
    }
    return run;
}

TEST(SeqSampleGLTest, TheSampleOpensQuietlyAndShowsItsField) {
    const fs::path dir = fs::temp_directory_path() / "seq_sample";
    const std::string make = (fs::current_path() / "tools" / "MakeSeqSample").string() + " " +
                             dir.string() + " > /dev/null";
    // Has to come first: an ofstream creates no folder, and same.seq below refers to an image that
    // this tool writes.
    ASSERT_EQ(std::system(make.c_str()), 0) << "build the MakeSeqSample target first";
    {
        std::ofstream same(dir / "same.seq");
        same << "1\nvortex\nvortex_0a.png vortex_0a.png\n";
    }
    // Each run gets its own folder, so no screenshot or log overwrites another.
    const ProgramRun sample = RunOn(dir / "vortex.seq", dir / "run_sample");
    const ProgramRun list = RunOn(dir / "vortex_list.seq", dir / "run_list");
    const ProgramRun still = RunOn(dir / "same.seq", dir / "run_same");
    for (const ProgramRun* r : {&sample, &list, &still}) {
        EXPECT_EQ(r->exitCode, 0);
        EXPECT_EQ(r->stderrText, "") << "a good file shows nothing on stderr";
    }
    ASSERT_FALSE(sample.image.levels.empty());
    ASSERT_FALSE(still.image.levels.empty());
    // The loop below uses one index, computed from the sample's width, for all the images.
    ASSERT_EQ(sample.image.levels[0].size(), still.image.levels[0].size());
    // The field's square sits in the middle of the window.
    const auto& a = sample.image.levels[0];
    const auto& b = still.image.levels[0];
    const auto& c = list.image.levels[0];
    const unsigned w = sample.image.width, h = sample.image.height;
    int differ = 0, sameAsList = 0, total = 0;
    // A 40 x 40 square around the centre gives 1600 pixels, so more than 800 must differ from the
    // still pair.
    for (unsigned y = h / 2 - 20; y < h / 2 + 20; ++y) {
        for (unsigned x = w / 2 - 20; x < w / 2 + 20; ++x) {
            // Four bytes per pixel; the three colour bytes are compared and the fourth is ignored.
            const std::size_t i = (std::size_t(y) * w + x) * 4;
            ++total;
            differ += (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ? 1 : 0;
            sameAsList += (a[i] == c[i] && a[i + 1] == c[i + 1] && a[i + 2] == c[i + 2]) ? 1 : 0;
        }
    }
    EXPECT_GT(differ, total / 2) << "the measured field does not show";
    // Demands exact equality in all 1600 pixels, which relies on two runs with equal input drawing
    // the same frame.
    EXPECT_EQ(sameAsList, total) << "the count and the list form name the same pairs";
}

} // namespace
