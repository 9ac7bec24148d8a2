/*
 * Checks how paths into the data folders are recognised, which root folders are searched for them
 * and in what order, and how a relative path is finally resolved. The fixtures build a small
 * installation tree under /tmp and remove it afterwards. The last fixture also moves the process
 * into that tree, since resolving starts from the working folder, and moves it back before the
 * tree is deleted.
 */
#include "platform/os/DataFolders.h"

#include "platform/os/Paths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct DataPathCase {
    const char* path;
    bool isData;
};

class DataPathTest : public ::testing::TestWithParam<DataPathCase> {};

// The first component must be a whole data folder name in any letter case, with either slash and
// an optional "./" before it, and something must follow it. So "uisetup.dat" and "shaders/bbox.fx"
// do not match on their prefix, and a bare "shader" is not a data path.
TEST_P(DataPathTest, OnlyRelativePathsIntoTheDataFoldersAreDataPaths) {
    EXPECT_EQ(os::IsDataPath(GetParam().path), GetParam().isData) << GetParam().path;
}

// clang-format off
const DataPathCase kDataPathCases[] = {
    {"shader/bbox.fx", true},          {"Shader\\bbox.fx", true},
    {"./MEDIA/arrow.x", true},         {"Media/sprite.dds", true},
    {"ui/velpal.png", true},           {"samples/drain.field", true},
    {"uisetup.dat", false},            {"joystick.dat", false},
    {"shader", false},                 {"../shader/bbox.fx", false},
    {"/usr/share/shader/bbox.fx", false}, {"shaders/bbox.fx", false},
    {"projects/media/x.png", false},   {"", false},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Cases, DataPathTest, ::testing::ValuesIn(kDataPathCases));

/// A scratch tree: <t>/prefix/bin/strevane, <t>/prefix/share/strevane/, <t>/installed/.
class DataRootsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/strevane-dataroots-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // The roots are compared as strings further down, so symbolic links in the scratch path
        // are resolved here first.
        m_root = fs::canonical(pattern);
        fs::create_directories(m_root / "prefix/bin");
        fs::create_directories(m_root / "prefix/share/strevane/shader");
        fs::create_directories(m_root / "installed");
        std::ofstream(m_root / "prefix/bin/strevane") << "";
    }
    void TearDown() override {
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path m_root;
};

TEST_F(DataRootsTest, BesideTheExecutableAndAboveItThenTheInstalledFolders) {
    const auto roots = os::DataRootsFor((m_root / "prefix/bin/strevane").string(),
                                        (m_root / "installed").string());
    // Only a minimum is fixed, because folders above the scratch tree may be listed too. For the
    // same reason the last two roots are counted from the end.
    ASSERT_GE(roots.size(), 5u);
    EXPECT_EQ(roots[0], (m_root / "prefix/bin").string());
    EXPECT_EQ(roots[1], (m_root / "prefix").string());
    EXPECT_EQ(roots[2], m_root.string());
    EXPECT_EQ(roots[roots.size() - 2], (m_root / "prefix/share/strevane").string());
    EXPECT_EQ(roots.back(), (m_root / "installed").string());
    for (const std::string& r : roots) {
        EXPECT_NE(r, "/") << "the file system's root is not searched";
    }
}

TEST_F(DataRootsTest, MissingFoldersAndDuplicatesAreLeftOut) {
    const auto roots = os::DataRootsFor((m_root / "prefix/bin/strevane").string(),
                                        (m_root / "prefix/share/strevane").string());
    // Here the installed folder is the same as the share folder found from the executable, and it
    // may be listed only once.
    EXPECT_EQ(std::count(roots.begin(), roots.end(), (m_root / "prefix/share/strevane").string()),
              1);
    const auto none = os::DataRootsFor("", (m_root / "nowhere").string());
    EXPECT_TRUE(none.empty());
}

/// The working folder moved into an empty scratch folder for the test.
class ResolveFromAnywhereTest : public DataRootsTest {
protected:
    void SetUp() override {
        // The base creates m_root, so it has to run before the working folder can move there.
        DataRootsTest::SetUp();
        m_previous = fs::current_path();
        fs::current_path(m_root);
    }
    void TearDown() override {
        // Leaves the scratch tree before the base class deletes it, so the process is not left in
        // a removed folder.
        fs::current_path(m_previous);
        DataRootsTest::TearDown();
    }
    fs::path m_previous;
};

TEST_F(ResolveFromAnywhereTest, DataFilesAreFoundBesideTheExecutableOthersStayHere) {
    // The test program lives in the build tree, whose data folders link to the sources.
    const std::string sprite = os::ResolvePath("Media/sprite.dds");
    EXPECT_TRUE(os::IsReadableFile(sprite)) << sprite;
    EXPECT_NE(sprite.find("/media/sprite.dds"), std::string::npos) << sprite;
    EXPECT_TRUE(os::IsReadableFile("shader/particle.fx"));
    // The local check looks only at the working folder, which has no shader folder, although the
    // general check just found the file elsewhere.
    EXPECT_FALSE(os::IsReadableLocalFile("shader/particle.fx"));
    // Files of the working folder are never looked for elsewhere, found or not.
    EXPECT_EQ(os::ResolvePath("uisetup.dat"), "uisetup.dat");
    // A data file found in none of the roots comes back as it was given, so a later error can name
    // the path the caller used.
    EXPECT_EQ(os::ResolvePath("media/not-shipped.png"), "media/not-shipped.png");
    // A data folder of the working folder wins.
    fs::create_directories(m_root / "media");
    std::ofstream(m_root / "media/sprite.dds") << "mine";
    // An earlier lookup of this file led to another copy, so the answer has to follow what is on
    // disk now.
    EXPECT_EQ(os::ResolvePath("media/sprite.dds"), "media/sprite.dds");
}

} // namespace
