/*
 * Exercises path handling for names written with backslashes or in the wrong letter case, on a
 * file system where case matters. The fixture builds a small tree and makes it the working folder,
 * so relative inputs are matched against real entries on disk. The last test needs no files, as it
 * checks functions that work on the text of a path alone.
 */
#include "platform/os/Paths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A small tree in a fresh temporary folder, which is also the working folder during a test:
//   shader/particle.fx   media/Sprite.DDS   Projects/Demo/field.FLD   dir.fx/   sub/
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to be a writable array, because mkdtemp replaces the X characters in place with
        // the name it chose.
        char pattern[] = "/tmp/strevane-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* d : {"shader", "media", "Projects/Demo", "dir.fx", "sub"}) {
            fs::create_directories(m_root / d);
        }
        for (const char* f :
             {"shader/particle.fx", "media/Sprite.DDS", "Projects/Demo/field.FLD"}) {
            // The temporary stream is destroyed at the end of the statement, so the file is
            // written and closed before a test looks at it.
            std::ofstream(m_root / f) << "x";
        }
        m_oldCwd = fs::current_path();
        fs::current_path(m_root);
    }
    void TearDown() override {
        // Go back to the old folder first, so that the process is not left in a deleted one. The
        // error_code overload keeps a failed removal from throwing.
        fs::current_path(m_oldCwd);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    fs::path m_root;
    fs::path m_oldCwd;
};

struct ResolveCase {
    const char* input;
    const char* expected;
};

} // namespace

// Each component is matched against the folder found so far. Once one has no match, the rest keeps
// its spelling and only the separators change: Missing\Shader\x.fx becomes Missing/Shader/x.fx,
// although a folder named shader exists at the top.
TEST_F(PathsTest, ResolvesSeparatorsAndCase) {
    const ResolveCase cases[] = {
        {"shader/particle.fx", "shader/particle.fx"},
        {"Shader/particle.fx", "shader/particle.fx"},
        {"SHADER\\PARTICLE.FX", "shader/particle.fx"},
        {".\\shader\\particle.fx", "./shader/particle.fx"},
        {"./MEDIA/sprite.dds", "./media/Sprite.DDS"},
        {"projects/demo/field.fld", "Projects/Demo/field.FLD"}, // a lower-cased project path
        {"shader//particle.fx", "shader/particle.fx"},
        {"Media/", "media/"},
        {"MEDIA", "media"},
        {"SHADER/new.fx", "shader/new.fx"}, // a file about to be written keeps its name
        {"missing/particle.fx", "missing/particle.fx"},
        {"Missing\\Shader\\x.fx", "Missing/Shader/x.fx"},
        {"shader/particle.fx/x", "shader/particle.fx/x"}, // a file is no folder
        {"", ""},
    };
    for (const ResolveCase& c : cases) {
        EXPECT_EQ(os::ResolvePath(c.input), c.expected) << c.input;
    }
}

TEST_F(PathsTest, ResolvesParentAndAbsolutePaths) {
    fs::current_path(m_root / "sub");
    EXPECT_EQ(os::ResolvePath("..\\Media\\SPRITE.dds"), "../media/Sprite.DDS");
    // Parent steps are kept rather than folded away, so the result still passes through sub.
    EXPECT_EQ(os::ResolvePath("../sub/../SHADER/particle.FX"), "../sub/../shader/particle.fx");
    const std::string root = m_root.string();
    EXPECT_EQ(os::ResolvePath(root + "\\Projects\\DEMO\\Field.fld"),
              root + "/Projects/Demo/field.FLD");
    EXPECT_EQ(os::ResolvePath(root + "/nothing/here"), root + "/nothing/here");
}

TEST_F(PathsTest, NamesThatDifferOnlyInCaseResolveTheSameWayEveryTime) {
    std::ofstream(m_root / "media/a.txt") << "1";
    std::ofstream(m_root / "media/A.TXT") << "2";
    EXPECT_EQ(os::ResolvePath("media/a.txt"), "media/a.txt"); // the exact name wins
    // Both files match a.Txt when case is ignored. Capital A (65) sorts before small a (97), so
    // A.TXT is chosen whatever order the folder is listed in.
    EXPECT_EQ(os::ResolvePath("media/a.Txt"), "media/A.TXT"); // else the smallest name
}

TEST_F(PathsTest, ReadableFilesAreRegularFiles) {
    EXPECT_TRUE(os::IsReadableFile("shader/particle.fx"));
    EXPECT_TRUE(os::IsReadableFile("Shader\\Particle.fx"));
    EXPECT_TRUE(os::IsReadableFile((m_root / "media/Sprite.DDS").string()));
    EXPECT_FALSE(os::IsReadableFile("dir.fx"));
    EXPECT_FALSE(os::IsReadableFile("Shader"));
    EXPECT_FALSE(os::IsReadableFile("shader/missing.fx"));
    EXPECT_FALSE(os::IsReadableFile(""));
    EXPECT_TRUE(os::IsDirectory("DIR.FX"));
    EXPECT_TRUE(os::IsDirectory("projects\\demo"));
    EXPECT_FALSE(os::IsDirectory("shader/particle.fx"));
    if (::geteuid() != 0) { // root reads everything
        // The file can still be removed in TearDown, since deleting it depends on the rights of
        // its folder and not on its own.
        fs::permissions(m_root / "shader/particle.fx", fs::perms::none);
        EXPECT_FALSE(os::IsReadableFile("shader/particle.fx"));
    }
}

TEST(PathNames, SplitAndJoin) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* stem;
        const char* extension;
        const char* dirName;
    };
    // Only the last dot of the last component starts an extension, so c.tar.gz gives .gz and the
    // dot in dir.d is ignored. A leading dot starts none, and a trailing separator leaves an empty
    // file name.
    const Case cases[] = {
        {"a/b/c.fx", "c.fx", "c", ".fx", "a/b"},
        {"a\\b\\Data.FIELD", "Data.FIELD", "Data", ".FIELD", "a/b"},
        {"c.tar.gz", "c.tar.gz", "c.tar", ".gz", ""},
        {"/c", "c", "c", "", "/"},
        {"dir.d/noext", "noext", "noext", "", "dir.d"},
        {".hidden", ".hidden", ".hidden", "", ""},
        {"a/b/", "", "", "", "a/b"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::FileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(os::StemName(c.path), c.stem) << c.path;
        EXPECT_EQ(os::Extension(c.path), c.extension) << c.path;
        EXPECT_EQ(os::DirName(c.path), c.dirName) << c.path;
    }
    EXPECT_EQ(os::LowerExtension("Flow.3DSeq"), ".3dseq");
    // Only ASCII letters are lowered; the two bytes of a capital E with acute pass through
    // unchanged.
    EXPECT_EQ(os::ToLower("MEDIA/Sprite.DDS \xC3\x89"), "media/sprite.dds \xC3\x89");
    EXPECT_EQ(os::JoinPath("a", "b.fx"), "a/b.fx");
    EXPECT_EQ(os::JoinPath("a/", "b.fx"), "a/b.fx");
    // A trailing backslash already counts as a separator, so no slash is added, and joining does
    // not convert it.
    EXPECT_EQ(os::JoinPath("a\\", "b.fx"), "a\\b.fx");
    EXPECT_EQ(os::JoinPath("", "b.fx"), "b.fx");
    EXPECT_EQ(os::JoinPath("a", ""), "a");
    EXPECT_EQ(os::NormalizePath("a\\\\b//c\\"), "a/b/c/");
}
