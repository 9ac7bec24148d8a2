#pragma once
// The graphics device: resources, render targets, states and draws in the original's shape,
// on the GL 4.5 context that is current when it is created (GL on the main thread only).
//
// Conventions: glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE), so clip y = +1 is memory row 0 is
// v = 0, and depth runs 0..1. The back buffer is an FBO of ours (Present blits it flipped into
// the window). Before every draw the device updates the DeviceConstants uniform block at
// binding 0 (dxTarget, dxAlphaTest, dxPoint; see kDeviceConstantsBinding) from render target 0
// and the render states; vertex shaders add the half pixel from dxTarget.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/BaseTexture.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Format.h"
#include "platform/gfx/IndexBuffer.h"
#include "platform/gfx/ProgramCompiler.h"
#include "platform/gfx/Resource.h"
#include "platform/gfx/States.h"
#include "platform/gfx/Surface.h"
#include "platform/gfx/Texture.h"
#include "platform/gfx/VertexBuffer.h"
#include "platform/gfx/VertexDeclaration.h"
#include "platform/gfx/VertexFormat.h"
#include "platform/gfx/VolumeTexture.h"
#include "platform/math/Types.h"
#include "platform/os/Result.h"

namespace gfx {

/// Uniform binding of the device constants block.
inline constexpr unsigned kDeviceConstantsBinding = 0;
/// Texture stages (units) 0..kMaxTextureStages-1, usable from vertex and fragment stages.
inline constexpr unsigned kMaxTextureStages = 32;
/// Render targets that can be set at once.
inline constexpr unsigned kMaxRenderTargets = 4;
/// Vertex streams.
inline constexpr unsigned kMaxStreams = 4;

/// The size and format of the back buffer and its automatic depth-stencil surface.
struct PresentParameters {
    std::uint32_t BackBufferWidth = 0;  // > 0
    std::uint32_t BackBufferHeight = 0; // > 0
    Format BackBufferFormat = Format::A8R8G8B8;
    std::uint32_t BackBufferCount = 1;
    bool Windowed = true;
    bool EnableAutoDepthStencil = true;
    Format AutoDepthStencilFormat = Format::D24S8;
    std::uint32_t PresentationInterval = 0;
};

/// A viewport in pixels of the current render target (X, Y from the top left) and its depth
/// range.
struct Viewport {
    std::uint32_t X = 0, Y = 0, Width = 0, Height = 0;
    float MinZ = 0.0f, MaxZ = 1.0f;
};

enum class PrimitiveType : std::uint32_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

namespace ClearFlag {
inline constexpr std::uint32_t Target = 1;
inline constexpr std::uint32_t ZBuffer = 2;
inline constexpr std::uint32_t Stencil = 4;
} // namespace ClearFlag

/// Fixed-function transforms: recorded, and used by the stand-in program that draws when no
/// program is set (position * World * View * Projection, colour = vertex diffuse).
enum class TransformType : std::uint32_t { View = 2, Projection = 3, World = 256 };

/// Packs a colour as the original's 32-bit ARGB.
constexpr std::uint32_t ColorARGB(std::uint32_t a, std::uint32_t r, std::uint32_t g,
                                  std::uint32_t b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

struct DeviceState;

class Device {
public:
    /// Creates a device on the GL context that is current (GL 4.5 core), with a back buffer of
    /// the present parameters. On failure returns null and, when given, sets *pError.
    static std::unique_ptr<Device> Create(const PresentParameters& params,
                                          std::string* pError = nullptr);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // --- capabilities -------------------------------------------------------------------
    HRESULT GetDeviceCaps(Caps* pCaps) const;
    /// The adapter (format checks, caps) of the device's GL context.
    GLAdapter& GetAdapter();
    const PresentParameters& GetPresentParameters() const;
    /// The description of the back buffer (size and format of the present parameters).
    SurfaceDesc GetBackBufferDesc() const;

    // --- life cycle ---------------------------------------------------------------------
    /// Re-creates the back buffer (and its depth-stencil surface) for new present parameters,
    /// unbinds everything and restores the default states. Fails, changing nothing, when the
    /// strict check is on and default-pool resources (or references to the back buffer) are
    /// still alive, as the original's did, so leaks show.
    HRESULT Reset(const PresentParameters& params);
    /// The strict check of Reset: on by default in debug builds (NDEBUG undefined).
    void SetStrictReset(bool on);
    bool GetStrictReset() const;
    /// Default-pool resources alive outside the device's own bindings (see Reset).
    std::size_t CountLiveDefaultPoolResources() const;
    /// "Texture 'name' 64x64 A32B32G32R32F" lines for the live default-pool resources.
    std::vector<std::string> DescribeLiveDefaultPoolResources() const;
    /// The message of the last failed call ("" when none), also printed to stderr.
    const std::string& GetLastErrorMessage() const;

    // --- resources ----------------------------------------------------------------------
    /// levels 0 = the whole chain down to 1x1. Render-target and depth-stencil usage need the
    /// default pool; system-memory textures accept any format.
    HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                          std::uint32_t usage, Format format, Pool pool, Texture** ppTexture);
    HRESULT CreateVolumeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                std::uint32_t levels, std::uint32_t usage, Format format,
                                Pool pool, VolumeTexture** ppTexture);
    /// A standalone depth-stencil surface (default pool). Multisampling is not supported
    /// (multiSample must be 0); `discard` is accepted and has no effect.
    HRESULT CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, Format format,
                                      std::uint32_t multiSample, std::uint32_t quality,
                                      bool discard, Surface** ppSurface);
    /// A standalone render-target surface (default pool).
    HRESULT CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                               std::uint32_t multiSample, std::uint32_t quality, bool lockable,
                               Surface** ppSurface);
    /// A lockable surface; only Pool::SystemMem is supported.
    HRESULT CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, Format format,
                                        Pool pool, Surface** ppSurface);
    HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf,
                               Pool pool, VertexBuffer** ppBuffer);
    HRESULT CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, Format format,
                              Pool pool, IndexBuffer** ppBuffer);
    /// `pElements` ends with DeclEnd().
    HRESULT CreateVertexDeclaration(const VertexElement* pElements,
                                    VertexDeclaration** ppDecl);

    // --- copies -------------------------------------------------------------------------
    /// System memory -> default pool, same format; null rect/point = whole surface at (0, 0).
    HRESULT UpdateSurface(Surface* pSource, const Rect* pSourceRect, Surface* pDest,
                          const Point* pDestPoint);
    /// System-memory texture -> default-pool texture of the same type, format and size (each
    /// level of the destination from the matching source level).
    HRESULT UpdateTexture(BaseTexture* pSource, BaseTexture* pDest);
    /// Render target (or back buffer) -> system-memory surface of the same size and format.
    HRESULT GetRenderTargetData(Surface* pRenderTarget, Surface* pDest);
    /// Render target -> render target; filter Filter::Point or Filter::Linear (None = point).
    HRESULT StretchRect(Surface* pSource, const Rect* pSourceRect, Surface* pDest,
                        const Rect* pDestRect, std::uint32_t filter);
    /// Fills a rectangle (null = whole) of a default-pool or system-memory surface with ARGB.
    HRESULT ColorFill(Surface* pSurface, const Rect* pRect, std::uint32_t argb);

    // --- render targets -----------------------------------------------------------------
    /// index 0..kMaxRenderTargets-1; null is allowed for index > 0. Setting target 0 resets
    /// the viewport and the scissor rectangle to the whole target.
    HRESULT SetRenderTarget(std::uint32_t index, Surface* pSurface);
    /// Adds a reference; kErrNotFound (and null) when nothing is set at `index`.
    HRESULT GetRenderTarget(std::uint32_t index, Surface** ppSurface);
    HRESULT SetDepthStencilSurface(Surface* pSurface);
    /// Adds a reference; kErrNotFound (and null) when none is set.
    HRESULT GetDepthStencilSurface(Surface** ppSurface);
    /// The back buffer (index 0 only), with a reference added.
    HRESULT GetBackBuffer(std::uint32_t swapChain, std::uint32_t index, Surface** ppSurface);
    HRESULT SetViewport(const Viewport& viewport);
    HRESULT GetViewport(Viewport* pViewport) const;
    HRESULT SetScissorRect(const Rect& rect);
    HRESULT GetScissorRect(Rect* pRect) const;

    // --- states -------------------------------------------------------------------------
    HRESULT SetRenderState(RenderState state, std::uint32_t value);
    std::uint32_t GetRenderState(RenderState state) const;
    HRESULT SetSamplerState(std::uint32_t stage, SamplerState state, std::uint32_t value);
    std::uint32_t GetSamplerState(std::uint32_t stage, SamplerState state) const;
    /// Recorded for the fixed-function set-up the original made; no effect on drawing.
    HRESULT SetTextureStageState(std::uint32_t stage, TextureStageState state,
                                 std::uint32_t value);
    std::uint32_t GetTextureStageState(std::uint32_t stage, TextureStageState state) const;
    /// Binds a texture (or null) to stage 0..kMaxTextureStages-1 for the next draws.
    HRESULT SetTexture(std::uint32_t stage, BaseTexture* pTexture);
    /// The texture of a stage, with a reference added (null when none).
    HRESULT GetTexture(std::uint32_t stage, BaseTexture** ppTexture);
    /// The GL program of the next draws (0 = the fixed-function stand-in).
    void SetProgram(unsigned glProgram);
    unsigned GetProgram() const;
    /// Call before deleting a GL program: when it is the current one, the current program
    /// becomes 0. (A draw with a deleted program fails with a message rather than a GL error.)
    void ForgetProgram(unsigned glProgram);
    /// Compiles and links programs for this device's context, on worker contexts that share
    /// its objects where the context allows (started at the first call, ended with the
    /// device), else on the calling thread. Results in the order of `sources`.
    std::vector<BuiltProgram> BuildPrograms(const std::vector<ProgramSource>& sources);
    HRESULT SetTransform(TransformType type, const math::Matrix& matrix);
    HRESULT GetTransform(TransformType type, math::Matrix* pMatrix) const;

    // --- vertex input -------------------------------------------------------------------
    HRESULT SetStreamSource(std::uint32_t stream, VertexBuffer* pBuffer, std::uint32_t offset,
                            std::uint32_t stride);
    HRESULT GetStreamSource(std::uint32_t stream, VertexBuffer** ppBuffer,
                            std::uint32_t* pOffset, std::uint32_t* pStride);
    HRESULT SetIndices(IndexBuffer* pBuffer);
    /// Selects the vertex layout by FVF code (replaces a declaration).
    HRESULT SetFVF(std::uint32_t fvf);
    std::uint32_t GetFVF() const;
    /// Selects the vertex layout by declaration (replaces an FVF).
    HRESULT SetVertexDeclaration(VertexDeclaration* pDecl);

    // --- drawing ------------------------------------------------------------------------
    /// Fails when a scene has already begun.
    HRESULT BeginScene();
    HRESULT EndScene();
    bool IsInScene() const;
    /// Clears the viewport rectangle (intersected with each rect of pRects when count > 0, and
    /// with the scissor rectangle when the scissor test is on) of all set render targets and
    /// of the depth-stencil surface. Render states other than the scissor test do not apply.
    HRESULT Clear(std::uint32_t count, const Rect* pRects, std::uint32_t flags,
                  std::uint32_t argb, float z, std::uint32_t stencil);
    /// Draws from stream 0.. and the current layout; zero primitives draw nothing.
    HRESULT DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                          std::uint32_t primitiveCount);
    HRESULT DrawIndexedPrimitive(PrimitiveType type, std::int32_t baseVertexIndex,
                                 std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                 std::uint32_t startIndex, std::uint32_t primitiveCount);
    /// Draws vertices from user memory (stream 0, through a streaming buffer). Afterwards stream
    /// 0 and the indices are unset, as the original did.
    HRESULT DrawPrimitiveUP(PrimitiveType type, std::uint32_t primitiveCount,
                            const void* pVertexData, std::uint32_t stride);
    HRESULT DrawIndexedPrimitiveUP(PrimitiveType type, std::uint32_t minVertexIndex,
                                   std::uint32_t numVertices, std::uint32_t primitiveCount,
                                   const void* pIndexData, Format indexFormat,
                                   const void* pVertexData, std::uint32_t stride);

    // --- presentation -------------------------------------------------------------------
    /// Blits the back buffer, flipped, into the default framebuffer of the current context
    /// (stretched to the window). The caller swaps the window's buffers.
    HRESULT Present(std::uint32_t windowWidth, std::uint32_t windowHeight);
    /// The back buffer as 8-bit RGBA, top row first (width * height * 4 bytes).
    HRESULT ReadBackBuffer(std::vector<std::uint8_t>& rgba) const;
    /// The GL framebuffer of the back buffer, for drawing code of the platform layer (the GUI)
    /// that renders into it directly; call InvalidateState() afterwards.
    unsigned GetBackBufferFramebuffer() const;
    /// Waits until the GPU has finished all work (glFinish), for benchmarks.
    void Finish();
    /// Forgets what the device believes is bound in GL, so the next draw sets everything again.
    void InvalidateState();

private:
    Device();
    friend class Resource;
    friend class BaseTexture;
    friend class Surface;
    friend class Buffer;
    friend class Texture;
    friend class VertexDeclaration;
    struct FboKeyRef {
        const void* key;
    };
    void Register(Resource* pResource);
    void Unregister(Resource* pResource);
    void ForgetAttachment(std::uint64_t serial);
    void ForgetDeclaration(std::uint64_t serial);
    HRESULT Fail(HRESULT hr, std::string message) const;
    HRESULT CreateBackBuffer(const PresentParameters& params);
    void RestoreDefaults();
    void UnbindAll();
    HRESULT CheckTextureArgs(const char* what, std::uint32_t width, std::uint32_t height,
                             std::uint32_t depth, std::uint32_t usage, Format format, Pool pool,
                             bool volume) const;
    HRESULT CreateStandaloneSurface(std::uint32_t width, std::uint32_t height, Format format,
                                    std::uint32_t usage, Surface** ppSurface);
    static std::uint8_t* CpuBytes(Surface* pSurface, std::size_t* pSize);
    HRESULT FramebufferFor(const FboKeyRef& key, Surface* const* colors, Surface* depth,
                           unsigned* pFbo);
    HRESULT BindTargets(const char* what);
    void ApplyStates();
    void UpdateConstants();
    unsigned SamplerFor(std::uint32_t stage);
    void BindTextures();
    HRESULT BindVertexInput(const char* what, std::uint64_t firstVertex,
                            std::uint64_t vertexCount, unsigned userBuffer,
                            std::uint32_t userStride, std::uint64_t userBytes);
    HRESULT PrepareDraw(const char* what);
    /// Orders what a draw wrote before later passes read it (see the definition).
    void AfterDraw();

    std::unique_ptr<DeviceState> m_state;
    std::unique_ptr<ProgramCompiler> m_compiler;
    bool m_compilerTried = false;
    unsigned m_boundFramebuffer = 0;
    unsigned m_boundVertexArray = 0;
};

/// Labels a GL object for debug output (glObjectLabel); `identifier` is GL_TEXTURE, GL_BUFFER,
/// GL_PROGRAM, ...
void LabelObject(unsigned identifier, unsigned name, std::string_view label);
/// Opens a named group in GL debug output and frame captures; pair with PopDebugGroup.
void PushDebugGroup(std::string_view name);
void PopDebugGroup();

/// A debug group for the lifetime of a scope.
class DebugGroup {
public:
    explicit DebugGroup(std::string_view name) { PushDebugGroup(name); }
    ~DebugGroup() { PopDebugGroup(); }
    DebugGroup(const DebugGroup&) = delete;
    DebugGroup& operator=(const DebugGroup&) = delete;
};

} // namespace gfx
