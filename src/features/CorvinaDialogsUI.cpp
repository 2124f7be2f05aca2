/*
 * Runs the viewer's modal dialogs, plus the zoom and row-hiding helpers they share. Each public
 * Dialog_* function fills a small data struct and passes it through RunDialog. The dialog
 * procedure stores that pointer in GWLP_USERDATA on WM_INITDIALOG and translates its texts. On OK
 * it writes results back through DataOf before EndDialog. The wrapper then turns the end code into
 * its return value and out parameters, freeing any heap result when the dialog was not confirmed.
 * FillZoomCombo and GetZoomFromCombo serve both the custom zoom and settings dialogs, and
 * InstallViewerDialogs points the shell's hooks at these dialogs.
 */
#include "features/CorvinaDialogsUI.h"
#include "features/FavoritesUI.h"

#include "base/DialogSizer.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "resources/viewer_dialogs.h"
#include "shell/AppTools.h"
#include "shell/DisplayModes.h"
#include "shell/GlobalPrefs.h"
#include "shell/Menus.h"
#include "shell/Restrictions.h"
#include "shell/UpdateCheck.h"

#include "win/controls.h"
#include "win/dialog.h"
#include "win/metrics.h"
#include "win/module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// The longest password the edit accepts; buffers that hold it have one more slot for the
// terminator.
constexpr int kMaxPasswordLength = 32;

// The text of a dialog control (or of any window) as a string.
std::wstring WindowText(HWND hwnd) {
    // The buffer is the length plus one for the terminator, then cut to the count actually copied.
    // A negative length or copy count yields an empty string.
    int n = GetWindowTextLengthW(hwnd);
    std::wstring s((size_t)std::max(n, 0) + 1, L'\0');
    int got = GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize((size_t)std::max(got, 0));
    return s;
}

void SetText(HWND dialog, int id, const char* english) {
    SetDlgItemTextW(dialog, id, translations::Translate(english));
}

// Blocks until EndDialog and returns its code; data arrives as the lParam of WM_INITDIALOG.
INT_PTR RunDialog(int templateId, HWND parent, DLGPROC proc, void* data) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent, proc, (LPARAM)data);
}

// Reads the pointer each procedure stores at WM_INITDIALOG; before that it reads null.
template <typename T>
T* DataOf(HWND dialog) {
    return (T*)GetWindowLongPtrW(dialog, GWLP_USERDATA);
}

// The program's edit behaviour (select all on focus, Ctrl+Backspace deletes
// a word) on a dialog's edit.
constexpr const wchar_t* kOldEditProcProp = L"VpdfDialogEditProc";

// The original procedure is kept in a window property. On WM_NCDESTROY the property is removed and
// the original procedure restored before the message is passed on, so the edit's last message
// reaches its own procedure. Any other message that HandleEditControlMessage handles is consumed
// and returns 0.
LRESULT SubclassedEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto old = (WNDPROC)GetPropW(hwnd, kOldEditProcProp);
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kOldEditProcProp);
        if (old) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
        }
    } else if (HandleEditControlMessage(msg, hwnd, wParam)) {
        return 0;
    }
    return old ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

void SubclassEdit(HWND edit) {
    if (!edit) {
        return;
    }
    // The previous procedure is saved so that SubclassedEditProc can forward to it and later
    // restore it.
    auto old = (WNDPROC)SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)SubclassedEditProc);
    SetPropW(edit, kOldEditProcProp, (HANDLE)old);
}

// --- Password ---

struct PasswordData {
    // Set only on OK, to a heap copy that Dialog_EnterPassword hands to its caller.
    wchar_t* password = nullptr;
};

// The typed text leaves the edit: its buffer is zeroed before it is freed.
void WipeEdit(HWND dialog, int id) {
    SetDlgItemTextW(dialog, id, L"");
}

// WM_INITDIALOG returns FALSE because focus is set to the edit explicitly; TRUE would let the
// dialog manager choose the focus.
INT_PTR PasswordDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            SetWindowTextW(dialog, translations::Translate("Enter password"));
            SetText(dialog, IDC_GET_PASSWORD_LABEL, "Enter password for this document:");
            SetText(dialog, IDOK, "OK");
            SetText(dialog, IDCANCEL, "Cancel");
            SetDlgItemTextW(dialog, IDC_GET_PASSWORD_EDIT, L"");
            SendDlgItemMessageW(dialog, IDC_GET_PASSWORD_EDIT, EM_LIMITTEXT, kMaxPasswordLength, 0);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDC_GET_PASSWORD_EDIT));
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    auto* data = DataOf<PasswordData>(dialog);
                    wchar_t buf[kMaxPasswordLength + 1] = {0};
                    GetDlgItemTextW(dialog, IDC_GET_PASSWORD_EDIT, buf, kMaxPasswordLength + 1);
                    // The whole zeroed buffer is copied, terminator included. If calloc fails,
                    // password stays null and Dialog_EnterPassword returns null even after OK.
                    data->password = (wchar_t*)calloc(kMaxPasswordLength + 1, sizeof(wchar_t));
                    if (data->password) {
                        memcpy(data->password, buf, sizeof(buf));
                    }
                    // The password does not stay on the stack.
                    volatile wchar_t* p = buf;
                    for (size_t i = 0; i < kMaxPasswordLength + 1; i++) {
                        p[i] = 0;
                    }
                    WipeEdit(dialog, IDC_GET_PASSWORD_EDIT);
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    // Cancel also clears the edit before the dialog closes.
                    WipeEdit(dialog, IDC_GET_PASSWORD_EDIT);
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// --- Go to page ---

struct GoToPageData {
    const wchar_t* currentLabel = nullptr;
    int pageCount = 0;
    bool onlyNumeric = true;
    wchar_t* result = nullptr;
};

INT_PTR GoToPageProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            auto* data = (GoToPageData*)lParam;
            SetWindowTextW(dialog, translations::Translate("Go to page"));
            SetText(dialog, IDC_GOTO_PAGE_LABEL, "&Go to page:");
            wchar_t* of = text::FormatW(translations::Translate("(of %d)"), data->pageCount);
            SetDlgItemTextW(dialog, IDC_GOTO_PAGE_LABEL_OF, of);
            free(of);
            SetText(dialog, IDOK, "Go to page");
            SetText(dialog, IDCANCEL, "Cancel");
            HWND edit = GetDlgItem(dialog, IDC_GOTO_PAGE_EDIT);
            LONG style = GetWindowLongW(edit, GWL_STYLE);
            // ES_NUMBER limits the edit to digits when onlyNumeric is set; otherwise the flag is
            // removed and any characters can be typed.
            SetWindowLongW(edit, GWL_STYLE, data->onlyNumeric ? (style | ES_NUMBER) : (style & ~ES_NUMBER));
            SetWindowTextW(edit, data->currentLabel ? data->currentLabel : L"");
            CenterDialogOnParent(dialog);
            SetFocus(edit);
            // Selects all the text so that typing replaces the current page label.
            SendMessageW(edit, EM_SETSEL, 0, -1);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // The text is copied even when it is empty, so OK can return an empty string
                    // rather than null.
                    DataOf<GoToPageData>(dialog)->result =
                        text::DupW(WindowText(GetDlgItem(dialog, IDC_GOTO_PAGE_EDIT)).c_str());
                    EndDialog(dialog, IDOK);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// --- Find ---

struct FindData {
    const wchar_t* previous = nullptr;
    bool matchCase = false;
    wchar_t* result = nullptr;
};

INT_PTR FindDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            auto* data = (FindData*)lParam;
            SetWindowTextW(dialog, translations::Translate("Find"));
            SetText(dialog, IDC_FIND_LABEL, "&Find what:");
            SetText(dialog, IDC_MATCH_CASE, "&Match case");
            SetText(dialog, IDC_FIND_HINT, "Hint: Use the F3 key for finding again");
            SetText(dialog, IDOK, "Find");
            SetText(dialog, IDCANCEL, "Cancel");
            HWND edit = GetDlgItem(dialog, IDC_FIND_EDIT);
            SetWindowTextW(edit, data->previous ? data->previous : L"");
            CheckDlgButton(dialog, IDC_MATCH_CASE, data->matchCase ? BST_CHECKED : BST_UNCHECKED);
            SubclassEdit(edit);
            CenterDialogOnParent(dialog);
            SetFocus(edit);
            SendMessageW(edit, EM_SETSEL, 0, -1);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    auto* data = DataOf<FindData>(dialog);
                    std::wstring t = WindowText(GetDlgItem(dialog, IDC_FIND_EDIT));
                    // An empty field gives a null result even though the dialog ends with IDOK.
                    // The match-case box is read only on OK.
                    data->result = t.empty() ? nullptr : text::DupW(t.c_str());
                    data->matchCase = IsDlgButtonChecked(dialog, IDC_MATCH_CASE) == BST_CHECKED;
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

// --- Associate ---

INT_PTR AssociateProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            SetWindowTextW(dialog, translations::Translate("Associate with PDF files?"));
            SetText(dialog, IDC_ASSOCIATE_LABEL, "Make VelloranPDF as the default application for PDF files?");
            SetText(dialog, IDC_DONT_ASK_ME_AGAIN, "&Don't ask me again");
            SetText(dialog, IDYES, "&Yes");
            SetText(dialog, IDNO, "&No");
            CheckDlgButton(dialog, IDC_DONT_ASK_ME_AGAIN, BST_UNCHECKED);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDYES));
            return FALSE;
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            if (id == IDYES || id == IDNO || id == IDCANCEL) {
                *DataOf<bool>(dialog) = IsDlgButtonChecked(dialog, IDC_DONT_ASK_ME_AGAIN) == BST_CHECKED;
                EndDialog(dialog, id == IDYES ? IDYES : IDNO);
                return TRUE;
            }
            break;
        }
    }
    return FALSE;
}

// --- Change language ---

struct LanguageData {
    const char* current = nullptr;
    const char* chosen = nullptr;
};

INT_PTR ChangeLanguageProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            auto* data = (LanguageData*)lParam;
            SetWindowTextW(dialog, translations::Translate("Change Language"));
            SetText(dialog, IDOK, "OK");
            SetText(dialog, IDCANCEL, "Cancel");
            HWND list = GetDlgItem(dialog, IDC_CHANGE_LANG);
            // Language names read left to right whatever the language.
            SetWindowLongW(list, GWL_EXSTYLE, GetWindowLongW(list, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
            // A negative index from an unknown code selects the first language.
            int current = translations::GetLanguageIndex(data->current);
            for (int i = 0; i < translations::kLanguageCount; i++) {
                wchar_t* name = text::Utf8ToWide(translations::GetLanguageName(i));
                SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)name);
                free(name);
            }
            SendMessageW(list, LB_SETCURSEL, (WPARAM)std::max(current, 0), 0);
            // On resizing, the buttons keep their distance to the bottom-right corner and the list
            // grows in both directions.
            static const DialogSizerItem kSizer[] = {
                {IDOK, DS_MoveX | DS_MoveY},
                {IDCANCEL, DS_MoveX | DS_MoveY},
                {IDC_CHANGE_LANG, DS_SizeX | DS_SizeY},
                {0, DS_EndOfTable},
            };
            MakeDialogResizable(dialog, kSizer);
            CenterDialogOnParent(dialog);
            SetFocus(list);
            return FALSE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            // OK or a double-click in the list takes the selected entry; its language code goes to
            // data->chosen.
            bool chosen = id == IDOK || (id == IDC_CHANGE_LANG && HIWORD(wParam) == LBN_DBLCLK);
            if (chosen) {
                int sel = (int)SendDlgItemMessageW(dialog, IDC_CHANGE_LANG, LB_GETCURSEL, 0, 0);
                DataOf<LanguageData>(dialog)->chosen = translations::GetLanguageCode(sel);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        }
    }
    return FALSE;
}

// --- New version ---

struct UpdateData {
    const wchar_t* version = nullptr;
    bool skip = false;
};

// Shown in the dialog as the running program's version.
constexpr const wchar_t* kOwnVersion = L"3.2.3.6";

INT_PTR UpdateProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            auto* data = (UpdateData*)lParam;
            SetWindowTextW(dialog, translations::Translate("VelloranPDF Update"));
            wchar_t* have = text::FormatW(translations::Translate("You have version %s"), kOwnVersion);
            SetDlgItemTextW(dialog, IDC_YOU_HAVE, have);
            free(have);
            wchar_t* avail =
                text::FormatW(translations::Translate("New version %s is available. Download new version?"),
                              data->version ? data->version : L"");
            SetDlgItemTextW(dialog, IDC_NEW_AVAILABLE, avail);
            free(avail);
            SetText(dialog, IDC_SKIP_THIS_VERSION, "&Skip this version");
            SetText(dialog, IDYES, "Download");
            SetText(dialog, IDNO, "&No, thanks");
            CheckDlgButton(dialog, IDC_SKIP_THIS_VERSION, BST_UNCHECKED);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDYES));
            return FALSE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            if (id == IDYES || id == IDNO || id == IDCANCEL) {
                // The skip box is saved whichever button closes the dialog; Cancel ends as IDNO.
                DataOf<UpdateData>(dialog)->skip = IsDlgButtonChecked(dialog, IDC_SKIP_THIS_VERSION) == BST_CHECKED;
                EndDialog(dialog, id == IDYES ? IDYES : IDNO);
                return TRUE;
            }
            break;
        }
    }
    return FALSE;
}

// --- Zoom list ---

struct ZoomEntry {
    const char* text;  // translated when it is a word
    float zoom;        // 0: the separator
    bool word;
};

// The combo shows entries first..last of this table in order, so combo index i is table index
// first + i. The entry order and ZoomListRange must stay in step.
constexpr ZoomEntry kZoomList[] = {
    {"Fit Page", ZOOM_FIT_PAGE, true},
    {"Fit Width", ZOOM_FIT_WIDTH, true},
    {"Fit Content", ZOOM_FIT_CONTENT, true},
    {"-", 0, false},
    {"6400%", 6400, false},
    {"3200%", 3200, false},
    {"1600%", 1600, false},
    {"800%", 800, false},
    {"400%", 400, false},
    {"200%", 200, false},
    {"150%", 150, false},
    {"125%", 125, false},
    {"100%", 100, false},
    {"50%", 50, false},
    {"25%", 25, false},
    {"12.5%", 12.5f, false},
    {"10%", 10, false},
};
// CHM documents are offered 800% to 25%.
constexpr int kChmFirst = 7;
constexpr int kChmLast = 14;

// Non-CHM lists use all 17 entries, 0 to 16, including the fit modes and the separator.
void ZoomListRange(bool forChm, int* first, int* last) {
    *first = forChm ? kChmFirst : 0;
    *last = forChm ? kChmLast : (int)(sizeof(kZoomList) / sizeof(kZoomList[0])) - 1;
}

// --- Custom zoom ---

struct CustomZoomData {
    bool forChm = false;
    float zoom = 0;
};

INT_PTR CustomZoomProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            auto* data = (CustomZoomData*)lParam;
            SetWindowTextW(dialog, translations::Translate("Zoom factor"));
            SetText(dialog, IDC_CUSTOM_ZOOM_LABEL, "&Magnification:");
            SetText(dialog, IDOK, "Zoom");
            SetText(dialog, IDCANCEL, "Cancel");
            HWND combo = GetDlgItem(dialog, IDC_DEFAULT_ZOOM);
            FillZoomCombo(combo, data->forChm, data->zoom);
            CenterDialogOnParent(dialog);
            SetFocus(combo);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    auto* data = DataOf<CustomZoomData>(dialog);
                    // The prior zoom is the fallback when the field gives no usable value.
                    data->zoom = GetZoomFromCombo(GetDlgItem(dialog, IDC_DEFAULT_ZOOM), data->forChm, data->zoom);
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

// --- Settings ---

struct SettingsData {
    GlobalPrefs* prefs = nullptr;
    bool inverseSearchShown = false;
};

// The combo index equals the stored display mode number, 0 to 6, which is the range InitSettings
// and SettingsOk check.
constexpr const char* kLayoutNames[] = {
    "Automatic", "Single Page", "Facing", "Book View", "Continuous", "Continuous Facing", "Continuous Book View",
};

// Sets the button's translated text and whether it can be clicked; used both at init and after a
// registration attempt.
void SetDefaultReaderButton(HWND dialog, const char* text, bool enabled) {
    SetText(dialog, IDC_SET_DEFAULT_READER, text);
    EnableWindow(GetDlgItem(dialog, IDC_SET_DEFAULT_READER), enabled);
}

// Fills every control from prefs. Rows are hidden here, before SettingsProc centres the dialog, so
// the centring uses the shrunk size.
void InitSettings(HWND dialog, SettingsData* data) {
    GlobalPrefs* p = data->prefs;
    SetWindowTextW(dialog, translations::Translate("VelloranPDF Options"));
    SetText(dialog, IDC_SECTION_VIEW, "View");
    SetText(dialog, IDC_DEFAULT_LAYOUT_LABEL, "Default &Layout:");
    SetText(dialog, IDC_DEFAULT_ZOOM_LABEL, "Default &Zoom:");
    SetText(dialog, IDC_DEFAULT_SHOW_TOC, "Show the &sidebar when available");
    SetText(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT, "&Remember these settings for each document");
    SetText(dialog, IDC_USE_SYS_COLORS, "Replace document &colors with Windows color scheme");
    SetText(dialog, IDC_SECTION_ADVANCED, "Advanced");
    SetText(dialog, IDC_AUTO_UPDATE_CHECKS, "Automatically check for &updates");
    SetText(dialog, IDC_REMEMBER_OPENED_FILES, "Remember &opened files");
    SetText(dialog, IDC_SECTION_INVERSESEARCH, "Set inverse search command-line");
    SetText(dialog, IDC_CMDLINE_LABEL, "Enter the command-line to invoke when you double-click on the PDF document:");
    SetText(dialog, IDOK, "OK");
    SetText(dialog, IDCANCEL, "Cancel");

    HWND layout = GetDlgItem(dialog, IDC_DEFAULT_LAYOUT);
    for (const char* name : kLayoutNames) {
        SendMessageW(layout, CB_ADDSTRING, 0, (LPARAM)translations::Translate(name));
    }
    int mode = p->defaultDisplayModeEnum;
    // An out-of-range stored mode shows the first entry. The stored value changes only when OK is
    // pressed with a valid selection.
    SendMessageW(layout, CB_SETCURSEL, (WPARAM)(mode >= 0 && mode <= 6 ? mode : 0), 0);
    FillZoomCombo(GetDlgItem(dialog, IDC_DEFAULT_ZOOM), false, p->defaultZoomFloat);

    CheckDlgButton(dialog, IDC_DEFAULT_SHOW_TOC, p->enableSidebar ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT, p->rememberStatePerDocument ? BST_CHECKED : BST_UNCHECKED);
    // The per-document option depends on remembering opened files; the IDC_REMEMBER_OPENED_FILES
    // handler keeps the two in step.
    EnableWindow(GetDlgItem(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT), p->rememberOpenedFiles);
    CheckDlgButton(dialog, IDC_USE_SYS_COLORS, p->useSysColors ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_AUTO_UPDATE_CHECKS, p->checkForUpdates ? BST_CHECKED : BST_UNCHECKED);
    // The update box is always disabled, and SettingsOk always stores false for it.
    EnableWindow(GetDlgItem(dialog, IDC_AUTO_UPDATE_CHECKS), FALSE);
    CheckDlgButton(dialog, IDC_REMEMBER_OPENED_FILES, p->rememberOpenedFiles ? BST_CHECKED : BST_UNCHECKED);

    // With the default colours the replacement would change nothing.
    if (GetSysColor(COLOR_WINDOWTEXT) == RGB(0, 0, 0) && GetSysColor(COLOR_WINDOW) == RGB(0xFF, 0xFF, 0xFF)) {
        // The hidden height is the distance from the per-document checkbox's bottom to this
        // checkbox's bottom; controls below move up by that much.
        HideDialogRow(dialog, GetDlgItem(dialog, IDC_USE_SYS_COLORS),
                      GetDlgItem(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT));
    }

    // Saved so that SettingsOk reads the command line only when the section was shown.
    data->inverseSearchShown = p->enableTeXEnhancements && HasPermission(Perm_DiskAccess);
    if (data->inverseSearchShown) {
        HWND cmd = GetDlgItem(dialog, IDC_CMDLINE);
        wchar_t* first = DetectTeXEditors(cmd);
        // This is the stored command when it is non-empty, otherwise the first detected editor. It
        // is added to the list when absent, then selected. The detected string is freed
        // afterwards.
        const wchar_t* current = p->inverseSearchCmdLine && *p->inverseSearchCmdLine ? p->inverseSearchCmdLine : first;
        if (current) {
            LRESULT i = SendMessageW(cmd, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)current);
            if (i == CB_ERR) {
                i = SendMessageW(cmd, CB_ADDSTRING, 0, (LPARAM)current);
            }
            SendMessageW(cmd, CB_SETCURSEL, (WPARAM)i, 0);
        }
        free(first);
    } else {
        // Hides the inverse search section, measured from the Advanced section's bottom.
        HideDialogRow(dialog, GetDlgItem(dialog, IDC_SECTION_INVERSESEARCH), GetDlgItem(dialog, IDC_SECTION_ADVANCED));
    }

    // The button is disabled when the program is already registered or installed as portable.
    // Otherwise it is enabled only with registry permission.
    if (IsRegisteredPdfHandler()) {
        SetDefaultReaderButton(dialog, "VelloranPDF is your default PDF reader", false);
    } else if (IsPortableInstall()) {
        SetDefaultReaderButton(dialog, "Default PDF reader can't be changed in portable mode", false);
    } else {
        SetDefaultReaderButton(dialog, "Make VelloranPDF as my default PDF reader", HasPermission(Perm_RegistryAccess));
    }
}

// Runs only on OK. A layout selection outside 0..6 keeps the stored mode, and the zoom falls back
// to the stored value.
void SettingsOk(HWND dialog, SettingsData* data) {
    GlobalPrefs* p = data->prefs;
    int mode = (int)SendDlgItemMessageW(dialog, IDC_DEFAULT_LAYOUT, CB_GETCURSEL, 0, 0);
    if (mode >= 0 && mode <= 6) {
        p->defaultDisplayModeEnum = mode;
    }
    p->defaultZoomFloat = GetZoomFromCombo(GetDlgItem(dialog, IDC_DEFAULT_ZOOM), false, p->defaultZoomFloat);
    p->enableSidebar = IsDlgButtonChecked(dialog, IDC_DEFAULT_SHOW_TOC) == BST_CHECKED;
    p->rememberStatePerDocument = IsDlgButtonChecked(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT) == BST_CHECKED;
    p->useSysColors = IsDlgButtonChecked(dialog, IDC_USE_SYS_COLORS) == BST_CHECKED;
    p->rememberOpenedFiles = IsDlgButtonChecked(dialog, IDC_REMEMBER_OPENED_FILES) == BST_CHECKED;
    p->checkForUpdates = false;
    if (data->inverseSearchShown) {
        std::wstring cmd = WindowText(GetDlgItem(dialog, IDC_CMDLINE));
        free(p->inverseSearchCmdLine);
        // Replaced even when the field is empty; the old string is freed first.
        p->inverseSearchCmdLine = text::DupW(cmd.c_str());
    }
}

INT_PTR SettingsProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            InitSettings(dialog, (SettingsData*)lParam);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDC_DEFAULT_LAYOUT));
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    SettingsOk(dialog, DataOf<SettingsData>(dialog));
                    EndDialog(dialog, IDOK);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                case IDC_REMEMBER_OPENED_FILES:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        EnableWindow(GetDlgItem(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT),
                                     IsDlgButtonChecked(dialog, IDC_REMEMBER_OPENED_FILES) == BST_CHECKED);
                    }
                    // Every notification from this checkbox is treated as handled.
                    return TRUE;
                case IDC_SET_DEFAULT_READER:
                    // Other notifications, or a missing registry permission, leave the button as
                    // it is.
                    if (HIWORD(wParam) != BN_CLICKED || !HasPermission(Perm_RegistryAccess)) {
                        return TRUE;
                    }
                    RegisterAsPdfHandler();
                    if (IsRegisteredPdfHandler()) {
                        SetDefaultReaderButton(dialog, "VelloranPDF is your default PDF reader", false);
                        // The button is now disabled, so focus moves to OK rather than staying on
                        // a disabled control.
                        SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, IDOK), TRUE);
                    } else {
                        // The check did not confirm the registration, so the button stays enabled
                        // with a changed text.
                        SetText(dialog, IDC_SET_DEFAULT_READER, "VelloranPDF should now be your default PDF reader");
                    }
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// --- Add favorite ---

struct FavoriteData {
    const wchar_t* pageLabel = nullptr;
    const wchar_t* defaultName = nullptr;
    wchar_t* result = nullptr;
};

INT_PTR AddFavoriteProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            auto* data = (FavoriteData*)lParam;
            SetWindowTextW(dialog, translations::Translate("Add Favorite"));
            wchar_t* prompt = text::FormatW(translations::Translate("Add page %s to favorites with (optional) name:"),
                                            data->pageLabel ? data->pageLabel : L"");
            SetDlgItemTextW(dialog, IDC_ADD_PAGE_STATIC, prompt);
            free(prompt);
            SetText(dialog, IDOK, "OK");
            SetText(dialog, IDCANCEL, "Cancel");
            HWND edit = GetDlgItem(dialog, IDC_FAV_NAME_EDIT);
            SetWindowTextW(edit, data->defaultName ? data->defaultName : L"");
            CenterDialogOnParent(dialog);
            SetFocus(edit);
            SendMessageW(edit, EM_SETSEL, 0, -1);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    std::wstring t = WindowText(GetDlgItem(dialog, IDC_FAV_NAME_EDIT));
                    // The name is trimmed; one that is empty after trimming becomes null, meaning
                    // no name.
                    wchar_t* name = text::DupW(t.c_str());
                    text::TrimWsW(name);
                    if (name && !*name) {
                        free(name);
                        name = nullptr;
                    }
                    DataOf<FavoriteData>(dialog)->result = name;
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

// --- Hooks of the shell ---

bool CustomZoomHook(HWND owner, float* zoom, bool chm) {
    // These shell hooks reduce the dialog codes to true only for IDOK or IDYES.
    return Dialog_CustomZoom(owner, chm, zoom) == IDOK;
}

bool UpdateDialogHook(HWND frame, const wchar_t* version, bool* skip) {
    return Dialog_UpdateAvailable(frame, version, skip) == IDYES;
}

bool AssociateDialogHook(HWND frame, bool* dontAskAgain) {
    return Dialog_AssociateWithPdf(frame, dontAskAgain) == IDYES;
}

}  // namespace

// On OK, returns the heap copy of the typed password, for the caller to free with free; null on
// cancel.
wchar_t* Dialog_EnterPassword(const wchar_t* fileName, HWND parent, bool* remember) {
    (void)fileName;
    (void)remember;
    PasswordData data;
    INT_PTR res = RunDialog(IDD_DIALOG_GET_PASSWORD, parent, PasswordDialogProc, &data);
    if (res != IDOK) {
        free(data.password);
        return nullptr;
    }
    return data.password;
}

// Returns the typed text as a heap string for the caller to free and interpret; null on cancel.
wchar_t* Dialog_GoToPage(HWND parent, const wchar_t* currentPageLabel, int pageCount, bool onlyNumeric) {
    GoToPageData data;
    data.currentLabel = currentPageLabel;
    data.pageCount = pageCount;
    data.onlyNumeric = onlyNumeric;
    if (RunDialog(IDD_DIALOG_GOTO_PAGE, parent, GoToPageProc, &data) != IDOK) {
        free(data.result);
        return nullptr;
    }
    return data.result;
}

// matchCase may be null. When it is given, it sets the box and is updated only on OK.
wchar_t* Dialog_Find(HWND parent, const wchar_t* previousSearch, bool* matchCase) {
    FindData data;
    data.previous = previousSearch;
    data.matchCase = matchCase && *matchCase;
    if (RunDialog(IDD_DIALOG_FIND, parent, FindDialogProc, &data) != IDOK) {
        free(data.result);
        return nullptr;
    }
    if (matchCase) {
        *matchCase = data.matchCase;
    }
    return data.result;
}

// Any close other than Yes returns IDNO; the don't-ask state is reported either way.
INT_PTR Dialog_AssociateWithPdf(HWND parent, bool* dontAskAgain) {
    bool dontAsk = false;
    INT_PTR res = RunDialog(IDD_DIALOG_PDFASSOCIATE, parent, AssociateProc, &dontAsk);
    if (dontAskAgain) {
        *dontAskAgain = dontAsk;
    }
    return res == IDYES ? IDYES : IDNO;
}

// Null on cancel; otherwise the language code of the chosen list entry.
const char* Dialog_ChangeLanguage(HWND parent, const char* currentLanguage) {
    LanguageData data;
    data.current = currentLanguage;
    if (RunDialog(IDD_DIALOG_CHANGE_LANGUAGE, parent, ChangeLanguageProc, &data) != IDOK) {
        return nullptr;
    }
    return data.chosen;
}

INT_PTR Dialog_UpdateAvailable(HWND parent, const wchar_t* newVersion, bool* skipThisVersion) {
    UpdateData data;
    data.version = newVersion;
    INT_PTR res = RunDialog(IDD_DIALOG_NEW_VERSION, parent, UpdateProc, &data);
    if (skipThisVersion) {
        *skipThisVersion = data.skip;
    }
    return res == IDYES ? IDYES : IDNO;
}

// zoom must be non-null: it supplies the initial value and is overwritten only on OK.
INT_PTR Dialog_CustomZoom(HWND parent, bool forChm, float* zoom) {
    CustomZoomData data;
    data.forChm = forChm;
    data.zoom = *zoom;
    INT_PTR res = RunDialog(IDD_DIALOG_CUSTOM_ZOOM, parent, CustomZoomProc, &data);
    if (res != IDOK) {
        return IDCANCEL;
    }
    *zoom = data.zoom;
    return IDOK;
}

// prefs is edited in place, and only when OK is pressed.
INT_PTR Dialog_Settings(HWND parent, GlobalPrefs* prefs) {
    SettingsData data;
    data.prefs = prefs;
    return RunDialog(IDD_DIALOG_SETTINGS, parent, SettingsProc, &data) == IDOK ? IDOK : IDCANCEL;
}

// *name supplies the default text. On OK the old string is freed and replaced by the result, which
// is null when left blank. On cancel *name is left alone. With a null name the result is dropped.
bool Dialog_AddFavorite(HWND parent, const wchar_t* pageLabel, wchar_t** name) {
    FavoriteData data;
    data.pageLabel = pageLabel;
    data.defaultName = name ? *name : nullptr;
    if (RunDialog(IDD_DIALOG_FAV_ADD, parent, AddFavoriteProc, &data) != IDOK) {
        free(data.result);
        return false;
    }
    if (name) {
        free(*name);
        *name = data.result;
    } else {
        free(data.result);
    }
    return true;
}

// Word entries are translated; the others are converted from UTF-8. The first entry whose zoom
// equals the given one exactly is selected, and the separator's 0 never matches. Without a match
// the field shows the zoom as a whole percent, so 33.3 shows "33%".
void FillZoomCombo(HWND combo, bool forChm, float zoom) {
    int first, last;
    ZoomListRange(forChm, &first, &last);
    int selected = -1;
    for (int i = first; i <= last; i++) {
        const ZoomEntry& e = kZoomList[i];
        const wchar_t* t = e.word ? translations::Translate(e.text) : nullptr;
        wchar_t* plain = e.word ? nullptr : text::Utf8ToWide(e.text);
        SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)(t ? t : plain));
        free(plain);
        if (e.zoom != 0 && e.zoom == zoom && selected < 0) {
            selected = i - first;
        }
    }
    if (selected >= 0) {
        SendMessageW(combo, CB_SETCURSEL, (WPARAM)selected, 0);
    } else {
        wchar_t* t = text::FormatW(L"%.0f%%", (double)zoom);
        SetWindowTextW(combo, t);
        free(t);
    }
}

// A list entry counts only while the field still shows its text; the separator yields the prior
// zoom. Otherwise the typed number is read: "250" gives 250, "5" is raised to 10, "7000%" gives
// 6400, and text that yields no positive number keeps the prior zoom.
float GetZoomFromCombo(HWND combo, bool forChm, float zoom) {
    int first, last;
    ZoomListRange(forChm, &first, &last);
    // An entry counts while the field still shows it; anything else in the
    // field was typed.
    std::wstring t = WindowText(combo);
    int sel = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // Keeps the table index valid: first + sel must stay within the range the combo was filled
    // from.
    if (sel >= 0 && first + sel <= last) {
        int n = (int)SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)sel, 0);
        std::wstring item((size_t)std::max(n, 0) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, (WPARAM)sel, (LPARAM)item.data());
        item.resize((size_t)std::max(n, 0));
        if (item == t) {
            float v = kZoomList[first + sel].zoom;
            return v != 0 ? v : zoom;
        }
    }
    double v = wcstod(t.c_str(), nullptr);
    if (!(v > 0)) {
        return zoom;
    }
    return (float)std::clamp(v, 10.0, 6400.0);
}

// Removes a control's row and closes the gap. Controls inside the control's rectangle, the control
// itself included, are hidden. Controls that enclose it shrink, controls wholly below it move up
// by height, and the dialog shrinks too. Partly overlapping controls stay as they are. Example: a
// control bottom of 200 and a reference bottom of 170 give height 30, so a button at top 220 moves
// to 190. Without a reference, the previous sibling is used.
void HideDialogRow(HWND dialog, HWND control, HWND reference) {
    if (!dialog || !control) {
        return;
    }
    if (!reference) {
        reference = GetWindow(control, GW_HWNDPREV);
    }
    auto rectOf = [dialog](HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        // Converts screen coordinates to dialog client coordinates; the RECT is passed as its two
        // corner points.
        MapWindowPoints(nullptr, dialog, (POINT*)&r, 2);
        return r;
    };
    RECT row = rectOf(control);
    int height = reference ? (int)(row.bottom - rectOf(reference).bottom) : (int)(row.bottom - row.top);
    // A reference whose bottom is not above the control's bottom changes nothing.
    if (height <= 0) {
        return;
    }
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r = rectOf(c);
        if (r.left >= row.left && r.right <= row.right && r.top >= row.top && r.bottom <= row.bottom) {
            ShowWindow(c, SW_HIDE);
        } else if (r.left <= row.left && r.right >= row.right && r.top <= row.top && r.bottom >= row.bottom) {
            SetWindowPos(c, nullptr, 0, 0, r.right - r.left, r.bottom - r.top - height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (r.top >= row.bottom) {
            SetWindowPos(c, nullptr, r.left, r.top - height, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    RECT dr{};
    GetWindowRect(dialog, &dr);
    SetWindowPos(dialog, nullptr, 0, 0, dr.right - dr.left, dr.bottom - dr.top - height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Points the shell's dialog hooks at these dialogs. The favorite hook takes its arguments in a
// different order from Dialog_AddFavorite and reorders them.
void InstallViewerDialogs() {
    gCustomZoomDialogHook = CustomZoomHook;
    gUpdateDialogHook = UpdateDialogHook;
    gAssociateDialogHook = AssociateDialogHook;
    gAddFavoriteDialogHook = [](const wchar_t* pageLabel, wchar_t** name, HWND parent) {
        return Dialog_AddFavorite(parent, pageLabel, name);
    };
}
