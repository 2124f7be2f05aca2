// Paths and whole files: taking paths apart and joining them, comparing
// them, the kind of drive a path is on, wildcard filters, reading and writing
// whole files (atomically), modification times and the downloaded-file mark.
//
// The string functions accept both "\" and "/" as separators and keep the
// Windows rules for drive roots ("C:\") and server names ("\\server"), so
// paths that come from Windows documents and settings take apart the same
// way. The separator this program writes is "/", the one Linux understands.
//
// New strings are malloc blocks the caller frees. Nothing shows a message:
// failure is reported by the result.
#pragma once

#include "win/file.h"
#include "win/input.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr wchar_t kPathSep = L'/';

// Pointer just after the last separator (path itself when it has none).
const wchar_t* PathGetBaseName(const wchar_t* path);
// Pointer to the last "." of the base name, the dot included; a dot that is
// the first character of the path does not count. The end of the path when
// there is none.
const wchar_t* PathGetExt(const wchar_t* path);
// The folder part: "." without a separator; the separator itself for a path
// whose only separator comes first; "C:\" for "C:\name"; a bare "\\server"
// whole; otherwise everything before the last separator.
wchar_t* PathGetDir(const wchar_t* path);
// a, separator, b with exactly one separator between them: one leading
// separator of b is dropped, and "/" is inserted unless a ends in one. A null
// or empty a gives a copy of b (joining must not turn a relative b into an
// absolute path); a null b a copy of a.
wchar_t* PathJoin(const wchar_t* a, const wchar_t* b);
// The absolute path without "." and ".." components; a copy of the input
// when it cannot be made absolute; null for null.
wchar_t* PathNormalize(const wchar_t* path);
// Whether both name the same file or folder: same device and inode when
// both can be reached, else the same normalised path, compared exactly
// (Linux file names are case-sensitive).
bool PathIsSameFile(const wchar_t* a, const wchar_t* b);
// True when the path starts with a drive letter and colon whose root is
// removable, a disc, or no valid root. Linux paths have no drive letters, so
// this holds only for Windows-style paths ("X:\..."), which name no drive
// here.
bool PathIsOnRemovableDrive(const wchar_t* path);
// True when the path is not on the network and its volume is a fixed disk
// (see GetDriveTypeW).
bool PathIsOnFixedDrive(const wchar_t* path);
// Match of name against one pattern, which ends at its terminator or at ";":
// "*" any run, "?" exactly one character, other characters ignoring case.
bool PathMatchWildcard(const wchar_t* name, const wchar_t* pattern);
// Whether the base name of path matches one of the ";"-separated patterns of
// filter.
bool PathMatchFilter(const wchar_t* filter, const wchar_t* path);

// Exists and is not a folder; false for null.
bool FileExists(const wchar_t* path);
// Size in bytes; -1 on failure or for null.
int64_t FileGetSize(const wchar_t* path);
// The whole file in a new buffer followed by two zero bytes; *size (when
// given) gets the size without them. Null on failure and for files of
// 0xFFFFFFFE bytes or more. The zeros terminate narrow text only: wide text
// in the file must be converted, not cast.
char* FileReadAll(const wchar_t* path, size_t* size);
// Reads the first n bytes into buf; false unless all n were read (a shorter
// file leaves the rest of buf untouched).
bool FileReadN(const wchar_t* path, size_t n, void* buf);
// Replaces the file's content with n bytes; true when all were written.
// Through a FileReplacer (win/file.h), so a failed write leaves the old content,
// and a file the user may not write, or one in a folder where no temporary
// file can be made, is refused (errno says why). Only fifos and devices are
// written in place.
bool FileWriteAll(const wchar_t* path, const void* data, size_t n);
// As FileWriteAll, inside the transaction *txn when there is one: the file
// changes when the caller commits it. Creating the file in the transaction
// may fail with 2, 5, 80 or 183, which fails the write; after any other
// error the file is written by FileWriteAll instead.
bool FileWriteAllTransacted(const void* data, size_t n, HANDLE* txn, const wchar_t* path);
// FileReplacer, the one way a file is replaced whole, is the platform
// layer's (win/file.h).

// The whole content of path replaced through a FileReplacer; *err (when
// given) gets errno's value on failure.
bool FileReplaceAll(const char* path, const void* data, size_t n, int* err = nullptr);

// Last-write time as a FILETIME value (100 ns units since 1601); 0 when the
// file cannot be opened.
uint64_t FileGetModTime(const wchar_t* path);

// The mark of files that came from the Internet. Windows keeps a zone
// number; Linux browsers and download tools record the origin URL in the
// extended attribute "user.xdg.origin.url" instead. A file with such an
// origin is in the Internet zone (3); without one, the zone is -1 (absent).
// Best effort: file systems without user attributes have no mark.
constexpr int kZoneInternet = 3;
int FileGetZoneId(const wchar_t* path);
// Marks the file as from the Internet: keeps an origin it already has, else
// records "about:internet" as its origin. True on success.
bool FileSetZoneIdInternet(const wchar_t* path);

// Functions looked up at run time, null when the system lacks them.
namespace dyn {
typedef HANDLE (*CreateTransactionFn)(LPSECURITY_ATTRIBUTES, GUID*, DWORD, DWORD, DWORD, DWORD, LPWSTR);
typedef BOOL (*CommitTransactionFn)(HANDLE);
typedef BOOL (*RollbackTransactionFn)(HANDLE);
typedef HANDLE (*CreateFileTransactedWFn)(LPCWSTR,
                                          DWORD,
                                          DWORD,
                                          LPSECURITY_ATTRIBUTES,
                                          DWORD,
                                          DWORD,
                                          HANDLE,
                                          HANDLE,
                                          WORD*,
                                          LPVOID);
typedef BOOL (*DeleteFileTransactedWFn)(LPCWSTR, HANDLE);
extern CreateTransactionFn CreateTransaction;
extern CommitTransactionFn CommitTransaction;
extern RollbackTransactionFn RollbackTransaction;
extern CreateFileTransactedWFn CreateFileTransactedW;
extern DeleteFileTransactedWFn DeleteFileTransactedW;
}  // namespace dyn

// Resolves the five transaction functions on the first call; true when all
// five are there (the platform layer provides them: transacted writes
// replace files atomically at commit).
bool LoadTransactionApi();

// The touch-gesture functions, looked up at run time; null when the system
// does not have them.
namespace dyn {
typedef BOOL (*GetGestureInfoFn)(HGESTUREINFO, GESTUREINFO*);
typedef BOOL (*CloseGestureInfoHandleFn)(HGESTUREINFO);
typedef BOOL (*SetGestureConfigFn)(HWND, DWORD, UINT, GESTURECONFIG*, UINT);
extern GetGestureInfoFn GetGestureInfo;
extern CloseGestureInfoHandleFn CloseGestureInfoHandle;
extern SetGestureConfigFn SetGestureConfig;
}  // namespace dyn

// Looks the three gesture functions up in the system's "user32.dll" on the
// first call; true when all three are there (a touchpad's pinches and
// swipes then arrive as WM_GESTURE); else windows keep their default
// handling.
bool InitGestureApi();
