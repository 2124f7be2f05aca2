// List views in report view: columns with a header row drawn by the list
// itself, items with subitem texts, selection and focus with
// LVN_ITEMCHANGING / LVN_ITEMCHANGED, activation, column clicks, custom
// draw per item and subitem. The other view styles show as report view.
#include "comctl_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One report-view column: fmt holds the LVCFMT_* alignment bits that Paint reads for the header
// and the cells, and cx is the pixel width, which ApplyColumn and LVM_SETCOLUMNWIDTH keep at 0 or
// more.
struct Column {
    int fmt = LVCFMT_LEFT;
    int cx = 100;
    std::wstring text;
};

// One row. texts may be shorter than the column list, and a missing subitem reads and draws as an
// empty string. image -1 means no icon, because Paint draws one only when image >= 0. state holds
// LVIS_* bits, and the handlers below change them only through SetState.
struct Item {
    std::vector<std::wstring> texts;  // [0] the item, then subitems
    int image = -1;
    LPARAM lParam = 0;
    UINT state = 0;
};

// Per-window state. top is the index of the first visible row and is clamped by UpdateScroll.
// anchor is the last item chosen; inserts shift it and delete-all resets it. images is indexed by
// LVSIL_* (0..2). A color left as CLR_NONE falls back to a system color in Paint.
struct List {
    std::vector<Column> columns;
    std::vector<Item> items;
    DWORD exStyle = 0;
    HIMAGELIST images[3] = {};
    int top = 0;
    HFONT font = nullptr;
    COLORREF bk = CLR_NONE, fg = CLR_NONE, textBk = CLR_NONE;
    int anchor = -1;
};

// Row height is the font's text height plus 4, raised to the small icon height plus 2 when a small
// image list is set. For example, tmHeight 16 with 16-pixel icons gives max(20, 18) = 20. A screen
// DC is opened on every call.
int RowHeight(HWND hwnd, const List& l) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(l.font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int h = tm.tmHeight + 4;
    if (l.images[LVSIL_SMALL]) {
        int cx, cy;
        ImageList_GetIconSize(l.images[LVSIL_SMALL], &cx, &cy);
        h = std::max(h, cy + 2);
    }
    return h;
}

// The header band is one row height plus 4 pixels, or 0 with LVS_NOCOLUMNHEADER, so every y
// calculation below subtracts it.
int HeaderHeight(HWND hwnd, const List& l) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & LVS_NOCOLUMNHEADER) ? 0 : RowHeight(hwnd, l) + 4;
}

// Whole rows that fit under the header, never less than 1, so scroll clamping and page moves never
// work with zero. For example, client height 200, header 24 and row 20 give (200 - 24) / 20 = 8.
int PerPage(HWND hwnd, const List& l) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return std::max(1, (int)((rc.bottom - HeaderHeight(hwnd, l)) / RowHeight(hwnd, l)));
}

void UpdateScroll(HWND hwnd, List& l) {
    int total = (int)l.items.size(), page = PerPage(hwnd, l);
    // Clamps top to [0, total - page]: 30 items with 8 per page allow 0..22. When there are fewer
    // items than a page, total - page is negative and the outer max pins top to 0. The clamp runs
    // before the LVS_NOSCROLL exit, so top stays in range even without a scroll bar.
    l.top = std::max(0, std::min(l.top, total - page));
    if (GetWindowLongW(hwnd, GWL_STYLE) & LVS_NOSCROLL) {
        return;
    }
    // The bar shows only when the items overflow a page. A range of 0..total-1 with nPage equal to
    // the page makes the thumb position equal to top.
    bool need = total > page;
    ShowScrollBar(hwnd, SB_VERT, need);
    if (need) {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMax = total - 1;
        si.nPage = (UINT)page;
        si.nPos = l.top;
        SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    }
}

// Structural changes funnel through here: top and the scroll bar are reclamped, then the whole
// client is invalidated with erase.
void Changed(HWND hwnd, List& l) {
    UpdateScroll(hwnd, l);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The row rectangle is in client coordinates relative to top, so rows above top get negative y.
// Its width is the sum of the column widths, at least 1 so a list without columns still has a
// non-empty row.
RECT RowRect(HWND hwnd, const List& l, int index) {
    int h = RowHeight(hwnd, l);
    int width = 0;
    for (const Column& c : l.columns) {
        width += c.cx;
    }
    int y = HeaderHeight(hwnd, l) + (index - l.top) * h;
    return RECT{0, y, std::max(width, 1), y + h};
}

// The cell's left edge is the sum of the widths of the columns before it. A column index past the
// end gives a zero-width cell at the right edge of the last column.
RECT CellRect(HWND hwnd, const List& l, int index, int column) {
    RECT rc = RowRect(hwnd, l, index);
    int x = 0;
    for (int c = 0; c < column && (size_t)c < l.columns.size(); c++) {
        x += l.columns[(size_t)c].cx;
    }
    rc.left = x;
    rc.right = x + ((size_t)column < l.columns.size() ? l.columns[(size_t)column].cx : 0);
    return rc;
}

// A state change of one item with the notifications; false when refused.
bool SetState(HWND hwnd, List& l, int index, UINT state, UINT mask) {
    Item& it = l.items[(size_t)index];
    // Only the bits in mask change. For example, state LVIS_SELECTED|LVIS_FOCUSED with state 0 and
    // mask LVIS_SELECTED clears the selection and keeps the focus. An unchanged result returns
    // true without any notification.
    UINT next = (it.state & ~mask) | (state & mask);
    if (next == it.state) {
        return true;
    }
    NMLISTVIEW nm{};
    nm.iItem = index;
    nm.uOldState = it.state;
    nm.uNewState = next;
    nm.uChanged = LVIF_STATE;
    nm.lParam = it.lParam;
    // A nonzero reply to LVN_ITEMCHANGING refuses the change: nothing is stored and
    // LVN_ITEMCHANGED is not sent.
    if (ctl::Notify(hwnd, &nm.hdr, LVN_ITEMCHANGING)) {
        return false;
    }
    // The ITEMCHANGING handler may change the item list, so the index is checked again before
    // anything is stored.
    if ((size_t)index >= l.items.size()) {
        return false;
    }
    // One focused item at most.
    if ((next & LVIS_FOCUSED) && !(l.items[(size_t)index].state & LVIS_FOCUSED)) {
        // Focus elsewhere is cleared by recursive SetState calls, each with its own notifications,
        // before this item's new state is stored.
        for (size_t i = 0; i < l.items.size(); i++) {
            if ((int)i != index && (l.items[i].state & LVIS_FOCUSED)) {
                SetState(hwnd, l, (int)i, 0, LVIS_FOCUSED);
            }
        }
    }
    // The state is stored before LVN_ITEMCHANGED, so a handler that queries the item sees the new
    // bits.
    l.items[(size_t)index].state = next;
    InvalidateRect(hwnd, nullptr, TRUE);
    ctl::Notify(hwnd, &nm.hdr, LVN_ITEMCHANGED);
    return true;
}

// The user chose item `index`: only it selected (single selection or no
// Ctrl), and focused.
void Choose(HWND hwnd, List& l, int index, bool toggle) {
    bool single = (GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0;
    // Deselecting the other items goes through SetState, so each one notifies and can be refused.
    // Index -1, such as a click on empty space, only clears the selection.
    if (!toggle || single) {
        for (size_t i = 0; i < l.items.size(); i++) {
            if ((int)i != index && (l.items[i].state & LVIS_SELECTED)) {
                SetState(hwnd, l, (int)i, 0, LVIS_SELECTED);
            }
        }
    }
    if (index >= 0 && (size_t)index < l.items.size()) {
        // With Ctrl in a multi-select list, the selected bit flips, so Ctrl-clicking a selected
        // item deselects it but still focuses it. Otherwise the item ends up selected.
        UINT sel = toggle && !single ? (l.items[(size_t)index].state ^ LVIS_SELECTED) & LVIS_SELECTED : LVIS_SELECTED;
        SetState(hwnd, l, index, sel | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        l.anchor = index;
        // Scrolls the chosen row into view by the same rule as LVM_ENSUREVISIBLE. For example, top
        // 0, 8 per page and index 10 give top 3, and Changed then clamps it.
        int page = PerPage(hwnd, l);
        if (index < l.top) {
            l.top = index;
        } else if (index >= l.top + page) {
            l.top = index - page + 1;
        }
        Changed(hwnd, l);
    }
}

// The row comes from top + (y - header) / rowHeight: top 5, header 24, row 20 and y 70 give 5 + 2
// = 7. The column is the one whose x span holds the point. The result is -1 with LVHT_NOWHERE in
// the header, past the last item, or right of the last column. Every hit reports LVHT_ONITEMLABEL.
int HitTest(HWND hwnd, const List& l, POINT pt, int* column, UINT* flags) {
    *flags = LVHT_NOWHERE;
    *column = -1;
    int header = HeaderHeight(hwnd, l);
    if (pt.y < header) {
        return -1;
    }
    int index = l.top + (pt.y - header) / RowHeight(hwnd, l);
    if (index < 0 || (size_t)index >= l.items.size()) {
        return -1;
    }
    int x = 0;
    for (size_t c = 0; c < l.columns.size(); c++) {
        if (pt.x >= x && pt.x < x + l.columns[c].cx) {
            *column = (int)c;
        }
        x += l.columns[c].cx;
    }
    if (*column < 0) {
        return -1;
    }
    *flags = LVHT_ONITEMLABEL;
    return index;
}

// Fills the background itself, because WM_ERASEBKGND does nothing. It then draws the header
// outside custom draw and runs the custom-draw stages: prepaint, then each item and subitem, then
// postpaint.
void Paint(HWND hwnd, List& l, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH bk = l.bk == CLR_NONE ? nullptr : CreateSolidBrush(l.bk);
    FillRect(dc, &client, bk ? bk : GetSysColorBrush(COLOR_WINDOW));
    if (bk) {
        DeleteObject(bk);
    }
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(l.font));
    SetBkMode(dc, TRANSPARENT);
    int header = HeaderHeight(hwnd, l);
    // Each header cell gets a button-face fill, a one-pixel shadow at its right edge and text
    // inset 6 pixels. A shadow line then spans the client width under the whole header.
    if (header) {
        int x = 0;
        for (const Column& c : l.columns) {
            RECT rc{x, 0, x + c.cx, header};
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
            RECT edge{rc.right - 1, 2, rc.right, header - 2};
            FillRect(dc, &edge, GetSysColorBrush(COLOR_BTNSHADOW));
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            RECT tr{rc.left + 6, 0, rc.right - 6, header};
            UINT align = (c.fmt & LVCFMT_RIGHT) ? DT_RIGHT : (c.fmt & LVCFMT_CENTER) ? DT_CENTER : DT_LEFT;
            DrawTextW(dc, c.text.c_str(), (int)c.text.size(), &tr,
                      DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | align);
            x += c.cx;
        }
        RECT line{0, header - 1, client.right, header};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    // The CDDS_PREPAINT reply steers the rest. CDRF_SKIPDEFAULT skips all rows,
    // CDRF_NOTIFYITEMDRAW asks for per-item stages, and CDRF_NOTIFYPOSTPAINT asks for the final
    // stage.
    LRESULT r = ctl::CustomDraw(hwnd, &cd.nmcd, CDDS_PREPAINT);
    bool focused = GetFocus() == hwnd;
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    if (!(r & CDRF_SKIPDEFAULT)) {
        for (size_t i = (size_t)l.top; i < l.items.size(); i++) {
            RECT row = RowRect(hwnd, l, (int)i);
            // Rows are visited from top down to the first row that starts below the client area.
            if (row.top >= client.bottom) {
                break;
            }
            // The item is copied, so the drawing below uses the values it had before any
            // custom-draw handler runs.
            const Item it = l.items[i];
            // Selection shows only while the control has focus or with LVS_SHOWSELALWAYS. An
            // unfocused selected row gets a button-face background with the normal text color.
            bool sel = (it.state & LVIS_SELECTED) && (focused || (style & LVS_SHOWSELALWAYS));
            NMLVCUSTOMDRAW item{};
            item.nmcd.hdc = dc;
            item.nmcd.rc = row;
            item.nmcd.dwItemSpec = i;
            item.nmcd.uItemState = ((it.state & LVIS_SELECTED) ? CDIS_SELECTED : 0) |
                                   ((it.state & LVIS_FOCUSED) && focused ? CDIS_FOCUS : 0);
            item.nmcd.lItemlParam = it.lParam;
            item.clrText = sel && focused ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                          : (l.fg == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : l.fg);
            // These are default colors offered to the handler. Each subitem record is copied from
            // item after the item stage, so colors a handler sets for the item carry into every
            // cell.
            item.clrTextBk = sel ? GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : l.textBk;
            LRESULT ri = CDRF_DODEFAULT;
            if (r & CDRF_NOTIFYITEMDRAW) {
                ri = ctl::CustomDraw(hwnd, &item.nmcd, CDDS_ITEMPREPAINT);
            }
            if (!(ri & CDRF_SKIPDEFAULT)) {
                // Runs at least once, so cell 0 is visited even with no columns.
                for (size_t c = 0; c < std::max<size_t>(l.columns.size(), 1); c++) {
                    NMLVCUSTOMDRAW sub = item;
                    sub.iSubItem = (int)c;
                    sub.nmcd.rc = CellRect(hwnd, l, (int)i, (int)c);
                    LRESULT rs = CDRF_DODEFAULT;
                    if (ri & CDRF_NOTIFYSUBITEMDRAW) {
                        rs = ctl::CustomDraw(hwnd, &sub.nmcd, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
                    }
                    if (rs & CDRF_SKIPDEFAULT) {
                        continue;
                    }
                    // The cell is filled only when its background color is not CLR_NONE. In a
                    // selected row without LVS_EX_FULLROWSELECT, only the first column takes the
                    // highlight fill.
                    bool fill = sub.clrTextBk != CLR_NONE &&
                                (c == 0 || (l.exStyle & LVS_EX_FULLROWSELECT) || !(it.state & LVIS_SELECTED));
                    if (fill) {
                        HBRUSH b = CreateSolidBrush(sub.clrTextBk);
                        FillRect(dc, &sub.nmcd.rc, b);
                        DeleteObject(b);
                    }
                    RECT tr = sub.nmcd.rc;
                    tr.left += 6;
                    tr.right -= 6;
                    // The icon sits in the first cell 2 pixels from its left edge (the 6-pixel
                    // inset minus 4) and is centered vertically. The text then moves right by the
                    // icon width.
                    if (c == 0 && it.image >= 0 && l.images[LVSIL_SMALL]) {
                        int cx, cy;
                        ImageList_GetIconSize(l.images[LVSIL_SMALL], &cx, &cy);
                        ImageList_Draw(l.images[LVSIL_SMALL], it.image, dc, tr.left - 4,
                                       (tr.top + tr.bottom - cy) / 2, ILD_TRANSPARENT);
                        tr.left += cx;
                    }
                    // A missing subitem draws as empty text, aligned by its column's fmt or to the
                    // left when no column exists.
                    const std::wstring text = c < it.texts.size() ? it.texts[c] : L"";
                    int fmt = c < l.columns.size() ? l.columns[c].fmt : LVCFMT_LEFT;
                    UINT align = (fmt & LVCFMT_RIGHT) ? DT_RIGHT : (fmt & LVCFMT_CENTER) ? DT_CENTER : DT_LEFT;
                    SetTextColor(dc, sub.clrText);
                    DrawTextW(dc, text.c_str(), (int)text.size(), &tr,
                              DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | align);
                    // LVS_EX_GRIDLINES frames each cell after its text.
                    if (l.exStyle & LVS_EX_GRIDLINES) {
                        FrameRect(dc, &sub.nmcd.rc, GetSysColorBrush(COLOR_3DLIGHT));
                    }
                }
            }
            // The item postpaint stage is sent only when the item's own reply asks for it.
            if (ri & CDRF_NOTIFYPOSTPAINT) {
                ctl::CustomDraw(hwnd, &item.nmcd, CDDS_ITEMPOSTPAINT);
            }
        }
    }
    if (r & CDRF_NOTIFYPOSTPAINT) {
        ctl::CustomDraw(hwnd, &cd.nmcd, CDDS_POSTPAINT);
    }
    SelectObject(dc, oldFont);
}

// Applies the fields named by the LVITEMW mask. Text for a subitem grows texts as needed, and a
// negative iSubItem writes texts[0]. A null pointer or LPSTR_TEXTCALLBACKW is stored as an empty
// string. Image and lParam are taken only for iSubItem 0, and state is left to SetState.
void ApplyItem(Item& it, const LVITEMW& in) {
    if (in.mask & LVIF_TEXT) {
        size_t sub = (size_t)std::max(in.iSubItem, 0);
        if (it.texts.size() <= sub) {
            it.texts.resize(sub + 1);
        }
        it.texts[sub] = in.pszText && in.pszText != LPSTR_TEXTCALLBACKW ? in.pszText : L"";
    }
    if (in.iSubItem == 0) {
        if (in.mask & LVIF_IMAGE) {
            it.image = in.iImage;
        }
        if (in.mask & LVIF_PARAM) {
            it.lParam = in.lParam;
        }
    }
}

// Copies at most size - 1 characters and terminates the buffer, returning the count copied. For
// example, L"Hello" into size 4 gives L"Hel" and returns 3. A null buffer or size <= 0 copies
// nothing and returns 0.
int CopyText(const std::wstring& s, LPWSTR out, int size) {
    if (!out || size <= 0) {
        return 0;
    }
    size_t n = std::min<size_t>(s.size(), (size_t)size - 1);
    s.copy(out, n);
    out[n] = 0;
    return (int)n;
}

// Header column under a point, or -1 below the header or right of the last column. With
// LVS_NOCOLUMNHEADER the header height is 0, so the result is always -1.
int ColumnAt(HWND hwnd, const List& l, POINT pt) {
    if (pt.y >= HeaderHeight(hwnd, l)) {
        return -1;
    }
    int x = 0;
    for (size_t c = 0; c < l.columns.size(); c++) {
        if (pt.x >= x && pt.x < x + l.columns[c].cx) {
            return (int)c;
        }
        x += l.columns[c].cx;
    }
    return -1;
}

// lParam is filled only for a valid index, so a click on empty space reports iItem -1 with lParam
// 0.
void NotifyActivate(HWND hwnd, List& l, UINT code, int index, int column, POINT pt) {
    NMITEMACTIVATE nm{};
    nm.iItem = index;
    nm.iSubItem = column;
    nm.ptAction = pt;
    if (index >= 0 && (size_t)index < l.items.size()) {
        nm.lParam = l.items[(size_t)index].lParam;
    }
    ctl::Notify(hwnd, &nm.hdr, code);
}

// Text summary of a list view: its quoted column captions, then at most the first 100 rows as
// bracketed lists of their texts, with * after each selected row. The result is empty when the
// window has no List state.
std::string Dump(HWND hwnd) {
    List* l = ctl::StateOf<List>(hwnd);
    if (!l) {
        return "";
    }
    std::string out = " columns=[";
    for (size_t c = 0; c < l->columns.size(); c++) {
        out += (c ? "," : "") + ctl::Quote(l->columns[c].text);
    }
    out += "] rows=[";
    for (size_t i = 0; i < l->items.size() && i < 100; i++) {
        out += i ? ",[" : "[";
        for (size_t c = 0; c < l->items[i].texts.size(); c++) {
            out += (c ? "," : "") + ctl::Quote(l->items[i].texts[c]);
        }
        out += "]";
        if (l->items[i].state & LVIS_SELECTED) {
            out += "*";
        }
    }
    return out + "]";
}

// The fields of a column that LVCOLUMNW's mask names.
void ApplyColumn(Column& c, const LVCOLUMNW& in) {
    if (in.mask & LVCF_FMT) {
        c.fmt = in.fmt;
    }
    if (in.mask & LVCF_WIDTH) {
        // A negative width is stored as 0.
        c.cx = std::max(in.cx, 0);
    }
    // A null caption pointer leaves the existing caption.
    if ((in.mask & LVCF_TEXT) && in.pszText) {
        c.text = in.pszText;
    }
}

// Message handler over one window's List. Messages not handled here go to DefWindowProcW.
LRESULT Proc(HWND hwnd, List* lp, UINT msg, WPARAM wParam, LPARAM lParam) {
    List& l = *lp;
    switch (msg) {
        // A new size changes the rows per page, so top and the scroll bar are reclamped.
        case WM_SIZE:
            UpdateScroll(hwnd, l);
            return 0;
        case WM_ERASEBKGND:
            // Returning 1 leaves the background alone; Paint fills the whole client itself.
            return 1;
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, l, dc); });
            return 0;
        }
        case WM_SETFONT:
            // Only the handle is kept, and this code never deletes it. The row height depends on
            // the font, so scrolling and layout are redone.
            l.font = (HFONT)wParam;
            Changed(hwnd, l);
            return 0;
        case WM_GETFONT:
            return (LRESULT)l.font;
        case WM_GETDLGCODE:
            // Asks the dialog manager to pass arrow keys and characters to the list.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            return ctl::FocusChanged(hwnd, msg);
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            SetFocus(hwnd);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            int column = ColumnAt(hwnd, l, pt);
            // A left click on a header column sends LVN_COLUMNCLICK and stops there. A right click
            // in the header falls through to HitTest, which returns -1 for header points.
            if (column >= 0 && msg == WM_LBUTTONDOWN) {
                NMLISTVIEW nm{};
                nm.iItem = -1;
                nm.iSubItem = column;
                ctl::Notify(hwnd, &nm.hdr, LVN_COLUMNCLICK);
                return 0;
            }
            UINT flags;
            int index = HitTest(hwnd, l, pt, &column, &flags);
            bool toggle = msg == WM_LBUTTONDOWN && (wParam & MK_CONTROL);
            // A left click always chooses, even on empty space where index -1 clears the
            // selection. A right click chooses only an item that is not already selected, so
            // right-clicking inside a multi-selection keeps it.
            if (index >= 0 || msg == WM_LBUTTONDOWN) {
                if (!(index >= 0 && msg == WM_RBUTTONDOWN && (l.items[(size_t)index].state & LVIS_SELECTED))) {
                    Choose(hwnd, l, index, toggle);
                }
            }
            // NM_CLICK or NM_RCLICK follows the selection change and carries the column from
            // HitTest, which is -1 off the cells.
            NotifyActivate(hwnd, l, msg == WM_LBUTTONDOWN ? NM_CLICK : NM_RCLICK, index, column, pt);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            int column;
            UINT flags;
            // NM_DBLCLK is always sent, and LVN_ITEMACTIVATE only over an item. The selection was
            // already set by the preceding WM_LBUTTONDOWN.
            int index = HitTest(hwnd, l, pt, &column, &flags);
            NotifyActivate(hwnd, l, NM_DBLCLK, index, column, pt);
            if (index >= 0) {
                NotifyActivate(hwnd, l, LVN_ITEMACTIVATE, index, column, pt);
            }
            return 0;
        }
        case WM_KEYDOWN: {
            // Same layout as NMLVKEYDOWN: header, virtual key, flags. It is sent for every key
            // before any navigation.
            struct {
                NMHDR hdr;
                WORD wVKey;
                UINT flags;
            } kd{};
            kd.wVKey = (WORD)wParam;
            ctl::Notify(hwnd, &kd.hdr, LVN_KEYDOWN);
            if (l.items.empty()) {
                return 0;
            }
            // Finds the focused item through this control's own LVM_GETNEXTITEM from -1. With no
            // focus, focus is -1, so both Down and Up go to item 0.
            int focus = (int)SendMessageW(hwnd, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
            int n = (int)l.items.size();
            int next = -1;
            switch (wParam) {
                case VK_DOWN:
                    // Clamped to the last item: with 5 items, Down on item 4 stays on 4.
                    next = std::min(focus + 1, n - 1);
                    break;
                case VK_UP:
                    next = std::max(focus - 1, 0);
                    break;
                case VK_HOME:
                    next = 0;
                    break;
                case VK_END:
                    next = n - 1;
                    break;
                case VK_RETURN:
                    if (focus >= 0) {
                        NotifyActivate(hwnd, l, LVN_ITEMACTIVATE, focus, 0, POINT{});
                    }
                    return 0;
                default:
                    return 0;
            }
            // Keyboard moves replace the selection, with no toggling.
            Choose(hwnd, l, next, false);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            // Starts at 3 lines in case the query fails. (UINT)-1 means page scrolling, which
            // moves by PerPage instead. One notch up (delta 120) with 3 lines lowers top by 3. A
            // delta below 120 gives 0 notches by integer division.
            UINT lines = 3;
            SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
            int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            l.top -= notches * (lines == (UINT)-1 ? PerPage(hwnd, l) : (int)lines);
            Changed(hwnd, l);
            return 0;
        }
        case WM_VSCROLL: {
            // top is moved freely here, and Changed clamps it into range. The thumb position comes
            // from the 16-bit HIWORD.
            int page = PerPage(hwnd, l);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    l.top--;
                    break;
                case SB_LINEDOWN:
                    l.top++;
                    break;
                case SB_PAGEUP:
                    l.top -= page;
                    break;
                case SB_PAGEDOWN:
                    l.top += page;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    l.top = HIWORD(wParam);
                    break;
                default:
                    break;
            }
            Changed(hwnd, l);
            return 0;
        }
        case LVM_INSERTCOLUMNW: {
            const LVCOLUMNW* in = (const LVCOLUMNW*)lParam;
            if (!in) {
                return -1;
            }
            Column c;
            ApplyColumn(c, *in);
            // An index past the end appends the column. The return value is the index actually
            // used.
            size_t at = std::min<size_t>((size_t)(int)wParam, l.columns.size());
            l.columns.insert(l.columns.begin() + (ptrdiff_t)at, c);
            // Subitem texts follow their columns.
            if (at > 0) {
                // At index 0 the texts stay as they are, because texts[0] is the item's own text.
                // Otherwise an empty string goes in only where texts already reach that position:
                // {a,b,c} with a column inserted at 1 becomes {a,"",b,c}.
                for (Item& it : l.items) {
                    if (it.texts.size() > at) {
                        it.texts.insert(it.texts.begin() + (ptrdiff_t)at, L"");
                    }
                }
            }
            Changed(hwnd, l);
            return (LRESULT)at;
        }
        case LVM_SETCOLUMNW:
        case LVM_GETCOLUMNW: {
            LVCOLUMNW* in = (LVCOLUMNW*)lParam;
            // wParam is unsigned, so any index outside the column list is rejected.
            if (!in || wParam >= l.columns.size()) {
                return FALSE;
            }
            Column& c = l.columns[wParam];
            if (msg == LVM_SETCOLUMNW) {
                ApplyColumn(c, *in);
                Changed(hwnd, l);
            } else {
                // Get copies only the fields named in the mask. LVCF_SUBITEM reports the column's
                // own index.
                if (in->mask & LVCF_FMT) {
                    in->fmt = c.fmt;
                }
                if (in->mask & LVCF_WIDTH) {
                    in->cx = c.cx;
                }
                if (in->mask & LVCF_TEXT) {
                    CopyText(c.text, in->pszText, in->cchTextMax);
                }
                if (in->mask & LVCF_SUBITEM) {
                    in->iSubItem = (int)wParam;
                }
            }
            return TRUE;
        }
        case LVM_DELETECOLUMN:
            if (wParam >= l.columns.size()) {
                return FALSE;
            }
            l.columns.erase(l.columns.begin() + (ptrdiff_t)wParam);
            for (Item& it : l.items) {
                // Deleting column 0 keeps texts[0]. Any other column removes its subitem text, so
                // later subitems shift left with their columns.
                if (wParam > 0 && it.texts.size() > wParam) {
                    it.texts.erase(it.texts.begin() + (ptrdiff_t)wParam);
                }
            }
            Changed(hwnd, l);
            return TRUE;
        case LVM_GETCOLUMNWIDTH:
            return wParam < l.columns.size() ? l.columns[wParam].cx : 0;
        case LVM_SETCOLUMNWIDTH: {
            if (wParam >= l.columns.size()) {
                return FALSE;
            }
            // The low word is read as signed so the negative LVSCW_* codes are recognized.
            int cx = (int)(short)LOWORD(lParam);
            // Autosize measures the widest text in that column, plus the caption for
            // LVSCW_AUTOSIZE_USEHEADER, and adds 12 for the 6-pixel insets on both sides: widest
            // 80 gives 92.
            if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
                HDC dc = GetDC(hwnd);
                HGDIOBJ old = SelectObject(dc, ctl::FontOr(l.font));
                int w = cx == LVSCW_AUTOSIZE_USEHEADER ? ctl::TextSize(dc, l.columns[wParam].text).cx : 0;
                for (const Item& it : l.items) {
                    if (wParam < it.texts.size()) {
                        w = std::max<int>(w, ctl::TextSize(dc, it.texts[wParam]).cx);
                    }
                }
                SelectObject(dc, old);
                ReleaseDC(hwnd, dc);
                cx = w + 12;
            }
            l.columns[wParam].cx = std::max(cx, 0);
            Changed(hwnd, l);
            return TRUE;
        }
        case LVM_INSERTITEMW: {
            const LVITEMW* in = (const LVITEMW*)lParam;
            // Items can only be inserted through subitem 0. Anything else, or a null pointer,
            // returns -1.
            if (!in || in->iSubItem != 0) {
                return -1;
            }
            Item it;
            ApplyItem(it, *in);
            // Every item gets at least texts[0], which sorted insertion compares.
            if (it.texts.empty()) {
                it.texts.push_back(L"");
            }
            size_t at = std::min<size_t>((size_t)std::max(in->iItem, 0), l.items.size());
            DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
            // Sorted styles ignore iItem. Ascending skips past items whose text is <= the new one,
            // so equal texts go after existing ones: {"a","c"} plus "b" lands at 1. The comparison
            // is std::wstring ordering by code unit.
            if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
                bool up = (style & LVS_SORTASCENDING) != 0;
                at = 0;
                while (at < l.items.size() && (up ? l.items[at].texts[0] <= it.texts[0] : l.items[at].texts[0] >= it.texts[0])) {
                    at++;
                }
            }
            l.items.insert(l.items.begin() + (ptrdiff_t)at, it);
            // The anchor shifts so it keeps pointing at the same item.
            if (l.anchor >= (int)at) {
                l.anchor++;
            }
            Changed(hwnd, l);
            NMLISTVIEW nm{};
            nm.iItem = (int)at;
            nm.lParam = it.lParam;
            ctl::Notify(hwnd, &nm.hdr, LVN_INSERTITEM);
            // Requested state is applied after LVN_INSERTITEM, through LVM_SETITEMSTATE at the
            // final position, so it raises the usual change notifications.
            if (in->mask & LVIF_STATE) {
                LVITEMW st = *in;
                SendMessageW(hwnd, LVM_SETITEMSTATE, at, (LPARAM)&st);
            }
            return (LRESULT)at;
        }
        case LVM_SETITEMW:
        case LVM_GETITEMW: {
            LVITEMW* in = (LVITEMW*)lParam;
            // Rejects a null pointer, an item index out of range and a negative subitem.
            if (!in || in->iItem < 0 || (size_t)in->iItem >= l.items.size() || in->iSubItem < 0) {
                return FALSE;
            }
            Item& it = l.items[(size_t)in->iItem];
            if (msg == LVM_SETITEMW) {
                // Set applies the text, image and parameter first, then any state through
                // SetState.
                ApplyItem(it, *in);
                if (in->mask & LVIF_STATE) {
                    SetState(hwnd, l, in->iItem, in->state, in->stateMask);
                }
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            // Get copies the subitem text, with a missing one as empty. State returns only the
            // bits in stateMask.
            if (in->mask & LVIF_TEXT) {
                size_t sub = (size_t)in->iSubItem;
                CopyText(sub < it.texts.size() ? it.texts[sub] : L"", in->pszText, in->cchTextMax);
            }
            if (in->mask & LVIF_IMAGE) {
                in->iImage = it.image;
            }
            if (in->mask & LVIF_PARAM) {
                in->lParam = it.lParam;
            }
            if (in->mask & LVIF_STATE) {
                in->state = it.state & in->stateMask;
            }
            return TRUE;
        }
        case LVM_SETITEMTEXTW:
        case LVM_GETITEMTEXTW: {
            LVITEMW* in = (LVITEMW*)lParam;
            // Bad arguments give 0 characters for get and FALSE for set.
            if (!in || wParam >= l.items.size() || in->iSubItem < 0) {
                return msg == LVM_GETITEMTEXTW ? 0 : FALSE;
            }
            Item& it = l.items[wParam];
            if (msg == LVM_SETITEMTEXTW) {
                // The mask is forced to LVIF_TEXT so setting text cannot change the image or
                // parameter.
                LVITEMW copy = *in;
                copy.mask = LVIF_TEXT;
                ApplyItem(it, copy);
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            size_t sub = (size_t)in->iSubItem;
            // Returns the number of characters copied.
            return CopyText(sub < it.texts.size() ? it.texts[sub] : L"", in->pszText, in->cchTextMax);
        }
        case LVM_DELETEITEM: {
            if (wParam >= l.items.size()) {
                return FALSE;
            }
            NMLISTVIEW nm{};
            nm.iItem = (int)wParam;
            nm.lParam = l.items[wParam].lParam;
            // LVN_DELETEITEM goes out while the item still exists. The index is checked again
            // afterwards because the handler may have changed the list.
            ctl::Notify(hwnd, &nm.hdr, LVN_DELETEITEM);
            if (wParam < l.items.size()) {
                l.items.erase(l.items.begin() + (ptrdiff_t)wParam);
            }
            Changed(hwnd, l);
            return TRUE;
        }
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW nm{};
            nm.iItem = -1;
            // A nonzero reply to LVN_DELETEALLITEMS suppresses the per-item LVN_DELETEITEM
            // messages. The items are moved out first, so the list is already empty while those
            // handlers run, and their indices refer to the old positions.
            bool quiet = ctl::Notify(hwnd, &nm.hdr, LVN_DELETEALLITEMS) != 0;
            std::vector<Item> gone;
            gone.swap(l.items);
            if (!quiet) {
                for (size_t i = 0; i < gone.size(); i++) {
                    NMLISTVIEW d{};
                    d.iItem = (int)i;
                    d.lParam = gone[i].lParam;
                    ctl::Notify(hwnd, &d.hdr, LVN_DELETEITEM);
                }
            }
            l.top = 0;
            l.anchor = -1;
            Changed(hwnd, l);
            return TRUE;
        }
        case LVM_GETITEMCOUNT:
            return (LRESULT)l.items.size();
        case LVM_SETITEMSTATE: {
            const LVITEMW* in = (const LVITEMW*)lParam;
            if (!in) {
                return FALSE;
            }
            // wParam -1 applies the state to every item, each through SetState with its own
            // notifications. The result is TRUE regardless of the individual results.
            if ((int)wParam == -1) {
                for (size_t i = 0; i < l.items.size(); i++) {
                    SetState(hwnd, l, (int)i, in->state, in->stateMask);
                }
                return TRUE;
            }
            if (wParam >= l.items.size()) {
                return FALSE;
            }
            return SetState(hwnd, l, (int)wParam, in->state, in->stateMask);
        }
        case LVM_GETITEMSTATE:
            // Returns only the state bits named by the mask in lParam.
            return wParam < l.items.size() ? (LRESULT)(l.items[wParam].state & (UINT)lParam) : 0;
        case LVM_GETNEXTITEM: {
            int start = (int)wParam;
            // The search starts after wParam, so -1 starts at item 0. Only the selected and
            // focused flags count, and with neither asked for, the next item matches. For example,
            // (-1, LVNI_SELECTED) gives the first selected item.
            UINT want = (UINT)lParam & (LVNI_SELECTED | LVNI_FOCUSED);
            for (size_t i = (size_t)(start + 1); i < l.items.size(); i++) {
                UINT s = l.items[i].state;
                if ((!(want & LVNI_SELECTED) || (s & LVIS_SELECTED)) && (!(want & LVNI_FOCUSED) || (s & LVIS_FOCUSED))) {
                    return (LRESULT)i;
                }
            }
            return -1;
        }
        case LVM_GETSELECTEDCOUNT: {
            LRESULT n = 0;
            for (const Item& it : l.items) {
                n += (it.state & LVIS_SELECTED) ? 1 : 0;
            }
            return n;
        }
        case LVM_GETITEMRECT: {
            RECT* rc = (RECT*)lParam;
            if (!rc || wParam >= l.items.size()) {
                return FALSE;
            }
            // On input, rc->left carries the LVIR_* code. LVIR_LABEL gives the first cell; every
            // other code gives the whole row.
            int code = rc->left;
            *rc = code == LVIR_LABEL ? CellRect(hwnd, l, (int)wParam, 0) : RowRect(hwnd, l, (int)wParam);
            return TRUE;
        }
        case LVM_HITTEST: {
            LVHITTESTINFO* hi = (LVHITTESTINFO*)lParam;
            if (!hi) {
                return -1;
            }
            int column;
            hi->iItem = HitTest(hwnd, l, hi->pt, &column, &hi->flags);
            // iSubItem reports 0 when the point is in no column.
            hi->iSubItem = std::max(column, 0);
            return hi->iItem;
        }
        case LVM_ENSUREVISIBLE: {
            // Same scrolling rule as Choose; Changed then clamps top.
            int index = (int)wParam, page = PerPage(hwnd, l);
            if (index < 0 || (size_t)index >= l.items.size()) {
                return FALSE;
            }
            if (index < l.top) {
                l.top = index;
            } else if (index >= l.top + page) {
                l.top = index - page + 1;
            }
            Changed(hwnd, l);
            return TRUE;
        }
        case LVM_GETTOPINDEX:
            return l.top;
        case LVM_GETCOUNTPERPAGE:
            return PerPage(hwnd, l);
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            DWORD old = l.exStyle;
            // A zero wParam mask means every bit changes. The previous style is returned.
            DWORD mask = wParam ? (DWORD)wParam : 0xFFFFFFFF;
            l.exStyle = (old & ~mask) | ((DWORD)lParam & mask);
            InvalidateRect(hwnd, nullptr, TRUE);
            return (LRESULT)old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return (LRESULT)l.exStyle;
        case LVM_SETIMAGELIST: {
            // Index 0..2 covers LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE. The previous list is
            // returned, and this code never destroys the lists it holds.
            if (wParam > 2) {
                return 0;
            }
            HIMAGELIST old = l.images[wParam];
            l.images[wParam] = (HIMAGELIST)lParam;
            Changed(hwnd, l);
            return (LRESULT)old;
        }
        case LVM_GETIMAGELIST:
            return wParam <= 2 ? (LRESULT)l.images[wParam] : 0;
        case LVM_SETBKCOLOR:
            // Setting CLR_NONE brings back the system window color in Paint.
            l.bk = (COLORREF)lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_SETTEXTCOLOR:
            l.fg = (COLORREF)lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_SETTEXTBKCOLOR:
            l.textBk = (COLORREF)lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_GETHEADER:
            return 0;  // the header row is drawn by the list itself
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the list view class with Proc handling messages over a per-window List, and Dump as
// its text summary for the control dumper.
void ctl::RegisterListView() {
    RegisterControlClass(WC_LISTVIEWW, StateWndProc<List, Proc>);
    drv::RegisterControlDumper(WC_LISTVIEWW, Dump);
}
