// Page text with character boxes, link detection in it, and the engine's
// text slot.

#include "engines/PdfPageText.h"

#include "base/TextOps.h"
#include "engines/PdfEngine.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <thread>
#include <vector>

static bool IsSpaceChar(int c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// The letters of a ligature character; each of them gets the ligature's
// whole box, so that selecting any part of it selects the glyph.
static const wchar_t* LigatureLetters(int c) {
    switch (c) {
        case 0xFB00:
            return L"ff";
        case 0xFB01:
            return L"fi";
        case 0xFB02:
            return L"fl";
        case 0xFB03:
            return L"ffi";
        case 0xFB04:
            return L"ffl";
        case 0xFB05:
        case 0xFB06:
            return L"st";
        default:
            return nullptr;
    }
}

static bool IsEmptyQuad(const fz_quad& q) {
    return fabsf(q.ur.x - q.ul.x) < 0.01f && fabsf(q.ur.y - q.ul.y) < 0.01f;
}

static bool IsRightToLeft(UCharDirection d) {
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// A character of the bidirectional class of c that fits in one UTF-16 unit.
static UChar BidiStandIn(UChar32 c) {
    if (c >= 0 && c <= 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
        return (UChar)c;
    }
    switch (u_charDirection(c)) {
        case U_LEFT_TO_RIGHT:
            return 'a';
        case U_RIGHT_TO_LEFT:
            return 0x05D0;
        case U_RIGHT_TO_LEFT_ARABIC:
            return 0x0627;
        case U_EUROPEAN_NUMBER:
            return '0';
        case U_ARABIC_NUMBER:
            return 0x0660;
        case U_DIR_NON_SPACING_MARK:
            return 0x0300;
        default:
            return 0xFFFD;
    }
}

// Where a character's glyph stands on its line: its left and right ends.
struct GlyphSpan {
    float x0, x1;
};

// Puts one line of text from the order its glyphs stand on the page into
// reading order. Most producers set right-to-left text glyph by glyph from
// left to right (visual order), some in reading order with each glyph left
// of the one before; either way the glyphs are taken as they stand from
// left to right, and the line is read back with the bidirectional
// algorithm run in reverse, so that a right-to-left word reads as it is
// typed and a left-to-right word or number inside it stays as it is. Each
// character keeps its box, and the characters one glyph stands for (the
// letters of a ligature) stay together in their own order. A line with no
// right-to-left letter, or one set vertically, is left as it is.
static void PutLineInReadingOrder(wchar_t* s,
                                  IntRect* boxes,
                                  const std::vector<unsigned char>& joinsPrev,
                                  const std::vector<GlyphSpan>& spans,
                                  size_t n,
                                  const fz_stext_line* line) {
    if (n < 2 || line->wmode != 0 || fabsf(line->dir.y) > fabsf(line->dir.x)) {
        return;
    }
    size_t rtl = 0, ltr = 0;
    for (size_t i = 0; i < n; i++) {
        UCharDirection d = u_charDirection((UChar32)s[i]);
        if (IsRightToLeft(d)) {
            rtl++;
        } else if (d == U_LEFT_TO_RIGHT) {
            ltr++;
        }
    }
    if (rtl == 0) {
        return;
    }
    // Glyph clusters, in the order they were added to the line: a glyph and
    // the further characters it stands for, then the marks set on it. A mark
    // of its own glyph (no advance) stands at the start of its letter or
    // inside it: it goes with the letter whose start is nearest to it among
    // those it stands on (up to half a point before one's start counts).
    struct Cluster {
        std::vector<size_t> chars;
        float x0, x1;
    };
    std::vector<Cluster> clusters;
    std::vector<size_t> marks;
    for (size_t i = 0; i < n; i++) {
        if (joinsPrev[i] && !clusters.empty()) {
            clusters.back().chars.push_back(i);
            continue;
        }
        if (spans[i].x1 - spans[i].x0 < 0.01f && u_charDirection((UChar32)s[i]) == U_DIR_NON_SPACING_MARK) {
            marks.push_back(i);
            continue;
        }
        clusters.push_back(Cluster{{i}, spans[i].x0, spans[i].x1});
    }
    if (clusters.empty()) {
        return;
    }
    for (size_t m : marks) {
        float x = spans[m].x0;
        size_t best = clusters.size();
        float bestDist = 0;
        for (size_t c = 0; c < clusters.size(); c++) {
            const Cluster& cl = clusters[c];
            float d = x >= cl.x0 - 0.5f && x <= cl.x1 ? fabsf(x - cl.x0) : 1000 + (x < cl.x0 ? cl.x0 - x : x - cl.x1);
            if (best == clusters.size() || d < bestDist) {
                best = c;
                bestDist = d;
            }
        }
        clusters[best].chars.push_back(m);
    }
    size_t k = clusters.size();
    // Left to right as they stand. Glyphs set one after the other to the
    // right are taken in that order; a line that steps leftwards anywhere is
    // ordered by position.
    std::vector<size_t> onPage(k);
    bool leftwards = false;
    for (size_t j = 0; j < k; j++) {
        onPage[j] = j;
        if (j > 0 && clusters[j].x0 < clusters[j - 1].x0 - 0.5f) {
            leftwards = true;
        }
    }
    if (leftwards) {
        std::stable_sort(onPage.begin(), onPage.end(),
                         [&](size_t a, size_t b) { return clusters[a].x0 < clusters[b].x0; });
    }
    std::vector<UChar> units(k);
    for (size_t j = 0; j < k; j++) {
        units[j] = BidiStandIn((UChar32)s[clusters[onPage[j]].chars[0]]);
    }
    std::vector<int32_t> map(k);
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized((int32_t)k, 0, &err);
    if (U_FAILURE(err)) {
        return;
    }
    // The line's own direction: that of most of its letters.
    ubidi_setInverse(bidi, true);
    ubidi_setPara(bidi, units.data(), (int32_t)k, rtl >= ltr ? 1 : 0, nullptr, &err);
    if (U_SUCCESS(err) && ubidi_getResultLength(bidi) == (int32_t)k) {
        ubidi_getVisualMap(bidi, map.data(), &err);
    } else if (U_SUCCESS(err)) {
        err = U_INTERNAL_PROGRAM_ERROR;
    }
    ubidi_close(bidi);
    if (U_FAILURE(err)) {
        return;
    }
    std::vector<wchar_t> text(s, s + n);
    std::vector<IntRect> rects;
    if (boxes) {
        rects.assign(boxes, boxes + n);
    }
    size_t w = 0;
    for (size_t j = 0; j < k; j++) {
        for (size_t i : clusters[onPage[(size_t)map[j]]].chars) {
            s[w] = text[i];
            if (boxes) {
                boxes[w] = rects[i];
            }
            w++;
        }
    }
}

wchar_t* ExtractPageText(fz_stext_page* textPage, const wchar_t* lineSep, IntRect** coordsOut) {
    size_t sepLen = lineSep ? wcslen(lineSep) : 0;
    size_t size = 0;
    for (fz_stext_block* b = textPage->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) {
            continue;
        }
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            size_t chars = 0;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                const wchar_t* lig = LigatureLetters(ch->c);
                chars += lig ? wcslen(lig) : 1;
            }
            size += chars + 1 + (sepLen > 0 ? sepLen - 1 : 0);
        }
    }
    wchar_t* content = (wchar_t*)calloc(size + 1, sizeof(wchar_t));
    if (!content) {
        return nullptr;
    }
    IntRect* coords = nullptr;
    if (coordsOut) {
        coords = (IntRect*)calloc(size + 1, sizeof(IntRect));
        if (!coords) {
            free(content);
            return nullptr;
        }
    }
    size_t len = 0;
    // Per character of the current line: whether it comes from the same
    // glyph as the one before it.
    std::vector<unsigned char> joinsPrev;
    std::vector<GlyphSpan> spans;
    for (fz_stext_block* b = textPage->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) {
            continue;
        }
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            size_t lineStart = len;
            joinsPrev.clear();
            spans.clear();
            const fz_stext_char* prevWritten = nullptr;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                int c = ch->c;
                if (c <= 32) {
                    if (IsSpaceChar(c)) {
                        if (len == 0 || IsSpaceChar(content[len - 1])) {
                            continue;
                        }
                        c = ' ';
                    } else {
                        c = '?';
                    }
                }
                // A glyph that stands for several characters (a ligature)
                // comes as its first character with the glyph's box and the
                // others with empty boxes at its end. A mark of its own glyph
                // has an empty box too, but it is a mark, not a letter.
                bool sameGlyph = prevWritten && c != ' ' && IsEmptyQuad(ch->quad) &&
                                 u_charDirection((UChar32)c) != U_DIR_NON_SPACING_MARK;
                const wchar_t* lig = LigatureLetters(c);
                wchar_t one[2] = {(wchar_t)c, 0};
                fz_irect ir = fz_round_rect(fz_rect_from_quad(ch->quad));
                for (const wchar_t* p = lig ? lig : one; *p; p++) {
                    content[len] = *p;
                    if (coords) {
                        coords[len] = IntRect(ir.x0, ir.y0, ir.x1 - ir.x0, ir.y1 - ir.y0);
                    }
                    joinsPrev.push_back(sameGlyph || p != (lig ? lig : one));
                    fz_rect r = fz_rect_from_quad(ch->quad);
                    spans.push_back(GlyphSpan{r.x0, r.x1});
                    len++;
                }
                prevWritten = ch;
            }
            if (lineSep && len > 0 && IsSpaceChar(content[len - 1])) {
                len--;
                content[len] = 0;
                if (coords) {
                    coords[len] = IntRect();
                }
                if (len >= lineStart && !joinsPrev.empty() && len - lineStart < joinsPrev.size()) {
                    joinsPrev.pop_back();
                    spans.pop_back();
                }
            }
            if (len > lineStart) {
                PutLineInReadingOrder(content + lineStart, coords ? coords + lineStart : nullptr, joinsPrev, spans,
                                      len - lineStart, l);
            }
            for (size_t i = 0; i < sepLen; i++) {
                content[len] = lineSep[i];
                if (coords) {
                    coords[len] = IntRect();
                }
                len++;
            }
        }
    }
    content[len] = 0;
    if (coordsOut) {
        *coordsOut = coords;
    }
    return content;
}

// ---- link detection ----

static bool IsAlnum(wchar_t c) {
    if (c < 128) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return iswalnum((wint_t)c) != 0;
}

static bool IsWsW(wchar_t c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

static bool IsEmailChar(wchar_t c) {
    return IsAlnum(c) || (c && wcschr(L".!#$%&'*+=?^_{|}~-`", c));
}

static bool IsDomainChar(wchar_t c) {
    return IsAlnum(c) || c == '-';
}

static const wchar_t* FindUrlEnd(const wchar_t* p, wchar_t prevChar) {
    const wchar_t* start = p;
    const wchar_t* end = p;
    while (*end && !IsWsW(*end)) {
        end++;
    }
    if (end > start && wcschr(L"!,.?", end[-1])) {
        end--;
    }
    if (end > start && end[-1] == ')') {
        bool open = false;
        for (const wchar_t* q = start; q < end; q++) {
            if (*q == '(') {
                open = true;
                break;
            }
        }
        if (!open) {
            end--;
        }
    }
    if (prevChar == '"' || prevChar == '\'') {
        for (const wchar_t* q = start; q < end; q++) {
            if (*q == prevChar) {
                end = q;
                break;
            }
        }
    }
    return end;
}

static DoubleRect BoxOf(const IntRect& r) {
    return DoubleRect(r.x, r.y, r.dx, r.dy);
}

static bool IsMultilineLink(const wchar_t* pageText, const wchar_t* end, const IntRect* coords) {
    if (*end != '\n' || end == pageText || !end[1] || IsWsW(end[1]) || IsAlnum(end[-1])) {
        return false;
    }
    DoubleRect B = BoxOf(coords[end - pageText - 1]);
    DoubleRect N = BoxOf(coords[end - pageText + 1]);
    if (!(B.y < N.y + N.dy)) {
        return false;
    }
    if (!(B.y + B.dy + 0.35 * B.dy >= N.y)) {
        return false;
    }
    if (!(N.x < B.x + B.dx)) {
        return false;
    }
    if (!(0.85 * B.dy <= N.dy && N.dy <= 1.2 * B.dy)) {
        return false;
    }
    return !text::StartsWithW(end + 1, L"http");
}

static fz_rect UnionBox(const IntRect& a, const IntRect& b) {
    IntRect u = IntRect::Union(a, b);
    return fz_make_rect((float)u.x, (float)u.y, (float)(u.x + u.dx), (float)(u.y + u.dy));
}

static const wchar_t* FindEmailStart(const wchar_t* text, const wchar_t* at) {
    const wchar_t* p = at;
    while (p > text && IsEmailChar(p[-1])) {
        p--;
    }
    return p == at ? nullptr : p;
}

static const wchar_t* FindEmailEnd(const wchar_t* start) {
    const wchar_t* p = start;
    if (!IsEmailChar(*p)) {
        return nullptr;
    }
    while (IsEmailChar(*p)) {
        p++;
    }
    if (*p != '@') {
        return nullptr;
    }
    p++;
    if (!IsDomainChar(*p)) {
        return nullptr;
    }
    while (IsDomainChar(*p)) {
        p++;
    }
    if (*p != '.' || !IsDomainChar(p[1])) {
        return nullptr;
    }
    p++;
    while (IsDomainChar(*p)) {
        p++;
    }
    while (*p == '.' && IsDomainChar(p[1])) {
        p++;
        while (IsDomainChar(*p)) {
            p++;
        }
    }
    return p;
}

static void AppendLink(DetectedLinks* res, const wchar_t* prefix, const wchar_t* s, const wchar_t* e, fz_rect box) {
    WStrBuilder b;
    if (prefix) {
        b.Append(prefix);
    }
    b.Append(s, e - s);
    res->links.Append(b.StealData());
    res->coords.Append(box);
}

// Continues a URL from the line after its end; returns the last end.
static const wchar_t* ExtendMultilineLink(DetectedLinks* res,
                                          const wchar_t* pageText,
                                          const wchar_t* p,
                                          const wchar_t* linkStart,
                                          const IntRect* coords) {
    WStrBuilder url;
    url.Append(res->links.At(res->links.Len() - 1));
    wchar_t prev = linkStart > pageText ? linkStart[-1] : ' ';
    const wchar_t* end;
    do {
        end = FindUrlEnd(p, prev);
        url.Append(p, end - p);
        if (end > p) {
            res->coords.Append(UnionBox(coords[p - pageText], coords[end - pageText - 1]));
        }
        p = end + 1;
    } while (IsMultilineLink(pageText, end, coords));
    free(res->links.At(res->links.Len() - 1));
    res->links.RemoveAt(res->links.Len() - 1);
    while (res->links.Len() < res->coords.Len()) {
        res->links.Append(text::DupW(url.Get()));
    }
    return end;
}

DetectedLinks* DetectLinks(const wchar_t* pageText, const IntRect* coords) {
    DetectedLinks* res = new DetectedLinks();
    if (!pageText || !coords) {
        return res;
    }
    for (const wchar_t* r = pageText; *r; r++) {
        if (*r == '@') {
            const wchar_t* start = FindEmailStart(pageText, r);
            const wchar_t* end = start ? FindEmailEnd(start) : nullptr;
            if (start && end) {
                AppendLink(res, L"mailto:", start, end, UnionBox(coords[start - pageText], coords[end - pageText - 1]));
                r = end - 1;
                continue;
            }
        }
        if (r > pageText && (r[-1] == '/' || IsAlnum(r[-1]))) {
            continue;
        }
        wchar_t prev = r > pageText ? r[-1] : ' ';
        const wchar_t* end = nullptr;
        const wchar_t* prefix = nullptr;
        bool multiline = false;
        if (text::ParseW(r, L"http%?s://")) {
            end = FindUrlEnd(r, prev);
            multiline = IsMultilineLink(pageText, end, coords);
        } else if (text::StartsWithW(r, L"www.")) {
            end = FindUrlEnd(r, prev);
            multiline = IsMultilineLink(pageText, end, coords);
            prefix = L"http://";
            bool dot = false;
            for (const wchar_t* q = r + 5; q < end; q++) {
                if (*q == '.') {
                    dot = true;
                    break;
                }
            }
            if (end - r <= 4 || (!multiline && !dot)) {
                continue;
            }
        } else if (text::StartsWithW(r, L"mailto:")) {
            end = FindEmailEnd(r + 7);
        }
        if (!end || end <= r) {
            continue;
        }
        AppendLink(res, prefix, r, end, UnionBox(coords[r - pageText], coords[end - pageText - 1]));
        if (multiline) {
            end = ExtendMultilineLink(res, pageText, end + 1, r, coords);
        }
        r = end - 1;
        if (!*end) {
            break;
        }
    }
    return res;
}

// ---- the engine's text ----

wchar_t* PdfEngineImpl::GetPageTextWithBoxes(pdf_page* page,
                                             const wchar_t* lineSep,
                                             IntRect** boxesOut,
                                             RenderPurpose target,
                                             bool cacheRun,
                                             FitzAbortCookie* cookie) {
    fz_context* ctx = Ctx();
    if (!ctx || !page) {
        return nullptr;
    }
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_var(text);
        fz_try(ctx) {
            text = fz_new_stext_page(ctx, EnginePageBounds(ctx, page));
            // Spaces come out as the file has them (the text rules decide
            // which stay), and ligatures whole (their letters share the box).
            // A glyph whose own outline lies wholly beside the page box
            // (media box cut by the crop box) is not part of what the page
            // shows, so it is neither found, selected, copied nor saved as
            // text; one that reaches into the box is. The outline decides,
            // not the character's box, which spans the font's whole line
            // height: a word set just below the bottom edge is invisible
            // although its line box reaches up onto the page.
            fz_stext_options opts = {};
            opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_MEDIABOX_CLIP;
            dev = fz_new_stext_device(ctx, text, &opts);
            if (!cacheRun) {
                fz_enable_device_hints(ctx, dev, FZ_NO_CACHE);
            }
        }
        fz_catch(ctx) {
            fz_drop_stext_page(ctx, text);
            return nullptr;
        }
        // The playing lets go of its reference; this one is closed here
        // whatever became of the run (an error or a stop part way leaves it
        // open), so that the text device always ends its page before it goes.
        fz_keep_device(ctx, dev);
    }
    bool played = PlayPage(page, dev, fz_identity, target, nullptr, cacheRun, cookie);
    std::lock_guard<ContextLock> guard(contextLock);
    int closed = 1;
    fz_var(closed);
    fz_try(ctx) {
        fz_close_device(ctx, dev);
    }
    fz_catch(ctx) {
        closed = 0;
    }
    fz_drop_device(ctx, dev);
    bool ok = played && closed;
    wchar_t* res = ok ? ExtractPageText(text, lineSep, boxesOut) : nullptr;
    fz_drop_stext_page(ctx, text);
    return res;
}

wchar_t* PdfEngineImpl::GetPageText(int pageNo, const wchar_t* lineSep, IntRect** coordsOut, RenderPurpose target) {
    return GetPageTextStoppable(pageNo, lineSep, coordsOut, target, nullptr);
}

// One reading of the page's text with the cookie; null on an error or an
// abort.
static wchar_t* ReadPageText(PdfEngineImpl* engine,
                             int pageNo,
                             const wchar_t* lineSep,
                             IntRect** coordsOut,
                             RenderPurpose target,
                             FitzAbortCookie* cookie) {
    pdf_page* page = engine->LoadPdfPage(pageNo, true, false);
    if (page) {
        return engine->GetPageTextWithBoxes(page, lineSep, coordsOut, target, false, cookie);
    }
    fz_context* ctx = engine->Ctx();
    if (!ctx || !engine->doc || pageNo < 1 || pageNo > engine->GetPageCount()) {
        return nullptr;
    }
    {
        std::lock_guard<ContextLock> guard(engine->contextLock);
        fz_try(ctx) {
            page = LoadEnginePage(ctx, engine->doc, pageNo - 1);
        }
        fz_catch(ctx) {
            return nullptr;
        }
    }
    wchar_t* res = engine->GetPageTextWithBoxes(page, lineSep, coordsOut, target, false, cookie);
    std::lock_guard<ContextLock> guard(engine->contextLock);
    fz_drop_page(ctx, (fz_page*)page);
    return res;
}

wchar_t* PdfEngineImpl::GetPageTextStoppable(int pageNo,
                                             const wchar_t* lineSep,
                                             IntRect** coordsOut,
                                             RenderPurpose target,
                                             AbortSwitch* stop) {
    // A page without a recorded run is read under the document's lock, which
    // may take long (a page of a billion nested forms, contents unpacking to
    // gigabytes). A reading that can be stopped is a search's: like a
    // drawing for the screen it then gives way to any other thread that
    // needs the document, and starts again after it, until it ends or is
    // stopped; and it waits for the pages being drawn for the screen rather
    // than making them start over. Other readings (the window's own, the
    // render thread's after a page is drawn) go on as they are: the page
    // would otherwise pass to and fro between them and a drawing.
    AbortSwitch* outer = WorkInBackground(stop);
    for (;;) {
        FitzAbortCookie cookie;
        cookie.yields = stop != nullptr;
        if (stop) {
            stop->Attach(&cookie);
        }
        IntRect* boxes = nullptr;
        wchar_t* text = ReadPageText(this, pageNo, lineSep, coordsOut ? &boxes : nullptr, target, &cookie);
        if (stop) {
            stop->Detach(&cookie);
        }
        if (!cookie.Aborted()) {
            if (coordsOut) {
                *coordsOut = boxes;
            }
            WorkInBackground(outer);
            return text;
        }
        free(text);
        free(boxes);
        if (coordsOut) {
            *coordsOut = nullptr;
        }
        if (stop && stop->Stopped()) {
            WorkInBackground(outer);
            return nullptr;
        }
        // The thread that asked for the document takes it first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
