// Resources on headless GL: reference counts, pools across a reset, locks and the copies
// between pools, compressed uploads, the back buffer and scenes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/Device.h"
#include "tests/support/GLTest.h"

namespace {

using gfx::Format;
using gfx::Pool;
using gfx::Ref;
using gfx::Surface;
using gfx::Texture;

// Fixture for tests that rebind targets, switch strict reset and resize the back buffer on the
// device that device() returns. Whatever a test leaves bound or switched on goes through TearDown,
// so a test body need not unbind its targets before it ends.
class ResourceGLTest : public gltest::GLTest {
protected:
    void TearDown() override {
        // Back to the device's first state: targets, states and back buffer.
        device()->SetStrictReset(false);
        // Strict mode has to be off before this call: a strict Reset fails while a default-pool
        // resource is alive, and a test that stopped at a failed ASSERT may still hold one through
        // a raw pointer.
        EXPECT_EQ(device()->Reset(device()->GetPresentParameters()), S_OK);
        GLTest::TearDown();
    }

    // Takes the base class so that textures and surfaces both fit. It reads the count without
    // adding a reference of its own, so the numbers in the tests are exact.
    std::uint32_t refs(gfx::Resource* r) { return r->GetRefCount(); }
};

// Works with raw pointers where the counts matter, because a Ref would add and drop references at
// points the test does not show. Each expected number is the sum of the holders at that moment:
// the test's own pointers, the device's binding, and a level's hold on its texture.
TEST_F(ResourceGLTest, ReferenceCountsFollowTheOriginalRules) {
    Texture* pTexture = nullptr;
    ASSERT_EQ(device()->CreateTexture(4, 4, 1, gfx::Usage::RenderTarget, Format::A8R8G8B8,
                                      Pool::Default, &pTexture),
              S_OK);
    EXPECT_EQ(refs(pTexture), 1u) << "a created resource starts with one reference";
    EXPECT_EQ(pTexture->AddRef(), 2u);
    EXPECT_EQ(pTexture->Release(), 1u);

    Surface* pLevel = nullptr;
    ASSERT_EQ(pTexture->GetSurfaceLevel(0, &pLevel), S_OK);
    EXPECT_EQ(refs(pLevel), 1u);
    EXPECT_EQ(refs(pTexture), 2u) << "a level keeps its texture alive";
    Surface* pAgain = nullptr;
    // A second request hands out the existing surface with one more reference, so both pointers
    // must be released. The release below brings the count back to 1 before the binding is tested.
    pTexture->GetSurfaceLevel(0, &pAgain);
    EXPECT_EQ(pAgain, pLevel) << "the same surface object while it lives";
    EXPECT_EQ(refs(pLevel), 2u);
    pAgain->Release();

    ASSERT_EQ(device()->SetRenderTarget(0, pLevel), S_OK);
    EXPECT_EQ(refs(pLevel), 2u) << "the device holds what is bound";
    Surface* pCurrent = nullptr;
    ASSERT_EQ(device()->GetRenderTarget(0, &pCurrent), S_OK);
    EXPECT_EQ(pCurrent, pLevel);
    EXPECT_EQ(refs(pLevel), 3u) << "GetRenderTarget adds a reference";
    pCurrent->Release();

    // Releasing the texture and the level while bound keeps the target valid.
    EXPECT_EQ(pTexture->Release(), 1u);
    // After the two releases the test owns neither object. The one reference left on the level is
    // the device's binding, and the one left on the texture is the level's, so neither pointer may
    // be used once the target is replaced.
    EXPECT_EQ(pLevel->Release(), 1u);
    const std::size_t before = device()->CountLiveDefaultPoolResources();
    Ref<Surface> bb;
    device()->GetBackBuffer(0, 0, bb.Put());
    // Binding another target drops the old level, which in turn drops its texture. That chain
    // makes the live count fall by one.
    device()->SetRenderTarget(0, bb);
    bb = nullptr; // a back-buffer reference held outside counts as live too
    EXPECT_EQ(device()->CountLiveDefaultPoolResources(), before - 1)
        << "unbinding released the last reference";

    // Starts from a non-null value to prove that a failed GetRenderTarget writes null instead of
    // leaving the pointer alone.
    Surface* pNone = reinterpret_cast<Surface*>(0x1);
    EXPECT_EQ(device()->GetRenderTarget(1, &pNone), gfx::kErrNotFound);
    EXPECT_EQ(pNone, nullptr);

    Ref<Surface> depth;
    ASSERT_EQ(device()->GetDepthStencilSurface(depth.Put()), S_OK);
    // Compared with a starting value, not a fixed number, so the test does not depend on how many
    // references the device itself keeps to this surface.
    const std::uint32_t depthRefs = refs(depth);
    device()->SetDepthStencilSurface(nullptr);
    EXPECT_EQ(refs(depth), depthRefs - 1);
    EXPECT_EQ(device()->GetDepthStencilSurface(&pNone), gfx::kErrNotFound);
    device()->SetDepthStencilSurface(depth);
}

// Clears the obstacles to a strict Reset one at a time, first the live texture, then the held back
// buffer, until the same call succeeds. After that it checks what a reset carries over and what it
// rebuilds.
TEST_F(ResourceGLTest, ForcedResetKeepsManagedDataAndNeedsDefaultResourcesReleased) {
    const std::vector<float> data = {1, 2, 3, 4, 5, 6};
    Ref<Texture> managed = upload(3, 2, Format::R32F, data);
    Ref<Texture> target = renderTarget(3, 2, Format::R32F);
    // The name is searched for in the error message below, which shows that a failed strict Reset
    // tells the caller which resource is still alive.
    target->SetDebugName("leaky target");
    const gfx::PresentParameters original = device()->GetPresentParameters();

    device()->SetStrictReset(true);
    gfx::PresentParameters bigger = original;
    bigger.BackBufferWidth = 40;
    bigger.BackBufferHeight = 24;
    EXPECT_NE(device()->Reset(bigger), S_OK) << "a default-pool texture is still alive";
    EXPECT_NE(device()->GetLastErrorMessage().find("leaky target"), std::string::npos)
        << device()->GetLastErrorMessage();
    EXPECT_EQ(device()->GetBackBufferDesc().Width, original.BackBufferWidth)
        << "a failed reset changes nothing";
    // Taken before the texture is let go, so that at the next Reset the back buffer reference is
    // the sole obstacle left by this test.
    Ref<Surface> held;
    device()->GetBackBuffer(0, 0, held.Put());
    target = nullptr;
    EXPECT_NE(device()->Reset(bigger), S_OK) << "a reference to the back buffer is still held";
    held = nullptr;

    ASSERT_EQ(device()->Reset(bigger), S_OK);
    EXPECT_EQ(device()->GetBackBufferDesc().Width, 40u);
    EXPECT_EQ(device()->GetBackBufferDesc().Height, 24u);
    gfx::Viewport vp;
    device()->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 40u) << "the viewport covers the new back buffer";
    Ref<Surface> depth;
    ASSERT_EQ(device()->GetDepthStencilSurface(depth.Put()), S_OK);
    EXPECT_EQ(depth->GetWidth(), 40u) << "the automatic depth-stencil surface follows";
    depth = nullptr;

    // The managed texture survived; a default one can be made again and filled again.
    gfx::LockedRect locked;
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly), S_OK);
    // One memcmp over all 24 bytes works because the rows have no padding: 3 texels of 4 bytes
    // give a pitch of 12, twice.
    EXPECT_EQ(std::memcmp(locked.pBits, data.data(), data.size() * 4), 0);
    managed->UnlockRect(0);
    Ref<Texture> again = upload(3, 2, Format::R32F, data, gfx::Usage::RenderTarget);
    EXPECT_EQ(readbackAs<float>(again), data);

    device()->SetStrictReset(false);
    // Together with `again`, this gives the relaxed Reset live default-pool resources to step
    // over. With strict mode on, the same call would fail.
    Ref<Texture> survivor = renderTarget(2, 2, Format::R32F);
    EXPECT_EQ(device()->Reset(original), S_OK) << "without the check, live resources are kept";
    EXPECT_EQ(readbackAs<float>(again), data) << "and stay usable";
    EXPECT_EQ(device()->GetBackBufferDesc().Width, original.BackBufferWidth);
#ifdef NDEBUG
    EXPECT_FALSE(device()->GetStrictReset());
#endif
}

// The default is chosen at build time by NDEBUG, so each build checks its own branch. A second
// device is needed because the fixture's device may already have had its setting changed.
TEST_F(ResourceGLTest, StrictResetIsTheDebugBuildDefault) {
    gfx::PresentParameters pp;
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    auto fresh = gfx::Device::Create(pp);
    ASSERT_TRUE(fresh);
#ifdef NDEBUG
    EXPECT_FALSE(fresh->GetStrictReset());
#else
    EXPECT_TRUE(fresh->GetStrictReset());
    // Declared after `fresh`, so it is destroyed first and the texture never outlives its device.
    // While it lives, even a Reset to the same 8x8 parameters must fail.
    Ref<Texture> t;
    ASSERT_EQ(fresh->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Default, t.Put()), S_OK);
    EXPECT_NE(fresh->Reset(pp), S_OK);
#endif
    device()->InvalidateState(); // the second device changed GL state behind ours
}

TEST_F(ResourceGLTest, LocksUploadTheRegionAndRefuseMisuse) {
    // A managed 4x3 R32F texture; a locked sub-rectangle is uploaded alone.
    std::vector<float> zeros(12, 0.0f);
    Ref<Texture> t = upload(4, 3, Format::R32F, zeros);
    gfx::LockedRect locked;
    // Right and bottom are exclusive: {1, 1, 3, 3} covers columns 1 and 2 of rows 1 and 2, four
    // texels in all.
    const gfx::Rect rect{1, 1, 3, 3};
    ASSERT_EQ(t->LockRect(0, &locked, &rect, 0), S_OK);
    EXPECT_EQ(locked.Pitch, 16) << "tightly packed rows of the level";
    // The writes below still go through the pointer from the first lock, so the refused call must
    // leave `locked` as it was.
    EXPECT_NE(t->LockRect(0, &locked, nullptr, 0), S_OK) << "already locked";
    auto* row = static_cast<std::uint8_t*>(locked.pBits);
    for (int y = 0; y < 2; ++y) {
        // pBits points at the rectangle's top left texel, while Pitch steps a whole level row of 4
        // * 4 = 16 bytes, not the rectangle's 8. So p[0] is texel (1, 1 + y) and p[1] is texel (2,
        // 1 + y).
        float* p = reinterpret_cast<float*>(row + y * locked.Pitch);
        p[0] = float(10 + y);
        p[1] = float(20 + y);
    }
    ASSERT_EQ(t->UnlockRect(0), S_OK);
    EXPECT_NE(t->UnlockRect(0), S_OK) << "not locked";

    // Read the GPU copy back through a render target.
    Ref<Texture> target = renderTarget(4, 3, Format::R32F);
    gfx::SurfaceDesc d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Pool, Pool::Managed);
    // Copies texel for pixel: texelFetch takes integer coordinates and does no filtering, and
    // source and target are both 4x3, so the target shows exactly what the GPU copy of the texture
    // holds.
    auto program = compile(std::string(deviceConstantsGLSL()) + R"(
layout(location = 0) in vec3 aPosition;
void main() { gl_Position = dxHalfPixel(vec4(aPosition, 1.0)); }
)",
                           R"(
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texelFetch(tSource, ivec2(gl_FragCoord.xy), 0); }
)");
    setTarget(target);
    device()->SetTexture(0, t);
    device()->SetProgram(program->Name());
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    // The index is y * 4 + x, so the values land at 5 and 6 (10, 20) and at 9 and 10 (11, 21).
    // Zeros elsewhere show that the upload did not spill outside the rectangle.
    const std::vector<float> want = {0, 0, 0, 0, 0, 10, 20, 0, 0, 11, 21, 0};
    EXPECT_EQ(readbackAs<float>(target), want);

    // A read-only lock does not upload what it changed.
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly), S_OK);
    // From here the locked memory holds 99 while the GPU copy still holds 0, so later checks must
    // not take the two to be equal.
    static_cast<float*>(locked.pBits)[0] = 99;
    t->UnlockRect(0);
    // Drawn again because the target would otherwise just show the earlier result. This relies on
    // the target, texture and program still being bound after the readback.
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    EXPECT_EQ(readbackAs<float>(target)[0], 0.0f);

    // Default-pool textures lock only with dynamic usage.
    Ref<Texture> plain, dynamic;
    ASSERT_EQ(device()->CreateTexture(2, 2, 1, 0, Format::R32F, Pool::Default, plain.Put()), S_OK);
    EXPECT_NE(plain->LockRect(0, &locked, nullptr, 0), S_OK);
    ASSERT_EQ(device()->CreateTexture(2, 2, 1, gfx::Usage::Dynamic, Format::R32F, Pool::Default,
                                      dynamic.Put()),
              S_OK);
    // Discard gives up the old contents, so all four texels are written before the unlock.
    ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, gfx::Lock::Discard), S_OK);
    const float values[4] = {7, 8, 9, 10};
    std::memcpy(locked.pBits, values, sizeof values);
    ASSERT_EQ(dynamic->UnlockRect(0), S_OK);
    ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly), S_OK);
    EXPECT_EQ(std::memcmp(locked.pBits, values, sizeof values), 0) << "read back from the GPU";
    dynamic->UnlockRect(0);
    EXPECT_NE(t->LockRect(1, &locked, nullptr, 0), S_OK) << "no level 1";
}

TEST_F(ResourceGLTest, LevelChainsHalveDownToOne) {
    Ref<Texture> t;
    // A level count of 0 asks for the full chain. Each side halves rounding down and stops at 1:
    // 8x3, 4x1, 2x1, 1x1, which makes four levels.
    ASSERT_EQ(device()->CreateTexture(8, 3, 0, 0, Format::A8R8G8B8, Pool::Managed, t.Put()), S_OK);
    ASSERT_EQ(t->GetLevelCount(), 4u);
    const std::uint32_t sizes[4][2] = {{8, 3}, {4, 1}, {2, 1}, {1, 1}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        gfx::SurfaceDesc d;
        ASSERT_EQ(t->GetLevelDesc(i, &d), S_OK);
        EXPECT_EQ(d.Width, sizes[i][0]);
        EXPECT_EQ(d.Height, sizes[i][1]);
        gfx::LockedRect locked;
        ASSERT_EQ(t->LockRect(i, &locked, nullptr, 0), S_OK);
        // The pitch follows the level, not the texture: 32, 16, 8 and 4 bytes for widths 8, 4, 2
        // and 1.
        EXPECT_EQ(locked.Pitch, std::int32_t(sizes[i][0] * 4));
        t->UnlockRect(i);
    }
    gfx::SurfaceDesc d;
    EXPECT_NE(t->GetLevelDesc(4, &d), S_OK);
    Ref<Texture> rt;
    // An 8x8 texture would have four levels by the same rule, but render target usage cuts a
    // request for the full chain to one.
    ASSERT_EQ(device()->CreateTexture(8, 8, 0, gfx::Usage::RenderTarget, Format::R32F,
                                      Pool::Default, rt.Put()),
              S_OK);
    EXPECT_EQ(rt->GetLevelCount(), 1u) << "render targets get one level";
}

TEST_F(ResourceGLTest, CopiesBetweenPools) {
    // UpdateSurface: a 2x2 part of a system-memory surface into (1, 0) of a 4x2 target.
    Ref<Surface> source;
    ASSERT_EQ(device()->CreateOffscreenPlainSurface(3, 2, Format::R32F, Pool::SystemMem,
                                                    source.Put()),
              S_OK);
    gfx::LockedRect locked;
    ASSERT_EQ(source->LockRect(&locked, nullptr, 0), S_OK);
    EXPECT_EQ(locked.Pitch, 12);
    const float src[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(locked.pBits, src, sizeof src);
    source->UnlockRect();
    const float minusOne = -1;
    // Filled with -1, a value absent from the source, so texels that the copy must not touch can
    // be told apart.
    Ref<Texture> target = renderTarget(4, 2, Format::R32F, &minusOne);
    Ref<Surface> targetSurface;
    target->GetSurfaceLevel(0, targetSurface.Put());
    // Columns 1 and 2 of both source rows hold 2, 3 and 5, 6. Placed at (1, 0), they fill the
    // middle of the target and leave its first and last columns at -1.
    const gfx::Rect part{1, 0, 3, 2};
    const gfx::Point at{1, 0};
    ASSERT_EQ(device()->UpdateSurface(source, &part, targetSurface, &at), S_OK);
    EXPECT_EQ(readbackAs<float>(target), (std::vector<float>{-1, 2, 3, -1, -1, 5, 6, -1}));

    // ColorFill on the target and on system memory.
    const gfx::Rect corner{3, 1, 4, 2};
    // The rectangle is the single texel (3, 1), index 1 * 4 + 3 = 7. A single-channel float format
    // takes the red component scaled to 0..1, so 51 / 255 gives 0.2.
    ASSERT_EQ(device()->ColorFill(targetSurface, &corner, gfx::ColorARGB(0, 51, 0, 0)), S_OK);
    EXPECT_FLOAT_EQ(readbackAs<float>(target)[7], 0.2f);
    ASSERT_EQ(device()->ColorFill(source, nullptr, gfx::ColorARGB(0, 255, 0, 0)), S_OK);
    source->LockRect(&locked, nullptr, gfx::Lock::ReadOnly);
    // Index 5 is the last texel of the 3x2 surface, so a null rectangle reached the end.
    EXPECT_EQ(static_cast<float*>(locked.pBits)[5], 1.0f);
    source->UnlockRect();

    // GetRenderTargetData needs the same size and format.
    Ref<Surface> wrong;
    // Same 4x2 size as the target, so the format alone is the reason for the refusal.
    device()->CreateOffscreenPlainSurface(4, 2, Format::A32B32G32R32F, Pool::SystemMem,
                                          wrong.Put());
    EXPECT_NE(device()->GetRenderTargetData(targetSurface, wrong), S_OK);
    EXPECT_NE(device()->UpdateSurface(targetSurface, nullptr, source, nullptr), S_OK)
        << "the source must be in system memory";

    // StretchRect: a 4x2 image halved with point and linear filtering.
    Ref<Texture> small = renderTarget(2, 1, Format::R32F);
    Ref<Surface> smallSurface;
    small->GetSurfaceLevel(0, smallSurface.Put());
    const std::vector<float> image = {0, 4, 8, 12, 16, 20, 24, 28};
    Ref<Texture> big = upload(4, 2, Format::R32F, image, gfx::Usage::RenderTarget);
    Ref<Surface> bigSurface;
    big->GetSurfaceLevel(0, bigSurface.Put());
    ASSERT_EQ(device()->StretchRect(bigSurface, nullptr, smallSurface, nullptr, gfx::Filter::Linear),
              S_OK);
    // Each output pixel averages a 2x2 block: (0 + 4 + 16 + 20) / 4 = 10 and (8 + 12 + 24 + 28) /
    // 4 = 18.
    EXPECT_EQ(readbackAs<float>(small), (std::vector<float>{10, 18})) << "2x2 box averages";
    const gfx::Rect topRow{0, 0, 4, 1};
    ASSERT_EQ(device()->StretchRect(bigSurface, &topRow, smallSurface, nullptr, gfx::Filter::Point),
              S_OK);
    const std::vector<float> point = readbackAs<float>(small);
    // Halving puts each sample exactly on the edge between two source texels, at x = 1 and x = 3,
    // so point filtering may pick either neighbour. Both outcomes are accepted, provided both
    // pixels lean the same way.
    EXPECT_TRUE((point == std::vector<float>{0, 8}) || (point == std::vector<float>{4, 12}))
        << point[0] << " " << point[1];

    // UpdateTexture of a volume from system memory.
    Ref<gfx::VolumeTexture> sysVolume, gpuVolume;
    ASSERT_EQ(device()->CreateVolumeTexture(2, 2, 2, 1, 0, Format::R32F, Pool::SystemMem,
                                            sysVolume.Put()),
              S_OK);
    gfx::LockedBox box;
    // The last two numbers are the depth range, so this locks slice 1 alone and pBits starts at
    // texel (0, 0, 1). Index 3 below is then y * 2 + x with both at 1.
    const gfx::Box back{0, 0, 2, 2, 1, 2};
    ASSERT_EQ(sysVolume->LockBox(0, &box, &back, 0), S_OK);
    static_cast<float*>(box.pBits)[3] = 42.0f; // (1, 1, 1)
    sysVolume->UnlockBox(0);
    ASSERT_EQ(device()->CreateVolumeTexture(2, 2, 2, 1, 0, Format::R32F, Pool::Default,
                                            gpuVolume.Put()),
              S_OK);
    EXPECT_EQ(device()->UpdateTexture(sysVolume, gpuVolume), S_OK);
    EXPECT_NE(device()->UpdateTexture(sysVolume, target), S_OK) << "types differ";
}

TEST_F(ResourceGLTest, CompressedTexturesUploadAsBlocks) {
    // One DXT1 block: colour 0 pure red (565: 0xF800), colour 1 pure blue (0x001F); indices
    // select colour 0 in row 0 and colour 1 elsewhere.
    const std::uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x55, 0x55};
    Ref<Texture> t;
    ASSERT_EQ(device()->CreateTexture(4, 4, 1, 0, Format::DXT1, Pool::Managed, t.Put()), S_OK);
    gfx::LockedRect locked;
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
    // For compressed formats the pitch counts bytes per row of blocks: a width of 4 is one block,
    // and a DXT1 block takes 8 bytes.
    EXPECT_EQ(locked.Pitch, 8) << "one row of 4x4 blocks";
    std::memcpy(locked.pBits, block, sizeof block);
    ASSERT_EQ(t->UnlockRect(0), S_OK);

    Ref<Texture> target = renderTarget(4, 4, Format::A8R8G8B8);
    setTarget(target);
    device()->SetTexture(0, t);
    auto program = compile(std::string(deviceConstantsGLSL()) + R"(
layout(location = 0) in vec3 aPosition;
void main() { gl_Position = dxHalfPixel(vec4(aPosition, 1.0)); }
)",
                           R"(
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texelFetch(tSource, ivec2(gl_FragCoord.xy), 0); }
)");
    device()->SetProgram(program->Name());
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    const std::vector<std::uint8_t> px = readback(target);
    for (int y = 0; y < 4; ++y) {
        // A row is 4 pixels of 4 bytes, hence y * 16. A8R8G8B8 lies in memory as blue, green, red,
        // alpha, so red is byte 2 and blue is byte 0. The first pixel stands for its row.
        const std::uint8_t* p = &px[std::size_t(y * 16)];
        EXPECT_EQ(p[2], y == 0 ? 255 : 0) << "red in row " << y;
        EXPECT_EQ(p[0], y == 0 ? 0 : 255) << "blue in row " << y;
    }
    Ref<Texture> odd;
    // Neither side is a multiple of 4, so the width rounds up to whole blocks: (5 + 3) / 4 = 2.
    ASSERT_EQ(device()->CreateTexture(5, 3, 1, 0, Format::DXT5, Pool::SystemMem, odd.Put()), S_OK);
    ASSERT_EQ(odd->LockRect(0, &locked, nullptr, 0), S_OK);
    EXPECT_EQ(locked.Pitch, 32) << "two blocks of 16 bytes across 5 texels";
    odd->UnlockRect(0);
}

TEST_F(ResourceGLTest, BackBufferReadsTopRowFirstAndScenesDoNotNest) {
    ASSERT_EQ(device()->BeginScene(), S_OK);
    // The refused call must leave the first scene open, since a single EndScene closes it below
    // and a second one fails.
    EXPECT_NE(device()->BeginScene(), S_OK) << "a nested BeginScene fails";
    const gfx::SurfaceDesc bb = device()->GetBackBufferDesc();
    // A count of 0 with no rectangles clears the whole target to blue. The second clear paints the
    // top row red, so the order matters: the other way round the red would be lost.
    ASSERT_EQ(device()->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer,
                              gfx::ColorARGB(255, 0, 0, 255), 1.0f, 0),
              S_OK);
    const gfx::Rect top{0, 0, std::int32_t(bb.Width), 1};
    ASSERT_EQ(device()->Clear(1, &top, gfx::ClearFlag::Target, gfx::ColorARGB(255, 255, 0, 0), 1, 0),
              S_OK);
    ASSERT_EQ(device()->EndScene(), S_OK);
    EXPECT_NE(device()->EndScene(), S_OK);
    std::vector<std::uint8_t> rgba;
    ASSERT_EQ(device()->ReadBackBuffer(rgba), S_OK);
    ASSERT_EQ(rgba.size(), std::size_t(bb.Width) * bb.Height * 4);
    EXPECT_EQ((std::array<std::uint8_t, 4>{rgba[0], rgba[1], rgba[2], rgba[3]}),
              (std::array<std::uint8_t, 4>{255, 0, 0, 255}))
        << "the first row is the top one (red), as RGBA";
    // Byte offset of the second row. ReadBackBuffer delivers RGBA, so blue is at +2 here, whereas
    // in the A8R8G8B8 readback of the compressed texture test it is at +0.
    const std::size_t second = std::size_t(bb.Width) * 4;
    EXPECT_EQ(rgba[second + 2], 255) << "the rest is blue";
    EXPECT_EQ(rgba[second + 0], 0);
    EXPECT_EQ(device()->Present(bb.Width, bb.Height), S_OK) << "no window: nothing to do";
}

} // namespace
