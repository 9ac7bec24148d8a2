/*
 * Covers the way from a project path to a running project: the extension is cut from the path,
 * matched to a ParticleSystem subclass, and the object is made current and loaded. The first two
 * tests call the lookup functions directly. The fixture tests go through OpenProject and judge it
 * by the global g_pParticleSystem and by the message boxes a scripted modal records. The last test
 * is separate: it polls the loading text while its thread runs in real time.
 */
#include "app/ProjectDispatch.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/App.h"
#include "app/Services.h"
#include "core/ParticleSystem.h"
#include "core/WorkerThread.h"
#include "platform/os/Modal.h"

namespace {

// The search for the dot does not stop at a folder separator. With "d:\data\run.old\flow" the last
// dot is in the folder name, so the result is ".old\flow", which the next test expects to match no
// project kind. A path without a dot gives an empty string.
TEST(ProjectDispatchTest, ExtensionIsTheTextFromTheLastDot) {
    EXPECT_EQ(ProjectExtension("d:\\data\\flow.field"), ".field");
    EXPECT_EQ(ProjectExtension("d:\\data\\run.old\\flow"), ".old\\flow");
    EXPECT_EQ(ProjectExtension("x.fieldx"), ".fieldx");
    EXPECT_EQ(ProjectExtension("noextension"), "");
}

TEST(ProjectDispatchTest, EveryProjectKindIsKnownAndOnlyExactExtensionsMatch) {
    for (const char* ext : {".multi", ".ground", ".field", ".seq", ".dti", ".extr", ".nsp",
                            ".mblock", ".3dseq"}) {
        // Starts as the opposite of the expected answer, so a lookup that never writes the flag
        // fails the test. The second loop starts from true for the same reason.
        bool known = false;
        // The caller owns the raw pointer that comes back, so it goes straight into a unique_ptr.
        std::unique_ptr<ParticleSystem> p(CreateProjectForExtension(ext, &known));
        EXPECT_TRUE(known) << ext;
    }
    // The lookup is case sensitive: ".FIELD" is refused here, while OpenProject accepts
    // "Missing/Flow.FIELD" further down. Upper case therefore has to be dealt with outside this
    // function.
    for (const char* ext : {".fieldx", ".FIELD", ".fiel", "", ".old\\flow", ".dat"}) {
        bool known = true;
        std::unique_ptr<ParticleSystem> p(CreateProjectForExtension(ext, &known));
        EXPECT_FALSE(known) << ext;
        EXPECT_EQ(p, nullptr) << ext;
    }
    // A true flag alone would not show that the right class was built, so five kinds are also
    // checked by what they report. GetFileExtension returns the extension without its dot.
    bool known = false;
    std::unique_ptr<ParticleSystem> field(CreateProjectForExtension(".field", &known));
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field->GetFileExtension(), "field");
    std::unique_ptr<ParticleSystem> nsp(CreateProjectForExtension(".nsp", &known));
    ASSERT_NE(nsp, nullptr);
    EXPECT_STREQ(nsp->GetFileExtension(), "nsp");
    EXPECT_STREQ(nsp->GetProjectDescription(), "Navier-Stokes Project");
    std::unique_ptr<ParticleSystem> ground(CreateProjectForExtension(".ground", &known));
    ASSERT_NE(ground, nullptr);
    EXPECT_STREQ(ground->GetFileExtension(), "ground");
    EXPECT_STREQ(ground->GetProjectDescription(), "Height Field Project");
    std::unique_ptr<ParticleSystem> multi(CreateProjectForExtension(".multi", &known));
    ASSERT_NE(multi, nullptr);
    EXPECT_STREQ(multi->GetFileExtension(), "multi");
    EXPECT_STREQ(multi->GetProjectDescription(), "Multi Source Project");
    std::unique_ptr<ParticleSystem> extr(CreateProjectForExtension(".extr", &known));
    ASSERT_NE(extr, nullptr);
    EXPECT_STREQ(extr->GetFileExtension(), "extr");
    EXPECT_STREQ(extr->GetProjectDescription(), "Navier-Stokes 3D Extrusion Project");
}

// Gives each test its own modal, so no message box blocks the run and the records start empty.
// OpenProject hands its result over through a global, which the fixture must clean up between
// tests.
class OpenProjectTest : public ::testing::Test {
protected:
    void SetUp() override { os::SetModal(&m_modal); }
    // The project is deleted while the modal is still installed, so a message raised during
    // destruction would still be captured. The modal is then unregistered because m_modal dies
    // with the fixture. Deleting a null project is harmless, as after the unknown type test.
    void TearDown() override {
        delete g_pParticleSystem;
        g_pParticleSystem = nullptr;
        os::SetModal(nullptr);
    }
    os::ScriptedModal m_modal;
};

TEST_F(OpenProjectTest, UnknownTypeLeavesNoProject) {
    for (const char* path : {"d:\\data\\run.old\\flow", "x.fieldx", "plain"}) {
        SCOPED_TRACE(path);
        // The three paths share one modal, and exactly one record is expected for each path.
        m_modal.clearRecords();
        // A project is made current first, so the null check below proves that OpenProject drops
        // the old project on an unknown type, rather than merely not creating a new one. The known
        // flag is optional, hence the nullptr.
        g_pParticleSystem = CreateProjectForExtension(".field", nullptr);
        OpenProject(path);
        EXPECT_EQ(g_pParticleSystem, nullptr);
        const auto records = m_modal.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, "Unknown Project type");
        EXPECT_EQ(records[0].caption, "Load Error");
    }
}

TEST_F(OpenProjectTest, MixedCasePathOpensAFieldProject) {
    // No device and no such file: the project is constructed and stays current, unloaded,
    // and its own load error is shown.
    OpenProject("Missing/Flow.FIELD");
    ASSERT_NE(g_pParticleSystem, nullptr);
    EXPECT_STREQ(g_pParticleSystem->GetFileExtension(), "field");
    EXPECT_FALSE(g_pParticleSystem->IsLoaded());
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Load Error");
    // The message must quote the path as the user spelled it, even though the extension was
    // matched regardless of case.
    EXPECT_NE(records[0].text.find("Missing/Flow.FIELD"), std::string::npos);
}

TEST_F(OpenProjectTest, UpperCaseExtrusionPathOpensAnExtrusionProject) {
    OpenProject("Missing/Wind.EXTR");
    ASSERT_NE(g_pParticleSystem, nullptr);
    EXPECT_STREQ(g_pParticleSystem->GetFileExtension(), "extr");
    EXPECT_FALSE(g_pParticleSystem->IsLoaded());
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Load Error");
    // Compares the first line only. Without a line break, find returns npos and substr yields the
    // whole text.
    EXPECT_EQ(records[0].text.substr(0, records[0].text.find('\n')), "Error loading project.");
    EXPECT_NE(records[0].text.find("Missing/Wind.EXTR"), std::string::npos);
}

TEST_F(OpenProjectTest, UpperCaseMultiBlockPathLoadsItsBlocks) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("strevane_open_mblock_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Blocks");
    {
        // The inner scope closes the stream, so all 28 bytes (12 of header, 16 of floats) are on
        // disk before the project is opened.
        std::ofstream block(dir / "Blocks" / "A.blk", std::ios::binary);
        const std::uint32_t header[3] = {1, 1, 1};
        const float sample[4] = {1, 2, 3, 4};
        block.write(reinterpret_cast<const char*>(header), sizeof header);
        block.write(reinterpret_cast<const char*>(sample), sizeof sample);
    }
    // The block path has a backslash and the line ends in CRLF. Loading Blocks/A.blk here succeeds
    // only if the backslash counts as a folder separator and the carriage return stays out of the
    // file name.
    std::ofstream(dir / "Flow.MBLOCK") << "0 0 0 1 1 1 Blocks\\A.blk\r\n";
    OpenProject((dir / "Flow.MBLOCK").string());
    ASSERT_NE(g_pParticleSystem, nullptr);
    EXPECT_STREQ(g_pParticleSystem->GetFileExtension(), "mblock");
    EXPECT_TRUE(g_pParticleSystem->IsLoaded());
    EXPECT_TRUE(m_modal.records().empty());
    CDXUTStatic* pLabel = g_pParticleSystem->GetSettingsDialog().GetStatic(1);
    ASSERT_NE(pLabel, nullptr);
    EXPECT_EQ(pLabel->GetTextString(), "Loaded  1 Blocks");
    std::filesystem::remove_all(dir);

    // The folder is gone by now, so this open fails while a loaded project is current. IsLoaded
    // must turn false, and the single record belongs to this call because the first open left
    // none.
    OpenProject((dir / "Gone.mblock").string());
    ASSERT_NE(g_pParticleSystem, nullptr);
    EXPECT_FALSE(g_pParticleSystem->IsLoaded());
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Project file not found.");
    EXPECT_EQ(records[0].caption, "Critical Error");
}

TEST_F(OpenProjectTest, UpperCaseTensorFileOpensThroughTheApplication) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("strevane_open_dti_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "BRAIN.DTI", std::ios::binary);
        const std::int32_t header[3] = {1, 1, 1};
        // One record of seven floats for the 1 x 1 x 1 header, 40 bytes in the whole file.
        const float record[7] = {1, 3, 0, 0, 2, 0, 1};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(record), sizeof record);
    }
    OpenProject((dir / "BRAIN.DTI").string());
    ASSERT_NE(g_pParticleSystem, nullptr);
    EXPECT_STREQ(g_pParticleSystem->GetFileExtension(), "dti");
    EXPECT_STREQ(g_pParticleSystem->GetProjectDescription(), "3D Tensorfield Project");
    EXPECT_TRUE(g_pParticleSystem->IsLoaded());
    EXPECT_TRUE(m_modal.records().empty());
    std::filesystem::remove_all(dir);
}

TEST(LoadingTextTest, DotsCycleAndRestartWhenTheTextChanges) {
    EXPECT_EQ(AppendDot("Loading"), "Loading.");
    SetLoadingText("Init");
    WorkerThread* pThread = StartLoadingThread();
    // Keeps the longest text seen, since the dots start over and the last poll may catch a short
    // one.
    std::string longest;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2600);
    while (std::chrono::steady_clock::now() < until) {
        const std::string shown = GetLoadingTextShown();
        ASSERT_EQ(shown.substr(0, 4), "Init");
        ASSERT_LE(shown.size(), 4u + 5u) << "at most five dots";
        ASSERT_EQ(shown.find_first_not_of('.', 4), std::string::npos) << shown;
        longest = std::max(longest, shown, [](auto& a, auto& b) { return a.size() < b.size(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Four letters plus at least one dot. The loop above sets the upper limit of nine characters.
    EXPECT_GE(longest.size(), 5u) << "the dots advance";
    // A new text must show without the dots gathered for the old one, even though the thread is
    // still running.
    SetLoadingText("Cleanup");
    EXPECT_EQ(GetLoadingTextShown(), "Cleanup");
    StopLoadingThread(pThread);
    EXPECT_EQ(pThread, nullptr);
}

} // namespace
