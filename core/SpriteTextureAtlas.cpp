/*
 * Draws a mesh from a grid of views into one luminance-alpha texture. Update compares its
 * arguments with the stored ones, recreates the textures when the resolution changes and calls
 * RenderAtlas, which loads the mesh and derives its matrices. RenderCells then draws into a
 * temporary 32-bit target, reads it back, converts it into the system-memory backup and copies
 * that to the atlas. The request flag and the parameters outlive the device, so OnCreateDevice can
 * serve an earlier request. The owner must call OnLostDevice before a reset or OnDestroyDevice,
 * and OnResetDevice after a reset.
 */
#include "core/SpriteTextureAtlas.h"

#include "core/EffectUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

/// Puts render target 0 and the depth-stencil surface back when the rendering ends, also on a
/// failure part-way through, and releases the temporary target objects.
class TargetScope {
public:
    // Must be constructed before the first SetRenderTarget of the rendering, since it saves
    // whatever is bound at that moment.
    explicit TargetScope(gfx::Device* pDevice) : m_pDevice(pDevice) {
        pDevice->GetRenderTarget(0, m_savedColor.Put());
        pDevice->GetDepthStencilSurface(m_savedDepth.Put());
    }
    ~TargetScope() {
        // Ends only a scene that this rendering began; one already running belongs to the caller
        // and stays open.
        if (m_inScene) {
            m_pDevice->EndScene();
        }
        m_pDevice->SetRenderTarget(0, m_savedColor);
        m_pDevice->SetDepthStencilSurface(m_savedDepth);
    }
    TargetScope(const TargetScope&) = delete;
    TargetScope& operator=(const TargetScope&) = delete;
    void SetInScene(bool b) { m_inScene = b; }

private:
    gfx::Device* m_pDevice;
    gfx::Ref<gfx::Surface> m_savedColor;
    gfx::Ref<gfx::Surface> m_savedDepth;
    bool m_inScene = false;
};

} // namespace

SpriteTextureAtlas::SpriteTextureAtlas() = default;

SpriteTextureAtlas::~SpriteTextureAtlas() {
    // The owner runs the lost- and destroy-device operations first; whatever is still held
    // (an owner that never did) is given back here rather than leaked.
    ReleaseTextures();
    gfx::SafeRelease(m_pEffect);
}

// The Create functions do nothing while a texture is held, so a change of size has to pass through
// here first.
void SpriteTextureAtlas::ReleaseTextures() {
    gfx::SafeRelease(m_pAtlasSurface);
    gfx::SafeRelease(m_pAtlasTexture);
    gfx::SafeRelease(m_pBackupSurface);
    gfx::SafeRelease(m_pBackupTexture);
}

// Matrices act from left to right on row vectors. The shortening comes after the alignment, so it
// acts on the longest axis, and before the turn, so it follows the mesh and not the screen.
// Example: n = 4, i = 2, j = 1 gives s = 0.75 and theta = pi.
math::Matrix SpriteTextureAtlas::CellWorldView(const math::Matrix& centring,
                                               const math::Matrix& normalising,
                                               const math::Matrix& alignment, int i, int j, int n) {
    float s = 1.0f;
    float theta = 0.0f;
    if (n > 1) {
        // With j at most n - 1 the factor never falls below 1/n, so the scaling stays invertible
        // for the normal matrix in RenderCells.
        s = 1.0f - float(j) / float(n);
        // The columns cover half a turn, from pi/2 up to but not including 3 pi/2. For n = 4 the
        // angles are pi/2, 3 pi/4, pi and 5 pi/4.
        theta = math::kPi / 2.0f + float(i) * math::kPi / float(n);
    }
    return centring * normalising * alignment * math::MatrixScaling(s, 1.0f, 1.0f) *
           math::MatrixRotationY(theta) * math::MatrixTranslation(0.0f, 0.0f, 2.0f);
}

// Shrinks the full clip square to 1/n and moves it to the centre of the cell. For n = 4 the
// centres lie at -0.75, -0.25, 0.25 and 0.75, with j = 0 at the bottom because clip-space y points
// up. n must not be 0; the loops in RenderCells guarantee that.
math::Matrix SpriteTextureAtlas::CellPlacement(int i, int j, int n) {
    const float inv = 1.0f / float(n);
    return math::MatrixScaling(inv, inv, 1.0f) *
           math::MatrixTranslation(-1.0f + float(2 * i + 1) * inv, -1.0f + float(2 * j + 1) * inv,
                                   0.0f);
}

// Reads 4 * texelCount consecutive bytes and writes 2 * texelCount; the caller provides both
// buffers.
void SpriteTextureAtlas::ConvertToA8L8(const std::uint8_t* pBgra, std::size_t texelCount,
                                       std::uint8_t* pLumAlpha) {
    for (std::size_t t = 0; t < texelCount; ++t) {
        const std::uint8_t* p = pBgra + 4 * t;
        // The sum is formed in unsigned, so it cannot wrap at 255: the bytes 200, 100 and 1 add up
        // to 301 and give 100.
        pLumAlpha[2 * t] = static_cast<std::uint8_t>((unsigned(p[0]) + p[1] + p[2]) / 3);
        pLumAlpha[2 * t + 1] = p[3];
    }
}

HRESULT SpriteTextureAtlas::BuildViews(const assets::MeshData& mesh, math::Matrix* pCentring,
                                       math::Matrix* pNormalising, math::Matrix* pAlignment) {
    // The box starts inside out, so the first vertex replaces both corners.
    math::Vector3 lo(FLT_MAX), hi(-FLT_MAX);
    const std::uint32_t count = mesh.VertexCount();
    // An empty mesh has no box; the three output matrices are left untouched.
    if (count == 0) {
        return E_FAIL;
    }
    for (std::uint32_t v = 0; v < count; ++v) {
        const math::Vector3 p = mesh.Position(v);
        lo = math::Vec3Minimize(lo, p);
        hi = math::Vec3Maximize(hi, p);
    }
    const math::Vector3 centre = (lo + hi) * 0.5f;
    const math::Vector3 h(std::fabs(hi.x - centre.x), std::fabs(hi.y - centre.y),
                          std::fabs(hi.z - centre.z));
    // Half of the longest extent. For extents 2, 6 and 4 it is 3, which gives a scale of 0.9 / 6 =
    // 0.15 and brings the longest side to 0.9, a little less than the 1 x 1 view of the
    // projection.
    const float radius = std::max(h.x, std::max(h.y, h.z));
    const math::Vector3 d = hi - lo;
    // Turns the longest axis onto x. On a tie x wins over both others and z wins over y: extents
    // (4, 4, 1) need no turn, while (2, 4, 4) turn z onto x.
    if (d.y > d.x && d.y > d.z) {
        *pAlignment = math::MatrixRotationZ(math::kPi / 2.0f);
    } else if (d.z >= d.y && d.z > d.x) {
        *pAlignment = math::MatrixRotationY(math::kPi / 2.0f);
    } else {
        *pAlignment = math::MatrixIdentity();
    }
    // All vertices in one point: no finite scale exists; keep the mesh's own size.
    const float k = radius > 0.0f ? 0.9f / (2.0f * radius) : 1.0f;
    *pNormalising = math::MatrixScaling(k, k, k);
    *pCentring = math::MatrixTranslation(-centre.x, -centre.y, -centre.z);
    return S_OK;
}

HRESULT SpriteTextureAtlas::Update(const char* pMeshPath, int iResolution, int iViewCount,
                                   float fAmbient) {
    // Taken before m_iResolution is overwritten, because the comparison further down still needs
    // the answer.
    const bool resolutionChanged = iResolution != m_iResolution;
    if (resolutionChanged) {
        m_iResolution = iResolution;
        ReleaseTextures();
        CreateAtlasTexture();
        CreateBackupTexture();
    }
    // A null path counts as the empty one, so switching between the two is no change.
    const std::string path = pMeshPath ? pMeshPath : "";
    // m_bHasMeshPath is false before the first update and after a failed rendering, which forces a
    // rendering even with equal values.
    if (!resolutionChanged && iViewCount == m_iViewCount && m_bHasMeshPath &&
        m_strMeshPath == path && fAmbient == m_fAmbient) {
        return S_OK;
    }
    // Stored before rendering, because RenderAtlas takes its input from these members, as does the
    // later rendering from OnCreateDevice when there is no device yet.
    m_fAmbient = fAmbient;
    m_iViewCount = iViewCount;
    m_strMeshPath = path;
    m_bHasMeshPath = true;
    return RenderAtlas();
}

HRESULT SpriteTextureAtlas::LoadMesh(const char* pPath, AtlasMesh* pMesh) {
    assets::MeshData data;
    HRESULT hr = assets::ReadMeshX(pPath ? pPath : "", data, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    // The normals must be in place before the buffers are made, since the buffer size, the vertex
    // format and the copied bytes all come from this data.
    if (!(data.fvf & gfx::FVF_NORMAL)) {
        data = assets::CloneWithFvf(data, data.fvf | gfx::FVF_NORMAL);
        assets::ComputeNormals(data);
    }
    pMesh->subsets = assets::BuildAttributeTable(data);
    const std::uint32_t vbBytes = static_cast<std::uint32_t>(data.vertices.size());
    // Four bytes per index, matching the Index32 format of the buffer below.
    const std::uint32_t ibBytes = static_cast<std::uint32_t>(data.indices.size() * 4);
    if (vbBytes == 0 || ibBytes == 0) {
        return E_FAIL;
    }
    hr = m_pDevice->CreateVertexBuffer(vbBytes, gfx::Usage::WriteOnly, data.fvf, gfx::Pool::Managed,
                                       pMesh->vertices.Put());
    void* p = nullptr;
    if (SUCCEEDED(hr)) {
        // Offset and size 0 lock the whole buffer.
        hr = pMesh->vertices->Lock(0, 0, &p, 0);
    }
    if (SUCCEEDED(hr)) {
        std::memcpy(p, data.vertices.data(), vbBytes);
        hr = pMesh->vertices->Unlock();
    }
    if (SUCCEEDED(hr)) {
        hr = m_pDevice->CreateIndexBuffer(ibBytes, gfx::Usage::WriteOnly, gfx::Format::Index32,
                                          gfx::Pool::Managed, pMesh->indices.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = pMesh->indices->Lock(0, 0, &p, 0);
    }
    if (SUCCEEDED(hr)) {
        std::memcpy(p, data.indices.data(), ibBytes);
        hr = pMesh->indices->Unlock();
    }
    // Moved only now, because both copies above read from it. The caller needs it for the bounding
    // box, the vertex format and the stride.
    pMesh->data = std::move(data);
    return hr;
}

// Succeeds without doing anything when there is no device or the texture exists, so the device
// callbacks can call it freely. The texture lives in the default pool and must be released before
// a device reset, which OnLostDevice does.
HRESULT SpriteTextureAtlas::CreateAtlasTexture() {
    if (!m_pDevice || m_pAtlasTexture) {
        return S_OK;
    }
    HRESULT hr = m_pDevice->CreateTexture(m_iResolution, m_iResolution, 1, 0, gfx::Format::A8L8,
                                          gfx::Pool::Default, &m_pAtlasTexture);
    if (SUCCEEDED(hr)) {
        m_pAtlasTexture->SetDebugName("SpriteTextureAtlas.atlas");
        // The surface is a reference of its own, kept as the destination of UpdateSurface and
        // released separately from the texture.
        hr = m_pAtlasTexture->GetSurfaceLevel(0, &m_pAtlasSurface);
    }
    return hr;
}

// System memory survives a device reset and can serve as the source of UpdateSurface, so the atlas
// can be refilled without drawing the mesh again.
HRESULT SpriteTextureAtlas::CreateBackupTexture() {
    if (!m_pDevice || m_pBackupTexture) {
        return S_OK;
    }
    HRESULT hr = m_pDevice->CreateTexture(m_iResolution, m_iResolution, 1, 0, gfx::Format::A8L8,
                                          gfx::Pool::SystemMem, &m_pBackupTexture);
    if (SUCCEEDED(hr)) {
        hr = m_pBackupTexture->GetSurfaceLevel(0, &m_pBackupSurface);
    }
    // Transparent black until the first rendering, so that a reset before (or after a failed)
    // rendering restores an empty atlas rather than undefined texels.
    gfx::LockedRect locked;
    // A failed lock only skips the clearing and is not reported.
    if (SUCCEEDED(hr) && SUCCEEDED(m_pBackupTexture->LockRect(0, &locked, nullptr, 0))) {
        std::memset(locked.pBits, 0, std::size_t(m_iResolution) * m_iResolution * 2);
        m_pBackupTexture->UnlockRect(0);
    }
    return hr;
}

HRESULT SpriteTextureAtlas::RenderAtlas() {
    // Set ahead of the device check, so that OnCreateDevice knows it has a rendering to make up
    // for.
    m_bRequested = true;
    // Counts as success and keeps the stored path, so repeating the same update does not start
    // over.
    if (!m_pDevice) {
        return S_OK;
    }
    HRESULT hr = m_pEffect ? S_OK : E_FAIL;
    AtlasMesh mesh;
    math::Matrix alignment = math::MatrixIdentity();
    if (SUCCEEDED(hr)) {
        hr = LoadMesh(m_strMeshPath.c_str(), &mesh);
    }
    if (SUCCEEDED(hr)) {
        hr = BuildViews(mesh.data, &m_mCentring, &m_mNormalising, &alignment);
    }
    if (SUCCEEDED(hr)) {
        hr = RenderCells(mesh, alignment);
    }
    if (SUCCEEDED(hr)) {
        // Counts completed renderings only, not attempts.
        ++m_iRenderCount;
    } else {
        // Forget the path, so that the same update tries again rather than reporting an atlas
        // that was never drawn.
        m_bHasMeshPath = false;
    }
    return hr;
}

HRESULT SpriteTextureAtlas::RenderCells(const AtlasMesh& mesh, const math::Matrix& alignment) {
    gfx::Device* dev = m_pDevice;
    // Clamped before it becomes unsigned; -1 would otherwise turn into 4294967295.
    const std::uint32_t res = static_cast<std::uint32_t>(std::max(m_iResolution, 0));
    if (!m_pAtlasTexture || !m_pBackupTexture) {
        return E_FAIL;
    }
    // Declared outside the block because it is read after the old targets are back and the
    // temporary ones are gone.
    gfx::Ref<gfx::Texture> systemCopy;
    {
        gfx::DebugGroup group("SpriteTextureAtlas::RenderAtlas");
        // Every early return in this block relies on this object to end the scene and restore the
        // targets.
        TargetScope scope(dev);
        gfx::Ref<gfx::Surface> depth;
        gfx::Ref<gfx::Texture> target;
        gfx::Ref<gfx::Surface> targetSurface;
        HRESULT hr =
            dev->CreateDepthStencilSurface(res, res, gfx::Format::D24S8, 0, 0, true, depth.Put());
        if (SUCCEEDED(hr)) {
            hr = dev->CreateTexture(res, res, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8,
                                    gfx::Pool::Default, target.Put());
        }
        if (SUCCEEDED(hr)) {
            hr = target->GetSurfaceLevel(0, targetSurface.Put());
        }
        if (SUCCEEDED(hr)) {
            hr = dev->SetRenderTarget(0, targetSurface);
        }
        if (SUCCEEDED(hr)) {
            hr = dev->SetDepthStencilSurface(depth);
        }
        if (SUCCEEDED(hr)) {
            // Colour 0 leaves alpha 0 wherever the mesh does not cover a texel, which keeps the
            // background of the sprite transparent.
            hr = dev->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0, 1.0f,
                            0);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // A scene that cannot begin (one is already running) does not stop the drawing, unless
        // this atlas asks for its own scene.
        const HRESULT hrScene = dev->BeginScene();
        scope.SetInScene(SUCCEEDED(hrScene));
        if (FAILED(hrScene) && RequiresScene()) {
            return hrScene;
        }

        // The mesh centre sits at depth 2 and no half extent exceeds 0.45, so the mesh stays well
        // between the planes at 0.1 and 100.
        const math::Matrix projection = math::MatrixOrthoLH(1.0f, 1.0f, 0.1f, 100.0f);
        const float a = m_fAmbient;
        math::Vector4 diffuse, specular;
        GetLightColours(a, &diffuse, &specular);
        hr = m_pEffect->SetVector(m_hLightPos, math::Vector4(0, 0, 0, 0));
        if (SUCCEEDED(hr)) {
            hr = m_pEffect->SetVector(m_hLightDiffuse, diffuse);
        }
        if (SUCCEEDED(hr)) {
            hr = m_pEffect->SetVector(m_hLightSpecular, specular);
        }
        if (SUCCEEDED(hr)) {
            hr = m_pEffect->SetVector(m_hLightAmbient, math::Vector4(a, a, a, 1.0f));
        }
        if (SUCCEEDED(hr)) {
            hr = m_pEffect->SetTechnique(m_hRenderScene);
        }
        // With a view count of 0 or less no cell is drawn, yet the rendering succeeds and yields
        // an empty atlas.
        if (SUCCEEDED(hr) && m_iViewCount > 0) {
            dev->SetFVF(mesh.data.fvf);
            dev->SetStreamSource(0, mesh.vertices, 0, mesh.data.Stride());
            dev->SetIndices(mesh.indices);
        }
        const int n = m_iViewCount;
        for (int i = 0; i < n && SUCCEEDED(hr); ++i) {
            for (int j = 0; j < n && SUCCEEDED(hr); ++j) {
                const math::Matrix wv = GetCellWorldView(alignment, i, j, n);
                // Normals need the inverse transpose because the shortening is not uniform: the
                // plain matrix would tilt them in every row above the first. A matrix without an
                // inverse falls back to identity.
                const math::Matrix wvInvTrans =
                    math::MatrixTranspose(math::MatrixInverse(wv).value_or(math::MatrixIdentity()));
                hr = m_pEffect->SetMatrix(m_hWorldView, wv);
                if (SUCCEEDED(hr)) {
                    hr = m_pEffect->SetMatrix(m_hWorldViewInvTrans, wvInvTrans);
                }
                if (SUCCEEDED(hr)) {
                    // The placement follows the projection, so each cell is first projected as if
                    // it filled the target and then shrunk into its place.
                    hr = m_pEffect->SetMatrix(m_hWorldViewProjection,
                                              wv * projection * CellPlacement(i, j, n));
                }
                unsigned passes = 0;
                if (SUCCEEDED(hr)) {
                    hr = m_pEffect->Begin(&passes, 0);
                }
                // Begin did not succeed here, so End must not be called; the failed result also
                // stops the outer loop.
                if (FAILED(hr)) {
                    break;
                }
                hr = m_pEffect->BeginPass(GetRenderPass());
                for (const assets::AttributeRange& s : mesh.subsets) {
                    // Also catches a failed BeginPass, in which case nothing is drawn.
                    if (FAILED(hr)) {
                        break;
                    }
                    // The start is given in indices and a triangle has three: a subset starting at
                    // face 10 starts at index 30.
                    hr = dev->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0,
                                                   s.VertexStart, s.VertexCount, s.FaceStart * 3,
                                                   s.FaceCount);
                }
                if (SUCCEEDED(hr)) {
                    hr = m_pEffect->EndPass();
                }
                // Runs after every successful Begin, even when drawing failed; its own result
                // counts only if there was no earlier failure.
                const HRESULT hrEnd = m_pEffect->End();
                if (SUCCEEDED(hr)) {
                    hr = hrEnd;
                }
            }
        }
        // Unbinds the mesh buffers before the failure check, so the device does not hold on to
        // them after RenderAtlas drops the mesh.
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->SetIndices(nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        // Read the rendering back before the temporary target goes.
        hr = dev->CreateTexture(res, res, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::SystemMem,
                                systemCopy.Put());
        gfx::Ref<gfx::Surface> systemSurface;
        if (SUCCEEDED(hr)) {
            hr = systemCopy->GetSurfaceLevel(0, systemSurface.Put());
        }
        if (SUCCEEDED(hr)) {
            // The destination has to be a system-memory surface of the same size and format as the
            // target.
            hr = dev->GetRenderTargetData(targetSurface, systemSurface);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    gfx::LockedRect source, backup;
    HRESULT hr = systemCopy->LockRect(0, &source, nullptr, gfx::Lock::ReadOnly);
    if (FAILED(hr)) {
        return hr;
    }
    // Two bytes per texel, 131072 for a resolution of 256. Converting into this buffer first lets
    // the read-back copy go before the backup is locked.
    std::vector<std::uint8_t> lumAlpha(std::size_t(res) * res * 2);
    ConvertToA8L8(static_cast<const std::uint8_t*>(source.pBits), std::size_t(res) * res,
                  lumAlpha.data());
    systemCopy->UnlockRect(0);
    systemCopy = nullptr;

    // The backup is touched only once the rendering has been read back, so an earlier failure
    // leaves its contents as they were.
    hr = m_pBackupTexture->LockRect(0, &backup, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(backup.pBits, lumAlpha.data(), lumAlpha.size());
    hr = m_pBackupTexture->UnlockRect(0);
    if (SUCCEEDED(hr)) {
        // The atlas is filled from the backup, just as after a reset, so both hold the same
        // texels.
        hr = dev->UpdateSurface(m_pBackupSurface, nullptr, m_pAtlasSurface, nullptr);
    }
    return hr;
}

HRESULT SpriteTextureAtlas::OnCreateDevice(gfx::Device* pDevice) {
    // Set first, because LoadEffect and the rendering at the end both use it.
    m_pDevice = pDevice;
    gfx::SafeRelease(m_pEffect);
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    HRESULT hr = LoadEffect("SpriteAtlas.fx", &m_pEffect, &m_pDevice, "Shader/", macros);
    if (SUCCEEDED(hr) && m_pEffect) {
        m_hRenderScene = m_pEffect->GetTechniqueByName("RenderScene");
        m_hLightPos = m_pEffect->GetParameterByName("g_LightPos");
        m_hLightDiffuse = m_pEffect->GetParameterByName("g_LightDiffuse");
        m_hLightSpecular = m_pEffect->GetParameterByName("g_LightSpecular");
        m_hLightAmbient = m_pEffect->GetParameterByName("g_LightAmbient");
        m_hWorldView = m_pEffect->GetParameterByName("g_mWorldView");
        m_hWorldViewInvTrans = m_pEffect->GetParameterByName("g_ModelViewInverseTranspose");
        m_hWorldViewProjection = m_pEffect->GetParameterByName("g_mWorldViewProjection");
        // An effect lacking one of these handles or the wanted pass is dropped as a whole, so a
        // non-null m_pEffect means that all handles can be used. Pass 0 needs a pass count of at
        // least 1.
        if (!m_hRenderScene || !m_hLightPos || !m_hLightDiffuse || !m_hLightSpecular ||
            !m_hLightAmbient || !m_hWorldView || !m_hWorldViewInvTrans || !m_hWorldViewProjection ||
            m_pEffect->GetPassCount(m_hRenderScene) <= GetRenderPass()) {
            gfx::SafeRelease(m_pEffect);
            hr = E_FAIL;
        }
    } else {
        gfx::SafeRelease(m_pEffect);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Serves an update made before the device existed, and draws the atlas again after the device
    // was destroyed and created anew.
    if (m_bRequested) {
        hr = CreateAtlasTexture();
        if (SUCCEEDED(hr)) {
            hr = CreateBackupTexture();
        }
        if (SUCCEEDED(hr)) {
            hr = RenderAtlas();
        }
    }
    return hr;
}

HRESULT SpriteTextureAtlas::OnResetDevice() {
    HRESULT hr = S_OK;
    if (m_bRequested) {
        hr = CreateAtlasTexture();
        // Refills the new texture from the backup; the mesh is neither loaded nor drawn.
        if (SUCCEEDED(hr) && m_pBackupSurface) {
            hr = m_pDevice->UpdateSurface(m_pBackupSurface, nullptr, m_pAtlasSurface, nullptr);
        }
    }
    // Runs even if restoring the atlas failed, so that the effect still recovers; the result
    // reports the atlas only.
    if (m_pEffect) {
        m_pEffect->OnResetDevice();
    }
    return hr;
}

void SpriteTextureAtlas::OnLostDevice() {
    if (m_pEffect) {
        m_pEffect->OnLostDevice();
    }
    // Only the default-pool objects go; the backup and m_bRequested stay, and OnResetDevice builds
    // on both.
    gfx::SafeRelease(m_pAtlasSurface);
    gfx::SafeRelease(m_pAtlasTexture);
}

// Does not release the atlas texture, which OnLostDevice must have done before. The stored
// parameters and m_bRequested remain for the next OnCreateDevice.
void SpriteTextureAtlas::OnDestroyDevice() {
    gfx::SafeRelease(m_pEffect);
    gfx::SafeRelease(m_pBackupSurface);
    gfx::SafeRelease(m_pBackupTexture);
    m_pDevice = nullptr;
}
