#pragma once
// What 2D and volume textures share: format, usage, pool, levels, the GL texture of the default
// and managed pools and the CPU copies (shadow) of the managed and system-memory pools.
#include <cstdint>
#include <vector>

#include "platform/gfx/Resource.h"

namespace gfx {

class BaseTexture : public Resource {
public:
    std::uint32_t GetLevelCount() const { return static_cast<std::uint32_t>(m_levels.size()); }
    Format GetFormat() const { return m_format; }
    std::uint32_t GetUsage() const { return m_usage; }

    /// The GL texture name (0 for system-memory textures). For the platform layer only.
    unsigned GLName() const { return m_glName; }
    /// GL_TEXTURE_2D or GL_TEXTURE_3D. For the platform layer only.
    unsigned GLTarget() const { return m_glTarget; }

protected:
    struct Level {
        std::uint32_t width = 0, height = 0, depth = 1;
        std::vector<std::uint8_t> shadow; // managed and system-memory pools (and dynamic locks)
        bool locked = false;
        bool readOnlyLock = false;
        Box lockBox;                      // the locked region
    };

    BaseTexture(Device* pDevice, ResourceType type, Pool pool, Format format, std::uint32_t usage);
    ~BaseTexture() override;
    void ApplyLabel() override;
    void ReleaseGL() override;
    const char* KindName() const override;

    /// Creates the GL storage (default and managed pools) and the shadows; false on failure.
    bool Init(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
              std::uint32_t levels);
    HRESULT LockLevel(std::uint32_t level, const Box* pBox, std::uint32_t flags,
                      std::int32_t* pRowPitch, std::int32_t* pSlicePitch, void** ppBits);
    HRESULT UnlockLevel(std::uint32_t level);
    /// Uploads `data` (tightly packed, the original byte order) into a box of a level.
    void UploadBox(std::uint32_t level, const Box& box, const void* data);
    /// Reads a whole level of the GL texture into `out` (tightly packed).
    void DownloadLevel(std::uint32_t level, void* out, std::size_t bytes) const;
    /// Bytes of a tightly packed w x h x d region of this format.
    std::size_t RegionBytes(std::uint32_t w, std::uint32_t h, std::uint32_t d) const;

    friend class Device;
    friend class Surface;
    Format m_format;
    std::uint32_t m_usage;
    unsigned m_glName = 0;
    unsigned m_glTarget = 0;
    std::vector<Level> m_levels;
};

} // namespace gfx
