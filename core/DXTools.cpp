/*
 * Keeps the device and its current surfaces between resets and builds render targets on that
 * device. OnResetDevice must have stored a device before RenderTarget::Create or SetRenderTarget
 * can do anything. A target takes its size and format from SetDesc, and they apply at the next
 * Create.
 */
#include "core/DXTools.h"

namespace DXTools {

gfx::Device* g_pDXToolsDevice = nullptr;
gfx::Surface* g_pBackBufferRT = nullptr;
gfx::Surface* g_pDepthStencilSurface = nullptr;

void OnResetDevice(gfx::Device* pDevice) {
    // The getters below overwrite the pointers, so references still held from an earlier reset
    // would leak without this.
    OnLostDevice();
    g_pDXToolsDevice = pDevice;
    if (pDevice) {
        pDevice->GetRenderTarget(0, &g_pBackBufferRT);
        pDevice->GetDepthStencilSurface(&g_pDepthStencilSurface);
    }
}

void OnLostDevice() {
    gfx::SafeRelease(g_pBackBufferRT);
    gfx::SafeRelease(g_pDepthStencilSurface);
}

void OnDestroyDevice() {
    OnLostDevice();
    g_pDXToolsDevice = nullptr;
}

Target::~Target() { Target::Release(); }

void Target::SetDesc(std::uint32_t width, std::uint32_t height, gfx::Format format) {
    m_uWidth = width;
    m_uHeight = height;
    m_Format = format;
}

void Target::Create() {}

void Target::Release() { gfx::SafeRelease(m_pSurface); }

// The derived destructor releases the texture as well: a virtual call from the base destructor
// would only reach Target::Release, and the texture would leak.
RenderTarget::~RenderTarget() { RenderTarget::Release(); }

void RenderTarget::Create() {
    RenderTarget::Release();
    if (!g_pDXToolsDevice) {
        return;
    }
    gfx::Texture* pTexture = nullptr;
    if (FAILED(g_pDXToolsDevice->CreateTexture(m_uWidth, m_uHeight, 1, gfx::Usage::RenderTarget,
                                               m_Format, gfx::Pool::Default, &pTexture))) {
        return;
    }
    gfx::Surface* pSurface = nullptr;
    // The members are assigned only after both steps succeed, so here the local texture reference
    // must be dropped by hand.
    if (FAILED(pTexture->GetSurfaceLevel(0, &pSurface))) {
        pTexture->Release();
        return;
    }
    m_pTexture = pTexture;
    m_pSurface = pSurface;
}

void RenderTarget::Release() {
    Target::Release();
    gfx::SafeRelease(m_pTexture);
}

HRESULT SetRenderTarget(Target* pTarget, std::uint32_t index) {
    if (!g_pDXToolsDevice) {
        return E_FAIL;
    }
    // A null target and one that was never created both pass a null surface for this index.
    return g_pDXToolsDevice->SetRenderTarget(index, pTarget ? pTarget->m_pSurface : nullptr);
}

} // namespace DXTools
