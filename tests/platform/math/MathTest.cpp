/*
 * Checks the matrix, vector, quaternion and colour functions against results worked out by hand,
 * and the projection and view matrices against GLM as well. The helpers at the top return
 * assertion results, so a failure prints the values that differ. Points are row vectors multiplied
 * from the left, so in a product the leftmost matrix acts first, and quaternion products are held
 * to the same order. The tests share no state; each builds its inputs and compares within a
 * tolerance, or exactly where the arithmetic leaves no rounding.
 */
#include "platform/math/Math.h"

#include <cmath>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <limits>

using namespace math;

namespace {

constexpr float kTol = 1e-5f;

::testing::AssertionResult Near(const Vector3& a, const Vector3& b, float tol = kTol) {
    // A NaN in either vector makes its comparison false, so it ends in the failure branch and
    // never counts as near.
    if (std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol && std::abs(a.z - b.z) <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ")";
}

::testing::AssertionResult Near(const Matrix& a, const Matrix& b, float tol = kTol) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The negated form matters: with a NaN element, `<= tol` is false and the element is
            // reported, whereas a plain `> tol` would let it pass. A tolerance of 0 demands equal
            // elements.
            if (!(std::abs(a(i, j) - b(i, j)) <= tol)) {
                return ::testing::AssertionFailure()
                       << "element [" << i << "][" << j << "]: " << a(i, j) << " vs " << b(i, j);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(const glm::mat4& a, const glm::mat4& b) {
    // Converting both sides lets one comparison serve both matrix types, so the row and column in
    // a failure message are indices of Matrix, not of glm::mat4.
    return Near(FromGlm(a), FromGlm(b));
}

// Equal rotations: q and -q are the same rotation.
::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b) {
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations, and taking its absolute value folds q and -q together. Both inputs must have
    // length 1, because their lengths scale the result.
    const float d = std::abs(QuaternionDot(a, b));
    // The bound on the cosine allows a half angle of about sqrt(2e-5) = 0.0045 radians, so
    // rotations up to roughly half a degree apart count as the same.
    if (std::abs(d - 1) < 1e-5f) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", "
           << b.y << ", " << b.z << ", " << b.w << ")";
}

// Fills a matrix row by row, so a literal reads as the matrix is written on paper. The list must
// hold at least 16 values, since the loops read that many without looking at its size.
Matrix Rows(std::initializer_list<float> v) {
    Matrix m;
    auto it = v.begin();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m(i, j) = *it++;
        }
    }
    return m;
}

// Treats p as a row vector with w = 1 and divides the result by its w. That division is what lets
// the projection tests compare directly with normalised coordinates.
Vector3 Apply(const Vector3& p, const Matrix& m) { return Vec3TransformCoord(p, m); }

} // namespace

struct RotationCase {
    const char* name;
    Matrix m;
    Vector3 in, out;
};

// Hand-worked images of the axes under quarter turns; they fix the sign of every rotation.
TEST(MathRotation, QuarterTurnsMapAxesWithTheOriginalSigns) {
    const float q = kPi / 2;
    // The axes {0, 0, 3} and {1, 1, 1} are not unit length, so the rotation may depend only on
    // their direction. A third of a turn about {1, 1, 1} cycles the axes: +x goes to +y and +y to
    // +z. Turning about -Y reverses the sign of the plain Y case.
    const RotationCase cases[] = {
        {"Z +y", MatrixRotationZ(q), {0, 1, 0}, {-1, 0, 0}},
        {"Z +x", MatrixRotationZ(q), {1, 0, 0}, {0, 1, 0}},
        {"Y +z", MatrixRotationY(q), {0, 0, 1}, {1, 0, 0}},
        {"Y +x", MatrixRotationY(q), {1, 0, 0}, {0, 0, -1}},
        {"X +y", MatrixRotationX(q), {0, 1, 0}, {0, 0, 1}},
        {"X +z", MatrixRotationX(q), {0, 0, 1}, {0, -1, 0}},
        {"axis Z", MatrixRotationAxis({0, 0, 3}, q), {0, 1, 0}, {-1, 0, 0}},
        {"axis -Y", MatrixRotationAxis({0, -1, 0}, q), {0, 0, 1}, {-1, 0, 0}},
        {"axis 111", MatrixRotationAxis({1, 1, 1}, 2 * kPi / 3), {1, 0, 0}, {0, 1, 0}},
        {"axis 111 y", MatrixRotationAxis({1, 1, 1}, 2 * kPi / 3), {0, 1, 0}, {0, 0, 1}},
        {"quaternion Z",
         MatrixRotationQuaternion(QuaternionRotationAxis({0, 0, 1}, q)),
         {0, 1, 0},
         {-1, 0, 0}},
        {"yaw", MatrixRotationYawPitchRoll(q, 0, 0), {0, 0, 1}, {1, 0, 0}},
        {"pitch", MatrixRotationYawPitchRoll(0, q, 0), {0, 1, 0}, {0, 0, 1}},
        {"roll", MatrixRotationYawPitchRoll(0, 0, q), {0, 1, 0}, {-1, 0, 0}},
        // Roll, then pitch, then yaw: +y -> (pitch) +z -> (yaw) +x.
        {"yaw pitch", MatrixRotationYawPitchRoll(q, q, 0), {0, 1, 0}, {1, 0, 0}},
        // Roll first: +x -> (roll) +y -> (pitch) +z -> (yaw) +x.
        {"all three", MatrixRotationYawPitchRoll(q, q, q), {1, 0, 0}, {1, 0, 0}},
        // +y -> (roll) -x -> (pitch) -x -> (yaw) +z.
        {"all three y", MatrixRotationYawPitchRoll(q, q, q), {0, 1, 0}, {0, 0, 1}},
    };
    for (const RotationCase& c : cases) {
        EXPECT_TRUE(Near(Apply(c.in, c.m), c.out)) << c.name;
    }
    // A zero axis has no direction to normalise; the expected answer is no rotation, not a matrix
    // of NaN.
    EXPECT_TRUE(Near(MatrixRotationAxis({0, 0, 0}, 1.0f), MatrixIdentity()));
}

TEST(MathMatrix, ProductAppliesTheLeftMatrixFirst) {
    const Matrix t = MatrixTranslation(1, 0, 0);
    const Matrix r = MatrixRotationZ(kPi / 2);
    // With t * r the origin first moves to (1, 0, 0) and is then turned to (0, 1, 0). With r * t
    // the turn leaves the origin in place and only the translation shows.
    EXPECT_TRUE(Near(Apply({0, 0, 0}, t * r), {0, 1, 0}));
    EXPECT_TRUE(Near(Apply({0, 0, 0}, r * t), {1, 0, 0}));
    // A quarter turn about (0.5, 0.5): T(-.5) Rz T(.5) takes the origin to (1, 0).
    const Matrix about = MatrixTranslation(-0.5f, -0.5f, 0) * r * MatrixTranslation(0.5f, 0.5f, 0);
    // Traced for the origin: (-0.5, -0.5) after the first translation, (0.5, -0.5) after the turn,
    // (1, 0) after the second translation. The point (1, 0) goes through (0.5, -0.5) and (0.5,
    // 0.5) to (1, 1).
    EXPECT_TRUE(Near(Apply({0, 0, 0}, about), {1, 0, 0}));
    EXPECT_TRUE(Near(Apply({1, 0, 0}, about), {1, 1, 0}));
    Matrix m = t;
    m *= r;
    // Zero tolerance: the compound operator has to give exactly the product that `t * r` gives,
    // with the right-hand matrix applied second.
    EXPECT_TRUE(Near(m, t * r, 0));
    EXPECT_TRUE(Near(MatrixMultiply(MatrixIdentity(), about), about, 0));
    EXPECT_TRUE(Near(MatrixTranspose(MatrixTranspose(about)), about, 0));
    // Translation sits in the last row, so the x offset at (3, 0) moves to (0, 3) when transposed.
    EXPECT_EQ(MatrixTranspose(t)(0, 3), 1.0f);
}

TEST(MathMatrix, InverseOfScaleAndTranslation) {
    const Matrix m = MatrixScaling(2, 4, 8) * MatrixTranslation(1, 2, 3);
    float det = 0;
    const std::optional<Matrix> inv = MatrixInverse(m, &det);
    ASSERT_TRUE(inv);
    // The determinant is the product of the scales, 2 * 4 * 8 = 64; the translation adds nothing
    // to it. In the inverse the last row is the negated offset divided by each scale: -1/2, -2/4
    // and -3/8.
    EXPECT_FLOAT_EQ(det, 64.0f);
    // (S T)^-1 = T^-1 S^-1, worked by hand.
    EXPECT_TRUE(Near(
        *inv, Rows({0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1})));
}

TEST(MathMatrix, InverseOfAGeneralMatrixGivesIdentity) {
    // The perspective factor gives the matrix a last column other than (0, 0, 0, 1), so an inverse
    // that assumes a plain affine matrix would fail here.
    const Matrix m = MatrixRotationYawPitchRoll(0.3f, -1.1f, 2.0f) * MatrixScaling(0.5f, 3, 7) *
                     MatrixTranslation(-4, 9, 0.25f) *
                     MatrixPerspectiveFovLH(kPi / 3, 1.5f, 0.5f, 50);
    const std::optional<Matrix> inv = MatrixInverse(m);
    ASSERT_TRUE(inv);
    // The product is checked from both sides, with a wider tolerance because rounding builds up
    // through the inverse and the multiplication.
    EXPECT_TRUE(Near(m * *inv, MatrixIdentity(), 1e-4f));
    EXPECT_TRUE(Near(*inv * m, MatrixIdentity(), 1e-4f));
    EXPECT_NEAR(MatrixDeterminant(m) * MatrixDeterminant(*inv), 1.0f, 1e-4f);
}

TEST(MathMatrix, SingularMatricesFailCleanly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Matrix withNan = MatrixIdentity();
    withNan(2, 1) = nan;
    Matrix sameRows = MatrixIdentity();
    sameRows(1, 0) = 1;
    sameRows(1, 1) = 0; // row 1 == row 0
    // These matrices reach failure in different ways: a zero scale, a default-constructed matrix,
    // a NaN element, two equal rows, and a projection whose depth scale zf / (zf - zn) divides by
    // zero.
    const Matrix cases[] = {MatrixScaling(1, 0, 1), Matrix{}, withNan, sameRows,
                            MatrixPerspectiveFovLH(1, 1, 1, 1) /* zn == zf */};
    for (const Matrix& m : cases) {
        // The starting value is one no case may leave behind, so the last check also proves that
        // the determinant is written when the inversion fails.
        float det = 123;
        EXPECT_FALSE(MatrixInverse(m, &det));
        EXPECT_TRUE(det == 0 || std::isnan(det) || std::isinf(det)) << det;
    }
}

TEST(MathView, LookAtFromTheSideKeepsALeftHandedFrame) {
    // Camera on +x looking at the origin with y up: world +z is to its right.
    const Matrix v = MatrixLookAtLH({5, 0, 0}, {0, 0, 0}, {0, 1, 0});
    // Right is up x forward = (0, 1, 0) x (-1, 0, 0) = (0, 0, 1), which is why world +z becomes
    // view +x. The origin lies 5 units ahead of the camera and so gets depth 5, while the eye
    // itself maps to the view origin.
    EXPECT_TRUE(Near(Apply({0, 0, 0}, v), {0, 0, 5}));
    EXPECT_TRUE(Near(Apply({0, 0, 1}, v), {1, 0, 5}));
    EXPECT_TRUE(Near(Apply({0, 1, 0}, v), {0, 1, 5}));
    EXPECT_TRUE(Near(Apply({5, 0, 0}, v), {0, 0, 0}));
    // From -z, the view is a plain translation.
    EXPECT_TRUE(Near(MatrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0}), MatrixTranslation(0, 0, 5)));
}

TEST(MathProjection, PerspectiveMapsNearAndFarToZeroAndOne) {
    // fov 90 degrees, aspect 2: yScale 1, xScale 0.5; q = 101 / 100.
    const Matrix p = MatrixPerspectiveFovLH(kPi / 2, 2, 1, 101);
    // The x scale is the y scale divided by the aspect. The 1 at the end of the third row copies z
    // into w, and -1.01 is -zn * q, which brings the near plane to depth 0.
    EXPECT_TRUE(Near(p, Rows({0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0})));
    EXPECT_TRUE(Near(Apply({0, 0, 1}, p), {0, 0, 0}));
    EXPECT_TRUE(Near(Apply({0, 0, 101}, p), {0, 0, 1}));
    // Depth is not linear: at z = 2 it is (2 * 1.01 - 1.01) / 2 = 0.505, already past the middle
    // of the range although the far plane is at 101.
    EXPECT_TRUE(Near(Apply({0, 0, 2}, p), {0, 0, 0.505f}));
    EXPECT_TRUE(Near(Apply({2, 1, 1}, p), {1, 1, 0}));
    // Before the divide this point is (-3, 3, 2.02) with w = 3, which gives (-1, 1, 0.6733).
    EXPECT_TRUE(Near(Apply({-6, 3, 3}, p), {-1, 1, 0.67333333f}));
    // The transform keeps w = z (no divide); the coordinate form divides.
    const Vector4 h = Vec3Transform({2, 1, 4}, p);
    EXPECT_FLOAT_EQ(h.w, 4);
    EXPECT_FLOAT_EQ(h.x, 1);
}

TEST(MathProjection, OrthographicBoxes) {
    // Width and height are full extents, so a 4 by 2 box reaches 2 and 1 from the centre and those
    // corners land on 1.
    const Matrix o = MatrixOrthoLH(4, 2, 0, 1);
    EXPECT_TRUE(Near(Apply({2, 1, 1}, o), {1, 1, 1}));
    EXPECT_TRUE(Near(Apply({-2, -1, 0}, o), {-1, -1, 0}));
    const Matrix o2 = MatrixOrthoLH(1, 1, 0.1f, 100);
    EXPECT_TRUE(Near(Apply({0.5f, -0.5f, 0.1f}, o2), {1, -1, 0}));
    EXPECT_TRUE(Near(Apply({0, 0, 100}, o2), {0, 0, 1}));

    // The arguments run left, right, bottom, top, near, far. The box centre (4, 2) maps to 0, and
    // the bottom edge to y = -1.
    const Matrix c = MatrixOrthoOffCenterLH(0, 8, 0, 4, 0, 1);
    EXPECT_TRUE(Near(Apply({0, 0, 0}, c), {-1, -1, 0}));
    EXPECT_TRUE(Near(Apply({8, 4, 1}, c), {1, 1, 1}));
    EXPECT_TRUE(Near(Apply({4, 2, 0.5f}, c), {0, 0, 0.5f}));
    // A box symmetric about the origin must give the same matrix as the centred form with the
    // matching width and height.
    EXPECT_TRUE(
        Near(MatrixOrthoOffCenterLH(-2, 2, -1, 1, 0.1f, 100), MatrixOrthoLH(4, 2, 0.1f, 100)));
}

TEST(MathProjection, AgreesWithGlmZeroToOneLeftHandedForms) {
    EXPECT_TRUE(Near(ToGlm(MatrixPerspectiveFovLH(0.8f, 1.25f, 0.3f, 70)),
                     glm::perspectiveLH_ZO(0.8f, 1.25f, 0.3f, 70.0f)));
    EXPECT_TRUE(Near(ToGlm(MatrixOrthoOffCenterLH(-1, 3, -2, 5, 0.5f, 9)),
                     glm::orthoLH_ZO(-1.0f, 3.0f, -2.0f, 5.0f, 0.5f, 9.0f)));
    // The off-centre window's corners at the near plane and beyond it at the far plane.
    const Matrix f = MatrixPerspectiveOffCenterLH(-0.1f, 0.3f, -0.2f, 0.05f, 0.1f, 100);
    EXPECT_TRUE(Near(Apply({-0.1f, -0.2f, 0.1f}, f), {-1, -1, 0}));
    // The window is measured at the near plane, z = 0.1. At z = 100 it is 1000 times larger, so
    // its right and top edges, 0.3 and 0.05, have grown to 300 and 50.
    EXPECT_TRUE(Near(Apply({300, 50, 100}, f), {1, 1, 1}));
    // For a symmetric window, half the height over the near distance is 0.05 / 0.1 = 0.5, the
    // tangent of half the field of view, and the aspect is 0.2 / 0.1 = 2.
    EXPECT_TRUE(Near(MatrixPerspectiveOffCenterLH(-0.1f, 0.1f, -0.05f, 0.05f, 0.1f, 100),
                     MatrixPerspectiveFovLH(2 * std::atan(0.5f), 2, 0.1f, 100)));
    EXPECT_TRUE(Near(ToGlm(MatrixLookAtLH({1, 2, 3}, {-2, 0, 4}, {0, 1, 0})),
                     glm::lookAtLH(glm::vec3(1, 2, 3), glm::vec3(-2, 0, 4), glm::vec3(0, 1, 0))));
    // The column-vector form computes the row-vector product.
    const Matrix m = MatrixRotationX(0.4f) * MatrixTranslation(1, -2, 3);
    const Vector4 p(0.5f, 2, -1, 1);
    const Vector4 a = ToGlm(m) * p, b = Vec4Transform(p, m);
    EXPECT_TRUE(Near(Vector3(a), Vector3(b)));
    EXPECT_FLOAT_EQ(a.w, b.w);
    EXPECT_TRUE(Near(FromGlm(ToGlm(m)), m, 0));
}

TEST(MathVector, TransformsAndBasics) {
    const Matrix m = MatrixScaling(2, 2, 2) * MatrixTranslation(10, 20, 30);
    // A normal is a direction, so only the scale reaches it; the coordinate form below also adds
    // the translation, 2 + 10 = 12.
    EXPECT_TRUE(Near(Vec3TransformNormal({1, 0, 0}, m), {2, 0, 0}));
    EXPECT_TRUE(Near(Vec3TransformCoord({1, 0, 0}, m), {12, 20, 30}));
    const Vector4 t = Vec3Transform({1, 1, 1}, m);
    EXPECT_EQ(t, Vector4(12, 22, 32, 1));
    // With w = 0 the translation row is multiplied by zero and drops out. The small whole numbers
    // here are exact in float, so plain equality is enough.
    EXPECT_EQ(Vec4Transform({1, 1, 1, 0}, m), Vector4(2, 2, 2, 0));

    EXPECT_EQ(Vec3Cross({1, 0, 0}, {0, 1, 0}), Vector3(0, 0, 1));
    EXPECT_EQ(Vec3Dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_FLOAT_EQ(Vec3Length({3, 4, 12}), 13.0f);
    EXPECT_TRUE(Near(Vec3Normalize({0, 3, 4}), {0, 0.6f, 0.8f}));
    // Zero-length vectors come back as zero instead of NaN from a division by zero, and callers
    // can rely on that for each of the three vector sizes.
    EXPECT_EQ(Vec3Normalize({0, 0, 0}), Vector3(0, 0, 0));
    EXPECT_EQ(Vec2Normalize({0, 0}), Vector2(0, 0));
    EXPECT_EQ(Vec4Normalize({0, 0, 0, 0}), Vector4(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(Vec2Length(Vec2Normalize({-7, 1})), 1.0f);
    EXPECT_FLOAT_EQ(Vec4Length(Vec4Normalize({1, 2, 3, 4})), 1.0f);
    EXPECT_EQ(Vec3Lerp({0, 0, 0}, {2, 4, -8}, 0.25f), Vector3(0.5f, 1, -2));
    EXPECT_EQ(Vec3Minimize({1, 5, -2}, {3, 0, -1}), Vector3(1, 0, -2));
    EXPECT_EQ(Vec3Maximize({1, 5, -2}, {3, 0, -1}), Vector3(3, 5, -1));
}

TEST(MathVector, ProjectToViewportPixelsAndBack) {
    const Viewport vp{10, 20, 640, 480, 0, 1};
    const Matrix id = MatrixIdentity();
    // Clip (0, 0) is the viewport centre; clip y +1 is the top row.
    EXPECT_TRUE(Near(Vec3Project({0, 0, 0.5f}, vp, id, id, id), {330, 260, 0.5f}));
    // Pixel y runs downwards: y = 20 + (1 - 1) / 2 * 480 = 20 for clip +1, and 20 + 480 = 500 for
    // clip -1. In x, clip +1 gives 10 + 640 = 650.
    EXPECT_TRUE(Near(Vec3Project({1, 1, 0}, vp, id, id, id), {650, 20, 0}));
    EXPECT_TRUE(Near(Vec3Project({-1, -1, 1}, vp, id, id, id), {10, 500, 1}));
    const Viewport depthRange{0, 0, 100, 100, 0.25f, 0.75f};
    EXPECT_TRUE(Near(Vec3Project({0, 0, 0.5f}, depthRange, id, id, id), {50, 50, 0.5f}));

    // Picking: a pixel unprojected at depths 0 and 1 gives a ray through the scene point.
    const Matrix world = MatrixRotationY(0.7f) * MatrixTranslation(0.5f, -1, 2);
    const Matrix view = MatrixLookAtLH({0, 2, -6}, {0, 0, 0}, {0, 1, 0});
    const Matrix proj = MatrixPerspectiveFovLH(kPi / 4, 640.0f / 480, 0.1f, 100);
    const Vector3 p(0.3f, 0.2f, -0.4f);
    const Vector3 screen = Vec3Project(p, vp, proj, view, world);
    // Unprojecting has to undo the world, view and projection steps together, so the round trip
    // gets a wider tolerance than a single transform.
    EXPECT_TRUE(Near(Vec3Unproject(screen, vp, proj, view, world), p, 1e-3f));
    const Vector3 nearPoint = Vec3Unproject({screen.x, screen.y, 0}, vp, proj, view, world);
    const Vector3 farPoint = Vec3Unproject({screen.x, screen.y, 1}, vp, proj, view, world);
    const Vector3 dir = Vec3Normalize(farPoint - nearPoint);
    const Vector3 toP = Vec3Normalize(p - nearPoint);
    // A dot product of unit vectors above 0.99999 means the two directions differ by less than
    // about 0.26 degrees, so the pick ray passes through p.
    EXPECT_GT(Vec3Dot(dir, toP), 0.99999f);
}

TEST(MathQuaternion, AxisAngleAndMatrixAgree) {
    const Quaternion qz = QuaternionRotationAxis({0, 0, 2}, kPi / 2);
    // The axis has length 2 and must be normalised first. The components are then the sine and
    // cosine of half the angle, both sqrt(0.5) for a quarter turn.
    EXPECT_NEAR(qz.z, std::sqrt(0.5f), kTol);
    EXPECT_NEAR(qz.w, std::sqrt(0.5f), kTol);
    struct Case {
        Vector3 axis;
        float angle;
    };
    // Angles near pi reach every branch of the matrix-to-quaternion conversion.
    const Case cases[] = {{{1, 0, 0}, 0.3f},        {{0, 1, 0}, -1.2f}, {{0, 0, 1}, 2.5f},
                          {{1, 0, 0}, kPi},         {{0, 1, 0}, kPi},   {{0, 0, 1}, kPi},
                          {{1, 1, 0}, 3.1f},        {{-1, 2, 3}, 0.0f}, {{2, -1, 0.5f}, 1.9f},
                          {{0.1f, 0.2f, -1}, -3.0f}};
    for (const Case& c : cases) {
        const Quaternion q = QuaternionRotationAxis(c.axis, c.angle);
        const Matrix m = MatrixRotationAxis(c.axis, c.angle);
        EXPECT_TRUE(Near(MatrixRotationQuaternion(q), m)) << c.angle;
        // Compared as rotations, since a matrix does not record whether it came from q or -q. At
        // an angle of pi w is about 0, so its sign cannot settle the choice.
        EXPECT_TRUE(SameRotation(QuaternionRotationMatrix(m), q)) << c.angle;
        EXPECT_NEAR(QuaternionLength(q), 1.0f, kTol);
    }
}

TEST(MathQuaternion, MultiplyAppliesTheFirstRotationFirst) {
    const Quaternion qx = QuaternionRotationAxis({1, 0, 0}, kPi / 2);
    const Quaternion qz = QuaternionRotationAxis({0, 0, 1}, kPi / 2);
    // +y -> (X) +z -> (Z) +z;  the other order: +y -> (Z) -x -> (X) -x.
    EXPECT_TRUE(
        Near(Apply({0, 1, 0}, MatrixRotationQuaternion(QuaternionMultiply(qx, qz))), {0, 0, 1}));
    EXPECT_TRUE(
        Near(Apply({0, 1, 0}, MatrixRotationQuaternion(QuaternionMultiply(qz, qx))), {-1, 0, 0}));
    const Quaternion a = QuaternionRotationAxis({1, 2, 3}, 0.7f);
    const Quaternion b = QuaternionRotationAxis({-2, 0, 1}, 2.1f);
    // General axes tie the two products together: multiplying quaternions a and b matches
    // multiplying their matrices in the same written order.
    EXPECT_TRUE(Near(MatrixRotationQuaternion(QuaternionMultiply(a, b)),
                     MatrixRotationQuaternion(a) * MatrixRotationQuaternion(b)));
    EXPECT_TRUE(SameRotation(QuaternionMultiply(a, QuaternionIdentity()), a));
}

TEST(MathQuaternion, InverseNormalizeAndZero) {
    const Quaternion a = QuaternionRotationAxis({1, -1, 2}, 1.3f);
    EXPECT_TRUE(SameRotation(QuaternionMultiply(a, QuaternionInverse(a)), QuaternionIdentity()));
    const Quaternion big{0, 0, 0, 2};
    const Quaternion inv = QuaternionInverse(big);
    // The inverse is the conjugate divided by the squared length, 2 / 4 = 0.5. A bare conjugate,
    // right only for unit quaternions, would give 2.
    EXPECT_FLOAT_EQ(inv.w, 0.5f);
    const Quaternion n = QuaternionNormalize({0, 3, 0, 4});
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.w, 0.8f);
    const Quaternion c = QuaternionConjugate({1, 2, 3, 4});
    EXPECT_EQ(c.x, -1);
    EXPECT_EQ(c.w, 4);
    // A zero quaternion has no length to divide by; both functions must return zeros rather than
    // NaN.
    for (const Quaternion& z :
         {QuaternionNormalize({0, 0, 0, 0}), QuaternionInverse({0, 0, 0, 0})}) {
        EXPECT_EQ(z.x, 0);
        EXPECT_EQ(z.w, 0);
    }
}

TEST(MathQuaternion, SlerpFollowsTheShorterArc) {
    const Quaternion id = QuaternionIdentity();
    const Quaternion q90 = QuaternionRotationAxis({0, 0, 1}, kPi / 2);
    const Quaternion q45 = QuaternionRotationAxis({0, 0, 1}, kPi / 4);
    EXPECT_TRUE(SameRotation(QuaternionSlerp(id, q90, 0.5f), q45));
    EXPECT_TRUE(SameRotation(QuaternionSlerp(id, q90, 0), id));
    EXPECT_TRUE(SameRotation(QuaternionSlerp(id, q90, 1), q90));
    // -q90 is the same rotation; the halfway point must still be 45 degrees, not 135.
    const Quaternion minus{-q90.x, -q90.y, -q90.z, -q90.w};
    EXPECT_TRUE(SameRotation(QuaternionSlerp(id, minus, 0.5f), q45));
    // Equal inputs: no division by sin(0).
    const Quaternion same = QuaternionSlerp(q45, q45, 0.3f);
    EXPECT_TRUE(SameRotation(same, q45));
    EXPECT_NEAR(QuaternionLength(same), 1.0f, kTol);
}

TEST(MathMatrix, DecomposeScaleRotationTranslation) {
    const Quaternion r = QuaternionRotationAxis({1, 2, -1}, 0.9f);
    const Matrix m =
        MatrixScaling(2, 3, 4) * MatrixRotationQuaternion(r) * MatrixTranslation(1, -2, 5);
    Vector3 s, t;
    Quaternion q;
    ASSERT_TRUE(MatrixDecompose(&s, &q, &t, m));
    // The scales are recovered from the lengths of rows that have been through two products, hence
    // the wider tolerance.
    EXPECT_TRUE(Near(s, {2, 3, 4}, 1e-4f));
    EXPECT_TRUE(Near(t, {1, -2, 5}));
    EXPECT_TRUE(SameRotation(q, r));
    // A mirror shows as a negative x scale with a proper rotation.
    ASSERT_TRUE(MatrixDecompose(&s, &q, &t, MatrixScaling(-1, 1, 1) * MatrixRotationZ(0.5f)));
    // A quaternion cannot hold a reflection, so the flip has to go into the scale; callers may
    // expect it on x.
    EXPECT_TRUE(Near(s, {-1, 1, 1}));
    EXPECT_TRUE(SameRotation(q, QuaternionRotationAxis({0, 0, 1}, 0.5f)));
    // A zero scale wipes out one axis, so no rotation can be recovered and the call reports
    // failure.
    EXPECT_FALSE(MatrixDecompose(&s, &q, &t, MatrixScaling(1, 0, 1)));
}

// Channels are packed alpha, red, green, blue from the highest byte down. In the clamping case,
// alpha 0.5 * 255 = 127.5 becomes 0x80, red -1 becomes 00, green 2 becomes FF and the NaN blue
// becomes 00.
TEST(MathColor, PackUnpackAndLerp) {
    EXPECT_EQ(ColorARGB(0x12, 0x34, 0x56, 0x78), 0x12345678u);
    EXPECT_EQ(ColorARGB(0x1FF, 0x100, 0, 0x2AB), 0xFF0000ABu); // components masked to 8 bits
    // Alpha is filled in as 0xFF; 117 and 186 are 0x75 and 0xBA.
    EXPECT_EQ(ColorXRGB(0, 117, 186), 0xFF0075BAu);
    const Color green = ColorFromARGB(0xFF00FF00u);
    EXPECT_EQ(green.r, 0);
    EXPECT_EQ(green.g, 1);
    EXPECT_EQ(green.b, 0);
    EXPECT_EQ(green.a, 1);
    for (std::uint32_t v : {0u, 0xFFFFFFFFu, 0x80FF0001u, 0x12345678u, 0xFEDCBA98u}) {
        // Each byte must survive the trip through float, so the way back has to round to nearest;
        // truncation could lose one from a channel.
        EXPECT_EQ(ColorToARGB(ColorFromARGB(v)), v);
    }
    // Out-of-range and NaN components clamp; 0.5 rounds to 128.
    EXPECT_EQ(ColorToARGB(Color{-1, 2, std::numeric_limits<float>::quiet_NaN(), 0.5f}),
              0x8000FF00u);
    const Color mid = ColorLerp(Color{0, 0, 0, 0}, Color{1, 0.5f, 0.25f, 1}, 0.5f);
    EXPECT_FLOAT_EQ(mid.r, 0.5f);
    EXPECT_FLOAT_EQ(mid.g, 0.25f);
    EXPECT_FLOAT_EQ(mid.b, 0.125f);
    EXPECT_FLOAT_EQ(mid.a, 0.5f);
}
