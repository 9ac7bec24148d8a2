// The application's dialogs: their construction, their anchors on the screen and what each
// frame draws of them.
#include <fstream>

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

void AddMainDialogControls() {
    g_MainDlg.SetCallback(OnGUIEvent);
    // clang-format off
    g_MainDlg.AddButton(1, "Toggle full screen",  35,  10, 125, 22);
    g_MainDlg.AddButton(2, "Toggle REF (F3)",     35,  34, 125, 22);
    g_MainDlg.AddButton(3, "Change device (F2)",  35,  58, 125, 22);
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

void AddLinesDialogControls() {
    g_LinesDlg.SetCaptionText("Lines & Balls");
    g_LinesDlg.EnableCaption(true);
    g_LinesDlg.SetCaptionHeight(20);
    g_LinesDlg.SetBackgroundColors(0x8000FF00u);
    g_LinesDlg.SetCallback(OnGUIEvent);
}

void AddParticlesDialogControls() {
    g_ParticlesDlg.SetCaptionText("Particles");
    g_ParticlesDlg.EnableCaption(true);
    g_ParticlesDlg.SetCaptionHeight(20);
    g_ParticlesDlg.SetBackgroundColors(0x80FF0000u);
    g_ParticlesDlg.SetCallback(OnGUIEvent);
    g_TabPagesDlg.SetCallback(OnGUIEvent);

    // Sliders are made with the default range and value, then given theirs (the value is
    // clamped into the range as it is set).
    auto addSlider = [](int id, int x, int y, int min, int max, int value) {
        CDXUTSlider* pSlider = nullptr;
        g_ParticlesDlg.AddSlider(id, x, y, 100, 22, 0, 100, 50, false, &pSlider);
        pSlider->SetRange(min, max);
        pSlider->SetValue(value);
    };
    // clang-format off
    AddStaticText(g_ParticlesDlg, 6, "Particle Count 1024", 10, 2, 120, 22);
    addSlider(7, 10, 22, 2, 10, 5);
    AddStaticText(g_ParticlesDlg, 13, "Particle Lifetime", 150, 2, 120, 22);
    addSlider(14, 150, 22, 10, 2000, 500);
    AddStaticText(g_ParticlesDlg, 11, "Particle Size", 290, 2, 120, 22);
    addSlider(12, 290, 22, 0, 1, 0); // re-ranged when the device is created
    AddStaticText(g_ParticlesDlg, 55, "Transparency 0%", 10, 50, 120, 22);
    addSlider(56, 10, 70, 0, 255, 255);
    AddStaticText(g_ParticlesDlg, 61, "Step Size 1", 150, 50, 120, 22);
    addSlider(62, 150, 70, 1, 200, 100);
    g_ParticlesDlg.AddCheckBox(15, "Advect (A)", 290, 44, 130, 24, false, 'A');
    g_ParticlesDlg.AddCheckBox(9, "Pointsprites (S)", 290, 68, 130, 24, false, 'S');
    const struct { int id; const char* label; int x, w; } tabs[] = {
        {70, "Particles", 10, 70}, {71, "Startup", 84, 70}, {72, "Sorting", 152, 70},
        {73, "View", 220, 60},     {74, "Volren", 280, 70},  {75, "Vistrel", 345, 80},
    };
    // clang-format on
    for (const auto& t : tabs) {
        g_ParticlesDlg.AddRadioButton(t.id, 4, t.label, t.x, 122, t.w, 24, t.id == 70);
    }
}

void AddMouseDialogControls() {
    g_MouseDlg.SetCaptionText("Control");
    g_MouseDlg.EnableCaption(true);
    g_MouseDlg.SetCaptionHeight(20);
    g_MouseDlg.SetMinimized(true);
    g_MouseDlg.SetBackgroundColors(0x96FF00FFu, 0x32FF00FFu, 0x32FF00FFu, 0x96FF00FFu);
    g_MouseDlg.SetCallback(OnGUIEvent);
}

} // namespace

void InitDialogs() {
    for (CDXUTDialog* pDialog :
         {&g_MainDlg, &g_MouseDlg, &g_ParticlesDlg, &g_TabPagesDlg, &g_LinesDlg}) {
        pDialog->Init(&g_DialogResourceManager, true);
        pDialog->RemoveAllControls(); // a second start-up in one process builds afresh
    }
    g_DialogAnchors = {{&g_MainDlg, 2, 0},
                       {&g_LinesDlg, 2, 2},
                       {&g_ParticlesDlg, 2, 2},
                       {&g_MouseDlg, 0, 2},
                       {nullptr, 1, 0}};
    LoadUISetup();

    AddMainDialogControls();
    AddLinesDialogControls();
    AddParticlesDialogControls();
    AddMouseDialogControls();

    g_MainDlg.SetSize(170, 200);
    g_LinesDlg.SetSize(270, 300);
    g_ParticlesDlg.SetSize(430, 180);
    g_TabPagesDlg.SetSize(430, 180);
    g_MouseDlg.SetSize(500, 75);
}

void AnchorDialog(const DialogAnchor& anchor, int iExtraHeight, unsigned width,
                  unsigned height) {
    CDXUTDialog* pDialog = anchor.pDialog;
    if (pDialog == nullptr) {
        return;
    }
    const int W = static_cast<int>(width);
    const int H = static_cast<int>(height);
    const int w = pDialog->GetWidth();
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

HRESULT LayoutAndRenderDialogs(float fElapsedTime) {
    if (!g_bUIVisible) {
        return S_OK;
    }
    const gfx::SurfaceDesc* pDesc = DXUTGetBackBufferSurfaceDesc();
    if (pDesc == nullptr) {
        return S_OK;
    }
    for (std::size_t i = 0; i < g_DialogAnchors.size(); ++i) {
        AnchorDialog(g_DialogAnchors[i], i == 2 ? g_TabPagesDlg.GetHeight() : 0, pDesc->Width,
                     pDesc->Height);
    }
    g_MainDlg.OnRender(fElapsedTime);
    if (g_pParticleSystem == nullptr || !g_pParticleSystem->IsLoaded()) {
        return S_OK;
    }
    if (g_iDrawMode == 0) {
        g_ParticlesDlg.OnRender(fElapsedTime);
        if (!g_ParticlesDlg.GetMinimized()) {
            const POINT pt = g_ParticlesDlg.GetLocation();
            g_TabPagesDlg.SetLocation(pt.x, pt.y + g_ParticlesDlg.GetHeight());
            HRESULT hr = g_TabPagesDlg.OnRender(fElapsedTime);
            if (FAILED(hr)) {
                return hr;
            }
        } else {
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

void SetUIVisible(bool bVisible) {
    g_bUIVisible = bVisible;
    g_MainDlg.EnableMouseInput(bVisible);
    CDXUTDialog* pProjectDialog =
        g_DialogAnchors.size() > 4 ? g_DialogAnchors[4].pDialog : nullptr;
    const bool projectReady = g_pParticleSystem != nullptr && g_pParticleSystem->IsLoaded();
    const bool on = bVisible && projectReady;
    for (CDXUTDialog* pDialog : {&g_ParticlesDlg, &g_TabPagesDlg, &g_LinesDlg, &g_MouseDlg}) {
        pDialog->EnableMouseInput(on);
    }
    if (pProjectDialog != nullptr && (on || g_pParticleSystem != nullptr)) {
        pProjectDialog->EnableMouseInput(on);
    }
}

void LoadUISetup(const char* pPath) {
    std::ifstream in(pPath);
    if (!in) {
        return;
    }
    // Each value is read into a temporary, so one that cannot be read leaves its field as it
    // was; after the first failure nothing more is read.
    for (DialogAnchor& anchor : g_DialogAnchors) {
        for (int* pField : {&anchor.iHorizontal, &anchor.iVertical}) {
            int value = 0;
            if (in >> value) {
                *pField = value;
            }
        }
    }
}

void SaveUISetup(const char* pPath) {
    std::ofstream out(pPath, std::ios::trunc);
    for (const DialogAnchor& anchor : g_DialogAnchors) {
        out << anchor.iHorizontal << ' ' << anchor.iVertical << ' ';
    }
}

void SetMouseDragMode(int iMode) {
    g_iMouseDragMode = iMode;
    if (iMode == 1) {
        g_Camera.SetButtonMasks(MOUSE_LEFT_BUTTON | MOUSE_RIGHT_BUTTON, MOUSE_WHEEL, 0);
    } else {
        g_Camera.SetButtonMasks(MOUSE_RIGHT_BUTTON, 0, 0);
    }
}

void SetDialogLabelInt(CDXUTDialog& dialog, int nControlID, const char* pLabel, int iValue,
                       const char* pSuffix) {
    if (CDXUTStatic* pStatic = dialog.GetStatic(nControlID)) {
        pStatic->SetText(fmt::format("{} {}{}", pLabel, iValue, pSuffix));
    }
}

namespace {
int SliderValue(CDXUTDialog& dialog, int id) {
    CDXUTSlider* p = dialog.GetSlider(id);
    return p != nullptr ? p->GetValue() : 0;
}
bool CheckState(CDXUTDialog& dialog, int id) {
    CDXUTCheckBox* p = dialog.GetCheckBox(id);
    return p != nullptr && p->GetChecked();
}
} // namespace

// Dispatches on the control ID alone; actions read the controls' current state from the
// dialogs, so a call without a control (the joystick's) acts like the user's.
void OnGUIEvent(UINT, int nControlID, CDXUTControl*, void*) {
    switch (nControlID) {
    case 1: DXUTToggleFullScreen(); return;
    case 2: DXUTToggleREF(); return;
    case 3:
        g_SettingsDlg.SetActive(!g_SettingsDlg.IsActive());
        if (g_SettingsDlg.IsActive()) {
            g_SettingsDlg.Refresh();
        }
        return;
    case 4:
        // Through SetUIVisible, so that the hidden dialogs also stop taking mouse input.
        SetUIVisible(!g_bUIVisible);
        return;
    case 8: OpenProjectDialog(); return;
    default: break;
    }
    if (g_pParticleSystem == nullptr || nControlID < 7 || nControlID > 123) {
        return;
    }
    switch (nControlID) {
    case 7: ApplyParticleCountExponent(SliderValue(g_ParticlesDlg, 7)); break;
    case 9: ApplyPointSprites(CheckState(g_ParticlesDlg, 9)); break;
    case 12: ApplyParticleSize(SliderValue(g_ParticlesDlg, 12)); break;
    case 14: ApplyParticleLifetime(SliderValue(g_ParticlesDlg, 14)); break;
    case 15: ApplyAdvect(CheckState(g_ParticlesDlg, 15)); break;
    case 29: case 30: case 31: ApplyDrawMode(nControlID - 29); break;
    case 56: ApplyTransparency(SliderValue(g_ParticlesDlg, 56)); break;
    case 62: ApplyStepSize(SliderValue(g_ParticlesDlg, 62)); break;
    case 70: case 71: case 72: case 73: case 74: case 75: SelectTab(nControlID - 70); break;
    default: break;
    }
}
