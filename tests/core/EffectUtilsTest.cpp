/*
 * Checks the effect-file helpers without a graphics device: lookup of files, the box for a missing
 * file, the file dialog, and the small path and integer functions. Tests that touch files or boxes
 * share a fixture that builds a scratch tree, makes its "work" folder current and registers a
 * scripted modal service. Relative paths then resolve inside the tree, and boxes and dialogs are
 * recorded and answered by the script. Both settings are process-wide, so TearDown has to undo
 * them. The path and integer functions need no fixture and run through tables of inputs and
 * results.
 */
#include "core/EffectUtils.h"

#include "platform/os/Modal.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

/// A scratch tree "<tmp>/root/work" with the working folder moved into "work" for the test,
/// and a scripted modal service that records the boxes.
class EffectUtilsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousCwd = fs::current_path();
        m_root = fs::temp_directory_path() /
                 ("strevane-effectutils-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can repeat from one run to the next, so leftovers are cleared before the
        // tree is built.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "work" / "shader");
        fs::current_path(m_root / "work");
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        os::SetModal(nullptr);
        // The working folder must be moved out of the tree before the tree is removed.
        fs::current_path(m_previousCwd);
        fs::remove_all(m_root);
    }
    void Write(const fs::path& relativeToRoot, std::string_view text = "x") {
        // An output stream does not create folders, so missing parents are made first.
        fs::create_directories((m_root / relativeToRoot).parent_path());
        std::ofstream(m_root / relativeToRoot) << text;
    }
    // Resolves a relative path against the working folder, so two spellings of one location, such
    // as "./a.fx" and "a.fx", compare equal. The path does not have to exist.
    std::string Canonical(const std::string& p) { return fs::weakly_canonical(p).string(); }

    os::ScriptedModal m_modal;
    fs::path m_root;
    fs::path m_previousCwd;
};

TEST_F(EffectUtilsFiles, FileExistsWantsAReadableFileNotAFolder) {
    Write("work/a.fx");
    EXPECT_TRUE(FileExists("a.fx"));
    EXPECT_TRUE(FileExists(".\\a.fx")) << "backslashes read as separators";
    // SetUp created this folder, so the name exists but is not a file.
    EXPECT_FALSE(FileExists("shader"));
    EXPECT_FALSE(FileExists("missing.fx"));
    EXPECT_FALSE(FileExists(""));
}

TEST_F(EffectUtilsFiles, FindFilePrefersTheShaderFolderThenHereThenTheParent) {
    Write("particle.fx");
    EXPECT_EQ(Canonical(FindFile("shader/", "particle.fx")), Canonical("../particle.fx"));
    // Each new file has a higher priority than those already present, and the earlier ones stay,
    // so every lookup is a real choice.
    Write("work/particle.fx");
    EXPECT_EQ(Canonical(FindFile("shader/", "particle.fx")), Canonical("./particle.fx"));
    Write("work/shader/particle.fx");
    EXPECT_EQ(Canonical(FindFile("shader/", "particle.fx")), Canonical("shader/particle.fx"));
    EXPECT_EQ(FindFile("shader/", "none.fx"), "");
}

TEST_F(EffectUtilsFiles, FromAFolderWithoutShadersTheProgramsOwnEffectsAreFound) {
    // The working folder holds no shader/: the shipped effect beside the executable (the
    // build folder, or the installed data folder) is found, under its own name.
    const std::string found = FindFile("Shader/", "bbox.fx");
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(FileExists(found));
    EXPECT_EQ(fs::path(found).filename(), "bbox.fx");
    // The folder was asked for as "Shader/" but comes back with the spelling it has on disk.
    EXPECT_EQ(fs::path(found).parent_path().filename(), "shader");
    // find returns 0 when the path begins with the working folder; any other result, npos
    // included, means the file lies elsewhere.
    EXPECT_NE(Canonical(found).find(Canonical(".")), 0u) << "not in the working folder";
    // One in the working folder wins.
    Write("work/shader/bbox.fx");
    EXPECT_EQ(Canonical(FindFile("shader/", "bbox.fx")), Canonical("shader/bbox.fx"));
}

TEST_F(EffectUtilsFiles, FindFileMatchesTheFolderCaseInsensitively) {
    Write("work/shader/clVector.fx");
    std::string found = FindFile("Shader/", "clVector.fx");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(Canonical(found), Canonical("shader/clVector.fx"));
}

TEST_F(EffectUtilsFiles, CheckFileFoundNamesTheFileInACriticalErrorBox) {
    Write("work/shader/ok.fx");
    EXPECT_EQ(CheckFileFound("shader/ok.fx", "ok.fx"), S_OK);
    EXPECT_TRUE(m_modal.records().empty());

    // The first argument is the path to check, the second only the name shown in the box. An empty
    // path is what FindFile returns when it finds nothing.
    EXPECT_EQ(CheckFileFound("", "lambda2.fx"), E_FAIL);
    EXPECT_EQ(CheckFileFound("shader/gone.fx", "gone.fx"), E_FAIL);
    auto boxes = m_modal.records();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Critical Error: File 'lambda2.fx' not found.");
    EXPECT_EQ(boxes[0].caption, "Critical Error");
    EXPECT_EQ(boxes[0].icon, os::MessageIcon::Error);
    EXPECT_EQ(boxes[1].text, "Critical Error: File 'gone.fx' not found.");
}

TEST_F(EffectUtilsFiles, CheckFileFoundShortensALongNameToItsEnd) {
    // 400 + 12 = 412 characters. The fixed words of the message take 22 before the name and 12
    // after it, so a text of 255 leaves 221: three dots and the last 218 characters of the name,
    // of which 206 are "d".
    std::string name = std::string(400, 'd') + "/particle.fx";
    EXPECT_EQ(CheckFileFound("", name), E_FAIL);
    auto boxes = m_modal.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.size(), 255u);
    EXPECT_THAT(boxes[0].text, HasSubstr("'...ddd"));
    EXPECT_THAT(boxes[0].text, HasSubstr("/particle.fx' not found."));
}

TEST_F(EffectUtilsFiles, LoadEffectOfAMissingFileNamesTheFxFileNotThePrecompiledOne) {
    // A non-null start value that must not be dereferenced; it makes the null check below prove
    // that LoadEffect clears the output when it fails.
    gfx::Effect* effect = reinterpret_cast<gfx::Effect*>(0x1);
    gfx::Device* device = nullptr;
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};
    // A name the program does not ship: its own effects are found beside the executable.
    EXPECT_EQ(LoadEffect("notShipped.fx", &effect, &device, "shader/", macros), E_FAIL);
    EXPECT_EQ(effect, nullptr);
    auto boxes = m_modal.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Critical Error: File 'notShipped.fx' not found.");
    EXPECT_EQ(boxes[0].caption, "Critical Error");
}

TEST_F(EffectUtilsFiles, FileDialogSharesOneBufferBetweenCalls) {
    // The queued answers are handed out in the order they were pushed, one per dialog.
    m_modal.PushFile("/data/first.field");
    m_modal.PushFile("/data/second.field");
    const char* first = nullptr;
    const char* second = nullptr;
    // Pairs of description and pattern, each ended by a NUL. The last written NUL and the
    // literal's own terminator together form the empty string that closes the list.
    const char filter[] = "Flow fields\0*.field;*.3dseq\0All files\0*.*\0";
    ASSERT_TRUE(FileDialog("Open field", filter, false, &first));
    EXPECT_STREQ(first, "/data/first.field");
    // Writes into the buffer `first` points to, so a caller that needs an earlier path must copy
    // it before the next call.
    ASSERT_TRUE(FileDialog("Save field", filter, true, &second));
    EXPECT_EQ(first, second) << "one shared buffer";
    EXPECT_STREQ(first, "/data/second.field") << "the first result is overwritten";

    auto calls = m_modal.records();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].caption, "Open field");
    EXPECT_FALSE(calls[0].save);
    EXPECT_TRUE(calls[1].save);
    ASSERT_EQ(calls[0].filters.size(), 2u);
    EXPECT_EQ(calls[0].filters[0].description, "Flow fields");
    EXPECT_EQ(calls[0].filters[0].pattern, "*.field;*.3dseq");
    EXPECT_EQ(calls[0].filters[1].description, "All files");
    EXPECT_EQ(calls[0].filters[1].pattern, "*.*");
}

TEST_F(EffectUtilsFiles, FileDialogCancelAndOverlongPathsGiveNull) {
    // nullopt plays a user who cancels the dialog.
    m_modal.PushFile(std::nullopt);
    // "/" and 259 more characters make 260, which with the terminator needs 261 bytes. The next
    // path has 259 and fills the buffer of 260 exactly.
    m_modal.PushFile("/" + std::string(kFileDialogBufferSize - 1, 'x'));
    m_modal.PushFile("/" + std::string(kFileDialogBufferSize - 2, 'y'));
    const char* out = "untouched";
    EXPECT_FALSE(FileDialog("Open", "All\0*.*\0", false, &out));
    EXPECT_EQ(out, nullptr);
    // Set to a non-null value again, so the next null check does not merely see the result of the
    // call before.
    out = "untouched";
    EXPECT_FALSE(FileDialog("Open", "All\0*.*\0", false, &out)) << "260 characters do not fit";
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(FileDialog("Open", "All\0*.*\0", false, &out)) << "259 characters do";
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out).size(), kFileDialogBufferSize - 1);
}

// The extension starts at the last dot of the last path component, and both slash and backslash
// separate components. Without such a dot, or with the dot as the component's first character, the
// path stays as it is.
TEST(SetDatExtension, ReplacesOnlyTheLastComponentsExtension) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"data/flow.field",        "data/flow.dat"},
        {"flow.field",             "flow.dat"},
        {"C:\\data\\flow.3dseq",   "C:\\data\\flow.dat"},
        {"a.tar.gz",               "a.tar.dat"},
        {"x.a",                    "x.dat"},       // a short extension grows safely
        {"x.",                     "x.dat"},
        {"flow",                   "flow"},        // no dot
        {".hidden",                ".hidden"},     // the only dot starts the path
        {"dir/.hidden",            "dir/.hidden"}, // ... or the last component
        {"C:\\a.b\\file",          "C:\\a.b\\file"}, // a dot of a folder is no extension
        {"../x",                   "../x"},
        {"",                       ""},
    };
    // clang-format on
    for (const auto& [in, expected] : cases) {
        // The function changes its argument in place, so each case works on a copy.
        std::string path = in;
        SetDatExtension(path);
        EXPECT_EQ(path, expected) << "input " << in;
    }
}

// ILog2 rounds down: 1023 lies between 512 and 1024 and gives 9. Zero and negative input give 0.
TEST(IntegerHelpers, ILog2AndPow2) {
    // clang-format off
    const std::pair<int, unsigned> logs[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}, {1025, 10},
        {0x7FFFFFFF, 30}, {-1, 0}, {-1024, 0}, // negative input ends at once
    };
    // The exponent counts modulo 32: 32 acts as 0 and gives 1, 33 acts as 1 and gives 2, and -1
    // acts as 31. The result is unsigned because 2 to the power 31 does not fit an int.
    const std::pair<int, unsigned> pows[] = {
        {0, 1}, {1, 2}, {10, 1024}, {31, 0x80000000u}, {32, 1}, {33, 2}, {-1, 0x80000000u},
    };
    // clang-format on
    for (const auto& [n, expected] : logs) {
        EXPECT_EQ(ILog2(n), expected) << "ILog2(" << n << ")";
    }
    for (const auto& [n, expected] : pows) {
        EXPECT_EQ(Pow2(n), expected) << "Pow2(" << n << ")";
    }
}

} // namespace
