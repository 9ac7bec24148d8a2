/*
 * Recomputes on the CPU what the advection effect and the seeding produce, so that tests can
 * compare values. The seeding functions make half-float records, InitialPositions turns them into
 * float4 positions, and Advance moves one particle by one frame, using Step to integrate and
 * AnalyticField for the velocity. Seeding and colours draw from the shared os::rand sequence, so
 * the order and number of draws are part of the result.
 */
#include "tests/support/particles/ParticleReference.h"

#include "platform/os/Rand.h"

#include <algorithm>
#include <cmath>

namespace particles {

using math::Vector3;
using math::Vector4;

Vector3 AnalyticField::operator()(const Vector3& p) const {
    if (kind == Kind::Uniform)
        return uniform;
    return Vector3(-omega * (p.y - centre.y), omega * (p.x - centre.x), 0.0f);
}

Vector3 AnalyticField::ExactPath(const Vector3& p, float t) const {
    if (kind == Kind::Uniform)
        return p + uniform * t;
    // The offset from the centre turns by omega * t, in double to keep rounding low. With omega *
    // t = pi/2 and centre (0.5, 0.5), the point (1.5, 0.5) goes to (0.5, 1.5).
    const double a = double(omega) * t;
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    return Vector3(float(centre.x + dx * std::cos(a) - dy * std::sin(a)),
                   float(centre.y + dx * std::sin(a) + dy * std::cos(a)), p.z);
}

StepResult Step(const AnalyticField& v, Scheme scheme, const Vector3& p, float h) {
    switch (scheme) {
    case Scheme::Euler:
        return {p + h * v(p), 0.0f};
    case Scheme::RungeKutta32:
    case Scheme::RungeKutta32Error: {
        // Bogacki-Shampine: third-order solution with an embedded second-order one (FSAL).
        const Vector3 k1 = v(p);
        const Vector3 k2 = v(p + (0.5f * h) * k1);
        const Vector3 k3 = v(p + (0.75f * h) * k2);
        const Vector3 p3 = p + h * ((2.0f / 9.0f) * k1 + (1.0f / 3.0f) * k2 + (4.0f / 9.0f) * k3);
        const Vector3 k4 = v(p3);
        // Both weight sets sum to 1 (2/9 + 3/9 + 4/9 and 7/24 + 6/24 + 8/24 + 3/24), so a uniform
        // field gives zero error up to rounding. k4 serves only this estimate.
        const Vector3 p2 =
            p + h * ((7.0f / 24.0f) * k1 + 0.25f * k2 + (1.0f / 3.0f) * k3 + 0.125f * k4);
        const Vector3 d = p3 - p2;
        return {p3, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)};
    }
    case Scheme::RungeKutta4: {
        const Vector3 k1 = v(p);
        const Vector3 k2 = v(p + (0.5f * h) * k1);
        const Vector3 k3 = v(p + (0.5f * h) * k2);
        const Vector3 k4 = v(p + h * k3);
        return {p + (h / 6.0f) * (k1 + 2.0f * k2 + 2.0f * k3 + k4), 0.0f};
    }
    }
    return {p, 0.0f};
}

Particle Advance(const AnalyticField& field, Scheme scheme, const Vector4& position,
                 const Vector4& start, const math::Matrix& sample, float stepSize,
                 float lifetimeSteps) {
    Particle out;
    const float life = position.w - 1.0f / lifetimeSteps;
    const bool notFinite = !std::isfinite(position.x) || !std::isfinite(position.y) ||
                           !std::isfinite(position.z) || !std::isfinite(position.w);
    // A NaN life would fail the <= test, hence the separate check. With lifetimeSteps 4 and w = 1
    // the life goes 0.75, 0.5, 0.25, 0, so the fourth call respawns.
    if (life <= 0.0f || notFinite) {
        const Vector4 s = math::Vec3Transform(Vector3(start), sample);
        out.position = Vector4(s.x, s.y, s.z, start.w);
        out.direction = Vector4(0.0f);
        return out;
    }
    const Vector3 p(position);
    const StepResult r = Step(field, scheme, p, stepSize);
    const Vector3 d = r.position - p;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // With RungeKutta32Error w holds the error, so the life must be put back before this position
    // is passed in again.
    out.position = Vector4(r.position, scheme == Scheme::RungeKutta32Error ? r.error : life);
    // w is the mean speed over the step; a particle that did not move gets zeros, which avoids
    // dividing by a zero length.
    out.direction = len > 0.0f ? Vector4(d / len, len / stepSize) : Vector4(0.0f);
    return out;
}

float LifetimeFactor(int r, float variance) {
    return float(r) / 32767.0f * 2.0f * variance + (1.0f - variance);
}

namespace {
void Push(std::vector<math::Float16>& out, float x, float y, float z, float f) {
    out.push_back(math::Float32To16(x));
    out.push_back(math::Float32To16(y));
    out.push_back(math::Float32To16(z));
    out.push_back(math::Float32To16(f));
}
} // namespace

std::vector<math::Float16> SeedRandom(int count, float variance) {
    std::vector<math::Float16> out;
    for (int i = 0; i < count; ++i) {
        // One draw per statement fixes the order factor, z, y, x; drawn inside the argument list,
        // the order would be unspecified.
        const float f = LifetimeFactor(os::rand(), variance);
        const float z = float(os::rand()) / 32767.0f;
        const float y = float(os::rand()) / 32767.0f;
        const float x = float(os::rand()) / 32767.0f;
        Push(out, x, y, z, f);
    }
    return out;
}

std::vector<math::Float16> SeedLattice(int count, float variance) {
    std::vector<math::Float16> out;
    // For 10 points s is 2 and layers is 3, the last one half full. The fastest index i goes to z
    // and the layer to x.
    const int s = std::max(1, int(std::floor(std::pow(float(count), 1.0f / 3.0f))));
    const int layers = (count + s * s - 1) / (s * s);
    auto coord = [](int k, int n) { return n > 1 ? float(k) / float(n - 1) : 0.5f; };
    int placed = 0;
    for (int l = 0; l < layers && placed < count; ++l)
        for (int j = 0; j < s && placed < count; ++j)
            for (int i = 0; i < s && placed < count; ++i, ++placed) {
                const float f = LifetimeFactor(os::rand(), variance);
                Push(out, coord(l, layers), coord(j, s), coord(i, s), f);
            }
    return out;
}

std::vector<math::Float16> SeedFlat(int width, int height, float variance) {
    std::vector<math::Float16> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float f = LifetimeFactor(os::rand(), variance);
            // Dividing by the width, not width - 1, keeps x below 1: a width of 4 gives 0, 0.25,
            // 0.5, 0.75.
            Push(out, float(x) / float(width), float(y) / float(height), 0.0f, f);
        }
    return out;
}

std::vector<std::uint32_t> RandomColors(int count) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t r = std::uint32_t(os::rand() % 255);
        const std::uint32_t g = std::uint32_t(os::rand() % 255);
        const std::uint32_t b = std::uint32_t(os::rand() % 255);
        out.push_back(math::ColorARGB(255, r, g, b));
    }
    return out;
}

std::vector<Vector4> InitialPositions(const std::vector<math::Float16>& start,
                                      const math::Matrix& sample) {
    std::vector<Vector4> out;
    // The i + 3 bound skips an incomplete record at the end and copes with an empty vector.
    for (std::size_t i = 0; i + 3 < start.size(); i += 4) {
        const Vector3 p(math::Float16To32(start[i]), math::Float16To32(start[i + 1]),
                        math::Float16To32(start[i + 2]));
        const Vector4 t = math::Vec3Transform(p, sample);
        out.push_back(Vector4(t.x, t.y, t.z, math::Float16To32(start[i + 3])));
    }
    return out;
}

} // namespace particles
