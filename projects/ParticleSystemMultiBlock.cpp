/*
 * Keeps a list of loaded blocks and turns their boxes into one vertex and one index buffer, which
 * serve both the visible hulls and the depth-complexity measurement. Loading fills m_Blocks,
 * builds the buffers and clears m_bDepthComplexityComputed; the next Advect then measures the
 * hulls with the camera of that moment. OnCreateDevice builds the same buffers again from
 * m_Blocks, so a project and a device may arrive in either order. The render targets follow the
 * reset and lost-device calls, while the buffers and the read-back texture live as long as the
 * device. DrawBlockBoxes relies on its caller to choose the technique and set the matrix first.
 */
#include "projects/ParticleSystemMultiBlock.h"

#include "platform/os/Files.h"
#include "platform/os/Modal.h"

#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <string>

namespace {

// The hull targets, the 1 x 1 target and the system-memory texture share this format, because a
// Direct3D 9 render-target read-back needs the same format on both sides. With 8 bits per channel
// the measured count cannot go above 255.
constexpr gfx::Format kTargetFormat = gfx::Format::A8R8G8B8;

} // namespace

// A virtual call in a constructor reaches this class's own InitGUI, so a class derived from this
// one has to build its extra controls itself.
ParticleSystemMultiBlock::ParticleSystemMultiBlock() { InitGUI(g_pDialogResourceManager); }

ParticleSystemMultiBlock::~ParticleSystemMultiBlock() {
    m_Blocks.clear();
    // The device objects are released by the device operations; what is left goes with the
    // references (the TexReduce releases its own).
}

// ---- settings dialog ----------------------------------------------------------------------

void ParticleSystemMultiBlock::InitGUI(CDXUTDialogResourceManager* pManager) {
    m_pDialogResourceManager = pManager;
    // Without a manager the dialog is not initialised, but its controls are still created below.
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(350, 260);
    m_SettingsDialog.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()));
    // Clearing first lets InitGUI run again without adding the same control IDs twice.
    m_SettingsDialog.RemoveAllControls();
    m_SettingsDialog.AddCheckBox(IDC_SHOW_BLOCKS, "Show Blocks", 10, 0, 100, 24, false);
    m_SettingsDialog.AddStatic(IDC_LOADED_BLOCKS, "Field Size:", 10, 30, 210, 30);
    if (CDXUTStatic* pStatic = m_SettingsDialog.GetStatic(IDC_LOADED_BLOCKS)) {
        pStatic->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
    }
}

// The flag is flipped, not read from the check box. The two agree because the box is created
// unchecked and m_bShowBlocks starts as false.
void ParticleSystemMultiBlock::OnGUIEvent(UINT, int nControlID, CDXUTControl*) {
    if (nControlID == IDC_SHOW_BLOCKS) {
        m_bShowBlocks = !m_bShowBlocks;
    }
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystemMultiBlock::LoadProject(const char* pPath) {
    LoadProjectFile(pPath);
    return m_bLoaded;
}

void ParticleSystemMultiBlock::LoadProjectFile(const char* pPath) {
    // A null path becomes an empty string, so it ends in the same message as a file that cannot be
    // read.
    const std::string path = pPath != nullptr ? pPath : "";
    std::string text;
    if (path.empty() || !os::ReadTextFile(path, text)) {
        os::Modal().MessageBox("Project file not found.", "Critical Error", os::MessageIcon::Error,
                               os::MessageButtons::Ok);
        return;
    }
    // Block names in the list are relative to the project file; they are appended to this folder
    // with no separator added here.
    const std::string folder = ProjectFolder(path);
    // The old blocks go only after the new file has been read, so a missing file leaves the
    // project shown so far untouched.
    m_Blocks.clear();

    const MultiBlockList list = ParseMultiBlockList(text);
    for (const MultiBlockEntry& e : list.entries) {
        auto block =
            std::make_unique<FieldBlock>(e.vBoxMin.x, e.vBoxMin.y, e.vBoxMin.z, e.vBoxMax.x,
                                         e.vBoxMax.y, e.vBoxMax.z, folder + e.strName);
        // A block whose file does not open is left out without a word; the label counts only
        // the blocks kept.
        if (block->m_bLoaded) {
            m_Blocks.push_back(std::move(block));
        }
    }
    // nBadEntry is 0 when the whole list was understood. Otherwise this is only a warning: the
    // blocks before the bad entry stay and loading goes on.
    if (list.nBadEntry != 0) {
        os::Modal().MessageBox(
            fmt::format("Entry {} of the block list is not six numbers and a block file name; "
                        "the list is read up to it ({} blocks kept).\nFile: {}",
                        list.nBadEntry, m_Blocks.size(), path),
            "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
    }
    SetLoadedBlocksLabel(static_cast<int>(m_Blocks.size()));

    // BuildBlockGeometry returns before its own release when no block was kept, so without this
    // call the hulls of the previous file would stay in the buffers.
    ReleaseBlockGeometry();
    // Without a device this builds nothing, and OnCreateDevice does it later. After a failure the
    // three references are null and DrawBlockBoxes draws nothing.
    BuildBlockGeometry();
    m_bLoaded = true;
    // Makes the next Advect measure the new hulls instead of keeping the previous file's number.
    m_bDepthComplexityComputed = false;
}

// ---- block geometry -----------------------------------------------------------------------

void ParticleSystemMultiBlock::ReleaseBlockGeometry() {
    m_pBlockVB = nullptr;
    m_pBlockIB = nullptr;
    m_pBlockDecl = nullptr;
}

// Builds everything in local references and moves them into the members at the end. An early
// return therefore frees what was made so far and never leaves a vertex buffer without its index
// buffer or declaration.
HRESULT ParticleSystemMultiBlock::BuildBlockGeometry() {
    gfx::Device* pDevice = m_pd3dDevice;
    const std::size_t n = m_Blocks.size();
    if (pDevice == nullptr || n == 0) {
        return S_OK;
    }
    ReleaseBlockGeometry();
    // Blocks share no corners, so block b owns the vertices 8b to 8b + 7 and the block count alone
    // decides the index width. For example, 100 blocks use indices up to 799, which fit in 16
    // bits.
    const bool index16 = n <= kMaxBlocks16BitIndices;
    const std::size_t indexBytes = index16 ? 2 : 4;
    // Buffer sizes are 32-bit: 144 bytes of indices per block bound the count.
    if (n > std::numeric_limits<std::uint32_t>::max() / (36 * 4)) {
        return E_OUTOFMEMORY;
    }
    gfx::Ref<gfx::VertexBuffer> vb;
    // Managed resources survive a device reset, which is why OnLostDevice leaves the block buffers
    // alone.
    HRESULT hr =
        pDevice->CreateVertexBuffer(std::uint32_t(n * 8 * sizeof(math::Vector3)),
                                    gfx::Usage::WriteOnly, 0, gfx::Pool::Managed, vb.Put());
    if (FAILED(hr)) {
        return hr;
    }
    vb->SetDebugName("ParticleSystemMultiBlock.corners");
    void* pData = nullptr;
    if (FAILED(hr = vb->Lock(0, 0, &pData, 0))) {
        return hr;
    }
    auto* corners = static_cast<math::Vector3*>(pData);
    for (std::size_t b = 0; b < n; ++b) {
        GetBlockCorners(m_Blocks[b]->m_vBoxMin, m_Blocks[b]->m_vBoxMax, corners + 8 * b);
    }
    if (FAILED(hr = vb->Unlock())) {
        return hr;
    }

    gfx::Ref<gfx::IndexBuffer> ib;
    hr = pDevice->CreateIndexBuffer(std::uint32_t(n * 36 * indexBytes), gfx::Usage::WriteOnly,
                                    index16 ? gfx::Format::Index16 : gfx::Format::Index32,
                                    gfx::Pool::Managed, ib.Put());
    if (FAILED(hr)) {
        return hr;
    }
    ib->SetDebugName("ParticleSystemMultiBlock.triangles");
    if (FAILED(hr = ib->Lock(0, 0, &pData, 0))) {
        return hr;
    }
    // The pointer type has to match the format the buffer was created with, so both depend on
    // index16.
    if (index16) {
        FillBlockIndices(n, static_cast<std::uint16_t*>(pData));
    } else {
        FillBlockIndices(n, static_cast<std::uint32_t*>(pData));
    }
    if (FAILED(hr = ib->Unlock())) {
        return hr;
    }

    const gfx::VertexElement elements[] = {
        {0, 0, gfx::DeclType::Float3, 0, gfx::DeclUsage::Position, 0},
        gfx::DeclEnd(),
    };
    gfx::Ref<gfx::VertexDeclaration> decl;
    if (FAILED(hr = pDevice->CreateVertexDeclaration(elements, decl.Put()))) {
        return hr;
    }
    m_pBlockVB = std::move(vb);
    m_pBlockIB = std::move(ib);
    m_pBlockDecl = std::move(decl);
    return S_OK;
}

void ParticleSystemMultiBlock::DrawBlockBoxes(gfx::Device* pDevice) {
    if (pDevice == nullptr || !m_pParticleEffect || !m_pBlockVB || !m_pBlockIB || !m_pBlockDecl) {
        return;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(m_Blocks.size());
    gfx::DebugGroup group("ParticleSystemMultiBlock::DrawBlockBoxes");
    pDevice->SetVertexDeclaration(m_pBlockDecl);
    pDevice->SetStreamSource(0, m_pBlockVB, 0, sizeof(math::Vector3));
    pDevice->SetIndices(m_pBlockIB);
    unsigned passes = 0;
    if (FAILED(m_pParticleEffect->Begin(&passes, 0))) {
        return;
    }
    // EndPass belongs only to a pass that began, while End must follow every successful Begin,
    // even when BeginPass fails.
    if (SUCCEEDED(m_pParticleEffect->BeginPass(0))) {
        // Each box has 8 corners and 36 / 3 = 12 triangles; 10 blocks give 80 vertices and 120
        // triangles in a single call.
        pDevice->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, 8 * n, 0, 12 * n);
        m_pParticleEffect->EndPass();
    }
    m_pParticleEffect->End();
}

// ---- depth complexity ---------------------------------------------------------------------

std::uint8_t ParticleSystemMultiBlock::ComputeDepthComplexity() {
    gfx::Device* pDevice = m_pd3dDevice;
    if (pDevice == nullptr || !m_pSurfaceA || !m_pSurfaceB || !m_pSurface1x1 || !m_pSysMemSurface ||
        !m_pParticleEffect || !m_hComputeDepthComplexity) {
        return 0;
    }
    gfx::DebugGroup group("ParticleSystemMultiBlock::ComputeDepthComplexity");
    // The hulls are counted without a depth test, and the back buffer's depth surface may be
    // smaller than the 128 x 128 targets.
    pDevice->SetDepthStencilSurface(nullptr);
    // B is cleared first so that A is still the bound target when the hulls are drawn below.
    pDevice->SetRenderTarget(0, m_pSurfaceB);
    pDevice->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
    pDevice->SetRenderTarget(0, m_pSurfaceA);
    pDevice->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);

    // The hulls as the camera sees them now; the matrix last left on the effect could belong
    // to any earlier pass (or none on the first frame).
    m_pParticleEffect->SetTechnique(m_hComputeDepthComplexity);
    m_pParticleEffect->SetMatrix(m_ParticleFx.mViewProj, m_mWorldViewProj);
    DrawBlockBoxes(pDevice);

    // A is the source and Q of the reduction, B its partner P: no pass reads what it writes.
    return m_TexReduce.ReduceMax(pDevice, m_pTargetA, m_pSurfaceB, m_pTargetB, m_pSurfaceA,
                                 m_pTargetA, m_pSurface1x1, m_pSysMemSurface, m_pSysMemTexture,
                                 std::uint32_t(m_iTargetWidth), std::uint32_t(m_iTargetHeight));
}

void ParticleSystemMultiBlock::Advect(gfx::Device* pDevice, bool) {
    if (pDevice == nullptr) {
        return;
    }
    // The particles stay where they are; the advection step only measures the hulls once per
    // load. The render target is put back as well, so that whatever the frame draws next still
    // lands in the back buffer.
    gfx::Ref<gfx::Surface> pTarget;
    // Has to be read before the measurement, which binds its own targets. The reference keeps the
    // surface alive until it is set again.
    pDevice->GetRenderTarget(0, pTarget.Put());
    pDevice->SetDepthStencilSurface(nullptr);
    // The measurement waits for the first advection after a load and is not repeated when the
    // camera moves.
    if (!m_bDepthComplexityComputed) {
        m_nDepthComplexity = ComputeDepthComplexity();
        m_bDepthComplexityComputed = true;
    }
    if (pTarget) {
        pDevice->SetRenderTarget(0, pTarget);
    }
    // Set after the render target is back, because Direct3D 9 wants a depth surface at least as
    // large as the target it is used with.
    pDevice->SetDepthStencilSurface(m_pBackBufferDS);
    // DrawBlockBoxes leaves its own declaration, stream and indices on the device, so the quad is
    // bound again for later passes.
    BindQuad(pDevice);
}

// ---- drawing ------------------------------------------------------------------------------

void ParticleSystemMultiBlock::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
}

void ParticleSystemMultiBlock::OnFrameRender(gfx::Device* pDevice, double, float) {
    RenderGeometry(pDevice);
    if (DrawsParticles()) {
        RenderParticles(pDevice);
    }
    if (DrawsStructures()) {
        RenderStructures(pDevice);
    }
    // The hulls are transparent and come last so that they blend over the particles already drawn.
    // A technique that was not found leaves the handle null and the hulls are skipped.
    if (m_bShowBlocks && m_pParticleEffect && m_hTranspWhite) {
        m_pParticleEffect->SetTechnique(m_hTranspWhite);
        m_pParticleEffect->SetMatrix(m_ParticleFx.mViewProj, m_mWorldViewProj);
        DrawBlockBoxes(pDevice);
    }
}

// ---- device life cycle --------------------------------------------------------------------

HRESULT ParticleSystemMultiBlock::OnCreateDevice(gfx::Device* pDevice,
                                                 const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // The strings must match the technique names in the effect letter for letter. A name that is
    // not found gives a null handle, and the feature behind it is then passed over.
    if (m_pParticleEffect) {
        m_hTranspWhite = m_pParticleEffect->GetTechniqueByName("tTranspWhite");
        m_hComputeDepthComplexity = m_pParticleEffect->GetTechniqueByName("tComputeDephComplexity");
    }
    // Covers a project loaded before the device existed, and a new device after OnDestroyDevice
    // dropped the buffers.
    if (FAILED(hr = BuildBlockGeometry())) {
        return hr;
    }
    // Without the reduction (its effect missing, already reported) the project still shows;
    // the depth complexity then reads 0.
    m_TexReduce.OnCreateDevice(pDevice);
    m_pSysMemTexture = nullptr;
    m_pSysMemSurface = nullptr;
    // System memory is not lost on a reset, so this is made once per device. A failure is not
    // returned: ComputeDepthComplexity sees the missing surface and answers 0.
    if (SUCCEEDED(pDevice->CreateTexture(1, 1, 1, 0, kTargetFormat, gfx::Pool::SystemMem,
                                         m_pSysMemTexture.Put()))) {
        m_pSysMemTexture->SetDebugName("ParticleSystemMultiBlock.readBack");
        m_pSysMemTexture->GetSurfaceLevel(0, m_pSysMemSurface.Put());
    }
    return S_OK;
}

HRESULT ParticleSystemMultiBlock::CreateTarget(std::uint32_t width, std::uint32_t height,
                                               gfx::Ref<gfx::Texture>* pTexture,
                                               gfx::Ref<gfx::Surface>* pSurface,
                                               const char* pName) {
    // Render targets have to be in the default pool, so they do not survive a reset; hence the
    // call from OnResetDevice and not from OnCreateDevice.
    HRESULT hr = m_pd3dDevice->CreateTexture(width, height, 1, gfx::Usage::RenderTarget,
                                             kTargetFormat, gfx::Pool::Default, pTexture->Put());
    if (FAILED(hr)) {
        return hr;
    }
    (*pTexture)->SetDebugName(pName);
    return (*pTexture)->GetSurfaceLevel(0, pSurface->Put());
}

HRESULT ParticleSystemMultiBlock::OnResetDevice(gfx::Device* pDevice,
                                                const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr)) {
        return hr;
    }
    m_TexReduce.OnResetDevice();
    const std::uint32_t w = std::uint32_t(m_iTargetWidth), h = std::uint32_t(m_iTargetHeight);
    // The chain stops at the first target that fails; those already made are held until
    // OnLostDevice.
    if (FAILED(hr = CreateTarget(w, h, &m_pTargetA, &m_pSurfaceA,
                                 "ParticleSystemMultiBlock.hullsA")) ||
        FAILED(hr = CreateTarget(w, h, &m_pTargetB, &m_pSurfaceB,
                                 "ParticleSystemMultiBlock.hullsB")) ||
        FAILED(hr = CreateTarget(1, 1, &m_pTarget1x1, &m_pSurface1x1,
                                 "ParticleSystemMultiBlock.max"))) {
        return hr;
    }
    return S_OK;
}

// Direct3D 9 refuses a reset while default-pool resources are still held, so any new render target
// of this class must be dropped here too, both texture and surface.
void ParticleSystemMultiBlock::OnLostDevice() {
    ParticleSystem::OnLostDevice();
    m_TexReduce.OnLostDevice();
    m_pSurfaceA = nullptr;
    m_pTargetA = nullptr;
    m_pSurfaceB = nullptr;
    m_pTargetB = nullptr;
    m_pSurface1x1 = nullptr;
    m_pTarget1x1 = nullptr;
}

// Drops what OnCreateDevice made but keeps m_Blocks, from which the next device gets its buffers.
// The handles belong to the old effect and must not be used with a new one.
void ParticleSystemMultiBlock::OnDestroyDevice() {
    ParticleSystem::OnDestroyDevice();
    m_TexReduce.OnDestroyDevice();
    ReleaseBlockGeometry();
    m_pSysMemSurface = nullptr;
    m_pSysMemTexture = nullptr;
    m_hTranspWhite = m_hComputeDepthComplexity = nullptr;
}
