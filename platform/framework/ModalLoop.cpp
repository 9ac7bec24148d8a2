/*
 * Runs a nested event loop for windows the program draws itself, and offers the shapes and text to
 * draw them with. Each pass drains SDL's queue through TranslateSdlEvent into ToHandler, which
 * forwards to the handler in g_onMessage, then calls the frame function and presents. The drawing
 * functions go through GuiRenderer batches.
 */
#include "platform/framework/ModalLoop.h"

#include "platform/framework/DXUT.h"
#include "platform/framework/GuiRenderer.h"
#include "platform/framework/SdlInput.h"
#include "platform/gfx/Device.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <imgui.h>

namespace framework {

namespace {
// Points at the caller's function object, which outlives the loop because RunModalLoop holds it by
// reference until it returns.
const std::function<void(UINT, WPARAM, LPARAM)>* g_onMessage = nullptr;

// TranslateSdlEvent takes a plain function pointer, which cannot capture, so the handler is
// reached through g_onMessage. With an empty handler the messages are dropped.
void ToHandler(UINT msg, WPARAM wp, LPARAM lp) {
    if (g_onMessage && *g_onMessage) {
        (*g_onMessage)(msg, wp, lp);
    }
}
} // namespace

HRESULT RunModalLoop(const std::function<void(UINT, WPARAM, LPARAM)>& onMessage,
                     const std::function<bool(float)>& onFrame) {
    SDL_Window* window = SdlWindow();
    gfx::Device* device = DXUTGetD3DDevice();
    if (!window || !device || IsHeadless() || !onFrame) {
        return E_NOTIMPL;
    }
    GuiRenderer::Instance().FlushOpenBatch();
    // Kept so that a modal loop started from inside another one hands messages back to the outer
    // handler when it ends.
    const auto* previous = g_onMessage;
    g_onMessage = &onMessage;
    Uint64 last = SDL_GetPerformanceCounter();
    bool running = true;
    while (running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            TranslateSdlEvent(e, &ToHandler);
        }
        const Uint64 now = SDL_GetPerformanceCounter();
        const float elapsed =
            static_cast<float>(now - last) / static_cast<float>(SDL_GetPerformanceFrequency());
        last = now;
        // A false result ends the loop only after this last frame has been flushed and presented.
        running = onFrame(elapsed);
        GuiRenderer::Instance().FlushOpenBatch();
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        // A drawable size of zero is raised to 1, so Present gets at least 1 by 1.
        device->Present(static_cast<std::uint32_t>(std::max(1, w)),
                        static_cast<std::uint32_t>(std::max(1, h)));
        SDL_GL_SwapWindow(window);
    }
    g_onMessage = previous;
    return S_OK;
}

ShapeBatch::ShapeBatch() : m_open(GuiRenderer::Instance().BeginBatch()) {}

// Ends only a batch that the constructor managed to begin, keeping the Begin and End calls paired.
ShapeBatch::~ShapeBatch() {
    if (m_open) {
        GuiRenderer::Instance().EndBatch();
    }
}

void FillRect(const RECT& rc, D3DCOLOR color) {
    GuiRenderer& r = GuiRenderer::Instance();
    if (!r.BeginBatch()) {
        return;
    }
    r.DrawList()->AddRectFilled(ImVec2(float(rc.left), float(rc.top)),
                                ImVec2(float(rc.right), float(rc.bottom)), ToImColor(color));
    r.EndBatch();
}

void FrameRect(const RECT& rc, D3DCOLOR color) {
    GuiRenderer& r = GuiRenderer::Instance();
    if (!r.BeginBatch()) {
        return;
    }
    r.DrawList()->AddRect(ImVec2(float(rc.left), float(rc.top)),
                          ImVec2(float(rc.right), float(rc.bottom)), ToImColor(color));
    r.EndBatch();
}

void DrawText(std::string_view text, const RECT& rc, DWORD format, D3DCOLOR color,
              int pixelHeight) {
    GuiRenderer& r = GuiRenderer::Instance();
    if (!r.BeginBatch()) {
        return;
    }
    r.DrawText(r.GetFont("Arial", pixelHeight, 400), static_cast<float>(pixelHeight), text, rc,
               format, color);
    r.EndBatch();
}

} // namespace framework
