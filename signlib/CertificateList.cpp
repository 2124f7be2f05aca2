// The chooser's rows.
#include "signlib/CertificateList.h"

#include "CertificateUtilityTrace.h"
#include "crypt/cryptui.h"
#include "signlib/CertificateUtility.h"
#include "resources/resource.h"
#include "signlib/CertificateChooser.h"
#include "win/commctrl.h"
#include "win/controls.h"
#include "win/crt.h"
#include "win/input.h"
#include "win/message.h"

#include <algorithm>

namespace {

// Builds the case-insensitive sort key for the common names by copying the string and upper-casing
// each character with win_towupper.
std::wstring Upper(const std::wstring& s) {
    std::wstring u = s;
    for (wchar_t& c : u) {
        c = win_towupper(c);
    }
    return u;
}

// The value of the first "KEY=" up to the next comma.
std::wstring Attribute(const std::wstring& name, const wchar_t* key) {
    // A plain substring search where the first match wins. For "CN=Alice, O=Example", the key
    // "CN=" gives "Alice" and the key "O=" gives "Example".
    size_t at = name.find(key);
    if (at == std::wstring::npos) {
        return {};
    }
    at += wcslen(key);
    size_t end = name.find(L',', at);
    // With no comma after the key, the value runs to the end of the name. Otherwise its length is
    // the distance to the comma.
    return name.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

// Formats into a fixed 512-character buffer, so longer output is cut.
std::wstring Format(const wchar_t* fmt, ...) {
    wchar_t buf[512];
    va_list args;
    va_start(args, fmt);
    _vsnwprintf(buf, 512, fmt, args);
    va_end(args);
    // On truncation the buffer is not terminated, so the last slot is forced to zero; the result
    // then holds at most 511 characters.
    buf[511] = 0;
    return buf;
}

// A certificate whose private key cannot be acquired counts as not hardware. So does one whose
// provider does not answer PP_IMPTYPE.
bool IsHardware(PCCERT_CONTEXT cert) {
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
        return false;
    }
    DWORD type = 0;
    DWORD n = sizeof(type);
    bool hw = CryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<BYTE*>(&type), &n, 0) &&
              (type & (CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE)) != 0;
    // The context is released only when the API says the caller must free it.
    if (callerFree) {
        CryptReleaseContext(prov, 0);
    }
    return hw;
}

}  // namespace

// Cuts the common name to 127 characters. A subject without "CN=" gives an empty name.
std::wstring CommonNameOf(const std::wstring& subject) {
    return Attribute(subject, L"CN=").substr(0, 127);
}

// Drops each item's own certificate reference, then empties the vector.
void FreeCertificateItems(std::vector<CertificateItem>& items) {
    for (CertificateItem& i : items) {
        CertFreeCertificateContext(i.pCertContext);
    }
    items.clear();
}

// Every failure path frees the whole vector, including items that were in it before the call. The
// caller is therefore left with no items.
HRESULT LoadCertificateItems(const CertContextSet& certificates,
                             const CertificateItemFormats& formats,
                             std::vector<CertificateItem>& items) {
    TraceHelper trace(L"LoadCertificates");
    for (PCCERT_CONTEXT cert : certificates) {
        CertificateItem item;
        item.hardware = IsHardware(cert);
        WCHAR* text = nullptr;
        // The returned text is copied into a std::wstring before it is freed with delete[].
        HRESULT hr = QueryCertContextInfo(cert, QUERYID_SUBJECT_FULL, &text, nullptr);
        if (hr < 0) {
            CU_FAILED(L"QueryCertContextInfo", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        item.commonName = CommonNameOf(text);
        delete[] text;
        text = nullptr;
        if ((hr = GetCertIssuer(cert, &text, nullptr)) < 0) {
            CU_FAILED(L"GetCertIssuer", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        std::wstring issuer = text;
        delete[] text;
        text = nullptr;
        // The issuer line shows the issuer's organisation, or its common name when there is no
        // "O=". "CN=Root CA, O=Example" gives "Example"; "CN=Root CA" gives "Root CA".
        std::wstring org = Attribute(issuer, L"O=");
        item.issuerLine = Format(formats.issuer, (org.empty() ? CommonNameOf(issuer) : org).c_str());
        BYTE* serial = nullptr;
        DWORD n = 0;
        // The conversion runs only if the serial number was read. Either failure deletes the
        // serial bytes and is traced under the GetCertSerialNumber name.
        if ((hr = GetCertSerialNumber(cert, &serial, &n)) < 0 ||
            (hr = ConvertBinaryDataToString(n, serial, &text)) < 0) {
            delete[] serial;
            CU_FAILED(L"GetCertSerialNumber", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        delete[] serial;
        // text now holds the converted serial number; it is freed right after formatting.
        item.serialLine = Format(formats.serial, text);
        delete[] text;
        SYSTEMTIME from{}, to{};
        // Both dates are needed; a failure of either is traced as GetCertFromDate.
        if ((hr = GetCertFromDate(cert, &from, nullptr)) < 0 || (hr = GetCertToDate(cert, &to, nullptr)) < 0) {
            CU_FAILED(L"GetCertFromDate", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        // Year, month and day of the start date, then of the end date, in the order the validity
        // format's six numbers expect.
        item.validityLine = Format(formats.validity, from.wYear, from.wMonth, from.wDay, to.wYear, to.wMonth, to.wDay);
        // The reference is taken only after every step that can fail. A failing item therefore
        // never holds a reference that would need freeing.
        item.pCertContext = CertDuplicateCertificateContext(cert);
        items.push_back(std::move(item));
    }
    if (items.size() > 1) {
        // The stable sort keeps load order for equal keys. Example: soft "bob", hardware "Zed",
        // soft "Alice" become "Zed", "Alice", "bob".
        std::stable_sort(items.begin(), items.end(), [](const CertificateItem& a, const CertificateItem& b) {
            if (a.hardware != b.hardware) {
                return a.hardware;
            }
            return Upper(a.commonName) < Upper(b.commonName);
        });
    }
    return NORV_OK;
}

int CertificateRowHeight(int dpi) {
    // 80 pixels at 96 DPI; at 144 DPI, 144*80/96 = 120.
    return dpi * 80 / 96;
}

int VisibleCertificateRows(int workAreaHeight, int dpi, size_t itemCount) {
    // Below 2 DPI the row height is 0, so the guard avoids dividing by zero.
    int row = CertificateRowHeight(dpi);
    if (row <= 0) {
        return 0;
    }
    // DPI*500/96 pixels are held back from the work area. Example: height 1040 at 96 DPI gives
    // (1040-500)/80 = 6 rows, cut to 3 when there are 3 items.
    int n = (workAreaHeight - dpi * 500 / 96) / row;
    n = std::max(n, 0);
    return (size_t)n > itemCount ? (int)itemCount : n;
}

namespace {

// The window property that links the list box to its object, so the static WindowProc can find it.
constexpr wchar_t kListProperty[] = L"VpdfCertificateList";

void Gradient(HDC dc, const RECT& r, COLORREF top, COLORREF bottom) {
    // GradientFill takes 16-bit channels, so each 8-bit value is shifted up (255 becomes 0xFF00).
    // The fill runs vertically from top to bottom.
    TRIVERTEX v[2] = {{r.left, r.top, (COLOR16)(GetRValue(top) << 8), (COLOR16)(GetGValue(top) << 8),
                       (COLOR16)(GetBValue(top) << 8), 0},
                      {r.right, r.bottom, (COLOR16)(GetRValue(bottom) << 8), (COLOR16)(GetGValue(bottom) << 8),
                       (COLOR16)(GetBValue(bottom) << 8), 0}};
    GRADIENT_RECT mesh{0, 1};
    GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

// Nulling after delete lets Destroy and Initialize's failure path run repeatedly without freeing
// an image twice.
void DeleteImage(Gdiplus::Image*& image) {
    delete image;
    image = nullptr;
}

}  // namespace

CCertificateList::~CCertificateList() {
    Destroy();
}

// Each handle is checked and cleared. A second call, or the destructor after an explicit Destroy,
// therefore does nothing more.
void CCertificateList::Destroy() {
    if (m_tooltip) {
        DestroyWindow(m_tooltip);
        m_tooltip = nullptr;
    }
    // Skipped after WM_NCDESTROY, which has already restored the procedure and cleared both
    // members.
    if (m_hWnd && m_oldProc) {
        RemovePropW(m_hWnd, kListProperty);
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, (LONG_PTR)m_oldProc);
        m_oldProc = nullptr;
    }
    DeleteImage(m_systemImage);
    DeleteImage(m_keyImage);
    DeleteImage(m_frameImage);
}

// The property is set before the procedure is swapped, so the first message routed to WindowProc
// finds the object.
void CCertificateList::SubclassWindow(HWND list) {
    m_hWnd = list;
    SetPropW(list, kListProperty, this);
    m_oldProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, (LONG_PTR)WindowProc));
}

HRESULT CCertificateList::Initialize(HINSTANCE module, const std::vector<CertificateItem>* items, bool vistaOrLater) {
    TraceHelper trace(L"CCertificateList::Initialize");
    const struct {
        UINT id;
        Gdiplus::Image** image;
        const wchar_t* step;
    } images[] = {
        {IDB_CERTIFICATE_SYSTEM, &m_systemImage, L"LoadImageFromResource(system certificate)"},
        {IDB_CERTIFICATE_KEY, &m_keyImage, L"LoadImageFromResource(key certificate)"},
        {IDB_CERTIFICATE_FRAME, &m_frameImage, L"LoadImageFromResource(certificate frame)"},
    };
    // Each slot is freed before loading, so a repeated Initialize does not leak. Any failure frees
    // all three and leaves the items and flag unchanged.
    for (const auto& i : images) {
        DeleteImage(*i.image);
        HRESULT hr = LoadImageFromResource(module, i.id, i.image);
        if (hr < 0) {
            CU_FAILED(i.step, L"FAILED(hResult)", hr);
            DeleteImage(m_systemImage);
            DeleteImage(m_keyImage);
            DeleteImage(m_frameImage);
            return hr;
        }
    }
    m_items = items;
    m_vista = vistaOrLater;
    // The tooltip is made once and only for a subclassed list. Its tool is the list window itself
    // (TTF_IDISHWND), starting with empty text that UpdateTip fills on hover.
    if (m_hWnd && !m_tooltip) {
        HWND parent = GetParent(m_hWnd);
        m_tooltip =
            CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
        if (m_tooltip) {
            TOOLINFOW ti{};
            ti.cbSize = sizeof(ti);
            ti.uFlags = TTF_IDISHWND;
            ti.hwnd = parent;
            ti.uId = (UINT_PTR)m_hWnd;
            ti.lpszText = const_cast<LPWSTR>(L"");
            SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
            SendMessageW(m_tooltip, TTM_ACTIVATE, TRUE, 0);
        }
    }
    return NORV_OK;
}

UINT CCertificateList::OnMeasureItem() const {
    return (UINT)CertificateRowHeight(m_dpi);
}

// The DPI is stored even without a window, so a later WM_MEASUREITEM uses it.
void CCertificateList::SetDPI(int dpi) {
    m_dpi = dpi;
    if (!m_hWnd) {
        return;
    }
    int count = (int)SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        SendMessageW(m_hWnd, LB_SETITEMHEIGHT, (WPARAM)i, CertificateRowHeight(dpi));
    }
    // Setting the top row to itself lays the view out again from the same row with the new
    // heights.
    SendMessageW(m_hWnd, LB_SETTOPINDEX, SendMessageW(m_hWnd, LB_GETTOPINDEX, 0, 0), 0);
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

int CCertificateList::RowAt(POINT point) const {
    if (!m_hWnd) {
        return -1;
    }
    int count = (int)SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0);
    // A linear scan of the item rectangles. Rows scrolled out of view have rectangles outside the
    // client area, and LB_ERR answers are skipped.
    for (int i = 0; i < count; i++) {
        RECT r{};
        if (SendMessageW(m_hWnd, LB_GETITEMRECT, (WPARAM)i, (LPARAM)&r) != LB_ERR && PtInRect(&r, point)) {
            return i;
        }
    }
    return -1;
}

void CCertificateList::UpdateTip(const std::wstring& name) {
    // Skipping unchanged text avoids a message on every repaint. The text is kept in a member
    // because lpszText points into it.
    if (!m_tooltip || m_tipText == name) {
        return;
    }
    m_tipText = name;
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = GetParent(m_hWnd);
    ti.uId = (UINT_PTR)m_hWnd;
    ti.lpszText = const_cast<LPWSTR>(m_tipText.c_str());
    SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, (LPARAM)&ti);
}

void CCertificateList::OnDrawItem(const DRAWITEMSTRUCT& d) {
    // itemID is -1 when an empty list draws its focus, and indices past the items are ignored.
    if (!m_items || d.itemID == (UINT)-1 || d.itemID >= m_items->size()) {
        return;
    }
    const CertificateItem& item = (*m_items)[d.itemID];
    int w = d.rcItem.right - d.rcItem.left;
    int h = d.rcItem.bottom - d.rcItem.top;
    // The row is drawn at (0,0) of a memory bitmap and copied to the screen in one BitBlt.
    HDC mem = CreateCompatibleDC(d.hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(d.hDC, w, h);
    HGDIOBJ oldBitmap = SelectObject(mem, bitmap);
    RECT all{0, 0, w, h};
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    bool selected = (d.itemState & ODS_SELECTED) != 0;
    bool hovered = m_hover == (int)d.itemID;
    // Selection wins over hover for both gradient and border colour.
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
        // With the null brush, only the rounded 6×6-corner outline is drawn over the gradient.
        RoundRect(mem, 0, 0, w, h, 6, 6);
        SelectObject(mem, oldBrush);
        SelectObject(mem, oldPen);
        DeleteObject(pen);
    }
    const int dpi = m_dpi;
    {
        // The Graphics object is scoped so it is gone before the bitmap is copied and deselected.
        Gdiplus::Graphics g(mem);
        Gdiplus::Image* icon = item.hardware ? m_keyImage : m_systemImage;
        if (icon) {
            // At 96 DPI the icon sits at 14 px and is 48 px wide. At 144 DPI it sits at 22 px and
            // is 72 px wide.
            Gdiplus::REAL at = (Gdiplus::REAL)(dpi / 6 - 2);
            Gdiplus::REAL size = (Gdiplus::REAL)(dpi * 48 / 96);
            g.DrawImage(icon, Gdiplus::RectF(at, at, size, size));
        }
        if (m_frameImage) {
            int fw = (int)m_frameImage->GetWidth(), fh = (int)m_frameImage->GetHeight();
            // The frame is centred in an 80-unit row by its height in pixels, then scaled. A
            // 64-pixel frame sits at (80-64)/2 = 8 units, and the same offset is used for x.
            Gdiplus::REAL at = (Gdiplus::REAL)(dpi * ((80 - fh) / 2) / 96);
            g.DrawImage(m_frameImage,
                        Gdiplus::RectF(at, at, (Gdiplus::REAL)(fw * dpi / 96), (Gdiplus::REAL)(fh * dpi / 96)));
        }
    }
    // Text starts 80 units in, right of the images, and is cut 15 units from the row's right edge.
    int x = dpi * 80 / 96;
    int right = w - dpi * 15 / 96;
    int nameWidth = dpi / 12, nameHeight = m_vista ? dpi * 20 / 96 : dpi / 6;
    int lineWidth = dpi * 6 / 96, lineHeight = m_vista ? dpi * 18 / 96 : dpi * 14 / 96;
    // Above 96 DPI, widths shrink to 95% and heights to 90%. On Vista at 144 DPI the name height
    // is 30*90/100 = 27.
    if (dpi > 96) {
        nameWidth = nameWidth * 95 / 100;
        lineWidth = lineWidth * 95 / 100;
        nameHeight = nameHeight * 90 / 100;
        lineHeight = lineHeight * 90 / 100;
    }
    const wchar_t* face = m_vista ? L"Microsoft YaHei" : L"Arial";
    // The four lines sit 5, 25, 40 and 55 units from the row's top.
    DrawTextWithFont(mem, item.commonName, x, dpi * 5 / 96, right, nameWidth, nameHeight, face, RGB(0, 0, 0));
    DrawTextWithFont(mem, item.issuerLine, x, dpi * 25 / 96, right, lineWidth, lineHeight, face, RGB(0, 0, 0));
    DrawTextWithFont(mem, item.serialLine, x, dpi * 40 / 96, right, lineWidth, lineHeight, face, RGB(0, 0, 0));
    DrawTextWithFont(mem, item.validityLine, x, dpi * 55 / 96, right, lineWidth, lineHeight, face, RGB(0, 0, 0));
    BitBlt(d.hDC, d.rcItem.left, d.rcItem.top, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
    // The tip text changes only while the hovered row is painted; OnMouseMove invalidates the list
    // when the hover row changes.
    if (hovered) {
        UpdateTip(item.commonName);
    }
}

void CCertificateList::ViewCertificate(int row) const {
    // RowAt's -1 and rows without an item do nothing.
    if (!m_items || row < 0 || (size_t)row >= m_items->size()) {
        return;
    }
    ShowCertificateInfo(m_hWnd, (*m_items)[(size_t)row].pCertContext);
}

void CCertificateList::OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Leave tracking is armed once per entry so WM_MOUSELEAVE arrives. OnMouseLeave clears the
    // flag so the next move re-arms it.
    if (!m_tracking) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        m_tracking = TrackMouseEvent(&tme) != FALSE;
    }
    if (m_tooltip) {
        // The tooltip sees the list's mouse messages only through this relay.
        MSG m{m_hWnd, msg, wParam, lParam, 0, {}};
        SendMessageW(m_tooltip, TTM_RELAYEVENT, 0, (LPARAM)&m);
    }
    int row = RowAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    // The list is repainted only when the hovered row changes. No erase is needed because each row
    // fills its own rectangle.
    if (row != m_hover) {
        m_hover = row;
        InvalidateRect(m_hWnd, nullptr, FALSE);
    }
}

void CCertificateList::OnMouseLeave() {
    m_tracking = false;
    if (m_hover != -1) {
        m_hover = -1;
        InvalidateRect(m_hWnd, nullptr, FALSE);
    }
}

LRESULT CCertificateList::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Without the property (never subclassed, or already restored), messages go to DefWindowProcW.
    auto* self = static_cast<CCertificateList*>(GetPropW(hwnd, kListProperty));
    if (!self) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // The old procedure is copied first because WM_NCDESTROY clears m_oldProc before forwarding.
    WNDPROC old = self->m_oldProc;
    switch (msg) {
        case WM_MOUSEMOVE:
            self->OnMouseMove(msg, wParam, lParam);
            break;
        case WM_MOUSELEAVE:
            self->OnMouseLeave();
            break;
        case WM_LBUTTONDBLCLK: {
            // The list box selects the row first; the certificate shown is
            // the one under the pointer (none below the last row).
            LRESULT result = CallWindowProcW(old, hwnd, msg, wParam, lParam);
            self->ViewCertificate(self->RowAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
            return result;
        }
        // The last message for the window: it is unsubclassed and the object's handle is cleared,
        // so a later Destroy leaves the dead window alone.
        case WM_NCDESTROY:
            RemovePropW(hwnd, kListProperty);
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
            self->m_oldProc = nullptr;
            self->m_hWnd = nullptr;
            break;
        default:
            break;
    }
    return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}
