/*
 * Shows the flow measured between two images, or along a list of image pairs, as arrows, particles
 * or stream structures. Loading fills the velocimetry object m_pPIV and raises m_bImagesLoaded;
 * dialog setters pass values to it and clear m_bFieldValid when the field must be measured again.
 * The frame move steps the list, measures and fetches the result textures, and the frame render
 * draws them. While a list plays, m_iCurrentPair is the next pair to load, one past the pair
 * shown. Device loss drops the textures and the arrow grid, which are made again afterwards.
 */
#include "projects/ParticleSystem2DFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "numerics/PIV/PIV.h"
#include "platform/assets/TextureLoader.h"
#include "platform/os/Debug.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"

namespace {

// Settings shared by every project of this kind (the dialog's exponent combos and the filter
// chosen in it).
float g_fVectorLengthScale = 1.0f;
float g_fMeasurementErrorScale = 1.0f;
// The filter combo's item data less one: -1 is no filter, 0 is box, 1 is Gauss. SetPIVFilter takes
// the same numbering.
int g_iFilterType = -1;
// A single int, the filter size from the size combo; null until a dialog value is first stored.
std::unique_ptr<int[]> g_pFilterParams;

// The same grey as GreyLevel(0.6f): 0.6 x 255 is 153, or 0x99, in all four bytes.
constexpr D3DCOLOR kGrey = 0x99999999u;
constexpr D3DCOLOR kWhite = 0xFFFFFFFFu;

// The range is tested before the conversion because turning a float outside the unsigned range
// into an integer is undefined. Adding 0.5 rounds to nearest, and alpha gets the same byte as the
// colours.
D3DCOLOR GreyLevel(float g) {
    const unsigned b = g >= 1.0f ? 255u : g <= 0.0f ? 0u : unsigned(g * 255.0f + 0.5f);
    return D3DCOLOR((b << 24) | (b << 16) | (b << 8) | b);
}

// Negative exponents are bracketed: -3 reads 10^(-3), 4 reads 10^4, and 0 is written as plain 1.
std::string ExponentText(int e) {
    if (e < 0) {
        return fmt::format("10^({})", e);
    }
    return e == 0 ? std::string("1") : fmt::format("10^{}", e);
}

/// 10^(data - offset), computed in double and stored as float.
float PowerOfTen(int data, int offset) { return float(std::pow(10.0, double(data - offset))); }

// The length test keeps size() - 4 from wrapping round for short names. A path that is just ".seq"
// passes.
bool EndsWithSeq(const std::string& path, bool ignoreCase) {
    if (path.size() < 4) {
        return false;
    }
    const std::string tail = path.substr(path.size() - 4);
    return (ignoreCase ? os::ToLower(tail) : tail) == ".seq";
}

} // namespace

namespace {

/// Passes the first message box on and answers the later ones itself: a save run that cannot
/// write its files reports that once and goes on.
class FirstMessageOnly : public os::ModalService {
public:
    // Both arguments are held by reference and must outlive this object. UpdateField makes a
    // wrapper for each file it saves and passes the same flag, so the silence lasts for the whole
    // run and not just for one file.
    FirstMessageOnly(os::ModalService& inner, bool& shown) : m_inner(inner), m_shown(shown) {}
    os::MessageResult MessageBox(std::string_view text, std::string_view caption,
                                 os::MessageIcon icon, os::MessageButtons buttons) override {
        if (m_shown) {
            // Callers get the answer a user would give by closing the box, so the save code
            // carries on as after a shown message.
            return os::MessageResult::Ok;
        }
        m_shown = true;
        return m_inner.MessageBox(text, caption, icon, buttons);
    }
    std::optional<std::string> FileDialog(std::string_view title,
                                          const std::vector<os::FileFilter>& filters,
                                          bool save) override {
        return m_inner.FileDialog(title, filters, save);
    }
    std::optional<std::uint32_t> ColorDialog(std::uint32_t initialArgb,
                                             std::array<std::uint32_t, 16>& custom) override {
        return m_inner.ColorDialog(initialArgb, custom);
    }

private:
    os::ModalService& m_inner;
    bool& m_shown;
};

} // namespace

float ParticleSystem2DFile::VectorLengthScale() { return g_fVectorLengthScale; }
float ParticleSystem2DFile::MeasurementErrorScale() { return g_fMeasurementErrorScale; }
int ParticleSystem2DFile::FilterTypeSelected() { return g_iFilterType; }

ParticleSystem2DFile::ParticleSystem2DFile() {
    m_bLoaded = true; // the class's own gate is m_bImagesLoaded
    // The resource manager may still be null here; InitGUI then skips the dialog's Init but adds
    // the controls all the same, so later reads of their values find them.
    InitGUI(g_pDialogResourceManager);
}

ParticleSystem2DFile::~ParticleSystem2DFile() {
    m_pPIV.reset();
    m_pImagePairs.clear();
    m_pSaveNames.clear();
    g_pFilterParams.reset();
}

// Takes ownership of pPIV and deletes the object held before. Images and field count as missing
// until something is loaded into the new object, and with the ready flag cleared that load also
// creates its device objects.
void ParticleSystem2DFile::SetPIV(PIV* pPIV) {
    m_pPIV.reset(pPIV);
    // A new object has none of the device objects of the one it replaces.
    m_bDeviceObjectsReady = false;
    m_bImagesLoaded = false;
    m_bFieldValid = false;
    // These textures were handed out by the object just replaced.
    m_pVFTexture = m_pBackgroundTexture = m_pGeometryColorTexture = m_pStatisticsTexture = nullptr;
}

// Creates the velocimetry object on first use. The cleared ready flag makes the load that follows
// take the branch that creates its device objects.
PIV* ParticleSystem2DFile::EnsurePIV() {
    if (!m_pPIV) {
        m_pPIV = std::make_unique<PIV>();
        m_bDeviceObjectsReady = false;
    }
    return m_pPIV.get();
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystem2DFile::OnCreateDevice(gfx::Device* pDevice,
                                             const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // The description is kept by value: the caller's may not outlive this call.
    if (pBackBufferDesc != nullptr) {
        m_BackBufferDesc = *pBackBufferDesc;
    }
    m_pBackBufferDesc = &m_BackBufferDesc;
    // CreateEffects fills these handles, and clears both tables when a name is missing. Without
    // these techniques neither particles nor structures could be advected or drawn, so device
    // creation stops here.
    if (!m_AdvectFx.tAdvect2DPIV || !m_StructureFx.tStreamDisplace2DPIV) {
        return E_FAIL;
    }
    gfx::Device* device = pDevice;
    hr = LoadEffect("Visualizer.fx", m_pVisualizerEffect.Put(), &device, "Shader/", nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Effect* v = m_pVisualizerEffect;
    VisualizerHandles& h = m_VisFx;
    h.vVectorFieldSize = v->GetParameterByName("vVectorFieldSize");
    h.fVectorLength = v->GetParameterByName("fVectorLength");
    h.vViewportSize = v->GetParameterByName("vViewportSize");
    h.vConstColor = v->GetParameterByName("vConstColor");
    h.mModelViewProj = v->GetParameterByName("mModelViewProj");
    h.mModelView = v->GetParameterByName("mModelView");
    h.f16BitRange = v->GetParameterByName("f16BitRange");
    h.tex0 = v->GetParameterByName("tex0");
    h.tex1 = v->GetParameterByName("tex1");
    h.tSpriteTex = v->GetParameterByName("tSpriteTex");
    h.texStatistics = v->GetParameterByName("texStatistics");
    h.tPointsColor = v->GetTechniqueByName("tPointsColor");
    h.tRenderArrows = v->GetTechniqueByName("tRenderArrows");
    h.tView = v->GetTechniqueByName("tView");
    // A parameter or technique missing from the shader fails the device creation here, so the
    // drawing code can use the handles without testing them one by one.
    if (!(h.vVectorFieldSize && h.fVectorLength && h.vViewportSize && h.vConstColor &&
          h.mModelViewProj && h.mModelView && h.f16BitRange && h.tex0 && h.tex1 && h.tSpriteTex &&
          h.texStatistics && h.tPointsColor && h.tRenderArrows && h.tView)) {
        return E_FAIL;
    }
    hr = assets::CreateTextureFromFileEx(pDevice, "media/blackArrowPIV.dds", assets::kDefaultNonPow2,
                                         assets::kDefaultNonPow2, 1, 0, gfx::Format::Unknown,
                                         gfx::Pool::Managed, 0, 0, 0xFF000000u, nullptr,
                                         m_pArrowTexture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // Without loaded images this step is left out. m_bDeviceObjectsReady is then still false, and
    // the first successful load creates the velocimetry's device objects itself.
    if (m_bImagesLoaded && m_pPIV) {
        hr = m_pPIV->OnCreateDevice(pDevice, m_pBackBufferDesc);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT ParticleSystem2DFile::CreateEffects(gfx::Device* pDevice) {
    HRESULT hr = ParticleSystem::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    if (!m_pParticleEffect || !m_pStreamLinesEffect) {
        return E_FAIL;
    }
    gfx::Effect* p = m_pParticleEffect;
    Advect2DHandles& a = m_AdvectFx;
    a.tAdvect2DPIV = p->GetTechniqueByName("tAdvect2DPIV");
    a.startMatrix = p->GetParameterByName("startMatrix");
    a.tStartPos = p->GetParameterByName("tStartPos");
    a.f4FieldSize = p->GetParameterByName("f4FieldSize");
    a.fMaxError = p->GetParameterByName("fMaxError");
    a.f16BitRangeP = p->GetParameterByName("f16BitRangeP");
    a.fVFPIVscale = p->GetParameterByName("fVFPIVscale");
    a.texStatisticsP = p->GetParameterByName("texStatisticsP");
    a.tVField2D = p->GetParameterByName("tVField2D");
    gfx::Effect* s = m_pStreamLinesEffect;
    Structure2DHandles& b = m_StructureFx;
    b.tAdvect2DPIV = s->GetTechniqueByName("tAdvect2DPIV");
    b.tStreamDisplace2DPIV = s->GetTechniqueByName("tStreamDisplace2DPIV");
    b.f4FieldSizeLD = s->GetParameterByName("f4FieldSizeLD");
    b.fLineStepSize = s->GetParameterByName("fLineStepSize");
    b.tVField2D = s->GetParameterByName("tVField2D");
    b.f16BitRangeLD = s->GetParameterByName("f16BitRangeLD");
    b.fVFPIVscaleLD = s->GetParameterByName("fVFPIVscaleLD");
    b.texStatisticsLD = s->GetParameterByName("texStatisticsLD");
    const bool all = a.tAdvect2DPIV && a.startMatrix && a.tStartPos && a.f4FieldSize &&
                     a.fMaxError && a.f16BitRangeP && a.fVFPIVscale && a.texStatisticsP &&
                     a.tVField2D && b.tAdvect2DPIV && b.tStreamDisplace2DPIV && b.f4FieldSizeLD &&
                     b.fLineStepSize && b.tVField2D && b.f16BitRangeLD && b.fVFPIVscaleLD &&
                     b.texStatisticsLD;
    // Both tables are emptied, not just the incomplete one, so that the tests on tAdvect2DPIV and
    // tStreamDisplace2DPIV elsewhere see a consistent "not available" and no half-filled set is
    // used.
    if (!all) {
        m_AdvectFx = {};
        m_StructureFx = {};
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ParticleSystem2DFile::OnResetDevice(gfx::Device* pDevice,
                                            const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // The stored copy is refreshed when a description is given. With a null argument the previous
    // one stays in use and is what the velocimetry receives below.
    if (pBackBufferDesc != nullptr) {
        m_BackBufferDesc = *pBackBufferDesc;
        m_pBackBufferDesc = &m_BackBufferDesc;
    }
    return ResetPIVResources(pDevice, m_pBackBufferDesc);
}

void ParticleSystem2DFile::OnLostDevice() {
    ParticleSystem::OnLostDevice();
    // The grid lives in the default pool, and Direct3D 9 refuses to reset a device while such
    // resources are still held.
    m_pGridVB = nullptr;
    if (m_pVisualizerEffect) {
        m_pVisualizerEffect->OnLostDevice();
    }
    if (m_pPIV) {
        m_pPIV->OnLostDevice();
    }
    m_pVFTexture = m_pBackgroundTexture = m_pGeometryColorTexture = m_pStatisticsTexture = nullptr;
    m_bFieldValid = false;
    // With this flag down, a load that comes before the reset rebuilds everything. Otherwise
    // ResetPIVResources raises it again.
    m_bDeviceObjectsReady = false;
}

void ParticleSystem2DFile::OnDestroyDevice() {
    // The structures' textures go with the base; nothing of this project stays bound to them.
    if (m_pStreamLinesEffect && m_StreamLineFx.tReflectTextureLD) {
        m_pStreamLinesEffect->SetTexture(m_StreamLineFx.tReflectTextureLD, nullptr);
    }
    ParticleSystem::OnDestroyDevice();
    // The velocimetry object and m_bImagesLoaded are kept. OnCreateDevice can therefore give the
    // same images new device objects when another device is made, without reading the list again.
    if (m_pPIV) {
        m_pPIV->OnDestroyDevice();
    }
    m_pVisualizerEffect = nullptr;
    m_pArrowTexture = nullptr;
    m_pVFTexture = m_pBackgroundTexture = m_pGeometryColorTexture = m_pStatisticsTexture = nullptr;
    m_bFieldValid = false;
    m_bDeviceObjectsReady = false;
}

// Rebuilds what a reset loses: the velocimetry's resources, the arrow grid and the visualizer
// effect's state. With nothing loaded it succeeds without doing anything. m_vVFSize must already
// hold the new grid size, because the arrow grid is built from it.
HRESULT ParticleSystem2DFile::ResetPIVResources(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc) {
    if (!m_bImagesLoaded || !m_pPIV) {
        return S_OK;
    }
    HRESULT hr = m_pPIV->OnResetDevice(pDevice, pDesc);
    if (FAILED(hr)) {
        return hr;
    }
    m_pGridVB = nullptr;
    // The field is square, both sides being set from GetGridSize, so x serves for width and
    // height. The lower bound of 1 keeps a size not yet known from being refused by
    // CreateGridVertexBuffer.
    hr = CreateGridVertexBuffer(pDevice, std::max(m_vVFSize.x, 1), std::max(m_vVFSize.x, 1));
    if (FAILED(hr)) {
        return hr;
    }
    if (m_pVisualizerEffect) {
        m_pVisualizerEffect->OnResetDevice();
    }
    // Raised last, so after a failure above the flag keeps its old value and a lost device is
    // still seen as not ready by the next load.
    m_bDeviceObjectsReady = true;
    return S_OK;
}

// Makes one point for each cell of the field, placed at the cell's centre. For w = 4 the x values
// are 0.125, 0.375, 0.625 and 0.875, so a lookup at a point hits a texel centre and not the border
// between two. The points are three floats, matching the 12-byte stride RenderArrows uses.
HRESULT ParticleSystem2DFile::CreateGridVertexBuffer(gfx::Device* pDevice, int w, int h) {
    if (pDevice == nullptr || w <= 0 || h <= 0) {
        return E_INVALIDARG;
    }
    std::vector<float> points;
    points.reserve(std::size_t(w) * std::size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            points.push_back((float(x) + 0.5f) / float(w));
            points.push_back((float(y) + 0.5f) / float(h));
            points.push_back(1.0f);
        }
    }
    return CreateFilledVertexBuffer(pDevice, m_pGridVB.Put(), points.data(),
                                    unsigned(points.size() * sizeof(float)), gfx::FVF_XYZ,
                                    gfx::Pool::Default);
}

// ---- loading ------------------------------------------------------------------------------

void ParticleSystem2DFile::ReportLoadError(const std::string& path) {
    os::Modal().MessageBox(fmt::format("ERROR: Could not load project file.\nFile: {}\n{}", path,
                                       m_strLoadError),
                           "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
}

// Loads a list as a project. The device and the file name are checked first, so those failures
// leave the current images alone; LoadList then does the work, and the placement and field size
// for the shaders are derived from the grid size it found. Failures are reported in a message box
// from here.
bool ParticleSystem2DFile::LoadProject(const char* pPath) {
    const std::string path = StripProjectQuotes(pPath != nullptr ? pPath : "");
    if (m_pd3dDevice == nullptr) {
        m_strLoadError = "No graphics device.";
        ReportLoadError(path);
        return false;
    }
    // The application hands the path as the user wrote it, so the extension is compared here
    // without regard to case ("RUN.SEQ" is a list like "run.seq").
    if (!EndsWithSeq(path, true)) {
        m_strLoadError = "The list's name does not end in \".seq\".";
        ReportLoadError(path);
        return false;
    }
    if (FAILED(LoadList(m_pd3dDevice, m_pBackBufferDesc, path))) {
        ReportLoadError(path);
        return false;
    }
    const int w = m_vVFSize.x, h = m_vVFSize.y;
    // The shorter side is 1 and the longer one is stretched: 128 x 64 would give (2, 1). A square
    // field takes the second branch and gives (1, 1).
    m_vFieldAspect = w > h ? math::Vector2(float(w) / float(h), 1.0f)
                           : math::Vector2(1.0f, float(h) / float(w));
    m_iMiniWindowMode = ComboData(IDC_MINIWINDOW_MODE, m_iMiniWindowMode);
    m_mFieldScale = math::MatrixScaling(m_vFieldAspect.x, m_vFieldAspect.y, 0.0f);
    // The shaders get the cell counts and twice the cell width. With 64 cells this is (64, 64,
    // 0.03125, 0.03125). SetOverlap and ChangeBlockSize have to write the same layout when the
    // grid changes.
    m_f4FieldSize = math::Vector4(float(w), float(h), 2.0f / float(w), 2.0f / float(h));
    m_mSample = math::MatrixIdentity();
    m_bImagesLoaded = true;
    return true;
}

// Sends the values kept in this class to the velocimetry before images are loaded, since a newly
// created object knows none of them. Overlap and block size matter most here, because the grid
// size read after the load depends on them. m_pPIV must not be null.
void ParticleSystem2DFile::ApplyStoredParameters() {
    m_pPIV->SetVectorLength(m_fVectorLength);
    m_pPIV->SetOverlap(m_bOverlap);
    m_pPIV->SetRemoveOutliers(m_bRemoveOutliers);
    m_pPIV->SetRemoveAverage(m_bRemoveAverage);
    m_pPIV->SetBlockSize(m_iBlockSize);
}

HRESULT ParticleSystem2DFile::LoadSequenceFile(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                               const std::string& path) {
    // Lists chosen in the dialog must end in ".seq" exactly ("*.txt" lists are refused).
    if (!EndsWithSeq(path, false)) {
        m_strLoadError = "The list's name does not end in \".seq\".";
        return E_INVALIDARG;
    }
    return LoadList(pDevice, pDesc, path);
}

// Replaces the current list in three stages: read the new list, load its first pair, then swap the
// tables and reset the controls. A failure in the first stage changes nothing that is shown. A
// failure in the second tries to bring the earlier pair back, and the caller still gets the error
// of the new list.
HRESULT ParticleSystem2DFile::LoadList(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                       const std::string& path) {
    m_strLoadError.clear();
    m_iMiniWindowMode = ComboData(IDC_MINIWINDOW_MODE, m_iMiniWindowMode);
    // The new list is read into its own table and its first pair loaded before anything of the
    // current list is replaced.
    std::vector<SeqImagePair> pairs;
    if (!ReadSeqList(path, &pairs, &m_strLoadError)) {
        return E_FAIL;
    }
    const bool hadImages = m_bImagesLoaded;
    const std::vector<SeqImagePair> previousPairs = m_pImagePairs;
    const int previousCount = m_iPairCount;
    std::string previous0, previous1;
    if (hadImages && !m_pImagePairs.empty()) {
        // The pair on screen is one before m_iCurrentPair: at 3 it is pair 2. The clamp covers 0,
        // where no step has been taken yet, and falls back to the first pair.
        const int shown = std::clamp(m_iCurrentPair - 1, 0, m_iPairCount - 1);
        previous0 = m_pImagePairs[std::size_t(shown)].image0;
        previous1 = m_pImagePairs[std::size_t(shown)].image1;
    }
    const Int2 previousVF = m_vVFSize;
    // Taking pairs[0] relies on ReadSeqList reporting success only for a list with at least one
    // pair.
    HRESULT hr = LoadSequenceImages(pDevice, pDesc, pairs[0].image0, pairs[0].image1);
    if (FAILED(hr)) {
        if (!previous0.empty()) {
            // Put the images of the list shown before back into the velocimetry.
            const std::string reason = m_strLoadError;
            if (SUCCEEDED(LoadSequenceImages(pDevice, pDesc, previous0, previous1))) {
                m_pImagePairs = previousPairs;
                m_iPairCount = previousCount;
            }
            // A restore that fails as well would have put its own text into m_strLoadError; the
            // user should read why the new list was refused.
            m_strLoadError = reason;
        } else {
            m_bImagesLoaded = false;
        }
        (void)previousVF;
        return hr;
    }
    // A load ends a save run: its names belong to the list being replaced.
    if (m_bSavingSequence) {
        // Pausing also clears m_bSavingSequence, so this one call stops both the stepping and the
        // writing.
        SetSequencePaused(true);
    }
    m_pSaveNames.clear();
    m_pImagePairs = std::move(pairs);
    m_iPairCount = int(m_pImagePairs.size());
    // Forgets which index was last warned about, so a bad pair with the same index in the new list
    // gets its own message.
    m_iFailedPair = -1;
    m_bSequencePaused = true;
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_STOP)) {
        p->SetEnabled(false);
    }
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_SAVE_SEQUENCE)) {
        p->SetEnabled(m_iPairCount > 1);
    }
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_START)) {
        p->SetEnabled(m_iPairCount > 1);
    }
    SetLabelGrey(IDC_SEQUENCE_LABEL, m_iPairCount > 1);
    // The page is laid out again because the speed slider is visible only when the list has more
    // than one pair.
    ShowSettingsPage(m_iSettingsPage);
    // From here the dialog's current values go through the ordinary setters, so labels, members
    // and velocimetry agree with what the dialog shows. If the overlap box differs from the
    // velocimetry's state, SetOverlap also rebuilds the arrow grid for the new cell count.
    SetVectorLength(SliderValue(IDC_VECTOR_LENGTH, 50));
    SetOverlap(CheckState(IDC_OVERLAP, m_bOverlap));
    SetRemoveAverage(CheckState(IDC_REMOVE_AVERAGE, m_bRemoveAverage));
    SetRemoveOutliers(CheckState(IDC_REMOVE_OUTLIERS, m_bRemoveOutliers));
    SetOutliersThreshold(float(SliderValue(IDC_OUTLIERS, 50)));
    SetMeasurementError(SliderValue(IDC_MEAS_ERROR, 50));
    return S_OK;
}

// Loads two images into the velocimetry and makes the device objects fit them. Both flags are
// cleared first, so nothing is measured or drawn from a half-loaded pair. The first load on a
// device creates everything; later ones rebuild just the arrow grid, and that only when the cell
// count changed.
HRESULT ParticleSystem2DFile::LoadSequenceImages(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                                 const std::string& path0,
                                                 const std::string& path1) {
    m_bImagesLoaded = false;
    m_bFieldValid = false;
    EnsurePIV();
    ApplyStoredParameters();
    HRESULT hr = m_pPIV->Load2PIVImages_Unsafe(pDevice, os::NormalizePath(path0).c_str(),
                                               os::NormalizePath(path1).c_str());
    if (FAILED(hr)) {
        m_strLoadError = m_pPIV->GetLastError();
        return hr;
    }
    // Read back, because the velocimetry's own value after the load is what the label and later
    // halving or doubling must start from.
    m_iBlockSize = m_pPIV->GetBlockSize();
    SetBlockSizeLabel(m_iBlockSize);
    const int s = m_pPIV->GetImageSize();
    // The velocimetry reports one size, so images are treated as square and CellsPerPixel needs
    // the x side alone.
    m_vImageSize = {s, s};
    const int N = m_pPIV->GetGridSize();
    // Must be set before ResetPIVResources is called below; that method returns early, with
    // nothing built, while the flag is false.
    m_bImagesLoaded = true;
    m_bStructuresDirty = true;
    if (!m_bDeviceObjectsReady) {
        // Stored before the reset, which reads it to size the arrow grid.
        m_vVFSize = {N, N};
        hr = m_pPIV->OnCreateDevice(pDevice, pDesc);
        if (SUCCEEDED(hr)) {
            hr = ResetPIVResources(pDevice, pDesc);
        }
        if (FAILED(hr)) {
            // The velocimetry may fail without leaving a text, or the failure may come from the
            // arrow grid, so a general sentence stands in for an empty one.
            m_strLoadError = m_pPIV->GetLastError().empty() ? "The velocimetry could not be set up."
                                                             : m_pPIV->GetLastError();
            m_bImagesLoaded = false;
            return hr;
        }
    } else if (!(m_vVFSize == Int2{N, N})) {
        m_vVFSize = {N, N};
        m_pGridVB = nullptr;
        hr = CreateGridVertexBuffer(pDevice, N, N);
        if (FAILED(hr)) {
            m_strLoadError = "The arrow grid could not be created.";
            return hr;
        }
    }
    ReadEditBoxFloat(IDC_VF_SCALE, &m_fVFScale);
    // Moves the slider to the threshold the velocimetry holds. LoadList reads that slider
    // afterwards and sends it back, so without this step a load would replace the threshold by
    // whatever the slider last showed.
    ReadOutliersSliderFromPIV();
    return S_OK;
}

// Loads two images that belong to no list. Dropping the table and setting the count to 0 switches
// the stepping in UpdateField off. If the load fails, the list stays as it was.
HRESULT ParticleSystem2DFile::LoadImagePair(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                            const std::string& path0, const std::string& path1) {
    const HRESULT hr = LoadSequenceImages(pDevice, pDesc, path0, path1);
    if (FAILED(hr)) {
        return hr;
    }
    m_bSequencePaused = true;
    m_pImagePairs.clear();
    m_iPairCount = 0;
    m_iCurrentPair = 0;
    m_bStructuresDirty = true;
    return S_OK;
}

// Loads one image of the pair, the first for index 0 and the second for 1. Success does not mean
// that there is something to measure: m_bImagesLoaded follows IsLoaded. Once an image has been
// taken in this way, the list and its save names are dropped, since the pair no longer comes from
// them.
HRESULT ParticleSystem2DFile::LoadImage(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                        const std::string& path, int iIndex) {
    if (iIndex != 0 && iIndex != 1) {
        return E_INVALIDARG;
    }
    m_bImagesLoaded = false;
    m_bFieldValid = false;
    EnsurePIV();
    ApplyStoredParameters();
    HRESULT hr = m_pPIV->LoadSingleImage_Unsafe(pDevice, os::NormalizePath(path).c_str(), iIndex);
    if (FAILED(hr)) {
        m_strLoadError = m_pPIV->GetLastError();
        return hr;
    }
    m_iBlockSize = m_pPIV->GetBlockSize();
    const int s = m_pPIV->GetImageSize();
    m_vImageSize = {s, s};
    const int N = m_pPIV->GetGridSize();
    m_bImagesLoaded = m_pPIV->IsLoaded();
    if (m_bImagesLoaded) {
        m_bStructuresDirty = true;
    }
    if (!m_bDeviceObjectsReady) {
        m_vVFSize = {N, N};
        // The device objects wait until the velocimetry counts as loaded. Until then the ready
        // flag stays false, and the load of the other image comes through this branch again.
        if (m_bImagesLoaded) {
            hr = m_pPIV->OnCreateDevice(pDevice, pDesc);
            if (SUCCEEDED(hr)) {
                hr = ResetPIVResources(pDevice, pDesc);
            }
            if (FAILED(hr)) {
                m_bImagesLoaded = false;
                return hr;
            }
        }
    } else if (!(m_vVFSize == Int2{N, N})) {
        m_vVFSize = {N, N};
        m_pGridVB = nullptr;
        CreateGridVertexBuffer(pDevice, N, N);
    }
    if (m_bSavingSequence) {
        SetSequencePaused(true);
    }
    m_pSaveNames.clear();
    m_bSequencePaused = true;
    m_pImagePairs.clear();
    m_iPairCount = 0;
    m_iCurrentPair = 0;
    return S_OK;
}

// Loads the pair at m_iCurrentPair without moving the index; UpdateField advances it after a
// success. Lists of one pair succeed at once, as their images are already in place. The caller has
// to clear m_bFieldValid or find it cleared, which this method does before loading.
HRESULT ParticleSystem2DFile::LoadSequencePair(gfx::Device* pDevice) {
    if (!m_pPIV) {
        return E_FAIL;
    }
    if (m_iPairCount <= 1 || m_pImagePairs.empty()) {
        return S_OK;
    }
    // The clamp keeps a stale index inside the table; index is also what the warning prints,
    // counted from 0.
    const int index = std::clamp(m_iCurrentPair, 0, m_iPairCount - 1);
    const SeqImagePair& pair = m_pImagePairs[std::size_t(index)];
    m_bImagesLoaded = false;
    m_bFieldValid = false;
    ApplyStoredParameters();
    HRESULT hr = m_pPIV->Load2PIVImages_Unsafe(pDevice, os::NormalizePath(pair.image0).c_str(),
                                               os::NormalizePath(pair.image1).c_str());
    std::string reason = FAILED(hr) ? m_pPIV->GetLastError() : std::string();
    // The pairs of a sequence share the first pair's size: the field and its grid are not
    // rebuilt while stepping.
    if (SUCCEEDED(hr) && m_pPIV->GetImageSize() != m_vImageSize.x) {
        reason = fmt::format("\"{}\" is {} pixels wide; the sequence's images are {} pixels.",
                             pair.image0, m_pPIV->GetImageSize(), m_vImageSize.x);
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        m_iBlockSize = m_pPIV->GetBlockSize();
        m_bImagesLoaded = true;
        return S_OK;
    }
    // The last field stays shown: the pair shown before goes back into the velocimetry.
    const int shown = m_iCurrentPair - 1;
    // At index 0 shown is -1, and the range test leaves the restore out.
    if (shown >= 0 && shown < m_iPairCount) {
        const SeqImagePair& last = m_pImagePairs[std::size_t(shown)];
        ApplyStoredParameters();
        if (SUCCEEDED(m_pPIV->Load2PIVImages_Unsafe(pDevice, os::NormalizePath(last.image0).c_str(),
                                                    os::NormalizePath(last.image1).c_str()))) {
            m_bImagesLoaded = true;
        }
    }
    // After a failure UpdateField keeps the index and tries the same pair again, so without this
    // memory the box would come up over and over. The message returns when a different index fails
    // or a new list is loaded.
    if (m_iFailedPair != index) {
        m_iFailedPair = index;
        os::Modal().MessageBox(fmt::format("Could not load the image pair {} of the sequence:\n{}\n{}\n{}",
                                           index, pair.image0, pair.image1, reason),
                               "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    return FAILED(hr) ? hr : E_FAIL;
}

// Sets the sequence buttons from both the pause state and the pair count. SetSequencePaused looks
// at the pause state alone, so this version is used after a load, where the count may have
// changed.
void ParticleSystem2DFile::UpdateSequenceControls() {
    const bool many = m_iPairCount > 1;
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_STOP)) {
        p->SetEnabled(!m_bSequencePaused && many);
    }
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_START)) {
        p->SetEnabled(m_bSequencePaused && many);
    }
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_SAVE_SEQUENCE)) {
        p->SetEnabled(many);
    }
    SetLabelGrey(IDC_SEQUENCE_LABEL, many);
}

void ParticleSystem2DFile::ReadOutliersSliderFromPIV() {
    if (!m_pPIV) {
        return;
    }
    const float t = m_pPIV->GetOutliersThreshold();
    if (CDXUTSlider* p = m_SettingsDialog.GetSlider(IDC_OUTLIERS)) {
        // The inverse of SetOutliersThreshold: a threshold of 1 puts the slider at 50. The
        // fraction is cut off, so the slider moves in steps of 0.02.
        p->SetValue(int(t * 50.0f));
    }
    SetFloatLabel("Outliers threshold: deviation x", IDC_OUTLIERS_LABEL, t);
}

// Carries the dialog's values over to freshly loaded images. The outlier slider is the exception
// in direction: it is first set from the velocimetry and then read back, so those two calls must
// keep their order.
void ParticleSystem2DFile::ReapplyDialogValues() {
    SetRenderSimpleArrows(CheckState(IDC_SIMPLE_ARROWS, m_bSimpleArrows));
    for (int id : {IDC_FILTER_TYPE, IDC_FILTER_SIZE}) {
        if (CDXUTComboBox* p = m_SettingsDialog.GetComboBox(id)) {
            p->SetEnabled(true);
        }
    }
    SetLabelGrey(IDC_FILTER_TYPE_LABEL, true);
    SetLabelGrey(IDC_FILTER_SIZE_LABEL, true);
    SetBlockSizeLabel(m_iBlockSize);
    // Type and size are only remembered here. They reach the velocimetry through SetFilterType or
    // SetFilterSize, and take effect in the field with ApplyFilter.
    g_iFilterType = ComboData(IDC_FILTER_TYPE, 0) - 1;
    g_pFilterParams = std::make_unique<int[]>(1);
    g_pFilterParams[0] = ComboData(IDC_FILTER_SIZE, 3);
    ReadEditBoxFloat(IDC_VF_SCALE, &m_fVFScale);
    ReadOutliersSliderFromPIV();
    SetVectorLength(SliderValue(IDC_VECTOR_LENGTH, 50));
    SetOverlap(CheckState(IDC_OVERLAP, m_bOverlap));
    SetRemoveOutliers(CheckState(IDC_REMOVE_OUTLIERS, m_bRemoveOutliers));
    SetRemoveAverage(CheckState(IDC_REMOVE_AVERAGE, m_bRemoveAverage));
    SetOutliersThreshold(float(SliderValue(IDC_OUTLIERS, 50)));
    SetMeasurementError(SliderValue(IDC_MEAS_ERROR, 50));
}

// Asks for a file and loads it: 0 and 1 replace that image of the pair, 2 reads a list. The kind
// is the distance of the pressed button's id from IDC_IMAGE0. Cancelling the dialog leaves the
// images and the sequence untouched.
void ParticleSystem2DFile::OpenFile(int iKind) {
    m_iMiniWindowMode = ComboData(IDC_MINIWINDOW_MODE, m_iMiniWindowMode);
    if (CDXUTComboBox* p = m_SettingsDialog.GetComboBox(IDC_BACKGROUND)) {
        p->SetSelectedByIndex(unsigned(std::clamp(GetBackgroundMode(), 0, 6)));
    }
    SetBlockSizeLabel(m_iBlockSize);
    const char* pPath = nullptr;
    bool chosen = false;
    if (iKind == 0 || iKind == 1) {
        // The filter text holds pairs of description and patterns, each ended by a zero, with one
        // more zero to close the list. An uneven number of parts would shift the descriptions
        // against their patterns.
        chosen = FileDialog("Open image",
                            "All known images (*.png *.jpg *.bmp)\0*.png;*.jpg;*.bmp\0PNG files "
                            "(*.png)\0*.png\0JPG files (*.jpg)\0*.jpg\0BMP files (*.bmp)\0*.bmp\0\0",
                            false, &pPath);
    } else if (iKind == 2) {
        chosen = FileDialog("Open the file containing the names of sequence images",
                            "Sequence files (*.seq *.txt)\0*.seq;*.txt\0Sequnce files "
                            "(*.seq)\0*.seq\0Sequence files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0\0",
                            false, &pPath);
    } else {
        return;
    }
    if (!chosen || pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    // The list goes through LoadSequenceFile, not LoadProject, so here the ".seq" ending is
    // compared with regard to case.
    const HRESULT hr = iKind == 2 ? LoadSequenceFile(m_pd3dDevice, m_pBackBufferDesc, path)
                                  : LoadImage(m_pd3dDevice, m_pBackBufferDesc, path, iKind);
    if (FAILED(hr)) {
        os::Modal().MessageBox(m_strLoadError.empty() ? std::string("Could not load file")
                                                      : "Could not load file\n" + path + "\n" +
                                                            m_strLoadError,
                               "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
        for (int id : {IDC_STOP, IDC_START, IDC_SAVE_SEQUENCE}) {
            if (CDXUTButton* p = m_SettingsDialog.GetButton(id)) {
                p->SetEnabled(false);
            }
        }
        SetLabelGrey(IDC_SEQUENCE_LABEL, false);
        return;
    }
    if (iKind == 2) {
        UpdateSequenceControls();
    } else {
        // A single image has ended the sequence, so there is nothing left to start, stop or save
        // as one.
        for (int id : {IDC_STOP, IDC_START, IDC_SAVE_SEQUENCE}) {
            if (CDXUTButton* p = m_SettingsDialog.GetButton(id)) {
                p->SetEnabled(false);
            }
        }
        SetLabelGrey(IDC_SEQUENCE_LABEL, false);
    }
    ReapplyDialogValues();
}

// ---- output and run control ---------------------------------------------------------------

void ParticleSystem2DFile::SetSequencePaused(bool bPaused) {
    m_bSequencePaused = bPaused;
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_STOP)) {
        p->SetEnabled(!bPaused);
    }
    if (CDXUTButton* p = m_SettingsDialog.GetButton(IDC_START)) {
        p->SetEnabled(bPaused);
    }
    // Pausing ends a save run, whether the user pressed Stop or the list came to its end. Starting
    // does not begin one; StartSaveRun raises the flag itself.
    if (bPaused) {
        m_bSavingSequence = false;
    }
}

void ParticleSystem2DFile::SetSaveFormat32(bool bOn) {
    m_bSave32Bit = bOn;
    if (CDXUTCheckBox* p = m_SettingsDialog.GetCheckBox(IDC_SAVE_FORMAT)) {
        p->SetText(bOn ? "Saved texture fmt: 32" : "Saved texture fmt: 16");
    }
}

void ParticleSystem2DFile::SaveVF() {
    const char* pPath = nullptr;
    if (!FileDialog("Save sequence", "VF files (*.vf)\0*.vf\0\0", true, &pPath) || pPath == nullptr) {
        return;
    }
    if (m_pPIV) {
        m_pPIV->SaveVFAs(m_bSave32Bit, pPath);
    }
}

void ParticleSystem2DFile::SaveVFSequence() {
    if (m_iPairCount <= 1) {
        return;
    }
    const char* pPath = nullptr;
    if (!FileDialog("Save sequence", "VF files (*.vf)\0*.vf\0\0", true, &pPath) || pPath == nullptr) {
        return;
    }
    StartSaveRun(pPath);
}

// Begins writing one file per pair, driven by the normal stepping. Nothing is written here: the
// names are laid out, pair 0 is loaded, and UpdateField saves after each measurement until the
// list wraps. With fewer than two pairs the call does nothing.
void ParticleSystem2DFile::StartSaveRun(const std::string& chosen) {
    if (m_iPairCount <= 1) {
        return;
    }
    m_pSaveNames.clear();
    // The names are made in advance and share their index with the pairs, so UpdateField can pick
    // the name from the pair index alone.
    for (int i = 0; i < m_iPairCount; ++i) {
        m_pSaveNames.push_back(SeqSaveName(chosen, m_iPairCount, i));
    }
    m_bSavingSequence = true;
    // Lets a new run report its first write error again, even when an earlier run has already
    // shown one.
    m_bSaveErrorShown = false;
    SetSequencePaused(false);
    // The run measures pair 0 first, so that file i holds pair i whichever pair is shown now.
    m_iCurrentPair = 0;
    // Starts the delay count afresh, so pair 1 follows after a full waiting time.
    m_iFrameCounter = 0;
    if (m_pd3dDevice == nullptr || !m_pPIV || FAILED(LoadSequencePair(m_pd3dDevice))) {
        SetSequencePaused(true); // the warning has named the pair
        return;
    }
    // Index 0 with pair 0 loaded: the next step measures it and writes name 0 (as after a load).
    m_bFieldValid = false;
}

// ---- parameters ---------------------------------------------------------------------------

void ParticleSystem2DFile::ChangeStep() {
    // For settings that change the measurement itself. Clearing the flag makes the next step
    // process the images again; the particles and structures then have to follow the new field,
    // which ParticlesStep asks for.
    m_bFieldValid = false;
    ParticlesStep();
}

void ParticleSystem2DFile::ParticlesStep() {
    // For settings that leave the field as it is but change how it is traced, such as the
    // integration method or the value scale. The structures are marked for rebuilding, and
    // m_bAdvectPending requests a particle step even while advection is switched off.
    m_bStructuresDirty = true;
    if (!m_bAdvect && m_bAlignedSprites) {
        ResetParticles();
    }
    m_bAdvectPending = true;
}

void ParticleSystem2DFile::SetOverlap(bool b) {
    m_bOverlap = b;
    // The wish is remembered above even without a velocimetry object, and ApplyStoredParameters
    // sends it later. An unchanged value returns here, which spares the grid rebuild and a new
    // measurement.
    if (!m_pPIV || m_pPIV->GetOverlap() == b) {
        return;
    }
    m_pPIV->SetOverlap(b);
    // Overlap changes the number of cells, so the stored size, the arrow grid and m_f4FieldSize
    // all have to be renewed together. If one were missed, arrows and particles would read the
    // field at the wrong places.
    const int N = m_pPIV->GetGridSize();
    m_vVFSize = {N, N};
    m_pGridVB = nullptr;
    if (m_pd3dDevice != nullptr) {
        CreateGridVertexBuffer(m_pd3dDevice, N, N);
    }
    // The particles and the effects read the field's size.
    m_f4FieldSize = math::Vector4(float(N), float(N), 2.0f / float(N), 2.0f / float(N));
    ChangeStep();
}

void ParticleSystem2DFile::SetRemoveAverage(bool b) {
    m_bRemoveAverage = b;
    if (m_pPIV) {
        // There is no comparison with the old value, unlike in SetOverlap, so a call with the same
        // value also causes a new measurement. The grid size is not affected and needs no update.
        m_pPIV->SetRemoveAverage(b);
        ChangeStep();
    }
}

void ParticleSystem2DFile::SetRemoveOutliers(bool b) {
    m_bRemoveOutliers = b;
    if (m_pPIV) {
        m_pPIV->SetRemoveOutliers(b);
        ChangeStep();
    }
}

void ParticleSystem2DFile::SetOutliersThreshold(float v) {
    // The slider runs from 0 to 100, so the threshold runs from 0 to 2, with 1 at the middle
    // position.
    const float t = v / 50.0f;
    m_fOutliersThreshold = t;
    SetFloatLabel("Outliers threshold: deviation x", IDC_OUTLIERS_LABEL, t);
    if (m_pPIV) {
        m_pPIV->SetOutliersThreshold(t);
        ChangeStep();
    }
}

// Combines slider and exponent combo into one value. The combo stores its exponent plus 10, so its
// initial data of 4 means 10^-6, and the slider at 50 gives 0.5 x 10^-6 = 5e-7.
void ParticleSystem2DFile::SetMeasurementError(int s) {
    const float scale = PowerOfTen(ComboData(IDC_MEAS_ERROR_EXP, 4), 10);
    const float v = float(s) / 100.0f;
    // Returns when neither the slider position nor the power of ten has changed. The old slider
    // position is recovered by dividing the stored value by the old scale, so the shared scale
    // must not be updated before this test.
    if (int(100.0f * m_fMeasurementError / g_fMeasurementErrorScale) == s &&
        int(std::log10(g_fMeasurementErrorScale)) == int(std::log10(scale))) {
        return;
    }
    g_fMeasurementErrorScale = scale;
    os::DebugTrace("project should be changed\n");
    // The lower bound keeps the value above zero when the slider stands at 0.
    m_fMeasurementError = std::max(v * scale, 1e-20f);
    if (m_pPIV) {
        m_pPIV->SetMeasurementError(m_fMeasurementError);
        // The field is measured again only while outliers are being removed; otherwise the new
        // value just waits in the velocimetry.
        if (m_bRemoveOutliers) {
            ChangeStep();
        }
    }
    SetFloatLabel("Measurement error: ", IDC_MEAS_ERROR_LABEL, m_fMeasurementError);
}

// Works like SetMeasurementError, but the combo stores its exponent plus 6: data 10 means 10^4,
// and the slider at 50 gives 5000.
void ParticleSystem2DFile::SetVectorLength(int s) {
    const float scale = PowerOfTen(ComboData(IDC_VECTOR_LENGTH_EXP, 10), 6);
    const float v = float(s) / 100.0f;
    if (int(100.0f * m_fVectorLength / g_fVectorLengthScale) == s &&
        int(std::log10(g_fVectorLengthScale)) == int(std::log10(scale))) {
        return;
    }
    g_fVectorLengthScale = scale;
    os::DebugTrace("project should be changed\n");
    m_fVectorLength = v * scale;
    if (m_pPIV) {
        m_pPIV->SetVectorLength(m_fVectorLength);
        // The field is marked for processing but ParticlesStep is not called, so the stream
        // structures are not marked for rebuilding.
        m_bFieldValid = false;
    }
    SetFloatLabel("Vector Length", IDC_VECTOR_LENGTH_LABEL, m_fVectorLength);
}

// Halves the block size for 0 and doubles it for 1, between 8 and the image width. In a 512 pixel
// image, 256 goes up to 512 and then stays there. The block size decides the cell count, so grid,
// stored sizes and shader values are renewed as in SetOverlap.
void ParticleSystem2DFile::ChangeBlockSize(int d) {
    if (!m_pPIV || !m_pPIV->IsLoaded()) {
        return;
    }
    if (d == 0) {
        m_iBlockSize = std::max(m_iBlockSize >> 1, 8);
    } else if (d == 1) {
        m_iBlockSize = std::min(m_iBlockSize * 2, m_vImageSize.x);
    }
    m_pPIV->SetBlockSize(m_iBlockSize);
    // The velocimetry has the last word on the size, and the label and the next step build on its
    // value.
    m_iBlockSize = m_pPIV->GetBlockSize();
    m_pGridVB = nullptr;
    const int N = m_pPIV->GetGridSize();
    m_vVFSize = {N, N};
    if (m_pd3dDevice != nullptr) {
        CreateGridVertexBuffer(m_pd3dDevice, N, N);
    }
    m_f4FieldSize = math::Vector4(float(N), float(N), 2.0f / float(N), 2.0f / float(N));
    SetBlockSizeLabel(m_iBlockSize);
    ChangeStep();
}

void ParticleSystem2DFile::SetIntegrationMethod(int iData) {
    m_bEmbeddedRK = iData != 0;
    ParticlesStep();
}

void ParticleSystem2DFile::ReadVFScale() {
    ReadEditBoxFloat(IDC_VF_SCALE, &m_fVFScale);
    ParticlesStep();
}

void ParticleSystem2DFile::SetRenderSimpleArrows(bool b) {
    m_bSimpleArrows = b;
    if (CDXUTComboBox* p = m_SettingsDialog.GetComboBox(IDC_INTEGRATION)) {
        // Plain arrows are drawn straight from the field and no particle is integrated, so the
        // integration method and the error settings have no effect and are greyed out.
        p->SetEnabled(!b);
    }
    if (CDXUTCheckBox* p = m_SettingsDialog.GetCheckBox(IDC_SHOW_RK_ERROR)) {
        p->SetEnabled(!b);
    }
    if (CDXUTSlider* p = m_SettingsDialog.GetSlider(IDC_MAX_ERROR)) {
        p->SetEnabled(!b);
    }
    for (int id : {IDC_INTEGRATION_LABEL, IDC_MAX_ERROR_LABEL}) {
        if (CDXUTStatic* p = m_SettingsDialog.GetStatic(id)) {
            p->SetTextColor(GreyLevel(0.6f + 0.4f * (b ? 0.0f : 1.0f)));
        }
    }
}

// Takes the combo's data, where 0 is no filter, and stores it less one. Choosing box or Gauss only
// hands the filter to the velocimetry and enables the Apply button; the field is filtered once the
// user presses it. Choosing no filter switches filtering off at once. Without images the choice is
// ignored.
void ParticleSystem2DFile::SetFilterType(int iData) {
    if (!m_bImagesLoaded) {
        return;
    }
    const int type = iData - 1;
    if (type == g_iFilterType) {
        return;
    }
    g_pFilterParams = std::make_unique<int[]>(1);
    g_pFilterParams[0] = ComboData(IDC_FILTER_SIZE, 3);
    CDXUTButton* pApply = m_SettingsDialog.GetButton(IDC_APPLY_FILTER);
    if (iData == 1 || iData == 2) {
        g_iFilterType = type;
        SetPIVFilter(nullptr, 0, g_pFilterParams.get(), 1, type);
        // The button follows what the velocimetry reports after the call, so a filter it did not
        // accept cannot be applied.
        if (pApply != nullptr) {
            pApply->SetEnabled(IsFilterSet());
        }
    } else {
        g_iFilterType = -1;
        if (pApply != nullptr) {
            pApply->SetEnabled(false);
        }
        SetPIVFilter(nullptr, 0, nullptr, 0, -1);
    }
}

void ParticleSystem2DFile::SetFilterSize(int size) {
    if (!m_bImagesLoaded || size == GetFilterSize()) {
        return;
    }
    // The size is stored even when no filter type is chosen.
    g_pFilterParams = std::make_unique<int[]>(1);
    g_pFilterParams[0] = size;
    CDXUTButton* pApply = m_SettingsDialog.GetButton(IDC_APPLY_FILTER);
    if (g_iFilterType == -1) {
        if (pApply != nullptr) {
            pApply->SetEnabled(false);
        }
        return;
    }
    SetPIVFilter(nullptr, 0, g_pFilterParams.get(), 1, g_iFilterType);
    if (pApply != nullptr) {
        pApply->SetEnabled(IsFilterSet());
    }
}

// Hands a filter to the velocimetry if it differs from the one set there. A change of type passes
// a null kernel and ignores pKernel, which is used only when the type stays and the size changes.
// A type other than 0 and 1 disables filtering and has the field measured again.
void ParticleSystem2DFile::SetPIVFilter(const float* pKernel, int kernelCount, const int* pParams,
                                        int paramCount, int type) {
    if (!m_pPIV) {
        return;
    }
    auto switchOff = [this]() {
        m_pPIV->EnableFilter(false);
        m_bFieldValid = false;
        m_bStructuresDirty = true;
    };
    const int current = m_pPIV->GetFilterType();
    if (current != type) {
        if (type == 0 || type == 1) {
            m_pPIV->SetFilter(nullptr, 0, pParams, paramCount, type);
        } else {
            switchOff();
        }
        return;
    }
    const int size = m_pPIV->GetFilterSize();
    // Same type and same size means nothing to do. A null pParams is compared as size 3.
    if (pParams != nullptr ? size == pParams[0] : size == 3) {
        return;
    }
    if (type == -1) {
        switchOff();
    } else {
        m_pPIV->SetFilter(pKernel, kernelCount, pParams, paramCount, type);
    }
}

void ParticleSystem2DFile::ApplyFilter() {
    if (m_pPIV) {
        // If no filter is set, this call disables filtering instead of enabling it, and the field
        // is measured afresh in both cases.
        m_pPIV->EnableFilter(m_pPIV->IsFilterSet());
        ChangeStep();
    }
}

// Without a velocimetry object the answers are those of no filter: type -1 and size 0.
int ParticleSystem2DFile::GetFilterType() const { return m_pPIV ? m_pPIV->GetFilterType() : -1; }
int ParticleSystem2DFile::GetFilterSize() const { return m_pPIV ? m_pPIV->GetFilterSize() : 0; }
bool ParticleSystem2DFile::IsFilterSet() const { return m_pPIV && m_pPIV->IsFilterSet(); }
bool ParticleSystem2DFile::GetFilteredTexture(gfx::Texture** ppTexture) {
    if (!m_pPIV) {
        *ppTexture = nullptr;
        return false;
    }
    return m_pPIV->GetFilteredTexture(ppTexture);
}

void ParticleSystem2DFile::SetShowRKError(bool bOn) {
    m_bShowRKError = bOn;
    if (bOn && !m_bUseColor) {
        os::Modal().MessageBox("Make sure 'Use color' is enabled.", "Warning",
                               os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    // Copies the backup over the particle colours when the error display ends, provided both
    // surfaces exist.
    if (!bOn && m_pd3dDevice != nullptr && m_pColorBackupSurface && m_pColorSurface) {
        m_pd3dDevice->UpdateSurface(m_pColorBackupSurface, nullptr, m_pColorSurface, nullptr);
    }
}

void ParticleSystem2DFile::SetMaxError(int iSlider) {
    // The slider's 1 to 1000 becomes 0.00001 to 0.01; the label shows the slider number as the
    // multiple of 10^-5.
    m_fMaxError = float(iSlider) * 1e-5f;
    if (CDXUTStatic* p = m_SettingsDialog.GetStatic(IDC_MAX_ERROR_LABEL)) {
        p->SetText(fmt::format("Max Error 10^-5 * {}", iSlider));
    }
}

void ParticleSystem2DFile::SetFloatLabel(const char* pText, int nControlID, float fValue) {
    if (CDXUTStatic* p = m_SettingsDialog.GetStatic(nControlID)) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%s %g", pText, double(fValue));
        p->SetText(buffer);
    }
}

void ParticleSystem2DFile::SetBlockSizeLabel(int iValue) {
    if (CDXUTStatic* p = m_SettingsDialog.GetStatic(IDC_BLOCK_SIZE_LABEL)) {
        p->SetText(fmt::format("Block size {}", iValue));
    }
}

// Reads a combo's selection as a small integer. The number was stored in the item's data pointer
// by InitGUI, and the mask keeps it within 0 to 255, which is why exponents are stored with an
// offset that makes them non-negative. A missing or empty combo gives the fallback. The const_cast
// is needed because the dialog is reached through a const method.
int ParticleSystem2DFile::ComboData(int nControlID, int fallback) const {
    auto& dialog = const_cast<CDXUTDialog&>(m_SettingsDialog);
    if (CDXUTComboBox* p = dialog.GetComboBox(nControlID)) {
        if (p->GetNumItems() > 0) {
            return int(reinterpret_cast<std::intptr_t>(p->GetSelectedData()) & 0xFF);
        }
    }
    return fallback;
}

int ParticleSystem2DFile::SliderValue(int nControlID, int fallback) const {
    auto& dialog = const_cast<CDXUTDialog&>(m_SettingsDialog);
    CDXUTSlider* p = dialog.GetSlider(nControlID);
    return p != nullptr ? p->GetValue() : fallback;
}

bool ParticleSystem2DFile::CheckState(int nControlID, bool fallback) const {
    auto& dialog = const_cast<CDXUTDialog&>(m_SettingsDialog);
    CDXUTCheckBox* p = dialog.GetCheckBox(nControlID);
    return p != nullptr ? p->GetChecked() : fallback;
}

void ParticleSystem2DFile::SetLabelGrey(int nControlID, bool bWhite) {
    if (CDXUTStatic* p = m_SettingsDialog.GetStatic(nControlID)) {
        p->SetTextColor(bWhite ? kWhite : kGrey);
    }
}

// ---- stepping -----------------------------------------------------------------------------

void ParticleSystem2DFile::BeginOffscreen(gfx::Device* pDevice) {
    // Opens a scene for passes that draw into textures. Depth is unbound because Direct3D 9 does
    // not allow a depth surface smaller than the render target. Each call must be matched by
    // EndOffscreen, which ends the scene.
    pDevice->BeginScene();
    pDevice->SetDepthStencilSurface(nullptr);
}

void ParticleSystem2DFile::EndOffscreen(gfx::Device* pDevice) {
    // The back buffer and its depth surface return before the scene closes, so the normal
    // rendering that follows finds the targets it expects.
    if (m_pBackBufferSurface) {
        pDevice->SetRenderTarget(0, m_pBackBufferSurface);
    }
    pDevice->SetDepthStencilSurface(m_pBackBufferDS);
    pDevice->EndScene();
}

// Measures the field and takes over its textures. GetResultTexture writes m_bFieldValid through
// the pointer, so a failed measurement leaves the field marked as invalid and the next step tries
// again. The 16-bit range comes along with the statistics texture, and the two are passed to the
// shaders together.
void ParticleSystem2DFile::ProcessField(gfx::Device* pDevice) {
    m_pPIV->Process(pDevice);
    m_pVFTexture = m_pPIV->GetResultTexture(&m_bFieldValid);
    m_pStatisticsTexture = m_pPIV->GetStatisticsTexture(&m_f16BitRange);
}


// Advances the sequence when its time has come, measures the field if it is out of date, and
// writes it to a file during a save run. Returns true when a measurement was run. With three pairs
// the index goes 0, 1, 2, 3 while pairs 0, 1 and 2 are shown; at 3 it wraps to 0.
bool ParticleSystem2DFile::UpdateField() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || !m_pPIV) {
        return false;
    }
    if (m_iPairCount > 1) {
        // While paused the index stays put, but a changed setting is still measured further down.
        if (m_iCurrentPair > 0 && !m_bSequencePaused) {
            // The delay counts calls, not time. It is 100 less the speed slider, so full speed
            // moves on at each call.
            if (m_iFrameCounter < m_iSequenceDelay) {
                ++m_iFrameCounter;
            } else {
                m_iFrameCounter = 0;
                if (m_iCurrentPair > m_iPairCount - 1) {
                    m_iCurrentPair = 0;
                    // The last pair has been measured and saved by the time the index wraps, so
                    // the run can end here. Pair 0 is loaded again below, but it is not written a
                    // second time because the saving flag is already down.
                    if (m_bSavingSequence) {
                        SetSequencePaused(true);
                    }
                }
                if (FAILED(LoadSequencePair(pDevice))) {
                    return false;
                }
                // Advanced only after a successful load. The index is again one past the pair that
                // is about to be measured, which the file name below depends on.
                ++m_iCurrentPair;
                m_bFieldValid = false;
            }
        } else if (m_iCurrentPair == 0) {
            m_iCurrentPair = 1;
            m_bFieldValid = false;
        }
    }
    bool changed = false;
    if (!m_bFieldValid && m_bImagesLoaded) {
        ProcessField(pDevice);
        changed = true;
        // The pair just measured is one below the index, so pair 0 goes to name 0. Outside a list
        // the index is 0 and the range test rejects -1.
        const int name = m_iCurrentPair - 1;
        if (m_bSavingSequence && name >= 0 && name < int(m_pSaveNames.size())) {
            os::ModalService& previous = os::Modal();
            FirstMessageOnly once(previous, m_bSaveErrorShown);
            // The wrapper lives on the stack, so the earlier service must be back in place before
            // this block ends, or later messages would go to a destroyed object.
            os::SetModal(&once);
            m_pPIV->SaveVFAs(m_bSave32Bit, m_pSaveNames[std::size_t(name)].c_str());
            os::SetModal(&previous);
        }
    }
    return changed;
}

// A 512 pixel image measured on 64 cells gives 0.125, so a shift of 8 pixels moves a particle by
// one cell. Before sizes are known the factor is 1.
float ParticleSystem2DFile::CellsPerPixel() const {
    // The field holds displacements in pixels; the passes count in cells, so that a particle
    // moves with the image content (a shift of d pixels per unit time crosses d / image width of
    // the field).
    return m_vImageSize.x > 0 && m_vVFSize.x > 0 ? float(m_vVFSize.x) / float(m_vImageSize.x)
                                                 : 1.0f;
}

// The technique's passes come in pairs, the odd one also writing directions: 0 and 1 for Euler, 2
// and 3 for the embedded method, 4 and 5 when its error is shown as colour. The error variant
// needs the colour option, since there would be nothing to show it with.
int ParticleSystem2DFile::AdvectPass(bool bComputeDirections) const {
    int pass = 0;
    if (m_bEmbeddedRK) {
        pass = (m_bShowRKError && m_bUseColor) ? 4 : 2;
    }
    return pass + (bComputeDirections ? 1 : 0);
}

void ParticleSystem2DFile::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    if (pDevice == nullptr || !m_pParticleEffect || !m_AdvectFx.tAdvect2DPIV || !m_pVFTexture) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DFile::Advect");
    const int pass = AdvectPass(bComputeDirections);
    // Positions are read from one texture and written to the other, because a texture cannot be
    // sampled while it is the render target. The second target is bound only for passes that write
    // directions.
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    if (bComputeDirections) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[1 - m_iDirectionIndex]);
    }
    gfx::Effect* e = m_pParticleEffect;
    const Advect2DHandles& h = m_AdvectFx;
    e->SetTechnique(h.tAdvect2DPIV);
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tVField2D, m_pVFTexture);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetTexture(h.texStatisticsP, m_pStatisticsTexture);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetFloat(h.f16BitRangeP, m_f16BitRange);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    // Converts the field's pixel displacements to cells on top of the user's scale;
    // AdvectStructures uses the same product, so particles and stream lines follow the same paths.
    e->SetFloat(h.fVFPIVscale, m_fVFScale * CellsPerPixel());
    e->SetFloat(h.fMaxError, m_fMaxError);
    DrawQuadPass(pDevice, e, unsigned(pass));
    if (bComputeDirections) {
        // The direction pair is swapped here, so the index now names the texture just written. The
        // position index is not changed in this method. The second target is released so that
        // later single-target passes do not write to it.
        m_iDirectionIndex = 1 - m_iDirectionIndex;
        pDevice->SetRenderTarget(1, nullptr);
    }
    if (m_bShowRKError && m_bUseColor && m_bEmbeddedRK) {
        ExtractColors();
    }
}

HRESULT ParticleSystem2DFile::RestartParticles() { return InitParticles(true); }

// ---- frame --------------------------------------------------------------------------------

void ParticleSystem2DFile::OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) {
    if (!m_bImagesLoaded || pDevice == nullptr || !m_pPIV) {
        return;
    }
    if (m_bSimpleArrows && !DrawsStructures()) {
        BeginOffscreen(pDevice);
        UpdateField();
        EndOffscreen(pDevice);
    } else {
        if (!m_bAdvect) {
            if (m_iPairCount > 1 && m_iCurrentPair == 0) {
                // With advection stopped, pair 0 is marked as shown. Filling the counter to the
                // delay lets the sequence move on at the first step after it resumes, without
                // waiting again.
                m_iFrameCounter = m_iSequenceDelay;
                m_iCurrentPair = 1;
                m_bStructuresDirty = true;
            }
            // Changes made while advection is stopped still have to reach the screen, so the
            // measurement is run directly, without stepping the sequence.
            if (!m_bFieldValid) {
                BeginOffscreen(pDevice);
                ProcessField(pDevice);
                EndOffscreen(pDevice);
            }
        }
        ParticleSystem::OnFrameMove(pDevice, fTime, fElapsedTime);
    }
    // Modes 5 and 6 are plain white and no background, so the velocimetry has no view for them. If
    // it cannot supply another view, the mode falls back to 6 and the request is not repeated each
    // frame.
    if (m_iBackgroundMode != 5 && m_iBackgroundMode != 6) {
        m_pBackgroundTexture = m_pPIV->GetViewTexture(&m_bFieldValid, m_iBackgroundMode);
        if (m_pBackgroundTexture == nullptr) {
            m_iBackgroundMode = 6;
        }
    }
    if (m_bFieldValid && m_bUseColor) {
        if (m_iGeometryColorMode != 5 && m_iGeometryColorMode != 6) {
            m_pGeometryColorTexture = m_pPIV->GetViewTexture(&m_bFieldValid, m_iGeometryColorMode);
            if (m_pGeometryColorTexture == nullptr) {
                m_iGeometryColorMode = 6;
            }
        }
        // Particle colours are filled in here unless the error display supplies them: Advect calls
        // ExtractColors in that case, and this pass would paint over the result.
        if (!m_bSimpleArrows && !DrawsStructures() && !(m_bShowRKError && m_bEmbeddedRK)) {
            BeginOffscreen(pDevice);
            ComputeParticleColors();
            EndOffscreen(pDevice);
        }
    }
}

// The background and the mini window are drawn first, so the flow lies on top. Plain arrows
// replace the particles, while particles and structures may both be drawn in one frame. Before
// images are loaded just the geometry appears.
void ParticleSystem2DFile::OnFrameRender(gfx::Device* pDevice, double, float) {
    RenderGeometry(pDevice);
    if (!m_bImagesLoaded) {
        return;
    }
    if (m_bSimpleArrows && !DrawsStructures()) {
        RenderArrows();
        return;
    }
    if (m_bFieldValid) {
        if (DrawsParticles()) {
            RenderParticles(pDevice);
        }
        if (DrawsStructures()) {
            RenderStructures(pDevice);
        }
    }
}

// ---- rendering ----------------------------------------------------------------------------

void ParticleSystem2DFile::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
    if (!m_bImagesLoaded || pDevice == nullptr || !m_pPIV) {
        return;
    }
    if (m_iBackgroundMode != 6) {
        RenderBackground(pDevice);
    }
    if (m_bMiniWindow && m_iMiniWindowMode != 6 && m_iMiniWindowMode != 5) {
        gfx::Texture* pTexture = m_pPIV->GetViewTexture(&m_bFieldValid, m_iMiniWindowMode);
        if (pTexture != nullptr) {
            RenderMiniWindow(pDevice, pTexture, gfx::EffectHandle());
        } else {
            // A view the velocimetry cannot give turns the mini window's mode to 6, which hides it
            // until the user selects another one.
            m_iMiniWindowMode = 6;
        }
    }
}

void ParticleSystem2DFile::RenderBackground(gfx::Device* pDevice) {
    if (!m_pVisualizerEffect || !m_pQuadVB || (m_iBackgroundMode != 5 && !m_pBackgroundTexture)) {
        return;
    }
    gfx::Effect* e = m_pVisualizerEffect;
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // The quad has 20 bytes per vertex: three floats of position and two of texture coordinates,
    // as the vertex format above says.
    pDevice->SetStreamSource(0, m_pQuadVB, 0, 20);
    e->SetFloat(m_VisFx.fVectorLength, m_fVectorLength);
    e->SetMatrix(m_VisFx.mModelViewProj, m_mWorldViewProj);
    e->SetTechnique(m_VisFx.tView);
    if (m_iBackgroundMode != 5) {
        e->SetTexture(m_VisFx.tex0, m_pBackgroundTexture);
    }
    // Pass 1 is the white background and needs no texture; pass 0 shows the view in tex0.
    DrawQuadPass(pDevice, e, m_iBackgroundMode == 5 ? 1u : 0u);
}

// Draws the field as one sprite per cell: the grid's points go through the arrow technique, which
// gets the field, its statistics and the arrow image. It returns quietly while the field is
// invalid, so an outdated field is not shown. Particle textures are not used.
void ParticleSystem2DFile::RenderArrows() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (!m_bFieldValid || !m_bSimpleArrows || pDevice == nullptr || !m_pVisualizerEffect ||
        !m_pGridVB || !m_pVFTexture) {
        return;
    }
    const float N = float(std::max(m_vVFSize.x, 1));
    gfx::Effect* e = m_pVisualizerEffect;
    const VisualizerHandles& h = m_VisFx;
    pDevice->SetFVF(gfx::FVF_XYZ);
    pDevice->SetStreamSource(0, m_pGridVB, 0, 12);
    e->SetTechnique(h.tRenderArrows);
    e->SetTexture(h.tex1, m_pVFTexture);
    e->SetFloat(h.fVectorLength, m_fVectorLength);
    e->SetFloat(h.f16BitRange, m_f16BitRange);
    e->SetTexture(h.texStatistics, m_pStatisticsTexture);
    e->SetTexture(h.tSpriteTex, m_pArrowTexture);
    e->SetMatrixTranspose(h.mModelViewProj, m_mWorldViewProj);
    e->SetMatrixTranspose(h.mModelView, m_mWorldView);
    e->SetVector(h.vViewportSize,
                 math::Vector4(float(m_iBackBufferWidth), float(m_iBackBufferHeight), 0.0f, 0.0f));
    e->SetVector(h.vVectorFieldSize, math::Vector4(1.8f / N, 1.0f / N, 1.0f / N, 1.0f / N));
    // Pass 0 is used without a colour source, 1 for white, and 2 or 3 take the colour from a view
    // texture, depending on the middle point option. The mode is tested for 5 first, so white is
    // used even when the colour option is off.
    unsigned pass = 0;
    if (m_iGeometryColorMode == 5) {
        pass = 1;
    } else if (m_iGeometryColorMode == 6 || !m_bUseColor || !m_pGeometryColorTexture) {
        pass = 0;
    } else {
        e->SetTexture(h.tex0, m_pGeometryColorTexture);
        pass = m_bMiddlePointColor ? 2 : 3;
    }
    unsigned passes = 0;
    if (FAILED(e->Begin(&passes, 0))) {
        return;
    }
    // A pass number the technique does not have is skipped, and End is still reached, so Begin is
    // closed in each case.
    if (pass < passes && SUCCEEDED(e->BeginPass(pass))) {
        // One point for each vertex of the grid buffer. The count must match the size given to
        // CreateGridVertexBuffer, so m_vVFSize and the buffer are changed together.
        pDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0,
                               std::uint32_t(m_vVFSize.x) * std::uint32_t(m_vVFSize.x));
        e->EndPass();
    }
    e->End();
}

// Fills the colour texture with one texel per particle by drawing a quad over it. The position
// texture tells the shader where each particle is, so pass 0 can look up the view's colour there.
// Pass 1 writes one constant colour, 1 for white and 0 otherwise. It must run between
// BeginOffscreen and EndOffscreen.
void ParticleSystem2DFile::ComputeParticleColors() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || !m_pVisualizerEffect || !m_pColorSurface || !m_pQuadVB) {
        return;
    }
    const float c = m_iGeometryColorMode == 5 ? 1.0f : 0.0f;
    gfx::Effect* e = m_pVisualizerEffect;
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    pDevice->SetStreamSource(0, m_pQuadVB, 0, 20);
    pDevice->SetRenderTarget(0, m_pColorSurface);
    e->SetTechnique(m_VisFx.tPointsColor);
    e->SetTexture(m_VisFx.tex1, m_pPositionTexture[m_iPositionIndex]);
    unsigned pass = 1;
    if (m_iGeometryColorMode != 5 && m_iGeometryColorMode != 6 && m_pGeometryColorTexture) {
        e->SetTexture(m_VisFx.tex0, m_pGeometryColorTexture);
        pass = 0;
    } else {
        e->SetVector(m_VisFx.vConstColor, math::Vector4(c, c, c, c));
    }
    DrawQuadPass(pDevice, e, pass);
}

// ---- stream structures --------------------------------------------------------------------

HRESULT ParticleSystem2DFile::CreateStructures() {
    if (!m_bLoaded) {
        return S_OK;
    }
    return ParticleSystem::CreateStructures();
}

// Traces the stream structures through the current field. Start positions go into slot 0, then
// each step computes the next positions from the last ones and copies them to the following slot.
// Shader values are set once before the loop, as they do not change between steps.
void ParticleSystem2DFile::AdvectStructures(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLinePositionSurface ||
        !m_pLineStepTexture || m_iStructureLength <= 0 || !m_pVFTexture ||
        !m_StructureFx.tAdvect2DPIV) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DFile::AdvectStructures");
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    gfx::Effect* e = m_pStreamLinesEffect;
    const Structure2DHandles& h = m_StructureFx;
    e->SetTexture(h.tVField2D, m_pVFTexture);
    e->SetTexture(h.texStatisticsLD, m_pStatisticsTexture);
    e->SetFloat(h.f16BitRangeLD, m_f16BitRange);
    e->SetVector(h.f4FieldSizeLD, m_f4FieldSize);
    e->SetFloat(h.fLineStepSize, m_fStepSize);
    e->SetFloat(h.fVFPIVscaleLD, m_fVFScale * CellsPerPixel());
    e->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);
    CopyToLineTexture(pDevice, 0, 1, m_pLinePositionSurface, m_pLineStartTexture);
    // A structure of length 4 has its start plus three steps, 0 to 2, which fill slots 1 to 3. A
    // length of 1 keeps just the start positions.
    for (int step = 0; step + 1 < m_iStructureLength; ++step) {
        AdvectStructureStep(pDevice, step);
        CopyToLineTexture(pDevice, step + 1, 0, m_pLinePositionSurface, m_pLineStepTexture);
    }
    // The copies and steps have changed the render target, so the back buffer is bound again for
    // whatever is drawn next.
    if (m_pBackBufferSurface) {
        pDevice->SetRenderTarget(0, m_pBackBufferSurface);
    }
}

void ParticleSystem2DFile::AdvectStructureStep(gfx::Device* pDevice, int iStep) {
    StepLineTiles(pDevice, iStep, m_StructureFx.tAdvect2DPIV);
}

// Picks the technique's pass from style and colour mode. Style 0 uses 0 when shaded and otherwise
// 1 to 3; style 1 uses 4 to 6 and ignores shading. Within a group the order is white, black, view
// texture: style 1 with a view texture gives 2 + 4 = 6.
int ParticleSystem2DFile::GetStructurePass() const {
    const int k = m_iGeometryColorMode == 5 ? 0 : m_iGeometryColorMode == 6 ? 1 : 2;
    switch (m_iStructureStyle) {
    case 0: return m_bShadedLines ? 0 : k + 1;
    case 1: return k + 4;
    default: return 0;
    }
}

void ParticleSystem2DFile::RenderStructures(gfx::Device* pDevice) {
    const int length = m_iStructureLength;
    if (pDevice == nullptr || !m_pStreamLinesEffect || !m_pLineVB || !m_pLinePositionTexture ||
        length <= 0 || !m_StructureFx.tStreamDisplace2DPIV) {
        return;
    }
    gfx::Effect* e = m_pStreamLinesEffect;
    const StreamLineEffectHandles& h = m_StreamLineFx;
    pDevice->SetFVF(gfx::FVF_XYZ);
    pDevice->SetStreamSource(0, m_pLineVB, 0, 12);
    e->SetTechnique(m_StructureFx.tStreamDisplace2DPIV);
    e->SetFloat(m_StructureFx.f16BitRangeLD, m_f16BitRange);
    e->SetTexture(h.tPosTexture, m_pLinePositionTexture);
    e->SetTexture(h.tSpriteTex, m_pSpriteTexture.GetTexture());
    e->SetTexture(m_StructureFx.tVField2D, m_pVFTexture);
    // The colour source follows the mode; it is never left pointing at a texture of a pair or a
    // device that is gone.
    if (m_bShadedLines && m_iStructureStyle != 1) {
        // The same slot carries the reflection image for shaded lines and the view texture for
        // coloured ones. The condition has to agree with GetStructurePass, where style 1 takes no
        // notice of shading.
        e->SetTexture(h.tReflectTextureLD, m_pReflectTexture);
    } else if (m_iGeometryColorMode != 5 && m_iGeometryColorMode != 6) {
        e->SetTexture(h.tReflectTextureLD, m_pGeometryColorTexture);
    } else {
        e->SetTexture(h.tReflectTextureLD, nullptr);
    }
    e->SetTexture(m_StructureFx.texStatisticsLD, m_pStatisticsTexture);
    e->SetMatrixTranspose(h.mViewLD, m_mWorldView);
    e->SetMatrixTranspose(h.mViewProjLD, m_mWorldViewProj);
    e->SetVector(h.fScale, math::Vector4(m_fBallRibbonSize, m_fCurlScale, 0.0f, 0.0f));
    DrawStructureTiles(pDevice, e, h.f4LineOffset, unsigned(GetStructurePass()), length,
                       m_iStructureStyle == 1);
    // Unbound again after drawing, so the effect holds no reference to a view texture when the
    // velocimetry or the device releases it.
    e->SetTexture(h.tReflectTextureLD, nullptr);
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

// ---- settings dialog ----------------------------------------------------------------------

void ParticleSystem2DFile::SetDrawMode(int iMode) {
    ParticleSystem::SetDrawMode(iMode);
    // Whether the arrow and middle point boxes are visible depends on whether particles are drawn,
    // so the page is laid out again after a change of mode.
    ShowSettingsPage(m_iSettingsPage);
}

void ParticleSystem2DFile::SetMiniWindow(bool bOn) {
    m_bMiniWindow = bOn;
    if (CDXUTComboBox* p = m_SettingsDialog.GetComboBox(IDC_MINIWINDOW_MODE)) {
        p->SetEnabled(bOn);
    }
    if (CDXUTStatic* p = m_SettingsDialog.GetStatic(IDC_MINIWINDOW_LABEL)) {
        p->SetTextColor(GreyLevel(0.6f + 0.4f * (bOn ? 1.0f : 0.0f)));
    }
}

// Builds the whole settings dialog: the controls of the four pages share one surface, and
// ShowSettingsPage decides which are visible. Existing controls are removed first, so a second
// call does not double them. The labels are computed last, from the initial slider and combo
// values, so text and settings agree from the start.
void ParticleSystem2DFile::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(650, 180);
    m_SettingsDialog.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()).substr(0, 256));
    m_SettingsDialog.RemoveAllControls();
    CDXUTDialog& d = m_SettingsDialog;
    auto wrap = [&d](int id, DWORD format = DT_WORDBREAK) {
        if (CDXUTStatic* p = d.GetStatic(id)) {
            if (CDXUTElement* pElement = p->GetElement(0)) {
                pElement->dwTextFormat = format;
            }
        }
    };
    // Adds a combo whose items carry small integers in their data pointers. ComboData and
    // OnGUIEvent read them back with a mask of 0xFF, so values must lie between 0 and 255. The
    // first item is added first and the items keep the order given.
    auto combo = [&d](int id, int x, int y, int w, int h, UINT drop,
                      std::initializer_list<std::pair<const char*, int>> items) {
        CDXUTComboBox* p = nullptr;
        d.AddComboBox(id, x, y, w, h, 0, false, &p);
        if (p != nullptr) {
            p->SetDropHeight(drop);
            for (const auto& [text, data] : items) {
                p->AddItem(text, reinterpret_cast<void*>(std::intptr_t(data)));
            }
        }
        return p;
    };
    // The four page buttons form one radio group. OnGUIEvent takes the page number from the id's
    // distance to IDC_PAGE_LOADING, so their ids must stay consecutive and in this order.
    d.AddRadioButton(IDC_PAGE_LOADING, 1, "Loading", 10, 5, 100, 22, true);
    d.AddRadioButton(IDC_PAGE_VISUALIZATION, 1, "Visualization", 115, 5, 100, 22, false);
    d.AddRadioButton(IDC_PAGE_PIV, 1, "PIV-parameters", 220, 5, 110, 22, false);
    d.AddRadioButton(IDC_PAGE_FILTERING, 1, "Filtering", 335, 5, 80, 22, false);
    d.AddStatic(IDC_LOAD_LABEL, "Load Images:", 10, 50, 80, 22);
    wrap(IDC_LOAD_LABEL);
    d.AddButton(IDC_IMAGE0, "Image0", 95, 50, 125, 22);
    d.AddButton(IDC_IMAGE1, "Image1", 95, 74, 125, 22);
    d.AddButton(IDC_SEQUENCE, "Sequence", 95, 98, 125, 22);
    d.AddStatic(IDC_SEQUENCE_LABEL, "Sequence", 10, 122, 80, 22);
    wrap(IDC_SEQUENCE_LABEL);
    d.AddButton(IDC_STOP, "Stop", 95, 122, 60, 22);
    d.AddButton(IDC_START, "Start", 160, 122, 60, 22);
    d.AddCheckBox(IDC_SAVE_FORMAT, "Saved texture fmt: 32", 385, 44, 170, 22, true);
    d.AddButton(IDC_SAVE_SEQUENCE, "Save VF sequence", 385, 74, 125, 22);
    d.AddButton(IDC_SAVE_VF, "Save VF", 385, 98, 125, 22);
    d.AddStatic(IDC_GEOMETRY_COLOR_LABEL, "Geometry color", 10, 35, 60, 44);
    wrap(IDC_GEOMETRY_COLOR_LABEL);
    combo(IDC_GEOMETRY_COLOR, 75, 40, 120, 22, 30,
          {{"Vector length", 0}, {"Rotation", 1}, {"Divergence", 2}, {"Image0", 3}, {"Image1", 4},
           {"White", 5}, {"Black", 6}});
    d.AddStatic(IDC_BACKGROUND_LABEL, "Background", 10, 72, 60, 22);
    wrap(IDC_BACKGROUND_LABEL);
    combo(IDC_BACKGROUND, 75, 70, 120, 22, 30,
          {{"Vector length", 0}, {"Rotation", 1}, {"Divergence", 2}, {"Image0", 3}, {"Image1", 4},
           {"White", 5}, {"No background", 6}});
    d.AddStatic(IDC_MINIWINDOW_LABEL, "Miniwindow", 10, 102, 60, 22);
    wrap(IDC_MINIWINDOW_LABEL);
    // White, number 5, is left out of this list; RenderGeometry draws no mini window for it.
    CDXUTComboBox* pMini = combo(IDC_MINIWINDOW_MODE, 75, 100, 120, 22, 30,
                                 {{"Vector length", 0}, {"Rotation", 1}, {"Divergence", 2},
                                  {"Image0", 3}, {"Image1", 4}, {"No background", 6}});
    d.AddStatic(IDC_INTEGRATION_LABEL, "Integration method", 10, 130, 60, 44);
    wrap(IDC_INTEGRATION_LABEL);
    combo(IDC_INTEGRATION, 75, 130, 120, 22, 20, {{"Euler", 0}, {"Embedded RK 32", 1}});
    d.AddCheckBox(IDC_MIDDLE_POINT_COLOR, "Middle point color", 215, 40, 170, 22, false);
    d.AddCheckBox(IDC_SIMPLE_ARROWS, "Render simple arrows", 215, 70, 170, 22, false);
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 215, 100, 170, 22, false, 'W');
    d.AddCheckBox(IDC_SHOW_RK_ERROR, "Show RK Truncation Error (E)", 215, 130, 170, 22, false, 'E');
    d.AddStatic(IDC_MAX_ERROR_LABEL, "Max Error  10^-5 * 1.0", 410, 30, 115, 22);
    wrap(IDC_MAX_ERROR_LABEL);
    d.AddStatic(IDC_SPEED_LABEL, "Sequence Speed", 535, 30, 85, 22);
    wrap(IDC_SPEED_LABEL);
    d.AddSlider(IDC_MAX_ERROR, 410, 44, 115, 22, 1, 1000, 1);
    d.AddSlider(IDC_SPEED, 535, 44, 85, 22, 1, 100, 100);
    d.AddStatic(IDC_VF_SCALE_LABEL, "VF values scale", 410, 70, 115, 22);
    wrap(IDC_VF_SCALE_LABEL, DT_WORDBREAK | DT_BOTTOM);
    d.AddEditBox(IDC_VF_SCALE, "1.0", 535, 70, 85, 30);
    d.AddStatic(IDC_VECTOR_LENGTH_LABEL, "Vector length", 410, 110, 115, 22);
    wrap(IDC_VECTOR_LENGTH_LABEL);
    d.AddStatic(IDC_VECTOR_LENGTH_X, "x", 545, 110, 22, 22);
    wrap(IDC_VECTOR_LENGTH_X);
    d.AddSlider(IDC_VECTOR_LENGTH, 410, 124, 115, 22, 0, 100, 50);
    CDXUTComboBox* pVecExp = nullptr;
    d.AddComboBox(IDC_VECTOR_LENGTH_EXP, 535, 124, 85, 24, 0, false, &pVecExp);
    if (pVecExp != nullptr) {
        pVecExp->SetDropHeight(30);
        for (int e = -6; e <= 10; ++e) {
            // Exponents -6 to 10 are stored as 0 to 16, because ComboData cannot return negative
            // numbers. SetVectorLength takes the 6 off again.
            pVecExp->AddItem(ExponentText(e), reinterpret_cast<void*>(std::intptr_t(e + 6)));
        }
        // Item 10 is exponent 4, so the initial scale is 10^4.
        pVecExp->SetSelectedByIndex(10);
    }
    d.AddButton(IDC_BLOCK_PLUS, "+", 15, 50, 22, 22);
    d.AddStatic(IDC_BLOCK_SIZE_LABEL, "Block Size", 43, 50, 86, 22);
    d.AddButton(IDC_BLOCK_MINUS, "-", 138, 50, 22, 22);
    d.AddCheckBox(IDC_OVERLAP, "50% Overlap Sampling", 15, 80, 150, 22, false);
    d.AddCheckBox(IDC_REMOVE_AVERAGE, "Remove Block Average", 185, 50, 150, 22, true);
    d.AddStatic(IDC_MEAS_ERROR_LABEL, "Measurement error: ", 370, 40, 180, 22);
    wrap(IDC_MEAS_ERROR_LABEL);
    d.AddSlider(IDC_MEAS_ERROR, 370, 55, 180, 22, 0, 100, 50);
    d.AddStatic(IDC_MEAS_ERROR_X, "x", 560, 35, 22, 22);
    wrap(IDC_MEAS_ERROR_X);
    CDXUTComboBox* pErrExp = nullptr;
    d.AddComboBox(IDC_MEAS_ERROR_EXP, 555, 55, 75, 24, 0, false, &pErrExp);
    if (pErrExp != nullptr) {
        pErrExp->SetDropHeight(30);
        for (int e = -10; e <= 0; ++e) {
            // Stored with an offset of 10, which SetMeasurementError subtracts. The initial item 4
            // is therefore 10^-6.
            pErrExp->AddItem(ExponentText(e), reinterpret_cast<void*>(std::intptr_t(e + 10)));
        }
        pErrExp->SetSelectedByIndex(4);
    }
    d.AddCheckBox(IDC_REMOVE_OUTLIERS, "Remove Outliers", 185, 80, 150, 22, false);
    d.AddStatic(IDC_OUTLIERS_LABEL, "Outliers threshold: deviation x 1", 370, 90, 180, 22);
    wrap(IDC_OUTLIERS_LABEL);
    d.AddSlider(IDC_OUTLIERS, 370, 105, 180, 22, 0, 100, 50);
    d.AddStatic(IDC_FILTER_TYPE_LABEL, "Filter type", 15, 50, 80, 22, true);
    wrap(IDC_FILTER_TYPE_LABEL);
    d.AddStatic(IDC_FILTER_SIZE_LABEL, "Filter size", 105, 50, 80, 22, true);
    wrap(IDC_FILTER_SIZE_LABEL);
    combo(IDC_FILTER_TYPE, 15, 74, 80, 22, 30, {{"No filter", 0}, {"Box", 1}, {"Gauss", 2}});
    combo(IDC_FILTER_SIZE, 105, 74, 80, 22, 30, {{"3", 3}, {"5", 5}});
    d.AddButton(IDC_APPLY_FILTER, "Apply filter", 15, 104, 170, 22);

    SetLabelGrey(IDC_SEQUENCE_LABEL, false);
    SetLabelGrey(IDC_MINIWINDOW_LABEL, false);
    for (int id : {IDC_STOP, IDC_START, IDC_SAVE_SEQUENCE, IDC_APPLY_FILTER}) {
        if (CDXUTButton* p = d.GetButton(id)) {
            p->SetEnabled(false);
        }
    }
    if (pMini != nullptr) {
        pMini->SetEnabled(false);
    }
    // Must come after the combos are filled and selected, since it reads the scale from them. With
    // the slider at 50 the label shows 50 x 10^4 / 100 = 5000.
    g_fVectorLengthScale = PowerOfTen(ComboData(IDC_VECTOR_LENGTH_EXP, 10), 6);
    SetFloatLabel("Vector length", IDC_VECTOR_LENGTH_LABEL,
                  float(SliderValue(IDC_VECTOR_LENGTH, 50)) * g_fVectorLengthScale / 100.0f);
    g_fMeasurementErrorScale = PowerOfTen(ComboData(IDC_MEAS_ERROR_EXP, 4), 10);
    SetFloatLabel("Measurement error: ", IDC_MEAS_ERROR_LABEL,
                  float(SliderValue(IDC_MEAS_ERROR, 50)) * g_fMeasurementErrorScale / 100.0f);
    SetFloatLabel("Outliers threshold: deviation x", IDC_OUTLIERS_LABEL,
                  float(SliderValue(IDC_OUTLIERS, 50)) / 50.0f);
    g_iFilterType = ComboData(IDC_FILTER_TYPE, 0) - 1;
    ShowSettingsPage(0);
}

// Shows the controls of one page and hides those of the others. It also depends on the pair count
// and the draw mode, so it has to be called again when either changes, not just on a click on a
// page button. Ids without a control are skipped.
void ParticleSystem2DFile::ShowSettingsPage(int iPage) {
    m_iSettingsPage = iPage;
    CDXUTDialog& d = m_SettingsDialog;
    auto show = [&d](std::initializer_list<int> ids, bool visible) {
        for (int id : ids) {
            if (CDXUTControl* p = d.GetControl(id)) {
                p->SetVisible(visible);
            }
        }
    };
    show({IDC_LOAD_LABEL, IDC_IMAGE0, IDC_IMAGE1, IDC_SEQUENCE, IDC_SEQUENCE_LABEL, IDC_STOP,
          IDC_START, IDC_SAVE_VF},
         iPage == 0);
    show({IDC_SAVE_SEQUENCE, IDC_SAVE_FORMAT}, iPage == 100);
    show({IDC_BACKGROUND_LABEL, IDC_BACKGROUND, IDC_GEOMETRY_COLOR_LABEL, IDC_GEOMETRY_COLOR,
          IDC_MINIWINDOW, IDC_MINIWINDOW_LABEL, IDC_MINIWINDOW_MODE, IDC_INTEGRATION_LABEL,
          IDC_INTEGRATION, IDC_SHOW_RK_ERROR, IDC_MAX_ERROR_LABEL, IDC_MAX_ERROR,
          IDC_VECTOR_LENGTH_LABEL, IDC_VECTOR_LENGTH_X, IDC_VECTOR_LENGTH, IDC_VECTOR_LENGTH_EXP,
          IDC_VF_SCALE, IDC_VF_SCALE_LABEL},
         iPage == 1);
    // The speed has a meaning only when there is more than one pair to step through.
    show({IDC_SPEED_LABEL, IDC_SPEED}, iPage == 1 && m_iPairCount > 1);
    show({IDC_SIMPLE_ARROWS, IDC_MIDDLE_POINT_COLOR}, iPage == 1 && DrawsParticles());
    show({IDC_BLOCK_PLUS, IDC_BLOCK_SIZE_LABEL, IDC_BLOCK_MINUS, IDC_OVERLAP, IDC_REMOVE_AVERAGE,
          IDC_REMOVE_OUTLIERS, IDC_OUTLIERS, IDC_OUTLIERS_LABEL, IDC_MEAS_ERROR_LABEL,
          IDC_MEAS_ERROR, IDC_MEAS_ERROR_X, IDC_MEAS_ERROR_EXP},
         iPage == 2);
    show({IDC_FILTER_TYPE_LABEL, IDC_FILTER_SIZE_LABEL, IDC_FILTER_TYPE, IDC_FILTER_SIZE,
          IDC_APPLY_FILTER},
         iPage == 3);
    for (int id : {IDC_SAVE_SEQUENCE, IDC_SAVE_VF, IDC_SAVE_FORMAT}) {
        if (CDXUTControl* p = d.GetControl(id)) {
            p->SetEnabled(false);
        }
    }
}

// Sends each dialog event to its setter. The three helpers read the control that raised the event
// and give false or 0 if it is of another type or null, so a mismatched id cannot lead to a bad
// cast.
void ParticleSystem2DFile::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    auto checked = [pControl]() {
        auto* p = dynamic_cast<CDXUTCheckBox*>(pControl);
        return p != nullptr && p->GetChecked();
    };
    auto data = [pControl]() {
        auto* p = dynamic_cast<CDXUTComboBox*>(pControl);
        return p != nullptr && p->GetNumItems() > 0
                   ? int(reinterpret_cast<std::intptr_t>(p->GetSelectedData()) & 0xFF)
                   : 0;
    };
    auto value = [pControl]() {
        auto* p = dynamic_cast<CDXUTSlider*>(pControl);
        return p != nullptr ? p->GetValue() : 0;
    };
    switch (nControlID) {
    case IDC_MINIWINDOW: SetMiniWindow(checked()); break;
    case IDC_INTEGRATION: SetIntegrationMethod(data()); break;
    case IDC_SHOW_RK_ERROR: SetShowRKError(checked()); break;
    case IDC_MAX_ERROR: SetMaxError(value()); break;
    // The slider gives a speed but the stepping needs a delay: 100 becomes 0 waiting steps and 1
    // becomes 99.
    case IDC_SPEED: m_iSequenceDelay = 100 - value(); break;
    case IDC_MINIWINDOW_MODE: SetMiniWindowMode(data()); break;
    case IDC_PAGE_LOADING:
    case IDC_PAGE_VISUALIZATION:
    case IDC_PAGE_PIV:
    case IDC_PAGE_FILTERING: ShowSettingsPage(nControlID - IDC_PAGE_LOADING); break;
    case IDC_IMAGE0:
    case IDC_IMAGE1:
    // The offsets 0, 1 and 2 are the kinds OpenFile expects, so these three ids must stay
    // consecutive.
    case IDC_SEQUENCE: OpenFile(nControlID - IDC_IMAGE0); break;
    case IDC_STOP: SetSequencePaused(true); break;
    case IDC_START: SetSequencePaused(false); break;
    case IDC_SAVE_SEQUENCE: SaveVFSequence(); break;
    case IDC_SAVE_VF: SaveVF(); break;
    case IDC_SAVE_FORMAT: SetSaveFormat32(checked()); break;
    case IDC_VF_SCALE: ReadVFScale(); break;
    case IDC_BLOCK_PLUS: ChangeBlockSize(1); break;
    case IDC_BLOCK_MINUS: ChangeBlockSize(0); break;
    case IDC_REMOVE_AVERAGE: SetRemoveAverage(checked()); break;
    case IDC_REMOVE_OUTLIERS: SetRemoveOutliers(checked()); break;
    case IDC_OVERLAP: SetOverlap(checked()); break;
    case IDC_OUTLIERS: SetOutliersThreshold(float(value())); break;
    case IDC_MEAS_ERROR:
    // The event may come from the slider or from the exponent combo, so the slider is read by its
    // id and not through the control passed in. The setter reads the combo itself.
    case IDC_MEAS_ERROR_EXP: SetMeasurementError(SliderValue(IDC_MEAS_ERROR, 50)); break;
    case IDC_SIMPLE_ARROWS: SetRenderSimpleArrows(checked()); break;
    case IDC_MIDDLE_POINT_COLOR: m_bMiddlePointColor = checked(); break;
    case IDC_BACKGROUND: SetBackgroundMode(data()); break;
    case IDC_GEOMETRY_COLOR: SetGeometryColorMode(data()); break;
    case IDC_VECTOR_LENGTH:
    // Shared by slider and exponent combo in the same way as the measurement error.
    case IDC_VECTOR_LENGTH_EXP: SetVectorLength(SliderValue(IDC_VECTOR_LENGTH, 50)); break;
    case IDC_FILTER_TYPE: SetFilterType(data()); break;
    case IDC_FILTER_SIZE: SetFilterSize(data()); break;
    case IDC_APPLY_FILTER: ApplyFilter(); break;
    default: break;
    }
}
