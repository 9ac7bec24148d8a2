#pragma once
// A triangle mesh on the device in the original's shape: one vertex buffer (a flexible vertex
// format), one index buffer, one attribute id per face and an attribute table whose subsets are
// drawn one by one. Reference counted like the device resources (starts at 1; gfx::Ref holds
// it). Loaded from .x files through ReadMeshX.
#include "platform/assets/MeshData.h"
#include "platform/gfx/Device.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

/// Creation options of a mesh, combined with `|`. Without Managed or SystemMem the buffers live
/// in the default pool.
namespace MeshOption {
inline constexpr std::uint32_t Use32Bit =
    0x1; // 32-bit indices (chosen anyway above 65535 vertices)
inline constexpr std::uint32_t Managed = 0x2;
inline constexpr std::uint32_t SystemMem = 0x4;
inline constexpr std::uint32_t Dynamic = 0x8;
} // namespace MeshOption

/// Flags of Mesh::OptimizeInplace.
namespace MeshOpt {
inline constexpr std::uint32_t AttrSort = 0x1;
/// Accepted; faces keep their order within a subset (the order serves every use here).
inline constexpr std::uint32_t VertexCache = 0x2;
inline constexpr std::uint32_t Compact = 0x4;
} // namespace MeshOpt

inline constexpr std::uint32_t kNoNeighbour = 0xFFFFFFFFu;

class Mesh {
public:
    /// Puts mesh data on the device. Faces are drawn in the order given; the attribute table is
    /// built from runs of equal attribute ids.
    static HRESULT Create(gfx::Device* pDevice, const MeshData& data, std::uint32_t options,
                          Mesh** ppMesh, std::string* error = nullptr);
    /// An empty mesh of the given size, vertices and indices zero, attributes 0.
    static HRESULT CreateFVF(std::uint32_t numFaces, std::uint32_t numVertices,
                             std::uint32_t options, std::uint32_t fvf, gfx::Device* pDevice,
                             Mesh** ppMesh);

    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    std::uint32_t AddRef();
    std::uint32_t Release();

    std::uint32_t GetFVF() const { return m_fvf; }
    std::uint32_t GetNumVertices() const { return m_numVertices; }
    std::uint32_t GetNumFaces() const { return m_numFaces; }
    std::uint32_t GetNumBytesPerVertex() const { return m_stride; }
    std::uint32_t GetOptions() const { return m_options; }
    gfx::Device* GetDevice() const { return m_pDevice; }

    /// The buffers, with a reference added.
    HRESULT GetVertexBuffer(gfx::VertexBuffer** ppBuffer);
    HRESULT GetIndexBuffer(gfx::IndexBuffer** ppBuffer);
    HRESULT LockVertexBuffer(std::uint32_t flags, void** ppData);
    HRESULT UnlockVertexBuffer();
    HRESULT LockIndexBuffer(std::uint32_t flags, void** ppData);
    HRESULT UnlockIndexBuffer();
    /// One attribute id per face; unlocking rebuilds the attribute table.
    HRESULT LockAttributeBuffer(std::uint32_t flags, std::uint32_t** ppData);
    HRESULT UnlockAttributeBuffer();

    /// pTable null: only the entry count.
    HRESULT GetAttributeTable(AttributeRange* pTable, std::uint32_t* pCount) const;
    /// Draws the faces of attribute id `attribId` with the current program and states; a
    /// subset the mesh does not have draws nothing.
    HRESULT DrawSubset(std::uint32_t attribId);

    /// A copy in another vertex format (new elements 0) with new options.
    HRESULT CloneMeshFVF(std::uint32_t options, std::uint32_t fvf, gfx::Device* pDevice,
                         Mesh** ppClone);
    /// Three entries per face (kNoNeighbour on open edges); vertices within `epsilon` of each
    /// other in every coordinate count as one point (epsilon 0: equal positions).
    HRESULT GenerateAdjacency(float epsilon, std::uint32_t* pAdjacency);
    /// Adjacency from point representatives (null: every vertex is its own point).
    HRESULT ConvertPointRepsToAdjacency(const std::uint32_t* pPointReps, std::uint32_t* pAdjacency);
    /// AttrSort (implied by VertexCache) sorts faces by attribute id, stable. pAdjacencyOut,
    /// pFaceRemap (new face -> old face) and pVertexRemap (identity) may be null.
    HRESULT OptimizeInplace(std::uint32_t flags, const std::uint32_t* pAdjacencyIn,
                            std::uint32_t* pAdjacencyOut, std::uint32_t* pFaceRemap,
                            std::uint32_t* pVertexRemap);

    /// The mesh read back from its buffers.
    HRESULT GetData(MeshData& out) const;
    /// Replaces vertices (same count and format) from `data`, for CPU-side operations.
    HRESULT SetVertices(const std::vector<std::uint8_t>& vertices);

private:
    Mesh() = default;
    ~Mesh() = default;
    HRESULT Build(gfx::Device* pDevice, const MeshData& data, std::uint32_t options,
                  std::string* error);
    HRESULT WriteIndices(const std::vector<std::uint32_t>& indices);

    std::atomic<std::uint32_t> m_refCount{1};
    gfx::Device* m_pDevice = nullptr;
    std::uint32_t m_options = 0;
    std::uint32_t m_fvf = 0;
    std::uint32_t m_stride = 0;
    std::uint32_t m_numVertices = 0;
    std::uint32_t m_numFaces = 0;
    gfx::Ref<gfx::VertexBuffer> m_vertexBuffer;
    gfx::Ref<gfx::IndexBuffer> m_indexBuffer;
    std::vector<std::uint32_t> m_attributes;
    std::vector<AttributeRange> m_attributeTable;
    bool m_attributesLocked = false;
};

/// Vertex normals from the faces (see assets::ComputeNormals). Without adjacency a vertex
/// averages only the faces that use it; with adjacency, vertices at the same position are
/// smoothed over together. E_FAIL when the format has no normal.
HRESULT ComputeNormals(Mesh* pMesh, const std::uint32_t* pAdjacency = nullptr);

/// Loads a .x file into one mesh (see ReadMeshX). `pAdjacency`, `pMaterials` and
/// `pNumMaterials` may be null. On failure *ppMesh is null and `error` names the file and the
/// reason.
HRESULT LoadMeshFromX(const std::string& path, std::uint32_t options, gfx::Device* pDevice,
                      std::vector<std::uint32_t>* pAdjacency, std::vector<Material>* pMaterials,
                      std::uint32_t* pNumMaterials, Mesh** ppMesh, std::string* error = nullptr);

} // namespace assets
