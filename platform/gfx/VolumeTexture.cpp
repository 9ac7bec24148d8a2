/*
 * Implements a 3D texture as a thin layer over BaseTexture: level descriptions are read from the
 * inherited level list, while locking and unlocking are passed on to LockLevel and UnlockLevel.
 */
#include "platform/gfx/VolumeTexture.h"

#include "platform/gfx/Device.h"

namespace gfx {

VolumeTexture::VolumeTexture(Device* pDevice, Pool pool, Format format, std::uint32_t usage)
    : BaseTexture(pDevice, ResourceType::VolumeTexture, pool, format, usage) {}

VolumeTexture::~VolumeTexture() = default;

HRESULT VolumeTexture::GetLevelDesc(std::uint32_t level, VolumeDesc* pDesc) const {
    // Checked before m_levels is indexed; on failure *pDesc is left untouched.
    if (level >= m_levels.size() || !pDesc) {
        return kErrInvalidCall;
    }
    pDesc->Format = m_format;
    pDesc->Type = ResourceType::Volume;
    pDesc->Usage = m_usage;
    pDesc->Pool = GetPool();
    pDesc->Width = m_levels[level].width;
    pDesc->Height = m_levels[level].height;
    pDesc->Depth = m_levels[level].depth;
    return S_OK;
}

HRESULT VolumeTexture::LockBox(std::uint32_t level, LockedBox* pLocked, const Box* pBox,
                               std::uint32_t flags) {
    // The addresses of pLocked's fields are formed below, so null must stop here; level, pBox and
    // flags go on to LockLevel unchecked.
    if (!pLocked) {
        return kErrInvalidCall;
    }
    return LockLevel(level, pBox, flags, &pLocked->RowPitch, &pLocked->SlicePitch,
                     &pLocked->pBits);
}

HRESULT VolumeTexture::UnlockBox(std::uint32_t level) { return UnlockLevel(level); }

} // namespace gfx
