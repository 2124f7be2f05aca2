// The loading thread, the formatting thread and its batches, and the
// controller that switches new layouts in at the reading position.
#include "ebook/EbookController.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "ebook/EbookFrame.h"
#include "ebook/MobiDoc.h"
#include "win/sync.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Deletes the first count pages and nulls their slots; the caller resets its own count.
void DeletePages(FormattedPage** pages, int count) {
    for (int i = 0; i < count; i++) {
        DeleteFormattedPage(pages[i]);
        pages[i] = nullptr;
    }
}

// Deletes every page and then the list itself; a null list is accepted.
void DeletePageList(GrowArray<FormattedPage*>* list) {
    if (!list) {
        return;
    }
    for (FormattedPage* p : *list) {
        DeleteFormattedPage(p);
    }
    delete list;
}

// Only the three book types have HTML to lay out; None and engine handles (type 16 and up) are
// never formatted.
bool IsBook(const DocHandle& doc) {
    return doc.type == DocHandle::Epub || doc.type == DocHandle::Fb2 || doc.type == DocHandle::Mobi;
}

}  // namespace

// ---- loading ----

ThreadLoadEbook::ThreadLoadEbook(const wchar_t* path, const AnyWindowRef* asking) : fileName(text::DupW(path)) {
    // Without an asking window, win keeps its default: a document window with a null pointer.
    if (asking) {
        win = *asking;
    }
    threadName = text::Dup("ThreadLoadEbook");
    UITask::name = "ThreadLoadEbook";
}

ThreadLoadEbook::~ThreadLoadEbook() {
    free(fileName);
}

void ThreadLoadEbook::Run() {
    // Runs on the loading thread; everything after the post runs on the UI thread in Perform.
    doc = DocHandle::CreateFromFile(fileName);
    // Only BOOKMOBI files are books; plain PalmDoc texts are not shown.
    if (MobiBook* mobi = doc.AsMobi()) {
        if (mobi->docType != MobiBook::BookMobi) {
            doc.Delete();
            doc.loadFailed = true;
            // The check keeps an existing copy of the path instead of leaking it under a new one.
            if (!doc.failedPath) {
                doc.failedPath = text::DupW(fileName);
            }
        }
    }
    if (!PostUITask(this)) {
        // No UI thread to hand the book to (only before start-up ends).
        LogF("ThreadLoadEbook: cannot post the loaded book");
    }
}

// Runs on the UI thread. Run posted this task as its last step, so the wait only covers the
// loading thread's exit before its handle is closed.
void ThreadLoadEbook::Perform() {
    OpenEbookInFrame(doc, &win);
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    hThread = nullptr;
}

void StartLoadingEbook(const AnyWindowRef* win, const wchar_t* path) {
    auto* t = new ThreadLoadEbook(path, win);
    // On failure the asking window hears nothing; only the log records it.
    if (!t->Start()) {
        LogFW(L"StartLoadingEbook: no thread for %s", path);
        delete t;
    }
}

// ---- formatting thread ----

EbookFormattingThread::EbookFormattingThread(const DocHandle& doc,
                                             FormatterParams* params,
                                             EbookController* controller,
                                             int reparseIdx)
    : doc(doc), params(params), controller(controller), reparseIdx(reparseIdx) {
    threadName = text::Dup("EbookFormatting");
}

EbookFormattingThread::~EbookFormattingThread() {
    // Deletes pages never handed to a task, and the params the thread owns.
    DeletePages(pages, pageCount);
    delete params;
}

// A batch goes out when 256 pages are waiting, on an early request, or at the end. The end always
// sends, even an empty batch, so the controller learns the layout is over. Because each page is
// followed by this check, pageCount never passes 256.
void EbookFormattingThread::SendPagesIfNecessary(bool early, bool finished) {
    if (!finished && !early && pageCount < kFormattingBatchSize) {
        return;
    }
    auto* task = new EbookFormattingTask(pages, pageCount, finished, controller, threadNo);
    pageCount = 0;
    // The task now owns the pages; cleared slots keep this thread's destructor from deleting them
    // too.
    memset(pages, 0, sizeof(pages));
    if (!PostUITask(task)) {
        delete task;
    }
}

void EbookFormattingThread::FormatAll() {
    // Every layout starts at the beginning of the book; the reading position
    // only decides when the window can switch to it.
    params->reparseIdx = 0;
    // Lets the formatter see a cancel request while it works on a page.
    params->cancel = &cancelRequested;
    pagesAfterReparseIdx = 0;
    HtmlFormatter* formatter = NewFormatterForDoc(params, doc);
    if (!formatter) {
        SendPagesIfNecessary(false, true);
        return;
    }
    while (FormattedPage* page = formatter->FormatNextPage(true)) {
        if (cancelRequested.load()) {
            DeletePages(pages, pageCount);
            pageCount = 0;
            DeleteFormattedPage(page);
            // The final empty batch of a cancelled run is dropped by the controller, whose
            // formattingThreadNo no longer matches.
            SendPagesIfNecessary(false, true);
            delete formatter;
            return;
        }
        pages[pageCount++] = page;
        // Counts pages that start at or after the reading position.
        if (page->reparseIdx >= reparseIdx) {
            pagesAfterReparseIdx++;
        }
        // The early send happens only while that count is exactly 2. With position 5000 and pages
        // starting at 0, 3000, 6000 and 9000, the batch leaves after the 9000 page. The controller
        // can then see that 6000 is past the position and switch to the 3000 page.
        SendPagesIfNecessary(pagesAfterReparseIdx == 2, false);
    }
    SendPagesIfNecessary(false, true);
    delete formatter;
}

EbookFormattingTask::EbookFormattingTask(FormattedPage** src,
                                         int count,
                                         bool finished,
                                         EbookController* controller,
                                         int threadNo)
    : pageCount(count), finished(finished), controller(controller), threadNo(threadNo) {
    // Copies count pointers (at most 256) and takes ownership of those pages.
    memcpy(pages, src, sizeof(FormattedPage*) * (size_t)count);
    UITask::name = "EbookFormattingTask";
}

EbookFormattingTask::~EbookFormattingTask() {
    // Deletes the pages the controller did not take, from a stale batch or a closed window.
    DeletePages(pages, pageCount);
}

void EbookFormattingTask::Perform() {
    // A batch posted by a formatting thread can arrive after its window (and
    // controller) went away.
    if (!EbookFrameForController(controller)) {
        return;  // the destructor deletes the pages
    }
    controller->TakeFormattedPages(this);
}

// ---- controller ----

FormatterParams* NewFormatterParamsFromPrefs(const DocHandle& doc,
                                             float pageDx,
                                             float pageDy,
                                             Allocator* textAllocator) {
    FormatterParams* p = NewFormatterParams(doc, pageDx, pageDy, textAllocator);
    GlobalPrefs* prefs = EbookPrefs();
    // Frees the name NewFormatterParams set before replacing it.
    free(p->fontName);
    p->fontName = text::DupW(prefs->ebookUI.fontName ? prefs->ebookUI.fontName : L"Georgia");
    float size = prefs->ebookUI.fontSize;
    // 7 and 32 themselves are kept; NaN fails both tests and is replaced too.
    if (!(size >= 7.f && size <= 32.f)) {
        size = 12.5f;
    }
    p->fontSize = size;
    return p;
}

EbookController::EbookController(EbookWindowControls* ctrls, int displayMode) : ctrls(ctrls) {
    mui::EventManager* em = ctrls->mainWnd->evtMgr;
    em->ClickSignalFor("next")->connect(this, &EbookController::ClickedNext);
    em->ClickSignalFor("prev")->connect(this, &EbookController::ClickedPrev);
    em->SignalsFor(ctrls->progress)->clicked.connect(this, &EbookController::ClickedProgress);
    em->SignalsFor(Page1())->sizeChanged.connect(this, &EbookController::SizeChanged);
    em->SignalsFor(Page2())->sizeChanged.connect(this, &EbookController::SizeChanged);
    // Compared with Page2's hidden state, so nothing changes when the mode already matches.
    SetSinglePage(displayMode == 0 || displayMode == 1);
    RefreshStatusLine();
}

EbookController::~EbookController() {
    // The formatting thread's params point at textAllocator and its DocHandle shares doc. The
    // thread is stopped before either is released.
    CancelFormatting();
    if (ctrls->mainWnd && ctrls->mainWnd->evtMgr) {
        ctrls->mainWnd->evtMgr->DisconnectAll(this);
    }
    ReleaseDocument();
    textAllocator.FreeAll();
    disconnect_all();
}

bool EbookController::IsSinglePage() const {
    return Page2()->IsHidden();
}

void EbookController::SetSinglePage(bool single) {
    if (single == IsSinglePage()) {
        return;
    }
    if (single) {
        // Invalidated while still shown, so the area it covered is painted again.
        mui::InvalidateControl(Page2());
    }
    Page2()->SetIsHidden(single);
    mui::InvalidateControlLayout(Page2());
}

int EbookController::GetPageCount() const {
    return pages ? (int)pages->Len() : 0;
}

int EbookController::GetMaxPageCount() const {
    if (arrivingPages) {
        return (int)arrivingPages->Len();
    }
    return GetPageCount();
}

void EbookController::ReleaseDocument() {
    // The page controls do not own their pages, so they are cleared before the list is deleted.
    Page1()->SetPage(nullptr);
    Page2()->SetPage(nullptr);
    mui::InvalidateControl(Page1());
    mui::InvalidateControl(Page2());
    // The formatting thread's copy of the handle shares the document, so the thread ends before
    // doc.Delete.
    CancelFormatting();
    DeletePageList(pages);
    pages = nullptr;
    doc.Delete();
    // A zero size makes the next StartFormatting lay out again, even at an unchanged size.
    pageDx = pageDy = 0;
}

void EbookController::AdoptDocument(DocHandle newDoc, int startReparseIdx) {
    ReleaseDocument();
    doc = newDoc;
    size_t len = 0;
    // Other types get no HTML, so they always start at index 0.
    const char* html = IsBook(doc) ? doc.GetHtmlData(&len) : nullptr;
    // Compared unsigned: -1 and anything past the end open at the start.
    if (!html || (size_t)(unsigned)startReparseIdx >= len) {
        startReparseIdx = 0;
    }
    currPageNo = 1;
    currPageReparseIdx = startReparseIdx;
    StartFormatting();
}

void EbookController::StartFormatting() {
    mui::Size s = Page1()->GetDrawableSize();
    // A page area with no size, or a non-book, starts nothing; pageDx and pageDy stay as they
    // were.
    if (s.dx == 0 || s.dy == 0 || !IsBook(doc)) {
        return;
    }
    // Same size as the running or finished layout: nothing to redo. FormatAgain zeroes the size to
    // get past this.
    if (s.dx == pageDx && s.dy == pageDy) {
        return;
    }
    pageDx = s.dx;
    pageDy = s.dy;
    LogF("EbookController: layout of %dx%d pages from reparse index %d", pageDx, pageDy, currPageReparseIdx);
    CancelFormatting();
    // The current pages stay on screen until the new layout reaches the reading position.
    arrivingPages = new GrowArray<FormattedPage*>();
    FormatterParams* params = NewFormatterParamsFromPrefs(doc, (float)pageDx, (float)pageDy, &textAllocator);
    formattingThread = new EbookFormattingThread(doc, params, this, currPageReparseIdx);
    // Batches carry this number, so batches of an earlier run can be told apart.
    formattingThreadNo = formattingThread->threadNo;
    if (!formattingThread->Start()) {
        LogF("EbookController: no formatting thread");
        delete formattingThread;
        formattingThread = nullptr;
        formattingThreadNo = -1;
        DeletePageList(arrivingPages);
        arrivingPages = nullptr;
        // The size is reset so the next call tries again.
        pageDx = pageDy = 0;
    }
    RefreshStatusLine();
}

void EbookController::FormatAgain() {
    pageDx = pageDy = 0;
    StartFormatting();
}

// Once the thread has exited it posts nothing more. Batches already queued stay queued and fail
// the threadNo check. Pages not yet switched in are deleted; the shown pages are kept.
void EbookController::CancelFormatting() {
    if (formattingThread) {
        formattingThread->cancelRequested.store(1);
        WaitForSingleObject(formattingThread->hThread, INFINITE);
        CloseHandle(formattingThread->hThread);
        formattingThread->hThread = nullptr;
        delete formattingThread;
        formattingThread = nullptr;
    }
    formattingThreadNo = -1;
    DeletePageList(arrivingPages);
    arrivingPages = nullptr;
}

void EbookController::TakeFormattedPages(EbookFormattingTask* task) {
    if (task->threadNo != formattingThreadNo) {
        return;  // a batch of a stopped run; the task deletes its pages
    }
    // After the switch in the middle of a run, arrivingPages is null, and later batches of the
    // same run extend the shown list.
    GrowArray<FormattedPage*>* target = arrivingPages ? arrivingPages : pages;
    // No list at all: the pages stay in the task, and its destructor deletes them.
    if (!target) {
        return;
    }
    for (int i = 0; i < task->pageCount; i++) {
        target->Append(task->pages[i]);
        // Moved pages are nulled so the task's destructor leaves them alone.
        task->pages[i] = nullptr;
    }
    task->pageCount = 0;

    if (arrivingPages) {
        int pageNo = -1;  // not found yet
        for (size_t k = 0; k < arrivingPages->Len(); k++) {
            int idx = arrivingPages->At(k)->reparseIdx;
            if (idx == currPageReparseIdx) {
                pageNo = (int)k + 1;
                break;
            }
            if (idx > currPageReparseIdx) {
                // The page before holds the position. When the very first
                // page begins after it (a skipped empty page at the start),
                // the position is on page 1.
                pageNo = k == 0 ? 1 : (int)k;
                break;
            }
        }
        // In a finished layout, a position past the start of every page lands on the last page.
        if (pageNo < 0 && task->finished && arrivingPages->Len() > 0) {
            pageNo = (int)arrivingPages->Len();
        }
        if (pageNo >= 1) {
            Page1()->SetPage(nullptr);
            Page2()->SetPage(nullptr);
            DeletePageList(pages);
            pages = arrivingPages;
            arrivingPages = nullptr;
            // GoToPage works now that arrivingPages is null. It also sets currPageReparseIdx to
            // the start of the page it shows.
            GoToPage(pageNo);
        }
    }
    bool finished = task->finished;
    if (finished) {
        // Joins and deletes the finished thread. If no page was ever switched in (an empty
        // layout), its empty arriving list is deleted and the old pages stay.
        CancelFormatting();
    }
    RefreshStatusLine();
    if (finished && thumbnailPending) {
        // Every picture of the book is drawn by now: the thumbnail's page
        // draws none of its own.
        thumbnailPending = false;
        SetEbookThumbnailWhenWanted(doc);
    }
}

void EbookController::ShowPages() {
    int n = GetPageCount();
    // Page1 is cleared when currPageNo lies outside 1..n.
    Page1()->SetPage(currPageNo >= 1 && currPageNo <= n ? pages->At((size_t)currPageNo - 1) : nullptr);
    FormattedPage* second = nullptr;
    // A second page is shown only in two-page mode, and only when a page follows the current one.
    if (!IsSinglePage() && n >= 2 && currPageNo + 1 <= n) {
        second = pages->At((size_t)currPageNo);
    }
    Page2()->SetPage(second);
    mui::InvalidateControl(Page1());
    mui::InvalidateControl(Page2());
}

void EbookController::GoToPage(int pageNo) {
    // Page moves are ignored while a new layout is pending or before any layout exists.
    if (arrivingPages || !pages) {
        return;
    }
    int n = (int)pages->Len();
    int s = IsSinglePage() ? 0 : 1;
    // In two-page mode room is kept for a right-hand page. With 10 pages, 10 becomes 9, showing 9
    // and 10. With one page, 1 becomes 0 and then 1 again.
    if (pageNo + s > n) {
        pageNo = n - s;
    }
    if (pageNo < 1) {
        pageNo = 1;
    }
    currPageNo = pageNo;
    // With an empty list, pageNo is 1 but no page exists, so the stored position is kept.
    if (pageNo <= n) {
        currPageReparseIdx = pages->At((size_t)pageNo - 1)->reparseIdx;
    }
    ShowPages();
    RefreshStatusLine();
}

void EbookController::MoveByPages(int dist) {
    // In two-page mode the move is by spreads of two pages.
    GoToPage(currPageNo + (IsSinglePage() ? dist : 2 * dist));
}

void EbookController::RefreshStatusLine() {
    // During a layout this is the count of pages already made.
    int n = GetMaxPageCount();
    wchar_t* s;
    float filled = 0.f;
    if (formattingThread) {
        s = text::FormatW(translations::Translate("Formatting the book... %d pages"), n);
    } else {
        // A book without a page shows none as the current one either.
        s = text::FormatW(L"%s %d / %d", translations::Translate("Page:"), n > 0 ? currPageNo : 0, n);
        if (n > 0) {
            // Page 3 of 12 fills the bar to 0.25.
            filled = (float)currPageNo / (float)n;
        }
    }
    // The bar first: a status text of another width lays the window out
    // and paints it at once, bar included; the other way round the bar's
    // invalidation would paint the window a second time.
    ctrls->progress->SetFilled(filled);
    // Logged only when the text changes.
    if (!ctrls->status->text || !text::EqualW(ctrls->status->text, s)) {
        LogFW(L"EbookController: status %s", s);
    }
    ctrls->status->SetText(s);
    free(s);
}

void EbookController::ClickedNext(mui::Control*, int, int) {
    GoToPage(currPageNo + (IsSinglePage() ? 1 : 2));
}

void EbookController::ClickedPrev(mui::Control*, int, int) {
    // From page 1 this asks for page 0 or -1, which GoToPage raises to 1.
    GoToPage(currPageNo - (IsSinglePage() ? 1 : 2));
}

void EbookController::ClickedProgress(mui::Control*, int x, int) {
    if (!pages) {
        return;
    }
    int dx = ctrls->progress->pos.dx;
    int pageNo = 1;
    if (dx > 0) {
        // The click's share of the bar's width picks the page. With 120 pages, a 400-wide bar and
        // x 100: trunc(120 × 0.25) + 1 = 31. A click at the far right end asks for 121, which
        // GoToPage clamps.
        pageNo = (int)std::trunc((double)pages->Len() * ((double)x / (double)dx)) + 1;
    }
    // While a new layout is pending, GoToPage ignores this.
    GoToPage(pageNo);
}

void EbookController::SizeChanged(mui::Control*, int, int) {
    HWND hwnd = ctrls->mainWnd->hwndParent;
    if (!hwnd) {
        return;
    }
    UINT delay = ctrls->mainWnd->evtMgr->IsInSizeMove() ? 100 : 600;
    // The same id restarts the timer on each size change, so it fires only after sizing pauses:
    // after 100 ms while the user drags, 600 ms otherwise.
    SetTimer(hwnd, kPageSizeTimerId, delay, nullptr);
}
