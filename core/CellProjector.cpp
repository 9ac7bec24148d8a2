#include "core/CellProjector.h"

#include "core/EffectUtils.h"

#include <algorithm>
#include <cmath>

// The shared objects are not touched here: another projector may be using them.
CellProjector::CellProjector(gfx::Device* pDevice) {
    OnCreateDevice(pDevice);
    OnResetDevice(pDevice);
}

CellProjector::~CellProjector() = default;

HRESULT CellProjector::OnCreateDevice(gfx::Device* pDevice) {
    m_pEffect = nullptr;
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* device = pDevice;
    HRESULT hr = LoadEffect("cellProject.fx", m_pEffect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    m_hProject = m_pEffect->GetTechniqueByName("tProject");
    m_hTexSize = m_pEffect->GetParameterByName("f4TexSize");
    m_hCellCount = m_pEffect->GetParameterByName("f4CellCount");
    m_hSource = m_pEffect->GetParameterByName("tSource");
    if (!m_hProject || !m_hTexSize || !m_hCellCount || !m_hSource) {
        m_pEffect = nullptr;
        return E_FAIL;
    }
    hr = BindUnprojectHandles();
    if (FAILED(hr)) {
        m_pEffect = nullptr;
    }
    return hr;
}

HRESULT CellProjector::OnResetDevice(gfx::Device* pDevice) {
    HRESULT hr = DataProjector::OnResetDevice(pDevice);
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    return hr;
}

void CellProjector::OnLostDevice() {
    DataProjector::OnLostDevice();
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void CellProjector::OnDestroyDevice() { m_pEffect = nullptr; }

HRESULT CellProjector::Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                               gfx::Ref<gfx::Surface>& keySurface) {
    if (!m_pEffect) {
        keyTexture = nullptr;
        keySurface = nullptr;
        return E_FAIL;
    }
    gfx::DebugGroup group("CellProjector::Project");
    m_pEffect->SetTexture(m_hSource, m_MainSource.texture);
    m_pEffect->SetVector(m_hTexSize, f4TexSize);
    m_pEffect->SetVector(m_hCellCount, m_f4CellCount);
    const HRESULT hr = RunProjectPass(pDevice, m_hProject, 0, keyTexture, keySurface);
    m_pEffect->SetTexture(m_hSource, nullptr);
    return hr;
}

math::Vector4 CellProjector::CellCounts(const math::Vector4& extent, float distance) {
    if (!(distance > 0.0f) || !std::isfinite(distance)) {
        return math::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    double c[3];
    const float e[3] = {extent.x, extent.y, extent.z};
    for (int i = 0; i < 3; ++i) {
        const float n = std::ceil(e[i] / (2.0f * distance));
        c[i] = n >= 1.0f ? double(std::min(n, 16777216.0f)) : 1.0; // NaN and below 1 give 1
    }
    while (c[0] * c[1] * c[2] > kMaxCells) {
        double* largest = &c[0];
        for (double& v : c) {
            if (v > *largest) {
                largest = &v;
            }
        }
        *largest = std::ceil(*largest / 2.0);
    }
    return math::Vector4(float(c[0]), float(c[1]), float(c[2]), 0.0f);
}
