/*
 * Turns path strings into paths that exist on a case-sensitive file system. The input is
 * normalised and tried as written, then walked one component at a time with a directory scan for a
 * name that does not match exactly; data paths may then be looked up under the data roots. The
 * file and folder tests resolve first and stat the result, while the name helpers work on the text
 * alone. Nothing is kept between calls, so an answer describes the disk only at the moment of
 * asking.
 */
#include "platform/os/Paths.h"

#include "platform/os/DataFolders.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace os {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The empty path stands for the working folder, because a relative walk in ResolveLocalPath starts
// from "". stat follows symbolic links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToLower(a) == ToLower(b);
}

// The entry of `dir` whose name equals `name` without regard to case; the smallest such name
// when several differ only in case, so the answer does not depend on directory order.
std::string FindIgnoreCase(const std::string& dir, std::string_view name) {
    // With the error_code overloads a missing or unreadable folder does not throw: the loop is
    // skipped or ends early, and the best name found so far is returned, empty if there was none.
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? std::string(".") : dir, ec);
    std::string best;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Names compare by byte, so of "README" and "Readme" the first wins: 'E' sorts before 'e'.
        if (EqualsIgnoreCase(entry, name) && (best.empty() || entry < best)) {
            best = entry;
        }
    }
    return best;
}

// The parts are views into `normalized`, which must outlive them. Empty pieces are dropped, so
// "/a/b/" gives "a" and "b", and the caller has to remember the outer slashes itself.
std::vector<std::string_view> SplitComponents(std::string_view normalized) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= normalized.size()) {
        std::size_t end = normalized.find('/', start);
        if (end == std::string_view::npos) {
            end = normalized.size();
        }
        if (end > start) {
            parts.push_back(normalized.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

std::string NormalizePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const char s = c == '\\' ? '/' : c;
        // Runs collapse at the front as well, so a path starting with two separators comes out as
        // a plain absolute path.
        if (s == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(s);
    }
    return out;
}

std::string ResolveLocalPath(std::string_view path) {
    const std::string normalized = NormalizePath(path);
    // An exact match wins over a case-insensitive one and costs no directory scan.
    if (normalized.empty() || Exists(normalized)) {
        return normalized;
    }
    const bool absolute = normalized.front() == '/';
    // The size test keeps the root "/" from being given a second slash at the end.
    const bool trailingSlash = normalized.size() > 1 && normalized.back() == '/';
    const std::vector<std::string_view> parts = SplitComponents(normalized);

    std::string resolved = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        std::string candidate = JoinPath(resolved, part);
        // A directory listing does not contain "." and "..", so a search could not match them;
        // they are taken as written.
        if (part != "." && part != ".." && !Exists(candidate)) {
            // `resolved` already has the spelling on disk, so only one folder is scanned here.
            // With media/x.png on disk, "MEDIA/X.png" first turns "MEDIA" into "media", then
            // "media/X.png" into "media/x.png". An unmatched last component keeps its candidate,
            // the name for a new file.
            const std::string match = FindIgnoreCase(resolved, part);
            if (!match.empty()) {
                candidate = JoinPath(resolved, match);
            } else if (!last) {
                return normalized; // a folder on the way does not exist in any case
            }
        }
        resolved = std::move(candidate);
    }
    if (trailingSlash) {
        resolved.push_back('/');
    }
    return resolved;
}

std::string ResolvePath(std::string_view path) {
    std::string local = ResolveLocalPath(path);
    // The working folder takes precedence, so a file there hides one of the same name under a data
    // root.
    if (local.empty() || Exists(local) || !IsDataPath(path)) {
        return local;
    }
    for (const std::string& root : DataRoots()) {
        // ResolveLocalPath also returns a path when nothing was found, so the candidate must be
        // checked before it is accepted.
        std::string candidate = ResolveLocalPath(JoinPath(root, NormalizePath(path)));
        if (Exists(candidate)) {
            return candidate;
        }
    }
    return local;
}

namespace {

bool IsReadableResolvedFile(const std::string& resolved) {
    struct stat st {};
    // The type is tested before the open, because fopen for reading can succeed on a folder and
    // can block on a pipe.
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // Opening the file is the actual permission test; the mode bits alone would not settle it for
    // the current user.
    std::FILE* f = std::fopen(resolved.c_str(), "rb");
    if (!f) {
        return false;
    }
    std::fclose(f);
    return true;
}

} // namespace

bool IsReadableFile(std::string_view path) { return IsReadableResolvedFile(ResolvePath(path)); }

bool IsReadableLocalFile(std::string_view path) {
    return IsReadableResolvedFile(ResolveLocalPath(path));
}

bool IsDirectory(std::string_view path) {
    const std::string resolved = ResolvePath(path);
    struct stat st {};
    return !resolved.empty() && ::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string FileName(std::string_view path) {
    // The distance from the match to rend() is the index just after the last separator: in
    // "a/b.fx" it is 2, giving "b.fx". Without a separator it is 0 and the whole path is returned;
    // after a trailing one the name is empty.
    const auto it = std::find_if(path.rbegin(), path.rend(), IsSeparator);
    return std::string(path.substr(static_cast<std::size_t>(path.rend() - it)));
}

std::string Extension(std::string_view path) {
    const std::string name = FileName(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return "";
    }
    return name.substr(dot);
}

std::string StemName(std::string_view path) {
    const std::string name = FileName(path);
    // The extension is a suffix of the name, so cutting by length is enough: "c.tar.gz" has 8
    // characters, less 3 for ".gz", leaving "c.tar".
    return name.substr(0, name.size() - Extension(name).size());
}

std::string LowerExtension(std::string_view path) { return ToLower(Extension(path)); }

std::string DirName(std::string_view path) {
    const std::string normalized = NormalizePath(path);
    const std::size_t slash = normalized.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    if (slash == 0) {
        return "/";
    }
    return normalized.substr(0, slash);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) {
        return std::string(name);
    }
    if (name.empty()) {
        return std::string(dir);
    }
    std::string out(dir);
    if (!IsSeparator(out.back())) {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

} // namespace os
