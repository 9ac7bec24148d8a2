#pragma once
// Name rules of the velocimetry object: paths count in characters (UTF-8 code points), and
// ".vf" names get their ending appended unless they carry it already.
#include <cstddef>
#include <string>
#include <string_view>

namespace piv {

/// Characters (code points) of a UTF-8 string.
inline std::size_t CharacterCount(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

/// Longest ".vf" name accepted, in characters, ending included.
inline constexpr std::size_t kMaxVFName = 256;

/// The name as given when its last three characters are ".vf" (compared exactly), else the
/// name with ".vf" appended ("field.VF" becomes "field.VF.vf").
inline std::string VFFileName(std::string_view name) {
    if (name.size() >= 3 && name.substr(name.size() - 3) == ".vf") {
        return std::string(name);
    }
    return std::string(name) + ".vf";
}

} // namespace piv
