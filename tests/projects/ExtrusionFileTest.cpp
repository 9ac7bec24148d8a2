// The ".extr" extrusion project file: its text, reading it back, the names of files in other
// folders, what the reader refuses and the save transaction.
#include "projects/ExtrusionFile.h"

#include "platform/os/Modal.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/// A record whose every value differs from its neighbours and from the defaults.
ExtrusionRecord DistinctRecord(const fs::path& dir) {
    // The subprojects and the start geometry lie directly in `dir`, so a project saved in that
    // folder stores them by bare name. No file is made here: a test that reads the project back
    // has to create the subprojects first.
    ExtrusionRecord r;
    r.subprojects = {(dir / "left.nsp").string(), (dir / "right.nsp").string()};
    r.startGeometry = (dir / "seed.x").string();
    for (int i = 0; i < 16; ++i) {
        // Element i gets 0.5 + i, so a swapped or transposed element shows. data() runs along the
        // rows: m[0][2] is 2.5 and m[3][1] is 13.5.
        r.mSample.data()[i] = 0.5f + float(i);
    }
    // These three replace plain values with ones that strain the number format: a fraction that
    // does not end, a large negative number and one small enough to need an exponent.
    r.mSample.m[0][1] = 1.0f / 3.0f;
    r.mSample.m[2][3] = -123456789.0f;
    r.mSample.m[3][0] = 1.5e-7f;
    r.iParticleTexWidth = 128;
    r.iParticleTexHeight = 64;
    r.iParticleVertexCount = 5000;
    r.fLifetime = 250.0f;
    r.fPointSize = 3.5f;
    r.fTransparency = 0.625f;
    r.bUseColor = true;
    for (std::size_t i = 0; i < r.palette.size(); ++i) {
        const std::uint32_t b = std::uint32_t(i);
        // Blue sits in the low byte, then green, red and alpha. The masks keep b * 7 and b + 1
        // inside their bytes: for entry 255 the red is 1785 & 0xFF = 249 and the alpha is 256 &
        // 0xFF = 0. Without them the red would spill into the alpha from entry 37 on.
        r.palette[i] = b | ((255 - b) << 8) | (((b * 7) & 0xFF) << 16) | (((b + 1) & 0xFF) << 24);
    }
    return r;
}

/// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the "\n" and gives no extra empty line after a final one, so the size is the
    // number of lines written. A "\r" would stay at the end of its line and fail the comparisons.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Puts `end` after every line, the last one included. No lines give an empty text, which the
// "Empty" case of the refused inputs relies on.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + end;
    }
    return text;
}

/// A valid file's text with subprojects "a.nsp" and "b.nsp"; tests replace single lines.
std::vector<std::string> ValidLines() {
    std::vector<std::string> lines = {"a.nsp",   "b.nsp",   "%",       "1 0 0 0",
                                      "0 1 0 0", "0 0 1 0", "0 0 0 1", "64 64 4096",
                                      "100 2",   "0.5",     "1"};
    for (int i = 0; i < 256; ++i) {
        lines.push_back(fmt::format("{} {} {} 255", i, i, i));
    }
    return lines;
}

// Compares floats exactly, so a caller must first round its expected values to what the text can
// hold. The checks do not stop at the first difference; one run lists each field that differs.
void ExpectSameRecord(const ExtrusionRecord& a, const ExtrusionRecord& b) {
    EXPECT_EQ(a.subprojects, b.subprojects);
    EXPECT_EQ(a.startGeometry, b.startGeometry);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(a.mSample.data()[i], b.mSample.data()[i]) << "element " << i;
    }
    EXPECT_EQ(a.iParticleTexWidth, b.iParticleTexWidth);
    EXPECT_EQ(a.iParticleTexHeight, b.iParticleTexHeight);
    EXPECT_EQ(a.iParticleVertexCount, b.iParticleVertexCount);
    EXPECT_EQ(a.fLifetime, b.fLifetime);
    EXPECT_EQ(a.fPointSize, b.fPointSize);
    EXPECT_EQ(a.fTransparency, b.fTransparency);
    EXPECT_EQ(a.bUseColor, b.bUseColor);
    EXPECT_EQ(a.palette, b.palette);
}

// Gives every test a folder of its own and a scripted modal, whose records show which messages the
// load and save functions raised. Tests that need neither still use it for the same set-up.
class ExtrusionFileTest : public ::testing::Test {
public:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart, and the test's name
        // does so for the tests within one program. Without them one test's TearDown could delete
        // another's files.
        m_dir = fs::temp_directory_path() /
                ("strevane_extr_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The modal is a member of the fixture and is registered by address, so it has to be taken
        // out before the fixture is destroyed. GoogleTest runs TearDown after a failed ASSERT or a
        // skip too, so the folder goes in those cases as well.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }

    /// An (empty) file, with the folders it needs.
    std::string Touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path.string();
    }
    std::string Write(const fs::path& path, const std::string& text) {
        // Binary mode keeps CR LF and other bytes as given. The stream is a temporary that closes
        // at the end of this statement, so the file is complete before its path is returned. The
        // folder must already exist.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    static std::string Read(const fs::path& path) {
        // Binary again, so that the tests see the bytes as stored. A file that cannot be opened
        // gives an empty string, not an error.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    /// A record saved into the folder with its two subprojects present.
    ExtrusionRecord SavedRecord() {
        ExtrusionRecord r = DistinctRecord(m_dir);
        // Reading a project back needs its subprojects on disk, while parsing its text does not.
        // The start geometry "seed.x" is deliberately not created: the tests read such a project
        // back without it.
        Touch(r.subprojects[0]);
        Touch(r.subprojects[1]);
        return r;
    }
    // Returns a copy, so a list taken earlier stays as it was when the records are cleared for the
    // next case.
    std::vector<os::ModalRecord> Messages() const { return m_modal.records(); }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

// Checks the stored text line by line and then the round trip. Both are needed: a writer and a
// reader that shared the same wrong order would still pass a round trip alone.
TEST_F(ExtrusionFileTest, SavedProjectReadsBackAsSaved) {
    const ExtrusionRecord saved = SavedRecord();
    const std::string path = (m_dir / "flow.extr").string();
    std::string why;
    ASSERT_TRUE(WriteExtrusionRecord(path, saved, &why)) << why;

    const std::vector<std::string> lines = Lines(Read(path));
    // 11 lines of settings and 256 of palette. ASSERT, because the indexing below would run past
    // the end of a shorter list.
    ASSERT_EQ(lines.size(), 267u);
    // Files in the project's folder are stored by their bare names.
    EXPECT_EQ(lines[0], "left.nsp");
    EXPECT_EQ(lines[1], "right.nsp");
    EXPECT_EQ(lines[2], "seed.x");
    EXPECT_EQ(lines[3], "0.5 0.333333 2.5 3.5");
    EXPECT_EQ(lines[5], "8.5 9.5 10.5 -1.23457e+08");
    EXPECT_EQ(lines[6], "1.5e-07 13.5 14.5 15.5");
    EXPECT_EQ(lines[7], "128 64 5000");
    EXPECT_EQ(lines[8], "250 3.5");
    EXPECT_EQ(lines[9], "0.625");
    EXPECT_EQ(lines[10], "1");
    // Entry 2: blue 2, green 253, red 14, alpha 3.
    EXPECT_EQ(lines[13], "2 253 14 3");

    ExtrusionRecord read;
    ASSERT_TRUE(ReadExtrusionRecord(path, &read, &why)) << why;
    ExtrusionRecord expected = saved;
    // The matrix comes back to six significant digits.
    expected.mSample.m[0][1] = 0.333333f;
    // The other values survive six digits unchanged: 250, 3.5 and 0.625 are written in full, and
    // "1.5e-07" reads back as the same float as 1.5e-7f.
    expected.mSample.m[2][3] = -1.23457e+08f;
    ExpectSameRecord(read, expected);
    EXPECT_TRUE(Messages().empty());
}

// Whole numbers other than 1 are accepted and mean off, whereas a word such as "yes" is among the
// refused inputs. "+1" shows that the value counts and not the spelling.
TEST_F(ExtrusionFileTest, UseColourIsOnOnlyForOne) {
    for (const auto& [value, on] :
         {std::pair{"0", false}, {"1", true}, {"2", false}, {"-1", false}, {"+1", true}}) {
        std::vector<std::string> lines = ValidLines();
        lines[10] = value;
        ExtrusionRecord r;
        std::string why;
        ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "", &r, &why)) << value << ": " << why;
        EXPECT_EQ(r.bUseColor, on) << value;
    }
}

TEST_F(ExtrusionFileTest, PaletteValuesKeepTheirLowByteInTexelOrder) {
    std::vector<std::string> lines = ValidLines();
    lines[11] = "1 2 3 4";
    // Modulo 256 these are 0, 1, 255 and 255, which pack to 0xFFFF0100 with blue lowest.
    lines[12] = "256 257 -1 511";
    // 4294967551 is 2^32 + 255, so its low byte is 255 although the number does not fit 32 bits.
    // The palette takes it, while the vertex count refuses a number beyond int.
    lines[266] = "+7 0 0 4294967551";
    ExtrusionRecord r;
    std::string why;
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "", &r, &why)) << why;
    EXPECT_EQ(r.palette[0], 0x04030201u); // blue, green, red, alpha
    EXPECT_EQ(r.palette[1], 0xFFFF0100u);
    // An entry that was not replaced, to show that the odd values before it did not shift or
    // change their neighbours.
    EXPECT_EQ(r.palette[2], 0xFF020202u);
    EXPECT_EQ(r.palette[255], 0xFF000007u);
}

TEST_F(ExtrusionFileTest, LineEndsCarryNoMeaning) {
    const std::vector<std::string> lines = ValidLines();
    // Four spellings of the same tokens; the LF one is the reference. The last also has white
    // space before the first token, blank lines, form feeds and vertical tabs.
    ExtrusionRecord lf, crlf, oneLine, mixed;
    std::string why;
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "p", &lf, &why)) << why;
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\r\n"), "p", &crlf, &why)) << why;
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, " "), "p", &oneLine, &why)) << why;
    ASSERT_TRUE(
        ParseExtrusionRecord("\t\r\n  " + Join(lines, " \t\r\n\r\n\f\v"), "p", &mixed, &why))
        << why;
    // Parsing joins the names to the folder "p" without asking for the files, which is why no such
    // folder has to exist here.
    EXPECT_EQ(lf.subprojects[0], "p/a.nsp");
    EXPECT_EQ(lf.subprojects[1], "p/b.nsp");
    ExpectSameRecord(crlf, lf);
    ExpectSameRecord(oneLine, lf);
    ExpectSameRecord(mixed, lf);

    // And the same through a CR LF file on disk.
    Touch(m_dir / "a.nsp");
    // Unlike the parse calls above, ReadExtrusionRecord checks that the subprojects exist, so they
    // are created first.
    Touch(m_dir / "b.nsp");
    ExtrusionRecord fromFile;
    ASSERT_TRUE(
        ReadExtrusionRecord(Write(m_dir / "crlf.extr", Join(lines, "\r\n")), &fromFile, &why))
        << why;
    EXPECT_EQ(fromFile.subprojects[0], (m_dir / "a.nsp").string());
    // The "%" of the third line reads as an empty name and is not joined to the folder.
    EXPECT_TRUE(fromFile.startGeometry.empty());
}

TEST_F(ExtrusionFileTest, NamesJoinTheProjectFolder) {
    // A backslash also ends a folder. "" stands for the working folder, so a project directly
    // under the root must give "/" and not an empty string, or its files would be looked for in
    // the wrong place.
    EXPECT_EQ(ExtrusionFolder("/data/flows/twin.extr"), "/data/flows");
    EXPECT_EQ(ExtrusionFolder("flows\\twin.extr"), "flows");
    EXPECT_EQ(ExtrusionFolder("twin.extr"), "");
    EXPECT_EQ(ExtrusionFolder("/twin.extr"), "/");

    std::vector<std::string> lines = ValidLines();
    lines[2] = "seed.x";
    ExtrusionRecord r;
    std::string why;
    // Without a folder the names stand as they are, relative to the working folder.
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "", &r, &why)) << why;
    EXPECT_EQ(r.subprojects[0], "a.nsp");
    EXPECT_EQ(r.startGeometry, "seed.x");
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "/", &r, &why)) << why;
    // The root already ends in a slash, so joining must not add another and make "//b.nsp".
    EXPECT_EQ(r.subprojects[1], "/b.nsp");
    // A stored absolute path stays as it is.
    lines[0] = "/elsewhere/a.nsp";
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "/data", &r, &why)) << why;
    EXPECT_EQ(r.subprojects[0], "/elsewhere/a.nsp");
    EXPECT_EQ(r.subprojects[1], "/data/b.nsp");
}

// The project lies beside the folders of its files, so each stored name has to climb out with ".."
// and the reader has to resolve it from the project's folder, not from the working folder.
TEST_F(ExtrusionFileTest, FilesInOtherFoldersReopenAfterASave) {
    ExtrusionRecord saved = DistinctRecord(m_dir);
    saved.subprojects[0] = Touch(m_dir / "slices" / "left.nsp");
    saved.subprojects[1] = Touch(m_dir / "other" / "deep" / "right.nsp");
    saved.startGeometry = Touch(m_dir / "meshes" / "seed.x");
    // The writer does not make missing folders, as SaveThatCannotWriteSaysSo shows, so the test
    // makes this one.
    fs::create_directories(m_dir / "projects");
    const std::string path = (m_dir / "projects" / "flow.extr").string();
    std::string why;
    ASSERT_TRUE(WriteExtrusionRecord(path, saved, &why)) << why;

    const std::vector<std::string> lines = Lines(Read(path));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "../slices/left.nsp");
    EXPECT_EQ(lines[1], "../other/deep/right.nsp");
    EXPECT_EQ(lines[2], "../meshes/seed.x");

    ExtrusionRecord read;
    ASSERT_TRUE(ReadExtrusionRecord(path, &read, &why)) << why;
    // The names read back may still hold "projects/../slices", so the files are compared and not
    // the texts. equivalent() needs files that exist, hence the three Touch calls.
    EXPECT_TRUE(fs::equivalent(read.subprojects[0], saved.subprojects[0]));
    EXPECT_TRUE(fs::equivalent(read.subprojects[1], saved.subprojects[1]));
    EXPECT_TRUE(fs::equivalent(read.startGeometry, saved.startGeometry));
}

TEST_F(ExtrusionFileTest, StoredNamesAreRelativeWithSlashes) {
    // None of these paths is created, so the answers come from the text of the paths. A slash at
    // the end of the folder, "." and "x/.." make no difference, and backslashes come out as
    // slashes.
    EXPECT_EQ(ExtrusionStoredName("/a/b/c.nsp", "/a/b"), "c.nsp");
    EXPECT_EQ(ExtrusionStoredName("/a/b/c.nsp", "/a/b/"), "c.nsp");
    EXPECT_EQ(ExtrusionStoredName("/a/b/./x/../c.nsp", "/a/b"), "c.nsp");
    EXPECT_EQ(ExtrusionStoredName("/a/b/sub/c.nsp", "/a/b"), "sub/c.nsp");
    EXPECT_EQ(ExtrusionStoredName("/a/c.nsp", "/a/b"), "../c.nsp");
    EXPECT_EQ(ExtrusionStoredName("/c.nsp", "/"), "c.nsp");
    EXPECT_EQ(ExtrusionStoredName("\\a\\b\\c.nsp", "/a"), "b/c.nsp");
    // Relative paths are taken from the working folder on both sides.
    EXPECT_EQ(ExtrusionStoredName("c.nsp", ""), "c.nsp");
    EXPECT_EQ(ExtrusionStoredName("slices/c.nsp", "projects"), "../slices/c.nsp");
}

TEST_F(ExtrusionFileTest, SavePathAppendsTheExtensionUnlessExact) {
    EXPECT_EQ(ExtrusionSavePath("/d/flow.extr"), "/d/flow.extr");
    EXPECT_EQ(ExtrusionSavePath("/d/flow"), "/d/flow.extr");
    // The comparison is case sensitive, so ".EXTR" does not count as the extension and gets
    // another. A bare "extr" has no dot and is a name like any other.
    EXPECT_EQ(ExtrusionSavePath("/d/flow.EXTR"), "/d/flow.EXTR.extr");
    EXPECT_EQ(ExtrusionSavePath("extr"), "extr.extr");
}

TEST_F(ExtrusionFileTest, LongAndExtremeTokensReadSafely) {
    std::vector<std::string> lines = ValidLines();
    // Longer than any file system name, which shows that the parser sets no length limit of its
    // own on a token.
    const std::string longName(100000, 'n');
    lines[0] = longName;
    ExtrusionRecord r;
    std::string why;
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "f", &r, &why)) << why;
    EXPECT_EQ(r.subprojects[0], "f/" + longName);

    lines = ValidLines();
    // The trailing "x" makes a million digits an invalid number. The reason must still name the
    // field, but must not quote the whole token into a message box.
    lines[9] = std::string(1000000, '7') + "x";
    EXPECT_FALSE(ParseExtrusionRecord(Join(lines, "\n"), "", &r, &why));
    EXPECT_NE(why.find("transparency"), std::string::npos) << why;
    EXPECT_LT(why.size(), 200u) << "the message shows only the start of the token";

    // A number too small for a float is zero, not a fault.
    lines = ValidLines();
    // 1e-400 is too small even for a double; -1e-50 fits a double but not a float. The second may
    // come back as -0.0f, which compares equal to 0.0f.
    lines[3] = "1e-400 -1e-50 0 0";
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "", &r, &why)) << why;
    EXPECT_EQ(r.mSample.m[0][0], 0.0f);
    EXPECT_EQ(r.mSample.m[0][1], 0.0f);

    // A long number of many digits is still a number.
    lines = ValidLines();
    lines[9] = "0." + std::string(5000, '5');
    ASSERT_TRUE(ParseExtrusionRecord(Join(lines, "\n"), "", &r, &why)) << why;
    EXPECT_FLOAT_EQ(r.fTransparency, 0.5555556f);
}

TEST_F(ExtrusionFileTest, NamesConvertToTheCodePage) {
    ExtrusionRecord saved = DistinctRecord(m_dir);
    // "\xC3\xBC" is the letter in UTF-8; the file must hold the single byte "\xFC" instead, and
    // reading must turn it back into the two bytes.
    saved.subprojects[0] = Touch(m_dir / "gr\xC3\xBC"
                                         "n.nsp");                // "grün": in the code page
    saved.subprojects[1] = (m_dir / "\xE6\x97\xA5.nsp").string(); // outside it
    const std::string path = (m_dir / "names.extr").string();
    std::string why;
    ASSERT_TRUE(WriteExtrusionRecord(path, saved, &why)) << why;
    const std::vector<std::string> lines = Lines(Read(path));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "gr\xFCn.nsp");
    // The character's three UTF-8 bytes become one "_", not three: the replacement is made per
    // character.
    EXPECT_EQ(lines[1], "_.nsp");
    ExtrusionRecord r;
    // Parses the text instead of reading the file, since "_.nsp" names no file here and the
    // existence check would refuse the project. For the same reason just the first name is
    // compared: the second cannot be recovered from "_".
    ASSERT_TRUE(ParseExtrusionRecord(Read(path), m_dir.string(), &r, &why)) << why;
    EXPECT_EQ(r.subprojects[0], saved.subprojects[0]);
}

/// Makes a locale with a decimal comma current for LC_NUMERIC; false when there is none. Where
/// none is installed, one is compiled into `dir` when the system's locale sources allow it.
bool UseDecimalCommaLocale(const fs::path& dir) {
    // setlocale succeeding does not prove that the decimal sign is a comma, so a number is printed
    // to find out.
    auto commaIsCurrent = [] {
        char text[16];
        std::snprintf(text, sizeof text, "%g", 0.5);
        return std::string(text) == "0,5";
    };
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr && commaIsCurrent()) {
            return true;
        }
    }
    const fs::path locales = dir / "locales";
    fs::create_directories(locales);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // Fails where localedef or the locale sources are missing; the caller then skips the test.
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    ::setenv("LOCPATH", locales.c_str(), 1);
    // The new locale is found through LOCPATH, which therefore has to be set before this call.
    // Both the variable and the locale stay changed on return, whatever the result, so the caller
    // has to restore them.
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr && commaIsCurrent();
}

TEST_F(ExtrusionFileTest, NumbersIgnoreTheCLocale) {
    const bool comma = UseDecimalCommaLocale(m_dir);
    if (!comma) {
        // The search may have left another locale current even though it failed, so both settings
        // are put back before the skip leaves the test.
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma can be had";
    }
    const ExtrusionRecord saved = SavedRecord();
    const std::string path = (m_dir / "locale.extr").string();
    std::string why;
    const bool written = WriteExtrusionRecord(path, saved, &why);
    ExtrusionRecord read;
    // Reading is tried only after a successful write, so `why` keeps the reason of the first
    // failure.
    const bool readBack = written && ReadExtrusionRecord(path, &read, &why);
    // The locale belongs to the whole process. It is restored before the ASSERT, which would leave
    // the function on failure and let the tests that follow run with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(readBack) << why;
    // Under the comma locale, printf-style formatting would have given "0,625".
    EXPECT_EQ(Lines(Read(path))[9], "0.625");
    EXPECT_EQ(read.fTransparency, 0.625f);
}

// ---- what the reader refuses ----------------------------------------------------------------

struct BadInput {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* label;
    int line;             ///< 0-based line to replace, or -1 to cut the file
    const char* text;     ///< the replacement, or the number of lines kept when cutting
    const char* fragment; ///< a part of the reason
};

// clang-format off
const BadInput kBadInputs[] = {
    {"Empty",              -1, "0",     "ends before the first subproject"},
    {"EndsInTheMatrix",    -1, "5",     "ends before the sample matrix element (3, 1)"},
    {"EndsInThePalette",   -1, "266",   "ends before the blue of palette entry 255"},
    {"FirstIsAbsent",       0, "%",     "names no first subproject"},
    {"SecondIsAbsent",      1, "%",     "names no second subproject"},
    {"TextInTheMatrix",     5, "0 0 one 0", "line 6: the sample matrix element (3, 3) \"one\""},
    {"NumberWithTail",      3, "1x 0 0 0",  "(1, 1) \"1x\" is not a number"},
    {"NanInTheMatrix",      4, "0 nan 0 0", "is not a finite number"},
    {"InfInTheMatrix",      6, "0 0 0 -inf", "is not a finite number"},
    {"HugeInTheMatrix",     3, "1e999 0 0 0", "is not a finite number"},
    {"BeyondFloat",         3, "1e39 0 0 0", "is not a finite number"},
    {"TextForTheWidth",     7, "wide 64 4096", "particle texture width \"wide\" is not a whole"},
    {"FractionForCount",    7, "64 64 1.5",    "particle vertex count \"1.5\" is not a whole"},
    {"CountBeyondInt",      7, "64 64 99999999999", "is out of range"},
    {"WidthZero",           7, "0 64 0",     "particle texture size 0 x 64 cannot be made"},
    {"HeightNegative",      7, "64 -8 0",    "particle texture size 64 x -8"},
    {"SideBeyondDevice",    7, "32768 1 1",  "32768 x 1 cannot be made"},
    {"TooManyParticles",    7, "4096 4096 1", "4096 x 4096 cannot be made"},
    {"TextForLifetime",     8, "long 2",     "the lifetime \"long\""},
    {"NanPointSize",        8, "100 NaN",    "the point size \"NaN\" is not a finite"},
    {"TextForTransparency", 9, "half",       "the transparency \"half\""},
    {"WordForUseColour",   10, "yes",        "the use-colour flag \"yes\""},
    {"TextInThePalette",   20, "1 2 x 4",    "line 21: the red of palette entry 9 \"x\""},
    {"DoubleSign",         11, "--1 0 0 0",  "the blue of palette entry 0"},
};
// clang-format on

class ExtrusionBadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(ExtrusionBadInputTest, IsRefusedWithItsReasonAndChangesNothing) {
    const BadInput& c = GetParam();
    std::vector<std::string> lines = ValidLines();
    if (c.line < 0) {
        // Cutting keeps the first lines whole. With 5 kept, two matrix rows remain and element (3,
        // 1) is the first one missing; with 266, the last line is entry 254 and the blue of entry
        // 255 is missing.
        lines.resize(std::size_t(std::stoi(c.text)));
    } else {
        lines[std::size_t(c.line)] = c.text;
    }
    // Starts from values that differ from the defaults, so a parser that filled the record before
    // it met the fault would be noticed, even if it only reset it.
    ExtrusionRecord out = DistinctRecord("/untouched");
    std::string why;
    EXPECT_FALSE(ParseExtrusionRecord(Join(lines, "\n"), "/d", &out, &why));
    EXPECT_NE(why.find(c.fragment), std::string::npos) << why;
    ExpectSameRecord(out, DistinctRecord("/untouched"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtrusionBadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(ExtrusionFileTest, FailedLoadsSayWhichFileAndWhy) {
    Touch(m_dir / "a.nsp");
    struct Case {
        std::string path;
        std::string fragment;
    };
    // The text itself is valid. The load fails because "a.nsp" alone was created and "b.nsp" is
    // not in the folder.
    std::vector<std::string> noSecond = ValidLines();
    std::vector<std::string> absent = ValidLines();
    absent[1] = "%";
    const std::vector<Case> cases = {
        {(m_dir / "missing.extr").string(), "the file cannot be opened"},
        {Write(m_dir / "nosecond.extr", Join(noSecond, "\n")),
         "the second subproject " + (m_dir / "b.nsp").string() + " does not exist"},
        {Write(m_dir / "absent.extr", Join(absent, "\n")), "names no second subproject"},
        {Write(m_dir / "short.extr", "a.nsp b.nsp % 1 0"), "the file ends before"},
    };
    for (const Case& c : cases) {
        // The modal collects records across cases, so without this the count of one message would
        // hold for the first case only.
        m_modal.clearRecords();
        ExtrusionRecord out = DistinctRecord("/untouched");
        EXPECT_FALSE(LoadExtrusionRecord(c.path, &out));
        ExpectSameRecord(out, DistinctRecord("/untouched"));
        const std::vector<os::ModalRecord> shown = Messages();
        ASSERT_EQ(shown.size(), 1u) << c.path;
        EXPECT_EQ(shown[0].caption, "Load Error");
        EXPECT_EQ(shown[0].buttons, os::MessageButtons::Ok);
        // rfind with position 0 can match only at the start, so this tests that the text begins
        // with the heading and the path of the file that failed.
        EXPECT_EQ(shown[0].text.rfind("Error loading project.\n" + c.path + ": ", 0), 0u)
            << shown[0].text;
        EXPECT_NE(shown[0].text.find(c.fragment), std::string::npos) << shown[0].text;
    }
}

// ---- saving -----------------------------------------------------------------------------------

TEST_F(ExtrusionFileTest, NameWithWhiteSpaceIsRefusedAndNothingIsWritten) {
    // The old contents stand in for an earlier project: a refusal must come before the file is
    // replaced.
    const std::string path = Write(m_dir / "keep.extr", "old contents");
    for (const char* name : {"two words.nsp", "tab\there.nsp", "line\nend.nsp"}) {
        m_modal.clearRecords();
        ExtrusionRecord r = SavedRecord();
        // The files are not created, so the refusal rests on the name alone. A blank, a tab or a
        // line end would split the name into two tokens when the file is read back.
        r.subprojects[1] = (m_dir / name).string();
        EXPECT_FALSE(SaveExtrusionRecord(path, r)) << name;
        EXPECT_EQ(Read(path), "old contents");
        const std::vector<os::ModalRecord> shown = Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(path), std::string::npos) << shown[0].text;
        EXPECT_NE(shown[0].text.find("second subproject"), std::string::npos) << shown[0].text;
        EXPECT_NE(shown[0].text.find("white space"), std::string::npos) << shown[0].text;
    }
    // A folder with a blank is fine when the name stored is relative to it.
    fs::create_directories(m_dir / "my projects");
    ExtrusionRecord r = SavedRecord();
    // Stored as "a.nsp", and the other subproject as "../right.nsp"; the blank in the project's
    // own folder appears in neither.
    r.subprojects[0] = Touch(m_dir / "my projects" / "a.nsp");
    r.startGeometry.clear();
    std::string why;
    EXPECT_TRUE(WriteExtrusionRecord((m_dir / "my projects" / "p.extr").string(), r, &why)) << why;
    // ... but not when the stored name has to pass through it.
    r = SavedRecord();
    r.startGeometry = (m_dir / "my projects" / "seed.x").string();
    EXPECT_FALSE(WriteExtrusionRecord((m_dir / "p.extr").string(), r, &why));
    EXPECT_NE(why.find("start geometry \"my projects/seed.x\""), std::string::npos) << why;
    // A refused save to a new path must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(m_dir / "p.extr"));
}

TEST_F(ExtrusionFileTest, SaveReplacesTheOldFileWholeAndLeavesNoTemporary) {
    // Longer than the new text, which has 256 palette rows of at most 15 characters and eleven
    // short lines, so the save replaces a larger file with a smaller one.
    const std::string path = Write(m_dir / "flow.extr", std::string(20000, 'o'));
    const ExtrusionRecord r = SavedRecord();
    ASSERT_TRUE(SaveExtrusionRecord(path, r));
    EXPECT_TRUE(Messages().empty());
    ExtrusionRecord read;
    std::string why;
    ASSERT_TRUE(ReadExtrusionRecord(path, &read, &why)) << why;
    EXPECT_EQ(read.palette, r.palette);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        left.push_back(entry.path().filename().string());
    }
    // directory_iterator gives the entries in no fixed order. The list has no "seed.x" because
    // SavedRecord does not create it, and a leftover temporary file would show as a fourth name.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"flow.extr", "left.nsp", "right.nsp"}));
}

TEST_F(ExtrusionFileTest, SaveThatCannotWriteSaysSo) {
    const ExtrusionRecord r = SavedRecord();
    const std::string inMissingFolder = (m_dir / "no" / "such" / "flow.extr").string();
    EXPECT_FALSE(SaveExtrusionRecord(inMissingFolder, r));
    // A folder in the way of the rename: the temporary file goes again.
    fs::create_directories(m_dir / "taken.extr" / "inside");
    // The target is a folder that is not empty, so a rename cannot replace it. The temporary file,
    // named after the target with ".saving" added, has been written by then and must be removed.
    const std::string taken = (m_dir / "taken.extr").string();
    EXPECT_FALSE(SaveExtrusionRecord(taken, r));
    EXPECT_FALSE(fs::exists(taken + ".saving"));
    EXPECT_TRUE(fs::is_directory(taken));

    const std::vector<os::ModalRecord> shown = Messages();
    // One message per failed save, in order. The first save fails at writing, since its folder is
    // missing; the second gets as far as replacing the target, which is why the two texts differ.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "File Error");
    EXPECT_NE(shown[0].text.find(inMissingFolder), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("cannot be written"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[1].text.find("cannot be replaced"), std::string::npos) << shown[1].text;
}

} // namespace
