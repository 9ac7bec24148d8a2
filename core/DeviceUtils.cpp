/*
 * Wraps short runs of device and effect calls so that what is opened is closed again: a buffer is
 * locked, filled and unlocked, an effect begun, drawn with and ended.
 */
#include "core/DeviceUtils.h"

#include <cstring>

HRESULT CreateFilledVertexBuffer(gfx::Device* pDevice, gfx::VertexBuffer** ppVB,
                                 const void* pData, std::uint32_t byteCount, std::uint32_t fvf,
                                 gfx::Pool pool) {
    if (!pDevice || !ppVB) {
        return E_INVALIDARG;
    }
    HRESULT hr = pDevice->CreateVertexBuffer(byteCount, gfx::Usage::WriteOnly, fvf, pool, ppVB);
    if (FAILED(hr)) {
        return hr;
    }
    void* pDest = nullptr;
    hr = (*ppVB)->Lock(0, 0, &pDest, 0);
    if (FAILED(hr)) {
        return hr; // the buffer stays in *ppVB for the caller to release
    }
    // Without data the contents stay unwritten, yet the buffer must still be unlocked below.
    if (pData && byteCount > 0) {
        std::memcpy(pDest, pData, byteCount);
    }
    return (*ppVB)->Unlock();
}

bool IsTextureFormatSupported(const gfx::Adapter* pD3D, gfx::Format format,
                              gfx::Format adapterFormat) {
    if (!pD3D) {
        return false;
    }
    // The first success ends the search, so Ref is asked only after Hal has refused.
    for (gfx::DeviceType type : {gfx::DeviceType::Hal, gfx::DeviceType::Ref}) {
        if (SUCCEEDED(pD3D->CheckDeviceFormat(0, type, adapterFormat, 0,
                                              gfx::ResourceType::Texture, format))) {
            return true;
        }
    }
    return false;
}

void DrawQuadPass(gfx::Device* pDevice, gfx::Effect* pEffect, unsigned iPass) {
    unsigned passes = 0;
    if (FAILED(pEffect->Begin(&passes, 0))) {
        return;
    }
    // End must follow a successful Begin, so a missing or failing pass skips the draw but not End.
    if (iPass < passes && SUCCEEDED(pEffect->BeginPass(iPass))) {
        pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        pEffect->EndPass();
    }
    pEffect->End();
}
