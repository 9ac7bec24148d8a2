#pragma once
// The project of a ".ground" file: particles moving over a terrain given as a height map. The
// terrain is a decimated triangle mesh coloured by a height palette, modulated by a repeated
// detail texture and lit from a settable direction; the particles keep to the surface and gain
// the part of an external force and an acceleration along it (see "tAdvect2DHF" in
// particle.fx). Every particle starts with its own direction drawn around a main direction.
//
// The height map is kept at its own size W x H (no rounding to powers of two); its CPU copy is
// the master from which the height/normal texture, the terrain and a saved file are made, so a
// device reset never re-reads a file that may have changed or gone.
#include "core/ParticleSystem.h"
#include "platform/assets/Image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ParticleSystem2DHF : public ParticleSystem {
public:
    ParticleSystem2DHF();
    ~ParticleSystem2DHF() override;

    /// The base class's device check.
    static bool IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format adapterFormat);

    // ---- own virtual operations, in slot order ------------------------------------------
    /// Reads the project file and builds everything; shows what failed.
    virtual HRESULT LoadProjectData();
    /// The ".ground" reader: false when the file cannot be opened or is refused (the reason in
    /// GetLoadError()); the members change only for a file that is accepted.
    virtual bool LoadProjectFile();
    virtual HRESULT LoadHeightMap(const char* pPath);
    virtual HRESULT LoadPaletteTexture(const char* pPath);
    virtual HRESULT LoadDetailTexture(const char* pPath);
    virtual HRESULT CreateGeometry(gfx::Device* pDevice);
    virtual HRESULT CreateNormalMap();
    virtual void RenderHeightField(gfx::Device* pDevice);
    virtual void GenerateStartDirections();
    virtual void OnSaveProject();
    virtual void OnLoadHeightField();
    virtual void OnLoadPalette();
    virtual void OnLoadDetailTexture();
    virtual void OnLoadSprite();
    virtual void SetMiniWindow(bool bOn);
    /// The ".ground" writer with its four side files; true when all five were written. Each
    /// file goes to a temporary name first, and only when all are written do they replace the
    /// old ones, so a failed save leaves the previous project whole.
    virtual bool SaveProjectFile(const char* pPath);
    virtual void SetMiniWindowView(int iView);

    // ---- overrides ---------------------------------------------------------------------------
    const char* GetProjectDescription() const override { return "Height Field Project"; }
    const char* GetFileExtension() const override { return "ground"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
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

    // ---- dialog ------------------------------------------------------------------------------
    /// Writes the members into the controls (after a load).
    void UpdateSettingsControls();
    /// Reductions 2^ex x 2^ey; refused when they leave fewer than two vertices along a side.
    void SetGeometryReduction(int ex, int ey);
    /// Ignored for 0 (and non-finite values) and for the current value.
    void SetHeightScale(float v);

    /// The mean height (red / 255) over the reduction block of vertex (x, y), times the height
    /// scale; `pPixels` is the height map, W texels per row.
    float SampleHeight(const std::uint32_t* pPixels, int x, int y) const;
    /// The encoded normal of texel (x, y) of the height map (x, y inside its border): the
    /// green, blue and alpha bytes of the height/normal map.
    std::array<std::uint32_t, 3> ComputeNormal(const std::uint32_t* pPixels, int x, int y) const;

    // ---- read access for the application and the tests -----------------------------------------
    int GetHeightMapWidth() const { return m_iMapWidth; }
    int GetHeightMapHeight() const { return m_iMapHeight; }
    const std::vector<std::uint32_t>& GetHeightNormalTexels() const { return m_HeightTexels; }
    int GetTerrainVertexCountX() const { return m_iTerrainX; }
    int GetTerrainVertexCountY() const { return m_iTerrainY; }
    const std::string& GetLoadError() const { return m_strLoadError; }

    // Control IDs of the settings dialog.
    enum : int {
        IDC_MINIWINDOW = 0,
        IDC_MINIWINDOW_VIEW = 1,
        IDC_ATTENUATION_LABEL = 2,
        IDC_ATTENUATION = 3,
        IDC_DIRECTION_LABEL = 4,
        IDC_DIRECTION_X = 5,
        IDC_DIRECTION_Y = 6,
        IDC_DIRECTION_Z = 7,
        IDC_DISTURBANCE_LABEL = 8,
        IDC_DISTURBANCE_X = 9,
        IDC_DISTURBANCE_Y = 10,
        IDC_DISTURBANCE_Z = 11,
        IDC_ACC_LABEL = 12,
        IDC_ACC_X = 13,
        IDC_ACC_Y = 14,
        IDC_ACC_Z = 15,
        IDC_FORCE_LABEL = 16,
        IDC_FORCE_X = 17,
        IDC_FORCE_Y = 18,
        IDC_FORCE_Z = 19,
        IDC_LIGHT_LABEL = 20,
        IDC_LIGHT_X = 21,
        IDC_LIGHT_Y = 22,
        IDC_LIGHT_Z = 23,
        IDC_REDUCTION_LABEL = 24,
        IDC_REDUCTION_X = 25,
        IDC_REDUCTION_Y = 26,
        IDC_LOAD_HEIGHTFIELD = 27,
        IDC_LOAD_PALETTE = 28,
        IDC_LOAD_SPRITE = 29,
        IDC_LOAD_DETAIL = 30,
        IDC_SAVE_PROJECT = 31,
        IDC_HEIGHT_SCALE_LABEL = 32,
        IDC_HEIGHT_SCALE = 33,
        IDC_DETAIL_SCALE_LABEL = 34,
        IDC_DETAIL_SCALE_X = 35,
        IDC_DETAIL_SCALE_Y = 36,
        IDC_DRAW_GEOMETRY = 37,
    };

protected:
    /// The height-map texture made from the CPU copy (W x H, one level).
    HRESULT UploadHeightMap();
    /// Palette and detail textures from their CPU images.
    HRESULT UploadPalette();
    HRESULT UploadDetail();
    /// Field size and scale from W, H and the height scale.
    void UpdateFieldPlacement();
    /// Reductions brought within what the map allows (the largest usable one when too large).
    void ClampReductions();
    /// The slider ranges and positions and the reduction label after a map change.
    void UpdateReductionControls(bool bLoadedFormat);
    /// Start directions into the system-memory copy and the start-direction target (when they
    /// exist).
    HRESULT FillStartDirTextures();

    std::string m_wstrProjectPath;
    gfx::Ref<gfx::VertexBuffer> m_pGeometryVB;
    gfx::Ref<gfx::IndexBuffer> m_pGeometryIB;
    gfx::Ref<gfx::Texture> m_pHeightMap;
    gfx::Ref<gfx::Texture> m_pPaletteTexture;
    gfx::Ref<gfx::Texture> m_pDetailTexture;
    std::string m_wstrHeightMapPath;
    std::string m_wstrPalettePath;
    std::string m_wstrDetailPath;
    std::string m_wstrSpritePath;
    math::Vector4 m_f4ParticleDirection{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 m_f4DirectionDisturbance{0.0f, 0.0f, 0.0f, 0.0f};
    /// External force; w carries the height scale to the advection pass.
    math::Vector4 m_f4ExtForce{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 m_f4ExtAcc{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 m_f4LightDir{0.0f, 0.7f, 0.7f, 1.0f};
    math::Vector4 m_f4DetailScale{20.0f, 20.0f, 0.0f, 0.0f};
    int m_iMiniWindowView = 0; ///< 0 height/normal map, 1 start directions
    int m_iReductionX = 1;
    int m_iReductionY = 1;
    float m_fHeightScale = 1.0f;
    float m_fAttenuation = 0.5f;
    std::vector<math::Vector4> m_pStartDirections; ///< one per particle, row by row
    gfx::Ref<gfx::Texture> m_pStartDirTexture;
    gfx::Ref<gfx::Surface> m_pStartDirSurface; ///< level 0 of the start-direction target
    gfx::Ref<gfx::Texture> m_pStartDirSysTexture;
    gfx::Ref<gfx::Surface> m_pStartDirSysSurface;
    bool m_bMiniWindow = false;
    bool m_bDrawGeometry = true;

    // CPU copies: the height/normal map (W x H), palette and detail as loaded.
    std::vector<std::uint32_t> m_HeightTexels;
    int m_iMapWidth = 0;
    int m_iMapHeight = 0;
    assets::Image m_PaletteImage;
    assets::Image m_DetailImage;
    int m_iTerrainX = 0; ///< vertices per terrain row (0: no terrain)
    int m_iTerrainY = 0; ///< terrain rows
    std::string m_strLoadError;

    struct HeightFieldHandles {
        gfx::EffectHandle tHeightMap, tAdvect2DHF, startMatrix, fExtForce, fExtAcc, tStartPos,
            tStartDir, f4FieldSize, tDetailTexture, fLightDir, tHeightTexture, tHeightNormalMap,
            fDetailScale;
    } m_HeightFieldFx;
};
