/*
 * Runs one GPU sort as project, sort, unproject, with the sorting itself left to a derived class.
 * The saved render target and depth surface are static and shared by all sorters: the first reset
 * stores them, each Sort puts them back, and a device loss or the end of the last sorter drops
 * them.
 */
#include "core/TextureSorter.h"

#include "core/DataProjector.h"

TextureSorter::TextureSorter(gfx::Device* pDevice, DataProjector* pProjector)
    : m_pd3dDevice(pDevice), m_pProjector(pProjector) {
    ++s_iInstances;
}

TextureSorter::~TextureSorter() {
    delete m_pProjector;
    // Other sorters may still need the shared surfaces, so only the last one lets go of them.
    if (--s_iInstances == 0) {
        s_pSavedRT = nullptr;
        s_pSavedDS = nullptr;
        s_bSaved = false;
    }
}

HRESULT TextureSorter::OnCreateDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    return m_pProjector ? m_pProjector->OnCreateDevice(pDevice) : S_OK;
}

HRESULT TextureSorter::OnResetDevice(gfx::Device* pDevice) {
    // Later sorters must not save again, since another target could be bound by then.
    if (!s_bSaved && pDevice) {
        pDevice->GetRenderTarget(0, s_pSavedRT.Put());
        pDevice->GetDepthStencilSurface(s_pSavedDS.Put());
        s_bSaved = true;
    }
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    return m_pProjector ? m_pProjector->OnResetDevice(pDevice) : S_OK;
}

void TextureSorter::OnLostDevice() {
    // Clearing the flag along with the references makes the next OnResetDevice save the new device
    // surfaces.
    s_pSavedRT = nullptr;
    s_pSavedDS = nullptr;
    s_bSaved = false;
    if (m_pProjector) {
        m_pProjector->OnLostDevice();
    }
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void TextureSorter::OnDestroyDevice() {
    if (m_pProjector) {
        m_pProjector->OnDestroyDevice();
    }
    m_pEffect = nullptr;
    m_pd3dDevice = nullptr;
}

void TextureSorter::SetRowReorder(bool bOn) { m_bRowReorder = bOn; }

bool TextureSorter::GetRowReorder() const { return m_bRowReorder; }

void TextureSorter::RestoreTargets() {
    // Render target 0 cannot be set to null in Direct3D 9, while a null depth surface is legal and
    // means none.
    if (s_pSavedRT) {
        m_pd3dDevice->SetRenderTarget(0, s_pSavedRT);
    }
    m_pd3dDevice->SetDepthStencilSurface(s_pSavedDS);
}

HRESULT TextureSorter::Sort() {
    if (!m_pProjector || !m_pd3dDevice) {
        return E_FAIL;
    }
    if (!m_pProjector->HasSortableSize()) {
        return E_INVALIDARG;
    }
    gfx::DebugGroup group("TextureSorter::Sort");
    m_pd3dDevice->SetDepthStencilSurface(nullptr);
    gfx::Ref<gfx::Texture> key;
    gfx::Ref<gfx::Surface> keySurface;
    HRESULT hr = m_pProjector->Project(m_pd3dDevice, key, keySurface);
    if (SUCCEEDED(hr)) {
        // SortTexture may exchange the references, so Unproject and ReleaseKey both get the pair
        // as it stands afterwards.
        hr = SortTexture(key, keySurface);
        if (SUCCEEDED(hr)) {
            hr = m_pProjector->Unproject(m_pd3dDevice, key, keySurface); // returns the key
        } else {
            m_pProjector->ReleaseKey(key, keySurface);
        }
    }
    RestoreTargets();
    return hr;
}
