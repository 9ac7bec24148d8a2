// The per-particle passes of the tensor project: tensor records, colour map, advection along
// the principal direction and the drawing of the particles ("particleDT.fx").
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/SpriteTextureAtlas.h"
#include "platform/assets/Mesh.h"
#include "platform/os/Modal.h"
#include "platform/os/Rand.h"
#include "projects/ParticleSystem3DTensor.h"

namespace {

/// A random number in [-1, 1] from the program's generator (0 ... 32767).
float RandomOffset() { return 2.0f * float(os::rand()) / 32767.0f - 1.0f; }

} // namespace

// Packs four scalars into one shader vector in a fixed order from x to w. The preprocess,
// recompute, colour map and advection passes upload this form; RenderParticles builds its own,
// because its x depends on how the particles are coloured.
math::Vector4 ParticleSystem3DTensor::ScalarParams0() const {
    return math::Vector4(m_fBrightness, m_fWpunct, m_fMinConfidence, m_fIsotropyBound);
}

// Carries the offset that Advect drew last, each component in [-1, 1], with the constant 1000 in
// w. Advect has to draw the new offset before it calls this, or the shader gets the one of the
// step before.
math::Vector4 ParticleSystem3DTensor::ScalarParams1() const {
    return math::Vector4(m_vRandomOffset.x, m_vRandomOffset.y, m_vRandomOffset.z, 1000.0f);
}

/// Target 0 back to the frame's back buffer (kept when no frame handed one over).
static void RestoreTarget(gfx::Device* pDevice, gfx::Surface* pBackBuffer) {
    // With no back buffer the pass's own surface stays bound as target 0, so a caller without a
    // frame has to bind its own target before it draws.
    if (pBackBuffer != nullptr) {
        pDevice->SetRenderTarget(0, pBackBuffer);
    }
}

// Draws one full quad, a strip of two triangles, with the given pass. The caller must already have
// bound the quad, the render targets and the effect parameters. A failed Begin or a pass index
// outside the technique draws nothing and is not reported back, so callers carry on as if the pass
// had run.
void ParticleSystem3DTensor::DrawTensorPass(gfx::EffectHandle hTechnique, unsigned iPass) {
    gfx::Effect* e = m_pParticleDTEffect;
    e->SetTechnique(hTechnique);
    unsigned passes = 0;
    if (FAILED(e->Begin(&passes, 0))) {
        return;
    }
    if (iPass < passes && SUCCEEDED(e->BeginPass(iPass))) {
        m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        e->EndPass();
    }
    // Pairs with the successful Begin above, and so runs even when the pass index was out of range
    // or BeginPass failed.
    e->End();
}

// Brings the per-particle records up to date in the order they depend on each other: records at
// the start positions first, then stale records at the current positions, and the colour map last,
// since it is computed from the eigenvalues and, in two schemes, the eigenvectors. A preprocess
// that fully succeeds clears the stale flags, so the second step is then skipped.
void ParticleSystem3DTensor::OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) {
    if (!m_bLoaded) {
        return;
    }
    if (m_bPreprocessPending && DrawsParticles()) {
        PreprocessParticles();
    }
    // Limited to paused particles, because each advection step marks the eigenvectors stale again
    // and a rebuild here would then run every frame.
    if (!m_bAdvect && DrawsParticles() &&
        (m_bDirectionsStale || m_bEigenvectorsStale || m_bEigenvaluesStale)) {
        // The stale flags double as the write flags, so just the missing records are written.
        // After a plain pause with only the eigenvectors stale, the call writes one target and
        // reads the eigenvalues it already has.
        RecomputeParticleTensorData(m_bEigenvaluesStale, false, m_iPositionIndex, m_iDirectionIndex,
                                    m_bDirectionsStale);
    }
    if (m_pParticleDTEffect) {
        m_pParticleDTEffect->SetFloat(m_DTFx.g_fPartScale, GetAlignedParticleScale());
    }
    ParticleSystem::OnFrameMove(pDevice, fTime, fElapsedTime);
    // The colour map is rebuilt only when something on screen uses it: coloured, unshaded points
    // or aligned sprites. Otherwise the flag stays set until one of these is switched on. While
    // particles advect this is not needed, as Advect writes the colour map in the same pass as the
    // positions.
    if (!m_bAdvect && m_bColorMapPending &&
        ((m_bUseColor && !m_bShadedPoints) || m_bAlignedSprites) && DrawsParticles()) {
        RecomputeColorMapping(false);
    }
}

// Computes eigenvalues, eigenvectors and directions in a single pass with three targets. It
// samples the tensor field at the start positions, not at the current ones, so it suits particles
// that have not moved yet. An early return leaves the pending flag set, and OnFrameMove tries
// again in the next frame.
void ParticleSystem3DTensor::PreprocessParticles() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || !m_pParticleDTEffect || !m_pEigenvalueSurface ||
        !m_pEigenvectorSurface || !m_pDirectionSurface[0] || !m_pQuadVB) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::PreprocessParticles");
    if (FAILED(pDevice->BeginScene())) {
        return;
    }
    BindQuad(pDevice);
    pDevice->SetRenderTarget(0, m_pEigenvalueSurface);
    pDevice->SetRenderTarget(1, m_pEigenvectorSurface);
    // Directions go into buffer 0 whatever m_iDirectionIndex says; the copy at the end gives
    // buffer 1 the same content, so either index is then valid.
    pDevice->SetRenderTarget(2, m_pDirectionSurface[0]);
    gfx::Effect* e = m_pParticleDTEffect;
    const ParticleDTHandles& h = m_DTFx;
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetTexture(h.tVField3D, m_pTensorDiagTexture);
    e->SetTexture(h.tDTensorOffDiagTex3D, m_pTensorOffDiagTexture);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetVector(h.vFieldScale, m_vFieldScale4);
    e->SetVector(h.vScalarHelperParams0, ScalarParams0());
    DrawTensorPass(h.t3DTensorHelperFunctions, 0);
    // The extra targets are unbound before the surfaces are read as textures: a surface cannot
    // serve as target and texture at once, and a later pass with one output should not have them
    // attached.
    pDevice->SetRenderTarget(1, nullptr);
    pDevice->SetRenderTarget(2, nullptr);
    RestoreTarget(pDevice, m_pBackBufferSurface);
    pDevice->EndScene();
    m_bPreprocessPending = false;
    // The copy goes through system memory: the render target is read back, then uploaded into the
    // second buffer. The stale flags are cleared only if both halves succeed, since only then do
    // the two direction buffers agree.
    if (m_pDirectionBackupSurface && m_pDirectionSurface[1] &&
        SUCCEEDED(pDevice->GetRenderTargetData(m_pDirectionSurface[0], m_pDirectionBackupSurface)) &&
        SUCCEEDED(pDevice->UpdateSurface(m_pDirectionBackupSurface, nullptr, m_pDirectionSurface[1],
                                         nullptr))) {
        m_bDirectionsStale = m_bEigenvectorsStale = m_bEigenvaluesStale = false;
    }
}

// Rebuilds the records at the positions in the given buffer. Eigenvectors are written every time,
// eigenvalues and directions on request. With bInsideScene the caller already has a scene open and
// keeps ownership of it; otherwise this method opens and closes its own. Both indices are reduced
// to 0 or 1 by their lowest bit.
void ParticleSystem3DTensor::RecomputeParticleTensorData(bool bWriteEigenvalues, bool bInsideScene,
                                                         int iPositionIndex, int iDirectionIndex,
                                                         bool bWriteDirection) {
    gfx::Device* pDevice = m_pd3dDevice;
    if (!m_bLoaded || pDevice == nullptr || !m_pParticleDTEffect || !m_pEigenvectorSurface ||
        !m_pEigenvalueSurface || !m_pDirectionSurface[iDirectionIndex & 1]) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::RecomputeParticleTensorData");
    // The pass is picked from the same two flags that lay out the targets below. A shader pass
    // writes its outputs by target number, so the two choices have to be changed together.
    const unsigned pass = unsigned(RecomputePass(bWriteEigenvalues, bWriteDirection));
    if (!bInsideScene && FAILED(pDevice->BeginScene())) {
        return;
    }
    BindQuad(pDevice);
    pDevice->SetRenderTarget(0, m_pEigenvectorSurface);
    // Counts the targets in use, packed without gaps. Directions therefore land in target 2 when
    // eigenvalues are written too, and in target 1 when they are not.
    int bound = 1;
    if (bWriteEigenvalues) {
        pDevice->SetRenderTarget(1, m_pEigenvalueSurface);
        bound = 2;
        if (bWriteDirection) {
            pDevice->SetRenderTarget(2, m_pDirectionSurface[iDirectionIndex & 1]);
            bound = 3;
        }
    } else if (bWriteDirection) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[iDirectionIndex & 1]);
        bound = 2;
    }
    gfx::Effect* e = m_pParticleDTEffect;
    const ParticleDTHandles& h = m_DTFx;
    e->SetMatrix(h.startMatrix, m_mSample);
    // The stored eigenvalues are an input only when this pass does not write them; otherwise the
    // same surface would be read and written at once.
    if (!bWriteEigenvalues) {
        e->SetTexture(h.tVFieldA, m_pEigenvalueTexture);
    }
    e->SetTexture(h.tVField3D, m_pTensorDiagTexture);
    e->SetTexture(h.tDTensorOffDiagTex3D, m_pTensorOffDiagTexture);
    e->SetTexture(h.tParticlePos, m_pPositionTexture[iPositionIndex & 1]);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetVector(h.vFieldScale, m_vFieldScale4);
    e->SetVector(h.vScalarHelperParams0, ScalarParams0());
    e->SetVector(h.vScalarHelperParams1, ScalarParams1());
    DrawTensorPass(h.t3DTensorHelperFunctions, pass);
    // Unbinds what was bound above target 0. With both flags set bound is 3 and the loop clears 2,
    // then 1; with neither it is 1 and nothing is cleared.
    for (int i = bound - 1; i >= 1; --i) {
        pDevice->SetRenderTarget(unsigned(i), nullptr);
    }
    RestoreTarget(pDevice, m_pBackBufferSurface);
    if (!bInsideScene) {
        pDevice->EndScene();
    }
    // A pending preprocess is dropped, because it would overwrite these records with those of the
    // start positions. All three stale flags fall together, so a caller must request every record
    // that is stale at the time, as OnFrameMove does.
    m_bPreprocessPending = false;
    m_bDirectionsStale = m_bEigenvectorsStale = m_bEigenvaluesStale = false;
}

// Turns the eigenvalues into colours, one pass per scheme. Its inputs must be current when it
// runs, which is why OnFrameMove calls it after the records have been rebuilt.
void ParticleSystem3DTensor::RecomputeColorMapping(bool bInsideScene) {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || !m_pParticleDTEffect || !m_pColorMapSurface) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::RecomputeColorMapping");
    if (!bInsideScene && FAILED(pDevice->BeginScene())) {
        return;
    }
    BindQuad(pDevice);
    // Without the frame's surfaces (a caller driving the project alone) the depth-stencil
    // surface current on entry is put back.
    gfx::Ref<gfx::Surface> pEntryDepth;
    if (!m_pBackBufferDS) {
        pDevice->GetDepthStencilSurface(pEntryDepth.Put());
    }
    pDevice->SetRenderTarget(0, m_pColorMapSurface);
    // The quad needs no depth test, and a depth surface of another size than the colour map could
    // make the target setup invalid.
    pDevice->SetDepthStencilSurface(nullptr);
    gfx::Effect* e = m_pParticleDTEffect;
    const ParticleDTHandles& h = m_DTFx;
    // Only schemes 3 and 4 bind the eigenvectors; the other schemes work from the eigenvalues
    // alone.
    if (m_iColorMapScheme == 3 || m_iColorMapScheme == 4) {
        e->SetTexture(h.tVFieldB, m_pEigenvectorTexture);
    }
    e->SetTexture(h.tVFieldA, m_pEigenvalueTexture);
    e->SetVector(h.vScalarHelperParams0, ScalarParams0());
    // The scheme number is also the pass number. It is held to 0 to 4, the same range that
    // AdvectPass uses, so both agree on an out-of-range scheme.
    DrawTensorPass(h.t3DTensorRecomputeColorMapping, unsigned(std::clamp(m_iColorMapScheme, 0, 4)));
    RestoreTarget(pDevice, m_pBackBufferSurface);
    pDevice->SetDepthStencilSurface(m_pBackBufferDS ? m_pBackBufferDS.Get() : pEntryDepth.Get());
    if (!bInsideScene) {
        pDevice->EndScene();
    }
    m_bColorMapPending = false;
}

// Numbers the advection passes in blocks of five per colour scheme. Within a block, 0 writes no
// directions, 1 and 2 write them without and with eigenvalues, and 3 and 4 do the same for
// deflected advection. Scheme 3, deflected, with aligned sprites gives 5 * 3 + 4 = 19; the highest
// possible pass is 24.
int ParticleSystem3DTensor::AdvectPass(bool bComputeDirections, bool* pWritesEigenvalues) const {
    int k = m_bDeflectDirection ? 2 : 0;
    bool eigen = true;
    if (bComputeDirections || m_bDeflectDirection) {
        k += 1;
        // Once directions take a target, eigenvalues are written just for aligned sprites, whose
        // alignment pass reads them. Scheme 2 is exempt, as AlignmentPass then reads the colour
        // map instead.
        eigen = m_bAlignedSprites && m_iColorMapScheme != 2;
        if (eigen) {
            k += 1;
        }
    }
    if (pWritesEigenvalues != nullptr) {
        *pWritesEigenvalues = eigen;
    }
    return 5 * std::clamp(m_iColorMapScheme, 0, 4) + k;
}

// Moves the particles one step by reading the current position buffer and writing the other, with
// colours and either directions, eigenvalues or both as extra outputs. It opens no scene and binds
// no quad, so both must be in place when it is called.
void ParticleSystem3DTensor::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    if (pDevice == nullptr || !m_pParticleDTEffect || !m_pColorMapSurface || !m_pEigenvalueSurface) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::Advect");
    bool writesEigenvalues = false;
    const int pass = AdvectPass(bComputeDirections, &writesEigenvalues);
    const bool directions = bComputeDirections || m_bDeflectDirection;
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    pDevice->SetRenderTarget(1, m_pColorMapSurface);
    bool target3 = false;
    if (!directions) {
        pDevice->SetRenderTarget(2, m_pEigenvalueSurface);
    } else {
        // The other direction buffer is written, since a deflected step reads the current one as
        // its incoming direction.
        pDevice->SetRenderTarget(2, m_pDirectionSurface[1 - m_iDirectionIndex]);
        if (writesEigenvalues) {
            pDevice->SetRenderTarget(3, m_pEigenvalueSurface);
            target3 = true;
        }
    }
    // Advection has no output for the eigenvectors, so they are out of date after each step; the
    // eigenvalues are too when the chosen pass leaves them out.
    m_bEigenvaluesStale = !writesEigenvalues;
    m_bEigenvectorsStale = true;
    gfx::Effect* e = m_pParticleDTEffect;
    const ParticleDTHandles& h = m_DTFx;
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(h.fPartParams, m_f4ParticleParams);
    e->SetVector(h.vFieldScale, m_vFieldScale4);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetFloat(h.fStepSize, m_fStepSize);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetTexture(h.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tVField3D, m_pTensorDiagTexture);
    e->SetTexture(h.tDTensorOffDiagTex3D, m_pTensorOffDiagTexture);
    if (m_bDeflectDirection) {
        e->SetTexture(h.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    }
    // Each step gets a fresh offset. It is stored in the member because ScalarParams1 reads it
    // there, also for a recompute that follows later.
    m_vRandomOffset = math::Vector3(RandomOffset(), RandomOffset(), RandomOffset());
    e->SetVector(h.vScalarHelperParams0, ScalarParams0());
    e->SetVector(h.vScalarHelperParams1, ScalarParams1());
    DrawTensorPass(h.tAdvect3DTensor, unsigned(pass));
    pDevice->SetRenderTarget(1, nullptr);
    pDevice->SetRenderTarget(2, nullptr);
    if (directions) {
        // The direction index flips here, before the position index does, so code that runs next
        // already sees the new directions.
        m_iDirectionIndex = 1 - m_iDirectionIndex;
    }
    if (target3) {
        pDevice->SetRenderTarget(3, nullptr);
    }
    if (m_bShowRKError && m_bUseColor && m_bEmbeddedRK) {
        ExtractColors();
    }
    // The particles have left their start positions, so records computed there would no longer fit
    // them.
    m_bPreprocessPending = false;
    // The eigenvectors need this after any paused step; the eigenvalues are added only when the
    // advection pass did not write them.
    if (!m_bAdvect) {
        // A single step while paused: the records at the positions just written (the base
        // flips the position index only after this returns).
        RecomputeParticleTensorData(m_bEigenvaluesStale, true, 1 - m_iPositionIndex, 0, false);
    }
}

// Draws the particles as points whose positions the shader takes from the position texture; the
// vertex buffers mainly set how many points are sent.
void ParticleSystem3DTensor::RenderParticles(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pParticleDTEffect || !m_pPositionTexture[m_iPositionIndex]) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::RenderParticles");
    gfx::Effect* e = m_pParticleDTEffect;
    const ParticleDTHandles& h = m_DTFx;
    // Three switches form a binary pass number. Aligned and coloured without point sprites gives 4
    // + 2 + 0 = 6.
    const int pass = 4 * int(m_bAlignedSprites) + 2 * int(m_bUseColor) + int(m_bPointSprites);
    pDevice->SetFVF(gfx::FVF_XYZ);
    e->SetTechnique(h.tDisplace3DTensor);
    if (m_bPointSprites) {
        e->SetTexture(h.tSpriteTex, m_bAlignedSprites && m_pSpriteAtlas
                                        ? m_pSpriteAtlas->m_pAtlasTexture
                                        : m_pSpriteTexture.GetTexture());
    }
    // Undeflected, unshaded particles without aligned sprites read eigenvalues through this slot;
    // all other combinations read the direction there.
    const bool eigenvalues = !m_bAlignedSprites && !m_bDeflectDirection && !m_bShadedPoints;
    e->SetTexture(h.tVFieldA, eigenvalues ? m_pEigenvalueTexture
                                          : m_pDirectionTexture[m_iDirectionIndex]);
    if (m_bAlignedSprites) {
        e->SetTexture(h.tAlignPreProcess, m_pAlignTexture);
        // The width of one view as a fraction of the atlas: 4 views give 0.25. The lower limit of
        // 1 avoids a division by zero when there are no views.
        e->SetFloat(h.g_fAtlasStride, 1.0f / float(std::max(m_iAtlasViewCount, 1)));
        e->SetFloat(h.g_fPartScale, GetAlignedParticleScale());
    }
    // Brightness scales the tensor colour map alone. Shaded or uncoloured particles are drawn with
    // the neutral factor 1.
    float brightness = 1.0f;
    if (m_bUseColor && !m_bShadedPoints) {
        e->SetTexture(h.tColors, m_pColorMapTexture);
        brightness = m_fBrightness;
    } else if (m_bUseColor) {
        e->SetTexture(h.tColors, m_pColorTexture);
    }
    e->SetVector(h.vScalarHelperParams0,
                 math::Vector4(brightness, m_fWpunct, m_fMinConfidence, m_fIsotropyBound));
    e->SetTexture(h.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetMatrixTranspose(h.mViewProj, m_mWorldViewProj);
    // PreProcessAlignment sets this same parameter without the transpose, so each of the two must
    // set it anew before drawing.
    e->SetMatrixTranspose(h.mView, m_mWorldView);
    e->SetVector(h.fPartParams, m_f4ParticleParams);
    e->SetFloat(h.fTransparency, m_fTransparency);

    const std::uint32_t savedZWrite = pDevice->GetRenderState(gfx::RenderState::ZWriteEnable);
    const std::uint32_t savedAlphaTest = pDevice->GetRenderState(gfx::RenderState::AlphaTestEnable);
    // Only fully opaque particles write depth and use the alpha test. Blended ones must not hide
    // what lies behind them, so depth sorting, m_bLambda2 or a value of 0.99 and below turns both
    // states off.
    const bool opaque = m_fTransparency > 0.99f && !m_bDepthSort && !m_bLambda2;
    pDevice->SetRenderState(gfx::RenderState::AlphaTestEnable, opaque ? 1 : 0);
    pDevice->SetRenderState(gfx::RenderState::ZWriteEnable, opaque ? 1 : 0);
    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        if (unsigned(pass) < passes && SUCCEEDED(e->BeginPass(unsigned(pass)))) {
            // Every particle once: each buffer holds whole rows, and together no more than the
            // particle count (odd row counts included).
            int remaining = std::max(m_iParticleVertexCount, 0);
            int first = 0;
            for (const auto& vb : m_pParticleVB) {
                if (!vb || remaining == 0) {
                    continue;
                }
                // A vertex is three floats, 12 bytes. With two buffers of 3000 vertices and 5000
                // particles, the first draw takes 3000 from particle 0 and the second takes 2000
                // from particle 3000.
                const int count = std::min(int(vb->GetSize() / 12), remaining);
                e->SetInt(h.iFirstParticle, first);
                // The parameter changes inside an open pass, and the effect passes such a change
                // to the device only on this call.
                e->CommitChanges();
                pDevice->SetStreamSource(0, vb, 0, 12);
                pDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0, std::uint32_t(count));
                first += count;
                remaining -= count;
            }
            e->EndPass();
        }
        e->End();
    }
    // Releases the device's hold on the last vertex buffer, then the saved states go back so that
    // later draws are not affected.
    pDevice->SetStreamSource(0, nullptr, 0, 0);
    pDevice->SetRenderState(gfx::RenderState::ZWriteEnable, savedZWrite);
    pDevice->SetRenderState(gfx::RenderState::AlphaTestEnable, savedAlphaTest);
}

void ParticleSystem3DTensor::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
    if (pDevice == nullptr) {
        return;
    }
    // The mesh is drawn only if the lighting pass could be opened, and that pass is closed here
    // once all subsets are done.
    if (m_pSceneMesh != nullptr &&
        SUCCEEDED(BeginPerPixelLightingColors(math::Vector4(1, 1, 0, 1), math::Vector4(1, 1, 1, 1),
                                              math::Vector4(0.1f, 0.1f, 0.1f, 1),
                                              math::Vector4(0, 0, 0, 1)))) {
        for (unsigned i = 0; i < m_nSceneMeshSubsets; ++i) {
            m_pSceneMesh->DrawSubset(i);
        }
        EndPerPixelLighting();
    }
    if (m_bMiniWindow) {
        // Records are shown as point-sampled floats; the atlas is an image (filtered).
        if (gfx::Texture* pTexture = MiniWindowTexture(m_iMiniWindowView)) {
            RenderMiniWindow(pDevice, pTexture,
                             m_iMiniWindowView == 11 ? gfx::EffectHandle()
                                                     : m_ParticleFx.tMiniWinPoint);
        }
    }
}

// ---- restarts and setters -------------------------------------------------------------------

HRESULT ParticleSystem3DTensor::RestartParticles() {
    // The flags are raised before the base restarts and stay raised whatever it returns; the
    // actual rebuilding waits for OnFrameMove.
    m_bPreprocessPending = true;
    m_bColorMapPending = true;
    return ParticleSystem::RestartParticles();
}

// Puts the particles back on their start positions without a shader pass: the half-float starts
// are transformed on the CPU, written to a system memory texture and uploaded. Any failure returns
// before the pending flags are set.
void ParticleSystem3DTensor::ResetPositionsToStart() {
    if (!m_bLoaded || !m_pd3dDevice || !m_pPositionSysTexture) {
        return;
    }
    const std::size_t n = std::size_t(m_iParticleTexWidth) * std::size_t(m_iParticleTexHeight);
    if (m_pStartPosHalf4.size() < n) {
        return;
    }
    std::vector<math::Vector4> positions(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Half4& s = m_pStartPosHalf4[i];
        const math::Vector4 p = math::Vec4Transform(
            math::Vector4(math::Float16To32(s[0]), math::Float16To32(s[1]), math::Float16To32(s[2]),
                          1.0f),
            m_mSample);
        // The fourth component is no coordinate here, so it bypasses the matrix. If the matrix
        // halves x, a start with x 0.8 and w 3 ends up with x 0.4 and w still 3.
        positions[i] = math::Vector4(p.x, p.y, p.z, math::Float16To32(s[3]));
    }
    if (FAILED(FillFloat4Textures(positions.data(), 0, m_pPositionSysTexture, nullptr))) {
        return;
    }
    // Both buffers receive the starts, so it does not matter which one the position index names.
    for (int i = 0; i < 2; ++i) {
        if (!m_pPositionSurface[i] ||
            FAILED(m_pd3dDevice->UpdateSurface(m_pPositionSysSurface, nullptr, m_pPositionSurface[i],
                                               nullptr))) {
            return;
        }
    }
    m_bPreprocessPending = true;
    // Particles that need directions ask for an advection step, which writes the colour map along
    // the way; the others only need the colour map rebuilt.
    if (NeedsParticleDirections()) {
        m_bAdvectPending = true;
    } else {
        m_bColorMapPending = true;
    }
}

// Pausing marks the eigenvectors stale because no advection pass writes them. Whether the
// eigenvalues are stale is already known from the last step, and OnFrameMove rebuilds both as
// needed.
void ParticleSystem3DTensor::SetAdvect(bool b) {
    m_bAdvect = b;
    if (!b && m_bLoaded) {
        m_bEigenvectorsStale = true;
    }
}

void ParticleSystem3DTensor::SetShadedPoints(bool b) {
    ParticleSystem::SetShadedPoints(b);
    // Shaded points are drawn from another colour texture and do not keep the colour map current,
    // so it is rebuilt when the shading goes off.
    if (!b) {
        m_bColorMapPending = true;
    }
}

// The tensor records (eigenvalues, principal direction, colour map) belong to their particles:
// the depth and cell sorts reorder them with the positions.
void ParticleSystem3DTensor::AppendSortedRecords(std::vector<SortedRecord>& records) {
    // Deflected advection reads each particle's incoming direction, so the direction goes with
    // its particle even when the base has no use for it (no aligned sprites, no shading).
    if (m_bDeflectDirection && !NeedsParticleDirections() &&
        m_pDirectionTexture[m_iDirectionIndex] && m_pDirectionSurface[m_iDirectionIndex]) {
        records.push_back(
            {&m_pDirectionTexture[m_iDirectionIndex], &m_pDirectionSurface[m_iDirectionIndex]});
    }
    for (const SortedRecord r : {SortedRecord{&m_pEigenvalueTexture, &m_pEigenvalueSurface},
                                 SortedRecord{&m_pEigenvectorTexture, &m_pEigenvectorSurface},
                                 SortedRecord{&m_pColorMapTexture, &m_pColorMapSurface}}) {
        // A record takes part in the sort only when both its texture and its surface exist.
        if (*r.texture && *r.surface) {
            records.push_back(r);
        }
    }
}

// Switching the sort off while paused has every record rebuilt at the current positions. Running
// particles get theirs from the advection passes, and setting the same value again costs nothing.
void ParticleSystem3DTensor::SetDepthSort(bool b) {
    if (b == m_bDepthSort) {
        return;
    }
    m_bDepthSort = b;
    if (!m_bAdvect && !b) {
        m_bDirectionsStale = m_bEigenvectorsStale = m_bEigenvaluesStale = true;
        m_bColorMapPending = true;
    }
}

// The switch is stored even when colour is off, but Advect extracts the error colours only with
// colour and the embedded method enabled as well; hence the message.
void ParticleSystem3DTensor::SetShowRKError(bool bShow) {
    m_bShowRKError = bShow;
    if (bShow && !m_bUseColor) {
        os::Modal().MessageBox("Make sure 'Use color' is enabled.", "Warning",
                               os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
}

