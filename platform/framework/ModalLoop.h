#pragma once
// Modal windows that the program draws itself (a palette editor, for example): a nested loop on
// the main thread that hands window messages to the program's own handler instead of the main
// message chain, lets it draw a frame into the back buffer and shows it, until it is done.
// Plain shapes and text to draw with are here too.
#include "platform/framework/WindowMessages.h"
#include "platform/os/Result.h"

#include <functional>
#include <string_view>

namespace framework {

/// Runs until `onFrame` returns false. Each iteration delivers the pending input as messages to
/// `onMessage` (closing the window arrives as WM_CLOSE), then calls `onFrame` with the elapsed
/// seconds (it draws into the back buffer; what it does not draw keeps the last picture) and
/// presents. In headless runs nobody could answer, so it returns E_NOTIMPL at once without
/// calling either function.
HRESULT RunModalLoop(const std::function<void(UINT, WPARAM, LPARAM)>& onMessage,
                     const std::function<bool(float)>& onFrame);

/// Shapes in back-buffer pixels (right and bottom exclusive), drawn over the current picture.
void FillRect(const RECT& rc, D3DCOLOR color);
void FrameRect(const RECT& rc, D3DCOLOR color);
/// Gathers the shapes and text drawn during its lifetime into one batch, drawn when it ends
/// (without one, every shape is drawn on its own).
class ShapeBatch {
public:
    ShapeBatch();
    ~ShapeBatch();
    ShapeBatch(const ShapeBatch&) = delete;
    ShapeBatch& operator=(const ShapeBatch&) = delete;

private:
    bool m_open;
};

/// Text in the dialog face ("Arial") at a pixel height, with a DT_* format.
void DrawText(std::string_view text, const RECT& rc, DWORD format, D3DCOLOR color,
              int pixelHeight = 14);

} // namespace framework
