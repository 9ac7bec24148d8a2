#pragma once
// Text is UTF-8 inside the program. The original's wide strings were UTF-16 (file formats keep
// them as fixed fields of little-endian 16-bit units), and its narrow system strings were
// Windows-1252; these convert at those boundaries. Malformed input becomes U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
/// Windows-1252 bytes to UTF-8.
std::string AnsiToUtf8(std::string_view text);

/// A field of at most `maxUnits` little-endian UTF-16 units, ending at the first zero unit.
std::string DecodeUtf16LE(const void* data, std::size_t maxUnits);
/// Writes `text` as little-endian UTF-16 into a field of `capacityUnits` units: truncated to
/// capacityUnits - 1 units (never splitting a surrogate pair), zero-terminated and zero-filled.
/// Returns the units written before the terminator.
std::size_t EncodeUtf16LE(std::string_view text, void* dest, std::size_t capacityUnits);

} // namespace os
