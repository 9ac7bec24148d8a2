/*
 * Holds the device, quad and texture pool shared by the library and runs effect passes over the
 * quad. InitContext has to come before any drawing. RunCurrentEffect expects the caller to have
 * set the technique, its parameters and the render target; it then unbinds depth, opens the pass,
 * calls DrawQuad and closes what it opened.
 */
#include "numerics/linalg/clClass.h"

#include "core/DeviceUtils.h"
#include "numerics/linalg/clFragmentVector.h"
#include "platform/gfx/Device.h"

gfx::Device* clClass::s_pd3dDevice = nullptr;
gfx::Ref<gfx::VertexBuffer> clClass::s_pQuadVB;
std::unique_ptr<clMemMan> clClass::s_pMemMan;

namespace {

constexpr std::uint32_t kQuadFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;

// Clip-space corners, u to the right and v downwards; no half-texel offset.
// clang-format off
constexpr float kQuad[4][5] = {
    {-1.0f,  1.0f, 0.0f, 0.0f, 0.0f},
    { 1.0f,  1.0f, 0.0f, 1.0f, 0.0f},
    {-1.0f, -1.0f, 0.0f, 0.0f, 1.0f},
    { 1.0f, -1.0f, 0.0f, 1.0f, 1.0f},
};
// clang-format on

} // namespace

HRESULT clClass::InitContext(gfx::Device* pDevice) {
    s_pd3dDevice = pDevice;
    // Quad and pool are tested separately, so a call after OnLostDevice rebuilds the quad and
    // keeps the pool, and a failed call can be repeated.
    if (!s_pQuadVB) {
        const HRESULT hr = CreateFilledVertexBuffer(pDevice, s_pQuadVB.Put(), kQuad, sizeof(kQuad),
                                                    kQuadFVF, gfx::Pool::Default);
        if (FAILED(hr)) {
            s_pQuadVB = nullptr;
            return hr;
        }
        s_pQuadVB->SetDebugName("clClass.quad");
    }
    if (!s_pMemMan) {
        s_pMemMan = std::make_unique<clMemMan>(pDevice);
    }
    return S_OK;
}

// s_pd3dDevice stays set, so a non-null device pointer does not prove that a context exists;
// s_pMemMan does.
void clClass::ReleaseContext() {
    s_pQuadVB = nullptr;
    s_pMemMan.reset();
}

void clClass::OnLostDevice() {
    s_pQuadVB = nullptr;
    if (s_pMemMan) {
        s_pMemMan->OnLostDevice();
    }
}

clClass::DepthStencilOff::DepthStencilOff() {
    // With no surface bound, m_pSaved stays null and the destructor changes nothing, so an inner
    // guard leaves the restoring to the outer one.
    if (s_pd3dDevice && SUCCEEDED(s_pd3dDevice->GetDepthStencilSurface(m_pSaved.Put())) &&
        m_pSaved) {
        s_pd3dDevice->SetDepthStencilSurface(nullptr);
    }
}

clClass::DepthStencilOff::~DepthStencilOff() {
    if (m_pSaved) {
        s_pd3dDevice->SetDepthStencilSurface(m_pSaved);
    }
}

HRESULT clClass::DrawQuad() {
    gfx::Device* d = s_pd3dDevice;
    // The stride of 20 bytes is five floats per vertex: x, y, z, u, v. It must change together
    // with kQuad and kQuadFVF.
    HRESULT hr = d->SetStreamSource(0, s_pQuadVB, 0, 20);
    if (SUCCEEDED(hr)) {
        hr = d->SetFVF(kQuadFVF);
    }
    if (SUCCEEDED(hr)) {
        hr = d->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT clClass::RunCurrentEffect(unsigned pass) {
    gfx::Effect* e = clFragmentVector::GetEffect();
    if (!e) {
        return E_FAIL;
    }
    // Being a local object, it rebinds the depth surface on each return path below.
    const DepthStencilOff noDepth;
    unsigned passes = 0;
    HRESULT hr = e->Begin(&passes, 0);
    if (FAILED(hr)) {
        return hr;
    }
    hr = e->BeginPass(pass);
    if (SUCCEEDED(hr)) {
        hr = DrawQuad();
        // The pass is closed even when the draw failed, and the first error is the one returned.
        const HRESULT hrEnd = e->EndPass();
        if (SUCCEEDED(hr)) {
            hr = hrEnd;
        }
    }
    const HRESULT hrEnd = e->End();
    if (SUCCEEDED(hr)) {
        hr = hrEnd;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CreateRenderTexture(gfx::Device* pDevice, gfx::Texture** ppTexture,
                            gfx::Surface** ppSurface, std::uint32_t width, std::uint32_t height,
                            gfx::Format format) {
    const HRESULT hr = pDevice->CreateTexture(width, height, 1, gfx::Usage::RenderTarget, format,
                                              gfx::Pool::Default, ppTexture);
    // Without a texture there is no level to ask for, so the surface call is skipped.
    if (FAILED(hr)) {
        return hr;
    }
    (*ppTexture)->GetSurfaceLevel(0, ppSurface);
    return S_OK;
}
