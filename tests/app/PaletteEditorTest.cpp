// The palette editor driven by queued messages: cells, ramps, the colour dialog, Invert, images
// in and DDS out, OK and Cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/PaletteEditor.h"
#include "app/Services.h"
#include "platform/assets/Image.h"
#include "platform/os/Modal.h"

namespace {

using Msg = PaletteEditor::ScriptedMessage;

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
// The centre of colour cell i; alpha cells lie 270 pixels to the right.
LPARAM CellAt(int i, bool alpha = false) {
    // Cells are 15 pixels apart and start at 5. Cell 17 is in column 1, row 1, so its centre is 5
    // + 15 + 5 = 25 both ways, and the alpha cell of the same number is at x = 295.
    return At(5 + 15 * (i % 16) + 5 + (alpha ? 270 : 0), 5 + 15 * (i / 16) + 5);
}
// The scripted button messages carry no position of their own, so a move has to come before each
// press or release to say which cell is meant.
Msg Move(LPARAM lp) { return {WM_MOUSEMOVE, 0, lp}; }
Msg Command(int id) { return {WM_COMMAND, WPARAM(id), 0}; }

class PaletteEditorTest : public ::testing::Test {
protected:
    // Each entry differs from its neighbours, and the channels run in different ways, so a wrong
    // index or swapped channels show up. One test also calls this directly to get fresh tables
    // between its cases.
    void SetUp() override {
        os::SetModal(&modal);
        PaletteEditor::SetScript(&script);
        for (int i = 0; i < 256; ++i) {
            colors[i][0] = std::uint8_t(i);
            colors[i][1] = std::uint8_t(255 - i);
            colors[i][2] = 7;
            alpha[i] = std::uint8_t(i / 2);
        }
    }
    void TearDown() override {
        PaletteEditor::SetScript(nullptr);
        os::SetModal(nullptr);
    }
    /// Runs the editor on the tables with `msgs`; its result.
    int Run(std::vector<Msg> msgs) {
        // This replaces the queue, so messages pushed earlier, such as those of Gradient, would be
        // lost. Tests that build the queue step by step call RunPaletteEditor themselves. The
        // result is 1 for OK and 2 for Cancel.
        script.assign(msgs.begin(), msgs.end());
        return RunPaletteEditor(colors, alpha);
    }
    void Gradient(int from, int to, bool alpha_) {
        // press on one cell, release on another
        script.push_back(Move(CellAt(from, alpha_)));
        script.push_back({WM_RBUTTONDOWN, 0, 0});
        script.push_back(Move(CellAt(to, alpha_)));
        script.push_back({WM_RBUTTONUP, 0, 0});
    }
    os::ScriptedModal modal;
    // The editor is given a pointer to this queue and takes messages out as it reads them. Tests
    // that run it several times rely on that: a leftover OK would end the next run early.
    std::deque<Msg> script;
    std::uint8_t colors[256][3];
    std::uint8_t alpha[256];
};

TEST(PaletteCell, OperationsAndInclusiveEdges) {
    PaletteCell c;
    EXPECT_EQ(c.Brightness(), 0);
    c.SetRect(5, 5, 15, 15);
    const struct {
        int x, y;
        bool in;
    } cases[] = {{5, 5, true}, {15, 15, true}, {15, 5, true}, {4, 5, false},
                 {16, 10, false}, {10, 16, false}, {10, 4, false}};
    for (const auto& k : cases) {
        EXPECT_EQ(c.Contains(k.x, k.y), k.in) << k.x << "," << k.y;
    }
    // A COLORREF keeps red in the lowest byte, so 0x00332211 is red 0x11, green 0x22 and blue
    // 0x33.
    c.SetColorRef(0x00332211u);
    std::uint8_t r, g, b;
    c.GetColor(r, g, b);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
    // The grey is the plain mean of the channels, cut to an integer: (255 + 255 + 1) / 3 = 170.
    c.SetGreyFromColor(255, 255, 1);
    EXPECT_EQ(c.Brightness(), 170);
    EXPECT_TRUE(c.SelectAt(10, 10));
    // SelectAt tells whether the highlight changed, not whether the point is inside. (11, 10) is
    // still in the cell, so nothing changes; (0, 0) is outside and turns the highlight off, which
    // counts as a change.
    EXPECT_FALSE(c.SelectAt(11, 10));
    EXPECT_TRUE(c.IsHighlighted());
    EXPECT_TRUE(c.SelectAt(0, 0));
}

TEST_F(PaletteEditorTest, GridGeometryAndButtons) {
    PaletteEditor e;
    e.Init(colors, alpha);
    const RECT c0 = e.ColorCell(0).GetRect();
    EXPECT_EQ(c0.left, 5);
    EXPECT_EQ(c0.top, 5);
    EXPECT_EQ(c0.right, 15);
    EXPECT_EQ(c0.bottom, 15);
    // Cell 255 is in column 15, row 15: its left edge is 5 + 15 * 15 = 230 and its bottom edge 5 +
    // 225 + 10 = 240.
    const RECT c255 = e.ColorCell(255).GetRect();
    EXPECT_EQ(c255.left, 230);
    EXPECT_EQ(c255.bottom, 240);
    EXPECT_EQ(e.AlphaCell(17).GetRect().left, e.ColorCell(17).GetRect().left + 270);
    EXPECT_EQ(e.AlphaCell(17).Brightness(), 8);
    const RECT ok = PaletteEditor::ButtonRect(1);
    EXPECT_EQ(ok.left, 541);
    EXPECT_EQ(ok.top, 11);
    EXPECT_EQ(ok.right - ok.left, 75);
    EXPECT_STREQ(PaletteEditor::ButtonText(5), "Invert");
}

TEST_F(PaletteEditorTest, RampsAsTheyAreComputed) {
    colors[0][0] = colors[0][1] = colors[0][2] = 0;
    colors[255][0] = colors[255][1] = colors[255][2] = 255;
    // A ramp divides by the number of cells, 256, not by the 255 steps between its ends, and
    // rounds up. Cell 128 gets 127.5, rounded to 128, and cell 255 gets 254.004, rounded to 255.
    // Going down, the last cell gets 255 - 254.004 = 0.996, which becomes 1.
    Gradient(0, 255, false);
    script.push_back(Command(1));
    ASSERT_EQ(RunPaletteEditor(colors, alpha), 1);
    EXPECT_EQ(colors[1][0], 1);
    EXPECT_EQ(colors[128][1], 128);
    EXPECT_EQ(colors[255][2], 255);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(colors[k][0], (k * 255 + 255) / 256) << k; // ceil(k * 255 / 256)
    }

    // White down to black ends at 1, not 0; released on the start, pressed on the end.
    colors[0][0] = colors[0][1] = colors[0][2] = 255;
    colors[255][0] = colors[255][1] = colors[255][2] = 0;
    Gradient(255, 0, false);
    script.push_back(Command(1));
    ASSERT_EQ(RunPaletteEditor(colors, alpha), 1);
    EXPECT_EQ(colors[255][0], 1);
    EXPECT_EQ(colors[0][0], 255);

    // Alpha grid, by brightness.
    alpha[16] = 0;
    // From 16 to 32 there are 17 cells, so the step is 170 / 17 = 10. Cell 24 gets 8 * 10 = 80,
    // and the end cell itself drops from 170 to 160.
    alpha[32] = 170;
    Gradient(16, 32, true);
    script.push_back(Command(1));
    ASSERT_EQ(RunPaletteEditor(colors, alpha), 1);
    EXPECT_EQ(alpha[16], 0);
    EXPECT_EQ(alpha[24], 80);
    EXPECT_EQ(alpha[32], 160);
}

TEST_F(PaletteEditorTest, SameCellPaintsTheCurrentColourAndNoAnchorDoesNothing) {
    // Before any colour was chosen the current colour is black and the alpha 0.
    Gradient(40, 40, false);
    Gradient(41, 41, true);
    // No anchor in the alpha grid yet for cell 90: nothing.
    script.push_back(Move(CellAt(90, true)));
    script.push_back({WM_RBUTTONUP, 0, 0});
    script.push_back(Command(1));
    const std::uint8_t alpha90 = alpha[90];
    ASSERT_EQ(RunPaletteEditor(colors, alpha), 1);
    EXPECT_EQ(colors[40][0] + colors[40][1] + colors[40][2], 0);
    EXPECT_EQ(alpha[41], 0);
    EXPECT_EQ(alpha[90], alpha90);

    // A chosen colour becomes the current one; the alpha dialog starts from the colour cell.
    script.push_back(Move(CellAt(3)));
    // Releasing the left button over a cell opens the colour dialog. The answers are pushed in the
    // order in which the dialogs open: first for colour cell 3, then for alpha cell 9, where the
    // grey 0x909090 becomes the alpha 0x90.
    script.push_back({WM_LBUTTONUP, 0, 0});
    script.push_back(Move(CellAt(9, true)));
    script.push_back({WM_LBUTTONUP, 0, 0});
    Gradient(50, 50, false);
    Gradient(51, 51, true);
    script.push_back(Command(1));
    modal.PushColor(0xFF102030u);
    modal.PushColor(0xFF909090u);
    modal.clearRecords();
    ASSERT_EQ(RunPaletteEditor(colors, alpha), 1);
    EXPECT_EQ(colors[3][0], 0x10);
    EXPECT_EQ(colors[3][2], 0x30);
    EXPECT_EQ(colors[50][1], 0x20);
    EXPECT_EQ(alpha[9], 0x90);
    EXPECT_EQ(alpha[51], 0x90);
    const auto records = modal.records();
    ASSERT_EQ(records.size(), 2u);
    // The expected start colour is packed with red in the high byte, the reverse of a COLORREF,
    // and the mask leaves the alpha byte out of the comparison.
    EXPECT_EQ(records[1].initialArgb & 0xFFFFFFu,
              (std::uint32_t(colors[9][0]) << 16) | (std::uint32_t(colors[9][1]) << 8) | colors[9][2]);
}

TEST_F(PaletteEditorTest, InvertAndCancelAfterLoad) {
    std::uint8_t c0[256][3], a0[256];
    std::memcpy(c0, colors, sizeof c0);
    std::memcpy(a0, alpha, sizeof a0);
    ASSERT_EQ(Run({Command(5), Command(1)}), 1);
    EXPECT_EQ(colors[10][0], 255 - c0[10][0]);
    EXPECT_EQ(colors[10][2], 248);
    EXPECT_EQ(alpha[10], 255 - a0[10]);

    std::memcpy(colors, c0, sizeof c0);
    std::memcpy(alpha, a0, sizeof a0);
    const std::string png = (std::filesystem::temp_directory_path() / "pal-cancel.png").string();
    std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
    ASSERT_EQ(assets::SavePng(png, 16, 16, rgba.data()), S_OK);
    modal.PushFile(png);
    // Load and Invert both change only what the editor shows. The caller's tables are written on
    // OK alone, so after Cancel they have to match byte for byte.
    EXPECT_EQ(Run({Command(3), Command(5), Command(2)}), 2);
    EXPECT_EQ(std::memcmp(colors, c0, sizeof c0), 0);
    EXPECT_EQ(std::memcmp(alpha, a0, sizeof a0), 0);
    // Messages running out is Cancel too.
    EXPECT_EQ(Run({Command(5)}), 2);
    EXPECT_EQ(std::memcmp(colors, c0, sizeof c0), 0);
}

TEST_F(PaletteEditorTest, ImagesFillTheEntriesTheyHave) {
    const auto dir = std::filesystem::temp_directory_path();
    const struct {
        const char* name;
        std::uint32_t w, h;
        int filled;
    } cases[] = {{"pal16.png", 16, 16, 256}, {"pal1.png", 1, 1, 1}, {"pal35.png", 3, 5, 15},
                 {"pal-wide.png", 300, 2, 256}};
    // Pixels are taken row by row until 256 entries are full or the image ends. The 3 by 5 image
    // fills 15 entries, and the 300 by 2 one uses just the first 256 pixels of its top row. The
    // tables are set up afresh each time so that no entry is left from the image before.
    for (const auto& c : cases) {
        SetUp();
        std::vector<std::uint8_t> rgba(std::size_t(c.w) * c.h * 4);
        for (std::uint32_t i = 0; i < c.w * c.h; ++i) {
            rgba[4 * i + 0] = std::uint8_t(i);      // red
            rgba[4 * i + 1] = std::uint8_t(i * 3);  // green
            rgba[4 * i + 2] = std::uint8_t(i / 2);  // blue
            rgba[4 * i + 3] = std::uint8_t(255 - i);
        }
        const std::string path = (dir / c.name).string();
        ASSERT_EQ(assets::SavePng(path, c.w, c.h, rgba.data()), S_OK);
        std::uint8_t keep = colors[200][1];
        modal.PushFile(path);
        ASSERT_EQ(Run({Command(3), Command(1)}), 1) << c.name;
        for (int i = 0; i < 256; ++i) {
            if (i < c.filled) {
                ASSERT_EQ(colors[i][0], std::uint8_t(i)) << c.name << " " << i;
                ASSERT_EQ(colors[i][1], std::uint8_t(i * 3)) << c.name << " " << i;
                ASSERT_EQ(colors[i][2], std::uint8_t(i / 2)) << c.name << " " << i;
                ASSERT_EQ(alpha[i], std::uint8_t(255 - i)) << c.name << " " << i;
            }
        }
        // Entry 200 lies past the end of the two small images and must keep its old colour.
        if (c.filled <= 200) {
            EXPECT_EQ(colors[200][1], keep) << c.name;
        }
    }
    // Files the loaders refuse change nothing.
    SetUp();
    const std::string junk = (dir / "pal-junk.png").string();
    // The stream is a temporary, so the file is closed at the end of this statement, before the
    // editor tries to read it.
    std::ofstream(junk) << "not an image";
    std::uint8_t c0[256][3];
    std::memcpy(c0, colors, sizeof c0);
    modal.PushFile(junk);
    modal.PushFile((dir / "pal-missing.png").string());
    ASSERT_EQ(Run({Command(3), Command(3), Command(1)}), 1);
    EXPECT_EQ(std::memcmp(colors, c0, sizeof c0), 0);
}

TEST_F(PaletteEditorTest, SaveWritesWhatIsOnScreenAndLoadsBack) {
    const auto dir = std::filesystem::temp_directory_path();
    // ".dds" is added unless the name already ends in it in lower case, so "pal-c.DDS" becomes
    // "pal-c.DDS.dds".
    const struct {
        const char* given;
        const char* written;
    } names[] = {{"pal-a", "pal-a.dds"}, {"pal-b.dds", "pal-b.dds"}, {"pal-c.DDS", "pal-c.DDS.dds"},
                 {"p", "p.dds"}};
    for (const auto& n : names) {
        modal.PushFile((dir / n.given).string());
        // Invert comes before Save, and Cancel ends the run. The file must therefore hold the
        // inverted picture while the tables keep their old values, which is why the checks below
        // compare with 255 minus the table.
        ASSERT_EQ(Run({Command(5), Command(4), Command(2)}), 2);
        const std::string path = (dir / n.written).string();
        ASSERT_TRUE(std::filesystem::exists(path)) << n.written;
        assets::Image img;
        ASSERT_EQ(assets::LoadImageFile(path, img), S_OK);
        EXPECT_EQ(img.width, 256u);
        EXPECT_EQ(img.height, 1u);
        EXPECT_EQ(img.format, gfx::Format::A8R8G8B8);
        // inverted on screen: byte 2 red
        EXPECT_EQ(img.levels[0][4 * 10 + 2], 255 - colors[10][0]);
        // A8R8G8B8 is stored as blue, green, red, alpha, so the alpha of pixel 10 is byte 4 * 10 +
        // 3.
        EXPECT_EQ(img.levels[0][4 * 10 + 3], 255 - alpha[10]);
    }
    // Round trip: the saved palette loads back as it was.
    std::uint8_t c0[256][3], a0[256];
    std::memcpy(c0, colors, sizeof c0);
    std::memcpy(a0, alpha, sizeof a0);
    const std::string path = (dir / "pal-round.dds").string();
    modal.PushFile(path);
    ASSERT_EQ(Run({Command(4), Command(2)}), 2);
    // The tables are cleared first, so that matching values can only come from the loaded file.
    for (auto& c : colors) {
        c[0] = c[1] = c[2] = 0;
    }
    std::memset(alpha, 0, sizeof alpha);
    modal.PushFile(path);
    ASSERT_EQ(Run({Command(3), Command(1)}), 1);
    EXPECT_EQ(std::memcmp(colors, c0, sizeof c0), 0);
    EXPECT_EQ(std::memcmp(alpha, a0, sizeof a0), 0);

    // A save that fails says so.
    modal.clearRecords();
    modal.PushFile((dir / "no-such-folder" / "x.dds").string());
    Run({Command(4), Command(2)});
    const auto records = modal.records();
    // The first record is the file dialog and the second the error message, which has to name the
    // file.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, os::ModalRecord::Kind::Message);
    EXPECT_NE(records[1].text.find("x.dds"), std::string::npos);
    EXPECT_EQ(records[0].caption, "Save Palette");
}

// No script is set here, so the editor has no messages to work on; it must return 2, as for
// Cancel, rather than wait.
TEST(PaletteEditorHeadless, RunsAsCancel) {
    std::uint8_t colors[256][3] = {};
    std::uint8_t alpha[256] = {};
    EXPECT_EQ(RunPaletteEditor(colors, alpha), 2);
}

TEST_F(PaletteEditorTest, TheSamplePalettesLoad) {
    modal.PushFile(std::string("samples/rainbow.dds"));
    ASSERT_EQ(Run({Command(3), Command(1)}), 1);
    EXPECT_EQ(alpha[0], 0);
    EXPECT_EQ(alpha[255], 255);
    EXPECT_EQ(colors[0][0], 255); // red at hue 0
    modal.PushFile(std::string("samples/ramp16.png"));
    // This run starts from the tables the rainbow left, so colour 0 has to change from a red of
    // 255 to black.
    ASSERT_EQ(Run({Command(3), Command(1)}), 1);
    EXPECT_EQ(colors[0][0] + colors[0][1] + colors[0][2], 0);
    EXPECT_EQ(colors[255][2], 255);
    EXPECT_EQ(alpha[17], 255);
}

} // namespace
