// The multi-source project on the GPU: the advection pass against its CPU copy, the two-pass
// collision step, the start textures and their sorts, and saving and reopening a project with
// its sprite.
#include "platform/assets/Image.h"
#include "platform/os/Modal.h"
#include "projects/Emitter/MultiFile.h"
#include "projects/ParticleSystemMP.h"
#include "tests/projects/StartDirectionSort.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using math::Vector4;

// Makes the base class's working state public here, so that the tests can set parameters directly,
// call single passes and read the textures those passes leave behind.
class MPProject : public ParticleSystemMP {
public:
    using ParticleSystemMP::BuildCollisionCells;
    using ParticleSystemMP::CollideParticles;
    using ParticleSystemMP::GenerateStartDirections;
    using ParticleSystemMP::m_Emitters;
    using ParticleSystemMP::m_f4FieldSize;
    using ParticleSystemMP::m_f4ParticleParams;
    using ParticleSystemMP::m_fCollisionDistance;
    using ParticleSystemMP::m_iDirectionIndex;
    using ParticleSystemMP::m_iPositionIndex;
    using ParticleSystemMP::m_mSample;
    using ParticleSystemMP::m_pDirectionTexture;
    using ParticleSystemMP::m_pPositionSurface;
    using ParticleSystemMP::m_pPositionTexture;
    using ParticleSystemMP::m_pStartDirTexture;
    using ParticleSystemMP::m_pStartPosTexture;
    // Looks up the current one of the position textures at each call. CollideParticles switches
    // the index, so a pointer taken before it would show the old positions; ask again after every
    // step.
    gfx::Texture* Positions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* Directions() const { return m_pDirectionTexture[m_iDirectionIndex]; }
    gfx::Texture* Sprite() const { return m_pSpriteTexture.GetTexture(); }
};

// Copies three components into each vector. Whatever else an Emitter holds keeps its default.
Emitter MakeEmitter(std::array<float, 3> dir, std::array<float, 3> dirDist,
                    std::array<float, 3> pos, std::array<float, 3> posDist) {
    Emitter e;
    for (std::size_t c = 0; c < 3; ++c) {
        e.direction[c] = dir[c];
        e.directionDisturbance[c] = dirDist[c];
        e.position[c] = pos[c];
        e.positionDisturbance[c] = posDist[c];
    }
    return e;
}

// 16 x 16 texels hold one particle each, so the texture readbacks below are expected to give 256
// entries.
constexpr int kSide = 16;
constexpr std::size_t kCount = kSide * kSide;

/// The CPU copy of one "tAdvectMP" step (pass 1) for one particle.
void StepReference(Vector4& pos, Vector4& dir, const Vector4& start, const Vector4& startDir,
                   const Vector4& force, const Vector4& acc, const Vector4& fieldSize,
                   const math::Matrix& startMatrix, float lifetime, float dt) {
    // w is the remaining life and loses 1 / lifetime per step. With a lifetime of 30, a particle
    // that starts at w = 1 lasts about thirty steps and one at 0.3 about nine. The lower bound
    // keeps a lifetime of 0 from dividing by zero.
    const float life = pos.w - 1.0f / std::max(lifetime, 1e-6f);
    // A restart replaces the whole step: the function returns before the integration below, so a
    // reborn particle sits exactly on its start point for one step.
    if (life <= 0.0f) {
        const Vector4 p =
            math::Vec3Transform(math::Vector3(start.x, start.y, start.z), startMatrix);
        // The matrix moves only the point; the new life comes unchanged from the start record.
        pos = Vector4(p.x, p.y, p.z, start.w);
        // A start direction carries w = 0, whereas the direction texture keeps the speed in w, so
        // the length has to be worked out on restart.
        const float len =
            std::sqrt(startDir.x * startDir.x + startDir.y * startDir.y + startDir.z * startDir.z);
        dir = Vector4(startDir.x, startDir.y, startDir.z, len);
        return;
    }
    Vector4 v;
    for (int c = 0; c < 3; ++c) {
        // The velocity is updated first and the position then uses the new value. Swapping the two
        // would leave the positions one acceleration step behind the shader's.
        v[c] = dir[c] + dt * (force[c] + acc[c]);
        // Velocities are in field units and positions in fractions of the field, hence the
        // division. At speed 2, dt 0.5 and a field of 128, a particle moves 2 * 0.5 / 128 = 1/128
        // per step.
        pos[c] = pos[c] + dt * v[c] / std::max(fieldSize[c], 1e-6f);
    }
    pos.w = life;
    v.w = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    dir = v;
}

// Runs all its tests on one project and one media folder, created once per suite. Settings
// therefore survive from test to test, and each test loads its own project file before it looks at
// the textures.
class ParticleSystemMPGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        // The base class goes first because the project's device callbacks need the device it
        // provides. This function hides the base's version, so the call must be explicit.
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<MPProject>();
        s_project->SetParticleCount(kSide, kSide);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // Takes the callbacks in device order, creation and then reset; the reset is skipped if
        // creation failed.
        if (FAILED(s_project->OnCreateDevice(device(), &desc)) ||
            FAILED(s_project->OnResetDevice(device(), &desc))) {
            std::fprintf(stderr, "multi-source project: device creation failed\n");
        }
    }
    static void TearDownTestSuite() {
        if (s_project) {
            // Undoes the set-up in reverse: the project gives up its device resources and is
            // destroyed while the device still exists, and the base class's tear-down comes last.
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
        // The project is shared, so collisions are switched off for each test; advection alone is
        // what StepReference models.
        s_project->SetCollisions(false);
    }
    void TearDown() override {
        // m_modal dies with this test object but the project lives on in a static, so the pointer
        // must be withdrawn here.
        os::SetModal(nullptr);
        gltest::GLTest::TearDown();
    }
    static std::string Folder() { return s_media->path(); }
    /// Writes name.multi and, unless told otherwise, its 8 x 8 white sprite.
    static std::string WriteProject(const std::string& name, MultiRecord r, bool sprite = true) {
        // Takes the record by value, so filling in the sprite name leaves the caller's copy alone.
        // The name is derived from the project path: "jets.multi" goes with "jets_sprite.dds".
        const std::string path = Folder() + "/" + name + ".multi";
        r.spriteName = MultiSpriteName(path);
        if (sprite) {
            assets::Image image;
            image.format = gfx::Format::A8R8G8B8;
            image.width = image.height = 8;
            // 8 x 8 texels of four bytes, all 0xFF, give opaque white.
            image.levels.push_back(std::vector<std::uint8_t>(8 * 8 * 4, 0xFF));
            assets::SaveDds(Folder() + "/" + r.spriteName, image);
        }
        std::vector<std::uint8_t> bytes;
        SerializeMultiRecord(r, &bytes, nullptr);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    void Load(const std::string& path) {
        // Earlier records are dropped first, because every message found after the load counts as
        // a failure. A test that expects a warning has to call LoadProject itself.
        m_modal.clearRecords();
        ASSERT_TRUE(s_project->LoadProject(path.c_str())) << s_project->GetLoadError();
        ASSERT_NE(s_project->Positions(), nullptr);
        for (const os::ModalRecord& r : m_modal.records()) {
            ADD_FAILURE() << r.caption << ": " << r.text;
        }
    }
    // Advances by the project's own step size: the time and elapsed time passed in are both zero,
    // and the particles still move by the value given to SetStepSize.
    static void Step() {
        s_project->SetAdvect(true);
        s_project->OnFrameMove(device(), 0.0, 0.0f);
    }
    static std::vector<Vector4> Read(gfx::Texture* t) { return readbackAs<Vector4>(t); }
    static std::vector<Vector4> StartRecords() {
        const std::vector<std::uint8_t> bytes = readback(s_project->m_pStartPosTexture);
        // A start record is four half floats, 8 bytes, so 16 x 16 texels give 2048 bytes and 256
        // records. The bytes are copied out with memcpy because a byte buffer may not be read
        // through a pointer to another type.
        std::vector<Vector4> out(bytes.size() / 8);
        for (std::size_t i = 0; i < out.size(); ++i) {
            math::Float16 h[4];
            std::memcpy(h, &bytes[i * 8], 8);
            out[i] = Vector4(math::Float16To32(h[0]), math::Float16To32(h[1]),
                             math::Float16To32(h[2]), math::Float16To32(h[3]));
        }
        return out;
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<MPProject> s_project;
    os::ScriptedModal m_modal;
};

TEST_F(ParticleSystemMPGLTest, AdvectionMatchesItsCpuCopyOverFiftySteps) {
    MultiRecord r;
    r.emitters = {MakeEmitter({2, 1, 0}, {1, 1, 1}, {0.2f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}),
                  MakeEmitter({-2, 1, 0}, {1, 1, 1}, {0.8f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f})};
    r.f4ExtForce = {0.0f, -0.3f, 0.0f, 1.0f};
    r.f4ExtAcc = {0.05f, 0.0f, 0.02f, 1.0f};
    // Vectors multiply from the left, so the scaling acts before the translation: a start x of 0.2
    // becomes 0.5 * 0.2 + 0.25 = 0.35.
    r.mSample = math::MatrixScaling(0.5f, 1.0f, 1.0f) * math::MatrixTranslation(0.25f, 0, 0);
    Load(WriteProject("constant", r));
    s_project->SetStepSize(0.5f);
    s_project->m_f4ParticleParams.z = 30.0f; // some particles restart during the run
    EXPECT_EQ(s_project->m_f4FieldSize.x, 128.0f);

    // The CPU copy begins from the state read off the GPU, so a difference at the end comes from
    // the steps and not from the starting values.
    std::vector<Vector4> pos = Read(s_project->Positions());
    std::vector<Vector4> dir = Read(s_project->Directions());
    const std::vector<Vector4> starts = StartRecords();
    const std::vector<Vector4> startDirs = s_project->GetStartDirections();
    ASSERT_EQ(pos.size(), kCount);
    ASSERT_EQ(starts.size(), kCount);
    ASSERT_EQ(startDirs.size(), kCount);
    // The targets start from the transformed start records and the start directions.
    for (std::size_t i = 0; i < kCount; ++i) {
        // The start records are read back in half precision, whose spacing between 0.5 and 1 is
        // about 0.0005; the tolerance of 1e-3 leaves room for that.
        EXPECT_NEAR(pos[i].x, 0.5f * starts[i].x + 0.25f, 1e-3f) << i;
        EXPECT_EQ(Vector4(dir[i].x, dir[i].y, dir[i].z, 0), startDirs[i]) << i;
    }
    // Nothing is read back between steps, so errors add up on both sides and the comparison covers
    // the whole run, restarts included.
    for (int step = 0; step < 50; ++step) {
        Step();
        for (std::size_t i = 0; i < kCount; ++i) {
            StepReference(pos[i], dir[i], starts[i], startDirs[i], r.f4ExtForce, r.f4ExtAcc,
                          s_project->m_f4FieldSize, r.mSample, 30.0f, 0.5f);
        }
    }
    const std::vector<Vector4> gpuPos = Read(s_project->Positions());
    const std::vector<Vector4> gpuDir = Read(s_project->Directions());
    for (std::size_t i = 0; i < kCount; ++i) {
        for (int c = 0; c < 4; ++c) {
            ASSERT_NEAR(gpuPos[i][c], pos[i][c], 1e-4f) << "particle " << i << " position " << c;
            // Above magnitude 1 the tolerance grows with the value, as float rounding does: a
            // component of 2.4 may differ by 2.4e-4.
            ASSERT_NEAR(gpuDir[i][c], dir[i][c], 1e-4f * std::max(1.0f, std::fabs(dir[i][c])))
                << "particle " << i << " direction " << c;
        }
    }
}

TEST_F(ParticleSystemMPGLTest, CollisionSwitchesBothTexturesAndApproachingPairsBounce) {
    // Even particles at the left emitter flying right, odd ones at the right emitter flying
    // left, 0.25 field units apart (both exact in the half-float start records): every
    // even/odd neighbour pair approaches.
    const float h = 1.0f / 1024.0f;
    MultiRecord r;
    // The two groups stand 2h = 2/1024 of the field apart, which is 0.25 units in a field of 128.
    // With no disturbance, every particle of a group has the same position and direction.
    r.emitters = {MakeEmitter({1, 0, 0}, {0, 0, 0}, {0.5f - h, 0.5f, 0.5f}, {0, 0, 0}),
                  MakeEmitter({-1, 0.5f, 0}, {0, 0, 0}, {0.5f + h, 0.5f, 0.5f}, {0, 0, 0})};
    Load(WriteProject("bounce", r));
    // Twice the gap of 0.25, so each even/odd pair lies within collision range.
    s_project->m_fCollisionDistance = 0.5f;
    const std::vector<Vector4> before = Read(s_project->Positions());
    const int pos0 = s_project->m_iPositionIndex, dir0 = s_project->m_iDirectionIndex;
    s_project->CollideParticles();
    // Both indices must flip between 0 and 1, since each pass writes the texture that was not
    // current. If one stayed, positions and directions would come from different stages.
    EXPECT_EQ(s_project->m_iPositionIndex, 1 - pos0);
    EXPECT_EQ(s_project->m_iDirectionIndex, 1 - dir0);
    const std::vector<Vector4> after = Read(s_project->Positions());
    const std::vector<Vector4> dirs = Read(s_project->Directions());
    for (std::size_t i = 0; i < kCount; ++i) {
        // The parts along x are exchanged; y (across the line between them) is kept.
        const bool left = i % 2 == 0;
        // Only the part along the line between the pair changes hands: (1, 0) and (-1, 0.5) become
        // (-1, 0) and (1, 0.5). The new w must be the new length, sqrt(1 + 0.25) for the right
        // group.
        EXPECT_NEAR(dirs[i].x, left ? -1.0f : 1.0f, 1e-6f) << i;
        EXPECT_NEAR(dirs[i].y, left ? 0.0f : 0.5f, 1e-6f) << i;
        EXPECT_NEAR(dirs[i].w, left ? 1.0f : std::sqrt(1.25f), 1e-5f) << i;
    }
    // The positions pass pushed the two groups apart along x.
    float shift[2] = {0.0f, 0.0f};
    for (std::size_t i = 0; i < kCount; ++i) {
        // Adds up the movement of each group; even particles must drift left in total and odd ones
        // right, whatever a single particle's share is.
        shift[i % 2] += after[i].x - before[i].x;
    }
    EXPECT_LT(shift[0], 0.0f);
    EXPECT_GT(shift[1], 0.0f);
    // Pairs that already separate keep their directions.
    s_project->CollideParticles();
    const std::vector<Vector4> again = Read(s_project->Directions());
    for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(again[i].x, dirs[i].x) << i;
    }
}

TEST_F(ParticleSystemMPGLTest, StartTexturesHoldUntransformedPositionsAndTheDirections) {
    MultiRecord r;
    r.emitters = {MakeEmitter({0, 1, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1})};
    // Maps the unit box to 10..14 on each axis, so raw and transformed positions cannot be
    // mistaken for each other in the checks below.
    r.mSample = math::MatrixScaling(4, 4, 4) * math::MatrixTranslation(10, 10, 10);
    Load(WriteProject("box", r));
    const std::vector<Vector4> starts = StartRecords();
    const std::vector<Vector4> dirs = Read(s_project->m_pStartDirTexture);
    const std::vector<Vector4> pos = Read(s_project->Positions());
    for (std::size_t i = 0; i < kCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(starts[i][c], 0.0f);
            EXPECT_LE(starts[i][c], 1.0f);
            EXPECT_GE(pos[i][c], 10.0f) << "the targets start transformed";
        }
        EXPECT_GE(starts[i].w, 0.3f - 1e-3f);
        // With no disturbance the direction is exact, and w is 0 here, not the length that the
        // moving directions carry.
        EXPECT_EQ(dirs[i], Vector4(0, 1, 0, 0));
    }
    // A device reset draws new directions and keeps the start positions.
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    // A reset without a new creation, so whatever survives was kept by the project across the lost
    // device.
    s_project->OnLostDevice();
    ASSERT_EQ(s_project->OnResetDevice(device(), &desc), S_OK);
    const std::vector<Vector4> startsAfter = StartRecords();
    EXPECT_EQ(startsAfter.size(), kCount);
    // The size check above does not end the test, so the loop also guards against a shorter
    // readback.
    for (std::size_t i = 0; i < kCount && i < startsAfter.size(); ++i) {
        EXPECT_EQ(startsAfter[i].x, starts[i].x) << i;
    }
}

TEST_F(ParticleSystemMPGLTest, SaveWritesTheFileAndItsSpriteAndReopens) {
    MultiRecord r;
    r.emitters.resize(3);
    r.emitters[1].position[0] = 0.125f;
    r.f4ExtForce = {0, -0.5f, 0, 1};
    Load(WriteProject("source", r));
    ASSERT_NE(s_project->Sprite(), nullptr);
    const std::string target = Folder() + "/jets.multi";
    ASSERT_TRUE(s_project->SaveProjectFile(target.c_str()));
    // A file without emitters takes 360 bytes and each emitter adds twelve floats, 48 bytes: 360 +
    // 3 * 48 = 504.
    EXPECT_EQ(fs::file_size(target), 504u);
    EXPECT_TRUE(fs::exists(Folder() + "/jets_sprite.dds"));
    EXPECT_FALSE(fs::exists(target + ".saving"));
    EXPECT_EQ(s_project->GetSpritePath(), Folder() + "/jets_sprite.dds");
    {
        std::ifstream in(target, std::ios::binary);
        // The name field takes the first 260 bytes. It holds the bare file name without a folder,
        // so project and sprite can be moved together.
        char name[260] = {};
        in.read(name, 260);
        EXPECT_STREQ(name, "jets_sprite.dds");
    }
    // Load fails on any message, so this also shows that the saved sprite was found.
    Load(target);
    ASSERT_EQ(s_project->m_Emitters.size(), 3u);
    EXPECT_EQ(s_project->m_Emitters[1].position[0], 0.125f);
    EXPECT_EQ(s_project->GetExtForce().y, -0.5f);

    // A save whose sprite cannot be written says so and leaves both old files whole.
    const auto oldSize = fs::file_size(target);
    // Seven emitters would make the file 360 + 7 * 48 = 696 bytes long, so an unchanged size shows
    // that the old one was not replaced.
    s_project->m_Emitters.resize(7);
    // A directory under the sprite's temporary name makes opening that file for writing fail.
    fs::create_directory(Folder() + "/jets_sprite.dds.saving");
    m_modal.clearRecords();
    EXPECT_FALSE(s_project->SaveProjectFile(target.c_str()));
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("jets_sprite.dds"), std::string::npos) << records[0].text;
    EXPECT_EQ(fs::file_size(target), oldSize);
    EXPECT_FALSE(fs::exists(target + ".saving"));
    EXPECT_TRUE(fs::exists(Folder() + "/jets_sprite.dds"));
    fs::remove(Folder() + "/jets_sprite.dds.saving");
}

TEST_F(ParticleSystemMPGLTest, AMissingSpriteWarnsOnceAndTheProgramsOwnIsUsed) {
    MultiRecord r;
    r.emitters.resize(1);
    const std::string path = WriteProject("bare", r, false);
    m_modal.clearRecords();
    // Calls LoadProject directly, because Load would report the expected warning as a failure.
    ASSERT_TRUE(s_project->LoadProject(path.c_str()));
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Warning");
    EXPECT_NE(records[0].text.find("bare_sprite.dds"), std::string::npos);
    EXPECT_NE(s_project->Sprite(), nullptr);
}

} // namespace

namespace {

TEST_F(ParticleSystemMPGLTest, MiniWindowShowsTheChosenTexture) {
    // Start records at x = 0.25, through the sample matrix at x = 1; start directions blue.
    MultiRecord r;
    r.emitters = {MakeEmitter({0, 0, 1}, {0, 0, 0}, {0.25f, 0, 0}, {0, 0, 0})};
    r.mSample = math::MatrixTranslation(0.75f, 0, 0);
    Load(WriteProject("mini", r));
    gfx::Ref<gfx::Surface> backBuffer;
    ASSERT_TRUE(SUCCEEDED(device()->GetBackBuffer(0, 0, backBuffer.Put())));
    // Pixels whose red lies in [lo, hi] and whose blue is at least `blue`.
    auto pixels = [&](int view, int lo, int hi, int blue) {
        device()->SetRenderTarget(0, backBuffer);
        device()->SetDepthStencilSurface(nullptr);
        // Clears to black, so an undrawn pixel has red 0 and blue 0. Counts that accept red from 0
        // need a minimum for blue, or the background would be counted too.
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000u, 1.0f, 0);
        s_project->GetSettingsDialog()
            .GetComboBox(ParticleSystemMP::IDC_MINIWINDOW_VIEW)
            ->SetSelectedByIndex(UINT(view));
        // The selection is made in code, so its event is sent by hand to make the project take
        // over the new view.
        s_project->OnGUIEvent(
            0, ParticleSystemMP::IDC_MINIWINDOW_VIEW,
            s_project->GetSettingsDialog().GetControl(ParticleSystemMP::IDC_MINIWINDOW_VIEW));
        s_project->RenderGeometry(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        int n = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            n += rgba[i] >= lo && rgba[i] <= hi && rgba[i + 2] >= blue ? 1 : 0;
        }
        return n;
    };
    s_project->SetMiniWindow(true);
    // A red of 0.25 is stored as about 64 of 255, inside 50..80. The positions view shows x = 1 as
    // 255, so the same range must find nothing there.
    EXPECT_GT(pixels(3, 50, 80, 0), 20) << "the untransformed start positions: red 0.25";
    EXPECT_EQ(pixels(1, 50, 80, 0), 0);
    EXPECT_GT(pixels(1, 250, 255, 0), 20) << "the positions: red 1";
    EXPECT_GT(pixels(4, 0, 10, 250), 20) << "the start directions: blue";
    EXPECT_GT(pixels(2, 0, 10, 250), 20) << "the directions: blue";
    s_project->SetMiniWindow(false);
    EXPECT_EQ(pixels(3, 50, 80, 0), 0);
}

// Runs its tests once per sort. As a suite of its own, it goes through the inherited suite set-up
// again and gets a new project.
class ParticleSystemMPSortGLTest : public ParticleSystemMPGLTest,
                                   public ::testing::WithParamInterface<startdirsort::Case> {};

TEST_P(ParticleSystemMPSortGLTest, SortsCarryTheStartDirectionsWithTheirParticles) {
    MultiRecord r;
    r.emitters = {
        MakeEmitter({1, 0, 0}, {0.5f, 0.5f, 0.5f}, {0.3f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}),
        MakeEmitter({0, -1, 2}, {1, 1, 1}, {0.7f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f})};
    Load(WriteProject("sorted", r));
    startdirsort::ExpectStartDirectionsFollowTheSort(*s_project, GetParam().sort, [] { Step(); });
    // The project outlives this test, so the collision distance goes back to 0 for the next one.
    s_project->m_fCollisionDistance = 0.0f;
}

// Texel k's seeds are drawn for emitter k % count. Once a sort has moved the particles, an edit
// of one emitter draws both seeds again, so that every particle still flies off in the
// direction of the emitter it starts from.
TEST_P(ParticleSystemMPSortGLTest, EditingAnEmitterAfterASortKeepsDirectionsWithTheirEmitters) {
    MultiRecord r;
    // The boxes reach half the disturbance each way, x in 0.2..0.3 and 0.7..0.8, so the side of
    // 0.5 a start record lies on tells its emitter.
    r.emitters = {MakeEmitter({1, 0, 0}, {0, 0, 0}, {0.25f, 0.5f, 0.5f}, {0.1f, 0.3f, 0.3f}),
                  MakeEmitter({0, 1, 0}, {0, 0, 0}, {0.75f, 0.5f, 0.5f}, {0.1f, 0.3f, 0.3f})};
    Load(WriteProject("edited", r));
    struct Edit {
        const char* name;
        bool direction; // a direction box, else a position box
    };
    // The order matters: the direction edit leaves emitter 0 at (0, 0, 2), and the position edit
    // is checked against that same direction.
    for (const Edit edit : {Edit{"direction", true}, Edit{"position", false}}) {
        SCOPED_TRACE(edit.name);
        // The particles at scattered places (start records are w = 1 .. 0.3), then sorted.
        std::vector<Vector4> scene = Read(s_project->Positions());
        for (std::size_t i = 0; i < scene.size(); ++i) {
            // Remainders by different primes scatter the particles the same way in every run;
            // particle 1 lands at x = 37/101, y = 53/97. The sort then has real moving to do.
            scene[i] = Vector4(float((i * 37) % 101) / 101.0f, float((i * 53) % 97) / 97.0f,
                               float((i * 71) % 89) / 89.0f, 1.0f);
        }
        startdirsort::Fill(s_project->m_pPositionSurface[s_project->m_iPositionIndex], scene);
        if (GetParam().sort == startdirsort::Sort::Depth) {
            s_project->SetWorldViewMatrices(math::MatrixIdentity(),
                                            math::MatrixLookAtLH(math::Vector3(2.0f, 1.5f, -3.0f),
                                                                 math::Vector3(0.5f, 0.5f, 0.5f),
                                                                 math::Vector3(0, 1, 0)));
            ASSERT_EQ(s_project->DepthSortParticles(), S_OK);
        } else {
            // BuildCollisionCells works from this distance, an eighth of the field or 16 units, so
            // it is set before the call and cleared after it.
            s_project->m_fCollisionDistance = s_project->m_f4FieldSize.x / 8.0f;
            s_project->BuildCollisionCells();
            s_project->m_fCollisionDistance = 0.0f;
        }
        if (edit.direction) {
            s_project->m_Emitters[0].direction[0] = 0.0f;
            s_project->m_Emitters[0].direction[2] = 2.0f;
            s_project->GenerateStartDirections();
        } else {
            // The box moves to 0.75..0.85, still right of 0.5, so the check below keeps working.
            s_project->m_Emitters[1].position[0] = 0.8f;
            ASSERT_EQ(s_project->RestartParticles(), S_OK);
        }
        const std::vector<Vector4> starts = StartRecords();
        const std::vector<Vector4> dirs = Read(s_project->m_pStartDirTexture);
        ASSERT_EQ(starts.size(), kCount);
        ASSERT_EQ(dirs.size(), kCount);
        // Counts the mismatches and reports them once, where a check per particle could print 256
        // failures.
        int wrong = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            const Vector4 expected = starts[i].x < 0.5f ? Vector4(0, 0, 2, 0) : Vector4(0, 1, 0, 0);
            wrong += dirs[i] == expected ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << "particles flying off in another emitter's direction";
    }
}

INSTANTIATE_TEST_SUITE_P(Sorts, ParticleSystemMPSortGLTest,
                         ::testing::ValuesIn(startdirsort::kCases), startdirsort::CaseName);

} // namespace
