#pragma once
// A mesh pre-rendered from an N x N grid of views into one A8L8 texture, so that a particle can
// be drawn as a screen-facing sprite that still shows the mesh in the particle's orientation.
// Rendered only when its parameters change; a system-memory backup restores it after a reset.
//
// Layout (the contract with every user): cell (i, j) has column i from the left and row j from
// the bottom, each of 1/N of the texture; it shows the normalised mesh (longest axis along +x),
// shortened along that axis by 1 - j/N and turned about the vertical axis by pi/2 + i pi/N, seen
// orthographically along +z from 2 units away:
//
//   v=0 +-------+-------+-----+
//       | (0,N-1)   ...       |  row N-1: length 1/N
//       +-------+-------+-----+
//       | (0,0) | (1,0) | ... |  row 0: full length; column 0 points at the viewer,
//   v=1 +-------+-------+-----+  column N/2 lies in the screen plane pointing left
//
// Texels: low byte luminance = (R + G + B) / 3 of the lit rendering, high byte its alpha.
#include "platform/assets/MeshData.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Math.h"
#include "platform/os/Result.h"

#include <cstdint>
#include <string>
#include <vector>

class SpriteTextureAtlas {
public:
    /// A mesh ready for one rendering: its CPU data (position first, with normals), the
    /// attribute table and the device buffers it is drawn from.
    struct AtlasMesh {
        assets::MeshData data;
        std::vector<assets::AttributeRange> subsets;
        gfx::Ref<gfx::VertexBuffer> vertices;
        gfx::Ref<gfx::IndexBuffer> indices;
    };

    SpriteTextureAtlas();
    virtual ~SpriteTextureAtlas();
    SpriteTextureAtlas(const SpriteTextureAtlas&) = delete;
    SpriteTextureAtlas& operator=(const SpriteTextureAtlas&) = delete;

    // ---- virtual operations, in slot order ------------------------------------------------

    /// The centring, normalising and alignment matrices that put the mesh into the unit view.
    virtual HRESULT BuildViews(const assets::MeshData& mesh, math::Matrix* pCentring,
                               math::Matrix* pNormalising, math::Matrix* pAlignment);
    /// Brings the atlas in line with the four values; renders only when something changed.
    virtual HRESULT Update(const char* pMeshPath, int iResolution, int iViewCount, float fAmbient);
    /// Renders all cells now (or, without a device, marks the atlas as requested).
    virtual HRESULT RenderAtlas();

    // ---- non-virtual operations -----------------------------------------------------------

    /// Loads the .x file at the path as it stands, with normals computed where it has none, and
    /// makes its device buffers.
    HRESULT LoadMesh(const char* pPath, AtlasMesh* pMesh);
    HRESULT CreateAtlasTexture();
    HRESULT CreateBackupTexture();

    HRESULT OnCreateDevice(gfx::Device* pDevice);
    HRESULT OnResetDevice();
    void OnLostDevice();
    void OnDestroyDevice();

    // ---- the view arithmetic, shared with the tests -----------------------------------------

    /// WV of cell (i, j) of an N x N atlas: centring · normalising · alignment ·
    /// Scaling(1 - j/N, 1, 1) · RotationY(pi/2 + i pi/N) · Translation(0, 0, 2); with N <= 1 no
    /// shortening and no turn.
    static math::Matrix CellWorldView(const math::Matrix& centring, const math::Matrix& normalising,
                                      const math::Matrix& alignment, int i, int j, int n);
    /// The clip-space placement of cell (i, j), applied after the projection.
    static math::Matrix CellPlacement(int i, int j, int n);
    /// A8R8G8B8 texels (B, G, R, A in memory) to A8L8 (L, A): L = (R + G + B) / 3 truncated.
    static void ConvertToA8L8(const std::uint8_t* pBgra, std::size_t texelCount,
                              std::uint8_t* pLumAlpha);

    /// The atlas that users bind (default pool, A8L8).
    gfx::Texture* m_pAtlasTexture = nullptr;

    bool IsRequested() const { return m_bRequested; }
    int GetResolution() const { return m_iResolution; }
    int GetViewCount() const { return m_iViewCount; }
    float GetAmbient() const { return m_fAmbient; }
    const std::string* GetMeshPath() const { return m_bHasMeshPath ? &m_strMeshPath : nullptr; }
    /// How often the cells have been rendered (for tests of the change detection).
    int GetRenderCount() const { return m_iRenderCount; }

protected:
    /// The pass of "RenderScene" the cells are drawn with.
    virtual unsigned GetRenderPass() const { return 0; }
    /// WV of cell (i, j) of an N x N atlas, from the matrices of the current mesh.
    virtual math::Matrix GetCellWorldView(const math::Matrix& alignment, int i, int j,
                                          int n) const {
        return CellWorldView(m_mCentring, m_mNormalising, alignment, i, j, n);
    }
    /// The diffuse and specular light colours for the ambient a.
    virtual void GetLightColours(float a, math::Vector4* pDiffuse, math::Vector4* pSpecular) const {
        (void)a;
        *pDiffuse = math::Vector4(0.5f, 0.5f, 0.5f, 1.0f);
        *pSpecular = math::Vector4(1, 1, 1, 0);
    }
    /// Whether a scene that cannot begin ends the rendering with that failure.
    virtual bool RequiresScene() const { return false; }

    std::string m_strMeshPath;
    bool m_bHasMeshPath = false;
    gfx::Effect* m_pEffect = nullptr;
    bool m_bRequested = false;
    math::Matrix m_mCentring = math::MatrixIdentity();
    math::Matrix m_mNormalising = math::MatrixIdentity();
    gfx::Device* m_pDevice = nullptr; // not owned
    gfx::Surface* m_pAtlasSurface = nullptr;
    gfx::Texture* m_pBackupTexture = nullptr;
    gfx::Surface* m_pBackupSurface = nullptr;
    int m_iViewCount = 0;
    int m_iResolution = 0;
    float m_fAmbient = 0.2f;

private:
    HRESULT RenderCells(const AtlasMesh& mesh, const math::Matrix& alignment);
    void ReleaseTextures();

    gfx::EffectHandle m_hRenderScene, m_hLightPos, m_hLightDiffuse, m_hLightSpecular,
        m_hLightAmbient, m_hWorldView, m_hWorldViewInvTrans, m_hWorldViewProjection;
    int m_iRenderCount = 0;
};
