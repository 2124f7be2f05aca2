// The combo box: a drop-down list (CBS_DROPDOWNLIST), an edit with a
// drop-down list (CBS_DROPDOWN) or an edit with an always shown list
// (CBS_SIMPLE, shown as a drop-down). The items live in the combo box; the
// dropped list is a pop-up list box filled when it opens.
#include "ctl_common.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

namespace ctl::detail {

namespace {

// Implements a combo box window procedure. Its items, selection and drop state live in a heap
// Combo, reached through the window's extra bytes, created on WM_NCCREATE and freed on
// WM_NCDESTROY. The styles other than the drop-down list get a child edit that holds the text; the
// drop-down list style paints the selected item itself, either as text or through the parent's
// WM_DRAWITEM. DropDown creates a pop-up list, copies every item into it and gives it the mouse
// capture; a choice comes back as CBX_LISTCHOSE, which calls CloseUp and then applies the choice
// through UserSelect. Selection changes made by messages update cur and the display, but only
// UserSelect sends CBN_SELCHANGE.
constexpr int kEditId = 1001;

// One entry. For owner-drawn combo boxes without CBS_HASSTRINGS, the value passed on add goes into
// data and text stays empty.
struct Item {
    std::wstring text;
    ULONG_PTR data = 0;
};

// Per-window state. cur is the selected index or -1, edit exists only for the styles with an edit
// field, and list is non-null exactly while the list is dropped.
struct Combo {
    std::vector<Item> items;
    int cur = -1;
    HWND edit = nullptr;
    HWND list = nullptr;  // while dropped
    HFONT font = nullptr;
    // Taken from the creation height in WM_CREATE. DropDown subtracts the field height from it, so
    // a combo box created 150 tall with a 21-pixel field drops a list of at most 129.
    int droppedHeight = 100;
    // Zero means the list is as wide as the field; DropDown and CB_GETDROPPEDWIDTH take the larger
    // of the two.
    int droppedWidth = 0;
    // Set by CB_LIMITTEXT, which also passes it to the edit as EM_LIMITTEXT.
    size_t limit = 0;
    // Set while the combo box or its edit has focus; the list style paints its focus highlight
    // from it.
    bool focus = false;
};

DWORD Style(HWND hwnd) {
    return (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
}

bool IsList(HWND hwnd) {
    // The low two style bits pick the kind: CBS_SIMPLE is 1, CBS_DROPDOWN 2 and CBS_DROPDOWNLIST
    // 3, so masking is needed rather than a single bit test.
    return (Style(hwnd) & 3) == CBS_DROPDOWNLIST;
}

// The arrow button on the right is as wide as a vertical scroll bar; painting, hit testing and the
// edit width all use this.
int ButtonWidth() {
    return GetSystemMetrics(SM_CXVSCROLL);
}

// Callers set cur first. Copies the selected text, or an empty string when cur is -1, into the
// edit and selects all of it, then repaints the field.
void ShowSelection(HWND hwnd, Combo* c) {
    if (c->edit) {
        SetWindowTextW(c->edit, c->cur >= 0 ? c->items[(size_t)c->cur].text.c_str() : L"");
        SendMessageW(c->edit, EM_SETSEL, 0, -1);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Does nothing when not dropped. list is cleared before the window is destroyed, so anything
// reached during destruction already sees the combo box as closed; capture is released only if the
// list still holds it.
void CloseUp(HWND hwnd, Combo* c) {
    if (!c->list) {
        return;
    }
    HWND list = c->list;
    c->list = nullptr;
    if (GetCapture() == list) {
        ReleaseCapture();
    }
    DestroyWindow(list);
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, CBN_CLOSEUP);
}

void DropDown(HWND hwnd, Combo* c) {
    if (c->list) {
        return;
    }
    // CBN_DROPDOWN goes out before the items are copied, so whatever the parent changes in its
    // handler shows in the list.
    Notify(hwnd, CBN_DROPDOWN);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    int itemHeight = FontHeight(c->font) + 2;
    // Example: dropped height 150, field 21, item height 15 gives max(15, 129) = 129; with three
    // items the next line caps it at 3 * 15 + 2 = 47. With no items the list is still one item
    // tall.
    int height = std::max(itemHeight, c->droppedHeight - (int)(rc.bottom - rc.top));
    height = std::min(height, std::max(1, (int)c->items.size()) * itemHeight + 2);
    int width = std::max((int)(rc.right - rc.left), c->droppedWidth);
    // The owner-draw bits have the same values in combo box and list box styles, so they are
    // copied directly; CBS_HASSTRINGS has a different value and is mapped to LBS_HASSTRINGS below.
    DWORD style = WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | (Style(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE));
    if (Style(hwnd) & CBS_HASSTRINGS) {
        style |= LBS_HASSTRINGS;
    }
    // Placed in screen coordinates just below the field and owned by the root window. The combo
    // box handle is passed as the creation parameter.
    HWND list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WC_COMBOLISTW, L"", style, rc.left, rc.bottom, width,
                                height, GetAncestor(hwnd, GA_ROOT), nullptr, nullptr, hwnd);
    if (!list) {
        return;
    }
    c->list = list;
    SendMessageW(list, WM_SETFONT, (WPARAM)c->font, FALSE);
    for (const Item& it : c->items) {
        // Without owner draw the list needs text. Owner-drawn lists without strings get the item
        // data as the item itself, matching how CB_ADDSTRING stored it.
        bool strings = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) == 0 || (style & LBS_HASSTRINGS);
        int i = (int)SendMessageW(list, LB_ADDSTRING, 0, strings ? (LPARAM)it.text.c_str() : (LPARAM)it.data);
        SendMessageW(list, LB_SETITEMDATA, (WPARAM)i, (LPARAM)it.data);
    }
    // A cur of -1 leaves the list with no selection.
    SendMessageW(list, LB_SETCURSEL, (WPARAM)c->cur, 0);
    ShowWindow(list, SW_SHOWNA);
    // Capture makes the list receive mouse input even outside its own rectangle; CloseUp releases
    // it.
    SetCapture(list);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A selection made by the user: the text follows and the parent hears of it.
void UserSelect(HWND hwnd, Combo* c, int i) {
    // Out-of-range indices, including CB_ERR from a failed search, are ignored, and so is picking
    // the item already selected; no CBN_SELCHANGE is sent for any of these.
    if (i < 0 || i >= (int)c->items.size() || i == c->cur) {
        return;
    }
    c->cur = i;
    ShowSelection(hwnd, c);
    Notify(hwnd, CBN_SELCHANGE);
}

// The search starts after `after` and wraps round, so passing -1 or the last index starts at item
// 0.
int Find(const Combo* c, int after, const std::wstring& s, bool exact) {
    int i = FindItemText(c->items, after, s, exact);
    return i < 0 ? CB_ERR : i;
}

// Draws the frame and the button with its arrow; the button is darker while dropped. For the list
// style it also draws the current item. The edit styles leave the field to the child edit.
void Paint(HWND hwnd, Combo* c) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    bool enabled = IsWindowEnabled(hwnd);
    // The parent is asked for its brush with the message that matches the field kind. When
    // disabled, the face colour fills the field instead of that brush.
    HBRUSH bg = ControlColor(hwnd, dc, IsList(hwnd) ? WM_CTLCOLORLISTBOX : WM_CTLCOLOREDIT);
    FillRect(dc, &rc, enabled ? bg : GetSysColorBrush(COLOR_3DFACE));
    FrameRect(dc, &rc, GetSysColorBrush(COLOR_3DSHADOW));
    RECT button{rc.right - ButtonWidth(), rc.top + 1, rc.right - 1, rc.bottom - 1};
    FillRect(dc, &button, GetSysColorBrush(c->list ? COLOR_3DSHADOW : COLOR_3DFACE));
    // The arrow is a triangle 8 pixels wide and 4 tall, centred in the button.
    int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
    POINT arrow[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
    HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, arrow, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    if (IsList(hwnd)) {
        RECT field{rc.left + 2, rc.top + 2, button.left - 2, rc.bottom - 2};
        DWORD style = Style(hwnd);
        // Owner-drawn fields are drawn by the parent through WM_DRAWITEM. With nothing selected,
        // itemID is (UINT)-1 and itemData is 0.
        if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_COMBOBOX;
            dis.CtlID = (UINT)GetDlgCtrlID(hwnd);
            dis.itemID = (UINT)c->cur;
            dis.itemAction = ODA_DRAWENTIRE;
            // The focus highlight shows only while closed; while dropped, the list shows the
            // selection.
            dis.itemState = ODS_COMBOBOXEDIT | (c->focus && !c->list ? ODS_SELECTED | ODS_FOCUS : 0) |
                            (enabled ? 0 : ODS_DISABLED);
            dis.hwndItem = hwnd;
            dis.hDC = dc;
            dis.rcItem = field;
            dis.itemData = c->cur >= 0 ? c->items[(size_t)c->cur].data : 0;
            SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, (LPARAM)&dis);
        } else {
            bool highlight = c->focus && !c->list;
            if (highlight) {
                FillRect(dc, &field, GetSysColorBrush(COLOR_HIGHLIGHT));
            }
            HGDIOBJ oldFont = SelectObject(dc, c->font ? c->font : DefaultFont());
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : highlight ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            if (c->cur >= 0) {
                const std::wstring& t = c->items[(size_t)c->cur].text;
                RECT tr = field;
                tr.left += 1;
                DrawTextW(dc, t.c_str(), (int)t.size(), &tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            }
            SelectObject(dc, oldFont);
            if (highlight) {
                FocusFrame(dc, field);
            }
        }
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

// Messages that arrive before WM_NCCREATE stores the state, or after WM_NCDESTROY clears it, go to
// DefWindowProcW.
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Combo* c = StateOf<Combo>(hwnd);
    if (!c && msg != WM_NCCREATE) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // The item count is read once here; the insert and delete cases use this value from before
    // they change the vector.
    int n = c ? (int)c->items.size() : 0;
    switch (msg) {
        case WM_NCCREATE:
            SetState(hwnd, new Combo());
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_CREATE: {
            auto* cs = (CREATESTRUCTW*)lParam;
            // The creation height becomes the dropped height, and the window shrinks to one field
            // line: font height plus 8, so 21 for a 13-pixel font. No font is set yet, so the
            // default font is measured.
            c->droppedHeight = cs->cy;
            int field = FontHeight(nullptr) + 8;
            SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (!IsList(hwnd)) {
                DWORD es = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
                if (Style(hwnd) & CBS_UPPERCASE) {
                    es |= ES_UPPERCASE;
                }
                if (Style(hwnd) & CBS_LOWERCASE) {
                    es |= ES_LOWERCASE;
                }
                // The edit sits 3 pixels inside the frame and stops 2 short of the button; its
                // width is kept at least 1 for very narrow combo boxes.
                c->edit = CreateWindowExW(0, WC_EDITW, L"", es, 3, 3, std::max(1, cs->cx - ButtonWidth() - 5),
                                          field - 6, hwnd, (HMENU)(INT_PTR)kEditId, nullptr, nullptr);
            }
            return 0;
        }
        // A list still dropped is destroyed. The state pointer is cleared before the delete so
        // that later messages take the default path.
        case WM_NCDESTROY:
            if (c->list) {
                DestroyWindow(c->list);
            }
            SetState<Combo>(hwnd, nullptr);
            delete c;
            return 0;
        case WM_GETDLGCODE:
            // All keys are wanted only while dropped, so that Enter and Escape reach WM_KEYDOWN
            // instead of the dialog.
            return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->list ? DLGC_WANTALLKEYS : 0);
        case WM_NCCALCSIZE:
            return 0;  // WS_VSCROLL is the dropped list's; the field has no frame
        case WM_SETFONT: {
            // The height is refitted to the new font and the width kept. The edit is resized to
            // match, and the field is always repainted whatever lParam says.
            c->font = (HFONT)wParam;
            if (c->edit) {
                SendMessageW(c->edit, WM_SETFONT, wParam, lParam);
            }
            RECT r;
            GetWindowRect(hwnd, &r);
            int field = FontHeight(c->font) + 8;
            SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (c->edit) {
                SetWindowPos(c->edit, nullptr, 3, 3, std::max(1, (int)(r.right - r.left) - ButtonWidth() - 5),
                             field - 6, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case WM_GETFONT:
            return (LRESULT)c->font;
        case WM_SETTEXT:
            if (c->edit) {
                return SendMessageW(c->edit, WM_SETTEXT, wParam, lParam);
            } else {
                // The list style has no free text: the text selects the item whose text equals it,
                // ignoring case. With no match it returns CB_ERR and keeps the selection. No
                // notification is sent.
                int i = lParam && n ? Find(c, -1, (LPCWSTR)lParam, true) : CB_ERR;
                if (i == CB_ERR) {
                    return CB_ERR;
                }
                c->cur = i;
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
        case WM_GETTEXT:
            if (c->edit) {
                return SendMessageW(c->edit, WM_GETTEXT, wParam, lParam);
            } else {
                // A null or zero-sized buffer gets nothing and returns 0.
                if (!wParam || !lParam) {
                    return 0;
                }
                std::wstring t = c->cur >= 0 ? c->items[(size_t)c->cur].text : std::wstring();
                // Copies at most wParam - 1 characters and terminates them. For example, a
                // 5-character buffer given "Monday" receives "Mond" and 4 is returned.
                size_t k = std::min((size_t)wParam - 1, t.size());
                std::memcpy((void*)lParam, t.data(), k * sizeof(wchar_t));
                ((wchar_t*)lParam)[k] = 0;
                return (LRESULT)k;
            }
        case WM_GETTEXTLENGTH:
            if (c->edit) {
                return SendMessageW(c->edit, WM_GETTEXTLENGTH, 0, 0);
            }
            return c->cur >= 0 ? (LRESULT)c->items[(size_t)c->cur].text.size() : 0;
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            Item it;
            bool strings = !(Style(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (Style(hwnd) & CBS_HASSTRINGS);
            if (strings) {
                it.text = lParam ? (LPCWSTR)lParam : L"";
            } else {
                it.data = (ULONG_PTR)lParam;
            }
            // Any negative index appends, and an index past the count fails. CB_INSERTSTRING never
            // sorts.
            int at = msg == CB_INSERTSTRING ? (int)wParam : -1;
            if (at > n) {
                return CB_ERR;
            }
            // Sorted insertion happens only for CB_ADDSTRING with text. It walks past every item
            // that compares less, ignoring case, so a new item goes before existing equal ones.
            // For example, "banana" goes between "apple" and "Cherry", at index 1.
            if (msg == CB_ADDSTRING && (Style(hwnd) & CBS_SORT) && strings) {
                at = 0;
                while (at < n && std::lexicographical_compare(
                                     c->items[(size_t)at].text.begin(), c->items[(size_t)at].text.end(),
                                     it.text.begin(), it.text.end(),
                                     [](wchar_t a, wchar_t b) { return std::towlower((wint_t)a) < std::towlower((wint_t)b); })) {
                    at++;
                }
            } else if (at < 0) {
                at = n;
            }
            c->items.insert(c->items.begin() + at, std::move(it));
            // Keeps cur on the same item: with cur 2 and an insert at 1, cur becomes 3. A cur of
            // -1 is never moved.
            if (c->cur >= at) {
                c->cur++;
            }
            return at;
        }
        case CB_DELETESTRING: {
            int i = (int)wParam;
            if (i < 0 || i >= n) {
                return CB_ERR;
            }
            c->items.erase(c->items.begin() + i);
            // Deleting the selected item clears the selection and the edit text. The result is the
            // number of items left.
            if (c->cur == i) {
                c->cur = -1;
                ShowSelection(hwnd, c);
            } else if (c->cur > i) {
                c->cur--;
            }
            return n - 1;
        }
        case CB_RESETCONTENT:
            c->items.clear();
            c->cur = -1;
            if (c->edit) {
                SetWindowTextW(c->edit, L"");
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return CB_OKAY;
        case CB_GETCOUNT:
            return n;
        case CB_GETCURSEL:
            return c->cur;
        case CB_SETCURSEL: {
            int i = (int)wParam;
            // Any out-of-range index, -1 included, clears the selection and returns CB_ERR.
            // Otherwise it returns the index. No notification is sent.
            c->cur = i >= 0 && i < n ? i : -1;
            ShowSelection(hwnd, c);
            if (c->list) {
                SendMessageW(c->list, LB_SETCURSEL, (WPARAM)c->cur, 0);
            }
            return c->cur >= 0 ? c->cur : CB_ERR;
        }
        case CB_GETLBTEXT: {
            int i = (int)wParam;
            if (i < 0 || i >= n || !lParam) {
                return CB_ERR;
            }
            const std::wstring& t = c->items[(size_t)i].text;
            // The caller's buffer must hold the text plus its terminator; CB_GETLBTEXTLEN gives
            // the length without the terminator.
            std::memcpy((void*)lParam, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
            return (LRESULT)t.size();
        }
        case CB_GETLBTEXTLEN:
            return (int)wParam >= 0 && (int)wParam < n ? (LRESULT)c->items[wParam].text.size() : CB_ERR;
        case CB_GETITEMDATA:
            return (int)wParam >= 0 && (int)wParam < n ? (LRESULT)c->items[wParam].data : CB_ERR;
        case CB_SETITEMDATA:
            if ((int)wParam < 0 || (int)wParam >= n) {
                return CB_ERR;
            }
            c->items[wParam].data = (ULONG_PTR)lParam;
            return CB_OKAY;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            // wParam is the index to search after, so -1 searches from item 0. An empty list or a
            // null string gives CB_ERR.
            return lParam && n ? Find(c, (int)wParam, (LPCWSTR)lParam, msg == CB_FINDSTRINGEXACT) : CB_ERR;
        case CB_SELECTSTRING: {
            // Selects by prefix match without notifying the parent.
            int i = lParam && n ? Find(c, (int)wParam, (LPCWSTR)lParam, false) : CB_ERR;
            if (i != CB_ERR) {
                c->cur = i;
                ShowSelection(hwnd, c);
            }
            return i;
        }
        case CB_SHOWDROPDOWN:
            if (wParam) {
                DropDown(hwnd, c);
            } else {
                CloseUp(hwnd, c);
            }
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return c->list != nullptr;
        case CB_GETDROPPEDCONTROLRECT:
            if (lParam) {
                RECT* r = (RECT*)lParam;
                GetWindowRect(hwnd, r);
                // The bottom is where a full-height list would end: DropDown starts the list at
                // the field's bottom and subtracts the field height.
                r->right = std::max(r->right, r->left + c->droppedWidth);
                r->bottom = r->top + c->droppedHeight;
            }
            return TRUE;
        case CB_SETDROPPEDWIDTH:
            c->droppedWidth = (int)wParam;
            return c->droppedWidth;
        case CB_GETDROPPEDWIDTH: {
            RECT r;
            GetWindowRect(hwnd, &r);
            return std::max((int)(r.right - r.left), c->droppedWidth);
        }
        case CB_GETITEMHEIGHT:
            // Same item height that DropDown uses to size the list.
            return FontHeight(c->font) + 2;
        case CB_SETITEMHEIGHT:
            return 0;
        case CB_LIMITTEXT:
            c->limit = (size_t)wParam;
            if (c->edit) {
                SendMessageW(c->edit, EM_LIMITTEXT, wParam, 0);
            }
            return TRUE;
        case CB_GETEDITSEL:
            return c->edit ? SendMessageW(c->edit, EM_GETSEL, wParam, lParam) : CB_ERR;
        case CB_SETEDITSEL:
            // The low word is the start and the high word the end. Both are sign-extended so that
            // -1 stays -1.
            return c->edit ? (SendMessageW(c->edit, EM_SETSEL, (WPARAM)(short)LOWORD(lParam), (LPARAM)(short)HIWORD(lParam)), TRUE)
                           : CB_ERR;
        // Closes first and then applies the choice or reports the cancel, so the parent sees
        // CBN_CLOSEUP before CBN_SELCHANGE and CBN_SELENDOK. CBN_SELENDOK is sent even when the
        // chosen item was already selected. Focus returns to the combo box unless it or its edit
        // already has it.
        case CBX_LISTCHOSE: {
            int i = (int)wParam;
            CloseUp(hwnd, c);
            if (i >= 0) {
                UserSelect(hwnd, c, i);
                Notify(hwnd, CBN_SELENDOK);
            } else {
                Notify(hwnd, CBN_SELENDCANCEL);
            }
            if (GetFocus() != hwnd && GetFocus() != c->edit) {
                SetFocus(hwnd);
            }
            return 0;
        }
        case WM_COMMAND:
            // Only the child edit's notifications are handled, each turned into the matching CBN
            // code from the combo box.
            if ((HWND)lParam == c->edit && c->edit) {
                switch (HIWORD(wParam)) {
                    case EN_CHANGE:
                        Notify(hwnd, CBN_EDITCHANGE);
                        break;
                    case EN_UPDATE:
                        Notify(hwnd, CBN_EDITUPDATE);
                        break;
                    case EN_SETFOCUS:
                        c->focus = true;
                        Notify(hwnd, CBN_SETFOCUS);
                        break;
                    case EN_KILLFOCUS:
                        c->focus = false;
                        // The edit losing focus also closes a dropped list.
                        CloseUp(hwnd, c);
                        Notify(hwnd, CBN_KILLFOCUS);
                        break;
                    default:
                        break;
                }
            }
            return 0;
        case WM_SETFOCUS:
            // For the edit styles, focus passes to the edit, whose EN_SETFOCUS then sets focus and
            // notifies.
            if (c->edit) {
                SetFocus(c->edit);
                SendMessageW(c->edit, EM_SETSEL, 0, -1);
            } else {
                c->focus = true;
                InvalidateRect(hwnd, nullptr, TRUE);
                Notify(hwnd, CBN_SETFOCUS);
            }
            return 0;
        case WM_KILLFOCUS:
            if (!c->edit) {
                c->focus = false;
                HWND to = (HWND)wParam;
                // The list stays open only when focus moves to the list itself; a null target
                // closes it.
                if (!to || to != c->list) {
                    CloseUp(hwnd, c);
                }
                InvalidateRect(hwnd, nullptr, TRUE);
                Notify(hwnd, CBN_KILLFOCUS);
            }
            return 0;
        case WM_LBUTTONDOWN: {
            if (!c->edit) {
                SetFocus(hwnd);
            }
            RECT rc;
            GetClientRect(hwnd, &rc);
            // A click while dropped closes the list. Otherwise the list style drops on any click,
            // and the edit styles drop only on a click in the button strip.
            if (c->list) {
                CloseUp(hwnd, c);
            } else if (IsList(hwnd) || GET_X_LPARAM(lParam) >= rc.right - ButtonWidth()) {
                DropDown(hwnd, c);
            }
            return 0;
        }
        case WM_KEYDOWN: {
            // F4 or Alt with Up or Down toggles the list. Closing this way takes the list's
            // current selection as the choice.
            if (wParam == VK_F4 || ((wParam == VK_DOWN || wParam == VK_UP) && GetKeyState(VK_MENU) < 0)) {
                if (c->list) {
                    SendMessageW(hwnd, CBX_LISTCHOSE, (WPARAM)SendMessageW(c->list, LB_GETCURSEL, 0, 0), 0);
                } else {
                    DropDown(hwnd, c);
                }
                return 0;
            }
            // While dropped, Enter chooses, Escape cancels with -1, and other keys go to the list.
            if (c->list) {
                if (wParam == VK_RETURN) {
                    SendMessageW(hwnd, CBX_LISTCHOSE, (WPARAM)SendMessageW(c->list, LB_GETCURSEL, 0, 0), 0);
                } else if (wParam == VK_ESCAPE) {
                    SendMessageW(hwnd, CBX_LISTCHOSE, (WPARAM)-1, 0);
                } else {
                    SendMessageW(c->list, WM_KEYDOWN, wParam, lParam);
                }
                return 0;
            }
            // While closed, the arrows move one step, clamped: from cur -1, Up and Down both give
            // 0. Home and End jump to the ends. With no items the target is -1, which UserSelect
            // ignores.
            int to = c->cur;
            switch (wParam) {
                case VK_UP:
                case VK_LEFT:
                    to = std::max(0, c->cur - 1);
                    break;
                case VK_DOWN:
                case VK_RIGHT:
                    to = std::min(n - 1, c->cur + 1);
                    break;
                case VK_HOME:
                    to = 0;
                    break;
                case VK_END:
                    to = n - 1;
                    break;
                default:
                    return 0;
            }
            UserSelect(hwnd, c, to);
            return 0;
        }
        case WM_CHAR:
            // A printable character selects the next item, after the current one, whose text
            // starts with it, wrapping round. With Apple, Avocado, Banana and Apple selected,
            // typing "a" gives Avocado, and typing it again gives Apple.
            if (IsList(hwnd) && wParam >= 0x20 && n) {
                wchar_t s[2] = {(wchar_t)wParam, 0};
                UserSelect(hwnd, c, Find(c, c->cur, s, false));
            }
            return 0;
        case WM_ENABLE:
            if (c->edit) {
                EnableWindow(c->edit, wParam != 0);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            // Paint fills the whole client area, so the erase is skipped.
            return 1;
        case WM_PAINT:
            Paint(hwnd, c);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace ctl::detail
