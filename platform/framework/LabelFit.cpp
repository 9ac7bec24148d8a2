/*
 * Chooses between a label's own format and a single clipped line, then shrinks the font in whole
 * pixels when that line is still too wide.
 */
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
    fit.size = FittedTextSize(textWidth, size, float(fit.clipRight - rc.left));
    return fit;
}

float FittedTextSize(float textWidth, float size, float room) {
    if (!(textWidth > room) || !(size > 0.0f)) {
        return size;
    }
    const float narrowed = room > 0.0f ? std::floor(size * room / textWidth) : 0.0f;
    // For size 16 and text 200 wide, room 180 gives floor(14.4) = 14; room 100 gives 8, raised to
    // the minimum 12.
    return std::min(size, std::max(narrowed, std::ceil(size * kMinLabelScale)));
}

} // namespace framework
