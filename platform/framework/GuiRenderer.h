#pragma once
// Draws the GUI and text with Dear ImGui draw lists straight into the device's back buffer.
//
// Orientation: the device runs with glClipControl(GL_UPPER_LEFT), so clip y = +1 is memory row
// 0, the top of the picture. ImGui's GL3 backend sees GL_UPPER_LEFT and swaps its projection
// (and computes scissors) for a default framebuffer whose row 0 is the bottom of the screen; in
// our back buffer that comes out upside down but self-consistent. So we mirror the finished
// draw data vertically (vertex y and clip rectangles, y -> H - y) before handing it to the
// backend: the picture is then upright and scissors clip the right rows. The clip origin is
// never switched.
//
// Every dialog and text block is drawn as one short ImGui frame (NewFrame .. Render) at the
// moment the program draws it, so it lands in the right place among the device's draws.
#include "platform/framework/WindowMessages.h"
#include "platform/os/Result.h"

#include <string>
#include <string_view>

struct ImFont;
struct ImDrawList;
struct ImDrawData;
class CDXUTDialog;

namespace gfx {
class Device;
}

namespace framework {

class GuiRenderer {
public:
    static GuiRenderer& Instance();

    /// Sets up ImGui's GL objects on the device's context (idempotent).
    HRESULT OnCreateDevice(gfx::Device* pDevice);
    void OnDestroyDevice();
    bool IsReady() const { return m_pDevice != nullptr; }
    gfx::Device* Device() const { return m_pDevice; }

    /// The ImGui font for a face ("Arial" etc.; weight >= 600 is bold) at a pixel height; fonts
    /// not yet in the atlas are added at the next frame (null until then when a frame is open).
    ImFont* GetFont(std::string_view face, int pixelHeight, int weight);

    /// Opens (nesting) a batch of drawing; the outermost EndBatch renders it.
    bool BeginBatch();
    void EndBatch();
    /// Draws what an open batch holds now, so that another ImGui frame (a modal window) can run
    /// in between; drawing in the batch goes on in a new frame.
    void FlushOpenBatch();
    /// The draw list of the open batch.
    ImDrawList* DrawList();

    HRESULT RenderDialog(CDXUTDialog& dialog, float fElapsedTime);

    /// Draws text into a rectangle with a DT_* format; returns the height of the text block.
    int DrawText(ImFont* font, float size, std::string_view text, const RECT& rc, DWORD format,
                 D3DCOLOR color);
    /// Width and height of a text block (lines split at '\n').
    static void MeasureText(ImFont* font, float size, std::string_view text, int& width,
                            int& height);

    /// Mirrors draw data vertically about a target height (see the top of this file).
    static void FlipDrawData(ImDrawData* drawData, float height);

private:
    GuiRenderer() = default;
    void EnsureContext();
    void RebuildFontsIfNeeded();
    void Flush();

    gfx::Device* m_pDevice = nullptr;
    bool m_backendReady = false;
    int m_batchDepth = 0;
    bool m_inFrame = false;
};

/// Converts the original's 0xAARRGGBB into ImGui's packed colour.
unsigned ToImColor(D3DCOLOR argb);
/// The TrueType file for a face name and weight: Liberation Sans for "Arial" and unknown faces,
/// DejaVu Sans as the fallback.
std::string FindFontFile(std::string_view face, int weight);

} // namespace framework
