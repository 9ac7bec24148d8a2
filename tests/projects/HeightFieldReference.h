/*
 * Recomputes one particle step on the CPU, so that the GPU result can be checked number by number.
 * Step is the entry: it reads the height field through HeightAt, which blends four Texel values,
 * and either restarts the particle or slides it along the surface. The caller owns the height map,
 * which Inputs just points to. No state is kept between calls; pos and dir carry a particle from
 * one step to the next.
 */
#pragma once
// The CPU copy of one "tAdvect2DHF" step (see particle.fx), texel for texel, for comparing the
// pass with. Heights are the red bytes of the height/normal map / 255.
#include "platform/math/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace hfref {

struct Inputs {
    const std::vector<std::uint32_t>* heightMap = nullptr; ///< W x H A8R8G8B8
    int W = 0, H = 0;
    math::Vector4 fExtForce, fExtAcc, f4FieldSize, fPartParams;
    float fStepSize = 1.0f;
    math::Matrix startMatrix = math::MatrixIdentity();
};

inline float Texel(const Inputs& in, int x, int y) {
    return float(((*in.heightMap)[std::size_t(y) * std::size_t(in.W) + std::size_t(x)] >> 16) &
                 0xFF) /
           255.0f;
}

/// Bilinear height at texel coordinates (X, Z).
inline float HeightAt(const Inputs& in, float X, float Z) {
    const float cx = std::clamp(X, 0.0f, float(in.W - 1));
    const float cz = std::clamp(Z, 0.0f, float(in.H - 1));
    // Stopping at W - 2 keeps ix + 1 inside the map: with W = 64, X = 63 gives ix = 62 and fx = 1,
    // which is texel 63 itself. W and H must be at least 2.
    const int ix = std::min(int(std::floor(cx)), in.W - 2);
    const int iz = std::min(int(std::floor(cz)), in.H - 2);
    const float fx = cx - float(ix), fz = cz - float(iz);
    const float a = Texel(in, ix, iz) + (Texel(in, ix + 1, iz) - Texel(in, ix, iz)) * fx;
    const float b =
        Texel(in, ix, iz + 1) + (Texel(in, ix + 1, iz + 1) - Texel(in, ix, iz + 1)) * fx;
    return a + (b - a) * fz;
}

/// One particle's step: `pos`, `dir` in and out; `start` (half-float record widened) and
/// `startDir` are its start position and start direction.
inline void Step(const Inputs& in, math::Vector4& pos, math::Vector4& dir,
                 const math::Vector4& start, const math::Vector4& startDir) {
    const float spanX = float(in.W - 1), spanZ = float(in.H - 1);
    const float dt = in.fStepSize;
    const float life = pos.w - 1.0f / std::max(in.fPartParams.z, 1e-6f);
    const bool outside = pos.x < 0.0f || pos.x > 1.0f || pos.z < 0.0f || pos.z > 1.0f;
    // A NaN makes each comparison in outside false, so it needs its own test.
    const bool notFinite = !std::isfinite(pos.x) || !std::isfinite(pos.y) ||
                           !std::isfinite(pos.z) || !std::isfinite(pos.w);
    if (life <= 0.0f || outside || notFinite) {
        const math::Vector4 q =
            math::Vec3Transform(math::Vector3(start.x, start.y, start.z), in.startMatrix);
        const float x = std::clamp(q.x, 0.0f, 1.0f), z = std::clamp(q.z, 0.0f, 1.0f);
        pos = math::Vector4(x, in.fExtForce.w * HeightAt(in, x * spanX, z * spanZ), z, start.w);
        const math::Vector3 v0(startDir.x, startDir.y, startDir.z);
        dir = math::Vector4(v0, math::Vec3Length(v0));
        return;
    }
    const float X = pos.x * spanX, Z = pos.z * spanZ;
    // These differences span two texels, hence the 0.5 in n; a flat field gives n = (0, 1, 0).
    const float hx = HeightAt(in, X + 1.0f, Z) - HeightAt(in, X - 1.0f, Z);
    const float hz = HeightAt(in, X, Z + 1.0f) - HeightAt(in, X, Z - 1.0f);
    const math::Vector3 n = math::Vec3Normalize(
        math::Vector3(-0.5f * in.f4FieldSize.y * hx, 1.0f, -0.5f * in.f4FieldSize.y * hz));
    math::Vector3 force(in.fExtForce.x + in.fExtAcc.x, in.fExtForce.y + in.fExtAcc.y,
                        in.fExtForce.z + in.fExtAcc.z);
    force -= math::Vec3Dot(force, n) * n;
    math::Vector3 v(dir.x, dir.y, dir.z);
    v = (v + dt * force) * std::exp(-in.fPartParams.w * dt);
    // The incoming velocity may not be tangent to the surface here, so its normal part is removed
    // as well.
    v -= math::Vec3Dot(v, n) * n;
    const float qx = (X + dt * v.x) / spanX, qz = (Z + dt * v.z) / spanZ;
    // qx and qz may lie outside 0..1; HeightAt clamps its lookup, and the next step restarts the
    // particle.
    pos = math::Vector4(qx, in.fExtForce.w * HeightAt(in, qx * spanX, qz * spanZ), qz, life);
    dir = math::Vector4(v, math::Vec3Length(v));
}

} // namespace hfref
