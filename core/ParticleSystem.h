#pragma once
// The abstract project: particle state on the GPU, the per-frame passes, particle and structure
// drawing, the transfer function, the start geometry, the device life cycle and the
// "Project Settings" dialog. A project class adds the vector field (or the means to compute one)
// and supplies the advection step, the project-file loader, its description and its extension.
//
// This file holds the whole interface with its defaults and the operations that work on the
// class's own state. The GPU state and passes are filled in by the particle-state work; their
// bodies are marked "particle state:" where they are still minimal.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/spriteTexture.h"
#include "platform/framework/CDXUTDialog.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Math.h"
#include "platform/os/Result.h"

namespace assets {
class Mesh;
struct Material;
} // namespace assets

class BitonicGeometrySorter;
class SpriteTextureAtlas;
class Vistrel;

class ParticleSystem;

/// The current project (owned by the application; null while none is open).
extern ParticleSystem* g_pParticleSystem;
/// The application's shared dialog resource manager; set before the first project exists.
extern CDXUTDialogResourceManager* g_pDialogResourceManager;

class ParticleSystem {
public:
    /// One start record: position in the unit seeding cube (x, y, z) and lifetime factor (w),
    /// as half floats.
    using Half4 = std::array<math::Float16, 4>;

    ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // ---- virtual operations, in slot order ------------------------------------------------

    virtual HRESULT CreateLambda2Effect();
    virtual void OnResetLambda2Effect();
    virtual void ReleaseLambda2Effect();
    virtual void OnLostLambda2Effect();
    virtual HRESULT DepthSortParticlesNoReorder();
    virtual HRESULT DepthSortParticles();
    virtual void BuildCollisionCells();
    virtual void CollideParticles();
    virtual void HandleCollisions();
    /// One advection step of all particles into the position target that is not current.
    virtual void Advect(gfx::Device* pDevice, bool bComputeDirections) = 0;
    virtual void ComputeLambda2Colors();
    virtual void GeneratePointLighting();
    /// Advances a time-varying field; true when the field changed.
    virtual bool UpdateField();
    virtual HRESULT FillFloat4Textures(const void* pData, int iIgnored, gfx::Texture* pTextureA,
                                       gfx::Texture* pTextureB);
    virtual HRESULT FillHalf4Textures(const void* pData, int iIgnored, gfx::Texture* pTextureA,
                                      gfx::Texture* pTextureB);
    virtual HRESULT CreateParticleVertexBuffers(gfx::Device* pDevice, int iWidth, int iHeight);
    virtual HRESULT FillColorTexture(const std::uint32_t* pData, gfx::Device* pDevice);
    virtual HRESULT RestartParticles();
    virtual HRESULT InitParticles(bool bFlat);
    virtual HRESULT CreateParticleTextures(gfx::Device* pDevice);
    virtual HRESULT CreateParticleRenderTargets(gfx::Device* pDevice);
    virtual void ReleaseParticleRenderTargets();
    virtual void ReleaseParticleTextures();
    virtual HRESULT RenderMiniWindow(gfx::Device* pDevice, gfx::Texture* pTexture,
                                     gfx::EffectHandle hTechnique);
    virtual void RenderGeometry(gfx::Device* pDevice);
    virtual void RenderParticles(gfx::Device* pDevice);
    virtual void RenderStructures(gfx::Device* pDevice);
    virtual void AdvectStructures(gfx::Device* pDevice);
    virtual void PreProcessAlignment(gfx::Device* pDevice);
    virtual void ExtractColors();
    /// True when an entry of the list has exactly these x, y and z.
    virtual bool ContainsPosition(float x, float y, float z, const math::Vector4* pList,
                                  int iCount) const;
    virtual void ResetSpriteAtlas();
    virtual void InitGUI(CDXUTDialogResourceManager* pManager);
    virtual void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl);
    virtual void RebuildStructures();
    virtual void CopyToLineTexture(gfx::Device* pDevice, int iStep, int iPass,
                                   gfx::Surface* pTarget, gfx::Texture* pSource);
    virtual void ReleaseStructures();
    virtual HRESULT CreateStructures();
    virtual void CreateReflectTexture();
    virtual void ReleaseReflectTexture();
    virtual bool NeedsParticleDirections() const;
    virtual HRESULT UpdateStartMatrix();
    virtual HRESULT LoadMeshWithMaterials(const char* pPath, assets::Mesh** ppMesh,
                                          std::vector<assets::Material>* pMaterials);
    virtual HRESULT LoadMesh(const char* pPath, assets::Mesh** ppMesh);
    virtual bool GenerateStartPositions();
    virtual HRESULT UploadTransferFunction();
    virtual void CreateSpriteAtlas(bool bParameter);
    virtual int GetStructurePass() const;
    virtual ~ParticleSystem();
    /// The project kind's name, shown in the settings caption (static text).
    virtual const char* GetProjectDescription() const = 0;
    /// The project file extension without the dot (static text).
    virtual const char* GetFileExtension() const = 0;
    virtual HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc);
    virtual HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc);
    virtual void OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime);
    virtual void OnFrameRender(gfx::Device* pDevice, double fTime, float fElapsedTime);
    virtual void OnLostDevice();
    virtual void OnDestroyDevice();
    virtual HRESULT CreateEffects(gfx::Device* pDevice);
    /// Keeps the application's current surfaces for the frame; the caller's references are
    /// handed over and given back by ReleaseBackBufferSurfaces.
    virtual void SetBackBufferSurfaces(gfx::Ref<gfx::Surface> pDepthStencil,
                                       gfx::Ref<gfx::Surface> pColor);
    virtual void ReleaseBackBufferSurfaces();
    /// Loads the project file; sets the loaded flag when the data are ready. A project class
    /// reports its own failures to the user.
    virtual bool LoadProject(const char* pPath) = 0;
    virtual void SetWorldViewMatrices(const math::Matrix& mWorld, const math::Matrix& mView);
    virtual void SetProjectionMatrix(const math::Matrix& mProjection);
    virtual void SetSampleMatrix(math::Matrix mSample);
    virtual void GetSampleMatrix(math::Matrix* pOut) const;
    virtual void SetParticleVertexCount(int iCount);
    virtual int GetParticleVertexCount() const;
    virtual void ResizeParticles(int iWidth, int iHeight);
    virtual void SetParticleCount(int iWidth, int iHeight);
    virtual void SetParticleCountTotal(int n);
    virtual int GetParticleCount() const;
    virtual void GetParticleTextureSize(int* pSize) const;
    virtual void GetFieldWorldMatrix(math::Matrix* pOut) const;
    virtual bool IsLoaded() const;
    virtual void SetParticleParameters(int iPointSize, int iMaxPointSize, int iLifetime);
    virtual void GetParticleParameters(int* pPointSize, int* pMaxPointSize,
                                       int* pLifetime) const;
    virtual void SetDepthSort(bool b);
    virtual bool GetDepthSort() const;
    virtual void SetPointSprites(bool b);
    virtual bool GetPointSprites() const;
    virtual void SetLambda2(bool b);
    virtual bool GetLambda2() const;
    virtual bool SupportsLambda2() const;
    virtual void SetUseColor(bool b);
    virtual bool GetUseColor() const;
    virtual void SetPositionColor(bool b);
    virtual bool GetPositionColor() const;
    virtual float GetTransparency() const;
    virtual void SetTransparency(float f);
    virtual int GetLambda2Scale() const;
    virtual void SetLambda2Scale(int i);
    virtual float GetAlignedParticleScale() const;
    virtual void SetAlignedParticleScale(float f);
    virtual void SetLifetimeVariance(float f);
    virtual float GetLifetimeVariance() const;
    virtual bool GetShadedPoints() const;
    virtual void SetShadedPoints(bool b);
    virtual void SetAdvect(bool b);
    virtual bool GetAdvect() const;
    virtual void SetCollisions(bool b);
    virtual float GetCollisionDistance() const;
    virtual void SetCollisionDistance(float f);
    virtual void SetDepthSortNoReorder(bool b);
    virtual bool GetDepthSortNoReorder() const;
    virtual bool IsStructureStyleSupported(int iStyle) const;
    virtual bool SupportsStructures() const;
    virtual bool SupportsDrawBoth() const;
    virtual int GetDrawMode() const;
    virtual void SetDrawMode(int iMode);
    virtual int GetStructureStyle() const;
    virtual void SetStructureStyle(int iStyle);
    virtual void SetStructureLength(int iLength);
    virtual int GetStructureLength() const;
    virtual void SetStructureCount(int x, int y);
    virtual int GetStructureCount() const;
    virtual void SetStepSize(float f);
    virtual float GetBallRibbonSize() const;
    virtual void SetBallRibbonSize(float f);
    virtual float GetAlignedAmbient() const;
    virtual void SetAlignedAmbient(float f);
    virtual float GetCurlScale() const;
    virtual void SetCurlScale(float f);
    virtual void SetRandomStructureStart(bool b);
    virtual bool GetRandomStructureStart() const;
    virtual void SetLazyLines(bool b);
    virtual bool GetLazyLines() const;
    virtual void SetShadedLines(bool b);
    virtual bool GetShadedLines() const;
    virtual void SetAtlasResolution(int i);
    virtual int GetAtlasResolution() const;
    virtual void SetAtlasViewCount(int i);
    virtual int GetAtlasViewCount() const;
    virtual void SetAtlasMesh(const char* pPath);
    virtual void SetShowStartGeometry(bool b);
    virtual bool GetShowStartGeometry() const;
    virtual void SetAlignedSprites(bool b);
    virtual void LoadSpriteTexture(const char* pPath);
    virtual void SetRandomStart(bool b);
    virtual bool GetRandomStart() const;
    virtual void SetColorPalette(bool b);
    virtual bool GetColorPalette() const;
    /// Copies the path (null: none, the regular start grid) and generates the start positions;
    /// false when a mesh was named and could not be loaded.
    virtual bool SetStartGeometry(const char* pPath);
    /// The transfer-function texture (not a new reference).
    virtual gfx::Texture* GetTransferFunctionTexture() const;
    virtual HRESULT ReadBackTransferFunction();
    virtual void ResetParticles();
    virtual void GetFieldViewMatrices(math::Matrix* pClip, math::Matrix* pView,
                                      math::Matrix* pViewInvTrans) const;
    /// (1/sx, 1/sy, 1/sz) of the field scale; returns pOut.
    virtual math::Vector3* GetInverseFieldScale(math::Vector3* pOut) const;
    virtual void UpdateVistrelField();
    /// The application's focus+context renderer (not owned; null when there is none). Set it
    /// before UpdateVistrelField.
    void SetVistrel(Vistrel* pVistrel) { m_pVistrel = pVistrel; }
    virtual bool SupportsTimeDependentData() const;
    virtual HRESULT CreateTimeDependentTargets(gfx::Device* pDevice);
    virtual void ReleaseTimeDependentTargets();
    virtual void ComputeTimeDependentData(gfx::Device* pDevice);
    virtual void SetTimeDependentColoring(gfx::Device* pDevice, bool bOn, int iColorMode);
    virtual bool IsTimeDependentColoring() const;
    virtual void ResetColorMode();
    /// A per-particle texture that the depth and cell sorts reorder with the positions.
    struct SortedRecord {
        gfx::Ref<gfx::Texture>* texture;
        gfx::Ref<gfx::Surface>* surface;
    };
    /// Appends a project's own per-particle render targets, which the sorts must reorder so
    /// that every texel still describes the same particle; the base has none of its own.
    virtual void AppendSortedRecords(std::vector<SortedRecord>& records);

    // ---- non-virtual operations -----------------------------------------------------------

    bool DrawsParticles() const { return m_iDrawMode == 0 || m_iDrawMode == 2; }
    bool DrawsStructures() const { return m_iDrawMode == 1 || m_iDrawMode == 2; }

    /// Static device check: shader model 3 and the three float texture formats.
    static bool IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format adapterFormat);

    /// Routes a window message to the current project's settings dialog.
    static bool StaticMsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static void StaticOnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl,
                                 void* pUserContext);
    static void CenterSettingsDialog(int iCenterX);
    /// The project's "Project Settings" dialog (the application anchors and draws it).
    CDXUTDialog& GetSettingsDialog() { return m_SettingsDialog; }
    void ReadEditBoxFloat(int nControlID, float* pOut);
    float GetEditBoxFloat(int nControlID);
    /// The edit box's text as a number when the whole text (blanks around it aside) is one
    /// finite number; otherwise false and *pOut as it was.
    bool ReadEditBoxNumber(int nControlID, float* pOut);
    void SetLoadedBlocksLabel(int n);
    void SetLabelFloat(const char* pPrefix, int nControlID, float fValue);
    void SetFieldSizeLabel(int nControlID, int x, int y, int z, const char* pSuffix);

    HRESULT BeginPerPixelLightingMatrices(math::Matrix mViewProj, math::Matrix mViewInvTrans,
                                          const assets::Material& material,
                                          math::Vector4 vLight);
    HRESULT BeginPerPixelLightingMaterial(const assets::Material& material,
                                          math::Vector4 vLight);
    HRESULT BeginPerPixelLightingColors(math::Vector4 vDiffuse, math::Vector4 vSpecular,
                                        math::Vector4 vAmbient, math::Vector4 vLight);
    HRESULT BeginPerPixelLighting(math::Matrix mViewProj, math::Matrix mViewInvTrans,
                                  math::Vector4 vDiffuse, math::Vector4 vSpecular,
                                  math::Vector4 vAmbient, math::Vector4 vLight);
    HRESULT EndPerPixelLighting();

    /// Replaces *ppMesh by the mesh at `path` and sets *pSubsets to its subset count. The mesh
    /// stays empty (S_OK) without a path, a file or a device; a failed load returns its code.
    HRESULT LoadOptionalMesh(const std::string& path, assets::Mesh** ppMesh, unsigned* pSubsets);

    // ---- arithmetic of the particle state, shared with the tests ---------------------------

    /// Largest side of a particle texture (the device's texture limit) and largest particle
    /// count (seven float targets of 4M particles take about 450 MB).
    static constexpr int kMaxParticleTextureSide = 16384;
    static constexpr int kMaxParticles = 1 << 22;
    /// A particle texture size from any source: sides rounded down to powers of two; 0 x 0
    /// (refused) for sides below 1 and for more than kMaxParticles particles.
    static void ClampParticleTextureSize(int* pWidth, int* pHeight);
    /// The 128 x 128 A8R8G8B8 line-lighting table (row i, column j).
    static void BuildReflectTable(std::uint32_t* pTexels);
    /// The 256 x 1 cosine table of the lambda-2 eigenvalues.
    static void BuildCosineTable(math::Vector4* pTexels);
    /// The pass of "tDisplace" for the drawing flags.
    static int DisplacePass(bool bPointSprites, bool bUseColor, bool bAlignedSprites,
                            bool bPositionColor, bool bColorPalette);
    /// The mini-window placement for a back buffer and the data's aspect.
    static math::Matrix MiniWindowMatrix(int iWidth, int iHeight, float fAspectX,
                                         float fAspectY);
    /// Cells per row (a) and rows (r) of the line position texture for structures of L steps.
    static void ComputeLineLayout(int iLength, int* pCellsPerRow, int* pRows);
    /// The distinct positions (first three floats of each vertex, compared exactly) in vertex
    /// order, w = 0; expected linear time in the vertex count.
    static std::vector<math::Vector4> DistinctPositions(const void* pVertices,
                                                        std::uint32_t iStride,
                                                        std::uint32_t iCount);
    /// Moves and scales positions into the unit cube from the origin (the longest side exactly
    /// 1; a single point goes to the origin) and returns the matrix that does it.
    static math::Matrix NormaliseStartPositions(std::vector<math::Vector4>* pPositions);
    /// Index of a start position for a random draw among iCount positions: one draw below
    /// 32768 positions, two combined above, so every position can be picked.
    static int PickStartPosition(int iCount);
    /// Seeds of n structures in the unit cube (w = 1), random or on a lattice of cell centres.
    static std::vector<math::Vector4> BuildStructureSeeds(int iCount, bool bRandom);

    // ---- effect handles ----------------------------------------------------------------------

    struct ParticleEffectHandles {
        gfx::EffectHandle tDisplace, tMiniWin, tMiniWinPoint, tGeneratePointLigthing,
            tPreProcessAlignment, tExtractColors, tComputeTimeDependentData, tCopyTDV2ColorTex,
            tPerPixelLighting;
        gfx::EffectHandle tAlignPreProcess, tSpriteTex, tColors, mView, g_fAtlasStride,
            g_fPartScale, mViewProj, fPartParams, tParticlePos, tMinWinTexture, tPartDirection,
            tParticleTimeDependent, fTransparency, tReflectTexture, tVField, fStepSize,
            tTranferFunc, vMatColorAmb, vMatColorDiff, vMatColorSpec, vLightPos, mViewInvTrans,
            iFirstParticle;
    };
    struct CollisionEffectHandles {
        gfx::EffectHandle tCollide, tPosition, tDirection, fCritDistance, f4TexSize,
            f4FieldSizeScale;
    };
    struct StreamLineEffectHandles {
        gfx::EffectHandle tStreamDisplace, tCopySmallTex;
        gfx::EffectHandle f4LineOffset, vSmallOffset, tPosTexture, tSinCosTexture, f4Scale,
            tSpriteTex, tReflectTextureLD, mViewProjLD, mSampleMatrixLD, fScale, mViewLD,
            mViewInvTransLD;
    };
    struct Lambda2EffectHandles {
        gfx::EffectHandle tLambda2Calculator;
        gfx::EffectHandle tCosine, tVField3D, tParticle, TEX_SIZE_3D_INV, DOUBLE_DISTANCES_INV,
            FIELDSCALE;
    };

protected:
    /// Draws every structure of the line texture with the effect's current technique: balls
    /// (`bPoints`) as `iLength` points, lines as strips of `iLength` - 1 segments, one draw per
    /// structure with `hLineOffset` at its texel. Begins and ends the effect; the caller sets
    /// the technique's other inputs and the line vertex buffer first.
    void DrawStructureTiles(gfx::Device* pDevice, gfx::Effect* pEffect,
                            gfx::EffectHandle hLineOffset, unsigned uPass, int iLength,
                            bool bPoints);
    /// One integration step of every structure with technique `hTechnique` of the stream-line
    /// effect: reads step `iStep`'s cell of the line texture and writes the next positions into
    /// the line-step target, with pass 1 (embedded Runge-Kutta) or 0 (Euler). The caller sets
    /// the technique's field inputs first.
    void StepLineTiles(gfx::Device* pDevice, int iStep, gfx::EffectHandle hTechnique);

    // ---- state ----------------------------------------------------------------------------
    // Project classes read and write these directly.

    gfx::Device* m_pd3dDevice = nullptr; ///< not owned; set by OnCreateDevice

    // particle state: point vertex buffers (half the rows each) and the full-screen quad
    gfx::Ref<gfx::VertexBuffer> m_pParticleVB[2];
    gfx::Ref<gfx::VertexBuffer> m_pQuadVB;

    bool m_bAdvect = false;

    math::Matrix m_mWorld = math::MatrixIdentity();
    math::Matrix m_mProjection = math::MatrixIdentity();
    math::Matrix m_mWorldViewProj = math::MatrixIdentity();
    math::Matrix m_mWorldView = math::MatrixIdentity();
    math::Matrix m_mStartGeometry = math::MatrixIdentity();
    math::Matrix m_mWorldViewInvTrans = math::MatrixIdentity();
    math::Matrix m_mSample = math::MatrixIdentity();
    math::Matrix m_mFieldScale = math::MatrixIdentity();
    math::Matrix m_mMiniWindowViewProj = math::MatrixIdentity();

    BitonicGeometrySorter* m_pDepthSorter = nullptr; ///< owned; made by the first OnCreateDevice
    BitonicGeometrySorter* m_pCellSorter = nullptr;  ///< owned; made by the first OnCreateDevice

    int m_iParticleVertexCount = 0;
    math::Vector4 m_f4FieldSize{0.0f, 0.0f, 0.0f, 0.0f}; ///< field units
    bool m_bLoaded = false;
    int m_iParticleTexWidth = 0;
    int m_iParticleTexHeight = 0;
    std::vector<std::uint32_t> m_ColorData; ///< width x height initial colours (A8R8G8B8)
    std::vector<Half4> m_pStartPosHalf4;         ///< width x height start records

    // particle state: start target, position/direction/colour/alignment targets, copies
    gfx::Ref<gfx::Texture> m_pStartPosTexture; ///< render target (A16B16G16R16F) of start records
    gfx::Ref<gfx::Surface> m_pStartPosSurface;
    gfx::Ref<gfx::Texture> m_pStartPosSysTexture; ///< system-memory copy, kept over a reset
    gfx::Ref<gfx::Surface> m_pStartPosSysSurface;
    gfx::Ref<gfx::Texture> m_pPositionSysTexture;
    gfx::Ref<gfx::Surface> m_pPositionSysSurface;
    gfx::Ref<gfx::Texture> m_pColorBackupTexture;
    gfx::Ref<gfx::Surface> m_pColorBackupSurface;
    gfx::Ref<gfx::Texture> m_pPositionTexture[2];
    gfx::Ref<gfx::Surface> m_pPositionSurface[2];
    gfx::Ref<gfx::Texture> m_pDirectionTexture[2];
    gfx::Ref<gfx::Surface> m_pDirectionSurface[2];
    gfx::Ref<gfx::Texture> m_pColorTexture;
    gfx::Ref<gfx::Surface> m_pColorSurface;
    gfx::Ref<gfx::Texture> m_pAlignTexture;
    gfx::Ref<gfx::Surface> m_pAlignSurface;
    int m_iPositionIndex = 0;  ///< 0 or 1
    int m_iDirectionIndex = 0; ///< 0 or 1

    /// Point-sprite image ("Media/sprite.dds" unless the user loads another).
    spriteTexture m_pSpriteTexture;

    bool m_bPointSprites = false;
    bool m_bUseColor = true;
    bool m_bPositionColor = false;
    bool m_bLambda2 = false;
    bool m_bDepthSort = false;
    /// x and y scale of the field box (1 for the shorter side of a 2D domain).
    math::Vector2 m_vFieldAspect{1.0f, 1.0f};

    CDXUTDialog m_SettingsDialog;

    /// x point size, y largest point size (device caps), z lifetime, w 0 ("fPartParams").
    math::Vector4 m_f4ParticleParams{50.0f, 0.0f, 500.0f, 0.0f};
    bool m_bCollisions = false;
    float m_fCollisionDistance = 0.05f;
    int m_iStructureStyle = 0; ///< 0 lines, 1 balls, 2 ribbons, 3 none
    int m_iDrawMode = 0;       ///< 0 particles, 1 structures, 2 both
    bool m_bAlignedSprites = false;
    bool m_bDepthSortNoReorder = false;
    float m_fLifetimeVariance = 0.4f;
    int m_iStructureCountX = 0;
    int m_iStructureCountY = 0;
    /// The line texture: m_iLineTilesX x m_iLineTilesY tiles of one structure-count step each.
    int m_iLineTextureWidth = 0;
    int m_iLineTextureHeight = 0;
    int m_iLineTilesX = 0;
    int m_iLineTilesY = 0;
    int m_iStructureLength = 0;
    float m_fStepSize = 1.0f;
    float m_fBallRibbonSize = 1.0f;
    float m_fCurlScale = 1.0f;
    bool m_bRandomStructureStart = false;
    bool m_bLazyLines = false;
    bool m_bStructuresDirty = true;
    bool m_bShadedLines = false;
    float m_fTransparency = 1.0f;
    bool m_bShadedPoints = false;
    bool m_bAdvectPending = true;
    bool m_bLambda2Pending = true;
    bool m_bColorPalette = false;
    gfx::Ref<gfx::Texture> m_pTransferFunctionTexture;
    std::array<D3DCOLOR, 256> m_Palette; ///< every byte 0xFF at construction

    Vistrel* m_pVistrel = nullptr; ///< not owned; written by the application

    SpriteTextureAtlas* m_pSpriteAtlas = nullptr; ///< owned
    int m_iAtlasResolution = 2048;
    int m_iAtlasViewCount = 32;
    float m_fAlignedParticleScale = 1.0f;

    gfx::Ref<gfx::Surface> m_pBackBufferDS; ///< held for one frame
    gfx::Ref<gfx::Surface> m_pBackBufferSurface; ///< held for one frame
    int m_iBackBufferWidth = 0;
    int m_iBackBufferHeight = 0;

    bool m_bRandomStart = true;
    std::string m_wstrAtlasMesh = "./MEDIA/arrow.x";
    float m_fAlignedAmbient = 0.2f;

    // start geometry
    std::string m_wstrStartGeometry;            ///< empty: none
    std::vector<math::Vector4> m_StartPositions; ///< unit-cube positions of the mesh
    bool m_bShowStartGeometry = false;
    assets::Mesh* m_pStartGeometryMesh = nullptr; ///< owned (reference counted); managed pool
    std::vector<assets::Material> m_StartGeometryMaterials;
    std::uint32_t m_nStartGeometrySubsets = 0;

    bool m_bPointSampling = false; ///< SAMPLE_MODE of "particle.fx"

    // effects with their handles ("particle.fx", "collHandling.fx", "streamLines.fx")
    gfx::Ref<gfx::Effect> m_pParticleEffect;
    gfx::Ref<gfx::Effect> m_pCollisionEffect;
    gfx::Ref<gfx::Effect> m_pStreamLinesEffect;
    ParticleEffectHandles m_ParticleFx;
    CollisionEffectHandles m_CollisionFx;
    StreamLineEffectHandles m_StreamLineFx;
    // stream structures (all default pool)
    gfx::Ref<gfx::Texture> m_pLinePositionTexture; ///< every step of every structure
    gfx::Ref<gfx::Surface> m_pLinePositionSurface;
    gfx::Ref<gfx::Texture> m_pLineStepTexture; ///< cx x cy, the step being integrated
    gfx::Ref<gfx::Surface> m_pLineStepSurface;
    /// The other head target: a step can read the previous step's head while it writes this
    /// one, instead of reading the cell that the previous copy wrote (see m_iLineHeadCopied).
    gfx::Ref<gfx::Texture> m_pLineStepTexture2;
    gfx::Ref<gfx::Surface> m_pLineStepSurface2;
    /// The step whose cell of the line texture was last written, by a copy of the head target
    /// that has not been written since (so the two hold the same positions); -1 when none.
    int m_iLineHeadCopied = -1;
    gfx::Ref<gfx::Texture> m_pLineStartTexture; ///< cx x cy seeds, w = 1
    gfx::Ref<gfx::Texture> m_pRibbonTexture;
    gfx::Ref<gfx::Surface> m_pRibbonSurface;
    gfx::Ref<gfx::Texture> m_pRibbonStepTexture;
    gfx::Ref<gfx::Surface> m_pRibbonStepSurface;
    gfx::Ref<gfx::Texture> m_pRibbonStartTexture;
    gfx::Ref<gfx::VertexBuffer> m_pLineVB;         ///< L vertices (u, v, k)
    gfx::Ref<gfx::VertexBuffer> m_pRibbonVB;       ///< 2L vertices (u, v, +-k)
    gfx::Ref<gfx::VertexBuffer> m_pLineTileQuadVB; ///< the first tile in clip space
    gfx::Ref<gfx::VertexBuffer> m_pLineQuadVB;     ///< a whole target reading the first tile
    gfx::Ref<gfx::Texture> m_pReflectTexture; ///< 128 x 128 line-lighting table

    math::Matrix m_mStart = math::MatrixScaling(1.0f, 1.0f, 1.0f);
    math::Vector3 m_vFieldScale{1.0f, 1.0f, 1.0f};
    int m_iColorMode = 3;

    // time-dependent colouring
    bool m_bTimeDependent = false;
    bool m_bTimeDependentPending = false;
    gfx::Ref<gfx::Texture> m_pTimeDependentTexture[2];
    gfx::Ref<gfx::Surface> m_pTimeDependentSurface[2];
    int m_iTimeDependentIndex = 0; ///< the time-dependent target read this frame

    /// Structures grown one step per frame (written by the field-sequence project only).
    int m_iDynamicStructureStep = 0;
    bool m_bDynamicStructuresFull = false;
    bool m_bEmbeddedRK = false;  ///< false Euler, true embedded Runge-Kutta 3(2)
    bool m_bShowRKError = false; ///< colour by the Runge-Kutta truncation error
    float m_fMaxError = 1e-5f;

    // lambda-2 colouring
    gfx::Ref<gfx::Effect> m_pLambda2Effect;
    Lambda2EffectHandles m_Lambda2Fx;
    gfx::Ref<gfx::Texture> m_pCosineTexture;
    int m_iLambda2Scale = 200000;

    CDXUTDialogResourceManager* m_pDialogResourceManager = nullptr; ///< not owned

    // ---- helpers of the passes ------------------------------------------------------------

    /// Stream 0 = the full-screen quad (stride 20, XYZ + TEX1).
    void BindQuad(gfx::Device* pDevice);
    /// One quad in pass `iPass` of a technique of "particle.fx" (render target already set).
    void RunQuadPass(gfx::EffectHandle hTechnique, unsigned iPass);
    /// The initial random colours back into the colour target (when both exist).
    void RestoreInitialColors();
    /// The atlas brought in line with the atlas settings.
    void UpdateSpriteAtlas();
    /// Sorts the particles with one of the two sorters and writes back every reordered texture.
    void SortParticleTextures(BitonicGeometrySorter* pSorter);
    /// Releases the start-geometry mesh and its materials.
    void ReleaseStartGeometryMesh();
};
