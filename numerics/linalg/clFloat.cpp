/*
 * Keeps a single float in a pooled 1 x 1 texture and computes with it in shader passes. An
 * operation goes through Run, which binds the operands, takes a temporary target for the output,
 * draws one point and exchanges the temporary with the output's texture. Set and Get move the
 * value through a pooled system-memory texture instead. The effect, its handles and the point
 * buffer are shared by all instances and live as long as the instance count is above zero.
 */
#include "numerics/linalg/clFloat.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/EffectUtils.h"
#include "platform/gfx/Device.h"

gfx::Effect* clFloat::s_pEffect = nullptr;
int clFloat::s_iInstances = 0;
clFloat::EffectHandles clFloat::s_handles;
gfx::Ref<gfx::VertexBuffer> clFloat::s_pPointVB;

namespace {

// Both keys need the same size and format, because Set and Get copy directly between the two
// textures.
constexpr clTextureKey kScalarKey{1, 1, gfx::Format::R32F, gfx::Usage::RenderTarget};
constexpr clTextureKey kScalarSysMemKey{1, 1, gfx::Format::R32F, 0};

} // namespace

clFloat::clFloat() { Init(clClass::s_pd3dDevice); }

clFloat::~clFloat() {
    // An instance whose Init failed was never counted and holds no pool entry, so there is nothing
    // to give back.
    if (!m_bInitialised) {
        return;
    }
    // The last instance releases the shared objects, and the next one created loads them again.
    // Keeping one scalar alive avoids repeated effect loads.
    if (--s_iInstances == 0) {
        gfx::SafeRelease(s_pEffect);
        s_handles = EffectHandles{};
        s_pPointVB = nullptr;
    }
    // Only the pool the texture came from takes it back; after the context was released (and
    // perhaps built again) the reference simply goes.
    if (clClass::s_pMemMan && clClass::s_pMemMan->GetSerial() == m_poolSerial) {
        clClass::s_pMemMan->ReleaseRenderTarget(m_iPoolIndex, std::move(m_pTexture),
                                                std::move(m_pSurface));
    }
    m_pSavedRT = nullptr;
}

// Needs the device and the pool from InitContext. Without them it returns E_FAIL and the object
// stays uninitialised.
HRESULT clFloat::Init(gfx::Device* pDevice) {
    assert(!m_bInitialised && "a scalar is initialised once");
    if (!pDevice || !clClass::s_pMemMan) {
        return E_FAIL;
    }
    clClass::s_pd3dDevice = pDevice;
    // Remembers the target bound at this moment. EndWrite goes back to it after each write to this
    // scalar, whatever was bound just before the operation.
    pDevice->GetRenderTarget(0, m_pSavedRT.Put());
    m_iTempIndex = -1;
    m_poolSerial = clClass::s_pMemMan->GetSerial();
    m_iPoolIndex = clClass::s_pMemMan->GetRenderTarget(m_pTexture, m_pSurface, kScalarKey);
    LoadEffect();
    ++s_iInstances;
    m_bInitialised = true;
    return S_OK;
}

void clFloat::LoadEffect() {
    if (s_iInstances >= 1 && s_pEffect) {
        return;
    }
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* pDevice = clClass::s_pd3dDevice;
    // The leading :: is needed because the member function of the same name hides the free one. A
    // failed load ends the process.
    if (FAILED(::LoadEffect("clFloat.fx", &s_pEffect, &pDevice, "shader/", macros)) ||
        !s_pEffect) {
        std::fprintf(stderr, "clFloat.fx could not be loaded\n");
        std::exit(-1);
    }
    gfx::Effect* e = s_pEffect;
    s_handles.fScalar = e->GetParameterByName("fScalar");
    s_handles.tFloatA = e->GetParameterByName("tFloatA");
    s_handles.tFloatB = e->GetParameterByName("tFloatB");
    s_handles.tAddClFloat = e->GetTechniqueByName("tAddClFloat");
    s_handles.tMulClFloat = e->GetTechniqueByName("tMulClFloat");
    s_handles.tDivClFloat = e->GetTechniqueByName("tDivClFloat");
    s_handles.tDivZClFloat = e->GetTechniqueByName("tDivZClFloat");
    s_handles.tInvert = e->GetTechniqueByName("tInvert");
    s_handles.tAddScalar = e->GetTechniqueByName("tAddScalar");
    // The name is looked up as spelled, so it has to change here and in the effect together.
    s_handles.tMultilyScalar = e->GetTechniqueByName("tMultilyScalar");

    // The origin is the middle of clip space, so one point there covers the single texel of the
    // target.
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    s_pPointVB = nullptr;
    if (SUCCEEDED(pDevice->CreateVertexBuffer(sizeof(origin), gfx::Usage::WriteOnly,
                                              gfx::FVF_XYZ, gfx::Pool::Default,
                                              s_pPointVB.Put()))) {
        void* p = nullptr;
        if (SUCCEEDED(s_pPointVB->Lock(0, 0, &p, 0))) {
            std::memcpy(p, origin, sizeof(origin));
            s_pPointVB->Unlock();
        }
        s_pPointVB->SetDebugName("clFloat.point");
    }
}

// Uses the same key as AcquireTarget, so the reserved targets are the ones that operations ask
// for. The pool must exist.
void clFloat::PreAllocate(int count) { clClass::s_pMemMan->PreAllocate(count, kScalarKey); }

// --- CPU transfers ------------------------------------------------------------------------

void clFloat::Set(float value) {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetSysMemTexture(kScalarSysMemKey, texture, surface);
    gfx::LockedRect locked;
    if (texture && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        std::memcpy(locked.pBits, &value, sizeof(value));
        texture->UnlockRect(0);
        // The texture has to be unlocked before the copy. The value goes straight into the current
        // texture, without a temporary or a shader pass.
        clClass::s_pd3dDevice->UpdateTexture(texture, m_pTexture);
    }
    // The entry goes back on the failure path too; the scalar then keeps its old value.
    clClass::s_pMemMan->ReleaseSysMemTexture(index);
}

// Gives 0 if any step fails, so a caller cannot tell a failed read from a stored 0.
void clFloat::Get(float* pValue) {
    *pValue = 0.0f;
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetSysMemTexture(kScalarSysMemKey, texture, surface);
    gfx::LockedRect locked;
    // This copy makes the CPU wait until the GPU has finished the work that produces the value,
    // which is the cost the GPU-only solver avoids.
    if (texture && SUCCEEDED(clClass::s_pd3dDevice->GetRenderTargetData(m_pSurface, surface)) &&
        SUCCEEDED(texture->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly))) {
        std::memcpy(pValue, locked.pBits, sizeof(float));
        texture->UnlockRect(0);
    }
    clClass::s_pMemMan->ReleaseSysMemTexture(index);
}

float clFloat::Value() {
    float v = 0.0f;
    Get(&v);
    return v;
}

std::string clFloat::FormatValue(float value) {
    char text[32];
    // Six significant digits are kept: 1234567 becomes 1.23457e+06. That is enough for display but
    // not for restoring the exact float.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

std::string clFloat::ToString() { return FormatValue(Value()); }

// --- GPU operations -----------------------------------------------------------------------

gfx::Surface* clFloat::AcquireTarget() {
    // There is only one set of temporary members, so a second write before EndWrite would
    // overwrite the first one's index.
    assert(m_iTempIndex < 0 && "a write is already open");
    m_iTempIndex = clClass::s_pMemMan->GetRenderTarget(m_pTempTexture, m_pTempSurface, kScalarKey);
    return m_pTempSurface;
}

// Textures change places but pool indices do not. If the scalar has index 3 with texture A and the
// temporary has index 5 with texture B, the scalar ends with index 3 and B, while index 5 gets A
// back. Pointers from GetTexture or GetSurface must therefore be fetched again after a write.
void clFloat::CommitTarget() {
    gfx::Ref<gfx::Texture> oldTexture = std::move(m_pTexture);
    gfx::Ref<gfx::Surface> oldSurface = std::move(m_pSurface);
    m_pTexture = std::move(m_pTempTexture);
    m_pSurface = std::move(m_pTempSurface);
    clClass::s_pMemMan->ReleaseRenderTarget(m_iTempIndex, std::move(oldTexture),
                                            std::move(oldSurface));
    m_iTempIndex = -1;
}

void clFloat::BeginWrite(clFloat* pOut) {
    clClass::s_pd3dDevice->SetRenderTarget(0, pOut->AcquireTarget());
}

void clFloat::EndWrite(clFloat* pOut) {
    // The temporary is unbound as a target before it becomes the scalar's texture, since a later
    // pass may sample it.
    const bool restored =
        !pOut->m_pSavedRT || SUCCEEDED(clClass::s_pd3dDevice->SetRenderTarget(0, pOut->m_pSavedRT));
    if (restored && pOut->m_pTempTexture) {
        pOut->CommitTarget();
    } else {
        // The write is dropped here: the temporary's entry is freed and the output keeps its
        // previous texture and value.
        clClass::s_pMemMan->FreeRenderTarget(pOut->m_iTempIndex);
        pOut->m_iTempIndex = -1;
        pOut->m_pTempTexture = nullptr;
        pOut->m_pTempSurface = nullptr;
    }
}

void clFloat::RunPass() {
    gfx::Device* d = clClass::s_pd3dDevice;
    const DepthStencilOff noDepth;
    unsigned passes = 0;
    if (FAILED(s_pEffect->Begin(&passes, 0))) {
        return;
    }
    if (SUCCEEDED(s_pEffect->BeginPass(0))) {
        // The stride of 12 bytes is the three floats of a position.
        d->SetStreamSource(0, s_pPointVB, 0, 12);
        d->SetFVF(gfx::FVF_XYZ);
        d->DrawPrimitive(gfx::PrimitiveType::PointList, 0, 1);
        s_pEffect->EndPass();
    }
    s_pEffect->End();
}

// One-operand techniques pass a null pB, which clears tFloatB so that no texture from an earlier
// operation stays bound.
void clFloat::Run(gfx::EffectHandle technique, float f0, float f1, clFloat* pB, clFloat* pOut) {
    s_pEffect->SetTechnique(technique);
    s_pEffect->SetVector(s_handles.fScalar, math::Vector4(f0, f1, 0.0f, 0.0f));
    s_pEffect->SetTexture(s_handles.tFloatA, m_pTexture);
    s_pEffect->SetTexture(s_handles.tFloatB, pB ? pB->m_pTexture.Get() : nullptr);
    BeginWrite(pOut);
    RunPass();
    EndWrite(pOut);
}

void clFloat::AddScalarTo(float s, clFloat* pOut) {
    Run(s_handles.tAddScalar, s, 0.0f, nullptr, pOut);
}

void clFloat::AddTo(clFloat* pB, clFloat* pOut, float f0, float f1) {
    Run(s_handles.tAddClFloat, f0, f1, pB, pOut);
}

void clFloat::MulScalarTo(float s, clFloat* pOut) {
    Run(s_handles.tMultilyScalar, s, 0.0f, nullptr, pOut);
}

// This product takes a single factor, so the second component of fScalar is sent as 0.
void clFloat::MulTo(clFloat* pB, clFloat* pOut, float f0) {
    Run(s_handles.tMulClFloat, f0, 0.0f, pB, pOut);
}

void clFloat::DivTo(clFloat* pB, clFloat* pOut, float f0, float f1) {
    Run(s_handles.tDivClFloat, f0, f1, pB, pOut);
}

void clFloat::InvertTo(clFloat* pOut, float f0, float f1) {
    Run(s_handles.tInvert, f0, f1, nullptr, pOut);
}

// The form to use when the divisor can reach 0, as p.q does in the solver at rest. With A = 6, B =
// 3 and both factors 1 it gives 2; with B = 0 it gives 0, where DivTo has no such case.
void clFloat::DivZTo(clFloat* pB, clFloat* pOut, float f0, float f1) {
    Run(s_handles.tDivZClFloat, f0, f1, pB, pOut);
}
