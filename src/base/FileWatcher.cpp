#include "FileWatcher.h"

#include "FileUtil.h"
#include "Log.h"
#include "TextOps.h"
#include "ThreadUtil.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/winerror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

// Changes of a file's content (IN_MODIFY) and of its attributes (IN_ATTRIB,
// which covers a modification time set by touch or a copy tool, and is
// checked against the stored time so that chmod and the like do not count).
// IN_CLOSE_WRITE is no better a sign of modification: it comes for every
// writer that closes, whether it wrote or not, and never for a writer that
// keeps the file open. Changes to files that are no longer in the folder
// (deleted or replaced while still open) are not about the watched path.
// A file renamed onto the watched name (IN_MOVED_TO) is a new version of it:
// every file this program rewrites is saved that way (temporary file, then
// rename), so another instance's settings save must be seen.
static const uint32_t kDirWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_EXCL_UNLINK | IN_ONLYDIR;
static const ULONGLONG kPollIntervalMs = 1000;

// One inotify watch on a folder, shared by every watched file in it.
struct DirWatch {
    DirWatch* next;
    char* dirPath;  // as given to the kernel
    int dirHandle;  // -1 once the kernel has dropped the watch (folder deleted)
};

struct FileWatch {
    FileWatch* next;
    DirWatch* dirWatch;  // null for a polled file
    wchar_t* filePath;
    char* fileName;  // last component as the kernel names it in events
    FileChangeObserver* observer;
    bool polled;
    // Polled files: the time and size last seen (0 and -1 when they cannot
    // be read). Local files: the modification time last seen, to tell an
    // attribute change that set it from one that did not.
    uint64_t lastWriteTime;
    int64_t fileSize;
};

// The watch lock guards both lists, every entry in them, and the watcher's
// start and stop state.
static std::mutex gWatchLock;
static HANDLE gWatcherThread = nullptr;
static bool gStopping = false;
// Made before the thread starts and closed after it has ended.
static int gInotifyFd = -1;
static int gWakeFd = -1;
static DirWatch* gDirWatches = nullptr;
static FileWatch* gFileWatches = nullptr;

static std::atomic<bool> gForcePolling{false};
static std::atomic<uint64_t> gPollCount{0};

static void WakeWatcher() {
    uint64_t one = 1;
    ssize_t n = write(gWakeFd, &one, sizeof(one));
    (void)n;  // a full counter already wakes the thread
}

static bool AnyPolledLocked() {
    for (FileWatch* fw = gFileWatches; fw; fw = fw->next) {
        if (fw->polled) {
            return true;
        }
    }
    return false;
}

static DirWatch* FindDirWatchLocked(int dirHandle) {
    for (DirWatch* dw = gDirWatches; dw; dw = dw->next) {
        if (dw->dirHandle == dirHandle) {
            return dw;
        }
    }
    return nullptr;
}

// Modification time from the file's attributes, which need no permission to
// read the file; false when the file cannot be reached.
static bool GetModTime(const wchar_t* path, uint64_t* t) {
    WIN32_FILE_ATTRIBUTE_DATA fa;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &fa)) {
        return false;
    }
    *t = FileTimeToU64(fa.ftLastWriteTime);
    return true;
}

namespace {
struct Change {
    DirWatch* dirWatch;
    std::string name;
    bool modified;  // content written: notify
    bool attrib;    // attributes changed: notify when the time moved
};
}  // namespace

static void Notify(FileWatch* fw, std::vector<FileWatch*>& notified) {
    notified.push_back(fw);
    fw->observer->NotifyChanged();
}

static bool WasNotified(const std::vector<FileWatch*>& notified, FileWatch* fw) {
    return std::find(notified.begin(), notified.end(), fw) != notified.end();
}

// Takes every event queued now as one batch and notifies each affected file
// once.
static void TakeChangesLocked() {
    int avail = 0;
    if (ioctl(gInotifyFd, FIONREAD, &avail) < 0 || avail <= 0) {
        return;
    }
    std::vector<char> buf((size_t)avail);
    ssize_t len = read(gInotifyFd, buf.data(), buf.size());
    if (len <= 0) {
        return;
    }

    std::vector<Change> changes;
    bool overflow = false;
    const char* p = buf.data();
    const char* end = p + len;
    while ((size_t)(end - p) >= sizeof(inotify_event)) {
        inotify_event ev;
        memcpy(&ev, p, sizeof(ev));
        const char* name = p + sizeof(inotify_event);
        if (ev.len > (size_t)(end - name)) {
            break;
        }
        p = name + ev.len;
        if (ev.mask & IN_Q_OVERFLOW) {
            overflow = true;
            continue;
        }
        DirWatch* dw = FindDirWatchLocked(ev.wd);
        if (!dw) {
            continue;  // a watch removed meanwhile
        }
        if (ev.mask & IN_IGNORED) {
            // The folder is gone; its files stay registered but hear nothing
            // more.
            dw->dirHandle = -1;
            continue;
        }
        if (ev.len == 0 || !(ev.mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_TO))) {
            continue;
        }
        std::string changed(name, strnlen(name, ev.len));
        auto it = std::find_if(changes.begin(), changes.end(),
                               [&](const Change& c) { return c.dirWatch == dw && c.name == changed; });
        if (it == changes.end()) {
            changes.push_back({dw, changed, false, false});
            it = changes.end() - 1;
        }
        it->modified |= (ev.mask & (IN_MODIFY | IN_MOVED_TO)) != 0;
        it->attrib |= (ev.mask & IN_ATTRIB) != 0;
    }

    std::vector<FileWatch*> notified;
    for (const Change& c : changes) {
        for (FileWatch* fw = gFileWatches; fw; fw = fw->next) {
            if (fw->dirWatch != c.dirWatch || c.name != fw->fileName || WasNotified(notified, fw)) {
                continue;
            }
            uint64_t t = fw->lastWriteTime;
            bool known = GetModTime(fw->filePath, &t);
            bool timeMoved = known && t != fw->lastWriteTime;
            fw->lastWriteTime = t;
            if (c.modified || (c.attrib && timeMoved)) {
                Notify(fw, notified);
            }
        }
    }
    // The kernel dropped events: any local file may have changed, and its
    // folder is still watched.
    if (overflow) {
        for (FileWatch* fw = gFileWatches; fw; fw = fw->next) {
            if (!fw->polled && !WasNotified(notified, fw)) {
                GetModTime(fw->filePath, &fw->lastWriteTime);
                Notify(fw, notified);
            }
        }
    }
}

static void PollFilesLocked() {
    for (FileWatch* fw = gFileWatches; fw; fw = fw->next) {
        if (!fw->polled) {
            continue;
        }
        uint64_t t = FileGetModTime(fw->filePath);
        int64_t size = FileGetSize(fw->filePath);
        if (t != fw->lastWriteTime || size != fw->fileSize) {
            fw->lastWriteTime = t;
            fw->fileSize = size;
            fw->observer->NotifyChanged();
        }
    }
    gPollCount++;
}

static DWORD FileWatcherThread(LPVOID) {
    SetThreadName(GetCurrentThreadId(), "FileWatcherThread");
    // Polled files are checked on a fixed schedule, however often inotify
    // events or wake-ups end the wait in between.
    ULONGLONG nextPoll = 0;
    for (;;) {
        bool polling;
        {
            std::lock_guard<std::mutex> guard(gWatchLock);
            if (gStopping) {
                break;
            }
            polling = AnyPolledLocked();
        }
        int timeout = -1;
        if (polling) {
            ULONGLONG now = GetTickCount64();
            if (nextPoll == 0) {
                nextPoll = now + kPollIntervalMs;
            }
            timeout = nextPoll > now ? (int)(nextPoll - now) : 0;
        } else {
            nextPoll = 0;
        }

        pollfd fds[2] = {{gInotifyFd, POLLIN, 0}, {gWakeFd, POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0) {
            if (errno != EINTR) {
                CrashLogF("FileWatcherThread(): n=%d", errno);
            }
            continue;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            ssize_t r = read(gWakeFd, &count, sizeof(count));
            (void)r;
        }
        std::lock_guard<std::mutex> guard(gWatchLock);
        if (fds[0].revents & POLLIN) {
            TakeChangesLocked();
        }
        if (polling && GetTickCount64() >= nextPoll) {
            PollFilesLocked();
            nextPoll = GetTickCount64() + kPollIntervalMs;
        }
    }
    return 0;
}

// Starts the watcher thread once; the caller holds the watch lock.
static bool StartFileWatcher() {
    if (gWatcherThread) {
        return true;
    }
    int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        return false;
    }
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(inotifyFd);
        return false;
    }
    gInotifyFd = inotifyFd;
    gWakeFd = wakeFd;
    gStopping = false;
    gPollCount = 0;
    HANDLE thread = CreateThread(nullptr, 0, FileWatcherThread, nullptr, 0, nullptr);
    if (!thread) {
        close(gInotifyFd);
        close(gWakeFd);
        gInotifyFd = gWakeFd = -1;
        return false;
    }
    gWatcherThread = thread;
    return true;
}

FileWatch* WatchFile(const wchar_t* path, FileChangeObserver* observer) {
    WIN32_FILE_ATTRIBUTE_DATA fa;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &fa) ||
        (fa.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        delete observer;
        return nullptr;
    }

    std::lock_guard<std::mutex> guard(gWatchLock);
    if (!StartFileWatcher()) {
        delete observer;
        return nullptr;
    }
    bool polled = gForcePolling || PathIsNetworkPathW(path);
    std::string osPath = WideToOsPath(path);
    size_t sep = osPath.rfind('/');
    std::string dir = sep == std::string::npos ? "." : sep == 0 ? "/" : osPath.substr(0, sep);
    std::string name = sep == std::string::npos ? osPath : osPath.substr(sep + 1);

    DirWatch* dw = nullptr;
    if (!polled) {
        // The kernel keeps one watch per folder and hands back the same
        // number for it however the folder is spelled, so that number is
        // what tells which DirWatch to share.
        int dirHandle = inotify_add_watch(gInotifyFd, dir.c_str(), kDirWatchMask);
        if (dirHandle < 0) {
            delete observer;
            return nullptr;
        }
        dw = FindDirWatchLocked(dirHandle);
        if (!dw) {
            dw = new DirWatch{gDirWatches, text::Dup(dir.c_str()), dirHandle};
            gDirWatches = dw;
        }
    }

    FileWatch* fw = new FileWatch{gFileWatches, dw, text::DupW(path), text::Dup(name.c_str()), observer, polled, 0, -1};
    gFileWatches = fw;
    if (polled) {
        fw->lastWriteTime = FileGetModTime(path);
        fw->fileSize = FileGetSize(path);
        WakeWatcher();  // to switch to polling
    } else {
        GetModTime(path, &fw->lastWriteTime);
    }
    return fw;
}

static void FreeFileWatch(FileWatch* fw) {
    delete fw->observer;
    free(fw->filePath);
    free(fw->fileName);
    delete fw;
}

void UnwatchFile(FileWatch* watch) {
    if (!watch) {
        return;
    }
    std::lock_guard<std::mutex> guard(gWatchLock);
    for (FileWatch** pp = &gFileWatches; *pp; pp = &(*pp)->next) {
        if (*pp == watch) {
            *pp = watch->next;
            break;
        }
    }
    if (watch->polled) {
        WakeWatcher();  // the wait time may change
    } else if (DirWatch* dw = watch->dirWatch) {
        bool shared = false;
        for (FileWatch* fw = gFileWatches; fw; fw = fw->next) {
            shared |= fw->dirWatch == dw;
        }
        if (!shared) {
            for (DirWatch** pp = &gDirWatches; *pp; pp = &(*pp)->next) {
                if (*pp == dw) {
                    *pp = dw->next;
                    break;
                }
            }
            // EINVAL: the kernel has dropped the watch already.
            // Any other failure goes to the debug log with its system text.
            if (dw->dirHandle >= 0 && inotify_rm_watch(gInotifyFd, dw->dirHandle) != 0 && errno != EINVAL) {
                SetLastError(errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_GEN_FAILURE);
                LogLastError();
            }
            free(dw->dirPath);
            delete dw;
        }
    }
    FreeFileWatch(watch);
}

void StopFileWatcher() {
    HANDLE thread;
    {
        std::lock_guard<std::mutex> guard(gWatchLock);
        if (!gWatcherThread) {
            return;
        }
        gStopping = true;
        thread = gWatcherThread;
        WakeWatcher();
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    std::lock_guard<std::mutex> guard(gWatchLock);
    while (FileWatch* fw = gFileWatches) {
        gFileWatches = fw->next;
        FreeFileWatch(fw);
    }
    while (DirWatch* dw = gDirWatches) {
        gDirWatches = dw->next;
        free(dw->dirPath);
        delete dw;
    }
    // Closing the inotify descriptor removes its watches.
    close(gInotifyFd);
    close(gWakeFd);
    gInotifyFd = gWakeFd = -1;
    gWatcherThread = nullptr;
    gStopping = false;
}

int FileWatcherKernelWatchCountForTesting() {
    std::lock_guard<std::mutex> guard(gWatchLock);
    if (!gWatcherThread) {
        return -1;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", gInotifyFd);
    FILE* f = fopen(path, "re");
    if (!f) {
        return -1;
    }
    int count = 0;
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        count += strncmp(line, "inotify wd:", 11) == 0;
    }
    fclose(f);
    return count;
}

void FileWatcherForcePollingForTesting(bool on) {
    gForcePolling = on;
}

uint64_t FileWatcherPollCountForTesting() {
    return gPollCount;
}

void FileWatcherLockForTesting() {
    gWatchLock.lock();
}

void FileWatcherUnlockForTesting() {
    gWatchLock.unlock();
}
