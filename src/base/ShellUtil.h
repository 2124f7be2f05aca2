// Shell launching, processes and shortcuts.
//
// No program is ever started through a shell: command lines are split into
// an argument vector by the Windows rules and the program runs directly, and
// documents go to xdg-open as one single argument. Text from documents in a
// command line therefore never becomes a command of its own.
//
// Shortcuts are desktop entries (the freedesktop.org format the Linux
// desktops launch programs from): the shell link object reads and writes
// them, and its Exec line quotes every argument so that the desktop hands
// the program exactly the arguments the shortcut was made with.
//
// Strings returned are new malloc blocks the caller frees; failure is a
// false or null result.
#pragma once

#include "win/com.h"
#include "win/file.h"
#include "win/shell.h"
#include "win/types.h"

#include <string>
#include <vector>

struct IDataObject;

// Opens a file, folder or URL with the program the desktop has for it, or
// runs a program file with parameters (see ShellExecuteExW); verb null or
// "open", or "explore" for folders. Shows no error UI; does not wait. False
// for a null file or when nothing could be started.
bool ShellLaunch(const wchar_t* file, const wchar_t* params = nullptr, const wchar_t* verb = nullptr);
// Starts the program the command line names (its first argument) with the
// other arguments, in workingDir (null: this process's folder), with this
// process's environment and no inherited handles. Returns the process
// handle, which the caller closes, or null.
HANDLE StartProcess(const wchar_t* cmdLine, const wchar_t* workingDir);

// The shell link object: one shortcut, loaded from and saved to a desktop
// entry file.
extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;

#define SLR_NO_UI 0x0001
#define SLR_NOUPDATE 0x0008
#define STGM_READ 0x00000000

struct IShellLinkW : public IUnknown {
    // The target: the program of an application entry, the file of a link
    // entry. S_FALSE and an empty text when there is none;
    // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when it does not fit in
    // cch characters with its terminator (a cut path would name another
    // file). findData, when given, is cleared.
    virtual HRESULT GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* findData, DWORD flags) = 0;
    virtual HRESULT SetPath(LPCWSTR file) = 0;
    // A Windows command line, split into the program's further arguments by
    // the Windows rules.
    virtual HRESULT SetArguments(LPCWSTR args) = 0;
    virtual HRESULT SetWorkingDirectory(LPCWSTR dir) = 0;
    virtual HRESULT SetDescription(LPCWSTR text) = 0;
    // Kept with the object; desktop entries name icons by theme name or
    // image file, so an executable's icon index is not written.
    virtual HRESULT SetIconLocation(LPCWSTR file, int index) = 0;
    // Targets are stored by path and never tracked, so there is nothing to
    // look up: S_OK.
    virtual HRESULT Resolve(HWND hwnd, DWORD flags) = 0;

  protected:
    ~IShellLinkW() = default;
};

struct IPersistFile : public IUnknown {
    // Reads a desktop entry of type Application (target: the program of its
    // Exec line) or Link (target: the file of a file: URL; other URLs give
    // no target). Fails for other files.
    virtual HRESULT Load(LPCWSTR file, DWORD mode) = 0;
    // Writes the entry (null: to the file last loaded or remembered),
    // replacing the file only once it is complete. E_INVALIDARG when a text
    // holds what a desktop entry cannot carry: control characters other than
    // tab, line feed and carriage return, bytes that are not UTF-8, or an
    // "=" in the program's path.
    virtual HRESULT Save(LPCWSTR file, BOOL remember) = 0;

  protected:
    ~IPersistFile() = default;
};

template <>
struct ComIid<IShellLinkW> {
    static const IID& Get() { return IID_IShellLinkW; }
};
template <>
struct ComIid<IPersistFile> {
    static const IID& Get() { return IID_IPersistFile; }
};

// Creates the class's shell link object into *link; does nothing and returns
// false when *link already holds an object.
bool CreateShellLinkInstance(IShellLinkW** link, REFCLSID clsid);
// The object's IPersistFile (one reference), or null.
IPersistFile* QueryPersistFile(IUnknown* object);
// The target path of a shortcut file; null when it cannot be read or has
// no target.
wchar_t* ResolveShortcut(const wchar_t* shortcutPath);
// Writes a shortcut that starts program with the arguments (a Windows
// command line, may be null) in the program's folder; description (may be
// null) becomes its comment. True when the file was written.
bool CreateShortcut(const wchar_t* shortcutPath,
                    const wchar_t* program,
                    const wchar_t* args,
                    const wchar_t* description);

// File data objects: a file handed to another program (the mail hand-over)
// as the desktop hands files around, a text/uri-list (RFC 2483) with the
// file's "file://" URI. GetData gives that list for kCfUriList in global
// memory (TYMED_HGLOBAL; UTF-8, each URI followed by CR LF, one zero byte
// after the list); other formats fail with DV_E_FORMATETC.
constexpr UINT kCfUriList = 0xC0A1;
#ifndef DV_E_FORMATETC
#define DV_E_FORMATETC ((HRESULT)0x80040064)
#endif
// The data object of the file at path (made a full path first), with one
// reference; null when the path names no existing file. The owner window
// is not used: nothing is shown.
IDataObject* MakeFileDataObject(const wchar_t* path, HWND owner);
// The "file://" URI of a full path: "file://" and the path's bytes, each
// byte other than an unreserved character or "/" percent-encoded.
std::string FileUriOfPath(const wchar_t* path);
// The local files a data object names by its text/uri-list; empty when it
// has none.
std::vector<std::wstring> FilePathsOfDataObject(IDataObject* data);

// The Exec line of a desktop entry, as it stands in the file (after the
// value escapes), for an argument vector of UTF-8 texts: each argument that
// is empty or holds a reserved character is double-quoted with its quotes,
// backquotes, dollars and backslashes escaped, every "%" is doubled, then
// the line gets the value escapes. False for an empty vector, a control
// character other than tab, line feed and carriage return, text that is not
// UTF-8, or an "=" in the program (the first argument).
bool DesktopExecLine(const std::vector<std::string>& argv, std::string* line);
// The argument vector of an Exec line as it stands in a file. Field codes
// that stand alone as an argument ("%f", "%U", ...) are dropped -- there is
// nothing to put in their place -- and "%%" becomes "%". False for an
// unterminated quote.
bool DesktopExecArgs(const std::string& line, std::vector<std::string>* argv);
