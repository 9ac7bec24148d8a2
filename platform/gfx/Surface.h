#pragma once
// A 2D image: a level of a texture (which it keeps alive), a standalone depth-stencil or render
// target surface, a part of the back buffer, or an offscreen plain surface in system memory.
#include <cstdint>
#include <vector>

#include "platform/gfx/Resource.h"

namespace gfx {

class Texture;

class Surface final : public Resource {
public:
    HRESULT GetDesc(SurfaceDesc* pDesc) const;
    /// Locks the surface (system-memory, managed or dynamic); rows are tightly packed.
    HRESULT LockRect(LockedRect* pLocked, const Rect* pRect, std::uint32_t flags);
    HRESULT UnlockRect();
    /// The texture this surface is a level of (with a reference added), or E_FAIL.
    HRESULT GetContainer(Texture** ppTexture) const;

    Format GetFormat() const { return m_desc.Format; }
    std::uint32_t GetWidth() const { return m_desc.Width; }
    std::uint32_t GetHeight() const { return m_desc.Height; }
    /// The texture level this surface is (null for standalone surfaces).
    Texture* GetTexture() const { return m_pTexture; }
    std::uint32_t GetLevel() const { return m_level; }

    /// The GL texture holding the image (0 in system memory). For the platform layer only.
    unsigned GLName() const;

private:
    friend class Device;
    friend class Texture;
    Surface(Device* pDevice, Pool pool, const SurfaceDesc& desc);
    ~Surface() override;
    void ApplyLabel() override;
    void ReleaseGL() override;
    bool CountsAsDefaultPool() const override;
    const char* KindName() const override;

    SurfaceDesc m_desc;
    Texture* m_pTexture = nullptr; // strong reference when this is a texture level
    std::uint32_t m_level = 0;
    unsigned m_glName = 0;            // standalone GPU surfaces own their GL texture
    std::vector<std::uint8_t> m_data; // standalone system-memory surfaces
    bool m_locked = false;
    bool m_deviceOwned = false;       // the back buffer and the automatic depth-stencil surface
};

} // namespace gfx
