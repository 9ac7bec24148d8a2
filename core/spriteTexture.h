#pragma once
// The image with which particles are drawn as point sprites. Every particle system embeds one
// and forwards its four device operations to it; "Load Sprite" replaces the image until the
// device is destroyed, when the default image comes back at the next creation.
#include "platform/gfx/Device.h"
#include "platform/os/Result.h"

#include <string>

class spriteTexture {
public:
    /// Room for a path of 259 characters and its terminator, as the file name always had.
    static constexpr std::size_t kMaxPath = 260;

    spriteTexture();
    /// Releases nothing: the owner's destroy-device operation has released the texture.
    virtual ~spriteTexture();
    spriteTexture(const spriteTexture&) = delete;
    spriteTexture& operator=(const spriteTexture&) = delete;

    /// Releases the current texture and loads the image file at `path` into a texture of the
    /// member pool (size, levels and format from the file). The stored file name stays.
    HRESULT Load(gfx::Device* pDevice, const char* path);
    HRESULT OnCreateDevice(gfx::Device* pDevice);
    HRESULT OnResetDevice(gfx::Device* pDevice);
    void OnLostDevice();
    void OnDestroyDevice();
    /// The texture, or null when none is loaded (not a new reference).
    gfx::Texture* GetTexture() const { return m_pTexture; }

    gfx::Pool GetPool() const { return m_Pool; }
    const char* GetFileName() const { return m_FileName; }

private:
    gfx::Pool m_Pool = gfx::Pool::Managed;
    gfx::Texture* m_pTexture = nullptr; // owned reference
    char m_FileName[kMaxPath];
};
