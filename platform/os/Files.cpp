/*
 * Opens files on resolved paths and reads them by line, as bytes or as text. The readers are
 * layered: ReadTextFile converts what ReadFileBytes returns, and that opens its file through
 * OpenFile. Streams are binary, so line ends are handled here and not by the runtime.
 */
#include "platform/os/Files.h"

#include "platform/os/Paths.h"

#include <cerrno>
#include <sys/stat.h>

namespace os {

std::FILE* OpenFile(std::string_view path, const char* mode) {
    std::string m;
    for (const char* c = mode; *c; ++c) {
        if (*c != 't') {
            m.push_back(*c);
        }
    }
    const std::string resolved = ResolvePath(path);
    // fopen can open a folder for reading on Linux and fail only at the first read, so the type is
    // checked first. Other modes may create the file, so a missing one is no error.
    if (!m.empty() && m[0] == 'r') {
        struct stat st {};
        if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
            errno = ENOENT;
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
    }
    return std::fopen(resolved.c_str(), m.c_str());
}

UniqueFile OpenFileUnique(std::string_view path, const char* mode) {
    return UniqueFile(OpenFile(path, mode));
}

bool ReadLine(std::FILE* f, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        // Tells a blank line (true, empty) from the end of the file (false).
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

bool ReadFileBytes(std::string_view path, std::vector<std::uint8_t>& out) {
    out.clear();
    UniqueFile f = OpenFileUnique(path, "rb");
    if (!f) {
        return false;
    }
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    // fread returns 0 at the end and on an error alike; after an error the partial data is
    // dropped.
    if (std::ferror(f.get())) {
        out.clear();
        return false;
    }
    return true;
}

bool ReadTextFile(std::string_view path, std::string& out) {
    out.clear();
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) {
        return false;
    }
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only a '\r' directly before '\n' goes: "a\r\nb\rc" becomes "a\nb\rc".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        out.push_back(static_cast<char>(bytes[i]));
    }
    return true;
}

} // namespace os
