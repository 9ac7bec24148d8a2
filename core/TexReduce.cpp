/*
 * Finds the maximum of an image by drawing a quad repeatedly into ever smaller corners of two
 * alternating targets, then copies the last texel to system memory. MakePlan works out the passes
 * from the image size alone, without a device, and ReduceMax carries them out. OnCreateDevice must
 * have succeeded before that; otherwise HasDeviceObjects is false and ReduceMax returns 0.
 */
#include "core/TexReduce.h"

#include "core/EffectUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// clang-format off
// The full-screen quad as a triangle strip; the vertex shader scales it into the top-left
// corner of the target for the halving passes.
const float kQuad[8] = {
    -1.0f,  1.0f,
     1.0f,  1.0f,
    -1.0f, -1.0f,
     1.0f, -1.0f,
};
// clang-format on

/// How often a side must be halved (rounding up) until it is 1.
int CeilLog2(std::uint32_t n) {
    // For n = 5 the powers 1, 2 and 4 are too small and 8 is not, so the result is 3; 0 and 1 both
    // give 0. The shift is done in 64 bits because a 32-bit one could not represent 2^32, which
    // sides above 2^31 need.
    int bits = 0;
    while (bits < 32 && (std::uint64_t(1) << bits) < n) {
        ++bits;
    }
    return bits;
}

} // namespace

// The effect has to hear of the loss while it is still held; after OnDestroyDevice the reference
// is null and OnLostDevice would do nothing.
TexReduce::~TexReduce() {
    OnLostDevice();
    OnDestroyDevice();
}

HRESULT TexReduce::OnCreateDevice(gfx::Device* pDevice) {
    // Dropping the old objects first lets this be called again for another device.
    OnDestroyDevice();
    gfx::Device* device = pDevice;
    HRESULT hr = LoadEffect("TexReduce.fx", m_pEffect.Put(), &device, "shader/", nullptr);
    if (FAILED(hr)) {
        m_pEffect = nullptr;
        return hr;
    }
    m_hReduceMax = m_pEffect->GetTechniqueByName("ReduceMax");
    m_hLastPass = m_pEffect->GetParameterByName("g_tLastPass");
    m_hScale = m_pEffect->GetParameterByName("g_v4Scale");
    // An effect lacking any of the three names is dropped at once, so a held effect has valid
    // handles.
    if (!m_hReduceMax || !m_hLastPass || !m_hScale) {
        m_pEffect = nullptr;
        return E_FAIL;
    }

    hr = pDevice->CreateVertexBuffer(sizeof(kQuad), gfx::Usage::WriteOnly, 0, gfx::Pool::Managed,
                                     m_pVB.Put());
    // Failures from here on keep the effect loaded, but the declaration, created last, is still
    // null, so HasDeviceObjects stays false.
    if (FAILED(hr)) {
        return hr;
    }
    m_pVB->SetDebugName("TexReduce.quad");
    void* pDest = nullptr;
    if (FAILED(hr = m_pVB->Lock(0, 0, &pDest, 0))) {
        return hr;
    }
    std::memcpy(pDest, kQuad, sizeof(kQuad));
    if (FAILED(hr = m_pVB->Unlock())) {
        return hr;
    }

    const gfx::VertexElement elements[] = {
        {0, 0, gfx::DeclType::Float2, 0, gfx::DeclUsage::Position, 0},
        gfx::DeclEnd(),
    };
    return pDevice->CreateVertexDeclaration(elements, m_pDecl.Put());
}

void TexReduce::OnResetDevice() {
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
}

void TexReduce::OnLostDevice() {
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void TexReduce::OnDestroyDevice() {
    m_pEffect = nullptr;
    m_pVB = nullptr;
    m_pDecl = nullptr;
    m_hReduceMax = m_hLastPass = m_hScale = nullptr;
}

// One less than the full count of halvings, because the final pass takes a 2 x 2 block by itself:
// a side of 256 needs 7 halvings to reach 2.
int TexReduce::HalvingPassCount(std::uint32_t width, std::uint32_t height) {
    // Signed: a side of 1 gives -1, which means no halving, not 2^32 - 1 of them.
    return std::max(0, CeilLog2(std::max(width, height)) - 1);
}

// The longer side decides the count. For 5 x 3 there are two halvings, P with scale 0.5 and Q with
// 0.25, which leave 2 x 1 texels for the final pass. The texel size stays that of the full image
// throughout, since the work targets never shrink. At most 31 halvings and the final pass fit into
// the 33 steps.
TexReduce::Plan TexReduce::MakePlan(std::uint32_t width, std::uint32_t height) {
    Plan plan;
    if (width == 0 || height == 0) {
        return plan;
    }
    const float texelX = 1.0f / float(width), texelY = 1.0f / float(height);
    math::Vector4 scale{0.5f, 0.5f, texelX, texelY};
    const int halvings = HalvingPassCount(width, height);
    for (int i = 0; i < halvings; ++i) {
        plan.steps[plan.count++] = {i % 2 == 0 ? StepTarget::P : StepTarget::Q, 0, scale};
        scale.x *= 0.5f;
        scale.y *= 0.5f;
    }
    plan.steps[plan.count++] = {StepTarget::Final, 1, {1.0f, 1.0f, texelX, texelY}};
    return plan;
}

std::uint8_t TexReduce::ReduceMax(gfx::Device* pDevice, gfx::Texture* pSource,
                                  gfx::Surface* pSurfaceP, gfx::Texture* pTextureP,
                                  gfx::Surface* pSurfaceQ, gfx::Texture* pTextureQ,
                                  gfx::Surface* pTarget1x1, gfx::Surface* pSysMemSurface,
                                  gfx::Texture* pSysMemTexture, std::uint32_t width,
                                  std::uint32_t height) {
    const Plan plan = MakePlan(width, height);
    // P and Q are not checked here, as an image with sides of 1 or 2 never uses them; the loop
    // tests each target when its turn comes.
    if (plan.count == 0 || !HasDeviceObjects() || pDevice == nullptr || pSource == nullptr ||
        pTarget1x1 == nullptr || pSysMemSurface == nullptr || pSysMemTexture == nullptr) {
        return 0;
    }
    // The first halving writes P while it reads the source; when the caller's source is P's
    // texture, the roles of P and Q swap so that no pass reads the target it writes.
    if (pSource == pTextureP) {
        std::swap(pSurfaceP, pSurfaceQ);
        std::swap(pTextureP, pTextureQ);
    }
    gfx::DebugGroup group("TexReduce::ReduceMax");

    pDevice->SetVertexDeclaration(m_pDecl);
    pDevice->SetStreamSource(0, m_pVB, 0, 2 * sizeof(float));
    pDevice->SetDepthStencilSurface(nullptr);

    m_pEffect->SetTechnique(m_hReduceMax);
    m_pEffect->SetTexture(m_hLastPass, pSource);
    m_pEffect->SetVector(m_hScale, plan.steps[0].scale);
    unsigned passes = 0;
    if (FAILED(m_pEffect->Begin(&passes, 0))) {
        return 0;
    }
    bool ok = true;
    // Each pass reads what the one before it wrote. From the second halving on, Q is written too,
    // so a source that doubles as a work texture loses its top-left corner.
    for (unsigned i = 0; i < plan.count && ok; ++i) {
        const Step& step = plan.steps[i];
        gfx::Surface* pTarget = step.target == StepTarget::P   ? pSurfaceP
                                : step.target == StepTarget::Q ? pSurfaceQ
                                                               : pTarget1x1;
        gfx::Texture* pWritten = step.target == StepTarget::P ? pTextureP : pTextureQ;
        // Parameters are set outside BeginPass and EndPass, because a D3DX-style effect does not
        // apply changes made inside a pass without CommitChanges.
        m_pEffect->SetVector(m_hScale, step.scale);
        // BeginPass comes last in the chain, so EndPass runs exactly when a pass was opened.
        ok = pTarget != nullptr && SUCCEEDED(pDevice->SetRenderTarget(0, pTarget)) &&
             SUCCEEDED(m_pEffect->BeginPass(step.pass));
        if (ok) {
            ok = SUCCEEDED(pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2));
            m_pEffect->EndPass();
        }
        if (step.target != StepTarget::Final) {
            m_pEffect->SetTexture(m_hLastPass, pWritten);
        }
    }
    m_pEffect->End();
    // The effect keeps no reference to the work targets beyond the call.
    m_pEffect->SetTexture(m_hLastPass, nullptr);
    // Reached after a failed pass as well, so that the effect is ended and its texture cleared
    // before returning 0.
    if (!ok || FAILED(pDevice->GetRenderTargetData(pTarget1x1, pSysMemSurface))) {
        return 0;
    }

    gfx::LockedRect locked;
    if (FAILED(pSysMemTexture->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly))) {
        return 0;
    }
    const std::uint8_t value = static_cast<const std::uint8_t*>(locked.pBits)[0];
    pSysMemTexture->UnlockRect(0);
    return value;
}
