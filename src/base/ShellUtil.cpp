// Shell launching, processes, and shortcuts as desktop entries.

#include "base/ShellUtil.h"
#include "win/crt.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/TextOps.h"

#include "win/heap.h"
#include "win/ole.h"
#include "win/process.h"
#include "win/window.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>

const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// The group header that Load watches for and Save writes as the first line; other groups in a
// loaded file are skipped.
const char kDesktopEntryGroup[] = "[Desktop Entry]";

// Characters that make the desktop read an Exec argument as something other
// than plain text unless it is quoted.
bool IsReservedInExec(char c) {
    // The c != 0 test is needed because strchr also finds the terminating zero, which would
    // otherwise count as reserved. Any argument holding one of these characters is wrapped in
    // double quotes by DesktopExecLine.
    return c != 0 && strchr(" \t\n\r\"'\\><~|&;$*?#`()", c) != nullptr;
}

// What a value can carry: UTF-8 without control characters, except the
// three that have escapes.
bool IsCarriable(const std::string& s) {
    // A zero byte is below 0x20, so strings with embedded zeros are rejected here before the UTF-8
    // check.
    for (unsigned char c : s) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            return false;
        }
    }
    const char* cursor = s.data();
    return text::IsValidUtf8(&cursor, s.data() + s.size());
}

// The escapes of a string value. Blanks at either end would be taken for
// the blanks around "=" or at the end of the line, so they are escaped.
std::string EscapeValue(const std::string& s) {
    // Only spaces count as blanks here, because tabs are always escaped as "\t" anyway. For "  a b
    // " first is 2 and last is 4, so the result is "\s\sa b\s". When the string is all spaces,
    // first is npos and every space becomes "\s".
    size_t first = s.find_first_not_of(' ');
    size_t last = s.find_last_not_of(' ');
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == ' ' && (first == std::string::npos || i < first || i > last)) {
            out += "\\s";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Unknown escapes stay as they are written.
std::string UnescapeValue(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A backslash that is the last character has nothing to escape, so it is copied as is.
        // Unknown escapes keep both characters: "\x" stays "\x", and "\s" becomes a space.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char next = s[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += next;
                break;
        }
    }
    return out;
}

bool IsFieldCode(const std::string& arg) {
    // The arg[1] != 0 test stops strchr from matching the terminator. Only a whole two-character
    // argument is a field code, so "%%f", which DesktopExecLine writes for a literal "%f", never
    // matches.
    return arg.size() == 2 && arg[0] == '%' && arg[1] != 0 && strchr("fFuUdDnNickvm", arg[1]) != nullptr;
}

int HexValue(char c) {
    return win_hexvalue((unsigned char)c);
}

// The local path of a file: URL ("file:///p" or "file://localhost/p"),
// percent-decoded; empty for any other URL.
std::string PathOfFileUrl(const std::string& url) {
    std::string rest;
    if (url.compare(0, 8, "file:///") == 0) {
        rest = url.substr(7);
    } else if (url.compare(0, 17, "file://localhost/") == 0) {
        rest = url.substr(16);
    } else {
        return std::string();
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            path += (char)(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::string TrimBlanks(const std::string& s) {
    // Trims only spaces and tabs, not line ends. Load strips those itself before calling this.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A COM object that keeps one shortcut in memory. Setters fill the fields, Load replaces them from
// a desktop entry file, and Save writes them back out. refs starts at 1 for the creator's
// reference, and the last Release deletes the object.
class ShellLink final : public IShellLinkW, public IPersistFile {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        // The same object answers for both interfaces. IUnknown is returned through the
        // IShellLinkW base so that every query for it gives the same pointer.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW) {
            *ppv = static_cast<IShellLinkW*>(this);
        } else if (riid == IID_IPersistFile) {
            *ppv = static_cast<IPersistFile*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        ULONG left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* findData, DWORD flags) override {
        if (!file || cch <= 0) {
            return E_INVALIDARG;
        }
        if (findData) {
            memset(findData, 0, sizeof(*findData));
        }
        // The path needs size() + 1 characters with its terminator. For a 10-character path, cch
        // must be at least 11. When it does not fit, the buffer gets an empty string rather than a
        // cut path.
        if ((size_t)cch <= path.size()) {
            file[0] = 0;
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        wmemcpy(file, path.c_str(), path.size() + 1);
        // S_FALSE for an empty target lets ResolveShortcut, which accepts only S_OK, tell "no
        // target" apart from success.
        return path.empty() ? S_FALSE : S_OK;
    }
    HRESULT SetPath(LPCWSTR file) override { return Set(&path, file); }
    HRESULT SetArguments(LPCWSTR line) override {
        if (!line) {
            return E_INVALIDARG;
        }
        // Replaces the whole argument list with what SplitCommandLineW gives for the line;
        // arguments set earlier are not kept.
        args = SplitCommandLineW(line);
        return S_OK;
    }
    HRESULT SetWorkingDirectory(LPCWSTR dir) override { return Set(&workingDir, dir); }
    HRESULT SetDescription(LPCWSTR text) override { return Set(&description, text); }
    HRESULT SetIconLocation(LPCWSTR file, int index) override {
        iconIndex = index;
        return Set(&iconFile, file);
    }
    HRESULT Resolve(HWND hwnd, DWORD flags) override { return S_OK; }

    HRESULT Load(LPCWSTR file, DWORD mode) override {
        if (!file) {
            return E_INVALIDARG;
        }
        size_t size = 0;
        ScopedFree<char> data(FileReadAll(file, &size));
        if (!data) {
            DWORD err = GetLastError();
            return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
        }
        std::string type, exec, url, dir, comment;
        bool inEntry = false;
        bool sawEntry = false;
        std::string all(data.Get(), size);
        size_t pos = 0;
        // Splits the file at line feeds and drops a trailing CR, so both LF and CRLF files are
        // read. Blank lines and "#" comments are skipped. When a key appears twice, the later
        // value wins.
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos) {
                end = all.size();
            }
            std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string trimmed = TrimBlanks(line);
            if (trimmed.empty() || trimmed[0] == '#') {
                continue;
            }
            if (trimmed[0] == '[') {
                // Entering any other group turns reading off until the next [Desktop Entry]
                // header. sawEntry records whether the group appeared at all, so a file without it
                // fails even when it has keys.
                inEntry = trimmed == kDesktopEntryGroup;
                sawEntry = sawEntry || inEntry;
                continue;
            }
            size_t eq = trimmed.find('=');
            if (!inEntry || eq == std::string::npos) {
                continue;
            }
            std::string key = TrimBlanks(trimmed.substr(0, eq));
            std::string value = TrimBlanks(trimmed.substr(eq + 1));
            if (key == "Type") {
                type = UnescapeValue(value);
            } else if (key == "Exec") {
                // Exec is kept with its value escapes still in place, because DesktopExecArgs
                // undoes them itself before it splits the line.
                exec = value;
            } else if (key == "URL") {
                url = UnescapeValue(value);
            } else if (key == "Path") {
                dir = UnescapeValue(value);
            } else if (key == "Comment") {
                comment = UnescapeValue(value);
            }
        }
        if (!sawEntry) {
            return E_FAIL;
        }
        std::wstring newPath;
        std::vector<std::wstring> newArgs;
        // The result is built in locals and copied into the fields only after every check has
        // passed. A failing Load therefore leaves the object's previous state untouched.
        if (type == "Application") {
            std::vector<std::string> argv;
            if (!DesktopExecArgs(exec, &argv) || argv.empty()) {
                return E_FAIL;
            }
            newPath = OsPathToWide(argv[0].c_str());
            for (size_t i = 1; i < argv.size(); i++) {
                newArgs.push_back(OsPathToWide(argv[i].c_str()));
            }
        } else if (type == "Link") {
            // A Link entry whose URL is not a file: URL gives an empty path. GetPath then reports
            // S_FALSE.
            newPath = OsPathToWide(PathOfFileUrl(url).c_str());
        } else {
            return E_FAIL;
        }
        path = newPath;
        args = newArgs;
        workingDir = OsPathToWide(dir.c_str());
        description = OsPathToWide(comment.c_str());
        // The icon is not read from the file, so an earlier SetIconLocation is cleared.
        // currentFile is what a later Save(null) writes to.
        iconFile.clear();
        iconIndex = 0;
        currentFile = file;
        return S_OK;
    }

    HRESULT Save(LPCWSTR file, BOOL remember) override {
        std::wstring target = file ? std::wstring(file) : currentFile;
        // A null file falls back to the last loaded or remembered file. A shortcut without a
        // target cannot become an Exec line, so it is refused.
        if (target.empty() || path.empty()) {
            return E_INVALIDARG;
        }
        std::vector<std::string> argv;
        argv.push_back(WideToOsPath(path.c_str()));
        for (const std::wstring& a : args) {
            argv.push_back(WideToOsPath(a.c_str()));
        }
        std::string exec;
        if (!DesktopExecLine(argv, &exec)) {
            return E_INVALIDARG;
        }
        // The name shown for the entry: the shortcut's own file name.
        const wchar_t* base = PathGetBaseName(target.c_str());
        // The name runs from the base name up to its extension, so "Editor.desktop" gives
        // "Editor". If that leaves nothing, for example for a name that is only an extension, the
        // whole base name is used.
        std::wstring name(base, PathGetExt(base));
        if (name.empty()) {
            name = base;
        }
        std::string nameText = WideToOsPath(name.c_str());
        std::string comment = WideToOsPath(description.c_str());
        std::string dir = WideToOsPath(workingDir.c_str());
        if (!IsCarriable(nameText) || !IsCarriable(comment) || !IsCarriable(dir)) {
            return E_INVALIDARG;
        }
        // Entries are always written as Type=Application with LF line ends. Comment and Path are
        // written only when non-empty, and the Exec line from DesktopExecLine already carries its
        // value escapes.
        std::string content =
            std::string(kDesktopEntryGroup) + "\nType=Application\nName=" + EscapeValue(nameText) + "\n";
        if (!comment.empty()) {
            content += "Comment=" + EscapeValue(comment) + "\n";
        }
        content += "Exec=" + exec + "\n";
        if (!dir.empty()) {
            content += "Path=" + EscapeValue(dir) + "\n";
        }
        if (!FileWriteAll(target.c_str(), content.data(), content.size())) {
            return E_FAIL;
        }
        // Without remember, a save to another file leaves currentFile pointing at the old one.
        if (remember) {
            currentFile = target;
        }
        return S_OK;
    }

  private:
    // A null value fails and leaves the field unchanged. An empty string is accepted.
    static HRESULT Set(std::wstring* field, LPCWSTR value) {
        if (!value) {
            return E_INVALIDARG;
        }
        *field = value;
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    std::wstring path;
    std::vector<std::wstring> args;
    std::wstring workingDir;
    std::wstring description;
    std::wstring iconFile;
    int iconIndex = 0;
    std::wstring currentFile;
};

HRESULT CreateShellLinkObject(REFIID riid, void** ppv) {
    // The new object holds one reference. QueryInterface adds a second on success, and the Release
    // drops the first, so the caller ends with the only reference. On failure the object is
    // deleted.
    ShellLink* link = new (std::nothrow) ShellLink();
    if (!link) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = link->QueryInterface(riid, ppv);
    static_cast<IShellLinkW*>(link)->Release();
    return hr;
}

void RegisterShellLinkClass() {
    // The function-local static runs the registration once, even with concurrent callers, so later
    // calls do nothing.
    static const bool registered = (RegisterComClass(CLSID_ShellLink, CreateShellLinkObject), true);
    (void)registered;
}

}  // namespace

bool ShellLaunch(const wchar_t* file, const wchar_t* params, const wchar_t* verb) {
    if (!file) {
        return false;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // SEE_MASK_FLAG_NO_UI keeps ShellExecuteExW from showing error dialogs. A failure only shows
    // as the false return.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = params;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) == TRUE;
}

HANDLE StartProcess(const wchar_t* cmdLine, const wchar_t* workingDir) {
    if (!cmdLine) {
        return nullptr;
    }
    // CreateProcessW may write into its command line buffer, so it gets a private copy, never the
    // caller's string.
    ScopedFree<wchar_t> line(text::DupW(cmdLine));
    if (!line) {
        return nullptr;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, workingDir, &si, &pi)) {
        return nullptr;
    }
    // Only the process handle is handed out, so the thread handle is closed here.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

bool CreateShellLinkInstance(IShellLinkW** link, REFCLSID clsid) {
    // Requiring *link to be null keeps an object the caller already holds from being overwritten.
    // The class is registered before CoCreateInstance so that CLSID_ShellLink can be created.
    if (!link || *link) {
        return false;
    }
    RegisterShellLinkClass();
    void* p = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IShellLinkW, &p);
    if (FAILED(hr) || !p) {
        return false;
    }
    *link = static_cast<IShellLinkW*>(p);
    return true;
}

IPersistFile* QueryPersistFile(IUnknown* object) {
    if (!object) {
        return nullptr;
    }
    void* p = nullptr;
    if (FAILED(object->QueryInterface(IID_IPersistFile, &p))) {
        return nullptr;
    }
    return static_cast<IPersistFile*>(p);
}

wchar_t* ResolveShortcut(const wchar_t* shortcutPath) {
    if (!shortcutPath) {
        return nullptr;
    }
    IShellLinkW* link = nullptr;
    if (!CreateShellLinkInstance(&link, CLSID_ShellLink)) {
        return nullptr;
    }
    wchar_t* result = nullptr;
    // Each step runs only if the one before succeeded. The persist interface and the link are
    // released on every path, so no reference leaks on failure.
    if (IPersistFile* file = QueryPersistFile(link)) {
        if (SUCCEEDED(file->Load(shortcutPath, STGM_READ)) &&
            SUCCEEDED(link->Resolve(nullptr, SLR_NO_UI | SLR_NOUPDATE))) {
            // Room for any path the system can open.
            std::vector<wchar_t> buf(4096);
            // Only S_OK counts: an empty target (S_FALSE) or one too long for the buffer leaves
            // result null.
            if (link->GetPath(buf.data(), (int)buf.size(), nullptr, 0) == S_OK) {
                result = text::DupW(buf.data());
            }
        }
        file->Release();
    }
    link->Release();
    return result;
}

bool CreateShortcut(const wchar_t* shortcutPath,
                    const wchar_t* program,
                    const wchar_t* args,
                    const wchar_t* description) {
    if (!shortcutPath || !program) {
        return false;
    }
    // CoUninitialize runs only when CoInitialize succeeded, which includes S_FALSE for an already
    // initialised thread. This keeps the calls balanced.
    HRESULT init = CoInitialize(nullptr);
    bool ok = false;
    IShellLinkW* link = nullptr;
    if (CreateShellLinkInstance(&link, CLSID_ShellLink)) {
        ScopedFree<wchar_t> dir(PathGetDir(program));
        // The chain stops at the first failure. A program whose folder PathGetDir cannot give
        // fails before anything is saved. Save with TRUE also records shortcutPath as the object's
        // current file.
        ok = SUCCEEDED(link->SetPath(program)) && dir && SUCCEEDED(link->SetWorkingDirectory(dir)) &&
             SUCCEEDED(link->SetIconLocation(program, 1)) && (!args || SUCCEEDED(link->SetArguments(args))) &&
             (!description || SUCCEEDED(link->SetDescription(description)));
        if (ok) {
            IPersistFile* file = QueryPersistFile(link);
            ok = file && SUCCEEDED(file->Save(shortcutPath, TRUE));
            if (file) {
                file->Release();
            }
        }
        link->Release();
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    return ok;
}

bool DesktopExecLine(const std::vector<std::string>& argv, std::string* line) {
    // An "=" in the program is refused here, and each argument must pass IsCarriable.
    if (argv.empty() || !line || argv[0].find('=') != std::string::npos) {
        return false;
    }
    std::string exec;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string& arg = argv[i];
        if (!IsCarriable(arg)) {
            return false;
        }
        // An empty argument is always quoted so that it still counts as an argument: it becomes
        // "". For {"/bin/app", "a b", "50%"} the line is /bin/app "a b" 50%%, which then gets the
        // value escapes.
        bool quote = arg.empty();
        for (char c : arg) {
            quote = quote || IsReservedInExec(c);
        }
        if (i > 0) {
            exec += ' ';
        }
        if (quote) {
            exec += '"';
        }
        for (char c : arg) {
            if (c == '%') {
                exec += "%%";
            } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                exec += '\\';
                exec += c;
            } else {
                exec += c;
            }
        }
        if (quote) {
            exec += '"';
        }
    }
    *line = EscapeValue(exec);
    return true;
}

bool DesktopExecArgs(const std::string& line, std::vector<std::string>* argv) {
    if (!argv) {
        return false;
    }
    // Works in two stages: undo the value escapes, then split on unquoted blanks.
    std::string exec = UnescapeValue(line);
    std::vector<std::string> raw;
    std::string cur;
    bool inArg = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); i++) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && strchr("\"`$\\", exec[i + 1])) {
                cur += exec[++i];
            } else {
                cur += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg) {
                raw.push_back(cur);
                cur.clear();
                inArg = false;
            }
        } else if (c == '"') {
            quoted = true;
            inArg = true;
        } else if (c == '\\' && i + 1 < exec.size()) {
            cur += exec[++i];
            inArg = true;
        } else {
            cur += c;
            inArg = true;
        }
    }
    if (quoted) {
        return false;
    }
    if (inArg) {
        raw.push_back(cur);
    }
    argv->clear();
    for (const std::string& arg : raw) {
        // Quotes are already gone at this point, so a quoted "%f" is also dropped as a field code.
        if (IsFieldCode(arg)) {
            continue;
        }
        std::string out;
        for (size_t i = 0; i < arg.size(); i++) {
            out += arg[i];
            // Each "%%" collapses to one "%": "50%%" gives "50%". A lone "%" is kept.
            if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') {
                i++;
            }
        }
        argv->push_back(out);
    }
    return true;
}

namespace {

// One file as a text/uri-list.
class FileDataObject : public IDataObject {
  public:
    explicit FileDataObject(std::string list) : list(std::move(list)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *ppv = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        ULONG n = --refs;
        if (n == 0) {
            delete this;
        }
        return n;
    }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) {
            return E_INVALIDARG;
        }
        // Only the uri-list format in global memory is served. Every successful call hands out a
        // fresh HGLOBAL.
        if (format->cfFormat != kCfUriList || !(format->tymed & TYMED_HGLOBAL)) {
            return DV_E_FORMATETC;
        }
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, list.size() + 1);
        char* p = mem ? (char*)GlobalLock(mem) : nullptr;
        if (!p) {
            if (mem) {
                GlobalFree(mem);
            }
            return E_OUTOFMEMORY;
        }
        // Copies the list with its terminating zero. With pUnkForRelease null, the receiver frees
        // the memory through ReleaseStgMedium.
        memcpy(p, list.c_str(), list.size() + 1);
        GlobalUnlock(mem);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = mem;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }

  private:
    // A private destructor means the object can only be destroyed through Release.
    virtual ~FileDataObject() = default;
    std::atomic<ULONG> refs{1};
    std::string list;
};

}  // namespace

std::string FileUriOfPath(const wchar_t* path) {
    std::string bytes = WideToOsPath(path);
    std::string uri = "file://";
    for (unsigned char c : bytes) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += (char)c;
        } else {
            uri += '%';
            uri += "0123456789ABCDEF"[c >> 4];
            uri += "0123456789ABCDEF"[c & 15];
        }
    }
    return uri;
}

IDataObject* MakeFileDataObject(const wchar_t* path, HWND) {
    if (!path) {
        return nullptr;
    }
    ScopedFree<wchar_t> full(PathNormalize(path));
    if (!full || !FileExists(full)) {
        return nullptr;
    }
    // The list holds one URI with the CR LF that each uri-list line ends with. The result carries
    // the reference count of 1 set in the class.
    return new (std::nothrow) FileDataObject(FileUriOfPath(full) + "\r\n");
}

std::vector<std::wstring> FilePathsOfDataObject(IDataObject* data) {
    std::vector<std::wstring> paths;
    if (!data) {
        return paths;
    }
    FORMATETC format = {(WORD)kCfUriList, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(data->GetData(&format, &medium))) {
        return paths;
    }
    const char* p = (const char*)GlobalLock(medium.hGlobal);
    // strnlen is bounded by GlobalSize, so a block with no zero byte is read only up to its own
    // end. The text is copied out before the medium is released.
    std::string list = p ? std::string(p, strnlen(p, GlobalSize(medium.hGlobal))) : std::string();
    if (p) {
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    size_t start = 0;
    // Lines may end in LF or CRLF. "#" lines are comments in a uri-list. URLs other than local
    // file: URLs give an empty path and are skipped.
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string file = PathOfFileUrl(line);
        // A decoded zero byte would end the path somewhere else.
        if (!file.empty() && file.find('\0') == std::string::npos) {
            paths.push_back(OsPathToWide(file.c_str()));
        }
    }
    return paths;
}
