// GDI+ text measuring and small painting routines; see GdiPlusUtil.h.

#include "base/GdiPlusUtil.h"

#include "base/GrowArray.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <mutex>

using namespace Gdiplus;

// Resolves both defaults and hands on. A length of -1 with a null string becomes 0, and both
// measuring routines answer that with an all-zero box.
RectF MeasureText(int len, const WCHAR* s, RectF* out, Graphics* g, Font* f, TextMeasureAlgorithm algo) {
    if (len == -1) {
        len = s ? (int)wcslen(s) : 0;
    }
    if (!algo) {
        algo = MeasureTextExact;
    }
    return algo(out, g, f, s, len);
}

RectF MeasureTextExact(RectF* out, Graphics* g, Font* f, const WCHAR* s, int len) {
    RectF bbox;
    // A missing argument or empty text leaves bbox all zero, and that zero box is still written to
    // *out.
    if (len > 0 && s && g && f) {
        // GenericTypographic drops the default padding around text. Adding MeasureTrailingSpaces
        // keeps trailing blanks in the width, which that format otherwise leaves out.
        StringFormat sf(StringFormat::GenericTypographic());
        sf.SetFormatFlags(sf.GetFormatFlags() | StringFormatFlagsMeasureTrailingSpaces);
        CharacterRange range(0, len);
        sf.SetMeasurableCharacterRanges(1, &range);
        // One character range covering the whole string yields one region, whose bounds are the
        // text's box. If the measuring call fails, the box stays zero.
        Region r;
        RectF layout(0, 0, 0, 0);
        GpRegion* regions[1] = {r.native};
        if (GdipMeasureCharacterRanges(g->native, s, len, f->native, layout, sf.native, 1, regions) == Ok) {
            GdipGetRegionBounds(r.native, g->native, &bbox);
        }
        // Only a measured, non-zero width is padded. For example, 10 characters widen the box by
        // 10 × 0.2 + 1 = 3.
        if (bbox.Width != 0) {
            bbox.Width += len * 0.2f + 1;
        }
    }
    if (out) {
        *out = bbox;
    }
    return bbox;
}

namespace {

// False whenever suffix is longer than s, so the pointer arithmetic never steps before s.
bool EndsWith(const WCHAR* s, const WCHAR* suffix) {
    size_t n = wcslen(s), m = wcslen(suffix);
    return n >= m && wcscmp(s + n - m, suffix) == 0;
}

// Any italic font counts as fixed width, so MeasureTextFast leaves its width uncorrected. Upright
// fonts are judged by face name alone.
bool IsFixedWidth(const LOGFONTW& lf) {
    if (lf.lfItalic) {
        return true;
    }
    const WCHAR* name = lf.lfFaceName;
    return wcscmp(name, L"Courier New") == 0 || wcsstr(name, L"Consol") != nullptr || EndsWith(name, L"Mono") ||
           EndsWith(name, L"Typewriter");
}

// Fonts seen by MeasureTextFast and whether each is fixed width; entries
// stay for the life of the process. A font object's address can be taken by
// a later, different font once the first is deleted, so an entry is found by
// what the decision rests on (face name and italic), not by the address.
// Ebook text is measured on the UI thread and on the formatting thread, so
// the lists are locked.
struct FixedWidthCache {
    std::mutex lock;
    GrowArray<WCHAR*> faces;  // face name, then 1 or 0 for italic
    GrowArray<bool> fixed;
    ~FixedWidthCache() = delete;
};

// Allocated once and, with the destructor deleted, never destroyed, so the cache stays usable
// until the process ends. The function-local static is initialized only once, even when both
// threads call in.
FixedWidthCache& Cache() {
    static FixedWidthCache* cache = new FixedWidthCache();
    return *cache;
}

bool FixedWidthOf(Graphics* g, Font* f) {
    LOGFONTW lf{};
    // Failing to read the font's LOGFONT counts as fixed width, so the width stays as
    // MeasureString gave it.
    if (GdipGetLogFontW(f->native, g->native, &lf) != Ok) {
        return true;
    }
    // Forcing a terminator at LF_FACESIZE - 1 bounds n to 31, so name, slant digit and terminator
    // fit the LF_FACESIZE + 1 key. For example, upright "Arial" becomes "Arial0".
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    WCHAR key[LF_FACESIZE + 1];
    size_t n = wcslen(lf.lfFaceName);
    wmemcpy(key, lf.lfFaceName, n);
    key[n] = lf.lfItalic ? L'1' : L'0';
    key[n + 1] = 0;
    FixedWidthCache& c = Cache();
    // Lookup and insertion happen under one lock, so two threads deciding the same font add only
    // one entry.
    std::lock_guard<std::mutex> guard(c.lock);
    for (size_t i = 0; i < c.faces.Len(); i++) {
        if (wcscmp(c.faces.At(i), key) == 0) {
            return c.fixed.At(i);
        }
    }
    bool fixed = IsFixedWidth(lf);
    // When the copy cannot be allocated, the answer is still returned but not remembered, and the
    // next call decides again.
    WCHAR* copy = (WCHAR*)malloc((n + 2) * sizeof(WCHAR));
    if (copy) {
        wmemcpy(copy, key, n + 2);
        c.faces.Append(copy);
        c.fixed.Append(fixed);
    }
    return fixed;
}

}  // namespace

RectF MeasureTextFast(RectF* out, Graphics* g, Font* f, const WCHAR* s, int len) {
    RectF bbox;
    if (g && f && s && len > 0) {
        RectF layout(0, 0, 0, 0);
        GdipMeasureString(g->native, s, len, f->native, &layout, nullptr, &bbox, nullptr, nullptr);
        // For "Illit" measured at width 100: narrow = 0.1 + 0.2 + 0.2 + 0.2 + 0.1 = 0.8, so the
        // width becomes (1 − 0.8/5) × 0.99 × 100 ≈ 83.2. Text without any listed letter still
        // shrinks by 1%.
        if (!FixedWidthOf(g, f)) {
            float narrow = 0;
            for (int i = 0; i < len; i++) {
                switch (s[i]) {
                case L'!':
                case L',':
                case L'.':
                case L'I':
                case L'f':
                case L't':
                    narrow += 0.1f;
                    break;
                case L'i':
                case L'l':
                    narrow += 0.2f;
                    break;
                default:
                    break;
                }
            }
            bbox.Width = (1 - narrow / len) * 0.99f * bbox.Width;
        }
        bbox.Height = bbox.Height * 0.95f;
    }
    if (out) {
        *out = bbox;
    }
    return bbox;
}

void PaintCloseButton(HWND hwnd, HDC hdc, RECT rcItem) {
    int x = std::min(rcItem.left, rcItem.right), y = std::min(rcItem.top, rcItem.bottom);
    int w = std::abs(rcItem.right - rcItem.left), h = std::abs(rcItem.bottom - rcItem.top);
    WCHAR text[4] = {};
    GetWindowTextW(hwnd, text, 4);
    // The window text is read up to three characters; anything but exactly "1" draws the plain
    // state.
    bool hot = wcscmp(text, L"1") == 0;

    Graphics g(hdc);
    g.SetCompositingQuality(CompositingQualityHighQuality);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetPageUnit(UnitPixel);

    SolidBrush bg(Color(0xFFC7E3F8));
    g.FillRectangle(&bg, (REAL)(x - 1), (REAL)(y - 1), (REAL)(w + 2), (REAL)(h + 2));
    if (hot) {
        SolidBrush disc(Color(0xFFC13535));
        g.FillEllipse(&disc, (REAL)x, (REAL)y, (REAL)(w - 2), (REAL)(h - 2));
    }
    Pen pen(Color(hot ? 0xFFF9EBEB : 0xFFA0A0A0), 2);
    // The hot cross spans from 4 to h − 6 instead of 5 to h − 5, one pixel more at the top and one
    // less at the bottom.
    REAL top = hot ? 4.0f : 5.0f;
    REAL bottom = hot ? (REAL)(h - 6) : (REAL)(h - 5);
    g.DrawLine(&pen, 4.0f, top, (REAL)(w - 6), bottom);
    g.DrawLine(&pen, (REAL)(w - 6), top, 4.0f, bottom);
}

BOOL FillGradientV(COLORREF colBottom, COLORREF colTop, HDC hdc, int left, int top, int right, int bottom) {
    TRIVERTEX v[2] = {};
    v[0].x = left;
    v[0].y = top;
    // TRIVERTEX channels are 16 bits wide. Shifting the 8-bit value into the high byte turns, for
    // example, 200 into 51200.
    v[0].Red = (COLOR16)(GetRValue(colTop) << 8);
    v[0].Green = (COLOR16)(GetGValue(colTop) << 8);
    v[0].Blue = (COLOR16)(GetBValue(colTop) << 8);
    v[1].x = right;
    v[1].y = bottom;
    v[1].Red = (COLOR16)(GetRValue(colBottom) << 8);
    v[1].Green = (COLOR16)(GetGValue(colBottom) << 8);
    v[1].Blue = (COLOR16)(GetBValue(colBottom) << 8);
    // Spans vertex 0 (top-left, colTop) to vertex 1 (bottom-right, colBottom).
    GRADIENT_RECT rect = {0, 1};
    return GradientFill(hdc, v, 2, &rect, 1, GRADIENT_FILL_RECT_V);
}

bool GetIconSize(SIZE* size, HICON icon) {
    ICONINFO info{};
    // A null size fails before the icon is read, so no bitmaps are created.
    if (!size || !GetIconInfo(icon, &info)) {
        return false;
    }
    BITMAP bm{};
    if (info.hbmColor) {
        GetObjectW(info.hbmColor, sizeof(bm), &bm);
        size->cx = bm.bmWidth;
        size->cy = bm.bmHeight;
    } else {
        // A monochrome icon's mask stacks its AND and XOR masks, so the mask is twice the icon's
        // height.
        GetObjectW(info.hbmMask, sizeof(bm), &bm);
        size->cx = bm.bmWidth;
        size->cy = bm.bmHeight / 2;
    }
    // GetIconInfo hands the caller new bitmaps; each one present is deleted before returning.
    if (info.hbmColor) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask) {
        DeleteObject(info.hbmMask);
    }
    return true;
}
