/*
 * Checks the parts of the project that work without a graphics device: path handling, the settings
 * dialog, the choice of render passes, the extrusion scale and the loading of a damaged file. Each
 * test builds its own project, so no settings carry over. Dialog tests first change a control and
 * then send its event, because the handler reads the control's state. Message boxes go to a
 * scripted modal, whose records the tests read back.
 */
#include "projects/ParticleSystem2DNS.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/os/Modal.h"

namespace {

namespace fs = std::filesystem;

class TestProject : public ParticleSystem2DNS {
public:
    using ParticleSystem2DNS::m_bEmbeddedRK;
    using ParticleSystem2DNS::m_bShowRKError;
    using ParticleSystem2DNS::m_bStructuresDirty;
    using ParticleSystem2DNS::m_bUseColor;
    using ParticleSystem2DNS::m_iStructureStyle;
    using ParticleSystem2DNS::m_bShadedLines;
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
};

class ParticleSystem2DNSTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder, so tests running at the same time don't delete
        // each other's files.
        m_dir = fs::temp_directory_path() /
                ("strevane_ps2dns_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(m_dir);
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // m_modal dies with the fixture, so the global pointer has to be cleared first or it would
        // dangle.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(ParticleSystem2DNSTest, PathsQuotesAndAspect) {
    // Text after the closing quote is dropped. Without a closing quote the rest of the string is
    // the path, and an unquoted path comes back unchanged.
    EXPECT_EQ(ParticleSystem2DNS::StripQuotes("\"a/b c.nsp\" -x"), "a/b c.nsp");
    EXPECT_EQ(ParticleSystem2DNS::StripQuotes("\"a/b.nsp"), "a/b.nsp");
    EXPECT_EQ(ParticleSystem2DNS::StripQuotes("a/b.nsp"), "a/b.nsp");
    EXPECT_EQ(ParticleSystem2DNS::CompanionPath("d/run.nsp", ".nsc"), "d/run.nsc");
    EXPECT_EQ(ParticleSystem2DNS::CompanionPath("d/run.nsp", ".x"), "d/run.x");
    const math::Vector2 wide = ParticleSystem2DNS::DomainAspect(2.0f, 1.0f);
    const math::Vector2 tall = ParticleSystem2DNS::DomainAspect(1.0f, 2.0f);
    const math::Vector2 square = ParticleSystem2DNS::DomainAspect(1.0f, 1.0f);
    EXPECT_EQ(wide.x, 2.0f);
    EXPECT_EQ(wide.y, 1.0f);
    EXPECT_EQ(tall.x, 1.0f);
    EXPECT_EQ(tall.y, 2.0f);
    EXPECT_EQ(square.x, 1.0f);
    EXPECT_EQ(square.y, 1.0f);
}

TEST_F(ParticleSystem2DNSTest, DialogOffersThreeToolsAndDrivesTheSettings) {
    TestProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    CDXUTComboBox* tools = d.GetComboBox(ParticleSystem2DNS::IDC_TOOL);
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->GetNumItems(), 3u);
    EXPECT_EQ(tools->GetItem(0)->strText, "Velocity Field");
    EXPECT_EQ(tools->GetItem(2)->strText, "Rotation");
    // The tool list stays disabled until the mini window is switched on below.
    EXPECT_FALSE(tools->GetEnabled());

    d.GetCheckBox(ParticleSystem2DNS::IDC_MINIWINDOW)->SetChecked(true);
    p.UserEvent(ParticleSystem2DNS::IDC_MINIWINDOW);
    EXPECT_TRUE(p.GetMiniWindow());
    EXPECT_TRUE(tools->GetEnabled());
    tools->SetSelectedByIndex(2);
    p.UserEvent(ParticleSystem2DNS::IDC_TOOL);
    EXPECT_EQ(p.GetSolver().m_iTool, 2);

    // The slider counts in units of 10^-5, so position 5 means a maximum error of 0.00005.
    d.GetSlider(ParticleSystem2DNS::IDC_MAX_ERROR)->SetValue(5);
    p.UserEvent(ParticleSystem2DNS::IDC_MAX_ERROR);
    EXPECT_FLOAT_EQ(p.GetMaxError(), 5e-5f);
    EXPECT_EQ(d.GetStatic(ParticleSystem2DNS::IDC_MAX_ERROR_LABEL)->GetTextString(),
              "Max Error 10^-5 * 5");

    // Cleared by hand so that the check below proves the event itself marks the structures for
    // rebuilding.
    p.m_bStructuresDirty = false;
    p.UserEvent(ParticleSystem2DNS::IDC_EMBEDDED_RK);
    EXPECT_TRUE(p.m_bEmbeddedRK);
    EXPECT_TRUE(p.m_bStructuresDirty);
    EXPECT_EQ(p.AdvectPass(false), 2);
    p.m_bShowRKError = true;
    p.m_bUseColor = true;
    // Pass 5 is reached with embedded stepping, error display and colour all on, and true passed
    // in; before that, false gave pass 2.
    EXPECT_EQ(p.AdvectPass(true), 5);

    p.m_iStructureStyle = 0;
    p.m_bShadedLines = false;
    EXPECT_EQ(p.GetStructurePass(), 1);
    p.m_iStructureStyle = 1;
    EXPECT_EQ(p.GetStructurePass(), 2);
    EXPECT_TRUE(p.IsStructureStyleSupported(1));
    EXPECT_FALSE(p.IsStructureStyleSupported(2));
}

TEST_F(ParticleSystem2DNSTest, ShowErrorWithoutColourWarnsEveryTime) {
    TestProject p;
    p.m_bUseColor = false;
    p.SetShowRKError(true);
    // Repeats the call with the setting already on: the warning must not depend on a change of
    // state.
    p.SetShowRKError(true);
    int warnings = 0;
    for (const auto& r : m_modal.records()) {
        // The comparison adds 1 for a matching record and 0 for others, so unrelated messages
        // don't disturb the count.
        warnings += r.caption == "Warning" && r.text == "Make sure 'Use color' is enabled.";
    }
    EXPECT_EQ(warnings, 2);
}

TEST_F(ParticleSystem2DNSTest, ExtrusionDepthRescalesTheBox) {
    TestProject p;
    p.SetExtrusionDepth(2.5f);
    EXPECT_FLOAT_EQ(p.GetFieldScaleMatrix().m[2][2], 2.5f);
    // Zero is taken as it is, not clamped to a minimum, and flattens the box completely.
    p.SetExtrusionDepth(0.0f);
    EXPECT_EQ(p.GetFieldScaleMatrix().m[2][2], 0.0f);
}

TEST_F(ParticleSystem2DNSTest, RefusedProjectFileIsReportedAndTheProjectStillRuns) {
    const fs::path nsp = m_dir / "broken.nsp";
    // The file ends after these nine characters, so the load finds nothing behind them.
    std::ofstream(nsp, std::ios::binary) << "NS2D_PROJ";
    TestProject p;
    // The load returns true even for a refused file; the failure shows only in the recorded
    // message, and the default project takes over.
    EXPECT_TRUE(p.LoadProject(nsp.string().c_str()));
    EXPECT_TRUE(p.IsLoaded());
    // Has to stop the test when nothing was recorded, because the next lines index the first
    // record.
    ASSERT_FALSE(m_modal.records().empty());
    EXPECT_EQ(m_modal.records()[0].caption, "Load Error");
    EXPECT_NE(m_modal.records()[0].text.find("broken.nsp"), std::string::npos);
    // 80 emitters, the field width of 126 and tool 0 are the defaults, showing that nothing half
    // read was kept.
    EXPECT_EQ(p.GetNSProject().GetEmitterCount(), 80);
    EXPECT_EQ(p.GetFieldSize().x, 126.0f) << "the default scene without a .nsc";
    EXPECT_EQ(p.GetSolver().m_iTool, 0);
}

} // namespace
