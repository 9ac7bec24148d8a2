/*
 * Lets the user assign controller axes, hats and buttons to actions, keeps the assignments in a
 * text file and applies the input to the scene. InitJoystick has to run first: it creates the
 * handler behind g_pJoyHandlerUI and fills m_Actions from the file or the defaults. The dialog
 * edits that list in place, and HandleJoystickInput reads the same list. On each call it polls the
 * device, smooths the readings, adds them to the global angles, positions and scales, rebuilds the
 * matrices and then fires the button actions.
 */
#include "app/JoyHandlerUI.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fmt/format.h>

#include "app/App.h"
#include "app/Services.h"
#include "app/Ui.h"
#include "platform/math/Math.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"
#include "platform/os/SaveFile.h"

// Owning pointer, created by InitJoystick and released by DeleteJoystickHandler. It is null
// outside that span, so the free functions test it first.
JoyHandlerUI* g_pJoyHandlerUI = nullptr;

namespace {

constexpr std::string_view kJoystickFile = "joystick.dat";
// A list longer than this is not one the dialog could show; files beyond 1 MiB are not lists.
constexpr long long kMaxJoyActions = 1024;
constexpr std::size_t kMaxJoyFileBytes = 1u << 20;

// Action ids travel in the dialog items' pointer field as plain numbers and are never
// dereferenced. DataOf reverses the conversion, including for -1.
void* ItemData(std::int32_t v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }
std::int32_t DataOf(void* p) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(p));
}

// atoi's reading with saturation instead of overflow: leading white space, a sign, digits.
std::int32_t ReadInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // Capping at 2^32 on each digit keeps the product within long long however long the number
        // is, yet stays beyond the 32-bit range so that the final clamp still acts: 99999999999
        // becomes 2147483647.
        v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 32);
    }
    v = negative ? -v : v;
    return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The count as formatted input's %i reads it: decimal, 0x hexadecimal or 0 octal. False when
// it overflows; `pos` moves past it and the white space after it.
bool ReadCount(std::string_view s, std::size_t& pos, long long& count) {
    std::size_t i = pos;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The prefix counts only if a hexadecimal digit follows. Otherwise "0x" is read as octal 0 and
    // stops at the x.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        base = 16;
        i += 2;
    } else if (i < s.size() && s[i] == '0') {
        // The leading zero is not skipped but read as a digit, so a lone "0" is still a number,
        // while "010" gives 8.
        base = 8;
    }
    long long v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        int d = -1;
        if (std::isdigit(c)) {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            d = std::tolower(c) - 'a' + 10;
        }
        if (d < 0 || d >= base) {
            break;
        }
        any = true;
        v = v * base + d;
        // Tested after each digit, so v is rejected long before long long could overflow.
        if (v > INT32_MAX) {
            return false;
        }
    }
    // Text without digits counts as 0, which ParseJoyActions accepts as an empty list.
    count = any ? (negative ? -v : v) : 0;
    // This also swallows the line break after the count, so the first NextLine call starts at the
    // first action's id.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    pos = i;
    return true;
}

// One line read whole, without its CRs and LFs; a line missing at the end reads as empty.
std::string NextLine(std::string_view s, std::size_t& pos) {
    std::string line;
    while (pos < s.size() && s[pos] != '\n') {
        if (s[pos] != '\r') {
            line.push_back(s[pos]);
        }
        ++pos;
    }
    // Steps over the LF so that the next call starts on a new line. At the end of the text pos
    // stays put and further calls return empty strings.
    if (pos < s.size()) {
        ++pos;
    }
    return line;
}

} // namespace

// The ids are a contract with HandleJoystickInput, which looks up axis actions 0 to 5 and switches
// on button actions 100 to 103. Every default starts unassigned and without repeat.
std::vector<JoyAction> DefaultJoyActions() {
    const struct {
        const char* name;
        std::int32_t id;
        bool button;
    } defaults[] = {{"Rotate X", 0, false},           {"Rotate Y", 1, false},
                    {"Rotate Z", 2, false},           {"Move/Scale X", 3, false},
                    {"Move/Scale Y", 4, false},       {"Move/Scale Z", 5, false},
                    {"Move Sample Mode", 100, true},  {"Scale Sample Mode", 101, true},
                    {"Move Scene Mode", 102, true},   {"Advection", 103, true}};
    std::vector<JoyAction> actions;
    for (const auto& d : defaults) {
        actions.push_back(JoyAction{d.name, d.id, -1, d.button, false});
    }
    return actions;
}

// Writes the count and then five lines per action. ParseJoyActions reads the lines in this same
// order, so the two have to change together.
std::string FormatJoyActions(const std::vector<JoyAction>& actions) {
    std::string out = fmt::format("{}\r\n", actions.size());
    for (const JoyAction& a : actions) {
        out += fmt::format("{}\r\n{}\r\n{}\r\n{}\r\n{}\r\n", a.id, a.input, a.isButton ? 1 : 0,
                           a.repeat ? 1 : 0, a.name);
    }
    return out;
}

bool ParseJoyActions(std::string_view text, std::vector<JoyAction>& actions) {
    std::size_t pos = 0;
    long long count = 0;
    // The count is checked before the list is allocated, so a damaged file cannot ask for a huge
    // or negative size.
    if (!ReadCount(text, pos, count) || count < 0 || count > kMaxJoyActions) {
        return false;
    }
    std::vector<JoyAction> list(static_cast<std::size_t>(count), JoyAction{"", -1, -1, false, false});
    for (JoyAction& a : list) {
        a.id = ReadInt(NextLine(text, pos));
        a.input = ReadInt(NextLine(text, pos));
        // Only the value 1 means true; any other number reads as false.
        a.isButton = ReadInt(NextLine(text, pos)) == 1;
        a.repeat = ReadInt(NextLine(text, pos)) == 1;
        a.name = NextLine(text, pos);
    }
    // The result is handed over only after the whole text was read, so a rejected text leaves the
    // caller's list as it was.
    actions = std::move(list);
    return true;
}

// The base constructor has already looked for a controller here, so the presence flags are set
// when the labels are created.
JoyHandlerUI::JoyHandlerUI(HWND window) : JoyHandler(window) { CreateDialogControls(); }

JoyHandlerUI::~JoyHandlerUI() = default;

// The control ids carry meaning: combo boxes 5 to 20 stand for inputs 0 to 15, that is, id minus
// 5. Each hat has two boxes, x before y, so box 13 is input 8, the x of POV 0. RefreshControls and
// OnGUIEvent rely on this numbering.
void JoyHandlerUI::CreateDialogControls() {
    CDXUTDialog& d = m_Dialog;
    d.Init(&g_DialogResourceManager);
    // The callback is static, so this object is passed along as the context that StaticOnGUIEvent
    // casts back.
    d.SetCallback(&JoyHandlerUI::StaticOnGUIEvent, this);
    d.SetFont(0, "Arial", 15, 400);
    d.SetFont(1, "Arial", 28, 700);
    d.SetLocation(0, 0);

    CDXUTStatic* pStatic = nullptr;
    d.AddStatic(-1, "Joystick Setup", 10, 10, 200, 24, false, &pStatic);
    pStatic->GetElement(0)->iFont = 1;
    pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_TOP;

    auto label = [&](const char* text, int x, int y, int present) {
        CDXUTStatic* p = nullptr;
        d.AddStatic(-1, text, x, y, 80, 24, false, &p);
        p->GetElement(0)->dwTextFormat = DT_RIGHT | DT_VCENTER;
        // Only what the controller found at start-up has is enabled.
        p->SetEnabled(present >= 0 && m_bPresent[present]);
    };
    // clang-format off
    label("X Axis",     10,  44, kJoyX);       d.AddComboBox(5,  110,  44, 200, 24);
    label("Y Axis",     10,  68, kJoyY);       d.AddComboBox(6,  110,  68, 200, 24);
    label("Z Axis",     10,  92, kJoyZ);       d.AddComboBox(7,  110,  92, 200, 24);
    label("X Rotation", 10, 126, kJoyRx);      d.AddComboBox(8,  110, 126, 200, 24);
    label("Y Rotation", 10, 150, kJoyRy);      d.AddComboBox(9,  110, 150, 200, 24);
    label("Z Rotation", 10, 174, kJoyRz);      d.AddComboBox(10, 110, 174, 200, 24);
    label("Slider 0",   10, 208, kJoySlider0); d.AddComboBox(11, 110, 208, 200, 24);
    label("Slider 1",   10, 232, kJoySlider1); d.AddComboBox(12, 110, 232, 200, 24);
    label("POV 0",      10, 266, kJoyPov0);    d.AddComboBox(13, 110, 266, 200, 24);
                                               d.AddComboBox(14, 110, 290, 200, 24);
    label("POV 1",      10, 314, kJoyPov0 + 1); d.AddComboBox(15, 110, 314, 200, 24);
                                               d.AddComboBox(16, 110, 338, 200, 24);
    d.AddButton(1, "OK",     30,  378, 73, 31);
    d.AddButton(2, "Cancel", 105, 378, 73, 31);
    d.AddButton(3, "Load",   180, 378, 73, 31);
    d.AddButton(4, "Save",   255, 378, 73, 31);
    d.AddCheckBox(22, "Spacemouse", 330, 378, 200, 24, false);
    // clang-format on
    d.AddStatic(-1, "Button Assignments", 320, 34, 150, 24, false, &pStatic);
    pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
    d.AddListBox(21, 320, 58, 300, 198, 0);
    label("POV 2", 320, 266, kJoyPov0 + 2);
    d.AddComboBox(17, 420, 266, 200, 24);
    d.AddComboBox(18, 420, 290, 200, 24);
    label("POV 3", 320, 314, kJoyPov0 + 3);
    d.AddComboBox(19, 420, 314, 200, 24);
    d.AddComboBox(20, 420, 338, 200, 24);
}

// Looks for a controller again if none was found before, then opens the dialog on the current
// assignments.
void JoyHandlerUI::ShowDialog() {
    if (!m_bInitialised) {
        Reinit(m_hWnd, m_iAxisRange);
    }
    // The copy has to be taken before the user can edit anything, since the dialog changes
    // m_Actions directly and Cancel puts this copy back.
    m_BackupActions = m_Actions;
    RefreshControls();
    m_bDialogOpen = true;
    m_bSpaceMousePending = m_bSpaceMouse;
    m_Dialog.GetCheckBox(22)->SetChecked(m_bSpaceMousePending);
}

// Rebuilds the list box and the combo boxes from m_Actions. It has to run after any change to the
// list made outside the combo boxes, such as loading a file or assigning a button.
void JoyHandlerUI::RefreshControls() {
    CDXUTListBox* pList = m_Dialog.GetListBox(21);
    pList->RemoveAllItems();
    for (const JoyAction& a : m_Actions) {
        if (!a.isButton) {
            continue;
        }
        std::string text = a.input >= 0 ? fmt::format("{} (Button {})", a.name, a.input)
                                        : fmt::format("{} (unassigned)", a.name);
        if (text.size() > 254) {
            text.resize(254);
        }
        pList->AddItem(text, ItemData(a.id));
    }
    for (int k = 5; k <= 20; ++k) {
        CDXUTComboBox* pCombo = m_Dialog.GetComboBox(k);
        pCombo->RemoveAllItems();
        pCombo->SetDropHeight(static_cast<UINT>(9 * m_Actions.size()));
        // "nothing" is item 0 in each box and carries -1, so OnGUIEvent can clear a box by
        // selecting index 0.
        pCombo->AddItem("nothing", ItemData(-1));
        for (const JoyAction& a : m_Actions) {
            if (!a.isButton) {
                pCombo->AddItem(a.name, ItemData(a.id));
            }
        }
        // Counts axis actions in the order they were just added, starting after "nothing". With
        // the default list, "Move/Scale X" is item 4. Button actions must be skipped in both loops
        // or the index would drift.
        UINT item = 1;
        for (const JoyAction& a : m_Actions) {
            if (a.isButton) {
                continue;
            }
            if (a.input == k - 5) {
                pCombo->SetSelectedByIndex(item);
            }
            ++item;
        }
    }
}

bool JoyHandlerUI::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return m_Dialog.MsgProc(hWnd, uMsg, wParam, lParam);
}

void JoyHandlerUI::StaticOnGUIEvent(UINT nEvent, int nControlID, CDXUTControl*,
                                    void* pUserContext) {
    if (pUserContext != nullptr) {
        static_cast<JoyHandlerUI*>(pUserContext)->OnGUIEvent(nEvent, nControlID);
    }
}

// Assignments change at once, so OK only has to keep them while Cancel restores the backup, even
// after a Load. The dialog stays open for Load and Save.
void JoyHandlerUI::OnGUIEvent(UINT nEvent, int nControlID) {
    switch (nControlID) {
    case 1:
        // Unlike the assignments, the Spacemouse choice is held back until OK, so Cancel needs no
        // undo for it.
        m_bSpaceMouse = m_bSpaceMousePending;
        m_bDialogOpen = false;
        break;
    case 2:
        m_Actions = m_BackupActions;
        m_bDialogOpen = false;
        break;
    case 3: LoadAssignments(kJoystickFile); break;
    case 4: SaveAssignments(kJoystickFile); break;
    case 22: m_bSpaceMousePending = m_Dialog.GetCheckBox(22)->GetChecked(); break;
    default: break;
    }
    if (nEvent != EVENT_COMBOBOX_SELECTION_CHANGED || nControlID < 5 || nControlID > 20) {
        return;
    }
    const std::int32_t input = nControlID - 5;
    // Whatever action held this input gives it up first, so that no two axis actions end up on the
    // same input through this dialog.
    for (JoyAction& a : m_Actions) {
        if (!a.isButton && a.input == input) {
            a.input = -1;
            break;
        }
    }
    const std::int32_t s = DataOf(m_Dialog.GetComboBox(nControlID)->GetSelectedData());
    if (s == -1) {
        return;
    }
    for (JoyAction& a : m_Actions) {
        if (!a.isButton && a.id == s) {
            a.input = input;
            break;
        }
    }
    // An action has a single input, so a box that showed it before must fall back to "nothing".
    // Moving "Rotate X" from box 5 to box 8 changes its input from 0 to 3 and clears box 5.
    for (int k = 5; k <= 20; ++k) {
        CDXUTComboBox* pCombo = m_Dialog.GetComboBox(k);
        if (k != nControlID && DataOf(pCombo->GetSelectedData()) == s) {
            pCombo->SetSelectedByIndex(0);
        }
    }
}

// Called for each rendered frame of the dialog: the user selects an action in the list and then
// presses a button on the controller. Without a selection or a controller nothing happens.
void JoyHandlerUI::AssignPressedButton() {
    CDXUTListBox* pList = m_Dialog.GetListBox(21);
    DXUTListBoxItem* pItem = pList->GetSelectedItem();
    if (pItem == nullptr || !m_bInitialised) {
        return;
    }
    Poll();
    int b = 0;
    // The high bit marks a button as held. If several are down, the lowest number wins; reaching
    // 128 means none is.
    while (b < 128 && (m_State.buttons[static_cast<std::size_t>(b)] & 0x80) == 0) {
        ++b;
    }
    if (b == 128) {
        return;
    }
    const std::int32_t d = DataOf(pItem->pData);
    for (JoyAction& a : m_Actions) {
        // Axis actions are passed over because their input numbers count axes, not buttons, and
        // the two ranges overlap.
        if (!a.isButton) {
            continue;
        }
        if (a.id == d) {
            // A button serves one action: the selected one takes it and any other button action
            // that had it becomes unassigned.
            a.input = b;
        } else if (a.input == b) {
            a.input = -1;
        }
    }
    RefreshControls();
}

void JoyHandlerUI::OnFrameRender(gfx::Device* pd3dDevice, float fElapsedTime) {
    // Comes before the device check, so a button press is noticed even in a frame that cannot be
    // drawn.
    AssignPressedButton();
    if (pd3dDevice == nullptr || FAILED(pd3dDevice->BeginScene())) {
        return;
    }
    pd3dDevice->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0x00141464u,
                      1.0f, 0);
    m_Dialog.OnRender(fElapsedTime);
    pd3dDevice->EndScene();
}

// Each failure returns before m_Actions is touched, so the current assignments survive. A file
// that cannot be read is passed over silently; one that is too large or malformed is reported on
// stderr.
bool JoyHandlerUI::LoadAssignments(std::string_view fileName) {
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(fileName, bytes)) {
        return false;
    }
    if (bytes.size() > kMaxJoyFileBytes) {
        std::fprintf(stderr, "%.*s: larger than 1 MiB, not read\n", int(fileName.size()),
                     fileName.data());
        return false;
    }
    std::vector<JoyAction> actions;
    if (!ParseJoyActions(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         actions)) {
        std::fprintf(stderr, "%.*s: not a list of joystick actions, not read\n",
                     int(fileName.size()), fileName.data());
        return false;
    }
    m_Actions = std::move(actions);
    RefreshControls();
    return true;
}

bool JoyHandlerUI::SaveAssignments(std::string_view fileName) {
    const std::string text = FormatJoyActions(m_Actions);
    if (os::SaveFileReplacing(fileName, text.data(), text.size())) {
        return true;
    }
    os::Modal().MessageBox(fmt::format("Could not save the joystick assignments to \"{}\"",
                                       fileName),
                           "Error", os::MessageIcon::Error, os::MessageButtons::Ok);
    return false;
}

// ---- the per-frame actions ----------------------------------------------------------------

JoyFrameState& JoystickFrameState() {
    // Built on first use and shared from then on. It holds what has to last from frame to frame:
    // the smoothed values and the previous axes and buttons.
    static JoyFrameState state;
    return state;
}

void ResetJoystickFrameState() { JoystickFrameState() = JoyFrameState{}; }

// Replaces any earlier handler. g_hWnd must already be set, because the new handler keeps it for
// opening the device.
void InitJoystick() {
    delete g_pJoyHandlerUI;
    g_pJoyHandlerUI = new JoyHandlerUI(g_hWnd);
    // The defaults are used only when loading failed; a file that was read replaces them entirely,
    // even if it lists fewer actions.
    if (!g_pJoyHandlerUI->LoadAssignments(kJoystickFile)) {
        for (JoyAction& a : DefaultJoyActions()) {
            g_pJoyHandlerUI->Actions().push_back(std::move(a));
        }
    }
}

namespace {

// Flattens the response near the centre for fine control and keeps the sign: full deflection 1
// gives 0.125, and half deflection gives about 0.0156.
float Cubed(float v) { return 0.125f * v * v * v; }

} // namespace

void HandleJoystickInput() {
    JoyHandlerUI* h = g_pJoyHandlerUI;
    if (h == nullptr || !h->IsInitialised() || !g_bJoystickOn) {
        return;
    }
    h->Poll();
    JoyFrameState& f = JoystickFrameState();
    const os::JoystickState& s = h->GetState();
    if (h->IsSpaceMouse()) {
        const auto& a = s.axes;
        const auto& p = f.previousAxes;
        // In this mode the movement since the last frame counts, not the position. The order of
        // the operands sets the direction: the second axis and the last three are reversed.
        const std::int32_t change[6] = {a[0] - p[0], p[1] - a[1], a[2] - p[2],
                                        p[3] - a[3], p[4] - a[4], p[5] - a[5]};
        for (int i = 0; i < 6; ++i) {
            // A change of 100 becomes 3000, which with an axis range of 10000 is 0.3 and after
            // Cubed about 0.0034.
            f.smoothedAxes[static_cast<std::size_t>(i)] = 30 * change[i];
        }
        // Stored only after the differences were taken; any earlier and they would all be zero.
        f.previousAxes = s.axes;
    } else {
        for (std::size_t i = 0; i < 6; ++i) {
            // Averaging with the last value damps jitter at the price of a short lag: a stick
            // thrown from 0 to 10000 reads 5000, 7500 and 8750 in successive frames.
            f.smoothedAxes[i] = (f.smoothedAxes[i] + s.axes[i]) / 2;
        }
    }
    for (int n = 0; n < 4; ++n) {
        std::int32_t x = 0, y = 0;
        h->GetPOVXY(n, &x, &y);
        // The x components sit at even indices and y at odd ones, which gives the order of inputs
        // 8 to 15 in the dialog.
        auto& sx = f.smoothedPov[static_cast<std::size_t>(2 * n)];
        auto& sy = f.smoothedPov[static_cast<std::size_t>(2 * n + 1)];
        sx = (sx + x) / 2;
        sy = (sy + y) / 2;
    }
    const float r = static_cast<float>(h->GetAxisRange());
    for (std::size_t i = 0; i < 6; ++i) {
        f.input[i] = Cubed(static_cast<float>(f.smoothedAxes[i]) / r);
    }
    // The sliders are neither smoothed nor cubed, so they act linearly over their whole travel.
    f.input[6] = static_cast<float>(s.sliders[0]) / r;
    f.input[7] = static_cast<float>(s.sliders[1]) / r;
    // A hat's components lie in -1000 … 1000: scaled by that, a hat pushed fully moves as far
    // as a stick pushed fully (scaled by the axis range it would move 1000 times less).
    for (std::size_t i = 0; i < 8; ++i) {
        f.input[8 + i] = Cubed(static_cast<float>(f.smoothedPov[i]) / 1000.0f);
    }

    // Collects the values of axis actions 0 to 5: the first three turn the scene, the last three
    // move or scale.
    float in[6] = {};
    for (int id = 0; id < 6; ++id) {
        std::int32_t index = -1;
        for (const JoyAction& a : h->m_Actions) {
            if (!a.isButton && a.id == id) {
                index = a.input;
            }
        }
        // Inputs may come from a file without a range check, so the index is tested here; an
        // unassigned action contributes 0.
        in[id] = (index >= 0 && index < 16) ? f.input[static_cast<std::size_t>(index)] : 0.0f;
    }
    // The inputs act as speeds: each call adds to the stored angles, so a stick held still keeps
    // turning the scene. This happens in any drag mode.
    g_vJoySceneAngles.x -= in[0];
    g_vJoySceneAngles.y += in[1];
    g_vJoySceneAngles.z += in[2];
    // The drag mode decides what the last three values change: the scene in mode 1, the sample's
    // position in 2 and its scale in 3. In the other modes they are ignored.
    switch (g_iMouseDragMode) {
    case 1:
        g_vJoySceneTranslation.x += 10.0f * in[3];
        g_vJoySceneTranslation.y += 10.0f * in[4];
        // Depth moves a hundredth as far as x and y for the same input: 0.125 gives 1.25 sideways
        // but 0.0125 here.
        g_vJoySceneTranslation.z += in[5] / 10.0f;
        break;
    case 2:
        g_vJoySamplePosition.x += in[3];
        g_vJoySamplePosition.y += in[4];
        g_vJoySamplePosition.z += in[5];
        break;
    case 3:
        g_vJoySampleScale.x += in[3];
        g_vJoySampleScale.y += in[4];
        g_vJoySampleScale.z += in[5];
        break;
    default: break;
    }
    // The matrices are rebuilt from the accumulated values rather than multiplied up frame by
    // frame, so rounding errors do not build up in them. UpdateKeyAxisMapping uses this rotation
    // as well.
    g_mJoySceneRotation = math::MatrixRotationX(g_vJoySceneAngles.x) *
                          math::MatrixRotationY(g_vJoySceneAngles.y) *
                          math::MatrixRotationZ(g_vJoySceneAngles.z);
    g_mJoySceneTranslation = math::MatrixTranslation(g_vJoySceneTranslation.x,
                                                     g_vJoySceneTranslation.y,
                                                     g_vJoySceneTranslation.z);
    g_mJoySampleScaling =
        math::MatrixScaling(g_vJoySampleScale.x, g_vJoySampleScale.y, g_vJoySampleScale.z);
    g_mJoySampleTranslation = math::MatrixTranslation(
        g_vJoySamplePosition.x, g_vJoySamplePosition.y, g_vJoySamplePosition.z);

    // A button action may change the list (the mode keys do not), so walk a copy of the ids.
    const std::vector<JoyAction> actions = h->m_Actions;
    for (const JoyAction& a : actions) {
        // The range check protects the button array below, since a loaded file can contain any
        // number.
        if (!a.isButton || a.input < 0 || a.input > 127) {
            continue;
        }
        const auto b = static_cast<std::size_t>(a.input);
        // Without repeat, an action fires only if the button's value changed since the last frame.
        // A button held for three frames fires once, or three times with repeat set.
        if ((s.buttons[b] & 0x80) == 0 || (!a.repeat && s.buttons[b] == f.previousButtons[b])) {
            continue;
        }
        switch (a.id) {
        // Going through KeyboardProc keeps the radio and the drag mode in step, just as for the
        // real key. Shift on the keyboard still selects the volume instead of the sample.
        case 100: KeyboardProc(VK_F6, true, false, nullptr); break;
        case 101: KeyboardProc(VK_F7, true, false, nullptr); break;
        case 102: KeyboardProc(VK_F5, true, false, nullptr); break;
        case 103:
            if (CDXUTCheckBox* pAdvect = g_ParticlesDlg.GetCheckBox(15)) {
                pAdvect->SetChecked(!pAdvect->GetChecked());
                // The check box is switched by code, so the program's event handler is called
                // directly to carry out the change.
                OnGUIEvent(EVENT_CHECKBOX_CHANGED, 15, pAdvect, nullptr);
            }
            break;
        default: break;
        }
    }
    // Saved after all actions were tested, since updating it earlier would hide every new press.
    f.previousButtons = s.buttons;
}

bool IsJoystickInitialised() { return g_pJoyHandlerUI != nullptr && g_pJoyHandlerUI->IsInitialised(); }
bool IsJoystickSetupOpen() { return g_pJoyHandlerUI != nullptr && g_pJoyHandlerUI->IsDialogOpen(); }
void RenderJoystickSetup(gfx::Device* pd3dDevice, float fElapsedTime) {
    if (g_pJoyHandlerUI != nullptr) {
        g_pJoyHandlerUI->OnFrameRender(pd3dDevice, fElapsedTime);
    }
}
void DeleteJoystickHandler() {
    delete g_pJoyHandlerUI;
    // Cleared so that the null checks in the functions around it hold after the handler is gone.
    g_pJoyHandlerUI = nullptr;
}
void JoystickSetupMsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (g_pJoyHandlerUI != nullptr) {
        g_pJoyHandlerUI->MsgProc(hWnd, uMsg, wParam, lParam);
    }
}
// Works without a controller too, because the handler exists either way and ShowDialog then tries
// to find one.
void ShowJoystickSetup() {
    if (g_pJoyHandlerUI != nullptr) {
        g_pJoyHandlerUI->ShowDialog();
    }
}
