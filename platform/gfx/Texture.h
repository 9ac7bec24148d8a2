#pragma once
// A 2D texture with a chain of levels; level 0 is the full size, each level halves (at least 1).
#include <cstdint>
#include <vector>

#include "platform/gfx/BaseTexture.h"

namespace gfx {

class Surface;

class Texture final : public BaseTexture {
public:
    HRESULT GetLevelDesc(std::uint32_t level, SurfaceDesc* pDesc) const;
    /// The surface of a level, with a reference added; the same object while it is alive.
    HRESULT GetSurfaceLevel(std::uint32_t level, Surface** ppSurface);
    /// Locks a level (managed, system-memory or dynamic textures); rows are tightly packed.
    /// pRect null locks the whole level. Lock::ReadOnly skips the upload at UnlockRect.
    HRESULT LockRect(std::uint32_t level, LockedRect* pLocked, const Rect* pRect,
                     std::uint32_t flags);
    HRESULT UnlockRect(std::uint32_t level);

private:
    friend class Device;
    friend class Surface;
    Texture(Device* pDevice, Pool pool, Format format, std::uint32_t usage);
    ~Texture() override;
    std::vector<Surface*> m_surfaces; // weak: a surface removes itself when it dies
};

} // namespace gfx
