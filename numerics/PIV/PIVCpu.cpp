/*
 * Turns an image pair into a displacement field by correlating matching blocks through
 * double-precision FFTs. CpuCorrelate calls Run once for aligned blocks and, with overlap, a
 * second time for blocks moved by half a block, then interleaves the two N x N fields into one of
 * 2N x 2N. Inside Run a block passes through mean removal, the forward transforms, the conjugate
 * product, the inverse transform, the peak search and Fit, and Store writes its texel. Blocks
 * share only scratch buffers that are refilled for each block, so no block depends on another. The
 * block size must be a power of two for the radix-2 transform.
 */
#include "numerics/PIV/PIVCpu.h"

#include "numerics/filterutilities/gpuFFT.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace piv {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 FFT of n values with stride, exp(sign 2 pi i kn / n).
void Fft(Complex* x, int n, int stride, double sign, std::vector<Complex>& tmp) {
    // Finds log2(n) for a power of two n: 32 gives 5 bits.
    int bits = 0;
    while ((1 << bits) < n) {
        ++bits;
    }
    tmp.resize(static_cast<size_t>(n));
    // Bit-reversed input lets the butterflies overwrite their own operands and still leave the
    // result in natural order. For n = 8, element 1 (001) goes to slot 4 (100).
    for (int i = 0; i < n; ++i) {
        tmp[static_cast<size_t>(gpuFFT::BitReverse(i, bits))] = x[static_cast<size_t>(i) * stride];
    }
    for (int len = 2; len <= n; len *= 2) {
        const Complex w = std::polar(1.0, sign * 2.0 * std::numbers::pi / len);
        for (int i = 0; i < n; i += len) {
            Complex wk = 1.0;
            for (int k = 0; k < len / 2; ++k) {
                const Complex a = tmp[static_cast<size_t>(i + k)];
                const Complex b = wk * tmp[static_cast<size_t>(i + k + len / 2)];
                tmp[static_cast<size_t>(i + k)] = a + b;
                tmp[static_cast<size_t>(i + k + len / 2)] = a - b;
                wk *= w;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        x[static_cast<size_t>(i) * stride] = tmp[static_cast<size_t>(i)];
    }
}

// Rows first, then columns, which lie b elements apart. Neither direction scales, so a forward and
// an inverse transform together multiply by b * b; Run divides that out.
void Fft2(std::vector<Complex>& x, int b, double sign, std::vector<Complex>& tmp) {
    for (int y = 0; y < b; ++y) {
        Fft(&x[static_cast<size_t>(y) * b], b, 1, sign, tmp);
    }
    for (int c = 0; c < b; ++c) {
        Fft(&x[static_cast<size_t>(c)], b, b, sign, tmp);
    }
}

// Offset of the true peak from the middle sample, within -1..1 and positive towards hi. Taking
// logarithms turns a Gaussian into a parabola: for 1, 4, 2 the denominator is 2 (0 - 2.773 +
// 0.693) = -4.159 and the offset -0.693 / -4.159 = 0.167.
double Fit(double lo, double mid, double hi) {
    if (lo > 0.0 && mid > 0.0 && hi > 0.0) {
        const double a = std::log(lo), m = std::log(mid), h = std::log(hi);
        const double den = 2.0 * (a - 2.0 * m + h);
        if (den < 0.0) {
            return std::clamp((a - h) / den, -1.0, 1.0);
        }
    }
    // Used when a sample has no logarithm or the logarithms do not curve downwards. A flat triple
    // gives den = 0 and therefore offset 0, not a division by zero.
    const double den = 2.0 * (lo - 2.0 * mid + hi);
    return den < 0.0 ? std::clamp((lo - hi) / den, -1.0, 1.0) : 0.0;
}

void Store(std::vector<float>& field, int g, int x, int y, double dx, double dy, double peak) {
    float* t = &field[4 * (static_cast<size_t>(y) * g + x)];
    t[0] = static_cast<float>(dx);
    t[1] = static_cast<float>(dy);
    t[2] = static_cast<float>(peak);
    t[3] = static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// One run: blocks starting at (i b + s, j b + s); pixels beyond the image read 0.
std::vector<float> Run(const ImagePair& pair, const CpuOptions& o, int s) {
    const int W = pair.size, b = o.blockSize, n = W / b;
    std::vector<float> field(4 * static_cast<size_t>(n) * n);
    std::vector<Complex> x0(static_cast<size_t>(b) * b), x1(x0.size()), tmp;
    std::vector<double> k(x0.size());
    for (int bj = 0; bj < n; ++bj) {
        for (int bi = 0; bi < n; ++bi) {
            double sum0 = 0.0, sum1 = 0.0;
            // Counts the pixels inside the image, so that the zero padding of a shifted block at
            // the right or bottom edge does not pull its mean down.
            int inside = 0;
            for (int y = 0; y < b; ++y) {
                for (int x = 0; x < b; ++x) {
                    const int px = bi * b + s + x, py = bj * b + s + y;
                    const size_t i = static_cast<size_t>(y) * b + x;
                    if (px < W && py < W) {
                        const size_t p = static_cast<size_t>(py) * W + px;
                        x0[i] = pair.image[0][p] / 255.0;
                        x1[i] = pair.image[1][p] / 255.0;
                        sum0 += x0[i].real();
                        sum1 += x1[i].real();
                        ++inside;
                    } else {
                        x0[i] = x1[i] = 0.0;
                    }
                }
            }
            if (o.removeAverage && inside > 0) {
                const double m0 = sum0 / inside, m1 = sum1 / inside;
                for (int y = 0; y < b; ++y) {
                    for (int x = 0; x < b; ++x) {
                        const size_t i = static_cast<size_t>(y) * b + x;
                        // Padding pixels stay 0, which equals the mean of the inside pixels after
                        // the subtraction.
                        if (bi * b + s + x < W && bj * b + s + y < W) {
                            x0[i] -= m0;
                            x1[i] -= m1;
                        }
                    }
                }
            }
            Fft2(x0, b, +1.0, tmp);
            Fft2(x1, b, +1.0, tmp);
            // With the + sign forward, a shift of image 1 by +d multiplies F1 by exp(+2 pi i kd /
            // b). Conjugating F0 leaves that phase alone, and the inverse with the - sign then
            // peaks at +d.
            for (size_t i = 0; i < x0.size(); ++i) {
                x0[i] = std::conj(x0[i]) * x1[i];
            }
            Fft2(x0, b, -1.0, tmp);
            // Swapped: local l holds displacement l - b/2.
            for (int y = 0; y < b; ++y) {
                for (int x = 0; x < b; ++x) {
                    // With b = 32, local 16 reads raw index 0 (no displacement), local 19 reads 3,
                    // and local 13 reads 29, the wrapped form of -3.
                    const int sx = (x + b / 2) % b, sy = (y + b / 2) % b;
                    k[static_cast<size_t>(y) * b + x] =
                        x0[static_cast<size_t>(sy) * b + sx].real() / (double(b) * b);
                }
            }
            // The search starts at zero displacement, so a constant plane, such as that of a blank
            // block, gives no displacement.
            int mx = b / 2, my = b / 2;
            double best = k[static_cast<size_t>(my) * b + mx];
            double bestDist = 0.0;
            for (int y = 0; y < b; ++y) {
                for (int x = 0; x < b; ++x) {
                    const double v = k[static_cast<size_t>(y) * b + x];
                    const double dist =
                        -double((x - b / 2) * (x - b / 2) + (y - b / 2) * (y - b / 2));
                    // Of equal maxima the one nearer the centre wins, since dist is the negated
                    // squared distance; at equal distance the first in scan order stays.
                    if (v > best || (v == best && dist > bestDist)) {
                        best = v;
                        bestDist = dist;
                        mx = x;
                        my = y;
                    }
                }
            }
            // The correlation is periodic, so the neighbours of a peak on the block's border are
            // taken from the opposite side.
            auto at = [&](int x, int y) {
                return k[static_cast<size_t>((y + b) % b) * b + static_cast<size_t>((x + b) % b)];
            };
            const double c0 = at(mx, my);
            const double dx = mx - b / 2 + Fit(at(mx - 1, my), c0, at(mx + 1, my));
            const double dy = my - b / 2 + Fit(at(mx, my - 1), c0, at(mx, my + 1));
            // k already holds the sum of products over the block; the second division by b * b
            // makes it a mean.
            Store(field, n, bi, bj, dx, dy, c0 / (double(b) * b));
        }
    }
    return field;
}

} // namespace

std::vector<float> CpuCorrelate(const ImagePair& pair, const CpuOptions& o) {
    const std::vector<float> a = Run(pair, o, 0);
    if (!o.overlap) {
        return a;
    }
    const std::vector<float> s = Run(pair, o, o.blockSize / 2);
    const int n = pair.size / o.blockSize, g = 2 * n;
    std::vector<float> field(4 * static_cast<size_t>(g) * g);
    auto A = [&](const std::vector<float>& f, int x, int y) {
        return &f[4 * (static_cast<size_t>(y) * n + x)];
    };
    for (int y = 0; y < g; ++y) {
        for (int x = 0; x < g; ++x) {
            // Even-even cells take the aligned vector and odd-odd cells the shifted one, whose
            // block centre lies half a block further right and down. The remaining cells lie
            // between such centres.
            const int i = x / 2, j = y / 2, ox = x % 2, oy = y % 2;
            float* t = &field[4 * (static_cast<size_t>(y) * g + x)];
            if (ox == 0 && oy == 0) {
                std::copy(A(a, i, j), A(a, i, j) + 4, t);
                continue;
            }
            if (ox == 1 && oy == 1) {
                std::copy(A(s, i, j), A(s, i, j) + 4, t);
                continue;
            }
            double sum[3] = {0, 0, 0};
            int count = 0;
            auto add = [&](const float* v) {
                for (int c = 0; c < 3; ++c) {
                    sum[c] += v[c];
                }
                ++count;
            };
            add(A(a, i, j));
            add(A(s, i, j));
            // Cell (2i+1, 2j) averages a(i, j), a(i+1, j), s(i, j) and s(i, j-1). At the border
            // the neighbours that do not exist are left out and count shrinks with them.
            if (i + ox < n && j + oy < n) {
                add(A(a, i + ox, j + oy));
            }
            if (i - 1 + ox >= 0 && j - 1 + oy >= 0) {
                add(A(s, i - 1 + ox, j - 1 + oy));
            }
            // Store derives the length from the averaged components: (3, 0) and (-3, 0) average to
            // length 0, not 3.
            Store(field, g, x, y, sum[0] / count, sum[1] / count, sum[2] / count);
        }
    }
    return field;
}

} // namespace piv
