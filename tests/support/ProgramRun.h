#pragma once
// Runs the built program the way a user does, for the whole-program tests: offscreen, for a few
// frames, with a screenshot of the last one and its standard error kept.
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/assets/Image.h"

namespace testsupport {

struct ProgramRun {
    assets::Image image;    ///< the last frame's screenshot (empty when none was written)
    std::string stderrText; ///< everything the program wrote to standard error
    int exitCode = -1;
};

/// The program binary beside the test programs (the build folder, where ctest runs them).
std::filesystem::path ProgramBinary();

/// Runs the program with `arguments` for 10 frames, from `folder` (the current folder when
/// empty). `tag` names the run's screenshot and log in the temporary folder; a missing
/// screenshot is a test failure.
ProgramRun RunProgram(const std::string& arguments, const std::string& tag,
                      const std::filesystem::path& folder = {});

/// A new folder of a user's own under the temporary folder, with the build's shader, media and
/// ui folders linked in and the named files of the build's samples folder copied.
std::filesystem::path MakeUserFolder(const std::string& tag,
                                     std::initializer_list<const char*> samples);

/// Pixels whose colour differs by more than a little between two pictures of one size; -1 for
/// pictures of different sizes or without data.
int DifferentPixels(const assets::Image& a, const assets::Image& b);

} // namespace testsupport
