#pragma once
// Device capabilities and format checks in the original's shape, so acceptance checks run
// unchanged. GLAdapter answers from the current GL context; tests pass fake adapters or caps.
#include <cstdint>

#include "platform/gfx/Resource.h"

namespace gfx {

enum class DeviceType : std::uint32_t { Hal = 1, Ref = 2 };

/// Shader versions as the original encoded them (compare with < and >=).
constexpr std::uint32_t VertexShaderVersion(std::uint32_t major, std::uint32_t minor) {
    return 0xFFFE0000u | (major << 8) | minor;
}
constexpr std::uint32_t PixelShaderVersion(std::uint32_t major, std::uint32_t minor) {
    return 0xFFFF0000u | (major << 8) | minor;
}

namespace DevCaps {
inline constexpr std::uint32_t HWTransformAndLight = 0x00010000;
inline constexpr std::uint32_t PureDevice = 0x00100000;
} // namespace DevCaps

namespace TextureCaps {
inline constexpr std::uint32_t Pow2 = 0x00000002;
inline constexpr std::uint32_t Alpha = 0x00000004;
inline constexpr std::uint32_t MipMap = 0x00004000;
inline constexpr std::uint32_t VolumeMap = 0x00002000;
inline constexpr std::uint32_t MipVolumeMap = 0x00008000;
} // namespace TextureCaps

struct Caps {
    gfx::DeviceType DeviceType = gfx::DeviceType::Hal;
    std::uint32_t AdapterOrdinal = 0;
    std::uint32_t DevCaps = 0;
    std::uint32_t TextureCaps = 0;
    std::uint32_t MaxTextureWidth = 0;
    std::uint32_t MaxTextureHeight = 0;
    std::uint32_t MaxVolumeExtent = 0;
    float MaxPointSize = 1.0f;
    std::uint32_t MaxPrimitiveCount = 0;
    std::uint32_t MaxVertexIndex = 0;
    std::uint32_t MaxStreams = 0;
    std::uint32_t MaxStreamStride = 0;
    std::uint32_t VertexShaderVersion = 0;
    std::uint32_t PixelShaderVersion = 0;
    std::uint32_t MaxVertexShaderConst = 0;
    std::uint32_t NumSimultaneousRTs = 0;
    std::uint32_t MaxSimultaneousTextures = 0; // texture stages usable at once
};

/// The display mode of an adapter (the "adapter format" of format checks).
struct DisplayMode {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t RefreshRate = 0;
    gfx::Format Format = gfx::Format::X8R8G8B8;
};

/// What the original's API object answered about adapters: capabilities and format support.
class Adapter {
public:
    virtual ~Adapter() = default;
    virtual std::uint32_t GetAdapterCount() const { return 1; }
    virtual HRESULT GetDeviceCaps(std::uint32_t adapter, DeviceType type, Caps* pCaps) const = 0;
    /// S_OK when `checkFormat` works for a resource of `type` with `usage` (Usage flags,
    /// including the Query* flags), kErrNotAvailable when not.
    virtual HRESULT CheckDeviceFormat(std::uint32_t adapter, DeviceType deviceType,
                                      Format adapterFormat, std::uint32_t usage,
                                      ResourceType type, Format checkFormat) const = 0;
    virtual HRESULT GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* pMode) const;
};

/// The adapter of the current GL context (there is one adapter and no reference device; Ref
/// queries answer kErrNotAvailable). Construct it with a context current.
class GLAdapter final : public Adapter {
public:
    GLAdapter();
    HRESULT GetDeviceCaps(std::uint32_t adapter, DeviceType type, Caps* pCaps) const override;
    HRESULT CheckDeviceFormat(std::uint32_t adapter, DeviceType deviceType, Format adapterFormat,
                              std::uint32_t usage, ResourceType type,
                              Format checkFormat) const override;
    HRESULT GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* pMode) const override;
    /// Sets the display mode reported (the framework knows the window's screen).
    void SetDisplayMode(const DisplayMode& mode) { m_mode = mode; }

private:
    Caps m_caps;
    DisplayMode m_mode;
};

/// Whether `format` is usable for a resource of `type` with `usage` on a GL 4.5 device whose
/// caps are `caps` (the table behind GLAdapter::CheckDeviceFormat, usable with fake caps).
bool FormatSupported(const Caps& caps, std::uint32_t usage, ResourceType type, Format format);

} // namespace gfx
