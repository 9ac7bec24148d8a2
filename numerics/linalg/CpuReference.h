#pragma once
// Double-precision CPU counterparts of the GPU linear algebra: the same element numbering
// (element i is column i mod width, row i div width), the same band products, the same Poisson
// bands and the same conjugate-gradient recurrence. Tests compare the GPU against these, and the
// benchmark times the CPU solve beside the GPU one.
#include <vector>

namespace linalg {

using Field = std::vector<double>;

double Dot(const Field& a, const Field& b);
double Sum(const Field& a);

/// out[i] (+)= factor * band[i] * x[i + shift]; a product whose linear index i + shift lies
/// outside 0 .. N-1 counts as 0.
void BandProduct(const Field& band, const Field& x, int shift, double factor, bool accumulate,
                 Field& out);

/// A matrix stored by diagonals: (A x)[i] = sum_k bands[k][i] * x[i + shifts[k]].
struct BandMatrix {
    int width = 0;
    int height = 0;
    std::vector<int> shifts;
    std::vector<Field> bands;

    int Size() const { return width * height; }
    Field Apply(const Field& x) const;
};

// The five-point Laplacian over every texel of a width x height grid, values outside the grid
// (and across a row end) taken as 0:
//
//                 cy
//           cx  -2cx-2cy  cx        cx = 1/dx^2, cy = 1/dy^2
//                 cy
//
// in the band order -width, -1, 0, +1, +width.
BandMatrix PoissonBands(int width, int height, double dx, double dy);

/// The same operator written as a stencil over (column, row), independent of the band layout.
Field PoissonStencil(int width, int height, double dx, double dy, const Field& x);

/// Eigenvector (k, l) of the Poisson operator, 1 <= k <= width, 1 <= l <= height:
/// v(c, r) = sin(pi (c+1) k / (width+1)) sin(pi (r+1) l / (height+1)).
Field PoissonEigenvector(int width, int height, int k, int l);
double PoissonEigenvalue(int width, int height, double dx, double dy, int k, int l);

/// Conjugate gradients (Hestenes-Stiefel) with a warm start, step for step as the GPU solver
/// runs it. Divisions by a zero p.q or a zero previous r.r give 0, so a system at rest stays at
/// rest.
class CpuCG {
public:
    CpuCG(BandMatrix a, Field x, Field b);

    /// r = b - A x, p = r; returns r.r.
    double InitResidual();
    /// One iteration from rho = r.r; returns the new r.r.
    double Iterate(double rho);
    /// InitResidual, then iterations while count < max and rho > eps; returns the count.
    int Solve(int max, double eps);

    const Field& x() const { return m_x; }
    const Field& r() const { return m_r; }
    const Field& p() const { return m_p; }
    const BandMatrix& A() const { return m_a; }
    void SetX(Field x) { m_x = std::move(x); }

private:
    BandMatrix m_a;
    Field m_x, m_b, m_r, m_p, m_q;
};

/// a / b, or 0 when b is 0.
inline double DivOrZero(double a, double b) { return b == 0.0 ? 0.0 : a / b; }

} // namespace linalg
