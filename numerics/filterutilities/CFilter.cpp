/*
 * Keeps a filter's graphics resources in step with the device's life cycle. Creation acquires a
 * shared effect and looks up its parameters; each reset then builds the quad and takes a reference
 * to the current render target. Losing the device drops those two but keeps the effect, which goes
 * back when the device or the filter is destroyed.
 */
#include "numerics/filterutilities/CFilter.h"

#include "core/DeviceUtils.h"
#include "numerics/filterutilities/SharedEffect.h"

namespace {

constexpr const char* kEffectName = "Filters.fx";

// clang-format off
constexpr float kQuad[4][5] = {
    {-1.0f, -1.0f, 0.5f, 0.0f, 1.0f},
    {-1.0f,  1.0f, 0.5f, 0.0f, 0.0f},
    { 1.0f, -1.0f, 0.5f, 1.0f, 1.0f},
    { 1.0f,  1.0f, 0.5f, 1.0f, 0.0f},
};
// clang-format on

} // namespace

CFilter::~CFilter() { ReleaseSharedEffect(kEffectName, m_pEffect); }

HRESULT CFilter::OnCreateDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    // An effect already held is kept, but its handles are looked up again.
    if (!m_pEffect) {
        const HRESULT hr = AcquireSharedEffect(pDevice, kEffectName, m_pEffect);
        if (FAILED(hr)) {
            return hr;
        }
    }
    gfx::Effect* e = m_pEffect;
    m_hFilterSize = e->GetParameterByName("fFilterSize");
    m_hTextureStep = e->GetParameterByName("fTextureStep");
    m_hInput1 = e->GetParameterByName("texInput1");
    m_hInput2 = e->GetParameterByName("texInput2");
    m_hStatistics = e->GetParameterByName("texStatistics");
    m_h16BitRange = e->GetParameterByName("vf16BitRange");
    // A single missing parameter fails creation, while the effect stays held until OnDestroyDevice
    // or the destructor.
    if (!m_hFilterSize || !m_hTextureStep || !m_hInput1 || !m_hInput2 || !m_hStatistics ||
        !m_h16BitRange) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CFilter::OnResetDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    m_pSavedRT = nullptr;
    pDevice->GetRenderTarget(0, m_pSavedRT.Put());
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    m_pQuad = nullptr;
    // Each row of kQuad is three position floats and two texture coordinates, 20 bytes, as the
    // vertex format declares.
    if (SUCCEEDED(CreateFilledVertexBuffer(pDevice, m_pQuad.Put(), kQuad, sizeof(kQuad),
                                           gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Default))) {
        m_pQuad->SetDebugName("CFilter.quad");
    }
    return S_OK;
}

void CFilter::OnLostDevice() {
    // Default-pool buffers and render target references must be gone before the device can be
    // reset.
    m_pQuad = nullptr;
    m_pSavedRT = nullptr;
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void CFilter::OnDestroyDevice() {
    ReleaseSharedEffect(kEffectName, m_pEffect);
    m_pd3dDevice = nullptr;
}
