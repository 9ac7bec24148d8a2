#pragma once
// The CPU side of the height-field project: the combined height/normal map, the decimated
// terrain mesh and the field placement, all from the height map's own size W x H (no rounding
// to powers of two). Texels are A8R8G8B8 words 0xAARRGGBB, rows tightly packed.
//
//   height/normal texel:  A = normal z   R = height (as loaded)   G = normal x   B = normal y
//   terrain:  trunc(W / rx) x trunc(H / ry) vertices on [0, 1]^2 (x across, z down the rows),
//             y = block-mean height x height scale; one triangle strip per pair of rows.
#include "platform/math/Math.h"

#include <cstdint>
#include <vector>

/// Smallest height map that has inner texels to take normals from.
inline constexpr int kMinHeightMapSide = 3;

/// The red channel of a texel, 0..255.
inline int HeightByte(std::uint32_t texel) { return int((texel >> 16) & 0xFFu); }

/// A normal component in [-1, 1] as a byte: the integer part of (c + 1) x 0.5 x 255.
std::uint32_t EncodeNormalComponent(float c);

/// Rewrites a W x H map (both at least kMinHeightMapSide) into the height/normal map: red stays
/// as loaded; every inner texel's normal comes from central differences of the red channel
/// (n = normalize(-b gx, a b, -a gz), a = 2 / W, b = 2 / H); the border rows and then the border
/// columns repeat the normals of their inner neighbours. False (and nothing written) for a map
/// too small.
bool BuildHeightNormalMap(const std::uint32_t* pSource, int W, int H, std::uint32_t* pDest);

/// The largest reduction exponent that leaves at least two terrain vertices along a side of n
/// texels: 2 x 2^e <= n; 0 for sides below 4 (and for no map).
int MaxReductionExponent(int n);

/// Terrain vertices along a side of n texels at reduction r: trunc(n / r); 0 when r < 1.
int TerrainVertexCount(int n, int r);

/// A reduction is usable when it is a power of two that leaves at least two vertices along its
/// side.
bool IsUsableReduction(int n, int r);

/// The mean height (red / 255) over the rx x ry block of vertex (x, y), times the height scale.
/// The block must lie inside the map (as it does for every vertex of TerrainVertexCount).
float SampleHeightBlock(const std::uint32_t* pTexels, int W, int rx, int ry, int x, int y,
                        float fHeightScale);

/// One terrain vertex: position x, y, z then texture coordinate u, v (20 bytes).
struct TerrainVertex {
    float x, y, z, u, v;
};
static_assert(sizeof(TerrainVertex) == 20);

/// The A x B terrain vertices (A = trunc(W / rx), B = trunc(H / ry)) written row by row to
/// `pOut`; the reductions must be usable for the map.
void BuildTerrainVertices(const std::uint32_t* pTexels, int W, int H, int rx, int ry,
                          float fHeightScale, TerrainVertex* pOut);
/// The 2A(B - 1) strip indices of an A x B terrain written to `pOut`.
void BuildTerrainIndices(int A, int B, std::uint32_t* pOut);

/// The terrain of a W x H map at reductions rx, ry: A x B vertices (A = trunc(W / rx),
/// B = trunc(H / ry)) row by row, and 2A(B - 1) 32-bit indices, strip r holding the pairs
/// (vertex of row r, vertex of row r + 1) column by column. False, and both lists empty, when the
/// reductions are not usable for the map.
bool BuildTerrain(const std::uint32_t* pTexels, int W, int H, int rx, int ry, float fHeightScale,
                  std::vector<TerrainVertex>* pVertices, std::vector<std::uint32_t>* pIndices);

/// The field placement of a W x H map at height scale s, m = min(W, H): the field size
/// (W, s m, H) and the scale factors (W / m, s, H / m). Zeros for no map.
math::Vector3 HeightFieldSize(float W, float H, float s);
math::Vector3 HeightFieldScale(float W, float H, float s);
