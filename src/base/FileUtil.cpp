/*
 * Splits paths, compares them and reads and writes whole files. LastSep, which takes "\" and "/"
 * alike, underlies the base-name, extension and folder helpers. Reads open the file shared for
 * reading and writing. Writes go through a FileReplacer, or through a transaction when one is
 * given. In-place writing is only a fallback for targets that are neither files nor folders. The
 * dyn function pointers start null and are filled once, under std::call_once, by
 * LoadTransactionApi and InitGestureApi, so callers check those functions' results before calling
 * through the pointers.
 */
#include "FileUtil.h"

#include "Owners.h"
#include "TextOps.h"
#include "WinUtil.h"
#include "win/crt.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

static bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

static bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Index of the last separator, -1 when there is none.
static ptrdiff_t LastSep(const wchar_t* path) {
    // Keeps the last match while scanning to the end, e.g. "a/b\c" gives 3.
    ptrdiff_t last = -1;
    for (const wchar_t* p = path; *p; p++) {
        if (IsSep(*p)) {
            last = p - path;
        }
    }
    return last;
}

const wchar_t* PathGetBaseName(const wchar_t* path) {
    // -1 for no separator plus 1 gives offset 0, the whole path; "dir/x.pdf" has its last
    // separator at 3, so the base starts at 4, "x.pdf".
    return path + (LastSep(path) + 1);
}

const wchar_t* PathGetExt(const wchar_t* path) {
    const wchar_t* base = PathGetBaseName(path);
    const wchar_t* end = base + wcslen(base);
    // Scans back only within the base name, so the dot of a folder name, as in "a.b/c", is never
    // taken.
    for (const wchar_t* p = end; p > base;) {
        p--;
        if (*p == L'.') {
            // Only a dot at the very start of the whole path is refused: ".bashrc" has no
            // extension, but "dir/.bashrc" gives ".bashrc".
            return p == path ? end : p;
        }
    }
    return end;
}

wchar_t* PathGetDir(const wchar_t* path) {
    ptrdiff_t last = LastSep(path);
    if (last < 0) {
        return text::DupW(L".");
    }
    if (last == 0) {
        return text::DupNW(path, 1);
    }
    // "C:\x" has its last separator at 2, so the folder keeps its separator: "C:\".
    if (last == 2 && path[1] == L':' && IsDriveLetter(path[0])) {
        return text::DupNW(path, 3);
    }
    // "\\server" has its last separator at 1; "\\server\share" does not reach here, since its last
    // separator is further on.
    if (last == 1 && path[0] == L'\\' && path[1] == L'\\') {
        return text::DupW(path);  // a bare server name
    }
    // "a/b/c" gives "a/b", the separator dropped.
    return text::DupNW(path, (size_t)last);
}

wchar_t* PathJoin(const wchar_t* a, const wchar_t* b) {
    if (!a || !*a) {
        return text::DupW(b);
    }
    if (!b) {
        return text::DupW(a);
    }
    if (IsSep(*b)) {
        b++;
    }
    size_t lenA = wcslen(a);
    size_t lenB = wcslen(b);
    // a is non-empty here, so lenA - 1 is a valid index.
    bool addSep = !IsSep(a[lenA - 1]);
    size_t len = lenA + (addSep ? 1 : 0) + lenB;
    wchar_t* res = (wchar_t*)malloc((len + 1) * sizeof(wchar_t));
    if (!res) {
        return nullptr;
    }
    wmemcpy(res, a, lenA);
    if (addSep) {
        res[lenA] = kPathSep;
    }
    // a = "dir", b = "/x.pdf": b loses its separator, len = 3 + 1 + 5 = 9, giving "dir/x.pdf".
    wmemcpy(res + len - lenB, b, lenB);
    res[len] = 0;
    return res;
}

wchar_t* PathNormalize(const wchar_t* path) {
    if (!path) {
        return nullptr;
    }
    // With a zero-sized buffer the call returns the size needed including the terminator.
    DWORD need = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (need == 0) {
        return text::DupW(path);
    }
    ScopedFree<wchar_t> full((wchar_t*)malloc(need * sizeof(wchar_t)));
    // A second call that does not return exactly need - 1 characters did not fit, so the input is
    // kept.
    if (!full || GetFullPathNameW(path, need, full, nullptr) != need - 1) {
        return text::DupW(path);
    }
    // Fails, for instance, for a path that does not exist; the full path is then the result.
    DWORD needLong = GetLongPathNameW(full, nullptr, 0);
    if (needLong == 0) {
        return full.StealData();
    }
    wchar_t* longPath = (wchar_t*)malloc(needLong * sizeof(wchar_t));
    if (!longPath || GetLongPathNameW(full, longPath, needLong) != needLong - 1) {
        free(longPath);
        return full.StealData();
    }
    return longPath;
}

// Volume and file index of what path names (a folder too); false when it
// cannot be reached.
static bool FileIdentity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info) {
    // No access rights and backup semantics let folders be opened too, and only metadata is asked
    // for.
    AutoHandle h(CreateFileW(path, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.IsValid() && GetFileInformationByHandle(h, info);
}

bool PathIsSameFile(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (FileIdentity(a, &ia) && FileIdentity(b, &ib)) {
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    }
    // Reached when either cannot be opened, e.g. one does not exist; the normalised strings are
    // then compared exactly.
    ScopedFree<wchar_t> na(PathNormalize(a));
    ScopedFree<wchar_t> nb(PathNormalize(b));
    if (!na || !nb) {
        return false;
    }
    return wcscmp(na, nb) == 0;
}

bool PathIsOnRemovableDrive(const wchar_t* path) {
    if (!path || !IsDriveLetter(path[0]) || path[1] != L':') {
        return false;
    }
    // GetDriveTypeW wants the root with its trailing backslash, "X:\".
    wchar_t root[] = {(wchar_t)win_towupper(path[0]), L':', L'\\', 0};
    UINT type = GetDriveTypeW(root);
    return type == DRIVE_NO_ROOT_DIR || type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

bool PathIsOnFixedDrive(const wchar_t* path) {
    if (!path || PathIsNetworkPathW(path)) {
        return false;
    }
    // A mount point is never longer than the resolved path it holds.
    std::wstring volume(wcslen(path) + PATH_MAX + 2, L'\0');
    const wchar_t* root = path;
    // On failure root stays the path itself.
    if (GetVolumePathNameW(path, volume.data(), (DWORD)volume.size())) {
        root = volume.c_str();
    }
    return GetDriveTypeW(root) == DRIVE_FIXED;
}

bool PathMatchWildcard(const wchar_t* name, const wchar_t* pattern) {
    for (;;) {
        wchar_t p = *pattern;
        // A ";" ends a pattern, so a whole filter can be passed and only its first pattern is
        // used.
        if (p == 0 || p == L';') {
            return *name == 0;
        }
        if (p == L'*') {
            // "*" tries every non-empty rest of name: "*.pdf" against "a.PDF" fails at "a.PDF" and
            // matches at ".PDF", ignoring case.
            for (const wchar_t* n = name; *n; n++) {
                if (PathMatchWildcard(n, pattern + 1)) {
                    return true;
                }
            }
            // Here no non-empty rest matched, so only a "*" that ends the pattern still matches,
            // taking the empty rest.
            return pattern[1] == 0 || pattern[1] == L';';
        }
        if (*name == 0) {
            return false;
        }
        if (p != L'?' && win_towlower(p) != win_towlower(*name)) {
            return false;
        }
        pattern++;
        name++;
    }
}

bool PathMatchFilter(const wchar_t* filter, const wchar_t* path) {
    if (!filter || !path) {
        return false;
    }
    const wchar_t* base = PathGetBaseName(path);
    // Tries each pattern after each ";": filter "*.pdf;*.epub" with "b/x.epub" fails on the first
    // and matches the second.
    for (const wchar_t* pattern = filter;;) {
        if (PathMatchWildcard(base, pattern)) {
            return true;
        }
        pattern = wcschr(pattern, L';');
        if (!pattern) {
            return false;
        }
        pattern++;
    }
}

bool FileExists(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        return false;
    }
    // Anything else that exists counts, not only plain files.
    return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

static HANDLE OpenForReading(const wchar_t* path) {
    // Sharing reads and writes lets a file another program holds open for writing still be read.
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int64_t FileGetSize(const wchar_t* path) {
    if (!path) {
        return -1;
    }
    AutoHandle h(OpenForReading(path));
    LARGE_INTEGER size;
    if (!h.IsValid() || !GetFileSizeEx(h, &size)) {
        return -1;
    }
    return size.QuadPart;
}

char* FileReadAll(const wchar_t* path, size_t* sizeOut) {
    if (!path) {
        return nullptr;
    }
    AutoHandle h(OpenForReading(path));
    LARGE_INTEGER size;
    // Keeps n plus the two zero bytes within 32 bits and n within ReadFile's DWORD count.
    if (!h.IsValid() || !GetFileSizeEx(h, &size) || size.QuadPart < 0 || size.QuadPart >= 0xFFFFFFFELL) {
        return nullptr;
    }
    DWORD n = (DWORD)size.QuadPart;
    char* data = (char*)malloc((size_t)n + 2);
    if (!data) {
        return nullptr;
    }
    DWORD read = 0;
    // A single ReadFile; a short read, such as from a file that shrank meanwhile, fails the whole
    // call.
    if (!ReadFile(h, data, n, &read, nullptr) || read != n) {
        free(data);
        return nullptr;
    }
    data[n] = 0;
    data[n + 1] = 0;
    if (sizeOut) {
        *sizeOut = n;
    }
    return data;
}

bool FileReadN(const wchar_t* path, size_t n, void* buf) {
    // Refused above the DWORD range, since one ReadFile reads all n bytes.
    if (!path || n > 0xFFFFFFFFu) {
        return false;
    }
    AutoHandle h(OpenForReading(path));
    DWORD read = 0;
    return h.IsValid() && ReadFile(h, buf, (DWORD)n, &read, nullptr) && read == n;
}

static bool WriteAllTo(HANDLE h, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        // Pieces of at most 0x40000000 bytes keep each count within a DWORD; 3 GiB takes three
        // writes.
        DWORD chunk = n > 0x40000000u ? 0x40000000u : (DWORD)n;
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) {
            return false;
        }
        p += chunk;
        n -= chunk;
    }
    return true;
}

bool FileWriteAll(const wchar_t* path, const void* data, size_t n) {
    if (!path) {
        return false;
    }
    // FileReplacer and stat take the narrow OS form of the path.
    std::string os = WideToOsPath(path);
    FileReplacer r;
    if (r.Begin(os.c_str())) {
        if (r.Write(data, n) && r.Commit()) {
            return true;
        }
        // errno carries the replacer's error so callers see why it failed.
        errno = r.Error();
        return false;
    }
    // Fifos and devices hold no content a failed write could lose, and a
    // rename cannot replace them: they are written in place. A file never
    // is: where no temporary file can be made beside it (a folder that takes
    // no new files), the write is refused and the file keeps its bytes.
    struct stat st;
    int e = r.Error();
    // Only ENOTSUP, on something that exists and is neither a file nor a folder, goes on to the
    // in-place write; every other case returns the replacer's error.
    if (e != ENOTSUP || stat(os.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        errno = e;
        return false;
    }
    AutoHandle h(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.IsValid() && WriteAllTo(h, data, n);
}

bool FileReplaceAll(const char* path, const void* data, size_t n, int* err) {
    FileReplacer r;
    // Write runs only after Begin succeeds, and Commit only after Write.
    bool ok = r.Begin(path) && r.Write(data, n) && r.Commit();
    if (err) {
        *err = ok ? 0 : r.Error();
    }
    return ok;
}

bool FileWriteAllTransacted(const void* data, size_t n, HANDLE* txn, const wchar_t* path) {
    // Without a transaction handle the plain replacing write is used.
    if (!txn || !*txn) {
        return FileWriteAll(path, data, n);
    }
    if (!path) {
        return false;
    }
    AutoHandle h(CreateFileTransactedW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr,
                                       *txn, nullptr, nullptr));
    if (!h.IsValid()) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_ACCESS_DENIED || err == ERROR_FILE_EXISTS ||
            err == ERROR_ALREADY_EXISTS) {
            return false;
        }
        // The plain write, through a temporary file as every other.
        return FileWriteAll(path, data, n);
    }
    return WriteAllTo(h, data, n);
}

uint64_t FileGetModTime(const wchar_t* path) {
    if (!path) {
        return 0;
    }
    AutoHandle h(OpenForReading(path));
    FILETIME ft;
    if (!h.IsValid() || !GetFileTime(h, nullptr, nullptr, &ft)) {
        return 0;
    }
    return FileTimeToU64(ft);
}

static const char kOriginAttribute[] = "user.xdg.origin.url";
static const char kInternetOrigin[] = "about:internet";

int FileGetZoneId(const wchar_t* path) {
    std::string origin;
    // Any non-empty origin counts as the Internet zone; its value is not examined, and an empty
    // one counts as no mark.
    if (!path || GetFileExtendedAttribute(path, kOriginAttribute, &origin) != ERROR_SUCCESS || origin.empty()) {
        return -1;
    }
    return kZoneInternet;
}

bool FileSetZoneIdInternet(const wchar_t* path) {
    if (!path) {
        return false;
    }
    if (FileGetZoneId(path) == kZoneInternet) {
        return true;  // keep the origin the file already has
    }
    // sizeof minus 1 leaves out the terminating zero, so only the text is stored.
    return SetFileExtendedAttribute(path, kOriginAttribute, kInternetOrigin, sizeof(kInternetOrigin) - 1);
}

namespace dyn {
CreateTransactionFn CreateTransaction = nullptr;
CommitTransactionFn CommitTransaction = nullptr;
RollbackTransactionFn RollbackTransaction = nullptr;
CreateFileTransactedWFn CreateFileTransactedW = nullptr;
DeleteFileTransactedWFn DeleteFileTransactedW = nullptr;
}  // namespace dyn

bool LoadTransactionApi() {
    static std::once_flag once;
    // The pointers are assigned once; the check after it runs on every call.
    std::call_once(once, [] {
        dyn::CreateTransaction = ::CreateTransaction;
        dyn::CommitTransaction = ::CommitTransaction;
        dyn::RollbackTransaction = ::RollbackTransaction;
        dyn::CreateFileTransactedW = ::CreateFileTransactedW;
        dyn::DeleteFileTransactedW = ::DeleteFileTransactedW;
    });
    return dyn::CreateTransaction && dyn::CommitTransaction && dyn::RollbackTransaction && dyn::CreateFileTransactedW &&
           dyn::DeleteFileTransactedW;
}

namespace dyn {
GetGestureInfoFn GetGestureInfo = nullptr;
CloseGestureInfoHandleFn CloseGestureInfoHandle = nullptr;
SetGestureConfigFn SetGestureConfig = nullptr;
}  // namespace dyn

bool InitGestureApi() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without the library the lambda returns normally, so call_once does not retry: the
        // pointers stay null and every call returns false.
        HMODULE user32 = LoadSystemLibrary(L"user32.dll");
        if (!user32) {
            return;
        }
        dyn::GetGestureInfo = reinterpret_cast<dyn::GetGestureInfoFn>(GetProcAddress(user32, "GetGestureInfo"));
        dyn::CloseGestureInfoHandle =
            reinterpret_cast<dyn::CloseGestureInfoHandleFn>(GetProcAddress(user32, "CloseGestureInfoHandle"));
        dyn::SetGestureConfig = reinterpret_cast<dyn::SetGestureConfigFn>(GetProcAddress(user32, "SetGestureConfig"));
    });
    return dyn::GetGestureInfo && dyn::CloseGestureInfoHandle && dyn::SetGestureConfig;
}
