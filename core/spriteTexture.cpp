#include "core/spriteTexture.h"

#include "platform/assets/Image.h"

#include <cstring>

spriteTexture::spriteTexture() {
    std::memset(m_FileName, 0, sizeof(m_FileName));
    std::strncpy(m_FileName, "Media/sprite.dds", kMaxPath - 1);
}

spriteTexture::~spriteTexture() = default;

HRESULT CreateTextureFromImageFile(gfx::Device* pDevice, const char* path, gfx::Pool pool,
                                   gfx::Texture** ppTexture) {
    *ppTexture = nullptr;
    if (!pDevice || !path) {
        return E_INVALIDARG;
    }
    assets::Image image;
    HRESULT hr = assets::LoadImageFile(path, image);
    if (FAILED(hr)) {
        return hr;
    }
    if (image.volume || image.LevelCount() == 0) {
        return assets::kErrInvalidData;
    }
    const gfx::Pool fillPool = pool == gfx::Pool::Default ? gfx::Pool::SystemMem : pool;
    gfx::Ref<gfx::Texture> filled;
    hr = pDevice->CreateTexture(image.width, image.height, image.LevelCount(), 0, image.format,
                                fillPool, filled.Put());
    if (FAILED(hr)) {
        return hr;
    }
    for (std::uint32_t level = 0; level < image.LevelCount(); ++level) {
        gfx::LockedRect locked;
        hr = filled->LockRect(level, &locked, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        std::memcpy(locked.pBits, image.levels[level].data(), image.levels[level].size());
        hr = filled->UnlockRect(level);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (pool != gfx::Pool::Default) {
        *ppTexture = filled.Detach();
        return S_OK;
    }
    gfx::Ref<gfx::Texture> texture;
    hr = pDevice->CreateTexture(image.width, image.height, image.LevelCount(), 0, image.format,
                                gfx::Pool::Default, texture.Put());
    if (SUCCEEDED(hr)) {
        hr = pDevice->UpdateTexture(filled, texture);
    }
    if (SUCCEEDED(hr)) {
        *ppTexture = texture.Detach();
    }
    return hr;
}

HRESULT spriteTexture::Load(gfx::Device* pDevice, const char* path) {
    gfx::SafeRelease(m_pTexture);
    HRESULT hr = CreateTextureFromImageFile(pDevice, path, m_Pool, &m_pTexture);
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
