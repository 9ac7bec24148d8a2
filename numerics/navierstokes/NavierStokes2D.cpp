#include "numerics/navierstokes/NavierStokes2D.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "numerics/linalg/clCGSolver.h"
#include "numerics/linalg/clPoissonMatrix.h"
#include "numerics/linalg/clUnpackedVector.h"
#include "platform/os/Files.h"

namespace {

constexpr std::uint32_t kFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;
constexpr std::uint32_t kStride = 20;

/// A four-vertex strip of the rectangle x0..x1, y0..y1 (y0 the upper edge) in grid pixel
/// coordinates, texture coordinates at the texel centres of its first and last texels.
std::array<float, 20> StripVertices(float x0, float x1, float y0, float y1, int texW, int texH) {
    const float W = float(texW) / 2.0f, H = float(texH) / 2.0f;
    const float tsx = 1.0f / float(texW), tsy = 1.0f / float(texH);
    const float u0 = (W + x0) / float(texW) + tsx / 2.0f, u1 = (W + x1) / float(texW) - tsx / 2.0f;
    const float v0 = (H - y0) / float(texH) + tsy / 2.0f, v1 = (H - y1) / float(texH) - tsy / 2.0f;
    return {x0, y1, 0.0f, u0, v1, x0, y0, 0.0f, u0, v0,
            x1, y1, 0.0f, u1, v1, x1, y0, 0.0f, u1, v0};
}

HRESULT MakeBuffer(gfx::Device* pDevice, gfx::Ref<gfx::VertexBuffer>& vb, const float* pData,
                   std::size_t floats, const char* name) {
    const HRESULT hr = CreateFilledVertexBuffer(pDevice, vb.Put(), pData,
                                                std::uint32_t(floats * sizeof(float)), kFVF,
                                                gfx::Pool::Managed);
    if (FAILED(hr)) {
        vb = nullptr;
        return hr;
    }
    vb->SetDebugName(name);
    return S_OK;
}

/// Runs `f` and returns from the enclosing function on failure.
#define NS_TRY(expr)                                                                               \
    do {                                                                                           \
        const HRESULT hrTry_ = (expr);                                                             \
        if (FAILED(hrTry_)) {                                                                      \
            return hrTry_;                                                                         \
        }                                                                                          \
    } while (0)

HRESULT LoadSolverEffect(gfx::Device* pDevice, const char* name, gfx::Ref<gfx::Effect>& effect) {
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* d = pDevice;
    effect = nullptr;
    if (FAILED(::LoadEffect(name, effect.Put(), &d, "Shader/", macros)) || !effect) {
        std::fprintf(stderr, "%s could not be loaded\n", name);
        std::exit(-1);
    }
    return S_OK;
}

} // namespace

// ---- construction ---------------------------------------------------------------------------

NavierStokes2D::NavierStokes2D() {
    m_Data.SetDefaults();
    m_pToolTable = std::make_unique<NSToolTable>();
    InitTools();
    m_mScale = math::MatrixOrthoLH(float(m_Data.m_iTexW), float(m_Data.m_iTexH), 0.0f, 1.0f);
}

NavierStokes2D::~NavierStokes2D() {
    OnLostDevice(false);
    OnDestroyDevice();
}

void NavierStokes2D::InitTools() {
    m_pToolTable->SetTool(0, "Impulse2D", "Velocity Field");
    m_pToolTable->SetTool(1, "Pressure2D", "Pressure");
    m_pToolTable->SetTool(2, "Rotation2D", "Rotation");
    m_pToolTable->SetTool(3, "Particles2D", "Particle Tracer");
    m_pToolTable->SetTool(4, "Obstacles2D", "Obstacles Editor");
}

HRESULT NavierStokes2D::IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                           gfx::Format adapterFormat) {
    if (!pCaps || pCaps->VertexShaderVersion < gfx::VertexShaderVersion(1, 1) ||
        pCaps->PixelShaderVersion < gfx::PixelShaderVersion(2, 0)) {
        return E_FAIL;
    }
    if (!IsTextureFormatSupported(pD3D, gfx::Format::R32F, adapterFormat) ||
        !IsTextureFormatSupported(pD3D, gfx::Format::A16B16G16R16F, adapterFormat)) {
        return E_FAIL;
    }
    return S_OK;
}

// ---- static helpers -------------------------------------------------------------------------

std::vector<float> NavierStokes2D::InitialVelocity(int texW, int texH, float U0, float V0) {
    std::vector<float> v(std::size_t(texW) * texH * 4u, 0.0f);
    for (int y = 0; y < texH; ++y) {
        for (int x = 0; x < texW; ++x) {
            float* t = &v[(std::size_t(y) * texW + x) * 4u];
            t[0] = x == texW - 1 ? 0.0f : U0;
            t[1] = y == texH - 1 ? 0.0f : V0;
        }
    }
    return v;
}

std::vector<float> NavierStokes2D::ArrowPoints(int texW, int texH, int* pColumns, int* pRows) {
    const int columns = std::max(1, texW / 4), rows = std::max(1, texH / 4);
    std::vector<float> points;
    points.reserve(std::size_t(columns) * rows * 5u);
    // Each point at the centre of its block, row 0 at the top as in every other view.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const float s = (float(c) + 0.5f) / float(columns);
            const float t = (float(r) + 0.5f) / float(rows);
            points.insert(points.end(), {2.0f * s - 1.0f, 1.0f - 2.0f * t, 0.0f, s, t});
        }
    }
    *pColumns = columns;
    *pRows = rows;
    return points;
}

void NavierStokes2D::DirichletWalls(const NS2DData& data, bool dirichlet[4]) {
    for (int side = 0; side < 4; ++side) {
        dirichlet[side] = data.m_iScenario != 3 && data.m_iBoundary[side] == 2;
    }
}

std::vector<std::uint8_t> NavierStokes2D::FluidFlags(const NS2DData& data) {
    const int w = data.m_iTexW, h = data.m_iTexH;
    std::vector<std::uint8_t> fluid(std::size_t(w) * h, 0);
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            fluid[std::size_t(y) * w + x] = data.IsObstacle(x, y) ? 0 : 1;
        }
    }
    return fluid;
}

std::array<std::vector<float>, 5>
NavierStokes2D::PressureBands(int texW, int texH, float dx, float dy,
                              const std::vector<std::uint8_t>& fluid, const bool dirichlet[4]) {
    const std::size_t n = std::size_t(texW) * texH;
    std::array<std::vector<float>, 5> bands;
    for (auto& b : bands) {
        b.assign(n, 0.0f);
    }
    const double cx = 1.0 / (double(dx) * dx), cy = 1.0 / (double(dy) * dy);
    for (int y = 0; y < texH; ++y) {
        for (int x = 0; x < texW; ++x) {
            const std::size_t i = std::size_t(y) * texW + x;
            if (!fluid[i]) {
                // A decoupled unknown: p = 0 (its right-hand side is 0).
                bands[2][i] = float(-2.0 * cx - 2.0 * cy);
                continue;
            }
            double diagonal = 0.0;
            // (neighbour offset, band, coefficient, wall side when the neighbour is the frame)
            const struct {
                int dx, dy, band;
                double c;
                int side;
            } nb[4] = {{0, -1, 0, cy, 0}, {-1, 0, 1, cx, 3}, {1, 0, 3, cx, 1}, {0, 1, 4, cy, 2}};
            for (const auto& k : nb) {
                const int nx = x + k.dx, ny = y + k.dy;
                const bool frame = nx == 0 || ny == 0 || nx == texW - 1 || ny == texH - 1;
                if (fluid[std::size_t(ny) * texW + nx]) {
                    bands[k.band][i] = float(k.c);
                    diagonal -= k.c;
                } else if (frame && dirichlet[k.side]) {
                    diagonal -= 2.0 * k.c; // p = 0 on the wall face: ghost = -p
                }
            }
            bands[2][i] = float(diagonal);
        }
    }
    return bands;
}

// ---- device life cycle ----------------------------------------------------------------------

HRESULT NavierStokes2D::CreateGeometry() {
    const int tw = m_Data.m_iTexW, th = m_Data.m_iTexH;
    const float W = float(tw) / 2.0f, H = float(th) / 2.0f;
    const float tsx = m_Data.m_fTsx, tsy = m_Data.m_fTsy;
    const float full[20] = {-W, -H, 0, tsx / 2, 1 + tsy / 2, -W, H, 0, tsx / 2, tsy / 2,
                            W,  -H, 0, 1 + tsx / 2, 1 + tsy / 2, W, H, 0, 1 + tsx / 2, tsy / 2};
    NS_TRY(MakeBuffer(m_pd3dDevice, m_pFullQuad, full, 20, "NavierStokes2D.fullQuad"));
    const float inner[20] = {1 - W, 1 - H, 0, 1.5f * tsx, 1 - 0.5f * tsy,
                             1 - W, H - 1, 0, 1.5f * tsx, 1.5f * tsy,
                             W - 1, 1 - H, 0, 1 - 0.5f * tsx, 1 - 0.5f * tsy,
                             W - 1, H - 1, 0, 1 - 0.5f * tsx, 1.5f * tsy};
    NS_TRY(MakeBuffer(m_pd3dDevice, m_pInteriorQuad, inner, 20, "NavierStokes2D.interiorQuad"));
    const float rects[kStripCount][4] = {
        {-W, 1 - W, H, -H},         {W - 1, W, H, -H},         {W - 2, W - 1, H, -H},
        {-W, W, H, H - 1},          {-W, W, 1 - H, -H},        {-W, W, 2 - H, 1 - H},
        {-W, 1 - W, H - 1, 1 - H},  {W - 2, W - 1, H - 1, 1 - H},
        {1 - W, W - 1, H, H - 1},   {1 - W, W - 1, 2 - H, 1 - H},
    };
    for (int s = 0; s < kStripCount; ++s) {
        const std::array<float, 20> v =
            StripVertices(rects[s][0], rects[s][1], rects[s][2], rects[s][3], tw, th);
        NS_TRY(MakeBuffer(m_pd3dDevice, m_pStrips[s], v.data(), 20, "NavierStokes2D.strip"));
    }
    const std::vector<float> arrows = ArrowPoints(tw, th, &m_iArrowGrid[0], &m_iArrowGrid[1]);
    return MakeBuffer(m_pd3dDevice, m_pArrowVB, arrows.data(), arrows.size(),
                      "NavierStokes2D.arrows");
}

HRESULT NavierStokes2D::OnCreateDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    m_Data.m_pd3dDevice = pDevice;
    const int tw = m_Data.m_iTexW, th = m_Data.m_iTexH;
    NS_TRY(CreateGeometry());
    for (auto [target, w, h] : {std::tuple{&m_TracerCopy, tw, th}, std::tuple{&m_VelocityCopy, tw, th},
                                std::tuple{&m_ReadBack, 1, 1}}) {
        NS_TRY(pDevice->CreateTexture(w, h, 1, 0, gfx::Format::A16B16G16R16F,
                                      gfx::Pool::SystemMem, target->texture.Put()));
        target->texture->GetSurfaceLevel(0, target->surface.Put());
    }
    NS_TRY(m_Data.OnCreateDevice(pDevice));
    m_mScale = math::MatrixOrthoLH(float(tw), float(th), 0.0f, 1.0f);
    return m_ArrowAtlas.OnCreateDevice(pDevice);
}

HRESULT NavierStokes2D::LoadEffects() {
    if (m_pViewEffect) {
        return S_OK; // kept over a rebuild: the effects do not depend on the grid
    }
    LoadSolverEffect(m_pd3dDevice, "view2D.fx", m_pViewEffect);
    LoadSolverEffect(m_pd3dDevice, "impulse.fx", m_pImpulseEffect);
    LoadSolverEffect(m_pd3dDevice, "poisson.fx", m_pPoissonEffect);
    LoadSolverEffect(m_pd3dDevice, "obstacles.fx", m_pObstaclesEffect);
    LoadSolverEffect(m_pd3dDevice, "particles.fx", m_pParticlesEffect);
    LoadSolverEffect(m_pd3dDevice, "extForce.fx", m_pExtForceEffect);

    gfx::Effect* e = m_pViewEffect;
    auto P = [&](const char* n) { return e->GetParameterByName(n); };
    auto T = [&](const char* n) { return e->GetTechniqueByName(n); };
    m_ViewFx = {P("mScale"),     P("ts"),       P("tUVFG"),   P("tPressure"),
                P("tObstacles"), P("tParticles"), P("tPalette"), P("tOverlay"),
                P("brightness"), P("tAtlas"),   T("ParticleConvert"), T("tRenderArrows")};
    e = m_pImpulseEffect;
    ImpulseFx& i = m_ImpulseFx;
    i.mScale = P("mScale"); i.tsx = P("tsx"); i.tsy = P("tsy"); i.tsx13 = P("tsx13");
    i.tsy13 = P("tsy13"); i.dx4 = P("dx4"); i.dy4 = P("dy4"); i.rdx2 = P("rdx2");
    i.rdy2 = P("rdy2"); i.Re = P("Re"); i.alpha = P("alpha"); i.dt = P("dt"); i.gx = P("gx");
    i.gy = P("gy"); i.dx = P("dx"); i.dy = P("dy"); i.fSSPos = P("fSSPos");
    i.fSSType = P("fSSType"); i.f4Params = P("f4Params"); i.f4Live = P("f4Live");
    i.tUVFG = P("tUVFG"); i.tParticles = P("tParticles"); i.tObstacles = P("tObstacles");
    i.tPressure = P("tPressure");
    i.CopyBorder = T("CopyBorder"); i.ImpulseF = T("ImpulseF"); i.ImpulseG = T("ImpulseG");
    i.ImpulseFGBoundary = T("ImpulseFGBoundary");
    i.Shape = T("ImpulseUVBoundaryObstaclesShape");
    i.Shift = T("ImpulseUVBoundaryObstaclesShift");
    i.ImpulseUVFGP = T("ImpulseUVFGP"); i.UVMax = T("UVMax");
    e = m_pPoissonEffect;
    m_PoissonFx = {P("mScale"), P("tsx"),   P("tsy"),        P("dt"),
                   P("dx"),     P("dy"),    P("tUVFG"),      P("tObstacles"),
                   T("PressureRightSide")};
    e = m_pObstaclesEffect;
    m_hObstaclesScale = P("mScale");
    e = m_pParticlesEffect;
    m_ParticlesFx = {P("mScale"),     P("tsVect"),     P("dt"),    P("diffuse"), P("add"),
                     P("tParticles"), P("tObstacles"), P("tUVFG"), T("Particles")};
    e = m_pExtForceEffect;
    m_ExtForceFx = {P("mScale"),     P("f4Params"),   P("matRotation"),  P("fPScale"),
                    P("fEpsilon"),   P("tParticles"), P("tPressure"),    P("tPressureBrush"),
                    P("tUVFG"),      P("tObstacles"), P("tVorticity"),   T("tInsertPressure"),
                    T("tComputeVorticity"), T("tApplyVorticityConfinement")};
    return S_OK;
}

void NavierStokes2D::ReleaseEffects() {
    m_pViewEffect = nullptr;
    m_pImpulseEffect = nullptr;
    m_pPoissonEffect = nullptr;
    m_pObstaclesEffect = nullptr;
    m_pParticlesEffect = nullptr;
    m_pExtForceEffect = nullptr;
}

HRESULT NavierStokes2D::BuildLinearAlgebra() {
    const int tw = m_Data.m_iTexW, th = m_Data.m_iTexH;
    // The cell sizes, not the texel sizes: the right-hand side and the correction use dx, dy.
    m_pMatrix = new clPoissonMatrix(tw, th, m_pd3dDevice, m_Data.m_fDx, m_Data.m_fDy);
    m_pPressure = new clUnpackedVector(m_pd3dDevice, tw, th);
    m_pPressureCopy = new clUnpackedVector(m_pd3dDevice, tw, th);
    m_pRightSide = new clUnpackedVector(m_pd3dDevice, tw, th);
    m_pPressure->Clear();
    m_pPressureCopy->Clear();
    m_pRightSide->Clear();
    m_pSolver = new clCGSolver(m_pMatrix, m_pPressure, m_pRightSide);
    return FillPressureMatrix();
}

HRESULT NavierStokes2D::FillPressureMatrix() {
    if (!m_pMatrix) {
        return E_FAIL;
    }
    bool dirichlet[4];
    DirichletWalls(m_Data, dirichlet);
    const int tw = m_Data.m_iTexW, th = m_Data.m_iTexH;
    const auto bands =
        PressureBands(tw, th, m_Data.m_fDx, m_Data.m_fDy, FluidFlags(m_Data), dirichlet);
    const int n = tw * th;
    const int offsets[5] = {n - tw, n - 1, n, n + 1, n + tw};
    for (int k = 0; k < 5; ++k) {
        clUnpackedVector* band = m_pMatrix->GetBand(offsets[k]);
        if (!band) {
            return E_FAIL;
        }
        NS_TRY(band->SetData(bands[k].data()));
    }
    return S_OK;
}

void NavierStokes2D::ReleaseLinearAlgebra() {
    delete m_pPressureCopy;
    m_pPressureCopy = nullptr;
    delete m_pSolver; // deletes the pressure, the right-hand side and the matrix
    m_pSolver = nullptr;
    m_pPressure = nullptr;
    m_pRightSide = nullptr;
    m_pMatrix = nullptr;
}

HRESULT NavierStokes2D::OnResetDevice() {
    if (!m_pd3dDevice) {
        return E_FAIL;
    }
    m_bReady = false;
    gfx::Device* d = m_pd3dDevice;
    d->GetRenderTarget(0, m_pSavedRT.Put());
    NS_TRY(m_Data.OnResetDevice(!m_bRebuilding));
    d->SetTransform(gfx::TransformType::World, m_mIdentity);
    d->SetTransform(gfx::TransformType::View, m_mIdentity);
    LoadEffects();
    const int tw = m_Data.m_iTexW, th = m_Data.m_iTexH;
    const gfx::Format f16 = gfx::Format::A16B16G16R16F, x8 = gfx::Format::X8R8G8B8;
    const struct {
        Target* target;
        int w, h;
        gfx::Format format;
        const char* name;
    } targets[] = {
        {&m_Velocity[0], tw, th, f16, "NavierStokes2D.velocity[0]"},
        {&m_Velocity[1], tw, th, f16, "NavierStokes2D.velocity[1]"},
        {&m_Reduction[0], tw, th, f16, "NavierStokes2D.reduction[0]"},
        {&m_Reduction[1], tw, th, f16, "NavierStokes2D.reduction[1]"},
        {&m_ReductionResult, 1, 1, f16, "NavierStokes2D.reductionResult"},
        {&m_TracerDisplay, tw, th, x8, "NavierStokes2D.tracerDisplay"},
        {&m_Tracer[0], tw, th, f16, "NavierStokes2D.tracer[0]"},
        {&m_Tracer[1], tw, th, f16, "NavierStokes2D.tracer[1]"},
        {&m_View, tw, th, x8, "NavierStokes2D.view"},
        {&m_Vorticity, tw, th, f16, "NavierStokes2D.vorticity"},
    };
    for (const auto& t : targets) {
        NS_TRY(CreateRenderTexture(d, t.target->texture.Put(), t.target->surface.Put(),
                                   std::uint32_t(t.w), std::uint32_t(t.h), t.format));
        t.target->texture->SetDebugName(t.name);
    }
    NS_TRY(clClass::InitContext(d));
    clUnpackedVector::PreAllocate(tw, th, 6, false);
    clUnpackedVector::PreAllocate(tw, th, 5, true);
    clUnpackedVector::PreAllocate(tw, th, 3, false);
    clUnpackedVector::PreAllocate(1, 1, 5, false);
    clUnpackedVector::PreAllocate(1, 1, 1, false);
    clClass::s_pMemMan->OnResetDevice();

    const gfx::SurfaceDesc bb = d->GetBackBufferDesc();
    BuildBoundaryShader();
    m_bUnbindDepth = tw > int(bb.Width) || th > int(bb.Height);
    d->GetDepthStencilSurface(m_pSavedDS.Put());
    UnbindDepth();
    HRESULT hr = BuildLinearAlgebra();
    if (SUCCEEDED(hr)) {
        hr = InitFields();
    }
    BindDepth();
    NS_TRY(hr);
    if (m_bHasSavedState && !m_bRebuilding) {
        for (Target& v : m_Velocity) {
            NS_TRY(d->UpdateSurface(m_VelocityCopy.surface, nullptr, v.surface, nullptr));
        }
        for (Target& t : m_Tracer) {
            NS_TRY(d->UpdateSurface(m_TracerCopy.surface, nullptr, t.surface, nullptr));
        }
        m_bHasSavedState = false;
    } else if (m_Data.m_strPath.empty()) {
        // A scene from a file keeps the file's obstacles; only the default scene gets the frame.
        NS_TRY(m_Data.InitObstacleFrame());
        NS_TRY(FillPressureMatrix());
    }
    NS_TRY(m_ArrowAtlas.OnResetDevice());
    m_bReady = true;
    return S_OK;
}

HRESULT NavierStokes2D::OnLostDevice(bool releaseContext) {
    m_bReady = false;
    m_Data.OnLostDevice();
    if (m_bRebuilding) {
        // A rebuild for another grid keeps the compiled effects; only their references to the
        // textures that go now are dropped. The boundary effect is generated again.
        for (gfx::Effect* e : {m_pViewEffect.Get(), m_pImpulseEffect.Get(), m_pPoissonEffect.Get(),
                               m_pObstaclesEffect.Get(), m_pParticlesEffect.Get(),
                               m_pExtForceEffect.Get()}) {
            if (e) {
                e->OnLostDevice();
            }
        }
    } else {
        ReleaseEffects();
    }
    // The generated effect is kept (without its texture references) and used again when the
    // walls and scenario stay the same; it goes with the device.
    if (m_pBoundaryEffect) {
        m_pBoundaryEffect->OnLostDevice();
    }
    m_ReductionResult.Reset();
    if (!m_bRebuilding && m_pd3dDevice && m_Velocity[m_iCurrentVelocity].surface &&
        m_VelocityCopy.surface && m_Tracer[m_iCurrentTracer].surface && m_TracerCopy.surface) {
        m_pd3dDevice->GetRenderTargetData(m_Velocity[m_iCurrentVelocity].surface,
                                          m_VelocityCopy.surface);
        m_pd3dDevice->GetRenderTargetData(m_Tracer[m_iCurrentTracer].surface,
                                          m_TracerCopy.surface);
        m_bHasSavedState = true;
    }
    for (int k = 0; k < 2; ++k) {
        m_Tracer[k].Reset();
        m_Velocity[k].Reset();
        m_Reduction[k].Reset();
    }
    m_TracerDisplay.Reset();
    m_View.Reset();
    m_Vorticity.Reset();
    ReleaseLinearAlgebra();
    BindDepth();
    m_pSavedRT = nullptr;
    m_pSavedDS = nullptr;
    m_SizedView.Reset();
    m_pSizedViewQuad = nullptr;
    m_iSizedViewSize[0] = m_iSizedViewSize[1] = 0;
    m_ArrowAtlas.OnLostDevice();
    if (releaseContext) {
        clClass::ReleaseContext();
    }
    return S_OK;
}

HRESULT NavierStokes2D::OnDestroyDevice() {
    m_Data.OnDestroyDevice();
    m_pBoundaryEffect = nullptr;
    m_strBoundaryText.clear();
    m_pBoundaryDevice = nullptr;
    m_pFullQuad = nullptr;
    m_pInteriorQuad = nullptr;
    for (auto& s : m_pStrips) {
        s = nullptr;
    }
    m_ReadBack.Reset();
    m_VelocityCopy.Reset();
    m_TracerCopy.Reset();
    m_bHasSavedState = false;
    m_ArrowAtlas.OnDestroyDevice();
    m_pArrowVB = nullptr;
    return S_OK;
}

void NavierStokes2D::SetDevice(gfx::Device* pDevice) {
    if (pDevice == m_pd3dDevice) {
        return;
    }
    const bool had = m_pd3dDevice != nullptr;
    m_Data.m_pd3dDevice = pDevice;
    if (had) {
        OnLostDevice(true);
        OnDestroyDevice();
    }
    OnCreateDevice(pDevice);
    OnResetDevice();
}

HRESULT NavierStokes2D::LoadData(const std::string& path, std::string* pError) {
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(path, bytes)) {
        if (pError) {
            *pError = "the file cannot be opened";
        }
        return E_FAIL;
    }
    // The whole file is checked before anything changes, so a refused file leaves the scene.
    NS2DFile file;
    if (!ParseNS2DFile(bytes, file, pError)) {
        return E_FAIL;
    }
    if (!m_pd3dDevice) {
        if (pError) {
            *pError = "no device";
        }
        return E_FAIL;
    }
    const bool changed = file.width != m_Data.m_fDomainX || file.height != m_Data.m_fDomainY ||
                         file.imax != m_Data.m_iCellsX || file.jmax != m_Data.m_iCellsY;
    if (changed) {
        m_Data.m_fDomainX = file.width;
        m_Data.m_fDomainY = file.height;
        m_Data.m_iCellsX = file.imax;
        m_Data.m_iCellsY = file.jmax;
        m_Data.m_fRe = file.Re;
        m_Data.m_fDtBase = file.dtbase;
        m_Data.m_fTau = file.tau;
        m_Data.UpdateDerived();
        m_bRebuilding = true;
        // Only this solver's objects: the shared linear-algebra context stays for the others.
        OnLostDevice(false);
        OnDestroyDevice();
        HRESULT hr = OnCreateDevice(m_pd3dDevice);
        if (SUCCEEDED(hr)) {
            hr = OnResetDevice();
        }
        m_bRebuilding = false;
        NS_TRY(hr);
    }
    NS_TRY(m_Data.Apply(file));
    m_Data.m_strPath = path;
    NS_TRY(FillPressureMatrix());
    NS_TRY(Reset());
    return BuildBoundaryShader();
}

HRESULT NavierStokes2D::Reset() {
    m_fTime = 0.0f;
    m_iCGIterationsDone = 0;
    m_Data.UpdateDerived();
    UnbindDepth();
    const HRESULT hr = InitFields();
    BindDepth();
    return hr;
}

bool NavierStokes2D::IsReady() const {
    return m_bReady && m_pSolver && m_pBoundaryEffect && m_Velocity[0].surface;
}

gfx::Texture* NavierStokes2D::GetVelocityTexture() const { return CurrentVelocity(); }

// The grid textures have their own size and no pass tests depth, so every pass runs without a
// depth-stencil surface; the one bound when the step began is bound again afterwards (the
// caller's, which need not be the one of the last reset).
void NavierStokes2D::UnbindDepth() {
    if (m_bDepthUnbound || !m_pd3dDevice) {
        return;
    }
    m_pd3dDevice->GetDepthStencilSurface(m_pDepthAtUnbind.Put());
    m_pd3dDevice->SetDepthStencilSurface(nullptr);
    m_bDepthUnbound = true;
}

void NavierStokes2D::BindDepth() {
    if (!m_bDepthUnbound) {
        return;
    }
    if (m_pDepthAtUnbind) {
        m_pd3dDevice->SetDepthStencilSurface(m_pDepthAtUnbind);
    }
    m_pDepthAtUnbind = nullptr;
    m_bDepthUnbound = false;
}

HRESULT NavierStokes2D::ClearTarget(gfx::Surface* pSurface) {
    if (!pSurface) {
        return E_FAIL;
    }
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, pSurface));
    return m_pd3dDevice->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
}

HRESULT NavierStokes2D::SetVelocity(const std::vector<float>& uvfg) {
    const int tw = m_Data.m_iTexW, th = m_Data.m_iTexH;
    if (uvfg.size() != std::size_t(tw) * th * 4u || !m_Velocity[0].surface) {
        return E_INVALIDARG;
    }
    gfx::Ref<gfx::Texture> upload;
    NS_TRY(m_pd3dDevice->CreateTexture(tw, th, 1, 0, gfx::Format::A16B16G16R16F,
                                       gfx::Pool::SystemMem, upload.Put()));
    gfx::LockedRect lr;
    NS_TRY(upload->LockRect(0, &lr, nullptr, 0));
    for (int y = 0; y < th; ++y) {
        math::Float32To16Array(reinterpret_cast<math::Float16*>(static_cast<std::uint8_t*>(lr.pBits) +
                                                                std::size_t(y) * lr.Pitch),
                               uvfg.data() + std::size_t(y) * tw * 4u, std::size_t(tw) * 4u);
    }
    upload->UnlockRect(0);
    gfx::Ref<gfx::Surface> src;
    upload->GetSurfaceLevel(0, src.Put());
    for (Target& v : m_Velocity) {
        NS_TRY(m_pd3dDevice->UpdateSurface(src, nullptr, v.surface, nullptr));
    }
    return S_OK;
}

HRESULT NavierStokes2D::InitVelocity() {
    NS_TRY(SetVelocity(InitialVelocity(m_Data.m_iTexW, m_Data.m_iTexH, m_Data.m_fU0,
                                       m_Data.m_fV0)));
    if (m_pPressure) {
        m_pPressure->Clear();
        m_pPressureCopy->Clear();
        m_pRightSide->Clear();
    }
    return S_OK;
}

HRESULT NavierStokes2D::InitFields() {
    for (Target& t : m_Tracer) {
        NS_TRY(ClearTarget(t.surface));
    }
    NS_TRY(InitVelocity());
    m_iStepCount = 0;
    NS_TRY(ClearTarget(m_Vorticity.surface));
    if (m_pSavedRT) {
        m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    }
    return S_OK;
}

HRESULT NavierStokes2D::ReadTarget(gfx::Surface* pSurface, std::vector<float>& out, int channels) {
    if (!pSurface) {
        return E_FAIL;
    }
    gfx::SurfaceDesc desc;
    NS_TRY(pSurface->GetDesc(&desc));
    gfx::Ref<gfx::Surface> sys;
    NS_TRY(m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                     gfx::Pool::SystemMem, sys.Put()));
    NS_TRY(m_pd3dDevice->GetRenderTargetData(pSurface, sys));
    gfx::LockedRect lr;
    NS_TRY(sys->LockRect(&lr, nullptr, gfx::Lock::ReadOnly));
    out.resize(std::size_t(desc.Width) * desc.Height * channels);
    for (std::uint32_t y = 0; y < desc.Height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(lr.pBits) + std::size_t(y) * lr.Pitch;
        float* dst = out.data() + std::size_t(y) * desc.Width * channels;
        if (desc.Format == gfx::Format::A16B16G16R16F) {
            math::Float16To32Array(dst, reinterpret_cast<const math::Float16*>(row),
                                   std::size_t(desc.Width) * 4u);
        } else {
            std::memcpy(dst, row, std::size_t(desc.Width) * channels * sizeof(float));
        }
    }
    sys->UnlockRect();
    return S_OK;
}

HRESULT NavierStokes2D::GetVelocity(std::vector<float>& uvfg) {
    return ReadTarget(m_Velocity[m_iCurrentVelocity].surface, uvfg, 4);
}

HRESULT NavierStokes2D::GetTracer(std::vector<float>& rgba) {
    return ReadTarget(m_Tracer[m_iCurrentTracer].surface, rgba, 4);
}

HRESULT NavierStokes2D::GetPressure(std::vector<float>& p) {
    if (!m_pPressure) {
        return E_FAIL;
    }
    p.resize(std::size_t(m_pPressure->GetSize()));
    return m_pPressure->GetData(p.data());
}
