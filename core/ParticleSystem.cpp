/*
 * Holds the settings shared by particle projects, their matrices and their settings dialog, and
 * loads meshes for them. Some setters just store a value for later drawing, some set
 * m_bStructuresDirty, and others call RestartParticles or RebuildStructures at once, so the choice
 * of setter decides how much work a change costs. Window messages enter through StaticMsgProc,
 * which picks the current project; the dialog then calls back through StaticOnGUIEvent to that
 * project's OnGUIEvent. For a new camera, call SetWorldViewMatrices before SetProjectionMatrix,
 * because the second also derives the normal matrix from the stored world-view.
 */
#include "core/ParticleSystem.h"

#include "core/BitonicGeometrySorter.h"
#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "core/SpriteTextureAtlas.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "platform/assets/Mesh.h"
#include "platform/os/Crt.h"
#include "platform/os/Debug.h"

// The current project: StaticMsgProc and CenterSettingsDialog act on it and do nothing while it is
// null.
ParticleSystem* g_pParticleSystem = nullptr;
// Has to be set before a project is constructed, because the constructor hands it to InitGUI; with
// null the dialog is neither initialised nor registered.
CDXUTDialogResourceManager* g_pDialogResourceManager = nullptr;

namespace {

/// The project whose settings dialog received the last routed message; its OnGUIEvent gets the
/// dialog's events. Cleared when that project is deleted.
ParticleSystem* s_pEventTarget = nullptr;

} // namespace

// ---- construction and destruction ---------------------------------------------------------

ParticleSystem::ParticleSystem() {
    // Field scale 1: with no device and no start texture this seeds nothing yet.
    UpdateStartMatrix();
    // Must come before ResetSpriteAtlas: done afterwards, it would drop whatever atlas that call
    // had stored here.
    m_pSpriteAtlas = nullptr;
    m_Palette.fill(0xFFFFFFFFu);
    ResetSpriteAtlas();
    InitGUI(g_pDialogResourceManager);
}

// The dialog is a member and dies with this object, so it is emptied and taken off the manager's
// list while it still exists.
ParticleSystem::~ParticleSystem() {
    ReleaseStartGeometryMesh();
    m_SettingsDialog.RemoveAllControls();
    if (m_pDialogResourceManager != nullptr) {
        m_pDialogResourceManager->UnregisterDialog(&m_SettingsDialog);
    }
    // A later dialog event would otherwise be sent to a destroyed object through StaticOnGUIEvent.
    if (s_pEventTarget == this) {
        s_pEventTarget = nullptr;
    }
    // The sorters own their projectors; the device operations have released their resources.
    delete m_pDepthSorter;
    m_pDepthSorter = nullptr;
    delete m_pCellSorter;
    m_pCellSorter = nullptr;
    delete m_pSpriteAtlas;
    m_pSpriteAtlas = nullptr;
    // The CPU arrays, paths and the dialog free themselves.
}

// ---- settings dialog ----------------------------------------------------------------------

void ParticleSystem::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    // Without a manager the caption, size and callback below are still set; the destructor tests
    // the same pointer before it unregisters.
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetCaptionText("Project Settings");
    m_SettingsDialog.EnableCaption(true);
    m_SettingsDialog.SetCaptionHeight(20);
    m_SettingsDialog.SetSize(200, 200);
    // Alpha 230 of 255 makes the panel about 90% opaque. Each colour is passed for two corners,
    // which gives a vertical gradient from dark red at the top to green at the bottom.
    const D3DCOLOR top = math::ColorARGB(230, 120, 5, 50);
    const D3DCOLOR bottom = math::ColorARGB(230, 120, 180, 100);
    m_SettingsDialog.SetBackgroundColors(top, top, bottom, bottom);
    m_SettingsDialog.SetMinimized(true);
    // No context pointer is passed: the static callback finds its project through s_pEventTarget,
    // which StaticMsgProc sets before the dialog sees the message.
    m_SettingsDialog.SetCallback(&ParticleSystem::StaticOnGUIEvent, nullptr);
}

void ParticleSystem::OnGUIEvent(UINT, int, CDXUTControl*) {}

bool ParticleSystem::StaticMsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Chosen afresh for each message, so after a switch of projects the next message already
    // reaches the new one. The false below tells the caller that no dialog took the message.
    s_pEventTarget = g_pParticleSystem;
    if (s_pEventTarget == nullptr) {
        return false;
    }
    return s_pEventTarget->m_SettingsDialog.MsgProc(hWnd, uMsg, wParam, lParam);
}

void ParticleSystem::StaticOnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl,
                                      void*) {
    if (s_pEventTarget != nullptr) {
        s_pEventTarget->OnGUIEvent(nEvent, nControlID, pControl);
    }
}

void ParticleSystem::CenterSettingsDialog(int iCenterX) {
    if (g_pParticleSystem == nullptr) {
        return;
    }
    CDXUTDialog& dialog = g_pParticleSystem->m_SettingsDialog;
    // SetLocation takes the left edge, hence the half width: with the initial width of 200 and a
    // centre of 500 the dialog starts at x = 400, 10 pixels from the top.
    dialog.SetLocation(iCenterX - dialog.GetWidth() / 2, 10);
}

// Lenient reader: a control that is missing or not an edit box yields 0, so the caller can't tell
// that from an entered 0. ReadEditBoxNumber reports the difference.
void ParticleSystem::ReadEditBoxFloat(int nControlID, float* pOut) {
    const CDXUTEditBox* pEdit = m_SettingsDialog.GetEditBox(nControlID);
    *pOut = pEdit != nullptr ? static_cast<float>(os::ParseDouble(pEdit->GetTextString())) : 0.0f;
}

float ParticleSystem::GetEditBoxFloat(int nControlID) {
    float f = 0.0f;
    ReadEditBoxFloat(nControlID, &f);
    return f;
}

// Strict reader: the whole text must be one finite number, and *pOut is written only on success,
// so the caller's old value survives bad input. " +2.5 " is trimmed to "2.5" and accepted; "2.5x"
// is refused because parsing stops before the end.
bool ParticleSystem::ReadEditBoxNumber(int nControlID, float* pOut) {
    const CDXUTEditBox* pEdit = m_SettingsDialog.GetEditBox(nControlID);
    if (pEdit == nullptr) {
        return false;
    }
    std::string_view text = pEdit->GetTextString();
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 127 can have.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Besides empty text and leftover characters this catches values too large for a float (the
    // error code) and "inf" or "nan", which from_chars parses successfully.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return false;
    }
    *pOut = value;
    return true;
}

namespace {
// Does nothing when the dialog has no static control with this id, so labels may be set on dialogs
// that lack them. Longer text is cut to 511 characters.
void SetStaticText(CDXUTDialog& dialog, int nControlID, const std::string& text) {
    if (CDXUTStatic* pStatic = dialog.GetStatic(nControlID)) {
        pStatic->SetText(std::string_view(text).substr(0, 511));
    }
}
} // namespace

void ParticleSystem::SetLoadedBlocksLabel(int n) {
    SetStaticText(m_SettingsDialog, 1, fmt::format("{} {}{}", "Loaded ", n, " Blocks"));
}

// The g format drops trailing zeros: the prefix "Step" with 0.25 shows "Step 0.25".
void ParticleSystem::SetLabelFloat(const char* pPrefix, int nControlID, float fValue) {
    SetStaticText(m_SettingsDialog, nControlID, fmt::format("{} {:g}{}", pPrefix, fValue, ""));
}

// The suffix follows the last number without a space, so it has to bring its own: 64, 64, 32 with
// " cells" gives "Field Size: 64 64 32 cells".
void ParticleSystem::SetFieldSizeLabel(int nControlID, int x, int y, int z, const char* pSuffix) {
    SetStaticText(m_SettingsDialog, nControlID,
                  fmt::format("{} {} {} {}{}", "Field Size:", x, y, z, pSuffix));
}

// ---- device check -------------------------------------------------------------------------

bool ParticleSystem::IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                        gfx::Format adapterFormat) {
    if (pCaps == nullptr) {
        return false;
    }
    // Pixel and vertex shader 3.0 are both required; a device that has just one of them is
    // refused.
    if (pCaps->PixelShaderVersion < gfx::PixelShaderVersion(3, 0)) {
        return false;
    }
    if (pCaps->VertexShaderVersion < gfx::VertexShaderVersion(3, 0)) {
        return false;
    }
    // All three formats must work as textures, and the first refusal decides. A null adapter is
    // refused here too, since IsTextureFormatSupported answers false for it.
    for (gfx::Format format :
         {gfx::Format::A32B32G32R32F, gfx::Format::A16B16G16R16F, gfx::Format::G16R16F}) {
        if (!IsTextureFormatSupported(pD3D, format, adapterFormat)) {
            return false;
        }
    }
    return true;
}

// ---- matrices -----------------------------------------------------------------------------

void ParticleSystem::SetWorldViewMatrices(const math::Matrix& mWorld, const math::Matrix& mView) {
    // Row vectors: a point passes through world, then view, then projection, so the factors can't
    // be swapped. The projection used is the one stored last, and m_mWorldViewInvTrans keeps its
    // old value until SetProjectionMatrix runs.
    m_mWorldView = mWorld * mView;
    m_mWorld = mWorld;
    m_mWorldViewProj = m_mWorldView * m_mProjection;
}

void ParticleSystem::SetProjectionMatrix(const math::Matrix& mProjection) {
    m_mProjection = mProjection;
    m_mWorldViewProj = m_mWorldView * m_mProjection;
    // A singular world-view (a zero scale) keeps the last usable normal matrix.
    if (std::optional<math::Matrix> inverse = math::MatrixInverse(m_mWorldView)) {
        // The inverse transpose keeps normals perpendicular to their surface when the world-view
        // scales the axes differently.
        m_mWorldViewInvTrans = math::MatrixTranspose(*inverse);
    }
}

void ParticleSystem::SetSampleMatrix(math::Matrix mSample) {
    // Compares bytes, so setting the same matrix again does not mark the structures for
    // rebuilding. A change from 0.0 to -0.0 does count as a change.
    if (std::memcmp(&mSample, &m_mSample, sizeof(math::Matrix)) != 0) {
        m_mSample = mSample;
        m_bStructuresDirty = true;
    }
}

void ParticleSystem::GetSampleMatrix(math::Matrix* pOut) const { *pOut = m_mSample; }

void ParticleSystem::GetFieldWorldMatrix(math::Matrix* pOut) const {
    *pOut = m_mStart * m_mFieldScale;
}

void ParticleSystem::GetFieldViewMatrices(math::Matrix* pClip, math::Matrix* pView,
                                          math::Matrix* pViewInvTrans) const {
    // The matrix a shifts first and scales second. In x and z this shrinks about 0.5: with s.x =
    // 2, x = 0 becomes (0 + 0.5) / 2 = 0.25, 0.5 stays, and 1 becomes 0.75. In y it scales about
    // 0. No component of the field scale may be zero.
    const math::Vector3 s = m_vFieldScale;
    const math::Matrix a = math::MatrixTranslation((s.x - 1.0f) / 2.0f, 0.0f, (s.z - 1.0f) / 2.0f) *
                           math::MatrixScaling(1.0f / s.x, 1.0f / s.y, 1.0f / s.z);
    *pClip = a * m_mWorldViewProj;
    *pView = a * m_mWorldView;
    // The outputs belong to the caller and hold no earlier result to keep, so a singular matrix
    // gives the identity here, unlike in SetProjectionMatrix.
    std::optional<math::Matrix> inverse = math::MatrixInverse(*pView);
    *pViewInvTrans = inverse ? math::MatrixTranspose(*inverse) : math::MatrixIdentity();
}

// Returns pOut so that the call can stand directly as an argument. Each scale component must be
// nonzero, or the division gives infinity.
math::Vector3* ParticleSystem::GetInverseFieldScale(math::Vector3* pOut) const {
    *pOut = math::Vector3(1.0f / m_vFieldScale.x, 1.0f / m_vFieldScale.y, 1.0f / m_vFieldScale.z);
    return pOut;
}

// Must run after m_vFieldScale changes, as m_mStart is a copy derived from it. The result is that
// of the particle restart, not of the matrix.
HRESULT ParticleSystem::UpdateStartMatrix() {
    m_mStart = math::MatrixScaling(m_vFieldScale.x, m_vFieldScale.y, m_vFieldScale.z);
    return RestartParticles();
}

// A z scale of 0.1 or less passes true to InitParticles: 0.05 gives true, 1.0 gives false.
HRESULT ParticleSystem::RestartParticles() { return InitParticles(m_vFieldScale.z <= 0.1f); }

// ---- particle count -----------------------------------------------------------------------

void ParticleSystem::SetParticleVertexCount(int iCount) { m_iParticleVertexCount = iCount; }
int ParticleSystem::GetParticleVertexCount() const { return m_iParticleVertexCount; }

void ParticleSystem::SetParticleCount(int iWidth, int iHeight) { ResizeParticles(iWidth, iHeight); }

void ParticleSystem::SetParticleCountTotal(int n) {
    // Rounds down to a power of two and gives an odd exponent's extra factor to the width. For n =
    // 1000, e = 9, so the texture is 32 x 16 = 512 particles; n = 1024 gives 32 x 32. Values of 1
    // or less give 1 x 1.
    const int e = int(ILog2(n));
    ResizeParticles(1 << ((e + 1) / 2), 1 << (e / 2));
}

int ParticleSystem::GetParticleCount() const { return m_iParticleTexWidth * m_iParticleTexHeight; }

// pSize must have room for two ints, width first.
void ParticleSystem::GetParticleTextureSize(int* pSize) const {
    pSize[0] = m_iParticleTexWidth;
    pSize[1] = m_iParticleTexHeight;
}

bool ParticleSystem::IsLoaded() const { return m_bLoaded; }

// ---- drawing options ----------------------------------------------------------------------

void ParticleSystem::OnFrameRender(gfx::Device* pDevice, double, float) {
    RenderGeometry(pDevice);
    // The two tests are independent, so a frame can show particles, structures, both or neither on
    // top of the geometry.
    if (DrawsParticles()) {
        RenderParticles(pDevice);
    }
    if (DrawsStructures()) {
        RenderStructures(pDevice);
    }
}

void ParticleSystem::SetBackBufferSurfaces(gfx::Ref<gfx::Surface> pDepthStencil,
                                           gfx::Ref<gfx::Surface> pColor) {
    // Both references are taken by value and moved in, so this object shares ownership of the
    // surfaces until ReleaseBackBufferSurfaces drops them.
    m_pBackBufferDS = std::move(pDepthStencil);
    m_pBackBufferSurface = std::move(pColor);
}

void ParticleSystem::ReleaseBackBufferSurfaces() {
    m_pBackBufferDS = nullptr;
    m_pBackBufferSurface = nullptr;
}

// The three integers are packed as floats into x, y and z of one vector, and GetParticleParameters
// casts them back. They return unchanged up to 16777216 (2^24); beyond that a float can't hold
// each integer.
void ParticleSystem::SetParticleParameters(int iPointSize, int iMaxPointSize, int iLifetime) {
    m_f4ParticleParams = math::Vector4(static_cast<float>(iPointSize), static_cast<float>(iMaxPointSize),
                                  static_cast<float>(iLifetime), 0.0f);
}

void ParticleSystem::GetParticleParameters(int* pPointSize, int* pMaxPointSize,
                                           int* pLifetime) const {
    *pPointSize = static_cast<int>(m_f4ParticleParams.x);
    *pMaxPointSize = static_cast<int>(m_f4ParticleParams.y);
    *pLifetime = static_cast<int>(m_f4ParticleParams.z);
}

void ParticleSystem::SetDepthSort(bool b) { m_bDepthSort = b; }
bool ParticleSystem::GetDepthSort() const { return m_bDepthSort; }
void ParticleSystem::SetPointSprites(bool b) { m_bPointSprites = b; }
bool ParticleSystem::GetPointSprites() const { return m_bPointSprites; }
bool ParticleSystem::GetLambda2() const { return m_bLambda2; }
bool ParticleSystem::SupportsLambda2() const { return false; }
void ParticleSystem::SetUseColor(bool b) { m_bUseColor = b; }
bool ParticleSystem::GetUseColor() const { return m_bUseColor; }
void ParticleSystem::SetPositionColor(bool b) { m_bPositionColor = b; }
bool ParticleSystem::GetPositionColor() const { return m_bPositionColor; }
float ParticleSystem::GetTransparency() const { return m_fTransparency; }
void ParticleSystem::SetTransparency(float f) { m_fTransparency = f; }
int ParticleSystem::GetLambda2Scale() const { return m_iLambda2Scale; }
void ParticleSystem::SetLambda2Scale(int i) { m_iLambda2Scale = i; }
float ParticleSystem::GetAlignedParticleScale() const { return m_fAlignedParticleScale; }
void ParticleSystem::SetAlignedParticleScale(float f) { m_fAlignedParticleScale = f; }

// Restarts the particles at once, unlike the plain setters around it, so calling it every frame
// would keep starting them over.
void ParticleSystem::SetLifetimeVariance(float f) {
    m_fLifetimeVariance = f;
    RestartParticles();
}

float ParticleSystem::GetLifetimeVariance() const { return m_fLifetimeVariance; }
bool ParticleSystem::GetShadedPoints() const { return m_bShadedPoints; }
void ParticleSystem::SetAdvect(bool b) { m_bAdvect = b; }
bool ParticleSystem::GetAdvect() const { return m_bAdvect; }
void ParticleSystem::SetCollisions(bool b) { m_bCollisions = b; }
float ParticleSystem::GetCollisionDistance() const { return m_fCollisionDistance; }
void ParticleSystem::SetCollisionDistance(float f) { m_fCollisionDistance = f; }
void ParticleSystem::SetDepthSortNoReorder(bool b) { m_bDepthSortNoReorder = b; }
bool ParticleSystem::GetDepthSortNoReorder() const { return m_bDepthSortNoReorder; }

// The base accepts no style, so SetStructureStyle stores 3 for any request until a derived class
// overrides this.
bool ParticleSystem::IsStructureStyleSupported(int) const { return false; }
bool ParticleSystem::SupportsStructures() const { return false; }
bool ParticleSystem::SupportsDrawBoth() const { return false; }

int ParticleSystem::GetDrawMode() const { return m_iDrawMode; }

void ParticleSystem::SetDrawMode(int iMode) {
    // Only 0, 1 and 2 name a mode; anything else draws particles.
    m_iDrawMode = (iMode >= 0 && iMode < 3) ? iMode : 0;
    m_bStructuresDirty = true;
}

int ParticleSystem::GetStructureStyle() const { return m_iStructureStyle; }

void ParticleSystem::SetStructureStyle(int iStyle) {
    // Style 3 is the fallback for unsupported styles and for requests of 3 or more.
    // GetStructurePass maps it to pass 0.
    m_iStructureStyle = (IsStructureStyleSupported(iStyle) && iStyle < 3) ? iStyle : 3;
    m_bStructuresDirty = true;
}

// Rebuilds at once instead of setting m_bStructuresDirty as SetStepSize does; SetStructureCount
// works the same way.
void ParticleSystem::SetStructureLength(int iLength) {
    m_iStructureLength = iLength;
    RebuildStructures();
}

int ParticleSystem::GetStructureLength() const { return m_iStructureLength; }

// The arguments are the two sides of a grid: 8 and 4 make GetStructureCount return 32.
void ParticleSystem::SetStructureCount(int x, int y) {
    m_iStructureCountX = x;
    m_iStructureCountY = y;
    RebuildStructures();
}

int ParticleSystem::GetStructureCount() const { return m_iStructureCountX * m_iStructureCountY; }

void ParticleSystem::SetStepSize(float f) {
    m_fStepSize = f;
    m_bStructuresDirty = true;
}

float ParticleSystem::GetBallRibbonSize() const { return m_fBallRibbonSize; }
void ParticleSystem::SetBallRibbonSize(float f) { m_fBallRibbonSize = f; }
float ParticleSystem::GetAlignedAmbient() const { return m_fAlignedAmbient; }
float ParticleSystem::GetCurlScale() const { return m_fCurlScale; }

void ParticleSystem::SetCurlScale(float f) {
    m_fCurlScale = f;
    m_bStructuresDirty = true;
}

bool ParticleSystem::GetRandomStructureStart() const { return m_bRandomStructureStart; }
void ParticleSystem::SetLazyLines(bool b) { m_bLazyLines = b; }
bool ParticleSystem::GetLazyLines() const { return m_bLazyLines; }
bool ParticleSystem::GetShadedLines() const { return m_bShadedLines; }
int ParticleSystem::GetAtlasResolution() const { return m_iAtlasResolution; }
int ParticleSystem::GetAtlasViewCount() const { return m_iAtlasViewCount; }
void ParticleSystem::SetShowStartGeometry(bool b) { m_bShowStartGeometry = b; }
bool ParticleSystem::GetShowStartGeometry() const { return m_bShowStartGeometry; }

void ParticleSystem::SetRandomStart(bool b) {
    m_bRandomStart = b;
    RestartParticles();
}

bool ParticleSystem::GetRandomStart() const { return m_bRandomStart; }
void ParticleSystem::SetColorPalette(bool b) { m_bColorPalette = b; }
bool ParticleSystem::GetColorPalette() const { return m_bColorPalette; }

gfx::Texture* ParticleSystem::GetTransferFunctionTexture() const {
    return m_pTransferFunctionTexture.Get();
}

// Either option alone is enough to need directions.
bool ParticleSystem::NeedsParticleDirections() const { return m_bAlignedSprites || m_bShadedPoints; }

// Exact comparison of x, y and z without a tolerance; w is ignored. An iCount of 0 gives false,
// and a NaN coordinate matches nothing.
bool ParticleSystem::ContainsPosition(float x, float y, float z, const math::Vector4* pList,
                                      int iCount) const {
    for (int i = 0; i < iCount; ++i) {
        if (pList[i].x == x && pList[i].y == y && pList[i].z == z) {
            return true;
        }
    }
    return false;
}

// Styles 0 to 2 are their own pass numbers; anything else, such as the fallback style 3, uses pass
// 0.
int ParticleSystem::GetStructurePass() const {
    return (m_iStructureStyle >= 0 && m_iStructureStyle <= 2) ? m_iStructureStyle : 0;
}

void ParticleSystem::ResetSpriteAtlas() { CreateSpriteAtlas(false); }

// ---- hooks whose base does nothing --------------------------------------------------------

void ParticleSystem::ComputeLambda2Colors() {}
bool ParticleSystem::UpdateField() { return false; }
void ParticleSystem::AdvectStructures(gfx::Device*) {}
void ParticleSystem::UpdateVistrelField() {}
bool ParticleSystem::SupportsTimeDependentData() const { return false; }
void ParticleSystem::ComputeTimeDependentData(gfx::Device*) {}
bool ParticleSystem::IsTimeDependentColoring() const { return m_bTimeDependent; }
void ParticleSystem::ResetColorMode() {}

// ---- particle state: placeholders ---------------------------------------------------------
// Minimal definitions with the no-device behaviour of the particle state, the passes, the
// structures and the start geometry. The particle-state work replaces each of them with its
// full definition in its own files.

// Seeding needs the start texture, which only the particle state creates.


HRESULT ParticleSystem::LoadMeshWithMaterials(const char* pPath, assets::Mesh** ppMesh,
                                              std::vector<assets::Material>* pMaterials) {
    *ppMesh = nullptr;
    // *ppMesh is already null here and is filled in only at the very end, so a failed load leaves
    // the caller nothing to release.
    if (m_pd3dDevice == nullptr || pPath == nullptr) {
        return E_FAIL;
    }
    assets::Mesh* pMesh = nullptr;
    std::string error;
    HRESULT hr = assets::LoadMeshFromX(pPath, assets::MeshOption::Managed, m_pd3dDevice, nullptr,
                                       pMaterials, nullptr, &pMesh, &error);
    if (FAILED(hr)) {
        os::DebugTrace(error);
        return hr;
    }
    // The lighting passes need vertex normals; a mesh without them gets computed ones.
    if ((pMesh->GetFVF() & gfx::FVF_NORMAL) == 0) {
        assets::Mesh* pWithNormals = nullptr;
        hr = pMesh->CloneMeshFVF(assets::MeshOption::Managed, pMesh->GetFVF() | gfx::FVF_NORMAL,
                                 m_pd3dDevice, &pWithNormals);
        // The clone is a separate mesh, so the original is released before the result is checked
        // and is freed on success and failure alike.
        pMesh->Release();
        if (FAILED(hr)) {
            return hr;
        }
        // From here pMesh is the clone, and the releases on the later failure paths apply to it.
        pMesh = pWithNormals;
        hr = assets::ComputeNormals(pMesh);
        if (FAILED(hr)) {
            pMesh->Release();
            return hr;
        }
    }
    // Adjacency from the vertices as their own point representatives, then the faces are
    // ordered for the vertex cache.
    std::vector<std::uint32_t> adjacency;
    // Three entries per face, one for each edge, so 12 faces need 36. Catching the exception lets
    // the mesh be released and turns the failure into a result code like the others.
    try {
        adjacency.resize(3 * std::size_t(pMesh->GetNumFaces()));
    } catch (const std::bad_alloc&) {
        pMesh->Release();
        return E_OUTOFMEMORY;
    }
    // Reordering is a speed gain and not a condition: when it fails, the mesh is still returned in
    // its existing face order.
    if (SUCCEEDED(pMesh->ConvertPointRepsToAdjacency(nullptr, adjacency.data()))) {
        pMesh->OptimizeInplace(assets::MeshOpt::VertexCache, adjacency.data(), nullptr, nullptr,
                               nullptr);
    }
    *ppMesh = pMesh;
    return S_OK;
}

// On success the caller owns the mesh and has to release it.
HRESULT ParticleSystem::LoadMesh(const char* pPath, assets::Mesh** ppMesh) {
    return LoadMeshWithMaterials(pPath, ppMesh, nullptr);
}

// *ppMesh must be null or a mesh the caller owns, because the old one is released before the new
// path is even tested.
HRESULT ParticleSystem::LoadOptionalMesh(const std::string& path, assets::Mesh** ppMesh,
                                         unsigned* pSubsets) {
    if (*ppMesh != nullptr) {
        (*ppMesh)->Release();
        *ppMesh = nullptr;
    }
    *pSubsets = 0;
    // An absent mesh is no error: the result is S_OK with a null mesh and 0 subsets, so callers
    // must test *ppMesh and not just the result.
    if (path.empty() || !FileExists(path) || m_pd3dDevice == nullptr) {
        return S_OK;
    }
    const HRESULT hr = LoadMesh(path.c_str(), ppMesh);
    if (FAILED(hr)) {
        *ppMesh = nullptr;
        return hr;
    }
    // With a null table the call only reports the number of entries, which is the number of
    // subsets to draw.
    std::uint32_t count = 0;
    (*ppMesh)->GetAttributeTable(nullptr, &count);
    *pSubsets = count;
    return S_OK;
}


