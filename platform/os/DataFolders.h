#pragma once
// Where the program's own data (shader/, media/, ui/, samples/) is found when the working
// folder does not hold it: beside the executable and in each folder above it (a build folder,
// the source tree), then in the installed data folder (<prefix>/share/strevane, found from the
// executable as <bin>/../share/strevane or at the prefix the program was built for). Files the
// program keeps in the working folder ("uisetup.dat", "joystick.dat", screenshots, projects)
// are not data paths and never looked for elsewhere.
#include <string>
#include <string_view>
#include <vector>

namespace os {

/// The names of the data folders, lower case.
inline constexpr std::string_view kDataFolderNames[] = {"shader", "media", "ui", "samples"};

/// True for a relative path whose first component (after "./" components) names a data
/// folder, without regard to case: "shader/bbox.fx", "./MEDIA/arrow.x", "Samples\drain.field".
bool IsDataPath(std::string_view path);

/// The folders that may hold the data folders, in search order (existing folders only,
/// without duplicates; computed once).
const std::vector<std::string>& DataRoots();

/// The folders DataRoots() would give for an executable at `executable` with `installedData`
/// as the data folder of its build; for tests.
std::vector<std::string> DataRootsFor(std::string_view executable, std::string_view installedData);

} // namespace os
