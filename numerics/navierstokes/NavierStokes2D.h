#pragma once
// Incompressible 2D flow on a staggered (MAC) grid, every field a float texture and every
// update a pixel-shader pass: explicit projection (tentative velocities F, G with donor-cell
// convection, a pressure Poisson equation solved by conjugate gradients, the pressure-gradient
// correction), a passive tracer, obstacles, vorticity confinement and pressure brushes.
//
// Grid textures are texW x texH = (imax + 2) x (jmax + 2): the imax x jmax interior and one
// boundary cell on each side. Row 0 is the top row. A velocity texel (i, j) holds (u, v, F, G):
//
//         column:  0    1    ...  imax  imax+1          u(i, j): face between columns i, i+1
//        row 0   +----+----+ ... +----+----+            v(i, j): face between rows j, j+1
//                |    | v  |     |    |    |   <- v(i, 0): top wall face
//        row 1   +----+-u--+     +----+----+
//                     ^ u(0, j): left wall face, u(imax, j): right wall face
//
// Every pass is drawn in grid pixel coordinates (mScale = orthographic texW x texH, one unit a
// texel) and addresses texels by their integer coordinates, so no filtering enters the
// arithmetic. Passes never read the target they write: ping-pong pairs swap an index.
//
// The pressure matrix is the five-point Laplacian with the physical cell sizes dx and dy. At
// walls that impose a velocity and at obstacles it has the zero-gradient (Neumann) condition
// built into its bands, at outflow walls p = 0 on the wall face; boundary and obstacle cells
// are decoupled unknowns with p = 0. The matrix stays symmetric, so CG applies.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SpriteTextureAtlas.h"
#include "numerics/navierstokes/NS2DData.h"
#include "numerics/navierstokes/NSToolTable.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Math.h"
#include "platform/os/Result.h"

class clCGSolver;
class clPoissonMatrix;
class clUnpackedVector;

class NavierStokes2D {
public:
    NavierStokes2D();
    NavierStokes2D(const NavierStokes2D&) = delete;
    NavierStokes2D& operator=(const NavierStokes2D&) = delete;
    virtual ~NavierStokes2D();

    /// Vertex shader 1.1, pixel shader 2.0 and the R32F and A16B16G16R16F formats.
    static HRESULT IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                      gfx::Format adapterFormat);

    HRESULT OnCreateDevice(gfx::Device* pDevice);
    HRESULT OnResetDevice();
    /// `releaseContext`: also release the shared linear-algebra context (only the device's
    /// owner may; a rebuild of one solver never does, other solvers share it).
    HRESULT OnLostDevice(bool releaseContext);
    HRESULT OnDestroyDevice();
    /// Makes the device objects exist on `pDevice` (nothing when it is the stored one).
    void SetDevice(gfx::Device* pDevice);
    /// Loads an NS2D_DATA file; rebuilds the device objects when its domain or grid differ.
    /// On failure the current scene stays as it was and *pError (when given) says why.
    HRESULT LoadData(const std::string& path, std::string* pError = nullptr);
    /// Restarts the simulation with the loaded data (time, steps and fields; obstacles stay).
    HRESULT Reset();
    /// The current velocity texture (u, v, F, G), no reference added.
    gfx::Texture* GetVelocityTexture() const;

    // ---- time step, in this order ------------------------------------------------------------
    HRESULT BeginStep();
    HRESULT SolvePressure();
    HRESULT InsertPressure(float strength, int brush, float x, float y);
    HRESULT UpdateVelocity();
    HRESULT AdvectParticles(float amount, float x, float y);
    HRESULT EndStep();

    HRESULT BuildBoundaryShader();
    HRESULT ApplyBoundaryUV();
    /// The view of the current tool; the texture belongs to the solver (valid until the next
    /// device loss).
    HRESULT RenderView(gfx::Texture** ppView, int width, int height);

    /// The generated text of the boundary effect for these walls and scenario.
    static std::string GenerateBoundaryShader(const std::int32_t boundary[4], int scenario);
    /// The five bands (shifts -texW, -1, 0, +1, +texW) of the pressure matrix, element order.
    /// `fluid` holds one flag per texel; `dirichlet` per side (top, right, bottom, left) whether
    /// the pressure is 0 on that wall's face rather than of zero gradient.
    static std::array<std::vector<float>, 5> PressureBands(int texW, int texH, float dx, float dy,
                                                           const std::vector<std::uint8_t>& fluid,
                                                           const bool dirichlet[4]);
    /// Which walls hold p = 0 (outflow walls outside the free-stream scenario).
    static void DirichletWalls(const NS2DData& data, bool dirichlet[4]);
    /// Fluid flags of the data's obstacle field (boundary cells are never fluid).
    static std::vector<std::uint8_t> FluidFlags(const NS2DData& data);
    /// The initial (u, v, F, G) field: (U0, V0), u = 0 in the last column, v = 0 in the last row.
    static std::vector<float> InitialVelocity(int texW, int texH, float U0, float V0);
    /// Arrow grid points (x, y, z, u, v) for a texW x texH grid.
    static std::vector<float> ArrowPoints(int texW, int texH, int* pColumns, int* pRows);

    // ---- state the tests and projects read ---------------------------------------------------
    /// Replaces both velocity textures with `uvfg` (texW x texH x 4 floats).
    HRESULT SetVelocity(const std::vector<float>& uvfg);
    /// The current velocity (texW x texH x 4 floats), read back.
    HRESULT GetVelocity(std::vector<float>& uvfg);
    HRESULT GetPressure(std::vector<float>& p);
    HRESULT GetTracer(std::vector<float>& rgba);
    /// True once every device object of a step exists.
    bool IsReady() const;

    std::unique_ptr<NSToolTable> m_pToolTable;
    NS2DData m_Data;
    int& m_iTool = m_Data.m_iTool;
    int m_iGPUScalarWarmup = 200;
    int m_iStepCount = 0;
    int m_iCGIterationsDone = 0;
    float m_fVelocityMax[2] = {0.0f, 0.0f};
    float m_fTime = 0.0f;
    int m_iVelocitySwaps = 0; ///< counts index changes (tests)

private:
    struct ViewFx {
        gfx::EffectHandle mScale, ts, tUVFG, tPressure, tObstacles, tParticles, tPalette, tOverlay,
            brightness, tAtlas, ParticleConvert, tRenderArrows;
    };
    struct ImpulseFx {
        gfx::EffectHandle mScale, tsx, tsy, tsx13, tsy13, dx4, dy4, rdx2, rdy2, Re, alpha, dt, gx,
            gy, dx, dy, fSSPos, fSSType, f4Params, f4Live, tUVFG, tParticles, tObstacles, tPressure;
        gfx::EffectHandle CopyBorder, ImpulseF, ImpulseG, ImpulseFGBoundary, Shape, Shift,
            ImpulseUVFGP, UVMax;
    };
    struct PoissonFx {
        gfx::EffectHandle mScale, tsx, tsy, dt, dx, dy, tUVFG, tObstacles, PressureRightSide;
    };
    struct BoundaryFx {
        gfx::EffectHandle mScale, tsx, tsx1, tsx12, tsx13, tsy, tsy1, tsy12, tsy13, U0, V0, tUVFG,
            BoundaryUV;
    };
    struct ParticlesFx {
        gfx::EffectHandle mScale, tsVect, dt, diffuse, add, tParticles, tObstacles, tUVFG,
            Particles;
    };
    struct ExtForceFx {
        gfx::EffectHandle mScale, f4Params, matRotation, fPScale, fEpsilon, tParticles, tPressure,
            tPressureBrush, tUVFG, tObstacles, tVorticity, tInsertPressure, tComputeVorticity,
            tApplyVorticityConfinement;
    };
    struct Target {
        gfx::Ref<gfx::Texture> texture;
        gfx::Ref<gfx::Surface> surface;
        void Reset() {
            surface = nullptr;
            texture = nullptr;
        }
    };

    void InitTools();
    HRESULT LoadEffects();
    void ReleaseEffects();
    HRESULT CreateGeometry();
    HRESULT BuildLinearAlgebra();
    void ReleaseLinearAlgebra();
    HRESULT FillPressureMatrix();
    HRESULT InitVelocity();
    HRESULT ClearTarget(gfx::Surface* pSurface);
    HRESULT InitFields();
    void SwapVelocity();
    gfx::Surface* OtherVelocitySurface() const { return m_Velocity[1 - m_iCurrentVelocity].surface; }
    gfx::Texture* CurrentVelocity() const { return m_Velocity[m_iCurrentVelocity].texture; }
    HRESULT DrawAllPasses(gfx::Effect* pEffect, gfx::VertexBuffer* pQuad);
    HRESULT DrawFirstPass(gfx::Effect* pEffect, gfx::VertexBuffer* pQuad);
    HRESULT DrawPass(gfx::Effect* pEffect, unsigned pass, gfx::VertexBuffer* pQuad);
    HRESULT CopyBorder();
    HRESULT InteriorPass(gfx::EffectHandle technique);
    HRESULT AdaptiveTimeStep();
    HRESULT ApplyVorticityConfinement();
    HRESULT ComputeVorticity();
    HRESULT ReadTarget(gfx::Surface* pSurface, std::vector<float>& out, int channels);
    HRESULT Render(gfx::Texture** ppView, int width, int height);
    void UnbindDepth();
    void BindDepth();

    gfx::Device* m_pd3dDevice = nullptr;
    bool m_bUnbindDepth = false;
    bool m_bDepthUnbound = false;
    bool m_bRebuilding = false;
    bool m_bHasSavedState = false;
    bool m_bReady = false;

    Target m_SizedView;
    int m_iSizedViewSize[2] = {0, 0};
    gfx::Ref<gfx::VertexBuffer> m_pSizedViewQuad;
    gfx::Ref<gfx::Surface> m_pSavedRT;
    gfx::Ref<gfx::Surface> m_pSavedDS;
    gfx::Ref<gfx::Surface> m_pDepthAtUnbind;
    Target m_View;
    Target m_Tracer[2];
    Target m_TracerCopy; ///< system memory
    Target m_TracerDisplay;
    int m_iCurrentTracer = 0;
    Target m_Velocity[2];
    Target m_VelocityCopy; ///< system memory
    int m_iCurrentVelocity = 0;
    Target m_Reduction[2];
    Target m_ReductionResult;
    Target m_ReadBack; ///< system memory, 1 x 1
    Target m_Vorticity;

    gfx::Ref<gfx::VertexBuffer> m_pFullQuad, m_pInteriorQuad;
    enum Strip {
        kLeft,
        kRight,
        kSecondLastColumn,
        kTop,
        kBottom,
        kSecondLastRow,
        kLeftInterior,
        kSecondLastColumnInterior,
        kTopInterior,
        kSecondLastRowInterior,
        kStripCount
    };
    gfx::Ref<gfx::VertexBuffer> m_pStrips[kStripCount];

    clUnpackedVector* m_pPressure = nullptr; ///< owned by the CG solver
    clUnpackedVector* m_pPressureCopy = nullptr;
    clUnpackedVector* m_pRightSide = nullptr; ///< owned by the CG solver
    clPoissonMatrix* m_pMatrix = nullptr;     ///< owned by the CG solver
    clCGSolver* m_pSolver = nullptr;

    gfx::Ref<gfx::Effect> m_pViewEffect, m_pImpulseEffect, m_pPoissonEffect, m_pObstaclesEffect,
        m_pBoundaryEffect, m_pParticlesEffect, m_pExtForceEffect;
    ViewFx m_ViewFx;
    ImpulseFx m_ImpulseFx;
    PoissonFx m_PoissonFx;
    BoundaryFx m_BoundaryFx;
    ParticlesFx m_ParticlesFx;
    ExtForceFx m_ExtForceFx;
    gfx::EffectHandle m_hObstaclesScale;
    std::string m_strBoundaryText;             ///< the text the boundary effect was made from
    gfx::Device* m_pBoundaryDevice = nullptr; ///< the device it was made on

    math::Matrix m_mIdentity = math::MatrixIdentity();
    math::Matrix m_mScale;

    SpriteTextureAtlas m_ArrowAtlas;
    int m_iArrowGrid[2] = {32, 32};
    gfx::Ref<gfx::VertexBuffer> m_pArrowVB;
};
