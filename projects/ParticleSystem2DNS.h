#pragma once
// The project of a ".nsp" file: a live 2D Navier-Stokes simulation on the GPU whose velocity
// drives the particles and stream structures. Beside the project file: "<name>.nsc", the
// solver's scene (NS2D_DATA), and optionally "<name>.x", a mesh drawn in the scene. The
// particles move in a box whose x and y follow the domain's aspect ratio and whose depth is the
// settings dialog's extrusion depth.
#include <string>

#include "core/ParticleSystem.h"
#include "numerics/navierstokes/NSProject.h"
#include "numerics/navierstokes/NavierStokes2D.h"

namespace assets {
class Mesh;
}

class ParticleSystem2DNS : public ParticleSystem {
public:
    ParticleSystem2DNS();
    ~ParticleSystem2DNS() override;

    /// The base device check and the solver's.
    static bool IsDeviceAcceptable(const gfx::Caps* pCaps, gfx::Format adapterFormat,
                                   gfx::Format backBufferFormat, const gfx::Adapter* pD3D);

    // ---- overrides ----------------------------------------------------------------------------
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    bool UpdateField() override;
    HRESULT RestartParticles() override;
    void RenderGeometry(gfx::Device* pDevice) override;
    void RenderStructures(gfx::Device* pDevice) override;
    void AdvectStructures(gfx::Device* pDevice) override;
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;
    int GetStructurePass() const override;
    const char* GetProjectDescription() const override { return "Navier-Stokes Project"; }
    const char* GetFileExtension() const override { return "nsp"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    bool IsStructureStyleSupported(int iStyle) const override { return iStyle == 0 || iStyle == 1; }
    bool SupportsStructures() const override { return true; }

    // ---- own operations -----------------------------------------------------------------------
    /// "Reset Navier Stokes": the flow starts again from the loaded initial state.
    virtual void ResetNavierStokes();
    /// "Enable Miniwindow (W)": the simulation view in the mini window; enables the tool list.
    virtual void SetMiniWindow(bool bOn);
    /// One integration step of every structure (step `iStep`).
    virtual void AdvectLineStep(gfx::Device* pDevice, int iStep);
    /// "Show RK Truncation Error (E)".
    virtual void SetShowRKError(bool bShow);
    /// The "Max Error" slider: n * 1e-5.
    virtual void SetMaxError(int n);
    /// (Re)loads the mesh named by the project's base name with ".x", when it exists.
    virtual HRESULT LoadProjectMesh();
    /// The particle box's depth (0 flattens the particles into the plane).
    virtual void SetExtrusionDepth(float fDepth);

    // ---- read access for tests and the application --------------------------------------------
    NavierStokes2D& GetSolver() { return m_NavierStokes; }
    NSProject& GetNSProject() { return m_NSProject; }
    const math::Matrix& GetFieldScaleMatrix() const { return m_mFieldScale; }
    const math::Vector4& GetFieldSize() const { return m_f4FieldSize; }
    const math::Vector2& GetFieldAspect() const { return m_vFieldAspect; }
    float GetMaxError() const { return m_fMaxError; }
    bool GetMiniWindow() const { return m_bMiniWindow; }
    gfx::Texture* GetViewTexture() const { return m_pViewTexture; }
    const std::string& GetMeshPath() const { return m_wszProjectMesh; }
    /// The pass of "tAdvect2D" the next advection uses.
    int AdvectPass(bool bComputeDirections) const;
    /// The path without surrounding double quotes (an opening quote without a closing one runs
    /// to the end).
    static std::string StripQuotes(const std::string& path);
    /// The path with its last four characters (".nsp") replaced by `extension` (".nsc", ".x").
    static std::string CompanionPath(const std::string& path, const char* extension);
    /// The field aspect of a domain: (X/Y, 1) when Y < X, else (1, Y/X).
    static math::Vector2 DomainAspect(float x, float y);

    // Control IDs of the settings dialog.
    enum : int {
        IDC_MINIWINDOW = 1001,
        IDC_TOOL = 1002,
        IDC_RESET = 1003,
        IDC_EULER = 1004,
        IDC_EMBEDDED_RK = 1005,
        IDC_SHOW_RK_ERROR = 1006,
        IDC_MAX_ERROR_LABEL = 1007,
        IDC_MAX_ERROR = 1008,
        IDC_DEPTH_LABEL = 1009,
        IDC_DEPTH = 1010,
    };

protected:
    NSProject m_NSProject;
    NavierStokes2D m_NavierStokes;
    gfx::Texture* m_pViewTexture = nullptr; ///< the solver's, valid until its next device loss
    bool m_bMiniWindow = false;

    struct Advect2DHandles {
        gfx::EffectHandle tAdvect2D, startMatrix, tStartPos, f4FieldSize, fMaxError, tVField2D;
    } m_Advect2DFx;
    struct Structure2DHandles {
        gfx::EffectHandle tAdvect2D, tStreamDisplace2D, f4FieldSizeLD, fLineStepSize, tVField2D;
    } m_Structure2DFx;

    assets::Mesh* m_pProjectMesh = nullptr; ///< owned (reference counted)
    std::uint32_t m_dwProjectMeshSubsets = 0;
    std::string m_wszProjectMesh;
};
