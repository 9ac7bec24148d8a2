// The multi-block project on llvmpipe: the box mesh it builds, the depth complexity of known
// layouts measured by its own pass (every hull face adds one layer), and the hulls drawn over
// the scene only while "Show Blocks" is on.
#include "platform/os/Modal.h"
#include "projects/ParticleSystemMultiBlock.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Gives the tests a way in: the using-declaration makes the inherited m_bShowBlocks public, and
// SpoilViewProj reaches the effect and its matrix handle from inside the derived class.
class BlockProject : public ParticleSystemMultiBlock {
public:
    using ParticleSystemMultiBlock::m_bShowBlocks;
    /// Leaves a useless view-projection on the particle effect, as an unrelated pass might.
    void SpoilViewProj() {
        // Scaling by zero sends every vertex to the origin, so all triangles lose their area. A
        // pass that kept this matrix would draw nothing and count 0 layers.
        m_pParticleEffect->SetMatrix(m_ParticleFx.mViewProj, math::MatrixScaling(0, 0, 0));
    }
};

struct Box {
    float x0, y0, z0, x1, y1, z1;
};

// The device, media folder and project are static and shared by the whole suite, so state a test
// changes on the project carries over to the next one. SetUp puts back the camera and
// m_bShowBlocks only; a test that changes anything else has to restore it itself.
class MultiBlockGLTest : public gltest::GLTest {
public:
    // Hides the base function of the same name, so the base is called explicitly, and first,
    // because the code below already needs device().
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        // One empty block file serves every box.
        std::ofstream out(s_media->path() + "/empty.blk", std::ios::binary);
        const std::uint32_t header[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.close();
        device()->GetDepthStencilSurface(s_depth.Put());
        s_project = std::make_unique<BlockProject>();
        s_project->SetParticleCount(4, 4);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // Creation must succeed before the reset is tried. The outcome is stored rather than
        // asserted, so that SetUp can fail each test with a clear message.
        s_created = SUCCEEDED(s_project->OnCreateDevice(device(), &desc)) &&
                    SUCCEEDED(s_project->OnResetDevice(device(), &desc));
    }
    // Runs in reverse order of the setup: the project goes through lost and then destroyed before
    // it is deleted, and the depth reference is dropped before the base tears down its part.
    static void TearDownTestSuite() {
        if (s_project) {
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        s_media.reset();
        s_depth = nullptr;
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_TRUE(s_created) << "device creation failed";
        // The pointer refers to a member of this fixture object, which GoogleTest creates anew for
        // each test, so TearDown has to clear it before the object dies.
        os::SetModal(&m_modal);
        // Looking along +z at the square -2..2 (64 pixels, 16 per unit), depth 0..1 from
        // z = -10 to 10.
        s_project->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
        s_project->SetProjectionMatrix(math::MatrixOrthoOffCenterLH(-2, 2, -2, 2, -10, 10));
        s_project->m_bShowBlocks = false;
    }
    // Makes the project let go of the surfaces BeginFrame gave it, then binds the back buffer and
    // the saved depth surface again, whatever targets the test left bound.
    void TearDown() override {
        os::SetModal(nullptr);
        s_project->ReleaseBackBufferSurfaces();
        gfx::Ref<gfx::Surface> backBuffer;
        device()->GetBackBuffer(0, 0, backBuffer.Put());
        device()->SetRenderTarget(0, backBuffer);
        device()->SetDepthStencilSurface(s_depth);
        GLTest::TearDown();
    }

    // Writes one line per box, six coordinates and then the block file, and loads the result.
    // Calls with the default name overwrite the same file. A failed ASSERT here returns from Load
    // only, not from the calling test.
    static void Load(const std::vector<Box>& boxes, const char* name = "boxes.mblock") {
        std::ostringstream text;
        for (const Box& b : boxes) {
            text << b.x0 << " " << b.y0 << " " << b.z0 << " " << b.x1 << " " << b.y1 << " " << b.z1
                 << " empty.blk\n";
        }
        const std::string path = s_media->path() + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before LoadProject opens it.
        std::ofstream(path) << text.str();
        ASSERT_TRUE(s_project->LoadProject(path.c_str()));
        ASSERT_EQ(s_project->GetBlocks().size(), boxes.size());
    }
    /// The back buffer, cleared to black with depth 1, and the frame's surfaces handed over as
    /// the application does.
    static void BeginFrame() {
        gfx::Ref<gfx::Surface> color, depth = s_depth;
        device()->GetBackBuffer(0, 0, color.Put());
        device()->SetRenderTarget(0, color);
        device()->SetDepthStencilSurface(depth);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0xFF000000u,
                        1.0f, 0);
        s_project->SetBackBufferSurfaces(depth, color);
    }
    /// Mean red of the back buffer over the pixels of x, y in [x0, x1) x [y0, y1) world units.
    static double MeanRed(float x0, float y0, float x1, float y1) {
        std::vector<std::uint8_t> rgba;
        EXPECT_TRUE(SUCCEEDED(device()->ReadBackBuffer(rgba)));
        const int px0 = int((x0 + 2) * 16), px1 = int((x1 + 2) * 16);
        // World y points up while rows count down, so y1 gives the first row. For y from -1.75 to
        // -1.25 the rows are (2 + 1.25) * 16 = 52 up to, but not including, 60.
        const int py0 = int((2 - y1) * 16), py1 = int((2 - y0) * 16); // row 0 is y = 2
        double sum = 0;
        int n = 0;
        for (int y = py0; y < py1; ++y) {
            for (int x = px0; x < px1; ++x) {
                // Pixels are four bytes with red first, and rows follow each other without
                // padding.
                sum += rgba[(std::size_t(y) * kBackBufferSize + x) * 4];
                ++n;
            }
        }
        // An empty rectangle yields 0 instead of a division by zero.
        return n ? sum / n : 0.0;
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<BlockProject> s_project;
    static inline bool s_created = false;
    static inline gfx::Ref<gfx::Surface> s_depth; ///< the back buffer's depth surface
    os::ScriptedModal m_modal;
};

struct LayoutCase {
    const char* what;
    std::vector<Box> boxes;
    // Expected count at the pixel covered by the most faces. Seen along z, a box adds its front
    // and back, while its sides are edge-on. Boxes side by side therefore stay at 2, and three
    // nested ones reach 6. The flat box still counts 2 although both faces share one depth. The
    // box at z = 20 has depth (20 + 10) / 20 = 1.5, so it is clipped.
    int layers;
};

// clang-format off
const LayoutCase kLayouts[] = {
    {"one box", {{-1, -1, 0, 1, 1, 1}}, 2},
    {"two boxes in line", {{-1, -1, 0, 1, 1, 1}, {-0.5f, -0.5f, 2, 0.5f, 0.5f, 3}}, 4},
    {"two boxes side by side", {{-1.5f, -1, 0, -0.5f, 1, 1}, {0.5f, -1, 0, 1.5f, 1, 1}}, 2},
    {"three nested boxes", {{-1.5f, -1.5f, -1.5f, 1.5f, 1.5f, 1.5f}, {-1, -1, -1, 1, 1, 1},
                            {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}}, 6},
    {"a box behind the far plane", {{-1, -1, 20, 1, 1, 21}}, 0},
    {"a box beside the view", {{5, 5, 0, 6, 6, 1}}, 0},
    {"a flat box", {{-1, -1, 0.5f, 1, 1, 0.5f}}, 2},
    {"no blocks", {}, 0},
};
// clang-format on

// One suite (one context, one project: compiling the particle effect is the slow part), the
// cases as tables.
TEST_F(MultiBlockGLTest, CountsTheHullFacesOverThePixelWithTheMost) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.what);
        Load(c.boxes);
        EXPECT_EQ(s_project->ComputeDepthComplexity(), c.layers);
    }
}

TEST_F(MultiBlockGLTest, TheFrameMoveMeasuresOnceUnderTheCurrentCameraAndStillDrawsAfterwards) {
    Load({{-1.8f, -1.8f, 0, -1.2f, -1.2f, 1}});
    // Whatever an earlier pass left on the effect, the measurement uses the camera of now.
    s_project->SpoilViewProj();
    s_project->m_bShowBlocks = true;
    s_project->SetAdvect(true);
    BeginFrame();
    // Nothing rebinds the back buffer between this call and OnFrameRender, so the measurement has
    // to put the frame's targets back itself for the colour check below to pass.
    s_project->OnFrameMove(device(), 0.0, 0.0f);
    EXPECT_TRUE(s_project->IsDepthComplexityComputed());
    EXPECT_EQ(s_project->GetDepthComplexity(), 2);
    s_project->OnFrameRender(device(), 0.0, 0.0f);
    // Two faces of white at alpha 0.2 over black: 1 - 0.8^2 = 0.36 of white.
    EXPECT_NEAR(MeanRed(-1.75f, -1.75f, -1.25f, -1.25f), 0.36 * 255, 6)
        << "the hulls land in the back buffer after the measurement";

    // Once per load: moving the camera away changes nothing until the next load.
    s_project->SetProjectionMatrix(math::MatrixOrthoOffCenterLH(10, 11, 10, 11, -10, 10));
    BeginFrame();
    s_project->OnFrameMove(device(), 0.0, 0.0f);
    // The box lies outside the new view, so a second measurement would give 0; a 2 here shows the
    // first result was kept.
    EXPECT_EQ(s_project->GetDepthComplexity(), 2);
    // The project outlives this test and SetUp does not touch this setting.
    s_project->SetAdvect(false);
}

TEST_F(MultiBlockGLTest, HullsShowOnlyWithShowBlocks) {
    Load({{-1.8f, -1.8f, 0, -1.2f, -1.2f, 1}});
    CDXUTCheckBox* pCheck =
        s_project->GetSettingsDialog().GetCheckBox(ParticleSystemMultiBlock::IDC_SHOW_BLOCKS);
    // SetUp turns the hulls off, and each event at the end of the loop flips the setting: off, on,
    // off. The last event leaves it on, which the next SetUp undoes.
    const double expected[3] = {0.0, 0.36 * 255, 0.0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        BeginFrame();
        s_project->OnFrameRender(device(), 0.0, 0.0f);
        EXPECT_NEAR(MeanRed(-1.75f, -1.75f, -1.25f, -1.25f), expected[i], 6);
        // Same height as the box but to its right, pixels 48 to 63 both ways. The clear colour
        // must be untouched there, hence the exact comparison.
        EXPECT_EQ(MeanRed(1.0f, -2.0f, 2.0f, -1.0f), 0.0) << "nothing beside the box";
        s_project->OnGUIEvent(0, ParticleSystemMultiBlock::IDC_SHOW_BLOCKS, pCheck);
    }
}

// An entry whose block file is missing is skipped without failing the load. The two kept boxes
// give 2 * 8 = 16 corners of 12 bytes and 2 * 36 = 72 indices of 2 bytes.
TEST_F(MultiBlockGLTest, ThreeEntriesWithOneMissingBuildSixteenCornersAndSeventyTwoIndices) {
    const std::string path = s_media->path() + "/three.mblock";
    std::ofstream(path)
        << "0 0 0 1 1 1 empty.blk\n1 0 0 2 1 1 missing.blk\n2 3 4 5 6 7 empty.blk\n";
    ASSERT_TRUE(s_project->LoadProject(path.c_str()));
    gfx::VertexBuffer* vb = s_project->GetBlockVertexBuffer();
    gfx::IndexBuffer* ib = s_project->GetBlockIndexBuffer();
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(vb->GetSize(), 16u * 12u);
    EXPECT_EQ(ib->GetFormat(), gfx::Format::Index16);
    EXPECT_EQ(ib->GetSize(), 72u * 2u);

    void* pData = nullptr;
    ASSERT_TRUE(SUCCEEDED(vb->Lock(0, 0, &pData, gfx::Lock::ReadOnly)));
    std::vector<math::Vector3> corners(16);
    // Copied out before Unlock, since the locked pointer must not be used afterwards.
    std::memcpy(corners.data(), pData, 16 * 12);
    vb->Unlock();
    EXPECT_EQ(corners[0], math::Vector3(0, 0, 0));
    EXPECT_EQ(corners[6], math::Vector3(1, 1, 1));
    EXPECT_EQ(corners[8], math::Vector3(2, 3, 4)) << "the second kept block follows at once";
    // Corner 5 of the second box, 8 + 5 = 13, combines x1, y0 and z1.
    EXPECT_EQ(corners[13], math::Vector3(5, 3, 7));
    ASSERT_TRUE(SUCCEEDED(ib->Lock(0, 0, &pData, gfx::Lock::ReadOnly)));
    std::vector<std::uint16_t> indices(72);
    std::memcpy(indices.data(), pData, 72 * 2);
    ib->Unlock();
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[35], 0);
    EXPECT_EQ(indices[36], 8);
    // Indices of the second box are offset by its first corner: its third index is 8 + 3 = 11.
    EXPECT_EQ(indices[38], 11);
}

struct IndexCase {
    std::size_t blocks;
    gfx::Format format;
    std::uint32_t bytes;
};

// The format changes with the number of indices, not of corners: 1820 * 36 = 65520 stays below
// 65536, while 1821 * 36 = 65556 does not. At 36 indices a box takes 72 bytes in 16-bit form and
// 144 in 32-bit form.
TEST_F(MultiBlockGLTest, SixteenBitIndicesUpTo1820Blocks) {
    const IndexCase cases[] = {{1820, gfx::Format::Index16, 1820 * 72},
                               {1821, gfx::Format::Index32, 1821 * 144}};
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.blocks);
        Load(std::vector<Box>(c.blocks, Box{-1, -1, 0, 1, 1, 1}));
        ASSERT_NE(s_project->GetBlockIndexBuffer(), nullptr);
        EXPECT_EQ(s_project->GetBlockIndexBuffer()->GetFormat(), c.format);
        EXPECT_EQ(s_project->GetBlockIndexBuffer()->GetSize(), c.bytes);
        // The boxes coincide, so a covered pixel gets 2 * 1820 = 3640 layers or more, far past the
        // cap.
        EXPECT_EQ(s_project->ComputeDepthComplexity(), 255)
            << "every box drawn; the count saturates at 255";
    }
}

TEST_F(MultiBlockGLTest, ResetAndRecreationKeepTheMeasurementWorking) {
    Load({{-1, -1, 0, 1, 1, 1}, {-0.5f, -0.5f, 2, 0.5f, 0.5f, 3}});
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    s_project->OnLostDevice();
    EXPECT_EQ(s_project->GetDepthTarget(), nullptr);
    EXPECT_EQ(s_project->ComputeDepthComplexity(), 0) << "no targets while lost";
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &desc)));
    // No reload took place, so the blocks and their mesh survived the loss and only the targets
    // had to come back.
    EXPECT_EQ(s_project->ComputeDepthComplexity(), 4);

    // A destruction releases the box mesh; the next creation builds it from the blocks kept in
    // memory.
    s_project->OnLostDevice();
    s_project->OnDestroyDevice();
    EXPECT_EQ(s_project->GetBlockVertexBuffer(), nullptr);
    EXPECT_EQ(s_project->GetBlockIndexBuffer(), nullptr);
    ASSERT_TRUE(SUCCEEDED(s_project->OnCreateDevice(device(), &desc)));
    // Creation alone is not enough to measure: the targets return with the reset. This also leaves
    // the shared project usable for a test that runs later.
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &desc)));
    ASSERT_NE(s_project->GetBlockVertexBuffer(), nullptr);
    EXPECT_EQ(s_project->GetBlockVertexBuffer()->GetSize(), 2u * 8u * 12u);
    EXPECT_EQ(s_project->ComputeDepthComplexity(), 4);
}

} // namespace
