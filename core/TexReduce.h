#pragma once
// The largest value of a render-target texture, found on the GPU by repeated halving passes and
// read back to the processor as one byte (the first byte of the texel: blue for A8R8G8B8).
//
// Every halving pass writes the top-left corner of a work target, each texel the maximum of the
// 2 x 2 block of the previous image below it; a last pass reduces the at most 2 x 2 texels left
// into a 1 x 1 target. The caller owns every target; the reduction allocates nothing.
//
// Sides that are not powers of two, and non-square images, reduce correctly: pass k covers
// ceil(W / 2^k) x ceil(H / 2^k) texels and reads the previous image with its coordinates clamped
// to that image's extent, so no texel outside the image is ever read.
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/os/Result.h"

#include <array>
#include <cstdint>

class TexReduce {
public:
    /// The render target of one step of the reduction.
    enum class StepTarget : std::uint8_t { P, Q, Final };
    /// One pass: the target it writes, the pass of "ReduceMax", and "g_v4Scale" as set for it
    /// (x, y: the fraction of the image side the pass covers; z, w: 1/W, 1/H).
    struct Step {
        StepTarget target = StepTarget::Final;
        unsigned pass = 1;
        math::Vector4 scale{1.0f, 1.0f, 0.0f, 0.0f};
    };
    /// The passes of one reduction: halvings, then the final pass. 32 halvings at most.
    struct Plan {
        unsigned count = 0;
        std::array<Step, 33> steps{};
    };

    TexReduce() = default;
    TexReduce(const TexReduce&) = delete;
    TexReduce& operator=(const TexReduce&) = delete;
    virtual ~TexReduce();

    /// Loads "TexReduce.fx" and creates the quad and its declaration; the first failure.
    HRESULT OnCreateDevice(gfx::Device* pDevice);
    void OnResetDevice();
    void OnLostDevice();
    /// Releases the effect, the quad and the declaration.
    void OnDestroyDevice();

    /// The halving passes for a W x H image: ceil(log2(max(W, H))) - 1, never below 0, so 0 for
    /// sides of 1 or 2 and ILog2(W) - 1 for a square power of two.
    static int HalvingPassCount(std::uint32_t width, std::uint32_t height);
    /// The passes ReduceMax runs for a W x H image (none for an empty image).
    static Plan MakePlan(std::uint32_t width, std::uint32_t height);

    /// The first byte of the largest texel of `pSource` (W x H). P and Q are work targets of at
    /// least the source's size and format (Q may be the source itself); `pTarget1x1` is a 1 x 1
    /// render target of that format, `pSysMemTexture` a 1 x 1 system-memory texture of it with
    /// `pSysMemSurface` its level 0. Leaves render target 0 and the depth-stencil surface as it
    /// set them. 0 when the image is empty or a device or effect call fails, so a failure never
    /// shows as a larger value than the image holds.
    std::uint8_t ReduceMax(gfx::Device* pDevice, gfx::Texture* pSource, gfx::Surface* pSurfaceP,
                           gfx::Texture* pTextureP, gfx::Surface* pSurfaceQ,
                           gfx::Texture* pTextureQ, gfx::Surface* pTarget1x1,
                           gfx::Surface* pSysMemSurface, gfx::Texture* pSysMemTexture,
                           std::uint32_t width, std::uint32_t height);

    bool HasDeviceObjects() const { return m_pEffect && m_pVB && m_pDecl; }

private:
    gfx::Ref<gfx::Effect> m_pEffect;          ///< "TexReduce.fx"
    gfx::Ref<gfx::VertexBuffer> m_pVB;        ///< the full-screen quad, 4 float2 (managed)
    gfx::Ref<gfx::VertexDeclaration> m_pDecl; ///< one float2 position
    gfx::EffectHandle m_hReduceMax, m_hLastPass, m_hScale;
};
