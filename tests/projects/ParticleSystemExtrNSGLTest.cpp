// The extrusion project on the GPU: two solvers of different grids sharing one linear-algebra
// context through loads, reloads, a device reset and a re-creation without the arrow mesh; particles against the CPU
// copy of the blend; the pressure templates; the mini window's views; the wind arrow.
#include "projects/ParticleSystemExtrNS.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "numerics/linalg/clClass.h"
#include "numerics/navierstokes/NS2DFile.h"
#include "platform/os/Modal.h"
#include "projects/ExtrusionBlend.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

namespace fs = std::filesystem;

// Opens the protected textures and settings of the project, so that the tests can read GPU results
// back and compare pointers with what the mini window reports.
class ExtrusionUnderTest : public ParticleSystemExtrNS {
public:
    using ParticleSystemExtrNS::m_bEmbeddedRK;
    using ParticleSystemExtrNS::m_ParticleFx;
    using ParticleSystemExtrNS::m_strArrowMesh;
    // Positions live in a pair of textures: with index 0 the current one is texture 0 and the next
    // one is 1 - 0 = 1. A step reads the current texture and writes the next.
    gfx::Texture* CurrentPositions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* NextPositions() const { return m_pPositionTexture[1 - m_iPositionIndex]; }
    gfx::Texture* CurrentDirections() const { return m_pDirectionTexture[m_iDirectionIndex]; }
    gfx::Texture* ColorTexture() const { return m_pColorTexture; }
    gfx::Texture* StartTexture() const { return m_pStartPosTexture; }
    gfx::Texture* AtlasTexture() const {
        // Null while there is no atlas, so the accessor can be called at any stage of the
        // project's life.
        return m_pSpriteAtlas != nullptr ? m_pSpriteAtlas->m_pAtlasTexture : nullptr;
    }
    gfx::Texture* ViewTexture() const { return m_pViewTexture; }
    const math::Matrix& Sample() const { return m_mSample; }
};

// Binary mode keeps the bytes as they are; text mode would change line-end bytes on Windows.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// A square scene of `cells` cells: a free stream of u = U0 (scenario 3), or a closed box at
/// rest; with a pressure brush for the emitters.
std::vector<std::uint8_t> Scene(int cells, float U0, bool freeStream) {
    NS2DFile f;
    f.imax = f.jmax = cells;
    f.scenario = freeStream ? 3 : 0;
    f.U0 = U0;
    f.dtbase = 0.001f;
    f.cgIterations = 4;
    // The grid has a border of one cell on each side, so 32 cells give 34 x 34 entries of four
    // floats, 4624 in all. The mini window test relies on the same two extra cells.
    const int tw = cells + 2;
    f.obstacles.assign(std::size_t(tw) * std::size_t(tw) * 4, 0.0f);
    f.brushPresent = true;
    f.brushWidth = f.brushHeight = 5;
    // The 25 weights fill the 5 x 5 brush; count and sides have to be changed together.
    f.brush.assign(25, 1.0f);
    f.brushScale = 1.0f;
    return SerializeNS2DFile(f);
}

std::vector<std::uint8_t> Emitters(bool on) {
    // The project file is made by the project class itself, so it follows the format the loader
    // reads. The .nsp and the .nsc of one slice are written under the same base name.
    NSProject p;
    p.m_bEmittersOn = on;
    p.SetEmitterCount(8);
    p.m_iFadeIn = 1;
    p.m_iLifeMin = 50;
    p.m_iLifeMax = 60;
    return p.Serialize();
}

std::string ExtrText(const std::string& first, const std::string& second) {
    // The text is read in order: two subproject names, a line for the start geometry with "%" for
    // none, a 4 x 4 identity matrix, the particle settings and 256 equal rows. The start geometry
    // test swaps the "%" line for a mesh path and depends on there being exactly one.
    std::string text = first + "\n" + second + "\n%\n";
    text += "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
    text += "8 8 64\n100000 5\n1\n1\n";
    for (int i = 0; i < 256; ++i) {
        text += "0 0 255 255\n";
    }
    return text;
}

/// What the solvers hold of the pool: the sizes, formats and uses of its entries in use.
/// (Free entries are the pool's cache; they come and go with the sizes asked for.)
using PoolContents = std::map<std::tuple<int, int, int, unsigned>, int>;
PoolContents Pool() {
    PoolContents c;
    // Without a context there is no pool, and the result is an empty map.
    if (clClass::s_pMemMan) {
        for (const clPoolEntry& e : clClass::s_pMemMan->RenderTargets()) {
            if (e.inUse) {
                // Entries with the same key are counted, so two equal textures differ from one. An
                // absent key starts at 0 before the increment.
                ++c[{e.key.width, e.key.height, int(e.key.format), e.key.usage}];
            }
        }
    }
    return c;
}

bool Finite(const std::vector<float>& v) {
    // An empty vector counts as finite, since all_of holds for no elements.
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

float MaxAbs(const std::vector<float>& v) {
    float m = 0.0f;
    for (float x : v) {
        // A NaN is passed over here, because std::max keeps m when the comparison is false; Finite
        // is the check that finds it. An empty vector gives 0.
        m = std::max(m, std::fabs(x));
    }
    return m;
}

// One project and one device serve the whole suite, because creating the effects is slow. The
// state therefore carries over from test to test: each one loads the project it needs and puts
// back the settings and modal records it changed.
class ParticleSystemExtrNSGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        // The base class comes first, as device() is needed further down.
        gltest::GLTest::SetUpTestSuite();
        // The modal has to be in place before the project is created, so that messages raised
        // during creation are recorded too.
        os::SetModal(&s_modal);
        s_media = std::make_unique<particles::MediaFolder>();
        const fs::path dir = s_media->path();
        // Slice a has 32 cells and a stream of speed 1, slice b has 64 cells and speed 0. The
        // different grids make a mix-up of the two solvers show. The rest scene is a closed box
        // whose emitters are on.
        WriteBytes(dir / "a.nsc", Scene(32, 1.0f, true));
        WriteBytes(dir / "a.nsp", Emitters(false));
        WriteBytes(dir / "b.nsc", Scene(64, 0.0f, true));
        WriteBytes(dir / "b.nsp", Emitters(false));
        WriteBytes(dir / "rest.nsc", Scene(16, 0.0f, false));
        WriteBytes(dir / "rest.nsp", Emitters(true));
        std::ofstream(dir / "two.extr") << ExtrText("a.nsp", "b.nsp");
        std::ofstream(dir / "rest.extr") << ExtrText("rest.nsp", "rest.nsp");
        // A fat arrow, so that it covers enough pixels of the small target to be found.
        particles::MediaFolder::WriteBox(s_media->path() + "/Media/wind-arrow.x", 1.0f, 0.6f, 0.6f);
        s_project = std::make_unique<ExtrusionUnderTest>();
        // The mesh name and the particle count are set before OnCreateDevice, which loads the
        // mesh. 8 x 8 gives the 64 particles the tests expect.
        s_project->m_strArrowMesh = kTestArrow;
        s_project->SetParticleCount(8, 8);
        // The result is kept and asserted inside the tests, so a failed creation is reported by
        // each test that needs the project. The reset step runs only after a successful creation.
        s_created = s_project->OnCreateDevice(device(), &Desc());
        if (SUCCEEDED(s_created)) {
            s_created = s_project->OnResetDevice(device(), &Desc());
        }
    }
    static void TearDownTestSuite() {
        if (s_project) {
            // The destroy path under the sanitizers: both solvers give back their pooled
            // textures before the pool goes.
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        // The shared context goes after the project that uses it and before the base class takes
        // the device down.
        clClass::ReleaseContext();
        s_media.reset();
        os::SetModal(nullptr);
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    static const gfx::SurfaceDesc& Desc() {
        // Built once on first use, so each call hands out a reference to the same object and its
        // address stays valid.
        static gfx::SurfaceDesc desc = [] {
            gfx::SurfaceDesc d;
            d.Width = d.Height = kBackBufferSize;
            return d;
        }();
        return desc;
    }
    static std::string Path(const char* name) { return s_media->path() + "/" + name; }
    static void LoadTwo() {
        // A fatal assertion leaves only this helper, not the test that called it.
        ASSERT_EQ(s_created, S_OK);
        ASSERT_TRUE(s_project->LoadProject(Path("two.extr").c_str()));
    }
    static void StepBoth() {
        // One call advances both slices. The velocities are then read back from each solver, so a
        // solver that lost its textures or blew up is found right after the step.
        ASSERT_TRUE(s_project->UpdateField());
        for (int i = 0; i < 2; ++i) {
            std::vector<float> v;
            ASSERT_EQ(s_project->GetSolver(i).GetVelocity(v), S_OK) << i;
            ASSERT_TRUE(Finite(v)) << i;
        }
    }

    static constexpr const char* kTestArrow = "Media\\wind-arrow.x";
    static inline os::ScriptedModal s_modal;
    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<ExtrusionUnderTest> s_project;
    // Starts as a failure, so nothing passes as created until OnCreateDevice and OnResetDevice
    // have both run.
    static inline HRESULT s_created = E_FAIL;
};

TEST_F(ParticleSystemExtrNSGLTest, TwoGridsShareTheContextThroughReloadsAndAReset) {
    ASSERT_EQ(s_created, S_OK);
    EXPECT_TRUE(s_project->HasArrowMesh());
    LoadTwo();
    EXPECT_TRUE(s_modal.records().empty());
    // The box takes its size from the first slice: 32 x 32 cells, and a depth equal to the width.
    // The 64 cells of the second slice do not count.
    EXPECT_EQ(s_project->GetFieldSize(), math::Vector4(32, 32, 32, 0));
    EXPECT_EQ(s_project->GetFieldScaleMatrix().m[2][2], 1.0f);
    EXPECT_EQ(s_project->GetSolver(0).m_Data.m_iCellsX, 32);
    EXPECT_EQ(s_project->GetSolver(1).m_Data.m_iCellsX, 64);
    EXPECT_EQ(s_project->GetParticleCount(), 64);
    EXPECT_EQ(s_project->GetSubprojectPath(1), Path("b.nsp"));
    ASSERT_TRUE(s_project->GetSolver(0).IsReady() && s_project->GetSolver(1).IsReady());
    StepBoth();

    // Reloading either slice rebuilds only that solver: the pool, and what the other solver
    // holds of it, stay as they were.
    const clMemMan* pool = clClass::s_pMemMan.get();
    // Taken after a first step, when both solvers hold what they need for running. The later
    // comparisons all refer to this state.
    const PoolContents held = Pool();
    std::string why;
    ASSERT_TRUE(s_project->LoadSubproject(Path("b.nsp"), 1, &why)) << why;
    ASSERT_TRUE(s_project->LoadSubproject(Path("a.nsp"), 0, &why)) << why;
    // The pool has to be the same object, not just one with equal contents: a new context would
    // take the other solver's textures away.
    EXPECT_EQ(clClass::s_pMemMan.get(), pool);
    EXPECT_EQ(Pool(), held);
    StepBoth();

    // A slice replaced by another grid and back: the other solver keeps running throughout.
    ASSERT_TRUE(s_project->LoadSubproject(Path("a.nsp"), 1, &why)) << why;
    // The second slot now holds a 32-cell grid, so both solvers ask the pool for the same sizes.
    EXPECT_EQ(s_project->GetSolver(1).m_Data.m_iCellsX, 32);
    StepBoth();
    ASSERT_TRUE(s_project->LoadSubproject(Path("b.nsp"), 1, &why)) << why;
    StepBoth();
    // Back at 32 and 64 cells the entries in use match the first count again, so the textures of
    // the replaced grids were handed back and did not pile up.
    EXPECT_EQ(Pool(), held);

    // A device reset: every default-pool object is given back and the pool comes back with
    // the same contents.
    s_project->OnLostDevice();
    EXPECT_EQ(clClass::s_pMemMan, nullptr) << "the context is released once per lost device";
    // In strict mode default-pool resources that are still alive count against the reset, so a
    // leak shows up here; the loop below names each one.
    device()->SetStrictReset(true);
    const HRESULT reset = device()->Reset(device()->GetPresentParameters());
    for (const std::string& live : device()->DescribeLiveDefaultPoolResources()) {
        ADD_FAILURE() << "alive at reset: " << live;
    }
    // Strict mode is switched off again because the device is shared with the tests that follow.
    device()->SetStrictReset(false);
    EXPECT_EQ(reset, S_OK);
    ASSERT_EQ(s_project->OnResetDevice(device(), &Desc()), S_OK);
    // OnResetDevice rebuilds both solvers without a new LoadProject.
    EXPECT_EQ(Pool(), held);
    StepBoth();
}

// ---- "Load NSP File" ---------------------------------------------------------------------

TEST_F(ParticleSystemExtrNSGLTest, LoadNspFileKeepsTheRunningSliceOnAFailureAndFollowsTheFirst) {
    LoadTwo();
    ExtrusionUnderTest& p = *s_project;
    const fs::path dir = s_media->path();
    // Only the opening characters are there and the rest is cut off. The scene file beside it is
    // complete, so the refusal must come from the project file.
    std::ofstream(dir / "broken.nsp", std::ios::binary) << "NS2D_PROJ";
    WriteBytes(dir / "broken.nsc", Scene(16, 0.0f, true));
    WriteBytes(dir / "wide.nsc", [] {
        NS2DFile f;
        f.width = 2.0f;
        f.height = 1.0f;
        f.imax = 48;
        f.jmax = 24;
        f.scenario = 3;
        f.dtbase = 0.001f;
        // 48 x 24 cells on a 2 x 1 domain are square. With the border the grid is 50 x 26 entries
        // of four floats, 5200 in all.
        f.obstacles.assign(std::size_t(50) * 26 * 4, 0.0f);
        return SerializeNS2DFile(f);
    }());
    WriteBytes(dir / "wide.nsp", Emitters(false));

    // A refused first subproject: a message, and both slices run on as they were.
    s_modal.clearRecords();
    // Only one answer is queued: after the refused first file no second choice is expected.
    s_modal.PushFile(Path("broken.nsp"));
    p.OpenSubprojects();
    std::vector<os::ModalRecord> messages;
    for (const os::ModalRecord& r : s_modal.records()) {
        // File dialogs are recorded along with messages, so the messages are picked out before
        // counting.
        if (r.kind == os::ModalRecord::Kind::Message) {
            messages.push_back(r);
        }
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Load Error");
    // Only the first line is compared exactly; the rest carries the reason, of which just the file
    // name is checked.
    EXPECT_EQ(messages[0].text.substr(0, messages[0].text.find('\n')),
              "Error loading first subproject.");
    EXPECT_NE(messages[0].text.find("broken.nsp"), std::string::npos);
    // The old solver and its path must both be intact, which requires the new file to be read
    // successfully before the running slice is given up.
    EXPECT_EQ(p.GetSolver(0).m_Data.m_iCellsX, 32);
    EXPECT_EQ(p.GetSubprojectPath(0), Path("a.nsp"));
    EXPECT_EQ(p.GetFieldSize(), math::Vector4(32, 32, 32, 0));
    StepBoth();

    // A wide first slice, and the second dialog cancelled: the box follows the new first slice.
    s_modal.clearRecords();
    s_modal.PushFile(Path("wide.nsp"));
    // An empty optional plays a cancelled dialog. The first choice stays in force and the second
    // slice keeps its file.
    s_modal.PushFile(std::nullopt);
    p.OpenSubprojects();
    EXPECT_EQ(s_modal.records().size(), 2u) << "two dialogs, no message";
    EXPECT_EQ(p.GetSubprojectPath(0), Path("wide.nsp"));
    EXPECT_EQ(p.GetSubprojectPath(1), Path("b.nsp"));
    // The wide slice gives 48 x 24 cells, and the depth again equals the width, 48. The aspect is
    // 2 : 1, so the scale is 2 along x and along z.
    EXPECT_EQ(p.GetFieldSize(), math::Vector4(48, 24, 48, 0));
    EXPECT_EQ(p.GetFieldAspect(), math::Vector2(2.0f, 1.0f));
    EXPECT_EQ(p.GetFieldScaleMatrix().m[0][0], 2.0f);
    EXPECT_EQ(p.GetFieldScaleMatrix().m[2][2], 2.0f);
    StepBoth();

    // Both chosen again: both reload, the names stay.
    s_modal.clearRecords();
    s_modal.PushFile(Path("a.nsp"));
    s_modal.PushFile(Path("b.nsp"));
    p.OpenSubprojects();
    // Copied, since the records are cleared at the end while the checks still use them.
    const std::vector<os::ModalRecord> dialogs = s_modal.records();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].caption, "Open First NS Project");
    EXPECT_EQ(dialogs[1].caption, "Open Second NS Project");
    ASSERT_EQ(dialogs[1].filters.size(), 2u);
    EXPECT_EQ(dialogs[1].filters[0].description, "Navier-Stokes Project (*.nsp)");
    EXPECT_EQ(p.GetSubprojectPath(0), Path("a.nsp"));
    EXPECT_EQ(p.GetFieldSize(), math::Vector4(32, 32, 32, 0));
    StepBoth();
    // Other tests expect an empty record list after loading, so nothing may be left behind.
    s_modal.clearRecords();
}

// A project that never loaded, whose dialog put both slices on the device: a device reset
// still finds every default-pool object given back. (Its own effects make this the slowest
// test; the suite's project steps aside meanwhile, since the context is shared.)
TEST_F(ParticleSystemExtrNSGLTest, SlicesOfAProjectThatDidNotLoadAreGivenBackAtAReset) {
    ASSERT_EQ(s_created, S_OK);
    // Gives back the suite project's resources and the shared context before the second project
    // builds its own.
    s_project->OnLostDevice();
    {
        ExtrusionUnderTest other;
        other.m_strArrowMesh = kTestArrow;
        other.SetParticleCount(4, 4);
        ASSERT_EQ(other.OnCreateDevice(device(), &Desc()), S_OK);
        ASSERT_EQ(other.OnResetDevice(device(), &Desc()), S_OK);
        s_modal.clearRecords();
        s_modal.PushFile(Path("a.nsp"));
        s_modal.PushFile(Path("b.nsp"));
        other.OpenSubprojects();
        // Choosing two slices in the dialog does not make the project loaded, yet both solvers are
        // ready. Releasing resources must therefore depend on the solvers and not on IsLoaded.
        EXPECT_FALSE(other.IsLoaded());
        ASSERT_TRUE(other.GetSolver(0).IsReady() && other.GetSolver(1).IsReady());
        // The solvers are reset once while the project counts as unloaded, so the loss below
        // follows real use of them.
        other.ResetNavierStokes();

        other.OnLostDevice();
        device()->SetStrictReset(true);
        const HRESULT reset = device()->Reset(device()->GetPresentParameters());
        for (const std::string& live : device()->DescribeLiveDefaultPoolResources()) {
            ADD_FAILURE() << "alive at reset: " << live;
        }
        device()->SetStrictReset(false);
        EXPECT_EQ(reset, S_OK);
        ASSERT_EQ(other.OnResetDevice(device(), &Desc()), S_OK);
        // The slices return after the reset although no project file was ever loaded.
        EXPECT_TRUE(other.GetSolver(1).IsReady());
        other.OnLostDevice();
        // The second project lets go of the device completely before the suite's project takes the
        // context again below.
        other.OnDestroyDevice();
    }
    ASSERT_EQ(s_project->OnResetDevice(device(), &Desc()), S_OK);
    s_modal.clearRecords();
}

// ---- the start geometry ---------------------------------------------------------------------

TEST_F(ParticleSystemExtrNSGLTest, StartGeometryFromAnotherFolderLoadsAndAMissingOneWarns) {
    ASSERT_EQ(s_created, S_OK);
    const fs::path dir = s_media->path();
    fs::create_directories(dir / "meshes");
    // A flat box in the plane y = 0: the particles start on it.
    particles::MediaFolder::WriteBox((dir / "meshes" / "start.x").string(), 0.5f, 0.0f, 0.5f,
                                     0.5f, 0.0f, 0.5f);
    std::string text = ExtrText("a.nsp", "b.nsp");
    // Replaces the three characters of the "%" line, both line ends included, so the number of
    // lines stays the same and the rest of the file is read as before.
    text.replace(text.find("\n%\n"), 3, "\nmeshes/start.x\n");
    std::ofstream(dir / "start.extr") << text;
    s_modal.clearRecords();
    ASSERT_TRUE(s_project->LoadProject(Path("start.extr").c_str()));
    EXPECT_TRUE(s_modal.records().empty());
    EXPECT_FALSE(s_project->GetRandomStart());
    // The name in the file is relative and is resolved against the folder of the .extr file.
    EXPECT_EQ(s_project->CurrentRecord().startGeometry, Path("meshes/start.x"));

    fs::remove(dir / "meshes" / "start.x");
    // A missing start mesh is not a load error: the project loads, warns once, returns to random
    // start and forgets the name, so that it would not be saved again.
    ASSERT_TRUE(s_project->LoadProject(Path("start.extr").c_str()));
    const std::vector<os::ModalRecord> records = s_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Warning");
    EXPECT_NE(records[0].text.find("start.x"), std::string::npos);
    EXPECT_TRUE(s_project->GetRandomStart());
    EXPECT_EQ(s_project->CurrentRecord().startGeometry, "");
    s_modal.clearRecords();
}

// Effects without one of the extrusion's techniques refuse the device (the shader folder is
// a copy with the technique renamed, so everything still compiles).
TEST_F(ParticleSystemExtrNSGLTest, EffectsWithoutAnExtrusionTechniqueRefuseTheDevice) {
    ASSERT_EQ(s_created, S_OK);
    // Resolved to an absolute path, so it stays valid whatever the working directory is.
    const fs::path program = fs::canonical(fs::path(s_media->path()) / "shader");
    const fs::path work = fs::path(s_media->path()) / "renamed";
    fs::create_directories(work / "shader");
    for (const fs::directory_entry& e : fs::directory_iterator(program)) {
        // The whole folder is copied, since the effect files may include one another.
        fs::copy_file(e.path(), work / "shader" / e.path().filename());
    }
    {
        std::string text;
        std::ifstream in(work / "shader" / "streamLines.fx");
        text.assign(std::istreambuf_iterator<char>(in), {});
        const std::string name = "#pragma technique tStreamDisplace2DExtr";
        const std::size_t at = text.find(name);
        // Stops here if the technique has been renamed in the shader; replace would throw on a
        // position of npos. The working directory has not been changed yet, so leaving early is
        // harmless to other tests.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, name.size(), "#pragma technique tStreamDisplace2DExtrOld");
        std::ofstream(work / "shader" / "streamLines.fx", std::ios::trunc) << text;
    }
    const fs::path previous = fs::current_path();
    // The program looks for "shader" relative to the working directory, which is how the changed
    // copy gets used.
    fs::current_path(work);
    {
        ExtrusionUnderTest other;
        // The work folder lies one level below the media folder, so the arrow is reached through
        // "..". Were it not found, a warning would be recorded and the message check below would
        // fail.
        other.m_strArrowMesh = "../" + std::string(kTestArrow);
        other.SetParticleCount(4, 4);
        s_modal.clearRecords();
        // Creation fails because of the absent technique alone. OnDestroyDevice is still called
        // and has to cope with a project that was only partly created.
        EXPECT_EQ(other.OnCreateDevice(device(), &Desc()), E_FAIL);
        other.OnDestroyDevice();
    }
    // Restored before the checks, because the other tests load their files relative to the old
    // directory.
    fs::current_path(previous);
    for (const os::ModalRecord& r : s_modal.records()) {
        ADD_FAILURE() << "unexpected message: " << r.caption << ": " << r.text;
    }
    s_modal.clearRecords();
}

// ---- particles against the CPU copy ---------------------------------------------------------

struct AdvectCase {
    // Becomes the last part of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    math::Vector2 a, b;       ///< uniform slice flows, y up
    int windSpeed, windDirection, windElevation;
    bool embeddedRK;
    bool rampB = false; ///< B's u grows across its own (finer) grid instead of being uniform
};

// A separate suite to the test framework: SetUpTestSuite runs again for it, and it gets a fresh
// project even though the static members are shared with the base class.
class ParticleSystemExtrNSAdvectTest : public ParticleSystemExtrNSGLTest,
                                       public ::testing::WithParamInterface<AdvectCase> {};

std::vector<float> UniformVelocity(int cells, math::Vector2 flow) {
    const extrusion::Slice s = extrusion::Slice::Uniform(cells, cells, flow.x, flow.y);
    std::vector<float> out;
    // Flattens the texels to four floats each, in the order in which SetVelocity and GetVelocity
    // exchange them.
    for (const math::Vector4& t : s.texels) {
        out.insert(out.end(), {t.x, t.y, t.z, t.w});
    }
    return out;
}

extrusion::Slice ReadSlice(NavierStokes2D& solver) {
    extrusion::Slice s;
    s.cellsX = solver.m_Data.m_iCellsX;
    s.cellsY = solver.m_Data.m_iCellsY;
    std::vector<float> v;
    // A non-fatal check, as a fatal one cannot be used in a function that returns a value. On
    // failure the slice may come back without texels.
    EXPECT_EQ(solver.GetVelocity(v), S_OK);
    // Writing the bound as i + 3 < size avoids an unsigned underflow for an empty vector and skips
    // an incomplete last texel.
    for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
        s.texels.emplace_back(v[i], v[i + 1], v[i + 2], v[i + 3]);
    }
    return s;
}

TEST_P(ParticleSystemExtrNSAdvectTest, OneStepMatchesTheCpuCopy) {
    const AdvectCase& c = GetParam();
    LoadTwo();
    ExtrusionUnderTest& p = *s_project;
    // The loaded flow is overwritten with a known one. No field step follows before Advect, so the
    // solvers cannot change it.
    ASSERT_EQ(p.GetSolver(0).SetVelocity(UniformVelocity(32, c.a)), S_OK);
    std::vector<float> b64 = UniformVelocity(64, c.b);
    if (c.rampB) {
        for (std::size_t i = 0; i < b64.size(); i += 4) {
            // Only u is changed. The 66 columns are 64 cells plus the border: column 0 gives 0,
            // column 33 gives 1 and column 65 gives about 1.97.
            b64[i] = float((i / 4) % 66) / 33.0f; // u from 0 to 2 across the 66 columns
        }
    }
    ASSERT_EQ(p.GetSolver(1).SetVelocity(b64), S_OK);
    p.SetWindSpeed(c.windSpeed);
    p.SetWindDirection(c.windDirection);
    p.SetWindElevation(c.windElevation);
    p.m_bEmbeddedRK = c.embeddedRK;
    p.SetStepSize(2.0f);
    // Puts the particles back to their start, so the outcome does not depend on the case that ran
    // before.
    p.ResetParticles();

    // The CPU copy works on what the solvers really hold, read back from the GPU, so any rounding
    // on upload affects both sides alike.
    const extrusion::Slice a = ReadSlice(p.GetSolver(0));
    const extrusion::Slice b = ReadSlice(p.GetSolver(1));
    extrusion::Flow flow;
    flow.a = &a;
    flow.b = &b;
    flow.fieldSize = p.GetFieldSize();
    flow.wind = p.GetWindDir();

    // Read before the step. Advect writes the other texture and the index is not switched here, so
    // the result is taken from NextPositions.
    const std::vector<math::Vector4> before = readbackAs<math::Vector4>(p.CurrentPositions());
    p.Advect(device(), false);
    const std::vector<math::Vector4> after = readbackAs<math::Vector4>(p.NextPositions());
    ASSERT_EQ(before.size(), after.size());
    int compared = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The pass is 2 for embedded RK and 0 for Euler, as in AdvectPass without directions. The
        // step 2.0 has to agree with SetStepSize above.
        const extrusion::ParticleState want = extrusion::AdvectParticle(
            flow, c.embeddedRK ? 2 : 0, before[i], math::Vector4(0.0f), 2.0f, 100000.0f);
        if (want.direction == math::Vector4(0.0f) && want.position == math::Vector4(0.0f)) {
            continue; // restarts at its start record
        }
        // Counts the particles really compared. More than 48 of the 64 are required below, so a
        // step that sent most of them to a restart could not pass unnoticed.
        ++compared;
        EXPECT_NEAR(after[i].x, want.position.x, 2e-5f) << i;
        EXPECT_NEAR(after[i].y, want.position.y, 2e-5f) << i;
        EXPECT_NEAR(after[i].z, want.position.z, 2e-5f) << i;
    }
    EXPECT_GT(compared, 48);

    // Wind, integrator and step size belong to the shared project and would change the following
    // cases.
    p.SetWindSpeed(0);
    p.SetWindDirection(0);
    p.SetWindElevation(0);
    p.m_bEmbeddedRK = false;
    p.SetStepSize(1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParticleSystemExtrNSAdvectTest,
    ::testing::Values(
        // A moves along x at the front, B along y at the back, the blend between.
        AdvectCase{"SlicesBlend", {1.0f, 0.0f}, {0.0f, 1.0f}, 0, 0, 0, false},
        // Both at rest: only the wind moves them, here one unit along z.
        AdvectCase{"WindAlone", {0.0f, 0.0f}, {0.0f, 0.0f}, 100, 0, 0, false},
        AdvectCase{"SlicesAndSlantedWindRK", {1.0f, 0.0f}, {0.0f, -1.0f}, 60, 90, 45, true},
        // B varies across its 64-cell grid while A has 32 cells: each is read in its own grid.
        AdvectCase{"FinerSecondGridWithAProfile", {0.0f, 1.0f}, {0.0f, 0.0f}, 0, 0, 0, true,
                   true}),
    [](const ::testing::TestParamInfo<AdvectCase>& param) {
        // Names each case after its struct, so a failure shows "WindAlone" and not an index.
        return std::string(param.param.name);
    });

// ---- the step ---------------------------------------------------------------------------

TEST_F(ParticleSystemExtrNSGLTest, WithoutPressureTemplatesASliceAtRestStaysAtRest) {
    ASSERT_EQ(s_created, S_OK);
    ASSERT_TRUE(s_project->LoadProject(Path("rest.extr").c_str()));
    CDXUTDialog& d = s_project->GetSettingsDialog();
    // Setting the check box alone does not reach the project; the event that follows makes it read
    // the new value.
    d.GetCheckBox(ParticleSystemExtrNS::IDC_PRESSURE_TEMPLATES)->SetChecked(false);
    s_project->OnGUIEvent(0, ParticleSystemExtrNS::IDC_PRESSURE_TEMPLATES,
                          d.GetControl(ParticleSystemExtrNS::IDC_PRESSURE_TEMPLATES));
    for (int step = 0; step < 4; ++step) {
        ASSERT_TRUE(s_project->UpdateField());
    }
    for (int i = 0; i < 2; ++i) {
        std::vector<float> v;
        ASSERT_EQ(s_project->GetSolver(i).GetVelocity(v), S_OK);
        // Compared with exact zero: with no stream and no emitters nothing is added to the
        // velocity, so not even rounding noise may appear.
        EXPECT_EQ(MaxAbs(v), 0.0f) << "slice " << i;
    }
    // The templates are switched on in the running project without a reload, so the flow that
    // appears can only come from the switch.
    d.GetCheckBox(ParticleSystemExtrNS::IDC_PRESSURE_TEMPLATES)->SetChecked(true);
    s_project->OnGUIEvent(0, ParticleSystemExtrNS::IDC_PRESSURE_TEMPLATES,
                          d.GetControl(ParticleSystemExtrNS::IDC_PRESSURE_TEMPLATES));
    for (int step = 0; step < 4; ++step) {
        ASSERT_TRUE(s_project->UpdateField());
    }
    for (int i = 0; i < 2; ++i) {
        std::vector<float> v;
        ASSERT_EQ(s_project->GetSolver(i).GetVelocity(v), S_OK);
        ASSERT_TRUE(Finite(v));
        EXPECT_GT(MaxAbs(v), 1e-4f) << "the emitters stir slice " << i;
    }
}

// ---- the mini window ----------------------------------------------------------------------

TEST_F(ParticleSystemExtrNSGLTest, MiniWindowShowsTheSelectedViewOfTheSelectedSlice) {
    // Goes through all seven views for both slices. Views 0 to 2 are drawn from the selected
    // solver into the view texture, while 3 to 6 hand out an existing texture of the particles.
    LoadTwo();
    ExtrusionUnderTest& p = *s_project;
    p.SetMiniWindow(true);
    struct ViewCase {
        int view;
        // A function and not a pointer, because the current texture of a pair can change; it is
        // called only after the frame move.
        std::function<gfx::Texture*()> texture; ///< null: the solver's view
        bool pointTechnique;
    };
    const ViewCase views[] = {
        {0, nullptr, false},
        {1, nullptr, false},
        {2, nullptr, false},
        {3, [&p] { return p.ColorTexture(); }, true},
        {4, [&p] { return p.CurrentPositions(); }, true},
        {5, [&p] { return p.CurrentDirections(); }, true},
        {6, [&p] { return p.AtlasTexture(); }, false},
    };
    for (int slice = 0; slice < 2; ++slice) {
        CDXUTDialog& d = p.GetSettingsDialog();
        // The check box selects the slice: clear for the first, set for the second.
        d.GetCheckBox(ParticleSystemExtrNS::IDC_SECOND_SLICE)->SetChecked(slice == 1);
        p.OnGUIEvent(0, ParticleSystemExtrNS::IDC_SECOND_SLICE,
                     d.GetControl(ParticleSystemExtrNS::IDC_SECOND_SLICE));
        for (const ViewCase& v : views) {
            SCOPED_TRACE(::testing::Message() << "slice " << slice << " view " << v.view);
            p.SelectMiniWindowView(std::uint8_t(v.view));
            // Advection is off, so the particle textures are not switched during the frame move.
            // The view is selected before that call and the source is asked for after it.
            p.SetAdvect(false);
            p.OnFrameMove(device(), 0.0, 0.0f);
            const ParticleSystemExtrNS::MiniWindowSource s = p.GetMiniWindowSource();
            if (v.texture) {
                EXPECT_EQ(s.texture, v.texture());
            } else {
                ASSERT_NE(s.texture, nullptr);
                EXPECT_EQ(s.texture, p.ViewTexture());
                // The view is drawn at the slice's own grid size.
                gfx::SurfaceDesc desc;
                ASSERT_EQ(s.texture->GetLevelDesc(0, &desc), S_OK);
                // 32 + 2 = 34 for the first slice and 64 + 2 = 66 for the second, which shows that
                // the view texture follows the selected slice.
                EXPECT_EQ(desc.Width, slice == 0 ? 34u : 66u);
            }
            // An empty technique means that none is supplied with the texture; particle records
            // come with the point technique.
            EXPECT_EQ(bool(s.technique), v.pointTechnique);
            if (v.pointTechnique) {
                EXPECT_EQ(s.technique, p.m_ParticleFx.tMiniWinPoint);
            }
            // Draws the frame with this view, so the chosen texture and technique are also used on
            // the device.
            p.RenderGeometry(device());
        }
    }
    // The first view and a closed window are put back for the tests that share the project.
    p.SelectMiniWindowView(0);
    p.SetMiniWindow(false);
}

// ---- the wind arrow -------------------------------------------------------------------------

TEST_F(ParticleSystemExtrNSGLTest, WindArrowIsYellowAndSitsOnTheSideTheWindComesFrom) {
    LoadTwo();
    ExtrusionUnderTest& p = *s_project;
    ASSERT_TRUE(p.HasArrowMesh());
    // Looking down onto the box centre from above, +z up in the picture.
    p.SetWorldViewMatrices(math::MatrixIdentity(),
                           math::MatrixLookAtLH(math::Vector3(0.5f, 2.0f, 0.5f),
                                                math::Vector3(0.5f, 0.5f, 0.5f),
                                                math::Vector3(0.0f, 0.0f, 1.0f)));
    // The eye is 1.5 above the box centre and the angle is 1.45 radians, so about 1.3 units are
    // visible to each side at that height. The unit box fits, with room for an arrow beside it.
    p.SetProjectionMatrix(math::MatrixPerspectiveFovLH(1.45f, 1.0f, 0.1f, 10.0f));
    gfx::Ref<gfx::Texture> target =
        renderTarget(kBackBufferSize, kBackBufferSize, gfx::Format::A8R8G8B8);
    struct Centroid {
        int count = 0;
        double x = 0, y = 0;
    };
    // Sets the wind, draws the arrow alone on black and returns the number and mean position of
    // its pixels.
    auto arrow = [&](int speed, int direction) {
        p.SetWindSpeed(speed);
        p.SetWindDirection(direction);
        setTarget(target);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000u, 1.0f, 0);
        p.RenderWindArrow();
        const std::vector<std::uint32_t> px = readbackAs<std::uint32_t>(target);
        Centroid c;
        for (std::uint32_t y = 0; y < kBackBufferSize; ++y) {
            for (std::uint32_t x = 0; x < kBackBufferSize; ++x) {
                const std::uint32_t v = px[y * kBackBufferSize + x];
                // The format keeps red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
                const int r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
                // Yellow means red and green above 40 and blue below half of the smaller one.
                // (200, 180, 30) passes, as 30 < 90; a grey of 100 fails, as 100 is not below 50.
                // Shading may darken the arrow without losing it.
                if (r > 40 && g > 40 && b < std::min(r, g) / 2) {
                    ++c.count;
                    c.x += x;
                    c.y += y;
                }
            }
        }
        // With no pixel found the position stays at 0, 0 and there is no division by zero.
        if (c.count > 0) {
            c.x /= c.count;
            c.y /= c.count;
        }
        return c;
    };
    EXPECT_EQ(arrow(0, 0).count, 0) << "no wind, no arrow";
    const Centroid south = arrow(100, 0), north = arrow(100, 180);
    const Centroid west = arrow(100, 90), east = arrow(100, 270);
    // A mean of a few stray pixels would say little, so each arrow must first cover more than 8.
    ASSERT_GT(south.count, 8);
    ASSERT_GT(north.count, 8);
    ASSERT_GT(west.count, 8);
    ASSERT_GT(east.count, 8);
    // Opposite winds put the arrow on opposite sides of the centre, along z for 0 and 180,
    // along x for 90 and 270.
    EXPECT_GT(std::fabs(south.y - north.y), 16.0);
    // z runs along the picture's height, so winds of 0 and 180 differ in y by more than 16 pixels
    // and stay within 6 in x. For 90 and 270 the axes change places.
    EXPECT_LT(std::fabs(south.x - north.x), 6.0);
    EXPECT_GT(std::fabs(west.x - east.x), 16.0);
    EXPECT_LT(std::fabs(west.y - east.y), 6.0);
    p.SetWindSpeed(0);
    p.SetWindDirection(0);
}

// Declared last of its suite: the project runs without its arrow from here on.
TEST_F(ParticleSystemExtrNSGLTest, RecreatedWithoutTheArrowMeshItRunsAndSaysSoOnce) {
    LoadTwo();
    StepBoth();
    // Destroyed and created again (a change of device) with the arrow mesh gone: the project
    // runs without the arrow and says so once.
    s_modal.clearRecords();
    // The name is read when the device is created, so it has to change before OnCreateDevice
    // below.
    s_project->m_strArrowMesh = "Media\\no-such-arrow.x";
    s_project->OnLostDevice();
    s_project->OnDestroyDevice();
    // No project is loaded again afterwards: the slices have to come back from what the project
    // remembers across the destruction.
    ASSERT_EQ(s_project->OnCreateDevice(device(), &Desc()), S_OK);
    ASSERT_EQ(s_project->OnResetDevice(device(), &Desc()), S_OK);
    EXPECT_FALSE(s_project->HasArrowMesh());
    int warnings = 0;
    for (const os::ModalRecord& r : s_modal.records()) {
        // Adds 1 for a warning that names the mesh and 0 otherwise, so unrelated messages do not
        // disturb the count.
        warnings += r.caption == "Warning" && r.text.find("no-such-arrow.x") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1);
    ASSERT_TRUE(s_project->GetSolver(0).IsReady() && s_project->GetSolver(1).IsReady());
    StepBoth();
    // A wind of 100 would normally show the arrow, so drawing must cope with the absent mesh.
    s_project->SetWindSpeed(100);
    s_project->RenderGeometry(device()); // no arrow to draw
    s_project->SetWindSpeed(0);
    // Only the name is put back; the mesh itself would be loaded at the next creation.
    s_project->m_strArrowMesh = kTestArrow;
    s_modal.clearRecords();
}

} // namespace
