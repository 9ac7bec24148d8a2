// The time step of NavierStokes2D: boundaries, obstacles, tentative velocities, the pressure
// solve, the emitters' brushes, the velocity correction, vorticity and the tracer; the adaptive
// time step with its maximum reduction.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "numerics/linalg/clCGSolver.h"
#include "numerics/linalg/clPoissonMatrix.h"
#include "numerics/linalg/clUnpackedVector.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/math/Math.h"

namespace {

// One time step of the flow is computed here by drawing quads into float textures. SolvePressure
// sets the border, computes the tentative velocities and solves for the pressure, InsertPressure
// adds brushes to it, UpdateVelocity corrects the velocity with it, and AdvectParticles moves the
// tracer with the result. BeginStep and EndStep enclose these calls and keep depth unbound in
// between. The velocity lives in two textures with one current index: interior passes write the
// other texture and swap, while CopyBorder keeps the border equal in both.
constexpr std::uint32_t kFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;
// Three position floats and two texture coordinates, 5 x 4 = 20 bytes, matching kFVF.
constexpr std::uint32_t kStride = 20;

#define NS_TRY(expr)                                                                               \
    do {                                                                                           \
        const HRESULT hrTry_ = (expr);                                                             \
        if (FAILED(hrTry_)) {                                                                      \
            return hrTry_;                                                                         \
        }                                                                                          \
    } while (0)

/// Begin on construction and End on destruction, so that every early return ends the effect.
class EffectScope {
public:
    explicit EffectScope(gfx::Effect* e) : m_e(e) { m_hr = e->Begin(&m_passes, 0); }
    ~EffectScope() {
        // End belongs only to a Begin that succeeded. Copying is deleted below because a copy
        // would call End a second time.
        if (SUCCEEDED(m_hr)) {
            m_e->End();
        }
    }
    EffectScope(const EffectScope&) = delete;
    EffectScope& operator=(const EffectScope&) = delete;
    HRESULT Result() const { return m_hr; }
    unsigned Passes() const { return m_passes; }

private:
    gfx::Effect* m_e;
    unsigned m_passes = 0;
    HRESULT m_hr;
};

} // namespace

// Draws one four-vertex strip inside an effect that has already begun. EndPass runs even when the
// draw failed, and the draw's error takes precedence over its result.
HRESULT NavierStokes2D::DrawPass(gfx::Effect* pEffect, unsigned pass, gfx::VertexBuffer* pQuad) {
    NS_TRY(pEffect->BeginPass(pass));
    HRESULT hr = m_pd3dDevice->SetStreamSource(0, pQuad, 0, kStride);
    if (SUCCEEDED(hr)) {
        hr = m_pd3dDevice->SetFVF(kFVF);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    }
    const HRESULT hrEnd = pEffect->EndPass();
    return FAILED(hr) ? hr : hrEnd;
}

// The caller sets target, technique and textures beforehand. All passes go to the same target,
// since nothing is rebound between them.
HRESULT NavierStokes2D::DrawAllPasses(gfx::Effect* pEffect, gfx::VertexBuffer* pQuad) {
    const EffectScope scope(pEffect);
    NS_TRY(scope.Result());
    for (unsigned p = 0; p < scope.Passes(); ++p) {
        NS_TRY(DrawPass(pEffect, p, pQuad));
    }
    return S_OK;
}

HRESULT NavierStokes2D::DrawFirstPass(gfx::Effect* pEffect, gfx::VertexBuffer* pQuad) {
    const EffectScope scope(pEffect);
    NS_TRY(scope.Result());
    return DrawPass(pEffect, 0, pQuad);
}

// Called once the new texture has been drawn; after a failed pass the index still points to the
// last complete velocity.
void NavierStokes2D::SwapVelocity() {
    m_iCurrentVelocity = 1 - m_iCurrentVelocity;
    ++m_iVelocitySwaps;
}

// Gives every existing effect the grid projection and unbinds depth until EndStep. Effects that
// are missing are skipped together with their handles.
HRESULT NavierStokes2D::BeginStep() {
    for (auto [effect, handle] :
         {std::pair{m_pViewEffect.Get(), m_ViewFx.mScale},
          std::pair{m_pImpulseEffect.Get(), m_ImpulseFx.mScale},
          std::pair{m_pPoissonEffect.Get(), m_PoissonFx.mScale},
          std::pair{m_pObstaclesEffect.Get(), m_hObstaclesScale},
          std::pair{m_pBoundaryEffect.Get(), m_BoundaryFx.mScale},
          std::pair{m_pParticlesEffect.Get(), m_ParticlesFx.mScale},
          std::pair{m_pExtForceEffect.Get(), m_ExtForceFx.mScale}}) {
        if (effect) {
            effect->SetMatrix(handle, m_mScale);
        }
    }
    UnbindDepth();
    return S_OK;
}

HRESULT NavierStokes2D::EndStep() {
    BindDepth();
    return S_OK;
}

// Runs against the usual direction: it reads the other texture and writes the current one, without
// a swap. Interior passes don't draw the outer border, so after each swap the border seen is the
// one already in that texture; this copy makes both agree.
HRESULT NavierStokes2D::CopyBorder() {
    gfx::Effect* e = m_pImpulseEffect;
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, m_Velocity[m_iCurrentVelocity].surface));
    NS_TRY(e->SetTexture(m_ImpulseFx.tUVFG, m_Velocity[1 - m_iCurrentVelocity].texture));
    NS_TRY(e->SetTechnique(m_ImpulseFx.CopyBorder));
    const EffectScope scope(e);
    NS_TRY(scope.Result());
    for (Strip s : {kLeft, kRight, kSecondLastColumn, kTop, kBottom, kSecondLastRow}) {
        NS_TRY(DrawPass(e, 0, m_pStrips[s]));
    }
    return S_OK;
}

// Each call reads the result of the one before, because the swap makes the new texture current.
// The border in the target must already be valid, which CopyBorder provides.
HRESULT NavierStokes2D::InteriorPass(gfx::EffectHandle technique) {
    gfx::Effect* e = m_pImpulseEffect;
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, OtherVelocitySurface()));
    NS_TRY(e->SetTexture(m_ImpulseFx.tUVFG, CurrentVelocity()));
    NS_TRY(e->SetTechnique(technique));
    NS_TRY(DrawAllPasses(e, m_pInteriorQuad));
    SwapVelocity();
    return S_OK;
}

// Leaves the pressure in m_pPressure and the tentative velocities in the current texture, both of
// which UpdateVelocity needs. The order of the passes matters, as each one reads what the previous
// one wrote.
HRESULT NavierStokes2D::SolvePressure() {
    if (!IsReady()) {
        return E_FAIL;
    }
    const NS2DData& d = m_Data;
    gfx::Effect* e = m_pImpulseEffect;
    const ImpulseFx& h = m_ImpulseFx;
    // Comes first because it may change the time step used below. If it restarts the flow it also
    // zeroes m_iStepCount, which the vorticity test and the choice of solver read afterwards.
    if (d.m_bAdaptiveTimeStep) {
        AdaptiveTimeStep();
    }
    // Confinement takes the vorticity texture as ComputeVorticity last left it. It redraws the
    // whole velocity texture, so it has to come before the boundary passes, which then set the
    // border again.
    if (d.m_bVorticity && m_iStepCount > d.m_iVorticityStart) {
        ApplyVorticityConfinement();
    }
    NS_TRY(ApplyBoundaryUV());
    NS_TRY(CopyBorder());

    NS_TRY(e->SetFloat(h.tsx, d.m_fTsx));
    NS_TRY(e->SetFloat(h.tsy, d.m_fTsy));
    NS_TRY(e->SetTexture(h.tObstacles, d.m_pObstacleTexture));
    // Shift works on the output of Shape, since InteriorPass swaps in between. Both use the
    // obstacle texture and texel sizes set just above.
    NS_TRY(InteriorPass(h.Shape));
    NS_TRY(InteriorPass(h.Shift));

    // Several parameters hold reciprocals rather than the named quantity: a cell size of 0.1 gives
    // dx4 = 1 / 0.4 = 2.5, and a Reynolds number of 1000 gives Re = 0.001. dt is passed as it is.
    NS_TRY(e->SetFloat(h.dx4, 1.0f / (4.0f * d.m_fDx)));
    NS_TRY(e->SetFloat(h.dy4, 1.0f / (4.0f * d.m_fDy)));
    NS_TRY(e->SetFloat(h.rdx2, d.m_fRdx2));
    NS_TRY(e->SetFloat(h.rdy2, d.m_fRdy2));
    NS_TRY(e->SetFloat(h.Re, 1.0f / d.m_fRe));
    NS_TRY(e->SetFloat(h.alpha, d.m_fAlpha));
    NS_TRY(e->SetFloat(h.dt, d.m_fDt));
    NS_TRY(e->SetVector(h.f4Params, math::Vector4{d.m_f4Params[0], d.m_f4Params[1],
                                                  d.m_f4Params[2], d.m_f4Params[3]}));
    NS_TRY(e->SetTexture(h.tParticles, m_Tracer[m_iCurrentTracer].texture));
    const unsigned passes = e->GetPassCount(h.ImpulseF);
    // An index outside the technique falls back to pass 0: with 3 passes, both -1 and 5 select 0.
    // The count comes from ImpulseF, but the chosen pass is used for ImpulseG too.
    const unsigned forcePass =
        d.m_iImpulsePass >= 0 && unsigned(d.m_iImpulsePass) < passes ? d.m_iImpulsePass : 0;
    // Like InteriorPass, but draws just the selected pass instead of all of them. The swap after F
    // lets the G pass read a texture that already contains F.
    auto tentative = [&](gfx::EffectHandle technique) -> HRESULT {
        NS_TRY(m_pd3dDevice->SetRenderTarget(0, OtherVelocitySurface()));
        NS_TRY(e->SetTexture(h.tUVFG, CurrentVelocity()));
        NS_TRY(e->SetTechnique(technique));
        const EffectScope scope(e);
        NS_TRY(scope.Result());
        NS_TRY(DrawPass(e, forcePass, m_pInteriorQuad));
        SwapVelocity();
        return S_OK;
    };
    NS_TRY(e->SetFloat(h.tsx13, 1.0f - 2.5f * d.m_fTsx));
    NS_TRY(e->SetFloat(h.gx, d.m_fGx));
    NS_TRY(e->SetFloat(h.fSSPos, d.m_fSSPosF));
    // The sign carries m_bSSType; the magnitude is 1 for F and 8 for G, so the parameter has to be
    // set again before the second pass.
    NS_TRY(e->SetFloat(h.fSSType, d.m_bSSType ? 1.0f : -1.0f));
    NS_TRY(tentative(h.ImpulseF));
    NS_TRY(e->SetFloat(h.tsy13, 1.0f - 2.5f * d.m_fTsy));
    NS_TRY(e->SetFloat(h.gy, d.m_fGy));
    NS_TRY(e->SetFloat(h.fSSPos, d.m_fSSPosG));
    NS_TRY(e->SetFloat(h.fSSType, d.m_bSSType ? 8.0f : -8.0f));
    NS_TRY(tentative(h.ImpulseG));

    {
        // Pass 0 handles the two columns and pass 1 the two rows, drawn into the other texture
        // without a swap; the CopyBorder after the block brings them into the current one. The
        // block ends the scope first, so the effect is closed before CopyBorder begins it again.
        NS_TRY(m_pd3dDevice->SetRenderTarget(0, OtherVelocitySurface()));
        NS_TRY(e->SetTexture(h.tUVFG, CurrentVelocity()));
        NS_TRY(e->SetTechnique(h.ImpulseFGBoundary));
        const EffectScope scope(e);
        NS_TRY(scope.Result());
        NS_TRY(DrawPass(e, 0, m_pStrips[kLeftInterior]));
        NS_TRY(DrawPass(e, 0, m_pStrips[kSecondLastColumnInterior]));
        NS_TRY(DrawPass(e, 1, m_pStrips[kTopInterior]));
        NS_TRY(DrawPass(e, 1, m_pStrips[kSecondLastRowInterior]));
    }
    NS_TRY(CopyBorder());

    gfx::Effect* pe = m_pPoissonEffect;
    const PoissonFx& ph = m_PoissonFx;
    // Only the interior is drawn next, so the clear is what gives the boundary cells a right side
    // of 0, in keeping with their decoupled p = 0.
    NS_TRY(ClearTarget(m_pRightSide->GetSurface()));
    NS_TRY(pe->SetFloat(ph.tsx, d.m_fTsx));
    NS_TRY(pe->SetFloat(ph.tsy, d.m_fTsy));
    // This effect gets reciprocals under the plain names: a time step of 0.01 arrives as 100. The
    // current texture holds F and G at this point.
    NS_TRY(pe->SetFloat(ph.dt, 1.0f / d.m_fDt));
    NS_TRY(pe->SetFloat(ph.dx, 1.0f / d.m_fDx));
    NS_TRY(pe->SetFloat(ph.dy, 1.0f / d.m_fDy));
    NS_TRY(pe->SetTexture(ph.tUVFG, CurrentVelocity()));
    NS_TRY(pe->SetTexture(ph.tObstacles, d.m_pObstacleTexture));
    NS_TRY(pe->SetTechnique(ph.PressureRightSide));
    NS_TRY(DrawAllPasses(pe, m_pInteriorQuad));
    // Takes the right side off the render target before the solver uses it.
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);

    // With the default warm-up of 200, step counts 0 to 200 use the read-back solver, which also
    // gets the tolerance; from 201 on the GPU solver runs with the iteration count alone. A
    // restart of the flow begins the warm-up again.
    if (!d.m_bGPUSolver || m_iStepCount <= m_iGPUScalarWarmup) {
        m_iCGIterationsDone = SolveWithReadBack(*m_pSolver, d.m_iCGIterations, d.m_fCGEpsilon);
    } else {
        m_iCGIterationsDone = SolveOnGPU(*m_pSolver, d.m_iCGIterations);
    }
    // InsertPressure draws into m_pPressure and reads this copy, because a pass can't read its own
    // target.
    m_pPressureCopy->CopyFrom(m_pPressure);
    return m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
}

// Belongs between SolvePressure, which fills the pressure and its copy, and UpdateVelocity, which
// applies the changed pressure to the flow.
HRESULT NavierStokes2D::InsertPressure(float strength, int brush, float x, float y) {
    const NS2DData& d = m_Data;
    if (!IsReady()) {
        return E_FAIL;
    }
    if (!d.m_pPressureBrush || !d.m_pBrushQuad) {
        return S_OK; // a 0 x 0 brush draws nothing
    }
    gfx::Effect* e = m_pExtForceEffect;
    const ExtForceFx& h = m_ExtForceFx;
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, m_pPressure->GetSurface()));
    const float bw = float(d.m_uBrushWidth), bh = float(d.m_uBrushHeight);
    // Centres the brush on (x, y), given as fractions of the cell counts, and rounds to whole
    // texels. With 64 cells, x = 0.5 and a width of 8 the offset is ceil(32 - 4) = 28; the same
    // numbers in y give ceil(4 - 32) = -28, because y points up while rows count downwards.
    NS_TRY(e->SetVector(h.f4Params,
                        math::Vector4{std::ceil(float(d.m_iCellsX) * x - bw / 2.0f),
                                      std::ceil(bh / 2.0f - float(d.m_iCellsY) * y),
                                      float(d.m_iTexW), float(d.m_iTexH)}));
    // Turns the brush coordinates by quarter turns about (0.5, 0.5), so the unit square maps onto
    // itself: for brush 2 the corner (0, 0) moves to (-0.5, -0.5), turns to (0.5, 0.5) and ends at
    // (1, 1).
    const math::Matrix rotation =
        math::MatrixTranslation(-0.5f, -0.5f, 0.0f) *
        math::MatrixRotationZ(float(brush) * std::numbers::pi_v<float> / 2.0f) *
        math::MatrixTranslation(0.5f, 0.5f, 0.0f);
    NS_TRY(e->SetMatrix(h.matRotation, rotation));
    NS_TRY(e->SetFloat(h.fPScale, d.m_fBrushScale * strength));
    NS_TRY(e->SetTexture(h.tParticles, m_Tracer[m_iCurrentTracer].texture));
    NS_TRY(e->SetTexture(h.tPressure, m_pPressureCopy->GetTexture()));
    NS_TRY(e->SetTexture(h.tPressureBrush, d.m_pPressureBrush));
    NS_TRY(e->SetTechnique(h.tInsertPressure));
    return DrawFirstPass(e, d.m_pBrushQuad);
}

// Applies the pressure gradient to F and G from SolvePressure, including any brushes inserted
// since, then advances step count and time.
HRESULT NavierStokes2D::UpdateVelocity() {
    if (!IsReady()) {
        return E_FAIL;
    }
    const NS2DData& d = m_Data;
    gfx::Effect* e = m_pImpulseEffect;
    const ImpulseFx& h = m_ImpulseFx;
    NS_TRY(e->SetFloat(h.tsx, d.m_fTsx));
    // The same parameter as in SolvePressure with another value: for a texel size of 1 / 66 it is
    // now 64 / 66, the edge between columns 63 and 64, where the tentative passes use the centre
    // 63.5 / 66. Both methods therefore set it themselves.
    NS_TRY(e->SetFloat(h.tsx13, 1.0f - 2.0f * d.m_fTsx));
    NS_TRY(e->SetFloat(h.tsy, d.m_fTsy));
    NS_TRY(e->SetFloat(h.tsy13, 1.0f - 2.0f * d.m_fTsy));
    // Here dx and dy carry the time step over the cell size, the factor of a pressure difference:
    // 0.01 / 0.1 = 0.1.
    NS_TRY(e->SetFloat(h.dx, d.m_fDt / d.m_fDx));
    NS_TRY(e->SetFloat(h.dy, d.m_fDt / d.m_fDy));
    NS_TRY(e->SetTexture(h.tPressure, m_pPressure->GetTexture()));
    NS_TRY(e->SetTexture(h.tObstacles, d.m_pObstacleTexture));
    NS_TRY(InteriorPass(h.ImpulseUVFGP));
    // Taken from the corrected velocity and kept for the confinement of the next step. The test
    // comes before the increment, so it sees the same count as the one in SolvePressure.
    if (d.m_bVorticity && m_iStepCount > d.m_iVorticityStart) {
        NS_TRY(ComputeVorticity());
    }
    ++m_iStepCount;
    m_fTime += d.m_fDt;
    return m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
}

// Called after UpdateVelocity, it moves the tracer with the corrected velocity. The tracer has its
// own pair of textures and its own time step, m_fTracerDt, independent of the adaptive one.
HRESULT NavierStokes2D::AdvectParticles(float amount, float x, float y) {
    if (!IsReady()) {
        return E_FAIL;
    }
    const NS2DData& d = m_Data;
    gfx::Effect* e = m_pParticlesEffect;
    const ParticlesFx& h = m_ParticlesFx;
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, m_Tracer[1 - m_iCurrentTracer].surface));
    NS_TRY(e->SetVector(h.tsVect, math::Vector4{d.m_fTsx, d.m_fTsy, d.m_fTsy / d.m_fTsx, 0.0f}));
    NS_TRY(e->SetFloat(h.dt, d.m_fTracerDt));
    NS_TRY(e->SetFloat(h.diffuse, d.m_fDiffuse));
    NS_TRY(e->SetVector(h.add, math::Vector4{x, y, d.m_fTracerCoefficient, amount}));
    NS_TRY(e->SetTexture(h.tParticles, m_Tracer[m_iCurrentTracer].texture));
    NS_TRY(e->SetTexture(h.tObstacles, d.m_pObstacleTexture));
    NS_TRY(e->SetTexture(h.tUVFG, CurrentVelocity()));
    NS_TRY(e->SetTechnique(h.Particles));
    NS_TRY(DrawAllPasses(e, m_pInteriorQuad));
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    // Swapped only after the draw succeeded. The next tentative pass and the view then read the
    // new tracer.
    m_iCurrentTracer = 1 - m_iCurrentTracer;
    return S_OK;
}

HRESULT NavierStokes2D::ComputeVorticity() {
    const NS2DData& d = m_Data;
    gfx::Effect* e = m_pExtForceEffect;
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, m_Vorticity.surface));
    // 0.5 / dx is the factor of a central difference over two cells: a cell size of 0.1 gives 5.
    // f4Params is shared by the techniques of this effect with different contents, so each user
    // fills it before drawing.
    NS_TRY(e->SetVector(m_ExtForceFx.f4Params,
                        math::Vector4{d.m_fTsx, d.m_fTsy, 0.5f / d.m_fDx, 0.5f / d.m_fDy}));
    NS_TRY(e->SetTexture(m_ExtForceFx.tUVFG, CurrentVelocity()));
    NS_TRY(e->SetTexture(m_ExtForceFx.tObstacles, d.m_pObstacleTexture));
    NS_TRY(e->SetTechnique(m_ExtForceFx.tComputeVorticity));
    return DrawAllPasses(e, m_pFullQuad);
}

HRESULT NavierStokes2D::ApplyVorticityConfinement() {
    const NS2DData& d = m_Data;
    gfx::Effect* e = m_pExtForceEffect;
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, OtherVelocitySurface()));
    NS_TRY(e->SetVector(m_ExtForceFx.f4Params, math::Vector4{d.m_fTsx, d.m_fTsy, 1.0f, 1.0f}));
    NS_TRY(e->SetFloat(m_ExtForceFx.fEpsilon, d.m_fVorticityEpsilon));
    NS_TRY(e->SetTexture(m_ExtForceFx.tUVFG, CurrentVelocity()));
    NS_TRY(e->SetTexture(m_ExtForceFx.tVorticity, m_Vorticity.texture));
    NS_TRY(e->SetTexture(m_ExtForceFx.tObstacles, d.m_pObstacleTexture));
    NS_TRY(e->SetTechnique(m_ExtForceFx.tApplyVorticityConfinement));
    NS_TRY(DrawFirstPass(e, m_pFullQuad));
    SwapVelocity();
    return S_OK;
}

// Maximum of |u| and |v| over the grid: 2 x 2 folds (any size, rounding up) between the two
// reduction targets, the last into the 1 x 1 result, then one read-back of that texel.
HRESULT NavierStokes2D::AdaptiveTimeStep() {
    gfx::Effect* e = m_pImpulseEffect;
    const ImpulseFx& h = m_ImpulseFx;
    NS2DData& d = m_Data;
    static const float kClipQuad[20] = {-1, -1, 0, 0, 1, -1, 1, 0, 0, 0,
                                        1,  -1, 0, 1, 1, 1,  1, 0, 1, 0};
    // The quad is given in clip coordinates, so the grid projection has to be off during the
    // folds. It is set again after the loop, also when a fold failed.
    NS_TRY(e->SetMatrix(h.mScale, m_mIdentity));
    NS_TRY(e->SetTechnique(h.UVMax));
    int live[2] = {d.m_iTexW, d.m_iTexH};
    gfx::Texture* source = CurrentVelocity();
    int next = 1;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && (live[0] > 1 || live[1] > 1)) {
        // Rounding up keeps the last column or row of an odd size. A 66 x 34 grid shrinks to 33 x
        // 17, 17 x 9, 9 x 5, 5 x 3, 3 x 2, 2 x 1 and 1 x 1.
        const int out[2] = {(live[0] + 1) / 2, (live[1] + 1) / 2};
        Target& target = out[0] == 1 && out[1] == 1 ? m_ReductionResult : m_Reduction[next];
        hr = m_pd3dDevice->SetRenderTarget(0, target.surface);
        if (FAILED(hr)) {
            break;
        }
        m_pd3dDevice->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        gfx::Viewport vp;
        // The reduction targets are reused for ever smaller results, so the viewport limits
        // drawing to the live corner and f4Live tells the shader how much of the source counts.
        vp.Width = std::uint32_t(out[0]);
        vp.Height = std::uint32_t(out[1]);
        m_pd3dDevice->SetViewport(vp);
        e->SetTexture(h.tUVFG, source);
        e->SetFloat(h.tsx, 0.5f / float(out[0]));
        e->SetFloat(h.tsy, 0.5f / float(out[1]));
        e->SetVector(h.f4Live, math::Vector4{float(live[0]), float(live[1]), 0.0f, 0.0f});
        {
            const EffectScope scope(e);
            hr = scope.Result();
            if (SUCCEEDED(hr)) {
                hr = e->BeginPass(0);
            }
            if (SUCCEEDED(hr)) {
                hr = m_pd3dDevice->SetFVF(kFVF);
                if (SUCCEEDED(hr)) {
                    hr = m_pd3dDevice->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2,
                                                       kClipQuad, kStride);
                }
                e->EndPass();
            }
        }
        source = target.texture;
        live[0] = out[0];
        live[1] = out[1];
        // The first fold reads the velocity texture; from then on the two targets alternate, so
        // source and target are never the same.
        next = 1 - next;
    }
    m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    e->SetMatrix(h.mScale, m_mScale);
    NS_TRY(hr);
    std::vector<float> maxima;
    NS_TRY(m_pd3dDevice->GetRenderTargetData(m_ReductionResult.surface, m_ReadBack.surface));
    gfx::LockedRect lr;
    NS_TRY(m_ReadBack.surface->LockRect(&lr, nullptr, gfx::Lock::ReadOnly));
    const auto* texel = static_cast<const math::Float16*>(lr.pBits);
    float umax = math::Float16To32(texel[0]), vmax = math::Float16To32(texel[1]);
    m_ReadBack.surface->UnlockRect();
    // Written as a negated comparison so that NaN counts as blown up too: NaN <= 500 is false,
    // while a plain umax > 500 would let it through.
    if (!(umax <= 500.0f) || !(vmax <= 500.0f)) {
        // The simulation has blown up: start the flow again (tracer and time go on).
        umax = vmax = 2.0f;
        UnbindDepth();
        InitVelocity();
        // A count of 0 also brings back the solver warm-up and the delay before confinement. The
        // vorticity is cleared because it belongs to the discarded flow.
        m_iStepCount = 0;
        ClearTarget(m_Vorticity.surface);
        m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    }
    m_fVelocityMax[0] = umax;
    m_fVelocityMax[1] = vmax;
    // With the fluid at rest the time step stays as it was.
    if (umax > 0.0f || vmax > 0.0f) {
        // Every bound that applies: a flow along one axis only is limited by that axis alone.
        float bound = d.m_fRe / 2.0f / (d.m_fRdx2 + d.m_fRdy2);
        if (umax > 0.0f) {
            bound = std::min(bound, d.m_fDx / umax);
        }
        if (vmax > 0.0f) {
            bound = std::min(bound, d.m_fDy / vmax);
        }
        d.m_fDt = d.m_fTau * bound;
    }
    return S_OK;
}
