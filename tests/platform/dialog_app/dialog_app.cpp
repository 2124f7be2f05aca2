// Runs the test template with every basic control as a modal dialog and
// prints, one per line, where its controls are (client coordinates of the
// dialog, for a test that clicks them) and, after OK, the values it read.
// Exit code 0 after OK, 1 after Cancel. "open FOLDER" shows the open dialog
// (several files allowed) there instead and prints its result with the
// NULs as '|'; "message TEXT" shows a Yes/No message box and prints the
// answer.
//
//   dialog_app [open FOLDER | message TEXT]
#include "win/commdlg.h"
#include "win/dialog.h"
#include "win/utf8.h"
#include "x11/x11.h"

#include "fixtures/rc/test_ids.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The buffer holds 255 characters plus the terminator; longer text is cut short.
std::wstring Text(HWND dlg, int id) {
    wchar_t buf[256];
    GetDlgItemTextW(dlg, id, buf, 256);
    return buf;
}

// Converts the control's screen rectangle to its centre in the dialog's client coordinates. For
// example, screen rectangle 100,200 to 180,220 gives the point 140,210 before ScreenToClient
// shifts it by the client origin.
void Where(HWND dlg, const char* name, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dlg, id), &r);
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(dlg, &pt);
    std::printf("%s-at %d %d\n", name, (int)pt.x, (int)pt.y);
}

// Fills the combo boxes and the list, selects "Seal" and the list's second row, limits the PIN to
// 32 characters, then prints the positions of three controls.
INT_PTR Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            for (const wchar_t* s : {L"Seal", L"Signature", L"Stamp"}) {
                SendDlgItemMessageW(dlg, IDC_KIND, CB_ADDSTRING, 0, (LPARAM)s);
            }
            SendDlgItemMessageW(dlg, IDC_KIND, CB_SETCURSEL, 0, 0);
            for (const wchar_t* s : {L"50%", L"100%", L"200%"}) {
                SendDlgItemMessageW(dlg, IDC_ZOOM, CB_ADDSTRING, 0, (LPARAM)s);
            }
            SetDlgItemTextW(dlg, IDC_ZOOM, L"100%");
            for (const wchar_t* s : {L"alpha", L"beta", L"gamma", L"delta"}) {
                SendDlgItemMessageW(dlg, IDC_LIST, LB_ADDSTRING, 0, (LPARAM)s);
            }
            SendDlgItemMessageW(dlg, IDC_LIST, LB_SETCURSEL, 1, 0);
            SendDlgItemMessageW(dlg, IDC_PIN, EM_LIMITTEXT, 32, 0);
            SetDlgItemTextW(dlg, IDC_NAME, L"Ann");
            CheckRadioButton(dlg, IDC_FAST, IDC_CAREFUL, IDC_FAST);
            // Mnemonics for the keyboard: Alt+N, Alt+R, Alt+O.
            SetDlgItemTextW(dlg, IDC_LABEL, L"&Name:");
            SetDlgItemTextW(dlg, IDC_REMEMBER, L"&Remember me");
            SetDlgItemTextW(dlg, IDOK, L"&OK");
            Where(dlg, "ok", IDOK);
            Where(dlg, "remember", IDC_REMEMBER);
            Where(dlg, "careful", IDC_CAREFUL);
            // Flushed so that a test reading the pipe gets the positions while the dialog is still
            // waiting for input.
            std::fflush(stdout);
            return TRUE;
        // Paints the owner-drawn control as a blue rectangle with "Owner" centred in white,
        // deleting the brush after the fill.
        case WM_DRAWITEM: {
            auto* dis = (const DRAWITEMSTRUCT*)lParam;
            HBRUSH b = CreateSolidBrush(RGB(40, 110, 200));
            FillRect(dis->hDC, &dis->rcItem, b);
            DeleteObject(b);
            SetBkMode(dis->hDC, TRANSPARENT);
            SetTextColor(dis->hDC, RGB(255, 255, 255));
            RECT r = dis->rcItem;
            DrawTextW(dis->hDC, L"Owner", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                wchar_t pin[64];
                GetDlgItemTextW(dlg, IDC_PIN, pin, 64);
                // The PIN is printed only as its length, never as its text.
                std::printf("name=%s\npin-length=%zu\npages=%s\nremember=%u\ncareful=%u\nkind=%s\nzoom=%s\nlist=%d\n",
                            utf8::FromWide(Text(dlg, IDC_NAME)).c_str(), std::wstring(pin).size(),
                            utf8::FromWide(Text(dlg, IDC_PAGES)).c_str(), IsDlgButtonChecked(dlg, IDC_REMEMBER),
                            IsDlgButtonChecked(dlg, IDC_CAREFUL), utf8::FromWide(Text(dlg, IDC_KIND)).c_str(),
                            utf8::FromWide(Text(dlg, IDC_ZOOM)).c_str(),
                            (int)SendDlgItemMessageW(dlg, IDC_LIST, LB_GETCURSEL, 0, 0));
                // Flushed before EndDialog so the values reach the reader before the process
                // exits.
                std::fflush(stdout);
                EndDialog(dlg, IDOK);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
            }
            // Every command is reported as handled, including those neither branch acts on.
            return TRUE;
        default:
            return FALSE;
    }
}

int OpenFiles(const char* folder) {
    // Static so the large buffer is not placed on the stack.
    static wchar_t buffer[26000];
    std::wstring dir = utf8::ToWide(folder);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = 26000;
    // Each filter is a name and a pattern separated by NULs, and the list ends with a double NUL.
    ofn.lpstrFilter = L"PDF Files (*.pdf)\0*.pdf\0All Files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrInitialDir = dir.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn)) {
        // A cancelled or failed dialog prints the extended error code and exits with 1.
        std::printf("cancelled %lu\n", (unsigned long)CommDlgExtendedError());
        return 1;
    }
    std::wstring shown;
    // A multiple selection comes back as the folder, then each file name, each ending in a NUL,
    // with an extra NUL at the end. The loop stops at the first NUL followed by another, printing
    // every other NUL as '|'. For example, "/d", "a.pdf", "b.pdf" prints as /d|a.pdf|b.pdf with
    // offset 3.
    for (size_t i = 0; i + 1 < 26000 && (buffer[i] || buffer[i + 1]); i++) {
        shown.push_back(buffer[i] ? buffer[i] : L'|');
    }
    std::printf("files=%s\noffset=%u\n", utf8::FromWide(shown).c_str(), (unsigned)ofn.nFileOffset);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    x11::Install();
    // Both special modes need exactly two arguments; anything else shows the controls dialog.
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        return OpenFiles(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "message") == 0) {
        int r = MessageBoxW(nullptr, utf8::ToWide(argv[2]).c_str(), L"Dialog test", MB_YESNO | MB_ICONWARNING);
        std::printf("answer=%d\n", r);
        return 0;
    }
    INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, Proc, 0);
    std::printf("result=%d\n", (int)r);
    // Only an OK gives exit code 0; Cancel and a failed dialog, which returns -1, both give 1.
    return r == IDOK ? 0 : 1;
}
