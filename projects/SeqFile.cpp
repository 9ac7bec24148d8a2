/*
 * Turns the text of an image-pair list into full image paths, and builds the names a save run
 * writes to. ReadSeqList loads the whole file into memory and hands it to ParseSeqList, which
 * checks line lengths, reads the first line to choose between the two forms, collects the names
 * and joins them to the folder. A refusal on the way ends in a false return, and the caller's
 * pairs are replaced only after the last check. The quote and save-name helpers work on their
 * arguments alone.
 */
#include "projects/SeqFile.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "platform/os/Paths.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

/// The leading integer of a line as the count form reads it: blanks, a sign, digits; no digits
/// give 0. Saturates instead of overflowing (any value above the limit is refused anyway).
long long LeadingInteger(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    // Once the value has ten digits, further digits are consumed but not added, so it stays below
    // 10^10 and doubling it later cannot overflow. "12345678901" gives 1234567890, still far above
    // the limit.
    long long value = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0; ++i) {
        if (value < 1000000000LL) {
            value = value * 10 + (line[i] - '0');
        }
    }
    return negative ? -value : value;
}

/// The folder of the list file, up to and including its last separator ("" without one).
std::string ListFolder(std::string_view listPath) {
    const std::size_t slash = listPath.find_last_of("\\/");
    return slash == std::string_view::npos ? std::string() : std::string(listPath.substr(0, slash + 1));
}

// The separator is appended first, so an empty folder becomes "\" and folder[0] exists for the
// test below. With the list "D:/runs/a.seq", "img" becomes "D:/runs/img\", while "E:\img" only
// gains its separator.
std::string ApplyFolderRule(std::string folder, std::string_view listPath) {
    if (folder.empty() || !IsSeparator(folder.back())) {
        folder.push_back('\\');
    }
    const bool drive = folder.size() >= 2 && folder[1] == ':';
    const bool rooted = folder[0] == '/';
    if (!drive && !rooted) {
        folder = ListFolder(listPath) + folder;
    }
    return folder;
}

} // namespace

bool ParseSeqList(std::string_view text, std::string_view listPath,
                  std::vector<SeqImagePair>* pPairs, std::string* pReason) {
    // Returns false so that a refusal is a single return statement; a null pReason just drops the
    // text.
    auto fail = [pReason](std::string reason) {
        if (pReason != nullptr) {
            *pReason = std::move(reason);
        }
        return false;
    };
    // Every line within the limit (a longer one would otherwise be cut into stray names).
    {
        std::size_t start = 0;
        int lineNo = 1;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            std::size_t length = end - start;
            // The '\r' of a CRLF ending is not counted, so 255 characters followed by "\r\n" still
            // pass.
            if (length > 0 && text[start + length - 1] == '\r') {
                --length;
            }
            if (length > kSeqMaxText) {
                return fail(fmt::format("Line {} is longer than {} characters.", lineNo, kSeqMaxText));
            }
            start = end + 1;
            ++lineNo;
        }
    }
    if (listPath.size() > kSeqMaxText) {
        return fail(fmt::format("The list's path is longer than {} characters.", kSeqMaxText));
    }

    std::size_t pos = 0;
    // The three readers below share pos and must run in file order. At the end of the text pos
    // stays at text.size(), so later reads give empty strings instead of failing.
    auto readLine = [&]() {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(pos, end - pos));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        pos = end < text.size() ? end + 1 : end;
        return line;
    };
    auto skipBlanks = [&]() {
        while (pos < text.size() && IsBlank(text[pos])) {
            ++pos;
        }
    };
    auto readName = [&]() {
        skipBlanks();
        const std::size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos])) {
            ++pos;
        }
        return std::string(text.substr(start, pos - start));
    };

    // This line is consumed in both forms: it holds the count, or it is itself the folder. "2
    // pairs" gives 2 and selects the count form; "img" gives 0 and selects the list form.
    const std::string first = readLine();
    const long long count = LeadingInteger(first);
    std::string folder;
    std::vector<std::string> names;
    if (count >= 1) {
        // Must come before the names are read, so that a huge count is refused without looping
        // over it.
        if (count > kSeqMaxPairs) {
            return fail(fmt::format("The list names {} pairs; at most {} are read.", count, kSeqMaxPairs));
        }
        // Each name takes at least one character and one separator.
        if (2 * count > static_cast<long long>(text.size())) {
            return fail(fmt::format("The list names {} pairs but cannot hold {} file names.", count,
                                    2 * count));
        }
        // Skips empty lines and indentation before the folder. The folder is then read as a whole
        // line and may contain spaces, whereas a name ends at the first blank.
        skipBlanks();
        folder = readLine();
        // Trailing blanks must go before the folder rule runs, or "img " would become "img \".
        while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) {
            folder.pop_back();
        }
        // Stops after 2N names; text behind them is ignored. On a shortage, i is the number of
        // names found so far.
        for (long long i = 0; i < 2 * count; ++i) {
            std::string name = readName();
            if (name.empty()) {
                return fail(fmt::format("The list names {} pairs but holds only {} file names.",
                                        count, i));
            }
            names.push_back(std::move(name));
        }
    } else {
        folder = first;
        while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) {
            folder.pop_back();
        }
        for (;;) {
            std::string name = readName();
            // An empty name can only mean the end of the text, since readName skips blanks first.
            if (name.empty()) {
                break;
            }
            if (names.size() >= 2 * std::size_t(kSeqMaxPairs)) {
                return fail(fmt::format("The list holds more than {} pairs.", kSeqMaxPairs));
            }
            names.push_back(std::move(name));
        }
        if (names.size() % 2 != 0) {
            return fail(fmt::format("The list holds an odd number of file names ({}): \"{}\" has no "
                                    "partner.",
                                    names.size(), names.back()));
        }
    }
    // Reached without names only in the list form, because the count form has read at least two by
    // now. An empty file ends here.
    if (names.empty()) {
        return fail("The list holds no image pair.");
    }
    folder = ApplyFolderRule(std::move(folder), listPath);
    // Filled locally so that a path refused below leaves *pPairs untouched. Names 0 and 1 make
    // pair 0, names 2 and 3 make pair 1.
    std::vector<SeqImagePair> pairs(names.size() / 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string path = folder + names[i];
        // The parts can each be within the limit and still be too long together: a 200-character
        // folder and a 60-character name give 260.
        if (path.size() > kSeqMaxText) {
            return fail(fmt::format("The image path \"{}\" is longer than {} characters.", path,
                                    kSeqMaxText));
        }
        (i % 2 == 0 ? pairs[i / 2].image0 : pairs[i / 2].image1) = std::move(path);
    }
    *pPairs = std::move(pairs);
    return true;
}

bool ReadSeqList(const std::string& listPath, std::vector<SeqImagePair>* pPairs,
                 std::string* pReason) {
    // Binary mode keeps the bytes as stored; the parser drops the '\r' itself. Only the opening
    // uses the resolved path: the parser gets listPath as given, so relative image folders build
    // on that spelling.
    std::ifstream in(os::ResolvePath(listPath), std::ios::binary);
    if (!in) {
        if (pReason != nullptr) {
            *pReason = "The list file cannot be opened.";
        }
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        if (pReason != nullptr) {
            *pReason = "The list file cannot be read.";
        }
        return false;
    }
    return ParseSeqList(content.str(), listPath, pPairs, pReason);
}

std::string StripProjectQuotes(std::string_view path) {
    if (path.empty() || path.front() != '"') {
        return std::string(path);
    }
    path.remove_prefix(1);
    // Text after the closing quote is dropped: "a b.seq" in quotes followed by more words gives a
    // b.seq.
    const std::size_t end = path.find('"');
    return std::string(end == std::string_view::npos ? path : path.substr(0, end));
}

std::string SeqSaveName(std::string_view chosen, int count, int index) {
    // With count 12 the width is 3, so "run.vf" and index 3 give "run003.vf". The equal width
    // keeps the names in index order when sorted as text.
    const int width = int(std::to_string(count).size()) + 1;
    std::string base(chosen);
    if (base.size() >= 3 && base.compare(base.size() - 3, 3, ".vf") == 0) {
        base.resize(base.size() - 3);
    }
    return fmt::format("{}{:0{}d}.vf", base, index, width);
}
