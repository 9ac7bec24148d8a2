/*
 * Checks dialog behaviour by sending window messages to a real CDXUTDialog and looking at the
 * events, control state and return values that come out. The fixture places one dialog at a fixed
 * screen position, and its callback appends each reported event to a list in the order of arrival.
 * Tests add controls, drive them with the message helpers or with direct setter calls, then
 * compare that list and read the controls back. The list grows through a whole test, so a test
 * with several stages clears it between them. Keyboard focus is shared by all dialogs, so it is
 * cleared around each test.
 */
#include "platform/framework/CDXUTDialog.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the callback reports, reduced to the two values the tests compare. The equality operator is
// what lets gmock's ElementsAre and std::count work on a list of these.
struct Event {
    UINT code;
    int id;
    bool operator==(const Event& o) const { return code == o.code && id == o.id; }
};

// Lets gtest print a readable value when a comparison fails. The stream is switched back to
// decimal before the id, since std::hex would otherwise stay in force for it and for later output.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{0x" << std::hex << e.code << std::dec << ", " << e.id << "}";
}

// A dialog at (100, 50) with a 20-pixel caption: client point (cx, cy) is at screen
// (100 + cx, 70 + cy).
class DialogTest : public ::testing::Test {
public:
    static constexpr int kX = 100, kY = 50, kCaption = 20;

    // The callback is in place before a test adds its first control, so an event raised while
    // controls are being built would also land in the list.
    void SetUp() override {
        CDXUTDialog::ClearFocus();
        dlg.Init(&manager, true);
        dlg.SetCallback(&DialogTest::OnEvent, this);
        dlg.SetLocation(kX, kY);
        dlg.SetSize(300, 200);
        dlg.EnableCaption(true);
        dlg.SetCaptionHeight(kCaption);
    }
    // gtest runs this before the fixture's members are destroyed, so the shared focus is dropped
    // while the dialog's controls still exist.
    void TearDown() override { CDXUTDialog::ClearFocus(); }

    // A static function, because the dialog takes a plain function pointer; the fixture comes back
    // through the context pointer. A failed ASSERT_NE leaves only this function, so the event is
    // not recorded but the test carries on.
    static void OnEvent(UINT nEvent, int nControlID, CDXUTControl* pControl, void* ctx) {
        auto* self = static_cast<DialogTest*>(ctx);
        ASSERT_NE(pControl, nullptr);
        EXPECT_EQ(pControl->GetID(), nControlID);
        self->events.push_back({nEvent, nControlID});
    }

    // Turns client coordinates into the screen coordinates that the messages carry: At(20, 15) is
    // (100 + 20, 50 + 20 + 15) = (120, 85). It holds only while the caption is enabled; tests that
    // aim at the caption or switch it off build the point themselves.
    static LPARAM At(int cx, int cy) { return MAKELPARAM(kX + cx, kY + kCaption + cy); }

    bool Send(CDXUTDialog& d, UINT msg, WPARAM wp, LPARAM lp) {
        return d.MsgProc(nullptr, msg, wp, lp);
    }
    bool Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return Send(dlg, msg, wp, lp); }
    // The release is sent even when the press was not consumed, so a control never stays pressed
    // by accident. The result is true only when the dialog consumed both messages.
    bool Click(int cx, int cy) {
        const bool down = Send(WM_LBUTTONDOWN, MK_LBUTTON, At(cx, cy));
        const bool up = Send(WM_LBUTTONUP, 0, At(cx, cy));
        return down && up;
    }
    // Returns whether the key-down was consumed; the result of the key-up is dropped. No WM_CHAR
    // is sent, so this presses a key without typing text.
    bool Key(UINT vk) {
        const bool down = Send(WM_KEYDOWN, vk, 1);
        Send(WM_KEYUP, vk, LPARAM(0xC0000001));
        return down;
    }
    // Sends one WM_CHAR per byte, which suits ASCII text only: a character of several UTF-8 bytes
    // would arrive as several characters. The cast to unsigned char keeps a negative char from
    // being sign-extended into a huge WPARAM.
    void Type(const std::string& text) {
        for (char c : text) {
            Send(WM_CHAR, static_cast<unsigned char>(c), 1);
        }
    }

    // Declared before the dialog so that it is destroyed after it: a registered dialog removes
    // itself from its manager when it is destroyed.
    CDXUTDialogResourceManager manager;
    CDXUTDialog dlg;
    std::vector<Event> events;
};

TEST_F(DialogTest, ValuesSetByTheProgramRaiseNoEvent) {
    CDXUTCheckBox* check = nullptr;
    CDXUTRadioButton* radio = nullptr;
    CDXUTSlider* slider = nullptr;
    CDXUTComboBox* combo = nullptr;
    CDXUTListBox* list = nullptr;
    CDXUTEditBox* edit = nullptr;
    dlg.AddCheckBox(1, "Check", 0, 0, 100, 24, true, 0, false, &check);
    dlg.AddRadioButton(2, 1, "A", 0, 30, 100, 24, true, 0, false, &radio);
    dlg.AddRadioButton(3, 1, "B", 0, 60, 100, 24);
    dlg.AddSlider(4, 0, 90, 100, 22, 0, 100, 50, false, &slider);
    dlg.AddComboBox(5, 0, 120, 100, 24, 0, false, &combo);
    dlg.AddListBox(6, 150, 0, 100, 100, 0, &list);
    dlg.AddEditBox(7, "1.0", 150, 120, 100, 30, false, &edit);

    // The box was added checked, so this is a real change of state and the silence checked below
    // is not just the result of setting the same value again.
    check->SetChecked(false);
    radio->SetChecked(false, true);
    dlg.GetRadioButton(3)->SetChecked(true, true);
    // The starting value 50 lies outside 10 to 20 and is clamped to 20, so the range call changes
    // the value as well.
    slider->SetRange(10, 20);
    slider->SetValue(15);
    combo->AddItem("first", reinterpret_cast<void*>(1));
    combo->AddItem("second", reinterpret_cast<void*>(2));
    // The first item added selects itself, so this moves the selection from 0 to 1 and the next
    // call moves it back to 0. Index 0 is where the second half of the test starts.
    combo->SetSelectedByIndex(1);
    combo->SetSelectedByData(reinterpret_cast<void*>(1));
    list->AddItem("x", nullptr);
    list->SelectItem(0);
    edit->SetText("2.5");
    EXPECT_TRUE(events.empty());

    // The same calls are reported once non-user events are switched on.
    dlg.EnableNonUserEvents(true);
    // Each of these three calls changes something: the box goes from unchecked to checked, the
    // slider from 15 to 11 within 10 to 20, and the combo box from index 0 to 1.
    check->SetChecked(true);
    slider->SetValue(11);
    combo->SetSelectedByIndex(1);
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_CHECKBOX_CHANGED, 1},
                                               Event{EVENT_SLIDER_VALUE_CHANGED, 4},
                                               Event{EVENT_COMBOBOX_SELECTION_CHANGED, 5}));
}

// One user action per control kind and the event it raises.
struct InputCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits, as gtest demands.
    const char* name;
    std::function<void(CDXUTDialog&)> build;
    // Takes the base fixture, and the entries cast it down to UserInputTest. The cast is valid
    // because the test body passes itself, which is an object of that class.
    std::function<void(DialogTest&)> act;
    // The full list in order: an extra event fails the case just as a missing one does, and an
    // empty list means the input must raise nothing.
    std::vector<Event> expected;
};

class UserInputTest : public DialogTest, public ::testing::WithParamInterface<InputCase> {
public:
    using DialogTest::Click;
    using DialogTest::Key;
    using DialogTest::Send;
    using DialogTest::Type;
};

// The list is not cleared between the two steps, so an event raised while building the dialog
// would fail the case too.
TEST_P(UserInputTest, RaisesItsEvent) {
    GetParam().build(dlg);
    GetParam().act(*this);
    EXPECT_EQ(events, GetParam().expected);
}

// Adds X, Y and Z with data 0, 1 and 2. X is selected as soon as it is added, so a case has to
// move to another item to raise a selection event.
void ComboWithItems(CDXUTDialog& d) {
    d.AddComboBox(5, 10, 10, 100, 24);
    for (int i = 0; i < 3; ++i) {
        d.GetComboBox(5)->AddItem(std::string(1, char('X' + i)),
                                  reinterpret_cast<void*>(intptr_t(i)));
    }
}

// Unlike the combo box, a list box selects nothing by itself, so even a click on its first item is
// a change.
void ListWithItems(CDXUTDialog& d) {
    d.AddListBox(21, 10, 10, 200, 100);
    for (int i = 0; i < 4; ++i) {
        d.GetListBox(21)->AddItem("item " + std::to_string(i),
                                  reinterpret_cast<void*>(intptr_t(i)));
    }
}

// clang-format off
const InputCase kInputCases[] = {
    {"ButtonClick", [](CDXUTDialog& d) { d.AddButton(1, "B", 10, 10, 100, 22); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(20, 15); },
     {{EVENT_BUTTON_CLICKED, 1}}},
    {"CheckBoxClick", [](CDXUTDialog& d) { d.AddCheckBox(2, "C", 10, 10, 100, 24); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(20, 15); },
     {{EVENT_CHECKBOX_CHANGED, 2}}},
    {"RadioClick", [](CDXUTDialog& d) { d.AddRadioButton(3, 1, "R", 10, 10, 100, 24); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(20, 15); },
     {{EVENT_RADIOBUTTON_CHANGED, 3}}},
    {"SliderTrackClick", [](CDXUTDialog& d) { d.AddSlider(4, 10, 10, 122, 22, 0, 100, 50); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(10 + 11 + 25, 20); },
     {{EVENT_SLIDER_VALUE_CHANGED, 4}}},
    {"ComboOpenAndPick", ComboWithItems,
     [](DialogTest& t) {
         auto& u = static_cast<UserInputTest&>(t);
         // The box covers client y 10 to 34. Opening the list raises no event, which is why the
         // case expects a single one.
         u.Click(20, 15);                       // opens
         // The list starts at the box's lower edge, y 34, with rows 18 pixels high. So y 57 is 5
         // pixels into the second row, and the selection moves from X to Y.
         u.Send(WM_LBUTTONDOWN, MK_LBUTTON, u.At(20, 34 + 18 + 5)); // second item of the list
         u.Send(WM_LBUTTONUP, 0, u.At(20, 34 + 18 + 5));
     },
     {{EVENT_COMBOBOX_SELECTION_CHANGED, 5}}},
    {"ComboHotkeyNextItem", [](CDXUTDialog& d) { ComboWithItems(d); d.GetComboBox(5)->SetHotkey('Q'); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Key('Q'); },
     {{EVENT_COMBOBOX_SELECTION_CHANGED, 5}}},
    {"EditTypingAndEnter", [](CDXUTDialog& d) { d.AddEditBox(7, "", 10, 10, 100, 30); },
     [](DialogTest& t) {
         auto& u = static_cast<UserInputTest&>(t);
         // Typed characters go to the control with the focus, so the click has to come first.
         u.Click(20, 15);
         u.Type("4");
         // The key-down alone submits the text, as Key sends no WM_CHAR. The typed character has
         // already raised the change event, so the string event comes second.
         u.Key(VK_RETURN);
     },
     {{EVENT_EDITBOX_CHANGE, 7}, {EVENT_EDITBOX_STRING, 7}}},
    {"ListSelect", ListWithItems,
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(20, 10 + 2 + 18 + 5); },
     {{EVENT_LISTBOX_SELECTION, 21}}},
    {"ListDoubleClick", ListWithItems,
     [](DialogTest& t) {
         auto& u = static_cast<UserInputTest&>(t);
         // Client y 15 lies in the first row. This press selects the item and raises the selection
         // event.
         u.Send(WM_LBUTTONDOWN, MK_LBUTTON, u.At(20, 15));
         u.Send(WM_LBUTTONUP, 0, u.At(20, 15));
         // Windows sends this message in place of the second button-down of a double click. The
         // item is already selected, so only the double-click event follows.
         u.Send(WM_LBUTTONDBLCLK, MK_LBUTTON, u.At(20, 15));
         u.Send(WM_LBUTTONUP, 0, u.At(20, 15));
     },
     {{EVENT_LISTBOX_SELECTION, 21}, {EVENT_LISTBOX_ITEM_DBLCLK, 21}}},
    {"ButtonReleasedOutsideDoesNotClick", [](CDXUTDialog& d) { d.AddButton(1, "B", 10, 10, 100, 22); },
     [](DialogTest& t) {
         auto& u = static_cast<UserInputTest&>(t);
         u.Send(WM_LBUTTONDOWN, MK_LBUTTON, u.At(20, 15));
         // The point lies outside the button but still inside the dialog, so what cancels the
         // click is leaving the button, not leaving the dialog.
         u.Send(WM_LBUTTONUP, 0, u.At(200, 150));
     },
     {}},
    {"DisabledButtonIgnoresClicks",
     [](CDXUTDialog& d) { d.AddButton(1, "B", 10, 10, 100, 22); d.GetButton(1)->SetEnabled(false); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(20, 15); },
     {}},
    {"HiddenCheckBoxIgnoresClicks",
     [](CDXUTDialog& d) { d.AddCheckBox(2, "C", 10, 10, 100, 24); d.GetCheckBox(2)->SetVisible(false); },
     [](DialogTest& t) { static_cast<UserInputTest&>(t).Click(20, 15); },
     {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Kinds, UserInputTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DialogTest, ClickStateAndConsumption) {
    dlg.AddCheckBox(2, "C", 10, 10, 100, 24);
    // The track is inset by 11 pixels, half the height, at both ends. That leaves 122 - 22 = 100
    // pixels for the values 0 to 100, one pixel per value, starting at x 10 + 11 = 21.
    dlg.AddSlider(4, 10, 50, 122, 22, 0, 100, 0);
    EXPECT_TRUE(Click(20, 15));
    EXPECT_TRUE(dlg.GetCheckBox(2)->GetChecked());
    EXPECT_TRUE(Click(20, 15));
    EXPECT_FALSE(dlg.GetCheckBox(2)->GetChecked());

    // Dragging the thumb raises an event for each new value and consumes the moves.
    events.clear();
    // The thumb of a slider at 0 sits at x 21, so this press grabs it without changing the value
    // and adds no event.
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, MK_LBUTTON, At(10 + 11, 60)));
    EXPECT_TRUE(Send(WM_MOUSEMOVE, MK_LBUTTON, At(10 + 11 + 50, 60)));
    EXPECT_EQ(dlg.GetSlider(4)->GetValue(), 50);
    // Client x 521 is far outside the 300-pixel dialog, yet the move still reaches the slider
    // because the drag is in progress.
    EXPECT_TRUE(Send(WM_MOUSEMOVE, MK_LBUTTON, At(10 + 11 + 500, 60)));
    EXPECT_EQ(dlg.GetSlider(4)->GetValue(), 100); // clamped at the end of the track
    EXPECT_TRUE(Send(WM_LBUTTONUP, 0, At(10 + 11 + 500, 60)));
    // One event for 0 to 50 and one for 50 to 100; neither the press nor the release adds another.
    EXPECT_EQ(events.size(), 2u);

    // A click on the background or a move over nothing is not consumed.
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, MK_LBUTTON, At(250, 150)));
    EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, At(250, 150)));
}

TEST_F(DialogTest, HotkeyActsOnFirstControlInAddOrderHiddenIncluded) {
    dlg.AddCheckBox(10, "hidden first", 0, 0, 100, 24, false, 'S');
    dlg.AddCheckBox(11, "visible second", 0, 30, 100, 24, false, 'S');
    dlg.GetCheckBox(10)->SetVisible(false);

    // Both boxes carry 'S', but the search stops at the first one that acts, so one key press
    // toggles one control.
    EXPECT_TRUE(Send(WM_KEYDOWN, 'S', 1));
    EXPECT_TRUE(dlg.GetCheckBox(10)->GetChecked());
    EXPECT_FALSE(dlg.GetCheckBox(11)->GetChecked());
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_CHECKBOX_CHANGED, 10}));

    // Key-up and other keys do nothing; WM_SYSKEYDOWN (Alt held) is no hotkey either.
    events.clear();
    EXPECT_FALSE(Send(WM_KEYUP, 'S', LPARAM(0xC0000001)));
    EXPECT_FALSE(Send(WM_KEYDOWN, 'T', 1));
    EXPECT_FALSE(Send(WM_SYSKEYDOWN, 'S', KF_ALTDOWN_BIT | 1));
    EXPECT_TRUE(events.empty());

    // A disabled control does not act; the next one carrying the key does.
    dlg.GetCheckBox(10)->SetEnabled(false);
    EXPECT_TRUE(Send(WM_KEYDOWN, 'S', 1));
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_CHECKBOX_CHANGED, 11}));
}

TEST_F(DialogTest, HotkeysPerKind) {
    dlg.AddButton(1, "Load (V)", 0, 0, 100, 22, 'V');
    // Starts checked, so that pressing '1' below has a selection to take away from it.
    dlg.AddRadioButton(2, 4, "tab 0", 0, 30, 100, 24, true, '0');
    dlg.AddRadioButton(3, 4, "tab 1", 0, 60, 100, 24, false, '1');
    EXPECT_TRUE(Key('V'));
    EXPECT_TRUE(Key('1'));
    EXPECT_TRUE(dlg.GetRadioButton(3)->GetChecked());
    EXPECT_FALSE(dlg.GetRadioButton(2)->GetChecked());
    // Only the radio button that becomes checked reports; the one cleared in its group stays
    // silent.
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_BUTTON_CLICKED, 1},
                                               Event{EVENT_RADIOBUTTON_CHANGED, 3}));
}

TEST_F(DialogTest, RadioGroupsAreExclusive) {
    dlg.AddRadioButton(17, 1, "View", 0, 0, 90, 24, true);
    dlg.AddRadioButton(18, 1, "Sample", 100, 0, 90, 24);
    dlg.AddRadioButton(19, 1, "Size", 200, 0, 90, 24);
    dlg.AddRadioButton(29, 2, "Other group", 0, 40, 90, 24, true);

    // Client x 110 falls in the second button, which covers 100 to 190.
    Click(110, 10);
    EXPECT_FALSE(dlg.GetRadioButton(17)->GetChecked());
    EXPECT_TRUE(dlg.GetRadioButton(18)->GetChecked());
    EXPECT_FALSE(dlg.GetRadioButton(19)->GetChecked());
    EXPECT_TRUE(dlg.GetRadioButton(29)->GetChecked()); // another group is untouched

    // The second argument clears the rest of the group first. It works for calls from the program
    // just as a click does for the user.
    dlg.GetRadioButton(19)->SetChecked(true, true);
    EXPECT_FALSE(dlg.GetRadioButton(18)->GetChecked());
    EXPECT_TRUE(dlg.GetRadioButton(19)->GetChecked());

    // Without clearing the group two can be checked at once.
    dlg.GetRadioButton(17)->SetChecked(true, false);
    EXPECT_TRUE(dlg.GetRadioButton(17)->GetChecked());
    EXPECT_TRUE(dlg.GetRadioButton(19)->GetChecked());

    // A checked radio added later clears the ones added before it.
    dlg.AddRadioButton(20, 1, "Volume", 0, 80, 90, 24, true);
    EXPECT_FALSE(dlg.GetRadioButton(17)->GetChecked());
    EXPECT_FALSE(dlg.GetRadioButton(19)->GetChecked());
    // Of all the changes above only the click was user input, so it alone is reported.
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_RADIOBUTTON_CHANGED, 18}));
}

TEST_F(DialogTest, MinimisedDialogReactsOnlyToItsCaption) {
    dlg.AddCheckBox(2, "C", 10, 10, 100, 24, false, 'C');
    dlg.SetMinimized(true);

    // The hotkey is not consumed either, so the key stays free for other handlers while the dialog
    // is minimised.
    EXPECT_FALSE(Send(WM_KEYDOWN, 'C', 1));
    EXPECT_FALSE(Click(20, 15));
    EXPECT_FALSE(dlg.GetCheckBox(2)->GetChecked());
    EXPECT_TRUE(events.empty());

    // A left click on the caption (down then up inside it) opens the dialog and is consumed.
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 50, kY + 5)));
    EXPECT_TRUE(dlg.GetMinimized());
    // The release need not be at the point of the press; it is enough that both are inside the
    // caption.
    EXPECT_TRUE(Send(WM_LBUTTONUP, 0, MAKELPARAM(kX + 60, kY + 10)));
    EXPECT_FALSE(dlg.GetMinimized());
    EXPECT_TRUE(Send(WM_KEYDOWN, 'C', 1));
    EXPECT_TRUE(dlg.GetCheckBox(2)->GetChecked());

    // Pressing on the caption and releasing elsewhere leaves it as it is.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 50, kY + 5));
    // Screen y 200 is well below the caption, so the armed toggle is dropped.
    Send(WM_LBUTTONUP, 0, MAKELPARAM(kX + 50, kY + 150));
    EXPECT_FALSE(dlg.GetMinimized());
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 50, kY + 5));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(kX + 50, kY + 5));
    EXPECT_TRUE(dlg.GetMinimized());
}

TEST_F(DialogTest, EditBoxWithFocusBlocksHotkeysInEveryDialog) {
    // A second dialog on the same manager, with the same hotkey, to show that the block comes from
    // the shared focus and not from the state of one dialog.
    CDXUTDialog other;
    other.Init(&manager, true);
    std::vector<Event> otherEvents;
    other.SetCallback(
        [](UINT e, int id, CDXUTControl*, void* ctx) {
            static_cast<std::vector<Event>*>(ctx)->push_back({e, id});
        },
        &otherEvents);
    other.AddCheckBox(9, "Pointsprites (S)", 0, 0, 100, 24, false, 'S');
    dlg.AddEditBox(7, "1.0", 10, 10, 100, 30);
    dlg.AddCheckBox(8, "Shaded (S)", 10, 50, 100, 24, false, 'S');

    Click(20, 20); // focus into the edit box
    // The edit box consumes the key-down although the text changes only with the WM_CHAR that
    // follows, as it would on Windows. Without this the key would fall through to the hotkeys.
    EXPECT_TRUE(Send(WM_KEYDOWN, 'S', 1));
    Send(WM_CHAR, 's', 1);
    // This dialog has no focused control of its own, yet its hotkey stays quiet because the
    // focused edit box belongs to the other dialog.
    EXPECT_FALSE(Send(other, WM_KEYDOWN, 'S', 1));
    EXPECT_FALSE(dlg.GetCheckBox(8)->GetChecked());
    EXPECT_FALSE(other.GetCheckBox(9)->GetChecked());
    EXPECT_STREQ(dlg.GetEditBox(7)->GetText(), "1.0s");

    // Escape gives the focus up; then the hotkeys work again.
    Key(VK_ESCAPE);
    EXPECT_TRUE(Send(other, WM_KEYDOWN, 'S', 1));
    EXPECT_TRUE(other.GetCheckBox(9)->GetChecked());

    // A click on the dialog's background also takes the focus away.
    Click(20, 20);
    EXPECT_NE(CDXUTDialog::GetFocusedControl(), nullptr);
    // The press drops the focus even though the dialog does not consume a click on its background.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, At(250, 150));
    EXPECT_EQ(CDXUTDialog::GetFocusedControl(), nullptr);
}

TEST_F(DialogTest, MouseInputOffLeavesMouseMessagesButKeepsKeys) {
    dlg.AddButton(1, "B", 10, 10, 100, 22, 'B');
    dlg.EnableMouseInput(false);
    EXPECT_FALSE(Click(20, 15));
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 5, kY + 5))); // caption too
    EXPECT_FALSE(dlg.GetMinimized());
    EXPECT_TRUE(events.empty());
    // Only mouse messages are switched off, so the hotkey still presses the button.
    EXPECT_TRUE(Key('B'));
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_BUTTON_CLICKED, 1}));
}

TEST_F(DialogTest, ControlsLieBelowTheCaption) {
    dlg.AddButton(1, "B", 0, 0, 50, 20);
    // The last row of the caption is caption (the click minimises), the next one the button.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 10, kY + kCaption - 1));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(kX + 10, kY + kCaption - 1));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(dlg.GetMinimized());
    // The click above minimised the dialog, and a minimised dialog ignores clicks on its controls,
    // so it has to be opened again first.
    dlg.SetMinimized(false);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 10, kY + kCaption));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(kX + 10, kY + kCaption));
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_BUTTON_CLICKED, 1}));

    // Without a caption the client area starts at the location.
    events.clear();
    dlg.EnableCaption(false);
    // Row 51 would belong to the caption if there were one. Now the client area starts at row 50,
    // so the point is on the second row of the button.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kX + 10, kY + 1));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(kX + 10, kY + 1));
    EXPECT_THAT(events, ::testing::ElementsAre(Event{EVENT_BUTTON_CLICKED, 1}));
}

TEST_F(DialogTest, SliderClampsIntoItsRange) {
    CDXUTSlider* s = nullptr;
    dlg.AddSlider(4, 0, 0, 100, 22, 0, 100, 50, false, &s);
    // Start values outside the slider's range show that the call fills in both.
    int lo = -1, hi = -1;
    s->GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(s->GetValue(), 50);
    s->SetRange(2, 10); // the value follows the new range
    EXPECT_EQ(s->GetValue(), 10);
    // A value outside the range is moved to the nearest end and not refused: 0 becomes 2 in the
    // range 2 to 10.
    s->SetValue(0);
    EXPECT_EQ(s->GetValue(), 2);
    s->SetRange(1, 255);
    s->SetValue(0); // "value 0 requested (shows 1)"
    EXPECT_EQ(s->GetValue(), 1);
    // A value set before the range that contains it stays.
    CDXUTSlider* t = nullptr;
    dlg.AddSlider(5, 0, 30, 100, 22, 0, 100, 50, false, &t);
    // 1 lies in both the old range 0 to 100 and the new range 1 to 500, so neither call has to
    // clamp it.
    t->SetValue(1);
    t->SetRange(1, 500);
    EXPECT_EQ(t->GetValue(), 1);
    EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, ComboAndListItems) {
    CDXUTComboBox* c = nullptr;
    dlg.AddComboBox(115, 0, 0, 50, 24, 0, false, &c);
    EXPECT_EQ(c->GetSelectedIndex(), -1);
    EXPECT_EQ(c->GetSelectedData(), nullptr);
    // The data is stored as a pointer, and 0 is the null pointer. The data of this item therefore
    // looks the same as no selection; only the index tells them apart.
    c->AddItem("X", reinterpret_cast<void*>(intptr_t(0)));
    c->AddItem("Y", reinterpret_cast<void*>(intptr_t(1)));
    c->AddItem("Z", reinterpret_cast<void*>(intptr_t(2)));
    EXPECT_EQ(c->GetSelectedIndex(), 0); // the first item added is selected
    EXPECT_EQ(c->SetSelectedByData(reinterpret_cast<void*>(intptr_t(2))), S_OK);
    EXPECT_EQ(reinterpret_cast<intptr_t>(c->GetSelectedData()), 2);
    // A search that finds nothing leaves the selection on Z, as the next line checks.
    EXPECT_EQ(c->SetSelectedByData(reinterpret_cast<void*>(intptr_t(7))), E_FAIL);
    EXPECT_EQ(c->GetSelectedIndex(), 2);
    // The valid indices are 0 to 2. A bad index gives a different error code from a search by data
    // that finds nothing.
    EXPECT_EQ(c->SetSelectedByIndex(3), E_INVALIDARG);
    c->RemoveAllItems();
    EXPECT_EQ(c->GetSelectedIndex(), -1);
    EXPECT_EQ(c->GetNumItems(), 0u);

    CDXUTListBox* l = nullptr;
    dlg.AddListBox(21, 100, 0, 100, 100, 0, &l);
    EXPECT_EQ(l->GetSelectedIndex(), -1);
    l->AddItem("a", reinterpret_cast<void*>(intptr_t(5)));
    l->AddItem("b", reinterpret_cast<void*>(intptr_t(6)));
    EXPECT_EQ(l->GetSelectedIndex(), -1);
    l->SelectItem(1);
    // The selected item is null when nothing is selected, so it may be followed only after a
    // successful selection, as here.
    EXPECT_EQ(reinterpret_cast<intptr_t>(l->GetSelectedItem()->pData), 6);
    l->RemoveAllItems();
    EXPECT_EQ(l->GetSelectedIndex(), -1);
    EXPECT_EQ(l->GetSelectedItem(), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, EditBoxEditsWholeCharacters) {
    CDXUTEditBox* e = nullptr;
    dlg.AddEditBox(7, "", 0, 0, 100, 30, false, &e);
    Click(10, 10);
    // WM_CHAR carries the code point and not its bytes; the edit box does the encoding.
    Send(WM_CHAR, U'\u00e9', 1); // two bytes in UTF-8
    Send(WM_CHAR, 'x', 1);
    // The escape \xa9 ends at the x, which is not a hex digit. A letter from a to f there would be
    // read as part of the escape.
    EXPECT_EQ(e->GetTextString(), "\xc3\xa9x");
    // Moves the caret between the two characters, so Backspace takes the accented one with both
    // its bytes, and Delete then takes the x that follows the caret.
    Key(VK_LEFT);
    Key(VK_BACK);
    EXPECT_EQ(e->GetTextString(), "x");
    Key(VK_DELETE);
    EXPECT_EQ(e->GetTextString(), "");
    Key(VK_BACK); // nothing left: no change, no event
    // Four changes: two characters typed, one Backspace and one Delete. Moving the caret raises
    // nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), Event{EVENT_EDITBOX_CHANGE, 7}), 4);
}

TEST_F(DialogTest, TabMovesTheFocusThroughFocusableControls) {
    dlg.AddStatic(1, "label", 0, 0, 50, 20); // statics take no focus
    dlg.AddEditBox(2, "", 0, 30, 50, 30);
    dlg.AddButton(3, "hidden", 0, 70, 50, 20);
    dlg.GetButton(3)->SetVisible(false);
    dlg.AddSlider(4, 0, 100, 50, 20);
    // The click gives the edit box the focus, which is the starting point for the Tab order.
    Click(10, 40);
    ASSERT_EQ(CDXUTDialog::GetFocusedControl(), dlg.GetControl(2));
    // The edit box does not swallow Tab, so the manager sees it.
    EXPECT_FALSE(Send(WM_KEYDOWN, VK_TAB, 1));
    // The manager knows the dialog because the fixture registered it. The hidden button is passed
    // over, so the focus goes straight to the slider.
    manager.MsgProc(nullptr, WM_KEYDOWN, VK_TAB, 1);
    EXPECT_EQ(CDXUTDialog::GetFocusedControl(), dlg.GetControl(4));
    manager.MsgProc(nullptr, WM_KEYDOWN, VK_TAB, 1); // wraps around past the static
    EXPECT_EQ(CDXUTDialog::GetFocusedControl(), dlg.GetControl(2));
    // Tab acts on key-down only; if the release moved the focus too, one key press would advance
    // two controls.
    manager.MsgProc(nullptr, WM_KEYUP, VK_TAB, 1);
    EXPECT_EQ(CDXUTDialog::GetFocusedControl(), dlg.GetControl(2));
}

TEST_F(DialogTest, RegistrationIsIdempotent) {
    // A manager of its own, so that the fixture's dialog, registered with the other one, does not
    // affect the count.
    CDXUTDialogResourceManager mgr;
    {
        CDXUTDialog d;
        d.Init(&mgr, true);
        d.Init(&mgr, true);
        EXPECT_EQ(mgr.GetDialogCount(), 1);
        EXPECT_TRUE(mgr.IsRegistered(&d));
        CDXUTDialog unregistered;
        // With false the dialog uses the manager without joining its list, so the count stays at
        // 1.
        unregistered.Init(&mgr, false);
        EXPECT_EQ(mgr.GetDialogCount(), 1);
    }
    EXPECT_EQ(mgr.GetDialogCount(), 0); // dialogs leave the manager when they go
}

TEST_F(DialogTest, CaptionTextIsCappedAnd256CharactersKept) {
    dlg.SetCaptionText(std::string(300, 'a'));
    EXPECT_EQ(std::string(dlg.GetCaptionText()).size(), 256u);
}

// Two controls may share an id. A lookup by id alone returns the one added first; adding the kind
// finds the other, and a kind that no control with this id has gives null.
TEST_F(DialogTest, GetControlByIdAndKind) {
    dlg.AddStatic(1000, "label", 0, 0, 10, 10);
    dlg.AddButton(1000, "same id", 0, 20, 10, 10);
    EXPECT_EQ(dlg.GetControl(1000)->GetType(), DXUT_CONTROL_STATIC);
    EXPECT_EQ(dlg.GetControl(1000, DXUT_CONTROL_BUTTON)->GetType(), DXUT_CONTROL_BUTTON);
    EXPECT_EQ(dlg.GetSlider(1000), nullptr);
    dlg.RemoveAllControls();
    EXPECT_EQ(dlg.GetControl(1000), nullptr);
}

} // namespace
