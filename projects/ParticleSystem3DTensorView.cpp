// The tensor project's particle-side view settings: the per-particle atlas view of aligned
// sprites, the sample region and random start that re-seed the particles, the glyph atlas
// switch, and the textures the mini window can show.
#include "projects/ParticleSystem3DTensor.h"

#include <algorithm>
#include <cstring>

#include "core/SpriteTextureAtlasDTI.h"

int ParticleSystem3DTensor::AlignmentPass() const {
    // "Cl Cp Cs" holds the linear anisotropy in its colour map, which advection keeps current
    // while the eigenvalues go stale (it has no target left for them), and which a paused
    // frame recomputes while it is shown.
    const bool colorMapCurrent = m_bAdvect || (!m_bShadedPoints && m_bUseColor);
    return m_iColorMapScheme == 2 && colorMapCurrent ? 0 : 1;
}

void ParticleSystem3DTensor::PreProcessAlignment(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pParticleDTEffect || !m_pAlignSurface ||
        !m_pDirectionTexture[m_iDirectionIndex]) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::PreProcessAlignment");
    pDevice->SetRenderTarget(0, m_pAlignSurface);
    BindQuad(pDevice);
    gfx::Effect* e = m_pParticleDTEffect;
    const ParticleDTHandles& h = m_DTFx;
    e->SetTexture(h.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    const int pass = AlignmentPass();
    e->SetTexture(h.texHelperParams, pass == 0 ? m_pColorMapTexture : m_pEigenvalueTexture);
    e->SetMatrix(h.mView, m_mWorldView);
    e->SetFloat(h.g_fAtlasStride, 1.0f / float(std::max(m_iAtlasViewCount, 1)));
    DrawTensorPass(h.tPreProcessAlignment, unsigned(pass));
}

void ParticleSystem3DTensor::SetSampleMatrix(math::Matrix mSample) {
    if (std::memcmp(&mSample, &m_mSample, sizeof(math::Matrix)) == 0) {
        return;
    }
    ParticleSystem::SetSampleMatrix(mSample);
    if (!m_bAdvect) {
        // Paused particles would otherwise stay where the old region put them.
        ResetPositionsToStart();
    }
}

void ParticleSystem3DTensor::SetRandomStart(bool b) {
    ParticleSystem::SetRandomStart(b);
    ResetPositionsToStart();
}

void ParticleSystem3DTensor::SetAlignedSprites(bool b) {
    if (b == m_bAlignedSprites) {
        return;
    }
    if (b && m_pSpriteAtlas != nullptr) {
        // Particles show the whole glyph; only deformed stream balls shorten it.
        static_cast<SpriteTextureAtlasDTI*>(m_pSpriteAtlas)->SetParameter(1.0f);
    }
    ParticleSystem::SetAlignedSprites(b);
}

ParticleSystem3DTensor::MiniWindowSource
ParticleSystem3DTensor::MiniWindowView(int iView, bool bShadedPoints, bool bDeflectDirection) {
    using S = MiniWindowSource;
    switch (iView) {
    case 0:
        return bShadedPoints ? S::ColorTexture : S::ColorMap;
    case 1:
        return S::Position;
    case 2: // the start direction of a particle is the direction it carries
    case 3:
        return S::Direction;
    case 4:
        return S::Eigenvalues;
    case 5:
        return S::Eigenvectors;
    case 6:
        return S::LinePosition;
    case 7:
        return S::LineEigenvalues;
    case 8:
        return S::LineEigenvectors;
    case 9: // the line directions exist only while the structures are deflected
        return bDeflectDirection ? S::LineStartDir : S::None;
    case 10:
        return bDeflectDirection ? S::LineDirection : S::None;
    case 11:
        return S::Atlas;
    default:
        return S::None;
    }
}

gfx::Texture* ParticleSystem3DTensor::MiniWindowTexture(int iView) const {
    using S = MiniWindowSource;
    switch (MiniWindowView(iView, m_bShadedPoints, m_bDeflectDirection)) {
    case S::ColorTexture:
        return m_pColorTexture;
    case S::ColorMap:
        return m_pColorMapTexture;
    case S::Position:
        return m_pPositionTexture[m_iPositionIndex];
    case S::Direction:
        return m_pDirectionTexture[m_iDirectionIndex];
    case S::Eigenvalues:
        return m_pEigenvalueTexture;
    case S::Eigenvectors:
        return m_pEigenvectorTexture;
    case S::LinePosition:
        return m_pLinePositionTexture;
    case S::Atlas:
        return m_pSpriteAtlas != nullptr ? m_pSpriteAtlas->m_pAtlasTexture : nullptr;
    case S::LineEigenvalues:
        return m_pLineEigenvalueTexture;
    case S::LineEigenvectors:
        return m_pLineEigenvectorTexture;
    case S::LineStartDir:
        return m_pSeedStartDirTexture;
    case S::LineDirection:
        return m_pLineDirectionTexture;
    case S::None:
        break;
    }
    return nullptr;
}
