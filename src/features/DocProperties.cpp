/*
 * Builds the text rows of the document properties window and shows them in one top-level window
 * per owner. BuildPropertyRows asks the engine for each property, passes dates, sizes, page
 * dimensions and file-structure words through the Format helpers, and drops every row whose value
 * comes out empty. ShowPropertiesWindow keeps one DocPropertiesWindow record per owner in a global
 * list and sizes the window from LayOut before centring it on the owner. PropertiesWndProc finds
 * the record by handle to paint, copy or close, and WM_DESTROY removes and frees the record.
 */
#include "features/DocProperties.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "features/StartPage.h"
#include "win/gdi.h"
#include "win/locale.h"
#include "win/cursor.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/window.h"

#include <algorithm>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <locale.h>

namespace {

// Copies a heap string from a helper into a wstring and releases it with free, so the argument
// must come from the malloc family or be null; null gives an empty string.
std::wstring Take(wchar_t* s) {
    std::wstring r = s ? s : L"";
    free(s);
    return r;
}

// strftime in the user's time locale (the process keeps "C").
std::wstring UserTimeText(const char* fmt, const struct tm& t) {
    // An empty locale name takes the time category from the user's environment; when newlocale
    // fails, plain strftime formats in the process locale instead.
    locale_t loc = newlocale(LC_TIME_MASK, "", (locale_t)0);
    char buf[128] = {};
    size_t n = loc ? strftime_l(buf, sizeof buf, fmt, &t, loc) : strftime(buf, sizeof buf, fmt, &t);
    if (loc) {
        freelocale(loc);
    }
    // strftime returns 0 when the 128-byte buffer is too small or the result is empty; the empty
    // result makes FormatDocDate fall back to the stored text.
    if (n == 0) {
        return L"";
    }
    return Take(text::Utf8ToWide(buf));
}

// Only the first n characters are checked, and a terminator inside them stops the scan because
// L'\0' is not a digit, so a short string fails without reading past its end.
bool AllDigits(const wchar_t* s, int n) {
    for (int i = 0; i < n; i++) {
        if (!iswdigit(s[i])) {
            return false;
        }
    }
    return true;
}

// Decimal value of n characters with no checks, for example L"12" gives 12; callers run AllDigits
// on the same span first.
int Num(const wchar_t* s, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        v = v * 10 + (s[i] - L'0');
    }
    return v;
}

// Two decimals with the user's thousands and decimal separators.
std::wstring TwoDecimals(double v) {
    // Rounds once to whole hundredths so that the integer and fraction parts agree: 1.996 becomes
    // 200 hundredths, so "2" and "00", never "1" and "100".
    long long hundredths = std::llround(v * 100);
    std::wstring s = Take(text::FormatIntWithThousandSepW((size_t)(hundredths / 100)));
    wchar_t dec[8] = L".";
    // The returned count includes the terminator, so 1 or less means an empty separator or a
    // failure; both keep ".".
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, dec, 8) <= 1) {
        wcscpy(dec, L".");
    }
    wchar_t frac[8];
    // %02d pads the fraction, so 5 hundredths becomes "05".
    swprintf(frac, 8, L"%02d", (int)(hundredths % 100));
    return s + dec + frac;
}

}  // namespace

std::wstring FormatDocDate(const wchar_t* raw, bool isPdf) {
    if (!raw) {
        return L"";
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    bool ok = false;
    // PDF form: an optional "D:" and then 14 digits as year, month, day, hour, minute and second;
    // anything after them, such as a zone, is ignored, and fewer than 14 digits leave ok false.
    if (isPdf) {
        const wchar_t* p = raw;
        if (wcsncmp(p, L"D:", 2) == 0) {
            p += 2;
        }
        if (wcslen(p) >= 14 && AllDigits(p, 14)) {
            y = Num(p, 4), mo = Num(p + 4, 2), d = Num(p + 6, 2);
            h = Num(p + 8, 2), mi = Num(p + 10, 2), s = Num(p + 12, 2);
            ok = true;
        }
    } else if (wcslen(raw) >= 10 && AllDigits(raw, 4) && raw[4] == L'-' && AllDigits(raw + 5, 2) && raw[7] == L'-' &&
               AllDigits(raw + 8, 2)) {
        y = Num(raw, 4), mo = Num(raw + 5, 2), d = Num(raw + 8, 2);
        ok = true;
        // The time part is optional: when it is missing or malformed, h, mi and s stay 0 and only
        // the date is shown.
        const wchar_t* t = raw + 10;
        if (wcslen(t) >= 10 && t[0] == L'T' && AllDigits(t + 1, 2) && t[3] == L':' && AllDigits(t + 4, 2) &&
            t[6] == L':' && AllDigits(t + 7, 2) && t[9] == L'Z') {
            h = Num(t + 1, 2), mi = Num(t + 4, 2), s = Num(t + 7, 2);
        }
    }
    // A second of 60 is accepted for a leap second; the year is not range-checked. Any failure
    // returns the stored text unchanged.
    if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
        return raw;
    }
    struct tm t {};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d;
    t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    std::wstring date = UserTimeText("%x", t);
    if (date.empty()) {
        return raw;
    }
    // An all-zero time, including the case where no time was given, shows the date alone.
    if (h != 0 || mi != 0 || s != 0) {
        std::wstring time = UserTimeText("%X", t);
        if (time.empty()) {
            return raw;
        }
        date += L" " + time;
    }
    return date;
}

// The short unit form from FormatSizeShort, then the exact count with the user's thousands
// separators and the translated word for bytes.
std::wstring FormatFileSizeText(int64_t bytes) {
    std::wstring s = Take(FormatSizeShort((uint64_t)bytes));
    s += L" (" + Take(text::FormatIntWithThousandSepW((size_t)bytes)) + L" " + translations::Translate("Bytes") + L")";
    return s;
}

std::wstring FormatPageSizeText(double dxInch, double dyInch, bool metric) {
    struct Paper {
        const wchar_t* name;
        double sMin, sMax, lMin, lMax;
    };
    // Each entry is a tolerance band in inches for the short and the long side, so a paper name
    // matches in either orientation; the first match wins.
    static const Paper papers[] = {
        {L"A4", 8.26, 8.28, 11.68, 11.70},      {L"A3", 11.68, 11.70, 16.53, 16.55},
        {L"A5", 5.82, 5.85, 8.26, 8.28},        {L"Letter", 8.49, 8.51, 10.99, 11.01},
        {L"Legal", 8.49, 8.51, 13.99, 14.01},   {L"Tabloid", 10.99, 11.01, 16.99, 17.01},
        {L"Statement", 5.49, 5.51, 8.49, 8.51},
    };
    // Sorting the sides lets a landscape page match; the numbers below stay in the given
    // width-by-height order.
    double s = std::min(dxInch, dyInch), l = std::max(dxInch, dyInch);
    std::wstring suffix;
    for (const Paper& p : papers) {
        if (s >= p.sMin && s <= p.sMax && l >= p.lMin && l <= p.lMax) {
            suffix = std::wstring(L" (") + p.name + L")";
            break;
        }
    }
    double dx = dxInch, dy = dyInch;
    if (metric) {
        dx *= 2.54, dy *= 2.54;
    }
    // A value whose hundredths are 99 is shown one hundredth higher.
    // A value whose hundredths are 99 is shown one hundredth higher, so that
    // an A4 page reads 21.00 cm.
    auto bump = [](double v) {
        if (std::llround(v * 100) % 100 == 99) {
            v += 0.01;
        }
        return v;
    };
    std::wstring r = TwoDecimals(bump(dx)) + L" x " + TwoDecimals(bump(dy)) + L" " + (metric ? L"cm" : L"in") + suffix;
    return r;
}

std::wstring FormatPdfOptimizations(const wchar_t* list) {
    if (!list) {
        return L"";
    }
    std::vector<std::wstring> words;
    std::wstring all = list;
    size_t start = 0;
    // The `<=` test yields a final empty word after a trailing comma, and one empty word for an
    // empty list; the loop ends once start passes the size.
    while (start <= all.size()) {
        size_t end = all.find(L',', start);
        if (end == std::wstring::npos) {
            end = all.size();
        }
        words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // Exact, case-sensitive comparison against the split words.
    auto has = [&](const wchar_t* w) {
        for (const std::wstring& x : words) {
            if (x == w) {
                return true;
            }
        }
        return false;
    };
    struct Known {
        const wchar_t* word;
        const wchar_t* text;
    };
    const Known known[] = {
        {L"linearized", translations::Translate("Fast Web View")},
        {L"tagged", translations::Translate("Tagged PDF")},
        {L"PDFX", L"PDF/X (ISO 15930)"},
        {L"PDFA1", L"PDF/A (ISO 19005)"},
        {L"PDFE1", L"PDF/E (ISO 24517)"},
    };
    // The output follows the order of the known table, not of the list: "tagged,linearized" gives
    // the translated "Fast Web View, Tagged PDF"; unknown words are dropped.
    std::wstring r;
    for (const Known& k : known) {
        if (has(k.word)) {
            if (!r.empty()) {
                r += L", ";
            }
            r += k.text;
        }
    }
    return r;
}

bool UserMeasureIsMetric() {
    wchar_t buf[4] = {};
    // LOCALE_IMEASURE is "0" for metric and "1" for US measures; when the call fails the result is
    // false.
    return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buf, 4) > 0 && buf[0] == L'0';
}

std::vector<PropertyRow> BuildPropertyRows(const PropertySource& src) {
    std::vector<PropertyRow> rows;
    // Rows with empty values are never added, so a property the engine lacks leaves no row at all.
    auto add = [&rows](const char* label, std::wstring value) {
        if (!value.empty()) {
            rows.push_back(PropertyRow{translations::Translate(label), std::move(value)});
        }
    };
    // Without an engine every property is empty, so only the file and file size rows can appear.
    auto prop = [&src](DocPropertyId id) { return src.engine ? Take(src.engine->GetDocProperty(id)) : std::wstring(); };
    add("File:", src.filePath ? src.filePath : L"");
    add("Title:", prop(DocPropertyId::Title));
    add("Subject:", prop(DocPropertyId::Subject));
    add("Author:", prop(DocPropertyId::Author));
    add("Copyright:", prop(DocPropertyId::Copyright));
    std::wstring created = prop(DocPropertyId::CreationDate);
    add("Created:", created.empty() ? L"" : FormatDocDate(created.c_str(), src.isPdf));
    std::wstring modified = prop(DocPropertyId::ModDate);
    add("Modified:", modified.empty() ? L"" : FormatDocDate(modified.c_str(), src.isPdf));
    add("Application:", prop(DocPropertyId::Creator));
    add("PDF Producer:", prop(DocPropertyId::Producer));
    add("PDF Version:", prop(DocPropertyId::PdfVersion));
    std::wstring structure = prop(DocPropertyId::PdfFileStructure);
    add("PDF Optimizations:", FormatPdfOptimizations(structure.c_str()));

    // The size on disk comes first; when there is no path or it cannot be read (negative), the
    // engine's bytes are loaded only to count them and then freed. A size that stays -1 leaves no
    // row.
    int64_t size = src.filePath ? FileGetSize(src.filePath) : -1;
    if (size < 0 && src.engine) {
        size_t n = 0;
        unsigned char* bytes = src.engine->LoadFileBytes(&n);
        if (bytes) {
            size = (int64_t)n;
            free(bytes);
        }
    }
    if (size >= 0) {
        add("File Size:", FormatFileSizeText(size));
    }
    if (src.engine) {
        add("Number of Pages:", std::to_wstring(src.engine->GetPageCount()));
        // pageNo outside 1..page count, including 0, skips the page size row.
        if (src.pageNo >= 1 && src.pageNo <= src.engine->GetPageCount()) {
            DoubleRect media = src.engine->GetPageMediaBox(src.pageNo);
            // Scaling by 1/native DPI with the rotation applied gives the rotated page in inches;
            // at a native DPI of 72, a 612 x 792 box gives 8.5 x 11, shown as Letter.
            DoubleRect r = src.engine->ConvertRect(media, src.pageNo, 1.0f / src.engine->GetNativeDpi(), src.rotation);
            add("Page Size:", FormatPageSizeText(r.dx, r.dy, src.metric));
        }
        // Only printing and copying are reported; when both are allowed the text stays empty and
        // the row is dropped.
        std::wstring denied;
        if (!src.engine->PrintingAllowed()) {
            denied = translations::Translate("printing document");
        }
        if (!src.engine->CopyingAllowed()) {
            if (!denied.empty()) {
                denied += L", ";
            }
            denied += translations::Translate("copying text");
        }
        add("Denied Permissions:", denied);
    }
    return rows;
}

std::wstring PropertiesCopyText(const std::vector<PropertyRow>& rows) {
    std::wstring s;
    for (const PropertyRow& r : rows) {
        s += std::wstring(r.label) + L" " + r.value + L"\r\n";
    }
    return s;
}

// --- the window ---

namespace {

constexpr const wchar_t* kPropertiesClass = L"VELLORAN_PDF_PROPERTIES";
// Command id answered in WM_COMMAND by putting every row on the clipboard.
constexpr UINT kCmdCopy = 416;

// One record per open window; labelRects and valueRects run parallel to rows and are refilled by
// each LayOut call.
struct DocPropertiesWindow {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    std::vector<PropertyRow> rows;
    std::vector<RECT> labelRects, valueRects;
    COLORREF background = 0xB0B0B0;
};

// Records are added only by ShowPropertiesWindow and are removed and deleted only by Forget.
std::vector<DocPropertiesWindow*> gPropertiesWindows;

// Messages sent while CreateWindowExW is still running find nothing, because hwnd is stored only
// after it returns; those messages go to DefWindowProcW.
DocPropertiesWindow* FindByHwnd(HWND hwnd) {
    for (DocPropertiesWindow* w : gPropertiesWindows) {
        if (w->hwnd == hwnd) {
            return w;
        }
    }
    return nullptr;
}

// The pointer is dangling afterwards, so callers return at once.
void Forget(DocPropertiesWindow* w) {
    std::erase(gPropertiesWindows, w);
    delete w;
}

// Labels in "Arial" 12, values in "Arial Black" 12; rows from 8 pixels in,
// the values 16 pixels right of the widest label. The client size leaves 8
// pixels right of the widest value as well: values are cut 8 pixels before
// the right edge, so a window sized to its rows shows every value whole.
SIZE LayOut(DocPropertiesWindow* w, HDC hdc) {
    HFONT labelFont = MakeFont(hdc, L"Arial", 12);
    HFONT valueFont = MakeHeavyFont(hdc, L"Arial Black", 12);
    int labelDx = 0, valueDx = 0, totalDy = 0;
    std::vector<SIZE> valueSizes;
    // Both measuring passes must finish before the rectangles are built, since each value column
    // starts after the widest label.
    HGDIOBJ old = SelectObject(hdc, labelFont);
    for (const PropertyRow& r : w->rows) {
        SIZE sz{0, 0};
        GetTextExtentPoint32W(hdc, r.label, (int)wcslen(r.label), &sz);
        labelDx = std::max(labelDx, (int)sz.cx);
    }
    SelectObject(hdc, valueFont);
    for (const PropertyRow& r : w->rows) {
        SIZE sz{0, 0};
        GetTextExtentPoint32W(hdc, r.value.c_str(), (int)r.value.size(), &sz);
        valueDx = std::max(valueDx, (int)sz.cx);
        valueSizes.push_back(sz);
    }
    SelectObject(hdc, old);
    DeleteObject(labelFont);
    DeleteObject(valueFont);
    w->labelRects.clear();
    w->valueRects.clear();
    int y = 8;
    // Every row takes its height from its value's extent, and the label rectangle shares it.
    for (const SIZE& sz : valueSizes) {
        w->labelRects.push_back(RECT{8, y, 8 + labelDx, y + sz.cy});
        w->valueRects.push_back(RECT{8 + labelDx + 16, y, 8 + labelDx + 16 + sz.cx, y + sz.cy});
        y += sz.cy + 2;
        totalDy += sz.cy;
    }
    // Width adds 8 on the left, a gap of 16 and 8 on the right. Height: rows start at 8 and each
    // adds 2 below it, so 14 leaves 6 under the last gap; three rows of 15 pixels give 45 + 6 + 14
    // = 65.
    return SIZE{labelDx + valueDx + 32, totalDy + 2 * (int)w->rows.size() + 14};
}

void Paint(DocPropertiesWindow* w, HDC hdc) {
    RECT client{};
    GetClientRect(w->hwnd, &client);
    HBRUSH br = CreateSolidBrush(w->background);
    FillRect(hdc, &client, br);
    DeleteObject(br);
    // Layout is redone with the paint DC on each paint; the returned size is not used and the
    // window keeps its size.
    LayOut(w, hdc);
    HFONT labelFont = MakeFont(hdc, L"Arial", 12);
    HFONT valueFont = MakeHeavyFont(hdc, L"Arial Black", 12);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, 0);
    HGDIOBJ old = SelectObject(hdc, labelFont);
    for (size_t i = 0; i < w->rows.size(); i++) {
        RECT r = w->labelRects[i];
        DrawTextW(hdc, w->rows[i].label, -1, &r, DT_RIGHT | DT_NOPREFIX);
    }
    SelectObject(hdc, valueFont);
    for (size_t i = 0; i < w->rows.size(); i++) {
        RECT r = w->valueRects[i];
        // The cut stops the value 8 pixels before the client edge; DT_PATH_ELLIPSIS then shortens
        // a long value with an ellipsis in the middle instead of hiding its end.
        r.right = std::min(r.right, client.right - 8);
        DrawTextW(hdc, w->rows[i].value.c_str(), -1, &r, DT_LEFT | DT_PATH_ELLIPSIS | DT_NOPREFIX);
    }
    SelectObject(hdc, old);
    DeleteObject(labelFont);
    DeleteObject(valueFont);
}

LRESULT PropertiesWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    DocPropertiesWindow* w = FindByHwnd(hwnd);
    switch (msg) {
        case WM_PAINT:
            if (w) {
                PAINTSTRUCT ps;
                HDC hdc = BeginPaint(hwnd, &ps);
                Paint(w, hdc);
                EndPaint(hwnd, &ps);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            // Paint fills the whole client area itself, so erasing would only add flicker.
            return 1;
        case WM_ACTIVATE:
            // Keys (Escape, Copy) come to the window itself when it is active.
            if (LOWORD(wp) != WA_INACTIVE) {
                SetFocus(hwnd);
            }
            return 0;
        // Escape is handled both as a key press and as a character, and either one closes the
        // window.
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
            if (w && LOWORD(wp) == kCmdCopy) {
                PutTextOnClipboard(PropertiesCopyText(w->rows).c_str());
                return 0;
            }
            break;
        // The record is freed here, so w must not be used after this message.
        case WM_DESTROY:
            if (w) {
                Forget(w);
            }
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void ShowPropertiesWindow(HWND owner, std::vector<PropertyRow> rows, COLORREF background) {
    // At most one window per owner: the existing one comes to the front, and the new rows are
    // discarded.
    for (DocPropertiesWindow* w : gPropertiesWindows) {
        if (w->owner == owner) {
            SetForegroundWindow(w->hwnd);
            return;
        }
    }
    // Registration is tried again on each call until it succeeds.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = PropertiesWndProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kPropertiesClass;
        registered = RegisterClassExW(&wc) != 0;
    }
    // The record joins the list before the window exists; a failed creation removes it again.
    auto* w = new DocPropertiesWindow();
    w->owner = owner;
    w->rows = std::move(rows);
    w->background = background;
    gPropertiesWindows.push_back(w);
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    w->hwnd = CreateWindowExW(0, kPropertiesClass, translations::Translate("Document Properties"), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, 300, 200, nullptr, nullptr, nullptr, nullptr);
    if (!w->hwnd) {
        Forget(w);
        return;
    }
    HDC hdc = GetDC(w->hwnd);
    SIZE client = LayOut(w, hdc);
    ReleaseDC(w->hwnd, hdc);
    RECT r{0, 0, client.cx, client.cy};
    // Turns the measured client size into a window size for this style.
    AdjustWindowRect(&r, style, FALSE);
    int dx = r.right - r.left, dy = r.bottom - r.top;
    RECT ownerRect{0, 0, dx, dy};
    // Without an owner, the work area is a 32768-pixel square and the owner rectangle equals the
    // window, so the centring below puts the window at (0, 0).
    RECT work{0, 0, 1 << 15, 1 << 15};
    if (owner) {
        GetWindowRect(owner, &ownerRect);
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi)) {
            work = mi.rcWork;
        }
    }
    // Only the size is clamped to the monitor's work area, not the position.
    dx = std::min(dx, (int)(work.right - work.left));
    dy = std::min(dy, (int)(work.bottom - work.top));
    int x = ownerRect.left + (ownerRect.right - ownerRect.left - dx) / 2;
    int y = ownerRect.top + (ownerRect.bottom - ownerRect.top - dy) / 2;
    SetWindowPos(w->hwnd, nullptr, x, y, dx, dy, SWP_NOZORDER);
    ShowWindow(w->hwnd, SW_SHOW);
    SetFocus(w->hwnd);
}

// DestroyWindow sends WM_DESTROY, whose Forget erases from the list being iterated, so the loop
// must return straight after it.
void ClosePropertiesWindowOf(HWND owner) {
    for (DocPropertiesWindow* w : gPropertiesWindows) {
        if (w->owner == owner) {
            DestroyWindow(w->hwnd);
            return;
        }
    }
}
