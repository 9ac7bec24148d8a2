/*
 * Moves a point one Euler step through a symmetric tensor, and finds cube roots in exact integers.
 * The step takes eigenvalues and main axis from Eigen, blends them with the incoming heading, and
 * then decides whether the new point is kept. Neither function holds state between calls.
 */
#include "projects/TensorLines.h"

#include <algorithm>
#include <cmath>

namespace tensor {

int IntegerCubeRoot(long long n) {
    if (n < 1) {
        return 0;
    }
    // The floating-point root is just a seed, and the loops settle the result: if 64 gave 3.9999,
    // k would start at 2 and climb to 4, since 4^3 <= 64 < 5^3.
    long long k = std::max(0LL, (long long)std::cbrt(double(n)) - 1);
    while ((k + 1) * (k + 1) * (k + 1) <= n) {
        ++k;
    }
    while (k * k * k > n) {
        --k;
    }
    return int(k);
}

LineStepResult TensorLineStep(const Sym3& t, float c, const math::Vector3& p,
                              const math::Vector3& vIn, const LineStepSettings& s) {
    float l[3], e[3];
    Eigen(t, l, e);
    const bool aniso = !(l[0] == l[1] && l[1] == l[2]);
    math::Vector3 e1(e[0], e[1], e[2]);
    const float vl = math::Vec3Length(vIn);
    const math::Vector3 v =
        vl > 0.0f && std::isfinite(vl) ? vIn * (1.0f / vl) : math::Vector3(0, 0, 0);
    // An eigenvector has no preferred sign, so without this flip a line could double back on
    // itself.
    if (math::Vec3Dot(e1, v) < 0.0f) {
        e1 = -e1;
    }
    math::Vector3 d = aniso ? e1 : v;
    if (s.deflect) {
        const float cl = aniso && l[0] > 0.0f ? std::clamp((l[0] - l[1]) / l[0], 0.0f, 1.0f) : 0.0f;
        const math::Vector3 dv(t[0] * v.x + t[1] * v.y + t[2] * v.z,
                               t[1] * v.x + t[3] * v.y + t[4] * v.z,
                               t[2] * v.x + t[4] * v.y + t[5] * v.z);
        const float dl = math::Vec3Length(dv);
        const math::Vector3 deflected = dl > 0.0f ? dv * (1.0f / dl) : v;
        d = e1 * cl + (v * (1.0f - s.wpunct) + deflected * s.wpunct) * (1.0f - cl);
        // Opposing terms can cancel, and a near-zero sum has no usable direction to normalize.
        if (math::Vec3Dot(d, d) < 1e-12f) {
            d = e1;
        }
        d = math::Vec3Normalize(d);
    }
    const math::Vector3 next(
        p.x + s.stepSize * s.fieldScale.x * d.x / std::max(s.fieldSize.x, 1.0f),
        p.y + s.stepSize * s.fieldScale.y * d.y / std::max(s.fieldSize.y, 1.0f),
        p.z + s.stepSize * s.fieldScale.z * d.z / std::max(s.fieldSize.z, 1.0f));
    const bool outside =
        next.x < 0 || next.y < 0 || next.z < 0 || next.x > 1 || next.y > 1 || next.z > 1;
    const bool untrusted = c < s.minConfidence || FractionalAnisotropy(l) < s.isotropyBound;
    const bool finite = std::isfinite(next.x) && std::isfinite(next.y) && std::isfinite(next.z);
    LineStepResult r;
    // Without deflection, an isotropic tensor and a zero vIn leave d at zero, which counts as a
    // stop.
    r.stopped = outside || untrusted || !finite || math::Vec3Dot(d, d) == 0.0f;
    r.position = r.stopped ? p : next;
    const math::Vector3 heading = r.stopped && math::Vec3Dot(v, v) > 0.0f ? v : d;
    r.direction = math::Vec3Dot(heading, heading) > 0.0f ? heading : e1;
    return r;
}

} // namespace tensor
