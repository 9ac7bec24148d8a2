// The correlation run and the post-processing of the velocimetry object.
//
// Notation: W image size, b block size, N = W / b, G the grid of the active set (2N with
// overlap, else N). W0, W1, W2 the work textures, K the correlation, A[k] / B[k] the slots of
// the N x N and 2N x 2N result sets.
//
// Reduction ladder: a texture shrinks by 2 per draw. The drawn region starts as the whole
// target; before each halving draw its right and bottom edges move halfway towards the left
// and top, so it is always the top-left corner of the previous one:
//
//   +-------+---+        draw 1 fills the top-left quarter of scratch 0 from the source,
//   |   1   |   |        draw 2 the top-left sixteenth of scratch 1 from scratch 0, ...
//   +---+---+   |        the final draw fills the whole (small) final target.
//   | 2 |       |
//   +---+-------+
//
// A reduction by F (a power of two) makes log2(F) - 1 halving draws (none for F <= 2) and the
// final draw.
#include "numerics/PIV/PIV.h"
#include "platform/os/Debug.h"

#include <cstring>
#include <fmt/format.h>

namespace {

// Position plus one texture coordinate pair makes five floats, hence the 20-byte stride of the
// draws.
constexpr std::uint32_t kQuadFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;

void Trace(std::string_view text) { os::DebugTrace(text); }

// clang-format off
constexpr float kFullQuad[4][5] = {
    {-1.0f, -1.0f, 0.0f, 0.0f, 1.0f},
    {-1.0f,  1.0f, 0.0f, 0.0f, 0.0f},
    { 1.0f, -1.0f, 0.0f, 1.0f, 1.0f},
    { 1.0f,  1.0f, 0.0f, 1.0f, 0.0f},
};
// clang-format on

gfx::Ref<gfx::Surface> Level0(gfx::Texture* pTexture) {
    gfx::Ref<gfx::Surface> s;
    // A null texture gives a null surface.
    if (pTexture) {
        pTexture->GetSurfaceLevel(0, s.Put());
    }
    return s;
}

// The ladder's four vertices: right vertices are 2 and 3, bottom vertices 0 and 2.
struct LadderQuad {
    float v[4][5];
    LadderQuad() { std::memcpy(v, kFullQuad, sizeof(v)); }
    // Moves the right edge halfway to x = -1 and the bottom edge halfway to y = +1. Successive
    // calls give right edges 0, -0.5, -0.75 and bottom edges 0, 0.5, 0.75, so the drawn area is a
    // quarter of the one before.
    void Shrink() {
        v[2][0] = (v[2][0] + 1.0f) / 2.0f - 1.0f;
        v[3][0] = (v[3][0] + 1.0f) / 2.0f - 1.0f;
        v[0][1] = (v[0][1] - 1.0f) / 2.0f + 1.0f;
        v[2][1] = (v[2][1] - 1.0f) / 2.0f + 1.0f;
    }
    // Called after a draw, so that the next one samples just the corner that draw filled. The
    // first draw must still use the full 0..1 range, because its source fills the whole texture.
    void HalveTexCoords() {
        v[2][3] /= 2.0f;
        v[3][3] /= 2.0f;
        v[0][4] /= 2.0f;
        v[2][4] /= 2.0f;
    }
    // The texture coordinates keep their halved values: the final draw spreads the small corner of
    // the last scratch texture over its whole target.
    void ResetPositions() {
        for (int i = 0; i < 4; ++i) {
            v[i][0] = kFullQuad[i][0];
            v[i][1] = kFullQuad[i][1];
        }
    }
};

} // namespace

// --- drawing helpers -------------------------------------------------------------------------

void PIV::DrawQuad(unsigned pass, gfx::Texture* pTarget) {
    // The pass number counts within the technique set last, so the caller must have set technique,
    // textures and parameters. The vertex buffer is bound again here because the ladder draws from
    // its own vertices in between.
    gfx::Device* d = m_pd3dDevice;
    d->SetRenderTarget(0, Level0(pTarget));
    d->SetFVF(kQuadFVF);
    d->SetStreamSource(0, m_pQuad, 0, 20);
    unsigned passes = 0;
    m_pEffect->Begin(&passes, 0);
    m_pEffect->BeginPass(pass);
    d->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    m_pEffect->EndPass();
    m_pEffect->End();
    ++m_drawCount;
}

void PIV::DrawQuadMRT(unsigned pass, gfx::Texture* const* pTargets, int count) {
    gfx::Device* d = m_pd3dDevice;
    for (int i = 0; i < count; ++i) {
        d->SetRenderTarget(static_cast<std::uint32_t>(i), Level0(pTargets[i]));
    }
    d->SetFVF(kQuadFVF);
    d->SetStreamSource(0, m_pQuad, 0, 20);
    unsigned passes = 0;
    m_pEffect->Begin(&passes, 0);
    m_pEffect->BeginPass(pass);
    d->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    m_pEffect->EndPass();
    m_pEffect->End();
    // Targets above 0 are unbound again, or the next single-target draw would still have these
    // textures attached.
    for (int i = 1; i < count; ++i) {
        d->SetRenderTarget(static_cast<std::uint32_t>(i), nullptr);
    }
    ++m_drawCount;
}

// The current technique's `firstPass` for the first halving draw, `laterPass` for the others
// and `finalPass` (when >= 0) for the final draw; tex0 holds the source on entry.
void PIV::Reduce(int factor, unsigned firstPass, unsigned laterPass, int finalPass,
                 gfx::Texture* pScratch0, gfx::Texture* pScratch1, gfx::Texture* pFinal) {
    gfx::Device* d = m_pd3dDevice;
    // The two scratch textures alternate as target and source, so no draw reads the texture it
    // writes. The caller may pass the source itself as pScratch1, which is first written in the
    // second draw, but not as pScratch0.
    gfx::Texture* scratch[2] = {pScratch0, pScratch1};
    LadderQuad q;
    int k = 0;
    bool first = true;
    // For factor 32 the loop runs with i = 2, 4, 8, 16. A 1024-texel source shrinks to a 64-texel
    // corner, and the final draw halves that into a 32-texel target.
    for (int i = 2; i < factor; i *= 2) {
        q.Shrink();
        d->SetRenderTarget(0, Level0(scratch[k]));
        d->SetFVF(kQuadFVF);
        unsigned passes = 0;
        m_pEffect->Begin(&passes, 0);
        m_pEffect->BeginPass(first ? firstPass : laterPass);
        d->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, q.v, 20);
        m_pEffect->EndPass();
        m_pEffect->End();
        ++m_drawCount;
        q.HalveTexCoords();
        // The next draw, including the final one, reads what was just written. With no halving
        // draw, the final pass reads the caller's source directly.
        m_pEffect->SetTexture(m_hTex[0], scratch[k]);
        k ^= 1;
        first = false;
    }
    // Without a final pass the result remains in the corner of the scratch texture now bound as
    // tex0.
    if (finalPass < 0) {
        return;
    }
    q.ResetPositions();
    d->SetRenderTarget(0, Level0(pFinal));
    d->SetFVF(kQuadFVF);
    unsigned passes = 0;
    m_pEffect->Begin(&passes, 0);
    m_pEffect->BeginPass(static_cast<unsigned>(finalPass));
    d->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, q.v, 20);
    m_pEffect->EndPass();
    m_pEffect->End();
    ++m_drawCount;
}

// Both result sets are required whatever the overlap setting.
bool PIV::CanRun() const {
    if (!m_pd3dDevice || !m_pEffect || !m_pQuad || !m_pFFT || !m_pFFT->GetWorkTarget(0) ||
        !m_pFFT->GetWorkTarget(1) || !m_pImages[0] || !m_pImages[1] || !m_pCorrelation ||
        !m_pStatistics || !m_p16BitA || !m_p16BitB) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!m_pWork[i] || !m_pViews[i]) {
            return false;
        }
    }
    // Slots 4 to 6 are used only by the reduction in RenderViewTextures, which runs when
    // m_bViewStatistics is set.
    const int slots = m_bViewStatistics ? 7 : 4;
    for (int k = 0; k < slots; ++k) {
        if (!m_pResultA[k] || !m_pResultB[k]) {
            return false;
        }
    }
    return true;
}

// --- the run ---------------------------------------------------------------------------------

void PIV::Process(gfx::Device* pDevice) {
    if (!m_bLoaded) {
        return;
    }
    if (pDevice) {
        m_pd3dDevice = pDevice;
    }
    // This return leaves m_bNeedsProcessing as it was, so a pending run is still due once the
    // objects exist.
    if (!CanRun()) {
        // Missing targets (a failed reset) or effect: nothing is drawn and nothing counts as
        // a result.
        m_bResultValid = false;
        m_strLastError = "The velocimetry has no device objects to run with";
        return;
    }
    const gfx::DebugGroup group("PIV::Process");
    // Every pass writes render target 0 alone; targets left at 1..3 by other drawing would
    // take part in the draws.
    for (std::uint32_t i = 1; i < gfx::kMaxRenderTargets; ++i) {
        m_pd3dDevice->SetRenderTarget(i, nullptr);
    }
    m_pd3dDevice->SetFVF(kQuadFVF);
    m_pd3dDevice->SetStreamSource(0, m_pQuad, 0, 20);
    if (m_bNeedsProcessing) {
        Trace("9999999999999999 PIVprocess\n");
        const HRESULT hr = PIVprocess();
        m_bNeedsProcessing = false;
        // A new raw field makes everything derived from it stale. Clearing m_bResultValid in
        // particular makes PostProcess start with fresh statistics.
        m_iFilterPassCount = 0;
        m_bSmoothingUpToDate = false;
        m_bOutliersUpToDate = false;
        m_bResultValid = false;
        if (FAILED(hr)) {
            m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
            return;
        }
    }
    PostProcess();
    // Set only after PostProcess, which reads the flag to tell a new raw field from a mere change
    // of settings.
    m_bResultValid = true;
    m_strLastError.clear();
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
}

HRESULT PIV::PIVprocess() {
    Trace("================== PIV::PIVprocess\n");
    // A block as large as the image is allowed and gives a single vector (N = 1).
    if (m_iBlockSize > m_iImageSize) {
        Trace("Block size must be less or equal to the image size\n");
        return E_FAIL;
    }
    // The aligned run goes to slot 2, the raw field that the post-processing starts from when
    // there is no overlap.
    PIVrun(0, 0, 2);
    m_iBlockTareget = 2;
    if (m_bOverlap) {
        Trace("============= Make overlap\n");
        // The shifted run goes to slot 1, so the aligned field in slot 2 survives until both are
        // combined. Slot 0 is no place for either result, since each run uses it for means and
        // maxima.
        PIVrun(m_iBlockSize / 2, m_iBlockSize / 2, 1);
        // The combined field lands in slot 2 of the overlap set, so that set's current slot must
        // point there as well.
        m_iCurrentB = 2;
        OverlapCombine(m_pResultA[2], m_pResultA[1], m_pResultB[2]);
    }
    m_bResultValid = false;
    return S_OK;
}

HRESULT PIV::PIVrun(int shiftX, int shiftY, int targetSlot) {
    Trace("================== PIVrun\n");
    if (m_iBlockSize > m_iImageSize) {
        Trace("Block size must be less or equal to the image size\n");
        return E_FAIL;
    }
    // Only zero versus non-zero matters: the shift is always half a block.
    const bool shifted = shiftX != 0 || shiftY != 0;
    // Half a block as a fraction of the image side: 16 / 1024 = 0.015625 for b = 32 and W = 1024.
    const float s = static_cast<float>(m_iBlockSize / 2) / static_cast<float>(m_iImageSize);
    // Effect parameters keep their values between draws, so an aligned run must write 0 explicitly
    // or it would inherit the shift of an earlier run.
    m_pEffect->SetFloat(m_hShift, shifted ? s : 0.0f);
    if (m_bRemoveAverage) {
        Trace("Remove average\n");
        // W2 keeps the combined images while BlockAvg uses W0 and W1 as scratch. RemoveAvg then
        // reads the untouched W2 and writes W0, where the other branch also leaves its output.
        CombineParticleImages(m_pImages[0], m_pImages[1], m_pWork[2], true);
        BlockAvg(m_pWork[2], m_pResultA[0]);
        RemoveAvg(m_pWork[2], m_pResultA[0], m_pWork[0]);
    } else {
        Trace("Do not remove average\n");
        CombineParticleImages(m_pImages[0], m_pImages[1], m_pWork[0], false);
    }
    // Both images were packed into one texture, so a single forward transform serves the pair.
    // Only this transform takes the shift as an argument; the inverse is the same call for both
    // kinds of run.
    if (shifted) {
        m_pFFT->FFT2DShift(m_pWork[0], m_pWork[0], s, s, 1.0f, 1.0f);
    } else {
        m_pFFT->FFT2D(m_pWork[0], m_pWork[0], 0, 1.0f, 1.0f);
    }
    ComplexConjugateMultiplyImages(m_pWork[0], m_pWork[1]);
    // The forward transform is given factors of 1, so the inverse carries the scaling, 1 / b
    // passed twice.
    const float inv = 1.0f / static_cast<float>(m_iBlockSize);
    m_pFFT->FFT2D(m_pWork[1], m_pWork[1], 1, inv, inv);
    // The swap must come before BlockMax: it may still read the block means in slot 0, which
    // BlockMax overwrites with the maxima.
    SwapingCorrelationResult(m_pWork[1], m_pResultA[0], m_pCorrelation);
    BlockMax(m_pResultA[0]);
    PeakFit(m_pResultA[0], m_pResultA[targetSlot]);
    return S_OK;
}

// Each stage reads what the one before left in the work textures and in slot 0, and PeakFit also
// relies on the technique set by BlockMax. Skipping or reordering stages therefore works on stale
// data.
HRESULT PIV::RunStage(Stage stage) {
    if (!m_bLoaded || !CanRun()) {
        return E_FAIL;
    }
    const float inv = 1.0f / static_cast<float>(m_iBlockSize);
    switch (stage) {
    case Stage::CombineAndMeans:
        // Timed stages cover the aligned run only, so the shift is cleared here in case an overlap
        // run set it.
        m_pEffect->SetFloat(m_hShift, 0.0f);
        if (m_bRemoveAverage) {
            CombineParticleImages(m_pImages[0], m_pImages[1], m_pWork[2], true);
            BlockAvg(m_pWork[2], m_pResultA[0]);
            RemoveAvg(m_pWork[2], m_pResultA[0], m_pWork[0]);
        } else {
            CombineParticleImages(m_pImages[0], m_pImages[1], m_pWork[0], false);
        }
        break;
    case Stage::ForwardFFT:
        m_pFFT->FFT2D(m_pWork[0], m_pWork[0], 0, 1.0f, 1.0f);
        break;
    case Stage::Product:
        ComplexConjugateMultiplyImages(m_pWork[0], m_pWork[1]);
        break;
    case Stage::InverseFFT:
        m_pFFT->FFT2D(m_pWork[1], m_pWork[1], 1, inv, inv);
        break;
    case Stage::SwapAndMax:
        SwapingCorrelationResult(m_pWork[1], m_pResultA[0], m_pCorrelation);
        BlockMax(m_pResultA[0]);
        break;
    case Stage::PeakFit:
        // Same destination as the aligned run in PIVprocess, so RunPostProcessing can follow when
        // overlap is off.
        PeakFit(m_pResultA[0], m_pResultA[2]);
        m_iBlockTareget = 2;
        break;
    }
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    return S_OK;
}

void PIV::CombineParticleImages(gfx::Texture* pImage0, gfx::Texture* pImage1, gfx::Texture* pTarget,
                                bool shiftedMeans) {
    Trace("================== CombineParticleImages\n");
    const gfx::DebugGroup group("PIV::CombineParticleImages");
    m_pEffect->SetTechnique(m_hPIV);
    m_pEffect->SetTexture(m_hTex[0], pImage0);
    m_pEffect->SetTexture(m_hTex[1], pImage1);
    // Pass 2 prepares the input for BlockAvg and RemoveAvg; pass 0 writes the input of the
    // transform directly.
    DrawQuad(shiftedMeans ? 2 : 0, pTarget);
}

HRESULT PIV::BlockAvg(gfx::Texture* pSource, gfx::Texture* pTarget) {
    Trace("================== BlockAvg\n");
    if (m_iBlockSize > m_iImageSize) {
        Trace("Block size must be less or equal to the image size\n");
        return E_FAIL;
    }
    const gfx::DebugGroup group("PIV::BlockAvg");
    m_pEffect->SetTechnique(m_hBlockAvg);
    // One texel of the image-size textures. It stays the same through the ladder because the
    // scratch textures keep their full size and only the drawn corner shrinks.
    m_pEffect->SetFloat(m_hNeighborStep, 1.0f / static_cast<float>(m_iImageSize));
    m_pEffect->SetTexture(m_hTex[0], pSource);
    // Reducing by b turns W x W texels into one mean per block, N x N. Both halving passes are the
    // same here, and the final draw uses pass 1.
    Reduce(m_iBlockSize, 0, 0, 1, m_pWork[0], m_pWork[1], pTarget);
    return S_OK;
}

void PIV::RemoveAvg(gfx::Texture* pSource, gfx::Texture* pMeans, gfx::Texture* pTarget) {
    Trace("================== RemoveAvg\n");
    const gfx::DebugGroup group("PIV::RemoveAvg");
    // No technique is set: pass 2 belongs to the block-average technique, so this must directly
    // follow BlockAvg.
    m_pEffect->SetTexture(m_hTex[0], pSource);
    m_pEffect->SetTexture(m_hTex[1], pMeans);
    DrawQuad(2, pTarget);
}

void PIV::ComplexConjugateMultiplyImages(gfx::Texture* pSource, gfx::Texture* pTarget) {
    Trace("================== ComplexConjugateMultiplyImages\n");
    const gfx::DebugGroup group("PIV::ComplexConjugateMultiplyImages");
    m_pEffect->SetTechnique(m_hPIV);
    m_pEffect->SetTexture(m_hTex[0], pSource);
    DrawQuad(1, pTarget);
}

void PIV::SwapingCorrelationResult(gfx::Texture* pSource, gfx::Texture* pMeans,
                                   gfx::Texture* pTarget) {
    Trace("================== SwapingCorrelationResult\n");
    const gfx::DebugGroup group("PIV::SwapingCorrelationResult");
    m_pEffect->SetTechnique(m_hSwapCorrelation);
    m_pEffect->SetTexture(m_hTex[0], pSource);
    // The effect receives the reciprocal of the block size, and below it b / W, the share of the
    // image side one block takes: 32 / 1024 = 0.03125, or 1 / N.
    m_pEffect->SetFloat(m_hBlockSize, 1.0f / static_cast<float>(m_iBlockSize));
    m_pEffect->SetFloat(m_hBlockbyN,
                        static_cast<float>(m_iBlockSize) / static_cast<float>(m_iImageSize));
    // The means exist only when averages are removed; otherwise slot 0 holds something else and
    // pass 0 does without it.
    if (m_bRemoveAverage) {
        m_pEffect->SetTexture(m_hTex[1], pMeans);
    }
    DrawQuad(m_bRemoveAverage ? 1 : 0, pTarget);
}

HRESULT PIV::BlockMax(gfx::Texture* pTarget) {
    Trace("================== BlockMax\n");
    if (m_iBlockSize > m_iImageSize) {
        Trace("Block size must be less or equal to the image size\n");
        return E_FAIL;
    }
    const gfx::DebugGroup group("PIV::BlockMax");
    m_pEffect->SetTechnique(m_hBlockMax);
    // The first pass writes a separate texture, so the correlation itself stays intact for
    // PeakFit, which reads it again.
    m_pEffect->SetTexture(m_hTex[0], m_pCorrelation);
    DrawQuad(0, m_pWork[1]);
    m_pEffect->SetFloat(m_hNeighborStep, 1.0f / static_cast<float>(m_iImageSize));
    m_pEffect->SetTexture(m_hTex[0], m_pWork[1]);
    // The source W1 doubles as the second scratch texture. That works because the first halving
    // draw goes to W0, and W1 is overwritten only after it has been read.
    Reduce(m_iBlockSize, 1, 1, 1, m_pWork[0], m_pWork[1], pTarget);
    return S_OK;
}

HRESULT PIV::PeakFit(gfx::Texture* pMaxima, gfx::Texture* pTarget) {
    Trace("================== PeakFit\n");
    if (m_iBlockSize > m_iImageSize) {
        Trace("Block size must be less or equal to the image size\n");
        return E_FAIL;
    }
    const gfx::DebugGroup group("PIV::PeakFit");
    // Like RemoveAvg, this uses the technique of the call before it, here that of BlockMax, and
    // must follow it directly. It needs both the maxima and the full correlation.
    m_pEffect->SetTexture(m_hTex[0], pMaxima);
    m_pEffect->SetTexture(m_hTex[1], m_pCorrelation);
    DrawQuad(2, pTarget);
    return S_OK;
}

void PIV::OverlapCombine(gfx::Texture* pUnshifted, gfx::Texture* pShifted, gfx::Texture* pTarget) {
    Trace("================== OverlapCombine\n");
    const gfx::DebugGroup group("PIV::OverlapCombine");
    m_pEffect->SetTechnique(m_hOverlap);
    m_pEffect->SetTexture(m_hTex[0], pUnshifted);
    m_pEffect->SetTexture(m_hTex[1], pShifted);
    // Grid side of the target, 2N, not that of the two N x N sources.
    m_pEffect->SetFloat(m_hDimBlock, static_cast<float>(m_iOverlapGridSize));
    DrawQuad(0, pTarget);
}

// --- post-processing -------------------------------------------------------------------------

void PIV::PostProcess() {
    const gfx::DebugGroup group("PIV::PostProcess");
    // Slot use in the active set: 2 is the raw field, 3 the cleaned one, 0 and 1 hold smoothed
    // fields and serve as scratch. Slots 2 and 3 are never smoothing targets, so filtering can
    // restart from them.
    gfx::Ref<gfx::Texture>* S = ActiveSet();
    // A reference to the member, so the slot that RemoveOutliers sets is visible here too.
    int& cur = ActiveCurrent();
    bool changed = false;
    int src = 2;
    // Stages run in the order statistics, outliers, smoothing, views, 16-bit copy. Redoing one of
    // the first three marks the later ones stale, because each reads the output of those before
    // it.
    if (!m_bResultValid) {
        ComputeStatistics();
        m_bSmoothingUpToDate = false;
        m_bOutliersUpToDate = false;
        m_bViewsUpToDate = false;
        m_iFilterPassCount = 0;
        changed = true;
        Trace("Postprocess: overlap, outliers changes\n");
    }
    if (!m_bOutliersUpToDate) {
        if (m_bRemoveOutliers) {
            RemoveOutliers(S[2]);
        }
        // RemoveOutliers uses slot 0 as scratch and so destroys any smoothed field there;
        // smoothing has to start over from pass 0 even if only the outlier setting changed.
        m_bSmoothingUpToDate = false;
        m_bViewsUpToDate = false;
        m_bOutliersUpToDate = true;
        m_iFilterPassCount = 0;
        changed = true;
        Trace("Postprocess: overlap, outliers changes\n");
    }
    if (m_bRemoveOutliers) {
        src = 3;
    }
    if (!m_bSmoothingUpToDate) {
        if (m_bFilterEnabled && m_pFilter) {
            // The first pass reads the unsmoothed source. If smoothing alone is marked stale
            // later, one more pass is applied to the smoothed field, alternating between slots 0
            // and 1: two passes end in slot 1, three in slot 0.
            if (m_iFilterPassCount == 0) {
                m_pFilter->Apply(S[src], S[0]);
                cur = 0;
            } else {
                m_pFilter->Apply(S[cur], S[cur ^ 1]);
                cur ^= 1;
            }
            ++m_iFilterPassCount;
            // The filter draws outside the helpers that count, so its draw is added by hand.
            m_drawCount += 1;
        } else {
            // Without a filter the unsmoothed field becomes current again, and a filter enabled
            // later starts from its first pass.
            cur = src;
            m_iFilterPassCount = 0;
        }
        m_bSmoothingUpToDate = true;
        m_bViewsUpToDate = false;
        changed = true;
        if (m_bOverlap) {
            Trace("Postprocess: overlap, smoothness changes\n");
        } else {
            Trace("Postprocess: not-overlap, smoothness changes\n");
            Trace(fmt::format("Smooth: Non-overlap, remove = {}, m_iBlockTareget = {}\n",
                              m_bRemoveOutliers ? 1 : 0, m_iBlockTareget));
        }
    }
    if (!m_bResultValid || !m_bViewsUpToDate) {
        RenderViewTextures(S[cur]);
    }
    // A change that affects only the views leaves the field, and so its 16-bit copy, as it was.
    if (changed) {
        ConvertTo16Bit();
    }
}

void PIV::RunPostProcessing() {
    if (!m_bLoaded || !CanRun()) {
        return;
    }
    // Cleared first to force every stage, including the statistics, to run again.
    m_bResultValid = false;
    PostProcess();
    m_bResultValid = true;
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
}

void PIV::ComputeStatistics() {
    const gfx::DebugGroup group("PIV::ComputeStatistics");
    gfx::Ref<gfx::Texture>* S = ActiveSet();
    const int g = ActiveGrid();
    m_pEffect->SetTechnique(m_hVFTo16Bit);
    m_pEffect->SetTexture(m_hTex[0], S[2]);
    m_pEffect->SetFloat(m_hNeighborStep, 1.0f / static_cast<float>(g));
    m_pEffect->SetVector(m_h16BitRange, math::Vector4(m_f16BitRange[0], m_f16BitRange[1],
                                                      m_f16BitRange[2], m_f16BitRange[3]));
    // One less than the grid side (64 gives 63), except that a single vector keeps 1, so the
    // effect never receives 0.
    m_pEffect->SetFloat(m_hDimBlock, static_cast<float>(g <= 1 ? g : g - 1));
    m_pEffect->SetFloat(m_hSafeThreshold, m_fOutliersThreshold);
    // The factor is the whole grid side, so the result is a single texel. Slots 0 and 1 are
    // scratch and the raw field in slot 2 is only read; a smoothed field in 0 or 1 is lost, which
    // is why PostProcess then restarts the smoothing.
    Reduce(g, 0, 1, 2, S[0], S[1], m_pStatistics);
}

void PIV::RemoveOutliers(gfx::Texture* pSource) {
    Trace("================== RemoveOutliers\n");
    const gfx::DebugGroup group("PIV::RemoveOutliers");
    gfx::Ref<gfx::Texture>* S = ActiveSet();
    m_pEffect->SetTechnique(m_hOutlier);
    m_pEffect->SetTexture(m_hTex[0], pSource);
    m_pEffect->SetTexture(m_hTexStatistics, m_pStatistics);
    // Cleaning takes two draws, with slot 0 holding the intermediate result and slot 3 the cleaned
    // field. The raw field in slot 2 is preserved, so switching the option off needs no new
    // correlation.
    ActiveCurrent() = 3;
    DrawQuad(0, S[0]);
    m_pEffect->SetTexture(m_hTex[0], S[0]);
    m_pEffect->SetFloat(m_hMeasError2, m_fMeasError);
    DrawQuad(1, S[3]);
}

void PIV::RenderViewTextures(gfx::Texture* pSource) {
    Trace("================== RenderViewTextures\n");
    const gfx::DebugGroup group("PIV::RenderViewTextures");
    gfx::Ref<gfx::Texture>* S = ActiveSet();
    gfx::Texture* views[3] = {m_pViews[0], m_pViews[1], m_pViews[2]};
    m_pEffect->SetTechnique(m_hViewTextures);
    // The plain views need one draw into all three targets; the other path first reduces the whole
    // field and hands the outcome to the final draw.
    if (!m_bViewStatistics) {
        m_pEffect->SetTexture(m_hTex[0], pSource);
        m_pEffect->SetTexture(m_hTex[1], m_pVelocityPalette);
        m_pEffect->SetTexture(m_hTex[2], m_pRotationPalette);
        // For b = 32 the divisor is 48, so a vector length setting of 1 becomes about 0.0208.
        m_pEffect->SetFloat(m_hVectorLength,
                            m_fVectorLength / (1.5f * static_cast<float>(m_iBlockSize)));
        DrawQuadMRT(0, views, 3);
        m_bViewsUpToDate = true;
        return;
    }
    const int cur = ActiveCurrent();
    // Picks a scratch slot that is not the current field: 1 when the current slot is 0, otherwise
    // 0. The field is read again as the source of the final draw and must survive the reduction.
    const int j = (cur == 0 || cur == 1) ? (cur ^ 1) : 0;
    m_pEffect->SetTexture(m_hTex[0], pSource);
    DrawQuad(1, S[4]);
    m_pEffect->SetTexture(m_hTex[0], S[4]);
    gfx::Device* d = m_pd3dDevice;
    LadderQuad q;
    int k = 0;
    // A ladder like the one in Reduce, but with two outputs per draw. Even steps write slots j and
    // 5, odd steps 4 and 6, so no step reads its own targets. A grid of 64 takes five steps and
    // leaves a 2 x 2 corner.
    for (int i = 2; i < ActiveGrid(); i *= 2, ++k) {
        q.Shrink();
        gfx::Texture* t0 = (k % 2 == 0) ? S[j].Get() : S[4].Get();
        gfx::Texture* t1 = (k % 2 == 0) ? S[5].Get() : S[6].Get();
        d->SetRenderTarget(0, Level0(t0));
        d->SetRenderTarget(1, Level0(t1));
        d->SetFVF(kQuadFVF);
        unsigned passes = 0;
        m_pEffect->Begin(&passes, 0);
        m_pEffect->BeginPass(k == 0 ? 2 : 3);
        d->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, q.v, 20);
        m_pEffect->EndPass();
        m_pEffect->End();
        ++m_drawCount;
        q.HalveTexCoords();
        // Both outputs become the inputs of the next step, or of the final draw after the last
        // one.
        m_pEffect->SetTexture(m_hTex[0], t0);
        m_pEffect->SetTexture(m_hTex[1], t1);
        d->SetRenderTarget(1, nullptr);
        d->SetRenderTarget(2, nullptr);
    }
    m_pEffect->SetTexture(m_hTex[2], m_pVelocityPalette);
    m_pEffect->SetTexture(m_hTex[3], m_pRotationPalette);
    m_pEffect->SetTexture(m_hTex[4], pSource);
    DrawQuadMRT(4, views, 3);
    m_bViewsUpToDate = true;
}

void PIV::ConvertTo16Bit() {
    const gfx::DebugGroup group("PIV::ConvertTo16Bit");
    gfx::Ref<gfx::Texture>* S = ActiveSet();
    m_pEffect->SetTechnique(m_hVFTo16Bit);
    m_pEffect->SetTexture(m_hTexStatistics, m_pStatistics);
    // The copy is made from the current field, cleaned or smoothed as it may be, while the
    // statistics bound above come from the raw field.
    m_pEffect->SetTexture(m_hTex[0], S[ActiveCurrent()]);
    DrawQuad(m_bRemoveOutliers ? 4 : 3, m_bOverlap ? m_p16BitB : m_p16BitA);
}

HRESULT PIV::UploadRawField(const float* pTexels) {
    if (!m_pd3dDevice || !CanRun() || !pTexels) {
        return E_FAIL;
    }
    // pTexels must hold g * g * 4 floats: a 256-pixel image with b = 32 and overlap has g = 16,
    // which makes 4096 bytes.
    const int g = ActiveGrid();
    gfx::Ref<gfx::Texture> staging;
    HRESULT hr = m_pd3dDevice->CreateTexture(
        static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(g), 1, 0,
        gfx::Format::A32B32G32R32F, gfx::Pool::SystemMem, staging.Put());
    if (FAILED(hr)) {
        return hr;
    }
    gfx::LockedRect locked{};
    hr = staging->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(locked.pBits, pTexels, sizeof(float) * 4 * static_cast<size_t>(g) * g);
    staging->UnlockRect(0);
    // The field goes to slot 2, where a correlation run leaves its raw field, so the
    // post-processing needs no special case for it.
    hr = m_pd3dDevice->UpdateTexture(staging, ActiveSet()[2]);
    if (FAILED(hr)) {
        return hr;
    }
    ActiveCurrent() = 2;
    // Cancels a pending run, which would otherwise replace the uploaded field at the next Process
    // call. The flags below make that call redo the whole post-processing instead.
    m_bNeedsProcessing = false;
    m_bResultValid = false;
    m_iFilterPassCount = 0;
    m_bSmoothingUpToDate = false;
    m_bOutliersUpToDate = false;
    return S_OK;
}
