/*
 * Renders pairs of grey images whose particle motion is known exactly. MakeParticleImagePair draws
 * random positions, asks the Displacement callback for the motion there, and has Splat add each
 * particle to two floating-point accumulators that become bytes only at the end. UniformShift and
 * LambOseenVortex build such callbacks, capturing their parameters by value so that the callbacks
 * outlive the call. SaveImagePair expands a finished pair to RGBA for the PNG writer.
 */
#include "numerics/PIV/SyntheticImages.h"

#include "platform/assets/Image.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace piv {

namespace {

// The integral over [a, b] of exp(-(x - c)^2 / (2 s^2)).
double GaussIntegral(double a, double b, double c, double s) {
    // Substituting t = (x - c) / (s sqrt 2) turns the integral into a difference of two erf
    // values. Over the whole line it gives s * sqrt(2 pi), about 2.507 for s = 1.
    const double k = 1.0 / (s * std::numbers::sqrt2);
    return s * std::sqrt(std::numbers::pi / 2.0) * (std::erf((b - c) * k) - std::erf((a - c) * k));
}

// Adds one particle to an n x n image. The two-dimensional Gaussian is the product of one in x and
// one in y, so a row and a column of pixel integrals are enough for the whole window.
void Splat(std::vector<double>& img, int n, double x, double y, double sigma, double peak) {
    // Beyond four sigma the Gaussian is under exp(-8), about 0.0003 of the peak. A diameter of 2.5
    // gives sigma 0.625 and r = 3 + 1 = 4, a window of 9 pixels.
    const int r = static_cast<int>(std::ceil(4.0 * sigma)) + 1;
    const int x0 = std::max(0, static_cast<int>(std::floor(x)) - r);
    const int x1 = std::min(n - 1, static_cast<int>(std::floor(x)) + r);
    const int y0 = std::max(0, static_cast<int>(std::floor(y)) - r);
    const int y1 = std::min(n - 1, static_cast<int>(std::floor(y)) + r);
    // A particle in the margin may not reach the image; clamping then leaves an empty range.
    if (x0 > x1 || y0 > y1) {
        return;
    }
    // A window spans at most 2r + 1 pixels, which has to fit these 64 entries: r up to 31, or a
    // diameter up to 30.
    double wx[64], wy[64];
    for (int i = x0; i <= x1; ++i) {
        wx[i - x0] = GaussIntegral(i, i + 1, x, sigma);
    }
    for (int j = y0; j <= y1; ++j) {
        wy[j - y0] = GaussIntegral(j, j + 1, y, sigma);
    }
    for (int j = y0; j <= y1; ++j) {
        for (int i = x0; i <= x1; ++i) {
            img[static_cast<size_t>(j) * n + i] += peak * wx[i - x0] * wy[j - y0];
        }
    }
}

} // namespace

ImagePair MakeParticleImagePair(const ParticleRecipe& recipe, const Displacement& d) {
    const int n = recipe.size;
    const double sigma = recipe.diameter / 4.0; // e^-2 radius = 2 sigma
    const double margin = 16.0;
    const double extent = n + 2.0 * margin;
    // With the default recipe the extent is 512 + 32 = 544, and 0.02 * 544 * 544 rounds to 5919
    // particles.
    const auto count = static_cast<std::size_t>(std::lround(recipe.density * extent * extent));
    std::mt19937 gen(recipe.seed);
    std::uniform_real_distribution<double> pos(-margin, n + margin);
    std::vector<double> acc[2] = {std::vector<double>(static_cast<size_t>(n) * n, 0.0),
                                  std::vector<double>(static_cast<size_t>(n) * n, 0.0)};
    for (std::size_t i = 0; i < count; ++i) {
        // Separate statements fix the order of the draws, x before y; swapping them would change
        // the images of every seed. Positions include the margin, so d must accept coordinates
        // outside the image.
        const double x = pos(gen);
        const double y = pos(gen);
        const std::array<double, 2> v = d(x, y);
        Splat(acc[0], n, x - v[0] / 2.0, y - v[1] / 2.0, sigma, recipe.intensity);
        Splat(acc[1], n, x + v[0] / 2.0, y + v[1] / 2.0, sigma, recipe.intensity);
    }
    ImagePair pair;
    pair.size = n;
    for (int k = 0; k < 2; ++k) {
        pair.image[k].resize(acc[k].size());
        for (std::size_t i = 0; i < acc[k].size(); ++i) {
            // Overlapping particles can sum to more than 255, so values saturate here and do not
            // wrap.
            pair.image[k][i] =
                static_cast<std::uint8_t>(std::clamp(std::lround(acc[k][i]), 0L, 255L));
        }
    }
    return pair;
}

Displacement UniformShift(double dx, double dy) {
    return [dx, dy](double, double) { return std::array<double, 2>{dx, dy}; };
}

Displacement LambOseenVortex(double cx, double cy, double coreRadius, double peak) {
    // The speed (1 - exp(-r^2/rc^2)) / r peaks at r = 1.1209 rc; find its height numerically.
    double best = 0.0;
    // Starting at 1 avoids dividing by zero at r = 0. The scan reaches three core radii, well past
    // the peak, and finds about 0.638 / coreRadius.
    for (int i = 1; i <= 20000; ++i) {
        const double r = coreRadius * 3.0 * i / 20000.0;
        best = std::max(best, (1.0 - std::exp(-r * r / (coreRadius * coreRadius))) / r);
    }
    const double k = peak / best;
    return [cx, cy, coreRadius, k](double x, double y) {
        const double rx = x - cx, ry = y - cy;
        const double r2 = rx * rx + ry * ry;
        // At the centre the formula is 0 / 0; its limit is zero speed.
        if (r2 < 1e-12) {
            return std::array<double, 2>{0.0, 0.0};
        }
        const double speed = k * (1.0 - std::exp(-r2 / (coreRadius * coreRadius))) / std::sqrt(r2);
        const double r = std::sqrt(r2);
        // Tangential direction (-ry, rx) / r: clockwise on a screen whose y points down.
        return std::array<double, 2>{-ry / r * speed, rx / r * speed};
    };
}

HRESULT SaveImagePair(const ImagePair& pair, const std::string& path0, const std::string& path1,
                      std::string* error) {
    const std::string* paths[2] = {&path0, &path1};
    for (int k = 0; k < 2; ++k) {
        std::vector<std::uint8_t> rgba(pair.image[k].size() * 4);
        for (std::size_t i = 0; i < pair.image[k].size(); ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pair.image[k][i];
            rgba[4 * i + 3] = 255;
        }
        const HRESULT hr =
            assets::SavePng(*paths[k], static_cast<std::uint32_t>(pair.size),
                            static_cast<std::uint32_t>(pair.size), rgba.data(), error);
        // Stops at the first failure, so the first image may already be written when the second
        // fails.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace piv
