// Text search over a document's page texts: forward or backward, page by
// page, optionally case-sensitive, with a whole-word rule at either end of
// the search text and tolerant matching (runs of white space, typographic
// dashes and quotation marks, "a.b" matching "a. b").
//
// A TextFinder is itself the selection of its current match. One thread at
// a time drives it (the find thread); page texts come from the shared
// PageTextStore.
#pragma once

#include "features/ProgressUpdateUI.h"
#include "features/TextSelection.h"

class TextFinder : public GlyphSelection {
  public:
    TextFinder(BaseEngine* engine, PageTextStore* textStore);
    ~TextFinder() override;

    // Installs a search text. One leading space asks for a word start, one
    // trailing space for a word end. The same text again keeps the position,
    // so that the next search continues after the last match.
    void SetText(const wchar_t* text);
    // A change forgets which pages are known to hold no match.
    void SetSensitive(bool sensitive);
    // Turns the direction; the next search then starts at the other end of
    // the current match.
    void SetDirection(bool forward);
    // Continues after the user's selection: its text becomes the search
    // text and the next FindNext starts right after it, forward.
    void SetLastResult(GlyphSelection* lastResult);

    // Makes the next FindNext find the current match again instead of the
    // one after it.
    void RewindToMatch();

    // Searches whole pages from pageNo on in the current direction.
    bool FindStartingAtPage(int pageNo, ProgressUpdateUI* progress);
    // The match after the current one (this finder), or null.
    TextFinder* FindNext(ProgressUpdateUI* progress);
    // The next match on the page (0: the find page).
    bool FindInPage(int pageNo);
    // Length of the page text matched by the pattern at start (a position in
    // the current page text), or -1.
    int MatchLen(const wchar_t* start);
    void Clear();
    // While set, a page's text that is still to be read is read so that
    // stopping the switch ends the search at once (the find thread's).
    void SetStopSwitch(AbortSwitch* s) { stop = s; }
    // Whether a page searched since the last ClearLimitReached had its text
    // cut short by the memory limit: a search that found nothing then did
    // not search everything (and a match found may not be the first).
    bool LimitReached() const { return limitReached; }
    void ClearLimitReached() { limitReached = false; }

    const wchar_t* FindText() const { return findText; }
    bool HasPattern() const { return findText != nullptr; }
    int FindPage() const { return findPage; }
    bool IsForward() const { return forward; }
    bool IsCaseSensitive() const { return caseSensitive; }
    int FindIndex() const { return findIndex; }

  private:
    wchar_t* findText = nullptr;
    wchar_t* anchor = nullptr;
    wchar_t* lastText = nullptr;
    int findPage = 1;
    bool forward = true;
    bool caseSensitive = false;
    bool wholeWordStart = false, wholeWordEnd = false;
    const wchar_t* pageText = nullptr;
    int pageTextLen = 0;
    int findIndex = 0;
    int pageCount = 0;
    unsigned char* pagesNotMatched = nullptr;
    AbortSwitch* stop = nullptr;
    bool limitReached = false;

    void ClearNoMatchFlags();
    void LoadPage(int pageNo);
};
