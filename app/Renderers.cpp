// The application's volume renderer and focus+context renderer: their creation, the device
// events and the frame calls forwarded to them, and the hand-over of the project's field.
#include <cstdint>

#include "app/App.h"
#include "app/Services.h"
#include "core/ParticleSystem.h"
#include "platform/framework/DXUT.h"
#include "rendering/Vistrel.h"
#include "rendering/VolRen.h"

namespace {

constexpr int kSlicesSlider = 84;
constexpr int kDefaultSlices = 100;

/// The table a freshly loaded volume starts with: 8-bit entry i is i - 20 in all four bytes
/// above 40 and 0 up to 40; 16-bit entry i is i / 256.
void FillDefaultTransferTable(VolRen& volRen) {
    if (!volRen.m_pTransferTable) {
        return;
    }
    const std::size_t entries = volRen.TransferEntries();
    for (std::size_t i = 0; i < entries; ++i) {
        std::uint8_t g = 0;
        if (volRen.m_iFormat == 1) {
            g = std::uint8_t(i / 256);
        } else if (i > 40) {
            g = std::uint8_t(i - 20);
        }
        for (int k = 0; k < 4; ++k) {
            volRen.m_pTransferTable[4 * i + std::size_t(k)] = g;
        }
    }
}

} // namespace

void ReplaceVolumeRenderer(const std::string* pDatPath) {
    delete g_pVolRen;
    g_pVolRen = new VolRen();
    if (pDatPath != nullptr) {
        g_pVolRen->LoadDatFile(*pDatPath);
    } else {
        g_pVolRen->OpenVolumeDialog(DXUTGetHWND());
    }
    g_pVolRen->m_vPosition = math::Vector3(0.5f, 0.5f, 0.5f);
    FillDefaultTransferTable(*g_pVolRen);
    g_pVolRen->UpdateTransferFunction();
    if (g_pd3dDevice != nullptr) {
        g_pVolRen->OnCreateDevice(g_pd3dDevice);
        g_pVolRen->OnResetDevice();
    }
    const CDXUTSlider* pSlices = g_TabPagesDlg.GetSlider(kSlicesSlider);
    g_pVolRen->SetSliceCount(pSlices != nullptr ? pSlices->GetValue() : kDefaultSlices);
}

Vistrel* EnsureVistrel() {
    if (g_pVistrel == nullptr) {
        g_pVistrel = new Vistrel();
        if (g_pd3dDevice != nullptr) {
            g_pVistrel->OnCreateDevice(g_pd3dDevice);
            if (g_pBackBufferSurfaceDesc != nullptr) {
                g_pVistrel->OnResetDevice(int(g_pBackBufferSurfaceDesc->Width),
                                          int(g_pBackBufferSurfaceDesc->Height));
            }
        }
        HandVistrelToProject(g_pParticleSystem);
    }
    return g_pVistrel;
}

void HandVistrelToProject(ParticleSystem* pProject) {
    if (g_pVistrel == nullptr) {
        return;
    }
    // The renderer never keeps a field of a project that is gone: it is cleared first, and the
    // new project writes its own.
    g_pVistrel->m_pFieldVolume0 = nullptr;
    g_pVistrel->m_pFieldVolume1 = nullptr;
    g_pVistrel->m_fFieldInterpolation = 0.0f;
    for (int& n : g_pVistrel->m_iFieldSize) {
        n = 0;
    }
    if (pProject != nullptr) {
        pProject->SetVistrel(g_pVistrel);
        pProject->UpdateVistrelField();
    }
}

void VolRenOnCreateDevice(gfx::Device* pd3dDevice) { g_pVolRen->OnCreateDevice(pd3dDevice); }
void VolRenOnResetDevice() { g_pVolRen->OnResetDevice(); }
void VolRenOnLostDevice() { g_pVolRen->OnLostDevice(); }
void VolRenOnDestroyDevice() { g_pVolRen->OnDestroyDevice(); }

void VolRenOnFrameMove(const math::Vector3& corner0, const math::Vector3& corner1,
                       const math::Matrix& mWorldView, const math::Matrix& mProj) {
    g_pVolRen->m_vBoxMin = corner0;
    g_pVolRen->m_vBoxMax = corner1;
    g_pVolRen->OnFrameMove(mWorldView, mProj);
}

void VolRenRender() { g_pVolRen->Render(); }

void VistrelOnCreateDevice(gfx::Device* pd3dDevice) {
    g_pVistrel->OnCreateDevice(pd3dDevice);
    // The project's field textures are new with the device.
    HandVistrelToProject(g_pParticleSystem);
}

void VistrelOnResetDevice(unsigned width, unsigned height) {
    g_pVistrel->OnResetDevice(int(width), int(height));
}

void VistrelOnLostDevice() { g_pVistrel->OnLostDevice(); }
void VistrelOnDestroyDevice() { g_pVistrel->OnDestroyDevice(); }

void VistrelOnFrameMove(const math::Vector4& fieldScale, const math::Matrix& mClip,
                        const math::Matrix& mView, const math::Matrix& mViewInvTrans) {
    g_pVistrel->m_vCircleCorrection = fieldScale;
    g_pVistrel->OnFrameMove(mClip, mView, mViewInvTrans);
}

void VistrelRenderMeshes(const math::Vector4& color1, const math::Vector4& color2) {
    if (g_pVistrel != nullptr) {
        g_pVistrel->RenderMeshes(color1, color2);
    }
}

void VistrelComposite() {
    if (g_pVistrel != nullptr) {
        g_pVistrel->Composite();
    }
}

void DeleteRenderers() {
    delete g_pVolRen;
    g_pVolRen = nullptr;
    delete g_pVistrel;
    g_pVistrel = nullptr;
}
