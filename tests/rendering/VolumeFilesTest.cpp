// The volume header, raw voxel and transfer-function readers: parsing tables, and whole loads
// from files in a folder of this test process (good, truncated and inconsistent files).
#include "rendering/VolumeFiles.h"

#include "platform/os/Modal.h"
#include "rendering/VolRen.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Feeds text to the header, size and transfer-table functions directly, then loads whole files
// through VolRen objects that were given no device. The parsing tests need no files. The loading
// tests each get their own folder and scripted dialogs from VolumeLoadTest; they build header text
// with Header(), save it with Write() and pass on the returned path.
struct HeaderCase {
    const char* name;
    std::string text;
    const char* headerPath;
    bool ok;
    int x, y, z, format;
    const char* rawPath;
};

class VolumeHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(VolumeHeaderTest, Parses) {
    const HeaderCase& c = GetParam();
    VolumeHeader h;
    // In the refused cases only the return value is checked; what the header then holds is left
    // open.
    ASSERT_EQ(ParseVolumeHeader(c.text, c.headerPath, &h), c.ok);
    if (!c.ok) {
        return;
    }
    // Keys match in either case and also as the start of a longer word. "Resolutions 2 3"
    // therefore leaves "s 2 3" to be read, which gives 0, 2 and 3. Numbers stop at the first
    // character that does not fit, so "12y" is 12.
    EXPECT_EQ(h.resolution[0], c.x);
    EXPECT_EQ(h.resolution[1], c.y);
    EXPECT_EQ(h.resolution[2], c.z);
    EXPECT_EQ(h.format, c.format);
    // The raw file's name is taken relative to the header's folder and keeps its case:
    // "data/V.raw" beside "/x/h.dat" gives "/x/data/V.raw".
    EXPECT_EQ(h.rawPath, c.rawPath);
}

// The blanks and the line feed push the first key to offset 10001, where the parser is expected
// not to find it.
std::string Padded(std::string tail) { return std::string(10000, ' ') + "\n" + tail; }

// clang-format off
const HeaderCase kHeaderCases[] = {
    {"complete", "ObjectFileName: vol.raw\r\nResolution: 4 5 6\r\nFormat: UCHAR\r\n", "data/v.dat", true, 4, 5, 6, 0, "data/vol.raw"},
    {"lowerCaseKeys", "objectfilename: Vol.Raw\nresolution: 4 5 6\nformat: ushort\n", "d/v.dat", true, 4, 5, 6, 1, "d/Vol.Raw"},
    {"tabsAndBareColon", "OBJECTFILENAME:v.raw\nRESOLUTION:4\t5\t\t6\nFORMAT:USHORT\n", "v.dat", true, 4, 5, 6, 1, "v.raw"},
    {"crOnlyLines", "OBJECTFILENAME v.raw\rRESOLUTION 7 8 9\rFORMAT UCHAR", "a\\b\\v.dat", true, 7, 8, 9, 0, "a\\b\\v.raw"},
    {"otherFormatIs8Bit", "ObjectFileName: v.raw\nResolution: 1 1 1\nFormat: FLOAT\n", "v.dat", true, 1, 1, 1, 0, "v.raw"},
    {"relativeFolderKeepsCase", "ObjectFileName: data/V.raw\nResolution: 2 2 2\nFormat: UCHAR\n", "/x/h.dat", true, 2, 2, 2, 0, "/x/data/V.raw"},
    {"lastResolutionWins", "ObjectFileName: v.raw\nResolution: 1 1 1\n\n\nResolution: 3 2 1\nFormat: UCHAR\n", "v.dat", true, 3, 2, 1, 0, "v.raw"},
    {"longerWordMatchesKey", "ObjectFileNames: v.raw\nResolutions 2 3\nFormatted: USHORTS\n", "v.dat", true, 0, 2, 3, 0, "s: v.raw"},
    {"nonNumbersGiveZero", "ObjectFileName: v.raw\nResolution: x 12y -3\nFormat: UCHAR\n", "v.dat", true, 0, 12, -3, 0, "v.raw"},
    {"missingFormat", "ObjectFileName: v.raw\nResolution: 4 4 4\n", "v.dat", false, 0, 0, 0, 0, ""},
    {"missingName", "Resolution: 4 4 4\nFormat: UCHAR\n", "v.dat", false, 0, 0, 0, 0, ""},
    {"empty", "", "v.dat", false, 0, 0, 0, 0, ""},
    {"keysPast10000Bytes", Padded("ObjectFileName: v.raw\nResolution: 4 4 4\nFormat: UCHAR\n"), "v.dat", false, 0, 0, 0, 0, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, VolumeHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VolumeByteCountTest, RefusesSizesThatDoNotFit) {
    std::size_t voxels = 0, bytes = 0;
    // 4 * 5 * 6 is 120 voxels, and format 1 takes two bytes for each, hence 240.
    const int good[3] = {4, 5, 6};
    ASSERT_TRUE(VolumeByteCount(good, 1, &voxels, &bytes));
    EXPECT_EQ(voxels, 120u);
    EXPECT_EQ(bytes, 240u);
    const int wraps[3] = {2000, 2000, 2000}; // 8e9 wraps a 32-bit product to a small number
    EXPECT_FALSE(VolumeByteCount(wraps, 0, &voxels, &bytes));
    const int zero[3] = {4, 0, 4};
    EXPECT_FALSE(VolumeByteCount(zero, 0, &voxels, &bytes));
    // The product is +64, so a check of the product alone would let this through; the sides
    // themselves have to be positive.
    const int negative[3] = {-4, -4, 4};
    EXPECT_FALSE(VolumeByteCount(negative, 0, &voxels, &bytes));
}

TEST(TransferFunctionParseTest, ClampsAndSeparatesOnlyBySpaces) {
    // The filler 7 would show any byte the parser failed to write.
    std::vector<std::uint8_t> table(8, 7);
    // 300 is cut to 255, -5 to 0, and a word reads as 0. Runs of spaces count as one gap, and the
    // result is the number of whole entries read.
    EXPECT_EQ(ParseTransferFunction("300 -5 word 128\n  1   2 3 4 trailing\n", 2, table.data()),
              2u);
    EXPECT_EQ(table, (std::vector<std::uint8_t>{255, 0, 0, 128, 1, 2, 3, 4}));
    // A tab does not separate: "1\t2" reads as 1, and the missing values come from the next line.
    EXPECT_EQ(ParseTransferFunction("1\t2 3 4\n5 6 7 8\n", 1, table.data()), 1u);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[1], 3);
    // Within an entry a line break does not separate either: "4\n5" is one piece that reads as 4,
    // so the fourth value is 6 and the 5 is passed over.
    EXPECT_EQ(table[2], 4);
    EXPECT_EQ(table[3], 6);
}

TEST(TransferFunctionParseTest, ShortFileReplacesOnlyWhatItHolds) {
    std::string text;
    for (int i = 0; i < 255; ++i) {
        text += std::to_string(i) + " 1 2 3\n";
    }
    std::vector<std::uint8_t> table(1024, 9);
    // The count of 255 for 256 wanted entries is how a caller learns that the text was short; the
    // last entry keeps its filler 9.
    EXPECT_EQ(ParseTransferFunction(text, 256, table.data()), 255u);
    EXPECT_EQ(table[4 * 254], 254);
    EXPECT_EQ(table[4 * 255], 9);
}

// ---- whole loads from files -------------------------------------------------------------

class VolumeLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name give each test its own folder, so tests running side
        // by side cannot remove each other's files.
        m_dir = std::filesystem::temp_directory_path() /
                ("strevane_volume_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The global pointer is cleared before m_modal goes away with the fixture.
        os::SetModal(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (m_dir / name).string();
        // The temporary stream is closed by the end of this statement, so the file can be read as
        // soon as the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Header(const std::string& raw, const std::string& res, const char* format) {
        return "ObjectFileName: " + raw + "\r\nResolution: " + res + "\r\nFormat: " + format +
               "\r\n";
    }

    std::filesystem::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(VolumeLoadTest, LoadsEightBitVoxelsThroughACaseInsensitiveName) {
    std::string voxels;
    // Each of the 24 voxels holds its own index, so the last one proves that the data begins at
    // the right byte and runs to the end.
    for (int i = 0; i < 2 * 3 * 4; ++i) {
        voxels.push_back(char(i));
    }
    Write("vol.raw", voxels + "extra bytes are ignored");
    // The header asks for VOL.RAW while the file on disk is vol.raw.
    const std::string dat = Write("v.dat", Header("VOL.RAW", "2 3 4", "UCHAR"));
    VolRen vr;
    ASSERT_EQ(vr.LoadDatFile(dat), S_OK);
    EXPECT_EQ(vr.m_iFormat, 0);
    EXPECT_EQ(vr.m_iResolution[0], 2);
    EXPECT_EQ(vr.m_iResolution[2], 4);
    EXPECT_EQ(vr.m_iSlices, 100);
    ASSERT_NE(vr.m_pVoxels, nullptr);
    EXPECT_EQ(vr.m_pVoxels[23], 23);
    ASSERT_NE(vr.m_pTransferTable, nullptr);
    // Loading a volume also supplies a table of 256 four-byte entries; the last of its 1024 bytes
    // is zero before any palette is read.
    EXPECT_EQ(vr.m_pTransferTable[1023], 0);
}

TEST_F(VolumeLoadTest, SixteenBitVoxelsAreLittleEndian) {
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    Write("w.raw", std::string("\x34\x12\xff\x00", 4));
    const std::string dat = Write("w.dat", Header("w.raw", "2 1 1", "USHORT"));
    VolRen vr;
    ASSERT_EQ(vr.LoadDatFile(dat), S_OK);
    EXPECT_EQ(vr.m_iFormat, 1);
    // The values are read in the machine's own byte order, so the bytes 34 12 give 0x1234 on a
    // little-endian host.
    const auto* v = reinterpret_cast<const std::uint16_t*>(vr.m_pVoxels.get());
    EXPECT_EQ(v[0], 0x1234);
    EXPECT_EQ(v[1], 0x00ff);
    EXPECT_EQ(vr.TransferEntries(), 65536u);
}

TEST_F(VolumeLoadTest, BadFilesFailAndChangeNothing) {
    Write("short.raw", std::string(7, '\1'));
    const std::string bad[] = {
        Write("truncated.dat", Header("short.raw", "2 2 2", "UCHAR")),    // 7 of 8 bytes
        Write("truncated16.dat", Header("short.raw", "2 2 1", "USHORT")), // 7 of 8 bytes
        Write("overflow.dat", Header("short.raw", "2000 2000 2000", "UCHAR")),
        Write("zero.dat", Header("short.raw", "0 2 2", "UCHAR")),
        Write("noraw.dat", Header("missing.raw", "1 1 1", "UCHAR")),
        Write("noformat.dat", "ObjectFileName: short.raw\nResolution: 1 1 1\n"),
        Write("empty.dat", ""),
        (m_dir / "absent.dat").string(),
    };
    for (const std::string& dat : bad) {
        // A new object for each file means that "unchanged" is simply the empty state: no voxels,
        // no table and a resolution of 0.
        VolRen vr;
        EXPECT_EQ(vr.LoadDatFile(dat), E_FAIL) << dat;
        EXPECT_EQ(vr.m_pVoxels, nullptr) << dat;
        EXPECT_EQ(vr.m_pTransferTable, nullptr) << dat;
        EXPECT_EQ(vr.m_iResolution[0], 0) << dat;
    }
    EXPECT_TRUE(m_modal.records().empty()); // the reader itself shows nothing
}

TEST_F(VolumeLoadTest, TransferFunctionRoundTripsAndReportsAShortFile) {
    Write("t.raw", std::string(8, '\0'));
    VolRen vr;
    // The volume is loaded first because it brings the 256-entry table that the palette then
    // fills.
    ASSERT_EQ(vr.LoadDatFile(Write("t.dat", Header("t.raw", "2 2 2", "UCHAR"))), S_OK);
    std::string text;
    for (int i = 0; i < 256; ++i) {
        // The four columns follow different formulas, so exchanged channels or shifted rows would
        // break the comparison with the text below.
        text += std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) +
                " " + std::to_string((i * 7) % 256) + "\r\n";
    }
    ASSERT_EQ(vr.LoadTransferFunction(Write("t.pal", text)), S_OK);
    std::string written;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* e = &vr.m_pTransferTable[4 * i];
        written += std::to_string(e[0]) + " " + std::to_string(e[1]) + " " + std::to_string(e[2]) +
                   " " + std::to_string(e[3]) + "\r\n";
    }
    EXPECT_EQ(written, text);
    EXPECT_TRUE(m_modal.records().empty());

    std::string shortText;
    for (int i = 0; i < 255; ++i) {
        shortText += "9 9 9 9\n";
    }
    // A short palette fails but is not rolled back: the 255 entries it holds are already in the
    // table, as the checks below show.
    EXPECT_EQ(vr.LoadTransferFunction(Write("short.pal", shortText)), E_FAIL);
    // The earlier successful load left no record, so this message is the first.
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].text, "Unexpected end of pallette file.");
    EXPECT_EQ(m_modal.records()[0].caption, "ERROR");
    EXPECT_EQ(vr.m_pTransferTable[4 * 254], 9);
    EXPECT_EQ(vr.m_pTransferTable[4 * 255], 255); // entry 255 keeps the earlier file's value

    // A 65536-line file sets the first 256 entries of an 8-bit table.
    std::string big;
    for (int i = 0; i < 65536; ++i) {
        big += std::to_string(i % 200) + " 0 0 0\n";
    }
    EXPECT_EQ(vr.LoadTransferFunction(Write("big.pal", big)), S_OK);
    EXPECT_EQ(vr.m_pTransferTable[4 * 255], 55);
}

TEST_F(VolumeLoadTest, DialogsReportFailuresAndIgnoreCancel) {
    VolRen vr;
    // Answers are queued before the dialog opens. An empty one stands for Cancel, which counts as
    // success and loads nothing.
    m_modal.PushFile(std::nullopt);
    EXPECT_EQ(vr.OpenVolumeDialog(nullptr), S_OK);
    EXPECT_EQ(vr.m_pVoxels, nullptr);

    // The header has no Format line, so the load fails before the raw file matters.
    m_modal.PushFile(Write("nf.dat", "ObjectFileName: a.raw\nResolution: 1 1 1\n"));
    EXPECT_EQ(vr.OpenVolumeDialog(nullptr), E_FAIL);
    const auto records = m_modal.records();
    // Records add up over the whole test: the cancelled dialog is at 0, the second dialog at 1 and
    // the error message at 2.
    ASSERT_EQ(records.size(), 3u); // two file dialogs and the message
    EXPECT_EQ(records[1].caption, "Load Volume");
    ASSERT_EQ(records[1].filters.size(), 1u);
    EXPECT_EQ(records[1].filters[0].description, "Formated Volume data (*.dat)");
    EXPECT_EQ(records[1].filters[0].pattern, "*.dat");
    EXPECT_EQ(records[2].text, "Error: Can not load scalar volume DAT file");
    EXPECT_EQ(records[2].caption, "File Error");

    m_modal.PushFile(std::nullopt);
    EXPECT_EQ(vr.OpenTransferFunctionDialog(nullptr), S_OK);
    // The last record is the dialog itself, so cancelling it brought up no message afterwards.
    EXPECT_EQ(m_modal.records().back().caption, "Load Transfer Function");
}

} // namespace
