/*
 * Keeps a triangle mesh in device buffers and offers drawing, cloning, adjacency and face sorting
 * on it. Creation checks the CPU data, fills one vertex and one index buffer, and derives the
 * attribute table that drawing walks through. Operations that need the geometry read the buffers
 * back into a MeshData, work on that copy with the MeshData helpers, and write back what changed.
 * The attribute ids have no device buffer: they live in a CPU array, and the table must be rebuilt
 * whenever they or the face order change. Meshes are reference counted and start with one
 * reference, which passes to the caller.
 */
#include "platform/assets/Mesh.h"

#include "platform/gfx/VertexFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <tuple>

namespace assets {
namespace {

HRESULT Fail(std::string* error, HRESULT hr, std::string what) {
    if (error) {
        *error = std::move(what);
    }
    return hr;
}

// Managed wins when both pool options are set.
gfx::Pool PoolOf(std::uint32_t options) {
    if (options & MeshOption::Managed) {
        return gfx::Pool::Managed;
    }
    if (options & MeshOption::SystemMem) {
        return gfx::Pool::SystemMem;
    }
    return gfx::Pool::Default;
}

std::uint32_t UsageOf(std::uint32_t options) {
    return (options & MeshOption::Dynamic) ? gfx::Usage::Dynamic : 0u;
}

} // namespace

std::uint32_t Mesh::AddRef() { return ++m_refCount; }

std::uint32_t Mesh::Release() {
    // The count is kept in a local because the member is gone after the delete. Using the result
    // of the atomic decrement also means that only one of several releasing threads sees 0.
    const std::uint32_t count = --m_refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT Mesh::Create(gfx::Device* pDevice, const MeshData& data, std::uint32_t options,
                     Mesh** ppMesh, std::string* error) {
    if (!ppMesh) {
        return Fail(error, E_INVALIDARG, "no mesh slot");
    }
    *ppMesh = nullptr;
    if (!pDevice) {
        return Fail(error, E_INVALIDARG, "no device for the mesh");
    }
    // Adopt takes over the reference the new mesh starts with, so a failed Build destroys the
    // half-built mesh on return. Detach then gives that same reference to the caller, who must
    // release it.
    gfx::Ref<Mesh> mesh = gfx::Ref<Mesh>::Adopt(new Mesh());
    const HRESULT hr = mesh->Build(pDevice, data, options, error);
    if (FAILED(hr)) {
        return hr;
    }
    *ppMesh = mesh.Detach();
    return S_OK;
}

// All indices are 0 and so refer to vertex 0, which passes Build's range check as long as there is
// a vertex. Build refuses a count of 0 for either vertices or faces. The caller fills in the
// contents through the lock methods.
HRESULT Mesh::CreateFVF(std::uint32_t numFaces, std::uint32_t numVertices, std::uint32_t options,
                        std::uint32_t fvf, gfx::Device* pDevice, Mesh** ppMesh) {
    MeshData data;
    data.fvf = fvf;
    data.vertices.assign(static_cast<std::size_t>(numVertices) * FvfVertexSize(fvf), 0);
    data.indices.assign(static_cast<std::size_t>(numFaces) * 3, 0);
    data.attributes.assign(numFaces, 0);
    return Create(pDevice, data, options, ppMesh);
}

// Everything is validated before a member is set or a buffer is made, and the later steps rely on
// it: whole vertices, three indices per face, and no index past the last vertex.
HRESULT Mesh::Build(gfx::Device* pDevice, const MeshData& data, std::uint32_t options,
                    std::string* error) {
    const std::uint32_t stride = data.Stride();
    if (stride == 0 || (data.fvf & (gfx::FVF_XYZ | gfx::FVF_XYZRHW)) == 0) {
        return Fail(error, E_INVALIDARG,
                    fmt::format("mesh vertex format 0x{:X} has no position", data.fvf));
    }
    const std::uint32_t vertices = data.VertexCount();
    const std::uint32_t faces = data.FaceCount();
    if (vertices == 0 || faces == 0 || data.vertices.size() % stride != 0 ||
        data.indices.size() != static_cast<std::size_t>(faces) * 3) {
        return Fail(
            error, E_INVALIDARG,
            fmt::format("mesh of {} vertices and {} faces is empty or uneven", vertices, faces));
    }
    for (std::uint32_t index : data.indices) {
        if (index >= vertices) {
            return Fail(error, E_INVALIDARG,
                        fmt::format("mesh index {} beyond its {} vertices", index, vertices));
        }
    }
    // With 65535 vertices the largest index is 65534, which still fits 16 bits. Above that the
    // flag is forced on and also stored in m_options, so GetOptions reports what was really used.
    if (vertices > 65535) {
        options |= MeshOption::Use32Bit;
    }
    // The device is held as a plain pointer with no reference taken, so it has to outlive the
    // mesh's use of it in DrawSubset and CloneMeshFVF.
    m_pDevice = pDevice;
    m_options = options;
    m_fvf = data.fvf;
    m_stride = stride;
    m_numVertices = vertices;
    m_numFaces = faces;
    m_attributes = data.attributes;
    // Evens out the ids to one per face: missing ones become 0 and surplus ones are dropped. The
    // sorting and table code can then index by face.
    m_attributes.resize(faces, 0);

    const gfx::Pool pool = PoolOf(options);
    const std::uint32_t usage = UsageOf(options);
    HRESULT hr = pDevice->CreateVertexBuffer(static_cast<std::uint32_t>(data.vertices.size()),
                                             usage, data.fvf, pool, m_vertexBuffer.Put());
    if (FAILED(hr)) {
        return Fail(error, hr,
                    fmt::format("cannot create the mesh vertex buffer: {}",
                                pDevice->GetLastErrorMessage()));
    }
    // Decides the index size for both the byte count and the format, which must agree: 12 faces
    // have 36 indices, so 72 bytes narrow or 144 wide.
    const bool wide = (options & MeshOption::Use32Bit) != 0;
    hr = pDevice->CreateIndexBuffer(
        static_cast<std::uint32_t>(data.indices.size() * (wide ? 4 : 2)), usage,
        wide ? gfx::Format::Index32 : gfx::Format::Index16, pool, m_indexBuffer.Put());
    if (FAILED(hr)) {
        return Fail(
            error, hr,
            fmt::format("cannot create the mesh index buffer: {}", pDevice->GetLastErrorMessage()));
    }
    hr = SetVertices(data.vertices);
    if (SUCCEEDED(hr)) {
        hr = WriteIndices(data.indices);
    }
    if (FAILED(hr)) {
        return Fail(error, hr, "cannot fill the mesh buffers");
    }
    // Uses the padded attributes rather than the caller's, which may be shorter than the face
    // list.
    MeshData table;
    table.fvf = m_fvf;
    table.indices = data.indices;
    table.attributes = m_attributes;
    m_attributeTable = BuildAttributeTable(table);
    return S_OK;
}

HRESULT Mesh::SetVertices(const std::vector<std::uint8_t>& vertices) {
    // The size must match exactly, because the copy below covers the whole buffer and the vertex
    // count and stride are fixed at creation.
    if (vertices.size() != static_cast<std::size_t>(m_numVertices) * m_stride) {
        return E_INVALIDARG;
    }
    void* p = nullptr;
    HRESULT hr = m_vertexBuffer->Lock(0, 0, &p, 0);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(p, vertices.data(), vertices.size());
    return m_vertexBuffer->Unlock();
}

// Does not check the count: the caller must pass exactly the three indices per face the buffer was
// created for.
HRESULT Mesh::WriteIndices(const std::vector<std::uint32_t>& indices) {
    void* p = nullptr;
    HRESULT hr = m_indexBuffer->Lock(0, 0, &p, 0);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_indexBuffer->GetFormat() == gfx::Format::Index32) {
        std::memcpy(p, indices.data(), indices.size() * 4);
    } else {
        auto* out = static_cast<std::uint16_t*>(p);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // Narrowing loses nothing, since a 16-bit buffer is chosen only when each index is
            // below 65535.
            out[i] = static_cast<std::uint16_t>(indices[i]);
        }
    }
    return m_indexBuffer->Unlock();
}

// Collects everything in a local and moves it to out at the end, so a failed lock leaves out as it
// was. Reading goes through device locks and copies the whole mesh, which makes this costly to
// call per frame.
HRESULT Mesh::GetData(MeshData& out) const {
    MeshData data;
    data.fvf = m_fvf;
    data.attributes = m_attributes;
    void* p = nullptr;
    HRESULT hr = m_vertexBuffer->Lock(0, 0, &p, gfx::Lock::ReadOnly);
    if (FAILED(hr)) {
        return hr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    data.vertices.assign(bytes, bytes + static_cast<std::size_t>(m_numVertices) * m_stride);
    m_vertexBuffer->Unlock();
    hr = m_indexBuffer->Lock(0, 0, &p, gfx::Lock::ReadOnly);
    if (FAILED(hr)) {
        return hr;
    }
    data.indices.resize(static_cast<std::size_t>(m_numFaces) * 3);
    if (m_indexBuffer->GetFormat() == gfx::Format::Index32) {
        std::memcpy(data.indices.data(), p, data.indices.size() * 4);
    } else {
        const auto* in = static_cast<const std::uint16_t*>(p);
        // Widens the 16-bit indices, so users of MeshData see 32-bit ones whichever buffer format
        // is in use.
        std::copy(in, in + data.indices.size(), data.indices.begin());
    }
    m_indexBuffer->Unlock();
    out = std::move(data);
    return S_OK;
}

// The caller owns the added reference and must release it, or the buffer outlives the mesh.
HRESULT Mesh::GetVertexBuffer(gfx::VertexBuffer** ppBuffer) {
    if (!ppBuffer) {
        return E_INVALIDARG;
    }
    *ppBuffer = m_vertexBuffer.Get();
    (*ppBuffer)->AddRef();
    return S_OK;
}

HRESULT Mesh::GetIndexBuffer(gfx::IndexBuffer** ppBuffer) {
    if (!ppBuffer) {
        return E_INVALIDARG;
    }
    *ppBuffer = m_indexBuffer.Get();
    (*ppBuffer)->AddRef();
    return S_OK;
}

HRESULT Mesh::LockVertexBuffer(std::uint32_t flags, void** ppData) {
    return m_vertexBuffer->Lock(0, 0, ppData, flags);
}

HRESULT Mesh::UnlockVertexBuffer() { return m_vertexBuffer->Unlock(); }

// Writing indices this way does not touch the attribute table; UnlockAttributeBuffer and
// OptimizeInplace are the calls that rebuild it.
HRESULT Mesh::LockIndexBuffer(std::uint32_t flags, void** ppData) {
    return m_indexBuffer->Lock(0, 0, ppData, flags);
}

HRESULT Mesh::UnlockIndexBuffer() { return m_indexBuffer->Unlock(); }

// Hands out the mesh's own array, one entry per face, so writes take effect at once without a
// copy. The flags are ignored, and a second lock before the unlock fails.
HRESULT Mesh::LockAttributeBuffer(std::uint32_t, std::uint32_t** ppData) {
    if (!ppData || m_attributesLocked) {
        return E_FAIL;
    }
    m_attributesLocked = true;
    *ppData = m_attributes.data();
    return S_OK;
}

HRESULT Mesh::UnlockAttributeBuffer() {
    if (!m_attributesLocked) {
        return E_FAIL;
    }
    m_attributesLocked = false;
    MeshData data;
    // Edited ids change where the runs of equal ids begin and end, so the table is derived again
    // from the current indices and ids.
    const HRESULT hr = GetData(data);
    if (FAILED(hr)) {
        return hr;
    }
    m_attributeTable = BuildAttributeTable(data);
    return S_OK;
}

// Meant to be called twice: first with a null pTable to learn the count, then with an array of at
// least that many entries, as nothing here limits the copy.
HRESULT Mesh::GetAttributeTable(AttributeRange* pTable, std::uint32_t* pCount) const {
    if (pCount) {
        *pCount = static_cast<std::uint32_t>(m_attributeTable.size());
    }
    if (pTable) {
        std::copy(m_attributeTable.begin(), m_attributeTable.end(), pTable);
    }
    return S_OK;
}

HRESULT Mesh::DrawSubset(std::uint32_t attribId) {
    HRESULT hr = m_pDevice->SetFVF(m_fvf);
    if (SUCCEEDED(hr)) {
        hr = m_pDevice->SetStreamSource(0, m_vertexBuffer, 0, m_stride);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pDevice->SetIndices(m_indexBuffer);
    }
    // Looks at the whole table because an unsorted mesh can hold one id in several runs: face ids
    // 0, 1, 0 give three ranges, and subset 0 needs two draws. The first failure ends the loop and
    // is returned.
    for (const AttributeRange& r : m_attributeTable) {
        if (FAILED(hr)) {
            break;
        }
        if (r.AttribId != attribId || r.FaceCount == 0) {
            continue;
        }
        // Ranges count faces while the device wants the first index, hence the factor 3: face 10
        // starts at index 30.
        hr = m_pDevice->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, r.VertexStart,
                                             r.VertexCount, r.FaceStart * 3, r.FaceCount);
    }
    return hr;
}

HRESULT Mesh::CloneMeshFVF(std::uint32_t options, std::uint32_t fvf, gfx::Device* pDevice,
                           Mesh** ppClone) {
    if (!ppClone) {
        return E_INVALIDARG;
    }
    *ppClone = nullptr;
    MeshData data;
    const HRESULT hr = GetData(data);
    if (FAILED(hr)) {
        return hr;
    }
    // A null device means the clone goes on this mesh's device. Options are not inherited, though
    // Build still adds 32-bit indices if the vertex count calls for them.
    return Create(pDevice ? pDevice : m_pDevice, CloneWithFvf(data, fvf), options, ppClone);
}

// pAdjacency must have room for three entries per face, and pPointReps, when given, is indexed by
// vertex.
HRESULT Mesh::ConvertPointRepsToAdjacency(const std::uint32_t* pPointReps,
                                          std::uint32_t* pAdjacency) {
    if (!pAdjacency) {
        return E_INVALIDARG;
    }
    MeshData data;
    const HRESULT hr = GetData(data);
    if (FAILED(hr)) {
        return hr;
    }
    const std::vector<std::uint32_t> adjacency = ComputeAdjacency(data, pPointReps);
    std::copy(adjacency.begin(), adjacency.end(), pAdjacency);
    return S_OK;
}

HRESULT Mesh::GenerateAdjacency(float epsilon, std::uint32_t* pAdjacency) {
    if (!pAdjacency) {
        return E_INVALIDARG;
    }
    MeshData data;
    const HRESULT hr = GetData(data);
    if (FAILED(hr)) {
        return hr;
    }
    // Point representatives: the first vertex within epsilon in every coordinate. Positions are
    // bucketed on a grid of cell epsilon (exact positions when epsilon is 0), and neighbouring
    // cells are searched.
    std::vector<std::uint32_t> reps(m_numVertices);
    std::map<std::tuple<long long, long long, long long>, std::vector<std::uint32_t>> cells;
    // Zero and negative tolerances both become 0, which selects exact matching and avoids dividing
    // by 0 further down.
    const float cell = epsilon > 0.0f ? epsilon : 0.0f;
    for (std::uint32_t v = 0; v < m_numVertices; ++v) {
        const math::Vector3 p = data.Position(v);
        reps[v] = v;
        if (cell == 0.0f) {
            auto key = std::make_tuple(static_cast<long long>(std::bit_cast<std::uint32_t>(p.x)),
                                       static_cast<long long>(std::bit_cast<std::uint32_t>(p.y)),
                                       static_cast<long long>(std::bit_cast<std::uint32_t>(p.z)));
            // Keying on the bit patterns compares coordinates exactly. The front of the list is
            // the first vertex seen at that position and represents itself, so later ones can take
            // it directly.
            auto& list = cells[key];
            if (!list.empty()) {
                reps[v] = list.front();
            }
            list.push_back(v);
            continue;
        }
        // Rounding down keeps cells equally wide across zero; a plain cast would put both -0.5 and
        // 0.5 in cell 0 for a cell size of 1.
        const long long cx = static_cast<long long>(std::floor(p.x / cell));
        const long long cy = static_cast<long long>(std::floor(p.y / cell));
        const long long cz = static_cast<long long>(std::floor(p.z / cell));
        bool found = false;
        // Points within one cell width differ by at most one cell per axis, so these 27 cells are
        // enough. With epsilon 0.1, x = 0.19 falls in cell 1 and 0.21 in cell 2, yet they are only
        // 0.02 apart.
        for (long long dx = -1; dx <= 1 && !found; ++dx) {
            for (long long dy = -1; dy <= 1 && !found; ++dy) {
                for (long long dz = -1; dz <= 1 && !found; ++dz) {
                    const auto it = cells.find({cx + dx, cy + dy, cz + dz});
                    if (it == cells.end()) {
                        continue;
                    }
                    for (std::uint32_t other : it->second) {
                        const math::Vector3 q = data.Position(other);
                        if (std::abs(p.x - q.x) <= epsilon && std::abs(p.y - q.y) <= epsilon &&
                            std::abs(p.z - q.z) <= epsilon) {
                            // Takes the other vertex's representative, not the vertex itself, so
                            // groups share a single one. For x = 0, 0.08, 0.16 and epsilon 0.1,
                            // the third matches only the second but still gets vertex 0.
                            reps[v] = reps[other];
                            found = true;
                            break;
                        }
                    }
                }
            }
        }
        // Vertices that found a match are stored too, since a later vertex may be close to them
        // alone.
        cells[{cx, cy, cz}].push_back(v);
    }
    const std::vector<std::uint32_t> adjacency = ComputeAdjacency(data, reps.data());
    std::copy(adjacency.begin(), adjacency.end(), pAdjacency);
    return S_OK;
}

HRESULT Mesh::OptimizeInplace(std::uint32_t flags, const std::uint32_t* pAdjacencyIn,
                              std::uint32_t* pAdjacencyOut, std::uint32_t* pFaceRemap,
                              std::uint32_t* pVertexRemap) {
    MeshData data;
    HRESULT hr = GetData(data);
    if (FAILED(hr)) {
        return hr;
    }
    // order[f] is the old index of the face now at place f. It starts as the identity, so the
    // outputs below are also right when no sorting is asked for.
    std::vector<std::uint32_t> order(m_numFaces);
    for (std::uint32_t f = 0; f < m_numFaces; ++f) {
        order[f] = f;
    }
    if (flags & (MeshOpt::AttrSort | MeshOpt::VertexCache)) {
        SortByAttribute(data, &order);
        hr = WriteIndices(data.indices);
        if (FAILED(hr)) {
            return hr;
        }
        // Updated only after the indices were written, so a failed write leaves the ids paired
        // with the old face order.
        m_attributes = data.attributes;
    }
    m_attributeTable = BuildAttributeTable(data);
    if (pAdjacencyOut) {
        // The inverse of order, from old face to new: order 2, 0, 1 gives newIndexOf 1, 2, 0.
        std::vector<std::uint32_t> newIndexOf(m_numFaces);
        for (std::uint32_t f = 0; f < m_numFaces; ++f) {
            newIndexOf[order[f]] = f;
        }
        // Computed from the already sorted data, so these entries use new face numbers and are
        // copied without translation.
        const std::vector<std::uint32_t> computed =
            pAdjacencyIn ? std::vector<std::uint32_t>() : ComputeAdjacency(data);
        for (std::uint32_t f = 0; f < m_numFaces; ++f) {
            for (std::uint32_t e = 0; e < 3; ++e) {
                if (!pAdjacencyIn) {
                    pAdjacencyOut[3 * f + e] = computed[3 * f + e];
                    continue;
                }
                // The row is fetched from the face's old place and the neighbour is then
                // renumbered. With order 2, 0, 1, new face 0 reads old face 2, and a neighbour of
                // old face 0 becomes 1. Open edges hold a value beyond the face count and stay
                // kNoNeighbour. Input and output must be separate arrays, as rows are read out of
                // order.
                const std::uint32_t n = pAdjacencyIn[3 * order[f] + e];
                pAdjacencyOut[3 * f + e] = n < m_numFaces ? newIndexOf[n] : kNoNeighbour;
            }
        }
    }
    if (pFaceRemap) {
        std::copy(order.begin(), order.end(), pFaceRemap);
    }
    // Only faces are moved, so the vertex map is the identity.
    if (pVertexRemap) {
        for (std::uint32_t v = 0; v < m_numVertices; ++v) {
            pVertexRemap[v] = v;
        }
    }
    return S_OK;
}

HRESULT ComputeNormals(Mesh* pMesh, const std::uint32_t* pAdjacency) {
    if (!pMesh || (pMesh->GetFVF() & gfx::FVF_NORMAL) == 0) {
        return E_FAIL;
    }
    MeshData data;
    const HRESULT hr = pMesh->GetData(data);
    if (FAILED(hr)) {
        return hr;
    }
    // Only whether pAdjacency is null matters here; its entries are not read.
    ComputeNormals(data, pAdjacency != nullptr);
    return pMesh->SetVertices(data.vertices);
}

HRESULT LoadMeshFromX(const std::string& path, std::uint32_t options, gfx::Device* pDevice,
                      std::vector<std::uint32_t>* pAdjacency, std::vector<Material>* pMaterials,
                      std::uint32_t* pNumMaterials, Mesh** ppMesh, std::string* error) {
    if (!ppMesh) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no mesh slot", path));
    }
    *ppMesh = nullptr;
    if (!pDevice) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no device for the mesh", path));
    }
    MeshData data;
    std::vector<Material> materials;
    HRESULT hr = ReadMeshX(path, data, &materials, error);
    if (FAILED(hr)) {
        return hr;
    }
    // Holds the mesh until the very end, so the caller's slot stays null on every failing return.
    gfx::Ref<Mesh> mesh;
    std::string why;
    hr = Mesh::Create(pDevice, data, options, mesh.Put(), &why);
    if (FAILED(hr)) {
        return Fail(error, hr, fmt::format("{}: {}", path, why));
    }
    if (pAdjacency) {
        *pAdjacency = ComputeAdjacency(data);
    }
    // The count has to be taken before the materials are moved out below, which leaves the local
    // vector without its contents.
    if (pNumMaterials) {
        *pNumMaterials = static_cast<std::uint32_t>(materials.size());
    }
    if (pMaterials) {
        *pMaterials = std::move(materials);
    }
    *ppMesh = mesh.Detach();
    return S_OK;
}

} // namespace assets
