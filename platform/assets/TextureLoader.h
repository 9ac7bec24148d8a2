#pragma once
// Textures from image files, in the original's shape: size, mip levels and format come from the
// file or from the request; the texel data is converted, resampled, colour-keyed and given its
// mip chain on the CPU, then uploaded. Textures back to files (DDS, PNG, JPG, BMP).
#include "platform/assets/Image.h"
#include "platform/gfx/Device.h"

#include <cstdint>
#include <string>

namespace assets {

/// Size or level count chosen by the loader. For sizes: the file's, rounded up to a power of
/// two (0 means the same). For levels: the whole chain down to 1x1 (0 means the same).
inline constexpr std::uint32_t kDefault = 0xFFFFFFFFu;
/// Size: the file's, as it is.
inline constexpr std::uint32_t kDefaultNonPow2 = 0xFFFFFFFEu;
/// Levels: as many as the file holds (one for PNG, JPG, BMP, TGA).
inline constexpr std::uint32_t kFromFile = 0xFFFFFFFDu;

/// Filters for resizing and for generating mip levels (kDefault: triangle for the image, box for
/// the levels).
namespace ImageFilter {
inline constexpr std::uint32_t None = 1;     // no resampling: crop or pad with transparent black
inline constexpr std::uint32_t Point = 2;    // nearest texel
inline constexpr std::uint32_t Linear = 3;   // treated as Triangle
inline constexpr std::uint32_t Triangle = 4; // tent filter as wide as an output texel
inline constexpr std::uint32_t Box = 5;      // 2x2(x2) average; Triangle when not halving
} // namespace ImageFilter

/// What the file held, before any conversion.
struct ImageInfo {
    std::uint32_t Width = 0, Height = 0, Depth = 1, MipLevels = 1;
    gfx::Format Format = gfx::Format::Unknown;
    gfx::ResourceType ResourceType = gfx::ResourceType::Texture;
    ImageFileType ImageFileFormat = ImageFileType::Other;
};

/// Every default: size rounded up to powers of two, full mip chain, the file's format, managed
/// pool.
HRESULT CreateTextureFromFile(gfx::Device* pDevice, const std::string& path,
                              gfx::Texture** ppTexture, std::string* error = nullptr);

/// width/height: a size, 0 or kDefault (file's, rounded up to powers of two) or kDefaultNonPow2.
/// mipLevels: a count, 0 or kDefault (full chain) or kFromFile. format Unknown = the file's
/// (compressed files stay compressed when nothing forces a decode). colorKey: 0 = none, else the
/// ARGB value whose texels become transparent black. pInfo receives the file's description.
/// On failure *ppTexture is null, the result names the reason, and `error` says which file and
/// why.
HRESULT CreateTextureFromFileEx(gfx::Device* pDevice, const std::string& path, std::uint32_t width,
                                std::uint32_t height, std::uint32_t mipLevels, std::uint32_t usage,
                                gfx::Format format, gfx::Pool pool, std::uint32_t filter,
                                std::uint32_t mipFilter, std::uint32_t colorKey, ImageInfo* pInfo,
                                gfx::Texture** ppTexture, std::string* error = nullptr);

/// The same from an image already in memory (a file read with LoadImageFile); `name` is used in
/// messages and labels.
HRESULT CreateTextureFromImage(gfx::Device* pDevice, const Image& image, const std::string& name,
                               std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                               std::uint32_t usage, gfx::Format format, gfx::Pool pool,
                               std::uint32_t filter, std::uint32_t mipFilter,
                               std::uint32_t colorKey, gfx::Texture** ppTexture,
                               std::string* error = nullptr);

/// A volume texture from a volume DDS (or any image, as a volume of depth 1). Sizes and levels
/// as for 2D textures, with depth beside them.
HRESULT CreateVolumeTextureFromFile(gfx::Device* pDevice, const std::string& path,
                                    gfx::VolumeTexture** ppTexture, std::string* error = nullptr);
HRESULT CreateVolumeTextureFromFileEx(gfx::Device* pDevice, const std::string& path,
                                      std::uint32_t width, std::uint32_t height,
                                      std::uint32_t depth, std::uint32_t mipLevels,
                                      std::uint32_t usage, gfx::Format format, gfx::Pool pool,
                                      std::uint32_t filter, std::uint32_t mipFilter,
                                      std::uint32_t colorKey, ImageInfo* pInfo,
                                      gfx::VolumeTexture** ppTexture, std::string* error = nullptr);

/// The levels of a texture as an image: managed and system-memory textures through a read-only
/// lock, render targets through a copy into system memory. Other default-pool textures cannot
/// be read (E_FAIL).
HRESULT ReadTexture(gfx::Texture* pTexture, Image& out, std::string* error = nullptr);
HRESULT ReadVolumeTexture(gfx::VolumeTexture* pTexture, Image& out, std::string* error = nullptr);

/// Recomputes the levels below `sourceLevel` of a managed or system-memory texture (2D or
/// volume) from that level, each from the one above, with a mip filter (kDefault: box).
HRESULT FilterTexture(gfx::BaseTexture* pTexture, std::uint32_t sourceLevel,
                      std::uint32_t mipFilter, std::string* error = nullptr);

/// Writes a texture: DDS keeps every level and the format; the other file types take level 0
/// converted to 8-bit RGBA (JPG without alpha).
HRESULT SaveTextureToFile(const std::string& path, SaveFormat format, gfx::BaseTexture* pTexture,
                          std::string* error = nullptr);

} // namespace assets
