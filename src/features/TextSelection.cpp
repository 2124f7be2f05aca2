// Page text cache and glyph selections.

#include "features/TextSelection.h"

#include "engines/BaseEngine.h"

#include "win/crt.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// ---- PageTextStore ----

namespace {

// A ligature glyph that the file maps to several letters comes out of the
// engine as its first letter with the glyph's box and the other letters as
// empty boxes at the glyph's right edge. They get the glyph's box, so that
// a click on the glyph's right half lands after all of its letters and a
// selection of any of them covers the glyph.
void ShareLigatureBoxes(IntRect* boxes, int len) {
    for (int i = 1; i < len; i++) {
        const IntRect& prev = boxes[i - 1];
        IntRect& cur = boxes[i];
        if (IsSeparatorBox(prev) || IsSeparatorBox(cur) || cur.dx > 1 || prev.dx <= 1) {
            continue;
        }
        if (cur.x + cur.dx == prev.x + prev.dx && cur.y == prev.y && cur.dy == prev.dy) {
            cur = prev;
        }
    }
}

constexpr size_t kPackedBoxSize = 4 * sizeof(int16_t);

bool FitsInt16(const IntRect* boxes, int len) {
    for (int i = 0; i < len; i++) {
        const IntRect& r = boxes[i];
        if (r.x != (int16_t)r.x || r.y != (int16_t)r.y || r.dx != (int16_t)r.dx || r.dy != (int16_t)r.dy) {
            return false;
        }
    }
    return true;
}

}  // namespace

PageTextStore::PageTextStore(BaseEngine* engine) : engine(engine) {
    pageCount = engine ? engine->GetPageCount() : 0;
    if (pageCount < 0) {
        pageCount = 0;
    }
    texts = (wchar_t**)calloc((size_t)pageCount + 1, sizeof(wchar_t*));
    coords = (IntRect**)calloc((size_t)pageCount + 1, sizeof(IntRect*));
    packed = (int16_t**)calloc((size_t)pageCount + 1, sizeof(int16_t*));
    lens = (int*)calloc((size_t)pageCount + 1, sizeof(int));
    owned = (void**)calloc((size_t)pageCount + 1, sizeof(void*));
    states = (unsigned char*)calloc((size_t)pageCount + 1, 1);
    apart = (unsigned char*)calloc((size_t)pageCount + 1, 1);
    sizes = (size_t*)calloc((size_t)pageCount + 1, sizeof(size_t));
    flags = (unsigned char*)calloc((size_t)pageCount + 1, 1);
    lruPrev = (int*)calloc((size_t)pageCount + 1, sizeof(int));
    lruNext = (int*)calloc((size_t)pageCount + 1, sizeof(int));
    cut = (unsigned char*)calloc((size_t)pageCount + 1, 1);
    if (!texts || !coords || !packed || !lens || !owned || !states || !apart || !sizes || !flags || !lruPrev ||
        !lruNext || !cut) {
        abort();
    }
}

PageTextStore::~PageTextStore() {
    stopFill = true;
    fillStop.Stop();
    { std::lock_guard<std::mutex> guard(lock); }
    consumed.notify_all();
    for (std::thread& t : fillers) {
        t.join();
    }
    {
        // Taken so that the reader cannot miss the wake-up.
        std::lock_guard<std::mutex> guard(lock);
    }
    apartWake.notify_all();
    if (apartReader.joinable()) {
        apartReader.join();
    }
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < pageCount; i++) {
        free(owned[i]);
        if (flags[i] & kMadeBoxes) {
            free(coords[i]);
        }
    }
    free(texts);
    free(coords);
    free(packed);
    free(lens);
    free(owned);
    free(states);
    free(apart);
    free(sizes);
    free(flags);
    free(lruPrev);
    free(lruNext);
    free(cut);
}

bool PageTextStore::PageTextCut(int pageNo) {
    if (pageNo < 1 || pageNo > pageCount) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    return cut[pageNo - 1] != 0;
}

void PageTextStore::LruUnlink(int i) {
    LruList& l = (flags[i] & kAhead) ? ahead : used;
    if (lruPrev[i] >= 0) {
        lruNext[lruPrev[i]] = lruNext[i];
    } else {
        l.head = lruNext[i];
    }
    if (lruNext[i] >= 0) {
        lruPrev[lruNext[i]] = lruPrev[i];
    } else {
        l.tail = lruPrev[i];
    }
    lruPrev[i] = lruNext[i] = -1;
}

void PageTextStore::LruAppend(int i) {
    LruList& l = (flags[i] & kAhead) ? ahead : used;
    lruPrev[i] = l.tail;
    lruNext[i] = -1;
    if (l.tail >= 0) {
        lruNext[l.tail] = i;
    } else {
        l.head = i;
    }
    l.tail = i;
}

bool PageTextStore::IsPinned(int i) const {
    for (const auto& p : pins) {
        if (p.second == i) {
            return true;
        }
    }
    return false;
}

void PageTextStore::Pin(int i) {
    // Now asked for: the most recently used, and no longer ahead.
    LruUnlink(i);
    if (flags[i] & kAhead) {
        flags[i] &= (unsigned char)~kAhead;
        aheadBytes -= sizes[i];
        consumed.notify_all();
    }
    LruAppend(i);
    std::thread::id self = std::this_thread::get_id();
    int mine = 0;
    for (size_t k = 0; k < pins.size(); k++) {
        if (pins[k].first == self && pins[k].second == i) {
            pins.erase(pins.begin() + (ptrdiff_t)k);
            break;
        }
    }
    for (const auto& p : pins) {
        mine += p.first == self ? 1 : 0;
    }
    if (mine >= kPinnedPagesPerThread) {
        for (size_t k = 0; k < pins.size(); k++) {
            if (pins[k].first == self) {
                pins.erase(pins.begin() + (ptrdiff_t)k);
                break;
            }
        }
    }
    pins.emplace_back(self, i);
    // Threads that ended leave their pins behind: past this many, the
    // oldest goes (the few threads that read text keep theirs).
    constexpr size_t kMaxPins = 16 * kPinnedPagesPerThread;
    if (pins.size() > kMaxPins) {
        pins.erase(pins.begin());
    }
}

void PageTextStore::Drop(int i) {
    LruUnlink(i);
    if (flags[i] & kAhead) {
        aheadBytes -= sizes[i];
        consumed.notify_all();
    }
    if (flags[i] & kMadeBoxes) {
        free(coords[i]);
    }
    free(owned[i]);
    storedBytes -= sizes[i];
    texts[i] = nullptr;
    coords[i] = nullptr;
    packed[i] = nullptr;
    owned[i] = nullptr;
    lens[i] = 0;
    sizes[i] = 0;
    flags[i] = 0;
    cut[i] = 0;
    states[i] = 0;
}

void PageTextStore::MakeRoom(size_t bytes, int except) {
    for (LruList* l : {&used, &ahead}) {
        int i = l->head;
        while (i >= 0 && storedBytes + bytes > byteBound) {
            int next = lruNext[i];
            if (i != except && !IsPinned(i)) {
                Drop(i);
            }
            i = next;
        }
    }
}

void PageTextStore::SetByteBound(size_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    byteBound = bytes;
    MakeRoom(0, -1);
    consumed.notify_all();
}

size_t PageTextStore::ByteBound() {
    std::lock_guard<std::mutex> guard(lock);
    return byteBound;
}

size_t PageTextStore::StoredBytes() {
    std::lock_guard<std::mutex> guard(lock);
    return storedBytes;
}

void PageTextStore::Fetch(int pageNo,
                          BaseEngine* via,
                          bool wait,
                          bool help,
                          AbortSwitch* stop,
                          bool handOut,
                          bool readAhead) {
    int i = pageNo - 1;
    std::unique_lock<std::mutex> guard(lock);
    if (!wait && states[i] != 0) {
        return;
    }
    while (states[i] == 1) {
        if (stop && stop->Stopped()) {
            return;
        }
        if (help) {
            guard.unlock();
            int other = TakeFillPage(false);
            if (other) {
                Fetch(other, via, false, false, stop, false, true);
            }
            guard.lock();
            help = other != 0;
            continue;
        }
        if (stop) {
            // The page may take the other thread forever: the wait looks
            // at the switch now and then.
            extracted.wait_for(guard, std::chrono::milliseconds(20));
        } else {
            extracted.wait(guard);
        }
    }
    if (states[i] == 2) {
        if (handOut) {
            Pin(i);
        }
        return;
    }
    if (stop && stop->Stopped()) {
        return;
    }
    states[i] = 1;
    guard.unlock();
    IntRect* boxes = nullptr;
    uint64_t failedBefore = via->AllocationsFailed();
    wchar_t* text = via->GetPageTextStoppable(pageNo, L"\n", &boxes, RenderPurpose::View, stop);
    // An allocation refused meanwhile may have cost the page part of its
    // text (MuPDF goes on past a failed operator); another thread's failure
    // at the same time counts too, which errs on the safe side.
    bool pageCut = via->AllocationsFailed() != failedBefore;
    if (!text && stop && stop->Stopped()) {
        // Stopped part way: the page is read again when next asked for.
        free(boxes);
        guard.lock();
        states[i] = 0;
        extracted.notify_all();
        return;
    }
    if (!text) {
        free(boxes);
        boxes = nullptr;
    }
    int len = text ? (int)wcslen(text) : 0;
    if (boxes) {
        ShareLigatureBoxes(boxes, len);
    }
    // The engine's arrays are copied into one piece, the boxes (and a spare
    // empty one) first, then the text; the engine's are freed, so that the
    // next page this thread extracts reuses their memory. Boxes are packed
    // where they fit, which halves what a page holds.
    bool pack = boxes && FitsInt16(boxes, len);
    size_t boxBytes = boxes ? (pack ? kPackedBoxSize : sizeof(IntRect)) * ((size_t)len + 1) : 0;
    size_t bytes = boxBytes + sizeof(wchar_t) * ((size_t)len + 1);
    // Room is made before the allocation, so that the memory let go of is
    // what the new page reuses.
    guard.lock();
    MakeRoom(bytes, i);
    guard.unlock();
    void* own = malloc(bytes);
    if (!own) {
        abort();
    }
    char* mem = (char*)own;
    IntRect* pageBoxes = nullptr;
    int16_t* pagePacked = nullptr;
    if (pack) {
        pagePacked = (int16_t*)mem;
        int16_t* p = pagePacked;
        for (int k = 0; k < len; k++, p += 4) {
            p[0] = (int16_t)boxes[k].x;
            p[1] = (int16_t)boxes[k].y;
            p[2] = (int16_t)boxes[k].dx;
            p[3] = (int16_t)boxes[k].dy;
        }
        p[0] = p[1] = p[2] = p[3] = 0;
    } else if (boxes) {
        pageBoxes = (IntRect*)mem;
        std::copy_n(boxes, len, pageBoxes);
        pageBoxes[len] = IntRect();
    }
    wchar_t* pageText = (wchar_t*)(mem + boxBytes);
    if (len > 0) {
        wmemcpy(pageText, text, (size_t)len);
    }
    pageText[len] = 0;
    free(text);
    free(boxes);
    guard.lock();
    texts[i] = pageText;
    coords[i] = pageBoxes;
    packed[i] = pagePacked;
    lens[i] = len;
    owned[i] = own;
    sizes[i] = bytes;
    storedBytes += bytes;
    flags[i] = readAhead ? kAhead : 0;
    if (readAhead) {
        aheadBytes += bytes;
    }
    LruAppend(i);
    cut[i] = pageCut;
    states[i] = 2;
    if (handOut) {
        Pin(i);
    }
    // Whatever others made meanwhile may have passed the bound.
    MakeRoom(0, i);
    extracted.notify_all();
}

const wchar_t* PageTextStore::PageTextOut(int pageNo, int* lenOut, const IntRect** coordsOut) {
    if (pageNo < 1 || pageNo > pageCount) {
        if (lenOut) {
            *lenOut = 0;
        }
        if (coordsOut) {
            *coordsOut = nullptr;
        }
        return L"";
    }
    int i = pageNo - 1;
    std::lock_guard<std::mutex> guard(lock);
    if (states[i] != 2) {
        // Not read (stopped), or let go of: the text of a page that has
        // none (only a caller that pinned it reads its pointers).
        if (lenOut) {
            *lenOut = 0;
        }
        if (coordsOut) {
            *coordsOut = nullptr;
        }
        return L"";
    }
    if (lenOut) {
        *lenOut = lens[i];
    }
    if (coordsOut) {
        if (!coords[i] && packed[i]) {
            // Asked for as IntRects: made once and kept with the page, as
            // the caller may hold on to them.
            IntRect* r = (IntRect*)malloc(sizeof(IntRect) * ((size_t)lens[i] + 1));
            if (!r) {
                abort();
            }
            PageGlyphBoxes view(nullptr, packed[i]);
            for (int k = 0; k <= lens[i]; k++) {
                r[k] = view[k];
            }
            coords[i] = r;
            flags[i] |= kMadeBoxes;
            size_t more = sizeof(IntRect) * ((size_t)lens[i] + 1);
            sizes[i] += more;
            storedBytes += more;
            if (flags[i] & kAhead) {
                aheadBytes += more;
            }
        }
        *coordsOut = coords[i];
    }
    return texts[i];
}

const wchar_t* PageTextStore::GetPageGlyphs(int pageNo, int* lenOut, PageGlyphBoxes* boxesOut) {
    if (pageNo < 1 || pageNo > pageCount) {
        *lenOut = 0;
        *boxesOut = PageGlyphBoxes();
        return L"";
    }
    Fetch(pageNo, engine, true, false, nullptr, true);
    int i = pageNo - 1;
    std::lock_guard<std::mutex> guard(lock);
    if (states[i] != 2) {
        *lenOut = 0;
        *boxesOut = PageGlyphBoxes();
        return L"";
    }
    *lenOut = lens[i];
    *boxesOut = PageGlyphBoxes(coords[i], packed[i]);
    return texts[i];
}

const wchar_t* PageTextStore::GetPageText(int pageNo, int* lenOut, const IntRect** coordsOut) {
    if (pageNo >= 1 && pageNo <= pageCount) {
        Fetch(pageNo, engine, true, false, nullptr, true);
    }
    return PageTextOut(pageNo, lenOut, coordsOut);
}

const wchar_t* PageTextStore::GetPageTextHelpingFill(int pageNo, int* lenOut, AbortSwitch* stop) {
    if (pageNo >= 1 && pageNo <= pageCount) {
        Fetch(pageNo, engine, true, true, stop, true);
        if (stop && !HasPageText(pageNo)) {
            if (lenOut) {
                *lenOut = 0;
            }
            return nullptr;
        }
    }
    return PageTextOut(pageNo, lenOut, nullptr);
}

void PageTextStore::StartBackgroundFill(int threads, int fromPage, bool forward) {
    if (!fillers.empty() || threads < 1 || pageCount < 2) {
        return;
    }
    fillFrom = fromPage >= 1 && fromPage <= pageCount ? fromPage : 1;
    fillForward = forward;
    fillActive.store(true, std::memory_order_release);
    for (int t = 0; t < threads && t < pageCount; t++) {
        fillers.emplace_back(&PageTextStore::FillWorker, this);
    }
}

int PageTextStore::TakeFillPage(bool mayWait) {
    if (!fillActive.load(std::memory_order_acquire) || stopFill) {
        return 0;
    }
    {
        // Read no further ahead than the bound holds, or the pages read
        // ahead would push out one another before the reader gets to them.
        std::unique_lock<std::mutex> guard(lock);
        while (aheadBytes >= byteBound / 2) {
            if (!mayWait) {
                return 0;
            }
            if (stopFill) {
                return 0;
            }
            consumed.wait_for(guard, std::chrono::milliseconds(500));
        }
    }
    int k = fillTaken++;
    if (k >= pageCount) {
        return 0;
    }
    int offset = fillForward ? k : pageCount - k;
    return (fillFrom - 1 + offset) % pageCount + 1;
}

void PageTextStore::FillWorker() {
    // The copy is made here, so that the caller does not wait for it.
    BaseEngine* via = engine->Duplicate();
    if (!via) {
        return;
    }
    // Pages already in, or being extracted by the reader, are skipped.
    for (int page = TakeFillPage(true); page != 0; page = TakeFillPage(true)) {
        Fetch(page, via, false, false, &fillStop, false, true);
    }
    delete via;
}

void PageTextStore::PrefetchPageText(int pageNo) {
    if (pageNo >= 1 && pageNo <= pageCount) {
        Fetch(pageNo, engine, false);
    }
}

bool PageTextStore::HasPageText(int pageNo) {
    if (pageNo < 1 || pageNo > pageCount) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    return states[pageNo - 1] == 2;
}

namespace {

// An AbortSwitch that stops by itself once `ms` have passed.
class StopAfter {
  public:
    explicit StopAfter(int ms)
        : timer([this, ms] {
              std::unique_lock<std::mutex> guard(lock);
              if (!ended.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done; })) {
                  stop.Stop();
              }
          }) {}
    ~StopAfter() {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        ended.notify_one();
        timer.join();
    }
    AbortSwitch* Switch() { return &stop; }

  private:
    AbortSwitch stop;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread timer;
};

}  // namespace

void PageTextStore::QueueApart(int pageNo) {
    int i = pageNo - 1;
    if (states[i] != 0 || (apart[i] & kApartQueued) || stopFill) {
        return;
    }
    apart[i] |= kApartQueued;
    apartQueue.push_back(pageNo);
    if (!apartReader.joinable()) {
        apartReader = std::thread(&PageTextStore::ApartReader, this);
    }
    apartWake.notify_one();
}

bool PageTextStore::WaitForPageText(int pageNo, int ms) {
    return WaitForText(pageNo, ms, false);
}

bool PageTextStore::AwaitPageText(int pageNo, int ms) {
    return WaitForText(pageNo, ms, true);
}

bool PageTextStore::WaitForText(int pageNo, int ms, bool again) {
    if (pageNo < 1 || pageNo > pageCount) {
        return false;
    }
    int i = pageNo - 1;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (states[i] == 2) {
            return true;
        }
        if ((apart[i] & kApartGaveUp) && !again) {
            QueueApart(pageNo);
            return false;
        }
    }
    // Read here (or waited for while another thread reads it) as long as
    // that takes no longer than the caller may wait.
    {
        StopAfter stop(ms < 0 ? 0 : ms);
        Fetch(pageNo, engine, true, false, stop.Switch());
    }
    std::lock_guard<std::mutex> guard(lock);
    if (states[i] == 2) {
        return true;
    }
    apart[i] |= kApartGaveUp;
    QueueApart(pageNo);
    return false;
}

void PageTextStore::ApartReader() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        apartWake.wait(guard, [&] { return stopFill || !apartQueue.empty(); });
        if (stopFill) {
            return;
        }
        // The latest request first: it is the one the user waits for.
        int page = apartQueue.back();
        apartQueue.pop_back();
        apart[page - 1] &= (unsigned char)~kApartQueued;
        guard.unlock();
        Fetch(page, engine, false, false, &fillStop);
        guard.lock();
    }
}

// ---- GlyphSelection ----

namespace {

bool ContainsPoint(const IntRect& r, int x, int y) {
    return r.x <= x && x <= r.x + r.dx && r.y <= y && y <= r.y + r.dy;
}

bool IsRightToLeftLetter(wchar_t c) {
    UCharDirection d = u_charDirection((UChar32)c);
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// Whether the line around position i (up to the separators on either side)
// holds a right-to-left letter. Page text is in reading order, so only on
// such a line can the text run against the order its glyphs stand in.
bool LineHasRightToLeft(const wchar_t* text, const PageGlyphBoxes& coords, int len, int i) {
    for (int k = i; k >= 0 && k < len && !IsSeparatorBox(coords[k]); k--) {
        if (IsRightToLeftLetter(text[k])) {
            return true;
        }
    }
    for (int k = i + 1; k < len && !IsSeparatorBox(coords[k]); k++) {
        if (IsRightToLeftLetter(text[k])) {
            return true;
        }
    }
    return false;
}

// Whether reading goes on leftwards past glyph i: a right-to-left letter,
// or a space or sign between right-to-left text (its neighbours in reading
// order stand on its left, or the one before it on its right). Digits and
// left-to-right letters read rightwards.
bool ReadsLeftwards(const wchar_t* text, const PageGlyphBoxes& coords, int len, int i) {
    if (IsRightToLeftLetter(text[i])) {
        return true;
    }
    UCharDirection d = u_charDirection((UChar32)text[i]);
    if (d == U_LEFT_TO_RIGHT || d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER ||
        !LineHasRightToLeft(text, coords, len, i)) {
        return false;
    }
    IntRect r = coords[i];
    int mid2 = 2 * r.x + r.dx;
    if (i > 0 && !IsSeparatorBox(coords[i - 1])) {
        IntRect p = coords[i - 1];
        return 2 * p.x + p.dx > mid2;
    }
    if (i + 1 < len && !IsSeparatorBox(coords[i + 1])) {
        IntRect n = coords[i + 1];
        return 2 * n.x + n.dx < mid2;
    }
    return false;
}

// Two glyphs next to each other on a line: their boxes overlap or touch
// horizontally (within a third of the line's height).
bool StandSideBySide(const IntRect& a, const IntRect& b) {
    int slack = std::max(1, std::min(a.dy, b.dy) / 3);
    return b.x <= a.x + a.dx + slack && a.x <= b.x + b.dx + slack;
}

}  // namespace

GlyphSelection::GlyphSelection(BaseEngine* engine, PageTextStore* textStore) : engine(engine), textStore(textStore) {}

GlyphSelection::~GlyphSelection() {
    Reset();
}

const wchar_t* GlyphSelection::PageGlyphs(int pageNo, int* lenOut, PageGlyphBoxes* boxesOut) {
    if (textWaitMs >= 0 && !textStore->WaitForPageText(pageNo, textWaitMs)) {
        *lenOut = 0;
        *boxesOut = PageGlyphBoxes();
        return L"";
    }
    return textStore->GetPageGlyphs(pageNo, lenOut, boxesOut);
}

int GlyphSelection::PageTextLen(int pageNo) {
    int len = 0;
    PageGlyphBoxes boxes;
    PageGlyphs(pageNo, &len, &boxes);
    return len;
}

void GlyphSelection::Reset() {
    result.len = 0;
    free(result.pages);
    free(result.rects);
    result.pages = nullptr;
    result.rects = nullptr;
}

int GlyphSelection::FindClosestGlyph(int pageNo, double x, double y) {
    int len = 0;
    PageGlyphBoxes coords;
    const wchar_t* text = PageGlyphs(pageNo, &len, &coords);
    if (coords.IsEmpty() || len == 0) {
        return 0;
    }
    int hitX = (int)floor(x + 0.5), hitY = (int)floor(y + 0.5);
    int px = (int)x, py = (int)y;

    int best = -1;
    uint32_t bestDist = UINT32_MAX;
    bool overGlyph = false;
    for (int i = 0; i < len; i++) {
        const IntRect r = coords[i];
        if (IsSeparatorBox(r)) {
            continue;
        }
        bool contains = ContainsPoint(r, hitX, hitY);
        if (overGlyph && !contains) {
            continue;
        }
        // The distance wraps like the 32-bit arithmetic it stands for.
        int64_t ddy = (int64_t)py - r.dy / 2 - r.y;
        int64_t ddx = (int64_t)px - r.dx / 2 - r.x;
        uint32_t dist = (uint32_t)(ddy * ddy + ddx * ddx);
        if (dist < bestDist) {
            best = i;
            bestDist = dist;
        }
        if (!overGlyph && contains) {
            overGlyph = true;
            best = i;
            bestDist = dist;
        }
    }
    if (best < 0) {
        return 0;
    }
    // Which half of the glyph is decided as the page is displayed, not as it
    // is stored (rotated pages).
    DoubleRect bbox = engine->ConvertRect(coords[best].ToDoubleRect(), pageNo, 1.0f, 0);
    DoublePoint pt = engine->ConvertPoint(DoublePoint(x, y), pageNo, 1.0f, 0);
    // In right-to-left text the position after a glyph is on its left.
    bool after = bbox.x + bbox.dx * 0.5 < pt.x;
    if (ReadsLeftwards(text, coords, len, best)) {
        after = pt.x < bbox.x + bbox.dx * 0.5;
    }
    if (after) {
        best++;
        while (best < len && coords[best] == coords[best - 1]) {
            best++;
        }
    }
    return best;
}

bool GlyphSelection::HitsGlyph(int pageNo, double x, double y) {
    int len = 0;
    PageGlyphBoxes coords;
    PageGlyphs(pageNo, &len, &coords);
    if (coords.IsEmpty() || len == 0) {
        return false;
    }
    int hitX = (int)floor(x + 0.5), hitY = (int)floor(y + 0.5);
    int g = FindClosestGlyph(pageNo, x, y);
    if (g == len || !ContainsPoint(coords[g], hitX, hitY)) {
        g--;
    }
    return g >= 0 && g < len && ContainsPoint(coords[g], hitX, hitY);
}

void GlyphSelection::StartAt(int pageNo, int glyph) {
    startPage = pageNo;
    startGlyph = glyph;
    if (glyph < 0) {
        startGlyph = PageTextLen(pageNo) + glyph + 1;
    }
}

void GlyphSelection::GetGlyphRange(int* fromPage, int* fromGlyph, int* toPage, int* toGlyph) const {
    bool startFirst = startPage < endPage || (startPage == endPage && startGlyph <= endGlyph);
    *fromPage = startFirst ? startPage : endPage;
    *fromGlyph = startFirst ? startGlyph : endGlyph;
    *toPage = startFirst ? endPage : startPage;
    *toGlyph = startFirst ? endGlyph : startGlyph;
}

void GlyphSelection::SelectUpTo(int pageNo, int glyph) {
    if (startPage == -1 || startGlyph == -1) {
        return;
    }
    endPage = pageNo;
    endGlyph = glyph;
    if (glyph < 0) {
        endGlyph = PageTextLen(pageNo) + glyph + 1;
    }
    Reset();
    int fromPage, fromGlyph, toPage, toGlyph;
    GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
    for (int page = fromPage; page <= toPage; page++) {
        int len = PageTextLen(page);
        int first = page == fromPage ? fromGlyph : 0;
        int last = page == toPage ? toGlyph : len;
        if (last - first > 0) {
            SelectRuns(page, first, last - first, nullptr);
        }
    }
}

void GlyphSelection::AddRun(int pageNo, const IntRect& r) {
    int n = result.len + 1;
    int* pages = (int*)realloc(result.pages, sizeof(int) * (size_t)n);
    if (!pages) {
        abort();
    }
    result.pages = pages;
    IntRect* rects = (IntRect*)realloc(result.rects, sizeof(IntRect) * (size_t)n);
    if (!rects) {
        abort();
    }
    result.rects = rects;
    result.pages[result.len] = pageNo;
    result.rects[result.len] = r;
    result.len = n;
}

void GlyphSelection::SelectRuns(int pageNo, int glyph, int length, std::vector<std::wstring>* lines) {
    int len = 0;
    PageGlyphBoxes coords;
    const wchar_t* text = PageGlyphs(pageNo, &len, &coords);
    if (coords.IsEmpty() || glyph < 0) {
        return;
    }
    int end = glyph + length;
    if (end > len) {
        end = len;
    }
    IntRect mediabox = engine->GetPageMediaBox(pageNo).RoundOutward();
    int i = glyph;
    while (i < end) {
        while (i < end && IsSeparatorBox(coords[i])) {
            i++;
        }
        if (i >= end) {
            break;
        }
        int runStart = i;
        // A line holding right-to-left text reads against its glyphs' order
        // in places: a painted run ends where the next glyph in reading
        // order does not stand beside the last one, so that the selection
        // covers only the glyphs selected. The text stays one line.
        bool splitAtJumps = !lines && LineHasRightToLeft(text, coords, len, i);
        IntRect bbox = coords[i++];
        while (i < end && !IsSeparatorBox(coords[i])) {
            if (splitAtJumps && !StandSideBySide(coords[i - 1], coords[i])) {
                break;
            }
            bbox = IntRect::Union(bbox, coords[i]);
            i++;
        }
        bbox = IntRect::Intersect(bbox, mediabox);
        if (bbox.IsEmpty()) {
            continue;
        }
        if (lines) {
            lines->emplace_back(text + runStart, (size_t)(i - runStart));
            continue;
        }
        // A glyph reaching into the next word would paint over its start.
        if (i < len && !IsSeparatorBox(coords[i]) && bbox.x < coords[i].x && coords[i].x < bbox.x + bbox.dx) {
            bbox.dx = coords[i].x - bbox.x;
        }
        AddRun(pageNo, bbox);
    }
}

void GlyphSelection::SelectWordAtPoint(int pageNo, double x, double y) {
    int len = 0;
    PageGlyphBoxes boxes;
    const wchar_t* text = PageGlyphs(pageNo, &len, &boxes);
    int i = FindClosestGlyph(pageNo, x, y);
    while (i > 0 && win_iswalnum(text[i - 1])) {
        i--;
    }
    StartAt(pageNo, i);
    while (i < len && win_iswalnum(text[i])) {
        i++;
    }
    SelectUpTo(pageNo, i);
}

void GlyphSelection::CopyFrom(GlyphSelection* orig) {
    Reset();
    StartAt(orig->startPage, orig->startGlyph);
    SelectUpTo(orig->endPage, orig->endGlyph);
}

wchar_t* GlyphSelection::ExtractText(const wchar_t* lineSep) {
    std::vector<std::wstring> lines;
    if (startPage != -1 && startGlyph != -1 && endPage != -1 && endGlyph != -1) {
        int fromPage, fromGlyph, toPage, toGlyph;
        GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
        for (int page = fromPage; page <= toPage; page++) {
            int len = PageTextLen(page);
            int first = page == fromPage ? fromGlyph : 0;
            int last = page == toPage ? toGlyph : len;
            if (last - first > 0) {
                SelectRuns(page, first, last - first, &lines);
            }
        }
    }
    std::wstring joined;
    for (size_t i = 0; i < lines.size(); i++) {
        if (i > 0 && lineSep) {
            joined += lineSep;
        }
        joined += lines[i];
    }
    wchar_t* res = (wchar_t*)malloc((joined.size() + 1) * sizeof(wchar_t));
    if (!res) {
        abort();
    }
    wmemcpy(res, joined.c_str(), joined.size() + 1);
    return res;
}

GrowArray<SelectedPageRect>* TextSelectionToPageRects(const GlyphSelection* sel) {
    if (!sel || sel->result.len == 0) {
        return nullptr;
    }
    auto* list = new GrowArray<SelectedPageRect>();
    for (int i = 0; i < sel->result.len; i++) {
        SelectedPageRect sr;
        sr.pageNo = sel->result.pages[i];
        sr.rect = sel->result.rects[i].ToDoubleRect();
        list->Append(sr);
    }
    return list;
}
