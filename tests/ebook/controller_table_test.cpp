// The ebook controller: switching a new layout in at the reading position
// from the batches a formatting run sends (fed here by hand, and made by the
// real formatting thread), navigation limits, relayout on resize keeping
// the reading position, stale batches of a stopped run, and the settings'
// font size. scripts/tsan-ebook.sh runs these under ThreadSanitizer.
#include "ebook_window_support.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace ebooktest;

namespace {

// A controller on a frame-class window of its own, with no book: the tests
// hand it pages directly.
class BareController {
  public:
    explicit BareController(bool single) {
        InitEbookWindows();
        hwnd = CreateWindowExW(0, kEbookFrameClassName, L"t", WS_OVERLAPPEDWINDOW, 0, 0, 700, 500, nullptr, nullptr,
                               nullptr, nullptr);
        ctrls = BuildEbookWindowControls(hwnd);
        c = new EbookController(ctrls, single ? 1 : 2);
        ctrls->mainWnd->LayoutNow();
    }
    ~BareController() {
        delete c;
        FreeEbookWindowControls(ctrls);
        DestroyWindow(hwnd);
    }
    BareController(const BareController&) = delete;
    BareController& operator=(const BareController&) = delete;

    // A run in progress: an empty list being filled, and its thread number.
    void StartRun(int threadNo) {
        c->arrivingPages = new GrowArray<FormattedPage*>();
        c->formattingThreadNo = threadNo;
    }
    void Batch(const std::vector<int>& idxs, bool finished, int threadNo) {
        std::vector<FormattedPage*> ps;
        for (int idx : idxs) {
            auto* p = new FormattedPage();
            p->reparseIdx = idx;
            ps.push_back(p);
        }
        EbookFormattingTask task(ps.data(), (int)ps.size(), finished, c, threadNo);
        c->TakeFormattedPages(&task);
    }
    // Pages 0, 100, 200, ... as the current layout.
    void SetPages(int n) {
        StartRun(7);
        std::vector<int> idxs;
        for (int i = 0; i < n; i++) {
            idxs.push_back(i * 100);
        }
        c->currPageReparseIdx = 0;
        Batch(idxs, true, 7);
    }

    HWND hwnd;
    EbookWindowControls* ctrls;
    EbookController* c;
};

struct BatchStep {
    std::vector<int> idxs;
    bool finished;
    bool stale;  // sent by a stopped run
};

TEST(EbookController, SwitchesInAtTheReadingPosition) {
    struct {
        const char* what;
        int position;
        std::vector<BatchStep> steps;
        bool switchedAfterFirst;
        int pageNo;      // after the last step, 0: nothing switched in
        int pagesAtEnd;  // pages in the switched-in list
    } cases[] = {
        {"position 0: the early batch of two pages switches", 0, {{{0, 100}, false, false}}, true, 1, 2},
        {"exact page start", 100, {{{0, 100, 200}, false, false}}, true, 2, 3},
        {"inside a page: the page before the first beyond it",
         250,
         {{{0, 100, 200}, false, false}, {{300, 400}, true, false}},
         false,
         3,
         5},
        {"later batches append after the switch", 0, {{{0, 100}, false, false}, {{200, 300}, true, false}}, true, 1, 4},
        {"first page begins after the position (empty start skipped)", 0, {{{40, 140}, false, false}}, true, 1, 2},
        {"no page reaches the position: the last one at the end",
         450,
         {{{0, 100}, false, false}, {{200}, true, false}},
         false,
         3,
         3},
        {"a stopped run's batch is dropped", 0, {{{0, 100}, false, true}}, false, 0, 0},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        BareController b(true);
        b.StartRun(42);
        b.c->currPageReparseIdx = tc.position;
        for (size_t i = 0; i < tc.steps.size(); i++) {
            b.Batch(tc.steps[i].idxs, tc.steps[i].finished, tc.steps[i].stale ? 41 : 42);
            if (i == 0) {
                EXPECT_EQ(b.c->pages != nullptr, tc.switchedAfterFirst);
            }
        }
        if (tc.pageNo == 0) {
            EXPECT_EQ(b.c->pages, nullptr);
            EXPECT_EQ(b.c->arrivingPages->Len(), 0u);
            continue;
        }
        ASSERT_NE(b.c->pages, nullptr);
        EXPECT_EQ(b.c->arrivingPages, nullptr);
        EXPECT_EQ(b.c->currPageNo, tc.pageNo);
        EXPECT_EQ((int)b.c->pages->Len(), tc.pagesAtEnd);
        EXPECT_EQ(b.ctrls->pagesLayout->page1->page, b.c->pages->At((size_t)tc.pageNo - 1));
    }
}

TEST(EbookController, GoToPageLimits) {
    struct {
        const char* what;
        int pages;
        bool single;
        int request;
        int pageNo;
        int rightPage;  // page shown right, 0: none
    } cases[] = {
        {"one-page book in two-page mode", 1, false, 1, 1, 0},
        {"one-page book, beyond", 1, false, 5, 1, 0},
        {"above the count, one page", 10, true, 99, 10, 0},
        {"above the count, two pages: the last two", 10, false, 99, 9, 10},
        {"last page in two-page mode", 10, false, 10, 9, 10},
        {"below 1", 10, true, 0, 1, 0},
        {"negative, two pages", 10, false, -4, 1, 2},
        {"inside", 10, false, 4, 4, 5},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        BareController b(tc.single);
        b.SetPages(tc.pages);
        b.c->GoToPage(tc.request);
        EXPECT_EQ(b.c->currPageNo, tc.pageNo);
        EXPECT_EQ(b.c->currPageReparseIdx, (tc.pageNo - 1) * 100);
        FormattedPage* right = b.ctrls->pagesLayout->page2->page;
        if (tc.rightPage == 0) {
            EXPECT_EQ(right, nullptr);
        } else {
            ASSERT_NE(right, nullptr);
            EXPECT_EQ(right->reparseIdx, (tc.rightPage - 1) * 100);
        }
    }
}

TEST(EbookController, NavigationWaitsForPages) {
    BareController b(true);
    // Before any page (End before the pages arrive): nothing happens.
    b.c->GoToPage(b.c->GetPageCount());
    b.c->MoveByPages(1);
    EXPECT_EQ(b.c->currPageNo, 1);
    EXPECT_EQ(b.ctrls->pagesLayout->page1->page, nullptr);

    // A relayout not switched in yet keeps the shown page.
    b.SetPages(5);
    b.c->GoToPage(3);
    b.StartRun(43);
    b.c->GoToPage(5);
    EXPECT_EQ(b.c->currPageNo, 3);
    EXPECT_EQ(b.c->currPageReparseIdx, 200);
}

TEST(EbookController, StatusLine) {
    BareController b(true);
    b.SetPages(8);
    b.c->GoToPage(2);
    char* s = text::WideToUtf8(b.ctrls->status->text);
    EXPECT_STREQ(s, "Page: 2 / 8");
    free(s);
    EXPECT_FLOAT_EQ(b.ctrls->progress->filledPerc, 2.f / 8.f);
}

TEST(EbookController, FontSizeFromSettings) {
    InitEbookWindows();
    struct {
        float setting;
        float used;
    } cases[] = {{6.5f, 12.5f}, {40.f, 12.5f}, {7.f, 7.f}, {32.f, 32.f}, {10.f, 10.f}, {6.99f, 12.5f}, {32.01f, 12.5f}};
    GlobalPrefs* prefs = TestPrefs();
    float saved = prefs->ebookUI.fontSize;
    std::string path = WriteBook("fontsize", 3);
    wchar_t* w = Wide(path);
    DocHandle doc = DocHandle::CreateFromFile(w);
    free(w);
    ASSERT_EQ(doc.type, DocHandle::Fb2);
    PoolAllocator alloc;
    for (auto& tc : cases) {
        prefs->ebookUI.fontSize = tc.setting;
        std::unique_ptr<FormatterParams> p(NewFormatterParamsFromPrefs(doc, 400, 600, &alloc));
        EXPECT_FLOAT_EQ(p->fontSize, tc.used) << tc.setting;
        EXPECT_STREQ(p->fontName, L"Georgia");
    }
    prefs->ebookUI.fontSize = saved;
    doc.Delete();
}

// ---- with the formatting thread ----

void ExpectIncreasing(EbookController* c) {
    ASSERT_NE(c->pages, nullptr);
    for (size_t i = 1; i < c->pages->Len(); i++) {
        ASSERT_LT(c->pages->At(i - 1)->reparseIdx, c->pages->At(i)->reparseIdx) << "page " << i + 1;
    }
}

// The page of the current layout that holds the position.
int PageHolding(EbookController* c, int pos) {
    int n = (int)c->pages->Len();
    for (int i = 0; i < n; i++) {
        if (c->pages->At((size_t)i)->reparseIdx > pos) {
            return i == 0 ? 1 : i;
        }
    }
    return n;
}

TEST(EbookControllerThreads, OpensAtTheStartAndFromAStoredPosition) {
    std::string path = WriteBook("stored", 60);
    EbookFrame* f = OpenBook(path, 600, 800);
    ASSERT_NE(f, nullptr);
    EbookController* c = f->controller;
    ASSERT_GT(c->GetPageCount(), 3);
    EXPECT_EQ(c->currPageNo, 1);
    EXPECT_EQ(c->currPageReparseIdx, c->pages->At(0)->reparseIdx);
    EXPECT_EQ(StatusText(f), "Page: 1 / " + std::to_string(c->GetPageCount()));
    ExpectIncreasing(c);

    size_t len = 0;
    c->doc.GetHtmlData(&len);
    int third = c->pages->At(2)->reparseIdx;
    struct {
        int stored;
        int pageNo;
    } cases[] = {{third + 5, 3}, {(int)len, 1}, {(int)len + 1000, 1}, {-1, 1}, {0, 1}};
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.stored);
        wchar_t* w = Wide(path);
        c->AdoptDocument(DocHandle::CreateFromFile(w), tc.stored);
        free(w);
        ASSERT_TRUE(WaitFormatted(c));
        EXPECT_EQ(c->currPageNo, tc.pageNo);
    }
    DeleteEbookFrame(f, true);
    drv::WaitIdle(2000);
}

TEST(EbookControllerThreads, ResizeKeepsTheReadingPosition) {
    std::string path = WriteBook("resize", 80);
    EbookFrame* f = OpenBook(path, 600, 800);
    ASSERT_NE(f, nullptr);
    EbookController* c = f->controller;
    int n = c->GetPageCount();
    ASSERT_GT(n, 6);
    c->GoToPage(n / 2);
    int pos = c->currPageReparseIdx;
    Resize(f, 400, 600);
    ASSERT_TRUE(WaitFormatted(c));
    ExpectIncreasing(c);
    EXPECT_GT(c->GetPageCount(), n);
    EXPECT_EQ(c->currPageNo, PageHolding(c, pos));
    EXPECT_LE(c->currPageReparseIdx, pos);

    // On the last page, made larger: no new page begins at the position, so
    // the new layout comes in with the last batch, on its last page.
    c->GoToPage(c->GetPageCount());
    pos = c->currPageReparseIdx;
    Resize(f, 620, 820);
    ASSERT_TRUE(WaitFormatted(c));
    EXPECT_EQ(c->currPageNo, c->GetPageCount());
    EXPECT_EQ(c->currPageNo, PageHolding(c, pos));
    DeleteEbookFrame(f, true);
    drv::WaitIdle(2000);
}

TEST(EbookControllerThreads, ResizeDuringFormattingDropsStaleBatches) {
    // Long enough for several 256-page batches at the small size.
    std::string path = WriteBook("stale", 900);
    EbookFrame* fresh = OpenBook(path, 300, 400);
    ASSERT_NE(fresh, nullptr);
    int want = fresh->controller->GetPageCount();
    ASSERT_GT(want, kFormattingBatchSize);
    DeleteEbookFrame(fresh, true);
    drv::WaitIdle(2000);

    EbookFrame* f = OpenBook(path, 500, 700);
    ASSERT_NE(f, nullptr);
    EbookController* c = f->controller;
    // New sizes while runs are under way, their batches left in the queue.
    Resize(f, 350, 450);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Resize(f, 400, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Resize(f, 300, 400);
    ASSERT_TRUE(WaitFormatted(c, 120000));
    ExpectIncreasing(c);
    EXPECT_EQ(c->GetPageCount(), want);
    EXPECT_EQ(StatusText(f), "Page: 1 / " + std::to_string(want));
    DeleteEbookFrame(f, true);
    drv::WaitIdle(2000);
}

}  // namespace
