// Text measuring with GDI+ for the ebook layout (an exact measure through
// character ranges and a fast estimate from MeasureString), and three small
// painting routines: the owner-drawn close button, a vertical two-colour
// gradient and the size of an icon.
#pragma once

#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/window.h"

// A measuring routine: writes the text's bounding box to *out (when given)
// and returns it.
typedef Gdiplus::RectF (*TextMeasureAlgorithm)(Gdiplus::RectF* out, Gdiplus::Graphics* g, Gdiplus::Font* f,
                                               const WCHAR* s, int len);

// The bounding box of s measured with `algo` (MeasureTextExact when null);
// a length of -1 measures up to the terminating zero.
Gdiplus::RectF MeasureText(int len, const WCHAR* s, Gdiplus::RectF* out, Gdiplus::Graphics* g, Gdiplus::Font* f,
                           TextMeasureAlgorithm algo = nullptr);

// Through character ranges with the generic typographic format, trailing
// blanks included; a non-zero width grows by len × 0.2 + 1.
Gdiplus::RectF MeasureTextExact(Gdiplus::RectF* out, Gdiplus::Graphics* g, Gdiplus::Font* f, const WCHAR* s,
                                int len);

// MeasureString's box corrected towards the exact measure: proportional
// fonts get narrower by the share of narrow letters, every height × 0.95.
// Whether a font counts as fixed width is decided once per face name and
// slant.
Gdiplus::RectF MeasureTextFast(Gdiplus::RectF* out, Gdiplus::Graphics* g, Gdiplus::Font* f, const WCHAR* s,
                               int len);

// Paints an owner-drawn close button into its DC: "hot" (a red disc under a
// light cross) while the button's window text is "1", else a grey cross.
void PaintCloseButton(HWND hwnd, HDC hdc, RECT rcItem);

// Fills the rectangle with a vertical gradient from colTop at the top to
// colBottom at the bottom; GradientFill's result.
BOOL FillGradientV(COLORREF colBottom, COLORREF colTop, HDC hdc, int left, int top, int right, int bottom);

// The icon's size: its colour bitmap's, or for a monochrome icon its mask's
// width and half its height. False when the icon cannot be read.
bool GetIconSize(SIZE* size, HICON icon);
