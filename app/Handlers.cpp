#include "app/Handlers.h"

#include <fmt/format.h>

#include "app/App.h"
#include "core/ParticleSystem.h"

namespace {

constexpr int kParticleCountLabel = 6;
constexpr int kPointSpritesCheck = 9;
constexpr int kParticleSizeLabel = 11;
constexpr int kParticleLifetimeLabel = 13;
constexpr int kAdvectCheck = 15;
constexpr int kStructureStepLabel = 40;
constexpr int kStructureStepSlider = 41;
constexpr int kStructureAdvectCheck = 49;
constexpr int kAlignedSpritesCheck = 50;
constexpr int kTransparencyLabel = 55;
constexpr int kStepLabel = 61;
constexpr int kStepSlider = 62;

void SetCheck(CDXUTDialog& dialog, int id, bool state) {
    if (CDXUTCheckBox* p = dialog.GetCheckBox(id)) {
        p->SetChecked(state);
    }
}

} // namespace

void SetDialogLabelFloat(CDXUTDialog& dialog, int nControlID, const char* pLabel, float fValue) {
    if (CDXUTStatic* pStatic = dialog.GetStatic(nControlID)) {
        const std::string text = fmt::format("{} {:g}{}", pLabel, fValue, "");
        pStatic->SetText(std::string_view(text).substr(0, 511));
    }
}

void ApplyParticleCountExponent(int v) {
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
    SetCheck(g_LinesDlg, kStructureAdvectCheck, bState);
    SetCheck(g_ParticlesDlg, kAdvectCheck, bState);
}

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

void ApplyTransparency(int v) {
    SetDialogLabelInt(g_ParticlesDlg, kTransparencyLabel, "Tranparency",
                      static_cast<int>(100.0f - static_cast<float>(v) / 2.55f), "%");
    g_pParticleSystem->SetTransparency(static_cast<float>(v) / 255.0f);
}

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
