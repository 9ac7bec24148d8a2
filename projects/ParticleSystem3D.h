#pragma once
// The project of a ".field" file: particles and stream structures advected through one steady
// 3-D vector field held in a half-float volume texture, scaled so that the field's largest side
// spans the unit box. Optional companions beside the project file: "<name>.x", a mesh drawn with
// per-pixel lighting, and "<name>.png", a picture drawn on the unit square.
#include <string>

#include "core/ParticleSystem.h"
#include "projects/FieldLoader3D.h"

namespace assets {
class Mesh;
}

/// The largest of three grid sizes (signed comparison).
int MaxDimension(int x, int y, int z);

class ParticleSystem3D : public ParticleSystem {
public:
    ParticleSystem3D();
    ~ParticleSystem3D() override;

    /// The base device check plus volume-texture support.
    static bool IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format adapterFormat);

    // ---- overrides ----------------------------------------------------------------------------
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    void ComputeLambda2Colors() override;
    HRESULT RestartParticles() override;
    void RenderGeometry(gfx::Device* pDevice) override;
    void RenderStructures(gfx::Device* pDevice) override;
    void AdvectStructures(gfx::Device* pDevice) override;
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;
    int GetStructurePass() const override;
    const char* GetProjectDescription() const override { return "3D Vectorfield Project"; }
    const char* GetFileExtension() const override { return "field"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    bool SupportsLambda2() const override { return true; }
    bool IsStructureStyleSupported(int iStyle) const override { return iStyle >= 0 && iStyle <= 2; }
    bool SupportsStructures() const override { return true; }
    bool SupportsDrawBoth() const override { return true; }
    void GetFieldViewMatrices(math::Matrix* pClip, math::Matrix* pView,
                              math::Matrix* pViewInvTrans) const override;
    math::Vector3* GetInverseFieldScale(math::Vector3* pOut) const override;
    void UpdateVistrelField() override;

    // ---- own operations -----------------------------------------------------------------------
    /// One integration step of every structure head into the step target (step `iStep`).
    virtual void StructureStep(gfx::Device* pDevice, int iStep);
    /// Draws every structure with the technique given: line strips, balls or ribbons by the
    /// style, each with the count given (0 or less draws nothing); f4LineOffset carries the
    /// structure's texel offset, iFirstColumn and the structure length.
    void DrawStructureStrips(gfx::Device* pDevice, gfx::EffectHandle hTechnique, int iFirstColumn,
                             int nLineSegments, int nBalls, int nRibbonTriangles);
    /// "Show RK Truncation Error (E)".
    virtual void SetShowRKError(bool bShow);
    /// The "Max Error" slider: n * 1e-5.
    virtual void SetMaxError(int n);
    /// Writes the four drain test fields "data/DrainZ_1.field" ... "_4.field" (128^3, half).
    virtual void WriteDrainFields();

    // ---- read access for tests and the focus+context renderer ---------------------------------
    const FieldLoader3D& GetFieldLoader() const { return m_FieldLoader; }
    gfx::VolumeTexture* GetFieldTexture() const { return m_pFieldTexture; }
    const math::Matrix& GetFieldScaleMatrix() const { return m_mFieldScale; }
    const math::Vector4& GetFieldScale4() const { return m_vFieldScale4; }
    float GetMaxError() const { return m_fMaxError; }
    bool GetPointSampling() const { return m_bPointSampling; }
    bool GetMiniWindow() const { return m_bMiniWindow; }
    bool GetScaleMesh() const { return m_bScaleMesh; }
    CDXUTDialog& GetSettingsDialog() { return m_SettingsDialog; }
    /// The pass of "tAdvect3D" the next advection uses.
    virtual int AdvectPass(bool bComputeDirections) const;
    const std::string& GetMeshPath() const { return m_wstrMeshPath; }
    const std::string& GetTexturePath() const { return m_wstrTexturePath; }
    unsigned GetSceneMeshSubsetCount() const { return m_nSceneMeshSubsets; }

    // Control IDs of the settings dialog.
    enum : int {
        IDC_FIELD_SIZE = 1000,
        IDC_FIELD_SCALE_LABEL = 1001,
        IDC_FIELD_SCALE_X = 1002,
        IDC_FIELD_SCALE_Y = 1003,
        IDC_FIELD_SCALE_Z = 1004,
        IDC_MINIWINDOW = 1005,
        IDC_MINIWINDOW_VIEW = 1006,
        IDC_EULER = 1007,
        IDC_EMBEDDED_RK = 1008,
        IDC_SHOW_RK_ERROR = 1009,
        IDC_SCALE_MESH = 1010,
        IDC_MAX_ERROR_LABEL = 1011,
        IDC_MAX_ERROR = 1012,
        IDC_FIELD_SIZE_SCALE_LABEL = 1013,
        IDC_FIELD_SIZE_SCALE_X = 1014,
        IDC_FIELD_SIZE_SCALE_Y = 1015,
        IDC_FIELD_SIZE_SCALE_Z = 1016,
    };

protected:
    HRESULT CreateFieldTexture(gfx::Device* pDevice);
    HRESULT LoadSceneMesh();
    HRESULT LoadSceneTexture();
    void ReleaseScene();

    FieldLoader3D m_FieldLoader;
    int m_iFieldSize[3] = {0, 0, 0};
    gfx::Ref<gfx::VolumeTexture> m_pFieldTexture;
    /// "Field Scale:" (x, y, z); w carries the step size into the structure advection.
    math::Vector4 m_vFieldScale4{1.0f, 1.0f, 1.0f, 1.0f};
    bool m_bMiniWindow = false;
    bool m_bScaleMesh = true; ///< follows its check box, which starts on
    int m_iMiniWindowView = 0;

    struct Advect3DHandles {
        gfx::EffectHandle tAdvect3D, startMatrix, tVField3D, vFieldScale, tStartPos, f4FieldSize,
            fMaxError;
    } m_Advect3DFx;
    struct Structure3DHandles {
        gfx::EffectHandle t3DAdvect, tStreamDisplace3D, tVField3D, vFieldScaleLD, f4FieldSizeLD;
    } m_Structure3DFx;

    assets::Mesh* m_pSceneMesh = nullptr; ///< owned (reference counted)
    unsigned m_nSceneMeshSubsets = 0;
    std::string m_wstrMeshPath;
    gfx::Ref<gfx::Texture> m_pSceneTexture;
    std::string m_wstrTexturePath;
    gfx::Ref<gfx::VertexBuffer> m_pTexturePlaneVB;
};
