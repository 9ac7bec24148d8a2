#pragma once
// The project of a ".dti" file: particles that follow the principal direction of a symmetric
// diffusion-tensor field (white matter from diffusion MRI, say). The tensors live on the GPU in
// two half-float volume textures, scaled so that the dataset's largest eigenvalue is 2: the
// diagonal (s Dxx, s Dyy, s Dzz, c) and the off-diagonal (s Dxy, s Dxz, s Dyz, c), c being the
// voxel's confidence. Every particle carries, besides position and direction, an eigenvalue
// record, its first eigenvector and a colour-mapped colour, all computed by "particleDT.fx".
// A mesh "<name>.x" beside the project file is drawn with the field.
#include "core/ParticleSystem.h"

#include <array>
#include <string>
#include <vector>

namespace assets {
class Mesh;
}

class ParticleSystem3DTensor : public ParticleSystem {
public:
    ParticleSystem3DTensor();
    ~ParticleSystem3DTensor() override;

    // ---- own operations, in slot order ------------------------------------------------------
    /// Eigenvalue, eigenvector and direction records at the start positions.
    virtual void PreprocessParticles();
    /// Eigenvalue, eigenvector and start-direction records at every structure's seed.
    virtual void ComputeSeedTensorData();
    /// One integration step of every structure from the points in tile `iStep`.
    virtual void AdvectStructureStep(gfx::Device* pDevice, int iStep);
    /// The colour map of every particle from its records (scheme `m_iColorMapScheme`).
    virtual void RecomputeColorMapping(bool bInsideScene);
    /// Eigenvector (and optionally eigenvalue and direction) records at the given positions.
    virtual void RecomputeParticleTensorData(bool bWriteEigenvalues, bool bInsideScene,
                                             int iPositionIndex, int iDirectionIndex,
                                             bool bWriteDirection);
    virtual void SetShowRKError(bool bShow);
    /// Raises `m_fMaxEigenvalue` to the largest per-voxel largest eigenvalue; non-finite
    /// values are ignored.
    virtual void ComputeTensorScale();
    /// Every particle back to its start position (through the sample matrix).
    virtual void ResetPositionsToStart();
    /// Shows the controls of settings page 0 (common), 1 (particles) or 2 (lines).
    virtual void ShowParameterPage(int iPage);
    /// The "Brightness" slider: 2^(value / 10 - 5).
    virtual void SetBrightness(int iSlider);
    virtual void SetColorMapScheme(int i);
    /// The "Max Error" slider: n * 1e-5.
    virtual void SetMaxError(int n);
    virtual void SetColorMapping(bool b);
    virtual void SetDeflectDirection(bool b);
    /// "Wpunct" slider: value / 100.
    virtual void SetWpunct(int iSlider);
    /// "Min confidence" slider: value / 100.
    virtual void SetMinConfidence(int iSlider);
    /// "Isotropy bound" slider: value / 200.
    virtual void SetIsotropyBound(int iSlider);
    virtual void SetDeformedBalls(bool b);
    /// One "Field Scale:" edit box into its component; the smallest scale is kept.
    virtual void ReadFieldScaleEdit(int nControlID, float* pComponent);
    virtual HRESULT CreateTensorTargets();
    virtual void SaveAndReleaseTensorTargets();
    virtual HRESULT CreateTensorBackups();
    virtual void ReleaseTensorBackups();
    /// The atlas's axial scale (min field scale x step size in [0.25, 1] while structures are
    /// drawn, else 1), then an update of the atlas with the current mesh, size and ambient.
    virtual void UpdateAtlasParameter();

    // ---- overrides ----------------------------------------------------------------------------
    void OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    HRESULT RestartParticles() override;
    void RenderParticles(gfx::Device* pDevice) override;
    void RenderGeometry(gfx::Device* pDevice) override;
    void ResetParticles() override;
    void ResizeParticles(int iWidth, int iHeight) override;
    void SetAdvect(bool b) override;
    void SetShadedPoints(bool b) override;
    void SetDepthSort(bool b) override;
    void AppendSortedRecords(std::vector<SortedRecord>& records) override;
    void SetUseColor(bool b) override;
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;
    void HandleCollisions() override {}
    const char* GetProjectDescription() const override { return "3D Tensorfield Project"; }
    const char* GetFileExtension() const override { return "dti"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    bool LoadProject(const char* pPath) override;
    bool IsStructureStyleSupported(int iStyle) const override { return iStyle < 2; }
    bool SupportsStructures() const override { return true; }
    /// The glyph mesh: the cylinder while stream balls are drawn, else the sphere; then a new
    /// tensor atlas.
    void ResetSpriteAtlas() override;
    /// Replaces the atlas by a tensor atlas (the flag is not used).
    void CreateSpriteAtlas(bool bParameter) override;

    // ---- stream structures (ParticleSystem3DTensorLines.cpp) ----------------------------------
    void AdvectStructures(gfx::Device* pDevice) override;
    void RenderStructures(gfx::Device* pDevice) override;
    /// "tStreamDisplace3DTensor": lines t, balls 7 + t, deformed balls with deflection 14 + t,
    /// t = 0 shaded, 1 plain, 2 + scheme colour-mapped.
    int GetStructurePass() const override;
    HRESULT CreateStructures() override;
    void ReleaseStructures() override;
    void SetStepSize(float f) override;
    void SetShadedLines(bool b) override;
    void SetDrawMode(int iMode) override;
    void SetStructureStyle(int iStyle) override;
    /// The pass of "t3DTensorHelperFunctionsLD" (1 for deformed balls without deflection).
    int SeedTensorPass() const;
    /// The pass of "tAdvect3DTensorLD" (1 deflection, 2 deformed balls, else 0).
    int StructureStepPass() const;
    /// Whether the structures carry their directions (deflection, shaded lines or deformed
    /// balls).
    bool StructureDirections() const;
    /// Per-axis scale of the structure steps' random offsets for n seeds: (1/k, 1/k, 1/q) with
    /// k the integer cube root of n and q = ceil(n / k^2); (1, 1, 1) for n < 1.
    static math::Vector3 SeedJitter(int n);
    const math::Vector3& GetStepJitter() const { return m_vStepJitter; }

    /// Builds both tensor textures from the kept records; S_OK and nothing done without a
    /// device or data.
    HRESULT CreateTensorTextures(gfx::Device* pDevice);
    /// The scene mesh "<name>.x"; none without the file, a malformed one is refused.
    HRESULT LoadSceneMesh();

    /// The pass of "tAdvect3DTensor" for the current settings, and which records it writes.
    int AdvectPass(bool bComputeDirections, bool* pWritesEigenvalues = nullptr) const;

    // ---- particle-side overrides: alignment, sample region, random start, atlas, mini window --
    /// The atlas view of every particle, from its direction and its linear anisotropy.
    void PreProcessAlignment(gfx::Device* pDevice) override;
    /// A moved sample region while paused puts every particle back at its start.
    void SetSampleMatrix(math::Matrix mSample) override;
    void SetRandomStart(bool b) override;
    /// Switching on draws the glyphs at their full length (axial scale 1).
    void SetAlignedSprites(bool b) override;
    /// Pass of "t3DTensorHelperFunctions" that recomputes the records at the current positions.
    static int RecomputePass(bool bWriteEigenvalues, bool bWriteDirection) {
        return 5 + (bWriteEigenvalues ? 1 : 0) + (bWriteDirection ? 2 : 0);
    }
    /// Pass of "tPreProcessAlignment": 0 reads the Cl Cp Cs colour map, 1 the eigenvalues.
    int AlignmentPass() const;
    /// What mini-window view 0 to 11 shows.
    enum class MiniWindowSource {
        None, ColorTexture, ColorMap, Position, Direction, Eigenvalues, Eigenvectors,
        LinePosition, LineEigenvalues, LineEigenvectors, LineStartDir, LineDirection, Atlas
    };
    static MiniWindowSource MiniWindowView(int iView, bool bShadedPoints, bool bDeflectDirection);
    /// The texture of a mini-window view (null: nothing is shown).
    gfx::Texture* MiniWindowTexture(int iView) const;

    // ---- read access for tests ------------------------------------------------------------------
    const std::array<int, 3>& GetTensorSize() const { return m_iTensorSize; }
    float GetMaxEigenvalue() const { return m_fMaxEigenvalue; }
    gfx::VolumeTexture* GetTensorDiagTexture() const { return m_pTensorDiagTexture; }
    gfx::VolumeTexture* GetTensorOffDiagTexture() const { return m_pTensorOffDiagTexture; }
    const math::Matrix& GetFieldScaleMatrix() const { return m_mFieldScale; }
    const std::string& GetMeshPath() const { return m_wstrMeshPath; }
    unsigned GetSceneMeshSubsetCount() const { return m_nSceneMeshSubsets; }
    int GetColorMapScheme() const { return m_iColorMapScheme; }
    CDXUTDialog& GetSettingsDialog() { return m_SettingsDialog; }

    int GetParameterPage() const { return m_iParameterPage; }
    float GetBrightness() const { return m_fBrightness; }
    float GetWpunct() const { return m_fWpunct; }
    float GetMinConfidence() const { return m_fMinConfidence; }
    float GetIsotropyBound() const { return m_fIsotropyBound; }
    bool GetDeflectDirection() const { return m_bDeflectDirection; }
    bool GetColorMapping() const { return m_bColorMapping; }
    const math::Vector4& GetFieldScale4() const { return m_vFieldScale4; }

    // Control IDs of the settings dialog.
    enum : int {
        IDC_PAGE_COMMON = 1000,
        IDC_PAGE_PARTICLES = 1001,
        IDC_PAGE_LINES = 1002,
        IDC_FIELD_SIZE = 1003,
        IDC_FIELD_SCALE_LABEL = 1004,
        IDC_FIELD_SCALE_X = 1005,
        IDC_FIELD_SCALE_Y = 1006,
        IDC_FIELD_SCALE_Z = 1007,
        IDC_MINIWINDOW = 1008,
        IDC_MINIWINDOW_VIEW = 1009,
        IDC_EULER = 1010,
        IDC_EMBEDDED_RK = 1011,
        IDC_SHOW_RK_ERROR = 1012,
        IDC_MAX_ERROR_LABEL = 1013,
        IDC_MAX_ERROR = 1014,
        IDC_FIELD_SIZE_SCALE_LABEL = 1015,
        IDC_FIELD_SIZE_SCALE_X = 1016,
        IDC_FIELD_SIZE_SCALE_Y = 1017,
        IDC_FIELD_SIZE_SCALE_Z = 1018,
        IDC_BRIGHTNESS_LABEL = 1019,
        IDC_BRIGHTNESS = 1020,
        IDC_SCHEME_LABEL = 1021,
        IDC_SCHEME = 1022,
        IDC_DEFLECT = 1023,
        IDC_WPUNCT_LABEL = 1024,
        IDC_WPUNCT = 1025,
        IDC_COLOR_MAPPING = 1026,
        IDC_MIN_CONFIDENCE_LABEL = 1027,
        IDC_MIN_CONFIDENCE = 1028,
        IDC_ISOTROPY_LABEL = 1029,
        IDC_ISOTROPY = 1030,
        IDC_DEFORMED_BALLS = 1031,
    };

protected:
    void ReleaseTensorTextures();
    void DrawTensorPass(gfx::EffectHandle hTechnique, unsigned iPass);
    math::Vector4 ScalarParams0() const;
    math::Vector4 ScalarParams1() const;

    // tensor data (kept for the object's life so the textures can be rebuilt)
    std::vector<float> m_pTensorData;
    std::array<int, 3> m_iTensorSize{0, 0, 0};
    float m_fMaxEigenvalue = -1000.0f;
    gfx::Ref<gfx::VolumeTexture> m_pTensorDiagTexture;
    gfx::Ref<gfx::VolumeTexture> m_pTensorOffDiagTexture;
    std::string m_wstrMeshPath;

    // per-particle records (A32B32G32R32F, one texel per particle)
    gfx::Ref<gfx::Texture> m_pEigenvalueTexture;
    gfx::Ref<gfx::Surface> m_pEigenvalueSurface;
    gfx::Ref<gfx::Texture> m_pEigenvectorTexture;
    gfx::Ref<gfx::Surface> m_pEigenvectorSurface;
    gfx::Ref<gfx::Texture> m_pColorMapTexture;
    gfx::Ref<gfx::Surface> m_pColorMapSurface;
    gfx::Ref<gfx::Texture> m_pDirectionBackup, m_pEigenvectorBackup, m_pEigenvalueBackup;
    gfx::Ref<gfx::Surface> m_pDirectionBackupSurface, m_pEigenvectorBackupSurface,
        m_pEigenvalueBackupSurface;

    math::Vector4 m_vFieldScale4{1.0f, 1.0f, 1.0f, 1.0f};
    float m_fMinFieldScale = 1.0f;
    float m_fBrightness = 1.0f;
    float m_fWpunct = 0.0f;
    float m_fMinConfidence = 1.0f;
    float m_fIsotropyBound = 0.0f;
    int m_iColorMapScheme = 3; ///< 0 Westin linear, 1 planar, 2 Cl Cp Cs, 3 FA, 4 RA
    bool m_bColorMapping = false;
    bool m_bDeflectDirection = true;
    bool m_bDeformedBalls = false;
    bool m_bPreprocessPending = false;
    bool m_bColorMapPending = true;
    bool m_bDirectionsStale = false;
    bool m_bEigenvectorsStale = false;
    bool m_bEigenvaluesStale = false;
    math::Vector3 m_vRandomOffset{0.0f, 0.0f, 0.0f};
    bool m_bMiniWindow = false;
    int m_iMiniWindowView = 0;
    int m_iParameterPage = 0;

    /// Enables the scheme combo and brightens its label (e = 1), or greys both (e = 0).
    void ApplySchemeEnable(bool bEnabled);
    /// A changed "Min confidence" or "Isotropy bound": paused records and drawn structures
    /// are recomputed.
    void MarkTensorRecordsStale();

    gfx::Ref<gfx::Effect> m_pParticleDTEffect;
    struct ParticleDTHandles {
        gfx::EffectHandle tPreProcessAlignment, t3DTensorHelperFunctions,
            t3DTensorRecomputeColorMapping, tAdvect3DTensor, tDisplace3DTensor;
        gfx::EffectHandle tAlignPreProcess, tSpriteTex, tColors, tParticlePos, tPartDirection,
            tVField3D, tDTensorOffDiagTex3D, tVFieldA, tVFieldB, texHelperParams, tStartPos;
        gfx::EffectHandle mView, mViewProj, startMatrix, g_fAtlasStride, g_fPartScale,
            fTransparency, fStepSize, fPartParams, vFieldScale, f4FieldSize, vScalarHelperParams0,
            vScalarHelperParams1, iFirstParticle;
    } m_DTFx;

    // "streamLinesDT.fx" and the structure targets (A32B32G32R32F; seed-sized or line-sized)
    HRESULT CreateStreamLinesDTEffect();
    void ReleaseStructureTargets();
    /// After a draw-mode or style change: the scheme combo's enable state and the atlas mesh
    /// (sphere for particles, cylinder for stream balls), updated when it is in use.
    void RefreshAfterStyleChange();
    gfx::Ref<gfx::Effect> m_pStreamLinesDTEffect;
    struct StreamLinesDTHandles {
        gfx::EffectHandle tAdvect3DTensorLD, t3DTensorHelperFunctionsLD, tStreamDisplace3DTensor;
        gfx::EffectHandle tPosTexture, tSinCosTexture, tSpriteTex, tReflectTextureLD, tVField3D,
            tDTensorOffDiagTex3DLD, tVFieldA, tVFieldB, tPartDirectionLD, texStartPosLD,
            texStartDirLD;
        gfx::EffectHandle mSampleMatrixLD, mViewProjLD, mViewLD, g_fAtlasStrideLD, f4LineOffset,
            vSmallOffset, fScale, vScalarHelperParams0LD, vScalarHelperParams1LD, vfTexCoordsStep,
            vFieldScaleLD, f4FieldSizeLD;
    } m_LDFx;
    gfx::Ref<gfx::Texture> m_pSeedEigenvalueTexture, m_pLineEigenvalueTexture,
        m_pSeedEigenvectorTexture, m_pLineEigenvectorTexture, m_pSeedDirectionTexture,
        m_pLineDirectionTexture, m_pSeedStartDirTexture;
    gfx::Ref<gfx::Surface> m_pSeedEigenvalueSurface, m_pLineEigenvalueSurface,
        m_pSeedEigenvectorSurface, m_pLineEigenvectorSurface, m_pSeedDirectionSurface,
        m_pLineDirectionSurface, m_pSeedStartDirSurface;
    math::Vector3 m_vStepJitter{1.0f, 1.0f, 1.0f};

    assets::Mesh* m_pSceneMesh = nullptr; ///< owned (reference counted)
    unsigned m_nSceneMeshSubsets = 0;
};
