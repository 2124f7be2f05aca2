/*
 * Runs two modal settings dialogs over the signing registry values. One covers timestamping: on or
 * off, and the server URL. The other covers the signature appearance, the PKCS#11 module path used
 * with seal images, and the key-provider filter. Each procedure translates its texts on
 * WM_INITDIALOG, fills controls from stored values and toggles dependent controls as buttons
 * change. It writes back only on OK, after checking input; Cancel writes nothing. The entry points
 * run the dialogs from the program's own resources.
 */
#include "signing/SignSettingsDialogs.h"

#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "crypt/wincrypt.h"
#include "signing/SignConfig.h"
#include "win/commdlg.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/file.h"
#include "win/message.h"
#include "win/module.h"
#include "win/msgbox.h"
#include "win/winerror.h"

#include <cstring>
#include <string>

namespace {

struct ControlText {
    int id;
    const char* text;
};

// Each entry's English text is looked up in the translations and set on the control with that id.
void TranslateControls(HWND dialog, const char* caption, const ControlText* texts, size_t count) {
    SetWindowTextW(dialog, translations::Translate(caption));
    for (size_t i = 0; i < count; i++) {
        SetDlgItemTextW(dialog, texts[i].id, translations::Translate(texts[i].text));
    }
}

std::wstring DlgText(HWND dialog, int id) {
    HWND ctl = GetDlgItem(dialog, id);
    int n = ctl ? GetWindowTextLengthW(ctl) : 0;
    if (n <= 0) {
        return L"";
    }
    std::wstring s(n + 1, L'\0');
    // The buffer has room for the terminator, and the result is cut to the count actually copied.
    int got = GetWindowTextW(ctl, s.data(), n + 1);
    s.resize(got > 0 ? got : 0);
    return s;
}

void Warn(HWND dialog, const char* text) {
    MessageBoxW(dialog, translations::Translate(text), translations::Translate("Warning"), MB_ICONWARNING | MB_OK);
}

// ---- timestamp settings

const ControlText kTimeStampTexts[] = {
    {IDC_TIMESTAMP_ENABLE, "Enable TimeStamp"},
    {IDC_TIMESTAMP_URL_LABEL, "Server URL:"},
    {IDOK, "OK"},
    {IDCANCEL, "Cancel"},
};

INT_PTR TimeStampProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (msg) {
        case WM_INITDIALOG: {
            TranslateControls(dialog, "Timestamp settings", kTimeStampTexts, std::size(kTimeStampTexts));
            std::wstring url = ReadSignConfigStr(L"TimeStamp", L"URL");
            SetDlgItemTextW(dialog, IDC_TIMESTAMP_URL, url.c_str());
            bool on = TimeStampEnableCheckedInDialog();
            CheckDlgButton(dialog, IDC_TIMESTAMP_ENABLE, on ? BST_CHECKED : BST_UNCHECKED);
            // The URL field is editable only while timestamping is checked.
            EnableWindow(GetDlgItem(dialog, IDC_TIMESTAMP_URL), on);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDC_TIMESTAMP_ENABLE));
            // Returning FALSE tells the dialog manager that focus was set here, keeping it on the
            // checkbox instead of the first tab stop.
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_TIMESTAMP_ENABLE:
                    EnableWindow(GetDlgItem(dialog, IDC_TIMESTAMP_URL),
                                 IsDlgButtonChecked(dialog, IDC_TIMESTAMP_ENABLE) == BST_CHECKED);
                    return TRUE;
                case IDOK: {
                    std::wstring url = DlgText(dialog, IDC_TIMESTAMP_URL);
                    if (IsDlgButtonChecked(dialog, IDC_TIMESTAMP_ENABLE) == BST_CHECKED) {
                        // Only an empty field is refused; the text is not trimmed, and the dialog
                        // stays open after the warning.
                        if (url.empty()) {
                            Warn(dialog, "Please input TimeStamp service URL");
                            return TRUE;
                        }
                        // Enable is written exactly as "true" or "false", the form signing reads.
                        WriteSignConfigStr(L"TimeStamp", L"Enable", L"true");
                    } else {
                        WriteSignConfigStr(L"TimeStamp", L"Enable", L"false");
                    }
                    // The URL is stored even when timestamping is off, so it is offered again when
                    // turned back on.
                    WriteSignConfigStr(L"TimeStamp", L"URL", url.c_str());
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

// ---- signature appearance

const ControlText kAppearanceTexts[] = {
    {IDC_AP_GROUP, "Signature Appearance"},
    {IDC_AP_INVISIBLE, "Invisible"},
    {IDC_AP_CUSTOM_NAME, "Signer Custom Name"},
    {IDC_AP_CERT_SUBJECT, "Signer Certificate Subject"},
    {IDC_AP_SEAL_IMAGE, "Seal Image"},
    {IDC_AP_P11_LABEL, "32-bit PKCS#11 Module Path:"},
    {IDC_AP_BROWSE, "Browse..."},
    {IDC_AP_CSP_FILTER, "Enable SM2 CSP Filter:"},
    {IDOK, "OK"},
    {IDCANCEL, "Cancel"},
};

void EnableModulePath(HWND dialog, bool on) {
    EnableWindow(GetDlgItem(dialog, IDC_AP_P11_PATH), on);
    EnableWindow(GetDlgItem(dialog, IDC_AP_BROWSE), on);
}

void FillProviderList(HWND dialog) {
    for (DWORD i = 0;; i++) {
        // Room for the names a 256-byte UTF-16 buffer holds.
        WCHAR name[128];
        // Declared inside the loop so each call starts with the full buffer size, since the call
        // overwrites it with the length written.
        DWORD cb = sizeof(name);
        DWORD type = 0;
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, name, &cb)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                break;
            }
            // A provider whose name cannot be read for any reason other than the end of the list
            // is skipped, and enumeration goes on with the next index.
            continue;
        }
        // Names beginning with "Microsoft", matched case-sensitively, are left out of the list.
        if (wcsncmp(name, L"Microsoft", 9) == 0) {
            continue;
        }
        SendDlgItemMessageW(dialog, IDC_AP_CSP_LIST, CB_ADDSTRING, 0, (LPARAM)name);
    }
}

void BrowseModule(HWND dialog) {
    WCHAR file[260] = {0};
    // Modules here are shared objects; the Windows name of the kind stays.
    static const WCHAR kFilter[] = L"DLL files\0*.so;*.so.*;*.dll\0All files\0*.*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = dialog;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    // nMaxFile matches the buffer's 260 units; a longer path makes the call fail and leaves the
    // field unchanged.
    ofn.nMaxFile = 260;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameW(&ofn)) {
        SetDlgItemTextW(dialog, IDC_AP_P11_PATH, file);
    }
}

// A file or a folder, as the system's path check takes it.
bool PathExists(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return !path.empty() && GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
}

INT_PTR AppearanceProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (msg) {
        case WM_INITDIALOG: {
            TranslateControls(dialog, "Signature Appearance Setting", kAppearanceTexts, std::size(kAppearanceTexts));
            DWORD ap = ReadSigAppearance();
            // The four radio buttons have consecutive ids in appearance order, so the stored value
            // indexes them; a value above 3 checks none.
            int radio = ap <= 3 ? IDC_AP_INVISIBLE + (int)ap : 0;
            if (radio) {
                CheckRadioButton(dialog, IDC_AP_INVISIBLE, IDC_AP_SEAL_IMAGE, radio);
            }
            // The module path controls are usable only with the seal image appearance.
            EnableModulePath(dialog, ap == SIG_AP_SEAL_IMAGE);
            // The module list is kept within what seal loading takes.
            SendDlgItemMessageW(dialog, IDC_AP_P11_PATH, EM_LIMITTEXT, kMaxModuleListUnits, 0);
            SetDlgItemTextW(dialog, IDC_AP_P11_PATH, ReadSignConfigStr(L"x86P11Path", L"Path").c_str());
            FillProviderList(dialog);
            std::wstring csp = ReadSignConfigStr(L"CSPFilter", L"CSPName");
            // With -1 the whole list is searched for an item beginning with the stored name,
            // ignoring case; no match leaves nothing selected.
            SendDlgItemMessageW(dialog, IDC_AP_CSP_LIST, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)csp.c_str());
            bool filter = ReadSignConfigDword(L"CSPFilter", L"Enable", 0) != 0;
            CheckDlgButton(dialog, IDC_AP_CSP_FILTER, filter ? BST_CHECKED : BST_UNCHECKED);
            EnableWindow(GetDlgItem(dialog, IDC_AP_CSP_LIST), filter);
            CenterDialogOnParent(dialog);
            // Returning TRUE lets the dialog manager give focus to the first tab stop.
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_AP_INVISIBLE:
                case IDC_AP_CUSTOM_NAME:
                case IDC_AP_CERT_SUBJECT:
                    EnableModulePath(dialog, false);
                    return TRUE;
                case IDC_AP_SEAL_IMAGE:
                    EnableModulePath(dialog, true);
                    return TRUE;
                case IDC_AP_CSP_FILTER:
                    EnableWindow(GetDlgItem(dialog, IDC_AP_CSP_LIST),
                                 IsDlgButtonChecked(dialog, IDC_AP_CSP_FILTER) == BST_CHECKED);
                    return TRUE;
                case IDC_AP_BROWSE:
                    BrowseModule(dialog);
                    return TRUE;
                case IDOK: {
                    DWORD ap = SIG_AP_SEAL_IMAGE;
                    // The last checked button wins; if none is checked, the seal image appearance
                    // is stored.
                    for (int id = IDC_AP_INVISIBLE; id <= IDC_AP_SEAL_IMAGE; id++) {
                        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) {
                            ap = (DWORD)(id - IDC_AP_INVISIBLE);
                        }
                    }
                    WriteSignConfigDword(L"SigAP", L"Appearance", ap);
                    if (ap == SIG_AP_SEAL_IMAGE) {
                        std::wstring path = DlgText(dialog, IDC_AP_P11_PATH);
                        // The whole field is checked as one path. An empty field is accepted and
                        // stored, while a path that does not exist keeps the dialog open with
                        // focus on the field.
                        if (!path.empty() && !PathExists(path)) {
                            Warn(dialog, "P11 module path is not exist");
                            SetFocus(GetDlgItem(dialog, IDC_AP_P11_PATH));
                            return TRUE;
                        }
                        // The path is stored only with the seal image appearance; otherwise the
                        // previous value stays.
                        WriteSignConfigStr(L"x86P11Path", L"Path", path.c_str());
                    }
                    if (IsDlgButtonChecked(dialog, IDC_AP_CSP_FILTER) == BST_CHECKED) {
                        WriteSignConfigDword(L"CSPFilter", L"Enable", 1);
                        // The provider name is the combo box's current text and is stored only
                        // while the filter is on; turning it off keeps the old name.
                        WriteSignConfigStr(L"CSPFilter", L"CSPName", DlgText(dialog, IDC_AP_CSP_LIST).c_str());
                    } else {
                        WriteSignConfigDword(L"CSPFilter", L"Enable", 0);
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

INT_PTR DialogTimeStampSettings(HWND owner) {
    // DialogBoxParamW returns IDOK or IDCANCEL as passed to EndDialog, or -1 when the dialog
    // cannot be created.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TIMESTAMP_SETTINGS), owner, TimeStampProc,
                           0);
}

INT_PTR DialogSignatureAppearanceSettings(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SIGNATURE_APPEARANCE), owner, AppearanceProc,
                           0);
}
