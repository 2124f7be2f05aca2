// Processes over posix_spawn (the contract is in win/process.h).
//
// Each child has a thread of its own that waits for it: it reaps the child
// as soon as it ends (no zombies, also when nobody holds its handle any
// more), records the exit status and signals the handle. Waiting for that one
// process id never takes the status of a child someone else started.

#include "win/process.h"
#include "win/program_path.h"

#include "win/crt.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

// The environment passed to every child, so each child inherits this process's variables as they
// are when it is spawned.
extern char** environ;

namespace {

// Turns a posix_spawn error number into a Windows error code. Any number not listed here, and
// ENOEXEC, becomes ERROR_BAD_EXE_FORMAT; EAGAIN is reported as a lack of memory.
DWORD SpawnErrorOf(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_BAD_EXE_FORMAT;
    }
}

// Runs on the child's own thread, or inline when that thread could not be started. It blocks on
// this one pid and retries when a signal interrupts waitpid. It then records the code, wakes the
// waiters, and drops the reference SpawnProcess took for the waiter.
void WaitForChild(ProcessObject* process) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(process->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    DWORD code = 1;  // not ours to reap (SIGCHLD ignored): the status is lost
    if (r == process->pid) {
        // A normal exit gives its status. Death by a signal gives 128 plus the signal number, so
        // SIGKILL (9) reads as 137.
        code = WIFEXITED(status) ? (DWORD)WEXITSTATUS(status) : 128 + (DWORD)WTERMSIG(status);
    }
    process->Finish(code);
    process->Release();
}

// Starts with a 256-byte buffer and doubles it each time getcwd reports ERANGE. Any other failure
// gives "." so the caller still has a relative base.
std::string CurrentFolder() {
    std::string buf(256, '\0');
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) {
            return ".";
        }
        buf.resize(buf.size() * 2);
    }
    // getcwd leaves the NUL and the unused bytes in the buffer; trim to the real length.
    buf.resize(strlen(buf.c_str()));
    return buf;
}

}  // namespace

// Returns an empty string for an empty name, or for a name that already contains a slash, because
// no search applies to it. Without PATH it falls back to the system default path from confstr.
std::string FindProgramOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return std::string();
    }
    std::string dirs;
    if (const char* path = getenv("PATH")) {
        dirs = path;
    } else {
        size_t n = confstr(_CS_PATH, nullptr, 0);
        if (n > 0) {
            dirs.resize(n);
            // confstr's count includes the terminating NUL, so it is dropped after the copy.
            confstr(_CS_PATH, dirs.data(), n);
            dirs.resize(n - 1);
        }
    }
    size_t pos = 0;
    // Using <= visits a trailing empty entry. Setting pos past the end stops the loop after the
    // last entry. For "/bin::/usr/bin" the entries are "/bin", "" and "/usr/bin".
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        pos = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        // Empty and relative entries are skipped, so the current folder is never searched
        // implicitly.
        if (dir.empty() || dir[0] != '/') {
            continue;
        }
        std::string full = dir + (dir.back() == '/' ? "" : "/") + name;
        struct stat st;
        // Only a regular file that this process may execute counts as a match; a directory with
        // the right name does not.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) {
            return full;
        }
    }
    return std::string();
}

// The code and the signalled state change together under WaitLock, the lock GetExitCodeProcess
// reads under. Waiters are woken only after the lock is released.
void ProcessObject::Finish(DWORD code) {
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        exitCode = code;
        SetSignalledLocked(true);
    }
    WakeWaiters();
}

// Returns a new process handle, or nullptr with *error set. An empty cwd means the child starts in
// this process's folder.
HANDLE SpawnProcess(const std::string& file,
                    bool search,
                    const std::vector<std::string>& argv,
                    const std::string& cwd,
                    DWORD* error) {
    // These pointers borrow argv's buffers, so argv must outlive the spawn call. posix_spawn takes
    // char* but does not write through it.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Only the standard descriptors reach the child, whatever the rest of the
    // process opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    // The child starts with no blocked signals and every signal at its default action, whatever
    // this process blocked or ignored.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A bare name is looked up here rather than by posix_spawnp, which
    // would take an empty PATH entry for the current folder.
    std::string program = search ? FindProgramOnPath(file) : file;
    pid_t pid;
    // An empty program means the PATH search found nothing; it is reported as ENOENT, which maps
    // to ERROR_FILE_NOT_FOUND.
    int rc = program.empty() ? ENOENT
                             : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    // The spawn objects are released on both paths, success and failure.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        *error = SpawnErrorOf(rc);
        return nullptr;
    }

    auto* process = new ProcessObject(pid);
    // The waiter holds its own reference, so the object stays alive until the child is reaped,
    // even after every handle is closed.
    process->AddRef();  // the waiting thread's reference
    try {
        std::thread(WaitForChild, process).detach();
    } catch (...) {
        // No thread to wait with: wait here rather than leave a handle that
        // never signals.
        WaitForChild(process);
    }
    return MakeHandle(process);
}

// A negative maxCount means no limit. The last allowed slot takes the rest of the line verbatim.
// The program name only toggles quotes and keeps backslashes literally.
std::vector<std::wstring> SplitCommandLineW(LPCWSTR line, int maxCount, bool programName) {
    std::vector<std::wstring> out;
    if (!line) {
        return out;
    }
    const wchar_t* p = line;
    while (maxCount < 0 || (int)out.size() < maxCount) {
        while (*p && win_iswspace(*p)) {
            p++;
        }
        if (!*p) {
            break;
        }
        if (maxCount >= 0 && (int)out.size() == maxCount - 1) {
            out.emplace_back(p);
            break;
        }
        std::wstring arg;
        bool quoted = false;
        if (programName && out.empty()) {
            for (; *p && (quoted || !win_iswspace(*p)); p++) {
                if (*p == L'"') {
                    quoted = !quoted;
                } else {
                    arg.push_back(*p);
                }
            }
        } else {
            while (*p && (quoted || !win_iswspace(*p))) {
                if (*p == L'\\') {
                    size_t n = 0;
                    while (p[n] == L'\\') {
                        n++;
                    }
                    if (p[n] == L'"') {
                        arg.append(n / 2, L'\\');
                        p += n;
                        if (n % 2) {
                            arg.push_back(L'"');
                            p++;
                        }
                    } else {
                        arg.append(n, L'\\');
                        p += n;
                    }
                } else if (*p == L'"') {
                    quoted = !quoted;
                    p++;
                } else {
                    arg.push_back(*p++);
                }
            }
        }
        out.push_back(arg);
    }
    return out;
}

BOOL CreateProcessW(LPCWSTR applicationName,
                    LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles,
                    DWORD creationFlags,
                    LPVOID environment,
                    LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    // A custom environment block is not supported and is rejected, as is a missing
    // processInformation.
    if (!processInformation || environment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::wstring> args = SplitCommandLineW(commandLine, -1, true);
    bool haveApp = applicationName && *applicationName;
    if (!haveApp && args.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With only applicationName given, it also becomes argv[0].
    if (args.empty()) {
        args.push_back(applicationName);
    }
    std::string file = WideToOsPath(haveApp ? applicationName : args[0].c_str());
    // A PATH search happens only when the name comes from the command line and contains no slash.
    bool search = !haveApp && file.find('/') == std::string::npos;
    if (file.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // A relative program path means this process's folder, not the child's.
    if (!search && file[0] != '/') {
        file = CurrentFolder() + "/" + file;
    }
    std::string cwd;
    if (currentDirectory && *currentDirectory) {
        cwd = WideToOsPath(currentDirectory);
        struct stat st;
        // The folder is checked here, so a bad folder reports ERROR_DIRECTORY rather than a spawn
        // failure.
        if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    std::vector<std::string> argv;
    for (const std::wstring& a : args) {
        argv.push_back(WideToOsPath(a.c_str()));
    }
    DWORD error = ERROR_SUCCESS;
    HANDLE h = SpawnProcess(file, search, argv, cwd, &error);
    if (!h) {
        SetLastError(error);
        return FALSE;
    }
    auto* process = static_cast<ProcessObject*>(HandleObject(h));
    // hThread is a second handle to the same process object, backed by an extra reference. Its id
    // is the pid.
    process->AddRef();
    processInformation->hProcess = h;
    processInformation->hThread = MakeHandle(process);
    processInformation->dwProcessId = (DWORD)process->pid;
    processInformation->dwThreadId = (DWORD)process->pid;
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    // The current-process pseudo handle always reads as still running.
    if (process == GetCurrentProcess()) {
        if (exitCode) {
            *exitCode = STILL_ACTIVE;
        }
        return TRUE;
    }
    auto* p = dynamic_cast<ProcessObject*>(HandleObject(process));
    if (!p || !exitCode) {
        // A handle that is not a process gives ERROR_INVALID_HANDLE. A process handle with a null
        // out pointer gives ERROR_INVALID_PARAMETER.
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitLock());
    *exitCode = p->exitCode;
    return TRUE;
}
