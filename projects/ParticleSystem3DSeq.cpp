#include "projects/ParticleSystem3DSeq.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include <fmt/format.h>

#include "platform/os/Modal.h"
#include "rendering/Vistrel.h"

std::mutex g_csSequenceLoader;
std::atomic<ParticleSystem3DSeq*> g_pSequenceProject{nullptr};
std::atomic<bool> g_bSequenceLoaderPause{false};
std::atomic<bool> g_bSequenceLoaderBusy{false};

namespace {

/// The loader thread's waits (parked, idle, handing over) and the main thread's wait for a
/// parked loader, all on one mutex.
std::mutex g_mSequenceLoaderWait;
std::condition_variable g_cvSequenceLoader;

} // namespace

// ---- the loader thread --------------------------------------------------------------------

std::uint32_t SequenceLoaderThreadProc(void*) {
    std::unique_lock<std::mutex> lock(g_mSequenceLoaderWait);
    ParticleSystem3DSeq* p = g_pSequenceProject.exchange(nullptr);
    g_cvSequenceLoader.notify_all();
    if (p == nullptr) {
        return 0;
    }
    FieldLoader3DSeq& loader = p->m_FieldLoader;
    for (;;) {
        // Idle until there is a load to do (raised by CheckPrefetch), a pause or the end. A
        // failed read waits for the main thread to report it and clear the failure.
        g_cvSequenceLoader.wait(lock, [&] {
            return p->m_bLoaderStop.load() || g_bSequenceLoaderPause.load() ||
                   (loader.IsLoadPending() && !loader.LoadFailed());
        });
        if (p->m_bLoaderStop.load()) {
            break;
        }
        if (g_bSequenceLoaderPause.load()) {
            g_bSequenceLoaderBusy.store(false);
            g_cvSequenceLoader.notify_all();
            g_cvSequenceLoader.wait(lock, [&] {
                return p->m_bLoaderStop.load() || !g_bSequenceLoaderPause.load();
            });
            continue;
        }
        // The busy flag is raised under the lock after the pause flag was seen clear, so a
        // main thread that holds the lock with the pause flag raised and sees the loader idle
        // knows that no read is running or about to start.
        g_bSequenceLoaderBusy.store(true);
        lock.unlock();
        loader.LoadPendingFrame();
        lock.lock();
        g_bSequenceLoaderBusy.store(false);
        g_cvSequenceLoader.notify_all();
    }
    g_bSequenceLoaderBusy.store(false);
    g_cvSequenceLoader.notify_all();
    return 0;
}

void ParticleSystem3DSeq::StartLoader() {
    std::lock_guard<std::mutex> handOver(g_csSequenceLoader);
    m_bLoaderStop.store(false);
    g_pSequenceProject.store(this);
    m_pLoaderThread = std::make_unique<WorkerThread>(&SequenceLoaderThreadProc);
    std::unique_lock<std::mutex> lock(g_mSequenceLoaderWait);
    g_cvSequenceLoader.wait(lock, [] { return g_pSequenceProject.load() == nullptr; });
}

void ParticleSystem3DSeq::StopLoader() {
    if (!m_pLoaderThread) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mSequenceLoaderWait);
        m_bLoaderStop.store(true);
    }
    g_cvSequenceLoader.notify_all();
    // A read in progress finishes first: one frame.
    m_pLoaderThread->Wait();
    m_pLoaderThread.reset();
    m_bLoaderStop.store(false);
}

void ParticleSystem3DSeq::ParkLoader() {
    std::unique_lock<std::mutex> lock(g_mSequenceLoaderWait);
    g_bSequenceLoaderPause.store(true);
    g_cvSequenceLoader.notify_all();
    if (HasLoaderThread()) {
        g_cvSequenceLoader.wait(lock, [] { return !g_bSequenceLoaderBusy.load(); });
    }
}

void ParticleSystem3DSeq::ResumeLoader() {
    {
        std::lock_guard<std::mutex> lock(g_mSequenceLoaderWait);
        g_bSequenceLoaderPause.store(false);
    }
    g_cvSequenceLoader.notify_all();
}

void ParticleSystem3DSeq::WakeLoader() {
    // Taking the mutex orders the raised mark before the loader's next look at it.
    { std::lock_guard<std::mutex> lock(g_mSequenceLoaderWait); }
    g_cvSequenceLoader.notify_all();
}

bool ParticleSystem3DSeq::IsLoaderParked() const {
    std::lock_guard<std::mutex> lock(g_mSequenceLoaderWait);
    return g_bSequenceLoaderPause.load() && !g_bSequenceLoaderBusy.load();
}

// ---- object -------------------------------------------------------------------------------

ParticleSystem3DSeq::ParticleSystem3DSeq() {
    InitGUI(g_pDialogResourceManager);
}

ParticleSystem3DSeq::~ParticleSystem3DSeq() {
    StopLoader();
    ReleaseFrameTextures();
    m_ppFrameTextures.clear();
    m_pTextureFrame.clear();
}

int ParticleSystem3DSeq::GetTextureFrame(int i) const {
    return i >= 0 && i < int(m_pTextureFrame.size()) ? m_pTextureFrame[std::size_t(i)] : -1;
}

gfx::VolumeTexture* ParticleSystem3DSeq::GetFrameTexture(int i) const {
    return i >= 0 && i < int(m_ppFrameTextures.size()) ? m_ppFrameTextures[std::size_t(i)].Get()
                                                       : nullptr;
}

void ParticleSystem3DSeq::ReleaseFrameTextures() {
    for (auto& t : m_ppFrameTextures) {
        t = nullptr;
    }
    std::fill(m_pTextureFrame.begin(), m_pTextureFrame.end(), -1);
    m_pFieldTexture = nullptr;
}

void ParticleSystem3DSeq::BindFrameA() {
    m_pFieldTexture = GetFrameTexture(m_iTextureA);
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystem3DSeq::OnCreateDevice(gfx::Device* pDevice,
                                            const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem3D::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateLambda2LerpHandles();
    if (FAILED(hr)) {
        return hr;
    }
    UpdateVistrelField();
    return S_OK;
}

HRESULT ParticleSystem3DSeq::OnResetDevice(gfx::Device* pDevice,
                                           const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem3D::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    if (!m_bLoaded) {
        return S_OK;
    }
    // The ring is rebuilt from the slots, which the loader must not be filling meanwhile.
    ParkLoader();
    hr = BuildRing(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    m_bResetTiming = true;
    ResumeLoader();
    return S_OK;
}

void ParticleSystem3DSeq::OnLostDevice() {
    ParkLoader();
    ParticleSystem3D::OnLostDevice();
    ReleaseFrameTextures();
}

void ParticleSystem3DSeq::OnDestroyDevice() {
    ParticleSystem3D::OnDestroyDevice();
    ReleaseFrameTextures();
}

HRESULT ParticleSystem3DSeq::CreateEffects(gfx::Device* pDevice) {
    HRESULT hr = ParticleSystem3D::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Effect* e = m_pParticleEffect;
    m_SequenceFx.tAdvect3DLerp = e->GetTechniqueByName("tAdvect3DLerp");
    m_SequenceFx.tVField3D2 = e->GetParameterByName("tVField3D2");
    m_SequenceFx.fLerpFac = e->GetParameterByName("fLerpFac");
    gfx::Effect* l = m_pStreamLinesEffect;
    m_StructureLerpFx.t3DAdvectLerp = l->GetTechniqueByName("t3DAdvectLerp");
    m_StructureLerpFx.tVField3D2 = l->GetParameterByName("tVField3D2");
    m_StructureLerpFx.fLerpFac = l->GetParameterByName("fLerpFac");
    m_StructureLerpFx.tStreamDisplace3DTD = l->GetTechniqueByName("tStreamDisplace3DTD");
    m_StructureLerpFx.f4BigPosTextureOffsetTD = l->GetParameterByName("f4BigPosTextureOffsetTD");
    const SequenceHandles& h = m_SequenceFx;
    const StructureLerpHandles& g = m_StructureLerpFx;
    return h.tAdvect3DLerp && h.tVField3D2 && h.fLerpFac && g.t3DAdvectLerp && g.tVField3D2 &&
                   g.fLerpFac && g.tStreamDisplace3DTD && g.f4BigPosTextureOffsetTD
               ? S_OK
               : E_FAIL;
}

HRESULT ParticleSystem3DSeq::CreateLambda2LerpHandles() {
    if (!m_pLambda2Effect) {
        return E_FAIL;
    }
    gfx::Effect* e = m_pLambda2Effect;
    m_Lambda2LerpFx.tLambda2CalculatorLerp = e->GetTechniqueByName("tLambda2CalculatorLerp");
    m_Lambda2LerpFx.tVField3D2 = e->GetParameterByName("tVField3D2");
    m_Lambda2LerpFx.fLerpFac = e->GetParameterByName("fLerpFac");
    const Lambda2LerpHandles& h = m_Lambda2LerpFx;
    return h.tLambda2CalculatorLerp && h.tVField3D2 && h.fLerpFac ? S_OK : E_FAIL;
}

void ParticleSystem3DSeq::UpdateVistrelField() {
    // The focus+context renderer interpolates between the frames A and B as the particles do;
    // without a ring it holds no volume.
    if (m_pVistrel == nullptr) {
        return;
    }
    m_pVistrel->m_fFieldInterpolation = m_fLerpFactor;
    m_pVistrel->m_pFieldVolume0 = GetFrameTexture(m_iTextureA);
    m_pVistrel->m_pFieldVolume1 = GetFrameTexture(m_iTextureB);
    for (int k = 0; k < 3; ++k) {
        m_pVistrel->m_iFieldSize[k] = m_iFieldSize[k];
    }
}

// ---- frame textures -----------------------------------------------------------------------

HRESULT ParticleSystem3DSeq::CreateEmptyFrameTexture(gfx::Device* pDevice, int i) {
    if (pDevice == nullptr || m_FieldLoader.GetElementCount() == 0 || i < 0 || i >= m_nTextures) {
        return S_OK;
    }
    gfx::Ref<gfx::VolumeTexture> texture;
    const HRESULT hr = pDevice->CreateVolumeTexture(
        unsigned(m_FieldLoader.GetSizeX()), unsigned(m_FieldLoader.GetSizeY()),
        unsigned(m_FieldLoader.GetSizeZ()), 1, gfx::Usage::Dynamic, gfx::Format::A16B16G16R16F,
        gfx::Pool::Default, texture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    texture->SetDebugName(fmt::format("ParticleSystem3DSeq.frame{}", i).c_str());
    m_ppFrameTextures[std::size_t(i)] = std::move(texture);
    m_pTextureFrame[std::size_t(i)] = -1;
    return S_OK;
}

HRESULT ParticleSystem3DSeq::CreateFrameTexture(gfx::Device* pDevice, int i) {
    if (pDevice == nullptr || m_FieldLoader.GetElementCount() == 0 || i < 0 || i >= m_nTextures) {
        return S_OK;
    }
    HRESULT hr = CreateEmptyFrameTexture(pDevice, i);
    if (FAILED(hr)) {
        return hr;
    }
    return UploadFrame(m_FieldLoader.AllFramesOnGPU() ? 0 : i, i);
}

HRESULT ParticleSystem3DSeq::UploadFrame(int iSlot, int i) {
    if (i < 0 || i >= m_nTextures) {
        return E_INVALIDARG;
    }
    gfx::VolumeTexture* texture = m_ppFrameTextures[std::size_t(i)];
    if (texture == nullptr) {
        // A texture that could not be created holds nothing; the upload is dropped and the
        // frame counted as there, so playback goes on (the passes sample nothing there).
        m_pTextureFrame[std::size_t(i)] = m_FieldLoader.GetFrameInSlot(iSlot);
        return S_OK;
    }
    gfx::LockedBox box;
    HRESULT hr = texture->LockBox(0, &box, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    const int X = m_FieldLoader.GetSizeX(), Y = m_FieldLoader.GetSizeY(), Z = m_FieldLoader.GetSizeZ();
    auto* bits = static_cast<std::uint8_t*>(box.pBits);
    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y) {
            auto* row = bits + std::size_t(z) * box.SlicePitch + std::size_t(y) * box.RowPitch;
            for (int x = 0; x < X; ++x) {
                m_FieldLoader.GetSlotElementHalf4(reinterpret_cast<math::Float16*>(row + std::size_t(x) * 8),
                                                  iSlot, z, y, x);
            }
        }
    }
    hr = texture->UnlockBox(0);
    if (FAILED(hr)) {
        return hr;
    }
    m_pTextureFrame[std::size_t(i)] = m_FieldLoader.GetFrameInSlot(iSlot);
    return S_OK;
}

void ParticleSystem3DSeq::UploadPendingFrame() {
    // The slot is the one the loader fills; it is read only once the load is done.
    if (!m_bUploadPending || m_FieldLoader.IsLoadPending() || m_nTextures <= 0 ||
        m_FieldLoader.GetSlotCount() <= 0) {
        return;
    }
    const int s = (m_FieldLoader.GetCurrentSlot() + m_iLookAhead) % m_FieldLoader.GetSlotCount();
    const int i = (m_iTextureA + m_iLookAhead) % m_nTextures;
    if (SUCCEEDED(UploadFrame(s, i))) {
        m_bUploadPending = false;
    }
}

HRESULT ParticleSystem3DSeq::BuildRing(gfx::Device* pDevice) {
    m_bUploadPending = false;
    if (m_nTextures <= 0) {
        return S_OK;
    }
    HRESULT first = S_OK;
    if (m_FieldLoader.AllFramesOnGPU()) {
        for (int i = 0; i < m_nTextures; ++i) {
            if (m_FieldLoader.GetFrameInSlot(0) != i) {
                const HRESULT hr = m_FieldLoader.LoadFrame(i, 0);
                if (FAILED(hr)) {
                    os::Modal().MessageBox(m_FieldLoader.GetFramePath(i), "Error Loading file, Aborting",
                                           os::MessageIcon::Error, os::MessageButtons::Ok);
                    return hr;
                }
            }
            const HRESULT hr = CreateFrameTexture(pDevice, i);
            if (FAILED(hr) && SUCCEEDED(first)) {
                first = hr;
            }
        }
    } else {
        // Texture A + k gets the frame current + k where its slot holds it, so A and B are
        // exact after a device reset in the middle of playback; the rest is refilled by the
        // uploads that follow.
        const int slots = m_FieldLoader.GetSlotCount();
        const int frames = m_FieldLoader.GetFrameCount();
        for (int k = 0; k < m_nTextures; ++k) {
            const int i = (m_iTextureA + k) % m_nTextures;
            const int s = (m_FieldLoader.GetCurrentSlot() + k) % slots;
            const int f = (m_FieldLoader.GetCurrentFrame() + k) % frames;
            HRESULT hr = S_OK;
            if (m_FieldLoader.GetFrameInSlot(s) == f) {
                hr = CreateEmptyFrameTexture(pDevice, i);
                if (SUCCEEDED(hr)) {
                    hr = UploadFrame(s, i);
                }
            } else {
                hr = CreateEmptyFrameTexture(pDevice, i);
            }
            if (FAILED(hr) && SUCCEEDED(first)) {
                first = hr;
            }
        }
    }
    BindFrameA();
    return first;
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystem3DSeq::LoadProject(const char* pPath) {
    const std::string path = pPath != nullptr ? pPath : "";
    StopLoader();
    ReleaseFrameTextures();
    m_ppFrameTextures.clear();
    m_pTextureFrame.clear();
    m_nTextures = 0;
    m_bLoaded = false;
    m_bPlaying = m_bSingleStep = m_bRewindPending = m_bUploadPending = false;
    m_bFrameTimeUp = false;

    if (FAILED(m_FieldLoader.Load(path, m_pd3dDevice))) {
        // The reader showed why; nothing of the sequence is kept.
        m_iFieldSize[0] = m_iFieldSize[1] = m_iFieldSize[2] = 0;
        m_szSequenceLabel.clear();
        return false;
    }
    m_nTextures = m_FieldLoader.GetGPUFrameCount();
    m_ppFrameTextures.assign(std::size_t(m_nTextures), nullptr);
    m_pTextureFrame.assign(std::size_t(m_nTextures), -1);
    m_iTextureA = 0;
    m_iTextureB = 1 % m_nTextures;
    m_iLookAhead = 2;
    BuildRing(m_pd3dDevice);

    const int X = m_FieldLoader.GetSizeX(), Y = m_FieldLoader.GetSizeY(), Z = m_FieldLoader.GetSizeZ();
    const float M = float(m_FieldLoader.GetMaxDimension());
    m_mFieldScale = math::MatrixScaling(float(X) / M, float(Y) / M, float(Z) / M);
    m_f4FieldSize = math::Vector4(float(X), float(Y), float(Z), 0.0f);
    m_mSample = math::MatrixIdentity();
    // Small fields are sampled linearly (SAMPLE_MODE "Linear"); the effects are made again.
    if (M <= 64.0f) {
        m_bPointSampling = false;
        if (m_pd3dDevice != nullptr) {
            CreateEffects(m_pd3dDevice);
        }
    }
    m_iFieldSize[0] = X;
    m_iFieldSize[1] = Y;
    m_iFieldSize[2] = Z;
    m_iSequenceIndex = 0;
    SetSequenceFieldLabel(0, true);
    m_bLoaded = true;
    m_bResetTiming = true;
    m_fFrameDuration = m_fFrameDurationSetting;

    // A second sequence streams from its frame 0, whatever the previous one left paused.
    g_bSequenceLoaderPause.store(false);
    StartLoader();
    return true;
}

// ---- passes -------------------------------------------------------------------------------

void ParticleSystem3DSeq::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    BindFrameA();
    // The single-frame advection of the 3D-field project with its technique exchanged while
    // playing: both techniques share passes, records and parameters; the lerp one reads the
    // next frame and the factor besides.
    const bool lerp = m_bPlaying && m_pParticleEffect && m_SequenceFx.tAdvect3DLerp;
    const gfx::EffectHandle single = m_Advect3DFx.tAdvect3D;
    if (lerp) {
        m_pParticleEffect->SetTexture(m_SequenceFx.tVField3D2, GetFrameTexture(m_iTextureB));
        m_pParticleEffect->SetFloat(m_SequenceFx.fLerpFac, m_fLerpFactor);
        m_Advect3DFx.tAdvect3D = m_SequenceFx.tAdvect3DLerp;
    }
    // With time-dependent colours every step writes its second output (passes 6 and 7 for the
    // wave classification, AdvectPass) and marks new data for ComputeTimeDependentData.
    const bool td = m_bTimeDependent && m_iColorMode < 3 && m_pTimeDependentTexture[0];
    if (td && m_pParticleEffect) {
        m_pParticleEffect->SetTexture(m_ParticleFx.tParticleTimeDependent,
                                      m_pTimeDependentTexture[m_iTimeDependentIndex]);
        m_bTimeDependentPending = true;
    }
    ParticleSystem3D::Advect(pDevice, bComputeDirections || td);
    m_Advect3DFx.tAdvect3D = single;
    // The record follows the step at once: the sorts later in the frame move the record and
    // the colours with their particles, but not the direction texture unless it is in use.
    if (m_bTimeDependent && m_bTimeDependentPending) {
        ComputeTimeDependentData(pDevice);
        m_bTimeDependentPending = false;
    }
}

namespace {
// One pass of the bound technique over the bound two-triangle quad.
void DrawTimeDependentPass(gfx::Device* pDevice, gfx::Effect* pEffect, unsigned iPass) {
    unsigned passes = 0;
    if (FAILED(pEffect->Begin(&passes, 0))) {
        return;
    }
    if (iPass < passes && SUCCEEDED(pEffect->BeginPass(iPass))) {
        pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        pEffect->EndPass();
    }
    pEffect->End();
}
} // namespace

int ParticleSystem3DSeq::AdvectPass(bool bComputeDirections) const {
    if (m_bTimeDependent && m_iColorMode == 2 && m_pTimeDependentTexture[0]) {
        return m_bEmbeddedRK ? 7 : 6;
    }
    return ParticleSystem3D::AdvectPass(bComputeDirections);
}

bool ParticleSystem3DSeq::SupportsTimeDependentData() const { return true; }

void ParticleSystem3DSeq::ComputeTimeDependentData(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pParticleEffect || !m_pTimeDependentSurface[0] ||
        !m_pTimeDependentSurface[1] || !m_pColorSurface || m_iColorMode < 0 || m_iColorMode > 2 ||
        !m_ParticleFx.tComputeTimeDependentData || !m_ParticleFx.tCopyTDV2ColorTex) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DSeq::ComputeTimeDependentData");
    BindQuad(pDevice);
    gfx::Effect* e = m_pParticleEffect;
    pDevice->SetRenderTarget(0, m_pTimeDependentSurface[1 - m_iTimeDependentIndex]);
    e->SetTechnique(m_ParticleFx.tComputeTimeDependentData);
    e->SetTexture(m_ParticleFx.tParticleTimeDependent, m_pTimeDependentTexture[m_iTimeDependentIndex]);
    e->SetTexture(m_ParticleFx.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    DrawTimeDependentPass(pDevice, e, 0);
    m_iTimeDependentIndex = 1 - m_iTimeDependentIndex;
    pDevice->SetRenderTarget(0, m_pColorSurface);
    e->SetTechnique(m_ParticleFx.tCopyTDV2ColorTex);
    e->SetTexture(m_ParticleFx.tParticleTimeDependent, m_pTimeDependentTexture[m_iTimeDependentIndex]);
    e->SetVector(m_Advect3DFx.f4FieldSize, m_f4FieldSize);
    DrawTimeDependentPass(pDevice, e, unsigned(m_iColorMode));
}

void ParticleSystem3DSeq::ResetColorMode() {
    ReleaseTimeDependentTargets();
    m_bTimeDependent = false;
    m_bTimeDependentPending = false;
    m_iColorMode = 3;
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_COLOR_MODE)) {
        pCombo->SetSelectedByIndex(3);
    }
}

void ParticleSystem3DSeq::SetUseColor(bool b) {
    if (m_bUseColor && !b) {
        if (m_bTimeDependent) {
            ReleaseTimeDependentTargets();
            m_bTimeDependent = false;
            m_bTimeDependentPending = false;
        }
        RestoreInitialColors();
    } else if (m_bTimeDependent) {
        // The colours are not restored and the combo keeps its selection.
        m_bTimeDependent = false;
        m_bTimeDependentPending = false;
    }
    ParticleSystem3D::SetUseColor(b);
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_COLOR_MODE)) {
        pCombo->SetEnabled(b);
    }
}

void ParticleSystem3DSeq::ComputeLambda2Colors() {
    BindFrameA();
    const bool lerp = m_bPlaying && m_pLambda2Effect && m_Lambda2LerpFx.tLambda2CalculatorLerp;
    const gfx::EffectHandle single = m_Lambda2Fx.tLambda2Calculator;
    if (lerp) {
        m_pLambda2Effect->SetTexture(m_Lambda2LerpFx.tVField3D2, GetFrameTexture(m_iTextureB));
        m_pLambda2Effect->SetFloat(m_Lambda2LerpFx.fLerpFac, m_fLerpFactor);
        m_Lambda2Fx.tLambda2Calculator = m_Lambda2LerpFx.tLambda2CalculatorLerp;
    }
    ParticleSystem3D::ComputeLambda2Colors();
    m_Lambda2Fx.tLambda2Calculator = single;
}

void ParticleSystem3DSeq::AdvectStructures(gfx::Device* pDevice) {
    if (m_bGrowStructureRing) {
        m_bGrowStructureRing = false;
        AdvectStructuresDynamic(pDevice);
        return;
    }
    BindFrameA();
    ParticleSystem3D::AdvectStructures(pDevice);
}

void ParticleSystem3DSeq::AdvectStructuresDynamic(gfx::Device* pDevice) {
    const int L = m_iStructureLength;
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLinePositionSurface || !m_pLineStepTexture ||
        !m_pLineStartTexture || L <= 0 || !m_StructureLerpFx.t3DAdvectLerp) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem3DSeq::AdvectStructuresDynamic");
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    const bool ribbons = m_iStructureStyle == 2 && m_pRibbonSurface && m_pRibbonStepTexture &&
                         m_pRibbonStartTexture;
    if (m_iDynamicStructureStep <= 0 && !m_bDynamicStructuresFull) {
        // A new ring: the seeds, placed by the sample matrix, in the last column, which the first
        // step reads.
        m_iDynamicStructureStep = 0;
        CopyToLineTexture(pDevice, L - 1, 1, m_pLinePositionSurface, m_pLineStartTexture);
        if (ribbons) {
            CopyToLineTexture(pDevice, L - 1, 0, m_pRibbonSurface, m_pRibbonStartTexture);
        }
    }
    BindFrameA();
    m_vFieldScale4.w = m_fStepSize;
    gfx::Effect* e = m_pStreamLinesEffect;
    e->SetVector(m_Structure3DFx.vFieldScaleLD, m_vFieldScale4);
    e->SetTexture(m_Structure3DFx.tVField3D, m_pFieldTexture);
    e->SetVector(m_Structure3DFx.f4FieldSizeLD, m_f4FieldSize);
    e->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);
    const int step = std::min(m_iDynamicStructureStep, L - 1);
    StructureStepLerp(pDevice, step);
    CopyToLineTexture(pDevice, step, 0, m_pLinePositionSurface, m_pLineStepTexture);
    if (ribbons) {
        CopyToLineTexture(pDevice, step, 0, m_pRibbonSurface, m_pRibbonStepTexture);
    }
    m_iDynamicStructureStep = step + 1;
    if (m_iDynamicStructureStep >= L) {
        m_iDynamicStructureStep = 0;
        m_bDynamicStructuresFull = true;
    }
}

void ParticleSystem3DSeq::StructureStep(gfx::Device* pDevice, int iStep) {
    ParticleSystem3D::StructureStep(pDevice, iStep);
}

void ParticleSystem3DSeq::StructureStepLerp(gfx::Device* pDevice, int iStep) {
    const int L = m_iStructureLength;
    if (!m_pStreamLinesEffect || !m_StructureLerpFx.t3DAdvectLerp || L <= 0) {
        return;
    }
    // The single-frame step with its technique exchanged (both share passes and parameters),
    // reading the ring column before iStep.
    const int source = iStep <= 0 ? L - 1 : iStep - 1;
    gfx::Effect* e = m_pStreamLinesEffect;
    e->SetTexture(m_StructureLerpFx.tVField3D2, GetFrameTexture(m_iTextureB));
    e->SetFloat(m_StructureLerpFx.fLerpFac, m_fLerpFactor);
    const gfx::EffectHandle single = m_Structure3DFx.t3DAdvect;
    m_Structure3DFx.t3DAdvect = m_StructureLerpFx.t3DAdvectLerp;
    ParticleSystem3D::StructureStep(pDevice, source);
    m_Structure3DFx.t3DAdvect = single;
}

ParticleSystem3DSeq::StructureDraw ParticleSystem3DSeq::GetStructureDraw(int iLength, int iRingStep,
                                                                         bool bRingFull, bool bPlaying) {
    StructureDraw d{};
    if (iLength <= 0) {
        return d;
    }
    d.iFirstColumn = bRingFull ? (iRingStep + 1) % iLength : 0;
    d.nVertices = bPlaying && !bRingFull ? std::clamp(iRingStep, 0, iLength) : iLength;
    const int k = bPlaying ? 2 : 1;
    d.nLineSegments = std::max(0, d.nVertices - k);
    d.nBalls = d.nVertices;
    d.nRibbonTriangles = std::max(0, 2 * (d.nVertices - 2 * k));
    return d;
}

void ParticleSystem3DSeq::RenderStructures(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pStreamLinesEffect) {
        return;
    }
    BindFrameA();
    const bool ring = m_bPlaying && m_StructureLerpFx.tStreamDisplace3DTD;
    const StructureDraw d =
        GetStructureDraw(m_iStructureLength, m_iDynamicStructureStep, m_bDynamicStructuresFull, ring);
    const int P = m_iLineTilesX, Q = m_iLineTilesY;
    const float W = float(std::max(1, m_iLineTextureWidth)), H = float(std::max(1, m_iLineTextureHeight));
    m_pStreamLinesEffect->SetVector(m_StructureLerpFx.f4BigPosTextureOffsetTD,
                                    math::Vector4(float(P), float(Q), 0.5f / W, 0.5f / H));
    DrawStructureStrips(pDevice,
                        ring ? m_StructureLerpFx.tStreamDisplace3DTD : m_Structure3DFx.tStreamDisplace3D,
                        d.iFirstColumn, d.nLineSegments, d.nBalls, d.nRibbonTriangles);
}

// ---- playback -----------------------------------------------------------------------------

void ParticleSystem3DSeq::SetDurationText() {
    m_szDurationText = fmt::format("({:.4f})", m_fFrameDuration);
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_DURATION_LABEL)) {
        pStatic->SetText(m_szDurationText);
    }
}

void ParticleSystem3DSeq::SetFrameDuration(float fSeconds) {
    if (!(fSeconds > 0.0f)) {
        return;
    }
    m_fFrameDurationSetting = fSeconds;
    m_fFrameDuration = fSeconds;
    SetDurationText();
}

void ParticleSystem3DSeq::SetSequenceFieldLabel(int n, bool bSetRange) {
    const std::string name = m_FieldLoader.GetFrameName(n);
    const std::string stem = name.size() < 6 ? name : name.substr(0, name.size() - 6);
    m_szSequenceLabel = "Sequence Field [" + stem + "]";
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_SEQUENCE_LABEL)) {
        pStatic->SetText(m_szSequenceLabel);
    }
    if (CDXUTSlider* pSlider = m_SettingsDialog.GetSlider(IDC_SEQUENCE_SLIDER)) {
        if (bSetRange) {
            pSlider->SetRange(1, std::max(1, m_FieldLoader.GetFrameCount()));
        }
        pSlider->SetValue(n + 1);
    }
}

void ParticleSystem3DSeq::Play() {
    if (!m_bLoaded) {
        return;
    }
    if (m_FieldLoader.LoadFailed()) {
        // The user plays on after a failed read: the read is tried again.
        m_FieldLoader.ClearLoadFailure();
        WakeLoader();
    }
    m_bPlaying = true;
    m_bSingleStep = false;
    SetPlayButtons(true);
}

void ParticleSystem3DSeq::Pause() {
    m_bPlaying = false;
    m_bSingleStep = false;
    SetPlayButtons(false);
}

void ParticleSystem3DSeq::Step() {
    if (!m_bLoaded || m_bPlaying) {
        return;
    }
    Play();
    m_bSingleStep = true;
}

void ParticleSystem3DSeq::RewindSequence() {
    ParkLoader();
    const HRESULT hr = m_FieldLoader.Rewind();
    m_fTimeOnFrame = 0.0f;
    m_fLerpFactor = 0.0f;
    m_iTextureA = 0;
    m_iTextureB = m_nTextures > 0 ? 1 % m_nTextures : 0;
    m_fFrameDuration = m_fFrameDurationSetting;
    m_iSequenceIndex = 0;
    m_bUploadPending = false;
    m_bFrameTimeUp = false;
    if (!m_FieldLoader.AllFramesOnGPU()) {
        for (int i = 0; i < m_nTextures && i < m_FieldLoader.GetSlotCount(); ++i) {
            UploadFrame(i, i);
        }
    }
    BindFrameA();
    if (FAILED(hr)) {
        // The reader showed which frame; playback stops on frame 0.
        m_bPlaying = m_bSingleStep = false;
    }
    ResetParticles();
    m_bStructuresDirty = true;
    ResumeLoader();
    m_bRewindPending = false;
    SetSequenceFieldLabel(0, false);
}

void ParticleSystem3DSeq::OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) {
    if (!m_bLoaded) {
        return;
    }
    // 1. Frame timing.
    if (m_bResetTiming) {
        m_fLerpFactor = 0.0f;
        m_fTimeOnFrame = 0.0f;
        m_fFrameDuration = m_fFrameDurationSetting;
        m_bResetTiming = false;
        UpdateVistrelField();
    } else if (m_bPlaying) {
        m_fTimeOnFrame += fElapsedTime;
        m_bFrameTimeUp = m_fTimeOnFrame >= m_fFrameDuration;
        if (m_fTimeOnFrame > m_fFrameDuration) {
            m_fFrameDuration = m_bAdaptiveDuration ? m_fTimeOnFrame : m_fFrameDurationSetting;
            SetDurationText();
        }
        m_fLerpFactor = std::min(1.0f, m_fTimeOnFrame / m_fFrameDuration);
    }

    // 2.-8. The passes: the particle system's frame step through frames A and B. While playing
    // the field changes every frame: the lambda-2 colours follow it, the structures grow by one
    // ring column in the step's structure slot, and with time-dependent colours the particles
    // move even with "Advect (A)" off.
    if (pDevice != nullptr) {
        BindFrameA();
        const bool grow = m_bPlaying && DrawsStructures();
        if (m_bPlaying) {
            m_bLambda2Pending = true;
        }
        if (grow) {
            m_bStructuresDirty = true;
            m_bGrowStructureRing = true;
        }
        const bool advect = m_bAdvect;
        if (m_bPlaying && m_bTimeDependent) {
            m_bAdvect = true;
        }
        ParticleSystem3D::OnFrameMove(pDevice, fTime, fElapsedTime);
        m_bAdvect = advect;
        m_bGrowStructureRing = false;
        if (grow) {
            m_bStructuresDirty = false;
        }
    }

    // 9. Streaming.
    if (m_FieldLoader.LoadFailed() && m_bPlaying) {
        // A frame vanished or shrank: say which, and stay on the current frame.
        os::Modal().MessageBox(m_FieldLoader.GetLoadFailure(), "Error Loading file, Aborting",
                               os::MessageIcon::Error, os::MessageButtons::Ok);
        Pause();
    }
    const bool loadPending = m_FieldLoader.IsLoadPending();
    if (loadPending) {
        m_FieldLoader.AddFrameTime(&fElapsedTime);
    } else if (m_bUploadPending) {
        m_fUploadTime += fElapsedTime;
    }
    UploadPendingFrame();

    bool switched = false;
    if (m_bRewindPending) {
        RewindSequence();
    } else if (m_bPlaying) {
        UpdateVistrelField();
        // b. Look ahead: a load into the slot two ahead, else an upload into texture A + 2.
        if (m_FieldLoader.CheckPrefetch()) {
            WakeLoader();
        } else if (!m_FieldLoader.AllFramesOnGPU() && !m_bUploadPending && m_nTextures > 0 &&
                   m_FieldLoader.GetSlotCount() > 0 && !m_FieldLoader.IsLoadPending()) {
            // (The slot is the loader's while a load is pending: its frame is read only after.)
            const int s = (m_FieldLoader.GetCurrentSlot() + m_iLookAhead) % m_FieldLoader.GetSlotCount();
            const int i = (m_iTextureA + m_iLookAhead) % m_nTextures;
            if (m_pTextureFrame[std::size_t(i)] != m_FieldLoader.GetFrameInSlot(s)) {
                m_bUploadPending = true;
                m_fUploadTime = 0.0f;
            }
        }
        // c. The switch waits for the frame two ahead (read and uploaded). A one-frame sequence
        // is a still field: it never switches.
        if (m_bFrameTimeUp && !m_bUploadPending && !m_FieldLoader.IsLoadPending() &&
            m_FieldLoader.GetFrameCount() > 1 && m_nTextures > 0) {
            m_iTextureA = (m_iTextureA + 1) % m_nTextures;
            m_iTextureB = (m_iTextureB + 1) % m_nTextures;
            m_iSequenceIndex = (m_iSequenceIndex + 1) % m_FieldLoader.GetFrameCount();
            m_FieldLoader.NextFrame();
            SetSequenceFieldLabel(m_iSequenceIndex, false);
            m_fTimeOnFrame = 0.0f;
            m_bFrameTimeUp = false;
            BindFrameA();
            switched = true;
            // d. The wrap to frame 0.
            if (m_FieldLoader.IsFirstFrame()) {
                ResetParticles();
                if (!m_bLoop) {
                    m_bPlaying = false;
                    SetPlayButtons(false);
                    m_iDynamicStructureStep = 0;
                    m_bDynamicStructuresFull = false;
                    m_bStructuresDirty = true;
                }
            }
            // e. "Dynamic": halfway towards the time the last load and upload took.
            const float t = m_FieldLoader.GetFrameTime() + m_fUploadTime;
            if (t < m_fFrameDuration && m_bAdaptiveDuration) {
                m_fFrameDuration = (m_fFrameDuration + t) / 2.0f;
                SetDurationText();
            }
        }
    }
    // 10. A single step ends with its switch.
    if (m_bSingleStep && switched) {
        m_bSingleStep = false;
        m_bPlaying = false;
        SetPlayButtons(false);
    }
}
