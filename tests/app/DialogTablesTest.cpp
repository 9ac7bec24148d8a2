// The five application dialogs against their control tables: every control with its ID, kind,
// text, place, size, range and value, hotkey, group and start state, in the order it was added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/App.h"
#include "core/ParticleSystem.h"

namespace {

// Unscoped, so table rows can name a kind bare. TypeOf turns it into the toolkit's own type value,
// and the same kind picks the checks made on a row's remaining columns.
enum Kind { Button, Static, Check, Radio, Slider, Combo };

/// One row of a control table. Sliders: min, max, value; check boxes and radios: checked in
/// `value` (1 or 0); radios: the group in `min`.
struct Row {
    int id;
    Kind kind;
    const char* label;
    int x, y, w, h;
    // For buttons, statics and combo boxes these three columns stay 0 and are not checked. Slider
    // 7 with 2, 10, 5 runs from 2 to 10 and starts at 5; radio 29 with 2, 0, 1 is in group 2 and
    // starts checked.
    int min, max, value;
    // A virtual-key code, 0 for none. Letters use the ASCII code of their capital, which is also
    // their Windows key code; VK_F2 and VK_F3 are 0x71 and 0x72, so they fit a signed char.
    char hotkey;
    // A row names this and the next member only where it differs from the defaults. Row 82 gives
    // false twice, for a control that starts hidden and disabled; a row cannot give the second
    // without the first.
    bool visible = true;
    bool enabled = true;
};

// clang-format off
const std::vector<Row> kMain = {
    {1, Button, "Toggle full screen", 35, 10, 125, 22, 0, 0, 0, 0},
    {2, Button, "Toggle REF (F3)", 35, 34, 125, 22, 0, 0, 0, char(VK_F3)},
    {3, Button, "Change device (F2)", 35, 58, 125, 22, 0, 0, 0, char(VK_F2)},
    {8, Button, "Load Flow field (L)", 35, 82, 125, 22, 0, 0, 0, 0},
    {4, Button, "Hide UI (U)", 35, 106, 125, 22, 0, 0, 0, 0},
    {5, Button, "About", 35, 130, 125, 22, 0, 0, 0, 0},
    {29, Radio, "Draw Particles", 35, 160, 140, 24, 2, 0, 1, 0, false},
    {30, Radio, "Draw Lines", 35, 184, 140, 24, 2, 0, 0, 0, false},
    {31, Radio, "Draw Both", 35, 208, 140, 24, 2, 0, 0, 0, false},
};

// Some labels carry numbers derived from the slider below them, so the two must change together:
// slider 39 starts at 3 and its label says 2^3 = 8, slider 41 starts at 100 and reads 100/100 = 1,
// while slider 37 shows its 100 unscaled.
const std::vector<Row> kLines = {
    {32, Static, "Modality", 10, 2, 120, 22, 0, 0, 0, 0},
    {33, Radio, "Stream Lines", 10, 22, 140, 24, 3, 0, 1, 0},
    {34, Radio, "Stream Balls", 150, 22, 140, 24, 3, 0, 0, 0},
    {35, Radio, "Stream Ribbons", 10, 46, 140, 24, 3, 0, 0, 0},
    {46, Check, "Ran. Start (R)", 150, 46, 130, 24, 0, 0, 0, 'R'},
    {36, Static, "Structure Length 100", 10, 80, 120, 22, 0, 0, 0, 0},
    {37, Slider, "", 10, 95, 100, 22, 2, 1000, 100, 0},
    {38, Static, "Structure Count 8", 150, 80, 120, 22, 0, 0, 0, 0},
    {39, Slider, "", 150, 95, 100, 22, 3, 10, 3, 0},
    {40, Static, "Step Size 1", 150, 120, 120, 22, 0, 0, 0, 0},
    {41, Slider, "", 150, 135, 100, 22, 1, 200, 100, 0},
    {42, Static, "Ball/Ribbon Size", 10, 120, 120, 22, 0, 0, 0, 0},
    {43, Slider, "", 10, 135, 100, 22, 1, 10000, 2000, 0},
    {91, Static, "Curl Scale", 10, 160, 120, 22, 0, 0, 0, 0},
    {92, Slider, "", 10, 175, 100, 22, 1, 1000, 1, 0},
    {44, Check, "Bounding Box (B)", 10, 199, 130, 24, 0, 0, 1, 'B'},
    {45, Check, "Overlay BBox", 150, 199, 130, 24, 0, 0, 0, 'O'},
    {47, Check, "Shaded Lines (S)", 10, 223, 130, 24, 0, 0, 0, 'S'},
    {48, Check, "Lazy Lines (Z)", 150, 223, 130, 24, 0, 0, 1, 'Z'},
    {49, Check, "Advect (A)", 10, 247, 130, 24, 0, 0, 0, 'A'},
};

// Slider 7 holds an exponent: 5 means a side of 2^5 = 32, and 32 * 32 = 1024 particles, as label 6
// says. Slider 56 runs against its label, so its top value 255 goes with 0% transparency. The
// hotkeys A and S appear in the line table too, so a key is unique only within its dialog.
const std::vector<Row> kParticles = {
    {6, Static, "Particle Count 1024", 10, 2, 120, 22, 0, 0, 0, 0},
    {7, Slider, "", 10, 22, 100, 22, 2, 10, 5, 0},
    {13, Static, "Particle Lifetime", 150, 2, 120, 22, 0, 0, 0, 0},
    {14, Slider, "", 150, 22, 100, 22, 10, 2000, 500, 0},
    {11, Static, "Particle Size", 290, 2, 120, 22, 0, 0, 0, 0},
    {12, Slider, "", 290, 22, 100, 22, 0, 1, 0, 0},
    {55, Static, "Transparency 0%", 10, 50, 120, 22, 0, 0, 0, 0},
    {56, Slider, "", 10, 70, 100, 22, 0, 255, 255, 0},
    {61, Static, "Step Size 1", 150, 50, 120, 22, 0, 0, 0, 0},
    {62, Slider, "", 150, 70, 100, 22, 1, 200, 100, 0},
    {15, Check, "Advect (A)", 290, 44, 130, 24, 0, 0, 0, 'A'},
    {9, Check, "Pointsprites (S)", 290, 68, 130, 24, 0, 0, 0, 'S'},
    {70, Radio, "Particles", 10, 122, 70, 24, 4, 0, 1, 0},
    {71, Radio, "Startup", 84, 122, 70, 24, 4, 0, 0, 0},
    {72, Radio, "Sorting", 152, 122, 70, 24, 4, 0, 0, 0},
    {73, Radio, "View", 220, 122, 60, 24, 4, 0, 0, 0},
    {74, Radio, "Volren", 280, 122, 70, 24, 4, 0, 0, 0},
    {75, Radio, "Vistrel", 345, 122, 80, 24, 4, 0, 0, 0},
};

// Page 0 is selected at start: the other pages' controls are hidden.
const std::vector<Row> kTabPages = {
    {59, Static, "Aligned Particle Scale", 10, 10, 120, 22, 0, 0, 0, 0},
    {60, Slider, "", 10, 30, 100, 22, 1, 500, 1, 0},
    {95, Static, "Aligned Particle Ambient", 150, 10, 120, 22, 0, 0, 0, 0},
    {96, Slider, "", 150, 30, 100, 22, 1, 255, 50, 0},
    {57, Static, "L2 Scale", 290, 10, 120, 22, 0, 0, 0, 0},
    {58, Slider, "", 290, 30, 100, 22, 1, 500000, 200000, 0},
    {50, Check, "Aligned Sprites (I)", 10, 54, 130, 24, 0, 0, 0, 'I'},
    {24, Check, "Use Color (C)", 150, 54, 130, 24, 0, 0, 1, 'C'},
    {52, Check, "Lambda 2 (M)", 290, 54, 130, 24, 0, 0, 0, 'M'},
    {54, Check, "Position Color (N)", 10, 78, 130, 24, 0, 0, 0, 'N'},
    {53, Check, "Shaded Points (H)", 150, 78, 130, 24, 0, 0, 0, 'H'},
    {68, Check, "Color palette (K)", 290, 78, 130, 24, 0, 0, 0, 'K'},
    {51, Button, "Load Sprite", 10, 102, 110, 22, 0, 0, 0, 0},
    {69, Button, "Edit palette", 290, 102, 110, 22, 0, 0, 0, 0},
    {77, Static, "Lifetime Variance 70%", 10, 10, 120, 22, 0, 0, 0, 0, false},
    {76, Slider, "", 10, 30, 100, 22, 0, 100, 25, 0, false},
    {63, Check, "Random Start", 10, 54, 130, 24, 0, 0, 1, 0, false},
    {64, Check, "Show Startup Positions", 150, 54, 130, 24, 0, 0, 1, 0, false},
    {65, Button, "Reset Particles", 10, 88, 110, 22, 0, 0, 0, 0, false},
    {93, Button, "Load Start Positions", 150, 88, 110, 22, 0, 0, 0, 0, false},
    {94, Button, "Reset Start Grid", 290, 88, 110, 22, 0, 0, 0, 0, false},
    {27, Static, "Collision Distance 0.001", 10, 10, 120, 22, 0, 0, 0, 0, false},
    {28, Slider, "", 10, 30, 100, 22, 1, 1000, 100, 0, false},
    {26, Check, "Particle Collisions (P)", 10, 54, 130, 24, 0, 0, 0, 'P', false},
    {10, Check, "Depth Sort (D)", 150, 54, 130, 24, 0, 0, 0, 'D', false},
    {16, Check, "Bounding Box (B)", 10, 10, 130, 24, 0, 0, 1, 'B', false},
    {25, Check, "Overlay BBox", 150, 10, 130, 24, 0, 0, 0, 0, false},
    {23, Check, "Show Axes (X)", 290, 10, 130, 24, 0, 0, 1, 'X', false},
    {78, Button, "Set Background Color 1", 10, 44, 140, 22, 0, 0, 0, 0, false},
    {79, Button, "Set Background Color 2", 160, 44, 140, 22, 0, 0, 0, 0, false},
    {80, Button, "Load Volume (V)", 10, 10, 110, 22, 0, 0, 0, 'V', false},
    {82, Button, "Remove Volume", 125, 10, 120, 22, 0, 0, 0, 0, false, false},
    {83, Static, "Slices 100", 250, 14, 60, 22, 0, 0, 0, 0, false, false},
    {84, Slider, "", 310, 10, 80, 22, 1, 1000, 100, 0, false, false},
    {81, Button, "Load Transfer Func", 10, 44, 130, 22, 0, 0, 0, 0, false, false},
    {85, Static, "Center", 10, 82, 40, 22, 0, 0, 0, 0, false, false},
    {86, Slider, "", 60, 78, 70, 22, 1, 255, 1, 0, false, false},
    {87, Static, "Intensity", 140, 82, 40, 22, 0, 0, 0, 0, false, false},
    {88, Slider, "", 190, 78, 70, 22, 1, 255, 1, 0, false, false},
    {89, Static, "Alpha", 270, 82, 40, 22, 0, 0, 0, 0, false, false},
    {90, Slider, "", 320, 78, 70, 22, 1, 255, 1, 0, false, false},
    {97, Check, "Show", 10, 10, 60, 24, 0, 0, 0, 0, false},
    {98, Check, "Track Mouse (O)", 75, 10, 110, 24, 0, 0, 0, 'O', false},
    {112, Check, "Autofocus", 190, 10, 80, 24, 0, 0, 0, 0, false},
    {99, Check, "Scale Mesh", 275, 10, 90, 24, 0, 0, 1, 0, false},
    {113, Check, "Border", 365, 10, 80, 24, 0, 0, 0, 0, false},
    {104, Button, "Context Mesh", 10, 44, 80, 22, 0, 0, 0, 0, false},
    {105, Button, "X", 95, 44, 20, 22, 0, 0, 0, 0, false},
    {108, Button, "2DTex", 125, 44, 40, 22, 0, 0, 0, 0, false},
    {109, Button, "X", 170, 44, 20, 22, 0, 0, 0, 0, false},
    {106, Button, "Focus Mesh", 230, 44, 80, 22, 0, 0, 0, 0, false},
    {107, Button, "X", 315, 44, 20, 22, 0, 0, 0, 0, false},
    {110, Button, "2DTex", 345, 44, 40, 22, 0, 0, 0, 0, false},
    {111, Button, "X", 390, 44, 20, 22, 0, 0, 0, 0, false},
    {114, Check, "Use own Shader", 10, 78, 110, 24, 0, 0, 0, 0, false},
    {115, Combo, "", 130, 78, 50, 24, 0, 0, 0, 0, false},
    {116, Check, "Use own Shader", 230, 78, 110, 24, 0, 0, 0, 0, false},
    {117, Combo, "", 340, 78, 50, 24, 0, 0, 0, 0, false},
    {120, Static, "Tex Slice", 10, 104, 80, 22, 0, 0, 0, 0, false},
    {121, Slider, "", 100, 100, 100, 22, 0, 100, 0, 0, false},
    {118, Static, "Tex Slice", 230, 104, 80, 22, 0, 0, 0, 0, false},
    {119, Slider, "", 310, 100, 100, 22, 0, 100, 0, 0, false},
    {123, Button, "Load Shader Fragment", 10, 122, 140, 22, 0, 0, 0, 0, false},
    {122, Button, "Load Shader Fragment", 230, 122, 140, 22, 0, 0, 0, 0, false},
    {100, Static, "Context Weight", 10, 156, 80, 22, 0, 0, 0, 0, false},
    {101, Slider, "", 100, 152, 100, 22, 1, 200, 100, 0, false},
    {102, Static, "Focus Size", 230, 156, 80, 22, 0, 0, 0, 0, false},
    {103, Slider, "", 310, 152, 100, 22, 1, 200, 20, 0, false},
};

// A key named in a label is not the control's hotkey: radio 17 reads F5 but is expected to hold 0.
// Radios 20 and 21 start hidden yet share group 1 with the three visible ones.
const std::vector<Row> kMouse = {
    {22, Static, "Left Mouse Button Drag:", 10, 5, 140, 22, 0, 0, 0, 0},
    {17, Radio, "View (F5)", 10, 25, 90, 24, 1, 0, 1, 0},
    {18, Radio, "Sample Position (F6)", 100, 25, 140, 24, 1, 0, 0, 0},
    {19, Radio, "Sample Size (F7)", 240, 25, 120, 24, 1, 0, 0, 0},
    {20, Radio, "Volren Position (Shift F6)", 10, 60, 180, 24, 1, 0, 0, 0, false},
    {21, Radio, "Volren Size (Shift F7)", 190, 60, 170, 24, 1, 0, 0, 0, false},
    {66, Button, "Reset View", 380, 5, 110, 22, 0, 0, 0, 0},
    {67, Button, "Reset Sample", 380, 30, 110, 22, 0, 0, 0, 0},
};
// clang-format on

DXUT_CONTROL_TYPE TypeOf(Kind k) {
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when Kind grows. The return after the switch serves a value outside the enumerators,
    // which would otherwise run off the end of the function.
    switch (k) {
    case Button: return DXUT_CONTROL_BUTTON;
    case Static: return DXUT_CONTROL_STATIC;
    case Check: return DXUT_CONTROL_CHECKBOX;
    case Radio: return DXUT_CONTROL_RADIOBUTTON;
    case Slider: return DXUT_CONTROL_SLIDER;
    case Combo: return DXUT_CONTROL_COMBOBOX;
    }
    return DXUT_CONTROL_BUTTON;
}

// Names one dialog and what it must look like after InitApp. It holds the addresses of the dialog
// and its table, so parameter values can be made before the dialogs are filled; the test reads
// through them only after SetUp.
struct DialogCase {
    const char* name;
    CDXUTDialog* dialog;
    const std::vector<Row>* rows;
    int width, height;
    const char* caption; // null: no caption bar
    bool minimised;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages in place
// of the struct's raw bytes.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

// SetUp runs again for each parameter, so a dialog is checked in its starting state.
class DialogTableTest : public ::testing::TestWithParam<DialogCase> {
protected:
    void SetUp() override { InitApp(); }
    void TearDown() override { CleanupApp(); }
};

// Walks controls and table rows in step by index, which also fixes the order in which controls
// were added. Mismatches that would make later reads invalid are ASSERTs and end the test; other
// differences are EXPECTs, so one run can report several wrong properties.
TEST_P(DialogTableTest, EveryControlAsTheTableGivesIt) {
    const DialogCase& c = GetParam();
    CDXUTDialog& d = *c.dialog;
    EXPECT_EQ(d.GetWidth(), c.width);
    EXPECT_EQ(d.GetHeight(), c.height);
    EXPECT_EQ(d.IsCaptionEnabled(), c.caption != nullptr);
    if (c.caption != nullptr) {
        EXPECT_STREQ(d.GetCaptionText(), c.caption);
        EXPECT_EQ(d.GetCaptionHeight(), 20);
    }
    EXPECT_EQ(d.GetMinimized(), c.minimised);
    EXPECT_TRUE(g_DialogResourceManager.IsRegistered(&d));

    // Must stop here on a difference: the loop runs over the rows and uses the same index on the
    // dialog, so with fewer controls it would ask for one that is not there.
    ASSERT_EQ(d.GetNumControls(), c.rows->size());
    for (std::size_t i = 0; i < c.rows->size(); ++i) {
        const Row& r = (*c.rows)[i];
        CDXUTControl* p = d.GetControlByIndex(static_cast<UINT>(i));
        SCOPED_TRACE(std::string(c.name) + " control " + std::to_string(r.id));
        ASSERT_EQ(p->GetID(), r.id);
        // Stops on a wrong type because the switch below casts without a check, and treating a
        // static as a slider would be undefined behaviour.
        ASSERT_EQ(p->GetType(), TypeOf(r.kind));
        EXPECT_EQ(p->GetX(), r.x);
        EXPECT_EQ(p->GetY(), r.y);
        EXPECT_EQ(p->GetWidth(), r.w);
        EXPECT_EQ(p->GetHeight(), r.h);
        // The conversion is exact while codes stay below 0x80. Where char is signed, a higher code
        // would be sign-extended, 0x80 to 0xFFFFFF80, and would not match the key.
        EXPECT_EQ(p->GetHotkey(), static_cast<UINT>(r.hotkey));
        EXPECT_EQ(p->GetVisible(), r.visible);
        EXPECT_EQ(p->GetEnabled(), r.enabled);
        switch (r.kind) {
        case Static:
            EXPECT_STREQ(static_cast<CDXUTStatic*>(p)->GetText(), r.label);
            // Left- and top-aligned, word-wrapped.
            EXPECT_EQ(p->GetElement(0)->dwTextFormat, DWORD(DT_LEFT | DT_TOP | DT_WORDBREAK));
            break;
        case Button: EXPECT_STREQ(static_cast<CDXUTButton*>(p)->GetText(), r.label); break;
        case Check:
            EXPECT_STREQ(static_cast<CDXUTCheckBox*>(p)->GetText(), r.label);
            EXPECT_EQ(static_cast<CDXUTCheckBox*>(p)->GetChecked(), r.value != 0);
            break;
        case Radio: {
            auto* radio = static_cast<CDXUTRadioButton*>(p);
            EXPECT_STREQ(radio->GetText(), r.label);
            EXPECT_EQ(radio->GetChecked(), r.value != 0);
            // The group decides which other radio buttons a choice clears. The tables use a
            // different number per dialog: 1 for mouse, 2 for main, 3 for lines and 4 for
            // particles.
            EXPECT_EQ(radio->GetButtonGroup(), static_cast<UINT>(r.min));
            break;
        }
        case Slider: {
            int lo = 0, hi = 0;
            static_cast<CDXUTSlider*>(p)->GetRange(lo, hi);
            EXPECT_EQ(lo, r.min);
            EXPECT_EQ(hi, r.max);
            EXPECT_EQ(static_cast<CDXUTSlider*>(p)->GetValue(), r.value);
            break;
        }
        case Combo: {
            auto* combo = static_cast<CDXUTComboBox*>(p);
            ASSERT_EQ(combo->GetNumItems(), 3u);
            const char* axes[] = {"X", "Y", "Z"};
            for (UINT k = 0; k < 3; ++k) {
                EXPECT_EQ(combo->GetItem(k)->strText, axes[k]);
                // The item's data is the axis index stored in the pointer itself, not an address
                // to follow: X holds 0, Y 1 and Z 2. Going through intptr_t widens k to pointer
                // size before the cast.
                EXPECT_EQ(combo->GetItem(k)->pData, reinterpret_cast<void*>(std::intptr_t(k)));
            }
            EXPECT_EQ(combo->GetSelectedIndex(), 0);
            EXPECT_EQ(combo->GetDropHeight(), 30u);
            EXPECT_EQ(combo->GetScrollBarWidth(), 0);
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllDialogs, DialogTableTest,
    ::testing::Values(DialogCase{"main", &g_MainDlg, &kMain, 170, 200, nullptr, false},
                      DialogCase{"lines", &g_LinesDlg, &kLines, 270, 300, "Lines & Balls", false},
                      DialogCase{"particles", &g_ParticlesDlg, &kParticles, 430, 180,
                                 "Particles", false},
                      DialogCase{"tab pages", &g_TabPagesDlg, &kTabPages, 430, 180, nullptr,
                                 false},
                      DialogCase{"mouse", &g_MouseDlg, &kMouse, 500, 75, "Control", true}),
    [](const auto& tp) {
        // A parameter name may hold only letters, digits and underscores, so "tab pages" becomes
        // tab_pages.
        std::string n = tp.param.name;
        for (char& ch : n) {
            ch = ch == ' ' ? '_' : ch;
        }
        return n;
    });

// A plain TEST without the fixture, so it pairs InitApp and CleanupApp itself. The checks between
// them need to stay EXPECTs: a failed ASSERT would return early and leave the application set up
// for the next test.
TEST(DialogLooks, BackgroundsAndTheFirstPageColour) {
    InitApp();
    D3DCOLOR c[4];
    g_LinesDlg.GetBackgroundColors(c);
    // Written as ARGB: 0x80 is alpha 128 of 255, about half, and 00FF00 is green.
    EXPECT_EQ(c[0], 0x8000FF00u);
    EXPECT_EQ(c[3], 0x8000FF00u);
    g_ParticlesDlg.GetBackgroundColors(c);
    EXPECT_EQ(c[1], 0x80FF0000u);
    g_MouseDlg.GetBackgroundColors(c);
    // Only alpha varies over the same magenta: 0x96 = 150 at indices 0 and 3, 0x32 = 50 at 1 and
    // 2.
    EXPECT_EQ(c[0], 0x96FF00FFu);
    EXPECT_EQ(c[1], 0x32FF00FFu);
    EXPECT_EQ(c[2], 0x32FF00FFu);
    EXPECT_EQ(c[3], 0x96FF00FFu);
    // Page 0 is selected at start: red above, yellow below.
    g_TabPagesDlg.GetBackgroundColors(c);
    EXPECT_EQ(c[0], 0x80FF0000u);
    EXPECT_EQ(c[1], 0x80FF0000u);
    EXPECT_EQ(c[2], 0x80FFFF00u);
    EXPECT_EQ(c[3], 0x80FFFF00u);
    CleanupApp();
}

} // namespace
