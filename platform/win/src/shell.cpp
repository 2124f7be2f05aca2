// Known folders and ShellExecuteExW (the contract is in win/shell.h).

#include "win/shell.h"

#include "win/crt.h"
#include "win/file.h"
#include "win/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// FolderOfId compares these ids whole, and LocalAppDataLow gives the same folder as LocalAppData.
const KNOWNFOLDERID FOLDERID_RoamingAppData = {0x3EB685DB,
                                               0x65F9,
                                               0x4CF6,
                                               {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785,
                                             0x6FBA,
                                             0x4FCF,
                                             {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const KNOWNFOLDERID FOLDERID_LocalAppDataLow = {0xA520A1A4,
                                                0x1780,
                                                0x4FF6,
                                                {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};

namespace {

// Code that asks shell32.dll for SHGetKnownFolderPath at run time finds it.
// Any program that uses this file's folder calls runs this.
struct Shell32Module {
    // Constructing gShell32Module during static initialisation performs the registration; the
    // array is static so it outlives this constructor.
    Shell32Module() {
        static const BuiltinSymbol symbols[] = {
            {"SHGetKnownFolderPath", reinterpret_cast<void*>(&SHGetKnownFolderPath)},
        };
        RegisterBuiltinModule(L"shell32.dll", symbols, sizeof(symbols) / sizeof(symbols[0]));
    }
} gShell32Module;

// A lone "/" is kept: "/home/a//" becomes "/home/a", while "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// HOME counts only when it is absolute, then the password entry of the effective user; "/" when
// neither gives an absolute folder.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') {
        return WithoutTrailingSlashes(home);
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return WithoutTrailingSlashes(found->pw_dir);
    }
    return "/";
}

// A relative value is ignored, and the fallback hangs under home without a doubled slash:
// ".config" gives "/home/u/.config", or "/.config" when home is "/".
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    if (value && value[0] == '/') {
        return WithoutTrailingSlashes(value);
    }
    std::string home = HomeFolder();
    return (home == "/" ? "" : home) + "/" + fallback;
}

enum Folder { kNoFolder, kRoaming, kLocal, kProgramFiles };

Folder FolderOfCsidl(int csidl) {
    // Only the low byte names the folder, so flags such as CSIDL_FLAG_CREATE do not change it; any
    // other folder gives kNoFolder.
    switch (csidl & 0xFF) {
        case CSIDL_APPDATA:
            return kRoaming;
        case CSIDL_LOCAL_APPDATA:
            return kLocal;
        case CSIDL_PROGRAM_FILES:
            return kProgramFiles;
        default:
            return kNoFolder;
    }
}

Folder FolderOfId(REFKNOWNFOLDERID id) {
    if (id == FOLDERID_RoamingAppData) {
        return kRoaming;
    }
    if (id == FOLDERID_LocalAppData || id == FOLDERID_LocalAppDataLow) {
        return kLocal;
    }
    return kNoFolder;
}

// A folder that exists must be a directory, and a missing one is made (mode 0700) only when create
// is set. EACCES from stat maps to access denied, and any other stat failure to file not found.
HRESULT FolderPath(Folder folder, bool create, std::wstring* out) {
    std::string path;
    switch (folder) {
        case kRoaming:
            path = XdgConfigHome();
            break;
        case kLocal:
            path = XdgDataHome();
            break;
        case kProgramFiles:
            path = "/usr";
            break;
        default:
            return E_INVALIDARG;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            return HRESULT_FROM_WIN32(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        }
        if (int err = MakeFolders(path, 0700)) {
            return HRESULT_FROM_WIN32(err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED
                                                                                    : ERROR_PATH_NOT_FOUND);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    *out = OsPathToWide(path.c_str());
    return S_OK;
}

// A URL's scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
// One letter is a drive on Windows, so a scheme has two at least.
bool LooksLikeUrl(LPCWSTR s) {
    // "C:" stops at i = 1 and is no URL, while "ab:" and "git+ssh:" are. The terminator ends the
    // scan, since it is none of the allowed characters.
    if (!((s[0] >= L'a' && s[0] <= L'z') || (s[0] >= L'A' && s[0] <= L'Z'))) {
        return false;
    }
    size_t i = 1;
    while ((s[i] >= L'a' && s[i] <= L'z') || (s[i] >= L'A' && s[i] <= L'Z') || (s[i] >= L'0' && s[i] <= L'9') ||
           s[i] == L'+' || s[i] == L'-' || s[i] == L'.') {
        i++;
    }
    return i >= 2 && s[i] == L':';
}

// A file the process may execute that is a program (an ELF image or a "#!"
// script) rather than a document that merely carries the execute bit, as
// every file on some mounted media does.
bool IsProgram(const std::string& path) {
    // AT_EACCESS checks with the effective ids. The open does not block, and a read of fewer than
    // two bytes is never a program.
    if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char head[4] = {};
    ssize_t n = read(fd, head, sizeof(head));
    close(fd);
    return (n == 4 && memcmp(head,
                             "\x7f"
                             "ELF",
                             4) == 0) ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

// Equal only when both strings end together: "Open" matches "open", but "opener" does not.
bool SameTextIgnoringCase(LPCWSTR a, LPCWSTR b) {
    for (; *a && *b; a++, b++) {
        if (win_towlower(*a) != win_towlower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// Stores the shell error code in hInstApp and the Win32 error as last error, and gives FALSE for
// the caller to return.
BOOL ShellFail(SHELLEXECUTEINFOW* info, DWORD error, int seError) {
    info->hInstApp = reinterpret_cast<HINSTANCE>((INT_PTR)seError);
    SetLastError(error);
    return FALSE;
}

DWORD PathErrorOf(int err) {
    switch (err) {
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_FILE_NOT_FOUND;
    }
}

int SeErrorOf(DWORD error) {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
            return SE_ERR_PNF;
        case ERROR_ACCESS_DENIED:
            return SE_ERR_ACCESSDENIED;
        case ERROR_NOT_ENOUGH_MEMORY:
            return SE_ERR_OOM;
        case ERROR_NO_ASSOCIATION:
            return SE_ERR_NOASSOC;
        default:
            return SE_ERR_FNF;
    }
}

}  // namespace

std::string XdgConfigHome() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string XdgDataHome() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

// Returns 0 or an errno value, and parents are made first by recursion. For "/a/b/c" with only
// "/a" present, "/a/b" and then "/a/b/c" are made; the recursion stops at a leading slash or at a
// name without one.
int MakeFolders(const std::string& folder, unsigned mode) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        return errno;
    }
    size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (int err = MakeFolders(folder.substr(0, slash), mode)) {
            return err;
        }
    }
    if (mkdir(folder.c_str(), (mode_t)mode) != 0) {
        // EEXIST means the folder was made in between, which counts as success.
        return errno == EEXIST ? 0 : errno;
    }
    // mkdir's mode is reduced by the umask; chmod then sets it as asked.
    chmod(folder.c_str(), (mode_t)mode);
    return 0;
}

// hwnd, token and flags are not read. path is cleared first, so every failure after the null check
// leaves it empty; MAX_PATH counts the terminator, so at most 259 characters fit.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
    if (!path) {
        return E_INVALIDARG;
    }
    path[0] = 0;
    std::wstring result;
    HRESULT hr = FolderPath(FolderOfCsidl(csidl), (csidl & CSIDL_FLAG_CREATE) != 0, &result);
    if (FAILED(hr)) {
        return hr;
    }
    if (result.size() >= MAX_PATH) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    wcscpy(path, result.c_str());
    return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR path, int csidl, BOOL create) {
    // The BOOL create becomes CSIDL_FLAG_CREATE, and the HRESULT becomes a BOOL.
    return SUCCEEDED(SHGetFolderPathW(hwnd, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path));
}

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
    if (!path) {
        return E_INVALIDARG;
    }
    *path = nullptr;
    std::wstring result;
    // Only KF_FLAG_CREATE is read from flags, and token is not read at all.
    HRESULT hr = FolderPath(FolderOfId(id), (flags & KF_FLAG_CREATE) != 0, &result);
    if (FAILED(hr)) {
        return hr;
    }
    // The copy is malloc'd and handed to the caller; *path stays null on every failure path.
    auto* copy = static_cast<PWSTR>(malloc((result.size() + 1) * sizeof(WCHAR)));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    wcscpy(copy, result.c_str());
    *path = copy;
    return S_OK;
}


BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared first, so any failure leaves no process handle.
    info->hProcess = nullptr;
    if (info->cbSize != sizeof(SHELLEXECUTEINFOW) || !info->lpFile || !info->lpFile[0]) {
        return ShellFail(info, ERROR_INVALID_PARAMETER, SE_ERR_FNF);
    }
    // A null or empty verb, or "open" in any case, opens the target; "explore" needs a directory,
    // and every other verb fails with no association.
    bool explore = info->lpVerb && SameTextIgnoringCase(info->lpVerb, L"explore");
    if (info->lpVerb && info->lpVerb[0] && !explore && !SameTextIgnoringCase(info->lpVerb, L"open")) {
        return ShellFail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    }

    std::string cwd;
    // The folder must exist as a directory. It resolves a relative lpFile and is passed to
    // SpawnProcess.
    if (info->lpDirectory && info->lpDirectory[0]) {
        cwd = WideToOsPath(info->lpDirectory);
        struct stat st;
        if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return ShellFail(info, ERROR_PATH_NOT_FOUND, SE_ERR_PNF);
        }
    }

    // The target as xdg-open gets it, or the program to run.
    std::string target = WideToOsPath(info->lpFile);
    // A relative lpFile is joined to lpDirectory, else to the process's current folder, else to
    // ".".
    if (target[0] != '/') {
        std::string base = cwd;
        if (base.empty()) {
            char* here = getcwd(nullptr, 0);
            base = here ? here : ".";
            free(here);
        }
        target = base + "/" + target;
    }
    std::vector<std::string> argv;
    struct stat st;
    // A missing target still runs when lpFile looks like a URL, as in "ab:c": xdg-open gets the
    // text as given, not the joined path. With explore, or for other text, errno decides the
    // error.
    if (stat(target.c_str(), &st) != 0) {
        int err = errno;
        if (explore || !LooksLikeUrl(info->lpFile)) {
            DWORD error = PathErrorOf(err);
            return ShellFail(info, error, SeErrorOf(error));
        }
        argv = {"xdg-open", WideToOsPath(info->lpFile)};
    } else if (explore && !S_ISDIR(st.st_mode)) {
        return ShellFail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    } else if (!explore && S_ISREG(st.st_mode) && IsProgram(target)) {
        argv.push_back(target);
        for (const std::wstring& a : SplitCommandLineW(info->lpParameters)) {
            argv.push_back(WideToOsPath(a.c_str()));
        }
    } else {
        // Directories, documents and executable files that are not programs go to xdg-open.
        argv = {"xdg-open", target};
    }

    bool viaXdgOpen = argv[0] == "xdg-open";
    DWORD error = ERROR_SUCCESS;
    HANDLE process = SpawnProcess(argv[0], viaXdgOpen, argv, cwd, &error);
    if (!process) {
        // A missing xdg-open reads as no program for the file.
        if (viaXdgOpen && error == ERROR_FILE_NOT_FOUND) {
            error = ERROR_NO_ASSOCIATION;
        }
        return ShellFail(info, error, SeErrorOf(error));
    }
    // Values above 32 mean success to ShellExecute callers.
    info->hInstApp = reinterpret_cast<HINSTANCE>((INT_PTR)42);
    // The caller gets the handle only with SEE_MASK_NOCLOSEPROCESS; otherwise it is closed here.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
        info->hProcess = process;
    } else {
        CloseHandle(process);
    }
    return TRUE;
}
