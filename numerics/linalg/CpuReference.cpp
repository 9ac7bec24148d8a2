/*
 * Builds band matrices, applies them and solves with conjugate gradients on the CPU.
 * BandMatrix::Apply sums one BandProduct per diagonal, while PoissonStencil computes the Poisson
 * operator from grid neighbours, so that each can check the other. CpuCG keeps x, r and p between
 * calls: InitResidual has to run first, and Iterate takes the r.r that the call before it
 * returned.
 */
#include "numerics/linalg/CpuReference.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace linalg {

double Dot(const Field& a, const Field& b) {
    assert(a.size() == b.size());
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        s += a[i] * b[i];
    }
    return s;
}

double Sum(const Field& a) {
    double s = 0.0;
    for (double v : a) {
        s += v;
    }
    return s;
}

// out must be a different vector from x: with a negative shift, later elements would read values
// already overwritten.
void BandProduct(const Field& band, const Field& x, int shift, double factor, bool accumulate,
                 Field& out) {
    const long n = static_cast<long>(x.size());
    assert(band.size() == x.size());
    out.resize(x.size(), 0.0);
    for (long i = 0; i < n; ++i) {
        const long j = i + shift;
        const double v = (j >= 0 && j < n) ? factor * band[i] * x[j] : 0.0;
        out[i] = accumulate ? out[i] + v : v;
    }
}

Field BandMatrix::Apply(const Field& x) const {
    Field out(x.size(), 0.0);
    for (size_t k = 0; k < bands.size(); ++k) {
        // The first band overwrites out and the later ones add to it.
        BandProduct(bands[k], x, shifts[k], 1.0, k > 0, out);
    }
    return out;
}

BandMatrix PoissonBands(int width, int height, double dx, double dy) {
    const int n = width * height;
    const double cx = 1.0 / (dx * dx);
    const double cy = 1.0 / (dy * dy);
    BandMatrix m;
    m.width = width;
    m.height = height;
    m.shifts = {-width, -1, 0, 1, width};
    m.bands.assign(5, Field(n, 0.0));
    for (int i = 0; i < n; ++i) {
        const int column = i % width;
        const int row = i / width;
        m.bands[0][i] = row > 0 ? cy : 0.0;
        m.bands[1][i] = column > 0 ? cx : 0.0;
        m.bands[2][i] = -2.0 * cx - 2.0 * cy;
        // In a grid 4 wide, element 3 ends row 0 and its +1 neighbour is element 4, the start of
        // row 1. BandProduct accepts that index, so this zero is what keeps the rows apart.
        m.bands[3][i] = column < width - 1 ? cx : 0.0;
        m.bands[4][i] = row < height - 1 ? cy : 0.0;
    }
    return m;
}

Field PoissonStencil(int width, int height, double dx, double dy, const Field& x) {
    const double cx = 1.0 / (dx * dx);
    const double cy = 1.0 / (dy * dy);
    auto at = [&](int c, int r) {
        return (c < 0 || c >= width || r < 0 || r >= height) ? 0.0 : x[r * width + c];
    };
    Field out(x.size());
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            out[r * width + c] = cx * (at(c - 1, r) + at(c + 1, r)) +
                                 cy * (at(c, r - 1) + at(c, r + 1)) -
                                 (2.0 * cx + 2.0 * cy) * at(c, r);
        }
    }
    return out;
}

Field PoissonEigenvector(int width, int height, int k, int l) {
    const double pi = std::numbers::pi;
    Field v(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The offset of 1 puts zeros of the sine at columns -1 and width, just outside the
            // grid, which matches the zero boundary.
            v[r * width + c] = std::sin(pi * (c + 1) * k / (width + 1)) *
                               std::sin(pi * (r + 1) * l / (height + 1));
        }
    }
    return v;
}

// For k and l in range both cosines stay below 1, so the result is negative. A 1 x 1 grid with dx
// = dy = 1 and k = l = 1 gives -2 - 2 = -4, the diagonal entry of PoissonBands.
double PoissonEigenvalue(int width, int height, double dx, double dy, int k, int l) {
    const double pi = std::numbers::pi;
    return (2.0 * std::cos(pi * k / (width + 1)) - 2.0) / (dx * dx) +
           (2.0 * std::cos(pi * l / (height + 1)) - 2.0) / (dy * dy);
}

CpuCG::CpuCG(BandMatrix a, Field x, Field b)
    : m_a(std::move(a)), m_x(std::move(x)), m_b(std::move(b)), m_r(m_b.size()), m_p(m_b.size()),
      m_q(m_b.size()) {
    assert(m_x.size() == m_b.size() && static_cast<int>(m_b.size()) == m_a.Size());
}

double CpuCG::InitResidual() {
    const Field ax = m_a.Apply(m_x);
    for (size_t i = 0; i < m_r.size(); ++i) {
        m_r[i] = m_b[i] - ax[i];
    }
    m_p = m_r;
    return Dot(m_r, m_r);
}

// With A = -4, b = 8 and x = 0, r = p = 8 and rho = 64. Then q = -32, p.q = -256 and alpha =
// -0.25, so x becomes -2 and r becomes 0.
double CpuCG::Iterate(double rho) {
    m_q = m_a.Apply(m_p);
    const double alpha = DivOrZero(rho, Dot(m_p, m_q));
    for (size_t i = 0; i < m_x.size(); ++i) {
        m_x[i] += alpha * m_p[i];
        m_r[i] -= alpha * m_q[i];
    }
    const double rhoNew = Dot(m_r, m_r);
    const double beta = DivOrZero(rhoNew, rho);
    for (size_t i = 0; i < m_p.size(); ++i) {
        m_p[i] = m_r[i] + beta * m_p[i];
    }
    return rhoNew;
}

// eps is compared with the squared residual norm, so 1e-6 stops near a norm of 1e-3. A NaN rho
// also ends the loop.
int CpuCG::Solve(int max, double eps) {
    double rho = InitResidual();
    int count = 0;
    while (count < max && rho > eps) {
        rho = Iterate(rho);
        ++count;
    }
    return count;
}

} // namespace linalg
