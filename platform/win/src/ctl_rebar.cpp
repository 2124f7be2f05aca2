// Rebars: bands in rows (a band with RBBS_BREAK starts a new row), each
// hosting a child window laid out at its minimum size or more, with a
// header for the gripper and text; the bar takes its parent's width and
// the height of its rows, and tells its parent when that height changes.
#include "comctl_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One band as set through REBARBANDINFOW. Layout fills in rc; every other field is copied in by
// ApplyBand.
struct Band {
    UINT style = 0;
    std::wstring text;
    HWND child = nullptr;
    UINT cxMinChild = 0, cyMinChild = 0, cx = 0, cyChild = 0, cyMaxChild = 0, cyIntegral = 0, cxIdeal = 0;
    UINT id = 0;
    LPARAM lParam = 0;
    COLORREF fore = CLR_DEFAULT, back = CLR_DEFAULT;
    int image = -1;
    UINT cxHeader = (UINT)-1;  // -1: from the gripper and text
    // The band's rect in client coordinates from the last Layout; it is empty while the band is
    // hidden.
    RECT rc{};
};

// The height and rows fields cache the results of the last Layout. layingOut stops Layout from
// re-entering itself.
struct Rebar {
    std::vector<Band> bands;
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    int height = 0;
    int rows = 0;
    bool layingOut = false;
};

const int kGripper = 10;
const int kBorder = 2;

// An explicit header size wins. Otherwise the header is the gripper (unless RBBS_NOGRIPPER) plus
// the text width and 8 pixels of padding when a title is shown.
int HeaderWidth(HWND hwnd, const Rebar& rb, const Band& b, HDC dc) {
    if (b.cxHeader != (UINT)-1) {
        return (int)b.cxHeader;
    }
    int w = (b.style & RBBS_NOGRIPPER) ? 0 : kGripper;
    if (!b.text.empty() && !(b.style & RBBS_HIDETITLE)) {
        w += ctl::TextSize(dc, b.text).cx + 8;
    }
    return w;
}

// Uses cyMinChild, or cyChild when RBBS_VARIABLEHEIGHT is set and cyChild is larger, plus a border
// on each side. Example: cyMinChild 20 gives 24.
int BandHeight(const Band& b) {
    UINT h = b.cyMinChild;
    if ((b.style & RBBS_VARIABLEHEIGHT) && b.cyChild > h) {
        h = b.cyChild;
    }
    return (int)h + 2 * kBorder;
}

// Splits the visible bands into rows, places each band and its child, then sizes the bar to the
// total height. It notifies the parent when that height changed.
void Layout(HWND hwnd, Rebar& rb) {
    if (rb.layingOut) {
        return;
    }
    // SetWindowPos on the bar itself sends WM_SIZE, which would otherwise run Layout again in the
    // middle of a pass.
    rb.layingOut = true;
    DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    HWND parent = GetParent(hwnd);
    // Width: the parent's unless the bar keeps its own size.
    RECT client;
    GetClientRect(hwnd, &client);
    int width = client.right;
    if (parent && !(style & (CCS_NORESIZE | CCS_NOPARENTALIGN))) {
        RECT pc;
        GetClientRect(parent, &pc);
        width = pc.right;
    }
    HDC dc = GetDC(hwnd);
    // The bar font is selected so that HeaderWidth measures titles the same way Paint draws them.
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(rb.font));
    // Rows of visible bands.
    std::vector<std::vector<size_t>> rows;
    for (size_t i = 0; i < rb.bands.size(); i++) {
        // Hidden bands get an empty rect and take no space or row.
        if (rb.bands[i].style & RBBS_HIDDEN) {
            rb.bands[i].rc = RECT{};
            continue;
        }
        // The first visible band opens a row even without RBBS_BREAK.
        if (rows.empty() || (rb.bands[i].style & RBBS_BREAK)) {
            rows.emplace_back();
        }
        rows.back().push_back(i);
    }
    int y = 0;
    for (const auto& row : rows) {
        int h = 0;
        for (size_t i : row) {
            h = std::max(h, BandHeight(rb.bands[i]));
        }
        if (!(style & RBS_VARHEIGHT)) {
            h = std::max(h, 0);
        }
        // Each band its minimum (or its set width); the last takes the rest.
        int x = 0;
        for (size_t k = 0; k < row.size(); k++) {
            Band& b = rb.bands[row[k]];
            int header = HeaderWidth(hwnd, rb, b, dc);
            // Example: header 10 and cxMinChild 100 give 114. If this is the last band of a
            // 500-wide row starting at x 114, it grows to 386.
            int w = header + (int)std::max(b.cx, b.cxMinChild) + 2 * kBorder;
            if (k + 1 == row.size()) {
                w = std::max(w, width - x);
            }
            b.rc = RECT{x, y, x + w, y + h};
            if (b.child && IsWindow(b.child)) {
                int cy = (int)b.cyMinChild;
                if ((b.style & RBBS_VARIABLEHEIGHT) && b.cyChild) {
                    cy = (int)b.cyChild;
                }
                // A child with no set height, or one taller than the row allows, is sized to the
                // row's inner height.
                if (cy <= 0 || cy > h - 2 * kBorder) {
                    cy = h - 2 * kBorder;
                }
                // The child is centered vertically in the row unless RBBS_TOPALIGN pins it below
                // the top border.
                int cyTop = (b.style & RBBS_TOPALIGN) ? y + kBorder : y + (h - cy) / 2;
                SetWindowPos(b.child, nullptr, x + header + kBorder, cyTop, std::max(w - header - 2 * kBorder, 0), cy,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                ShowWindow(b.child, SW_SHOWNA);
            }
            x += w;
        }
        // With RBS_BANDBORDERS, each row adds a one-pixel separator; the line after the loop
        // removes the one below the last row.
        y += h + ((style & RBS_BANDBORDERS) ? 1 : 0);
    }
    if (!rows.empty() && (style & RBS_BANDBORDERS)) {
        y -= 1;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int oldHeight = rb.height;
    rb.height = y;
    rb.rows = (int)rows.size();
    // The window size adds back the non-client frame, measured as window size minus client size,
    // so the client area ends up exactly width by height.
    if (!(style & CCS_NORESIZE)) {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        RECT cr;
        GetClientRect(hwnd, &cr);
        int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        // Without CCS_NOPARENTALIGN, the bar is also moved to the parent's top-left corner.
        if (style & CCS_NOPARENTALIGN) {
            flags |= SWP_NOMOVE;
        }
        SetWindowPos(hwnd, nullptr, 0, 0, width + frameW, rb.height + frameH, flags);
    }
    // The guard is cleared before invalidating and notifying, so a parent that resizes the bar on
    // RBN_HEIGHTCHANGE gets a fresh layout.
    rb.layingOut = false;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (oldHeight != rb.height) {
        NMHDR hdr{};
        ctl::Notify(hwnd, &hdr, RBN_HEIGHTCHANGE);
    }
}

// Draws the bands at the rects from the last Layout, with custom draw at the prepaint, item
// prepaint, item postpaint and postpaint stages.
void Paint(HWND hwnd, Rebar& rb, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(rb.font));
    SetBkMode(dc, TRANSPARENT);
    NMCUSTOMDRAW cd{};
    cd.hdc = dc;
    cd.rc = client;
    // CDRF_SKIPDEFAULT from the prepaint stage skips all band drawing; CDRF_NOTIFYITEMDRAW asks
    // for a notification for each band.
    LRESULT r = ctl::CustomDraw(hwnd, &cd, CDDS_PREPAINT);
    if (!(r & CDRF_SKIPDEFAULT)) {
        for (const Band& b : rb.bands) {
            if (b.style & RBBS_HIDDEN) {
                continue;
            }
            // Each item notification carries the band's rect, id and lParam.
            NMCUSTOMDRAW item = cd;
            item.rc = b.rc;
            item.dwItemSpec = b.id;
            item.lItemlParam = b.lParam;
            LRESULT ri = CDRF_DODEFAULT;
            if (r & CDRF_NOTIFYITEMDRAW) {
                ri = ctl::CustomDraw(hwnd, &item, CDDS_ITEMPREPAINT);
            }
            if (!(ri & CDRF_SKIPDEFAULT)) {
                // Only a band with its own back color is filled again; the others keep the face
                // color already drawn.
                if (b.back != CLR_DEFAULT) {
                    HBRUSH br = CreateSolidBrush(b.back);
                    FillRect(dc, &b.rc, br);
                    DeleteObject(br);
                }
                int x = b.rc.left + kBorder;
                if (!(b.style & RBBS_NOGRIPPER)) {
                    // The gripper is a two-pixel shadow strip inside the band's top and bottom
                    // margins.
                    RECT grip{x + 2, b.rc.top + 3, x + 4, b.rc.bottom - 3};
                    FillRect(dc, &grip, GetSysColorBrush(COLOR_BTNSHADOW));
                    x += kGripper;
                }
                if (!b.text.empty() && !(b.style & RBBS_HIDETITLE)) {
                    SetTextColor(dc, b.fore != CLR_DEFAULT ? b.fore : GetSysColor(COLOR_BTNTEXT));
                    RECT tr{x, b.rc.top, b.rc.right, b.rc.bottom};
                    DrawTextW(dc, b.text.c_str(), (int)b.text.size(), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
                }
            }
            // Item postpaint is sent even when the band's default drawing was skipped.
            if (ri & CDRF_NOTIFYPOSTPAINT) {
                ctl::CustomDraw(hwnd, &item, CDDS_ITEMPOSTPAINT);
            }
        }
    }
    if (r & CDRF_NOTIFYPOSTPAINT) {
        ctl::CustomDraw(hwnd, &cd, CDDS_POSTPAINT);
    }
    SelectObject(dc, old);
}

// Returns false, leaving the band untouched, for a null struct or one too small to reach cyChild.
// Older, shorter structs are accepted, but fields past cyMinChild are read only when cbSize covers
// the whole struct.
bool ApplyBand(Band& b, const REBARBANDINFOW* in) {
    if (!in || in->cbSize < offsetof(REBARBANDINFOW, cyChild)) {
        return false;
    }
    UINT m = in->fMask;
    bool full = in->cbSize >= sizeof(REBARBANDINFOW);
    if (m & RBBIM_STYLE) {
        b.style = in->fStyle;
    }
    if (m & RBBIM_COLORS) {
        b.fore = in->clrFore;
        b.back = in->clrBack;
    }
    if (m & RBBIM_TEXT) {
        // A null text pointer clears the title.
        b.text = in->lpText ? in->lpText : L"";
    }
    if (m & RBBIM_IMAGE) {
        b.image = in->iImage;
    }
    if (m & RBBIM_CHILD) {
        b.child = in->hwndChild;
    }
    if (m & RBBIM_CHILDSIZE) {
        b.cxMinChild = in->cxMinChild;
        b.cyMinChild = in->cyMinChild;
        if (full) {
            b.cyChild = in->cyChild;
            b.cyMaxChild = in->cyMaxChild;
            b.cyIntegral = in->cyIntegral;
        }
    }
    if (m & RBBIM_SIZE) {
        b.cx = in->cx;
    }
    if (m & RBBIM_ID) {
        b.id = in->wID;
    }
    if (full) {
        if (m & RBBIM_IDEALSIZE) {
            b.cxIdeal = in->cxIdeal;
        }
        if (m & RBBIM_LPARAM) {
            b.lParam = in->lParam;
        }
        if (m & RBBIM_HEADERSIZE) {
            // Setting (UINT)-1 returns the header to the size computed from the gripper and text.
            b.cxHeader = in->cxHeader;
        }
    }
    return true;
}

// Lists the bar height and each band's quoted text, marking hidden bands.
std::string Dump(HWND hwnd) {
    Rebar* rb = ctl::StateOf<Rebar>(hwnd);
    if (!rb) {
        return "";
    }
    std::string out = " height=" + std::to_string(rb->height) + " bands=[";
    for (size_t i = 0; i < rb->bands.size(); i++) {
        const Band& b = rb->bands[i];
        out += (i ? "," : "") + ctl::Quote(b.text);
        if (b.style & RBBS_HIDDEN) {
            out += ":hidden";
        }
    }
    return out + "]";
}

LRESULT Proc(HWND hwnd, Rebar* rbp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Rebar& rb = *rbp;
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            ctl::PaintRound(hwnd, [&](HDC dc) { Paint(hwnd, rb, dc); });
            return 0;
        }
        case WM_SIZE:
            // WM_SIZE messages caused by Layout's own SetWindowPos are ignored.
            if (!rb.layingOut) {
                Layout(hwnd, rb);
            }
            return 0;
        case WM_SETFONT:
            // The font handle is only stored, not owned. Header widths depend on it, so the bands
            // are laid out again.
            rb.font = (HFONT)wParam;
            Layout(hwnd, rb);
            return 0;
        case WM_GETFONT:
            return (LRESULT)rb.font;
        case WM_NOTIFY:
        case WM_COMMAND:
            // Bands' children talk to the rebar's parent.
            return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
        // cbSize must match exactly, and only the image list is handled.
        case RB_SETBARINFO: {
            const REBARINFO* in = (const REBARINFO*)lParam;
            if (!in || in->cbSize != sizeof(REBARINFO)) {
                return FALSE;
            }
            if (in->fMask & RBIM_IMAGELIST) {
                rb.images = in->himl;
            }
            return TRUE;
        }
        case RB_GETBARINFO: {
            REBARINFO* in = (REBARINFO*)lParam;
            if (!in || in->cbSize != sizeof(REBARINFO)) {
                return FALSE;
            }
            if (in->fMask & RBIM_IMAGELIST) {
                in->himl = rb.images;
            }
            return TRUE;
        }
        case RB_INSERTBANDW: {
            Band b;
            if (!ApplyBand(b, (const REBARBANDINFOW*)lParam)) {
                return FALSE;
            }
            int at = (int)wParam;
            // An index of -1 or one past the end appends the band.
            size_t pos = at < 0 || (size_t)at > rb.bands.size() ? rb.bands.size() : (size_t)at;
            if (b.child) {
                // The child is reparented so the rebar positions it and receives its
                // notifications.
                SetParent(b.child, hwnd);
            }
            rb.bands.insert(rb.bands.begin() + (ptrdiff_t)pos, b);
            Layout(hwnd, rb);
            return TRUE;
        }
        case RB_SETBANDINFOW: {
            if (wParam >= rb.bands.size()) {
                return FALSE;
            }
            // The band is edited as a copy, so a rejected struct leaves the stored band as it was.
            Band b = rb.bands[wParam];
            HWND oldChild = b.child;
            if (!ApplyBand(b, (const REBARBANDINFOW*)lParam)) {
                return FALSE;
            }
            if (b.child && b.child != oldChild) {
                SetParent(b.child, hwnd);
            }
            rb.bands[wParam] = b;
            Layout(hwnd, rb);
            return TRUE;
        }
        case RB_GETBANDINFOW: {
            REBARBANDINFOW* out = (REBARBANDINFOW*)lParam;
            if (!out || wParam >= rb.bands.size() || out->cbSize < offsetof(REBARBANDINFOW, cyChild)) {
                return FALSE;
            }
            const Band& b = rb.bands[wParam];
            UINT m = out->fMask;
            if (m & RBBIM_STYLE) {
                out->fStyle = b.style;
            }
            if (m & RBBIM_CHILD) {
                out->hwndChild = b.child;
            }
            if (m & RBBIM_CHILDSIZE) {
                out->cxMinChild = b.cxMinChild;
                out->cyMinChild = b.cyMinChild;
            }
            if (m & RBBIM_SIZE) {
                // Reports the laid-out width, not the stored cx.
                out->cx = (UINT)(b.rc.right - b.rc.left);
            }
            if (m & RBBIM_ID) {
                out->wID = b.id;
            }
            if ((m & RBBIM_TEXT) && out->lpText && out->cch > 0) {
                // The text is cut to cch-1 characters and terminated. Example: cch 5 and the title
                // "Address" give "Addr".
                size_t n = std::min<size_t>(b.text.size(), out->cch - 1);
                b.text.copy(out->lpText, n);
                out->lpText[n] = 0;
            }
            if (out->cbSize >= sizeof(REBARBANDINFOW) && (m & RBBIM_LPARAM)) {
                out->lParam = b.lParam;
            }
            return TRUE;
        }
        case RB_DELETEBAND:
            if (wParam >= rb.bands.size()) {
                return FALSE;
            }
            if (rb.bands[wParam].child && IsWindow(rb.bands[wParam].child)) {
                // The child is hidden before its band is erased, so it no longer shows in the bar.
                ShowWindow(rb.bands[wParam].child, SW_HIDE);
            }
            rb.bands.erase(rb.bands.begin() + (ptrdiff_t)wParam);
            Layout(hwnd, rb);
            return TRUE;
        case RB_SHOWBAND: {
            if (wParam >= rb.bands.size()) {
                return FALSE;
            }
            Band& b = rb.bands[wParam];
            // A nonzero lParam clears RBBS_HIDDEN and zero sets it; the child is shown without
            // being activated.
            b.style = lParam ? (b.style & ~RBBS_HIDDEN) : (b.style | RBBS_HIDDEN);
            if (b.child && IsWindow(b.child)) {
                ShowWindow(b.child, lParam ? SW_SHOWNA : SW_HIDE);
            }
            Layout(hwnd, rb);
            return TRUE;
        }
        case RB_GETBANDCOUNT:
            return (LRESULT)rb.bands.size();
        case RB_GETROWCOUNT:
            return rb.rows;
        case RB_GETROWHEIGHT:
            // A band's rect spans its full row height, so this is the height of that band's row.
            // It is 0 for a hidden band or an index out of range.
            return wParam < rb.bands.size() ? rb.bands[wParam].rc.bottom - rb.bands[wParam].rc.top : 0;
        case RB_GETBARHEIGHT:
            return rb.height;
        case RB_GETRECT:
            if (wParam >= rb.bands.size() || !lParam) {
                return FALSE;
            }
            *(RECT*)lParam = rb.bands[wParam].rc;
            return TRUE;
        case RB_IDTOINDEX:
            // Returns the first band with a matching id, or -1 when none matches.
            for (size_t i = 0; i < rb.bands.size(); i++) {
                if (rb.bands[i].id == (UINT)wParam) {
                    return (LRESULT)i;
                }
            }
            return -1;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Registers the class with the state wrapper, and registers its dumper under the same name.
void ctl::RegisterRebar() {
    RegisterControlClass(REBARCLASSNAMEW, StateWndProc<Rebar, Proc>);
    drv::RegisterControlDumper(REBARCLASSNAMEW, Dump);
}
