#pragma once
// Keys particles by their depth in view space, so that a sort puts the farthest first and the
// particles draw back to front.
#include "core/DataProjector.h"
#include "platform/math/Math.h"

class DepthProjector : public DataProjector {
public:
    /// Loads "depthProject.fx" and creates the shared objects when they are missing.
    explicit DepthProjector(gfx::Device* pDevice);
    HRESULT OnCreateDevice(gfx::Device* pDevice) override;
    /// Key = minus the view-space z of the position (mModelView), pass m_iPass.
    HRESULT Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                    gfx::Ref<gfx::Surface>& keySurface) override;

    /// The particles' world-view matrix (row vectors).
    void SetModelView(const math::Matrix& mModelView) { m_mModelView = mModelView; }

    math::Matrix m_mModelView = math::MatrixIdentity();
    int m_iPass = 0; ///< 0 for the full depth sort, 1 for the sort without row reorder
};
