// Processes: CreateProcessW over posix_spawn, waitable process handles, and
// the Windows rules for splitting a command line into arguments.
//
// No shell ever runs: the command line is split into an argument vector by
// SplitCommandLineW and the program is executed directly. The child gets the
// standard input, output and error of this process and no other descriptor
// (handles are never inherited), default signal dispositions and an empty
// signal mask, like a fresh process.
#pragma once

#include "win/file.h"
#include "win/thread.h"
#include "win/types.h"

#include <string>
#include <vector>


struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// Splits a command line by the Windows rules: white space (iswspace)
// separates arguments; a double quote toggles quoting and is dropped, so two
// in a row are two toggles and "" alone is one empty argument; 2n
// backslashes before a quote give n backslashes and the quote toggles, 2n+1
// give n backslashes and a literal quote; other backslashes are literal.
// maxCount >= 0 bounds the number of arguments: the last one allowed is the
// rest of the line after its leading white space, quotes and backslashes
// kept. programName: the first argument follows the rule for a program's
// name instead, where quotes toggle and backslashes are always literal. A
// null line gives no arguments.
std::vector<std::wstring> SplitCommandLineW(LPCWSTR line, int maxCount = -1, bool programName = false);

// Starts the program and returns at once. The command line is split with the
// program-name rule for its first argument, which is the argument vector's
// first element. The program is applicationName when given (used as a path,
// never searched for), else that first argument: a name with a "/" is a path
// (relative ones from this process's current folder), a bare name is
// searched in PATH -- never in the current folder. currentDirectory is the
// child's working folder (ERROR_DIRECTORY when it is no folder). Security
// attributes, handle inheritance, creation flags and the start-up
// information are accepted and change nothing; an environment block is not
// offered (ERROR_INVALID_PARAMETER): the child gets this one's environment.
// hProcess is a waitable handle signalled when the child ends; hThread is a
// second handle to the same object (the child's main thread ends with it);
// both ids are the process id. Errors: ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_NOT_ENOUGH_MEMORY.
BOOL CreateProcessW(LPCWSTR applicationName,
                    LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles,
                    DWORD creationFlags,
                    LPVOID environment,
                    LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE while the process runs; then its exit status, or 128 + the
// signal's number when a signal ended it (the shell's convention).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// The object behind a process handle. Layer-internal beyond its handle.
class ProcessObject : public WaitableObject {
  public:
    explicit ProcessObject(int pid) : WaitableObject(true, false), pid(pid) {}
    const int pid;
    DWORD exitCode = STILL_ACTIVE;  // guarded by the wait lock

    void Finish(DWORD code);
};

// Layer-internal: runs the program file (searched in PATH when search is set,
// else a path) with the argument vector, in the folder cwd (empty: this
// one). Returns the process handle, or null with *error set to a Windows
// error code.
HANDLE SpawnProcess(const std::string& file,
                    bool search,
                    const std::vector<std::string>& argv,
                    const std::string& cwd,
                    DWORD* error);
