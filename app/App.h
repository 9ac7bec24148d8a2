#pragma once
// The application: the objects that exist for the whole run, the settings of the interface and
// the scene, and the framework callbacks (start-up and shut-down, device life cycle, frame move
// and render, messages).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/CD3DSettingsDlg.h"
#include "platform/framework/CDXUTDialog.h"
#include "platform/framework/CDXUTTextHelper.h"
#include "platform/framework/CModelViewerCamera.h"
#include "platform/framework/DXUT.h"
#include "platform/gfx/Device.h"
#include "platform/math/Types.h"

class ParticleSystem;
class boundingBox;
class Orienter;
class VolRen;
class Vistrel;

/// A dialog with its place on the screen: horizontal 0 left, 1 centre, 2 right; vertical 0
/// top, 1 centre, 2 bottom.
struct DialogAnchor {
    CDXUTDialog* pDialog = nullptr; ///< may be empty (the project's dialog before a load)
    int iHorizontal = 0;
    int iVertical = 0;
};

// ---- objects of the whole run, in construction order --------------------------------------

extern CModelViewerCamera g_Camera;
extern CDXUTDialogResourceManager g_DialogResourceManager;
extern CD3DSettingsDlg g_SettingsDlg;
extern CDXUTDialog g_MainDlg;
extern CDXUTDialog g_MouseDlg;
extern CDXUTDialog g_ParticlesDlg;
extern CDXUTDialog g_TabPagesDlg;
extern CDXUTDialog g_LinesDlg;
/// Held by the frame render for the whole frame in cluster mode; the master's input is
/// applied under it, between frames.
extern std::recursive_mutex g_ClusterLock;
extern std::vector<DialogAnchor> g_DialogAnchors;
/// The path shown while a project loads.
extern std::string g_wstrProjectPath;

// ---- objects made by InitApp or later, deleted by CleanupApp ------------------------------

extern boundingBox* g_pFieldBox;
extern boundingBox* g_pSampleBox;
extern boundingBox* g_pVolumeBox;
extern Orienter* g_pOrienter;
extern VolRen* g_pVolRen;
extern Vistrel* g_pVistrel;

// ---- device objects -----------------------------------------------------------------------

extern framework::Font* g_pFont;      ///< "Arial" 15, bold
extern framework::Font* g_pFontLarge; ///< "Arial" 25, bold
extern framework::Sprite* g_pTextSprite;
extern gfx::Device* g_pd3dDevice;
extern const gfx::SurfaceDesc* g_pBackBufferSurfaceDesc;

// ---- settings -----------------------------------------------------------------------------

extern bool g_bClusterMode;
extern int g_iStructureStyle;
extern int g_iDrawMode;
extern int g_nParticleCount;
extern int g_iCurrentTab;
extern bool g_bDialogBusy;
extern bool g_bShowStatusText;
extern bool g_bOverlayBoundingBox;
extern bool g_bParticleCollisions;
extern bool g_bRandomStructureStart;
extern bool g_bTrackMouse;
extern bool g_bNoMeshScaling;
extern bool g_bShowVistrel;
extern bool g_bUIVisible;
extern bool g_bShowBoundingBox;
extern bool g_bShowAxes;
extern math::Vector4 g_vBackgroundColor1; ///< bottom of the gradient (r, g, b, a)
extern math::Vector4 g_vBackgroundColor2; ///< top of the gradient
extern int g_iMouseDragMode;              ///< 1 view, 2/3 sample position/size, 4/5 volume
extern bool g_bUIMoveMode;
extern int g_iUIMoveAnchor;
extern bool g_bJoystickOn;
extern int g_iLastMouseX;
extern int g_iLastMouseY;
/// The project named on the command line; opened by the first frame move.
extern std::string g_wszFileOption;

// ---- scene matrices (row vectors: in A * B, A applies first) ------------------------------

extern math::Matrix g_mCenterUnitBox;
extern math::Matrix g_mJoySceneTranslation;
extern math::Matrix g_mJoySceneRotation;
extern math::Matrix g_mJoySampleScaling;
extern math::Matrix g_mJoySampleTranslation;
extern math::Matrix g_mWorld;
extern math::Matrix g_mWorldView;
extern math::Matrix g_mWorldViewProj;
extern math::Matrix g_mSample;
extern math::Matrix g_mSampleWorldViewProj;
extern math::Matrix g_mTileProjection;

// ---- cluster frame synchronisation --------------------------------------------------------

extern std::int64_t g_nClusterFrame;
extern std::atomic<std::int64_t> g_nPermittedFrame; ///< written by the receive thread
extern std::atomic<bool> g_bFullScreenRequested;    ///< written by the receive thread
extern int g_iClusterClientIndex;

// ---- start-up and shut-down ---------------------------------------------------------------

/// The program: registers the callbacks, sets up, runs the main loop, cleans up; the exit code.
int WinMain(int argc, char** argv);
/// Registers the framework callbacks and the cursor settings (the first steps of WinMain).
void RegisterCallbacks();
/// Everything that must exist before the framework creates the window.
void InitApp();
/// Deletes the application-owned objects after the main loop.
void CleanupApp();

// ---- framework callbacks ------------------------------------------------------------------

bool IsDeviceAcceptable(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                        gfx::Format BackBufferFormat, bool bWindowed, void* pUserContext);
bool ModifyDeviceSettings(DXUTDeviceSettings* pDeviceSettings, const gfx::Caps* pCaps,
                          void* pUserContext);
HRESULT OnCreateDevice(gfx::Device* pd3dDevice, const gfx::SurfaceDesc* pBackBufferSurfaceDesc,
                       void* pUserContext);
HRESULT OnResetDevice(gfx::Device* pd3dDevice, const gfx::SurfaceDesc* pBackBufferSurfaceDesc,
                      void* pUserContext);
void OnLostDevice(void* pUserContext);
void OnDestroyDevice(void* pUserContext);
void OnFrameMove(gfx::Device* pd3dDevice, double fTime, float fElapsedTime, void* pUserContext);
void OnFrameRender(gfx::Device* pd3dDevice, double fTime, float fElapsedTime,
                   void* pUserContext);
LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool* pbNoFurtherProcessing,
                void* pUserContext);
void KeyboardProc(UINT nChar, bool bKeyDown, bool bAltDown, void* pUserContext);
void MouseProc(bool bLeftButtonDown, bool bRightButtonDown, bool bMiddleButtonDown,
               bool bSideButton1Down, bool bSideButton2Down, int nMouseWheelDelta, int xPos,
               int yPos, void* pUserContext);

// ---- device checks of the project kinds ---------------------------------------------------

/// The two-dimensional Navier-Stokes project: the particle check and the solver's (vertex
/// shader 1.1, pixel shader 2.0, R32F and A16B16G16R16F textures).
bool IsNavierStokesDeviceAcceptable(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                                    gfx::Format BackBufferFormat, const gfx::Adapter* pD3D);
/// The height-field project: exactly the particle check.
bool IsHeightFieldDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format AdapterFormat);
/// The 3D field project: the particle check and volume textures.
bool IsVolumeFieldDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                   gfx::Format AdapterFormat);
/// The three checks in order, stopping at the first refusal.
bool AreProjectDevicesAcceptable(const gfx::Caps* pCaps, gfx::Format AdapterFormat,
                                 gfx::Format BackBufferFormat, const gfx::Adapter* pD3D);

// ---- frame drawing ------------------------------------------------------------------------

void RenderBackground();
HRESULT RenderBoundingBoxes(gfx::Device* pd3dDevice, bool bNotOverlay);
void RenderAxes(gfx::Device* pd3dDevice);
HRESULT RenderNoProjectScreen(gfx::Device* pd3dDevice);
void RenderStatusText();
/// One line of text with a half-transparent black drop shadow `offset` pixels down and right.
void DrawShadowedText(CDXUTTextHelper& txtHelper, int x, int y, std::string_view text,
                      math::Vector4 color, int offset);
/// The background colours as 32-bit ARGB: each component clamped to 0..1, times 255, rounded.
std::uint32_t BackgroundColorToARGB(const math::Vector4& color);
/// The projection of the scene: the tile's in cluster mode, else the camera's.
math::Matrix GetProjectionMatrix();
/// The matrix of the axes gizmo for a scene rotation R and projection P.
math::Matrix ComputeAxesMatrix(const math::Matrix& mSceneRotation, const math::Matrix& mProj);

// ---- dialogs ------------------------------------------------------------------------------

/// Builds the five dialogs with their anchors (a step of InitApp).
void InitDialogs();
/// Places one dialog by its anchor on a back buffer of width x height.
void AnchorDialog(const DialogAnchor& anchor, int iExtraHeight, unsigned width, unsigned height);
/// Places and draws the dialogs of the current state.
HRESULT LayoutAndRenderDialogs(float fElapsedTime);
void SetUIVisible(bool bVisible);
/// Reads the anchors from "uisetup.dat" (text: horizontal and vertical value of each anchor in
/// list order); a missing file keeps them, a short or broken one changes what it could read.
void LoadUISetup(const char* pPath = "uisetup.dat");
/// Writes every anchor to "uisetup.dat" in the same form.
void SaveUISetup(const char* pPath = "uisetup.dat");
/// Camera mouse buttons for a drag mode: 1 turns the model with left or right and zooms with
/// the wheel; other modes leave the left button and the wheel to the drag transforms.
void SetMouseDragMode(int iMode);
/// Sets a static text of the particle dialog to "label value".
void SetDialogLabelInt(CDXUTDialog& dialog, int nControlID, const char* pLabel, int iValue,
                       const char* pSuffix = "");
void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl, void* pUserContext);
