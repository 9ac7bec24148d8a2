// The application's state. The objects of the whole run are defined here, in one translation
// unit, so that they are constructed in this order before the program starts and destroyed in
// reverse order after it ends.
#include "app/App.h"
#include "core/BoundingBox.h"
#include "core/ParticleSystem.h"

#include "platform/math/Math.h"

CModelViewerCamera g_Camera;
CDXUTDialogResourceManager g_DialogResourceManager;
CD3DSettingsDlg g_SettingsDlg;
CDXUTDialog g_MainDlg;
CDXUTDialog g_MouseDlg;
CDXUTDialog g_ParticlesDlg;
CDXUTDialog g_TabPagesDlg;
CDXUTDialog g_LinesDlg;
// Recursive, because OnFrameRender holds it while drawing and code called from there on the same
// thread may lock it again.
std::recursive_mutex g_ClusterLock;
std::vector<DialogAnchor> g_DialogAnchors;
std::string g_wstrProjectPath;

// Null means that the object does not exist; the frame code tests each of these before drawing
// with it.
boundingBox* g_pFieldBox = nullptr;
boundingBox* g_pSampleBox = nullptr;
boundingBox* g_pVolumeBox = nullptr;
Orienter* g_pOrienter = nullptr;
VolRen* g_pVolRen = nullptr;
Vistrel* g_pVistrel = nullptr;

framework::Font* g_pFont = nullptr;
framework::Font* g_pFontLarge = nullptr;
framework::Sprite* g_pTextSprite = nullptr;
gfx::Device* g_pd3dDevice = nullptr;
const gfx::SurfaceDesc* g_pBackBufferSurfaceDesc = nullptr;

bool g_bClusterMode = false;
int g_iStructureStyle = 0;
int g_iDrawMode = 0;
// The total, the square of the particle texture's side. Zero matches no such square, so the first
// ApplyParticleCountExponent always goes through.
int g_nParticleCount = 0;
int g_iCurrentTab = 0;
bool g_bDialogBusy = false;
bool g_bShowStatusText = false;
bool g_bOverlayBoundingBox = false;
bool g_bParticleCollisions = false;
bool g_bRandomStructureStart = false;
bool g_bTrackMouse = false;
bool g_bNoMeshScaling = false;
bool g_bShowVistrel = false;
bool g_bUIVisible = true;
bool g_bShowBoundingBox = true;
bool g_bShowAxes = true;
// The lower colour, with the upper one next. They start equal, so RenderBackground needs only a
// clear until one is changed.
math::Vector4 g_vBackgroundColor1{0.0f, 117.0f / 255.0f, 186.0f / 255.0f, 0.0f};
math::Vector4 g_vBackgroundColor2{0.0f, 117.0f / 255.0f, 186.0f / 255.0f, 0.0f};
int g_iMouseDragMode = 1;
bool g_bUIMoveMode = false;
int g_iUIMoveAnchor = 0;
bool g_bJoystickOn = false;
int g_iLastMouseX = 0;
int g_iLastMouseY = 0;
// Not empty means a project is waiting to be opened; the next OnFrameMove takes the path and
// empties it.
std::string g_wszFileOption;

math::Matrix g_mCenterUnitBox = math::MatrixTranslation(-0.5f, -0.5f, -0.5f);
math::Matrix g_mJoySceneTranslation = math::MatrixIdentity();
math::Matrix g_mJoySceneRotation = math::MatrixIdentity();
math::Matrix g_mJoySampleScaling = math::MatrixIdentity();
math::Matrix g_mJoySampleTranslation = math::MatrixIdentity();
// This group is rewritten by each OnFrameMove that has a project, and the render reads the
// results.
math::Matrix g_mWorld = math::MatrixIdentity();
math::Matrix g_mWorldView = math::MatrixIdentity();
math::Matrix g_mWorldViewProj = math::MatrixIdentity();
math::Matrix g_mSample = math::MatrixIdentity();
math::Matrix g_mSampleWorldViewProj = math::MatrixIdentity();
// Used in place of the camera's projection in cluster mode only.
math::Matrix g_mTileProjection = math::MatrixIdentity();

std::int64_t g_nClusterFrame = 0;
// This and the next flag are atomic and may be shared between threads without a lock; the plain
// integers around them may not.
std::atomic<std::int64_t> g_nPermittedFrame{0};
std::atomic<bool> g_bFullScreenRequested{false};
int g_iClusterClientIndex = 0;
