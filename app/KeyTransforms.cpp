/*
 * Keeps five global transforms that key presses change. HandleKey steps one axis of the value and
 * calls the virtual Update, which rebuilds the matrix as a translation or, in the derived class, a
 * scaling. The matrix is derived from the value, so code that changes the value has to call Update
 * before the matrix is read.
 */
#include "app/KeyTransforms.h"

#include "app/Services.h"

namespace {

// Pair p is entries 2p and 2p + 1; with flip 0 the first key of a pair increases the axis.
constexpr UINT kKeyTable[6] = {VK_RIGHT, VK_LEFT, VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT};

// An index outside the table gives 0, which is no virtual key, so a pair number out of range
// matches no real key.
UINT KeyAt(std::int32_t index) {
    return index >= 0 && index < 6 ? kKeyTable[index] : 0;
}

} // namespace

KEYSHIFT g_SceneShift;
KEYSHIFT g_SampleShift;
KEYSCALE g_SampleScale;
KEYSHIFT g_VolumeShift;
KEYSCALE g_VolumeScale;

KEYSHIFT::KEYSHIFT() : m_mMatrix(math::MatrixIdentity()) {}

void KEYSHIFT::Update() { m_mMatrix = math::MatrixTranslation(m_fValue[0], m_fValue[1], m_fValue[2]); }

void KEYSHIFT::SetFromMatrix(math::Matrix m) {
    m_fValue = {m(3, 0), m(3, 1), m(3, 2)};
    Update();
}

bool KEYSHIFT::HandleKey(UINT nKey, UINT uMsg, float fFactor) {
    if (uMsg != WM_KEYDOWN) {
        return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const std::int32_t pair = m_iKeyPairs[std::size_t(axis)];
        const std::int32_t flip = m_iFlips[std::size_t(axis)];
        const float delta = m_fSteps[std::size_t(axis)] * fFactor;
        // With pair 1 and flip 1 the increasing key is entry 3, VK_DOWN, and the decreasing one
        // entry 2, VK_UP. If two axes share a pair, only the first moves, because the loop returns
        // at its first match.
        if (nKey == KeyAt(2 * pair + flip)) {
            m_fValue[std::size_t(axis)] += delta;
        } else if (nKey == KeyAt(2 * pair + 1 - flip)) {
            m_fValue[std::size_t(axis)] -= delta;
        } else {
            continue;
        }
        Update();
        return true;
    }
    return false;
}

void KEYSHIFT::SetKeyPairs(std::int32_t x, std::int32_t y, std::int32_t z) { m_iKeyPairs = {x, y, z}; }

void KEYSHIFT::SetFlips(std::int32_t x, std::int32_t y, std::int32_t z) { m_iFlips = {x, y, z}; }

// Needs no Update: the identity from the base constructor already is the scaling by 1.
KEYSCALE::KEYSCALE() { m_fValue = {1.0f, 1.0f, 1.0f}; }

void KEYSCALE::Update() { m_mMatrix = math::MatrixScaling(m_fValue[0], m_fValue[1], m_fValue[2]); }

void KEYSCALE::SetFromMatrix(math::Matrix m) {
    m_fValue = {m(0, 0), m(1, 1), m(2, 2)};
    Update();
}

// The scales come back as KEYSHIFT pointers; Update is virtual, so HandleKey still rebuilds a
// scaling for them.
KEYSHIFT* GetDragModeTransform(int iMode) {
    switch (iMode) {
    case 1: return &g_SceneShift;
    case 2: return &g_SampleShift;
    case 3: return &g_SampleScale;
    case 4: return &g_VolumeShift;
    case 5: return &g_VolumeScale;
    default: return nullptr;
    }
}

math::Matrix GetDragTransformMatrix(DragTransform which) {
    switch (which) {
    case DragTransform::SceneShift: return g_SceneShift.GetMatrix();
    case DragTransform::SampleShift: return g_SampleShift.GetMatrix();
    case DragTransform::SampleScale: return g_SampleScale.GetMatrix();
    case DragTransform::VolumeShift: return g_VolumeShift.GetMatrix();
    case DragTransform::VolumeScale: return g_VolumeScale.GetMatrix();
    }
    return math::MatrixIdentity();
}
