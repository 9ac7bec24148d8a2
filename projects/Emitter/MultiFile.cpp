/*
 * Converts between the raw bytes of a multi-source project and a MultiRecord, and derives the file
 * names that go with such a project. Parsing and serialising walk the same field order, so a
 * change to one needs the matching change in the other. Both work on a local result and hand it to
 * the caller only once nothing can be refused any more. The functions share no state and open no
 * files; callers supply and store the bytes.
 */
#include "projects/Emitter/MultiFile.h"

#include "platform/os/Text.h"
#include "projects/GroundFile.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <type_traits>

namespace {

constexpr std::size_t kCountOffset = 260;
constexpr std::size_t kEmitterOffset = 264;

// Little-endian fields, whatever the host's byte order.
std::uint32_t ReadU32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, because a top byte of 128 or more shifted
    // by 24 would not fit a signed int. Bytes 2, 1, 0, 0 give 2 + 256 = 258.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
float ReadF32(const std::uint8_t* p) {
    const std::uint32_t bits = ReadU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
void WriteU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(std::uint8_t(v >> (8 * i)));
    }
}
void WriteF32(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    WriteU32(out, bits);
}

// An emitter is its 12 floats in memory order (static_assert in the header).
static_assert(std::is_trivially_copyable_v<Emitter>);

} // namespace

bool ParseMultiRecord(const std::uint8_t* pData, std::size_t size, MultiRecord* pOut,
                      std::string* pWhy) {
    auto fail = [pWhy](std::string why) {
        if (pWhy != nullptr) {
            *pWhy = std::move(why);
        }
        return false;
    };
    // This only makes the count readable. A file of 300 bytes passes here and is refused by the
    // exact length comparison below.
    if (size < kEmitterOffset) {
        return fail(fmt::format("the file has {} bytes; a multi source project has at least {}",
                                size, kMultiFixedSize));
    }
    const std::uint32_t n = ReadU32(pData + kCountOffset);
    // The sum is done in 64 bits, since a large count times 48 would wrap in 32. Two emitters need
    // 360 + 96 = 456 bytes. Equality with the real size also bounds the resize and every read that
    // follows.
    const std::uint64_t expected = kMultiFixedSize + std::uint64_t(n) * kMultiEmitterSize;
    if (std::uint64_t(size) != expected) {
        return fail(fmt::format("the file has {} bytes; {} emitters need {}", size, n, expected));
    }
    const auto* name = reinterpret_cast<const char*>(pData);
    // The search stops at the end of the field, so a missing terminator cannot run into the count.
    // Bytes after the first zero are ignored.
    const void* zero = std::memchr(name, 0, kMultiNameField);
    if (zero == nullptr) {
        return fail("the sprite name is not terminated");
    }
    // Everything goes into a local record first: a refused file changes nothing.
    MultiRecord r;
    r.spriteName =
        os::AnsiToUtf8(std::string_view(name, std::size_t(static_cast<const char*>(zero) - name)));
    r.emitters.resize(n);
    const std::uint8_t* p = pData + kEmitterOffset;
    // Gathered over emitters, vectors and matrix, and tested once after the last field.
    bool finite = true;
    for (Emitter& e : r.emitters) {
        float f[12];
        for (int i = 0; i < 12; ++i, p += 4) {
            f[i] = ReadF32(p);
            finite = finite && std::isfinite(f[i]);
        }
        std::memcpy(&e, f, sizeof e);
    }
    for (math::Vector4* v : {&r.f4ExtForce, &r.f4ExtAcc}) {
        for (int c = 0; c < 4; ++c, p += 4) {
            (*v)[c] = ReadF32(p);
            finite = finite && std::isfinite((*v)[c]);
        }
    }
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col, p += 4) {
            r.mSample.m[row][col] = ReadF32(p);
            finite = finite && std::isfinite(r.mSample.m[row][col]);
        }
    }
    if (!finite) {
        return fail("the file holds a value that is not a finite number");
    }
    *pOut = std::move(r);
    return true;
}

bool SerializeMultiRecord(const MultiRecord& r, std::vector<std::uint8_t>* pOut,
                          std::string* pWhy) {
    // The limit applies to the converted name, whose length can differ from that of the UTF-8
    // text.
    const std::string ansi = Utf8ToAnsiReplacing(r.spriteName);
    if (ansi.size() >= kMultiNameField) {
        if (pWhy != nullptr) {
            *pWhy = fmt::format("the sprite name \"{}\" is longer than {} bytes", r.spriteName,
                                kMultiNameField - 1);
        }
        return false;
    }
    if (r.emitters.size() > 0xFFFFFFFFull) {
        if (pWhy != nullptr) {
            *pWhy = fmt::format("{} emitters are more than the file can hold", r.emitters.size());
        }
        return false;
    }
    std::vector<std::uint8_t> out;
    out.reserve(kMultiFixedSize + r.emitters.size() * kMultiEmitterSize);
    out.insert(out.end(), ansi.begin(), ansi.end());
    // Pads the name to its full field. As it has at most 259 bytes, at least one zero follows it
    // as terminator.
    out.resize(kMultiNameField, 0);
    WriteU32(out, std::uint32_t(r.emitters.size()));
    for (const Emitter& e : r.emitters) {
        float f[12];
        std::memcpy(f, &e, sizeof f);
        for (int i = 0; i < 12; ++i) {
            WriteF32(out, f[i]);
        }
    }
    for (const math::Vector4* v : {&r.f4ExtForce, &r.f4ExtAcc}) {
        for (int c = 0; c < 4; ++c) {
            WriteF32(out, (*v)[c]);
        }
    }
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            WriteF32(out, r.mSample.m[row][col]);
        }
    }
    *pOut = std::move(out);
    return true;
}

std::string MultiBaseName(std::string_view projectPath) {
    const std::size_t slash = projectPath.find_last_of("\\/");
    const std::string_view name =
        slash == std::string_view::npos ? projectPath : projectPath.substr(slash + 1);
    // The six characters are cut without being looked at: "a/smoke.multi" gives "smoke", and a
    // file named just ".multi" gives "".
    return name.size() < 6 ? std::string() : std::string(name.substr(0, name.size() - 6));
}

std::string MultiSpriteName(std::string_view projectPath) {
    return MultiBaseName(projectPath) + "_sprite.dds";
}

std::string MultiSavePath(std::string_view chosenPath) {
    constexpr std::string_view kExt = ".multi";
    // The size is compared first because the subtraction would wrap for a path shorter than the
    // extension.
    const bool ends = chosenPath.size() >= kExt.size() &&
                      chosenPath.substr(chosenPath.size() - kExt.size()) == kExt;
    return ends ? std::string(chosenPath) : std::string(chosenPath) + std::string(kExt);
}
