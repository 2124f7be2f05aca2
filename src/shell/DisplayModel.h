// The view of one open document in one document window: which pages take
// part in the layout, where each lies on the virtual canvas at the current
// zoom and rotation, which part of the canvas the viewport shows, and the
// navigation history. The model owns the document's engine and reports
// every visible change through the window's DisplayModelCallback.
//
// Layout, zoom, display modes, presentation mode and rotation live in
// DisplayModel.cpp; going to pages, scrolling, coordinates and the history
// in DisplayModelNav.cpp.
//
// Threads: the model belongs to the UI thread. The render thread reads a
// few fields while it renders for the model (the display mode, the pages'
// visible ratios and dontRender); those are read and written atomically.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "engines/BaseEngine.h"
#include "features/TextSearch.h"
#include "features/TextSelection.h"
#include "shell/DisplayModes.h"

#include <atomic>
#include <vector>

class DisplayModel;

struct IntSize {
    int dx = 0, dy = 0;
    IntSize() = default;
    IntSize(int dx, int dy) : dx(dx), dy(dy) {}
    bool operator==(const IntSize&) const = default;
};

struct DoubleSize {
    double dx = 0, dy = 0;
    DoubleSize() = default;
    DoubleSize(double dx, double dy) : dx(dx), dy(dy) {}
};

// Pixels around the pages and between them.
struct PageMargins {
    int top = 0, right = 0, bottom = 0, left = 0;
};

// The settings the model reads, as the settings file stores them (the model
// adds its own border to margins and spacing). The window fills this from
// the preferences; the defaults are the preferences' defaults.
struct DisplayModelSettings {
    PageMargins fixedPageWindowMargin{2, 4, 2, 4};  // FixedPageUI.WindowMargin
    IntSize fixedPageSpacing{4, 4};                 // FixedPageUI.PageSpacing
    PageMargins comicBookWindowMargin{0, 0, 0, 0};  // ComicBookUI.WindowMargin
    IntSize comicBookPageSpacing{4, 4};             // ComicBookUI.PageSpacing
    // ZoomLevels, ascending; ZoomIncrement above 0 replaces them by a factor.
    std::vector<float> zoomLevels{10,  12.5, 18,  25,  33.33, 50,   66.67, 75,   100,  125,  150,  200,
                                  300, 400,  600, 800, 1000,  1200, 1600,  2000, 2400, 3200, 4800, 6400};
    float zoomIncrement = 0;
};

// Implemented by the document window.
class DisplayModelCallback {
  public:
    virtual ~DisplayModelCallback() = default;
    // The current page changed.
    virtual void NotifyPageChanged(int pageNo) = 0;
    virtual void RequestRepaint() = 0;
    virtual void SetScrollbars(IntSize canvasSize) = 0;
    virtual void QueuePageRender(int pageNo) = 0;
    // Cancels the model's queued renders and frees its cached bitmaps;
    // called by the model's destructor before the engine goes.
    virtual void ReleasePageCache(DisplayModel* dm) = 0;
    // Just before the model deletes its engine: true when a render that
    // never ended still runs in it and the engine was handed to whoever
    // deletes it once that render comes back; the model must not delete it.
    virtual bool AdoptEngine(BaseEngine* engine) {
        (void)engine;
        return false;
    }
};

enum EngineKind {
    Engine_PDF = 1,
    // An engine that lays its own pages out; no engine of this build makes
    // one, the model keeps the value for the window's checks.
    Engine_Chm = 8,
};

// One entry per page, so kept small: a long document's entries are all
// filled before its first page can be painted, and fresh memory costs a
// page fault per few kilobytes. The page's media box, which most pages of a
// long document share until their own sizes are read, is kept by the model
// (DisplayModel::PageBox), and so is the content box, which only "fit
// content" needs.
struct PageLayoutInfo {
    // False while the page's box is assumed to be the first page's, until
    // its own size has been read (see DisplayModel::ReadPendingPageBoxes).
    // Read by the render thread: go through DisplayModel::PageBox.
    bool boxKnown = false;
    bool shown = false;
    // Written by the UI thread, read by the render thread: go through
    // DisplayModel::VisibleRatio / SetVisibleRatio on shared paths.
    float visibleRatio = 0;
    IntRect canvasRect;
    IntRect screenRect;
};

// A view in page coordinates: the page at the viewport's top left and the
// page point there; x or y is -1 when that edge of the page is inside the
// viewport.
struct ViewScrollPos {
    int page = 0;
    double x = 0, y = 0;
    ViewScrollPos() = default;
    ViewScrollPos(int page, double x, double y) : page(page), x(x), y(y) {}
    bool operator==(const ViewScrollPos&) const = default;
};

// What a file-history record keeps of the view.
struct DisplayState {
    int displayMode = DM_AUTOMATIC;
    float zoomVirtual = INVALID_ZOOM;
    int pageNo = 1;
    IntPoint scrollPos;
    int rotation = 0;
    bool displayR2L = false;
};

constexpr int kMaxNavHistory = 50;
// Pages whose sizes are read before the first layout; those of a longer
// document's other pages follow the first paint.
constexpr int kEagerPageBoxes = 32;

class DisplayModel {
  public:
    DisplayModel(DisplayModelCallback* callback,
                 BaseEngine* engine,
                 int engineKind,
                 const DisplayModelSettings& settings = DisplayModelSettings());
    ~DisplayModel();
    DisplayModel(const DisplayModel&) = delete;
    DisplayModel& operator=(const DisplayModel&) = delete;

    // The document's page text, its text selection and its finder, made with
    // the model over its engine and deleted before the engine.
    PageTextStore* textStore = nullptr;
    GlyphSelection* textSelection = nullptr;
    TextFinder* textFinder = nullptr;

    BaseEngine* GetEngine() const { return engine; }
    DisplayModelCallback* GetCallback() const { return callback; }
    int GetEngineKind() const { return engineKind; }
    int PageCount() const { return engine ? engine->GetPageCount() : 0; }

    // --- layout, zoom and rotation ---
    void ApplyInitialView(int displayMode, int startPage, IntSize viewPortSize, float dpi);
    void RecomputeLayout(float zoomVirtual, int rotation);
    void SetZoom(float zoomVirtual, const IntPoint* fixPoint);
    void ScaleZoom(float factor, const IntPoint* fixPoint);
    float SteppedZoom(float towards);
    void SetDisplayMode(int mode);
    void SwitchPresentationMode(bool on);
    void AddRotation(int degrees);
    // Right-to-left page order of the two-column modes.
    void SetDisplayR2L(bool r2l);
    void ResizeViewport(int dx, int dy);
    float ZoomRealForPage(int pageNo, float zoomVirtual);
    float ZoomRealOfPage(int pageNo);
    DoubleSize PageSizeAfterRotation(int pageNo, bool fitToContent = false);
    void UpdateVisibleParts();
    void QueueVisiblePages();
    // Safe on the render thread.
    bool PageInOrNearView(int pageNo) const;
    bool LastPageRowVisible();
    PageLayoutInfo* PageLayoutAt(int pageNo) const;
    // The page's media box in document units, as the layout uses it (the
    // first page's while the page's own is still unread); safe on the
    // render thread. Empty for an invalid page.
    DoubleRect PageBox(int pageNo) const;
    bool IsPageVisible(int pageNo) const;
    // Whether the page has a place in the current layout (every page in a
    // continuous mode; the pages of the current row otherwise); false for an
    // invalid page.
    bool PageIsInLayout(int pageNo) const;
    bool IsPageShown(int pageNo) const { return PageIsInLayout(pageNo); }
    void SetStartPage(int pageNo);
    DisplayState SaveToFileState();
    // A long document is first laid out with the sizes of its first pages
    // and of the start page only, the others assumed to be the first page's:
    // reading every page's size first would hold back the first paint. The
    // window reads the rest after that paint, in slices.
    bool HasPendingPageBoxes() const { return pendingBoxes > 0; }
    // Reads the sizes still unknown for about budgetMs (at least one page).
    // Once all are read and one differs from the size assumed, lays the
    // pages out again keeping the view's page and place, as a resize does.
    // True while sizes remain.
    bool ReadPendingPageBoxes(int budgetMs);

    // --- navigation, scrolling and coordinates ---
    int CurrentPage();
    int TopmostVisiblePage();
    int FirstVisiblePage() { return TopmostVisiblePage(); }
    bool ValidPageNo(int pageNo) const { return 1 <= pageNo && pageNo <= PageCount(); }
    void JumpToPage(int pageNo, int scrollY, bool addNavPoint, int scrollX = -1);
    bool GoToNextPage();
    bool GoToPrevPage(int scrollY);
    bool GoToFirst();
    bool GoToLast();
    void ScrollXTo(int x);
    void ScrollXBy(int dx);
    void ScrollYTo(int y);
    void ScrollYBy(int dy, bool changePage);
    int PageAtPoint(int x, int y);
    int PageNearPoint(int x, int y);
    IntRect PageToScreen(int pageNo, DoubleRect rect);
    IntPoint PageToScreenPoint(int pageNo, DoublePoint pt);
    DoublePoint ScreenToPage(int pageNo, IntPoint pt);
    DoubleRect ScreenRectToPage(int pageNo, IntRect rect);
    // A rectangle of the page as the view shows it at zoom 1 (the view's
    // rotation applied) in the page's own coordinates, normalised.
    DoubleRect ScreenRectToPdf(int pageNo, DoubleRect viewRect);
    DoubleRect ContentBoxOnScreen(int pageNo);
    IntPoint ContentStart(int pageNo);
    // New element (caller) or null.
    PageElement* ElementAtPoint(int x, int y);
    // Over a glyph whose page text is already extracted.
    bool IsOverText(int x, int y);
    // The text of the glyphs mostly inside rect (page coordinates), lines
    // joined by CR LF; a new string (caller frees) or null.
    wchar_t* TextInRect(int pageNo, DoubleRect rect);
    bool IsPointInViewport(int x, int y) const;
    // Page numbers with rectangles in page coordinates.
    struct PageRect {
        int pageNo;
        DoubleRect rect;
    };
    bool RevealRect(const std::vector<PageRect>& result);
    ViewScrollPos SaveScrollPos();
    void RestoreScrollPos(ViewScrollPos pos);
    void PushHistoryPoint();
    bool CanMoveInHistory(int delta) const;
    void MoveInHistory(int delta);
    void CloneNavigationHistory(const DisplayModel& other);

    // --- state the window and the render cache read ---
    int GetDisplayMode() const { return displayMode.load(); }
    float GetZoomReal() const { return zoomReal; }
    float GetZoomVirtual() const { return zoomVirtual; }
    // The zoom shown to the user, in percent.
    float GetZoomAbsolute() const { return zoomReal * 100 / dpiFactor; }
    int GetRotation() const { return rotation; }
    bool GetPresentationMode() const { return presentationMode; }
    bool GetDisplayR2L() const { return displayR2L; }
    float GetDpiFactor() const { return dpiFactor; }
    int GetStartPage() const { return startPage; }
    IntRect GetViewPort() const { return viewPort; }
    IntSize GetCanvasSize() const { return canvasSize; }
    PageMargins GetWindowMargin() const { return windowMargin; }
    IntSize GetPageSpacing() const { return pageSpacing; }
    int NavHistoryIndex() const { return navHistoryIx; }
    int NavHistoryCount() const { return (int)navHistory.size(); }
    const ViewScrollPos& NavHistoryAt(int i) const { return navHistory.at(i); }
    bool DontRender() const { return dontRender.load(); }
    void SetDontRender() { dontRender = true; }
    static float VisibleRatio(const PageLayoutInfo& page);
    static void SetVisibleRatio(PageLayoutInfo& page, float ratio);

  private:
    int Columns() const { return IsSingleColumn(displayMode) ? 1 : 2; }
    int FirstPageInARow(int pageNo) const;
    int LastPageInARow(int pageNo) const;
    void BuildPagesInfo();
    void FreePagesInfo();
    DoubleRect PageBoxOrDefault(int pageNo);
    static bool BoxKnown(const PageLayoutInfo& page);
    void UpdateAssumedSize();
    void ApplyReadPageBoxes();
    // The page whose engine transform matches pageNo's place in the layout:
    // the first page while pageNo's own size is still assumed.
    int LayoutPageNo(int pageNo) const;
    void UpdateShownPages();
    void ApplySettingsMargins();
    void UpdateZoomReal(float newZoomVirtual);
    DoubleRect ContentBox(int pageNo);
    float FitZoomAbsolute(float fitZoom);
    void UpdateAfterMove(int pageBefore, bool setScrollbars = true);
    int PageNoAfterMove();

    BaseEngine* engine;
    int engineKind;
    DisplayModelSettings settings;
    IntRect viewPort;
    IntSize totalViewPortSize;
    PageLayoutInfo* pages = nullptr;
    int pagesCount = 0;
    std::atomic<int> displayMode{DM_AUTOMATIC};
    int startPage = 1;
    // The page the last jump went to: among pages shown equally large it is
    // the current one, so that going to a page near the end, where the view
    // cannot scroll that page to the top, still names that page.
    int jumpedPage = 0;
    DisplayModelCallback* callback;
    IntSize canvasSize;
    PageMargins windowMargin;
    IntSize pageSpacing;
    float zoomReal = INVALID_ZOOM;
    float zoomVirtual = INVALID_ZOOM;
    int rotation = 0;
    float dpiFactor = 1.0f;
    bool displayR2L = false;
    bool presentationMode = false;
    float presZoomVirtual = INVALID_ZOOM;
    int presDisplayMode = DM_AUTOMATIC;
    std::vector<ViewScrollPos> navHistory;
    int navHistoryIx = 0;
    std::atomic<bool> dontRender{false};
    // The media boxes. Before the first layout only the first pages' and
    // the start page's are read (eagerBoxes, startBox); the first slice of
    // the reading that follows the first paint makes allBoxes, one per
    // page, published to the render thread once it holds every box known.
    // Sizes read meanwhile wait there, their pages' boxKnown still false,
    // until all are known, so that the layout changes once.
    std::vector<DoubleRect> eagerBoxes;
    DoubleRect startBox;
    int startBoxPage = 0;
    std::atomic<DoubleRect*> allBoxes{nullptr};
    int pendingBoxes = 0;
    int nextPendingBox = 0;
    // The size at zoom 1 in the current rotation of every page whose size
    // is assumed: the first page's, set by each layout.
    DoubleSize assumedSize;
    // Made on the first need of a content box (empty ones still unread).
    std::atomic<DoubleRect*> contentBox{nullptr};
};

// Whether the user's locale measures in metric units (A4 as the default
// page) rather than US units (Letter).
bool UserLocaleIsMetric();
