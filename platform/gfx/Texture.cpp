/*
 * Hands out per-level surfaces and turns rectangle locks into the box locks of the base class.
 * m_surfaces caches one surface per level without owning it, while the surface holds a reference
 * on the texture, so no cycle forms. A surface that dies clears its slot, and the next
 * GetSurfaceLevel call for that level builds a new one.
 */
#include "platform/gfx/Texture.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/Surface.h"

namespace gfx {

Texture::Texture(Device* pDevice, Pool pool, Format format, std::uint32_t usage)
    : BaseTexture(pDevice, ResourceType::Texture, pool, format, usage) {}

Texture::~Texture() = default;

HRESULT Texture::GetLevelDesc(std::uint32_t level, SurfaceDesc* pDesc) const {
    if (level >= m_levels.size() || !pDesc) {
        return kErrInvalidCall;
    }
    pDesc->Format = m_format;
    pDesc->Type = ResourceType::Surface;
    pDesc->Usage = m_usage;
    pDesc->Pool = GetPool();
    pDesc->Width = m_levels[level].width;
    pDesc->Height = m_levels[level].height;
    return S_OK;
}

HRESULT Texture::GetSurfaceLevel(std::uint32_t level, Surface** ppSurface) {
    if (!ppSurface) {
        return kErrInvalidCall;
    }
    *ppSurface = nullptr;
    if (level >= m_levels.size()) {
        return kErrInvalidCall;
    }
    if (m_surfaces.size() != m_levels.size()) {
        m_surfaces.assign(m_levels.size(), nullptr);
    }
    if (Surface* pSurface = m_surfaces[level]) {
        pSurface->AddRef();
        *ppSurface = pSurface;
        return S_OK;
    }
    SurfaceDesc desc;
    GetLevelDesc(level, &desc);
    auto* pSurface = new Surface(GetDevice(), GetPool(), desc);
    pSurface->m_pTexture = this;
    pSurface->m_level = level;
    // This reference belongs to the surface, whose destructor releases it; the surface's own first
    // reference passes to the caller.
    AddRef();
    m_surfaces[level] = pSurface;
    *ppSurface = pSurface;
    return S_OK;
}

HRESULT Texture::LockRect(std::uint32_t level, LockedRect* pLocked, const Rect* pRect,
                          std::uint32_t flags) {
    if (!pLocked) {
        return kErrInvalidCall;
    }
    Box box;
    if (pRect) {
        // Negative edges must be refused before the casts below, where -1 would become 4294967295.
        if (pRect->left < 0 || pRect->top < 0 || pRect->right < pRect->left ||
            pRect->bottom < pRect->top) {
            return kErrInvalidCall;
        }
        // Front 0 and Back 1 select the single slice of a 2D image.
        box = Box{std::uint32_t(pRect->left),  std::uint32_t(pRect->top),
                  std::uint32_t(pRect->right), std::uint32_t(pRect->bottom), 0, 1};
    }
    return LockLevel(level, pRect ? &box : nullptr, flags, &pLocked->Pitch, nullptr,
                     &pLocked->pBits);
}

HRESULT Texture::UnlockRect(std::uint32_t level) { return UnlockLevel(level); }

} // namespace gfx
