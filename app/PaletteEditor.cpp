/*
 * Edits a copy of a 256-entry colour and alpha table in a modal window. RunPaletteEditor fills an
 * editor through Init, runs it, and copies the tables back only after OK. Messages, whether from
 * the modal loop or from a test's queue, pass through StaticDialogProc to DialogProc, which
 * changes the cells; the cells are the working state, and OK gathers them into the tables. Init
 * has to come before Run, since it lays out the cells and sets the global pointer through which
 * messages reach the editor.
 */
#include "app/PaletteEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <string>

#include "app/Services.h"
#include "platform/assets/Dds.h"
#include "platform/assets/Image.h"
#include "platform/assets/PixelConvert.h"
#include "platform/framework/DXUT.h"
#include "platform/framework/ModalLoop.h"
#include "platform/os/Modal.h"
#include "platform/os/SaveFile.h"

namespace {

PaletteEditor* g_pEditor = nullptr;
std::deque<PaletteEditor::ScriptedMessage>* g_pScript = nullptr;

int X(LPARAM lp) { return GET_X_LPARAM(lp); }
int Y(LPARAM lp) { return GET_Y_LPARAM(lp); }

// The colour dialog speaks 0xAARRGGBB, the cells 0x00BBGGRR.
std::uint32_t ArgbFromCell(const PaletteCell& c) {
    std::uint8_t r, g, b;
    c.GetColor(r, g, b);
    return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}
// Swaps red and blue and drops the alpha byte: 0xFF102030 becomes 0x00302010.
std::uint32_t ColorRefFromArgb(std::uint32_t argb) {
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// Ramp value of a channel: |ceil(p + k * step)|, truncated.
std::uint8_t RampValue(int p, double step, int k) {
    // Rounds up, so p = 10 with a step of 2.5 gives 13 for k = 1 (from 12.5). The cap at 255 comes
    // before the cast, because a larger double does not fit the byte.
    const double v = std::fabs(std::ceil(static_cast<double>(p) + k * step));
    return static_cast<std::uint8_t>(std::min(v, 255.0));
}

} // namespace

std::array<std::uint32_t, 16>& PaletteEditor::CustomColors() {
    static std::array<std::uint32_t, 16> colors{};
    return colors;
}

void PaletteEditor::SetScript(std::deque<ScriptedMessage>* pScript) { g_pScript = pScript; }

// Position and size are scaled separately, each with integer division that drops the fraction. The
// OK button at (361, 7) with size 50 x 14 becomes left 541, top 11, right 541 + 75 = 616 and
// bottom 11 + 22 = 33.
RECT PaletteEditor::DialogUnitsToPixels(int x, int y, int w, int h) {
    const int left = x * 3 / 2;
    const int top = y * 13 / 8;
    return RECT{left, top, left + w * 3 / 2, top + h * 13 / 8};
}

RECT PaletteEditor::ButtonRect(int id) {
    // Top edges in dialog units for ids 1 to 5, in the order of the texts in ButtonText and of the
    // WM_COMMAND cases. The clamp maps an id outside that range to the nearest button instead of
    // reading past the array.
    static const int ys[] = {7, 24, 52, 69, 99};
    return DialogUnitsToPixels(361, ys[std::clamp(id, 1, 5) - 1], 50, 14);
}

const char* PaletteEditor::ButtonText(int id) {
    static const char* texts[] = {"OK", "Cancel", "Load", "Save", "Invert"};
    return texts[std::clamp(id, 1, 5) - 1];
}

// Both arrays must hold 256 entries, since the copies take the full size of the member tables. The
// cells are reset and placed first and coloured last, through ShowCells.
void PaletteEditor::Init(const std::uint8_t (*pColors)[3], const std::uint8_t* pAlpha) {
    for (int i = 0; i < 256; ++i) {
        m_ColorCells[i] = PaletteCell();
        m_AlphaCells[i] = PaletteCell();
    }
    std::memset(m_Colors, 0, sizeof m_Colors);
    std::memset(m_CurrentColor, 0, sizeof m_CurrentColor);
    m_CurrentAlpha = 0;
    m_iAlphaAnchor = -1;
    m_iColorAnchor = -1;
    m_iCellSize = 10;
    m_bEnded = false;
    m_iResult = 2;
    // StaticDialogProc has no instance argument, so it sends messages to the editor that was
    // initialised last.
    g_pEditor = this;
    std::memcpy(m_Colors, pColors, sizeof m_Colors);
    std::memcpy(m_Alpha, pAlpha, sizeof m_Alpha);
    const int s = m_iCellSize;
    for (int i = 0; i < 256; ++i) {
        const int row = i / 16, column = i % 16;
        // With s = 10 a cell is 10 pixels wide with a gap of 5: column 0 spans 5 to 15, column 1
        // spans 20 to 30 and column 15 ends at 240. The alpha grid is the same layout moved right
        // by 270, so it runs from 275 to 510 and stays clear of the buttons, which start at 541.
        const int left = s / 2 + 3 * s * column / 2;
        const int top = s / 2 + 3 * s * row / 2;
        const int right = 3 * s * (column + 1) / 2;
        const int bottom = 3 * s * (row + 1) / 2;
        m_ColorCells[i].SetRect(left, top, right, bottom);
        m_AlphaCells[i].SetRect(left + 27 * s, top, right + 27 * s, bottom);
    }
    ShowCells();
}

// Goes from tables to cells and overwrites all 256 of both grids. The opposite direction is in
// DialogProc, under the OK command.
void PaletteEditor::ShowCells() {
    for (int i = 0; i < 256; ++i) {
        m_ColorCells[i].SetColor(m_Colors[i][0], m_Colors[i][1], m_Colors[i][2]);
        m_AlphaCells[i].SetGrey(m_Alpha[i]);
    }
}

// The result starts as 2, so a run that finishes without EndDialog counts as cancelled. A script
// is consumed from the caller's queue one message at a time; messages behind the one that ends the
// dialog stay in the queue.
int PaletteEditor::Run() {
    m_bEnded = false;
    m_iResult = 2;
    if (g_pScript != nullptr) {
        StaticDialogProc(nullptr, WM_INITDIALOG, 0, 0);
        while (!m_bEnded && !g_pScript->empty()) {
            // The message is copied and removed before it is dispatched, so the queue no longer
            // holds it while the dialog handles it.
            const ScriptedMessage m = g_pScript->front();
            g_pScript->pop_front();
            StaticDialogProc(nullptr, m.msg, m.wParam, m.lParam);
        }
        return m_bEnded ? m_iResult : 2;
    }
    RunInteractive();
    return m_bEnded ? m_iResult : 2;
}

// Returns false for messages that arrive before any Init, when there is no editor to handle them.
bool PaletteEditor::StaticDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return g_pEditor != nullptr && g_pEditor->DialogProc(hDlg, uMsg, wParam, lParam);
}

void PaletteEditor::Paint(PaletteCanvas& dc) const {
    for (const PaletteCell& c : m_ColorCells) {
        c.Draw(dc);
    }
    for (const PaletteCell& c : m_AlphaCells) {
        c.Draw(dc);
    }
}

// The button messages ignore their own lParam and test the position stored by the last
// WM_MOUSEMOVE. Whoever sends a click, a script included, therefore has to send a move to the same
// place first.
bool PaletteEditor::DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG: m_hDlg = hDlg; return true;
    case WM_PAINT: return true; // the modal loop draws every frame (Paint)
    case WM_MOUSEMOVE:
        m_iMouseX = X(lParam);
        m_iMouseY = Y(lParam);
        for (int i = 0; i < 256; ++i) {
            // Each cell is told the position, not just the one under the mouse, so that the cell
            // the mouse has left loses its highlight.
            m_ColorCells[i].SelectAt(m_iMouseX, m_iMouseY);
            m_AlphaCells[i].SelectAt(m_iMouseX, m_iMouseY);
        }
        return true;
    case WM_LBUTTONUP:
        // The edges are inclusive, but the gaps between cells keep them from sharing a point, so
        // at most one cell matches and the loop can stop there.
        for (int i = 0; i < 256; ++i) {
            if (m_ColorCells[i].Contains(m_iMouseX, m_iMouseY)) {
                // An empty result leaves both the cell and the current colour as they were. A
                // chosen colour is also remembered in m_CurrentColor, which a right click on a
                // single cell later paints.
                if (auto c = os::Modal().ColorDialog(ArgbFromCell(m_ColorCells[i]), CustomColors())) {
                    m_ColorCells[i].SetColorRef(ColorRefFromArgb(*c));
                    m_ColorCells[i].GetColor(m_CurrentColor[0], m_CurrentColor[1], m_CurrentColor[2]);
                }
                break;
            }
            if (m_AlphaCells[i].Contains(m_iMouseX, m_iMouseY)) {
                // Like the colour, the alpha is chosen starting from the colour cell's colour.
                if (auto c = os::Modal().ColorDialog(ArgbFromCell(m_ColorCells[i]), CustomColors())) {
                    // The chosen colour is reduced to the mean of its channels: (30, 60, 90) gives
                    // alpha 60. The result is kept as the current alpha for later right clicks.
                    m_AlphaCells[i].SetGreyFromColor(ColorRefFromArgb(*c));
                    m_CurrentAlpha = m_AlphaCells[i].Brightness();
                }
                break;
            }
        }
        return true;
    // Marks the start of a ramp. Each grid has its own anchor, and a press outside the cells
    // leaves both unchanged.
    case WM_RBUTTONDOWN:
        for (int i = 0; i < 256; ++i) {
            if (m_ColorCells[i].Contains(m_iMouseX, m_iMouseY)) {
                m_iColorAnchor = i;
            }
            if (m_AlphaCells[i].Contains(m_iMouseX, m_iMouseY)) {
                m_iAlphaAnchor = i;
            }
        }
        return true;
    // Completes what WM_RBUTTONDOWN began. Releasing on the anchor cell paints it with the current
    // colour or alpha; releasing on another cell of the grid writes a ramp across the cells
    // between the two, in index order and so across row ends. The grid under the release decides
    // which anchor counts, even if the press was in the other one.
    case WM_RBUTTONUP: {
        PaletteCell* cells = nullptr;
        int* pAnchor = nullptr;
        int hit = -1;
        for (int i = 0; i < 256 && hit < 0; ++i) {
            if (m_ColorCells[i].Contains(m_iMouseX, m_iMouseY)) {
                cells = m_ColorCells;
                pAnchor = &m_iColorAnchor;
                hit = i;
            }
        }
        for (int i = 0; i < 256 && hit < 0; ++i) {
            if (m_AlphaCells[i].Contains(m_iMouseX, m_iMouseY)) {
                cells = m_AlphaCells;
                pAnchor = &m_iAlphaAnchor;
                hit = i;
            }
        }
        // An anchor of -1 means that no cell of this grid has been pressed yet, so there is
        // nothing to ramp from.
        if (hit < 0 || *pAnchor < 0) {
            return true;
        }
        const bool alpha = cells == m_AlphaCells;
        if (hit == *pAnchor) {
            if (alpha) {
                cells[hit].SetGrey(m_CurrentAlpha);
            } else {
                cells[hit].SetColor(m_CurrentColor[0], m_CurrentColor[1], m_CurrentColor[2]);
            }
            return true;
        }
        // Sorting the two ends lets a drag run either way: pressing on cell 40 and releasing on 20
        // works on cells 20 to 40.
        const int start = std::min(hit, *pAnchor);
        const int end = std::max(hit, *pAnchor);
        *pAnchor = end;
        const int n = end - start + 1;
        // The end colours are copied before the loop below, which overwrites the cells they come
        // from.
        int p[3], q[3];
        if (alpha) {
            // The three channels get equal values, so each ramp step is equal in all of them and
            // the alpha cells stay grey.
            p[0] = p[1] = p[2] = cells[start].Brightness();
            q[0] = q[1] = q[2] = cells[end].Brightness();
        } else {
            std::uint8_t a[3], b[3];
            cells[start].GetColor(a[0], a[1], a[2]);
            cells[end].GetColor(b[0], b[1], b[2]);
            for (int c = 0; c < 3; ++c) {
                p[c] = a[c];
                q[c] = b[c];
            }
        }
        double step[3];
        for (int c = 0; c < 3; ++c) {
            // The division is done in double; with integers a small difference over many cells
            // would give a step of 0. A falling ramp simply has a negative step.
            step[c] = static_cast<double>(q[c] - p[c]) / n;
        }
        for (int k = 0; k < n; ++k) {
            cells[start + k].SetColor(RampValue(p[0], step[0], k), RampValue(p[1], step[1], k),
                                      RampValue(p[2], step[2], k));
        }
        return true;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 1:
            // The tables take over the edited cells here, before EndDialog, because
            // RunPaletteEditor reads the tables and not the cells. Cancel skips this step.
            for (int i = 0; i < 256; ++i) {
                m_ColorCells[i].GetColor(m_Colors[i][0], m_Colors[i][1], m_Colors[i][2]);
                m_Alpha[i] = m_AlphaCells[i].Brightness();
            }
            EndDialog(1);
            break;
        case 2: EndDialog(2); break;
        case 3: Load(); break;
        case 4: Save(); break;
        case 5: Invert(); break;
        default: break;
        }
        return true;
    default: return false;
    }
}

// Works on the cells alone, so it becomes final only with OK. Applying it twice restores the
// former values, since 255 - (255 - v) = v; the brightness of a grey cell is exactly its value, so
// this holds for alpha too.
void PaletteEditor::Invert() {
    for (int i = 0; i < 256; ++i) {
        std::uint8_t r, g, b;
        m_ColorCells[i].GetColor(r, g, b);
        m_ColorCells[i].SetColor(255 - r, 255 - g, 255 - b);
        m_AlphaCells[i].SetGrey(static_cast<std::uint8_t>(255 - m_AlphaCells[i].Brightness()));
    }
}

// A cancelled file dialog, an unreadable image or a failed conversion returns before anything is
// written, leaving the palette as it was. Converting to A8R8G8B8 first means that the copy loop
// has one texel layout to deal with.
void PaletteEditor::Load() {
    const std::optional<std::string> path = os::Modal().FileDialog(
        "Load Palette",
        {{"All Images (*.png *.bmp *.jpg *.tga *.dds)", "*.png;*.bmp;*.jpg;*.tga;*.dds"}}, false);
    if (!path) {
        return;
    }
    assets::Image image, argb;
    if (FAILED(assets::LoadImageFile(*path, image)) || image.LevelCount() == 0 ||
        !assets::ConvertImage(image, gfx::Format::A8R8G8B8, argb) || argb.LevelCount() == 0) {
        return;
    }
    // The first 256 texels of the top level in row order; a smaller image fills only the
    // entries it has and the others keep theirs.
    const std::vector<std::uint8_t>& level = argb.levels[0];
    const std::size_t pitch = argb.RowPitch(0);
    int i = 0;
    for (std::uint32_t y = 0; y < argb.height && i < 256; ++y) {
        for (std::uint32_t x = 0; x < argb.width && i < 256; ++x, ++i) {
            // Rows are addressed through the pitch rather than the width, because a row may take
            // more bytes than its texels.
            const std::size_t at = y * pitch + 4 * std::size_t(x);
            if (at + 4 > level.size()) {
                // The level holds fewer bytes than its size promises. Setting i to 256 ends the
                // outer loop as well, which the break alone would not do.
                i = 256;
                break;
            }
            // A8R8G8B8 is stored as blue, green, red, alpha in memory, so red is at offset 2 and
            // blue at offset 0.
            m_Colors[i][0] = level[at + 2];
            m_Colors[i][1] = level[at + 1];
            m_Colors[i][2] = level[at + 0];
            m_Alpha[i] = level[at + 3];
        }
    }
    ShowCells();
}

// Writes the cells rather than the tables, so the file contains edits that OK has not yet
// confirmed.
void PaletteEditor::Save() {
    std::optional<std::string> path = os::Modal().FileDialog(
        "Save Palette", {{"Microsoft DirectDraw surface file format (*.dds)", "*.dds"}}, true);
    if (!path) {
        return;
    }
    assets::Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = 256;
    image.height = 1;
    image.fileType = assets::ImageFileType::Dds;
    image.levels.assign(1, std::vector<std::uint8_t>(256 * 4));
    std::uint8_t* t = image.levels[0].data();
    for (int i = 0; i < 256; ++i) {
        // Same byte order as in Load: the red reference goes to offset 2 and the blue one to
        // offset 0.
        m_ColorCells[i].GetColor(t[4 * i + 2], t[4 * i + 1], t[4 * i + 0]);
        t[4 * i + 3] = m_AlphaCells[i].Brightness();
    }
    // The length is tested first because size() - 4 would wrap around for a shorter name and
    // compare would then throw.
    if (path->size() < 4 || path->compare(path->size() - 4, 4, ".dds") != 0) {
        *path += ".dds";
    }
    std::vector<std::uint8_t> bytes;
    // The file is built in memory first, and the disk is not touched if that fails. Either failure
    // leads to the same message.
    if (!assets::WriteDds(image, bytes) || !os::SaveFileReplacing(*path, bytes.data(), bytes.size())) {
        os::Modal().MessageBox(fmt::format("Could not save the palette to \"{}\"", *path), "Error",
                               os::MessageIcon::Error, os::MessageButtons::Ok);
    }
}

namespace {

// The editor on the back buffer: its client area centred, drawn with the modal loop's shapes.
class ScreenCanvas final : public PaletteCanvas {
public:
    ScreenCanvas(int ox, int oy) : m_ox(ox), m_oy(oy) {}
    void Fill(const RECT& rc, std::uint32_t rgb) override {
        // Canvas colours have a zero top byte, which is filled with 0xFF here to make them opaque.
        framework::FillRect(Move(rc), 0xFF000000u | rgb);
    }
    // A one-pixel border inside the rectangle, as four fills (cheaper than outlines).
    void Frame(const RECT& rc, std::uint32_t rgb) override {
        const RECT r = Move(rc);
        const D3DCOLOR c = 0xFF000000u | rgb;
        framework::FillRect(RECT{r.left, r.top, r.right, r.top + 1}, c);
        framework::FillRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, c);
        framework::FillRect(RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, c);
        framework::FillRect(RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, c);
    }
    // Shifts from client to back buffer pixels. It is public because DrawFrame also needs it for
    // the button texts, which do not go through the canvas.
    RECT Move(const RECT& rc) const {
        return RECT{rc.left + m_ox, rc.top + m_oy, rc.right + m_ox, rc.bottom + m_oy};
    }

private:
    int m_ox, m_oy;
};

} // namespace

// Draws back to front: the background would cover the cells and buttons if it came later. The
// outer frame lies one pixel outside the client area, so it takes no space from the content.
void PaletteEditor::DrawFrame(int ox, int oy) const {
    const framework::ShapeBatch batch;
    ScreenCanvas dc(ox, oy);
    dc.Fill(RECT{0, 0, kClientWidth, kClientHeight}, 0xF0F0F0u);
    dc.Frame(RECT{-1, -1, kClientWidth + 1, kClientHeight + 1}, 0x404040u);
    Paint(dc);
    for (int id = 1; id <= 5; ++id) {
        const RECT r = ButtonRect(id);
        dc.Fill(r, 0xE1E1E1u);
        dc.Frame(r, id == 1 ? 0x0078D7u : 0xADADADu);
        framework::DrawText(ButtonText(id), dc.Move(r), DT_CENTER | DT_VCENTER, 0xFF000000u, 14);
    }
}

// Translates window input into the messages DialogProc expects. Return acts as the OK button,
// while Escape and WM_CLOSE cancel.
void PaletteEditor::RunInteractive() {
    int ox = 0, oy = 0;
    bool originKnown = false;
    StaticDialogProc(nullptr, WM_INITDIALOG, 0, 0);
    // Captures the origin by reference and so sees the value set by the first frame. Positions
    // left of or above the client area become negative and survive the packing, because X and Y
    // read the halves as signed.
    auto toClient = [&](LPARAM lp) { return MAKELPARAM(X(lp) - ox, Y(lp) - oy); };
    const HRESULT hr = framework::RunModalLoop(
        [&](UINT msg, WPARAM wp, LPARAM lp) {
            switch (msg) {
            case WM_CLOSE: EndDialog(2); break;
            case WM_KEYDOWN:
                if (wp == VK_ESCAPE) {
                    EndDialog(2);
                } else if (wp == VK_RETURN) {
                    StaticDialogProc(nullptr, WM_COMMAND, 1, 0);
                }
                break;
            case WM_MOUSEMOVE:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONUP: StaticDialogProc(nullptr, msg, wp, toClient(lp)); break;
            case WM_LBUTTONUP: {
                const LPARAM c = toClient(lp);
                // DialogProc tests the stored position, so it is brought up to the release point
                // first.
                StaticDialogProc(nullptr, WM_MOUSEMOVE, 0, c);
                for (int id = 1; id <= 5; ++id) {
                    const RECT r = ButtonRect(id);
                    if (X(c) >= r.left && X(c) < r.right && Y(c) >= r.top && Y(c) < r.bottom) {
                        StaticDialogProc(nullptr, WM_COMMAND, WPARAM(id), 0);
                        // A release on a button must not go on to the cell handling below.
                        return;
                    }
                }
                StaticDialogProc(nullptr, WM_LBUTTONUP, wp, c);
                break;
            }
            default: break;
            }
        },
        [&](float) {
            // The origin is worked out on the first frame and then kept. A back buffer 1280 wide
            // gives (1280 - 627) / 2 = 326; one smaller than the dialog gives 0, so the top left
            // corner stays visible.
            if (!originKnown) {
                std::uint32_t w = 0, h = 0;
                framework::GetBackBufferSize(w, h);
                ox = std::max(0, (int(w) - kClientWidth) / 2);
                oy = std::max(0, (int(h) - kClientHeight) / 2);
                originKnown = true;
            }
            DrawFrame(ox, oy);
            // Returns false once EndDialog has run, which ends the modal loop.
            return !m_bEnded;
        });
    if (FAILED(hr)) {
        EndDialog(2); // nobody could answer: as Cancel
    }
}

int RunPaletteEditor(std::uint8_t (*pColors)[3], std::uint8_t* pAlpha) {
    PaletteEditor editor;
    editor.Init(pColors, pAlpha);
    const int result = editor.Run();
    if (result == 1) {
        std::memcpy(pColors, editor.Colors(), 256 * 3);
        std::memcpy(pAlpha, editor.Alpha(), 256);
    }
    return result;
}
