#pragma once
// Conversions between image formats, resampling, mip generation and the colour key, all on the
// CPU through a float RGBA form. Missing channels read as the original device read them: no
// colour gives 0 (A8), no alpha gives 1, float formats without G or B give 1 there.
#include "platform/assets/Image.h"
#include "platform/math/Types.h"

#include <vector>

namespace assets {

/// Texels of one level (all slices, rows top first) as float RGBA.
std::vector<math::Vector4> DecodeLevel(const Image& image, std::uint32_t level);
/// Encodes float RGBA texels of the given extent into `format` (8-bit channels are clamped to
/// 0..1 and rounded to nearest; DXT blocks through stb's block compressor).
std::vector<std::uint8_t> EncodeLevel(const std::vector<math::Vector4>& texels, LevelExtent extent,
                                      gfx::Format format);

/// The image in another format: an exact copy when the format is the same, otherwise every level
/// decoded and encoded. False when the target is not an image format.
bool ConvertImage(const Image& in, gfx::Format format, Image& out);

/// One 4x4 block of DXT1, DXT3 or DXT5 as 16 texels, row by row, each R, G, B, A bytes.
void DecodeDxtBlock(gfx::Format format, const std::uint8_t* block, std::uint8_t rgba[64]);

/// Resamples float texels of one level to a new extent with a separable triangle filter whose
/// support widens when shrinking; texels beyond the edge repeat the edge.
std::vector<math::Vector4> Resample(const std::vector<math::Vector4>& texels, LevelExtent from,
                                    LevelExtent to);

/// Extends the mip chain to `levelCount` levels (at most the full chain), filtering each new
/// level from the one before: a 2x2(x2) box where a level halves exactly, the triangle filter
/// otherwise or when `box` is false. Existing levels are kept.
void GenerateMips(Image& image, std::uint32_t levelCount, bool box = true);

/// Texels whose 8-bit A8R8G8B8 value equals `argb` become transparent black (0, 0, 0, 0).
/// Works on float texels as decoded from the file.
void ApplyColorKey(std::vector<math::Vector4>& texels, std::uint32_t argb);

} // namespace assets
