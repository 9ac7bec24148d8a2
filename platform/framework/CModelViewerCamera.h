#pragma once
// A camera that orbits a look-at point: the model turns under an arcball (left button by
// default), the wheel zooms, and the view is a left-handed look-at from the eye. Matrices follow
// the original conventions (row vectors, p' = p * M).
#include "platform/framework/WindowMessages.h"
#include "platform/math/Types.h"

// Mouse-button masks of SetButtonMasks.
inline constexpr int MOUSE_LEFT_BUTTON = 0x01;
inline constexpr int MOUSE_MIDDLE_BUTTON = 0x02;
inline constexpr int MOUSE_RIGHT_BUTTON = 0x04;
inline constexpr int MOUSE_WHEEL = 0x08;

/// Arcball on a window: a drag from one point to another turns by twice the angle between the
/// two points on the unit sphere seen through the window (radius in window half-sizes).
class CD3DArcBall {
public:
    CD3DArcBall();
    void Reset();
    void SetWindow(int nWidth, int nHeight, float fRadius = 0.9f);
    void SetTranslationRadius(float fRadius) { m_fRadiusTranslation = fRadius; }
    void OnBegin(int nX, int nY);
    void OnMove(int nX, int nY);
    void OnEnd();
    bool IsBeingDragged() const { return m_bDrag; }
    /// The rotation matrix of the current orientation.
    math::Matrix GetRotationMatrix() const;
    math::Quaternion GetQuatNow() const { return m_qNow; }
    void SetQuatNow(math::Quaternion q) { m_qNow = q; }
    /// Point on the unit sphere under a window point.
    math::Vector3 ScreenToVector(float fScreenPtX, float fScreenPtY) const;

private:
    int m_nWidth = 0, m_nHeight = 0;
    float m_fRadius = 1.0f;
    float m_fRadiusTranslation = 1.0f;
    math::Quaternion m_qDown{}, m_qNow{};
    bool m_bDrag = false;
    math::Vector3 m_vDownPt{0, 0, 0}, m_vCurrentPt{0, 0, 0};
};

class CModelViewerCamera {
public:
    CModelViewerCamera();

    /// Eye and look-at point (the orbit centre); the up vector is +y.
    void SetViewParams(const math::Vector3* pvEyePt, const math::Vector3* pvLookatPt);
    /// Left-handed perspective, field of view in radians, depth 0..1.
    void SetProjParams(float fFOV, float fAspect, float fNearPlane, float fFarPlane);
    void SetWindow(int nWidth, int nHeight, float fArcballRadius = 0.9f);
    void SetButtonMasks(int nRotateModelButtonMask = MOUSE_LEFT_BUTTON,
                        int nZoomButtonMask = MOUSE_WHEEL,
                        int nRotateCameraButtonMask = MOUSE_RIGHT_BUTTON);
    void SetRadius(float fDefaultRadius = 5.0f, float fMinRadius = 1.0f,
                   float fMaxRadius = 3.402823466e+38f);
    void SetScalers(float fRotationScaler = 0.01f, float fMoveScaler = 5.0f);
    /// Applies the zoom and the camera rotation gathered since the last frame.
    void FrameMove(float fElapsedTime);
    /// Mouse and key messages; returns true when the camera used the message.
    LRESULT HandleMessages(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    /// Back to the view parameters last set and no model rotation.
    void Reset();

    /// The model rotation (arcball), centred on the look-at point.
    const math::Matrix* GetWorldMatrix() const { return &m_mWorld; }
    const math::Matrix* GetViewMatrix() const { return &m_mView; }
    const math::Matrix* GetProjMatrix() const { return &m_mProj; }
    math::Vector3 GetEyePt() const { return m_vEye; }
    math::Vector3 GetLookAtPt() const { return m_vLookAt; }
    float GetRadius() const { return m_fRadius; }
    bool IsBeingDragged() const {
        return m_bMouseLButtonDown || m_bMouseMButtonDown || m_bMouseRButtonDown;
    }

private:
    void UpdateMatrices();

    CD3DArcBall m_WorldArcBall;
    CD3DArcBall m_ViewArcBall;
    math::Matrix m_mWorld{}, m_mView{}, m_mProj{};
    math::Matrix m_mCameraRotLast{};
    math::Vector3 m_vDefaultEye{0, 0, 0}, m_vDefaultLookAt{0, 0, 1};
    math::Vector3 m_vEye{0, 0, 0}, m_vLookAt{0, 0, 1};
    float m_fFOV = 0.785398163f, m_fAspect = 1.0f, m_fNearPlane = 1.0f, m_fFarPlane = 1000.0f;
    float m_fRadius = 5.0f, m_fDefaultRadius = 5.0f, m_fMinRadius = 1.0f,
          m_fMaxRadius = 3.402823466e+38f;
    float m_fRotationScaler = 0.01f, m_fMoveScaler = 5.0f;
    int m_nRotateModelButtonMask = MOUSE_LEFT_BUTTON;
    int m_nZoomButtonMask = MOUSE_WHEEL;
    int m_nRotateCameraButtonMask = MOUSE_RIGHT_BUTTON;
    int m_nCurrentButtonMask = 0;
    int m_nMouseWheelDelta = 0;
    bool m_bMouseLButtonDown = false, m_bMouseMButtonDown = false, m_bMouseRButtonDown = false;
    bool m_bDragSinceLastUpdate = false;
    int m_nLastX = 0, m_nLastY = 0;
    float m_fZoomDragDelta = 0.0f;
};
