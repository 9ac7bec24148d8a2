#pragma once
// Draws the selected filter as one 2D (non-separable) pass of "Filters.fx".
#include "numerics/filterutilities/CSpatialFilter.h"

class CNonSeparableFilter : public CSpatialFilter {
public:
    ~CNonSeparableFilter() override;
    HRESULT OnCreateDevice(gfx::Device* pDevice) override;
    HRESULT Apply(gfx::Texture* pInput, gfx::Texture* pOutput) override;
    HRESULT ApplyEx(gfx::Texture* pInput, gfx::Texture* pOutput, float range0, float range1,
                    float range2, float range3, gfx::Texture* pStatistics) override;
    HRESULT RenderPass(gfx::Texture* pInput, gfx::Texture* pOutput, const float range[4],
                       gfx::Texture* pStatistics) override;
    HRESULT RenderPass7(gfx::Texture* pInput, gfx::Texture* pOutput, const float range[4],
                        gfx::Texture* pStatistics) override;

    /// The technique and pass the current selection draws with (for tests); pass -1 when the
    /// selection draws nothing.
    void GetPassFor(bool statistics, gfx::EffectHandle* pTechnique, int* pPass) const;

private:
    HRESULT Draw(gfx::Texture* pInput, gfx::Texture* pOutput, const float range[4],
                 gfx::Texture* pStatistics);

    gfx::EffectHandle m_hBoxFilter, m_hGaussFilter, m_hKernelFilter, m_hKernel;
};
