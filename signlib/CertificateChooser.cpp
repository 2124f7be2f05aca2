// The certificate selection dialog over the resource template and its
// owner-drawn list, and the layer that opens it for a selection block.
#include "signlib/CertificateChooser.h"

#include "CertificateUtilityTrace.h"
#include "signlib/CertificateList.h"
#include "signlib/SealDataOperation.h"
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

// Resource IDs of the dialog template, its list control and the strings loaded into it.
constexpr int kTemplateId = 101;
constexpr int kListId = 1001;
constexpr UINT kHeaderString = 203;
constexpr UINT kIssuerString = 205;
constexpr UINT kSerialString = 206;
constexpr UINT kValidityString = 207;
// Longest header, and longest loaded string, in characters; longer texts are cut to this length.
constexpr size_t kHeaderLimit = 128;
// Window property that links the dialog window to its C++ object for DialogProc.
constexpr wchar_t kStateProperty[] = L"VpdfCertificateChooser";
// The error code of a dialog that could not be made without saying why
// (ERROR_TLW_WITH_WSCHILD).
constexpr DWORD kDialogNotMade = 1406;

// Owns what the dialog shows: the contexts taken from the store, the row items made from them and,
// until it is taken, the chosen certificate. One object serves one DoModal call.
class CSelectCertificateDlg {
  public:
    explicit CSelectCertificateDlg(const SelectCertificateDialogParams* params) : m_params(params) {}
    // Frees everything still held, including a chosen certificate the caller never took.
    ~CSelectCertificateDlg() {
        FreeAll();
        if (m_selected) {
            CertFreeCertificateContext(m_selected);
        }
    }
    CSelectCertificateDlg(const CSelectCertificateDlg&) = delete;
    CSelectCertificateDlg& operator=(const CSelectCertificateDlg&) = delete;

    INT_PTR DoModal(HINSTANCE module, HWND parent) {
        // The object pointer travels in lParam to WM_INITDIALOG, where it is stored on the window.
        return DialogBoxParamW(module, MAKEINTRESOURCEW(kTemplateId), parent, DialogProc, (LPARAM)this);
    }
    // The chosen certificate (a new reference that passes to the caller).
    PCCERT_CONTEXT GetSelectedCertificate() {
        // Hands over ownership, so a second call returns null and the destructor does not free it.
        PCCERT_CONTEXT c = m_selected;
        m_selected = nullptr;
        return c;
    }
    DWORD GetErrorCode() const { return m_error; }
    void SetErrorCode(DWORD code) { m_error = code; }

  private:
    static INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
    HRESULT OnInitDialog();
    HRESULT LoadCertificates();
    std::wstring LoadText(UINT id, HRESULT* hr) const;
    void AdjustWindowSize();
    void ResizeList();
    void OnPaint();
    void OnOK();
    void OnCancel();
    void OnDestroy();
    void FreeAll();
    int Border() const { return GetSystemMetricsWithDpi(SM_CYFIXEDFRAME, m_dpi); }

    const SelectCertificateDialogParams* m_params;
    HWND m_hWnd = nullptr;
    HWND m_listWnd = nullptr;
    CCertificateList m_list;
    CertContextSet m_contexts;
    std::vector<CertificateItem> m_items;
    PCCERT_CONTEXT m_selected = nullptr;
    DWORD m_error = 0;
    std::wstring m_header;
    int m_dpi = 96;
    int m_rows = 1;
    bool m_vista = true;
};

// Falls back to a 1024x768 area at the origin when the monitor cannot be queried.
RECT WorkArea(HWND dialog) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    RECT work{0, 0, 1024, 768};
    if (GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &info)) {
        work = info.rcWork;
    }
    return work;
}

// MoveWindow on a child takes dialog client coordinates, so the screen rectangle is converted.
RECT ChildRect(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dialog, &a);
    ScreenToClient(dialog, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

std::wstring CSelectCertificateDlg::LoadText(UINT id, HRESULT* hr) const {
    wchar_t buf[kHeaderLimit + 1];
    // With a 129-character buffer, LoadStringW returns at most 128 characters, cutting longer
    // strings.
    int n = LoadStringW(m_params->hInstance, id, buf, (int)kHeaderLimit + 1);
    if (n <= 0) {
        *hr = HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
        return {};
    }
    return std::wstring(buf, (size_t)n);
}

void CSelectCertificateDlg::FreeAll() {
    FreeCertificateItems(m_items);
    FreeCertContextSet(m_contexts);
}

// Loads the three row format strings, then the certificates, then the row items; any failure frees
// the partial results.
HRESULT CSelectCertificateDlg::LoadCertificates() {
    TraceHelper trace(L"CSelectCertificateDlg::LoadCertificates");
    HRESULT hr = NORV_OK;
    std::wstring issuer = LoadText(kIssuerString, &hr);
    std::wstring serial = LoadText(kSerialString, &hr);
    std::wstring validity = LoadText(kValidityString, &hr);
    if (hr < 0) {
        CU_FAILED(L"LoadStringW", L"0 == nRetCode", hr);
        return hr;
    }
    hr = ExtractCertificatesFromStore(m_params->hCertStore, m_contexts);
    if (hr < 0) {
        CU_FAILED(L"ExtractCertificatesFromStore", L"FAILED(hResult)", hr);
        FreeAll();
        return hr;
    }
    hr = LoadCertificateItems(m_contexts, CertificateItemFormats{issuer.c_str(), serial.c_str(), validity.c_str()},
                              m_items);
    if (hr < 0) {
        CU_FAILED(L"LoadCertificateItems", L"FAILED(hResult)", hr);
        FreeAll();
    }
    return hr;
}

// The list shows as many rows as the work area leaves room for (at least
// one); the dialog and its buttons follow the list's new height.
void CSelectCertificateDlg::AdjustWindowSize() {
    // Example: with a 40-pixel row height, three rows and a 3-pixel border, the list becomes 126
    // pixels; if it was 100, the buttons move down by 26 and the dialog grows by 26.
    RECT work = WorkArea(m_hWnd);
    m_rows = std::max(1, VisibleCertificateRows(work.bottom - work.top, m_dpi, m_items.size()));
    RECT list = ChildRect(m_hWnd, m_listWnd);
    int height = m_rows * CertificateRowHeight(m_dpi) + 2 * Border();
    int delta = height - (list.bottom - list.top);
    MoveWindow(m_listWnd, list.left, list.top, list.right - list.left, height, TRUE);
    for (int id : {IDOK, IDCANCEL}) {
        HWND button = GetDlgItem(m_hWnd, id);
        RECT r = ChildRect(m_hWnd, button);
        MoveWindow(button, r.left, r.top + delta, r.right - r.left, r.bottom - r.top, TRUE);
    }
    RECT win{};
    GetWindowRect(m_hWnd, &win);
    int h = win.bottom - win.top + delta;
    // The taller dialog is centred vertically in the work area but never placed above its top.
    int top = work.top + ((work.bottom - work.top) - h) / 2;
    MoveWindow(m_hWnd, win.left, std::max<int>(top, work.top), win.right - win.left, h, TRUE);
}

// Gives the list the same height as AdjustWindowSize for the current DPI, without moving the
// buttons or the dialog.
void CSelectCertificateDlg::ResizeList() {
    RECT list = ChildRect(m_hWnd, m_listWnd);
    int height = m_rows * CertificateRowHeight(m_dpi) + 2 * Border();
    MoveWindow(m_listWnd, list.left, list.top, list.right - list.left, height, TRUE);
}

HRESULT CSelectCertificateDlg::OnInitDialog() {
    TraceHelper trace(L"CSelectCertificateDlg::OnInitDialog");
    m_dpi = GetWindowDPI(m_hWnd);
    m_listWnd = GetDlgItem(m_hWnd, kListId);
    if (!m_listWnd) {
        CU_FAILED(L"GetDlgItem", L"NULL == hList", E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    // The list is subclassed before any later check can fail, so OnDestroy has a subclassed list
    // to tear down on those failures.
    m_list.SubclassWindow(m_listWnd);
    if (!m_params) {
        CU_FAILED(L"Check parameters", L"NULL == m_pParams", E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (m_params->pwszCaption) {
        SetWindowTextW(m_hWnd, m_params->pwszCaption);
    }
    if (m_params->pwszHeader) {
        // A caller's header is cut to kHeaderLimit characters, the same bound that loaded strings
        // get.
        m_header.assign(m_params->pwszHeader, std::min(wcslen(m_params->pwszHeader), kHeaderLimit));
    } else {
        HRESULT hr = NORV_OK;
        m_header = LoadText(kHeaderString, &hr);
        if (hr < 0) {
            CU_FAILED(L"LoadStringW", L"0 == nRetCode", hr);
            return hr;
        }
    }
    if (m_params->pwszOkText) {
        SetDlgItemTextW(m_hWnd, IDOK, m_params->pwszOkText);
    }
    if (m_params->pwszCancelText) {
        SetDlgItemTextW(m_hWnd, IDCANCEL, m_params->pwszCancelText);
    }
    m_vista = IsVistaOrLater();
    HRESULT hr = LoadCertificates();
    if (hr < 0) {
        CU_FAILED(L"LoadCertificates", L"FAILED(hResult)", hr);
        return hr;
    }
    // The list is given the address of m_items, so the items are loaded first.
    hr = m_list.Initialize(m_params->hInstance, &m_items, m_vista);
    if (hr < 0) {
        CU_FAILED(L"CCertificateList::Initialize", L"FAILED(hResult)", hr);
        return hr;
    }
    m_list.SetDPI(m_dpi);
    // Sizing needs both the DPI and the item count, so it comes after SetDPI and the load.
    AdjustWindowSize();
    // Each row's text is its common name, which the drawing does not use
    // but keeps the list readable to tools that list its items.
    for (const CertificateItem& item : m_items) {
        // Rows are added in m_items order, so a list index is also an index into m_items, which
        // OnOK relies on.
        SendMessageW(m_listWnd, LB_ADDSTRING, 0, (LPARAM)item.commonName.c_str());
    }
    SendMessageW(m_listWnd, LB_SETCURSEL, 0, 0);
    SendMessageW(m_listWnd, LB_SETTOPINDEX, 0, 0);
    return NORV_OK;
}

void CSelectCertificateDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // A DPI change is noticed on paint: the list is resized and told the new DPI before the header
    // is drawn.
    int dpi = GetWindowDPI(m_hWnd);
    if (dpi != m_dpi) {
        m_dpi = dpi;
        ResizeList();
        m_list.SetDPI(m_dpi);
    }
    // All sizes scale from 96 DPI: at 144 DPI the header starts at (22, 18), stops 30 pixels short
    // of the right edge and uses a 12-wide, 33-high font on Vista or later.
    DrawTextWithFont(dc, m_header, m_dpi * 15 / 96, m_dpi * 12 / 96, client.right - m_dpi * 20 / 96, m_dpi * 8 / 96,
                     m_vista ? m_dpi * 22 / 96 : m_dpi * 16 / 96, m_vista ? L"Microsoft YaHei" : L"Arial",
                     RGB(0, 51, 153));
    EndPaint(m_hWnd, &ps);
}

void CSelectCertificateDlg::OnOK() {
    LRESULT row = SendMessageW(m_listWnd, LB_GETCURSEL, 0, 0);
    // With no row selected, OK does nothing and the dialog stays open.
    if (row < 0 || (size_t)row >= m_items.size()) {
        return;  // nothing selected: nothing to take
    }
    // A new reference is taken because OnDestroy frees the items and their contexts when the
    // dialog closes.
    m_selected = CertDuplicateCertificateContext(m_items[(size_t)row].pCertContext);
    m_error = m_selected ? 0 : (DWORD)LastErrorResult();
    EndDialog(m_hWnd, IDOK);
}

void CSelectCertificateDlg::OnCancel() {
    if (m_error == 0) {
        // A code already recorded is kept; otherwise cancelling is reported as
        // kSelectCertificateCancelled.
        m_error = kSelectCertificateCancelled;
    }
    EndDialog(m_hWnd, IDCANCEL);
}

void CSelectCertificateDlg::OnDestroy() {
    m_list.Destroy();
    // Removing the property makes later messages see no object, so DialogProc ignores them.
    RemovePropW(m_hWnd, kStateProperty);
    FreeAll();
}

INT_PTR CSelectCertificateDlg::DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // self is null until WM_INITDIALOG stores the object, and again after WM_DESTROY; messages
    // then get default handling.
    auto* self = static_cast<CSelectCertificateDlg*>(GetPropW(dialog, kStateProperty));
    switch (msg) {
        case WM_INITDIALOG: {
            self = reinterpret_cast<CSelectCertificateDlg*>(lParam);
            if (!self) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            self->m_hWnd = dialog;
            SetPropW(dialog, kStateProperty, self);
            HRESULT hr = self->OnInitDialog();
            // The initialisation result becomes the error code, and a failure closes the dialog
            // with IDCANCEL without going through OnCancel.
            self->m_error = (DWORD)hr;
            if (hr < 0) {
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        }
        case WM_MEASUREITEM: {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (self && m && m->CtlID == (UINT)kListId) {
                m->itemHeight = self->m_list.OnMeasureItem();
                // A dialog procedure returns its message result through DWLP_MSGRESULT; returning
                // TRUE marks the message as handled.
                SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            if (self && d && d->CtlID == (UINT)kListId) {
                self->m_list.OnDrawItem(*d);
                SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            break;
        }
        case WM_PAINT:
            if (self) {
                self->OnPaint();
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (!self) {
                break;
            }
            if (LOWORD(wParam) == IDOK) {
                self->OnOK();
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                self->OnCancel();
                return TRUE;
            }
            break;
        case WM_DESTROY:
            if (self) {
                self->OnDestroy();
            }
            // WM_DESTROY still falls through to FALSE so that default processing continues.
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

int GetWindowDPI(HWND hwnd) {
    TraceHelper trace(L"GetWindowDPI");
    if (!hwnd) {
        CU_FAILED(L"Check window", L"hWnd == NULL", E_INVALIDARG);
        return 96;
    }
    // GetDpiForWindow returns 0 on failure; the screen's logical pixels per inch are the next
    // choice, and 96 the last.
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

int GetSystemMetricsWithDpi(int index, int dpi) {
    TraceHelper trace(L"GetSystemMetricsWithDpi");
    int value = GetSystemMetricsForDpi(index, dpi > 0 ? (UINT)dpi : 0);
    // A metric of 0 is taken as failure, and the DPI-unaware value is used instead.
    if (0 == value) {
        CU_FAILED(L"GetSystemMetricsForDpi", L"0 == nValue", LastErrorResult());
        value = GetSystemMetrics(index);
    }
    return value;
}

bool IsVistaOrLater() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    // True for major version 6 and up; a failed query counts as older.
    return GetVersionExW(&version) && version.dwMajorVersion > 5;
}

HRESULT _LoadImageFromData(const BYTE* data, DWORD length, Gdiplus::Image** image) {
    if (!image) {
        return E_INVALIDARG;
    }
    *image = nullptr;
    Gdiplus::Image* made = nullptr;
    HRESULT hr = LoadImageFromData(data, length, &made);
    if (hr < 0) {
        return hr;
    }
    // Bytes that decode to nothing are no image here: a row would be drawn
    // without it and nobody told.
    if (made->GetLastStatus() != Gdiplus::Ok || made->GetWidth() == 0) {
        delete made;
        // The image is deleted here, so every failure leaves *image null.
        return E_POINTER;
    }
    *image = made;
    return S_OK;
}

HRESULT LoadImageFromResource(HMODULE module, UINT id, Gdiplus::Image** image) {
    TraceHelper trace(L"LoadImageFromResource");
    if (!image) {
        return E_INVALIDARG;
    }
    *image = nullptr;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
    if (!found) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"FindResourceW", L"NULL == hRsrc", hr);
        return hr;
    }
    DWORD size = SizeofResource(module, found);
    // An empty or unloadable resource passes null bytes on, leaving the decision to
    // LoadImageFromData.
    HGLOBAL loaded = size ? LoadResource(module, found) : nullptr;
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    HRESULT hr = _LoadImageFromData(bytes, size, image);
    if (hr < 0) {
        CU_FAILED(L"_LoadImageFromData", L"FAILED(hResult)", hr);
    }
    return hr;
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
    // Starts from the default GUI font, so fields other than size, weight and face keep its
    // values.
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    lf.lfWidth = fontWidth;
    lf.lfHeight = fontHeight;
    lf.lfWeight = FW_NORMAL;
    // The face name is cut to fit LOGFONTW and always terminated.
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    // This first call only measures the single line; the rectangle is then moved to (x, y) and
    // clipped at right when right is positive.
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    OffsetRect(&r, x, y);
    if (right > 0 && r.right > right) {
        r.right = right;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_SINGLELINE | DT_NOPREFIX);
    // The previous font is reselected before the new one is deleted, since a GDI object still
    // selected into a DC should not be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
}

INT_PTR RunSelectCertificateDialog(const SelectCertificateDialogParams* params,
                                   PCCERT_CONTEXT* selected,
                                   DWORD* errorCode) {
    TraceHelper trace(L"RunSelectCertificateDialog");
    if (selected) {
        *selected = nullptr;
    }
    CSelectCertificateDlg dialog(params);
    INT_PTR result = dialog.DoModal(params ? params->hInstance : nullptr, params ? params->hwndParent : nullptr);
    // A result of -1 means the dialog could not be made; if no code was recorded, 1406 is reported
    // so that the caller gets a nonzero error.
    if (result == -1 && dialog.GetErrorCode() == 0) {
        dialog.SetErrorCode(kDialogNotMade);
    }
    if (result == -1) {
        CU_FAILED(L"DoModal", L"-1 == nRetCode", ResultFromLastError(dialog.GetErrorCode()));
    }
    // A chosen certificate goes to the caller, or is freed here when no out pointer was given.
    PCCERT_CONTEXT chosen = dialog.GetSelectedCertificate();
    if (selected) {
        *selected = chosen;
    } else if (chosen) {
        CertFreeCertificateContext(chosen);
    }
    if (errorCode) {
        *errorCode = dialog.GetErrorCode();
    }
    return result;
}

PCCERT_CONTEXT CustomCryptUIDlgSelectCertificateFromStore(HCERTSTORE store, const SelectCertificateParams* block) {
    TraceHelper trace(L"CustomCryptUIDlgSelectCertificateFromStore");
    // Only versions 0 and 1 of the block are read; anything else fails with
    // ERROR_INVALID_PARAMETER.
    if (!block || (block->dwVersion != 0 && block->dwVersion != 1)) {
        CU_FAILED(L"Check version", L"dwVersion != 0 && dwVersion != 1", E_INVALIDARG);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SelectCertificateDialogParams params{};
    params.hInstance = block->hInstance;
    params.hCertStore = store;
    DWORD useParent = 0;
    HWND parent = nullptr;
    // Version 0 carries no caption or button texts, so the dialog keeps its template's.
    if (block->dwVersion == 0) {
        useParent = block->v0.dwUseParent;
        parent = block->v0.hwndParent;
    } else {
        params.pwszCaption = block->v1.pwszCaption;
        params.pwszOkText = block->v1.pwszOkText;
        params.pwszCancelText = block->v1.pwszCancelText;
        useParent = block->v1.dwUseParent;
        parent = block->v1.hwndParent;
    }
    // The given parent is used only when dwUseParent is exactly 1; otherwise the calling thread's
    // active window owns the dialog.
    params.hwndParent = useParent == 1 ? parent : GetActiveWindow();
    PCCERT_CONTEXT selected = nullptr;
    DWORD error = 0;
    RunSelectCertificateDialog(&params, &selected, &error);
    // The dialog's error code becomes the last error, so a caller that gets null reads the reason
    // from GetLastError.
    SetLastError(error);
    return selected;
}
