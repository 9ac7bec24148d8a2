#pragma once
// Key presses turned into a translation (KEYSHIFT) or a scaling (KEYSCALE). Each axis is driven
// by one pair of keys of the table Right/Left, Up/Down, Page Up/Page Down; which pair drives an
// axis, and which key of the pair increases it, can change at run time so that the arrow keys
// move things in screen directions. Mouse drags and wheel turns arrive as key presses with a
// factor.
#include <array>
#include <cstdint>

#include "platform/framework/WindowMessages.h"
#include "platform/math/Math.h"

class KEYSHIFT {
public:
    KEYSHIFT();
    virtual ~KEYSHIFT() = default;
    KEYSHIFT(const KEYSHIFT&) = default;
    KEYSHIFT& operator=(const KEYSHIFT&) = default;

    /// Rebuilds the matrix from the value: a translation by (x, y, z).
    virtual void Update();
    /// Takes the value from a matrix's translation row (_41, _42, _43), then Update.
    virtual void SetFromMatrix(math::Matrix m);

    /// One key press: only WM_KEYDOWN counts; the first axis whose pair holds the key moves by
    /// step x factor (up with the increasing key, down with the other). True when it moved.
    bool HandleKey(UINT nKey, UINT uMsg, float fFactor);
    void GetMatrix(math::Matrix* pOut) const { *pOut = m_mMatrix; }
    const math::Matrix& GetMatrix() const { return m_mMatrix; }
    /// Key pair (0 Right/Left, 1 Up/Down, 2 Page Up/Page Down) of each axis.
    void SetKeyPairs(std::int32_t x, std::int32_t y, std::int32_t z);
    /// 1 swaps the two keys of that axis's pair.
    void SetFlips(std::int32_t x, std::int32_t y, std::int32_t z);

    const std::array<float, 3>& GetValue() const { return m_fValue; }
    const std::array<std::int32_t, 3>& GetKeyPairs() const { return m_iKeyPairs; }
    const std::array<std::int32_t, 3>& GetFlips() const { return m_iFlips; }
    const std::array<float, 3>& GetSteps() const { return m_fSteps; }

protected:
    alignas(16) math::Matrix m_mMatrix;
    std::array<float, 3> m_fValue{0.0f, 0.0f, 0.0f};
    std::array<std::int32_t, 3> m_iKeyPairs{0, 1, 2};
    std::array<std::int32_t, 3> m_iFlips{0, 0, 0};
    std::array<float, 3> m_fSteps{0.01f, 0.01f, 0.01f};
};

class KEYSCALE : public KEYSHIFT {
public:
    /// Scale factors (1, 1, 1).
    KEYSCALE();
    /// A scaling by (x, y, z); nothing clamps the factors.
    void Update() override;
    /// Takes the value from the matrix's diagonal (_11, _22, _33), then Update.
    void SetFromMatrix(math::Matrix m) override;
};

// The five transforms of the drag modes: the scene (keys only), the sample position and size,
// the volume position and size.
extern KEYSHIFT g_SceneShift;
extern KEYSHIFT g_SampleShift;
extern KEYSCALE g_SampleScale;
extern KEYSHIFT g_VolumeShift;
extern KEYSCALE g_VolumeScale;

/// The transform that keys, drags and the wheel move in a drag mode (1 ... 5), or null.
KEYSHIFT* GetDragModeTransform(int iMode);
