#pragma once
// Opening and reading files through the path resolver, with the original runtime's text-mode
// reading (CR LF read as LF) where the program's file formats expect it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) {
            std::fclose(f);
        }
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

/// fopen on the resolved path. Modes as fopen's ('t' accepted and ignored: reading is always
/// binary, see ReadLine). A mode that reads without creating ("r", "rb", "r+") opens only
/// regular files, so a folder never opens as a file. nullptr on failure.
std::FILE* OpenFile(std::string_view path, const char* mode);
UniqueFile OpenFileUnique(std::string_view path, const char* mode);

/// One line without its end ("\n" or "\r\n"); false at the end of the file when nothing was
/// left to read. A last line without an end is still returned.
bool ReadLine(std::FILE* f, std::string& line);

/// The whole file; false (and `out` empty) when it does not open as a regular file.
bool ReadFileBytes(std::string_view path, std::vector<std::uint8_t>& out);
/// The whole file with every "\r\n" read as "\n".
bool ReadTextFile(std::string_view path, std::string& out);

} // namespace os
