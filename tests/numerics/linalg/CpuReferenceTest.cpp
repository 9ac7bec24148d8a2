// The CPU references that the GPU tests and the benchmark trust: the Poisson bands against an
// independent stencil and its known eigenpairs, and the CG recurrence on systems whose answer is
// known.
#include "numerics/linalg/CpuReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace linalg {
namespace {

// Values in [-1, 1), the same on each run for a given seed.
Field RandomField(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Field f(n);
    for (double& v : f) {
        v = dist(gen);
    }
    return f;
}

TEST(PoissonBands, FourByFourOnesGivesMinusOneAndTwoOnTheBorder) {
    const BandMatrix a = PoissonBands(4, 4, 1.0, 1.0);
    // Each row adds its neighbours and subtracts four times itself. Inside the grid that is 4 - 4
    // = 0, an edge lacks one neighbour and gives -1, a corner lacks two and gives -2. These small
    // integers are exact, so the test compares with EXPECT_EQ.
    const Field y = a.Apply(Field(16, 1.0));
    // clang-format off
    const double expected[16] = {-2, -1, -1, -2,
                                 -1,  0,  0, -1,
                                 -1,  0,  0, -1,
                                 -2, -1, -1, -2};
    // clang-format on
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(y[i], expected[i]) << "element " << i;
    }
}

TEST(PoissonBands, UnitAtTheFirstElementReachesOnlyItsTwoNeighbours) {
    const BandMatrix a = PoissonBands(4, 4, 1.0, 1.0);
    Field e(16, 0.0);
    e[0] = 1.0;
    const Field y = a.Apply(e);
    for (int i = 0; i < 16; ++i) {
        // Element 1 is the right neighbour and element 4 the one in the next row of the 4-wide
        // grid. The result is the first column of the matrix.
        const double expected = i == 0 ? -4.0 : (i == 1 || i == 4) ? 1.0 : 0.0;
        EXPECT_EQ(y[i], expected) << "element " << i;
    }
}

TEST(PoissonBands, UpperBandIsZeroExactlyOnTheFirstRow) {
    const BandMatrix a = PoissonBands(256, 128, 0.5, 0.5);
    ASSERT_EQ(a.shifts[0], -256);
    for (int i = 0; i < 256 * 128; ++i) {
        // Band 0 couples an element to the one 256 places earlier, in the row above. The first 256
        // elements have no such row; from there on the entry must not be zero.
        ASSERT_EQ(a.bands[0][i] == 0.0, i < 256) << "element " << i;
    }
}

struct StencilCase {
    int width, height;
    double dx, dy;
};

// Both tests below run for each grid in the list, including a single cell and grids with unequal
// spacing.
class PoissonStencilCases : public ::testing::TestWithParam<StencilCase> {};

TEST_P(PoissonStencilCases, BandsEqualTheStencilWithZeroOutside) {
    const StencilCase c = GetParam();
    const Field x = RandomField(c.width * c.height, 7);
    const Field viaBands = PoissonBands(c.width, c.height, c.dx, c.dy).Apply(x);
    const Field viaStencil = PoissonStencil(c.width, c.height, c.dx, c.dy, x);
    for (size_t i = 0; i < x.size(); ++i) {
        // The allowed error scales with the matrix entries. Spacings of 1/64 and 1/32 give 4096 +
        // 1024 = 5120, so about 5e-9.
        ASSERT_NEAR(viaBands[i], viaStencil[i], 1e-12 * (1.0 / (c.dx * c.dx) + 1.0 / (c.dy * c.dy)))
            << "element " << i;
    }
}

TEST_P(PoissonStencilCases, EigenvectorsScaleByTheirEigenvalue) {
    const StencilCase c = GetParam();
    const BandMatrix a = PoissonBands(c.width, c.height, c.dx, c.dy);
    // Picks a middle mode along x and the highest along y. Modes count from 1, so the 1 x 1 grid
    // gives k = l = 1.
    const int k = (c.width + 1) / 2, l = c.height;
    const Field v = PoissonEigenvector(c.width, c.height, k, l);
    const double lambda = PoissonEigenvalue(c.width, c.height, c.dx, c.dy, k, l);
    const Field av = a.Apply(v);
    for (size_t i = 0; i < v.size(); ++i) {
        // The small constant keeps a usable margin where the expected value and eigenvalue are
        // small.
        ASSERT_NEAR(av[i], lambda * v[i], 1e-9 * std::abs(lambda) + 1e-12) << "element " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sizes, PoissonStencilCases, ::testing::Values(
    StencilCase{1, 1, 1.0, 1.0},
    StencilCase{2, 2, 1.0, 1.0},
    StencilCase{5, 3, 0.25, 0.5},
    StencilCase{3, 7, 1.0, 0.125},
    StencilCase{16, 16, 1.0 / 16, 1.0 / 16},
    StencilCase{64, 32, 1.0 / 64, 1.0 / 32}));
// clang-format on

TEST(CpuCG, EigenvectorRightHandSideConvergesInOneIteration) {
    const int w = 16, h = 8;
    const BandMatrix a = PoissonBands(w, h, 1.0, 1.0);
    const Field b = PoissonEigenvector(w, h, 3, 2);
    const double lambda = PoissonEigenvalue(w, h, 1.0, 1.0, 3, 2);
    CpuCG cg(a, Field(b.size(), 0.0), b);
    const double rho0 = cg.InitResidual();
    // With b an eigenvector and x starting at zero, the first search direction is b itself and the
    // step length is 1 / lambda, which lands on b / lambda at once.
    const double rho1 = cg.Iterate(rho0);
    // rho is the squared residual, so 1e-20 means a residual about 1e-10 of the first one.
    EXPECT_LT(rho1, 1e-20 * rho0);
    for (size_t i = 0; i < b.size(); ++i) {
        ASSERT_NEAR(cg.x()[i], b[i] / lambda, 1e-12);
    }
}

TEST(CpuCG, ManufacturedSolutionIsRecoveredFromAColdStart) {
    const int w = 32, h = 24;
    const BandMatrix a = PoissonBands(w, h, 1.0 / w, 1.0 / h);
    const Field xStar = RandomField(w * h, 3);
    CpuCG cg(a, Field(xStar.size(), 0.0), a.Apply(xStar));
    const int count = cg.Solve(1000, 1e-16);
    EXPECT_GT(count, 1);
    // A count below the cap shows that the solver stopped because rho became small enough.
    EXPECT_LT(count, 1000);
    for (size_t i = 0; i < xStar.size(); ++i) {
        ASSERT_NEAR(cg.x()[i], xStar[i], 1e-6);
    }
}

TEST(CpuCG, SystemAtRestStaysAtRestWithoutNaN) {
    const BandMatrix a = PoissonBands(8, 8, 1.0, 1.0);
    CpuCG cg(a, Field(64, 0.0), Field(64, 0.0));
    double rho = cg.InitResidual();
    EXPECT_EQ(rho, 0.0);
    for (int k = 0; k < 3; ++k) {
        // The usual step length would be 0 / 0 here. A NaN would fail the comparisons below, since
        // NaN equals nothing.
        rho = cg.Iterate(rho);
    }
    EXPECT_EQ(rho, 0.0);
    for (double v : cg.x()) {
        ASSERT_EQ(v, 0.0);
    }
}

TEST(CpuCG, WarmStartAtTheSolutionTakesNoIteration) {
    const BandMatrix a = PoissonBands(8, 4, 1.0, 1.0);
    const Field xStar = RandomField(32, 5);
    CpuCG cg(a, xStar, a.Apply(xStar));
    EXPECT_EQ(cg.Solve(10, 1e-20), 0);
    // Exact comparison: with no iteration done, not even the last bit of x may change.
    EXPECT_EQ(cg.x(), xStar);
}

} // namespace
} // namespace linalg
