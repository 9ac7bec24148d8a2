#include "core/spriteTexture.h"

#include "platform/assets/TextureLoader.h"

#include <cstring>

spriteTexture::spriteTexture() {
    std::memset(m_FileName, 0, sizeof(m_FileName));
    std::strncpy(m_FileName, "Media/sprite.dds", kMaxPath - 1);
}

// The owner's destroy-device operation has normally released the texture already; one that is
// still held (an owner that never got a device destroy) is given back rather than leaked.
spriteTexture::~spriteTexture() { gfx::SafeRelease(m_pTexture); }

HRESULT spriteTexture::Load(gfx::Device* pDevice, const char* path) {
    gfx::SafeRelease(m_pTexture);
    if (!pDevice || !path) {
        return E_INVALIDARG;
    }
    // The loader's defaults for size and levels, the file's format, no colour key.
    HRESULT hr = assets::CreateTextureFromFileEx(
        pDevice, path, assets::kDefault, assets::kDefault, assets::kDefault, 0,
        gfx::Format::Unknown, m_Pool, assets::kDefault, assets::kDefault, 0, nullptr, &m_pTexture);
    if (SUCCEEDED(hr) && m_pTexture) {
        m_pTexture->SetDebugName("spriteTexture");
    }
    return hr;
}

HRESULT spriteTexture::OnCreateDevice(gfx::Device* pDevice) {
    if (m_Pool == gfx::Pool::Managed || m_Pool == gfx::Pool::SystemMem) {
        return Load(pDevice, m_FileName);
    }
    return S_OK;
}

HRESULT spriteTexture::OnResetDevice(gfx::Device* pDevice) {
    if (m_Pool == gfx::Pool::Default) {
        return Load(pDevice, m_FileName);
    }
    return S_OK;
}

void spriteTexture::OnLostDevice() {
    if (m_Pool == gfx::Pool::Default) {
        gfx::SafeRelease(m_pTexture);
    }
}

void spriteTexture::OnDestroyDevice() {
    if (m_Pool == gfx::Pool::Managed || m_Pool == gfx::Pool::SystemMem) {
        gfx::SafeRelease(m_pTexture);
    }
}
