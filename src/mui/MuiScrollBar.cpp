// The thin progress bar.
#include "mui/MuiButton.h"

#include <algorithm>

using namespace Gdiplus;

namespace mui {

// Hovering shows the bar onOverDy pixels high, otherwise inactiveDy; the control asks for
// mouse-over and click input.
ScrollBar::ScrollBar(int onOverDy, int inactiveDy) : onOverDy(onOverDy), inactiveDy(inactiveDy) {
    wantedInputBits = WantsMouseOverBit | WantsMouseClickBit;
}

Size ScrollBar::Measure(const Size availableSize) {
    // Takes the full available width and the taller of the two heights, capped by the available
    // height: onOverDy 5, inactiveDy 2 and 100x3 available give 100x3.
    int dy = std::min(std::max(onOverDy, inactiveDy), availableSize.dy);
    desiredSize = Size(availableSize.dx, dy);
    return desiredSize;
}

void ScrollBar::Paint(Graphics* gfx, int offX, int offY) {
    ResolvedStyle* s = cachedStyle;
    int dy = IsMouseOver() ? onOverDy : inactiveDy;
    // The bar sits on the control's bottom edge: with pos.dy 5 the 2-pixel inactive bar starts at
    // offY+3, the 5-pixel hovered one at offY.
    Rect r(offX, offY + pos.dy - dy, pos.dx, dy);
    gfx->FillRectangle(BrushForFill(s->bgColor, r), r);
    int filled = (int)(filledPerc * (float)pos.dx);
    if (filled != 0) {
        Rect f(r.X, r.Y, filled, dy);
        gfx->FillRectangle(BrushForFill(s->color, f), f);
    }
}

void ScrollBar::OnMouseEnter() {
    // Hovering changes the painting only when the two heights differ.
    if (onOverDy != inactiveDy) {
        InvalidateControl(this);
    }
}

void ScrollBar::OnMouseLeave() {
    if (onOverDy != inactiveDy) {
        InvalidateControl(this);
    }
}

void ScrollBar::SetFilled(float perc) {
    int prev = (int)(filledPerc * (float)pos.dx);
    filledPerc = perc;
    // Repaints only when the filled width in whole pixels changes: with pos.dx 100, going from
    // 0.501 to 0.509 stays at 50 and paints nothing.
    if ((int)(perc * (float)pos.dx) != prev) {
        InvalidateControl(this);
    }
}

}  // namespace mui
