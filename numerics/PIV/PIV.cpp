/*
 * Keeps the state and device objects of a particle image velocimetry run: a pair of square images,
 * the textures computed from them, and the flags that say what is stale. A load checks both
 * images, and image width and block size then fix the grid from which the result textures are
 * sized. Two result sets exist side by side, one for plain blocks and one for overlapped blocks on
 * a grid twice as fine, and m_bOverlap selects the one the getters read. Setters mostly store a
 * value and clear flags, while loads and device events build or drop textures. Device events are
 * expected in the order create, reset, lost, destroy.
 */
#include "numerics/PIV/PIV.h"

#include "core/DeviceUtils.h"
#include "numerics/PIV/PIVText.h"
#include "numerics/filterutilities/CNonSeparableFilter.h"
#include "numerics/filterutilities/SharedEffect.h"
#include "platform/assets/TextureLoader.h"
#include "platform/os/Debug.h"
#include "platform/os/Memory.h"
#include "platform/os/Modal.h"

#include <cmath>
#include <fmt/format.h>

namespace {

constexpr const char* kEffectName = "PIV.fx";
// Three position floats and two texture coordinates, 20 bytes per vertex. The rows of five floats
// in createQuad must keep this layout.
constexpr std::uint32_t kQuadFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;
// Longest image path accepted, in characters (the field held 259 and a terminator).
constexpr std::size_t kMaxImagePath = 259;
// Bytes per texel of the six image-size A32B32G32R32F targets a run holds (three work
// textures, the correlation and the FFT's two).
constexpr std::uint64_t kRunBytesPerPixel = 6 * 16;

void Trace(std::string_view text) { os::DebugTrace(text); }

// n & (n - 1) clears the lowest set bit, so a power of two leaves nothing: 64 & 63 is 0, but 48 &
// 47 is 32. The test n > 0 is needed because zero would pass the bit test.
bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Makes a one-level render target in the default pool. The old reference in `out` is dropped
// before the new texture is requested, and after a failure `out` is null, so callers can test the
// reference instead of keeping the result code.
HRESULT CreateTarget(gfx::Device* pDevice, int w, int h, gfx::Format format,
                     gfx::Ref<gfx::Texture>& out, const char* name) {
    out = nullptr;
    const HRESULT hr =
        pDevice->CreateTexture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1,
                               gfx::Usage::RenderTarget, format, gfx::Pool::Default, out.Put());
    if (SUCCEEDED(hr)) {
        out->SetDebugName(name);
    } else {
        out = nullptr;
    }
    return hr;
}

} // namespace

PIV::PIV() { Trace("================== PIV::PIV\n"); }

PIV::~PIV() {
    Trace("================ PIV::destructor\n");
    // The effect was taken with AcquireSharedEffect, so it is given back through the matching call
    // under the same name. This covers an object that is destroyed without a preceding
    // OnDestroyDevice.
    ReleaseSharedEffect(kEffectName, m_pEffect);
}

// --- getters ---------------------------------------------------------------------------------

gfx::Texture* PIV::GetResultTexture(bool* pValid) {
    if (pValid) {
        *pValid = m_bResultValid;
    }
    if (!m_bResultValid) {
        return nullptr;
    }
    // The 16-bit copy is kept once per grid, so the overlap flag picks the texture as well as its
    // side length.
    return m_bOverlap ? m_p16BitB.Get() : m_p16BitA.Get();
}

gfx::Texture* PIV::GetViewTexture(bool* pValid, int index) {
    if (pValid) {
        *pValid = m_bResultValid;
    }
    if (!m_bResultValid) {
        return nullptr;
    }
    // Indices 0 to 2 are the length, rotation and divergence views, 3 and 4 the two source images
    // (4 gives m_pImages[1]), and others give null. The images too are withheld while the result
    // is invalid.
    if (index >= 0 && index <= 2) {
        return m_pViews[index];
    }
    if (index == 3 || index == 4) {
        return m_pImages[index - 3];
    }
    return nullptr;
}

gfx::Texture* PIV::GetCurrentResultTexture() {
    if (!m_bResultValid) {
        return nullptr;
    }
    // The full-precision field. Which slot holds it varies, so it is looked up through
    // ActiveCurrent rather than assumed to be slot 0.
    return ActiveSet()[ActiveCurrent()];
}

bool PIV::GetFilteredTexture(gfx::Texture** ppTexture) {
    if (m_pFilter && m_bFilterSet && m_bResultValid) {
        *ppTexture = ActiveSet()[ActiveCurrent()];
        // The return value tells whether filtering is switched on, not whether a texture was
        // delivered: with a filter set but disabled, *ppTexture is filled and the result is false.
        return m_bFilterEnabled;
    }
    *ppTexture = nullptr;
    return false;
}

bool PIV::GetFilterPassCount(int* pCount) const {
    if (m_pFilter && m_bFilterSet) {
        *pCount = m_iFilterPassCount;
        return m_bFilterEnabled;
    }
    *pCount = 0;
    return false;
}

int PIV::GetFilterSize() const { return m_pFilter ? m_pFilter->GetFilterSize() : 0; }

// -1 stands for no filter, the same value that SetFilter takes as a request for none.
int PIV::GetFilterType() const { return m_pFilter ? m_pFilter->GetFilterType() : -1; }

gfx::Texture* PIV::GetStatisticsTexture(float* pRange) {
    if (pRange) {
        *pRange = m_f16BitRange[0];
    }
    return m_pStatistics;
}

// The set, its current slot and its grid size all switch on m_bOverlap, so these three helpers
// must be used together. Mixing one with a member of the other set would pair a texture with the
// wrong grid.
gfx::Ref<gfx::Texture>* PIV::ActiveSet() { return m_bOverlap ? m_pResultB : m_pResultA; }

// Returned by reference, so that code which writes a new slot can advance the index of the active
// set in place.
int& PIV::ActiveCurrent() { return m_bOverlap ? m_iCurrentB : m_iBlockTareget; }

int PIV::ActiveGrid() const { return m_bOverlap ? m_iOverlapGridSize : m_iGridSize; }

// --- setters ---------------------------------------------------------------------------------

void PIV::SetVectorLength(float v) {
    if (!std::isfinite(v)) {
        return;
    }
    // The length never goes below the measurement error in force at this moment: with an error of
    // 0.01, a request for 0 stores 0.01. The vector field does not depend on this value here, so
    // just the views become stale.
    m_fVectorLength = std::max(v, m_fMeasError);
    m_bViewsUpToDate = false;
}

void PIV::SetOverlap(bool on) {
    if (on == m_bOverlap) {
        return;
    }
    m_bOverlap = on;
    if (m_pd3dDevice) {
        // The views have the side of the active grid, so a switch makes the old ones the wrong
        // size. They are made again only if an image has been given, since the grid size comes
        // from it.
        for (auto& v : m_pViews) {
            v = nullptr;
        }
        if (m_bLoaded || m_pImages[0]) {
            createViewTexRT();
        }
        m_bNeedsProcessing = true;
    }
    m_bResultValid = false;
}

void PIV::SetRemoveOutliers(bool on) {
    m_bRemoveOutliers = on;
    // The measured field stays valid; only the outlier step has to run again.
    m_bOutliersUpToDate = false;
}

void PIV::SetRemoveAverage(bool on) {
    m_bRemoveAverage = on;
    // Unlike the outlier switch, this one asks for the whole computation again. Without a device
    // no flag needs changing, because OnResetDevice requests processing for a loaded pair.
    if (m_pd3dDevice) {
        m_bNeedsProcessing = true;
        m_bResultValid = false;
    }
}

void PIV::SetOutliersThreshold(float t) {
    if (!(t >= 0.0f && t <= 2.0f)) {
        return; // also refuses NaN
    }
    m_fOutliersThreshold = t;
    // A new threshold withdraws the result and marks both the outlier and the smoothing step
    // stale. SetMeasurementError marks the same two steps but leaves the result valid.
    m_bResultValid = false;
    m_bOutliersUpToDate = false;
    m_bSmoothingUpToDate = false;
}

void PIV::SetMeasurementError(float e) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The lower bound keeps the stored error above zero.
    if (!(e >= 1e-20f && e <= 1.0f)) {
        return;
    }
    m_fMeasError = e;
    m_bOutliersUpToDate = false;
    m_bSmoothingUpToDate = false;
}

HRESULT PIV::SetViewTextures(bool on) {
    if (on == m_bViewStatistics) {
        return S_OK;
    }
    // Refused before the flag changes, so a later call with the same value is not mistaken for one
    // already carried out.
    if (!m_pd3dDevice) {
        return E_FAIL;
    }
    m_bViewStatistics = on;
    m_bViewsUpToDate = false;
    for (int k = 4; k < 7; ++k) {
        m_pResultA[k] = nullptr;
        m_pResultB[k] = nullptr;
    }
    // Slots 4 to 6 exist only in addition to the basic ones. If slot 0 is missing, the sets have
    // not been made yet, and CreateSetTargets will read the flag and add these slots itself.
    if (!on || !m_pResultA[0]) {
        return S_OK;
    }
    for (int k = 4; k < 7; ++k) {
        HRESULT hr = CreateTarget(m_pd3dDevice, m_iGridSize, m_iGridSize,
                                  gfx::Format::A32B32G32R32F, m_pResultA[k], "PIV.resultA[4-6]");
        if (SUCCEEDED(hr)) {
            hr = CreateTarget(m_pd3dDevice, m_iOverlapGridSize, m_iOverlapGridSize,
                              gfx::Format::A32B32G32R32F, m_pResultB[k], "PIV.resultB[4-6]");
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

void PIV::SetBlockSize(int bs) {
    // A block that is not a power of two cannot be transformed by the FFT.
    if (bs == m_iBlockSize || !IsPowerOfTwo(bs)) {
        return;
    }
    m_iBlockSize = bs;
    Trace(fmt::format("SetBlockSize function called, bs = {}\n", bs));
    if (m_pd3dDevice && m_pImages[0] && m_pImages[1]) {
        // Limits the block to between 8 and the image side: for a 32-pixel image a request for 64
        // becomes 32, and a request for 4 becomes 8. Without both images the value is stored as
        // given, and the loaders later refuse images narrower than it.
        m_iBlockSize = std::max(std::min(m_iBlockSize, m_iImageSize), 8);
        Trace("SetBlockSize function processed\n");
        m_iGridSize = m_iImageSize / m_iBlockSize;
        m_iOverlapGridSize = 2 * m_iGridSize;
        if (m_pFFT) {
            m_pFFT->Resize(m_pd3dDevice, m_iBlockSize, m_iBlockSize);
        }
        // The result sets and views depend on the grid and are replaced. The work and correlation
        // textures have the side of the image, which has not changed, so they stay.
        if (FAILED(CreateSetTargets()) || FAILED(createViewTexRT())) {
            m_bResultValid = false;
            return;
        }
        m_bNeedsProcessing = true;
    }
    m_bResultValid = false;
}

void PIV::EnableFilter(bool on) {
    if (!m_pFilter) {
        return;
    }
    if (!m_bFilterSet) {
        os::Modal().MessageBox("Filter is not set", "Warning", os::MessageIcon::Warning,
                               os::MessageButtons::Ok);
        return;
    }
    m_bFilterEnabled = on;
    // Switching the filter affects the smoothing step alone; the measured field is reused.
    m_bSmoothingUpToDate = false;
}

bool PIV::SetFilter(const float* pKernel, int kernelCount, const int* pParams, int paramCount,
                    int type) {
    if (!m_bLoaded || !m_pd3dDevice) {
        return false;
    }
    // Choosing a filter always leaves it switched off, so the caller has to follow with
    // EnableFilter. Type -1 ends here, with the filter object and its last kernel kept.
    m_bFilterEnabled = false;
    if (type == -1) {
        return false;
    }
    if (!m_pFilter) {
        // Built in a local and moved to the member only after both device steps succeed, so
        // m_pFilter is never left half initialised. On failure the steps are undone in reverse
        // order.
        auto filter = std::make_unique<CNonSeparableFilter>();
        if (FAILED(filter->OnCreateDevice(m_pd3dDevice)) ||
            FAILED(filter->OnResetDevice(m_pd3dDevice))) {
            filter->OnLostDevice();
            filter->OnDestroyDevice();
            return false;
        }
        m_pFilter = std::move(filter);
    }
    // With neither kernel nor parameters the filter is chosen by type alone. Otherwise an absent
    // part is passed as null with count 0: kernelCount 0 and paramCount 2 hand over just the two
    // parameters.
    if (kernelCount < 1 && paramCount < 1) {
        m_pFilter->SelectFilter(m_pd3dDevice, type);
    } else {
        m_pFilter->SelectFilterParams(
            m_pd3dDevice, kernelCount >= 1 ? pKernel : nullptr, kernelCount >= 1 ? kernelCount : 0,
            paramCount >= 1 ? pParams : nullptr, paramCount >= 1 ? paramCount : 0, type);
    }
    m_bFilterSet = m_pFilter->IsSet();
    return m_bFilterSet;
}

// --- images ----------------------------------------------------------------------------------

int PIV::MaxImageSize(gfx::Device* pDevice) {
    // The search starts at 32768 texels, lowered to the device's limit where that is known. The
    // arithmetic is 64-bit because 32768 * 32768 * 96 bytes is 96 GiB, far beyond 32 bits.
    std::uint64_t side = 1u << 15;
    if (pDevice) {
        gfx::Caps caps;
        if (SUCCEEDED(pDevice->GetDeviceCaps(&caps)) && caps.MaxTextureWidth > 0) {
            side = std::min<std::uint64_t>(side, caps.MaxTextureWidth);
        }
    }
    const std::uint64_t budget = os::TextureMemoryBudget();
    // Halves the side until the six image-size targets fit the budget. With 4 GiB, 8192 needs 6
    // GiB and is refused, while 4096 needs 1.5 GiB and is taken. The loop stops at 8, the smallest
    // side the loaders accept, even if the budget is smaller still.
    while (side > 8 && side * side * kRunBytesPerPixel > budget) {
        side /= 2;
    }
    return static_cast<int>(side);
}

HRESULT PIV::LoadImageChecked(gfx::Device* pDevice, const char* path,
                              gfx::Ref<gfx::Texture>& texture, int* pWidth) {
    // On each failure the texture stays null, *pWidth is left untouched and m_strLastError holds
    // the reason, so a caller only has to pass the code on.
    texture = nullptr;
    if (!pDevice) {
        m_strLastError = "No device to load the images with";
        return E_FAIL;
    }
    assets::Image image;
    std::string error;
    // The file is decoded into system memory first, so its size can be checked before a device
    // texture is made.
    HRESULT hr = assets::LoadImageFile(path, image, &error);
    if (FAILED(hr)) {
        m_strLastError = error.empty() ? fmt::format("\"{}\" could not be read", path) : error;
        return hr;
    }
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    // Testing the width alone for a power of two is enough, because the height has just been
    // compared with it.
    if (w != h || !IsPowerOfTwo(w)) {
        m_strLastError = fmt::format(
            "\"{}\" is {} x {} pixels: particle images must be square with a power-of-two side",
            path, w, h);
        return E_FAIL;
    }
    const int limit = MaxImageSize(pDevice);
    if (w > limit) {
        m_strLastError =
            fmt::format("\"{}\" is {} pixels wide: at most {} fit into the device", path, w, limit);
        return E_FAIL;
    }
    // One level and no filtering keep the texels as they were decoded, which matters for a
    // measurement. The managed pool lets the images survive a device reset, so OnLostDevice does
    // not release them.
    hr = assets::CreateTextureFromImage(
        pDevice, image, path, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1, 0,
        gfx::Format::A8R8G8B8, gfx::Pool::Managed, assets::ImageFilter::None,
        assets::ImageFilter::None, 0xFF000000u, texture.Put(), &error);
    if (FAILED(hr)) {
        texture = nullptr;
        m_strLastError = error;
        return hr;
    }
    *pWidth = w;
    return S_OK;
}

void PIV::ReleaseImages() {
    m_pImages[0] = nullptr;
    m_pImages[1] = nullptr;
    m_iLoadStatus = 0;
}

HRESULT PIV::TakeImageSize(int width) {
    m_iImageSize = width;
    // A width of 1024 with blocks of 16 gives a grid of 64 and an overlap grid of 128. Callers
    // have checked that the width is at least the block size, so the grid has at least one cell.
    m_iGridSize = width / m_iBlockSize;
    m_iOverlapGridSize = 2 * m_iGridSize;
    // Without a device only the sizes are taken.
    if (!m_pd3dDevice) {
        return S_OK;
    }
    // The transform receives the image size in its constructor, and CreateFFT keeps an existing
    // object, so the old one must go first for the new size to take effect.
    DestroyFFT();
    ReleaseRenderTargets();
    HRESULT hr = CreateRenderTargets();
    if (FAILED(hr)) {
        return hr;
    }
    EnsureDepthSurface();
    // A reset without images made no quad; the first images loaded afterwards need one.
    if (!m_pQuad) {
        hr = createQuad(0.0f, 0.0f, 1.0f, 1.0f);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return CreateFFT();
}

HRESULT PIV::Load2PIVImages_Unsafe(gfx::Device* pDevice, const char* path0, const char* path1) {
    Trace("================ Load2PIVImages_Unsafe\n");
    // Cleared before the checks, so that each early return leaves the object reporting no loaded
    // pair and no result.
    m_bLoaded = false;
    m_bResultValid = false;
    m_strLastError.clear();
    if (!path0 || !path1 || !*path0 || !*path1) {
        m_strLastError = "An image path is empty";
        return E_INVALIDARG;
    }
    for (const char* p : {path0, path1}) {
        if (piv::CharacterCount(p) > kMaxImagePath) {
            m_strLastError = fmt::format("The image path is longer than {} characters: \"{}\"",
                                         kMaxImagePath, p);
            return E_INVALIDARG;
        }
    }
    // OnCreateDevice passes the c_str() of these same strings, so path0 and path1 may point into
    // them. They must not be cleared or swapped before the assignment.
    m_strImagePaths[0] = path0;
    m_strImagePaths[1] = path1;
    ReleaseImages();
    // Held locally until both images have passed all checks, so a failure in the second never
    // leaves a single new image in m_pImages.
    gfx::Ref<gfx::Texture> images[2];
    int widths[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const HRESULT hr =
            LoadImageChecked(pDevice, m_strImagePaths[i].c_str(), images[i], &widths[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (widths[0] != widths[1]) {
        m_strLastError = fmt::format("The images differ in size: \"{}\" is {} pixels wide, "
                                     "\"{}\" {}",
                                     path0, widths[0], path1, widths[1]);
        return E_FAIL;
    }
    const int width = widths[0];
    // A narrower image would give a grid of zero cells: 32 / 64 is 0 in integer division.
    if (width < m_iBlockSize || width < 8) {
        Trace("Block size must be less or equal to the image size\n");
        m_strLastError = fmt::format("The images ({} pixels) are narrower than the block ({} "
                                     "pixels) or than 8 pixels",
                                     width, m_iBlockSize);
        return E_FAIL;
    }
    m_pImages[0] = images[0];
    m_pImages[1] = images[1];
    m_bLoaded = true;
    m_bNeedsProcessing = true;
    // Targets are also needed when the size is unchanged but none exist, as after a reset without
    // a loaded pair, which returns before making them.
    if (width != m_iImageSize || (m_pd3dDevice && !m_pWork[0])) {
        const HRESULT hr = TakeImageSize(width);
        if (FAILED(hr)) {
            m_bLoaded = false;
            m_strLastError = "The velocimetry targets could not be created";
            return hr;
        }
    }
    m_bNeedsProcessing = true;
    m_bResultValid = false;
    m_iLoadStatus = 0;
    return S_OK;
}

HRESULT PIV::LoadSingleImage_Unsafe(gfx::Device* pDevice, const char* path, int index) {
    if (index != 0 && index != 1) {
        m_strLastError = "The image index must be 0 or 1";
        return E_INVALIDARG;
    }
    Trace("================ LoadSingleImage_Unsafe\n");
    m_iLoadStatus = 0;
    m_bLoaded = false;
    m_bResultValid = false;
    m_strLastError.clear();
    if (!path || !*path) {
        m_strLastError = "An image path is empty";
        return E_INVALIDARG;
    }
    if (piv::CharacterCount(path) > kMaxImagePath) {
        m_strLastError =
            fmt::format("The image path is longer than {} characters: \"{}\"", kMaxImagePath, path);
        return E_INVALIDARG;
    }
    m_strImagePaths[index] = path;
    // Only this slot is emptied. The other image stays, so a pair can be replaced one image at a
    // time.
    m_pImages[index] = nullptr;
    gfx::Ref<gfx::Texture> image;
    int width = 0;
    HRESULT hr = LoadImageChecked(pDevice, path, image, &width);
    if (FAILED(hr)) {
        return hr;
    }
    if (width < m_iBlockSize || width < 8) {
        Trace("Block size must be less or equal to the image size\n");
        m_strLastError = fmt::format("The image ({} pixels) is narrower than the block ({} "
                                     "pixels) or than 8 pixels",
                                     width, m_iBlockSize);
        return E_FAIL;
    }
    m_pImages[index] = image;
    // From a 512-pixel pair, loading a 1024-pixel image into slot 0 takes the else branch: the
    // sizes become 1024 and the pair counts as not loaded. A 1024-pixel image for slot 1 then
    // matches m_iImageSize, finds slot 0 filled and completes the pair.
    if (width == m_iImageSize) {
        m_bLoaded = m_pImages[1 - index] != nullptr;
        if (m_bLoaded && m_pd3dDevice && !m_pWork[0]) {
            hr = TakeImageSize(width);
        }
    } else {
        // The other image no longer matches until it is loaded at this size.
        hr = TakeImageSize(width);
        m_bLoaded = false;
    }
    m_bNeedsProcessing = true;
    m_bResultValid = false;
    return hr;
}

// --- device objects --------------------------------------------------------------------------

HRESULT PIV::createQuad(float cx, float cy, float hx, float hy) {
    // Corners are the centre plus or minus the half extents, in triangle strip order. With centre
    // 0 and half extents 1 the quad covers clip space from -1 to 1. The v coordinate runs against
    // y, so the top edge at y = 1 reads texture row 0.
    Trace("================== createQuad\n");
    // clang-format off
    const float quad[4][5] = {
        {cx - hx, cy - hy, 0.0f, 0.0f, 1.0f},
        {cx - hx, cy + hy, 0.0f, 0.0f, 0.0f},
        {cx + hx, cy - hy, 0.0f, 1.0f, 1.0f},
        {cx + hx, cy + hy, 0.0f, 1.0f, 0.0f},
    };
    // clang-format on
    m_pQuad = nullptr;
    const HRESULT hr = CreateFilledVertexBuffer(m_pd3dDevice, m_pQuad.Put(), quad, sizeof(quad),
                                                kQuadFVF, gfx::Pool::Default);
    if (FAILED(hr)) {
        m_pQuad = nullptr;
        return hr;
    }
    m_pQuad->SetDebugName("PIV.quad");
    return S_OK;
}

HRESULT PIV::createViewTexRT() {
    // Just one set of views exists, at the side of the active grid (64 or 128 in a 1024-pixel
    // image with blocks of 16). This is why a change of overlap has to call this method again.
    const int g = m_bOverlap ? m_iOverlapGridSize : m_iGridSize;
    const char* names[3] = {"PIV.view.length", "PIV.view.rotation", "PIV.view.divergence"};
    for (int i = 0; i < 3; ++i) {
        const HRESULT hr =
            CreateTarget(m_pd3dDevice, g, g, gfx::Format::A8R8G8B8, m_pViews[i], names[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // New targets have no usable contents, so the views must be drawn before they are shown.
    m_bViewsUpToDate = false;
    return S_OK;
}

// Slots 0-3 (4-6 with view statistics) of both sets and the two 16-bit results, released first.
HRESULT PIV::CreateSetTargets() {
    const int n = m_iGridSize, n2 = m_iOverlapGridSize;
    const int slots = m_bViewStatistics ? 7 : 4;
    // All seven slots are emptied even when four will be made, so that no statistics slot of an
    // earlier grid size remains. Releasing first also avoids holding old and new textures at once.
    for (int k = 0; k < 7; ++k) {
        m_pResultA[k] = nullptr;
        m_pResultB[k] = nullptr;
    }
    m_p16BitA = nullptr;
    m_p16BitB = nullptr;
    for (int k = 0; k < slots; ++k) {
        HRESULT hr = CreateTarget(m_pd3dDevice, n, n, gfx::Format::A32B32G32R32F, m_pResultA[k],
                                  fmt::format("PIV.resultA[{}]", k).c_str());
        if (SUCCEEDED(hr)) {
            hr = CreateTarget(m_pd3dDevice, n2, n2, gfx::Format::A32B32G32R32F, m_pResultB[k],
                              fmt::format("PIV.resultB[{}]", k).c_str());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    HRESULT hr =
        CreateTarget(m_pd3dDevice, n, n, gfx::Format::A16B16G16R16F, m_p16BitA, "PIV.result16A");
    if (SUCCEEDED(hr)) {
        hr = CreateTarget(m_pd3dDevice, n2, n2, gfx::Format::A16B16G16R16F, m_p16BitB,
                          "PIV.result16B");
    }
    return hr;
}

HRESULT PIV::CreateRenderTargets() {
    // Released first, so that a second creation (a reload with a new size, then a reset)
    // leaks nothing.
    ReleaseRenderTargets();
    const int w = m_iImageSize;
    const char* workNames[3] = {"PIV.work[0]", "PIV.work[1]", "PIV.work[2]"};
    for (int i = 0; i < 3; ++i) {
        const HRESULT hr =
            CreateTarget(m_pd3dDevice, w, w, gfx::Format::A32B32G32R32F, m_pWork[i], workNames[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    HRESULT hr = CreateTarget(m_pd3dDevice, w, w, gfx::Format::A32B32G32R32F, m_pCorrelation,
                              "PIV.correlation");
    if (SUCCEEDED(hr)) {
        hr = CreateSetTargets();
    }
    if (SUCCEEDED(hr)) {
        // A single texel, independent of image and block size.
        hr = CreateTarget(m_pd3dDevice, 1, 1, gfx::Format::A32B32G32R32F, m_pStatistics,
                          "PIV.statistics");
    }
    if (SUCCEEDED(hr)) {
        hr = createViewTexRT();
    }
    return hr;
}

// Drops the textures that CreateRenderTargets makes. They are in the default pool, and Direct3D 9
// refuses a reset while such resources exist. Images, palettes, quad and transform are left to
// their own owners.
void PIV::ReleaseRenderTargets() {
    for (auto& t : m_pWork) {
        t = nullptr;
    }
    m_pCorrelation = nullptr;
    for (int k = 0; k < 7; ++k) {
        m_pResultA[k] = nullptr;
        m_pResultB[k] = nullptr;
    }
    m_p16BitA = nullptr;
    m_p16BitB = nullptr;
    m_pStatistics = nullptr;
    for (auto& v : m_pViews) {
        v = nullptr;
    }
}

void PIV::EnsureDepthSurface() {
    if (!m_pd3dDevice) {
        return;
    }
    const float w = static_cast<float>(m_iImageSize);
    // Direct3D 9 needs a depth surface at least as large as the render target. If the back buffer
    // exceeds the image in both directions, the surface saved at the reset serves.
    if (m_fBackBuffer[0] > w && m_fBackBuffer[1] > w) {
        m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepth);
        m_pOwnDepth = nullptr;
        return;
    }
    // Each direction takes the larger of the two: a 1280 x 720 back buffer with a 1024-pixel image
    // gives 1280 x 1024, usable for both targets.
    const auto bw = static_cast<std::uint32_t>(std::max(m_fBackBuffer[0], w));
    const auto bh = static_cast<std::uint32_t>(std::max(m_fBackBuffer[1], w));
    gfx::Ref<gfx::Surface> depth;
    if (SUCCEEDED(m_pd3dDevice->CreateDepthStencilSurface(bw, bh, gfx::Format::D24S8, 0, 0, true,
                                                          depth.Put()))) {
        depth->SetDebugName("PIV.depth");
        // The new surface is bound before m_pOwnDepth lets go of the previous one. If creation
        // fails, the binding stays as it was.
        m_pd3dDevice->SetDepthStencilSurface(depth);
        m_pOwnDepth = depth;
    }
}

HRESULT PIV::LoadEffectAndHandles() {
    // An effect already held is kept, but the handles are looked up again, since they belong to
    // the effect they came from.
    if (!m_pEffect) {
        const HRESULT hr = AcquireSharedEffect(m_pd3dDevice, kEffectName, m_pEffect);
        if (FAILED(hr)) {
            return hr;
        }
    }
    gfx::Effect* e = m_pEffect;
    m_hNeighborStep = e->GetParameterByName("fNeighborStep");
    m_hDimParticle = e->GetParameterByName("fDimParticle");
    m_hDimBlock = e->GetParameterByName("fDimBlock");
    m_hBlockSize = e->GetParameterByName("fBlockSize");
    m_hBlockbyN = e->GetParameterByName("fBlockbyN");
    m_hVectorLength = e->GetParameterByName("fVectorLength");
    m_hMeasError2 = e->GetParameterByName("fMeasError2");
    m_hSafeThreshold = e->GetParameterByName("fSafeThreshold");
    m_h16BitRange = e->GetParameterByName("vf16BitRange");
    m_hShift = e->GetParameterByName("fShift");
    for (int i = 0; i < 5; ++i) {
        m_hTex[i] = e->GetParameterByName(fmt::format("tex{}", i));
    }
    m_hTexStatistics = e->GetParameterByName("texStatistics");
    m_hBlockAvg = e->GetTechniqueByName("tBlockAvg");
    m_hSwapCorrelation = e->GetTechniqueByName("tSwapCorrelation");
    m_hBlockMax = e->GetTechniqueByName("tBlockMax");
    m_hPIV = e->GetTechniqueByName("tPIV");
    m_hOverlap = e->GetTechniqueByName("tOverlap");
    m_hOutlier = e->GetTechniqueByName("tOutlier");
    m_hViewTextures = e->GetTechniqueByName("tViewTextures");
    m_hVFTo16Bit = e->GetTechniqueByName("tVFTo16Bit");
    // A handle added above must be added here as well, or a missing name would first show up while
    // drawing.
    const gfx::EffectHandle all[] = {
        m_hNeighborStep,  m_hDimParticle, m_hDimBlock,        m_hBlockSize,  m_hBlockbyN,
        m_hVectorLength,  m_hMeasError2,  m_hSafeThreshold,   m_h16BitRange, m_hShift,
        m_hTex[0],        m_hTex[1],      m_hTex[2],          m_hTex[3],     m_hTex[4],
        m_hTexStatistics, m_hBlockAvg,    m_hSwapCorrelation, m_hBlockMax,   m_hPIV,
        m_hOverlap,       m_hOutlier,     m_hViewTextures,    m_hVFTo16Bit};
    for (const gfx::EffectHandle& h : all) {
        if (!h) {
            // One missing name rejects the effect as a whole. Giving it back makes m_pEffect null,
            // so the next attempt acquires it anew.
            ReleaseSharedEffect(kEffectName, m_pEffect);
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT PIV::CreateFFT() {
    if (!m_pd3dDevice) {
        return S_OK;
    }
    // A new transform goes through create and then reset; an existing one gets the reset step
    // alone.
    if (!m_pFFT) {
        m_pFFT = std::make_unique<gpuFFT>(m_iImageSize, m_iImageSize, m_iBlockSize, m_iBlockSize);
        const HRESULT hr = m_pFFT->OnCreateDevice(m_pd3dDevice);
        if (FAILED(hr)) {
            DestroyFFT();
            return hr;
        }
    }
    return m_pFFT->OnResetDevice(m_pd3dDevice);
}

void PIV::DestroyFFT() {
    if (m_pFFT) {
        // The lost step comes before the destroy step, the same order in which the device events
        // reach this class.
        m_pFFT->OnLostDevice();
        m_pFFT->OnDestroyDevice();
        m_pFFT.reset();
    }
}

HRESULT PIV::OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc*) {
    Trace("================== PIV::OnCreateDevice\n");
    m_pd3dDevice = pDevice;
    // The effect and the palettes do not depend on the images; loading them here as well keeps
    // a later image load able to run.
    HRESULT hr = LoadEffectAndHandles();
    if (FAILED(hr)) {
        m_strLastError = "PIV.fx could not be loaded";
        return hr;
    }
    if (!m_pVelocityPalette) {
        std::string error;
        hr = assets::CreateTextureFromFile(pDevice, "ui/velpal.png", m_pVelocityPalette.Put(),
                                           &error);
        if (FAILED(hr)) {
            m_strLastError = error;
            return hr;
        }
    }
    if (!m_pRotationPalette) {
        std::string error;
        hr = assets::CreateTextureFromFile(pDevice, "ui/rotpal.png", m_pRotationPalette.Put(),
                                           &error);
        if (FAILED(hr)) {
            m_strLastError = error;
            return hr;
        }
    }
    // Without a loaded pair the sizes are not settled, so the transform is left for TakeImageSize
    // to build when images arrive.
    if (!m_bLoaded) {
        return S_OK;
    }
    if (m_iBlockSize > m_iImageSize) {
        Trace("Block size must be less or equal to the image size\n");
        return E_FAIL;
    }
    // OnDestroyDevice drops the images but keeps m_bLoaded and the paths, so this reads the same
    // files again for the new device.
    if (!m_pImages[0] || !m_pImages[1]) {
        hr = Load2PIVImages_Unsafe(pDevice, m_strImagePaths[0].c_str(), m_strImagePaths[1].c_str());
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The transform object outlives a device, losing only its device resources, so it is normally
    // reused here.
    if (!m_pFFT) {
        m_pFFT = std::make_unique<gpuFFT>(m_iImageSize, m_iImageSize, m_iBlockSize, m_iBlockSize);
    }
    hr = m_pFFT->OnCreateDevice(pDevice);
    if (FAILED(hr)) {
        m_pFFT.reset();
        return hr;
    }
    if (m_pFilter) {
        hr = m_pFilter->OnCreateDevice(pDevice);
        if (FAILED(hr)) {
            return hr;
        }
    }
    m_bNeedsProcessing = true;
    m_bResultValid = false;
    return S_OK;
}

HRESULT PIV::OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBuffer) {
    Trace("================== PIV::OnResetDevice\n");
    m_pd3dDevice = pDevice;
    if (pBackBuffer) {
        m_fBackBuffer[0] = static_cast<float>(pBackBuffer->Width);
        m_fBackBuffer[1] = static_cast<float>(pBackBuffer->Height);
    }
    // Taken right after the reset, before EnsureDepthSurface can bind a surface of our own, so the
    // saved pair is the device's original one. The old references are cleared first because Put
    // receives a new one.
    m_pSavedRT = nullptr;
    m_pSavedDepth = nullptr;
    pDevice->GetRenderTarget(0, m_pSavedRT.Put());
    pDevice->GetDepthStencilSurface(m_pSavedDepth.Put());
    // Nothing depends on the image size yet. A later load notices the missing m_pWork[0] and
    // builds the targets itself.
    if (!m_bLoaded) {
        return S_OK;
    }
    Trace("================== PIV::OnResetDevice->loaded\n");
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    if (m_pFFT) {
        m_pFFT->OnResetDevice(pDevice);
    } else {
        const HRESULT hr = CreateFFT();
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (m_pFilter) {
        m_pFilter->OnResetDevice(pDevice);
    }
    HRESULT hr = createQuad(0.0f, 0.0f, 1.0f, 1.0f);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateRenderTargets();
    if (FAILED(hr)) {
        return hr;
    }
    EnsureDepthSurface();
    // The reset emptied the targets, so the field must be computed again from the images.
    m_bNeedsProcessing = true;
    return S_OK;
}

void PIV::OnLostDevice() {
    Trace("================== PIV::OnLostDevice\n");
    m_pQuad = nullptr;
    // Our own depth surface must not stay bound once released.
    if (m_pd3dDevice && m_pOwnDepth) {
        gfx::Ref<gfx::Surface> current;
        m_pd3dDevice->GetDepthStencilSurface(current.Put());
        // The saved surface is bound back only if ours is still the current one, so a surface that
        // other code has bound meanwhile is not replaced. This has to happen before m_pSavedDepth
        // is cleared below.
        if (current.Get() == m_pOwnDepth.Get()) {
            m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepth);
        }
    }
    // These references point to surfaces of the device itself, and holding them would make the
    // reset fail.
    m_pSavedRT = nullptr;
    m_pOwnDepth = nullptr;
    m_pSavedDepth = nullptr;
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
    ReleaseRenderTargets();
    if (m_pFFT) {
        m_pFFT->OnLostDevice();
    }
    if (m_pFilter) {
        m_pFilter->OnLostDevice();
    }
    m_bResultValid = false;
}

void PIV::OnDestroyDevice() {
    Trace("================== OnDestroyDevice\n");
    // The images belong to the old device. The paths and m_bLoaded stay, which is how
    // OnCreateDevice knows to load them again.
    ReleaseImages();
    m_pVelocityPalette = nullptr;
    m_pRotationPalette = nullptr;
    if (m_pFFT) {
        m_pFFT->OnDestroyDevice();
    }
    if (m_pFilter) {
        m_pFilter->OnDestroyDevice();
    }
    ReleaseSharedEffect(kEffectName, m_pEffect);
    // With a null device the setters only store values and flags; the textures follow once a new
    // device arrives.
    m_pd3dDevice = nullptr;
    m_bResultValid = false;
}
