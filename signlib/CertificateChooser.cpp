// The certificate selection dialog over the resource template and its
// owner-drawn list.
#include "signlib/CertificateChooser.h"

#include "CertificateUtilityTrace.h"
#include "crypt/cryptui.h"
#include "signlib/CertificateList.h"
#include "win/commctrl.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/metrics.h"
#include "win/resource.h"
#include "win/winerror.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

constexpr int kTemplateId = 101;
constexpr int kListId = 1001;
constexpr UINT kHeaderString = 203;
constexpr UINT kIssuerString = 205;
constexpr UINT kSerialString = 206;
constexpr UINT kValidityString = 207;
constexpr wchar_t kStateProperty[] = L"VpdfCertificateChooser";

struct Chooser {
    const CertContextSet* candidates = nullptr;
    std::vector<CertificateItem> items;
    PCCERT_CONTEXT selected = nullptr;
    HRESULT error = NORV_OK;
    std::wstring header;
    int dpi = 96;
    int rows = 1;
    HWND list = nullptr;
    HWND tooltip = nullptr;
    WNDPROC listProc = nullptr;
    int hover = -1;
    std::wstring tipText;
};

Chooser* StateOf(HWND hwnd) {
    return static_cast<Chooser*>(GetPropW(hwnd, kStateProperty));
}

std::wstring LoadText(UINT id, HRESULT* hr) {
    wchar_t buf[129];
    int n = LoadStringW(nullptr, id, buf, 129);
    if (n <= 0) {
        *hr = HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
        return {};
    }
    return std::wstring(buf, (size_t)n);
}

int RowHeight(const Chooser& c) {
    return CertificateRowHeight(c.dpi);
}

// Every row gets the DPI's height; the list repaints from its top row.
void SetListDpi(Chooser& c) {
    int count = (int)SendMessageW(c.list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        SendMessageW(c.list, LB_SETITEMHEIGHT, (WPARAM)i, RowHeight(c));
    }
    SendMessageW(c.list, LB_SETTOPINDEX, SendMessageW(c.list, LB_GETTOPINDEX, 0, 0), 0);
    InvalidateRect(c.list, nullptr, TRUE);
}

RECT WorkArea(HWND dialog) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    RECT work{0, 0, 1024, 768};
    if (GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &info)) {
        work = info.rcWork;
    }
    return work;
}

RECT ChildRect(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dialog, &a);
    ScreenToClient(dialog, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

// The list shows as many rows as the work area leaves room for (at least
// one); the dialog and its buttons follow the list's new height.
void AdjustWindowSize(HWND dialog, Chooser& c) {
    RECT work = WorkArea(dialog);
    c.rows = std::max(1, VisibleCertificateRows(work.bottom - work.top, c.dpi, c.items.size()));
    int border = GetSystemMetrics(SM_CYFIXEDFRAME);
    RECT list = ChildRect(dialog, c.list);
    int height = c.rows * RowHeight(c) + 2 * border;
    int delta = height - (list.bottom - list.top);
    MoveWindow(c.list, list.left, list.top, list.right - list.left, height, TRUE);
    for (int id : {IDOK, IDCANCEL}) {
        HWND button = GetDlgItem(dialog, id);
        RECT r = ChildRect(dialog, button);
        MoveWindow(button, r.left, r.top + delta, r.right - r.left, r.bottom - r.top, TRUE);
    }
    RECT win{};
    GetWindowRect(dialog, &win);
    int h = win.bottom - win.top + delta;
    int top = work.top + ((work.bottom - work.top) - h) / 2;
    MoveWindow(dialog, win.left, std::max<int>(top, work.top), win.right - win.left, h, TRUE);
}

int RowAt(Chooser& c, POINT pt) {
    int count = (int)SendMessageW(c.list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        RECT r{};
        if (SendMessageW(c.list, LB_GETITEMRECT, (WPARAM)i, (LPARAM)&r) != LB_ERR && PtInRect(&r, pt)) {
            return i;
        }
    }
    return -1;
}

void Gradient(HDC dc, const RECT& r, COLORREF top, COLORREF bottom) {
    TRIVERTEX v[2] = {
        {r.left, r.top, (COLOR16)(GetRValue(top) << 8), (COLOR16)(GetGValue(top) << 8), (COLOR16)(GetBValue(top) << 8), 0},
        {r.right, r.bottom, (COLOR16)(GetRValue(bottom) << 8), (COLOR16)(GetGValue(bottom) << 8),
         (COLOR16)(GetBValue(bottom) << 8), 0}};
    GRADIENT_RECT mesh{0, 1};
    GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

void DrawRow(Chooser& c, const DRAWITEMSTRUCT& d) {
    if (d.itemID == (UINT)-1 || d.itemID >= c.items.size()) {
        return;
    }
    const CertificateItem& item = c.items[d.itemID];
    int w = d.rcItem.right - d.rcItem.left;
    int h = d.rcItem.bottom - d.rcItem.top;
    HDC mem = CreateCompatibleDC(d.hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(d.hDC, w, h);
    HGDIOBJ oldBitmap = SelectObject(mem, bitmap);
    RECT all{0, 0, w, h};
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    bool selected = (d.itemState & ODS_SELECTED) != 0;
    bool hovered = c.hover == (int)d.itemID;
    if (selected || hovered) {
        RECT inner{1, 1, w - 1, h - 1};
        if (selected) {
            Gradient(mem, inner, RGB(221, 236, 253), RGB(194, 220, 253));
        } else {
            Gradient(mem, inner, RGB(253, 254, 255), RGB(185, 215, 252));
        }
        HPEN pen = CreatePen(PS_SOLID, 1, selected ? RGB(125, 182, 206) : RGB(243, 248, 255));
        HGDIOBJ oldPen = SelectObject(mem, pen);
        HGDIOBJ oldBrush = SelectObject(mem, GetStockObject(NULL_BRUSH));
        RoundRect(mem, 0, 0, w, h, 6, 6);
        SelectObject(mem, oldBrush);
        SelectObject(mem, oldPen);
        DeleteObject(pen);
    }
    int dpi = c.dpi;
    int x = dpi * 80 / 96;
    int right = w - dpi * 15 / 96;
    int nameWidth = dpi / 12, nameHeight = dpi * 20 / 96;
    int lineWidth = dpi * 6 / 96, lineHeight = dpi * 18 / 96;
    if (dpi > 96) {
        nameWidth = nameWidth * 95 / 100;
        lineWidth = lineWidth * 95 / 100;
        nameHeight = nameHeight * 90 / 100;
        lineHeight = lineHeight * 90 / 100;
    }
    const wchar_t* face = L"Microsoft YaHei";
    DrawTextWithFont(mem, item.commonName, x, dpi * 5 / 96, right, nameWidth, nameHeight, face, RGB(0, 0, 0));
    DrawTextWithFont(mem, item.issuerLine, x, dpi * 25 / 96, right, lineWidth, lineHeight, face, RGB(0, 0, 0));
    DrawTextWithFont(mem, item.serialLine, x, dpi * 40 / 96, right, lineWidth, lineHeight, face, RGB(0, 0, 0));
    DrawTextWithFont(mem, item.validityLine, x, dpi * 55 / 96, right, lineWidth, lineHeight, face, RGB(0, 0, 0));
    BitBlt(d.hDC, d.rcItem.left, d.rcItem.top, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
    if (hovered && c.tooltip && c.tipText != item.commonName) {
        c.tipText = item.commonName;
        TOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.uFlags = TTF_IDISHWND;
        ti.hwnd = GetParent(c.list);
        ti.uId = (UINT_PTR)c.list;
        ti.lpszText = const_cast<LPWSTR>(c.tipText.c_str());
        SendMessageW(c.tooltip, TTM_UPDATETIPTEXTW, 0, (LPARAM)&ti);
    }
}

void ViewCertificate(Chooser& c, int row) {
    if (row < 0 || (size_t)row >= c.items.size()) {
        return;
    }
    CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
    view.dwSize = sizeof(view);
    view.hwndParent = c.list;
    view.pCertContext = c.items[(size_t)row].pCertContext;
    CryptUIDlgViewCertificateW(&view, nullptr);
}

LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Chooser* c = StateOf(hwnd);
    if (!c) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    WNDPROC old = c->listProc;
    if (msg == WM_MOUSEMOVE) {
        if (c->tooltip) {
            MSG m{hwnd, msg, wParam, lParam, 0, {}};
            SendMessageW(c->tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
        }
        int row = RowAt(*c, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (row != c->hover) {
            c->hover = row;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
    } else if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kStateProperty);
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
    }
    return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

HRESULT Fill(HWND dialog, Chooser& c) {
    TraceHelper trace(L"CSelectCertificateDlg::OnInitDialog");
    HRESULT hr = NORV_OK;
    c.header = LoadText(kHeaderString, &hr).substr(0, 128);
    std::wstring issuer = LoadText(kIssuerString, &hr);
    std::wstring serial = LoadText(kSerialString, &hr);
    std::wstring validity = LoadText(kValidityString, &hr);
    if (hr < 0) {
        CU_FAILED(L"LoadStringW", L"0 == nRetCode", hr);
        return hr;
    }
    hr = LoadCertificateItems(*c.candidates, CertificateItemFormats{issuer.c_str(), serial.c_str(), validity.c_str()},
                              c.items);
    if (hr < 0) {
        CU_FAILED(L"LoadCertificates", L"FAILED(hResult)", hr);
        return hr;
    }
    c.tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, dialog, nullptr, nullptr, nullptr);
    if (c.tooltip) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.uFlags = TTF_IDISHWND;
        ti.hwnd = dialog;
        ti.uId = (UINT_PTR)c.list;
        ti.lpszText = const_cast<LPWSTR>(L"");
        SendMessageW(c.tooltip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
        SendMessageW(c.tooltip, TTM_ACTIVATE, TRUE, 0);
    }
    // Each row's text is its common name, which the drawing does not use
    // but keeps the list readable to tools that list its items.
    for (const CertificateItem& item : c.items) {
        SendMessageW(c.list, LB_ADDSTRING, 0, (LPARAM)item.commonName.c_str());
    }
    SetListDpi(c);
    AdjustWindowSize(dialog, c);
    SendMessageW(c.list, LB_SETCURSEL, 0, 0);
    SendMessageW(c.list, LB_SETTOPINDEX, 0, 0);
    return NORV_OK;
}

void Paint(HWND dialog, Chooser& c) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);
    RECT client{};
    GetClientRect(dialog, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int dpi = GetWindowDPI(dialog);
    if (dpi != c.dpi) {
        c.dpi = dpi;
        RECT list = ChildRect(dialog, c.list);
        int height = c.rows * RowHeight(c) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME);
        MoveWindow(c.list, list.left, list.top, list.right - list.left, height, TRUE);
        SetListDpi(c);
    }
    DrawTextWithFont(dc, c.header, c.dpi * 15 / 96, c.dpi * 12 / 96, client.right - c.dpi * 20 / 96, c.dpi * 8 / 96,
                     c.dpi * 22 / 96, L"Microsoft YaHei", RGB(0, 51, 153));
    EndPaint(dialog, &ps);
}

INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    Chooser* c = StateOf(dialog);
    switch (msg) {
        case WM_INITDIALOG: {
            c = reinterpret_cast<Chooser*>(lParam);
            if (!c) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            SetPropW(dialog, kStateProperty, c);
            c->dpi = GetWindowDPI(dialog);
            c->list = GetDlgItem(dialog, kListId);
            if (!c->list) {
                c->error = E_UNEXPECTED;
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            SetPropW(c->list, kStateProperty, c);
            c->listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(c->list, GWLP_WNDPROC, (LONG_PTR)ListProc));
            c->error = Fill(dialog, *c);
            if (c->error < 0) {
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        }
        case WM_MEASUREITEM: {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (c && m && m->CtlID == (UINT)kListId) {
                m->itemHeight = (UINT)RowHeight(*c);
                SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            if (c && d && d->CtlID == (UINT)kListId) {
                DrawRow(*c, *d);
                SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            break;
        }
        case WM_PAINT:
            if (c) {
                Paint(dialog, *c);
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (!c) {
                break;
            }
            if (LOWORD(wParam) == kListId && HIWORD(wParam) == LBN_DBLCLK) {
                ViewCertificate(*c, (int)SendMessageW(c->list, LB_GETCURSEL, 0, 0));
                return TRUE;
            }
            if (LOWORD(wParam) == IDOK) {
                LRESULT row = SendMessageW(c->list, LB_GETCURSEL, 0, 0);
                if (row < 0 || (size_t)row >= c->items.size()) {
                    return TRUE;  // nothing selected: nothing to take
                }
                c->selected = CertDuplicateCertificateContext(c->items[(size_t)row].pCertContext);
                c->error = c->selected ? NORV_OK : LastErrorResult();
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                if (c->error >= 0) {
                    c->error = NORV_E_USER_CANCELLED;
                }
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        case WM_DESTROY:
            if (c) {
                if (c->tooltip) {
                    DestroyWindow(c->tooltip);
                    c->tooltip = nullptr;
                }
                RemovePropW(dialog, kStateProperty);
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

int GetWindowDPI(HWND hwnd) {
    if (!hwnd) {
        return 96;
    }
    UINT dpi = GetDpiForWindow(hwnd);
    if (dpi) {
        return (int)dpi;
    }
    HDC dc = GetDC(hwnd);
    if (!dc) {
        return 96;
    }
    int n = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(hwnd, dc);
    return n > 0 ? n : 96;
}

void DrawTextWithFont(HDC dc,
                      const std::wstring& text,
                      int x,
                      int y,
                      int right,
                      int fontWidth,
                      int fontHeight,
                      const wchar_t* face,
                      COLORREF colour) {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    lf.lfWidth = fontWidth;
    lf.lfHeight = fontHeight;
    lf.lfWeight = FW_NORMAL;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    OffsetRect(&r, x, y);
    if (right > 0 && r.right > right) {
        r.right = right;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
}

HRESULT ChooseCertificateInDialog(const CertContextSet& candidates,
                                  const SelectCertificateParams& params,
                                  PCCERT_CONTEXT* chosen,
                                  void*) {
    TraceHelper trace(L"RunSelectCertificateDialog");
    if (!chosen) {
        return E_POINTER;
    }
    *chosen = nullptr;
    Chooser c;
    c.candidates = &candidates;
    HWND parent = params.hwndParent ? params.hwndParent : GetActiveWindow();
    INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kTemplateId), parent, DialogProc, (LPARAM)&c);
    FreeCertificateItems(c.items);
    if (r == -1) {
        if (c.selected) {
            CertFreeCertificateContext(c.selected);
        }
        return c.error < 0 ? c.error : HRESULT_FROM_WIN32(1406);
    }
    if (r == IDOK && c.selected) {
        *chosen = c.selected;
        return NORV_OK;
    }
    if (c.selected) {
        CertFreeCertificateContext(c.selected);
    }
    return c.error < 0 ? c.error : NORV_E_USER_CANCELLED;
}
