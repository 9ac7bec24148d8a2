/*
 * Translates a height-field project between its packed byte image and a GroundRecord, and derives
 * the file names that go with it. Reading and writing are two hand-kept mirrors of one layout:
 * both walk the fields in the same order with the same widths, so a change to one needs the same
 * change in the other. Names are UTF-8 in memory and single-byte text in the file, so they are
 * converted on the way in and out. Both directions build their result in a local and move it out
 * at the end, which leaves the caller's object untouched on failure.
 */
#include "projects/GroundFile.h"

#include "platform/os/Text.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace {

// The four name fields come first: 4 * 260 = 1040.
constexpr std::size_t kReductionOffset = 1040;
constexpr std::int32_t kMaxReduction = 16384;

// Little-endian fields, whatever the host's byte order.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::int32_t ReadI32(const std::uint8_t* p) { return std::int32_t(ReadU32(p)); }
// The bits are copied with memcpy because reading an integer through a float pointer would break
// the aliasing rules.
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

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 = 0, but 12 & 11 = 8. The
// test v >= 1 comes first, so zero and negative values are refused and v - 1 cannot overflow.
bool IsPowerOfTwo(std::int32_t v) { return v >= 1 && (v & (v - 1)) == 0; }

/// The code point of each Windows-1252 byte, from the converter that reads such names.
char32_t CodePointOfAnsi(unsigned char b) {
    const char c = char(b);
    const std::string utf8 = os::AnsiToUtf8(std::string_view(&c, 1));
    const std::u16string u16 = os::Utf8ToUtf16(utf8);
    // A byte that converts to nothing gets the replacement character, which the search in
    // Utf8ToAnsiReplacing never looks up.
    return u16.empty() ? 0xFFFD : char32_t(u16[0]);
}

} // namespace

// Inverts the byte-to-character conversion by searching a table of all 256 bytes, so writing
// agrees with the converter used for reading. Each character yields exactly one byte.
std::string Utf8ToAnsiReplacing(std::string_view text) {
    // Built on the first call and kept for later ones; the language makes this initialisation
    // thread-safe.
    static const auto table = [] {
        std::array<char32_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[std::size_t(b)] = CodePointOfAnsi((unsigned char)b);
        }
        return t;
    }();
    const std::u16string units = os::Utf8ToUtf16(text);
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate consumes the unit after it as well, so the pair gives one '_' rather
        // than two.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
            ++i; // a character beyond the basic plane: never in the code page
            out.push_back('_');
            continue;
        }
        char byte = '_';
        if (cp != 0xFFFD) {
            // Starts at 1 so that a zero character in the text becomes '_' instead of a terminator
            // that would cut the stored name short.
            for (int b = 1; b < 256; ++b) {
                if (table[std::size_t(b)] == cp) {
                    byte = char(b);
                    break;
                }
            }
        }
        out.push_back(byte);
    }
    return out;
}

bool ParseGroundRecord(const std::uint8_t* pData, std::size_t size, GroundRecord* pOut,
                       std::string* pWhy) {
    auto fail = [pWhy](std::string why) {
        if (pWhy != nullptr) {
            *pWhy = std::move(why);
        }
        return false;
    };
    // Every later read uses a fixed offset without a bounds check and relies on this exact size.
    if (size != kGroundFileSize) {
        return fail(fmt::format("the file has {} bytes; a height field project has {}", size,
                                kGroundFileSize));
    }
    // Everything goes into a local record first: a refused file changes nothing.
    GroundRecord r;
    static const char* const kFieldNames[4] = {"height map", "palette", "detail texture", "sprite"};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto* field = reinterpret_cast<const char*>(pData + i * kGroundNameField);
        // The search stops at the end of this field, so an unterminated name cannot run on into
        // the next one.
        const void* zero = std::memchr(field, 0, kGroundNameField);
        if (zero == nullptr) {
            return fail(fmt::format("the {} name is not terminated", kFieldNames[i]));
        }
        r.names[i] = os::AnsiToUtf8(
            std::string_view(field, std::size_t(static_cast<const char*>(zero) - field)));
    }
    if (r.names[GroundRecord::Height].empty()) {
        return fail("the file names no height map");
    }
    // From here p steps through the numbers: 1040 + 16 = 1056 for the vectors, + 96 = 1152 for the
    // matrix, + 64 = 1216 for the last 27 bytes, ending at 1243.
    const std::uint8_t* p = pData + kReductionOffset;
    r.iReductionX = ReadI32(p);
    r.iReductionY = ReadI32(p + 4);
    r.fHeightScale = ReadF32(p + 8);
    r.fAttenuation = ReadF32(p + 12);
    p += 16;
    // The order is the file order and must match the list in SerializeGroundRecord.
    math::Vector4* vectors[6] = {&r.f4ParticleDirection, &r.f4DirectionDisturbance,
                                 &r.f4ExtForce,          &r.f4ExtAcc,
                                 &r.f4LightDir,          &r.f4DetailScale};
    for (math::Vector4* v : vectors) {
        for (int c = 0; c < 4; ++c, p += 4) {
            (*v)[c] = ReadF32(p);
        }
    }
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col, p += 4) {
            r.mSample.m[row][col] = ReadF32(p);
        }
    }
    r.iParticleTexWidth = ReadI32(p);
    r.iParticleTexHeight = ReadI32(p + 4);
    r.iParticleVertexCount = ReadI32(p + 8);
    r.fLifetime = ReadF32(p + 12);
    r.fPointSize = ReadF32(p + 16);
    r.fTransparency = ReadF32(p + 20);
    r.bAdvect = p[24] != 0;
    r.bPointSprites = p[25] != 0;
    r.bUseColor = p[26] != 0;

    if (!IsPowerOfTwo(r.iReductionX) || !IsPowerOfTwo(r.iReductionY) ||
        r.iReductionX > kMaxReduction || r.iReductionY > kMaxReduction) {
        return fail(fmt::format("the geometry reduction {} x {} is not a power of two from 1 to {}",
                                r.iReductionX, r.iReductionY, kMaxReduction));
    }
    if (r.iParticleTexWidth < 1 || r.iParticleTexHeight < 1) {
        return fail(fmt::format("the particle texture size {} x {} is not positive",
                                r.iParticleTexWidth, r.iParticleTexHeight));
    }
    // Infinities are refused as well as NaN.
    bool finite = std::isfinite(r.fHeightScale) && std::isfinite(r.fAttenuation) &&
                  std::isfinite(r.fLifetime) && std::isfinite(r.fPointSize) &&
                  std::isfinite(r.fTransparency);
    for (const math::Vector4* v : vectors) {
        for (int c = 0; c < 4; ++c) {
            finite = finite && std::isfinite((*v)[c]);
        }
    }
    for (int i = 0; i < 16; ++i) {
        finite = finite && std::isfinite(r.mSample.data()[i]);
    }
    if (!finite) {
        return fail("the file holds a value that is not a finite number");
    }
    // Multiplied in 64 bits, since two valid sides can exceed 32: 65536 x 65536 = 4294967296.
    const long long count = static_cast<long long>(r.iParticleTexWidth) * r.iParticleTexHeight;
    // A bad count is corrected rather than refused: with a 64 x 32 texture, 5000 becomes 2048 and
    // -1 becomes 0.
    if (r.iParticleVertexCount < 0) {
        r.iParticleVertexCount = 0;
    } else if (r.iParticleVertexCount > count) {
        r.iParticleVertexCount = count > INT32_MAX ? INT32_MAX : std::int32_t(count);
    }
    *pOut = std::move(r);
    return true;
}

// Numbers are written as they stand; the range checks are in ParseGroundRecord.
bool SerializeGroundRecord(const GroundRecord& r, std::vector<std::uint8_t>* pOut,
                           std::string* pWhy) {
    std::vector<std::uint8_t> out;
    out.reserve(kGroundFileSize);
    for (const std::string& name : r.names) {
        const std::string ansi = Utf8ToAnsiReplacing(name);
        // Measured after conversion, because UTF-8 can be longer: an accented letter of two bytes
        // takes one here. A length equal to the field is refused too, as it leaves no room for the
        // zero.
        if (ansi.size() >= kGroundNameField) {
            if (pWhy != nullptr) {
                *pWhy = fmt::format("the side-file name \"{}\" is longer than {} bytes", name,
                                    kGroundNameField - 1);
            }
            return false;
        }
        out.insert(out.end(), ansi.begin(), ansi.end());
        // Pads to the full field so the next one starts at its fixed offset: a 10-byte name gets
        // 250 zeros.
        out.resize(out.size() + (kGroundNameField - ansi.size()), 0);
    }
    WriteU32(out, std::uint32_t(r.iReductionX));
    WriteU32(out, std::uint32_t(r.iReductionY));
    WriteF32(out, r.fHeightScale);
    WriteF32(out, r.fAttenuation);
    for (const math::Vector4* v : {&r.f4ParticleDirection, &r.f4DirectionDisturbance, &r.f4ExtForce,
                                   &r.f4ExtAcc, &r.f4LightDir, &r.f4DetailScale}) {
        for (int c = 0; c < 4; ++c) {
            WriteF32(out, (*v)[c]);
        }
    }
    for (int i = 0; i < 16; ++i) {
        WriteF32(out, r.mSample.data()[i]);
    }
    WriteU32(out, std::uint32_t(r.iParticleTexWidth));
    WriteU32(out, std::uint32_t(r.iParticleTexHeight));
    WriteU32(out, std::uint32_t(r.iParticleVertexCount));
    WriteF32(out, r.fLifetime);
    WriteF32(out, r.fPointSize);
    WriteF32(out, r.fTransparency);
    out.push_back(r.bAdvect ? 1 : 0);
    out.push_back(r.bPointSprites ? 1 : 0);
    out.push_back(r.bUseColor ? 1 : 0);
    *pOut = std::move(out);
    return true;
}

std::string GroundProjectFolder(std::string_view projectPath) {
    // Either separator counts, whichever comes last, and it stays in the result so a file name can
    // be appended directly.
    const std::size_t slash = projectPath.find_last_of("\\/");
    return slash == std::string_view::npos ? std::string()
                                           : std::string(projectPath.substr(0, slash + 1));
}

std::string GroundBaseName(std::string_view projectPath) {
    const std::size_t slash = projectPath.find_last_of("\\/");
    const std::string_view name =
        slash == std::string_view::npos ? projectPath : projectPath.substr(slash + 1);
    // The ending is cut by length without being compared: "hill.ground" gives "hill", and a bare
    // ".ground" gives an empty name.
    return name.size() < 7 ? std::string() : std::string(name.substr(0, name.size() - 7));
}

std::array<std::string, 4> GroundSideNames(std::string_view baseName) {
    const std::string b(baseName);
    // The order matches GroundRecord::Side, so the result can be indexed like the record's names.
    return {b + "_height.png", b + "_palette.png", b + "_detail.png", b + "_sprite.dds"};
}

std::string GroundSavePath(std::string_view chosenPath) {
    constexpr std::string_view kExt = ".ground";
    // The length test must come first: for a shorter path the subtraction would wrap and substr
    // would throw.
    const bool ends = chosenPath.size() >= kExt.size() &&
                      chosenPath.substr(chosenPath.size() - kExt.size()) == kExt;
    return ends ? std::string(chosenPath) : std::string(chosenPath) + std::string(kExt);
}
