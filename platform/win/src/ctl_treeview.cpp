// Tree views: items with children, expansion, selection by mouse and
// keyboard with TVN_ notifications, custom draw per item, info tips
// (TVN_GETINFOTIP shown in the tree's own tooltip), scrolling.
#include "comctl_common.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// A tree item. The code uses HTREEITEM handles directly as pointers to these. Insert allocates
// items with new; DeleteItem frees them. text is used only when textCallback is false; otherwise
// the owner supplies the text on each use.
struct TREEITEM {
    TREEITEM* parent = nullptr;
    std::vector<TREEITEM*> children;
    std::wstring text;
    bool textCallback = false;
    int image = 0;
    int selImage = 0;
    // 0 or more overrides the child list for buttons and expansion, so an item with cChildren = 1
    // can be expanded before any child is inserted.
    int cChildren = -1;  // -1: from the children
    LPARAM lParam = 0;
    // TVIS_ bits. TVIS_SELECTED is set and cleared only by Select, keeping it in step with
    // Tree::sel.
    UINT state = 0;
};

namespace {

// One displayed line of the flattened tree; level is 0 for top-level items.
struct Row {
    TREEITEM* item;
    int level;
};

// root is a hidden holder whose children are the top-level items. It is never in live. live holds
// every inserted item and is checked before any handle from a caller, or any item kept across a
// notification, is used. DeleteItem clears sel, drop and hot.
struct Tree {
    TREEITEM root;
    std::set<TREEITEM*> live;
    TREEITEM* sel = nullptr;
    TREEITEM* drop = nullptr;
    TREEITEM* hot = nullptr;  // the item under the pointer (info tips)
    int indent = 19;
    int itemHeight = 0;  // 0: from the font
    // WM_SETREDRAW FALSE: items come and go without the scroll range being
    // worked out or the window drawn each time (a tree of thousands of
    // items is filled this way); done once when redrawing is on again.
    bool redrawOff = false;
    // Index into Rows() of the first row on screen; UpdateScroll clamps it.
    int top = 0;
    HIMAGELIST normal = nullptr, state = nullptr;
    HWND tooltip = nullptr;
    HFONT font = nullptr;
    // CLR_NONE means the system window colours.
    COLORREF bk = CLR_NONE, fg = CLR_NONE;
    // Backing store for the current info tip. The tooltip is given its c_str, so it must live as
    // long as that tool.
    std::wstring tip;
};

bool Alive(const Tree& t, HTREEITEM item) {
    // The null check comes first. The set lookup compares only pointer values, so a stale handle
    // is rejected without being dereferenced.
    return item && t.live.count(item);
}

// An explicit height wins. Otherwise the height is the font height + 4, at least the icon height +
// 2, and at least 16. Example: tmHeight 16 gives 20; with 24 px icons it gives 26. A DC is opened
// on each call.
int ItemHeight(HWND hwnd, Tree& t) {
    if (t.itemHeight > 0) {
        return t.itemHeight;
    }
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(t.font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int h = tm.tmHeight + 4;
    if (t.normal) {
        int cx, cy;
        ImageList_GetIconSize(t.normal, &cx, &cy);
        h = std::max(h, cy + 2);
    }
    return std::max(h, 16);
}

bool HasChildren(const TREEITEM* it) {
    // An explicit cChildren decides; -1 falls back to whether the item actually has children.
    return it->cChildren >= 0 ? it->cChildren > 0 : !it->children.empty();
}

// Depth-first, descending only into expanded items, so a collapsed subtree adds no rows. Callers
// rebuild the whole list on each query.
void Flatten(const TREEITEM* parent, int level, std::vector<Row>& rows) {
    for (TREEITEM* c : parent->children) {
        rows.push_back(Row{c, level});
        if (c->state & TVIS_EXPANDED) {
            Flatten(c, level + 1, rows);
        }
    }
}

std::vector<Row> Rows(const Tree& t) {
    std::vector<Row> rows;
    Flatten(&t.root, 0, rows);
    return rows;
}

// Linear search. Returns -1 for null or for an item hidden under a collapsed ancestor.
int RowOf(const std::vector<Row>& rows, const TREEITEM* item) {
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].item == item) {
            return (int)i;
        }
    }
    return -1;
}

// Counts whole rows only, at least 1. Example: a 99 px client with 20 px rows gives 4.
int VisibleCount(HWND hwnd, Tree& t) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return std::max(1, (int)(rc.bottom / ItemHeight(hwnd, t)));
}

// top is clamped into [0, total - page] even under TVS_NOSCROLL. Example: 10 rows and 4 visible
// limit top to 6; with fewer rows than fit, top is 0. The bar is hidden when every row fits.
void UpdateScroll(HWND hwnd, Tree& t) {
    int total = (int)Rows(t).size();
    int page = VisibleCount(hwnd, t);
    t.top = std::max(0, std::min(t.top, total - page));
    if (GetWindowLongW(hwnd, GWL_STYLE) & TVS_NOSCROLL) {
        return;
    }
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = total - 1;
    si.nPage = (UINT)page;
    si.nPos = t.top;
    bool need = total > page;
    ShowScrollBar(hwnd, SB_VERT, need);
    if (need) {
        SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    }
}

// Recomputing the scroll range and repainting are skipped while redrawing is off; WM_SETREDRAW
// TRUE does both once.
void Changed(HWND hwnd, Tree& t) {
    if (t.redrawOff) {
        return;
    }
    UpdateScroll(hwnd, t);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Callback items ask the owner with TVN_GETDISPINFOW on every use, offering a 260-character
// buffer. The owner may instead point pszText at its own string, which is then read as given. A
// null pointer gives empty text.
std::wstring TextOf(HWND hwnd, TREEITEM* it) {
    if (!it->textCallback) {
        return it->text;
    }
    struct {
        NMHDR hdr;
        TVITEMW item;
    } di{};
    wchar_t buf[260] = {};
    di.item.mask = TVIF_TEXT;
    di.item.hItem = it;
    di.item.pszText = buf;
    di.item.cchTextMax = 260;
    di.item.lParam = it->lParam;
    ctl::Notify(hwnd, &di.hdr, TVN_FIRST - 52 /* TVN_GETDISPINFOW */);
    if (!di.item.pszText) {
        return L"";
    }
    if (di.item.pszText == buf) {
        // When the owner wrote into the offered buffer, the last character is forced to 0 so the
        // read stops inside it.
        buf[259] = 0;
    }
    return di.item.pszText;
}

// Label rectangle (client) of a row.
RECT LabelRect(HWND hwnd, Tree& t, const Row& row, int index, HDC dc) {
    int h = ItemHeight(hwnd, t);
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    int x = row.level * t.indent + ((style & TVS_LINESATROOT) ? t.indent : 0) + 2;
    if (t.normal) {
        int cx, cy;
        ImageList_GetIconSize(t.normal, &cx, &cy);
        x += cx + 3;
    }
    std::wstring text = TextOf(hwnd, row.item);
    SIZE s = ctl::TextSize(dc, text);
    int y = (index - t.top) * h;
    return RECT{x, y, x + s.cx + 6, y + h};
}

// Fills the NMTREEVIEWW item parts; a null item gives a zeroed struct with mask 0.
TVITEMW Describe(TREEITEM* it) {
    TVITEMW item{};
    if (!it) {
        return item;
    }
    item.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    item.hItem = it;
    item.lParam = it->lParam;
    item.state = it->state;
    item.stateMask = 0xFFFF;
    return item;
}

// ptDrag is the cursor position at the time of the call, in client coordinates. The result is
// whatever the parent returns.
LRESULT NotifyTree(HWND hwnd, UINT code, UINT action, TREEITEM* oldItem, TREEITEM* newItem) {
    NMTREEVIEWW nm{};
    nm.action = action;
    nm.itemOld = Describe(oldItem);
    nm.itemNew = Describe(newItem);
    GetCursorPos(&nm.ptDrag);
    ScreenToClient(hwnd, &nm.ptDrag);
    return ctl::Notify(hwnd, &nm.hdr, code);
}

// Ancestors are expanded directly, without TVN_ITEMEXPANDING. Then top is moved so the row falls
// in [top, top + page). Example: page 5, top 0, row 7 gives top 3. Changed then clamps top.
void EnsureVisible(HWND hwnd, Tree& t, TREEITEM* it) {
    for (TREEITEM* p = it->parent; p && p != &t.root; p = p->parent) {
        p->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    }
    std::vector<Row> rows = Rows(t);
    int r = RowOf(rows, it);
    int page = VisibleCount(hwnd, t);
    if (r < t.top) {
        t.top = r;
    } else if (r >= t.top + page) {
        t.top = r - page + 1;
    }
    Changed(hwnd, t);
}

// Selection: TVN_SELCHANGING may refuse it.
bool Select(HWND hwnd, Tree& t, TREEITEM* it, UINT action) {
    // Re-selecting the current item, including null when nothing is selected, succeeds with no
    // notifications.
    if (it == t.sel) {
        return true;
    }
    // A nonzero reply refuses the change. The handler may delete items, so both handles are
    // checked against live afterwards.
    if (NotifyTree(hwnd, TVN_SELCHANGINGW, action, t.sel, it)) {
        return false;
    }
    if (!Alive(t, it)) {
        it = nullptr;  // deleted meanwhile
    }
    TREEITEM* old = Alive(t, t.sel) ? t.sel : nullptr;
    if (old) {
        old->state &= ~TVIS_SELECTED;
    }
    t.sel = it;
    // The new selection is scrolled into view, expanding its ancestors. TVN_SELCHANGEDW is sent
    // after the state bits and sel are updated.
    if (it) {
        it->state |= TVIS_SELECTED;
        EnsureVisible(hwnd, t, it);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyTree(hwnd, TVN_SELCHANGEDW, action, old, it);
    return true;
}

// Expansion by the user (TVN_ITEMEXPANDING may refuse it) or the program.
bool Expand(HWND hwnd, Tree& t, TREEITEM* it, UINT code, bool notify, UINT action) {
    // The low two bits of code pick the operation.
    bool expanded = (it->state & TVIS_EXPANDED) != 0;
    UINT op = code & 3;
    bool want = op == TVE_TOGGLE ? !expanded : op == TVE_EXPAND;
    // Asking for the state the item already has succeeds without notifications.
    if (want == expanded) {
        return op != TVE_TOGGLE;
    }
    // Expansion is refused when HasChildren says no.
    if (want && !HasChildren(it)) {
        return false;
    }
    UINT which = want ? TVE_EXPAND : TVE_COLLAPSE;
    // A nonzero reply to TVN_ITEMEXPANDINGW vetoes the change. The item is checked again because
    // the handler may have deleted it.
    if (notify && NotifyTree(hwnd, TVN_ITEMEXPANDINGW, which, nullptr, it)) {
        return false;
    }
    if (!Alive(t, it)) {
        return false;
    }
    if (want) {
        it->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    } else {
        it->state &= ~TVIS_EXPANDED;
        // A selection inside the collapsed branch moves up to it.
        for (TREEITEM* p = t.sel ? t.sel->parent : nullptr; p; p = p->parent) {
            if (p == it) {
                Select(hwnd, t, it, action);
                break;
            }
        }
    }
    Changed(hwnd, t);
    if (notify) {
        NotifyTree(hwnd, TVN_ITEMEXPANDEDW, which, nullptr, it);
    }
    return true;
}

// Children are deleted first, last child first, so the owner hears of leaves before their parents.
// Called on root, it removes every item but leaves root itself. TVN_DELETEITEMW is sent while the
// item is still linked and allocated, so the owner can read its lParam. A deleted selection sends
// no TVN_SELCHANGED.
void DeleteItem(HWND hwnd, Tree& t, TREEITEM* it) {
    while (!it->children.empty()) {
        DeleteItem(hwnd, t, it->children.back());
    }
    if (it == &t.root) {
        return;
    }
    NotifyTree(hwnd, TVN_DELETEITEMW, 0, it, nullptr);
    auto& siblings = it->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), it), siblings.end());
    if (t.sel == it) {
        t.sel = nullptr;
    }
    if (t.drop == it) {
        t.drop = nullptr;
    }
    if (t.hot == it) {
        t.hot = nullptr;
    }
    t.live.erase(it);
    delete it;
}

// Copies only the fields named in mask. LPSTR_TEXTCALLBACKW turns on per-use text from the owner;
// a null pszText gives empty text. Any negative cChildren becomes -1.
void ApplyItem(TREEITEM* it, const TVITEMW& in) {
    if (in.mask & TVIF_TEXT) {
        it->textCallback = in.pszText == LPSTR_TEXTCALLBACKW;
        it->text = in.pszText && !it->textCallback ? in.pszText : L"";
    }
    if (in.mask & TVIF_IMAGE) {
        it->image = in.iImage;
    }
    if (in.mask & TVIF_SELECTEDIMAGE) {
        it->selImage = in.iSelectedImage;
    }
    if (in.mask & TVIF_PARAM) {
        it->lParam = in.lParam;
    }
    if (in.mask & TVIF_CHILDREN) {
        it->cChildren = in.cChildren < 0 ? -1 : in.cChildren;
    }
    if (in.mask & TVIF_STATE) {
        UINT mask = in.stateMask & ~TVIS_SELECTED;  // selection goes through TVM_SELECTITEM
        it->state = (it->state & ~mask) | (in.state & mask);
    }
}

// A null or TVI_ROOT parent means top level; a parent handle not in live makes the insert fail
// with null. Scroll range and repaint are left to the caller.
TREEITEM* Insert(HWND hwnd, Tree& t, const TVINSERTSTRUCTW* in) {
    TREEITEM* parent = (!in->hParent || in->hParent == TVI_ROOT) ? &t.root : in->hParent;
    if (parent != &t.root && !Alive(t, parent)) {
        return nullptr;
    }
    auto* it = new TREEITEM();
    it->parent = parent;
    ApplyItem(it, in->item);
    auto& kids = parent->children;
    size_t at = kids.size();
    // Items go at the end by default. TVI_SORT places the item before the first sibling whose text
    // is greater, so equal texts keep insertion order: siblings "a","c" plus "b" puts it at index
    // 1. A sibling handle that is not found also means the end.
    if (in->hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (in->hInsertAfter == TVI_SORT) {
        at = 0;
        while (at < kids.size() && TextOf(hwnd, kids[at]) <= it->text) {
            at++;
        }
    } else if (in->hInsertAfter && in->hInsertAfter != TVI_LAST) {
        auto pos = std::find(kids.begin(), kids.end(), in->hInsertAfter);
        if (pos != kids.end()) {
            at = (size_t)(pos - kids.begin()) + 1;
        }
    }
    kids.insert(kids.begin() + (ptrdiff_t)at, it);
    t.live.insert(it);
    return it;
}

// The item's index among its parent's children plus step; null when that falls outside the list or
// the item has no parent.
TREEITEM* Sibling(const TREEITEM* it, int step) {
    if (!it->parent) {
        return nullptr;
    }
    auto& kids = it->parent->children;
    auto pos = std::find(kids.begin(), kids.end(), it);
    ptrdiff_t i = (pos - kids.begin()) + step;
    if (i < 0 || (size_t)i >= kids.size()) {
        return nullptr;
    }
    return kids[(size_t)i];
}

// The first five flags ignore the item. Every other flag needs a live item. TVGN_LASTVISIBLE gives
// the last row of the whole expanded list, not the last row on screen.
TREEITEM* NextItem(HWND hwnd, Tree& t, UINT flag, TREEITEM* it) {
    bool valid = Alive(t, it);
    switch (flag) {
        case TVGN_ROOT:
            return t.root.children.empty() ? nullptr : t.root.children[0];
        case TVGN_CARET:
            return t.sel;
        case TVGN_DROPHILITE:
            return t.drop;
        case TVGN_FIRSTVISIBLE: {
            std::vector<Row> rows = Rows(t);
            return (size_t)t.top < rows.size() ? rows[(size_t)t.top].item : nullptr;
        }
        case TVGN_LASTVISIBLE: {
            std::vector<Row> rows = Rows(t);
            return rows.empty() ? nullptr : rows.back().item;
        }
        default:
            break;
    }
    if (!valid) {
        return nullptr;
    }
    switch (flag) {
        case TVGN_NEXT:
            return Sibling(it, 1);
        case TVGN_PREVIOUS:
            return Sibling(it, -1);
        case TVGN_PARENT:
            // Top-level items report no parent, because root is hidden.
            return it->parent == &t.root ? nullptr : it->parent;
        case TVGN_CHILD:
            return it->children.empty() ? nullptr : it->children[0];
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            std::vector<Row> rows = Rows(t);
            int r = RowOf(rows, it);
            int n = r + (flag == TVGN_NEXTVISIBLE ? 1 : -1);
            return r >= 0 && n >= 0 && (size_t)n < rows.size() ? rows[(size_t)n].item : nullptr;
        }
        default:
            return nullptr;
    }
}

// Custom-draw state: CDIS_FOCUS needs keyboard focus as well as the selection, and CDIS_HOT needs
// TVS_TRACKSELECT.
UINT ItemState(const Tree& t, HWND hwnd, const TREEITEM* it) {
    UINT s = 0;
    if (it == t.sel) {
        s |= CDIS_SELECTED;
        if (GetFocus() == hwnd) {
            s |= CDIS_FOCUS;
        }
    }
    if (it == t.hot && (GetWindowLongW(hwnd, GWL_STYLE) & TVS_TRACKSELECT)) {
        s |= CDIS_HOT;
    }
    return s;
}

// Rows are drawn from top until one starts below the client. A prepaint reply of CDRF_SKIPDEFAULT
// skips every row, but the postpaint notification is still sent when requested. The background
// brush is made per paint and deleted at the end.
void Paint(HWND hwnd, Tree& t, HDC dc) {
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH bkBrush = t.bk == CLR_NONE ? nullptr : CreateSolidBrush(t.bk);
    FillRect(dc, &client, bkBrush ? bkBrush : GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(t.font));
    SetBkMode(dc, TRANSPARENT);
    NMTVCUSTOMDRAW cd{};
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    LRESULT r = ctl::CustomDraw(hwnd, &cd.nmcd, CDDS_PREPAINT);
    if (!(r & CDRF_SKIPDEFAULT)) {
        std::vector<Row> rows = Rows(t);
        int h = ItemHeight(hwnd, t);
        bool focused = GetFocus() == hwnd;
        for (size_t i = (size_t)t.top; i < rows.size(); i++) {
            int y = ((int)i - t.top) * h;
            if (y >= client.bottom) {
                break;
            }
            TREEITEM* it = rows[i].item;
            // The selection is shown only with focus, or always with TVS_SHOWSELALWAYS. Without
            // focus it uses the button face colour.
            bool sel = it == t.sel && (focused || (style & TVS_SHOWSELALWAYS));
            NMTVCUSTOMDRAW item{};
            item.nmcd.hdc = dc;
            item.nmcd.rc = RECT{0, y, client.right, y + h};
            item.nmcd.dwItemSpec = (DWORD_PTR)it;
            item.nmcd.uItemState = ItemState(t, hwnd, it);
            item.nmcd.lItemlParam = it->lParam;
            item.iLevel = rows[i].level;
            item.clrText = sel && focused ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                          : (t.fg == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : t.fg);
            item.clrTextBk = sel ? GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE)
                                 : (t.bk == CLR_NONE ? GetSysColor(COLOR_WINDOW) : t.bk);
            LRESULT ri = CDRF_DODEFAULT;
            if (r & CDRF_NOTIFYITEMDRAW) {
                // The item's colours are passed in the custom-draw struct, so the owner can change
                // clrText and clrTextBk before the default drawing uses them.
                ri = ctl::CustomDraw(hwnd, &item.nmcd, CDDS_ITEMPREPAINT);
                if (!Alive(t, it)) {
                    break;  // the owner changed the tree while drawing
                }
            }
            if (!(ri & CDRF_SKIPDEFAULT)) {
                RECT label = LabelRect(hwnd, t, rows[i], (int)i, dc);
                int x0 = rows[i].level * t.indent + ((style & TVS_LINESATROOT) ? t.indent : 0);
                // A 9x9 box centred half an indent left of x0: minus always, plus when collapsed.
                // Top-level items get one only with TVS_LINESATROOT.
                if ((style & TVS_HASBUTTONS) && HasChildren(it) && (rows[i].level > 0 || (style & TVS_LINESATROOT))) {
                    int bx = x0 - t.indent / 2, by = y + h / 2;
                    RECT box{bx - 4, by - 4, bx + 5, by + 5};
                    FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
                    RECT dash{bx - 2, by, bx + 3, by + 1};
                    FillRect(dc, &dash, GetSysColorBrush(COLOR_WINDOWTEXT));
                    if (!(it->state & TVIS_EXPANDED)) {
                        RECT bar{bx, by - 2, bx + 1, by + 3};
                        FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
                    }
                }
                if (t.normal) {
                    int cx, cy;
                    ImageList_GetIconSize(t.normal, &cx, &cy);
                    ImageList_Draw(t.normal, it == t.sel ? it->selImage : it->image, dc, x0 + 2, y + (h - cy) / 2,
                                   ILD_TRANSPARENT);
                }
                std::wstring text = TextOf(hwnd, it);
                // A fill is needed only when selected or when custom draw changed the background.
                // TVS_FULLROWSELECT widens the fill to the whole row.
                if (sel || item.clrTextBk != (t.bk == CLR_NONE ? GetSysColor(COLOR_WINDOW) : t.bk)) {
                    HBRUSH b = CreateSolidBrush(item.clrTextBk);
                    RECT fill = (style & TVS_FULLROWSELECT) ? item.nmcd.rc : label;
                    FillRect(dc, &fill, b);
                    DeleteObject(b);
                }
                SetTextColor(dc, item.clrText);
                RECT tr = label;
                tr.left += 3;
                DrawTextW(dc, text.c_str(), (int)text.size(), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            }
            if (ri & CDRF_NOTIFYPOSTPAINT) {
                ctl::CustomDraw(hwnd, &item.nmcd, CDDS_ITEMPOSTPAINT);
            }
        }
    }
    if (r & CDRF_NOTIFYPOSTPAINT) {
        ctl::CustomDraw(hwnd, &cd.nmcd, CDDS_POSTPAINT);
    }
    SelectObject(dc, oldFont);
    if (bkBrush) {
        DeleteObject(bkBrush);
    }
}

// Row = top + y / height. Anything above the client or past the last row gives null with
// TVHT_NOWHERE. The x position is then tested from the label leftwards. Example: level 0 with no
// lines at root puts x0 at 0, so no point can fall in the button column.
TREEITEM* HitTest(HWND hwnd, Tree& t, POINT pt, UINT* flags) {
    std::vector<Row> rows = Rows(t);
    int h = ItemHeight(hwnd, t);
    *flags = TVHT_NOWHERE;
    if (pt.y < 0) {
        return nullptr;
    }
    size_t i = (size_t)(t.top + pt.y / h);
    if (i >= rows.size()) {
        return nullptr;
    }
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(t.font));
    RECT label = LabelRect(hwnd, t, rows[i], (int)i, dc);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int x0 = rows[i].level * t.indent + ((style & TVS_LINESATROOT) ? t.indent : 0);
    if (pt.x >= label.left && pt.x < label.right) {
        *flags = TVHT_ONITEMLABEL;
    } else if (pt.x >= label.right) {
        *flags = TVHT_ONITEMRIGHT;
    } else if (t.normal && pt.x >= x0) {
        *flags = TVHT_ONITEMICON;
    } else if (pt.x >= x0 - t.indent && pt.x < x0 && HasChildren(rows[i].item)) {
        *flags = TVHT_ONITEMBUTTON;
    } else {
        *flags = TVHT_ONITEMINDENT;
    }
    return rows[i].item;
}

// The info tip of the item under the pointer, through the tree's tooltip.
void TrackInfoTip(HWND hwnd, Tree& t, TREEITEM* it, const MSG& m) {
    if (!t.tooltip) {
        return;
    }
    if (it != t.hot) {
        t.hot = it;
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.hwnd = hwnd;
        ti.uId = 1;
        SendMessageW(t.tooltip, TTM_DELTOOLW, 0, (LPARAM)&ti);
        if (it && (GetWindowLongW(hwnd, GWL_STYLE) & TVS_INFOTIP)) {
            std::vector<wchar_t> buf(INFOTIPSIZE, 0);
            NMTVGETINFOTIPW nm{};
            nm.pszText = buf.data();
            nm.cchTextMax = INFOTIPSIZE;
            nm.hItem = it;
            nm.lParam = it->lParam;
            ctl::Notify(hwnd, &nm.hdr, TVN_GETINFOTIPW);
            // Whatever the owner wrote, the text ends inside the buffer.
            buf[INFOTIPSIZE - 1] = 0;
            // Text the owner put somewhere other than the offered buffer is ignored, which leaves
            // the item without a tip.
            t.tip = nm.pszText == buf.data() ? std::wstring(buf.data()) : L"";
            // The item may have been deleted by the TVN_GETINFOTIPW handler.
            if (Alive(t, it) && !t.tip.empty()) {
                std::vector<Row> rows = Rows(t);
                int r = RowOf(rows, it);
                int h = ItemHeight(hwnd, t);
                RECT client;
                GetClientRect(hwnd, &client);
                ti.rect = RECT{0, (r - t.top) * h, client.right, (r - t.top + 1) * h};
                ti.lpszText = (LPWSTR)t.tip.c_str();
                SendMessageW(t.tooltip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
            }
        }
    }
    SendMessageW(t.tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
}

void Scroll(HWND hwnd, Tree& t, int rows) {
    // No range check here; Changed clamps top through UpdateScroll, except while redrawing is off.
    t.top += rows;
    Changed(hwnd, t);
}

// Each item is written with ctl::Quote, with "*" after the selection. Children follow in brackets,
// and the brackets are prefixed with "+" when the parent is collapsed. Collapsed items are listed
// too. Callback text is fetched, which sends TVN_GETDISPINFOW.
void AppendDump(HWND hwnd, Tree& t, const TREEITEM* parent, std::string& out) {
    for (size_t i = 0; i < parent->children.size(); i++) {
        TREEITEM* c = parent->children[i];
        out += i ? "," : "";
        out += ctl::Quote(TextOf(hwnd, c));
        if (c == t.sel) {
            out += "*";
        }
        if (!c->children.empty()) {
            out += (c->state & TVIS_EXPANDED) ? "[" : "+[";
            AppendDump(hwnd, t, c, out);
            out += "]";
        }
    }
}

std::string Dump(HWND hwnd) {
    Tree* t = ctl::StateOf<Tree>(hwnd);
    if (!t) {
        return "";
    }
    std::string out = " items=[";
    AppendDump(hwnd, *t, &t->root, out);
    return out + "]";
}

// A nonzero reply to TVN_KEYDOWN stops the default handling. Up/Down move through the displayed
// rows and stop at the ends. With no selection (r = -1), both Up and Down select row 0. Right
// expands a collapsed item or enters its first child; Left collapses an expanded item or moves to
// its parent.
void KeyDown(HWND hwnd, Tree& t, WPARAM vk) {
    NMTVKEYDOWN kd{};
    kd.wVKey = (WORD)vk;
    if (ctl::Notify(hwnd, &kd.hdr, TVN_KEYDOWN)) {
        return;
    }
    std::vector<Row> rows = Rows(t);
    if (rows.empty()) {
        return;
    }
    int r = RowOf(rows, t.sel);
    TREEITEM* it = t.sel;
    switch (vk) {
        case VK_DOWN:
            Select(hwnd, t, rows[(size_t)std::min<int>(r + 1, (int)rows.size() - 1)].item, TVC_BYKEYBOARD);
            break;
        case VK_UP:
            Select(hwnd, t, rows[(size_t)std::max(r - 1, 0)].item, TVC_BYKEYBOARD);
            break;
        case VK_HOME:
            Select(hwnd, t, rows.front().item, TVC_BYKEYBOARD);
            break;
        case VK_END:
            Select(hwnd, t, rows.back().item, TVC_BYKEYBOARD);
            break;
        case VK_RIGHT:
            if (it && HasChildren(it)) {
                if (!(it->state & TVIS_EXPANDED)) {
                    Expand(hwnd, t, it, TVE_EXPAND, true, TVC_BYKEYBOARD);
                } else if (!it->children.empty()) {
                    Select(hwnd, t, it->children[0], TVC_BYKEYBOARD);
                }
            }
            break;
        case VK_LEFT:
            if (it && (it->state & TVIS_EXPANDED)) {
                Expand(hwnd, t, it, TVE_COLLAPSE, true, TVC_BYKEYBOARD);
            } else if (it && it->parent != &t.root) {
                Select(hwnd, t, it->parent, TVC_BYKEYBOARD);
            }
            break;
        case VK_RETURN: {
            NMHDR hdr{};
            ctl::Notify(hwnd, &hdr, NM_RETURN);
            break;
        }
        default:
            // Any other key, except Shift and Ctrl, selects the first row when nothing is
            // selected.
            if (r < 0 && vk != VK_SHIFT && vk != VK_CONTROL) {
                Select(hwnd, t, rows.front().item, TVC_BYKEYBOARD);
            }
            break;
    }
}

LRESULT Proc(HWND hwnd, Tree* tp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tree& t = *tp;
    switch (msg) {
        case WM_SETREDRAW:
            // Turning redrawing back on does the deferred scroll update and repaint once.
            t.redrawOff = !wParam;
            if (wParam) {
                Changed(hwnd, t);
            }
            return 0;
        case WM_CREATE:
            // The tree owns a tooltip unless TVS_NOTOOLTIPS is set. A 500 px maximum width lets
            // long tips wrap.
            if (!(GetWindowLongW(hwnd, GWL_STYLE) & TVS_NOTOOLTIPS)) {
                t.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, L"", WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0,
                                            hwnd, nullptr, nullptr, nullptr);
                SendMessageW(t.tooltip, TTM_SETMAXTIPWIDTH, 0, 500);
            }
            return 0;
        case WM_DESTROY:
            // Every item is deleted, each with a TVN_DELETEITEMW, before the tooltip goes.
            DeleteItem(hwnd, t, &t.root);
            if (t.tooltip) {
                DestroyWindow(t.tooltip);
                t.tooltip = nullptr;
            }
            return 0;
        case WM_SIZE:
            // A new height changes how many rows fit, and so the scroll range and top.
            UpdateScroll(hwnd, t);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, t, dc); });
            return 0;
        }
        case WM_SETFONT:
            t.font = (HFONT)wParam;
            Changed(hwnd, t);
            return 0;
        case WM_GETFONT:
            return (LRESULT)t.font;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            return ctl::FocusChanged(hwnd, msg);
        // Only hits on the item itself count as hot, so moving onto indent, button or blank space
        // clears the tip.
        case WM_MOUSEMOVE: {
            UINT flags;
            TREEITEM* it = HitTest(hwnd, t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
            MSG m{hwnd, msg, wParam, lParam, 0, {}};
            TrackInfoTip(hwnd, t, (flags & TVHT_ONITEM) ? it : nullptr, m);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            UINT flags;
            TREEITEM* it = HitTest(hwnd, t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
            if (t.tooltip) {
                MSG m{hwnd, msg, wParam, lParam, 0, {}};
                SendMessageW(t.tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
            }
            // The click is told before the selection moves (a parent reads
            // the item under the pointer and compares it with the old
            // selection), and a parent that handles it keeps the tree from
            // acting on it. Done the other way round, an item whose
            // selection opens a dialog opened it a second time for the same
            // click once that dialog ended.
            NMHDR hdr{};
            // IsWindow guards against a handler that destroyed the tree.
            if (ctl::Notify(hwnd, &hdr, NM_CLICK) || !IsWindow(hwnd)) {
                return 0;
            }
            // The hit test is redone because the handler may have changed or scrolled the tree,
            // leaving the first result stale. A click on the button toggles expansion; clicks in
            // the indent select nothing.
            it = HitTest(hwnd, t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
            if (it && (flags & TVHT_ONITEMBUTTON)) {
                Expand(hwnd, t, it, TVE_TOGGLE, true, TVC_BYMOUSE);
            } else if (it && (flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) {
                Select(hwnd, t, it, TVC_BYMOUSE);
            }
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            UINT flags;
            TREEITEM* it = HitTest(hwnd, t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
            NMHDR hdr{};
            // A parent that handles NM_DBLCLK stops the toggle; otherwise a double click on the
            // icon or label expands or collapses.
            if (!ctl::Notify(hwnd, &hdr, NM_DBLCLK) && it && (flags & TVHT_ONITEM)) {
                Expand(hwnd, t, it, TVE_TOGGLE, true, TVC_BYMOUSE);
            }
            return 0;
        }
        case WM_RBUTTONDOWN:
            SetFocus(hwnd);
            return 0;
        case WM_RBUTTONUP: {
            NMHDR hdr{};
            // When NM_RCLICK is not handled, WM_CONTEXTMENU is sent to the tree itself in screen
            // coordinates and goes to DefWindowProcW through the default case.
            if (!ctl::Notify(hwnd, &hdr, NM_RCLICK)) {
                POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ClientToScreen(hwnd, &pt);
                SendMessageW(hwnd, WM_CONTEXTMENU, (WPARAM)hwnd, MAKELPARAM(pt.x, pt.y));
            }
            return 0;
        }
        case WM_KEYDOWN:
            KeyDown(hwnd, t, wParam);
            return 0;
        case WM_MOUSEWHEEL: {
            // Rows per notch come from the system setting, and -1 there means a page. Example:
            // delta 240 with 3 lines scrolls up 6 rows. Deltas under WHEEL_DELTA give 0 notches.
            UINT lines = 3;
            SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
            int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            int step = lines == (UINT)-1 ? VisibleCount(hwnd, t) : (int)lines;
            Scroll(hwnd, t, -notches * step);
            return 0;
        }
        case WM_VSCROLL: {
            int page = VisibleCount(hwnd, t);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    Scroll(hwnd, t, -1);
                    break;
                case SB_LINEDOWN:
                    Scroll(hwnd, t, 1);
                    break;
                case SB_PAGEUP:
                    Scroll(hwnd, t, -page);
                    break;
                case SB_PAGEDOWN:
                    Scroll(hwnd, t, page);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The thumb position comes from the 16-bit high word; Changed clamps it.
                    t.top = HIWORD(wParam);
                    Changed(hwnd, t);
                    break;
                default:
                    break;
            }
            return 0;
        }
        case TVM_INSERTITEMW: {
            const TVINSERTSTRUCTW* in = (const TVINSERTSTRUCTW*)lParam;
            // A null struct returns 0. Otherwise Changed runs even when Insert failed, and the
            // handle or null is returned.
            if (!in) {
                return 0;
            }
            TREEITEM* it = Insert(hwnd, t, in);
            Changed(hwnd, t);
            return (LRESULT)it;
        }
        case TVM_DELETEITEM: {
            HTREEITEM it = (HTREEITEM)lParam;
            // Null or TVI_ROOT empties the tree; an unknown handle returns FALSE and nothing
            // changes.
            if (!it || it == TVI_ROOT) {
                DeleteItem(hwnd, t, &t.root);
            } else if (Alive(t, it)) {
                DeleteItem(hwnd, t, it);
            } else {
                return FALSE;
            }
            Changed(hwnd, t);
            return TRUE;
        }
        case TVM_EXPAND: {
            HTREEITEM it = (HTREEITEM)lParam;
            if (!Alive(t, it)) {
                return FALSE;
            }
            // Program expansion sends no TVN_ITEMEXPANDING/EXPANDED and cannot be vetoed.
            return Expand(hwnd, t, it, (UINT)wParam, false, TVC_UNKNOWN);
        }
        case TVM_GETITEMRECT: {
            RECT* rc = (RECT*)lParam;
            if (!rc) {
                return FALSE;
            }
            HTREEITEM it;
            std::memcpy(&it, rc, sizeof it);  // the item comes in the rectangle's first bytes
            std::vector<Row> rows = Rows(t);
            // Items hidden under collapsed ancestors return FALSE. A nonzero wParam asks for the
            // label rectangle, zero for the full row. Rows scrolled above top get negative
            // coordinates.
            int r = Alive(t, it) ? RowOf(rows, it) : -1;
            if (r < 0) {
                return FALSE;
            }
            int h = ItemHeight(hwnd, t);
            if (wParam) {
                HDC dc = GetDC(hwnd);
                HGDIOBJ old = SelectObject(dc, ctl::FontOr(t.font));
                *rc = LabelRect(hwnd, t, rows[(size_t)r], r, dc);
                SelectObject(dc, old);
                ReleaseDC(hwnd, dc);
            } else {
                RECT client;
                GetClientRect(hwnd, &client);
                *rc = RECT{0, (r - t.top) * h, client.right, (r - t.top + 1) * h};
            }
            return TRUE;
        }
        case TVM_GETCOUNT:
            // Counts every item, expanded or not.
            return (LRESULT)t.live.size();
        case TVM_GETINDENT:
            return t.indent;
        case TVM_SETINDENT:
            // Indent is at least 4.
            t.indent = std::max<int>((int)wParam, 4);
            Changed(hwnd, t);
            return 0;
        case TVM_GETIMAGELIST:
            return (LRESULT)(wParam == TVSIL_STATE ? t.state : t.normal);
        case TVM_SETIMAGELIST: {
            // Either list is replaced; the previous handle is returned.
            HIMAGELIST& slot = wParam == TVSIL_STATE ? t.state : t.normal;
            HIMAGELIST old = slot;
            slot = (HIMAGELIST)lParam;
            Changed(hwnd, t);
            return (LRESULT)old;
        }
        case TVM_GETNEXTITEM:
            return (LRESULT)NextItem(hwnd, t, (UINT)wParam, (HTREEITEM)lParam);
        case TVM_SELECTITEM: {
            HTREEITEM it = (HTREEITEM)lParam;
            // A null handle is allowed: it clears the caret or drop highlight. Only the low byte
            // of wParam picks the target.
            if (it && !Alive(t, it)) {
                return FALSE;
            }
            switch (wParam & 0xFF) {
                case TVGN_CARET:
                    return Select(hwnd, t, it, TVC_UNKNOWN);
                case TVGN_DROPHILITE:
                    t.drop = it;
                    InvalidateRect(hwnd, nullptr, TRUE);
                    return TRUE;
                case TVGN_FIRSTVISIBLE: {
                    if (!it) {
                        return FALSE;
                    }
                    // The item's ancestors are expanded, then its row is put at top, which Changed
                    // clamps when too few rows follow.
                    EnsureVisible(hwnd, t, it);
                    t.top = RowOf(Rows(t), it);
                    Changed(hwnd, t);
                    return TRUE;
                }
                default:
                    return FALSE;
            }
        }
        case TVM_GETITEMW:
        case TVM_SETITEMW: {
            TVITEMW* in = (TVITEMW*)lParam;
            if (!in || !Alive(t, in->hItem)) {
                return FALSE;
            }
            TREEITEM* it = in->hItem;
            // Setting applies only the masked fields and repaints; the scroll range is not
            // recomputed here.
            if (msg == TVM_SETITEMW) {
                ApplyItem(it, *in);
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            if ((in->mask & TVIF_TEXT) && in->pszText && in->cchTextMax > 0) {
                std::wstring text = TextOf(hwnd, it);
                // Text is truncated to cchTextMax - 1 characters and always terminated.
                size_t n = std::min<size_t>(text.size(), (size_t)in->cchTextMax - 1);
                text.copy(in->pszText, n);
                in->pszText[n] = 0;
            }
            if (in->mask & TVIF_IMAGE) {
                in->iImage = it->image;
            }
            if (in->mask & TVIF_SELECTEDIMAGE) {
                in->iSelectedImage = it->selImage;
            }
            if (in->mask & TVIF_PARAM) {
                in->lParam = it->lParam;
            }
            if (in->mask & TVIF_CHILDREN) {
                // Reports the explicit count when positive, otherwise the number of children, or 0
                // when HasChildren says none.
                in->cChildren = HasChildren(it) ? (it->cChildren > 0 ? it->cChildren : (int)it->children.size()) : 0;
            }
            if (in->mask & TVIF_STATE) {
                // A zero stateMask returns all 16 state bits.
                in->state = it->state & (in->stateMask ? in->stateMask : 0xFFFF);
            }
            return TRUE;
        }
        case TVM_GETITEMSTATE: {
            HTREEITEM it = (HTREEITEM)wParam;
            // Unknown handles give 0; otherwise the state is masked by lParam.
            return Alive(t, it) ? (LRESULT)(it->state & (UINT)lParam) : 0;
        }
        case TVM_HITTEST: {
            TVHITTESTINFO* hi = (TVHITTESTINFO*)lParam;
            if (!hi) {
                return 0;
            }
            // Fills hItem and flags in the caller's struct and returns the item.
            hi->hItem = HitTest(hwnd, t, hi->pt, &hi->flags);
            return (LRESULT)hi->hItem;
        }
        case TVM_ENSUREVISIBLE: {
            HTREEITEM it = (HTREEITEM)lParam;
            if (!Alive(t, it)) {
                return FALSE;
            }
            EnsureVisible(hwnd, t, it);
            return TRUE;
        }
        case TVM_GETVISIBLECOUNT:
            return VisibleCount(hwnd, t);
        case TVM_SETITEMHEIGHT: {
            // Returns the previous effective height. wParam is read as a signed short, so 0 or a
            // negative value such as -1 restores the font-based height.
            int old = ItemHeight(hwnd, t);
            t.itemHeight = (int)(short)wParam;
            Changed(hwnd, t);
            return old;
        }
        case TVM_GETITEMHEIGHT:
            return ItemHeight(hwnd, t);
        case TVM_SETBKCOLOR:
        case TVM_SETTEXTCOLOR: {
            COLORREF& slot = msg == TVM_SETBKCOLOR ? t.bk : t.fg;
            COLORREF old = slot;
            // -1 selects the system colour. The old colour is returned, or -1 when the system
            // colour was in use.
            slot = (COLORREF)lParam == (COLORREF)-1 ? CLR_NONE : (COLORREF)lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return (LRESULT)(old == CLR_NONE ? (COLORREF)-1 : old);
        }
        case TVM_GETTOOLTIPS:
            return (LRESULT)t.tooltip;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void ctl::RegisterTreeView() {
    // Registers the class with per-window Tree state and a dumper that writes the item hierarchy.
    RegisterControlClass(WC_TREEVIEWW, StateWndProc<Tree, Proc>);
    drv::RegisterControlDumper(WC_TREEVIEWW, Dump);
}
