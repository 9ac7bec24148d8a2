#pragma once
// CPU images: the texel data of a 2D image or a volume with its mip levels, in one of the
// device formats and the original CPU byte order (A8R8G8B8 is B, G, R, A in memory).
#include "platform/assets/Status.h"
#include "platform/gfx/Format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

/// Width, height and depth of one mip level: each halves per level and stops at 1.
struct LevelExtent {
    std::uint32_t width = 1, height = 1, depth = 1;
};

/// The kind of file an image was read from.
enum class ImageFileType { Bmp, Jpg, Tga, Png, Dds, Other };

/// Image data: level 0 first, every level tightly packed (rows, then slices); block-compressed
/// formats store rows of 4x4 blocks.
struct Image {
    gfx::Format format = gfx::Format::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1; // 1 for a 2D image
    bool volume = false;     // the file described a volume (a 3D texture), even of depth 1
    ImageFileType fileType = ImageFileType::Other;
    std::vector<std::vector<std::uint8_t>> levels;

    std::uint32_t LevelCount() const { return static_cast<std::uint32_t>(levels.size()); }
    LevelExtent Extent(std::uint32_t level) const;
    /// Bytes of one row of texels (or of 4x4 blocks) of a level.
    std::size_t RowPitch(std::uint32_t level) const;
    /// Bytes of one depth slice of a level.
    std::size_t SlicePitch(std::uint32_t level) const;
};

/// Extent of `level` of an image of the given size.
LevelExtent MipExtent(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                      std::uint32_t level);
/// Number of levels of a full mip chain, down to 1x1x1.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height, std::uint32_t depth = 1);
/// Bytes of one row of `width` texels (block rows for compressed formats); 0 for formats that
/// images cannot hold.
std::size_t RowBytes(gfx::Format format, std::uint32_t width);
/// Number of rows of a level `height` texels high (block rows for compressed formats).
std::uint32_t RowCount(gfx::Format format, std::uint32_t height);
/// Bytes of a tightly packed level.
std::size_t LevelBytes(gfx::Format format, LevelExtent extent);

/// True for the formats an Image can carry (colour and float formats, DXT1/3/5).
bool IsImageFormat(gfx::Format format);

/// Reads an image file: DDS through our reader (formats as stored, DXT kept compressed, every
/// level and slice), PNG, JPG, BMP and TGA through stb (as A8R8G8B8, one level, at most 16384
/// texels on a side). The path goes
/// through the resolver. On failure `out` is left empty and `error`, when given, says what went
/// wrong with which file.
HRESULT LoadImageFile(const std::string& path, Image& out, std::string* error = nullptr);
/// The same for a file already in memory; `name` is used in messages.
HRESULT LoadImageMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                        Image& out, std::string* error = nullptr);

/// Writes an image as DDS (every format an Image can hold, all levels, volumes).
HRESULT SaveDds(const std::string& path, const Image& image, std::string* error = nullptr);
/// Writes RGBA bytes, top row first, as a PNG (screenshots).
HRESULT SavePng(const std::string& path, std::uint32_t width, std::uint32_t height,
                const std::uint8_t* rgba, std::string* error = nullptr);
/// File types that images can be written as.
enum class SaveFormat { Bmp, Jpg, Tga, Png, Dds };

/// Writes an image: DDS keeps every level, slice and the format; the other types take level 0
/// (slice 0) converted to 8-bit RGBA, and JPG drops alpha.
HRESULT SaveImageFile(const std::string& path, SaveFormat format, const Image& image,
                      std::string* error = nullptr);

} // namespace assets
