/*
 * Checks the conversions between 32-bit floats and 16-bit halves in both directions. Tables of
 * hand-worked values pin down rounding, overflow and denormals, then a loop sends all 65536 half
 * patterns to float and back, which catches errors the tables miss. NaNs are tested apart, because
 * they compare unequal to themselves and their payload may change. The array forms are held to the
 * results of the single-value forms.
 */
#include "platform/math/Math.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace math;

namespace {

// Powers of two are exact in a float down to its denormals, so the sums built from them in the
// tables hit ties precisely, with no rounding of their own.
float Pow2(int e) { return std::ldexp(1.0f, e); }

// One row serves either direction: value is the input and bits the result for Float32To16, and the
// reverse for Float16To32.
struct HalfCase {
    const char* name;
    float value;
    Float16 bits;
};

} // namespace

// Hand-worked binary16 encodings, with the ties that decide round-to-nearest-even.
TEST(Half, FloatToHalfTable) {
    const float inf = std::numeric_limits<float>::infinity();
    // A half keeps 10 mantissa bits, so the step above 1 is 2^-10. 1 + 2^-11 is midway between
    // 0x3C00 and 0x3C01 and goes to the even 0x3C00; 1 + 3 * 2^-11 is midway between 0x3C01 and
    // 0x3C02 and goes up. Near 65504 the step is 32, so the tie with overflow is at 65504 + 16 =
    // 65520.
    const HalfCase cases[] = {
        {"zero", 0.0f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"half", 0.5f, 0x3800},
        {"third", 1.0f / 3.0f, 0x3555},
        {"tenth", 0.1f, 0x2E66},
        {"largest", 65504.0f, 0x7BFF},
        {"just below the overflow tie", 65519.996f, 0x7BFF},
        {"overflow tie rounds to infinity", 65520.0f, 0x7C00},
        {"too large", 1e6f, 0x7C00},
        {"too large negative", -1e30f, 0xFC00},
        {"infinity", inf, 0x7C00},
        {"negative infinity", -inf, 0xFC00},
        {"tie to even down", 1.0f + Pow2(-11), 0x3C00},
        {"tie to even up", 1.0f + 3 * Pow2(-11), 0x3C02},
        {"above the tie", 1.0f + Pow2(-11) + Pow2(-20), 0x3C01},
        {"below the tie", 1.0f + Pow2(-11) - Pow2(-20), 0x3C00},
        {"mantissa carry into exponent", 2.0f - Pow2(-12), 0x4000},
        {"smallest normal", Pow2(-14), 0x0400},
        {"largest denormal", Pow2(-14) - Pow2(-24), 0x03FF},
        {"denormal tie rounds up to the smallest normal", Pow2(-14) - Pow2(-25), 0x0400},
        {"smallest denormal", Pow2(-24), 0x0001},
        {"negative smallest denormal", -Pow2(-24), 0x8001},
        {"half the smallest denormal ties to zero", Pow2(-25), 0x0000},
        {"just above half the smallest denormal", Pow2(-25) * 1.0001f, 0x0001},
        {"denormal tie to even", 3 * Pow2(-25), 0x0002},
        {"denormal", 5 * Pow2(-24), 0x0005},
        {"far below the denormals", 1e-10f, 0x0000},
        {"negative far below", -1e-10f, 0x8000},
        {"float denormal", std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const HalfCase& c : cases) {
        EXPECT_EQ(Float32To16(c.value), c.bits) << c.name;
    }
}

TEST(Half, HalfToFloatTable) {
    const HalfCase cases[] = {
        {"smallest denormal", Pow2(-24), 0x0001},
        {"largest denormal", Pow2(-14) - Pow2(-24), 0x03FF},
        {"denormal with low bits", 0x155 * Pow2(-24), 0x0155},
        {"smallest normal", Pow2(-14), 0x0400},
        {"largest", 65504.0f, 0x7BFF},
        {"one and a step", 1.0f + Pow2(-10), 0x3C01},
        {"minus one and a half", -1.5f, 0xBE00},
        {"negative infinity", -std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const HalfCase& c : cases) {
        EXPECT_EQ(Float16To32(c.bits), c.value) << c.name;
    }
    // Needs signbit because -0.0f == 0.0f, so the comparison after it would pass for either sign.
    EXPECT_TRUE(std::signbit(Float16To32(0x8000)));
    EXPECT_EQ(Float16To32(0x8000), 0.0f);
    EXPECT_TRUE(std::isnan(Float16To32(0x7E00)));
    EXPECT_TRUE(std::isnan(Float16To32(0xFC01)));
}

TEST(Half, EveryHalfRoundTripsThroughFloat) {
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const Float16 h = static_cast<Float16>(bits);
        const float f = Float16To32(h);
        // All exponent bits set means infinity when the mantissa is zero and NaN otherwise.
        const bool isNan = (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
        if (isNan) {
            ASSERT_TRUE(std::isnan(f)) << std::hex << bits;
            const Float16 back = Float32To16(f);
            ASSERT_EQ(back & 0x7C00, 0x7C00) << std::hex << bits;
            ASSERT_NE(back & 0x03FF, 0) << std::hex << bits; // still a NaN, not infinity
            ASSERT_EQ(back & 0x8000, h & 0x8000) << std::hex << bits;
        } else {
            // A float represents each non-NaN half exactly, so the way back has nothing to round
            // and must give the same bits, the sign of zero included.
            ASSERT_EQ(Float32To16(f), h) << std::hex << bits;
        }
    }
}

TEST(Half, NanWithALowPayloadStaysNan) {
    // Only the lowest float mantissa bit set: the payload shifted away must not leave infinity.
    const float nan = std::bit_cast<float>(0x7F800001u);
    const Float16 h = Float32To16(nan);
    EXPECT_EQ(h & 0x7C00, 0x7C00);
    EXPECT_NE(h & 0x03FF, 0);
    EXPECT_EQ(Float32To16(-std::numeric_limits<float>::quiet_NaN()) & 0x8000, 0x8000);
}

TEST(Half, ArrayFormsConvertEachElement) {
    const float in[] = {1.0f, -2.0f, 65504.0f, 0.1f, Pow2(-24)};
    Float16 half[5] = {};
    float out[5] = {};
    Float32To16Array(half, in, 5);
    Float16To32Array(out, half, 5);
    const Float16 expected[] = {0x3C00, 0xC000, 0x7BFF, 0x2E66, 0x0001};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(half[i], expected[i]) << i;
        EXPECT_EQ(out[i], Float16To32(expected[i])) << i;
    }
    // Rounding to 11 significant bits, the implicit one included, is off by at most 2^-11 of the
    // value, which sets the tolerance.
    EXPECT_NEAR(out[3], 0.1f, 0.1f * Pow2(-11));
    Float32To16Array(half, in, 0); // an empty array touches nothing
    EXPECT_EQ(half[0], 0x3C00);
}
