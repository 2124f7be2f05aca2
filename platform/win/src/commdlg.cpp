// The open and save dialogs: scripted answers under the driver, the layer's
// own simple dialog on a display, and the result layout the callers read.
#include "win/commdlg.h"

#include "commdlg_internal.h"
#include "ctl_common.h"
#include "dialog_internal.h"
#include "driver_internal.h"

#include "win/file.h"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using commdlg::detail::Text;
using ctl::detail::WindowText;

// Per-thread last error read by CommDlgExtendedError; Run resets it to 0 at the start of each
// dialog call.
thread_local DWORD gError = 0;

// An empty path is rejected before the filesystem is touched, and the error_code overload makes a
// failed query read as false instead of throwing.
bool IsDir(const std::wstring& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(WideToOsPath(path.c_str()), ec);
}

// Anything that exists and is not a directory counts as a file, so special files qualify too.
bool IsFile(const std::wstring& path) {
    std::error_code ec;
    if (path.empty()) {
        return false;
    }
    std::string os = WideToOsPath(path.c_str());
    return fs::exists(os, ec) && !fs::is_directory(os, ec);
}

// Paths use '/' only. For example, "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::wstring DirOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos) {
        return L".";
    }
    return slash == 0 ? L"/" : path.substr(0, slash);
}

// Returns the text after the last '/', or the whole string if there is none; "/x/" yields an empty
// name, which Finish reports as a missing file name.
std::wstring NameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// An absolute name replaces dir. Otherwise one '/' is inserted only when needed, so both
// ("/x","a") and ("/x/","a") give "/x/a".
std::wstring Join(const std::wstring& dir, const std::wstring& name) {
    if (!name.empty() && name[0] == L'/') {
        return name;
    }
    return dir.empty() || dir.back() == L'/' ? dir + name : dir + L"/" + name;
}

std::wstring CurrentDir() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    // If the current directory can't be read, the root is returned, so callers always get some
    // path.
    return ec ? std::wstring(L"/") : OsPathToWide(p.c_str());
}

// One entry of lpstrFilter: its display label and its separate patterns.
struct Filter {
    std::wstring label;
    std::vector<std::wstring> patterns;
};

// Parses the double-null-terminated list of label and pattern pairs. For example, "Text\0*.txt;
// *.md\0\0" gives label "Text" with patterns "*.txt" and "*.md"; leading spaces are trimmed and
// empty pieces are dropped.
std::vector<Filter> Filters(LPCWSTR text) {
    std::vector<Filter> out;
    while (text && *text) {
        Filter f;
        f.label = text;
        text += f.label.size() + 1;
        std::wstring patterns = *text ? text : L"*.*";
        // The pointer only advances past a real pattern string. When the label was the last item,
        // text stays on the final terminator and the loop ends, and the label gets "*.*".
        if (*text) {
            text += patterns.size() + 1;
        }
        size_t start = 0;
        for (;;) {
            size_t semi = patterns.find(L';', start);
            std::wstring p = patterns.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
            while (!p.empty() && p.front() == L' ') {
                p.erase(p.begin());
            }
            if (!p.empty()) {
                f.patterns.push_back(p);
            }
            if (semi == std::wstring::npos) {
                break;
            }
            start = semi + 1;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Windows' patterns: '*' and '?', ignoring case; "*.*" matches names
// without a dot too.
bool Match(const wchar_t* p, const wchar_t* s) {
    if (std::wcscmp(p, L"*.*") == 0) {
        return true;
    }
    // Each '*' tries every remaining suffix of s, shortest skip first, and recurses on the rest of
    // the pattern. For example, "*.txt" against "a.txt" fails at "a.txt" and then succeeds at
    // ".txt".
    for (; *p; p++, s++) {
        if (*p == L'*') {
            for (const wchar_t* t = s;; t++) {
                if (Match(p + 1, t)) {
                    return true;
                }
                if (!*t) {
                    return false;
                }
            }
        }
        // '?' matches any one character but never the end of the name; other characters are
        // compared after towlower.
        if (!*s || (*p != L'?' && std::towlower((wint_t)*p) != std::towlower((wint_t)*s))) {
            return false;
        }
    }
    // A match also requires that the name is used up when the pattern ends.
    return !*s;
}

const Filter* CurrentFilter(const std::vector<Filter>& filters, const OPENFILENAMEW* ofn) {
    if (filters.empty()) {
        return nullptr;
    }
    // nFilterIndex is 1-based, and 0 is taken as the first filter. An index past the end is
    // clamped to the last filter, so 5 with three filters picks the third.
    DWORD i = ofn->nFilterIndex ? ofn->nFilterIndex - 1 : 0;
    return &filters[std::min<size_t>(i, filters.size() - 1)];
}

// A name without an extension takes the current filter's first concrete
// extension, else lpstrDefExt (only when a default extension is asked for).
std::wstring WithDefaultExtension(const OPENFILENAMEW* ofn, const std::wstring& path) {
    if (!ofn->lpstrDefExt) {
        return path;
    }
    std::wstring name = NameOf(path);
    if (name.find(L'.') != std::wstring::npos || name.empty()) {
        return path;
    }
    std::wstring ext = ofn->lpstrDefExt;
    std::vector<Filter> filters = Filters(ofn->lpstrFilter);
    if (const Filter* f = CurrentFilter(filters, ofn)) {
        if (!f->patterns.empty()) {
            const std::wstring& p = f->patterns.front();
            // Only a pattern like "*.ext" with no further wildcards counts. So "*.txt" gives
            // "txt", while "*.*" or "*.t?t" keeps lpstrDefExt.
            if (p.size() > 2 && p.compare(0, 2, L"*.") == 0 && p.find_first_of(L"*?", 2) == std::wstring::npos) {
                ext = p.substr(2);
            }
        }
    }
    // Leading dots are stripped, so ".txt" and "txt" both turn "a" into "a.txt". An empty
    // extension leaves the path unchanged.
    while (!ext.empty() && ext.front() == L'.') {
        ext.erase(ext.begin());
    }
    return ext.empty() ? path : path + L"." + ext;
}

void Notice(HWND owner, const std::wstring& text, const OPENFILENAMEW* ofn) {
    MessageBoxW(owner, text.c_str(), ofn->lpstrTitle ? ofn->lpstrTitle : Text(L"File"), MB_OK | MB_ICONWARNING);
}

// Done means the result was written. Retry means the user was warned and may choose again. Failed
// means the result could not be stored and gError says why.
enum class Outcome { Done, Retry, Failed };

// Checks the chosen paths as the dialog does and writes the result.
Outcome Finish(OPENFILENAMEW* ofn, HWND owner, std::vector<std::wstring> paths, bool save, const std::wstring& base) {
    // Relative names are made absolute against base first, so every later check and the output use
    // full paths.
    for (std::wstring& p : paths) {
        p = Join(base, p);
    }
    if (paths.size() == 1) {
        // The default extension is added only to a single path, and before the existence checks,
        // so OFN_FILEMUSTEXIST tests the extended name.
        paths[0] = WithDefaultExtension(ofn, paths[0]);
    }
    // Several files must share one folder, because the list output states the folder once followed
    // by bare names.
    if (paths.size() > 1) {
        std::wstring dir = DirOf(paths[0]);
        for (const std::wstring& p : paths) {
            if (DirOf(p) != dir) {
                Notice(owner, Text(L"The selected files are not in one folder."), ofn);
                return Outcome::Retry;
            }
        }
    }
    for (const std::wstring& p : paths) {
        if (NameOf(p).empty()) {
            Notice(owner, Text(L"Please enter a file name."), ofn);
            return Outcome::Retry;
        }
        // Either existence flag requires the containing folder to exist.
        if ((ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsDir(DirOf(p))) {
            Notice(owner, Text(L"%1\r\nPath does not exist.\r\nCheck the path and try again.", DirOf(p)), ofn);
            return Outcome::Retry;
        }
        if ((ofn->Flags & OFN_FILEMUSTEXIST) && !IsFile(p)) {
            Notice(owner, Text(L"%1\r\nFile not found.\r\nCheck the file name and try again.", p), ofn);
            return Outcome::Retry;
        }
        if (save && IsDir(p)) {
            Notice(owner, Text(L"%1\r\nThis is a folder; choose a file name.", p), ofn);
            return Outcome::Retry;
        }
    }
    // Only the first path is checked for overwrite, and any answer except Yes returns Retry,
    // leaving the choice open.
    if (save && (ofn->Flags & OFN_OVERWRITEPROMPT) && IsFile(paths[0])) {
        std::wstring q = Text(L"%1 already exists.\r\nDo you want to replace it?", NameOf(paths[0]));
        if (MessageBoxW(owner, q.c_str(), Text(L"Confirm Save As"), MB_YESNO | MB_ICONWARNING) != IDYES) {
            return Outcome::Retry;
        }
    }
    // A single path is written as the full path plus two nulls, so "/d/a.txt" gets offset 3 and
    // extension 5. A list is written as the folder, a null, each name with its null, then a final
    // null, so folder "/d" gives offset 3.
    std::wstring out;
    WORD offset, extension = 0;
    if (paths.size() == 1) {
        out = paths[0];
        size_t slash = out.find_last_of(L'/');
        offset = (WORD)(slash == std::wstring::npos ? 0 : slash + 1);
        size_t dot = out.find_last_of(L'.');
        // A dot in the folder part, or one that starts the name, gives no extension; for example
        // "/d.x/a" and "/d/.rc" both leave it at 0.
        if (dot != std::wstring::npos && dot > offset) {
            extension = (WORD)(dot + 1);
        }
        out.push_back(L'\0');
        out.push_back(L'\0');
    } else {
        out = DirOf(paths[0]);
        out.push_back(L'\0');
        offset = (WORD)out.size();
        for (const std::wstring& p : paths) {
            out += NameOf(p);
            out.push_back(L'\0');
        }
        out.push_back(L'\0');
    }
    // The single path needs one terminator, the list two.
    size_t need = paths.size() == 1 ? out.size() - 1 : out.size();
    // If lpstrFile is too small, its first character receives the needed length, capped at 0xFFFF,
    // and the call fails with FNERR_BUFFERTOOSMALL. For example, "/d/a" needs 5, so nMaxFile 4
    // fails and writes 5.
    if (!ofn->lpstrFile || ofn->nMaxFile < need) {
        if (ofn->lpstrFile && ofn->nMaxFile >= 1) {
            ofn->lpstrFile[0] = (WCHAR)std::min<size_t>(need, 0xFFFF);  // the size it would take
        }
        gError = FNERR_BUFFERTOOSMALL;
        return Outcome::Failed;
    }
    std::copy(out.begin(), out.begin() + (ptrdiff_t)need, ofn->lpstrFile);
    ofn->nFileOffset = offset;
    ofn->nFileExtension = extension;
    // The bare name goes to lpstrFileTitle only for a single selection. It is cut to
    // nMaxFileTitle-1 characters and always null-terminated.
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0 && paths.size() == 1) {
        std::wstring title = NameOf(paths[0]);
        size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::copy(title.begin(), title.begin() + (ptrdiff_t)n, ofn->lpstrFileTitle);
        ofn->lpstrFileTitle[n] = 0;
    }
    return Outcome::Done;
}

// The start folder is chosen in this order: lpstrFile if it is a folder, then lpstrFile's folder
// when it contains '/', then lpstrInitialDir, then the current directory.
std::wstring StartFolder(const OPENFILENAMEW* ofn) {
    if (ofn->lpstrFile && ofn->lpstrFile[0]) {
        std::wstring initial = ofn->lpstrFile;
        if (IsDir(initial)) {
            return initial;
        }
        if (initial.find(L'/') != std::wstring::npos && IsDir(DirOf(initial))) {
            return DirOf(initial);
        }
    }
    if (ofn->lpstrInitialDir && IsDir(ofn->lpstrInitialDir)) {
        return ofn->lpstrInitialDir;
    }
    return CurrentDir();
}

// The dialog on a display.

enum : int { kFolder = 1101, kList = 1102, kName = 1103, kType = 1104, kUp = 1105 };
// Returned through EndDialog when there is no display, and kept apart from IDOK, IDCANCEL and the
// -1 failure value.
constexpr INT_PTR kNotShown = -2;

// Per-dialog state, passed in as the WM_INITDIALOG parameter and kept in DWLP_USER. entries
// follows the list box order, so a list index is also an index into entries.
struct Session {
    OPENFILENAMEW* ofn;
    bool save;
    std::wstring folder;
    std::vector<Filter> filters;
    std::vector<std::wstring> entries;  // names; folders end with '/'
};

// Lists the folder again. Dot-names are skipped unless OFN_FORCESHOWHIDDEN is set, folders are
// always shown, and files appear only if they match the selected filter. Folders come first, and
// each group is sorted ignoring case.
void Fill(HWND dlg, Session* s) {
    s->entries.clear();
    std::vector<std::wstring> dirs, files;
    std::error_code ec;
    // The combo's selection drives filtering, not nFilterIndex; with no selection (CB_ERR), every
    // file is shown.
    int filterIndex = (int)SendDlgItemMessageW(dlg, kType, CB_GETCURSEL, 0, 0);
    const Filter* f = filterIndex >= 0 && filterIndex < (int)s->filters.size() ? &s->filters[(size_t)filterIndex] : nullptr;
    // A read error ends the listing quietly, keeping whatever entries were already gathered.
    for (fs::directory_iterator it(WideToOsPath(s->folder.c_str()), ec), end; !ec && it != end; it.increment(ec)) {
        std::wstring name = OsPathToWide(it->path().filename().c_str());
        if (name.empty() || (name[0] == L'.' && !(s->ofn->Flags & OFN_FORCESHOWHIDDEN))) {
            continue;
        }
        std::error_code e2;
        if (it->is_directory(e2)) {
            dirs.push_back(name + L"/");
            continue;
        }
        // No filter, or a filter without patterns, shows every file.
        bool match = !f || f->patterns.empty();
        for (size_t i = 0; f && !match && i < f->patterns.size(); i++) {
            match = Match(f->patterns[i].c_str(), name.c_str());
        }
        if (match) {
            files.push_back(name);
        }
    }
    auto byName = [](const std::wstring& a, const std::wstring& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return std::towlower((wint_t)x) < std::towlower((wint_t)y);
        });
    };
    std::sort(dirs.begin(), dirs.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    s->entries = dirs;
    s->entries.insert(s->entries.end(), files.begin(), files.end());
    HWND list = GetDlgItem(dlg, kList);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& e : s->entries) {
        SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)e.c_str());
    }
    SetDlgItemTextW(dlg, kFolder, s->folder.c_str());
}

void GoTo(HWND dlg, Session* s, const std::wstring& folder) {
    std::error_code ec;
    // The path is normalized where possible, which resolves "." and ".." parts. A target that is
    // not a folder is reported, and the current folder is kept.
    fs::path p = fs::weakly_canonical(WideToOsPath(folder.c_str()), ec);
    std::wstring to = ec ? folder : OsPathToWide(p.c_str());
    if (!IsDir(to)) {
        Notice(dlg, Text(L"%1\r\nPath does not exist.", to), s->ofn);
        return;
    }
    s->folder = to;
    Fill(dlg, s);
}

// The names typed: one, or several in quotes.
std::vector<std::wstring> TypedNames(const std::wstring& text) {
    std::vector<std::wstring> names;
    // Without quotes, the whole text is one name with trailing spaces cut. With quotes, each
    // non-empty quoted run is a name, so "a" "b" gives a and b; text outside quotes and an
    // unmatched quote are ignored.
    if (text.find(L'"') == std::wstring::npos) {
        std::wstring t = text;
        while (!t.empty() && t.back() == L' ') {
            t.pop_back();
        }
        if (!t.empty()) {
            names.push_back(t);
        }
        return names;
    }
    size_t i = 0;
    while ((i = text.find(L'"', i)) != std::wstring::npos) {
        size_t j = text.find(L'"', i + 1);
        if (j == std::wstring::npos) {
            break;
        }
        if (j > i + 1) {
            names.push_back(text.substr(i + 1, j - i - 1));
        }
        i = j + 1;
    }
    return names;
}

// Enter in the folder box navigates there, and a single typed folder name is entered. Otherwise
// the chosen type is stored as a 1-based nFilterIndex, and Finish decides: Done closes with IDOK,
// Failed closes with IDCANCEL, and Retry leaves the dialog open.
void Accept(HWND dlg, Session* s) {
    if (GetFocus() == GetDlgItem(dlg, kFolder)) {
        GoTo(dlg, s, WindowText(GetDlgItem(dlg, kFolder)));
        return;
    }
    std::vector<std::wstring> names = TypedNames(WindowText(GetDlgItem(dlg, kName)));
    if (names.size() == 1 && IsDir(Join(s->folder, names[0]))) {
        GoTo(dlg, s, Join(s->folder, names[0]));
        SetDlgItemTextW(dlg, kName, L"");
        return;
    }
    if (names.empty()) {
        return;
    }
    if (names.size() > 1 && !(s->ofn->Flags & OFN_ALLOWMULTISELECT)) {
        Notice(dlg, Text(L"Choose one file."), s->ofn);
        return;
    }
    int typeIndex = (int)SendDlgItemMessageW(dlg, kType, CB_GETCURSEL, 0, 0);
    if (typeIndex >= 0) {
        s->ofn->nFilterIndex = (DWORD)typeIndex + 1;
    }
    Outcome o = Finish(s->ofn, dlg, names, s->save, s->folder);
    if (o == Outcome::Done) {
        EndDialog(dlg, IDOK);
    } else if (o == Outcome::Failed) {
        EndDialog(dlg, IDCANCEL);
    }
}

INT_PTR FileProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // This value is null until WM_INITDIALOG stores the session pointer taken from lParam.
    auto* s = reinterpret_cast<Session*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<Session*>(lParam);
            SetWindowLongPtrW(dlg, DWLP_USER, (LONG_PTR)s);
            for (const Filter& f : s->filters) {
                SendDlgItemMessageW(dlg, kType, CB_ADDSTRING, 0, (LPARAM)f.label.c_str());
            }
            if (!s->filters.empty()) {
                DWORD i = s->ofn->nFilterIndex ? s->ofn->nFilterIndex - 1 : 0;
                SendDlgItemMessageW(dlg, kType, CB_SETCURSEL, std::min<size_t>(i, s->filters.size() - 1), 0);
            }
            // The folder and list are filled before the display check, and a dialog with no
            // display ends with kNotShown, which Run treats as cancelled.
            s->folder = StartFolder(s->ofn);
            Fill(dlg, s);
            if (s->ofn->lpstrFile && s->ofn->lpstrFile[0] && !IsDir(s->ofn->lpstrFile)) {
                SetDlgItemTextW(dlg, kName, NameOf(s->ofn->lpstrFile).c_str());
            }
            if (!ctl::detail::ShownOnDisplay(dlg)) {
                EndDialog(dlg, kNotShown);
                return FALSE;
            }
            HWND name = GetDlgItem(dlg, kName);
            SetFocus(name);
            // The whole name is selected, so typing replaces it.
            SendMessageW(name, EM_SETSEL, 0, -1);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    Accept(dlg, s);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dlg, IDCANCEL);
                    return TRUE;
                case kUp:
                    GoTo(dlg, s, DirOf(s->folder));
                    return TRUE;
                case kType:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        Fill(dlg, s);
                    }
                    return TRUE;
                case kList: {
                    HWND list = GetDlgItem(dlg, kList);
                    if (HIWORD(wParam) == LBN_SELCHANGE) {
                        std::vector<std::wstring> chosen;
                        for (int i = 0; i < (int)s->entries.size(); i++) {
                            // With multiselect, every selected row counts; otherwise only the
                            // current row counts. Folder rows are never copied into the name box.
                            bool sel = (s->ofn->Flags & OFN_ALLOWMULTISELECT)
                                           ? SendMessageW(list, LB_GETSEL, (WPARAM)i, 0) > 0
                                           : SendMessageW(list, LB_GETCURSEL, 0, 0) == i;
                            if (sel && s->entries[(size_t)i].back() != L'/') {
                                chosen.push_back(s->entries[(size_t)i]);
                            }
                        }
                        std::wstring text;
                        // One file is shown bare, and several are shown as space-separated quoted
                        // names so that TypedNames splits them back.
                        if (chosen.size() == 1) {
                            text = chosen[0];
                        } else {
                            for (const std::wstring& c : chosen) {
                                text += (text.empty() ? L"\"" : L" \"") + c + L"\"";
                            }
                        }
                        if (!chosen.empty()) {
                            SetDlgItemTextW(dlg, kName, text.c_str());
                        }
                    } else if (HIWORD(wParam) == LBN_DBLCLK) {
                        // A double-click uses the caret row under multiselect and the current
                        // selection otherwise. A folder is opened; a file is put into the name box
                        // and accepted at once, and focus moves there first so Accept doesn't take
                        // the folder-box path.
                        int i = (int)SendMessageW(list, LB_GETCARETINDEX, 0, 0);
                        if (!(s->ofn->Flags & OFN_ALLOWMULTISELECT)) {
                            i = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);
                        }
                        if (i >= 0 && i < (int)s->entries.size()) {
                            const std::wstring& e = s->entries[(size_t)i];
                            if (e.back() == L'/') {
                                GoTo(dlg, s, Join(s->folder, e.substr(0, e.size() - 1)));
                            } else {
                                SetDlgItemTextW(dlg, kName, e.c_str());
                                SetFocus(GetDlgItem(dlg, kName));
                                Accept(dlg, s);
                            }
                        }
                    }
                    return TRUE;
                }
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

INT_PTR ShowDialog(OPENFILENAMEW* ofn, bool save, bool forScript) {
    // The session lives in this frame, which stays valid for the whole modal loop that reaches it
    // through DWLP_USER.
    Session s{ofn, save, {}, Filters(ofn->lpstrFilter), {}};
    std::wstring title = ofn->lpstrTitle ? ofn->lpstrTitle : Text(save ? L"Save As" : L"Open");
    // The template is built in memory in dialog units and then run modally, through ModalForScript
    // when a driver script asked to see the dialog.
    dlg::detail::TemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 300, 200,
                                  title, 9, L"MS Shell Dlg");
    t.Add(L"Static", Text(L"Look in:"), -1, SS_LEFT, 7, 9, 40, 8);
    t.Add(L"Edit", L"", kFolder, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 50, 7, 206, 12);
    t.Add(L"Button", Text(L"Up"), kUp, WS_TABSTOP, 260, 6, 33, 14);
    DWORD listStyle = WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
    if (ofn->Flags & OFN_ALLOWMULTISELECT) {
        listStyle |= LBS_EXTENDEDSEL;
    }
    t.Add(L"ListBox", L"", kList, listStyle, 7, 24, 286, 118);
    t.Add(L"Static", Text(L"File name:"), -1, SS_LEFT, 7, 149, 50, 8);
    t.Add(L"Edit", L"", kName, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 147, 176, 12);
    t.Add(L"Static", Text(save ? L"Save as type:" : L"Files of type:"), -1, SS_LEFT, 7, 166, 50, 8);
    t.Add(L"ComboBox", L"", kType, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 60, 164, 176, 80);
    t.Add(L"Button", Text(save ? L"&Save" : L"&Open"), IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 243, 146, 50, 14);
    t.Add(L"Button", Text(L"Cancel"), IDCANCEL, WS_TABSTOP, 243, 163, 50, 14);
    if (forScript) {
        return dlg::detail::ModalForScript(t.Get(), ofn->hwndOwner, FileProc, (LPARAM)&s);
    }
    return DialogBoxIndirectParamW(nullptr, t.Get(), ofn->hwndOwner, FileProc, (LPARAM)&s);
}

BOOL Run(OPENFILENAMEW* ofn, bool save) {
    gError = 0;
    // Any struct at least as large as the part before pvReserved is accepted.
    if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEW, pvReserved)) {
        gError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        gError = CDERR_INITIALIZATION;
        return FALSE;
    }
    bool forScript = false;
    // Under an active driver, scripted answers are taken in a loop. No answer or a cancel fails,
    // while show opens the dialog for the script. Otherwise the files, or the answer's text as one
    // path, go through Finish against lpstrInitialDir or the current directory.
    if (drv::Active()) {
        drv::Prompt kind = save ? drv::Prompt::SaveFile : drv::Prompt::OpenFile;
        std::wstring title = ofn->lpstrTitle ? ofn->lpstrTitle : L"";
        for (;;) {
            std::optional<drv::Answer> answer = drv::TakeAnswerFor(kind, 0, title);
            if (!answer || answer->cancel) {
                return FALSE;
            }
            if (answer->show) {
                forScript = true;
                break;
            }
            std::vector<std::wstring> paths = answer->files.empty() ? std::vector<std::wstring>{answer->text}
                                                                     : answer->files;
            // Several paths are recorded as a driver failure when saving or when
            // OFN_ALLOWMULTISELECT is absent.
            if (paths.size() > 1 && (save || !(ofn->Flags & OFN_ALLOWMULTISELECT))) {
                drv::detail::RecordFailure("the file dialog takes one file, the answer gave " +
                                           std::to_string(paths.size()));
                return FALSE;
            }
            std::wstring base = ofn->lpstrInitialDir && *ofn->lpstrInitialDir ? ofn->lpstrInitialDir : CurrentDir();
            switch (Finish(ofn, ofn->hwndOwner, paths, save, base)) {
                case Outcome::Done:
                    return TRUE;
                case Outcome::Failed:
                    return FALSE;
                case Outcome::Retry:
                    break;  // the dialog stays: the next answer is taken
            }
        }
    }
    INT_PTR r = ShowDialog(ofn, save, forScript);
    if (r == kNotShown || r == -1) {
        // Nobody to ask: the dialog is cancelled.
        drv::detail::Log(std::string(save ? "save" : "open") + " dialog with no display: cancelled");
        return FALSE;
    }
    // Only IDOK counts as success; IDCANCEL, including a Failed Finish, returns FALSE with gError
    // as it was set.
    return r == IDOK;
}

}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
    return Run(ofn, false);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
    return Run(ofn, true);
}

// Reads the calling thread's value, so it reports on the last dialog call made on that thread.
DWORD CommDlgExtendedError() {
    return gError;
}

namespace commdlg::detail {

// Sets the same per-thread value that CommDlgExtendedError reports.
void SetExtendedError(DWORD error) {
    gError = error;
}

}  // namespace commdlg::detail
