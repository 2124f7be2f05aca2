// Text search.

#include "features/TextSearch.h"

#include "base/TextOps.h"
#include "engines/BaseEngine.h"

#include "win/crt.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsAlnum(wchar_t c) {
    return win_iswalnum(c) != 0;
}

bool IsSpace(wchar_t c) {
    return win_iswspace(c) != 0;
}

// Without case sensitivity, two characters also count as equal when their lowercase forms are, so
// 'A' matches 'a'.
bool CharsEqual(wchar_t a, wchar_t b, bool caseSensitive) {
    return a == b || (!caseSensitive && win_towlower(a) == win_towlower(b));
}

// Fails as soon as s ends before find does, so a pattern running past the end of the page text
// never matches.
bool PrefixMatches(const wchar_t* s, const wchar_t* find, bool caseSensitive) {
    for (; *find; s++, find++) {
        if (!*s || !CharsEqual(*s, *find, caseSensitive)) {
            return false;
        }
    }
    return true;
}

// The first occurrence of find in s.
const wchar_t* FindForward(const wchar_t* s, const wchar_t* find, bool caseSensitive) {
    for (; *s; s++) {
        if (PrefixMatches(s, find, caseSensitive)) {
            return s;
        }
    }
    return nullptr;
}

// The last occurrence of find in s that starts before last, ignoring case.
const wchar_t* FindBackwardI(const wchar_t* s, const wchar_t* last, const wchar_t* find) {
    // Tries start positions from last - 1 down to s, so a match starting exactly at last is not
    // found, though a match may run on past last.
    for (const wchar_t* p = last; p > s;) {
        p--;
        if (PrefixMatches(p, find, false)) {
            return p;
        }
    }
    return nullptr;
}

// The typographic forms a straight character of the search text stands for.
bool IsTypographicVariant(wchar_t pattern, wchar_t text) {
    // The ranges are the Unicode hyphens and dashes, single quotation marks and double quotation
    // marks in the General Punctuation block.
    switch (pattern) {
        case L'-':
            return text >= 0x2010 && text <= 0x2014;
        case L'\'':
            return text >= 0x2018 && text <= 0x201B;
        case L'"':
            return text >= 0x201C && text <= 0x201F;
        default:
            return false;
    }
}

}  // namespace

TextFinder::TextFinder(BaseEngine* engine, PageTextStore* textStore) : GlyphSelection(engine, textStore) {
    pageCount = textStore ? textStore->PageCount() : 0;
    // One extra byte keeps the allocation non-empty when the document has no pages; the flags are
    // indexed by pageNo - 1.
    pagesNotMatched = (unsigned char*)calloc((size_t)pageCount + 1, 1);
    if (!pagesNotMatched) {
        abort();
    }
}

TextFinder::~TextFinder() {
    free(findText);
    free(anchor);
    free(lastText);
    free(pagesNotMatched);
}

void TextFinder::ClearNoMatchFlags() {
    memset(pagesNotMatched, 0, (size_t)pageCount);
}

void TextFinder::Clear() {
    free(findText);
    free(anchor);
    free(lastText);
    findText = anchor = lastText = nullptr;
    pageText = nullptr;
    pageTextLen = 0;
    Reset();
}

void TextFinder::SetText(const wchar_t* text) {
    if (!text) {
        text = L"";
    }
    size_t len = wcslen(text);
    // Only a single leading space followed by a non-space asks for a word start: " cat" sets it,
    // while "  cat" and " " do not; wholeWordEnd works the same way at the end.
    wholeWordStart = text[0] == L' ' && text[1] != 0 && text[1] != L' ';
    wholeWordEnd = len > 0 && text[len - 1] == L' ' && !(len > 1 && text[len - 2] == L' ');
    if (text[0] == L' ') {
        text++;
    }
    // This compares the text after its leading space is dropped but before its trailing space is
    // cut. Texts differing only in those spaces therefore keep findPage and findIndex, even though
    // the word flags above were updated.
    if (lastText && wcscmp(text, lastText) == 0) {
        return;
    }
    Clear();
    lastText = text::DupW(text);
    findText = text::DupW(text);
    if (!lastText || !findText) {
        abort();
    }
    wchar_t first = findText[0];
    // The anchor is the leading run of letters and digits below 0x2E80. For "foo.bar" it is "foo",
    // which only locates candidates; MatchLen then checks the whole pattern with its tolerances.
    if (IsAlnum(first) && first < 0x2E80) {
        size_t n = 0;
        while (findText[n] && IsAlnum(findText[n]) && findText[n] < 0x2E80) {
            n++;
        }
        anchor = text::DupNW(findText, n);
    } else if (first == L'-' || first == L'\'' || first == L'"') {
        // These also match typographic forms, which a plain search would miss.
        anchor = nullptr;
    } else if (first) {
        // Any other first character is its own one-character anchor.
        anchor = text::DupNW(findText, 1);
    }
    size_t n = wcslen(findText);
    // lastText was duplicated before this cut, so it keeps the trailing space.
    if (n > 0 && findText[n - 1] == L' ') {
        findText[n - 1] = 0;
    }
    ClearNoMatchFlags();
}

void TextFinder::SetSensitive(bool sensitive) {
    if (caseSensitive == sensitive) {
        return;
    }
    caseSensitive = sensitive;
    ClearNoMatchFlags();
}

void TextFinder::SetDirection(bool fwd) {
    if (fwd == forward) {
        return;
    }
    forward = fwd;
    if (findText) {
        int n = (int)wcslen(findText);
        // Moves findIndex over the pattern's length. A forward match "cat" at 10 leaves findIndex
        // at 13, and turning backward puts it at 10, before that match. Matched text longer than
        // findText, through collapsed white space, shifts this by the difference.
        findIndex += fwd ? n : -n;
    }
}

int TextFinder::MatchLen(const wchar_t* start) {
    if (!findText || !pageText || !start) {
        return -1;
    }
    // Rejects a start inside a word: both the preceding page character and the first matched
    // character are letters or digits.
    if (wholeWordStart && start > pageText && IsAlnum(start[-1]) && IsAlnum(start[0])) {
        return -1;
    }
    const wchar_t* p = findText;
    const wchar_t* t = start;
    for (;;) {
        if (!*p) {
            if (wholeWordEnd && t > pageText && IsAlnum(t[-1]) && IsAlnum(t[0])) {
                return -1;
            }
            return (int)(t - start);
        }
        if (!*t) {
            return -1;
        }
        wchar_t pc = *p, tc = *t;
        // Runs of white space and typographic dashes or quotes stand in for their plain forms.
        bool same = CharsEqual(pc, tc, caseSensitive) || (IsSpace(pc) && IsSpace(tc)) || IsTypographicVariant(pc, tc);
        if (!same) {
            return -1;
        }
        p++;
        t++;
        bool punctuation = !IsAlnum(pc) || pc >= 0x2E80;
        bool doubledQuestionMark = pc == L'?' && *p == L'?';
        if ((*p && punctuation && !doubledQuestionMark) || (IsSpace(pc) && IsSpace(tc))) {
            while (IsSpace(*p)) {
                p++;
            }
            while (IsSpace(*t)) {
                t++;
            }
        }
    }
}

void TextFinder::LoadPage(int pageNo) {
    // Returns null only when the stop switch ended the read; an empty text then makes every search
    // on this page fail.
    pageText = textStore->GetPageTextHelpingFill(pageNo, &pageTextLen, stop);
    if (!pageText) {
        // Stopped before the page's text was there.
        pageText = L"";
        pageTextLen = 0;
    } else if (textStore->PageTextCut(pageNo)) {
        limitReached = true;
    }
}

bool TextFinder::FindInPage(int pageNo) {
    if (!findText || !*findText) {
        return false;
    }
    // Page 0 means continuing on the current find page.
    if (pageNo == 0) {
        pageNo = findPage;
    }
    findPage = pageNo;
    LoadPage(pageNo);
    for (;;) {
        if (findIndex < 0) {
            findIndex = 0;
        }
        if (findIndex > pageTextLen) {
            findIndex = pageTextLen;
        }
        const wchar_t* found = nullptr;
        if (!anchor) {
            // Without an anchor, every position is a candidate; a backward search tests the
            // character just before findIndex.
            int at = forward ? findIndex : findIndex - 1;
            if (at < 0 || at >= pageTextLen) {
                return false;
            }
            found = pageText + at;
        } else if (forward) {
            found = FindForward(pageText + findIndex, anchor, caseSensitive);
        } else {
            // Case is settled by MatchLen; locating backward ignores it.
            found = FindBackwardI(pageText, pageText + findIndex, anchor);
        }
        if (!found) {
            return false;
        }
        int index = (int)(found - pageText);
        // findIndex moves past the candidate before it is checked, so continue tries the next
        // candidate instead of the same one.
        findIndex = forward ? index + 1 : index;
        int len = MatchLen(found);
        if (len <= 0) {
            continue;
        }
        StartAt(pageNo, index);
        SelectUpTo(pageNo, index + len);
        // The next forward search starts at the match's end, and the next backward search starts
        // before the match's start.
        findIndex = forward ? index + len : index;
        // A match that shows nowhere (outside the media box) does not count.
        if (result.len > 0) {
            return true;
        }
    }
}

bool TextFinder::FindStartingAtPage(int pageNo, ProgressUpdateUI* progress) {
    if (!findText || !*findText) {
        return false;
    }
    // Pages run from pageNo toward page 1 or pageCount; an out-of-range start skips the loop.
    while (1 <= pageNo && pageNo <= pageCount) {
        if (progress) {
            if (progress->IsCanceled()) {
                break;
            }
            progress->ReportProgress(pageNo, pageCount);
        }
        // Pages already known to hold no match for this text and case setting are skipped.
        if (!pagesNotMatched[pageNo - 1]) {
            Reset();
            LoadPage(pageNo);
            findIndex = forward ? 0 : pageTextLen;
            if (FindInPage(pageNo)) {
                return true;
            }
            if (stop && stop->Stopped()) {
                break;
            }
            // A page whose text was cut short is not flagged, since a later read may hold the rest
            // of its text.
            if (!textStore->PageTextCut(pageNo)) {
                pagesNotMatched[pageNo - 1] = 1;
            }
        }
        pageNo += forward ? 1 : -1;
    }
    // Placing findPage past the last page leaves later FindNext calls on an empty page with no
    // page after it, so they fail.
    findPage = forward ? pageCount + 1 : 0;
    return false;
}

TextFinder* TextFinder::FindNext(ProgressUpdateUI* progress) {
    if (!findText) {
        return nullptr;
    }
    if (progress) {
        if (progress->IsCanceled()) {
            return nullptr;
        }
        progress->ReportProgress(findPage, pageCount);
    }
    // The rest of the current page is searched first, then the pages after it.
    if (FindInPage(0) || FindStartingAtPage(findPage + (forward ? 1 : -1), progress)) {
        return this;
    }
    return nullptr;
}

void TextFinder::RewindToMatch() {
    if (IsEmpty()) {
        return;
    }
    int fromPage, fromGlyph, toPage, toGlyph;
    GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
    // Forward, the next search starts at the match's first glyph and so finds it again; backward,
    // it starts at the match's end.
    findPage = forward ? fromPage : toPage;
    findIndex = forward ? fromGlyph : toGlyph;
}

void TextFinder::SetLastResult(GlyphSelection* lastResult) {
    CopyFrom(lastResult);
    // Lines are joined by single spaces and white space is normalized, so the search text matches
    // the selection under MatchLen's white-space rule.
    wchar_t* selText = ExtractText(L" ");
    text::NormalizeWsW(selText);
    SetText(selText);
    free(selText);
    int fromPage, fromGlyph, toPage, toGlyph;
    GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
    findPage = fromPage;
    // Estimates the end of the selection as its start plus the pattern length, so the next forward
    // search begins after it.
    findIndex = fromGlyph + (findText ? (int)wcslen(findText) : 0);
    LoadPage(findPage);
    // Setting forward directly, rather than through SetDirection, keeps findIndex from being
    // shifted.
    forward = true;
}
