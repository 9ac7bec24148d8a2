/*
 * Supplies the cell key for the shared projection pass: it loads the effect, hands it the current
 * cell counts just before the key is drawn, and derives such counts from a field extent and a
 * collision distance.
 */
#include "core/CellProjector.h"

#include <algorithm>
#include <cmath>

// The shared objects are not touched here: another projector may be using them.
CellProjector::CellProjector(gfx::Device* pDevice) {
    OnCreateDevice(pDevice);
    OnResetDevice(pDevice);
}

HRESULT CellProjector::OnCreateDevice(gfx::Device* pDevice) {
    return CreateProjectorEffect(pDevice, "cellProject.fx", "f4CellCount");
}

HRESULT CellProjector::Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                               gfx::Ref<gfx::Surface>& keySurface) {
    if (m_pEffect) {
        m_pEffect->SetVector(m_hKeyParameter, m_f4CellCount);
    }
    return RunProjectPass(pDevice, 0, keyTexture, keySurface);
}

math::Vector4 CellProjector::CellCounts(const math::Vector4& extent, float distance) {
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(distance > 0.0f) || !std::isfinite(distance)) {
        return math::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    double c[3];
    const float e[3] = {extent.x, extent.y, extent.z};
    for (int i = 0; i < 3; ++i) {
        const float n = std::ceil(e[i] / (2.0f * distance));
        c[i] = n >= 1.0f ? double(std::min(n, 16777216.0f)) : 1.0; // NaN and below 1 give 1
    }
    // The first of equal counts shrinks: 512 x 512 x 128 is 2^25 cells, so x becomes 256 and 2^24
    // is accepted.
    while (c[0] * c[1] * c[2] > kMaxCells) {
        double* largest = &c[0];
        for (double& v : c) {
            if (v > *largest) {
                largest = &v;
            }
        }
        *largest = std::ceil(*largest / 2.0);
    }
    return math::Vector4(float(c[0]), float(c[1]), float(c[2]), 0.0f);
}
