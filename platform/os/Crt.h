#pragma once
// Stand-ins for the C-runtime calls the program's parsing and formatting rely on, with the
// original's forgiving behaviour and independent of the C locale.
#include <cstddef>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace os {

/// Like atof: skips leading white space, parses the longest number prefix (decimal or
/// exponent form, "inf", "nan"), ignores what follows; 0 when nothing parses.
double ParseDouble(std::string_view text);
float ParseFloat(std::string_view text);
/// Like atoi: leading white space, optional sign, decimal digits; stops at the first other
/// character; 0 when there are no digits; clamped to the int range on overflow.
int ParseInt(std::string_view text);

/// Copies at most capacity - 1 bytes and always terminates (capacity 0 writes nothing); never
/// cuts a UTF-8 sequence in half. Returns the bytes copied.
std::size_t CopyString(char* dest, std::size_t capacity, std::string_view src);
template <std::size_t N> std::size_t CopyString(char (&dest)[N], std::string_view src) {
    return CopyString(dest, N, src);
}

/// Formats ({fmt} syntax) into a fixed buffer, truncated as CopyString does. Returns the bytes
/// written.
template <std::size_t N, typename... Args>
std::size_t FormatTo(char (&dest)[N], fmt::format_string<Args...> format, Args&&... args) {
    return CopyString(dest, N, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace os
