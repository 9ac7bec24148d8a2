#pragma once
// Text on the back buffer: fonts (a face at a pixel height, drawn through the GUI renderer's
// font atlas; "Arial" is Liberation Sans, metric-compatible), a text sprite that batches the
// lines of one Begin/End, and the helper that writes lines at an insertion point.
#include "platform/framework/WindowMessages.h"
#include "platform/math/Types.h"
#include "platform/os/Result.h"

#include <string>
#include <string_view>

namespace gfx {
class Device;
}

inline constexpr UINT FW_NORMAL = 400;
inline constexpr UINT FW_BOLD = 700;

namespace framework {

/// A font of one face, pixel height and weight. Reference counted (starts at 1).
class Font {
public:
    unsigned long AddRef();
    unsigned long Release();
    HRESULT OnLostDevice() { return S_OK; }
    HRESULT OnResetDevice() { return S_OK; }
    int GetHeight() const { return m_height; }
    unsigned GetWeight() const { return m_weight; }
    const std::string& GetFace() const { return m_face; }
    /// Width and height in pixels of a text (lines split at '\n').
    void MeasureText(std::string_view text, int& width, int& height) const;
    /// Draws text into the rectangle with a DT_* format; returns the height used.
    int DrawText(std::string_view text, int left, int top, int right, int bottom, DWORD format,
                 D3DCOLOR color);

private:
    friend HRESULT CreateFont(gfx::Device*, int, unsigned, unsigned, unsigned, bool,
                              std::string_view, Font**);
    Font(std::string_view face, int height, unsigned weight);
    ~Font() = default;
    unsigned long m_refs = 1;
    std::string m_face;
    int m_height;
    unsigned m_weight;
};

/// Batches text between Begin and End; a null sprite draws each line at once.
class Sprite {
public:
    unsigned long AddRef();
    unsigned long Release();
    HRESULT OnLostDevice() { return S_OK; }
    HRESULT OnResetDevice() { return S_OK; }
    HRESULT Begin(DWORD flags = 0);
    HRESULT End();
    bool IsInBegin() const { return m_inBegin; }

private:
    friend HRESULT CreateSprite(gfx::Device*, Sprite**);
    Sprite() = default;
    ~Sprite() = default;
    unsigned long m_refs = 1;
    bool m_inBegin = false;
};

/// A colour to 0xAARRGGBB per channel: 1 or more gives 255, 0 or less 0, else v * 255 + 0.5.
D3DCOLOR ColorToD3D(const math::Color& c);

/// Creates a font: height in pixels, width 0 (chosen by the face), weight FW_*.
HRESULT CreateFont(gfx::Device* pDevice, int height, unsigned width, unsigned weight,
                   unsigned mipLevels, bool italic, std::string_view faceName, Font** ppFont);
HRESULT CreateSprite(gfx::Device* pDevice, Sprite** ppSprite);

} // namespace framework

/// Writes lines of text at an insertion point that moves down one line height per line.
class CDXUTTextHelper {
public:
    CDXUTTextHelper(framework::Font* pFont, framework::Sprite* pSprite, int nLineHeight = 15);
    void Init(framework::Font* pFont, framework::Sprite* pSprite, int nLineHeight = 15);
    void SetInsertionPos(int x, int y) { m_pt = POINT{x, y}; }
    void SetForegroundColor(math::Color clr) { m_clr = clr; }
    void SetForegroundColor(math::Vector4 clr) { m_clr = math::Color{clr.x, clr.y, clr.z, clr.w}; }
    void Begin();
    /// Draws the text at the insertion point; every '\n' starts a new line.
    HRESULT DrawTextLine(std::string_view strMsg);
    HRESULT DrawFormattedTextLine(const char* strMsg, ...) __attribute__((format(printf, 2, 3)));
    /// Draws into a rectangle with a DT_* format.
    HRESULT DrawTextLine(const RECT& rc, DWORD dwFlags, std::string_view strMsg);
    void End();
    POINT GetInsertionPos() const { return m_pt; }
    int GetLineHeight() const { return m_nLineHeight; }

private:
    framework::Font* m_pFont = nullptr;
    framework::Sprite* m_pSprite = nullptr;
    math::Color m_clr{1, 1, 1, 1};
    POINT m_pt{0, 0};
    int m_nLineHeight = 15;
};
