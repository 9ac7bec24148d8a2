#pragma once
// The GL test fixture: one headless GL 4.5 context and one device per test suite, helpers to
// upload and read back images, a compiler for raw GLSL test programs, and a check after every
// test that no GL error is pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/gfx/Program.h"

namespace gltest {

/// A headless GL 4.5 context, made current, and a device on it with a back buffer of
/// width x height. False, with `error` set and both left empty, when either cannot be made. The
/// device must be destroyed before the context.
bool CreateHeadlessDevice(std::uint32_t width, std::uint32_t height,
                          std::unique_ptr<gfx::HeadlessContext>* pContext,
                          std::unique_ptr<gfx::Device>* pDevice, std::string* error);

class GLTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    /// The device of the suite (back buffer 64x64 A8R8G8B8 + D24S8).
    static gfx::Device* device();
    /// The back-buffer size the suite's device was created with.
    static constexpr std::uint32_t kBackBufferSize = 64;

    /// A texture of one level filled from `data` (tightly packed rows in the format's byte
    /// order). Pool::Default textures are filled through a system-memory copy; render-target
    /// usage implies the default pool.
    static gfx::Ref<gfx::Texture> upload(std::uint32_t width, std::uint32_t height,
                                         gfx::Format format, const void* data,
                                         std::uint32_t usage = 0,
                                         gfx::Pool pool = gfx::Pool::Managed);
    template <class T>
    static gfx::Ref<gfx::Texture> upload(std::uint32_t width, std::uint32_t height,
                                         gfx::Format format, const std::vector<T>& data,
                                         std::uint32_t usage = 0,
                                         gfx::Pool pool = gfx::Pool::Managed) {
        return upload(width, height, format, data.data(), usage, pool);
    }
    /// A render-target texture (default pool, one level) filled with `sentinel` bytes repeated
    /// over every texel (`sentinel` holds one texel in the format's byte order).
    static gfx::Ref<gfx::Texture> renderTarget(std::uint32_t width, std::uint32_t height,
                                               gfx::Format format,
                                               const void* sentinel = nullptr);
    /// The bytes of a render target or back-buffer surface, read through a system-memory
    /// surface (tightly packed rows, row 0 first).
    static std::vector<std::uint8_t> readback(gfx::Surface* pSurface);
    static std::vector<std::uint8_t> readback(gfx::Texture* pTexture, std::uint32_t level = 0);
    template <class T> static std::vector<T> readbackAs(gfx::Texture* pTexture) {
        std::vector<std::uint8_t> bytes = readback(pTexture);
        std::vector<T> out(bytes.size() / sizeof(T));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
    /// Compiles a raw GLSL program (sources without #version; "#version 450 core" is added);
    /// fails the test on errors.
    static std::unique_ptr<gfx::Program> compile(std::string_view vertexSource,
                                                 std::string_view fragmentSource);
    /// GLSL that test vertex shaders can paste in: the DeviceConstants block exactly as the
    /// effect prelude declares it, and `vec4 dxHalfPixel(vec4 clipPos)` that adds the half pixel
    /// as the effects' generated main() does (vertically 3/1024 pixel short of a half).
    static const char* deviceConstantsGLSL();
    /// Sets render target 0 (and unsets 1..3 and the depth-stencil surface).
    static void setTarget(gfx::Texture* pTarget);
    /// Draws the full-screen quad: 4 vertices XYZ|TEX1, clip corners, (u, v) = (0, 0) at the
    /// top left, as a 2-triangle strip, with the current program and states.
    static HRESULT drawFullScreenQuad();

protected:
    void SetUp() override;
    void TearDown() override;

private:
    static std::unique_ptr<gfx::HeadlessContext>& context();
    static std::unique_ptr<gfx::Device>& deviceSlot();
};

} // namespace gltest
