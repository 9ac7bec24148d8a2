// Start geometry: the distinct vertices of a mesh, moved and scaled into the unit cube, become
// the particles' start positions.
#include "core/ParticleSystem.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "platform/assets/Mesh.h"
#include "platform/os/Rand.h"

namespace {

/// A position compared exactly, as floats compare: +0 and -0 are one key.
struct PositionKey {
    std::uint32_t x, y, z;
    bool operator==(const PositionKey&) const = default;
};

std::uint32_t FloatKey(float f) {
    return f == 0.0f ? 0u : std::bit_cast<std::uint32_t>(f);
}

struct PositionHash {
    std::size_t operator()(const PositionKey& k) const {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (std::uint32_t v : {k.x, k.y, k.z}) {
            h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        }
        return static_cast<std::size_t>(h);
    }
};

} // namespace

std::vector<math::Vector4> ParticleSystem::DistinctPositions(const void* pVertices,
                                                             std::uint32_t iStride,
                                                             std::uint32_t iCount) {
    std::vector<math::Vector4> positions;
    if (pVertices == nullptr || iStride < 3 * sizeof(float)) {
        return positions;
    }
    std::unordered_set<PositionKey, PositionHash> seen;
    seen.reserve(iCount);
    const auto* pBytes = static_cast<const std::uint8_t*>(pVertices);
    for (std::uint32_t i = 0; i < iCount; ++i) {
        float p[3];
        std::memcpy(p, pBytes + std::size_t(i) * iStride, sizeof(p));
        // NaN equals nothing, not even itself: such a vertex is no start position.
        if (p[0] != p[0] || p[1] != p[1] || p[2] != p[2]) {
            continue;
        }
        if (seen.insert(PositionKey{FloatKey(p[0]), FloatKey(p[1]), FloatKey(p[2])}).second) {
            positions.emplace_back(p[0], p[1], p[2], 0.0f);
        }
    }
    return positions;
}

math::Matrix ParticleSystem::NormaliseStartPositions(std::vector<math::Vector4>* pPositions) {
    std::vector<math::Vector4>& positions = *pPositions;
    if (positions.empty()) {
        return math::MatrixIdentity();
    }
    math::Vector4 lo = positions[0], hi = positions[0];
    for (const math::Vector4& p : positions) {
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
        hi.z = std::max(hi.z, p.z);
    }
    const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    // All positions in one point: they go to the origin unscaled.
    const float s = extent > 0.0f ? 1.0f / extent : 1.0f;
    for (math::Vector4& p : positions) {
        p = math::Vector4((p.x - lo.x) * s, (p.y - lo.y) * s, (p.z - lo.z) * s, 0.0f);
    }
    return math::MatrixTranslation(-lo.x, -lo.y, -lo.z) * math::MatrixScaling(s, s, s);
}

int ParticleSystem::PickStartPosition(int iCount) {
    if (iCount <= 32768) {
        return os::rand() % iCount;
    }
    const int high = os::rand();
    const int low = os::rand();
    return static_cast<int>(((static_cast<unsigned>(high) << 15) | static_cast<unsigned>(low)) %
                            static_cast<unsigned>(iCount));
}

void ParticleSystem::ReleaseStartGeometryMesh() {
    if (m_pStartGeometryMesh != nullptr) {
        m_pStartGeometryMesh->Release();
        m_pStartGeometryMesh = nullptr;
    }
    m_StartGeometryMaterials.clear();
    m_nStartGeometrySubsets = 0;
}

bool ParticleSystem::SetStartGeometry(const char* pPath) {
    std::string previous = m_wstrStartGeometry;
    m_wstrStartGeometry = pPath != nullptr ? pPath : "";
    if (GenerateStartPositions()) {
        return true;
    }
    // The particles keep the start they had, and so does the stored name.
    m_wstrStartGeometry = std::move(previous);
    return false;
}

bool ParticleSystem::GenerateStartPositions() {
    if (m_wstrStartGeometry.empty()) {
        m_StartPositions.clear();
        m_StartPositions.shrink_to_fit();
        ReleaseStartGeometryMesh();
        m_mStartGeometry = math::MatrixIdentity();
        RestartParticles();
        return true;
    }
    // The new mesh is read completely before anything of the old start geometry goes, so a
    // mesh that is missing, malformed or without vertices leaves the start as it was.
    assets::Mesh* pMesh = nullptr;
    std::vector<assets::Material> materials;
    if (FAILED(LoadMeshWithMaterials(m_wstrStartGeometry.c_str(), &pMesh, &materials)) ||
        pMesh == nullptr) {
        return false;
    }
    std::vector<math::Vector4> positions;
    void* pVertices = nullptr;
    const std::uint32_t count = pMesh->GetNumVertices();
    if (count > 0 && SUCCEEDED(pMesh->LockVertexBuffer(0, &pVertices))) {
        positions = DistinctPositions(pVertices, pMesh->GetNumBytesPerVertex(), count);
        pMesh->UnlockVertexBuffer();
    }
    if (positions.empty()) {
        pMesh->Release();
        return false;
    }
    ReleaseStartGeometryMesh();
    m_pStartGeometryMesh = pMesh;
    m_StartGeometryMaterials = std::move(materials);
    pMesh->GetAttributeTable(nullptr, &m_nStartGeometrySubsets);
    m_mStartGeometry = NormaliseStartPositions(&positions);
    m_StartPositions = std::move(positions);
    RestartParticles();
    return true;
}

// The start-geometry mesh in the scene while "Show Startup Positions" is on, lit per pixel with
// its own materials, placed by the start-geometry and sample matrices.
void ParticleSystem::RenderGeometry(gfx::Device*) {
    if (m_pStartGeometryMesh == nullptr || !m_bShowStartGeometry) {
        return;
    }
    const math::Matrix m = m_mStartGeometry * m_mSample;
    const math::Matrix viewProj = m * m_mWorldViewProj;
    const std::optional<math::Matrix> inverse = math::MatrixInverse(m * m_mWorldView);
    const math::Matrix viewInvTrans =
        inverse ? math::MatrixTranspose(*inverse) : math::MatrixIdentity();
    const math::Vector4 light(1.0f, 0.0f, 0.0f, 1.0f);
    const assets::Material plain;
    for (std::uint32_t s = 0; s < m_nStartGeometrySubsets; ++s) {
        const assets::Material& material =
            s < m_StartGeometryMaterials.size() ? m_StartGeometryMaterials[s] : plain;
        if (FAILED(BeginPerPixelLightingMatrices(viewProj, viewInvTrans, material, light))) {
            return;
        }
        m_pStartGeometryMesh->DrawSubset(s);
        EndPerPixelLighting();
    }
}
