#include "core/DepthProjector.h"

// The shared objects are not touched here: another projector may be using them.
DepthProjector::DepthProjector(gfx::Device* pDevice) {
    OnCreateDevice(pDevice);
    OnResetDevice(pDevice);
}

HRESULT DepthProjector::OnCreateDevice(gfx::Device* pDevice) {
    return CreateProjectorEffect(pDevice, "depthProject.fx", "mModelView");
}

HRESULT DepthProjector::Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                                gfx::Ref<gfx::Surface>& keySurface) {
    if (m_pEffect) {
        m_pEffect->SetMatrix(m_hKeyParameter, m_mModelView);
    }
    return RunProjectPass(pDevice, m_iPass == 1 ? 1u : 0u, keyTexture, keySurface);
}
