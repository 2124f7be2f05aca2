// The button control: push buttons (default or not), check boxes (two or
// three states, automatic or not), radio buttons, group boxes and
// owner-drawn buttons.
#include "ctl_common.h"

namespace ctl::detail {

namespace {

struct Button {
    // One of BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE; BM_SETCHECK folds other values into
    // these.
    UINT check = BST_UNCHECKED;
    // Drawn as pressed. A mouse or space release clicks only while this is still set.
    bool pushed = false;
    bool focus = false;
    // Set on a mouse press so that the mouse moves and the release that follow are handled as part
    // of it.
    bool tracking = false;  // the mouse went down on the button
    // Null until WM_SETFONT; painting then uses DefaultFont, while WM_GETFONT still returns null.
    HFONT font = nullptr;
    // Set by BM_SETIMAGE and never freed here. It is drawn only on push-style buttons with
    // BS_ICON, as a 16 by 16 icon.
    HANDLE image = nullptr;
};

// The button kind sits in the low bits of the style selected by BS_TYPEMASK.
UINT Kind(HWND hwnd) {
    return (UINT)GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK;
}

bool IsRadio(UINT kind) {
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

bool IsCheck(UINT kind) {
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

// Paint fills the whole client area itself, since WM_ERASEBKGND returns 1 without erasing.
void Redraw(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

// An automatic radio button clears the other automatic radio buttons of
// its group (the siblings from the WS_GROUP before it to the next one).
void ClearGroup(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent) {
        return;
    }
    HWND start = hwnd;
    // Walks back to the nearest sibling with WS_GROUP, or to the first sibling if none has it.
    while (!(GetWindowLongW(start, GWL_STYLE) & WS_GROUP)) {
        HWND prev = GetWindow(start, GW_HWNDPREV);
        if (!prev) {
            break;
        }
        start = prev;
    }
    // Stops at the next sibling with WS_GROUP. Only automatic radio buttons of the button class
    // other than hwnd are cleared. Going through BM_SETCHECK also redraws each one and takes away
    // its tab stop.
    for (HWND c = start; c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (c != start && (GetWindowLongW(c, GWL_STYLE) & WS_GROUP)) {
            break;
        }
        WCHAR cls[16];
        if (c != hwnd && GetClassNameW(c, cls, 16) && SameText(cls, WC_BUTTONW) && Kind(c) == BS_AUTORADIOBUTTON) {
            SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
}

void Click(HWND hwnd, Button* b) {
    UINT kind = Kind(hwnd);
    switch (kind) {
        case BS_AUTOCHECKBOX:
            // State changes go through BM_SETCHECK, so its folding of values, its redraw and its
            // tab-stop update all apply.
            SendMessageW(hwnd, BM_SETCHECK, b->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked (0) to checked (1) to indeterminate (2) and back to 0.
            SendMessageW(hwnd, BM_SETCHECK, (b->check + 1) % 3, 0);
            break;
        case BS_AUTORADIOBUTTON:
            ClearGroup(hwnd);
            SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
            break;
        // Non-automatic kinds only notify; the parent sets their state in answer to BN_CLICKED.
        default:
            break;
    }
    Notify(hwnd, BN_CLICKED);
}

void DrawCheckMark(HDC dc, const RECT& box, UINT check) {
    if (check == BST_UNCHECKED) {
        return;
    }
    // An indeterminate box draws the tick in the grey-text color instead of black.
    HPEN pen = CreatePen(PS_SOLID, 2, check == BST_INDETERMINATE ? GetSysColor(COLOR_GRAYTEXT) : RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    // The tick has two segments scaled by the box width, which is used for heights too. For the
    // 13-pixel box its points are (2,6), (5,9) and (10,3) from the top-left corner.
    int x = box.left, y = box.top, w = box.right - box.left;
    MoveToEx(dc, x + w / 5, y + w / 2, nullptr);
    LineTo(dc, x + w * 2 / 5, y + w * 3 / 4);
    LineTo(dc, x + w * 4 / 5, y + w / 4);
    SelectObject(dc, old);
    DeleteObject(pen);
}

void Paint(HWND hwnd, Button* b) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    UINT kind = style & BS_TYPEMASK;
    bool enabled = IsWindowEnabled(hwnd);
    HGDIOBJ oldFont = SelectObject(dc, b->font ? b->font : DefaultFont());
    std::wstring text = WindowText(hwnd);

    // Owner-drawn buttons leave all drawing to the parent through WM_DRAWITEM, always with
    // ODA_DRAWENTIRE and the current pressed, focus and disabled state.
    if (kind == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = (UINT)GetDlgCtrlID(hwnd);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (b->pushed ? ODS_SELECTED : 0) | (b->focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = rc;
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, (WPARAM)dis.CtlID, (LPARAM)&dis);
        SelectObject(dc, oldFont);
        EndPaint(hwnd, &ps);
        return;
    }

    // Group boxes, check boxes and radio buttons ask the parent for a static control's colors, the
    // other kinds for a button's. Push-style buttons then paint with 3D colors and leave this
    // brush unused.
    HBRUSH bg = ControlColor(hwnd, dc, kind == BS_GROUPBOX || IsCheck(kind) || IsRadio(kind) ? WM_CTLCOLORSTATIC
                                                                                              : WM_CTLCOLORBTN);
    SetBkMode(dc, TRANSPARENT);
    if (!enabled) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    // BS_CENTER is BS_LEFT and BS_RIGHT together, so it must be tested as a whole before BS_RIGHT
    // alone.
    UINT align = (style & BS_CENTER) == BS_CENTER ? DT_CENTER : (style & BS_RIGHT) ? DT_RIGHT : DT_LEFT;
    UINT lines = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;

    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE)) {
        // A BS_PUSHLIKE check box or radio button stays drawn down while it is checked.
        bool down = b->pushed || ((style & BS_PUSHLIKE) && b->check == BST_CHECKED);
        FillRect(dc, &rc, GetSysColorBrush(down ? COLOR_3DSHADOW : COLOR_3DFACE));
        RECT frame = rc;
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_3DDKSHADOW));
        if (kind == BS_DEFPUSHBUTTON) {
            InflateRect(&frame, -1, -1);
            FrameRect(dc, &frame, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        RECT t = rc;
        // Pressed text moves one pixel down and right.
        if (down) {
            OffsetRect(&t, 1, 1);
        }
        if ((style & BS_ICON) && b->image) {
            DrawIconEx(dc, (rc.right - 16) / 2, (rc.bottom - 16) / 2, (HICON)b->image, 16, 16, 0, nullptr, DI_NORMAL);
        } else {
            DrawTextW(dc, text.c_str(), (int)text.size(), &t, DT_CENTER | lines);
        }
        if (b->focus) {
            RECT f = rc;
            InflateRect(&f, -3, -3);
            FocusFrame(dc, f);
        }
    } else if (kind == BS_GROUPBOX) {
        FillRect(dc, &rc, bg);
        SIZE sz{};
        GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &sz);
        RECT frame = rc;
        // The frame starts half a text height down, so its top line runs through the middle of the
        // caption.
        frame.top += sz.cy / 2;
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_3DSHADOW));
        if (!text.empty()) {
            // The caption's strip is filled with the background to hide the frame line behind it,
            // with 2 pixels of padding before the text.
            RECT t{rc.left + 6, rc.top, rc.left + 10 + sz.cx, rc.top + sz.cy};
            FillRect(dc, &t, bg);
            t.left += 2;
            DrawTextW(dc, text.c_str(), (int)text.size(), &t, DT_LEFT | DT_SINGLELINE);
        }
    } else {
        FillRect(dc, &rc, bg);
        int box = 13;
        bool leftText = (style & BS_LEFTTEXT) != 0;
        // The 13-pixel box is centred vertically, on the right when BS_LEFTTEXT is set and
        // otherwise on the left.
        RECT mark{leftText ? rc.right - box : rc.left, (rc.top + rc.bottom - box) / 2, 0, 0};
        mark.right = mark.left + box;
        mark.bottom = mark.top + box;
        HBRUSH face = GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_3DFACE);
        HGDIOBJ oldBrush = SelectObject(dc, face);
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        if (IsRadio(kind)) {
            Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
            if (b->check == BST_CHECKED) {
                SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
                // The checked dot is inset 4 pixels on each side, leaving a 5-pixel dot inside the
                // 13-pixel circle.
                Ellipse(dc, mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4);
            }
        } else {
            Rectangle(dc, mark.left, mark.top, mark.right, mark.bottom);
            DrawCheckMark(dc, mark, b->check);
        }
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(pen);
        RECT t = rc;
        if (leftText) {
            t.right = mark.left - 4;
        } else {
            t.left = mark.right + 4;
        }
        DrawTextW(dc, text.c_str(), (int)text.size(), &t, align | lines);
        if (b->focus) {
            SIZE sz{};
            GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &sz);
            // The focus frame surrounds the text's single-line extent, centred vertically and
            // clipped at the right of the text area.
            RECT f{t.left - 1, (rc.top + rc.bottom - sz.cy) / 2 - 1, 0, 0};
            f.right = std::min(t.right, (LONG)(t.left + sz.cx + 1));
            f.bottom = f.top + sz.cy + 2;
            FocusFrame(dc, f);
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // State is attached at WM_NCCREATE; messages that arrive before it go straight to
    // DefWindowProcW.
    Button* b = StateOf<Button>(hwnd);
    if (!b && msg != WM_NCCREATE) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_NCCREATE:
            SetState(hwnd, new Button());
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY:
            // The state is detached before it is deleted, so no later message finds the freed
            // pointer.
            SetState<Button>(hwnd, nullptr);
            delete b;
            return 0;
        // Tells the dialog manager how to treat the button for default-button handling and for
        // arrow and tab keys; owner-drawn buttons count as ordinary push buttons.
        case WM_GETDLGCODE: {
            UINT kind = Kind(hwnd);
            if (kind == BS_DEFPUSHBUTTON) {
                return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            }
            if (kind == BS_PUSHBUTTON || kind == BS_OWNERDRAW) {
                return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            }
            if (IsRadio(kind)) {
                return DLGC_BUTTON | DLGC_RADIOBUTTON;
            }
            if (kind == BS_GROUPBOX) {
                return DLGC_STATIC;
            }
            return DLGC_BUTTON;
        }
        case BM_GETCHECK:
            return b->check;
        case BM_SETCHECK: {
            UINT kind = Kind(hwnd);
            UINT v = (UINT)wParam;
            // Values above BST_INDETERMINATE, and BST_INDETERMINATE on a kind without three
            // states, become checked when nonzero; for example 2 sent to an automatic check box
            // becomes BST_CHECKED.
            if (v > BST_INDETERMINATE || (v == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE)) {
                v = v ? BST_CHECKED : BST_UNCHECKED;
            }
            // Plain push buttons keep no check state and ignore the message. A redraw happens only
            // when the state changes.
            if (IsCheck(kind) || IsRadio(kind) || (GetWindowLongW(hwnd, GWL_STYLE) & BS_PUSHLIKE)) {
                if (b->check != v) {
                    b->check = v;
                    Redraw(hwnd);
                }
                // A checked radio button becomes the group's tab stop.
                if (kind == BS_AUTORADIOBUTTON) {
                    LONG style = GetWindowLongW(hwnd, GWL_STYLE);
                    SetWindowLongW(hwnd, GWL_STYLE, v ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
                }
            }
            return 0;
        }
        case BM_GETSTATE:
            return (LRESULT)(b->check | (b->pushed ? BST_PUSHED : 0) | (b->focus ? BST_FOCUS : 0));
        case BM_SETSTATE:
            if (b->pushed != (wParam != 0)) {
                b->pushed = wParam != 0;
                Redraw(hwnd);
            }
            return 0;
        case BM_SETSTYLE: {
            LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            // Only the low 16 bits, where the BS_ styles live, are replaced; the window style bits
            // stay.
            SetWindowLongW(hwnd, GWL_STYLE, (LONG)((style & ~0xFFFFL) | (wParam & 0xFFFF)));
            if (lParam) {
                Redraw(hwnd);
            }
            return 0;
        }
        case BM_CLICK:
            // A disabled or hidden button ignores BM_CLICK. The click happens at once, without the
            // pressed drawing.
            if (IsWindowEnabled(hwnd) && IsWindowVisible(hwnd)) {
                Click(hwnd, b);
            }
            return 0;
        case BM_SETIMAGE: {
            HANDLE old = b->image;
            b->image = (HANDLE)lParam;
            Redraw(hwnd);
            return (LRESULT)old;
        }
        case BM_GETIMAGE:
            return (LRESULT)b->image;
        case WM_SETFONT:
            // The font is only stored. Its handle stays the caller's.
            b->font = (HFONT)wParam;
            if (lParam) {
                Redraw(hwnd);
            }
            return 0;
        case WM_GETFONT:
            return (LRESULT)b->font;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
            Redraw(hwnd);
            return r;
        }
        case WM_ENABLE:
            Redraw(hwnd);
            return 0;
        case WM_SETFOCUS:
            b->focus = true;
            Redraw(hwnd);
            if (GetWindowLongW(hwnd, GWL_STYLE) & BS_NOTIFY) {
                Notify(hwnd, BN_SETFOCUS);
            }
            return 0;
        case WM_KILLFOCUS:
            b->focus = false;
            // Losing focus in the middle of a press cancels it and releases the mouse capture, so
            // no click follows.
            if (b->pushed) {
                b->pushed = false;
                b->tracking = false;
                ReleaseCapture();
            }
            Redraw(hwnd);
            if (GetWindowLongW(hwnd, GWL_STYLE) & BS_NOTIFY) {
                Notify(hwnd, BN_KILLFOCUS);
            }
            return 0;
        case WM_LBUTTONDOWN:
        // A double click is handled as one more press.
        case WM_LBUTTONDBLCLK:
            if (Kind(hwnd) == BS_GROUPBOX) {
                return 0;
            }
            SetFocus(hwnd);
            // Capture sends the moves and the release here even when the pointer leaves the
            // button.
            SetCapture(hwnd);
            b->tracking = true;
            SendMessageW(hwnd, BM_SETSTATE, TRUE, 0);
            return 0;
        case WM_MOUSEMOVE:
            if (b->tracking) {
                RECT rc;
                GetClientRect(hwnd, &rc);
                POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // The pressed look follows whether the pointer is inside, so dragging off before
                // releasing cancels the click.
                SendMessageW(hwnd, BM_SETSTATE, PtInRect(&rc, pt), 0);
            }
            return 0;
        case WM_LBUTTONUP:
            if (b->tracking) {
                b->tracking = false;
                // pushed is read before BM_SETSTATE clears it; it tells whether the release
                // happened inside.
                bool inside = b->pushed;
                SendMessageW(hwnd, BM_SETSTATE, FALSE, 0);
                ReleaseCapture();
                if (inside) {
                    Click(hwnd, b);
                }
            }
            return 0;
        case WM_KEYDOWN:
            // Bit 30 of lParam marks a key that was already down, so auto-repeat does not press
            // again.
            if (wParam == VK_SPACE && !(lParam & 0x40000000)) {
                SendMessageW(hwnd, BM_SETSTATE, TRUE, 0);
            }
            return 0;
        case WM_KEYUP:
            // Only a press begun by space and not cancelled by losing focus clicks on release.
            if (wParam == VK_SPACE && b->pushed) {
                SendMessageW(hwnd, BM_SETSTATE, FALSE, 0);
                Click(hwnd, b);
            }
            return 0;
        case WM_NCHITTEST:
            // A group box lets clicks through to the controls it frames.
            return Kind(hwnd) == BS_GROUPBOX ? HTTRANSPARENT : DefWindowProcW(hwnd, msg, wParam, lParam);
        // Characters get no default processing here; the space key is handled through WM_KEYDOWN
        // and WM_KEYUP alone.
        case WM_CHAR:
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint(hwnd, b);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace ctl::detail
