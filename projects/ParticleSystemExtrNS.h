#pragma once
// The project of an ".extr" file: two live 2D Navier-Stokes simulations (each a ".nsp" project
// with its ".nsc" scene) placed as the front and back slice of one 3D particle box, plus a wind
// set by direction, elevation and speed and shown as a yellow arrow. The advection passes blend
// the two velocity fields across the depth and add the wind; the ".extr" file (ExtrusionFile.h)
// names the two subprojects and keeps the particle settings and the transfer function.
//
// Solver 0 belongs to the first subproject ("tVFieldA"), solver 1 to the second ("tVFieldB").
// Both share the linear-algebra context (quad and texture pool), which this project alone
// creates at every reset and releases once per lost device.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ParticleSystem.h"
#include "numerics/navierstokes/NSProject.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/assets/Mesh.h"
#include "projects/ExtrusionFile.h"

class ParticleSystemExtrNS : public ParticleSystem {
public:
    ParticleSystemExtrNS();
    ~ParticleSystemExtrNS() override;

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
    const char* GetProjectDescription() const override {
        return "Navier-Stokes 3D Extrusion Project";
    }
    const char* GetFileExtension() const override { return "extr"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    bool IsStructureStyleSupported(int iStyle) const override { return iStyle == 0 || iStyle == 1; }
    bool SupportsStructures() const override { return true; }

    // ---- own operations, in slot order ----------------------------------------------------
    /// "Reset Navier Stokes": both flows start again from their loaded initial state.
    virtual void ResetNavierStokes();
    /// One time step of slice `index` (0 or 1); the pressure emitters draw only while
    /// "Pressure Templates" is on.
    virtual bool StepSubproject(int index);
    /// The mini-window combo: the item's index becomes the view and both solvers' tool.
    virtual void SelectMiniWindowView(std::uint8_t index);
    /// "Enable Miniwindow": enables the view list to match.
    virtual void SetMiniWindow(bool bOn);
    /// One integration step of every structure (step `iStep`).
    virtual void AdvectLineStep(gfx::Device* pDevice, int iStep);
    /// "Show RK Error".
    virtual void SetShowRKError(bool bShow);
    /// The "Max Error" slider: n * 1e-5.
    virtual void SetMaxError(int n);
    /// (Re)loads the mesh "<project>.x" with its materials, when it exists.
    virtual HRESULT LoadProjectMesh();
    /// The ".extr" file read and checked into `*pOut` (both subproject files present); false
    /// with the reason in `*pWhy`. Nothing of the project changes.
    virtual bool ReadExtrusionFile(const std::string& path, ExtrusionRecord* pOut,
                                   std::string* pWhy);
    /// Loads subproject `index` from its ".nsp" and the ".nsc" beside it. Both files are read
    /// and checked first: a refused one leaves the running subproject whole (false, `*pWhy`).
    virtual bool LoadSubproject(const std::string& path, int index, std::string* pWhy);
    /// "Load NSP File": asks for the first and then the second subproject.
    virtual void OpenSubprojects();
    /// "Save Extrusion File": asks for a file name and saves the current state.
    virtual void SaveExtrusionFile();
    /// Keeps the full paths of both subprojects (an empty path: none).
    virtual void SetSubprojectNames(const std::string& first, const std::string& second);
    /// Puts a path to be saved into its name slot of `*pRecord` (0, 1 the subprojects, 2 the
    /// start geometry); the writer stores it relative to the file's folder, "%" when empty.
    virtual void WriteSubprojectName(ExtrusionRecord* pRecord, int slot,
                                     const std::string& path) const;
    virtual void SetWindDirection(int iDegrees);
    virtual void SetWindElevation(int iDegrees);
    /// `m_f4WindDir` from direction, elevation and speed.
    virtual void UpdateWindVector();
    virtual void SetWindSpeed(int iSpeed);
    /// The yellow wind arrow, while there is wind and an arrow mesh.
    virtual void RenderWindArrow();

    // ---- read access for tests and the application --------------------------------------------
    NavierStokes2D& GetSolver(int index) { return m_NavierStokes[std::size_t(index)]; }
    NSProject& GetNSProject(int index) { return m_NSProject[std::size_t(index)]; }
    const std::string& GetSubprojectPath(int index) const {
        return m_wstrSubproject[std::size_t(index)];
    }
    const math::Matrix& GetFieldScaleMatrix() const { return m_mFieldScale; }
    const math::Vector4& GetFieldSize() const { return m_f4FieldSize; }
    const math::Vector2& GetFieldAspect() const { return m_vFieldAspect; }
    const math::Vector4& GetWindDir() const { return m_f4WindDir; }
    float GetMaxError() const { return m_fMaxError; }
    bool GetMiniWindow() const { return m_bMiniWindow; }
    int GetMiniWindowView() const { return m_iMiniWindowView; }
    int GetToolItems() const { return m_iToolItems; }
    int GetViewSlice() const { return m_iViewSlice; }
    bool GetPressureTemplates() const { return m_bPressureTemplates; }
    bool HasArrowMesh() const { return m_pArrowMesh != nullptr; }
    const std::string& GetMeshPath() const { return m_wszProjectMesh; }
    /// The pass of "tAdvect2DExtr" the next advection uses.
    int AdvectPass(bool bComputeDirections) const;
    /// What the mini window shows now: the texture (null: nothing) and the technique (null:
    /// "tMiniWin").
    struct MiniWindowSource {
        gfx::Texture* texture = nullptr;
        gfx::EffectHandle technique;
    };
    MiniWindowSource GetMiniWindowSource() const;
    /// The record of the current state, with the subprojects and the start geometry as full
    /// paths (what "Save Extrusion File" writes).
    ExtrusionRecord CurrentRecord() const;
    /// The arrow mesh's path, as the program's data folders resolve it.
    static constexpr const char* kArrowMeshPath = "Media\\arrow.x";

    // Control IDs of the settings dialog.
    enum : int {
        IDC_MINIWINDOW = 1,
        IDC_VIEW = 2,
        IDC_SECOND_SLICE = 3,
        IDC_RESET = 4,
        IDC_EULER = 5,
        IDC_EMBEDDED_RK = 6,
        IDC_SHOW_RK_ERROR = 7,
        IDC_MAX_ERROR_LABEL = 8,
        IDC_MAX_ERROR = 9,
        IDC_WIND_DIRECTION_LABEL = 10,
        IDC_WIND_DIRECTION = 11,
        IDC_WIND_ELEVATION_LABEL = 12,
        IDC_WIND_SPEED_LABEL = 13,
        IDC_WIND_ELEVATION = 14,
        IDC_WIND_SPEED = 15,
        IDC_LOAD_NSP = 16,
        IDC_SAVE_EXTR = 17,
        IDC_PRESSURE_TEMPLATES = 18,
    };

protected:
    /// The three files of a subproject read and checked, not yet applied.
    struct CheckedSubproject {
        std::string nsp;
        std::string nsc;
    };
    bool CheckSubproject(const std::string& path, CheckedSubproject* pOut, std::string* pWhy) const;
    /// Aspect, field scale and field size from the first solver's domain and grid.
    void UpdateFieldBox();
    void ReleaseMeshes();

    std::array<NSProject, 2> m_NSProject;
    std::array<NavierStokes2D, 2> m_NavierStokes;
    /// The solver has been put on the project's device (by loading a subproject into it): from
    /// then on the device operations carry it, also when the project as a whole did not load.
    std::array<bool, 2> m_bSolverOnDevice{false, false};
    gfx::Texture* m_pViewTexture = nullptr; ///< a solver's, valid until its next device loss
    bool m_bMiniWindow = false;
    int m_iMiniWindowView = 0;
    int m_iToolItems = 0;
    int m_iViewSlice = 0;
    int m_iWindDirection = 0; ///< degrees, 0 to 359
    int m_iWindElevation = 0; ///< degrees, -90 to 89; positive blows downwards
    int m_iWindSpeed = 0;     ///< 0 to 100
    math::Vector4 m_f4WindDir{0.0f, 0.0f, 0.0f, 0.0f};
    assets::Mesh* m_pArrowMesh = nullptr; ///< owned (reference counted)
    std::uint32_t m_dwArrowSubsets = 0;
    std::string m_strArrowMesh = kArrowMeshPath;
    bool m_bArrowMissingReported = false;
    bool m_bPressureTemplates = true;

    struct AdvectExtrHandles {
        gfx::EffectHandle tAdvect2DExtr, startMatrix, tStartPos, f4FieldSize, fMaxError, tVFieldA,
            tVFieldB, f4WindDir;
    } m_AdvectExtrFx;
    struct StructureExtrHandles {
        gfx::EffectHandle tAdvect2DExtr, tStreamDisplace2DExtr, f4FieldSizeLD, fLineStepSize,
            tVFieldA, tVFieldB, f4WindDir;
    } m_StructureExtrFx;

    assets::Mesh* m_pProjectMesh = nullptr; ///< owned (reference counted)
    std::string m_wszProjectMesh;
    std::uint32_t m_dwProjectMeshSubsets = 0;
    std::vector<assets::Material> m_pProjectMaterials;
    std::array<std::string, 2> m_wstrSubproject; ///< full ".nsp" paths; empty: none
};
