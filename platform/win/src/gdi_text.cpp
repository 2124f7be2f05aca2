// GDI fonts and text over the layer's text engine (the same shaping and
// glyphs as GDI+): font creation and metrics, extents, TextOut/ExtTextOut
// and DrawText's formatting.
#include "gdi_dc.h"
#include "text_engine.h"

#include "win/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

using namespace gdi::detail;

namespace gdi::detail {

// What a logical font resolves to: a face of the text engine at an em size,
// and its metrics in whole pixels as GDI reports them.
class FontData {
  public:
    // The engine face that shaping and metrics use. It stays empty when neither the requested face
    // nor kDefaultFace is found, and then every metric below keeps its zero default.
    textengine::FaceRef face;
    // Bold and italic bits, taken from lfWeight and lfItalic in Resolve and passed to both
    // FindFace and Shape.
    int style = 0;
    // The em size in pixels that glyphs are shaped at; Resolve derives it from lfHeight.
    double em = 0;
    // Filled by FindFace with the name of the face actually found, which can be the fallback face.
    std::wstring faceName;
    // Ascent and descent are rounded separately and height is their sum, so height can differ by
    // one pixel from the rounded unscaled cell height.
    LONG ascent = 0;
    LONG descent = 0;
    LONG height = 0;
    LONG internalLeading = 0;
    LONG externalLeading = 0;
    LONG aveCharWidth = 0;
    LONG maxCharWidth = 0;
    // Pixels below the baseline, kept at 1 or more; DrawLine adds it to the baseline's y.
    LONG underlinePos = 0;
    LONG underlineThickness = 1;
    // Pixels above the baseline; DrawLine subtracts it from the baseline's y.
    LONG strikeoutPos = 0;
};

// The Font owns its resolved data, which Resolve builds at most once.
Font::~Font() {
    delete data;
}

}  // namespace gdi::detail

namespace {

// The face the layer falls back to when a face name is not installed: the
// UI face, as Windows substitutes its default font.
constexpr const wchar_t* kDefaultFace = L"MS Shell Dlg";
// The cell height of lfHeight 0.
constexpr double kDefaultCellHeight = 16;

// Gives null for handles GetObjectType does not recognise, so every entry point can reject them
// with ERROR_INVALID_PARAMETER.
DeviceContext* DC(HDC dc) {
    return GetObjectType(dc) ? AsDC(dc) : nullptr;
}

// Resolves a logical font lazily, on its first use, and caches the result in f->data so later
// calls return the same FontData. The static mutex keeps two threads that reach the same stock
// font from both building it.
FontData* Resolve(Font* f) {
    // Stock fonts are shared by the DCs of every thread.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (f->data) {
        return f->data;
    }
    auto* d = new FontData();
    const LOGFONTW& lf = f->lf;
    // The name may fill all LF_FACESIZE characters with no terminator, so its length is bounded.
    std::wstring name(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
    // Weights from FW_SEMIBOLD (600) up count as bold, so FW_MEDIUM (500) draws regular.
    d->style = (lf.lfWeight >= FW_SEMIBOLD ? textengine::kBold : 0) | (lf.lfItalic ? textengine::kItalic : 0);
    if (!name.empty()) {
        d->face = textengine::FindFace(name, d->style, &d->faceName);
    }
    // An empty name, or one FindFace cannot match, falls back to the UI face.
    if (!d->face) {
        d->face = textengine::FindFace(kDefaultFace, d->style, &d->faceName);
    }
    if (d->face) {
        const textengine::FaceMetrics& m = d->face->Metrics();
        // Clamped to 1 so a face that reports zeros cannot cause a division by zero below.
        double upem = std::max(m.unitsPerEm, 1);
        double cell = std::max(m.cellAscent + m.cellDescent, 1);
        // A negative lfHeight gives the em (character) height directly. A positive one gives the
        // cell height, which is converted to an em by the face's ratio of units per em to cell
        // units. Example: lfHeight 24, unitsPerEm 2048 and a cell of 2400 units give an em of 24 ×
        // 2048 / 2400 ≈ 20.48 pixels.
        if (lf.lfHeight < 0) {
            d->em = -(double)lf.lfHeight;
        } else {
            // lfHeight 0 asks for a default cell of kDefaultCellHeight pixels.
            double h = lf.lfHeight > 0 ? lf.lfHeight : kDefaultCellHeight;
            d->em = h * upem / cell;
        }
        // Pixels per font unit; in the example above, 20.48 / 2048 = 0.01.
        double scale = d->em / upem;
        d->ascent = std::lround(m.cellAscent * scale);
        d->descent = std::lround(m.cellDescent * scale);
        d->height = d->ascent + d->descent;
        // Internal leading is the part of the cell above the em. It is clamped at 0 because
        // rounding can leave the cell one pixel short of the em.
        d->internalLeading = std::max<LONG>(0, d->height - std::lround(d->em));
        // Extra line spacing beyond the cell, never negative.
        d->externalLeading = std::max<LONG>(0, std::lround(m.lineSpacing * scale) - d->height);
        d->aveCharWidth = std::lround(m.averageCharWidth * scale);
        d->maxCharWidth = std::lround(m.maxAdvance * scale);
        // Both the underline position and its thickness are kept at 1 pixel or more, so a rule
        // always shows.
        d->underlinePos = std::max<LONG>(1, std::lround(m.underlinePosition * scale));
        d->underlineThickness = std::max<LONG>(1, std::lround(m.underlineThickness * scale));
        d->strikeoutPos = std::lround(m.strikeoutPosition * scale);
    }
    f->data = d;
    return d;
}

// Returns null when the DC's selected object is not a Font; callers treat that as invalid input.
FontData* FontOf(DeviceContext* d) {
    auto* f = dynamic_cast<Font*>(d->font);
    return f ? Resolve(f) : nullptr;
}

// Shapes a run into a layout. With no face or no text it returns an empty layout that still
// carries the em size, so widths come out as 0 instead of failing.
textengine::Layout Shape(FontData* f, const wchar_t* text, size_t len, bool rtl) {
    if (!f->face || len == 0) {
        textengine::Layout empty;
        empty.emSize = f->em;
        return empty;
    }
    return textengine::Shape(f->face, f->style, f->em, text, len,
                             rtl ? textengine::Direction::RightToLeft : textengine::Direction::LeftToRight);
}

// The advance width of a run, rounded to whole pixels as GDI extents are.
LONG Width(FontData* f, const wchar_t* text, size_t len, bool rtl = false) {
    return std::lround(Shape(f, text, len, rtl).width);
}

// Draws one line with its cell's top-left at (x, top): the background when
// opaque, the glyphs, the font's underline and strike-out, and the
// underlined characters of "&" prefixes.
void DrawLine(DeviceContext* d, FontData* f, const textengine::Layout& layout, double x, double top, bool opaque,
              const std::vector<size_t>& underlined, bool glyphs = true) {
    cairo_t* cr = d->Cairo();
    auto* font = static_cast<Font*>(d->font);
    // Rounded so that the background and the font's rules cover the same whole-pixel span that
    // Width reports.
    double width = std::lround(layout.width);
    if (opaque) {
        SetColor(cr, d->bkColor);
        // The background covers the full cell, ascent plus descent, not just the ink.
        cairo_rectangle(cr, x, top, width, f->height);
        cairo_fill(cr);
    }
    SetColor(cr, d->textColor);
    if (glyphs) {
        // Glyphs are placed by their baseline, which lies ascent pixels below the cell top.
        textengine::Draw(cr, layout, x, top + f->ascent);
    }
    double base = top + f->ascent;
    // Anti-aliasing is turned off only for the rules, so they land on whole pixels; the save and
    // restore keep the caller's setting for later drawing.
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    if (glyphs && font->lf.lfUnderline) {
        cairo_rectangle(cr, x, base + f->underlinePos, width, f->underlineThickness);
    }
    if (glyphs && font->lf.lfStrikeOut) {
        cairo_rectangle(cr, x, base - f->strikeoutPos, width, f->underlineThickness);
    }
    for (size_t i : underlined) {
        // One character can map to several spans of the layout. Each span is widened outward to
        // whole pixels and kept at least one pixel wide.
        for (auto& span : textengine::RangeExtents(layout, i, i + 1)) {
            double l = std::floor(x + span.first), r = std::ceil(x + span.second);
            cairo_rectangle(cr, l, base + f->underlinePos, std::max(1.0, r - l), f->underlineThickness);
        }
    }
    // Every rule added above is filled in one pass with the text colour; when there are no rules
    // the path is empty and nothing is drawn.
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

// Returns a new Font holding a copy of the LOGFONTW; the face is resolved later, when the font is
// first used on a DC.
HFONT CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LOGFONTW copy = *lf;
    // Forces a terminator into the last slot so later reads of the name stay inside the array.
    copy.lfFaceName[LF_FACESIZE - 1] = 0;
    return new Font(copy);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
    // Zero-initialised, so fields not set below stay 0 and the face name is always terminated.
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = (BYTE)italic;
    lf.lfUnderline = (BYTE)underline;
    lf.lfStrikeOut = (BYTE)strikeOut;
    lf.lfCharSet = (BYTE)charSet;
    lf.lfOutPrecision = (BYTE)outPrecision;
    lf.lfClipPrecision = (BYTE)clipPrecision;
    lf.lfQuality = (BYTE)quality;
    lf.lfPitchAndFamily = (BYTE)pitchAndFamily;
    // Copies at most LF_FACESIZE - 1 characters and cuts a longer name. A null faceName leaves the
    // name empty, which resolves to the default face.
    for (int i = 0; faceName && faceName[i] && i < LF_FACESIZE - 1; i++) {
        lf.lfFaceName[i] = faceName[i];
    }
    return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm) {
    DeviceContext* d = DC(dc);
    FontData* f = d ? FontOf(d) : nullptr;
    if (!f || !tm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reads the flags that FontData does not carry; FontOf has already checked that the selected
    // object is a Font.
    const LOGFONTW& lf = static_cast<Font*>(d->font)->lf;
    *tm = TEXTMETRICW{};
    tm->tmHeight = f->height;
    tm->tmAscent = f->ascent;
    tm->tmDescent = f->descent;
    tm->tmInternalLeading = f->internalLeading;
    tm->tmExternalLeading = f->externalLeading;
    tm->tmAveCharWidth = f->aveCharWidth;
    tm->tmMaxCharWidth = f->maxCharWidth;
    // lfWeight 0 (FW_DONTCARE) is reported as FW_NORMAL.
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = d->Dpi();
    tm->tmDigitizedAspectY = d->Dpi();
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = lf.lfItalic ? 1 : 0;
    tm->tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    bool fixed = f->face && f->face->IsFixedPitch();
    // In GDI the TMPF_FIXED_PITCH bit marks a variable-pitch font, so it is set when the face is
    // not fixed pitch. The family bits come from the upper nibble of lfPitchAndFamily.
    tm->tmPitchAndFamily = (BYTE)((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_TRUETYPE | (lf.lfPitchAndFamily & 0xF0));
    tm->tmCharSet = lf.lfCharSet;
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
    DeviceContext* d = DC(dc);
    FontData* f = d ? FontOf(d) : nullptr;
    // Null text is allowed only with length 0, which measures width 0 at the font's height.
    if (!f || !size || length < 0 || (!text && length > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Extents are always shaped left to right, and the height is the cell height whatever the
    // text.
    size->cx = Width(f, text, (size_t)length);
    size->cy = f->height;
    return TRUE;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const int* dx) {
    DeviceContext* d = DC(dc);
    FontData* f = d ? FontOf(d) : nullptr;
    if (!f || (!text && length > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Right-to-left shaping is chosen by either the call's option or the DC's text alignment.
    bool rtl = (options & ETO_RTLREADING) || (d->textAlign & TA_RTLREADING);
    textengine::Layout layout = Shape(f, text, length, rtl);
    double width = std::lround(layout.width);
    // With a dx array the run's width is the sum of the given advances, not the shaped width. That
    // width drives both the alignment and the update of the current position.
    if (dx) {
        width = 0;
        for (UINT i = 0; i < length; i++) {
            width += dx[i];
        }
    }
    // With TA_UPDATECP the DC's current position replaces the given point.
    if (d->textAlign & TA_UPDATECP) {
        x = d->position.x;
        y = d->position.y;
    }
    double left = x;
    // TA_LEFT, TA_RIGHT and TA_CENTER share these bits (0, 2 and 6), so masking with TA_CENTER
    // picks one of them. Example: a run 41 wide centred at x 100 starts at 100 - 20 = 80.
    switch (d->textAlign & TA_CENTER) {
        case TA_CENTER:
            left = x - std::floor(width / 2);
            break;
        case TA_RIGHT:
            left = x - width;
            break;
    }
    double top = y;
    // TA_BASELINE (24) contains the TA_BOTTOM bit (8), so it must be tested as a whole before
    // TA_BOTTOM alone. TA_TOP leaves top at y.
    if ((d->textAlign & TA_BASELINE) == TA_BASELINE) {
        top = y - f->ascent;
    } else if (d->textAlign & TA_BOTTOM) {
        top = y - f->height;
    }
    cairo_t* cr = d->BeginDraw();
    // The clip for ETO_CLIPPED is undone by the matching restore, so it does not outlast the call.
    cairo_save(cr);
    // The rectangle is filled before the clip is set, and its fill does not depend on where the
    // text lies.
    if (rect && (options & ETO_OPAQUE)) {
        SetColor(cr, d->bkColor);
        cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_fill(cr);
    }
    if (rect && (options & ETO_CLIPPED)) {
        cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_clip(cr);
    }
    // Without a rectangle, ETO_OPAQUE fills the text's own cell instead.
    bool opaque = d->bkMode == OPAQUE || ((options & ETO_OPAQUE) && !rect);
    if (!dx) {
        DrawLine(d, f, layout, left, top, opaque, {});
    } else {
        // The background is filled once for the whole run. Each character is then drawn alone at
        // its pen position with no background of its own.
        if (opaque) {
            SetColor(cr, d->bkColor);
            cairo_rectangle(cr, left, top, width, f->height);
            cairo_fill(cr);
        }
        double pen = left;
        for (UINT i = 0; i < length; i++) {
            // Each character is shaped on its own, so shaping across characters, such as ligatures
            // and joining, does not apply in this mode.
            textengine::Layout one = Shape(f, text + i, 1, rtl);
            DrawLine(d, f, one, pen, top, false, {});
            pen += dx[i];
        }
    }
    cairo_restore(cr);
    d->EndDraw();
    if (d->textAlign & TA_UPDATECP) {
        // Only x advances, by the run's width measured from the original x, not from the aligned
        // left edge.
        d->position.x = (LONG)std::lround(x + width);
    }
    return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
    // Checked here because the cast to UINT would turn a negative length into a huge one.
    if (length < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutW(dc, x, y, 0, nullptr, text, (UINT)length, nullptr);
}

// ---------------------------------------------------------------- DrawText

namespace {

// One paragraph or line of DrawText: its text after prefix removal, the offsets in that text of
// the characters to underline, and its measured width in pixels.
struct Line {
    std::wstring text;
    std::vector<size_t> underlined;  // characters of "&" prefixes
    LONG width = 0;
};

// Three characters long; the size() - 3 in Ellipsize depends on that.
const wchar_t kEllipsis[] = L"...";

// The longest head of `text` that fits with `tail` after it into `width`.
std::wstring FitWithEllipsis(FontData* f, const std::wstring& head, const std::wstring& tail, LONG width,
                             bool rtl) {
    // Binary search over how many head characters to keep. lo always fits (or is 0), hi is the
    // upper bound, and mid rounds up so the loop ends. If no characters fit, the result is the
    // bare ellipsis plus the tail, which can still be wider than width.
    size_t lo = 0, hi = head.size();
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        std::wstring t = head.substr(0, mid) + kEllipsis + tail;
        if (Width(f, t.data(), t.size(), rtl) <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return head.substr(0, lo) + kEllipsis + tail;
}

void Ellipsize(FontData* f, Line& line, LONG width, UINT format, bool rtl) {
    // A line that fits keeps its text, width and underlines.
    if (line.width <= width) {
        return;
    }
    if (format & DT_PATH_ELLIPSIS) {
        // The last path separator splits the head from the tail. The tail keeps its separator and
        // is not cut on this first try: "C:\dir\file.txt" keeps "\file.txt" and shortens "C:\dir".
        size_t sep = line.text.find_last_of(L"\\/");
        // sep > 0 excludes a text whose only separator is its first character; such lines fall
        // through to the word or end ellipsis below.
        if (sep != std::wstring::npos && sep > 0) {
            std::wstring tail = line.text.substr(sep);
            std::wstring t = FitWithEllipsis(f, line.text.substr(0, sep), tail, width, rtl);
            if (Width(f, t.data(), t.size(), rtl) > width) {
                // Even the last part is too long: it loses its end instead.
                t = FitWithEllipsis(f, std::wstring(kEllipsis) + tail, L"", width, rtl);
            }
            line.text = t;
            // Cutting the middle moves characters, so prefix underlines are dropped.
            line.underlined.clear();
            line.width = Width(f, line.text.data(), line.text.size(), rtl);
            return;
        }
    }
    if (format & DT_WORD_ELLIPSIS) {
        // Whole words where possible.
        std::wstring t = FitWithEllipsis(f, line.text, L"", width, rtl);
        // The number of characters of line.text kept before the ellipsis.
        size_t kept = t.size() - 3;
        size_t space = line.text.find_last_of(L' ', kept);
        // When the cut falls inside a word (the next character is not a space), the line is cut
        // back to the last space at or before the cut, so only whole words remain. A line with no
        // earlier space keeps the cut inside the word.
        if (kept < line.text.size() && line.text[kept] != L' ' && space != std::wstring::npos && space > 0) {
            t = line.text.substr(0, space) + kEllipsis;
        }
        line.text = t;
    } else {
        line.text = FitWithEllipsis(f, line.text, L"", width, rtl);
    }
    // Underlines survive only on characters still in the head; any offset from the ellipsis onward
    // is removed.
    size_t kept = line.text.size() - 3;
    line.underlined.erase(std::remove_if(line.underlined.begin(), line.underlined.end(),
                                         [&](size_t i) { return i >= kept; }),
                          line.underlined.end());
    line.width = Width(f, line.text.data(), line.text.size(), rtl);
}

// Splits a paragraph into lines no wider than `width`, breaking after runs
// of spaces; a word longer than the line stays whole.
void Wrap(FontData* f, const Line& para, LONG width, bool rtl, std::vector<Line>* out) {
    // Each pass takes one line starting at start. measure trims trailing spaces, so they never
    // count against the width.
    const std::wstring& s = para.text;
    size_t start = 0;
    while (true) {
        size_t end = s.size();
        auto measure = [&](size_t e) {
            size_t t = e;
            while (t > start && s[t - 1] == L' ') {
                t--;
            }
            return Width(f, s.data() + start, t - start, rtl);
        };
        // When the rest of the paragraph fits, it becomes the last line.
        if (measure(end) > width) {
            // The last break point that still fits, else the first one.
            size_t best = std::wstring::npos, first = std::wstring::npos;
            for (size_t i = start; i < s.size(); i++) {
                // A break point lies just after the last space of a run of spaces.
                if (s[i] == L' ' && (i + 1 == s.size() || s[i + 1] != L' ')) {
                    size_t candidate = i + 1;
                    if (first == std::wstring::npos) {
                        first = candidate;
                    }
                    // Widths only grow with the candidate, so the first break that overflows ends
                    // the search.
                    if (measure(candidate) <= width) {
                        best = candidate;
                    } else {
                        break;
                    }
                }
            }
            if (best != std::wstring::npos) {
                end = best;
            } else if (first != std::wstring::npos) {
                end = first;
            }
        }
        Line line;
        // Trailing spaces are left out of the line's text but still consumed, so the next line
        // starts at the next word.
        size_t visible = end;
        while (visible > start && s[visible - 1] == L' ') {
            visible--;
        }
        line.text = s.substr(start, visible - start);
        // Underline offsets are rebased from the paragraph to the line; underlines that fall on
        // dropped spaces are lost.
        for (size_t u : para.underlined) {
            if (u >= start && u < visible) {
                line.underlined.push_back(u - start);
            }
        }
        out->push_back(line);
        // An empty paragraph still yields one empty line, so blank lines keep their height.
        if (end >= s.size()) {
            break;
        }
        start = end;
    }
}

}  // namespace

// Returns the height of the text in pixels, or 0 on failure.
int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format) {
    DeviceContext* d = DC(dc);
    FontData* f = d ? FontOf(d) : nullptr;
    if (!f || !rect || (!text && length != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means the text is null-terminated.
    size_t n = length < 0 ? wcslen(text) : (size_t)length;
    bool rtl = (format & DT_RTLREADING) != 0;
    bool single = (format & DT_SINGLELINE) != 0;

    // Prefixes: "&x" underlines x, "&&" is "&".
    std::wstring clean;
    std::vector<size_t> underlined;
    for (size_t i = 0; i < n; i++) {
        wchar_t c = text[i];
        // A "&" as the last character is kept as it is. "&&" always yields one "&" with no
        // underline. With DT_HIDEPREFIX the "&" is removed but nothing is underlined.
        if (!(format & DT_NOPREFIX) && c == L'&' && i + 1 < n) {
            i++;
            c = text[i];
            if (c != L'&' && !(format & DT_HIDEPREFIX)) {
                // These are offsets into clean, the text after prefix removal.
                underlined.push_back(clean.size());
            }
        }
        clean += c;
    }

    // Paragraphs at line breaks (none on a single line).
    std::vector<Line> paras;
    Line current;
    for (size_t i = 0; i < clean.size(); i++) {
        wchar_t c = clean[i];
        bool isBreak = c == L'\n' || c == L'\r';
        // With DT_SINGLELINE, line breaks are drawn as spaces instead of starting a new paragraph.
        if (isBreak && !single) {
            paras.push_back(current);
            current = Line();
            // "\r\n" counts as one break; a lone "\r" or "\n" is one break as well.
            if (c == L'\r' && i + 1 < clean.size() && clean[i + 1] == L'\n') {
                i++;
            }
            continue;
        }
        if (isBreak) {
            c = L' ';
        }
        if (c == L'\t' && (format & DT_EXPANDTABS)) {
            // Tab stops fall every 8 characters of the paragraph. Example: after 3 characters a
            // tab adds 5 spaces; after 8 characters it adds 8.
            size_t spaces = 8 - current.text.size() % 8;
            current.text.append(spaces, L' ');
            continue;
        }
        if (c < 0x20) {
            c = L' ';  // other control characters take a space, not a box
        }
        // Maps underline offsets from clean to the paragraph's text, since tab expansion can shift
        // them.
        if (std::find(underlined.begin(), underlined.end(), i) != underlined.end()) {
            current.underlined.push_back(current.text.size());
        }
        current.text += c;
    }
    paras.push_back(current);

    LONG boxWidth = rect->right - rect->left;
    std::vector<Line> lines;
    for (Line& p : paras) {
        // Single lines are never wrapped. Other lines keep their full width and are ellipsized or
        // clipped.
        if ((format & DT_WORDBREAK) && !single) {
            Wrap(f, p, boxWidth, rtl, &lines);
        } else {
            lines.push_back(p);
        }
    }
    LONG maxWidth = 0;
    for (Line& l : lines) {
        l.width = Width(f, l.text.data(), l.text.size(), rtl);
        // The ellipsis applies to each line after wrapping.
        if (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) {
            Ellipsize(f, l, boxWidth, format, rtl);
        }
        maxWidth = std::max(maxWidth, l.width);
    }
    // DT_EXTERNALLEADING adds the font's external leading between lines.
    LONG lineHeight = f->height + ((format & DT_EXTERNALLEADING) ? f->externalLeading : 0);
    LONG total = lineHeight * (LONG)lines.size();

    LONG top = rect->top;
    if (single && (format & DT_VCENTER)) {
        // Vertical centring and bottom alignment apply only to single lines. Example: rect top 0,
        // bottom 30 and a line height of 16 give top (0 + 30 - 16) / 2 = 7.
        top = (rect->top + rect->bottom - lineHeight) / 2;
    } else if (single && (format & DT_BOTTOM)) {
        top = rect->bottom - lineHeight;
    }
    // With vertical alignment, the result is measured from rect->top to the bottom of the text; in
    // the example above that is 7 + 16 = 23.
    int result = (single && (format & (DT_VCENTER | DT_BOTTOM))) ? (int)(top + total - rect->top) : (int)total;

    // DT_CALCRECT only measures. The rectangle is sized to the widest line and to all lines, and
    // the plain total is returned.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + maxWidth;
        rect->bottom = rect->top + total;
        return total;
    }

    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    if (!(format & DT_NOCLIP)) {
        cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_clip(cr);
    }
    LONG y = top;
    for (const Line& l : lines) {
        LONG x = rect->left;
        if (format & DT_CENTER) {
            x = rect->left + (boxWidth - l.width) / 2;
        } else if (format & DT_RIGHT) {
            x = rect->right - l.width;
        }
        textengine::Layout layout = Shape(f, l.text.data(), l.text.size(), rtl);
        // DT_PREFIXONLY draws only the prefix underlines, not the glyphs or the font's rules.
        DrawLine(d, f, layout, x, y, d->bkMode == OPAQUE, l.underlined, !(format & DT_PREFIXONLY));
        y += lineHeight;
    }
    cairo_restore(cr);
    d->EndDraw();
    return result;
}

// Starts the text engine's warm-up in the background, ahead of the first text call.
void GdiWarmUpText() {
    textengine::WarmUpInBackground();
}
