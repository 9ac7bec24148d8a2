#include "core/DepthProjector.h"

#include "core/EffectUtils.h"

// The shared objects are not touched here: another projector may be using them.
DepthProjector::DepthProjector(gfx::Device* pDevice) {
    OnCreateDevice(pDevice);
    OnResetDevice(pDevice);
}

DepthProjector::~DepthProjector() = default;

HRESULT DepthProjector::OnCreateDevice(gfx::Device* pDevice) {
    m_pEffect = nullptr;
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* device = pDevice;
    HRESULT hr = LoadEffect("depthProject.fx", m_pEffect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    m_hProject = m_pEffect->GetTechniqueByName("tProject");
    m_hTexSize = m_pEffect->GetParameterByName("f4TexSize");
    m_hModelView = m_pEffect->GetParameterByName("mModelView");
    m_hSource = m_pEffect->GetParameterByName("tSource");
    if (!m_hProject || !m_hTexSize || !m_hModelView || !m_hSource) {
        m_pEffect = nullptr;
        return E_FAIL;
    }
    hr = BindUnprojectHandles();
    if (FAILED(hr)) {
        m_pEffect = nullptr;
    }
    return hr;
}

HRESULT DepthProjector::OnResetDevice(gfx::Device* pDevice) {
    HRESULT hr = DataProjector::OnResetDevice(pDevice);
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    return hr;
}

void DepthProjector::OnLostDevice() {
    DataProjector::OnLostDevice();
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void DepthProjector::OnDestroyDevice() { m_pEffect = nullptr; }

HRESULT DepthProjector::Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                                gfx::Ref<gfx::Surface>& keySurface) {
    if (!m_pEffect) {
        keyTexture = nullptr;
        keySurface = nullptr;
        return E_FAIL;
    }
    gfx::DebugGroup group("DepthProjector::Project");
    m_pEffect->SetTexture(m_hSource, m_MainSource.texture);
    m_pEffect->SetVector(m_hTexSize, f4TexSize);
    m_pEffect->SetMatrix(m_hModelView, m_mModelView);
    const HRESULT hr =
        RunProjectPass(pDevice, m_hProject, unsigned(m_iPass == 1 ? 1 : 0), keyTexture, keySurface);
    m_pEffect->SetTexture(m_hSource, nullptr);
    return hr;
}
