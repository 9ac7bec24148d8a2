#pragma once
// CPU copies of the tensor-line integration of "streamLinesDT.fx" (one Euler step through a
// tensor field, with or without the tensorlines deflection) and of the seed jitter, for tests
// and for reasoning about what the passes must give.
#include "platform/math/Math.h"
#include "projects/TensorFile.h"

namespace tensor {

/// The largest k >= 0 with k^3 <= n (0 for n < 1), in integers: no rounding can turn 64 into 3.
int IntegerCubeRoot(long long n);

/// What one structure step sees of the field at its point and of the user's settings.
struct LineStepSettings {
    float stepSize = 1.0f;                      ///< voxels per step
    math::Vector3 fieldScale{1.0f, 1.0f, 1.0f}; ///< per-axis scale of a step
    math::Vector3 fieldSize{1.0f, 1.0f, 1.0f};  ///< voxels per axis
    float wpunct = 0.0f;
    float minConfidence = 0.0f;
    float isotropyBound = 0.0f;
    bool deflect = false;
};

struct LineStepResult {
    math::Vector3 position;  ///< the new point (the old one when the structure stopped)
    math::Vector3 direction; ///< unit direction of travel (the old heading when stopped)
    bool stopped = false;
};

/// One step from `p` with incoming direction `v` (a zero vector on the first step without
/// deflection, where e1 is taken as the decomposition gives it) through the tensor `t` of
/// confidence `c`, as the pass computes it: along e1 turned to agree with v, or with deflection
/// d = cl e1 + (1 - cl) ((1 - w) v + w D v / |D v|); a structure stops where c < min
/// confidence, where FA < isotropy bound, or where the step would leave [0, 1]^3.
LineStepResult TensorLineStep(const Sym3& t, float c, const math::Vector3& p,
                              const math::Vector3& v, const LineStepSettings& s);

} // namespace tensor
