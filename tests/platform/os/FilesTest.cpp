/*
 * Checks opening and reading files through paths whose letter case or slashes differ from those on
 * disk. Each test gets a fresh scratch folder holding a text file with mixed line endings and a
 * folder named like a file, and its paths are built from that root.
 */
#include "platform/os/Files.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/strevane-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "Data" / "folder.txt");
        // Binary mode keeps the mix of \r\n and \n exactly as written, which the line reading test
        // depends on.
        std::ofstream(m_root / "Data" / "Lines.txt", std::ios::binary)
            << "first\r\nsecond\n\r\nlast without end";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string P(const char* rel) const { return (m_root / rel).string(); }

    fs::path m_root;
};

} // namespace

TEST_F(FilesTest, OpensThroughTheResolverButNeverAFolder) {
    os::UniqueFile f = os::OpenFileUnique(P("data\\lines.TXT"), "rt");
    ASSERT_TRUE(f);
    // On Linux fopen can open a folder for reading, so the refusal has to come from the wrapper.
    EXPECT_FALSE(os::OpenFileUnique(P("data/folder.txt"), "r"));
    EXPECT_FALSE(os::OpenFileUnique(P("data/missing.txt"), "rb"));
    EXPECT_FALSE(os::OpenFileUnique(P("DATA"), "r+"));

    // Writing into a folder given in another case creates the file inside the existing one.
    {
        // The inner scope closes the file, which flushes "abc" to disk before it is read back.
        os::UniqueFile w = os::OpenFileUnique(P("DATA/new.bin"), "wb+");
        ASSERT_TRUE(w);
        std::fputs("abc", w.get());
    }
    EXPECT_TRUE(fs::is_regular_file(m_root / "Data" / "new.bin"));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(os::ReadFileBytes(P("data/NEW.bin"), bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(os::ReadFileBytes(P("Data/folder.txt"), bytes));
    // The buffer still held three bytes from the read before; a failed read has to empty it.
    EXPECT_TRUE(bytes.empty());
}

TEST_F(FilesTest, ReadsLinesAsTextModeDoes) {
    os::UniqueFile f = os::OpenFileUnique(P("Data/Lines.txt"), "r");
    ASSERT_TRUE(f);
    std::string line;
    // An empty line still counts as a line, and so does the last one without a line break. Only
    // the call after it returns false, with the string cleared.
    const char* expected[] = {"first", "second", "", "last without end"};
    for (const char* e : expected) {
        ASSERT_TRUE(os::ReadLine(f.get(), line));
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(os::ReadLine(f.get(), line));
    EXPECT_EQ(line, "");

    std::string text;
    ASSERT_TRUE(os::ReadTextFile(P("Data/Lines.txt"), text));
    EXPECT_EQ(text, "first\nsecond\n\nlast without end");
    EXPECT_FALSE(os::ReadTextFile(P("Data/none.txt"), text));
}
