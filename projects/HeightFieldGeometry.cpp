/*
 * Turns a packed height map into a texture of heights and normals and into a decimated terrain
 * mesh, using plain functions that keep no state. BuildTerrain checks the reductions, sizes the
 * two lists and lets the vertex and index writers fill them; those writers do no checks of their
 * own. The height/normal map is made in two stages, inner texels first and borders copied from
 * them afterwards.
 */
#include "projects/HeightFieldGeometry.h"

#include <algorithm>
#include <cmath>

std::uint32_t EncodeNormalComponent(float c) {
    // Clamping comes first so that a component a rounding step outside [-1, 1] still fits a byte;
    // 0 gives 127.5, which is cut to 127.
    const float v = (std::clamp(c, -1.0f, 1.0f) + 1.0f) * 0.5f * 255.0f;
    return std::uint32_t(std::min(255, int(v)));
}

bool BuildHeightNormalMap(const std::uint32_t* pSource, int W, int H, std::uint32_t* pDest) {
    if (W < kMinHeightMapSide || H < kMinHeightMapSide) {
        return false;
    }
    const std::size_t w = std::size_t(W);
    auto h = [&](std::size_t i) { return float(HeightByte(pSource[i])) / 255.0f; };
    const float a = 2.0f / float(W);
    const float b = 2.0f / float(H);
    std::copy(pSource, pSource + w * std::size_t(H), pDest);
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            const std::size_t i = std::size_t(y) * w + std::size_t(x);
            // The slopes are read from pSource, so normals already written to pDest do not enter.
            // On flat ground both are 0, and x and z are stored as 127.
            const float gx = (h(i + 1) - h(i - 1)) / 2.0f;
            const float gz = (h(i + w) - h(i - w)) / 2.0f;
            // The normal has a positive y component, so its length is never zero.
            const float nx = -b * gx, ny = a * b, nz = -a * gz;
            const float inv = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz);
            pDest[i] = (EncodeNormalComponent(nz * inv) << 24) | (pSource[i] & 0x00FF0000u) |
                       (EncodeNormalComponent(nx * inv) << 8) | EncodeNormalComponent(ny * inv);
        }
    }
    // Borders repeat the normals of their inner neighbours, rows first, then columns (which
    // gives the corners the normal of the inner corner). The height stays the loaded one, so a
    // saved map carries the user's heights unchanged.
    auto copyNormal = [&](std::size_t to, std::size_t from) {
        pDest[to] = (pDest[from] & 0xFF00FFFFu) | (pDest[to] & 0x00FF0000u);
    };
    // At x = 0 and x = W - 1 this pass copies from texels that have no normal yet. The column pass
    // overwrites those, so it must run second.
    for (int x = 0; x < W; ++x) {
        copyNormal(std::size_t(x), w + std::size_t(x));
        copyNormal(std::size_t(H - 1) * w + std::size_t(x),
                   std::size_t(H - 2) * w + std::size_t(x));
    }
    for (int y = 0; y < H; ++y) {
        const std::size_t row = std::size_t(y) * w;
        copyNormal(row, row + 1);
        copyNormal(row + w - 1, row + w - 2);
    }
    return true;
}

int MaxReductionExponent(int n) {
    int e = 0;
    // The shift is done in 64 bits because 2^31 does not fit an int when n is near its limit. For
    // n = 8 the loop accepts 4 and 8 and returns 2.
    while (e < 30 && (2LL << (e + 1)) <= n) {
        ++e;
    }
    return e;
}

int TerrainVertexCount(int n, int r) { return r < 1 || n < 0 ? 0 : n / r; }

bool IsUsableReduction(int n, int r) {
    // r & (r - 1) clears the lowest set bit: 4 gives 0, 6 gives 4. Two vertices are the minimum
    // because BuildTerrainVertices divides by the count less one.
    return r >= 1 && (r & (r - 1)) == 0 && TerrainVertexCount(n, r) >= 2;
}

float SampleHeightBlock(const std::uint32_t* pTexels, int W, int rx, int ry, int x, int y,
                        float fHeightScale) {
    const std::size_t x0 = std::size_t(x) * std::size_t(rx);
    const std::size_t y0 = std::size_t(y) * std::size_t(ry);
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < std::size_t(ry); ++j) {
        const std::uint32_t* row = pTexels + (y0 + j) * std::size_t(W) + x0;
        for (std::size_t i = 0; i < std::size_t(rx); ++i) {
            sum += std::uint64_t(HeightByte(row[i]));
        }
    }
    // A 2 x 2 block of reds 0, 255, 255, 0 sums to 510, and 510 / 1020 gives a mean of 0.5.
    const double mean = double(sum) / (255.0 * double(rx) * double(ry));
    return float(mean) * fHeightScale;
}

void BuildTerrainVertices(const std::uint32_t* pTexels, int W, int H, int rx, int ry,
                          float fHeightScale, TerrainVertex* pOut) {
    const int A = TerrainVertexCount(W, rx);
    const int B = TerrainVertexCount(H, ry);
    const float toHeight = fHeightScale / 255.0f;
    TerrainVertex* v = pOut;
    for (int y = 0; y < B; ++y) {
        const float t = float(y) / float(B - 1);
        // This is the texel row of vertex row y when ry is 1, the one case that reads it.
        const std::uint32_t* row = pTexels + std::size_t(y) * std::size_t(W);
        for (int x = 0; x < A; ++x) {
            const float s = float(x) / float(A - 1);
            // The common full-resolution case reads its texel directly.
            const float h = rx == 1 && ry == 1
                                ? float(HeightByte(row[x])) * toHeight
                                : SampleHeightBlock(pTexels, W, rx, ry, x, y, fHeightScale);
            *v++ = {s, h, t, s, t};
        }
    }
}

void BuildTerrainIndices(int A, int B, std::uint32_t* pOut) {
    std::uint32_t* k = pOut;
    // With A = 3 and B = 2 this writes 0 3 1 4 2 5. Nothing links one strip to the next, so each
    // run of 2A indices has to be drawn by itself.
    for (int y = 0; y + 1 < B; ++y) {
        const auto first = std::uint32_t(y) * std::uint32_t(A);
        for (int x = 0; x < A; ++x) {
            *k++ = first + std::uint32_t(x);
            *k++ = first + std::uint32_t(A) + std::uint32_t(x);
        }
    }
}

bool BuildTerrain(const std::uint32_t* pTexels, int W, int H, int rx, int ry, float fHeightScale,
                  std::vector<TerrainVertex>* pVertices, std::vector<std::uint32_t>* pIndices) {
    pVertices->clear();
    pIndices->clear();
    if (!IsUsableReduction(W, rx) || !IsUsableReduction(H, ry)) {
        return false;
    }
    const int A = TerrainVertexCount(W, rx);
    const int B = TerrainVertexCount(H, ry);
    pVertices->resize(std::size_t(A) * std::size_t(B));
    BuildTerrainVertices(pTexels, W, H, rx, ry, fHeightScale, pVertices->data());
    pIndices->resize(2 * std::size_t(A) * std::size_t(B - 1));
    BuildTerrainIndices(A, B, pIndices->data());
    return true;
}

math::Vector3 HeightFieldSize(float W, float H, float s) {
    const float m = std::min(W, H);
    return math::Vector3(W, s * m, H);
}

math::Vector3 HeightFieldScale(float W, float H, float s) {
    const float m = std::min(W, H);
    // Guards the divisions by m below; a 512 x 256 map gives the factors 2 and 1.
    if (m <= 0.0f) {
        return math::Vector3(0.0f, 0.0f, 0.0f);
    }
    return math::Vector3(W / m, s, H / m);
}
