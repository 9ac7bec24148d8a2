/*
 * Works out where each element sits in an interleaved vertex and uses those offsets to rebuild
 * normals and change formats; other functions find neighbouring faces and group faces by
 * attribute. LayoutOf is the base: code that touches vertex bytes takes its offsets and stride
 * from it, so it agrees on one layout. ComputeNormals and SortByAttribute change the mesh in
 * place, while CloneWithFvf returns a new one. A format without a normal makes ComputeNormals
 * return at once, so such a mesh has to go through CloneWithFvf first.
 */
#include "platform/assets/MeshData.h"

#include "platform/gfx/VertexFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

namespace assets {

// Walks the elements in the fixed order in which they are stored, with offset as the running end
// of the vertex, so swapping two steps would move their elements. An XYZ position, a normal and
// one set of 2 floats give offsets 0, 12 and 24 and a stride of 32.
FvfLayout LayoutOf(std::uint32_t fvf) {
    FvfLayout l;
    std::uint32_t offset = 0;
    if (fvf & gfx::FVF_XYZRHW) {
        l.position = 0;
        offset = 16;
    } else if (fvf & gfx::FVF_XYZ) {
        l.position = 0;
        offset = 12;
    }
    auto take = [&offset](int& slot, std::uint32_t bytes) {
        slot = static_cast<int>(offset);
        offset += bytes;
    };
    if (fvf & gfx::FVF_NORMAL) {
        take(l.normal, 12);
    }
    if (fvf & gfx::FVF_PSIZE) {
        take(l.psize, 4);
    }
    if (fvf & gfx::FVF_DIFFUSE) {
        take(l.diffuse, 4);
    }
    if (fvf & gfx::FVF_SPECULAR) {
        take(l.specular, 4);
    }
    // The cap of 8 keeps t inside texCoord and texCoordSize, and the shift below within 32 bits.
    l.texCount =
        std::min<std::uint32_t>((fvf & gfx::FVF_TEXCOUNT_MASK) >> gfx::FVF_TEXCOUNT_SHIFT, 8);
    for (std::uint32_t t = 0; t < l.texCount; ++t) {
        // Size code per set: 0 = 2 floats, 1 = 3, 2 = 4, 3 = 1.
        static constexpr std::uint32_t kFloats[4] = {2, 3, 4, 1};
        l.texCoordSize[t] = kFloats[(fvf >> (16 + 2 * t)) & 3];
        take(l.texCoord[t], 4 * l.texCoordSize[t]);
    }
    l.stride = offset;
    return l;
}

std::uint32_t FvfVertexSize(std::uint32_t fvf) { return LayoutOf(fvf).stride; }

// A format with no elements has stride 0 and counts as no vertices, which avoids a division by
// zero. Bytes after the last whole vertex are not counted.
std::uint32_t MeshData::VertexCount() const {
    const std::uint32_t stride = Stride();
    return stride == 0 ? 0 : static_cast<std::uint32_t>(vertices.size() / stride);
}

// Reads the start of the vertex, since LayoutOf puts a position at offset 0. The index is not
// checked, so callers keep it below VertexCount().
math::Vector3 MeshData::Position(std::uint32_t vertex) const {
    math::Vector3 p;
    std::memcpy(&p, vertices.data() + static_cast<std::size_t>(vertex) * Stride(), 12);
    return p;
}

void ComputeNormals(MeshData& mesh, bool sharePositions) {
    const FvfLayout layout = LayoutOf(mesh.fvf);
    if (layout.normal < 0 || layout.position < 0) {
        return;
    }
    const std::uint32_t count = mesh.VertexCount();
    // The slot each vertex accumulates into: itself, or the first vertex at its position.
    std::vector<std::uint32_t> slot(count);
    std::iota(slot.begin(), slot.end(), 0u);
    if (sharePositions) {
        std::unordered_map<std::string, std::uint32_t> first;
        for (std::uint32_t v = 0; v < count; ++v) {
            const char* p = reinterpret_cast<const char*>(mesh.vertices.data()) +
                            static_cast<std::size_t>(v) * layout.stride;
            // emplace keeps an existing entry, so a repeated position yields the first vertex's
            // index. The key is the raw 12 bytes, so positions match only when equal bit for bit;
            // 0.0 and -0.0 differ.
            slot[v] = first.emplace(std::string(p, 12), v).first->second;
        }
    }
    std::vector<math::Vector3> sums(count, math::Vector3(0.0f));
    for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f) {
        const std::uint32_t* tri = &mesh.indices[3 * f];
        // A face with an index past the vertices is left out, as Position would read outside the
        // buffer.
        if (tri[0] >= count || tri[1] >= count || tri[2] >= count) {
            continue;
        }
        const math::Vector3 p0 = mesh.Position(tri[0]), p1 = mesh.Position(tri[1]),
                            p2 = mesh.Position(tri[2]);
        // Left-handed space, clockwise front faces: (p1 - p0) x (p2 - p0) faces the viewer.
        const math::Vector3 n = glm::cross(p1 - p0, p2 - p0);
        for (int k = 0; k < 3; ++k) {
            sums[slot[tri[k]]] += n;
        }
    }
    for (std::uint32_t v = 0; v < count; ++v) {
        const math::Vector3 sum = sums[slot[v]];
        const float length = glm::length(sum);
        // The length is 0 for a vertex without faces or when the normals cancel out; the test
        // avoids dividing by it.
        const math::Vector3 n = length > 0.0f ? sum / length : math::Vector3(0.0f);
        std::memcpy(mesh.vertices.data() + static_cast<std::size_t>(v) * layout.stride +
                        layout.normal,
                    &n, 12);
    }
}

// Vertex count and order stay the same, so indices and attributes carry over unchanged. The list
// of copies is worked out once from both layouts and then applied to each vertex.
MeshData CloneWithFvf(const MeshData& mesh, std::uint32_t fvf) {
    const FvfLayout from = LayoutOf(mesh.fvf), to = LayoutOf(fvf);
    MeshData out;
    out.fvf = fvf;
    out.indices = mesh.indices;
    out.attributes = mesh.attributes;
    const std::uint32_t count = mesh.VertexCount();
    out.vertices.assign(static_cast<std::size_t>(count) * to.stride, 0);
    struct Copy {
        int src, dst;
        std::uint32_t bytes;
    };
    std::vector<Copy> copies;
    auto add = [&copies](int src, int dst, std::uint32_t bytes) {
        if (src >= 0 && dst >= 0 && bytes > 0) {
            copies.push_back({src, dst, bytes});
        }
    };
    const bool sameRhw = (mesh.fvf & gfx::FVF_XYZRHW) == (fvf & gfx::FVF_XYZRHW);
    // The fourth float is copied only when both formats have it; otherwise x, y and z go across
    // and a new fourth float stays 0.
    add(from.position, to.position, sameRhw ? (fvf & gfx::FVF_XYZRHW ? 16u : 12u) : 12u);
    add(from.normal, to.normal, 12);
    add(from.psize, to.psize, 4);
    add(from.diffuse, to.diffuse, 4);
    add(from.specular, to.specular, 4);
    for (std::uint32_t t = 0; t < std::min(from.texCount, to.texCount); ++t) {
        // Sets of different size share their leading floats: 3 to 2 copies 8 bytes, and 2 to 3
        // leaves the third float 0.
        add(from.texCoord[t], to.texCoord[t],
            4 * std::min(from.texCoordSize[t], to.texCoordSize[t]));
    }
    for (std::uint32_t v = 0; v < count; ++v) {
        const std::uint8_t* src = mesh.vertices.data() + static_cast<std::size_t>(v) * from.stride;
        std::uint8_t* dst = out.vertices.data() + static_cast<std::size_t>(v) * to.stride;
        for (const Copy& c : copies) {
            std::memcpy(dst + c.dst, src + c.src, c.bytes);
        }
    }
    return out;
}

// Files each face edge under its direction, then looks up the reverse. With faces (0,1,2) and
// (2,1,3), edge (1,2) is entry 1 and edge (2,1) is entry 3, so entry 1 becomes face 1 and entry 3
// becomes face 0.
std::vector<std::uint32_t> ComputeAdjacency(const MeshData& mesh, const std::uint32_t* pointReps) {
    const std::uint32_t faces = mesh.FaceCount();
    const std::uint32_t count = mesh.VertexCount();
    auto rep = [&](std::uint32_t v) { return pointReps && v < count ? pointReps[v] : v; };
    std::vector<std::uint32_t> adjacency(static_cast<std::size_t>(faces) * 3, 0xFFFFFFFFu);
    // An edge (a, b) of one face meets the edge (b, a) of its neighbour.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> directed;
    auto key = [](std::uint32_t a, std::uint32_t b) {
        return static_cast<std::uint64_t>(a) << 32 | b;
    };
    for (std::uint32_t f = 0; f < faces; ++f) {
        for (std::uint32_t e = 0; e < 3; ++e) {
            const std::uint32_t a = rep(mesh.indices[3 * f + e]);
            const std::uint32_t b = rep(mesh.indices[3 * f + (e + 1) % 3]);
            directed[key(a, b)].push_back(3 * f + e);
        }
    }
    for (std::uint32_t f = 0; f < faces; ++f) {
        for (std::uint32_t e = 0; e < 3; ++e) {
            if (adjacency[3 * f + e] != 0xFFFFFFFFu) {
                continue;
            }
            const std::uint32_t a = rep(mesh.indices[3 * f + e]);
            const std::uint32_t b = rep(mesh.indices[3 * f + (e + 1) % 3]);
            const auto it = directed.find(key(b, a));
            if (it == directed.end()) {
                continue;
            }
            for (std::uint32_t other : it->second) {
                const std::uint32_t g = other / 3;
                // Both entries are set together and a taken one is passed over, so when more than
                // two faces meet at an edge they are paired off in face order.
                if (g != f && adjacency[other] == 0xFFFFFFFFu) {
                    adjacency[3 * f + e] = g;
                    adjacency[other] = f;
                    break;
                }
            }
        }
    }
    return adjacency;
}

std::vector<AttributeRange> BuildAttributeTable(const MeshData& mesh) {
    std::vector<AttributeRange> table;
    const std::uint32_t faces = mesh.FaceCount();
    for (std::uint32_t f = 0; f < faces; ++f) {
        const std::uint32_t id = f < mesh.attributes.size() ? mesh.attributes[f] : 0;
        // A new run starts whenever the id changes, so unsorted faces can give several entries for
        // one id.
        if (table.empty() || table.back().AttribId != id) {
            table.push_back({id, f, 0, 0, 0});
        }
        ++table.back().FaceCount;
    }
    for (AttributeRange& r : table) {
        std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (std::uint32_t i = 3 * r.FaceStart; i < 3 * (r.FaceStart + r.FaceCount); ++i) {
            lo = std::min(lo, mesh.indices[i]);
            hi = std::max(hi, mesh.indices[i]);
        }
        // The range spans the lowest to the highest index, with unused vertices between them
        // included: indices from 4 to 9 give start 4 and count 6.
        r.VertexStart = r.FaceCount > 0 ? lo : 0;
        r.VertexCount = r.FaceCount > 0 ? hi - lo + 1 : 0;
    }
    return table;
}

std::vector<AttributeRange> SortByAttribute(MeshData& mesh, std::vector<std::uint32_t>* faceRemap) {
    const std::uint32_t faces = mesh.FaceCount();
    // Missing ids become 0, the default BuildAttributeTable also uses, so the comparison below
    // finds an id for each face.
    mesh.attributes.resize(faces, 0);
    std::vector<std::uint32_t> order(faces);
    std::iota(order.begin(), order.end(), 0u);
    // Sorts face numbers, not the faces: ids {1, 0, 1, 0} give order {1, 3, 0, 2}, which maps new
    // face to old face and so serves as faceRemap too.
    std::stable_sort(order.begin(), order.end(), [&mesh](std::uint32_t a, std::uint32_t b) {
        return mesh.attributes[a] < mesh.attributes[b];
    });
    std::vector<std::uint32_t> indices(mesh.indices.size()), attributes(faces);
    for (std::uint32_t f = 0; f < faces; ++f) {
        std::copy_n(&mesh.indices[3 * order[f]], 3, &indices[3 * f]);
        attributes[f] = mesh.attributes[order[f]];
    }
    mesh.indices.swap(indices);
    mesh.attributes.swap(attributes);
    if (faceRemap) {
        *faceRemap = order;
    }
    return BuildAttributeTable(mesh);
}

} // namespace assets
