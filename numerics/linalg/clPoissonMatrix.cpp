#include "numerics/linalg/clPoissonMatrix.h"

clPoissonMatrix::clPoissonMatrix(int width, int height, gfx::Device* pDevice, float dx, float dy)
    : clUnpackedMatrix(width, height), m_fDx(dx), m_fDy(dy) {
    clClass::s_pd3dDevice = pDevice;
    const int n = width * height;
    const int offsets[5] = {n - width, n - 1, n, n + 1, n + width};
    SetBands(offsets, 5);
    FillBands();
}

std::vector<float> clPoissonMatrix::BandCoefficients(int width, int height, float dx, float dy,
                                                     int band) {
    const int n = width * height;
    const double cx = 1.0 / (static_cast<double>(dx) * dx);
    const double cy = 1.0 / (static_cast<double>(dy) * dy);
    std::vector<float> values(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        const int column = i % width;
        const int row = i / width;
        double c = 0.0;
        switch (band) {
        case 0: c = row > 0 ? cy : 0.0; break;
        case 1: c = column > 0 ? cx : 0.0; break;
        case 2: c = -2.0 * cx - 2.0 * cy; break;
        case 3: c = column < width - 1 ? cx : 0.0; break;
        case 4: c = row < height - 1 ? cy : 0.0; break;
        default: break;
        }
        values[i] = static_cast<float>(c);
    }
    return values;
}

// Filled by band index rather than looked up by offset: on a grid one texel wide the bands of
// shift -1 and -width share an offset, and each must still get its own coefficients.
void clPoissonMatrix::FillBands() {
    for (int k = 0; k < GetBandCount() && k < 5; ++k) {
        m_bands[k].SetData(BandCoefficients(m_iWidth, m_iHeight, m_fDx, m_fDy, k).data());
    }
}
