/*
 * Loads voxels and a colour table into CPU buffers, copies them into textures, and draws the
 * volume as a stack of polygons cut through its box. The CPU buffers outlast the device, so
 * OnCreateDevice can refill new textures from them and loading works without a device. Format and
 * resolution size the buffers and the textures alike, so their setters rebuild both. In a frame,
 * OnFrameMove must run before Render: it places the box, cuts it from the greatest depth downward
 * and fills the vertex buffer that Render draws.
 */
#include "rendering/VolRen.h"

#include "core/EffectUtils.h"
#include "platform/math/Math.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "rendering/VolumeFiles.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// The tolerance is absolute and serves depths, positions and slopes alike, so box corners closer
// than 0.00001 units in x and y merge into one point.
bool NearlyEqual(float a, float b) { return std::fabs(a - b) < 1e-5f; }

/// Appends where the edge a-b meets the plane at view depth z. A corner on the plane counts
/// for every non-parallel edge at it (the caller drops the repeats).
void IntersectEdge(float z, const math::Vector4& a, const math::Vector4& b, math::Vector3* pts,
                   int* count) {
    // An edge level with the plane is skipped because its z difference would make the division
    // below blow up; its ends are still found through the other edges that meet there.
    if ((a.z < z && b.z < z) || (a.z > z && b.z > z) || NearlyEqual(a.z, b.z)) {
        return;
    }
    // t runs from 0 at a to -1 at b, since the divisor is a.z - b.z. With a.z = 1, b.z = 3 and z =
    // 2, t is 1 / -2 = -0.5, which gives the midpoint.
    const float t = (z - a.z) / (a.z - b.z);
    pts[(*count)++] = math::Vector3(a.x + t * (a.x - b.x), a.y + t * (a.y - b.y), z);
}

/// Whether a comes before b in the order of increasing angle about the pivot p, measured
/// from +x toward +y (points right of p, then straight above it, then left of it).
bool PrecedesByAngle(const math::Vector3& a, const math::Vector3& b, const math::Vector3& p) {
    // A point straight above p has no finite slope, so a.x and b.x are tested against p.x before
    // the two slopes are compared. As p is the lowest point, a negative slope means left of p.
    const float sa = (a.y - p.y) / (a.x - p.x);
    const float sb = (b.y - p.y) / (b.x - p.x);
    if (NearlyEqual(a.x, p.x)) {
        return sb < 0 || (NearlyEqual(sb, 0) && b.x < p.x);
    }
    if (NearlyEqual(b.x, p.x)) {
        return sa > 0 || (NearlyEqual(sa, 0) && a.x > p.x);
    }
    // Slopes order points only on one side of p. With p = (0, 0), a = (1, 1) and b = (-1, 1) have
    // slopes 1 and -1, which the last comparison alone would put in the wrong order.
    if (a.x >= p.x && b.x < p.x) {
        return true;
    }
    if (a.x < p.x && b.x >= p.x) {
        return false;
    }
    return sb > sa;
}

// Moves the lowest point to the front as pivot and bubble-sorts the rest around it. For distinct
// corners of a convex polygon the result follows the outline, which BuildSlice needs for its fan.
void SortPolygon(math::Vector3* pts, int count) {
    int lowest = 0;
    for (int i = 1; i < count; ++i) {
        if (pts[i].y < pts[lowest].y) {
            lowest = i;
        }
    }
    std::swap(pts[0], pts[lowest]);
    const math::Vector3 p = pts[0];
    for (int n = count - 1; n >= 2; --n) {
        for (int j = 1; j <= n - 1; ++j) {
            if (!PrecedesByAngle(pts[j], pts[j + 1], p)) {
                std::swap(pts[j], pts[j + 1]);
            }
        }
    }
}

// Corner k takes x, y, z from the box's minimum (0) or maximum (1): the ring of the y-max
// face (0..3), then the ring of the y-min face (4..7).
// clang-format off
constexpr int kCornerPick[8][3] = {
    {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1},
    {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
};
// IntersectSlicePlane sizes its arrays by these twelve edges, with at most one hit from each.
constexpr int kEdges[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
    {4, 0}, {5, 1}, {6, 2}, {7, 3},
};
// clang-format on

/// The file's first `limit` bytes (all of it by default).
bool ReadFile(const std::string& path, std::string* pText,
              std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::ifstream in(os::ResolvePath(path), std::ios::binary);
    if (!in) {
        return false;
    }
    pText->clear();
    char buffer[4096];
    // Tests gcount, not the stream state, because the last, partly filled read sets the fail bit
    // yet still delivers bytes. Whole blocks are appended: a limit of 5000 collects up to 8192
    // bytes, which are then cut back.
    while (pText->size() < limit && in.read(buffer, sizeof buffer).gcount() > 0) {
        pText->append(buffer, std::size_t(in.gcount()));
    }
    if (pText->size() > limit) {
        pText->resize(limit);
    }
    // Reaching the end of the file also sets the fail bit, so only the bad bit counts as an error;
    // an empty file succeeds with empty text.
    return !in.bad();
}

} // namespace

math::Vector4* TransformVec4(math::Vector4* pOut, const math::Vector4& v, const math::Matrix& m) {
    // Built in a local first because TransformCorners passes one vector as both input and output;
    // writing x at once would spoil the other components.
    math::Vector4 r;
    for (int j = 0; j < 4; ++j) {
        r[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + v.w * m.m[3][j];
    }
    *pOut = r;
    return pOut;
}

math::Matrix* CopyMatrix(math::Matrix* pDest, const math::Matrix* pSource) {
    std::memcpy(pDest->m, pSource->m, sizeof(pDest->m));
    return pDest;
}

math::Matrix* InvertMatrix(math::Matrix* pOut, const math::Matrix& m) {
    const std::optional<math::Matrix> inverse = math::MatrixInverse(m);
    if (!inverse) {
        return nullptr;
    }
    *pOut = *inverse;
    return pOut;
}

float SmoothStep(float x) {
    const double d = x;
    // Inputs 0, 0.5 and 1 return themselves, while 2 gives 12 - 16 = -4.
    return float(3.0 * d * d - 2.0 * d * d * d);
}

VolRen::VolRen() : m_mInvSlice(math::MatrixIdentity()) {}

// Also works after an explicit OnDestroyDevice: m_pEffect is null by then, and clearing the
// references again changes nothing.
VolRen::~VolRen() {
    OnLostDevice();
    OnDestroyDevice();
}

// ---- volume data ------------------------------------------------------------------------

void VolRen::AllocateBuffers() {
    // An invalid resolution leaves m_pVoxels null, but the table is allocated in either case. The
    // table starts as zeros, the voxels with indeterminate bytes.
    m_pVoxels.reset();
    m_pTransferTable.reset();
    std::size_t voxels = 0, bytes = 0;
    if (VolumeByteCount(m_iResolution, m_iFormat, &voxels, &bytes)) {
        m_pVoxels = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    }
    m_pTransferTable = std::make_unique<std::uint8_t[]>(TransferEntries() * 4);
}

void VolRen::SetFormat(int format) {
    if (format == m_iFormat) {
        return;
    }
    m_iFormat = format;
    // Has to precede CreateTextures, which uploads from these buffers using the new format; the
    // old voxel block could be too short for it.
    AllocateBuffers();
    CreateTextures();
}

void VolRen::SetResolution(int x, int y, int z) {
    // Returning here means that a second volume of the same size and format keeps the transfer
    // table already loaded.
    if (x == m_iResolution[0] && y == m_iResolution[1] && z == m_iResolution[2]) {
        return;
    }
    m_iResolution[0] = x;
    m_iResolution[1] = y;
    m_iResolution[2] = z;
    AllocateBuffers();
    CreateTextures();
}

// The header, the raw file's length and its opening are checked before the first setter runs. A
// 128 x 128 x 128 volume of 16-bit voxels needs 2097152 * 2 = 4194304 bytes; a longer raw file is
// accepted and its tail ignored.
HRESULT VolRen::LoadDatFile(std::string_view path) {
    std::string text;
    if (!ReadFile(std::string(path), &text, kVolumeHeaderBytes) || text.empty()) {
        return E_FAIL;
    }
    VolumeHeader header;
    if (!ParseVolumeHeader(text, path, &header)) {
        return E_FAIL;
    }
    std::string rawPath = header.rawPath;
    if (!FileExists(rawPath)) {
        // A name written with trailing blanks still finds its file.
        const std::size_t end = rawPath.find_last_not_of(" \t");
        rawPath.resize(end == std::string::npos ? 0 : end + 1);
        if (!FileExists(rawPath)) {
            return E_FAIL;
        }
    }
    rawPath = os::ResolvePath(rawPath);
    // Sizes are checked before anything is allocated: a product that overflows, or a raw file
    // shorter than the header says, is refused rather than read past its end.
    std::size_t voxels = 0, bytes = 0;
    if (!VolumeByteCount(header.resolution, header.format, &voxels, &bytes)) {
        return E_FAIL;
    }
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing.
    const std::uintmax_t fileBytes = std::filesystem::file_size(rawPath, ec);
    if (ec || fileBytes < bytes) {
        return E_FAIL;
    }
    std::ifstream raw(rawPath, std::ios::binary);
    if (!raw) {
        return E_FAIL;
    }

    SetFormat(header.format);
    // Makes room for 100 * 36 = 3600 vertices and resets the vertex count, so nothing is drawn
    // until the next OnFrameMove.
    SetSliceCount(100);
    SetResolution(header.resolution[0], header.resolution[1], header.resolution[2]);
    raw.read(reinterpret_cast<char*>(m_pVoxels.get()), std::streamsize(bytes));
    // The new format, slice count and size are already in place here. A short read clears the
    // whole voxel buffer, so no partial volume stays in it, and skips the upload.
    if (std::size_t(raw.gcount()) != bytes) {
        std::memset(m_pVoxels.get(), 0, bytes);
        return E_FAIL;
    }
    UploadVolume();
    return S_OK;
}

HRESULT VolRen::LoadTransferFunction(std::string_view path) {
    if (!m_pTransferTable) {
        return E_FAIL; // no volume, so no table to fill
    }
    std::string text;
    // An unreadable file is treated as an empty one and so ends in the same message and E_FAIL as
    // a file that stops early.
    if (!ReadFile(std::string(path), &text)) {
        text.clear();
    }
    // The count comes from the current format, so the volume has to be loaded before its palette.
    const std::size_t entries = TransferEntries();
    if (ParseTransferFunction(text, entries, m_pTransferTable.get()) < entries) {
        os::Modal().MessageBox("Unexpected end of pallette file.", "ERROR", os::MessageIcon::Error,
                               os::MessageButtons::Ok);
        return E_FAIL;
    }
    UpdateTransferFunction();
    return S_OK;
}

HRESULT VolRen::OpenVolumeDialog(HWND) {
    const char* pPath = nullptr;
    if (!FileDialog("Load Volume", "Formated Volume data (*.dat)\0*.dat\0", false, &pPath)) {
        return S_OK;
    }
    if (FAILED(LoadDatFile(pPath))) {
        os::Modal().MessageBox("Error: Can not load scalar volume DAT file", "File Error",
                               os::MessageIcon::None, os::MessageButtons::Ok);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT VolRen::OpenTransferFunctionDialog(HWND) {
    const char* pPath = nullptr;
    if (!FileDialog("Load Transfer Function", "Palette Data (*.pal)\0*.pal\0", false, &pPath)) {
        return S_OK;
    }
    // No message box here, unlike in OpenVolumeDialog, because LoadTransferFunction shows its own
    // for a short or unreadable file.
    return FAILED(LoadTransferFunction(pPath)) ? E_FAIL : S_OK;
}

// ---- device -----------------------------------------------------------------------------

HRESULT VolRen::OnCreateDevice(gfx::Device* pd3dDevice) {
    m_pd3dDevice = pd3dDevice;
    // The offsets mirror SliceVertex: the position fills bytes 0 to 11 and the texture coordinate
    // starts at 12. A change to that struct must be repeated here.
    const gfx::VertexElement elements[] = {
        {0, 0, gfx::DeclType::Float3, 0, gfx::DeclUsage::Position, 0},
        {0, 12, gfx::DeclType::Float3, 0, gfx::DeclUsage::TexCoord, 0},
        gfx::DeclEnd(),
    };
    HRESULT hr = pd3dDevice->CreateVertexDeclaration(elements, m_pVertexDecl.Put());
    if (FAILED(hr)) {
        return hr;
    }
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    hr = LoadEffect("volren.fx", m_pEffect.Put(), &m_pd3dDevice, "Shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    m_hTechnique = m_pEffect->GetTechniqueByName("tVolRender");
    m_hProj = m_pEffect->GetParameterByName("mProj");
    m_hVolume = m_pEffect->GetParameterByName("tVolume");
    // The lookup goes by this exact string, so its spelling must match the parameter in the
    // effect.
    m_hTransferFunc = m_pEffect->GetParameterByName("tTranferFunc");
    hr = m_pEffect->SetTechnique(m_hTechnique);
    if (FAILED(hr)) {
        return hr;
    }
    CreateSliceBuffer();
    // Runs after the effect and its handles are ready because it binds the textures to them. Its
    // result is not passed on, since it is E_FAIL when no volume is loaded yet.
    CreateTextures();
    return S_OK;
}

HRESULT VolRen::OnResetDevice() {
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    return S_OK;
}

void VolRen::OnLostDevice() {
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

// Drops what belongs to the device but keeps the voxels, the table and the slice count, from which
// OnCreateDevice rebuilds. The handles go with the effect they were looked up in.
void VolRen::OnDestroyDevice() {
    m_pSliceVB = nullptr;
    m_pVolumeTexture = nullptr;
    m_pTransferTexture = nullptr;
    m_pVertexDecl = nullptr;
    m_pEffect = nullptr;
    m_hTechnique = m_hProj = m_hVolume = m_hTransferFunc = nullptr;
    m_pd3dDevice = nullptr;
}

HRESULT VolRen::CreateSliceBuffer() {
    // The CPU copy follows the slice count with or without a device, so slicing works (and is
    // tested) without one.
    m_iSliceCapacity = m_iSlices > 0 ? m_iSlices * kVerticesPerSlice : 0;
    m_sliceVertices = m_iSliceCapacity > 0
                          ? std::make_unique<SliceVertex[]>(std::size_t(m_iSliceCapacity))
                          : nullptr;
    // The new array holds no slices yet; a stale count would let Render draw vertices that were
    // not written.
    m_iVertexCount = 0;
    if (m_pd3dDevice == nullptr) {
        return S_OK;
    }
    m_pSliceVB = nullptr;
    if (m_iSliceCapacity == 0) {
        return S_OK;
    }
    const HRESULT hr = m_pd3dDevice->CreateVertexBuffer(
        std::uint32_t(m_iSliceCapacity) * sizeof(SliceVertex), gfx::Usage::WriteOnly, 0,
        gfx::Pool::Managed, m_pSliceVB.Put());
    if (SUCCEEDED(hr)) {
        m_pSliceVB->SetDebugName("VolRen.slices");
    }
    return hr;
}

HRESULT VolRen::CreateTextures() {
    if (m_pd3dDevice == nullptr) {
        return S_OK;
    }
    // Released before the size check, so an invalid resolution leaves both members null.
    m_pVolumeTexture = nullptr;
    m_pTransferTexture = nullptr;
    std::size_t voxels = 0, bytes = 0;
    if (!VolumeByteCount(m_iResolution, m_iFormat, &voxels, &bytes)) {
        return E_FAIL; // no volume (yet): nothing to create
    }
    const bool wide = m_iFormat == 1;
    HRESULT hr = m_pd3dDevice->CreateVolumeTexture(
        std::uint32_t(m_iResolution[0]), std::uint32_t(m_iResolution[1]),
        std::uint32_t(m_iResolution[2]), 1, 0, wide ? gfx::Format::L16 : gfx::Format::L8,
        gfx::Pool::Managed, m_pVolumeTexture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // One texel per table entry: 256 x 1 for 8-bit voxels, 256 x 256 = 65536 for 16-bit ones.
    hr = m_pd3dDevice->CreateTexture(256, wide ? 256 : 1, 1, 0, gfx::Format::A8R8G8B8,
                                     gfx::Pool::Managed, m_pTransferTexture.Put());
    if (FAILED(hr)) {
        m_pVolumeTexture = nullptr;
        return hr;
    }
    m_pVolumeTexture->SetDebugName("VolRen.volume");
    m_pTransferTexture->SetDebugName("VolRen.transferFunction");
    if (m_pVoxels) {
        UploadVolume();
    }
    if (m_pTransferTable) {
        UpdateTransferFunction();
    }
    if (m_pEffect) {
        // Recreated textures are new objects, so they must be bound again or the effect would keep
        // the former ones.
        m_pEffect->SetTexture(m_hVolume, m_pVolumeTexture);
        m_pEffect->SetTexture(m_hTransferFunc, m_pTransferTexture);
    }
    return S_OK;
}

void VolRen::UploadVolume() {
    if (!m_pVolumeTexture || !m_pVoxels) {
        return;
    }
    gfx::VolumeDesc desc;
    m_pVolumeTexture->GetLevelDesc(0, &desc);
    const gfx::Format expected = m_iFormat == 1 ? gfx::Format::L16 : gfx::Format::L8;
    // The copy below is bounded by the current size, not the texture's, so a texture made for
    // other values is skipped.
    if (desc.Format != expected || int(desc.Width) != m_iResolution[0] ||
        int(desc.Height) != m_iResolution[1] || int(desc.Depth) != m_iResolution[2]) {
        return;
    }
    gfx::LockedBox box;
    if (FAILED(m_pVolumeTexture->LockBox(0, &box, nullptr, 0))) {
        return;
    }
    // Source rows lie back to back, while the locked box may pad its rows and layers, hence the
    // copy row by row. A width of 100 in 16-bit form gives 200 bytes.
    const std::size_t rowBytes = std::size_t(m_iResolution[0]) * (m_iFormat == 1 ? 2 : 1);
    const std::uint8_t* src = m_pVoxels.get();
    for (int z = 0; z < m_iResolution[2]; ++z) {
        for (int y = 0; y < m_iResolution[1]; ++y) {
            std::uint8_t* dst = static_cast<std::uint8_t*>(box.pBits) +
                                std::size_t(z) * std::size_t(box.SlicePitch) +
                                std::size_t(y) * std::size_t(box.RowPitch);
            std::memcpy(dst, src, rowBytes);
            src += rowBytes;
        }
    }
    m_pVolumeTexture->UnlockBox(0);
}

void VolRen::UpdateTransferFunction() {
    if (!m_pTransferTexture || !m_pTransferTable) {
        return;
    }
    gfx::SurfaceDesc desc;
    m_pTransferTexture->GetLevelDesc(0, &desc);
    const std::size_t entries = TransferEntries();
    if (std::size_t(desc.Width) * desc.Height != entries) {
        return;
    }
    gfx::LockedRect locked;
    if (FAILED(m_pTransferTexture->LockRect(0, &locked, nullptr, 0))) {
        return;
    }
    // Entry i (R, G, B, A) is texel (i mod 256, i div 256) holding A.R.G.B, which lies in
    // memory as B, G, R, A.
    const std::uint8_t* table = m_pTransferTable.get();
    for (std::size_t i = 0; i < entries; ++i) {
        // Entry 300, for example, lands in row 1, column 44, at byte Pitch + 176.
        std::uint8_t* texel = static_cast<std::uint8_t*>(locked.pBits) +
                              (i / 256) * std::size_t(locked.Pitch) + (i % 256) * 4;
        texel[0] = table[4 * i + 2];
        texel[1] = table[4 * i + 1];
        texel[2] = table[4 * i + 0];
        texel[3] = table[4 * i + 3];
    }
    m_pTransferTexture->UnlockRect(0);
}

// Rebuilds the buffer even for an unchanged count, which discards the current slices until the
// next BuildSlices.
void VolRen::SetSliceCount(int count) {
    m_iSlices = count;
    CreateSliceBuffer();
}

// ---- per frame --------------------------------------------------------------------------

HRESULT VolRen::OnFrameMove(const math::Matrix& mSlice, const math::Matrix& mProj) {
    // Must come first: BuildSlices starts at the depth, cuts the corners and uses the inverse that
    // UpdateBox sets.
    UpdateBox(mSlice);
    BuildSlices();
    if (!m_pEffect) {
        return S_OK;
    }
    return m_pEffect->SetMatrixTranspose(m_hProj, mProj);
}

void VolRen::Render() {
    const int triangles = m_iVertexCount / 3;
    if (triangles <= 0 || !m_pEffect || !m_pSliceVB || m_pd3dDevice == nullptr) {
        return;
    }
    gfx::DebugGroup group("VolRen.Render");
    m_pd3dDevice->SetVertexDeclaration(m_pVertexDecl);
    m_pd3dDevice->SetStreamSource(0, m_pSliceVB, 0, sizeof(SliceVertex));
    unsigned passes = 0;
    if (FAILED(m_pEffect->Begin(&passes, 0))) {
        return;
    }
    // The voxel format is the pass number: pass 0 for 8-bit, pass 1 for 16-bit. End is due once
    // Begin has succeeded, EndPass only if BeginPass did.
    if (SUCCEEDED(m_pEffect->BeginPass(unsigned(m_iFormat)))) {
        m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, unsigned(triangles));
        m_pEffect->EndPass();
    }
    m_pEffect->End();
}

void VolRen::UpdateBox(const math::Matrix& mSlice) {
    // The corners are rebuilt in world space because TransformCorners overwrites them in place;
    // without this the matrices of successive frames would pile up.
    ComputeCorners();
    TransformCorners(mSlice);
    m_fMinDepth = m_fMaxDepth = m_vCorners[0].z;
    for (const math::Vector4& c : m_vCorners) {
        m_fMinDepth = std::min(m_fMinDepth, c.z);
        m_fMaxDepth = std::max(m_fMaxDepth, c.z);
    }
    // A slicing matrix without an inverse (a box scaled to nothing) gives no texture
    // coordinates, so nothing is drawn.
    m_bSliceInvertible = InvertMatrix(&m_mInvSlice, mSlice) != nullptr;
}

void VolRen::ComputeCorners() {
    const math::Vector3 range[2] = {m_vBoxMin, m_vBoxMax};
    for (int k = 0; k < 8; ++k) {
        const math::Vector3 t(range[kCornerPick[k][0]].x, range[kCornerPick[k][1]].y,
                              range[kCornerPick[k][2]].z);
        // Maps box units 0..1 to world space with m_vPosition as the centre. At position 0 and
        // size 2, t = 0.25 gives 0.5 * 2 * (0.5 - 1) = -0.5.
        const math::Vector3 p = m_vPosition + 0.5f * m_vSize * (2.0f * t - 1.0f);
        m_vCorners[k] = math::Vector4(p, 1.0f);
    }
}

void VolRen::TransformCorners(const math::Matrix& mSlice) {
    for (math::Vector4& c : m_vCorners) {
        // The slicing code does not divide by w, so mSlice must be affine, without a projection.
        TransformVec4(&c, c, mSlice);
    }
}

void VolRen::BuildSlices() {
    m_iVertexCount = 0;
    if (m_bSliceInvertible && m_iSlices > 0 && m_sliceVertices) {
        // The square root of 3 is the diagonal of a unit box, its greatest possible depth, so the
        // steps span such a box at any rotation. With 100 slices a step is about 0.0173.
        const float step = std::sqrt(3.0f) / float(m_iSlices);
        float z = m_fMaxDepth;
        int followed = 0;
        // BuildSlice runs before the count is tested, so 100 slices allow up to 101 planes; a
        // plane that misses the box ends the loop sooner.
        while (BuildSlice(z) && followed < m_iSlices) {
            z -= step;
            ++followed;
        }
    }
    if (m_pSliceVB && m_iVertexCount > 0) {
        void* pData = nullptr;
        const std::uint32_t bytes = std::uint32_t(m_iVertexCount) * sizeof(SliceVertex);
        if (SUCCEEDED(m_pSliceVB->Lock(0, bytes, &pData, 0))) {
            std::memcpy(pData, m_sliceVertices.get(), bytes);
            m_pSliceVB->Unlock();
        }
    }
}

bool VolRen::BuildSlice(float z) {
    math::Vector3 points[kMaxPlanePoints];
    int count = 0;
    if (!IntersectSlicePlane(z, points, &count)) {
        return false;
    }
    // A fan around points[0] gives count - 2 triangles: a hexagon yields four, or 12 vertices,
    // well within kVerticesPerSlice.
    for (int k = 1; k + 1 < count; ++k) {
        EmitSliceVertex(points[0]);
        EmitSliceVertex(points[k]);
        EmitSliceVertex(points[k + 1]);
    }
    return true;
}

bool VolRen::IntersectSlicePlane(float z, math::Vector3* pPoints, int* pCount) const {
    math::Vector3 raw[kMaxPlanePoints];
    int rawCount = 0;
    for (const auto& edge : kEdges) {
        IntersectEdge(z, m_vCorners[edge[0]], m_vCorners[edge[1]], raw, &rawCount);
    }
    *pCount = 0;
    // A plane just touching one corner still scores three hits, one per edge there, so two or
    // fewer are taken as a miss, which ends the slicing.
    if (rawCount <= 2) {
        return false;
    }
    // A plane through corners meets each of them on up to three edges; the repeats are
    // dropped, so a polygon has at most six points and a slice at most four triangles.
    int count = 0;
    for (int i = 0; i < rawCount; ++i) {
        bool repeated = false;
        for (int j = 0; j < count && !repeated; ++j) {
            // Comparing x and y is enough because all the points share the plane's z.
            repeated = NearlyEqual(raw[i].x, pPoints[j].x) && NearlyEqual(raw[i].y, pPoints[j].y);
        }
        if (!repeated) {
            pPoints[count++] = raw[i];
        }
    }
    if (count < 3) {
        // The plane only touches the box (a corner or an edge): one triangle of no area, so
        // slicing goes on toward the viewer.
        pPoints[1] = pPoints[count - 1];
        // One distinct point a becomes a, a, a; two points a and b become a, b, a.
        pPoints[2] = pPoints[0];
        *pCount = 3;
        return true;
    }
    SortPolygon(pPoints, count);
    *pCount = count;
    return true;
}

void VolRen::EmitSliceVertex(const math::Vector3& point) {
    if (m_iVertexCount >= m_iSliceCapacity) {
        return;
    }
    math::Vector4 world;
    // The position stays in view space for drawing; the inverse takes it back to world space only
    // to find the texture coordinate.
    TransformVec4(&world, math::Vector4(point, 1.0f), m_mInvSlice);
    // Gives 0 at the box's lower corner and m_vSize at the upper one. At position 0 and size 1, a
    // world x of 0.25 becomes 0.75.
    const math::Vector3 tex = math::Vector3(world) - m_vPosition + 0.5f * m_vSize;
    m_sliceVertices[std::size_t(m_iVertexCount++)] =
        SliceVertex{point.x, point.y, point.z, tex.x, tex.y, tex.z};
}
