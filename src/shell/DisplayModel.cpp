// The display model's page array, layout pass, zoom, display modes,
// presentation mode and rotation. All zoom arithmetic is in single
// precision, as the zoom values stored in settings files are floats.

#include "shell/DisplayModel.h"

#include "win/locale.h"
#include "win/metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

// Queries the user's measurement system. A '0' digit counts as metric, and so does a failed query.
// The two-element buffer holds one digit and its terminator.
bool UserLocaleIsMetric() {
    wchar_t buf[2] = {0};
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, 2)) {
        return true;
    }
    return buf[0] == L'0';
}

float DisplayModel::VisibleRatio(const PageLayoutInfo& page) {
    // visibleRatio is read and written through atomic_ref, so concurrent access is not torn.
    // Relaxed order is enough because nothing else is published with it. The const_cast is needed
    // because atomic_ref takes a non-const reference.
    return std::atomic_ref<float>(const_cast<float&>(page.visibleRatio)).load(std::memory_order_relaxed);
}

void DisplayModel::SetVisibleRatio(PageLayoutInfo& page, float ratio) {
    std::atomic_ref<float>(page.visibleRatio).store(ratio, std::memory_order_relaxed);
}

// A page's box in allBoxes is written before its boxKnown is set.
bool DisplayModel::BoxKnown(const PageLayoutInfo& page) {
    // The acquire load pairs with the release store in ApplyReadPageBoxes. Once true is seen, the
    // page's allBoxes entry is visible too.
    return std::atomic_ref<bool>(const_cast<bool&>(page.boxKnown)).load(std::memory_order_acquire);
}

DisplayModel::DisplayModel(DisplayModelCallback* callback,
                           BaseEngine* engine,
                           int engineKind,
                           const DisplayModelSettings& settings)
    : engine(engine), engineKind(engineKind), settings(settings), callback(callback) {
    // Margins come first because they depend on the engine's content. The text store is created
    // before the selection and the finder, which both take it.
    ApplySettingsMargins();
    textStore = new PageTextStore(engine);
    textSelection = new GlyphSelection(engine, textStore);
    textFinder = new TextFinder(engine, textStore);
}

DisplayModel::~DisplayModel() {
    // dontRender is set before anything is torn down. The text objects go before the engine they
    // use. The engine is deleted here only when the callback does not adopt it.
    dontRender = true;
    // The cache must let go of this model (and wait for a render of it to
    // end) before the engine is deleted.
    if (callback) {
        callback->ReleasePageCache(this);
    }
    delete textFinder;
    delete textSelection;
    delete textStore;
    if (!callback || !callback->AdoptEngine(engine)) {
        delete engine;
    }
    FreePagesInfo();
}

void DisplayModel::FreePagesInfo() {
    delete[] pages;
    pages = nullptr;
    pagesCount = 0;
    // exchange detaches each array before it is freed. The pending-read bookkeeping is reset so
    // that a later BuildPagesInfo starts from zero.
    delete[] allBoxes.exchange(nullptr);
    delete[] contentBox.exchange(nullptr);
    eagerBoxes.clear();
    startBoxPage = 0;
    pendingBoxes = 0;
    nextPendingBox = 0;
}

void DisplayModel::ApplySettingsMargins() {
    // Engines holding only images use the comic-book margin and spacing settings, and other
    // engines use the fixed-page ones. Fixed amounts are added to each setting.
    bool images = engine && engine->HoldsOnlyImages();
    const PageMargins& m = images ? settings.comicBookWindowMargin : settings.fixedPageWindowMargin;
    IntSize s = images ? settings.comicBookPageSpacing : settings.fixedPageSpacing;
    windowMargin.top = m.top + 6;
    windowMargin.right = m.right + 4;
    windowMargin.bottom = m.bottom + 6;
    windowMargin.left = m.left + 4;
    pageSpacing = IntSize(s.dx + 7, s.dy + 7);
}

// Example with two columns: facing, page 4 gives q=4, r=4-(3%2)=3, so the row is 3–4. In book view
// page 4 gives q=5, r=5-0=5, then 4, so the row is 4–5. Book page 1 stays 1, and single columns
// return the page itself.
int DisplayModel::FirstPageInARow(int pageNo) const {
    int mode = displayMode;
    int columns = IsSingleColumn(mode) ? 1 : 2;
    bool book = IsBookView(mode);
    int q = book ? pageNo + 1 : pageNo;
    int r = q - ((q - 1) % columns);
    if (book && r != 1) {
        r -= 1;
    }
    return r;
}

int DisplayModel::LastPageInARow(int pageNo) const {
    int first = FirstPageInARow(pageNo);
    int last = first + Columns() - 1;
    // In book view page 1 stands alone in the first row. Every last page is clamped to the page
    // count.
    if (IsBookView(displayMode) && first == 1) {
        last = 1;
    }
    return std::min(last, PageCount());
}

void DisplayModel::ApplyInitialView(int mode, int start, IntSize viewPortSize, float dpi) {
    totalViewPortSize = viewPortSize;
    float nativeDpi = engine ? engine->GetNativeDpi() : 96.0f;
    // dpiFactor maps native units to screen pixels: a 96 dpi screen and a native 72 dpi give
    // 1.333. A non-positive native DPI falls back to 1. An out-of-range start page is ignored.
    dpiFactor = nativeDpi > 0 ? dpi / nativeDpi : 1.0f;
    if (1 <= start && start <= PageCount()) {
        startPage = start;
    }
    displayMode = mode;
    presDisplayMode = mode;
    int preferred = engine ? engine->GetPreferredLayout() : 0;
    if (mode == DM_AUTOMATIC) {
        // Bit 0x10 is masked off before the layout value is matched, and it sets right-to-left on
        // its own below. An unmatched value leaves displayMode as DM_AUTOMATIC.
        switch (preferred & ~0x10) {
            case 0:
                displayMode = DM_CONTINUOUS;
                break;
            case 1:
                displayMode = DM_CONTINUOUS_FACING;
                break;
            case 2:
                displayMode = DM_CONTINUOUS_BOOK_VIEW;
                break;
            case 32:
                displayMode = DM_SINGLE_PAGE;
                break;
            case 33:
                displayMode = DM_FACING;
                break;
            case 34:
                displayMode = DM_BOOK_VIEW;
                break;
            default:
                break;
        }
    }
    displayR2L = (preferred & 0x10) != 0;
    if (engineKind != Engine_Chm) {
        BuildPagesInfo();
    }
}

DoubleRect DisplayModel::PageBoxOrDefault(int pageNo) {
    DoubleRect box = engine->GetPageMediaBox(pageNo);
    // A media box with zero width or height is replaced by a default size in inches, chosen by
    // locale measure and scaled by the engine's native DPI.
    if (box.dx == 0 || box.dy == 0) {
        float nativeDpi = engine->GetNativeDpi();
        DoubleSize def =
            UserLocaleIsMetric() ? DoubleSize(8.26771653543307, 11.69291338582677) : DoubleSize(8.5, 11);
        box = DoubleRect(0, 0, def.dx * nativeDpi, def.dy * nativeDpi);
    }
    return box;
}

void DisplayModel::BuildPagesInfo() {
    FreePagesInfo();
    int count = PageCount();
    // At least one element is allocated even for zero pages, while pagesCount stays 0. Only the
    // first kEagerPageBoxes boxes are read here; the rest are left unknown for
    // ReadPendingPageBoxes.
    pages = new PageLayoutInfo[count > 0 ? count : 1]();
    pagesCount = count;
    int eager = std::min(count, kEagerPageBoxes);
    eagerBoxes.reserve(eager);
    for (int i = 0; i < eager; i++) {
        eagerBoxes.push_back(PageBoxOrDefault(i + 1));
        pages[i].boxKnown = true;
    }
    // The start page is read too, so that the page first shown has its own
    // size from the start.
    if (startPage > eager && startPage <= count) {
        startBox = PageBoxOrDefault(startPage);
        startBoxPage = startPage;
        pages[startPage - 1].boxKnown = true;
    }
    // Example: with 100 pages, 10 read eagerly and start page 50 read too, 89 boxes remain
    // pending.
    pendingBoxes = count - eager - (startBoxPage ? 1 : 0);
    UpdateAssumedSize();
    UpdateShownPages();
}

void DisplayModel::UpdateAssumedSize() {
    if (eagerBoxes.empty()) {
        return;
    }
    // The first page's box, rotated at scale 1, is the size assumed for every page whose box is
    // not yet read. With no boxes the old value stays.
    DoubleRect r = engine->ConvertRect(eagerBoxes[0], 1, 1.0f, rotation);
    assumedSize = DoubleSize(r.dx, r.dy);
}

DoubleRect DisplayModel::PageBox(int pageNo) const {
    if (!pages || pageNo < 1 || pageNo > pagesCount) {
        return DoubleRect();
    }
    // An unknown page reports page 1's box. Once allBoxes exists it holds every page. Before that,
    // only the eager boxes and the start page's box are known.
    if (!BoxKnown(pages[pageNo - 1])) {
        return eagerBoxes[0];
    }
    if (const DoubleRect* all = allBoxes.load(std::memory_order_acquire)) {
        return all[pageNo - 1];
    }
    if (pageNo <= (int)eagerBoxes.size()) {
        return eagerBoxes[pageNo - 1];
    }
    return startBox;
}

int DisplayModel::LayoutPageNo(int pageNo) const {
    // Pages still unknown are converted as page 1, the page whose box stands in for theirs.
    if (pages && pageNo >= 1 && pageNo <= pagesCount && !BoxKnown(pages[pageNo - 1])) {
        return 1;
    }
    return pageNo;
}

bool DisplayModel::ReadPendingPageBoxes(int budgetMs) {
    if (!pages || pendingBoxes == 0) {
        return false;
    }
    // Reads boxes until the time budget runs out. The do-while reads at least one box even with a
    // zero budget. It returns true while boxes remain, so the caller knows to call again.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    DoubleRect* all = allBoxes.load(std::memory_order_relaxed);
    // On the first call allBoxes is seeded with the boxes already read. It is published with
    // release order only after it is filled.
    if (!all) {
        all = new DoubleRect[pagesCount];
        std::copy(eagerBoxes.begin(), eagerBoxes.end(), all);
        if (startBoxPage) {
            all[startBoxPage - 1] = startBox;
        }
        allBoxes.store(all, std::memory_order_release);
    }
    do {
        // Pages already known (eager or start page) are skipped, so each pending page is read
        // once.
        while (nextPendingBox < pagesCount && pages[nextPendingBox].boxKnown) {
            nextPendingBox++;
        }
        if (nextPendingBox >= pagesCount) {
            break;
        }
        all[nextPendingBox] = PageBoxOrDefault(nextPendingBox + 1);
        nextPendingBox++;
        pendingBoxes--;
    } while (pendingBoxes > 0 && std::chrono::steady_clock::now() < end);
    if (pendingBoxes > 0) {
        return true;
    }
    ApplyReadPageBoxes();
    return false;
}

void DisplayModel::ApplyReadPageBoxes() {
    const DoubleRect* all = allBoxes.load(std::memory_order_relaxed);
    // When every box read equals page 1's, the assumed sizes were right and only the flags change.
    // A relayout needs that difference and a zoom that has been set.
    bool differs = false;
    for (int i = 0; i < pagesCount; i++) {
        if (!pages[i].boxKnown && all[i] != eagerBoxes[0]) {
            differs = true;
        }
    }
    bool laidOut = differs && zoomReal != INVALID_ZOOM;
    // The view's page and how far the view's top lies from that page's top,
    // taken in the layout they were shown in: the page jumped to while it is
    // the current one (a jump near the end cannot bring it to the top), else
    // the topmost visible page.
    bool saved = laidOut && ValidPageNo(startPage) && zoomReal > 0;
    int anchor = 0;
    int offset = 0;
    float zoomBefore = zoomReal;
    if (saved) {
        anchor = ValidPageNo(jumpedPage) && CurrentPage() == jumpedPage ? jumpedPage : TopmostVisiblePage();
        if (!ValidPageNo(anchor)) {
            anchor = CurrentPage();
        }
        saved = ValidPageNo(anchor) && pages[anchor - 1].shown;
        if (saved) {
            // Positive offset means the view's top lies inside the anchor page; negative means it
            // lies in the margin or spacing above it.
            offset = viewPort.y - pages[anchor - 1].canvasRect.y;
        }
    }
    for (int i = 0; i < pagesCount; i++) {
        if (!pages[i].boxKnown) {
            // Flags are set before the relayout so that PageSizeAfterRotation uses the real sizes.
            // The release store makes each allBoxes entry visible to BoxKnown readers.
            std::atomic_ref<bool>(pages[i].boxKnown).store(true, std::memory_order_release);
        }
    }
    if (!laidOut) {
        return;
    }
    RecomputeLayout(zoomVirtual, rotation);
    if (!saved || zoomReal <= 0) {
        // With no position to restore, the visible ratios, render queue, scrollbars and paint are
        // brought up to date directly.
        UpdateVisibleParts();
        QueueVisiblePages();
        if (callback) {
            callback->SetScrollbars(canvasSize);
            callback->RequestRepaint();
        }
        return;
    }
    if (zoomVirtual == ZOOM_FIT_CONTENT) {
        // Fit-content zoom depends on the page, so the anchor page is jumped to at its top rather
        // than at the old offset.
        JumpToPage(anchor, 0, false);
        return;
    }
    // Inside the page the distance follows the zoom; above it (the margin
    // or the spacing) it is in pixels.
    if (offset > 0) {
        // Example: an offset of 300 at zoom 1.0 becomes 450 at zoom 1.5.
        offset = (int)std::lround(offset * (double)zoomReal / zoomBefore);
    }
    const IntRect& r = pages[anchor - 1].canvasRect;
    int scrollY = IsContinuous(displayMode) ? offset + windowMargin.top : r.y + offset;
    JumpToPage(anchor, scrollY, false);
}

void DisplayModel::UpdateShownPages() {
    int mode = displayMode;
    int s = startPage;
    if (IsBookView(mode) && startPage == 1) {
        s = 0;
    }
    for (int i = 0; i < pagesCount; i++) {
        int p = i + 1;
        // Continuous modes show every page. Others show the start page's row: facing with start 3
        // shows pages 3–4. Book view with start 1 uses s=0, so the range 0–1 shows page 1 alone.
        pages[i].shown = IsContinuous(mode) || (s <= p && p < s + Columns());
    }
}

void DisplayModel::SetStartPage(int pageNo) {
    startPage = pageNo;
    if (!pages) {
        return;
    }
    // Visibility is cleared because the set of shown pages may have changed. Without pages only
    // the start page is recorded.
    UpdateShownPages();
    for (int i = 0; i < pagesCount; i++) {
        SetVisibleRatio(pages[i], 0);
    }
    RecomputeLayout(zoomVirtual, rotation);
}

PageLayoutInfo* DisplayModel::PageLayoutAt(int pageNo) const {
    // CHM engines have no page layout, so every lookup gives null.
    if (!pages || engineKind == Engine_Chm || pageNo < 1 || pageNo > pagesCount) {
        return nullptr;
    }
    return &pages[pageNo - 1];
}

bool DisplayModel::IsPageVisible(int pageNo) const {
    PageLayoutInfo* pi = PageLayoutAt(pageNo);
    return pi && VisibleRatio(*pi) > 0;
}

bool DisplayModel::PageIsInLayout(int pageNo) const {
    PageLayoutInfo* pi = PageLayoutAt(pageNo);
    return pi && pi->shown;
}

DoubleRect DisplayModel::ContentBox(int pageNo) {
    if (!PageLayoutAt(pageNo)) {
        return DoubleRect();
    }
    DoubleRect* boxes = contentBox.load(std::memory_order_acquire);
    // The array is allocated lazily and may be raced for. compare_exchange lets one allocation
    // win, and the loser frees its own. An empty entry means not yet read, so an empty answer from
    // the engine is asked for again on the next call.
    if (!boxes) {
        DoubleRect* fresh = new DoubleRect[pagesCount];
        if (contentBox.compare_exchange_strong(boxes, fresh, std::memory_order_acq_rel)) {
            boxes = fresh;
        } else {
            delete[] fresh;
        }
    }
    DoubleRect& box = boxes[pageNo - 1];
    if (box.IsEmpty()) {
        box = engine->GetPageContentBox(pageNo);
    }
    return box;
}

DoubleSize DisplayModel::PageSizeAfterRotation(int pageNo, bool fitToContent) {
    PageLayoutInfo* pi = PageLayoutAt(pageNo);
    if (!pi) {
        return DoubleSize();
    }
    // Every page whose size is assumed has the first page's, worked out
    // once per layout rather than once per page.
    if (!fitToContent && !BoxKnown(*pi)) {
        return assumedSize;
    }
    DoubleRect box = PageBox(pageNo);
    // Fit-to-content uses the content box when the engine gives a non-empty one. It then converts
    // with the page's own number.
    if (fitToContent) {
        DoubleRect cb = ContentBox(pageNo);
        if (!cb.IsEmpty()) {
            box = cb;
        }
    }
    DoubleRect r = engine->ConvertRect(box, fitToContent ? pageNo : LayoutPageNo(pageNo), 1.0f, rotation);
    return DoubleSize(r.dx, r.dy);
}

float DisplayModel::ZoomRealForPage(int pageNo, float z) {
    if (!IsVirtualZoom(z)) {
        // A fixed zoom in percent becomes a pixel factor: 150 with dpiFactor 1.333 gives 2.0.
        return dpiFactor * z * 0.01f;
    }
    PageLayoutInfo* pi = PageLayoutAt(pageNo);
    if (!pi) {
        return 0;
    }
    DoubleSize row;
    int columns = Columns();
    // With two columns, fit-content zoom takes the union of both pages' content boxes. Each box is
    // shifted by the width and spacing of the pages before it in the row.
    if (z == ZOOM_FIT_CONTENT && columns == 2) {
        DoubleRect all;
        double xOffset = 0;
        for (int p = FirstPageInARow(pageNo); p <= LastPageInARow(pageNo); p++) {
            DoubleRect a = engine->ConvertRect(PageBox(p), LayoutPageNo(p), 1.0f, rotation);
            DoubleRect b = ContentBox(p);
            b = b.IsEmpty() ? a : engine->ConvertRect(b, p, 1.0f, rotation);
            b.x += xOffset;
            all = DoubleRect::Union(all, b);
            xOffset += pageSpacing.dx + a.dx;
        }
        row = DoubleSize(all.dx, all.dy);
    } else {
        DoubleSize s = PageSizeAfterRotation(pageNo, z == ZOOM_FIT_CONTENT);
        // Other rows are this page's size repeated across the columns with spacing between them.
        row = DoubleSize(columns * s.dx + (columns - 1) * pageSpacing.dx, s.dy);
    }
    if (row.dx == 0 || row.dy == 0) {
        return 0;
    }
    int availW = viewPort.dx - windowMargin.left - windowMargin.right;
    int availH = viewPort.dy - windowMargin.top - windowMargin.bottom;
    if (availW <= 0 || availH <= 0) {
        return 0;
    }
    // Example: 800 free pixels across a 612-wide row gives zx about 1.307. Fit width uses zx
    // alone, and fit page takes the smaller factor so the whole row fits.
    float zx = (float)availW / (float)row.dx;
    float zy = (float)availH / (float)row.dy;
    if (z == ZOOM_FIT_WIDTH) {
        return zx;
    }
    return std::min(zx, zy);
}

void DisplayModel::UpdateZoomReal(float newZoomVirtual) {
    zoomVirtual = newZoomVirtual;
    if (engineKind == Engine_Chm) {
        // CHM views take no virtual zoom: such values and invalid ones become 100 percent.
        if (IsVirtualZoom(zoomVirtual) || !IsValidZoom(zoomVirtual)) {
            zoomVirtual = 100;
        }
        zoomReal = dpiFactor * zoomVirtual * 0.01f;
        return;
    }
    if (zoomVirtual == ZOOM_FIT_PAGE || zoomVirtual == ZOOM_FIT_WIDTH) {
        float z = std::numeric_limits<float>::infinity();
        for (int i = 0; i < pagesCount; i++) {
            if (pages[i].shown) {
                z = std::min(z, ZoomRealForPage(i + 1, zoomVirtual));
            }
        }
        // Fit page and fit width use the smallest factor over the shown pages. With no page shown
        // the result is 0.
        zoomReal = std::isinf(z) ? 0 : z;
    } else if (zoomVirtual == ZOOM_FIT_CONTENT) {
        int cur = CurrentPage();
        // Fit content is capped at a factor of 8. Example: at zoom 1.0 a new fit of 1.03 gives a
        // ratio of 0.97, so zoom stays 1.0 unless fit page now exceeds it. A fit of 1.1 gives
        // 0.909, and the zoom changes.
        float n = std::min(ZoomRealForPage(cur, ZOOM_FIT_CONTENT), 8.0f);
        float fitPage = ZoomRealForPage(cur, ZOOM_FIT_PAGE);
        // Small zoom-ins are skipped, so that paging through a document
        // does not change the zoom at every page.
        if (zoomReal > n || zoomReal / n < 0.95f || fitPage > zoomReal) {
            zoomReal = n;
        }
    } else if (IsValidZoom(zoomVirtual)) {
        zoomReal = dpiFactor * zoomVirtual * 0.01f;
    } else {
        // Laid out before a zoom was chosen: natural size until then.
        zoomReal = dpiFactor;
    }
}

// The layout is first tried without scrollbars. When rows overflow the view's height or width, the
// matching bar's size is taken off the viewport and the pass restarts. Each bar is added at most
// once, so there are at most three passes.
void DisplayModel::RecomputeLayout(float newZoomVirtual, int newRotation) {
    if (engineKind == Engine_Chm) {
        UpdateZoomReal(newZoomVirtual);
        return;
    }
    if (!pages) {
        return;
    }
    rotation = NormalizeRotation(newRotation);
    UpdateAssumedSize();
    viewPort.dx = totalViewPortSize.dx;
    viewPort.dy = totalViewPortSize.dy;
    bool needV = false, needH = false;
    const int columns = Columns();
    const bool book = IsBookView(displayMode);
    const PageMargins& m = windowMargin;
    int w[2] = {0, 0};
    int canvasDx = 0, canvasDy = 0;

    for (;;) {
        float prev = zoomReal;
        UpdateZoomReal(newZoomVirtual);
        if (prev != 0 && prev != INVALID_ZOOM) {
            // Horizontal scroll keeps its proportion: x 200 at factor 1.0 becomes 400 at 2.0. When
            // no usable zoom came before, it resets to 0.
            viewPort.x = (int)(viewPort.x * zoomReal / prev);
        } else {
            viewPort.x = 0;
        }
        int y = m.top;
        w[0] = w[1] = 0;
        int k = 0, h = 0;
        bool restart = false;
        for (int i = 0; i < pagesCount && !restart; i++) {
            PageLayoutInfo& pi = pages[i];
            if (!pi.shown) {
                continue;
            }
            DoubleSize size = PageSizeAfterRotation(i + 1);
            // Adding 0.499 rounds to the nearest pixel: 1.5 × 612.3 = 918.45 gives 918.
            int pdy = (int)(zoomReal * size.dy + 0.499);
            int pdx = (int)(zoomReal * size.dx + 0.499);
            h = std::max(h, pdy);
            if (!needV && viewPort.dy < y + h) {
                viewPort.dx -= GetSystemMetrics(SM_CXVSCROLL);
                needV = restart = true;
                break;
            }
            // In book view the first page goes into the second column, so it stands to the right
            // of the spine.
            if (book && i == 0 && columns - k > 1) {
                k = 1;
            }
            // w holds the widest page seen in each column, which sets that column's width.
            w[k] = std::max(w[k], pdx);
            int rowWidth = w[0] + m.left + m.right + (columns == 2 ? pageSpacing.dx + w[1] : 0);
            if (!needH && rowWidth > viewPort.dx) {
                needH = restart = true;
                viewPort.dy -= GetSystemMetrics(SM_CYHSCROLL);
                break;
            }
            pi.canvasRect = IntRect(0, y, pdx, pdy);
            k++;
            if (k == columns) {
                y += h + pageSpacing.dy;
                h = 0;
                k = 0;
            }
        }
        if (restart) {
            continue;
        }
        if (k > 0) {
            // A last row left partly filled still adds its height.
            y += h + pageSpacing.dy;
        }
        // The spacing added after the last row is taken back off.
        canvasDy = y + m.bottom - pageSpacing.dy;
        if (!needV && viewPort.dy < canvasDy) {
            viewPort.dx -= GetSystemMetrics(SM_CXVSCROLL);
            needV = true;
            continue;
        }
        // In a one-page document only one column was filled. Its width is copied to the other so
        // the two column widths are equal.
        if (columns == 2 && PageCount() == 1) {
            if (book) {
                w[0] = w[1];
            } else {
                w[1] = w[0];
            }
        }
        canvasDx = w[0] + m.left + m.right + (columns == 2 ? pageSpacing.dx + w[1] : 0);
        if (!needH && viewPort.dx < canvasDx) {
            needH = true;
            viewPort.dy -= GetSystemMetrics(SM_CYHSCROLL);
            continue;
        }
        break;
    }

    int ox = 0;
    // A canvas narrower than the view is widened to it, and ox centres the pages.
    if (canvasDx < viewPort.dx) {
        viewPort.x = 0;
        ox = (viewPort.dx - canvasDx) / 2;
        canvasDx = viewPort.dx;
    }
    const bool continuous = IsContinuous(displayMode);
    int x = m.left + ox;
    int k = 0;
    for (int i = 0; i < pagesCount; i++) {
        PageLayoutInfo& pi = pages[i];
        if (!pi.shown) {
            continue;
        }
        if (book && i == 0) {
            // Book view leaves the first column empty for page 1.
            x += w[0] + pageSpacing.dx;
            k = 1;
        }
        int pdx = pi.canvasRect.dx;
        // Example with w[0]=600, pdx=500, x=10: a single column centres the page at 60, a left
        // column aligns it right at 110, and a right column aligns it left.
        if (columns == 1) {
            pi.canvasRect.x = x + (w[0] - pdx) / 2;
        } else if (k == 0) {
            pi.canvasRect.x = x + w[0] - pdx;
        } else {
            pi.canvasRect.x = x;
        }
        if (!continuous && book && i == 0) {
            // Outside continuous mode, book page 1 is centred across the whole two-column row.
            pi.canvasRect.x = (pageSpacing.dx + w[1] + w[0] - pdx) / 2 + m.left + ox;
        }
        if (displayR2L && columns == 2) {
            // Right-to-left mirrors each page's x across the canvas width.
            pi.canvasRect.x = canvasDx - pdx - pi.canvasRect.x;
        }
        int column = k;
        k++;
        if (k == columns) {
            x = m.left + ox;
            k = 0;
        } else {
            x += w[column] + pageSpacing.dx;
        }
    }
    if (viewPort.dx + viewPort.x > canvasDx) {
        // Horizontal scroll is clamped so the view never runs past the canvas's right edge.
        viewPort.x = canvasDx - viewPort.dx;
    }
    if (canvasDy < viewPort.dy) {
        // Pages of a canvas shorter than the view are moved down by half the spare height plus the
        // top margin.
        int offset = (viewPort.dy - canvasDy) / 2 + m.top;
        for (int i = 0; i < pagesCount; i++) {
            if (pages[i].shown) {
                pages[i].canvasRect.y += offset;
            }
        }
    }
    canvasSize = IntSize(std::max(viewPort.dx, canvasDx), std::max(viewPort.dy, canvasDy));
}

void DisplayModel::UpdateVisibleParts() {
    if (!pages) {
        return;
    }
    for (int i = 0; i < pagesCount; i++) {
        PageLayoutInfo& pi = pages[i];
        if (!pi.shown) {
            continue;
        }
        IntRect visible = IntRect::Intersect(pi.canvasRect, viewPort);
        double area = (double)pi.canvasRect.dx * pi.canvasRect.dy;
        float ratio = 0;
        if (!visible.IsEmpty() && area > 0) {
            // The ratio is the visible share of the page's area: half of a page on screen gives
            // 0.5. screenRect is the canvas rectangle minus the scroll position.
            ratio = (float)((double)visible.dx * visible.dy / area);
        }
        SetVisibleRatio(pi, ratio);
        pi.screenRect = pi.canvasRect;
        pi.screenRect.x -= viewPort.x;
        pi.screenRect.y -= viewPort.y;
    }
}

void DisplayModel::QueueVisiblePages() {
    if (!pages || !callback) {
        return;
    }
    int first = 0, last = 0;
    for (int i = 1; i <= pagesCount; i++) {
        if (VisibleRatio(pages[i - 1]) > 0) {
            if (!first) {
                first = i;
            }
            last = i;
        }
    }
    if (!first) {
        return;
    }
    int count = pagesCount;
    for (int p = first; p <= last; p++) {
        callback->QueuePageRender(p);
    }
    // Neighbours are queued after the visible range. Example: pages 5–6 visible in two columns of
    // 20 queues 5, 6, 3, 8, 4, 7, then 6, 5.
    if (Columns() == 2) {
        if (first > 2) {
            callback->QueuePageRender(first - 2);
        }
        if (last + 1 < count) {
            callback->QueuePageRender(last + 2);
        }
    }
    if (first > 1) {
        callback->QueuePageRender(first - 1);
    }
    if (last < count) {
        callback->QueuePageRender(last + 1);
    }
    // The pages on screen go last, so that they are rendered first.
    for (int p = last; p >= first; p--) {
        callback->QueuePageRender(p);
    }
}

bool DisplayModel::PageInOrNearView(int pageNo) const {
    if (!pages || pageNo < 1 || pageNo > pagesCount) {
        return false;
    }
    int columns = Columns();
    int r = FirstPageInARow(pageNo);
    // Looks one row either side of the page's row: with two columns and r=5 pages 3–8 are checked,
    // and with one column and r=5 pages 4–6.
    for (int p = r - columns; p <= r + 2 * columns - 1; p++) {
        if (p >= 1 && p <= pagesCount && VisibleRatio(pages[p - 1]) > 0) {
            return true;
        }
    }
    return false;
}

bool DisplayModel::LastPageRowVisible() {
    if (!pages || IsSingleColumn(displayMode)) {
        return false;
    }
    int count = pagesCount;
    if (CurrentPage() == count) {
        return true;
    }
    // Otherwise the last page must be wholly visible and start its own row, that is, stand alone
    // in it.
    if (VisibleRatio(pages[count - 1]) < 1.0f) {
        return false;
    }
    return FirstPageInARow(count) >= count;
}

void DisplayModel::ResizeViewport(int dx, int dy) {
    bool saved = false;
    ViewScrollPos ss;
    // The scroll position is saved only when a start page and a zoom exist. Fit-content jumps to
    // the page top instead, as its zoom depends on the page.
    if (ValidPageNo(startPage) && zoomReal != 0) {
        ss = SaveScrollPos();
        saved = true;
    }
    totalViewPortSize = IntSize(dx, dy);
    RecomputeLayout(zoomVirtual, rotation);
    if (!saved) {
        UpdateVisibleParts();
        QueueVisiblePages();
        if (callback) {
            callback->SetScrollbars(canvasSize);
        }
    } else if (zoomVirtual == ZOOM_FIT_CONTENT) {
        JumpToPage(ss.page, 0, false);
    } else {
        RestoreScrollPos(ss);
    }
}

void DisplayModel::SetZoom(float z, const IntPoint* fixPoint) {
    if (!IsValidZoom(z)) {
        return;
    }
    // Setting the same zoom again is skipped, except fit page or fit content without a fixed
    // point, which re-fit to the current page.
    if (z == zoomVirtual && !((z == ZOOM_FIT_PAGE || z == ZOOM_FIT_CONTENT) && !fixPoint)) {
        return;
    }
    ViewScrollPos ss = SaveScrollPos();
    int fixPage = -1;
    DoublePoint fixPagePt;
    // The page point under fixPoint is remembered, and after the relayout the view is scrolled
    // back so that point sits under fixPoint again.
    if (fixPoint) {
        fixPage = PageAtPoint(fixPoint->x, fixPoint->y);
        if (fixPage != -1) {
            fixPagePt = ScreenToPage(fixPage, *fixPoint);
        }
    }
    if (z == ZOOM_FIT_PAGE || z == ZOOM_FIT_CONTENT) {
        ss = ViewScrollPos(CurrentPage(), -1, -1);
    }
    RecomputeLayout(z, rotation);
    RestoreScrollPos(ss);
    if (fixPage != -1) {
        IntPoint now = PageToScreenPoint(fixPage, fixPagePt);
        ScrollXBy(now.x - fixPoint->x);
        ScrollYBy(now.y - fixPoint->y, false);
    }
}

void DisplayModel::ScaleZoom(float factor, const IntPoint* fixPoint) {
    float z = GetZoomAbsolute() * factor;
    // Example: 400 percent times 1.25 gives 500. Results are clamped to 10–6400 percent.
    z = std::clamp(z, 10.0f, 6400.0f);
    SetZoom(z, fixPoint);
}

// The smallest zoom of the fit value over the shown pages, in percent.
float DisplayModel::FitZoomAbsolute(float fit) {
    float z = std::numeric_limits<float>::infinity();
    for (int i = 0; i < pagesCount; i++) {
        if (pages[i].shown) {
            z = std::min(z, ZoomRealForPage(i + 1, fit));
        }
    }
    if (std::isinf(z)) {
        return 0;
    }
    // The factor is converted back to percent: 2.0 with dpiFactor 1.333 gives 150.
    return z * 100 / dpiFactor;
}

float DisplayModel::SteppedZoom(float towards) {
    float c = GetZoomAbsolute();
    // The absolute zoom comes back from zoomReal and the DPI factor and may
    // miss the limit by a rounding error: at the limit, stay there instead of
    // stepping away from it.
    if (std::fabs(c - towards) <= 0.01f) {
        return towards;
    }
    if (settings.zoomIncrement > 0) {
        // With an increment set, steps are geometric and capped at the target: an increment of 10
        // gives m=1.1, so 100 becomes 110.
        float m = settings.zoomIncrement / 100 + 1;
        if (c < towards) {
            return std::min(c * m, towards);
        }
        if (c > towards) {
            return std::max(c / m, towards);
        }
        return c;
    }
    float fitPage = FitZoomAbsolute(ZOOM_FIT_PAGE);
    float fitWidth = FitZoomAbsolute(ZOOM_FIT_WIDTH);
    const float e = 0.01f;
    const std::vector<float>& levels = settings.zoomLevels;
    // Without one, the next listed level past the current zoom is taken; the search assumes the
    // levels are in ascending order. Fit page, or fit width, is returned instead when it lies
    // strictly between the two. Example: at 100 with a next level of 125 and fit page at 112,
    // ZOOM_FIT_PAGE is returned.
    if (c < towards) {
        float x = towards;
        for (float level : levels) {
            if (level > c + e) {
                x = level;
                break;
            }
        }
        if (c + e < fitPage && fitPage < x - e) {
            return ZOOM_FIT_PAGE;
        }
        if (fitWidth <= c + e) {
            return x;
        }
        if (fitWidth < x - e) {
            return ZOOM_FIT_WIDTH;
        }
        return x;
    }
    if (c > towards) {
        float x = towards;
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (*it < c - e) {
                x = *it;
                break;
            }
        }
        // Stepping down, fit width comes before fit page, unless the two are equal.
        if (x + e < fitWidth && fitWidth < c - e && fitWidth != fitPage) {
            return ZOOM_FIT_WIDTH;
        }
        if (x + e < fitPage && fitPage < c - e) {
            return ZOOM_FIT_PAGE;
        }
        return x;
    }
    return towards;
}

void DisplayModel::SetDisplayMode(int mode) {
    if (mode == displayMode || engineKind == Engine_Chm) {
        return;
    }
    int cur = CurrentPage();
    // From book view to a facing mode the current page moves on by one, unless it is the last
    // page.
    if ((mode == DM_FACING || mode == DM_CONTINUOUS_FACING) && IsBookView(displayMode) && cur < PageCount()) {
        cur++;
    }
    displayMode = mode;
    // Continuous modes show every page and clear visibility before the relayout. Other modes leave
    // the layout to JumpToPage.
    if (IsContinuous(mode) && pages) {
        for (int i = 0; i < pagesCount; i++) {
            pages[i].shown = true;
            SetVisibleRatio(pages[i], 0);
        }
        RecomputeLayout(zoomVirtual, rotation);
    }
    JumpToPage(cur, 0, false);
}

void DisplayModel::SwitchPresentationMode(bool on) {
    presentationMode = on;
    // Entering presentation saves the mode and zoom and drops the margins. Leaving restores
    // margins from the settings; an invalid saved zoom falls back to the current one.
    if (on) {
        presDisplayMode = displayMode;
        presZoomVirtual = zoomVirtual;
        windowMargin = PageMargins{0, 0, 0, 0};
        SetDisplayMode(DM_SINGLE_PAGE);
        SetZoom(ZOOM_FIT_PAGE, nullptr);
    } else {
        ApplySettingsMargins();
        SetDisplayMode(presDisplayMode);
        float z = presZoomVirtual;
        if (!IsValidZoom(z)) {
            z = zoomVirtual;
        }
        SetZoom(z, nullptr);
    }
}

void DisplayModel::AddRotation(int degrees) {
    // Turns are normalized first, and a net turn of zero does nothing. The current page is taken
    // before the relayout and jumped to after it.
    degrees = NormalizeRotation(degrees);
    if (degrees == 0) {
        return;
    }
    int newRotation = NormalizeRotation(degrees + rotation);
    int cur = CurrentPage();
    RecomputeLayout(zoomVirtual, newRotation);
    JumpToPage(cur, 0, false);
}

void DisplayModel::SetDisplayR2L(bool r2l) {
    if (r2l == displayR2L) {
        return;
    }
    // The view stays on the same page point: only the columns swap.
    ViewScrollPos pos = SaveScrollPos();
    displayR2L = r2l;
    RecomputeLayout(zoomVirtual, rotation);
    RestoreScrollPos(pos);
}

float DisplayModel::ZoomRealOfPage(int pageNo) {
    int mode = displayMode;
    // Single page uses the page's own zoom and continuous modes the shared one. Other modes take
    // the smallest over the row, so both pages of a row share one scale.
    if (mode == DM_SINGLE_PAGE) {
        return ZoomRealForPage(pageNo, zoomVirtual);
    }
    if (IsContinuous(mode)) {
        return zoomReal;
    }
    float z = ZoomRealForPage(pageNo, zoomVirtual);
    int first = FirstPageInARow(pageNo), last = LastPageInARow(pageNo);
    for (int p = first; p <= last; p++) {
        if (p != pageNo && ValidPageNo(p)) {
            z = std::min(z, ZoomRealForPage(p, zoomVirtual));
        }
    }
    return z;
}

DisplayState DisplayModel::SaveToFileState() {
    DisplayState st;
    // In presentation mode the mode and zoom from before it are stored and the scroll position is
    // left out. Scroll values round half up: 12.5 gives 13.
    st.displayMode = presentationMode ? presDisplayMode : displayMode.load();
    st.zoomVirtual = presentationMode ? presZoomVirtual : zoomVirtual;
    ViewScrollPos ss = SaveScrollPos();
    st.pageNo = ss.page;
    if (!presentationMode) {
        st.scrollPos = IntPoint((int)std::floor(ss.x + 0.5), (int)std::floor(ss.y + 0.5));
    }
    st.rotation = rotation;
    st.displayR2L = displayR2L;
    return st;
}
