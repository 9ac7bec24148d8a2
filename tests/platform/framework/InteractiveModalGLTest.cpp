// The interactive modal windows as nested loops on a real (offscreen) window, answered by
// keyboard events queued before each call.
#include "platform/framework/CDXUTTextHelper.h"
#include "platform/framework/DXUT.h"
#include "platform/framework/InteractiveModal.h"
#include "platform/framework/SdlInput.h"

#include <SDL2/SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// One window and one device serve the whole suite, because creating them is a static step that
// runs once before the first test. Each test then builds its own modal object on that shared
// window. A modal call does not return until something answers it, so the answering event has to
// be in SDL's queue before the call is made.
class InteractiveModalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 0 means an SDL_VIDEODRIVER already set in the environment wins, so a
        // run can pick another driver. SDL reads the variable when its video part starts, so it
        // has to be set before the framework is initialised.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        framework::ResetFrameworkState();
        framework::SetCommandLineArgs({"strevane", "-width:320", "-height:240"});
        ASSERT_EQ(DXUTInit(), S_OK);
        ASSERT_EQ(DXUTCreateWindow("Modal test"), S_OK);
        ASSERT_EQ(DXUTCreateDevice(), S_OK);
    }
    static void TearDownTestSuite() { framework::ResetFrameworkState(); }

    // Queues a press followed by its release, as a real keystroke would arrive. SDL_PushEvent
    // copies the event, so the local may go out of scope. The zeroed struct leaves modifiers and
    // repeat clear.
    static void PushKey(SDL_Scancode sc, SDL_Keycode sym) {
        for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
            SDL_Event e{};
            e.type = type;
            e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = sc;
            e.key.keysym.sym = sym;
            // Addresses the event to the test's window, as SDL does for real keys; a zeroed ID
            // would name no window.
            e.key.windowID = SDL_GetWindowID(framework::SdlWindow());
            SDL_PushEvent(&e);
        }
    }
    static void PushEnter() { PushKey(SDL_SCANCODE_RETURN, SDLK_RETURN); }
    static void PushEscape() { PushKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); }
};

// Enter picks the affirmative button and Escape the Cancel button, where there is one.
TEST_F(InteractiveModalTest, MessageBoxAnswersByKey) {
    framework::InteractiveModal modal(framework::SdlWindow());
    PushEnter();
    EXPECT_EQ(modal.MessageBox("Load it?", "Question", os::MessageIcon::Question,
                               os::MessageButtons::YesNo),
              os::MessageResult::Yes);
    PushEscape();
    EXPECT_EQ(modal.MessageBox("Load it?", "Question", os::MessageIcon::Question,
                               os::MessageButtons::YesNoCancel),
              os::MessageResult::Cancel);
    // With a single OK button there is nothing to cancel, so Escape also reports Ok.
    PushEscape();
    EXPECT_EQ(
        modal.MessageBox("Done", "Info", os::MessageIcon::Information, os::MessageButtons::Ok),
        os::MessageResult::Ok);
}

TEST_F(InteractiveModalTest, MessageBoxWhileTextIsBeingDrawn) {
    // An error shown between a text sprite's Begin and End: the open batch is drawn first and
    // the text after the message box goes on in a batch of its own.
    framework::Font* font = nullptr;
    framework::Sprite* sprite = nullptr;
    ASSERT_EQ(framework::CreateFont(DXUTGetD3DDevice(), 15, 0, FW_BOLD, 1, false, "Arial", &font),
              S_OK);
    ASSERT_EQ(framework::CreateSprite(DXUTGetD3DDevice(), &sprite), S_OK);
    framework::InteractiveModal modal(framework::SdlWindow());
    CDXUTTextHelper txt(font, sprite, 15);
    txt.Begin();
    txt.SetInsertionPos(5, 5);
    txt.DrawTextLine("before");
    PushEnter();
    EXPECT_EQ(modal.MessageBox("Failed", "Error", os::MessageIcon::Error, os::MessageButtons::Ok),
              os::MessageResult::Ok);
    // Drawing resumes with the same helper, with no second Begin, after the box has rendered its
    // own frames in between.
    txt.DrawTextLine("after");
    txt.End();
    sprite->Release();
    font->Release();
}

// A quit event instead of a key: the box returns Cancel, the same value as Escape gives, so
// closeRequested() is what tells a closed window from a declined question.
TEST_F(InteractiveModalTest, ClosingTheWindowEndsTheLoop) {
    framework::InteractiveModal modal(framework::SdlWindow());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(
        modal.MessageBox("text", "caption", os::MessageIcon::Error, os::MessageButtons::OkCancel),
        os::MessageResult::Cancel);
    EXPECT_TRUE(modal.closeRequested());
}

TEST_F(InteractiveModalTest, ColourDialogKeepsAlphaAndCancels) {
    framework::InteractiveModal modal(framework::SdlWindow());
    std::array<std::uint32_t, 16> custom{};
    PushEnter();
    // Enter accepts the starting colour. Its top byte 0x80 is the alpha, and the whole value must
    // come back unchanged.
    const auto chosen = modal.ColorDialog(0x80336699u, custom);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, 0x80336699u); // unchanged colour, alpha kept
    PushEscape();
    EXPECT_FALSE(modal.ColorDialog(0xFF000000u, custom).has_value());
}

TEST_F(InteractiveModalTest, FileDialogCancels) {
    framework::InteractiveModal modal(framework::SdlWindow());
    PushEscape();
    EXPECT_FALSE(
        modal.FileDialog("Open Project", {{"Projects", "*.field;*.3dseq"}}, false).has_value());
}

// Patterns may be separated by semicolons or spaces, and one of them has to match the whole name:
// "a.field.bak" fails "*.field" because text follows the extension. "*.*" demands a literal dot,
// so "anything" fails, while "*" takes any name and an empty list matches nothing.
TEST(FileFilterTest, PatternListsMatchWithoutCase) {
    struct Case {
        const char* name;
        const char* patterns;
        bool match;
    };
    // clang-format off
    const Case cases[] = {
        {"flow.field", "*.field;*.3dseq", true}, {"FLOW.FIELD", "*.field;*.3dseq", true},
        {"a.3dseq", "*.field;*.3dseq", true},    {"a.field.bak", "*.field;*.3dseq", false},
        {"x.png", "*.png *.bmp *.jpg", true},    {"x.jpeg", "*.png *.bmp *.jpg", false},
        {"anything", "*.*", false},              {"any.thing", "*.*", true},
        {"file", "*", true},                     {"file", "", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(framework::MatchesFilter(c.name, c.patterns), c.match)
            << c.name << " " << c.patterns;
    }
}

} // namespace
