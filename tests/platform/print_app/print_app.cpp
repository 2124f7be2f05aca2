// Runs the print dialog with the test property page and prints, one per
// line, where the controls a test clicks are (client coordinates of the
// print dialog) once the dialog is built, then what the dialog returned.
// Exit code 0 after Print, 1 otherwise.
#include "win/commctrl.h"
#include "win/commdlg.h"
#include "win/prsht.h"
#include "win/utf8.h"
#include "x11/x11.h"

#include "fixtures/rc/test_ids.h"

#include <cstdio>
#include <string>

namespace {

// A private message the page posts to itself. gApplies counts PSN_APPLY notifications, and gImage
// keeps the image box's state as of the last one.
constexpr UINT kBuilt = WM_APP + 1;
int gApplies = 0;
bool gImage = false;

// Maps both corners of `r` from `from`'s client coordinates into the dialog's, then prints the
// centre. For example, {10,20,30,40} prints "name-at 20 30".
void Where(HWND dialog, const char* name, RECT r, HWND from) {
    MapWindowPoints(from, dialog, reinterpret_cast<POINT*>(&r), 2);
    std::printf("%s-at %d %d\n", name, (int)(r.left + r.right) / 2, (int)(r.top + r.bottom) / 2);
}

void WhereControl(HWND dialog, const char* name, HWND control) {
    RECT r;
    GetClientRect(control, &r);
    Where(dialog, name, r, control);
}

INT_PTR PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            CheckRadioButton(page, IDC_PAGE_ALL, IDC_PAGE_ODD, IDC_PAGE_ALL);
            // The host adds the page's tab after this: look once it is built.
            PostMessageW(page, kBuilt, 0, 0);
            return TRUE;
        // Item 1 is the second tab. The flush puts the lines where a reading test can see them
        // while the dialog is still open and waiting for clicks.
        case kBuilt: {
            HWND dialog = GetParent(page);
            HWND tabs = GetDlgItem(dialog, IDC_PD_TABS);
            RECT item;
            SendMessageW(tabs, TCM_GETITEMRECT, 1, (LPARAM)&item);
            Where(dialog, "tab", item, tabs);
            WhereControl(dialog, "pages", GetDlgItem(dialog, IDC_PD_PAGERANGES));
            WhereControl(dialog, "print", GetDlgItem(dialog, IDOK));
            WhereControl(dialog, "image", GetDlgItem(page, IDC_PAGE_IMAGE));
            std::fflush(stdout);
            return TRUE;
        }
        case WM_COMMAND:
            // Any button click marks the page changed, so that closing the dialog notifies it with
            // PSN_APPLY.
            if (HIWORD(wParam) == BN_CLICKED) {
                PropSheet_Changed(GetParent(page), page);
            }
            return TRUE;
        case WM_NOTIFY:
            // Returning TRUE accepts the apply.
            if (reinterpret_cast<NMHDR*>(lParam)->code == PSN_APPLY) {
                gApplies++;
                gImage = IsDlgButtonChecked(page, IDC_PAGE_IMAGE) == BST_CHECKED;
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

int main() {
    x11::Install();
    // The owner is never shown; the dialog centres on the screen.
    HWND owner = CreateWindowExW(0, L"Static", L"Owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof(psp);
    psp.dwFlags = PSP_USETITLE;
    psp.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE);
    psp.pszTitle = L"Advanced";
    psp.pfnDlgProc = PageProc;
    HPROPSHEETPAGE page = CreatePropertySheetPageW(&psp);
    // One starting range, 1-12, matching the min and max pages, with room for up to 10 ranges in
    // the result.
    PRINTPAGERANGE ranges[10] = {{1, 12}};
    PRINTDLGEXW pd{};
    pd.lStructSize = sizeof(pd);
    pd.hwndOwner = owner;
    pd.Flags = PD_USEDEVMODECOPIESANDCOLLATE | PD_NOSELECTION;
    pd.nPageRanges = 1;
    pd.nMaxPageRanges = 10;
    pd.lpPageRanges = ranges;
    pd.nMinPage = 1;
    pd.nMaxPage = 12;
    pd.nCopies = 1;
    pd.nPropertyPages = 1;
    pd.lphPropertyPages = &page;
    pd.nStartPage = START_PAGE_GENERAL;
    // Blocks until the dialog closes. The page's output above is printed while this call runs.
    HRESULT hr = PrintDlgExW(&pd);
    std::string shown;
    // Ranges are printed only when the user chose page numbers, as comma-separated from-to pairs
    // such as "1-3,5-5"; otherwise the line is empty.
    for (DWORD i = 0; (pd.Flags & PD_PAGENUMS) && i < pd.nPageRanges; i++) {
        shown += (i ? "," : "") + std::to_string(ranges[i].nFromPage) + "-" + std::to_string(ranges[i].nToPage);
    }
    std::wstring printer;
    if (pd.hDevNames) {
        auto* dn = static_cast<DEVNAMES*>(GlobalLock(pd.hDevNames));
        // wDeviceOffset counts characters from the start of the DEVNAMES block, so the pointer is
        // cast to WCHAR before the offset is added.
        printer = reinterpret_cast<const WCHAR*>(dn) + dn->wDeviceOffset;
        GlobalUnlock(pd.hDevNames);
    }
    std::printf("hr=%d\nresult=%lu\nranges=%s\nprinter=%s\napplies=%d\nimage=%d\n", (int)hr,
                (unsigned long)pd.dwResultAction, shown.c_str(), utf8::FromWide(printer).c_str(), gApplies, gImage ? 1 : 0);
    // Frees the device handles the dialog handed back.
    GlobalFree(pd.hDevMode);
    GlobalFree(pd.hDevNames);
    DestroyWindow(owner);
    // Exit code 0 needs both a successful call and the Print action; Apply or Cancel gives 1.
    return hr == S_OK && pd.dwResultAction == PD_RESULT_PRINT ? 0 : 1;
}
