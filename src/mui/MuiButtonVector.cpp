// The button drawn from a vector path.
#include "mui/MuiButton.h"

#include "mui/MuiBase.h"

using namespace Gdiplus;

namespace mui {

ButtonVector::ButtonVector() {
    // Same input as Button: hover, click and move.
    wantedInputBits = WantsMouseOverBit | WantsMouseClickBit | WantsMouseMoveBit;
}

ButtonVector::ButtonVector(GraphicsPath* gp) : ButtonVector() {
    SetGraphicsPath(gp);
}

ButtonVector::~ButtonVector() {
    delete graphicsPath;
}

void ButtonVector::SetGraphicsPath(GraphicsPath* gp) {
    // The control owns the path; the old one is deleted and the new one is deleted in the
    // destructor.
    delete graphicsPath;
    graphicsPath = gp;
    RecalculateSize(true);
}

void ButtonVector::SetStyles(Style* def, Style* mouseOver) {
    styleDefault = def;
    styleMouseOver = mouseOver;
    ApplyStyle(IsMouseOver() ? styleMouseOver : styleDefault);
    // Unlike Button, this always recomputes after applying a style, since the stroke width changes
    // the path bounds.
    RecalculateSize(true);
}

namespace {

RectF PathBounds(GraphicsPath* gp, ResolvedStyle* s) {
    RectF bbox;
    if (!gp) {
        return bbox;
    }
    // With a stroke, the bounds include the pen width as an inset-aligned pen with miter limit 1
    // would draw it; without a stroke, the bare path bounds are used.
    if (s->strokeWidth != 0) {
        Pen pen(BrushForFill(s->stroke, RectF()), s->strokeWidth);
        pen.SetMiterLimit(1.f);
        pen.SetAlignment(PenAlignmentInset);
        gp->GetBounds(&bbox, nullptr, &pen);
    } else {
        gp->GetBounds(&bbox);
    }
    return bbox;
}

}  // namespace

void ButtonVector::RecalculateSize(bool repaintIfSizeDidntChange) {
    Size prev = desiredSize;
    ResolvedStyle* s = cachedStyle;
    RectF bbox = PathBounds(graphicsPath, s);
    // The bounds are truncated, not rounded up, e.g. a width of 20.7 adds 20.
    desiredSize.dx =
        (int)(s->borderWidth[3] + s->borderWidth[1]) + s->padding.right + s->padding.left + (int)bbox.Width;
    desiredSize.dy =
        (int)(s->borderWidth[0] + s->borderWidth[2]) + s->padding.bottom + s->padding.top + (int)bbox.Height;
    if (prev == desiredSize) {
        if (repaintIfSizeDidntChange) {
            InvalidateControl(this);
        }
    } else {
        InvalidateControlLayout(this);
    }
}

Size ButtonVector::Measure(const Size) {
    return desiredSize;
}

void ButtonVector::Paint(Graphics* gfx, int offX, int offY) {
    ResolvedStyle* s = cachedStyle;
    Rect r(offX, offY, pos.dx, pos.dy);
    gfx->FillRectangle(BrushForFill(s->bgColor, r), r);
    DrawBorder(gfx, r, s);
    if (!graphicsPath) {
        return;
    }
    int contentDx = pos.dx - s->padding.right - (int)(s->borderWidth[3] + s->borderWidth[1]) - s->padding.left;
    int contentDy = pos.dy - s->padding.bottom - (int)(s->borderWidth[0] + s->borderWidth[2]) - s->padding.top;
    RectF bbox = PathBounds(graphicsPath, s);
    // containerPoint places a point inside the content box, and elementPoint is the matching point
    // of the path's box; e.g. contentDx 40, bbox width 20 and both 0.5 give 20 - 10 = 10.
    int x = offX + (int)s->borderWidth[3] + s->padding.left + (int)((float)contentDx * s->horizAlign.containerPoint) -
            (int)(bbox.Width * s->horizAlign.elementPoint) + (int)bbox.X;
    int y = offY + (int)s->borderWidth[0] + s->padding.top + (int)((float)contentDy * s->vertAlign.containerPoint) -
            (int)(bbox.Height * s->vertAlign.elementPoint) + (int)bbox.Y;
    // The translation is undone with Restore so that later painting on the same Graphics is not
    // shifted.
    GraphicsState state = gfx->Save();
    gfx->TranslateTransform((REAL)x, (REAL)y);
    // The brush area starts at the origin because the transform has already moved it to x, y.
    RectF area(0, 0, bbox.Width, bbox.Height);
    gfx->FillPath(BrushForFill(s->fill, area), graphicsPath);
    if (s->strokeWidth != 0) {
        Pen pen(BrushForFill(s->stroke, area), s->strokeWidth);
        gfx->DrawPath(&pen, graphicsPath);
    }
    gfx->Restore(state);
}

void ButtonVector::OnMouseEnter() {
    Control::OnMouseEnter();
    if (ApplyStyle(styleMouseOver)) {
        RecalculateSize(true);
    }
}

void ButtonVector::OnMouseLeave() {
    Control::OnMouseLeave();
    if (ApplyStyle(styleDefault)) {
        RecalculateSize(true);
    }
}

}  // namespace mui
