#pragma once
// The slice-based scalar volume renderer: every frame the volume's box is cut by planes
// perpendicular to the viewing direction, from the farthest corner toward the viewer; each cut
// polygon becomes a triangle fan in one vertex buffer, drawn back to front with one pass that
// looks the voxel up in a 3D texture and maps it through the transfer-function texture.
//
// Spaces: the box lies in world space (m_vPosition, m_vSize, with the sub-box m_vBoxMin ..
// m_vBoxMax in box units); slicing happens in view space (after the slicing matrix); texture
// coordinates are world positions relative to the box's lower corner, so 0..1 spans the box.
#include "platform/framework/WindowMessages.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Types.h"
#include "platform/os/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/// out = v * M (row vector times the row-major matrix); returns out.
math::Vector4* TransformVec4(math::Vector4* pOut, const math::Vector4& v, const math::Matrix& m);
/// Copies the 16 floats of `source`; returns the destination.
math::Matrix* CopyMatrix(math::Matrix* pDest, const math::Matrix* pSource);
/// The inverse of M; null (and *pOut unchanged) when M has no inverse.
math::Matrix* InvertMatrix(math::Matrix* pOut, const math::Matrix& m);
/// 3x^2 - 2x^3 in double precision, not clamped.
float SmoothStep(float x);

/// One slice vertex: position in view space, texture coordinate in volume texture space.
struct SliceVertex {
    float x, y, z;
    float u, v, w;
};
static_assert(sizeof(SliceVertex) == 24);

class VolRen {
public:
    /// Vertices a slice may use in the slice buffer (12 triangles).
    static constexpr int kVerticesPerSlice = 36;
    /// Points a plane can meet on the box's 12 edges, repeated corner points included.
    static constexpr int kMaxPlanePoints = 12;

    VolRen();
    virtual ~VolRen();
    VolRen(const VolRen&) = delete;
    VolRen& operator=(const VolRen&) = delete;

    // ---- files ----------------------------------------------------------------------------
    /// Reads a ".dat" header and its raw voxels. Sizes and the raw file's length are checked
    /// before anything changes; E_FAIL leaves the renderer as it was.
    HRESULT LoadDatFile(std::string_view path);
    /// Reads a ".pal" file into the transfer table (256 or 65536 entries by the format) and
    /// uploads it. A file that ends early shows "Unexpected end of pallette file.", keeps the
    /// entries read so far in the table, does not upload, and returns E_FAIL.
    HRESULT LoadTransferFunction(std::string_view path);
    /// The "Load Volume" dialog, then LoadDatFile; a failed load shows "Error: Can not load
    /// scalar volume DAT file". S_OK after a load or a cancel.
    HRESULT OpenVolumeDialog(HWND hWnd);
    /// The "Load Transfer Function" dialog, then LoadTransferFunction.
    HRESULT OpenTransferFunctionDialog(HWND hWnd);
    /// 0 = 8-bit, 1 = 16-bit voxels; a change discards voxels and table (re-allocated).
    void SetFormat(int format);
    /// A change discards voxels and table (re-allocated for the new size).
    void SetResolution(int x, int y, int z);

    // ---- device ---------------------------------------------------------------------------
    HRESULT OnCreateDevice(gfx::Device* pd3dDevice);
    HRESULT OnResetDevice();
    void OnLostDevice();
    void OnDestroyDevice();
    HRESULT CreateSliceBuffer();
    HRESULT CreateTextures();
    void UploadVolume();
    /// Copies the transfer table into its texture (after the caller changed the table).
    void UpdateTransferFunction();
    void SetSliceCount(int count);

    // ---- per frame ------------------------------------------------------------------------
    /// Slices the box for the slicing (world-view) matrix and sets the projection.
    HRESULT OnFrameMove(const math::Matrix& mSlice, const math::Matrix& mProj);
    /// Draws the slices into the current target with the effect's states.
    void Render();

    // ---- slicing steps (public for tests) --------------------------------------------------
    void UpdateBox(const math::Matrix& mSlice);
    void ComputeCorners();
    void TransformCorners(const math::Matrix& mSlice);
    void BuildSlices();
    bool BuildSlice(float z);
    /// The plane's polygon, sorted by angle about its lowest point; false when it has fewer
    /// than three points.
    bool IntersectSlicePlane(float z, math::Vector3* pPoints, int* pCount) const;
    void EmitSliceVertex(const math::Vector3& point);
    /// The slice vertices of the last BuildSlices (m_iVertexCount of them).
    const SliceVertex* GetSliceVertices() const { return m_sliceVertices.get(); }
    int GetSliceCapacity() const { return m_iSliceCapacity; }

    math::Vector3 m_vPosition{0.0f, 0.0f, 0.0f};
    gfx::Ref<gfx::Effect> m_pEffect;
    gfx::Ref<gfx::VertexBuffer> m_pSliceVB;
    gfx::Ref<gfx::VolumeTexture> m_pVolumeTexture;
    gfx::Ref<gfx::Texture> m_pTransferTexture;
    gfx::Ref<gfx::VertexDeclaration> m_pVertexDecl;
    gfx::Device* m_pd3dDevice = nullptr; ///< not owned
    math::Vector3 m_vSize{1.0f, 1.0f, 1.0f};
    math::Vector4 m_vCorners[8]{};
    float m_fMinDepth = 0.0f, m_fMaxDepth = 0.0f;
    int m_iVertexCount = 0;
    math::Matrix m_mInvSlice{};
    math::Vector3 m_vBoxMin{0.0f, 0.0f, 0.0f};
    math::Vector3 m_vBoxMax{1.0f, 1.0f, 1.0f};
    int m_iSlices = 0;
    int m_iResolution[3] = {0, 0, 0};
    int m_iFormat = 0;
    /// x*y*z voxels of 1 or 2 bytes (16-bit little-endian), x fastest; null until allocated.
    std::unique_ptr<std::uint8_t[]> m_pVoxels;
    /// 256 (8-bit) or 65536 (16-bit) entries of R, G, B, A bytes; null until allocated.
    std::unique_ptr<std::uint8_t[]> m_pTransferTable;

    /// Entries of the transfer table for the current format.
    std::size_t TransferEntries() const { return m_iFormat == 1 ? 65536 : 256; }

private:
    void AllocateBuffers();

    gfx::EffectHandle m_hTechnique, m_hProj, m_hVolume, m_hTransferFunc;
    bool m_bSliceInvertible = false;
    int m_iSliceCapacity = 0; // vertices the slice buffer holds
    // The CPU copy of the slice vertices, written per frame and uploaded once.
    std::unique_ptr<SliceVertex[]> m_sliceVertices;
};
