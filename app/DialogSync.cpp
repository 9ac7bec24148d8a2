/*
 * Moves settings between the dialogs' controls and the current project, in both directions. Before
 * a project has its device, ApplyDialogsToProject reads the controls and hands their values over;
 * after loading, SyncDialogsFromProject writes the project's values back and lets
 * SyncModalityControls settle the draw mode and structure style. The mode, style and tab page live
 * in globals, so they outlast a project and can be given to the next one. Controls are looked up
 * by numeric id, and an id the dialog lacks is skipped or replaced by a start value.
 */
#include "app/DialogSync.h"

#include <cmath>
#include <vector>

#include "app/App.h"
#include "app/Handlers.h"
#include "app/Services.h"
#include "core/EffectUtils.h"
#include "core/ParticleSystem.h"

namespace {

// A control's value, or the value it starts with while the dialog does not have it.
int SliderValue(CDXUTDialog& dialog, int id, int startValue) {
    CDXUTSlider* p = dialog.GetSlider(id);
    return p != nullptr ? p->GetValue() : startValue;
}
bool CheckState(CDXUTDialog& dialog, int id, bool startValue) {
    CDXUTCheckBox* p = dialog.GetCheckBox(id);
    return p != nullptr ? p->GetChecked() : startValue;
}
void SetSlider(CDXUTDialog& dialog, int id, int value) {
    if (CDXUTSlider* p = dialog.GetSlider(id)) {
        p->SetValue(value);
    }
}
void SetCheck(CDXUTDialog& dialog, int id, bool value) {
    if (CDXUTCheckBox* p = dialog.GetCheckBox(id)) {
        p->SetChecked(value);
    }
}
void SetVisible(CDXUTDialog& dialog, int id, bool visible) {
    if (CDXUTControl* p = dialog.GetControl(id)) {
        p->SetVisible(visible);
    }
}
void SetLabel(CDXUTDialog& dialog, int id, const char* label, int value, const char* suffix) {
    if (dialog.GetStatic(id) != nullptr) {
        SetDialogLabelInt(dialog, id, label, value, suffix);
    }
}

// The controls of each tab page; page 0's lambda-2 controls are kept apart because they show
// only on projects that colour by lambda-2.
// clang-format off
const std::vector<int> kPageControls[6] = {
    {59, 60, 95, 96, 50, 24, 54, 53, 68, 51, 69},
    {77, 76, 63, 64, 65, 93, 94},
    {27, 28, 26, 10},
    {23, 16, 25, 78, 79},
    {80, 81, 82, 83, 84, 89, 90, 85, 86, 87, 88},
    {97, 98, 99, 112, 113, 104, 105, 106, 107, 108, 109, 110, 111, 118, 119, 120, 121, 122, 123,
     100, 101, 102, 103, 114, 115, 116, 117},
};
// clang-format on
constexpr int kLambda2Controls[] = {52, 57, 58};
/// The lower edge of the tab pages takes the page's colour; the upper edge stays red.
constexpr D3DCOLOR kPageColors[6] = {0x80FFFF00u, 0x80FF00FFu, 0x8000FF00u,
                                     0x800000FFu, 0x8000FFFFu, 0x80FFFFFFu};

} // namespace

// An index outside 0 to 5 hides everything listed in kPageControls and leaves the background as it
// was. Without a project the lambda-2 controls are not touched, since only a project can say
// whether it supports them.
void SelectTab(int iTab) {
    g_iCurrentTab = iTab;
    for (int page = 0; page < 6; ++page) {
        for (int id : kPageControls[page]) {
            SetVisible(g_TabPagesDlg, id, page == iTab);
        }
    }
    if (g_pParticleSystem != nullptr) {
        const bool lambda2 = iTab == 0 && g_pParticleSystem->SupportsLambda2();
        for (int id : kLambda2Controls) {
            SetVisible(g_TabPagesDlg, id, lambda2);
        }
    }
    if (iTab >= 0 && iTab < 6) {
        const D3DCOLOR top = 0x80FF0000u;
        g_TabPagesDlg.SetBackgroundColors(top, top, kPageColors[iTab], kPageColors[iTab]);
    }
}

// The structure style is sent again after a mode change, from the stored global, so the project
// learns of a style that was chosen while no project was open.
void ApplyDrawMode(int iMode) {
    g_iDrawMode = iMode;
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->SetDrawMode(iMode);
        g_pParticleSystem->SetStructureStyle(g_iStructureStyle);
    }
}

void ApplyStructureStyle(int iStyle) {
    g_iStructureStyle = iStyle;
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->SetStructureStyle(iStyle);
    }
}

// Slider positions are whole numbers, so some are scaled on the way: the collision slider's 100
// becomes 0.01, and the ambient slider's 50 becomes 50/255, about 0.2.
void ApplyDialogsToProject() {
    ParticleSystem* p = g_pParticleSystem;
    if (p == nullptr) {
        return;
    }
    // Through the action, so that the label shows the distance the project gets.
    ApplyCollisionDistance(float(SliderValue(g_TabPagesDlg, 28, 100)) / 10000.0f);
    p->SetDepthSort(CheckState(g_TabPagesDlg, 10, false));
    const float ballRibbonSize = float(SliderValue(g_LinesDlg, 43, 2000));
    p->SetBallRibbonSize(ballRibbonSize);
    if (p->SupportsLambda2()) {
        p->SetLambda2(CheckState(g_TabPagesDlg, 52, false));
    }
    p->SetDrawMode(g_iDrawMode);
    const int e = SliderValue(g_LinesDlg, 39, 3);
    // The exponent is split over two sides, an odd one giving the height the larger share: 3 gives
    // 2 by 4, which is 8 structures, and 10 gives 32 by 32, which is 1024.
    const int w = 1 << (e / 2), h = 1 << ((e + 1) / 2);
    // Only the product is compared, so a project that already has the wanted total keeps its own
    // split of width and height.
    if (p->GetStructureCount() != w * h) {
        p->SetStructureCount(w, h);
    }
    const int length = SliderValue(g_LinesDlg, 37, 100);
    if (p->GetStructureLength() != length) {
        p->SetStructureLength(length);
    }
    // Set again with the value read earlier, so that the slider's size holds whatever the count
    // and length calls did to it.
    p->SetBallRibbonSize(ballRibbonSize);
    p->SetShadedLines(CheckState(g_LinesDlg, 47, false));
    p->SetLazyLines(CheckState(g_LinesDlg, 48, true));
    p->SetRandomStructureStart(CheckState(g_LinesDlg, 46, g_bRandomStructureStart));
    ApplyStepSize(SliderValue(g_LinesDlg, 41, 100));
    ApplyLambda2Scale(SliderValue(g_TabPagesDlg, 58, 200000));
    ApplyAlignedSprites(CheckState(g_TabPagesDlg, 50, false));
    ApplyAlignedParticleScale(SliderValue(g_TabPagesDlg, 60, 1));
    // A project that already has particles keeps its own count. Otherwise the slider is an
    // exponent for one side, so 5 gives 32 by 32, or 1024 particles.
    if (p->GetParticleCount() <= 0) {
        const int n = 1 << SliderValue(g_ParticlesDlg, 7, 5);
        p->SetParticleCount(n, n);
    }
    p->SetAlignedAmbient(float(SliderValue(g_TabPagesDlg, 96, 50)) / 255.0f);
    ApplyCurlScale(SliderValue(g_LinesDlg, 92, 1));
}

void SyncModalityControls() {
    ParticleSystem* p = g_pParticleSystem;
    if (p == nullptr) {
        return;
    }
    if (!p->SupportsStructures()) {
        for (int id : {29, 30, 31}) {
            SetVisible(g_MainDlg, id, false);
        }
        ApplyDrawMode(0);
        return;
    }
    SetVisible(g_MainDlg, 29, true);
    SetVisible(g_MainDlg, 30, true);
    int mode = g_iDrawMode;
    if (p->SupportsDrawBoth()) {
        SetVisible(g_MainDlg, 31, true);
    } else {
        SetVisible(g_MainDlg, 31, false);
        // Mode 2 needs a project that can draw both, so it falls back to particles here.
        mode = g_iDrawMode == 2 ? 0 : g_iDrawMode;
    }
    // This stores the settled mode in g_iDrawMode, which the style choice below tests, so it has
    // to come first.
    ApplyDrawMode(mode);
    for (int style = 0; style < 3; ++style) {
        if (CDXUTControl* c = g_LinesDlg.GetControl(33 + style)) {
            c->SetEnabled(p->IsStructureStyleSupported(style));
        }
    }
    int firstSupported = -1;
    for (int style = 0; style < 3 && firstSupported < 0; ++style) {
        if (p->IsStructureStyleSupported(style)) {
            firstSupported = style;
        }
    }
    if (firstSupported < 0) {
        return;
    }
    auto selectRadio = [](int style) {
        if (CDXUTRadioButton* r = g_LinesDlg.GetRadioButton(33 + style)) {
            r->SetChecked(true, true);
        }
    };
    // While structures are drawn, a supported style is kept and an unsupported one gives way to
    // the first supported. In particle mode the style goes back to the first supported one and is
    // only stored; ApplyDrawMode sends it at the next mode change.
    if (g_iDrawMode != 0) {
        if (p->IsStructureStyleSupported(g_iStructureStyle)) {
            ApplyStructureStyle(g_iStructureStyle);
        } else {
            selectRadio(firstSupported);
            ApplyStructureStyle(firstSupported);
        }
    } else {
        selectRadio(firstSupported);
        g_iStructureStyle = firstSupported;
    }
}

void SyncDialogsFromProject() {
    ParticleSystem* p = g_pParticleSystem;
    if (p == nullptr) {
        return;
    }
    SetCheck(g_TabPagesDlg, 24, p->GetUseColor());
    const bool lambda2 = g_iCurrentTab == 0 && p->SupportsLambda2();
    for (int id : {52, 57, 58}) {
        SetVisible(g_TabPagesDlg, id, lambda2);
    }
    SyncModalityControls();
    SetCheck(g_TabPagesDlg, 54, p->GetPositionColor());
    SetCheck(g_TabPagesDlg, 53, p->GetShadedPoints());

    int size[2] = {0, 0};
    p->GetParticleTextureSize(size);
    // An empty texture size leaves the count, slider and label as they were. The slider takes the
    // exponent of the width alone, so 32 by 32 shows as position 5 and 1024 particles.
    if (size[0] * size[1] > 0) {
        g_nParticleCount = size[0] * size[1];
        SetSlider(g_ParticlesDlg, 7, int(ILog2(size[0])));
        SetLabel(g_ParticlesDlg, 6, "Particle Count", size[0] * size[1], "");
    }
    int pointSize = 0, maxPointSize = 0, lifetime = 0;
    p->GetParticleParameters(&pointSize, &maxPointSize, &lifetime);
    SetSlider(g_ParticlesDlg, 12, pointSize);
    SetSlider(g_ParticlesDlg, 14, lifetime);
    SetLabel(g_ParticlesDlg, 11, "Particle Size", pointSize, "");
    SetLabel(g_ParticlesDlg, 13, "Particle Lifetime", lifetime, "");

    // The label runs against the value: 0.5 becomes slider position 128 and the label 49%, while
    // 1.0 becomes 256, one above the slider's top, and the label still shows 0%.
    const int v = int(p->GetTransparency() * 256.0f);
    SetSlider(g_ParticlesDlg, 56, v);
    SetLabel(g_ParticlesDlg, 55, "Tranparency", int(100.0f - float(v) / 2.55f), "%");

    // Both "Advect (A)" check boxes: the structure dialog's may have been toggled by its hotkey
    // while no project was open.
    SetCheck(g_ParticlesDlg, 15, p->GetAdvect());
    SetCheck(g_LinesDlg, 49, p->GetAdvect());
    SetCheck(g_ParticlesDlg, 9, p->GetPointSprites());
    SetCheck(g_TabPagesDlg, 63, p->GetRandomStart());
    SetCheck(g_TabPagesDlg, 64, p->GetShowStartGeometry());
    SetCheck(g_TabPagesDlg, 68, p->GetColorPalette());
    const int variance = int(p->GetLifetimeVariance() * 100.0f);
    SetSlider(g_TabPagesDlg, 76, variance);
    SetLabel(g_TabPagesDlg, 77, "Lifetime Variance", variance, "%");
}
