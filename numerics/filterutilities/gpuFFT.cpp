/*
 * Computes Fourier transforms on the GPU by drawing one triangle per butterfly stage, plus a last
 * pass that undoes the bit-reversed order. Factors and source positions come from a table texture
 * built on the CPU, with one row per stage and direction. Transform handles one axis: it
 * alternates between two work textures and finally exchanges the finished one with the caller's.
 * FFT2D and FFT2DShift chain it over x and then y. OnCreateDevice and then OnResetDevice must have
 * run, as the first makes tables and effect handles and the second the work textures.
 */
#include "numerics/filterutilities/gpuFFT.h"

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "numerics/filterutilities/SharedEffect.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace {

constexpr const char* kEffectName = "fft.fx";
constexpr std::uint32_t kTriangleFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;

// One triangle over the whole viewport; u right, v down, 0..1 on the viewport.
// clang-format off
constexpr float kTriangle[3][5] = {
    {-1.0f, -1.0f, 0.0f, 0.0f,  1.0f},
    {-1.0f,  3.0f, 0.0f, 0.0f, -1.0f},
    { 3.0f, -1.0f, 0.0f, 2.0f,  1.0f},
};
// clang-format on

int Log2(int n) {
    // Rounds down: 64 gives 6, 100 also gives 6, and values below 2 give 0.
    int p = 0;
    while ((1 << (p + 1)) <= n) {
        ++p;
    }
    return p;
}

// The depth-stencil surface is unbound while the FFT draws: its targets may be larger than the
// back buffer's depth buffer, which would clip the draws. No pass tests depth.
class NoDepth {
public:
    // The surface is restored when the object leaves scope, which covers every return path. If
    // none was bound, m_pSaved stays null and the destructor does nothing.
    explicit NoDepth(gfx::Device* pDevice) : m_pDevice(pDevice) {
        if (SUCCEEDED(pDevice->GetDepthStencilSurface(m_pSaved.Put())) && m_pSaved) {
            pDevice->SetDepthStencilSurface(nullptr);
        }
    }
    ~NoDepth() {
        if (m_pSaved) {
            m_pDevice->SetDepthStencilSurface(m_pSaved);
        }
    }
    NoDepth(const NoDepth&) = delete;
    NoDepth& operator=(const NoDepth&) = delete;

private:
    gfx::Device* m_pDevice;
    gfx::Ref<gfx::Surface> m_pSaved;
};

} // namespace

// With a square texture, a single table built from the x length serves both axes.
gpuFFT::gpuFFT(int textureWidth, int textureHeight, int lengthX, int lengthY)
    : m_iTexSize{textureWidth, textureHeight}, m_iLength{lengthX, lengthY},
      m_iDimensions(textureWidth == textureHeight ? 1 : 2) {}

// After OnDestroyDevice the effect is already null and this does nothing, so the object is not
// counted out twice.
gpuFFT::~gpuFFT() { ReleaseSharedEffect(kEffectName, m_pEffect); }

// Reverses the lowest `bits` bits and drops the rest: value 3 with 4 bits, 0011, becomes 1100 =
// 12.
int gpuFFT::BitReverse(int value, int bits) {
    int r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | ((value >> i) & 1);
    }
    return r;
}

void gpuFFT::FillBlockTable(float* pTexels, int width, int length, int passes) {
    // Rows 0 to passes - 1 hold the stages of direction 0, the next `passes` rows those of
    // direction 1, and row 2 * passes the reordering; the last row stays zero. The width has to be
    // a multiple of the length, since the first block's pattern is repeated across it.
    const int L = length;
    const float W = static_cast<float>(width);
    const int rows = 2 * passes + 2;
    std::memset(pTexels, 0, sizeof(float) * 4 * static_cast<size_t>(width) * rows);
    for (int dir = 0; dir < 2; ++dir) {
        const double sign = dir == 0 ? 1.0 : -1.0;
        for (int r = 0; r < passes; ++r) {
            float* row = pTexels + 4 * static_cast<size_t>(width) * (passes * dir + r);
            // Distance between the two elements of a butterfly; it halves with each stage, so
            // length 8 gives 4, 2, 1.
            const int h = L >> (r + 1);
            int a = 0;
            int c = h;
            for (int p = 0; p < L; ++p) {
                // The first toggle happens at p = 0, so a lower element starts with a = h and c =
                // 0 and an upper one has a = 0 and c = h. Both thus address the same pair: for h =
                // 4, p = 1 and p = 5 each store 5/W and 1/W.
                if (p % h == 0) {
                    a ^= h;
                    c ^= h;
                }
                // The factor depends on the group of h texels. For length 8 in the first stage, p
                // = 4 has q = 1, reversed 4, hence an angle of pi and a factor of -1, while p = 0
                // to 3 get +1.
                const int q = p / h;
                const double theta =
                    sign * 2.0 * std::numbers::pi * BitReverse(q, passes) / static_cast<double>(L);
                float* t = row + 4 * p;
                t[0] = static_cast<float>(std::cos(theta));
                t[1] = static_cast<float>(std::sin(theta));
                t[2] = static_cast<float>(p + a) / W;
                t[3] = static_cast<float>(p - c) / W;
            }
            // Further blocks reuse the factors and shift the positions by their own start: for
            // width 16 and length 4, texel 9 copies texel 1 and adds 8/16.
            for (int p = L; p < width; ++p) {
                const float* src = row + 4 * (p % L);
                const float offset = static_cast<float>((p / L) * L) / W;
                float* t = row + 4 * p;
                t[0] = src[0];
                t[1] = src[1];
                t[2] = src[2] + offset;
                t[3] = src[3] + offset;
            }
        }
    }
    float* reorder = pTexels + 4 * static_cast<size_t>(width) * (2 * passes);
    for (int p = 0; p < width; ++p) {
        // Reversal stays within a block: with length 4, texel 9 has s0 = 8 and reads from 8 +
        // BitReverse(1, 2) = 10.
        const int s0 = (p / L) * L;
        reorder[4 * p] = static_cast<float>(s0 + BitReverse(p - s0, passes)) / W;
    }
}

void gpuFFT::FillTable(float* pTexels, int width, int passes) {
    FillBlockTable(pTexels, width, width, passes);
}

std::vector<float> gpuFFT::BuildTable(int width, int length) {
    const int passes = Log2(length);
    std::vector<float> texels(4 * static_cast<size_t>(width) * (2 * passes + 2));
    if (width == length) {
        FillTable(texels.data(), width, passes);
    } else {
        FillBlockTable(texels.data(), width, length, passes);
    }
    return texels;
}

// Centre of a stage's row, so that sampling hits that row exactly. For 3 passes there are 8 rows,
// and direction 1 with k = 0 is row 3: 0.0625 + 0.375 = 0.4375. Transform repeats this formula
// with m_fRowHeight, so the two must change together.
float gpuFFT::StagePassCoordinate(int passes, int direction, int k) {
    const float rho = 1.0f / static_cast<float>(2 * passes + 2);
    return rho / 2.0f + static_cast<float>(passes * direction + k) * rho;
}

float gpuFFT::ReorderPassCoordinate(int passes) {
    const float rho = 1.0f / static_cast<float>(2 * passes + 2);
    return rho / 2.0f + static_cast<float>(2 * passes) * rho;
}

HRESULT gpuFFT::OnCreateDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    for (int d = 0; d < m_iDimensions; ++d) {
        m_iPasses[d] = Log2(m_iLength[d]);
        m_fRowHeight[d] = 1.0f / static_cast<float>(2 * m_iPasses[d] + 2);
        const std::vector<float> texels = BuildTable(m_iTexSize[d], m_iLength[d]);
        m_pTables[d] = nullptr;
        const std::uint32_t rows = static_cast<std::uint32_t>(2 * m_iPasses[d] + 2);
        // Managed textures survive a device reset, which is why the tables are built here and not
        // in OnResetDevice.
        if (SUCCEEDED(pDevice->CreateTexture(static_cast<std::uint32_t>(m_iTexSize[d]), rows, 1, 0,
                                             gfx::Format::A32B32G32R32F, gfx::Pool::Managed,
                                             m_pTables[d].Put()))) {
            m_pTables[d]->SetDebugName(d == 0 ? "gpuFFT.table.x" : "gpuFFT.table.y");
            gfx::LockedRect locked{};
            if (SUCCEEDED(m_pTables[d]->LockRect(0, &locked, nullptr, 0))) {
                std::memcpy(locked.pBits, texels.data(), texels.size() * sizeof(float));
                m_pTables[d]->UnlockRect(0);
            }
        }
    }
    if (m_iDimensions == 1) {
        m_iPasses[1] = m_iPasses[0];
        m_fRowHeight[1] = m_fRowHeight[0];
        m_pTables[1] = m_pTables[0];
    }
    // An effect still held from before, as in Resize on the same device, is kept; acquiring it
    // again would count this object twice.
    if (!m_pEffect) {
        const HRESULT hr = AcquireSharedEffect(pDevice, kEffectName, m_pEffect);
        if (FAILED(hr)) {
            return hr;
        }
    }
    gfx::Effect* e = m_pEffect;
    m_hPass = e->GetParameterByName("fPass");
    m_hShiftX = e->GetParameterByName("fShiftX");
    m_hShiftY = e->GetParameterByName("fShiftY");
    m_hScale = e->GetParameterByName("scale");
    m_hRoot = e->GetParameterByName("fRoot");
    m_hTexFFT = e->GetParameterByName("texFFT");
    m_hInput0 = e->GetParameterByName("texInput0");
    m_hInput1 = e->GetParameterByName("texInput1");
    m_hFFT = e->GetTechniqueByName("tFFT");
    m_hFFTpacked = e->GetTechniqueByName("tFFTpacked");
    m_hFFTshift = e->GetTechniqueByName("tFFTshift");
    m_hFFTpackedshift = e->GetTechniqueByName("tFFTpackedshift");
    m_hFFT_Z = e->GetTechniqueByName("tFFT_Z");
    m_hReOrder = e->GetTechniqueByName("tReOrder");
    return S_OK;
}

HRESULT gpuFFT::OnResetDevice(gfx::Device* pDevice) {
    m_pd3dDevice = pDevice;
    // Released first, so a second reset without a loss in between leaks nothing.
    OnLostDevice();
    // Transform rebinds this target when it ends, so it is the one bound at the reset, not at the
    // time of the call.
    pDevice->GetRenderTarget(0, m_pSavedRT.Put());
    if (SUCCEEDED(CreateFilledVertexBuffer(pDevice, m_pTriangle.Put(), kTriangle, sizeof(kTriangle),
                                           kTriangleFVF, gfx::Pool::Default))) {
        m_pTriangle->SetDebugName("gpuFFT.triangle");
    }
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    // Two textures are needed because a stage cannot read the texture it is drawing into.
    for (int i = 0; i < 2; ++i) {
        if (SUCCEEDED(pDevice->CreateTexture(static_cast<std::uint32_t>(m_iTexSize[0]),
                                             static_cast<std::uint32_t>(m_iTexSize[1]), 1,
                                             gfx::Usage::RenderTarget, m_Format, gfx::Pool::Default,
                                             m_pWork[i].Put()))) {
            m_pWork[i]->SetDebugName(i == 0 ? "gpuFFT.work[0]" : "gpuFFT.work[1]");
            m_pWork[i]->GetSurfaceLevel(0, m_pWorkSurf[i].Put());
        }
    }
    m_iPing = 0;
    return S_OK;
}

void gpuFFT::OnLostDevice() {
    // Resources in the default pool must all be released before the device can be reset, including
    // the reference to the saved target.
    m_pTriangle = nullptr;
    m_pSavedRT = nullptr;
    for (int i = 0; i < 2; ++i) {
        m_pWorkSurf[i] = nullptr;
        m_pWork[i] = nullptr;
    }
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
}

void gpuFFT::OnDestroyDevice() {
    m_pTables[0] = nullptr;
    m_pTables[1] = nullptr;
    ReleaseSharedEffect(kEffectName, m_pEffect);
    m_pd3dDevice = nullptr;
}

// A destroy and create, except that the effect is kept when the device stays the same.
HRESULT gpuFFT::Resize(gfx::Device* pDevice, int lengthX, int lengthY) {
    OnLostDevice();
    // Another device needs its own effect instance, so the old one is given back and
    // OnCreateDevice acquires anew.
    if (pDevice != m_pd3dDevice) {
        OnDestroyDevice();
    }
    m_pTables[0] = nullptr;
    m_pTables[1] = nullptr;
    // Only the block lengths change; the texture size and the number of separate tables stay as
    // constructed.
    m_iLength[0] = lengthX;
    m_iLength[1] = lengthY;
    HRESULT hr = OnCreateDevice(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    return OnResetDevice(pDevice);
}

HRESULT gpuFFT::DrawTriangle() {
    // One Transform adds a draw per stage and one for the reordering: 7 for length 64.
    ++m_drawCount;
    return m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, 1);
}

HRESULT gpuFFT::Transform(gfx::Texture* pInput, gfx::Ref<gfx::Texture>& result, int direction,
                          int dimension, float scale, float shiftX, float shiftY) {
    // `result` should arrive holding a render target of the work textures' size and format,
    // because it takes the place of the one handed out. A null `result` leaves that slot empty,
    // and the next Transform then fails at this check.
    if (!m_pd3dDevice || !m_pEffect || !m_pWork[0] || !m_pWork[1] || !m_pTriangle || !pInput) {
        return E_FAIL;
    }
    const gfx::DebugGroup group(dimension == 0 ? "gpuFFT.Transform.x" : "gpuFFT.Transform.y");
    const NoDepth noDepth(m_pd3dDevice);
    for (std::uint32_t i = 1; i < gfx::kMaxRenderTargets; ++i) {
        m_pd3dDevice->SetRenderTarget(i, nullptr);
    }
    gfx::Effect* e = m_pEffect;
    const int P = m_iPasses[dimension];
    const float rho = m_fRowHeight[dimension];
    const bool shifted = shiftX != 0.0f || shiftY != 0.0f;
    e->SetFloat(m_hShiftX, shiftX);
    e->SetFloat(m_hShiftY, shiftY);
    e->SetTechnique(shifted ? m_hFFTpackedshift : m_hFFTpacked);
    e->SetTexture(m_hInput0, pInput);
    e->SetTexture(m_hTexFFT, m_pTables[dimension]);
    m_pd3dDevice->SetFVF(kTriangleFVF);
    m_pd3dDevice->SetStreamSource(0, m_pTriangle, 0, 20);
    // In each technique used here, pass 0 works along x and pass 1 along y.
    const unsigned pass = static_cast<unsigned>(dimension);
    for (int k = 0; k < P; ++k) {
        m_pd3dDevice->SetRenderTarget(0, m_pWorkSurf[m_iPing]);
        e->SetFloat(m_hPass, rho / 2.0f + static_cast<float>(P * direction + k) * rho);
        unsigned passes = 0;
        e->Begin(&passes, 0);
        e->BeginPass(pass);
        DrawTriangle();
        e->EndPass();
        e->End();
        // The texture just drawn becomes the next source, and the flip makes the other one the
        // target.
        e->SetTexture(m_hInput0, m_pWork[m_iPing]);
        m_iPing ^= 1;
        // The shift applies to the first stage only; later stages keep the same technique with a
        // shift of zero.
        e->SetFloat(m_hShiftX, 0.0f);
        e->SetFloat(m_hShiftY, 0.0f);
    }
    e->SetTechnique(m_hReOrder);
    e->SetFloat(m_hScale, scale);
    // After the last flip m_iPing names the texture that is not the source, so the reordering can
    // draw into it.
    m_pd3dDevice->SetRenderTarget(0, m_pWorkSurf[m_iPing]);
    e->SetFloat(m_hPass, rho / 2.0f + static_cast<float>(2 * P) * rho);
    unsigned passes = 0;
    e->Begin(&passes, 0);
    e->BeginPass(pass);
    DrawTriangle();
    e->EndPass();
    e->End();
    // The input stays bound as a texture of the effect; drop it so the exchange below leaves no
    // stale reference to a texture the caller may release.
    e->SetTexture(m_hInput0, nullptr);
    std::swap(result, m_pWork[m_iPing]);
    // The slot now holds the caller's former texture, so its surface has to be fetched again or
    // the next draw would go into the texture just handed out.
    m_pWorkSurf[m_iPing] = nullptr;
    if (m_pWork[m_iPing]) {
        m_pWork[m_iPing]->GetSurfaceLevel(0, m_pWorkSurf[m_iPing].Put());
    }
    if (m_pSavedRT) {
        m_pd3dDevice->SetRenderTarget(0, m_pSavedRT);
    }
    return S_OK;
}

HRESULT gpuFFT::FFT2D(gfx::Texture* pInput, gfx::Ref<gfx::Texture>& result, int direction,
                      float scaleX, float scaleY) {
    HRESULT hr = Transform(pInput, result, direction, 0, scaleX, 0.0f, 0.0f);
    if (FAILED(hr)) {
        return hr;
    }
    // A second reference keeps the x result alive as input while Transform exchanges `result`.
    gfx::Ref<gfx::Texture> firstPass = result;
    return Transform(firstPass, result, direction, 1, scaleY, 0.0f, 0.0f);
}

HRESULT gpuFFT::FFT2DShift(gfx::Texture* pInput, gfx::Ref<gfx::Texture>& result, float shiftX,
                           float shiftY, float scaleX, float scaleY) {
    // Direction 0 is fixed, and both shifts go into the x transform; the y transform runs without
    // any.
    HRESULT hr = Transform(pInput, result, 0, 0, scaleX, shiftX, shiftY);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Ref<gfx::Texture> firstPass = result;
    return Transform(firstPass, result, 0, 1, scaleY, 0.0f, 0.0f);
}
