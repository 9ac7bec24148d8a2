// Depth sorting and particle collisions: the GPU sorts that reorder every per-particle texture
// (back to front for blending, or by collision cell), and the collision pass.
#include "core/BitonicGeometrySorter.h"
#include "core/CellProjector.h"
#include "core/DepthProjector.h"
#include "core/ParticleSystem.h"

// Every texture that holds one texel per particle goes through the sort, so that after it each
// texel still describes one particle: positions, colours, directions when they are in use,
// alignment when aligned sprites are on, the start records (seed and lifetime factor) and the
// time-dependent data. The texture objects change (they come from the sorter's pool), so the
// members are written back from the projector.
void ParticleSystem::SortParticleTextures(BitonicGeometrySorter* pSorter) {
    if (!pSorter || !m_pd3dDevice || !m_pPositionTexture[m_iPositionIndex]) {
        return;
    }
    DataProjector* p = pSorter->GetProjector();
    std::vector<SortedRecord> list; // in the order the write-back reads it
    list.push_back({&m_pColorTexture, &m_pColorSurface});
    if (NeedsParticleDirections()) {
        list.push_back(
            {&m_pDirectionTexture[m_iDirectionIndex], &m_pDirectionSurface[m_iDirectionIndex]});
    }
    if (m_bAlignedSprites) {
        list.push_back({&m_pAlignTexture, &m_pAlignSurface});
    }
    list.push_back({&m_pStartPosTexture, &m_pStartPosSurface});
    for (int i = 0; i < 2; ++i) {
        if (m_pTimeDependentTexture[i]) {
            list.push_back({&m_pTimeDependentTexture[i], &m_pTimeDependentSurface[i]});
        }
    }
    AppendSortedRecords(list);
    p->ClearSources();
    for (const SortedRecord& t : list) {
        p->AddSource(*t.texture, *t.surface);
    }
    p->SetSource(m_pPositionTexture[m_iPositionIndex], m_pPositionSurface[m_iPositionIndex],
                 std::uint32_t(m_iParticleTexWidth), std::uint32_t(m_iParticleTexHeight));
    pSorter->Sort(); // a refused or failed sort leaves every texture as it was
    p->GetSource(m_pPositionTexture[m_iPositionIndex], m_pPositionSurface[m_iPositionIndex]);
    for (std::size_t i = 0; i < list.size(); ++i) {
        p->GetSourceAt(*list[i].texture, *list[i].surface, i);
    }
    // The records keep no references past the sort: the pool and the members hold them.
    p->ClearSources();
    p->SetSource(nullptr, nullptr, std::uint32_t(m_iParticleTexWidth), std::uint32_t(m_iParticleTexHeight));
}

void ParticleSystem::AppendSortedRecords(std::vector<SortedRecord>&) {}

HRESULT ParticleSystem::DepthSortParticlesNoReorder() {
    if (!m_pDepthSorter) {
        return S_OK;
    }
    m_pDepthSorter->SetRowReorder(false);
    auto* projector = static_cast<DepthProjector*>(m_pDepthSorter->GetProjector());
    projector->SetModelView(m_mWorldView);
    projector->m_iPass = 1;
    SortParticleTextures(m_pDepthSorter);
    return S_OK;
}

HRESULT ParticleSystem::DepthSortParticles() {
    if (!m_pDepthSorter) {
        return S_OK;
    }
    m_pDepthSorter->SetRowReorder(true);
    auto* projector = static_cast<DepthProjector*>(m_pDepthSorter->GetProjector());
    projector->SetModelView(m_mWorldView);
    projector->m_iPass = 0;
    SortParticleTextures(m_pDepthSorter);
    return S_OK;
}

void ParticleSystem::BuildCollisionCells() {
    if (!m_pCellSorter) {
        return;
    }
    const math::Vector4 cells = CellProjector::CellCounts(m_f4FieldSize, m_fCollisionDistance);
    if (cells.x <= 0.0f) {
        return; // no positive distance: nothing can collide
    }
    static_cast<CellProjector*>(m_pCellSorter->GetProjector())->m_f4CellCount = cells;
    SortParticleTextures(m_pCellSorter);
}

void ParticleSystem::CollideParticles() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (!pDevice || !m_pCollisionEffect || !m_pQuadVB || !(m_fCollisionDistance > 0.0f) ||
        !m_pPositionSurface[1 - m_iPositionIndex]) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::CollideParticles");
    const math::Vector4 texSize(float(m_iParticleTexWidth), float(m_iParticleTexHeight),
                                1.0f / float(m_iParticleTexWidth), 1.0f / float(m_iParticleTexHeight));
    if (FAILED(pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]))) {
        return;
    }
    gfx::Effect* e = m_pCollisionEffect;
    const CollisionEffectHandles& h = m_CollisionFx;
    e->SetTechnique(h.tCollide);
    e->SetTexture(h.tPosition, m_pPositionTexture[m_iPositionIndex]);
    e->SetFloat(h.fCritDistance, m_fCollisionDistance);
    e->SetVector(h.f4TexSize, texSize);
    // Distances are compared in field units, the units of the distance and of the cells.
    e->SetVector(h.f4FieldSizeScale, m_f4FieldSize);
    unsigned passes = 0;
    if (FAILED(e->Begin(&passes, 0))) {
        return;
    }
    BindQuad(pDevice);
    if (SUCCEEDED(e->BeginPass(0))) {
        pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        e->EndPass();
    }
    e->End();
    e->SetTexture(h.tPosition, nullptr);
    m_iPositionIndex = 1 - m_iPositionIndex;
}

void ParticleSystem::HandleCollisions() {
    BuildCollisionCells();
    CollideParticles();
}
