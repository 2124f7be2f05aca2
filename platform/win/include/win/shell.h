// The shell's folder and launch services.
//
// Known folders map to the XDG base folders: the roaming application data
// (CSIDL_APPDATA, FOLDERID_RoamingAppData) is $XDG_CONFIG_HOME (default
// ~/.config); the local ones (CSIDL_LOCAL_APPDATA, FOLDERID_LocalAppData,
// FOLDERID_LocalAppDataLow) are $XDG_DATA_HOME (default ~/.local/share);
// Program Files is /usr, where installed programs live. A variable that is
// unset, empty or not an absolute path is ignored, as the XDG rules say.
// Folders made on request (CSIDL_FLAG_CREATE, KF_FLAG_CREATE) are mode 0700.
//
// ShellExecuteExW runs nothing through a shell. A program file (an executable
// file that starts as an ELF image or a "#!" script) is started directly,
// with its parameters split by the Windows command-line rules into further
// arguments (SplitCommandLineW). Anything else -- a document, a folder, a
// URL -- is handed to xdg-open as one single argument, after making a path
// absolute, so that no part of it can become an option or a command.
//
// "shell32.dll" is a built-in module (win/module.h) offering
// SHGetKnownFolderPath, for code that looks it up at run time.
#pragma once

#include "win/module.h"
#include "win/registry.h"
#include "win/com.h"
#include "win/types.h"

#include <string>

// Owner windows are accepted and not used (the same declaration as
// win/message.h's).
struct HWND__;
typedef HWND__* HWND;

#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_FLAG_CREATE 0x8000

#define SHGFP_TYPE_CURRENT 0

// The path of a folder into path (MAX_PATH characters). S_OK; with
// CSIDL_FLAG_CREATE the folder is made when missing. Without it a missing
// folder fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). A path that
// does not fit fails (ERROR_FILENAME_EXCED_RANGE) rather than being cut.
// E_INVALIDARG for a CSIDL this program does not use.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path);
// The same as a BOOL (create: make the folder when missing).
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR path, int csidl, BOOL create);

typedef GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;
typedef WCHAR* PWSTR;

extern const KNOWNFOLDERID FOLDERID_RoamingAppData;
extern const KNOWNFOLDERID FOLDERID_LocalAppData;
extern const KNOWNFOLDERID FOLDERID_LocalAppDataLow;

#define KF_FLAG_CREATE 0x00008000

// The folder's path in a new buffer the caller frees with CoTaskMemFree (also
// on failure, when *path is null). Errors as SHGetFolderPathW.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);



#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31


struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
typedef SHELLEXECUTEINFOW* LPSHELLEXECUTEINFOW;

// Verbs: null or "open" opens the file (a program runs with lpParameters; a
// document, folder or URL goes to xdg-open); "explore" opens a folder. The
// working folder is lpDirectory when given (relative files are found there
// too), else the current one. Success: TRUE, hInstApp > 32, and with
// SEE_MASK_NOCLOSEPROCESS a waitable handle of the started process in
// hProcess (xdg-open's own process for documents). Failure: FALSE, hInstApp
// an SE_ERR_* code and the last error ERROR_FILE_NOT_FOUND (no such file),
// ERROR_PATH_NOT_FOUND (no such working folder), ERROR_NO_ASSOCIATION
// (another verb, "explore" of a non-folder, or no xdg-open),
// ERROR_ACCESS_DENIED, or ERROR_INVALID_PARAMETER. No error UI ever shows.
// The xdg-open result is not awaited: it may run as long as the document's
// program.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// Adds a document (SHARD_PATHW: a wide path; SHARD_PATHA: a system path)
// to the desktop's recently used files, $XDG_DATA_HOME/recently-used.xbel
// (see shell_recent.cpp). A path that is not an existing file is ignored;
// a null document removes nothing (the list is every program's). The list
// is written by a worker thread: the call only queues the document.
#define SHARD_PIDL 0x00000001
#define SHARD_PATHA 0x00000002
#define SHARD_PATHW 0x00000003
void SHAddToRecentDocs(UINT flags, LPCVOID pv);
// The same for a system path, written before it returns; false when the
// list was not changed.
bool AddToRecentDocumentsList(const std::string& path);
// Waits until the documents queued so far are written (or given up), at
// most timeoutMs, and not while another program keeps the list locked
// (beyond a short grace); false when they were not all written.
bool WaitForRecentDocuments(int timeoutMs);
// The list's file.
std::string RecentDocumentsFile();

// The XDG base folders as system paths (UTF-8), never empty.
std::string XdgConfigHome();
std::string XdgDataHome();

// Layer-internal: makes a folder and its missing parents, each new one with
// exactly this mode (whatever the umask); 0 or an errno.
int MakeFolders(const std::string& folder, unsigned mode);
