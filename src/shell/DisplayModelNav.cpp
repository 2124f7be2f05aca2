// The display model's navigation: the current page, going to pages,
// scrolling, page and screen coordinates, hit tests, the scroll state and
// the back/forward history.

#include "shell/DisplayModel.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <cmath>

namespace {

// Clamps v into the range 0 to max; when max is negative, as when the canvas is narrower or
// shorter than the viewport, the result is 0, e.g. Clamp0(30, -10) gives 0.
int Clamp0(int v, int max) {
    if (v < 0) {
        return 0;
    }
    return std::max(0, std::min(v, max));
}

}  // namespace

// Outside the continuous modes (or before pages exist) the start page names the view; otherwise
// the page with the largest visible ratio wins, the lower number on a tie since only a strictly
// larger ratio replaces the best.
int DisplayModel::CurrentPage() {
    if (!pages || !IsContinuous(displayMode)) {
        return startPage;
    }
    int best = 0;
    float bestRatio = 0;
    for (int i = 0; i < pagesCount; i++) {
        float r = VisibleRatio(pages[i]);
        if (r > bestRatio) {
            best = i + 1;
            bestRatio = r;
        }
    }
    // The page of the last jump wins whenever it shows at least as much as the best: after jumping
    // to page 10 near the end, with pages 9 and 10 both fully visible, this gives 10 rather than
    // 9.
    if (best && jumpedPage > 0 && jumpedPage <= pagesCount && VisibleRatio(pages[jumpedPage - 1]) >= bestRatio) {
        return jumpedPage;
    }
    if (best) {
        return best;
    }
    // Nothing visible: scrolled past every page, or before any layout.
    const IntRect& first = pages[0].canvasRect;
    // The first page ending above the viewport's top means the view lies past the pages, so the
    // last page counts as current.
    if (pagesCount > 0 && first.y + first.dy < viewPort.y) {
        return pagesCount;
    }
    return 1;
}

// The lowest-numbered page with any visible part, or -1 when nothing is visible or no layout
// exists.
int DisplayModel::TopmostVisiblePage() {
    if (!pages) {
        return -1;
    }
    for (int i = 0; i < pagesCount; i++) {
        if (VisibleRatio(pages[i]) > 0) {
            return i + 1;
        }
    }
    return -1;
}

// Callers read CurrentPage before they move the viewport and pass it as pageBefore, so that a page
// change is reported only when the move really changed it.
void DisplayModel::UpdateAfterMove(int pageBefore, bool setScrollbars) {
    UpdateVisibleParts();
    QueueVisiblePages();
    if (!callback) {
        return;
    }
    if (setScrollbars) {
        callback->SetScrollbars(canvasSize);
    }
    int now = CurrentPage();
    if (now != pageBefore) {
        callback->NotifyPageChanged(now);
    }
    callback->RequestRepaint();
}

// In the continuous modes scrollY is measured from the page's top on the canvas; in the others it
// is a canvas y directly. A valid history point is saved before anything moves, so it holds the
// view before the jump.
void DisplayModel::JumpToPage(int pageNo, int scrollY, bool addNavPoint, int scrollX) {
    if (!ValidPageNo(pageNo) || engineKind == Engine_Chm || !pages) {
        return;
    }
    if (addNavPoint) {
        PushHistoryPoint();
    }
    const bool continuous = IsContinuous(displayMode);
    const bool fitContent = zoomVirtual == ZOOM_FIT_CONTENT;
    if (!continuous) {
        if (Columns() == 2) {
            // In two-column modes the start page is always the first page of its row.
            pageNo = FirstPageInARow(pageNo);
        }
        SetStartPage(pageNo);
    } else if (fitContent) {
        // The zoom of "fit content" is taken from the current page, which
        // becomes the target for this layout.
        for (int i = 0; i < pagesCount; i++) {
            SetVisibleRatio(pages[i], 0);
        }
        SetVisibleRatio(pages[pageNo - 1], 1.0f);
        RecomputeLayout(zoomVirtual, rotation);
    }
    const PageLayoutInfo& pi = pages[pageNo - 1];
    int x = viewPort.x;
    // The x stays as it is unless a caller gives one, page 1 is in book view, or the viewport lies
    // wholly right of the page, in which case the page's left edge is shown.
    if (!fitContent) {
        if (scrollX != -1) {
            x = scrollX;
        } else if (pageNo == 1 && IsBookView(displayMode)) {
            x = pi.canvasRect.x - windowMargin.left;
        } else if (viewPort.x >= pi.canvasRect.x + pi.canvasRect.dx) {
            x = pi.canvasRect.x;
        }
    } else {
        // With "fit content" the given scrollY is ignored: the view starts at the content's top,
        // and in two columns at the higher of the row's two content tops, so both begin visible.
        IntPoint c = ContentStart(pageNo);
        scrollY = c.y;
        if (Columns() == 2) {
            int last = LastPageInARow(pageNo);
            scrollY = std::min(scrollY, ContentStart(last).y);
        }
        x = pi.canvasRect.x + c.x - windowMargin.left;
    }
    int y = scrollY;
    if (continuous) {
        // The top margin is subtracted so that scrollY 0 shows the margin above the page: a page
        // at canvas y 1200 with margin 2 gives viewport y 1198.
        y = pi.canvasRect.y + scrollY - windowMargin.top;
    }
    viewPort.x = Clamp0(x, canvasSize.dx - viewPort.dx);
    viewPort.y = Clamp0(y, canvasSize.dy - viewPort.dy);
    // Set before UpdateVisibleParts so that CurrentPage already prefers the target among equally
    // visible pages.
    jumpedPage = pageNo;
    UpdateVisibleParts();
    QueueVisiblePages();
    if (callback) {
        callback->SetScrollbars(canvasSize);
        // The page the view now shows most of: a place low on a page can
        // leave the next page filling the window, and the page box names
        // what the window calls its current page.
        int now = CurrentPage();
        // Reported even when the page did not change; the target is the fallback when CurrentPage
        // gives no valid page.
        callback->NotifyPageChanged(ValidPageNo(now) ? now : pageNo);
        callback->RequestRepaint();
    }
}

bool DisplayModel::GoToNextPage() {
    if (!pages) {
        return false;
    }
    int c = CurrentPage();
    int n = Columns();
    // When the previous row is still partly on screen and the current page is not wholly visible,
    // the current page's top is brought up rather than skipping it: page 4 showing 60% under page
    // 3 makes "next" go to page 4.
    if (ValidPageNo(c - n) && IsPageVisible(c - n) && VisibleRatio(pages[c - 1]) < 1.0f) {
        JumpToPage(c, 0, false);
        return true;
    }
    // Otherwise the first page of the next row; false after the last row.
    int target = LastPageInARow(c) + 1;
    if (target > PageCount()) {
        return false;
    }
    JumpToPage(target, 0, false);
    return true;
}

// scrollY 0 goes to the top of a page and -1 to its bottom; with "fit content" the topmost visible
// page and its content's top are used instead.
bool DisplayModel::GoToPrevPage(int scrollY) {
    if (!pages) {
        return false;
    }
    int c = CurrentPage();
    const bool fitContent = zoomVirtual == ZOOM_FIT_CONTENT;
    int t = 0;
    if (fitContent && (scrollY == 0 || scrollY == -1)) {
        int top = TopmostVisiblePage();
        if (ValidPageNo(top)) {
            c = top;
        }
        t = ContentStart(c).y;
    }
    const PageLayoutInfo& pi = pages[c - 1];
    // With "fit content", once the content's top is already at or below the viewport's top, the
    // step goes on to the previous row.
    if (!(fitContent && t >= -pi.screenRect.y)) {
        // A current page whose top is scrolled out by more than scrollY is first shown from
        // scrollY: with its top 300 pixels above the viewport and scrollY 0, this returns to that
        // page's top instead of the previous page.
        if (IsContinuous(displayMode) && scrollY < std::max(0, -pi.screenRect.y)) {
            JumpToPage(c, scrollY, false);
            return true;
        }
    }
    if (fitContent) {
        scrollY = 0;
    }
    int prevRowEnd = FirstPageInARow(c) - 1;
    if (c == 1 || prevRowEnd < 1) {
        return false;
    }
    int target = FirstPageInARow(prevRowEnd);
    if (scrollY == -1) {
        // The page's height on screen; JumpToPage clamps it, which leaves the page's bottom in
        // view.
        scrollY = pages[target - 1].screenRect.dy;
    }
    JumpToPage(target, scrollY, false);
    return true;
}

bool DisplayModel::GoToFirst() {
    if (!pages) {
        return false;
    }
    // Already at the top means the canvas top in continuous modes and page 1 otherwise; no history
    // point is added then.
    if (IsContinuous(displayMode) ? viewPort.y == 0 : startPage == 1) {
        return false;
    }
    JumpToPage(1, 0, true);
    return true;
}

bool DisplayModel::GoToLast() {
    if (!pages) {
        return false;
    }
    // The last row's first page, so that in two columns "last" goes to the row rather than its
    // right page.
    int t = FirstPageInARow(PageCount());
    if (CurrentPage() == t) {
        return false;
    }
    JumpToPage(t, 0, true);
    return true;
}

void DisplayModel::ScrollXTo(int x) {
    int before = CurrentPage();
    // Taken as given; ScrollXBy clamps before it calls this.
    viewPort.x = x;
    UpdateVisibleParts();
    if (!callback) {
        return;
    }
    callback->SetScrollbars(canvasSize);
    int now = CurrentPage();
    if (now != before) {
        callback->NotifyPageChanged(now);
    }
    callback->RequestRepaint();
}

void DisplayModel::ScrollXBy(int dx) {
    int x = Clamp0(viewPort.x + dx, canvasSize.dx - viewPort.dx);
    if (x != viewPort.x) {
        ScrollXTo(x);
    }
}

void DisplayModel::ScrollYTo(int y) {
    int before = CurrentPage();
    viewPort.y = y;
    UpdateVisibleParts();
    QueueVisiblePages();
    if (!callback) {
        return;
    }
    int now = CurrentPage();
    if (now != before) {
        callback->NotifyPageChanged(now);
    }
    callback->RequestRepaint();
}

void DisplayModel::ScrollYBy(int dy, bool changePage) {
    if (dy == 0 || !pages) {
        return;
    }
    if (!IsContinuous(displayMode) && changePage) {
        // Going up at the top of a page outside the continuous modes shows the previous row's
        // bottom. With a page 1500 pixels tall and a viewport 900 tall, bottom is 600, the canvas
        // y whose view ends at the page's end.
        if (dy < 0 && viewPort.y == 0 && startPage > 1) {
            // To the previous page's bottom, measured once it is laid out
            // (a page never shown has no size on the canvas yet).
            int prev = FirstPageInARow(startPage - 1);
            JumpToPage(prev, 0, false);
            int bottom = std::max(0, pages[prev - 1].canvasRect.dy - viewPort.dy);
            if (bottom > 0) {
                JumpToPage(prev, bottom, false);
            }
            return;
        }
        // Going down when the viewport's bottom has reached the canvas end turns to the next row's
        // top.
        if (dy > 0 && startPage < PageCount() && viewPort.y + viewPort.dy >= canvasSize.dy) {
            int next = LastPageInARow(startPage) + 1;
            if (ValidPageNo(next)) {
                JumpToPage(next, 0, false);
                return;
            }
        }
    }
    // A step that the clamp cancels, at either end of the canvas, changes nothing and reports
    // nothing.
    int y = Clamp0(viewPort.y + dy, canvasSize.dy - viewPort.dy);
    if (y == viewPort.y) {
        return;
    }
    int before = CurrentPage();
    viewPort.y = y;
    UpdateAfterMove(before);
}

// The point is in viewport coordinates; edges count as inside, so a point on the shared edge of
// two pages goes to the lower-numbered one. -1 before a zoom is known.
int DisplayModel::PageAtPoint(int x, int y) {
    if (zoomReal <= 0 || !pages) {
        return -1;
    }
    for (int i = 0; i < pagesCount; i++) {
        const PageLayoutInfo& pi = pages[i];
        if (!pi.shown) {
            continue;
        }
        const IntRect& r = pi.screenRect;
        if (r.x <= x && x <= r.x + r.dx && r.y <= y && y <= r.y + r.dy) {
            return i + 1;
        }
    }
    return -1;
}

int DisplayModel::PageNearPoint(int x, int y) {
    if (zoomReal <= 0 || !pages) {
        return startPage;
    }
    int p = PageAtPoint(x, y);
    if (p != -1) {
        return p;
    }
    int best = startPage;
    long long bestDist = -1;
    for (int i = 0; i < pagesCount; i++) {
        const PageLayoutInfo& pi = pages[i];
        if (!pi.shown) {
            continue;
        }
        // Distance to each shown page's centre, squared in 64 bits so that large screen offsets
        // cannot overflow; the first nearest page is kept on a tie.
        long long cx = pi.screenRect.x + pi.screenRect.dx / 2 - x;
        long long cy = pi.screenRect.y + pi.screenRect.dy / 2 - y;
        long long d = cx * cx + cy * cy;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i + 1;
        }
    }
    return best;
}

IntPoint DisplayModel::PageToScreenPoint(int pageNo, DoublePoint pt) {
    PageLayoutInfo* pi = PageLayoutAt(pageNo);
    if (!pi) {
        return IntPoint();
    }
    // LayoutPageNo gives a page whose size is still assumed the first page's transform, matching
    // the place the layout gave it.
    DoublePoint p = engine->ConvertPoint(pt, LayoutPageNo(pageNo), zoomReal, rotation);
    // Both the 0.499 and the 0.5 are added: the screen point is the pixel
    // that holds the page point, the way the canvas paints it.
    int x = (int)std::floor(p.x + pi->screenRect.x + 0.499 + 0.5);
    int y = (int)std::floor(p.y + pi->screenRect.y + 0.499 + 0.5);
    return IntPoint(x, y);
}

IntRect DisplayModel::PageToScreen(int pageNo, DoubleRect rect) {
    IntPoint a = PageToScreenPoint(pageNo, DoublePoint(rect.x, rect.y));
    IntPoint b = PageToScreenPoint(pageNo, DoublePoint(rect.x + rect.dx, rect.y + rect.dy));
    // Normalised because a rotation can turn the rectangle's first corner into any of its corners.
    return IntRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

DoublePoint DisplayModel::ScreenToPage(int pageNo, IntPoint pt) {
    if (!pages || engineKind == Engine_Chm) {
        return DoublePoint();
    }
    if (!ValidPageNo(pageNo)) {
        // An invalid page number is replaced by the page at or nearest the point.
        pageNo = PageNearPoint(pt.x, pt.y);
    }
    PageLayoutInfo* pi = PageLayoutAt(pageNo);
    if (!pi) {
        return DoublePoint();
    }
    // Subtracts the same 0.499 the opposite conversion adds and makes the point relative to the
    // page's top left before the engine undoes zoom and rotation.
    DoublePoint p(pt.x - 0.499 - pi->screenRect.x, pt.y - 0.499 - pi->screenRect.y);
    return engine->ConvertPoint(p, LayoutPageNo(pageNo), zoomReal, rotation, true);
}

DoubleRect DisplayModel::ScreenRectToPage(int pageNo, IntRect rect) {
    DoublePoint a = ScreenToPage(pageNo, IntPoint(rect.x, rect.y));
    DoublePoint b = ScreenToPage(pageNo, IntPoint(rect.x + rect.dx, rect.y + rect.dy));
    return DoubleRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

DoubleRect DisplayModel::ScreenRectToPdf(int pageNo, DoubleRect viewRect) {
    if (!engine || !ValidPageNo(pageNo)) {
        return DoubleRect();
    }
    // At zoom 1 and with the page's own number, not its layout page, since only rotation is undone
    // here.
    return engine->ConvertRect(viewRect, pageNo, 1.0f, rotation, true);
}

DoubleRect DisplayModel::ContentBoxOnScreen(int pageNo) {
    DoubleRect cb = ContentBox(pageNo);
    if (cb.IsEmpty()) {
        return DoubleRect();
    }
    // Relative to the page's top left at the current zoom and rotation, not placed on the screen.
    return engine->ConvertRect(cb, pageNo, zoomReal, rotation);
}

IntPoint DisplayModel::ContentStart(int pageNo) {
    DoubleRect r = ContentBoxOnScreen(pageNo);
    if (r.IsEmpty()) {
        return IntPoint();
    }
    // Rounded to the nearest pixel; (0, 0), the page's own corner, when the page has no content
    // box.
    return IntPoint((int)std::floor(r.x + 0.5), (int)std::floor(r.y + 0.5));
}

// Viewport-relative coordinates, both edges inclusive.
bool DisplayModel::IsPointInViewport(int x, int y) const {
    return 0 <= x && x <= viewPort.dx && 0 <= y && y <= viewPort.dy;
}

PageElement* DisplayModel::ElementAtPoint(int x, int y) {
    int page = PageAtPoint(x, y);
    if (page == -1 || !IsPointInViewport(x, y)) {
        return nullptr;
    }
    return engine->GetElementAt(page, ScreenToPage(page, IntPoint(x, y)));
}

bool DisplayModel::IsOverText(int x, int y) {
    int page = PageAtPoint(x, y);
    // Only pages whose text is already extracted are tested for a glyph.
    if (page == -1 || !IsPointInViewport(x, y) || !textStore || !textSelection || !textStore->HasPageText(page)) {
        return false;
    }
    return textSelection->HitsGlyph(page, ScreenToPage(page, IntPoint(x, y)));
}

wchar_t* DisplayModel::TextInRect(int pageNo, DoubleRect rect) {
    if (!textStore) {
        return nullptr;
    }
    int len = 0;
    const IntRect* coords = nullptr;
    const wchar_t* text = textStore->GetPageText(pageNo, &len, &coords);
    if (!text || len <= 0 || !coords) {
        return nullptr;
    }
    // Whole pixels, tolerant of float noise at the edges.
    const double eps = 1.0 / (1 << 23);
    int left = (int)std::floor(rect.x + eps), top = (int)std::floor(rect.y + eps);
    int right = (int)std::ceil(rect.x + rect.dx - eps), bottom = (int)std::ceil(rect.y + rect.dy - eps);
    IntRect region(left, top, right - left, bottom - top);
    std::wstring out;
    for (int i = 0; i < len; i++) {
        if (text[i] == L'\n') {
            // A break is added only after some text and never right after another, so leading line
            // ends vanish and runs of them collapse into one CR LF.
            if (!out.empty() && out.back() != L'\n') {
                out += L"\r\n";
            }
            continue;
        }
        const IntRect& g = coords[i];
        IntRect isect = IntRect::Intersect(g, region);
        double glyphArea = (double)g.dx * g.dy;
        // A glyph is taken when at least 30% of its area lies inside the region.
        if (glyphArea > 0 && !isect.IsEmpty() && (double)isect.dx * isect.dy / glyphArea >= 0.3) {
            out += text[i];
        }
    }
    wchar_t* res = (wchar_t*)malloc((out.size() + 1) * sizeof(wchar_t));
    wmemcpy(res, out.c_str(), out.size() + 1);
    return res;
}

bool DisplayModel::RevealRect(const std::vector<PageRect>& result) {
    if (result.empty() || !pages) {
        return false;
    }
    IntRect e;
    for (const PageRect& r : result) {
        e = IntRect::Union(e, PageToScreen(r.pageNo, r.rect));
    }
    IntRect view(0, 0, viewPort.dx, viewPort.dy);
    // Nothing moves when the union of all rectangles, on screen, already lies wholly in the
    // viewport.
    if (IntRect::Intersect(e, view) == e) {
        return false;
    }
    const PageLayoutInfo* pi = PageLayoutAt(result[0].pageNo);
    if (!pi) {
        return false;
    }
    const int V = viewPort.dy, W = viewPort.dx;
    int sy = 0, sx = 0;
    // A top above two fifths of the height is brought down to two fifths; a bottom below three
    // fifths is brought up by the smaller of placing it at three fifths or the middle at two
    // fifths. With height 1000, top 900 and height 50: min(350, 525) scrolls by 350.
    if (e.y < 2 * V / 5) {
        sy = e.y - 2 * V / 5;
    } else if (e.y + e.dy > 3 * V / 5) {
        sy = std::min(e.y + e.dy - 3 * V / 5, e.dy / 2 + e.y - 2 * V / 5);
    }
    // Horizontally the union is centred, without scrolling past the first rectangle's page's left
    // or right edge.
    if (e.x < 0) {
        sx = std::max(pi->screenRect.x, e.x + e.dx / 2 - W / 2);
    } else if (e.x + e.dx >= W) {
        sx = std::min(e.x + e.dx / 2 - W / 2, pi->screenRect.x + pi->screenRect.dx - W);
    }
    if (sx != 0) {
        ScrollXBy(sx);
    }
    if (sy != 0) {
        ScrollYBy(sy, false);
    }
    return sx != 0 || sy != 0;
}

ViewScrollPos DisplayModel::SaveScrollPos() {
    int page = TopmostVisiblePage();
    if (!ValidPageNo(page)) {
        page = CurrentPage();
    }
    ViewScrollPos s(page, -1, -1);
    const PageLayoutInfo* pi = PageLayoutAt(page);
    // Before the first layout (or with nothing to show) there is no page
    // point under the viewport's corner.
    if (!pi || zoomReal <= 0 || (pi->screenRect.x > 0 && pi->screenRect.y > 0)) {
        return s;
    }
    // The visible part's top-left corner is turned into page coordinates, and only along an axis
    // where the page's edge is scrolled out.
    IntRect visible = IntRect::Intersect(pi->screenRect, IntRect(0, 0, viewPort.dx, viewPort.dy));
    s.page = PageNearPoint(visible.x, visible.y);
    DoublePoint pt = ScreenToPage(s.page, IntPoint(visible.x, visible.y));
    if (pi->screenRect.x < 1) {
        s.x = pt.x;
    }
    if (pi->screenRect.y < 1) {
        s.y = pt.y;
    }
    return s;
}

void DisplayModel::RestoreScrollPos(ViewScrollPos s) {
    // The first jump lays the page out, so that the point is measured in the new layout.
    JumpToPage(s.page, 0, false);
    if ((s.x < 0 && s.y < 0) || engineKind == Engine_Chm || !ValidPageNo(s.page)) {
        return;
    }
    IntPoint p = PageToScreenPoint(s.page, DoublePoint(std::max(s.x, 0.0), std::max(s.y, 0.0)));
    // After the first jump the page top sits at the top margin unless clamped, so the point's
    // screen y as scrollY puts it at the viewport's top; adding viewPort.x turns its screen x into
    // a canvas x.
    JumpToPage(s.page, s.y < 0 ? 0 : p.y, false, s.x < 0 ? -1 : p.x + viewPort.x);
}

void DisplayModel::PushHistoryPoint() {
    ViewScrollPos s = SaveScrollPos();
    // Points ahead of the current index are dropped, as any new visit ends the forward history.
    navHistory.resize(navHistoryIx);
    if (navHistoryIx > 0 && navHistory[navHistoryIx - 1] == s) {
        return;
    }
    // The current view takes a slot of its own when the user goes back, so
    // at most kMaxNavHistory - 1 points are kept behind it.
    if (navHistoryIx > kMaxNavHistory - 2) {
        int drop = navHistoryIx - (kMaxNavHistory - 2);
        navHistory.erase(navHistory.begin(), navHistory.begin() + drop);
        navHistoryIx = kMaxNavHistory - 2;
    }
    navHistory.push_back(s);
    navHistoryIx++;
}

bool DisplayModel::CanMoveInHistory(int delta) const {
    if (delta < 0) {
        // Going back n steps needs n points behind the index; going forward needs a point at index
        // plus delta.
        return navHistoryIx >= -delta;
    }
    return navHistoryIx + delta < (int)navHistory.size();
}

void DisplayModel::MoveInHistory(int delta) {
    if (!CanMoveInHistory(delta)) {
        return;
    }
    ViewScrollPos s = SaveScrollPos();
    // The current view is stored at the index, appended when the index is at the end, so moving
    // the other way returns to it.
    if (navHistoryIx == (int)navHistory.size()) {
        navHistory.push_back(s);
    } else {
        navHistory[navHistoryIx] = s;
    }
    navHistoryIx += delta;
    RestoreScrollPos(navHistory[navHistoryIx]);
}

void DisplayModel::CloneNavigationHistory(const DisplayModel& other) {
    navHistory = other.navHistory;
    navHistoryIx = other.navHistoryIx;
    // Points on pages this document lacks are removed from the end backwards, so erasing keeps the
    // remaining indices valid; each one before the index shifts it down. Pages 3, 90, 5 with index
    // 2 in a 40-page document leave 3, 5 and index 1.
    for (int i = (int)navHistory.size() - 1; i >= 0; i--) {
        if (!ValidPageNo(navHistory[i].page)) {
            navHistory.erase(navHistory.begin() + i);
            if (i < navHistoryIx) {
                navHistoryIx--;
            }
        }
    }
}
