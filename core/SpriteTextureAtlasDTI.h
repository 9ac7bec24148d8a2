#pragma once
// The sprite atlas of the diffusion-tensor project. Same N x N cell layout as SpriteTextureAtlas,
// but the rows vary the thickness of the glyph (1 - j/N across its axis) instead of its length,
// the length along the axis is a parameter of its own (p), every column is turned by
// pi/2 + i pi/N (one view included, so it points at the viewer), the glyph is normalised by its
// bounding sphere so that it stays inside its cell however it is turned, and the lights follow
// the ambient alone. Drawn with pass 1 of "RenderScene".
#include "core/SpriteTextureAtlas.h"

class SpriteTextureAtlasDTI : public SpriteTextureAtlas {
public:
    SpriteTextureAtlasDTI();
    ~SpriteTextureAtlasDTI() override;

    HRESULT BuildViews(const assets::MeshData& mesh, math::Matrix* pCentring,
                       math::Matrix* pNormalising, math::Matrix* pAlignment) override;
    /// As the base, but also renders when the axial scale changed since the last rendering.
    HRESULT Update(const char* pMeshPath, int iResolution, int iViewCount, float fAmbient) override;
    /// Renders all cells; a rendering that succeeds clears the rebuild flag, one that fails
    /// leaves it set so that the next update tries again.
    HRESULT RenderAtlas() override;

    /// The glyph's scale along its axis; a different value marks the atlas for rendering at the
    /// next update (it renders nothing itself).
    virtual void SetParameter(float fAxialScale);

    /// WV of cell (i, j): centring · normalising · alignment · Scaling(p, 1 - j/N, 1 - j/N) ·
    /// RotationY(pi/2 + i pi/N) · Translation(0, 0, 2), for every N.
    static math::Matrix CellWorldViewDTI(const math::Matrix& centring,
                                         const math::Matrix& normalising,
                                         const math::Matrix& alignment, float p, int i, int j,
                                         int n);
    /// Diffuse grey s = max(0, 0.3 (1 - a)) and specular grey d = max(0, 1 - s - a).
    static void LightColours(float a, math::Vector4* pDiffuse, math::Vector4* pSpecular);

    float GetParameter() const { return m_fAxialScale; }
    bool NeedsRebuild() const { return m_bRebuild; }

protected:
    unsigned GetRenderPass() const override { return 1; }
    math::Matrix GetCellWorldView(const math::Matrix& alignment, int i, int j,
                                  int n) const override;
    void GetLightColours(float a, math::Vector4* pDiffuse, math::Vector4* pSpecular) const override;
    bool RequiresScene() const override { return true; }

private:
    float m_fAxialScale = 1.0f;
    bool m_bRebuild = false;
};
