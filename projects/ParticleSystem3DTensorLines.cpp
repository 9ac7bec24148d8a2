// Stream structures of the tensor project: tensor lines and (deformed) stream balls integrated
// through the tensor field from the base's seeds, with their eigenvalue, eigenvector and
// direction records per step ("streamLinesDT.fx"), and the setters that refresh them.
#include "core/EffectUtils.h"
#include "core/SpriteTextureAtlasDTI.h"
#include "platform/os/Rand.h"
#include "projects/ParticleSystem3DTensor.h"
#include "projects/TensorLines.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

/// A random number in [-1, 1] from the program's generator (0 ... 32767).
float RandomUnit() { return 2.0f * float(os::rand()) / 32767.0f - 1.0f; }

/// floor(4 min'(x)), min'(x) = x below 1, else 0.99: the step sizes between which the deformed
/// balls' atlas is rendered anew.
int StepBand(float x) { return int(std::floor(4.0f * (x < 1.0f ? x : 0.99f))); }

} // namespace

// ---- effect ---------------------------------------------------------------------------------

HRESULT ParticleSystem3DTensor::CreateStreamLinesDTEffect() {
    // The list of macros ends with a null pair, which has to remain the last entry.
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    // The old effect is dropped before loading. The integration and drawing methods return early
    // while this pointer is null.
    m_pStreamLinesDTEffect = nullptr;
    HRESULT hr = LoadEffect("streamLinesDT.fx", m_pStreamLinesDTEffect.Put(), &m_pd3dDevice,
                            "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Effect* e = m_pStreamLinesDTEffect;
    StreamLinesDTHandles& h = m_LDFx;
    h.tAdvect3DTensorLD = e->GetTechniqueByName("tAdvect3DTensorLD");
    h.t3DTensorHelperFunctionsLD = e->GetTechniqueByName("t3DTensorHelperFunctionsLD");
    h.tStreamDisplace3DTensor = e->GetTechniqueByName("tStreamDisplace3DTensor");
    // Pairs a handle member with its name in the effect, so one loop can both look up and check
    // the whole list.
    struct Named {
        gfx::EffectHandle* handle;
        const char* name;
    };
    // "tSinCosTexture" is never set by this class; the effect must still declare it.
    const Named parameters[] = {{&h.tPosTexture, "tPosTexture"},
                                {&h.tSinCosTexture, "tSinCosTexture"},
                                {&h.tSpriteTex, "tSpriteTex"},
                                {&h.tReflectTextureLD, "tReflectTextureLD"},
                                {&h.tVField3D, "tVField3D"},
                                {&h.tDTensorOffDiagTex3DLD, "tDTensorOffDiagTex3DLD"},
                                {&h.tVFieldA, "tVFieldA"},
                                {&h.tVFieldB, "tVFieldB"},
                                {&h.tPartDirectionLD, "tPartDirectionLD"},
                                {&h.texStartPosLD, "texStartPosLD"},
                                {&h.texStartDirLD, "texStartDirLD"},
                                {&h.mSampleMatrixLD, "mSampleMatrixLD"},
                                {&h.mViewProjLD, "mViewProjLD"},
                                {&h.mViewLD, "mViewLD"},
                                {&h.g_fAtlasStrideLD, "g_fAtlasStrideLD"},
                                {&h.f4LineOffset, "f4LineOffset"},
                                {&h.vSmallOffset, "vSmallOffset"},
                                {&h.fScale, "fScale"},
                                {&h.vScalarHelperParams0LD, "vScalarHelperParams0LD"},
                                {&h.vScalarHelperParams1LD, "vScalarHelperParams1LD"},
                                {&h.vfTexCoordsStep, "vfTexCoordsStep"},
                                {&h.vFieldScaleLD, "vFieldScaleLD"},
                                {&h.f4FieldSizeLD, "f4FieldSizeLD"}};
    bool all = h.tAdvect3DTensorLD && h.t3DTensorHelperFunctionsLD && h.tStreamDisplace3DTensor;
    for (const Named& p : parameters) {
        *p.handle = e->GetParameterByName(p.name);
        // The loop doesn't stop at the first missing name; each handle is assigned and the result
        // is only remembered. A single missing technique or parameter makes the method return
        // E_FAIL.
        all = all && bool(*p.handle);
    }
    return all ? S_OK : E_FAIL;
}

// ---- structure targets ----------------------------------------------------------------------

HRESULT ParticleSystem3DTensor::CreateStructures() {
    // Without a device, or with an empty grid or zero length, there is nothing to allocate. That
    // counts as success, so callers need not treat it as an error.
    if (!m_pd3dDevice || m_iStructureCountX <= 0 || m_iStructureCountY <= 0 ||
        m_iStructureLength <= 0) {
        return S_OK;
    }
    // The base's targets come first, and the line texture size is read only after that call has
    // succeeded.
    HRESULT hr = ParticleSystem::CreateStructures();
    if (FAILED(hr)) {
        return hr;
    }
    const std::uint32_t sw = std::uint32_t(m_iStructureCountX),
                        sh = std::uint32_t(m_iStructureCountY);
    const std::uint32_t lw = std::uint32_t(m_iLineTextureWidth),
                        lh = std::uint32_t(m_iLineTextureHeight);
    // Describes one texture with its level 0 surface. The line flag picks the size: the line
    // texture with its tiles for all steps, or a seed grid of m_iStructureCountX by
    // m_iStructureCountY texels.
    struct Target {
        gfx::Ref<gfx::Texture>* texture;
        gfx::Ref<gfx::Surface>* surface;
        bool line;
        const char* name;
    };
    const Target targets[] = {
        {&m_pSeedEigenvalueTexture, &m_pSeedEigenvalueSurface, false,
         "ParticleSystem3DTensor.seedEigenvalues"},
        {&m_pLineEigenvalueTexture, &m_pLineEigenvalueSurface, true,
         "ParticleSystem3DTensor.lineEigenvalues"},
        {&m_pSeedEigenvectorTexture, &m_pSeedEigenvectorSurface, false,
         "ParticleSystem3DTensor.seedEigenvectors"},
        {&m_pLineEigenvectorTexture, &m_pLineEigenvectorSurface, true,
         "ParticleSystem3DTensor.lineEigenvectors"},
        {&m_pSeedDirectionTexture, &m_pSeedDirectionSurface, false,
         "ParticleSystem3DTensor.seedDirections"},
        {&m_pLineDirectionTexture, &m_pLineDirectionSurface, true,
         "ParticleSystem3DTensor.lineDirections"},
        {&m_pSeedStartDirTexture, &m_pSeedStartDirSurface, false,
         "ParticleSystem3DTensor.seedStartDirections"},
    };
    for (const Target& t : targets) {
        // All records are four component float render targets, since the passes write them and
        // later passes sample them.
        hr = m_pd3dDevice->CreateTexture(t.line ? lw : sw, t.line ? lh : sh, 1,
                                         gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                                         gfx::Pool::Default, t.texture->Put());
        if (SUCCEEDED(hr)) {
            (*t.texture)->SetDebugName(t.name);
            hr = (*t.texture)->GetSurfaceLevel(0, t.surface->Put());
        }
        // Targets created before the failure stay in their members; ReleaseStructureTargets clears
        // them along with the rest.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Drops the surfaces first and then the textures they belong to. Clearing members that are already
// null does no harm, so it also suits a partly built set.
void ParticleSystem3DTensor::ReleaseStructureTargets() {
    for (gfx::Ref<gfx::Surface>* s :
         {&m_pSeedEigenvalueSurface, &m_pLineEigenvalueSurface, &m_pSeedEigenvectorSurface,
          &m_pLineEigenvectorSurface, &m_pSeedDirectionSurface, &m_pLineDirectionSurface,
          &m_pSeedStartDirSurface}) {
        *s = nullptr;
    }
    for (gfx::Ref<gfx::Texture>* t :
         {&m_pSeedEigenvalueTexture, &m_pLineEigenvalueTexture, &m_pSeedEigenvectorTexture,
          &m_pLineEigenvectorTexture, &m_pSeedDirectionTexture, &m_pLineDirectionTexture,
          &m_pSeedStartDirTexture}) {
        *t = nullptr;
    }
}

void ParticleSystem3DTensor::ReleaseStructures() {
    ParticleSystem::ReleaseStructures();
    ReleaseStructureTargets();
}

// ---- pass choice ----------------------------------------------------------------------------

bool ParticleSystem3DTensor::StructureDirections() const {
    // Tells whether the integration must record directions: for deflection, for shading, or to
    // orient deformed balls. AdvectStructures and AdvectStructureStep both use it, so the fourth
    // target is bound exactly when its result is copied.
    return m_bDeflectDirection || m_bShadedLines || m_bDeformedBalls;
}

int ParticleSystem3DTensor::SeedTensorPass() const {
    // Pass 1 is for deformed balls without deflection, the one case that also needs the view
    // matrix and atlas stride. Everything else uses pass 0.
    return m_bDeformedBalls && !m_bDeflectDirection ? 1 : 0;
}

int ParticleSystem3DTensor::StructureStepPass() const {
    // Deflection takes precedence: with deformed balls also on, the step still uses pass 1. Pass 2
    // is left for deformed balls alone, in line with SeedTensorPass.
    if (m_bDeflectDirection) {
        return 1;
    }
    return m_bDeformedBalls ? 2 : 0;
}

int ParticleSystem3DTensor::GetStructurePass() const {
    // Offset within a block of seven passes: 0 is shaded, 1 uncoloured, 2 to 6 are schemes 0 to 4.
    // Shading wins over colour mapping; scheme 3 with mapping on gives 1 + 4 = 5.
    const int t = m_bShadedLines ? 0 : 1 + (m_iColorMapScheme + 1) * (m_bColorMapping ? 1 : 0);
    switch (m_iStructureStyle) {
    case 0:
        return t;
    case 1:
        // Balls use the blocks from 7 and 14, so offset 5 becomes pass 12 or 19. Deformed balls
        // without deflection share the block at 7 with plain ones and are told apart by the atlas
        // stride.
        return (m_bDeflectDirection && m_bDeformedBalls ? 14 : 7) + t;
    default:
        return 0;
    }
}

// Gives the spacing of a box of k by k by q cells that holds n seeds, with q rounded up. For n =
// 100 and k = 4, q is (100 + 15) / 16 = 7, so the result is (1/4, 1/4, 1/7).
math::Vector3 ParticleSystem3DTensor::SeedJitter(int n) {
    const int k = tensor::IntegerCubeRoot(n);
    // A root below 1 would make the divisions below divide by zero, so the whole unit box is used
    // as one cell.
    if (k < 1) {
        return math::Vector3(1.0f, 1.0f, 1.0f);
    }
    // Widened to 64 bits before multiplying, so that neither the square nor the sum for rounding
    // up overflows an int.
    const long long kk = (long long)k * k;
    const long long q = (n + kk - 1) / kk;
    return math::Vector3(1.0f / float(k), 1.0f / float(k), 1.0f / float(q));
}

// ---- integration ----------------------------------------------------------------------------

void ParticleSystem3DTensor::ComputeSeedTensorData() {
    gfx::Device* pDevice = m_pd3dDevice;
    // Returns without drawing if any target or input is missing. AdvectStructures does not learn
    // of this, so the seed textures then keep their former contents.
    if (pDevice == nullptr || !m_pStreamLinesDTEffect || !m_pQuadVB || !m_pSeedEigenvalueSurface ||
        !m_pSeedEigenvectorSurface || !m_pSeedStartDirSurface || !m_pLineStartTexture) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::ComputeSeedTensorData");
    BindQuad(pDevice);
    // One draw fills three targets: eigenvalues, eigenvectors and start directions. The indices
    // must agree with the outputs of the pixel shader.
    pDevice->SetRenderTarget(0, m_pSeedEigenvalueSurface);
    pDevice->SetRenderTarget(1, m_pSeedEigenvectorSurface);
    pDevice->SetRenderTarget(2, m_pSeedStartDirSurface);
    gfx::Effect* e = m_pStreamLinesDTEffect;
    const StreamLinesDTHandles& h = m_LDFx;
    e->SetTechnique(h.t3DTensorHelperFunctionsLD);
    e->SetVector(h.vFieldScaleLD, m_vFieldScale4);
    e->SetMatrix(h.mSampleMatrixLD, m_mSample);
    e->SetMatrix(h.mViewLD, m_mWorldView);
    // The stride is the share of the atlas taken by one view, so 32 views give 1/32. The maximum
    // guards against dividing by zero when no view count is set.
    e->SetFloat(h.g_fAtlasStrideLD, 1.0f / float(std::max(m_iAtlasViewCount, 1)));
    e->SetTexture(h.tVField3D, m_pTensorDiagTexture);
    e->SetTexture(h.tDTensorOffDiagTex3DLD, m_pTensorOffDiagTexture);
    e->SetTexture(h.tPosTexture, m_pLineStartTexture);
    e->SetVector(h.vScalarHelperParams0LD, ScalarParams0());
    e->SetVector(h.vScalarHelperParams1LD, ScalarParams1());
    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        // End is still called when BeginPass fails; EndPass is called only for a pass that began.
        if (SUCCEEDED(e->BeginPass(unsigned(SeedTensorPass())))) {
            pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
            e->EndPass();
        }
        e->End();
    }
    // The extra targets are unbound because their textures are sampled next, when AdvectStructures
    // copies them into tile 0.
    pDevice->SetRenderTarget(1, nullptr);
    pDevice->SetRenderTarget(2, nullptr);
}

void ParticleSystem3DTensor::AdvectStructures(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pStreamLinesDTEffect || !m_pStreamLinesEffect ||
        !m_pLinePositionSurface || !m_pLineStepTexture || !m_pSeedEigenvalueTexture ||
        !m_pLineEigenvalueSurface || m_iStructureLength <= 0 || !m_pTensorDiagTexture) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::AdvectStructures");
    // Has to run before the copies into tile 0, as it fills the seed records that they read.
    ComputeSeedTensorData();
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // The step size travels to the shader in the w component of the field scale, so it must be
    // stored before the vector is set on the effect.
    m_vFieldScale4.w = m_fStepSize;
    // The seed spacing depends only on the number of structures, so it is worked out once here and
    // used by each step for its random offset.
    m_vStepJitter = SeedJitter(m_iStructureCountX * m_iStructureCountY);

    gfx::Effect* e = m_pStreamLinesDTEffect;
    const StreamLinesDTHandles& h = m_LDFx;
    e->SetVector(h.vFieldScaleLD, m_vFieldScale4);
    e->SetVector(h.f4FieldSizeLD, m_f4FieldSize);
    e->SetMatrix(h.mSampleMatrixLD, m_mSample);
    m_pStreamLinesEffect->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);
    e->SetTexture(h.tVField3D, m_pTensorDiagTexture);
    e->SetTexture(h.tDTensorOffDiagTex3DLD, m_pTensorOffDiagTexture);
    e->SetVector(h.vfTexCoordsStep,
                 math::Vector4(float(m_iLineTilesX), float(m_iLineTilesY), 1.0f, 1.0f));
    e->SetVector(h.vScalarHelperParams0LD, ScalarParams0());
    // The same condition that selects seed pass 1 and step pass 2; only those passes are given the
    // view matrix and the atlas stride.
    if (m_bDeformedBalls && !m_bDeflectDirection) {
        e->SetMatrix(h.mViewLD, m_mWorldView);
        e->SetFloat(h.g_fAtlasStrideLD, 1.0f / float(std::max(m_iAtlasViewCount, 1)));
    }

    const bool directions = StructureDirections();
    // Tile 0: the seeds (placed by the sample matrix) and their records. The start directions
    // are copied as they are: the seed pass (1) would move them like points.
    CopyToLineTexture(pDevice, 0, 1, m_pLinePositionSurface, m_pLineStartTexture);
    if (directions) {
        CopyToLineTexture(pDevice, 0, 0, m_pLineDirectionSurface, m_pSeedStartDirTexture);
    }
    // These copies must precede the loop. The seed sized record textures are also the output of
    // each step, so the first step overwrites the values at the seeds.
    CopyToLineTexture(pDevice, 0, 0, m_pLineEigenvalueSurface, m_pSeedEigenvalueTexture);
    CopyToLineTexture(pDevice, 0, 0, m_pLineEigenvectorSurface, m_pSeedEigenvectorTexture);
    // Each round reads tile s - 1, writes the result to seed sized textures and copies it to tile
    // s. The detour avoids sampling a line texture while rendering into it. A length of 4 takes
    // three steps; a length of 1 keeps just the seeds.
    for (int s = 1; s < m_iStructureLength; ++s) {
        AdvectStructureStep(pDevice, s - 1);
        CopyToLineTexture(pDevice, s, 0, m_pLinePositionSurface, m_pLineStepTexture);
        if (directions) {
            CopyToLineTexture(pDevice, s, 0, m_pLineDirectionSurface, m_pSeedDirectionTexture);
        }
        CopyToLineTexture(pDevice, s, 0, m_pLineEigenvalueSurface, m_pSeedEigenvalueTexture);
        CopyToLineTexture(pDevice, s, 0, m_pLineEigenvectorSurface, m_pSeedEigenvectorTexture);
    }
    // The copies leave target 0 on a line texture, so later drawing needs the back buffer put
    // back.
    if (m_pBackBufferSurface) {
        pDevice->SetRenderTarget(0, m_pBackBufferSurface);
    }
}

void ParticleSystem3DTensor::AdvectStructureStep(gfx::Device* pDevice, int iStep) {
    if (pDevice == nullptr || !m_pStreamLinesDTEffect || !m_pLineQuadVB || m_iLineTilesX <= 0 ||
        m_iLineTilesY <= 0 || !m_pLineStepSurface) {
        return;
    }
    const bool directions = StructureDirections();
    // A stride of 20 bytes fits the vertex format set in AdvectStructures: three floats of
    // position and two of texture coordinates.
    pDevice->SetStreamSource(0, m_pLineQuadVB, 0, 20);
    pDevice->SetRenderTarget(0, m_pLineStepSurface);
    pDevice->SetRenderTarget(1, m_pSeedEigenvalueSurface);
    pDevice->SetRenderTarget(2, m_pSeedEigenvectorSurface);
    if (directions) {
        pDevice->SetRenderTarget(3, m_pSeedDirectionSurface);
    }
    gfx::Effect* e = m_pStreamLinesDTEffect;
    const StreamLinesDTHandles& h = m_LDFx;
    e->SetTechnique(h.tAdvect3DTensorLD);
    const int P = m_iLineTilesX, Q = m_iLineTilesY;
    // Offset of the tile to read, plus half a texel to hit texel centres. With 4 by 2 tiles, step
    // 5 lies in column 1 and row 1, so the tile starts at (0.25, 0.5).
    e->SetVector(h.vSmallOffset,
                 math::Vector4(0.5f / float(m_iLineTextureWidth) + float(iStep % P) / float(P),
                               0.5f / float(m_iLineTextureHeight) + float(iStep / P) / float(Q),
                               0.0f, 0.0f));
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    e->SetTexture(h.texStartPosLD, m_pLineStartTexture);
    e->SetMatrix(h.mSampleMatrixLD, m_mSample);
    // A fresh offset for each step, at most half a seed spacing to either side: a spacing of 0.25
    // gives -0.125 to 0.125. It keeps the offset inside the cell of its seed.
    m_vRandomOffset =
        math::Vector3(RandomUnit() * 0.5f * m_vStepJitter.x, RandomUnit() * 0.5f * m_vStepJitter.y,
                      RandomUnit() * 0.5f * m_vStepJitter.z);
    e->SetVector(h.vScalarHelperParams1LD, ScalarParams1());
    // Only the deflecting pass is given earlier directions. Deflection makes StructureDirections
    // true, so the tile being read was filled by the previous copy.
    if (m_bDeflectDirection) {
        e->SetTexture(h.tPartDirectionLD, m_pLineDirectionTexture);
        e->SetTexture(h.texStartDirLD, m_pSeedStartDirTexture);
    }
    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        if (SUCCEEDED(e->BeginPass(unsigned(StructureStepPass())))) {
            pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
            e->EndPass();
        }
        e->End();
    }
    // The targets must be released before AdvectStructures copies from their textures. Target 3
    // follows the same flag that bound it above.
    pDevice->SetRenderTarget(1, nullptr);
    pDevice->SetRenderTarget(2, nullptr);
    if (directions) {
        pDevice->SetRenderTarget(3, nullptr);
    }
}

// ---- drawing --------------------------------------------------------------------------------

void ParticleSystem3DTensor::RenderStructures(gfx::Device* pDevice) {
    const int length = m_iStructureLength;
    if (pDevice == nullptr || !m_pStreamLinesDTEffect || !m_pLineVB || !m_pLinePositionTexture ||
        !m_pLineEigenvalueTexture || length <= 0) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DTensor::RenderStructures");
    gfx::Effect* e = m_pStreamLinesDTEffect;
    const StreamLinesDTHandles& h = m_LDFx;
    pDevice->SetFVF(gfx::FVF_XYZ);
    // The line vertices hold only a position of 12 bytes; the shader fetches the actual points
    // from the position texture.
    pDevice->SetStreamSource(0, m_pLineVB, 0, 12);
    e->SetTechnique(h.tStreamDisplace3DTensor);
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    if (m_bShadedLines) {
        e->SetTexture(h.tReflectTextureLD, m_pReflectTexture);
        e->SetTexture(h.tPartDirectionLD, m_pLineDirectionTexture);
    } else if (m_iColorMapScheme == 3 || m_iColorMapScheme == 4) {
        e->SetTexture(h.tVFieldB, m_pLineEigenvectorTexture);
    }
    e->SetTexture(h.tVFieldA, m_pLineEigenvalueTexture);
    e->SetVector(h.vScalarHelperParams0LD, ScalarParams0());
    // The integration sets mViewLD on this same effect without transposing it, so both matrices
    // have to be set again before each drawing.
    e->SetMatrixTranspose(h.mViewLD, m_mWorldView);
    e->SetMatrixTranspose(h.mViewProjLD, m_mWorldViewProj);
    const bool balls = m_iStructureStyle == 1;
    // Plain balls take the stride 0: their passes tell deformed from plain balls by it.
    float stride = 0.0f;
    if (balls) {
        e->SetVector(h.fScale, math::Vector4(m_fBallRibbonSize / 100.0f, m_fCurlScale, 0.0f, 0.0f));
        // Either the atlas object or its texture may be missing; both cases end in a null pointer
        // and take the plain sprite branch.
        gfx::Texture* atlas = m_pSpriteAtlas ? m_pSpriteAtlas->m_pAtlasTexture : nullptr;
        if (m_bDeformedBalls && atlas != nullptr) {
            e->SetTexture(h.tSpriteTex, atlas);
            stride = 1.0f / float(std::max(m_iAtlasViewCount, 1));
            // With shading on, the direction texture was already bound above.
            if (!m_bShadedLines) {
                e->SetTexture(h.tPartDirectionLD, m_pLineDirectionTexture);
            }
        } else {
            e->SetTexture(h.tSpriteTex, m_pSpriteTexture.GetTexture());
        }
    }
    e->SetFloat(h.g_fAtlasStrideLD, stride);
    int pass = GetStructurePass();
    // Moves from the block at 14 to the one at 7 and keeps the offset, so pass 19 becomes 12 and
    // shading or scheme stay the same.
    if (balls && pass >= 14 && stride == 0.0f) {
        pass -= 7; // no atlas yet: plain balls rather than none
    }
    DrawStructureTiles(pDevice, e, h.f4LineOffset, unsigned(pass), length, balls);
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

// ---- setters --------------------------------------------------------------------------------

void ParticleSystem3DTensor::SetStepSize(float f) {
    // The old band has to be read before m_fStepSize changes. Going from 0.3 to 0.45 stays in band
    // 1 and keeps the atlas; 0.55 falls into band 2 and renews it. Sizes from 0.75 up share band
    // 3.
    const int old = StepBand(m_fStepSize);
    m_bStructuresDirty = true;
    m_fStepSize = f;
    if (m_iStructureStyle == 1 && m_bDeformedBalls && StepBand(f) != old) {
        UpdateAtlasParameter();
    }
}

// With deflection on, the directions are recorded anyway, so the change needs only another drawing
// pass and no new integration.
void ParticleSystem3DTensor::SetShadedLines(bool b) {
    ParticleSystem::SetShadedLines(b);
    // Without deflection the directions are integrated only for shading.
    if (!m_bDeflectDirection) {
        m_bStructuresDirty = true;
    }
}

void ParticleSystem3DTensor::SetDrawMode(int iMode) {
    if (iMode == m_iDrawMode) {
        return;
    }
    // The base stores the new mode first, because the refresh that follows decides by the current
    // state.
    ParticleSystem::SetDrawMode(iMode);
    RefreshAfterStyleChange();
}

void ParticleSystem3DTensor::SetStructureStyle(int iStyle) {
    if (iStyle == m_iStructureStyle) {
        return;
    }
    ParticleSystem::SetStructureStyle(iStyle);
    RefreshAfterStyleChange();
}

// Called after a change of draw mode or structure style. It brings the scheme combo and the atlas
// mesh in line with what is now drawn.
void ParticleSystem3DTensor::RefreshAfterStyleChange() {
    ApplySchemeEnable((m_bColorMapping && m_iParameterPage == 2) ||
                      (m_bUseColor && m_iParameterPage == 1));
    if (DrawsParticles()) {
        // The mesh name is set before the atlas update, and the particle case runs before the
        // structure case. If both apply, the cylinder is the name that remains.
        m_wstrAtlasMesh = "./MEDIA/sphere.x";
        if (m_bAlignedSprites) {
            UpdateAtlasParameter();
        }
    }
    // Style 1 means balls; for other styles the mesh name is left alone, since only the ball
    // branch of RenderStructures uses the atlas.
    if (DrawsStructures() && m_iStructureStyle == 1) {
        m_wstrAtlasMesh = "./MEDIA/cylinder.x";
        if (m_bDeformedBalls) {
            UpdateAtlasParameter();
        }
    }
}
