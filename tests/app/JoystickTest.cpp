// The joystick on a fake controller: hats, smoothing, space-mouse mode, button actions and the
// drag modes; "joystick.dat" reading and writing; the set-up dialog's controls and behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/App.h"
#include "app/JoyHandlerUI.h"
#include "app/Services.h"
#include "app/Ui.h"
#include "platform/os/Joystick.h"
#include "platform/os/Modal.h"

namespace {

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// Binary mode keeps the bytes exact. The parsing tests depend on it, because a text-mode stream on
// Windows would turn each LF into CR LF.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

/// The application with its dialogs and a handler on the fake controller.
class JoystickApp : public ::testing::Test {
protected:
    // The fakes go in before InitApp, so everything created from here on sees them. Whatever
    // handler exists afterwards is deleted before the raw global pointer is overwritten. The
    // default list is then set by hand, so a test starts from ten known actions whatever was
    // loaded before.
    void SetUp() override {
        os::SetJoysticks(&fake);
        os::SetModal(&modal);
        InitApp();
        DeleteJoystickHandler();
        g_pJoyHandlerUI = new JoyHandlerUI(nullptr);
        g_pJoyHandlerUI->Actions() = DefaultJoyActions();
        ResetJoystickFrameState();
        g_bJoystickOn = true;
        g_bDialogBusy = false;
        // The drag mode and the vectors are globals that outlive a test, so the values that mean
        // "nothing moved" are set again here: mode 1, zeros, and a scale of one.
        g_iMouseDragMode = 1;
        g_vJoySceneAngles = {0, 0, 0};
        g_vJoySceneTranslation = {0, 0, 0};
        g_vJoySamplePosition = {0, 0, 0};
        g_vJoySampleScale = {1, 1, 1};
    }
    // The application and the handler go while the fakes are still installed. The fakes are
    // members of this fixture, so the os pointers are cleared last; left set, they would dangle
    // once the test object is destroyed.
    void TearDown() override {
        CleanupApp();
        DeleteJoystickHandler();
        g_bJoystickOn = false;
        os::SetJoysticks(nullptr);
        os::SetModal(nullptr);
    }
    // Finds an action by id, not by position, and returns the first match, so a later duplicate is
    // reached through Actions().back() instead. The reference points into the vector: a push_back
    // or a reload can invalidate it. An unknown id throws, which GoogleTest reports as a failure
    // of the running test.
    JoyAction& Action(std::int32_t id) {
        for (JoyAction& a : g_pJoyHandlerUI->Actions()) {
            if (a.id == id) {
                return a;
            }
        }
        throw std::runtime_error("no such action");
    }
    os::FakeJoystickSystem fake;
    os::ScriptedModal modal;
};

// A hat reports hundredths of a degree clockwise from up, and GetPOVXY turns that into a vector of
// length 1000. So 9000 is full right, (1000, 0), and 4500 gives 1000 * sin 45 = 707.1 on both
// axes, cut to 707.
TEST_F(JoystickApp, HatDirections) {
    const struct {
        std::uint32_t pov;
        std::int32_t x, y;
    } cases[] = {{os::kPovCentred, 0, 0}, {0, 0, 1000},    {9000, 1000, 0},
                 {18000, 0, -1000},       {27000, -1000, 0}, {4500, 707, 707}};
    for (const auto& c : cases) {
        fake.state.povs[1] = c.pov;
        g_pJoyHandlerUI->Poll();
        // Starting from 7 shows that both outputs are written even for a centred hat, where the
        // answer is 0.
        std::int32_t x = 7, y = 7;
        g_pJoyHandlerUI->GetPOVXY(1, &x, &y);
        EXPECT_EQ(x, c.x) << c.pov;
        EXPECT_EQ(y, c.y) << c.pov;
    }
}

TEST_F(JoystickApp, FullDeflectionSmoothsTowardsButNeverReachesTheRange) {
    Action(0).input = 0;
    fake.state.axes[0] = 10000;
    // Each frame takes the integer mean of the last smoothed value and the new reading: (0 +
    // 10000) / 2 = 5000, (5000 + 10000) / 2 = 7500, and later (9375 + 10000) / 2 = 9687, with the
    // half cut off.
    const int expected[] = {5000, 7500, 8750, 9375, 9687, 9843, 9921, 9960, 9980, 9990};
    for (int e : expected) {
        HandleJoystickInput();
        EXPECT_EQ(JoystickFrameState().smoothedAxes[0], e);
    }
    // From 9990 the mean goes 9995, 9997, 9998, 9999 and then stays, since (9999 + 10000) / 2 is
    // cut back to 9999. Twenty more frames are therefore plenty to reach the fixed point, and the
    // input stays just under its limit of 0.125.
    for (int i = 0; i < 20; ++i) {
        HandleJoystickInput();
    }
    EXPECT_EQ(JoystickFrameState().smoothedAxes[0], 9999);
    EXPECT_LT(JoystickFrameState().input[0], 0.125f);
    EXPECT_GT(JoystickFrameState().input[0], 0.1249f);
    EXPECT_LT(g_vJoySceneAngles.x, 0.0f); // Rotate X turns the other way
}

TEST_F(JoystickApp, InputOffOrNoControllerChangesNothing) {
    Action(0).input = 0;
    Action(3).input = 1;
    fake.state.axes[0] = 10000;
    fake.state.axes[1] = 10000;
    // The high bit marks a button as pressed. Action 100 would switch the drag mode to 2, so a
    // mode that is still 1 shows that buttons are ignored along with the axes.
    fake.state.buttons[0] = 0x80;
    Action(100).input = 0;
    g_bJoystickOn = false;
    for (int i = 0; i < 5; ++i) {
        HandleJoystickInput();
    }
    EXPECT_EQ(g_vJoySceneAngles.x, 0.0f);
    EXPECT_EQ(g_vJoySceneTranslation.x, 0.0f);
    EXPECT_EQ(g_iMouseDragMode, 1);
    // With the switch off the controller is not even polled; its readings are not merely thrown
    // away.
    EXPECT_EQ(fake.polls, 0);

    DeleteJoystickHandler();
    // The controller has to be missing before the new handler is built, as that is when this
    // handler looks for it. Input is then switched back on, so that the absent controller is the
    // only thing left to stop the movement.
    fake.attached = false;
    g_pJoyHandlerUI = new JoyHandlerUI(nullptr);
    EXPECT_FALSE(IsJoystickInitialised());
    g_bJoystickOn = true;
    HandleJoystickInput();
    EXPECT_EQ(g_vJoySceneAngles.x, 0.0f);
}

TEST_F(JoystickApp, SpaceMouseTakesFrameToFrameChangesWithTheirSigns) {
    // Ids 0 to 5 are the six movement actions, here tied one to one to axes 0 to 5 so that each
    // expected value belongs to one axis.
    for (std::int32_t id = 0; id < 6; ++id) {
        Action(id).input = id;
    }
    g_pJoyHandlerUI->ShowDialog();
    // Setting the box from code is followed by its event, raised by hand, and then by OK (button
    // 1). OK is needed for the choice to stay: Cancel drops it.
    g_pJoyHandlerUI->GetDialog().GetCheckBox(22)->SetChecked(true);
    g_pJoyHandlerUI->OnGUIEvent(EVENT_CHECKBOX_CHANGED, 22);
    g_pJoyHandlerUI->OnGUIEvent(EVENT_BUTTON_CLICKED, 1);
    ASSERT_TRUE(g_pJoyHandlerUI->IsSpaceMouse());
    fake.state.axes = {10, 20, 30, 40, 50, 60};
    HandleJoystickInput(); // against zeros: one large step
    // Each value is the change since the last frame times 30, with the sign turned on axes 1, 3, 4
    // and 5. Axis 1 goes from 0 to 20 and gives -600; in the next frame it goes from 20 to 21 and
    // gives -30.
    const std::array<std::int32_t, 6> first{300, -600, 900, -1200, -1500, -1800};
    EXPECT_EQ(JoystickFrameState().smoothedAxes, first);
    fake.state.axes = {11, 21, 31, 41, 51, 61};
    HandleJoystickInput();
    const std::array<std::int32_t, 6> second{30, -30, 30, -30, -30, -30};
    EXPECT_EQ(JoystickFrameState().smoothedAxes, second);
    // No averaging happens in this mode. If it did, the 30 of the frame before would leave 15 here
    // instead of 0.
    HandleJoystickInput(); // held still: nothing
    EXPECT_EQ(JoystickFrameState().smoothedAxes, (std::array<std::int32_t, 6>{}));
}

TEST_F(JoystickApp, MoveScaleFollowsTheDragMode) {
    Action(3).input = 0;
    Action(5).input = 2;
    fake.state.axes[0] = 10000;
    fake.state.axes[2] = 10000;
    HandleJoystickInput();
    // The first frame smooths 10000 to 5000, half of the range. The response is cubic, so the
    // input is 0.125 * 0.5 * 0.5 * 0.5 = 0.015625. Scene x then moves by 0.15625 and scene z by
    // 0.0015625.
    const float in = 0.125f * 0.5f * 0.5f * 0.5f;
    EXPECT_FLOAT_EQ(g_vJoySceneTranslation.x, 10.0f * in);
    EXPECT_FLOAT_EQ(g_vJoySceneTranslation.z, in / 10.0f); // a hundred times slower than x
    // Clearing the smoothing makes the next frame a first frame again, with 5000 and the same
    // input. Without this the second mode would see 7500 and the shared expected value would not
    // fit.
    ResetJoystickFrameState();
    g_iMouseDragMode = 2;
    HandleJoystickInput();
    EXPECT_FLOAT_EQ(g_vJoySamplePosition.x, in);
    ResetJoystickFrameState();
    g_iMouseDragMode = 3;
    HandleJoystickInput();
    EXPECT_FLOAT_EQ(g_vJoySampleScale.x, 1.0f + in);
    ResetJoystickFrameState();
    g_iMouseDragMode = 4;
    // Mode 4 leaves the scale vector of mode 3 alone and puts its factor into the scaling matrix
    // instead, so the vector is compared with its value from before the frame.
    const math::Vector3 before = g_vJoySampleScale;
    HandleJoystickInput();
    EXPECT_EQ(g_vJoySampleScale.x, before.x);
    EXPECT_FLOAT_EQ(g_mJoySampleScaling.m[0][0], 1.0f + in);
}

TEST_F(JoystickApp, TheLastActionWithAnIdWinsAndBadInputsGiveNothing) {
    Action(1).input = 0;
    // The second entry has the same id, 1, but reads axis 1, which rests at 0. A zero angle
    // therefore shows that the later entry replaces the first one and that the two are not added
    // up.
    g_pJoyHandlerUI->Actions().push_back(JoyAction{"Second Y", 1, 1, false, false});
    fake.state.axes[0] = 10000; // drives only the first, overridden, action
    HandleJoystickInput();
    EXPECT_EQ(g_vJoySceneAngles.y, 0.0f);
    // Inputs 0 to 7 are the axes and sliders, and 8 to 15 are the x and y of the four hats, so 16
    // is the first number past the end. It must act as no input, and must not bring the first
    // entry back.
    g_pJoyHandlerUI->Actions().back().input = 16;
    HandleJoystickInput();
    EXPECT_EQ(g_vJoySceneAngles.y, 0.0f);
}

// GetPOVXY gives at most 1000 where a stick gives 10000, so the two need different scaling before
// they can turn the scene equally far. The minus sign is there because Rotate X turns the other
// way. The tolerance is one percent of the y angle.
TEST_F(JoystickApp, AHatPushedFullyMovesAsFarAsAStick) {
    Action(0).input = 0; // stick X
    Action(1).input = 8; // POV 0 x
    fake.state.axes[0] = 10000;
    fake.state.povs[0] = 9000;
    for (int i = 0; i < 30; ++i) {
        HandleJoystickInput();
    }
    EXPECT_NEAR(-g_vJoySceneAngles.x, g_vJoySceneAngles.y, 1e-2f * g_vJoySceneAngles.y);
}

TEST_F(JoystickApp, ButtonsFireOnPressOrEveryFrameWithRepeat) {
    Action(102).input = 5; // Move Scene Mode: F5
    Action(100).input = 3; // Move Sample Mode: F6
    Action(103).input = 7;
    CDXUTCheckBox* pAdvect = g_ParticlesDlg.GetCheckBox(15);
    ASSERT_NE(pAdvect, nullptr);
    // The start value is kept because the button toggles the box; the test then holds whichever
    // way the application sets it at first.
    const bool advect = pAdvect->GetChecked();

    fake.state.buttons[3] = 0x80;
    HandleJoystickInput();
    EXPECT_EQ(g_iMouseDragMode, 2);
    // The mode is put back by hand while the button stays down. That makes a second firing
    // visible: without repeat it stays 1, with repeat it returns to 2.
    g_iMouseDragMode = 1;
    HandleJoystickInput(); // held, no repeat
    EXPECT_EQ(g_iMouseDragMode, 1);
    Action(100).repeat = true;
    HandleJoystickInput(); // held, repeat
    EXPECT_EQ(g_iMouseDragMode, 2);

    // Button 3 has to be released first, because its action now repeats and could set mode 2 again
    // in every frame.
    fake.state.buttons[3] = 0;
    Action(101).input = 4;
    fake.state.buttons[4] = 0x80;
    HandleJoystickInput();
    EXPECT_EQ(g_iMouseDragMode, 3);
    // Button 4 is still held here. Its action does not repeat, so it cannot put mode 3 back over
    // the mode 1 that button 5 chooses.
    fake.state.buttons[5] = 0x80;
    HandleJoystickInput();
    EXPECT_EQ(g_iMouseDragMode, 1);

    fake.state.buttons[7] = 0x80;
    HandleJoystickInput();
    EXPECT_EQ(pAdvect->GetChecked(), !advect);
    // The held button must not toggle again, since a second toggle would bring the box back to its
    // first state.
    HandleJoystickInput();
    EXPECT_EQ(pAdvect->GetChecked(), !advect);
}

TEST_F(JoystickApp, ALostDeviceIsReacquiredABoundedNumberOfTimes) {
    fake.state.axes[0] = 1234;
    g_pJoyHandlerUI->Poll();
    // The device stays lost for far more polls than the handler may retry, and each attempt to
    // acquire it fails as well. Poll must give up after kMaxAcquireTries rather than loop, and
    // keep the last good state: 1234, not the 99 now waiting on the fake.
    fake.lostPolls = 1000;
    fake.acquireLost = true;
    fake.state.axes[0] = 99;
    g_pJoyHandlerUI->Poll();
    EXPECT_EQ(fake.acquires, JoyHandler::kMaxAcquireTries);
    EXPECT_EQ(g_pJoyHandlerUI->GetState().axes[0], 1234);
    fake.lostPolls = 0;
    g_pJoyHandlerUI->Poll();
    EXPECT_EQ(g_pJoyHandlerUI->GetState().axes[0], 99);
}

// ---- joystick.dat -----------------------------------------------------------------------

TEST(JoystickFile, TheDefaultListAsWritten) {
    const std::string text = FormatJoyActions(DefaultJoyActions());
    // The text opens with the count, then has five lines for each action: id, input, two flags and
    // the name, all ended by CR LF. An input of -1 means unassigned.
    EXPECT_EQ(text.substr(0, 37), "10\r\n0\r\n-1\r\n0\r\n0\r\nRotate X\r\n1\r\n-1\r\n0\r\n");
    EXPECT_NE(text.find("\r\n103\r\n-1\r\n1\r\n0\r\nAdvection\r\n"), std::string::npos);
    // "Advection" and its CR LF are 9 + 2 = 11 characters, so this proves that nothing follows the
    // last name.
    EXPECT_EQ(text.size(), text.rfind("Advection\r\n") + 11);
    std::vector<JoyAction> back;
    ASSERT_TRUE(ParseJoyActions(text, back));
    EXPECT_EQ(back, DefaultJoyActions());
}

// The count line takes a hex or octal prefix, so "010" asks for 8 actions. The other numbers are
// read leniently: leading blanks are skipped, "12abc" is 12 and "-x" is 0. A flag is true only
// when its number is 1, so "2" is false and "01" is true. Lines missing at the end read as 0 or an
// empty name. A count that is negative, overflows or is as high as 1025 refuses the file.
TEST(JoystickFile, ReadingRules) {
    const struct {
        const char* name;
        std::string text;
        bool ok;
        std::vector<JoyAction> actions;
    } cases[] = {
        {"count 0", "0\n", true, {}},
        {"LF only, 2 is false", "1\n3\n4\n2\n1\nMove\n", true, {{"Move", 3, 4, false, true}}},
        {"hex count", "0x1\r\n7\r\n-1\r\n1\r\n0\r\nB\r\n", true, {{"B", 7, -1, true, false}}},
        {"octal 010 is 8", std::string("010\n") + std::string(40, '\n'), true,
         std::vector<JoyAction>(8, JoyAction{"", 0, 0, false, false})},
        {"short file", "2\n5\n6\n", true,
         {{"", 5, 6, false, false}, {"", 0, 0, false, false}}},
        {"atoi reading", "1\n  12abc\n-x\n1 \n01\nname with\ttab\n", true,
         {{"name with\ttab", 12, 0, true, true}}},
        {"long name", "1\n1\n1\n0\n0\n" + std::string(5000, 'n') + "\n", true,
         {{std::string(5000, 'n'), 1, 1, false, false}}},
        {"empty file", "", true, {}},
        {"binary", std::string("\x01\xff\x00\x10", 4), true, {}},
        {"negative count", "-1\n", false, {}},
        {"count too large", "1025\n", false, {}},
        {"overflowing count", "99999999999999999999\n", false, {}},
        {"huge hex", "0xFFFFFFFFFF\n", false, {}},
    };
    for (const auto& c : cases) {
        // The list starts with one entry of its own. A good parse has to replace it, not append to
        // it, and a refused one has to leave it there.
        std::vector<JoyAction> actions = {JoyAction{"keep", 1, 2, false, false}};
        EXPECT_EQ(ParseJoyActions(c.text, actions), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(actions, c.actions) << c.name;
        } else {
            EXPECT_EQ(actions.size(), 1u) << c.name;
        }
    }
}

TEST_F(JoystickApp, LoadAndSaveThroughTheFile) {
    const std::string path = TempPath("joy-roundtrip.dat");
    // This is a reference to the handler's own list, so the clear below empties the handler and a
    // successful load shows through it. The saved list is a copy for that reason.
    auto& list = g_pJoyHandlerUI->Actions();
    list[0].input = 3;
    list[7].input = 12;
    list[7].repeat = true;
    ASSERT_TRUE(g_pJoyHandlerUI->SaveAssignments(path));
    const std::vector<JoyAction> saved = list;
    list.clear();
    ASSERT_TRUE(g_pJoyHandlerUI->LoadAssignments(path));
    EXPECT_EQ(list, saved);
    EXPECT_EQ(ReadAll(path), FormatJoyActions(saved));

    // A refused file leaves the list as it was; so does a missing one.
    WriteFile(path, "-5\n");
    EXPECT_FALSE(g_pJoyHandlerUI->LoadAssignments(path));
    EXPECT_FALSE(g_pJoyHandlerUI->LoadAssignments(TempPath("no-such-joystick.dat")));
    // This file has 2^20 + 1 = 1,048,577 bytes. It is refused like the others and, as the check on
    // the records shows, without a message; only the failed save further down raises one.
    WriteFile(path, std::string((1u << 20) + 1, '1'));
    EXPECT_FALSE(g_pJoyHandlerUI->LoadAssignments(path));
    EXPECT_EQ(list, saved);
    EXPECT_TRUE(modal.records().empty());

    // A save that cannot be written says so, naming the file.
    const std::string bad = TempPath("no-such-folder/joystick.dat");
    EXPECT_FALSE(g_pJoyHandlerUI->SaveAssignments(bad));
    ASSERT_EQ(modal.records().size(), 1u);
    EXPECT_NE(modal.records()[0].text.find(bad), std::string::npos);
}

TEST(JoystickStartup, BadFilesGiveTheDefaultsOrWhatTheyHold) {
    os::FakeJoystickSystem fake;
    os::SetJoysticks(&fake);
    const auto cwd = std::filesystem::current_path();
    const auto dir = std::filesystem::temp_directory_path() / "joy-startup";
    std::filesystem::create_directories(dir);
    // InitJoystick reads "joystick.dat" from the working directory, so the test moves to a folder
    // of its own and goes back at the end. The checks are EXPECT rather than ASSERT, so a failed
    // one does not skip that return.
    std::filesystem::current_path(dir);
    // A refused count gives the ten defaults, while a valid count is kept even if the file stops
    // early: "2\n1\n" yields two actions. The last text is built with an explicit length of 5
    // because it contains zero bytes, which would otherwise end it.
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {{"-3\n", 10},
                 {"5000\n", 10},
                 {"123456789012\n", 10},
                 {"2\n1\n", 2},
                 {std::string("1\n\0\0\n", 5), 1}};
    for (const auto& c : cases) {
        WriteFile("joystick.dat", c.text);
        InitJoystick();
        EXPECT_EQ(g_pJoyHandlerUI->Actions().size(), c.count) << c.text;
        DeleteJoystickHandler();
    }
    std::filesystem::remove("joystick.dat");
    InitJoystick();
    EXPECT_EQ(g_pJoyHandlerUI->Actions(), DefaultJoyActions());
    DeleteJoystickHandler();
    std::filesystem::current_path(cwd);
    os::SetJoysticks(nullptr);
}

// ---- the set-up dialog ------------------------------------------------------------------

TEST_F(JoystickApp, EveryControlOfTheSetupDialog) {
    // Ids 5 to 20 are one combo box for each input, so the input number is the id minus 5. A null
    // text means that the control's text is not compared.
    const struct {
        int id;
        DXUT_CONTROL_TYPE type;
        const char* text;
        int x, y, w, h;
    } cases[] = {
        {5, DXUT_CONTROL_COMBOBOX, nullptr, 110, 44, 200, 24},
        {6, DXUT_CONTROL_COMBOBOX, nullptr, 110, 68, 200, 24},
        {7, DXUT_CONTROL_COMBOBOX, nullptr, 110, 92, 200, 24},
        {8, DXUT_CONTROL_COMBOBOX, nullptr, 110, 126, 200, 24},
        {9, DXUT_CONTROL_COMBOBOX, nullptr, 110, 150, 200, 24},
        {10, DXUT_CONTROL_COMBOBOX, nullptr, 110, 174, 200, 24},
        {11, DXUT_CONTROL_COMBOBOX, nullptr, 110, 208, 200, 24},
        {12, DXUT_CONTROL_COMBOBOX, nullptr, 110, 232, 200, 24},
        {13, DXUT_CONTROL_COMBOBOX, nullptr, 110, 266, 200, 24},
        {14, DXUT_CONTROL_COMBOBOX, nullptr, 110, 290, 200, 24},
        {15, DXUT_CONTROL_COMBOBOX, nullptr, 110, 314, 200, 24},
        {16, DXUT_CONTROL_COMBOBOX, nullptr, 110, 338, 200, 24},
        {17, DXUT_CONTROL_COMBOBOX, nullptr, 420, 266, 200, 24},
        {18, DXUT_CONTROL_COMBOBOX, nullptr, 420, 290, 200, 24},
        {19, DXUT_CONTROL_COMBOBOX, nullptr, 420, 314, 200, 24},
        {20, DXUT_CONTROL_COMBOBOX, nullptr, 420, 338, 200, 24},
        {1, DXUT_CONTROL_BUTTON, "OK", 30, 378, 73, 31},
        {2, DXUT_CONTROL_BUTTON, "Cancel", 105, 378, 73, 31},
        {3, DXUT_CONTROL_BUTTON, "Load", 180, 378, 73, 31},
        {4, DXUT_CONTROL_BUTTON, "Save", 255, 378, 73, 31},
        {22, DXUT_CONTROL_CHECKBOX, "Spacemouse", 330, 378, 200, 24},
        {21, DXUT_CONTROL_LISTBOX, nullptr, 320, 58, 300, 198},
    };
    CDXUTDialog& d = g_pJoyHandlerUI->GetDialog();
    for (const auto& c : cases) {
        CDXUTControl* p = d.GetControl(c.id, c.type);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->GetX(), c.x) << c.id;
        EXPECT_EQ(p->GetY(), c.y) << c.id;
        EXPECT_EQ(p->GetWidth(), c.w) << c.id;
        EXPECT_EQ(p->GetHeight(), c.h) << c.id;
        if (c.text != nullptr) {
            // In DXUT, buttons and check boxes derive from CDXUTStatic, which makes this cast
            // valid for the rows that have a text.
            EXPECT_STREQ(static_cast<CDXUTStatic*>(p)->GetText(), c.text) << c.id;
        }
    }
    EXPECT_FALSE(d.GetCheckBox(22)->GetChecked());
    // The labels, in order, enabled by what the controller has.
    const char* labels[] = {"Joystick Setup", "X Axis",  "Y Axis", "Z Axis",  "X Rotation",
                            "Y Rotation",     "Z Rotation", "Slider 0", "Slider 1", "POV 0",
                            "POV 1",          "Button Assignments", "POV 2", "POV 3"};
    std::vector<std::string> seen;
    for (UINT i = 0; i < d.GetNumControls(); ++i) {
        if (d.GetControlByIndex(i)->GetType() == DXUT_CONTROL_STATIC) {
            seen.push_back(static_cast<CDXUTStatic*>(d.GetControlByIndex(i))->GetText());
        }
    }
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(labels), std::end(labels)));

    // The handler is built again so that its labels are set from the new presence flags, of which
    // only entry 1, the Y axis, is on. The old dialog goes with its handler, so d must not be used
    // after this.
    DeleteJoystickHandler();
    fake.presence = {};
    fake.presence[1] = true;
    g_pJoyHandlerUI = new JoyHandlerUI(nullptr);
    CDXUTDialog& d2 = g_pJoyHandlerUI->GetDialog();
    int enabled = 0;
    for (UINT i = 0; i < d2.GetNumControls(); ++i) {
        CDXUTControl* p = d2.GetControlByIndex(i);
        if (p->GetType() == DXUT_CONTROL_STATIC && p->GetEnabled()) {
            ++enabled;
            EXPECT_TRUE(std::string(static_cast<CDXUTStatic*>(p)->GetText()) == "Y Axis" ||
                        std::string(static_cast<CDXUTStatic*>(p)->GetText()) == "Joystick Setup" ||
                        std::string(static_cast<CDXUTStatic*>(p)->GetText()) == "Button Assignments");
        }
    }
    // Together with the check on each enabled label, the count shows that exactly these three are
    // on: the one input present and the two headings, which depend on no input.
    EXPECT_EQ(enabled, 3);
}

TEST_F(JoystickApp, RefreshShowsTheListAndCombosMoveAssignments) {
    Action(100).input = 4;
    Action(1).input = 2;
    g_pJoyHandlerUI->ShowDialog();
    CDXUTDialog& d = g_pJoyHandlerUI->GetDialog();
    CDXUTListBox* pList = d.GetListBox(21);
    // The list box holds just the four button actions. The other six of the ten go into each combo
    // box after "nothing", which makes seven items and puts action id n at index n + 1.
    ASSERT_EQ(pList->GetSize(), 4);
    EXPECT_EQ(pList->GetItem(0)->strText, "Move Sample Mode (Button 4)");
    EXPECT_EQ(pList->GetItem(1)->strText, "Scale Sample Mode (unassigned)");
    CDXUTComboBox* pZ = d.GetComboBox(7);
    ASSERT_EQ(pZ->GetNumItems(), 7u);
    EXPECT_EQ(pZ->GetItem(0)->strText, std::string("nothing"));
    EXPECT_EQ(pZ->GetSelectedIndex(), 2); // "Rotate Y"
    EXPECT_EQ(d.GetComboBox(5)->GetSelectedIndex(), 0);
    EXPECT_EQ(pZ->GetDropHeight(), 90u);

    // Choosing Rotate Y for X Axis moves it there; the Z combo shows nothing.
    d.GetComboBox(5)->SetSelectedByIndex(2);
    g_pJoyHandlerUI->OnGUIEvent(EVENT_COMBOBOX_SELECTION_CHANGED, 5);
    EXPECT_EQ(Action(1).input, 0);
    EXPECT_EQ(pZ->GetSelectedIndex(), 0);
    // "nothing" unassigns.
    d.GetComboBox(5)->SetSelectedByIndex(0);
    g_pJoyHandlerUI->OnGUIEvent(EVENT_COMBOBOX_SELECTION_CHANGED, 5);
    EXPECT_EQ(Action(1).input, -1);

    // A pressed button goes to the selected action, taken from the one that held it.
    pList->SelectItem(1);
    fake.state.buttons[4] = 0x80;
    // Two buttons are down at once, and the lower number, 4, is the one assigned. It is also the
    // one action 100 holds, so the same step shows that a button belongs to a single action.
    fake.state.buttons[9] = 0x80;
    g_pJoyHandlerUI->AssignPressedButton();
    EXPECT_EQ(Action(101).input, 4);
    EXPECT_EQ(Action(100).input, -1);
    EXPECT_EQ(pList->GetSelectedIndex(), -1);
    EXPECT_EQ(pList->GetItem(1)->strText, "Scale Sample Mode (Button 4)");

    // Cancel restores the list of the moment the dialog opened and drops the Spacemouse choice.
    d.GetCheckBox(22)->SetChecked(true);
    g_pJoyHandlerUI->OnGUIEvent(EVENT_CHECKBOX_CHANGED, 22);
    // The expected values are those set before ShowDialog, not the defaults: action 100 gets 4
    // back and action 1 gets 2.
    g_pJoyHandlerUI->OnGUIEvent(EVENT_BUTTON_CLICKED, 2);
    EXPECT_FALSE(IsJoystickSetupOpen());
    EXPECT_FALSE(g_pJoyHandlerUI->IsSpaceMouse());
    EXPECT_EQ(Action(100).input, 4);
    EXPECT_EQ(Action(1).input, 2);
    EXPECT_EQ(Action(101).input, -1);
}

TEST_F(JoystickApp, F10OpensTheDialogAndItFindsALateController) {
    // The handler is first built with no controller attached. Opening the dialog with F10 must
    // look for one again, so a controller plugged in later works without a restart.
    DeleteJoystickHandler();
    fake.attached = false;
    g_pJoyHandlerUI = new JoyHandlerUI(nullptr);
    EXPECT_FALSE(IsJoystickInitialised());
    fake.attached = true;
    KeyboardProc(VK_F10, true, false, nullptr);
    EXPECT_TRUE(IsJoystickSetupOpen());
    EXPECT_TRUE(IsJoystickInitialised());
    KeyboardProc(VK_F11, true, false, nullptr);
    EXPECT_FALSE(g_bJoystickOn);
}

TEST_F(JoystickApp, TheSampleAssignmentsLoad) {
    // The path is relative, so the tests have to be run from the folder that holds samples.
    ASSERT_TRUE(g_pJoyHandlerUI->LoadAssignments("samples/joystick.dat"));
    ASSERT_EQ(g_pJoyHandlerUI->Actions().size(), 10u);
    EXPECT_EQ(Action(3).input, 0);
    EXPECT_EQ(Action(103).input, 3);
    EXPECT_EQ(Action(103).name, "Advection");
}

} // namespace
