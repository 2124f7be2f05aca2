#include "win/file.h"

#include "win/crt.h"
#include "win/utf8.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <ctime>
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
    std::string temp;    // empty for a removal
    std::string target;  // the file replaced (or removed) at commit
    int fd;              // the temporary file, kept open for the flush at commit
};

class TransactionObject : public KernelObject {
  public:
    ~TransactionObject() override { Rollback(); }
    void Rollback() {
        std::lock_guard<std::mutex> guard(lock);
        for (TxnEntry& e : entries) {
            if (!e.temp.empty()) {
                unlink(e.temp.c_str());
            }
            if (e.fd >= 0) {
                close(e.fd);
            }
        }
        entries.clear();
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

static bool SyncFolderOf(const std::string& p) {
    int dfd = open(OsDirName(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return false;
    }
    bool ok = fsync(dfd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    close(dfd);
    return ok;
}

BOOL CommitTransaction(HANDLE transaction) {
    TransactionObject* t = TransactionFromHandle(transaction);
    if (!t) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(t->lock);
    DWORD err = ERROR_SUCCESS;
    for (TxnEntry& e : t->entries) {
        if (e.temp.empty()) {
            if (unlink(e.target.c_str()) != 0 && err == ERROR_SUCCESS) {
                err = PathError(errno, e.target);
            }
            continue;
        }
        bool ok = fsync(e.fd) == 0 && rename(e.temp.c_str(), e.target.c_str()) == 0;
        if (!ok) {
            if (err == ERROR_SUCCESS) {
                err = ErrorFromErrno(errno);
            }
            unlink(e.temp.c_str());
        } else {
            if (!SyncFolderOf(e.target) && err == ERROR_SUCCESS) {
                err = ErrorFromErrno(errno);
            }
            RemoveStaleReplacementTemps(e.target);
        }
        close(e.fd);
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

// Whether name is prefix, ".", eight lower-case hexadecimal digits and ".tmp".
bool IsReplacementName(const char* name, const std::string& prefix) {
    size_t n = strlen(name);
    if (n != prefix.size() + 13 || strncmp(name, prefix.data(), prefix.size()) != 0) {
        return false;
    }
    const char* rest = name + prefix.size();
    if (rest[0] != '.' || strcmp(rest + 9, ".tmp") != 0) {
        return false;
    }
    for (int i = 1; i <= 8; i++) {
        char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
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

int CreateReplacementTemp(const std::string& target, int flags, unsigned mode, std::string* temp) {
    std::string dir;
    std::string prefix = ReplacementPrefix(target, &dir);
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; tries++) {
        char suffix[16];
        snprintf(suffix, sizeof(suffix), ".%08x.tmp", RandomWord());
        *temp = (dir == "/" ? "" : dir) + "/" + prefix + suffix;
        fd = open(temp->c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        int e = errno;
        temp->clear();
        errno = e;
        return -1;
    }
    // Held for as long as the writer works on it; a lock is let go with the
    // last descriptor, also when the writer is killed.
    flock(fd, LOCK_EX | LOCK_NB);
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
    std::string target = WideToOsPath(path);
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (!exists) {
        int e = errno;
        struct stat lst;
        if (e != ENOENT) {
            return Fail(PathError(e, target));
        }
        if (lstat(target.c_str(), &lst) == 0) {
            // A dangling link: a plain write creates the file it names.
            return Fail(ERROR_NOT_SUPPORTED);
        }
        if (!IsDirectory(OsDirName(target))) {
            return Fail(ERROR_PATH_NOT_FOUND);
        }
    } else {
        if (S_ISDIR(st.st_mode)) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        if (!S_ISREG(st.st_mode)) {
            return Fail(ERROR_NOT_SUPPORTED);
        }
        // The rename at commit would ignore the file's own permissions.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return Fail(PathError(errno, target));
        }
        char* resolved = realpath(target.c_str(), nullptr);
        if (!resolved) {
            return Fail(PathError(errno, target));
        }
        target = resolved;
        free(resolved);
    }

    std::string temp;
    int fd = CreateReplacementTemp(target, O_WRONLY | O_NOFOLLOW, exists ? 0600 : 0666, &temp);
    if (fd < 0) {
        // Also for a file the user may write in a folder that takes no new
        // files: rewriting it in place could leave it cut short.
        int e = errno;
        return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e));
    }
    if (exists) {
        fchmod(fd, st.st_mode & 07777);
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Best effort: only a privileged process may give a file away.
            }
            fchmod(fd, st.st_mode & 07777);  // chown clears set-id bits
        }
    }
    int keep = dup(fd);
    if (keep < 0) {
        int e = errno;
        close(fd);
        unlink(temp.c_str());
        return Fail(ErrorFromErrno(e));
    }
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->entries.push_back({temp, target, keep});
    }
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return MakeHandle(new FileObject(fd));
}

bool ReplaceFileContents(const std::string& path, const void* data, size_t n) {
    std::wstring wide = OsPathToWide(path.c_str());
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HANDLE h = CreateFileTransactedW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr, tx, nullptr, nullptr);
    bool transacted = h != INVALID_HANDLE_VALUE;
    if (!transacted && GetLastError() == ERROR_NOT_SUPPORTED) {
        h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    bool ok = h != INVALID_HANDLE_VALUE;
    const char* at = static_cast<const char*>(data);
    while (ok && n > 0) {
        DWORD chunk = (DWORD)std::min<size_t>(n, 1 << 20), written = 0;
        ok = WriteFile(h, at, chunk, &written, nullptr) && written == chunk;
        at += chunk;
        n -= chunk;
    }
    if (h != INVALID_HANDLE_VALUE) {
        ok = CloseHandle(h) && ok;
    }
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (transacted && ok && !CommitTransaction(tx)) {
        ok = false;
        err = GetLastError();
    }
    if (!ok) {
        RollbackTransaction(tx);
    }
    CloseHandle(tx);
    SetLastError(err);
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
    t->entries.push_back({std::string(), p, -1});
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
