/*
 * Shows a modal password prompt and returns what was typed. Dialog_EnterPassword passes a
 * PasswordDialogData through DialogBoxParamW. The dialog procedure keeps it in the window's user
 * data, and on OK fills it with a heap copy of the edit text, then wipes the stack buffer.
 */
#include "shell/PasswordDialog.h"

#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "resources/password_dialog.h"

#include "win/controls.h"
#include "win/dialog.h"
#include "win/module.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxPasswordLength = 32;

struct PasswordDialogData {
    wchar_t* password = nullptr;
};

INT_PTR PasswordDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            // lParam is the &data that Dialog_EnterPassword passed, kept here so the IDOK handler
            // can reach it.
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            SetWindowTextW(dialog, translations::Translate("Enter password"));
            SetDlgItemTextW(dialog, IDC_GET_PASSWORD_LABEL,
                            translations::Translate("Enter password for this document:"));
            SetDlgItemTextW(dialog, IDOK, translations::Translate("OK"));
            SetDlgItemTextW(dialog, IDCANCEL, translations::Translate("Cancel"));
            SetDlgItemTextW(dialog, IDC_GET_PASSWORD_EDIT, L"");
            // A limit of 32 characters keeps the text within buf (33 wide chars), so the copy
            // always ends with a terminator.
            SendDlgItemMessageW(dialog, IDC_GET_PASSWORD_EDIT, EM_LIMITTEXT, kMaxPasswordLength, 0);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDC_GET_PASSWORD_EDIT));
            // FALSE keeps the dialog manager from moving the focus set just above.
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    auto* data = (PasswordDialogData*)GetWindowLongPtrW(dialog, GWLP_USERDATA);
                    wchar_t buf[kMaxPasswordLength + 1] = {0};
                    GetDlgItemTextW(dialog, IDC_GET_PASSWORD_EDIT, buf, kMaxPasswordLength + 1);
                    // If calloc fails, password stays null, so an OK press still returns null.
                    data->password = (wchar_t*)calloc(kMaxPasswordLength + 1, sizeof(wchar_t));
                    if (data->password) {
                        memcpy(data->password, buf, sizeof(buf));
                    }
                    // The password does not stay on the stack.
                    volatile wchar_t* p = buf;
                    // Writing through a volatile pointer keeps these stores from being dropped as
                    // dead.
                    for (size_t i = 0; i < kMaxPasswordLength + 1; i++) {
                        p[i] = 0;
                    }
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace

wchar_t* Dialog_EnterPassword(const wchar_t* fileName, HWND parent, bool* remember) {
    (void)fileName;
    PasswordDialogData data;
    INT_PTR res = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_DIALOG_GET_PASSWORD), parent,
                                  PasswordDialogProc, (LPARAM)&data);
    // Cancel or a failed dialog (-1) ends here; free accepts null.
    if (res != IDOK) {
        free(data.password);
        return nullptr;
    }
    if (remember) {
        *remember = true;
    }
    return data.password;
}
