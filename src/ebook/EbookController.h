// What an ebook window shows and how it gets there: the book is read on a
// loading thread, laid out into pages on a formatting thread that hands them
// over in batches, and the controller keeps the reading position (a reparse
// index, a byte offset into the book's HTML) across every new layout.
#pragma once

#include "base/Allocator.h"
#include "base/GrowArray.h"
#include "base/ThreadUtil.h"
#include "base/UITask.h"
#include "ebook/DocHandle.h"
#include "ebook/EbookControls.h"
#include "ebook/HtmlFormatter.h"
#include "mui/SigSlot.h"

// The window that asked for a book: a document window (kind 0, its
// WindowInfo) or an ebook frame (kind 1, its EbookFrame).
struct AnyWindowRef {
    enum { DocumentWindow = 0, EbookFrameKind = 1 };
    int kind = DocumentWindow;
    void* win = nullptr;
};

class EbookController;

constexpr int kFormattingBatchSize = 256;

// Reads the book at path on a thread of its own and shows it in an ebook
// frame (or reports the failure in the asking window) on the UI thread.
void StartLoadingEbook(const AnyWindowRef* win, const wchar_t* path);

class ThreadLoadEbook : public ThreadBase, public UITask {
  public:
    ThreadLoadEbook(const wchar_t* path, const AnyWindowRef* win);
    ~ThreadLoadEbook() override;
    void Run() override;
    void Perform() override;

    wchar_t* fileName;
    AnyWindowRef win;
    DocHandle doc;
};

class EbookFormattingThread : public ThreadBase {
  public:
    EbookFormattingThread(const DocHandle& doc, FormatterParams* params, EbookController* controller, int reparseIdx);
    ~EbookFormattingThread() override;
    void Run() override { FormatAll(); }
    void FormatAll();

    DocHandle doc;
    FormatterParams* params;
    EbookController* controller;
    FormattedPage* pages[kFormattingBatchSize] = {};
    int pageCount = 0;
    int reparseIdx;
    int pagesAfterReparseIdx = 0;

  private:
    void SendPagesIfNecessary(bool early, bool finished);
};

class EbookFormattingTask : public UITask {
  public:
    EbookFormattingTask(FormattedPage** pages, int count, bool finished, EbookController* controller, int threadNo);
    ~EbookFormattingTask() override;
    void Perform() override;

    FormattedPage* pages[kFormattingBatchSize] = {};
    int pageCount;
    bool finished;
    EbookController* controller;
    int threadNo;
};

class EbookController : public sigslot::has_slots {
  public:
    // displayMode: the shell's display-mode numbers; automatic (0) and single
    // page (1) show one page, everything else two.
    EbookController(EbookWindowControls* ctrls, int displayMode);
    ~EbookController() override;

    // Takes the book (the old one is deleted) and lays it out, opening at
    // startReparseIdx; a position that is not inside the book (-1 too) opens
    // at the beginning.
    void AdoptDocument(DocHandle newDoc, int startReparseIdx);
    // Starts a new layout when the page area has a new size.
    void StartFormatting();
    // Lays the book out again at the current size, e.g. in a new default font.
    void FormatAgain();
    void GoToPage(int pageNo);
    void MoveByPages(int dist);
    void RefreshStatusLine();
    void TakeFormattedPages(EbookFormattingTask* task);

    // Pages of the current layout (0 before the first).
    int GetPageCount() const;
    // Of the layout being made when one is pending, else of the current one.
    int GetMaxPageCount() const;
    bool IsSinglePage() const;
    // Shows one or two pages (the caller re-lays the window out).
    void SetSinglePage(bool single);
    bool IsFormatting() const { return formattingThread != nullptr; }

    EbookWindowControls* ctrls;
    DocHandle doc;
    PoolAllocator textAllocator{4096, 8};
    GrowArray<FormattedPage*>* pages = nullptr;
    GrowArray<FormattedPage*>* arrivingPages = nullptr;
    int currPageNo = 1;
    int currPageReparseIdx = 0;
    int pageDx = 0;
    int pageDy = 0;
    EbookFormattingThread* formattingThread = nullptr;
    int formattingThreadNo = -1;
    // The file history's thumbnail of the book is made when its layout
    // ends (SetEbookThumbnailWhenWanted).
    bool thumbnailPending = false;

  private:
    void CancelFormatting();
    void ReleaseDocument();
    void ShowPages();
    void ClickedNext(mui::Control*, int, int);
    void ClickedPrev(mui::Control*, int, int);
    void ClickedProgress(mui::Control*, int x, int);
    void SizeChanged(mui::Control*, int, int);
    PageControl* Page1() const { return ctrls->pagesLayout->page1; }
    PageControl* Page2() const { return ctrls->pagesLayout->page2; }
};

// NewFormatterParams with the settings' ebook font; a size below 7 or above
// 32 becomes 12.5.
FormatterParams* NewFormatterParamsFromPrefs(const DocHandle& doc,
                                             float pageDx,
                                             float pageDy,
                                             Allocator* textAllocator);

// The id of the page-size timer the frame runs for the controller.
constexpr UINT_PTR kPageSizeTimerId = 1;
