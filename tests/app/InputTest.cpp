// Keyboard-driven transforms, the mouse drag modes, the keyboard shortcuts with UI move mode,
// and the order in which a message reaches its receivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "app/App.h"
#include "app/KeyTransforms.h"
#include "app/Services.h"
#include "app/Ui.h"
#include "platform/framework/DXUT.h"
#include "tests/app/RecordingProject.h"

namespace {

using V3 = std::array<float, 3>;

::testing::AssertionResult Near(const V3& a, const V3& b) {
    // Compares each component with an absolute tolerance of 1e-5, a thousandth of the 0.01 key
    // step, so float rounding passes and a missing or doubled step does not.
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a[std::size_t(i)] - b[std::size_t(i)]) > 1e-5f) {
            return ::testing::AssertionFailure()
                   << "(" << a[0] << ", " << a[1] << ", " << a[2] << ") vs (" << b[0] << ", "
                   << b[1] << ", " << b[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(KeyTransforms, KeysMoveTheirAxesByTheStep) {
    const struct {
        const char* name;
        // pairs[i] names the key pair that drives axis i: 0 is right/left, 1 is up/down, 2 is page
        // up/down. flips[i] reverses axis i. With {1, 1, 2} both x and y ask for up/down, yet only
        // x moves, so the first matching axis takes the key; right/left then drives nothing and is
        // reported as not handled.
        V3 pairs, flips; // as ints
        UINT key;
        UINT msg;
        float factor;
        bool handled;
        V3 value;
    } cases[] = {
        {"right", {0, 1, 2}, {0, 0, 0}, VK_RIGHT, WM_KEYDOWN, 1, true, {0.01f, 0, 0}},
        {"left", {0, 1, 2}, {0, 0, 0}, VK_LEFT, WM_KEYDOWN, 1, true, {-0.01f, 0, 0}},
        {"up", {0, 1, 2}, {0, 0, 0}, VK_UP, WM_KEYDOWN, 1, true, {0, 0.01f, 0}},
        {"down", {0, 1, 2}, {0, 0, 0}, VK_DOWN, WM_KEYDOWN, 1, true, {0, -0.01f, 0}},
        {"page up", {0, 1, 2}, {0, 0, 0}, VK_PRIOR, WM_KEYDOWN, 1, true, {0, 0, 0.01f}},
        {"page down", {0, 1, 2}, {0, 0, 0}, VK_NEXT, WM_KEYDOWN, 1, true, {0, 0, -0.01f}},
        {"key up message", {0, 1, 2}, {0, 0, 0}, VK_RIGHT, WM_KEYUP, 1, false, {0, 0, 0}},
        {"key outside the table", {0, 1, 2}, {0, 0, 0}, 'A', WM_KEYDOWN, 1, false, {0, 0, 0}},
        {"flipped x", {0, 1, 2}, {1, 0, 0}, VK_LEFT, WM_KEYDOWN, 1, true, {0.01f, 0, 0}},
        {"flipped x, right", {0, 1, 2}, {1, 0, 0}, VK_RIGHT, WM_KEYDOWN, 1, true, {-0.01f, 0, 0}},
        {"up/down drives x", {1, 1, 2}, {0, 0, 0}, VK_UP, WM_KEYDOWN, 1, true, {0.01f, 0, 0}},
        {"right drives nothing", {1, 1, 2}, {0, 0, 0}, VK_RIGHT, WM_KEYDOWN, 1, false, {0, 0, 0}},
        {"negative factor", {0, 1, 2}, {0, 0, 0}, VK_RIGHT, WM_KEYDOWN, -3, true, {-0.03f, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new object per row, so each value starts at zero and equals one step of 0.01 times the
        // factor.
        KEYSHIFT shift;
        shift.SetKeyPairs(int(c.pairs[0]), int(c.pairs[1]), int(c.pairs[2]));
        shift.SetFlips(int(c.flips[0]), int(c.flips[1]), int(c.flips[2]));
        EXPECT_EQ(shift.HandleKey(c.key, c.msg, c.factor), c.handled) << c.name;
        EXPECT_TRUE(Near(shift.GetValue(), c.value)) << c.name;
        EXPECT_EQ(shift.GetMatrix(), math::MatrixTranslation(c.value[0], c.value[1], c.value[2]))
            << c.name;
    }
}

TEST(KeyTransforms, ScaleStartsAtOneAndIsNotClamped) {
    KEYSCALE scale;
    EXPECT_TRUE(Near(scale.GetValue(), {1, 1, 1}));
    EXPECT_EQ(scale.GetMatrix(), math::MatrixIdentity());
    // 150 steps of 0.01 are 1.5, and Page Down subtracts: 1 - 1.5 = -0.5. The scale passes through
    // zero and becomes a mirroring.
    EXPECT_TRUE(scale.HandleKey(VK_NEXT, WM_KEYDOWN, 150.0f));
    EXPECT_TRUE(Near(scale.GetValue(), {1, 1, -0.5f}));
    EXPECT_EQ(scale.GetMatrix(), math::MatrixScaling(1, 1, -0.5f));
    // Through the base interface the scaling is rebuilt, not a translation.
    KEYSHIFT& base = scale;
    base.HandleKey(VK_RIGHT, WM_KEYDOWN, 100.0f);
    EXPECT_EQ(scale.GetMatrix(), math::MatrixScaling(2, 1, -0.5f));

    KEYSHIFT shift;
    shift.SetFromMatrix(math::MatrixTranslation(1, 2, 3));
    EXPECT_TRUE(Near(shift.GetValue(), {1, 2, 3}));
    EXPECT_EQ(shift.GetMatrix(), math::MatrixTranslation(1, 2, 3));
    // Only the scaling part is taken over. The translation (5, 6, 7) is dropped, so the matrix
    // rebuilt from the value is a pure scaling.
    scale.SetFromMatrix(math::MatrixScaling(2, 3, 4) * math::MatrixTranslation(5, 6, 7));
    EXPECT_TRUE(Near(scale.GetValue(), {2, 3, 4}));
    EXPECT_EQ(scale.GetMatrix(), math::MatrixScaling(2, 3, 4));
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() /
                 ("strevane_input_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder); // "uisetup.dat" is written here
        InitApp();
        // Round sizes for the drag tests: 500 px across is half the width, and 70 px down is a
        // tenth of the height.
        desc.Width = 1000;
        desc.Height = 700;
        // The global points into this fixture, so TearDown has to null it before the fixture goes
        // away.
        g_pBackBufferSurfaceDesc = &desc;
        // These transforms are globals that outlive a test; assigning fresh objects clears the
        // values as well as the key pairs and flips left by an earlier one.
        g_SceneShift = KEYSHIFT();
        g_SampleShift = KEYSHIFT();
        g_SampleScale = KEYSCALE();
        g_VolumeShift = KEYSHIFT();
        g_VolumeScale = KEYSCALE();
        g_bUIMoveMode = false;
        g_iUIMoveAnchor = 0;
    }
    void TearDown() override {
        g_pBackBufferSurfaceDesc = nullptr;
        g_bUIMoveMode = false;
        CleanupApp();
        // The working directory has to move back before the folder it points at is removed.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    // Returns the flag MsgProc sets when a receiver has consumed the message, so true means that
    // nobody further down the line gets it.
    bool Send(UINT msg, WPARAM w, LPARAM l = 0) {
        bool noFurther = false;
        MsgProc(nullptr, msg, w, l, &noFurther, nullptr);
        return noFurther;
    }
    // Calls the shortcut handler directly with a key press, so neither the dialogs nor the key
    // transforms see this key. Tests of the whole message path use Send.
    void Key(UINT vk, bool alt = false) { KeyboardProc(vk, true, alt, nullptr); }
    // A missing file reads as an empty string, so comparing the contents also shows that the file
    // was written.
    std::string UISetupFile() const {
        std::ifstream in(folder / "uisetup.dat", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path folder, previous;
    gfx::SurfaceDesc desc;
};

TEST_F(InputTest, DragModeChoosesWhichTransformTheKeysMove) {
    // Drag mode 1: keys move the scene.
    EXPECT_TRUE(Send(WM_KEYDOWN, VK_UP));
    EXPECT_TRUE(Near(g_SceneShift.GetValue(), {0, 0.01f, 0}));
    SetMouseDragMode(2);
    EXPECT_TRUE(Send(WM_KEYDOWN, VK_RIGHT));
    // The release is not consumed and adds no second step: the value below is still a single 0.01.
    EXPECT_FALSE(Send(WM_KEYUP, VK_RIGHT));
    EXPECT_TRUE(Near(g_SampleShift.GetValue(), {0.01f, 0, 0}));
    SetMouseDragMode(3);
    Send(WM_KEYDOWN, VK_PRIOR);
    EXPECT_TRUE(Near(g_SampleScale.GetValue(), {1, 1, 1.01f}));
    SetMouseDragMode(4);
    Send(WM_KEYDOWN, VK_LEFT);
    EXPECT_TRUE(Near(g_VolumeShift.GetValue(), {-0.01f, 0, 0}));
    SetMouseDragMode(5);
    Send(WM_KEYDOWN, VK_DOWN);
    EXPECT_TRUE(Near(g_VolumeScale.GetValue(), {1, 0.99f, 1}));
    // In UI move mode the arrows are the anchors', not the transform's.
    g_bUIMoveMode = true;
    // False here means the key was left for the shortcuts, which are the ones that move the
    // anchors.
    EXPECT_FALSE(Send(WM_KEYDOWN, VK_DOWN));
    EXPECT_TRUE(Near(g_VolumeScale.GetValue(), {1, 0.99f, 1}));
}

TEST_F(InputTest, MouseDragsAndTheWheelAreKeyPressesWithAFactor) {
    SetMouseDragMode(2);
    // A move without a button only records the position. It gives the drag below a known starting
    // point of (100, 100).
    MouseProc(false, false, false, false, false, 0, 100, 100, nullptr);
    // The distance is taken as a fraction of the back buffer: 500 / 1000 = 0.5, the same as fifty
    // Right steps of 0.01. Vertically 70 / 700 = 0.1, with a negative sign because screen y grows
    // downwards.
    MouseProc(true, false, false, false, false, 0, 600, 100, nullptr); // 500 px of 1000
    EXPECT_TRUE(Near(g_SampleShift.GetValue(), {0.5f, 0, 0}));
    MouseProc(true, false, false, false, false, 0, 600, 170, nullptr); // 70 px of 700 down
    EXPECT_TRUE(Near(g_SampleShift.GetValue(), {0.5f, -0.1f, 0}));
    // While the last message went into a dialog, drags do nothing.
    g_bDialogBusy = true;
    MouseProc(true, false, false, false, false, 0, 700, 170, nullptr);
    EXPECT_TRUE(Near(g_SampleShift.GetValue(), {0.5f, -0.1f, 0}));
    g_bDialogBusy = false;

    SetMouseDragMode(3);
    // A wheel notch is 120 units and counts as ten steps, so -240 gives 20 * 0.01 = 0.2 off the z
    // scale.
    MouseProc(false, false, false, false, false, -240, 700, 170, nullptr);
    EXPECT_TRUE(Near(g_SampleScale.GetValue(), {1, 1, 0.8f})); // twenty Page Down steps
    MouseProc(false, false, false, false, false, 60, 700, 170, nullptr);
    EXPECT_TRUE(Near(g_SampleScale.GetValue(), {1, 1, 0.85f})); // half a notch: five steps

    // Drag mode 1 leaves the drag and the wheel to the camera.
    SetMouseDragMode(1);
    MouseProc(true, false, false, false, false, 480, 900, 300, nullptr);
    EXPECT_TRUE(Near(g_SceneShift.GetValue(), {0, 0, 0}));
    EXPECT_TRUE(Near(g_SampleShift.GetValue(), {0.5f, -0.1f, 0}));
    // The position is still recorded in drag mode 1; otherwise the first drag after changing the
    // mode would start from an old point and jump.
    EXPECT_EQ(g_iLastMouseX, 900);
    EXPECT_EQ(g_iLastMouseY, 300);

    // Before a device exists nothing happens at all.
    g_pBackBufferSurfaceDesc = nullptr;
    MouseProc(false, false, false, false, false, 0, 5, 5, nullptr);
    EXPECT_EQ(g_iLastMouseX, 900);
}

TEST_F(InputTest, ArrowKeysFollowTheViewDirection) {
    UpdateKeyAxisMapping();
    EXPECT_EQ(g_SampleShift.GetKeyPairs(), (std::array<std::int32_t, 3>{0, 1, 2}));
    EXPECT_EQ(g_SampleShift.GetFlips(), (std::array<std::int32_t, 3>{0, 0, 0}));
    // A quarter turn about y: x points along -z, z along +x.
    g_mJoySceneRotation = math::MatrixRotationY(math::kPi / 2);
    UpdateKeyAxisMapping();
    // The casts give the list a single element type, since the scales are of a class derived from
    // KEYSHIFT. All four sample and volume transforms share one mapping, while the scene shift
    // below keeps its default.
    for (const KEYSHIFT* p : {static_cast<const KEYSHIFT*>(&g_SampleShift),
                              static_cast<const KEYSHIFT*>(&g_SampleScale),
                              static_cast<const KEYSHIFT*>(&g_VolumeShift),
                              static_cast<const KEYSHIFT*>(&g_VolumeScale)}) {
        EXPECT_EQ(p->GetKeyPairs(), (std::array<std::int32_t, 3>{2, 1, 0}));
        EXPECT_EQ(p->GetFlips(), (std::array<std::int32_t, 3>{1, 0, 0}));
    }
    EXPECT_EQ(g_SceneShift.GetKeyPairs(), (std::array<std::int32_t, 3>{0, 1, 2}));
    // Page Up now moves the sample along -x.
    SetMouseDragMode(2);
    // Page up/down is pair 2, which now drives x, and the flip of x turns +0.01 into -0.01.
    Send(WM_KEYDOWN, VK_PRIOR);
    EXPECT_TRUE(Near(g_SampleShift.GetValue(), {-0.01f, 0, 0}));
}

TEST_F(InputTest, FunctionKeysSelectDragModesAndTheirRadios) {
    Key(VK_F6);
    EXPECT_EQ(g_iMouseDragMode, 2);
    EXPECT_TRUE(g_MouseDlg.GetRadioButton(18)->GetChecked());
    EXPECT_FALSE(g_MouseDlg.GetRadioButton(17)->GetChecked());
    Key(VK_F7);
    EXPECT_EQ(g_iMouseDragMode, 3);
    EXPECT_TRUE(g_MouseDlg.GetRadioButton(19)->GetChecked());
    // Shift selects the volume modes even without a volume (the radios stay hidden).
    framework::InjectMessage(WM_KEYDOWN, VK_SHIFT, 0);
    Key(VK_F6);
    EXPECT_EQ(g_iMouseDragMode, 4);
    EXPECT_TRUE(g_MouseDlg.GetRadioButton(20)->GetChecked());
    EXPECT_FALSE(g_MouseDlg.GetRadioButton(20)->GetVisible());
    Key(VK_F7);
    EXPECT_EQ(g_iMouseDragMode, 5);
    framework::InjectMessage(WM_KEYUP, VK_SHIFT, 0);
    Key(VK_F5);
    EXPECT_EQ(g_iMouseDragMode, 1);
    EXPECT_TRUE(g_MouseDlg.GetRadioButton(17)->GetChecked());
    EXPECT_FALSE(g_MouseDlg.GetRadioButton(21)->GetChecked());
}

TEST_F(InputTest, ShortcutsToggleStatusTextInterfaceAndJoystick) {
    Key('T');
    EXPECT_TRUE(g_bShowStatusText);
    Key('U');
    EXPECT_FALSE(g_bUIVisible);
    EXPECT_FALSE(g_MainDlg.IsMouseInputEnabled());
    Key('U');
    EXPECT_TRUE(g_bUIVisible);
    Key(VK_F11);
    EXPECT_TRUE(g_bJoystickOn);
    Key(VK_F11);
    // Key releases and keys after a message a dialog consumed do nothing.
    KeyboardProc('T', false, false, nullptr);
    EXPECT_TRUE(g_bShowStatusText);
    // Status text is on at this point, so an accepted T would switch it off; it staying on shows
    // the key was ignored.
    g_bDialogBusy = true;
    Key('T');
    EXPECT_TRUE(g_bShowStatusText);
    g_bDialogBusy = false;
}

TEST_F(InputTest, UIMoveModeMovesAnchorsAndWritesThemOnEveryKey) {
    Key(VK_F10, true);
    EXPECT_TRUE(g_bUIMoveMode);
    EXPECT_TRUE(g_bShowStatusText);
    // Alt+F7 selects the particle dialog and, going on to the shortcuts, drag mode 3.
    Key(VK_F7, true);
    EXPECT_EQ(g_iUIMoveAnchor, 2);
    EXPECT_EQ(g_iMouseDragMode, 3);
    Key(VK_RIGHT); // already at the right edge
    EXPECT_EQ(g_DialogAnchors[2].iHorizontal, 2);
    // The file holds a horizontal and a vertical value for each of five anchors, from 0 to 2.
    // Anchor 2 is the third pair, "2 2". The key press changed nothing because the anchor was
    // already at the limit, yet the file is written.
    EXPECT_EQ(UISetupFile(), "2 0 2 2 2 2 0 2 1 0 ");
    Key(VK_LEFT);
    EXPECT_EQ(g_DialogAnchors[2].iHorizontal, 1);
    EXPECT_EQ(UISetupFile(), "2 0 2 2 1 2 0 2 1 0 ");
    // Vertical positions are limited as well: Down stays at 2, then three Ups go 1, 0, 0.
    Key(VK_DOWN); // at the bottom already
    Key(VK_UP);
    Key(VK_UP);
    Key(VK_UP);
    EXPECT_EQ(g_DialogAnchors[2].iVertical, 0);
    // Alt+F9 is the project's settings dialog; Alt+F10 saves, keeps the selection, ends.
    Key(VK_F9, true);
    EXPECT_EQ(g_iUIMoveAnchor, 4);
    Key(VK_LEFT);
    EXPECT_EQ(g_DialogAnchors[4].iHorizontal, 0);
    // Removed so that its return can only come from the closing Alt+F10. In the text below the
    // third pair is now "1 0" and the fifth "0 0".
    std::filesystem::remove(folder / "uisetup.dat");
    Key(VK_F10, true);
    EXPECT_FALSE(g_bUIMoveMode);
    EXPECT_EQ(g_iUIMoveAnchor, 4);
    EXPECT_EQ(UISetupFile(), "2 0 2 2 1 0 0 2 0 0 ");
    // Outside UI move mode nothing is written.
    std::filesystem::remove(folder / "uisetup.dat");
    Key(VK_LEFT);
    EXPECT_FALSE(std::filesystem::exists(folder / "uisetup.dat"));
}

TEST_F(InputTest, HiddenInterfaceTakesNoClicksButKeepsItsHotkeys) {
    // This fixture has no project of its own. The test hands the pointer to the global and keeps a
    // plain copy for its checks.
    auto* project = new apptest::RecordingProject();
    g_pParticleSystem = project;
    SetUIVisible(true);
    EXPECT_TRUE(g_ParticlesDlg.IsMouseInputEnabled());
    SetUIVisible(false);
    for (CDXUTDialog* d : {&g_MainDlg, &g_ParticlesDlg, &g_TabPagesDlg, &g_LinesDlg, &g_MouseDlg,
                           &project->GetSettingsDialog()}) {
        EXPECT_FALSE(d->IsMouseInputEnabled());
    }
    // A click where "Hide UI (U)" was reaches nobody.
    g_MainDlg.SetLocation(825, 5);
    const LPARAM at = MAKELPARAM(825 + 40, 5 + 106 + 10);
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, MK_LBUTTON, at));
    EXPECT_FALSE(Send(WM_LBUTTONUP, 0, at));
    EXPECT_FALSE(g_bUIVisible);
    EXPECT_FALSE(g_bDialogBusy);
    // The hotkey of "Depth Sort (D)" still acts.
    Send(WM_KEYDOWN, 'D');
    EXPECT_TRUE(project->GetDepthSort());
    // Without a loaded project only the main dialog takes the mouse.
    project->loaded = false;
    SetUIVisible(true);
    EXPECT_TRUE(g_MainDlg.IsMouseInputEnabled());
    EXPECT_FALSE(g_ParticlesDlg.IsMouseInputEnabled());
}

} // namespace

namespace {

TEST_F(InputTest, F2OpensTheDeviceSettingsWhichCloseThemselvesOnF2) {
    // Press and release are both sent before the check, so the settings have to survive the
    // release of the key that opened them. The second press alone closes them.
    Send(WM_KEYDOWN, VK_F2);
    Send(WM_KEYUP, VK_F2);
    EXPECT_TRUE(g_SettingsDlg.IsActive());
    // While open they take every message: no shortcut or dialog sees F2.
    Send(WM_KEYDOWN, VK_F2);
    EXPECT_FALSE(g_SettingsDlg.IsActive());
}

} // namespace
