// The real main loop on SDL's offscreen driver: callback order, the device life cycle,
// framework options and messages.
#include "platform/assets/Image.h"
#include "platform/framework/CD3DSettingsDlg.h"
#include "platform/framework/DXUT.h"
#include "platform/framework/ModalLoop.h"
#include "platform/os/Modal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The callbacks write one line each here, so a single comparison checks both which of them ran and
// in what order. It is global, like the flags below, because the callbacks are plain functions.
std::vector<std::string> g_log;
// Copied into the message callback's "no further" flag for the logged resize, which keeps the
// framework from acting on it.
bool g_swallowSize = false;
bool g_refuse = false;
// The frame that posts WM_CLOSE. Frames count from 1, so 0 means never.
int g_closeAtFrame = 0;
int g_frames = 0;
// Starts below zero so that a first frame at time 0 does not count as going back.
double g_lastTime = -1.0;
bool g_timeWentBack = false;

std::string Size(const gfx::SurfaceDesc* d) {
    return std::to_string(d->Width) + "x" + std::to_string(d->Height);
}

// Logs before it answers, so a refusal leaves an "accept" line with nothing after it.
bool Accept(const gfx::Caps* caps, gfx::Format, gfx::Format backBuffer, bool, void*) {
    g_log.push_back("accept");
    EXPECT_NE(caps, nullptr);
    EXPECT_EQ(backBuffer, gfx::Format::A8R8G8B8);
    return !g_refuse;
}
// Changes the settings before the device is made. A test reads the flags back from the framework
// to show that the change was kept.
bool Modify(DXUTDeviceSettings* s, const gfx::Caps* caps, void*) {
    g_log.push_back("modify");
    EXPECT_GT(caps->MaxPointSize, 1.0f);
    s->BehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    return true;
}
// The device passed in must already be the one the framework hands out, so code called from here
// may ask for it.
HRESULT Created(gfx::Device* d, const gfx::SurfaceDesc* desc, void*) {
    EXPECT_EQ(d, DXUTGetD3DDevice());
    g_log.push_back("created " + Size(desc));
    return S_OK;
}
HRESULT Reset(gfx::Device*, const gfx::SurfaceDesc* desc, void*) {
    g_log.push_back("reset " + Size(desc));
    return S_OK;
}
void Lost(void*) { g_log.push_back("lost"); }
void Destroyed(void*) { g_log.push_back("destroyed"); }
// Counts before it logs, so the move and the render of one frame carry the same number.
void FrameMove(gfx::Device*, double t, float elapsed, void*) {
    ++g_frames;
    g_log.push_back("move " + std::to_string(g_frames));
    // Once set, the flag stays set, so a single check after the loop covers every frame.
    g_timeWentBack = g_timeWentBack || t < g_lastTime || elapsed < 0.0f;
    g_lastTime = t;
    if (g_frames == g_closeAtFrame) {
        // The message is only queued, so the current frame is still rendered before the loop sees
        // it.
        framework::PostMessage(WM_CLOSE, 0, 0);
    }
}
void FrameRender(gfx::Device* d, double, float, void*) {
    g_log.push_back("render " + std::to_string(g_frames));
    // The colour has alpha 0 on purpose: the screenshot test checks that the saved image is opaque
    // all the same.
    d->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0x003366CC, 1.0f, 0);
}
void Keyboard(UINT vk, bool down, bool alt, void*) {
    g_log.push_back("key " + std::to_string(vk) + (down ? " down" : " up") + (alt ? " alt" : ""));
}
// Names only the buttons that are down, then gives the wheel and the position: a left press at
// (10, 20) becomes "mouse L 0 10,20".
void Mouse(bool l, bool r, bool m, bool x1, bool x2, int wheel, int x, int y, void*) {
    std::string s = "mouse";
    s += l ? " L" : "";
    s += r ? " R" : "";
    s += m ? " M" : "";
    s += x1 ? " X1" : "";
    s += x2 ? " X2" : "";
    s += " " + std::to_string(wheel) + " " + std::to_string(x) + "," + std::to_string(y);
    g_log.push_back(s);
}
LRESULT MsgProc(HWND hWnd, UINT msg, WPARAM, LPARAM lp, bool* noFurther, void*) {
    EXPECT_EQ(hWnd, DXUTGetHWND());
    // Only the messages the tests send are logged; the window system may add others.
    if (msg == WM_SIZE && lp == MAKELPARAM(400, 300)) {
        g_log.push_back("msg size");
        *noFurther = g_swallowSize;
    } else if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_LBUTTONDOWN ||
               msg == WM_MOUSEWHEEL || msg == WM_XBUTTONDOWN) {
        g_log.push_back("msg " + std::to_string(msg));
    }
    return 0;
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument, 0, keeps a driver already chosen in the environment, so the tests can
        // also be run on another one.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // Comes before the log is cleared, because resetting a framework that still has a device
        // calls the lost and destroyed callbacks, which write to the log.
        framework::ResetFrameworkState();
        g_log.clear();
        g_swallowSize = g_refuse = false;
        g_closeAtFrame = 0;
        g_frames = 0;
        g_lastTime = -1.0;
        g_timeWentBack = false;
        DXUTSetCallbackDeviceCreated(Created);
        DXUTSetCallbackDeviceReset(Reset);
        DXUTSetCallbackDeviceLost(Lost);
        DXUTSetCallbackDeviceDestroyed(Destroyed);
        DXUTSetCallbackMsgProc(MsgProc);
        DXUTSetCallbackKeyboard(Keyboard);
        DXUTSetCallbackFrameRender(FrameRender);
        DXUTSetCallbackFrameMove(FrameMove);
        DXUTSetCallbackMouse(Mouse, true);
    }
    void TearDown() override { framework::ResetFrameworkState(); }

    // The order matters: the arguments are set before DXUTInit, and the window exists before the
    // device. A failed ASSERT here leaves only this function, not the test that called it.
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), "strevane");
        framework::SetCommandLineArgs(args);
        ASSERT_EQ(DXUTInit(), S_OK);
        ASSERT_EQ(DXUTCreateWindow("Strevane test"), S_OK);
        ASSERT_NE(DXUTGetHWND(), nullptr);
        // 1000 by 700 is only the program's request; "-width" and "-height" on the command line
        // win, as with 320x200 in the first test.
        ASSERT_EQ(DXUTCreateDevice(D3DADAPTER_DEFAULT, true, 1000, 700, Accept, Modify), S_OK);
    }
};

TEST_F(LoopTest, StartMessagesFramesAndShutDownInOrder) {
    const std::string shot =
        (std::filesystem::temp_directory_path() / "strevane_loop_test.png").string();
    // Removes a file left by an earlier run, which could otherwise pass for this run's screenshot.
    std::remove(shot.c_str());
    // Options are matched without regard to case; options of the program are left alone.
    Start({"-QuitAfterFrame:3", "-WIDTH:320", "-height:200", "-file", "x.field",
           "-screenshot:" + shot});
    EXPECT_TRUE(framework::IsHeadless());
    EXPECT_TRUE(DXUTIsWindowed());
    EXPECT_EQ(DXUTGetDeviceSettings().BehaviorFlags,
              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE);
    // These messages wait in the queue until the loop starts, and the loop handles all of them
    // before the first frame.
    framework::PostMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(400, 300));
    framework::PostMessage(WM_KEYDOWN, 'A', 1);
    framework::PostMessage(WM_SYSKEYDOWN, VK_F10, KF_ALTDOWN_BIT | 1);
    framework::PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
    framework::PostMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, -240), MAKELPARAM(11, 21));
    framework::PostMessage(WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON2, XBUTTON2), MAKELPARAM(1, 2));
    ASSERT_EQ(DXUTMainLoop(), S_OK);
    EXPECT_EQ(DXUTGetExitCode(), 0);
    // For keys and mouse the specific callback runs before the message callback: "key 65 down"
    // comes before "msg 256", which is WM_KEYDOWN. A resize goes the other way: the message
    // callback sees it first, and only then is the device lost and reset.
    EXPECT_THAT(g_log,
                ::testing::ElementsAre("accept", "modify", "created 320x200", "reset 320x200", //
                                       "msg size", "lost", "reset 400x300",                    //
                                       "key 65 down", "msg 256",                               //
                                       "key 121 down alt", "msg 260",                          //
                                       "mouse L 0 10,20", "msg 513",                           //
                                       "mouse -240 11,21", "msg 522",                          //
                                       "mouse X2 0 1,2", "msg 523",                            //
                                       "move 1", "render 1", "move 2", "render 2", "move 3",
                                       "render 3", "lost", "destroyed"));
    EXPECT_FALSE(g_timeWentBack);
    EXPECT_EQ(DXUTGetHWND(), nullptr); // the window is gone after the loop

    // The screenshot is the back buffer of the last frame.
    assets::Image image;
    ASSERT_EQ(assets::LoadImageFile(shot, image), S_OK);
    // The size set by the resize message, not the 320x200 the device was created with.
    EXPECT_EQ(image.width, 400u);
    EXPECT_EQ(image.height, 300u);
    ASSERT_FALSE(image.levels.empty());
    const auto& px = image.levels[0];
    EXPECT_EQ(px[0], 0xCC); // B, G, R of 0x003366CC, and opaque though cleared with alpha 0
    EXPECT_EQ(px[1], 0x66);
    EXPECT_EQ(px[2], 0x33);
    EXPECT_EQ(px[3], 0xFF);
    std::remove(shot.c_str());
}

TEST_F(LoopTest, NoFurtherProcessingEndsTheFrameworksHandling) {
    // The limit of 50 frames is only a backstop: if WM_CLOSE did not end the loop, the test would
    // fail on its log instead of running on.
    Start({"-quitafterframe:50", "-width:200", "-height:100"});
    g_swallowSize = true;
    g_closeAtFrame = 2;
    framework::PostMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(400, 300));
    ASSERT_EQ(DXUTMainLoop(), S_OK);
    // The resize was swallowed, and WM_CLOSE ended the loop before the third frame.
    EXPECT_THAT(g_log, ::testing::ElementsAre("accept", "modify", "created 200x100",
                                              "reset 200x100", "msg size", "move 1", "render 1",
                                              "move 2", "render 2", "lost", "destroyed"));
}

TEST_F(LoopTest, LifeCycleOfResetsDeviceChangesAndFullScreen) {
    Start({"-width:160", "-height:120"});
    std::uint32_t w = 0, h = 0;
    framework::GetBackBufferSize(w, h);
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 120u);
    g_log.clear();
    ASSERT_EQ(framework::ForceDeviceLostAndReset(), S_OK);
    EXPECT_THAT(g_log, ::testing::ElementsAre("lost", "reset 160x120"));

    g_log.clear();
    // Another device type needs a new device, so this goes through destroyed and created, where
    // the forced reset above got by with lost and reset.
    ASSERT_EQ(DXUTToggleREF(), S_OK);
    EXPECT_EQ(DXUTGetDeviceSettings().DeviceType, gfx::DeviceType::Ref);
    // The new settings are checked before the old device goes.
    EXPECT_THAT(g_log, ::testing::ElementsAre("accept", "modify", "lost", "destroyed",
                                              "created 160x120", "reset 160x120"));
    EXPECT_THAT(std::string(DXUTGetDeviceStats()), ::testing::StartsWith("REF"));

    g_log.clear();
    ASSERT_EQ(DXUTToggleFullScreen(), S_OK);
    EXPECT_FALSE(DXUTIsWindowed());
    EXPECT_FALSE(DXUTGetDeviceSettings().pp.Windowed);
    ASSERT_EQ(DXUTToggleFullScreen(), S_OK);
    EXPECT_TRUE(DXUTIsWindowed());
    // Two switches, each a lost and reset pair. No device is destroyed or created on the way,
    // since that would add lines.
    ASSERT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], "lost");
    EXPECT_EQ(g_log[2], "lost");
    EXPECT_EQ(g_log[3], "reset 160x120"); // back to the window's size

    // The settings dialog applies a new resolution as a lost/reset pair; F2 closes it.
    CDXUTDialogResourceManager manager;
    CD3DSettingsDlg settings;
    settings.Init(&manager);
    settings.SetActive(true);
    CDXUTComboBox* res = settings.GetDialogControl()->GetComboBox(CD3DSettingsDlg::kIdResolution);
    ASSERT_NE(res, nullptr);
    // Fails if the list has no such entry, so the check guards the steps after it.
    ASSERT_EQ(res->SetSelectedByText("640 x 480"), S_OK);
    g_log.clear();
    // Applying also closes the dialog, which is why it is made active again before F2 is tried.
    ASSERT_EQ(settings.Apply(), S_OK);
    EXPECT_FALSE(settings.IsActive());
    EXPECT_THAT(g_log, ::testing::ElementsAre("lost", "reset 640x480"));
    settings.SetActive(true);
    EXPECT_EQ(settings.OnRender(0.0f), S_OK);
    EXPECT_EQ(settings.MsgProc(DXUTGetHWND(), WM_KEYDOWN, VK_F2, 1), 1);
    EXPECT_FALSE(settings.IsActive());

    framework::GetBackBufferSize(w, h);
    EXPECT_EQ(w, 640u);
    g_log.clear();
    // The device is still alive here, so the reset has to release it through the callbacks, in the
    // same order as at the end of the loop.
    framework::ResetFrameworkState();
    EXPECT_THAT(g_log, ::testing::ElementsAre("lost", "destroyed"));
    framework::GetBackBufferSize(w, h);
    // Without a device the size is reported as 0; the variables do not keep their old values.
    EXPECT_EQ(w, 0u);
}

TEST_F(LoopTest, RefusedDeviceIsReportedAndTheLoopDoesNotRun) {
    os::ScriptedModal modal;
    // Has to be in place before the device is requested, because the failure is reported through a
    // message box. This one records the box so that the test can look at it.
    os::SetModal(&modal);
    g_refuse = true;
    framework::SetCommandLineArgs({"strevane"});
    // The steps are written out because Start asserts that the device is created, which must fail
    // here.
    DXUTInit();
    DXUTCreateWindow("Strevane test");
    EXPECT_TRUE(FAILED(DXUTCreateDevice(D3DADAPTER_DEFAULT, true, 100, 100, Accept, Modify)));
    EXPECT_TRUE(FAILED(DXUTMainLoop()));
    EXPECT_NE(DXUTGetExitCode(), 0);
    // The refusal stops everything after it: the settings are not modified, no device is created
    // and no frame runs.
    EXPECT_THAT(g_log, ::testing::ElementsAre("accept"));
    ASSERT_EQ(modal.records().size(), 1u);
    EXPECT_EQ(modal.records()[0].caption, "Strevane test");
    // The modal is a local variable, so the global pointer to it has to be cleared before it goes
    // out of scope.
    os::SetModal(nullptr);
}

TEST_F(LoopTest, KeyStateFollowsDeliveredMessages) {
    Start({"-width:64", "-height:64"});
    // The high bit, 0x8000, says whether the key is down.
    EXPECT_EQ(framework::GetKeyState(VK_SHIFT) & 0x8000, 0);
    // Delivered at once and not queued, so the key state can be read on the next line without
    // running the loop.
    framework::InjectMessage(WM_KEYDOWN, VK_SHIFT, 1);
    EXPECT_NE(framework::GetKeyState(VK_SHIFT) & 0x8000, 0);
    framework::InjectMessage(WM_KEYUP, VK_SHIFT, LPARAM(0xC0000001));
    EXPECT_EQ(framework::GetKeyState(VK_SHIFT) & 0x8000, 0);
    // A program-drawn modal window cannot be answered without a display: it returns at once.
    int calls = 0;
    // Both callbacks raise the same counter, so a count of 0 shows that neither was called.
    EXPECT_EQ(framework::RunModalLoop([&](UINT, WPARAM, LPARAM) { ++calls; },
                                      [&](float) {
                                          ++calls;
                                          return true;
                                      }),
              E_NOTIMPL);
    EXPECT_EQ(calls, 0);
    // Alt+Enter toggles full screen unless the program swallows the message.
    framework::InjectMessage(WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN_BIT | 1);
    // The message callback logs this key but does not ask to stop its handling, so the framework
    // goes on to switch the mode.
    EXPECT_FALSE(DXUTIsWindowed());
}

} // namespace
