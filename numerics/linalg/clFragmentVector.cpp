/*
 * Runs vector arithmetic on the GPU by binding operand textures to a shared effect and drawing
 * into a render target. Init takes a texture from the shared pool, remembers the render target
 * bound at that moment and makes sure the effect is loaded; the arithmetic and reductions rely on
 * all three. Most arithmetic goes through BeginWrite and EndWrite, which render into temporary 0
 * and then swap it in, while Clear and CopyFrom draw straight into the vector's own surface.
 * Reductions borrow both temporaries, fold the data back and forth between them down to at most 2
 * x 2 texels, and collapse the rest into a 1 x 1 target. As writes and reductions share temporary
 * 0, one must finish before the other begins.
 */
#include "numerics/linalg/clFragmentVector.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/EffectUtils.h"
#include "numerics/linalg/clFloat.h"
#include "platform/gfx/Device.h"

// One effect serves all vectors. The count covers initialised vectors only, and the handles belong
// to the loaded effect, so the three change together in LoadEffect, Init and the destructor.
gfx::Effect* clFragmentVector::s_pEffect = nullptr;
int clFragmentVector::s_iInstances = 0;
clFragmentVector::EffectHandles clFragmentVector::s_handles;

namespace {

// Three position floats and two texture coordinates, which is the layout of the five-float vertex
// ReduceLast draws.
constexpr std::uint32_t kQuadFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;

// Describes the 1 x 1 target a reduction ends in. It takes the vector's own format, so the result
// has the same precision as the elements.
clTextureKey ScalarKey(gfx::Format format) {
    return clTextureKey{1, 1, format, gfx::Usage::RenderTarget};
}

} // namespace

// A vector whose Init never succeeded holds no pool entry and was never counted, so it must leave
// the pool and the instance count alone.
clFragmentVector::~clFragmentVector() {
    if (!m_bInitialised) {
        return;
    }
    // Only the pool the texture came from takes it back; after the context was released (and
    // perhaps built again) the reference simply goes.
    if (clClass::s_pMemMan && clClass::s_pMemMan->GetSerial() == m_poolSerial) {
        // The texture is handed over along with the index because CommitTarget swaps textures
        // between entries: the one held now need not be the one this entry first supplied.
        clClass::s_pMemMan->ReleaseRenderTarget(m_iPoolIndex, std::move(m_pTexture),
                                                std::move(m_pSurface));
    }
    m_pSavedRT = nullptr;
    // The last initialised vector takes the effect with it. The handles are cleared too, since
    // they would otherwise refer to a released effect; the next Init loads and looks up everything
    // again.
    if (--s_iInstances == 0) {
        gfx::SafeRelease(s_pEffect);
        s_handles = EffectHandles{};
    }
}

HRESULT clFragmentVector::InitFromLength(gfx::Device* pDevice, int length, bool plain,
                                         gfx::Format format) {
    const LiveRegion size = SizeForLength(length);
    return Init(pDevice, size.width, size.height, plain, format);
}

// For length 100, k stops at 7 (128 elements) and the result is 16 x 8; for length 5, k is 3 and
// the result is 4 x 2. A length of 1 or less gives 1 x 1.
clFragmentVector::LiveRegion clFragmentVector::SizeForLength(int length) {
    // The smallest power of two that holds `length` elements, split as evenly as possible with
    // the wider side in x.
    int k = 0;
    // The bound of 30 keeps the shift within a signed 32-bit int.
    while (k < 30 && (1 << k) < length) {
        ++k;
    }
    return LiveRegion{1 << ((k + 1) / 2), 1 << (k / 2)};
}

// Arguments are checked before any member changes, so a failed call leaves the vector
// uninitialised and its destructor does nothing.
HRESULT clFragmentVector::Init(gfx::Device* pDevice, int width, int height, bool plain,
                               gfx::Format format) {
    assert(!m_bInitialised && "a vector is initialised once");
    if (!pDevice || !clClass::s_pMemMan || width < 1 || height < 1) {
        return E_FAIL;
    }
    clClass::s_pd3dDevice = pDevice;
    // This is the target that later operations put back when they finish, not whichever one is
    // bound when they are called. It may be null, in which case the restore is skipped.
    pDevice->GetRenderTarget(0, m_pSavedRT.Put());
    m_key = clTextureKey{width, height, format, plain ? 0u : gfx::Usage::RenderTarget};
    m_iPingPong = 0;
    m_fWidth = static_cast<float>(width);
    m_fHeight = static_cast<float>(height);
    // Stored with the index because an index only means something to the pool that issued it; the
    // destructor compares the two serials before giving anything back.
    m_poolSerial = clClass::s_pMemMan->GetSerial();
    m_iPoolIndex = clClass::s_pMemMan->GetRenderTarget(m_pTexture, m_pSurface, m_key);
    m_temp[0] = Temporary{};
    m_temp[1] = Temporary{};
    // Must run before the count goes up: LoadEffect takes a count of at least one, with an effect
    // present, as proof that there is nothing to load.
    LoadEffect();
    ++s_iInstances;
    m_bInitialised = true;
    return S_OK;
}

// Handles are looked up once here so that the passes need no search by name. A failed load ends
// the process, so code after this call can rely on a non-null effect.
void clFragmentVector::LoadEffect() {
    if (s_iInstances >= 1 && s_pEffect) {
        return;
    }
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* pDevice = clClass::s_pd3dDevice;
    if (FAILED(::LoadEffect("clVector.fx", &s_pEffect, &pDevice, "shader/", macros)) ||
        !s_pEffect) {
        std::fprintf(stderr, "clVector.fx could not be loaded\n");
        std::exit(-1);
    }
    gfx::Effect* e = s_pEffect;
    EffectHandles& h = s_handles;
    h.fMultiply = e->GetParameterByName("fMultiply");
    h.fMultiply2 = e->GetParameterByName("fMultiply2");
    h.fReduceStep = e->GetParameterByName("fReduceStep");
    h.f4ReduceStep = e->GetParameterByName("f4ReduceStep");
    h.fSize = e->GetParameterByName("fSize");
    h.tVector = e->GetParameterByName("tVector");
    h.tVector2 = e->GetParameterByName("tVector2");
    h.tLastPass = e->GetParameterByName("tLastPass");
    h.tMultiply = e->GetParameterByName("tMultiply");
    h.tMultiplyScal = e->GetTechniqueByName("tMultiplyScal");
    h.tVectorAdd = e->GetTechniqueByName("tVectorAdd");
    h.tReduceAddFirst = e->GetTechniqueByName("tReduceAddFirst");
    h.tReduceAddRest = e->GetTechniqueByName("tReduceAddRest");
    h.tReduceAddRestX = e->GetTechniqueByName("tReduceAddRestX");
    h.tReduceAddRestY = e->GetTechniqueByName("tReduceAddRestY");
    h.tReduceAddLast = e->GetTechniqueByName("tReduceAddLast");
    h.tVectorMultiplyMatPosOnly = e->GetTechniqueByName("tVectorMultiplyMatPosOnly");
    h.tVectorMultiplyMatAllCases = e->GetTechniqueByName("tVectorMultiplyMatAllCases");
    h.tVectorMultiplyMatPosOnly_noadd = e->GetTechniqueByName("tVectorMultiplyMatPosOnly_noadd");
    h.tVectorMultiplyMatAllCases_noadd =
        e->GetTechniqueByName("tVectorMultiplyMatAllCases_noadd");
}

// --- writing ------------------------------------------------------------------------------

gfx::Surface* clFragmentVector::AcquireTarget() {
    assert(m_temp[0].poolIndex < 0 && "a write is already open");
    m_temp[0].poolIndex =
        clClass::s_pMemMan->GetRenderTarget(m_temp[0].texture, m_temp[0].surface, m_key);
    return m_temp[0].surface;
}

// Only textures change places, not pool indices: m_iPoolIndex stays as it was, and the old texture
// goes back under the temporary's index. The old references are moved out first so that the new
// ones can take their place.
void clFragmentVector::CommitTarget() {
    gfx::Ref<gfx::Texture> oldTexture = std::move(m_pTexture);
    gfx::Ref<gfx::Surface> oldSurface = std::move(m_pSurface);
    m_pTexture = std::move(m_temp[0].texture);
    m_pSurface = std::move(m_temp[0].surface);
    clClass::s_pMemMan->ReleaseRenderTarget(m_temp[0].poolIndex, std::move(oldTexture),
                                            std::move(oldSurface));
    // Returns the index to -1, which is what the assertion in AcquireTarget tests before the next
    // write.
    m_temp[0] = Temporary{};
}

// The temporary belongs to pOut, not to the vector the operation is called on. Inputs are
// therefore never the target being drawn, and pOut may be the same vector as either operand.
void clFragmentVector::BeginWrite(clFragmentVector* pOut) {
    gfx::Surface* pTarget = pOut->AcquireTarget();
    clClass::s_pd3dDevice->SetRenderTarget(0, pTarget);
}

// The old render target is put back before the swap, so that the new texture is no longer bound
// for output once it becomes the vector's data. If that fails, or no temporary was obtained, pOut
// keeps its previous values.
void clFragmentVector::EndWrite(clFragmentVector* pOut) {
    const bool restored =
        !pOut->m_pSavedRT || SUCCEEDED(clClass::s_pd3dDevice->SetRenderTarget(0, pOut->m_pSavedRT));
    if (restored && pOut->m_temp[0].texture) {
        pOut->CommitTarget();
    } else {
        // The vector keeps its old texture; the temporary goes back unused.
        clClass::s_pMemMan->FreeRenderTarget(pOut->m_temp[0].poolIndex);
        pOut->m_temp[0] = Temporary{};
    }
}

// --- arithmetic ---------------------------------------------------------------------------

void clFragmentVector::Clear() {
    if (m_key.usage != gfx::Usage::RenderTarget) {
        // A plain vector cannot be a render target; it is cleared by upload.
        std::vector<float> zeros(static_cast<size_t>(GetSize()), 0.0f);
        SetData(zeros.data());
        return;
    }
    gfx::Device* d = clClass::s_pd3dDevice;
    const DepthStencilOff noDepth;
    d->SetRenderTarget(0, m_pSurface);
    d->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
    if (m_pSavedRT) {
        d->SetRenderTarget(0, m_pSavedRT);
    }
}

void clFragmentVector::Scale(float s) {
    s_pEffect->SetTechnique(s_handles.tMultiplyScal);
    s_pEffect->SetFloat(s_handles.fMultiply, s);
    // Binds the current texture while the result goes to a temporary, so scaling in place does not
    // read what it is writing.
    s_pEffect->SetTexture(s_handles.tVector, m_pTexture);
    BeginWrite(this);
    clClass::RunCurrentEffect(0);
    EndWrite(this);
}

// Uses the scaling technique with factor 1 and no temporary. Only the sizes have to agree, not the
// whole key, so the formats may differ.
void clFragmentVector::CopyFrom(clFragmentVector* pOther) {
    assert(pOther->m_key.width == m_key.width && pOther->m_key.height == m_key.height);
    if (pOther == this) {
        return; // a pass must not read the target it writes
    }
    gfx::Device* d = clClass::s_pd3dDevice;
    d->SetRenderTarget(0, m_pSurface);
    s_pEffect->SetTechnique(s_handles.tMultiplyScal);
    s_pEffect->SetFloat(s_handles.fMultiply, 1.0f);
    s_pEffect->SetTexture(s_handles.tVector, pOther->m_pTexture);
    clClass::RunCurrentEffect(0);
    if (m_pSavedRT) {
        d->SetRenderTarget(0, m_pSavedRT);
    }
}

// The second operand travels in tLastPass, the slot the reductions use for their partial sums.
// Each operation binds its own inputs, so nothing may depend on what an earlier one left there.
void clFragmentVector::Add(clFragmentVector* pOther, clFragmentVector* pOut, float s1,
                           float s2) {
    assert(pOther->m_key == m_key && pOut->m_key == m_key);
    s_pEffect->SetTechnique(s_handles.tVectorAdd);
    s_pEffect->SetFloat(s_handles.fMultiply, s1);
    s_pEffect->SetFloat(s_handles.fMultiply2, s2);
    s_pEffect->SetTexture(s_handles.tVector, m_pTexture);
    s_pEffect->SetTexture(s_handles.tLastPass, pOther->m_pTexture);
    BeginWrite(pOut);
    clClass::RunCurrentEffect(0);
    EndWrite(pOut);
}

void clFragmentVector::Sub(clFragmentVector* pOther, clFragmentVector* pOut, float s1,
                           float s2) {
    Add(pOther, pOut, s1, -s2);
}

void clFragmentVector::AddOrSub(int op, clFragmentVector* pOther, clFragmentVector* pOut,
                                float s1, float s2) {
    if (op == 1) {
        Add(pOther, pOut, s1, s2);
    } else if (op == 2) {
        Sub(pOther, pOut, s1, s2);
    }
}

// The scalar stays in a texture, so a factor computed by DotInto or SumInto can be used without
// reading it back to the CPU. The pass index alone decides between adding and subtracting.
void clFragmentVector::ScaledByPass(clFragmentVector* pOther, clFragmentVector* pOut, float s,
                                    clFloat* pScalar, unsigned iPass) {
    assert(pOther->m_key == m_key && pOut->m_key == m_key);
    s_pEffect->SetTechnique(s_handles.tVectorAdd);
    s_pEffect->SetFloat(s_handles.fMultiply, s);
    s_pEffect->SetTexture(s_handles.tMultiply, pScalar->GetTexture());
    s_pEffect->SetTexture(s_handles.tVector, m_pTexture);
    s_pEffect->SetTexture(s_handles.tLastPass, pOther->m_pTexture);
    BeginWrite(pOut);
    clClass::RunCurrentEffect(iPass);
    EndWrite(pOut);
}

void clFragmentVector::AddScaledBy(clFragmentVector* pOther, clFragmentVector* pOut, float s,
                                   clFloat* pScalar) {
    ScaledByPass(pOther, pOut, s, pScalar, 1);
}

void clFragmentVector::SubScaledBy(clFragmentVector* pOther, clFragmentVector* pOut, float s,
                                   clFloat* pScalar) {
    ScaledByPass(pOther, pOut, s, pScalar, 2);
}

// --- transfers ----------------------------------------------------------------------------

HRESULT clFragmentVector::CopyToSurface(gfx::Surface* pSysMem) {
    return clClass::s_pd3dDevice->GetRenderTargetData(m_pSurface, pSysMem);
}

HRESULT clFragmentVector::CopyFromSurface(gfx::Surface* pSysMem) {
    return clClass::s_pd3dDevice->UpdateSurface(pSysMem, nullptr, m_pSurface, nullptr);
}

// Reads width * height floats from pData. The result starts as E_FAIL for the case where the pool
// gives no texture, and the staging texture is released on every path.
HRESULT clFragmentVector::SetData(const float* pData) {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetSysMemTexture(m_key, texture, surface);
    HRESULT hr = E_FAIL;
    gfx::LockedRect locked;
    if (texture && SUCCEEDED(hr = texture->LockRect(0, &locked, nullptr, 0))) {
        const size_t row = sizeof(float) * static_cast<size_t>(m_key.width);
        // Rows are copied one at a time because the locked pitch may be larger than the row
        // itself: a row of 3 floats is 12 bytes, but the next may start further on.
        for (int y = 0; y < m_key.height; ++y) {
            std::memcpy(static_cast<char*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                        pData + static_cast<size_t>(y) * m_key.width, row);
        }
        // The lock has to end before the surface can serve as the source of the upload.
        texture->UnlockRect(0);
        hr = CopyFromSurface(surface);
    }
    clClass::s_pMemMan->ReleaseSysMemTexture(index);
    return hr;
}

// Writes width * height floats to pData, or leaves it untouched if the copy or the lock fails. The
// GPU copy comes first, since the lock only exposes what has already reached system memory.
HRESULT clFragmentVector::GetData(float* pData) {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetSysMemTexture(m_key, texture, surface);
    HRESULT hr = texture ? CopyToSurface(surface) : E_FAIL;
    gfx::LockedRect locked;
    if (SUCCEEDED(hr) && SUCCEEDED(hr = texture->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly))) {
        const size_t row = sizeof(float) * static_cast<size_t>(m_key.width);
        for (int y = 0; y < m_key.height; ++y) {
            std::memcpy(pData + static_cast<size_t>(y) * m_key.width,
                        static_cast<const char*>(locked.pBits) +
                            static_cast<size_t>(y) * locked.Pitch,
                        row);
        }
        texture->UnlockRect(0);
    }
    clClass::s_pMemMan->ReleaseSysMemTexture(index);
    return hr;
}

std::string clFragmentVector::ToString(int max) {
    // The buffer starts at zero and the result of GetData is not checked, so a failed read prints
    // as zeros.
    std::vector<float> values(static_cast<size_t>(GetSize()));
    GetData(values.data());
    return FormatValues(values.data(), GetSize(), GetWidth(), max);
}

std::string clFragmentVector::ToStringNonZero(int max) {
    std::vector<float> values(static_cast<size_t>(GetSize()));
    GetData(values.data());
    return FormatNonZero(values.data(), GetSize(), max);
}

// The width must not be zero, as it divides the index. With width 4, elements 3 and 7 are followed
// by a line break and the others by a tab and a space.
std::string clFragmentVector::FormatValues(const float* pValues, int count, int width, int max) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (max > 0 && i >= max) {
            break;
        }
        text += fmt::format("{:7.5f}", pValues[i]);
        text += (i + 1) % width == 0 ? "\n" : "\t ";
    }
    return text;
}

std::string clFragmentVector::FormatNonZero(const float* pValues, int count, int max) {
    std::string text;
    int entries = 0;
    for (int i = 0; i < count; ++i) {
        // A NaN fails this comparison, so it is left out like a value near zero.
        if (std::fabs(pValues[i]) > 0.00001f) {
            text += fmt::format("{}:{:7.5f}\t ", i, pValues[i]);
            // The count is tested after the entry is written: with max 2, the third entry is still
            // added and then the loop stops.
            if (max > 0 && ++entries > max) {
                break;
            }
        }
    }
    return text;
}

// --- reductions ---------------------------------------------------------------------------

void clFragmentVector::HalveQuadX(LiveRegion& live) { live.width = (live.width + 1) / 2; }
// Rounding up keeps the middle row of an odd height: 5 becomes 3, then 2. Any size above 2 gets
// smaller, so the fold loops end.
void clFragmentVector::HalveQuadY(LiveRegion& live) { live.height = (live.height + 1) / 2; }
void clFragmentVector::HalveQuad(LiveRegion& live) {
    HalveQuadX(live);
    HalveQuadY(live);
}

// Draws the region `next` from the region `live`. Inputs must already be bound: tVector and
// tVector2 for a first product fold, tLastPass otherwise.
void clFragmentVector::FoldPass(gfx::EffectHandle technique, unsigned pass, LiveRegion live,
                                LiveRegion next, int step) {
    gfx::Device* d = clClass::s_pd3dDevice;
    Temporary& target = m_temp[m_iPingPong];
    d->SetRenderTarget(0, target.surface);
    gfx::Viewport viewport;
    viewport.Width = static_cast<std::uint32_t>(next.width);
    viewport.Height = static_cast<std::uint32_t>(next.height);
    d->SetViewport(viewport);
    s_pEffect->SetTechnique(technique);
    // Halves with every fold, as the callers double `step`: 0.5, then 0.25, then 0.125.
    s_pEffect->SetFloat(s_handles.fReduceStep, 1.0f / (2.0f * static_cast<float>(step)));
    // An axis being folded gets its new size as offset, the other gets 0. Going from 8 x 4 to 4 x
    // 2 gives (4, 2); from 8 x 2 to 4 x 2 it gives (4, 0). An odd width of 5 gives 3.
    const float offsetX = next.width != live.width ? static_cast<float>(next.width) : 0.0f;
    const float offsetY = next.height != live.height ? static_cast<float>(next.height) : 0.0f;
    s_pEffect->SetVector(s_handles.f4ReduceStep,
                         math::Vector4(static_cast<float>(live.width),
                                       static_cast<float>(live.height), offsetX, offsetY));
    clClass::RunCurrentEffect(pass);
    // The result becomes the next pass's input and the other temporary its target, so a fold never
    // reads the texture it draws into.
    s_pEffect->SetTexture(s_handles.tLastPass, target.texture);
    m_iPingPong = 1 - m_iPingPong;
}

// A 16 x 4 vector folds to 8 x 2 in both axes, then to 4 x 2 and 2 x 2 in x alone, with steps 1, 2
// and 4.
clFragmentVector::LiveRegion clFragmentVector::ReducePasses(bool product) {
    LiveRegion live{m_key.width, m_key.height};
    int step = 1;
    while (live.width > 2 && live.height > 2) {
        LiveRegion next = live;
        HalveQuad(next);
        FoldPass(product ? s_handles.tReduceAddFirst : s_handles.tReduceAddRest, 0, live, next,
                 step);
        // Only the first fold multiplies; from then on the temporaries hold sums of products,
        // which must simply be added.
        product = false;
        live = next;
        step *= 2;
    }
    // The loop above ends once either side is 2 or less, so at most one of these two calls has
    // folds to do.
    ReducePassesX(live, product, step);
    ReducePassesY(live, product, step);
    if (m_pSavedRT) {
        clClass::s_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    }
    // A product that no fold has seen is finished by the last pass itself.
    m_bProductPending = product;
    return live;
}

// Taking the arguments by reference lets the region, the step and the pending product carry on
// from the earlier folds. If this is the first fold of a product, pass 1 of tReduceAddFirst
// handles the x-only case.
void clFragmentVector::ReducePassesX(LiveRegion& live, bool& product, int& step) {
    while (live.width > 2) {
        LiveRegion next = live;
        HalveQuadX(next);
        FoldPass(product ? s_handles.tReduceAddFirst : s_handles.tReduceAddRestX, product ? 1 : 0,
                 live, next, step);
        product = false;
        live = next;
        step *= 2;
    }
}

// The counterpart for tall regions, such as a 1 x 8 vector, which goes to 1 x 4 and then 1 x 2. A
// product that is still pending uses pass 2 here.
void clFragmentVector::ReducePassesY(LiveRegion& live, bool& product, int& step) {
    while (live.height > 2) {
        LiveRegion next = live;
        HalveQuadY(next);
        FoldPass(product ? s_handles.tReduceAddFirst : s_handles.tReduceAddRestY, product ? 2 : 0,
                 live, next, step);
        product = false;
        live = next;
        step *= 2;
    }
}

// Handles whatever the folds leave, from 1 x 1 to 2 x 2, with a single draw. Its input is
// tLastPass for sums, or the two original vectors when the product is still pending.
void clFragmentVector::ReduceLast(LiveRegion live, gfx::Surface* pTarget, unsigned pass) {
    gfx::Device* d = clClass::s_pd3dDevice;
    d->SetRenderTarget(0, pTarget);
    s_pEffect->SetTechnique(s_handles.tReduceAddLast);
    s_pEffect->SetVector(s_handles.f4ReduceStep,
                         math::Vector4(static_cast<float>(live.width),
                                       static_cast<float>(live.height), 1.0f, 1.0f));
    const float vertex[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const DepthStencilOff noDepth;
    unsigned passes = 0;
    // End is called only after a successful Begin, and EndPass only after a successful BeginPass,
    // so the effect's calls stay paired when one of them fails.
    if (SUCCEEDED(s_pEffect->Begin(&passes, 0))) {
        if (SUCCEEDED(s_pEffect->BeginPass(pass))) {
            d->SetFVF(kQuadFVF);
            d->DrawPrimitiveUP(gfx::PrimitiveType::PointList, 1, vertex, sizeof(vertex));
            s_pEffect->EndPass();
        }
        s_pEffect->End();
    }
    if (m_pSavedRT) {
        d->SetRenderTarget(0, m_pSavedRT);
    }
}

// Both temporaries are taken for the whole reduction, so no write may be open on this vector.
// pOther may be this vector itself, which gives the sum of squares.
void clFragmentVector::Reduce(clFragmentVector* pOther, gfx::Surface* pTarget) {
    if (pOther) {
        assert(pOther->m_key.width == m_key.width && pOther->m_key.height == m_key.height);
    }
    // The partial sums need render targets even when this vector is plain.
    const clTextureKey key{m_key.width, m_key.height, m_key.format, gfx::Usage::RenderTarget};
    for (Temporary& t : m_temp) {
        t.poolIndex = clClass::s_pMemMan->GetRenderTarget(t.texture, t.surface, key);
    }
    if (pOther) {
        s_pEffect->SetTexture(s_handles.tVector, m_pTexture);
        s_pEffect->SetTexture(s_handles.tVector2, pOther->m_pTexture);
    } else {
        // A plain sum has no multiplying fold, so the vector itself stands in as the first set of
        // partial sums.
        s_pEffect->SetTexture(s_handles.tLastPass, m_pTexture);
    }
    const LiveRegion live = ReducePasses(pOther != nullptr);
    // Pass 1 is needed when neither side exceeds 2: a 2 x 2 dot product runs no fold, so the last
    // pass has to multiply as well as add.
    FinishReduction(live, pTarget, m_bProductPending ? 1 : 0);
    for (Temporary& t : m_temp) {
        clClass::s_pMemMan->FreeRenderTarget(t.poolIndex);
        t = Temporary{};
    }
}

// A null pOther makes this the same as SumInto, because Reduce then treats the call as a plain
// sum. The same holds for Dot.
void clFragmentVector::DotInto(clFragmentVector* pOther, clFloat* pResult) {
    Reduce(pOther, pResult->GetSurface());
}

void clFragmentVector::SumInto(clFloat* pResult) { Reduce(nullptr, pResult->GetSurface()); }

// Borrows a 1 x 1 target for the result and reads it back, which makes the CPU wait for the GPU;
// DotInto avoids that. The target is freed only after the read, since the pool may then hand it
// out again.
float clFragmentVector::Dot(clFragmentVector* pOther) {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetRenderTarget(texture, surface, ScalarKey(m_key.format));
    Reduce(pOther, surface);
    const float value = ReadBackScalar(surface);
    clClass::s_pMemMan->FreeRenderTarget(index);
    return value;
}

float clFragmentVector::Sum() {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    const int index = clClass::s_pMemMan->GetRenderTarget(texture, surface, ScalarKey(m_key.format));
    Reduce(nullptr, surface);
    const float value = ReadBackScalar(surface);
    clClass::s_pMemMan->FreeRenderTarget(index);
    return value;
}
