/*
 * Draws two line figures: the twelve edges of an axis-aligned box and three coloured coordinate
 * axes. Each class shares one effect among its instances through static members, with a flag
 * recording whether that effect is in its lost state, so that the first instance to receive a
 * device event acts for all. Vertex and index data belong to the instance. The device calls run
 * create, reset, render, lost, destroy; box buffers are remade at each reset, while the axes'
 * buffer is made once at creation.
 */
#include "core/BoundingBox.h"

#include <cstring>

#include "core/EffectUtils.h"

namespace {

const gfx::EffectMacro kMacros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
// Position followed by a packed colour, the layout in which LineVertex values are written here;
// sizeof(LineVertex) is the stride that goes with it.
constexpr std::uint32_t kLineFVF = gfx::FVF_XYZ | gfx::FVF_DIFFUSE;

/// Loads a shared effect and binds its technique and matrix parameter; a missing one fails
/// the load, leaving no effect behind.
HRESULT LoadSharedEffect(gfx::Device* pDevice, const char* name, const char* technique,
                         gfx::Effect** ppEffect, gfx::EffectHandle* phTechnique,
                         gfx::EffectHandle* phViewProj) {
    gfx::Device* device = pDevice;
    HRESULT hr = LoadEffect(name, ppEffect, &device, "shader/", kMacros);
    // A success code with a null effect counts as a failure too, so S_OK promises the callers an
    // effect and both handles.
    if (FAILED(hr) || *ppEffect == nullptr) {
        *ppEffect = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    *phTechnique = (*ppEffect)->GetTechniqueByName(technique);
    *phViewProj = (*ppEffect)->GetParameterByName("mViewProj");
    if (!*phTechnique || !*phViewProj) {
        (*ppEffect)->Release();
        *ppEffect = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

// Works for vertex and index buffers alike, as both offer the same Lock and Unlock. Offset 0 and
// size 0 lock the whole buffer, so bytes must not exceed the size it was created with.
template <class T> HRESULT FillBuffer(T* pBuffer, const void* pData, std::uint32_t bytes) {
    void* pDest = nullptr;
    HRESULT hr = pBuffer->Lock(0, 0, &pDest, 0);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(pDest, pData, bytes);
    return pBuffer->Unlock();
}

} // namespace

// ---- boundingBox --------------------------------------------------------------------------

gfx::Effect* boundingBox::s_pEffect = nullptr;
// Starts as true so that the first reset after loading also passes OnResetDevice to the effect.
bool boundingBox::s_bEffectLost = true;
gfx::EffectHandle boundingBox::s_hTechnique;
gfx::EffectHandle boundingBox::s_hViewProj;

// clang-format off
const std::uint16_t boundingBox::kEdgeIndices[24] = {
    0, 1,  1, 2,  2, 3,  3, 0,   // face z0
    4, 5,  5, 6,  6, 7,  7, 4,   // face z1
    0, 4,  1, 5,  2, 6,  3, 7,   // the four edges between them
};
// clang-format on

boundingBox::boundingBox(std::uint32_t color, float x0, float x1, float y0, float y1, float z0,
                         float z1)
    : m_color(color), m_x0(x0), m_x1(x1), m_y0(y0), m_y1(y1), m_z0(z0), m_z1(z1) {}

// The shared effect is a raw pointer that outlives any single box; OnDestroyDevice releases it,
// not the destructor.
boundingBox::~boundingBox() = default;

// Corners 0 to 3 go round the z0 face and 4 to 7 repeat the same round on z1, so corner i + 4 lies
// straight across from corner i. kEdgeIndices depends on this: its pair 2, 6 joins (x1, y1, z0) to
// (x1, y1, z1).
void boundingBox::GetVertices(LineVertex out[8]) const {
    // clang-format off
    const LineVertex v[8] = {
        {m_x0, m_y0, m_z0, m_color}, {m_x1, m_y0, m_z0, m_color},
        {m_x1, m_y1, m_z0, m_color}, {m_x0, m_y1, m_z0, m_color},
        {m_x0, m_y0, m_z1, m_color}, {m_x1, m_y0, m_z1, m_color},
        {m_x1, m_y1, m_z1, m_color}, {m_x0, m_y1, m_z1, m_color},
    };
    // clang-format on
    std::memcpy(out, v, sizeof(v));
}

HRESULT boundingBox::OnCreateDevice(gfx::Device* pDevice) {
    // Another box has already loaded the effect, and its handles are shared as well.
    if (s_pEffect != nullptr) {
        return S_OK;
    }
    return LoadSharedEffect(pDevice, "bbox.fx", "tBBox", &s_pEffect, &s_hTechnique, &s_hViewProj);
}

// Writes the box's extents and colour into new default-pool buffers, which do not survive a device
// reset. Render draws from these copies and does not look at the members again.
HRESULT boundingBox::OnResetDevice(gfx::Device* pDevice) {
    m_pVB = nullptr;
    m_pIB = nullptr;
    HRESULT hr = pDevice->CreateVertexBuffer(8 * sizeof(LineVertex), gfx::Usage::WriteOnly,
                                             kLineFVF, gfx::Pool::Default, m_pVB.Put());
    if (FAILED(hr)) {
        return hr;
    }
    m_pVB->SetDebugName("boundingBox.vertices");
    LineVertex vertices[8];
    GetVertices(vertices);
    if (FAILED(hr = FillBuffer(m_pVB.Get(), vertices, sizeof(vertices)))) {
        return hr;
    }
    hr = pDevice->CreateIndexBuffer(sizeof(kEdgeIndices), gfx::Usage::WriteOnly,
                                    gfx::Format::Index16, gfx::Pool::Default, m_pIB.Put());
    if (FAILED(hr)) {
        return hr;
    }
    m_pIB->SetDebugName("boundingBox.edges");
    if (FAILED(hr = FillBuffer(m_pIB.Get(), kEdgeIndices, sizeof(kEdgeIndices)))) {
        return hr;
    }
    // With several boxes, the first one through resets the effect and clears the flag; the rest
    // only make their own buffers.
    if (s_bEffectLost && s_pEffect != nullptr) {
        s_pEffect->OnResetDevice();
        s_bEffectLost = false;
    }
    return S_OK;
}

// Each call runs just one effect pass, 0 or 1 according to bFirstPass, so a caller wanting both
// has to call twice.
HRESULT boundingBox::Render(gfx::Device* pDevice, const math::Matrix& mViewProj,
                            bool bFirstPass) {
    // Without the effect (a missing bbox.fx) or outside a reset there is nothing to draw with.
    if (s_pEffect == nullptr || !HasDeviceObjects()) {
        return E_FAIL;
    }
    gfx::DebugGroup group("boundingBox::Render");
    s_pEffect->SetTechnique(s_hTechnique);
    s_pEffect->SetMatrix(s_hViewProj, mViewProj);
    pDevice->SetStreamSource(0, m_pVB.Get(), 0, sizeof(LineVertex));
    pDevice->SetIndices(m_pIB.Get());
    pDevice->SetFVF(kLineFVF);
    unsigned passes = 0;
    HRESULT hr = s_pEffect->Begin(&passes, 0);
    if (FAILED(hr)) {
        return hr;
    }
    hr = s_pEffect->BeginPass(bFirstPass ? 0 : 1);
    if (SUCCEEDED(hr)) {
        // The 24 indices form 12 lines over 8 vertices.
        hr = pDevice->DrawIndexedPrimitive(gfx::PrimitiveType::LineList, 0, 0, 8, 0, 12);
        s_pEffect->EndPass();
    }
    s_pEffect->End();
    return hr;
}

void boundingBox::OnLostDevice() {
    m_pVB = nullptr;
    m_pIB = nullptr;
    // The flag keeps the effect's lost and reset calls strictly paired, however many boxes forward
    // the event.
    if (!s_bEffectLost && s_pEffect != nullptr) {
        s_pEffect->OnLostDevice();
        s_bEffectLost = true;
    }
}

void boundingBox::OnDestroyDevice() {
    // Every box forwards the call; the first releases the shared effect and forgets it, so the
    // others find nothing to release and the next creation loads it again.
    if (s_pEffect != nullptr) {
        s_pEffect->Release();
        s_pEffect = nullptr;
        s_hTechnique = nullptr;
        s_hViewProj = nullptr;
    }
    // The next effect to be loaded must get its reset call, so the flag returns to its starting
    // value.
    s_bEffectLost = true;
}

// ---- Orienter -----------------------------------------------------------------------------

gfx::Effect* Orienter::s_pEffect = nullptr;
bool Orienter::s_bEffectLost = true;
gfx::EffectHandle Orienter::s_hTechnique;
gfx::EffectHandle Orienter::s_hViewProj;

// clang-format off
const LineVertex Orienter::kAxes[6] = {
    {-1.0f,  0.0f,  0.0f, 0xFFFFFFFFu}, {1.0f, 0.0f, 0.0f, 0xFFFF0000u},  // x: white to red
    { 0.0f, -1.0f,  0.0f, 0xFFFFFFFFu}, {0.0f, 1.0f, 0.0f, 0xFF008000u},  // y: white to green
    { 0.0f,  0.0f, -1.0f, 0xFFFFFFFFu}, {0.0f, 0.0f, 1.0f, 0xFF0000FFu},  // z: white to blue
};
// clang-format on

Orienter::~Orienter() = default;

// The axes are constant and go into the managed pool, whose contents survive a reset. That is why
// the buffer is made here and the lost and reset handlers deal only with the effect.
HRESULT Orienter::OnCreateDevice(gfx::Device* pDevice) {
    m_pVB = nullptr;
    HRESULT hr = pDevice->CreateVertexBuffer(sizeof(kAxes), gfx::Usage::WriteOnly, kLineFVF,
                                             gfx::Pool::Managed, m_pVB.Put());
    if (FAILED(hr)) {
        return hr;
    }
    m_pVB->SetDebugName("Orienter.axes");
    if (FAILED(hr = FillBuffer(m_pVB.Get(), kAxes, sizeof(kAxes)))) {
        return hr;
    }
    // The buffer is made for every instance, the effect only if no other instance has loaded it.
    if (s_pEffect == nullptr) {
        return LoadSharedEffect(pDevice, "orienter.fx", "tCoord", &s_pEffect, &s_hTechnique,
                                &s_hViewProj);
    }
    return S_OK;
}

HRESULT Orienter::Render(gfx::Device* pDevice, const math::Matrix& mViewProj) {
    // Either can be missing when creation failed or the device has been destroyed.
    if (s_pEffect == nullptr || m_pVB == nullptr) {
        return E_FAIL;
    }
    gfx::DebugGroup group("Orienter::Render");
    s_pEffect->SetTechnique(s_hTechnique);
    s_pEffect->SetMatrix(s_hViewProj, mViewProj);
    pDevice->SetStreamSource(0, m_pVB.Get(), 0, sizeof(LineVertex));
    pDevice->SetFVF(kLineFVF);
    unsigned passes = 0;
    HRESULT hr = s_pEffect->Begin(&passes, 0);
    if (FAILED(hr)) {
        return hr;
    }
    hr = s_pEffect->BeginPass(0);
    if (SUCCEEDED(hr)) {
        // Six vertices taken two at a time give the three axes, so no index buffer is needed.
        hr = pDevice->DrawPrimitive(gfx::PrimitiveType::LineList, 0, 3);
        s_pEffect->EndPass();
    }
    s_pEffect->End();
    return hr;
}

// Takes no device because no buffer has to be made again; the flag limits the effect's reset to
// the first instance that calls.
HRESULT Orienter::OnResetDevice() {
    if (s_bEffectLost && s_pEffect != nullptr) {
        s_pEffect->OnResetDevice();
    }
    s_bEffectLost = false;
    return S_OK;
}

void Orienter::OnLostDevice() {
    if (!s_bEffectLost && s_pEffect != nullptr) {
        s_pEffect->OnLostDevice();
    }
    s_bEffectLost = true;
}

// Each instance drops its own buffer, but only the first finds the effect still there to release.
// Clearing the handles with it leaves none that refer to a released effect.
void Orienter::OnDestroyDevice() {
    m_pVB = nullptr;
    if (s_pEffect != nullptr) {
        s_pEffect->Release();
        s_pEffect = nullptr;
        s_hTechnique = nullptr;
        s_hViewProj = nullptr;
    }
    s_bEffectLost = true;
}
