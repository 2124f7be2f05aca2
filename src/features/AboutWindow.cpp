/*
 * Shows a single About window: a title and a two-column table of link rows, drawn directly with
 * GDI on a background the caller chooses. ShowAboutWindow registers the class once, creates the
 * window, measures the content with ComputeAboutLayout and resizes the window to fit. AboutWndProc
 * then paints through PaintAbout, which calls ComputeAboutLayout again, so sizing and painting
 * share one geometry. gAboutWnd holds the open window and is cleared on WM_DESTROY, so a second
 * call only brings the existing window to the front.
 */
#include "features/AboutWindow.h"

#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "features/StartPage.h"
#include "win/cursor.h"
#include "win/input.h"
#include "win/message.h"
#include "win/window.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr const wchar_t* kAboutClass = L"CORVINA_PDF_ABOUT";
constexpr UINT kCmdCopy = 416;

// Null while no About window exists; ShowAboutWindow tests it to keep to a single instance.
HWND gAboutWnd = nullptr;
COLORREF gAboutBackground = 0xB0B0B0;

struct AboutLinkRow {
    const wchar_t* left;
    const wchar_t* right;
};
// Left texts are right-aligned against a common column edge, and right texts are drawn in the
// heavy font and the link colour. PaintAbout and ComputeAboutLayout both lay out exactly these six
// rows.
const AboutLinkRow kRows[] = {
    {L"website", L"CorvinaPDF website"},  {L"manual", L"CorvinaPDF manual"},     {L"forums", L"CorvinaPDF forums"},
    {L"programming", L"The Programmers"}, {L"translations", L"The Translators"}, {L"licenses", L"Various Open Source"},
};

// The size stays zero when the measurement call fails, so such a string adds no width.
SIZE Measure(HDC hdc, const wchar_t* s) {
    SIZE sz{0, 0};
    GetTextExtentPoint32W(hdc, s, (int)wcslen(s), &sz);
    return sz;
}

void PaintAbout(HWND hwnd, HDC hdc) {
    RECT client{};
    // The whole client area is filled here, which is why WM_ERASEBKGND skips the default erase.
    GetClientRect(hwnd, &client);
    HBRUSH br = CreateSolidBrush(gAboutBackground);
    FillRect(hdc, &client, br);
    DeleteObject(br);
    RECT box = ComputeAboutLayout(hwnd, hdc);
    SIZE title = MeasureAboutTitle(hdc);
    DrawAboutTitle(hdc, RECT{box.left, box.top, box.right, box.top + title.cy});
    HFONT leftFont = MakeFont(hdc, L"Arial", 12);
    HFONT rightFont = MakeHeavyFont(hdc, L"Arial Black", 12);
    SetBkMode(hdc, TRANSPARENT);
    HGDIOBJ old = SelectObject(hdc, leftFont);
    int leftDx = 0;
    for (const AboutLinkRow& r : kRows) {
        // This is the widest left text. Each left text is shifted by (leftDx - its width) so that
        // all of them end at one edge. Every right text starts 17 pixels after that edge, the same
        // gap ComputeAboutLayout counts.
        leftDx = std::max(leftDx, (int)Measure(hdc, r.left).cx);
    }
    int y = box.top + title.cy + 4;
    int x = box.left + 12;
    for (const AboutLinkRow& r : kRows) {
        SelectObject(hdc, leftFont);
        SetTextColor(hdc, 0);
        SIZE ls = Measure(hdc, r.left);
        TextOutW(hdc, x + leftDx - ls.cx, y, r.left, (int)wcslen(r.left));
        SelectObject(hdc, rightFont);
        SetTextColor(hdc, kLinkColor);
        SIZE rs = Measure(hdc, r.right);
        TextOutW(hdc, x + leftDx + 17, y, r.right, (int)wcslen(r.right));
        // The row step is the text height plus 6, which matches the 6 * (rh + 6) height in
        // ComputeAboutLayout.
        y += rs.cy + 6;
    }
    SelectObject(hdc, old);
    DeleteObject(leftFont);
    DeleteObject(rightFont);
}

LRESULT AboutWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd, &ps);
            PaintAbout(hwnd, hdc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_ACTIVATE:
            // Focus is taken on activation so that key messages, Escape included, reach this
            // window.
            if (LOWORD(wp) != WA_INACTIVE) {
                SetFocus(hwnd);
            }
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_ESCAPE) {
                DestroyWindow(hwnd);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wp == 27) {
                DestroyWindow(hwnd);
                return 0;
            }
            break;
        case WM_COMMAND:
            if (LOWORD(wp) == kCmdCopy) {
                CopyProgramInfoToClipboard();
                return 0;
            }
            break;
        case WM_DESTROY:
            gAboutWnd = nullptr;
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

RECT ComputeAboutLayout(HWND hwnd, HDC hdc) {
    HFONT leftFont = MakeFont(hdc, L"Arial", 12);
    HFONT rightFont = MakeHeavyFont(hdc, L"Arial Black", 12);
    HGDIOBJ old = SelectObject(hdc, leftFont);
    int lw = 0, rw = 0, rh = 0;
    for (const AboutLinkRow& r : kRows) {
        lw = std::max(lw, (int)Measure(hdc, r.left).cx);
    }
    SelectObject(hdc, rightFont);
    for (const AboutLinkRow& r : kRows) {
        SIZE sz = Measure(hdc, r.right);
        rw = std::max(rw, (int)sz.cx);
        // The row height comes from the first right text only.
        if (rh == 0) {
            rh = sz.cy;
        }
    }
    SelectObject(hdc, old);
    DeleteObject(leftFont);
    DeleteObject(rightFont);
    SIZE title = MeasureAboutTitle(hdc);
    int w = std::max(lw + rw + 17, (int)title.cx);
    int h = title.cy + 6 * (rh + 6);
    RECT client{};
    GetClientRect(hwnd, &client);
    // The box is the content plus 24 pixels of width and 8 of height, centred. For a 400-pixel
    // client and w = 300, x = (400 - 300 - 24) / 2 = 38, and the box spans 38 to 362.
    int x = (client.right - w - 24) / 2, y = (client.bottom - h - 8) / 2;
    return RECT{x, y, x + w + 24, y + h + 8};
}

void ShowAboutWindow(COLORREF background) {
    gAboutBackground = background;
    if (gAboutWnd) {
        SetForegroundWindow(gAboutWnd);
        return;
    }
    // Registration is tried again on each call until it succeeds.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = AboutWndProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kAboutClass;
        registered = RegisterClassExW(&wc) != 0;
    }
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    gAboutWnd = CreateWindowExW(0, kAboutClass, translations::Translate("About VelloranPDF"), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    if (!gAboutWnd) {
        return;
    }
    HDC hdc = GetDC(gAboutWnd);
    RECT layout = ComputeAboutLayout(gAboutWnd, hdc);
    ReleaseDC(gAboutWnd, hdc);
    RECT wr{}, cr{};
    GetWindowRect(gAboutWnd, &wr);
    GetClientRect(gAboutWnd, &cr);
    // The outer size is the box size, plus the frame (window size minus client size), plus 16.
    // Because the box is centred, this puts the layout 8 pixels inside the client edge: (box + 16
    // - box) / 2 = 8.
    int dx = (layout.right - layout.left) + (wr.right - wr.left) - (cr.right - cr.left) + 16;
    int dy = (layout.bottom - layout.top) + (wr.bottom - wr.top) - (cr.bottom - cr.top) + 16;
    SetWindowPos(gAboutWnd, nullptr, 0, 0, dx, dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
    ShowWindow(gAboutWnd, SW_SHOW);
}
