// Stream structures: the line layout, their resources and seeds, the copy of one integration
// step into the line position texture, and their drawing.
#include "core/DeviceUtils.h"
#include "core/ParticleSystem.h"
#include "platform/os/Rand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps stream lines in one float texture cut into a grid of cells, one cell per integration step,
// where a texel inside a cell stands for one structure. RebuildStructures derives the grid, then
// drops and recreates the textures and vertex buffers that depend on it. StepLineTiles reads one
// step's cell and writes the step texture, CopyToLineTexture writes a texture into a cell, and the
// draw routines send the step vertices once per structure, shifted by a texel offset. They all
// rely on one rule: step k sits in column k % m_iLineTilesX and row k / m_iLineTilesX.
void ParticleSystem::ComputeLineLayout(int iLength, int* pCellsPerRow, int* pRows) {
    // An empty layout is 0 by 0; the copy and step methods test for zero tiles before they divide
    // by them.
    if (iLength <= 0) {
        *pCellsPerRow = *pRows = 0;
        return;
    }
    // The grid is as near to square as it can be while still holding iLength cells. For 12 steps a
    // = 4 and b = 3, and 4 * 3 is enough, so there are 3 rows; for 14 steps 12 cells fall short,
    // so there are 4 rows and two cells stay unused.
    const int a = int(std::ceil(std::sqrt(double(iLength))));
    const int b = int(std::floor(std::sqrt(double(iLength))));
    *pCellsPerRow = a;
    *pRows = a * b < iLength ? a : b;
}

// Returns exactly iCount seeds with w = 1, or none for a count of zero or less. Random seeds are
// drawn per axis; otherwise they fill a regular lattice inside the unit cube, which gives the same
// points on every call.
std::vector<math::Vector4> ParticleSystem::BuildStructureSeeds(int iCount, bool bRandom) {
    std::vector<math::Vector4> seeds;
    if (iCount <= 0) {
        return seeds;
    }
    seeds.reserve(std::size_t(iCount));
    if (bRandom) {
        for (int k = 0; k < iCount; ++k) {
            const float x = float(os::rand()) / 32767.0f;
            const float y = float(os::rand()) / 32767.0f;
            const float z = float(os::rand()) / 32767.0f;
            seeds.emplace_back(x, y, z, 1.0f);
        }
        return seeds;
    }
    // Cell centres of an s x s x m lattice, the innermost loop along x.
    const int s = std::max(1, int(std::floor(std::pow(float(iCount), 1.0f / 3.0f))));
    // Rounds up so that s * s * m is never below iCount, even if the cube root was rounded down.
    // For 10 seeds s = 2 and m = 3, which gives 12 cells; the size tests in the loops stop after
    // the tenth, so the last layer is only partly filled.
    const int m = (iCount + s * s - 1) / (s * s);
    for (int l = 0; l < m && int(seeds.size()) < iCount; ++l) {
        for (int j = 0; j < s && int(seeds.size()) < iCount; ++j) {
            for (int i = 0; i < s && int(seeds.size()) < iCount; ++i) {
                seeds.emplace_back((float(i) + 0.5f) / float(s), (float(j) + 0.5f) / float(s),
                                   (float(l) + 0.5f) / float(m), 1.0f);
            }
        }
    }
    return seeds;
}

// The order matters: CreateStructures takes the tile counts and texture sizes from the members set
// here and does not compute them itself.
void ParticleSystem::RebuildStructures() {
    ComputeLineLayout(m_iStructureLength, &m_iLineTilesX, &m_iLineTilesY);
    m_iLineTextureWidth = m_iStructureCountX * m_iLineTilesX;
    m_iLineTextureHeight = m_iStructureCountY * m_iLineTilesY;
    ReleaseStructures();
    CreateStructures();
}

void ParticleSystem::ReleaseStructures() {
    for (gfx::Ref<gfx::Surface>* p : {&m_pLinePositionSurface, &m_pLineStepSurface, &m_pLineStepSurface2,
                                      &m_pRibbonSurface, &m_pRibbonStepSurface}) {
        *p = nullptr;
    }
    for (gfx::Ref<gfx::Texture>* p :
         {&m_pLinePositionTexture, &m_pLineStepTexture, &m_pLineStepTexture2, &m_pLineStartTexture,
          &m_pRibbonTexture, &m_pRibbonStepTexture, &m_pRibbonStartTexture}) {
        *p = nullptr;
    }
    // The copied-step mark describes the contents of the line position texture, so it must not
    // outlive that texture.
    m_iLineHeadCopied = -1;
    for (gfx::Ref<gfx::VertexBuffer>* p : {&m_pLineVB, &m_pRibbonVB, &m_pLineTileQuadVB, &m_pLineQuadVB}) {
        *p = nullptr;
    }
}

// Creates everything that depends on the structure counts and length. Each creation runs only if
// the earlier ones succeeded, so the first failure is what gets returned; resources made before it
// stay until ReleaseStructures.
HRESULT ParticleSystem::CreateStructures() {
    m_iDynamicStructureStep = 0;
    m_bDynamicStructuresFull = false;
    m_iLineHeadCopied = -1;
    const int cx = m_iStructureCountX, cy = m_iStructureCountY, length = m_iStructureLength;
    // Having no device or no structures is not an error: the members stay as they are and S_OK is
    // returned, which is why the drawing code tests its resources itself.
    if (!m_pd3dDevice || cx <= 0 || cy <= 0 || length <= 0) {
        return S_OK;
    }
    gfx::Device* dev = m_pd3dDevice;
    const int a = m_iLineTilesX, r = m_iLineTilesY;
    const std::uint32_t tw = std::uint32_t(m_iLineTextureWidth);
    const std::uint32_t th = std::uint32_t(m_iLineTextureHeight);
    auto target = [&](std::uint32_t w, std::uint32_t h, gfx::Ref<gfx::Texture>& tex,
                      gfx::Ref<gfx::Surface>& surf, const char* name) {
        HRESULT hr = dev->CreateTexture(w, h, 1, gfx::Usage::RenderTarget,
                                        gfx::Format::A32B32G32R32F, gfx::Pool::Default, tex.Put());
        if (SUCCEEDED(hr)) {
            tex->SetDebugName(name);
            hr = tex->GetSurfaceLevel(0, surf.Put());
        }
        return hr;
    };
    // Start textures are only read by shaders, so they need no surface; they lie in the default
    // pool and get their contents through the staging texture.
    auto plain = [&](gfx::Ref<gfx::Texture>& tex) {
        return dev->CreateTexture(std::uint32_t(cx), std::uint32_t(cy), 1, 0,
                                  gfx::Format::A32B32G32R32F, gfx::Pool::Default, tex.Put());
    };
    const bool ribbons = IsStructureStyleSupported(2);
    HRESULT hr = target(tw, th, m_pLinePositionTexture, m_pLinePositionSurface, "ParticleSystem.lines");
    if (SUCCEEDED(hr)) {
        hr = target(std::uint32_t(cx), std::uint32_t(cy), m_pLineStepTexture, m_pLineStepSurface,
                    "ParticleSystem.lineHeads");
    }
    if (SUCCEEDED(hr)) {
        hr = target(std::uint32_t(cx), std::uint32_t(cy), m_pLineStepTexture2, m_pLineStepSurface2,
                    "ParticleSystem.lineHeads2");
    }
    if (SUCCEEDED(hr)) {
        hr = plain(m_pLineStartTexture);
    }
    if (SUCCEEDED(hr) && ribbons) {
        hr = target(tw, th, m_pRibbonTexture, m_pRibbonSurface, "ParticleSystem.ribbons");
        if (SUCCEEDED(hr)) {
            hr = target(std::uint32_t(cx), std::uint32_t(cy), m_pRibbonStepTexture,
                        m_pRibbonStepSurface, "ParticleSystem.ribbonHeads");
        }
        if (SUCCEEDED(hr)) {
            hr = plain(m_pRibbonStartTexture);
        }
    }
    // Seeds through a system-memory texture.
    gfx::Ref<gfx::Texture> staging;
    if (SUCCEEDED(hr)) {
        hr = dev->CreateTexture(std::uint32_t(cx), std::uint32_t(cy), 1, 0,
                                gfx::Format::A32B32G32R32F, gfx::Pool::SystemMem, staging.Put());
    }
    // Both start textures are cx by cy in the same format, so one staging texture serves them in
    // turn. The vector must hold cx * cy texels.
    auto upload = [&](const std::vector<math::Vector4>& texels, gfx::Texture* dest) {
        gfx::LockedRect locked;
        HRESULT h = staging->LockRect(0, &locked, nullptr, 0);
        if (FAILED(h)) {
            return h;
        }
        std::memcpy(locked.pBits, texels.data(), texels.size() * sizeof(math::Vector4));
        h = staging->UnlockRect(0);
        return SUCCEEDED(h) ? dev->UpdateTexture(staging, dest) : h;
    };
    if (SUCCEEDED(hr)) {
        hr = upload(BuildStructureSeeds(cx * cy, m_bRandomStructureStart), m_pLineStartTexture);
    }
    if (SUCCEEDED(hr) && ribbons) {
        // Every ribbon starts from the same vector, (0, 1, 0, 1), whatever the seed mode.
        hr = upload(std::vector<math::Vector4>(std::size_t(cx) * cy, math::Vector4(0, 1, 0, 1)),
                    m_pRibbonStartTexture);
    }
    staging = nullptr;

    // Line vertices: the centre of texel (0, 0) of each step's cell, and the step number.
    std::vector<float> line, ribbon;
    for (int k = 0; k < length; ++k) {
        // With cx = cy = 4 and a 4 by 3 grid the texture is 16 by 12. Step 5 is in column 1, row
        // 1, so u = 0.5/16 + 1/4 = 0.28125 and v = 0.5/12 + 1/3 = 0.375. Adding i/16 and j/12 at
        // draw time reaches the texel of structure (i, j).
        const float u = 0.5f / float(tw) + float(k % a) / float(a);
        const float v = 0.5f / float(th) + float(k / a) / float(r);
        line.insert(line.end(), {u, v, float(k)});
        // A ribbon has two vertices per step at the same texel, told apart by the negated step
        // number.
        ribbon.insert(ribbon.end(), {u, v, float(k), u, v, -float(k)});
    }
    if (SUCCEEDED(hr)) {
        hr = CreateFilledVertexBuffer(dev, m_pLineVB.Put(), line.data(),
                                      std::uint32_t(line.size() * sizeof(float)), gfx::FVF_XYZ,
                                      gfx::Pool::Default);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateFilledVertexBuffer(dev, m_pRibbonVB.Put(), ribbon.data(),
                                      std::uint32_t(ribbon.size() * sizeof(float)), gfx::FVF_XYZ,
                                      gfx::Pool::Default);
    }
    // Two quads with opposite roles. The first covers just the top left cell of the line texture
    // in clip space and reads a whole source texture; the second covers a whole target and reads a
    // single cell. Both use 20 bytes per vertex, three position and two texture floats, which the
    // stream strides must match.
    const float fa = float(a), fr = float(r);
    // clang-format off
    const float cell[] = {-1, 1 - 2 / fr, 1, 0, 1,   2 / fa - 1, 1 - 2 / fr, 1, 1, 1,
                          -1, 1,          1, 0, 0,   2 / fa - 1, 1,          1, 1, 0};
    const float cellRead[] = {-1, -1, 1, 0,      1 / fr,   1, -1, 1, 1 / fa, 1 / fr,
                              -1,  1, 1, 0,      0,        1,  1, 1, 1 / fa, 0};
    // clang-format on
    if (SUCCEEDED(hr)) {
        hr = CreateFilledVertexBuffer(dev, m_pLineTileQuadVB.Put(), cell, sizeof(cell),
                                      gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Default);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateFilledVertexBuffer(dev, m_pLineQuadVB.Put(), cellRead, sizeof(cellRead),
                                      gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Default);
    }
    m_bStructuresDirty = true;
    return hr;
}

// Draws pSource into the cell of iStep, using effect pass iPass. The vertex format is not set
// here, so position plus one texture coordinate must already be current, and pTarget remains bound
// as render target afterwards.
void ParticleSystem::CopyToLineTexture(gfx::Device* pDevice, int iStep, int iPass,
                                       gfx::Surface* pTarget, gfx::Texture* pSource) {
    if (!pDevice || !m_pStreamLinesEffect || !m_pLineTileQuadVB || m_iLineTilesX <= 0) {
        return;
    }
    const int a = m_iLineTilesX, r = m_iLineTilesY;
    gfx::Effect* e = m_pStreamLinesEffect;
    const bool headCopy =
        pTarget == m_pLinePositionSurface.Get() && pSource == m_pLineStepTexture.Get() && iPass == 0;
    // Cleared before drawing, so a failed draw or a copy of another kind leaves no step marked.
    // Only a pass 0 copy from the step texture into the line texture sets it again.
    m_iLineHeadCopied = -1;
    pDevice->SetStreamSource(0, m_pLineTileQuadVB, 0, 20);
    e->SetTechnique(m_StreamLineFx.tCopySmallTex);
    pDevice->SetRenderTarget(0, pTarget);
    // Distance in clip space from the first cell to the cell of iStep; y is negative because rows
    // run downwards. In a 4 by 3 grid step 5 gives (0.5, -0.667).
    e->SetVector(m_StreamLineFx.vSmallOffset,
                 math::Vector4(2.0f * float(iStep % a) / float(a),
                               -2.0f * float(iStep / a) / float(r), 0.0f, 0.0f));
    e->SetTexture(m_StreamLineFx.tPosTexture, pSource);
    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        e->BeginPass(unsigned(iPass));
        if (SUCCEEDED(pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2)) && headCopy) {
            m_iLineHeadCopied = iStep;
        }
        e->EndPass();
        e->End();
    }
}

// Draws the first iLength steps of every structure. The caller must have bound the step vertices
// and chosen the technique and its other parameters, since only the line offset is set here.
void ParticleSystem::DrawStructureTiles(gfx::Device* pDevice, gfx::Effect* pEffect,
                                        gfx::EffectHandle hLineOffset, unsigned uPass,
                                        int iLength, bool bPoints) {
    unsigned passes = 0;
    if (pDevice == nullptr || pEffect == nullptr || iLength <= 0 ||
        FAILED(pEffect->Begin(&passes, 0))) {
        return;
    }
    // A pass the technique lacks is skipped, but End below still has to close the successful
    // Begin.
    if (uPass < passes && SUCCEEDED(pEffect->BeginPass(uPass))) {
        for (int y = 0; y < m_iStructureCountY; ++y) {
            for (int x = 0; x < m_iStructureCountX; ++x) {
                pEffect->SetVector(hLineOffset,
                                   math::Vector4(float(x) / float(m_iLineTextureWidth),
                                                 float(y) / float(m_iLineTextureHeight), 0.0f,
                                                 0.0f));
                // Parameters changed inside an open pass reach the device only through
                // CommitChanges; without it the structures would be drawn with a stale offset.
                pEffect->CommitChanges();
                if (bPoints) {
                    pDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0,
                                           std::uint32_t(iLength));
                } else if (iLength > 1) {
                    pDevice->DrawPrimitive(gfx::PrimitiveType::LineStrip, 0,
                                           std::uint32_t(iLength - 1));
                }
            }
        }
        pEffect->EndPass();
    }
    pEffect->End();
}

// Reads the positions of iStep from the line texture and writes the pass result to the step
// texture. The separate target is needed because a texture cannot be sampled while it is being
// rendered to; CopyToLineTexture can then put the result into a cell.
void ParticleSystem::StepLineTiles(gfx::Device* pDevice, int iStep,
                                   gfx::EffectHandle hTechnique) {
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLineQuadVB || m_iLineTilesX <= 0 ||
        m_iLineTilesY <= 0) {
        return;
    }
    pDevice->SetStreamSource(0, m_pLineQuadVB, 0, 20);
    pDevice->SetRenderTarget(0, m_pLineStepSurface);
    gfx::Effect* e = m_pStreamLinesEffect;
    e->SetTechnique(hTechnique);
    const int P = m_iLineTilesX, Q = m_iLineTilesY;
    // Moves the one-cell texture coordinates of the quad to the cell of iStep; the added half
    // texel makes the samples fall on texel centres.
    e->SetVector(m_StreamLineFx.vSmallOffset,
                 math::Vector4(0.5f / float(m_iLineTextureWidth) + float(iStep % P) / float(P),
                               0.5f / float(m_iLineTextureHeight) + float(iStep / P) / float(Q),
                               0.0f, 0.0f));
    e->SetTexture(m_StreamLineFx.tPosTexture, m_pLinePositionTexture);
    // The pass depends on the integrator: 1 with the embedded Runge-Kutta scheme, 0 without it.
    DrawQuadPass(pDevice, e, m_bEmbeddedRK ? 1u : 0u);
}

void ParticleSystem::RenderStructures(gfx::Device* pDevice) {
    const int length = m_iStructureLength;
    // No structures (none asked for, or their creation failed): nothing to draw.
    if (!pDevice || !m_pStreamLinesEffect || !m_pLineVB || !m_pLinePositionTexture || length <= 0) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::RenderStructures");
    gfx::Effect* e = m_pStreamLinesEffect;
    const StreamLineEffectHandles& h = m_StreamLineFx;
    pDevice->SetFVF(gfx::FVF_XYZ);
    // The stride of 12 is the three floats per step: u, v and the step number.
    pDevice->SetStreamSource(0, m_pLineVB, 0, 12);
    e->SetTechnique(h.tStreamDisplace);
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    e->SetTexture(h.tSpriteTex, m_pSpriteTexture.GetTexture());
    e->SetTexture(h.tReflectTextureLD, m_pReflectTexture);
    e->SetMatrixTranspose(h.mViewProjLD, m_mWorldViewProj);
    e->SetVector(h.fScale, math::Vector4(m_fBallRibbonSize, m_fCurlScale, 0.0f, 0.0f));
    unsigned passes = 0;
    if (FAILED(e->Begin(&passes, 0))) {
        return;
    }
    e->BeginPass(unsigned(GetStructurePass()));
    const bool balls = m_iStructureStyle == 1;
    for (int j = 0; j < m_iStructureCountY; ++j) {
        for (int i = 0; i < m_iStructureCountX; ++i) {
            e->SetVector(h.f4LineOffset,
                         math::Vector4(float(i) / float(m_iLineTextureWidth),
                                       float(j) / float(m_iLineTextureHeight), 0.0f, 0.0f));
            e->CommitChanges();
            if (balls) {
                pDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0, std::uint32_t(length));
            } else if (length > 1) {
                pDevice->DrawPrimitive(gfx::PrimitiveType::LineStrip, 0, std::uint32_t(length - 1));
            }
        }
    }
    e->EndPass();
    e->End();
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

// Does nothing if the mode is unchanged, because a change discards the stored line positions along
// with the textures. The layout need not be recomputed, as it depends only on the counts and the
// length.
void ParticleSystem::SetRandomStructureStart(bool b) {
    if (b == m_bRandomStructureStart) {
        return;
    }
    m_bRandomStructureStart = b;
    ReleaseStructures();
    CreateStructures();
}
