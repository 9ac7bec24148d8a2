// Particle state on the GPU: the particle textures and targets, the effects and their handles,
// the uploads between CPU arrays and textures, seeding, the reflect and cosine tables, the
// time-dependent targets and the four device operations.
#include "core/BitonicGeometrySorter.h"
#include "core/CellProjector.h"
#include "core/DataProjector.h"
#include "core/DepthProjector.h"
#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "core/ParticleSystem.h"
#include "core/SpriteTextureAtlas.h"
#include "platform/os/Rand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Creates, fills, reads back and releases what the particles need on the GPU, following the device
// through create, reset, lost and destroy. Seeding writes start records and positions into
// system-memory textures, and these are copied into the render targets that advection and sorting
// work on. Before the targets go, positions and start records are read back, so particles survive
// a reset. System-memory and managed resources last from create to destroy, default-pool ones from
// reset to lost. A change of size or a restart drops both sets and seeds again.
struct HandleName {
    const char* name;
    gfx::EffectHandle* handle;
    // Chooses the lookup: true searches the effect's techniques, false its parameters.
    bool technique;
};

/// Resolves every handle of the list; E_FAIL when one is missing from the effect.
template <std::size_t N> HRESULT BindHandles(gfx::Effect* pEffect, const HandleName (&list)[N]) {
    HRESULT hr = S_OK;
    for (const HandleName& h : list) {
        *h.handle =
            h.technique ? pEffect->GetTechniqueByName(h.name) : pEffect->GetParameterByName(h.name);
        // One missing name does not stop the loop, so the remaining handles are still resolved
        // before the failure is reported.
        if (!*h.handle) {
            hr = E_FAIL;
        }
    }
    return hr;
}

/// Copies `rows` rows of `rowBytes` each into a locked level that may have a larger pitch.
void CopyRows(void* pDest, std::int32_t pitch, const void* pSource, std::size_t rowBytes,
              std::size_t rows) {
    auto* d = static_cast<std::uint8_t*>(pDest);
    const auto* s = static_cast<const std::uint8_t*>(pSource);
    // The source is packed, the destination steps by its pitch. With rows of 400 bytes and a pitch
    // of 512, row 2 is read at 800 and written at 1024. A pitch that is not positive is taken as
    // packed.
    const std::size_t step = pitch > 0 ? std::size_t(pitch) : rowBytes;
    for (std::size_t r = 0; r < rows; ++r) {
        std::memcpy(d + r * step, s + r * rowBytes, rowBytes);
    }
}

HRESULT FillLevel0(gfx::Texture* pTexture, const void* pData, std::size_t rowBytes,
                   std::size_t rows) {
    // No texture counts as success, which lets the two-texture uploads below take null for the
    // second one.
    if (!pTexture) {
        return S_OK;
    }
    gfx::LockedRect locked;
    HRESULT hr = pTexture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    CopyRows(locked.pBits, locked.Pitch, pData, rowBytes, rows);
    return pTexture->UnlockRect(0);
}

// Spreads evenly over 1 - variance to 1 + variance for random values from 0 to 32767. A variance
// of 0.25 gives 0.75 for 0 and 1.25 for 32767; a variance of zero gives 1 for every particle.
float LifetimeFactor(float variance) {
    return float(os::rand()) / 32767.0f * 2.0f * variance + (1.0f - variance);
}

// Four 16-bit floats, the 8 bytes of one A16B16G16R16F texel. Values are rounded here, which is
// why InitParticles later reads positions back out of these records.
ParticleSystem::Half4 MakeHalf4(float x, float y, float z, float w) {
    return {math::Float32To16(x), math::Float32To16(y), math::Float32To16(z), math::Float32To16(w)};
}

} // namespace

// ---- effects ------------------------------------------------------------------------------

HRESULT ParticleSystem::CreateEffects(gfx::Device* pDevice) {
    // Dropped before loading, so that a failure part way leaves no effect from an earlier device
    // in use.
    m_pParticleEffect = nullptr;
    m_pCollisionEffect = nullptr;
    m_pStreamLinesEffect = nullptr;
    // The sampling mode is compiled into the effects; a change of m_bPointSampling takes effect
    // only when they are created again. The null pair ends the list.
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"},
                                       {"SAMPLE_MODE", m_bPointSampling ? "Point" : "Linear"},
                                       {nullptr, nullptr}};
    gfx::Device* device = pDevice;
    HRESULT hr = LoadEffect("particle.fx", m_pParticleEffect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    ParticleEffectHandles& p = m_ParticleFx;
    // clang-format off
    const HandleName particle[] = {
        {"tDisplace", &p.tDisplace, true}, {"tMiniWin", &p.tMiniWin, true},
        {"tMiniWinPoint", &p.tMiniWinPoint, true},
        {"tGeneratePointLigthing", &p.tGeneratePointLigthing, true},
        {"tPreProcessAlignment", &p.tPreProcessAlignment, true},
        {"tExtractColors", &p.tExtractColors, true},
        {"tComputeTimeDependentData", &p.tComputeTimeDependentData, true},
        {"tCopyTDV2ColorTex", &p.tCopyTDV2ColorTex, true},
        {"tPerPixelLighting", &p.tPerPixelLighting, true},
        {"tAlignPreProcess", &p.tAlignPreProcess, false}, {"tSpriteTex", &p.tSpriteTex, false},
        {"tColors", &p.tColors, false}, {"mView", &p.mView, false},
        {"g_fAtlasStride", &p.g_fAtlasStride, false}, {"g_fPartScale", &p.g_fPartScale, false},
        {"mViewProj", &p.mViewProj, false}, {"fPartParams", &p.fPartParams, false},
        {"tParticlePos", &p.tParticlePos, false}, {"tMinWinTexture", &p.tMinWinTexture, false},
        {"tPartDirection", &p.tPartDirection, false},
        {"tParticleTimeDependent", &p.tParticleTimeDependent, false},
        {"fTransparency", &p.fTransparency, false},
        {"tReflectTexture", &p.tReflectTexture, false}, {"tVField", &p.tVField, false},
        {"fStepSize", &p.fStepSize, false}, {"tTranferFunc", &p.tTranferFunc, false},
        {"vMatColorAmb", &p.vMatColorAmb, false}, {"vMatColorDiff", &p.vMatColorDiff, false},
        {"vMatColorSpec", &p.vMatColorSpec, false}, {"vLightPos", &p.vLightPos, false},
        {"mViewInvTrans", &p.mViewInvTrans, false}, {"iFirstParticle", &p.iFirstParticle, false},
    };
    // clang-format on
    hr = BindHandles(m_pParticleEffect, particle);
    // A technique or parameter missing from the effect file fails the whole device creation, so
    // names in the file and in this list have to change together.
    if (FAILED(hr)) {
        return hr;
    }

    hr = LoadEffect("collHandling.fx", m_pCollisionEffect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    CollisionEffectHandles& c = m_CollisionFx;
    const HandleName collision[] = {
        {"tCollide", &c.tCollide, true},      {"tPosition", &c.tPosition, false},
        {"tDirection", &c.tDirection, false}, {"fCritDistance", &c.fCritDistance, false},
        {"f4TexSize", &c.f4TexSize, false},   {"f4FieldSizeScale", &c.f4FieldSizeScale, false},
    };
    // The handles belong to this one effect; tPosition of another effect cannot be used in its
    // place.
    hr = BindHandles(m_pCollisionEffect, collision);
    if (FAILED(hr)) {
        return hr;
    }

    hr = LoadEffect("streamLines.fx", m_pStreamLinesEffect.Put(), &device, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    StreamLineEffectHandles& s = m_StreamLineFx;
    // clang-format off
    const HandleName stream[] = {
        {"tStreamDisplace", &s.tStreamDisplace, true}, {"tCopySmallTex", &s.tCopySmallTex, true},
        {"f4LineOffset", &s.f4LineOffset, false}, {"vSmallOffset", &s.vSmallOffset, false},
        {"tPosTexture", &s.tPosTexture, false}, {"tSinCosTexture", &s.tSinCosTexture, false},
        {"f4Scale", &s.f4Scale, false}, {"tSpriteTex", &s.tSpriteTex, false},
        {"tReflectTextureLD", &s.tReflectTextureLD, false},
        {"mViewProjLD", &s.mViewProjLD, false}, {"mSampleMatrixLD", &s.mSampleMatrixLD, false},
        {"fScale", &s.fScale, false}, {"mViewLD", &s.mViewLD, false},
        {"mViewInvTransLD", &s.mViewInvTransLD, false},
    };
    // clang-format on
    return BindHandles(m_pStreamLinesEffect, stream);
}

// Tabulates the three cosines of the trigonometric solution of a cubic with three real roots, so a
// shader can look them up instead of computing acos. Entry i stands for the argument 2i/255 - 1.
// Entry 0 has a = pi and holds (0.5, -1, 0.5); entry 255 has a = 0 and holds (1, -0.5, -0.5).
void ParticleSystem::BuildCosineTable(math::Vector4* pTexels) {
    const double twoPiThirds = 2.0 * 3.14159265358979323846 / 3.0;
    for (int i = 0; i < 256; ++i) {
        // The argument runs from exactly -1 to exactly 1, so acos stays within its domain.
        const double a = std::acos(2.0 * i / 255.0 - 1.0);
        pTexels[i] = math::Vector4(float(std::cos(a / 3.0)), float(std::cos(a / 3.0 + twoPiThirds)),
                                   float(std::cos(a / 3.0 + 2.0 * twoPiThirds)), 0.0f);
    }
}

HRESULT ParticleSystem::CreateLambda2Effect() {
    // Without a device there is nothing to create yet; OnCreateDevice calls this again for
    // projects that support lambda2.
    if (!m_pd3dDevice) {
        return S_OK;
    }
    m_pLambda2Effect = nullptr;
    m_pCosineTexture = nullptr;
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    HRESULT hr = LoadEffect("lambda2.fx", m_pLambda2Effect.Put(), &m_pd3dDevice, "shader/", macros);
    if (FAILED(hr)) {
        return hr;
    }
    Lambda2EffectHandles& l = m_Lambda2Fx;
    const HandleName lambda2[] = {
        {"tLambda2Calculator", &l.tLambda2Calculator, true},
        {"tCosine", &l.tCosine, false},
        {"tVField3D", &l.tVField3D, false},
        {"tParticle", &l.tParticle, false},
        {"TEX_SIZE_3D_INV", &l.TEX_SIZE_3D_INV, false},
        {"DOUBLE_DISTANCES_INV", &l.DOUBLE_DISTANCES_INV, false},
        {"FIELDSCALE", &l.FIELDSCALE, false},
    };
    hr = BindHandles(m_pLambda2Effect, lambda2);
    if (FAILED(hr)) {
        return hr;
    }
    // Managed textures survive a device reset, so the table is filled once here and the lost and
    // reset handlers below touch only the effect.
    hr = m_pd3dDevice->CreateTexture(256, 1, 1, 0, gfx::Format::A32B32G32R32F, gfx::Pool::Managed,
                                     m_pCosineTexture.Put());
    if (FAILED(hr)) {
        return hr;
    }
    math::Vector4 table[256];
    BuildCosineTable(table);
    // One row of 256 texels at 16 bytes each. Four-float texels keep the sign of the cosines,
    // which an 8-bit format would lose.
    return FillLevel0(m_pCosineTexture, table, sizeof(table), 1);
}

void ParticleSystem::OnResetLambda2Effect() {
    // The effect is absent when its creation failed or has not happened, so all of these handlers
    // accept null.
    if (m_pLambda2Effect) {
        m_pLambda2Effect->OnResetDevice();
    }
}

void ParticleSystem::ReleaseLambda2Effect() {
    m_pCosineTexture = nullptr;
    m_pLambda2Effect = nullptr;
}

void ParticleSystem::OnLostLambda2Effect() {
    if (m_pLambda2Effect) {
        m_pLambda2Effect->OnLostDevice();
    }
}

// ---- uploads ------------------------------------------------------------------------------

HRESULT ParticleSystem::FillFloat4Textures(const void* pData, int, gfx::Texture* pTextureA,
                                           gfx::Texture* pTextureB) {
    // Sixteen bytes per texel of four floats. The data must hold width times height texels without
    // gaps; the int argument is not used.
    const std::size_t row = std::size_t(m_iParticleTexWidth) * 16;
    HRESULT hr = FillLevel0(pTextureA, pData, row, m_iParticleTexHeight);
    // The second texture is filled only after the first succeeded, and may be null when a single
    // copy is wanted.
    if (SUCCEEDED(hr)) {
        hr = FillLevel0(pTextureB, pData, row, m_iParticleTexHeight);
    }
    return hr;
}

HRESULT ParticleSystem::FillHalf4Textures(const void* pData, int, gfx::Texture* pTextureA,
                                          gfx::Texture* pTextureB) {
    // Eight bytes per texel here, for four half floats.
    const std::size_t row = std::size_t(m_iParticleTexWidth) * 8;
    HRESULT hr = FillLevel0(pTextureA, pData, row, m_iParticleTexHeight);
    if (SUCCEEDED(hr)) {
        hr = FillLevel0(pTextureB, pData, row, m_iParticleTexHeight);
    }
    return hr;
}

HRESULT ParticleSystem::FillColorTexture(const std::uint32_t* pData, gfx::Device*) {
    // Fills the backup, not the colour target. The colours show once RestoreInitialColors or
    // CreateParticleRenderTargets copies them over.
    return FillLevel0(m_pColorBackupTexture, pData, std::size_t(m_iParticleTexWidth) * 4,
                      m_iParticleTexHeight);
}

// ---- seeding ------------------------------------------------------------------------------

HRESULT ParticleSystem::InitParticles(bool bFlat) {
    // Before the textures exist there is nothing to seed, and that is not an error.
    if (!m_pStartPosSysTexture) {
        return S_OK;
    }
    const int n = m_iParticleTexWidth * m_iParticleTexHeight;
    m_pStartPosHalf4.resize(std::size_t(n));
    const float v = m_fLifetimeVariance;
    // Random start wins over everything else, even over bFlat. Otherwise bFlat gives a flat grid,
    // and without it the start geometry is used if there is one, else a lattice in the unit cube.
    if (m_bRandomStart) {
        for (Half4& s : m_pStartPosHalf4) {
            // The factor is drawn first, then z, y and x. Another order would give different
            // particles for the same random sequence.
            const float f = LifetimeFactor(v);
            const float z = float(os::rand()) / 32767.0f;
            const float y = float(os::rand()) / 32767.0f;
            const float x = float(os::rand()) / 32767.0f;
            s = MakeHalf4(x, y, z, f);
        }
    } else if (!bFlat && !m_StartPositions.empty()) {
        const int count = static_cast<int>(m_StartPositions.size());
        for (int i = 0; i < n; ++i) {
            math::Vector4 p;
            // Each mesh position is used once, in order, before any is repeated. With more
            // positions than particles, those from index n on are not used.
            if (i < count) {
                p = m_StartPositions[std::size_t(i)];
            } else {
                p = m_StartPositions[std::size_t(PickStartPosition(count))];
                // Offsets from 0 to 0.0999 separate particles that share a vertex. They are added
                // after the scaling to the unit cube, so a coordinate of 1 can become 1.0999.
                p.x += float(os::rand() % 1000) / 10000.0f;
                p.y += float(os::rand() % 1000) / 10000.0f;
                p.z += float(os::rand() % 1000) / 10000.0f;
            }
            m_pStartPosHalf4[std::size_t(i)] = MakeHalf4(p.x, p.y, p.z, LifetimeFactor(v));
        }
    } else if (!bFlat) {
        // A lattice of s x s x layers points; the outermost loop runs along x. Fewer than two
        // points along an axis put them in the middle of the cube.
        const int s = std::max(1, int(std::floor(std::pow(float(n), 1.0f / 3.0f))));
        // Rounding up makes room for all n particles even if the cube root came out a little low.
        // For n = 65536, s is 40 and layers is 67135 / 1600 = 41, so 65600 places are available
        // and the last 64 stay empty.
        const int layers = (n + s * s - 1) / (s * s);
        auto coord = [](int k, int count) {
            return count > 1 ? float(k) / float(count - 1) : 0.5f;
        };
        int placed = 0;
        // All three loops also stop at n, because the last layer is usually not full and the array
        // has exactly n records.
        for (int l = 0; l < layers && placed < n; ++l) {
            for (int j = 0; j < s && placed < n; ++j) {
                for (int i = 0; i < s && placed < n; ++i, ++placed) {
                    m_pStartPosHalf4[std::size_t(placed)] =
                        MakeHalf4(coord(l, layers), coord(j, s), coord(i, s), LifetimeFactor(v));
                }
            }
        }
    } else {
        // Divides by the width and height, not by one less, so coordinates stay below 1: in a row
        // of 256 the last x is 255 / 256. The lattice above, in contrast, reaches both faces of
        // the cube.
        for (int y = 0, k = 0; y < m_iParticleTexHeight; ++y) {
            for (int x = 0; x < m_iParticleTexWidth; ++x, ++k) {
                m_pStartPosHalf4[std::size_t(k)] =
                    MakeHalf4(float(x) / float(m_iParticleTexWidth), float(y) / float(m_iParticleTexHeight),
                              0.0f, LifetimeFactor(v));
            }
        }
    }
    HRESULT hr = FillHalf4Textures(m_pStartPosHalf4.data(), 0, m_pStartPosSysTexture, nullptr);
    // During the first creation the target does not exist yet; CreateParticleRenderTargets then
    // makes this copy.
    if (SUCCEEDED(hr) && m_pd3dDevice && m_pStartPosSurface) {
        hr = m_pd3dDevice->UpdateSurface(m_pStartPosSysSurface, nullptr, m_pStartPosSurface, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<math::Vector4> positions(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Positions are taken from the rounded half floats, so a particle begins exactly where its
        // start record says. The sample matrix moves it from the unit cube, and w carries the
        // lifetime factor.
        const Half4& s = m_pStartPosHalf4[i];
        const math::Vector4 p =
            math::Vec3Transform(math::Vector3(math::Float16To32(s[0]), math::Float16To32(s[1]),
                                              math::Float16To32(s[2])),
                                m_mSample);
        positions[i] = math::Vector4(p.x, p.y, p.z, math::Float16To32(s[3]));
    }
    // Only the system-memory copy is written here. The position targets receive it when
    // CreateParticleRenderTargets runs.
    return FillFloat4Textures(positions.data(), 0, m_pPositionSysTexture, nullptr);
}

// ---- particle textures and targets -------------------------------------------------------

HRESULT ParticleSystem::CreateParticleTextures(gfx::Device* pDevice) {
    // No device or no size means nothing to create, and callers such as ResizeParticles may rely
    // on that before a device exists.
    if (!pDevice || m_iParticleTexWidth <= 0 || m_iParticleTexHeight <= 0) {
        return S_OK;
    }
    const std::uint32_t w = std::uint32_t(m_iParticleTexWidth), h = std::uint32_t(m_iParticleTexHeight);
    // The start records live in a render target (the sorts carry them with their particles)
    // filled from this system-memory copy, which also keeps them over a device reset.
    HRESULT hr = pDevice->CreateTexture(w, h, 1, 0, gfx::Format::A16B16G16R16F,
                                        gfx::Pool::SystemMem, m_pStartPosSysTexture.Put());
    if (SUCCEEDED(hr)) {
        hr = m_pStartPosSysTexture->GetSurfaceLevel(0, m_pStartPosSysSurface.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = pDevice->CreateTexture(w, h, 1, 0, gfx::Format::A32B32G32R32F, gfx::Pool::SystemMem,
                                    m_pPositionSysTexture.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = m_pPositionSysTexture->GetSurfaceLevel(0, m_pPositionSysSurface.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = RestartParticles();
    }
    if (SUCCEEDED(hr)) {
        hr = pDevice->CreateTexture(w, h, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::SystemMem,
                                    m_pColorBackupTexture.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = m_pColorBackupTexture->GetSurfaceLevel(0, m_pColorBackupSurface.Put());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Opaque random colours, made anew each time the textures are created. The remainder by 255
    // gives 0 to 254 per channel.
    m_ColorData.resize(std::size_t(w) * h);
    for (std::uint32_t& c : m_ColorData) {
        const std::uint32_t r = std::uint32_t(os::rand() % 255);
        const std::uint32_t g = std::uint32_t(os::rand() % 255);
        const std::uint32_t b = std::uint32_t(os::rand() % 255);
        c = math::ColorARGB(255, r, g, b);
    }
    // These go into the backup, the source from which the colouring modes restore.
    return FillColorTexture(m_ColorData.data(), pDevice);
}

// Gives every particle one point whose x and y address its texel. The points depend only on the
// texture size, not on where the particles are.
HRESULT ParticleSystem::CreateParticleVertexBuffers(gfx::Device* pDevice, int iWidth, int iHeight) {
    // Rows y < h/2 in the first buffer, the rest in the second; a buffer without rows is not
    // made (a texture one row high has all its particles in the second).
    const int firstRows[2] = {0, iHeight / 2};
    // With an odd height the second buffer takes the extra row: 5 rows split into 2 and 3. The
    // halves add up to the full height in every case.
    const int rowCounts[2] = {iHeight / 2, iHeight - iHeight / 2};
    for (int b = 0; b < 2; ++b) {
        // Released before the size test, so a buffer of an earlier size does not stay behind when
        // this half has no rows.
        m_pParticleVB[b] = nullptr;
        if (rowCounts[b] <= 0 || iWidth <= 0) {
            continue;
        }
        // Twelve bytes for three floats per point. RenderParticles divides the buffer size by the
        // same 12 to get its point count, so the two must change together.
        const std::uint32_t bytes = std::uint32_t(rowCounts[b]) * std::uint32_t(iWidth) * 12;
        HRESULT hr =
            pDevice->CreateVertexBuffer(bytes, gfx::Usage::WriteOnly | gfx::Usage::Points,
                                        gfx::FVF_XYZ, gfx::Pool::Default, m_pParticleVB[b].Put());
        void* p = nullptr;
        if (SUCCEEDED(hr)) {
            m_pParticleVB[b]->SetDebugName(b == 0 ? "ParticleSystem.points[0]"
                                                  : "ParticleSystem.points[1]");
            hr = m_pParticleVB[b]->Lock(0, 0, &p, 0);
        }
        if (FAILED(hr)) {
            return hr;
        }
        auto* v = static_cast<float*>(p);
        // The grid runs from 0 to 1 inclusive: at width 256 the last x is 255 / 255 = 1. A single
        // column or row would divide by zero and gets coordinate 0 instead.
        const float sx = iWidth > 1 ? 1.0f / float(iWidth - 1) : 0.0f;
        const float sy = iHeight > 1 ? 1.0f / float(iHeight - 1) : 0.0f;
        // y counts over the whole texture, so the second buffer continues where the first ended.
        for (int y = firstRows[b]; y < firstRows[b] + rowCounts[b]; ++y) {
            for (int x = 0; x < iWidth; ++x) {
                *v++ = float(x) * sx;
                *v++ = float(y) * sy;
                *v++ = 0.0f;
            }
        }
        hr = m_pParticleVB[b]->Unlock();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT ParticleSystem::CreateParticleRenderTargets(gfx::Device* pDevice) {
    if (!pDevice || m_iParticleTexWidth <= 0 || m_iParticleTexHeight <= 0) {
        return S_OK;
    }
    const std::uint32_t w = std::uint32_t(m_iParticleTexWidth), h = std::uint32_t(m_iParticleTexHeight);
    // Makes one particle-sized target in the default pool together with its top surface. All of
    // them share one size, so that a texel address means the same particle in each.
    auto target = [&](gfx::Format format, gfx::Ref<gfx::Texture>& tex, gfx::Ref<gfx::Surface>& surf,
                      const char* name) {
        HRESULT hr = pDevice->CreateTexture(w, h, 1, gfx::Usage::RenderTarget, format,
                                            gfx::Pool::Default, tex.Put());
        if (SUCCEEDED(hr)) {
            tex->SetDebugName(name);
            hr = tex->GetSurfaceLevel(0, surf.Put());
        }
        return hr;
    };
    HRESULT hr = CreateParticleVertexBuffers(pDevice, m_iParticleTexWidth, m_iParticleTexHeight);
    const char* positionNames[2] = {"ParticleSystem.positions[0]", "ParticleSystem.positions[1]"};
    const char* directionNames[2] = {"ParticleSystem.directions[0]",
                                     "ParticleSystem.directions[1]"};
    // Both position textures start from the same copy, so either value of m_iPositionIndex is
    // valid afterwards. This is what lets ResetParticles leave the index as it is.
    for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        hr = target(gfx::Format::A32B32G32R32F, m_pPositionTexture[i], m_pPositionSurface[i],
                    positionNames[i]);
        if (SUCCEEDED(hr) && m_pPositionSysSurface) {
            hr = pDevice->UpdateSurface(m_pPositionSysSurface, nullptr, m_pPositionSurface[i],
                                        nullptr);
        }
        // The direction targets get no starting content; they are filled by the advection
        // requested at the end.
        if (SUCCEEDED(hr)) {
            hr = target(gfx::Format::A32B32G32R32F, m_pDirectionTexture[i], m_pDirectionSurface[i],
                        directionNames[i]);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = target(gfx::Format::A8R8G8B8, m_pColorTexture, m_pColorSurface,
                    "ParticleSystem.colors");
    }
    // A new target has undefined content, so the initial colours are copied in right away.
    if (SUCCEEDED(hr) && m_pColorBackupSurface) {
        hr = pDevice->UpdateSurface(m_pColorBackupSurface, nullptr, m_pColorSurface, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = target(gfx::Format::A32B32G32R32F, m_pAlignTexture, m_pAlignSurface,
                    "ParticleSystem.alignment");
    }
    if (SUCCEEDED(hr)) {
        hr = target(gfx::Format::A16B16G16R16F, m_pStartPosTexture, m_pStartPosSurface,
                    "ParticleSystem.start");
    }
    // Brings back the start records saved before a reset, in the order the last sort left them, so
    // they still match the positions.
    if (SUCCEEDED(hr) && m_pStartPosSysSurface) {
        hr = pDevice->UpdateSurface(m_pStartPosSysSurface, nullptr, m_pStartPosSurface, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Directions and lambda2 colours were lost with the old targets, so the next frame move has to
    // produce them even in a paused project.
    m_bAdvectPending = true;
    m_bLambda2Pending = true;
    return S_OK;
}

void ParticleSystem::ReleaseParticleRenderTargets() {
    // Keep the particles where they are over a reset: the current positions go back into the
    // copy that the next CreateParticleRenderTargets starts from.
    const int cur = m_iPositionIndex;
    // Has to come before the releases below. Results are ignored, so a failed read-back does not
    // keep the targets from being released.
    if (m_pd3dDevice && m_pPositionSurface[cur] && m_pPositionSysSurface) {
        m_pd3dDevice->GetRenderTargetData(m_pPositionSurface[cur], m_pPositionSysSurface);
    }
    // The start records too: a sort may have reordered them with the positions.
    if (m_pd3dDevice && m_pStartPosSurface && m_pStartPosSysSurface) {
        m_pd3dDevice->GetRenderTargetData(m_pStartPosSurface, m_pStartPosSysSurface);
    }
    m_pStartPosSurface = nullptr;
    m_pStartPosTexture = nullptr;
    m_pColorSurface = nullptr;
    m_pColorTexture = nullptr;
    m_pAlignSurface = nullptr;
    m_pAlignTexture = nullptr;
    // Default-pool resources must all be gone before the device can be reset, so the point buffers
    // go here with the targets.
    for (int i = 0; i < 2; ++i) {
        m_pPositionSurface[i] = nullptr;
        m_pPositionTexture[i] = nullptr;
        m_pDirectionSurface[i] = nullptr;
        m_pDirectionTexture[i] = nullptr;
        m_pParticleVB[i] = nullptr;
    }
}

// Drops the copies that carry particles over a reset. After this the next CreateParticleTextures
// seeds positions and colours from scratch.
void ParticleSystem::ReleaseParticleTextures() {
    m_pPositionSysSurface = nullptr;
    m_pPositionSysTexture = nullptr;
    m_pColorBackupSurface = nullptr;
    m_pColorBackupTexture = nullptr;
    m_pStartPosSysSurface = nullptr;
    m_pStartPosSysTexture = nullptr;
}

// Particle counts from sliders, files and the total-count setter all end here. A size that
// cannot be a particle texture is refused; sides are rounded down to powers of two (the sorts
// need them) and no more than kMaxParticles particles are made, so that the float targets
// stay within memory.
void ParticleSystem::ClampParticleTextureSize(int* pWidth, int* pHeight) {
    auto side = [](int v) {
        int p = 1;
        // Finds the largest power of two not above v. For 1000 it doubles while p <= 500 and ends
        // at 512; for 1 it stays at 1. Comparing with v / 2 keeps p from overflowing.
        while (p <= v / 2) {
            p *= 2;
        }
        return p;
    };
    // The particle limit is tested on the rounded sides, and in 64 bits so the product cannot
    // overflow. A refused size comes back as zero for both sides.
    if (*pWidth < 1 || *pHeight < 1 || *pWidth > kMaxParticleTextureSide ||
        *pHeight > kMaxParticleTextureSide ||
        static_cast<long long>(side(*pWidth)) * side(*pHeight) > kMaxParticles) {
        *pWidth = *pHeight = 0;
        return;
    }
    *pWidth = side(*pWidth);
    *pHeight = side(*pHeight);
}

void ParticleSystem::ResizeParticles(int iWidth, int iHeight) {
    ClampParticleTextureSize(&iWidth, &iHeight);
    // A refused size and an unchanged one both leave the running particles untouched.
    if (iWidth == 0 || (iWidth == m_iParticleTexWidth && iHeight == m_iParticleTexHeight)) {
        return;
    }
    m_iParticleTexWidth = iWidth;
    m_iParticleTexHeight = iHeight;
    const std::size_t n = std::size_t(iWidth) * std::size_t(iHeight);
    m_pStartPosHalf4.assign(n, Half4{});
    m_ColorData.assign(n, 0u);
    // Draws all particles of the new size; RenderParticles uses this count as its upper limit.
    m_iParticleVertexCount = iWidth * iHeight;
    ReleaseParticleRenderTargets();
    ReleaseParticleTextures();
    // The sorters' work textures of the old size would otherwise stay until the next device
    // reset; moving the particle-count slider up and down would keep every size alive.
    if (DataProjector::s_pMemMan) {
        // Must follow the release of the particle targets, because those may be textures that the
        // sorts handed over from this pool.
        DataProjector::s_pMemMan->ReleaseFreeEntries();
    }
    m_iPositionIndex = 0;
    m_iDirectionIndex = 0;
    // With no device yet both calls do nothing, and OnCreateDevice and OnResetDevice later use the
    // size stored above.
    CreateParticleTextures(m_pd3dDevice);
    CreateParticleRenderTargets(m_pd3dDevice);
    // These targets hold one texel per particle, so they have to follow the new size; their old
    // content is dropped.
    if (SupportsTimeDependentData() && m_bTimeDependent) {
        ReleaseTimeDependentTargets();
        CreateTimeDependentTargets(m_pd3dDevice);
    }
}

// Starts again at the same size with new seeds and colours. Releasing the system copies as well is
// what discards the old positions, which the first call has just read back.
void ParticleSystem::ResetParticles() {
    ReleaseParticleRenderTargets();
    ReleaseParticleTextures();
    CreateParticleTextures(m_pd3dDevice);
    CreateParticleRenderTargets(m_pd3dDevice);
    if (SupportsTimeDependentData() && m_bTimeDependent) {
        ReleaseTimeDependentTargets();
        CreateTimeDependentTargets(m_pd3dDevice);
    }
}

// ---- reflect texture ----------------------------------------------------------------------

void ParticleSystem::BuildReflectTable(std::uint32_t* pTexels) {
    for (int i = 0; i < 128; ++i) {
        // The offset by one keeps a and b strictly inside -1 to 1: i = 0 gives about -0.984 and i
        // = 127 about 0.984. Both square roots are therefore real and above zero.
        const float a = 2.0f * float(i + 1) / 129.0f - 1.0f;
        const float sa = std::sqrt(1.0f - a * a);
        for (int j = 0; j < 128; ++j) {
            const float b = 2.0f * float(j + 1) / 129.0f - 1.0f;
            const float sb = std::sqrt(1.0f - b * b);
            // With a and b as cosines of two angles, sa * sb - a * b is minus the cosine of their
            // sum. The high power leaves a narrow highlight: 1 stays 1, while 0.9 falls to about
            // 0.005. It peaks along b = -a.
            const float s = std::pow(std::fabs(sa * sb - a * b), 51.0f);
            auto byte = [](float c) { return std::uint32_t(std::clamp(c, 0.0f, 1.0f) * 255.0f); };
            // Rows follow a and columns follow b. Only red gets the broad sb term and blue gets no
            // highlight, so blue is 25 everywhere, while red and green reach 255 at the peak after
            // clamping.
            pTexels[i * 128 + j] =
                math::ColorARGB(0x7F, byte(0.1f + 0.5f * sb + s), byte(0.1f + s), byte(0.1f));
        }
    }
}

void ParticleSystem::CreateReflectTexture() {
    // Switching on twice keeps the one table (a second one would leak a default-pool texture).
    if (!m_pd3dDevice || m_pReflectTexture) {
        return;
    }
    std::vector<std::uint32_t> table(128 * 128);
    BuildReflectTable(table.data());
    gfx::Ref<gfx::Texture> staging;
    gfx::Ref<gfx::Surface> stagingSurface, surface;
    // A default-pool texture of this kind cannot be locked, so the table is written to a
    // system-memory texture and copied across.
    HRESULT hr = m_pd3dDevice->CreateTexture(128, 128, 1, 0, gfx::Format::A8R8G8B8,
                                             gfx::Pool::SystemMem, staging.Put());
    if (SUCCEEDED(hr)) {
        hr = FillLevel0(staging, table.data(), 128 * 4, 128);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pd3dDevice->CreateTexture(128, 128, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Default,
                                         m_pReflectTexture.Put());
    }
    if (SUCCEEDED(hr)) {
        m_pReflectTexture->SetDebugName("ParticleSystem.reflect");
        hr = staging->GetSurfaceLevel(0, stagingSurface.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = m_pReflectTexture->GetSurfaceLevel(0, surface.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = m_pd3dDevice->UpdateSurface(stagingSurface, nullptr, surface, nullptr);
    }
    if (FAILED(hr)) {
        // A half-made table is dropped, so the pointer is set only when the content is complete
        // and a later call can try again.
        m_pReflectTexture = nullptr;
    }
}

// Does not check who still uses the table; the mode setters do that before calling.
void ParticleSystem::ReleaseReflectTexture() { m_pReflectTexture = nullptr; }

// ---- time-dependent targets ---------------------------------------------------------------

HRESULT ParticleSystem::CreateTimeDependentTargets(gfx::Device* pDevice) {
    // m_bTimeDependent has to be set before the call, otherwise nothing is made and the result is
    // still success.
    if (!pDevice || m_bShowRKError || !m_bTimeDependent || m_iParticleTexWidth <= 0) {
        return S_OK;
    }
    gfx::Ref<gfx::Surface> saved;
    // Clearing needs each new texture bound as the render target, so the caller's target is
    // remembered and put back, also after a failure.
    pDevice->GetRenderTarget(0, saved.Put());
    HRESULT hr = S_OK;
    for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        hr = pDevice->CreateTexture(std::uint32_t(m_iParticleTexWidth), std::uint32_t(m_iParticleTexHeight),
                                    1, gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                                    gfx::Pool::Default, m_pTimeDependentTexture[i].Put());
        if (SUCCEEDED(hr)) {
            hr = m_pTimeDependentTexture[i]->GetSurfaceLevel(0, m_pTimeDependentSurface[i].Put());
        }
        if (SUCCEEDED(hr)) {
            hr = pDevice->SetRenderTarget(0, m_pTimeDependentSurface[i]);
        }
        if (SUCCEEDED(hr)) {
            // New targets have undefined content; all particles start with zero in every channel.
            hr = pDevice->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        }
    }
    if (saved) {
        pDevice->SetRenderTarget(0, saved);
    }
    if (SUCCEEDED(hr)) {
        // Asks for the data to be computed, since the cleared targets hold none.
        m_bTimeDependentPending = true;
    }
    return hr;
}

void ParticleSystem::ReleaseTimeDependentTargets() {
    for (int i = 0; i < 2; ++i) {
        m_pTimeDependentSurface[i] = nullptr;
        m_pTimeDependentTexture[i] = nullptr;
    }
}

// ---- device operations --------------------------------------------------------------------

HRESULT ParticleSystem::OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc*) {
    // Set first, because later steps such as CreateLambda2Effect use the member and not the
    // argument.
    m_pd3dDevice = pDevice;
    HRESULT hr = CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Caps caps;
    hr = pDevice->GetDeviceCaps(&caps);
    if (FAILED(hr)) {
        return hr;
    }
    // y holds the device's largest point size and x the wanted size, cut to it: 300 on a device
    // that allows 256 becomes 256. A later device with a higher limit does not bring the 300 back.
    m_f4ParticleParams.y = caps.MaxPointSize;
    m_f4ParticleParams.x = std::min(m_f4ParticleParams.x, caps.MaxPointSize);
    hr = CreateParticleTextures(pDevice);
    if (SUCCEEDED(hr)) {
        hr = m_pSpriteTexture.OnCreateDevice(pDevice);
    }
    // The sorters are made once (their constructors create and reset them) and then follow the
    // device operations.
    if (SUCCEEDED(hr)) {
        if (m_pDepthSorter) {
            hr = m_pDepthSorter->OnCreateDevice(pDevice);
        } else {
            m_pDepthSorter = new BitonicGeometrySorter(pDevice, new DepthProjector(pDevice));
        }
    }
    if (SUCCEEDED(hr)) {
        if (m_pCellSorter) {
            hr = m_pCellSorter->OnCreateDevice(pDevice);
        } else {
            m_pCellSorter = new BitonicGeometrySorter(pDevice, new CellProjector(pDevice));
        }
    }
    if (SUCCEEDED(hr) && SupportsLambda2()) {
        hr = CreateLambda2Effect();
    }
    if (SUCCEEDED(hr)) {
        // In the managed pool it survives resets, so it is made here and not in OnResetDevice.
        hr = pDevice->CreateTexture(256, 1, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed,
                                    m_pTransferFunctionTexture.Put());
    }
    if (SUCCEEDED(hr)) {
        m_pTransferFunctionTexture->SetDebugName("ParticleSystem.transferFunction");
        // m_Palette outlives the device, so a new texture starts with the palette in use before.
        hr = UploadTransferFunction();
    }
    if (SUCCEEDED(hr) && m_pSpriteAtlas) {
        hr = m_pSpriteAtlas->OnCreateDevice(pDevice);
    }
    return hr;
}

HRESULT ParticleSystem::OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc) {
    // Without a description the last known size stays in force.
    if (pDesc) {
        m_iBackBufferWidth = int(pDesc->Width);
        m_iBackBufferHeight = int(pDesc->Height);
    }
    // clang-format off
    const float quad[] = {-1, -1, 1, 0, 1,   1, -1, 1, 1, 1,
                          -1,  1, 1, 0, 0,   1,  1, 1, 1, 0};
    // clang-format on
    HRESULT hr = CreateFilledVertexBuffer(pDevice, m_pQuadVB.Put(), quad, sizeof(quad),
                                          gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Default);
    // The quad has four corners of five floats, the 20-byte stride that BindQuad sets. v runs
    // against y, so the lower left corner (-1, -1) has texture coordinate (0, 1) and images come
    // out upright.
    if (FAILED(hr)) {
        return hr;
    }
    for (gfx::Effect* e :
         {m_pParticleEffect.Get(), m_pCollisionEffect.Get(), m_pStreamLinesEffect.Get()}) {
        if (e) {
            e->OnResetDevice();
        }
    }
    // Refills the targets from the system-memory copies, which OnLostDevice updated, so the
    // particles go on from where they were.
    hr = CreateParticleRenderTargets(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    if (SupportsTimeDependentData() && m_bTimeDependent) {
        hr = CreateTimeDependentTargets(pDevice);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Held for the rest of the reset only; the references go on every path out of it.
    gfx::Ref<gfx::Surface> backBufferColor, backBufferDepth;
    pDevice->GetRenderTarget(0, backBufferColor.Put());
    pDevice->GetDepthStencilSurface(backBufferDepth.Put());
    m_pSpriteTexture.OnResetDevice(pDevice);
    for (BitonicGeometrySorter* sorter : {m_pDepthSorter, m_pCellSorter}) {
        if (sorter) {
            sorter->OnResetDevice(pDevice);
        }
    }
    // Depends on the back buffer size stored at the top of this method, so it is recomputed at
    // every reset.
    m_mMiniWindowViewProj = MiniWindowMatrix(m_iBackBufferWidth, m_iBackBufferHeight,
                                     m_vFieldAspect.x, m_vFieldAspect.y);
    hr = CreateStructures();
    if (FAILED(hr)) {
        return hr;
    }
    // OnLostDevice released the table whatever the modes were, so it is made again if either mode
    // needs it.
    if (m_bShadedLines || m_bShadedPoints) {
        CreateReflectTexture();
    }
    if (SupportsLambda2()) {
        OnResetLambda2Effect();
    }
    if (m_pSpriteAtlas) {
        m_pSpriteAtlas->OnResetDevice();
    }
    return S_OK;
}

void ParticleSystem::OnLostDevice() {
    // Comes first because it still reads positions and start records back from the device. After
    // it, everything in the default pool is let go, as a reset requires.
    ReleaseParticleRenderTargets();
    m_pQuadVB = nullptr;
    for (gfx::Effect* e :
         {m_pParticleEffect.Get(), m_pCollisionEffect.Get(), m_pStreamLinesEffect.Get()}) {
        if (e) {
            e->OnLostDevice();
        }
    }
    for (BitonicGeometrySorter* sorter : {m_pDepthSorter, m_pCellSorter}) {
        if (sorter) {
            sorter->OnLostDevice();
        }
    }
    m_pSpriteTexture.OnLostDevice();
    // Released whatever the flags say: a table made for a mode switched off since must not
    // outlive the reset.
    ReleaseReflectTexture();
    ReleaseStructures();
    if (SupportsLambda2()) {
        OnLostLambda2Effect();
    }
    // The content is not saved, unlike the positions. OnResetDevice makes new, cleared targets and
    // asks for the data again.
    if (SupportsTimeDependentData() && m_bTimeDependent) {
        ReleaseTimeDependentTargets();
    }
    if (m_pSpriteAtlas) {
        m_pSpriteAtlas->OnLostDevice();
    }
}

// Releases what outlives a reset. The render targets, the quad and the reflect table are left to
// OnLostDevice, which has to run before this.
void ParticleSystem::OnDestroyDevice() {
    m_pParticleEffect = nullptr;
    m_pCollisionEffect = nullptr;
    m_pStreamLinesEffect = nullptr;
    m_pSpriteTexture.OnDestroyDevice();
    for (BitonicGeometrySorter* sorter : {m_pDepthSorter, m_pCellSorter}) {
        if (sorter) {
            // The sorter objects themselves stay alive and are given the next device by
            // OnCreateDevice.
            sorter->OnDestroyDevice();
        }
    }
    ReleaseParticleTextures();
    // The mesh and its materials go, but the positions taken from it stay in m_StartPositions, so
    // seeding on a new device still starts from them.
    ReleaseStartGeometryMesh();
    if (SupportsLambda2()) {
        ReleaseLambda2Effect();
    }
    if (m_pSpriteAtlas) {
        m_pSpriteAtlas->OnDestroyDevice();
    }
    m_pTransferFunctionTexture = nullptr;
    // Cleared last. From here on, methods that test the member, such as RestoreInitialColors and
    // CreateReflectTexture, do nothing until a device is created again.
    m_pd3dDevice = nullptr;
}
