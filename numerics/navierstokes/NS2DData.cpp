/*
 * Holds the settings of a 2D flow scene and keeps the derived grid values, the obstacle field and
 * the GPU objects in step with them. A file with a new grid is taken in two stages: LoadHeader
 * adopts its grid, the device objects are made at that size, and Load then accepts the rest.
 * Obstacle values travel from the float array m_Obstacles to a half-float system-memory texture
 * and from there to the render target. OnCreateDevice makes the objects that outlive a device
 * reset, while OnResetDevice and OnLostDevice make and drop the render target around each one.
 */
#include "numerics/navierstokes/NS2DData.h"

#include <algorithm>
#include <cstring>

#include "core/DeviceUtils.h"
#include "numerics/linalg/clClass.h"
#include "platform/math/Math.h"
#include "platform/os/Files.h"

namespace {

constexpr std::uint32_t kQuadFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;

/// A managed texture of one level filled with `bytes` (tightly packed rows).
HRESULT CreateFilledTexture(gfx::Device* pDevice, std::uint32_t w, std::uint32_t h,
                            gfx::Format format, const void* bytes, gfx::Texture** ppOut) {
    gfx::Ref<gfx::Texture> t;
    HRESULT hr = pDevice->CreateTexture(w, h, 1, 0, format, gfx::Pool::Managed, t.Put());
    if (FAILED(hr)) {
        return hr;
    }
    gfx::LockedRect lr;
    hr = t->LockRect(0, &lr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // Source rows are packed, but the locked texture may pad its rows up to Pitch, so each row is
    // copied on its own. A 3-texel X8R8G8B8 row has 12 bytes of data even where Pitch is larger.
    const std::size_t row = std::size_t(w) * gfx::BytesPerPixel(format);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + std::size_t(y) * lr.Pitch,
                    static_cast<const std::uint8_t*>(bytes) + y * row, row);
    }
    hr = t->UnlockRect(0);
    if (FAILED(hr)) {
        return hr;
    }
    *ppOut = t.Detach();
    return S_OK;
}

} // namespace

NS2DData::~NS2DData() { OnDestroyDevice(); }

// Takes the smaller of a diffusion limit and half a cell. With Re 100 and 126 x 126 cells on a
// unit square, 1/dx^2 is 15876, so the diffusion limit is 50 / 31752, about 0.00157, and wins over
// dx/2, about 0.00397. With Re 1000 it grows to about 0.0157 and half a cell decides.
float NS2DData::DefaultTimeStepBound(float Re, float dx, float dy) {
    const float diffusive = Re / 2.0f / (1.0f / (dx * dx) + 1.0f / (dy * dy));
    return std::min(diffusive, std::min(dx / 2.0f, dy / 2.0f));
}

void NS2DData::SetDefaults() {
    const NS2DFile defaults;
    ApplyScalars(defaults);
    // With no stored path, a later OnResetDevice has no file to reload. The base step is
    // recomputed below because it depends on the grid and Re just copied in.
    m_strPath.clear();
    m_fDtBase = DefaultTimeStepBound(m_fRe, m_fDomainX / float(m_iCellsX),
                                     m_fDomainY / float(m_iCellsY));
    UpdateDerived();
}

// Copies the stored values only. Callers follow it with UpdateDerived, or the cell sizes, texture
// sizes and time step would still describe the previous scene.
void NS2DData::ApplyScalars(const NS2DFile& f) {
    m_fDomainX = f.width;
    m_fDomainY = f.height;
    m_iCellsX = f.imax;
    m_iCellsY = f.jmax;
    m_fRe = f.Re;
    m_fDtBase = f.dtbase;
    m_fTau = f.tau;
    m_iCGIterations = f.cgIterations;
    m_fCGEpsilon = f.cgEpsilon;
    m_fAlpha = f.alpha;
    m_fGx = f.gx;
    m_fGy = f.gy;
    m_fDiffuse = f.diffuse;
    m_fTracerDt = f.tracerDt;
    std::copy(std::begin(f.boundary), std::end(f.boundary), m_iBoundary);
    m_iScenario = f.scenario;
    m_fU0 = f.U0;
    m_fV0 = f.V0;
    m_bVorticity = f.vorticityOn != 0;
    m_fVorticityEpsilon = f.vorticityEpsilon;
    m_iVorticityStart = f.vorticityStart;
    std::copy(std::begin(f.f4Params), std::end(f.f4Params), m_f4Params);
    m_iImpulsePass = f.impulsePass;
    m_fSSPosF = f.ssPosF;
    m_fSSPosG = f.ssPosG;
    m_bSSType = f.ssTypeFlag != 0;
    m_fTracerCoefficient = f.tracerCoefficient;
    m_fUnread = f.unread;
    m_fBrightness = f.brightness;
    m_iTool = f.tool;
    m_bAdaptiveTimeStep = f.adaptive != 0;
    m_fBrushScale = f.brushScale;
    m_bGPUSolver = f.gpuAllowed != 0;
    m_bArrows = f.arrows != 0;
    m_strName1 = f.name1;
    m_strName2 = f.name2;
}

void NS2DData::UpdateDerived() {
    // One boundary texel is added on each side, so 126 cells need 128 texels. The textures already
    // on the device are not resized here; they take the new size when OnCreateDevice and
    // OnResetDevice run again.
    m_iTexW = m_iCellsX + 2;
    m_iTexH = m_iCellsY + 2;
    m_fDx = m_fDomainX / float(m_iCellsX);
    m_fDy = m_fDomainY / float(m_iCellsY);
    m_fTsx = 1.0f / float(m_iTexW);
    m_fTsy = 1.0f / float(m_iTexH);
    m_fRdx2 = 1.0f / (m_fDx * m_fDx);
    m_fRdy2 = 1.0f / (m_fDy * m_fDy);
    // This also replaces a step that was adapted during a run.
    m_fDt = m_fTau * m_fDtBase;
    // A grid of another size clears the field to all fluid, without even the boundary frame;
    // InitObstacleFrame or a loaded file puts obstacles back. At an unchanged size the existing
    // field is kept.
    if (m_Obstacles.size() != std::size_t(m_iTexW) * m_iTexH * 4u) {
        m_Obstacles.assign(std::size_t(m_iTexW) * m_iTexH * 4u, 0.0f);
    }
    // Comes last because the quad is placed using the texture size computed above.
    BuildBrushQuad();
}

std::array<float, 20> NS2DData::BrushQuadVertices(int texW, int texH, std::uint32_t bw,
                                                  std::uint32_t bh) {
    // The origin is the grid centre with y pointing up. A 16 x 8 brush on a 128 x 128 grid spans x
    // from -64 to -48 and y from 56 to 64.
    const float x0 = -float(texW) / 2.0f, x1 = float(bw) - float(texW) / 2.0f;
    const float y0 = float(texH) / 2.0f - float(bh), y1 = float(texH) / 2.0f;
    // The vertices are in triangle-strip order. Texture v is 0 on the lower edge and 1 on the
    // upper, so the first brush row lands at the bottom of the quad.
    return {x0, y0, 0.0f, 0.0f, 0.0f, x0, y1, 0.0f, 0.0f, 1.0f,
            x1, y0, 0.0f, 1.0f, 0.0f, x1, y1, 0.0f, 1.0f, 1.0f};
}

HRESULT NS2DData::BuildBrushQuad() {
    m_pBrushQuad = nullptr;
    // Having no device or an empty brush is a normal state: the old quad is dropped and the call
    // succeeds. The product is formed in 64 bits so that large sides cannot wrap round to zero.
    if (!m_pd3dDevice || std::uint64_t(m_uBrushWidth) * m_uBrushHeight == 0) {
        return S_OK;
    }
    const std::array<float, 20> v = BrushQuadVertices(m_iTexW, m_iTexH, m_uBrushWidth,
                                                      m_uBrushHeight);
    const HRESULT hr = CreateFilledVertexBuffer(m_pd3dDevice, m_pBrushQuad.Put(), v.data(),
                                                sizeof(v), kQuadFVF, gfx::Pool::Managed);
    if (FAILED(hr)) {
        m_pBrushQuad = nullptr;
    }
    return hr;
}

HRESULT NS2DData::LoadHeader(const std::string& path, std::string* pError) {
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(path, bytes)) {
        if (pError) {
            *pError = "the file cannot be opened";
        }
        return E_FAIL;
    }
    NS2DHeader h;
    if (!ParseNS2DHeader(bytes, h, pError)) {
        return E_FAIL;
    }
    // Nothing has been changed up to this point, so a refused file leaves the record alone. The
    // path is not stored either; that is left to Load.
    m_fDomainX = h.width;
    m_fDomainY = h.height;
    m_iCellsX = h.imax;
    m_iCellsY = h.jmax;
    m_fRe = h.Re;
    m_fDtBase = h.dtbase;
    m_fTau = h.tau;
    UpdateDerived();
    return S_OK;
}

HRESULT NS2DData::Load(const std::string& path, std::string* pError) {
    if (!m_pd3dDevice) {
        if (pError) {
            *pError = "no device";
        }
        return E_FAIL;
    }
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(path, bytes)) {
        if (pError) {
            *pError = "the file cannot be opened";
        }
        return E_FAIL;
    }
    NS2DFile file;
    if (!ParseNS2DFile(bytes, file, pError)) {
        return E_FAIL;
    }
    // The device textures already have the size of the current grid, so a file for another grid is
    // refused instead of being resized.
    if (file.imax + 2 != m_iTexW || file.jmax + 2 != m_iTexH) {
        if (pError) {
            *pError = "its grid differs from the solver's";
        }
        return E_FAIL;
    }
    const HRESULT hr = Apply(file);
    if (SUCCEEDED(hr)) {
        // OnResetDevice passes m_strPath itself as the path, so Apply must not modify that string
        // before this point.
        m_strPath = path;
    }
    return hr;
}

HRESULT NS2DData::Apply(const NS2DFile& file) {
    // The obstacle count is checked here because UploadObstacles later reads texW x texH x 4
    // floats without a check of its own.
    if (!m_pd3dDevice || file.imax + 2 != m_iTexW || file.jmax + 2 != m_iTexH ||
        file.obstacles.size() != std::size_t(m_iTexW) * m_iTexH * 4u) {
        return E_FAIL;
    }
    // Every new texture is made before anything changes, so a failure leaves the record as it
    // was.
    gfx::Ref<gfx::Texture> extra, overlay, brush;
    HRESULT hr = S_OK;
    if (file.extra.present) {
        hr = CreateFilledTexture(m_pd3dDevice, file.extra.width, file.extra.height,
                                 gfx::Format::X8R8G8B8, file.extra.texels.data(), extra.Put());
    }
    if (SUCCEEDED(hr) && file.overlay.present) {
        hr = CreateFilledTexture(m_pd3dDevice, file.overlay.width, file.overlay.height,
                                 gfx::Format::X8R8G8B8, file.overlay.texels.data(),
                                 overlay.Put());
    }
    if (SUCCEEDED(hr) && file.brushPresent) {
        hr = CreateFilledTexture(m_pd3dDevice, file.brushWidth, file.brushHeight,
                                 gfx::Format::R32F, file.brush.data(), brush.Put());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The palette is overwritten in place, so its lock is taken before the scalars change and a
    // failed lock can still return early. Each of the two rows is 1024 bytes, 256 texels of 4
    // bytes.
    if (m_pPalette) {
        gfx::LockedRect lr;
        hr = m_pPalette->LockRect(0, &lr, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        for (int row = 0; row < 2; ++row) {
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + std::size_t(row) * lr.Pitch,
                        file.palette.data() + row * 1024, 1024);
        }
        m_pPalette->UnlockRect(0);
    }
    ApplyScalars(file);
    // A file without an extra image keeps the one already shown, whereas a missing overlay or
    // brush clears the old one below.
    if (file.extra.present) {
        m_pExtraImage = std::move(extra);
    }
    m_pOverlay = std::move(overlay);
    m_pPressureBrush = std::move(brush);
    m_uBrushWidth = file.brushWidth;
    m_uBrushHeight = file.brushHeight;
    m_Obstacles = file.obstacles;
    hr = UploadObstacles();
    // Runs whatever the upload returned, so the derived values match the new scalars. It also
    // needs the new brush size for the quad.
    UpdateDerived();
    return hr;
}

// Converts the float field to half floats, then copies it to the render target if there is one.
// Before OnCreateDevice it does nothing and succeeds, because that call uploads the field itself.
HRESULT NS2DData::UploadObstacles() {
    if (!m_pObstacleSysTexture) {
        return S_OK;
    }
    gfx::LockedRect lr;
    HRESULT hr = m_pObstacleSysTexture->LockRect(0, &lr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    for (int y = 0; y < m_iTexH; ++y) {
        auto* row = reinterpret_cast<math::Float16*>(static_cast<std::uint8_t*>(lr.pBits) +
                                                     std::size_t(y) * lr.Pitch);
        // Each texel has four channels, so a row of 128 texels converts 512 floats into 1024
        // bytes.
        math::Float32To16Array(row, m_Obstacles.data() + std::size_t(y) * m_iTexW * 4u,
                               std::size_t(m_iTexW) * 4u);
    }
    hr = m_pObstacleSysTexture->UnlockRect(0);
    if (SUCCEEDED(hr) && m_pObstacleSurface) {
        hr = m_pd3dDevice->UpdateSurface(m_pObstacleSysSurface, nullptr, m_pObstacleSurface,
                                         nullptr);
    }
    return hr;
}

// Starts from an all-zero field, so obstacles inside the domain are discarded as well. On a 128 x
// 128 grid the frame covers 508 texels.
HRESULT NS2DData::InitObstacleFrame() {
    m_Obstacles.assign(std::size_t(m_iTexW) * m_iTexH * 4u, 0.0f);
    for (int y = 0; y < m_iTexH; ++y) {
        for (int x = 0; x < m_iTexW; ++x) {
            if (x == 0 || y == 0 || x == m_iTexW - 1 || y == m_iTexH - 1) {
                m_Obstacles[(std::size_t(y) * m_iTexW + x) * 4u] = 1.0f;
            }
        }
    }
    return UploadObstacles();
}

HRESULT NS2DData::SetObstacles(const std::vector<float>& obstacles) {
    // The size must stay the same because the upload and IsObstacle index the array by the current
    // grid.
    if (obstacles.size() != m_Obstacles.size()) {
        return E_INVALIDARG;
    }
    m_Obstacles = obstacles;
    return UploadObstacles();
}

bool NS2DData::IsObstacle(int column, int row) const {
    // Positions outside the grid count as solid, so a caller stepping over the edge meets a wall
    // and the array index stays in range.
    if (column < 0 || row < 0 || column >= m_iTexW || row >= m_iTexH) {
        return true;
    }
    return m_Obstacles[(std::size_t(row) * m_iTexW + column) * 4u] >= 0.5f;
}

HRESULT NS2DData::FillPaletteRow(int row) {
    gfx::LockedRect lr;
    HRESULT hr = m_pPalette->LockRect(0, &lr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // Setting all 1024 bytes to 0xFF makes the 256 texels of this row white, the palette used
    // until a file supplies one.
    std::memset(static_cast<std::uint8_t*>(lr.pBits) + std::size_t(row) * lr.Pitch, 0xFF, 1024);
    return m_pPalette->UnlockRect(0);
}

HRESULT NS2DData::OnCreateDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    HRESULT hr = pDevice->CreateTexture(256, 2, 1, 0, gfx::Format::X8R8G8B8, gfx::Pool::Managed,
                                        m_pPalette.Put());
    if (FAILED(hr) || FAILED(hr = FillPaletteRow(0)) || FAILED(hr = FillPaletteRow(1))) {
        return hr;
    }
    m_pPalette->SetDebugName("NS2DData.palette");
    // Sized from the current grid, so a new grid has to be set before this call.
    hr = pDevice->CreateTexture(m_iTexW, m_iTexH, 1, 0, gfx::Format::A16B16G16R16F,
                                gfx::Pool::SystemMem, m_pObstacleSysTexture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    m_pObstacleSysTexture->GetSurfaceLevel(0, m_pObstacleSysSurface.Put());
    // Allows the next OnResetDevice to reload the stored file once; later resets restore the saved
    // obstacle texture instead.
    m_bFresh = true;
    BuildBrushQuad();
    return UploadObstacles();
}

HRESULT NS2DData::OnResetDevice(bool reload) {
    if (!m_pd3dDevice) {
        return E_FAIL;
    }
    HRESULT hr = CreateRenderTexture(m_pd3dDevice, m_pObstacleTexture.Put(),
                                     m_pObstacleSurface.Put(), m_iTexW, m_iTexH,
                                     gfx::Format::A16B16G16R16F);
    if (FAILED(hr)) {
        return hr;
    }
    m_pObstacleTexture->SetDebugName("NS2DData.obstacles");
    // Just created and asked to: the stored file again. A file that has gone or changed since
    // it was loaded leaves the record as it was; the system-memory copy holds the field as it
    // was at the last loss (or as made from the record's own copy).
    const bool reloaded = m_bFresh && reload && !m_strPath.empty() && SUCCEEDED(Load(m_strPath));
    m_bFresh = false;
    // A successful reload has already uploaded the obstacles through Apply, so the copy is needed
    // only otherwise.
    if (!reloaded) {
        hr = m_pd3dDevice->UpdateSurface(m_pObstacleSysSurface, nullptr, m_pObstacleSurface,
                                         nullptr);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT NS2DData::OnLostDevice() {
    // The render target's contents do not survive a device reset, so they are saved before the
    // references go. The copy goes to the system-memory texture only; m_Obstacles, and with it
    // IsObstacle, keeps the values last set on the CPU.
    if (m_pObstacleSurface && m_pObstacleSysSurface && m_pd3dDevice) {
        m_pd3dDevice->GetRenderTargetData(m_pObstacleSurface, m_pObstacleSysSurface);
    }
    m_pObstacleSurface = nullptr;
    m_pObstacleTexture = nullptr;
    return S_OK;
}

// The obstacle values in m_Obstacles stay, and OnCreateDevice uploads them again. The images and
// names come back only by applying a file.
HRESULT NS2DData::OnDestroyDevice() {
    m_pPressureBrush = nullptr;
    m_pPalette = nullptr;
    m_pObstacleSysSurface = nullptr;
    m_pObstacleSysTexture = nullptr;
    m_pOverlay = nullptr;
    m_pExtraImage = nullptr;
    m_pBrushQuad = nullptr;
    m_strName1 = "None";
    m_strName2 = "None";
    return S_OK;
}
