#pragma once
// A 3D texture with a chain of levels. Memory order: x fastest, then y (rows), then z (slices);
// slice 0 row 0 is w = 0, v = 0.
#include <cstdint>

#include "platform/gfx/BaseTexture.h"

namespace gfx {

class VolumeTexture final : public BaseTexture {
public:
    HRESULT GetLevelDesc(std::uint32_t level, VolumeDesc* pDesc) const;
    /// Locks a level (managed, system-memory or dynamic textures); rows and slices are
    /// tightly packed. pBox null locks the whole level.
    HRESULT LockBox(std::uint32_t level, LockedBox* pLocked, const Box* pBox,
                    std::uint32_t flags);
    HRESULT UnlockBox(std::uint32_t level);

private:
    friend class Device;
    VolumeTexture(Device* pDevice, Pool pool, Format format, std::uint32_t usage);
    ~VolumeTexture() override;
};

} // namespace gfx
