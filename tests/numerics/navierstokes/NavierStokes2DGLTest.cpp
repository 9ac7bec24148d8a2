// The GPU Navier-Stokes solver on llvmpipe against its CPU copy and against physics: one device
// and one solver for the suite (scenes are loaded as NS2D_DATA files of equal grids where
// possible, so the effects compile once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "numerics/linalg/clClass.h"
#include "numerics/navierstokes/NSCpuSolver.h"
#include "numerics/navierstokes/NSProject.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

namespace {

// The process id separates test processes running at once; scenes written here under the same name
// replace each other.
std::filesystem::path TempDir() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ns2d_gltest_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

/// A scene file: closed box of n x n cells on 1 x 1 unless changed by `edit`.
std::string WriteScene(const char* name, int n, const std::function<void(NS2DFile&)>& edit) {
    NS2DFile f;
    f.imax = f.jmax = n;
    // The time step is worked out from the default Re and size, before `edit` runs. An edit that
    // changes these keeps this step unless it sets dtbase itself, as the Poiseuille scene does.
    f.dtbase = NS2DData::DefaultTimeStepBound(f.Re, f.width / float(n), f.height / float(n));
    f.palette.fill(0xFF);
    edit(f);
    // The sizes are taken after `edit`, so a changed imax or jmax is respected. The frame adds one
    // texel on each side: 16 cells give 18.
    const int tw = f.imax + 2, th = f.jmax + 2;
    // The frame is added only when `edit` left the obstacles empty. A scene that fills them must
    // include its own frame.
    if (f.obstacles.empty()) {
        f.obstacles.assign(std::size_t(tw) * th * 4, 0.0f);
        for (int y = 0; y < th; ++y) {
            for (int x = 0; x < tw; ++x) {
                if (x == 0 || y == 0 || x == tw - 1 || y == th - 1) {
                    // The obstacle flag is the first of four floats per texel; the other three
                    // stay 0.
                    f.obstacles[(std::size_t(y) * tw + x) * 4] = 1.0f;
                }
            }
        }
    }
    const std::vector<std::uint8_t> bytes = SerializeNS2DFile(f);
    const auto path = TempDir() / name;
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test loads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path.string();
}

// Runs whole steps in the order the solver needs. Tests that act on the pressure call the stages
// themselves, to get in between SolvePressure and UpdateVelocity. A failing ASSERT leaves only
// this function: the test is marked as failed but carries on after the call.
void Step(NavierStokes2D& s, int steps) {
    for (int k = 0; k < steps; ++k) {
        ASSERT_EQ(s.BeginStep(), S_OK);
        ASSERT_EQ(s.SolvePressure(), S_OK);
        ASSERT_EQ(s.UpdateVelocity(), S_OK);
        ASSERT_EQ(s.AdvectParticles(1.0f, 0.5f, 0.5f), S_OK);
        ASSERT_EQ(s.EndStep(), S_OK);
    }
}

// w is the texture width including the frame, 18 for 16 cells, not the number of cells. Channels 0
// and 1 hold u and v, 2 and 3 hold F and G.
float Channel(const std::vector<float>& f, int w, int x, int y, int ch) {
    return f[(std::size_t(y) * w + x) * 4 + ch];
}

// Keeps one solver alive for all tests of a suite, so scene, tool and warm-up setting carry over
// from one test to the next. Tests therefore load their own scene first and put back the settings
// that Load is not relied on to restore. The parameterised suite inherits the set-up and tear-down
// and gets a solver of its own in the same static pointer.
class NavierStokes2DGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        // The base class comes first because device() is needed for the solver below.
        GLTest::SetUpTestSuite();
        s_solver = std::make_unique<NavierStokes2D>();
        s_solver->SetDevice(device());
    }
    static void TearDownTestSuite() {
        if (s_solver) {
            // Tear-down runs against the order of set-up: the solver gives up its resources, then
            // the context shared through clClass goes, and the device last.
            s_solver->OnLostDevice(true);
            s_solver->OnDestroyDevice();
        }
        s_solver.reset();
        clClass::ReleaseContext();
        GLTest::TearDownTestSuite();
    }

protected:
    static NavierStokes2D& Solver() { return *s_solver; }
    // As in Step, a failed ASSERT returns from this helper only, not from the calling test.
    static void Load(const std::string& path) {
        std::string error;
        ASSERT_EQ(Solver().LoadData(path, &error), S_OK) << error;
    }
    static std::unique_ptr<NavierStokes2D> s_solver;
};
std::unique_ptr<NavierStokes2D> NavierStokes2DGLTest::s_solver;

TEST_F(NavierStokes2DGLTest, DefaultSceneHasTheDefaultGrid) {
    NavierStokes2D& s = Solver();
    // The default grid is seen only while no scene has been loaded, which depends on test order
    // and filter; hence a skip and not a failure.
    if (s.m_Data.m_iTexW != 128) {
        GTEST_SKIP() << "another test loaded a scene first";
    }
    EXPECT_EQ(s.m_Data.m_iTexH, 128);
    EXPECT_EQ(s.m_iTool, 3);
    EXPECT_FLOAT_EQ(s.m_Data.m_fTsx, 1.0f / 128.0f);
    EXPECT_TRUE(s.IsReady());
    int columns = 0, rows = 0;
    NavierStokes2D::ArrowPoints(128, 128, &columns, &rows);
    // On 128 x 128 texels this is 1024 arrows, one for every 4 x 4 texels. Only the product is
    // checked, not the split into columns and rows.
    EXPECT_EQ(columns * rows, 32 * 32);
}

// The GPU against the CPU copy of the same scheme (velocity rounded to half floats after every
// pass on both sides), ten steps on 16 x 16 cells.
struct CompareCase {
    const char* name;
    std::function<void(NS2DFile&)> edit;
};

class NavierStokes2DCompare : public NavierStokes2DGLTest,
                              public ::testing::WithParamInterface<CompareCase> {};

TEST_P(NavierStokes2DCompare, TenStepsMatchTheCpuCopy) {
    const CompareCase& c = GetParam();
    Load(WriteScene((std::string(c.name) + ".nsc").c_str(), 16, c.edit));
    NavierStokes2D& s = Solver();
    // The CPU copy is built from the data of the loaded solver, so both sides start with the same
    // grid, obstacles and parameters. It has to come after Load.
    NSCpuSolver cpu(s.m_Data);
    cpu.m_bRoundHalf = true;
    cpu.m_bTruncateHalf = true; // llvmpipe converts to half towards zero
    // Reset follows the two rounding flags so that they are in force for everything computed from
    // here on.
    cpu.Reset();
    for (int k = 0; k < 10; ++k) {
        Step(s, 1);
        cpu.Step();
    }
    std::vector<float> gpu;
    ASSERT_EQ(s.GetVelocity(gpu), S_OK);
    ASSERT_EQ(gpu.size(), cpu.m_UVFG.size());
    double maxRef = 0.0, maxDiff = 0.0;
    for (std::size_t i = 0; i < gpu.size(); ++i) {
        if (i % 4 >= 2) {
            continue; // F, G of the last step: intermediate values
        }
        ASSERT_TRUE(std::isfinite(gpu[i])) << i;
        // The largest reference speed sets the tolerance: 1e-3 absolute up to speed 1 and relative
        // above it, so 2e-3 at speed 2.
        maxRef = std::max(maxRef, double(std::abs(cpu.m_UVFG[i])));
        maxDiff = std::max(maxDiff, double(std::abs(gpu[i] - cpu.m_UVFG[i])));
    }
    // Two fields that both stayed at zero would agree perfectly, so the comparison counts only if
    // something moved.
    EXPECT_GT(maxRef, 0.01) << "the scene moves";
    // 16-bit textures on both sides; float CG against double CG.
    EXPECT_LT(maxDiff, 1e-3 * std::max(1.0, maxRef)) << "largest |u| " << maxRef;
    RecordProperty("largest_difference", std::to_string(maxDiff));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, NavierStokes2DCompare,
    ::testing::Values(
        CompareCase{"DrivenLid", [](NS2DFile& f) { f.scenario = 1; f.cgIterations = 6; }},
        CompareCase{"ChannelWithObstacle",
                    [](NS2DFile& f) {
                        f.scenario = 2;
                        f.boundary[1] = 2;
                        f.cgIterations = 5;
                        // Filling the obstacles turns off the frame that WriteScene would add, so
                        // the frame is drawn here together with a block of 3 x 4 cells.
                        f.obstacles.assign(18 * 18 * 4, 0.0f);
                        for (int y = 0; y < 18; ++y) {
                            for (int x = 0; x < 18; ++x) {
                                const bool frame = x == 0 || y == 0 || x == 17 || y == 17;
                                const bool block = x >= 6 && x <= 8 && y >= 7 && y <= 10;
                                f.obstacles[(std::size_t(y) * 18 + x) * 4] = frame || block;
                            }
                        }
                    }},
        CompareCase{"FreeSlipBodyForce",
                    [](NS2DFile& f) {
                        f.scenario = 0;
                        f.boundary[0] = f.boundary[2] = 1;
                        // Sides 1 and 3 are right and left, 0 and 2 top and bottom; 2 opens a side
                        // to outflow.
                        f.boundary[1] = f.boundary[3] = 2;
                        f.gx = 2.0f;
                        f.gy = 0.5f;
                        f.Re = 20.0f;
                    }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(NavierStokes2DGLTest, UniformFreeStreamStaysUniform) {
    Load(WriteScene("free.nsc", 16, [](NS2DFile& f) {
        // Without obstacles inside, a uniform stream solves the equations exactly, so any drift
        // comes from the boundary treatment or the projection.
        f.scenario = 3;
        f.U0 = 1.0f;
    }));
    NavierStokes2D& s = Solver();
    Step(s, 20);
    std::vector<float> v;
    ASSERT_EQ(s.GetVelocity(v), S_OK);
    for (int y = 1; y <= 16; ++y) {
        // u sits on cell faces, with face x at x/16, so 16 cells have 17 faces and x = 0 is the
        // left boundary itself.
        for (int x = 0; x <= 16; ++x) {
            ASSERT_NEAR(Channel(v, 18, x, y, 0), 1.0f, 1e-3) << x << "," << y;
            ASSERT_NEAR(Channel(v, 18, x, y, 1), 0.0f, 1e-3) << x << "," << y;
        }
    }
}

// Plane Poiseuille flow: no slip at top and bottom, open ends, a body force along x. Started on
// the parabola u = Re G / 2 y (1 - y), the GPU keeps it (the CPU copy reaches it from rest, see
// NSCpuSolverTest).
TEST_F(NavierStokes2DGLTest, PoiseuilleProfileIsSteady) {
    Load(WriteScene("poiseuille.nsc", 16, [](NS2DFile& f) {
        f.scenario = 0;
        f.boundary[1] = f.boundary[3] = 2;
        f.Re = 1.0f;
        f.gx = 8.0f;
        // Re was changed above, so the step limit is computed again for Re = 1.
        f.dtbase = NS2DData::DefaultTimeStepBound(1.0f, 1.0f / 16.0f, 1.0f / 16.0f);
        f.tau = 0.9f;
    }));
    NavierStokes2D& s = Solver();
    std::vector<float> v = NavierStokes2D::InitialVelocity(18, 18, 0.0f, 0.0f);
    // Row j has its centre at (j - 0.5)/16. The factor 4 is Re G / 2 = 1 * 8 / 2, which gives 1 in
    // the middle of the channel and about 0.121 in row 1.
    auto exact = [](int j) {
        const double y = (j - 0.5) / 16.0;
        return 4.0 * y * (1.0 - y);
    };
    for (int j = 1; j <= 16; ++j) {
        // Only u on the faces of the inner rows is overwritten; v, F, G and the ghost rows keep
        // their values from InitialVelocity.
        for (int i = 0; i <= 16; ++i) {
            v[(std::size_t(j) * 18 + i) * 4] = float(exact(j));
        }
    }
    ASSERT_EQ(s.SetVelocity(v), S_OK);
    Step(s, 40);
    ASSERT_EQ(s.GetVelocity(v), S_OK);
    for (int j = 1; j <= 16; ++j) {
        // Column 8 is the middle of the channel, away from the open ends, where the profile is
        // less exact.
        EXPECT_NEAR(Channel(v, 18, 8, j, 0), exact(j), 0.02) << "row " << j;
        EXPECT_NEAR(Channel(v, 18, 8, j, 1), 0.0, 0.02) << "row " << j;
    }
}

TEST_F(NavierStokes2DGLTest, SceneAtRestStaysAtRestPastTheGpuOnlySolve) {
    Load(WriteScene("rest.nsc", 16, [](NS2DFile&) {}));
    NavierStokes2D& s = Solver();
    // A warm-up of 3 within 8 steps makes the run cover both ways of solving, before and after the
    // switch.
    s.m_iGPUScalarWarmup = 3;
    Step(s, 8);
    // The solver is shared, so the setting goes back to 200 before any check can leave the test.
    s.m_iGPUScalarWarmup = 200;
    std::vector<float> v, p;
    ASSERT_EQ(s.GetVelocity(v), S_OK);
    ASSERT_EQ(s.GetPressure(p), S_OK);
    // At rest the right-hand side is zero, and a conjugate gradient step without a guard would
    // divide 0 by 0. Comparing with exactly 0 also catches the NaN this would spread.
    for (float x : v) {
        ASSERT_EQ(x, 0.0f);
    }
    for (float x : p) {
        ASSERT_EQ(x, 0.0f);
    }
    EXPECT_EQ(s.m_iStepCount, 8);
}

TEST_F(NavierStokes2DGLTest, ProjectionLeavesLittleDivergence) {
    Load(WriteScene("div.nsc", 16, [](NS2DFile& f) {
        f.scenario = 1;
        f.cgIterations = 60;
        // With a tolerance of 0 a small residual is not enough to stop early, so the solve can use
        // its 60 iterations.
        f.cgEpsilon = 0.0f;
    }));
    NavierStokes2D& s = Solver();
    s.m_iGPUScalarWarmup = -1; // no read-back: the iterations run without a wait
    Step(s, 2);
    s.m_iGPUScalarWarmup = 200;
    std::vector<float> v;
    ASSERT_EQ(s.GetVelocity(v), S_OK);
    // This solver never steps; it only lends its Divergence to the velocity read back from the
    // GPU.
    NSCpuSolver cpu(s.m_Data);
    const std::vector<double> div = cpu.Divergence(v);
    // The divergence is multiplied by dx below to give a velocity difference per cell. With dx =
    // 1/16 the limit of 1e-4 stands for a divergence of 0.0016.
    double worst = 0.0;
    for (double d : div) {
        worst = std::max(worst, std::abs(d));
    }
    // Flux imbalance per cell relative to the lid speed. The 16-bit storage of u and v bounds
    // it from below (half an ulp on four faces); the flow of two steps is still slow enough.
    EXPECT_LT(worst * s.m_Data.m_fDx, 1e-4);
    RecordProperty("flux_imbalance", std::to_string(worst * s.m_Data.m_fDx));
}

TEST_F(NavierStokes2DGLTest, LostDeviceKeepsVelocityTracerAndObstacles) {
    Load(WriteScene("lost.nsc", 16, [](NS2DFile& f) {
        f.scenario = 1;
        f.obstacles.assign(18 * 18 * 4, 0.0f);
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 18; ++x) {
                const bool frame = x == 0 || y == 0 || x == 17 || y == 17;
                // Cell (5, 5) is an obstacle that a plain frame would not contain, so finding it
                // later proves that the file's obstacles were kept.
                f.obstacles[(std::size_t(y) * 18 + x) * 4] = frame || (x == 5 && y == 5);
            }
        }
    }));
    NavierStokes2D& s = Solver();
    // A few steps under the moving lid give fields that differ from a fresh start; otherwise a
    // plain reset would pass as well.
    Step(s, 4);
    std::vector<float> before, tracerBefore, after, tracerAfter, p;
    ASSERT_EQ(s.GetVelocity(before), S_OK);
    ASSERT_EQ(s.GetTracer(tracerBefore), S_OK);
    s.OnLostDevice(true);
    ASSERT_EQ(s.OnResetDevice(), S_OK);
    ASSERT_EQ(s.GetVelocity(after), S_OK);
    ASSERT_EQ(s.GetTracer(tracerAfter), S_OK);
    ASSERT_EQ(s.GetPressure(p), S_OK);
    // Exact equality is meant: saving and restoring must not round the values again.
    EXPECT_EQ(after, before);
    EXPECT_EQ(tracerAfter, tracerBefore);
    // The pressure is not carried over a lost device; it starts again from zero.
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(s.m_Data.IsObstacle(5, 5)) << "the file's obstacle survives";

    // A device re-creation (lost, destroyed, created, reset) keeps the file's obstacles too.
    s.OnLostDevice(true);
    s.OnDestroyDevice();
    ASSERT_EQ(s.OnCreateDevice(device()), S_OK);
    ASSERT_EQ(s.OnResetDevice(), S_OK);
    EXPECT_TRUE(s.m_Data.IsObstacle(5, 5));
    // The free neighbour rules out a grid that merely came back with every cell set.
    EXPECT_FALSE(s.m_Data.IsObstacle(6, 5));

    // Reset sets the clock and the step counter back but leaves the obstacles, which belong to the
    // scene and not to the flow.
    ASSERT_EQ(s.Reset(), S_OK);
    EXPECT_EQ(s.m_iStepCount, 0);
    EXPECT_EQ(s.m_fTime, 0.0f);
    EXPECT_TRUE(s.m_Data.IsObstacle(5, 5));
    Step(s, 1);
}

TEST_F(NavierStokes2DGLTest, AdaptiveStepShrinksForFlowAlongOneAxis) {
    Load(WriteScene("adaptive.nsc", 16, [](NS2DFile& f) {
        f.scenario = 3;
        f.U0 = 4.0f;
        f.adaptive = 1;
        f.tau = 0.5f;
    }));
    NavierStokes2D& s = Solver();
    Step(s, 1);
    EXPECT_NEAR(s.m_fVelocityMax[0], 4.0f, 1e-2);
    // v is exactly 0, so a limit of the form dy / |v| must be left out or guarded; the step has to
    // come from x alone.
    EXPECT_EQ(s.m_fVelocityMax[1], 0.0f);
    const float dx = 1.0f / 16.0f;
    // The convective limit is (1/16)/4 = 0.015625 and the viscous one 50/512, about 0.098. The
    // smaller one times tau = 0.5 gives 0.0078125.
    const float expected = 0.5f * std::min(dx / 4.0f, 100.0f / 2.0f / (2.0f / (dx * dx)));
    EXPECT_NEAR(s.m_Data.m_fDt, expected, 1e-3f * expected);

    // At rest the step stays as it is.
    Load(WriteScene("adaptiveRest.nsc", 16, [](NS2DFile& f) { f.adaptive = 1; }));
    const float dt = s.m_Data.m_fDt;
    Step(s, 2);
    EXPECT_EQ(s.m_Data.m_fDt, dt);

    // A blown-up field restarts from the initial velocity.
    std::vector<float> v = NavierStokes2D::InitialVelocity(18, 18, 0.0f, 0.0f);
    // A single u of 600 is enough to count as blown up, though the rest of the field is at rest.
    v[(5 * 18 + 5) * 4] = 600.0f;
    ASSERT_EQ(s.SetVelocity(v), S_OK);
    Step(s, 1);
    // A measured maximum would be 600 and 0; the 2 in both entries shows that the restart put its
    // own values there.
    EXPECT_EQ(s.m_fVelocityMax[0], 2.0f);
    EXPECT_EQ(s.m_fVelocityMax[1], 2.0f);
    std::vector<float> after;
    ASSERT_EQ(s.GetVelocity(after), S_OK);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float x) { return x == 0.0f; }));
}

TEST_F(NavierStokes2DGLTest, PressureBrushTurnsByQuarterTurns) {
    // A 2 x 1 brush (left 1, right 3) at the grid's centre.
    Load(WriteScene("brush.nsc", 16, [](NS2DFile& f) {
        f.brushPresent = true;
        f.brushWidth = 2;
        f.brushHeight = 1;
        f.brush = {1.0f, 3.0f};
        f.brushScale = 2.0f;
    }));
    NavierStokes2D& s = Solver();
    struct Case {
        int brush;
        std::vector<std::pair<int, int>> texels; // value 2 then 6
    };
    for (const Case& c : {Case{0, {{7, 7}, {8, 7}}}, Case{2, {{8, 7}, {7, 7}}}}) {
        // Each case starts from a fluid at rest with zero pressure, so what is read back comes
        // from the brush alone.
        ASSERT_EQ(s.Reset(), S_OK);
        ASSERT_EQ(s.BeginStep(), S_OK);
        ASSERT_EQ(s.SolvePressure(), S_OK);
        // The scale of 2 turns the brush values 1 and 3 into 2 and 6. Strengths 1 and 0.5 add up
        // to 1.5, which leaves 3 and 9 in the two texels. Brush 2 is half a turn and swaps them.
        ASSERT_EQ(s.InsertPressure(1.0f, c.brush, 0.5f, 0.5f), S_OK);
        // Overlapping brushes add up.
        ASSERT_EQ(s.InsertPressure(0.5f, c.brush, 0.5f, 0.5f), S_OK);
        std::vector<float> p;
        ASSERT_EQ(s.GetPressure(p), S_OK);
        ASSERT_EQ(s.EndStep(), S_OK);
        double sum = 0.0;
        for (float x : p) {
            sum += x;
        }
        // The sum over the whole grid, 1.5 * 2 * 4 = 12, shows that nothing was lost or drawn
        // outside the two texels.
        EXPECT_NEAR(sum, 1.5 * 2.0 * 4.0, 1e-4) << "brush " << c.brush;
        EXPECT_NEAR(p[c.texels[0].second * 18 + c.texels[0].first], 3.0, 1e-4)
            << "brush " << c.brush;
        EXPECT_NEAR(p[c.texels[1].second * 18 + c.texels[1].first], 9.0, 1e-4)
            << "brush " << c.brush;
    }
}

TEST_F(NavierStokes2DGLTest, ViewTargetsAreMadeOncePerSize) {
    Load(WriteScene("view.nsc", 16, [](NS2DFile& f) { f.scenario = 1; }));
    NavierStokes2D& s = Solver();
    Step(s, 2);
    gfx::Texture* a = nullptr;
    gfx::Texture* b = nullptr;
    for (int tool : {0, 1, 2, 3, 4}) {
        s.m_iTool = tool;
        for (bool arrows : {false, true}) {
            s.m_Data.m_bArrows = arrows;
            ASSERT_EQ(s.RenderView(&a, 18, 18), S_OK) << tool;
            const std::vector<std::uint32_t> px = readbackAs<std::uint32_t>(a);
            const bool drawn = std::any_of(px.begin(), px.end(),
                                           [](std::uint32_t c) { return (c & 0xFFFFFF) != 0; });
            EXPECT_TRUE(drawn || tool == 1) << "tool " << tool; // the pressure may be 0
        }
    }
    ASSERT_EQ(s.RenderView(&b, 18, 18), S_OK);
    EXPECT_EQ(a, b) << "the grid-sized view is the solver's own target";
    gfx::Texture* c = nullptr;
    gfx::Texture* d = nullptr;
    // A size other than the grid's needs another target, which the second call must find again
    // instead of making a new one.
    ASSERT_EQ(s.RenderView(&c, 40, 30), S_OK);
    ASSERT_EQ(s.RenderView(&d, 40, 30), S_OK);
    EXPECT_EQ(c, d);
    EXPECT_NE(c, a);
    // There is no view for tool 7: the call has to fail and leave the output pointer null.
    s.m_iTool = 7;
    gfx::Texture* none = nullptr;
    EXPECT_TRUE(FAILED(s.RenderView(&none, 18, 18)));
    EXPECT_EQ(none, nullptr);
    // Later tests use the same solver and should not inherit a tool that cannot be drawn.
    s.m_iTool = 0;
}

TEST_F(NavierStokes2DGLTest, SecondSolverRebuildLeavesTheSharedContext) {
    Load(WriteScene("first.nsc", 16, [](NS2DFile& f) { f.scenario = 1; }));
    // Plain pointers are enough here, since they only serve to recognise the shared objects later
    // and are never followed.
    clMemMan* pool = clClass::s_pMemMan.get();
    gfx::VertexBuffer* quad = clClass::s_pQuadVB.Get();
    {
        NavierStokes2D second;
        second.SetDevice(device());
        std::string error;
        // The grid of 8 cells differs from the first solver's 16, so the second one has to build
        // its resources anew while the first still uses the shared pool and quad.
        ASSERT_EQ(second.LoadData(WriteScene("second.nsc", 8, [](NS2DFile& f) {
                      f.scenario = 1;
                  }),
                                  &error),
                  S_OK)
            << error;
        EXPECT_EQ(clClass::s_pMemMan.get(), pool) << "the rebuild kept the shared pool";
        EXPECT_EQ(clClass::s_pQuadVB.Get(), quad) << "and the shared quad";
        Step(second, 2);
        second.OnLostDevice(false);
        second.OnDestroyDevice();
    }
    // The first solver must still run after the second has been torn down; releasing shared
    // objects along with the second would show here.
    Step(Solver(), 3);
    std::vector<float> v;
    ASSERT_EQ(Solver().GetVelocity(v), S_OK);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }));
}

TEST_F(NavierStokes2DGLTest, RefusedFileLeavesTheScene) {
    // Re = 321 serves as a mark: it would be lost if the refused file had replaced even part of
    // the scene.
    Load(WriteScene("keep.nsc", 16, [](NS2DFile& f) { f.Re = 321.0f; }));
    const auto bad = TempDir() / "bad.nsc";
    // Only the nine letters are written, without a closing zero or any data after them, so reading
    // breaks off in the header.
    std::ofstream(bad, std::ios::binary) << "NS2D_DATA";
    std::string error;
    EXPECT_TRUE(FAILED(Solver().LoadData(bad.string(), &error)));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Solver().m_Data.m_fRe, 321.0f);
    EXPECT_TRUE(Solver().IsReady());
}

TEST_F(NavierStokes2DGLTest, EmittersDrawIntoTheSolver) {
    Load(WriteScene("emit.nsc", 16, [](NS2DFile& f) {
        f.brushPresent = true;
        f.brushWidth = f.brushHeight = 3;
        // A brush of ones in a closed box at rest: nothing but the emitters can set this fluid in
        // motion.
        f.brush.assign(9, 1.0f);
    }));
    NavierStokes2D& s = Solver();
    NSProject project;
    project.m_bEmittersOn = true;
    project.SetEmitterCount(4);
    // One step would not do, because a newly seeded emitter makes its first draw at strength 0;
    // the later ones carry weight.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(s.BeginStep(), S_OK);
        ASSERT_EQ(s.SolvePressure(), S_OK);
        // The brushes go into the pressure after the solve and before UpdateVelocity, which turns
        // the pressure into motion. Drawn later, they would miss the velocity of this step.
        project.UpdateEmitters(s);
        ASSERT_EQ(s.UpdateVelocity(), S_OK);
        ASSERT_EQ(s.EndStep(), S_OK);
    }
    std::vector<float> v;
    ASSERT_EQ(s.GetVelocity(v), S_OK);
    float largest = 0.0f;
    for (float x : v) {
        ASSERT_TRUE(std::isfinite(x));
        largest = std::max(largest, std::abs(x));
    }
    EXPECT_GT(largest, 0.0f) << "the brushes stir the flow";
}

} // namespace
