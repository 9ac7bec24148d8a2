#pragma once
// How each format lives in GL: internal format, transfer format and type (in the original CPU
// byte order), and the swizzle that makes sampling return what the original returned
// (missing channels read as 1, luminance replicated, X8 alpha = 1). Platform-internal.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/Format.h"

namespace gfx {

struct GLFormatInfo {
    unsigned internalFormat = 0; // 0: no GL texture format
    unsigned transferFormat = 0; // for glTextureSubImage / glGetTextureImage
    unsigned transferType = 0;
    int swizzle[4] = {0, 0, 0, 0}; // GL_RED..GL_ONE, GL_ZERO
    bool swizzled = false;          // false: identity
    bool renderable = false;       // usable as a colour render target
    bool depth = false;
    bool stencil = false;
    bool compressed = false;
};

const GLFormatInfo& GLFormatOf(Format format);

/// Bytes of a tightly packed w x h x d region (block rows for DXT).
std::size_t FormatRegionBytes(Format format, std::uint32_t w, std::uint32_t h, std::uint32_t d);
/// Bytes of one row (one row of 4x4 blocks for DXT) of a width.
std::uint32_t FormatRowPitch(Format format, std::uint32_t width);
/// Rows of memory (block rows for DXT) of a height.
std::uint32_t FormatRowCount(Format format, std::uint32_t height);
/// Encodes a 0xAARRGGBB colour as one texel of `format` (as the original's fill did); returns
/// the bytes written (0 for formats that cannot be filled: compressed, depth, index).
std::size_t EncodeColor(Format format, std::uint32_t argb, std::uint8_t* out);

/// Sets tight pixel packing (alignment 1, no row length or skips, no pixel buffers).
void PixelStoreTight();
/// Uploads a tightly packed region (x, y, z, w, h, d) of `format` into a level of a GL texture
/// (2D when `volume` is false).
void UploadRegion(unsigned glName, bool volume, std::uint32_t level, Format format,
                  std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w,
                  std::uint32_t h, std::uint32_t d, const void* data);
/// Reads a whole level of a GL texture, tightly packed.
void DownloadLevelData(unsigned glName, std::uint32_t level, Format format, void* out,
                       std::size_t bytes);

} // namespace gfx
