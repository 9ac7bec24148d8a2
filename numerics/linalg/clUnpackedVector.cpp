/*
 * Runs the shifted diagonal product of one band on the GPU and reads single results back to the
 * CPU. BandProduct and BandProductAdd share RunBandProduct, which picks a shader technique, binds
 * this vector and the operand as textures, and draws into the output between BeginWrite and
 * EndWrite. Textures for reservation and read-back go through the shared manager in
 * clClass::s_pMemMan, keyed by size, format and usage.
 */
#include "numerics/linalg/clUnpackedVector.h"

#include <cassert>
#include <cstring>

#include "platform/gfx/Device.h"

clUnpackedVector::clUnpackedVector(gfx::Device* pDevice, int width, int height) {
    Init(pDevice, width, height, false, gfx::Format::R32F);
}

void clUnpackedVector::PreAllocate(int width, int height, int count, bool plain) {
    clClass::s_pMemMan->PreAllocate(
        count, clTextureKey{width, height, gfx::Format::R32F, plain ? 0u : gfx::Usage::RenderTarget});
}

void clUnpackedVector::RunBandProduct(clFragmentVector* pX, clFragmentVector* pOut, float factor,
                                      int shift, bool accumulate) {
    assert(pX->GetWidth() == GetWidth() && pX->GetHeight() == GetHeight());
    assert(pOut->GetWidth() == GetWidth() && pOut->GetHeight() == GetHeight());
    const EffectHandles& h = Handles();
    gfx::Effect* e = GetEffect();
    gfx::EffectHandle technique;
    // Negative shifts take the AllCases technique, zero and positive ones PosOnly. The _noadd pair
    // leaves the old output out of the sum, which is why tLastPass is bound only when
    // accumulating.
    if (accumulate) {
        technique = shift < 0 ? h.tVectorMultiplyMatAllCases : h.tVectorMultiplyMatPosOnly;
    } else {
        technique =
            shift < 0 ? h.tVectorMultiplyMatAllCases_noadd : h.tVectorMultiplyMatPosOnly_noadd;
    }
    e->SetTechnique(technique);
    e->SetTexture(h.tVector, m_pTexture);
    e->SetTexture(h.tVector2, pX->GetTexture());
    if (accumulate) {
        e->SetTexture(h.tLastPass, pOut->GetTexture());
    }
    // The factor applies on the diagonal as well, so fSize is set for every shift.
    e->SetVector(h.fSize, math::Vector4(m_fWidth, m_fHeight, static_cast<float>(shift), factor));
    BeginWrite(pOut);
    clClass::RunCurrentEffect(shift == 0 ? 4 : 0);
    EndWrite(pOut);
}

void clUnpackedVector::BandProductAdd(clFragmentVector* pX, clFragmentVector* pOut, float factor,
                                      int shift) {
    RunBandProduct(pX, pOut, factor, shift, true);
}

void clUnpackedVector::BandProduct(clFragmentVector* pX, clFragmentVector* pOut, float factor,
                                   int shift) {
    RunBandProduct(pX, pOut, factor, shift, false);
}

void clUnpackedVector::FinishReduction(LiveRegion live, gfx::Surface* pTarget, unsigned pass) {
    ReduceLast(live, pTarget, pass);
}

// Copies a 1 x 1 render target into a system-memory texture, where the CPU can lock and read it.
// If a step fails the result is 0.0, which a caller cannot tell from a computed zero.
float clUnpackedVector::ReadBackScalar(gfx::Surface* pScalarSurface) {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetSysMemTexture(
        clTextureKey{1, 1, gfx::Format::R32F, 0}, texture, surface);
    float value = 0.0f;
    gfx::LockedRect locked;
    if (texture &&
        SUCCEEDED(clClass::s_pd3dDevice->GetRenderTargetData(pScalarSurface, surface)) &&
        SUCCEEDED(texture->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly))) {
        std::memcpy(&value, locked.pBits, sizeof(value));
        texture->UnlockRect(0);
    }
    // Reached after a failed copy or lock too, so the borrowed texture is handed back either way.
    clClass::s_pMemMan->ReleaseSysMemTexture(index);
    return value;
}
