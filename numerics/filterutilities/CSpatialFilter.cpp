/*
 * Turns the callers' requests into a consistent selection of type, size and kernel values, and
 * decides whether the filter counts as set. The three Select methods return S_OK even when a
 * selection is refused, so the outcome has to be read from IsSet. SetKernel and SetFilter clear
 * the set flag first, validate through TakeKernel and let Finish raise the flag again;
 * SetFilterType sets it directly from the type and the kernel count.
 */
#include "numerics/filterutilities/CSpatialFilter.h"

#include "platform/os/Modal.h"

#include <cmath>

namespace {

bool IsDrawableSize(int size) { return size == 3 || size == 5 || size == 7; }

void Warn(const char* text) {
    os::Modal().MessageBox(text, "Warning", os::MessageIcon::None, os::MessageButtons::Ok);
}

} // namespace

CSpatialFilter::~CSpatialFilter() = default;

HRESULT CSpatialFilter::OnCreateDevice(gfx::Device* pDevice) {
    return CFilter::OnCreateDevice(pDevice);
}

HRESULT CSpatialFilter::SelectFilter(gfx::Device*, int type) {
    // Selecting the active type again changes nothing, so its size and kernel values survive.
    if (m_bFilterSet && type == m_iType) {
        return S_OK;
    }
    // A set filter with neither kernel nor parameters has only a default size, which is dropped.
    // Otherwise the size carries over: after a Gauss chosen with params {5}, type 0 gives a 5 x 5
    // box.
    if (m_bFilterSet && !((!m_kernel.empty() || !m_params.empty()) && m_iFilterSize != 0)) {
        m_kernel.clear();
        m_params.clear();
        m_iFPSize = 0;
        m_iParamCount = 0;
        m_iFilterSize = 0;
    }
    SetFilterType(type);
    return S_OK;
}

HRESULT CSpatialFilter::SelectKernel(gfx::Device*, const float* pKernel, int count) {
    m_kernel.clear();
    m_params.clear();
    m_iParamCount = 0;
    SetKernel(pKernel, count);
    return S_OK;
}

HRESULT CSpatialFilter::SelectFilterParams(gfx::Device*, const float* pKernel, int count,
                                           const int* pParams, int paramCount, int type) {
    m_kernel.clear();
    m_params.clear();
    m_iParamCount = 0;
    SetFilter(pKernel, count, pParams, paramCount, type);
    return S_OK;
}

bool CSpatialFilter::SetFilterType(int type) {
    if (type > 2 || type < 0) {
        m_iType = 0;
        m_iFilterSize = 3;
    } else {
        m_iType = type;
        if (!IsDrawableSize(m_iFilterSize)) {
            m_iFilterSize = 3;
        }
    }
    // The kernel type draws the kernel values; without them there is nothing to draw.
    m_bFilterSet =
        m_iType != 2 || static_cast<int>(m_kernel.size()) == m_iFilterSize * m_iFilterSize;
    return m_bFilterSet;
}

bool CSpatialFilter::TakeKernel(const float* pKernel, int count) {
    // Rounding guards against an inexact root, and the product below does the real test: 25 gives
    // 5 and passes, 21 also gives 5 but 25 != 21, and 36 fails as even.
    const int size = static_cast<int>(std::lround(std::sqrt(static_cast<double>(count))));
    if (!pKernel || size % 2 == 0 || size * size != count) {
        return false;
    }
    // All values are checked before any member changes, so a NaN or infinity leaves size and
    // kernel as they were.
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(pKernel[i])) {
            return false;
        }
    }
    m_iFPSize = count;
    m_iFilterSize = size;
    m_kernel.assign(pKernel, pKernel + count);
    return true;
}

bool CSpatialFilter::Finish() {
    // Only sizes that are too large produce the message; others such as 1 or 4 are refused
    // silently.
    if (m_iFilterSize > 7) {
        Warn("Filter size > 7 pixels is not yet implemented");
        m_bFilterSet = false;
    } else {
        m_bFilterSet = IsDrawableSize(m_iFilterSize);
    }
    return m_bFilterSet;
}

bool CSpatialFilter::SetKernel(const float* pKernel, int count) {
    m_bFilterSet = false;
    m_kernel.clear();
    if (count < 9) {
        // Zero and the odd counts 1 to 7 fall through to the 3 x 3 box; negative and even counts
        // are refused.
        if (count < 0 || (count % 2 == 0 && count != 0)) {
            return false;
        }
        m_iFPSize = 0;
        m_iType = 0;
        m_iFilterSize = 3;
    } else {
        if (!TakeKernel(pKernel, count)) {
            return false;
        }
        m_iType = 2;
    }
    return Finish();
}

bool CSpatialFilter::SetFilter(const float* pKernel, int count, const int* pParams, int paramCount,
                               int type) {
    m_bFilterSet = false;
    m_kernel.clear();
    m_params.clear();
    m_iParamCount = 0;
    if (count >= 9) {
        if (!TakeKernel(pKernel, count)) {
            return false;
        }
        // With a box or Gauss type the kernel supplies just its size: 25 values with type 1 select
        // a 5 x 5 Gauss.
        m_iType = (type > 2 || type < 0) ? 2 : type;
        if (m_iType == 0 && m_iFilterSize > 5) {
            m_iFilterSize = 5;
            Warn("Maximum filter size for BOX filter is 5");
        }
        return Finish();
    }
    if (count < 0 || (count % 2 == 0 && count != 0)) {
        return false;
    }
    m_iFPSize = 0;
    m_iFilterSize = 0;
    m_iType = (type > 2 || type < 0) ? 0 : type;
    if (m_iType == 2) {
        return false; // the kernel type without kernel values
    }
    if (paramCount >= 1 && pParams) {
        m_params.assign(pParams, pParams + paramCount);
        m_iParamCount = paramCount;
        m_iFilterSize = pParams[0];
        if (m_iType == 0 && pParams[0] > 5) {
            // The stored parameter is lowered together with the size, so GetParams reports the
            // size in use.
            m_params[0] = 5;
            m_iFilterSize = 5;
            Warn("Maximum filter size for BOX filter is 5");
        }
    } else {
        m_iFilterSize = 3;
    }
    return Finish();
}
