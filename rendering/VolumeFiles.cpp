/*
 * Turns the text of a volume header and of a palette into numbers, and computes how much memory a
 * volume needs. The parsers work on text already in memory and open no files. ParseVolumeHeader
 * does not judge the resolution it reads, so its result has to pass VolumeByteCount before
 * anything is allocated from it.
 */
#include "rendering/VolumeFiles.h"

#include "platform/os/Crt.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Changes ASCII letters one for one, so offsets in the upper-case copy also fit the original text.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool StartsWithKey(std::string_view upperLine, std::string_view key) {
    return upperLine.substr(0, key.size()) == key;
}

/// Where the value of a key begins: after the key and any run of blanks, tabs and colons.
std::size_t ValueStart(std::string_view line, std::size_t keyLength) {
    std::size_t i = keyLength;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ':')) {
        ++i;
    }
    // For "RESOLUTION: 128" and a key length of 10 this is 12. With no value it is the line's
    // length, from which substr gives an empty view.
    return i;
}

} // namespace

bool ParseVolumeHeader(std::string_view text, std::string_view headerPath, VolumeHeader* pOut) {
    text = text.substr(0, std::min(text.size(), kVolumeHeaderBytes));
    std::string upper(text);
    for (char& c : upper) {
        c = Upper(c);
    }

    bool haveName = false, haveResolution = false, haveFormat = false;
    std::string name;
    VolumeHeader header;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') {
            ++i;
        }
        const std::string_view line = text.substr(start, i - start);
        const std::string_view upperLine = std::string_view(upper).substr(start, i - start);
        // CR, LF and CR LF each end one line.
        if (i < text.size() && text[i] == '\r') {
            ++i;
        }
        if (i < text.size() && text[i] == '\n') {
            ++i;
        }
        if (line.empty()) {
            continue;
        }
        static constexpr std::string_view kName = "OBJECTFILENAME";
        static constexpr std::string_view kResolution = "RESOLUTION";
        static constexpr std::string_view kFormat = "FORMAT";
        if (StartsWithKey(upperLine, kName)) {
            // Taken from the original line, not the upper-case one, because file names can be
            // case-sensitive.
            name = std::string(line.substr(ValueStart(line, kName.size())));
            haveName = true;
        } else if (StartsWithKey(upperLine, kResolution)) {
            std::size_t p = ValueStart(line, kResolution.size());
            for (int& r : header.resolution) {
                while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) {
                    ++p;
                }
                const std::size_t tokenStart = p;
                while (p < line.size() && line[p] != ' ' && line[p] != '\t') {
                    ++p;
                }
                r = os::ParseInt(line.substr(tokenStart, p - tokenStart));
            }
            haveResolution = true;
        } else if (StartsWithKey(upperLine, kFormat)) {
            const std::string_view value = upperLine.substr(ValueStart(line, kFormat.size()));
            // Any value that does not begin with USHORT, in either case, selects 8-bit voxels.
            header.format = value.substr(0, 6) == "USHORT" ? 1 : 0;
            haveFormat = true;
        }
    }
    if (!haveName || !haveResolution || !haveFormat) {
        return false;
    }
    // The raw file is looked for beside its header: "data/foot.dat" naming "foot.raw" gives
    // "data/foot.raw".
    const std::size_t separator = headerPath.find_last_of("\\/");
    header.rawPath = separator == std::string_view::npos
                         ? name
                         : std::string(headerPath.substr(0, separator + 1)) + name;
    *pOut = std::move(header);
    return true;
}

bool VolumeByteCount(const int resolution[3], int format, std::size_t* pVoxels,
                     std::size_t* pBytes) {
    std::int64_t voxels = 1;
    for (int k = 0; k < 3; ++k) {
        if (resolution[k] <= 0) {
            return false;
        }
        voxels *= resolution[k];
        // Checked after each factor, so the 64-bit product cannot overflow: both operands stay
        // below 2^31. 1024 cubed passes, 2048 cubed is refused.
        if (voxels > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
    }
    *pVoxels = std::size_t(voxels);
    *pBytes = std::size_t(voxels) * (format == 1 ? 2 : 1);
    return true;
}

int ClampByte(int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Reads one entry per line and returns how many it stored; fewer than asked means that the text
// ran out.
std::size_t ParseTransferFunction(std::string_view text, std::size_t entries, std::uint8_t* table) {
    std::size_t p = 0;
    auto skipSpaces = [&] {
        while (p < text.size() && text[p] == ' ') {
            ++p;
        }
    };
    for (std::size_t e = 0; e < entries; ++e) {
        if (p >= text.size()) {
            return e;
        }
        int values[4];
        skipSpaces();
        values[0] = os::ParseInt(text.substr(p));
        for (int k = 1; k < 4; ++k) {
            // ParseInt does not move p, so this steps over the number just read. Only a space ends
            // it, so the four numbers of a line need spaces, not tabs, between them.
            while (p < text.size() && text[p] != ' ') {
                ++p;
            }
            skipSpaces();
            values[k] = os::ParseInt(text.substr(p));
        }
        // Whatever follows the fourth number is ignored, including a carriage return.
        while (p < text.size() && text[p] != '\n') {
            ++p;
        }
        if (p < text.size()) {
            ++p;
        }
        for (int k = 0; k < 4; ++k) {
            // Clamping comes before the narrowing: 300 is stored as 255, where a bare cast would
            // wrap it to 44.
            table[4 * e + std::size_t(k)] = std::uint8_t(ClampByte(values[k]));
        }
    }
    return entries;
}
