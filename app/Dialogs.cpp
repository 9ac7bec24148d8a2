// The application's dialogs: their construction, their anchors on the screen and what each
// frame draws of them.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/App.h"
#include "app/DialogSync.h"
#include "app/Handlers.h"
#include "app/ProjectDispatch.h"
#include "app/Services.h"
#include "core/ParticleSystem.h"

namespace {

/// Every static text of the application's dialogs draws left- and top-aligned, word-wrapped.
void AddStaticText(CDXUTDialog& dialog, int id, std::string_view text, int x, int y, int w,
                   int h) {
    CDXUTStatic* pStatic = nullptr;
    dialog.AddStatic(id, text, x, y, w, h, false, &pStatic);
    if (pStatic != nullptr) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_TOP | DT_WORDBREAK;
    }
}

/// A slider is made with the default range 0..100 and value 50, then given its range and then
/// its value (the value is clamped into the range as it is set).
CDXUTSlider* AddRangedSlider(CDXUTDialog& dialog, int id, int x, int y, int w, int h, int min,
                             int max, int value) {
    CDXUTSlider* pSlider = nullptr;
    dialog.AddSlider(id, x, y, w, h, 0, 100, 50, false, &pSlider);
    // The range has to come first: a value of 2000 set against the default 0 to 100 would be cut
    // to 100 before the range 1 to 10000 could admit it.
    pSlider->SetRange(min, max);
    pSlider->SetValue(value);
    return pSlider;
}

/// The same with the value set before the range.
CDXUTSlider* AddValueFirstSlider(CDXUTDialog& dialog, int id, int x, int y, int w, int h,
                                 int value, int min, int max) {
    CDXUTSlider* pSlider = nullptr;
    dialog.AddSlider(id, x, y, w, h, 0, 100, 50, false, &pSlider);
    // The value meets the default range 0 to 100 here, so it has to lie both there and in the
    // final range; 1 in 1 to 500 and 50 in 1 to 255 do.
    pSlider->SetValue(value);
    pSlider->SetRange(min, max);
    return pSlider;
}

void AddMainDialogControls() {
    g_MainDlg.SetCallback(OnGUIEvent);
    // F3 and F2, which the labels name, click their buttons. While the device settings are
    // open they get every message and close themselves on F2.
    // clang-format off
    g_MainDlg.AddButton(1, "Toggle full screen",  35,  10, 125, 22);
    g_MainDlg.AddButton(2, "Toggle REF (F3)",     35,  34, 125, 22, VK_F3);
    g_MainDlg.AddButton(3, "Change device (F2)",  35,  58, 125, 22, VK_F2);
    g_MainDlg.AddButton(8, "Load Flow field (L)", 35,  82, 125, 22);
    g_MainDlg.AddButton(4, "Hide UI (U)",         35, 106, 125, 22);
    g_MainDlg.AddButton(5, "About",               35, 130, 125, 22);
    // clang-format on
    // The draw-mode radios appear when the project allows them.
    const struct {
        int id;
        const char* label;
        int y;
        bool checked;
    } radios[] = {{29, "Draw Particles", 160, true},
                  {30, "Draw Lines", 184, false},
                  {31, "Draw Both", 208, false}};
    for (const auto& r : radios) {
        CDXUTRadioButton* pRadio = nullptr;
        g_MainDlg.AddRadioButton(r.id, 2, r.label, 35, r.y, 140, 24, r.checked, 0, false,
                                 &pRadio);
        pRadio->SetVisible(false);
    }
}

// The start values here are repeated as fallbacks in ApplyDialogsToProject, for instance 100 for
// slider 37 and 2000 for slider 43, so a change to one belongs in both places.
void AddLinesDialogControls() {
    CDXUTDialog& d = g_LinesDlg;
    d.SetCaptionText("Lines & Balls");
    d.EnableCaption(true);
    d.SetCaptionHeight(20);
    d.SetBackgroundColors(0x8000FF00u);
    d.SetCallback(OnGUIEvent);
    // clang-format off
    AddStaticText(d, 32, "Modality", 10, 2, 120, 22);
    // Radios 33 to 35 stand for structure styles 0 to 2. SyncModalityControls computes the id as
    // 33 plus the style, so they must stay consecutive and in this order.
    d.AddRadioButton(33, 3, "Stream Lines",   10,  22, 140, 24, true);
    d.AddRadioButton(34, 3, "Stream Balls",   150, 22, 140, 24, false);
    d.AddRadioButton(35, 3, "Stream Ribbons", 10,  46, 140, 24, false);
    d.AddCheckBox(46, "Ran. Start (R)", 150, 46, 130, 24, g_bRandomStructureStart, 'R');
    AddStaticText(d, 36, "Structure Length 100", 10, 80, 120, 22);
    AddRangedSlider(d, 37, 10, 95, 100, 22, 2, 1000, 100);
    AddStaticText(d, 38, "Structure Count 8", 150, 80, 120, 22);
    // The position is an exponent: 3 to 10 means 8 to 1024 structures, which is why the label
    // starts at 8.
    AddRangedSlider(d, 39, 150, 95, 100, 22, 3, 10, 3);
    AddStaticText(d, 40, "Step Size 1", 150, 120, 120, 22);
    AddRangedSlider(d, 41, 150, 135, 100, 22, 1, 200, 100);
    AddStaticText(d, 42, "Ball/Ribbon Size", 10, 120, 120, 22);
    AddRangedSlider(d, 43, 10, 135, 100, 22, 1, 10000, 2000);
    AddStaticText(d, 91, "Curl Scale", 10, 160, 120, 22);
    AddRangedSlider(d, 92, 10, 175, 100, 22, 1, 1000, 1);
    d.AddCheckBox(44, "Bounding Box (B)", 10,  199, 130, 24, g_bShowBoundingBox, 'B');
    d.AddCheckBox(45, "Overlay BBox",     150, 199, 130, 24, g_bOverlayBoundingBox, 'O');
    d.AddCheckBox(47, "Shaded Lines (S)", 10,  223, 130, 24, false, 'S');
    d.AddCheckBox(48, "Lazy Lines (Z)",   150, 223, 130, 24, true, 'Z');
    d.AddCheckBox(49, "Advect (A)",       10,  247, 130, 24, false, 'A');
    // clang-format on
}

void AddParticlesDialogControls() {
    CDXUTDialog& d = g_ParticlesDlg;
    d.SetCaptionText("Particles");
    d.EnableCaption(true);
    d.SetCaptionHeight(20);
    d.SetBackgroundColors(0x80FF0000u);
    d.SetCallback(OnGUIEvent);
    // clang-format off
    AddStaticText(d, 6, "Particle Count 1024", 10, 2, 120, 22);
    AddRangedSlider(d, 7, 10, 22, 100, 22, 2, 10, 5); // an exponent n: (2^n)^2 particles
    AddStaticText(d, 13, "Particle Lifetime", 150, 2, 120, 22);
    AddRangedSlider(d, 14, 150, 22, 100, 22, 10, 2000, 500);
    AddStaticText(d, 11, "Particle Size", 290, 2, 120, 22);
    AddRangedSlider(d, 12, 290, 22, 100, 22, 0, 1, 0); // re-ranged when the device is created
    AddStaticText(d, 55, "Transparency 0%", 10, 50, 120, 22);
    AddRangedSlider(d, 56, 10, 70, 100, 22, 0, 255, 255);
    AddStaticText(d, 61, "Step Size 1", 150, 50, 120, 22);
    AddRangedSlider(d, 62, 150, 70, 100, 22, 1, 200, 100);
    d.AddCheckBox(15, "Advect (A)", 290, 44, 130, 24, false, 'A');
    d.AddCheckBox(9, "Pointsprites (S)", 290, 68, 130, 24, false, 'S');
    // The tabs follow the page order of kPageControls, so 70 to 75 name pages 0 to 5. They share
    // group 4, and the first page's tab starts checked.
    const struct { int id; const char* label; int x, w; } tabs[] = {
        {70, "Particles", 10, 70}, {71, "Startup", 84, 70}, {72, "Sorting", 152, 70},
        {73, "View", 220, 60},     {74, "Volren", 280, 70},  {75, "Vistrel", 345, 80},
    };
    // clang-format on
    for (const auto& t : tabs) {
        d.AddRadioButton(t.id, 4, t.label, t.x, 122, t.w, 24, t.id == 70);
    }
}

// Each item's data pointer carries the axis index 0, 1 or 2 itself and not an address, so whoever
// reads it has to cast it back to an integer and must not follow it.
void AddAxisCombo(CDXUTDialog& d, int id, int x, int y) {
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(id, x, y, 50, 24, 0, false, &pCombo);
    const char* axes[] = {"X", "Y", "Z"};
    for (std::intptr_t i = 0; i < 3; ++i) {
        pCombo->AddItem(axes[i], reinterpret_cast<void*>(i));
    }
    pCombo->SetDropHeight(30);
    pCombo->SetScrollBarWidth(0);
}

// All six pages are laid over the same area, which is why coordinates repeat from page to page,
// and SelectTab shows one page at a time. A control added here also needs its id in kPageControls
// or kLambda2Controls in DialogSync.cpp; otherwise it would stay visible on every page.
void AddTabPagesControls() {
    CDXUTDialog& d = g_TabPagesDlg;
    d.SetCallback(OnGUIEvent);
    // clang-format off
    // Page 0, "Particles".
    AddStaticText(d, 59, "Aligned Particle Scale", 10, 10, 120, 22);
    AddValueFirstSlider(d, 60, 10, 30, 100, 22, 1, 1, 500);
    AddStaticText(d, 95, "Aligned Particle Ambient", 150, 10, 120, 22);
    AddValueFirstSlider(d, 96, 150, 30, 100, 22, 50, 1, 255);
    AddStaticText(d, 57, "L2 Scale", 290, 10, 120, 22);
    AddRangedSlider(d, 58, 290, 30, 100, 22, 1, 500000, 200000);
    d.AddCheckBox(50, "Aligned Sprites (I)", 10,  54, 130, 24, false, 'I');
    d.AddCheckBox(24, "Use Color (C)",       150, 54, 130, 24, true,  'C');
    d.AddCheckBox(52, "Lambda 2 (M)",        290, 54, 130, 24, false, 'M');
    d.AddCheckBox(54, "Position Color (N)",  10,  78, 130, 24, false, 'N');
    d.AddCheckBox(53, "Shaded Points (H)",   150, 78, 130, 24, false, 'H');
    d.AddCheckBox(68, "Color palette (K)",   290, 78, 130, 24, false, 'K');
    d.AddButton(51, "Load Sprite",  10,  102, 110, 22);
    d.AddButton(69, "Edit palette", 290, 102, 110, 22);

    // Page 1, "Startup".
    AddStaticText(d, 77, "Lifetime Variance 70%", 10, 10, 120, 22);
    AddRangedSlider(d, 76, 10, 30, 100, 22, 0, 100, 25);
    d.AddCheckBox(63, "Random Start",           10,  54, 130, 24, true);
    d.AddCheckBox(64, "Show Startup Positions", 150, 54, 130, 24, true);
    d.AddButton(65, "Reset Particles",      10,  88, 110, 22);
    d.AddButton(93, "Load Start Positions", 150, 88, 110, 22);
    d.AddButton(94, "Reset Start Grid",     290, 88, 110, 22);

    // Page 2, "Sorting".
    AddStaticText(d, 27, "Collision Distance 0.001", 10, 10, 120, 22);
    AddRangedSlider(d, 28, 10, 30, 100, 22, 1, 1000, 100);
    d.AddCheckBox(26, "Particle Collisions (P)", 10,  54, 130, 24, g_bParticleCollisions, 'P');
    d.AddCheckBox(10, "Depth Sort (D)",          150, 54, 130, 24, false, 'D');

    // Page 3, "View".
    d.AddCheckBox(16, "Bounding Box (B)", 10,  10, 130, 24, g_bShowBoundingBox, 'B');
    d.AddCheckBox(25, "Overlay BBox",     150, 10, 130, 24, g_bOverlayBoundingBox);
    d.AddCheckBox(23, "Show Axes (X)",    290, 10, 130, 24, g_bShowAxes, 'X');
    d.AddButton(78, "Set Background Color 1", 10,  44, 140, 22);
    d.AddButton(79, "Set Background Color 2", 160, 44, 140, 22);

    // Page 4, "Volren": everything but "Load Volume (V)" waits for a volume.
    d.AddButton(80, "Load Volume (V)",    10,  10, 110, 22, 'V');
    d.AddButton(82, "Remove Volume",      125, 10, 120, 22);
    AddStaticText(d, 83, "Slices 100", 250, 14, 60, 22);
    AddRangedSlider(d, 84, 310, 10, 80, 22, 1, 1000, 100);
    d.AddButton(81, "Load Transfer Func", 10,  44, 130, 22);
    AddStaticText(d, 85, "Center", 10, 82, 40, 22);
    // The start value 0 lies below the range's 1, so this slider and the two like it after it
    // begin at 1.
    AddRangedSlider(d, 86, 60, 78, 70, 22, 1, 255, 0);
    AddStaticText(d, 87, "Intensity", 140, 82, 40, 22);
    AddRangedSlider(d, 88, 190, 78, 70, 22, 1, 255, 0);
    AddStaticText(d, 89, "Alpha", 270, 82, 40, 22);
    AddRangedSlider(d, 90, 320, 78, 70, 22, 1, 255, 0);
    // The pointers are used without a test, which relies on each id in the list having been added
    // just above.
    for (int id : {82, 83, 84, 81, 85, 86, 87, 88, 89, 90}) {
        d.GetControl(id)->SetEnabled(false);
    }

    // Page 5, "Vistrel": the context side left (x 10 to 210), the focus side right.
    d.AddCheckBox(97,  "Show",            10,  10, 60,  24, g_bShowVistrel);
    d.AddCheckBox(98,  "Track Mouse (O)", 75,  10, 110, 24, g_bTrackMouse, 'O');
    d.AddCheckBox(112, "Autofocus",       190, 10, 80,  24, false);
    // The box shows the opposite of its global: it is checked when g_bNoMeshScaling is false.
    d.AddCheckBox(99,  "Scale Mesh",      275, 10, 90,  24, !g_bNoMeshScaling);
    d.AddCheckBox(113, "Border",          365, 10, 80,  24, false);
    d.AddButton(104, "Context Mesh", 10,  44, 80, 22);
    d.AddButton(105, "X",            95,  44, 20, 22);
    d.AddButton(108, "2DTex",        125, 44, 40, 22);
    d.AddButton(109, "X",            170, 44, 20, 22);
    d.AddButton(106, "Focus Mesh",   230, 44, 80, 22);
    d.AddButton(107, "X",            315, 44, 20, 22);
    d.AddButton(110, "2DTex",        345, 44, 40, 22);
    d.AddButton(111, "X",            390, 44, 20, 22);
    // The ids do not follow the two sides in order: 114, 115, 120, 121 and 123 are on the context
    // side, while 116 to 119 and 122 are on the focus side.
    d.AddCheckBox(114, "Use own Shader", 10, 78, 110, 24, false);
    AddAxisCombo(d, 115, 130, 78);
    d.AddCheckBox(116, "Use own Shader", 230, 78, 110, 24, false);
    AddAxisCombo(d, 117, 340, 78);
    AddStaticText(d, 120, "Tex Slice", 10, 104, 80, 22);
    AddRangedSlider(d, 121, 100, 100, 100, 22, 0, 100, 0);
    AddStaticText(d, 118, "Tex Slice", 230, 104, 80, 22);
    AddRangedSlider(d, 119, 310, 100, 100, 22, 0, 100, 0);
    d.AddButton(123, "Load Shader Fragment", 10,  122, 140, 22);
    d.AddButton(122, "Load Shader Fragment", 230, 122, 140, 22);
    AddStaticText(d, 100, "Context Weight", 10, 156, 80, 22);
    AddRangedSlider(d, 101, 100, 152, 100, 22, 1, 200, 100);
    AddStaticText(d, 102, "Focus Size", 230, 156, 80, 22);
    AddRangedSlider(d, 103, 310, 152, 100, 22, 1, 200, 20);
    // clang-format on
}

void AddMouseDialogControls() {
    CDXUTDialog& d = g_MouseDlg;
    d.SetCaptionText("Control");
    d.EnableCaption(true);
    d.SetCaptionHeight(20);
    // Starting minimized means that AnchorDialog places it by its caption height alone until it is
    // opened.
    d.SetMinimized(true);
    d.SetBackgroundColors(0x96FF00FFu, 0x32FF00FFu, 0x32FF00FFu, 0x96FF00FFu);
    d.SetCallback(OnGUIEvent);
    // clang-format off
    AddStaticText(d, 22, "Left Mouse Button Drag:", 10, 5, 140, 22);
    d.AddRadioButton(17, 1, "View (F5)",                  10,  25, 90,  24, true);
    d.AddRadioButton(18, 1, "Sample Position (F6)",       100, 25, 140, 24, false);
    d.AddRadioButton(19, 1, "Sample Size (F7)",           240, 25, 120, 24, false);
    d.AddRadioButton(20, 1, "Volren Position (Shift F6)", 10,  60, 180, 24, false);
    d.AddRadioButton(21, 1, "Volren Size (Shift F7)",     190, 60, 170, 24, false);
    d.AddButton(66, "Reset View",   380, 5,  110, 22);
    d.AddButton(67, "Reset Sample", 380, 30, 110, 22);
    // clang-format on
    // The volume radios appear while a volume is loaded.
    d.GetControl(20)->SetVisible(false);
    d.GetControl(21)->SetVisible(false);
}

} // namespace

// The order is anchors, saved layout, controls, sizes. LoadUISetup compares the file with the
// number of anchors, so the table must be filled before it runs. The sizes set at the end are what
// AnchorDialog and the frame layout later measure with.
void InitDialogs() {
    for (CDXUTDialog* pDialog :
         {&g_MainDlg, &g_MouseDlg, &g_ParticlesDlg, &g_TabPagesDlg, &g_LinesDlg}) {
        pDialog->Init(&g_DialogResourceManager, true);
        pDialog->RemoveAllControls(); // a second start-up in one process builds afresh
    }
    // Each entry is a dialog with its column and row: 0 for left or top, 1 for the middle, 2 for
    // right or bottom. Position matters: entry 2 must stay the particles dialog because the layout
    // adds the tab pages' height there, entry 4 is an empty slot for a further dialog, and the
    // saved file holds its values in this same order. The tab pages have no entry since they
    // follow the particles dialog.
    g_DialogAnchors = {{&g_MainDlg, 2, 0},
                       {&g_LinesDlg, 2, 2},
                       {&g_ParticlesDlg, 2, 2},
                       {&g_MouseDlg, 0, 2},
                       {nullptr, 1, 0}};
    LoadUISetup();

    AddMainDialogControls();
    AddLinesDialogControls();
    AddParticlesDialogControls();
    AddTabPagesControls();
    AddMouseDialogControls();

    g_MainDlg.SetSize(170, 200);
    g_LinesDlg.SetSize(270, 300);
    g_ParticlesDlg.SetSize(430, 180);
    g_TabPagesDlg.SetSize(430, 180);
    g_MouseDlg.SetSize(500, 75);
}

// Places a dialog 5 pixels from the chosen edges or centred between them. In a window 1024 wide,
// the main dialog of width 170 in column 2 gets x = 1024 - 170 - 5 = 849. The extra height
// reserves room for something drawn below the dialog. A null dialog, such as an unfilled slot, is
// passed over.
void AnchorDialog(const DialogAnchor& anchor, int iExtraHeight, unsigned width,
                  unsigned height) {
    CDXUTDialog* pDialog = anchor.pDialog;
    if (pDialog == nullptr) {
        return;
    }
    const int W = static_cast<int>(width);
    const int H = static_cast<int>(height);
    const int w = pDialog->GetWidth();
    // A minimized dialog is only its caption bar, so neither its full height nor the extra height
    // counts.
    const int h = pDialog->GetMinimized() ? pDialog->GetCaptionHeight()
                                          : pDialog->GetHeight() + iExtraHeight;
    int x = 0;
    switch (anchor.iHorizontal) {
    case 0: x = 5; break;
    case 1: x = W / 2 - w / 2; break;
    case 2: x = W - w - 5; break;
    default: break;
    }
    int y = 0;
    switch (anchor.iVertical) {
    case 0: y = 5; break;
    case 1: y = H / 2 - h / 2; break;
    case 2: y = H - h - 5; break;
    default: break;
    }
    pDialog->SetLocation(x, y);
}

// Positions are worked out anew for each drawn frame, so a resized window or a minimized dialog
// needs no handling of its own. Nothing is drawn while the UI is hidden or there is no back buffer
// description, and only the main dialog until a project is loaded. Of the render results, only
// that of the tab pages is passed on.
HRESULT LayoutAndRenderDialogs(float fElapsedTime) {
    if (!g_bUIVisible) {
        return S_OK;
    }
    const gfx::SurfaceDesc* pDesc = DXUTGetBackBufferSurfaceDesc();
    if (pDesc == nullptr) {
        return S_OK;
    }
    for (std::size_t i = 0; i < g_DialogAnchors.size(); ++i) {
        // Entry 2 reserves the tab pages' height: at a window height of 768 the particles dialog
        // gets y = 768 - (180 + 180) - 5 = 403, and the pages start at 403 + 180 = 583 and end 5
        // pixels above the lower edge.
        AnchorDialog(g_DialogAnchors[i], i == 2 ? g_TabPagesDlg.GetHeight() : 0, pDesc->Width,
                     pDesc->Height);
    }
    g_MainDlg.OnRender(fElapsedTime);
    if (g_pParticleSystem == nullptr || !g_pParticleSystem->IsLoaded()) {
        return S_OK;
    }
    // Draw mode 2 matches neither branch, so it shows just the main and mouse dialogs and the
    // optional fifth one.
    if (g_iDrawMode == 0) {
        g_ParticlesDlg.OnRender(fElapsedTime);
        if (!g_ParticlesDlg.GetMinimized()) {
            const POINT pt = g_ParticlesDlg.GetLocation();
            // This must follow the anchoring above, since it reads the particles dialog's new
            // place.
            g_TabPagesDlg.SetLocation(pt.x, pt.y + g_ParticlesDlg.GetHeight());
            HRESULT hr = g_TabPagesDlg.OnRender(fElapsedTime);
            if (FAILED(hr)) {
                return hr;
            }
        } else {
            // Moved past the lower right corner: the pages are not drawn now but can still have
            // mouse input enabled, and would otherwise catch clicks at their old place.
            g_TabPagesDlg.SetLocation(static_cast<int>(pDesc->Width),
                                      static_cast<int>(pDesc->Height));
        }
    } else if (g_iDrawMode == 1) {
        g_LinesDlg.OnRender(fElapsedTime);
    }
    g_MouseDlg.OnRender(fElapsedTime);
    if (g_DialogAnchors.size() > 4 && g_DialogAnchors[4].pDialog != nullptr) {
        g_DialogAnchors[4].pDialog->OnRender(fElapsedTime);
    }
    return S_OK;
}

// The main dialog takes the mouse whenever the UI shows; the others, and the project's own
// settings dialog, also need a loaded project. That state is worked out at the time of the call,
// so this has to be called again once a project has finished loading. Visibility itself is just
// the flag that LayoutAndRenderDialogs reads each frame.
void SetUIVisible(bool bVisible) {
    g_bUIVisible = bVisible;
    g_MainDlg.EnableMouseInput(bVisible);
    const bool on = bVisible && g_pParticleSystem != nullptr && g_pParticleSystem->IsLoaded();
    for (CDXUTDialog* pDialog : {&g_ParticlesDlg, &g_TabPagesDlg, &g_LinesDlg, &g_MouseDlg}) {
        pDialog->EnableMouseInput(on);
    }
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->GetSettingsDialog().EnableMouseInput(on);
    }
}

void LoadUISetup(const char* pPath) {
    // The file is read whole before any anchor changes: it must hold exactly one horizontal
    // and one vertical value, each 0, 1 or 2, for every anchor, separated by white space.
    // Anything else (too few or too many numbers, text, a value off the screen's three
    // columns and rows, a file far larger than the format allows) leaves every anchor as it
    // was, so a damaged file can never hide a dialog or stop the program.
    constexpr std::streamsize kMaxBytes = 4096;
    std::ifstream in(pPath, std::ios::binary);
    if (!in) {
        return;
    }
    // One byte more than the limit is asked for, so that a file that is too large shows up as a
    // count of 4097. A shorter file sets the stream's fail state, which is expected here; gcount
    // still tells how much was read.
    std::string text(std::size_t(kMaxBytes) + 1, '\0');
    in.read(text.data(), kMaxBytes + 1);
    if (in.gcount() > kMaxBytes) {
        return;
    }
    text.resize(std::size_t(in.gcount()));
    std::vector<int> values;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        // A value is one digit with white space or the end of the text after it: "0 2" yields 0
        // and 2, while "12" is refused at its first character because another digit follows.
        if (text[i] < '0' || text[i] > '2' ||
            (i + 1 < text.size() && !std::isspace(static_cast<unsigned char>(text[i + 1])))) {
            return;
        }
        values.push_back(text[i] - '0');
        ++i;
    }
    // The five anchors set by InitDialogs need exactly ten values.
    if (values.size() != 2 * g_DialogAnchors.size()) {
        return;
    }
    for (std::size_t k = 0; k < g_DialogAnchors.size(); ++k) {
        g_DialogAnchors[k].iHorizontal = values[2 * k];
        g_DialogAnchors[k].iVertical = values[2 * k + 1];
    }
}

void SaveUISetup(const char* pPath) {
    // Written beside the file under another name and renamed over it, so an interrupted write
    // never leaves a truncated layout behind.
    std::string text;
    // With the anchors from InitDialogs this gives "2 0 2 2 2 2 0 2 1 0 "; LoadUISetup accepts the
    // blank at the end as white space.
    for (const DialogAnchor& anchor : g_DialogAnchors) {
        text += fmt::format("{} {} ", anchor.iHorizontal, anchor.iVertical);
    }
    const std::string temporary = std::string(pPath) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing writes out what is still buffered, so a full disk may show only now; testing the
        // stream before this would miss it.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    // If the rename fails, the previous layout file stays in use and only the temporary one is
    // removed.
    std::filesystem::rename(temporary, pPath, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

// The suffix follows the number without a blank: "Lifetime Variance", 25 and "%" give "Lifetime
// Variance 25%", and callers pass an empty string for no suffix. If the dialog has no static with
// this id, nothing happens.
void SetDialogLabelInt(CDXUTDialog& dialog, int nControlID, const char* pLabel, int iValue,
                       const char* pSuffix) {
    if (CDXUTStatic* pStatic = dialog.GetStatic(nControlID)) {
        const std::string text = fmt::format("{} {}{}", pLabel, iValue, pSuffix);
        // The text is cut at 511 bytes; a shorter one passes through whole.
        pStatic->SetText(std::string_view(text).substr(0, 511));
    }
}
