#pragma once
// Meshes on the CPU: interleaved vertices in a flexible vertex format, triangles as index
// triples, one attribute (material) id per face, and the operations the device mesh builds on:
// normals, format changes, adjacency, sorting faces by attribute.
#include "platform/math/Types.h"
#include "platform/os/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace assets {

/// A run of faces with one attribute id, and the vertices they use.
struct AttributeRange {
    std::uint32_t AttribId = 0;
    std::uint32_t FaceStart = 0;
    std::uint32_t FaceCount = 0;
    std::uint32_t VertexStart = 0;
    std::uint32_t VertexCount = 0;
};

/// A material of a mesh file. The file format has no ambient colour; it reads as black.
struct Material {
    math::Color Diffuse{1, 1, 1, 1};
    math::Color Ambient{0, 0, 0, 1};
    math::Color Specular{0, 0, 0, 1};
    math::Color Emissive{0, 0, 0, 1};
    float Power = 0.0f;
    std::string TextureFilename; ///< as written in the file; empty when there is none
};

/// Byte offsets of the elements of a vertex format; -1 where the element is absent.
struct FvfLayout {
    std::uint32_t stride = 0;
    int position = -1, normal = -1, psize = -1, diffuse = -1, specular = -1;
    int texCoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::uint32_t texCoordSize[8] = {}; ///< floats per set
    std::uint32_t texCount = 0;
};

/// The layout of a vertex format: position (XYZ or XYZRHW), normal, point size, diffuse,
/// specular, then the texture coordinate sets.
FvfLayout LayoutOf(std::uint32_t fvf);
/// Bytes per vertex of a vertex format.
std::uint32_t FvfVertexSize(std::uint32_t fvf);

struct MeshData {
    std::uint32_t fvf = 0;
    std::vector<std::uint8_t> vertices;    ///< VertexCount() * stride bytes
    std::vector<std::uint32_t> indices;    ///< three per face, in drawing order
    std::vector<std::uint32_t> attributes; ///< one per face

    std::uint32_t Stride() const { return FvfVertexSize(fvf); }
    std::uint32_t VertexCount() const;
    std::uint32_t FaceCount() const { return static_cast<std::uint32_t>(indices.size() / 3); }
    math::Vector3 Position(std::uint32_t vertex) const;
};

/// Reads a DirectX .x mesh (text, binary or compressed) through Assimp. Every mesh of the file
/// is put into one, with the frame transforms applied; positions, texture coordinates and the
/// winding stay as written (no handedness change, no flip of v); polygons become triangle fans.
/// Attribute ids are material indices; faces are sorted by attribute, and identical vertices
/// are shared. Meshes that carry no normals while others do get computed normals.
HRESULT ReadMeshX(const std::string& path, MeshData& out, std::vector<Material>* materials,
                  std::string* error = nullptr);
/// The same from a file in memory; `name` is used in messages.
HRESULT ReadMeshXMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                        MeshData& out, std::vector<Material>* materials,
                        std::string* error = nullptr);

/// Vertex normals from the faces: for every vertex the normalised sum of the area-weighted
/// normals of the faces that use it, or with `sharePositions` of the faces that use any vertex
/// at the same position. A face that is clockwise seen from the front (the original's front
/// face) has its normal towards the viewer. Requires FVF_NORMAL in the format; vertices no face
/// uses get (0, 0, 0).
void ComputeNormals(MeshData& mesh, bool sharePositions = false);

/// The mesh in another vertex format: elements both formats have are copied, new ones are 0.
MeshData CloneWithFvf(const MeshData& mesh, std::uint32_t fvf);

/// Three entries per face: the face across edge (v0,v1), (v1,v2), (v2,v0), or 0xFFFFFFFF when
/// no other face shares that edge. Vertices are the same point when their indices are equal,
/// or when `pointReps` (one entry per vertex) maps them to the same representative.
std::vector<std::uint32_t> ComputeAdjacency(const MeshData& mesh,
                                            const std::uint32_t* pointReps = nullptr);

/// Sorts faces by attribute id (stable) and returns the attribute table; `faceRemap`, when
/// given, receives for each new face the old face index.
std::vector<AttributeRange> SortByAttribute(MeshData& mesh,
                                            std::vector<std::uint32_t>* faceRemap = nullptr);
/// The attribute table of faces already sorted by attribute.
std::vector<AttributeRange> BuildAttributeTable(const MeshData& mesh);

} // namespace assets
