/*
 * Converts between UTF-8, UTF-16 and Windows-1252 by way of single code points, which AppendUtf8
 * and AppendUtf16 then encode. The fixed-field functions wrap the same conversions with byte
 * order, a length limit and a terminator. Malformed text does not stop a conversion: a replacement
 * character goes out and the scan moves on.
 */
#include "platform/os/Text.h"

#include <cstdint>
#include <cstring>

namespace os {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The size of the code point selects one to four bytes: U+20AC takes three, E2 82 AC. The range is
// not checked here, so callers must pass at most 0x10FFFF and no surrogates.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left after the subtraction are split into two halves of ten: U+1F600 leaves
        // 0xF600, which gives D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one code point at text[i], advancing i; malformed sequences (overlong, surrogates,
// beyond U+10FFFF, truncated) give U+FFFD and consume one byte.
char32_t NextUtf8(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    // The smallest value that needs this many bytes; a lower result means an overlong form, such
    // as C0 80 for zero.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte without a lead byte, or a byte from F8 up, cannot start a sequence.
        ++i;
        return kReplacement;
    }
    // This check has to precede the loop below, which reads up to text[i + len - 1].
    if (i + static_cast<std::size_t>(len) > text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Skipping only the lead byte lets the byte that broke the sequence be decoded on its
            // own: E2 41 42 gives U+FFFD, 'A', 'B'.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // These can be judged only once all bits are assembled: ED A0 80 yields the surrogate 0xD800,
    // and F4 90 80 80 yields 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// clang-format off
// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end
        // falls through to the replacement branch.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            // The low half is already used; the loop's own increment then passes the high half.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        AppendUtf16(out, NextUtf8(text, i));
    }
    return out;
}

std::string AnsiToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed, so without this conversion bytes from 0x80 up could turn negative
        // and miss the table.
        const auto b = static_cast<unsigned char>(c);
        // Outside 0x80..0x9F a Windows-1252 byte equals its code point: E9 becomes U+00E9, while
        // 80 goes through the table to U+20AC.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

std::string DecodeUtf16LE(const void* data, std::size_t maxUnits) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::u16string units;
    for (std::size_t i = 0; i < maxUnits; ++i) {
        // Assembling the unit from bytes works at any alignment and on any host byte order. Unless
        // a zero unit comes earlier, 2 * maxUnits bytes must be readable.
        const auto u = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u == 0) {
            break;
        }
        units.push_back(u);
    }
    return Utf16ToUtf8(units);
}

std::size_t EncodeUtf16LE(std::string_view text, void* dest, std::size_t capacityUnits) {
    // Without room for a terminator `dest` is left alone; this also keeps capacityUnits - 1 below
    // from wrapping around.
    if (capacityUnits == 0) {
        return 0;
    }
    std::u16string units = Utf8ToUtf16(text);
    std::size_t n = units.size() < capacityUnits - 1 ? units.size() : capacityUnits - 1;
    // With a capacity of 3, 'a' followed by U+1F600 makes three units and n starts at 2; units[1]
    // is D83D, a high half, so n drops to 1.
    if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) {
        --n; // keep a surrogate pair whole
    }
    auto* bytes = static_cast<unsigned char*>(dest);
    // Clearing the whole field first supplies both the terminator and the fill, so the loop writes
    // text only.
    std::memset(bytes, 0, capacityUnits * 2);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    return n;
}

} // namespace os
