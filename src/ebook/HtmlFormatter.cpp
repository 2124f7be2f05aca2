#include "ebook/HtmlFormatter.h"

#include "base/ImageUtil.h"
#include "base/Log.h"
#include "base/MurmurHash.h"
#include "base/TextOps.h"
#include "ebook/CssParser.h"
#include "win/crt.h"
#include "win/utf8.h"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>
#include <cstdlib>
#include <cstring>

using Gdiplus::RectF;

namespace {

// Tags that never hold content; their start, end and empty forms leave the
// nesting alone.
bool IsSelfClosingTag(HtmlTag tag) {
    switch (tag) {
        case Tag_Area:
        case Tag_Base:
        case Tag_Basefont:
        case Tag_Br:
        case Tag_Col:
        case Tag_Frame:
        case Tag_Hr:
        case Tag_Img:
        case Tag_Input:
        case Tag_Link:
        case Tag_MbpPagebreak:
        case Tag_Meta:
        case Tag_Pagebreak:
        case Tag_Param:
            return true;
        default:
            return false;
    }
}

bool IsInlineTag(HtmlTag tag) {
    switch (tag) {
        case Tag_A:
        case Tag_Abbr:
        case Tag_Acronym:
        case Tag_Audio:
        case Tag_B:
        case Tag_Code:
        case Tag_Em:
        case Tag_Font:
        case Tag_I:
        case Tag_S:
        case Tag_Small:
        case Tag_Span:
        case Tag_Strike:
        case Tag_Strong:
        case Tag_Sub:
        case Tag_Sup:
        case Tag_Tt:
        case Tag_U:
        case Tag_Video:
            return true;
        default:
            return false;
    }
}

bool IsHeading(HtmlTag t) {
    return t >= Tag_H1 && t <= Tag_H6;
}

// Whether a new block tag closes the open tag `open`.
bool TagEndsOpenTag(HtmlTag open, HtmlTag next) {
    if (next == Tag_Body)
        return true;
    if (next == Tag_Div)
        return false;
    switch (open) {
        case Tag_Dd:
        case Tag_Dt:
            return next == Tag_Dd || next == Tag_Dt;
        case Tag_P:
            return true;
        case Tag_Lh:
        case Tag_Li:
            return next == Tag_Lh || next == Tag_Li;
        case Tag_Td:
        case Tag_Tr:
            return next == Tag_Tr;
        default:
            if (IsHeading(open))
                return IsHeading(next);
            return IsInlineTag(open);
    }
}

bool IsVisible(DrawInstrType t) {
    return t == DrawInstrType::String || t == DrawInstrType::Line || t == DrawInstrType::Image ||
           t == DrawInstrType::RtlString;
}

bool HasVisibleText(const FormattedPage* page) {
    for (const DrawInstruction& i : page->instructions) {
        if (i.type == DrawInstrType::String || i.type == DrawInstrType::Image || i.type == DrawInstrType::RtlString)
            return true;
    }
    return false;
}

// Bytes taken by the first n characters of [s, end), decoded the way the
// conversion to wide text decodes them.
// Characters of scripts written without spaces between words, where a line
// may break between characters: CJK ideographs and punctuation, kana, hangul,
// Yi, full-width forms and the supplementary ideographs.
bool BreaksBetweenChars(uint32_t c) {
    return (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Characters a line never starts with (closing brackets and punctuation,
// small kana, iteration marks).
bool NoBreakBefore(uint32_t c) {
    switch (u_getIntPropertyValue((UChar32)c, UCHAR_LINE_BREAK)) {
        case U_LB_CLOSE_PUNCTUATION:
        case U_LB_CLOSE_PARENTHESIS:
        case U_LB_EXCLAMATION:
        case U_LB_INFIX_NUMERIC:
        case U_LB_NONSTARTER:
        case U_LB_CONDITIONAL_JAPANESE_STARTER:
            return true;
        default:
            return false;
    }
}

size_t Utf8BytesOfChars(const char* s, const char* end, size_t n) {
    const char* p = s;
    for (size_t i = 0; i < n && p < end; i++) {
        uint32_t cp;
        p += utf8::Decode((const uint8_t*)p, (size_t)(end - p), &cp);
    }
    return (size_t)(p - s);
}

// The direction a strong letter gives a paragraph: 0 left to right (L),
// 1 right to left (R, AL), -1 for anything else. Letters between an isolate
// initiator (LRI, RLI, FSI) and its PDI do not count; *isolates carries how
// many are open from one piece of text to the next.
int StrongDirection(UChar32 c, int* isolates) {
    switch (u_charDirection(c)) {
        case U_LEFT_TO_RIGHT:
            return *isolates > 0 ? -1 : 0;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
            return *isolates > 0 ? -1 : 1;
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
            if (*isolates < INT_MAX)
                (*isolates)++;
            return -1;
        case U_POP_DIRECTIONAL_ISOLATE:
            if (*isolates > 0)
                (*isolates)--;
            return -1;
        default:
            return -1;
    }
}

// The direction of the first strong letter of UTF-8 text, -1 without one.
int FirstStrongDirection(const char* s, const char* end, int* isolates) {
    const uint8_t* p = (const uint8_t*)s;
    int32_t n = end - s > INT32_MAX ? INT32_MAX : (int32_t)(end - s);
    int32_t k = 0;
    while (k < n) {
        UChar32 c;
        U8_NEXT(p, k, n, c);
        if (c < 0)
            continue;
        int dir = StrongDirection(c, isolates);
        if (dir >= 0)
            return dir;
    }
    return -1;
}

// The direction of the first strong letter in the book's HTML from p to the
// end of the paragraph (a tag that starts or ends a block, or in
// preformatted text a line feed), -1 without one. Tags and comments are
// passed over, character references resolved; the search looks no further
// than a paragraph of any length needs.
int ParagraphDirectionAhead(const char* p, const char* end, bool preformatted, int* isolates) {
    const size_t kMaxLookAhead = 64 * 1024;
    if ((size_t)(end - p) > kMaxLookAhead)
        end = p + kMaxLookAhead;
    while (p < end) {
        if (*p == '<') {
            if (end - p >= 4 && memcmp(p, "<!--", 4) == 0) {
                const char* q = p + 4;
                while (q < end && !(end - q >= 3 && memcmp(q, "-->", 3) == 0))
                    q++;
                p = q + 3 <= end ? q + 3 : end;
                continue;
            }
            const char* q = p + 1;
            if (q < end && *q == '/')
                q++;
            const char* name = q;
            while (q < end && IsHtmlNameChar(*q))
                q++;
            HtmlTag tag = LookupTagId(name, (size_t)(q - name));
            if (tag != Tag_NotFound && !IsInlineTag(tag) && tag != Tag_Br && tag != Tag_Img && tag != Tag_Image)
                return -1;
            const char* gt = (const char*)memchr(q, '>', (size_t)(end - q));
            if (!gt)
                return -1;
            p = gt + 1;
            continue;
        }
        if (*p == '\n' && preformatted)
            return -1;
        UChar32 c;
        if (*p == '&') {
            int cp = 0;
            const char* after = DecodeEntity(p + 1, (size_t)(end - p - 1), &cp);
            if (!after) {
                p++;
                continue;
            }
            c = cp;
            p = after;
        } else {
            int32_t k = 0, n = end - p > 4 ? 4 : (int32_t)(end - p);
            U8_NEXT((const uint8_t*)p, k, n, c);
            p += k;
            if (c < 0)
                continue;
        }
        int dir = StrongDirection(c, isolates);
        if (dir >= 0)
            return dir;
    }
    return -1;
}

// A number directly followed by a unit ("1.5em"); false when the text is no
// such number.
bool ParseLength(const char* s, size_t len, const char* unit, float* out) {
    const char* e = s + len;
    const char* p = s;
    bool neg = false;
    if (p < e && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        p++;
    }
    double v = 0;
    bool digits = false;
    for (; p < e && *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        digits = true;
    }
    if (p < e && *p == '.') {
        double f = 0.1;
        for (p++; p < e && *p >= '0' && *p <= '9'; p++) {
            v += (*p - '0') * f;
            f /= 10;
            digits = true;
        }
    }
    if (!digits)
        return false;
    size_t ul = strlen(unit);
    if ((size_t)(e - p) < ul || !text::EqualNI(p, unit, ul))
        return false;
    if (v > 1e6)
        v = 1e6;
    *out = (float)(neg ? -v : v);
    return true;
}

// text-align and text-indent of one declaration list.
void ApplyDeclaration(const CssDeclaration* d, CssTagRule* rule) {
    if (d->type == Css_Text_Align) {
        AlignAttr a = LookupAlignValue(d->s, d->textLen);
        if (a != Align_NotFound)
            rule->align = a;
    } else if (d->type == Css_Text_Indent) {
        float v;
        if (ParseLength(d->s, d->textLen, "em", &v)) {
            rule->indent = v;
            rule->unit = Css_Em;
        } else if (ParseLength(d->s, d->textLen, "in", &v)) {
            rule->indent = v * 72;
            rule->unit = Css_Pt;
        } else if (ParseLength(d->s, d->textLen, "pt", &v)) {
            rule->indent = v;
            rule->unit = Css_Pt;
        } else if (ParseLength(d->s, d->textLen, "px", &v)) {
            rule->indent = v;
            rule->unit = Css_Px;
        }
    } else if (d->type == Css_Unknown && d->nameLen == 9 && text::EqualNI(d->name, "direction", 9)) {
        // "rtl" or "ltr" (an "!important" after it changes nothing here);
        // "initial" is left to right; anything else ("inherit", "unset")
        // leaves the direction to the parent.
        size_t n = 0;
        while (n < d->textLen && ((d->s[n] | 0x20) >= 'a' && (d->s[n] | 0x20) <= 'z'))
            n++;
        if (n == 3 && text::EqualNI(d->s, "rtl", 3))
            rule->direction = TextDir::Rtl;
        else if ((n == 3 && text::EqualNI(d->s, "ltr", 3)) || (n == 7 && text::EqualNI(d->s, "initial", 7)))
            rule->direction = TextDir::Ltr;
    }
}

CssTagRule EmptyRule(int tag, uint32_t hash) {
    return CssTagRule{tag, hash, 0, Css_UnitNotSet, Align_NotFound, TextDir::NotSet};
}

}  // namespace

void DeleteFormattedPage(FormattedPage* page) {
    delete page;
}

FormatterParams::~FormatterParams() {
    free(fontName);
}

namespace {
std::mutex gDefaultFontLock;
std::wstring gDefaultFontName = L"Georgia";
float gDefaultFontSize = 12.5f;
}  // namespace

bool SetDefaultEbookFont(const wchar_t* name, float size) {
    std::lock_guard<std::mutex> guard(gDefaultFontLock);
    bool changed = false;
    if (name && *name && gDefaultFontName != name) {
        gDefaultFontName = name;
        changed = true;
    }
    if (size > 0 && gDefaultFontSize != size) {
        gDefaultFontSize = size;
        changed = true;
    }
    return changed;
}

FormatterParams* NewFormatterParams(const DocHandle& doc, float pageDx, float pageDy, Allocator* textAllocator) {
    auto* p = new FormatterParams();
    p->pageDx = pageDx;
    p->pageDy = pageDy;
    {
        std::lock_guard<std::mutex> guard(gDefaultFontLock);
        p->fontSize = gDefaultFontSize;
        p->fontName = text::DupW(gDefaultFontName.c_str());
    }
    p->textAllocator = textAllocator;
    p->textRenderMethod = mui::TextRenderMethodGdiplus;
    p->html = doc.GetHtmlData(&p->htmlLength);
    p->reparseIdx = 0;
    return p;
}

HtmlFormatter::HtmlFormatter(FormatterParams* params)
    : pageDx(params->pageDx),
      pageDy(params->pageDy),
      defaultFontSize(params->fontSize),
      textAllocator(params->textAllocator),
      currReparseIdx(params->reparseIdx),
      html(params->html),
      htmlLength(params->html ? params->htmlLength : 0),
      cancel(params->cancel),
      maxInstructions(params->maxInstructions) {
    defaultFontName = text::DupW(params->fontName ? params->fontName : L"Georgia");
    if (!textAllocator)
        textAllocator = &ownAllocator;
    if (currReparseIdx < 0 || (size_t)currReparseIdx > htmlLength)
        currReparseIdx = 0;
    int start = currReparseIdx;
    pullTokenizer = new HtmlTokenizer(html ? html + start : "", htmlLength - (size_t)start);

    gfx = mui::AcquireMeasureGraphics();
    measurer = mui::CreateTextRenderer(params->textRenderMethod, gfx);
    if (!measurer)
        measurer = mui::CreateTextRenderer(mui::TextRenderMethodGdiplus, gfx);

    mui::CachedFont* font = mui::FindOrCreateFont(defaultFontName, defaultFontSize, Gdiplus::FontStyleRegular);
    styleStack.Append(StyleStackEntry{font, Align_Justify});
    lineStartFont = font;
    measurer->SetFont(font);
    lineSpacing = measurer->GetLineHeight();
    spaceDx = defaultFontSize / 2.5f;
    float measured = mui::MeasureSpaceWidth(measurer);
    if (measured < spaceDx)
        spaceDx = measured;
    StartNewPage();
    currPage->reparseIdx = start;
}

HtmlFormatter::~HtmlFormatter() {
    if (lineBreaker)
        ubrk_close(lineBreaker);
    if (bidi)
        ubidi_close(bidi);
    delete measurer;
    if (gfx)
        mui::ReleaseMeasureGraphics(gfx);
    delete pullTokenizer;
    for (FormattedPage* p : pagesPending)
        DeleteFormattedPage(p);
    DeleteFormattedPage(currPage);
    free(defaultFontName);
}

float HtmlFormatter::LineStartX() const {
    if (pageDx < 20)
        return 0;
    float x = (float)listDepth * 15;
    return x < pageDx - 20 ? x : pageDx - 20;
}

bool HtmlFormatter::LineIsEmpty() const {
    for (const DrawInstruction& i : lineInstructions) {
        if (IsVisible(i.type))
            return false;
    }
    return true;
}

void HtmlFormatter::AppendInstr(DrawInstrType type, const char* s, size_t len) {
    DrawInstruction i;
    i.type = type;
    i.s = s;
    i.len = len;
    lineInstructions.Append(i);
}

void HtmlFormatter::RecomputeOpenLink() {
    // Removing spaces moves the open link's LinkStart.
    if (openLinkIndex == 0)
        return;
    openLinkIndex = 0;
    for (size_t i = lineInstructions.Len(); i > 0; i--) {
        if (lineInstructions[i - 1].type == DrawInstrType::LinkStart) {
            openLinkIndex = i;
            break;
        }
    }
}

void HtmlFormatter::StartNewPage() {
    currPage = new FormattedPage();
    currPage->reparseIdx = currReparseIdx;
    DrawInstruction i;
    i.type = DrawInstrType::SetFont;
    // The font in force where the page's first line begins: SetFont items
    // of that line are still to come.
    i.font = lineStartFont;
    currPage->instructions.Append(i);
    currY = 0;
}

void HtmlFormatter::FixLinkBoxes(FormattedPage* page) {
    const float kMin = 1.0f / (float)(1 << 23);
    GrowArray<DrawInstruction>& ins = page->instructions;
    for (size_t i = 0; i < ins.Len(); i++) {
        if (ins[i].type != DrawInstrType::LinkStart)
            continue;
        bool any = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (size_t j = i + 1; j < ins.Len() && ins[j].type != DrawInstrType::LinkEnd; j++) {
            const RectF& b = ins[j].bbox;
            if (!IsVisible(ins[j].type) || b.Width <= kMin || b.Height <= kMin)
                continue;
            if (!any) {
                x0 = b.X, y0 = b.Y, x1 = b.X + b.Width, y1 = b.Y + b.Height;
                any = true;
            } else {
                x0 = std::fmin(x0, b.X);
                y0 = std::fmin(y0, b.Y);
                x1 = std::fmax(x1, b.X + b.Width);
                y1 = std::fmax(y1, b.Y + b.Height);
            }
        }
        ins[i].bbox = any ? RectF(x0, y0, x1 - x0, y1 - y0) : RectF();
    }
}

void HtmlFormatter::QueueCurrPage() {
    FixLinkBoxes(currPage);
    // A window keeps every page of its book: the array grew by doubling,
    // the page keeps only what it holds.
    size_t n = currPage->instructions.Len();
    if (n > GrowArray<DrawInstruction>::kInlineCount) {
        auto* tight = new FormattedPage();
        tight->reparseIdx = currPage->reparseIdx;
        tight->instructions.Reserve(n);
        tight->instructions.Append(&currPage->instructions.At(0), n);
        delete currPage;
        currPage = tight;
    }
    pagesPending.Append(currPage);
    currPage = nullptr;
    instructionsLaidOut += n;
}

void HtmlFormatter::LayoutLine(float offset) {
    float x = LineStartX() + offset;
    DrawInstruction* last = nullptr;
    size_t placed = 0;
    for (DrawInstruction& i : lineInstructions) {
        switch (i.type) {
            case DrawInstrType::String:
            case DrawInstrType::Image:
            case DrawInstrType::RtlString:
                i.bbox.X = x;
                x += i.bbox.Width;
                last = &i;
                placed++;
                break;
            case DrawInstrType::FixedSpace:
                x += i.bbox.Width;
                break;
            case DrawInstrType::ElasticSpace:
                x += spaceDx;
                break;
            default:
                break;
        }
    }
    if (placed == 1 && last->type == DrawInstrType::Image)
        last->bbox.X = (pageDx - last->bbox.Width) / 2;
}

// How much wider than a space a justified line's gap may grow.
constexpr float kMaxJustifySpaces = 8.f;

void HtmlFormatter::PlaceLine(AlignAttr align) {
    switch (align) {
        case Align_Center:
            LayoutLine((pageDx - currX) / 2);
            break;
        case Align_Right:
            LayoutLine(pageDx - currX);
            break;
        case Align_Justify: {
            bool split = SplitForJustify();
            LayoutLine(0);
            size_t count = 0, lastPlaced = 0, lastSpace = 0;
            bool anyPlaced = false, anySpace = false;
            for (size_t i = 0; i < lineInstructions.Len(); i++) {
                DrawInstrType t = lineInstructions[i].type;
                if (t == DrawInstrType::ElasticSpace) {
                    count++;
                    lastSpace = i;
                    anySpace = true;
                } else if (t == DrawInstrType::String || t == DrawInstrType::Image || t == DrawInstrType::RtlString) {
                    lastPlaced = i;
                    anyPlaced = true;
                    if (lineInstructions[i].justifyGap)
                        count++;
                }
            }
            if (anySpace && anyPlaced && lastSpace > lastPlaced)
                count--;
            if (count == 0 || !anyPlaced)
                break;
            // Split pieces measure apart: the line ends where they end.
            float lineEnd =
                split ? lineInstructions[lastPlaced].bbox.X + lineInstructions[lastPlaced].bbox.Width : currX;
            float extra = (pageDx - lineEnd) / (float)count;
            // A line with too few places to spread its space (a word that
            // cannot break, such as a long name or a URL, after a few
            // characters) stays as it is instead of opening a hole in it.
            if (extra > kMaxJustifySpaces * spaceDx)
                break;
            size_t spacesBefore = 0;
            for (size_t i = 0; i < lineInstructions.Len(); i++) {
                DrawInstruction& di = lineInstructions[i];
                if (di.type == DrawInstrType::ElasticSpace) {
                    if (i < lastPlaced)
                        spacesBefore++;
                } else if (di.type == DrawInstrType::String || di.type == DrawInstrType::Image ||
                           di.type == DrawInstrType::RtlString) {
                    if (di.justifyGap)
                        spacesBefore++;
                    di.bbox.X += extra * (float)spacesBefore;
                }
            }
            DrawInstruction& lastItem = lineInstructions[lastPlaced];
            lastItem.bbox.X = pageDx - lastItem.bbox.Width;
            break;
        }
        default:
            LayoutLine(0);
            break;
    }
    if (LineNeedsBidi())
        OrderBidiLine();
}

// Whether the line is laid out right to left or holds a character of a
// right-to-left script (Hebrew, Arabic and the scripts around them, their
// presentation forms): only then may its runs change places.
bool HtmlFormatter::LineNeedsBidi() const {
    if (rtlDirection)
        return true;
    for (const DrawInstruction& i : lineInstructions) {
        if (i.type != DrawInstrType::String && i.type != DrawInstrType::RtlString)
            continue;
        const unsigned char* p = (const unsigned char*)i.s;
        for (size_t k = 0; k < i.len; k++) {
            unsigned char c = p[k];
            if (c < 0xD6)
                continue;
            // U+0590..U+07FF; U+0800..U+08FF; U+FB1D..U+FDFF, U+FE70..U+FEFF
            if (c <= 0xDF || (c == 0xE0 && k + 1 < i.len && p[k + 1] >= 0xA0 && p[k + 1] <= 0xA3) ||
                (c == 0xEF && k + 1 < i.len && p[k + 1] >= 0xAC && p[k + 1] <= 0xBB))
                return true;
        }
    }
    return false;
}

// Places the runs of a laid-out line in the order the Unicode bidirectional
// algorithm gives them. A right-to-left run reads from right to left; a run
// of Latin words or digits inside right-to-left text keeps its own
// left-to-right order; punctuation goes where the algorithm resolves it.
// The line keeps its extent (mirrored for a right-to-left paragraph) and
// every gap its width: the pieces and the gaps between them change places.
void HtmlFormatter::OrderBidiLine() {
    struct Piece {
        size_t item;    // index into lineInstructions; SIZE_MAX for a gap
        const char* s;  // the piece's bytes (strings)
        size_t len;
        float dx;
        uint8_t level;
    };
    // The line's text: each visible item's characters, a space for each
    // run of spaces between two of them, U+FFFC for an image.
    bidiText.clear();
    std::vector<int32_t> itemStart;  // per lineInstructions index: first UTF-16 unit, -1 if none
    std::vector<int32_t> byteAt;     // per UTF-16 unit: byte offset in its item
    itemStart.assign(lineInstructions.Len(), -1);
    std::vector<int32_t> gapUnit;  // per lineInstructions index: the unit of the space before it, -1 if none
    gapUnit.assign(lineInstructions.Len(), -1);
    bool sawItem = false, sawSpace = false;
    for (size_t idx = 0; idx < lineInstructions.Len(); idx++) {
        const DrawInstruction& di = lineInstructions[idx];
        if (di.type == DrawInstrType::ElasticSpace) {
            sawSpace = sawItem;
            continue;
        }
        if (!IsVisible(di.type))
            continue;
        if (sawSpace) {
            gapUnit[idx] = (int32_t)bidiText.size();
            bidiText.push_back(' ');
            byteAt.push_back(0);
        }
        sawSpace = false;
        sawItem = true;
        itemStart[idx] = (int32_t)bidiText.size();
        if (di.type == DrawInstrType::Image) {
            bidiText.push_back(0xFFFC);
            byteAt.push_back(0);
            continue;
        }
        const uint8_t* p = (const uint8_t*)di.s;
        int32_t k = 0, n = di.len > INT32_MAX ? INT32_MAX : (int32_t)di.len;
        while (k < n) {
            int32_t at = k;
            UChar32 c;
            U8_NEXT(p, k, n, c);
            if (c < 0)
                c = 0xFFFD;
            if (c > 0xFFFF) {
                bidiText.push_back(U16_LEAD(c));
                byteAt.push_back(at);
                bidiText.push_back(U16_TRAIL(c));
            } else {
                bidiText.push_back((uint16_t)c);
            }
            byteAt.push_back(at);
        }
    }
    if (bidiText.empty() || bidiText.size() > INT32_MAX)
        return;
    UErrorCode err = U_ZERO_ERROR;
    if (!bidi) {
        bidi = ubidi_open();
        if (!bidi)
            return;
    }
    ubidi_setPara(bidi, (const UChar*)bidiText.data(), (int32_t)bidiText.size(), rtlDirection ? 1 : 0, nullptr, &err);
    const UBiDiLevel* levels = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
    if (!levels || U_FAILURE(err))
        return;

    // Cut each string where its level changes; the pieces share the item's
    // width in proportion to what they measure.
    std::vector<Piece> pieces;
    mui::CachedFont* font = lineStartFont;
    float lineStart = 0, lineEnd = 0;
    size_t prevItem = SIZE_MAX;
    for (size_t idx = 0; idx < lineInstructions.Len(); idx++) {
        const DrawInstruction& di = lineInstructions[idx];
        if (di.type == DrawInstrType::SetFont)
            font = di.font;
        if (itemStart[idx] < 0)
            continue;
        if (prevItem == SIZE_MAX) {
            lineStart = di.bbox.X;
        } else {
            const DrawInstruction& prev = lineInstructions[prevItem];
            float gap = di.bbox.X - (prev.bbox.X + prev.bbox.Width);
            uint8_t before = pieces.back().level, after = levels[itemStart[idx]];
            uint8_t level = gapUnit[idx] >= 0 ? levels[gapUnit[idx]] : std::min(before, after);
            pieces.push_back(Piece{SIZE_MAX, nullptr, 0, gap, level});
        }
        prevItem = idx;
        lineEnd = di.bbox.X + di.bbox.Width;
        int32_t u0 = itemStart[idx];
        if (di.type == DrawInstrType::Image) {
            pieces.push_back(Piece{idx, di.s, di.len, di.bbox.Width, levels[u0]});
            continue;
        }
        // The item's units run up to the next item's first unit (or a gap's).
        int32_t u1 = (int32_t)bidiText.size();
        for (size_t j = idx + 1; j < lineInstructions.Len(); j++) {
            if (gapUnit[j] >= 0) {
                u1 = gapUnit[j];
                break;
            }
            if (itemStart[j] >= 0) {
                u1 = itemStart[j];
                break;
            }
        }
        size_t first = pieces.size();
        int32_t a = u0;
        while (a < u1) {
            int32_t b = a + 1;
            while (b < u1 && levels[b] == levels[a])
                b++;
            size_t from = (size_t)byteAt[a];
            size_t to = b < u1 ? (size_t)byteAt[b] : di.len;
            pieces.push_back(Piece{idx, di.s + from, to - from, 0, levels[a]});
            a = b;
        }
        if (pieces.size() - first == 1) {
            pieces.back().dx = di.bbox.Width;
            continue;
        }
        measurer->SetFont(font);
        float sum = 0;
        for (size_t k = first; k < pieces.size(); k++) {
            size_t n = text::Utf8ToWideBuf(justifyBuf, pieces[k].s, (int)pieces[k].len);
            pieces[k].dx = n ? measurer->MeasureW(justifyBuf, n).Width : 0;
            sum += pieces[k].dx;
        }
        for (size_t k = first; k < pieces.size(); k++)
            pieces[k].dx =
                sum > 0 ? pieces[k].dx * di.bbox.Width / sum : di.bbox.Width / (float)(pieces.size() - first);
    }
    measurer->SetFont(CurrFont());
    if (pieces.empty())
        return;

    bidiLevels.resize(pieces.size());
    bidiOrder.resize(pieces.size());
    for (size_t k = 0; k < pieces.size(); k++)
        bidiLevels[k] = pieces[k].level;
    ubidi_reorderVisual(bidiLevels.data(), (int32_t)pieces.size(), bidiOrder.data());
    std::vector<float> pieceX(pieces.size());
    float x = rtlDirection ? pageDx - lineEnd : lineStart;
    for (int32_t logical : bidiOrder) {
        pieceX[(size_t)logical] = x;
        x += pieces[(size_t)logical].dx;
    }

    // The pieces become the line's items, in the line's own order (fonts
    // and links apply as before), each at its visual place.
    GrowArray<DrawInstruction> out;
    size_t k = 0;
    for (size_t idx = 0; idx < lineInstructions.Len(); idx++) {
        const DrawInstruction& di = lineInstructions[idx];
        if (itemStart[idx] < 0) {
            out.Append(di);
            continue;
        }
        while (k < pieces.size() && pieces[k].item != idx)
            k++;
        for (; k < pieces.size() && pieces[k].item == idx; k++) {
            DrawInstruction piece = di;
            piece.s = pieces[k].s;
            piece.len = pieces[k].len;
            piece.bbox.X = pieceX[k];
            piece.bbox.Width = pieces[k].dx;
            if (di.type != DrawInstrType::Image)
                piece.type = (pieces[k].level & 1) ? DrawInstrType::RtlString : DrawInstrType::String;
            out.Append(piece);
        }
    }
    lineInstructions.Reset();
    lineInstructions.Append(out.LendData(), out.Len());
}

// Splits the String items of a line about to be justified at the breaks
// between their characters, so that the line's space goes between
// ideographs as well as into its spaces. The pieces advance as the whole
// item did, within the margins of measuring.
bool HtmlFormatter::SplitForJustify() {
    GrowArray<DrawInstruction> out;
    bool changed = false;
    mui::CachedFont* font = lineStartFont;
    uint32_t prevLast = 0;
    bool afterString = false;
    for (size_t idx = 0; idx < lineInstructions.Len(); idx++) {
        DrawInstruction di = lineInstructions[idx];
        if (di.type == DrawInstrType::SetFont)
            font = di.font;
        if (di.type != DrawInstrType::String) {
            if (IsVisible(di.type) || di.type == DrawInstrType::ElasticSpace)
                afterString = false;
            out.Append(di);
            continue;
        }
        size_t n = text::Utf8ToWideBuf(justifyBuf, di.s, di.len > INT_MAX ? INT_MAX : (int)di.len);
        if (n == 0) {
            out.Append(di);
            continue;
        }
        // Two runs glued together (a change of font between ideographs).
        if (afterString && BreaksBetweenChars(prevLast) && BreaksBetweenChars((uint32_t)justifyBuf[0]) &&
            !NoBreakBefore((uint32_t)justifyBuf[0])) {
            di.justifyGap = true;
            changed = true;
        }
        afterString = true;
        prevLast = (uint32_t)justifyBuf[n - 1];
        FindLineBreaks(justifyBuf, n, &justifyBreaks);
        if (justifyBreaks.empty()) {
            out.Append(di);
            continue;
        }
        measurer->SetFont(font);
        const char* p = di.s;
        const char* end = di.s + di.len;
        size_t start = 0;
        for (size_t k = 0; k <= justifyBreaks.size(); k++) {
            size_t stop = k < justifyBreaks.size() ? justifyBreaks[k] : n;
            DrawInstruction seg = di;
            seg.s = p;
            seg.len = Utf8BytesOfChars(p, end, stop - start);
            if (k > 0)
                seg.justifyGap = true;
            size_t len = stop - start;
            // Pieces follow each other at their glyphs' advance; the last
            // keeps the margin of the whole item, which the next run on the
            // line steps back over.
            float w = std::max(0.f, measurer->MeasureW(justifyBuf + start, len).Width - measurer->MeasureMargin(len));
            if (stop < n) {
                seg.bbox.Width = w;
            } else {
                seg.len = (size_t)(end - p);
                seg.bbox.Width = w + measurer->MeasureMargin(n);
            }
            out.Append(seg);
            p += seg.len;
            start = stop;
        }
        changed = true;
    }
    // The text being laid out goes on in its own font.
    measurer->SetFont(CurrFont());
    if (changed) {
        lineInstructions.Reset();
        lineInstructions.Append(out.LendData(), out.Len());
    }
    return changed;
}

bool HtmlFormatter::FinishLine(bool paragraphEnd) {
    bool endsParagraph = paragraphEnd && !inLineBreak;
    // A line that must be placed before its paragraph showed a strong
    // letter (it holds only digits, punctuation or pictures) looks for one
    // further on.
    if (!dirGiven && !paraDirFound && !endsParagraph && !LineIsEmpty())
        FindParagraphDirAhead();
    bool newPage = EndLine(paragraphEnd);
    if (endsParagraph) {
        // The next paragraph finds its own direction (when none is given).
        paraDirFound = false;
        paraIsolateDepth = 0;
        if (!dirGiven)
            rtlDirection = false;
    }
    return newPage;
}

bool HtmlFormatter::EndLine(bool paragraphEnd) {
    if (LineIsEmpty()) {
        currX = LineStartX();
        lineTopSpace = 0;
        for (size_t i = lineInstructions.Len(); i > 0; i--) {
            DrawInstrType t = lineInstructions[i - 1].type;
            if (t == DrawInstrType::ElasticSpace || t == DrawInstrType::FixedSpace)
                lineInstructions.RemoveAt(i - 1);
        }
        RecomputeOpenLink();
        return false;
    }
    linesLaidOut++;
    AlignAttr align = styleStack.Last().align;
    if (align == Align_Justify && paragraphEnd)
        align = Align_Left;
    PlaceLine(align);

    float lineDy = lineSpacing;
    for (const DrawInstruction& i : lineInstructions) {
        if (IsVisible(i.type) && i.bbox.Height > lineDy)
            lineDy = i.bbox.Height;
    }
    lineDy += lineTopSpace;

    bool newPage = false;
    if (currY + lineDy > pageDy) {
        QueueCurrPage();
        int saved = currReparseIdx;
        if (currLineReparseIdx >= 0)
            currReparseIdx = currLineReparseIdx;
        StartNewPage();
        currReparseIdx = saved;
        newPage = true;
    }
    for (DrawInstruction& i : lineInstructions) {
        if (IsVisible(i.type))
            i.bbox.Y = currY + lineTopSpace;
    }
    currY += lineDy;

    const char* linkTarget = nullptr;
    size_t linkLen = 0;
    if (IsLinkOpen()) {
        linkTarget = lineInstructions[openLinkIndex - 1].s;
        linkLen = lineInstructions[openLinkIndex - 1].len;
        AppendInstr(DrawInstrType::LinkEnd);
    }
    currPage->instructions.Append(lineInstructions.LendData(), lineInstructions.Len());
    lineInstructions.Reset();
    lineStartFont = CurrFont();
    lineTopSpace = 0;
    currLineReparseIdx = -1;
    currX = LineStartX();
    openLinkIndex = 0;
    if (linkTarget) {
        AppendInstr(DrawInstrType::LinkStart, linkTarget, linkLen);
        openLinkIndex = lineInstructions.Len();
    }
    return newPage;
}

void HtmlFormatter::BreakPage() {
    if (FinishLine(true))
        return;
    QueueCurrPage();
    StartNewPage();
    currX = LineStartX();
    lineTopSpace = 0;
}

bool HtmlFormatter::ReserveWidth(float dx) {
    if (currX + dx <= pageDx)
        return true;
    FinishLine(false);
    return dx <= pageDx;
}

void HtmlFormatter::AppendElasticSpace() {
    if (currX == LineStartX() || LineIsEmpty() || currX > pageDx - spaceDx)
        return;
    DrawInstrType last = lineInstructions.Last().type;
    if (last == DrawInstrType::ElasticSpace || last == DrawInstrType::FixedSpace)
        return;
    ReserveWidth(spaceDx);
    currX += spaceDx;
    AppendInstr(DrawInstrType::ElasticSpace);
}

void HtmlFormatter::AppendEmptyLine(float dy) {
    linesLaidOut++;
    currY += dy;
    if (currY <= pageDy) {
        currX = LineStartX();
        for (size_t i = lineInstructions.Len(); i > 0; i--) {
            DrawInstrType t = lineInstructions[i - 1].type;
            if (t == DrawInstrType::ElasticSpace || t == DrawInstrType::FixedSpace)
                lineInstructions.RemoveAt(i - 1);
        }
        RecomputeOpenLink();
    } else {
        BreakPage();
    }
}

void HtmlFormatter::AppendLineBreak() {
    inLineBreak = true;
    if (LineIsEmpty())
        AppendEmptyLine(lineSpacing);
    else
        FinishLine(true);
    inLineBreak = false;
}

void HtmlFormatter::AppendRule() {
    FinishLine(true);
    DrawInstruction i;
    i.type = DrawInstrType::Line;
    i.bbox = RectF(0, 0, pageDx, lineSpacing);
    lineInstructions.Append(i);
    if (currLineReparseIdx == -1)
        currLineReparseIdx = currReparseIdx;
    FinishLine(true);
}

void HtmlFormatter::AppendParagraph(float indent) {
    FinishLine(true);
    AlignAttr a = styleStack.Last().align;
    if (indent > 0 && (a == Align_Left || a == Align_Justify) && ReserveWidth(indent)) {
        DrawInstruction i;
        i.type = DrawInstrType::FixedSpace;
        i.bbox = RectF(0, 0, indent, 0);
        lineInstructions.Append(i);
        currX += indent;
    }
}

bool HtmlFormatter::AppendImage(const char* data, size_t len) {
    if (!data || len == 0)
        return false;
    SIZE size = GetImageSizeFromData(data, len);
    if (size.cx <= 0 || size.cy <= 0)
        return false;
    float dx = (float)size.cx, dy = (float)size.cy;
    if (!LineIsEmpty() && (currX + dx > pageDx || currY + dy > pageDy))
        FinishLine(false);
    float scale = std::fmin(pageDy / dy, (pageDx - currX) / dx);
    if (currY > 0 && currY + dy * std::fmin(scale, 0.75f) > pageDy)
        BreakPage();
    if (pageDx - currX < dx || dy > pageDy - currY) {
        float s = std::fmin(scale, (pageDy - currY) / dy);
        if (scale > s) {
            // The page's last visible item: an image standing below all
            // visible items before it, or the only one.
            const GrowArray<DrawInstruction>& ins = currPage->instructions;
            const DrawInstruction* lastVis = nullptr;
            size_t lastIdx = 0;
            for (size_t i = ins.Len(); i > 0; i--) {
                if (IsVisible(ins[i - 1].type)) {
                    lastVis = &ins[i - 1];
                    lastIdx = i - 1;
                    break;
                }
            }
            bool breakIt = false;
            if (lastVis && lastVis->type == DrawInstrType::Image) {
                breakIt = true;
                for (size_t i = 0; i < lastIdx; i++) {
                    if (IsVisible(ins[i].type) && ins[i].bbox.Y + ins[i].bbox.Height > lastVis->bbox.Y) {
                        breakIt = false;
                        break;
                    }
                }
            }
            if (breakIt) {
                BreakPage();
                s = std::fmin(scale, (pageDy - currY) / dy);
            }
        }
        if (s < 1) {
            float ndx = std::fmin(pageDx - currX, s * dx);
            float ndy = std::fmin(s * dy, pageDy - currY);
            dx = ndx;
            dy = ndy;
        }
    }
    DrawInstruction i;
    i.type = DrawInstrType::Image;
    i.s = data;
    i.len = len;
    i.bbox = RectF(currX, 0, dx, dy);
    lineInstructions.Append(i);
    if (currLineReparseIdx == -1)
        currLineReparseIdx = currReparseIdx;
    currX += dx;
    return true;
}

size_t HtmlFormatter::FitCount(size_t n, float maxDx) {
    // The same count as for all n characters, found on growing prefixes:
    // when a prefix does not fit whole, the longer text fits no more of it.
    for (size_t m = 16; m < n; m *= 2) {
        size_t k = mui::CountCharsThatFit(measurer, buf, m, maxDx);
        if (k < m)
            return k;
    }
    size_t k = mui::CountCharsThatFit(measurer, buf, n, maxDx);
    return k < n ? k : n;
}

void HtmlFormatter::FindLineBreaks(const wchar_t* text, size_t n, std::vector<uint16_t>* breaks) {
    breaks->clear();
    size_t i = 0;
    while (i < n && !BreaksBetweenChars((uint32_t)text[i]))
        i++;
    if (i == n)
        return;
    // The break iterator reads UTF-16: at[] maps its units back to buf.
    constexpr size_t kChars = sizeof(buf) / sizeof(buf[0]);
    UChar u[2 * kChars];
    uint16_t at[2 * kChars + 1];
    int32_t m = 0;
    for (i = 0; i < n; i++) {
        uint32_t c = (uint32_t)text[i];
        at[m] = (uint16_t)i;
        if (c > 0xFFFF && c <= 0x10FFFF) {
            u[m++] = U16_LEAD(c);
            at[m] = (uint16_t)i;
            u[m++] = U16_TRAIL(c);
        } else {
            u[m++] = c > 0xFFFF ? 0xFFFD : (UChar)c;
        }
    }
    UErrorCode err = U_ZERO_ERROR;
    if (!lineBreaker) {
        lineBreaker = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
        if (U_FAILURE(err)) {
            lineBreaker = nullptr;
            return;
        }
    }
    ubrk_setText(lineBreaker, u, m, &err);
    if (U_FAILURE(err))
        return;
    for (int32_t p = ubrk_next(lineBreaker); p != UBRK_DONE && p < m; p = ubrk_next(lineBreaker)) {
        if (at[p] > 0)
            breaks->push_back(at[p]);
    }
}

size_t HtmlFormatter::LastBreakUpTo(size_t k) const {
    size_t best = 0;
    for (uint16_t b : lineBreaks) {
        if (b > k)
            break;
        best = b;
    }
    return best;
}

void HtmlFormatter::AppendTextRun(const char* s, const char* end) {
    currReparseIdx = (int)(s - html);
    char* resolved = DecodeEntities(s, end, textAllocator);
    if (resolved && resolved != s) {
        s = resolved;
        end = resolved + strlen(resolved);
    }
    if (!dirGiven && !paraDirFound)
        DecideParagraphDir(s, end);
    while (s < end) {
        size_t avail = (size_t)(end - s);
        size_t n = text::Utf8ToWideBuf(buf, s, avail > INT_MAX ? INT_MAX : (int)avail);
        if (n == 0) {
            // A NUL byte: nothing to show, step over it.
            s += Utf8BytesOfChars(s, end, 1);
            continue;
        }
        measurer->SetFont(CurrFont());
        float stepBack = 0;
        if (!rtlDirection && currX == lastRunEndX && lastRunGlyphsEndX >= 0 && !LineIsEmpty()) {
            stepBack = lastRunGlyphsEndX - currX;
            currX = lastRunGlyphsEndX;
        }
        const float pulledX = currX;
        // A run that does not fit is mostly far longer than a line: a short
        // prefix that is already too wide spares measuring all of it.
        const size_t kPrefix = 16;
        float prefixDx = n > kPrefix ? measurer->MeasureW(buf, kPrefix).Width : 0;
        RectF full;
        bool measured = false;
        auto widerThan = [&](float dx) {
            if (n > kPrefix && prefixDx > dx)
                return true;
            if (!measured) {
                full = measurer->MeasureW(buf, n);
                measured = true;
            }
            return full.Width > dx;
        };
        FindLineBreaks(buf, n, &lineBreaks);
        // Text that breaks between characters fills the line up to the last
        // break that fits; a closing mark the line cannot leave for the next
        // one stays, past the edge if need be (justifying takes it back).
        // (An empty line keeps its indent that way, too.)
        size_t fillTake = 0;
        if (widerThan(pageDx - currX)) {
            size_t first = lineBreaks.empty() ? n : lineBreaks[0];
            if (!LineIsEmpty() && NoBreakBefore((uint32_t)buf[0]) && first <= 2 &&
                measurer->MeasureW(buf, first).Width <= CurrFont()->sizePt * 2.5f) {
                fillTake = first;
            } else if (!lineBreaks.empty()) {
                fillTake = LastBreakUpTo(FitCount(n, pageDx - currX));
            }
        }
        if (fillTake == 0 && widerThan(pageDx - currX))
            FinishLine(false);
        if (stepBack != 0 && currX == pulledX && !LineIsEmpty()) {
            // Still on the line: LayoutLine steps back over the margin too.
            DrawInstruction back;
            back.type = DrawInstrType::FixedSpace;
            back.bbox = RectF(currX - stepBack, 0, stepBack, 0);
            lineInstructions.Append(back);
        }
        stepBack = 0;
        RectF bb;
        size_t take = n;
        if (fillTake > 0) {
            take = fillTake;
            bb = measurer->MeasureW(buf, take);
        } else if (!widerThan(pageDx - currX)) {
            bb = full;
        } else {
            // Longer than a line: cut at the last break the line-breaking
            // rules allow, else after the last character that is no letter
            // or digit, or inside the word without one; at least one
            // character goes on each line.
            take = FitCount(n, pageDx - LineStartX());
            size_t atBreak = LastBreakUpTo(take);
            if (atBreak > 0) {
                take = atBreak;
            } else if (take < n && take > 0 && win_iswalnum(buf[take])) {
                size_t k = take;
                while (k > 0 && win_iswalnum(buf[k - 1]))
                    k--;
                if (k > 0)
                    take = k;
            }
            if (take == 0)
                take = 1;
            bb = measurer->MeasureW(buf, take);
        }
        size_t nBytes = Utf8BytesOfChars(s, end, take);
        DrawInstruction i;
        i.type = rtlDirection ? DrawInstrType::RtlString : DrawInstrType::String;
        i.s = s;
        i.len = nBytes;
        i.bbox = RectF(currX, 0, bb.Width, bb.Height);
        lineInstructions.Append(i);
        if (currLineReparseIdx == -1)
            currLineReparseIdx = currReparseIdx;
        lastRunGlyphsEndX = currX + std::max(0.f, bb.Width - measurer->MeasureMargin(take));
        currX += bb.Width;
        lastRunEndX = currX;
        s += nBytes;
    }
}

void HtmlFormatter::OnTextToken(const char* s, const char* end) {
    if (preFormatted) {
        while (s < end) {
            const char* lf = (const char*)memchr(s, '\n', (size_t)(end - s));
            const char* lineEnd = lf ? lf : end;
            const char* textEnd = lineEnd;
            if (lf && textEnd > s && textEnd[-1] == '\r')
                textEnd--;
            if (textEnd > s)
                AppendTextRun(s, textEnd);
            if (!lf)
                break;
            s = lf + 1;
            currReparseIdx = (int)(s - html);
            if (LineIsEmpty())
                AppendEmptyLine(lineSpacing);
            else
                FinishLine(true);
        }
        return;
    }
    const char* p = s;
    while (p < end) {
        currReparseIdx = (int)(p - html);
        if (IsHtmlWs(*p)) {
            while (p < end && IsHtmlWs(*p))
                p++;
            AppendElasticSpace();
        } else {
            const char* w = p;
            while (p < end && !IsHtmlWs(*p))
                p++;
            AppendTextRun(w, p);
        }
    }
}

void HtmlFormatter::SetFont(const wchar_t* name, Gdiplus::FontStyle style, float size) {
    if (size < 0)
        size = CurrFont()->sizePt;
    mui::CachedFont* font = mui::FindOrCreateFont(name, size, style);
    if (font != CurrFont()) {
        DrawInstruction i;
        i.type = DrawInstrType::SetFont;
        i.font = font;
        lineInstructions.Append(i);
    }
    PushStyle(StyleStackEntry{font, styleStack.Last().align});
}

void HtmlFormatter::AddFontStyle(int styleBit) {
    mui::CachedFont* f = CurrFont();
    const wchar_t* name = f && f->name ? f->name : defaultFontName;
    SetFont(name, (Gdiplus::FontStyle)((int)f->style | styleBit), f->sizePt);
}

void HtmlFormatter::PushStyle(const StyleStackEntry& e) {
    // Styles nest no deeper than any book needs; deeper changes are counted
    // so that their reverts stay paired.
    const size_t kMaxStyleDepth = 4096;
    if (styleStack.Len() >= kMaxStyleDepth) {
        styleOverflow++;
        return;
    }
    styleStack.Append(e);
}

void HtmlFormatter::PopStyleChange() {
    if (styleOverflow > 0) {
        styleOverflow--;
        return;
    }
    if (styleStack.Len() < 2)
        return;
    StyleStackEntry popped = styleStack.Pop();
    const StyleStackEntry& top = styleStack.Last();
    if (top.font != popped.font) {
        DrawInstruction i;
        i.type = DrawInstrType::SetFont;
        i.font = top.font;
        lineInstructions.Append(i);
    }
    SyncDirection();
}

// Calls fn with the hash of each name of the element's class attribute
// ("chapter rtl" is of the classes chapter and rtl), in the order written.
template <typename Fn>
static void ForEachClass(MarkupToken* t, Fn fn) {
    TokenAttr* cls = t->TokenAttrNamed("class");
    if (!cls)
        return;
    const char* s = cls->val;
    const char* end = s + cls->valueLen;
    while (s < end) {
        while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f'))
            s++;
        const char* name = s;
        while (s < end && !(*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f'))
            s++;
        if (s > name)
            fn(MurmurHash2(name, (size_t)(s - name)));
    }
}

CssTagRule* HtmlFormatter::FindRule(int tag, uint32_t hash) {
    for (CssTagRule& r : cssRules) {
        if (r.tag == tag && r.classNameHash == hash)
            return &r;
    }
    return nullptr;
}

void HtmlFormatter::ReadStyleSheet(const char* s, size_t len) {
    CssTokenizer css(s, len);
    // Bounds the number of rules a book can make the formatter search.
    const size_t kMaxRules = 4096;
    while (css.NextRule()) {
        struct Sel {
            int tag;
            uint32_t hash;
        };
        GrowArray<Sel> sels;
        while (const CssSelectorItem* sel = css.NextSelector()) {
            if (sel->tag == Tag_NotFound)
                continue;
            uint32_t h = sel->className ? MurmurHash2(sel->className, sel->classNameLen) : 0;
            sels.Append(Sel{sel->tag, h});
        }
        CssTagRule decl = EmptyRule(0, 0);
        while (const CssDeclaration* d = css.NextDeclaration())
            ApplyDeclaration(d, &decl);
        if (decl.unit == Css_UnitNotSet && decl.align == Align_NotFound && decl.direction == TextDir::NotSet)
            continue;
        for (const Sel& sel : sels) {
            CssTagRule* r = FindRule(sel.tag, sel.hash);
            if (!r) {
                if (cssRules.Len() >= kMaxRules)
                    continue;
                cssRules.Append(EmptyRule(sel.tag, sel.hash));
                r = &cssRules.Last();
            }
            if (decl.unit != Css_UnitNotSet) {
                r->indent = decl.indent;
                r->unit = decl.unit;
            }
            if (decl.align != Align_NotFound)
                r->align = decl.align;
            if (decl.direction != TextDir::NotSet)
                r->direction = decl.direction;
        }
    }
}

void HtmlFormatter::ApplyCssTo(const CssTagRule* src, AlignAttr* align, float* indent, CssUnit* unit) {
    if (!src)
        return;
    if (src->align != Align_NotFound)
        *align = src->align;
    if (src->unit != Css_UnitNotSet) {
        *indent = src->indent;
        *unit = src->unit;
    }
}

void HtmlFormatter::BuildCssRule(MarkupToken* t, AlignAttr* align, float* indent, CssUnit* unit) {
    *align = Align_NotFound;
    *indent = 0;
    *unit = Css_UnitNotSet;
    ApplyCssTo(FindRule(Tag_Body, 0), align, indent, unit);
    ApplyCssTo(FindRule(-1, 0), align, indent, unit);
    ApplyCssTo(FindRule(t->tag, 0), align, indent, unit);
    ForEachClass(t, [&](uint32_t h) {
        ApplyCssTo(FindRule(-1, h), align, indent, unit);
        ApplyCssTo(FindRule(t->tag, h), align, indent, unit);
    });
    if (TokenAttr* style = t->TokenAttrNamed("style")) {
        CssTokenizer css(style->val, style->valueLen);
        CssTagRule r = EmptyRule(0, 0);
        while (const CssDeclaration* d = css.NextDeclaration())
            ApplyDeclaration(d, &r);
        ApplyCssTo(&r, align, indent, unit);
    }
}

void HtmlFormatter::OnParagraphTag(MarkupToken* t, bool alignAttribute) {
    if (t->IsEndTag()) {
        FinishLine(true);
        PopStyleChange();
        return;
    }
    AlignAttr cssAlign;
    float indent;
    CssUnit unit;
    BuildCssRule(t, &cssAlign, &indent, &unit);
    AlignAttr align = styleStack.Last().align;
    if (cssAlign != Align_NotFound) {
        align = cssAlign;
    } else if (alignAttribute) {
        if (TokenAttr* a = t->TokenAttrNamed("align")) {
            AlignAttr v = LookupAlignValue(a->val, a->valueLen);
            if (v != Align_NotFound)
                align = v;
        }
    }
    float px = 0;
    if (unit != Css_UnitNotSet && indent > 0)
        px = unit == Css_Em ? indent * CurrFont()->sizePt : indent;
    // The line before the paragraph ends in the alignment it was written in.
    FinishLine(true);
    PushStyle(StyleStackEntry{CurrFont(), align});
    AppendParagraph(px);
}

void HtmlFormatter::OnHeadingTag(MarkupToken* t) {
    if (t->IsEndTag()) {
        FinishLine(true);
        currY += CurrFont()->sizePt / 2;
        PopStyleChange();
        return;
    }
    AppendParagraph(0);
    int n = t->nLen >= 2 && t->s[1] >= '0' && t->s[1] <= '9' ? t->s[1] - '0' : 5;
    float size = defaultFontSize * (float)std::pow(1.1, 5 - n);
    if (currY > 0)
        currY += size / 2;
    const wchar_t* name = CurrFont()->name ? CurrFont()->name : defaultFontName;
    SetFont(name, Gdiplus::FontStyleBold, size);
    AlignAttr cssAlign;
    float indent;
    CssUnit unit;
    BuildCssRule(t, &cssAlign, &indent, &unit);
    AlignAttr align = Align_Left;
    if (cssAlign != Align_NotFound) {
        align = cssAlign;
    } else if (TokenAttr* a = t->TokenAttrNamed("align")) {
        AlignAttr v = LookupAlignValue(a->val, a->valueLen);
        if (v != Align_NotFound)
            align = v;
    }
    styleStack.Last().align = align;
}

void HtmlFormatter::OnFontTag(MarkupToken* t) {
    if (t->IsEndTag()) {
        PopStyleChange();
        return;
    }
    wchar_t faceBuf[512];
    const wchar_t* name = nullptr;
    if (TokenAttr* face = t->TokenAttrNamed("face")) {
        size_t n = text::Utf8ToWideBuf(faceBuf, face->val, (int)face->valueLen);
        faceBuf[n] = 0;
        if (wchar_t* comma = wcschr(faceBuf, L','))
            *comma = 0;
        if (faceBuf[0])
            name = faceBuf;
    }
    float size = -1;
    if (TokenAttr* sz = t->TokenAttrNamed("size")) {
        const char* p = sz->val;
        const char* e = p + sz->valueLen;
        bool rel = p < e && (*p == '+' || *p == '-');
        bool neg = p < e && *p == '-';
        if (rel)
            p++;
        int v = 0;
        bool digits = false;
        for (; p < e && *p >= '0' && *p <= '9' && v < 1000; p++) {
            v = v * 10 + (*p - '0');
            digits = true;
        }
        int n = digits ? (neg ? -v : v) : 3;
        if (rel && digits)
            n += 3;
        n = n < 1 ? 1 : n > 7 ? 7 : n;
        size = defaultFontSize * (float)std::pow(1.2, n - 3);
    }
    mui::CachedFont* f = CurrFont();
    SetFont(name ? name : (f->name ? f->name : defaultFontName), f->style, size);
}

void HtmlFormatter::OnStyleTag(MarkupToken* t) {
    if (!t->IsStartTag())
        return;
    TokenAttr* type = t->TokenAttrNamed("type");
    if (type && !type->AttributeValueIs("text/css"))
        return;
    const char* start = t->s + t->textLen + 1;
    while (MarkupToken* tok = pullTokenizer->Next()) {
        if (tok->IsError())
            return;
        // The end tag of the element that opened the sheet (a style element,
        // or what a book's markup maps onto one).
        if (tok->IsEndTag() && tok->nLen == t->nLen && text::EqualNI(tok->s, t->s, t->nLen)) {
            const char* stop = tok->s - 2;
            if (stop > start)
                ReadStyleSheet(start, (size_t)(stop - start));
            MarkupToken end = *tok;
            end.tag = t->tag;
            TrackTagNesting(&end);
            return;
        }
    }
}

void HtmlFormatter::OnAnchorTag(const char* attrName, MarkupToken* t, bool namespaced) {
    if (t->IsStartTag() && !IsLinkOpen()) {
        TokenAttr* a = namespaced ? t->TokenAttrNamedNS(attrName) : t->TokenAttrNamed(attrName);
        if (!a)
            return;
        AppendInstr(DrawInstrType::LinkStart, a->val, a->valueLen);
        openLinkIndex = lineInstructions.Len();
    } else if (t->IsEndTag() && IsLinkOpen()) {
        AppendInstr(DrawInstrType::LinkEnd);
        openLinkIndex = 0;
    }
}

void HtmlFormatter::AppendAnchorItem(const char* name, size_t len) {
    DrawInstruction i;
    i.type = DrawInstrType::Anchor;
    i.s = name;
    i.len = len;
    i.bbox = RectF(0, currY, pageDx, 0);
    currPage->instructions.Append(i);
}

void HtmlFormatter::AppendAnchor(MarkupToken* t, bool idOnly) {
    if (t->IsEndTag())
        return;
    TokenAttr* a = t->TokenAttrNamed("id");
    if (!a && !idOnly && t->tag == Tag_A)
        a = t->TokenAttrNamed("name");
    if (a)
        AppendAnchorItem(a->val, a->valueLen);
}

void HtmlFormatter::CloseTopTag() {
    HtmlTag tag = PopOpenTag();
    const char* name = HtmlTagName(tag);
    MarkupToken end;
    SetTag(&end, MarkupToken::EndTag, name, name + strlen(name));
    bool was = closingTags;
    closingTags = true;
    ProcessTag(&end);
    closingTags = was;
}

bool HtmlFormatter::TrackTagNesting(MarkupToken* t) {
    if (closingTags)
        return true;
    HtmlTag tag = t->tag;
    if (tag == Tag_NotFound || t->IsEmptyElementEndTag() || IsSelfClosingTag(tag))
        return true;
    if (t->IsEndTag()) {
        bool inlineTag = IsInlineTag(tag);
        size_t found = 0;
        bool ok = false;
        for (size_t i = openTags.Len(); i > 0; i--) {
            if (openTags[i - 1] == tag) {
                found = i - 1;
                ok = true;
                break;
            }
            if (inlineTag && !IsInlineTag(openTags[i - 1]))
                break;
        }
        if (!ok)
            return false;
        while (openTags.Len() > found + 1)
            CloseTopTag();
        PopOpenTag();
        return true;
    }
    // body closes html, which is its parent all the same: it inherits
    // html's direction. The style sheets come after html's start tag, so
    // a rule for html is known only now.
    TextDir htmlDir = TextDir::NotSet;
    if (tag == Tag_Body) {
        for (size_t i = openTags.Len(); i > 0; i--) {
            if (openTags[i - 1] == Tag_Html) {
                htmlDir = openTagDirs[i - 1];
                break;
            }
        }
        const CssTagRule* rule = FindRule(Tag_Html, 0);
        if (rule && rule->direction != TextDir::NotSet)
            htmlDir = rule->direction;
    }
    if (!IsInlineTag(tag)) {
        while (openTags.Len() > 0 && TagEndsOpenTag(openTags.Last(), tag))
            CloseTopTag();
    }
    // Nesting deeper than this is no book's: the rest is laid out flat.
    if (openTags.Len() < 4096) {
        // Direction is inherited; a block may give its own (inline elements
        // would only embed a run in the line, which the line's own ordering
        // does well enough).
        TextDir dir = IsInlineTag(tag) ? TextDir::NotSet : OwnDirection(t);
        if (dir == TextDir::NotSet)
            dir = htmlDir != TextDir::NotSet ? htmlDir : GivenDirection();
        PushOpenTag(tag, dir);
    }
    return true;
}

static bool IsSkippedTag(HtmlTag t) {
    return t == Tag_Head || t == Tag_Script || t == Tag_Style || t == Tag_Title;
}

void HtmlFormatter::PushOpenTag(HtmlTag tag, TextDir dir) {
    openTags.Append(tag);
    openTagDirs.Append(dir);
    skippedTagsOpen += IsSkippedTag(tag) ? 1 : 0;
}

HtmlTag HtmlFormatter::PopOpenTag() {
    openTagDirs.Pop();
    HtmlTag tag = openTags.Pop();
    skippedTagsOpen -= IsSkippedTag(tag) ? 1 : 0;
    return tag;
}

bool HtmlFormatter::SkipsText() {
    return skippedTagsOpen > 0;
}

void HtmlFormatter::ProcessTagAs(MarkupToken* t, const char* name) {
    MarkupToken copy = *t;
    copy.tag = LookupTagId(name, strlen(name));
    HtmlFormatter::ProcessTag(&copy);
}

void HtmlFormatter::ProcessTag(MarkupToken* t) {
    if (!TrackTagNesting(t))
        return;
    bool start = t->IsStartTag();
    bool end = t->IsEndTag();
    bool empty = t->IsEmptyElementEndTag();
    // An empty element of a style-changing tag acts as its end tag; its
    // start is applied first, so that it reverts only what it changed.
    auto styleTag = [&](auto onStart, auto onEnd) {
        if (start || empty)
            onStart();
        if (end || empty)
            onEnd();
    };
    auto revert = [this] { PopStyleChange(); };
    switch (t->tag) {
        case Tag_A:
            OnAnchorTag("href", t, false);
            break;
        case Tag_B:
        case Tag_Strong:
            styleTag([this] { AddFontStyle(Gdiplus::FontStyleBold); }, revert);
            break;
        case Tag_Blockquote:
        case Tag_Dd:
        case Tag_Ol:
        case Tag_Table:
        case Tag_Ul:
            if (start) {
                FinishLine(true);
                listDepth++;
                currX = LineStartX();
            } else if (end) {
                FinishLine(true);
                if (listDepth > 0)
                    listDepth--;
                currX = LineStartX();
            }
            break;
        case Tag_Br:
            AppendLineBreak();
            break;
        case Tag_Center:
            if (start || empty) {
                OnParagraphTag(t, false);
                styleStack.Last().align = Align_Center;
            }
            if (end || empty) {
                FinishLine(true);
                PopStyleChange();
            }
            break;
        case Tag_Code:
        case Tag_Tt:
            styleTag(
                [this] {
                    mui::CachedFont* f = CurrFont();
                    SetFont(L"Courier New", f->style, f->sizePt);
                },
                revert);
            break;
        case Tag_Div:
        case Tag_P:
            if (start || empty)
                OnParagraphTag(t, t->tag == Tag_P);
            if (end || empty) {
                FinishLine(true);
                PopStyleChange();
            }
            break;
        case Tag_Dt:
            styleTag(
                [this] {
                    FinishLine(true);
                    AddFontStyle(Gdiplus::FontStyleBold);
                    styleStack.Last().align = Align_Left;
                },
                [this] {
                    FinishLine(true);
                    PopStyleChange();
                });
            break;
        case Tag_Em:
        case Tag_I:
            styleTag([this] { AddFontStyle(Gdiplus::FontStyleItalic); }, revert);
            break;
        case Tag_Font:
            if (start || empty) {
                MarkupToken copy = *t;
                copy.type = MarkupToken::StartTag;
                OnFontTag(&copy);
            }
            if (end || empty)
                PopStyleChange();
            break;
        case Tag_H1:
        case Tag_H2:
        case Tag_H3:
        case Tag_H4:
        case Tag_H5:
        case Tag_H6:
            if (start || end)
                OnHeadingTag(t);
            break;
        case Tag_Hr:
            AppendRule();
            break;
        case Tag_Img:
            ProcessImageTag(t);
            break;
        case Tag_Li:
            FinishLine(true);
            break;
        case Tag_Link:
            ProcessLinkTag(t);
            break;
        case Tag_Pagebreak:
            ProcessPageBreakTag(t);
            break;
        case Tag_Pre:
            styleTag(
                [this] {
                    FinishLine(true);
                    mui::CachedFont* f = CurrFont();
                    SetFont(L"Courier New", f->style, f->sizePt);
                    styleStack.Last().align = Align_Left;
                    preFormatted = true;
                },
                [this] {
                    FinishLine(true);
                    PopStyleChange();
                    preFormatted = false;
                });
            break;
        case Tag_Strike:
            styleTag([this] { AddFontStyle(Gdiplus::FontStyleStrikeout); }, revert);
            break;
        case Tag_Style:
            OnStyleTag(t);
            break;
        case Tag_Tr:
            styleTag(
                [this] {
                    FinishLine(true);
                    PushStyle(StyleStackEntry{CurrFont(), Align_Left});
                },
                [this] {
                    FinishLine(true);
                    PopStyleChange();
                });
            break;
        case Tag_U:
            if (!IsLinkOpen())
                styleTag([this] { AddFontStyle(Gdiplus::FontStyleUnderline); }, revert);
            break;
        default:
            break;
    }
    AppendAnchor(t, false);
    if (start && t->tag == Tag_NotFound && openTagDirs.Len() > 0) {
        // A tag outside the table (article, aside, figure ...) has no end
        // the formatter follows: its direction holds to the end of the
        // element around it.
        TextDir dir = OwnDirection(t);
        if (dir != TextDir::NotSet)
            openTagDirs.Last() = dir;
    }
    // A start tag's direction applies from here on, after the line before
    // it was placed; an end tag's own lines were placed in the direction
    // they were written in.
    SyncDirection();
}

TextDir HtmlFormatter::OwnDirection(MarkupToken* t) {
    // The book's CSS (as for the alignment, but only rules that select the
    // element itself: the body's direction reaches the rest by
    // inheritance), then the dir attribute, which style sheets override.
    TextDir css = TextDir::NotSet;
    auto take = [&css](const CssTagRule* r) {
        if (r && r->direction != TextDir::NotSet)
            css = r->direction;
    };
    take(FindRule(-1, 0));
    take(FindRule(t->tag, 0));
    ForEachClass(t, [&](uint32_t h) {
        take(FindRule(-1, h));
        take(FindRule(t->tag, h));
    });
    if (TokenAttr* style = t->TokenAttrNamed("style")) {
        CssTokenizer decls(style->val, style->valueLen);
        CssTagRule r = EmptyRule(0, 0);
        while (const CssDeclaration* d = decls.NextDeclaration())
            ApplyDeclaration(d, &r);
        take(&r);
    }
    if (css != TextDir::NotSet)
        return css;
    if (TokenAttr* dir = t->TokenAttrNamed("dir")) {
        if (dir->AttributeValueIs("rtl"))
            return TextDir::Rtl;
        if (dir->AttributeValueIs("ltr"))
            return TextDir::Ltr;
        if (dir->AttributeValueIs("auto"))
            return TextDir::Auto;
    }
    return TextDir::NotSet;
}

TextDir HtmlFormatter::GivenDirection() const {
    return openTagDirs.Len() > 0 ? openTagDirs.Last() : TextDir::Auto;
}

void HtmlFormatter::SyncDirection() {
    TextDir d = GivenDirection();
    if (d == TextDir::Ltr || d == TextDir::Rtl) {
        dirGiven = true;
        rtlDirection = d == TextDir::Rtl;
        return;
    }
    if (dirGiven) {
        // From a given direction into one found from the text: this
        // paragraph has shown nothing yet.
        dirGiven = false;
        paraDirFound = false;
        paraIsolateDepth = 0;
        rtlDirection = false;
    }
}

void HtmlFormatter::DecideParagraphDir(const char* s, const char* end) {
    int dir = FirstStrongDirection(s, end, &paraIsolateDepth);
    if (dir < 0)
        return;
    paraDirFound = true;
    rtlDirection = dir == 1;
}

void HtmlFormatter::FindParagraphDirAhead() {
    const char* p = html ? html + currReparseIdx : nullptr;
    const char* end = html ? html + htmlLength : nullptr;
    int depth = paraIsolateDepth;
    int dir = p ? ParagraphDirectionAhead(p, end, preFormatted, &depth) : -1;
    // Without a strong letter in the whole paragraph it is left to right.
    paraDirFound = true;
    rtlDirection = dir == 1;
}

FormattedPage* HtmlFormatter::FormatNextPage(bool skipEmptyPages) {
    for (;;) {
        while (pagesPending.Len() > 0) {
            FormattedPage* page = pagesPending.At(0);
            pagesPending.RemoveAt(0);
            if ((skipEmptyPages || parseDone) && !HasVisibleText(page)) {
                DeleteFormattedPage(page);
                continue;
            }
            pagesHandedOut++;
            return page;
        }
        if (parseDone)
            return nullptr;
        // A book whose markup makes far more instructions (or lines) than its text (a
        // few bytes of tags each) ends where the most text a book may have
        // would have ended it, with the pages so far.
        // Lines count too: a run of line breaks in <pre> makes lines and
        // pages without making instructions.
        size_t held =
            instructionsLaidOut + lineInstructions.Len() + (currPage ? currPage->instructions.Len() : 0) + linesLaidOut;
        bool tooMany = held > maxInstructions;
        if (tooMany) {
            LogF("HtmlFormatter: the layout passes %zu draw instructions; the rest of the book is left out",
                 maxInstructions);
        }
        MarkupToken* t = tooMany ? nullptr : pullTokenizer->Next();
        if (!t || t->IsError()) {
            while (openTags.Len() > 0)
                CloseTopTag();
            FinishLine(true);
            QueueCurrPage();
            parseDone = true;
            continue;
        }
        if (t->IsStartTag() || t->IsEmptyElementEndTag())
            currReparseIdx = (int)(t->s - 1 - html);
        else if (t->IsEndTag())
            currReparseIdx = (int)(t->s - 2 - html);
        else
            currReparseIdx = (int)(t->s - html);
        if (t->IsTag())
            ProcessTag(t);
        else if (!SkipsText())
            OnTextToken(t->s, t->s + t->textLen);
    }
}

void DrawFormattedPage(FormattedPage* page,
                       Gdiplus::Graphics* g,
                       mui::ITextRender* textDraw,
                       float offX,
                       float offY,
                       Gdiplus::ARGB textColor) {
    if (!page || !g || !textDraw)
        return;
    textDraw->SetTextColor(textColor);
    textDraw->BeginDraw();
    wchar_t buf[512];
    for (const DrawInstruction& i : page->instructions) {
        RectF bb(i.bbox.X + offX, i.bbox.Y + offY, i.bbox.Width, i.bbox.Height);
        if (i.type == DrawInstrType::String || i.type == DrawInstrType::RtlString) {
            size_t n = text::Utf8ToWideBuf(buf, i.s, (int)i.len);
            textDraw->DrawW(buf, n, bb, i.type == DrawInstrType::RtlString);
        } else if (i.type == DrawInstrType::SetFont && i.font) {
            textDraw->SetFont(i.font);
        }
    }
    textDraw->EndDraw();

    for (const DrawInstruction& i : page->instructions) {
        RectF bb(i.bbox.X + offX, i.bbox.Y + offY, i.bbox.Width, i.bbox.Height);
        if (i.type == DrawInstrType::Line) {
            Gdiplus::Pen pen(Gdiplus::Color(0xFF5F4B32), 2);
            float yl = std::floor(bb.Y + bb.Height / 2 + 0.5f);
            g->DrawLine(&pen, bb.X, yl, bb.X + bb.Width, yl);
        } else if (i.type == DrawInstrType::Image) {
            Gdiplus::Bitmap* bmp = DecodeImageToBitmap(i.s, i.len);
            if (bmp) {
                g->DrawImage(bmp, bb, 0, 0, (float)bmp->GetWidth(), (float)bmp->GetHeight(), Gdiplus::UnitPixel);
                delete bmp;
            }
        } else if (i.type == DrawInstrType::LinkStart) {
            Gdiplus::Pen pen(Gdiplus::Color(textColor), 1);
            float yu = std::floor(bb.Y + bb.Height + 0.5f);
            g->DrawLine(&pen, bb.X, yu, bb.X + bb.Width, yu);
        }
    }
}
