// Keeping the dialogs and a new project consistent: what a new project takes from the dialogs,
// what the dialogs show of it, which controls each project kind hides or disables, the tab
// pages, and that none of it raises a GUI event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/App.h"
#include "app/DialogSync.h"
#include "app/Services.h"
#include "tests/app/RecordingProject.h"

namespace {

using apptest::RecordingProject;

// Total of callbacks seen. It is global, so a test that uses it has to zero it first.
int g_events = 0;
void CountEvent(UINT, int, CDXUTControl*, void*) { ++g_events; }

// Builds the real dialogs with InitApp, then installs a recording project as the current one.
// `project` is a second pointer to the object in g_pParticleSystem and gives tests the recorder's
// own members. TearDown calls nothing but CleanupApp, so a test that deletes the project itself
// must null the global too.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitApp();
        project = new RecordingProject();
        g_pParticleSystem = project;
    }
    void TearDown() override { CleanupApp(); }
    static bool Visible(CDXUTDialog& d, int id) { return d.GetControl(id)->GetVisible(); }
    RecordingProject* project = nullptr;
};

// Compares the whole call list, so the order and the repeated SetBallRibbonSize both matter.
// Slider 28 at 250 gives 250/10000 = 0.025, slider 41 at 150 gives 1.5, slider 39 at 5 gives 2^5 =
// 32 structures as 4 by 8, and slider 7 at 4 gives a side of 2^4 = 16. The ambient value is slider
// 96's starting 50 over 255.
TEST_F(SyncTest, NewProjectTakesTheDialogSettingsInOrder) {
    g_TabPagesDlg.GetSlider(28)->SetValue(250);
    g_TabPagesDlg.GetCheckBox(10)->SetChecked(true);
    g_TabPagesDlg.GetCheckBox(52)->SetChecked(true);
    g_LinesDlg.GetSlider(43)->SetValue(3000);
    g_LinesDlg.GetSlider(39)->SetValue(5);
    g_LinesDlg.GetSlider(37)->SetValue(300);
    g_LinesDlg.GetSlider(41)->SetValue(150);
    g_LinesDlg.GetSlider(92)->SetValue(7);
    g_ParticlesDlg.GetSlider(7)->SetValue(4);
    g_iDrawMode = 1;
    ApplyDialogsToProject();
    const std::vector<std::string> expected = {
        "SetCollisionDistance(0.025)", "SetDepthSort(1)", "SetBallRibbonSize(3000)",
        "SetLambda2(1)", "SetDrawMode(1)", "SetStructureCount(4,8)", "SetStructureLength(300)",
        "SetBallRibbonSize(3000)", "SetShadedLines(0)", "SetLazyLines(1)",
        "SetRandomStructureStart(0)", "SetStepSize(1.5)", "SetLambda2Scale(200000)",
        "SetAlignedSprites(0)", "SetAlignedParticleScale(1)", "SetParticleCount(16,16)",
        "SetAlignedAmbient(0.19607843)", "SetCurlScale(7)"};
    EXPECT_EQ(project->calls, expected);
    // The collision label shows the distance the project got.
    EXPECT_STREQ(g_TabPagesDlg.GetStatic(27)->GetText(), "Collision Distance 0.025");
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(61)->GetText(), "Step Size 1.5");

    // A project that has particles keeps its count; one without lambda-2 is not asked.
    project->calls.clear();
    project->lambda2 = false;
    ApplyDialogsToProject();
    for (const std::string& c : project->calls) {
        EXPECT_EQ(c.rfind("SetParticleCount", 0), std::string::npos) << c;
        // The open bracket keeps SetLambda2Scale from matching; rfind with position 0 tests only
        // the start of the string.
        EXPECT_EQ(c.rfind("SetLambda2(", 0), std::string::npos) << c;
        EXPECT_EQ(c.rfind("SetStructureCount", 0), std::string::npos) << c; // already in force
    }
}

// A 64 by 64 texture makes 4096 particles, and slider 7 holds the exponent of the side, 2^6 = 64.
// Transparency 0.5 puts slider 56 at 0.5 * 256 = 128, and the label shows the rest of the range
// cut to a whole percent: 1 - 128/255 = 0.498, so 49.
TEST_F(SyncTest, DialogsShowTheProjectsValues) {
    project->setTextureSize(64, 64);
    project->setTransparencyValue(0.5f);
    project->setLifetimeVarianceValue(0.33f);
    project->SetParticleParameters(12, 64, 900);
    project->SetAdvect(true);
    project->SetUseColor(false);
    // Cleared first, so that the later check proves the sync set it.
    g_LinesDlg.GetCheckBox(49)->SetChecked(false);
    SyncDialogsFromProject();
    EXPECT_EQ(g_nParticleCount, 4096);
    EXPECT_EQ(g_ParticlesDlg.GetSlider(7)->GetValue(), 6);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(6)->GetText(), "Particle Count 4096");
    EXPECT_EQ(g_ParticlesDlg.GetSlider(14)->GetValue(), 900);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(11)->GetText(), "Particle Size 12");
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(13)->GetText(), "Particle Lifetime 900");
    EXPECT_EQ(g_ParticlesDlg.GetSlider(56)->GetValue(), 128);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(55)->GetText(), "Tranparency 49%");
    EXPECT_EQ(g_TabPagesDlg.GetSlider(76)->GetValue(), 33);
    EXPECT_STREQ(g_TabPagesDlg.GetStatic(77)->GetText(), "Lifetime Variance 33%");
    EXPECT_FALSE(g_TabPagesDlg.GetCheckBox(24)->GetChecked());
    EXPECT_TRUE(g_ParticlesDlg.GetCheckBox(15)->GetChecked());
    EXPECT_TRUE(g_LinesDlg.GetCheckBox(49)->GetChecked()); // the mirrored check box too

    // Transparency 1: the slider at its top (256 clamped to 255) and 0%.
    project->setTransparencyValue(1.0f);
    SyncDialogsFromProject();
    EXPECT_EQ(g_ParticlesDlg.GetSlider(56)->GetValue(), 255);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(55)->GetText(), "Tranparency 0%");
}

// After the name come four capabilities given to the recorder, then three expectations about the
// dialogs. Bit s of `styleMask` stands for radio button 33 + s, so 7 allows three styles, 3 only
// the first two and 0 none.
struct KindCase {
    const char* name;
    bool structures, drawBoth, lambda2;
    int styleMask;
    bool radios, bothRadio, lambdaShown;
};

// SyncTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ProjectKindTest : public SyncTest, public ::testing::WithParamInterface<KindCase> {};

// Starts from draw mode 2 and style 2, which only the first kind supports. The sync therefore has
// to fall back for the others: the mode to 0, and with mask 3 the style to 0 as well.
TEST_P(ProjectKindTest, ControlsFollowTheCapabilities) {
    const KindCase& k = GetParam();
    project->structures = k.structures;
    project->drawBoth = k.drawBoth;
    project->lambda2 = k.lambda2;
    project->styleMask = k.styleMask;
    g_iDrawMode = 2;       // "Draw Both" was chosen
    g_iStructureStyle = 2; // with ribbons
    g_LinesDlg.GetRadioButton(35)->SetChecked(true);
    SyncDialogsFromProject();
    EXPECT_EQ(Visible(g_MainDlg, 29), k.radios);
    EXPECT_EQ(Visible(g_MainDlg, 30), k.radios);
    EXPECT_EQ(Visible(g_MainDlg, 31), k.bothRadio);
    EXPECT_EQ(g_iDrawMode, k.bothRadio ? 2 : 0);
    for (int id : {52, 57, 58}) {
        EXPECT_EQ(Visible(g_TabPagesDlg, id), k.lambdaShown) << id;
    }
    if (k.structures) {
        for (int s = 0; s < 3; ++s) {
            // With mask 3 the third button gives (3 >> 2) & 1 = 0: disabled, yet still visible.
            EXPECT_EQ(g_LinesDlg.GetControl(33 + s)->GetEnabled(), (k.styleMask >> s) & 1) << s;
            EXPECT_TRUE(Visible(g_LinesDlg, 33 + s)) << s;
        }
    }
    if (k.styleMask == 3) {
        // Ribbons unsupported: "Stream Lines" selected, lines kept for later.
        EXPECT_TRUE(g_LinesDlg.GetRadioButton(33)->GetChecked());
        EXPECT_FALSE(g_LinesDlg.GetRadioButton(35)->GetChecked());
        EXPECT_EQ(g_iStructureStyle, 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProjectKindTest,
    ::testing::Values(
        KindCase{"Volume3D", true, true, true, 7, true, true, true},
        KindCase{"Flat2D", true, false, false, 3, true, false, false},
        KindCase{"ParticlesOnly", false, false, false, 0, false, false, false}),
    [](const auto& tp) { return std::string(tp.param.name); });
// clang-format on

TEST_F(SyncTest, DrawLinesWithStreamBallsSendsBoth) {
    // Set directly, without an event, so the radio event below is what sends it. Control 30
    // chooses mode 1, and the style must follow the mode in that order.
    g_iStructureStyle = 1;
    project->calls.clear();
    OnGUIEvent(EVENT_RADIOBUTTON_CHANGED, 30, nullptr, nullptr);
    EXPECT_EQ(project->calls,
              (std::vector<std::string>{"SetDrawMode(1)", "SetStructureStyle(1)"}));
}

TEST_F(SyncTest, TabPagesShowOnePageAndItsColour) {
    SelectTab(3);
    EXPECT_EQ(g_iCurrentTab, 3);
    for (int id : {23, 16, 25, 78, 79}) {
        EXPECT_TRUE(Visible(g_TabPagesDlg, id)) << id;
    }
    for (int id : {59, 60, 24, 52, 57, 58, 77, 27, 80, 97}) {
        EXPECT_FALSE(Visible(g_TabPagesDlg, id)) << id;
    }
    D3DCOLOR c[4];
    g_TabPagesDlg.GetBackgroundColors(c);
    // Colours are ARGB with alpha 0x80, about half. Index 0 belongs to the upper part, red; 2 and
    // 3 belong to the lower part, which is blue on this page and yellow on page 0.
    EXPECT_EQ(c[0], 0x80FF0000u);
    EXPECT_EQ(c[2], 0x800000FFu);
    EXPECT_EQ(c[3], 0x800000FFu);

    // Back to page 0 on a project without lambda-2: its controls stay hidden.
    project->lambda2 = false;
    SelectTab(0);
    EXPECT_TRUE(Visible(g_TabPagesDlg, 59));
    EXPECT_FALSE(Visible(g_TabPagesDlg, 52));
    // Without a project the lambda-2 controls keep their last visibility.
    delete g_pParticleSystem;
    // The global must not keep the deleted object's address, because SelectTab and CleanupApp
    // still run after this. `project` dangles from here on, so the rest of the test must not touch
    // it.
    g_pParticleSystem = nullptr;
    // Leaves page 0 and returns, so its controls are hidden and shown again with no project to
    // ask.
    SelectTab(5);
    SelectTab(0);
    EXPECT_FALSE(Visible(g_TabPagesDlg, 52));
    EXPECT_TRUE(Visible(g_TabPagesDlg, 24));
    // An index outside the pages hides every page and keeps the colours.
    SelectTab(9);
    g_TabPagesDlg.GetBackgroundColors(c);
    EXPECT_EQ(c[2], 0x80FFFF00u);
    EXPECT_FALSE(Visible(g_TabPagesDlg, 24));
}

TEST_F(SyncTest, ProgrammaticChangesRaiseNoEvents) {
    for (CDXUTDialog* d : {&g_MainDlg, &g_LinesDlg, &g_ParticlesDlg, &g_TabPagesDlg, &g_MouseDlg}) {
        // Puts the counter in place of the dialogs' handler, so a raised event is counted and not
        // acted on.
        d->SetCallback(CountEvent);
    }
    g_events = 0;
    project->setTextureSize(32, 32);
    // Advect starts off, so the sync has to change check boxes; without a real change a count of
    // zero would prove little.
    project->SetAdvect(true);
    g_iDrawMode = 1;
    ApplyDialogsToProject();
    SyncDialogsFromProject();
    SelectTab(4);
    SelectTab(0);
    EXPECT_EQ(g_events, 0);
}

} // namespace
