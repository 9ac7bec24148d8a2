#pragma once
// The palette editor: the 256 entries of a transfer function as two 16 x 16 grids of swatches,
// colours on the left and alpha as greys on the right, edited with the colour dialog, ramps
// between two cells and inversion; palettes load from images and save as 256 x 1 DDS files.
// It is a modal window: the program's nested loop draws it; headless runs answer Cancel;
// tests queue its messages (SetScript).
#include <array>
#include <cstdint>
#include <deque>

#include "platform/framework/WindowMessages.h"

/// Where the editor draws: rectangles in the dialog's client pixels, right and bottom
/// exclusive, colours as 0x00RRGGBB.
class PaletteCanvas {
public:
    virtual ~PaletteCanvas() = default;
    virtual void Fill(const RECT& rc, std::uint32_t rgb) = 0;
    virtual void Frame(const RECT& rc, std::uint32_t rgb) = 0;
};

/// One swatch.
class PaletteCell {
public:
    void SetRect(int left, int top, int right, int bottom) { m_rect = RECT{left, top, right, bottom}; }
    const RECT& GetRect() const { return m_rect; }
    void SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        m_r = r;
        m_g = g;
        m_b = b;
    }
    /// From 0x00BBGGRR.
    void SetColorRef(std::uint32_t colorRef) {
        SetColor(std::uint8_t(colorRef & 0xFF), std::uint8_t((colorRef >> 8) & 0xFF),
                 std::uint8_t((colorRef >> 16) & 0xFF));
    }
    void SetGrey(std::uint8_t v) { SetColor(v, v, v); }
    void SetGreyFromColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        SetGrey(std::uint8_t((int(r) + int(g) + int(b)) / 3));
    }
    void SetGreyFromColor(std::uint32_t colorRef) {
        SetGreyFromColor(std::uint8_t(colorRef & 0xFF), std::uint8_t((colorRef >> 8) & 0xFF),
                         std::uint8_t((colorRef >> 16) & 0xFF));
    }
    void GetColor(std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const {
        r = m_r;
        g = m_g;
        b = m_b;
    }
    std::uint8_t Brightness() const { return std::uint8_t((int(m_r) + int(m_g) + int(m_b)) / 3); }
    /// All four edges inclusive.
    bool Contains(int x, int y) const {
        return m_rect.left <= x && x <= m_rect.right && m_rect.top <= y && y <= m_rect.bottom;
    }
    /// Highlights the cell when (x, y) is in it; true when that changed (it needs repainting).
    bool SelectAt(int x, int y) {
        const bool over = Contains(x, y);
        if (over == m_bHighlighted) {
            return false;
        }
        m_bHighlighted = over;
        return true;
    }
    bool IsHighlighted() const { return m_bHighlighted; }
    /// The colour, framed in yellow when highlighted, else in black.
    void Draw(PaletteCanvas& dc) const {
        dc.Fill(m_rect, (std::uint32_t(m_r) << 16) | (std::uint32_t(m_g) << 8) | m_b);
        dc.Frame(m_rect, m_bHighlighted ? 0xFFFF00u : 0x000000u);
    }

private:
    RECT m_rect{};
    std::uint8_t m_r = 0, m_g = 0, m_b = 0;
    bool m_bHighlighted = false;
};

class PaletteEditor {
public:
    /// Copies the tables in and lays out both grids.
    void Init(const std::uint8_t (*pColors)[3], const std::uint8_t* pAlpha);
    /// 1 after OK (the tables then hold the edit), 2 after Cancel.
    int Run();
    static bool StaticDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void Invert();
    void Load();
    void Save();
    /// Draws both grids (WM_PAINT's work).
    void Paint(PaletteCanvas& dc) const;
    /// One frame of the modal window: its client area at (ox, oy) of the back buffer, the
    /// grids and the five buttons.
    void DrawFrame(int ox, int oy) const;

    const std::uint8_t (*Colors() const)[3] { return m_Colors; }
    const std::uint8_t* Alpha() const { return m_Alpha; }
    const PaletteCell& ColorCell(int i) const { return m_ColorCells[i]; }
    const PaletteCell& AlphaCell(int i) const { return m_AlphaCells[i]; }
    bool IsEnded() const { return m_bEnded; }

    /// Tests: Run feeds these messages to the dialog instead of showing it; when they run out
    /// before OK or Cancel, the dialog is cancelled. Null: the real modal window.
    struct ScriptedMessage {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    static void SetScript(std::deque<ScriptedMessage>* pScript);
    /// The colour dialog's custom colours (0xAARRGGBB), kept for the whole run.
    static std::array<std::uint32_t, 16>& CustomColors();

    /// Dialog units of the resource: 1.5 pixels across, 1.625 down.
    static RECT DialogUnitsToPixels(int x, int y, int w, int h);
    /// The client size and the five buttons (ids 1 … 5) in pixels.
    static constexpr int kClientWidth = 627;  // 418 units
    static constexpr int kClientHeight = 250; // 154 units
    static RECT ButtonRect(int id);
    static const char* ButtonText(int id);

private:
    void EndDialog(int result) {
        m_bEnded = true;
        m_iResult = result;
    }
    void ShowCells();
    void RunInteractive();

    HWND m_hDlg = nullptr;
    PaletteCell m_ColorCells[256];
    PaletteCell m_AlphaCells[256];
    std::uint8_t m_Colors[256][3] = {};
    std::uint8_t m_CurrentColor[3] = {};
    std::uint8_t m_Alpha[256] = {};
    std::uint8_t m_CurrentAlpha = 0;
    int m_iAlphaAnchor = -1;
    int m_iColorAnchor = -1;
    int m_iMouseX = 0, m_iMouseY = 0;
    int m_iCellSize = 10;
    bool m_bEnded = false;
    int m_iResult = 2;
};
