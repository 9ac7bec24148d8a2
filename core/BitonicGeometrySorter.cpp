/*
 * Sorts the texels of a key texture on the GPU, drawing one batch of quads for each step of a
 * bitonic network and ping-ponging between the caller's texture and a work target borrowed from a
 * pool. Static functions describe the network as plain data: the passes and the vertices they
 * need. The Create methods upload those vertices when the size changes or the device is reset, and
 * RunPass draws one set, then swaps source and target. SortTexture drives the sequence and hands
 * back the newest texture. Set numbers tie passes to geometry, so both sides must enumerate the
 * stages alike.
 */
#include "core/BitonicGeometrySorter.h"

#include "core/DataProjector.h"
#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t kSortFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;
// TEXCOORDSIZE3(0) widens the coordinate from two floats to three, making 24 bytes per vertex
// against 20 for kSortFVF. The strides in RunPass and the floatsPerVertex handed to CreateSet have
// to match these layouts.
constexpr std::uint32_t kReorderFVF = gfx::FVF_XYZ | gfx::FVF_TEX1 | gfx::FVF_TEXCOORDSIZE3(0);

// v & (v - 1) clears the lowest set bit, so nothing is left of a power of two: 8 & 7 is 0, but 6 &
// 5 is 4. Zero would pass that test as well, hence v > 0.
bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

// ---- the network as data ------------------------------------------------------------------

bool BitonicGeometrySorter::IsSortableSize(int width, int height) {
    // The largest sets have 2W (rows) and 4H (reorder strips of one row) vertices.
    return width >= 2 && IsPowerOfTwo(width) && IsPowerOfTwo(height) && 2 * width <= 65536 &&
           4 * height <= 65536;
}

// For width 8 from stage 2 the (m, j) pairs are (2,2), (4,4), (4,2), (8,8), (8,4), (8,2), numbered
// 0 to 5. CreateRowGeometry fills its sets in this order, so firstSet has to be the number of
// firstStage's first set, or the passes draw the wrong blocks.
void BitonicGeometrySorter::AppendRowStages(int width, int firstStage, int firstSet,
                                            std::vector<SortPass>& passes) {
    int set = firstSet;
    // The test m >= 2 stops a firstStage of 0 from looping for ever, since doubling leaves it at
    // 0.
    for (int m = firstStage; m >= 2 && m <= width; m *= 2) {
        for (int j = m; j >= 2; j /= 2) {
            // The partner is j/2 texels away, so the offset is (j/2)/W: for j = 4 and W = 8 it is
            // 4/16 = 0.25, two texels. Block size 2, which closes every stage, uses effect pass 0,
            // larger blocks pass 1.
            passes.push_back(SortPass{SortPass::Kind::Row, set++, m, j, float(j) / float(2 * width),
                                      j == 2 ? 0u : 1u});
        }
    }
}

// An 8 x 4 texture with row reorder gives 6 row passes and a reorder, then 1 + 3 + 1 passes for mc
// = 2 and 2 + 3 + 1 for mc = 4, 18 in all. SortTexture walks the same sequence with loops of its
// own, so a change of order belongs in both places. An unsortable size gives an empty list.
std::vector<BitonicGeometrySorter::SortPass> BitonicGeometrySorter::Schedule(int width, int height,
                                                                             bool rowReorder) {
    std::vector<SortPass> passes;
    if (!IsSortableSize(width, height)) {
        return passes;
    }
    AppendRowStages(width, 2, 0, passes);
    if (!rowReorder) {
        return passes;
    }
    passes.push_back(SortPass{SortPass::Kind::Reorder, 0, 0, 1, 0.0f, 0});
    // Counts the sets before the last row stage: with W = 8, stages 2 and 4 take 1 + 2 = 3 sets,
    // so stage 8 starts at set 3.
    const int lastRowStageSet = BitonicPassCount(int(ILog2(width)) - 1);
    int column = 0;
    for (int mc = 2; mc <= height; mc *= 2) {
        for (int j = mc; j >= 2; j /= 2) {
            // The partner is j/2 rows away: a distance in units of the key texture's height.
            passes.push_back(
                SortPass{SortPass::Kind::Column, column++, mc, j, float(j / 2) / float(height), 0});
        }
        // Column merging leaves a bitonic sequence in each row, which the last stage alone can
        // sort. That stage has a single group, so every row comes out ascending; the reorder then
        // turns the odd strips round, so that neighbouring strips run in opposite directions as
        // the next mc needs.
        AppendRowStages(width, width, lastRowStageSet, passes);
        // For mc = H there is only strip 0, which is even, so the final reorder is a plain copy.
        passes.push_back(SortPass{SortPass::Kind::Reorder, int(ILog2(mc)), 0, mc, 0.0f, 0});
    }
    return passes;
}

std::vector<float> BitonicGeometrySorter::RowVertices(int width, int stage, int block) {
    const int q = width / block;
    // For block 4, k is 2/3 + 1 = 1.667, so v falls by 2.667 over four texels and samples as 1,
    // 0.333, -0.333, -1, changing sign exactly between the halves. block must be at least 2, or
    // the divisor is 0.
    const float k = 2.0f / float(block - 1) + 1.0f;
    std::vector<float> v;
    v.reserve(std::size_t(q) * 20);
    for (int i = 0; i < q; ++i) {
        const float x0 = 2.0f * float(i) / float(q) - 1.0f;
        const float x1 = 2.0f * float(i + 1) / float(q) - 1.0f;
        // Integer division finds the stage group the block lies in. With stage 4 and block 2, i =
        // 0..3 give groups 0, 0, 1, 1 and d = 1, 1, -1, -1; the alternating directions make each
        // pair of groups bitonic for the next stage.
        const float d = ((i * block) / stage) % 2 == 0 ? 1.0f : -1.0f;
        // clang-format off
        const float quad[20] = {x0, -1,  1,  d,      1,
                                x1, -1, -1, -d * k, -k,
                                x0,  1,  1,  d,      1,
                                x1,  1, -1, -d * k, -k};
        // clang-format on
        v.insert(v.end(), quad, quad + 20);
    }
    return v;
}

// Clip space has its top at +1, so y falls as i grows and block 0 covers the topmost rows. The u
// and v ramps are those of RowVertices, but run from y0 down to y1 and stay constant across x.
std::vector<float> BitonicGeometrySorter::ColumnVertices(int height, int stage, int block) {
    const int q = height / block;
    const float k = 2.0f / float(block - 1) + 1.0f;
    std::vector<float> v;
    v.reserve(std::size_t(q) * 20);
    for (int i = 0; i < q; ++i) {
        const float y0 = 1.0f - 2.0f * float(i) / float(q);
        const float y1 = 1.0f - 2.0f * float(i + 1) / float(q);
        const float d = ((i * block) / stage) % 2 == 0 ? 1.0f : -1.0f;
        // clang-format off
        const float quad[20] = { 1, y0,  1,  d,      1,
                                 1, y1, -1, -d * k, -k,
                                -1, y0,  1,  d,      1,
                                -1, y1, -1, -d * k, -k};
        // clang-format on
        v.insert(v.end(), quad, quad + 20);
    }
    return v;
}

std::vector<float> BitonicGeometrySorter::ReorderVertices(int width, int height, int strip) {
    const int q = height / strip;
    std::vector<float> v;
    v.reserve(std::size_t(q) * 24);
    for (int i = 0; i < q; ++i) {
        const float y0 = 1.0f - 2.0f * float(i) / float(q);
        const float y1 = 1.0f - 2.0f * float(i + 1) / float(q);
        // On odd strips p is 1, which exchanges the u values of the left and right edges.
        const float p = float(i % 2);
        // Half a texel moves the samples onto texel centres. For W = 4 an even strip reads u =
        // 0.125, 0.375, 0.625, 0.875 from left to right and an odd strip reads them backwards, so
        // column t takes texel 3 - t.
        const float e = (i % 2 == 0 ? 0.5f : -0.5f) / float(width);
        const float v0 = float(i) / float(q), v1 = float(i + 1) / float(q);
        // clang-format off
        const float quad[24] = { 1, y0, 0, (1 - p) + e, v0, p,
                                 1, y1, 0, (1 - p) + e, v1, p,
                                -1, y0, 0, p + e,       v0, p,
                                -1, y1, 0, p + e,       v1, p};
        // clang-format on
        v.insert(v.end(), quad, quad + 24);
    }
    return v;
}

// The two triangles share the edge 4i+1, 4i+2 and wind the same way, so culling treats them alike.
// The 16-bit casts hold up to 16384 quads, whose last index is 65535.
std::vector<std::uint16_t> BitonicGeometrySorter::QuadIndices(int quads) {
    std::vector<std::uint16_t> idx;
    idx.reserve(std::size_t(quads) * 6);
    for (int i = 0; i < quads; ++i) {
        const auto b = std::uint16_t(4 * i);
        const std::uint16_t quad[6] = {b,
                                       std::uint16_t(b + 1),
                                       std::uint16_t(b + 2),
                                       std::uint16_t(b + 3),
                                       std::uint16_t(b + 2),
                                       std::uint16_t(b + 1)};
        idx.insert(idx.end(), quad, quad + 6);
    }
    return idx;
}

// ---- device life cycle --------------------------------------------------------------------

BitonicGeometrySorter::BitonicGeometrySorter(gfx::Device* pDevice, DataProjector* pProjector)
    : TextureSorter(pDevice, pProjector) {
    // Inside a constructor both calls run this class's versions, even when a derived object is
    // being built. No key size is known yet, so the reset creates no geometry; that waits for the
    // first sort.
    OnCreateDevice(pDevice);
    OnResetDevice(pDevice);
}

BitonicGeometrySorter::~BitonicGeometrySorter() {
    ReleaseRowGeometry();
    ReleaseColumnGeometry();
    ReleaseReorderGeometry();
}

HRESULT BitonicGeometrySorter::OnCreateDevice(gfx::Device* pDevice) {
    HRESULT hr = TextureSorter::OnCreateDevice(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    m_pEffect = nullptr;
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* device = pDevice;
    hr = LoadEffect("geoSort.fx", m_pEffect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    m_hSortRow = m_pEffect->GetTechniqueByName("tSortRow");
    m_hSortCol = m_pEffect->GetTechniqueByName("tSortCol");
    m_hRowReorder = m_pEffect->GetTechniqueByName("tRowReorder");
    m_hOffset = m_pEffect->GetParameterByName("fOffset");
    m_hSource = m_pEffect->GetParameterByName("tSource");
    // RunPass needs all five handles. Dropping the effect when one is missing makes SortTexture,
    // which checks m_pEffect, return E_FAIL.
    if (!m_hSortRow || !m_hSortCol || !m_hRowReorder || !m_hOffset || !m_hSource) {
        m_pEffect = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

// The stored key size outlives a lost device, so its sets are rebuilt here at once and not at the
// next sort. m_iGeometryBuilds does not count these rebuilds.
HRESULT BitonicGeometrySorter::OnResetDevice(gfx::Device* pDevice) {
    HRESULT hr = TextureSorter::OnResetDevice(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    return CreateAllGeometry();
}

// The sets live in the default pool, whose resources must be released before the device can be
// reset.
void BitonicGeometrySorter::OnLostDevice() {
    TextureSorter::OnLostDevice();
    ReleaseRowGeometry();
    ReleaseColumnGeometry();
    ReleaseReorderGeometry();
}

// ---- geometry -----------------------------------------------------------------------------

void BitonicGeometrySorter::ReleaseRowGeometry() { m_RowGeometry.clear(); }
void BitonicGeometrySorter::ReleaseColumnGeometry() { m_ColumnGeometry.clear(); }
void BitonicGeometrySorter::ReleaseReorderGeometry() { m_ReorderGeometry.clear(); }

// A failure can leave the set with a vertex buffer but no index buffer, so the caller has to
// discard it, as CreateAllGeometry does.
HRESULT BitonicGeometrySorter::CreateSet(const std::vector<float>& vertices, std::uint32_t fvf,
                                         int floatsPerVertex, GeometrySet& set, const char* name) {
    // Row set (8, 2) of an 8-texel row has 80 floats at 5 per vertex, hence 80 / 20 = 4 quads.
    set.quads = int(vertices.size()) / (4 * floatsPerVertex);
    HRESULT hr = CreateFilledVertexBuffer(m_pd3dDevice, set.vb.Put(), vertices.data(),
                                          std::uint32_t(vertices.size() * sizeof(float)), fvf,
                                          gfx::Pool::Default);
    if (FAILED(hr)) {
        return hr;
    }
    set.vb->SetDebugName(name);
    const std::vector<std::uint16_t> indices = QuadIndices(set.quads);
    const auto bytes = std::uint32_t(indices.size() * sizeof(std::uint16_t));
    hr = m_pd3dDevice->CreateIndexBuffer(bytes, gfx::Usage::WriteOnly, gfx::Format::Index16,
                                         gfx::Pool::Default, set.ib.Put());
    void* p = nullptr;
    if (SUCCEEDED(hr)) {
        set.ib->SetDebugName(name);
        hr = set.ib->Lock(0, 0, &p, 0);
    }
    // Covers a failed creation and a failed lock alike, because the lock is skipped when creation
    // fails.
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(p, indices.data(), bytes);
    return set.ib->Unlock();
}

// k advances in the order of AppendRowStages, which is what lets RunPass use pass.set as an index.
// Without a size or device the method succeeds and leaves no sets.
HRESULT BitonicGeometrySorter::CreateRowGeometry() {
    ReleaseRowGeometry();
    if (m_iWidth == 0 || !m_pd3dDevice) {
        return S_OK;
    }
    m_RowGeometry.resize(std::size_t(BitonicPassCount(int(ILog2(m_iWidth)))));
    std::size_t k = 0;
    for (int m = 2; m <= m_iWidth; m *= 2) {
        for (int j = m; j >= 2; j /= 2, ++k) {
            const HRESULT hr = CreateSet(RowVertices(m_iWidth, m, j), kSortFVF, 5, m_RowGeometry[k],
                                         "BitonicGeometrySorter.row");
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT BitonicGeometrySorter::CreateColumnGeometry() {
    ReleaseColumnGeometry();
    if (m_iHeight == 0 || !m_pd3dDevice) {
        return S_OK;
    }
    // A height of 1 gives zero sets, in step with the column loop of SortTexture, which then does
    // not run.
    m_ColumnGeometry.resize(std::size_t(BitonicPassCount(int(ILog2(m_iHeight)))));
    std::size_t k = 0;
    for (int m = 2; m <= m_iHeight; m *= 2) {
        for (int j = m; j >= 2; j /= 2, ++k) {
            const HRESULT hr = CreateSet(ColumnVertices(m_iHeight, m, j), kSortFVF, 5,
                                         m_ColumnGeometry[k], "BitonicGeometrySorter.column");
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT BitonicGeometrySorter::CreateReorderGeometry() {
    ReleaseReorderGeometry();
    if (m_iHeight == 0 || !m_pd3dDevice) {
        return S_OK;
    }
    // This makes log2(H) + 1 sets, for strip heights 1, 2, ..., H: three for H = 4. Even H = 1 has
    // one, so a full build never leaves this vector empty, and UpdateGeometry can use it to tell
    // whether geometry exists; the column sets could not show that.
    m_ReorderGeometry.resize(std::size_t(ILog2(2 * m_iHeight)));
    for (int s = 1, k = 0; s <= m_iHeight; s *= 2, ++k) {
        const HRESULT hr =
            CreateSet(ReorderVertices(m_iWidth, m_iHeight, s), kReorderFVF, 6,
                      m_ReorderGeometry[std::size_t(k)], "BitonicGeometrySorter.reorder");
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT BitonicGeometrySorter::CreateAllGeometry() {
    HRESULT hr = CreateRowGeometry();
    if (SUCCEEDED(hr)) {
        hr = CreateColumnGeometry();
    }
    if (SUCCEEDED(hr)) {
        hr = CreateReorderGeometry();
    }
    // Finished sets are released too, so that UpdateGeometry finds none and the next sort builds
    // again instead of drawing from a partial collection.
    if (FAILED(hr)) {
        ReleaseRowGeometry();
        ReleaseColumnGeometry();
        ReleaseReorderGeometry();
    }
    return hr;
}

HRESULT BitonicGeometrySorter::UpdateGeometry(gfx::Texture* pKeyTexture) {
    gfx::SurfaceDesc desc;
    if (!pKeyTexture || FAILED(pKeyTexture->GetLevelDesc(0, &desc))) {
        return E_FAIL;
    }
    const int w = int(desc.Width), h = int(desc.Height);
    if (!IsSortableSize(w, h)) {
        return E_INVALIDARG;
    }
    // Geometry that exists for this size is kept; after a lost device it is missing again.
    if (w == m_iWidth && h == m_iHeight && !m_ReorderGeometry.empty()) {
        return S_OK;
    }
    // The size is stored before the build because the Create methods read it from these members.
    m_iWidth = w;
    m_iHeight = h;
    ++m_iGeometryBuilds;
    return CreateAllGeometry();
}

// ---- passes -------------------------------------------------------------------------------

HRESULT BitonicGeometrySorter::RunPass(const SortPass& pass) {
    const std::vector<GeometrySet>* sets = &m_RowGeometry;
    gfx::EffectHandle technique = m_hSortRow;
    // The stride is four bytes times the floats per vertex: 5 for sorting sets, 6 for reorder
    // sets.
    std::uint32_t fvf = kSortFVF, stride = 20;
    if (pass.kind == SortPass::Kind::Column) {
        sets = &m_ColumnGeometry;
        technique = m_hSortCol;
    } else if (pass.kind == SortPass::Kind::Reorder) {
        sets = &m_ReorderGeometry;
        technique = m_hRowReorder;
        fvf = kReorderFVF;
        stride = 24;
    }
    if (pass.set < 0 || std::size_t(pass.set) >= sets->size()) {
        return E_FAIL;
    }
    const GeometrySet& g = (*sets)[std::size_t(pass.set)];
    gfx::Device* d = m_pd3dDevice;
    HRESULT hr = d->SetRenderTarget(0, m_pDestSurface);
    if (SUCCEEDED(hr)) {
        hr = d->SetStreamSource(0, g.vb, 0, stride);
    }
    if (SUCCEEDED(hr)) {
        hr = d->SetIndices(g.ib);
    }
    if (SUCCEEDED(hr)) {
        hr = d->SetFVF(fvf);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pEffect->SetTechnique(technique);
    }
    // A reorder has no partner texel, so it sends no offset.
    if (SUCCEEDED(hr) && pass.kind != SortPass::Kind::Reorder) {
        hr = m_pEffect->SetFloat(m_hOffset, pass.offset);
    }
    if (SUCCEEDED(hr)) {
        // The pass reads this texture while writing m_pDestSurface, so the two must belong to
        // different textures; the swap at the end keeps that true for the next pass.
        hr = m_pEffect->SetTexture(m_hSource, m_pSource);
    }
    unsigned passes = 0;
    if (SUCCEEDED(hr)) {
        hr = m_pEffect->Begin(&passes, 0);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pEffect->BeginPass(pass.pass);
    if (SUCCEEDED(hr)) {
        hr = d->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0,
                                     std::uint32_t(4 * g.quads), 0, std::uint32_t(2 * g.quads));
        m_pEffect->EndPass();
    }
    // A successful Begin needs its End even if BeginPass or the draw failed, while EndPass is owed
    // only after a successful BeginPass.
    m_pEffect->End();
    if (FAILED(hr)) {
        return hr;
    }
    // Reached only after a successful draw, so when a pass fails m_pSource still names the last
    // complete result. Texture and surface swap together to stay a matching pair.
    m_LastPasses.push_back(pass);
    m_pSource.Swap(m_pDest);
    m_pSourceSurface.Swap(m_pDestSurface);
    return S_OK;
}

HRESULT BitonicGeometrySorter::SortRowStages(int firstStage, int firstSet) {
    std::vector<SortPass> passes;
    AppendRowStages(m_iWidth, firstStage, firstSet, passes);
    for (const SortPass& p : passes) {
        const HRESULT hr = RunPass(p);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT BitonicGeometrySorter::SortColumnPass(int set, int block) {
    int stage = 2; // the stage that set belongs to
    // For set 3, stage 2 ends after 1 set and stage 4 after 3, so the search stops at stage 8,
    // which holds sets 3 to 5. The stage only completes the pass record; RunPass draws from the
    // set and offset.
    while (set >= BitonicPassCount(int(ILog2(stage)))) {
        stage *= 2;
    }
    return RunPass(SortPass{SortPass::Kind::Column, set, stage, block,
                            float(block / 2) / float(m_iHeight), 0});
}

// Reorder sets are built for strips 1, 2, 4 and so on, so the logarithm of the strip height is the
// set number.
HRESULT BitonicGeometrySorter::ReorderRows(int strip) {
    return RunPass(SortPass{SortPass::Kind::Reorder, int(ILog2(strip)), 0, strip, 0.0f, 0});
}

HRESULT BitonicGeometrySorter::SortTexture(gfx::Ref<gfx::Texture>& keyTexture,
                                           gfx::Ref<gfx::Surface>& keySurface) {
    // Cleared before any check, so a sort that is refused reports no passes.
    m_LastPasses.clear();
    if (!keyTexture || !keySurface || !m_pEffect || !m_pd3dDevice) {
        return E_FAIL;
    }
    HRESULT hr = UpdateGeometry(keyTexture);
    if (FAILED(hr)) {
        return hr;
    }
    clMemMan* pool = DataProjector::s_pMemMan;
    if (!pool) {
        return E_FAIL;
    }
    gfx::SurfaceDesc desc;
    keyTexture->GetLevelDesc(0, &desc);
    // The work target copies the key texture's size and format because the two trade roles after
    // each pass and either may end up as the result.
    const clTextureKey workKey{m_iWidth, m_iHeight, desc.Format, gfx::Usage::RenderTarget};
    gfx::DebugGroup group("BitonicGeometrySorter::SortTexture");
    const int workIndex = pool->GetRenderTarget(m_pDest, m_pDestSurface, workKey);
    if (!m_pDestSurface) {
        pool->ReleaseRenderTarget(workIndex, nullptr, nullptr);
        m_pDest = nullptr;
        return E_OUTOFMEMORY;
    }
    m_pSource = keyTexture;
    m_pSourceSurface = keySurface;

    hr = SortRowStages(2, 0);
    if (SUCCEEDED(hr) && m_bRowReorder) {
        hr = ReorderRows(1);
        const int lastRowStageSet = BitonicPassCount(int(ILog2(m_iWidth)) - 1);
        int column = 0;
        for (int mc = 2; SUCCEEDED(hr) && mc <= m_iHeight; mc *= 2) {
            for (int j = mc; SUCCEEDED(hr) && j >= 2; j /= 2) {
                hr = SortColumnPass(column++, j);
            }
            if (SUCCEEDED(hr)) {
                hr = SortRowStages(m_iWidth, lastRowStageSet);
            }
            if (SUCCEEDED(hr)) {
                hr = ReorderRows(mc);
            }
        }
    }
    // Whatever happened, the caller's pointers name the newest texture of the pair and the
    // other one goes back to the pool.
    keyTexture = m_pSource;
    keySurface = m_pSourceSurface;
    // After an odd number of passes the pool receives the caller's original texture and the caller
    // keeps the borrowed one; with W = 2 and no reorder a single pass does that. Other references
    // to the old key texture must not be relied on after a sort.
    pool->ReleaseRenderTarget(workIndex, m_pDest, m_pDestSurface);
    // Holding no textures between sorts means that a lost device finds none here to release.
    m_pSource = nullptr;
    m_pSourceSurface = nullptr;
    m_pDest = nullptr;
    m_pDestSurface = nullptr;
    // Otherwise the effect would go on naming the last source, which normally belongs to the pool
    // by now.
    m_pEffect->SetTexture(m_hSource, nullptr);
    return hr;
}
