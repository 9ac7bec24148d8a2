// The particle and structure settings actions.
#include "app/Handlers.h"

#include <fmt/format.h>

#include "app/App.h"
#include "core/ParticleSystem.h"

namespace {

// These IDs must agree with the cases in OnGUIEvent. A slider's label usually has the ID just
// below it, such as label 6 for slider 7.
constexpr int kParticleCountLabel = 6;
constexpr int kPointSpritesCheck = 9;
constexpr int kParticleSizeLabel = 11;
constexpr int kParticleLifetimeLabel = 13;
constexpr int kAdvectCheck = 15;
constexpr int kUseColorCheck = 24;
constexpr int kCollisionDistanceLabel = 27;
constexpr int kStructureLengthLabel = 36;
constexpr int kStructureCountLabel = 38;
constexpr int kStructureStepLabel = 40;
constexpr int kStructureStepSlider = 41;
constexpr int kStructureAdvectCheck = 49;
constexpr int kAlignedSpritesCheck = 50;
constexpr int kLambda2Check = 52;
constexpr int kShadedPointsCheck = 53;
constexpr int kPositionColorCheck = 54;
constexpr int kTransparencyLabel = 55;
constexpr int kStepLabel = 61;
constexpr int kStepSlider = 62;
// Here the label follows its slider, which is 76.
constexpr int kLifetimeVarianceLabel = 77;

// A control that the dialog lacks is skipped, so the actions still set the project's value without
// it.
void SetCheck(CDXUTDialog& dialog, int id, bool state) {
    if (CDXUTCheckBox* p = dialog.GetCheckBox(id)) {
        p->SetChecked(state);
    }
}

/// The colouring modes that exclude one another.
enum class ColorMode { Lambda2, Position, ShadedPoints };

// Asks the project and not the check box, which the user's click may already have changed.
bool IsModeOn(ColorMode mode) {
    switch (mode) {
    case ColorMode::Lambda2: return g_pParticleSystem->GetLambda2();
    case ColorMode::Position: return g_pParticleSystem->GetPositionColor();
    case ColorMode::ShadedPoints: return g_pParticleSystem->GetShadedPoints();
    }
    return false;
}

int ModeCheck(ColorMode mode) {
    switch (mode) {
    case ColorMode::Lambda2: return kLambda2Check;
    case ColorMode::Position: return kPositionColorCheck;
    case ColorMode::ShadedPoints: return kShadedPointsCheck;
    }
    return 0;
}

// Clears the box and then calls the mode's own action with false. That branch never enters
// PrepareColorMode, so the calls between the two cannot go round in circles.
void SetModeOff(ColorMode mode) {
    SetCheck(g_TabPagesDlg, ModeCheck(mode), false);
    switch (mode) {
    case ColorMode::Lambda2: ApplyLambda2(false); break;
    case ColorMode::Position: ApplyPositionColor(false); break;
    case ColorMode::ShadedPoints: ApplyShadedPoints(false); break;
    }
}

/// A colouring mode switched on takes "Use Color" with it and switches the other two off, in
/// the order given.
void PrepareColorMode(ColorMode first, ColorMode second) {
    SetCheck(g_TabPagesDlg, kUseColorCheck, true);
    ApplyUseColor(true);
    // Only modes that are on are switched off. The caller sets its own mode afterwards: with
    // position colour on, ApplyLambda2(true) first ends position colour and then starts lambda-2,
    // so the two are never on together.
    for (ColorMode other : {first, second}) {
        if (IsModeOn(other)) {
            SetModeOff(other);
        }
    }
}

} // namespace

void SetDialogLabelFloat(CDXUTDialog& dialog, int nControlID, const char* pLabel, float fValue) {
    if (CDXUTStatic* pStatic = dialog.GetStatic(nControlID)) {
        const std::string text = fmt::format("{} {:g}{}", pLabel, fValue, "");
        // At most 511 characters reach the control. The format keeps six significant digits and
        // drops trailing zeros, so 0.05 reads "0.05".
        pStatic->SetText(std::string_view(text).substr(0, 511));
    }
}

void ApplyParticleCountExponent(int v) {
    // The side of the square texture: 10 gives 1024 and a total of 1048576. The exponent must stay
    // within 0 to 15, because at 16 the product n * n no longer fits an int.
    const int n = 1 << v;
    if (g_nParticleCount == n * n) {
        return;
    }
    g_pParticleSystem->SetParticleCount(n, n);
    g_nParticleCount = n * n;
    SetDialogLabelInt(g_ParticlesDlg, kParticleCountLabel, "Particle Count", n * n);
}

void ApplyParticleSize(int v) {
    int size = 0, maxSize = 0, lifetime = 0;
    // The setter takes all three values at once, so the two that do not change are read first and
    // passed back.
    g_pParticleSystem->GetParticleParameters(&size, &maxSize, &lifetime);
    g_pParticleSystem->SetParticleParameters(v, maxSize, lifetime);
    SetDialogLabelInt(g_ParticlesDlg, kParticleSizeLabel, "Particle Size", v);
}

void ApplyParticleLifetime(int v) {
    int size = 0, maxSize = 0, lifetime = 0;
    g_pParticleSystem->GetParticleParameters(&size, &maxSize, &lifetime);
    g_pParticleSystem->SetParticleParameters(size, maxSize, v);
    SetDialogLabelInt(g_ParticlesDlg, kParticleLifetimeLabel, "Particle Lifetime", v);
}

void ApplyAdvect(bool bState) {
    g_pParticleSystem->SetAdvect(bState);
    // Both boxes are written because either page can be the source of the change.
    SetCheck(g_LinesDlg, kStructureAdvectCheck, bState);
    SetCheck(g_ParticlesDlg, kAdvectCheck, bState);
}

void ApplyDepthSort(bool bState) { g_pParticleSystem->SetDepthSort(bState); }

// This and ApplyAlignedSprites call each other, but only off leads to off here and only on leads
// to on there, so the chain ends after one step.
void ApplyPointSprites(bool bState) {
    g_pParticleSystem->SetPointSprites(bState);
    if (!bState) {
        ApplyAlignedSprites(false);
        SetCheck(g_TabPagesDlg, kAlignedSpritesCheck, false);
    }
}

void ApplyAlignedSprites(bool bState) {
    g_pParticleSystem->SetAlignedSprites(bState);
    if (bState) {
        SetCheck(g_ParticlesDlg, kPointSpritesCheck, true);
        ApplyPointSprites(true);
    }
}

void ApplyUseColor(bool bState) { g_pParticleSystem->SetUseColor(bState); }

void ApplyLambda2(bool bState) {
    if (bState) {
        // Runs before the setter, so that the competing modes are off and colour is on by the time
        // this mode starts. Switching off leaves "Use Color" as it is.
        PrepareColorMode(ColorMode::Position, ColorMode::ShadedPoints);
    }
    g_pParticleSystem->SetLambda2(bState);
}

void ApplyPositionColor(bool bState) {
    if (bState) {
        PrepareColorMode(ColorMode::Lambda2, ColorMode::ShadedPoints);
    }
    g_pParticleSystem->SetPositionColor(bState);
}

void ApplyShadedPoints(bool bState) {
    if (bState) {
        PrepareColorMode(ColorMode::Position, ColorMode::Lambda2);
    }
    g_pParticleSystem->SetShadedPoints(bState);
}

void ApplyCollisions(bool bState) { g_pParticleSystem->SetCollisions(bState); }

void ApplyCollisionDistance(float fDistance) {
    g_pParticleSystem->SetCollisionDistance(fDistance);
    SetDialogLabelFloat(g_TabPagesDlg, kCollisionDistanceLabel, "Collision Distance", fDistance);
}

void ApplyLifetimeVariance(int v) {
    // The slider is in percent and the project takes a fraction: 25 becomes 0.25.
    g_pParticleSystem->SetLifetimeVariance(static_cast<float>(v) / 100.0f);
    SetDialogLabelInt(g_TabPagesDlg, kLifetimeVarianceLabel, "Lifetime Variance", v, "%");
}

void ApplyRandomStart(bool bState) { g_pParticleSystem->SetRandomStart(bState); }

void ApplyTransparency(int v) {
    // The label runs against the slider and is cut to a whole number: 0 shows 100%, 128 shows 49%
    // and 255 shows 0%, while the project gets 0, about 0.502 and 1.
    SetDialogLabelInt(g_ParticlesDlg, kTransparencyLabel, "Tranparency",
                      static_cast<int>(100.0f - static_cast<float>(v) / 2.55f), "%");
    g_pParticleSystem->SetTransparency(static_cast<float>(v) / 255.0f);
}

void ApplyLambda2Scale(int v) { g_pParticleSystem->SetLambda2Scale(v); }

void ApplyAlignedParticleScale(int v) {
    g_pParticleSystem->SetAlignedParticleScale(static_cast<float>(v));
}

// The two halves of the exponent add up to v again, so w * h equals 1 << v, the number shown in
// the label. An even exponent gives a square: 6 gives 8 x 8.
void ApplyStructureCountExponent(int v) {
    // The larger side is the height: 5 gives 4 x 8.
    const int w = 1 << (v / 2);
    const int h = 1 << ((v + 1) / 2);
    if (g_pParticleSystem->GetStructureCount() == w * h) {
        return;
    }
    g_pParticleSystem->SetStructureCount(w, h);
    SetDialogLabelInt(g_LinesDlg, kStructureCountLabel, "Structure Count", 1 << v);
}

void ApplyStructureLength(int v) {
    // An unchanged length returns early, and the label is not rewritten either.
    if (g_pParticleSystem->GetStructureLength() == v) {
        return;
    }
    g_pParticleSystem->SetStructureLength(v);
    SetDialogLabelInt(g_LinesDlg, kStructureLengthLabel, "Structure Length", v);
}

// Lines and particles share one step size, so a change on either page moves the other page's
// slider too. A slider value of 5 gives a step of 0.05.
void ApplyStepSize(int v) {
    const float s = static_cast<float>(v) / 100.0f;
    g_pParticleSystem->SetStepSize(s);
    SetDialogLabelFloat(g_LinesDlg, kStructureStepLabel, "Step Size", s);
    SetDialogLabelFloat(g_ParticlesDlg, kStepLabel, "Step Size", s);
    if (CDXUTSlider* p = g_ParticlesDlg.GetSlider(kStepSlider)) {
        p->SetValue(v);
    }
    if (CDXUTSlider* p = g_LinesDlg.GetSlider(kStructureStepSlider)) {
        p->SetValue(v);
    }
}

void ApplyBallRibbonSize(int v) { g_pParticleSystem->SetBallRibbonSize(static_cast<float>(v)); }

void ApplyCurlScale(int v) { g_pParticleSystem->SetCurlScale(static_cast<float>(v)); }
