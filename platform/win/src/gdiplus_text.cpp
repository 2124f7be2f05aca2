// GDI+ text: font families (installed and private collections), fonts,
// string formats, and laying out, measuring and drawing strings through the
// layer's text engine.
//
// Layout: lines break at line feeds and, inside a layout rectangle with a
// width, at blanks (or inside a word too long for the line). The generic
// default format keeps a margin of 1/6 em on both sides of each line; the
// generic typographic format keeps none. Trailing blanks count only with
// StringFormatFlagsMeasureTrailingSpaces.

#include "gdiplus_internal.h"

#include "win/file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

using namespace Gdiplus;
using namespace gdiplus_detail;

// Converts a non-world size to pixels at the graphics' vertical dpi (96 when graphics is null),
// then divides by the page scale to get world units; e.g. at 2 pixels per unit, emSize 10 is 20
// pixels and page scale 2 makes it 10.
double GpFont::EmInWorld(const GpGraphics* g) const {
    if (unit == UnitWorld) {
        return emSize;
    }
    double dpi = g ? g->dpiY : 96.0;
    double pixels = emSize * UnitToPixels(unit, dpi);
    return g ? pixels / g->PageScaleY() : pixels;
}

// ------------------------------------------------------------ families

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family) {
    if (!name || !family) {
        return InvalidParameter;
    }
    *family = nullptr;
    // A name missing from the given collection does not fall back to installed fonts.
    if (collection) {
        for (const auto& f : collection->families) {
            if (textengine::SameFamily(f->name, name)) {
                *family = new GpFontFamily(*f);
                return Ok;
            }
        }
        return FontFamilyNotFound;
    }
    std::wstring canonical;
    // The regular face must exist; canonical receives the family name as the engine knows it.
    textengine::FaceRef regular = textengine::FindFace(name, 0, &canonical);
    if (!regular) {
        return FontFamilyNotFound;
    }
    GpFontFamily* f = new GpFontFamily();
    f->name = canonical;
    f->faces[0] = regular;
    f->available = 1;
    // Styles 1 to 3 are bold, italic and bold italic; a synthesized face is still kept for drawing
    // but sets no bit in available.
    for (int style = 1; style < 4; style++) {
        f->faces[style] = textengine::FindFace(name, style);
        if (f->faces[style] && f->faces[style]->Synthesized() == 0) {
            f->available |= 1u << style;
        }
    }
    *family = f;
    return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* family) {
    return FreeObject(family);
}

// Only bold and italic select the bit: FontStyleBold | FontStyleUnderline is 5, and 5 & 3 reads
// bit 1.
GpStatus GdipIsStyleAvailable(const GpFontFamily* family, INT style, BOOL* available) {
    if (!family || !available) {
        return InvalidParameter;
    }
    // A style is there when a face of its own has it, not when it would be
    // synthesized.
    *available = (family->available >> (style & 3)) & 1 ? TRUE : FALSE;
    return Ok;
}

GpStatus GdipNewPrivateFontCollection(GpFontCollection** collection) {
    if (!collection) {
        return InvalidParameter;
    }
    *collection = new GpFontCollection();
    return Ok;
}

// Takes the handle's address so it can null the caller's pointer after freeing.
GpStatus GdipDeletePrivateFontCollection(GpFontCollection** collection) {
    if (!collection || !*collection) {
        return InvalidParameter;
    }
    delete *collection;
    *collection = nullptr;
    return Ok;
}

// Family names and faces share the index i within the file; a face that fails to load is skipped,
// and faces of one family join the same entry by SameFamily.
GpStatus GdipPrivateAddFontFile(GpFontCollection* collection, const WCHAR* path) {
    if (!collection || !path) {
        return InvalidParameter;
    }
    std::string file = WideToOsPath(path);
    std::vector<std::wstring> names = textengine::FamiliesInFile(file);
    if (names.empty()) {
        return FileNotFound;
    }
    for (size_t i = 0; i < names.size(); i++) {
        textengine::FaceRef face = textengine::FaceFromFile(file, (int)i);
        if (!face) {
            continue;
        }
        std::shared_ptr<GpFontFamily> fam;
        // The loop does not stop at a match, so the last matching family is taken.
        for (auto& f : collection->families) {
            if (textengine::SameFamily(f->name, names[i])) {
                fam = f;
            }
        }
        if (!fam) {
            fam = std::make_shared<GpFontFamily>();
            fam->name = names[i];
            collection->families.push_back(fam);
        }
        fam->isPrivate = true;
        int style = (face->IsBold() ? FontStyleBold : 0) | (face->IsItalic() ? FontStyleItalic : 0);
        // The first face of a style stays; a later face of the same style only sets the bit again.
        if (!fam->faces[style]) {
            fam->faces[style] = face;
        }
        fam->available |= 1u << style;
        // e.g. a file with only a bold face sets faces[1] and faces[0] to it and available to
        // binary 10, so GdipCreateFont asking for style 0 gets FontStyleNotFound.
        if (!fam->faces[0]) {
            fam->faces[0] = face;  // a family needs a face for every request
        }
    }
    return Ok;
}

GpStatus GdipGetFontCollectionFamilyCount(GpFontCollection* collection, INT* count) {
    if (!collection || !count) {
        return InvalidParameter;
    }
    *count = (INT)collection->families.size();
    return Ok;
}

// Copies at most wanted families into the caller's array, each a new object the caller deletes;
// wanted 0 copies none and reports 0.
GpStatus GdipGetFontCollectionFamilyList(GpFontCollection* collection, INT wanted, GpFontFamily* families[],
                                         INT* found) {
    if (!collection || !families || !found || wanted < 0) {
        return InvalidParameter;
    }
    INT n = std::min(wanted, (INT)collection->families.size());
    for (INT i = 0; i < n; i++) {
        families[i] = new GpFontFamily(*collection->families[i]);
    }
    *found = n;
    return Ok;
}

// --------------------------------------------------------------- fonts

GpStatus GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
    // !(emSize > 0) rejects NaN as well as zero and negative sizes.
    if (!family || !font || !(emSize > 0) || unit == UnitDisplay) {
        return InvalidParameter;
    }
    // Private families are strict about styles; installed ones take whatever Face returns for the
    // style, synthesized or not.
    if (family->isPrivate && !((family->available >> (style & 3)) & 1)) {
        return FontStyleNotFound;
    }
    GpFont* f = new GpFont();
    // The font keeps its own copy of the family, so deleting the family afterwards leaves the font
    // usable.
    f->family = std::make_shared<GpFontFamily>(*family);
    f->face = family->Face(style);
    f->emSize = emSize;
    f->style = style;
    f->unit = unit;
    *font = f;
    return Ok;
}

GpStatus GdipDeleteFont(GpFont* font) {
    return FreeObject(font);
}

GpStatus GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height) {
    if (!font || !height) {
        return InvalidParameter;
    }
    const textengine::FaceMetrics& m = font->face->Metrics();
    *height = (REAL)(font->EmInWorld(graphics) * m.lineSpacing / m.unitsPerEm);
    return Ok;
}

GpStatus GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* lf) {
    if (!font || !graphics || !lf) {
        return InvalidParameter;
    }
    memset(lf, 0, sizeof(*lf));
    // Multiplying by the page scale undoes EmInWorld's division, giving the em in device pixels.
    double emDevice = font->EmInWorld(graphics) * graphics->PageScaleY();
    // A negative lfHeight asks GDI for the em height rather than the cell height.
    lf->lfHeight = -(LONG)std::lround(emDevice);
    lf->lfWeight = (font->style & FontStyleBold) ? 700 : 400;
    lf->lfItalic = (font->style & FontStyleItalic) ? 1 : 0;
    lf->lfUnderline = (font->style & FontStyleUnderline) ? 1 : 0;
    lf->lfStrikeOut = (font->style & FontStyleStrikeout) ? 1 : 0;
    lf->lfCharSet = 1;  // DEFAULT_CHARSET
    // Truncating to LF_FACESIZE - 1 leaves the memset's zero as terminator.
    size_t n = std::min(font->family->name.size(), (size_t)LF_FACESIZE - 1);
    std::copy(font->family->name.begin(), font->family->name.begin() + (ptrdiff_t)n, lf->lfFaceName);
    return Ok;
}

// ------------------------------------------------------- string formats

GpStatus GdipCreateStringFormat(INT flags, LANGID, GpStringFormat** format) {
    if (!format) {
        return InvalidParameter;
    }
    *format = new GpStringFormat();
    (*format)->flags = flags;
    return Ok;
}

GpStatus GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
    // Typographic turns off the em/6 side margins in LayoutText and trimming.
    GpStatus st = GdipCreateStringFormat(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit |
                                             StringFormatFlagsNoClip,
                                         0, format);
    if (st == Ok) {
        (*format)->typographic = true;
        (*format)->trimming = StringTrimmingNone;
    }
    return st;
}

GpStatus GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone) {
    return CloneObject(format, clone);
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
    return FreeObject(format);
}

GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
    if (!format) {
        return InvalidParameter;
    }
    format->flags = flags;
    return Ok;
}

GpStatus GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags) {
    if (!format || !flags) {
        return InvalidParameter;
    }
    *flags = format->flags;
    return Ok;
}

GpStatus GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT count,
                                                      const CharacterRange* ranges) {
    // Over 32 ranges reports ValueOverflow; any other failed check gives InvalidParameter.
    if (!format || count < 0 || (count > 0 && !ranges) || count > 32) {
        return count > 32 ? ValueOverflow : InvalidParameter;
    }
    format->ranges.assign(ranges, ranges + count);
    return Ok;
}

// --------------------------------------------------------- text layout

namespace {

// One laid-out line: start and length index the whole text, and length leaves out trailing blanks
// that were trimmed.
struct LineBox {
    size_t start = 0;  // in the whole text
    size_t length = 0;
    textengine::Layout layout;
    double x = 0;  // left edge of the glyphs
    double top = 0;
};

struct TextBlock {
    std::vector<LineBox> lines;
    double lineHeight = 0;
    double margin = 0;
    RectF bounds;
};

// Space, tab and ideographic space U+3000.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == 0x3000; }

// Splits the text into paragraphs at line feeds, wraps each to the rectangle's width less the
// margins, shapes each line, then places lines vertically by lineAlign and horizontally by align,
// and gathers the block's bounds.
TextBlock LayoutText(const GpGraphics* g, const WCHAR* text, size_t len, const GpFont* font, const RectF& rect,
                     const GpStringFormat* format) {
    // A null format acts as a default-constructed one, shared by every call.
    static const GpStringFormat kDefault;
    const GpStringFormat& fmt = format ? *format : kDefault;
    TextBlock block;
    double em = font->EmInWorld(g);
    const textengine::FaceMetrics& m = font->face->Metrics();
    block.lineHeight = em * m.lineSpacing / m.unitsPerEm;
    // e.g. em 12 gives a 2-unit margin on each side.
    block.margin = fmt.typographic ? 0 : em / 6;
    bool rtl = (fmt.flags & StringFormatFlagsDirectionRightToLeft) != 0;
    // A zero or negative width means no wrapping at all.
    bool wrap = !(fmt.flags & StringFormatFlagsNoWrap) && rect.Width > 0;
    bool trailing = (fmt.flags & StringFormatFlagsMeasureTrailingSpaces) != 0;
    int style = font->style & 3;
    auto dir = rtl ? textengine::Direction::RightToLeft : textengine::Direction::LeftToRight;
    // With a width below two margins avail goes negative, and each line then holds one character
    // plus any blanks after it.
    double avail = rect.Width - 2 * block.margin;

    auto addLine = [&](size_t start, size_t length) {
        size_t shown = length;
        if (!trailing) {
            while (shown > 0 && IsBlank(text[start + shown - 1])) {
                shown--;
            }
        }
        LineBox line;
        line.start = start;
        line.length = shown;
        // Only the shown characters are shaped, so trimmed blanks add no width.
        line.layout = textengine::Shape(font->face, style, em, text + start, shown, dir);
        block.lines.push_back(std::move(line));
    };

    size_t pos = 0;
    // pos <= len gives text ending in a line feed a final empty line, and empty text one empty
    // line.
    while (pos <= len) {
        size_t end = pos;
        while (end < len && text[end] != L'\n') {
            end++;
        }
        size_t paraEnd = end;
        // A carriage return before the line feed belongs to neither line.
        if (paraEnd > pos && text[paraEnd - 1] == L'\r') {
            paraEnd--;
        }
        if (!wrap || paraEnd == pos) {
            addLine(pos, paraEnd - pos);
        } else {
            // Widths of each character from one shaping of the paragraph.
            textengine::Layout whole =
                textengine::Shape(font->face, style, em, text + pos, paraEnd - pos, dir);
            // Widths go by cluster, the character offset within the paragraph: a glyph covering
            // several characters puts its whole advance on the character at its cluster index.
            std::vector<double> adv(paraEnd - pos, 0.0);
            for (const auto& run : whole.runs) {
                for (const auto& gl : run.glyphs) {
                    if (gl.cluster < adv.size()) {
                        adv[gl.cluster] += gl.advance;
                    }
                }
            }
            size_t lineStart = 0;
            while (lineStart < adv.size()) {
                double w = 0;
                size_t i = lineStart;
                size_t lastBreak = 0;  // index after a blank run; 0: none
                for (; i < adv.size(); i++) {
                    bool blank = IsBlank(text[pos + i]);
                    // Blanks never end a line, so trailing blanks hang past the edge; the first
                    // character of a line always goes in, so every pass advances.
                    if (!blank && w + adv[i] > avail && i > lineStart) {
                        break;
                    }
                    w += adv[i];
                    // A break point is set after the last blank of a run, so the next line starts
                    // at a word.
                    if (blank && (i + 1 >= adv.size() || !IsBlank(text[pos + i + 1]))) {
                        lastBreak = i + 1;
                    }
                }
                size_t lineEnd = i;
                // Breaks after the last blank run when the line has one, else inside the word;
                // e.g. "ab cde" with advances 10 and avail 45 stops at 'd' (i 4) and breaks after
                // the blank (3), giving "ab" and "cde".
                if (i < adv.size() && lastBreak > lineStart) {
                    lineEnd = lastBreak;
                }
                addLine(pos + lineStart, lineEnd - lineStart);
                lineStart = lineEnd;
            }
        }
        // The paragraph that reached the end of the text was the last.
        if (end >= len) {
            break;
        }
        pos = end + 1;
    }

    // Place the lines.
    double total = block.lines.size() * block.lineHeight;
    double top = rect.Y;
    if (fmt.lineAlign == StringAlignmentCenter) {
        // Without a height, centring and far alignment hang the block around or above rect.Y.
        top = rect.Height > 0 ? rect.Y + (rect.Height - total) / 2 : rect.Y - total / 2;
    } else if (fmt.lineAlign == StringAlignmentFar) {
        top = rect.Height > 0 ? rect.Y + rect.Height - total : rect.Y - total;
    }
    StringAlignment align = fmt.align;
    // Right to left swaps near and far; centre stays.
    if (rtl && align != StringAlignmentCenter) {
        align = align == StringAlignmentNear ? StringAlignmentFar : StringAlignmentNear;
    }
    double l = INFINITY, r = -INFINITY;
    for (size_t i = 0; i < block.lines.size(); i++) {
        LineBox& line = block.lines[i];
        double w = line.layout.width;
        if (align == StringAlignmentNear) {
            line.x = rect.X + block.margin;
        } else if (align == StringAlignmentFar) {
            // Without a width, far alignment ends lines at rect.X less the margin.
            line.x = rect.Width > 0 ? rect.X + rect.Width - block.margin - w : rect.X - block.margin - w;
        } else {
            // Centring ignores the margins, which are equal on both sides.
            line.x = rect.Width > 0 ? rect.X + (rect.Width - w) / 2 : rect.X - w / 2;
        }
        line.top = top + i * block.lineHeight;
        // The bounds take each line's margins on both sides, over the widest extent of all lines.
        l = std::min(l, line.x - block.margin);
        r = std::max(r, line.x + w + block.margin);
    }
    bool anyInk = false;
    for (const LineBox& line : block.lines) {
        anyInk = anyInk || line.layout.width > 0;
    }
    // Empty text gives a zero-size rectangle at the layout's corner; text of only blanks or line
    // feeds still gets full bounds.
    if (block.lines.empty() || (!anyInk && len == 0)) {
        block.bounds = RectF(rect.X, rect.Y, 0, 0);
    } else {
        block.bounds = RectF((REAL)l, (REAL)top, (REAL)(r - l), (REAL)total);
    }
    return block;
}

}  // namespace

GpStatus GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                           const RectF* layout, const GpStringFormat* format, RectF* bounds, INT* codepointsFitted,
                           INT* linesFilled) {
    if (!graphics || !text || !font || !layout || !bounds) {
        return InvalidParameter;
    }
    // A negative length means the text ends at its first NUL.
    size_t len = length < 0 ? wcslen(text) : (size_t)length;
    TextBlock block = LayoutText(graphics, text, len, font, *layout, format);
    *bounds = block.bounds;
    if (codepointsFitted) {
        *codepointsFitted = (INT)len;
    }
    if (linesFilled) {
        *linesFilled = (INT)block.lines.size();
    }
    return Ok;
}

GpStatus GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                    const RectF& layout, const GpStringFormat* format, INT regionCount,
                                    GpRegion** regions) {
    if (!graphics || !text || !font || !format || !regions) {
        return InvalidParameter;
    }
    // regions must hold one non-null region per measurable range.
    if (regionCount < (INT)format->ranges.size()) {
        return InvalidParameter;
    }
    size_t len = length < 0 ? wcslen(text) : (size_t)length;
    TextBlock block = LayoutText(graphics, text, len, font, layout, format);
    for (size_t i = 0; i < format->ranges.size(); i++) {
        if (!regions[i]) {
            return InvalidParameter;
        }
        const CharacterRange& cr = format->ranges[i];
        // Each range must fit the text: First 3 and Length 4 in 6 characters end at 7 and fail.
        if (cr.First < 0 || cr.Length < 0 || (size_t)cr.First + (size_t)cr.Length > len) {
            return InvalidParameter;
        }
        // Starts empty and adds one rectangle per span, so a range with nothing visible yields an
        // empty region.
        auto node = std::make_shared<RegionNode>();
        node->kind = RegionNode::Empty;
        RegionRef acc = node;
        size_t start = (size_t)cr.First, end = start + (size_t)cr.Length;
        for (const LineBox& line : block.lines) {
            // Lines are skipped unless they overlap [start, end); trimmed trailing blanks lie
            // outside every line and give no rectangle.
            if (line.start >= end || line.start + line.length <= start) {
                continue;
            }
            size_t s = std::max(start, line.start) - line.start;
            size_t e = std::min(end, line.start + line.length) - line.start;
            // Spans are offsets from the line's left edge, turned into rectangles one line high.
            for (const auto& span : textengine::RangeExtents(line.layout, s, e)) {
                auto rect = std::make_shared<RegionNode>();
                rect->kind = RegionNode::Rectangle;
                rect->rect = RectF((REAL)(line.x + span.first), (REAL)line.top, (REAL)(span.second - span.first),
                                   (REAL)block.lineHeight);
                acc = RegionCombined(acc, rect, CombineModeUnion);
            }
        }
        regions[i]->root = acc;
    }
    return Ok;
}

GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                        const RectF* layout, const GpStringFormat* format, const GpBrush* brush) {
    if (!graphics || !text || !font || !layout || !brush) {
        return InvalidParameter;
    }
    size_t len = length < 0 ? wcslen(text) : (size_t)length;
    TextBlock block = LayoutText(graphics, text, len, font, *layout, format);
    INT flags = format ? format->flags : 0;
    // Clipping needs a rectangle with both sides positive and no NoClip flag.
    bool clip = !(flags & StringFormatFlagsNoClip) && layout->Width > 0 && layout->Height > 0;
    const textengine::FaceMetrics& m = font->face->Metrics();
    double em = font->EmInWorld(graphics);
    // scale turns font units into world units.
    double scale = em / m.unitsPerEm;
    return PaintWith(graphics, brush, clip ? layout : nullptr, [&](cairo_t* cr) {
        for (const LineBox& line : block.lines) {
            // Lines are drawn on their baseline, ascent below the line's top.
            double baseline = line.top + line.layout.ascent;
            textengine::Draw(cr, line.layout, line.x, baseline);
            // cairo draws no underline or strikeout: they are the font's own
            // bars, filled.
            if (font->style & FontStyleUnderline) {
                // Bars span the line's width and are at least 1/16 world unit thick.
                cairo_rectangle(cr, line.x, baseline + m.underlinePosition * scale, line.layout.width,
                                std::max(1.0 / 16, m.underlineThickness * scale));
            }
            if (font->style & FontStyleStrikeout) {
                // The strikeout position is subtracted, placing the bar above the baseline for a
                // positive value.
                cairo_rectangle(cr, line.x, baseline - m.strikeoutPosition * scale, line.layout.width,
                                std::max(1.0 / 16, m.strikeoutThickness * scale));
            }
            // One fill per line covers both bars.
            cairo_fill(cr);
        }
    });
}
