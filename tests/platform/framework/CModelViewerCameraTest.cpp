#include "platform/framework/CModelViewerCamera.h"

#include "platform/math/Math.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr float kPi = 3.14159265358979f;

void ExpectMatrixNear(const math::Matrix& actual, const float expected[4][4], float tol = 1e-4f) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual(r, c), expected[r][c], tol) << "row " << r << " column " << c;
        }
    }
}

void ExpectMatrixNear(const math::Matrix& actual, const math::Matrix& expected, float tol = 1e-4f) {
    ExpectMatrixNear(actual, expected.m, tol);
}

// The application's set-up: eye at (0, 0, -10) looking at the origin, a square 200-pixel window
// whose arcball covers the whole window (radius 1) so that the numbers stay simple.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        const math::Vector3 eye(0, 0, -10), at(0, 0, 0);
        cam.SetViewParams(&eye, &at);
        cam.SetProjParams(kPi / 4, 1000.0f / 700.0f, 0.1f, 100.0f);
        cam.SetWindow(200, 200, 1.0f);
        cam.SetButtonMasks(MOUSE_LEFT_BUTTON | MOUSE_RIGHT_BUTTON, MOUSE_WHEEL, 0);
    }
    void Drag(UINT down, UINT up, int x0, int y0, int x1, int y1) {
        cam.HandleMessages(nullptr, down, 0, MAKELPARAM(x0, y0));
        cam.HandleMessages(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(x1, y1));
        cam.HandleMessages(nullptr, up, 0, MAKELPARAM(x1, y1));
        cam.FrameMove(0.016f);
    }
    CModelViewerCamera cam;
};

TEST_F(CameraTest, ViewAndProjectionAreLeftHanded) {
    const float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}};
    ExpectMatrixNear(*cam.GetViewMatrix(), view);
    const float yScale = 1.0f / std::tan(kPi / 8); // 2.4142
    const float proj[4][4] = {{yScale / (1000.0f / 700.0f), 0, 0, 0},
                              {0, yScale, 0, 0},
                              {0, 0, 100.0f / 99.9f, 1},
                              {0, 0, -0.1f * 100.0f / 99.9f, 0}};
    ExpectMatrixNear(*cam.GetProjMatrix(), proj);
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ExpectMatrixNear(*cam.GetWorldMatrix(), identity);
}

TEST_F(CameraTest, DragTurnsTheModelByTwiceTheArcAngle) {
    // From the centre half way to the right edge: (0, 0, -1) to (0.5, 0, -0.866) on the
    // sphere, 30 degrees apart, so the model turns 60 degrees about -y: the front of the model
    // (0, 0, -1) goes to (0.866, 0, -0.5), following the pointer to the right.
    Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, 100, 100, 150, 100);
    const float s = std::sqrt(3.0f) / 2;
    const float world[4][4] = {{0.5f, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, 0.5f, 0}, {0, 0, 0, 1}};
    ExpectMatrixNear(*cam.GetWorldMatrix(), world);
    const math::Vector3 front =
        math::Vec3TransformCoord(math::Vector3(0, 0, -1), *cam.GetWorldMatrix());
    EXPECT_NEAR(front.x, s, 1e-4f);
    EXPECT_NEAR(front.z, -0.5f, 1e-4f);

    // A second drag, downwards, turns on top of the first: 60 degrees about -x.
    Drag(WM_RBUTTONDOWN, WM_RBUTTONUP, 100, 100, 100, 150);
    ExpectMatrixNear(*cam.GetWorldMatrix(),
                     math::MatrixRotationY(-kPi / 3) * math::MatrixRotationX(-kPi / 3));
    // The view is not touched by model rotation.
    EXPECT_NEAR(cam.GetEyePt().z, -10.0f, 1e-5f);
}

TEST_F(CameraTest, ButtonMasksChooseWhatDrags) {
    cam.SetButtonMasks(MOUSE_RIGHT_BUTTON, 0, 0);
    Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, 100, 100, 150, 100);
    ExpectMatrixNear(*cam.GetWorldMatrix(), math::MatrixIdentity());
    cam.HandleMessages(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(100, 100));
    cam.FrameMove(0.016f);
    EXPECT_NEAR(cam.GetRadius(), 10.0f, 1e-5f); // no zoom without the wheel in the mask
    Drag(WM_RBUTTONDOWN, WM_RBUTTONUP, 100, 100, 150, 100);
    EXPECT_NEAR((*cam.GetWorldMatrix())(0, 0), 0.5f, 1e-4f);
}

TEST_F(CameraTest, WheelZoomsTowardsTheLookAtPoint) {
    cam.HandleMessages(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(100, 100));
    cam.FrameMove(0.016f);
    EXPECT_NEAR(cam.GetRadius(), 9.0f, 1e-5f);
    EXPECT_NEAR((*cam.GetViewMatrix())(3, 2), 9.0f, 1e-5f);
    cam.HandleMessages(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, -240), MAKELPARAM(100, 100));
    cam.FrameMove(0.016f);
    EXPECT_NEAR(cam.GetRadius(), 9.0f * 1.2f, 1e-4f);
    // Never closer than the minimum radius.
    cam.SetRadius(2.0f, 1.5f, 20.0f);
    for (int i = 0; i < 10; ++i) {
        cam.HandleMessages(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 360), MAKELPARAM(100, 100));
    }
    cam.FrameMove(0.016f);
    EXPECT_NEAR(cam.GetRadius(), 1.5f, 1e-5f);
}

TEST_F(CameraTest, ResetForgetsRotationAndZoom) {
    Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, 100, 100, 150, 120);
    cam.HandleMessages(nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    cam.FrameMove(0.016f);
    cam.Reset();
    ExpectMatrixNear(*cam.GetWorldMatrix(), math::MatrixIdentity());
    EXPECT_NEAR(cam.GetRadius(), 10.0f, 1e-5f);
    EXPECT_NEAR((*cam.GetViewMatrix())(3, 2), 10.0f, 1e-5f);
}

TEST_F(CameraTest, CameraRotationOrbitsTheLookAtPoint) {
    cam.SetButtonMasks(0, MOUSE_WHEEL, MOUSE_LEFT_BUTTON);
    Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, 100, 100, 150, 100);
    ExpectMatrixNear(*cam.GetWorldMatrix(), math::MatrixIdentity());
    const math::Vector3 eye = cam.GetEyePt();
    EXPECT_NEAR(math::Vec3Length(eye), 10.0f, 1e-4f);
    EXPECT_NEAR(eye.y, 0.0f, 1e-4f);
    EXPECT_GT(std::abs(eye.x), 1.0f); // moved round the y axis
    // The look-at point stays in front of the eye: it maps to view (0, 0, 10).
    const math::Vector3 at = math::Vec3TransformCoord(math::Vector3(0, 0, 0), *cam.GetViewMatrix());
    EXPECT_NEAR(at.x, 0.0f, 1e-4f);
    EXPECT_NEAR(at.y, 0.0f, 1e-4f);
    EXPECT_NEAR(at.z, 10.0f, 1e-4f);
}

TEST(ArcBallTest, PointsOutsideTheBallLieOnItsRim) {
    CD3DArcBall ball;
    ball.SetWindow(200, 100, 0.9f);
    const math::Vector3 centre = ball.ScreenToVector(100, 50);
    EXPECT_NEAR(centre.z, -1.0f, 1e-6f);
    const math::Vector3 corner = ball.ScreenToVector(0, 0);
    EXPECT_NEAR(math::Vec3Length(corner), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(corner.z, 0.0f);
    EXPECT_LT(corner.x, 0.0f);
    EXPECT_GT(corner.y, 0.0f); // window y grows downwards, the ball's y upwards
}

} // namespace
