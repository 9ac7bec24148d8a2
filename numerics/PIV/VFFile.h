#pragma once
// The ".vf" vector-field file (little-endian, no padding), G = grid size:
//
//   offset 0   uint32   width G
//   offset 4   uint32   height G
//   offset 8   uint8    bits per component, 32 or 16
//   offset 9   float32[4] (16 bits only) the statistics texel, R G B A (numerics/PIV/PIVField.h)
//   then       G rows from the top, G texels per row, four components R G B A each, as float32
//              or as IEEE half floats (16-bit values to be read with the statistics' scale)
//
// Size: 9 + 16 G^2 bytes (32 bits) or 25 + 8 G^2 bytes (16 bits).
#include <cstdint>
#include <string>
#include <vector>

namespace piv {

struct VFField {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 0;
    float statistics[4] = {0.0f, 0.0f, 0.0f, 0.0f}; ///< 16-bit files only
    std::vector<float> texels;      ///< width x height x 4 values, decoded from 16 bits
    std::vector<std::uint16_t> raw; ///< 16-bit files: the stored halves
};

/// The bytes of a file. `pTexels` holds G x G x 4 floats (bits 32) or halves (bits 16).
std::vector<std::uint8_t> EncodeVF(std::uint32_t grid, int bits, const float statistics[4],
                                   const void* pTexels);
/// Reads and checks a file (header, size); false with `error` set when it is not a ".vf" file.
bool ReadVF(const std::string& path, VFField& out, std::string* error = nullptr);
/// Writes `bytes` to a temporary file beside `path`, checks every write and the close, and
/// renames it over `path`; on any failure the temporary file is removed and `path` is as it
/// was.
bool WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace piv
