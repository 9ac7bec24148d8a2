/*
 * Turns text into numbers and copies strings into fixed buffers without reporting errors. Both
 * number parsers skip white space and handle the sign themselves, read the longest usable prefix
 * and ignore the rest, so bad input shows only as 0 or a limit value. No state is shared between
 * calls.
 */
#include "platform/os/Crt.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace os {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view SkipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    return text.substr(i);
}

} // namespace

double ParseDouble(std::string_view text) {
    text = SkipSpace(text);
    bool negative = false;
    // from_chars takes a leading '-' but not a '+', so the sign is removed here and put back at
    // the return.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return 0; // from_chars would accept a second '-'
        }
    }
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; the runtime gives +-HUGE_VAL or a tiny zero.
        const char* e = static_cast<const char*>(std::memchr(text.data(), 'e', ptr - text.data()));
        if (!e) {
            e = static_cast<const char*>(std::memchr(text.data(), 'E', ptr - text.data()));
        }
        // Only the characters up to ptr belong to the number. "1e-999" has a '-' after its 'e' and
        // becomes 0, while "1e999" becomes HUGE_VAL.
        const bool tiny = e && e + 1 < ptr && e[1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

float ParseFloat(std::string_view text) { return static_cast<float>(ParseDouble(text)); }

int ParseInt(std::string_view text) {
    text = SkipSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        // Capping at INT_MAX + 1 lets "-2147483648" negate to exactly INT_MIN, and the next digit
        // still fits in a long long.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1; // saturate; stays out of range
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::size_t CopyString(char* dest, std::size_t capacity, std::string_view src) {
    if (capacity == 0) {
        return 0;
    }
    std::size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    if (n < src.size()) {
        // Back up to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0u) == 0x80u) {
            --n;
        }
    }
    std::memcpy(dest, src.data(), n);
    dest[n] = '\0';
    return n;
}

} // namespace os
