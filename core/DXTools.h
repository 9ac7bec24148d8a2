#pragma once
// Render targets and the saved back buffer. DXTools keeps the device and the surfaces that
// were current at the last reset, so that passes can draw into their own targets and then put
// the back buffer back.
#include <cstdint>

#include "platform/gfx/Device.h"

namespace DXTools {

/// The device render targets are created on; set by OnResetDevice, cleared by OnDestroyDevice.
extern gfx::Device* g_pDXToolsDevice;
/// Render target 0 as it was at the last OnResetDevice (the back buffer), with a reference.
extern gfx::Surface* g_pBackBufferRT;
/// The depth-stencil surface as it was at the last OnResetDevice, with a reference (null when
/// none was set).
extern gfx::Surface* g_pDepthStencilSurface;
/// The same state under the names the focus+context renderer uses.
inline gfx::Device*& g_pd3dDevice = g_pDXToolsDevice;
inline gfx::Surface*& g_pBackBufferSurface = g_pBackBufferRT;

/// Releases what a previous call saved, stores the device and saves its render target 0 and
/// depth-stencil surface.
void OnResetDevice(gfx::Device* pDevice);
/// Releases the saved surfaces.
void OnLostDevice();
/// OnLostDevice, and forgets the device (call it before the device is destroyed).
void OnDestroyDevice();

/// The size and format of a target; the base creates nothing.
class Target {
public:
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    /// Releases what the target holds (the derived classes' objects too).
    virtual ~Target();
    virtual void SetDesc(std::uint32_t width, std::uint32_t height, gfx::Format format);
    virtual void Create();
    /// Releases the surface, if any.
    virtual void Release();

    std::uint32_t m_uWidth = 0;  // texels
    std::uint32_t m_uHeight = 0; // texels
    gfx::Format m_Format = gfx::Format::Unknown;
    gfx::Surface* m_pSurface = nullptr; // null when not created
};

/// A one-level render-target texture in the default pool and its level-0 surface.
class RenderTarget : public Target {
public:
    RenderTarget() = default;
    ~RenderTarget() override;
    /// Creates the texture on g_pDXToolsDevice; on failure the target holds nothing.
    void Create() override;
    /// Releases the surface, then the texture.
    void Release() override;

    gfx::Texture* m_pTexture = nullptr; // null when not created
};

/// Sets the target's surface as render target `index` of g_pDXToolsDevice.
HRESULT SetRenderTarget(Target* pTarget, std::uint32_t index);

} // namespace DXTools
