// The discrete scheme (through its CPU copy, which the GPU suite holds the solver to) against
// published and analytic results.
#include "numerics/navierstokes/NSCpuSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "numerics/navierstokes/NavierStokes2D.h"

namespace {

/// A closed n x n box without obstacles (the one-cell frame) on 1 x 1.
void MakeScene(NS2DData& d, int n, float Re, float tau) {
    d.SetDefaults();
    d.m_iCellsX = d.m_iCellsY = n;
    d.m_fRe = Re;
    d.m_fTau = tau;
    d.m_fDtBase = NS2DData::DefaultTimeStepBound(Re, 1.0f / float(n), 1.0f / float(n));
    d.UpdateDerived();
    d.InitObstacleFrame();
}

double Lerp(double a, double b, double t) { return a + (b - a) * t; }

// Ghia, Ghia & Shin, J. Comput. Phys. 48 (1982), Re = 100: Table I, u along the vertical centre
// line (y from the bottom), and Table II, v along the horizontal centre line.
const double kGhiaU[][2] = {{0.9766, 0.84123},  {0.9688, 0.78871},  {0.9609, 0.73722},
                            {0.9531, 0.68717},  {0.8516, 0.23151},  {0.7344, 0.00332},
                            {0.6172, -0.13641}, {0.5000, -0.20581}, {0.4531, -0.21090},
                            {0.2813, -0.15662}, {0.1719, -0.10150}, {0.1016, -0.06434},
                            {0.0703, -0.04775}, {0.0625, -0.04192}, {0.0547, -0.03717}};
const double kGhiaV[][2] = {{0.9688, -0.05906}, {0.9609, -0.07391}, {0.9531, -0.08864},
                            {0.9453, -0.10313}, {0.9063, -0.16914}, {0.8594, -0.22445},
                            {0.8047, -0.24533}, {0.5000, 0.05454},  {0.2344, 0.17527},
                            {0.2266, 0.17507},  {0.1563, 0.16077},  {0.0938, 0.12317},
                            {0.0781, 0.10890},  {0.0703, 0.10091},  {0.0625, 0.09233}};

TEST(NSCpuSolver, DrivenLidAtRe100MatchesGhiaGhiaShin) {
    const int n = 64;
    NS2DData d;
    MakeScene(d, n, 100.0f, 0.9f);
    d.m_iScenario = 1;
    NSCpuSolver s(d);
    s.m_iCGLimit = 50;
    s.m_fCGEpsilon = 1e-2f; // on r.r of a right-hand side of order 1e4: warm starts converge
    const int tw = n + 2;
    // Run to a steady state: the largest change of u over 100 steps below 1e-4 (lid speed 1).
    std::vector<float> last = s.m_UVFG;
    int steps = 0;
    for (; steps < 6000; ++steps) {
        s.Step();
        if (steps % 100 == 99) {
            double change = 0.0;
            for (std::size_t i = 0; i < last.size(); i += 4) {
                change = std::max(change, double(std::abs(s.m_UVFG[i] - last[i])));
            }
            last = s.m_UVFG;
            if (change < 1e-4) {
                break;
            }
        }
    }
    auto u = [&](int x, int y) { return double(s.m_UVFG[(std::size_t(y) * tw + x) * 4]); };
    auto v = [&](int x, int y) { return double(s.m_UVFG[(std::size_t(y) * tw + x) * 4 + 1]); };
    double worstU = 0.0, worstV = 0.0;
    for (const auto& g : kGhiaU) {
        // u faces of column n/2 lie on x = 0.5; row j's centre is at 1 - (j - 0.5)/n from the
        // bottom. The top ghost row pairs with row 1 to the lid speed on the wall.
        const double r = (1.0 - g[0]) * n + 0.5; // fractional row
        const int j = std::clamp(int(std::floor(r)), 0, n);
        const double value = j == 0 ? Lerp(1.0, u(n / 2, 1), (r - 0.5) / 0.5)
                                    : Lerp(u(n / 2, j), u(n / 2, j + 1), r - j);
        worstU = std::max(worstU, std::abs(value - g[1]));
    }
    for (const auto& g : kGhiaV) {
        // v faces of row n/2 lie on y = 0.5; column i's centre at (i - 0.5)/n. v points down.
        const double c = g[0] * n + 0.5;
        const int i = std::clamp(int(std::floor(c)), 1, n - 1);
        const double value = -Lerp(v(i, n / 2), v(i + 1, n / 2), c - i);
        worstV = std::max(worstV, std::abs(value - g[1]));
    }
    RecordProperty("steps", steps);
    RecordProperty("largest_u_deviation", std::to_string(worstU));
    RecordProperty("largest_v_deviation", std::to_string(worstV));
    EXPECT_LT(worstU, 0.05) << "after " << steps << " steps";
    EXPECT_LT(worstV, 0.05) << "after " << steps << " steps";
}

TEST(NSCpuSolver, BodyForceDrivesPlanePoiseuilleFlow) {
    const int n = 32;
    NS2DData d;
    MakeScene(d, n, 1.0f, 0.9f);
    d.m_iScenario = 0;
    d.m_iBoundary[1] = d.m_iBoundary[3] = 2; // outflow left and right, no slip top and bottom
    d.m_fGx = 8.0f;                           // u_max = Re G / 8 = 1
    NSCpuSolver s(d);
    // t = 0.66: the slowest mode, exp(-pi^2 t / Re), has decayed to 1.5e-3.
    for (int k = 0; k < 3000; ++k) {
        s.Step();
    }
    const int tw = n + 2;
    // The fully developed profile in the middle of the channel; next to the open ends, whose
    // velocity is copied from the first inner column, the profile differs by about 2 %.
    double worst = 0.0;
    for (int j = 1; j <= n; ++j) {
        const double y = (j - 0.5) / n;
        const double exact = d.m_fRe * d.m_fGx / 2.0 * y * (1.0 - y);
        worst = std::max(worst, std::abs(s.m_UVFG[(std::size_t(j) * tw + n / 2) * 4] - exact));
    }
    RecordProperty("largest_deviation", std::to_string(worst));
    EXPECT_LT(worst, 0.02);
}

// After a well-converged solve the projected velocity is free of divergence in every fluid
// cell, also next to the walls; with the boundary ring solved as unknowns (zero outside) the
// cells along the walls keep dt (p0 - p1)/dx^2.
struct DomainCase {
    const char* name;
    float width, height;
};

class NSCpuSolverDomains : public ::testing::TestWithParam<DomainCase> {};

TEST_P(NSCpuSolverDomains, ProjectionRemovesTheDivergenceAlongTheWallsToo) {
    NS2DData d;
    MakeScene(d, 16, 100.0f, 0.4f);
    // Cells of dx = width/16 by dy = height/16: the matrix takes both spacings.
    d.m_fDomainX = GetParam().width;
    d.m_fDomainY = GetParam().height;
    d.m_fDtBase = NS2DData::DefaultTimeStepBound(d.m_fRe, d.m_fDomainX / 16.0f,
                                                 d.m_fDomainY / 16.0f);
    d.UpdateDerived();
    d.m_iScenario = 1;
    double worst[2] = {0.0, 0.0};
    for (int variant = 0; variant < 2; ++variant) {
        NSCpuSolver s(d);
        s.m_bRingUnknowns = variant == 1;
        s.m_iCGLimit = 1000;
        s.m_fCGEpsilon = 1e-16f; // well converged (iterating past convergence only adds noise)
        for (int k = 0; k < 5; ++k) {
            s.Step();
        }
        for (double x : s.Divergence(s.m_UVFG)) {
            worst[variant] = std::max(worst[variant], std::abs(x) * std::min(d.m_fDx, d.m_fDy));
        }
    }
    RecordProperty("flux_imbalance_zero_gradient", std::to_string(worst[0]));
    RecordProperty("flux_imbalance_ring_unknowns", std::to_string(worst[1]));
    EXPECT_LT(worst[0], 1e-4);
    EXPECT_GT(worst[1], 100.0 * worst[0]);
}

INSTANTIATE_TEST_SUITE_P(Cells, NSCpuSolverDomains,
                         ::testing::Values(DomainCase{"Square", 1.0f, 1.0f},
                                           DomainCase{"Wide", 2.0f, 1.0f},
                                           DomainCase{"Tall", 1.0f, 3.0f}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(NSCpuSolver, PressureBandsAreSymmetric) {
    NS2DData d;
    MakeScene(d, 6, 100.0f, 0.4f);
    std::vector<float> obstacles = d.GetObstacles();
    obstacles[(3 * 8 + 3) * 4] = 1.0f;
    d.SetObstacles(obstacles);
    const bool dirichlet[4] = {false, true, false, false};
    const auto bands = NavierStokes2D::PressureBands(8, 8, 0.1f, 0.2f,
                                                     NavierStokes2D::FluidFlags(d), dirichlet);
    for (int i = 0; i < 64; ++i) {
        if (i + 1 < 64) {
            EXPECT_EQ(bands[3][i], bands[1][i + 1]) << i;
        }
        if (i + 8 < 64) {
            EXPECT_EQ(bands[4][i], bands[0][i + 8]) << i;
        }
    }
    // A cell next to the outflow wall: p = 0 on the wall face adds 2 cx to the diagonal.
    const float cx = 100.0f, cy = 25.0f;
    EXPECT_FLOAT_EQ(bands[2][2 * 8 + 6], -(cx + 2 * cx + 2 * cy));
    // A corner cell of the closed walls: only its two fluid neighbours.
    EXPECT_FLOAT_EQ(bands[2][1 * 8 + 1], -(cx + cy));
    // The obstacle and the frame are decoupled.
    EXPECT_EQ(bands[3][3 * 8 + 2], 0.0f);
    EXPECT_EQ(bands[1][3 * 8 + 4], 0.0f);
    EXPECT_EQ(bands[0][1 * 8 + 1], 0.0f);
}

} // namespace
