/*
 * Runs the program through the shell and gathers what it leaves behind: its status, its standard
 * error and its screenshot. MakeUserFolder builds a folder such a run can start in, and
 * DifferentPixels compares two of the resulting pictures. Files are named by tag alone, so runs
 * that overlap in time need different tags.
 */
#include "tests/support/ProgramRun.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

fs::path ProgramBinary() { return fs::current_path() / "strevane"; }

ProgramRun RunProgram(const std::string& arguments, const std::string& tag,
                      const fs::path& folder) {
    ProgramRun run;
    const fs::path png = fs::temp_directory_path() / ("strevane_run_" + tag + ".png");
    const fs::path log = fs::temp_directory_path() / ("strevane_run_" + tag + ".log");
    // A screenshot left by an earlier run would otherwise pass for this one's.
    fs::remove(png);
    // With && the program does not start when the folder cannot be entered. Arguments and paths
    // reach the shell unquoted.
    const std::string cd = folder.empty() ? std::string() : "cd " + folder.string() + " && ";
    const std::string command = cd + "env -u DISPLAY SDL_VIDEODRIVER=offscreen " +
                                ProgramBinary().string() + " -quitafterframe:10 -screenshot:" +
                                png.string() + " " + arguments + " > /dev/null 2> " +
                                log.string();
    // On Linux this is the wait status, not the bare exit code: 0 for success, 256 for exit code
    // 1.
    run.exitCode = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    run.stderrText = text.str();
    std::string error;
    if (FAILED(assets::LoadImageFile(png.string(), run.image, &error))) {
        ADD_FAILURE() << error;
    }
    fs::remove(png);
    fs::remove(log);
    return run;
}

fs::path MakeUserFolder(const std::string& tag, std::initializer_list<const char*> samples) {
    const fs::path build = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("strevane_user_" + tag);
    // Links and files left from an earlier run would make the calls below throw.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* data : {"shader", "media", "ui"}) {
        fs::create_directory_symlink(fs::canonical(build / data), dir / data);
    }
    for (const char* file : samples) {
        fs::copy_file(build / "samples" / file, dir / file);
    }
    return dir;
}

int DifferentPixels(const assets::Image& a, const assets::Image& b) {
    if (a.levels.empty() || b.levels.empty() || a.width != b.width || a.height != b.height) {
        return -1;
    }
    int n = 0;
    // Four bytes a pixel; the fourth is not compared.
    for (std::size_t i = 0; i + 3 < a.levels[0].size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c) {
            d = std::max(d, std::abs(int(a.levels[0][i + std::size_t(c)]) -
                                     int(b.levels[0][i + std::size_t(c)])));
        }
        // The largest channel difference decides: 24 still counts as equal, 25 does not.
        n += d > 24 ? 1 : 0;
    }
    return n;
}

} // namespace testsupport
