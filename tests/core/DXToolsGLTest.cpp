// Render targets and the saved back buffer on a real device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/DXTools.h"
#include "core/DeviceUtils.h"
#include "tests/support/GLTest.h"

namespace {

// Each test runs between two counts of the live default-pool objects: SetUp stores the first, and
// TearDown expects the same number once DXTools has let go of its device state. A test must
// therefore give back every reference it takes itself, or the leak check fails even though its own
// assertions passed.
class DXToolsGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Counted after the base set-up, so default-pool objects created there belong to the
        // baseline and are not reported as leaks.
        m_liveBefore = device()->CountLiveDefaultPoolResources();
    }
    void TearDown() override {
        // Has to come before the count: several tests end with the saved back buffer and
        // depth-stencil surface still held, and those would otherwise count as leaked.
        DXTools::OnDestroyDevice();
        EXPECT_EQ(device()->CountLiveDefaultPoolResources(), m_liveBefore)
            << "default-pool objects leaked";
        GLTest::TearDown();
    }
    std::size_t m_liveBefore = 0;
};

TEST_F(DXToolsGLTest, ResetTwiceHoldsOneBackBufferReference) {
    gfx::Surface* pBackBuffer = nullptr;
    ASSERT_EQ(device()->GetBackBuffer(0, 0, &pBackBuffer), S_OK);
    // AddRef returns the new count, so subtracting one gives the count before the call. That
    // number includes the reference GetBackBuffer handed out; the Release that follows only undoes
    // the probe.
    const std::uint32_t base = pBackBuffer->AddRef() - 1;
    pBackBuffer->Release();

    DXTools::OnResetDevice(device());
    // No OnLostDevice runs in between. If the second reset kept the reference of the first, the
    // count below would be base + 2 instead of base + 1.
    DXTools::OnResetDevice(device());
    EXPECT_EQ(DXTools::g_pDXToolsDevice, device());
    EXPECT_EQ(DXTools::g_pBackBufferRT, pBackBuffer);
    EXPECT_EQ(DXTools::g_pBackBufferSurface, pBackBuffer) << "the second name of the same state";
    EXPECT_EQ(pBackBuffer->AddRef() - 1, base + 1);
    pBackBuffer->Release();

    DXTools::OnLostDevice();
    EXPECT_EQ(DXTools::g_pBackBufferRT, nullptr);
    EXPECT_EQ(DXTools::g_pDepthStencilSurface, nullptr);
    EXPECT_EQ(pBackBuffer->AddRef() - 1, base);
    pBackBuffer->Release();
    // Gives back the reference from GetBackBuffer; the releases before it only balanced an AddRef
    // used to read the count.
    pBackBuffer->Release();
}

TEST_F(DXToolsGLTest, SavesTheDepthStencilSurfaceOfTheReset) {
    gfx::Ref<gfx::Surface> depth;
    ASSERT_EQ(device()->GetDepthStencilSurface(depth.Put()), S_OK);
    DXTools::OnResetDevice(device());
    EXPECT_EQ(DXTools::g_pDepthStencilSurface, depth.Get());
}

TEST_F(DXToolsGLTest, RenderTargetCreateReleaseAndBind) {
    DXTools::OnResetDevice(device());
    DXTools::RenderTarget target;
    target.Release(); // never created: nothing happens
    EXPECT_EQ(target.m_pTexture, nullptr);

    // Width and height differ, so swapping them on the way to the texture would show in the
    // description read back below.
    target.SetDesc(7, 3, gfx::Format::A32B32G32R32F);
    EXPECT_EQ(target.m_pSurface, nullptr) << "SetDesc creates nothing";
    target.Create();
    ASSERT_NE(target.m_pTexture, nullptr);
    ASSERT_NE(target.m_pSurface, nullptr);
    EXPECT_EQ(target.m_pTexture->GetLevelCount(), 1u);
    gfx::SurfaceDesc desc;
    target.m_pSurface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 7u);
    EXPECT_EQ(desc.Height, 3u);
    EXPECT_EQ(desc.Format, gfx::Format::A32B32G32R32F);
    EXPECT_EQ(desc.Usage, gfx::Usage::RenderTarget);
    EXPECT_EQ(desc.Pool, gfx::Pool::Default);
    EXPECT_EQ(target.m_pSurface->GetTexture(), target.m_pTexture) << "level 0 of the texture";

    DXTools::RenderTarget second;
    second.SetDesc(7, 3, gfx::Format::A32B32G32R32F);
    second.Create();
    ASSERT_EQ(DXTools::SetRenderTarget(&target, 0), S_OK);
    ASSERT_EQ(DXTools::SetRenderTarget(&second, 1), S_OK);
    gfx::Ref<gfx::Surface> rt0, rt1;
    // GetRenderTarget adds a reference for the caller, which rt0 and rt1 hold until they are reset
    // further down.
    device()->GetRenderTarget(0, rt0.Put());
    device()->GetRenderTarget(1, rt1.Put());
    EXPECT_EQ(rt0.Get(), target.m_pSurface);
    EXPECT_EQ(rt1.Get(), second.m_pSurface);
    EXPECT_EQ(DXTools::SetRenderTarget(nullptr, 1), S_OK) << "unbinds target 1";
    // Target 0 cannot be left empty, so the back buffer takes its place. With rt0 and rt1 reset as
    // well, neither the device nor the test refers to the surface when Create replaces it.
    device()->SetRenderTarget(0, DXTools::g_pBackBufferRT);
    rt0.Reset();
    rt1.Reset();

    target.Create(); // a second Create replaces the first texture rather than leaking it
    target.Release();
    EXPECT_EQ(target.m_pTexture, nullptr);
    EXPECT_EQ(target.m_pSurface, nullptr);
    // Releasing twice is allowed: the pointers are already null.
    target.Release();
}

TEST_F(DXToolsGLTest, DeletingACreatedRenderTargetFreesItsTexture) {
    DXTools::OnResetDevice(device());
    // The saved back buffer and depth-stencil surface count as references held outside.
    const std::size_t live = device()->CountLiveDefaultPoolResources();
    EXPECT_EQ(live, m_liveBefore + 2);
    {
        DXTools::Target* pTarget = new DXTools::RenderTarget;
        pTarget->SetDesc(4, 4, gfx::Format::A8R8G8B8);
        pTarget->Create();
        // One more, not two: the texture and its level 0 surface count as a single resource.
        EXPECT_EQ(device()->CountLiveDefaultPoolResources(), live + 1);
        delete pTarget; // through the base pointer, without Release
    }
    EXPECT_EQ(device()->CountLiveDefaultPoolResources(), live);
}

TEST_F(DXToolsGLTest, FailedCreateLeavesNoTextureOrSurface) {
    DXTools::RenderTarget target;
    target.SetDesc(4, 4, gfx::Format::A8R8G8B8);
    // This relies on the TearDown of an earlier test having cleared the stored device, since
    // DXTools keeps it in a global.
    target.Create(); // no device stored yet
    EXPECT_EQ(target.m_pTexture, nullptr);
    EXPECT_EQ(DXTools::SetRenderTarget(&target, 0), E_FAIL);

    DXTools::OnResetDevice(device());
    // A zero width, a block-compressed format that cannot be rendered to, a width of 1 << 20 =
    // 1048576 texels, and a depth format used as a colour target.
    const struct {
        std::uint32_t w, h;
        gfx::Format format;
    } bad[] = {{0, 4, gfx::Format::A8R8G8B8}, {4, 4, gfx::Format::DXT1},
               {1u << 20, 4, gfx::Format::R32F}, {4, 4, gfx::Format::D24S8}};
    for (const auto& b : bad) {
        // The same object goes through all the cases, so each Create also starts from what the
        // previous failure left behind.
        target.SetDesc(b.w, b.h, b.format);
        target.Create();
        EXPECT_EQ(target.m_pTexture, nullptr);
        EXPECT_EQ(target.m_pSurface, nullptr);
        EXPECT_NE(DXTools::SetRenderTarget(&target, 0), S_OK)
            << "render target 0 cannot be a missing surface";
    }
}

TEST_F(DXToolsGLTest, CreateFilledVertexBufferHoldsTheBytes) {
    // Nine floats are 36 bytes, which is three XYZ vertices of 12 bytes each.
    const float vertices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    gfx::VertexBuffer* pVB = nullptr;
    ASSERT_EQ(CreateFilledVertexBuffer(device(), &pVB, vertices, sizeof vertices, gfx::FVF_XYZ,
                                       gfx::Pool::Managed),
              S_OK);
    gfx::VertexBufferDesc desc;
    pVB->GetDesc(&desc);
    EXPECT_EQ(desc.Size, sizeof vertices);
    EXPECT_EQ(desc.FVF, gfx::FVF_XYZ);
    EXPECT_EQ(desc.Usage, gfx::Usage::WriteOnly);
    EXPECT_EQ(desc.Pool, gfx::Pool::Managed);
    void* p = nullptr;
    // Offset 0 with size 0 locks the whole buffer.
    ASSERT_EQ(pVB->Lock(0, 0, &p, gfx::Lock::ReadOnly), S_OK);
    EXPECT_EQ(std::memcmp(p, vertices, sizeof vertices), 0);
    pVB->Unlock();
    pVB->Release();

    gfx::VertexBuffer* pEmpty = nullptr;
    // A size of zero is refused and no buffer comes back, so there is nothing to release.
    EXPECT_NE(CreateFilledVertexBuffer(device(), &pEmpty, vertices, 0, gfx::FVF_XYZ,
                                       gfx::Pool::Default),
              S_OK);
    EXPECT_EQ(pEmpty, nullptr);
}

} // namespace
