/*
 * Keeps one headless GL context and one device in function-local statics that the tests of a suite
 * share, and gives those tests helpers to create, fill, draw to and read back images.
 * SetUpTestSuite fills both slots and TearDownTestSuite empties them. Pixels go in through a
 * locked texture in upload and come back through a system-memory surface in readback. SetUp and
 * TearDown bracket each test with a look at the pending GL errors, so that an error counts against
 * the test that raised it.
 */
#include "tests/support/GLTest.h"

#include <string>

namespace gltest {

namespace {

// DeviceConstants exactly as the effect prelude declares it, and the half-pixel rule of the
// effects' generated main(): the vertical half pixel falls 3/1024 pixel short, so that an edge on
// a row of pixel centres stays above them under llvmpipe's fill rule (the original included
// samples on top edges).
constexpr const char* kDeviceConstants = R"(
layout(std140, binding = 0) uniform DeviceConstants {
    vec4 dxTarget;    // x = 1/W, y = 1/H, z = W, w = H of render target 0
    vec4 dxAlphaTest; // x = enabled (0/1), y = AlphaRef / 255, z = AlphaFunc (Cmp value)
    vec4 dxPoint;     // x = PointSize, y = PointSizeMin, z = PointSizeMax, w = sprites on
};
vec4 dxHalfPixel(vec4 p) {
    p.xy += vec2(dxTarget.x, -dxTarget.y * 0.994140625) * p.w;
    return p;
}
)";

} // namespace

std::unique_ptr<gfx::HeadlessContext>& GLTest::context() {
    static std::unique_ptr<gfx::HeadlessContext> c;
    return c;
}

std::unique_ptr<gfx::Device>& GLTest::deviceSlot() {
    static std::unique_ptr<gfx::Device> d;
    return d;
}

bool CreateHeadlessDevice(std::uint32_t width, std::uint32_t height,
                          std::unique_ptr<gfx::HeadlessContext>* pContext,
                          std::unique_ptr<gfx::Device>* pDevice, std::string* error) {
    *pContext = gfx::HeadlessContext::Create(error);
    if (!*pContext) {
        return false;
    }
    gfx::PresentParameters pp;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    *pDevice = gfx::Device::Create(pp, error);
    if (!*pDevice) {
        // Without a device the context goes too, so a failed call never leaves a context on its
        // own.
        pContext->reset();
        return false;
    }
    return true;
}

void GLTest::SetUpTestSuite() {
    std::string error;
    // A failure here does not stop the suite. SetUp then finds an empty slot and fails each test
    // before its body runs.
    if (!CreateHeadlessDevice(kBackBufferSize, kBackBufferSize, &context(), &deviceSlot(),
                              &error)) {
        ADD_FAILURE() << error;
    }
}

void GLTest::TearDownTestSuite() {
    // Emptied by hand because the statics' own destruction order is not fixed: it follows the
    // order in which SetUpTestSuite's call happens to evaluate its two slot arguments.
    deviceSlot().reset();
    context().reset();
}

void GLTest::SetUp() {
    ASSERT_TRUE(context() && deviceSlot()) << "no headless GL context or device";
    // The result is dropped on purpose: errors from device creation or earlier work must not be
    // blamed on this test by TearDown.
    gfx::TakeGLErrors();
}

void GLTest::TearDown() {
    // TearDown runs even when the assert in SetUp has failed, so there may be no context to ask
    // for errors.
    if (context()) {
        EXPECT_EQ(gfx::TakeGLErrors(), "") << "a GL error is pending after the test";
    }
}

gfx::Device* GLTest::device() { return deviceSlot().get(); }

gfx::Ref<gfx::Texture> GLTest::upload(std::uint32_t width, std::uint32_t height,
                                      gfx::Format format, const void* data, std::uint32_t usage,
                                      gfx::Pool pool) {
    // Overrides the caller's pool, since the default argument is Managed.
    if (usage & (gfx::Usage::RenderTarget | gfx::Usage::Dynamic)) {
        pool = gfx::Pool::Default;
    }
    gfx::Ref<gfx::Texture> staging, texture;
    // A Default texture is not locked here: a SystemMem one is filled in its place and copied
    // over. For other pools the filled texture is itself the result.
    const gfx::Pool fillPool = pool == gfx::Pool::Default ? gfx::Pool::SystemMem : pool;
    EXPECT_EQ(device()->CreateTexture(width, height, 1, 0, format, fillPool, staging.Put()), S_OK);
    if (!staging) {
        return nullptr;
    }
    gfx::LockedRect locked;
    EXPECT_EQ(staging->LockRect(0, &locked, nullptr, 0), S_OK);
    // Compressed formats store rows of 4x4 blocks, rounded up: height 6 gives (6 + 3) / 4 = 2
    // rows, height 1 gives 1.
    const std::uint32_t rows = gfx::IsCompressed(format) ? (height + 3) / 4 : height;
    // One copy spans all rows, so data must be laid out with the texture's own Pitch and hold
    // Pitch * rows bytes.
    std::memcpy(locked.pBits, data, std::size_t(locked.Pitch) * rows);
    EXPECT_EQ(staging->UnlockRect(0), S_OK);
    if (pool != gfx::Pool::Default) {
        return staging;
    }
    EXPECT_EQ(device()->CreateTexture(width, height, 1, usage, format, pool, texture.Put()), S_OK);
    if (texture) {
        EXPECT_EQ(device()->UpdateTexture(staging, texture), S_OK);
    }
    return texture;
}

gfx::Ref<gfx::Texture> GLTest::renderTarget(std::uint32_t width, std::uint32_t height,
                                            gfx::Format format, const void* sentinel) {
    const std::uint32_t bpp = gfx::BytesPerPixel(format);
    std::vector<std::uint8_t> fill(std::size_t(width) * height * bpp, 0);
    if (sentinel) {
        // Steps one texel at a time: 2x2 texels of 4 bytes are written at offsets 0, 4, 8 and 12.
        // Without a sentinel the texels stay zero.
        for (std::size_t i = 0; i < fill.size(); i += bpp) {
            std::memcpy(fill.data() + i, sentinel, bpp);
        }
    }
    return upload(width, height, format, fill.data(), gfx::Usage::RenderTarget,
                  gfx::Pool::Default);
}

std::vector<std::uint8_t> GLTest::readback(gfx::Surface* pSurface) {
    gfx::SurfaceDesc desc;
    pSurface->GetDesc(&desc);
    gfx::Ref<gfx::Surface> copy;
    // EXPECT and a null check, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(device()->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                    gfx::Pool::SystemMem, copy.Put()),
              S_OK);
    if (!copy) {
        return {};
    }
    EXPECT_EQ(device()->GetRenderTargetData(pSurface, copy), S_OK);
    gfx::LockedRect locked;
    EXPECT_EQ(copy->LockRect(&locked, nullptr, gfx::Lock::ReadOnly), S_OK);
    const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
    // The bytes are copied out before UnlockRect, after which the locked pointer must not be used.
    std::vector<std::uint8_t> out(bytes, bytes + std::size_t(locked.Pitch) * desc.Height);
    copy->UnlockRect();
    return out;
}

std::vector<std::uint8_t> GLTest::readback(gfx::Texture* pTexture, std::uint32_t level) {
    gfx::Ref<gfx::Surface> surface;
    EXPECT_EQ(pTexture->GetSurfaceLevel(level, surface.Put()), S_OK);
    return surface ? readback(surface) : std::vector<std::uint8_t>{};
}

std::unique_ptr<gfx::Program> GLTest::compile(std::string_view vertexSource,
                                              std::string_view fragmentSource) {
    // GLSL wants the version directive ahead of all other code, so it is put in front here.
    const std::string vs = "#version 450 core\n" + std::string(vertexSource);
    const std::string fs = "#version 450 core\n" + std::string(fragmentSource);
    std::string log;
    auto program = gfx::Program::Create(vs, fs, "test program", &log);
    EXPECT_TRUE(program) << log;
    return program;
}

const char* GLTest::deviceConstantsGLSL() { return kDeviceConstants; }

void GLTest::setTarget(gfx::Texture* pTarget) {
    gfx::Ref<gfx::Surface> surface;
    // An ASSERT leaves only this function; the calling test carries on with the old target.
    ASSERT_EQ(pTarget->GetSurfaceLevel(0, surface.Put()), S_OK);
    ASSERT_EQ(device()->SetRenderTarget(0, surface), S_OK);
    // Targets bound by an earlier test would otherwise stay bound for the next draw.
    for (std::uint32_t i = 1; i < gfx::kMaxRenderTargets; ++i) {
        device()->SetRenderTarget(i, nullptr);
    }
    device()->SetDepthStencilSurface(nullptr);
}

HRESULT GLTest::drawFullScreenQuad() {
    struct Vertex {
        float x, y, z, u, v;
    };
    // Strip order: top left, top right, bottom left, bottom right, giving triangles 0-1-2 and
    // 1-2-3. The fields match the FVF below, three position floats and then two texture
    // coordinates.
    static constexpr Vertex kQuad[4] = {
        {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    device()->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    return device()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, kQuad, sizeof(Vertex));
}

} // namespace gltest
