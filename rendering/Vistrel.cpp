/*
 * Draws two meshes into screen-sized targets and combines them with the project's particles over a
 * shared bounding box. In a frame, OnFrameMove uploads the view, RenderMeshes refreshes the mesh
 * targets or just restores depth, the project draws its particles, and Composite writes the back
 * buffer. The steps are tied together by m_bRedraw: changes to the view, meshes, effect or targets
 * set it, and Composite clears it once the result is drawn. Paths and shader fragments outlive the
 * device, so OnCreateDevice can rebuild from them what OnDestroyDevice dropped.
 */
#include "rendering/Vistrel.h"

#include "core/EffectUtils.h"
#include "platform/assets/TextureLoader.h"
#include "platform/gfx/VertexFormat.h"
#include "platform/math/Math.h"
#include "platform/os/Modal.h"
#include "rendering/VolRen.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The box's twelve triangles over its corners (x0 y0 z0), (x1 y0 z0), (x1 y1 z0), (x0 y1 z0),
// (x0 y0 z1), (x1 y0 z1), (x1 y1 z1), (x0 y1 z1); every face wound the same way seen from
// outside, so culling one side draws each covered pixel once.
// clang-format off
constexpr std::uint16_t kBoxIndices[36] = {
    0, 1, 3,  1, 2, 3,  5, 4, 6,  4, 7, 6,  1, 5, 2,  5, 6, 2,
    4, 0, 7,  0, 3, 7,  3, 2, 7,  2, 6, 7,  4, 5, 0,  5, 1, 0,
};
// clang-format on

constexpr std::uint32_t kClearEmpty = 0x00000000u;  // (0, 0, 0, 0)
// Alpha 1 marks a pixel that no mesh has covered, since the mesh passes write 0 there.
constexpr std::uint32_t kClearNoMesh = 0xFF000000u; // (0, 0, 0, 1)

} // namespace

// Blanks characters in place, so the length stays the same: "a;//b", a line feed and "c" become
// "a;", four blanks and "c". Comments have to go because the result is a single line, where a "//"
// would swallow all the code after it.
std::string PrepareShaderFragment(std::string_view bytes) {
    std::string text(bytes);
    bool comment = false;
    // The scan starts at 1 because it looks back one character for the first slash; a line feed at
    // index 0 is therefore handled after the loop.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!comment && text[i] == '/' && text[i - 1] == '/') {
            text[i - 1] = ' ';
            text[i] = ' ';
            comment = true;
        } else if (text[i] == '\n') {
            text[i] = ' ';
            comment = false;
        } else if (comment) {
            text[i] = ' ';
        }
    }
    if (!text.empty() && text[0] == '\n') {
        text[0] = ' ';
    }
    return text;
}

Vistrel::Vistrel() = default;

// OnLostDevice comes first because it still needs the effect and the device pointer, which
// OnDestroyDevice sets to null. After an earlier OnDestroyDevice, both find null pointers and skip
// the effect and device work.
Vistrel::~Vistrel() {
    OnLostDevice();
    OnDestroyDevice();
}

// ---- effect -----------------------------------------------------------------------------

HRESULT Vistrel::CreateEffect(const std::string& focusFragment,
                              const std::string& contextFragment) {
    if (m_pd3dDevice == nullptr) {
        return E_FAIL;
    }
    // The fragments are pasted into the effect source as macros, so a change of either text means
    // a full recompile. The list ends with a null pair.
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"},
                                       {"USERSHADER_C", contextFragment.c_str()},
                                       {"USERSHADER_F", focusFragment.c_str()},
                                       {nullptr, nullptr}};
    gfx::Ref<gfx::Effect> effect;
    const HRESULT hr = LoadEffect("vistrel.fx", effect.Put(), &m_pd3dDevice, "shader/", macros);
    if (FAILED(hr) || !effect) {
        // A success code without an effect object is turned into E_FAIL, so callers can rely on
        // the result alone.
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Every name is resolved on the new effect before it replaces the old one, so a fragment
    // that breaks the effect's interface leaves the previous effect and its handles in use.
    Handles h;
    bool missing = false;
    auto param = [&](gfx::EffectHandle& out, const char* name) {
        out = effect->GetParameterByName(name);
        missing = missing || !out;
    };
    auto technique = [&](gfx::EffectHandle& out, const char* name) {
        out = effect->GetTechniqueByName(name);
        missing = missing || !out;
    };
    param(h.mViewProj, "mViewProj");
    param(h.mView, "mView");
    param(h.mViewInvTrans, "mViewInvTrans");
    param(h.vLightPos, "vLightPos");
    param(h.vContextParams, "vContextParams");
    param(h.vCircleCorrection, "vCircleCorrection");
    param(h.vMatColorAmbCont, "vMatColorAmbCont");
    param(h.vMatColorDiffCont, "vMatColorDiffCont");
    param(h.vMatColorSpecCont, "vMatColorSpecCont");
    param(h.vMatColorAmbFoc, "vMatColorAmbFoc");
    param(h.vMatColorDiffFoc, "vMatColorDiffFoc");
    param(h.vMatColorSpecFoc, "vMatColorSpecFoc");
    param(h.vBackColor0, "vBackColor0");
    param(h.vBackColor1, "vBackColor1");
    param(h.g_vTexParam, "g_vTexParam");
    param(h.g_tFocusTexture, "g_tFocusTexture");
    param(h.g_tPartTexture, "g_tPartTexture");
    param(h.g_tPosTexture, "g_tPosTexture");
    param(h.g_tFocusColorTexture, "g_tFocusColorTexture");
    param(h.g_tContextTexture, "g_tContextTexture");
    technique(h.tRenderMeshes, "tRenderMeshes");
    technique(h.tComposite, "tComposite");
    technique(h.tCopy, "tCopy");
    technique(h.tUserComposite, "tUserComposite");
    technique(h.tUserCopy, "tUserCopy");
    param(h.g_tVolume0, "g_tVolume0");
    param(h.g_tVolume1, "g_tVolume1");
    param(h.g_vSlices, "g_vSlices");
    param(h.g_vVolSize, "g_vVolSize");
    param(h.g_tTex2D, "g_tTex2D");
    if (missing) {
        return E_FAIL;
    }
    m_pEffect = std::move(effect);
    m_h = h;
    // A new effect starts without the values set on the old one, so the colours and the screen
    // size are sent again from the members.
    SetMaterialColors();
    SetScreenSize(m_iScreenWidth, m_iScreenHeight);
    // The arguments may be these very members, as in the call from OnCreateDevice; assigning a
    // std::string to itself is harmless. Storing them this late means that a failed compile keeps
    // the text that belongs to the effect in use.
    m_strFocusFragment = focusFragment;
    m_strContextFragment = contextFragment;
    // The mesh targets hold the output of the old effect, and OnFrameMove needs this flag to
    // upload the matrices to the new one even if the view stands still.
    m_bRedraw = true;
    return hr;
}

void Vistrel::SetMaterialColors() {
    if (!m_pEffect) {
        return;
    }
    m_pEffect->SetVector(m_h.vMatColorAmbCont, m_vMatColorAmbCont);
    m_pEffect->SetVector(m_h.vMatColorDiffCont, m_vMatColorDiffCont);
    m_pEffect->SetVector(m_h.vMatColorSpecCont, m_vMatColorSpecCont);
    m_pEffect->SetVector(m_h.vMatColorAmbFoc, m_vMatColorAmbFoc);
    m_pEffect->SetVector(m_h.vMatColorDiffFoc, m_vMatColorDiffFoc);
    m_pEffect->SetVector(m_h.vMatColorSpecFoc, m_vMatColorSpecFoc);
}

// The size is remembered even without an effect, so that CreateEffect can replay it later. The
// last two components are half a texel: 800 x 600 gives (800, 600, 0.000625, 0.000833). Zero sizes
// are not sent, which avoids a division by zero.
void Vistrel::SetScreenSize(int width, int height) {
    m_iScreenWidth = width;
    m_iScreenHeight = height;
    if (m_pEffect && width > 0 && height > 0) {
        m_pEffect->SetVector(
            m_h.g_vTexParam,
            math::Vector4(float(width), float(height), 0.5f / float(width), 0.5f / float(height)));
    }
}

// Needs a device. It fills the indices, which are constant, but leaves the vertices unwritten, so
// UpdateBoundingBox has to run afterwards. Both buffers are in the managed pool and so are left
// alone by OnLostDevice and OnResetDevice.
HRESULT Vistrel::CreateGeometryBuffers() {
    m_pBoxVB = nullptr;
    m_pBoxIB = nullptr;
    HRESULT hr = m_pd3dDevice->CreateVertexBuffer(8 * 3 * sizeof(float), gfx::Usage::WriteOnly,
                                                  gfx::FVF_XYZ, gfx::Pool::Managed, m_pBoxVB.Put());
    if (FAILED(hr)) {
        return hr;
    }
    m_pBoxVB->SetDebugName("Vistrel.box.vertices");
    hr = m_pd3dDevice->CreateIndexBuffer(sizeof(kBoxIndices), gfx::Usage::WriteOnly,
                                         gfx::Format::Index16, gfx::Pool::Managed, m_pBoxIB.Put());
    if (FAILED(hr)) {
        return hr;
    }
    m_pBoxIB->SetDebugName("Vistrel.box.indices");
    void* pData = nullptr;
    if (FAILED(hr = m_pBoxIB->Lock(0, 0, &pData, 0))) {
        return hr;
    }
    std::memcpy(pData, kBoxIndices, sizeof(kBoxIndices));
    return m_pBoxIB->Unlock();
}

void Vistrel::UpdateBoundingBox() {
    for (int axis = 0; axis < 3; ++axis) {
        // Ranges are stored as minimum and maximum per axis: x in 0 and 1, y in 2 and 3, z in 4
        // and 5. The union takes the smaller minimum and the larger maximum.
        m_vBoxRange[2 * axis] = std::min(m_vFocusBoxRange[2 * axis], m_vContextBoxRange[2 * axis]);
        m_vBoxRange[2 * axis + 1] =
            std::max(m_vFocusBoxRange[2 * axis + 1], m_vContextBoxRange[2 * axis + 1]);
    }
    // The range is already updated here, so a call made before the buffer exists is not lost:
    // OnCreateDevice calls again once it does.
    if (!m_pBoxVB) {
        return;
    }
    // The corners must keep the order that kBoxIndices assumes, or the faces would be wrong and
    // their winding mixed.
    const float* r = m_vBoxRange;
    // clang-format off
    const float corners[8][3] = {
        {r[0], r[2], r[4]}, {r[1], r[2], r[4]}, {r[1], r[3], r[4]}, {r[0], r[3], r[4]},
        {r[0], r[2], r[5]}, {r[1], r[2], r[5]}, {r[1], r[3], r[5]}, {r[0], r[3], r[5]},
    };
    // clang-format on
    void* pData = nullptr;
    if (SUCCEEDED(m_pBoxVB->Lock(0, 0, &pData, 0))) {
        std::memcpy(pData, corners, sizeof(corners));
        m_pBoxVB->Unlock();
    }
}

// ---- device -----------------------------------------------------------------------------

HRESULT Vistrel::OnCreateDevice(gfx::Device* pd3dDevice) {
    m_pd3dDevice = pd3dDevice;
    // The result is not checked: without an effect, RenderMeshes and Composite return early and
    // the project draws straight into the back buffer.
    CreateEffect(m_strFocusFragment, m_strContextFragment);
    CreateGeometryBuffers();
    UpdateBoundingBox();
    // Reloads what the paths name, from copies: a failed load leaves the path as it was.
    const std::string focusMesh = m_wstrFocusMesh, contextMesh = m_wstrContextMesh;
    const std::string focusTexture = m_wstrFocusTexture, contextTexture = m_wstrContextTexture;
    if (!focusMesh.empty()) {
        LoadFocusMesh(focusMesh);
    }
    if (!contextMesh.empty()) {
        LoadContextMesh(contextMesh);
    }
    if (!focusTexture.empty()) {
        LoadFocusTexture(focusTexture);
    }
    if (!contextTexture.empty()) {
        LoadContextTexture(contextTexture);
    }
    return S_OK;
}

HRESULT Vistrel::OnResetDevice(int width, int height) {
    SetScreenSize(width, height);
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    m_bRedraw = true;
    if (m_pd3dDevice == nullptr) {
        return S_OK;
    }
    DXTools::OnResetDevice(m_pd3dDevice);
    // A window of zero width or height still gets targets of one texel, as a texture cannot have a
    // zero side.
    const auto w = std::uint32_t(std::max(width, 1)), h = std::uint32_t(std::max(height, 1));
    struct {
        DXTools::RenderTarget* target;
        gfx::Format format;
        const char* name;
    } const targets[] = {
        {&m_FocusTarget, gfx::Format::A32B32G32R32F, "Vistrel.focus"},
        {&m_FocusColorTarget, gfx::Format::A32B32G32R32F, "Vistrel.focusColor"},
        {&m_PartTarget, gfx::Format::A8R8G8B8, "Vistrel.particles"},
        {&m_ContextTarget, gfx::Format::A32B32G32R32F, "Vistrel.context"},
        {&m_PosTarget, gfx::Format::A32B32G32R32F, "Vistrel.position"},
    };
    for (const auto& t : targets) {
        t.target->SetDesc(w, h, t.format);
        t.target->Create();
        if (t.target->m_pTexture) {
            t.target->m_pTexture->SetDebugName(t.name);
        }
    }
    return S_OK;
}

void Vistrel::OnLostDevice() {
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
    m_FocusTarget.Release();
    m_FocusColorTarget.Release();
    m_ContextTarget.Release();
    m_PartTarget.Release();
    m_PosTarget.Release();
    // OnDestroyDevice clears the pointer, so the destructor does not notify DXTools a second time
    // after the device has gone.
    if (m_pd3dDevice != nullptr) {
        DXTools::OnLostDevice();
    }
}

// Drops what was made with the device but keeps the mesh and texture paths and the fragments, from
// which OnCreateDevice restores the content. The handles are reset along with the effect because
// they refer to its parameters and techniques.
void Vistrel::OnDestroyDevice() {
    m_pContextMesh = nullptr;
    m_pFocusMesh = nullptr;
    m_pEffect = nullptr;
    m_h = Handles{};
    m_pBoxVB = nullptr;
    m_pBoxIB = nullptr;
    m_pFocusTexture = nullptr;
    m_pContextTexture = nullptr;
    // The field volumes belong to the device too; the project hands them over again.
    m_pFieldVolume0 = nullptr;
    m_pFieldVolume1 = nullptr;
    m_pd3dDevice = nullptr;
}

// ---- per frame --------------------------------------------------------------------------

void Vistrel::OnFrameMove(const math::Matrix& mViewProj, const math::Matrix& mView,
                          const math::Matrix& mViewInvTrans) {
    // clang-format off
    static const math::Vector4 kPoints[5] = {
        {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
    };
    // clang-format on
    math::Vector4 fingerprint[5];
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        TransformVec4(&fingerprint[i], kPoints[i], mViewProj);
        const math::Vector4 d = fingerprint[i] - m_vLastFingerprint[i];
        // The first point counts by its x, y, z alone.
        changed = changed ||
                  (i == 0 ? math::Vec3Length(math::Vector3(d)) : math::Vec4Length(d)) > 0.0001f;
    }
    // The stored fingerprint is that of the last accepted view, not of the last frame, so slow
    // motion adds up: a point drifting 0.00004 per frame passes the 0.0001 limit on the third
    // frame, at 0.00012.
    if (changed || m_bRedraw) {
        std::copy(fingerprint, fingerprint + 5, m_vLastFingerprint);
        if (m_pEffect) {
            m_pEffect->SetMatrix(m_h.mViewProj, mViewProj);
            m_pEffect->SetMatrix(m_h.mView, mView);
            m_pEffect->SetMatrix(m_h.mViewInvTrans, mViewInvTrans);
        }
        m_bRedraw = true;
    }
    if (m_pEffect) {
        // These values feed the composite, which runs every frame, so they are sent even when the
        // view stands still; moving the hot spot needs no mesh redraw. m_fFocusSize must not be 0.
        // The defaults 0.1 and 0.5 give 10 and 5.
        m_pEffect->SetVector(m_h.vContextParams,
                             math::Vector4(m_vHotSpot.x, m_vHotSpot.y, 1.0f / m_fFocusSize,
                                           10.0f * m_fContextWeight));
        m_pEffect->SetVector(m_h.vCircleCorrection, m_vCircleCorrection);
    }
}

// The caller must have checked the effect and bound the targets. End is reached whenever Begin
// succeeded, even if the pass itself could not start.
void Vistrel::DrawMesh(assets::Mesh* pMesh, std::uint32_t subsets, unsigned pass) {
    m_pEffect->SetTechnique(m_h.tRenderMeshes);
    unsigned passes = 0;
    if (FAILED(m_pEffect->Begin(&passes, 0))) {
        return;
    }
    if (SUCCEEDED(m_pEffect->BeginPass(pass))) {
        for (std::uint32_t s = 0; s < subsets; ++s) {
            pMesh->DrawSubset(s);
        }
        m_pEffect->EndPass();
    }
    m_pEffect->End();
}

void Vistrel::RenderMeshes(math::Vector4 backColor0, math::Vector4 backColor1) {
    if (!m_pEffect || m_pd3dDevice == nullptr || !m_PartTarget.m_pSurface) {
        return; // without an effect the project draws straight into the back buffer
    }
    gfx::DebugGroup group("Vistrel.RenderMeshes");
    gfx::Device* d = m_pd3dDevice;
    m_pEffect->SetVector(m_h.vBackColor0, backColor0);
    m_pEffect->SetVector(m_h.vBackColor1, backColor1);
    // The particles are drawn anew each frame, so their target and the depth are cleared whether
    // or not the meshes are redrawn.
    DXTools::SetRenderTarget(&m_PartTarget, 0);
    d->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer | gfx::ClearFlag::Stencil,
             kClearEmpty, 1.0f, 0);
    if (m_bRedraw) {
        // Clear fills all bound targets with one colour, so the four mesh targets are cleared in
        // two pairs, grouped by the value that means empty in them.
        DXTools::SetRenderTarget(&m_FocusColorTarget, 0);
        DXTools::SetRenderTarget(&m_PosTarget, 1);
        d->Clear(0, nullptr, gfx::ClearFlag::Target, kClearEmpty, 1.0f, 0);
        DXTools::SetRenderTarget(&m_FocusTarget, 0);
        DXTools::SetRenderTarget(&m_ContextTarget, 1);
        d->Clear(0, nullptr, gfx::ClearFlag::Target, kClearNoMesh, 1.0f, 0);
        // Slot 1 is emptied so that m_ContextTarget is not bound in both slots when it moves to
        // slot 0 below.
        d->SetRenderTarget(1, nullptr);
        if (m_pContextMesh) {
            DXTools::SetRenderTarget(&m_ContextTarget, 0);
            DXTools::SetRenderTarget(&m_PosTarget, 1);
            DrawMesh(m_pContextMesh, m_dwContextSubsets, 1);
        }
        // The context mesh's depth is discarded so that it cannot hide the focus mesh or the
        // particles; the composite reads the context mesh's depth from its target instead.
        d->Clear(0, nullptr, gfx::ClearFlag::ZBuffer, 0, 1.0f, 0);
        if (m_pFocusMesh) {
            DXTools::SetRenderTarget(&m_FocusTarget, 0);
            DXTools::SetRenderTarget(&m_FocusColorTarget, 1);
            // Pass 0 writes the built-in lit colour to the second target, pass 1 the mesh position
            // from which the user fragment computes its colour in Composite.
            DrawMesh(m_pFocusMesh, m_dwFocusSubsets, m_bFocusUserShader ? 1 : 0);
        }
        d->SetRenderTarget(1, nullptr);
        DXTools::SetRenderTarget(&m_PartTarget, 0);
    } else {
        // The mesh targets are still valid: only the focus mesh's depth is put back, so the
        // particles stay hidden behind it.
        m_pEffect->SetTexture(m_h.g_tFocusTexture, m_FocusTarget.m_pTexture);
        m_pEffect->SetTechnique(m_h.tCopy);
        DrawBoundingBox(0);
    }
}

// Requires an effect. The slices, interpolation and volumes are sent on each composite that uses a
// user shader, so changing them needs no mesh redraw.
void Vistrel::SetFieldParameters() {
    m_pEffect->SetTexture(m_h.g_tVolume0, m_pFieldVolume0);
    m_pEffect->SetTexture(m_h.g_tVolume1, m_pFieldVolume1);
    m_pEffect->SetVector(m_h.g_vSlices,
                         math::Vector4(m_fFocusSlice, m_fContextSlice, m_fFieldInterpolation, 0));
    m_pEffect->SetVector(m_h.g_vVolSize,
                         math::Vector4(float(m_iFieldSize[0]), float(m_iFieldSize[1]),
                                       float(m_iFieldSize[2]), 0.0f));
}

void Vistrel::Composite() {
    if (!m_pEffect || m_pd3dDevice == nullptr || !m_PartTarget.m_pTexture) {
        return;
    }
    gfx::DebugGroup group("Vistrel.Composite");
    if (m_bFocusUserShader || m_bContextUserShader) {
        SetFieldParameters();
    }
    gfx::Surface* pBackBuffer = DXTools::g_pBackBufferSurface;
    // Declared outside the condition so that the reference on the fetched back buffer lasts until
    // the function ends.
    gfx::Ref<gfx::Surface> fallback;
    if (pBackBuffer == nullptr && SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, fallback.Put()))) {
        pBackBuffer = fallback;
    }
    m_pd3dDevice->SetRenderTarget(0, pBackBuffer);
    m_pd3dDevice->SetRenderTarget(1, nullptr);
    m_pEffect->SetTexture(m_h.g_tPartTexture, m_PartTarget.m_pTexture);
    m_pEffect->SetTexture(m_h.g_tFocusColorTexture, m_FocusColorTarget.m_pTexture);
    m_pEffect->SetTexture(m_h.g_tFocusTexture, m_FocusTarget.m_pTexture);
    if (m_bFocusUserShader) {
        m_pEffect->SetTechnique(m_h.tUserCopy);
        m_pEffect->SetTexture(m_h.g_tTex2D, m_pFocusTexture);
        // The user copy technique has its passes ordered by axis; the clamp keeps an out-of-range
        // setting from naming a pass outside 0 to 2.
        DrawBoundingBox(unsigned(std::clamp(m_iFocusAxis, 0, 2)));
    } else {
        m_pEffect->SetTechnique(m_h.tCopy);
        DrawBoundingBox(1);
    }
    m_pEffect->SetTexture(m_h.g_tContextTexture, m_ContextTarget.m_pTexture);
    m_pEffect->SetTexture(m_h.g_tPosTexture, m_PosTarget.m_pTexture);
    const int p = CompositePass();
    if (m_bContextUserShader) {
        m_pEffect->SetTechnique(m_h.tUserComposite);
        m_pEffect->SetTexture(m_h.g_tTex2D, m_pContextTexture);
        // The user technique repeats the four composite passes for each axis. With autofocus off
        // and the border on, p is 2, so axis 2 selects pass 2 + 4 * 2 = 10.
        DrawBoundingBox(unsigned(p + 4 * std::clamp(m_iContextAxis, 0, 2)));
    } else {
        m_pEffect->SetTechnique(m_h.tComposite);
        DrawBoundingBox(unsigned(p));
    }
    m_pEffect->SetTexture(m_h.g_tPartTexture, nullptr);
    m_pEffect->SetTexture(m_h.g_tFocusColorTexture, nullptr);
    // Cleared here and not in RenderMeshes, so a frame that leaves Composite early keeps its
    // redraw pending.
    m_bRedraw = false;
}

// Draws with whatever technique the caller has set, and pass counts within that technique. Without
// the effect or either buffer it does nothing.
void Vistrel::DrawBoundingBox(unsigned pass) {
    if (!m_pEffect || !m_pBoxVB || !m_pBoxIB) {
        return;
    }
    unsigned passes = 0;
    if (FAILED(m_pEffect->Begin(&passes, 0))) {
        return;
    }
    if (SUCCEEDED(m_pEffect->BeginPass(pass))) {
        m_pd3dDevice->SetStreamSource(0, m_pBoxVB, 0, 3 * sizeof(float));
        m_pd3dDevice->SetIndices(m_pBoxIB);
        m_pd3dDevice->SetFVF(gfx::FVF_XYZ);
        m_pd3dDevice->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, 8, 0, 12);
        m_pEffect->EndPass();
    }
    m_pEffect->End();
}

// ---- user content -----------------------------------------------------------------------

HRESULT Vistrel::SetContextShaderFragment(const std::string& text) {
    // Recompiles with the other side's current fragment. If that fails, both the old text and the
    // old effect stay, and the caller sees the error in the result.
    return CreateEffect(m_strFocusFragment, text);
}

HRESULT Vistrel::SetFocusShaderFragment(const std::string& text) {
    return CreateEffect(text, m_strContextFragment);
}

HRESULT Vistrel::NormalizeMesh(const std::string& path, assets::Mesh** ppMesh,
                               std::uint32_t* pSubsets, float bounds[6]) {
    *ppMesh = nullptr;
    if (m_pd3dDevice == nullptr) {
        return E_FAIL;
    }
    // Held in a Ref so that early returns release the mesh; Detach at the end passes the reference
    // to the caller, who must release it.
    gfx::Ref<assets::Mesh> mesh;
    HRESULT hr = assets::LoadMeshFromX(path, assets::MeshOption::Managed, m_pd3dDevice, nullptr,
                                       nullptr, nullptr, mesh.Put());
    if (FAILED(hr)) {
        return hr;
    }
    if ((mesh->GetFVF() & gfx::FVF_NORMAL) == 0) {
        gfx::Ref<assets::Mesh> withNormals;
        // The clone makes room for normals in the vertex format but has no values for them, so
        // they are computed right after.
        hr = mesh->CloneMeshFVF(mesh->GetOptions(), mesh->GetFVF() | gfx::FVF_NORMAL, m_pd3dDevice,
                                withNormals.Put());
        if (FAILED(hr)) {
            return hr;
        }
        assets::ComputeNormals(withNormals);
        mesh = std::move(withNormals);
    }
    // Adjacency holds three neighbours per face, one for each edge.
    std::vector<std::uint32_t> adjacency(std::size_t(mesh->GetNumFaces()) * 3);
    mesh->GenerateAdjacency(0.0f, adjacency.data());
    // Sorting by attribute puts the faces of a subset next to each other and builds the attribute
    // table, whose entry count is read below.
    mesh->OptimizeInplace(assets::MeshOpt::AttrSort, adjacency.data(), nullptr, nullptr, nullptr);
    std::uint32_t subsets = 0;
    mesh->GetAttributeTable(nullptr, &subsets);

    const float unit[6] = {0, 1, 0, 1, 0, 1};
    std::copy(unit, unit + 6, bounds);
    void* pData = nullptr;
    // If the lock fails, the bounds stay at the unit cube and the load still succeeds.
    if (SUCCEEDED(mesh->LockVertexBuffer(gfx::Lock::ReadOnly, &pData))) {
        const auto* bytes = static_cast<const std::uint8_t*>(pData);
        const std::uint32_t stride = mesh->GetNumBytesPerVertex();
        for (std::uint32_t v = 0; v < mesh->GetNumVertices(); ++v) {
            float p[3];
            // The position is the first element of an FVF vertex, so its three floats sit at the
            // start of each stride, whatever follows them.
            std::memcpy(p, bytes + std::size_t(v) * stride, sizeof(p));
            for (int a = 0; a < 3; ++a) {
                bounds[2 * a] = std::min(bounds[2 * a], p[a]);
                bounds[2 * a + 1] = std::max(bounds[2 * a + 1], p[a]);
            }
        }
        mesh->UnlockVertexBuffer();
    }
    *pSubsets = subsets;
    *ppMesh = mesh.Detach();
    return S_OK;
}

// Everything is loaded into locals first, so a failure shows a message and leaves the old mesh,
// range and path in place. The reference parameters are members of one side, focus or context.
bool Vistrel::LoadMesh(const std::string& path, gfx::Ref<assets::Mesh>& mesh,
                       std::uint32_t& subsets, float range[6], std::string& storedPath) {
    gfx::Ref<assets::Mesh> loaded;
    std::uint32_t count = 0;
    float bounds[6];
    if (FAILED(NormalizeMesh(path, loaded.Put(), &count, bounds))) {
        os::Modal().MessageBox(path, "Could not load mesh", os::MessageIcon::None,
                               os::MessageButtons::Ok);
        return false;
    }
    mesh = std::move(loaded);
    for (int a = 0; a < 3; ++a) {
        // Pads the box by 0.05 on each side: a mesh spanning 0.2 to 1.5 in x has bounds 0 to 1.5
        // and a range of -0.05 to 1.55. UpdateBoundingBox must follow, since it reads the member
        // array that range points to.
        range[2 * a] = bounds[2 * a] - 0.05f;
        range[2 * a + 1] = bounds[2 * a + 1] + 0.05f;
    }
    UpdateBoundingBox();
    subsets = count;
    storedPath = path;
    m_bRedraw = true;
    return true;
}

bool Vistrel::LoadFocusMesh(const std::string& path) {
    return LoadMesh(path, m_pFocusMesh, m_dwFocusSubsets, m_vFocusBoxRange, m_wstrFocusMesh);
}

bool Vistrel::LoadContextMesh(const std::string& path) {
    return LoadMesh(path, m_pContextMesh, m_dwContextSubsets, m_vContextBoxRange,
                    m_wstrContextMesh);
}

// Clearing the path too keeps OnCreateDevice from loading the mesh again. The subset count may
// stay, because RenderMeshes tests the mesh pointer before using it.
void Vistrel::ClearFocusMesh() {
    m_pFocusMesh = nullptr;
    m_wstrFocusMesh.clear();
    m_bRedraw = true;
}

void Vistrel::ClearContextMesh() {
    m_pContextMesh = nullptr;
    m_wstrContextMesh.clear();
    m_bRedraw = true;
}

// Fails without a message, unlike LoadMesh, and keeps the old texture and path. No redraw is
// requested because the user textures are bound in Composite, which runs every frame.
bool Vistrel::LoadTexture(const std::string& path, gfx::Ref<gfx::Texture>& texture,
                          std::string& storedPath) {
    if (m_pd3dDevice == nullptr) {
        return false;
    }
    gfx::Ref<gfx::Texture> loaded;
    if (FAILED(assets::CreateTextureFromFile(m_pd3dDevice, path, loaded.Put())) || !loaded) {
        return false;
    }
    texture = std::move(loaded);
    storedPath = path;
    return true;
}

bool Vistrel::LoadFocusTexture(const std::string& path) {
    return LoadTexture(path, m_pFocusTexture, m_wstrFocusTexture);
}

bool Vistrel::LoadContextTexture(const std::string& path) {
    return LoadTexture(path, m_pContextTexture, m_wstrContextTexture);
}

void Vistrel::ClearFocusTexture() {
    m_pFocusTexture = nullptr;
    m_wstrFocusTexture.clear();
}

void Vistrel::ClearContextTexture() {
    m_pContextTexture = nullptr;
    m_wstrContextTexture.clear();
}

// Needs no redraw: the context mesh is drawn with the same pass either way, and the choice takes
// effect in Composite.
void Vistrel::SetUseContextShader(bool bUse) { m_bContextUserShader = bUse; }

void Vistrel::SetContextAxis(int axis) { m_iContextAxis = axis; }

void Vistrel::SetUseFocusShader(bool bUse) {
    m_bFocusUserShader = bUse;
    // The focus mesh pass depends on this switch, so m_FocusColorTarget must be drawn again before
    // Composite reads it.
    m_bRedraw = true;
}

// Stored as given; Composite clamps it to 0..2 when it picks the pass.
void Vistrel::SetFocusAxis(int axis) { m_iFocusAxis = axis; }
