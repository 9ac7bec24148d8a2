// The device on headless GL: targets, viewports, copies, reference counts, states and draws,
// each against a small CPU reference.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/gfx/Device.h"
#include "tests/support/GLTest.h"

namespace {

using gfx::Format;
using gfx::Pool;
using gfx::Ref;
using gfx::Surface;
using gfx::Texture;

// Adds nothing to GLTest and only gives this suite its own name. device(), setTarget(),
// renderTarget() and readback() are inherited.
class DeviceGLTest : public gltest::GLTest {};

// A program that writes a constant colour (uniform uColor) over whatever it draws.
constexpr const char* kSolidVS = R"(
layout(location = 0) in vec4 aPosition;
void main() { gl_Position = dxHalfPixel(aPosition); }
)";
constexpr const char* kSolidFS = R"(
uniform vec4 uColor;
layout(location = 0) out vec4 oColor;
void main() { oColor = uColor; }
)";

// Copies the bytes instead of casting the pointer, which keeps alignment and aliasing rules
// intact. A tail shorter than four bytes is dropped: 10 bytes give 2 floats.
std::vector<float> ToFloats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST_F(DeviceGLTest, CreatesBackBufferAndReportsCaps) {
    gfx::Caps caps;
    ASSERT_EQ(device()->GetDeviceCaps(&caps), S_OK);
    EXPECT_GE(caps.PixelShaderVersion, gfx::PixelShaderVersion(3, 0));
    EXPECT_GE(caps.VertexShaderVersion, gfx::VertexShaderVersion(3, 0));
    EXPECT_NE(caps.TextureCaps & gfx::TextureCaps::VolumeMap, 0u);
    EXPECT_GE(caps.MaxPointSize, 64.0f);
    EXPECT_GE(caps.NumSimultaneousRTs, 4u);
    const gfx::SurfaceDesc bb = device()->GetBackBufferDesc();
    EXPECT_EQ(bb.Width, kBackBufferSize);
    EXPECT_EQ(bb.Format, Format::A8R8G8B8);
    // A 32-bit float colour format has to be usable as a render-target texture, since the tests
    // below read exact float results back from such targets.
    EXPECT_EQ(device()->GetAdapter().CheckDeviceFormat(0, gfx::DeviceType::Hal, Format::X8R8G8B8,
                                                       gfx::Usage::RenderTarget,
                                                       gfx::ResourceType::Texture,
                                                       Format::A32B32G32R32F),
              S_OK);
    // The format is an ordinary one and no usage is asked for, so what the adapter turns down here
    // is the Ref device type.
    EXPECT_EQ(device()->GetAdapter().CheckDeviceFormat(0, gfx::DeviceType::Ref, Format::X8R8G8B8,
                                                       0, gfx::ResourceType::Texture,
                                                       Format::A8R8G8B8),
              gfx::kErrNotAvailable);
}

TEST_F(DeviceGLTest, ClearFillsTheViewportOfEveryTarget) {
    // -7 lies outside the 0 to 1 range a clear colour can produce, so a pixel the clear missed
    // cannot be mistaken for a cleared one.
    const float sentinel[4] = {-7, -7, -7, -7};
    Ref<Texture> t0 = renderTarget(6, 5, Format::A32B32G32R32F, sentinel);
    Ref<Texture> t1 = renderTarget(6, 5, Format::A32B32G32R32F, sentinel);
    Ref<Surface> s1;
    t1->GetSurfaceLevel(0, s1.Put());
    setTarget(t0);
    ASSERT_EQ(device()->SetRenderTarget(1, s1), S_OK);
    // Has to follow the target calls, because binding render target 0 resets the viewport to the
    // full size. The rectangle starts at (1, 2) and is 3 by 2, so it covers x 1 to 3 and y 2 to 3,
    // 6 of the 30 pixels.
    ASSERT_EQ(device()->SetViewport(gfx::Viewport{1, 2, 3, 2, 0, 1}), S_OK);
    // No rectangles are passed, so the viewport alone bounds the clear. The arguments run alpha,
    // red, green, blue: 51 / 255 = 0.2 and 102 / 255 = 0.4 are the values expected below.
    ASSERT_EQ(device()->Clear(0, nullptr, gfx::ClearFlag::Target,
                              gfx::ColorARGB(255, 51, 102, 0), 1.0f, 0),
              S_OK);
    for (Texture* t : {t0.Get(), t1.Get()}) {
        const std::vector<float> px = ToFloats(readback(t));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                // The readback is row by row without padding, four floats to a pixel. Pixel (2, 3)
                // starts at (3 * 6 + 2) * 4 = 80.
                const float* p = &px[(y * 6 + x) * 4];
                if (inside) {
                    EXPECT_FLOAT_EQ(p[0], 0.2f) << x << "," << y;
                    EXPECT_FLOAT_EQ(p[1], 0.4f);
                    EXPECT_FLOAT_EQ(p[2], 0.0f);
                    EXPECT_FLOAT_EQ(p[3], 1.0f);
                } else {
                    EXPECT_EQ(p[0], -7.0f) << x << "," << y;
                }
            }
        }
    }
    // Target 1 is device state and would stay bound for later draws, so it is unset before the
    // test gives up its textures.
    device()->SetRenderTarget(1, nullptr);
}

TEST_F(DeviceGLTest, RenderTargetSwitchResetsTheViewport) {
    Ref<Texture> a = renderTarget(8, 4, Format::A8R8G8B8);
    Ref<Texture> b = renderTarget(3, 7, Format::A8R8G8B8);
    setTarget(a);
    // A viewport that differs from the full size of both textures, so that the values read after
    // the switch can come from neither this call nor target a.
    ASSERT_EQ(device()->SetViewport(gfx::Viewport{1, 1, 2, 2, 0, 1}), S_OK);
    setTarget(b);
    gfx::Viewport vp;
    device()->GetViewport(&vp);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Y, 0u);
    EXPECT_EQ(vp.Width, 3u);
    EXPECT_EQ(vp.Height, 7u);
    // One pixel wider than the 3 by 7 target. The device has to refuse the call and not clamp the
    // width.
    EXPECT_NE(device()->SetViewport(gfx::Viewport{0, 0, 4, 7, 0, 1}), S_OK)
        << "a viewport beyond render target 0";
}

// Each call breaks one rule on objects that are otherwise valid, so the surfaces and textures are
// created first with ASSERT and a refusal cannot be blamed on a failed setup.
TEST_F(DeviceGLTest, RejectsTargetsAndBindingsTheOriginalRejected) {
    Ref<Texture> plain, target, managed;
    ASSERT_EQ(device()->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Default, plain.Put()), S_OK);
    ASSERT_EQ(device()->CreateTexture(4, 4, 1, gfx::Usage::RenderTarget, Format::A8R8G8B8,
                                      Pool::Default, target.Put()),
              S_OK);
    Ref<Surface> plainSurface, targetSurface, depth;
    plain->GetSurfaceLevel(0, plainSurface.Put());
    target->GetSurfaceLevel(0, targetSurface.Put());
    ASSERT_EQ(device()->CreateDepthStencilSurface(4, 4, Format::D24S8, 0, 0, true, depth.Put()),
              S_OK);
    Ref<Texture> sys;
    ASSERT_EQ(device()->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::SystemMem, sys.Put()), S_OK);

    EXPECT_NE(device()->SetRenderTarget(0, plainSurface), S_OK) << "no render-target usage";
    EXPECT_NE(device()->SetRenderTarget(0, nullptr), S_OK) << "target 0 cannot be unset";
    // The limit is a count, so used as an index it is one past the last slot. The texture stage
    // check below works the same way.
    EXPECT_NE(device()->SetRenderTarget(gfx::kMaxRenderTargets, targetSurface), S_OK);
    EXPECT_NE(device()->SetRenderTarget(1, depth), S_OK) << "a depth surface is no colour target";
    EXPECT_NE(device()->SetDepthStencilSurface(targetSurface), S_OK);
    EXPECT_NE(device()->SetTexture(0, sys), S_OK) << "system memory cannot be sampled";
    EXPECT_NE(device()->SetTexture(gfx::kMaxTextureStages, plain), S_OK);
    EXPECT_NE(device()->CreateTexture(4, 4, 1, gfx::Usage::RenderTarget, Format::A8R8G8B8,
                                      Pool::Managed, managed.Put()),
              S_OK)
        << "render targets live in the default pool";
    // A refused creation must leave the caller's reference empty.
    EXPECT_EQ(managed.Get(), nullptr);
    EXPECT_NE(device()->CreateTexture(4, 4, 1, gfx::Usage::RenderTarget, Format::A8L8,
                                      Pool::Default, managed.Put()),
              S_OK)
        << "A8L8 is not renderable";
    EXPECT_NE(device()->CreateVolumeTexture(4, 4, 4, 1, 0, Format::DXT1, Pool::Managed,
                                            nullptr),
              S_OK);
    EXPECT_NE(device()->CreateDepthStencilSurface(8, 8, Format::A8R8G8B8, 0, 0, true,
                                                  depth.Put()),
              S_OK);
}

TEST_F(DeviceGLTest, UserPointerDrawsUnsetStreamZeroAndScissorLimitsClears) {
    Ref<Texture> target;
    ASSERT_EQ(device()->CreateTexture(4, 4, 1, gfx::Usage::RenderTarget, Format::R32F,
                                      Pool::Default, target.Put()),
              S_OK);
    Ref<Surface> surface;
    target->GetSurfaceLevel(0, surface.Put());
    device()->SetRenderTarget(0, surface);
    // Held so that the end of the test can bind it again; the draw and the clears in between run
    // without a depth surface.
    Ref<Surface> depth;
    device()->GetDepthStencilSurface(depth.Put());
    device()->SetDepthStencilSurface(nullptr);

    Ref<gfx::VertexBuffer> vb;
    // 36 bytes are three vertices of three floats, 12 bytes each. The buffer is bound only so that
    // there is something for the user-pointer draw to unset.
    ASSERT_EQ(device()->CreateVertexBuffer(36, 0, gfx::FVF_XYZ, Pool::Managed, vb.Put()), S_OK);
    device()->SetStreamSource(0, vb, 0, 12);
    device()->SetFVF(gfx::FVF_XYZ);
    const float tri[9] = {-1, 1, 0, 1, 1, 0, -1, -1, 0};
    ASSERT_EQ(device()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleList, 1, tri, 12), S_OK);
    Ref<gfx::VertexBuffer> stream;
    // Starts at 1, so a stride of 0 further down must have been written by GetStreamSource.
    std::uint32_t offset = 1, stride = 1;
    device()->GetStreamSource(0, stream.Put(), &offset, &stride);
    EXPECT_EQ(stream.Get(), nullptr) << "stream 0 is unset after a user-pointer draw";
    EXPECT_EQ(stride, 0u);

    // Wipes the triangle drawn above, so the pixels checked at the end depend on the scissored
    // clear alone.
    device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1, 0);
    device()->SetRenderState(gfx::RenderState::ScissorTestEnable, 1);
    // Right and bottom edges are exclusive: the scissor holds (1, 1) and (2, 1). The first clear
    // rectangle covers x 0 and 1, the second x 3, so (2, 1) is in neither and (1, 1) is the one
    // pixel in both scissor and rectangle.
    device()->SetScissorRect(gfx::Rect{1, 1, 3, 2});
    const gfx::Rect rects[2] = {{0, 0, 2, 4}, {3, 0, 4, 4}};
    ASSERT_EQ(device()->Clear(2, rects, gfx::ClearFlag::Target, gfx::ColorARGB(0, 255, 0, 0), 1, 0),
              S_OK);
    device()->SetRenderState(gfx::RenderState::ScissorTestEnable, 0);
    const std::vector<float> px = ToFloats(readback(target));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Only the part of each rectangle inside the scissor: (1, 1).
            EXPECT_EQ(px[std::size_t(y * 4 + x)], (x == 1 && y == 1) ? 1.0f : 0.0f) << x << "," << y;
        }
    }
    // Puts back the depth surface and then the back buffer, so that later tests do not inherit a 4
    // by 4 target without depth.
    device()->SetDepthStencilSurface(depth);
    Ref<Surface> bb;
    device()->GetBackBuffer(0, 0, bb.Put());
    device()->SetRenderTarget(0, bb);
}

} // namespace
