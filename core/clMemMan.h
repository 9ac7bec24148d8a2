#pragma once
// A pool of render targets and system-memory textures keyed by width, height, format and usage,
// so that no texture is created while a solver steps: owners reserve their work textures ahead,
// the pool creates them after each device reset (widest first), and every later request of the
// same key gets a free pooled texture.
#include <cstdint>
#include <vector>

#include "platform/gfx/Format.h"
#include "platform/gfx/Resource.h"
#include "platform/gfx/Surface.h"
#include "platform/gfx/Texture.h"

namespace gfx {
class Device;
} // namespace gfx

/// Pool key; usage is gfx::Usage::RenderTarget or 0 and takes part in matching for both lists.
struct clTextureKey {
    std::int32_t width = 0;  ///< texels
    std::int32_t height = 0; ///< texels
    gfx::Format format = gfx::Format::Unknown;
    std::uint32_t usage = 0;

    bool operator==(const clTextureKey&) const = default;
};

/// One pooled texture. Its handles belong to the pool while the entry is free and to its user
/// while it is in use; a user may give back other handles of the same key than it received.
struct clPoolEntry {
    clTextureKey key;
    bool inUse = false;
    gfx::Ref<gfx::Texture> texture; ///< null until created
    gfx::Ref<gfx::Surface> surface; ///< level 0 of the texture
};

class clMemMan {
public:
    explicit clMemMan(gfx::Device* pDevice);
    virtual ~clMemMan();
    clMemMan(const clMemMan&) = delete;
    clMemMan& operator=(const clMemMan&) = delete;

    /// The lowest free entry of an equal key, else a new entry with a new texture. Returns the
    /// entry's index (stable for the life of the pool). A texture that cannot be created is
    /// handed out as null.
    int GetRenderTarget(gfx::Ref<gfx::Texture>& texture, gfx::Ref<gfx::Surface>& surface,
                        clTextureKey key);
    /// Stores the given handles in the entry and marks it free. Indices not of this pool are
    /// ignored (also by FreeRenderTarget and ReleaseSysMemTexture).
    void ReleaseRenderTarget(int index, gfx::Ref<gfx::Texture> texture,
                             gfx::Ref<gfx::Surface> surface);
    /// Marks the entry free and keeps its handles.
    void FreeRenderTarget(int index);

    /// The same as GetRenderTarget on the list of system-memory textures.
    int GetSysMemTexture(clTextureKey key, gfx::Ref<gfx::Texture>& texture,
                         gfx::Ref<gfx::Surface>& surface);
    void ReleaseSysMemTexture(int index);

    /// Appends `count` free render-target entries without texture; the next OnResetDevice
    /// creates them.
    void PreAllocate(int count, clTextureKey key);
    /// Orders the pending render-target entries by decreasing width, then creates every
    /// texture that is missing: render targets first, in list order, then system memory.
    void OnResetDevice();
    /// Releases the pool's default-pool textures before a device reset; the entries and their
    /// keys stay, so the next OnResetDevice creates the same set again. Every entry must be
    /// free. System-memory textures survive.
    void OnLostDevice();

    /// Releases the textures of every free entry of both lists (after a resize of the data the
    /// pool serves, so that old sizes do not stay on the GPU until the next device reset; the
    /// sizes still needed are made again at their next request). The entries are retired: their
    /// key becomes empty, they match no request and a later new key reuses them. Returns how
    /// many textures were released.
    int ReleaseFreeEntries();

    const std::vector<clPoolEntry>& RenderTargets() const { return m_renderTargets; }
    /// Unique for every pool made in the process, so that an object can tell whether the pool
    /// it took its texture from is still the current one.
    std::uint64_t GetSerial() const { return m_serial; }
    const std::vector<clPoolEntry>& SysMemTextures() const { return m_sysMemTextures; }

private:
    int FindRenderTarget(const clTextureKey& key) const;
    int AddRenderTarget(const clTextureKey& key);
    int FindSysMemTexture(const clTextureKey& key) const;
    int AddSysMemTexture(const clTextureKey& key);
    void SortPending();
    /// A retired entry to reuse for `key`, else a new one at the end of the list.
    static int AddEntry(std::vector<clPoolEntry>& list, const clTextureKey& key);
    void Create(clPoolEntry& entry, bool systemMemory);

    gfx::Device* m_pDevice;
    std::uint64_t m_serial;
    std::vector<clPoolEntry> m_renderTargets;
    std::vector<clPoolEntry> m_sysMemTextures;
};
