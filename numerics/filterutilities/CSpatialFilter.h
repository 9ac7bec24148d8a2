#pragma once
// The filter's selection: type, size and kernel values, with their validation. A selection the
// filter cannot draw is refused (not set), so that a set filter always smooths.
#include "numerics/filterutilities/CFilter.h"

#include <vector>

class CSpatialFilter : public CFilter {
public:
    HRESULT SelectFilter(gfx::Device* pDevice, int type) override;
    HRESULT SelectKernel(gfx::Device* pDevice, const float* pKernel, int count) override;
    HRESULT SelectFilterParams(gfx::Device* pDevice, const float* pKernel, int count,
                               const int* pParams, int paramCount, int type) override;
    ~CSpatialFilter() override;
    HRESULT OnCreateDevice(gfx::Device* pDevice) override;
    int GetFilterType() const override { return m_iType; }

    /// A type outside 0..2 becomes a 3 x 3 box; otherwise the type is taken and the size kept
    /// (3 when no drawable size was chosen before). The kernel type needs kernel values.
    virtual bool SetFilterType(int type);
    /// A square kernel of 9, 25 or 49 values (type 2); fewer than 9 values select a 3 x 3 box.
    virtual bool SetKernel(const float* pKernel, int count);
    /// Kernel values (9 or more) or the size in params[0], with the type.
    virtual bool SetFilter(const float* pKernel, int count, const int* pParams, int paramCount,
                           int type);
    virtual HRESULT RenderPass(gfx::Texture* pInput, gfx::Texture* pOutput, const float range[4],
                               gfx::Texture* pStatistics) = 0;
    virtual HRESULT RenderPass7(gfx::Texture* pInput, gfx::Texture* pOutput, const float range[4],
                                gfx::Texture* pStatistics) = 0;

    const std::vector<float>& GetKernel() const { return m_kernel; }
    const std::vector<int>& GetParams() const { return m_params; }

protected:
    /// Takes `count` kernel values when the count is a square of an odd size; false otherwise.
    bool TakeKernel(const float* pKernel, int count);
    /// Refuses sizes beyond 7 with the user's warning; sets the filter otherwise.
    bool Finish();

    std::vector<float> m_kernel;
    std::vector<int> m_params;
    int m_iFPSize = 0;
    int m_iParamCount = 0;
    int m_iType = 0;
};
