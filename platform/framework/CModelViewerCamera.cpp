/*
 * Turns mouse messages into the world and view matrices of an orbiting camera. HandleMessages
 * feeds pointer positions to two arcballs, one for the model and one for the camera, and gathers
 * zoom input that FrameMove later applies to the radius. UpdateMatrices then rebuilds the eye,
 * view and world from the default eye direction, the look-at point, the radius and both arcball
 * orientations. SetWindow must give the arcballs the real window size before drags make sense, and
 * the projection changes only through SetProjParams, so a resize concerns both.
 */
#include "platform/framework/CModelViewerCamera.h"

#include "platform/math/Math.h"

#include <algorithm>
#include <cmath>

namespace {

// Rotation of row vectors about a unit axis by an angle (v' = v cos a + (axis x v) sin a +
// axis (axis . v)(1 - cos a)), written out as a matrix for p' = p * M.
math::Matrix AxisRotation(const math::Vector3& axis, float angle) {
    // The axis must have length 1, or the result also scales. A quarter turn about +z has c = 0
    // and s = 1, so row 0 becomes (0, 1, 0): +x goes to +y.
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    math::Matrix m = math::MatrixIdentity();
    // Row i is the image of basis vector e_i.
    m(0, 0) = t * x * x + c;
    m(0, 1) = t * x * y + s * z;
    m(0, 2) = t * x * z - s * y;
    m(1, 0) = t * x * y - s * z;
    m(1, 1) = t * y * y + c;
    m(1, 2) = t * y * z + s * x;
    m(2, 0) = t * x * z + s * y;
    m(2, 1) = t * y * z - s * x;
    m(2, 2) = t * z * z + c;
    return m;
}

// Drops the translation row and resets the last column, so that for a view matrix the transpose of
// the result is its inverse.
math::Matrix RotationPart(const math::Matrix& m) {
    math::Matrix r = m;
    r(3, 0) = r(3, 1) = r(3, 2) = 0.0f;
    r(0, 3) = r(1, 3) = r(2, 3) = 0.0f;
    r(3, 3) = 1.0f;
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Arcball

CD3DArcBall::CD3DArcBall() { Reset(); }

// Ends a running drag too, but keeps the window size and radius.
void CD3DArcBall::Reset() {
    m_qDown = math::QuaternionIdentity();
    m_qNow = math::QuaternionIdentity();
    m_bDrag = false;
}

void CD3DArcBall::SetWindow(int nWidth, int nHeight, float fRadius) {
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_fRadius = fRadius;
}

math::Vector3 CD3DArcBall::ScreenToVector(float fScreenPtX, float fScreenPtY) const {
    // Window centre at the origin, x to the right, y up, the sphere's front (towards the viewer,
    // who looks along +z) at z = -1.
    const float halfW = std::max(1.0f, m_nWidth * 0.5f), halfH = std::max(1.0f, m_nHeight * 0.5f);
    // In a window 800 wide with radius 0.9, x = 760 gives (760 - 400) / (0.9 * 400) = 1, the
    // sphere's edge. The y line is negated because window y grows downwards.
    const float x = (fScreenPtX - halfW) / (m_fRadius * halfW);
    const float y = -(fScreenPtY - halfH) / (m_fRadius * halfH);
    const float mag = x * x + y * y;
    // A point outside the sphere is pulled to its rim, which keeps the result at unit length and
    // the square root below real: (3, 4) has mag 25 and becomes (0.6, 0.8, 0).
    if (mag > 1.0f) {
        const float scale = 1.0f / std::sqrt(mag);
        return math::Vector3(x * scale, y * scale, 0.0f);
    }
    return math::Vector3(x, y, -std::sqrt(1.0f - mag));
}

void CD3DArcBall::OnBegin(int nX, int nY) {
    m_bDrag = true;
    // The new drag builds on the current orientation; without this copy the model would jump back
    // to where the previous drag began.
    m_qDown = m_qNow;
    m_vDownPt = ScreenToVector(static_cast<float>(nX), static_cast<float>(nY));
    m_vCurrentPt = m_vDownPt;
}

void CD3DArcBall::OnMove(int nX, int nY) {
    if (!m_bDrag) {
        return;
    }
    m_vCurrentPt = ScreenToVector(static_cast<float>(nX), static_cast<float>(nY));
    // The drag from the down point to the current one turns by twice the angle between them,
    // about their common normal, after the orientation the drag started from.
    const math::Vector3 cross = math::Vec3Cross(m_vDownPt, m_vCurrentPt);
    // For unit vectors len is the sine and dot the cosine of the angle between them. From the
    // centre (0, 0, -1) to the rim (1, 0, 0) they are 1 and 0, so atan2 gives 90 degrees and the
    // drag turns by 180.
    const float len = math::Vec3Length(cross);
    const float dot = std::clamp(math::Vec3Dot(m_vDownPt, m_vCurrentPt), -1.0f, 1.0f);
    math::Matrix drag = math::MatrixIdentity();
    // A zero cross product has no axis to divide out. Identity fits both cases: equal points mean
    // no turn, and opposite rim points mean twice 180 degrees, a full turn.
    if (len > 1e-7f) {
        drag = AxisRotation(cross / len, 2.0f * std::atan2(len, dot));
    }
    const math::Matrix down = math::MatrixRotationQuaternion(m_qDown);
    // Row vectors apply the left factor first, hence down before drag. Working from m_qDown on
    // each move, not from the last m_qNow, keeps rounding from piling up and restores the
    // orientation when the pointer returns to its start.
    m_qNow = math::QuaternionNormalize(math::QuaternionRotationMatrix(down * drag));
}

void CD3DArcBall::OnEnd() { m_bDrag = false; }

math::Matrix CD3DArcBall::GetRotationMatrix() const {
    return math::MatrixRotationQuaternion(m_qNow);
}

// ---------------------------------------------------------------------------------------------
// Model-viewer camera

CModelViewerCamera::CModelViewerCamera() {
    m_mWorld = math::MatrixIdentity();
    m_mCameraRotLast = math::MatrixIdentity();
    // With the member defaults the eye moves from the origin to (0, 0, -4): 5 units back from the
    // look-at point (0, 0, 1).
    UpdateMatrices();
    SetProjParams(m_fFOV, m_fAspect, m_fNearPlane, m_fFarPlane);
}

void CModelViewerCamera::SetViewParams(const math::Vector3* pvEyePt,
                                       const math::Vector3* pvLookatPt) {
    // Both points are needed; if either is null, nothing changes.
    if (!pvEyePt || !pvLookatPt) {
        return;
    }
    m_vDefaultEye = m_vEye = *pvEyePt;
    m_vDefaultLookAt = m_vLookAt = *pvLookatPt;
    // The distance replaces any radius set earlier and is not clamped here, so a SetRadius meant
    // to last must come after this call. The model's arcball is left alone and its rotation
    // survives.
    m_fRadius = m_fDefaultRadius = math::Vec3Length(m_vEye - m_vLookAt);
    m_ViewArcBall.Reset();
    m_mCameraRotLast = math::MatrixIdentity();
    UpdateMatrices();
}

void CModelViewerCamera::SetProjParams(float fFOV, float fAspect, float fNearPlane,
                                       float fFarPlane) {
    m_fFOV = fFOV;
    m_fAspect = fAspect;
    m_fNearPlane = fNearPlane;
    m_fFarPlane = fFarPlane;
    m_mProj = math::MatrixPerspectiveFovLH(fFOV, fAspect, fNearPlane, fFarPlane);
}

void CModelViewerCamera::SetWindow(int nWidth, int nHeight, float fArcballRadius) {
    m_WorldArcBall.SetWindow(nWidth, nHeight, fArcballRadius);
    m_ViewArcBall.SetWindow(nWidth, nHeight, fArcballRadius);
}

// One button may stand in several masks and then drives all of those actions at once.
void CModelViewerCamera::SetButtonMasks(int nRotateModelButtonMask, int nZoomButtonMask,
                                        int nRotateCameraButtonMask) {
    m_nRotateModelButtonMask = nRotateModelButtonMask;
    m_nZoomButtonMask = nZoomButtonMask;
    m_nRotateCameraButtonMask = nRotateCameraButtonMask;
}

void CModelViewerCamera::SetRadius(float fDefaultRadius, float fMinRadius, float fMaxRadius) {
    // The default changes too, so Reset returns to this radius and not to the distance from
    // SetViewParams. fMinRadius must not exceed fMaxRadius, as std::clamp in FrameMove requires.
    m_fDefaultRadius = m_fRadius = fDefaultRadius;
    m_fMinRadius = fMinRadius;
    m_fMaxRadius = fMaxRadius;
    const math::Vector3 dir = math::Vec3Normalize(m_vEye - m_vLookAt);
    m_vEye = m_vLookAt + dir * m_fRadius;
    UpdateMatrices();
}

void CModelViewerCamera::SetScalers(float fRotationScaler, float fMoveScaler) {
    m_fRotationScaler = fRotationScaler;
    m_fMoveScaler = fMoveScaler;
}

void CModelViewerCamera::Reset() {
    m_vEye = m_vDefaultEye;
    m_vLookAt = m_vDefaultLookAt;
    m_fRadius = m_fDefaultRadius;
    // Resetting the arcballs also ends their drags, so a button still held turns nothing until it
    // is pressed again.
    m_WorldArcBall.Reset();
    m_ViewArcBall.Reset();
    m_mCameraRotLast = math::MatrixIdentity();
    // Zoom still waiting for FrameMove is dropped, or it would shift the restored radius on the
    // next frame.
    m_nMouseWheelDelta = 0;
    m_fZoomDragDelta = 0.0f;
    UpdateMatrices();
}

void CModelViewerCamera::FrameMove(float) {
    // Zoom: each wheel notch moves the eye a tenth of the radius towards the look-at point.
    if (m_nMouseWheelDelta != 0 || m_fZoomDragDelta != 0.0f) {
        // At radius 5 one notch (WHEEL_DELTA) gives 5 - 5 * 0.1 = 4.5. Ten or more notches in one
        // frame would reach zero or below, which the clamp lifts to m_fMinRadius.
        m_fRadius -= m_fRadius * (m_nMouseWheelDelta * 0.1f / WHEEL_DELTA + m_fZoomDragDelta);
        m_fRadius = std::clamp(m_fRadius, m_fMinRadius, m_fMaxRadius);
        m_nMouseWheelDelta = 0;
        m_fZoomDragDelta = 0.0f;
    }
    UpdateMatrices();
}

void CModelViewerCamera::UpdateMatrices() {
    // The camera orbits the look-at point: the default eye offset turned by the view arcball.
    const math::Matrix camRot = math::MatrixTranspose(m_ViewArcBall.GetRotationMatrix());
    math::Vector3 offset = m_vDefaultEye - m_vDefaultLookAt;
    const float len = math::Vec3Length(offset);
    // Coinciding default points give no direction, so the eye then goes on the -z side instead of
    // dividing by zero.
    offset = len > 0.0f ? offset / len : math::Vector3(0, 0, -1);
    offset = math::Vec3TransformNormal(offset, camRot);
    // Up turns together with the offset, so the angle between them stays constant and the look-at
    // holds when the eye passes over the top. The default view direction must not be parallel to
    // y.
    math::Vector3 up = math::Vec3TransformNormal(math::Vector3(0, 1, 0), camRot);
    m_vEye = m_vLookAt + offset * m_fRadius;
    m_mView = math::MatrixLookAtLH(m_vEye, m_vLookAt, up);

    // The model turns in view space: W = T(-at) * Vrot * R * Vrot^-1 * T(at).
    const math::Matrix viewRot = RotationPart(m_mView);
    const math::Matrix viewRotInv = math::MatrixTranspose(viewRot);
    const math::Matrix r = m_WorldArcBall.GetRotationMatrix();
    m_mWorld = math::MatrixTranslation(-m_vLookAt.x, -m_vLookAt.y, -m_vLookAt.z) * viewRot * r *
               viewRotInv * math::MatrixTranslation(m_vLookAt.x, m_vLookAt.y, m_vLookAt.z);
}

// Button and move messages return 1 even when no mask uses them; the wheel returns 1 only if
// MOUSE_WHEEL is in the zoom mask.
LRESULT CModelViewerCamera::HandleMessages(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Only the button and move cases may use x and y: WM_CAPTURECHANGED carries a window handle in
    // lParam, and WM_MOUSEWHEEL screen coordinates.
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    int button = 0;
    bool down = false, up = false;
    switch (uMsg) {
    case WM_LBUTTONDOWN:
    // A window that receives double clicks gets this message in place of the second button-down,
    // so it must count as a press.
    case WM_LBUTTONDBLCLK:
        button = MOUSE_LEFT_BUTTON;
        down = true;
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        button = MOUSE_MIDDLE_BUTTON;
        down = true;
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        button = MOUSE_RIGHT_BUTTON;
        down = true;
        break;
    case WM_LBUTTONUP:
        button = MOUSE_LEFT_BUTTON;
        up = true;
        break;
    case WM_MBUTTONUP:
        button = MOUSE_MIDDLE_BUTTON;
        up = true;
        break;
    case WM_RBUTTONUP:
        button = MOUSE_RIGHT_BUTTON;
        up = true;
        break;
    case WM_CAPTURECHANGED:
        // Once capture is lost the button-up may never arrive, so all buttons and both drags are
        // released here.
        m_nCurrentButtonMask = 0;
        m_bMouseLButtonDown = m_bMouseMButtonDown = m_bMouseRButtonDown = false;
        m_WorldArcBall.OnEnd();
        m_ViewArcBall.OnEnd();
        return 1;
    case WM_MOUSEMOVE:
        if (m_WorldArcBall.IsBeingDragged()) {
            m_WorldArcBall.OnMove(x, y);
        }
        if (m_ViewArcBall.IsBeingDragged()) {
            m_ViewArcBall.OnMove(x, y);
        }
        // Zooming by drag needs a held button that is also in the zoom mask; the default mask
        // holds only the wheel.
        if (m_nCurrentButtonMask & m_nZoomButtonMask & ~MOUSE_WHEEL) {
            // Ten pixels down add 0.1, the same as one wheel notch towards the look-at point. The
            // sum waits for FrameMove, while rotation shows at once through UpdateMatrices below.
            m_fZoomDragDelta += (y - m_nLastY) * 0.01f;
        }
        m_nLastX = x;
        m_nLastY = y;
        UpdateMatrices();
        return 1;
    case WM_MOUSEWHEEL:
        if (m_nZoomButtonMask & MOUSE_WHEEL) {
            // Deltas add up because several wheel messages can arrive before the next FrameMove.
            m_nMouseWheelDelta += GET_WHEEL_DELTA_WPARAM(wParam);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
    if (down) {
        if (button == MOUSE_LEFT_BUTTON)
            m_bMouseLButtonDown = true;
        if (button == MOUSE_MIDDLE_BUTTON)
            m_bMouseMButtonDown = true;
        if (button == MOUSE_RIGHT_BUTTON)
            m_bMouseRButtonDown = true;
        m_nCurrentButtonMask |= button;
        m_nLastX = x;
        m_nLastY = y;
        // A second button of the same mask pressed during a drag must not call OnBegin again,
        // which would move the drag's start point.
        if ((button & m_nRotateModelButtonMask) && !m_WorldArcBall.IsBeingDragged()) {
            m_WorldArcBall.OnBegin(x, y);
        }
        if ((button & m_nRotateCameraButtonMask) && !m_ViewArcBall.IsBeingDragged()) {
            m_ViewArcBall.OnBegin(x, y);
        }
        return 1;
    }
    if (up) {
        if (button == MOUSE_LEFT_BUTTON)
            m_bMouseLButtonDown = false;
        if (button == MOUSE_MIDDLE_BUTTON)
            m_bMouseMButtonDown = false;
        if (button == MOUSE_RIGHT_BUTTON)
            m_bMouseRButtonDown = false;
        m_nCurrentButtonMask &= ~button;
        // The drag lasts while another button of its mask is held: with mask 0x05 and both buttons
        // down, releasing the right one leaves 0x01, and 0x01 & 0x05 is not zero.
        if (!(m_nCurrentButtonMask & m_nRotateModelButtonMask)) {
            m_WorldArcBall.OnEnd();
        }
        if (!(m_nCurrentButtonMask & m_nRotateCameraButtonMask)) {
            m_ViewArcBall.OnEnd();
        }
        return 1;
    }
    return 0;
}
