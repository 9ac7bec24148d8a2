// The image-velocimetry sequence project on the GPU: stepping through a list with a recording
// velocimetry object, a save run measured for real and read back, and the particle pass
// "tAdvect2DPIV" against its CPU copy.
#include "projects/ParticleSystem2DFile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "numerics/PIV/PIV.h"
#include "numerics/PIV/PIVField.h"
#include "numerics/PIV/SyntheticImages.h"
#include "numerics/PIV/VFFile.h"
#include "platform/math/Math.h"
#include "platform/os/Debug.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "projects/PIVAdvectCpu.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

namespace fs = std::filesystem;

// Opens the project's inner state to the tests, so that single passes can be run and their
// textures read without the whole frame loop.
class SeqProject : public ParticleSystem2DFile {
public:
    using ParticleSystem2DFile::m_bEmbeddedRK;
    using ParticleSystem2DFile::m_bShowRKError;
    using ParticleSystem2DFile::m_bUseColor;
    // Positions live in two textures used in turn; the index names the one holding the latest
    // result.
    gfx::Texture* CurrentPositions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* CurrentDirections() const { return m_pDirectionTexture[m_iDirectionIndex]; }
    gfx::Texture* StartPositions() const { return m_pStartPosTexture; }
    // The delay is the number of frames waited between two pairs: speed 100 gives 0, speed 1 gives
    // 99.
    void SetSpeed(int s) { m_iSequenceDelay = 100 - s; }
    /// A field of the project's own, as the velocimetry would hand it over.
    void UseField(gfx::Texture* pField, gfx::Texture* pStats, int n) {
        // Sets by hand the members that the field passes read, so that no images have to be loaded
        // or measured. The sizes must fit together: n cells over 8 n pixels make CellsPerPixel
        // 1/8. Tests call this again with null at their end, because their textures are local
        // while the project lives on.
        m_pVFTexture = pField;
        m_pStatisticsTexture = pStats;
        m_f16BitRange = piv::k16BitRange[0];
        m_f4FieldSize = math::Vector4(float(n), float(n), 2.0f / float(n), 2.0f / float(n));
        m_bFieldValid = true;
        m_vVFSize = {n, n};
        m_vImageSize = {8 * n, 8 * n}; // blocks of 8 pixels
    }
    void AdvectOnce(bool directions) {
        BindQuad(m_pd3dDevice);
        Advect(m_pd3dDevice, directions);
        // Advect leaves the position index as it was, so it is flipped here; without this,
        // CurrentPositions would still name the texture the step read from.
        m_iPositionIndex = 1 - m_iPositionIndex;
    }
    // Sends a control's event straight to the handler, as if the user had clicked it.
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
    /// Field space (x right, y up in [0, 1]^2) onto the whole target.
    void PlaceFieldOnTarget() {
        // Scales first and moves second: 0 goes to -1 and 1 goes to 2 - 1 = 1, so the unit square
        // fills clip space.
        m_mWorldViewProj = math::MatrixScaling(2.0f, 2.0f, 1.0f) * math::MatrixTranslation(-1.0f, -1.0f, 0.0f);
        m_mWorldView = math::MatrixIdentity();
        m_iBackBufferWidth = m_iBackBufferHeight = int(gltest::GLTest::kBackBufferSize);
    }
    void DrawBackground(gfx::Texture* pView, int mode) {
        m_pBackgroundTexture = pView;
        m_iBackgroundMode = mode;
        RenderBackground(m_pd3dDevice);
    }
    /// Every step of every structure: (tile origin x, y, count x, y, texture width).
    std::vector<math::Vector4> Lines(int* pTilesX, int* pWidth) {
        *pTilesX = m_iLineTilesX;
        *pWidth = m_iLineTextureWidth;
        // The texture packs the steps as tiles, so a reader needs both the tiles per row and the
        // width to find a texel.
        return gltest::GLTest::readbackAs<math::Vector4>(m_pLinePositionTexture);
    }
    void IntegrateStructures() { AdvectStructures(m_pd3dDevice); }
    void DrawArrows(int colorMode, int n) {
        // The flag is on just for this draw, since later tests share the project.
        m_bSimpleArrows = true;
        m_iGeometryColorMode = colorMode;
        m_vVFSize = {n, n};
        m_pGridVB = nullptr;
        // The grid is rebuilt for n x n, because the project may still hold one made for another
        // field size.
        CreateGridVertexBuffer(m_pd3dDevice, n, n);
        RenderArrows();
        m_bSimpleArrows = false;
    }
};

/// Records what the project asks of the velocimetry; loads nothing and draws nothing.
class RecordingPIV : public PIV {
public:
    // Holds the name of the first image of each pair asked for, without its folder; attempts that
    // fail are recorded too.
    std::vector<std::string> loads;
    std::vector<std::pair<bool, std::string>> saves;
    // Names in this set make a load fail, and names in the map below report another image width;
    // others load as 64 pixels wide. Tests change both while the project is using the object.
    std::set<std::string> failing;
    std::map<std::string, int> widths;
    int processCount = 0;
    int width = 64;
    bool loaded = false;
    bool valid = false;

    HRESULT Load2PIVImages_Unsafe(gfx::Device*, const char* p0, const char*) override {
        loads.push_back(fs::path(p0).filename().string());
        // The old pair is given up before the outcome is known. After a failure nothing is loaded
        // any more, so the project has to load its previous pair again to go on showing it.
        loaded = false;
        valid = false;
        if (failing.count(loads.back()) != 0) {
            return E_FAIL;
        }
        const auto w = widths.find(loads.back());
        width = w != widths.end() ? w->second : 64;
        loaded = true;
        return S_OK;
    }
    bool IsLoaded() const override { return loaded; }
    int GetImageSize() const override { return width; }
    // With blocks of 32 pixels, a width of 64 gives a grid of 2 and a width of 128 a grid of 4.
    int GetGridSize() const override { return width / 32; }
    int GetBlockSize() const override { return 32; }
    void SetBlockSize(int) override {}
    void SetOverlap(bool) override {}
    void Process(gfx::Device*) override {
        ++processCount;
        // A result counts as valid only when images are loaded at the time of processing.
        valid = loaded;
    }
    gfx::Texture* GetResultTexture(bool* pValid) override {
        *pValid = valid;
        // The texture is null even when the flag says valid, so the project has to cope with that
        // combination in these tests.
        return nullptr;
    }
    gfx::Texture* GetViewTexture(bool* pValid, int) override {
        *pValid = valid;
        return nullptr;
    }
    gfx::Texture* GetStatisticsTexture(float* pRange) override {
        *pRange = 1.0f;
        return nullptr;
    }
    HRESULT OnCreateDevice(gfx::Device*, const gfx::SurfaceDesc*) override { return S_OK; }
    HRESULT OnResetDevice(gfx::Device*, const gfx::SurfaceDesc*) override { return S_OK; }
    void OnLostDevice() override {}
    void OnDestroyDevice() override {}
    void SaveVFAs(bool b32Bit, const char* name) override {
        // Keeps the format flag and the bare file name; nothing is written to disk.
        saves.emplace_back(b32Bit, fs::path(name).filename().string());
    }
};

// One project and one set of device objects serve the whole suite. Speed, current pair, list and
// velocimetry therefore carry over from test to test, and each test sets the ones it depends on.
class ParticleSystem2DFileGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        // The working directory at this point is where the media and ui folders are taken from.
        const fs::path source = fs::current_path();
        s_media = std::make_unique<particles::MediaFolder>();
        // The media folder has "Media" and "MEDIA"; the arrow goes into both, whichever the
        // case-insensitive lookup of "media/" finds.
        for (const char* folder : {"Media", "MEDIA"}) {
            fs::create_directories(fs::path(s_media->path()) / folder);
            fs::copy_file(source / "media" / "blackArrowPIV.dds",
                          fs::path(s_media->path()) / folder / "blackArrowPIV.dds");
        }
        // The link target is made absolute, because a relative one would be resolved from the
        // folder that holds the link.
        fs::create_directory_symlink(fs::absolute(source / "ui"), fs::path(s_media->path()) / "ui");
        os::SetDebugTraceSink([](std::string_view) {});
        // Message boxes are recorded from here on. This comes before the device objects are made,
        // so that SetUp can print what went wrong.
        os::SetModal(&s_modal);
        s_project = std::make_unique<SeqProject>();
        // 8 x 8 gives the 64 particles that the advection test expects to read back.
        s_project->SetParticleCount(8, 8);
        s_desc.Width = s_desc.Height = kBackBufferSize;
        // OnResetDevice runs only if OnCreateDevice succeeded. The outcome is kept instead of
        // asserted, and SetUp reports it for each test.
        s_created = SUCCEEDED(s_project->OnCreateDevice(device(), &s_desc)) &&
                    SUCCEEDED(s_project->OnResetDevice(device(), &s_desc));
    }
    static void TearDownTestSuite() {
        if (s_project) {
            // The project gives up its device objects while the device still exists; the base
            // class is torn down last for the same reason.
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        os::SetModal(nullptr);
        os::SetDebugTraceSink({});
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        // The messages are gathered before the assertion, because those from the suite's setup are
        // the likely explanation for a failed creation.
        std::string messages;
        for (const os::ModalRecord& r : s_modal.records()) {
            messages += r.caption + ": " + r.text + "\n";
        }
        ASSERT_TRUE(s_created) << "the project's device objects were not made\n" << messages;
        // Leaves an empty record, so that counts by caption cover the running test alone.
        s_modal.clearRecords();
    }
    // Writes the pair count, the image folder and one line per pair; for 2 pairs the last lines
    // are "p0a.png p0b.png" and "p1a.png p1b.png". The images do not exist, which is enough for a
    // velocimetry that just records names.
    static std::string WriteList(const std::string& name, int pairs) {
        const std::string path = s_media->path() + "/" + name;
        std::ofstream out(path);
        out << pairs << "\nimg\n";
        for (int i = 0; i < pairs; ++i) {
            out << "p" << i << "a.png p" << i << "b.png\n";
        }
        return path;
    }
    /// A fresh project-side velocimetry that records, with the list loaded through it.
    static RecordingPIV* LoadRecorded(const std::string& list) {
        // The project is given this object and nothing here deletes it. Tests hold the pointer to
        // read the records and to arrange failures, and fetch a new one after each call.
        auto* piv = new RecordingPIV();
        s_project->SetPIV(piv);
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(SUCCEEDED(s_project->LoadSequenceFile(device(), &s_desc, list)));
        return piv;
    }
    static int MessagesWithCaption(const char* caption) {
        int n = 0;
        for (const os::ModalRecord& r : s_modal.records()) {
            n += r.caption == caption ? 1 : 0;
        }
        return n;
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<SeqProject> s_project;
    static inline os::ScriptedModal s_modal;
    static inline gfx::SurfaceDesc s_desc;
    static inline bool s_created = false;
};

TEST_F(ParticleSystem2DFileGLTest, SpeedHundredStepsEveryFrameAndWrapsToPairZero) {
    RecordingPIV* piv = LoadRecorded(WriteList("five.seq", 5));
    // Loading a list already loads its first pair, before any frame has run.
    ASSERT_EQ(piv->loads, std::vector<std::string>({"p0a.png"}));
    s_project->SetCurrentPair(0);
    s_project->SetSpeed(100);
    s_project->SetSequencePaused(false);
    for (int frame = 0; frame < 7; ++frame) {
        s_project->UpdateField();
    }
    // Pair 0 came with the list; the frames then load 1, 2, 3, 4, 0, 1.
    EXPECT_EQ(piv->loads, std::vector<std::string>({"p0a.png", "p1a.png", "p2a.png", "p3a.png",
                                                    "p4a.png", "p0a.png", "p1a.png"}));
    // The index names the pair that the next step will take: frame 7 took pair 1, so it stands at
    // 2.
    EXPECT_EQ(s_project->GetCurrentPair(), 2);
    // Each frame measured once, including the first, which needed no load because pair 0 was
    // already in.
    EXPECT_EQ(piv->processCount, 7);
}

TEST_F(ParticleSystem2DFileGLTest, SpeedOneStepsEveryHundredthFrame) {
    RecordingPIV* piv = LoadRecorded(WriteList("slow.seq", 3));
    s_project->SetCurrentPair(0);
    s_project->SetSpeed(1);
    s_project->SetSequencePaused(false);
    s_project->UpdateField(); // pair 0 becomes the current pair
    // Speed 1 waits 99 frames, so none of these may load; the frame after them does.
    for (int frame = 0; frame < 99; ++frame) {
        s_project->UpdateField();
    }
    EXPECT_EQ(piv->loads.size(), 1u);
    s_project->UpdateField();
    EXPECT_EQ(piv->loads.size(), 2u);
    for (int frame = 0; frame < 100; ++frame) {
        s_project->UpdateField();
    }
    EXPECT_EQ(piv->loads, std::vector<std::string>({"p0a.png", "p1a.png", "p2a.png"}));
}

TEST_F(ParticleSystem2DFileGLTest, OnePairNeverStepsAndTheIndexSurvivesALoad) {
    RecordingPIV* piv = LoadRecorded(WriteList("one.seq", 1));
    s_project->SetSpeed(100);
    s_project->SetSequencePaused(false);
    for (int frame = 0; frame < 10; ++frame) {
        s_project->UpdateField();
    }
    // Stepping on from the single pair would lead back to it, and it must not be loaded again on
    // every frame.
    EXPECT_EQ(piv->loads.size(), 1u);

    piv = LoadRecorded(WriteList("eight.seq", 8));
    s_project->SetCurrentPair(0);
    s_project->SetSequencePaused(false);
    for (int frame = 0; frame < 5; ++frame) {
        // Five frames take pairs 0 to 4, still at the speed of 100 set above.
        s_project->UpdateField();
    }
    ASSERT_EQ(s_project->GetCurrentPair(), 5);
    // A new list of three pairs keeps the index; stepping wraps it to pair 0.
    ASSERT_TRUE(SUCCEEDED(s_project->LoadSequenceFile(device(), &s_desc, WriteList("three.seq", 3))));
    EXPECT_EQ(s_project->GetCurrentPair(), 5);
    EXPECT_TRUE(s_project->IsSequencePaused());
    // Removes the load that came with the new list, so that what remains is the work of the one
    // frame below.
    piv->loads.clear();
    // Loading a list paused the sequence, so it has to be started again before a frame can step.
    s_project->SetSequencePaused(false);
    s_project->UpdateField();
    EXPECT_EQ(piv->loads, std::vector<std::string>({"p0a.png"}));
    EXPECT_EQ(s_project->GetCurrentPair(), 1);
}

TEST_F(ParticleSystem2DFileGLTest, AFailedPairKeepsTheLastFieldAndIsRetried) {
    RecordingPIV* piv = LoadRecorded(WriteList("fail.seq", 4));
    piv->failing = {"p2a.png"};
    piv->widths["p3a.png"] = 128; // a pair of another size fails the same way
    s_project->SetCurrentPair(0);
    s_project->SetSpeed(100);
    s_project->SetSequencePaused(false);
    s_project->UpdateField(); // pair 0
    s_project->UpdateField(); // pair 1
    // This frame tries pair 2, fails, and loads pair 1 back before it returns false.
    EXPECT_FALSE(s_project->UpdateField());
    // Pair 1 went back in: the field shown stays that of pair 1, and the project stays loaded.
    EXPECT_EQ(piv->loads.back(), "p1a.png");
    EXPECT_TRUE(s_project->AreImagesLoaded());
    // The index stays on the failed pair, which is what makes the next frame try it again.
    EXPECT_EQ(s_project->GetCurrentPair(), 2);
    EXPECT_EQ(MessagesWithCaption("Warning"), 1);
    EXPECT_FALSE(s_project->UpdateField()); // retried, still failing: no second warning
    EXPECT_EQ(MessagesWithCaption("Warning"), 1);
    piv->failing.clear();
    s_project->UpdateField(); // pair 2 now loads; pair 3 has another size
    EXPECT_EQ(s_project->GetCurrentPair(), 3);
    // Pair 3 loads without an error, but 128 pixels do not match the 64 of the sequence, so it is
    // turned down afterwards and pair 2 goes back in.
    EXPECT_FALSE(s_project->UpdateField());
    EXPECT_EQ(piv->loads.back(), "p2a.png");
    EXPECT_EQ(s_project->GetImageSize().x, 64);
    // The failure of pair 3 gives a warning of its own, since pair 2 loaded in between.
    EXPECT_EQ(MessagesWithCaption("Warning"), 2);
}

TEST_F(ParticleSystem2DFileGLTest, SaveRunWritesPairIUnderNameIAndEndsAtTheWrap) {
    RecordingPIV* piv = LoadRecorded(WriteList("save.seq", 3));
    s_project->SetSpeed(100);
    s_project->SetCurrentPair(2); // whatever is shown, the run starts at pair 0
    s_project->SetSaveFormat32(true);
    s_project->StartSaveRun(s_media->path() + "/flow.vf");
    EXPECT_TRUE(s_project->IsSavingSequence());
    // The first frame of the run saves pair 0 with the format chosen before the start, so the
    // switch below reaches pairs 1 and 2.
    s_project->UpdateField();
    s_project->SetSaveFormat32(false); // later files of the run in 16 bits
    // More frames than the run needs: exactly three saves afterwards show that nothing is written
    // past the wrap.
    for (int frame = 0; frame < 5; ++frame) {
        s_project->UpdateField();
    }
    ASSERT_EQ(piv->saves.size(), 3u);
    EXPECT_EQ(piv->saves[0], std::make_pair(true, std::string("flow00.vf")));
    EXPECT_EQ(piv->saves[1], std::make_pair(false, std::string("flow01.vf")));
    EXPECT_EQ(piv->saves[2], std::make_pair(false, std::string("flow02.vf")));
    // The loads of the run: pair 0, 1, 2, then the wrap to 0 ends it.
    EXPECT_EQ(std::vector<std::string>(piv->loads.begin() + 1, piv->loads.begin() + 4),
              std::vector<std::string>({"p0a.png", "p1a.png", "p2a.png"}));
    EXPECT_FALSE(s_project->IsSavingSequence());
    EXPECT_TRUE(s_project->IsSequencePaused());

    // "Stop" ends a run for good; "Start" then steps without saving.
    s_project->StartSaveRun(s_media->path() + "/again");
    s_project->UpdateField();
    // Goes through the button's event, so the path a user takes is the one tested.
    s_project->UserEvent(ParticleSystem2DFile::IDC_STOP);
    EXPECT_FALSE(s_project->IsSavingSequence());
    // The count is taken after the stop; four more frames over three pairs would raise it if the
    // run were still alive.
    const std::size_t saved = piv->saves.size();
    s_project->SetSequencePaused(false);
    for (int frame = 0; frame < 4; ++frame) {
        s_project->UpdateField();
    }
    EXPECT_EQ(piv->saves.size(), saved);
    // A load during a run ends it and drops its names.
    s_project->StartSaveRun(s_media->path() + "/third");
    ASSERT_TRUE(SUCCEEDED(s_project->LoadSequenceFile(device(), &s_desc, WriteList("two.seq", 2))));
    EXPECT_FALSE(s_project->IsSavingSequence());
    EXPECT_TRUE(s_project->GetSaveNames().empty());
}

TEST_F(ParticleSystem2DFileGLTest, AFailedListLeavesTheShownListAsItWas) {
    RecordingPIV* piv = LoadRecorded(WriteList("good.seq", 3));
    const std::string bad = s_media->path() + "/bad.seq";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(bad) << "2\nimg\nq0a.png q0b.png\nq1a.png q1b.png\n";
    piv->failing = {"q0a.png"};
    // This list reads well, but its first pair fails to load, so the new list must be dropped
    // after the velocimetry has already lost the old pair.
    EXPECT_TRUE(FAILED(s_project->LoadSequenceFile(device(), &s_desc, bad)));
    EXPECT_EQ(s_project->GetPairCount(), 3);
    EXPECT_EQ(os::FileName(s_project->GetImagePairs()[0].image0), "p0a.png");
    EXPECT_TRUE(s_project->AreImagesLoaded());
    EXPECT_EQ(piv->loads.back(), "p0a.png"); // the shown pair went back into the velocimetry
    // A list the reader refuses does not even reach the velocimetry.
    std::ofstream(bad) << "3\nimg\nq0a.png\n";
    // Counting the loads shows how far the refused list got: even a reload of the shown pair would
    // change the number.
    const std::size_t loads = piv->loads.size();
    EXPECT_TRUE(FAILED(s_project->LoadSequenceFile(device(), &s_desc, bad)));
    EXPECT_EQ(piv->loads.size(), loads);
    EXPECT_NE(s_project->GetLoadError().find("only 1"), std::string::npos);
    // Lists chosen in the dialog must end in ".seq" exactly: "*.txt" and ".SEQ" are refused.
    const std::string txt = s_media->path() + "/list.txt";
    std::ofstream(txt) << "1\nimg\na b\n";
    // The extension alone decides here, as the list inside has the usual form.
    EXPECT_EQ(s_project->LoadSequenceFile(device(), &s_desc, txt), E_INVALIDARG);
    const std::string upperList = s_media->path() + "/LIST.SEQ";
    std::ofstream(upperList) << "1\nimg\na b\n";
    EXPECT_EQ(s_project->LoadSequenceFile(device(), &s_desc, upperList), E_INVALIDARG);
    EXPECT_EQ(s_project->GetPairCount(), 3);
    // LoadProject compares the extension without case and names file and reason.
    s_modal.clearRecords();
    const std::string upper = s_media->path() + "/RUN.SEQ";
    // A folder line with no pair after it passes the extension check and fails in the reader, so
    // the message has a reason to show.
    std::ofstream(upper) << "img\n";
    EXPECT_FALSE(s_project->LoadProject(upper.c_str()));
    const auto records = s_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Load Error");
    // rfind from position 0 returns 0 only if the text starts with this sentence; what follows it
    // is checked piece by piece.
    EXPECT_EQ(records[0].text.rfind("ERROR: Could not load project file.\n", 0), 0u);
    EXPECT_NE(records[0].text.find("RUN.SEQ"), std::string::npos);
    EXPECT_NE(records[0].text.find("no image pair"), std::string::npos);
    // The same upper case extension with a proper list loads, so the refusal above came from the
    // content.
    EXPECT_TRUE(s_project->LoadProject(WriteList("OK.SEQ", 2).c_str()));
}

TEST_F(ParticleSystem2DFileGLTest, SaveRunOfMeasuredPairsHoldsEachPairsShift) {
    // Takes the recorder out, so that the pairs below are really measured.
    s_project->SetPIV(nullptr);
    // Pair i is shifted by 0.5 + 0.25 i pixels along x, so each file tells which pair it holds.
    auto writeSequence = [](const std::string& name, int n) {
        const fs::path folder = fs::path(s_media->path()) / name;
        fs::create_directories(folder);
        std::ofstream list(folder / "list.seq");
        // The "." line makes the list's own folder the image folder, which is where the images are
        // written.
        list << n << "\n.\n";
        for (int i = 0; i < n; ++i) {
            piv::ParticleRecipe r;
            r.size = 64;
            r.density = 0.05;
            // Each pair gets its own particle pattern, so the files differ in more than the shift.
            r.seed = 5u + unsigned(i);
            const auto pair = piv::MakeParticleImagePair(r, piv::UniformShift(0.5 + 0.25 * i, 0.0));
            const std::string a = "i" + std::to_string(i) + "a.png";
            const std::string b = "i" + std::to_string(i) + "b.png";
            EXPECT_TRUE(SUCCEEDED(piv::SaveImagePair(pair, (folder / a).string(), (folder / b).string())));
            list << a << " " << b << "\n";
        }
        // The list stream closes as the lambda returns, so the caller finds the whole file on
        // disk.
        return (folder / "list.seq").string();
    };
    // Two pairs give two digits in the file names and ten pairs give three.
    for (const auto& [n, first, last] : {std::tuple{2, "m00.vf", "m01.vf"}, std::tuple{10, "m000.vf", "m009.vf"}}) {
        const std::string list = writeSequence("run" + std::to_string(n), n);
        ASSERT_TRUE(s_project->LoadProject(list.c_str())) << s_project->GetLoadError();
        s_project->SetSpeed(100);
        const std::string out = (fs::path(list).parent_path() / "m.vf").string();
        s_project->StartSaveRun(out);
        // The run has to end by itself within n + 2 frames; the limit keeps a run that never ends
        // from hanging the test.
        for (int frame = 0; frame < n + 2 && s_project->IsSavingSequence(); ++frame) {
            s_project->UpdateField();
        }
        EXPECT_FALSE(s_project->IsSavingSequence());
        for (const os::ModalRecord& r : s_modal.records()) {
            // A run without trouble shows no message, and any message that does appear is printed
            // as the reason for the failure.
            ADD_FAILURE() << r.caption << ": " << r.text;
        }
        const fs::path folder = fs::path(list).parent_path();
        EXPECT_TRUE(fs::exists(folder / first));
        EXPECT_TRUE(fs::exists(folder / last));
        // The names come from the project if it still has them after the run; otherwise they are
        // built again from the list size and the index.
        for (int i = 0; i < n; ++i) {
            piv::VFField field;
            std::string error;
            ASSERT_TRUE(piv::ReadVF(s_project->GetSaveNames().empty()
                                        ? (folder / SeqSaveName("m.vf", n, i)).string()
                                        : s_project->GetSaveNames()[std::size_t(i)],
                                    field, &error))
                << error;
            // 64 pixels in blocks of 32 make a 2 x 2 field, hence the four texels averaged below.
            ASSERT_EQ(field.width, 2u);
            double mean = 0.0;
            for (std::size_t t = 0; t < 4; ++t) {
                // A texel has four values, and the first is the shift along x.
                mean += field.texels[t * 4 + 0] / 4.0;
            }
            // The tolerance of 0.1 is less than half of the 0.25 between neighbouring pairs, so a
            // file holding the wrong pair cannot pass.
            EXPECT_NEAR(mean, 0.5 + 0.25 * i, 0.1) << "file " << i << " of " << n;
        }
    }
}

TEST_F(ParticleSystem2DFileGLTest, ADeviceLossGivesBackTheSameField) {
    s_project->SetPIV(nullptr);
    const fs::path folder = fs::path(s_media->path()) / "loss";
    fs::create_directories(folder);
    piv::ParticleRecipe r;
    r.size = 64;
    r.density = 0.05;
    const auto pair = piv::MakeParticleImagePair(r, piv::UniformShift(1.25, -0.5));
    ASSERT_TRUE(SUCCEEDED(piv::SaveImagePair(pair, (folder / "a.png").string(), (folder / "b.png").string())));
    std::ofstream(folder / "one.seq") << "1\n.\na.png b.png\n";
    ASSERT_TRUE(s_project->LoadProject((folder / "one.seq").string().c_str())) << s_project->GetLoadError();
    s_project->UpdateField();
    ASSERT_TRUE(s_project->IsFieldValid());
    // Copied to memory now, because the texture does not outlast the device loss.
    const auto before = readback(s_project->GetVFTexture());
    s_project->OnLostDevice();
    EXPECT_FALSE(s_project->IsFieldValid());
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &s_desc)));
    // The reset alone does not bring the field back; this frame measures it again from the images.
    s_project->UpdateField();
    ASSERT_TRUE(s_project->IsFieldValid());
    ASSERT_NE(s_project->GetVFTexture(), nullptr);
    // The comparison is exact: the same images through the same passes must give the same texels.
    EXPECT_EQ(readback(s_project->GetVFTexture()), before);
    // "Advect (A)": the frame move carries the particles with the measured field, +x and up.
    s_project->RestartParticles();
    // Puts the particles at their start positions, so that the read below and the step after it
    // begin from a known state.
    s_project->ResetParticles();
    s_project->m_bEmbeddedRK = false;
    s_project->SetStepSize(1.0f);
    const auto start = readbackAs<math::Vector4>(s_project->CurrentPositions());
    s_project->SetAdvect(true);
    // Time and elapsed time are both zero, so the movement comes from the step size set above and
    // not from the clock.
    s_project->OnFrameMove(device(), 0.0, 0.0f);
    s_project->SetAdvect(false);
    const auto moved = readbackAs<math::Vector4>(s_project->CurrentPositions());
    ASSERT_EQ(moved.size(), start.size());
    int forward = 0;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        // The images move 1.25 px right and 0.5 px down per pair: a step of h = 1 moves a
        // particle by (1.25, 0.5) / 64 of the square, y up.
        if (moved[i].w < start[i].w && std::fabs(moved[i].x - start[i].x - 1.25f / 64.0f) < 0.003f &&
            std::fabs(moved[i].y - start[i].y - 0.5f / 64.0f) < 0.003f) {
            // Counts a particle if its w fell and both coordinates moved by the expected amounts,
            // about 0.0195 and 0.0078, within 0.003.
            ++forward;
        }
    }
    // More than half is enough, since particles near the border can leave the square or restart.
    EXPECT_GT(forward, int(moved.size()) / 2);
}

TEST_F(ParticleSystem2DFileGLTest, ARunThatCannotWriteReportsItOnceAndGoesOn) {
    s_project->SetPIV(nullptr);
    const fs::path folder = fs::path(s_media->path()) / "unwritable";
    fs::create_directories(folder);
    std::ofstream list(folder / "list.seq");
    // This list has no count line and starts with the folder, which is accepted as well.
    list << "img\n";
    for (int i = 0; i < 2; ++i) {
        piv::ParticleRecipe r;
        r.size = 64;
        r.seed = 21u + unsigned(i);
        const std::string a = "u" + std::to_string(i) + "a.png", b = "u" + std::to_string(i) + "b.png";
        fs::create_directories(folder / "img");
        ASSERT_TRUE(SUCCEEDED(piv::SaveImagePair(piv::MakeParticleImagePair(r, piv::UniformShift(1.0, 0.0)),
                                                 (folder / "img" / a).string(),
                                                 (folder / "img" / b).string())));
        list << a << " " << b << "\n";
    }
    // The stream is still in scope, so it is closed by hand; otherwise the last lines could still
    // sit in its buffer when the list is loaded.
    list.close();
    ASSERT_TRUE(s_project->LoadProject((folder / "list.seq").string().c_str()));
    s_project->SetSpeed(100);
    s_modal.clearRecords();
    // The folder "missing" is not created, so each write of the run fails.
    s_project->StartSaveRun((folder / "missing" / "out.vf").string());
    // Four frames cover both pairs and the wrap that ends the run.
    for (int frame = 0; frame < 4; ++frame) {
        s_project->UpdateField();
    }
    EXPECT_FALSE(s_project->IsSavingSequence()); // the run went through both pairs
    // Two writes failed, but the run reports just the first.
    EXPECT_EQ(MessagesWithCaption("Error"), 1);
}

// One uniform field, 8 x 8 particles: every pass of "tAdvect2DPIV" against the CPU copy.
TEST_F(ParticleSystem2DFileGLTest, AdvectPassesFollowTheCpuCopy) {
    const int n = 4;
    const float dx = 0.3f, dy = -0.2f;
    // The fourth value is the range that Encode16 and Decode16 scale by; 0.5 is above the length
    // of (0.3, -0.2), about 0.36.
    const float stats[4] = {0.0f, 0.0f, 0.0f, 0.5f};
    std::vector<math::Float16> halves;
    for (int t = 0; t < n * n; ++t) {
        // Each texel holds dx, dy, a constant 0.5 and the length. All texels are equal, so
        // filtering between them cannot change the result.
        for (float c : {dx, dy, 0.5f, std::hypot(dx, dy)}) {
            halves.push_back(math::Float32To16(piv::Encode16(c, stats[3])));
        }
    }
    gfx::Ref<gfx::Texture> field = upload(n, n, gfx::Format::A16B16G16R16F, halves);
    gfx::Ref<gfx::Texture> statistics = renderTarget(1, 1, gfx::Format::A32B32G32R32F, stats);
    // What the GPU reads back from its halves.
    const float gx = piv::Decode16(math::Float16To32(math::Float32To16(piv::Encode16(dx, stats[3]))), stats[3]);
    // Encoding and half precision round the value, so the expected motion is computed from the
    // decoded one and not from dy itself.
    const float gy = piv::Decode16(math::Float16To32(math::Float32To16(piv::Encode16(dy, stats[3]))), stats[3]);
    // The field is uniform, so the lookup can ignore the position.
    const piv::FieldLookup lookup = [gx, gy](float, float) { return std::array<float, 2>{gx, gy}; };

    s_project->SetPIV(nullptr);
    s_project->UseField(field, statistics, n);
    s_project->SetStepSize(0.2f);
    struct PassCase {
        bool rk, showError, directions;
    };
    // Showing the error is combined with the embedded method only, which leaves six cases, each
    // run without and with directions.
    for (const PassCase c : {PassCase{false, false, false}, PassCase{false, false, true},
                             PassCase{true, false, false}, PassCase{true, false, true},
                             PassCase{true, true, false}, PassCase{true, true, true}}) {
        s_project->m_bEmbeddedRK = c.rk;
        s_project->m_bShowRKError = c.showError;
        s_project->m_bUseColor = true;
        const int pass = s_project->AdvectPass(c.directions);
        s_project->RestartParticles();
        s_project->ResetParticles();
        std::vector<math::Vector4> gpuStart = readbackAs<math::Vector4>(s_project->CurrentPositions());
        // AdvectOnce overwrites the positions, so the starts are copied; the CPU copy needs them
        // for restarts and the test for the expected path.
        const std::vector<math::Vector4> starts = gpuStart;
        piv::AdvectSettings settings;
        settings.stepSize = 0.2f;
        settings.fieldSize[0] = settings.fieldSize[1] = float(n);
        settings.rk32 = c.rk;
        settings.vfScale = s_project->CellsPerPixel();
        // 4 cells over 32 pixels give 0.125, the factor that turns a shift in pixels into cells.
        ASSERT_FLOAT_EQ(settings.vfScale, 0.125f);
        int lifetime = 0, size = 0, maxSize = 0;
        // The lifetime is taken from the project, so that particles age at the same rate on both
        // sides.
        s_project->GetParticleParameters(&size, &maxSize, &lifetime);
        settings.lifetime = float(lifetime);
        std::vector<std::array<float, 4>> cpu;
        for (const math::Vector4& p : gpuStart) {
            cpu.push_back({p.x, p.y, p.z, p.w});
        }
        const int steps = c.showError ? 1 : 20;
        for (int s = 0; s < steps; ++s) {
            // One GPU step is followed by one CPU step for each particle, so both sides have done
            // the same number of steps when they are compared.
            s_project->AdvectOnce(c.directions);
            for (std::size_t i = 0; i < cpu.size(); ++i) {
                const auto& st = starts[i];
                cpu[i] = piv::AdvectParticlePIV(cpu[i], {st.x, st.y, st.z, st.w}, lookup, settings);
            }
        }
        const std::vector<math::Vector4> gpu = readbackAs<math::Vector4>(s_project->CurrentPositions());
        ASSERT_EQ(gpu.size(), 64u) << "pass " << pass;
        int compared = 0;
        for (std::size_t i = 0; i < gpu.size(); ++i) {
            // A particle that left the square restarts from a record the CPU copy cannot know
            // after the first restart; those that stayed inside must agree.
            const bool inside = cpu[i][0] >= 0.0f && cpu[i][0] <= 1.0f && cpu[i][1] >= 0.0f &&
                                cpu[i][1] <= 1.0f;
            // Where undisturbed motion ends: 20 steps add about 20 x 0.2 x 0.125 x 0.3 / 4 =
            // 0.0375 to x.
            const float ex = starts[i].x + float(steps) * 0.2f * settings.vfScale * gx / n;
            // A CPU particle more than 0.001 off that straight path has restarted on the way, so
            // it is left out even if it is inside again.
            if (!inside || ex > 1.0f || std::fabs(cpu[i][0] - ex) > 1e-3f) {
                continue;
            }
            ++compared;
            // The field is uniform, so one particle per pass is enough for the direction.
            if (c.directions && s_project->CurrentDirections() != nullptr && compared == 1) {
                const auto dirs = readbackAs<math::Vector4>(s_project->CurrentDirections());
                const float len = std::hypot(gx, gy);
                EXPECT_NEAR(dirs[i].x, gx / len, 1e-3f) << "pass " << pass;
                // The sign turns because the images count y downwards and the particles upwards.
                EXPECT_NEAR(dirs[i].y, -gy / len, 1e-3f) << "pass " << pass;
            }
            EXPECT_NEAR(gpu[i].x, cpu[i][0], 1e-4f) << "pass " << pass << " particle " << i;
            EXPECT_NEAR(gpu[i].y, cpu[i][1], 1e-4f) << "pass " << pass << " particle " << i;
            EXPECT_EQ(gpu[i].z, 0.0f);
        }
        // Guards against an empty test: if too many particles were skipped, the comparisons above
        // would prove nothing.
        EXPECT_GT(compared, 10) << "pass " << pass;
    }
    s_project->UseField(nullptr, nullptr, n);
}

TEST_F(ParticleSystem2DFileGLTest, BackgroundShowsTheViewUprightAndWhite) {
    // A 4 x 4 view of distinct colours; texel row 0 is the top row of the images.
    std::vector<std::uint32_t> texels(16);
    for (int i = 0; i < 16; ++i) {
        // Red rises and blue falls by 16 per texel, from red 0 and blue 255 to red 240 and blue
        // 15, so a swapped row, column or channel shows up.
        texels[std::size_t(i)] = 0xFF000000u | std::uint32_t(i * 16) << 16 | std::uint32_t(255 - i * 16);
    }
    gfx::Ref<gfx::Texture> view = upload(4, 4, gfx::Format::A8R8G8B8, texels);
    gfx::Ref<gfx::Texture> target = renderTarget(kBackBufferSize, kBackBufferSize, gfx::Format::A8R8G8B8);
    setTarget(target);
    s_project->PlaceFieldOnTarget();
    device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000u, 1.0f, 0);
    s_project->DrawBackground(view, 0);
    const auto shown = readbackAs<std::uint32_t>(target);
    for (int ty = 0; ty < 4; ++ty) {
        for (int tx = 0; tx < 4; ++tx) {
            // Each texel covers 16 x 16 pixels of a target 64 pixels wide; the sample lies in the
            // middle, away from the neighbours.
            const int x = tx * 16 + 8, y = ty * 16 + 8;
            EXPECT_EQ(shown[std::size_t(y * kBackBufferSize + x)], texels[std::size_t(ty * 4 + tx)])
                << "texel " << tx << ", " << ty;
        }
    }
    // Clears to black again, so that white below cannot be left over from the first draw.
    device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000u, 1.0f, 0);
    s_project->DrawBackground(nullptr, 5);
    const auto white = readbackAs<std::uint32_t>(target);
    // Without a view, mode 5 draws plain white; one pixel in the middle stands for the area.
    EXPECT_EQ(white[32 * kBackBufferSize + 32], 0xFFFFFFFFu);
    s_project->DrawBackground(nullptr, 6);
}

TEST_F(ParticleSystem2DFileGLTest, ArrowsPointAlongTheFieldInEveryCell) {
    const int n = 4;
    // The range equals the length of the shift, 2, so the encoded length is at its full scale.
    const float stats[4] = {0.0f, 0.0f, 0.0f, 2.0f};
    std::vector<math::Float16> halves;
    for (int t = 0; t < n * n; ++t) {
        for (float c : {2.0f, 0.0f, 0.5f, 2.0f}) { // (dx, dy) = (2, 0): to the right, full length
            halves.push_back(math::Float32To16(piv::Encode16(c, stats[3])));
        }
    }
    gfx::Ref<gfx::Texture> field = upload(n, n, gfx::Format::A16B16G16R16F, halves);
    gfx::Ref<gfx::Texture> statistics = renderTarget(1, 1, gfx::Format::A32B32G32R32F, stats);
    s_project->SetPIV(nullptr);
    s_project->UseField(field, statistics, n);
    gfx::Ref<gfx::Texture> target = renderTarget(kBackBufferSize, kBackBufferSize, gfx::Format::A8R8G8B8);
    setTarget(target);
    s_project->PlaceFieldOnTarget();
    device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000u, 1.0f, 0);
    s_project->DrawArrows(5, n); // white arrows
    const auto shown = readbackAs<std::uint32_t>(target);
    // One cell of the field covers this many pixels on a side.
    const int cell = int(kBackBufferSize) / n;
    for (int cy = 0; cy < n; ++cy) {
        for (int cx = 0; cx < n; ++cx) {
            // The bounds start inside out, so the first lit pixel sets all four; in an empty cell
            // both extents stay equal and negative and the checks fail.
            int lit = 0, minX = cell, maxX = -1, minY = cell, maxY = -1;
            for (int y = 0; y < cell; ++y) {
                for (int x = 0; x < cell; ++x) {
                    const std::uint32_t c = shown[std::size_t((cy * cell + y) * kBackBufferSize + cx * cell + x)];
                    // Alpha is masked off, because the black background has it set as well.
                    if ((c & 0x00FFFFFFu) != 0) {
                        ++lit;
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        minY = std::min(minY, y), maxY = std::max(maxY, y);
                    }
                }
            }
            EXPECT_GT(lit, 4) << "cell " << cx << ", " << cy;
            // An arrow along x: wider than high.
            EXPECT_GT(maxX - minX, maxY - minY) << "cell " << cx << ", " << cy;
        }
    }
    s_project->UseField(nullptr, nullptr, n);
}

TEST_F(ParticleSystem2DFileGLTest, StreamLinesFollowAUniformShift) {
    const int n = 4;
    // The length, about 0.45, stays below the range of 0.5 used for the encoding.
    const float dx = 0.4f, dy = 0.2f;
    const float stats[4] = {0.0f, 0.0f, 0.0f, 0.5f};
    std::vector<math::Float16> halves;
    for (int t = 0; t < n * n; ++t) {
        for (float c : {dx, dy, 0.5f, std::hypot(dx, dy)}) {
            halves.push_back(math::Float32To16(piv::Encode16(c, stats[3])));
        }
    }
    gfx::Ref<gfx::Texture> field = upload(n, n, gfx::Format::A16B16G16R16F, halves);
    gfx::Ref<gfx::Texture> statistics = renderTarget(1, 1, gfx::Format::A32B32G32R32F, stats);
    s_project->SetPIV(nullptr);
    s_project->UseField(field, statistics, n);
    s_project->SetStepSize(0.25f);
    // Four structures of eight points each: the seed at step 0 and seven steps after it.
    s_project->SetStructureCount(2, 2);
    s_project->SetStructureLength(8);
    s_project->m_bEmbeddedRK = false;
    s_project->IntegrateStructures();
    int tilesX = 0, width = 0;
    const std::vector<math::Vector4> lines = s_project->Lines(&tilesX, &width);
    // Guards the division and the remainder by tilesX below.
    ASSERT_GT(tilesX, 0);
    const float gx = piv::Decode16(math::Float16To32(math::Float32To16(piv::Encode16(dx, stats[3]))), stats[3]);
    const float gy = piv::Decode16(math::Float16To32(math::Float32To16(piv::Encode16(dy, stats[3]))), stats[3]);
    // Structure (i, j) at step k sits in tile k, texel (i, j) of it; each step moves it by
    // h (dx, -dy) / n in the plane (y up, the images' y down).
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            auto at = [&](int k) {
                // Tiles are 2 x 2 texels and run row by row. With four tiles per row, step 5 of
                // structure (1, 0) is at x = 1 x 2 + 1 = 3, y = 1 x 2 + 0 = 2.
                const int x = (k % tilesX) * 2 + i, y = (k / tilesX) * 2 + j;
                return lines[std::size_t(y * width + x)];
            };
            const math::Vector4 seed = at(0);
            for (int k = 1; k < 8; ++k) {
                const math::Vector4 p = at(k);
                // A step adds about 0.25 x 0.125 x 0.4 / 4 = 0.0031 to x and takes half of that
                // from y.
                const float ex = seed.x + float(k) * 0.25f * 0.125f * gx / n;
                const float ey = seed.y - float(k) * 0.25f * 0.125f * gy / n;
                if (ex > 1.0f || ey < 0.0f) {
                    // Further steps would lie even farther out, so the rest of this line is not
                    // compared.
                    break;
                }
                EXPECT_NEAR(p.x, ex, 1e-4f) << "structure " << i << ", " << j << " step " << k;
                EXPECT_NEAR(p.y, ey, 1e-4f) << "structure " << i << ", " << j << " step " << k;
                EXPECT_EQ(p.z, 0.0f);
            }
        }
    }
    // Turns the structures off again for the tests that share the project.
    s_project->SetStructureCount(0, 0);
    s_project->UseField(nullptr, nullptr, n);
}

// Needs no device, so it stands outside the fixture; the shader paths are relative to the working
// directory.
TEST(ParticleSystem2DFileEffects, CarryTheSharedFieldEncoding) {
    for (const char* path : {"shader/Visualizer.fx", "shader/particle.fx", "shader/streamLines.fx"}) {
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The shared encoding must appear in each effect character for character, so a change to
        // it has to be made in the three files as well.
        EXPECT_NE(text.find(piv::kGLSL), std::string::npos) << path;
    }
}

} // namespace
