#pragma once
// Smoothing of float textures in one pixel-shader pass of "Filters.fx": the interface with the
// effect and device handling. CSpatialFilter holds the selection (type, size, kernel values)
// and CNonSeparableFilter draws it.
//
// Types: 0 box, 1 Gauss (binomial weights), 2 kernel (a square kernel of the caller's values).
// Sizes 3, 5 and 7 pixels; pixels beyond the texture repeat the nearest edge texel.
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"

class CFilter {
public:
    CFilter() = default;
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;

    virtual HRESULT SelectFilter(gfx::Device* pDevice, int type) = 0;
    virtual HRESULT SelectKernel(gfx::Device* pDevice, const float* pKernel, int count) = 0;
    virtual HRESULT SelectFilterParams(gfx::Device* pDevice, const float* pKernel, int count,
                                       const int* pParams, int paramCount, int type) = 0;
    virtual ~CFilter();
    virtual HRESULT OnCreateDevice(gfx::Device* pDevice);
    virtual HRESULT OnResetDevice(gfx::Device* pDevice);
    virtual void OnDestroyDevice();
    virtual void OnLostDevice();
    /// Filters `pInput` into `pOutput` (both given; render target of the same size).
    virtual HRESULT Apply(gfx::Texture* pInput, gfx::Texture* pOutput) = 0;
    /// The same for a field stored as 16-bit values scaled by the statistics (see
    /// numerics/PIV/PIVField.h): decoded, filtered and encoded again.
    virtual HRESULT ApplyEx(gfx::Texture* pInput, gfx::Texture* pOutput, float range0, float range1,
                            float range2, float range3, gfx::Texture* pStatistics) = 0;
    virtual bool IsSet() const { return m_bFilterSet; }
    virtual int GetFilterType() const = 0;
    /// The filter size in pixels while set, else 0.
    virtual int GetFilterSize() const { return m_bFilterSet ? m_iFilterSize : 0; }

protected:
    gfx::Device* m_pd3dDevice = nullptr;
    gfx::Ref<gfx::Surface> m_pSavedRT;
    gfx::Ref<gfx::VertexBuffer> m_pQuad;
    gfx::Ref<gfx::Effect> m_pEffect;
    int m_iFilterSize = 0;
    bool m_bFilterSet = false;
    gfx::EffectHandle m_hFilterSize, m_hTextureStep, m_h16BitRange, m_hInput1, m_hInput2,
        m_hStatistics;
};
