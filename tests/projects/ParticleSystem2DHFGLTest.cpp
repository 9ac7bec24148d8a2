// The height-field project on the GPU: the advection pass against its CPU copy, particles on a
// tilted plane, the terrain where its corners project, the sorts and the start directions, a
// device reset, and saving and reopening
// the sample maps.
#include "platform/assets/Image.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"
#include "projects/GroundFile.h"
#include "projects/HeightFieldGeometry.h"
#include "projects/ParticleSystem2DHF.h"
#include "tests/projects/HeightFieldReference.h"
#include "tests/projects/StartDirectionSort.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Only opens up protected members and adds readers. It overrides nothing, so the tests run the
// project's own code.
class HFProject : public ParticleSystem2DHF {
public:
    using ParticleSystem2DHF::BuildCollisionCells;
    using ParticleSystem2DHF::m_f4ExtForce;
    using ParticleSystem2DHF::m_f4FieldSize;
    using ParticleSystem2DHF::m_f4ParticleParams;
    using ParticleSystem2DHF::m_fCollisionDistance;
    using ParticleSystem2DHF::m_fHeightScale;
    using ParticleSystem2DHF::m_iDirectionIndex;
    using ParticleSystem2DHF::m_iPositionIndex;
    using ParticleSystem2DHF::m_mSample;
    using ParticleSystem2DHF::m_pDirectionTexture;
    using ParticleSystem2DHF::m_pPositionSurface;
    using ParticleSystem2DHF::m_pPositionTexture;
    using ParticleSystem2DHF::m_pStartDirTexture;
    using ParticleSystem2DHF::m_pStartDirections;
    using ParticleSystem2DHF::m_pStartPosTexture;
    using ParticleSystem2DHF::m_wstrHeightMapPath;
    using ParticleSystem2DHF::m_wstrPalettePath;
    using ParticleSystem2DHF::m_wstrSpritePath;
    // The index names the texture in use at the moment. Ask again after a step instead of keeping
    // the pointer, because the index may have moved on.
    gfx::Texture* Positions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* Directions() const { return m_pDirectionTexture[m_iDirectionIndex]; }
    gfx::VertexBuffer* TerrainVB() const { return m_pGeometryVB; }
    gfx::Texture* GetSpriteTextureForTest() const { return m_pSpriteTexture.GetTexture(); }
};

/// A height-field project in `folder`: the .ground record and its four side files.
std::string WriteGroundProject(const std::string& folder, const std::string& name, int W, int H,
                               const std::function<int(int, int)>& red, GroundRecord r,
                               std::uint8_t paletteGrey = 255) {
    // The record is passed by value, so the caller's copy keeps its own names. The order is fixed:
    // 0 is the height map, 1 the palette, 2 the detail texture and 3 the sprite.
    r.names = GroundSideNames(name);
    std::vector<std::uint8_t> rgba(std::size_t(W) * std::size_t(H) * 4);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Four bytes for each pixel, row after row: with W = 16 the pixel (3, 2) starts at (2
            // * 16 + 3) * 4 = 140.
            std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(W) + std::size_t(x)) * 4];
            // The height goes into red alone. The cast keeps the low eight bits, so a height
            // function should return 0 to 255, or the surface gets a sudden step.
            p[0] = std::uint8_t(red(x, y));
            p[1] = p[2] = 0;
            p[3] = 255;
        }
    }
    assets::SavePng(folder + "/" + r.names[0], std::uint32_t(W), std::uint32_t(H), rgba.data());
    // The grey value fills all four channels, alpha included. At the default of 255 the palette is
    // white and does not tint the terrain.
    std::vector<std::uint8_t> palette(256 * 4, paletteGrey);
    assets::SavePng(folder + "/" + r.names[1], 256, 1, palette.data());
    std::vector<std::uint8_t> detail(4 * 4 * 4, 255);
    assets::SavePng(folder + "/" + r.names[2], 4, 4, detail.data());
    assets::Image sprite;
    sprite.format = gfx::Format::A8R8G8B8;
    sprite.width = sprite.height = 8;
    // A single mip level of 8 * 8 * 4 = 256 bytes, all opaque white.
    sprite.levels.push_back(std::vector<std::uint8_t>(8 * 8 * 4, 0xFF));
    assets::SaveDds(folder + "/" + r.names[3], sprite);
    std::vector<std::uint8_t> bytes;
    SerializeGroundRecord(r, &bytes, nullptr);
    const std::string path = folder + "/" + name + ".ground";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a caller opens the returned path. Binary mode keeps bytes that look like line ends
    // unchanged.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Common starting point that each test changes in its own copy. The vertex count 64 is the 8 by 8
// texture size multiplied out, so change these together, along with the particle count set in
// SetUpTestSuite.
GroundRecord BaseRecord() {
    GroundRecord r;
    r.iParticleTexWidth = r.iParticleTexHeight = 8;
    r.iParticleVertexCount = 64;
    // Long enough that no particle runs out within a few steps; a test that wants restarts lowers
    // it.
    r.fLifetime = 1e6f;
    r.fPointSize = 2.0f;
    r.fTransparency = 1.0f;
    r.bUseColor = true;
    return r;
}

// One project and one device serve a whole suite, since creating them is slow. State therefore
// carries over from test to test: each test loads its own project, and what a load does not
// replace has to be put back by hand.
class ParticleSystem2DHFGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<HFProject>();
        s_project->SetParticleCount(8, 8);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // The second call runs only if the first succeeded, so a project whose device objects were
        // not created is never reset.
        if (FAILED(s_project->OnCreateDevice(device(), &desc)) ||
            FAILED(s_project->OnResetDevice(device(), &desc))) {
            std::fprintf(stderr, "height-field project: device creation failed\n");
        }
    }
    static void TearDownTestSuite() {
        if (s_project) {
            // Teardown mirrors the setup: resources are released in two stages while the device
            // still exists, then the project goes, then its folder, and the base class comes last.
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        os::SetModal(&m_modal);
        ASSERT_NE(s_project, nullptr);
    }
    void TearDown() override {
        os::SetModal(nullptr);
        gltest::GLTest::TearDown();
    }
    // Any dialog raised so far in the test becomes a failure here, not just those from this load,
    // because the records are not cleared. A test that provokes a message must do so after its
    // last Load.
    void Load(const std::string& path) {
        ASSERT_TRUE(s_project->LoadProject(path.c_str())) << s_project->GetLoadError();
        ASSERT_NE(s_project->Positions(), nullptr);
        for (const os::ModalRecord& r : m_modal.records()) {
            ADD_FAILURE() << r.caption << ": " << r.text;
        }
    }
    // Performs one advection step. Both time arguments are zero, so the distance moved depends on
    // SetStepSize and not on a clock.
    static void Step() {
        s_project->SetAdvect(true);
        s_project->OnFrameMove(device(), 0.0, 0.0f);
    }
    // Reads each texel as four floats, so the 8 by 8 particle textures give 64 vectors.
    static std::vector<math::Vector4> Read(gfx::Texture* t) { return readbackAs<math::Vector4>(t); }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<HFProject> s_project;
    os::ScriptedModal m_modal;
};

// Both sides start from the state the GPU holds after one step. Then the shader and hfref::Step
// each advance it twenty times, and the results are compared particle by particle.
TEST_F(ParticleSystem2DHFGLTest, AdvectionMatchesItsCpuCopyOverTwentySteps) {
    GroundRecord r = BaseRecord();
    r.fHeightScale = 1.5f;
    r.fAttenuation = 0.2f;
    r.f4ParticleDirection = {0.3f, 0.0f, -0.2f, 0.0f};
    r.f4DirectionDisturbance = {0.2f, 0.0f, 0.2f, 0.0f};
    r.f4ExtForce = {0.1f, -1.0f, 0.05f, 1.5f};
    r.f4ExtAcc = {0.02f, 0.0f, 0.0f, 1.0f};
    r.fLifetime = 40.0f; // some particles restart during the run
    // Scales first and shifts second: a start coordinate of 0 becomes 0.25 and 1 becomes 0.75,
    // which keeps the starts away from the border.
    r.mSample = math::MatrixScaling(0.5f, 1.0f, 0.5f) * math::MatrixTranslation(0.25f, 0.0f, 0.25f);
    const int W = 16, H = 16;
    Load(WriteGroundProject(
        s_media->path(), "bump", W, H,
        [](int x, int y) {
            // The peak lies between columns 7 and 8 but on row 6, so a mix-up of x and y would
            // change the result. The highest byte is 217, well within range.
            const float dx = float(x) - 7.5f, dy = float(y) - 6.0f;
            return int(40.0f + 180.0f * std::exp(-(dx * dx + dy * dy) / 20.0f));
        },
        r));
    s_project->SetStepSize(0.5f);
    Step(); // the attenuation and the height scale reach the pass from the second step on

    hfref::Inputs in;
    // Points at the project's own texels without copying them, so nothing may be loaded while this
    // struct is in use.
    in.heightMap = &s_project->GetHeightNormalTexels();
    in.W = W;
    in.H = H;
    // Read from the project rather than from the record, so the CPU copy works with the values the
    // pass received.
    in.fExtForce = s_project->m_f4ExtForce;
    in.fExtAcc = r.f4ExtAcc;
    in.f4FieldSize = s_project->m_f4FieldSize;
    in.fPartParams = s_project->m_f4ParticleParams;
    in.fStepSize = 0.5f;
    in.startMatrix = s_project->m_mSample;
    // The fourth components carry extra parameters: the height scale 1.5 travels with the force
    // and the attenuation 0.2 with the particle parameters. If they had not arrived yet, the two
    // sides would compute with different numbers.
    EXPECT_EQ(in.fExtForce.w, 1.5f);
    EXPECT_EQ(in.fPartParams.w, 0.2f);

    std::vector<math::Vector4> pos = Read(s_project->Positions());
    std::vector<math::Vector4> dir = Read(s_project->Directions());
    // This texture holds four 16-bit floats for each texel, 8 bytes in all, so it is read as raw
    // bytes and widened below. Starting from the rounded values matters, because a restarted
    // particle takes its position from here.
    const std::vector<std::uint8_t> startBytes = readback(s_project->m_pStartPosTexture);
    const std::vector<math::Vector4> startDirs = s_project->m_pStartDirections;
    ASSERT_EQ(pos.size(), 64u);
    ASSERT_EQ(startDirs.size(), 64u);
    ASSERT_EQ(startBytes.size(), 64u * 8u);
    std::vector<math::Vector4> starts(64);
    for (std::size_t i = 0; i < 64; ++i) {
        math::Float16 h[4];
        // Copying the bytes avoids reading the byte buffer through a pointer of another type.
        std::memcpy(h, &startBytes[i * 8], 8);
        starts[i] = math::Vector4(math::Float16To32(h[0]), math::Float16To32(h[1]),
                                  math::Float16To32(h[2]), math::Float16To32(h[3]));
    }
    for (int step = 0; step < 20; ++step) {
        Step();
        for (std::size_t i = 0; i < 64; ++i) {
            // Updates position and direction in place, so each round continues from the one
            // before, as the textures do.
            hfref::Step(in, pos[i], dir[i], starts[i], startDirs[i]);
        }
    }
    const std::vector<math::Vector4> gpuPos = Read(s_project->Positions());
    const std::vector<math::Vector4> gpuDir = Read(s_project->Directions());
    float largest = 0.0f;
    for (std::size_t i = 0; i < 64; ++i) {
        for (int c = 0; c < 4; ++c) {
            // The tolerance is absolute up to a magnitude of 1 and relative beyond it: a component
            // of 40 may differ by 0.004.
            EXPECT_NEAR(gpuPos[i][c], pos[i][c], 1e-4f * std::max(1.0f, std::fabs(pos[i][c])))
                << "particle " << i << " position " << c;
            EXPECT_NEAR(gpuDir[i][c], dir[i][c], 1e-4f * std::max(1.0f, std::fabs(dir[i][c])))
                << "particle " << i << " direction " << c;
        }
        // Guards against a run in which nothing moves and both sides agree trivially.
        largest = std::max(largest, math::Vec3Length(math::Vector3(dir[i])));
    }
    EXPECT_GT(largest, 0.05f); // the particles did move
}

// The height rises with x alone, from 20 to 170, so the particles must lose x and y while z stays
// put. The map is 16 by 12, so swapped dimensions would show too.
TEST_F(ParticleSystem2DHFGLTest, OnATiltedPlaneEveryParticleDescendsAlongTheGradient) {
    GroundRecord r = BaseRecord();
    r.fHeightScale = 1.0f;
    r.fAttenuation = 0.0f;
    r.f4ExtForce = {0.0f, -1.0f, 0.0f, 1.0f};
    r.f4ExtAcc = {0.0f, 0.0f, 0.0f, 0.0f};
    const int W = 16, H = 12;
    Load(WriteGroundProject(
        s_media->path(), "tilt", W, H, [](int x, int) { return 10 * x + 20; }, r));
    s_project->SetStepSize(0.25f);
    Step();
    const std::vector<math::Vector4> before = Read(s_project->Positions());
    Step();
    Step();
    const std::vector<math::Vector4> after = Read(s_project->Positions());
    int moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The fourth component is the remaining lifetime, which runs down; if it is larger than
        // before, the particle has started again and its two positions cannot be compared.
        if (after[i].w > before[i].w || before[i].x <= 0.0f || after[i].x < 0.0f) {
            continue; // restarted or left the map over its low edge
        }
        ++moved;
        EXPECT_LT(after[i].x, before[i].x) << "particle " << i;
        EXPECT_LT(after[i].y, before[i].y) << "particle " << i;
        EXPECT_NEAR(after[i].z, before[i].z, 1e-6f) << "particle " << i;
        // The particle sits on the surface: y = s * (10 x (W - 1) + 20) / 255.
        EXPECT_NEAR(after[i].y, (10.0f * after[i].x * float(W - 1) + 20.0f) / 255.0f, 1e-4f);
    }
    // Of 64 particles more than 40 must have been compared, or the loop could pass by skipping
    // nearly all of them.
    EXPECT_GT(moved, 40);
}

TEST_F(ParticleSystem2DHFGLTest, FlatTerrainCoversWhereItsCornersProject) {
    GroundRecord r = BaseRecord();
    Load(WriteGroundProject(
        s_media->path(), "flat", 8, 8, [](int, int) { return 128; }, r));
    // Seen from above: clip x from terrain x, clip y from terrain z, depth from the height.
    math::Matrix m = math::MatrixIdentity();
    // Vectors multiply from the left, so the last row is the shift. Clip x is 1.2 * x - 0.7, from
    // -0.7 to 0.5, and clip y is z - 0.4, from -0.4 to 0.6. The image is off centre on both axes,
    // so a flip would be noticed. The depth is 0.5 * 128 / 255 + 0.1, about 0.35, inside the
    // visible range.
    m.m[0][0] = 1.2f;
    m.m[1][1] = 0.0f;
    m.m[1][2] = 0.5f;
    m.m[2][1] = 1.0f;
    m.m[2][2] = 0.0f;
    m.m[3][0] = -0.7f;
    m.m[3][1] = -0.4f;
    m.m[3][2] = 0.1f;
    s_project->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    s_project->SetProjectionMatrix(m);
    gfx::Ref<gfx::Surface> backBuffer, depth;
    ASSERT_TRUE(SUCCEEDED(device()->GetBackBuffer(0, 0, backBuffer.Put())));
    device()->SetRenderTarget(0, backBuffer);
    device()->GetDepthStencilSurface(depth.Put());
    // On a black target every bright pixel found below must come from the terrain.
    device()->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0xFF000000u, 1.0f,
                    0);
    s_project->RenderGeometry(device());
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(SUCCEEDED(device()->ReadBackBuffer(rgba)));
    const int N = int(kBackBufferSize);
    // The box starts inside out, so a frame with nothing drawn leaves impossible bounds and fails
    // the checks.
    int x0 = N, x1 = -1, y0 = N, y1 = -1;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // The lit terrain has a red value near 199 and the background has 0, so 40 separates
            // them clearly.
            if (rgba[(std::size_t(y) * std::size_t(N) + std::size_t(x)) * 4] > 40) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    // The corners (0, h, 0) and (1, h, 1) through the matrix, then to pixels (row 0 at the top).
    auto pixel = [&](float tx, float tz) {
        const math::Vector4 c = math::Vec3Transform(math::Vector3(tx, 128.0f / 255.0f, tz), m);
        // Clip coordinates from -1 to 1 become 0 to N, with y turned over. The terrain should span
        // 0.15 N to 0.75 N across and 0.2 N to 0.7 N down.
        return std::pair{(c.x / c.w + 1.0f) * 0.5f * float(N),
                         (1.0f - c.y / c.w) * 0.5f * float(N)};
    };
    // Because rows count downwards, the corner with z = 0 gives the bottom edge, hence py1 next to
    // px0.
    const auto [px0, py1] = pixel(0.0f, 0.0f);
    const auto [px1, py0] = pixel(1.0f, 1.0f);
    EXPECT_NEAR(float(x0), px0, 1.0f);
    // x1 is the last lit column, and the edge lies on its far side, one further on.
    EXPECT_NEAR(float(x1 + 1), px1, 1.0f);
    EXPECT_NEAR(float(y0), py0, 1.0f);
    EXPECT_NEAR(float(y1 + 1), py1, 1.0f);
    // Lit grey: white palette and detail, the up normal against the light (0, 0.7, 0.7).
    const std::size_t centre = (std::size_t(N / 2) * std::size_t(N) + std::size_t(N / 2)) * 4;
    // The cosine between the normal and the light is the root of 0.5, so the expected value is 255
    // * (0.25 + 0.75 * 0.7071), about 199. The middle of the image lies within the terrain's span.
    EXPECT_NEAR(rgba[centre], 255.0f * (0.25f + 0.75f * std::sqrt(0.5f)), 3.0f);
    EXPECT_EQ(rgba[centre], rgba[centre + 1]);
}

TEST_F(ParticleSystem2DHFGLTest, MiniWindowShowsTheChosenMap) {
    GroundRecord r = BaseRecord();
    r.f4ParticleDirection = {1.0f, 1.0f, 1.0f, 0.0f};
    Load(WriteGroundProject(
        s_media->path(), "mini", 8, 8, [](int, int) { return 200; }, r));
    gfx::Ref<gfx::Surface> backBuffer;
    ASSERT_TRUE(SUCCEEDED(device()->GetBackBuffer(0, 0, backBuffer.Put())));
    // Clears before drawing, so each count belongs to one view alone. No depth surface is bound,
    // which is why only the target is cleared.
    auto litPixels = [&](int view) {
        device()->SetRenderTarget(0, backBuffer);
        device()->SetDepthStencilSurface(nullptr);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000u, 1.0f, 0);
        s_project->SetMiniWindowView(view);
        s_project->RenderGeometry(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        int n = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            n += rgba[i] > 100 ? 1 : 0;
        }
        return n;
    };
    auto* pDraw = s_project->GetSettingsDialog().GetCheckBox(ParticleSystem2DHF::IDC_DRAW_GEOMETRY);
    pDraw->SetChecked(false);
    // Setting the check mark does not reach the project by itself; the event does. With the
    // terrain off, bright pixels can come only from the mini window.
    s_project->OnGUIEvent(0, ParticleSystem2DHF::IDC_DRAW_GEOMETRY, pDraw);
    s_project->SetMiniWindow(true);
    EXPECT_GT(litPixels(0), 20); // the height/normal map: red 200
    EXPECT_GT(litPixels(1), 20); // the start directions: (1, 1, 1)
    EXPECT_EQ(litPixels(2), 0);  // no such view
    s_project->SetMiniWindow(false);
    EXPECT_EQ(litPixels(0), 0);
    // The project is shared, so the terrain is switched on again for the tests that follow.
    pDraw->SetChecked(true);
    s_project->OnGUIEvent(0, ParticleSystem2DHF::IDC_DRAW_GEOMETRY, pDraw);
}

TEST_F(ParticleSystem2DHFGLTest, ASpriteThatCannotBeLoadedKeepsTheOneInUse) {
    GroundRecord r = BaseRecord();
    Load(WriteGroundProject(
        s_media->path(), "sprite", 8, 8, [](int, int) { return 10; }, r));
    const std::string junk = s_media->path() + "/junk.dds";
    std::ofstream(junk) << "not an image";
    // Queues the answer for the file dialog that the button's event opens.
    m_modal.PushFile(junk);
    s_project->OnGUIEvent(
        0, ParticleSystem2DHF::IDC_LOAD_SPRITE,
        s_project->GetSettingsDialog().GetControl(ParticleSystem2DHF::IDC_LOAD_SPRITE));
    std::vector<os::ModalRecord> messages;
    // Records of other kinds, such as the file dialog itself, are left out so that only messages
    // are counted.
    for (const os::ModalRecord& m : m_modal.records()) {
        if (m.kind == os::ModalRecord::Kind::Message) {
            messages.push_back(m);
        }
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Load Error");
    EXPECT_NE(messages[0].text.find("junk.dds"), std::string::npos);
    // The path must still be the one from the loaded project: the name sprite followed by the
    // suffix _sprite.dds.
    EXPECT_EQ(s_project->m_wstrSpritePath, s_media->path() + "/sprite_sprite.dds");
    EXPECT_NE(s_project->GetSpriteTextureForTest(), nullptr);
}

TEST_F(ParticleSystem2DHFGLTest, LostAndResetDeviceKeepsTerrainAndParticles) {
    GroundRecord r = BaseRecord();
    r.f4ExtForce = {0.0f, -1.0f, 0.0f, 1.0f};
    Load(WriteGroundProject(
        s_media->path(), "reset", 16, 16, [](int x, int y) { return (x * y) % 200; }, r));
    for (int i = 0; i < 3; ++i) {
        Step();
    }
    const std::vector<math::Vector4> moved = Read(s_project->Positions());
    const std::vector<std::uint32_t> map = s_project->GetHeightNormalTexels();
    const int terrainX = s_project->GetTerrainVertexCountX();
    // The side files go: the reset rebuilds from what was loaded.
    fs::remove(s_project->m_wstrHeightMapPath);
    // Without these two files a reset that tried to read them again could not restore the terrain.
    fs::remove(s_project->m_wstrPalettePath);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    // The order matters: the project lets go of its device resources, the device is reset, and
    // only then does the project build them again.
    s_project->OnLostDevice();
    ASSERT_TRUE(SUCCEEDED(device()->Reset(device()->GetPresentParameters())));
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &desc)));
    // Exact equality, with no tolerance: the particles must come back as they were, neither
    // restarted nor moved on.
    EXPECT_EQ(Read(s_project->Positions()), moved);
    EXPECT_EQ(s_project->GetHeightNormalTexels(), map);
    EXPECT_EQ(s_project->GetTerrainVertexCountX(), terrainX);
    ASSERT_NE(s_project->TerrainVB(), nullptr);
    // One vertex of 20 bytes for each height texel: 16 * 16 * 20 = 5120.
    EXPECT_EQ(s_project->TerrainVB()->GetSize(), 16u * 16u * 20u);
    Step(); // and it runs on
    EXPECT_TRUE(m_modal.records().empty());
}

// The name becomes part of file names and also of the test name, where GoogleTest accepts only
// letters, digits and underscores.
struct SampleMap {
    const char* name;
    int W, H;
};

class ParticleSystem2DHFSaveGLTest : public ParticleSystem2DHFGLTest,
                                     public ::testing::WithParamInterface<SampleMap> {};

// Saves to a new folder, opens that copy and saves it again over itself. The second save must
// reproduce the record byte for byte, so nothing may drift or get lost on the way through the
// files.
TEST_P(ParticleSystem2DHFSaveGLTest, SaveReopenSaveKeepsMembersSizesAndHeights) {
    const SampleMap& s = GetParam();
    GroundRecord r = BaseRecord();
    r.iReductionX = 2;
    r.fHeightScale = 0.4f;
    r.f4ExtForce = {0.0f, -1.0f, 0.0f, 0.4f};
    r.f4DetailScale = {8.0f, 6.0f, 0.0f, 0.0f};
    const std::string first = WriteGroundProject(
        s_media->path(), s.name, s.W, s.H, [](int x, int y) { return (x * 5 + y * 3) & 0xFF; }, r);
    Load(first);
    const std::vector<std::uint32_t> loaded = s_project->GetHeightNormalTexels();

    const fs::path saved =
        fs::path(s_media->path()) / "out" / (std::string(s.name) + "_copy.ground");
    fs::create_directories(saved.parent_path());
    ASSERT_TRUE(s_project->SaveProjectFile(saved.string().c_str()));
    // A successful save moves the project over to the new side files, so its paths no longer name
    // the ones it was loaded from.
    EXPECT_EQ(s_project->m_wstrHeightMapPath,
              (saved.parent_path() / (std::string(s.name) + "_copy_height.png")).string());
    // The same size holds for both samples although their names differ in length, so the record
    // does not grow with the names.
    EXPECT_EQ(fs::file_size(saved), 1243u);
    const std::string names[4] = {"_height.png", "_palette.png", "_detail.png", "_sprite.dds"};
    std::uintmax_t sizes[4];
    for (int i = 0; i < 4; ++i) {
        const fs::path side = saved.parent_path() / (std::string(s.name) + "_copy" + names[i]);
        ASSERT_TRUE(fs::exists(side)) << side;
        sizes[i] = fs::file_size(side);
    }
    for (const auto& e : fs::directory_iterator(saved.parent_path())) {
        // Files with this mark belong to a save in progress; none may remain once it has finished.
        EXPECT_EQ(e.path().string().find(".saving"), std::string::npos) << e.path();
    }
    std::vector<std::uint8_t> firstBytes;
    os::ReadFileBytes(saved.string(), firstBytes);

    Load(saved.string());
    EXPECT_EQ(s_project->GetHeightMapWidth(), s.W);
    EXPECT_EQ(s_project->GetHeightMapHeight(), s.H);
    const std::vector<std::uint32_t> reopened = s_project->GetHeightNormalTexels();
    ASSERT_EQ(reopened.size(), loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // Heights are compared first and one by one, so a failure reports the index of the first
        // wrong texel.
        ASSERT_EQ(HeightByte(reopened[i]), HeightByte(loaded[i])) << i;
    }
    EXPECT_EQ(reopened, loaded); // the normals are rebuilt from the same heights
    // This time the target files are the ones the project was just loaded from.
    ASSERT_TRUE(s_project->SaveProjectFile(saved.string().c_str()));
    std::vector<std::uint8_t> secondBytes;
    os::ReadFileBytes(saved.string(), secondBytes);
    EXPECT_EQ(secondBytes, firstBytes);
    for (int i = 0; i < 4; ++i) {
        // For the side files only the sizes are compared, not the contents.
        EXPECT_EQ(fs::file_size(saved.parent_path() / (std::string(s.name) + "_copy" + names[i])),
                  sizes[i])
            << names[i];
    }
}

TEST_F(ParticleSystem2DHFGLTest, AFailedSaveSaysSoAndLeavesTheOldProjectWhole) {
    GroundRecord r = BaseRecord();
    Load(WriteGroundProject(
        s_media->path(), "keep", 8, 8, [](int x, int) { return x * 9; }, r));
    const fs::path folder = fs::path(s_media->path()) / "saves";
    fs::create_directories(folder);
    const std::string target = (folder / "keep.ground").string();
    ASSERT_TRUE(s_project->SaveProjectFile(target.c_str()));
    auto bytesOf = [](const fs::path& p) {
        std::vector<std::uint8_t> b;
        os::ReadFileBytes(p.string(), b);
        return b;
    };
    // Taken after the good save; these bytes are what the failed save has to leave behind.
    const auto oldProject = bytesOf(target);
    const auto oldHeight = bytesOf(folder / "keep_height.png");
    // The detail file's name is taken by a folder now: that one file cannot be replaced.
    fs::remove(folder / "keep_detail.png");
    // The subfolder keeps this folder from being empty, so neither a plain remove nor a rename
    // over it can succeed.
    fs::create_directories(folder / "keep_detail.png" / "inside");
    // Makes the new record differ from the old one. Without a change, the byte comparison below
    // would pass even if the failed save had overwritten the project.
    s_project->SetHeightScale(3.0f);
    ASSERT_FALSE(s_project->SaveProjectFile(target.c_str()));
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].caption, "File Error");
    EXPECT_NE(m_modal.records()[0].text.find("keep_detail.png"), std::string::npos)
        << m_modal.records()[0].text;
    // The old project is back in place, and nothing of the failed save is left.
    EXPECT_EQ(bytesOf(target), oldProject);
    EXPECT_EQ(bytesOf(folder / "keep_height.png"), oldHeight);
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // Neither half-written new files nor set-aside old ones may be left in the folder.
        EXPECT_EQ(name.find(".saving"), std::string::npos) << name;
        EXPECT_EQ(name.find(".previous"), std::string::npos) << name;
    }
    // The failed save must not change the project's paths either.
    EXPECT_EQ(s_project->m_wstrHeightMapPath, (folder / "keep_height.png").string());
}

// The second sample is neither square nor a power of two, so swapped sides or padded rows would
// show up there.
INSTANTIATE_TEST_SUITE_P(Samples, ParticleSystem2DHFSaveGLTest,
                         ::testing::Values(SampleMap{"hill", 64, 64}, SampleMap{"slope", 65, 33}),
                         [](const auto& param) { return std::string(param.param.name); });

class ParticleSystem2DHFSortGLTest : public ParticleSystem2DHFGLTest,
                                     public ::testing::WithParamInterface<startdirsort::Case> {};

TEST_P(ParticleSystem2DHFSortGLTest, SortsCarryTheStartDirectionsWithTheirParticles) {
    GroundRecord r = BaseRecord();
    r.f4ParticleDirection = {0.3f, 0.0f, -0.2f, 0.0f};
    // If all particles had the same start direction, a sort that mixed them up could not be
    // noticed, so the directions are disturbed.
    r.f4DirectionDisturbance = {0.5f, 0.1f, 0.5f, 0.0f};
    Load(WriteGroundProject(
        s_media->path(), "sorted", 16, 16, [](int x, int y) { return 4 * x + 2 * y; }, r));
    // Step is a protected member of the fixture, so the shared check cannot call it; the lambda
    // hands it over.
    startdirsort::ExpectStartDirectionsFollowTheSort(*s_project, GetParam().sort, [] { Step(); });
    // The collision distance stays in the shared project, so it is set back to zero for the next
    // case.
    s_project->m_fCollisionDistance = 0.0f;
}

// Runs the test once for each entry of kCases, the list kept with the shared check.
INSTANTIATE_TEST_SUITE_P(Sorts, ParticleSystem2DHFSortGLTest,
                         ::testing::ValuesIn(startdirsort::kCases), startdirsort::CaseName);

} // namespace
