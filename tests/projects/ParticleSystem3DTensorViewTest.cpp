// The tensor project's view settings without a device: what each mini-window view shows, and
// the glyph length that switching on aligned sprites sets.
#include "core/SpriteTextureAtlasDTI.h"
#include "projects/ParticleSystem3DTensor.h"

#include <gtest/gtest.h>

namespace {

using S = ParticleSystem3DTensor::MiniWindowSource;

TEST(ParticleSystem3DTensorView, MiniWindowViews) {
    const struct {
        int view;
        S plain, shaded, withoutDeflection;
    } cases[] = {
        {0, S::ColorMap, S::ColorTexture, S::ColorMap},
        {1, S::Position, S::Position, S::Position},
        {2, S::Direction, S::Direction, S::Direction},
        {3, S::Direction, S::Direction, S::Direction},
        {4, S::Eigenvalues, S::Eigenvalues, S::Eigenvalues},
        {5, S::Eigenvectors, S::Eigenvectors, S::Eigenvectors},
        {6, S::LinePosition, S::LinePosition, S::LinePosition},
        {7, S::LineEigenvalues, S::LineEigenvalues, S::LineEigenvalues},
        {8, S::LineEigenvectors, S::LineEigenvectors, S::LineEigenvectors},
        {9, S::LineStartDir, S::LineStartDir, S::None},
        {10, S::LineDirection, S::LineDirection, S::None},
        {11, S::Atlas, S::Atlas, S::Atlas},
        {12, S::None, S::None, S::None},
        {-1, S::None, S::None, S::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParticleSystem3DTensor::MiniWindowView(c.view, false, true), c.plain) << c.view;
        EXPECT_EQ(ParticleSystem3DTensor::MiniWindowView(c.view, true, true), c.shaded) << c.view;
        EXPECT_EQ(ParticleSystem3DTensor::MiniWindowView(c.view, false, false), c.withoutDeflection)
            << c.view;
    }
}

class AtlasProject : public ParticleSystem3DTensor {
public:
    bool Aligned() const { return m_bAlignedSprites; }
    SpriteTextureAtlasDTI* Atlas() { return static_cast<SpriteTextureAtlasDTI*>(m_pSpriteAtlas); }
};

// Particles show whole glyphs: switching aligned sprites on sets the axial scale back to 1 and
// marks the atlas for a rebuild; a repeated "on" (hotkey and dialog both) changes nothing.
TEST(ParticleSystem3DTensorView, AlignedSpritesDrawTheWholeGlyph) {
    AtlasProject p;
    p.Atlas()->SetParameter(0.4f);
    p.SetAlignedSprites(true);
    EXPECT_TRUE(p.Aligned());
    EXPECT_FLOAT_EQ(p.Atlas()->GetParameter(), 1.0f);
    p.Atlas()->SetParameter(0.4f);
    p.SetAlignedSprites(true);
    EXPECT_FLOAT_EQ(p.Atlas()->GetParameter(), 0.4f);
    p.SetAlignedSprites(false);
    EXPECT_FALSE(p.Aligned());
    EXPECT_FLOAT_EQ(p.Atlas()->GetParameter(), 0.4f);
}

} // namespace

namespace {

class SetterProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bAdvect;
    using ParticleSystem3DTensor::m_bAdvectPending;
    using ParticleSystem3DTensor::m_bAlignedSprites;
    using ParticleSystem3DTensor::m_bColorMapPending;
    using ParticleSystem3DTensor::m_bDeformedBalls;
    using ParticleSystem3DTensor::m_bDirectionsStale;
    using ParticleSystem3DTensor::m_bEigenvaluesStale;
    using ParticleSystem3DTensor::m_bStructuresDirty;
    using ParticleSystem3DTensor::m_fMaxError;
    using ParticleSystem3DTensor::m_fStepSize;
    using ParticleSystem3DTensor::m_iDrawMode;
    using ParticleSystem3DTensor::m_iStructureStyle;
    using ParticleSystem3DTensor::m_pSpriteAtlas;
    std::string Label(int id) { return GetSettingsDialog().GetStatic(id)->GetTextString(); }
    float AtlasParameter() {
        return static_cast<SpriteTextureAtlasDTI*>(m_pSpriteAtlas)->GetParameter();
    }
};

// The slider values and labels the settings page shows (a prefix ending in a blank gives two).
TEST(ParticleSystem3DTensorView, SliderSettersGiveTheirValuesAndLabels) {
    using P = ParticleSystem3DTensor;
    const struct {
        int control;
        int slider;
        float value;
        const char* label;
    } cases[] = {
        {P::IDC_BRIGHTNESS, 60, 2.0f, "Brightness:  2"},
        {P::IDC_BRIGHTNESS, 0, 0.03125f, "Brightness:  0.03125"},
        {P::IDC_BRIGHTNESS, 100, 32.0f, "Brightness:  32"},
        {P::IDC_BRIGHTNESS, 50, 1.0f, "Brightness:  1"},
        {P::IDC_MIN_CONFIDENCE, 1, 0.01f, "Min confidence  0.01"},
        {P::IDC_MIN_CONFIDENCE, 37, 0.37f, "Min confidence  0.37"},
        {P::IDC_MIN_CONFIDENCE, 0, 0.01f, "Min confidence  0.01"},
        {P::IDC_ISOTROPY, 100, 0.5f, "Isotropy bound  0.5"},
        {P::IDC_WPUNCT, 30, 0.3f, "Wpunct  0.3"},
    };
    for (const auto& c : cases) {
        SetterProject p;
        float value = 0.0f;
        std::string label;
        switch (c.control) {
        case P::IDC_BRIGHTNESS:
            p.SetBrightness(c.slider);
            value = p.GetBrightness();
            label = p.Label(P::IDC_BRIGHTNESS_LABEL);
            break;
        case P::IDC_MIN_CONFIDENCE:
            p.SetMinConfidence(50); // away from the default first, so the value is taken
            p.SetMinConfidence(c.slider);
            value = p.GetMinConfidence();
            label = p.Label(P::IDC_MIN_CONFIDENCE_LABEL);
            break;
        case P::IDC_ISOTROPY:
            p.SetIsotropyBound(c.slider);
            value = p.GetIsotropyBound();
            label = p.Label(P::IDC_ISOTROPY_LABEL);
            break;
        default:
            p.SetWpunct(c.slider);
            value = p.GetWpunct();
            label = p.Label(P::IDC_WPUNCT_LABEL);
            break;
        }
        EXPECT_FLOAT_EQ(value, c.value) << c.control << " " << c.slider;
        EXPECT_EQ(label, c.label) << c.control << " " << c.slider;
    }
    SetterProject p;
    p.SetMaxError(250);
    EXPECT_FLOAT_EQ(p.m_fMaxError, 0.0025f);
    EXPECT_EQ(p.Label(P::IDC_MAX_ERROR_LABEL), "Max Error 10^-5 * 250");
}

// An unchanged slider value changes nothing: the records of a paused view stay valid.
TEST(ParticleSystem3DTensorView, UnchangedWeightsMarkNothing) {
    SetterProject p;
    p.m_bAdvect = false;
    p.m_bColorMapPending = false;
    p.SetMinConfidence(100);
    p.SetIsotropyBound(0);
    p.SetWpunct(0);
    EXPECT_FALSE(p.m_bDirectionsStale || p.m_bEigenvaluesStale || p.m_bColorMapPending);
    p.SetIsotropyBound(40);
    EXPECT_TRUE(p.m_bDirectionsStale && p.m_bEigenvaluesStale && p.m_bColorMapPending);
}

// Switching the deflection while paused: a step while directions are drawn, else a
// recomputation of the directions alone.
TEST(ParticleSystem3DTensorView, DeflectionSwitchSchedulesTheDirections) {
    for (bool aligned : {true, false}) {
        SetterProject p;
        p.m_bAdvect = false;
        p.m_bAlignedSprites = aligned;
        p.m_bAdvectPending = !aligned;
        p.SetDeflectDirection(false);
        EXPECT_FALSE(p.GetDeflectDirection());
        EXPECT_EQ(p.m_bAdvectPending, aligned) << aligned;
        EXPECT_EQ(p.m_bDirectionsStale, !aligned) << aligned;
        p.m_bAdvectPending = p.m_bDirectionsStale = false;
        p.SetDeflectDirection(false);
        EXPECT_FALSE(p.m_bAdvectPending || p.m_bDirectionsStale);
    }
}

// Deformed stream balls take the axial scale of the step and the field scale: switching them on
// sets it, and so does a new "Field Scale:" value while they are shown.
TEST(ParticleSystem3DTensorView, DeformedBallsFollowTheFieldScale) {
    SetterProject p;
    p.m_iDrawMode = 1;
    p.m_iStructureStyle = 1;
    p.m_fStepSize = 0.3f;
    CDXUTDialog& d = p.GetSettingsDialog();
    d.GetEditBox(ParticleSystem3DTensor::IDC_FIELD_SCALE_X)->SetText("2.0");
    d.GetEditBox(ParticleSystem3DTensor::IDC_FIELD_SCALE_Y)->SetText("2.0");
    d.GetEditBox(ParticleSystem3DTensor::IDC_FIELD_SCALE_Z)->SetText("2.0");
    for (int id :
         {ParticleSystem3DTensor::IDC_FIELD_SCALE_X, ParticleSystem3DTensor::IDC_FIELD_SCALE_Y}) {
        p.OnGUIEvent(0, id, d.GetControl(id));
    }
    EXPECT_FLOAT_EQ(p.AtlasParameter(), 1.0f); // balls not deformed yet
    p.SetDeformedBalls(true);
    EXPECT_FLOAT_EQ(p.AtlasParameter(), 0.3f); // smallest scale still 1 (z)
    p.OnGUIEvent(0, ParticleSystem3DTensor::IDC_FIELD_SCALE_Z,
                 d.GetControl(ParticleSystem3DTensor::IDC_FIELD_SCALE_Z));
    EXPECT_FLOAT_EQ(p.AtlasParameter(), 0.6f);
}

} // namespace
