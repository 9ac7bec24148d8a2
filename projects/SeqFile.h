#pragma once
// The ".seq" list of particle image pairs, an 8-bit text file in one of two forms:
//
//   count form                      list form
//   2                               img
//   img                             p0.png p1.png
//   p0.png p1.png                   p2.png p3.png
//   p2.png p3.png
//
// The count form's first line starts with the number of pairs N >= 1 (leading blanks, a sign and
// the digits up to the first other character; the rest of the line is ignored), the next
// non-blank line is the image folder, then come 2N names separated by any white space. In the
// list form the first line (whose value is 0 or less, for instance a folder path) is the folder
// and pairs of names follow up to the end of the file.
//
// Folder rule: a separator ('\' or '/') is appended when the folder does not end in one; a folder
// that starts with a drive letter ("D:") or with '/' is absolute, any other is relative to the
// list file's own folder. Each image path is the folder followed by the name.
//
// The reader refuses, with a reason, rather than guessing: lines, names or paths over 255
// characters, a count above 100000 or above what the file can hold, fewer than 2N names, an odd
// number of names in the list form, and a list without any pair.
#include <string>
#include <string_view>
#include <vector>

struct SeqImagePair {
    std::string image0;
    std::string image1;
};

/// Longest line, name or path, in characters.
inline constexpr std::size_t kSeqMaxText = 255;
/// Most pairs of one list.
inline constexpr int kSeqMaxPairs = 100000;

/// Parses the text of a list whose file is `listPath` (used for its folder only). On success
/// fills *pPairs and returns true; otherwise leaves *pPairs as it was and writes the reason.
bool ParseSeqList(std::string_view text, std::string_view listPath,
                  std::vector<SeqImagePair>* pPairs, std::string* pReason);

/// Reads and parses the list file at `listPath` (opened through the path resolver).
bool ReadSeqList(const std::string& listPath, std::vector<SeqImagePair>* pPairs,
                 std::string* pReason);

/// A project path as handed over by the command line or a shell: when it starts with '"' the
/// text up to the next '"' (or to the end).
std::string StripProjectQuotes(std::string_view path);

/// Output name i of a save run of `count` pairs into `chosen`: the index padded with zeros to one
/// digit more than `count` has, then ".vf"; a chosen name ending in ".vf" (exactly) loses it first.
std::string SeqSaveName(std::string_view chosen, int count, int index);
