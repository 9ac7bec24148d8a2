// The multi-block project without a device: loading the list and its block files, the messages
// on bad input, the label, the dialog and the "Show Blocks" toggle.
#include "projects/ParticleSystemMultiBlock.h"

#include "platform/os/Modal.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test works in its own temporary folder and sees every message box through m_modal. Process
// id plus test name form the folder name, so tests running side by side in separate processes do
// not share files.
class MultiBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_mblock_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // The modal hook is global: it has to be set before a project loads anything, or its
        // messages would not reach m_modal.records().
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // Unhooked first, because m_modal dies with the fixture and the global pointer would
        // outlive it.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        const fs::path p = m_dir / name;
        // `name` may contain folders, such as "sub/a.blk"; without this the stream would fail to
        // open and write nothing.
        fs::create_directories(p.parent_path());
        // Binary mode keeps "\r\n" and "\n" exactly as the test spells them. The temporary stream
        // closes at the end of the statement, so the list is complete before a test loads it.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    /// A block file of n^3 float4 samples, every sample `value`.
    std::string WriteBlock(const std::string& name, std::uint32_t n, float value = 1.0f) {
        const fs::path p = m_dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        // The layout is three 32-bit sizes followed by the samples: n = 2 gives 12 + 2*2*2*4*4 =
        // 140 bytes.
        const std::uint32_t header[3] = {n, n, n};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        // The cast comes first so that the whole product is computed in size_t, not in 32 bits.
        const std::vector<float> values(std::size_t(n) * n * n * 4, value);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
        return p.string();
    }
    // Finds the label by its control id. A missing control yields a marker text, so the comparison
    // fails with a readable message instead of a null access.
    static std::string Label(ParticleSystemMultiBlock& p) {
        CDXUTStatic* s =
            p.GetSettingsDialog().GetStatic(ParticleSystemMultiBlock::IDC_LOADED_BLOCKS);
        return s ? s->GetTextString() : std::string("<missing>");
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

// An entry is six numbers, the box minimum and maximum, then a block file name. b.blk is never
// written, so the middle entry drops out and the third one moves up to index 1.
TEST_F(MultiBlockTest, ThreeEntriesWithTheSecondFileMissingKeepTwoBlocks) {
    WriteBlock("a.blk", 2, 1.0f);
    WriteBlock("c.blk", 3, 3.0f);
    const std::string path = WriteText("three.mblock", "0 0 0 1 1 1 a.blk\n"
                                                       "1 0 0 2 1 1 b.blk\n"
                                                       "2 0 0 3 1 1 c.blk\n");
    ParticleSystemMultiBlock p;
    ASSERT_TRUE(p.LoadProject(path.c_str()));
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_EQ(Label(p), "Loaded  2 Blocks");
    ASSERT_EQ(p.GetBlocks().size(), 2u);
    EXPECT_EQ(p.GetBlocks()[0]->m_vBoxMin, math::Vector3(0, 0, 0));
    EXPECT_EQ(p.GetBlocks()[1]->m_vBoxMin, math::Vector3(2, 0, 0));
    // 27 = 3^3 samples identify c.blk, as a.blk has only 8. Sample 26 is the last one, so its
    // value shows that the data was read to the end.
    EXPECT_EQ(p.GetBlocks()[1]->m_Samples.size(), 27u);
    EXPECT_EQ(p.GetBlocks()[1]->m_Samples[26], math::Vector4(3, 3, 3, 3));
    EXPECT_FALSE(p.IsDepthComplexityComputed()) << "due again after a load";
    EXPECT_TRUE(m_modal.records().empty()) << "a missing block file is dropped silently";
}

// The result tells whether the project holds a loaded list, not whether this call succeeded: the
// same missing path gives true after an earlier load and false in a fresh project.
TEST_F(MultiBlockTest, AMissingListChangesNothing) {
    WriteBlock("a.blk", 2);
    ParticleSystemMultiBlock p;
    ASSERT_TRUE(p.LoadProject(WriteText("one.mblock", "0 0 0 1 1 1 a.blk").c_str()));
    ASSERT_EQ(p.GetBlocks().size(), 1u);

    EXPECT_TRUE(p.LoadProject((m_dir / "none.mblock").string().c_str()));
    // A copy, taken before the second project below fails on the same path, so the count of one
    // covers the first failure alone.
    const std::vector<os::ModalRecord> records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Project file not found.");
    EXPECT_EQ(records[0].caption, "Critical Error");
    EXPECT_EQ(p.GetBlocks().size(), 1u) << "the blocks loaded before stay";
    EXPECT_EQ(Label(p), "Loaded  1 Blocks");

    ParticleSystemMultiBlock fresh;
    EXPECT_FALSE(fresh.LoadProject((m_dir / "none.mblock").string().c_str()));
    EXPECT_FALSE(fresh.IsLoaded());
    EXPECT_EQ(Label(fresh), "Field Size:");
}

// An empty list is a valid project, unlike a missing one: it loads, the label counts 0 and no
// message appears.
TEST_F(MultiBlockTest, AnEmptyListLoadsWithoutBlocks) {
    ParticleSystemMultiBlock p;
    EXPECT_TRUE(p.LoadProject(WriteText("empty.mblock", "").c_str()));
    EXPECT_TRUE(p.GetBlocks().empty());
    EXPECT_EQ(Label(p), "Loaded  0 Blocks");
    EXPECT_TRUE(m_modal.records().empty());
}

// The word "three" stands where entry 3 needs a number. Reading ends there: entry 4 is well formed
// and its file exists, yet the count stays at 2. The "\r\n" line ends must not become part of the
// block names.
TEST_F(MultiBlockTest, AMalformedEntryIsReportedByNumberAndTheBlocksBeforeItStay) {
    WriteBlock("a.blk", 2);
    WriteBlock("b.blk", 2);
    const std::string path = WriteText("bad.mblock", "0 0 0 1 1 1 a.blk\r\n"
                                                     "1 0 0 2 1 1 b.blk\r\n"
                                                     "2 0 0 three 1 1 c.blk\r\n"
                                                     "3 0 0 4 1 1 a.blk\r\n");
    ParticleSystemMultiBlock p;
    EXPECT_TRUE(p.LoadProject(path.c_str()));
    EXPECT_EQ(p.GetBlocks().size(), 2u);
    EXPECT_EQ(Label(p), "Loaded  2 Blocks");
    const std::vector<os::ModalRecord> records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Warning");
    // The blank after the number keeps "Entry 30" or the like from matching.
    EXPECT_NE(records[0].text.find("Entry 3 "), std::string::npos) << records[0].text;
    EXPECT_NE(records[0].text.find(path), std::string::npos) << records[0].text;
}

// Entries are counted by their values, not by lines: seven values complete entry 1, and the "0 0"
// after them on the same line starts entry 2, which then lacks the rest.
TEST_F(MultiBlockTest, ACutEntryAtTheEndIsReportedToo) {
    WriteBlock("a.blk", 2);
    ParticleSystemMultiBlock p;
    EXPECT_TRUE(p.LoadProject(WriteText("cut.mblock", "0 0 0 1 1 1 a.blk 0 0").c_str()));
    EXPECT_EQ(p.GetBlocks().size(), 1u);
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_NE(m_modal.records()[0].text.find("Entry 2 "), std::string::npos);
}

TEST_F(MultiBlockTest, BlockNamesMayUseEitherSeparatorAndAnyUtf8) {
    WriteBlock("d\xC3\xBCsen/sub/a.blk", 2);
    WriteBlock("d\xC3\xBCsen/sub/b.blk", 2);
    // Block names are relative to the folder of the list, here the one with the non-ASCII name,
    // and not to the working directory. One entry uses a backslash and one a slash; both must
    // reach the same subfolder.
    const std::string path = WriteText("d\xC3\xBCsen/flow.mblock", "0 0 0 1 1 1 sub\\a.blk\n"
                                                                   "0 0 0 1 1 1 sub/b.blk\n");
    ParticleSystemMultiBlock p;
    EXPECT_TRUE(p.LoadProject(path.c_str()));
    EXPECT_EQ(p.GetBlocks().size(), 2u);
    EXPECT_TRUE(m_modal.records().empty());
}

// The first list names a.blk twice and gets two blocks, so duplicates are not merged. After the
// second load the count is 1, not 3: old blocks go before new ones are kept.
TEST_F(MultiBlockTest, AReloadReplacesTheBlocks) {
    WriteBlock("a.blk", 2);
    ParticleSystemMultiBlock p;
    ASSERT_TRUE(
        p.LoadProject(WriteText("two.mblock", "0 0 0 1 1 1 a.blk 1 1 1 2 2 2 a.blk").c_str()));
    EXPECT_EQ(p.GetBlocks().size(), 2u);
    ASSERT_TRUE(p.LoadProject(WriteText("one.mblock", "5 5 5 6 6 6 a.blk").c_str()));
    ASSERT_EQ(p.GetBlocks().size(), 1u);
    EXPECT_EQ(p.GetBlocks()[0]->m_vBoxMin, math::Vector3(5, 5, 5));
    EXPECT_EQ(Label(p), "Loaded  1 Blocks");
}

TEST_F(MultiBlockTest, ABlockTooLargeForMemoryIsLeftOutWithAWarning) {
    WriteBlock("a.blk", 2);
    {
        // The inner scope closes the stream before the load. The file holds only a header, whose
        // sample count of nearly 2^96 does not fit even in 64 bits.
        std::ofstream out(m_dir / "huge.blk", std::ios::binary);
        const std::uint32_t header[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    ParticleSystemMultiBlock p;
    EXPECT_TRUE(
        p.LoadProject(WriteText("h.mblock", "0 0 0 1 1 1 huge.blk 0 0 0 1 1 1 a.blk").c_str()));
    // Unlike a malformed entry, an oversized block does not end the list: a.blk comes after it and
    // still loads. Unlike a missing file, it is reported, by name.
    EXPECT_EQ(p.GetBlocks().size(), 1u);
    EXPECT_EQ(Label(p), "Loaded  1 Blocks");
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].caption, "Warning");
    EXPECT_NE(m_modal.records()[0].text.find("huge.blk"), std::string::npos);
}

TEST_F(MultiBlockTest, TheDialogAndItsToggle) {
    ParticleSystemMultiBlock p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_STREQ(d.GetCaptionText(), "Multiblock Project Settings");
    EXPECT_EQ(d.GetWidth(), 350);
    EXPECT_EQ(d.GetHeight(), 260);
    CDXUTCheckBox* pCheck = d.GetCheckBox(ParticleSystemMultiBlock::IDC_SHOW_BLOCKS);
    ASSERT_NE(pCheck, nullptr);
    EXPECT_STREQ(pCheck->GetText(), "Show Blocks");
    EXPECT_FALSE(pCheck->GetChecked());
    EXPECT_EQ(pCheck->GetRect().left, 10);
    EXPECT_EQ(pCheck->GetRect().top, 0);
    CDXUTStatic* pStatic = d.GetStatic(ParticleSystemMultiBlock::IDC_LOADED_BLOCKS);
    ASSERT_NE(pStatic, nullptr);
    EXPECT_EQ(pStatic->GetRect().top, 30);
    EXPECT_EQ(pStatic->GetWidth(), 210);

    EXPECT_FALSE(p.GetShowBlocks());
    // The flag starts false, so the three events give true, false, true. The test never changes
    // the check box in between, so the flag has to flip by itself. The loop ends on true, which
    // the last check below relies on.
    for (int i = 0; i < 3; ++i) {
        p.OnGUIEvent(0, ParticleSystemMultiBlock::IDC_SHOW_BLOCKS, pCheck);
        EXPECT_EQ(p.GetShowBlocks(), i % 2 == 0) << "every event of control 2 toggles";
    }
    p.OnGUIEvent(0, ParticleSystemMultiBlock::IDC_LOADED_BLOCKS, pStatic);
    // An id the dialog does not use, with a null control: the handler must get by without touching
    // the pointer.
    p.OnGUIEvent(0, 7, nullptr);
    EXPECT_TRUE(p.GetShowBlocks()) << "other controls change nothing";
}

TEST_F(MultiBlockTest, DescribesItself) {
    ParticleSystemMultiBlock p;
    EXPECT_STREQ(p.GetProjectDescription(), "Multiblock Project");
    // The extension carries no leading dot.
    EXPECT_STREQ(p.GetFileExtension(), "mblock");
    EXPECT_FALSE(p.SupportsLambda2());
    EXPECT_FALSE(p.SupportsStructures());
    EXPECT_FALSE(p.SupportsDrawBoth());
}

} // namespace
