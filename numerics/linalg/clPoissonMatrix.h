#pragma once
// The five-point Laplacian of a width x height grid over every texel, values outside the grid
// or across a row end taken as 0:
//
//                  cy                   bands (shift):  -width   cy, 0 on the first row
//            cx  -2cx-2cy  cx                           -1       cx, 0 on the first column
//                  cy                                    0       -2cx - 2cy
//                                                       +1       cx, 0 on the last column
//     cx = 1/dx^2, cy = 1/dy^2                          +width   cy, 0 on the last row
//
// With dx = dy it is c (x[i-W] + x[i-1] - 4 x[i] + x[i+1] + x[i+W]), c = 1/dx^2; symmetric and
// negative definite, so conjugate gradients apply.
#include <vector>

#include "numerics/linalg/clUnpackedMatrix.h"

class clPoissonMatrix : public clUnpackedMatrix {
public:
    /// dx, dy: the grid spacings in x and y.
    clPoissonMatrix(int width, int height, gfx::Device* pDevice, float dx, float dy);

    const char* GetName() const override { return "clPoissonMatrix"; }

    float GetDx() const { return m_fDx; }
    float GetDy() const { return m_fDy; }

    /// The coefficients of band 0..4 (shifts -width, -1, 0, +1, +width), element order.
    static std::vector<float> BandCoefficients(int width, int height, float dx, float dy,
                                               int band);

private:
    void FillBands();

    float m_fDx;
    float m_fDy;
};
