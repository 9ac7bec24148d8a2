// The butterfly tables and pass coordinates of the block FFT, and a CPU run of the table's pass
// formulas against a direct DFT, so a table fault shows apart from the shader.
#include "numerics/filterutilities/gpuFFT.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Complex = std::complex<double>;

TEST(gpuFFTTable, BitReverse) {
    // The second argument is the number of bits to mirror: 00001 becomes 10000, which is 16, and
    // 110 below becomes 011, which is 3.
    EXPECT_EQ(gpuFFT::BitReverse(1, 5), 16);
    EXPECT_EQ(gpuFFT::BitReverse(6, 3), 3);
    EXPECT_EQ(gpuFFT::BitReverse(0, 4), 0);
    EXPECT_EQ(gpuFFT::BitReverse(1, 1), 1);
}

TEST(gpuFFTTable, PassCoordinatesOf512By32) {
    // P = 5, twelve rows: forward 0.5/12 .. 4.5/12, inverse 5.5/12 .. 9.5/12, reorder 10.5/12.
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(gpuFFT::StagePassCoordinate(5, 0, k), (0.5f + k) / 12.0f);
        EXPECT_FLOAT_EQ(gpuFFT::StagePassCoordinate(5, 1, k), (5.5f + k) / 12.0f);
    }
    EXPECT_FLOAT_EQ(gpuFFT::ReorderPassCoordinate(5), 10.5f / 12.0f);
    // Four floats for each texel, and one texel for each position in the texture width, not just
    // in one block.
    EXPECT_EQ(gpuFFT::BuildTable(512, 32).size(), 512u * 12u * 4u);
    EXPECT_EQ(gpuFFT::BuildTable(2, 2).size(), 2u * 4u * 4u); // P = 1: four rows
}

TEST(gpuFFTTable, StageTexelsFollowTheButterflyRule) {
    const int W = 64, L = 16, P = 4;
    const std::vector<float> t = gpuFFT::BuildTable(W, L);
    for (int dir = 0; dir < 2; ++dir) {
        for (int r = 0; r < P; ++r) {
            // Half the butterfly span, halved at each stage: 8, 4, 2, 1 for L = 16.
            const int h = L >> (r + 1);
            for (int p = 0; p < W; ++p) {
                // Forward stages fill rows 0 to 3 and inverse stages rows 4 to 7, with four floats
                // per position.
                const float* x = &t[4 * (static_cast<size_t>(W) * (P * dir + r) + p)];
                const int local = p % L;
                const int block = (p / L) * L;
                // Both positions of a butterfly name the same pair of inputs. For r = 1 and p =
                // 21, h is 4, local is 5 and block is 16; 5 % 8 is not below 4, so the pair is 17
                // and 21.
                const bool firstHalf = (local % (2 * h)) < h;
                const int first = block + (firstHalf ? local : local - h);
                const int second = block + (firstHalf ? local + h : local);
                // Indices are stored divided by W. With W a power of two the division is exact in
                // float.
                ASSERT_FLOAT_EQ(x[3] * W, static_cast<float>(first)) << p;
                ASSERT_FLOAT_EQ(x[2] * W, static_cast<float>(second)) << p;
                // For that same p = 21, local / h is 1, its 4-bit reversal is 8, and theta is pi.
                // The factor is -1, so the second half of a butterfly subtracts where the first
                // half adds.
                const double theta = (dir == 0 ? 1.0 : -1.0) * 2.0 * std::numbers::pi *
                                     gpuFFT::BitReverse(local / h, P) / L;
                ASSERT_NEAR(x[0], std::cos(theta), 1e-6);
                ASSERT_NEAR(x[1], std::sin(theta), 1e-6);
            }
        }
    }
    // The reorder row restarts the bit reversal in every block; the last row is empty.
    for (int p = 0; p < W; ++p) {
        const int s0 = (p / L) * L;
        // The reorder row follows the 2 * P stage rows. For p = 17 the block starts at 16 and 1
        // reverses to 8, so the entry points to 24.
        EXPECT_FLOAT_EQ(t[4 * (static_cast<size_t>(W) * 2 * P + p)] * W,
                        static_cast<float>(s0 + gpuFFT::BitReverse(p - s0, P)));
        EXPECT_EQ(t[4 * (static_cast<size_t>(W) * (2 * P + 1) + p)], 0.0f);
    }
}

TEST(gpuFFTTable, WholeTextureReorderIsPlainBitReversal) {
    const std::vector<float> t = gpuFFT::BuildTable(32, 32);
    for (int p = 0; p < 32; ++p) {
        // Row 10 is the reorder row for P = 5. A single block starts at 0, so no offset is added
        // to the reversed index.
        EXPECT_FLOAT_EQ(t[4 * (32 * 10 + p)] * 32, static_cast<float>(gpuFFT::BitReverse(p, 5)));
    }
}

// Runs the stage and reorder formulas over a table on the CPU.
std::vector<Complex> RunTable(const std::vector<float>& t, int W, int P, int dir,
                              std::vector<Complex> x) {
    for (int k = 0; k < P; ++k) {
        // Results go to a separate array because both positions of a butterfly read the old values
        // of the pair.
        std::vector<Complex> out(W);
        for (int p = 0; p < W; ++p) {
            const float* e = &t[4 * (static_cast<size_t>(W) * (P * dir + k) + p)];
            // Rounding turns the stored fraction back into a whole index; plain truncation could
            // land one too low.
            const int z = static_cast<int>(std::lround(e[2] * W));
            const int w = static_cast<int>(std::lround(e[3] * W));
            // The factor applies to the second input alone. Its sign is already in the table, so
            // sum and difference use one formula.
            out[p] = x[w] + Complex(e[0], e[1]) * x[z];
        }
        x = out;
    }
    // The stages leave each block in bit-reversed order; this last lookup puts the frequencies in
    // their natural places.
    std::vector<Complex> out(W);
    for (int p = 0; p < W; ++p) {
        out[p] = x[std::lround(t[4 * (static_cast<size_t>(W) * 2 * P + p)] * W)];
    }
    return out;
}

TEST(gpuFFTTable, PassFormulasGiveTheBlockDft) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const auto& [W, L] : {std::pair{2, 2}, {8, 2}, {16, 16}, {64, 8}, {128, 32}}) {
        int P = 0;
        // Finds log2 of L, for example 5 for 32. L has to be a power of two, as P would otherwise
        // be rounded up.
        while ((1 << P) < L) {
            ++P;
        }
        const std::vector<float> t = gpuFFT::BuildTable(W, L);
        std::vector<Complex> x(W);
        for (Complex& c : x) {
            c = Complex(dist(gen), dist(gen));
        }
        for (int dir = 0; dir < 2; ++dir) {
            // RunTable takes x by value, so both directions start from the same input.
            const std::vector<Complex> got = RunTable(t, W, P, dir, x);
            const double sign = dir == 0 ? 1.0 : -1.0;
            for (int p = 0; p < W; ++p) {
                const int s0 = (p / L) * L;
                Complex expect = 0.0;
                for (int n = 0; n < L; ++n) {
                    expect += x[s0 + n] *
                              std::polar(1.0, sign * 2.0 * std::numbers::pi * (p - s0) * n / L);
                }
                // The table holds single-precision factors, which limits the accuracy although the
                // sums are in double.
                ASSERT_NEAR(std::abs(got[p] - expect), 0.0, 1e-5) << W << "/" << L << " " << p;
            }
        }
    }
}

} // namespace
