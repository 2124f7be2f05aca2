#include "win/file.h"

#include "win/crt.h"
#include "win/utf8.h"

#include "owner_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

// ---- Paths at the system boundary ----

static constexpr uint32_t kEscapeBase = 0xDC00;  // invalid byte b becomes U+DC00 + b (b >= 0x80)

std::string WideToOsPath(LPCWSTR path) {
    std::string out;
    if (!path) {
        return out;
    }
    for (const wchar_t* p = path; *p; p++) {
        uint32_t c = (uint32_t)*p;
        if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out.push_back((char)(c - kEscapeBase));
            continue;
        }
        char buf[4];
        out.append(buf, utf8::Encode(c, buf));
    }
    return out;
}

std::wstring OsPathToWide(const char* path) {
    std::wstring out;
    if (!path) {
        return out;
    }
    const uint8_t* s = (const uint8_t*)path;
    size_t len = strlen(path);
    size_t i = 0;
    while (i < len) {
        uint32_t c;
        bool valid;
        size_t n = utf8::Decode(s + i, len - i, &c, &valid);
        if (!valid) {
            // One byte at a time, so that exactly these bytes come back.
            out.push_back((wchar_t)(kEscapeBase + s[i]));
            i++;
        } else {
            out.push_back((wchar_t)c);
            i += n;
        }
    }
    return out;
}

// ---- Errors ----

static DWORD ErrorFromErrno(int e) {
    switch (e) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// The folder part of a system path: "." without a "/", "/" for "/x".
static std::string OsDirName(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return p.substr(0, slash);
}

static bool IsDirectory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file in an existing folder (2) from a missing
// folder (3).
static DWORD PathError(int e, const std::string& p) {
    if (e == ENOENT && !IsDirectory(OsDirName(p))) {
        return ERROR_PATH_NOT_FOUND;
    }
    return ErrorFromErrno(e);
}

// ---- Attributes and times ----

ULONGLONG FileTimeFromUnix(int64_t sec, long nsec) {
    if (sec < -kFileTimeUnixEpochSeconds) {
        return 0;
    }
    return (ULONGLONG)(sec + kFileTimeUnixEpochSeconds) * 10000000ULL + (ULONGLONG)(nsec / 100);
}

static FILETIME ToFileTime(const struct timespec& ts) {
    return FileTimeFromU64(FileTimeFromUnix(ts.tv_sec, ts.tv_nsec));
}

static DWORD TypeAttributes(mode_t mode) {
    if (S_ISDIR(mode)) {
        return FILE_ATTRIBUTE_DIRECTORY;
    }
    if (!S_ISREG(mode) && !S_ISLNK(mode)) {
        return FILE_ATTRIBUTE_DEVICE;
    }
    return 0;
}

// Attributes of a file whose status (links followed) is st; isLink tells
// whether the name itself is a symbolic link.
static DWORD AttributesOf(const struct stat& st, bool isLink) {
    DWORD attrs = TypeAttributes(st.st_mode);
    if (isLink) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if (!S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0) {
        attrs |= FILE_ATTRIBUTE_READONLY;
    }
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

// The device number in the kernel's 32-bit encoding: 12 bits of major and
// 20 of minor, which is every number Linux gives out.
static DWORD VolumeSerialOf(dev_t dev) {
    uint32_t ma = major(dev);
    uint32_t mi = minor(dev);
    return (mi & 0xff) | (ma << 8) | ((mi & ~0xffu) << 12);
}

// ---- File handles ----

namespace {

class FileObject : public KernelObject {
  public:
    explicit FileObject(int fd) : fd(fd) {}
    ~FileObject() override {
        if (fd >= 0) {
            close(fd);
        }
    }
    int fd;
};

}  // namespace

static FileObject* FileFromHandle(HANDLE h) {
    FileObject* f = dynamic_cast<FileObject*>(HandleObject(h));
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return f;
}

static HANDLE Fail(DWORD err) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileW(LPCWSTR path,
                   DWORD desiredAccess,
                   DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition,
                   DWORD flagsAndAttributes,
                   HANDLE templateFile) {
    if (!path || !*path) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    std::string p = WideToOsPath(path);
    bool rd = (desiredAccess & GENERIC_READ) != 0;
    bool wr = (desiredAccess & GENERIC_WRITE) != 0;
    bool existed = false;
    int fd = -1;
    if (!rd && !wr) {
        if (creationDisposition != OPEN_EXISTING) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        fd = open(p.c_str(), O_PATH | O_CLOEXEC);
    } else {
        // Non-blocking only for the open itself, so that a fifo without a
        // peer cannot hang it.
        int base = (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        switch (creationDisposition) {
            case CREATE_NEW:
                fd = open(p.c_str(), base | O_CREAT | O_EXCL, 0666);
                break;
            case CREATE_ALWAYS:
            case OPEN_ALWAYS:
                if (creationDisposition == CREATE_ALWAYS && !wr) {
                    return Fail(ERROR_INVALID_PARAMETER);
                }
                fd = open(p.c_str(), base | O_CREAT | O_EXCL, 0666);
                if (fd < 0 && errno == EEXIST) {
                    existed = true;
                    fd = open(p.c_str(), base | (creationDisposition == CREATE_ALWAYS ? O_TRUNC : 0));
                }
                break;
            case OPEN_EXISTING:
                fd = open(p.c_str(), base);
                break;
            case TRUNCATE_EXISTING:
                if (!wr) {
                    return Fail(ERROR_INVALID_PARAMETER);
                }
                fd = open(p.c_str(), base | O_TRUNC);
                break;
            default:
                return Fail(ERROR_INVALID_PARAMETER);
        }
    }
    if (fd < 0) {
        return Fail(PathError(errno, p));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return Fail(ErrorFromErrno(e));
    }
    if (S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (rd || wr) {
        int fl = fcntl(fd, F_GETFL);
        if (fl != -1) {
            fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        }
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return MakeHandle(new FileObject(fd));
}

// Read and write errors on a handle opened without that access.
static DWORD IoError(int e) {
    return e == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(e);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead) {
        *bytesRead = 0;
    }
    FileObject* f = FileFromHandle(file);
    if (!f) {
        return FALSE;
    }
    if (overlapped || (!buffer && toRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t done = 0;
    while (done < toRead) {
        ssize_t r = read(f->fd, (char*)buffer + done, toRead - done);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(IoError(errno));
            if (bytesRead) {
                *bytesRead = (DWORD)done;
            }
            return FALSE;
        }
        if (r == 0) {
            break;
        }
        done += (size_t)r;
    }
    if (bytesRead) {
        *bytesRead = (DWORD)done;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped) {
    if (written) {
        *written = 0;
    }
    FileObject* f = FileFromHandle(file);
    if (!f) {
        return FALSE;
    }
    if (overlapped || (!buffer && toWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t done = 0;
    while (done < toWrite) {
        ssize_t r = write(f->fd, (const char*)buffer + done, toWrite - done);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(IoError(errno));
            if (written) {
                *written = (DWORD)done;
            }
            return FALSE;
        }
        done += (size_t)r;
    }
    if (written) {
        *written = (DWORD)done;
    }
    return TRUE;
}

static bool StatHandle(HANDLE file, struct stat* st) {
    FileObject* f = FileFromHandle(file);
    if (!f) {
        return false;
    }
    if (fstat(f->fd, st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    struct stat st;
    if (!size || !StatHandle(file, &st)) {
        return FALSE;
    }
    size->QuadPart = (LONGLONG)st.st_size;
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    struct stat st;
    if (!StatHandle(file, &st)) {
        return FALSE;
    }
    if (creation) {
        *creation = ToFileTime(st.st_ctim);
    }
    if (lastAccess) {
        *lastAccess = ToFileTime(st.st_atim);
    }
    if (lastWrite) {
        *lastWrite = ToFileTime(st.st_mtim);
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    struct stat st;
    if (!info || !StatHandle(file, &st)) {
        return FALSE;
    }
    memset(info, 0, sizeof(*info));
    info->dwFileAttributes = AttributesOf(st, false);
    if (!GetFileTime(file, &info->ftCreationTime, &info->ftLastAccessTime, &info->ftLastWriteTime)) {
        return FALSE;
    }
    info->dwVolumeSerialNumber = VolumeSerialOf(st.st_dev);
    info->nFileSizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
    info->nFileSizeLow = (DWORD)st.st_size;
    info->nNumberOfLinks = (DWORD)st.st_nlink;
    info->nFileIndexHigh = (DWORD)((uint64_t)st.st_ino >> 32);
    info->nFileIndexLow = (DWORD)st.st_ino;
    return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (!path || !*path || !info || level != GetFileExInfoStandard) {
        SetLastError(!path || !*path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string p = WideToOsPath(path);
    struct stat st;
    struct stat lst;
    if (stat(p.c_str(), &st) != 0) {
        SetLastError(PathError(errno, p));
        return FALSE;
    }
    bool isLink = lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    WIN32_FILE_ATTRIBUTE_DATA* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = AttributesOf(st, isLink);
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    data->nFileSizeHigh = S_ISDIR(st.st_mode) ? 0 : (DWORD)((uint64_t)st.st_size >> 32);
    data->nFileSizeLow = S_ISDIR(st.st_mode) ? 0 : (DWORD)st.st_size;
    return TRUE;
}

// ---- Directory searches ----

// Name mask of a directory search: "*" any run, "?" one character, letters
// ignoring case.
static bool MaskMatches(const wchar_t* mask, const wchar_t* name) {
    if (wcscmp(mask, L"*") == 0 || wcscmp(mask, L"*.*") == 0) {
        return true;
    }
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*mask == L'*') {
            star = mask++;
            resume = name;
        } else if (*mask == L'?' || (*mask && win_towlower(*mask) == win_towlower(*name))) {
            mask++;
            name++;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == L'*') {
        mask++;
    }
    return *mask == 0;
}

namespace {

class FindObject : public KernelObject {
  public:
    ~FindObject() override {
        if (dir) {
            closedir(dir);
        }
    }
    DIR* dir = nullptr;
    std::wstring mask;
};

}  // namespace

// Attributes from the type a directory listing gives, for entries whose
// status cannot be read; 0 when the type is unknown.
static DWORD AttributesOfDirEntryType(unsigned char type) {
    switch (type) {
        case DT_REG:
            return FILE_ATTRIBUTE_NORMAL;
        case DT_DIR:
            return FILE_ATTRIBUTE_DIRECTORY;
        case DT_LNK:
            return FILE_ATTRIBUTE_REPARSE_POINT;
        case DT_UNKNOWN:
            return 0;
        default:
            return FILE_ATTRIBUTE_DEVICE;
    }
}

// Fills data from the entry; false when the entry is to be passed over.
static bool DescribeEntry(DIR* dir, const struct dirent* e, WIN32_FIND_DATAW* data) {
    memset(data, 0, sizeof(*data));
    struct stat lst;
    if (fstatat(dirfd(dir), e->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
        // A folder that may be read but not searched still tells the kind of
        // each entry; an entry removed since the listing is passed over.
        data->dwFileAttributes = errno == ENOENT ? 0 : AttributesOfDirEntryType(e->d_type);
        return data->dwFileAttributes != 0;
    }
    if (S_ISLNK(lst.st_mode)) {
        struct stat target;
        data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
        if (fstatat(dirfd(dir), e->d_name, &target, 0) == 0) {
            data->dwFileAttributes |= TypeAttributes(target.st_mode);
        }
    } else {
        data->dwFileAttributes = AttributesOf(lst, false);
    }
    data->ftCreationTime = ToFileTime(lst.st_ctim);
    data->ftLastAccessTime = ToFileTime(lst.st_atim);
    data->ftLastWriteTime = ToFileTime(lst.st_mtim);
    if (!S_ISDIR(lst.st_mode)) {
        data->nFileSizeHigh = (DWORD)((uint64_t)lst.st_size >> 32);
        data->nFileSizeLow = (DWORD)lst.st_size;
    }
    return true;
}

static bool NextMatch(FindObject* f, WIN32_FIND_DATAW* data) {
    while (struct dirent* e = readdir(f->dir)) {
        std::wstring name = OsPathToWide(e->d_name);
        if (name.size() >= MAX_PATH || !MaskMatches(f->mask.c_str(), name.c_str())) {
            continue;
        }
        if (DescribeEntry(f->dir, e, data)) {
            wmemcpy(data->cFileName, name.c_str(), name.size() + 1);
            return true;
        }
    }
    return false;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (!pattern || !*pattern || !data) {
        return Fail(!data ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    }
    std::wstring pat(pattern);
    size_t slash = pat.rfind(L'/');
    std::wstring dir = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : pat.substr(0, slash);
    std::wstring mask = slash == std::wstring::npos ? pat : pat.substr(slash + 1);
    if (mask.empty()) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    std::string osDir = WideToOsPath(dir.c_str());
    DIR* d = opendir(osDir.c_str());
    if (!d) {
        int e = errno;
        return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e));
    }
    FindObject* f = new FindObject();
    f->dir = d;
    f->mask = mask;
    if (!NextMatch(f, data)) {
        f->Release();
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    return MakeHandle(f);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
    FindObject* f = dynamic_cast<FindObject*>(HandleObject(find));
    if (!f || !data) {
        SetLastError(!f ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!NextMatch(f, data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    FindObject* f = dynamic_cast<FindObject*>(HandleObject(find));
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    f->Release();
    return TRUE;
}

// ---- Full paths ----

// Copies s into buffer under the GetFullPathNameW size rules.
static DWORD CopyOut(const std::wstring& s, LPWSTR buffer, DWORD bufferLength) {
    if (s.size() + 1 > bufferLength || !buffer) {
        return (DWORD)(s.size() + 1);
    }
    wmemmove(buffer, s.c_str(), s.size() + 1);
    return (DWORD)s.size();
}

static bool CurrentDirectory(std::wstring* out) {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    *out = OsPathToWide(cwd);
    free(cwd);
    return true;
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    if (filePart) {
        *filePart = nullptr;
    }
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring full;
    if (path[0] != L'/') {
        if (!CurrentDirectory(&full)) {
            return 0;
        }
        full += L'/';
    }
    full += path;

    std::vector<std::wstring> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t next = full.find(L'/', i);
        if (next == std::wstring::npos) {
            next = full.size();
        }
        std::wstring part = full.substr(i, next - i);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        i = next + 1;
    }
    std::wstring res;
    for (const std::wstring& part : parts) {
        res += L'/';
        res += part;
    }
    size_t len = wcslen(path);
    if (res.empty() || path[len - 1] == L'/') {
        res += L'/';  // the root, or a folder named with its trailing separator
    }
    DWORD n = CopyOut(res, buffer, bufferLength);
    if (n == res.size() && filePart) {
        size_t last = res.rfind(L'/');
        *filePart = last + 1 < res.size() ? buffer + last + 1 : nullptr;
    }
    return n;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
    if (!shortPath || !*shortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string p = WideToOsPath(shortPath);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
        SetLastError(PathError(errno, p));
        return 0;
    }
    return CopyOut(std::wstring(shortPath), longPath, bufferLength);
}

// ---- Drives and volumes ----

namespace {

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

}  // namespace

// Mount-table fields escape blanks, tabs, newlines and backslashes as \ooo.
static std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back((char)(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The mount that holds the resolved path p: the longest mount point that is
// a prefix of it; of equal ones the last mounted.
static bool FindMount(const std::string& p, MountEntry* out) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        return false;
    }
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t i = 0;
        while (i < line.size()) {
            size_t sp = line.find(' ', i);
            if (sp == std::string::npos) {
                sp = line.size();
            }
            fields.push_back(line.substr(i, sp - i));
            i = sp + 1;
        }
        // id parent major:minor root mount-point options [optional...] - type source super-options
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") {
            dash++;
        }
        if (fields.size() < 7 || dash + 2 >= fields.size()) {
            continue;
        }
        std::string mp = UnescapeMountField(fields[4]);
        bool covers = mp == "/" || p == mp || (p.compare(0, mp.size(), mp) == 0 && p[mp.size()] == '/');
        if (covers && (!found || mp.size() >= out->mountPoint.size())) {
            out->mountPoint = mp;
            out->fsType = fields[dash + 1];
            out->source = UnescapeMountField(fields[dash + 2]);
            found = true;
        }
    }
    return found;
}

static bool IsNetworkFsType(const std::string& t) {
    static const char* const kTypes[] = {"nfs",        "nfs4",        "cifs",      "smb3",      "smbfs",  "afs",
                                         "coda",       "ceph",        "9p",        "glusterfs", "lustre", "ncpfs",
                                         "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.davfs"};
    for (const char* k : kTypes) {
        if (t == k) {
            return true;
        }
    }
    return false;
}

// Whether the kernel marks the disk behind a block device as removable (a
// partition's own sysfs folder lies inside its disk's folder).
static bool IsRemovableBlockDevice(const std::string& source) {
    struct stat st;
    if (source.compare(0, 5, "/dev/") != 0 || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return false;
    }
    char dir[64];
    snprintf(dir, sizeof(dir), "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream f(std::string(dir) + rel);
        int v = 0;
        if (f >> v) {
            return v == 1;
        }
    }
    return false;
}

static UINT DriveTypeOfMount(const MountEntry& m) {
    if (IsNetworkFsType(m.fsType)) {
        return DRIVE_REMOTE;
    }
    if (m.fsType == "iso9660" || m.fsType == "udf") {
        return DRIVE_CDROM;
    }
    if (m.fsType == "tmpfs" || m.fsType == "ramfs") {
        return DRIVE_RAMDISK;
    }
    return IsRemovableBlockDevice(m.source) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

static bool IsDriveLetterRoot(LPCWSTR p) {
    wchar_t c = p[0];
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    return letter && p[1] == L':' && (p[2] == 0 || ((p[2] == L'\\' || p[2] == L'/') && p[3] == 0));
}

// Resolved system path of an existing file or folder.
static bool RealOsPath(LPCWSTR path, std::string* out) {
    std::string p = WideToOsPath(path);
    char* r = realpath(p.c_str(), nullptr);
    if (!r) {
        SetLastError(PathError(errno, p));
        return false;
    }
    *out = r;
    free(r);
    return true;
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
    if (!rootPath) {
        rootPath = L".";
    }
    if (!*rootPath || IsDriveLetterRoot(rootPath)) {
        return DRIVE_NO_ROOT_DIR;
    }
    std::string real;
    if (!RealOsPath(rootPath, &real) || !IsDirectory(real)) {
        return DRIVE_NO_ROOT_DIR;
    }
    MountEntry m;
    if (!FindMount(real, &m)) {
        return DRIVE_UNKNOWN;
    }
    return DriveTypeOfMount(m);
}

BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volumePath, DWORD bufferLength) {
    if (!path || !*path || !volumePath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string real;
    if (!RealOsPath(path, &real)) {
        return FALSE;
    }
    MountEntry m;
    if (!FindMount(real, &m)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    std::wstring res = OsPathToWide(m.mountPoint.c_str());
    if (res.empty() || res.back() != L'/') {
        res += L'/';
    }
    if (res.size() + 1 > bufferLength) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    wmemcpy(volumePath, res.c_str(), res.size() + 1);
    return TRUE;
}

BOOL PathIsNetworkPathW(LPCWSTR path) {
    if (!path || !*path) {
        return FALSE;
    }
    bool sep0 = path[0] == L'\\' || path[0] == L'/';
    bool sep1 = path[1] == L'\\' || path[1] == L'/';
    if (sep0 && sep1 && path[2] != 0 && path[2] != L'\\' && path[2] != L'/') {
        return TRUE;
    }
    std::string real;
    MountEntry m;
    DWORD saved = GetLastError();
    bool remote = RealOsPath(path, &real) && FindMount(real, &m) && IsNetworkFsType(m.fsType);
    SetLastError(saved);
    return remote ? TRUE : FALSE;
}

// ---- Transactions ----

namespace {

struct TxnEntry {
    std::unique_ptr<FileReplacer> replacer;  // null for a removal
    std::string target;                      // the file removed at commit
};

class TransactionObject : public KernelObject {
  public:
    ~TransactionObject() override { Rollback(); }
    void Rollback() {
        std::lock_guard<std::mutex> guard(lock);
        entries.clear();  // each replacer discards its temporary file
    }
    std::mutex lock;
    std::vector<TxnEntry> entries;
};

}  // namespace

static TransactionObject* TransactionFromHandle(HANDLE h) {
    TransactionObject* t = dynamic_cast<TransactionObject*>(HandleObject(h));
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return t;
}

HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES attributes,
                         GUID* uow,
                         DWORD createOptions,
                         DWORD isolationLevel,
                         DWORD isolationFlags,
                         DWORD timeout,
                         LPWSTR description) {
    return MakeHandle(new TransactionObject());
}

BOOL CommitTransaction(HANDLE transaction) {
    TransactionObject* t = TransactionFromHandle(transaction);
    if (!t) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(t->lock);
    DWORD err = ERROR_SUCCESS;
    for (TxnEntry& e : t->entries) {
        if (!e.replacer) {
            if (unlink(e.target.c_str()) != 0 && err == ERROR_SUCCESS) {
                err = PathError(errno, e.target);
            }
        } else if (!e.replacer->Commit() && err == ERROR_SUCCESS) {
            err = ErrorFromErrno(e.replacer->Error());
        }
    }
    t->entries.clear();
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL RollbackTransaction(HANDLE transaction) {
    TransactionObject* t = TransactionFromHandle(transaction);
    if (!t) {
        return FALSE;
    }
    t->Rollback();
    return TRUE;
}

// ---- Temporary files of rewrites ----

namespace {

// The name a rewrite's temporary file starts with: "." and the target's
// name, cut so that the whole stays within the 255-byte name limit.
std::string ReplacementPrefix(const std::string& target, std::string* dir) {
    size_t slash = target.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.size() > 200) {
        base.resize(200);
    }
    return "." + base;
}

// Whether s starts with ".", eight lower-case hexadecimal digits and ".tmp";
// with cut, also whether s is a first part of such a text.
bool IsTempSuffix(const char* s, size_t n, bool cut) {
    static const char kShape[] = ".xxxxxxxx.tmp";
    if (n > 13 || (!cut && n != 13)) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        bool ok = kShape[i] == 'x' ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : c == kShape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Whether name is prefix, ".", eight lower-case hexadecimal digits and
// ".tmp", or a temporary file of such a file (made by earlier versions when
// one writer was handed another's temporary file): ".", that name (cut to
// 200 bytes as every name is), and the same ending.
bool IsReplacementName(const char* name, const std::string& prefix) {
    size_t n = strlen(name);
    if (n == prefix.size() + 13 && strncmp(name, prefix.data(), prefix.size()) == 0) {
        return IsTempSuffix(name + prefix.size(), 13, false);
    }
    if (n < 1 + 13 + 1 || name[0] != '.' || !IsTempSuffix(name + n - 13, 13, false)) {
        return false;
    }
    // The inner name: "." + the outer temporary's name, cut to 200 bytes.
    const char* outer = name + 1;
    size_t outerLen = n - 1 - 13;
    size_t whole = prefix.size() + 13;  // the outer name's length before the cut
    if (outerLen != std::min<size_t>(whole, 200)) {
        return false;
    }
    size_t same = std::min(prefix.size(), outerLen);
    return strncmp(outer, prefix.data(), same) == 0 && IsTempSuffix(outer + same, outerLen - same, whole > 200);
}

// When this process started, on the wall clock: its age (the kernel counts
// it from boot, in clock ticks) taken from now. False when unknown.
bool ProcessStartTime(struct timespec* out) {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) {
        return false;
    }
    // Field 22, the start time; field 3 (the state) follows the command.
    const char* p = stat.c_str() + paren + 1;
    unsigned long long ticks = 0;
    for (int field = 3; field <= 22; field++) {
        while (*p == ' ') {
            p++;
        }
        if (!*p) {
            return false;
        }
        if (field == 22) {
            ticks = strtoull(p, nullptr, 10);
        }
        while (*p && *p != ' ') {
            p++;
        }
    }
    long hz = sysconf(_SC_CLK_TCK);
    struct timespec boot, now;
    if (hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    long long startNs = (long long)(ticks / (unsigned long long)hz) * 1000000000LL +
                        (long long)(ticks % (unsigned long long)hz) * 1000000000LL / hz;
    long long ageNs = (long long)boot.tv_sec * 1000000000LL + boot.tv_nsec - startNs;
    if (ageNs < 0) {
        ageNs = 0;
    }
    long long wallNs = (long long)now.tv_sec * 1000000000LL + now.tv_nsec - ageNs;
    out->tv_sec = (time_t)(wallNs / 1000000000LL);
    out->tv_nsec = (long)(wallNs % 1000000000LL);
    return true;
}

bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

uint32_t RandomWord() {
    uint32_t v = 0;
    if (getrandom(&v, sizeof(v), GRND_NONBLOCK) != (ssize_t)sizeof(v)) {
        static std::atomic<uint32_t> counter{0};
        v = (uint32_t)getpid() * 2654435761u + ++counter;
    }
    return v;
}

}  // namespace

int CreateReplacementTemp(const std::string& target, int flags, unsigned mode, std::string* temp, int* dirFd) {
    std::string dir;
    std::string prefix = ReplacementPrefix(target, &dir);
    int dfd = -1;
    if (dirFd) {
        *dirFd = -1;
        dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) {
            temp->clear();
            return -1;
        }
    }
    auto closeDir = [&]() {
        if (dfd >= 0) {
            int e = errno;
            close(dfd);
            dfd = -1;
            errno = e;
        }
    };
    int fd = -1;
    std::string name;
    for (int tries = 0; tries < 100 && fd < 0; tries++) {
        char suffix[16];
        snprintf(suffix, sizeof(suffix), ".%08x.tmp", RandomWord());
        name = prefix + suffix;
        *temp = (dir == "/" ? "" : dir) + "/" + name;
        fd = dfd >= 0 ? openat(dfd, name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode)
                      : open(temp->c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        int e = errno;
        temp->clear();
        closeDir();
        errno = e;
        return -1;
    }
    // Held for as long as the writer works on it, until it has its final
    // name; a lock is let go with the last descriptor, also when the writer
    // is killed. A sweep of another writer may have come between the open
    // and the lock (and taken the file): then another name.
    // A file system that takes no lock at all: the file is built unlocked
    // (no sweep can take it either, since a sweep needs its lock).
    struct stat mine, named;
    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool lockless = !locked && errno != EWOULDBLOCK && errno != EINTR;
    bool ours = fstat(fd, &mine) == 0 &&
                (dfd >= 0 ? fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) : lstat(temp->c_str(), &named)) ==
                    0 &&
                mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    if (!ours || (!locked && !lockless)) {
        // Held by someone else while still under this name: it goes, so
        // that no attempt leaves a file behind.
        if (ours) {
            if (dfd >= 0) {
                unlinkat(dfd, name.c_str(), 0);
            } else {
                unlink(temp->c_str());
            }
        }
        close(fd);
        closeDir();
        static thread_local int depth = 0;
        if (depth >= 8) {
            temp->clear();
            errno = EAGAIN;
            return -1;
        }
        depth++;
        int again = CreateReplacementTemp(target, flags, mode, temp, dirFd);
        int e = errno;
        depth--;
        errno = e;
        return again;
    }
    if (dirFd) {
        *dirFd = dfd;
    }
    return fd;
}

void RemoveStaleReplacementTemps(const std::string& target) {
    struct timespec start {};
    if (target.empty() || !ProcessStartTime(&start)) {
        return;
    }
    std::string dir;
    std::string prefix = ReplacementPrefix(target, &dir);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return;
    }
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    uid_t me = geteuid();
    while (dirent* e = readdir(d)) {
        if (!IsReplacementName(e->d_name, prefix)) {
            continue;
        }
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
            !Before(st.st_mtim, start)) {
            continue;
        }
        // A writer that is still at work holds its file locked.
        int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held;
        bool stale = fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
                     flock(fd, LOCK_EX | LOCK_NB) == 0;
        struct stat now;
        if (stale && fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            unlinkat(dfd, e->d_name, 0);
        }
        close(fd);
    }
    closedir(d);
}

// ---- FileReplacer ----

namespace {

std::string UserName(uid_t uid);

// Links planted in shared folders. In a sticky folder that everyone may
// write (as the system's temporary folder), anyone may put a link under the
// name another user is about to write, pointing at any file of that user;
// the kernel (fs.protected_symlinks) follows such a link only for the link's
// owner or the folder's owner. Writers here follow links themselves, so the
// same rule is applied here, however the kernel is set. 0, or EACCES with
// the words in *why; lst is the link's own lstat.
// The same rule for anything another user may put in such a folder (kind:
// "a symbolic link", "a fifo", "a file").
// How the checked opener applies the rule on this thread: for a read (the
// words say so), and strictly (a trusted file: every link on the way must be
// the user's or root's, wherever it lies).
thread_local bool tRuleReading = false;
thread_local bool tRuleStrict = false;

int RefusePlanted(const std::string& name, const struct stat& lst, const char* kind, std::string* why) {
    std::string folder = OsDirName(name);
    bool link = S_ISLNK(lst.st_mode);
    if (tRuleStrict && link && lst.st_uid != geteuid() && lst.st_uid != 0) {
        *why = name + " is " + kind + " owned by " + UserName(lst.st_uid) + ": it is not followed, and " +
               (tRuleReading ? "nothing is read" : "nothing is written");
        return EACCES;
    }
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) {
        return errno;
    }
    if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH) || lst.st_uid == geteuid() || lst.st_uid == dir.st_uid) {
        return 0;
    }
    *why = name + " is " + kind + " owned by " + UserName(lst.st_uid) + " in the shared folder " + folder +
           ", where anyone may plant one: " +
           (link && tRuleReading   ? "it is not followed, and nothing is read"
            : link                 ? "it is not followed, and nothing is written"
            : tRuleReading         ? "it is not read"
            : S_ISREG(lst.st_mode) ? "it is not replaced, and nothing is written"
                                   : "nothing is written to it");
    return EACCES;
}

int RefusePlantedLink(const std::string& link, const struct stat& lst, std::string* why) {
    return RefusePlanted(link, lst, "a symbolic link", why);
}

// Checks every link on the way to the file a path names, in the folders of
// the path as well as the name itself, by the rule above: the path is walked
// part by part as the kernel walks it. Parts that do not exist end the walk
// (the file is made, or the write fails, later). 0 or errno's value.
int CheckLinksOnPath(const std::string& path, std::string* why) {
    std::vector<std::string> rest;  // the parts still to walk, the next one last
    auto push = [&](const std::string& p) {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at <= p.size()) {
            size_t slash = p.find('/', at);
            if (slash == std::string::npos) {
                slash = p.size();
            }
            if (slash > at) {
                parts.push_back(p.substr(at, slash - at));
            }
            at = slash + 1;
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    // The folder reached so far, as the path writes it ("" is the current
    // folder when relative, the root when absolute).
    std::string cur;
    bool absolute = !path.empty() && path[0] == '/';
    push(path);
    for (int hops = 0; !rest.empty();) {
        std::string part = rest.back();
        rest.pop_back();
        if (part == ".") {
            continue;
        }
        std::string next = !cur.empty() ? cur + "/" + part : absolute ? "/" + part : part;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            cur = next;  // holds no link: ".." after it is its true parent
            continue;
        }
        if (int e = RefusePlantedLink(next, st, why)) {
            return e;
        }
        if (++hops > 40) {
            return ELOOP;
        }
        std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t len = readlink(next.c_str(), buf.data(), buf.size() - 1);
        if (len <= 0 || (size_t)len >= buf.size() - 1) {
            return len < 0 ? errno : len == 0 ? ENOENT : ENAMETOOLONG;
        }
        std::string dest(buf.data(), (size_t)len);
        if (dest[0] == '/') {
            cur.clear();
            absolute = true;
        }
        push(dest);
    }
    return 0;
}

// Whether folder lies in (or is) the folder top, by their real paths.
bool FolderWithin(const std::string& folder, const std::string& top) {
    char* f = realpath(folder.c_str(), nullptr);
    char* t = realpath(top.c_str(), nullptr);
    bool within = false;
    if (f && t) {
        size_t n = strlen(t);
        within = strncmp(f, t, n) == 0 && (f[n] == 0 || f[n] == '/' || (n == 1 && t[0] == '/'));
    }
    free(f);
    free(t);
    return within;
}

// The file a path names after following symbolic links (the folders of the
// path are left to the kernel, after CheckLinksOnPath). Each link is held to
// the rule of shared folders; a last one that dangles is followed only to
// make the file in the folder the path names or below it, never elsewhere
// (a link there pointing at a file the user does not have yet would
// otherwise make it). 0 or errno's value, with the words in *why for a
// refused link.
int ResolveLinks(const std::string& path, std::string* out, std::string* why) {
    if (int e = CheckLinksOnPath(path, why)) {
        return e;
    }
    std::string p = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        bool missing = lstat(p.c_str(), &st) != 0;
        if (missing || !S_ISLNK(st.st_mode)) {
            if (hops > 0 && missing && errno == ENOENT && !FolderWithin(OsDirName(p), OsDirName(path))) {
                *why = path + " is a symbolic link to " + p +
                       ", which does not exist: no new file is made through it outside " + OsDirName(path);
                return EACCES;
            }
            *out = p;
            return 0;
        }
        // Checked again at each step: the walk above saw the path a moment
        // earlier.
        if (int e = RefusePlantedLink(p, st, why)) {
            return e;
        }
        std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t len = readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (len < 0) {
            return errno;
        }
        if ((size_t)len >= buf.size() - 1) {
            return ENAMETOOLONG;  // the link changed while we read it
        }
        std::string dest(buf.data(), (size_t)len);
        if (dest.empty()) {
            return ENOENT;
        }
        if (dest[0] != '/') {
            size_t slash = p.rfind('/');
            if (slash != std::string::npos) {
                dest = p.substr(0, slash + 1) + dest;
            }
        }
        p = dest;
    }
    return ELOOP;
}

bool WriteFd(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            if (w == 0) {
                errno = EIO;
            }
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The extended attributes of one open file put on another: the user's own
// (the downloaded-file mark among them) and the access list, so that a
// replaced file keeps what the old one said about itself. 0, or the error
// of the first one that could not be kept (its name in *failed).
int CopyAttributes(int from, int to, std::string* failed) {
    ssize_t len = flistxattr(from, nullptr, 0);
    if (len < 0) {
        return errno == ENOTSUP ? 0 : errno;  // a file system that keeps none
    }
    std::vector<char> names((size_t)len + 1);
    len = len ? flistxattr(from, names.data(), names.size()) : 0;
    if (len < 0) {
        return errno;
    }
    for (ssize_t at = 0; at < len;) {
        const char* name = names.data() + at;
        at += (ssize_t)strlen(name) + 1;
        if (strncmp(name, "user.", 5) != 0 && strcmp(name, "system.posix_acl_access") != 0) {
            continue;
        }
        ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed since it was listed
            }
            *failed = name;
            return errno;
        }
        std::vector<char> value((size_t)size + 1);
        size = fgetxattr(from, name, value.data(), value.size());
        if (size < 0 || fsetxattr(to, name, value.data(), (size_t)size, 0) != 0) {
            *failed = name;
            return errno ? errno : EIO;
        }
    }
    return 0;
}

// The temporary files replacers of this process are building, by identity,
// so that a replacer begun on one of them works in it instead of copying it.
// A writer working in one may ask that it replace its target only while
// that target is unchanged.
struct Building {
    dev_t dev;
    ino_t ino;
    bool refuseIfChanged;
};
std::mutex gBuildingLock;
std::vector<Building> gBuilding;

std::vector<Building>::iterator FindBuilding(const struct stat& st) {
    return std::find_if(gBuilding.begin(), gBuilding.end(),
                        [&](const Building& b) { return b.dev == st.st_dev && b.ino == st.st_ino; });
}

// Whether a writer working in the file asked for the check (when it ends).
bool SetBuilding(int fd, bool on) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(gBuildingLock);
    auto it = FindBuilding(st);
    if (on && it == gBuilding.end()) {
        gBuilding.push_back({st.st_dev, st.st_ino, false});
    } else if (!on && it != gBuilding.end()) {
        bool refuse = it->refuseIfChanged;
        gBuilding.erase(it);
        return refuse;
    }
    return false;
}

void AskRefuseIfChanged(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(gBuildingLock);
    auto it = FindBuilding(st);
    if (it != gBuilding.end()) {
        it->refuseIfChanged = true;
    }
}

bool IsBuilding(const struct stat& st) {
    std::lock_guard<std::mutex> guard(gBuildingLock);
    return FindBuilding(st) != gBuilding.end();
}

// Whether process pid has a descriptor of the file (st) through which a lock
// on it is held: the kernel lists, for each descriptor, the locks of its
// open file description. A helper forked without exec shares the writer's
// descriptions, so it holds the writer's lock for as long as it lives.
bool HoldsLockOn(long pid, const struct stat& st) {
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fdDir.c_str());
    if (!d) {
        return false;
    }
    bool holds = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') {
            continue;
        }
        struct stat of;
        if (stat((fdDir + "/" + e->d_name).c_str(), &of) != 0 || of.st_dev != st.st_dev || of.st_ino != st.st_ino) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        std::string line;
        while (std::getline(info, line)) {
            if (line.compare(0, 5, "lock:") == 0) {
                holds = true;
                break;
            }
        }
        if (holds) {
            break;
        }
    }
    closedir(d);
    return holds;
}

// The process that holds a lock on the file: the one the kernel's list of
// locks names when it still holds it, else any process of this user that
// does (the list names the process that took the lock, which may have ended
// while a forked child keeps it). 0 when it cannot be told.
long LockHolderPid(const struct stat& st) {
    long named = 0;
    {
        std::ifstream in("/proc/locks");
        std::string line;
        while (std::getline(in, line)) {
            char kind[16], mode[16], access[16];
            long pid = 0;
            unsigned maj = 0, min = 0;
            unsigned long ino = 0;
            size_t colon = line.find(':');
            if (colon == std::string::npos || sscanf(line.c_str() + colon + 1, "%15s %15s %15s %ld %x:%x:%lu", kind,
                                                     mode, access, &pid, &maj, &min, &ino) != 7) {
                continue;  // also the blocked waiters' lines ("-> ...")
            }
            if (ino == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev) && pid > 0) {
                named = pid;
                break;
            }
        }
    }
    if (named > 0 && HoldsLockOn(named, st)) {
        return named;
    }
    DIR* proc = opendir("/proc");
    if (!proc) {
        return 0;
    }
    long found = 0;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || !end || *end || pid == named) {
            continue;
        }
        if (HoldsLockOn(pid, st)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    // Processes of other users cannot be looked into: then the list's word.
    return found ? found : named;
}

std::string ProcessName(long pid) {
    if (pid == (long)getpid()) {
        return "this program, process " + std::to_string(pid);
    }
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    return (comm.empty() ? std::string("a program") : comm) + ", process " + std::to_string(pid);
}

// Whether this process holds a record lock (fcntl) on the file. The
// recent-files list is rewritten through a replacer while its writer holds
// one on it; where flock is a record lock underneath (NFS), the replacer's
// flock conflicts with it and would wait for its own process. The file is
// then held already, by this process, against every other writer.
bool HeldByOwnRecordLock(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid == getpid();
}

// Whether the process is stopped (SIGSTOP, Ctrl+Z, a debugger): it makes
// no progress until someone resumes it.
bool ProcessStopped(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return false;
    }
    char state = stat[paren + 2];
    return state == 'T' || state == 't';
}

std::string UserName(uid_t uid) {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof(buf), &found) == 0 && found) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    struct group gr, *found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &gr, buf, sizeof(buf), &found) == 0 && found) {
        return found->gr_name;
    }
    return "gid " + std::to_string(gid);
}

}  // namespace

int DefaultLockWaitMs() {
    const char* v = getenv("VPDF_LOCK_WAIT_MS");
    char* end = nullptr;
    long ms = v ? strtol(v, &end, 10) : 0;
    return v && end && !*end && ms > 0 && ms <= 3600000 ? (int)ms : 30000;
}

std::string WriteWarningText(const std::string& done, int unlockedErr, int syncErr) {
    std::string text;
    if (unlockedErr) {
        text += "warning: " + done + ", but without a lock against other writers (" + strerror(unlockedErr) +
                "; the file system takes none): a program writing it at the same time may have undone the change\n";
    }
    if (syncErr) {
        text += "warning: " + done + ", but its folder could not be synced (" + strerror(syncErr) +
                "): the change may not survive a power cut\n";
    }
    return text;
}

int WaitForWriteLock(int fd, int waitMs, std::string* holder) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::milliseconds(std::max(waitMs, 0));
    bool extended = false;
    int pause = 2;
    long pid = 0;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return errno;
        }
        if (pause == 2 && HeldByOwnRecordLock(fd)) {
            return 0;
        }
        bool due = std::chrono::steady_clock::now() >= deadline;
        if (pause == 2 || due) {
            struct stat st;
            pid = fstat(fd, &st) == 0 ? LockHolderPid(st) : 0;
            if (pid > 0 && holder) {
                *holder = ProcessName(pid);
            }
        }
        if (due) {
            // A holder at work may keep the file through its longest step
            // (a signing save waits up to 30 s for a timestamp server under
            // the lock): it is given twice the wait more. A stopped one
            // makes no progress, and neither does waiting for it.
            if (!extended && pid > 0 && !ProcessStopped(pid)) {
                extended = true;
                deadline = start + std::chrono::milliseconds(3 * (int64_t)std::max(waitMs, 0));
                continue;
            }
            return EBUSY;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, 50);
    }
}

// A temporary file removed relative to the folder it was made in (the
// folder's path may name another folder by now), by its path only where no
// descriptor of the folder was kept.
static void RemoveTempName(int dirFd, const std::string& temp) {
    if (dirFd >= 0) {
        size_t slash = temp.rfind('/');
        unlinkat(dirFd, temp.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0);
    } else {
        unlink(temp.c_str());
    }
}

FileReplacer::~FileReplacer() {
    Discard();
}

bool FileReplacer::Fail(int e) {
    err = e ? e : EIO;
    why.clear();
    return false;
}

std::string FileReplacer::ErrorText() const {
    return !why.empty() ? why : std::string(strerror(err));
}

bool FileReplacer::Begin(const wchar_t* path) {
    if (!path) {
        Discard();
        return Fail(EINVAL);
    }
    return Begin(WideToOsPath(path).c_str());
}

bool FileReplacer::BeginNew(const char* path) {
    Discard();
    err = 0;
    warning = 0;
    unlocked = 0;
    why.clear();
    existed = false;
    finished = false;
    joined = false;
    neverReplace = true;
    if (!path || !*path) {
        return Fail(ENOENT);
    }
    target = path;
    fd = CreateReplacementTemp(target, O_RDWR | O_NOFOLLOW, 0600, &temp, &tempDir);
    if (fd < 0) {
        int e = errno;
        Discard();
        return Fail(e);
    }
    SetBuilding(fd, true);
    return true;
}

// Waits for the lock on the target (source). 0, or EBUSY with the holder
// named. Where the file system takes no lock the file is written unlocked
// (unlocked says why, for the writer's warning). NFS takes an exclusive lock
// only through a descriptor open for writing: a read-only one refused with
// EBADF is opened again for writing; ESTALE when the name holds another
// file by then.
int FileReplacer::LockTarget() {
    for (bool reopened = false;;) {
        int e = WaitForWriteLock(source, lockWaitMs, &waitedFor);
        if (e == 0) {
            return 0;
        }
        if (e == EBUSY) {
            Fail(EBUSY);
            why = "another program is writing it" + (waitedFor.empty() ? std::string() : " (" + waitedFor + ")");
            return EBUSY;
        }
        if (e == EBADF && !reopened) {
            reopened = true;
            // The name was resolved: a link there now was put there since.
            int rw = open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
            if (rw < 0 && errno == ELOOP) {
                return ESTALE;
            }
            struct stat was, now;
            bool known = rw >= 0 && fstat(source, &was) == 0 && fstat(rw, &now) == 0;
            if (known && was.st_dev == now.st_dev && was.st_ino == now.st_ino) {
                close(source);
                source = rw;
                continue;
            }
            if (rw >= 0) {
                close(rw);
            }
            if (known) {
                // Another writer put its file under the name meanwhile:
                // that one is the target now (Begin starts again), not a
                // file system without locks.
                return ESTALE;
            }
        }
        unlocked = e;
        return 0;
    }
}

// The target's access list, attributes, owner and group put on the file
// that is to replace it. 0, or the error of the first that cannot be kept
// (with its words in why).
int FileReplacer::KeepIdentity(int to) {
    std::string name;
    if (int e = CopyAttributes(source, to, &name)) {
        why = (name == "system.posix_acl_access" ? std::string("its access list") : "its extended attribute " + name) +
              " cannot be kept on a new file (" + strerror(e) + "), so it is not replaced";
        return e;
    }
    struct stat now;
    if (fstat(to, &now) != 0) {
        return errno;
    }
    if (targetStat.st_uid != now.st_uid && fchown(to, targetStat.st_uid, targetStat.st_gid) != 0) {
        why = "it belongs to " + UserName(targetStat.st_uid) +
              ", and a new file in its place would belong to you; it is left as it is";
        return EPERM;
    }
    if (targetStat.st_gid != now.st_gid && fchown(to, (uid_t)-1, targetStat.st_gid) != 0) {
        why = "its group " + GroupName(targetStat.st_gid) +
              " cannot be given to a new file in its place; it is left as it is";
        return EPERM;
    }
    return 0;
}

bool FileReplacer::Begin(const char* path) {
    Discard();
    err = 0;
    warning = 0;
    why.clear();
    waitedFor.clear();
    unlocked = 0;
    existed = false;
    finished = false;
    joined = false;
    neverReplace = false;
    if (!path || !*path) {
        return Fail(ENOENT);
    }
    // The name may be given another file while this one waits for the
    // lock: then that file is the target, and locked in turn.
    for (int round = 0;; round++) {
        if (round == 100) {
            return Fail(ESTALE);
        }
        std::string refused;
        if (int e = ResolveLinks(path, &target, &refused)) {
            Fail(e);
            if (!refused.empty()) {
                // Said where it happens as well: not every caller passes
                // more than the error number on.
                fprintf(stderr, "refused: %s\n", refused.c_str());
                why = refused;
            }
            return false;
        }
        if (stat(target.c_str(), &targetStat) != 0) {
            if (errno != ENOENT) {
                return Fail(errno);
            }
            break;
        }
        if (S_ISDIR(targetStat.st_mode)) {
            return Fail(EISDIR);
        }
        // What another user put there before us, in a shared folder, would
        // get what we write: a fifo hands it to its reader (callers write
        // fifos in place), and a file replaced keeps its owner where we may
        // give it one (as root). The kernel's fs.protected_fifos and
        // fs.protected_regular rules, however they are set.
        if (S_ISREG(targetStat.st_mode) || S_ISFIFO(targetStat.st_mode)) {
            std::string planted;
            if (RefusePlanted(target, targetStat, S_ISFIFO(targetStat.st_mode) ? "a fifo" : "a file", &planted) &&
                !planted.empty()) {
                fprintf(stderr, "refused: %s\n", planted.c_str());
                Fail(EACCES);
                why = planted;
                return false;
            }
        }
        if (!S_ISREG(targetStat.st_mode)) {
            return Fail(ENOTSUP);
        }
        // A rename ignores the target's own permissions: ask for them first,
        // as writing it in place would.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return Fail(errno);
        }
        if (IsBuilding(targetStat)) {
            // The replacer building it holds the lock on its own target.
            fd = open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != targetStat.st_dev || st.st_ino != targetStat.st_ino) {
                int e = fd < 0 ? errno : ESTALE;
                Discard();
                return Fail(e);
            }
            joined = true;
            joinedSize = st.st_size;
            existed = true;
            temp = target;
            return true;
        }
        // Resolved by the link rule above: a link found at the name now
        // was put there since, and is judged again.
        source = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0 && errno == ELOOP) {
            continue;
        }
        if (source < 0) {
            return Fail(errno);
        }
        if (int e = LockTarget()) {
            if (e == ESTALE) {
                close(source);
                source = -1;
                continue;
            }
            std::string words = why;
            Discard();
            Fail(e);
            why = words;
            return false;
        }
        // Locked: is it still the file under the name? Its state now is the
        // one the writer reads and the commit checks against.
        struct stat held, named;
        if (fstat(source, &held) != 0 || stat(target.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino || !S_ISREG(held.st_mode)) {
            close(source);
            source = -1;
            continue;
        }
        targetStat = held;
        existed = true;
        break;
    }

    fd = CreateReplacementTemp(target, O_RDWR | O_NOFOLLOW, 0600, &temp, &tempDir);
    if (fd < 0) {
        int e = errno;
        Discard();
        return Fail(e);
    }
    if (existed) {
        if (int e = KeepIdentity(fd)) {
            std::string words = why;
            Discard();
            Fail(e);
            why = words;
            return false;
        }
    }
    SetBuilding(fd, true);
    return true;
}

bool FileReplacer::Write(const void* data, size_t n) {
    if (fd < 0) {
        return Fail(EBADF);
    }
    return WriteFd(fd, data, n) || Fail(errno);
}

bool FileReplacer::CopyTarget(int64_t length) {
    if (joined) {
        // The file already holds itself.
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            return Fail(fd < 0 ? EBADF : errno);
        }
        return length < 0 || length == st.st_size || Fail(EINVAL);
    }
    return CopyFrom(source, length);
}

bool FileReplacer::CopyFrom(int from, int64_t length) {
    if (fd < 0 || from < 0) {
        return Fail(EBADF);
    }
    if (length < 0) {
        struct stat st;
        if (fstat(from, &st) != 0) {
            return Fail(errno);
        }
        length = st.st_size;
    }
    off_t at = 0;
    bool inKernel = !joined;  // an appending descriptor takes no copy_file_range
    std::vector<char> buf(1 << 16);
    while (at < length) {
        size_t want = (size_t)std::min<int64_t>(length - at, 1 << 24);
        if (inKernel) {
            ssize_t n = copy_file_range(from, &at, fd, nullptr, want, 0);
            if (n > 0) {
                continue;
            }
            if (n == 0) {
                return Fail(ENODATA);  // the file became shorter
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return Fail(errno);
            }
            inKernel = false;
        }
        ssize_t n = pread(from, buf.data(), std::min(want, buf.size()), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(n == 0 ? ENODATA : errno);
        }
        if (!WriteFd(fd, buf.data(), (size_t)n)) {
            return Fail(errno);
        }
        at += n;
    }
    return true;
}

void FileReplacer::SetMode(unsigned m, bool force) {
    mode = m & 07777;
    modeSet = true;
    forceMode = force;
}

// Syncs the temporary file and gives it its final mode; once, however many
// names a finished file is offered. The file stays open and locked until it
// has its name.
bool FileReplacer::Finish() {
    if (finished) {
        return true;
    }
    if (fd < 0 || temp.empty()) {
        return Fail(EBADF);
    }
    bool ok = fsync(fd) == 0;
    int e = errno;
    if (SetBuilding(fd, false)) {
        refuseIfChanged = true;  // a writer that worked in it asked for it
    }
    if (!ok) {
        Discard();
        return Fail(e);
    }
    // By name: the caller may have put another file there by its path.
    int t = open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat tst, own;
    if (t < 0 || fstat(t, &tst) != 0 || !S_ISREG(tst.st_mode) || fstat(fd, &own) != 0) {
        e = t < 0 ? errno : EINVAL;
        if (t >= 0) {
            close(t);
        }
        Discard();
        return Fail(e);
    }
    if (tst.st_dev == own.st_dev && tst.st_ino == own.st_ino) {
        close(t);
    } else {
        e = existed ? KeepIdentity(t) : 0;
        if (e) {
            std::string words = why;
            close(t);
            Discard();
            Fail(e);
            why = words;
            return false;
        }
        flock(t, LOCK_EX | LOCK_NB);
        flock(fd, LOCK_UN);
        close(fd);
        fd = t;
    }
    unsigned finalMode;
    if (existed && !forceMode) {
        finalMode = targetStat.st_mode & 07777;
    } else if (modeSet) {
        finalMode = mode;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        finalMode = 0666 & ~mask;
    }
    ok = fchmod(fd, finalMode) == 0 && fsync(fd) == 0;
    e = errno;
    if (!ok) {
        Discard();
        return Fail(e);
    }
    finished = true;
    return true;
}

// After the finished file got its name: the locks let go, the folder
// synced, and what killed writes of the target left behind removed. The
// change is made by now: a failed sync of the folder is a warning.
bool FileReplacer::Placed(const std::string& name) {
    temp.clear();
    // The folder the file was built in, which is the one it was put in.
    int dfd = tempDir >= 0 ? fcntl(tempDir, F_DUPFD_CLOEXEC, 0)
                           : open(OsDirName(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Discard();
    if (dfd >= 0) {
        if (fsync(dfd) != 0 && errno != EINVAL) {  // some file systems cannot sync a folder
            warning = errno;
        }
        close(dfd);
    }
    RemoveStaleReplacementTemps(target);
    return true;
}

// Whether the target is still the file Begin found (under the lock: as Begin
// found it), or still absent when there was none.
bool FileReplacer::Unchanged() {
    struct stat now, held;
    if (!existed) {
        return lstat(target.c_str(), &now) != 0 && errno == ENOENT;
    }
    auto same = [&](const struct stat& a) {
        return a.st_dev == targetStat.st_dev && a.st_ino == targetStat.st_ino && a.st_size == targetStat.st_size &&
               a.st_mtim.tv_sec == targetStat.st_mtim.tv_sec && a.st_mtim.tv_nsec == targetStat.st_mtim.tv_nsec;
    };
    return stat(target.c_str(), &now) == 0 && same(now) && (source < 0 || (fstat(source, &held) == 0 && same(held)));
}

bool FileReplacer::Commit() {
    warning = 0;
    if (joined) {
        // The replacer whose file this is puts it in place (and checks its
        // target for this one when asked).
        bool ok = fd >= 0 && fsync(fd) == 0;
        int e = fd < 0 ? EBADF : errno;
        if (ok && refuseIfChanged) {
            AskRefuseIfChanged(fd);
        }
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        if (!ok) {
            Discard();
            return Fail(e);
        }
        joined = false;
        temp.clear();
        return true;
    }
    if (neverReplace) {
        return CommitAsNew(target);
    }
    if (!Finish()) {
        return false;
    }
    if (refuseIfChanged && !Unchanged()) {
        Discard();
        Fail(ESTALE);
        why = existed ? "it was changed by another program since it was read" : "another program made it meanwhile";
        return false;
    }
    int r;
    if (refuseIfChanged && !existed) {
        // Only while the name is still free, in one step.
        r = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without such renames (NFS): a new hard link is
            // refused just as well when the name is taken; a rename only
            // where there are no links either.
            r = link(temp.c_str(), target.c_str());
            if (r == 0) {
                RemoveTempName(tempDir, temp);
            } else if (errno != EEXIST) {
                r = rename(temp.c_str(), target.c_str());
            }
        }
    } else {
        r = rename(temp.c_str(), target.c_str());
    }
    if (r != 0) {
        int e = errno;
        Discard();
        Fail(e == EEXIST ? ESTALE : e);
        if (e == EEXIST) {
            why = "another program made it meanwhile";
        }
        return false;
    }
    return Placed(target);
}

bool FileReplacer::CommitAsNew(const std::string& path) {
    warning = 0;
    if (joined) {
        return Fail(EINVAL);
    }
    if (!Finish()) {
        return false;
    }
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return Placed(path);
    }
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // A file system without such renames: a new hard link is refused
        // just as well when the name is taken.
        if (link(temp.c_str(), path.c_str()) == 0) {
            RemoveTempName(tempDir, temp);
            return Placed(path);
        }
        e = errno;
    }
    if (e != EEXIST) {
        Discard();
    }
    return Fail(e);
}

void FileReplacer::Discard() {
    if (joined) {
        // Only what this replacer appended goes.
        if (fd >= 0) {
            if (ftruncate(fd, joinedSize) != 0) {
                // The file is the other replacer's, which discards it too.
            }
            close(fd);
            fd = -1;
        }
        joined = false;
        temp.clear();
    }
    // The temporary file goes while it is still locked, the target's lock
    // last.
    // The locks are let go explicitly: a helper forked meanwhile shares the
    // descriptions, and would otherwise hold them for as long as it lives.
    if (!temp.empty()) {
        RemoveTempName(tempDir, temp);
        temp.clear();
    }
    if (tempDir >= 0) {
        close(tempDir);
        tempDir = -1;
    }
    if (fd >= 0) {
        SetBuilding(fd, false);
        flock(fd, LOCK_UN);
        close(fd);
        fd = -1;
    }
    if (source >= 0) {
        flock(source, LOCK_UN);
        close(source);
        source = -1;
    }
    finished = false;
}

HANDLE CreateFileTransactedW(LPCWSTR path,
                             DWORD desiredAccess,
                             DWORD shareMode,
                             LPSECURITY_ATTRIBUTES security,
                             DWORD creationDisposition,
                             DWORD flagsAndAttributes,
                             HANDLE templateFile,
                             HANDLE transaction,
                             WORD* miniVersion,
                             LPVOID extendedParameter) {
    TransactionObject* t = TransactionFromHandle(transaction);
    if (!t) {
        return INVALID_HANDLE_VALUE;
    }
    if (!(desiredAccess & GENERIC_WRITE)) {
        return CreateFileW(path, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                           templateFile);
    }
    if (creationDisposition != CREATE_ALWAYS) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    if (!path || !*path) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    std::unique_ptr<FileReplacer> r(new FileReplacer());
    std::string target = WideToOsPath(path);
    if (!r->Begin(target.c_str())) {
        int e = r->Error();
        if (e == ENOTSUP) {
            return Fail(ERROR_NOT_SUPPORTED);
        }
        if (e == EISDIR) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // Also for a file the user may write in a folder that takes no new
        // files: rewriting it in place could leave it cut short.
        return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e));
    }
    int fd = dup(r->Fd());
    if (fd < 0) {
        return Fail(ErrorFromErrno(errno));
    }
    bool existed = r->TargetExists();
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->entries.push_back({std::move(r), std::string()});
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return MakeHandle(new FileObject(fd));
}

bool ReplaceFileContents(const std::string& path, const void* data, size_t n) {
    FileReplacer r;
    if (r.Begin(path.c_str())) {
        if (r.Write(data, n) && r.Commit()) {
            return true;
        }
        SetLastError(ErrorFromErrno(r.Error()));
        return false;
    }
    struct stat st;
    int e = r.Error();
    if (e != ENOTSUP || stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        SetLastError(e == EISDIR                   ? ERROR_ACCESS_DENIED
                     : e == ENOENT || e == ENOTDIR ? PathError(e, path)
                                                   : ErrorFromErrno(e));
        return false;
    }
    // Fifos and devices hold no content a failed write could lose, and a
    // rename cannot replace them: they are written as they are.
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    bool ok = fd >= 0 && WriteFd(fd, data, n);
    e = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        SetLastError(ErrorFromErrno(e));
    }
    return ok;
}

BOOL DeleteFileTransactedW(LPCWSTR path, HANDLE transaction) {
    TransactionObject* t = TransactionFromHandle(transaction);
    if (!t) {
        return FALSE;
    }
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string p = WideToOsPath(path);
    struct stat lst;
    if (lstat(p.c_str(), &lst) != 0) {
        SetLastError(PathError(errno, p));
        return FALSE;
    }
    if (S_ISDIR(lst.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(t->lock);
    t->entries.push_back({nullptr, p});
    return TRUE;
}

// ---- Extended attributes ----

DWORD GetFileExtendedAttribute(LPCWSTR path, const char* name, std::string* value) {
    if (!path || !*path || !name) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string p = WideToOsPath(path);
    for (int tries = 0; tries < 4; tries++) {
        ssize_t n = getxattr(p.c_str(), name, nullptr, 0);
        if (n >= 0) {
            std::string buf((size_t)n, '\0');
            ssize_t got = n ? getxattr(p.c_str(), name, buf.data(), buf.size()) : 0;
            if (got >= 0) {
                buf.resize((size_t)got);
                if (value) {
                    *value = buf;
                }
                return ERROR_SUCCESS;
            }
        }
        if (errno == ERANGE) {
            continue;  // the value grew between the two calls
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            return ERROR_NOT_FOUND;
        }
        return PathError(errno, p);
    }
    return ERROR_GEN_FAILURE;
}

BOOL SetFileExtendedAttribute(LPCWSTR path, const char* name, const void* data, size_t size) {
    if (!path || !*path || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string p = WideToOsPath(path);
    if (setxattr(p.c_str(), name, data, size, 0) != 0) {
        SetLastError(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : PathError(errno, p));
        return FALSE;
    }
    return TRUE;
}

// ---- The checked opener of the program's own files ----

namespace win_internal {

bool PrivateGroupOf(uid_t uid, gid_t gid) {
    struct passwd pw, *user = nullptr;
    char pbuf[1024];
    if (getpwuid_r(uid, &pw, pbuf, sizeof(pbuf), &user) != 0 || !user || user->pw_gid != gid) {
        return false;
    }
    struct group gr, *group = nullptr;
    std::vector<char> gbuf(16384);
    if (getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &group) != 0 || !group ||
        strcmp(group->gr_name, user->pw_name) != 0) {
        return false;
    }
    for (char** m = group->gr_mem; m && *m; m++) {
        if (strcmp(*m, user->pw_name) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace win_internal

namespace {

bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !win_internal::PrivateGroupOf(st.st_uid, st.st_gid));
}

std::string ModeText(const struct stat& st) {
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", (unsigned)(st.st_mode & 07777));
    return mode;
}

// Sets the rule's manner for one open and puts it back after.
struct RuleManner {
    RuleManner(bool reading, bool strict) {
        tRuleReading = reading;
        tRuleStrict = strict;
    }
    ~RuleManner() {
        tRuleReading = false;
        tRuleStrict = false;
    }
};

}  // namespace

OwnFile::~OwnFile() {
    Close();
}

void OwnFile::Close() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (dirFd >= 0) {
        close(dirFd);
        dirFd = -1;
    }
}

int OwnFile::Release() {
    int f = fd;
    fd = -1;
    return f;
}

bool OwnFile::Fail(int e, const std::string& words) {
    Close();
    err = e;
    why = words;
    errno = e;
    return false;
}

bool OwnFile::Remove() {
    if (dirFd < 0 || name.empty()) {
        errno = EBADF;
        return false;
    }
    struct stat named, held;
    if (fd >= 0 && (fstat(fd, &held) != 0 || fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                    named.st_dev != held.st_dev || named.st_ino != held.st_ino)) {
        errno = ESTALE;
        return false;
    }
    return unlinkat(dirFd, name.c_str(), 0) == 0;
}

bool OwnFile::Open(const std::string& path, unsigned how, unsigned mode) {
    Close();
    err = 0;
    why.clear();
    folder.clear();
    name.clear();
    bool folderOnly = how & kOwnFolderOnly;
    bool writing = !folderOnly && (how & (kOwnWrite | kOwnAppend | kOwnCreate | kOwnNew));
    bool strict = how & kOwnPrivate;
    const char* outcome = writing ? "nothing is written" : "it is not read";
    if (path.empty()) {
        return Fail(ENOENT, "no file named");
    }
    // The links on the way, by the rule of shared folders.
    std::string target = path;
    {
        RuleManner manner(!writing, strict);
        std::string refused;
        int e = folderOnly || (how & kOwnNew) ? CheckLinksOnPath(path, &refused)
                                              : ResolveLinks(path, &target, &refused);
        struct stat none;
        if (e == EACCES && !(how & (kOwnCreate | kOwnNew)) && stat(path.c_str(), &none) != 0 && errno == ENOENT) {
            e = ENOENT;  // a dangling link read: nothing there, nothing made
            refused.clear();
        }
        if (e) {
            return Fail(e, refused.empty() ? path + ": " + strerror(e) : refused);
        }
    }
    std::string dirPath = folderOnly ? target : OsDirName(target);
    if (!folderOnly) {
        size_t slash = target.rfind('/');
        name = target.substr(slash == std::string::npos ? 0 : slash + 1);
        if (name.empty() || name == "." || name == "..") {
            return Fail(EISDIR, path + " names a folder, not a file");
        }
    }
    char* real = realpath(dirPath.c_str(), nullptr);
    if (!real) {
        int e = errno;
        return Fail(e, dirPath + ": " + strerror(e));
    }
    folder = real;
    free(real);
    dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        int e = errno;
        return Fail(e, folder + ": " + strerror(e));
    }
    uid_t me = geteuid();
    if (strict) {
        // Every folder of the real path: the user's or root's, and where
        // others may write it, sticky (they cannot take a name of ours).
        std::string at = folder;
        for (;;) {
            struct stat st;
            if (stat(at.c_str(), &st) != 0) {
                int e = errno;
                return Fail(e, at + ": " + strerror(e));
            }
            if (st.st_uid != me && st.st_uid != 0) {
                return Fail(EACCES, path + " is not used: its folder " + at + " belongs to " + UserName(st.st_uid) +
                                        ", so " + outcome);
            }
            if (OthersMayWrite(st) && !(st.st_mode & S_ISVTX)) {
                return Fail(EACCES, path + " is not used: other users may write its folder " + at + " (mode " +
                                        ModeText(st) + "), so " + outcome);
            }
            if (at == "/") {
                break;
            }
            at = OsDirName(at);
        }
    }
    if (folderOnly) {
        return true;
    }
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    flags |= (how & kOwnAppend) ? O_WRONLY | O_APPEND : (how & (kOwnWrite | kOwnCreate | kOwnNew)) ? O_RDWR : O_RDONLY;
    if (how & (kOwnCreate | kOwnNew)) {
        flags |= O_CREAT;
    }
    if (how & kOwnNew) {
        flags |= O_EXCL;
    }
    auto kindOf = [](mode_t m) {
        return S_ISFIFO(m) ? "a fifo" : S_ISDIR(m) ? "a folder" : S_ISSOCK(m) ? "a socket" : "a device";
    };
    struct stat before;
    bool existed = fstatat(dirFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(before.st_mode) && !S_ISLNK(before.st_mode)) {
        // Not even opened: a fifo without a reader would refuse a writer's
        // open with a word that says nothing of what it is.
        return Fail(S_ISDIR(before.st_mode) ? EISDIR : ENOTSUP,
                    Path() + " is " + kindOf(before.st_mode) + ", not a regular file: " + outcome);
    }
    fd = openat(dirFd, name.c_str(), flags, (mode_t)mode);
    if (fd < 0) {
        int e = errno;
        std::string shown = Path();
        if (e == ELOOP) {
            return Fail(e, shown + " is a symbolic link put there after its way was checked: it is not followed, and " +
                               outcome);
        }
        if (e == EEXIST && (how & kOwnNew)) {
            return Fail(e, shown + " exists already: " + outcome);
        }
        return Fail(e, shown + ": " + strerror(e));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        return Fail(e, Path() + ": " + strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
        return Fail(e, Path() + " is " + kindOf(st.st_mode) + ", not a regular file: " + outcome);
    }
    if (writing && existed) {
        std::string planted;
        RuleManner manner(false, strict);
        if (RefusePlanted(Path(), st, "a file", &planted) && !planted.empty()) {
            return Fail(EACCES, planted);
        }
    }
    if (strict) {
        if (st.st_uid != me && st.st_uid != 0) {
            return Fail(EACCES, Path() + " is not used: it belongs to " + UserName(st.st_uid) + ", not to " +
                                    UserName(me) + ", so " + outcome);
        }
        if (OthersMayWrite(st)) {
            return Fail(EACCES, Path() + " is not used: other users may write it (mode " + ModeText(st) + "), so " +
                                    outcome);
        }
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) {
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return true;
}

int ReadOwnFile(int fd, size_t max, std::string* out) {
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (out->size() + (size_t)n > max) {
            return EFBIG;
        }
        out->append(buf, (size_t)n);
    }
}

void RemoveStaleTemps(const std::string& folder, const std::string& prefix) {
    struct timespec start {};
    if (!ProcessStartTime(&start)) {
        return;
    }
    OwnFile dir;
    if (!dir.Open(folder, kOwnFolderOnly)) {
        return;
    }
    int dfd = fcntl(dir.DirFd(), F_DUPFD_CLOEXEC, 0);
    DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (!d) {
        if (dfd >= 0) {
            close(dfd);
        }
        return;
    }
    uid_t me = geteuid();
    while (dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n != prefix.size() + 6 || strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
            !Before(st.st_mtim, start)) {
            continue;
        }
        int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held, now;
        bool stale = fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
                     flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            unlinkat(dfd, e->d_name, 0);
        }
        close(fd);
    }
    closedir(d);
}
