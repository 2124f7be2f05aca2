// The print dialog: the layer's own dialog with a General tab and the
// caller's property pages, answered by the driver like any other dialog,
// and the DEVMODE / DEVNAMES / page-range results the callers read.
#include "win/commctrl.h"
#include "win/commdlg.h"
#include "win/errors.h"
#include "win/winspool.h"

#include "commdlg_internal.h"
#include "ctl_common.h"
#include "dialog_internal.h"
#include "driver_internal.h"
#include "propsheet_internal.h"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace {

using commdlg::detail::Text;
using ctl::detail::WindowText;

const wchar_t* Caption() {
    return Text(L"Print");
}

// Upper bound for copies: Collect refuses larger typed values and PrintDlgExW clamps the caller's
// starting count to it, so the count that WriteBack casts to the short dmCopies always fits.
constexpr DWORD kMaxCopies = 9999;

// One entry of the printer list box, in the same order as its strings; WriteBack puts the name and
// port into DEVNAMES and isDefault into its wDefault.
struct Printer {
    std::wstring name;
    std::wstring port;
    bool isDefault;
};

// The printers to choose from: the built-in PDF printer and the CUPS
// destinations, one of them the default.
std::vector<Printer> Printers() {
    std::vector<Printer> out;
    for (const printers::Printer& p : printers::List()) {
        out.push_back({p.name, p.port, p.isDefault});
    }
    return out;
}

// What the dialog starts from, and later what the user chose.
struct Settings {
    // Index into Session::printers, which is also the list box index.
    size_t printer = 0;
    DWORD range = PD_ALLPAGES;  // or PD_SELECTION, PD_CURRENTPAGE, PD_PAGENUMS
    // Filled only by Collect when range is PD_PAGENUMS; empty otherwise.
    std::vector<PRINTPAGERANGE> ranges;
    DWORD copies = 1;
    bool collate = false;
};

// Page ranges as typed: "1-3,5", blanks allowed around the numbers. A
// descending pair ("5-3") is kept as typed: it prints backwards.
enum class RangeError { None, Syntax, OutOfRange, TooMany };

// Every comma-separated item is parsed first, then the bounds are checked, then the count, so a
// syntax error wins over an out-of-range page, which wins over too many ranges. With min 1, max 10
// and at most 2 ranges: "1-3, 5" gives {1,3},{5,5} and None; "1-3,5,7" gives TooMany; "0-3" gives
// OutOfRange; "1-" gives Syntax. Empty or all-blank text is Syntax, because an item must start
// with a number.
RangeError ParseRanges(const std::wstring& text,
                       DWORD minPage,
                       DWORD maxPage,
                       DWORD maxRanges,
                       std::vector<PRINTPAGERANGE>* out) {
    // Cleared so old ranges never mix with this parse; after an error it may still hold the items
    // read before the error, which Collect discards with its local Settings.
    out->clear();
    size_t i = 0, n = text.size();
    auto blanks = [&] {
        while (i < n && std::iswspace((wint_t)text[i])) {
            i++;
        }
    };
    // A number; *big when it does not fit a page number at all.
    auto number = [&](DWORD* v, bool* big) {
        blanks();
        if (i >= n || text[i] < L'0' || text[i] > L'9') {
            return false;
        }
        // The accumulator saturates at 0x100000000, so a long run of digits cannot overflow it:
        // "99999999999" stops there, sets *big and stores 0xFFFFFFFF.
        unsigned long long x = 0;
        for (; i < n && text[i] >= L'0' && text[i] <= L'9'; i++) {
            x = std::min<unsigned long long>(x * 10 + (unsigned)(text[i] - L'0'), 0x100000000ULL);
        }
        *big = *big || x > 0xFFFFFFFFULL;
        *v = (DWORD)std::min<unsigned long long>(x, 0xFFFFFFFFULL);
        // Trailing blanks are consumed, so the caller sees '-', ',' or the end of the text next;
        // together with the leading blanks this accepts "3 - 5".
        blanks();
        return true;
    };
    // Shared by all numbers: one oversized number makes the whole text OutOfRange, but only once
    // the syntax has passed.
    bool big = false;
    for (;;) {
        PRINTPAGERANGE r{};
        if (!number(&r.nFromPage, &big)) {
            return RangeError::Syntax;
        }
        // A single page n is stored as the pair n-n.
        r.nToPage = r.nFromPage;
        if (i < n && text[i] == L'-') {
            i++;
            if (!number(&r.nToPage, &big)) {
                return RangeError::Syntax;
            }
        }
        out->push_back(r);
        // A trailing comma ("1,") sends the loop round again, where number() fails at the end of
        // the text, so it is Syntax.
        if (i == n) {
            break;
        }
        if (text[i] != L',') {
            return RangeError::Syntax;
        }
        i++;
    }
    // Bounds use the smaller and larger end of each pair, so "5-3" is checked the same way as
    // "3-5".
    for (const PRINTPAGERANGE& r : *out) {
        if (big || std::min(r.nFromPage, r.nToPage) < minPage || std::max(r.nFromPage, r.nToPage) > maxPage) {
            return RangeError::OutOfRange;
        }
    }
    return out->size() > maxRanges ? RangeError::TooMany : RangeError::None;
}

// Writes ranges the way ParseRanges reads them: {1,3},{5,5} becomes "1-3,5", a descending {5,3}
// stays "5-3", and a count of zero gives an empty string.
std::wstring FormatRanges(const PRINTPAGERANGE* ranges, DWORD count) {
    std::wstring out;
    for (DWORD i = 0; i < count; i++) {
        if (i) {
            out += L",";
        }
        out += std::to_wstring(ranges[i].nFromPage);
        if (ranges[i].nToPage != ranges[i].nFromPage) {
            out += L"-" + std::to_wstring(ranges[i].nToPage);
        }
    }
    return out;
}

// An added page whose window was created; changed follows PSM_CHANGED and PSM_UNCHANGED and is
// cleared by a successful Apply.
struct Page {
    HPROPSHEETPAGE handle;
    HWND wnd;
    bool changed = false;
};

// State shared by PrintDlgExW, the dialog procedure and the scripted driver path; it lives on
// PrintDlgExW's stack for the whole run.
struct Session {
    // The caller's structure: read while the dialog runs, written only by WriteBack afterwards.
    PRINTDLGEXW* pd;
    std::vector<Printer> printers;
    // start is what InitGeneral shows; chosen is replaced only when Print or Apply passes Collect
    // and every page, and WriteBack reads it.
    Settings start;
    Settings chosen;
    // Every page the caller passed, including those whose window could not be made; pages holds
    // only created ones, so pages[i] is tab i + 1.
    std::vector<HPROPSHEETPAGE> handles;
    std::vector<Page> pages;
    HWND dlg = nullptr;
    int tab = 0;  // 0 the General tab, then the pages
    // True while WM_INITDIALOG fills the controls, so the EN_CHANGE notifications from setting
    // their texts do not count as user changes.
    bool initialising = true;
    bool generalChanged = false;
    // Set by a successful Apply; a later Cancel then reports PD_RESULT_APPLY.
    bool applied = false;
    // Set by Finish; the modal loop ends on it and ApplyScripted stops at it.
    bool done = false;
    DWORD result = PD_RESULT_CANCEL;
};

// The General tab's labels and group boxes (nothing refers to them).
enum : int { kPrinterLabel = 0x0490, kRangeGroup, kRangeHint, kCopiesGroup, kCopiesLabel };

// What the General tab shows.
const int kGeneral[] = {IDC_PD_PRINTERS,   IDC_PD_ALL,    IDC_PD_SELECTION, IDC_PD_CURRENTPAGE, IDC_PD_PAGENUMS,
                        IDC_PD_PAGERANGES, IDC_PD_COPIES, IDC_PD_COLLATE,   kPrinterLabel,      kRangeGroup,
                        kRangeHint,        kCopiesGroup,  kCopiesLabel};

// The area under the tabs, in dialog units.
constexpr RECT kPageArea{4, 20, 296, 206};

// The box is modal over the dialog; afterwards the offending edit gets focus with all its text
// selected so the user can retype. The dialog is tested with IsWindow again because the box ran
// its own message loop.
void Warn(Session* s, const std::wstring& text, int focusId) {
    MessageBoxW(s->dlg, text.c_str(), Caption(), MB_OK | MB_ICONWARNING);
    HWND c = GetDlgItem(s->dlg, focusId);
    if (c && IsWindow(s->dlg)) {
        SetFocus(c);
        SendMessageW(c, EM_SETSEL, 0, -1);
    }
}

// Apply is enabled exactly when the General tab or any page has unapplied changes.
void UpdateApply(Session* s) {
    bool any = s->generalChanged;
    for (const Page& p : s->pages) {
        any = any || p.changed;
    }
    EnableWindow(GetDlgItem(s->dlg, IDC_PD_APPLY), any);
}

// The General controls are children of the dialog itself, not of a page, so they are hidden or
// shown by id. The page coming up gets PSN_SETACTIVE before it is made visible. Show never asks
// the old page; callers go through MayLeave first. TCM_SETCURSEL keeps the tab strip in step when
// the switch did not come from a click.
void Show(Session* s, int tab) {
    for (int id : kGeneral) {
        if (HWND c = GetDlgItem(s->dlg, id)) {
            ShowWindow(c, tab == 0 ? SW_SHOW : SW_HIDE);
        }
    }
    if (tab > 0) {
        psp::detail::Notify(s->pages[(size_t)tab - 1].wnd, s->dlg, PSN_SETACTIVE, 0);
    }
    for (size_t i = 0; i < s->pages.size(); i++) {
        ShowWindow(s->pages[i].wnd, (int)i + 1 == tab ? SW_SHOW : SW_HIDE);
    }
    s->tab = tab;
    SendDlgItemMessageW(s->dlg, IDC_PD_TABS, TCM_SETCURSEL, (WPARAM)tab, 0);
}

// Leaving the current tab: a page may refuse (PSN_KILLACTIVE answered
// TRUE) to keep the user on it.
bool MayLeave(Session* s) {
    // The General tab never refuses; a page's nonzero answer to PSN_KILLACTIVE means stay.
    return s->tab == 0 || !psp::detail::Notify(s->pages[(size_t)s->tab - 1].wnd, s->dlg, PSN_KILLACTIVE, 0);
}

// Staying on the same tab succeeds without notifying any page.
bool Choose(Session* s, int tab) {
    if (tab == s->tab) {
        return true;
    }
    if (!MayLeave(s)) {
        return false;
    }
    Show(s, tab);
    return true;
}

// Reads the General tab; a bad value is shown and refused.
bool Collect(Session* s, Settings* out) {
    // No selection (LB_ERR, -1) or an index past the list falls back to the first printer.
    int sel = (int)SendDlgItemMessageW(s->dlg, IDC_PD_PRINTERS, LB_GETCURSEL, 0, 0);
    out->printer = sel >= 0 && (size_t)sel < s->printers.size() ? (size_t)sel : 0;
    // The buttons are tested in a fixed order and the first checked one wins; none checked means
    // all pages.
    out->range = IsDlgButtonChecked(s->dlg, IDC_PD_PAGENUMS)      ? PD_PAGENUMS
                 : IsDlgButtonChecked(s->dlg, IDC_PD_SELECTION)   ? PD_SELECTION
                 : IsDlgButtonChecked(s->dlg, IDC_PD_CURRENTPAGE) ? PD_CURRENTPAGE
                                                                  : PD_ALLPAGES;
    const PRINTDLGEXW* pd = s->pd;
    if (out->range == PD_PAGENUMS) {
        std::wstring text = WindowText(GetDlgItem(s->dlg, IDC_PD_PAGERANGES));
        // The limits come from the caller's structure, where Check has already made nMinPage <=
        // nMaxPage whenever page numbers are allowed.
        switch (ParseRanges(text, pd->nMinPage, pd->nMaxPage, pd->nMaxPageRanges, &out->ranges)) {
            case RangeError::None:
                break;
            case RangeError::Syntax:
                Warn(s,
                     Text(L"The page range is not valid.\nEnter page numbers or ranges separated by commas, for "
                          L"example 1-3,5."),
                     IDC_PD_PAGERANGES);
                return false;
            case RangeError::OutOfRange:
                Warn(s,
                     Text(L"A page number is out of range.\nEnter page numbers from %1 to %2.",
                          std::to_wstring(pd->nMinPage), std::to_wstring(pd->nMaxPage)),
                     IDC_PD_PAGERANGES);
                return false;
            case RangeError::TooMany:
                Warn(s, Text(L"Too many page ranges.\nEnter at most %1.", std::to_wstring(pd->nMaxPageRanges)),
                     IDC_PD_PAGERANGES);
                return false;
        }
    }
    BOOL ok = FALSE;
    // Empty or non-numeric text clears ok; "0" fails the lower bound and "10000" the upper one.
    UINT copies = GetDlgItemInt(s->dlg, IDC_PD_COPIES, &ok, FALSE);
    if (!ok || copies < 1 || copies > kMaxCopies) {
        Warn(s, Text(L"The number of copies is out of range.\nEnter a number from 1 to %1.", std::to_wstring(kMaxCopies)),
             IDC_PD_COPIES);
        return false;
    }
    out->copies = copies;
    out->collate = IsDlgButtonChecked(s->dlg, IDC_PD_COLLATE) == BST_CHECKED;
    return true;
}

// Every page applies its changes; one that refuses keeps the dialog open
// (and is shown unless it asked to stay where the user is).
bool ApplyPages(Session* s, bool closing) {
    // The current page validates through PSN_KILLACTIVE before any page applies.
    if (!MayLeave(s)) {
        return false;
    }
    for (size_t i = 0; i < s->pages.size(); i++) {
        // closing goes along with PSN_APPLY as its last argument: TRUE for Print, FALSE for Apply.
        LRESULT r = psp::detail::Notify(s->pages[i].wnd, s->dlg, PSN_APPLY, closing);
        // Pages before the refusing one have already applied; nothing here undoes that.
        if (r == PSNRET_INVALID) {
            Show(s, (int)i + 1);
            return false;
        }
        if (r == PSNRET_INVALID_NOCHANGEPAGE) {
            return false;
        }
    }
    return true;
}

// done is what RunDialog's modal loop waits for, and result becomes dwResultAction in PrintDlgExW.
void Finish(Session* s, DWORD result) {
    s->result = result;
    s->done = true;
    EndDialog(s->dlg, (INT_PTR)result);
}

// The General values go into a local first, so a refusal by Collect or by a page leaves chosen as
// it was; pages are asked to apply only after the General values pass.
void OnPrint(Session* s) {
    Settings chosen;
    if (!Collect(s, &chosen) || !ApplyPages(s, true)) {
        return;
    }
    s->chosen = chosen;
    Finish(s, PD_RESULT_PRINT);
}

// Same order as Print, but the dialog stays open; all change flags are reset so Apply stays
// disabled until the next edit.
void OnApply(Session* s) {
    Settings chosen;
    if (!Collect(s, &chosen) || !ApplyPages(s, false)) {
        return;
    }
    s->chosen = chosen;
    s->applied = true;
    s->generalChanged = false;
    for (Page& p : s->pages) {
        p.changed = false;
    }
    UpdateApply(s);
}

// Cancel after Apply still returns what was applied.
void OnCancel(Session* s) {
    // Every page gets PSN_RESET, also when Cancel follows an Apply.
    for (const Page& p : s->pages) {
        psp::detail::Notify(p.wnd, s->dlg, PSN_RESET, FALSE);
    }
    Finish(s, s->applied ? PD_RESULT_APPLY : PD_RESULT_CANCEL);
}

// Tab 0 is General. Each created page is inserted at pages.size() + 1 before it is pushed, so tab
// i + 1 matches pages[i] even when earlier handles failed. Pages keep their own sizes and are
// moved to the corner of the area, which MapDialogRect converts from dialog units to pixels; the
// widest and tallest page decide whether the dialog grows.
void MakePages(Session* s) {
    HWND tabs = GetDlgItem(s->dlg, IDC_PD_TABS);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(Text(L"General"));
    SendMessageW(tabs, TCM_INSERTITEMW, 0, (LPARAM)&item);
    RECT area = kPageArea;
    MapDialogRect(s->dlg, &area);
    int needW = 0, needH = 0;
    for (HPROPSHEETPAGE h : s->handles) {
        HWND wnd = psp::detail::CreatePageWindow(h, s->dlg);
        if (!wnd) {
            continue;  // its callback refused it, or its template is unusable
        }
        std::wstring title = psp::detail::Title(h, wnd);
        item.pszText = title.data();
        SendMessageW(tabs, TCM_INSERTITEMW, (WPARAM)s->pages.size() + 1, (LPARAM)&item);
        RECT r;
        GetWindowRect(wnd, &r);
        needW = std::max(needW, (int)(r.right - r.left));
        needH = std::max(needH, (int)(r.bottom - r.top));
        SetWindowPos(wnd, nullptr, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // changed starts false.
        s->pages.push_back({h, wnd});
    }
    // A page larger than the area makes the dialog larger: the tabs widen
    // and the buttons move with its bottom-right corner.
    int dx = std::max(0, needW - (int)(area.right - area.left));
    int dy = std::max(0, needH - (int)(area.bottom - area.top));
    // For example, with a mapped area 400 pixels wide and a widest page of 450, dx is 50: the
    // dialog and the tab strip grow by 50 and the three buttons move right by 50; dy grows only
    // the dialog and moves the buttons down, and the tab strip keeps its height.
    if (dx || dy) {
        RECT w;
        GetWindowRect(s->dlg, &w);
        SetWindowPos(s->dlg, nullptr, 0, 0, w.right - w.left + dx, w.bottom - w.top + dy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT t;
        GetWindowRect(tabs, &t);
        SetWindowPos(tabs, nullptr, 0, 0, t.right - t.left + dx, t.bottom - t.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (int id : {IDOK, IDCANCEL, IDC_PD_APPLY}) {
            HWND b = GetDlgItem(s->dlg, id);
            RECT br;
            GetWindowRect(b, &br);
            // The button's screen position is converted to dialog client coordinates before it is
            // moved.
            POINT p{br.left, br.top};
            ScreenToClient(s->dlg, &p);
            SetWindowPos(b, nullptr, p.x + dx, p.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}

// Runs while initialising is true, so the change notifications it causes do not enable Apply;
// Apply is disabled at the end.
void InitGeneral(Session* s) {
    const PRINTDLGEXW* pd = s->pd;
    HWND list = GetDlgItem(s->dlg, IDC_PD_PRINTERS);
    for (const Printer& p : s->printers) {
        SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)p.name.c_str());
    }
    SendMessageW(list, LB_SETCURSEL, (WPARAM)s->start.printer, 0);
    // Each PD_NO* flag disables its radio button, and PD_NOPAGENUMS the range edit too;
    // PrintDlgExW already kept the starting range off a disabled choice.
    EnableWindow(GetDlgItem(s->dlg, IDC_PD_SELECTION), !(pd->Flags & PD_NOSELECTION));
    EnableWindow(GetDlgItem(s->dlg, IDC_PD_CURRENTPAGE), !(pd->Flags & PD_NOCURRENTPAGE));
    EnableWindow(GetDlgItem(s->dlg, IDC_PD_PAGENUMS), !(pd->Flags & PD_NOPAGENUMS));
    EnableWindow(GetDlgItem(s->dlg, IDC_PD_PAGERANGES), !(pd->Flags & PD_NOPAGENUMS));
    int radio = s->start.range == PD_PAGENUMS      ? IDC_PD_PAGENUMS
                : s->start.range == PD_SELECTION   ? IDC_PD_SELECTION
                : s->start.range == PD_CURRENTPAGE ? IDC_PD_CURRENTPAGE
                                                   : IDC_PD_ALL;
    // Clears every button from IDC_PD_ALL to IDC_PD_PAGENUMS and checks only the chosen one.
    CheckRadioButton(s->dlg, IDC_PD_ALL, IDC_PD_PAGENUMS, radio);
    if (!(pd->Flags & PD_NOPAGENUMS)) {
        // The edit shows the caller's ranges only when page numbers are allowed, the only case in
        // which Check validated lpPageRanges.
        SetDlgItemTextW(s->dlg, IDC_PD_PAGERANGES, FormatRanges(pd->lpPageRanges, pd->nPageRanges).c_str());
    }
    SetDlgItemInt(s->dlg, IDC_PD_COPIES, s->start.copies, FALSE);
    CheckDlgButton(s->dlg, IDC_PD_COLLATE, s->start.collate ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(s->dlg, IDC_PD_APPLY), FALSE);
}

void GeneralChanged(Session* s) {
    if (!s->initialising) {
        s->generalChanged = true;
        UpdateApply(s);
    }
}

// Returns null for a window that is not one of the created pages; the caller then ignores the
// message.
Page* PageOf(Session* s, HWND wnd) {
    for (Page& p : s->pages) {
        if (p.wnd == wnd) {
            return &p;
        }
    }
    return nullptr;
}

// DWLP_USER holds nothing until WM_INITDIALOG stores the session, so every other message first
// tests s.
INT_PTR PrintProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<Session*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<Session*>(lParam);
            SetWindowLongPtrW(dlg, DWLP_USER, (LONG_PTR)s);
            s->dlg = dlg;
            dlg::detail::SetTemplateId(dlg, PRINTDLGEXORD);
            InitGeneral(s);
            MakePages(s);
            DWORD start = s->pd->nStartPage;
            // nStartPage counts the caller's pages from zero while tab 0 is General, so page n is
            // tab n + 1; with nStartPage 0 the first page shows. If some pages had no window and
            // the tab does not exist, General is shown.
            int tab = start == START_PAGE_GENERAL ? 0 : (int)start + 1;
            Show(s, tab <= (int)s->pages.size() ? tab : 0);
            // Cleared only after all setup, so nothing done during it marks a change.
            s->initialising = false;
            return TRUE;
        }
        case WM_COMMAND: {
            if (!s) {
                return FALSE;
            }
            int id = LOWORD(wParam), code = HIWORD(wParam);
            switch (id) {
                case IDOK:
                    OnPrint(s);
                    return TRUE;
                case IDCANCEL:
                    OnCancel(s);
                    return TRUE;
                case IDC_PD_APPLY:
                    OnApply(s);
                    return TRUE;
                case IDC_PD_PAGERANGES:
                    // Typing a range switches the radio buttons to Pages; the text set during
                    // initialisation does neither.
                    if (code == EN_CHANGE && !s->initialising) {
                        // Typing page numbers chooses them.
                        CheckRadioButton(dlg, IDC_PD_ALL, IDC_PD_PAGENUMS, IDC_PD_PAGENUMS);
                        GeneralChanged(s);
                    }
                    return TRUE;
                case IDC_PD_COPIES:
                    if (code == EN_CHANGE) {
                        GeneralChanged(s);
                    }
                    return TRUE;
                case IDC_PD_PRINTERS:
                    if (code == LBN_SELCHANGE) {
                        GeneralChanged(s);
                    }
                    return TRUE;
                case IDC_PD_ALL:
                case IDC_PD_SELECTION:
                case IDC_PD_CURRENTPAGE:
                case IDC_PD_PAGENUMS:
                case IDC_PD_COLLATE:
                    if (code == BN_CLICKED) {
                        GeneralChanged(s);
                    }
                    return TRUE;
                default:
                    return FALSE;
            }
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            // Only the tab strip's notifications are handled here.
            if (!s || !hdr || hdr->idFrom != IDC_PD_TABS) {
                return FALSE;
            }
            if (hdr->code == TCN_SELCHANGING) {
                // The refusal goes back through DWLP_MSGRESULT (TRUE keeps the current tab); the
                // procedure's own return value only says the message was handled.
                SetWindowLongPtrW(dlg, DWLP_MSGRESULT, MayLeave(s) ? FALSE : TRUE);
                return TRUE;
            }
            if (hdr->code == TCN_SELCHANGE) {
                // By now the tab strip's current selection is the new tab.
                Show(s, (int)SendDlgItemMessageW(dlg, IDC_PD_TABS, TCM_GETCURSEL, 0, 0));
                return TRUE;
            }
            return FALSE;
        }
        case PSM_CHANGED:
        case PSM_UNCHANGED:
            // A page reports through PSM_CHANGED or PSM_UNCHANGED with its own window in wParam.
            if (Page* p = s ? PageOf(s, (HWND)wParam) : nullptr) {
                p->changed = msg == PSM_CHANGED;
                UpdateApply(s);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

// The window: General controls and tabs in the file dialog's plain style.
HWND CreatePrintDialog(Session* s, HWND owner) {
    InitCommonControls();  // the tabs
    // A 300 by 230 dialog-unit window: the tab strip on top, the General controls inside kPageArea
    // and the three buttons below that area, which MakePages moves when it grows.
    dlg::detail::TemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 300, 230,
                                  Caption(), 9, L"MS Shell Dlg");
    t.Add(WC_TABCONTROLW, L"", IDC_PD_TABS, WS_TABSTOP, 4, 4, 292, 14);
    t.Add(L"Static", Text(L"Select &printer:"), kPrinterLabel, SS_LEFT, 10, 24, 120, 8);
    t.Add(L"ListBox", L"", IDC_PD_PRINTERS, WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 10,
          34, 280, 44);
    t.Add(L"Button", Text(L"Page range"), kRangeGroup, BS_GROUPBOX, 10, 84, 176, 100);
    // WS_GROUP here opens the radio group and the range edit's WS_GROUP closes it, so the four
    // auto radio buttons move together.
    t.Add(L"Button", Text(L"&All"), IDC_PD_ALL, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 18, 98, 100, 10);
    t.Add(L"Button", Text(L"Se&lection"), IDC_PD_SELECTION, BS_AUTORADIOBUTTON, 18, 112, 100, 10);
    t.Add(L"Button", Text(L"C&urrent page"), IDC_PD_CURRENTPAGE, BS_AUTORADIOBUTTON, 18, 126, 100, 10);
    t.Add(L"Button", Text(L"Pa&ges:"), IDC_PD_PAGENUMS, BS_AUTORADIOBUTTON, 18, 140, 40, 10);
    t.Add(L"Edit", L"", IDC_PD_PAGERANGES, WS_GROUP | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 139, 118, 12);
    t.Add(L"Static", Text(L"Page numbers or ranges separated by commas, for example 1-3,5"), kRangeHint, SS_LEFT, 18, 156,
          164, 20);
    t.Add(L"Button", Text(L"Copies"), kCopiesGroup, BS_GROUPBOX, 192, 84, 98, 100);
    t.Add(L"Static", Text(L"Number of &copies:"), kCopiesLabel, SS_LEFT, 200, 98, 84, 8);
    t.Add(L"Edit", L"", IDC_PD_COPIES, WS_GROUP | WS_TABSTOP | WS_BORDER | ES_NUMBER, 200, 109, 36, 12);
    t.Add(L"Button", Text(L"C&ollate"), IDC_PD_COLLATE, BS_AUTOCHECKBOX | WS_TABSTOP, 200, 127, 80, 10);
    t.Add(L"Button", Text(L"&Print"), IDOK, WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 132, 210, 50, 14);
    t.Add(L"Button", Text(L"Cancel"), IDCANCEL, WS_TABSTOP, 188, 210, 50, 14);
    t.Add(L"Button", Text(L"&Apply"), IDC_PD_APPLY, WS_TABSTOP, 244, 210, 50, 14);
    // Created modeless; RunDialog supplies the modal behaviour, and s arrives as WM_INITDIALOG's
    // lParam.
    return CreateDialogIndirectParamW(nullptr, t.Get(), owner, PrintProc, (LPARAM)s);
}

// Under the driver each action goes to the control with its id: the
// dialog's own first, else an added page's. The tab a control is on is
// chosen first, as the user would click it.
bool ApplyScripted(Session* s, const drv::Answer& answer) {
    for (const drv::DialogAction& a : answer.actions) {
        std::string where = "dialog " + std::to_string(PRINTDLGEXORD) + ", control " + std::to_string(a.control) + ": ";
        // An earlier action, such as pressing Print, may already have ended the dialog.
        if (s->done) {
            drv::detail::RecordFailure(where + "the dialog closed before this action");
            return false;
        }
        HWND target = s->dlg;
        int tab = s->tab;
        // A control on the dialog itself keeps the current tab unless it is a General control, so
        // the tab strip and the buttons work from any tab. Otherwise the first page that has the
        // id is the target. An id found nowhere leaves the dialog as the target.
        if (GetDlgItem(s->dlg, a.control)) {
            if (std::find(std::begin(kGeneral), std::end(kGeneral), a.control) != std::end(kGeneral)) {
                tab = 0;
            }
        } else {
            for (size_t i = 0; i < s->pages.size(); i++) {
                if (GetDlgItem(s->pages[i].wnd, a.control)) {
                    target = s->pages[i].wnd;
                    tab = (int)i + 1;
                    break;
                }
            }
        }
        if (!Choose(s, tab)) {
            drv::detail::RecordFailure(where + "the current page refused to be left");
            return false;
        }
        // Sent one at a time so the tab can change between actions.
        drv::Answer one;
        one.actions.push_back(a);
        if (!dlg::detail::ApplyAnswer(target, PRINTDLGEXORD, one)) {
            return false;
        }
    }
    return true;
}

// Runs the dialog as a modal one: the owner is disabled meanwhile, and the
// loop ends when Print or Cancel ends the session.
bool RunDialog(Session* s) {
    // The owner is the top-level window of hwndOwner; it is disabled only if it was enabled, and
    // CloseModal is told so.
    HWND owner = GetAncestor(s->pd->hwndOwner, GA_ROOT);
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    HWND dlg = CreatePrintDialog(s, owner);
    if (!dlg) {
        return false;
    }
    if (ownerWasEnabled) {
        EnableWindow(owner, FALSE);
    }
    if (drv::Active()) {
        ShowWindow(dlg, SW_SHOWNORMAL);
        std::optional<drv::Answer> answer = drv::TakeAnswerFor(drv::Prompt::Dialog, PRINTDLGEXORD);
        bool applied = answer && !answer->cancel && ApplyScripted(s, *answer);
        // The dialog is cancelled while still open when there was no answer, the answer cancels,
        // an action failed, or no script is left to act on it; with a script still running it
        // stays open for the modal loop.
        if (!s->done && (!answer || answer->cancel || !applied || !drv::ScriptRunning())) {
            // Only the case where every action succeeded yet the dialog stayed open is recorded as
            // a failure.
            if (applied && !drv::ScriptRunning()) {
                drv::detail::RecordFailure("dialog " + std::to_string(PRINTDLGEXORD) +
                                           " is still open after its scripted answer: cancelled");
            }
            OnCancel(s);
        }
    } else if (!ctl::detail::ShownOnDisplay(dlg)) {
        drv::detail::Log("print dialog with no display: cancelled");
        OnCancel(s);
    } else {
        SetActiveWindow(dlg);
    }
    int quitCode = 0;
    // Runs even when the session is already done; quit and quitCode tell CloseModal whether a quit
    // message ended the loop.
    bool quit = dlg::detail::RunModalLoop(dlg, [&] { return s->done; }, &quitCode);
    if (!s->done) {
        OnCancel(s);  // the loop was left by a quit: nothing more is chosen
    }
    dlg::detail::CloseModal(dlg, owner, ownerWasEnabled, quit, quitCode);
    return true;
}

// A locked global block of at least `need` bytes, or null.
const BYTE* Locked(HGLOBAL h, size_t need, size_t* size) {
    // The caller unlocks on success; a block that is too small is unlocked here. size is 0 when
    // locking fails.
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
    *size = p ? GlobalSize(h) : 0;
    if (p && *size < need) {
        GlobalUnlock(h);
        return nullptr;
    }
    return p;
}

// Records the extended error and returns hr in one step, so each failure path sets both.
HRESULT Fail(DWORD error, HRESULT hr) {
    commdlg::detail::SetExtendedError(error);
    return hr;
}

// The caller's DEVMODE: the record and its driver bytes, or empty.
HRESULT ReadDevMode(const PRINTDLGEXW* pd, std::vector<BYTE>* out) {
    // No handle means no starting mode: startMode stays empty.
    if (!pd->hDevMode) {
        return S_OK;
    }
    size_t size;
    // The block must reach dmFormName, covering every member read before it.
    const BYTE* p = Locked(pd->hDevMode, offsetof(DEVMODEW, dmFormName), &size);
    if (!p) {
        // A block whose size reads as 0 counts as a bad handle (E_HANDLE); a lockable but too
        // small one as a bad argument.
        return Fail(PDERR_INITFAILURE, GlobalSize(pd->hDevMode) ? E_INVALIDARG : E_HANDLE);
    }
    DEVMODEW head{};
    // Copies no more than the structure holds; a shorter block leaves the rest of head zero.
    std::memcpy(&head, p, std::min(size, sizeof(DEVMODEW)));
    // For example dmSize 200 and dmDriverExtra 16 need a block of at least 216 bytes; only those
    // bytes are kept, not any slack after them.
    size_t whole = (size_t)head.dmSize + head.dmDriverExtra;
    bool ok = head.dmSize >= offsetof(DEVMODEW, dmFormName) && whole <= size;
    if (ok) {
        out->assign(p, p + whole);
    }
    GlobalUnlock(pd->hDevMode);
    return ok ? S_OK : Fail(PDERR_INITFAILURE, E_INVALIDARG);
}

// The device named by the caller's DEVNAMES, or empty.
HRESULT ReadDevNames(const PRINTDLGEXW* pd, std::wstring* device) {
    if (!pd->hDevNames) {
        return S_OK;
    }
    size_t size;
    // Offsets in DEVNAMES count WCHARs from the start of the block.
    const BYTE* p = Locked(pd->hDevNames, sizeof(DEVNAMES), &size);
    if (!p) {
        return Fail(PDERR_INITFAILURE, GlobalSize(pd->hDevNames) ? E_INVALIDARG : E_HANDLE);
    }
    DEVNAMES dn;
    std::memcpy(&dn, p, sizeof(dn));
    const WCHAR* chars = reinterpret_cast<const WCHAR*>(p);
    size_t count = size / sizeof(WCHAR);
    // The device offset must point past the header and inside the block; only the device name is
    // read, the driver and output offsets are not checked.
    bool ok = dn.wDeviceOffset * sizeof(WCHAR) >= sizeof(DEVNAMES) && dn.wDeviceOffset < count;
    if (ok) {
        const WCHAR* end = std::find(chars + dn.wDeviceOffset, chars + count, L'\0');
        // The name must end with a NUL inside the block; otherwise the block is refused.
        ok = end != chars + count;
        if (ok) {
            device->assign(chars + dn.wDeviceOffset, end);
        }
    }
    GlobalUnlock(pd->hDevNames);
    return ok ? S_OK : Fail(PDERR_INITFAILURE, E_INVALIDARG);
}

// Checks the owner, the pages, the start page and then the ranges, failing at the first problem.
HRESULT Check(const PRINTDLGEXW* pd) {
    if (!IsWindow(pd->hwndOwner)) {
        return Fail(CDERR_DIALOGFAILURE, E_HANDLE);
    }
    if (pd->nPropertyPages > 0 && !pd->lphPropertyPages) {
        return Fail(PDERR_INITFAILURE, E_INVALIDARG);
    }
    for (DWORD i = 0; i < pd->nPropertyPages; i++) {
        if (!psp::detail::IsLive(pd->lphPropertyPages[i])) {
            return Fail(PDERR_INITFAILURE, E_INVALIDARG);
        }
    }
    // nStartPage, counted from zero, must name one of the caller's pages unless it asks for
    // General.
    if (pd->nStartPage != START_PAGE_GENERAL && pd->nStartPage >= pd->nPropertyPages) {
        return Fail(PDERR_INITFAILURE, E_INVALIDARG);
    }
    // Ranges are validated only when page numbers are allowed, with the same min/max rule as
    // ParseRanges.
    if (!(pd->Flags & PD_NOPAGENUMS)) {
        if (pd->nMaxPageRanges == 0 || !pd->lpPageRanges || pd->nPageRanges > pd->nMaxPageRanges ||
            pd->nMinPage > pd->nMaxPage) {
            return Fail(PDERR_INITFAILURE, E_INVALIDARG);
        }
        for (DWORD i = 0; i < pd->nPageRanges; i++) {
            const PRINTPAGERANGE& r = pd->lpPageRanges[i];
            if (std::min(r.nFromPage, r.nToPage) < pd->nMinPage || std::max(r.nFromPage, r.nToPage) > pd->nMaxPage) {
                return Fail(PDERR_INITFAILURE, E_INVALIDARG);
            }
        }
    }
    return S_OK;
}

// Truncates to capacity - 1 characters and pads with NULs, so the name is always terminated: with
// capacity 32 a 40-character name keeps 31. capacity must be at least 1.
void CopyName(WCHAR* to, size_t capacity, const std::wstring& name) {
    size_t n = std::min(name.size(), capacity - 1);
    std::wmemcpy(to, name.c_str(), n);
    std::fill(to + n, to + capacity, L'\0');
}

// Writes the chosen settings back: new DEVMODE and DEVNAMES blocks (the
// caller's are freed only once both new ones exist), flags, copies and
// ranges.
HRESULT WriteBack(Session* s, const std::vector<BYTE>& startMode) {
    PRINTDLGEXW* pd = s->pd;
    const Settings& c = s->chosen;
    // A valid index: Collect clamps it, the start value comes from a loop index or 0, and
    // PrintDlgExW refused an empty list.
    const Printer& printer = s->printers[c.printer];

    DEVMODEW dm{};
    size_t extra = 0;
    if (!startMode.empty()) {
        std::memcpy(&dm, startMode.data(), std::min(startMode.size(), sizeof(DEVMODEW)));
        // Driver bytes belong to the printer they came from.
        bool samePrinter = std::wstring(dm.dmDeviceName, wcsnlen(dm.dmDeviceName, CCHDEVICENAME)) ==
                           printer.name.substr(0, CCHDEVICENAME - 1);
        // Names are compared at the length dmDeviceName can hold, CCHDEVICENAME - 1 characters.
        extra = samePrinter ? dm.dmDriverExtra : 0;
        // The copy may have pulled driver bytes into the members past dmSize; zeroing them keeps
        // them from being read as settings.
        if (dm.dmSize < sizeof(DEVMODEW)) {
            // An older, shorter record: the members it lacks are unset.
            std::memset(reinterpret_cast<BYTE*>(&dm) + dm.dmSize, 0, sizeof(DEVMODEW) - dm.dmSize);
        }
    }
    CopyName(dm.dmDeviceName, CCHDEVICENAME, printer.name);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmDriverExtra = (WORD)extra;
    // Orientation and paper size get defaults only when the caller's mode did not mark them.
    if (!(dm.dmFields & DM_ORIENTATION)) {
        dm.dmOrientation = DMORIENT_PORTRAIT;
    }
    if (!(dm.dmFields & DM_PAPERSIZE)) {
        dm.dmPaperSize = DMPAPER_A4;
    }
    dm.dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLLATE;
    // With PD_USEDEVMODECOPIESANDCOLLATE the copies and collation go into DEVMODE; otherwise
    // DEVMODE says one uncollated copy and nCopies and PD_COLLATE carry the choice.
    bool inDevMode = (pd->Flags & PD_USEDEVMODECOPIESANDCOLLATE) != 0;
    dm.dmCopies = (short)(inDevMode ? c.copies : 1);
    dm.dmCollate = inDevMode && c.collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;

    std::wstring driver = L"winspool";
    size_t header = sizeof(DEVNAMES) / sizeof(WCHAR);
    // With a 3-character printer name and a 5-character port: 4 header characters + 9 + 4 + 6 = 23
    // characters.
    size_t chars = header + driver.size() + 1 + printer.name.size() + 1 + printer.port.size() + 1;
    // The offsets are WORDs, so the block must stay within 0xFFFF characters.
    if (chars > 0xFFFF) {
        return Fail(PDERR_INITFAILURE, E_INVALIDARG);
    }
    // The caller's blocks are written in place when they are large enough
    // (a caller holding on to its handle keeps a valid one); otherwise new
    // ones replace them, and the old ones go only once both new ones exist.
    size_t modeBytes = sizeof(DEVMODEW) + extra, namesBytes = chars * sizeof(WCHAR);
    // A new block is allocated with GHND, so it is zero-filled.
    auto reuse = [](HGLOBAL h, size_t need) { return h && GlobalSize(h) >= need ? h : GlobalAlloc(GHND, need); };
    HGLOBAL mode = reuse(pd->hDevMode, modeBytes);
    HGLOBAL names = reuse(pd->hDevNames, namesBytes);
    // On failure only newly allocated blocks are freed; the caller's handles are left untouched.
    if (!mode || !names) {
        if (mode != pd->hDevMode) {
            GlobalFree(mode);
        }
        if (names != pd->hDevNames) {
            GlobalFree(names);
        }
        return Fail(CDERR_MEMALLOCFAILURE, E_OUTOFMEMORY);
    }
    auto* m = static_cast<BYTE*>(GlobalLock(mode));
    // The whole block is zeroed, including the slack of a reused larger block.
    std::memset(m, 0, GlobalSize(mode));
    std::memcpy(m, &dm, sizeof(dm));
    if (extra) {
        // The driver bytes start right after the caller's own dmSize, not after sizeof(DEVMODEW).
        std::memcpy(m + sizeof(dm), startMode.data() + reinterpret_cast<const DEVMODEW*>(startMode.data())->dmSize,
                    extra);
    }
    GlobalUnlock(mode);
    auto* n = static_cast<WCHAR*>(GlobalLock(names));
    std::memset(n, 0, GlobalSize(names));
    DEVNAMES dn{};
    size_t at = header;
    // Writes text with its NUL at at, returns that offset in WCHARs and advances; after the
    // 4-character header "winspool" gets offset 4 and the next string starts at 13.
    auto put = [&](const std::wstring& text) {
        std::wmemcpy(n + at, text.c_str(), text.size() + 1);
        WORD offset = (WORD)at;
        at += text.size() + 1;
        return offset;
    };
    dn.wDriverOffset = put(driver);
    dn.wDeviceOffset = put(printer.name);
    dn.wOutputOffset = put(printer.port);
    dn.wDefault = printer.isDefault ? DN_DEFAULTPRN : 0;
    // The header goes last, over the first characters, which were zeroed and skipped.
    std::memcpy(n, &dn, sizeof(dn));
    GlobalUnlock(names);

    if (mode != pd->hDevMode) {
        GlobalFree(pd->hDevMode);
    }
    if (names != pd->hDevNames) {
        GlobalFree(pd->hDevNames);
    }
    pd->hDevMode = mode;
    pd->hDevNames = names;
    // The range flags and PD_COLLATE are cleared before the chosen range is set; PD_ALLPAGES is
    // zero, so All pages leaves none of them set.
    pd->Flags &= ~(DWORD)(PD_SELECTION | PD_PAGENUMS | PD_CURRENTPAGE | PD_COLLATE);
    pd->Flags |= c.range;
    if (inDevMode) {
        pd->nCopies = 1;
    } else {
        pd->nCopies = c.copies;
        if (c.collate) {
            pd->Flags |= PD_COLLATE;
        }
    }
    // The ranges fit the caller's array: ParseRanges refuses more than nMaxPageRanges.
    if (c.range == PD_PAGENUMS) {
        std::copy(c.ranges.begin(), c.ranges.end(), pd->lpPageRanges);
        pd->nPageRanges = (DWORD)c.ranges.size();
    }
    // A device context is made only for Print, not for Apply, from the settings just written.
    if (s->result == PD_RESULT_PRINT && (pd->Flags & (PD_RETURNDC | PD_RETURNIC))) {
        pd->hDC = CreateDCW(nullptr, printer.name.c_str(), nullptr, &dm);
    }
    return S_OK;
}

}  // namespace

HRESULT PrintDlgExW(LPPRINTDLGEXW pd) {
    // Cleared first, so a success leaves the extended error at 0.
    commdlg::detail::SetExtendedError(0);
    if (!pd) {
        return Fail(CDERR_INITIALIZATION, E_INVALIDARG);
    }
    if (pd->lStructSize != sizeof(PRINTDLGEXW)) {
        return Fail(CDERR_STRUCTSIZE, E_INVALIDARG);
    }
    // Each step runs only when the ones before it succeeded.
    HRESULT hr = Check(pd);
    std::vector<BYTE> startMode;
    std::wstring device;
    if (SUCCEEDED(hr)) {
        hr = ReadDevMode(pd, &startMode);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadDevNames(pd, &device);
    }
    if (FAILED(hr)) {
        return hr;
    }
    Session s{};
    s.pd = pd;
    s.printers = Printers();
    // Without any printer the call fails before a window is made.
    if (s.printers.empty()) {
        return Fail(PDERR_NODEVICES, E_FAIL);
    }
    // The device comes from DEVNAMES first, else from the device name in the caller's DEVMODE.
    if (device.empty() && !startMode.empty()) {
        const auto* dm = reinterpret_cast<const DEVMODEW*>(startMode.data());
        device.assign(dm->dmDeviceName, wcsnlen(dm->dmDeviceName, CCHDEVICENAME));
    }
    // A printer that is gone: the default one is offered instead.
    for (size_t i = 0; i < s.printers.size(); i++) {
        // The last match wins; index 0 stays when no entry matches.
        if (device.empty() ? s.printers[i].isDefault : s.printers[i].name == device) {
            s.start.printer = i;
        }
    }
    // The first allowed choice in the order pages, selection, current page wins; a flag whose
    // PD_NO* counterpart is set is ignored.
    if (pd->Flags & PD_PAGENUMS && !(pd->Flags & PD_NOPAGENUMS)) {
        s.start.range = PD_PAGENUMS;
    } else if (pd->Flags & PD_SELECTION && !(pd->Flags & PD_NOSELECTION)) {
        s.start.range = PD_SELECTION;
    } else if (pd->Flags & PD_CURRENTPAGE && !(pd->Flags & PD_NOCURRENTPAGE)) {
        s.start.range = PD_CURRENTPAGE;
    }
    // An nCopies of 0 starts the dialog at 1.
    s.start.copies = std::max<DWORD>(pd->nCopies, 1);
    s.start.collate = (pd->Flags & PD_COLLATE) != 0;
    // The DEVMODE values override only when the flag asks for them and the field is marked in
    // dmFields.
    if (!startMode.empty() && (pd->Flags & PD_USEDEVMODECOPIESANDCOLLATE)) {
        const auto* dm = reinterpret_cast<const DEVMODEW*>(startMode.data());
        if (dm->dmFields & DM_COPIES && dm->dmCopies > 0) {
            s.start.copies = (DWORD)dm->dmCopies;
        }
        if (dm->dmFields & DM_COLLATE) {
            s.start.collate = dm->dmCollate == DMCOLLATE_TRUE;
        }
    }
    s.start.copies = std::min(s.start.copies, kMaxCopies);
    s.chosen = s.start;
    // Copied so the pages can be destroyed after the run whatever the outcome.
    s.handles.assign(pd->lphPropertyPages, pd->lphPropertyPages + pd->nPropertyPages);

    bool ran = RunDialog(&s);
    // The dialog owns the pages it was given, as a property sheet does.
    for (HPROPSHEETPAGE h : s.handles) {
        DestroyPropertySheetPage(h);
    }
    // The pages are destroyed before this failure is reported.
    if (!ran) {
        return Fail(CDERR_DIALOGFAILURE, E_FAIL);
    }
    pd->dwResultAction = s.result;
    // Apply writes the settings back too, not only Print.
    if (s.result != PD_RESULT_CANCEL) {
        return WriteBack(&s, startMode);
    }
    return S_OK;
}
