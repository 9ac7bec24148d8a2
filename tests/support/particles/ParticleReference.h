#pragma once
// CPU references for the particle tests: analytic velocity fields with known paths, the
// integration steps exactly as the test advection effect computes them, and the seeding rules
// drawn from the process-wide rand sequence.
#include "platform/math/Math.h"
#include "platform/math/Types.h"

#include <cstdint>
#include <vector>

namespace particles {

/// A velocity field given in closed form.
///   Rotation: solid-body rotation about the axis (cx, cy, *) parallel to z with angular speed
///             `omega` (radians per unit time): v = omega * (-(y - cy), x - cx, 0).
///   Uniform:  v = (ux, uy, uz) everywhere.
struct AnalyticField {
    enum class Kind { Uniform = 0, Rotation = 1 };
    Kind kind = Kind::Uniform;
    math::Vector3 uniform{0, 0, 0};
    math::Vector2 centre{0.5f, 0.5f};
    float omega = 0;

    math::Vector3 operator()(const math::Vector3& p) const;
    /// The exact position after time t from p.
    math::Vector3 ExactPath(const math::Vector3& p, float t) const;
};

/// Integration schemes in the pass order of the advection effects (pass = 2 * scheme, +1 when
/// directions are written as well).
enum class Scheme { Euler = 0, RungeKutta32 = 1, RungeKutta32Error = 2, RungeKutta4 = 3 };

struct StepResult {
    math::Vector3 position;
    float error = 0; ///< |third-order - second-order| of the embedded pair; 0 for the others
};

/// One step of size h through the field, with the arithmetic of the effect.
StepResult Step(const AnalyticField& field, Scheme scheme, const math::Vector3& p, float h);

/// The particle state the advection writes: position, remaining life in w; respawn at the start
/// record (transformed by the sample matrix) once the life has run out.
struct Particle {
    math::Vector4 position; ///< xyz position, w remaining life factor
    math::Vector4 direction;
};

/// One frame of the advection pass for one particle: lifetime in steps = fPartParams.z.
Particle Advance(const AnalyticField& field, Scheme scheme, const math::Vector4& position,
                 const math::Vector4& start, const math::Matrix& sample, float stepSize,
                 float lifetimeSteps);

/// Half-float start records (x, y, z, lifetime factor) of the seeding rules, drawing from
/// os::rand exactly as the particle system does.
std::vector<math::Float16> SeedRandom(int count, float variance);
std::vector<math::Float16> SeedLattice(int count, float variance);
std::vector<math::Float16> SeedFlat(int width, int height, float variance);
/// The particle colours drawn after seeding: opaque, each channel rand % 255.
std::vector<std::uint32_t> RandomColors(int count);
/// Initial positions: start records through the sample matrix, w = lifetime factor.
std::vector<math::Vector4> InitialPositions(const std::vector<math::Float16>& start,
                                            const math::Matrix& sample);

float LifetimeFactor(int r, float variance);

} // namespace particles
