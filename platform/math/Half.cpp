// IEEE binary16 conversion by bit manipulation, so the rounding (nearest, ties to even) does
// not depend on the compiler or the processor's conversion instructions.
#include "platform/math/Math.h"

#include <bit>

namespace math {

Float16 Float32To16(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFF) {
        if (mantissa == 0) {
            return static_cast<Float16>(sign | 0x7C00u); // infinity
        }
        // NaN: keep the top payload bits and make sure it stays a (quiet) NaN.
        return static_cast<Float16>(sign | 0x7E00u | (mantissa >> 13));
    }

    // Unbiased exponent; binary16 normals cover -14..15.
    const int e = static_cast<int>(exponent) - 127;
    if (e > 15) {
        return static_cast<Float16>(sign | 0x7C00u);
    }
    if (e >= -14) {
        // Normal: 10 mantissa bits kept, 13 rounded away. A carry out of the mantissa moves
        // into the exponent, which also turns 65520 and above into infinity.
        std::uint32_t h = (static_cast<std::uint32_t>(e + 15) << 10) | (mantissa >> 13);
        const std::uint32_t rest = mantissa & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) {
            ++h;
        }
        return static_cast<Float16>(sign | h);
    }
    if (e < -25) {
        return static_cast<Float16>(sign); // below half the smallest denormal: zero
    }
    // Denormal: value = m * 2^-24 with m = (1.mantissa) * 2^(e + 24).
    mantissa |= 0x800000u;
    const int shift = -e - 1; // 14..24: bits of the 24-bit significand dropped
    std::uint32_t h = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u))) {
        ++h; // may carry into the smallest normal, which is the right answer
    }
    return static_cast<Float16>(sign | h);
}

float Float16To32(Float16 h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Denormal: normalise into a binary32 normal.
        int e = -14;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        mantissa &= 0x3FFu;
        bits = sign | (static_cast<std::uint32_t>(e + 127) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

void Float32To16Array(Float16* out, const float* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = Float32To16(in[i]);
    }
}

void Float16To32Array(float* out, const Float16* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = Float16To32(in[i]);
    }
}

} // namespace math
