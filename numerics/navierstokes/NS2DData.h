#pragma once
// The parameter and initial-state record of one 2D Navier-Stokes scene, filled with defaults
// and loaded from an NS2D_DATA file (NS2DFile.h), with the device objects made from it: the
// 256 x 2 palette, the obstacle field (a system-memory copy and a render target), the optional
// overlay and extra images, the pressure brush and the brush quad.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/navierstokes/NS2DFile.h"
#include "platform/gfx/Device.h"
#include "platform/os/Result.h"

class NS2DData {
public:
    NS2DData() = default;
    NS2DData(const NS2DData&) = delete;
    NS2DData& operator=(const NS2DData&) = delete;
    virtual ~NS2DData();

    /// Every field to its default (126 x 126 cells on 1 x 1, Re 100, ...), then UpdateDerived.
    void SetDefaults();
    /// texW, texH, dx, dy, tsx, tsy, rdx2, rdy2 and dt from the stored fields; rebuilds the
    /// brush quad when a device is stored.
    void UpdateDerived();
    /// Reads the grid and time step of a file (the solver learns the grid before it rebuilds);
    /// E_FAIL, changing nothing, for a file that cannot be opened or is refused.
    HRESULT LoadHeader(const std::string& path, std::string* pError = nullptr);
    /// Reads a whole file into the record and its device objects. E_FAIL, changing nothing,
    /// without a device, for a file that cannot be opened or is refused, and when its grid
    /// differs from the record's (LoadHeader and a rebuild come first).
    HRESULT Load(const std::string& path, std::string* pError = nullptr);
    /// Applies an already parsed file (the part of Load after reading).
    HRESULT Apply(const NS2DFile& file);

    HRESULT OnCreateDevice(gfx::Device* pDevice);
    /// Creates the obstacle render target; restores it from the system-memory copy (or, when
    /// `reload` and just created, reloads the stored file).
    HRESULT OnResetDevice(bool reload);
    HRESULT OnLostDevice();
    HRESULT OnDestroyDevice();

    /// The one-cell frame of obstacles (1.0 in the first channel on every boundary texel),
    /// uploaded to the render target when it exists.
    HRESULT InitObstacleFrame();
    /// The obstacle field as it is now (texW x texH x 4 floats, row 0 first).
    const std::vector<float>& GetObstacles() const { return m_Obstacles; }
    /// True for a texel that is not fluid.
    bool IsObstacle(int column, int row) const;
    /// Replaces the obstacle field (same size) and uploads it.
    HRESULT SetObstacles(const std::vector<float>& obstacles);

    // ---- fields (defaults from SetDefaults) --------------------------------------------------
    float m_fDomainX = 1.0f, m_fDomainY = 1.0f; ///< domain size
    std::int32_t m_iCellsX = 126, m_iCellsY = 126; ///< interior cells
    std::int32_t m_iTexW = 128, m_iTexH = 128;     ///< derived: cells + 2
    float m_fDx = 0.0f, m_fDy = 0.0f;              ///< derived: cell size
    float m_fTsx = 0.0f, m_fTsy = 0.0f;            ///< derived: texel size 1/texW, 1/texH
    float m_fRdx2 = 0.0f, m_fRdy2 = 0.0f;          ///< derived: 1/dx^2, 1/dy^2
    float m_fDt = 0.0f;                            ///< tau * dtbase, or the adaptive step
    float m_fDtBase = 0.0f;
    float m_fTau = 0.4f;
    std::int32_t m_iCGIterations = 2;
    float m_fCGEpsilon = 0.0001f;
    float m_fAlpha = 0.5f;
    float m_fRe = 100.0f;
    float m_fGx = 0.0f, m_fGy = 0.0f;
    float m_fDiffuse = 0.01f;
    float m_fTracerDt = 1.0f;
    std::int32_t m_iBoundary[4] = {0, 0, 0, 0}; ///< top, right, bottom, left
    std::int32_t m_iScenario = 3;
    float m_fU0 = 0.0f, m_fV0 = 0.0f;
    bool m_bVorticity = false;
    float m_fVorticityEpsilon = 0.0002f;
    std::int32_t m_iVorticityStart = 0;
    float m_f4Params[4] = {0.0f, -10.0f, 0.0f, 1.0f};
    std::int32_t m_iImpulsePass = 0;
    float m_fSSPosF = 0.5f, m_fSSPosG = 0.5f;
    bool m_bSSType = true;
    float m_fTracerCoefficient = -1100.0f;
    float m_fUnread = 4.0f;
    float m_fBrightness = 1.0f;
    std::int32_t m_iTool = 3;
    bool m_bAdaptiveTimeStep = false;
    bool m_bArrows = true;
    std::string m_strName1 = "None", m_strName2 = "None";
    std::string m_strPath; ///< the file last loaded
    bool m_bFresh = true;
    float m_fBrushScale = 1.0f;
    std::uint32_t m_uBrushWidth = 0, m_uBrushHeight = 0;
    bool m_bGPUSolver = true;

    // ---- device objects -----------------------------------------------------------------------
    gfx::Device* m_pd3dDevice = nullptr;
    gfx::Ref<gfx::Texture> m_pPalette;         ///< 256 x 2 X8R8G8B8, managed
    gfx::Ref<gfx::Texture> m_pObstacleSysTexture; ///< texW x texH A16B16G16R16F, system memory
    gfx::Ref<gfx::Surface> m_pObstacleSysSurface;
    gfx::Ref<gfx::Texture> m_pObstacleTexture; ///< render target, "tObstacles"
    gfx::Ref<gfx::Surface> m_pObstacleSurface;
    gfx::Ref<gfx::Texture> m_pOverlay;       ///< X8R8G8B8, managed, or null
    gfx::Ref<gfx::Texture> m_pExtraImage;    ///< X8R8G8B8, managed, or null
    gfx::Ref<gfx::Texture> m_pPressureBrush; ///< R32F, managed, or null
    gfx::Ref<gfx::VertexBuffer> m_pBrushQuad; ///< 4 XYZ|TEX1 vertices, or null

    /// The brush quad's vertices (x, y, z, u, v) in grid pixel units, for a brush of bw x bh
    /// texels at the top-left corner of a texW x texH grid.
    static std::array<float, 20> BrushQuadVertices(int texW, int texH, std::uint32_t bw,
                                                   std::uint32_t bh);
    /// dtbase of a grid: min(Re/2 / (1/dx^2 + 1/dy^2), dx/2, dy/2).
    static float DefaultTimeStepBound(float Re, float dx, float dy);

private:
    HRESULT BuildBrushQuad();
    HRESULT FillPaletteRow(int row);
    HRESULT UploadObstacles();
    void ApplyScalars(const NS2DFile& file);

    std::vector<float> m_Obstacles; ///< texW x texH x 4
};
