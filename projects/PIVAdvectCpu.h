#pragma once
// The CPU copy of one step of "tAdvect2DPIV" (particle.fx), for tests and for checking a field:
// a particle at (x, y) in the unit square (x right, y up) reads the field at texture coordinates
// (x, 1 - y) and moves by h * scale * (dx, -dy) / fieldSize per step. w is the remaining life;
// a particle whose life runs out or that has left the square returns to its start record.
#include <array>
#include <cmath>
#include <functional>

namespace piv {

struct AdvectSettings {
    float stepSize = 1.0f;
    float vfScale = 1.0f;
    float fieldSize[2] = {1.0f, 1.0f}; ///< cells per side
    float lifetime = 500.0f;           ///< fPartParams.z
    bool rk32 = false;
    bool writeError = false; ///< w holds the truncation error instead of the life
};

/// `field` gets texture coordinates and returns the decoded displacement (dx, dy) in pixels.
using FieldLookup = std::function<std::array<float, 2>(float u, float v)>;

/// One step of one particle; `start` is the start record already placed by the sample matrix.
inline std::array<float, 4> AdvectParticlePIV(const std::array<float, 4>& cur,
                                              const std::array<float, 4>& start,
                                              const FieldLookup& field, const AdvectSettings& s) {
    const float life = cur[3] - 1.0f / std::max(s.lifetime, 1e-6f);
    const bool outside = cur[0] < 0.0f || cur[1] < 0.0f || cur[0] > 1.0f || cur[1] > 1.0f;
    const bool notFinite = !std::isfinite(cur[0]) || !std::isfinite(cur[1]) ||
                           !std::isfinite(cur[2]) || !std::isfinite(cur[3]);
    if (life <= 0.0f || outside || notFinite) {
        return {start[0], start[1], 0.0f, start[3]};
    }
    auto f = [&](float x, float y) {
        const std::array<float, 2> d = field(x, 1.0f - y);
        return std::array<float, 2>{s.vfScale * d[0] / std::max(s.fieldSize[0], 1e-6f),
                                    -s.vfScale * d[1] / std::max(s.fieldSize[1], 1e-6f)};
    };
    const float h = s.stepSize;
    const float x = cur[0], y = cur[1];
    if (!s.rk32) {
        const auto k = f(x, y);
        return {x + h * k[0], y + h * k[1], 0.0f, life};
    }
    const auto k1 = f(x, y);
    const auto k2 = f(x + 0.5f * h * k1[0], y + 0.5f * h * k1[1]);
    const auto k3 = f(x + 0.75f * h * k2[0], y + 0.75f * h * k2[1]);
    float p3[2], p2[2];
    const auto k4 = f(x + h * ((2.0f / 9.0f) * k1[0] + (1.0f / 3.0f) * k2[0] + (4.0f / 9.0f) * k3[0]),
                      y + h * ((2.0f / 9.0f) * k1[1] + (1.0f / 3.0f) * k2[1] + (4.0f / 9.0f) * k3[1]));
    for (int i = 0; i < 2; ++i) {
        const float p = i == 0 ? x : y;
        p3[i] = p + h * ((2.0f / 9.0f) * k1[i] + (1.0f / 3.0f) * k2[i] + (4.0f / 9.0f) * k3[i]);
        p2[i] = p + h * ((7.0f / 24.0f) * k1[i] + 0.25f * k2[i] + (1.0f / 3.0f) * k3[i] +
                         0.125f * k4[i]);
    }
    const float ex = (p3[0] - p2[0]) * s.fieldSize[0], ey = (p3[1] - p2[1]) * s.fieldSize[1];
    return {p3[0], p3[1], 0.0f, s.writeError ? std::sqrt(ex * ex + ey * ey) : life};
}

} // namespace piv
