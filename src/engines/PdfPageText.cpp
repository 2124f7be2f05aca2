// Page text with character boxes, link detection in it, and the engine's
// text slot.

#include "engines/PdfPageText.h"

#include "base/TextOps.h"
#include "engines/PdfEngine.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <thread>
#include <unordered_set>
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

// The letters of an Arabic presentation form (a letter's joined shape, or
// a ligature such as lam-alef), which some producers map their glyphs to:
// the text holds the letters, so that it is found as typed. False for
// other characters, and for a form of more than max - 1 letters.
static bool ArabicFormLetters(int c, wchar_t* out, int32_t max) {
    if (!((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))) {
        return false;
    }
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
    if (U_FAILURE(err)) {
        return false;
    }
    UChar src[1] = {(UChar)c};
    UChar dst[8];
    int32_t n = unorm2_normalize(nfkc, src, 1, dst, 8, &err);
    if (U_FAILURE(err) || n <= 0 || n >= max || (n == 1 && dst[0] == (UChar)c)) {
        return false;
    }
    for (int32_t i = 0; i < n; i++) {
        if (dst[i] == ' ') {
            return false;
        }
        out[i] = (wchar_t)dst[i];
    }
    out[n] = 0;
    return true;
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

// One character of a line as it will be written, with what the reading
// order needs of its glyph: where it stands, its font size, and whether
// the producer stored it leftwards of the character before it (text kept
// in reading order, whose codes are then the letters as typed: a bracket
// stored so already says which side it opens).
struct LineChar {
    wchar_t c;
    IntRect box;
    float x0, x1, y0, y1;
    float size;
    bool joinsPrev;       // a further letter of the glyph before (a ligature)
    bool storedLeftwards;  // the producer went leftwards to draw it
};

// The strong direction of a character: 1 right to left, -1 left to right,
// 0 neither.
static int StrongDirection(UChar32 c) {
    // ASCII's only strong characters are its letters (left to right): a
    // page of plain ASCII text needs no lookup, nor ICU loaded for one.
    if (c >= 0 && c < 0x80) {
        return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? -1 : 0;
    }
    UCharDirection d = u_charDirection(c);
    if (IsRightToLeft(d)) {
        return 1;
    }
    return d == U_LEFT_TO_RIGHT ? -1 : 0;
}

// The gap between two glyphs of one line that is read as a space, as a
// fraction of the font size. Letters of one word stand closer (a kern is
// a few hundredths), a space is a quarter or a third.
static const float kSpaceGap = 0.15f;

// Puts one line of text from the order its glyphs stand on the page into
// reading order. Most producers set right-to-left text glyph by glyph from
// left to right (visual order), some in reading order with each glyph left
// of the one before; either way the glyphs are taken as they stand from
// left to right, and the line is read back with the bidirectional
// algorithm run in reverse, so that a right-to-left word reads as it is
// typed and a left-to-right word or number inside it stays as it is. Each
// character keeps its box, and the characters one glyph stands for (the
// letters of a ligature) stay together in their own order. Where two
// glyphs stand apart by more than a space's worth and no space lies
// between them, a space is read there. The line's own direction is that
// of its first strong letter: the rightmost one when that is right to
// left, the leftmost when that is left to right; when both or neither
// hold, pageRtl (the direction of most letters of the page) decides. A
// bracket of a right-to-left run that was drawn left to right is the
// glyph as seen, so it is given as its mirror (the other bracket) in
// reading order. A line with no right-to-left letter, or one set
// vertically, is left as it is.
static void PutLineInReadingOrder(std::vector<LineChar>& line, bool vertical, bool pageRtl) {
    size_t n = line.size();
    if (n < 2 || vertical) {
        return;
    }
    bool anyRtl = false;
    for (const LineChar& ch : line) {
        if (StrongDirection((UChar32)ch.c) > 0) {
            anyRtl = true;
            break;
        }
    }
    if (!anyRtl) {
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
        if (line[i].joinsPrev && !clusters.empty()) {
            clusters.back().chars.push_back(i);
            continue;
        }
        if (line[i].x1 - line[i].x0 < 0.01f && u_charDirection((UChar32)line[i].c) == U_DIR_NON_SPACING_MARK) {
            marks.push_back(i);
            continue;
        }
        clusters.push_back(Cluster{{i}, line[i].x0, line[i].x1});
    }
    if (clusters.empty()) {
        return;
    }
    for (size_t m : marks) {
        float x = line[m].x0;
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
    // Left to right as they stand. Glyphs set one after the other to the
    // right are taken in that order; a line that steps leftwards anywhere is
    // ordered by position.
    size_t k = clusters.size();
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
    // Gaps read as spaces, and no two spaces side by side.
    std::vector<size_t> order;
    order.reserve(k * 2);
    auto isSpace = [&](size_t cl) { return IsSpaceChar(line[clusters[cl].chars[0]].c); };
    for (size_t j = 0; j < k; j++) {
        size_t cur = onPage[j];
        if (!order.empty()) {
            size_t prev = order.back();
            if (isSpace(prev) && isSpace(cur)) {
                continue;
            }
            const LineChar& a = line[clusters[prev].chars[0]];
            const LineChar& b = line[clusters[cur].chars[0]];
            float size = std::max(a.size, b.size);
            float gap = clusters[cur].x0 - clusters[prev].x1;
            if (!isSpace(prev) && !isSpace(cur) && size > 0 && gap > kSpaceGap * size) {
                LineChar sp = a;
                sp.c = ' ';
                sp.x0 = clusters[prev].x1;
                sp.x1 = clusters[cur].x0;
                sp.y0 = std::min(a.y0, b.y0);
                sp.y1 = std::max(a.y1, b.y1);
                fz_irect ir = fz_round_rect(fz_make_rect(sp.x0, sp.y0, sp.x1, sp.y1));
                sp.box = IntRect(ir.x0, ir.y0, ir.x1 - ir.x0, ir.y1 - ir.y0);
                sp.joinsPrev = false;
                sp.storedLeftwards = false;
                line.push_back(sp);
                clusters.push_back(Cluster{{line.size() - 1}, sp.x0, sp.x1});
                order.push_back(clusters.size() - 1);
            }
        }
        order.push_back(cur);
    }
    // A space at either end is the gap's, not the line's.
    while (!order.empty() && isSpace(order.back())) {
        order.pop_back();
    }
    size_t from = 0;
    while (from < order.size() && isSpace(order[from])) {
        from++;
    }
    order.erase(order.begin(), order.begin() + (ptrdiff_t)from);
    k = order.size();
    if (k == 0) {
        return;
    }
    int first = 0, last = 0;
    std::vector<UChar> units(k);
    for (size_t j = 0; j < k; j++) {
        UChar32 c = (UChar32)line[clusters[order[j]].chars[0]].c;
        units[j] = BidiStandIn(c);
        int d = StrongDirection(c);
        if (d != 0) {
            if (first == 0) {
                first = d;
            }
            last = d;
        }
    }
    bool rtlFits = last > 0, ltrFits = first < 0;
    bool rtl = rtlFits != ltrFits ? rtlFits : pageRtl;
    std::vector<int32_t> map(k);
    std::vector<UBiDiLevel> levels(k);
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized((int32_t)k, 0, &err);
    if (U_FAILURE(err)) {
        return;
    }
    ubidi_setInverse(bidi, true);
    ubidi_setPara(bidi, units.data(), (int32_t)k, rtl ? 1 : 0, nullptr, &err);
    if (U_SUCCESS(err) && ubidi_getResultLength(bidi) == (int32_t)k) {
        ubidi_getVisualMap(bidi, map.data(), &err);
        const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
        if (lv) {
            levels.assign(lv, lv + k);
        }
    } else if (U_SUCCESS(err)) {
        err = U_INTERNAL_PROGRAM_ERROR;
    }
    ubidi_close(bidi);
    if (U_FAILURE(err)) {
        return;
    }
    for (size_t j = 0; j < k; j++) {
        const Cluster& cl = clusters[order[j]];
        LineChar& ch = line[cl.chars[0]];
        if ((levels[j] & 1) && cl.chars.size() == 1 && !ch.storedLeftwards && u_isMirrored((UChar32)ch.c)) {
            UChar32 m = u_charMirror((UChar32)ch.c);
            if (m <= 0xFFFF) {
                ch.c = (wchar_t)m;
            }
        }
    }
    std::vector<LineChar> out;
    out.reserve(line.size());
    for (size_t j = 0; j < k; j++) {
        for (size_t i : clusters[order[(size_t)map[j]]].chars) {
            out.push_back(line[i]);
        }
    }
    line.swap(out);
}

// A piece of text MuPDF made a line of, with where it stands.
struct LinePiece {
    fz_stext_line* line;
    float base, size, x0, x1;
    bool horizontal;
    bool rtl;
};

static bool IsHorizontal(const fz_stext_line* l) {
    return l->wmode == 0 && l->dir.x > 0 && fabsf(l->dir.y) <= 0.01f * l->dir.x;
}

// Whether two pieces are parts of one visual line: the same baseline and
// font size, and at most a gap of one and a half font sizes between them
// (columns stand further apart).
static bool OnOneLine(const LinePiece& a, const LinePiece& b) {
    float small = std::min(a.size, b.size), big = std::max(a.size, b.size);
    if (small <= 0 || small < 0.5f * big) {
        return false;
    }
    if (fabsf(a.base - b.base) > 0.2f * small) {
        return false;
    }
    float gap = std::max(a.x0, b.x0) - std::min(a.x1, b.x1);
    return gap <= 1.5f * big;
}

static size_t FindRoot(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Which characters are a glyph drawn again at (nearly) the same place as
// an earlier one of the same letter (bold faked by drawing twice): the
// later drawing of each.
static std::vector<unsigned char> MarkDoubles(const std::vector<fz_stext_char*>& chars) {
    std::vector<size_t> byX(chars.size());
    for (size_t i = 0; i < byX.size(); i++) {
        byX[i] = i;
    }
    std::stable_sort(byX.begin(), byX.end(),
                     [&](size_t a, size_t b) { return chars[a]->origin.x < chars[b]->origin.x; });
    std::vector<unsigned char> drop(chars.size(), 0);
    for (size_t s = 0; s < byX.size(); s++) {
        const fz_stext_char* a = chars[byX[s]];
        // Only glyphs with a box of their own: the further letters of a
        // ligature glyph have none, and may repeat its first.
        if (drop[byX[s]] || a->c <= 32 || IsEmptyQuad(a->quad)) {
            continue;
        }
        float tol = 0.15f * a->size;
        for (size_t t = s + 1; t < byX.size() && t - s <= 64 && chars[byX[t]]->origin.x - a->origin.x <= tol; t++) {
            const fz_stext_char* b = chars[byX[t]];
            if (b->c == a->c && fabsf(b->origin.y - a->origin.y) <= tol && fabsf(b->size - a->size) <= tol &&
                !drop[byX[t]] && !IsEmptyQuad(b->quad)) {
                // The later drawing goes; the first keeps its place.
                drop[std::max(byX[s], byX[t])] = 1;
            }
        }
    }
    return drop;
}

// The characters of a line, its pieces taken from left to right and each
// in the order it was stored. On a right-to-left line a glyph drawn again
// at (nearly) the same place (bold faked by drawing twice) counts once.
static void CollectLineChars(const std::vector<const LinePiece*>& pieces,
                             bool dedupe,
                             std::vector<fz_stext_char*>& chars,
                             std::vector<unsigned char>& leftwards) {
    chars.clear();
    leftwards.clear();
    for (const LinePiece* p : pieces) {
        size_t from = chars.size();
        for (fz_stext_char* ch = p->line->first_char; ch; ch = ch->next) {
            chars.push_back(ch);
        }
        // Stored leftwards: the next glyph of the piece (the one before, for
        // the last) stands on the other side from reading left to right.
        size_t to = chars.size();
        for (size_t i = from; i < to; i++) {
            float x = chars[i]->origin.x, tol = 0.1f * chars[i]->size;
            bool left = false;
            if (i + 1 < to) {
                left = chars[i + 1]->origin.x < x - tol;
            } else if (i > from) {
                left = chars[i - 1]->origin.x > x + tol;
            }
            leftwards.push_back(left);
        }
    }
    if (!dedupe || chars.size() < 2) {
        return;
    }
    std::vector<unsigned char> drop = MarkDoubles(chars);
    size_t w = 0;
    for (size_t i = 0; i < chars.size(); i++) {
        if (!drop[i]) {
            chars[w] = chars[i];
            leftwards[w] = leftwards[i];
            w++;
        }
    }
    chars.resize(w);
    leftwards.resize(w);
}

static wchar_t* ExtractPageTextOrThrow(fz_stext_page* textPage, const wchar_t* lineSep, IntRect** coordsOut) {
    size_t sepLen = lineSep ? wcslen(lineSep) : 0;
    // The page's lines, and how many of its letters run each way.
    std::vector<LinePiece> pieces;
    size_t rtlLetters = 0, ltrLetters = 0;
    for (fz_stext_block* b = textPage->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) {
            continue;
        }
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            LinePiece p = {l, 0, 0, l->bbox.x0, l->bbox.x1, IsHorizontal(l), false};
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                if (ch == l->first_char) {
                    p.base = ch->origin.y;
                }
                p.size = std::max(p.size, ch->size);
                int d = StrongDirection((UChar32)ch->c);
                if (d > 0) {
                    p.rtl = true;
                    rtlLetters++;
                } else if (d < 0) {
                    ltrLetters++;
                }
            }
            pieces.push_back(p);
        }
    }
    bool pageRtl = rtlLetters > ltrLetters;
    // Pieces of one visual line (MuPDF starts a new line where the
    // direction, the font or the drawing order turns back) are joined
    // when one of them holds right-to-left letters; the joined line stands
    // where its first piece stood. Lines of left-to-right text stay as
    // MuPDF made them.
    size_t np = pieces.size();
    std::vector<size_t> parent(np);
    std::vector<size_t> byBase;
    for (size_t i = 0; i < np; i++) {
        parent[i] = i;
        if (pieces[i].horizontal && pieces[i].size > 0) {
            byBase.push_back(i);
        }
    }
    std::stable_sort(byBase.begin(), byBase.end(),
                     [&](size_t a, size_t b) { return pieces[a].base < pieces[b].base; });
    // Each piece is compared with the next pieces by baseline, at most
    // kMaxPeers of them: a page of thousands of pieces on one baseline (a
    // glyph a line) is not compared pair by pair.
    const size_t kMaxPeers = 256;
    for (size_t s = 0; s < byBase.size(); s++) {
        const LinePiece& a = pieces[byBase[s]];
        for (size_t t = s + 1; t < byBase.size() && t - s <= kMaxPeers; t++) {
            const LinePiece& b = pieces[byBase[t]];
            if (b.base - a.base > 0.2f * a.size) {
                break;
            }
            if (OnOneLine(a, b)) {
                size_t ra = FindRoot(parent, byBase[s]), rb = FindRoot(parent, byBase[t]);
                if (ra != rb) {
                    parent[std::max(ra, rb)] = std::min(ra, rb);
                }
            }
        }
    }
    std::vector<std::vector<size_t>> members(np);
    std::vector<unsigned char> groupRtl(np, 0);
    for (size_t i = 0; i < np; i++) {
        size_t r = FindRoot(parent, i);
        members[r].push_back(i);
        if (pieces[i].rtl) {
            groupRtl[r] = 1;
        }
    }

    std::vector<wchar_t> content;
    std::vector<IntRect> coords;
    std::vector<const LinePiece*> linePieces;
    std::vector<fz_stext_char*> chars;
    std::vector<unsigned char> leftwards;
    std::vector<LineChar> line;
    std::unordered_set<const fz_stext_char*> doubled;
    for (size_t i = 0; i < np; i++) {
        size_t r = FindRoot(parent, i);
        linePieces.clear();
        if (groupRtl[r] && members[r].size() > 1) {
            if (r != i) {
                continue;
            }
            for (size_t m : members[r]) {
                linePieces.push_back(&pieces[m]);
            }
            std::stable_sort(linePieces.begin(), linePieces.end(),
                             [](const LinePiece* a, const LinePiece* b) { return a->x0 < b->x0; });
        } else {
            linePieces.push_back(&pieces[i]);
        }
        bool rtlLine = groupRtl[r] != 0;
        if (!rtlLine && members[r].size() > 1 && r == i) {
            // Left-to-right pieces of one line stay as they are, but a
            // glyph drawn twice counts once there too.
            std::vector<fz_stext_char*> all;
            for (size_t m : members[r]) {
                for (fz_stext_char* ch = pieces[m].line->first_char; ch; ch = ch->next) {
                    all.push_back(ch);
                }
            }
            std::vector<unsigned char> drop = MarkDoubles(all);
            for (size_t k = 0; k < all.size(); k++) {
                if (drop[k]) {
                    doubled.insert(all[k]);
                }
            }
        }
        CollectLineChars(linePieces, rtlLine, chars, leftwards);
        if (!rtlLine && !doubled.empty()) {
            size_t w = 0, gone = 0, kept = 0;
            for (size_t k = 0; k < chars.size(); k++) {
                if (doubled.count(chars[k])) {
                    gone++;
                    continue;
                }
                kept += chars[k]->c > 32;
                chars[w] = chars[k];
                leftwards[w] = leftwards[k];
                w++;
            }
            chars.resize(w);
            leftwards.resize(w);
            if (gone > 0 && kept == 0) {
                // The whole piece was a second drawing: no line of its own.
                continue;
            }
        }
        line.clear();
        for (size_t ci = 0; ci < chars.size(); ci++) {
            const fz_stext_char* ch = chars[ci];
            int c = ch->c;
            if (c <= 32) {
                if (IsSpaceChar(c)) {
                    wchar_t lastWritten = !line.empty() ? line.back().c
                                          : !content.empty() ? content.back()
                                                             : 0;
                    if (lastWritten == 0 || IsSpaceChar(lastWritten)) {
                        continue;
                    }
                    c = ' ';
                } else {
                    c = '?';
                }
            }
            // A glyph that stands for several characters (a ligature) comes
            // as its first character with the glyph's box and the others
            // with empty boxes at its end. A mark of its own glyph has an
            // empty box too, but it is a mark, not a letter.
            bool sameGlyph = !line.empty() && c != ' ' && IsEmptyQuad(ch->quad) &&
                             u_charDirection((UChar32)c) != U_DIR_NON_SPACING_MARK;
            const wchar_t* lig = LigatureLetters(c);
            wchar_t forms[8];
            if (!lig && ArabicFormLetters(c, forms, 8)) {
                lig = forms;
            }
            wchar_t one[2] = {(wchar_t)c, 0};
            fz_rect r = fz_rect_from_quad(ch->quad);
            fz_irect ir = RoundRectOutwards(r);
            for (const wchar_t* p = lig ? lig : one; *p; p++) {
                LineChar lc;
                lc.c = *p;
                lc.box = IntRect(ir.x0, ir.y0, ir.x1 - ir.x0, ir.y1 - ir.y0);
                lc.x0 = r.x0;
                lc.x1 = r.x1;
                lc.y0 = r.y0;
                lc.y1 = r.y1;
                lc.size = ch->size;
                lc.joinsPrev = sameGlyph || p != (lig ? lig : one);
                lc.storedLeftwards = leftwards[ci] != 0;
                line.push_back(lc);
            }
        }
        if (lineSep && !line.empty() && IsSpaceChar(line.back().c)) {
            line.pop_back();
        }
        if (rtlLine) {
            const fz_stext_line* l = pieces[i].line;
            PutLineInReadingOrder(line, l->wmode != 0 || fabsf(l->dir.y) > fabsf(l->dir.x), pageRtl);
        }
        for (const LineChar& lc : line) {
            content.push_back(lc.c);
            if (coordsOut) {
                coords.push_back(lc.box);
            }
        }
        for (size_t s = 0; s < sepLen; s++) {
            content.push_back(lineSep[s]);
            if (coordsOut) {
                coords.push_back(IntRect());
            }
        }
    }
    wchar_t* res = (wchar_t*)calloc(content.size() + 1, sizeof(wchar_t));
    if (!res) {
        return nullptr;
    }
    if (!content.empty()) {
        memcpy(res, content.data(), content.size() * sizeof(wchar_t));
    }
    if (coordsOut) {
        IntRect* boxes = (IntRect*)calloc(content.size() + 1, sizeof(IntRect));
        if (!boxes) {
            free(res);
            return nullptr;
        }
        for (size_t i = 0; i < coords.size(); i++) {
            boxes[i] = coords[i];
        }
        *coordsOut = boxes;
    }
    return res;
}

wchar_t* ExtractPageText(fz_stext_page* textPage, const wchar_t* lineSep, IntRect** coordsOut) {
    try {
        return ExtractPageTextOrThrow(textPage, lineSep, coordsOut);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
        engine->PreparePageLookup(pageNo - 1);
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
    engine->NotePagesRead(1);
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
