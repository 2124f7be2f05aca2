// The text button.
#include "mui/MuiButton.h"

#include "base/GdiPlusUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "mui/MuiBase.h"

#include <cmath>
#include <cstdlib>

using namespace Gdiplus;

namespace mui {

Button::Button(const wchar_t* s, Style* def, Style* mouseOver) {
    wantedInputBits = WantsMouseOverBit | WantsMouseClickBit | WantsMouseMoveBit;
    // SetStyles runs before SetText because SetText measures at once with cachedStyle.
    SetStyles(def, mouseOver);
    SetText(s);
}

Button::~Button() {
    free(text);
}

void Button::SetStyles(Style* def, Style* mouseOver) {
    styleDefault = def;
    styleMouseOver = mouseOver;
    ApplyStyle(IsMouseOver() ? styleMouseOver : styleDefault);
}

void Button::SetText(const wchar_t* s) {
    text::ReplaceWithCopyW(&text, s);
    RecalculateSize(true);
}

void Button::RecalculateSize(bool repaintIfSizeDidntChange) {
    Size prev = desiredSize;
    ResolvedStyle* s = cachedStyle;
    textWidth = 0;
    // May return null when no font can be made; GetFontHeight then gives 0 and the text is not
    // measured.
    CachedFont* font = FindOrCreateFont(s->fontName, s->fontSize, s->fontWeight);
    float lineHeight = 0;
    {
        ScopedMeasureGraphics g;
        lineHeight = GetFontHeight(font, g.Get());
        if (text && *text && font) {
            RectF bbox = MeasureTextExact(nullptr, g.Get(), font->font, text, (int)text::LenW(text));
            // Rounded up so the text is never clipped, e.g. a width of 41.2 becomes 42.
            textWidth = (int)ceilf(bbox.Width);
            // A box more than one pixel taller than the font height is logged and used instead,
            // e.g. lineHeight 18.0 and bbox 19.5 give a height of ceil(19.5) = 20.
            if (bbox.Height > lineHeight + 1) {
                char* utf8 = text::WideToUtf8(text);
                char* fontName = text::WideToUtf8(s->fontName);
                CrashLogF("fontDy=%.2f, bbox.Height=%.2f, diff=%.2f (should be > 0) font: %s, text='%s'", lineHeight,
                          bbox.Height, lineHeight - bbox.Height, fontName, utf8);
                free(fontName);
                free(utf8);
                lineHeight = bbox.Height;
            }
        }
    }
    // borderWidth is indexed top, right, bottom, left, as Paint uses [3] for x and [0] for y; e.g.
    // borders of 1, padding of 4 and textWidth 42 give dx = 2 + 8 + 42 = 52.
    desiredSize.dx = (int)(s->borderWidth[3] + s->borderWidth[1]) + s->padding.right + s->padding.left + textWidth;
    desiredSize.dy =
        (int)(s->borderWidth[0] + s->borderWidth[2]) + s->padding.bottom + s->padding.top + (int)ceilf(lineHeight);
    // An unchanged size needs only a repaint; a changed one needs a new layout from the parent.
    if (prev == desiredSize) {
        if (repaintIfSizeDidntChange) {
            InvalidateControl(this);
        }
    } else {
        InvalidateControlLayout(this);
    }
}

// The available size is ignored; the size is fixed by the text and the style.
Size Button::Measure(const Size) {
    return desiredSize;
}

void Button::Paint(Graphics* gfx, int offX, int offY) {
    ResolvedStyle* s = cachedStyle;
    Rect r(offX, offY, pos.dx, pos.dy);
    gfx->FillRectangle(BrushForFill(s->bgColor, r), r);
    DrawBorder(gfx, r, s);
    if (!text || !*text) {
        return;
    }
    // Example: pos.dx 60, padding 4 + 4 and textWidth 42 give freeWidth 10, so centred text starts
    // at x = 5.
    int freeWidth = pos.dx - s->padding.right - s->padding.left - textWidth;
    int x = 0;
    if (s->textAlign == AlignLeft) {
        x = 0;
    } else if (s->textAlign == AlignRight) {
        x = freeWidth;
    } else {
        x = freeWidth / 2;
    }
    // The same cached font that RecalculateSize measured with, because the style fields are the
    // same.
    CachedFont* font = FindOrCreateFont(s->fontName, s->fontSize, s->fontWeight);
    if (!font) {
        return;
    }
    PointF at((REAL)(offX + s->padding.left + (int)s->borderWidth[3] + x),
              (REAL)(offY + (int)s->borderWidth[0] + s->padding.top));
    // A layout of zero width and height lets GDI+ draw without wrapping or clipping, starting at
    // the point.
    RectF layout(at.X, at.Y, 0, 0);
    // The typographic format it was measured with: the text starts where
    // its measured box starts, so centring and right alignment hold.
    GdipDrawString(gfx->native, text, (INT)text::LenW(text), font->font->native, &layout,
                   StringFormat::GenericTypographic()->native, BrushForFill(s->color, r)->native);
}

void Button::OnMouseEnter() {
    Control::OnMouseEnter();
    // Size is recomputed only when ApplyStyle returns true, because a hover style may change the
    // font or padding.
    if (ApplyStyle(styleMouseOver)) {
        RecalculateSize(true);
    }
}

void Button::OnMouseLeave() {
    Control::OnMouseLeave();
    if (ApplyStyle(styleDefault)) {
        RecalculateSize(true);
    }
}

}  // namespace mui
