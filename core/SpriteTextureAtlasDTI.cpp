/*
 * Places the cells of an N x N sprite atlas and chooses their lights, leaving the drawing to the
 * base class. BuildViews derives the matrices that centre, size and align the mesh, and
 * CellWorldViewDTI joins such matrices with the axial scale and the cell's column and row.
 * m_bRebuild links the other calls: SetParameter raises it, Update turns it into a forced
 * rendering, and RenderAtlas lowers it once something was really drawn.
 */
#include "core/SpriteTextureAtlasDTI.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

SpriteTextureAtlasDTI::SpriteTextureAtlasDTI() = default;

SpriteTextureAtlasDTI::~SpriteTextureAtlasDTI() = default;

// The flag records that a change happened, not that the value differs from the rendered one: going
// from 1 to 2 and back to 1 between updates still leaves it set.
void SpriteTextureAtlasDTI::SetParameter(float fAxialScale) {
    if (fAxialScale != m_fAxialScale) {
        m_fAxialScale = fAxialScale;
        m_bRebuild = true;
    }
}

math::Matrix SpriteTextureAtlasDTI::CellWorldViewDTI(const math::Matrix& centring,
                                                     const math::Matrix& normalising,
                                                     const math::Matrix& alignment, float p, int i,
                                                     int j, int n) {
    // With N = 4 the rows get 1, 0.75, 0.5 and 0.25, so no row in range is flattened to nothing. N
    // = 0 skips the division and gives full thickness.
    const float s = n > 0 ? 1.0f - float(j) / float(n) : 1.0f;
    const float theta = math::kPi / 2.0f + (n > 0 ? float(i) * math::kPi / float(n) : 0.0f);
    // The leftmost factor acts first. Scaling must follow the alignment, so that p stretches the
    // glyph's own axis, and precede the rotation, which would otherwise turn that axis away from
    // x.
    return centring * normalising * alignment * math::MatrixScaling(p, s, s) *
           math::MatrixRotationY(theta) * math::MatrixTranslation(0.0f, 0.0f, 2.0f);
}

// For a between 0 and 1 the ambient, diffuse and specular shares add up to 1: a = 0.2 gives s =
// 0.24 and d = 0.56. Above 1 both clamp to 0.
void SpriteTextureAtlasDTI::LightColours(float a, math::Vector4* pDiffuse,
                                         math::Vector4* pSpecular) {
    const float s = std::max(0.0f, 0.3f * (1.0f - a));
    const float d = std::max(0.0f, 1.0f - s - a);
    *pDiffuse = math::Vector4(s, s, s, 1.0f);
    *pSpecular = math::Vector4(d, d, d, 0.0f);
}

math::Matrix SpriteTextureAtlasDTI::GetCellWorldView(const math::Matrix& alignment, int i, int j,
                                                     int n) const {
    return CellWorldViewDTI(m_mCentring, m_mNormalising, alignment, m_fAxialScale, i, j, n);
}

void SpriteTextureAtlasDTI::GetLightColours(float a, math::Vector4* pDiffuse,
                                            math::Vector4* pSpecular) const {
    LightColours(a, pDiffuse, pSpecular);
}

HRESULT SpriteTextureAtlasDTI::BuildViews(const assets::MeshData& mesh, math::Matrix* pCentring,
                                          math::Matrix* pNormalising, math::Matrix* pAlignment) {
    // The box, its centre and the alignment as the base has them; only the radius differs.
    HRESULT hr = SpriteTextureAtlas::BuildViews(mesh, pCentring, pNormalising, pAlignment);
    if (FAILED(hr)) {
        return hr;
    }
    math::Vector3 lo(FLT_MAX), hi(-FLT_MAX);
    const std::uint32_t count = mesh.VertexCount();
    for (std::uint32_t v = 0; v < count; ++v) {
        const math::Vector3 p = mesh.Position(v);
        lo = math::Vec3Minimize(lo, p);
        hi = math::Vec3Maximize(hi, p);
    }
    // The radius is taken from the centre of the box, not from the mean of the vertices, hence a
    // second pass over them. A radius of 3 gives k = 0.15, a sphere 0.9 across. An empty mesh ends
    // with radius 0 and so k = 1.
    const math::Vector3 centre = (lo + hi) * 0.5f;
    float radius = 0.0f;
    for (std::uint32_t v = 0; v < count; ++v) {
        const math::Vector3 d = mesh.Position(v) - centre;
        radius = std::max(radius, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }
    // All vertices in one point: no finite scale exists; keep the mesh's own size.
    const float k = radius > 0.0f ? 0.9f / (2.0f * radius) : 1.0f;
    *pNormalising = math::MatrixScaling(k, k, k);
    return S_OK;
}

HRESULT SpriteTextureAtlasDTI::Update(const char* pMeshPath, int iResolution, int iViewCount,
                                      float fAmbient) {
    if (m_bRebuild) {
        // Forget the path, so that the base does not take the values as already rendered.
        m_bHasMeshPath = false;
    }
    return SpriteTextureAtlas::Update(pMeshPath, iResolution, iViewCount, fAmbient);
}

HRESULT SpriteTextureAtlasDTI::RenderAtlas() {
    const HRESULT hr = SpriteTextureAtlas::RenderAtlas();
    // Without a device nothing was drawn: the flag stays for the rendering at creation.
    if (SUCCEEDED(hr) && m_pDevice) {
        m_bRebuild = false;
    }
    return hr;
}
