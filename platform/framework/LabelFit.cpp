#include "platform/framework/LabelFit.h"

#include <algorithm>
#include <cmath>

namespace framework {

LabelFit FitLabel(float textWidth, float size, const RECT& rc, int freeRight) {
    LabelFit fit;
    fit.size = size;
    const float width = float(rc.right - rc.left);
    const float height = float(rc.bottom - rc.top);
    if (!(size > 0.0f) || !(textWidth > width) || width <= 0.0f || 2.0f * size <= height) {
        return fit; // fits, or the rectangle takes the wrapped lines
    }
    fit.singleLine = true;
    fit.clipRight = std::max(freeRight, rc.right);
    const float room = float(fit.clipRight - rc.left);
    if (textWidth > room) {
        // Narrowed to the room, whole pixels of font size so that glyphs stay crisp.
        fit.size = std::max(std::floor(size * room / textWidth), std::ceil(size * kMinLabelScale));
        fit.size = std::min(fit.size, size);
    }
    return fit;
}

} // namespace framework
