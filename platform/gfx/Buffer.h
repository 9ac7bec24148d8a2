#pragma once
// What vertex and index buffers share: a GL buffer (default and managed pools) with a CPU copy
// that locks read and write; Unlock writes the locked range back to the GPU.
#include <cstdint>
#include <vector>

#include "platform/gfx/Resource.h"

namespace gfx {

class Buffer : public Resource {
public:
    /// Locks `size` bytes from `offset` (size 0 = to the end). The CPU copy is written back to
    /// the GPU at Unlock unless the lock was Lock::ReadOnly.
    HRESULT Lock(std::uint32_t offset, std::uint32_t size, void** ppData, std::uint32_t flags);
    HRESULT Unlock();
    std::uint32_t GetSize() const { return m_size; }
    std::uint32_t GetUsage() const { return m_usage; }

    unsigned GLName() const { return m_glName; } ///< For the platform layer only.

protected:
    Buffer(Device* pDevice, ResourceType type, Pool pool, std::uint32_t usage,
           std::uint32_t size);
    ~Buffer() override;
    bool Init();
    void ApplyLabel() override;
    void ReleaseGL() override;
    const char* KindName() const override;

    friend class Device;
    std::uint32_t m_usage;
    std::uint32_t m_size;
    unsigned m_glName = 0;
    std::vector<std::uint8_t> m_data;
    bool m_locked = false;
    bool m_readOnlyLock = false;
    std::uint32_t m_lockOffset = 0, m_lockSize = 0;
};

} // namespace gfx
