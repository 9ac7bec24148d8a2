#pragma once
// Surface and buffer formats under their original names, with the original CPU byte order:
// A8R8G8B8 is B, G, R, A in memory; A8L8 is L then A; float formats store R first.
#include <cstdint>

namespace gfx {

enum class Format : std::uint32_t {
    Unknown = 0,
    A8R8G8B8,
    X8R8G8B8,
    A8B8G8R8,
    R5G6B5,
    A8,
    L8,
    A8L8,
    L16,
    R16F,
    G16R16F,
    A16B16G16R16F,
    R32F,
    G32R32F,
    A32B32G32R32F,
    DXT1,
    DXT3,
    DXT5,
    D16,
    D24S8,
    D24X8,
    D32F,
    Index16,
    Index32,
};

/// Bytes per texel (per index for index formats); 0 for block-compressed formats.
constexpr std::uint32_t BytesPerPixel(Format f) {
    switch (f) {
    case Format::A8: case Format::L8: return 1;
    case Format::A8L8: case Format::L16: case Format::R16F: case Format::R5G6B5:
    case Format::D16: case Format::Index16: return 2;
    case Format::A8R8G8B8: case Format::X8R8G8B8: case Format::A8B8G8R8: case Format::G16R16F:
    case Format::R32F: case Format::D24S8: case Format::D24X8: case Format::D32F:
    case Format::Index32: return 4;
    case Format::A16B16G16R16F: case Format::G32R32F: return 8;
    case Format::A32B32G32R32F: return 16;
    default: return 0;
    }
}

constexpr bool IsCompressed(Format f) {
    return f == Format::DXT1 || f == Format::DXT3 || f == Format::DXT5;
}

/// Bytes of one 4x4 block of a compressed format.
constexpr std::uint32_t BytesPerBlock(Format f) { return f == Format::DXT1 ? 8u : 16u; }

constexpr bool IsDepthFormat(Format f) {
    return f == Format::D16 || f == Format::D24S8 || f == Format::D24X8 || f == Format::D32F;
}


/// The format's name as messages show it ("A8R8G8B8", "INDEX16", ...).
constexpr const char* FormatName(Format format) {
    switch (format) {
    case Format::Unknown: return "Unknown";
    case Format::A8R8G8B8: return "A8R8G8B8";
    case Format::X8R8G8B8: return "X8R8G8B8";
    case Format::A8B8G8R8: return "A8B8G8R8";
    case Format::R5G6B5: return "R5G6B5";
    case Format::A8: return "A8";
    case Format::L8: return "L8";
    case Format::A8L8: return "A8L8";
    case Format::L16: return "L16";
    case Format::R16F: return "R16F";
    case Format::G16R16F: return "G16R16F";
    case Format::A16B16G16R16F: return "A16B16G16R16F";
    case Format::R32F: return "R32F";
    case Format::G32R32F: return "G32R32F";
    case Format::A32B32G32R32F: return "A32B32G32R32F";
    case Format::DXT1: return "DXT1";
    case Format::DXT3: return "DXT3";
    case Format::DXT5: return "DXT5";
    case Format::D16: return "D16";
    case Format::D24S8: return "D24S8";
    case Format::D24X8: return "D24X8";
    case Format::D32F: return "D32F";
    case Format::Index16: return "INDEX16";
    case Format::Index32: return "INDEX32";
    }
    return "?";
}

} // namespace gfx
