/*
 * Draws the filter selected through CSpatialFilter as one quad in a single effect pass. Apply and
 * ApplyEx check the selection and the textures, then go through RenderPass (sizes 3 and 5) or
 * RenderPass7 to Draw. Apply hands over a null statistics texture, which tells GetPassFor and Draw
 * that the values are stored plainly. Draw gets its technique and pass from GetPassFor, binds
 * target and parameters, draws, and puts the saved target and depth surface back. It relies on the
 * handles that OnCreateDevice looks up.
 */
#include "numerics/filterutilities/CNonSeparableFilter.h"

CNonSeparableFilter::~CNonSeparableFilter() = default;

HRESULT CNonSeparableFilter::OnCreateDevice(gfx::Device* pDevice) {
    // The base class goes first: the lookups below go through m_pEffect.
    const HRESULT hr = CSpatialFilter::OnCreateDevice(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    m_hBoxFilter = m_pEffect->GetTechniqueByName("tBoxFilter");
    m_hGaussFilter = m_pEffect->GetTechniqueByName("tGaussFilter");
    m_hKernelFilter = m_pEffect->GetTechniqueByName("tKernelFilter");
    m_hKernel = m_pEffect->GetParameterByName("fKernel");
    // A name missing from the effect gives a null handle, which is reported here at creation
    // instead of showing up at the first draw.
    return (m_hBoxFilter && m_hGaussFilter && m_hKernelFilter && m_hKernel) ? S_OK : E_FAIL;
}

HRESULT CNonSeparableFilter::Apply(gfx::Texture* pInput, gfx::Texture* pOutput) {
    // Without a selection the call succeeds and leaves pOutput untouched, so a caller that needs
    // the filtered texture has to test IsSet first.
    if (!m_bFilterSet) {
        return S_OK;
    }
    if (!pInput || !pOutput) {
        return E_INVALIDARG;
    }
    const float range[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    return m_iFilterSize == 7 ? RenderPass7(pInput, pOutput, range, nullptr)
                              : RenderPass(pInput, pOutput, range, nullptr);
}

HRESULT CNonSeparableFilter::ApplyEx(gfx::Texture* pInput, gfx::Texture* pOutput, float range0,
                                     float range1, float range2, float range3,
                                     gfx::Texture* pStatistics) {
    if (!m_bFilterSet) {
        return S_OK;
    }
    if (!pInput || !pOutput) {
        return E_INVALIDARG;
    }
    const float range[4] = {range0, range1, range2, range3};
    return m_iFilterSize == 7 ? RenderPass7(pInput, pOutput, range, pStatistics)
                              : RenderPass(pInput, pOutput, range, pStatistics);
}

HRESULT CNonSeparableFilter::RenderPass(gfx::Texture* pInput, gfx::Texture* pOutput,
                                        const float range[4], gfx::Texture* pStatistics) {
    // Other sizes count as success without a draw; size 7 goes through RenderPass7.
    if (m_iFilterSize != 3 && m_iFilterSize != 5) {
        return S_OK;
    }
    return Draw(pInput, pOutput, range, pStatistics);
}

HRESULT CNonSeparableFilter::RenderPass7(gfx::Texture* pInput, gfx::Texture* pOutput,
                                         const float range[4], gfx::Texture* pStatistics) {
    if (m_iFilterSize != 7) {
        return S_OK;
    }
    return Draw(pInput, pOutput, range, pStatistics);
}

// Passes: tBoxFilter 0/1/2 = 3/5/7 (with or without statistics); tGaussFilter 0/1 = 3/5, 2/3 = 3/5
// with statistics, 4/5 = 7 without and with statistics; tKernelFilter 0 without, 1 with statistics.
void CNonSeparableFilter::GetPassFor(bool statistics, gfx::EffectHandle* pTechnique,
                                     int* pPass) const {
    *pTechnique = nullptr;
    *pPass = -1;
    if (!m_bFilterSet) {
        return;
    }
    const int s = m_iFilterSize;
    if (s != 3 && s != 5 && s != 7) {
        return;
    }
    switch (m_iType) {
    case 0:
        *pTechnique = m_hBoxFilter;
        // A box is linear in the stored values, so the statistics need no pass of their own.
        *pPass = s == 3 ? 0 : s == 5 ? 1 : 2;
        break;
    // Example: size 5 with statistics gives 1 + 2 = pass 3. Size 7 follows those four passes, at 4
    // or 5.
    case 1:
        *pTechnique = m_hGaussFilter;
        *pPass = s == 7 ? (statistics ? 5 : 4) : (s == 5 ? 1 : 0) + (statistics ? 2 : 0);
        break;
    default:
        *pTechnique = m_hKernelFilter;
        *pPass = statistics ? 1 : 0;
        break;
    }
}

HRESULT CNonSeparableFilter::Draw(gfx::Texture* pInput, gfx::Texture* pOutput, const float range[4],
                                  gfx::Texture* pStatistics) {
    if (!pInput || !pOutput) {
        return E_INVALIDARG;
    }
    if (!m_pd3dDevice || !m_pEffect || !m_pQuad) {
        return E_FAIL;
    }
    gfx::EffectHandle technique;
    int pass = -1;
    GetPassFor(pStatistics != nullptr, &technique, &pass);
    // GetPassFor leaves -1 for a selection that draws nothing; returning here means no device
    // state has been touched yet.
    if (pass < 0) {
        return S_OK;
    }
    const gfx::DebugGroup group("CNonSeparableFilter.RenderPass");
    gfx::Device* d = m_pd3dDevice;
    gfx::SurfaceDesc desc;
    pInput->GetLevelDesc(0, &desc);
    gfx::Ref<gfx::Surface> target;
    pOutput->GetSurfaceLevel(0, target.Put());
    gfx::Ref<gfx::Surface> savedDepth;
    // The depth surface may be smaller than the output texture, so it is unbound for the draw.
    // savedDepth stays null when none was bound, and the restore below is then skipped.
    if (SUCCEEDED(d->GetDepthStencilSurface(savedDepth.Put())) && savedDepth) {
        d->SetDepthStencilSurface(nullptr);
    }
    d->SetRenderTarget(0, target);
    for (std::uint32_t i = 1; i < gfx::kMaxRenderTargets; ++i) {
        d->SetRenderTarget(i, nullptr);
    }
    d->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // The stride of 20 bytes is five floats: three for the position and two for the texture
    // coordinate, matching the FVF above.
    d->SetStreamSource(0, m_pQuad, 0, 20);
    gfx::Effect* e = m_pEffect;
    e->SetTexture(m_hInput1, pInput);
    // One texel in texture coordinates, taken from the input's width: 1/256 for a texture 256
    // texels wide.
    e->SetFloat(m_hTextureStep, 1.0f / static_cast<float>(desc.Width));
    e->SetFloat(m_hFilterSize, static_cast<float>(m_iFilterSize));
    if (pStatistics) {
        e->SetTexture(m_hStatistics, pStatistics);
        e->SetVector(m_h16BitRange, math::Vector4(range[0], range[1], range[2], range[3]));
    }
    if (m_iType == 2) {
        // The whole array is uploaded each time: a 3 x 3 kernel fills entries 0 to 8 and the other
        // 40 are zero, so nothing of a larger earlier kernel remains.
        float kernel[49] = {};
        for (size_t i = 0; i < m_kernel.size() && i < 49; ++i) {
            kernel[i] = m_kernel[i];
        }
        e->SetFloatArray(m_hKernel, kernel, 49);
    }
    e->SetTechnique(technique);
    unsigned passes = 0;
    e->Begin(&passes, 0);
    e->BeginPass(static_cast<unsigned>(pass));
    // The result is kept until the state below has been restored, so a failed draw cleans up like
    // a successful one.
    const HRESULT hr = d->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    e->EndPass();
    e->End();
    // The effect would otherwise keep the textures bound after the call, although they belong to
    // the caller.
    e->SetTexture(m_hInput1, nullptr);
    e->SetTexture(m_hStatistics, nullptr);
    if (m_pSavedRT) {
        d->SetRenderTarget(0, m_pSavedRT);
    }
    if (savedDepth) {
        d->SetDepthStencilSurface(savedDepth);
    }
    return hr;
}
