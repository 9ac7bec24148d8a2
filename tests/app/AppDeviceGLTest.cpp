// The application's device callbacks on a headless device: what they set in the dialogs from
// the project and the device, and how they bring the scene objects up and down.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "app/App.h"
#include "app/Handlers.h"
#include "core/BoundingBox.h"
#include "core/ParticleSystem.h"
#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

namespace {

/// A project whose particle parameters are fixed, as a project class would report them.
class FixedParametersProject : public ParticleSystem {
public:
    // The defaults match the first row of the slider test's table; that test overwrites all three
    // before OnCreateDevice, so a changed default does not affect it.
    int pointSize = 50, maxPointSize = 500, lifetime = 800;
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Fixed"; }
    const char* GetFileExtension() const override { return "fix"; }
    bool LoadProject(const char*) override { return false; }
    // The values come from the public fields at the moment of the call, so a test sets the fields
    // first and then triggers the callback that reads them.
    void GetParticleParameters(int* pSize, int* pMax, int* pLifetime) const override {
        *pSize = pointSize;
        *pMax = maxPointSize;
        *pLifetime = lifetime;
    }
};

// SetUp stops short of the device callbacks: each test calls OnCreateDevice, and OnResetDevice
// where it needs one, so that it can install a project before or after them.
class AppDeviceGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        InitApp();
        // The reference is local, so the fixture keeps the back buffer's description between calls
        // but not the surface itself.
        gfx::Ref<gfx::Surface> backBuffer;
        device()->GetBackBuffer(0, 0, backBuffer.Put());
        backBuffer->GetDesc(&m_desc);
    }
    void TearDown() override {
        // A test that destroyed the device itself has left g_pd3dDevice null and skips this. The
        // check also covers a test that stopped at a failed ASSERT, since TearDown still runs
        // then.
        if (g_pd3dDevice != nullptr) {
            OnLostDevice(nullptr);
            OnDestroyDevice(nullptr);
        }
        CleanupApp();
        GLTest::TearDown();
    }
    int SizeSliderMax() {
        int lo = 0, hi = 0;
        g_ParticlesDlg.GetSlider(12)->GetRange(lo, hi);
        return hi;
    }

    // Filled once in SetUp and passed as the surface description to the create and reset
    // callbacks.
    gfx::SurfaceDesc m_desc;
};

TEST_F(AppDeviceGLTest, ProjectParametersSetTheParticleSliders) {
    // The expected limit is the project's maximum capped at 256: 500 gives 256, 64 stays 64, and
    // 256 sits on the cap itself.
    const struct {
        int size, max, lifetime;
        int sliderMax;
    } cases[] = {{50, 500, 800, 256}, {20, 64, 100, 64}, {3, 256, 2000, 256}};
    for (const auto& c : cases) {
        auto* p = new FixedParametersProject();
        p->pointSize = c.size;
        p->maxPointSize = c.max;
        p->lifetime = c.lifetime;
        // The project has to be in place before OnCreateDevice, because that callback copies its
        // parameters into the dialog.
        g_pParticleSystem = p;
        ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
        EXPECT_EQ(SizeSliderMax(), c.sliderMax) << c.max;
        // The sizes 50, 20 and 3 lie below their limits, so the slider is expected to show each
        // one unchanged.
        EXPECT_EQ(g_ParticlesDlg.GetSlider(12)->GetValue(), std::min(c.size, c.sliderMax));
        EXPECT_EQ(g_ParticlesDlg.GetSlider(14)->GetValue(), c.lifetime);
        EXPECT_EQ(std::string(g_ParticlesDlg.GetStatic(11)->GetText()),
                  "Particle Size " + std::to_string(c.size));
        EXPECT_EQ(std::string(g_ParticlesDlg.GetStatic(13)->GetText()),
                  "Particle Lifetime " + std::to_string(c.lifetime));
        // The device goes before the project, so the project still exists when the callback runs.
        // Clearing the pointer afterwards keeps the next row and CleanupApp from meeting a deleted
        // object.
        OnDestroyDevice(nullptr);
        delete g_pParticleSystem;
        g_pParticleSystem = nullptr;
    }
}

// With no project there are no parameters to copy: the size slider's limit is 1, the lifetime is
// 500 and the size label carries no number.
TEST_F(AppDeviceGLTest, WithoutAProjectOnlyThePointSpriteBoxFollowsTheDevice) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    EXPECT_EQ(SizeSliderMax(), 1);
    EXPECT_EQ(g_ParticlesDlg.GetSlider(14)->GetValue(), 500);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(11)->GetText(), "Particle Size");
    // The expectation is computed from the device's own caps, so the test holds on drivers with
    // and without large point sprites.
    gfx::Caps caps;
    device()->GetDeviceCaps(&caps);
    EXPECT_EQ(g_ParticlesDlg.GetCheckBox(9)->GetEnabled(), caps.MaxPointSize > 1.0f);
}

// Two pairs are checked: create and destroy own the fonts and effects, while reset and loss bring
// the text sprite up and down and switch the effects' lost flags.
TEST_F(AppDeviceGLTest, LifeCycleBringsTheSceneObjectsUpAndDown) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    EXPECT_EQ(g_pd3dDevice, device());
    EXPECT_NE(g_pFont, nullptr);
    EXPECT_NE(g_pFontLarge, nullptr);
    EXPECT_NE(boundingBox::s_pEffect, nullptr);
    EXPECT_NE(Orienter::s_pEffect, nullptr);

    // The second cycle shows that a reset works after a loss, not just after a fresh create.
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(OnResetDevice(device(), &m_desc, nullptr), S_OK);
        EXPECT_NE(g_pTextSprite, nullptr);
        EXPECT_FALSE(boundingBox::s_bEffectLost);
        EXPECT_FALSE(Orienter::s_bEffectLost);
        EXPECT_TRUE(g_pFieldBox->HasDeviceObjects());
        EXPECT_TRUE(g_pVolumeBox->HasDeviceObjects());
        EXPECT_EQ(device()->GetRenderState(gfx::RenderState::CullMode), gfx::Cull::None);
        OnLostDevice(nullptr);
        EXPECT_EQ(g_pTextSprite, nullptr);
        // A loss sets the flags but does not destroy the effects; their pointers are expected to
        // become null after OnDestroyDevice below.
        EXPECT_TRUE(boundingBox::s_bEffectLost);
        EXPECT_TRUE(Orienter::s_bEffectLost);
        EXPECT_FALSE(g_pSampleBox->HasDeviceObjects());
        // After a loss nothing of ours holds a default-pool resource, so a reset can succeed.
        EXPECT_EQ(device()->CountLiveDefaultPoolResources(), 0u)
            << ::testing::PrintToString(device()->DescribeLiveDefaultPoolResources());
    }
    OnDestroyDevice(nullptr);
    EXPECT_EQ(g_pd3dDevice, nullptr);
    EXPECT_EQ(g_pFont, nullptr);
    EXPECT_EQ(boundingBox::s_pEffect, nullptr);
    EXPECT_EQ(Orienter::s_pEffect, nullptr);

    // A device change (destroy, create) reloads the shared effects.
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    // Both pointers were null after the destroy, so a non-null value here can only come from the
    // second create. TearDown then destroys this device, as g_pd3dDevice is set again.
    EXPECT_NE(boundingBox::s_pEffect, nullptr);
}

TEST_F(AppDeviceGLTest, BackgroundIsAClearOrABottomToTopGradient) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    ASSERT_EQ(OnResetDevice(device(), &m_desc, nullptr), S_OK);
    // The back buffer is treated as a square, so n serves as its width, its height and the row
    // length in pixels.
    const int n = static_cast<int>(kBackBufferSize);
    // Row 0 is the top of the picture and a pixel takes four bytes in the order R, G, B, A. They
    // are returned as ints so that a failed comparison prints numbers, not characters.
    auto pixel = [&](const std::vector<std::uint8_t>& rgba, int x, int y) {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * n + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    std::vector<std::uint8_t> rgba;

    // Different colours: colour 1 at the bottom, colour 2 at the top, blended between.
    g_vBackgroundColor1 = math::Vector4(1.0f, 0.0f, 0.0f, 1.0f);
    g_vBackgroundColor2 = math::Vector4(0.0f, 0.0f, 1.0f, 1.0f);
    device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF00FF00u, 1.0f, 0);
    ASSERT_EQ(device()->BeginScene(), S_OK);
    RenderBackground();
    device()->EndScene();
    ASSERT_EQ(device()->ReadBackBuffer(rgba), S_OK);
    // Pixel centres lie half a row inside the edges, so the outermost rows are close to the pure
    // colours without having to equal them; hence limits of 10 and 245 and not 0 and 255.
    const auto top = pixel(rgba, n / 2, 0), bottom = pixel(rgba, n / 2, n - 1);
    const auto middle = pixel(rgba, n / 2, n / 2);
    EXPECT_LT(top[0], 10);
    EXPECT_GT(top[2], 245);
    EXPECT_GT(bottom[0], 245);
    EXPECT_LT(bottom[2], 10);
    // Halfway between 0 and 255 is 127.5; the tolerance of 8 leaves room for rounding and for the
    // sampled row lying just off the exact middle.
    EXPECT_NEAR(middle[0], 128, 8);
    EXPECT_NEAR(middle[2], 128, 8);
    EXPECT_EQ(middle[1], 0); // the green clear is overwritten everywhere
    // The gradient leaves the depth test off on the device, so whatever is drawn after it must set
    // the depth state it needs.
    EXPECT_EQ(device()->GetRenderState(gfx::RenderState::ZEnable), 0u);

    // Equal colours: a plain clear of colour and depth.
    g_vBackgroundColor1 = g_vBackgroundColor2 = math::Vector4(0.2f, 0.4f, 0.6f, 1.0f);
    ASSERT_EQ(device()->BeginScene(), S_OK);
    RenderBackground();
    device()->EndScene();
    ASSERT_EQ(device()->ReadBackBuffer(rgba), S_OK);
    // Two opposite corners and one inner point are sampled. The match can be exact because the
    // products are whole: 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153.
    for (auto [x, y] : {std::pair{0, 0}, {n - 1, n - 1}, {n / 2, n / 3}}) {
        EXPECT_EQ(pixel(rgba, x, y), (std::array<int, 4>{51, 102, 153, 255})) << x << "," << y;
    }

    // Without a loaded project the screen is the clear colour 0x000075BA whatever the
    // background colours are.
    ASSERT_EQ(device()->BeginScene(), S_OK);
    // The background colours still hold 0.2, 0.4, 0.6 from the step above, so a screen that used
    // them would read 51, 102, 153.
    RenderNoProjectScreen(device());
    device()->EndScene();
    ASSERT_EQ(device()->ReadBackBuffer(rgba), S_OK);
    // The top byte of the clear colour is alpha, so alpha reads 0 here, where the plain background
    // clear gave 255.
    EXPECT_EQ(pixel(rgba, 1, 1), (std::array<int, 4>{0x00, 0x75, 0xBA, 0x00}));
    EXPECT_EQ(pixel(rgba, n - 2, n - 2), (std::array<int, 4>{0x00, 0x75, 0xBA, 0x00}));
}

/// A project that records the matrices and surfaces the frame move hands it.
class FrameProject : public ParticleSystem {
public:
    // Sets the flag directly, without going through LoadProject, so a test can also have a project
    // that exists but is not loaded.
    explicit FrameProject(bool loaded) { m_bLoaded = loaded; }
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Frame"; }
    const char* GetFileExtension() const override { return "frm"; }
    bool LoadProject(const char*) override { return false; }
    // Counts the call and does not pass it on to the base class.
    void OnFrameMove(gfx::Device*, double, float) override { ++frameMoves; }
    void setFieldScale(math::Vector3 s) {
        m_vFieldScale = s;
        UpdateStartMatrix();
    }
    // True while at least one of the two surfaces is held, so a false result means that both have
    // been given back.
    bool holdsSurfaces() const { return m_pBackBufferSurface || m_pBackBufferDS; }
    const math::Matrix& world() const { return m_mWorld; }
    const math::Matrix& sample() const { return m_mSample; }
    const math::Matrix& projection() const { return m_mProjection; }
    int frameMoves = 0;
};

TEST_F(AppDeviceGLTest, FrameHandsTheSceneMatricesAndGivesTheSurfacesBack) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    ASSERT_EQ(OnResetDevice(device(), &m_desc, nullptr), S_OK);
    for (bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "loaded" : "not loaded");
        auto* p = new FrameProject(loaded);
        // A different scale on each axis makes swapped axes or a missing field matrix show up in
        // the comparison.
        p->setFieldScale(math::Vector3(2.0f, 1.0f, 0.5f));
        // Installed after create and reset, so this project gets the frame calls without having
        // received either device callback.
        g_pParticleSystem = p;

        OnFrameMove(device(), 0.0, 0.016f, nullptr);
        EXPECT_EQ(p->frameMoves, 1); // a project that is not loaded is moved all the same
        EXPECT_TRUE(p->holdsSurfaces());
        // Without drags, joystick or arcball turns: world = centring x field matrix.
        math::Matrix field;
        p->GetFieldWorldMatrix(&field);
        const math::Matrix expectedWorld = g_mCenterUnitBox * field;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(p->world()(r, c), expectedWorld(r, c), 1e-6f);
                // The tolerance is ten times wider than for the world matrix because two more
                // matrix products add their rounding.
                EXPECT_NEAR(g_mWorldViewProj(r, c),
                            (expectedWorld * *g_Camera.GetViewMatrix() *
                             *g_Camera.GetProjMatrix())(r, c),
                            1e-5f);
            }
        }
        // Exact comparison is possible here: without a drag the sample matrix is the identity, and
        // the projection is handed on as it is.
        EXPECT_EQ(p->sample(), math::MatrixIdentity());
        EXPECT_EQ(p->projection(), *g_Camera.GetProjMatrix());

        // Whichever way the frame ends, no reference to the back buffer stays with the project.
        OnFrameRender(device(), 0.0, 0.016f, nullptr);
        EXPECT_FALSE(p->holdsSurfaces());

        delete g_pParticleSystem;
        g_pParticleSystem = nullptr;
    }
    // Without a project the frame move does nothing else.
    g_mWorld = math::MatrixIdentity();
    // The loop left a scaled world matrix behind. Starting from the identity gives a known value
    // that a frame move with a project would overwrite.
    OnFrameMove(device(), 0.0, 0.016f, nullptr);
    EXPECT_EQ(g_mWorld, math::MatrixIdentity());
}

TEST_F(AppDeviceGLTest, DragsMoveTheSampleBoxAndKeysTheScene) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    ASSERT_EQ(OnResetDevice(device(), &m_desc, nullptr), S_OK);
    auto* p = new FrameProject(true);
    g_pParticleSystem = p;
    const int W = int(m_desc.Width);
    // Sample position: a drag across the whole back buffer moves the box by one unit.
    SetMouseDragMode(2);
    // The call without a button sets the starting point x = 0. The next one, with the left button
    // down at x = W, is then a drag of W pixels, and W / W = 1 unit.
    MouseProc(false, false, false, false, false, 0, 0, 0, nullptr);
    MouseProc(true, false, false, false, false, 0, W, 0, nullptr);
    // Sample size: two wheel notches down shrink it along z by 0.2.
    SetMouseDragMode(3);
    // A wheel notch is 120, so -240 is two notches of 0.1 each and the size along z goes from 1.0
    // to 0.8. The cursor stays at W, so no drag is added.
    MouseProc(false, false, false, false, false, -240, W, 0, nullptr);
    // View: Page Up moves the scene by 0.01 along z.
    SetMouseDragMode(1);
    bool noFurther = false;
    MsgProc(nullptr, WM_KEYDOWN, VK_PRIOR, 0, &noFurther, nullptr);
    // The handler sets the flag to tell the framework that the key has been dealt with.
    EXPECT_TRUE(noFurther);
    // The input so far changed the application's own state; this call turns it into the matrices
    // the project receives.
    OnFrameMove(device(), 0.0, 0.016f, nullptr);

    const math::Matrix expectedSample =
        math::MatrixScaling(1.0f, 1.0f, 0.8f) * math::MatrixTranslation(1.0f, 0.0f, 0.0f);
    math::Matrix field;
    p->GetFieldWorldMatrix(&field);
    // The camera's world matrix is part of the product, so the expectation does not depend on the
    // camera being unturned. The 0.01 shift comes last and is therefore not scaled or turned by
    // the other factors.
    const math::Matrix expectedWorld = g_mCenterUnitBox * field * *g_Camera.GetWorldMatrix() *
                                       math::MatrixTranslation(0.0f, 0.0f, 0.01f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(p->sample()(r, c), expectedSample(r, c), 1e-5f) << r << c;
            EXPECT_NEAR(p->world()(r, c), expectedWorld(r, c), 1e-5f) << r << c;
        }
    }
    // The frame move gave the project the back buffer surfaces; the render makes it let go of them
    // before it is deleted.
    OnFrameRender(device(), 0.0, 0.016f, nullptr);
    // The view and sample settings outlive this test, and other tests in the same process expect
    // an undragged scene.
    ResetView();
    ResetSample();
    delete g_pParticleSystem;
    g_pParticleSystem = nullptr;
}

TEST_F(AppDeviceGLTest, EditPaletteClosedWithoutChangesKeepsThePalette) {
    auto* p = new FrameProject(true);
    // Installed before OnCreateDevice so that the project has its transfer function texture by the
    // time it is read.
    g_pParticleSystem = p;
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    ASSERT_NE(p->GetTransferFunctionTexture(), nullptr);
    gfx::LockedRect locked;
    ASSERT_EQ(p->GetTransferFunctionTexture()->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly),
              S_OK);
    // The bytes are copied out because the locked pointer must not be used after UnlockRect.
    std::vector<std::uint8_t> before(static_cast<const std::uint8_t*>(locked.pBits),
                                     static_cast<const std::uint8_t*>(locked.pBits) + 1024);
    p->GetTransferFunctionTexture()->UnlockRect(0);
    OnGUIEvent(EVENT_BUTTON_CLICKED, 69, nullptr, nullptr);
    // The texture is fetched and locked again, so the comparison reads what the project holds
    // after the event and not an old pointer.
    ASSERT_EQ(p->GetTransferFunctionTexture()->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly),
              S_OK);
    const std::vector<std::uint8_t> after(static_cast<const std::uint8_t*>(locked.pBits),
                                          static_cast<const std::uint8_t*>(locked.pBits) + 1024);
    p->GetTransferFunctionTexture()->UnlockRect(0);
    EXPECT_EQ(after, before);
    OnDestroyDevice(nullptr);
    delete g_pParticleSystem;
    g_pParticleSystem = nullptr;
}

} // namespace
