#pragma once
// Synthetic particle-image pairs with a known displacement field, for tests, benchmarks and
// sample data. Recipe: Gaussian particles of e^-2 diameter `diameter` pixels and peak intensity
// `intensity`, integrated over each pixel (erf), at `density` particles per pixel placed
// uniformly over the image and a margin around it; each particle at p is drawn at
// p - d(p)/2 in image 0 and at p + d(p)/2 in image 1, so d is the displacement at the midpoint
// (x right, y down, pixels; pixel (i, j) covers [i, i+1) x [j, j+1)). 8-bit grey values.
#include "platform/os/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace piv {

struct ParticleRecipe {
    int size = 512;
    double diameter = 2.5;
    double intensity = 200.0;
    double density = 0.02;
    std::uint32_t seed = 1;
};

using Displacement = std::function<std::array<double, 2>(double x, double y)>;

struct ImagePair {
    int size = 0;
    std::vector<std::uint8_t> image[2]; ///< size x size grey values, row 0 at the top
};

ImagePair MakeParticleImagePair(const ParticleRecipe& recipe, const Displacement& d);

/// The same displacement everywhere.
Displacement UniformShift(double dx, double dy);
/// A Lamb-Oseen vortex about (cx, cy): u_theta(r) = k (1 - exp(-r^2 / rc^2)) / r, k chosen so
/// that the largest speed is `peak` pixels; positive `peak` turns clockwise on the screen
/// (x right, y down).
Displacement LambOseenVortex(double cx, double cy, double coreRadius, double peak);

/// Writes both images as grey PNG files.
HRESULT SaveImagePair(const ImagePair& pair, const std::string& path0, const std::string& path1,
                      std::string* error = nullptr);

} // namespace piv
