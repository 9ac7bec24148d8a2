#pragma once
// The measured vector field as every reader sees it: the velocimetry passes, the filters, the
// 16-bit ".vf" file and the shaders of the projects that advect particles with it.
//
// Result texel (A32B32G32R32F, one per block; row 0 is the top row of blocks, column 0 the left):
//   R  dx  displacement in pixels of the images from image 0 to image 1, +x to the right
//   G  dy  the same, +y downwards (a particle moving +d pixels gives +d)
//   B      height of the correlation peak: the mean product of the two blocks' intensities
//          (0..1 intensity units squared) at the displacement found; 0 for a blank block
//   A      length sqrt(dx^2 + dy^2) in pixels
//
// Statistics texel (1 x 1 A32B32G32R32F) of the raw field, G x G vectors:
//   R  mean dx, G mean dy (pixels)
//   B  outlier limit: outliers threshold x the standard deviation of the vectors about their
//      mean, sqrt(mean |v - mean|^2) (pixels); 0 for a uniform field, which then has no outliers
//   A  16-bit scale s: the largest magnitude of any channel of any texel, at least the 16-bit
//      range's second value (2^-15), so the scale of a zero field stays finite
//
// 16-bit copy (A16B16G16R16F) and 16-bit ".vf" data: every channel c is stored as
//   h = c * range.x / s        (range.x = 65473, a little below the largest half, 65504)
// and read back as c = h * s / range.x, with range the `vf16BitRange` value (65473, 2^-15, 0, 0).
#include <algorithm>
#include <cmath>

namespace piv {

inline constexpr int kChannelDx = 0;
inline constexpr int kChannelDy = 1;
inline constexpr int kChannelPeak = 2;
inline constexpr int kChannelLength = 3;

inline constexpr int kStatMeanDx = 0;
inline constexpr int kStatMeanDy = 1;
inline constexpr int kStatOutlierLimit = 2;
inline constexpr int kStatScale = 3;

/// The default 16-bit range (`vf16BitRange`): 65473 and 2^-15.
inline constexpr float k16BitRange[4] = {65473.0f, 3.0517578e-5f, 0.0f, 0.0f};

/// Factor from field values to 16-bit values for the statistics' scale s.
inline float Scale16(float statScale, const float range[4] = k16BitRange) {
    return range[0] / std::max(statScale, range[1]);
}
inline float Encode16(float value, float statScale, const float range[4] = k16BitRange) {
    return value * Scale16(statScale, range);
}
inline float Decode16(float stored, float statScale, const float range[4] = k16BitRange) {
    return stored / Scale16(statScale, range);
}

/// The same rules in GLSL. Effects that read or write the field carry this text verbatim (a
/// test checks each of them), so the shaders cannot drift from the header.
inline constexpr const char* kGLSL = R"(// --- field encoding (numerics/PIV/PIVField.h) ---
float PIVScale16(vec4 stats, vec4 range) { return range.x / max(stats.w, range.y); }
vec4 PIVEncode16(vec4 v, vec4 stats, vec4 range) { return v * PIVScale16(stats, range); }
vec4 PIVDecode16(vec4 h, vec4 stats, vec4 range) { return h / PIVScale16(stats, range); }
vec4 PIVVector(vec2 d, float peak) { return vec4(d, peak, length(d)); }
// --- end of field encoding ---
)";

} // namespace piv
