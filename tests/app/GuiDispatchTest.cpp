// The GUI event dispatch with a recording project: each control calls the project operation
// its action names with the mapped value and rewrites its label; hotkeys reach the same
// actions; the modal actions open their windows outside full screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/DialogSync.h"
#include "app/Handlers.h"
#include "app/KeyTransforms.h"
#include "app/Ui.h"
#include "platform/os/Modal.h"
#include "tests/app/RecordingProject.h"

namespace {

using apptest::RecordingProject;

// Puts the slider where a user's drag would leave it. The tests still call Fire afterwards,
// because the dispatch is what reads this value back, maps it and passes it to the project.
void Slider(CDXUTDialog& d, int id, int value) { d.GetSlider(id)->SetValue(value); }
void Check(CDXUTDialog& d, int id, bool state) { d.GetCheckBox(id)->SetChecked(state); }
const char* Label(CDXUTDialog& d, int id) { return d.GetStatic(id)->GetText(); }

class DispatchTest : public ::testing::Test {
protected:
    // The recording project replaces whatever g_pParticleSystem held after InitApp, so each test
    // starts with an empty call list. The fixture never deletes the project itself; a test that
    // deletes it early also has to null the global before TearDown runs.
    void SetUp() override {
        InitApp();
        project = new RecordingProject();
        g_pParticleSystem = project;
        os::SetModal(&modal);
    }
    // The scripted modal is a member of this fixture, so the os layer must let go of its address
    // before the fixture is destroyed.
    void TearDown() override {
        os::SetModal(nullptr);
        CleanupApp();
    }
    // Passes neither a control nor a dialog, so a handler has to look its control up by id and
    // read the state from there. Tests therefore set the slider or check box first and fire
    // second.
    void Fire(int id) { OnGUIEvent(EVENT_BUTTON_CLICKED, id, nullptr, nullptr); }
    RecordingProject* project = nullptr;
    os::ScriptedModal modal;
};

// One row of the table: prepare puts the control into its state, calls is the exact record
// expected from firing id, and the last three fields describe an optional label check. Rows with
// fewer initialisers leave labelDialog null, which skips that check.
struct ActionCase {
    const char* name;
    int id;
    std::function<void()> prepare;
    // Holds the mapped values, not the slider positions. Particle count 10 gives 2^10 = 1024 per
    // side, so 1024 * 1024 = 1048576 in the label. Structure count is an exponent shared by both
    // sides: 5 gives 4 * 8 = 32, with the odd factor of two going to the second side. Step size
    // divides by 100 (150 gives 1.5) and collision distance by 10000 (250 gives 0.025).
    std::vector<std::string> calls;
    // Named separately from the control because the label can sit in another dialog: the step
    // slider 41 belongs to the lines dialog, while its row checks label 61 in the particles
    // dialog.
    CDXUTDialog* labelDialog = nullptr;
    int labelId = 0;
    const char* label = nullptr;
};

// gtest finds this overload through the argument's namespace and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class ActionTableTest : public DispatchTest, public ::testing::WithParamInterface<ActionCase> {};

// Each row runs as its own test with a fresh SetUp, so rows cannot influence one another and may
// stand in any order. Comparing whole vectors checks the order of the calls as well as the absence
// of extra ones.
TEST_P(ActionTableTest, ControlCallsItsProjectOperation) {
    const ActionCase& c = GetParam();
    if (c.prepare) {
        c.prepare();
    }
    // Drops anything recorded while preparing, so that the comparison covers the single Fire
    // below.
    project->calls.clear();
    Fire(c.id);
    EXPECT_EQ(project->calls, c.calls);
    if (c.labelDialog != nullptr) {
        EXPECT_STREQ(Label(*c.labelDialog, c.labelId), c.label);
    }
}

// These hold only addresses of global dialogs, so the table can be built during static
// initialisation, before InitApp has run. The control lookups sit inside the lambdas and run in
// the test body, after SetUp.
CDXUTDialog* const P = &g_ParticlesDlg;
CDXUTDialog* const T = &g_TabPagesDlg;
CDXUTDialog* const L = &g_LinesDlg;

// clang-format off
const ActionCase kActions[] = {
    {"particle count", 7, [] { Slider(*P, 7, 10); }, {"SetParticleCount(1024,1024)"}, P, 6, "Particle Count 1048576"},
    {"point sprites", 9, [] { Check(*P, 9, true); }, {"SetPointSprites(1)"}},
    {"depth sort", 10, [] { Check(*T, 10, true); }, {"SetDepthSort(1)"}},
    {"particle size", 12, [] { P->GetSlider(12)->SetRange(0, 64); Slider(*P, 12, 7); }, {"SetParticleParameters(7,0,500)"}, P, 11, "Particle Size 7"},
    {"lifetime", 14, [] { Slider(*P, 14, 1234); }, {"SetParticleParameters(50,0,1234)"}, P, 13, "Particle Lifetime 1234"},
    {"advect", 15, [] { Check(*P, 15, true); }, {"SetAdvect(1)"}},
    {"use colour off", 24, [] { Check(*T, 24, false); }, {"SetUseColor(0)"}},
    {"collisions", 26, [] { Check(*T, 26, true); }, {"SetCollisions(1)"}},
    {"collision distance", 28, [] { Slider(*T, 28, 250); }, {"SetCollisionDistance(0.025)"}, T, 27, "Collision Distance 0.025"},
    {"draw particles", 29, nullptr, {"SetDrawMode(0)", "SetStructureStyle(0)"}},
    {"draw lines", 30, nullptr, {"SetDrawMode(1)", "SetStructureStyle(0)"}},
    {"draw both", 31, nullptr, {"SetDrawMode(2)", "SetStructureStyle(0)"}},
    {"stream lines", 33, nullptr, {"SetStructureStyle(0)"}},
    {"stream balls", 34, nullptr, {"SetStructureStyle(1)"}},
    {"stream ribbons", 35, nullptr, {"SetStructureStyle(2)"}},
    {"structure length", 37, [] { Slider(*L, 37, 500); }, {"SetStructureLength(500)"}, L, 36, "Structure Length 500"},
    {"structure count 5", 39, [] { Slider(*L, 39, 5); }, {"SetStructureCount(4,8)"}, L, 38, "Structure Count 32"},
    {"structure count 3", 39, [] { Slider(*L, 39, 3); }, {"SetStructureCount(2,4)"}, L, 38, "Structure Count 8"},
    {"structure count 10", 39, [] { Slider(*L, 39, 10); }, {"SetStructureCount(32,32)"}, L, 38, "Structure Count 1024"},
    {"structure step", 41, [] { Slider(*L, 41, 150); }, {"SetStepSize(1.5)"}, P, 61, "Step Size 1.5"},
    {"ball size", 43, [] { Slider(*L, 43, 3000); }, {"SetBallRibbonSize(3000)"}},
    {"random structure start", 46, [] { Check(*L, 46, true); }, {"SetRandomStructureStart(1)"}},
    {"shaded lines", 47, [] { Check(*L, 47, true); }, {"SetShadedLines(1)"}},
    {"lazy lines off", 48, [] { Check(*L, 48, false); }, {"SetLazyLines(0)"}},
    {"structure advect", 49, [] { Check(*L, 49, true); }, {"SetAdvect(1)"}},
    {"aligned sprites", 50, [] { Check(*T, 50, true); }, {"SetAlignedSprites(1)", "SetPointSprites(1)"}},
    {"lambda 2", 52, [] { Check(*T, 52, true); }, {"SetUseColor(1)", "SetLambda2(1)"}},
    {"shaded points", 53, [] { Check(*T, 53, true); }, {"SetUseColor(1)", "SetShadedPoints(1)"}},
    {"position colour", 54, [] { Check(*T, 54, true); }, {"SetUseColor(1)", "SetPositionColor(1)"}},
    {"transparency 0", 56, [] { Slider(*P, 56, 0); }, {"SetTransparency(0)"}, P, 55, "Tranparency 100%"},
    {"transparency 255", 56, [] { Slider(*P, 56, 255); }, {"SetTransparency(1)"}, P, 55, "Tranparency 0%"},
    {"L2 scale", 58, [] { Slider(*T, 58, 1000); }, {"SetLambda2Scale(1000)"}},
    {"aligned scale", 60, [] { Slider(*T, 60, 7); }, {"SetAlignedParticleScale(7)"}},
    {"particle step", 62, [] { Slider(*P, 62, 50); }, {"SetStepSize(0.5)"}, L, 40, "Step Size 0.5"},
    {"random start off", 63, [] { Check(*T, 63, false); }, {"SetRandomStart(0)"}},
    {"show start geometry off", 64, [] { Check(*T, 64, false); }, {"SetShowStartGeometry(0)"}},
    {"reset particles", 65, nullptr, {"ResetParticles()"}},
    {"colour palette", 68, [] { Check(*T, 68, true); }, {"SetColorPalette(1)"}},
    {"lifetime variance", 76, [] { Slider(*T, 76, 60); }, {"SetLifetimeVariance(0.6)"}, T, 77, "Lifetime Variance 60%"},
    {"curl scale", 92, [] { Slider(*L, 92, 40); }, {"SetCurlScale(40)"}},
    {"reset start grid", 94, nullptr, {"SetStartGeometry(null)"}},
    {"ambient", 96, [] { Slider(*T, 96, 255); }, {"SetAlignedAmbient(1)"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(EveryAction, ActionTableTest, ::testing::ValuesIn(kActions),
                         [](const auto& tp) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name and requires the names to be unique. Only spaces are converted
                             // here ("use colour off" becomes "use_colour_off"), so a new row's
                             // name must keep to letters, digits and spaces.
                             std::string n = tp.param.name;
                             for (char& ch : n) {
                                 ch = (ch == ' ' ? '_' : ch);
                             }
                             return n;
                         });

TEST_F(DispatchTest, LabelsAndStaticsAndUnknownIdsDoNothing) {
    for (int id : {6, 11, 13, 22, 27, 32, 36, 38, 40, 42, 55, 57, 59, 61, 77, 83, 85, 87, 89, 91,
                   95, 100, 102, 118, 120, 124, 500, 0, -1}) {
        // Cleared for each id so that a failure names the id that caused it and not a later one.
        project->calls.clear();
        Fire(id);
        EXPECT_TRUE(project->calls.empty()) << id;
    }
    EXPECT_TRUE(modal.records().empty());
}

// Some settings have a control in two dialogs. Firing one of them has to update its twin as well,
// otherwise the other page would show a stale value and its next click would act on that. Advect
// is checked in both directions, 15 to 49 and back.
TEST_F(DispatchTest, MirroredControlsShowOneSetting) {
    Check(*P, 15, true);
    Fire(15);
    EXPECT_TRUE(L->GetCheckBox(49)->GetChecked());
    Check(*L, 49, false);
    Fire(49);
    EXPECT_FALSE(P->GetCheckBox(15)->GetChecked());

    Slider(*L, 41, 150);
    Fire(41);
    EXPECT_EQ(P->GetSlider(62)->GetValue(), 150);
    EXPECT_STREQ(Label(*L, 40), "Step Size 1.5");

    // A click on either "Bounding Box (B)" inverts the flag; both check boxes show it.
    ASSERT_TRUE(g_bShowBoundingBox);
    Check(*L, 44, false);
    Fire(44);
    EXPECT_FALSE(g_bShowBoundingBox);
    EXPECT_FALSE(T->GetCheckBox(16)->GetChecked());
    // Nothing ticks box 16 before this call; it still shows the false written by the previous
    // click. The flag nevertheless becomes true, because the handler negates the flag and does not
    // copy the box.
    Fire(16);
    EXPECT_TRUE(g_bShowBoundingBox);
    EXPECT_TRUE(L->GetCheckBox(44)->GetChecked());
    // "Overlay BBox" on the View page ticks the structure dialog's too; a second click clears.
    Fire(25);
    EXPECT_TRUE(g_bOverlayBoundingBox);
    EXPECT_TRUE(L->GetCheckBox(45)->GetChecked());
    Fire(25);
    EXPECT_FALSE(g_bOverlayBoundingBox);
    EXPECT_FALSE(L->GetCheckBox(45)->GetChecked());
}

// Follows one project through three mode changes, so the expected calls of each step depend on the
// mode left on by the step before. An "off" call appears only for a mode that is on at that
// moment.
TEST_F(DispatchTest, ColouringModesExcludeOneAnother) {
    Check(*T, 52, true);
    Fire(52);
    ASSERT_TRUE(project->GetLambda2());
    // Unticks "Use Color" by hand so that the check further down can tell that choosing a
    // colouring mode ticks it again.
    Check(*T, 24, false);
    project->calls.clear();
    Check(*T, 54, true);
    Fire(54);
    // "Use Color" first, then lambda-2 off, then position colouring on.
    EXPECT_EQ(project->calls, (std::vector<std::string>{"SetUseColor(1)", "SetLambda2(0)",
                                                        "SetPositionColor(1)"}));
    EXPECT_TRUE(T->GetCheckBox(24)->GetChecked());
    EXPECT_FALSE(T->GetCheckBox(52)->GetChecked());
    // Shaded points switch position colour off; switching a mode off only clears it.
    project->calls.clear();
    // Position colour is still on from the step above and lambda-2 is already off, hence one "off"
    // call for position colour and none for lambda-2.
    Check(*T, 53, true);
    Fire(53);
    EXPECT_EQ(project->calls, (std::vector<std::string>{"SetUseColor(1)", "SetPositionColor(0)",
                                                        "SetShadedPoints(1)"}));
    project->calls.clear();
    Check(*T, 53, false);
    Fire(53);
    EXPECT_EQ(project->calls, (std::vector<std::string>{"SetShadedPoints(0)"}));
}

TEST_F(DispatchTest, HiddenLambda2HotkeyDoesNothingOnProjectsWithoutLambda2) {
    // Makes the fake report no lambda-2 support. Position colour is switched on first because it
    // is the mode a wrongly accepted lambda-2 request would clear.
    project->lambda2 = false;
    Check(*T, 54, true);
    Fire(54);
    project->calls.clear();
    Check(*T, 52, true); // as its hotkey leaves it
    Fire(52);
    EXPECT_TRUE(project->calls.empty());
    // The hotkey has already ticked the box by the time the event arrives, so refusing the action
    // also means unticking it; otherwise the box would show a mode that is not active.
    EXPECT_FALSE(T->GetCheckBox(52)->GetChecked());
    EXPECT_TRUE(project->GetPositionColor());
}

// Aligned sprites depend on point sprites: turning 50 on turns 9 on, and turning 9 off turns 50
// off. In both directions the clicked control's own operation comes first and the dependent one
// follows.
TEST_F(DispatchTest, PointSpritesAndAlignedSpritesChain) {
    Check(*T, 50, true);
    Fire(50);
    EXPECT_TRUE(P->GetCheckBox(9)->GetChecked());
    project->calls.clear();
    Check(*P, 9, false);
    Fire(9);
    EXPECT_EQ(project->calls,
              (std::vector<std::string>{"SetPointSprites(0)", "SetAlignedSprites(0)"}));
    EXPECT_FALSE(T->GetCheckBox(50)->GetChecked());
}

TEST_F(DispatchTest, CountAndLengthAlreadyInForceChangeNothing) {
    Slider(*P, 7, 6);
    Fire(7);
    project->calls.clear();
    // A sentinel text. Rewriting the label with the same count would otherwise look just like
    // leaving it alone.
    P->GetStatic(6)->SetText("untouched");
    Fire(7);
    EXPECT_TRUE(project->calls.empty());
    EXPECT_STREQ(Label(*P, 6), "untouched");

    Slider(*L, 39, 4);
    Fire(39);
    project->calls.clear();
    Fire(39);
    EXPECT_TRUE(project->calls.empty());
    Slider(*L, 37, 300);
    Fire(37);
    project->calls.clear();
    Fire(37);
    EXPECT_TRUE(project->calls.empty());
}

TEST_F(DispatchTest, ApplicationFlagsAndModesNeedNoProject) {
    // The global is nulled along with the delete, since both the dispatch and the cleanup in
    // TearDown can still look at it.
    delete g_pParticleSystem;
    g_pParticleSystem = nullptr;
    // The View page's flags follow their check boxes with or without a project.
    Check(*T, 23, false);
    Fire(23);
    EXPECT_FALSE(g_bShowAxes);
    Fire(16);
    EXPECT_FALSE(g_bShowBoundingBox);
    EXPECT_FALSE(L->GetCheckBox(44)->GetChecked());
    Check(*T, 98, true);
    Fire(98);
    EXPECT_TRUE(g_bTrackMouse);
    // Everything else waits for a project.
    Slider(*P, 7, 9);
    Fire(7);
    EXPECT_EQ(g_nParticleCount, 0);
    EXPECT_STREQ(Label(*P, 6), "Particle Count 1024");
    // Radio 18 would select drag mode 2; mode 1 staying in force shows that drag modes also wait
    // for a project.
    Fire(18);
    EXPECT_EQ(g_iMouseDragMode, 1);
}

TEST_F(DispatchTest, DragModesTabsResetsAndVistrelFlags) {
    for (int id = 17; id <= 21; ++id) {
        // The radio ids are consecutive, so the mode is the id minus 16: 17 gives 1 and 21 gives
        // 5.
        Fire(id);
        EXPECT_EQ(g_iMouseDragMode, id - 16);
    }
    Fire(73);
    EXPECT_EQ(g_iCurrentTab, 3);
    Check(*T, 98, true);
    Fire(98);
    EXPECT_TRUE(g_bTrackMouse);
    // This box has the opposite sense to its flag: unticked means g_bNoMeshScaling is true.
    Check(*T, 99, false);
    Fire(99);
    EXPECT_TRUE(g_bNoMeshScaling);

    // Moves every transform off its default so that a reset can be seen. A factor of 5 is 5 * 0.01
    // = 0.05, giving a sample scale of 1.05 on one axis. The joystick keeps its own scale and
    // rotation beside the key transforms, and a reset has to restore both.
    g_SampleShift.HandleKey(VK_RIGHT, WM_KEYDOWN, 5.0f);
    g_SampleScale.HandleKey(VK_UP, WM_KEYDOWN, 5.0f);
    g_SceneShift.HandleKey(VK_UP, WM_KEYDOWN, 5.0f);
    g_vJoySampleScale = math::Vector3(2, 2, 2);
    g_mJoySceneRotation = math::MatrixScaling(2, 2, 2);
    Fire(67); // "Reset Sample" leaves the scene alone
    EXPECT_EQ(g_SampleShift.GetValue(), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(g_SampleScale.GetValue(), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(g_vJoySampleScale, math::Vector3(1, 1, 1));
    EXPECT_NE(g_SceneShift.GetValue()[1], 0.0f);
    Fire(66);
    EXPECT_EQ(g_SceneShift.GetValue(), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(g_mJoySceneRotation, math::MatrixIdentity());
}

TEST_F(DispatchTest, HotkeysReachTheSameActionsAsClicks) {
    bool noFurther = false;
    // Sends the press together with its release, as a real keystroke does, so no key is left down
    // for the next one.
    auto key = [&](UINT vk) {
        MsgProc(nullptr, WM_KEYDOWN, vk, 0, &noFurther, nullptr);
        MsgProc(nullptr, WM_KEYUP, vk, 0, &noFurther, nullptr);
    };
    key('D'); // "Depth Sort (D)", on a hidden page
    key('P');
    key('A');
    EXPECT_EQ(project->calls,
              (std::vector<std::string>{"SetDepthSort(1)", "SetCollisions(1)", "SetAdvect(1)"}));
    // In "Draw Lines" the structure dialog takes the keys.
    Fire(30);
    // Firing 30 records its own draw mode and structure style calls, which must not mix with those
    // of the hotkeys. Afterwards R gives 1 and Z gives 0 because a hotkey flips its box, and the
    // lazy lines box starts ticked.
    project->calls.clear();
    key('R');
    key('Z');
    EXPECT_EQ(project->calls,
              (std::vector<std::string>{"SetRandomStructureStart(1)", "SetLazyLines(0)"}));
    // In "Draw Both" neither dialog gets messages: their hotkeys do nothing.
    Fire(31);
    project->calls.clear();
    key('R');
    key('D');
    EXPECT_TRUE(project->calls.empty());
}

// The extension comparison is case sensitive, so "sprite.X" goes to the texture loader like a path
// with no extension at all.
TEST_F(DispatchTest, SpriteFileChoosesAtlasMeshOnlyForLowerCaseX) {
    const struct {
        const char* path;
        const char* call;
    } cases[] = {{"media/arrow.x", "SetAtlasMesh(media/arrow.x)"},
                 {"media/sprite.X", "LoadSpriteTexture(media/sprite.X)"},
                 {"media/sprite.png", "LoadSpriteTexture(media/sprite.png)"},
                 {"media/noextension", "LoadSpriteTexture(media/noextension)"}};
    for (const auto& c : cases) {
        project->calls.clear();
        // The answer has to be queued before Fire, since the file dialog asks for it while the
        // handler is running.
        modal.PushFile(std::string(c.path));
        Fire(51);
        EXPECT_EQ(project->calls, (std::vector<std::string>{c.call}));
    }
    project->calls.clear();
    modal.PushFile(std::nullopt); // cancelled
    Fire(51);
    EXPECT_TRUE(project->calls.empty());
    const std::vector<os::ModalRecord> records = modal.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().caption, "Load Sprite");
    ASSERT_EQ(records.back().filters.size(), 8u);
    EXPECT_EQ(records.back().filters[0].pattern, "*.x;*.png;*.bmp;*.jpg;*.tga;*.dds");
}

TEST_F(DispatchTest, StartPositionsClearRandomStartOrShowTheError) {
    modal.PushFile(std::string("seed.x"));
    Fire(93);
    EXPECT_EQ(project->calls,
              (std::vector<std::string>{"SetStartGeometry(seed.x)", "SetRandomStart(0)"}));
    EXPECT_FALSE(T->GetCheckBox(63)->GetChecked());

    // The first load left this box unticked. Ticking it again makes it visible that a failed load
    // neither clears it nor calls SetRandomStart.
    Check(*T, 63, true);
    project->startGeometryResult = false;
    project->calls.clear();
    modal.PushFile(std::string("broken.x"));
    Fire(93);
    EXPECT_EQ(project->calls, (std::vector<std::string>{"SetStartGeometry(broken.x)"}));
    EXPECT_TRUE(T->GetCheckBox(63)->GetChecked()); // keeps its state
    const std::vector<os::ModalRecord> records = modal.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, os::ModalRecord::Kind::Message);
    EXPECT_EQ(records.back().text, "Could not load startup positions");
    EXPECT_EQ(records.back().caption, "Error");
}

TEST_F(DispatchTest, BackgroundColourDialogKeepsAlphaAndCustomColours) {
    // The 0.5 is chosen to tell truncation from rounding: 0.5 * 255 = 127.5 becomes 0x7F, where
    // rounding would give 0x80. The alpha of 0.25 differs from the 0xFF in the picked colour, so
    // taking over the picked alpha would show.
    g_vBackgroundColor2 = math::Vector4(1.0f, 0.5f, 0.0f, 0.25f);
    modal.PushColor(0xFF336699u);
    Fire(79);
    EXPECT_FLOAT_EQ(g_vBackgroundColor2.x, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(g_vBackgroundColor2.y, 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(g_vBackgroundColor2.z, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(g_vBackgroundColor2.w, 0.25f);
    // The dialog opened with the old colour, each component times 255 truncated.
    const std::vector<os::ModalRecord> records = modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].initialArgb & 0x00FFFFFFu, 0xFF7F00u);
    // Cancelled: unchanged.
    const math::Vector4 before = g_vBackgroundColor1;
    modal.PushColor(std::nullopt);
    Fire(78);
    EXPECT_EQ(g_vBackgroundColor1, before);
}

TEST_F(DispatchTest, AboutBoxHasSeventeenLines) {
    const std::string text = ComposeAboutText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos, so the length is huge and substr stops at the end of the
        // text. That line is stored before the loop breaks, which makes 17 lines out of 16
        // newlines.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // An assertion and not an expectation, because the fixed indices below would run past the
    // vector if there were fewer lines.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(lines[0], "Strevane");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The next
    // check requires something after the prefix.
    EXPECT_EQ(lines[1].rfind("Version Info:", 0), 0u);
    EXPECT_GT(lines[1].size(), std::string("Version Info:").size());
    EXPECT_EQ(lines[3], "This system uses the following technologies:");
    EXPECT_EQ(lines[4], "- Tarnwell");
    EXPECT_EQ(lines[5], "- Vistrel");
    EXPECT_EQ(lines[6], "- Quenlar");
    EXPECT_EQ(lines[7], "- Ostrand");
    EXPECT_EQ(lines[9], "Lead Developer:");
    EXPECT_EQ(lines[12], "Developers:");
    for (int empty : {2, 8, 11}) {
        EXPECT_TRUE(lines[std::size_t(empty)].empty()) << empty;
    }
    // Only checked for not being empty, so the names can change without touching the test; adding
    // or removing one changes the line count.
    for (int named : {10, 13, 14, 15, 16}) {
        EXPECT_FALSE(lines[std::size_t(named)].empty()) << named;
    }
    Fire(5);
    const std::vector<os::ModalRecord> records = modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, text);
    EXPECT_EQ(records[0].caption, "Strevane 0.81");
    EXPECT_EQ(records[0].buttons, os::MessageButtons::Ok);
}

TEST_F(DispatchTest, JoystickCallWithoutControlUsesTheCheckBoxState) {
    Check(*P, 15, true);
    // Uses event code 0 instead of the click code. The result has to be the same as for a click:
    // the handler takes the new state from check box 15.
    OnGUIEvent(0, 15, nullptr, nullptr);
    EXPECT_EQ(project->calls, (std::vector<std::string>{"SetAdvect(1)"}));
}

} // namespace
