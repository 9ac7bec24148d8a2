// Start-up, shut-down and the device life cycle: every device event goes, in a fixed order, to
// the dialog resource manager, the settings dialog, the fonts and text sprite, the boxes, the
// axes gizmo, the current project and the two renderers.
#include <algorithm>
#include <cstdlib>

#include "app/App.h"
#include "app/Cluster.h"
#include "app/Services.h"
#include "core/BoundingBox.h"
#include "core/DeviceUtils.h"
#include "core/ParticleSystem.h"
#include "platform/math/Math.h"
#include "projects/ParticleSystem2DNS.h"
#include "platform/os/Rand.h"

namespace {

// Control numbers within g_ParticlesDlg. OnCreateDevice looks the sliders and the check box up by
// them and skips those it does not find, so a wrong number shows up as a control that is not
// updated, not as an error.
constexpr int kPointSpritesCheckBox = 9;
constexpr int kParticleSizeLabel = 11;
constexpr int kParticleSizeSlider = 12;
constexpr int kParticleLifetimeLabel = 13;
constexpr int kParticleLifetimeSlider = 14;

// Taking the pointer by reference lets the helper clear the global itself. A repeated call then
// does nothing, which is why it can run both when objects are given up and just before they are
// created again.
template <class T> void ReleaseAndForget(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

// ---- WinMain ------------------------------------------------------------------------------

void RegisterCallbacks() {
    // The callbacks must be in place before DXUTCreateDevice, because the framework delivers the
    // created and reset events from within that call.
    DXUTSetCallbackDeviceCreated(OnCreateDevice);
    DXUTSetCallbackDeviceReset(OnResetDevice);
    DXUTSetCallbackDeviceLost(OnLostDevice);
    DXUTSetCallbackDeviceDestroyed(OnDestroyDevice);
    DXUTSetCallbackMsgProc(MsgProc);
    DXUTSetCallbackKeyboard(KeyboardProc);
    DXUTSetCallbackFrameRender(OnFrameRender);
    DXUTSetCallbackFrameMove(OnFrameMove);
    // The flag asks for plain mouse movement as well as button events, which dragging needs.
    DXUTSetCallbackMouse(MouseProc, true);
    DXUTSetCursorSettings(true, true);
}

// InitApp runs before the device exists because the boxes, the gizmo and the dialogs have to be
// there when the first created event arrives. CleanupApp runs only after the main loop has
// returned.
int WinMain(int argc, char** argv) {
    framework::SetCommandLineArgs(argc, argv);
    RegisterCallbacks();
    InitApp();
    DXUTInit(true, true);
    DXUTCreateWindow("Strevane 0.81");
    // Asks for a 1000 by 700 window. IsDeviceAcceptable filters the candidate devices and
    // ModifyDeviceSettings adjusts the chosen one before it is created.
    DXUTCreateDevice(D3DADAPTER_DEFAULT, true, 1000, 700, IsDeviceAcceptable,
                     ModifyDeviceSettings);
    InitJoystick();
    DXUTMainLoop();
    CleanupApp();
    return DXUTGetExitCode();
}

// ---- InitApp and CleanupApp ---------------------------------------------------------------

void InitApp() {
    // Decided before anything else: the random seed, the joining of the wall and the camera set-up
    // in this function depend on it, and later so do the device flags and the tile projection.
    g_bClusterMode = ParseCommandLine();
    if (g_bClusterMode) {
        // Every node of a wall draws the same random sequence.
        os::srand(0);
        // A node without its wall layout has told why; it ends before any window opens.
        if (!StartClusterNode()) {
            // Leaves the process directly, so CleanupApp does not run; at this point none of the
            // scene objects below has been allocated.
            std::exit(-1);
        }
    }

    g_pParticleSystem = nullptr;
    g_iStructureStyle = 0;
    g_iDrawMode = 0;
    g_nParticleCount = 0;
    g_iCurrentTab = 0;
    g_bDialogBusy = false;
    g_bShowStatusText = false;
    g_bOverlayBoundingBox = false;
    g_bParticleCollisions = false;
    g_bRandomStructureStart = false;
    g_bTrackMouse = false;
    g_bNoMeshScaling = false;
    g_bShowVistrel = false;
    g_bUIVisible = true;
    g_bShowBoundingBox = true;
    g_bShowAxes = true;
    // Colour components are given as 0 to 255 values scaled to 0 to 1, so 117 becomes about 0.459
    // and 186 about 0.729. Both background colours start out equal.
    g_vBackgroundColor1 = math::Vector4(0.0f, 117.0f / 255.0f, 186.0f / 255.0f, 0.0f);
    g_vBackgroundColor2 = g_vBackgroundColor1;
    // Null means "no device" to CleanupApp and EnsureVistrel, so it has to hold until
    // OnCreateDevice stores the real one.
    g_pd3dDevice = nullptr;
    g_pBackBufferSurfaceDesc = nullptr;
    // Moves the unit box so that its centre lies at the origin: the corner (0, 0, 0) goes to -0.5
    // on each axis and (1, 1, 1) to 0.5.
    g_mCenterUnitBox = math::MatrixTranslation(-0.5f, -0.5f, -0.5f);
    g_mJoySceneTranslation = math::MatrixIdentity();
    g_mJoySceneRotation = math::MatrixIdentity();
    g_mJoySampleScaling = math::MatrixIdentity();
    g_mJoySampleTranslation = math::MatrixIdentity();

    // The three boxes start as unit cubes, given as a low and a high bound per axis. They are
    // allocated without a device and get their device objects in OnCreateDevice; CleanupApp
    // deletes them.
    g_pFieldBox = new boundingBox(0xFF00FF00u, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    g_pSampleBox = new boundingBox(0xFFFF0000u, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    g_pVolumeBox = new boundingBox(0xFFFFFF00u, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    g_pOrienter = new Orienter();

    g_iMouseDragMode = 1;
    // The settings dialog and the global pointer are tied to the resource manager before
    // InitDialogs builds the dialogs, and SelectTab comes after that because it needs the controls
    // to exist.
    g_SettingsDlg.Init(&g_DialogResourceManager);
    g_pDialogResourceManager = &g_DialogResourceManager;
    InitDialogs();
    SelectTab(g_iCurrentTab);

    if (!g_bClusterMode) {
        // The camera starts ten units back on the negative z axis, looking at the origin. A
        // cluster node skips this and leaves the view parameters alone.
        const math::Vector3 eye(0.0f, 0.0f, -10.0f);
        const math::Vector3 at(0.0f, 0.0f, 0.0f);
        g_Camera.SetViewParams(&eye, &at);
    }
}

void CleanupApp() {
    // The main loop has already delivered the lost and destroyed events when it ended; the
    // device operations run here only while a device is still alive, so nothing is released
    // twice.
    const bool deviceAlive = g_pd3dDevice != nullptr;
    if (g_pParticleSystem != nullptr) {
        // Lost comes before destroyed, the same order in which the framework delivers the two
        // events, so the project sees a normal device shutdown before its destructor runs.
        if (deviceAlive) {
            g_pParticleSystem->OnLostDevice();
            g_pParticleSystem->OnDestroyDevice();
        }
        // No anchor may refer to the dialog of a deleted project.
        if (g_DialogAnchors.size() > 4) {
            // The entry is emptied and not removed, so the other anchors keep their indices. The
            // size test covers an anchor list that was never filled that far.
            g_DialogAnchors[4].pDialog = nullptr;
        }
        delete g_pParticleSystem;
        g_pParticleSystem = nullptr;
    }
    // The loop runs over the addresses of the globals, so the globals themselves become null and
    // not just copies of them. A loop over the plain pointers, as in the device handlers, would
    // leave them dangling here.
    for (boundingBox** ppBox : {&g_pSampleBox, &g_pVolumeBox, &g_pFieldBox}) {
        if (*ppBox != nullptr) {
            if (deviceAlive) {
                (*ppBox)->OnLostDevice();
                (*ppBox)->OnDestroyDevice();
            }
            delete *ppBox;
            *ppBox = nullptr;
        }
    }
    if (g_pOrienter != nullptr) {
        if (deviceAlive) {
            g_pOrienter->OnDestroyDevice();
        }
        delete g_pOrienter;
        g_pOrienter = nullptr;
    }
    DeleteJoystickHandler();
    StopClusterNode();
    DeleteRenderers();
}

// ---- device acceptance and settings -------------------------------------------------------

bool IsNavierStokesDeviceAcceptable(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                                    gfx::Format BackBufferFormat, const gfx::Adapter* pD3D) {
    return ParticleSystem2DNS::IsDeviceAcceptable(pCaps, AdapterFormat, BackBufferFormat, pD3D);
}

bool IsHeightFieldDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format AdapterFormat) {
    return ParticleSystem::IsDeviceAcceptable(pCaps, pD3D, AdapterFormat);
}

// A volume field needs everything the height field check asks for and, in addition, support for
// volume textures.
bool IsVolumeFieldDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format AdapterFormat) {
    return ParticleSystem::IsDeviceAcceptable(pCaps, pD3D, AdapterFormat) &&
           (pCaps->TextureCaps & gfx::TextureCaps::VolumeMap) != 0;
}

// All three checks must pass, although a session may use only one kind of project: the device is
// chosen before the user opens a file, so it has to suit whichever project comes later.
bool AreProjectDevicesAcceptable(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                                 gfx::Format BackBufferFormat, const gfx::Adapter* pD3D) {
    return IsNavierStokesDeviceAcceptable(pCaps, AdapterFormat, BackBufferFormat, pD3D) &&
           IsHeightFieldDeviceAcceptable(pCaps, pD3D, AdapterFormat) &&
           IsVolumeFieldDeviceAcceptable(pCaps, pD3D, AdapterFormat);
}

// The framework's windowed flag and user pointer play no part in the decision, so a device is
// judged alike in a window and in full screen.
bool IsDeviceAcceptable(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                        gfx::Format BackBufferFormat, bool, void*) {
    return AreProjectDevicesAcceptable(pCaps, AdapterFormat, BackBufferFormat, DXUTGetD3DObject());
}

bool ModifyDeviceSettings(DXUTDeviceSettings* pDeviceSettings, const gfx::Caps* pCaps, void*) {
    // Both conditions are needed: a card that reports vertex shader 2.0 but no hardware transform
    // and lighting still gets software vertex processing.
    const bool hardwareVertexProcessing =
        (pCaps->DevCaps & gfx::DevCaps::HWTransformAndLight) != 0 &&
        pCaps->VertexShaderVersion >= gfx::VertexShaderVersion(1, 1);
    DWORD flags = hardwareVertexProcessing ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                           : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (g_bClusterMode) {
        // A cluster node runs a receive thread beside the main one; this flag makes Direct3D
        // serialise calls to the device, at some cost in speed, so other runs go without it.
        flags |= D3DCREATE_MULTITHREADED;
    }
    if ((pCaps->DevCaps & gfx::DevCaps::PureDevice) != 0 && hardwareVertexProcessing) {
        // Direct3D allows a pure device only together with hardware vertex processing, hence the
        // second condition. Such a device does not answer most state queries, so drawing code must
        // not rely on reading render states back.
        flags |= D3DCREATE_PUREDEVICE;
    }
    // Replaces the framework's own choice of flags completely, so any further flag has to be added
    // to the local value above.
    pDeviceSettings->BehaviorFlags = flags;
    return true;
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT OnCreateDevice(gfx::Device* pd3dDevice, const gfx::SurfaceDesc* pBackBufferSurfaceDesc,
                       void*) {
    HRESULT hr = g_DialogResourceManager.OnCreateDevice(pd3dDevice);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = g_SettingsDlg.OnCreateDevice(pd3dDevice))) {
        return hr;
    }
    // Stored only after the dialog manager and the settings dialog have succeeded. A font failure
    // below returns with the device already recorded, so the globals do not prove that this
    // function finished.
    g_pd3dDevice = pd3dDevice;
    g_pBackBufferSurfaceDesc = pBackBufferSurfaceDesc;

    // CreateFont overwrites the pointers, so a font left from an earlier device is released first;
    // otherwise its reference would leak.
    ReleaseAndForget(g_pFont);
    ReleaseAndForget(g_pFontLarge);
    if (FAILED(hr = framework::CreateFont(pd3dDevice, 15, 0, FW_BOLD, 1, false, "Arial",
                                          &g_pFont))) {
        return hr;
    }
    if (FAILED(hr = framework::CreateFont(pd3dDevice, 25, 0, FW_BOLD, 1, false, "Arial",
                                          &g_pFontLarge))) {
        return hr;
    }

    // From here on failures are not reported: the scene objects stay without device objects.
    for (boundingBox* pBox : {g_pFieldBox, g_pSampleBox, g_pVolumeBox}) {
        if (pBox != nullptr) {
            pBox->OnCreateDevice(pd3dDevice);
        }
    }
    if (g_pOrienter != nullptr) {
        g_pOrienter->OnCreateDevice(pd3dDevice);
    }

    if (g_pParticleSystem != nullptr) {
        // The project receives the device before its parameters are read, and the controls below
        // are then brought into line with what it reports.
        g_pParticleSystem->OnCreateDevice(pd3dDevice, pBackBufferSurfaceDesc);
        int pointSize = 0, maxPointSize = 0, lifetime = 0;
        g_pParticleSystem->GetParticleParameters(&pointSize, &maxPointSize, &lifetime);
        if (CDXUTSlider* pSize = g_ParticlesDlg.GetSlider(kParticleSizeSlider)) {
            // The range is set before the value because the slider limits a value to its current
            // range. The upper end is at most 256: a reported maximum of 8192 becomes 256, while
            // 64 stays 64.
            pSize->SetRange(0, std::min(maxPointSize, 256));
            pSize->SetValue(pointSize);
        }
        if (CDXUTSlider* pLifetime = g_ParticlesDlg.GetSlider(kParticleLifetimeSlider)) {
            pLifetime->SetValue(lifetime);
        }
        SetDialogLabelInt(g_ParticlesDlg, kParticleSizeLabel, "Particle Size", pointSize);
        SetDialogLabelInt(g_ParticlesDlg, kParticleLifetimeLabel, "Particle Lifetime", lifetime);
    }

    gfx::Caps caps;
    pd3dDevice->GetDeviceCaps(&caps);
    // In Direct3D a maximum point size of 1.0 means that the device cannot scale points, so the
    // check box is greyed out then. This runs with or without a project.
    if (CDXUTCheckBox* pSprites = g_ParticlesDlg.GetCheckBox(kPointSpritesCheckBox)) {
        pSprites->SetEnabled(caps.MaxPointSize > 1.0f);
    }

    // Has to follow the project's own OnCreateDevice: VistrelOnCreateDevice hands over the
    // project's field, and that must already belong to the new device.
    if (g_pVistrel != nullptr) {
        VistrelOnCreateDevice(pd3dDevice);
    }
    if (g_pVolRen != nullptr) {
        VolRenOnCreateDevice(pd3dDevice);
    }
    return S_OK;
}

HRESULT OnResetDevice(gfx::Device* pd3dDevice, const gfx::SurfaceDesc* pBackBufferSurfaceDesc,
                      void*) {
    HRESULT hr = g_DialogResourceManager.OnResetDevice();
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = g_SettingsDlg.OnResetDevice())) {
        return hr;
    }
    // A null font is passed over, while a font that fails to reset ends the handler before the
    // camera, the project and the renderers are reached.
    if (g_pFont != nullptr && FAILED(hr = g_pFont->OnResetDevice())) {
        return hr;
    }
    if (g_pFontLarge != nullptr && FAILED(hr = g_pFontLarge->OnResetDevice())) {
        return hr;
    }
    // The sprite is built anew at each reset and released in OnLostDevice, whereas the fonts live
    // from device creation to destruction and are only notified in between.
    ReleaseAndForget(g_pTextSprite);
    if (FAILED(hr = framework::CreateSprite(pd3dDevice, &g_pTextSprite))) {
        return hr;
    }
    g_pBackBufferSurfaceDesc = pBackBufferSurfaceDesc;

    const unsigned width = pBackBufferSurfaceDesc->Width;
    const unsigned height = pBackBufferSurfaceDesc->Height;
    // Converted to float before dividing; whole numbers would turn 1000 by 700 into 1 instead of
    // about 1.43. The same ratio serves the camera and the tile projection.
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    g_Camera.SetProjParams(math::kPi / 4.0f, aspect, 0.1f, 100.0f);
    g_Camera.SetWindow(static_cast<int>(width), static_cast<int>(height), 0.9f);
    // The drag mode and the interface's visibility are applied again from their globals, so the
    // user's choices carry over a reset.
    SetMouseDragMode(g_iMouseDragMode);
    SetUIVisible(g_bUIVisible);

    // A device reset puts render states back to their defaults, which cull one winding, so culling
    // has to be switched off after every reset and not just once.
    pd3dDevice->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);

    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->OnResetDevice(pd3dDevice, pBackBufferSurfaceDesc);
    }
    if (g_pFieldBox != nullptr) {
        g_pFieldBox->OnResetDevice(pd3dDevice);
    }
    if (g_pSampleBox != nullptr) {
        g_pSampleBox->OnResetDevice(pd3dDevice);
    }
    if (g_pOrienter != nullptr) {
        g_pOrienter->OnResetDevice();
    }
    if (g_pVolumeBox != nullptr) {
        g_pVolumeBox->OnResetDevice(pd3dDevice);
    }
    if (g_bClusterMode) {
        // The near and far distances repeat those given to the camera above; change them together,
        // or a wall node would clip at other depths than a single window.
        ComputeTileProjection(&g_mTileProjection, aspect, 0.1f, 100.0f, g_iTileColumns,
                              g_iTileRows);
    }
    if (g_pVolRen != nullptr) {
        VolRenOnResetDevice();
    }
    // Only the new size is passed on. The project's field is not handed over again on a reset,
    // only when the device or the renderer is created.
    if (g_pVistrel != nullptr) {
        VistrelOnResetDevice(width, height);
    }
    return S_OK;
}

// Direct3D refuses to reset a device while resources in its default pool are still held, so each
// owner gets the chance to let go here. The device pointer stays set, since the same device
// normally returns through OnResetDevice.
void OnLostDevice(void*) {
    g_DialogResourceManager.OnLostDevice();
    g_SettingsDlg.OnLostDevice();
    ReleaseAndForget(g_pTextSprite);
    if (g_pFont != nullptr) {
        g_pFont->OnLostDevice();
    }
    if (g_pFontLarge != nullptr) {
        g_pFontLarge->OnLostDevice();
    }
    for (boundingBox* pBox : {g_pFieldBox, g_pSampleBox, g_pVolumeBox}) {
        if (pBox != nullptr) {
            pBox->OnLostDevice();
        }
    }
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->OnLostDevice();
    }
    if (g_pOrienter != nullptr) {
        g_pOrienter->OnLostDevice();
    }
    if (g_pVolRen != nullptr) {
        VolRenOnLostDevice();
    }
    if (g_pVistrel != nullptr) {
        VistrelOnLostDevice();
    }
}

void OnDestroyDevice(void*) {
    g_DialogResourceManager.OnDestroyDevice();
    // The settings dialog also gives its device objects back, so that a device change does
    // not leave them behind.
    g_SettingsDlg.OnDestroyDevice();
    // The fonts go for good here, and OnCreateDevice makes new ones for the next device. The scene
    // objects and renderers are only told to drop their device objects and stay allocated.
    ReleaseAndForget(g_pFont);
    ReleaseAndForget(g_pFontLarge);
    for (boundingBox* pBox : {g_pFieldBox, g_pSampleBox, g_pVolumeBox}) {
        if (pBox != nullptr) {
            pBox->OnDestroyDevice();
        }
    }
    if (g_pOrienter != nullptr) {
        g_pOrienter->OnDestroyDevice();
    }
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->OnDestroyDevice();
    }
    if (g_pVolRen != nullptr) {
        VolRenOnDestroyDevice();
    }
    if (g_pVistrel != nullptr) {
        VistrelOnDestroyDevice();
    }
    // Cleared last, after every owner has been notified. CleanupApp then skips its device calls,
    // and a renderer created in the meantime by EnsureVistrel waits for the next created event.
    g_pd3dDevice = nullptr;
    g_pBackBufferSurfaceDesc = nullptr;
}
