// Drawing the particles and the colouring passes that prepare the colour target, the transfer
// function, the mini window and the per-pixel lighting of meshes.
#include "core/ParticleSystem.h"
#include "core/SpriteTextureAtlas.h"
#include "platform/assets/MeshData.h"

#include <algorithm>
#include <cstring>

// Draws the particles as a point list and runs the full-screen quad passes that fill the alignment
// and colour targets. RenderParticles reads whichever position texture m_iPositionIndex names, so
// it has to follow the frame move, which flips that index and runs the alignment and lighting
// passes. The mode setters do little GPU work themselves: they store a flag, create or drop the
// textures the mode needs, and mark work as pending for the next frame move. The lighting calls
// work as a pair, where a successful begin leaves an effect pass open until the matching end.
int ParticleSystem::DisplacePass(bool bPointSprites, bool bUseColor, bool bAlignedSprites,
                                 bool bPositionColor, bool bColorPalette) {
    // Each flag is one bit of the pass index, so the tDisplace technique needs its passes in
    // exactly this order, 0 to 31. Point sprites with colour and alignment give 1 + 2 + 4 = pass
    // 7; a palette alone gives pass 16.
    return int(bPointSprites) + 2 * int(bUseColor) + 4 * int(bAlignedSprites) +
           8 * int(bPositionColor) + 16 * int(bColorPalette);
}

// Places the unit quad as a small square near the right edge. The field aspect only picks which
// window side sets the size, a fifth of the height or of the width. For 1920 x 1080 and equal
// aspects, 1080 <= 1920 gives sx = 0.5625 / 5 = 0.1125 and sy = 0.2, which is 216 x 216 pixels.
math::Matrix ParticleSystem::MiniWindowMatrix(int iWidth, int iHeight, float fAspectX,
                                              float fAspectY) {
    // A back buffer size of zero counts as one, which keeps both divisions below finite.
    const float w = float(std::max(iWidth, 1)), h = float(std::max(iHeight, 1));
    float sx, sy;
    if (fAspectX * h <= fAspectY * w) {
        sx = (h / w) / 5.0f;
        sy = 1.0f / 5.0f;
    } else {
        sx = 1.0f / 5.0f;
        sy = (w / h) / 5.0f;
    }
    return math::MatrixScaling(sx, sy, 1.0f) * math::MatrixTranslation(0.8f, 0.25f, 0.0f);
}

// The vertices carry grid coordinates from CreateParticleVertexBuffers, not positions; the current
// position texture is bound beside them. Missing effect or targets make this a quiet no-op.
void ParticleSystem::RenderParticles(gfx::Device* pDevice) {
    if (!pDevice || !m_pParticleEffect || !m_pPositionTexture[m_iPositionIndex]) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::RenderParticles");
    gfx::Effect* e = m_pParticleEffect;
    const ParticleEffectHandles& h = m_ParticleFx;
    const int pass = DisplacePass(m_bPointSprites, m_bUseColor, m_bAlignedSprites, m_bPositionColor,
                                  m_bColorPalette);
    pDevice->SetFVF(gfx::FVF_XYZ);
    e->SetTechnique(h.tDisplace);
    if (m_bPointSprites) {
        // The atlas is used only when aligned sprites are on and an atlas object exists; otherwise
        // the plain sprite texture takes its place.
        gfx::Texture* sprite = m_bAlignedSprites && m_pSpriteAtlas ? m_pSpriteAtlas->m_pAtlasTexture
                                                                   : m_pSpriteTexture.GetTexture();
        e->SetTexture(h.tSpriteTex, sprite);
    }
    e->SetTexture(h.tTranferFunc, m_pTransferFunctionTexture);
    if (m_bAlignedSprites) {
        e->SetTexture(h.tAlignPreProcess, m_pAlignTexture);
        // Width of one view as a fraction of the atlas: 16 views give 0.0625. A count of zero is
        // treated as one.
        e->SetFloat(h.g_fAtlasStride, 1.0f / float(std::max(m_iAtlasViewCount, 1)));
        e->SetFloat(h.g_fPartScale, m_fAlignedParticleScale);
    }
    if (m_bUseColor) {
        e->SetTexture(h.tColors, m_pColorTexture);
    }
    e->SetTexture(h.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    // The matrices go in transposed here, while PreProcessAlignment writes the same mView handle
    // untransposed, so each pass sets its own value and does not rely on what another left.
    e->SetMatrixTranspose(h.mViewProj, m_mWorldViewProj);
    e->SetMatrixTranspose(h.mView, m_mWorldView);
    e->SetVector(h.fPartParams, m_f4ParticleParams);
    e->SetFloat(h.fTransparency, m_fTransparency);

    // The states changed here are put back afterwards, so that later drawing of the frame does
    // not inherit them.
    const std::uint32_t savedZWrite = pDevice->GetRenderState(gfx::RenderState::ZWriteEnable);
    const std::uint32_t savedAlphaTest = pDevice->GetRenderState(gfx::RenderState::AlphaTestEnable);
    // Translucent particles, and any drawn in lambda2 mode, must not hide those behind them, so
    // depth writes go off. From just above 0.99 they count as opaque and write depth. With the
    // depth sort on, the alpha test then stays as the caller had it.
    if (m_fTransparency <= 0.99f || m_bLambda2) {
        pDevice->SetRenderState(gfx::RenderState::AlphaTestEnable, 0);
        pDevice->SetRenderState(gfx::RenderState::ZWriteEnable, 0);
    } else {
        pDevice->SetRenderState(gfx::RenderState::ZWriteEnable, 1);
        if (!m_bDepthSort) {
            pDevice->SetRenderState(gfx::RenderState::AlphaTestEnable, 1);
        }
    }

    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        e->BeginPass(unsigned(pass));
        // Each buffer holds whole rows; never draw more points than it has, nor more in all
        // than the particle vertex count.
        int remaining = std::max(m_iParticleVertexCount, 0);
        // Index of the first vertex of the current buffer within the whole particle set, since
        // each buffer's own vertices start again at zero.
        int first = 0;
        for (const auto& vb : m_pParticleVB) {
            if (!vb || remaining == 0) {
                continue;
            }
            // Twelve bytes are one vertex of three floats. For a 256 x 256 texture each buffer
            // holds 32768 points; with a vertex count of 40000 the first draws 32768 and the
            // second the remaining 7232.
            const int count = std::min(int(vb->GetSize() / 12), remaining);
            e->SetInt(h.iFirstParticle, first);
            // A parameter changed between BeginPass and EndPass reaches the device only through
            // CommitChanges; without it the second buffer would be drawn with the first one's
            // offset.
            e->CommitChanges();
            pDevice->SetStreamSource(0, vb, 0, 12);
            pDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0, std::uint32_t(count));
            remaining -= count;
            // Advances by the buffer's full size, not by the number drawn. A missing first buffer
            // adds nothing, which fits a texture one row high whose particles all sit in the
            // second.
            first += int(vb->GetSize() / 12);
        }
        e->EndPass();
        e->End();
    }
    pDevice->SetStreamSource(0, nullptr, 0, 0);
    pDevice->SetRenderState(gfx::RenderState::ZWriteEnable, savedZWrite);
    pDevice->SetRenderState(gfx::RenderState::AlphaTestEnable, savedAlphaTest);
}

// Draws the quad's two triangles with one pass of the particle effect. The caller must already
// have set the render target, the effect parameters and the quad's stream and vertex format. If
// Begin fails nothing is drawn and no error is reported.
void ParticleSystem::RunQuadPass(gfx::EffectHandle hTechnique, unsigned iPass) {
    gfx::Effect* e = m_pParticleEffect;
    e->SetTechnique(hTechnique);
    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        e->BeginPass(iPass);
        m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        e->EndPass();
        e->End();
    }
}

// Writes the alignment target from the current directions. It does not bind the quad, so the quad
// must be bound on entry. In the frame move it runs before the sorts, which then carry the
// alignment texels along with their particles.
void ParticleSystem::PreProcessAlignment(gfx::Device* pDevice) {
    if (!pDevice || !m_pParticleEffect || !m_pAlignSurface) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::PreProcessAlignment");
    gfx::Effect* e = m_pParticleEffect;
    pDevice->SetRenderTarget(0, m_pAlignSurface);
    e->SetTexture(m_ParticleFx.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    e->SetMatrix(m_ParticleFx.mView, m_mWorldView);
    e->SetFloat(m_ParticleFx.g_fAtlasStride, 1.0f / float(std::max(m_iAtlasViewCount, 1)));
    e->SetFloat(m_ParticleFx.g_fPartScale, m_fAlignedParticleScale);
    RunQuadPass(m_ParticleFx.tPreProcessAlignment, 0);
}

// Overwrites the colour target with lit colours computed from positions, directions and the
// reflect table. The colours that were there are lost, which is why SetShadedPoints restores them
// from the backup when the mode ends.
void ParticleSystem::GeneratePointLighting() {
    if (!m_pd3dDevice || !m_pParticleEffect || !m_pColorSurface) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::GeneratePointLighting");
    gfx::Effect* e = m_pParticleEffect;
    m_pd3dDevice->SetRenderTarget(0, m_pColorSurface);
    BindQuad(m_pd3dDevice);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(m_ParticleFx.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    e->SetTexture(m_ParticleFx.tReflectTexture, m_pReflectTexture);
    e->SetMatrixTranspose(m_ParticleFx.mView, m_mWorldView);
    RunQuadPass(m_ParticleFx.tGeneratePointLigthing, 0);
}

void ParticleSystem::ExtractColors() {
    if (!m_pd3dDevice || !m_pParticleEffect || !m_pColorSurface) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::ExtractColors");
    gfx::Effect* e = m_pParticleEffect;
    // With index 0, pass 0 reads positions[1] into the colours, then pass 1 reads positions[0] and
    // writes positions[1]. The order matters, because the second pass overwrites what the first
    // one reads. The index itself is not flipped here, and the quad must already be bound.
    const int next = 1 - m_iPositionIndex;
    m_pd3dDevice->SetRenderTarget(0, m_pColorSurface);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[next]);
    RunQuadPass(m_ParticleFx.tExtractColors, 0);
    m_pd3dDevice->SetRenderTarget(0, m_pPositionSurface[next]);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    RunQuadPass(m_ParticleFx.tExtractColors, 1);
}

HRESULT ParticleSystem::RenderMiniWindow(gfx::Device* pDevice, gfx::Texture* pTexture,
                                         gfx::EffectHandle hTechnique) {
    if (!pDevice || !m_pParticleEffect || !m_pQuadVB) {
        return E_FAIL;
    }
    gfx::Effect* e = m_pParticleEffect;
    // A null technique handle selects the default mini window technique.
    HRESULT hr = e->SetTechnique(hTechnique ? hTechnique : m_ParticleFx.tMiniWin);
    unsigned passes = 0;
    if (SUCCEEDED(hr)) {
        hr = e->Begin(&passes, 0);
    }
    // Nothing has begun yet at this point, so there is nothing to end.
    if (FAILED(hr)) {
        return hr;
    }
    e->SetTexture(m_ParticleFx.tMinWinTexture, pTexture);
    // Computed in OnResetDevice, so the placement follows the back buffer size of the last reset.
    e->SetMatrix(m_ParticleFx.mViewProj, m_mMiniWindowViewProj);
    BindQuad(pDevice);
    hr = e->BeginPass(0);
    if (SUCCEEDED(hr)) {
        hr = pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        // EndPass is paired with a successful BeginPass and End with a successful Begin, even
        // after a failed draw. The first error is the one returned.
        const HRESULT hrPass = e->EndPass();
        hr = FAILED(hr) ? hr : hrPass;
    }
    const HRESULT hrEnd = e->End();
    return FAILED(hr) ? hr : hrEnd;
}

// ---- transfer function --------------------------------------------------------------------

HRESULT ParticleSystem::UploadTransferFunction() {
    // Without a texture the palette simply waits in m_Palette; OnCreateDevice uploads it once the
    // texture exists.
    if (!m_pTransferFunctionTexture) {
        return S_OK;
    }
    gfx::LockedRect locked;
    HRESULT hr = m_pTransferFunctionTexture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // The texture is a single row, so one copy does and the pitch plays no part. The palette must
    // fit its 256 texels of four bytes, 1024 bytes in all.
    std::memcpy(locked.pBits, m_Palette.data(), sizeof(m_Palette));
    return m_pTransferFunctionTexture->UnlockRect(0);
}

// The reverse of UploadTransferFunction: texels changed in the texture come back into m_Palette. A
// failed lock leaves the palette as it was.
HRESULT ParticleSystem::ReadBackTransferFunction() {
    if (!m_pTransferFunctionTexture) {
        return S_OK;
    }
    gfx::LockedRect locked;
    HRESULT hr = m_pTransferFunctionTexture->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(m_Palette.data(), locked.pBits, sizeof(m_Palette));
    return m_pTransferFunctionTexture->UnlockRect(0);
}

// ---- colouring modes ----------------------------------------------------------------------

void ParticleSystem::RestoreInitialColors() {
    // Nothing to restore before the device and the targets exist (settings are applied to a
    // project before its device is created).
    if (m_pd3dDevice && m_pColorBackupSurface && m_pColorSurface) {
        // The backup in system memory has the size and format of the colour target, as this copy
        // requires.
        m_pd3dDevice->UpdateSurface(m_pColorBackupSurface, nullptr, m_pColorSurface, nullptr);
    }
}

void ParticleSystem::SetShadedPoints(bool b) {
    // Only the step from on to off restores; switching off a mode that was off must not wipe
    // colours written by another mode.
    if (m_bShadedPoints && !b) {
        RestoreInitialColors();
    }
    const bool was = m_bShadedPoints;
    m_bShadedPoints = b;
    if (b) {
        // Lighting needs directions, which only the advection produces. The request lets the frame
        // move advect once even while the project is paused.
        m_bAdvectPending = true;
    }
    // Shaded points and shaded lines share one reflect table: the first mode switched on creates
    // it and the last switched off releases it. While lines are shaded, toggling points leaves it
    // alone.
    if (!m_bShadedLines && b != was) {
        if (b) {
            CreateReflectTexture();
        } else {
            ReleaseReflectTexture();
        }
    }
}

// Mirrors the table sharing of SetShadedPoints. The colour target is not involved, so nothing is
// restored.
void ParticleSystem::SetShadedLines(bool b) {
    const bool was = m_bShadedLines;
    m_bShadedLines = b;
    if (!m_bShadedPoints && b != was) {
        if (b) {
            CreateReflectTexture();
        } else {
            ReleaseReflectTexture();
        }
    }
}

void ParticleSystem::SetLambda2(bool b) {
    if (!SupportsLambda2()) {
        return;
    }
    if (m_bLambda2 && !b) {
        RestoreInitialColors();
    }
    m_bLambda2 = b;
    // Forces one recomputation when the mode comes on. When it goes off, the request stays set
    // without effect, because the frame move tests both flags.
    m_bLambda2Pending = true;
}

void ParticleSystem::SetTimeDependentColoring(gfx::Device* pDevice, bool bOn, int iColorMode) {
    if (!SupportsTimeDependentData()) {
        return;
    }
    if (!m_bShowRKError && bOn) {
        if (!m_bTimeDependent) {
            // The flag must be set before the targets are created, since
            // CreateTimeDependentTargets returns at once while it is off. If the mode is already
            // on, only the colour mode changes and the targets keep their data.
            m_bTimeDependent = true;
            m_bTimeDependentPending = true;
            ReleaseTimeDependentTargets();
            CreateTimeDependentTargets(pDevice);
        }
        m_iColorMode = iColorMode;
        return;
    }
    if (!m_bShowRKError && !bOn && !m_bTimeDependent) {
        return;
    }
    // Reached when an active mode is switched off, and for every request while m_bShowRKError is
    // set, even one to switch on.
    RestoreInitialColors();
    ReleaseTimeDependentTargets();
    m_bTimeDependent = false;
    m_bTimeDependentPending = false;
}

void ParticleSystem::UpdateSpriteAtlas() {
    if (m_pSpriteAtlas) {
        m_pSpriteAtlas->Update(m_wstrAtlasMesh.c_str(), m_iAtlasResolution, m_iAtlasViewCount,
                               m_fAlignedAmbient);
    }
}

void ParticleSystem::SetAlignedSprites(bool b) {
    if (b) {
        // Picks up mesh, resolution, view count and ambient values that were set while the mode
        // was off; their setters only store them then.
        UpdateSpriteAtlas();
        m_bAdvectPending = true;
    }
    m_bAlignedSprites = b;
}

void ParticleSystem::SetAtlasResolution(int i) {
    m_iAtlasResolution = i;
    if (m_bAlignedSprites) {
        UpdateSpriteAtlas();
    }
}

void ParticleSystem::SetAtlasViewCount(int i) {
    m_iAtlasViewCount = i;
    // The view count also sets the atlas stride in RenderParticles, so the atlas is rebuilt at
    // once to keep the two in step.
    if (m_bAlignedSprites) {
        UpdateSpriteAtlas();
    }
}

void ParticleSystem::SetAlignedAmbient(float f) {
    m_fAlignedAmbient = f;
    if (m_bAlignedSprites) {
        UpdateSpriteAtlas();
    }
}

void ParticleSystem::SetAtlasMesh(const char* pPath) {
    m_wstrAtlasMesh = pPath ? pPath : "";
    if (m_bAlignedSprites) {
        UpdateSpriteAtlas();
    }
}

void ParticleSystem::CreateSpriteAtlas(bool) {
    // Deleting null is harmless, so the first call needs no check. The new atlas is not updated
    // here; SetAlignedSprites does that.
    delete m_pSpriteAtlas;
    m_pSpriteAtlas = new SpriteTextureAtlas();
}

void ParticleSystem::LoadSpriteTexture(const char* pPath) {
    if (pPath) {
        m_pSpriteTexture.Load(m_pd3dDevice, pPath);
    }
}

// ---- per-pixel lighting -------------------------------------------------------------------

HRESULT ParticleSystem::BeginPerPixelLighting(math::Matrix mViewProj, math::Matrix mViewInvTrans,
                                              math::Vector4 vDiffuse, math::Vector4 vSpecular,
                                              math::Vector4 vAmbient, math::Vector4 vLight) {
    gfx::Effect* e = m_pParticleEffect;
    if (!e) {
        return E_FAIL;
    }
    const ParticleEffectHandles& h = m_ParticleFx;
    // Each step runs only if the one before succeeded, and the first error is returned. On success
    // the pass stays open: the caller draws and then calls EndPerPixelLighting, which it must not
    // do after a failure.
    HRESULT hr = e->SetVector(h.vMatColorAmb, vAmbient);
    if (SUCCEEDED(hr)) {
        hr = e->SetVector(h.vMatColorDiff, vDiffuse);
    }
    if (SUCCEEDED(hr)) {
        hr = e->SetVector(h.vMatColorSpec, vSpecular);
    }
    if (SUCCEEDED(hr)) {
        hr = e->SetVector(h.vLightPos, vLight);
    }
    if (SUCCEEDED(hr)) {
        hr = e->SetMatrix(h.mViewProj, mViewProj);
    }
    if (SUCCEEDED(hr)) {
        hr = e->SetMatrix(h.mViewInvTrans, mViewInvTrans);
    }
    if (SUCCEEDED(hr)) {
        hr = e->SetTechnique(h.tPerPixelLighting);
    }
    unsigned passes = 0;
    if (SUCCEEDED(hr)) {
        hr = e->Begin(&passes, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = e->BeginPass(0);
    }
    return hr;
}

HRESULT ParticleSystem::EndPerPixelLighting() {
    gfx::Effect* e = m_pParticleEffect;
    if (!e) {
        return E_FAIL;
    }
    HRESULT hr = e->EndPass();
    // End runs even if EndPass failed, so the effect is not left begun; the earlier error wins.
    const HRESULT hrEnd = e->End();
    return FAILED(hr) ? hr : hrEnd;
}

HRESULT ParticleSystem::BeginPerPixelLightingColors(math::Vector4 vDiffuse, math::Vector4 vSpecular,
                                                    math::Vector4 vAmbient, math::Vector4 vLight) {
    return BeginPerPixelLighting(m_mWorldViewProj, m_mWorldViewInvTrans, vDiffuse, vSpecular,
                                 vAmbient, vLight);
}

namespace {
math::Vector4 ToVector(const math::Color& c) { return math::Vector4(c.r, c.g, c.b, c.a); }
} // namespace

// For meshes with their own placement, such as the start geometry, which pass combined matrices
// instead of using the particle system's.
HRESULT ParticleSystem::BeginPerPixelLightingMatrices(math::Matrix mViewProj,
                                                      math::Matrix mViewInvTrans,
                                                      const assets::Material& material,
                                                      math::Vector4 vLight) {
    return BeginPerPixelLighting(mViewProj, mViewInvTrans, ToVector(material.Diffuse),
                                 ToVector(material.Specular), ToVector(material.Ambient), vLight);
}

HRESULT ParticleSystem::BeginPerPixelLightingMaterial(const assets::Material& material,
                                                      math::Vector4 vLight) {
    return BeginPerPixelLightingColors(ToVector(material.Diffuse), ToVector(material.Specular),
                                       ToVector(material.Ambient), vLight);
}
