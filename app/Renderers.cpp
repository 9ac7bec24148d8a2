// The application's volume renderer and focus+context renderer: their creation, the device
// events and the frame calls forwarded to them, and the hand-over of the project's field.
#include "app/App.h"
#include "app/Services.h"
#include "core/EffectUtils.h"
#include "core/ParticleSystem.h"
#include "platform/framework/DXUT.h"
#include "platform/os/Paths.h"
#include "rendering/Vistrel.h"
#include "rendering/VolRen.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

// The focus+context page: the context side on the left, the focus side on the right.
// clang-format off
enum FocusContextControl {
    kShow = 0x61, kContextWeight = 0x65, kFocusSize = 0x67,
    kContextMesh = 0x68, kClearContextMesh = 0x69, kFocusMesh = 0x6a, kClearFocusMesh = 0x6b,
    kContextTexture = 0x6c, kClearContextTexture = 0x6d,
    kFocusTexture = 0x6e, kClearFocusTexture = 0x6f,
    kAutofocus = 0x70, kBorder = 0x71,
    kContextShader = 0x72, kContextAxis = 0x73, kFocusShader = 0x74, kFocusAxis = 0x75,
    kFocusSlice = 0x77, kContextSlice = 0x79, kFocusFragment = 0x7a, kContextFragment = 0x7b,
};
// clang-format on

constexpr const char* kMeshFilter = "Microsoft DirectX Mesh (*.x)\0*.x\0All Files (*.*)\0*.*\0";
// Labels and patterns alternate, each ended by a null, and the literal's own final null closes the
// list. The filter therefore has to travel as a plain char pointer: a std::string built from it
// would stop after the first label.
constexpr const char* kImageFilter =
    "All Images (*.png *.bmp *.jpg *.tga *.dds)\0*.png;*.bmp;*.jpg;*.tga;*.dds\0"
    "Portable Network Graphics (*.png)\0*.png\0Windows Bitmap (*.bmp)\0*.bmp\0"
    "JPEG (*.jpg)\0*.jpg\0Truevision Targa (*.tga)\0*.tga\0"
    "Microsoft DirectDraw surface file format (*.dds)\0*.dds\0All Files (*.*)\0*.*\0";
constexpr const char* kFragmentFilter = "Shader Fragment (*.fx)\0*.fx\0All Files (*.*)\0*.*\0";

// A control that the tab page does not have reads as unchecked, so callers need no null test of
// their own.
bool Checked(int id) {
    const CDXUTCheckBox* p = g_TabPagesDlg.GetCheckBox(id);
    return p != nullptr && p->GetChecked();
}

// The fallback stands in only for a missing slider, in the slider's own units: the 100 passed for
// kContextWeight ends up as a weight of 0.5.
int SliderValue(int id, int fallback) {
    const CDXUTSlider* p = g_TabPagesDlg.GetSlider(id);
    return p != nullptr ? p->GetValue() : fallback;
}

// The item data is a small number stored in the pointer itself, not an address to follow. Only its
// low byte is kept, so values must stay within 0 to 255: 0x102 would come back as 2. A missing
// combo box gives 0, the same as an item whose data is 0.
int ComboData(int id) {
    const CDXUTComboBox* p = g_TabPagesDlg.GetComboBox(id);
    return p != nullptr ? int(reinterpret_cast<std::intptr_t>(p->GetSelectedData()) & 0xFF) : 0;
}

/// The file the user chose, or empty.
std::string ChooseFile(const char* title, const char* filter) {
    // A cancelled dialog and a null path both end as an empty string, which callers take as
    // "change nothing". The path is copied, so the result does not depend on how long the dialog's
    // buffer lives.
    const char* pPath = nullptr;
    return FileDialog(title, filter, false, &pPath) && pPath != nullptr ? std::string(pPath)
                                                                        : std::string();
}

} // namespace

// A renderer made in the middle of a session has missed the device events, so they are replayed
// here in their usual order, create before reset. Without a device the object stays bare until
// OnCreateDevice reaches it through VistrelOnCreateDevice. Later calls return the same object and
// replay nothing.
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
        // This comes last so that the renderer already has its device objects, if there is a
        // device, when the project writes the field. With no project loaded it just leaves the
        // field cleared.
        HandVistrelToProject(g_pParticleSystem);
    }
    return g_pVistrel;
}

// Called when the renderer is created and again whenever the device is. Passing null detaches the
// field and leaves the renderer without one.
void HandVistrelToProject(ParticleSystem* pProject) {
    if (g_pVistrel == nullptr) {
        return;
    }
    // The renderer never keeps a field of a project that is gone: it is cleared first, and the
    // new project writes its own.
    g_pVistrel->m_pFieldVolume0 = nullptr;
    // Both textures, the blend factor and the sizes are cleared together, so a project that writes
    // no field cannot leave sizes behind that belong to the previous one.
    g_pVistrel->m_pFieldVolume1 = nullptr;
    g_pVistrel->m_fFieldInterpolation = 0.0f;
    for (int& n : g_pVistrel->m_iFieldSize) {
        n = 0;
    }
    if (pProject != nullptr) {
        // The project is given the renderer first, because the next call asks it to fill in that
        // renderer's field.
        pProject->SetVistrel(g_pVistrel);
        pProject->UpdateVistrelField();
    }
}

// Any control other than the clear buttons creates the renderer, even when a check box is being
// switched off. After the early return below, v is not null in any of the cases.
void OnFocusContextEvent(int nControlID) {
    // The clear buttons act only on a renderer that exists; every other control creates it.
    const bool clear = nControlID == kClearContextMesh || nControlID == kClearFocusMesh ||
                       nControlID == kClearContextTexture || nControlID == kClearFocusTexture;
    if (clear && g_pVistrel == nullptr) {
        return;
    }
    Vistrel* v = EnsureVistrel();
    switch (nControlID) {
    case kShow:
        // Only the global flag changes here; creating the renderer above is what gives the frame
        // code something to show.
        g_bShowVistrel = Checked(kShow);
        break;
    case kAutofocus:
        v->m_bAutofocus = Checked(kAutofocus);
        break;
    case kBorder:
        v->m_bBorder = Checked(kBorder);
        break;
    case kContextWeight:
        // Half the slider value as a fraction of one hundred: 100 gives 0.5 and 200 would give
        // 1.0. The focus size below uses the same scale, so its fallback of 20 gives 0.1.
        v->m_fContextWeight = float(SliderValue(kContextWeight, 100)) / 200.0f;
        break;
    case kFocusSize:
        v->m_fFocusSize = float(SliderValue(kFocusSize, 20)) / 200.0f;
        break;
    case kContextMesh:
        // The path lives only inside the if statement, and a cancelled dialog leaves the loaded
        // mesh in place. The texture cases follow the same pattern.
        if (const std::string path = ChooseFile("Open Mesh", kMeshFilter); !path.empty()) {
            v->LoadContextMesh(path);
        }
        break;
    case kFocusMesh:
        if (const std::string path = ChooseFile("Open Mesh", kMeshFilter); !path.empty()) {
            v->LoadFocusMesh(path);
        }
        break;
    case kClearContextMesh:
        v->ClearContextMesh();
        break;
    case kClearFocusMesh:
        v->ClearFocusMesh();
        break;
    case kContextTexture:
        if (const std::string path = ChooseFile("Load Context Texture", kImageFilter);
            !path.empty()) {
            v->LoadContextTexture(path);
        }
        break;
    case kFocusTexture:
        if (const std::string path = ChooseFile("Load Focus Texture", kImageFilter);
            !path.empty()) {
            v->LoadFocusTexture(path);
        }
        break;
    case kClearContextTexture:
        v->ClearContextTexture();
        break;
    case kClearFocusTexture:
        v->ClearFocusTexture();
        break;
    case kContextShader:
        v->SetUseContextShader(Checked(kContextShader));
        break;
    case kFocusShader:
        v->SetUseFocusShader(Checked(kFocusShader));
        break;
    case kContextAxis:
        v->SetContextAxis(ComboData(kContextAxis));
        break;
    case kFocusAxis:
        v->SetFocusAxis(ComboData(kFocusAxis));
        break;
    case kContextSlice:
        // The slices divide by 100, not by 200 as the weight and the size do: a slider at 25 gives
        // 0.25.
        v->m_fContextSlice = float(SliderValue(kContextSlice, 0)) / 100.0f;
        break;
    case kFocusSlice:
        v->m_fFocusSlice = float(SliderValue(kFocusSlice, 0)) / 100.0f;
        break;
    case kContextFragment:
    case kFocusFragment: {
        const std::string path = ChooseFile("Open Shader Frament", kFragmentFilter);
        // Binary mode passes the file's bytes on unchanged, line ends included, to
        // PrepareShaderFragment.
        std::ifstream in(os::ResolvePath(path), std::ios::binary);
        if (path.empty() || !in) {
            break; // a file that cannot be opened changes nothing
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Both sides share the dialog, the reading and the preparation; only the setter at the end
        // depends on which button was pressed.
        const std::string fragment = PrepareShaderFragment(bytes);
        if (nControlID == kContextFragment) {
            v->SetContextShaderFragment(fragment);
        } else {
            v->SetFocusShaderFragment(fragment);
        }
        break;
    }
    default:
        break;
    }
}

void VistrelSetCursorPosition(float x, float y) {
    // Without a renderer the position is dropped, not remembered, so one created later keeps its
    // own starting hot spot until the next call.
    if (g_pVistrel != nullptr) {
        g_pVistrel->m_vHotSpot = math::Vector2(x, y);
    }
}

// The caller owns the returned object. VolRenDelete takes its pointer by value and cannot clear
// the caller's copy, so a global that held it must be set to null by the caller; otherwise
// DeleteRenderers would delete it again.
VolRen* VolRenCreate() { return new VolRen(); }
void VolRenDelete(VolRen* pVolRen) { delete pVolRen; }

void VolRenOpenVolumeDialog(VolRen* pVolRen) {
    if (pVolRen != nullptr) {
        pVolRen->OpenVolumeDialog(DXUTGetHWND());
    }
}

void VolRenLoadDatFile(VolRen* pVolRen, const std::string& path) {
    if (pVolRen != nullptr) {
        pVolRen->LoadDatFile(path);
    }
}

void VolRenOpenTransferFunctionDialog(VolRen* pVolRen) {
    if (pVolRen != nullptr) {
        pVolRen->OpenTransferFunctionDialog(DXUTGetHWND());
    }
}

void VolRenUpdateTransferFunction(VolRen* pVolRen) {
    if (pVolRen != nullptr) {
        pVolRen->UpdateTransferFunction();
    }
}

void VolRenSetSliceCount(VolRen* pVolRen, int iSlices) {
    if (pVolRen != nullptr) {
        pVolRen->SetSliceCount(iSlices);
    }
}

void VolRenSetPosition(VolRen* pVolRen, float x, float y, float z) {
    if (pVolRen != nullptr) {
        pVolRen->m_vPosition = math::Vector3(x, y, z);
    }
}

// Both output pointers must be valid, since they are written on every path. A renderer without a
// table still reports its voxel format, with 0 entries and a null result.
std::uint8_t* VolRenGetTransferFunction(VolRen* pVolRen, int* pFormat, int* pEntries) {
    if (pVolRen == nullptr || !pVolRen->m_pTransferTable) {
        *pFormat = pVolRen != nullptr ? pVolRen->m_iFormat : 0;
        *pEntries = 0;
        return nullptr;
    }
    *pFormat = pVolRen->m_iFormat;
    *pEntries = int(pVolRen->TransferEntries());
    // The table stays the renderer's property: callers may read or edit it in place but must not
    // free it or keep the pointer once the renderer replaces the table.
    return pVolRen->m_pTransferTable.get();
}

// These four forwarders dereference g_pVolRen directly, so the caller tests it first, as the
// device handlers in Startup.cpp do.
void VolRenOnCreateDevice(gfx::Device* pd3dDevice) { g_pVolRen->OnCreateDevice(pd3dDevice); }
void VolRenOnResetDevice() { g_pVolRen->OnResetDevice(); }
void VolRenOnLostDevice() { g_pVolRen->OnLostDevice(); }
void VolRenOnDestroyDevice() { g_pVolRen->OnDestroyDevice(); }

void VolRenOnFrameMove(const math::Vector3& corner0, const math::Vector3& corner1,
                       const math::Matrix& mWorldView, const math::Matrix& mProj) {
    // The box is stored before the call so that OnFrameMove sees this frame's corners. They are
    // not sorted: corner0 has to be the minimum already.
    g_pVolRen->m_vBoxMin = corner0;
    g_pVolRen->m_vBoxMax = corner1;
    g_pVolRen->OnFrameMove(mWorldView, mProj);
}

void VolRenRender() { g_pVolRen->Render(); }

void VistrelOnCreateDevice(gfx::Device* pd3dDevice) {
    // The renderer receives the device before the field is handed over, the same order as in
    // EnsureVistrel.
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
    // Set before OnFrameMove so that the renderer works with this frame's correction and not the
    // previous one.
    g_pVistrel->m_vCircleCorrection = fieldScale;
    g_pVistrel->OnFrameMove(mClip, mView, mViewInvTrans);
}

// This call and VistrelComposite accept a missing renderer and do nothing, unlike the device and
// frame-move forwarders above.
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

// Setting the pointers to null makes a second call harmless and lets EnsureVistrel build a new
// renderer afterwards.
void DeleteRenderers() {
    delete g_pVolRen;
    g_pVolRen = nullptr;
    delete g_pVistrel;
    g_pVistrel = nullptr;
}
