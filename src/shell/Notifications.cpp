/*
 * Shows short single-line messages as small topmost child windows on the canvas. A message either
 * closes itself on a timer or carries a close button, and a progress variant also draws a bar.
 * Each NotificationWnd keeps its own pointer in GWLP_USERDATA so that WndProc can send paint,
 * cursor, click and timer messages back to it. Notifications owns the open windows in a list and
 * stacks them down from kNotificationTopLeft. A nonzero group id replaces the earlier window of
 * that group. Close hands the window back to its owner, which removes it, restacks the rest and
 * deletes it.
 */
#include "shell/Notifications.h"

#include "base/TextOps.h"
#include "base/WindowUtil.h"
#include "shell/WindowInfo.h"

#include "win/cursor.h"
#include "win/input.h"
#include "win/gdi.h"
#include "win/metrics.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// The single timer that closes a notification; WM_TIMER reacts to this id only.
constexpr UINT_PTR kTimeoutTimerId = 1;
constexpr int kPadding = 6;
// Width kept free for the close button: its 16 px box sits 6 px inside the right edge (see
// CloseButtonRect).
constexpr int kCloseButtonDx = 20;
// Extra height reserved under the text for the progress bar.
constexpr int kProgressDy = 8;

// The caller owns the returned font; the destructor deletes it.
HFONT NewMessageFont() {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
    return CreateFontIndirectW(&ncm.lfMessageFont);
}

// A 16x16 box 6 px from the top, ending 6 px inside the right edge: for client.right 200 it spans
// 178..194. Paint, hit testing and the cursor all use this so that they agree.
RECT CloseButtonRect(const RECT& client) {
    RECT r = {client.right - 22, 6, client.right - 22 + 16, 6 + 16};
    return r;
}

// Keeps the window left-to-right even inside a mirrored parent, so the close button stays at the
// right. The style is written only when a bit was actually set.
void ClearRtlBits(HWND hwnd) {
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    LONG_PTR cleared = ex & ~(LONG_PTR)(WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT);
    if (cleared != ex) {
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, cleared);
    }
}

}  // namespace

// A total below 1 counts as 1, and the result is clamped to 0..100. For example, 3 of 8 gives
// 300/8 = 37; a negative current gives 0 and current above total gives 100.
int ProgressPercent(int current, int total) {
    if (total < 1) {
        total = 1;
    }
    // 64-bit: current * 100 overflows an int for counts above 21 million.
    int64_t p = (int64_t)current * 100 / total;
    return (int)std::clamp<int64_t>(p, 0, 100);
}

// A timeout of 0 means no timer and a close button instead. The timer starts only if the window
// was created.
NotificationWnd::NotificationWnd(HWND parent,
                                 const wchar_t* text,
                                 int timeoutMs,
                                 bool highlight,
                                 NotificationWndCallback* cb)
    : hasProgress(false), hasCloseButton(timeoutMs == 0), highlight(highlight), callback(cb) {
    Create(parent, text);
    if (timeoutMs != 0 && hwnd) {
        SetTimer(hwnd, kTimeoutTimerId, (UINT)timeoutMs, nullptr);
    }
}

// Always has a close button and no timer. The text stays empty until SetProgress formats
// progressFormat, which is copied here and freed by the destructor.
NotificationWnd::NotificationWnd(HWND parent, const wchar_t* progressFormat, NotificationWndCallback* cb)
    : hasProgress(true), hasCloseButton(true), highlight(false), callback(cb) {
    progressMsg = text::DupW(progressFormat);
    Create(parent, L"");
}

// Clears the user data first, so messages sent during DestroyWindow find no object and fall
// through to DefWindowProc.
NotificationWnd::~NotificationWnd() {
    if (hwnd) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    if (font) {
        DeleteObject(font);
    }
    free(progressMsg);
}

void NotificationWnd::Create(HWND parent, const wchar_t* text) {
    font = NewMessageFont();
    HDC dc = GetDC(parent);
    // The bar's width is 188 px at 96 dpi, scaled to the parent's dpi: 188*144/96 = 282 px at 144
    // dpi.
    progressWidth = MulDiv(188, GetDeviceCaps(dc, LOGPIXELSX), 96);
    ReleaseDC(parent, dc);

    // Created with zero size; UpdateWindowPosition gives it its size. If creation fails, hwnd
    // stays null and every later method returns early.
    hwnd = CreateWindowExW(WS_EX_TOPMOST, kNotificationClassName, text, WS_CHILD, kNotificationTopLeft,
                           kNotificationTopLeft, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        return;
    }
    // Must come before sizing and showing, so that the first WM_PAINT reaches Paint.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)this);
    ClearRtlBits(hwnd);
    UpdateWindowPosition(text, true);
    ShowWindow(hwnd, SW_SHOW);
}

// Only resizes and never moves. Text 100x15 with a close button gives h = 16 and w = 120, plus
// padding, so 132x28. Later progress updates keep the current height and return without change
// while the bar area is at least as wide as the text.
void NotificationWnd::UpdateWindowPosition(const wchar_t* text, bool init) {
    if (!hwnd) {
        return;
    }
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    RECT rc = {0, 0, 0, 0};
    DrawTextW(dc, text ? text : L"", -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);

    int w = rc.right - rc.left;
    int h = rc.bottom - rc.top;
    if (hasCloseButton) {
        h = std::max(h, 16);
        w += kCloseButtonDx;
    }
    w += 2 * kPadding;
    h += 2 * kPadding;
    if (hasProgress) {
        if (init) {
            w = std::max(w, progressWidth + 2 * kPadding);
            h += kProgressDy;
        } else {
            if (progressWidth + 2 * kPadding >= w) {
                return;
            }
            RECT cur;
            GetWindowRect(hwnd, &cur);
            h = cur.bottom - cur.top;
        }
    }
    SetWindowPos(hwnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
}

// A nonzero timeout drops the close button and (re)starts the timer under the same id. A zero
// timeout leaves the close button as it was.
void NotificationWnd::SetMessage(const wchar_t* text, int timeoutMs, bool hl) {
    if (!hwnd) {
        return;
    }
    SetWindowTextW(hwnd, text);
    highlight = hl;
    if (timeoutMs != 0) {
        hasCloseButton = false;
    }
    // A message ends what a progress notification reported: its bar goes,
    // and the window takes the size of the message alone.
    hasProgress = false;
    ClearRtlBits(hwnd);
    UpdateWindowPosition(text, false);
    InvalidateRect(hwnd, nullptr, FALSE);
    if (timeoutMs != 0) {
        SetTimer(hwnd, kTimeoutTimerId, (UINT)timeoutMs, nullptr);
    }
}

// The percent is always stored, but the text and size change only while the window is still in
// progress mode.
void NotificationWnd::SetProgress(int current, int total) {
    progress = ProgressPercent(current, total);
    if (hasProgress && progressMsg && hwnd) {
        wchar_t* msg = text::FormatW(progressMsg, current, total < 1 ? 1 : total);
        SetWindowTextW(hwnd, msg);
        highlight = false;
        UpdateWindowPosition(msg, false);
        InvalidateRect(hwnd, nullptr, FALSE);
        free(msg);
    }
}

// Either way the object is deleted before this returns, so callers must not touch it afterwards.
void NotificationWnd::Close() {
    if (callback) {
        callback->RemoveNotification(this);
    } else {
        delete this;
    }
}

// Paints into an offscreen buffer when one could be made, else straight onto the window. The
// push-button frame fills the whole client area as the background.
void NotificationWnd::Paint() {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    OffscreenBuffer buffer(hwnd, 0, 0, client.right, client.bottom);
    HDC dc = buffer.memoryDC ? buffer.memoryDC : hdc;

    RECT frame = client;
    DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH);

    HGDIOBJ oldFont = SelectObject(dc, font);
    // A highlighted message (an error) stands out by the selection colour
    // of its text: on an opaque background of that colour it would look
    // like selected text.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(highlight ? COLOR_HIGHLIGHT : COLOR_WINDOWTEXT));

    RECT textRect = client;
    // The text area is the client minus padding, minus room for the bar and the close button.
    InflateRect(&textRect, -kPadding, -kPadding);
    if (hasProgress) {
        textRect.bottom -= kProgressDy;
    }
    if (hasCloseButton) {
        textRect.right -= kCloseButtonDx;
    }
    wchar_t* text = GetWindowTextDup(hwnd);
    DrawTextW(dc, text ? text : L"", -1, &textRect, DT_SINGLELINE | DT_NOPREFIX);
    free(text);

    if (hasCloseButton) {
        RECT rc = CloseButtonRect(client);
        DrawFrameControl(dc, &rc, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_FLAT);
    }
    if (hasProgress) {
        // The outline is 5 px high, 3 px below the text area. The fill is inset by 2 px, so at
        // progressWidth 188 and progress 50 it is 185*50/100 = 92 px wide.
        RECT outline = {textRect.left, textRect.bottom + 3, textRect.left + progressWidth, textRect.bottom + 3 + 5};
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        Rectangle(dc, outline.left, outline.top, outline.right, outline.bottom);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        int barDx = (progressWidth - 3) * progress / 100;
        RECT bar = {outline.left + 2, outline.top + 2, outline.left + 2 + barDx, outline.top + 2 + 2};
        FillRect(dc, &bar, (HBRUSH)GetStockObject(BLACK_BRUSH));
    }
    SelectObject(dc, oldFont);
    if (buffer.memoryDC) {
        buffer.Flush(hdc);
    }
    EndPaint(hwnd, &ps);
}

// wnd is null before Create stores it and after the destructor clears it; such messages get
// default handling.
LRESULT NotificationWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* wnd = (NotificationWnd*)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    switch (msg) {
        case WM_ERASEBKGND:
            // Paint covers the whole client area, so erasing would only cause flicker.
            return TRUE;
        case WM_PAINT:
            if (wnd) {
                wnd->Paint();
                return 0;
            }
            break;
        // Shows a hand over the close button; elsewhere the class cursor applies.
        case WM_SETCURSOR:
            if (wnd && wnd->hasCloseButton) {
                POINT pt;
                RECT client;
                if (GetCursorPosInClient(&pt, hwnd) && GetClientRect(hwnd, &client)) {
                    RECT rc = CloseButtonRect(client);
                    if (PtInRect(&rc, pt)) {
                        SetCursor(LoadCursorW(nullptr, IDC_HAND));
                        return TRUE;
                    }
                }
            }
            break;
        case WM_LBUTTONUP:
            if (wnd && wnd->hasCloseButton) {
                RECT client;
                GetClientRect(hwnd, &client);
                RECT rc = CloseButtonRect(client);
                // Client coordinates, sign-extended through short.
                POINT pt = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
                if (PtInRect(&rc, pt)) {
                    wnd->Close();
                    return 0;
                }
            }
            break;
        case WM_TIMER:
            if (wnd && wParam == kTimeoutTimerId) {
                // The timer is killed before Close, since Close destroys the window and deletes
                // wnd.
                KillTimer(hwnd, kTimeoutTimerId);
                wnd->Close();
                return 0;
            }
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterNotificationWindowClass(HINSTANCE hInstance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Both redraw styles repaint the whole window when it is resized.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = NotificationWnd::WndProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
    wc.lpszClassName = kNotificationClassName;
    RegisterClassExW(&wc);
}

// The destructor deletes every window still in the list.
Notifications::~Notifications() {
    for (NotificationWnd* wnd : wnds) {
        delete wnd;
    }
    wnds.Reset();
}

bool Notifications::Contains(NotificationWnd* wnd) const {
    return wnds.Find(wnd) >= 0;
}

// Returns the first match in list order, or null.
NotificationWnd* Notifications::FindByGroup(int groupId) const {
    for (NotificationWnd* wnd : wnds) {
        if (wnd->groupId == groupId) {
            return wnd;
        }
    }
    return nullptr;
}

NotificationWnd* Notifications::FindPageNumberNotification() const {
    return FindByGroup(NG_PAGE_INFO_HELPER);
}

// Places wnd kNotificationTopLeft pixels below the bottom of above, keeping its own left. Screen
// rects are mapped into the parent's client coordinates first.
void Notifications::StackBelow(NotificationWnd* wnd, NotificationWnd* above) {
    if (!wnd->hwnd || !above || !above->hwnd) {
        return;
    }
    RECT r;
    GetWindowRect(above->hwnd, &r);
    HWND parent = GetParent(above->hwnd);
    MapWindowPoints(nullptr, parent, (POINT*)&r, 2);
    RECT own;
    GetWindowRect(wnd->hwnd, &own);
    MapWindowPoints(nullptr, parent, (POINT*)&own, 2);
    SetWindowPos(wnd->hwnd, nullptr, own.left, r.bottom + kNotificationTopLeft, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// A nonzero group first deletes the earlier windows of that group; group 0 never replaces. While
// hidden, a new window is hidden at once, except the page-info helper.
void Notifications::Add(NotificationWnd* wnd, int groupId) {
    if (groupId != 0) {
        RemoveGroup(groupId);
    }
    wnd->groupId = groupId;
    if (wnds.Len() > 0) {
        StackBelow(wnd, wnds.Last());
    }
    wnds.Append(wnd);
    if (hidden && groupId != NG_PAGE_INFO_HELPER && wnd->hwnd) {
        ShowWindow(wnd->hwnd, SW_HIDE);
    }
}

void Notifications::SetHidden(bool hide) {
    hidden = hide;
    for (NotificationWnd* wnd : wnds) {
        if (wnd->hwnd) {
            // SW_SHOWNA shows without activating, so the canvas keeps focus.
            ShowWindow(wnd->hwnd, hide ? SW_HIDE : SW_SHOWNA);
        }
    }
}

void Notifications::RemoveGroup(int groupId) {
    // Walks backwards because each removal shifts the later entries down.
    for (int i = (int)wnds.Len() - 1; i >= 0; i--) {
        if (wnds.At(i)->groupId == groupId) {
            RemoveNotification(wnds.At(i));
        }
    }
}

// A pointer not in the list is left alone and not deleted.
void Notifications::RemoveNotification(NotificationWnd* wnd) {
    int ix = wnds.Find(wnd);
    if (ix < 0) {
        return;
    }
    wnds.RemoveAt(ix);
    // When the top window goes, the new first one moves up to kNotificationTopLeft. The loop below
    // then restacks each window under its predecessor, which closes the gap.
    if (ix == 0 && wnds.Len() > 0 && wnds.At(0)->hwnd) {
        HWND first = wnds.At(0)->hwnd;
        RECT r;
        GetWindowRect(first, &r);
        MapWindowPoints(nullptr, GetParent(first), (POINT*)&r, 2);
        SetWindowPos(first, nullptr, r.left, kNotificationTopLeft, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    for (size_t i = 1; i < wnds.Len(); i++) {
        StackBelow(wnds.At(i), wnds.At(i - 1));
    }
    delete wnd;
}

// Resets each window's left edge to kNotificationTopLeft, keeping its top and size.
void Notifications::RelayoutNotifications() {
    for (NotificationWnd* wnd : wnds) {
        if (!wnd->hwnd) {
            continue;
        }
        RECT r;
        GetWindowRect(wnd->hwnd, &r);
        MapWindowPoints(nullptr, GetParent(wnd->hwnd), (POINT*)&r, 2);
        SetWindowPos(wnd->hwnd, nullptr, kNotificationTopLeft, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

// Returns null when the window has no canvas or notification list. Auto-dismiss uses
// kNotificationTimeoutMs; otherwise a close button. The list is passed as the callback so that
// Close goes through RemoveNotification. The returned pointer is deleted when the window closes.
NotificationWnd* PostNotification(WindowInfo* win, const wchar_t* text, bool autoDismiss, bool highlight, int groupId) {
    if (!win || !win->canvasWnd || !win->notifications) {
        return nullptr;
    }
    auto* wnd = new NotificationWnd(win->canvasWnd, text, autoDismiss ? kNotificationTimeoutMs : 0, highlight,
                                    win->notifications);
    win->notifications->Add(wnd, groupId);
    return wnd;
}
