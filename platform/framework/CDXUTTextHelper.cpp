/*
 * Draws text through the shared GuiRenderer, using reference-counted fonts and a sprite that holds
 * a renderer batch open. The helper passes its text to Font::DrawText, which looks up an ImFont by
 * face, height and weight and opens a batch of its own, so text can also be drawn with no sprite
 * at all. Between the helper's Begin and End, the sprite's batch encloses those of the single
 * draws. The create functions return objects with one reference, which the caller gives up through
 * Release. The helper takes no reference, so its font and sprite must outlive its use of them.
 */
#include "platform/framework/CDXUTTextHelper.h"

#include "platform/framework/GuiRenderer.h"

#include <cstdarg>
#include <cstdio>
#include <imgui.h>
#include <string>

namespace framework {

namespace {

// A colour channel to a byte: 1 or more gives 255, 0 or less gives 0, else v * 255 + 0.5.
unsigned ChannelByte(float v) {
    // The negated test also catches NaN, for which v > 0 is false, so it gives 0 and never reaches
    // the cast.
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 1.0f) {
        return 255;
    }
    return static_cast<unsigned>(v * 255.0f + 0.5f);
}

} // namespace

D3DCOLOR ColorToD3D(const math::Color& c) {
    return D3DCOLOR_ARGB(ChannelByte(c.a), ChannelByte(c.r), ChannelByte(c.g), ChannelByte(c.b));
}

Font::Font(std::string_view face, int height, unsigned weight)
    : m_face(face), m_height(height), m_weight(weight) {}

unsigned long Font::AddRef() { return ++m_refs; }

unsigned long Font::Release() {
    // The count is copied first because m_refs no longer exists once the object has deleted
    // itself.
    const unsigned long n = --m_refs;
    if (n == 0) {
        delete this;
    }
    return n;
}

void Font::MeasureText(std::string_view text, int& width, int& height) const {
    ImFont* f = GuiRenderer::Instance().GetFont(m_face, m_height, static_cast<int>(m_weight));
    GuiRenderer::MeasureText(f, static_cast<float>(m_height), text, width, height);
}

int Font::DrawText(std::string_view text, int left, int top, int right, int bottom, DWORD format,
                   D3DCOLOR color) {
    GuiRenderer& r = GuiRenderer::Instance();
    // A batch that did not open must not be ended, so this leaves before EndBatch and reports a
    // height of 0.
    if (!r.BeginBatch()) {
        return 0;
    }
    ImFont* f = r.GetFont(m_face, m_height, static_cast<int>(m_weight));
    const int h = r.DrawText(f, static_cast<float>(m_height), text, RECT{left, top, right, bottom},
                             format, color);
    r.EndBatch();
    return h;
}

HRESULT CreateFont(gfx::Device*, int height, unsigned, unsigned weight, unsigned, bool,
                   std::string_view faceName, Font** ppFont) {
    // On failure *ppFont keeps its old value, so callers must test the result, not the pointer. A
    // weight of 0 becomes FW_NORMAL, 400.
    if (!ppFont || height <= 0) {
        return E_INVALIDARG;
    }
    *ppFont = new Font(faceName, height, weight == 0 ? FW_NORMAL : weight);
    return S_OK;
}

unsigned long Sprite::AddRef() { return ++m_refs; }

unsigned long Sprite::Release() {
    const unsigned long n = --m_refs;
    if (n == 0) {
        // The last Release inside an open Begin closes the batch here, as no End can follow to
        // balance BeginBatch.
        if (m_inBegin) {
            GuiRenderer::Instance().EndBatch();
        }
        delete this;
    }
    return n;
}

HRESULT Sprite::Begin(DWORD) {
    if (m_inBegin) {
        return E_FAIL;
    }
    // The flag records whether a batch really opened, so that End and Release send EndBatch only
    // for one that did.
    m_inBegin = GuiRenderer::Instance().BeginBatch();
    return S_OK;
}

HRESULT Sprite::End() {
    if (!m_inBegin) {
        return E_FAIL;
    }
    m_inBegin = false;
    GuiRenderer::Instance().EndBatch();
    return S_OK;
}

HRESULT CreateSprite(gfx::Device*, Sprite** ppSprite) {
    if (!ppSprite) {
        return E_INVALIDARG;
    }
    *ppSprite = new Sprite();
    return S_OK;
}

} // namespace framework

CDXUTTextHelper::CDXUTTextHelper(framework::Font* pFont, framework::Sprite* pSprite,
                                 int nLineHeight) {
    Init(pFont, pSprite, nLineHeight);
}

void CDXUTTextHelper::Init(framework::Font* pFont, framework::Sprite* pSprite, int nLineHeight) {
    m_pFont = pFont;
    m_pSprite = pSprite;
    m_nLineHeight = nLineHeight;
    // A repeated Init also returns the colour to opaque white and the insertion point to the
    // origin.
    m_clr = math::Color{1, 1, 1, 1};
    m_pt = POINT{0, 0};
}

void CDXUTTextHelper::Begin() {
    if (m_pSprite) {
        m_pSprite->Begin();
    }
}

void CDXUTTextHelper::End() {
    if (m_pSprite && m_pSprite->IsInBegin()) {
        m_pSprite->End();
    }
}

HRESULT CDXUTTextHelper::DrawTextLine(std::string_view strMsg) {
    if (!m_pFont) {
        return E_INVALIDARG;
    }
    // Each line at the insertion point, one line height apart; the point ends below the last.
    const D3DCOLOR color = framework::ColorToD3D(m_clr);
    std::size_t start = 0;
    // With y = 10 and a line height of 15, "a\nb" draws at 10 and 25 and leaves y at 40. Empty
    // text still takes one line, and a trailing '\n' adds an empty one.
    while (true) {
        const std::size_t nl = strMsg.find('\n', start);
        const std::string_view line = strMsg.substr(
            start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        m_pFont->DrawText(line, m_pt.x, m_pt.y, m_pt.x + 4096, m_pt.y + m_nLineHeight,
                          DT_LEFT | DT_TOP | DT_NOCLIP, color);
        m_pt.y += m_nLineHeight;
        if (nl == std::string_view::npos) {
            break;
        }
        start = nl + 1;
    }
    return S_OK;
}

HRESULT CDXUTTextHelper::DrawFormattedTextLine(const char* strMsg, ...) {
    char buffer[512];
    va_list args;
    va_start(args, strMsg);
    // Output is cut to 511 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, strMsg, args);
    va_end(args);
    return DrawTextLine(std::string_view(buffer));
}

HRESULT CDXUTTextHelper::DrawTextLine(const RECT& rc, DWORD dwFlags, std::string_view strMsg) {
    if (!m_pFont) {
        return E_INVALIDARG;
    }
    // The insertion point is neither used nor moved here.
    m_pFont->DrawText(strMsg, rc.left, rc.top, rc.right, rc.bottom, dwFlags,
                      framework::ColorToD3D(m_clr));
    return S_OK;
}
