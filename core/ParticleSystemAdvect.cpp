// The frame move: the fixed order of one frame's GPU work around the project's advection.
#include "core/ParticleSystem.h"

void ParticleSystem::BindQuad(gfx::Device* pDevice) {
    pDevice->SetStreamSource(0, m_pQuadVB, 0, 20);
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
}

void ParticleSystem::OnFrameMove(gfx::Device* pDevice, double, float) {
    if (!m_bLoaded || !pDevice) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem::OnFrameMove");
    // The application hands over the frame's back-buffer surfaces; without them (a caller that
    // drives the project alone) the targets current on entry are put back at the end.
    gfx::Ref<gfx::Surface> pEntryTarget, pEntryDepth;
    if (!m_pBackBufferSurface) {
        pDevice->GetRenderTarget(0, pEntryTarget.Put());
    }
    if (!m_pBackBufferDS) {
        pDevice->GetDepthStencilSurface(pEntryDepth.Put());
    }
    pDevice->SetDepthStencilSurface(nullptr);
    const bool inScene = SUCCEEDED(pDevice->BeginScene());

    BindQuad(pDevice);
    pDevice->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
    pDevice->SetRenderState(gfx::RenderState::ZEnable, 0);
    pDevice->SetRenderState(gfx::RenderState::ZWriteEnable, 0);
    pDevice->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);

    // Only the particle advection produces directions, so a pending request waits while no
    // particles are drawn (it would otherwise run the field on every frame of a paused project).
    const bool directions = NeedsParticleDirections();
    if (m_bAdvect || (m_bAdvectPending && directions && DrawsParticles())) {
        const bool changed = UpdateField();
        if (DrawsParticles()) {
            BindQuad(pDevice);
            Advect(pDevice, directions);
            m_bAdvectPending = false;
            m_iPositionIndex = 1 - m_iPositionIndex;
        }
        if (changed) {
            m_bStructuresDirty = true;
        }
        m_bLambda2Pending = true;
    }
    if (DrawsStructures() && (m_bStructuresDirty || !m_bLazyLines)) {
        AdvectStructures(pDevice);
        m_bStructuresDirty = false;
    }
    if (m_bAlignedSprites) {
        PreProcessAlignment(pDevice);
    }
    if (m_bLambda2 && m_bLambda2Pending) {
        ComputeLambda2Colors();
        m_bLambda2Pending = false;
    }
    if (m_bShadedPoints) {
        GeneratePointLighting();
    }
    if (m_bCollisions) {
        HandleCollisions();
    }
    if (m_bDepthSortNoReorder) {
        DepthSortParticlesNoReorder();
    }
    if (m_bDepthSort) {
        DepthSortParticles();
    }

    if (gfx::Surface* pTarget =
            m_pBackBufferSurface ? m_pBackBufferSurface.Get() : pEntryTarget.Get()) {
        pDevice->SetRenderTarget(0, pTarget);
    }
    pDevice->SetDepthStencilSurface(m_pBackBufferDS ? m_pBackBufferDS.Get()
                                                              : pEntryDepth.Get());
    if (inScene) {
        pDevice->EndScene();
    }
}
