#pragma once
// How the extrusion project makes one 3D flow out of two live 2D Navier-Stokes slices and a
// wind: the CPU copy of "tAdvect2DExtr" (particle.fx and streamLines.fx), for tests and for the
// project's own reasoning about the effect's inputs. Pure arithmetic; nothing here touches GL.
//
// Box space: positions live in [0, 1]^3, x right, y up (y = 1 at the grids' top row), z across
// the depth of the particle box. Slice A (the first simulation, "tVFieldA") lies at z = 0, slice
// B (the second, "tVFieldB") at z = 1, and the velocity between them is the linear blend plus
// the wind:
//
//     v(x, y, z) = (1 - w) A(x, y) + w B(x, y) + wind,     w = clamp(z, 0, 1)
//     A, B = (u, v, 0)    the slices carry no z velocity; only the wind moves across the depth
//
// Each slice is read at (x, y) in its own grid: its cell counts follow from its own texture,
// (cx + 2) x (cy + 2) texels of (u, v, F, G) with row 0 at the top, staggered (u on the face
// between columns i and i + 1, v on the face between rows j and j + 1, v positive downwards),
// read with linear filtering clamped at the edges. So two slices of different grids combine:
// B's (x, y) is the same point of the box as A's.
//
// Units: the slices' velocities and the wind are in the solvers' velocity units, one unit
// moving a particle by one cell of the FIRST grid per unit time, whichever slice it comes from.
// fieldSize = (cx, cy, cx, 0) of the first grid ("f4FieldSize", "f4FieldSizeLD"): the box
// counts as many cells in depth as in width, so a step of h moves a particle by
// h v / fieldSize.xyz in box space, and a wind w alone moves it by h w cells of the first grid
// (h w / fieldSize in the box). The embedded Runge-Kutta error is measured in those cells too.
//
// The particle pass (passes 0 to 5 as the 2D Navier-Stokes advection: 0 Euler, 2 embedded
// Runge-Kutta 3(2), 4 the same leaving the error in w; +1 also writes the direction): w of a
// position is the remaining life, which loses 1 / lifetime per step; a particle whose life has
// run out or that is not inside the box (a position that is not a number included) returns to
// its start record (placed by the sample matrix, w its lifetime factor) with the direction 0.
// The line step (pass 0 Euler, 1 Runge-Kutta 3(2)) moves a structure's head the same way and
// writes w = 1.
#include "platform/math/Types.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace extrusion {

/// One slice as its solver keeps it: (cellsX + 2) x (cellsY + 2) texels (u, v, F, G), row 0 at
/// the top, v positive downwards (the solver's convention).
struct Slice {
    int cellsX = 0;
    int cellsY = 0;
    std::vector<math::Vector4> texels;

    int TexWidth() const { return cellsX + 2; }
    int TexHeight() const { return cellsY + 2; }

    /// A slice whose flow is (ux, uy) everywhere, uy positive upwards in box space.
    static Slice Uniform(int cellsX, int cellsY, float ux, float uy) {
        Slice s;
        s.cellsX = cellsX;
        s.cellsY = cellsY;
        s.texels.assign(std::size_t(s.TexWidth()) * std::size_t(s.TexHeight()),
                        math::Vector4(ux, -uy, 0.0f, 0.0f));
        return s;
    }

    math::Vector4 Texel(int i, int j) const {
        i = std::clamp(i, 0, TexWidth() - 1);
        j = std::clamp(j, 0, TexHeight() - 1);
        return texels[std::size_t(j) * std::size_t(TexWidth()) + std::size_t(i)];
    }

    /// Bilinear filtering at normalised texture coordinates (s, t), clamped at the edges.
    math::Vector4 Sample(float s, float t) const {
        const float x = s * float(TexWidth()) - 0.5f;
        const float y = t * float(TexHeight()) - 0.5f;
        const float x0 = std::floor(x), y0 = std::floor(y);
        const float fx = x - x0, fy = y - y0;
        const int i = int(x0), j = int(y0);
        const math::Vector4 top = Texel(i, j) * (1.0f - fx) + Texel(i + 1, j) * fx;
        const math::Vector4 bottom = Texel(i, j + 1) * (1.0f - fx) + Texel(i + 1, j + 1) * fx;
        return top * (1.0f - fy) + bottom * fy;
    }
};

/// "f4FieldSize" of the extrusion: (cx, cy, cx, 0) of the first grid.
inline math::Vector4 FieldSize(int cellsX, int cellsY) {
    return math::Vector4(float(cellsX), float(cellsY), float(cellsX), 0.0f);
}

/// A slice's (u, v) at the box point (x, y), v upwards, in velocity units, read in its own grid.
inline math::Vector2 SliceVelocity(const Slice& slice, const math::Vector2& p) {
    const float texW = float(slice.TexWidth()), texH = float(slice.TexHeight());
    const float cx = std::max(texW - 2.0f, 1.0f), cy = std::max(texH - 2.0f, 1.0f);
    const float gx = p.x * cx, gy = (1.0f - p.y) * cy; // in cells, y down
    const float u = slice.Sample((gx + 0.5f) / texW, (gy + 1.0f) / texH).x;
    const float v = slice.Sample((gx + 1.0f) / texW, (gy + 0.5f) / texH).y;
    return math::Vector2(u, -v);
}

/// Everything the passes read besides the particles: the two slices, the first grid's
/// "f4FieldSize" and the wind ("f4WindDir", xyz used).
struct Flow {
    const Slice* a = nullptr;
    const Slice* b = nullptr;
    math::Vector4 fieldSize{1.0f, 1.0f, 1.0f, 0.0f};
    math::Vector4 wind{0.0f};
};

/// The blend weight of slice B at depth z.
inline float BlendWeight(float z) { return std::clamp(z, 0.0f, 1.0f); }

/// The flow at p in velocity units (cells of the first grid per unit time).
inline math::Vector3 Velocity(const Flow& f, const math::Vector3& p) {
    const float w = BlendWeight(p.z);
    const math::Vector2 s = SliceVelocity(*f.a, math::Vector2(p)) * (1.0f - w) +
                            SliceVelocity(*f.b, math::Vector2(p)) * w;
    return math::Vector3(s, 0.0f) + math::Vector3(f.wind);
}

/// The flow at p in box units per unit time.
inline math::Vector3 BoxVelocity(const Flow& f, const math::Vector3& p) {
    return Velocity(f, p) / glm::max(math::Vector3(f.fieldSize), math::Vector3(1.0f));
}

enum class Integrator { Euler, RungeKutta32 };

struct StepResult {
    math::Vector3 position;
    float error = 0.0f; ///< |third - second order| in cells of the first grid; 0 for Euler
};

/// One step of size h from p.
inline StepResult Step(const Flow& f, Integrator integrator, const math::Vector3& p, float h) {
    if (integrator == Integrator::Euler) {
        return {p + h * BoxVelocity(f, p), 0.0f};
    }
    // Bogacki-Shampine 3(2) with its second-order companion, as the effect computes it.
    const math::Vector3 k1 = BoxVelocity(f, p);
    const math::Vector3 k2 = BoxVelocity(f, p + (0.5f * h) * k1);
    const math::Vector3 k3 = BoxVelocity(f, p + (0.75f * h) * k2);
    const math::Vector3 p3 = p + h * ((2.0f / 9.0f) * k1 + (1.0f / 3.0f) * k2 + (4.0f / 9.0f) * k3);
    const math::Vector3 k4 = BoxVelocity(f, p3);
    const math::Vector3 p2 =
        p + h * ((7.0f / 24.0f) * k1 + 0.25f * k2 + (1.0f / 3.0f) * k3 + 0.125f * k4);
    return {p3, glm::length((p3 - p2) * math::Vector3(f.fieldSize))};
}

struct ParticleState {
    math::Vector4 position;  ///< xyz, w the remaining life (or the error for passes 4 and 5)
    math::Vector4 direction; ///< unit direction, w the speed in box units per unit time
};

/// One particle pass (0 to 5). `placedStart` is the start record through the sample matrix
/// (w its lifetime factor); `lifetime` is the particle lifetime in steps ("fPartParams".z).
inline ParticleState AdvectParticle(const Flow& f, int pass, const math::Vector4& cur,
                                    const math::Vector4& placedStart, float h, float lifetime) {
    const float life = cur.w - 1.0f / std::max(lifetime, 1e-6f);
    const bool nan =
        std::isnan(cur.x) || std::isnan(cur.y) || std::isnan(cur.z) || std::isnan(cur.w);
    const bool outside = cur.x < 0.0f || cur.y < 0.0f || cur.z < 0.0f || cur.x > 1.0f ||
                         cur.y > 1.0f || cur.z > 1.0f;
    if (life <= 0.0f || outside || nan) {
        return {placedStart, math::Vector4(0.0f)};
    }
    const math::Vector3 p(cur);
    const StepResult r = Step(f, pass >= 2 ? Integrator::RungeKutta32 : Integrator::Euler, p, h);
    ParticleState out;
    out.position = math::Vector4(r.position, pass >= 4 ? r.error : life);
    const math::Vector3 d = r.position - p;
    const float len = glm::length(d);
    out.direction = len > 0.0f ? math::Vector4(d / len, len / h) : math::Vector4(0.0f);
    return out;
}

/// One line step (pass 0 Euler, 1 Runge-Kutta 3(2)) of a structure's head.
inline math::Vector4 AdvectLineHead(const Flow& f, int pass, const math::Vector4& head, float h) {
    return math::Vector4(
        Step(f, pass == 1 ? Integrator::RungeKutta32 : Integrator::Euler, math::Vector3(head), h)
            .position,
        1.0f);
}

} // namespace extrusion
