// The Navier-Stokes project on the GPU: particles ride the solver's velocity, and the bundled
// sample runs with every view tool.
#include "projects/ParticleSystem2DNS.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "numerics/linalg/clClass.h"
#include "numerics/navierstokes/NS2DFile.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

namespace fs = std::filesystem;

class NSProjectUnderTest : public ParticleSystem2DNS {
public:
    using ParticleSystem2DNS::m_bEmbeddedRK;
    // Goes through m_iPositionIndex on each call, so a readback follows the index wherever a step
    // has left it; fetch the texture anew after each frame.
    gfx::Texture* CurrentPositions() const { return m_pPositionTexture[m_iPositionIndex]; }
};

// Binary mode keeps newline bytes from being translated on Windows. The stream is a temporary, so
// the file is flushed and closed when the statement ends, before a load opens it.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One project serves the whole suite, because creating its device objects is done once. Whatever a
// test sets stays set for the next one, so each test loads its own scene and then restarts and
// resets the particles before reading positions.
class ParticleSystem2DNSGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        // Taken from the working directory, so the tests have to be started from the folder that
        // holds samples.
        s_samples = (fs::current_path() / "samples").string();
        s_media = std::make_unique<particles::MediaFolder>();
        particles::MediaFolder::WriteBox(s_media->path() + "/Media/arrow.x", 1.0f, 0.2f, 0.2f);
        s_project = std::make_unique<NSProjectUnderTest>();
        s_project->SetParticleCount(8, 8);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        if (FAILED(s_project->OnCreateDevice(device(), &desc)) ||
            FAILED(s_project->OnResetDevice(device(), &desc))) {
            std::fprintf(stderr, "Navier-Stokes project: device creation failed\n");
        }
    }
    // Undoes the setup in reverse: the project gives up its device objects while the device still
    // exists, then the clClass context goes, and the base fixture ends last. The null check covers
    // a setup that stopped before the project was made.
    static void TearDownTestSuite() {
        if (s_project) {
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        clClass::ReleaseContext();
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    static std::vector<math::Vector4> Positions() {
        return readbackAs<math::Vector4>(s_project->CurrentPositions());
    }
    // Both times are zero: how far a particle moves depends on the step size alone and not on a
    // clock, which makes the expected distances exact.
    static void Frame() {
        s_project->SetAdvect(true);
        s_project->OnFrameMove(device(), 0.0, 0.0f);
    }
    static inline std::string s_samples;
    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<NSProjectUnderTest> s_project;
};

TEST_F(ParticleSystem2DNSGLTest, UniformStreamMovesParticlesOneCellPerStep) {
    // Free stream u = 1 on 16 x 16 cells: a step of h = 1 moves a particle by one cell (1/16).
    NS2DFile f;
    f.imax = f.jmax = 16;
    f.scenario = 3;
    f.U0 = 1.0f;
    f.dtbase = 0.001f;
    // 16 cells plus one border cell on each side give 18 per direction, with four floats per cell:
    // 1296 values.
    f.obstacles.assign(18 * 18 * 4, 0.0f);
    const std::string base = s_media->path() + "/uniform";
    // The .nsc must share the project's base name, since the load finds it by swapping the
    // extension.
    WriteBytes(base + ".nsc", SerializeNS2DFile(f));
    WriteBytes(base + ".nsp", NSProject().Serialize());
    ASSERT_TRUE(s_project->LoadProject((base + ".nsp").c_str()));
    // A project without a .nsc falls back to a field 126 wide, so 16 shows that the written scene
    // was really read.
    EXPECT_EQ(s_project->GetFieldSize().x, 16.0f);
    s_project->SetStepSize(1.0f);
    s_project->m_bEmbeddedRK = false;
    s_project->RestartParticles();
    s_project->ResetParticles();
    const std::vector<math::Vector4> before = Positions();
    Frame();
    const std::vector<math::Vector4> after = Positions();
    int moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // w is the remaining life and falls with each step, so a rise means the particle was
        // seeded again. Particles in the last cell are left out too: from x = 0.95 a step of
        // 0.0625 would end at 1.0125, outside the domain.
        if (after[i].w > before[i].w || before[i].x > 1.0f - 1.0f / 16.0f) {
            continue; // restarted
        }
        ++moved;
        EXPECT_NEAR(after[i].x - before[i].x, 1.0f / 16.0f, 1e-4f) << i;
        EXPECT_NEAR(after[i].y, before[i].y, 1e-5f) << i;
        EXPECT_NEAR(after[i].z, before[i].z, 1e-6f) << i;
    }
    // Without this the test would pass even if the loop had skipped all 64 particles.
    EXPECT_GT(moved, 40);
}

TEST_F(ParticleSystem2DNSGLTest, SampleChannelRunsAndEveryToolDraws) {
    const std::string nsp = s_samples + "/channel.nsp";
    ASSERT_TRUE(fs::exists(nsp)) << nsp;
    ASSERT_TRUE(s_project->LoadProject(nsp.c_str()));
    EXPECT_FLOAT_EQ(s_project->GetFieldAspect().x, 2.0f);
    EXPECT_EQ(s_project->GetSolver().m_Data.m_iTexW, 128);
    EXPECT_TRUE(s_project->GetSolver().m_Data.IsObstacle(32, 19)) << "the sample's disc";
    s_project->RestartParticles();
    s_project->ResetParticles();
    s_project->SetMiniWindow(true);
    for (int tool = 0; tool < 5; ++tool) {
        // Set on the solver directly because the dialog's list has just three entries, 0 to 2;
        // this way tools 3 and 4 are drawn as well. Each pass also advances the flow by a frame,
        // so five have run when the velocity is read below.
        s_project->GetSolver().m_iTool = tool;
        Frame();
        ASSERT_NE(s_project->GetViewTexture(), nullptr) << "tool " << tool;
        const std::vector<std::uint32_t> px = readbackAs<std::uint32_t>(s_project->GetViewTexture());
        // The mask drops the top byte, so an opaque black image (0xFF000000) still counts as
        // empty.
        EXPECT_TRUE(std::any_of(px.begin(), px.end(),
                                [](std::uint32_t c) { return (c & 0xFFFFFF) != 0; }))
            << "tool " << tool;
    }
    std::vector<float> v;
    ASSERT_EQ(s_project->GetSolver().GetVelocity(v), S_OK);
    float inflow = 0.0f;
    for (float x : v) {
        ASSERT_TRUE(std::isfinite(x));
    }
    // Row 10, column 5 of a grid 128 wide with four floats per cell: (1280 + 5) * 4 = 5140, the
    // first component of that cell.
    inflow = v[(10 * 128 + 5) * 4]; // u near the inlet's upper half
    EXPECT_GT(inflow, 0.1f) << "the inflow has entered the channel";
    for (const math::Vector4& p : Positions()) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    s_project->SetMiniWindow(false);

    // A device reset: the project gives every default-pool object back (the strict check
    // refuses a reset while any lives) and the flow continues afterwards.
    std::vector<float> before;
    ASSERT_EQ(s_project->GetSolver().GetVelocity(before), S_OK);
    s_project->OnLostDevice();
    device()->SetStrictReset(true);
    const HRESULT reset = device()->Reset(device()->GetPresentParameters());
    // Listed before the result is checked, so a refused reset names the objects that caused it.
    for (const std::string& live : device()->DescribeLiveDefaultPoolResources()) {
        ADD_FAILURE() << "alive at reset: " << live;
    }
    EXPECT_EQ(reset, S_OK);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    ASSERT_EQ(s_project->OnResetDevice(device(), &desc), S_OK);
    std::vector<float> after;
    ASSERT_EQ(s_project->GetSolver().GetVelocity(after), S_OK);
    // Exact comparison of floats is intended: the values must come back bit for bit, and
    // OnResetDevice must not advance the flow.
    EXPECT_EQ(after, before) << "the velocity survives the reset";
    Frame();
    ASSERT_EQ(s_project->GetSolver().GetVelocity(after), S_OK);
    EXPECT_NE(after, before) << "and the simulation goes on";
}

} // namespace
