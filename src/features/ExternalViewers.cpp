// External viewers. Command-line templates are split before anything is
// substituted, so a file name can never add or change arguments.
#include "features/ExternalViewers.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/process.h"
#include "win/program_path.h"
#include "win/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Null and empty paths are false; only regular files count, so folders fail.
bool IsExistingFile(const wchar_t* path) {
    struct stat st;
    return path && *path && stat(WideToOsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Utf8Arg(const std::wstring& s) {
    return WideToOsPath(s.c_str());
}

// Starts the program directly with its arguments (no shell); true when it
// started.
bool StartViewer(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::vector<std::string> argv{Utf8Arg(program)};
    for (const auto& a : args) {
        argv.push_back(Utf8Arg(a));
    }
    DWORD err = 0;
    HANDLE h = SpawnProcess(argv[0], false, argv, "", &err);
    if (!h) {
        return false;
    }
    CloseHandle(h);
    return true;
}

void ReplaceAll(std::wstring& s, const std::wstring& what, const std::wstring& with) {
    // The search resumes past the inserted text, so a replacement that contains the pattern is not
    // replaced again.
    for (size_t pos = 0; (pos = s.find(what, pos)) != std::wstring::npos; pos += with.size()) {
        s.replace(pos, what.size(), with);
    }
}

// A registry value naming an existing file, optionally joined with a name.
wchar_t* ExistingFromReg(HKEY root, const wchar_t* key, const wchar_t* value, const wchar_t* join = nullptr) {
    // The returned string belongs to the caller; null when the value is missing or does not name
    // an existing file.
    ScopedFree<wchar_t> s(ReadRegStr(root, key, value));
    if (!s) {
        return nullptr;
    }
    ScopedFree<wchar_t> path(join ? PathJoin(s, join) : text::DupW(s));
    return IsExistingFile(path) ? path.StealData() : nullptr;
}

}  // namespace

bool IsUsableViewerEntry(const ExternalViewerEntry& e, const wchar_t* filePath) {
    // The File menu lists the same entries: one without a program has no
    // item, an empty filter is no filter. Index n must count alike here.
    if (!e.commandLine || SplitCommandLineW(e.commandLine, -1, true).empty()) {
        return false;
    }
    if (!e.filter || !*e.filter || wcscmp(e.filter, L"*") == 0) {
        return true;
    }
    // The filter is matched against the base name only, not the folder.
    return PathMatchFilter(e.filter, PathGetBaseName(filePath));
}

bool OpenWithConfiguredViewer(const std::vector<ExternalViewerEntry>& entries,
                              int n,
                              const wchar_t* filePath,
                              int pageNo,
                              bool diskAccess) {
    // n counts usable entries only, as the menu does.
    if (!diskAccess || !IsExistingFile(filePath) || n < 0) {
        return false;
    }
    int i = 0;
    // Each unusable entry up to n pushes n one further, turning it into an index into entries: for
    // [unusable, A, B] and n = 1, n becomes 2 and B, the second usable entry, is chosen.
    for (; i < (int)entries.size() && i <= n; i++) {
        if (!IsUsableViewerEntry(entries[i], filePath)) {
            n++;
        }
    }
    if (n >= (int)entries.size() || !entries[n].commandLine) {
        return false;
    }
    std::vector<std::wstring> args = SplitCommandLineW(entries[n].commandLine, -1, true);
    if (args.empty() || !IsExistingFile(args[0].c_str())) {
        return false;
    }
    std::wstring program = args[0];
    args.erase(args.begin());
    // A template with only a program gets the file as its single argument.
    if (args.empty()) {
        args.push_back(L"%1");
    }
    bool hasFile = false;
    std::wstring page = std::to_wstring(pageNo);
    // %p is replaced before %1, so a "%p" inside the file name is left as it is.
    for (auto& a : args) {
        ReplaceAll(a, L"%p", page);
        if (a.find(L"%1") != std::wstring::npos) {
            hasFile = true;
            ReplaceAll(a, L"%1", filePath);
        }
    }
    // When no argument names the file, it is appended as the last argument.
    if (!hasFile) {
        args.push_back(filePath);
    }
    return StartViewer(program, args);
}

wchar_t* GetAdobeReaderPath() {
    // Registry entries are tried in order, and the first that names an existing file wins; the
    // caller frees the result.
    wchar_t* p = ExistingFromReg(HKEY_LOCAL_MACHINE,
                                 L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe", nullptr);
    if (!p) {
        p = ExistingFromReg(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Acrobat.exe",
                            nullptr);
    }
    return p;
}

wchar_t* GetFoxitReaderPath() {
    wchar_t* p = ExistingFromReg(
        HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foxit Reader", L"DisplayIcon");
    if (!p) {
        p = ExistingFromReg(HKEY_LOCAL_MACHINE,
                            L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foxit Reader_is1",
                            L"DisplayIcon");
    }
    if (!p) {
        p = ExistingFromReg(HKEY_LOCAL_MACHINE, L"Software\\Foxit Software\\Foxit Reader", L"InstallPath",
                            L"Foxit Reader.exe");
    }
    return p;
}

wchar_t* GetPdfXChangePath() {
    wchar_t* p =
        ExistingFromReg(HKEY_LOCAL_MACHINE, L"Software\\Tracker Software\\PDFViewer", L"InstallPath", L"PDFXCview.exe");
    if (!p) {
        p = ExistingFromReg(HKEY_CURRENT_USER, L"Software\\Tracker Software\\PDFViewer", L"InstallPath",
                            L"PDFXCview.exe");
    }
    return p;
}

namespace {

// An absolute folder of PATH holding name as an executable file.
wchar_t* FindOnPath(const char* name) {
    std::string file = FindProgramOnPath(name);
    // Returns a new wide copy of the found program's path, or null when it is not found.
    return file.empty() ? nullptr : text::DupW(OsPathToWide(file.c_str()).c_str());
}

template <size_t N>
wchar_t* FirstOnPath(const char* const (&names)[N]) {
    // The first name found on PATH wins, in the order of the list.
    for (const char* name : names) {
        if (wchar_t* found = FindOnPath(name)) {
            return found;
        }
    }
    return nullptr;
}

// Each result is newly allocated for the caller to free; null when the viewer is not found.
wchar_t* LocateViewer(BuiltinViewer kind) {
    switch (kind) {
        case BuiltinViewer::Adobe:
            return GetAdobeReaderPath();
        case BuiltinViewer::Foxit:
            return GetFoxitReaderPath();
        case BuiltinViewer::PdfXChange:
            return GetPdfXChangePath();
        case BuiltinViewer::XpsViewer:
            return GetXpsViewerPath();
        case BuiltinViewer::HtmlHelp:
            return GetHtmlHelpPath();
    }
    return nullptr;
}

bool EndsWithNoCase(const wchar_t* s, const wchar_t* suffix) {
    size_t n = wcslen(s), k = wcslen(suffix);
    // Case-insensitive comparison of the last k characters; a suffix longer than s never matches.
    return n >= k && wcscasecmp(s + n - k, suffix) == 0;
}

}  // namespace

wchar_t* GetXpsViewerPath() {
    return FirstOnPath(kXpsViewerPrograms);
}

wchar_t* GetHtmlHelpPath() {
    return FirstOnPath(kHtmlHelpPrograms);
}

std::vector<std::wstring> BuiltinViewerArgs(BuiltinViewer kind,
                                            const wchar_t* path,
                                            int pageNo,
                                            bool docLoaded,
                                            int adobeMajor) {
    std::wstring page = std::to_wstring(pageNo);
    // Page arguments are passed only when a document is loaded, and for the Adobe kind only from
    // major version 6; every other case passes the path alone.
    switch (kind) {
        case BuiltinViewer::Foxit:
            if (docLoaded) {
                return {path, L"-n", page};
            }
            return {path};
        case BuiltinViewer::PdfXChange:
            if (docLoaded) {
                return {L"/A", L"page=" + page, path};
            }
            return {path};
        case BuiltinViewer::Adobe:
            if (docLoaded && adobeMajor >= 6) {
                return {L"/A", L"page=" + page, path};
            }
            return {path};
        default:
            return {path};
    }
}

bool CanViewWithPdfReader(BuiltinViewer kind, int engineKind, const wchar_t* filePath, bool diskAccess) {
    // Only engine kinds 0 and 1 qualify; a null filePath skips the file check here.
    if (engineKind != 0 && engineKind != 1) {
        return false;
    }
    if (!diskAccess || (filePath && !IsExistingFile(filePath))) {
        return false;
    }
    ScopedFree<wchar_t> exe(LocateViewer(kind));
    return exe.Get() != nullptr;
}

bool CanViewWithBuiltinViewer(BuiltinViewer kind, int engineKind, const wchar_t* filePath, bool diskAccess) {
    if (kind != BuiltinViewer::XpsViewer && kind != BuiltinViewer::HtmlHelp) {
        return CanViewWithPdfReader(kind, engineKind, filePath, diskAccess);
    }
    if (!diskAccess || !IsExistingFile(filePath)) {
        return false;
    }
    bool xps = kind == BuiltinViewer::XpsViewer;
    // A nonzero engine kind must be 2 for the XPS viewer, or 8 or 13 for the help viewer; with 0
    // the file extension decides.
    if (engineKind != 0) {
        if (xps ? engineKind != 2 : engineKind != 8 && engineKind != 13) {
            return false;
        }
    } else if (xps ? !EndsWithNoCase(filePath, L".xps") && !EndsWithNoCase(filePath, L".oxps")
                   : !EndsWithNoCase(filePath, L".chm")) {
        return false;
    }
    ScopedFree<wchar_t> exe(LocateViewer(kind));
    return exe.Get() != nullptr;
}

bool OpenWithBuiltinViewer(BuiltinViewer kind,
                           int engineKind,
                           const wchar_t* filePath,
                           int pageNo,
                           bool docLoaded,
                           bool diskAccess) {
    // The path is located a second time after the check because the check releases its own copy.
    if (!filePath || !CanViewWithBuiltinViewer(kind, engineKind, filePath, diskAccess)) {
        return false;
    }
    ScopedFree<wchar_t> exe(LocateViewer(kind));
    if (!exe) {
        return false;
    }
    // Adobe takes the page from version 6.0 on (its version resource).
    int major = kind == BuiltinViewer::Adobe ? (int)(GetFileVersionMajorMinor(exe.Get()) >> 16) : 0;
    return StartViewer(exe.Get(), BuiltinViewerArgs(kind, filePath, pageNo, docLoaded, major));
}
