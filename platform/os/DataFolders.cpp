/*
 * Decides whether a relative path belongs to the program's data and lists the folders where that
 * data may lie. DataRoots passes the running executable to DataRootsFor, which walks up the parent
 * folders and then tries the shared and built-in locations. Candidates go through AddRoot one by
 * one, so the order of those calls is the search order.
 */
#include "platform/os/DataFolders.h"

#include "platform/os/Paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifndef STREVANE_INSTALLED_DATA_DIR
#define STREVANE_INSTALLED_DATA_DIR ""
#endif

namespace os {

namespace {

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

void AddRoot(std::vector<std::string>& roots, const std::string& path) {
    if (!IsFolder(path)) {
        return;
    }
    std::error_code ec;
    // The canonical form makes two spellings of one folder, for example through a link, compare
    // equal in the duplicate check.
    std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    if (ec || canonical.empty()) {
        canonical = path;
    }
    if (std::find(roots.begin(), roots.end(), canonical) == roots.end()) {
        roots.push_back(std::move(canonical));
    }
}

std::string ExecutablePath() {
    std::error_code ec;
    // On failure the empty result makes DataRootsFor skip the folders around the executable.
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

} // namespace

bool IsDataPath(std::string_view path) {
    const std::string normalized = NormalizePath(path);
    std::string_view rest = normalized;
    if (rest.empty() || rest.front() == '/') {
        return false;
    }
    while (rest.starts_with("./")) {
        rest.remove_prefix(2);
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return false; // a file of the working folder itself
    }
    const std::string first = ToLower(rest.substr(0, slash));
    return std::find(std::begin(kDataFolderNames), std::end(kDataFolderNames), first) !=
           std::end(kDataFolderNames);
}

std::vector<std::string> DataRootsFor(std::string_view executable, std::string_view installedData) {
    std::vector<std::string> roots;
    if (!executable.empty()) {
        const std::filesystem::path exe(executable);
        // "/opt/app/bin/prog" gives /opt/app/bin, /opt/app and /opt, then /opt/app/share/strevane
        // after the loop. A relative path ends with an empty parent.
        for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (dir == dir.root_path()) {
                break; // not the file system's root
            }
            AddRoot(roots, dir.string());
        }
        AddRoot(roots, (exe.parent_path().parent_path() / "share" / "strevane").string());
    }
    AddRoot(roots, std::string(installedData));
    return roots;
}

const std::vector<std::string>& DataRoots() {
    // Built on first use; folders created later are not noticed.
    static const std::vector<std::string> roots =
        DataRootsFor(ExecutablePath(), STREVANE_INSTALLED_DATA_DIR);
    return roots;
}

} // namespace os
