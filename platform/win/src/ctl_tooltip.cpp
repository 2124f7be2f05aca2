// Tooltips: tools are windows or rectangles of windows; mouse messages
// relayed to the tooltip (or seen through TTF_SUBCLASS) show the tool's tip
// after the initial delay, below the pointer, word-wrapped to the maximum
// width and split at line breaks.
#include "comctl_common.h"

#include "win/resource.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One registered tool, found by its owner window and id together. Its text takes one of three
// forms: literal text, a string resource id loaded from hinst, or a callback that asks the owner
// through TTN_GETDISPINFOW each time the tip is shown.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    // Client coordinates of hwnd. It is used only when TTF_IDISHWND is clear, and is compared with
    // the point carried by the relayed message.
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::wstring text;
    bool callback = false;
    UINT resourceId = 0;
    LPARAM lParam = 0;
};

// Per-window state for one tooltip. current indexes tools, so any erase from tools must shift it,
// as TTM_DELTOOLW does.
struct Tooltip {
    std::vector<Tool> tools;
    bool active = true;
    int current = -1;     // the tool under the pointer
    bool shown = false;
    bool suppressed = false;  // a click hid the tip: wait for another tool
    // Set by TTM_TRACKACTIVATE. While set, relayed mouse messages are ignored, the tip sits at
    // trackPos, and no autopop timer runs.
    bool tracking = false;
    POINT trackPos{0, 0};
    // A negative value means no word wrapping. Lines still split at line breaks, and the tip is as
    // wide as the longest line.
    int maxWidth = -1;
    // Milliseconds. initial is the wait before a first tip, autopop is how long a tip stays, and
    // reshow is the wait when moving straight from one shown tip to another tool.
    int initial = 500, autopop = 5000, reshow = 100;
    // While false, Show stretches autopop to 60 ms per character when that is longer; for example,
    // 120 characters gives 7200 ms instead of 5000.
    bool autopopSet = false;
    HFONT font = nullptr;
    // CLR_DEFAULT defers to the system info colors at paint time.
    COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT;
    // Padding inside the 2-pixel border band on each side. Show adds it to the measured text and
    // WM_PAINT subtracts it again.
    RECT margin{4, 2, 4, 2};
    std::wstring shownText;
};

// Timer ids on the tooltip window; WM_TIMER in Proc dispatches on them.
const UINT_PTR kShowTimer = 1;
const UINT_PTR kPopTimer = 2;
// While a tool is current, the pointer is checked now and then: once it has
// left the tool's window no relayed move arrives to say so, and the tip
// would stay up until it times out.
const UINT_PTR kLeaveTimer = 3;
const UINT kLeaveCheckMs = 100;

// Linear search on the (hwnd, id) pair, returning -1 when absent. TTM_ADDTOOLW uses it to replace
// a tool rather than add a duplicate.
int FindTool(const Tooltip& tt, HWND hwnd, UINT_PTR id) {
    for (size_t i = 0; i < tt.tools.size(); i++) {
        if (tt.tools[i].hwnd == hwnd && tt.tools[i].id == id) {
            return (int)i;
        }
    }
    return -1;
}

// Decodes lpszText into one of the three text forms. The other forms are cleared first so a tool
// changing form keeps no stale text. A null pointer leaves no text, so Show hides instead of
// showing. hinst changes only in the resource case.
void TextFrom(Tool& tool, LPWSTR text, HINSTANCE hinst) {
    tool.callback = text == LPSTR_TEXTCALLBACKW;
    tool.resourceId = 0;
    tool.text.clear();
    if (tool.callback || !text) {
        return;
    }
    if (IS_INTRESOURCE(text)) {
        tool.resourceId = (UINT)(ULONG_PTR)text;
        tool.hinst = hinst;
        return;
    }
    tool.text = text;
}

// The window the relayed message's point is in, and that point in the
// coordinates of the tool's window.
bool ToolContains(const Tool& tool, const MSG& m) {
    // With TTF_IDISHWND the id is itself the tool window. That window and all its descendants
    // count, and rect is ignored.
    if (tool.flags & TTF_IDISHWND) {
        HWND w = (HWND)tool.id;
        return m.hwnd == w || IsChild(w, m.hwnd);
    }
    if (m.hwnd != tool.hwnd) {
        return false;
    }
    // The point is in m.hwnd's client coordinates, which here are tool.hwnd's, so it compares
    // directly with rect. The signed macros keep negative positions.
    POINT pt{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    return PtInRect(&tool.rect, pt) != FALSE;
}

// Resolved on every Show, so callback tools can change their text between shows. It returns empty
// when there is no current tool, a resource fails to load, or the owner answers null or the
// callback marker.
std::wstring CurrentText(HWND hwnd, Tooltip& tt) {
    if (tt.current < 0 || (size_t)tt.current >= tt.tools.size()) {
        return L"";
    }
    Tool& tool = tt.tools[(size_t)tt.current];
    if (tool.resourceId) {
        wchar_t buf[1024];
        // n is the count of characters copied, without the terminator. A failed load gives 0,
        // hence an empty string, and Show then hides.
        int n = LoadStringW(tool.hinst, tool.resourceId, buf, 1024);
        return std::wstring(buf, (size_t)(n > 0 ? n : 0));
    }
    if (!tool.callback) {
        return tool.text;
    }
    NMTTDISPINFOW di{};
    // Pointing lpszText at szText beforehand lets an owner that only fills szText work without
    // setting the pointer.
    di.lpszText = di.szText;
    di.hinst = nullptr;
    di.uFlags = tool.flags;
    di.lParam = tool.lParam;
    HWND to = tool.hwnd;
    UINT_PTR id = tool.id;
    di.hdr.hwndFrom = hwnd;
    di.hdr.idFrom = id;
    di.hdr.code = TTN_GETDISPINFOW;
    // Sent to the owner window tool.hwnd even for TTF_IDISHWND tools; wParam and idFrom carry the
    // tool id.
    SendMessageW(to, WM_NOTIFY, id, (LPARAM)&di);
    if (!di.lpszText || di.lpszText == LPSTR_TEXTCALLBACKW) {
        return L"";
    }
    if (IS_INTRESOURCE(di.lpszText)) {
        wchar_t buf[1024];
        int n = LoadStringW(di.hinst, (UINT)(ULONG_PTR)di.lpszText, buf, 1024);
        return std::wstring(buf, (size_t)(n > 0 ? n : 0));
    }
    // szText is 80 characters; a pointer elsewhere may be longer.
    if (di.lpszText == di.szText) {
        di.szText[79] = 0;
    }
    return di.lpszText;
}

// Both the measuring in Show and the drawing in WM_PAINT use these flags, so the measured size
// matches the painted text.
UINT TextFormat(HWND hwnd, const Tooltip& tt) {
    UINT fmt = DT_LEFT | DT_EXPANDTABS;
    if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_NOPREFIX) {
        fmt |= DT_NOPREFIX;
    }
    if (tt.maxWidth >= 0) {
        fmt |= DT_WORDBREAK;
    }
    return fmt;
}

// Kills the show and pop timers even when nothing is shown, which cancels a pending show. It
// leaves current and the leave timer alone; callers reset current where needed. TTN_POP goes out
// only if a tip was actually visible.
void Hide(HWND hwnd, Tooltip& tt) {
    KillTimer(hwnd, kShowTimer);
    KillTimer(hwnd, kPopTimer);
    if (!tt.shown) {
        return;
    }
    tt.shown = false;
    ShowWindow(hwnd, SW_HIDE);
    if (tt.current >= 0 && (size_t)tt.current < tt.tools.size()) {
        NMHDR hdr{};
        Tool tool = tt.tools[(size_t)tt.current];
        hdr.hwndFrom = hwnd;
        hdr.idFrom = tool.id;
        hdr.code = TTN_POP;
        SendMessageW(tool.hwnd, WM_NOTIFY, tool.id, (LPARAM)&hdr);
    }
}

// Measures the text, places the window and shows it. Calling it while a tip is already shown
// redoes text, size and position, which is how text updates and track moves take effect.
void Show(HWND hwnd, Tooltip& tt) {
    KillTimer(hwnd, kShowTimer);
    if (!tt.active || tt.current < 0) {
        return;
    }
    std::wstring text = CurrentText(hwnd, tt);
    // current is checked again because the owner's TTN_GETDISPINFOW handler runs synchronously and
    // can send messages back that delete tools or change current.
    if (text.empty() || tt.current < 0 || (size_t)tt.current >= tt.tools.size()) {
        Hide(hwnd, tt);
        return;
    }
    tt.shownText = text;
    SetWindowTextW(hwnd, text.c_str());
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(tt.font));
    // With a maximum width, DT_CALCRECT wraps at that width and returns the height; std::max keeps
    // a width of 0 at 1 pixel. With right at 0 and no DT_WORDBREAK, the rect widens to the longest
    // line.
    RECT tr{0, 0, tt.maxWidth >= 0 ? std::max(tt.maxWidth, 1) : 0, 0};
    DrawTextW(dc, text.c_str(), (int)text.size(), &tr, TextFormat(hwnd, tt) | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    // The +4 is the 2-pixel border band on each side that WM_PAINT leaves. For example, 100x16
    // text with the default margin gives a 112x24 window.
    int w = tr.right - tr.left + tt.margin.left + tt.margin.right + 4;
    int h = tr.bottom - tr.top + tt.margin.top + tt.margin.bottom + 4;
    POINT at;
    const Tool tool = tt.tools[(size_t)tt.current];
    if (tt.tracking) {
        at = tt.trackPos;
    } else {
        GetCursorPos(&at);
        // 20 pixels below the pointer's hot spot, so the tip does not cover the pointer.
        at.y += 20;
    }
    if (tool.flags & TTF_CENTERTIP) {
        at.x -= w / 2;
    }
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi);
    // Clamped into the work area of the nearest monitor, with the left and top edges winning when
    // the tip is larger than the area. For example, right edge 1920, w 200 and x 1850 gives x
    // 1720.
    at.x = std::max<LONG>(mi.rcWork.left, std::min<LONG>(at.x, mi.rcWork.right - w));
    at.y = std::max<LONG>(mi.rcWork.top, std::min<LONG>(at.y, mi.rcWork.bottom - h));
    // SWP_NOACTIVATE and SW_SHOWNOACTIVATE keep focus in the application's window.
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, w, h, SWP_NOACTIVATE);
    NMHDR hdr{};
    hdr.hwndFrom = hwnd;
    hdr.idFrom = tool.id;
    hdr.code = TTN_SHOW;
    // A non-zero answer means the owner placed the tip itself.
    SendMessageW(tool.hwnd, WM_NOTIFY, tool.id, (LPARAM)&hdr);
    tt.shown = true;
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (!tt.tracking) {
        // Tracking tips get no autopop timer; they stay until tracking is turned off or they are
        // popped.
        SetTimer(hwnd, kPopTimer, (UINT)(tt.autopopSet ? tt.autopop : std::max(tt.autopop, (int)text.size() * 60)),
                 nullptr);
    }
}

// Whether the pointer is still over the current tool (or over the tip
// itself, which may cover it).
bool PointerInCurrentTool(HWND hwnd, const Tooltip& tt) {
    // Every failure answers false, so the leave timer then hides the tip and forgets the tool.
    if (tt.current < 0 || (size_t)tt.current >= tt.tools.size()) {
        return false;
    }
    POINT pt;
    if (!GetCursorPos(&pt)) {
        return false;
    }
    HWND under = WindowFromPoint(pt);
    if (!under) {
        return false;
    }
    if (under == hwnd) {
        return true;
    }
    POINT client = pt;
    // Rebuilt as a mouse move in the client coordinates of the window under the pointer, so
    // ToolContains can test it like a relayed message.
    ScreenToClient(under, &client);
    MSG m{under, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y), 0, {}};
    return ToolContains(tt.tools[(size_t)tt.current], m);
}

// Only mouse moves pick a tool: the first match in the order tools were added wins, and TTF_TRACK
// tools are skipped.
void Relay(HWND hwnd, Tooltip& tt, const MSG& m) {
    if (tt.tracking) {
        return;
    }
    switch (m.message) {
        case WM_MOUSEMOVE: {
            int found = -1;
            for (size_t i = 0; i < tt.tools.size(); i++) {
                if (!(tt.tools[i].flags & TTF_TRACK) && ToolContains(tt.tools[i], m)) {
                    found = (int)i;
                    break;
                }
            }
            // Moves within the same tool, or outside every tool while none is current, change
            // nothing. This stops each move from restarting the show timer.
            if (found == tt.current) {
                return;
            }
            // Read before Hide clears it. Moving from a visible tip to a neighbouring tool uses
            // reshow (100 ms by default) instead of initial (500 ms).
            bool wasShown = tt.shown;
            Hide(hwnd, tt);
            tt.current = found;
            tt.suppressed = false;
            // An inactive tooltip still records current and runs the leave timer, but schedules no
            // show.
            if (found >= 0 && tt.active) {
                SetTimer(hwnd, kShowTimer, (UINT)(wasShown ? tt.reshow : tt.initial), nullptr);
            }
            if (found >= 0) {
                SetTimer(hwnd, kLeaveTimer, kLeaveCheckMs, nullptr);
            } else {
                KillTimer(hwnd, kLeaveTimer);
            }
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_MOUSEWHEEL:
            // current stays the same after a click, so the move test above keeps the tip hidden
            // until the pointer reaches a different tool or leaves and returns.
            Hide(hwnd, tt);
            tt.suppressed = true;
            return;
        default:
            return;
    }
}

// TTF_SUBCLASS: the tool windows' own mouse messages reach their tooltips.
struct Subclass {
    // The procedure that was replaced; every message is passed on to it.
    WNDPROC original = nullptr;
    // Every tooltip that added a TTF_SUBCLASS tool for this window. The window is subclassed once
    // and shared among them.
    std::vector<HWND> tooltips;
};
// Guards gSubclassed, which is keyed by tool window.
std::mutex gSubLock;
std::map<HWND, Subclass> gSubclassed;

LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The entry is copied under the lock, and relaying happens afterwards. SendMessageW and the
    // original procedure can re-enter SubclassProc, and std::mutex is not recursive.
    Subclass sc;
    {
        std::lock_guard<std::mutex> guard(gSubLock);
        auto it = gSubclassed.find(hwnd);
        if (it == gSubclassed.end()) {
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        sc = it->second;
        if (msg == WM_NCDESTROY) {
            // WM_NCDESTROY is the window's last message, so its entry goes now. Later lookups fall
            // through to DefWindowProcW.
            gSubclassed.erase(it);
        }
    }
    if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_MOUSEMOVE) {
        MSG m{hwnd, msg, wParam, lParam, 0, {}};
        for (HWND tip : sc.tooltips) {
            // The copied list may name a tooltip destroyed since it was taken, so each handle is
            // checked first.
            if (IsWindow(tip)) {
                SendMessageW(tip, TTM_RELAYEVENT, 0, (LPARAM)&m);
            }
        }
    }
    // The original procedure is put back only if this procedure is still installed. Otherwise a
    // later subclass stacked on top would be overwritten.
    if (msg == WM_NCDESTROY && (WNDPROC)GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == SubclassProc) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)sc.original);
    }
    return CallWindowProcW(sc.original, hwnd, msg, wParam, lParam);
}

// The first call for a window replaces its procedure and stores the old one. Later calls only add
// the tooltip, once.
void SubclassFor(HWND tool, HWND tooltip) {
    if (!IsWindow(tool)) {
        return;
    }
    std::lock_guard<std::mutex> guard(gSubLock);
    auto it = gSubclassed.find(tool);
    if (it != gSubclassed.end()) {
        auto& v = it->second.tooltips;
        if (std::find(v.begin(), v.end(), tooltip) == v.end()) {
            v.push_back(tooltip);
        }
        return;
    }
    Subclass sc;
    sc.tooltips.push_back(tooltip);
    sc.original = (WNDPROC)SetWindowLongPtrW(tool, GWLP_WNDPROC, (LONG_PTR)SubclassProc);
    gSubclassed[tool] = sc;
}

// Called on the tooltip's WM_DESTROY. Windows stay subclassed, perhaps with an empty list, and
// keep forwarding to their original procedures until WM_NCDESTROY.
void Unsubclass(HWND tooltip) {
    std::lock_guard<std::mutex> guard(gSubLock);
    for (auto& [w, sc] : gSubclassed) {
        sc.tooltips.erase(std::remove(sc.tooltips.begin(), sc.tooltips.end(), tooltip), sc.tooltips.end());
    }
}

// The caller sets hwnd and uId. Callback and resource text come back as their markers. Literal
// text is copied only into a caller-supplied buffer; otherwise lpszText is left as given.
void FillInfo(const Tool& tool, TTTOOLINFOW* ti) {
    ti->uFlags = tool.flags;
    ti->rect = tool.rect;
    ti->hinst = tool.hinst;
    ti->lParam = tool.lParam;
    if (tool.callback) {
        ti->lpszText = LPSTR_TEXTCALLBACKW;
    } else if (tool.resourceId) {
        ti->lpszText = (LPWSTR)(ULONG_PTR)tool.resourceId;
    } else if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(ti->lpszText)) {
        // The caller's buffer: Windows assumes 80 characters.
        size_t n = std::min<size_t>(tool.text.size(), 79);
        tool.text.copy(ti->lpszText, n);
        ti->lpszText[n] = 0;
    }
}

// Describes the tooltip for the registered control dumper: the tool count, whether a tip is shown,
// and the quoted shown text while visible.
std::string Dump(HWND hwnd) {
    Tooltip* tt = ctl::StateOf<Tooltip>(hwnd);
    if (!tt) {
        return "";
    }
    std::string out = " tools=" + std::to_string(tt->tools.size()) + " shown=" + (tt->shown ? "1" : "0");
    if (tt->shown) {
        out += " tip=" + ctl::Quote(tt->shownText);
    }
    return out;
}

// ttp is the per-window state supplied by StateWndProc.
LRESULT Proc(HWND hwnd, Tooltip* ttp, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tooltip& tt = *ttp;
    switch (msg) {
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_MOUSEACTIVATE:
            // The tip never takes activation when clicked.
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // WM_PAINT fills the whole client area itself, so no separate erase is needed.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc;
            GetClientRect(hwnd, &rc);
            // A brush for a custom color is created for each paint and deleted afterwards; system
            // color brushes are not deleted.
            HBRUSH bk = tt.bk == CLR_DEFAULT ? nullptr : CreateSolidBrush(tt.bk);
            FillRect(dc, &rc, bk ? bk : GetSysColorBrush(COLOR_INFOBK));
            if (bk) {
                DeleteObject(bk);
            }
            FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
            HGDIOBJ old = SelectObject(dc, ctl::FontOr(tt.font));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, tt.fg == CLR_DEFAULT ? GetSysColor(COLOR_INFOTEXT) : tt.fg);
            // Client area minus the 2-pixel border band and the margin, mirroring the +4 and
            // margins added in Show.
            RECT tr{rc.left + 2 + tt.margin.left, rc.top + 2 + tt.margin.top, rc.right - 2 - tt.margin.right,
                    rc.bottom - 2 - tt.margin.bottom};
            DrawTextW(dc, tt.shownText.c_str(), (int)tt.shownText.size(), &tr, TextFormat(hwnd, tt));
            SelectObject(dc, old);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETFONT:
            // Only the handle is stored; this code never deletes it.
            tt.font = (HFONT)wParam;
            return 0;
        case WM_GETFONT:
            return (LRESULT)tt.font;
        case WM_TIMER:
            if (wParam == kShowTimer) {
                Show(hwnd, tt);
            } else if (wParam == kPopTimer) {
                Hide(hwnd, tt);
                tt.suppressed = true;
            } else if (wParam == kLeaveTimer) {
                // Checking stops once tracking has begun or the pointer has left. Leaving also
                // hides the tip and forgets current, so coming back onto the same tool counts as a
                // new arrival.
                if (tt.tracking || !PointerInCurrentTool(hwnd, tt)) {
                    KillTimer(hwnd, kLeaveTimer);
                    if (!tt.tracking) {
                        Hide(hwnd, tt);
                        tt.current = -1;
                        tt.suppressed = false;
                    }
                }
            }
            return 0;
        case WM_DESTROY:
            // Tool windows then stop relaying to this handle.
            Unsubclass(hwnd);
            return 0;
        case TTM_ACTIVATE:
            tt.active = wParam != 0;
            if (!tt.active) {
                Hide(hwnd, tt);
            }
            return 0;
        case TTM_ADDTOOLW: {
            const TTTOOLINFOW* ti = (const TTTOOLINFOW*)lParam;
            // The structure must reach at least up to lpReserved; shorter sizes are rejected.
            if (!ti || ti->cbSize < offsetof(TTTOOLINFOW, lpReserved)) {
                return FALSE;
            }
            // A tool that already has this (hwnd, id) is replaced in place, so indexes, current
            // among them, stay valid.
            int existing = FindTool(tt, ti->hwnd, ti->uId);
            Tool tool;
            tool.flags = ti->uFlags;
            tool.hwnd = ti->hwnd;
            tool.id = ti->uId;
            tool.rect = ti->rect;
            tool.hinst = ti->hinst;
            tool.lParam = ti->lParam;
            TextFrom(tool, ti->lpszText, ti->hinst);
            if (existing >= 0) {
                tt.tools[(size_t)existing] = tool;
            } else {
                tt.tools.push_back(tool);
            }
            if (tool.flags & TTF_SUBCLASS) {
                SubclassFor((tool.flags & TTF_IDISHWND) ? (HWND)tool.id : tool.hwnd, hwnd);
            }
            return TRUE;
        }
        case TTM_DELTOOLW: {
            const TTTOOLINFOW* ti = (const TTTOOLINFOW*)lParam;
            int i = ti ? FindTool(tt, ti->hwnd, ti->uId) : -1;
            if (i < 0) {
                return 0;
            }
            // Erasing shifts later tools down by one. For example, with tools 0 to 3 and current
            // 3, deleting 1 makes current 2.
            if (i == tt.current) {
                Hide(hwnd, tt);
                tt.current = -1;
            } else if (i < tt.current) {
                tt.current--;
            }
            tt.tools.erase(tt.tools.begin() + i);
            return 0;
        }
        case TTM_NEWTOOLRECTW: {
            const TTTOOLINFOW* ti = (const TTTOOLINFOW*)lParam;
            int i = ti ? FindTool(tt, ti->hwnd, ti->uId) : -1;
            if (i < 0) {
                return FALSE;
            }
            // Only the rect changes; a visible tip is neither moved nor hidden.
            tt.tools[(size_t)i].rect = ti->rect;
            return TRUE;
        }
        case TTM_UPDATETIPTEXTW: {
            const TTTOOLINFOW* ti = (const TTTOOLINFOW*)lParam;
            int i = ti ? FindTool(tt, ti->hwnd, ti->uId) : -1;
            if (i < 0) {
                return 0;
            }
            TextFrom(tt.tools[(size_t)i], ti->lpszText, ti->hinst);
            if (i == tt.current && tt.shown) {
                Show(hwnd, tt);
            }
            return 0;
        }
        case TTM_GETTOOLINFOW:
        case TTM_GETCURRENTTOOLW: {
            TTTOOLINFOW* ti = (TTTOOLINFOW*)lParam;
            // TTM_GETCURRENTTOOLW reports a tool only while a tip is shown. A null lParam just
            // tests whether there is one.
            int i = msg == TTM_GETCURRENTTOOLW ? (tt.shown ? tt.current : -1) : (ti ? FindTool(tt, ti->hwnd, ti->uId) : -1);
            if (i < 0) {
                return FALSE;
            }
            if (ti) {
                ti->hwnd = tt.tools[(size_t)i].hwnd;
                ti->uId = tt.tools[(size_t)i].id;
                FillInfo(tt.tools[(size_t)i], ti);
            }
            return TRUE;
        }
        case TTM_SETTOOLINFOW: {
            const TTTOOLINFOW* ti = (const TTTOOLINFOW*)lParam;
            int i = ti ? FindTool(tt, ti->hwnd, ti->uId) : -1;
            if (i >= 0) {
                Tool& tool = tt.tools[(size_t)i];
                // hwnd and id are the lookup key, so they stay as they were.
                tool.flags = ti->uFlags;
                tool.rect = ti->rect;
                tool.lParam = ti->lParam;
                TextFrom(tool, ti->lpszText, ti->hinst);
            }
            return 0;
        }
        case TTM_GETTEXTW: {
            TTTOOLINFOW* ti = (TTTOOLINFOW*)lParam;
            int i = ti ? FindTool(tt, ti->hwnd, ti->uId) : -1;
            if (i < 0 || !ti->lpszText || wParam == 0) {
                return 0;
            }
            const std::wstring& s = tt.tools[(size_t)i].text;
            // wParam is the buffer size in characters, terminator included. For example, a size of
            // 5 with "Hello world" gives "Hell". Only literal text is copied.
            size_t n = std::min<size_t>(s.size(), wParam - 1);
            s.copy(ti->lpszText, n);
            ti->lpszText[n] = 0;
            return 0;
        }
        case TTM_GETTOOLCOUNT:
            return (LRESULT)tt.tools.size();
        case TTM_RELAYEVENT:
            if (lParam) {
                Relay(hwnd, tt, *(const MSG*)lParam);
            }
            return 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = tt.maxWidth;
            tt.maxWidth = (int)lParam;
            // Returns the previous width.
            return old;
        }
        case TTM_GETMAXTIPWIDTH:
            return tt.maxWidth;
        case TTM_SETDELAYTIME: {
            // The low word is read as signed, so a negative value such as -1 restores the
            // defaults.
            int ms = (int)(short)LOWORD(lParam);
            switch (wParam) {
                case TTDT_AUTOMATIC:
                    tt.initial = ms < 0 ? 500 : ms;
                    // One value sets all three delays. For example, 400 gives initial 400, autopop
                    // 4000 and reshow 80, and counts as an explicit autopop, which turns off
                    // stretching by text length.
                    tt.autopop = ms < 0 ? 5000 : ms * 10;
                    tt.reshow = ms < 0 ? 100 : ms / 5;
                    tt.autopopSet = ms >= 0;
                    break;
                case TTDT_INITIAL:
                    tt.initial = ms < 0 ? 500 : ms;
                    break;
                case TTDT_AUTOPOP:
                    tt.autopop = ms < 0 ? 5000 : ms;
                    tt.autopopSet = ms >= 0;
                    break;
                case TTDT_RESHOW:
                    tt.reshow = ms < 0 ? 100 : ms;
                    break;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            // Any other wParam returns the initial delay.
            return wParam == TTDT_AUTOPOP ? tt.autopop : wParam == TTDT_RESHOW ? tt.reshow : tt.initial;
        case TTM_SETTIPBKCOLOR:
            tt.bk = (COLORREF)wParam;
            return 0;
        case TTM_SETTIPTEXTCOLOR:
            tt.fg = (COLORREF)wParam;
            return 0;
        case TTM_SETMARGIN:
            if (lParam) {
                tt.margin = *(const RECT*)lParam;
            }
            return 0;
        case TTM_POP:
            Hide(hwnd, tt);
            return 0;
        case TTM_POPUP:
            // Shows the current tool at once, without the initial delay.
            if (tt.current >= 0) {
                Show(hwnd, tt);
            }
            return 0;
        case TTM_UPDATE:
            if (tt.shown) {
                Show(hwnd, tt);
            }
            return 0;
        case TTM_TRACKACTIVATE: {
            const TTTOOLINFOW* ti = (const TTTOOLINFOW*)lParam;
            int i = ti ? FindTool(tt, ti->hwnd, ti->uId) : -1;
            // Tracking takes over current even for a tool without TTF_TRACK. Deactivating, or
            // naming an unknown tool, hides the tip and turns tracking off.
            if (wParam && i >= 0) {
                Hide(hwnd, tt);
                tt.current = i;
                tt.tracking = true;
                Show(hwnd, tt);
            } else {
                Hide(hwnd, tt);
                tt.tracking = false;
            }
            return 0;
        }
        case TTM_TRACKPOSITION:
            // Screen coordinates. Show uses them as they are, without the 20-pixel offset, clamped
            // to the work area.
            tt.trackPos = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (tt.tracking && tt.shown) {
                Show(hwnd, tt);
            }
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void ctl::RegisterTooltip() {
    // Only this registration connects Proc and Tooltip state to the class; the dumper lets Dump
    // describe each tooltip window.
    RegisterControlClass(TOOLTIPS_CLASSW, StateWndProc<Tooltip, Proc>, CS_DBLCLKS | CS_SAVEBITS);
    drv::RegisterControlDumper(TOOLTIPS_CLASSW, Dump);
}
