/*
 * Converts vector fields to and from ".vf" bytes and puts finished bytes on disk. EncodeVF and
 * ReadVF mirror each other and must agree on the header: 9 bytes, or 25 when the statistics
 * follow. ReadVF checks header and size before it fills the field, then decodes half floats with
 * the stored scale. WriteFileReplacing knows nothing of the format and takes any byte vector.
 */
#include "numerics/PIV/VFFile.h"

#include "numerics/PIV/PIVField.h"
#include "platform/math/Math.h"
#include "platform/os/Files.h"
#include "platform/os/Paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>

namespace piv {

namespace {

// Shifting fixes the byte order whatever the host's: 512 is stored as 0, 2, 0, 0.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// The casts come before the shifts because a byte promotes to signed int, where a top byte of 128
// or more would not fit after shifting by 24.
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

std::vector<std::uint8_t> EncodeVF(std::uint32_t grid, int bits, const float statistics[4],
                                   const void* pTexels) {
    std::vector<std::uint8_t> out;
    const std::size_t count = static_cast<std::size_t>(grid) * grid * 4;
    // An upper bound for both depths: the longer header, and four bytes per component.
    out.reserve(25 + count * 4);
    Put32(out, grid);
    Put32(out, grid);
    out.push_back(static_cast<std::uint8_t>(bits));
    if (bits == 16) {
        const auto* s = reinterpret_cast<const std::uint8_t*>(statistics);
        out.insert(out.end(), s, s + 16);
    }
    const auto* t = static_cast<const std::uint8_t*>(pTexels);
    out.insert(out.end(), t, t + count * (bits == 16 ? 2 : 4));
    return out;
}

bool ReadVF(const std::string& path, VFField& out, std::string* error) {
    // Cleared first, so a failed read leaves an empty field and no values from an earlier file.
    out = VFField{};
    std::vector<std::uint8_t> bytes;
    auto fail = [&](std::string why) {
        if (error) {
            *error = fmt::format("\"{}\": {}", path, why);
        }
        return false;
    };
    if (!os::ReadFileBytes(path, bytes)) {
        return fail("cannot be read");
    }
    if (bytes.size() < 9) {
        return fail("too short for a header");
    }
    const std::uint32_t w = Get32(bytes.data());
    const std::uint32_t h = Get32(bytes.data() + 4);
    const int bits = bytes[8];
    if ((bits != 16 && bits != 32) || w == 0 || w != h || w > 65536) {
        return fail("not a vector-field header");
    }
    const std::size_t count = static_cast<std::size_t>(w) * h * 4;
    const std::size_t header = bits == 16 ? 25 : 9;
    // The match is exact, so trailing bytes are refused as well as truncation, and the copies
    // below stay within the buffer. A 2 x 2 field at 16 bits needs 25 + 16 * 2 = 57 bytes.
    if (bytes.size() != header + count * (bits / 8)) {
        return fail("the size does not match the header");
    }
    out.width = w;
    out.height = h;
    out.bits = bits;
    out.texels.resize(count);
    if (bits == 32) {
        std::memcpy(out.texels.data(), bytes.data() + 9, count * 4);
        return true;
    }
    std::memcpy(out.statistics, bytes.data() + 9, 16);
    out.raw.resize(count);
    std::memcpy(out.raw.data(), bytes.data() + 25, count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // raw keeps the stored halves beside the decoded values.
        out.texels[i] = Decode16(math::Float16To32(out.raw[i]), out.statistics[kStatScale]);
    }
    return true;
}

bool WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string target = os::ResolvePath(path);
    // Being in the target's directory keeps both names on one file system, which rename needs.
    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp makes the file private (0600); the field gets the mode any new file would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        std::remove(temp.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The call stands before "&& ok" so that flush and close run even after a failed write; fclose
    // also closes fd.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace piv
