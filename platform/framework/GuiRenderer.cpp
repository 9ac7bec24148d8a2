/*
 * Draws the dialogs and free text over the back buffer through Dear ImGui, used here purely as a
 * 2D drawing layer without windows or input. OnCreateDevice starts the OpenGL backend; after that,
 * drawing happens between BeginBatch and EndBatch, which may nest, and the outermost EndBatch
 * sends the collected shapes to the back buffer. RenderDialog opens such a batch and lets a
 * DialogPainter translate a dialog's controls into rectangles, lines, images and text. Two
 * file-wide lists back this: the fonts, which outlive a device, and the slot images, which are
 * dropped with it.
 */
#include "platform/framework/GuiRenderer.h"

#include "platform/assets/Fonts.h"
#include "platform/assets/Image.h"
#include "platform/assets/PixelConvert.h"
#include "platform/framework/CDXUTDialog.h"
#include "platform/framework/DXUT.h"
#include "platform/framework/LabelFit.h"
#include "platform/gfx/Device.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <string>
#include <vector>

namespace framework {

namespace {

// One face and size baked into ImGui's atlas. `font` stays null from the moment a size is listed
// until the next rebuild.
struct FontEntry {
    bool bold = false;
    int size = 0;
    ImFont* font = nullptr;
};

std::vector<FontEntry>& Fonts() {
    static std::vector<FontEntry> fonts;
    return fonts;
}
// Set when an entry joins the list and cleared by RebuildFontsIfNeeded. It can stay set through an
// open frame, because the atlas must not change while draw commands refer to it.
bool g_fontsDirty = true;

// Images of the dialogs' texture slots, by file name, on the GPU while the device lives.
struct SlotTexture {
    std::string file;
    // Null marks a file that gave no texture, which keeps the failure on record.
    gfx::Ref<gfx::Texture> texture;
    std::uint32_t width = 0, height = 0;
};
std::vector<SlotTexture>& SlotTextures() {
    static auto* textures = new std::vector<SlotTexture>; // outlives the device on any exit path
    return *textures;
}

// Looks the file up in the cache first and loads it on a miss. A failed load is cached too, so a
// missing image is read and reported once rather than in each frame, until OnDestroyDevice empties
// the list. The result points into the vector, so use it before the next call, which may move the
// entries. Null means the caller should draw without an image.
const SlotTexture* LoadSlotTexture(gfx::Device* device, const std::string& file) {
    for (const SlotTexture& t : SlotTextures()) {
        if (t.file == file) {
            return t.texture ? &t : nullptr;
        }
    }
    SlotTexture slot;
    slot.file = file;
    assets::Image image, converted;
    std::string error;
    if (FAILED(assets::LoadImageFile(file, image, &error))) {
        std::fprintf(stderr, "Dialog texture: %s\n", error.c_str());
    } else if (image.format == gfx::Format::A8R8G8B8 ||
               assets::ConvertImage(image, gfx::Format::A8R8G8B8, converted)) {
        const assets::Image& src = image.format == gfx::Format::A8R8G8B8 ? image : converted;
        gfx::Texture* tex = nullptr;
        if (SUCCEEDED(device->CreateTexture(src.width, src.height, 1, 0, gfx::Format::A8R8G8B8,
                                            gfx::Pool::Managed, &tex))) {
            slot.texture = gfx::Ref<gfx::Texture>::Adopt(tex);
            gfx::LockedRect locked;
            if (SUCCEEDED(tex->LockRect(0, &locked, nullptr, 0))) {
                std::memcpy(locked.pBits, src.levels[0].data(), src.levels[0].size());
                tex->UnlockRect(0);
            }
            slot.width = src.width;
            slot.height = src.height;
        }
    }
    SlotTextures().push_back(std::move(slot));
    // The pointer is taken after the push, since the local slot has been moved from and the push
    // may have reallocated the list.
    return SlotTextures().back().texture ? &SlotTextures().back() : nullptr;
}

// The look of the built-in controls (ARGB).
constexpr D3DCOLOR kCaption = 0xC8283C6E;
constexpr D3DCOLOR kCaptionText = 0xFFFFFFFF;
// Alpha comes first: 0xC8465A8C is alpha 200, red 70, green 90, blue 140, so what lies behind a
// dialog shows through a little.
constexpr D3DCOLOR kFace = 0xC8465A8C;
constexpr D3DCOLOR kFaceHover = 0xDC5F78B4;
constexpr D3DCOLOR kFacePressed = 0xF0324164;
constexpr D3DCOLOR kFaceDisabled = 0x8C5A5A5A;
constexpr D3DCOLOR kBorder = 0xC8D2DCF0;
constexpr D3DCOLOR kBoxBack = 0xB4141E32;
constexpr D3DCOLOR kMark = 0xFFFFFFFF;
constexpr D3DCOLOR kEditBack = 0xF0F0F0F0;
constexpr D3DCOLOR kSelection = 0xC8285AC8;

// Just two cuts are used, split at 600: a weight of 400 gives the regular one, 700 the bold one.
bool IsBold(int weight) { return weight >= 600; }

} // namespace

// Reorders the channels for ImGui, whose default packing keeps red in the lowest byte: 0xC8465A8C
// becomes 0xC88C5A46. Colours given to the draw list must pass through here, or red and blue swap.
unsigned ToImColor(D3DCOLOR argb) {
    const unsigned a = (argb >> 24) & 0xFF, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF,
                   b = argb & 0xFF;
    return IM_COL32(r, g, b, a);
}

// The face name is ignored: whatever a dialog asks for, the weight alone picks the file.
// RebuildFontsIfNeeded copes with an empty path.
std::string FindFontFile(std::string_view, int weight) {
    return assets::FindSansFont(IsBold(weight) ? assets::FontWeight::Bold
                                               : assets::FontWeight::Regular);
}

GuiRenderer& GuiRenderer::Instance() {
    static GuiRenderer renderer;
    return renderer;
}

// May be called at any time and repeatedly: it creates the ImGui context if there is none and sets
// the options again, while the static flag keeps the starting font list from being added twice.
void GuiRenderer::EnsureContext() {
    static bool listed = false;
    if (!ImGui::GetCurrentContext()) {
        ImGui::CreateContext();
    }
    ImGuiIO& io = ImGui::GetIO();
    // Null names stop ImGui from reading or writing its settings and log files in the working
    // directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Control edges sit on whole pixels; smoothing would blur them into the neighbours.
    ImGui::GetStyle().AntiAliasedLines = false;
    if (listed) {
        return;
    }
    listed = true;
    // The sizes the program and the dialogs use; others are added when first asked for.
    // clang-format off
    for (int s : {12, 14, 16, 18}) Fonts().push_back({false, s, nullptr});
    for (int s : {14, 15, 16, 20, 25}) Fonts().push_back({true, s, nullptr});
    // clang-format on
    g_fontsDirty = true;
}

// Bakes the listed sizes into a fresh atlas. Clearing the old one destroys the ImFont objects
// handed out before, so callers should ask GetFont again instead of keeping a pointer across
// batches. It must not run between NewFrame and Render; BeginBatch calls it before the frame
// starts and GetFont checks m_inFrame first.
void GuiRenderer::RebuildFontsIfNeeded() {
    EnsureContext();
    if (!g_fontsDirty) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    for (FontEntry& e : Fonts()) {
        const std::string path = FindFontFile("Arial", e.bold ? 700 : 400);
        ImFontConfig cfg;
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        e.font = path.empty()
                     ? nullptr
                     : io.Fonts->AddFontFromFileTTF(path.c_str(), static_cast<float>(e.size), &cfg,
                                                    io.Fonts->GetGlyphRangesDefault());
        // With no file, or one that gave no font, ImGui's built-in font at the same size takes the
        // place, so after a rebuild each entry has a usable pointer.
        if (!e.font) {
            ImFontConfig def;
            def.SizePixels = static_cast<float>(e.size);
            e.font = io.Fonts->AddFontDefault(&def);
        }
    }
    io.Fonts->Build();
    // The GL texture still holds the old atlas, whose glyph positions no longer match, so it is
    // replaced. Before the backend runs there is none to replace.
    if (m_backendReady) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    g_fontsDirty = false;
}

// Returns the exact size if it is baked. Otherwise it lists the size and, outside a frame,
// rebuilds and asks again; inside a frame it returns the nearest size of the same weight, and the
// exact one follows after the next batch starts. For example, regular 13 asked for mid-frame with
// the starting list gets 12: 14 is equally near, but the strict comparison keeps the first found.
ImFont* GuiRenderer::GetFont(std::string_view, int pixelHeight, int weight) {
    EnsureContext();
    const bool bold = IsBold(weight);
    ImFont* nearest = nullptr;
    int best = 1 << 30;
    for (const FontEntry& e : Fonts()) {
        if (e.bold == bold && e.size == pixelHeight && e.font) {
            return e.font;
        }
        if (e.font && e.bold == bold && std::abs(e.size - pixelHeight) < best) {
            best = std::abs(e.size - pixelHeight);
            nearest = e.font;
        }
    }
    // Counts entries that are listed but not yet baked, which the loop above passes over; without
    // this, asking for a new size twice in one frame would list it twice.
    const bool known = std::any_of(Fonts().begin(), Fonts().end(), [&](const FontEntry& e) {
        return e.bold == bold && e.size == pixelHeight;
    });
    // Heights outside 1 to 199 are not baked, which bounds the atlas; they get the nearest size.
    if (!known && pixelHeight > 0 && pixelHeight < 200) {
        Fonts().push_back({bold, pixelHeight, nullptr});
        g_fontsDirty = true;
    }
    if (!m_inFrame && g_fontsDirty) {
        RebuildFontsIfNeeded();
        // This recurses once at most: the rebuild has cleared the dirty flag and filled in the
        // pointers, so the second call finds the size or, for a height out of range, returns the
        // nearest.
        return GetFont("", pixelHeight, weight);
    }
    return nearest;
}

// Repeating the call for the same device does nothing; a different device first shuts the old
// backend down. If the backend fails to start, m_backendReady stays false and BeginBatch refuses
// to draw.
HRESULT GuiRenderer::OnCreateDevice(gfx::Device* pDevice) {
    if (!pDevice) {
        return E_INVALIDARG;
    }
    if (m_pDevice == pDevice && m_backendReady) {
        return S_OK;
    }
    if (m_backendReady) {
        OnDestroyDevice();
    }
    EnsureContext();
    RebuildFontsIfNeeded();
    if (!ImGui_ImplOpenGL3_Init("#version 450")) {
        return E_FAIL;
    }
    m_backendReady = true;
    m_pDevice = pDevice;
    return S_OK;
}

// Releases the slot images and the GL backend. The ImGui context and the baked fonts stay, so the
// next OnCreateDevice can start from them.
void GuiRenderer::OnDestroyDevice() {
    SlotTextures().clear();
    if (m_backendReady) {
        ImGui_ImplOpenGL3_Shutdown();
        m_backendReady = false;
    }
    m_pDevice = nullptr;
}

// Opens a batch or joins the one already open. A false result means there is no device and the
// depth was not raised, so call EndBatch only after true.
bool GuiRenderer::BeginBatch() {
    if (!m_pDevice || !m_backendReady) {
        return false;
    }
    ++m_batchDepth;
    // The depth alone does not tell whether a frame is open: after FlushOpenBatch it is still
    // above zero with no frame, and the next BeginBatch starts a new one here.
    if (m_inFrame) {
        return true;
    }
    // Sizes first asked for during the previous frame are baked here, the last moment before
    // NewFrame uses the atlas.
    RebuildFontsIfNeeded();
    const gfx::PresentParameters& pp = m_pDevice->GetPresentParameters();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize =
        ImVec2(static_cast<float>(pp.BackBufferWidth), static_cast<float>(pp.BackBufferHeight));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // A fixed positive step satisfies ImGui; nothing drawn here depends on its clock, and the
    // blinking caret reads DXUTGetTime instead.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    m_inFrame = true;
    return true;
}

// Null outside an open frame, which is how DrawText notices that there is nothing to draw on. The
// foreground list needs no ImGui window.
ImDrawList* GuiRenderer::DrawList() { return m_inFrame ? ImGui::GetForegroundDrawList() : nullptr; }

// Inner calls just lower the depth; the outermost one submits. If FlushOpenBatch has already sent
// the frame, m_inFrame is false and nothing is rendered twice. A surplus call at depth zero is
// ignored.
void GuiRenderer::EndBatch() {
    if (m_batchDepth == 0) {
        return;
    }
    if (--m_batchDepth == 0 && m_inFrame) {
        Flush();
    }
}

void GuiRenderer::FlushOpenBatch() {
    if (m_inFrame) {
        Flush(); // what the open batch drew so far; its next draw starts a new frame
    }
}

// Mirrors the finished geometry top to bottom in place, so it must run once per Render. In a back
// buffer 700 high, a vertex at y 10 moves to 690. Mirroring reverses the triangles' winding, which
// does no harm because ImGui's GL backend draws with culling off.
void GuiRenderer::FlipDrawData(ImDrawData* drawData, float height) {
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        ImDrawList* list = drawData->CmdLists[n];
        for (ImDrawVert& v : list->VtxBuffer) {
            v.pos.y = height - v.pos.y;
        }
        for (ImDrawCmd& cmd : list->CmdBuffer) {
            // Top and bottom trade places so that the rectangle keeps its smaller y first: 10 to
            // 60 in a height of 700 becomes 640 to 690. Both old values are read before either is
            // overwritten.
            const float top = cmd.ClipRect.y, bottom = cmd.ClipRect.w;
            cmd.ClipRect.y = height - bottom;
            cmd.ClipRect.w = height - top;
        }
    }
}

void GuiRenderer::Flush() {
    ImGui::Render();
    // Cleared before the early return below, so that even an empty frame counts as closed and the
    // next BeginBatch opens a new one.
    m_inFrame = false;
    ImDrawData* dd = ImGui::GetDrawData();
    if (!dd || dd->CmdListsCount == 0 || !m_pDevice) {
        return;
    }
    FlipDrawData(dd, dd->DisplaySize.y);
    // The caller may be drawing into another target, so its draw framebuffer is remembered and
    // bound again after the dialogs have gone to the back buffer.
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_pDevice->GetBackBufferFramebuffer());
    ImGui_ImplOpenGL3_RenderDrawData(dd);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
    // The backend issues its GL calls directly, not through the device, so the device has to be
    // told afterwards.
    m_pDevice->InvalidateState();
}

// Rounds up, so the reported box is not smaller than the text: 40.2 pixels wide gives 41. A null
// font gives 0 x 0. No open batch is needed.
void GuiRenderer::MeasureText(ImFont* font, float size, std::string_view text, int& width,
                              int& height) {
    width = height = 0;
    if (!font) {
        return;
    }
    const ImVec2 s =
        font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    width = static_cast<int>(std::ceil(s.x));
    height = static_cast<int>(std::ceil(s.y));
}

// Splits the text into lines, places the block vertically and then each line horizontally. It
// returns the block's height, so three lines at size 14 give 42, or 0 without a font or an open
// frame. Nothing is clipped to `rc`; callers that need that push a clip rectangle first.
int GuiRenderer::DrawText(ImFont* font, float size, std::string_view text, const RECT& rc,
                          DWORD format, D3DCOLOR color) {
    ImDrawList* dl = DrawList();
    if (!font || !dl) {
        return 0;
    }
    // Break into lines: at '\n', and with DT_WORDBREAK also where the rectangle's width ends.
    struct Line {
        const char* b;
        const char* e;
    };
    std::vector<Line> lines;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    const float wrap = static_cast<float>(rc.right - rc.left);
    // The equality matters: it gives an empty text one empty line, and "a\n" two lines, the second
    // one empty.
    while (p <= end) {
        const char* nl = std::find(p, end, '\n');
        const char* lineEnd = nl;
        // DT_SINGLELINE switches off wrapping but not the breaks at '\n'. A rectangle without
        // width is not wrapped either.
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && wrap > 0) {
            const char* q = p;
            while (q < lineEnd) {
                const char* w =
                    font->CalcWordWrapPositionA(size / font->FontSize, q, lineEnd, wrap);
                // When not even one character fits, the wrap position can equal the start;
                // stepping on by one keeps the loop from running forever.
                if (w == q) {
                    w = q + 1;
                }
                lines.push_back({q, w});
                q = w;
                // Spaces at the break are swallowed, so that the continued line does not start
                // indented.
                while (q < lineEnd && *q == ' ') {
                    ++q;
                }
            }
            // The loop above adds nothing for an empty paragraph, so its blank line is added here
            // to keep its height.
            if (p == lineEnd) {
                lines.push_back({p, p});
            }
        } else {
            lines.push_back({p, lineEnd});
        }
        if (nl == end) {
            break;
        }
        p = nl + 1;
    }
    const float lineHeight = size;
    const float total = lineHeight * static_cast<float>(lines.size());
    float y = static_cast<float>(rc.top);
    if (format & DT_VCENTER) {
        // Rounded down to a whole pixel to keep the glyphs sharp: one line of 14 in a rectangle
        // from 10 to 50 starts at (60 - 14) / 2 = 23. DT_VCENTER wins if DT_BOTTOM is set as well.
        y = std::floor((static_cast<float>(rc.top + rc.bottom) - total) * 0.5f);
    } else if (format & DT_BOTTOM) {
        y = static_cast<float>(rc.bottom) - total;
    }
    const ImU32 col = ToImColor(color);
    for (const Line& l : lines) {
        const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, l.b, l.e).x;
        float x = static_cast<float>(rc.left);
        if (format & DT_CENTER) {
            x = std::floor((static_cast<float>(rc.left + rc.right) - w) * 0.5f);
        } else if (format & DT_RIGHT) {
            x = static_cast<float>(rc.right) - w;
        }
        if (l.e > l.b) {
            dl->AddText(font, size, ImVec2(x, y), col, l.b, l.e);
        }
        y += lineHeight;
    }
    return static_cast<int>(total);
}

namespace {

// Lives for one RenderDialog call and needs its open batch. Controls report rectangles relative to
// the dialog's client area; Screen adds ox and oy, and the draw list takes the result. Mixing the
// two systems shifts a control by the dialog's position.
struct DialogPainter {
    GuiRenderer& r;
    ImDrawList* dl;
    CDXUTDialog& dlg;
    int ox, oy; // client origin on the back buffer

    // Gives back the font and, in `size`, the height to draw at. The two can differ when GetFont
    // falls back to the nearest baked size, so draw with `size`. Without an element, font slot 0
    // is used; without a slot, 14 pixels regular.
    ImFont* FontOf(const CDXUTElement* e, float& size) {
        const CDXUTDialog::FontSlot* slot = dlg.GetFont(e ? e->iFont : 0);
        const int h = slot ? slot->height : 14;
        size = static_cast<float>(h);
        return r.GetFont(slot ? slot->face : "Arial", h, slot ? slot->weight : 400);
    }

    RECT Screen(const RECT& rc) const {
        return RECT{rc.left + ox, rc.top + oy, rc.right + ox, rc.bottom + oy};
    }

    void Fill(const RECT& rc, D3DCOLOR c) {
        dl->AddRectFilled(ImVec2(float(rc.left), float(rc.top)),
                          ImVec2(float(rc.right), float(rc.bottom)), ToImColor(c));
    }
    void Frame(const RECT& rc, D3DCOLOR c) {
        dl->AddRect(ImVec2(float(rc.left), float(rc.top)),
                    ImVec2(float(rc.right), float(rc.bottom)), ToImColor(c));
    }
    void Text(CDXUTControl& c, const CDXUTElement* e, std::string_view text, const RECT& rc,
              DWORD format) {
        float size = 14;
        ImFont* f = FontOf(e, size);
        // A control without an element is drawn in white, even when disabled.
        const D3DCOLOR col =
            !c.GetEnabled() && e ? e->DisabledFontColor : (e ? e->FontColor : 0xFFFFFFFF);
        r.DrawText(f, size, text, rc, format, col);
    }

    // A word-wrapped label whose second line would run over the control below it draws on one
    // line, within the room to its right (see LabelFit.h).
    void Label(CDXUTStatic& s) {
        CDXUTElement* e = s.GetElement(0);
        const DWORD format = e ? e->dwTextFormat : DT_LEFT | DT_VCENTER;
        const std::string_view text = s.GetTextString();
        float size = 14;
        ImFont* f = FontOf(e, size);
        // Texts that would not be wrapped, or that hold their own line breaks, take the ordinary
        // path; fitting applies to a single wrapped paragraph.
        if (!f || !(format & DT_WORDBREAK) || (format & DT_SINGLELINE) ||
            text.find('\n') != std::string_view::npos) {
            Text(s, e, text, Screen(s.GetRect()), format);
            return;
        }
        const float width =
            f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
        const LabelFit fit = FitLabel(width, size, s.GetRect(), FreeRight(s));
        if (!fit.singleLine) {
            Text(s, e, text, Screen(s.GetRect()), format);
            return;
        }
        const RECT rc = Screen(s.GetRect());
        // clipRight is relative to the dialog like the rectangles given to FitLabel, hence the
        // added ox. The format drops word wrap, or DrawText would break the line again.
        ClippedText(s, e, f, fit.size, text, RECT{rc.left, rc.top, fit.clipRight + ox, rc.bottom},
                    (format & ~DWORD(DT_WORDBREAK)) | DT_SINGLELINE);
    }
    /// One line of a button's or check box's text in `rc` (on the screen): narrowed when wider
    /// than `room` and clipped to `rc`, so that it neither leaves a button's face nor runs into
    /// the next control.
    void Line(CDXUTControl& c, const CDXUTElement* e, std::string_view text, const RECT& rc,
              DWORD format, int room) {
        float size = 14;
        ImFont* f = FontOf(e, size);
        if (!f || text.find('\n') != std::string_view::npos) {
            Text(c, e, text, rc, format);
            return;
        }
        const float width =
            f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
        // The text must fit both the room and the rectangle to be drawn at full size. A button 100
        // wide passes a room of 96, so a text of 98 is narrowed although the face could hold it.
        if (width <= float(std::min(room, rc.right - rc.left))) {
            Text(c, e, text, rc, format);
            return;
        }
        ClippedText(c, e, f, FittedTextSize(width, size, float(room)), text, rc, format);
    }
    // Takes the size from the caller instead of the element, so that a fitted size is honoured.
    // The clip rectangle is intersected with the current one and must be popped again.
    void ClippedText(CDXUTControl& c, const CDXUTElement* e, ImFont* f, float size,
                     std::string_view text, const RECT& clip, DWORD format) {
        const D3DCOLOR col =
            !c.GetEnabled() && e ? e->DisabledFontColor : (e ? e->FontColor : 0xFFFFFFFF);
        dl->PushClipRect(ImVec2(float(clip.left), float(clip.top)),
                         ImVec2(float(clip.right), float(clip.bottom)), true);
        r.DrawText(f, size, text, clip, format, col);
        dl->PopClipRect();
    }
    /// Where the room to the right of a control ends: 2 pixels before the nearest visible control
    /// that starts right of it on its lines, or the dialog's edge.
    int FreeRight(const CDXUTControl& self) {
        // Works in dialog coordinates, so callers drawing on the screen add ox to the result.
        const RECT& rc = self.GetRect();
        int right = dlg.GetWidth();
        for (UINT i = 0; i < dlg.GetNumControls(); ++i) {
            const CDXUTControl* c = dlg.GetControlByIndex(i);
            if (c == &self || !c->GetVisible()) {
                continue;
            }
            const RECT& o = c->GetRect();
            // The strict comparisons leave out controls that merely touch this one's top or bottom
            // edge.
            if (o.top < rc.bottom && o.bottom > rc.top && o.left >= rc.right) {
                right = std::min(right, o.left - 2);
            }
        }
        // Never less than the control's own edge: with a right edge of 110, a neighbour starting
        // at 150 gives 148, but one starting at 111 would give 109 and is raised to 110.
        return std::max(right, rc.right);
    }

    // Disabled wins over pressed, and pressed over hovered.
    D3DCOLOR FaceColor(CDXUTControl& c, bool pressed) {
        if (!c.GetEnabled()) {
            return kFaceDisabled;
        }
        if (pressed) {
            return kFacePressed;
        }
        return c.IsMouseOver() ? kFaceHover : kFace;
    }

    void Button(CDXUTButton& b) {
        const RECT rc = Screen(b.GetRect());
        CDXUTElement* e = b.GetElement(0);
        // Texture slot 0 means the built-in face. An image that could not be loaded ends up there
        // too, so the button stays visible.
        const std::string* file = e && e->iTexture != 0 ? dlg.GetTexture(e->iTexture) : nullptr;
        const SlotTexture* tex = file ? LoadSlotTexture(r.Device(), *file) : nullptr;
        if (tex) {
            // The element's rectangle of the slot's image, darker while pressed or disabled.
            const float w = static_cast<float>(tex->width), h = static_cast<float>(tex->height);
            const RECT& t = e->rcTexture;
            D3DCOLOR tint = e->TextureColor;
            if (b.IsPressed() || !b.GetEnabled()) {
                // Halves red, green and blue and keeps alpha. The mask removes the bit that the
                // shift carries over from the neighbouring channel: 0xFF804020 becomes 0xFF402010.
                tint = (tint & 0xFF000000u) | ((tint >> 1) & 0x007F7F7Fu);
            }
            // Texture coordinates are fractions of the image, so pixels 0 to 64 of a 256-wide
            // image become 0 to 0.25. Just the GL name is recorded here; the texture must live
            // until the batch is flushed.
            dl->AddImage(
                reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->texture->GLName())),
                ImVec2(float(rc.left), float(rc.top)), ImVec2(float(rc.right), float(rc.bottom)),
                ImVec2(t.left / w, t.top / h), ImVec2(t.right / w, t.bottom / h), ToImColor(tint));
        } else {
            Fill(rc, FaceColor(b, b.IsPressed()));
            Frame(rc, b.HasFocus() ? 0xFFFFFFFF : kBorder);
        }
        Line(b, e, b.GetTextString(), rc, e ? e->dwTextFormat : DT_CENTER | DT_VCENTER,
             rc.right - rc.left - 4);
    }

    void Check(CDXUTCheckBox& c, bool radio) {
        const RECT rc = Screen(c.GetRect());
        // The box is 8 less than the control's height, kept between 6 and 16: a height of 20 gives
        // 12, 40 gives 16, and 10 gives 6.
        const int box = std::max(6, std::min(c.GetHeight(), 24) - 8);
        const int bx = rc.left + 2;
        const int by = (rc.top + rc.bottom - box) / 2;
        const D3DCOLOR face = FaceColor(c, c.IsPressed());
        if (radio) {
            const ImVec2 centre(float(bx) + box * 0.5f, float(by) + box * 0.5f);
            dl->AddCircleFilled(centre, box * 0.5f, ToImColor(face), 16);
            dl->AddCircle(centre, box * 0.5f, ToImColor(kBorder), 16);
            if (c.GetChecked()) {
                dl->AddCircleFilled(centre, box * 0.25f, ToImColor(kMark), 12);
            }
        } else {
            const RECT b{bx, by, bx + box, by + box};
            Fill(b, face);
            Frame(b, kBorder);
            if (c.GetChecked()) {
                const float s = static_cast<float>(box);
                const ImVec2 p1(bx + s * 0.2f, by + s * 0.5f), p2(bx + s * 0.42f, by + s * 0.75f),
                    p3(bx + s * 0.8f, by + s * 0.25f);
                dl->AddLine(p1, p2, ToImColor(kMark), 2.0f);
                dl->AddLine(p2, p3, ToImColor(kMark), 2.0f);
            }
        }
        CDXUTElement* e = c.GetElement(0);
        // The caption may run past the control's own rectangle into the free space on its right.
        // FreeRight answers in dialog coordinates, so ox is added before comparing with rc.
        const int right = std::max(rc.right, FreeRight(c) + ox);
        const RECT text{bx + box + 5, rc.top, right, rc.bottom};
        Line(c, e, c.GetTextString(), text, e ? e->dwTextFormat : DT_LEFT | DT_VCENTER,
             right - text.left);
    }

    // The groove is 4 pixels high and inset at both ends by a quarter of the control's height: 6
    // pixels at a height of 24. The thumb is drawn 3 pixels narrower on each side than the button
    // rectangle the slider reports.
    void Slider(CDXUTSlider& s) {
        const RECT rc = Screen(s.GetRect());
        const int mid = (rc.top + rc.bottom) / 2;
        const int half = std::max(1, s.GetHeight() / 2);
        Fill(RECT{rc.left + half / 2, mid - 2, rc.right - half / 2, mid + 2},
             s.GetEnabled() ? kBoxBack : kFaceDisabled);
        Frame(RECT{rc.left + half / 2, mid - 2, rc.right - half / 2, mid + 2}, kBorder);
        RECT thumb = Screen(s.GetButtonRect());
        thumb.left += 3;
        thumb.right -= 3;
        Fill(thumb, FaceColor(s, s.IsDragging()));
        Frame(thumb, s.HasFocus() ? 0xFFFFFFFF : kBorder);
    }

    // Draws the closed part alone; RenderDialog adds the list later. While the list is open the
    // face takes the pressed colour. With no item selected, the text is left out.
    void Combo(CDXUTComboBox& c) {
        const RECT rc = Screen(c.GetRect());
        Fill(rc, FaceColor(c, c.IsOpened()));
        Frame(rc, c.HasFocus() ? 0xFFFFFFFF : kBorder);
        const int arrow = std::min(c.GetHeight(), 20);
        const float ax = float(rc.right - arrow / 2 - 3), ay = float(rc.top + rc.bottom) * 0.5f;
        dl->AddTriangleFilled(ImVec2(ax - 4, ay - 2), ImVec2(ax + 4, ay - 2), ImVec2(ax, ay + 3),
                              ToImColor(kMark));
        if (DXUTComboBoxItem* item = c.GetSelectedItem()) {
            CDXUTElement* e = c.GetElement(0);
            Text(c, e, item->strText, RECT{rc.left + 4, rc.top, rc.right - arrow, rc.bottom},
                 DT_LEFT | DT_VCENTER);
        }
    }

    void ComboDropdown(CDXUTComboBox& c) {
        const RECT drop = Screen(c.GetDropdownRect());
        Fill(drop, 0xF0283250);
        Frame(drop, kBorder);
        const int ih = c.GetItemHeight();
        dl->PushClipRect(ImVec2(float(drop.left), float(drop.top)),
                         ImVec2(float(drop.right), float(drop.bottom)), true);
        int y = drop.top;
        // Starts at the scroll position and stops at the first row below the box; a row that is
        // partly inside is cut by the clip rectangle. The highlight follows the focused index, not
        // the chosen item.
        for (UINT i = static_cast<UINT>(c.GetScrollPos()); i < c.GetNumItems() && y < drop.bottom;
             ++i) {
            const RECT row{drop.left + 1, y, drop.right - 1, y + ih};
            if (static_cast<int>(i) == c.GetFocusedIndex()) {
                Fill(row, kSelection);
            }
            Text(c, c.GetElement(1), c.GetItem(i)->strText,
                 RECT{row.left + 4, row.top, row.right, row.bottom}, DT_LEFT | DT_VCENTER);
            y += ih;
        }
        dl->PopClipRect();
    }

    void List(CDXUTListBox& l) {
        const RECT rc = Screen(l.GetRect());
        Fill(rc, kBoxBack);
        Frame(rc, l.HasFocus() ? 0xFFFFFFFF : kBorder);
        const int ih = l.GetItemHeight();
        dl->PushClipRect(ImVec2(float(rc.left), float(rc.top)),
                         ImVec2(float(rc.right), float(rc.bottom)), true);
        int y = rc.top + 2;
        for (int i = l.GetScrollPos(); i < l.GetSize() && y < rc.bottom; ++i) {
            const RECT row{rc.left + 2, y, rc.right - 2, y + ih};
            // Each row carries its own flag, so several can be highlighted at once, unlike in the
            // combo box's list.
            if (l.GetItem(i)->bSelected) {
                Fill(row, kSelection);
            }
            Text(l, l.GetElement(0), l.GetItem(i)->strText,
                 RECT{row.left + 3, row.top, row.right, row.bottom}, DT_LEFT | DT_VCENTER);
            y += ih;
        }
        dl->PopClipRect();
    }

    void Edit(CDXUTEditBox& ed) {
        const RECT rc = Screen(ed.GetRect());
        Fill(rc, ed.GetEnabled() ? kEditBack : kFaceDisabled);
        Frame(rc, ed.HasFocus() ? 0xFF3C78F0 : kBorder);
        const int border = ed.GetBorderWidth();
        const RECT inner{rc.left + border, rc.top, rc.right - border, rc.bottom};
        dl->PushClipRect(ImVec2(float(inner.left), float(rc.top)),
                         ImVec2(float(inner.right), float(rc.bottom)), true);
        CDXUTElement* e = ed.GetElement(0);
        Text(ed, e, ed.GetTextString(), inner, DT_LEFT | DT_VCENTER);
        // The caret shows for the first 0.6 of each second of DXUTGetTime, and just while the box
        // has the focus.
        if (ed.HasFocus() && std::fmod(DXUTGetTime(), 1.0) < 0.6) {
            float size = 14;
            ImFont* f = FontOf(e, size);
            int w = 0, h = 0;
            // Measures the text before the caret to find its x, which matches because the text is
            // drawn left-aligned from the same edge with the same font.
            GuiRenderer::MeasureText(f, size,
                                     std::string_view(ed.GetTextString())
                                         .substr(0, static_cast<std::size_t>(ed.GetCaret())),
                                     w, h);
            // The half pixel puts the one-pixel line on the middle of a pixel column instead of
            // between two.
            const float x = float(inner.left + w) + 0.5f;
            const float mid = float(rc.top + rc.bottom) * 0.5f;
            dl->AddLine(ImVec2(x, mid - size * 0.5f), ImVec2(x, mid + size * 0.5f),
                        ToImColor(0xFF101010), 1.0f);
        }
        dl->PopClipRect();
    }
};

} // namespace

// Paints the caption, then the background, then the visible controls in index order, so later ones
// cover earlier ones. A minimized dialog shows nothing but its caption, if that is enabled. The
// float argument is not used.
HRESULT GuiRenderer::RenderDialog(CDXUTDialog& dialog, float) {
    if (!BeginBatch()) {
        return S_OK; // no device: nothing to draw on
    }
    ImDrawList* dl = DrawList();
    const POINT loc = dialog.GetLocation();
    const int top = dialog.GetClientTop();
    DialogPainter painter{*this, dl, dialog, loc.x, loc.y + top};
    if (dialog.IsCaptionEnabled()) {
        const RECT cap{loc.x, loc.y, loc.x + dialog.GetWidth(), loc.y + dialog.GetCaptionHeight()};
        painter.Fill(cap, kCaption);
        float size = 14;
        ImFont* f = painter.FontOf(nullptr, size);
        const std::string text =
            std::string(dialog.GetCaptionText()) + (dialog.GetMinimized() ? " (show)" : "");
        DrawText(f, size, text, RECT{cap.left + 5, cap.top, cap.right - 5, cap.bottom},
                 DT_LEFT | DT_VCENTER, kCaptionText);
    }
    if (!dialog.GetMinimized()) {
        D3DCOLOR bg[4];
        dialog.GetBackgroundColors(bg);
        const ImVec2 a(float(loc.x), float(loc.y + top));
        const ImVec2 b(float(loc.x + dialog.GetWidth()), float(loc.y + top + dialog.GetHeight()));
        // ImGui takes the corners clockwise from the top left, whereas the array runs top left,
        // top right, bottom left, bottom right; hence 3 before 2.
        dl->AddRectFilledMultiColor(a, b, ToImColor(bg[0]), ToImColor(bg[1]), ToImColor(bg[3]),
                                    ToImColor(bg[2]));
        CDXUTComboBox* opened = nullptr;
        for (UINT i = 0; i < dialog.GetNumControls(); ++i) {
            CDXUTControl* c = dialog.GetControlByIndex(i);
            if (!c->GetVisible()) {
                continue;
            }
            // The casts rely on the type tag matching the object's class, so a new control type
            // needs its own case here; without one it is not drawn.
            switch (c->GetType()) {
            case DXUT_CONTROL_STATIC: {
                painter.Label(*static_cast<CDXUTStatic*>(c));
                break;
            }
            case DXUT_CONTROL_BUTTON:
                painter.Button(*static_cast<CDXUTButton*>(c));
                break;
            case DXUT_CONTROL_CHECKBOX:
                painter.Check(*static_cast<CDXUTCheckBox*>(c), false);
                break;
            case DXUT_CONTROL_RADIOBUTTON:
                painter.Check(*static_cast<CDXUTCheckBox*>(c), true);
                break;
            case DXUT_CONTROL_SLIDER:
                painter.Slider(*static_cast<CDXUTSlider*>(c));
                break;
            case DXUT_CONTROL_COMBOBOX: {
                auto* cb = static_cast<CDXUTComboBox*>(c);
                painter.Combo(*cb);
                if (cb->IsOpened()) {
                    opened = cb;
                }
                break;
            }
            case DXUT_CONTROL_LISTBOX:
                painter.List(*static_cast<CDXUTListBox*>(c));
                break;
            case DXUT_CONTROL_EDITBOX:
                painter.Edit(*static_cast<CDXUTEditBox*>(c));
                break;
            }
        }
        // Drawn after the other controls, since the list hangs over those that come later in the
        // order. If several boxes were open, the last one would be shown.
        if (opened) {
            painter.ComboDropdown(*opened);
        }
    }
    EndBatch();
    return S_OK;
}

} // namespace framework
