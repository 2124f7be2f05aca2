// Toolbars: a row of image/text buttons (push, check, check group,
// drop-down), separators that may host child windows at a set width, hot
// tracking, custom draw and tooltips.
#include "comctl_common.h"

#include "win/resource.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One button or separator. For a separator with cx 0, a positive image is used as its width.
// Layout sets rc, and a hidden button gets an empty one at the current x.
struct Button {
    int image = 0;
    int id = 0;
    // state holds TBSTATE_* bits and style holds BTNS_* bits, both a byte wide as in TBBUTTON.
    BYTE state = 0;
    BYTE style = 0;
    DWORD_PTR data = 0;
    std::wstring text;
    int cx = 0;  // set width (TBIF_SIZE), 0: from the contents
    RECT rc{};
};

// Per-control state. hot and pressed are button indices or -1; pressed is set only while the left
// button is held on a button with the mouse captured. lists[0] decides whether images exist at
// all, while the hot and disabled lists only swap in at draw time.
struct Toolbar {
    std::vector<Button> buttons;
    HIMAGELIST lists[3] = {};  // normal, hot, disabled
    DWORD exStyle = 0;
    int hot = -1;
    int pressed = -1;
    bool leaveAsked = false;  // TrackMouseEvent(TME_LEAVE) waits for the pointer to go
    HWND tooltip = nullptr;
    HFONT font = nullptr;
    // Image size used for layout. Each Layout replaces it with the normal list's icon size once
    // that list is set.
    SIZE bitmap{16, 15};
    SIZE buttonSize{0, 0};  // TB_SETBUTTONSIZE, 0: from the contents
    // Outputs of the last Layout, read by TB_AUTOSIZE, TB_GETBUTTONSIZE, TB_GETMAXSIZE and
    // TB_GETIDEALSIZE.
    int rowHeight = 22;
    int totalWidth = 0;
};

// Width added for a drop-down arrow, and also the width of the arrow's hit zone at a split
// button's right edge.
const int kArrowWidth = 14;
// Padding added to every measured button width, and to the image height for the minimum row
// height.
const int kPad = 7;

bool IsSep(const Button& b) {
    return (b.style & BTNS_SEP) != 0;
}

// With TBSTYLE_EX_MIXEDBUTTONS only buttons marked BTNS_SHOWTEXT show text; otherwise any button
// with nonempty text does.
bool ShowsText(const Toolbar& tb, const Button& b) {
    if (b.text.empty()) {
        return false;
    }
    return !(tb.exStyle & TBSTYLE_EX_MIXEDBUTTONS) || (b.style & BTNS_SHOWTEXT);
}

bool HasImage(const Toolbar& tb, const Button& b) {
    // Needs the normal image list; a hot or disabled list alone draws no image.
    return tb.lists[0] && b.image >= 0 && b.image != I_IMAGENONE;
}

bool HasArrow(const Toolbar& tb, const Button& b) {
    // A whole drop-down always gets an arrow; a split BTNS_DROPDOWN gets one only with
    // TBSTYLE_EX_DRAWDDARROWS.
    return (b.style & BTNS_WHOLEDROPDOWN) || ((b.style & BTNS_DROPDOWN) && (tb.exStyle & TBSTYLE_EX_DRAWDDARROWS));
}

// Two passes. The first finds one row height for all buttons from the image height, any shown text
// and TB_SETBUTTONSIZE. The second lays the buttons out left to right and sums totalWidth. The
// tooltip's tools are then moved to the new rectangles.
void Layout(HWND hwnd, Toolbar& tb) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(tb.font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    bool list = (GetWindowLongW(hwnd, GWL_STYLE) & TBSTYLE_LIST) != 0;
    int imageH = tb.lists[0] ? tb.bitmap.cy : 0;
    if (tb.lists[0]) {
        int cx, cy;
        ImageList_GetIconSize(tb.lists[0], &cx, &cy);
        tb.bitmap = SIZE{cx, cy};
        imageH = cy;
    }
    // Height example with 16-pixel images and tmHeight 16: max(16 + 7, 22) = 23. One non-list
    // button with text raises it to 16 + 16 + 10 = 42.
    int height = std::max<int>(imageH + kPad, 22);
    for (const Button& b : tb.buttons) {
        if (ShowsText(tb, b)) {
            height = std::max<int>(height, list ? tm.tmHeight + 8 : imageH + tm.tmHeight + 10);
        }
    }
    if (tb.buttonSize.cy > 0) {
        height = std::max<int>(height, tb.buttonSize.cy);
    }
    tb.rowHeight = height;
    int x = 0;
    for (Button& b : tb.buttons) {
        if (b.state & TBSTATE_HIDDEN) {
            b.rc = RECT{x, 0, x, 0};
            continue;
        }
        int w;
        if (IsSep(b)) {
            // Separator width: cx if set, else a positive image value, else 8.
            w = b.cx ? b.cx : (b.image > 0 ? b.image : 8);
        } else if (b.cx) {
            w = b.cx;
        } else {
            int textW = ShowsText(tb, b) ? ctl::TextSize(dc, b.text).cx : 0;
            int imageW = HasImage(tb, b) ? tb.bitmap.cx : 0;
            if (list || (b.style & BTNS_AUTOSIZE)) {
                // List or autosize buttons put the image beside the text. With a 16-pixel image
                // and 40-pixel text: 16 + 40 + 7 + 4 + 6 = 73. Otherwise they are stacked: max(16,
                // 40) + 7 + 6 = 53.
                w = imageW + textW + kPad + (imageW && textW ? 4 : 0) + (textW ? 6 : 0);
            } else {
                w = std::max(imageW, textW) + kPad + (textW ? 6 : 0);
            }
            // The TB_SETBUTTONSIZE width is only a minimum and is ignored for BTNS_AUTOSIZE; the
            // arrow width is added after it.
            if (!(b.style & BTNS_AUTOSIZE) && tb.buttonSize.cx > 0) {
                w = std::max<int>(w, tb.buttonSize.cx);
            }
            if (HasArrow(tb, b)) {
                w += kArrowWidth;
            }
        }
        b.rc = RECT{x, 0, x + w, height};
        x += w;
    }
    tb.totalWidth = x;
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    // Tools of the tooltip follow the buttons.
    if (tb.tooltip) {
        for (const Button& b : tb.buttons) {
            TTTOOLINFOW ti{};
            ti.cbSize = sizeof(ti);
            ti.hwnd = hwnd;
            ti.uId = (UINT_PTR)b.id;
            ti.rect = b.rc;
            if (IsSep(b)) {
                continue;
            }
            // Tools are keyed by command id. When TTM_NEWTOOLRECTW returns zero, the tool is added
            // with LPSTR_TEXTCALLBACKW, so its text is requested through TTN_GETDISPINFOW, which
            // WM_NOTIFY below answers.
            if (!SendMessageW(tb.tooltip, TTM_NEWTOOLRECTW, 0, (LPARAM)&ti)) {
                ti.lpszText = LPSTR_TEXTCALLBACKW;
                SendMessageW(tb.tooltip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
            }
        }
    }
}

// Returns the first index with this command id, or -1. With duplicate ids, every id-based message
// reaches only the first of them.
int IndexOfCommand(const Toolbar& tb, int id) {
    for (size_t i = 0; i < tb.buttons.size(); i++) {
        if (tb.buttons[i].id == id) {
            return (int)i;
        }
    }
    return -1;
}

int HitTest(const Toolbar& tb, POINT pt) {
    for (size_t i = 0; i < tb.buttons.size(); i++) {
        const Button& b = tb.buttons[i];
        if (!(b.state & TBSTATE_HIDDEN) && PtInRect(&b.rc, pt)) {
            return (int)i;
        }
    }
    return -1;
}

// Used for any change that can move or resize buttons.
void Relayout(HWND hwnd, Toolbar& tb) {
    Layout(hwnd, tb);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Separators and out-of-range indices become -1 before the comparison.
void SetHot(HWND hwnd, Toolbar& tb, int index, DWORD reason) {
    if (index >= 0 && ((size_t)index >= tb.buttons.size() || IsSep(tb.buttons[(size_t)index]))) {
        index = -1;
    }
    if (index == tb.hot) {
        return;
    }
    NMTBHOTITEM nm{};
    nm.idOld = tb.hot >= 0 ? tb.buttons[(size_t)tb.hot].id : 0;
    nm.idNew = index >= 0 ? tb.buttons[(size_t)index].id : 0;
    // Example: the pointer moves from no button onto id 5, giving idOld 0, idNew 5, and flags
    // HICF_MOUSE | HICF_ENTERING.
    nm.dwFlags = reason | (tb.hot < 0 ? HICF_ENTERING : 0) | (index < 0 ? HICF_LEAVING : 0);
    // A nonzero result for TBN_HOTITEMCHANGE stops the change.
    if (ctl::Notify(hwnd, &nm.hdr, TBN_HOTITEMCHANGE)) {
        return;  // the parent keeps the old hot item
    }
    tb.hot = index;
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Turns a button's TBSTATE bits, and whether it is hot, into the CDIS_* flags for custom draw.
UINT ItemState(const Toolbar& tb, size_t i) {
    const Button& b = tb.buttons[i];
    UINT s = 0;
    if (b.state & TBSTATE_PRESSED) {
        s |= CDIS_SELECTED;
    }
    if (b.state & TBSTATE_CHECKED) {
        s |= CDIS_CHECKED;
    }
    if (!(b.state & TBSTATE_ENABLED)) {
        s |= CDIS_DISABLED;
    }
    if (b.state & TBSTATE_INDETERMINATE) {
        s |= CDIS_INDETERMINATE;
    }
    if ((int)i == tb.hot) {
        s |= CDIS_HOT;
    }
    return s;
}

// Draws one button with the colours in cd. Paint passes each item's copy after CDDS_ITEMPREPAINT,
// so its clrText sets the text and arrow colour. A separator is a one-pixel vertical shadow line
// at its centre, inset 3 pixels top and bottom.
void DrawButton(HWND hwnd, const Toolbar& tb, HDC dc, size_t i, const NMTBCUSTOMDRAW& cd) {
    const Button& b = tb.buttons[i];
    RECT rc = b.rc;
    if (IsSep(b)) {
        RECT line{(rc.left + rc.right) / 2, rc.top + 3, (rc.left + rc.right) / 2 + 1, rc.bottom - 3};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
        return;
    }
    bool enabled = (b.state & TBSTATE_ENABLED) != 0;
    bool down = (b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
    // Only pressed, checked or enabled hot buttons get a filled, framed background; the rest show
    // the face that WM_ERASEBKGND filled.
    if (down || ((int)i == tb.hot && enabled)) {
        FillRect(dc, &rc, GetSysColorBrush(down ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT));
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    bool list = (GetWindowLongW(hwnd, GWL_STYLE) & TBSTYLE_LIST) != 0;
    RECT content = rc;
    if (HasArrow(tb, b)) {
        content.right -= kArrowWidth;
        // The arrow is a small filled triangle centred in the kArrowWidth strip. Its brush is made
        // for each draw and deleted once it is deselected.
        int ax = content.right + kArrowWidth / 2, ay = (rc.top + rc.bottom) / 2;
        HBRUSH brush = CreateSolidBrush(enabled ? cd.clrText : GetSysColor(COLOR_GRAYTEXT));
        HGDIOBJ ob = SelectObject(dc, brush);
        HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
        POINT tri[3] = {{ax - 3, ay - 1}, {ax + 4, ay - 1}, {ax, ay + 3}};
        Polygon(dc, tri, 3);
        SelectObject(dc, op);
        SelectObject(dc, ob);
        DeleteObject(brush);
    }
    // The image and text of a down button shift one pixel right and down.
    int offset = down ? 1 : 0;
    int textLeft = content.left + 4;
    if (HasImage(tb, b)) {
        HIMAGELIST il = tb.lists[0];
        UINT style = ILD_TRANSPARENT;
        // A disabled button uses the disabled list when there is one, else the normal image at 50%
        // blend. The hot list is used only for an enabled hot button.
        if (!enabled) {
            if (tb.lists[2]) {
                il = tb.lists[2];
            } else {
                style |= ILD_BLEND50;
            }
        } else if ((int)i == tb.hot && tb.lists[1]) {
            il = tb.lists[1];
        }
        // In list style the image sits at the left; otherwise it is centred horizontally, at
        // rc.top + 3 when text goes below it.
        int x = list ? content.left + 4 : content.left + (content.right - content.left - tb.bitmap.cx) / 2;
        int y = list || !ShowsText(tb, b) ? (rc.top + rc.bottom - tb.bitmap.cy) / 2 : rc.top + 3;
        ImageList_Draw(il, b.image, dc, x + offset, y + offset, style);
        textLeft = x + tb.bitmap.cx + 4;
    }
    if (ShowsText(tb, b)) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, enabled ? cd.clrText : GetSysColor(COLOR_GRAYTEXT));
        RECT tr = content;
        UINT fmt = DT_SINGLELINE | DT_VCENTER | ((b.style & BTNS_NOPREFIX) ? DT_NOPREFIX : 0);
        // The text goes beside the image in list style, centred when there is no image, or centred
        // below the image otherwise.
        if (list || !HasImage(tb, b)) {
            tr.left = HasImage(tb, b) ? textLeft : content.left;
            fmt |= HasImage(tb, b) ? DT_LEFT : DT_CENTER;
        } else {
            tr.top = rc.top + 3 + tb.bitmap.cy;
            fmt |= DT_CENTER;
        }
        OffsetRect(&tr, offset, offset);
        DrawTextW(dc, b.text.c_str(), (int)b.text.size(), &tr, fmt);
    }
}

// One custom-draw cycle: CDDS_PREPAINT for the whole control. Unless that returns
// CDRF_SKIPDEFAULT, each visible button follows. CDDS_ITEMPREPAINT is sent only for non-separators
// when CDRF_NOTIFYITEMDRAW was returned. CDDS_ITEMPOSTPAINT and CDDS_POSTPAINT are sent only when
// requested.
void Paint(HWND hwnd, Toolbar& tb, HDC dc) {
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(tb.font));
    NMTBCUSTOMDRAW cd{};
    cd.nmcd.hdc = dc;
    GetClientRect(hwnd, &cd.nmcd.rc);
    cd.clrText = GetSysColor(COLOR_BTNTEXT);
    cd.clrBtnFace = GetSysColor(COLOR_BTNFACE);
    cd.clrBtnHighlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    cd.clrHighlightHotTrack = GetSysColor(COLOR_HIGHLIGHT);
    cd.nStringBkMode = TRANSPARENT;
    LRESULT r = ctl::CustomDraw(hwnd, &cd.nmcd, CDDS_PREPAINT);
    if (!(r & CDRF_SKIPDEFAULT)) {
        for (size_t i = 0; i < tb.buttons.size(); i++) {
            const Button& b = tb.buttons[i];
            if (b.state & TBSTATE_HIDDEN) {
                continue;
            }
            // Each item starts from the control-level colours, so a change the parent makes for
            // one item does not carry over to the next.
            NMTBCUSTOMDRAW item = cd;
            item.nmcd.rc = b.rc;
            item.nmcd.dwItemSpec = (DWORD_PTR)b.id;
            item.nmcd.uItemState = ItemState(tb, i);
            item.nmcd.lItemlParam = (LPARAM)b.data;
            item.rcText = b.rc;
            LRESULT ri = CDRF_DODEFAULT;
            if ((r & CDRF_NOTIFYITEMDRAW) && !IsSep(b)) {
                ri = ctl::CustomDraw(hwnd, &item.nmcd, CDDS_ITEMPREPAINT);
            }
            if (!(ri & CDRF_SKIPDEFAULT)) {
                DrawButton(hwnd, tb, dc, i, item);
            }
            if (ri & CDRF_NOTIFYPOSTPAINT) {
                ctl::CustomDraw(hwnd, &item.nmcd, CDDS_ITEMPOSTPAINT);
            }
        }
    }
    if (r & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwItemSpec = 0;
        ctl::CustomDraw(hwnd, &cd.nmcd, CDDS_POSTPAINT);
    }
    SelectObject(dc, oldFont);
}

// The index must be valid. An unchanged state does nothing.
void SetState(HWND hwnd, Toolbar& tb, int index, BYTE state) {
    Button& b = tb.buttons[(size_t)index];
    if (b.state == state) {
        return;  // nothing to draw again
    }
    // XOR picks out the changed bits. Only a change in TBSTATE_HIDDEN moves other buttons, so only
    // then is everything laid out again.
    bool sizeChange = (b.state ^ state) & TBSTATE_HIDDEN;
    b.state = state;
    if (sizeChange) {
        Relayout(hwnd, tb);
    } else {
        InvalidateRect(hwnd, &b.rc, TRUE);
    }
}

// The index must be valid. A check button toggles, or in a check group it becomes the one checked.
// The parent then gets WM_COMMAND with the button's command id, even for a plain push button.
void Click(HWND hwnd, Toolbar& tb, int index) {
    Button& b = tb.buttons[(size_t)index];
    if (b.style & BTNS_CHECK) {
        if ((b.style & BTNS_GROUP) == BTNS_GROUP) {
            // A check group: this one down, the rest of its run of group
            // buttons up.
            size_t from = (size_t)index, to = (size_t)index;
            // The run spreads both ways over adjacent BTNS_CHECKGROUP buttons, and any other
            // button or separator ends it. With a group at 2..4, clicking 3 unchecks 2 to 4, then
            // checks 3.
            while (from > 0 && (tb.buttons[from - 1].style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
                from--;
            }
            while (to + 1 < tb.buttons.size() && (tb.buttons[to + 1].style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
                to++;
            }
            for (size_t k = from; k <= to; k++) {
                tb.buttons[k].state &= (BYTE)~TBSTATE_CHECKED;
            }
            b.state |= TBSTATE_CHECKED;
        } else {
            b.state ^= TBSTATE_CHECKED;
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    int id = b.id;
    SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(id, 0), (LPARAM)hwnd);
}

// iString points into the button's own string, so it stays valid only while that text is unchanged
// and the button is not moved or erased.
void FillButton(const Button& b, TBBUTTON* out) {
    *out = TBBUTTON{};
    // A separator with a set width reports that width through iBitmap.
    out->iBitmap = IsSep(b) && b.cx ? b.cx : b.image;
    out->idCommand = b.id;
    out->fsState = b.state;
    out->fsStyle = b.style;
    out->dwData = b.data;
    out->iString = (INT_PTR)b.text.c_str();
}

// Builds a Button from a TBBUTTON; cx stays 0, so the width comes from the contents.
Button FromTB(const TBBUTTON& in) {
    Button b;
    b.image = in.iBitmap;
    b.id = in.idCommand;
    b.state = in.fsState;
    b.style = in.fsStyle;
    b.data = in.dwData;
    // Text pointers only (string pool indices are small numbers).
    if (in.iString && !IS_INTRESOURCE(in.iString) && in.iString != -1) {
        b.text = (const wchar_t*)in.iString;
    }
    return b;
}

// Gets or sets one button, found by index with TBIF_BYINDEX or else by command id. A wrong cbSize
// or a missing button returns -1. A set lays out again and returns TRUE; a get returns the index.
LRESULT ButtonInfo(HWND hwnd, Toolbar& tb, WPARAM wParam, TBBUTTONINFOW* info, bool set) {
    if (!info || info->cbSize != sizeof(TBBUTTONINFOW)) {
        return -1;
    }
    int index = (info->dwMask & TBIF_BYINDEX) ? (int)wParam : IndexOfCommand(tb, (int)wParam);
    if (index < 0 || (size_t)index >= tb.buttons.size()) {
        return -1;
    }
    Button& b = tb.buttons[(size_t)index];
    DWORD m = info->dwMask;
    if (set) {
        if (m & TBIF_COMMAND) {
            b.id = info->idCommand;
        }
        if (m & TBIF_IMAGE) {
            b.image = info->iImage;
        }
        if (m & TBIF_STATE) {
            b.state = info->fsState;
        }
        if (m & TBIF_STYLE) {
            b.style = info->fsStyle;
        }
        if (m & TBIF_LPARAM) {
            b.data = info->lParam;
        }
        if (m & TBIF_SIZE) {
            b.cx = info->cx;
        }
        if (m & TBIF_TEXT) {
            b.text = info->pszText && info->pszText != LPSTR_TEXTCALLBACKW ? info->pszText : L"";
        }
        Relayout(hwnd, tb);
        return TRUE;
    }
    if (m & TBIF_COMMAND) {
        info->idCommand = b.id;
    }
    if (m & TBIF_IMAGE) {
        info->iImage = b.image;
    }
    if (m & TBIF_STATE) {
        info->fsState = b.state;
    }
    if (m & TBIF_STYLE) {
        info->fsStyle = b.style;
    }
    if (m & TBIF_LPARAM) {
        info->lParam = b.data;
    }
    if (m & TBIF_SIZE) {
        // Reports the laid-out width, not the stored cx.
        info->cx = (WORD)(b.rc.right - b.rc.left);
    }
    if ((m & TBIF_TEXT) && info->pszText && info->cchText > 0) {
        size_t n = std::min<size_t>(b.text.size(), (size_t)info->cchText - 1);
        b.text.copy(info->pszText, n);
        info->pszText[n] = 0;
    }
    return index;
}

// Fits the height to rowHeight. By default the toolbar spans the parent's client width, at the top
// or at the bottom with CCS_BOTTOM. CCS_NOPARENTALIGN keeps its position and width. CCS_NORESIZE
// leaves it alone.
void AutoSize(HWND hwnd, Toolbar& tb) {
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    HWND parent = GetParent(hwnd);
    // Converts the window rectangle from screen to parent client coordinates; only its width is
    // used.
    MapWindowPoints(nullptr, parent, (POINT*)&rc, 2);
    int width = rc.right - rc.left;
    if (!(style & (CCS_NORESIZE | CCS_NOPARENTALIGN)) && parent) {
        RECT pc;
        GetClientRect(parent, &pc);
        // CCS_BOTTOM shares a bit with CCS_TOP, so every one of its bits must be present.
        SetWindowPos(hwnd, nullptr, 0, (style & CCS_BOTTOM) == CCS_BOTTOM ? pc.bottom - tb.rowHeight : 0, pc.right,
                     tb.rowHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (!(style & CCS_NORESIZE)) {
        SetWindowPos(hwnd, nullptr, 0, 0, width, tb.rowHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Debug text: the hot index and, for each button, its id with state tags and quoted text, or
// "sep".
std::string Dump(HWND hwnd) {
    Toolbar* tb = ctl::StateOf<Toolbar>(hwnd);
    if (!tb) {
        return "";
    }
    std::string out = " hot=" + std::to_string(tb->hot) + " buttons=[";
    for (size_t i = 0; i < tb->buttons.size(); i++) {
        const Button& b = tb->buttons[i];
        if (i) {
            out += ",";
        }
        if (IsSep(b)) {
            out += "sep";
            continue;
        }
        out += std::to_string(b.id);
        if (!(b.state & TBSTATE_ENABLED)) {
            out += ":disabled";
        }
        if (b.state & TBSTATE_CHECKED) {
            out += ":checked";
        }
        if (b.state & TBSTATE_PRESSED) {
            out += ":pressed";
        }
        if (b.state & TBSTATE_HIDDEN) {
            out += ":hidden";
        }
        if (!b.text.empty()) {
            out += ":" + ctl::Quote(b.text);
        }
    }
    return out + "]";
}

// Handles one toolbar's messages, given its Toolbar state; anything not listed goes to
// DefWindowProcW.
LRESULT Proc(HWND hwnd, Toolbar* tbp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Toolbar& tb = *tbp;
    switch (msg) {
        case WM_CREATE:
            if (GetWindowLongW(hwnd, GWL_STYLE) & TBSTYLE_TOOLTIPS) {
                // The tooltip is created only with TBSTYLE_TOOLTIPS. The Layout right after adds a
                // tool for each button.
                tb.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, L"", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                                             hwnd, nullptr, nullptr, nullptr);
            }
            Layout(hwnd, tb);
            return 0;
        case WM_DESTROY:
            if (tb.tooltip) {
                DestroyWindow(tb.tooltip);
                tb.tooltip = nullptr;
            }
            return 0;
        case WM_ERASEBKGND: {
            RECT rc;
            GetClientRect(hwnd, &rc);
            // Fills the whole client with the button face; Paint draws only over button
            // rectangles.
            FillRect((HDC)wParam, &rc, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, tb, dc); });
            return 0;
        }
        case WM_SETFONT:
            tb.font = (HFONT)wParam;
            Relayout(hwnd, tb);
            return 0;
        case WM_GETFONT:
            return (LRESULT)tb.font;
        case WM_MOUSEMOVE: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (tb.tooltip) {
                // Mouse messages are relayed so the tooltip sees pointer movement and clicks over
                // the tools.
                MSG m{hwnd, msg, wParam, lParam, 0, {}};
                SendMessageW(tb.tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
            }
            if (!tb.leaveAsked) {
                // The hot item follows the pointer until it leaves the
                // toolbar (for a hosted child window too).
                TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
                // leaveAsked stays false if TrackMouseEvent fails, so the request is repeated on
                // the next move.
                tb.leaveAsked = TrackMouseEvent(&tme) != FALSE;
            }
            // While a button is pressed, the hot item stays where it was.
            if (tb.pressed < 0) {
                SetHot(hwnd, tb, HitTest(tb, pt), HICF_MOUSE);
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            // A pressed button keeps the capture, so its leave comes once it
            // is released.
            tb.leaveAsked = false;
            if (tb.pressed < 0) {
                SetHot(hwnd, tb, -1, HICF_MOUSE);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (tb.tooltip) {
                MSG m{hwnd, msg, wParam, lParam, 0, {}};
                SendMessageW(tb.tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
            }
            int i = HitTest(tb, pt);
            // Misses, separators and disabled buttons take no press and no capture.
            if (i < 0 || IsSep(tb.buttons[(size_t)i]) || !(tb.buttons[(size_t)i].state & TBSTATE_ENABLED)) {
                return 0;
            }
            Button& b = tb.buttons[(size_t)i];
            // The arrow zone is the whole button for BTNS_WHOLEDROPDOWN, or when arrows are not
            // drawn separately. Otherwise it is the right kArrowWidth pixels: with rc.right 100, x
            // from 86 up.
            bool onArrow = (b.style & BTNS_DROPDOWN) &&
                           ((b.style & BTNS_WHOLEDROPDOWN) || !(tb.exStyle & TBSTYLE_EX_DRAWDDARROWS) ||
                            pt.x >= b.rc.right - kArrowWidth);
            if (onArrow) {
                b.state |= TBSTATE_PRESSED;
                InvalidateRect(hwnd, &b.rc, TRUE);
                // Paints the pressed look now, before TBN_DROPDOWN goes out and its handler runs.
                UpdateWindow(hwnd);
                NMTOOLBARW nm{};
                nm.iItem = b.id;
                FillButton(b, &nm.tbButton);
                nm.rcButton = b.rc;
                int id = b.id;
                LRESULT r = ctl::Notify(hwnd, &nm.hdr, TBN_DROPDOWN);
                // The handler may have changed the buttons, so the index is found again by command
                // id. A button that is gone ends the press.
                int now = IndexOfCommand(tb, id);
                // Only TBDDRET_TREATPRESSED goes on as a normal press; any other result clears the
                // pressed state.
                if (r != TBDDRET_TREATPRESSED) {
                    if (now >= 0) {
                        tb.buttons[(size_t)now].state &= (BYTE)~TBSTATE_PRESSED;
                        InvalidateRect(hwnd, nullptr, TRUE);
                    }
                    return 0;
                }
                i = now;
                if (i < 0) {
                    return 0;
                }
            }
            // Capture ensures WM_LBUTTONUP arrives even off the toolbar, and a set pressed freezes
            // hot tracking.
            tb.pressed = i;
            tb.buttons[(size_t)i].state |= TBSTATE_PRESSED;
            InvalidateRect(hwnd, nullptr, TRUE);
            SetCapture(hwnd);
            return 0;
        }
        case WM_LBUTTONUP: {
            if (tb.tooltip) {
                MSG m{hwnd, msg, wParam, lParam, 0, {}};
                SendMessageW(tb.tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
            }
            int i = tb.pressed;
            if (i < 0) {
                return 0;
            }
            tb.pressed = -1;
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            // The button list may have shrunk during the press.
            if ((size_t)i >= tb.buttons.size()) {
                return 0;
            }
            tb.buttons[(size_t)i].state &= (BYTE)~TBSTATE_PRESSED;
            InvalidateRect(hwnd, nullptr, TRUE);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // A click fires only when the release is over the same button; dragging off cancels
            // it.
            if (HitTest(tb, pt) == i) {
                Click(hwnd, tb, i);
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Losing capture to another window mid-press cancels the press with no click. The
            // ReleaseCapture in WM_LBUTTONUP comes after pressed is already -1.
            if ((HWND)lParam != hwnd && tb.pressed >= 0) {
                if ((size_t)tb.pressed < tb.buttons.size()) {
                    tb.buttons[(size_t)tb.pressed].state &= (BYTE)~TBSTATE_PRESSED;
                }
                tb.pressed = -1;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_NOTIFY: {
            NMHDR* hdr = (NMHDR*)lParam;
            if (hdr && hdr->hwndFrom == tb.tooltip && hdr->code == TTN_GETDISPINFOW) {
                // The parent names the tip; else the button's own text.
                NMTTDISPINFOW* di = (NMTTDISPINFOW*)hdr;
                // Starts with an empty string in the structure's own buffer. The parent gets the
                // same notification to fill it. If it stays empty or is a callback, the button's
                // own text is used, pointing into that button's string.
                di->lpszText = di->szText;
                di->szText[0] = 0;
                SendMessageW(GetParent(hwnd), WM_NOTIFY, hdr->idFrom, lParam);
                if ((!di->lpszText || !di->lpszText[0]) || di->lpszText == LPSTR_TEXTCALLBACKW) {
                    int i = IndexOfCommand(tb, (int)hdr->idFrom);
                    if (i >= 0) {
                        di->lpszText = (LPWSTR)tb.buttons[(size_t)i].text.c_str();
                    }
                }
                return 0;
            }
            return 0;
        }
        case TB_BUTTONSTRUCTSIZE:
            // Nothing is stored, and TBBUTTON sizes are never checked.
            return 0;
        case TB_ADDBUTTONSW:
        case TB_INSERTBUTTONW: {
            const TBBUTTON* in = (const TBBUTTON*)lParam;
            if (!in) {
                return FALSE;
            }
            if (msg == TB_ADDBUTTONSW) {
                // wParam is the number of TBBUTTON entries in the array.
                for (WPARAM k = 0; k < wParam; k++) {
                    tb.buttons.push_back(FromTB(in[k]));
                }
            } else {
                // Like tab inserts, a negative or past-end index appends.
                size_t at = std::min<size_t>((size_t)(int)wParam, tb.buttons.size());
                tb.buttons.insert(tb.buttons.begin() + (ptrdiff_t)at, FromTB(*in));
            }
            Relayout(hwnd, tb);
            return TRUE;
        }
        case TB_DELETEBUTTON:
            if (wParam >= tb.buttons.size()) {
                return FALSE;
            }
            if (tb.tooltip) {
                TTTOOLINFOW ti{};
                ti.cbSize = sizeof(ti);
                ti.hwnd = hwnd;
                ti.uId = (UINT_PTR)tb.buttons[wParam].id;
                // The tooltip tool is removed while the button, and so its id, still exists.
                SendMessageW(tb.tooltip, TTM_DELTOOLW, 0, (LPARAM)&ti);
            }
            tb.buttons.erase(tb.buttons.begin() + (ptrdiff_t)wParam);
            tb.hot = -1;
            Relayout(hwnd, tb);
            return TRUE;
        case TB_GETBUTTON:
            if (wParam >= tb.buttons.size() || !lParam) {
                return FALSE;
            }
            FillButton(tb.buttons[wParam], (TBBUTTON*)lParam);
            return TRUE;
        case TB_BUTTONCOUNT:
            return (LRESULT)tb.buttons.size();
        case TB_COMMANDTOINDEX:
            return IndexOfCommand(tb, (int)wParam);
        case TB_GETITEMRECT:
        case TB_GETRECT: {
            int i = msg == TB_GETRECT ? IndexOfCommand(tb, (int)wParam) : (int)wParam;
            if (i < 0 || (size_t)i >= tb.buttons.size() || !lParam) {
                return FALSE;
            }
            *(RECT*)lParam = tb.buttons[(size_t)i].rc;
            return TRUE;
        }
        case TB_ENABLEBUTTON:
        case TB_CHECKBUTTON:
        case TB_PRESSBUTTON:
        case TB_HIDEBUTTON:
        case TB_INDETERMINATE: {
            int i = IndexOfCommand(tb, (int)wParam);
            if (i < 0) {
                return FALSE;
            }
            BYTE flag = msg == TB_ENABLEBUTTON  ? TBSTATE_ENABLED
                        : msg == TB_CHECKBUTTON ? TBSTATE_CHECKED
                        : msg == TB_PRESSBUTTON ? TBSTATE_PRESSED
                        : msg == TB_HIDEBUTTON  ? TBSTATE_HIDDEN
                                                : TBSTATE_INDETERMINATE;
            BYTE state = tb.buttons[(size_t)i].state;
            // A nonzero LOWORD(lParam) sets the flag and zero clears it. Hiding goes through
            // SetState, so the buttons are laid out again.
            state = LOWORD(lParam) ? (BYTE)(state | flag) : (BYTE)(state & ~flag);
            SetState(hwnd, tb, i, state);
            return TRUE;
        }
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_ISBUTTONPRESSED:
        case TB_ISBUTTONHIDDEN: {
            int i = IndexOfCommand(tb, (int)wParam);
            if (i < 0) {
                return -1;
            }
            BYTE flag = msg == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                        : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                        : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                                    : TBSTATE_HIDDEN;
            // Returns TRUE or FALSE for a known id, and -1 for an unknown one.
            return (tb.buttons[(size_t)i].state & flag) ? TRUE : FALSE;
        }
        case TB_SETSTATE: {
            int i = IndexOfCommand(tb, (int)wParam);
            if (i < 0) {
                return FALSE;
            }
            SetState(hwnd, tb, i, (BYTE)LOWORD(lParam));
            return TRUE;
        }
        case TB_GETSTATE: {
            int i = IndexOfCommand(tb, (int)wParam);
            return i < 0 ? -1 : tb.buttons[(size_t)i].state;
        }
        case TB_SETBITMAPSIZE:
            // This size is overwritten on every Layout once a normal image list is set.
            tb.bitmap = SIZE{LOWORD(lParam), HIWORD(lParam)};
            Relayout(hwnd, tb);
            return TRUE;
        case TB_SETBUTTONSIZE:
            tb.buttonSize = SIZE{LOWORD(lParam), HIWORD(lParam)};
            Relayout(hwnd, tb);
            return TRUE;
        case TB_GETBUTTONSIZE: {
            // Without TB_SETBUTTONSIZE the width reported is the image width plus kPad.
            int w = tb.buttonSize.cx > 0 ? tb.buttonSize.cx : tb.bitmap.cx + kPad;
            return MAKELONG(w, tb.rowHeight);
        }
        case TB_AUTOSIZE:
            Layout(hwnd, tb);
            AutoSize(hwnd, tb);
            return 0;
        case TB_SETIMAGELIST:
        case TB_SETHOTIMAGELIST:
        case TB_SETDISABLEDIMAGELIST: {
            int k = msg == TB_SETIMAGELIST ? 0 : msg == TB_SETHOTIMAGELIST ? 1 : 2;
            HIMAGELIST old = tb.lists[k];
            tb.lists[k] = (HIMAGELIST)lParam;
            Relayout(hwnd, tb);
            return (LRESULT)old;
        }
        case TB_GETIMAGELIST:
            return (LRESULT)tb.lists[0];
        case TB_GETHOTIMAGELIST:
            return (LRESULT)tb.lists[1];
        case TB_GETDISABLEDIMAGELIST:
            return (LRESULT)tb.lists[2];
        case TB_SETEXTENDEDSTYLE: {
            DWORD old = tb.exStyle;
            // A nonzero wParam is a mask, so only those bits change: old 0x9, mask 0x1, lParam 0
            // gives 0x8. A zero mask replaces the whole style.
            tb.exStyle = wParam ? (old & ~(DWORD)wParam) | ((DWORD)lParam & (DWORD)wParam) : (DWORD)lParam;
            Relayout(hwnd, tb);
            return (LRESULT)old;
        }
        case TB_GETEXTENDEDSTYLE:
            return (LRESULT)tb.exStyle;
        case TB_GETHOTITEM:
            return tb.hot;
        case TB_SETHOTITEM: {
            int old = tb.hot;
            // Returns the previous hot index even when the parent refuses the change.
            SetHot(hwnd, tb, (int)wParam, HICF_OTHER);
            return old;
        }
        case TB_GETBUTTONINFOW:
            return ButtonInfo(hwnd, tb, wParam, (TBBUTTONINFOW*)lParam, false);
        case TB_SETBUTTONINFOW:
            return ButtonInfo(hwnd, tb, wParam, (TBBUTTONINFOW*)lParam, true) >= 0 ? TRUE : FALSE;
        case TB_HITTEST: {
            if (!lParam) {
                return -1;
            }
            int i = HitTest(tb, *(POINT*)lParam);
            if (i >= 0 && IsSep(tb.buttons[(size_t)i])) {
                return -i - 1;  // on a separator: negative, as Windows gives it
            }
            return i;
        }
        case TB_GETMAXSIZE:
        case TB_GETIDEALSIZE:
            if (!lParam) {
                return FALSE;
            }
            // TB_GETIDEALSIZE with nonzero wParam fills only cy and leaves cx as the caller set
            // it; every other case fills both.
            if (msg == TB_GETIDEALSIZE && wParam) {
                ((SIZE*)lParam)->cy = tb.rowHeight;
            } else {
                *(SIZE*)lParam = SIZE{tb.totalWidth, tb.rowHeight};
            }
            return TRUE;
        case TB_GETTOOLTIPS:
            return (LRESULT)tb.tooltip;
        case TB_SETTOOLTIPS:
            // The given tooltip replaces the stored one, and Layout adds tools for the buttons to
            // it.
            tb.tooltip = (HWND)wParam;
            Layout(hwnd, tb);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the toolbar class with Proc through StateWndProc, and Dump as its debug dumper.
void ctl::RegisterToolbar() {
    RegisterControlClass(TOOLBARCLASSNAMEW, StateWndProc<Toolbar, Proc>);
    drv::RegisterControlDumper(TOOLBARCLASSNAMEW, Dump);
}
