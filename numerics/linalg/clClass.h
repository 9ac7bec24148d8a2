#pragma once
// Root of the GPU linear algebra. Every vector and scalar lives in a float render target and is
// computed with pixel-shader passes over one full-screen quad; all objects share one device, that
// quad and one texture pool, set up by InitContext and torn down by ReleaseContext.
#include <cstdint>
#include <memory>

#include "core/clMemMan.h"
#include "platform/gfx/Format.h"
#include "platform/gfx/Resource.h"
#include "platform/gfx/VertexBuffer.h"
#include "platform/os/Result.h"

namespace gfx {
class Device;
} // namespace gfx

class clClass {
public:
    clClass() = default;
    clClass(const clClass&) = delete;
    clClass& operator=(const clClass&) = delete;
    virtual ~clClass() = default;

    virtual const char* GetName() const { return "clClass"; }

    /// Stores the device; creates the quad and the pool unless they exist.
    static HRESULT InitContext(gfx::Device* pDevice);
    /// Releases the quad and deletes the pool. Every library object must be gone by then.
    static void ReleaseContext();
    /// Before a device reset that keeps the context: releases the quad and the pool's
    /// render targets but keeps the pool's entries, so that InitContext and
    /// s_pMemMan->OnResetDevice() afterwards bring back the same set. Every library object must
    /// be gone by then.
    static void OnLostDevice();
    /// Draws the full-screen quad (clip-space corners, u right, v down) as a triangle strip.
    static HRESULT DrawQuad();
    /// Runs one pass of the shared vector effect's current technique over the quad.
    static HRESULT RunCurrentEffect(unsigned pass);

    /// Unbinds the device's depth-stencil surface for the passes of one operation and binds it
    /// again afterwards: the library's targets have their own sizes, and a depth buffer smaller
    /// than the target would stop the draw. None of the passes tests depth.
    class DepthStencilOff {
    public:
        DepthStencilOff();
        ~DepthStencilOff();
        DepthStencilOff(const DepthStencilOff&) = delete;
        DepthStencilOff& operator=(const DepthStencilOff&) = delete;

    private:
        gfx::Ref<gfx::Surface> m_pSaved;
    };

    static gfx::Device* s_pd3dDevice;
    static gfx::Ref<gfx::VertexBuffer> s_pQuadVB;
    static std::unique_ptr<clMemMan> s_pMemMan;
};

/// A render-target texture of one level in the default pool and its level-0 surface; on failure
/// the surface is left untouched.
HRESULT CreateRenderTexture(gfx::Device* pDevice, gfx::Texture** ppTexture,
                            gfx::Surface** ppSurface, std::uint32_t width, std::uint32_t height,
                            gfx::Format format);
