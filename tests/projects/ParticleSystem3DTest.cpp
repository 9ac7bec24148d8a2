/*
 * Runs the vector-field project without a graphics device and checks its loading rules, the effect
 * of its settings controls and its choice of advection pass. Field files that consist of a header
 * are written to a temporary folder, and message boxes go to a scripted modal whose records can be
 * counted. A control is changed in the dialog first and UserEvent is sent afterwards, since the
 * project reads the control while it handles the event. TestProject opens protected members, so a
 * test can set a state directly and look at a flag that has no getter.
 */
#include "projects/ParticleSystem3D.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/framework/WindowMessages.h"
#include "platform/os/Modal.h"

namespace {

namespace fs = std::filesystem;

/// A project with the dialog events and the protected state the tests look at.
class TestProject : public ParticleSystem3D {
public:
    using ParticleSystem3D::m_bEmbeddedRK;
    using ParticleSystem3D::m_bStructuresDirty;
    using ParticleSystem3D::m_bShowRKError;
    using ParticleSystem3D::m_bUseColor;
    using ParticleSystem3D::m_f4FieldSize;
    using ParticleSystem3D::m_vFieldScale;

    /// The event a user's change of the control would raise.
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
};

// Each test gets its own folder and its own modal, so message counts start at zero and files of
// one test are not seen by another.
class ParticleSystem3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the name of the running test, which keeps tests apart when they run
        // at the same time as separate processes.
        m_dir = fs::temp_directory_path() /
                ("strevane_ps3d_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(m_dir);
        // From here on messages are recorded in m_modal, so a load error does not wait for a user.
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The modal is detached before the fixture and its m_modal member are destroyed, otherwise
        // the global pointer would dangle.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    /// A field file with header only (vector-quantised types carry no data that is read).
    std::string WriteHeaderOnly(const std::string& name, int x, int y, int z, int components) {
        // Six 32-bit integers, 24 bytes in the byte order of the machine, with the three side
        // lengths first and the component count fourth.
        const std::int32_t header[6] = {x, y, z, components, 16, 2};
        const fs::path p = m_dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
        return p.string();
    }
    std::string StaticText(TestProject& p, int id) {
        CDXUTStatic* s = p.GetSettingsDialog().GetStatic(id);
        // A control that does not exist gives a text no label has, so the comparison fails with a
        // readable message where a null pointer would crash.
        return s ? s->GetTextString() : std::string("<missing>");
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(ParticleSystem3DTest, LoadScalesTheLargestSideToOneAndLabelsTheSize) {
    TestProject p;
    ASSERT_TRUE(p.LoadProject(WriteHeaderOnly("big.field", 200, 100, 50, 3).c_str()));
    EXPECT_TRUE(p.IsLoaded());
    // Each side is divided by the largest one: 200/200 = 1, 100/200 = 0.5 and 50/200 = 0.25.
    const math::Matrix& s = p.GetFieldScaleMatrix();
    EXPECT_FLOAT_EQ(s(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(s(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(s(2, 2), 0.25f);
    EXPECT_EQ(StaticText(p, ParticleSystem3D::IDC_FIELD_SIZE), "Field Size: 200 100 50 (3)");
    // The component count 3 appears in the label only; the fourth value of the size stays 0.
    EXPECT_EQ(p.m_f4FieldSize, math::Vector4(200, 100, 50, 0));
    // Companions are looked for beside the project file under the same name.
    EXPECT_EQ(p.GetMeshPath(), (m_dir / "big.x").string());
    EXPECT_EQ(p.GetTexturePath(), (m_dir / "big.png").string());
}

TEST_F(ParticleSystem3DTest, InverseFieldScale) {
    TestProject p;
    ASSERT_TRUE(p.LoadProject(WriteHeaderOnly("g.field", 100, 50, 25, 4).c_str()));
    math::Vector3 v;
    // The inverse is the largest side over each side: 100/100 = 1, 100/50 = 2 and 100/25 = 4.
    p.GetInverseFieldScale(&v);
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    EXPECT_FLOAT_EQ(v.y, 2.0f);
    EXPECT_FLOAT_EQ(v.z, 4.0f);
}

TEST_F(ParticleSystem3DTest, FailedLoadLeavesTheProjectUnloadedWithoutNaN) {
    TestProject p;
    EXPECT_FALSE(p.LoadProject((m_dir / "absent.field").string().c_str()));
    EXPECT_FALSE(p.IsLoaded());
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].caption, "Load Error");
    // The getters must give finite numbers even with no field loaded, because a size of zero would
    // otherwise end up as a divisor.
    math::Vector3 v;
    p.GetInverseFieldScale(&v);
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    math::Matrix clip, view, invTrans;
    p.GetFieldViewMatrices(&clip, &view, &invTrans);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(std::isfinite(clip(r, c)) && std::isfinite(invTrans(r, c)));
        }
    }
    // A good file after a bad one loads.
    EXPECT_TRUE(p.LoadProject(WriteHeaderOnly("ok.field", 8, 8, 8, 3).c_str()));
}

TEST_F(ParticleSystem3DTest, SettingsDialogActions) {
    TestProject p;
    CDXUTDialog& d = p.GetSettingsDialog();

    // Typing "2" into the y box takes effect at once and marks the structures.
    p.m_bStructuresDirty = false;
    // The text alone is not enough; the scale is taken over when the event is handled.
    d.GetEditBox(ParticleSystem3D::IDC_FIELD_SCALE_Y)->SetText("2");
    p.UserEvent(ParticleSystem3D::IDC_FIELD_SCALE_Y);
    EXPECT_FLOAT_EQ(p.GetFieldScale4().y, 2.0f);
    EXPECT_TRUE(p.m_bStructuresDirty);
    // Text that is not a number leaves the scale as it was; so does a size scale of 0.
    for (const char* bad : {"abc", "", "2x", "1e", "nan"}) {
        // The flag is cleared in each round, so a mark left by an earlier text cannot hide or fake
        // a result. "2x" and "1e" start with a digit and must still be refused, so the whole text
        // has to be a number, and "nan" must not get through either.
        p.m_bStructuresDirty = false;
        d.GetEditBox(ParticleSystem3D::IDC_FIELD_SCALE_Y)->SetText(bad);
        p.UserEvent(ParticleSystem3D::IDC_FIELD_SCALE_Y);
        EXPECT_FLOAT_EQ(p.GetFieldScale4().y, 2.0f) << bad;
        EXPECT_FALSE(p.m_bStructuresDirty) << bad;
    }
    // The matrix is captured once before the bad texts; comparing all of it also shows that no
    // other axis has moved.
    const math::Matrix fieldWorld = [&] {
        math::Matrix m;
        p.GetFieldWorldMatrix(&m);
        return m;
    }();
    for (const char* bad : {"0", "-1", "abc"}) {
        d.GetEditBox(ParticleSystem3D::IDC_FIELD_SIZE_SCALE_X)->SetText(bad);
        p.UserEvent(ParticleSystem3D::IDC_FIELD_SIZE_SCALE_X);
        math::Matrix m;
        p.GetFieldWorldMatrix(&m);
        EXPECT_EQ(m, fieldWorld) << bad;
    }

    // The max error slider.
    d.GetSlider(ParticleSystem3D::IDC_MAX_ERROR)->SetValue(250);
    // The slider counts in steps of 10^-5: 250 gives 0.0025 and the 1000 below gives 0.01.
    p.UserEvent(ParticleSystem3D::IDC_MAX_ERROR);
    EXPECT_FLOAT_EQ(p.GetMaxError(), 0.0025f);
    EXPECT_EQ(StaticText(p, ParticleSystem3D::IDC_MAX_ERROR_LABEL), "Max Error 10^-5 * 250");
    d.GetSlider(ParticleSystem3D::IDC_MAX_ERROR)->SetValue(1000);
    p.UserEvent(ParticleSystem3D::IDC_MAX_ERROR);
    EXPECT_FLOAT_EQ(p.GetMaxError(), 0.01f);

    // The mini-window view combo follows the mini-window check box.
    CDXUTComboBox* combo = d.GetComboBox(ParticleSystem3D::IDC_MINIWINDOW_VIEW);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->GetEnabled());
    d.GetCheckBox(ParticleSystem3D::IDC_MINIWINDOW)->SetChecked(true);
    p.UserEvent(ParticleSystem3D::IDC_MINIWINDOW);
    EXPECT_TRUE(combo->GetEnabled());
    EXPECT_TRUE(p.GetMiniWindow());
    d.GetCheckBox(ParticleSystem3D::IDC_MINIWINDOW)->SetChecked(false);
    p.UserEvent(ParticleSystem3D::IDC_MINIWINDOW);
    EXPECT_FALSE(combo->GetEnabled());

    // Integrator radio buttons.
    p.UserEvent(ParticleSystem3D::IDC_EMBEDDED_RK);
    EXPECT_TRUE(p.m_bEmbeddedRK);
    // Sending the event is enough here, as each radio button stands for one fixed value of the
    // flag.
    p.UserEvent(ParticleSystem3D::IDC_EULER);
    EXPECT_FALSE(p.m_bEmbeddedRK);

    // "Scale Mesh" follows its check box, which starts on.
    EXPECT_TRUE(p.GetScaleMesh());
    d.GetCheckBox(ParticleSystem3D::IDC_SCALE_MESH)->SetChecked(false);
    p.UserEvent(ParticleSystem3D::IDC_SCALE_MESH);
    EXPECT_FALSE(p.GetScaleMesh());
}

TEST_F(ParticleSystem3DTest, SizeScaleIgnoresNonPositiveIntermediateText) {
    TestProject p;
    CDXUTEditBox* box = p.GetSettingsDialog().GetEditBox(ParticleSystem3D::IDC_FIELD_SIZE_SCALE_X);
    for (const char* typed : {"0", "0.", "0.5"}) {
        // Plays the keystrokes of "0.5" one after another: "0" and "0." are both zero and are
        // passed over, and only the last text sets the scale.
        box->SetText(typed);
        p.UserEvent(ParticleSystem3D::IDC_FIELD_SIZE_SCALE_X);
    }
    EXPECT_FLOAT_EQ(p.m_vFieldScale.x, 0.5f);
    box->SetText("-3");
    p.UserEvent(ParticleSystem3D::IDC_FIELD_SIZE_SCALE_X);
    // A negative number leaves the last good value, 0.5, in place.
    EXPECT_FLOAT_EQ(p.m_vFieldScale.x, 0.5f);
}

TEST_F(ParticleSystem3DTest, AdvectionPassFollowsIntegratorAndErrorColouring) {
    TestProject p;
    struct Case {
        bool rk, error, color, dirs;
        int pass;
    };
    // clang-format off
    const Case cases[] = {
        {false, false, true,  false, 0}, {false, false, true, true, 1},
        {false, true,  true,  false, 0},
        {true,  false, true,  false, 2}, {true,  false, true, true, 3},
        {true,  true,  true,  false, 4}, {true,  true,  true, true, 5},
        {true,  true,  false, false, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The pass is 0 for Euler, 2 for embedded RK and 4 for RK with error colouring, plus 1
        // when directions are written. Error colouring counts only together with RK and colour:
        // rk, error and dirs with colour give 4 + 1 = 5, while rk and error without colour fall
        // back to 2.
        p.m_bEmbeddedRK = c.rk;
        p.m_bShowRKError = c.error;
        p.m_bUseColor = c.color;
        EXPECT_EQ(p.AdvectPass(c.dirs), c.pass) << c.rk << c.error << c.color << c.dirs;
    }
}

TEST_F(ParticleSystem3DTest, ShowRKErrorWarnsWithoutUseColor) {
    TestProject p;
    p.m_bUseColor = false;
    p.SetShowRKError(true);
    // The warning does not block the switch: the flag is set although colour is off.
    EXPECT_TRUE(p.m_bShowRKError);
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].text, "Make sure 'Use color' is enabled.");
    EXPECT_EQ(m_modal.records()[0].caption, "Warning");
    // Switching off without a device touches no surface.
    p.SetShowRKError(false);
    EXPECT_FALSE(p.m_bShowRKError);
}

TEST_F(ParticleSystem3DTest, DescriptionExtensionAndStructureRules) {
    TestProject p;
    EXPECT_STREQ(p.GetProjectDescription(), "3D Vectorfield Project");
    EXPECT_STREQ(p.GetFileExtension(), "field");
    EXPECT_TRUE(p.IsStructureStyleSupported(0));
    EXPECT_TRUE(p.IsStructureStyleSupported(2));
    // Style 3 lies just past the supported range that the two checks above sample at 0 and 2.
    EXPECT_FALSE(p.IsStructureStyleSupported(3));
    EXPECT_EQ(MaxDimension(64, 200, 10), 200);
}

} // namespace
