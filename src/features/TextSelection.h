// Page text as the viewer's features see it, and text selections over it.
//
// PageTextStore extracts each page's text (one box per character) from the
// document engine and keeps it within a byte bound, letting go of the pages
// least recently used (a page let go is read again when next asked for), so
// that reading through a long document costs no more than reading a short
// one; the UI thread, the find thread and the render thread all read page
// text through it. A thread asking for a page another thread is extracting waits for that
// extraction instead of starting its own; different pages can be extracted
// at the same time (the background fill does so with copies of the engine). A character without a glyph of its own (the line
// separators the engine inserts) has a box with x = 0 and dx = 0: a separator box.
//
// GlyphSelection is a selection between two caret positions (page, glyph);
// a glyph index is the position before that character, 0..text length. It
// turns the range into one rectangle per run of glyphs, clipped to the media
// box, and into text. Page numbers count from 1; points are page
// coordinates.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "engines/BaseEngine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BaseEngine;
class AbortSwitch;

// The boxes of a page's characters as PageTextStore keeps them: when every
// coordinate of a page fits in 16 bits (as on any page of ordinary size),
// packed into half the memory of an IntRect array.
class PageGlyphBoxes {
  public:
    PageGlyphBoxes() = default;
    PageGlyphBoxes(const IntRect* full, const int16_t* packed) : full(full), packed(packed) {}
    IntRect operator[](int i) const {
        if (full) {
            return full[i];
        }
        const int16_t* p = packed + (size_t)4 * (size_t)i;
        return IntRect(p[0], p[1], p[2], p[3]);
    }
    // No boxes: the engine gave none for the page.
    bool IsEmpty() const { return !full && !packed; }

  private:
    const IntRect* full = nullptr;
    const int16_t* packed = nullptr;
};

class PageTextStore {
  public:
    explicit PageTextStore(BaseEngine* engine);
    ~PageTextStore();
    PageTextStore(const PageTextStore&) = delete;
    PageTextStore& operator=(const PageTextStore&) = delete;

    // The page's text with "\n" line breaks, extracted on first use under
    // the store's lock. Never null: a page without text (or a page number
    // out of range) gives an empty text. The pointers handed out (text and
    // boxes) stay valid until the same thread has been handed the texts of
    // kPinnedPagesPerThread other pages: the store never lets go of a page
    // one of a thread's latest few requests got.
    const wchar_t* GetPageText(int pageNo, int* lenOut = nullptr, const IntRect** coordsOut = nullptr);
    // The page's text and boxes as the store keeps them (GetPageText makes
    // an IntRect array of packed boxes on first request).
    const wchar_t* GetPageGlyphs(int pageNo, int* lenOut, PageGlyphBoxes* boxesOut);
    // GetPageText for a reader that walks the pages while helpers fill the
    // store (the finder): while a helper is extracting the page asked for,
    // the reader extracts pages further on instead of idling, so that it
    // works as one more helper.
    // With `stop`: once it is stopped, the reading or waiting ends and the
    // page, still without text, gives null.
    const wchar_t* GetPageTextHelpingFill(int pageNo, int* lenOut = nullptr, AbortSwitch* stop = nullptr);
    // Extracts the page's text unless it is in or another thread is
    // extracting it (no waiting for that thread).
    void PrefetchPageText(int pageNo);
    // Whether the page's text has been extracted already (the canvas only
    // hit-tests text it has).
    bool HasPageText(int pageNo);
    // Whether the page's text is in, reading it (or waiting for the thread
    // that reads it) for at most `ms`: for the window, which must not wait
    // long for a page that takes long to read. A page that takes longer is
    // read apart, on a thread of the store's that gives way to drawings, so
    // that it is there later; a page whose wait once ran out is not waited
    // for again until it is in.
    bool WaitForPageText(int pageNo, int ms);
    // Whether the page's text is in, waiting for it up to `ms` even when an
    // earlier wait for it ran out: for what the user asked of the text
    // itself (copying it), which must have all of it or say it has not. A
    // page still not in goes on being read apart.
    bool AwaitPageText(int pageNo, int ms);
    // Starts up to `threads` helper threads, each on its own copy of the
    // engine, that extract the pages not extracted yet in order from
    // fromPage in the given direction, round the document, while the caller
    // goes on (GetPageText of a page a helper is extracting waits for it).
    // A later call does nothing; the destructor stops and joins the helpers.
    void StartBackgroundFill(int threads, int fromPage, bool forward);
    // Whether the page's text was read while the engine's memory limit
    // refused allocations: it may lack part of the page, so what is made
    // of it (a copy, a search) is not whole.
    bool PageTextCut(int pageNo);
    int PageCount() const { return pageCount; }
    // The bytes of page text the store holds at most (beyond it only what
    // threads still hold), and the bytes it holds now.
    void SetByteBound(size_t bytes);
    size_t ByteBound();
    size_t StoredBytes();
    static constexpr size_t kDefaultByteBound = (size_t)16 << 20;
    static constexpr int kPinnedPagesPerThread = 4;
    BaseEngine* Engine() const { return engine; }

  private:
    BaseEngine* engine;
    int pageCount;
    wchar_t** texts;
    // Per page: the boxes as IntRects (null when packed and not asked for
    // as IntRects yet), and packed (null when they do not fit in 16 bits).
    IntRect** coords;
    int16_t** packed;
    int* lens;
    // Per page: the one allocation holding its boxes and text.
    void** owned;
    // Per page: 0 not extracted, 1 being extracted, 2 extracted.
    unsigned char* states;
    // Per page: 1 when its text was read while allocations failed.
    unsigned char* cut;
    std::mutex lock;
    std::condition_variable extracted;

    // Per page: the bytes it holds (its allocation and boxes made from the
    // packed ones), and its flags (kAhead: read ahead by a helper and not
    // asked for yet; kMadeBoxes: coords made from packed, an allocation of
    // its own).
    size_t* sizes;
    unsigned char* flags;
    static constexpr unsigned char kAhead = 1, kMadeBoxes = 2;
    size_t byteBound = kDefaultByteBound;
    size_t storedBytes = 0;
    // Bytes of the pages read ahead and not asked for yet: the helpers wait
    // while they make up half the bound, so that they never push out what
    // the reader has not reached.
    size_t aheadBytes = 0;
    std::condition_variable consumed;
    // The pages in, least recently used first, in two lists (pages asked
    // for, and pages read ahead: let go of only when no asked-for page is
    // left), linked by page index.
    struct LruList {
        int head = -1, tail = -1;
    };
    LruList used, ahead;
    int* lruPrev;
    int* lruNext;
    void LruUnlink(int i);
    void LruAppend(int i);
    // The pages handed out, per thread its latest kPinnedPagesPerThread
    // (oldest first); never let go of. Under the lock.
    std::vector<std::pair<std::thread::id, int>> pins;
    void Pin(int i);
    bool IsPinned(int i) const;
    // Lets go of pages least recently used until `bytes` more fit in the
    // bound (as far as unpinned pages allow). Under the lock.
    void MakeRoom(size_t bytes, int except);
    void Drop(int i);

    std::vector<std::thread> fillers;
    std::atomic<bool> stopFill{false};
    // Stops the helpers' extractions when the store goes.
    AbortSwitch fillStop;
    std::atomic<int> fillTaken{0};
    std::atomic<bool> fillActive{false};
    int fillFrom = 1;
    bool fillForward = true;

    // Extracts the page through `via` unless it is in already or being
    // extracted by another thread (then waits for it, unless `wait` is
    // false; with `help`, extracts pages the helpers have not taken yet
    // while waiting).
    // `stop` ends the extraction (the page stays without text) and the wait.
    // With `handOut`, the page is pinned for the calling thread once in
    // (see GetPageText); with `readAhead`, it was asked for by nobody yet.
    void Fetch(int pageNo,
               BaseEngine* via,
               bool wait = true,
               bool help = false,
               AbortSwitch* stop = nullptr,
               bool handOut = false,
               bool readAhead = false);
    // The next page the helpers have not taken (taking it), or 0. A helper
    // (`mayWait`) waits while the pages read ahead fill half the bound; the
    // reader helping out takes none then.
    int TakeFillPage(bool mayWait);
    void FillWorker();

    // Pages to read apart (WaitForPageText), and per page whether it is
    // queued (kApartQueued) and whether a wait for it ran out
    // (kApartGaveUp); under the lock.
    static constexpr unsigned char kApartQueued = 1, kApartGaveUp = 2;
    unsigned char* apart;
    std::vector<int> apartQueue;
    std::condition_variable apartWake;
    std::thread apartReader;
    void ApartReader();
    // Queues the page for the apart reader unless it is in, being read or
    // queued. Called under the lock.
    void QueueApart(int pageNo);
    // WaitForPageText and AwaitPageText (`again`: a wait that ran out
    // before does not count).
    bool WaitForText(int pageNo, int ms, bool again);
    const wchar_t* PageTextOut(int pageNo, int* lenOut, const IntRect** coordsOut);
};

// True for the box of a character the engine inserted between lines.
inline bool IsSeparatorBox(const IntRect& r) {
    return r.x == 0 && r.dx == 0;
}

// How long the window waits for a page's text before it goes on as on a
// page without text (the text is read apart meanwhile).
constexpr int kWindowTextWaitMs = 100;

class GlyphSelection {
  public:
    GlyphSelection(BaseEngine* engine, PageTextStore* textStore);
    virtual ~GlyphSelection();
    GlyphSelection(const GlyphSelection&) = delete;
    GlyphSelection& operator=(const GlyphSelection&) = delete;

    // The selected areas, one per run of glyphs, in page order.
    struct {
        int len = 0;
        int* pages = nullptr;
        IntRect* rects = nullptr;
    } result;

    // Caret position nearest to the point: past the glyph when the point is
    // right of its middle (and past every following character that shares
    // the glyph's box, as a ligature's letters do).
    int FindClosestGlyph(int pageNo, double x, double y);
    // Whether the point lies on the glyph nearest to it.
    bool HitsGlyph(int pageNo, double x, double y);
    bool HitsGlyph(int pageNo, DoublePoint pt) { return HitsGlyph(pageNo, pt.x, pt.y); }

    // A negative glyph counts from the end: -1 is after the last character.
    void StartAt(int pageNo, int glyph);
    void StartAtPoint(int pageNo, double x, double y) { StartAt(pageNo, FindClosestGlyph(pageNo, x, y)); }
    // Moves the other end and rebuilds the result; nothing before StartAt.
    void SelectUpTo(int pageNo, int glyph);
    // The run of alphanumeric characters around the caret position nearest
    // to the point (empty between two non-alphanumeric characters).
    void SelectWordAtPoint(int pageNo, double x, double y);
    void SelectWordAtPoint(int pageNo, DoublePoint pt) { SelectWordAtPoint(pageNo, pt.x, pt.y); }
    void CopyFrom(GlyphSelection* orig);
    // Empties the result; the positions stay.
    void Reset();
    // The range with its smaller end first.
    void GetGlyphRange(int* fromPage, int* fromGlyph, int* toPage, int* toGlyph) const;
    // The text of the selected runs joined by lineSep; new text the caller
    // frees (never null).
    wchar_t* ExtractText(const wchar_t* lineSep);

    bool IsEmpty() const { return result.len == 0; }

    // How long the selection waits for the text of a page not read yet
    // before it takes the page as one without text (negative: as long as
    // the reading takes).
    void SetTextWait(int ms) { textWaitMs = ms; }

  protected:
    BaseEngine* engine;
    PageTextStore* textStore;
    int startPage = -1, endPage = -1;
    int startGlyph = -1, endGlyph = -1;

  private:
    int textWaitMs = kWindowTextWaitMs;
    // The page's text and boxes, or an empty text without boxes when the
    // page's text is not in within textWaitMs.
    const wchar_t* PageGlyphs(int pageNo, int* lenOut, PageGlyphBoxes* boxesOut);
    int PageTextLen(int pageNo);
    void AddRun(int pageNo, const IntRect& r);
    // Walks the runs of [glyph, glyph + length) on the page: rectangles into
    // the result, or (lines non-null) the runs' text.
    void SelectRuns(int pageNo, int glyph, int length, std::vector<std::wstring>* lines);
};

// One selected area of a page, in page coordinates. A window keeps its
// current selection as a list of them.
struct SelectedPageRect {
    int pageNo = 0;
    DoubleRect rect;
};

// The result of a text selection as selected areas, in the same order; a
// new list the caller deletes, or null when the selection has none.
GrowArray<SelectedPageRect>* TextSelectionToPageRects(const GlyphSelection* sel);
