// The application and its two renderers on a headless device: a volume beside a project opens
// with it, the focus+context view always holds the current project's field, and frames and a
// device loss run with both renderers present.
#include "app/App.h"
#include "app/Services.h"
#include "platform/os/Modal.h"
#include "projects/ParticleSystem3D.h"
#include "rendering/Vistrel.h"
#include "rendering/VolRen.h"
#include "tests/support/GLTest.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// SetUp already runs create and reset, so each test starts with a device ready for frames. The
// sample and media paths are relative, so the tests must run from the folder that contains them.
class AppRenderersGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Installed before the application starts so that its dialogs go to the script. TearDown
        // takes it out again before m_modal is destroyed.
        os::SetModal(&m_modal);
        // The process id in the name keeps two runs at the same time apart.
        m_dir = fs::temp_directory_path() / ("strevane_renderers_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        fs::copy_file("samples/uniform.field", m_dir / "flow.field",
                      fs::copy_options::overwrite_existing);
        fs::copy_file("samples/vortex.field", m_dir / "other.field",
                      fs::copy_options::overwrite_existing);
        // The header names FLOW.RAW while the file written below is flow.raw, so opening the
        // volume also depends on the name being matched without regard to case.
        std::ofstream(m_dir / "flow.dat", std::ios::binary)
            << "ObjectFileName: FLOW.RAW\r\nResolution: 4 4 2\r\nFormat: UCHAR\r\n";
        // 4 * 4 * 2 voxels of one byte each make the 32 bytes.
        std::ofstream(m_dir / "flow.raw", std::ios::binary) << std::string(32, '\x80');
        InitApp();
        gfx::Ref<gfx::Surface> backBuffer;
        device()->GetBackBuffer(0, 0, backBuffer.Put());
        backBuffer->GetDesc(&m_desc);
        ASSERT_EQ(OnCreateDevice(device(), &m_desc, nullptr), S_OK);
        ASSERT_EQ(OnResetDevice(device(), &m_desc, nullptr), S_OK);
    }
    void TearDown() override {
        if (g_pd3dDevice != nullptr) {
            OnLostDevice(nullptr);
            OnDestroyDevice(nullptr);
        }
        CleanupApp();
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
        GLTest::TearDown();
    }

    gfx::SurfaceDesc m_desc;
    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(AppRenderersGLTest, VolumeBesideTheProjectOpensWithIt) {
    OpenProject((m_dir / "flow.field").string());
    ASSERT_NE(g_pParticleSystem, nullptr);
    ASSERT_NE(g_pVolRen, nullptr);
    EXPECT_EQ(g_pVolRen->m_iResolution[0], 4);
    EXPECT_EQ(g_pVolRen->m_iResolution[2], 2);
    EXPECT_EQ(g_pVolRen->m_vPosition, math::Vector3(0.5f));
    EXPECT_EQ(g_pVolRen->m_iSlices, 100);
    EXPECT_TRUE(g_pVolRen->m_pVolumeTexture);
    // The default ramp: entries up to 40 are 0, then i - 20 in all four bytes.
    EXPECT_EQ(g_pVolRen->m_pTransferTable[4 * 40], 0);
    // The index is 4 * entry + channel. The ramp jumps from 0 at entry 40 to 41 - 20 = 21 at entry
    // 41 and ends at 255 - 20 = 235; the three checks read different channels.
    EXPECT_EQ(g_pVolRen->m_pTransferTable[4 * 41 + 3], 21);
    EXPECT_EQ(g_pVolRen->m_pTransferTable[4 * 255 + 1], 235);

    // Opening a project without a volume beside it keeps the volume.
    VolRen* volume = g_pVolRen;
    OpenProject((m_dir / "other.field").string());
    // The same pointer means the volume object was kept, not loaded again. The empty record list
    // shows that a missing volume raises no message.
    EXPECT_EQ(g_pVolRen, volume);
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(AppRenderersGLTest, FocusContextViewFollowsTheCurrentProjectsField) {
    OpenProject((m_dir / "flow.field").string());
    // The view is created after the project was opened, so it has to pick up the field that is
    // already there; the later switches reach it through OpenProject.
    Vistrel* v = EnsureVistrel();
    ASSERT_NE(v, nullptr);
    auto* first = dynamic_cast<ParticleSystem3D*>(g_pParticleSystem);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetFieldTexture(), nullptr);
    // Comparing pointers shows that the view refers to the project's own texture, not to a copy.
    EXPECT_EQ(v->m_pFieldVolume0.Get(), first->GetFieldTexture());
    EXPECT_GT(v->m_iFieldSize[0], 0);

    OpenProject((m_dir / "other.field").string());
    auto* second = dynamic_cast<ParticleSystem3D*>(g_pParticleSystem);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(v->m_pFieldVolume0.Get(), second->GetFieldTexture());

    // A project that fails to load leaves the view without a field.
    std::ofstream(m_dir / "broken.field", std::ios::binary) << "not a field";
    OpenProject((m_dir / "broken.field").string());
    EXPECT_EQ(v->m_pFieldVolume0.Get(), nullptr);
    EXPECT_EQ(v->m_iFieldSize[0], 0);
}

TEST_F(AppRenderersGLTest, FramesAndADeviceLossWithBothRenderers) {
    OpenProject((m_dir / "flow.field").string());
    ASSERT_NE(EnsureVistrel(), nullptr);
    // The order matters: ending on true leaves the view switched on for the redraw check and for
    // the frame after the reset.
    for (bool show : {false, true}) {
        g_bShowVistrel = show;
        OnFrameMove(device(), 0.0, 0.016f, nullptr);
        OnFrameRender(device(), 0.0, 0.016f, nullptr);
        EXPECT_GT(g_pVolRen->m_iVertexCount, 0);
    }
    EXPECT_FALSE(g_pVistrel->m_bRedraw) << "the composite ran";
    OnLostDevice(nullptr);
    EXPECT_EQ(device()->CountLiveDefaultPoolResources(), 0u)
        << ::testing::PrintToString(device()->DescribeLiveDefaultPoolResources());
    ASSERT_EQ(OnResetDevice(device(), &m_desc, nullptr), S_OK);
    // The reset asks for a new composite, as the contents of default-pool targets do not survive a
    // loss.
    EXPECT_TRUE(g_pVistrel->m_bRedraw);
    OnFrameMove(device(), 0.0, 0.016f, nullptr);
    OnFrameRender(device(), 0.0, 0.016f, nullptr);
    // The switch is a global, so it is put back for the tests that follow.
    g_bShowVistrel = false;
}

TEST_F(AppRenderersGLTest, FocusContextPageLoadsMeshesAndFragments) {
    OnFocusContextEvent(0x6b); // a clear button without a renderer creates none
    EXPECT_EQ(g_pVistrel, nullptr);

    fs::copy_file("media/vistrelContext.x", m_dir / "context.x",
                  fs::copy_options::overwrite_existing);
    // The answer is queued first, because the event opens the file dialog and takes its path from
    // the script.
    m_modal.PushFile((m_dir / "context.x").string());
    OnFocusContextEvent(0x68);
    ASSERT_NE(g_pVistrel, nullptr);
    EXPECT_TRUE(g_pVistrel->m_pContextMesh);
    EXPECT_EQ(m_modal.records().at(0).caption, "Open Mesh");

    std::ofstream(m_dir / "bad.fx", std::ios::binary) << "// no good\r\ncolor = ;\r\n";
    std::ofstream(m_dir / "good.fx", std::ios::binary)
        << "color = vec4(tex2DColor.rgb, 1.0); // the 2D texture\r\n";
    m_modal.PushFile((m_dir / "bad.fx").string());
    OnFocusContextEvent(0x7a);
    EXPECT_EQ(m_modal.records().back().caption, "HLSL Compile Error");
    // A fragment that fails to compile is reported and the one in use stays, here still the
    // default.
    EXPECT_EQ(g_pVistrel->m_strFocusFragment, "color = lightingColor;");
    m_modal.PushFile((m_dir / "good.fx").string());
    OnFocusContextEvent(0x7a);
    // The first 34 characters are the statement up to its semicolon, so the comment after it in
    // the file does not matter.
    EXPECT_EQ(g_pVistrel->m_strFocusFragment.substr(0, 34), "color = vec4(tex2DColor.rgb, 1.0);");
    // Event 0x7a replaces the focus fragment and leaves the context fragment alone.
    EXPECT_EQ(g_pVistrel->m_strContextFragment, "color = lightingColor;");

    OnFocusContextEvent(0x69);
    EXPECT_FALSE(g_pVistrel->m_pContextMesh);
}

TEST_F(AppRenderersGLTest, TheSampleFragmentsCompile) {
    OpenProject((m_dir / "flow.field").string());
    for (const char* sample : {"samples/focusTint.fx", "samples/fieldSpeed.fx"}) {
        m_modal.PushFile(sample);
        OnFocusContextEvent(0x7a);
        ASSERT_NE(g_pVistrel, nullptr);
        // After the first sample the fragment already differs from the default, so for the second
        // one a failed compile would show in the message check below.
        EXPECT_NE(g_pVistrel->m_strFocusFragment, "color = lightingColor;") << sample;
    }
    // File dialogs are recorded too, so the records are checked by kind and not by their number.
    for (const auto& r : m_modal.records()) {
        EXPECT_NE(r.kind, os::ModalRecord::Kind::Message) << r.text;
    }
}

} // namespace
