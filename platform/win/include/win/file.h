// Files, directories and drives with the Windows contract the program relies
// on: CreateFileW and file handles, attributes, FILETIME, directory searches,
// full paths, drive kinds, and kernel transactions for whole-file rewrites.
//
// Paths: wide strings here, UTF-8 bytes at the system boundary. File names
// that are not valid UTF-8 still round-trip: each byte that is not part of a
// valid sequence becomes the code point U+DC00 + byte and turns back into
// that byte on the way out (see OsPathToWide). Only "/" separates path
// components at this boundary; a backslash is an ordinary character of a
// Linux file name. There is no MAX_PATH limit on paths.
//
// Share modes are accepted and ignored: Linux has no mandatory sharing, so
// opens never fail with a sharing violation.
#pragma once

#include "win/kernel.h"
#include "win/types.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#define MAX_PATH 260

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600LL;

// FILETIME value of a Unix time: (sec + 11644473600) * 10^7 + nsec / 100;
// 0 for times before 1601.
ULONGLONG FileTimeFromUnix(int64_t sec, long nsec);
inline ULONGLONG FileTimeToU64(const FILETIME& ft) {
    return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}
inline FILETIME FileTimeFromU64(ULONGLONG v) {
    return FILETIME{(DWORD)v, (DWORD)(v >> 32)};
}

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

// Asynchronous I/O is not offered: the OVERLAPPED argument must be null.
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// Attributes. A Linux file maps to: DIRECTORY for directories; DEVICE for
// fifos, sockets and device nodes; REPARSE_POINT for a symbolic link (plus
// DIRECTORY or DEVICE when it points to one); READONLY when no one may write
// it; NORMAL for a plain file with none of these.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// Opens or creates a file. Access 0 opens for identity and attributes only
// (also files the caller may not read; OPEN_EXISTING only). Directories open
// only with FILE_FLAG_BACKUP_SEMANTICS, else ERROR_ACCESS_DENIED. Symbolic
// links are followed. CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS
// on success when the file was there (else 0). Fails with INVALID_HANDLE_VALUE
// and the last error (2 file not found, 3 path not found, 5 access denied,
// 80 file exists, ...).
HANDLE CreateFileW(LPCWSTR path,
                   DWORD desiredAccess,
                   DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition,
                   DWORD flagsAndAttributes,
                   HANDLE templateFile);
// Reads until `toRead` bytes or the end of the file; *read gets the count.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped);
// Writes all bytes unless an error stops it; *written gets the count.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// Linux keeps no portable creation time: it is the time of the last status
// change. Any pointer may be null.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// The volume serial number is the file system's device number in the
// kernel's 32-bit encoding (lossless for every device number Linux hands
// out); the file index is the inode number.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

// Attributes, times and size of what the path names (a symbolic link is
// followed; REPARSE_POINT tells that the name itself is a link). A dangling
// link does not exist.
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];  // a Linux name has at most 255 bytes, so it always fits
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

// Lists the directory before the last "/" of `pattern` (the current directory
// when there is none) and returns the entries whose names match its last
// component: "*" any run, "?" one character, letters ignoring case; "*.*"
// matches every name. "." and ".." are listed like other entries. Entries
// describe the name itself: a symbolic link has REPARSE_POINT (and DIRECTORY
// when it points to a directory) with the link's own size and times.
// Nothing matching: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND; a folder
// that cannot be listed: ERROR_PATH_NOT_FOUND or ERROR_ACCESS_DENIED.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
// FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// Absolute form of path (relative to the current directory), with "." and
// ".." components and repeated "/" removed by text alone. Returns the length
// without terminator when it fits into bufferLength characters, else the
// size needed including the terminator; 0 on failure. *filePart (optional)
// points at the last component inside buffer, null when that is empty.
DWORD GetFullPathNameW(LPCWSTR path, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// Linux has no short names: a copy of an existing path; 0 with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it does not exist.
// Same size conventions as GetFullPathNameW (shortPath and longPath may be
// the same buffer).
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// There are no drive letters: a root such as "C:\" (or "C:") answers
// DRIVE_NO_ROOT_DIR, as does a path that is not an existing directory. For a
// directory the kind comes from its file system: network file systems
// (NFS, SMB/CIFS, AFS, Coda, Ceph, 9p, FUSE mounts such as sshfs) are
// DRIVE_REMOTE, ISO 9660 and UDF DRIVE_CDROM, tmpfs and ramfs DRIVE_RAMDISK,
// a block device the kernel marks removable DRIVE_REMOVABLE, anything else
// DRIVE_FIXED.
UINT GetDriveTypeW(LPCWSTR rootPath);
// The mount point that holds path (which must exist), ending in "/".
// ERROR_FILENAME_EXCED_RANGE when it does not fit into bufferLength
// characters with its terminator.
BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volumePath, DWORD bufferLength);
// True for a UNC path ("\\server..." or "//server...") and for an existing
// path on a network file system.
BOOL PathIsNetworkPathW(LPCWSTR path);

// Kernel transactions, for rewriting whole files. A transacted write goes to
// a new temporary file in the target's folder; CommitTransaction flushes it
// to disk and renames it over the target (then flushes the folder), so the
// target always holds either its old or its new content. A transaction that
// is rolled back, or closed without a commit, removes its temporary files.
// Each file of a transaction is replaced atomically on its own; the set of
// files is not.
//
// Only the arguments the program uses are supported: no security
// attributes, unit of work, isolation or timeout (CreateTransaction).
HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES attributes,
                         GUID* uow,
                         DWORD createOptions,
                         DWORD isolationLevel,
                         DWORD isolationFlags,
                         DWORD timeout,
                         LPWSTR description);
BOOL CommitTransaction(HANDLE transaction);
BOOL RollbackTransaction(HANDLE transaction);
// Write access needs CREATE_ALWAYS. Each file is replaced through a
// FileReplacer (below): the new file takes the mode, owner, extended
// attributes and access list of the file it replaces (where one cannot be
// kept, the file is refused: 5 for another user's file); a symbolic link is
// written through to the file it names as FileReplacer follows it (5 for a
// link it refuses). Errors: 5 when
// the target is a directory or cannot be written; 3 when its folder does not
// exist. A target that cannot be replaced by rename (a fifo or a device)
// fails with ERROR_NOT_SUPPORTED, so that the caller's plain-write fallback
// runs. A file
// in a folder where no temporary file can be made fails with the error of
// making it (5 when the folder takes no new files): a file is never
// rewritten in place, where a failure would lose its old content. Read-only
// access opens the file as CreateFileW does.
HANDLE CreateFileTransactedW(LPCWSTR path,
                             DWORD desiredAccess,
                             DWORD shareMode,
                             LPSECURITY_ATTRIBUTES security,
                             DWORD creationDisposition,
                             DWORD flagsAndAttributes,
                             HANDLE templateFile,
                             HANDLE transaction,
                             WORD* miniVersion,
                             LPVOID extendedParameter);
// The file is removed when the transaction commits.
BOOL DeleteFileTransactedW(LPCWSTR path, HANDLE transaction);

// The temporary files in which rewritten files are built. Each lies beside
// its target and is named ".NAME.XXXXXXXX.tmp": NAME the target's file name
// (its first 200 bytes), X a lower-case hexadecimal digit.
// CreateReplacementTemp makes a new one for the target (O_CREAT | O_EXCL and
// the given open flags and mode), sets *temp to its path and returns its
// descriptor, or -1 with errno. The descriptor holds an exclusive lock on the
// file while it is open, which tells a writer still at work from one that
// was killed. With dirFd, the file is made relative to a descriptor of its
// folder, which *dirFd then holds (the caller closes it): the temporary file
// is removed relative to it, whatever the folder's path names by then.
int CreateReplacementTemp(const std::string& target, int flags, unsigned mode, std::string* temp,
                          int* dirFd = nullptr);
// After a successful rewrite of target: removes the temporary files that
// killed writes of the same target left behind. Only regular files of that
// target's own pattern that belong to this user, were last changed before
// this process started and are held by no writer go. Earlier versions
// sometimes built a file inside another one's temporary file
// ("..NAME.XXXXXXXX.tmp.XXXXXXXX.tmp"); those go as well.
void RemoveStaleReplacementTemps(const std::string& target);

// Waits for an exclusive lock (flock) on fd, the one every writer of a file
// takes. A holder that is stopped (SIGSTOP, Ctrl+Z) is waited for waitMs; one
// still at work three times as long, which outlasts the longest hold (a
// signing save waits for a timestamp server under the lock). Returns 0 when
// locked (or when this very process holds a record lock on the file, which
// a flock made of record locks, as on NFS, would wait for); EBUSY when the
// wait ran out, with *holder naming the process that really holds the lock
// ("NAME, process PID"; a helper forked by the writer holds it while it
// shares the writer's descriptor); or the error of a file system that
// refuses the lock (ENOLCK, EINVAL, EOPNOTSUPP, EBADF on NFS for a
// descriptor not open for writing, ...): the caller then writes without it
// and says so.
int WaitForWriteLock(int fd, int waitMs, std::string* holder);
// The wait every writer gives another one: 30 s, or VPDF_LOCK_WAIT_MS
// milliseconds when that is set to a positive number (tests).
int DefaultLockWaitMs();
// The warning lines of a write that was made (done says what: "/x/f.pdf is
// signed"): written without a lock (unlockedErr), its folder not synced after
// the rename (syncErr). Each line starts with "warning: " and ends in a
// newline; empty when both are 0.
std::string WriteWarningText(const std::string& done, int unlockedErr, int syncErr);

// Replaces a file whole; every writer of the program that rewrites a file
// goes through it. The new content is built in a temporary file beside the
// target (same folder, so the final rename stays on one file system; mode
// 0600 while it is incomplete; named as CreateReplacementTemp names it),
// synced, given the target's mode, owner and extended attributes (the
// downloaded-file mark, the access list) and only then renamed over it, and
// the folder is synced: a kill at any instant leaves the old file
// byte-identical or the new one complete. A symbolic link is followed to the
// file it names, so the link the user keeps stays a link and the file it
// names gets the content; but only where the kernel's rule for shared folders
// would follow it (a link in a sticky folder everyone may write is followed
// only when it is the user's or the folder owner's; this holds for links in
// the folders of the path too), and a link to a file that does not exist yet
// only when that file would be made in the folder the path names or below
// it. A refused link fails Begin with EACCES, ErrorText naming the link and
// its owner (also written to stderr), and nothing is written. An existing target the user
// may not write is refused before anything is written (EACCES, EROFS), a
// folder with EISDIR, anything else that is not a regular file with ENOTSUP
// (fifos and devices hold no content to lose: callers write those in place).
// A fifo or a file another user put in a sticky folder everyone may write
// is refused as a planted link is (EACCES, unless it is the folder owner's):
// the fifo's reader would get what is written, and a file replaced keeps its
// owner wherever the writer may give it one (as root).
// A commit also removes what killed writes of the same target left behind
// (RemoveStaleReplacementTemps).
//
// Begin on a file that another replacer of this process is still building
// (its TempPath) makes no second temporary file: the new replacer works in
// that file itself, which it starts out holding. Write appends to it,
// CopyTarget keeps it as it is (only its whole length is accepted), Commit
// syncs it (the first replacer puts it in place), Discard cuts it back to
// the length it had. So a writer handed a file under construction neither
// copies it again nor leaves a temporary file of a temporary file.
//
// Two writers of one file: Begin takes a lock on the existing target (flock,
// which the kernel lets go with the descriptor, also when the writer is
// killed; not a POSIX record lock, which a writer of the same process
// holding one on the file, as the recent-files list does, would stall on) and holds it until the rename is done, so
// that what a writer reads of the target after Begin is what it replaces.
// A writer that finds the target locked waits for it (LockWait) and then
// works on whatever file the name holds by then; one that waits in vain
// fails with EBUSY, naming the other writer in ErrorText(). The temporary
// file stays locked until it has its name, so that no sweep takes it.
//
// The target's owner, group, access list and extended attributes are put on
// the temporary file in Begin; where one of them cannot be kept (another
// user's file, an attribute the file system refuses) Begin fails (EPERM, or
// the error of keeping it) before anything is written: such a file is
// neither replaced by one that lost them nor rewritten in place.
//
// Once the rename is done the change is made: a folder sync that fails after
// it does not fail the commit but leaves its error in Warning(). A file
// system that takes no lock is written unlocked (Unlocked()). The locks are
// let go explicitly when the write ends, so that a helper forked meanwhile
// (sharing the descriptors) does not keep the file locked after it.
//
// Paths are OS paths (UTF-8 with the platform's escapes); failures leave
// errno's value in Error().
class FileReplacer {
  public:
    FileReplacer() = default;
    ~FileReplacer();  // an uncommitted replacement is discarded
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    bool Begin(const char* path);
    bool Begin(const wchar_t* path);
    // The file that is replaced (links resolved) and the temporary file,
    // open for writing at its start.
    const char* Target() const { return target.c_str(); }
    const char* TempPath() const { return temp.c_str(); }
    int Fd() const { return fd; }
    bool TargetExists() const { return existed; }
    // The target's mode and owner as Begin found them.
    const struct stat& TargetStat() const { return targetStat; }

    bool Write(const void* data, size_t n);
    // Appends the target's first length bytes (all of them for -1), as Begin
    // opened it; CopyFrom the same from another open file, from its start.
    bool CopyTarget(int64_t length = -1);
    bool CopyFrom(int fromFd, int64_t length = -1);
    // The mode of the result: by default the target's, or 0666 less the
    // umask for a new file; force puts mode on an existing target too (files
    // holding secrets force 0600).
    void SetMode(unsigned mode, bool force);
    // Commit then fails with ESTALE when the target is no longer the file
    // Begin found (another file put there, or this one written since).
    void RefuseIfChanged() { refuseIfChanged = true; }
    // Syncs the temporary file (reopened by name, so a caller may also have
    // written it by its path), sets mode and owner, renames it over the
    // target and syncs the folder.
    bool Commit();
    // For writers that must never replace a file (the file printer): Begin
    // without looking at what the name holds now (a file there, a link, is
    // no concern until the commit), and Commit then puts the finished file
    // under that name, or CommitAsNew under path (a name in the same folder),
    // only while no file has it. Both fail with EEXIST when one has; the
    // finished file then waits for another name (or Discard).
    bool BeginNew(const char* path);
    bool CommitAsNew(const std::string& path);
    void Discard();
    int Error() const { return err; }
    // The failure in words: strerror(Error()), or what stands behind it (the
    // writer holding the file, its owner, the attribute that could not be
    // kept, a change made by another program).
    std::string ErrorText() const;
    // How long Begin waits for another writer of the target (default
    // DefaultLockWaitMs(); WaitForWriteLock says how a holder at work is
    // waited for longer),
    // and the writer it waited for ("NAME, process PID"; empty when it did
    // not wait or could not tell).
    void SetLockWait(int milliseconds) { lockWaitMs = milliseconds; }
    const std::string& WaitedFor() const { return waitedFor; }
    // After a successful commit: 0, or the error of syncing the folder after
    // the rename (the new file is in place but may not survive a power cut).
    int Warning() const { return warning; }
    // 0, or the error of a lock the file system refused (no locks at all,
    // or none through any descriptor this writer could open): the file was
    // then written without one.
    int Unlocked() const { return unlocked; }
    // The warnings of a committed write as lines for the user, worded alike
    // by every writer (WriteWarningText); done says what was made
    // ("/x/f.pdf is signed"). Empty when there is none.
    std::string WarningText(const std::string& done) const { return WriteWarningText(done, unlocked, warning); }

  private:
    bool Fail(int e);
    bool Finish();
    bool Placed(const std::string& name);
    int LockTarget();
    int KeepIdentity(int to);
    bool Unchanged();
    std::string target;
    std::string temp;
    int fd = -1;
    int source = -1;  // the target as Begin opened it
    int tempDir = -1;  // the folder of the temporary file, which is removed relative to it
    bool existed = false;
    bool refuseIfChanged = false;
    bool forceMode = false;
    unsigned mode = 0;
    bool modeSet = false;
    bool finished = false;
    bool neverReplace = false;
    bool joined = false;     // working in another replacer's file
    int64_t joinedSize = 0;  // its length when this one began
    struct stat targetStat {};
    int err = 0;
    int warning = 0;
    int lockWaitMs = DefaultLockWaitMs();
    int unlocked = 0;
    std::string why;  // the words for err, where strerror says too little
    std::string waitedFor;
};

// The one checked way to open a file the program keeps or reads as its own
// (settings, the registry, the recent list, the trace log, the file
// printer's output, temporary files, side files beside a document, module
// lists and their signatures). Nothing else opens such a file by its path.
//
// The links on the way are held to FileReplacer's rule (a link in a sticky
// folder everyone may write is followed only when it is the user's or the
// folder owner's; a dangling one is followed only to make a file in the
// folder the path names or below it); the folder is then opened with
// O_DIRECTORY | O_NOFOLLOW, and the file relative to it with O_NOFOLLOW
// (O_EXCL when it is made new) and O_NONBLOCK, so that a fifo or a device
// in its place never holds the open; it must be a regular file, which is
// checked before anything is read or written (O_NONBLOCK is then taken off).
// Writing refuses a file another user put in a shared sticky folder, as
// FileReplacer does. With kOwnPrivate (files the program trusts: the
// settings, whose commands it runs) the file must be the user's (or root's)
// and no one else may write it, every folder of its real path must be the
// user's or root's and writable by no one else unless sticky, and every link
// on the way must be the user's or root's: what another user controls is
// not used, as the registry refuses another user's hive.
//
// Failures leave errno's value in Error() and the words in Why(), one form
// for all: "PATH is ..., it is not read" / "... nothing is written".
enum : unsigned {
    kOwnRead = 0,          // read only
    kOwnWrite = 0x1,       // read and write
    kOwnAppend = 0x2,      // write only, appending
    kOwnCreate = 0x4,      // made (with the given mode) when missing
    kOwnNew = 0x8,         // made new; EEXIST when the name is taken
    kOwnPrivate = 0x10,    // the owner and mode rules for trusted files
    kOwnFolderOnly = 0x20, // only the folder the path names is opened (Fd() is -1)
};

class OwnFile {
  public:
    OwnFile() = default;
    ~OwnFile();
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    bool Open(const std::string& path, unsigned how, unsigned mode = 0600);
    // The file and the folder that holds it (its real path).
    int Fd() const { return fd; }
    int DirFd() const { return dirFd; }
    const std::string& Folder() const { return folder; }
    const std::string& Name() const { return name; }
    std::string Path() const { return folder == "/" ? "/" + name : folder + "/" + name; }
    // Hands the file's (or the folder's) descriptor to the caller (who
    // closes it).
    int Release();
    int ReleaseDir() {
        int d = dirFd;
        dirFd = -1;
        return d;
    }
    // Removes the file relative to the folder descriptor, only while the
    // name still holds the file that was opened.
    bool Remove();
    void Close();
    int Error() const { return err; }
    const std::string& Why() const { return why; }

  private:
    bool Fail(int e, const std::string& words);
    int fd = -1;
    int dirFd = -1;
    std::string folder;
    std::string name;
    int err = 0;
    std::string why;
};

// Reads a file opened by OwnFile to its end (at most max bytes; EFBIG
// beyond). 0 or errno's value.
int ReadOwnFile(int fd, size_t max, std::string* out);

// Removes the temporary files of name prefix + 6 characters (mkstemp's
// pattern) in folder that this user's killed processes left: regular files
// of this user, last changed before this process started and held locked
// by no process (a live writer holds its file locked with flock).
void RemoveStaleTemps(const std::string& folder, const std::string& prefix);

// Layer-internal: the file's content replaced whole by n bytes of data
// through a FileReplacer (so a kill leaves the old file or the new one); a
// fifo or a device is written as it is. False with the last error.
bool ReplaceFileContents(const std::string& path, const void* data, size_t n);

// The system side of paths (see the top of this file).
std::string WideToOsPath(LPCWSTR path);
std::wstring OsPathToWide(const char* path);

// Extended attributes: the stand-in for the alternate data streams Windows
// keeps beside a file. GetFileExtendedAttribute returns ERROR_SUCCESS with
// the value, ERROR_NOT_FOUND when the file has no such attribute (or its file
// system keeps none), else the error of reaching the file.
DWORD GetFileExtendedAttribute(LPCWSTR path, const char* name, std::string* value);
BOOL SetFileExtendedAttribute(LPCWSTR path, const char* name, const void* data, size_t size);
