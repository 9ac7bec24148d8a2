/*
 * Advances a velocity and pressure field by one explicit projection step at a time. Ghost values
 * and obstacle faces are set first, a tentative velocity is put in channels 2 and 3 of m_UVFG,
 * conjugate gradients find a pressure from its divergence, and the corrected velocity goes back to
 * channels 0 and 1. The passes share m_UVFG and depend on the order Step gives them. Velocities
 * are staggered: u of a texel lies on the face towards x + 1, v on the face towards y + 1, and y
 * grows downwards. The pressure is kept between steps.
 */
#include "numerics/navierstokes/NSCpuSolver.h"

#include <algorithm>
#include <cmath>

#include "numerics/linalg/clPoissonMatrix.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/math/Math.h"

// m_Data is a reference, so the data must outlive the solver, and a changed time step or scenario
// acts on the next Step. The texture size, CG settings and obstacle flags are taken once, here.
NSCpuSolver::NSCpuSolver(const NS2DData& data)
    : m_iCGLimit(data.m_iCGIterations), m_fCGEpsilon(data.m_fCGEpsilon), m_iTexW(data.m_iTexW),
      m_iTexH(data.m_iTexH), m_Data(data) {
    m_Fluid = NavierStokes2D::FluidFlags(data);
    Reset();
}

// Dropping the bands makes the next Pressure build its matrix again; a new m_bRingUnknowns, cell
// size or wall type reaches the matrix only this way. The constructor runs this while m_bRoundHalf
// is still false, so a caller that turns rounding on needs another Reset to have the initial
// velocity rounded.
void NSCpuSolver::Reset() {
    m_UVFG = NavierStokes2D::InitialVelocity(m_iTexW, m_iTexH, m_Data.m_fU0, m_Data.m_fV0);
    Round(m_UVFG);
    m_P.assign(std::size_t(m_iTexW) * m_iTexH, 0.0);
    m_Rhs.assign(m_P.size(), 0.0);
    m_Bands = {};
}

// Coordinates outside the texture read the nearest edge texel, for example x = -1 reads column 0.
// U does no such clamping, so writes must stay in range.
float NSCpuSolver::Get(const std::vector<float>& f, int x, int y, int ch) const {
    x = std::clamp(x, 0, m_iTexW - 1);
    y = std::clamp(y, 0, m_iTexH - 1);
    return f[(std::size_t(y) * m_iTexW + x) * 4u + ch];
}

// Ring texels count as not solid whatever m_Fluid holds for them, which leaves the outer walls to
// Boundary alone.
bool NSCpuSolver::Solid(int x, int y) const {
    if (x < 1 || y < 1 || x > m_iTexW - 2 || y > m_iTexH - 2) {
        return false;
    }
    return m_Fluid[std::size_t(y) * m_iTexW + x] == 0;
}

void NSCpuSolver::Round(std::vector<float>& f) const {
    if (!m_bRoundHalf) {
        return;
    }
    for (float& v : f) {
        math::Float16 h = math::Float32To16(v);
        // If 1.0009 converts to 0x3C01 (about 1.00098), the step down gives 0x3C00, which is 1.0.
        // The sign has its own bit, so the same decrement serves negative values, and the mask
        // test keeps either zero from being decremented. A finite value that converted to infinity
        // (0x7C00) becomes 65504.
        if (m_bTruncateHalf && std::abs(math::Float16To32(h)) > std::abs(v) && (h & 0x7FFF) != 0) {
            --h; // one step towards zero: the magnitude bits of a half count up with its size
        }
        v = math::Float16To32(h);
    }
}

// The six passes of the generated boundary effect, each reading the unchanged field; later
// passes overwrite the corners of earlier ones.
void NSCpuSolver::Boundary() {
    const std::vector<float> a = m_UVFG;
    std::vector<float> out = a;
    const int W = m_iTexW, H = m_iTexH, sc = m_Data.m_iScenario;
    const float U0 = m_Data.m_fU0, V0 = m_Data.m_fV0;
    // Walls are numbered 0 top, 1 right, 2 bottom, 3 left. Scenario 3 gets -1, which matches no
    // type, so its fixed velocity U0, V0 holds on all four walls.
    auto typeOf = [&](int wall) { return sc == 3 ? -1 : m_Data.m_iBoundary[wall]; };
    // Left: column 0.
    for (int y = 0; y < H; ++y) {
        float u = Get(a, 0, y, 0), v = Get(a, 0, y, 1);
        const int t = typeOf(3);
        // Type 0 negates the tangential ghost, so its mean with the inner value is zero on the
        // wall (0.4 inside gives -0.4). Type 1 copies it, leaving no shear, and both set the
        // normal velocity to zero. Type 2 copies both components from inside, so fluid can pass.
        if (t == 0) { u = 0; v = -Get(a, 1, y, 1); }
        if (t == 1) { u = 0; v = Get(a, 1, y, 1); }
        if (t == 2) { u = Get(a, 1, y, 0); v = Get(a, 1, y, 1); }
        const float ty = (float(y) + 0.5f) / float(H);
        // The scenario inflows come after the wall types and override only u. With H = 128,
        // scenario 2 drives rows 0 to 63 and scenario 4 rows 51 to 76, because ty is taken at
        // texel centres.
        if (sc == 2 && ty < 0.5f) u = 1;
        // The ghost makes the mean on the wall equal V0: with V0 = 1 and 0.25 inside it becomes
        // 1.75.
        if (sc == 3) { u = U0; v = 2 * V0 - Get(a, 1, y, 1); }
        if (sc == 4 && ty > 0.4f && ty < 0.6f) u = 1;
        U(out, 0, y, 0) = u;
        U(out, 0, y, 1) = v;
    }
    // Right: column W-1 (v ghost); Right2: column W-2 (u of the wall face).
    for (int y = 0; y < H; ++y) {
        float v = Get(a, W - 1, y, 1);
        const int t = typeOf(1);
        if (t == 0) v = -Get(a, W - 2, y, 1);
        if (t == 1 || t == 2) v = Get(a, W - 2, y, 1);
        if (sc == 3) v = 2 * V0 - Get(a, W - 2, y, 1);
        U(out, W - 1, y, 1) = v;
    }
    // This u lies on the right wall itself, so it is assigned directly instead of being mirrored;
    // type 2 takes it from the next face inwards.
    for (int y = 0; y < H; ++y) {
        float u = Get(a, W - 2, y, 0);
        const int t = typeOf(1);
        if (t == 0 || t == 1) u = 0;
        if (t == 2) u = Get(a, W - 3, y, 0);
        if (sc == 3) u = U0;
        U(out, W - 2, y, 0) = u;
    }
    // Top: row 0.
    for (int x = 0; x < W; ++x) {
        float u = Get(a, x, 0, 0), v = Get(a, x, 0, 1);
        const int t = typeOf(0);
        if (t == 0) { u = -Get(a, x, 1, 0); v = 0; }
        if (t == 1) { u = Get(a, x, 1, 0); v = 0; }
        if (t == 2) { u = Get(a, x, 1, 0); v = Get(a, x, 1, 1); }
        const float tx = (float(x) + 0.5f) / float(W);
        if (sc == 1) {
            // The moving lid has speed 1, since 2 - u and the inner u average to 1. Columns 0 and
            // 1 fail the strict comparison and keep the value of the wall type.
            if (tx > 1.5f / float(W)) u = 2 - Get(a, x, 1, 0);
            v = 0;
        }
        if (sc == 3) { u = 2 * U0 - Get(a, x, 1, 0); v = V0; }
        // The column passes wrote row 0's corners too; this pass, computed from the unchanged
        // field, overwrites them (as the later GPU pass does).
        U(out, x, 0, 0) = u;
        U(out, x, 0, 1) = v;
    }
    // Bottom: row H-1 (u ghost); Bottom2: row H-2 (v of the wall face).
    for (int x = 0; x < W; ++x) {
        float u = Get(a, x, H - 1, 0);
        const int t = typeOf(2);
        if (t == 0) u = -Get(a, x, H - 2, 0);
        if (t == 1 || t == 2) u = Get(a, x, H - 2, 0);
        if (sc == 3) u = 2 * U0 - Get(a, x, H - 2, 0);
        U(out, x, H - 1, 0) = u;
        // Writing the old v back drops what the left and right passes put in the two corners of
        // this row. The next loop does the same with u in row H-2.
        U(out, x, H - 1, 1) = Get(a, x, H - 1, 1);
    }
    for (int x = 0; x < W; ++x) {
        float v = Get(a, x, H - 2, 1);
        const int t = typeOf(2);
        if (t == 0 || t == 1) v = 0;
        if (t == 2) v = Get(a, x, H - 3, 1);
        const float tx = (float(x) + 0.5f) / float(W);
        if (sc == 3) v = V0;
        // Negative v points towards smaller y, so this is a jet entering upwards through the
        // middle fifth of the bottom wall.
        if (sc == 5 && tx > 0.4f && tx < 0.6f) v = -4;
        U(out, x, H - 2, 0) = Get(a, x, H - 2, 0);
        U(out, x, H - 2, 1) = v;
    }
    m_UVFG = out;
    Round(m_UVFG);
}

// Works in two sweeps. The first stops flow through faces between an obstacle and a fluid cell;
// the second fills faces inside obstacles with mirrored values, so that the tangential velocity
// averages to zero at the obstacle's surface.
void NSCpuSolver::Obstacles() {
    const int W = m_iTexW, H = m_iTexH;
    std::vector<float> a = m_UVFG;
    std::vector<float> b = a;
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            const bool s = Solid(x, y);
            // At x = W-2 the neighbour is the ring, which never counts as solid; without the limit
            // an obstacle touching the right wall would wipe the wall velocity set by Boundary.
            // The limit on y guards the bottom wall likewise.
            if (x <= W - 3 && s != Solid(x + 1, y)) U(b, x, y, 0) = 0;
            if (y <= H - 3 && s != Solid(x, y + 1)) U(b, x, y, 1) = 0;
        }
    }
    Round(b);
    a = b;
    auto fluidU = [&](int x, int y) { return !Solid(x, y) && !Solid(x + 1, y); };
    auto fluidV = [&](int x, int y) { return !Solid(x, y) && !Solid(x, y + 1); };
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            if (Solid(x, y) && Solid(x + 1, y)) {
                float sum = 0, n = 0;
                if (fluidU(x, y - 1)) { sum += Get(a, x, y - 1, 0); n += 1; }
                if (fluidU(x, y + 1)) { sum += Get(a, x, y + 1, 0); n += 1; }
                // Uses the negated mean of the fluid faces above and below: 0.6 and 0.2 give -0.4,
                // a single 0.6 gives -0.6. Deep inside an obstacle neither side is fluid and the
                // value is 0.
                U(b, x, y, 0) = n > 0 ? -sum / n : 0.0f;
            }
            if (Solid(x, y) && Solid(x, y + 1)) {
                float sum = 0, n = 0;
                if (fluidV(x - 1, y)) { sum += Get(a, x - 1, y, 1); n += 1; }
                if (fluidV(x + 1, y)) { sum += Get(a, x + 1, y, 1); n += 1; }
                U(b, x, y, 1) = n > 0 ? -sum / n : 0.0f;
            }
        }
    }
    Round(b);
    m_UVFG = b;
}

// Computes F (channel 2) and then G (channel 3) from convection, diffusion and body force, without
// pressure. Both read only channels 0 and 1, which stay as the obstacle pass left them apart from
// rounding.
void NSCpuSolver::Tentative() {
    const NS2DData& d = m_Data;
    const int W = m_iTexW, H = m_iTexH;
    const float dx4 = 1.0f / (4.0f * d.m_fDx), dy4 = 1.0f / (4.0f * d.m_fDy);
    const float rRe = 1.0f / d.m_fRe, dt = d.m_fDt, alpha = d.m_fAlpha;
    const std::vector<float> a = m_UVFG;
    std::vector<float> b = a;
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            const float u = Get(a, x, y, 0);
            // Wall faces and faces touching an obstacle are not advanced: F takes over u, and
            // Correct skips the same faces, so the velocity prescribed there survives the step.
            if (x > W - 3 || Solid(x, y) || Solid(x + 1, y)) {
                U(b, x, y, 2) = u;
                continue;
            }
            const float uE = Get(a, x + 1, y, 0), uW = Get(a, x - 1, y, 0);
            const float uS = Get(a, x, y + 1, 0), uN = Get(a, x, y - 1, 0);
            const float v = Get(a, x, y, 1), vE = Get(a, x + 1, y, 1);
            const float vN = Get(a, x, y - 1, 1), vNE = Get(a, x + 1, y - 1, 1);
            // alpha blends central differences (0) with upwinding (1). For u = 3 and uE = 1 the
            // central part is 16 and the alpha part 4 * 2 = 8; a quarter of 24 is 6, the mean
            // speed 2 times the upstream value 3.
            const float du2dx = dx4 * ((u + uE) * (u + uE) - (uW + u) * (uW + u) +
                                       alpha * (std::abs(u + uE) * (u - uE) -
                                                std::abs(uW + u) * (uW - u)));
            const float duvdy = dy4 * ((v + vE) * (u + uS) - (vN + vNE) * (uN + u) +
                                       alpha * (std::abs(v + vE) * (u - uS) -
                                                std::abs(vN + vNE) * (uN - u)));
            const float lap = (uE - 2.0f * u + uW) * d.m_fRdx2 + (uS - 2.0f * u + uN) * d.m_fRdy2;
            U(b, x, y, 2) = u + dt * (rRe * lap - du2dx - duvdy + d.m_fGx);
        }
    }
    Round(b);
    const std::vector<float> a2 = b;
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            const float v = Get(a2, x, y, 1);
            if (y > H - 3 || Solid(x, y) || Solid(x, y + 1)) {
                U(b, x, y, 3) = v;
                continue;
            }
            const float vS = Get(a2, x, y + 1, 1), vN = Get(a2, x, y - 1, 1);
            const float vE = Get(a2, x + 1, y, 1), vW = Get(a2, x - 1, y, 1);
            const float u = Get(a2, x, y, 0), uS = Get(a2, x, y + 1, 0);
            const float uW = Get(a2, x - 1, y, 0), uSW = Get(a2, x - 1, y + 1, 0);
            const float duvdx = dx4 * ((u + uS) * (v + vE) - (uW + uSW) * (vW + v) +
                                       alpha * (std::abs(u + uS) * (v - vE) -
                                                std::abs(uW + uSW) * (vW - v)));
            const float dv2dy = dy4 * ((v + vS) * (v + vS) - (vN + v) * (vN + v) +
                                       alpha * (std::abs(v + vS) * (v - vS) -
                                                std::abs(vN + v) * (vN - v)));
            const float lap = (vE - 2.0f * v + vW) * d.m_fRdx2 + (vS - 2.0f * v + vN) * d.m_fRdy2;
            U(b, x, y, 3) = v + dt * (rRe * lap - duvdx - dv2dy + d.m_fGy);
        }
    }
    // F = u on the left and right walls, G = v on the top and bottom walls.
    for (int y = 1; y < H - 1; ++y) {
        // The loops above start at 1, yet the divergence of the first interior column and row
        // reads F at x = 0 and G at y = 0, so these must be filled before Pressure.
        U(b, 0, y, 2) = U(b, 0, y, 0);
        U(b, W - 2, y, 2) = U(b, W - 2, y, 0);
    }
    for (int x = 1; x < W - 1; ++x) {
        U(b, x, 0, 3) = U(b, x, 0, 1);
        U(b, x, H - 2, 3) = U(b, x, H - 2, 1);
    }
    Round(b);
    m_UVFG = b;
}

// Solves the five-point system for the divergence of (F, G) over dt and returns the iterations
// used. The previous step's m_P is the starting guess, which saves iterations when the flow
// changes little.
int NSCpuSolver::Pressure() {
    const NS2DData& d = m_Data;
    const int W = m_iTexW, H = m_iTexH;
    const std::size_t n = std::size_t(W) * H;
    if (m_Bands[0].empty()) {
        if (m_bRingUnknowns) {
            for (int k = 0; k < 5; ++k) {
                m_Bands[k] = clPoissonMatrix::BandCoefficients(W, H, d.m_fDx, d.m_fDy, k);
            }
        } else {
            // These bands account for obstacles and wall kinds; the ring variant above is given
            // only the size and spacing.
            bool dirichlet[4];
            NavierStokes2D::DirichletWalls(d, dirichlet);
            m_Bands = NavierStokes2D::PressureBands(W, H, d.m_fDx, d.m_fDy, m_Fluid, dirichlet);
        }
    }
    m_Rhs.assign(n, 0.0);
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            if (m_Fluid[std::size_t(y) * W + x] == 0) {
                continue;
            }
            // The difference is formed in double, so subtracting two close floats adds no further
            // rounding. Obstacle cells keep a right-hand side of 0.
            const double div = (double(Get(m_UVFG, x, y, 2)) - Get(m_UVFG, x - 1, y, 2)) / d.m_fDx +
                               (double(Get(m_UVFG, x, y, 3)) - Get(m_UVFG, x, y - 1, 3)) / d.m_fDy;
            m_Rhs[std::size_t(y) * W + x] = div / d.m_fDt;
        }
    }
    // The order must match the band index: above, left, centre, right, below. Only the ends of the
    // array are tested in multiply; at column 0 the shift -1 lands on the last texel of the row
    // above, and band 1's coefficient decides what that adds.
    const int shifts[5] = {-W, -1, 0, 1, W};
    auto multiply = [&](const std::vector<double>& x, std::vector<double>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (int k = 0; k < 5; ++k) {
                const std::ptrdiff_t j = std::ptrdiff_t(i) + shifts[k];
                if (j >= 0 && j < std::ptrdiff_t(n)) {
                    s += double(m_Bands[k][i]) * x[std::size_t(j)];
                }
            }
            out[i] = s;
        }
    };
    auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s += a[i] * b[i];
        }
        return s;
    };
    std::vector<double> r(n), p(n), q(n);
    multiply(m_P, q);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = m_Rhs[i] - q[i];
    }
    p = r;
    double rho = dot(r, r);
    int it = 0;
    // The threshold is absolute, on the squared residual norm. A good enough starting guess
    // returns 0 and leaves m_P untouched, and a NaN residual ends the loop because the comparison
    // fails.
    while (it < m_iCGLimit && rho > m_fCGEpsilon) {
        multiply(p, q);
        const double pq = dot(p, q);
        const double alpha = pq == 0.0 ? 0.0 : rho / pq;
        for (std::size_t i = 0; i < n; ++i) {
            m_P[i] += alpha * p[i];
            r[i] -= alpha * q[i];
        }
        const double rhoNew = dot(r, r);
        const double beta = rho == 0.0 ? 0.0 : rhoNew / rho;
        for (std::size_t i = 0; i < n; ++i) {
            // beta makes the new direction conjugate to the last one, so p must be updated after r
            // and before rho is replaced.
            p[i] = r[i] + beta * p[i];
        }
        rho = rhoNew;
        ++it;
    }
    return it;
}

// Subtracts dt times the pressure gradient from F and G: dt = 0.01, dx = 0.1 and a pressure rise
// of 2 lower u by 0.2. Skipped faces take F or G unchanged, which is the velocity they had before.
void NSCpuSolver::Correct() {
    const NS2DData& d = m_Data;
    const int W = m_iTexW, H = m_iTexH;
    std::vector<float> b = m_UVFG;
    auto P = [&](int x, int y) { return m_P[std::size_t(y) * W + x]; };
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            float u = Get(m_UVFG, x, y, 2), v = Get(m_UVFG, x, y, 3);
            if (x <= W - 3 && !Solid(x, y) && !Solid(x + 1, y)) {
                u -= float(d.m_fDt / d.m_fDx * (P(x + 1, y) - P(x, y)));
            }
            if (y <= H - 3 && !Solid(x, y) && !Solid(x, y + 1)) {
                v -= float(d.m_fDt / d.m_fDy * (P(x, y + 1) - P(x, y)));
            }
            U(b, x, y, 0) = u;
            U(b, x, y, 1) = v;
        }
    }
    Round(b);
    m_UVFG = b;
}

// The ghost texels are refreshed only at the start, so after a step they still mirror the velocity
// from before the correction.
int NSCpuSolver::Step() {
    Boundary();
    Obstacles();
    Tentative();
    const int it = Pressure();
    Correct();
    return it;
}

// Uses the stencil of the right-hand side in Pressure, but on channels 0 and 1 and without
// dividing by dt. The field must have the solver's own texture size.
std::vector<double> NSCpuSolver::Divergence(const std::vector<float>& f) const {
    std::vector<double> div(std::size_t(m_iTexW) * m_iTexH, 0.0);
    for (int y = 1; y < m_iTexH - 1; ++y) {
        for (int x = 1; x < m_iTexW - 1; ++x) {
            if (m_Fluid[std::size_t(y) * m_iTexW + x] == 0) {
                continue;
            }
            div[std::size_t(y) * m_iTexW + x] =
                (double(Get(f, x, y, 0)) - Get(f, x - 1, y, 0)) / m_Data.m_fDx +
                (double(Get(f, x, y, 1)) - Get(f, x, y - 1, 1)) / m_Data.m_fDy;
        }
    }
    return div;
}
