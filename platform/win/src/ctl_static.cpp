// The static control: text (left, centred, right, with ellipses), icons and
// bitmaps, filled and framed rectangles, etched lines, owner-drawn.
#include "ctl_common.h"

namespace ctl::detail {

namespace {

struct Static {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = IMAGE_ICON;
};

// Paints according to the style's SS_TYPEMASK kind. Owner-draw hands the whole client rectangle to
// the parent and returns before any background is drawn. Every other kind fetches the background
// brush, draws its own kind, adds the SS_SUNKEN frame, then ends painting and calls DrawFrame.
void Paint(HWND hwnd, Static* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    // SS_TYPEMASK covers a field of type values rather than separate flags, so kind is compared
    // for equality in each case below.
    UINT kind = style & SS_TYPEMASK;
    if (kind == SS_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_STATIC;
        dis.CtlID = (UINT)GetDlgCtrlID(hwnd);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = rc;
        // The parent does all of the drawing through WM_DRAWITEM; the EndPaint just below still
        // pairs with the BeginPaint above.
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, (WPARAM)dis.CtlID, (LPARAM)&dis);
        EndPaint(hwnd, &ps);
        return;
    }
    // bg is used only by the image and text kinds below; the rectangle, frame and etched kinds
    // paint with system brushes and leave the rest of the client as it was.
    HBRUSH bg = ControlColor(hwnd, dc, WM_CTLCOLORSTATIC);
    switch (kind) {
        case SS_BLACKRECT:
            FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
            break;
        case SS_GRAYRECT:
            FillRect(dc, &rc, GetSysColorBrush(COLOR_3DSHADOW));
            break;
        case SS_WHITERECT:
            FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
            break;
        case SS_BLACKFRAME:
            FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
            break;
        case SS_GRAYFRAME:
            FrameRect(dc, &rc, GetSysColorBrush(COLOR_3DSHADOW));
            break;
        case SS_WHITEFRAME:
            FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
            break;
        case SS_ETCHEDHORZ:
        case SS_ETCHEDVERT:
        case SS_ETCHEDFRAME: {
            // The etched kinds draw two one-pixel strips, shadow first, then highlight just below
            // or to the right. For example, with rc.top 0, a horizontal line fills row 0 in shadow
            // and row 1 in highlight, and nothing else in the control.
            RECT dark = rc, light = rc;
            if (kind == SS_ETCHEDHORZ) {
                dark.bottom = dark.top + 1;
                light.top = dark.bottom;
                light.bottom = light.top + 1;
                FillRect(dc, &dark, GetSysColorBrush(COLOR_3DSHADOW));
                FillRect(dc, &light, GetSysColorBrush(COLOR_3DHIGHLIGHT));
            } else if (kind == SS_ETCHEDVERT) {
                dark.right = dark.left + 1;
                light.left = dark.right;
                light.right = light.left + 1;
                FillRect(dc, &dark, GetSysColorBrush(COLOR_3DSHADOW));
                FillRect(dc, &light, GetSysColorBrush(COLOR_3DHIGHLIGHT));
            } else {
                // The highlight frame is shifted one pixel down and right, then the shadow frame,
                // one pixel smaller on the right and bottom, goes on top. Highlight shows only
                // along the inner top-left and outer bottom-right edges.
                OffsetRect(&light, 1, 1);
                dark.right--;
                dark.bottom--;
                FrameRect(dc, &light, GetSysColorBrush(COLOR_3DHIGHLIGHT));
                FrameRect(dc, &dark, GetSysColorBrush(COLOR_3DSHADOW));
            }
            break;
        }
        case SS_ICON:
        case SS_BITMAP: {
            FillRect(dc, &rc, bg);
            // Before any STM_SETIMAGE or STM_SETICON only the background shows.
            if (!s->image) {
                break;
            }
            if (s->imageType == IMAGE_BITMAP) {
                BITMAP bm{};
                GetObjectW((HGDIOBJ)s->image, sizeof(bm), &bm);
                HDC mem = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(mem, (HGDIOBJ)s->image);
                // Centring example: a 100-wide client and a 40-wide bitmap give x = (100-40)/2 =
                // 30. Without SS_CENTERIMAGE the bitmap sits at the top-left at its natural size
                // and is clipped by the client.
                int x = (style & SS_CENTERIMAGE) ? (rc.right - bm.bmWidth) / 2 : 0;
                int y = (style & SS_CENTERIMAGE) ? (rc.bottom - bm.bmHeight) / 2 : 0;
                BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
                // The memory DC's original bitmap goes back in before DeleteDC, so the image is
                // not left selected into a deleted DC.
                SelectObject(mem, old);
                DeleteDC(mem);
            } else {
                // The icon at the control's size, as the template sized it.
                DrawIconEx(dc, 0, 0, (HICON)s->image, rc.right, rc.bottom, 0, nullptr, DI_NORMAL);
            }
            break;
        }
        default: {
            FillRect(dc, &rc, bg);
            std::wstring text = WindowText(hwnd);
            // The previous font is selected back after DrawTextW, leaving the paint DC as it was
            // given.
            HGDIOBJ oldFont = SelectObject(dc, s->font ? s->font : DefaultFont());
            SetBkMode(dc, TRANSPARENT);
            if (!IsWindowEnabled(hwnd)) {
                // Only the disabled case sets a text colour; when enabled, the text uses whatever
                // colour the DC holds after ControlColor.
                SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            }
            UINT format = kind == SS_CENTER  ? DT_CENTER
                          : kind == SS_RIGHT ? DT_RIGHT
                                             : DT_LEFT;
            // SS_SIMPLE and SS_LEFTNOWORDWRAP are always single line, and SS_CENTERIMAGE does not
            // centre them vertically. Other text kinds with SS_CENTERIMAGE become one vertically
            // centred line; the rest wrap at word breaks.
            if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP) {
                format |= DT_SINGLELINE;
            } else if (style & SS_CENTERIMAGE) {
                format |= DT_SINGLELINE | DT_VCENTER;
            } else {
                format |= DT_WORDBREAK;
            }
            if (style & SS_NOPREFIX) {
                format |= DT_NOPREFIX;
            }
            // The ellipsis bits form one field, so at most one DT_*_ELLIPSIS flag is chosen.
            switch (style & SS_ELLIPSISMASK) {
                case SS_ENDELLIPSIS:
                    format |= DT_END_ELLIPSIS;
                    break;
                case SS_PATHELLIPSIS:
                    format |= DT_PATH_ELLIPSIS;
                    break;
                case SS_WORDELLIPSIS:
                    format |= DT_WORD_ELLIPSIS;
                    break;
                default:
                    break;
            }
            DrawTextW(dc, text.c_str(), (int)text.size(), &rc, format);
            SelectObject(dc, oldFont);
            break;
        }
    }
    // A one-pixel shadow frame drawn over whatever the kind painted. Owner-drawn statics never
    // reach it, since they return early.
    if (style & SS_SUNKEN) {
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_3DSHADOW));
    }
    EndPaint(hwnd, &ps);
    DrawFrame(hwnd);
}

}  // namespace

// Messages that arrive before WM_NCCREATE has made the state, or after WM_NCDESTROY has cleared
// it, go straight to DefWindowProcW.
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Static* s = StateOf<Static>(hwnd);
    if (!s && msg != WM_NCCREATE) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_NCCREATE:
            s = new Static();
            SetState(hwnd, s);
            // The initial image type comes from the create style: IMAGE_BITMAP for SS_BITMAP,
            // IMAGE_ICON otherwise. STM_SETIMAGE and STM_SETICON overwrite it.
            s->imageType = ((DWORD)((CREATESTRUCTW*)lParam)->style & SS_TYPEMASK) == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON;
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY:
            // The state is detached before the delete, so any later message finds none and takes
            // the DefWindowProcW path above.
            SetState<Static>(hwnd, nullptr);
            delete s;
            return 0;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_NCHITTEST:
            // Without SS_NOTIFY the control reports HTTRANSPARENT, so mouse input goes to the
            // window beneath. The click cases below then only see clicks when SS_NOTIFY is set.
            return (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONDOWN:
            if (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) {
                Notify(hwnd, STN_CLICKED);
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            if (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) {
                Notify(hwnd, STN_DBLCLK);
            }
            return 0;
        case STM_SETICON:
        case STM_SETIMAGE: {
            HANDLE old = s->image;
            // STM_SETICON carries the icon in wParam. STM_SETIMAGE carries the image type in
            // wParam and the handle in lParam. Only the handle is kept, and the old one is
            // returned, not deleted.
            s->image = (HANDLE)(msg == STM_SETICON ? wParam : lParam);
            s->imageType = msg == STM_SETICON ? IMAGE_ICON : (UINT)wParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return (LRESULT)old;
        }
        case STM_GETICON:
            return (LRESULT)s->image;
        case STM_GETIMAGE:
            return (LRESULT)s->image;
        case WM_SETFONT:
            s->font = (HFONT)wParam;
            // lParam is the redraw flag. Without it the new font shows only at the next paint.
            if (lParam) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_GETFONT:
            return (LRESULT)s->font;
        case WM_SETTEXT: {
            // The default handler stores the text first, so the repaint draws the new text.
            LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            // Erasing is skipped; Paint draws each kind's own background.
            return 1;
        case WM_PAINT:
            Paint(hwnd, s);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace ctl::detail
