// The application's device callbacks on a headless device: what they set in the dialogs from
// the project and the device, and how they bring the scene objects up and down.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/App.h"
#include "core/BoundingBox.h"
#include "core/ParticleSystem.h"
#include "tests/support/GLTest.h"

namespace {

/// A project whose particle parameters are fixed, as a project class would report them.
class FixedParametersProject : public ParticleSystem {
public:
    int pointSize = 50, maxPointSize = 500, lifetime = 800;
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Fixed"; }
    const char* GetFileExtension() const override { return "fix"; }
    bool LoadProject(const char*) override { return false; }
    void GetParticleParameters(int* pSize, int* pMax, int* pLifetime) const override {
        *pSize = pointSize;
        *pMax = maxPointSize;
        *pLifetime = lifetime;
    }
};

class AppDeviceGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        InitApp();
        gfx::Ref<gfx::Surface> backBuffer;
        device()->GetBackBuffer(0, 0, backBuffer.Put());
        backBuffer->GetDesc(&m_desc);
    }
    void TearDown() override {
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

    gfx::SurfaceDesc m_desc;
};

TEST_F(AppDeviceGLTest, ProjectParametersSetTheParticleSliders) {
    const struct {
        int size, max, lifetime;
        int sliderMax;
    } cases[] = {{50, 500, 800, 256}, {20, 64, 100, 64}, {3, 256, 2000, 256}};
    for (const auto& c : cases) {
        auto* p = new FixedParametersProject();
        p->pointSize = c.size;
        p->maxPointSize = c.max;
        p->lifetime = c.lifetime;
        g_pParticleSystem = p;
        ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
        EXPECT_EQ(SizeSliderMax(), c.sliderMax) << c.max;
        EXPECT_EQ(g_ParticlesDlg.GetSlider(12)->GetValue(), std::min(c.size, c.sliderMax));
        EXPECT_EQ(g_ParticlesDlg.GetSlider(14)->GetValue(), c.lifetime);
        EXPECT_EQ(std::string(g_ParticlesDlg.GetStatic(11)->GetText()),
                  "Particle Size " + std::to_string(c.size));
        EXPECT_EQ(std::string(g_ParticlesDlg.GetStatic(13)->GetText()),
                  "Particle Lifetime " + std::to_string(c.lifetime));
        OnDestroyDevice(nullptr);
        delete g_pParticleSystem;
        g_pParticleSystem = nullptr;
    }
}

TEST_F(AppDeviceGLTest, WithoutAProjectOnlyThePointSpriteBoxFollowsTheDevice) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    EXPECT_EQ(SizeSliderMax(), 1);
    EXPECT_EQ(g_ParticlesDlg.GetSlider(14)->GetValue(), 500);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(11)->GetText(), "Particle Size");
    gfx::Caps caps;
    device()->GetDeviceCaps(&caps);
    EXPECT_EQ(g_ParticlesDlg.GetCheckBox(9)->GetEnabled(), caps.MaxPointSize > 1.0f);
}

TEST_F(AppDeviceGLTest, LifeCycleBringsTheSceneObjectsUpAndDown) {
    ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
    EXPECT_EQ(g_pd3dDevice, device());
    EXPECT_NE(g_pFont, nullptr);
    EXPECT_NE(g_pFontLarge, nullptr);
    EXPECT_NE(boundingBox::s_pEffect, nullptr);
    EXPECT_NE(Orienter::s_pEffect, nullptr);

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
    EXPECT_NE(boundingBox::s_pEffect, nullptr);
}

} // namespace
