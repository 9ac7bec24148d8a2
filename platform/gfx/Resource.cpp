/*
 * Counts references and ties each resource's lifetime to its device: the constructor registers it,
 * the last Release deletes it, and the destructor unregisters it unless the device pointer is
 * null.
 */
#include "platform/gfx/Resource.h"

#include <atomic>
#include <cassert>

#include "platform/gfx/Device.h"

namespace gfx {

namespace {
// Starts at 1, so the first resource does not get 0.
std::atomic<std::uint64_t> g_nextSerial{1};
}

Resource::Resource(Device* pDevice, ResourceType type, Pool pool)
    : m_pDevice(pDevice), m_type(type), m_pool(pool), m_serial(g_nextSerial++) {
    if (m_pDevice) {
        m_pDevice->Register(this);
    }
}

Resource::~Resource() {
    if (m_pDevice) {
        m_pDevice->Unregister(this);
    }
}

std::uint32_t Resource::AddRef() { return ++m_refCount; }

std::uint32_t Resource::Release() {
    assert(m_refCount > 0 && "Release on a resource without references");
    // The count is kept in a local because the member no longer exists after the delete.
    const std::uint32_t count = --m_refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

void Resource::SetDebugName(std::string_view name) {
    m_debugName = name;
    if (m_pDevice) {
        ApplyLabel();
    }
}

std::string Resource::DisplayName() const {
    return m_debugName.empty() ? std::string(KindName()) + "#" + std::to_string(m_serial)
                               : m_debugName;
}

} // namespace gfx
