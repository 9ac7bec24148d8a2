#pragma once
// How a word-wrapped label draws when its text does not fit its rectangle. The dialog tables
// give labels one line of height above the control they name, so a second line would run over
// that control. Such a label draws on one line instead: at its own size when the free room to
// its right (up to the next control on its line or the dialog's edge) takes the text, otherwise
// narrowed to that room down to kMinLabelScale of its size, and clipped there in any case.
// Buttons and check boxes narrow their one line of text the same way.
#include "platform/framework/WindowMessages.h"

namespace framework {

inline constexpr float kMinLabelScale = 0.75f;

struct LabelFit {
    bool singleLine = false; ///< false: draw as the format says
    float size = 0.0f;       ///< the font's pixel size to draw with
    int clipRight = 0;       ///< the right edge of the clip rectangle (when single-line)
};

/// The font size at which one line `textWidth` wide at `size` fits `room`: `size` when it does,
/// else narrowed in whole pixels (so that glyphs stay crisp), not below kMinLabelScale of `size`.
float FittedTextSize(float textWidth, float size, float room);

/// `textWidth`: the text's width on one line at `size`; `rc`: the label's rectangle;
/// `freeRight`: where the room to the label's right ends (at least rc.right). Labels that fit
/// their width, or whose rectangle has room for a second line, keep their format.
LabelFit FitLabel(float textWidth, float size, const RECT& rc, int freeRight);

} // namespace framework
