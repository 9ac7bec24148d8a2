#pragma once
// Our DDS codec. Reads the legacy header (RGB, luminance and alpha masks; DXT1/3/5 and the
// float formats given by their format numbers as four-character codes) and the extended header
// for the same formats; 2D images and volumes with their mip levels. Cube maps and arrays are
// refused. Writes every format an Image holds, with the legacy header.
//
//   file = "DDS " | header (124 bytes) | [extended header (20 bytes)] | level 0 | level 1 | ...
//   a volume level holds its slices one after another; rows are tightly packed.
#include "platform/assets/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

/// Decodes a DDS file in memory. Every size field is checked against the data before a byte is
/// read; `name` is used in messages. `out` is untouched on failure.
HRESULT ReadDds(const std::uint8_t* data, std::size_t size, const std::string& name, Image& out,
                std::string* error = nullptr);

/// Encodes an image as a DDS file; false (and `error`) for an image whose level sizes do not
/// match its extent or whose format has no DDS form.
bool WriteDds(const Image& image, std::vector<std::uint8_t>& out, std::string* error = nullptr);

} // namespace assets
