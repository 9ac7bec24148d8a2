// The rule that makes one 3D flow of the extrusion's two slices and the wind, on the CPU: the
// GPU passes are compared with it, so it is pinned here against values worked out by hand.
#include "projects/ExtrusionBlend.h"

#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

using extrusion::Flow;
using extrusion::Slice;
using math::Vector3;
using math::Vector4;

void ExpectNear(const Vector3& got, const Vector3& want, float tol, const char* what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

/// A slice whose u grows by `du` per face column and whose v (upwards) grows by `dv` per face
/// row counted from the bottom: linear, so bilinear filtering reproduces it exactly between the
/// boundary faces, and a read in the wrong grid shows at once.
Slice Shear(int cx, int cy, float du, float dv) {
    Slice s = Slice::Uniform(cx, cy, 0.0f, 0.0f);
    for (int j = 0; j < s.TexHeight(); ++j) {
        for (int i = 0; i < s.TexWidth(); ++i) {
            // v(i, j) lies on the face below row j, at cy - j cells above the bottom.
            s.texels[std::size_t(j * s.TexWidth() + i)] =
                Vector4(du * float(i), -dv * float(cy - j), 0.0f, 0.0f);
        }
    }
    return s;
}

struct BlendCase {
    const char* name;
    float z;
    Vector3 wind;
    Vector3 velocity; ///< expected, in velocity units
};

class ExtrusionBlendAcrossDepth : public ::testing::TestWithParam<BlendCase> {};

TEST_P(ExtrusionBlendAcrossDepth, IsLinearBetweenTheSlicesPlusTheWind) {
    const BlendCase& c = GetParam();
    // A flows right on 4 x 4 cells, B flows up on 8 x 2 cells.
    const Slice a = Slice::Uniform(4, 4, 1.0f, 0.0f);
    const Slice b = Slice::Uniform(8, 2, 0.0f, 1.0f);
    Flow f{&a, &b, extrusion::FieldSize(4, 4), Vector4(c.wind, 0.0f)};
    for (float x : {0.0f, 0.3f, 1.0f}) {
        ExpectNear(extrusion::Velocity(f, Vector3(x, 0.7f, c.z)), c.velocity, 1e-6f, c.name);
    }
}

const BlendCase kBlendCases[] = {
    {"A at z = 0", 0.0f, Vector3(0.0f), Vector3(1, 0, 0)},
    {"B at z = 1", 1.0f, Vector3(0.0f), Vector3(0, 1, 0)},
    {"a quarter of the way", 0.25f, Vector3(0.0f), Vector3(0.75f, 0.25f, 0)},
    {"half way", 0.5f, Vector3(0.0f), Vector3(0.5f, 0.5f, 0)},
    {"in front of A: A's", -0.5f, Vector3(0.0f), Vector3(1, 0, 0)},
    {"behind B: B's", 1.5f, Vector3(0.0f), Vector3(0, 1, 0)},
    {"wind added at A", 0.0f, Vector3(0.2f, 0.3f, -0.4f), Vector3(1.2f, 0.3f, -0.4f)},
    {"wind added between", 0.75f, Vector3(0.0f, 0.0f, 1.0f), Vector3(0.25f, 0.75f, 1.0f)},
};
INSTANTIATE_TEST_SUITE_P(Cases, ExtrusionBlendAcrossDepth, ::testing::ValuesIn(kBlendCases),
                         [](const ::testing::TestParamInfo<BlendCase>& param) {
                             std::string n = param.param.name;
                             for (char& c : n) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return n;
                         });

TEST(ExtrusionBlend, EachSliceIsReadInItsOwnGrid) {
    // The same box point is the same place in both grids: u = 0.5 per face column is
    // u = 0.5 x cx, v = 0.25 per face row is v = 0.25 y cy, whatever cx and cy are.
    for (const auto& [cx, cy] : {std::pair{4, 4}, std::pair{8, 3}, std::pair{5, 16}}) {
        const Slice s = Shear(cx, cy, 0.5f, 0.25f);
        for (float x : {0.0f, 0.125f, 0.5f, 0.9f, 1.0f}) {
            for (float y : {0.0f, 0.4f, 1.0f}) {
                const math::Vector2 v = extrusion::SliceVelocity(s, math::Vector2(x, y));
                EXPECT_NEAR(v.x, 0.5f * x * float(cx), 1e-5f) << cx << "x" << cy << " " << x;
                EXPECT_NEAR(v.y, 0.25f * y * float(cy), 1e-5f) << cx << "x" << cy << " " << y;
            }
        }
    }
}

TEST(ExtrusionBlend, UnitsAreCellsOfTheFirstGridPerUnitTime) {
    const Slice rest = Slice::Uniform(4, 4, 0.0f, 0.0f);
    const Slice a = Slice::Uniform(16, 8, 2.0f, 0.0f);
    const Slice finer = Slice::Uniform(64, 8, 2.0f, 0.0f);
    const float h = 0.5f;
    for (extrusion::Integrator in :
         {extrusion::Integrator::Euler, extrusion::Integrator::RungeKutta32}) {
        // A velocity of 2 moves 2 h cells of the first grid, from either slice and whatever
        // the second slice's grid.
        Flow f{&a, &finer, extrusion::FieldSize(16, 8), Vector4(0.0f)};
        const Vector3 p(0.5f, 0.5f, 0.0f), q(0.5f, 0.5f, 1.0f);
        ExpectNear(extrusion::Step(f, in, p, h).position, p + Vector3(2 * h / 16, 0, 0), 1e-6f,
                   "from A");
        ExpectNear(extrusion::Step(f, in, q, h).position, q + Vector3(2 * h / 16, 0, 0), 1e-6f,
                   "from B");
        EXPECT_NEAR(extrusion::Step(f, in, p, h).error, 0.0f, 1e-6f) << "a uniform flow";
        // Both slices at rest: the wind alone moves h wind cells, x and z alike.
        Flow w{&rest, &rest, extrusion::FieldSize(16, 8), Vector4(0.5f, -0.25f, 1.0f, 0.0f)};
        const Vector3 moved = (extrusion::Step(w, in, Vector3(0.5f), h).position - Vector3(0.5f)) *
                              Vector3(16, 8, 16);
        ExpectNear(moved, h * Vector3(0.5f, -0.25f, 1.0f), 1e-5f, "wind");
    }
}

TEST(ExtrusionBlend, RungeKuttaFollowsTheBlendAsTheWindCarriesParticlesAcross) {
    // With a wind along z the particle meets B's flow more and more: x(t) = x0 + h (1 - z) / 4
    // integrated exactly, since z = z0 + wz t / 4 and the flow is linear in z.
    const Slice a = Slice::Uniform(4, 4, 1.0f, 0.0f);
    const Slice rest = Slice::Uniform(4, 4, 0.0f, 0.0f);
    Flow f{&a, &rest, extrusion::FieldSize(4, 4), Vector4(0.0f, 0.0f, 1.0f, 0.0f)};
    const float h = 1.0f;
    const Vector3 p(0.2f, 0.5f, 0.0f);
    const extrusion::StepResult rk = extrusion::Step(f, extrusion::Integrator::RungeKutta32, p, h);
    // z(t) = t / 4; dx/dt = (1 - t / 4) / 4 -> x(1) = x0 + (1 - 1/8) / 4.
    ExpectNear(rk.position, Vector3(0.2f + 0.875f / 4.0f, 0.5f, 0.25f), 1e-6f, "RK");
    const extrusion::StepResult euler = extrusion::Step(f, extrusion::Integrator::Euler, p, h);
    ExpectNear(euler.position, Vector3(0.2f + 0.25f, 0.5f, 0.25f), 1e-6f, "Euler");
}

TEST(ExtrusionBlend, ParticlePassesLiveRestartAndReportTheirDirection) {
    const Slice a = Slice::Uniform(4, 4, 1.0f, 0.0f);
    Flow f{&a, &a, extrusion::FieldSize(4, 4), Vector4(0.0f)};
    const Vector4 start(0.1f, 0.2f, 0.3f, 0.9f);
    const float h = 0.4f, lifetime = 10.0f;
    for (int pass = 0; pass < 6; ++pass) {
        const extrusion::ParticleState s =
            extrusion::AdvectParticle(f, pass, Vector4(0.5f, 0.5f, 0.5f, 1.0f), start, h, lifetime);
        EXPECT_NEAR(s.position.x, 0.6f, 1e-6f) << pass;
        EXPECT_NEAR(s.position.w, pass >= 4 ? 0.0f : 0.9f, 1e-6f) << pass << ": life or error";
        EXPECT_NEAR(s.direction.x, 1.0f, 1e-6f) << pass;
        EXPECT_NEAR(s.direction.w, 0.25f, 1e-6f) << pass << ": box units per unit time";
    }
    for (const Vector4& cur :
         {Vector4(1.01f, 0.5f, 0.5f, 1.0f), Vector4(0.5f, 0.5f, -0.01f, 1.0f),
          Vector4(0.5f, 0.5f, 0.5f, 0.05f), Vector4(0.5f, std::nanf(""), 0.5f, 1.0f),
          Vector4(0.5f, 0.5f, 0.5f, std::nanf(""))}) {
        const extrusion::ParticleState s = extrusion::AdvectParticle(f, 3, cur, start, h, lifetime);
        EXPECT_EQ(s.position, start) << "back to its start";
        EXPECT_EQ(s.direction, Vector4(0.0f));
    }
    // The box's faces are still inside.
    EXPECT_NEAR(extrusion::AdvectParticle(f, 0, Vector4(0.0f, 1.0f, 1.0f, 1.0f), start, h, lifetime)
                    .position.x,
                0.1f, 1e-6f);
}

} // namespace
