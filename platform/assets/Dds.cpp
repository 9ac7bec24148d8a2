/*
 * Converts between the bytes of a DDS file and an Image. Reading goes from signature and header to
 * a pixel format, found in one of three constant tables or, for unlisted masks, through a
 * conversion to 32-bit texels. Extents, mip count and total data size are then checked, and the
 * levels are copied last, because the copying loop does no bounds checks. Writing validates the
 * image first, then searches two of the same tables in the other direction, so a row added there
 * affects both directions. The tables are the one thing the two share.
 */
#include "platform/assets/Dds.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace assets {
namespace {

using gfx::Format;

// clang-format off
constexpr std::uint32_t kMagic = 0x20534444; // "DDS "
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kHeaderOffset = 4;
constexpr std::uint32_t kDataOffset = kHeaderOffset + kHeaderSize; // 128
constexpr std::uint32_t kExtendedSize = 20;

// Header flags.
constexpr std::uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                        kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000,
                        kFlagLinearSize = 0x80000, kFlagDepth = 0x800000;
// Pixel format flags.
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfRgb = 0x40,
                        kPfLuminance = 0x20000;
// Caps.
constexpr std::uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2Volume = 0x200000;
// Extended header.
constexpr std::uint32_t kDimension3D = 4, kMiscTextureCube = 0x4;

// Size limits: far beyond any texture the device creates, small enough that sizes computed
// from them cannot overflow.
constexpr std::uint32_t kMaxExtent = 1u << 16;
// clang-format on

constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    // The first character lands in the lowest byte, as Read32 sees it in a file: DXT1 gives
    // 0x31545844. Going through unsigned char keeps a negative char from sign-extending over the
    // higher bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// The float formats are written as their original format numbers in the four-character code.
struct FourCCFormat {
    std::uint32_t code;
    Format format;
};
// Searched by code when reading and by format when writing. Codes and formats must both stay
// unique, since neither search stops at the first match.
constexpr FourCCFormat kFourCCFormats[] = {
    {FourCC('D', 'X', 'T', '1'), Format::DXT1},
    {FourCC('D', 'X', 'T', '3'), Format::DXT3},
    {FourCC('D', 'X', 'T', '5'), Format::DXT5},
    {111, Format::R16F},
    {112, Format::G16R16F},
    {113, Format::A16B16G16R16F},
    {114, Format::R32F},
    {115, Format::G32R32F},
    {116, Format::A32B32G32R32F},
};

struct DxgiFormat {
    std::uint32_t code;
    Format format;
};
// Used for reading alone. Several codes may share a format, as 71 and 72 do, so the table has no
// unique answer in the other direction.
constexpr DxgiFormat kDxgiFormats[] = {
    {2, Format::A32B32G32R32F}, {10, Format::A16B16G16R16F}, {16, Format::G32R32F},
    {28, Format::A8B8G8R8},     {29, Format::A8B8G8R8},      {34, Format::G16R16F},
    {41, Format::R32F},         {54, Format::R16F},          {65, Format::A8},
    {71, Format::DXT1},         {72, Format::DXT1},          {74, Format::DXT3},
    {75, Format::DXT3},         {77, Format::DXT5},          {78, Format::DXT5},
    {85, Format::R5G6B5},       {87, Format::A8R8G8B8},      {88, Format::X8R8G8B8},
    {91, Format::A8R8G8B8},     {93, Format::X8R8G8B8},
};

struct PixelFormat {
    // WriteDds fills this by position from a mask row, so the field order matters. The zero
    // defaults are what it writes for fields a format doesn't use.
    std::uint32_t flags = 0, fourCC = 0, bitCount = 0, r = 0, g = 0, b = 0, a = 0;
};

// Masked formats that match a device format byte for byte.
struct MaskFormat {
    // The flags hold one kind (RGB, luminance or alpha), plus kPfAlphaPixels where a colour row
    // also has an alpha mask; Matches strips that bit before comparing kinds.
    std::uint32_t flags, bitCount, r, g, b, a;
    Format format;
};
// clang-format off
constexpr MaskFormat kMaskFormats[] = {
    {kPfRgb | kPfAlphaPixels,       32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, Format::A8R8G8B8},
    {kPfRgb,                        32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000, Format::X8R8G8B8},
    {kPfRgb | kPfAlphaPixels,       32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, Format::A8B8G8R8},
    {kPfRgb,                        16, 0x0000F800, 0x000007E0, 0x0000001F, 0x00000000, Format::R5G6B5},
    {kPfAlpha,                       8, 0x00000000, 0x00000000, 0x00000000, 0x000000FF, Format::A8},
    {kPfLuminance,                   8, 0x000000FF, 0x00000000, 0x00000000, 0x00000000, Format::L8},
    {kPfLuminance | kPfAlphaPixels, 16, 0x000000FF, 0x00000000, 0x00000000, 0x0000FF00, Format::A8L8},
    {kPfLuminance,                  16, 0x0000FFFF, 0x00000000, 0x00000000, 0x00000000, Format::L16},
};
// clang-format on

std::uint32_t Read32(const std::uint8_t* p) {
    // Assembled byte by byte, so neither the alignment of p nor the byte order of the host
    // matters. The caller must have checked that four bytes are there.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Stores the low byte first, mirroring Read32. The vector is indexed, not grown, so it must
// already reach offset + 4.
void Write32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t v) {
    out[offset] = static_cast<std::uint8_t>(v);
    out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    out[offset + 2] = static_cast<std::uint8_t>(v >> 16);
    out[offset + 3] = static_cast<std::uint8_t>(v >> 24);
}

std::string FourCCText(std::uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return fmt::format("'{}' ({})", text, code);
}

// Returns hr unchanged so that a caller can report and leave in one statement; error may be null.
HRESULT Fail(std::string* error, HRESULT hr, const std::string& name, const std::string& what) {
    if (error) {
        *error = fmt::format("{}: {}", name, what);
    }
    return hr;
}

// Masked layouts that have no device format of their own (24-bit RGB, 16-bit RGB with alpha,
// luminance with 4-bit alpha, ...) become A8R8G8B8, or X8R8G8B8 without alpha.
struct MaskChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit MaskChannel(std::uint32_t m) : mask(m) {
        // An empty mask keeps shift and max at 0: countr_zero would return 32, too large a shift
        // for a 32-bit value. The mask 0xF800 gives shift 11 and max 31.
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    // Scales the channel to 8 bits; `absent` when the mask is empty.
    std::uint8_t Get(std::uint32_t texel, std::uint8_t absent) const {
        // Also keeps the division below from dividing by a max of 0.
        if (mask == 0) {
            return absent;
        }
        // 64 bits, because a wide mask times 255 would overflow 32. Adding half of max rounds to
        // nearest: 16 in a 5-bit channel gives (4080 + 15) / 31 = 132, and max itself gives 255.
        const std::uint64_t v = (texel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Decides whether the file's texels can be copied unchanged as the row's format. Masks that have
// no meaning for the kind are ignored, so a luminance file that repeats its mask in green and blue
// still matches.
bool Matches(const MaskFormat& m, const PixelFormat& pf) {
    const std::uint32_t kinds = pf.flags & (kPfRgb | kPfLuminance | kPfAlpha);
    // A file that sets two kinds at once matches no row, as each row has one.
    if ((m.flags & ~kPfAlphaPixels) != kinds || m.bitCount != pf.bitCount) {
        return false;
    }
    // Alpha counts only with both the flag and a non-zero mask. A 32-bit RGB file with the flag
    // but an empty alpha mask therefore matches X8R8G8B8, and a mask without the flag is ignored.
    const bool fileAlpha = kinds == kPfAlpha || ((pf.flags & kPfAlphaPixels) != 0 && pf.a != 0);
    if (fileAlpha != (m.a != 0) || (fileAlpha && m.a != pf.a)) {
        return false;
    }
    if (kinds != kPfAlpha && m.r != pf.r) {
        return false;
    }
    return kinds != kPfRgb || (m.g == pf.g && m.b == pf.b);
}

// Accepts what ConvertMasked can unpack: texels of one to four whole bytes with their colour masks
// present. Alpha-only files are refused here, so they are readable just through the A8 row.
bool IsGenericMask(const PixelFormat& pf) {
    if (pf.bitCount != 8 && pf.bitCount != 16 && pf.bitCount != 24 && pf.bitCount != 32) {
        return false;
    }
    if (pf.flags & kPfRgb) {
        return pf.r != 0 && pf.g != 0 && pf.b != 0;
    }
    if (pf.flags & kPfLuminance) {
        return pf.r != 0;
    }
    return false;
}

// Expands each texel to four bytes. The source must hold texels * bitCount / 8 bytes, which
// ReadDds ensures by its size check. For 8-bit luminance with masks 0x0F and alpha 0xF0, texel
// 0xA5 has luminance 5 and alpha 10, giving the bytes 55 55 55 AA.
std::vector<std::uint8_t> ConvertMasked(const std::uint8_t* src, std::size_t texels,
                                        const PixelFormat& pf, bool hasAlpha) {
    const std::uint32_t bytes = pf.bitCount / 8;
    const bool luminance = (pf.flags & kPfRgb) == 0;
    // Luminance feeds the red mask to all three colours. Without alpha the mask is forced to 0, so
    // Get returns the 255 passed below and the texel is opaque.
    const MaskChannel r(pf.r), g(luminance ? pf.r : pf.g), b(luminance ? pf.r : pf.b),
        a(hasAlpha ? pf.a : 0);
    std::vector<std::uint8_t> out(texels * 4);
    for (std::size_t i = 0; i < texels; ++i) {
        std::uint32_t texel = 0;
        for (std::uint32_t k = 0; k < bytes; ++k) {
            texel |= static_cast<std::uint32_t>(src[i * bytes + k]) << (8 * k);
        }
        // Blue comes first because A8R8G8B8 and X8R8G8B8 keep their lowest byte first in memory.
        out[4 * i + 0] = b.Get(texel, 0);
        out[4 * i + 1] = g.Get(texel, 0);
        out[4 * i + 2] = r.Get(texel, 0);
        out[4 * i + 3] = a.Get(texel, 255);
    }
    return out;
}

} // namespace

// The order of the checks carries the safety of the later steps: header size before fields, format
// and extent before level sizes, and the total before any copy.
HRESULT ReadDds(const std::uint8_t* data, std::size_t size, const std::string& name, Image& out,
                std::string* error) {
    if (size < 4 || Read32(data) != kMagic) {
        return Fail(error, kErrInvalidData, name, "not a DDS file (no \"DDS \" signature)");
    }
    // Past this point every read from the 124-byte header is in bounds.
    if (size < kDataOffset) {
        return Fail(error, kErrInvalidData, name,
                    fmt::format("truncated DDS header ({} of {} bytes)", size, kDataOffset));
    }
    // Offsets from h are 4 less than those WriteDds uses, which count from the start of the file:
    // width is h + 12 here and 16 there.
    const std::uint8_t* h = data + kHeaderOffset;
    if (Read32(h) != kHeaderSize) {
        return Fail(error, kErrInvalidData, name,
                    fmt::format("DDS header size is {}, not {}", Read32(h), kHeaderSize));
    }
    const std::uint32_t flags = Read32(h + 4);
    const std::uint32_t height = Read32(h + 8);
    const std::uint32_t width = Read32(h + 12);
    // The pitch or linear size at h + 16 is skipped; level sizes come from format and extent
    // alone.
    std::uint32_t depth = Read32(h + 20);
    std::uint32_t mipCount = Read32(h + 24);
    PixelFormat pf;
    pf.flags = Read32(h + 76);
    pf.fourCC = Read32(h + 80);
    pf.bitCount = Read32(h + 84);
    pf.r = Read32(h + 88);
    pf.g = Read32(h + 92);
    pf.b = Read32(h + 96);
    pf.a = Read32(h + 100);
    const std::uint32_t caps2 = Read32(h + 108);

    if (caps2 & kCaps2Cubemap) {
        return Fail(error, kErrInvalidData, name, "cube maps are not supported");
    }
    // The depth flag alone makes a volume only above depth 1, while the volume cap does so at any
    // depth. An extended header overrides this result below.
    bool volume = (caps2 & kCaps2Volume) != 0 || ((flags & kFlagDepth) != 0 && depth > 1);
    std::size_t offset = kDataOffset;

    Format format = Format::Unknown;
    bool generic = false;
    bool genericAlpha = false;
    if (pf.flags & kPfFourCC) {
        if (pf.fourCC == FourCC('D', 'X', '1', '0')) {
            if (size < kDataOffset + kExtendedSize) {
                return Fail(error, kErrInvalidData, name,
                            fmt::format("truncated extended DDS header ({} of {} bytes)", size,
                                        kDataOffset + kExtendedSize));
            }
            const std::uint8_t* x = data + kDataOffset;
            const std::uint32_t dxgi = Read32(x), dimension = Read32(x + 4), misc = Read32(x + 8),
                                arraySize = Read32(x + 12);
            // Level 0 now starts at 128 + 20 = 148.
            offset += kExtendedSize;
            if (misc & kMiscTextureCube) {
                return Fail(error, kErrInvalidData, name, "cube maps are not supported");
            }
            // An array size of 0 is accepted like 1.
            if (arraySize > 1) {
                return Fail(error, kErrInvalidData, name,
                            fmt::format("texture arrays ({} images) are not supported", arraySize));
            }
            for (const DxgiFormat& d : kDxgiFormats) {
                if (d.code == dxgi) {
                    format = d.format;
                }
            }
            if (format == Format::Unknown) {
                return Fail(error, kErrInvalidData, name,
                            fmt::format("unsupported DDS pixel format (extended format {})", dxgi));
            }
            // The extended header's dimension replaces the guess from the legacy flags, even when
            // those say volume.
            volume = dimension == kDimension3D;
        } else {
            for (const FourCCFormat& f : kFourCCFormats) {
                if (f.code == pf.fourCC) {
                    format = f.format;
                }
            }
            if (format == Format::Unknown) {
                return Fail(error, kErrInvalidData, name,
                            fmt::format("unsupported DDS pixel format (four-character code {})",
                                        FourCCText(pf.fourCC)));
            }
        }
    } else {
        // Same alpha rule as in Matches, so both paths agree on whether a file has alpha.
        const bool alphaPixels = (pf.flags & kPfAlphaPixels) != 0 && pf.a != 0;
        for (const MaskFormat& m : kMaskFormats) {
            if (Matches(m, pf)) {
                format = m.format;
                break;
            }
        }
        // Tried after the table, so layouts the device has are copied without conversion. 24-bit
        // RGB has no row and ends up here as X8R8G8B8.
        if (format == Format::Unknown && IsGenericMask(pf)) {
            generic = true;
            genericAlpha = alphaPixels;
            format = genericAlpha ? Format::A8R8G8B8 : Format::X8R8G8B8;
        }
        if (format == Format::Unknown) {
            return Fail(error, kErrInvalidData, name,
                        fmt::format("unsupported DDS pixel format (flags 0x{:X}, {} bits, masks "
                                    "0x{:X} 0x{:X} 0x{:X} 0x{:X})",
                                    pf.flags, pf.bitCount, pf.r, pf.g, pf.b, pf.a));
        }
    }

    if (width == 0 || height == 0 || width > kMaxExtent || height > kMaxExtent) {
        return Fail(error, kErrInvalidData, name,
                    fmt::format("bad DDS image size {} x {}", width, height));
    }
    // A 2D image gets depth 1 whatever the header says, and a volume with depth 0 counts as one
    // slice.
    if (!volume || depth == 0) {
        depth = volume ? std::max(depth, 1u) : 1u;
    }
    if (depth > kMaxExtent) {
        return Fail(error, kErrInvalidData, name, fmt::format("bad DDS volume depth {}", depth));
    }
    // A count of 0 means one level. The upper limit bounds the loops below, which trust mipCount.
    mipCount = std::max(mipCount, 1u);
    const std::uint32_t fullChain = FullMipCount(width, height, depth);
    if (mipCount > fullChain) {
        return Fail(error, kErrInvalidData, name,
                    fmt::format("{} mip levels for a {} x {} x {} image (at most {})", mipCount,
                                width, height, depth, fullChain));
    }

    // The data of every level, in the file's layout, must lie inside the file.
    const std::uint32_t fileBytesPerTexel = generic ? pf.bitCount / 8 : 0;
    // Starts at the data offset so the sum compares directly with the file size: a 4 x 4 image of
    // 24-bit texels with one level needs 128 + 4 * 4 * 3 = 176 bytes.
    std::uint64_t needed = offset;
    for (std::uint32_t level = 0; level < mipCount; ++level) {
        const LevelExtent e = MipExtent(width, height, depth, level);
        // The cast comes first so the whole product is 64-bit; 65536 x 65536 alone would wrap to 0
        // in 32 bits.
        needed += generic
                      ? static_cast<std::uint64_t>(e.width) * e.height * e.depth * fileBytesPerTexel
                      : LevelBytes(format, e);
    }
    if (needed > size) {
        return Fail(error, kErrInvalidData, name,
                    fmt::format("truncated DDS data: {} x {} x {} {} with {} level(s) needs {} "
                                "bytes, the file has {}",
                                width, height, depth, FormatName(format), mipCount, needed, size));
    }

    // Built locally and moved out at the end, which leaves the caller's image alone if anything
    // fails.
    Image image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.volume = volume;
    image.levels.reserve(mipCount);
    for (std::uint32_t level = 0; level < mipCount; ++level) {
        const LevelExtent e = MipExtent(width, height, depth, level);
        if (generic) {
            const std::size_t texels = static_cast<std::size_t>(e.width) * e.height * e.depth;
            image.levels.push_back(ConvertMasked(data + offset, texels, pf, genericAlpha));
            // Advances by the file's texel size, not the converted one: 24-bit texels take 3 bytes
            // here but 4 in the image.
            offset += texels * fileBytesPerTexel;
        } else {
            const std::size_t bytes = LevelBytes(format, e);
            image.levels.emplace_back(data + offset, data + offset + bytes);
            offset += bytes;
        }
    }
    out = std::move(image);
    return S_OK;
}

// All checks come before the first write to out, so a refused image leaves the caller's buffer as
// it was.
bool WriteDds(const Image& image, std::vector<std::uint8_t>& out, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = what;
        }
        return false;
    };
    if (!IsImageFormat(image.format)) {
        return fail(fmt::format("format {} has no DDS form", FormatName(image.format)));
    }
    // Zero extents are caught before FullMipCount is called with them.
    if (image.width == 0 || image.height == 0 || image.depth == 0 || image.levels.empty() ||
        image.LevelCount() > FullMipCount(image.width, image.height, image.depth)) {
        return fail(fmt::format("bad image extent {} x {} x {} with {} level(s)", image.width,
                                image.height, image.depth, image.LevelCount()));
    }
    std::size_t total = kDataOffset;
    for (std::uint32_t level = 0; level < image.LevelCount(); ++level) {
        const std::size_t bytes = LevelBytes(image.format, image.Extent(level));
        // Must be exact: the buffer is sized from these computed sizes, but the copy at the end
        // uses the vectors' own sizes.
        if (image.levels[level].size() != bytes) {
            return fail(fmt::format("level {} holds {} bytes, its extent needs {}", level,
                                    image.levels[level].size(), bytes));
        }
        total += bytes;
    }

    const bool volume = image.volume || image.depth > 1;
    const bool compressed = gfx::IsCompressed(image.format);
    std::uint32_t flags = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat;
    // Tells which meaning the field at offset 20 has: the bytes of all of level 0 when compressed,
    // otherwise of one row.
    flags |= compressed ? kFlagLinearSize : kFlagPitch;
    if (image.LevelCount() > 1) {
        flags |= kFlagMipCount;
    }
    if (volume) {
        flags |= kFlagDepth;
    }
    std::uint32_t caps = kCapsTexture;
    if (image.LevelCount() > 1) {
        caps |= kCapsComplex | kCapsMipmap;
    }
    if (volume) {
        caps |= kCapsComplex;
    }

    PixelFormat pf;
    // A format has at most one row across both tables, so the loops can't overwrite each other's
    // result.
    for (const FourCCFormat& f : kFourCCFormats) {
        if (f.format == image.format) {
            pf.flags = kPfFourCC;
            pf.fourCC = f.code;
        }
    }
    for (const MaskFormat& m : kMaskFormats) {
        if (m.format == image.format) {
            pf = {m.flags, 0, m.bitCount, m.r, m.g, m.b, m.a};
        }
    }

    // Zero filling covers the header fields that are not written below.
    out.assign(total, 0);
    Write32(out, 0, kMagic);
    Write32(out, 4, kHeaderSize);
    Write32(out, 8, flags);
    Write32(out, 12, image.height);
    Write32(out, 16, image.width);
    Write32(out, 20,
            static_cast<std::uint32_t>(compressed ? image.levels[0].size() : image.RowPitch(0)));
    // A 2D image stores 0, which ReadDds turns back into depth 1.
    Write32(out, 24, volume ? image.depth : 0);
    Write32(out, 28, image.LevelCount());
    // Size of the pixel format block itself, from offset 76 up to 108.
    Write32(out, 76, 32);
    Write32(out, 80, pf.flags);
    Write32(out, 84, pf.fourCC);
    Write32(out, 88, pf.bitCount);
    Write32(out, 92, pf.r);
    Write32(out, 96, pf.g);
    Write32(out, 100, pf.b);
    Write32(out, 104, pf.a);
    Write32(out, 108, caps);
    Write32(out, 112, volume ? kCaps2Volume : 0);
    std::size_t offset = kDataOffset;
    for (const auto& level : image.levels) {
        std::memcpy(out.data() + offset, level.data(), level.size());
        offset += level.size();
    }
    return true;
}

} // namespace assets
