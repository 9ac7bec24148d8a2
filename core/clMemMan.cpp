/*
 * Lends out render targets and system-memory textures by key and keeps them for reuse after their
 * return. A Get call takes a free entry with an equal key or adds one, and the index it returns is
 * what the caller later releases with. Render targets are dropped on device loss while their keys
 * remain, so OnResetDevice can create the same set again. An entry with a default key is a blank
 * slot.
 */
#include "core/clMemMan.h"

#include <cassert>
#include <utility>

#include "platform/gfx/Device.h"
#include "platform/gfx/Surface.h"
#include "platform/gfx/Texture.h"

namespace {
// Counts up with every pool constructed, so a new pool differs in serial from an earlier one even
// at the same address.
std::uint64_t g_nextPoolSerial = 1;
} // namespace

clMemMan::clMemMan(gfx::Device* pDevice) : m_pDevice(pDevice), m_serial(g_nextPoolSerial++) {
    // Only a starting capacity: the lists may grow past 5 and move their entries, which is why
    // callers hold indices and not pointers.
    m_renderTargets.reserve(5);
    m_sysMemTextures.reserve(5);
}

clMemMan::~clMemMan() = default; // the entries' references go with the lists

// The index is valid even when creation failed or is still pending; the texture is null then, so
// callers must test the texture and not the index.
int clMemMan::GetRenderTarget(gfx::Ref<gfx::Texture>& texture, gfx::Ref<gfx::Surface>& surface,
                              clTextureKey key) {
    int index = FindRenderTarget(key);
    if (index < 0) {
        index = AddRenderTarget(key);
    }
    clPoolEntry& entry = m_renderTargets[index];
    entry.inUse = true;
    texture = entry.texture;
    surface = entry.surface;
    return index;
}

void clMemMan::ReleaseRenderTarget(int index, gfx::Ref<gfx::Texture> texture,
                                   gfx::Ref<gfx::Surface> surface) {
    if (index < 0 || index >= static_cast<int>(m_renderTargets.size())) {
        return;
    }
    clPoolEntry& entry = m_renderTargets[index];
    // The entry takes whatever pair the caller hands back, which need not be the pair it was lent.
    // That pair must fit the entry's key, since the next borrower is matched by key alone.
    entry.texture = std::move(texture);
    entry.surface = std::move(surface);
    entry.inUse = false;
}

void clMemMan::FreeRenderTarget(int index) {
    // Unlike ReleaseRenderTarget this keeps the entry's own references, for a caller that has not
    // exchanged them.
    if (index >= 0 && index < static_cast<int>(m_renderTargets.size())) {
        m_renderTargets[index].inUse = false;
    }
}

int clMemMan::GetSysMemTexture(clTextureKey key, gfx::Ref<gfx::Texture>& texture,
                               gfx::Ref<gfx::Surface>& surface) {
    int index = FindSysMemTexture(key);
    if (index < 0) {
        index = AddSysMemTexture(key);
    }
    clPoolEntry& entry = m_sysMemTextures[index];
    entry.inUse = true;
    texture = entry.texture;
    surface = entry.surface;
    return index;
}

void clMemMan::ReleaseSysMemTexture(int index) {
    if (index >= 0 && index < static_cast<int>(m_sysMemTextures.size())) {
        m_sysMemTextures[index].inUse = false;
    }
}

// Only notes the keys; the textures are created by the next OnResetDevice, widest first.
void clMemMan::PreAllocate(int count, clTextureKey key) {
    for (int i = 0; i < count; ++i) {
        m_renderTargets.push_back(clPoolEntry{key, false, nullptr, nullptr});
    }
}

void clMemMan::OnResetDevice() {
    SortPending();
    for (clPoolEntry& entry : m_renderTargets) {
        if (!entry.texture && !(entry.key == clTextureKey{})) {
            Create(entry, false);
        }
    }
    // System-memory textures are kept through a loss, so this creates just those that are missing.
    for (clPoolEntry& entry : m_sysMemTextures) {
        if (!entry.texture && !(entry.key == clTextureKey{})) {
            Create(entry, true);
        }
    }
}

void clMemMan::OnLostDevice() {
    // The key is left in place, which turns each entry into a pending one. Borrowers must have
    // returned their targets before this.
    for (clPoolEntry& entry : m_renderTargets) {
        assert(!entry.inUse && "a library object outlived the device");
        entry.surface = nullptr;
        entry.texture = nullptr;
    }
}

int clMemMan::FindRenderTarget(const clTextureKey& key) const {
    for (size_t i = 0; i < m_renderTargets.size(); ++i) {
        if (!m_renderTargets[i].inUse && m_renderTargets[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int clMemMan::AddEntry(std::vector<clPoolEntry>& list, const clTextureKey& key) {
    // Blank slots are filled before the list grows, and neither way shifts the index of another
    // entry.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].inUse && list[i].key == clTextureKey{}) {
            list[i].key = key;
            return static_cast<int>(i);
        }
    }
    list.push_back(clPoolEntry{key, false, nullptr, nullptr});
    return static_cast<int>(list.size()) - 1;
}

int clMemMan::AddRenderTarget(const clTextureKey& key) {
    const int index = AddEntry(m_renderTargets, key);
    Create(m_renderTargets[index], false);
    return index;
}

int clMemMan::FindSysMemTexture(const clTextureKey& key) const {
    for (size_t i = 0; i < m_sysMemTextures.size(); ++i) {
        if (!m_sysMemTextures[i].inUse && m_sysMemTextures[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int clMemMan::AddSysMemTexture(const clTextureKey& key) {
    const int index = AddEntry(m_sysMemTextures, key);
    Create(m_sysMemTextures[index], true);
    return index;
}

int clMemMan::ReleaseFreeEntries() {
    int released = 0;
    for (std::vector<clPoolEntry>* list : {&m_renderTargets, &m_sysMemTextures}) {
        for (clPoolEntry& entry : *list) {
            if (entry.inUse) {
                continue;
            }
            released += entry.texture ? 1 : 0;
            // Blanked rather than erased, so that indices of entries still in use stay right.
            // Pending entries are blanked too but not counted, as they held no texture.
            entry = clPoolEntry{};
        }
    }
    return released;
}

// Entries past the last created one are pending. They are brought into decreasing width by
// exchanging an entry with any later, wider one; entries of equal width keep their order
// relative to each other only as far as the exchanges leave it.
void clMemMan::SortPending() {
    size_t n = 0;
    for (size_t i = 0; i < m_renderTargets.size(); ++i) {
        if (m_renderTargets[i].texture) {
            n = i + 1;
        }
    }
    const size_t count = m_renderTargets.size();
    // Widths 64, 256, 128 become 256, 64, 128 and then 256, 128, 64. Writing the test as i + 1 <
    // count avoids the unsigned wrap that count - 1 would have for an empty list.
    for (size_t i = n; i + 1 < count; ++i) {
        for (size_t j = i; j < count; ++j) {
            if (m_renderTargets[i].key.width < m_renderTargets[j].key.width) {
                std::swap(m_renderTargets[i], m_renderTargets[j]);
            }
        }
    }
}

void clMemMan::Create(clPoolEntry& entry, bool systemMemory) {
    entry.surface = nullptr;
    entry.texture = nullptr;
    if (!m_pDevice) {
        return;
    }
    gfx::Ref<gfx::Texture> texture;
    // System-memory textures get usage 0 whatever the key says; the key itself is unchanged, so
    // lookups still compare its usage.
    const HRESULT hr = m_pDevice->CreateTexture(
        static_cast<std::uint32_t>(entry.key.width), static_cast<std::uint32_t>(entry.key.height),
        1, systemMemory ? 0u : entry.key.usage, entry.key.format,
        systemMemory ? gfx::Pool::SystemMem : gfx::Pool::Default, texture.Put());
    if (FAILED(hr) || !texture) {
        return;
    }
    gfx::Ref<gfx::Surface> surface;
    if (FAILED(texture->GetSurfaceLevel(0, surface.Put()))) {
        return;
    }
    texture->SetDebugName(systemMemory ? "clMemMan.sysmem" : "clMemMan.target");
    // Stored only once both exist, so an entry holds a texture with its surface or neither, and a
    // null texture reliably marks it as not created.
    entry.texture = std::move(texture);
    entry.surface = std::move(surface);
}
