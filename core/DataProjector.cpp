/*
 * Draws a key texture from the particle positions and, once it is sorted, redraws the particle
 * textures in the sorted order. SetSource fixes the sizes and AddSource appends companion
 * textures; a derived Project then calls RunProjectPass, the caller sorts the result, and
 * Unproject consumes it. The pool index and serial stored by the first pass identify the borrowed
 * key texture, so a projector handles one sort at a time. The quad and pool are static and need a
 * successful OnResetDevice first. Neither pass puts back the previous render target 0.
 */
#include "core/DataProjector.h"

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"

#include <cstdio>
#include <utility>

namespace {

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4. Zero needs its own test
// because it would pass.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

DataProjector::SourceRecord MakeRecord(gfx::Texture* pTexture, gfx::Surface* pSurface) {
    DataProjector::SourceRecord r;
    r.texture = pTexture;
    r.surface = pSurface;
    gfx::SurfaceDesc desc;
    // With no texture or no description the size stays 0 x 0, which HasSortableSize later rejects
    // for the main source.
    if (pTexture && SUCCEEDED(pTexture->GetLevelDesc(0, &desc))) {
        r.width = desc.Width;
        r.height = desc.Height;
        r.format = desc.Format;
        r.usage = desc.Usage;
    }
    return r;
}

} // namespace

DataProjector::DataProjector() {
    ++s_iInstances;
    // During construction the virtual call reaches this class's Reset, even if a derived class
    // overrides it.
    Reset();
}

void DataProjector::Reset() {
    m_Sources.clear();
    m_Sources.reserve(3);
    m_pEffect = nullptr;
    f4TexSize = math::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
}

// Deleting one projector must not take the pool from under the others: only the last one
// releases the shared objects.
DataProjector::~DataProjector() {
    // The records drop their texture references before the pool can be deleted below.
    ClearSources();
    m_MainSource = SourceRecord{};
    if (--s_iInstances == 0) {
        ReleaseShared();
    }
}

void DataProjector::ReleaseShared() {
    s_pQuadVB = nullptr;
    delete s_pMemMan;
    s_pMemMan = nullptr;
}

HRESULT DataProjector::OnCreateDevice(gfx::Device*) { return S_OK; }

HRESULT DataProjector::OnResetDevice(gfx::Device* pDevice) {
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    // The quad stands for the pool as well, since both are created and released together. The
    // effect reset comes before this test because each projector has its own effect, while only
    // the first one builds the shared objects.
    if (s_pQuadVB) {
        return S_OK;
    }
    // clang-format off
    const float quad[] = {-1,  1, 0, 0, 0,
                           1,  1, 0, 1, 0,
                          -1, -1, 0, 0, 1,
                           1, -1, 0, 1, 1};
    // clang-format on
    gfx::Ref<gfx::VertexBuffer> vb;
    // The buffer is built in a local reference, so a failure leaves s_pQuadVB null and the next
    // reset tries again.
    HRESULT hr = CreateFilledVertexBuffer(pDevice, vb.Put(), quad, sizeof(quad),
                                          gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Default);
    if (FAILED(hr)) {
        return hr;
    }
    vb->SetDebugName("DataProjector.quad");
    s_pQuadVB = std::move(vb);
    delete s_pMemMan;
    s_pMemMan = new clMemMan(pDevice);
    return S_OK;
}

void DataProjector::OnLostDevice() {
    // Sources may hold pool textures; they are the caller's (the particle system releases its
    // own). The records here only keep references for the next sort.
    m_MainSource = SourceRecord{};
    ClearSources();
    ReleaseShared();
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void DataProjector::OnDestroyDevice() { m_pEffect = nullptr; }

HRESULT DataProjector::SetSource(gfx::Texture* pTexture, gfx::Surface* pSurface,
                                 std::uint32_t width, std::uint32_t height) {
    m_MainSource = MakeRecord(pTexture, pSurface);
    // The reciprocals let a shader turn texel numbers into texture coordinates; a zero size gives
    // 0 instead of a division by zero.
    f4TexSize = math::Vector4(float(width), float(height), width ? 1.0f / float(width) : 0.0f,
                              height ? 1.0f / float(height) : 0.0f);
    // One key texel holds two particles, so 512 x 256 particles need a 256 x 256 key texture. An
    // odd width is rounded down here and then fails the width comparison in HasSortableSize.
    m_uTargetWidth = width / 2;
    m_uTargetHeight = height;
    m_TargetFormat = m_MainSource.format;
    m_uTargetUsage = gfx::Usage::RenderTarget;
    return S_OK;
}

void DataProjector::AddSource(gfx::Texture* pTexture, gfx::Surface* pSurface) {
    m_Sources.push_back(MakeRecord(pTexture, pSurface));
}

void DataProjector::GetSource(gfx::Ref<gfx::Texture>& texture,
                              gfx::Ref<gfx::Surface>& surface) const {
    texture = m_MainSource.texture;
    surface = m_MainSource.surface;
}

void DataProjector::GetSourceAt(gfx::Ref<gfx::Texture>& texture, gfx::Ref<gfx::Surface>& surface,
                                std::size_t index) const {
    if (index >= m_Sources.size()) {
        texture = nullptr;
        surface = nullptr;
        return;
    }
    texture = m_Sources[index].texture;
    surface = m_Sources[index].surface;
}

void DataProjector::ClearSources() { m_Sources.clear(); }

bool DataProjector::HasSortableSize() const {
    // Compares the texture's real size with the one given to SetSource. A 512 x 256 texture passes
    // with a 256 x 256 target; a width of 2 fails because its target would be one texel wide.
    return m_uTargetWidth >= 2 && IsPowerOfTwo(m_uTargetWidth) && IsPowerOfTwo(m_uTargetHeight) &&
           m_MainSource.texture && m_MainSource.width == 2 * m_uTargetWidth &&
           m_MainSource.height == m_uTargetHeight;
}

clTextureKey DataProjector::GetTargetKey() const {
    return clTextureKey{std::int32_t(m_uTargetWidth), std::int32_t(m_uTargetHeight), m_TargetFormat,
                        m_uTargetUsage};
}

void DataProjector::ReleaseKey(gfx::Texture* pKeyTexture, gfx::Surface* pKeySurface) {
    // A lost device between Project and Unproject deletes the pool, and the next reset makes a new
    // one. The stored index means nothing there, so the record is returned only to the pool whose
    // serial matches.
    if (s_pMemMan && s_pMemMan->GetSerial() == m_uPoolSerial) {
        s_pMemMan->ReleaseRenderTarget(m_iPoolIndex, pKeyTexture, pKeySurface);
    }
    m_iPoolIndex = -1;
}

HRESULT DataProjector::CreateProjectorEffect(gfx::Device* pDevice, const char* pFile,
                                             const char* pKeyParameter) {
    m_pEffect = nullptr;
    // The null pair ends the macro list.
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    gfx::Device* device = pDevice;
    gfx::Ref<gfx::Effect> effect;
    HRESULT hr = LoadEffect(pFile, effect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    m_hProject = effect->GetTechniqueByName("tProject");
    m_hProjectTexSize = effect->GetParameterByName("f4TexSize");
    m_hProjectSource = effect->GetParameterByName("tSource");
    m_hKeyParameter = effect->GetParameterByName(pKeyParameter);
    m_hUnproject = effect->GetTechniqueByName("tUnproject");
    m_hUnprojectIndices = effect->GetParameterByName("tIndices");
    // Both techniques read the particle texture and its size through the same effect parameters,
    // so only the index texture needs a handle of its own.
    m_hUnprojectSource = m_hProjectSource;
    m_hUnprojectTexSize = m_hProjectTexSize;
    if (!m_hProject || !m_hProjectTexSize || !m_hProjectSource || !m_hKeyParameter ||
        !m_hUnproject || !m_hUnprojectIndices) {
        return E_FAIL;
    }
    // The effect is kept only after the handle checks, so a non-null m_pEffect implies that the
    // handles tested above are valid.
    m_pEffect = std::move(effect);
    return S_OK;
}

namespace {

HRESULT DrawQuad(gfx::Device* pDevice, gfx::Effect* pEffect, unsigned pass) {
    // The stride is 20 bytes: three position floats and two texture coordinates of 4 bytes each.
    HRESULT hr = pDevice->SetStreamSource(0, DataProjector::s_pQuadVB, 0, 20);
    if (SUCCEEDED(hr)) {
        hr = pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    }
    unsigned passes = 0;
    if (SUCCEEDED(hr)) {
        hr = pEffect->Begin(&passes, 0);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = pEffect->BeginPass(pass);
    if (SUCCEEDED(hr)) {
        hr = pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        pEffect->EndPass();
    }
    // Runs even when BeginPass failed, because Begin has succeeded by now and needs its matching
    // End.
    pEffect->End();
    return hr;
}

} // namespace

HRESULT DataProjector::RunProjectPass(gfx::Device* pDevice, unsigned pass,
                                      gfx::Ref<gfx::Texture>& keyTexture,
                                      gfx::Ref<gfx::Surface>& keySurface) {
    keyTexture = nullptr;
    keySurface = nullptr;
    // The outputs are already null at this point, so an early failure never hands back textures
    // from a previous sort.
    if (!pDevice || !m_pEffect || !s_pMemMan || !s_pQuadVB || !HasSortableSize()) {
        return E_FAIL;
    }
    gfx::DebugGroup group("DataProjector::Project");
    m_pEffect->SetTexture(m_hProjectSource, m_MainSource.texture);
    m_pEffect->SetVector(m_hProjectTexSize, f4TexSize);
    // Remembered together with the index, so that ReleaseKey can tell whether the pool has been
    // replaced since.
    m_uPoolSerial = s_pMemMan->GetSerial();
    m_iPoolIndex = s_pMemMan->GetRenderTarget(keyTexture, keySurface, GetTargetKey());
    // A null surface is how a pool request that could not be met shows up here.
    HRESULT hr = keySurface ? pDevice->SetRenderTarget(0, keySurface) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        hr = m_pEffect->SetTechnique(m_hProject);
    }
    if (SUCCEEDED(hr)) {
        hr = DrawQuad(pDevice, m_pEffect, pass);
    }
    // Unbinds the source after success and failure alike, so the effect does not hold on to the
    // particle texture.
    m_pEffect->SetTexture(m_hProjectSource, nullptr);
    if (FAILED(hr)) {
        // The key texture must go back before the outputs are cleared, since the release is passed
        // these same references.
        ReleaseKey(keyTexture, keySurface);
        keyTexture = nullptr;
        keySurface = nullptr;
    }
    return hr;
}

HRESULT DataProjector::Unproject(gfx::Device* pDevice, gfx::Texture* pKeyTexture,
                                 gfx::Surface* pKeySurface) {
    if (!pDevice || !m_pEffect || !s_pMemMan || !s_pQuadVB || !m_hUnproject) {
        // The key texture is handed back on the failure paths too, so the caller must not release
        // it again after this call.
        ReleaseKey(pKeyTexture, pKeySurface);
        return E_FAIL;
    }
    gfx::DebugGroup group("DataProjector::Unproject");
    struct Pending {
        SourceRecord* entry;
        int index;
        gfx::Ref<gfx::Texture> texture;
        gfx::Ref<gfx::Surface> surface;
    };
    // The main source goes in unfiltered, while list entries must match its size because one set
    // of indices and one f4TexSize serve them all. The pointers into m_Sources stay valid because
    // the list does not change during this function.
    std::vector<SourceRecord*> entries{&m_MainSource};
    for (SourceRecord& r : m_Sources) {
        if (r.texture && r.surface && (r.usage & gfx::Usage::RenderTarget) &&
            r.width == m_MainSource.width && r.height == m_MainSource.height) {
            entries.push_back(&r);
        }
    }
    std::vector<Pending> pending;
    pending.reserve(entries.size());
    HRESULT hr = S_OK;
    for (SourceRecord* r : entries) {
        Pending p{r, -1, nullptr, nullptr};
        p.index = s_pMemMan->GetRenderTarget(
            p.texture, p.surface,
            clTextureKey{std::int32_t(r->width), std::int32_t(r->height), r->format, r->usage});
        // Stored before the surface is checked, so that the cleanup loop also sees the request
        // that failed.
        pending.push_back(p);
        hr = p.surface ? pDevice->SetRenderTarget(0, p.surface) : E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) {
            hr = m_pEffect->SetTechnique(m_hUnproject);
        }
        if (SUCCEEDED(hr)) {
            m_pEffect->SetTexture(m_hUnprojectIndices, pKeyTexture);
            m_pEffect->SetTexture(m_hUnprojectSource, r->texture);
            m_pEffect->SetVector(m_hUnprojectTexSize, f4TexSize);
            hr = DrawQuad(pDevice, m_pEffect, 0);
        }
        if (FAILED(hr)) {
            // Stops at the first failure; targets drawn so far are in pending and are returned
            // unused by the loop below.
            break;
        }
    }
    // Exchange with the pool: the entry takes the new texture, the pool record the old one
    // (same description), so texture objects move between their holder and the pool.
    for (Pending& p : pending) {
        if (SUCCEEDED(hr)) {
            // The old texture has to be passed to the pool before the next two lines overwrite the
            // entry's references to it.
            s_pMemMan->ReleaseRenderTarget(p.index, p.entry->texture, p.entry->surface);
            p.entry->texture = p.texture;
            p.entry->surface = p.surface;
        } else {
            s_pMemMan->ReleaseRenderTarget(p.index, p.texture, p.surface);
        }
    }
    // The effect must not keep pool textures bound past the sort.
    m_pEffect->SetTexture(m_hUnprojectIndices, nullptr);
    m_pEffect->SetTexture(m_hUnprojectSource, nullptr);
    ReleaseKey(pKeyTexture, pKeySurface);
    return hr;
}

void DataProjector::DumpTexture(gfx::Device* pDevice, gfx::Texture* pTexture,
                                gfx::Surface* pSurface) {
    gfx::SurfaceDesc desc;
    if (!pDevice || !pTexture || !pSurface || FAILED(pTexture->GetLevelDesc(0, &desc)) ||
        desc.Format != gfx::Format::A32B32G32R32F) {
        return;
    }
    gfx::Ref<gfx::Texture> copy;
    gfx::Ref<gfx::Surface> copySurface;
    // A default-pool render target cannot be locked for reading, so its contents are first copied
    // into a system-memory texture of the same size and format.
    if (FAILED(pDevice->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format,
                                      gfx::Pool::SystemMem, copy.Put())) ||
        FAILED(copy->GetSurfaceLevel(0, copySurface.Put())) ||
        FAILED(pDevice->GetRenderTargetData(pSurface, copySurface))) {
        return;
    }
    gfx::LockedRect locked;
    if (FAILED(copy->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly))) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
    for (std::uint32_t y = 0; y < desc.Height; ++y) {
        // Pitch is the row distance in bytes and may exceed the texels' own size, so the offset is
        // added to a byte pointer before the cast to float.
        const auto* row = reinterpret_cast<const float*>(bytes + std::size_t(y) * locked.Pitch);
        for (std::uint32_t x = 0; x < desc.Width; ++x) {
            // In a key texture these two floats are the texel's two keys and the indices are
            // skipped: texel 5 prints floats 20 and 22.
            std::fprintf(stderr, "%g\t", double(row[4 * x]));
            std::fprintf(stderr, "%g\t", double(row[4 * x + 2]));
        }
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "\n\n");
    copy->UnlockRect(0);
}
