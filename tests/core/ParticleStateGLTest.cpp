// The particle state on the GPU against CPU references, on 8 x 8 particles: seeding, the
// integration schemes through analytic fields, lifetimes, the ping-pong indices, directions,
// device resets, colours, the alignment views and the stream-line texture.
#include "platform/os/Rand.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cmath>
#include <fstream>

namespace particles {
namespace {

using math::Vector3;
using math::Vector4;

// Runs the particle passes on a device and compares the textures read back with the same
// arithmetic done on the CPU. A test sets the field, scheme and switches on the project, calls
// Reseed to seed the particles and get the records behind them, then advances with Step or
// OnFrameMove and reads the result through Current. A step swaps the position and direction
// indices, so textures have to be looked up again afterwards. SetUp restores the common settings
// but not the particle count, structure sizes or start geometry, so a test that changes those puts
// them back itself.
class ParticleState : public ParticleGLTest {
protected:
    void SetUp() override {
        ParticleGLTest::SetUp();
        TestProject* p = project();
        p->SetAdvect(false);
        p->SetDrawMode(0);
        p->SetAlignedSprites(false);
        p->SetShadedPoints(false);
        p->SetSampleMatrix(math::MatrixIdentity());
        // Twenty steps of this size make a path time of 1.0, which the scheme test relies on.
        p->m_fStepSize = 0.05f;
        p->scheme = Scheme::Euler;
        p->field = AnalyticField{};
        // With a lifetime of 500 a step costs 1/500 = 0.002 of life. Twenty steps use 0.04, far
        // below the shortest seeded life of about 0.6, so particles do not respawn unless a test
        // shortens the lifetime.
        p->SetParticleParameters(50, 255, 500);
        p->SetRandomStart(true);
    }
    /// Reseeds from a known rand state and returns the start records drawn.
    static std::vector<math::Float16> Reseed(unsigned seed) {
        // The rand state is set twice: the first run feeds ResetParticles, the second replays the
        // same numbers for SeedRandom. The records match only while ResetParticles draws its seeds
        // before anything else.
        os::srand(seed);
        project()->ResetParticles();
        os::srand(seed);
        // The count is fixed at 64, so the returned records fit the 8 x 8 texture and no other
        // size.
        return SeedRandom(64, project()->GetLifetimeVariance());
    }
    static gfx::Texture* Current() {
        return project()->m_pPositionTexture[project()->m_iPositionIndex];
    }
};

TEST_F(ParticleState, RandomSeedingMatchesTheRandSequenceThroughTheSampleMatrix) {
    // Each axis has its own scale and offset, so swapped axes or a wrong order of scaling and
    // translation would show. The point (0.5, 0.5, 0.5) goes to (1.25, 0.5, 4.25).
    const math::Matrix sample =
        math::MatrixScaling(2.0f, 3.0f, 0.5f) * math::MatrixTranslation(0.25f, -1.0f, 4.0f);
    project()->SetSampleMatrix(sample);
    const auto start = Reseed(7);
    const auto expected = InitialPositions(start, sample);
    const auto got = positions(Current());
    // This stops the test on a size mismatch, because the loop indexes both arrays with the size
    // of one.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-6f) << i;
        EXPECT_NEAR(got[i].z, expected[i].z, 1e-6f) << i;
        EXPECT_FLOAT_EQ(got[i].w, expected[i].w) << i;
        // The life factor is 1 plus or minus the variance of 0.4. The slack of 1e-3 covers
        // rounding to half precision, whose spacing near 1.4 is about 0.001.
        EXPECT_GE(got[i].w, 0.6f - 1e-3f);
        EXPECT_LE(got[i].w, 1.4f + 1e-3f);
    }
    // The initial colours come from the same sequence, after the seeds.
    os::srand(7);
    // The result is dropped on purpose: the call moves the rand state past the 64 seeds, so that
    // RandomColors starts at the number the project used for its first colour.
    SeedRandom(64, project()->GetLifetimeVariance());
    const auto colors = RandomColors(64);
    const auto gotColors = readbackAs<std::uint32_t>(project()->m_pColorTexture);
    EXPECT_EQ(gotColors, colors);
}

TEST_F(ParticleState, LatticeSeedingFillsAFourCubedGrid) {
    project()->SetRandomStart(false);
    os::srand(3);
    project()->ResetParticles();
    os::srand(3);
    // Both sides replay the rand state, but only x, y and z are compared below; the w values of
    // the lattice are left out.
    const auto expected = InitialPositions(SeedLattice(64, 0.4f), math::MatrixIdentity());
    const auto got = positions(Current());
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(Vector3(got[i]), Vector3(expected[i])) << i;
        for (float c : {got[i].x, got[i].y, got[i].z}) {
            // The four grid values per axis are 0, 1/3, 2/3 and 1, so three times a coordinate is
            // close to a whole number. Half precision stores 1/3 as about 0.33325, which gives
            // 0.99976 and stays inside the tolerance.
            const float k = c * 3.0f;
            EXPECT_NEAR(k, std::round(k), 1e-3f) << "coordinate " << c << " of " << i;
        }
    }
    // The second particle differs from the first in z, so z runs innermost. The expected 1/3 goes
    // through half precision and back, which is what makes an exact comparison possible.
    EXPECT_EQ(Vector3(got[1]), Vector3(0, 0, math::Float16To32(math::Float32To16(1.0f / 3))));
}

TEST_F(ParticleState, LatticesOfFewerThanEightParticlesStayInTheCube) {
    project()->SetRandomStart(false);
    // Below eight particles the whole cube root is 1, so a grid spacing of 1 / (n - 1) would
    // divide by zero.
    const struct { int w, h; } sizes[] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}};
    for (const auto& c : sizes) {
        project()->SetParticleCount(c.w, c.h);
        // The rand state is set after the resize, so numbers drawn while resizing cannot shift the
        // sequence that the reset uses.
        os::srand(8);
        project()->ResetParticles();
        os::srand(8);
        const auto expected =
            InitialPositions(SeedLattice(c.w * c.h, 0.4f), math::MatrixIdentity());
        const auto got = positions(Current());
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(Vector3(got[i]), Vector3(expected[i])) << c.w << "x" << c.h << " " << i;
            for (float v : {got[i].x, got[i].y, got[i].z}) {
                // A NaN coordinate fails here as well, because both comparisons are then false.
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
            }
        }
    }
    EXPECT_EQ(Vector3(positions(Current())[0]), Vector3(0.0f, 0.5f, 0.5f)); // 4 x 1: x = 0, 1/3 ..
    // Other tests index 64 particles and SetUp does not set the count.
    project()->SetParticleCount(8, 8);
}

struct SchemeCase {
    Scheme scheme;
    float tolerance; // against the exact path after 20 steps
};

std::string SchemeCaseName(const ::testing::TestParamInfo<SchemeCase>& param) {
    static const char* const names[] = {"Euler", "RungeKutta32", "RungeKutta32Error",
                                        "RungeKutta4"};
    // The scheme value is the index, so the names must stay in the order of the Scheme
    // enumerators. The test framework needs them unique and made of letters, digits or
    // underscores.
    return names[int(param.param.scheme)];
}

class ParticleSchemes : public ParticleState, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(ParticleSchemes, StepsMatchTheCpuSchemeAndTheExactRotation) {
    const SchemeCase c = GetParam();
    TestProject* p = project();
    p->scheme = c.scheme;
    p->field.kind = AnalyticField::Kind::Rotation;
    p->field.omega = 2.0f;
    p->SetShadedPoints(true); // directions are written too
    Reseed(11);
    // The CPU run starts from the texture itself rather than from computed seeds, so both sides
    // begin with identical values and later differences come from the stepping.
    std::vector<Vector4> cpu = positions(Current());
    const std::vector<Vector4> start = cpu;
    const auto startRecords = positions(Current()); // lifetimes are long: no respawn here
    int index = p->m_iPositionIndex;
    int direction = p->m_iDirectionIndex;
    std::vector<Vector4> dirs(64);
    for (int step = 0; step < 20; ++step) {
        Step();
        // The indices alternate between 0 and 1. A pass must not read the texture it writes, so
        // each step has to change both.
        EXPECT_EQ(p->m_iPositionIndex, 1 - index) << "position index after step " << step;
        EXPECT_EQ(p->m_iDirectionIndex, 1 - direction) << "direction index after step " << step;
        index = p->m_iPositionIndex;
        direction = p->m_iDirectionIndex;
        for (std::size_t i = 0; i < 64; ++i) {
            const Particle next = Advance(p->field, c.scheme, cpu[i], startRecords[i],
                                          math::MatrixIdentity(), 0.05f, 500.0f);
            cpu[i] = next.position;
            if (c.scheme == Scheme::RungeKutta32Error) {
                // The life is counted from the start value instead of being taken from the result
                // of Advance: start.w - 0.002 after the first step and start.w - 0.04 after the
                // twentieth.
                cpu[i].w = start[i].w - float(step + 1) / 500.0f; // the life put back
            }
            // Each step overwrites the directions, so the last step's values remain, matching the
            // current direction texture read after the loop.
            dirs[i] = next.direction;
        }
    }
    const auto gpu = positions(Current());
    const auto gpuDirs = positions(p->m_pDirectionTexture[p->m_iDirectionIndex]);
    for (std::size_t i = 0; i < 64; ++i) {
        const Vector3 exact = p->field.ExactPath(Vector3(start[i]), 20 * 0.05f);
        // Two comparisons separate two kinds of error. The tight one against the CPU run checks
        // that the shader does the same arithmetic; the one against the exact path below allows
        // for the truncation error of the scheme.
        EXPECT_NEAR(gpu[i].x, cpu[i].x, 2e-5f) << i;
        EXPECT_NEAR(gpu[i].y, cpu[i].y, 2e-5f) << i;
        EXPECT_NEAR(gpu[i].z, cpu[i].z, 2e-5f) << i;
        EXPECT_NEAR(gpu[i].w, cpu[i].w, 1e-4f) << i;
        EXPECT_NEAR(math::Vec3Length(Vector3(gpu[i]) - exact), 0.0f, c.tolerance) << i;
        EXPECT_NEAR(gpuDirs[i].x, dirs[i].x, 1e-3f) << i;
        EXPECT_NEAR(gpuDirs[i].y, dirs[i].y, 1e-3f) << i;
        EXPECT_NEAR(gpuDirs[i].w, dirs[i].w, 1e-3f) << i;
    }
}

// The bounds shrink as the schemes get more accurate. At an angular speed of 2, an Euler step
// lengthens the radius by sqrt(1 + 0.1 * 0.1), about 0.5 percent, which adds up to roughly 10
// percent over 20 steps.
INSTANTIATE_TEST_SUITE_P(Schemes, ParticleSchemes,
                         ::testing::Values(SchemeCase{Scheme::Euler, 0.08f},
                                           SchemeCase{Scheme::RungeKutta32, 2e-3f},
                                           SchemeCase{Scheme::RungeKutta32Error, 2e-3f},
                                           SchemeCase{Scheme::RungeKutta4, 1e-4f}),
                         SchemeCaseName);

TEST_F(ParticleState, ParticlesReturnToTheirStartWhenTheirLifeRunsOut) {
    TestProject* p = project();
    p->field.uniform = Vector3(1.0f, 0.0f, 0.0f);
    // Each step now costs 1/4 of life. The shortest factor, 0.6, is used up in the third step and
    // the longest, 1.4, in the sixth, so eight steps see every particle return.
    p->SetParticleParameters(50, 255, 4); // four steps of life at factor 1
    const auto start = Reseed(5);
    const auto initial = InitialPositions(start, math::MatrixIdentity());
    std::vector<Vector4> cpu = positions(Current());
    for (int step = 0; step < 8; ++step) {
        Step();
        for (std::size_t i = 0; i < 64; ++i) {
            cpu[i] = Advance(p->field, Scheme::Euler, cpu[i], initial[i], math::MatrixIdentity(),
                             0.05f, 4.0f)
                         .position;
        }
    }
    const auto gpu = positions(Current());
    int respawned = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(gpu[i].x, cpu[i].x, 1e-5f) << i;
        EXPECT_NEAR(gpu[i].w, cpu[i].w, 1e-5f) << i;
        // Without a return a particle ends 8 * 0.05 = 0.40 to the right of its start. One that
        // falls short of 0.35 has been set back; the comparison adds 0 or 1 to the count.
        respawned += gpu[i].x < initial[i].x + 0.05f * 7 - 1e-4f;
    }
    EXPECT_GT(respawned, 0); // every particle lives 3 to 6 steps
}

TEST_F(ParticleState, PausedProjectAdvancesOnceWhenDirectionsAreAsked) {
    TestProject* p = project();
    p->field.uniform = Vector3(0.0f, 1.0f, 0.0f);
    Reseed(2);
    p->OnFrameMove(device(), 0, 0); // paused, no directions needed
    const auto before = positions(Current());
    // The counter may already have advanced, so the checks below use differences from this value.
    const int calls = p->advectCalls;
    p->SetShadedPoints(true);
    p->OnFrameMove(device(), 0, 0);
    // The first frame serves the request; this second one must leave the field alone, or a paused
    // project would keep moving.
    p->OnFrameMove(device(), 0, 0);
    EXPECT_EQ(p->advectCalls, calls + 1);
    const auto after = positions(Current());
    // Writing the directions also moves the particles by one step: speed 1 times 0.05 along y.
    EXPECT_NEAR(after[0].y - before[0].y, 0.05f, 1e-6f);

    // With only structures drawn, a pending request does not run the field every frame.
    p->SetDrawMode(1);
    // The flag is set by hand so that both frames below see an open request, and only the draw
    // mode can hold the field back.
    p->m_bAdvectPending = true;
    p->OnFrameMove(device(), 0, 0);
    p->OnFrameMove(device(), 0, 0);
    EXPECT_EQ(p->advectCalls, calls + 1);
}

TEST_F(ParticleState, ResetKeepsThePositionsAndRestoresTheInitialColours) {
    TestProject* p = project();
    p->field.uniform = Vector3(0.1f, 0.0f, 0.0f);
    Reseed(9);
    const auto colors = readbackAs<std::uint32_t>(p->m_pColorTexture);
    for (int i = 0; i < 3; ++i) {
        Step();
    }
    const auto moved = positions(Current());
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    // Default-pool resources have to be released before a Direct3D 9 style Reset can succeed, so
    // the order is release, reset, create again.
    p->OnLostDevice();
    ASSERT_TRUE(SUCCEEDED(device()->Reset(device()->GetPresentParameters())));
    ASSERT_TRUE(SUCCEEDED(p->OnResetDevice(device(), &desc)));
    // Equality is exact: the moved positions have to be carried across the reset, not seeded or
    // integrated anew.
    EXPECT_EQ(positions(Current()), moved);
    EXPECT_EQ(readbackAs<std::uint32_t>(p->m_pColorTexture), colors);
    // With the request open, the next frame that needs directions runs the field even while the
    // project is paused.
    EXPECT_TRUE(p->m_bAdvectPending);
}

TEST_F(ParticleState, BadParticleCountsAreRefusedOrClampedWithoutACrash) {
    TestProject* p = project();
    const struct {
        int w, h, expectW, expectH;
    } cases[] = {{0, 8, 8, 8}, {-3, 8, 8, 8}, {8, -1, 8, 8}, {1 << 20, 1 << 20, 8, 8},
                 {6, 5, 4, 4}, {1, 1, 1, 1},  {3, 1, 2, 1},  {8, 8, 8, 8}};
    // A refused size keeps the one before it, so the four refused cases come first, while the size
    // is still 8 x 8. Accepted sizes round each side down to a power of two: 6 x 5 becomes 4 x 4.
    for (const auto& c : cases) {
        p->SetParticleCount(c.w, c.h);
        int size[2];
        p->GetParticleTextureSize(size);
        EXPECT_EQ(size[0], c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(size[1], c.expectH) << c.w << "x" << c.h;
        EXPECT_EQ(p->GetParticleVertexCount(), size[0] * size[1]);
        // The state stays usable: one frame runs and draws.
        Step();
        p->RenderParticles(device());
    }
    // A one-row texture has all its points in the second buffer.
    p->SetParticleCount(4, 1);
    EXPECT_EQ(p->m_pParticleVB[0].Get(), nullptr);
    ASSERT_NE(p->m_pParticleVB[1].Get(), nullptr);
    // Four points at 12 bytes each, the size of three floats.
    EXPECT_EQ(p->m_pParticleVB[1]->GetSize(), 4u * 12u);
    // Neither extreme total has its resulting size checked. The test asks that the calls return
    // and that the next ordinary resize works.
    p->SetParticleCountTotal(-7);
    p->SetParticleCountTotal(0x7FFFFFFF);
    p->SetParticleCount(8, 8);
    EXPECT_EQ(p->GetParticleCount(), 64);
}

TEST_F(ParticleState, AlignmentPicksTheAtlasViewOfEachDirection) {
    TestProject* p = project();
    // With four views, u and v advance in quarters, as the expected values below show.
    p->SetAtlasViewCount(4);
    p->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    // Directions written by hand into the current direction target: towards the viewer (-z),
    // across the screen to the right (+x), away (+z), and up (+y), each at speed 1.
    const Vector4 dirs[4] = {{0, 0, -1, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 0.5f}};
    // The 60 texels not under test hold an ordinary unit direction.
    std::vector<Vector4> texels(64, Vector4(1, 0, 0, 1));
    for (int i = 0; i < 4; ++i) {
        texels[std::size_t(i)] = dirs[i];
    }
    // UpdateSurface copies from system memory to the default pool, hence the staging texture.
    auto source = upload(8, 8, gfx::Format::A32B32G32R32F, texels, 0, gfx::Pool::SystemMem);
    gfx::Ref<gfx::Surface> from, to;
    source->GetSurfaceLevel(0, from.Put());
    p->m_pDirectionTexture[p->m_iDirectionIndex]->GetSurfaceLevel(0, to.Put());
    ASSERT_TRUE(SUCCEEDED(device()->UpdateSurface(from, nullptr, to, nullptr)));
    device()->SetStreamSource(0, nullptr, 0, 0);
    p->BindQuad(device());
    p->PreProcessAlignment(device());
    const auto a = positions(p->m_pAlignTexture);
    // (u of the column, v of the row's top, cos, sin of the screen turn); N = 4.
    const Vector4 expected[4] = {{0.0f, 0.75f, 1, 0},   // column 0 (facing), row 0
                                 {0.5f, 0.75f, 1, 0},   // column 2 (in the plane), points right
                                 {0.75f, 0.75f, 1, 0},  // the last column, nearly away
                                 {0.5f, 0.25f, 0, -1}}; // in the plane, up; half length: row 2
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(a[std::size_t(i)].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(a[std::size_t(i)].y, expected[i].y, 1e-6f) << i;
        // Directions 0 and 2 lie along the view axis. They have no length on the screen and so no
        // defined turn; only their atlas cell is checked.
        if (i != 0 && i != 2) {
            EXPECT_NEAR(a[std::size_t(i)].z, expected[i].z, 1e-5f) << i;
            EXPECT_NEAR(a[std::size_t(i)].w, expected[i].w, 1e-5f) << i;
        }
    }
}

TEST_F(ParticleState, ShadedPointsColourAndSwitchingOffRestoresTheInitialColours) {
    TestProject* p = project();
    // A uniform field gives all particles the same direction, which is why a single lit colour is
    // expected later.
    p->field.uniform = Vector3(1.0f, 0.0f, 0.0f);
    Reseed(4);
    const auto initial = readbackAs<std::uint32_t>(p->m_pColorTexture);
    p->SetShadedPoints(true);
    ASSERT_NE(p->m_pReflectTexture.Get(), nullptr);
    // The address is kept to show that a repeated switch-on does not build a second table.
    gfx::Texture* table = p->m_pReflectTexture;
    p->SetShadedPoints(true); // repeated: the same table
    EXPECT_EQ(p->m_pReflectTexture.Get(), table);
    Step();
    const auto lit = readbackAs<std::uint32_t>(p->m_pColorTexture);
    EXPECT_NE(lit, initial);
    for (std::uint32_t c : lit) {
        EXPECT_EQ(c >> 24, 0xFFu); // opaque
        EXPECT_EQ(c, lit[0]);      // one direction, one colour
    }
    p->SetShadedPoints(false);
    EXPECT_EQ(p->m_pReflectTexture.Get(), nullptr);
    EXPECT_EQ(readbackAs<std::uint32_t>(p->m_pColorTexture), initial);
}

TEST_F(ParticleState, StreamLinesFillOneCellPerStep) {
    TestProject* p = project();
    p->field.uniform = Vector3(0.5f, 0.25f, 0.0f);
    p->SetDrawMode(1);
    p->SetStructureCount(2, 3);
    p->SetStructureLength(5); // a = 3, r = 2: cells (0,0) (1,0) (2,0) (0,1) (1,1)
    ASSERT_NE(p->m_pLinePositionTexture.Get(), nullptr);
    // Two structures per row times a = 3 cells gives the width of 6; three rows times r = 2 cells
    // gives the height of 6.
    EXPECT_EQ(p->m_iLineTextureWidth, 6);
    EXPECT_EQ(p->m_iLineTextureHeight, 6);
    // The marker value lies outside any position the lines can reach, so a texel that still holds
    // it was not written.
    std::vector<Vector4> sentinel(36, Vector4(-7.0f));
    auto stage = upload(6, 6, gfx::Format::A32B32G32R32F, sentinel, 0, gfx::Pool::SystemMem);
    gfx::Ref<gfx::Surface> from;
    stage->GetSurfaceLevel(0, from.Put());
    device()->UpdateSurface(from, nullptr, p->m_pLinePositionSurface, nullptr);
    const int calls = p->structureCalls;
    p->OnFrameMove(device(), 0, 0);
    EXPECT_EQ(p->structureCalls, calls + 1);
    const auto seeds = ParticleSystem::BuildStructureSeeds(6, false);
    const auto lines = positions(p->m_pLinePositionTexture);
    for (int k = 0; k < 5; ++k) {
        // Each cell is a block of 2 x 3 texels, one for each structure. Step k = 4 is in cell (1,
        // 1), whose first texel is (2, 3).
        const int cellX = (k % 3) * 2, cellY = (k / 3) * 3;
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 2; ++i) {
                const Vector4 s = seeds[std::size_t(j * 2 + i)];
                const Vector4 got = lines[std::size_t((cellY + j) * 6 + cellX + i)];
                // Cell k holds the position after k steps, so cell 0 holds the seeds and cell 4
                // lies 0.05 * 0.5 * 4 = 0.1 further in x.
                EXPECT_NEAR(got.x, s.x + 0.05f * 0.5f * k, 1e-5f) << k << " " << i << "," << j;
                EXPECT_NEAR(got.y, s.y + 0.05f * 0.25f * k, 1e-5f) << k << " " << i << "," << j;
                EXPECT_NEAR(got.z, s.z, 1e-6f);
            }
        }
    }
    // The sixth cell is not a step: untouched.
    EXPECT_EQ(lines[std::size_t(3 * 6 + 4)], Vector4(-7.0f));
    // Lazy lines: integrated again only when something marks them dirty.
    p->SetLazyLines(true);
    p->OnFrameMove(device(), 0, 0);
    EXPECT_EQ(p->structureCalls, calls + 1);
    p->RenderStructures(device());
    p->SetStructureLength(0);
    EXPECT_EQ(p->m_pLinePositionTexture.Get(), nullptr);
    p->RenderStructures(device()); // nothing to draw, no draw calls with no buffer
    // Lazy mode and the structure count are not part of SetUp, so they are put back here.
    p->SetLazyLines(false);
    p->SetStructureCount(0, 0);
}

TEST_F(ParticleState, TransferFunctionRoundTripsThroughItsTexture) {
    TestProject* p = project();
    for (int i = 0; i < 256; ++i) {
        // The four channels follow different patterns, so swapped channels would show. Entry 40
        // has alpha 215, red 40, green 280 & 255 = 24 and blue 3.
        p->m_Palette[std::size_t(i)] = math::ColorARGB(255 - i, i, (i * 7) & 0xFF, 3);
    }
    const auto palette = p->m_Palette;
    ASSERT_TRUE(SUCCEEDED(p->UploadTransferFunction()));
    // Clearing the CPU copy ensures that a match below comes from the texture.
    p->m_Palette.fill(0);
    ASSERT_TRUE(SUCCEEDED(p->ReadBackTransferFunction()));
    EXPECT_EQ(p->m_Palette, palette);
}

} // namespace
} // namespace particles

namespace particles {
namespace {

/// A text .x cube from `lo` to `hi` with four vertices of its own on each face (24 in all),
/// as a mesh with per-face normals stores them.
void WriteFacetedCube(const std::string& path, Vector3 lo, Vector3 hi) {
    std::ofstream f(path);
    f << "xof 0303txt 0032\nMesh cube {\n 24;\n";
    // The bits of a corner number choose lo or hi: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
    // is (hi.x, lo.y, hi.z). Each of the 8 corners occurs on three faces.
    const int corners[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                               {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    int written = 0;
    for (const auto& face : corners) {
        for (int c : face) {
            f << " " << ((c & 1) ? hi.x : lo.x) << ";" << ((c & 2) ? hi.y : lo.y) << ";"
              << ((c & 4) ? hi.z : lo.z) << ";" << (++written == 24 ? ";" : ",") << "\n";
        }
    }
    f << " 12;\n";
    for (int q = 0; q < 6; ++q) {
        // A face becomes two triangles that share its first vertex. Face 1 has b = 4 and gives (4,
        // 5, 6) and (4, 6, 7).
        const int b = 4 * q;
        f << " 3;" << b << "," << b + 1 << "," << b + 2 << ";,\n";
        f << " 3;" << b << "," << b + 2 << "," << b + 3 << ";" << (q == 5 ? ";" : ",") << "\n";
    }
    f << "}\n";
}

TEST_F(ParticleState, StartGeometryTakesTheDistinctVerticesIntoTheUnitCube) {
    // The box is 4 x 2 x 0.5. Moving its low corner to the origin and dividing by the longest side
    // gives 1 x 0.5 x 0.125, which keeps the proportions.
    WriteFacetedCube("cube.x", Vector3(-2, -1, 0), Vector3(2, 1, 0.5f));
    TestProject* p = project();
    ASSERT_TRUE(p->SetStartGeometry("cube.x"));
    ASSERT_EQ(p->m_StartPositions.size(), 8u);
    ASSERT_NE(p->m_pStartGeometryMesh, nullptr);
    EXPECT_GE(p->m_nStartGeometrySubsets, 1u);
    Vector4 lo(1e9f, 1e9f, 1e9f, 0), hi(-1e9f, -1e9f, -1e9f, 0);
    for (const Vector4& v : p->m_StartPositions) {
        lo = Vector4(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z), 0);
        hi = Vector4(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z), 0);
        EXPECT_EQ(v.w, 0.0f);
    }
    EXPECT_EQ(Vector3(lo), Vector3(0, 0, 0));
    EXPECT_EQ(Vector3(hi), Vector3(1, 0.5f, 0.125f));
    // The matrix maps the mesh's corners to the same places.
    const Vector3 mapped = math::Vec3TransformCoord(Vector3(2, 1, 0.5f), p->m_mStartGeometry);
    EXPECT_NEAR(mapped.x, 1.0f, 1e-6f);
    EXPECT_NEAR(mapped.y, 0.5f, 1e-6f);
    EXPECT_NEAR(mapped.z, 0.125f, 1e-6f);

    // With random start off the particles start on those positions: the first eight exactly.
    p->SetRandomStart(false);
    os::srand(5);
    p->ResetParticles();
    const auto got = positions(Current());
    for (std::size_t i = 0; i < 8; ++i) {
        // These coordinates are 0, 0.125, 0.5 and 1, which half precision holds exactly, so no
        // tolerance is needed.
        EXPECT_EQ(Vector3(got[i]), Vector3(p->m_StartPositions[i])) << i;
    }

    // "Show Startup Positions" draws the mesh where its positions are: the unit square of the
    // view is the back buffer, so the box covers the upper half and nothing below it.
    p->SetSampleMatrix(math::MatrixIdentity());
    p->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    // This maps x to 2x - 1 and y to 1 - 2y, so y = 0 is the top edge and y = 0.5 the middle.
    // Depth becomes 0.5z + 0.25, which keeps the box inside the range 0 to 1.
    p->SetProjectionMatrix(math::MatrixScaling(2.0f, -2.0f, 0.5f) *
                           math::MatrixTranslation(-1.0f, 1.0f, 0.25f));
    auto drawGeometry = [&] {
        gfx::Ref<gfx::Surface> back;
        device()->GetBackBuffer(0, 0, back.Put());
        device()->SetRenderTarget(0, back);
        device()->SetRenderTarget(1, nullptr);
        // Without a depth surface nothing left from earlier passes can hide the mesh, and the
        // clear below needs just the colour target.
        device()->SetDepthStencilSurface(nullptr);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        p->RenderGeometry(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        return rgba;
    };
    auto lit = [&](const std::vector<std::uint8_t>& rgba, int x, int y) {
        const std::uint8_t* px = &rgba[std::size_t(4 * (y * int(kBackBufferSize) + x))];
        return px[0] + px[1] + px[2] + px[3] > 0; // the lit colour may be black: alpha counts
    };
    const int n = int(kBackBufferSize);
    std::vector<std::uint8_t> hidden = drawGeometry();
    // This pixel is at (0.5, 0.25) in the unit square, inside the box; the one at 3n/4 has y =
    // 0.75, below its edge at 0.5.
    EXPECT_FALSE(lit(hidden, n / 2, n / 4)); // not shown yet
    p->SetShowStartGeometry(true);
    std::vector<std::uint8_t> shown = drawGeometry();
    EXPECT_TRUE(lit(shown, n / 2, n / 4));
    EXPECT_FALSE(lit(shown, n / 2, 3 * n / 4));
    p->SetShowStartGeometry(false);

    // A missing or malformed mesh keeps the start geometry that was there.
    std::ofstream("broken.x") << "xof 0303txt 0032\nMesh broken {\n 3;\n 1;2;";
    // The second file announces three vertices and ends inside the first one.
    for (const char* bad : {"missing.x", "broken.x"}) {
        EXPECT_FALSE(p->SetStartGeometry(bad)) << bad;
        EXPECT_EQ(p->m_wstrStartGeometry, "cube.x") << bad;
        EXPECT_EQ(p->m_StartPositions.size(), 8u) << bad;
        EXPECT_NE(p->m_pStartGeometryMesh, nullptr) << bad;
    }

    // No path: back to the regular grid, the mesh released.
    EXPECT_TRUE(p->SetStartGeometry(nullptr));
    EXPECT_TRUE(p->m_StartPositions.empty());
    EXPECT_EQ(p->m_pStartGeometryMesh, nullptr);
    p->SetRandomStart(true);
}

} // namespace
} // namespace particles
