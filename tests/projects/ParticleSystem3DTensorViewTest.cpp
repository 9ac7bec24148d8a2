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
