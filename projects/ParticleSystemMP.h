#pragma once
// The project of a ".multi" file: particles start from the user's emitters (boxes of start
// positions, each with a main direction and a spread) and fly under an external force and an
// acceleration ("tAdvectMP" in particle.fx). There is no vector field and no scene geometry;
// the field box is 128 units along each axis. With collisions on, the collision step updates
// both the positions and the directions.
#include "core/ParticleSystem.h"
#include "projects/Emitter/MultiFile.h"

#include <string>
#include <vector>

class ParticleSystemMP : public ParticleSystem {
public:
    ParticleSystemMP();
    ~ParticleSystemMP() override;

    // ---- own virtual operations, in slot order ------------------------------------------
    /// Reads the project file and sets the particles up; shows what failed.
    virtual HRESULT LoadProjectData();
    /// The ".multi" reader: false when the file cannot be opened or is refused (the reason in
    /// GetLoadError()); the members change only for a file that is accepted.
    virtual bool LoadProjectFile();
    virtual void GenerateStartDirections();
    virtual void OnSaveProject();
    virtual void OnLoadSprite();
    virtual void ReadEmitterDirection();
    virtual void ReadEmitterPosition();
    virtual void AddEmitter();
    virtual void ShowSelectedEmitter();
    virtual void FillEmitterList();
    /// Removes the selected emitter; nothing without one.
    virtual void DeleteEmitter();
    virtual void SetMiniWindow(bool bOn);
    virtual void UpdateSettingsControls();
    /// The ".multi" writer with its sprite; true when both were written. Each goes to a
    /// temporary name first and replaces the old file only when both are written.
    virtual bool SaveProjectFile(const char* pPath);
    virtual void SetMiniWindowView(int iView);

    // ---- overrides ---------------------------------------------------------------------------
    const char* GetProjectDescription() const override { return "Multi Source Project"; }
    const char* GetFileExtension() const override { return "multi"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    void CollideParticles() override;
    HRESULT RestartParticles() override;
    void RenderGeometry(gfx::Device* pDevice) override;
    HRESULT CreateParticleTextures(gfx::Device* pDevice) override;
    HRESULT CreateParticleRenderTargets(gfx::Device* pDevice) override;
    void ReleaseParticleRenderTargets() override;
    void ReleaseParticleTextures() override;
    void ResizeParticles(int iWidth, int iHeight) override;
    bool NeedsParticleDirections() const override { return true; }
    void AppendSortedRecords(std::vector<SortedRecord>& records) override;
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;

    // ---- start data, shared with the tests -------------------------------------------------
    /// Start records of `count` particles, particle k from emitter k mod n: each of x, y, z is
    /// position + (0.5 - r / 32767) x disturbance with a fresh os::rand() r, w = 0.3 + 0.7 r /
    /// 32767 with a fourth r; (0, 0, 0) without emitters. `pTransformed` gets (x, y, z, 1) x
    /// mSample with w kept.
    static void BuildStartPositions(const std::vector<Emitter>& emitters, std::size_t count,
                                    const math::Matrix& mSample, std::vector<math::Vector4>* pRaw,
                                    std::vector<math::Vector4>* pTransformed);
    /// Start directions of `count` particles: direction + (0.5 - r / 32767) x disturbance per
    /// component from emitter k mod n, w = 0; zero without emitters.
    static void BuildStartDirections(const std::vector<Emitter>& emitters, std::size_t count,
                                     std::vector<math::Vector4>* pOut);

    // ---- read access for the application and the tests -----------------------------------------
    const std::vector<Emitter>& GetEmitters() const { return m_Emitters; }
    const std::vector<math::Vector4>& GetStartDirections() const { return m_pStartDirections; }
    const std::string& GetLoadError() const { return m_strLoadError; }
    const std::string& GetSpritePath() const { return m_wstrSpritePath; }
    math::Vector4 GetExtForce() const { return m_f4ExtForce; }
    math::Vector4 GetExtAcc() const { return m_f4ExtAcc; }
    int GetMiniWindowView() const { return m_iMiniWindowView; }
    bool GetMiniWindow() const { return m_bMiniWindow; }
    /// The index of the selected emitter; -1 without one.
    int GetSelectedEmitter();

    // Control IDs of the settings dialog.
    enum : int {
        IDC_MINIWINDOW = 4000,
        IDC_MINIWINDOW_VIEW = 4001,
        IDC_EMITTER_LIST = 4002,
        IDC_DIRECTION_LABEL = 4003,
        IDC_DIRECTION_X = 4004,
        IDC_DIRECTION_Y = 4005,
        IDC_DIRECTION_Z = 4006,
        IDC_DIR_DISTURBANCE_LABEL = 4007,
        IDC_DIR_DISTURBANCE_X = 4008,
        IDC_DIR_DISTURBANCE_Y = 4009,
        IDC_DIR_DISTURBANCE_Z = 4010,
        IDC_POSITION_LABEL = 4011,
        IDC_POSITION_X = 4012,
        IDC_POSITION_Y = 4013,
        IDC_POSITION_Z = 4014,
        IDC_POS_DISTURBANCE_LABEL = 4015,
        IDC_POS_DISTURBANCE_X = 4016,
        IDC_POS_DISTURBANCE_Y = 4017,
        IDC_POS_DISTURBANCE_Z = 4018,
        IDC_ACC_LABEL = 4019,
        IDC_ACC_X = 4020,
        IDC_ACC_Y = 4021,
        IDC_ACC_Z = 4022,
        IDC_FORCE_LABEL = 4023,
        IDC_FORCE_X = 4024,
        IDC_FORCE_Y = 4025,
        IDC_FORCE_Z = 4026,
        IDC_LOAD_SPRITE = 4027,
        IDC_SAVE_PROJECT = 4028,
        IDC_ADD_EMITTER = 4029,
        IDC_DELETE_EMITTER = 4030,
    };
    /// The 12 emitter edit boxes in the order of an emitter's values.
    static constexpr int kEmitterEdits[12] = {
        IDC_DIRECTION_X,       IDC_DIRECTION_Y,       IDC_DIRECTION_Z,       IDC_DIR_DISTURBANCE_X,
        IDC_DIR_DISTURBANCE_Y, IDC_DIR_DISTURBANCE_Z, IDC_POSITION_X,        IDC_POSITION_Y,
        IDC_POSITION_Z,        IDC_POS_DISTURBANCE_X, IDC_POS_DISTURBANCE_Y, IDC_POS_DISTURBANCE_Z};

protected:
    /// Start directions into the system-memory copy and the start-direction target (when they
    /// exist).
    HRESULT FillStartDirTextures();
    /// The sprite from m_wstrSpritePath, the program's own sprite when it cannot be read;
    /// false then.
    bool LoadSpriteOrDefault();

    std::string m_wstrProjectPath;
    std::string m_wstrSpritePath;
    math::Vector4 m_f4ExtForce{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 m_f4ExtAcc{0.0f, 0.0f, 0.0f, 1.0f};
    int m_iMiniWindowView = 0; ///< 0 colours .. 4 start directions
    gfx::Ref<gfx::Texture> m_pStartDirSysTexture;
    gfx::Ref<gfx::Surface> m_pStartDirSysSurface;
    std::vector<math::Vector4> m_pStartDirections; ///< one per particle, row by row
    gfx::Ref<gfx::Texture> m_pStartDirTexture;
    gfx::Ref<gfx::Surface> m_pStartDirSurface; ///< level 0 of the start-direction target
    bool m_bMiniWindow = false;
    /// A sort has moved particles away from the texels their seeds were drawn for: texel k no
    /// longer holds a particle of emitter k % count, so start positions and directions are
    /// drawn again together.
    bool m_bSeedsSorted = false;
    std::vector<Emitter> m_Emitters;
    std::string m_strLoadError;
    /// RestartParticles' working copies: the start positions as drawn and through m_mSample.
    std::vector<math::Vector4> m_StartPositionsRaw;
    std::vector<math::Vector4> m_StartPositionsTransformed;

    struct MultiSourceHandles {
        gfx::EffectHandle tAdvectMP, startMatrix, fExtForce, fExtAcc, tStartPos, tStartDir,
            f4FieldSize;
    } m_MultiFx;
};
