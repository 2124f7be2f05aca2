// Crash handling in three stages:
//   installation   prepares the system and module texts, the private heap,
//                  the wake-up eventfd and the worker thread, and holds a
//                  few descriptors for the report's files (a process out of
//                  descriptors could otherwise write none);
//   the crash      (CrashExceptionFilter on the crashed thread, inside a
//                  signal handler) only records the exception, wakes the
//                  worker with an eventfd write and waits on a pipe for it to
//                  finish, then for the crash box process: all of it
//                  async-signal-safe, unlike events;
//   the worker     composes crash.txt and crash.dmp with no C library heap:
//                  its texts live in the private heap (an mmap arena) and are
//                  formatted into stack buffers. It then starts the crash box
//                  process with posix_spawn, prepared at installation;
//   the crash box  the program started again (RunCrashBoxIfAsked): it names
//                  the frames of crash.txt and shows the message. Showing a
//                  window from the crashed process would need the locks of
//                  its window layer, which the interrupted thread may hold
//                  (the main thread waiting for messages holds its queue's).
//
// Order. crash.txt with the crashed thread (and no other) is written first,
// then crash.dmp; then the other threads' stacks are read, all of them
// within one deadline, and crash.txt is replaced whole with them added. So
// the crashed thread's report is there whatever the other threads do, and
// the whole of it within a few seconds.
//
// Other threads. The worker lists the process's threads in /proc/self/task
// and stops each in turn with the walk signal: its handler records the
// thread's registers, tells the worker, and waits until the worker has read
// the stack and lets it go on. A thread whose signal mask blocks the walk
// signal (its SigBlk in /proc) is named and skipped at once; one that does
// not answer in time, or that the deadline leaves no time for, is named
// with the reason.
//
// Faults during the report. A second thread that faults while the first
// one's crash is reported waits in its handler until the first one ends the
// process; its section shows its own fault. The worker reads memory that
// other threads may unmap meanwhile (stacks, code, the crash log) only
// through SafeRead, never directly, and a fault of its own abandons the step
// it was in (a jump back from the filter) instead of ending the process.
//
// Stacks. There is no symbol engine to unwind with, and the program is built
// without frame pointers, so the crashed thread's call stack is recovered by
// scanning its stack memory from the stack pointer up for values that point
// into a module's executable code right after a call instruction: these are
// return addresses. A stale return address of an earlier call can show up
// as well; the report is meant for a developer with the same build, who can
// tell. Each frame shows the module and the offset from its load address,
// which is what addr2line takes; the crash box adds the function names from
// the modules' symbol tables (the dynamic linker's dladdr would take its
// lock, and knows only exported names).

#include "CrashHandler.h"

#include "Allocator.h"
#include "CrashNames.h"
#include "Crash.h"
#include "GrowArray.h"
#include "Log.h"
#include "ShellUtil.h"
#include "Translations.h"
#include "WinUtil.h"
#include "win/crt.h"
#include "win/file.h"
#include "win/heap.h"
#include "win/kernel.h"
#include "win/msgbox.h"
#include "win/thread.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

std::atomic<bool> gCrashHandlerInstalled{false};

namespace {

// What the report's first lines name (see SetCrashReportVersion).
std::atomic<const char*> gVersionText{""};
std::atomic<bool> gRunsAsPlugin{false};
std::atomic<CrashReportLinesHook> gStressTestLines{nullptr};

// The other threads' stacks are read within this time of the crash, all of
// them together; the crashed thread's own report is written before.
constexpr int kOtherThreadsMs = 2500;
// How long one thread may take to answer the walk signal.
constexpr int kWalkAnswerMs = 200;
// How long a stopped thread waits for the worker before it goes on anyway.
constexpr int kWalkHoldMs = 3000;
// How long the crashed thread waits for the worker's files (the whole
// report, whatever the other threads do), and then for the crash box
// process (its message waits for the user).
constexpr int kReportWaitMs = 5000;
constexpr int kCrashBoxWaitMs = 15 * 60 * 1000;
// How long a thread that faults while another's crash is reported waits
// for that report and its message to end the process.
constexpr int kLaterCrashWaitMs = kReportWaitMs + kCrashBoxWaitMs + 5000;

// The crash box command line: PROGRAM kCrashBoxArg REPORT DUMP LANGUAGE
// FLAGS, REPORT empty when no crash.txt was written; DUMP is always the
// path (its folder is the one the message opens), and a flag says whether
// this crash wrote it.
constexpr const char* kCrashBoxArg = "--velloranpdf-crash-box";
constexpr unsigned kCrashBoxShowMessage = 0x1;
constexpr unsigned kCrashBoxDumpWritten = 0x2;
// Set when the program serves the crash box mode (RunCrashBoxIfAsked).
std::atomic<bool> gCrashBoxProgram{false};

struct MapIndex;

class CrashHandlerAllocator : public Allocator {
  public:
    CrashHandlerAllocator() : heap(HeapCreate(0, 0x20000, 0)) {}
    ~CrashHandlerAllocator() override {
        if (heap) {
            HeapDestroy(heap);
        }
    }
    void* Alloc(size_t size) override { return HeapAlloc(heap, 0, size); }
    void* Realloc(void* ptr, size_t size) override {
        return ptr ? HeapReAlloc(heap, 0, ptr, size) : HeapAlloc(heap, 0, size);
    }
    void Free(void* ptr) override { HeapFree(heap, 0, ptr); }

    HANDLE heap;
};

struct CrashState {
    std::wstring symbolsFolderW;
    std::string symbolsFolder;  // system paths
    std::string dataFolder;
    std::string dumpPath;
    std::string reportPath;
    // The data folder, opened once at installation through the checked
    // opener and held for the process's life (-1 when it could not be), and
    // the names of the files above in it: the crash worker makes its files
    // relative to it, whatever the folder's path names by then.
    int dataFd = -1;
    dev_t dataDev = 0;  // which folder it is, in case another thread closed
    ino_t dataIno = 0;  // it and its number went to another file
    // crash.txt and crash.dmp are each written under their name + ".tmp"
    // first, then renamed.
    std::string reportName, reportTmpName, dumpName, dumpTmpName;
    std::wstring dumpPathW;
    std::wstring reportPathW;
    std::wstring dataFolderW;
    char* systemText = nullptr;
    char* moduleText = nullptr;
    CrashHandlerAllocator* allocator = nullptr;
    int wakeFd = -1;
    int doneFds[2] = {-1, -1};
    HANDLE worker = nullptr;
    pid_t workerTid = 0;  // the kernel's id, as in /proc/self/task
    // The process the handler was installed in. A child forked from it
    // (without exec) inherits the handler, not the worker: its crash ends it
    // with the fault's own signal and never reaches this process's worker.
    pid_t pid = 0;
    // The signal that stops another thread while its stack is read (0: no
    // free one).
    int walkSignal = 0;

    // The crash box's start, prepared so that the crash needs no heap.
    posix_spawn_file_actions_t spawnActions;
    posix_spawnattr_t spawnAttr;
    bool spawnReady = false;

    std::atomic<bool> inHandler{false};
    std::atomic<bool> crashed{false};
    // The crash box's start: whether the worker may still start it (see
    // BoxState), and the box's pid once started.
    std::atomic<int> boxState{0};
    std::atomic<pid_t> boxPid{-1};
    DWORD crashedThreadId = 0;
    int64_t crashTimeMs = 0;  // monotonic
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    EXCEPTION_SIGNAL signal{};  // Signal 0: none stood behind the exception
    // Whether crash.txt and crash.dmp of this crash are in place, whole:
    // the message names only those.
    std::atomic<bool> reportWritten{false};
    std::atomic<bool> dumpWritten{false};

    // Descriptors held from installation on and let go when the report
    // begins (see ReserveDescriptors); -1 where none is held.
    int reservedFds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    dev_t reservedRdev = 0;

    // The worker's material after the crash, all in the private heap.
    int memFd = -1;
    char* maps = nullptr;
    MapIndex* mapIndex = nullptr;
};

// Where the crash box's start stands. A second crash while the first is
// reported settles it, so that no box starts after the process has ended.
enum BoxState { kBoxNotStarted = 0, kBoxStarting = 1, kBoxDecided = 2, kBoxRefused = 3 };

CrashState* gState = nullptr;
std::atomic<DWORD> gRestrictions{~(DWORD)0};

// Who sent the last SIGABRT (the crash it starts is a fault of CrashTrap's).
std::atomic<int> gAbortSent{0};
std::atomic<pid_t> gAbortSender{0};
std::atomic<uid_t> gAbortSenderUid{0};

// --- small helpers that use no heap -----------------------------------------

// False when not all of it was written (a full disk, a size limit).
bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Wide text as UTF-8 into buf (always terminated).
void WideToUtf8Buf(const wchar_t* s, char* buf, size_t size) {
    size_t n = 0;
    for (; s && *s; s++) {
        uint32_t c = (uint32_t)*s;
        char tmp[4];
        size_t k;
        if (c < 0x80) {
            tmp[0] = (char)c;
            k = 1;
        } else if (c < 0x800) {
            tmp[0] = (char)(0xC0 | (c >> 6));
            tmp[1] = (char)(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            tmp[0] = (char)(0xE0 | (c >> 12));
            tmp[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            tmp[2] = (char)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            tmp[0] = (char)(0xF0 | (c >> 18));
            tmp[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            tmp[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            tmp[3] = (char)(0x80 | (c & 0x3F));
            k = 4;
        }
        if (n + k >= size) {
            break;
        }
        memcpy(buf + n, tmp, k);
        n += k;
    }
    buf[n] = 0;
}

int DefaultMessageHook(const wchar_t* text, const wchar_t* caption) {
    char buf[4096];
    WideToUtf8Buf(caption, buf, sizeof(buf));
    WriteAll(STDERR_FILENO, buf, strlen(buf));
    WriteAll(STDERR_FILENO, "\n", 1);
    WideToUtf8Buf(text, buf, sizeof(buf));
    WriteAll(STDERR_FILENO, buf, strlen(buf));
    WriteAll(STDERR_FILENO, "\n", 1);
    return 0;
}

// Appends a formatted piece; the formatter works in the stack buffer.
void AppendFormattedV(StrBuilder& sb, const char* fmt, va_list args) {
    char buf[1024];
    int n = _vsnprintf(buf, sizeof(buf), fmt, args);
    if (n < 0 || (size_t)n >= sizeof(buf)) {
        buf[sizeof(buf) - 1] = 0;
    }
    sb.Append(buf);
}

void Fmt(StrBuilder& sb, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendFormattedV(sb, fmt, args);
    va_end(args);
}

// Reads a file to its end in pieces of the buffer's size, handing each piece
// to append(bytes, n); false when the file cannot be opened. Reading stops
// at the end or at the first error. No heap of its own: the in-process
// writer reads /proc files with it after a crash.
template <typename Append>
bool ReadFileInPieces(const char* path, char* buf, size_t size, Append append) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

// The whole of a (proc) file, in memory of the given allocator; null when it
// cannot be read.
char* ReadWholeFile(const char* path, Allocator* a) {
    StrBuilder sb(8192, a);
    char buf[4096];
    if (!ReadFileInPieces(path, buf, sizeof(buf), [&](const char* p, size_t n) { sb.Append(p, n); })) {
        return nullptr;
    }
    return sb.StealData();
}

// One line of /proc/self/maps.
struct Mapping {
    uintptr_t start = 0, end = 0, offset = 0;
    char perms[5] = {};
    const char* path = nullptr;  // not terminated; pathLen bytes
    size_t pathLen = 0;
    const char* line = nullptr;
    size_t lineLen = 0;
};

uintptr_t ReadHex(const char*& p, const char* end) {
    uintptr_t v = 0;
    for (; p < end; p++) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) {
            break;
        }
        v = v * 16 + (uintptr_t)d;
    }
    return v;
}

// Walks the lines of a maps text; the callback returns false to stop.
template <typename Fn>
void ForEachMapping(const char* maps, Fn fn) {
    const char* p = maps;
    while (p && *p) {
        const char* eol = strchr(p, '\n');
        const char* end = eol ? eol : p + strlen(p);
        Mapping m;
        m.line = p;
        m.lineLen = (size_t)(end - p);
        const char* q = p;
        m.start = ReadHex(q, end);
        if (q < end && *q == '-') {
            q++;
        }
        m.end = ReadHex(q, end);
        while (q < end && *q == ' ') {
            q++;
        }
        for (int i = 0; i < 4 && q < end; i++) {
            m.perms[i] = *q++;
        }
        while (q < end && *q == ' ') {
            q++;
        }
        m.offset = ReadHex(q, end);
        // device and inode, then the path (if any)
        for (int field = 0; field < 2; field++) {
            while (q < end && *q == ' ') {
                q++;
            }
            while (q < end && *q != ' ') {
                q++;
            }
        }
        while (q < end && *q == ' ') {
            q++;
        }
        m.path = q;
        m.pathLen = (size_t)(end - q);
        if (!fn(m)) {
            return;
        }
        p = eol ? eol + 1 : end;
    }
}

const char* BaseName(const char* path, size_t len, size_t* nameLen) {
    const char* name = path;
    for (size_t i = 0; i < len; i++) {
        if (path[i] == '/') {
            name = path + i + 1;
        }
    }
    *nameLen = len - (size_t)(name - path);
    return name;
}

// Milliseconds of the monotonic clock (async-signal-safe).
int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Copies n bytes of this process's memory at addr into buf without touching
// it directly: memory that is gone (a thread that ended, a library
// unloaded, a block freed since the maps were read) gives a short count
// instead of a fault. Returns the bytes copied.
size_t SafeRead(uintptr_t addr, void* buf, size_t n) {
    if (n == 0) {
        return 0;
    }
    struct iovec local = {buf, n};
    struct iovec remote = {reinterpret_cast<void*>(addr), n};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got >= 0) {
        return (size_t)got;
    }
    if (errno == EFAULT || errno == ESRCH) {
        return 0;
    }
    // Where the system call is refused, the process's memory file reads
    // the same way.
    if (gState->memFd >= 0) {
        got = pread(gState->memFd, buf, n, (off_t)addr);
        return got > 0 ? (size_t)got : 0;
    }
    return 0;
}

// The mappings of the process at the crash, in address order as the kernel
// lists them, looked up by bisection: a report looks up every word of every
// thread's stack, and a process with many threads has thousands of
// mappings.
struct MapEntry {
    uintptr_t start, end;
    uintptr_t base;  // load address of its module
    char perms[4];
    int mappingNo;  // from 1 within its module; 0: no file behind it
    const char* path;
    size_t pathLen;
};

struct MapIndex {
    MapEntry* entries = nullptr;
    size_t count = 0;
};

void BuildMapIndex(const char* maps, Allocator* a, MapIndex* index) {
    size_t lines = 0;
    for (const char* p = maps; p && *p; p++) {
        lines += *p == '\n';
    }
    lines++;
    index->entries = static_cast<MapEntry*>(a->Alloc(lines * sizeof(MapEntry)));
    index->count = 0;
    if (!index->entries) {
        return;
    }
    const char* groupPath = nullptr;
    size_t groupLen = 0;
    uintptr_t groupBase = 0;
    int groupIndex = 0;
    ForEachMapping(maps, [&](const Mapping& m) {
        if (index->count == lines || m.end <= m.start) {
            return index->count < lines;
        }
        MapEntry& e = index->entries[index->count++];
        e.start = m.start;
        e.end = m.end;
        memcpy(e.perms, m.perms, sizeof(e.perms));
        e.path = m.path;
        e.pathLen = m.pathLen;
        if (m.pathLen == 0 || m.path[0] != '/') {
            groupPath = nullptr;
            e.base = 0;
            e.mappingNo = 0;
            return true;
        }
        if (groupPath && groupLen == m.pathLen && memcmp(groupPath, m.path, groupLen) == 0) {
            groupIndex++;
        } else {
            groupPath = m.path;
            groupLen = m.pathLen;
            groupBase = m.start - m.offset;
            groupIndex = 1;
        }
        e.base = groupBase;
        e.mappingNo = groupIndex;
        return true;
    });
}

// The first mapping that ends above addr (null: none).
const MapEntry* FirstMappingAbove(const MapIndex& ix, uintptr_t addr) {
    size_t lo = 0, hi = ix.count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (ix.entries[mid].end <= addr) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < ix.count ? &ix.entries[lo] : nullptr;
}

// The mapping of a file (a module) that holds addr, or null.
const MapEntry* FindModule(const MapIndex& ix, uintptr_t addr) {
    const MapEntry* e = FirstMappingAbove(ix, addr);
    if (!e || addr < e->start || e->mappingNo == 0) {
        return nullptr;
    }
    return e;
}

// "address NN:offset module\r\n" (the module's NN-th mapping, the offset
// from its load address); only the address when no module holds it.
void AppendFrameLine(StrBuilder& sb, const MapIndex& ix, uintptr_t addr) {
    const MapEntry* e = FindModule(ix, addr);
    if (!e) {
        Fmt(sb, "%016I64X\r\n", (ULONGLONG)addr);
        return;
    }
    size_t nameLen;
    const char* name = BaseName(e->path, e->pathLen, &nameLen);
    char nameBuf[256];
    size_t n = nameLen < sizeof(nameBuf) - 1 ? nameLen : sizeof(nameBuf) - 1;
    memcpy(nameBuf, name, n);
    nameBuf[n] = 0;
    // The crash box adds "!function+0xdisp" (see CrashNames.h).
    Fmt(sb, "%016I64X %02X:%016I64X %s", (ULONGLONG)addr, e->mappingNo, (ULONGLONG)(addr - e->base), nameBuf);
    sb.Append("\r\n");
}

// The memory range of a thread's stack: from just below the stack pointer
// (the red zone) to the top of its mapping. After a stack overflow the
// pointer lies in the guard area, below the stack's mapping.
bool FindStackRange(const MapIndex& ix, uintptr_t sp, uintptr_t* lo, uintptr_t* hi) {
    const uintptr_t kRedZone = 128;
    const uintptr_t kGuardReach = 1024 * 1024;
    bool found = false;
    for (const MapEntry* e = FirstMappingAbove(ix, sp); e && e < ix.entries + ix.count; e++) {
        if (e->start > sp && e->start - sp >= kGuardReach) {
            break;
        }
        if (e->perms[0] != 'r' || e->perms[1] != 'w') {
            continue;
        }
        if (sp >= e->start) {
            *lo = sp - kRedZone >= e->start ? sp - kRedZone : e->start;
        } else {
            *lo = e->start;
        }
        *hi = e->end;
        found = true;
        break;
    }
    // The dump and the scan take at most this much of a very deep stack.
    const uintptr_t kMaxStack = 8 * 1024 * 1024;
    if (found && *hi - *lo > kMaxStack) {
        *hi = *lo + kMaxStack;
    }
    return found;
}

// Whether the code right before addr, inside the executable mapping e, is a
// call instruction (a direct call rel32, or an indirect call FF /2 of 2, 3,
// 6 or 7 bytes).
bool FollowsCall(const MapEntry& e, uintptr_t addr) {
    uint8_t code[7];
    size_t want = addr - e.start < sizeof(code) ? addr - e.start : sizeof(code);
    if (want < 2 || SafeRead(addr - want, code + sizeof(code) - want, want) != want) {
        return false;
    }
    // code[7 - back] is the byte `back` bytes before addr.
    auto byte = [&](uintptr_t back, uint8_t* out) {
        if (back > want) {
            return false;
        }
        *out = code[sizeof(code) - back];
        return true;
    };
    uint8_t b, modrm;
    if (byte(5, &b) && b == 0xE8) {
        return true;
    }
    const uintptr_t lengths[] = {2, 3, 6, 7};
    for (uintptr_t len : lengths) {
        if (byte(len, &b) && b == 0xFF && byte(len - 1, &modrm) && ((modrm >> 3) & 7) == 2) {
            return true;
        }
    }
    return false;
}

// The stack is walked over the process's mappings, which tell return
// addresses from data and name the modules: without them there is no walk.
bool CanStackWalk(const MapIndex& ix) {
    return ix.count > 0;
}

// The call stack from a thread's registers. The scan stops at the deadline
// (0: none) with the frames found so far.
void AppendCallStack(StrBuilder& sb, const MapIndex& ix, const CONTEXT& ctx, int64_t deadline = 0) {
    if (!CanStackWalk(ix)) {
        sb.Append("GetCallstack(): CanStackWalk() returned false");
        return;
    }
    const int kMaxFrames = 32;
    int frames = 0;
    if (ctx.Rip) {
        AppendFrameLine(sb, ix, (uintptr_t)ctx.Rip);
        frames++;
    }
    uintptr_t lo, hi;
    if (!FindStackRange(ix, (uintptr_t)ctx.Rsp, &lo, &hi)) {
        if (frames == 0) {
            sb.Append("StackWalk64() couldn't get even the first stack frame info");
        }
        return;
    }
    uintptr_t from = ctx.Rsp > lo ? (uintptr_t)ctx.Rsp : lo;
    from = (from + 7) & ~(uintptr_t)7;
    uintptr_t words[512];
    for (uintptr_t p = from; p + 8 <= hi && frames < kMaxFrames;) {
        if (deadline && NowMs() >= deadline) {
            return;
        }
        size_t want = hi - p < sizeof(words) ? (size_t)(hi - p) & ~(size_t)7 : sizeof(words);
        size_t got = SafeRead(p, words, want) / 8;
        if (got == 0) {
            return;  // the stack is gone
        }
        for (size_t i = 0; i < got && frames < kMaxFrames; i++) {
            uintptr_t value = words[i];
            if (value < 4096) {
                continue;
            }
            const MapEntry* e = FindModule(ix, value);
            if (!e || e->perms[0] != 'r' || e->perms[2] != 'x') {
                continue;
            }
            if (FollowsCall(*e, value)) {
                AppendFrameLine(sb, ix, value);
                frames++;
            }
        }
        p += got * 8;
    }
}

// --- the other threads ------------------------------------------------------

// One request at a time: (sequence << 8) | phase. The worker requests, the
// stopped thread claims the request and answers, the worker releases it.
enum WalkPhase : uint64_t {
    kWalkIdle = 0,
    kWalkRequested = 1,
    kWalkClaimed = 2,    // the thread is filling gWalkContext
    kWalkStopped = 3,    // gWalkContext holds its registers
    kWalkNoContext = 4,  // the thread stopped but got no registers
    kWalkReleased = 5,
    kWalkAbandoned = 6,  // the worker stopped waiting
};
std::atomic<uint64_t> gWalkState{kWalkIdle};
std::atomic<pid_t> gWalkTid{0};
CONTEXT gWalkContext;

uint64_t WalkState(uint64_t seq, WalkPhase phase) {
    return (seq << 8) | phase;
}

// Runs on the thread being walked; only async-signal-safe calls.
void OnWalkSignal(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    uint64_t state = gWalkState.load();
    if ((state & 0xFF) != kWalkRequested || gWalkTid.load() != (pid_t)syscall(SYS_gettid)) {
        errno = savedErrno;
        return;
    }
    uint64_t seq = state >> 8;
    if (!gWalkState.compare_exchange_strong(state, WalkState(seq, kWalkClaimed))) {
        errno = savedErrno;  // the worker gave up on this request
        return;
    }
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    if (uc) {
        const greg_t* g = uc->uc_mcontext.gregs;
        memset(&gWalkContext, 0, sizeof(gWalkContext));
        gWalkContext.ContextFlags = CONTEXT_FULL;
        gWalkContext.Rip = (DWORD64)g[REG_RIP];
        gWalkContext.Rsp = (DWORD64)g[REG_RSP];
        gWalkContext.Rbp = (DWORD64)g[REG_RBP];
    }
    gWalkState.store(WalkState(seq, uc ? kWalkStopped : kWalkNoContext));
    // Held here, its stack unchanged, until the worker has read it (the
    // worker copes with a stack that changes or goes away; this only makes
    // the picture sharp).
    int64_t until = NowMs() + kWalkHoldMs;
    while (NowMs() < until) {
        uint64_t now = gWalkState.load();
        if ((now >> 8) != seq || (now & 0xFF) == kWalkReleased) {
            break;
        }
        SleepMs(1);
    }
    errno = savedErrno;
}

void InstallWalkSignal() {
    // On the thread's alternate stack where it has one: a thread near the
    // end of its own stack must not fault because it is being looked at.
    // A signal a preloaded library handles stays theirs; without a free one
    // the other threads are named without their stacks.
    gState->walkSignal = InstallOnFreeSignal(OnWalkSignal, SA_RESTART | SA_ONSTACK);
}

// Writes n in decimal at p; returns the end.
char* PutDecimal(char* p, unsigned long n) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    while (k) {
        *p++ = digits[--k];
    }
    return p;
}

// The thread ids of the process, without the C library's heap.
void ListThreads(GrowArray<pid_t>& tids) {
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(8) char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        for (long off = 0; off < n;) {
            const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buf + off);
            off += d->d_reclen;
            long tid = 0;
            const char* p = d->d_name;
            for (; *p >= '0' && *p <= '9'; p++) {
                tid = tid * 10 + (*p - '0');
            }
            if (*p == 0 && tid > 0) {
                tids.Append((pid_t)tid);
            }
        }
    }
    close(fd);
}

// Whether the thread blocks the walk signal now (its SigBlk line in
// /proc/self/task/TID/status). Such a thread would never answer; worker
// pools of libraries commonly block every signal. False when unknown.
bool BlocksWalkSignal(pid_t tid) {
    char path[64] = "/proc/self/task/";
    char* p = PutDecimal(path + strlen(path), (unsigned long)tid);
    memcpy(p, "/status", 8);
    char buf[4096];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t len = 0;
    for (;;) {
        ssize_t n = read(fd, buf + len, sizeof(buf) - 1 - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        len += (size_t)n;
        if (len == sizeof(buf) - 1) {
            break;
        }
    }
    close(fd);
    buf[len] = 0;
    const char* line = strstr(buf, "\nSigBlk:");
    if (!line) {
        return false;
    }
    const char* q = line + 8;
    while (*q == ' ' || *q == '\t') {
        q++;
    }
    const char* end = buf + len;
    uint64_t mask = ReadHex(q, end);
    return (mask >> (gState->walkSignal - 1)) & 1;
}

// Faults of other threads while the first one is reported: each such
// thread waits in the handler (see WaitForFirstCrash), and its section
// shows the fault and the stack where it happened.
constexpr int kMaxLaterCrashes = 8;
struct LaterCrash {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> ready{false};
    DWORD code = 0;
    CONTEXT context{};
};
LaterCrash gLaterCrashes[kMaxLaterCrashes];

const LaterCrash* FindLaterCrash(pid_t tid) {
    for (const LaterCrash& c : gLaterCrashes) {
        if (c.tid.load() == tid && c.ready.load()) {
            return &c;
        }
    }
    return nullptr;
}

// Why a thread's stack is missing.
const char* const kSkipBlocked = "Failed to SuspendThread(): the thread blocks the walk signal\r\n";
const char* const kSkipNoAnswer = "Failed to SuspendThread(): no answer in time\r\n";
const char* const kSkipOutOfTime = "Failed to SuspendThread(): no time left for the other threads\r\n";

// Stops one thread, appends its call stack (or the line telling why not)
// and lets it go on. It waits for the thread until the deadline at most.
void AppendThreadStack(StrBuilder& sb, const MapIndex& ix, pid_t tid, uint64_t seq, int64_t deadline) {
    if (gState->walkSignal == 0) {
        sb.Append("Failed to SuspendThread(): no free signal to stop the thread\r\n");
        return;
    }
    if (BlocksWalkSignal(tid)) {
        sb.Append(kSkipBlocked);
        return;
    }
    gWalkTid.store(tid);
    gWalkState.store(WalkState(seq, kWalkRequested));
    if (syscall(SYS_tgkill, getpid(), tid, gState->walkSignal) != 0) {
        gWalkState.store(WalkState(seq, kWalkAbandoned));
        sb.Append("Failed to OpenThread()\r\n");
        return;
    }
    int64_t answerBy = NowMs() + kWalkAnswerMs;
    if (answerBy > deadline) {
        answerBy = deadline;
    }
    uint64_t state;
    for (;;) {
        state = gWalkState.load();
        WalkPhase phase = (WalkPhase)(state & 0xFF);
        if (phase == kWalkStopped || phase == kWalkNoContext) {
            break;
        }
        if (phase == kWalkRequested && NowMs() >= answerBy) {
            uint64_t expected = WalkState(seq, kWalkRequested);
            if (gWalkState.compare_exchange_strong(expected, WalkState(seq, kWalkAbandoned))) {
                sb.Append(kSkipNoAnswer);
                return;
            }
            continue;  // claimed just now: the answer follows at once
        }
        SleepMs(1);
    }
    if ((state & 0xFF) == kWalkNoContext) {
        sb.Append("Failed to GetThreadContext()\r\n");
    } else {
        CONTEXT ctx = gWalkContext;
        AppendCallStack(sb, ix, ctx, deadline);
    }
    gWalkState.store(WalkState(seq, kWalkReleased));
}

// Every thread but the crashed one and this one: "Thread: TID" and its
// stack, all within one deadline. Threads that block the walk signal are
// named and skipped at once; threads left when the time is up are named.
void AppendOtherThreads(StrBuilder& sb, const MapIndex& ix, int64_t deadline) {
    GrowArray<pid_t> tids(64, gState->allocator);
    ListThreads(tids);
    uint64_t seq = 0;
    for (size_t i = 0; i < tids.Len(); i++) {
        pid_t tid = tids[i];
        if (tid == gState->workerTid || (DWORD)tid == gState->crashedThreadId) {
            continue;
        }
        Fmt(sb, "\r\nThread: %x\r\n", (unsigned)tid);
        if (const LaterCrash* later = FindLaterCrash(tid)) {
            Fmt(sb, "Exception: %08X %s\r\n", later->code, ExceptionName(later->code));
            AppendCallStack(sb, ix, later->context, deadline);
            continue;
        }
        if (NowMs() >= deadline) {
            sb.Append(kSkipOutOfTime);
            continue;
        }
        AppendThreadStack(sb, ix, tid, ++seq, deadline);
    }
}

// --- the report -------------------------------------------------------------

void AppendExceptionReport(StrBuilder& sb, const MapIndex& ix) {
    const EXCEPTION_RECORD& rec = gState->record;
    const CONTEXT& c = gState->context;
    Fmt(sb, "Exception: %08X %s\r\n", rec.ExceptionCode, ExceptionName(rec.ExceptionCode));
    sb.Append("Faulting IP: ");
    AppendFrameLine(sb, ix, (uintptr_t)rec.ExceptionAddress);
    if ((rec.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || rec.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        rec.NumberParameters >= 2) {
        ULONG_PTR flag = rec.ExceptionInformation[0];
        ULONGLONG addr = rec.ExceptionInformation[1];
        if (flag == 0) {
            Fmt(sb, "Fault reading address %016I64X", addr);
        } else if (flag == 1) {
            Fmt(sb, "Fault writing address %016I64X", addr);
        } else if (flag == 8) {
            Fmt(sb, "DEP violation at address %016I64X", addr);
        } else {
            Fmt(sb, "unknown readWriteFlag: %d", (int)flag);
        }
        sb.Append("\r\n");
    }
    // A signal sent by a process has no fault address: say who sent it.
    const EXCEPTION_SIGNAL& sig = gState->signal;
    if (sig.Signal && sig.Sent) {
        const char* abbrev = sigabbrev_np(sig.Signal);
        Fmt(sb, "Signal %d (SIG%s) sent by process %u", sig.Signal, abbrev ? abbrev : "?", (unsigned)sig.SenderPid);
        if (sig.SenderPid == (DWORD)getpid()) {
            sb.Append(" (this process)");
        }
        Fmt(sb, ", user %u\r\n", (unsigned)sig.SenderUid);
    }
    sb.Append("\r\nRegisters:\r\n");
    Fmt(sb, "RAX:%016I64X  RBX:%016I64X  RCX:%016I64X\r\n", c.Rax, c.Rbx, c.Rcx);
    Fmt(sb, "RDX:%016I64X  RSI:%016I64X  RDI:%016I64X\r\n", c.Rdx, c.Rsi, c.Rdi);
    Fmt(sb, "R8:%016I64X  R9:%016I64X  R10:%016I64X\r\n", c.R8, c.R9, c.R10);
    Fmt(sb, "R11:%016I64X  R12:%016I64X  R13:%016I64X\r\n", c.R11, c.R12, c.R13);
    Fmt(sb, "R14:%016I64X  R15:%016I64X\r\n", c.R14, c.R15);
    Fmt(sb, "CS:RIP:%04X:%016I64X\r\n", c.SegCs, c.Rip);
    Fmt(sb, "SS:RSP:%04X:%016I64X  RBP:%016I64X\r\n", c.SegSs, c.Rsp, c.Rbp);
    Fmt(sb, "DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", c.SegDs, c.SegEs, c.SegFs, c.SegGs);
    Fmt(sb, "Flags:%08X\r\n", c.EFlags);
    sb.Append("\r\nCrashed thread:\r\n");
    AppendCallStack(sb, ix, c);
}

// Appends memory that other threads may be changing or freeing while it is
// copied: a short copy instead of a fault.
void AppendSafely(StrBuilder& sb, const char* data, size_t len) {
    char buf[4096];
    for (size_t done = 0; done < len;) {
        size_t want = len - done < sizeof(buf) ? len - done : sizeof(buf);
        size_t got = SafeRead((uintptr_t)(data + done), buf, want);
        if (got == 0) {
            return;
        }
        sb.Append(buf, got);
        done += got;
    }
}

// The report is composed in pieces: the top (time, version, system), the
// stress test's lines, the exception with the crashed thread's stack, the
// other threads, the tail (modules and crash log). A piece that could not be
// composed (a fault of the report's own) is left out.
struct ReportPieces {
    char* top = nullptr;
    char* stressLines = nullptr;
    char* exception = nullptr;
    char* threads = nullptr;
    char* tail = nullptr;
};
ReportPieces gPieces;

// The module lines of a maps text: one per mapped file, with its lowest
// address and the size up to its highest. Formatted through stack buffers
// only, so that the worker can also make them after the crash.
void AppendModuleLines(StrBuilder& sb, const char* maps) {
    const char* path = nullptr;
    size_t pathLen = 0;
    uintptr_t base = 0, end = 0;
    auto flush = [&]() {
        if (!path) {
            return;
        }
        char full[4096];
        size_t n = pathLen < sizeof(full) - 1 ? pathLen : sizeof(full) - 1;
        memcpy(full, path, n);
        full[n] = 0;
        size_t nameLen;
        const char* name = BaseName(full, n, &nameLen);
        Fmt(sb, "Module: %016I64X %06I64X %-16s %s\r\n", (ULONGLONG)base, (ULONGLONG)(end - base), name, full);
    };
    ForEachMapping(maps, [&](const Mapping& m) {
        if (m.pathLen == 0 || m.path[0] != '/') {
            return true;
        }
        if (!path || m.pathLen != pathLen || memcmp(m.path, path, pathLen) != 0) {
            flush();
            path = m.path;
            pathLen = m.pathLen;
            base = m.start;
        }
        end = m.end;
        return true;
    });
    flush();
}

void ComposeReportTop() {
    StrBuilder sb(0x1000, gState->allocator);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    Fmt(sb, "%4d/%02d/%02d %02d:%02d:%02d\r\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
        t.tm_sec);
    Fmt(sb, "Ver: %s", gVersionText.load());
    sb.Append("\r\n");
    Fmt(sb, "Browser plugin: %s\r\n", gRunsAsPlugin.load() ? "yes" : "no");
    sb.Append(gState->systemText);
    gPieces.top = sb.StealData();
}

void ComposeReportException() {
    StrBuilder sb(0x2000, gState->allocator);
    sb.Append("\r\n");
    AppendExceptionReport(sb, *gState->mapIndex);
    gPieces.exception = sb.StealData();
}

// The stress test's lines come from the program's windows, which other
// threads may be changing, under locks the crashed thread may hold: they
// are composed last, when everything else is safe.
void ComposeStressTestLines() {
    CrashReportLinesHook stressLines = gStressTestLines.load();
    if (!stressLines) {
        return;
    }
    StrBuilder sb(256, gState->allocator);
    stressLines(sb);
    gPieces.stressLines = sb.StealData();
}

void ComposeReportTail() {
    StrBuilder sb(0x2000, gState->allocator);
    sb.Append("\r\n");
    if (gState->moduleText && *gState->moduleText) {
        sb.Append(gState->moduleText);
    } else if (gState->maps) {
        // The list of start-up could not be read (the process may have run
        // out of descriptors before the worker read it): the maps of now.
        AppendModuleLines(sb, gState->maps);
    }
    sb.Append("\r\n");
    size_t logLen = 0;
    const char* log = GetCrashLog(&logLen);
    if (log) {
        AppendSafely(sb, log, logLen);
    }
    gPieces.tail = sb.StealData();
}

void ComposeOtherThreads() {
    StrBuilder sb(0x2000, gState->allocator);
    AppendOtherThreads(sb, *gState->mapIndex, gState->crashTimeMs + kOtherThreadsMs);
    gPieces.threads = sb.StealData();
}

// The report text from the pieces composed so far, in the private heap (the
// caller frees it there): the time and system, the stress test's lines, the
// exception and the crashed thread's stack, the other threads' stacks (when
// asked for: the first crash.txt is written without them), the modules and
// the crash log.
char* ComposeCrashReport(bool withOtherThreads) {
    const ReportPieces& p = gPieces;
    StrBuilder sb(0x4000, gState->allocator);
    const char* pieces[] = {p.top, p.stressLines, p.exception, withOtherThreads ? p.threads : nullptr, p.tail};
    for (const char* piece : pieces) {
        if (piece) {
            sb.Append(piece);
        }
    }
    return sb.StealData();
}

// A new file beside the one it will replace in the data folder, only the
// user's: mode 0600, never through a link planted there; -1 when it cannot
// be made. Relative to the folder held open: no path is looked up here.
int CreateFileBeside(const std::string& tmpName) {
    struct stat folder;
    if (gState->dataFd < 0 || fstat(gState->dataFd, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_dev != gState->dataDev || folder.st_ino != gState->dataIno) {
        return -1;
    }
    unlinkat(gState->dataFd, tmpName.c_str(), 0);
    int fd = openat(gState->dataFd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
    }
    return fd;
}

// Puts a file written with CreateFileBeside in place when all of it was
// written (ok) and it reached the disk; otherwise removes it, and the file
// from before stays as it was.
bool PutFileInPlace(int fd, bool ok, const std::string& tmpName, const std::string& name) {
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || renameat(gState->dataFd, tmpName.c_str(), gState->dataFd, name.c_str()) != 0) {
        unlinkat(gState->dataFd, tmpName.c_str(), 0);
        return false;
    }
    return true;
}

void MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        chmod(path.c_str(), 0700);  // whatever the umask
    }
}

// The data folder, made when missing and opened by the checked folder rule
// (a link planted on its way is not followed); -1 when it cannot be.
int OpenDataFolder(const std::string& path) {
    MakeFolder(path);
    OwnFile folder;
    if (!folder.Open(path, kOwnFolderOnly)) {
        return -1;
    }
    return folder.ReleaseDir();
}

// Writes crash.txt whole: into a new file beside it, synced, then renamed
// over it. The report is written twice, first without the other threads, so
// a later failure leaves the first one in place, not half of the second;
// a full disk leaves the report of an earlier crash as it was.
bool WriteReportFile(const char* text) {
    int fd = CreateFileBeside(gState->reportTmpName);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, text, strlen(text));
    return PutFileInPlace(fd, ok, gState->reportTmpName, gState->reportName);
}

void SendCrashInfo(const char* text) {
    if (!text || !*text) {
        OutputDebugStringA("SendCrashInfo(): s is empty");
        return;
    }
    if (WriteReportFile(text)) {
        gState->reportWritten = true;
    }
}

// Whether crash.txt may be written at all.
bool MayWriteReport() {
    if (mkdir(gState->symbolsFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        OutputDebugStringA("SubmitCrashInfo(): couldn't create symbols dir");
        return false;
    }
    if (!(gRestrictions.load() & kCrashAllowInternetAccess)) {
        OutputDebugStringA("SubmitCrashInfo(): internet access not allowed");
        return false;
    }
    return true;
}

void SubmitReport(bool withOtherThreads) {
    char* text = ComposeCrashReport(withOtherThreads);
    SendCrashInfo(text);
    if (text) {
        gState->allocator->Free(text);
    }
}

void WriteReportWithoutOtherThreads() {
    SubmitReport(false);
}

void WriteWholeReport() {
    SubmitReport(true);
}

bool WriteDumpRecord(int fd,
                     uint32_t type,
                     const void* data,
                     uint64_t len,
                     const void* prefix = nullptr,
                     uint64_t prefixLen = 0) {
    uint32_t head[2] = {type, 0};
    uint64_t total = len + prefixLen;
    bool ok = WriteAll(fd, head, sizeof(head)) && WriteAll(fd, &total, sizeof(total));
    if (ok && prefixLen) {
        ok = WriteAll(fd, prefix, prefixLen);
    }
    return ok && WriteAll(fd, data, len);
}

// crash.dmp is written as crash.txt is: beside the old one, put in place
// only when whole.
void WriteCrashDump() {
    const MapIndex& ix = *gState->mapIndex;
    int fd = CreateFileBeside(gState->dumpTmpName);
    if (fd < 0) {
        return;
    }
    bool ok = WriteAll(fd, "VPDFDMP1", 8);

    const EXCEPTION_RECORD& rec = gState->record;
    struct {
        uint32_t code, flags;
        uint64_t address;
        uint32_t count, threadId;
        uint64_t params[EXCEPTION_MAXIMUM_PARAMETERS];
    } ex = {};
    ex.code = rec.ExceptionCode;
    ex.flags = rec.ExceptionFlags;
    ex.address = (uint64_t)(uintptr_t)rec.ExceptionAddress;
    ex.count = rec.NumberParameters;
    ex.threadId = gState->crashedThreadId;
    for (int i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; i++) {
        ex.params[i] = rec.ExceptionInformation[i];
    }
    ok = ok && WriteDumpRecord(fd, kCrashDumpException, &ex, sizeof(ex));
    ok = ok && WriteDumpRecord(fd, kCrashDumpRegisters, &gState->context, sizeof(gState->context));

    // The crashed thread waits in the handler, so its stack stays; it is
    // copied through a buffer all the same, and what cannot be read ends
    // the record early (its length says how much there is).
    uintptr_t lo, hi;
    if (FindStackRange(ix, (uintptr_t)gState->context.Rsp, &lo, &hi)) {
        uint64_t start = lo;
        uintptr_t readable = lo;
        char probe[4096];
        while (readable < hi) {
            size_t want = hi - readable < sizeof(probe) ? (size_t)(hi - readable) : sizeof(probe);
            size_t got = SafeRead(readable, probe, want);
            readable += got;
            if (got < want) {
                break;
            }
        }
        ok = ok && WriteDumpRecord(fd, kCrashDumpStack, (const void*)lo, readable - lo, &start, sizeof(start));
    }

    // Only the lines of mapped files: names and places, no memory contents.
    StrBuilder modules(4096, gState->allocator);
    ForEachMapping(gState->maps, [&](const Mapping& m) {
        if (m.pathLen > 0 && m.path[0] == '/') {
            modules.Append(m.line, m.lineLen);
            modules.Append('\n');
        }
        return true;
    });
    ok = ok && WriteDumpRecord(fd, kCrashDumpModules, modules.Get(), modules.Len());
    if (PutFileInPlace(fd, ok, gState->dumpTmpName, gState->dumpName)) {
        gState->dumpWritten = true;
    }
}

void AppendSystemText(StrBuilder& sb);
void AppendModuleText(StrBuilder& sb);

// Starts the crash box process: the program itself (as it is mapped, even
// when its file was replaced since) with the crash box arguments, the
// crashed process's environment, no other open files, and the default
// signal handling. Its pid, or -1.
pid_t StartCrashBox() {
    if (!gCrashBoxProgram.load() || !gState->spawnReady) {
        return -1;
    }
    char flags[2];
    unsigned f = (gRestrictions.load() & kCrashAllowDiskAccess) ? kCrashBoxShowMessage : 0;
    if (gState->dumpWritten) {
        f |= kCrashBoxDumpWritten;
    }
    flags[0] = "0123456789abcdef"[f & 0xF];
    flags[1] = 0;
    char empty[1] = {0};
    char* argv[] = {
        const_cast<char*>("/proc/self/exe"),
        const_cast<char*>(kCrashBoxArg),
        gState->reportWritten ? const_cast<char*>(gState->reportPath.c_str()) : empty,
        const_cast<char*>(gState->dumpPath.c_str()),
        const_cast<char*>(translations::GetCurrentLanguageCode()),
        flags,
        nullptr,
    };
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &gState->spawnActions, &gState->spawnAttr, argv, environ) != 0) {
        return -1;
    }
    return pid;
}

// A fault of the worker while it reports (memory it should not have read,
// a broken structure of the program's) abandons the step it was in; the
// report goes on with what the earlier steps made. The filter jumps back
// here (see OnSecondCrash).
sigjmp_buf gWorkerRecovery;
std::atomic<bool> gWorkerRecoveryArmed{false};

bool RunGuarded(void (*step)()) {
    if (sigsetjmp(gWorkerRecovery, 1) != 0) {
        gWorkerRecoveryArmed.store(false);
        return false;
    }
    gWorkerRecoveryArmed.store(true);
    step();
    gWorkerRecoveryArmed.store(false);
    return true;
}

void ReadMaps() {
    // The maps as they are now: modules loaded since start-up included.
    gState->maps = ReadWholeFile("/proc/self/maps", gState->allocator);
    MapIndex* ix = static_cast<MapIndex*>(gState->allocator->Alloc(sizeof(MapIndex)));
    if (ix) {
        *ix = MapIndex();
        if (gState->maps) {
            BuildMapIndex(gState->maps, gState->allocator, ix);
        }
        gState->mapIndex = ix;
    }
}

// A process that ran out of descriptors (a leak is a common cause of
// crashes, and the reason a report is wanted most) could open none of the
// files of its report. So a few are held from installation on, on the null
// device, and let go when the report begins: the report's files, the
// process's memory and maps, the thread list and the crash box's start then
// find free places. Enough for all of them open at once, with room to
// spare for another thread that takes one meanwhile.
void ReserveDescriptors(CrashState* st) {
    struct stat null;
    if (stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode)) {
        return;
    }
    st->reservedRdev = null.st_rdev;
    for (int& fd : st->reservedFds) {
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
}

// Lets the held descriptors go; one that is no longer the null device
// (someone closed it and its number was given to another file) is left
// alone. The worker first takes a descriptor table of its own (a copy of
// the process's), and lets them go only there: in the table the other
// threads share they stay held, so a thread that leaks descriptors all the
// while (it may be why the process crashed) cannot take the places the
// report's files need. Where no table of its own can be had (the kernel
// refused it), they are let go in the shared one, as the best left to do.
void ReleaseDescriptors() {
    (void)unshare(CLONE_FILES);
    for (int& fd : gState->reservedFds) {
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == gState->reservedRdev) {
            close(fd);
        }
        fd = -1;
    }
}

// The report, as far as it gets: crash.txt with the crashed thread first,
// then crash.dmp, then the other threads within their deadline and
// crash.txt again with them.
void ReportCrash() {
    ReleaseDescriptors();
    gState->memFd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    static MapIndex noMaps;
    if (!RunGuarded(ReadMaps) || !gState->mapIndex) {
        gState->mapIndex = &noMaps;
    }
    bool report = MayWriteReport() && RunGuarded(ComposeReportTop) && RunGuarded(ComposeReportException) &&
                  RunGuarded(ComposeReportTail);
    if (report) {
        RunGuarded(WriteReportWithoutOtherThreads);
    }
    RunGuarded(WriteCrashDump);
    if (report) {
        bool threads = RunGuarded(ComposeOtherThreads);
        bool stress = RunGuarded(ComposeStressTestLines) && gPieces.stressLines;
        if (threads || stress) {
            RunGuarded(WriteWholeReport);
        }
    }
}

DWORD CrashDumpThread(LPVOID) {
    gState->workerTid = (pid_t)syscall(SYS_gettid);
    // A crash signal sent to the process (kill) must go to a thread that
    // this one can report: handled here, it would wait for itself. The
    // thread starts with them blocked (SetupCrashHandler); this only makes
    // sure.
    sigset_t crashSignals;
    sigemptyset(&crashSignals);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        sigaddset(&crashSignals, sig);
    }
    pthread_sigmask(SIG_BLOCK, &crashSignals, nullptr);
    // The modules and the system as they are at start-up, read here rather
    // than on the thread that starts the program (that costs milliseconds
    // before the first window). Only this thread reads them.
    StrBuilder modules(1024);
    AppendModuleText(modules);
    gState->moduleText = modules.StealData();
    StrBuilder system(1024);
    AppendSystemText(system);
    gState->systemText = system.StealData();

    // Only a crash of this process wakes the worker; a stray wake-up (any
    // other writer of the descriptor) leaves it waiting for the crash.
    while (!gState->crashed.load()) {
        uint64_t v;
        if (read(gState->wakeFd, &v, sizeof(v)) < 0 && errno != EINTR) {
            return 0;
        }
    }
    {
        // From now on a fault of this thread must reach the handler (which
        // abandons the step it happened in): with its signal blocked the
        // kernel would end the process on the spot, with no report.
        sigset_t faults;
        sigemptyset(&faults);
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
            sigaddset(&faults, sig);
        }
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        // A file size limit must fail a write, not end the process.
        signal(SIGXFSZ, SIG_IGN);
        ReportCrash();
    }
    pid_t box = -1;
    int notStarted = kBoxNotStarted;
    if (gState->crashed.load() && gState->boxState.compare_exchange_strong(notStarted, kBoxStarting)) {
        box = StartCrashBox();
        gState->boxPid.store(box);
        gState->boxState.store(kBoxDecided);
    }
    WriteAll(gState->doneFds[1], &box, sizeof(box));
    if (gState->reportWritten) {
        // Last: the log may wait for a lock that the crashed thread holds.
        LogF("SendCrashInfo() finished");
    }
    return 0;
}

// The crash message: "The log file path:\n%s\n%s" with the report and the
// dump, each empty when this crash did not write it: a file that is not
// there, or one left from an earlier crash, is not named.
void FormatCrashMessage(const wchar_t* report, const wchar_t* dump, wchar_t* text, size_t size) {
    const wchar_t* fmt = translations::Translate("The log file path:\n%s\n%s");
    if (_snwprintf(text, size, fmt, report, dump) < 0) {
        text[size - 1] = 0;
    }
}

// Without a crash box: the message on standard error, from the crashed
// thread (only calls that are safe in a signal handler).
void ShowCrashMessageHere() {
    if (!(gRestrictions.load() & kCrashAllowDiskAccess)) {
        return;
    }
    wchar_t text[4096];
    FormatCrashMessage(gState->reportWritten ? gState->reportPathW.c_str() : L"",
                       gState->dumpWritten ? gState->dumpPathW.c_str() : L"", text, sizeof(text) / sizeof(text[0]));
    DefaultMessageHook(text, translations::Translate("VelloranPDF detected a crash"));
}

// Reads exactly n bytes within the time; false on a time-out or an error.
bool ReadWithin(int fd, void* buf, size_t n, int ms) {
    char* p = static_cast<char*>(buf);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (n > 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= ms) {
            return false;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, (int)(ms - elapsed));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= (size_t)got;
    }
    return true;
}

// Waits for a child to end, polling, for at most ms. The ended child is
// left unreaped, so that its pid stays its own until the process ends: a
// second crash may still signal it (EndWithSecondCrash).
void WaitForChild(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        int r = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
        if ((r == 0 && info.si_pid == pid) || (r < 0 && errno != EINTR)) {
            return;  // ended (or reaped by someone else)
        }
        SleepMs(20);
    }
}

// A second crash signal or fault while the first crash is reported, on any
// thread: the report may be incomplete, and there is nothing left to wait
// for. The process ends with the crash's exit code and takes the crash box
// with it, instead of dying of the signal and leaving the box behind.
// Async-signal-safe.
[[noreturn]] void EndWithSecondCrash() {
    int notStarted = kBoxNotStarted;
    if (!gState->boxState.compare_exchange_strong(notStarted, kBoxRefused)) {
        // The worker is starting the box: its pid comes in a moment.
        for (int waited = 0; waited < 2000 && gState->boxState.load() == kBoxStarting; waited += 5) {
            SleepMs(5);
        }
    }
    pid_t box = gState->boxPid.load();
    if (box > 0) {
        kill(box, SIGTERM);
    }
    _exit(1);
}

// --- the system text, prepared at installation ------------------------------

std::string FirstLine(const char* text) {
    std::string s = text ? text : "";
    size_t eol = s.find('\n');
    return eol == std::string::npos ? s : s.substr(0, eol);
}

std::string ReadSmallFile(const char* path) {
    char* text = ReadWholeFile(path, nullptr);
    std::string s = FirstLine(text);
    free(text);
    return s;
}

void AppendSystemText(StrBuilder& sb) {
    // The version and plugin lines come first; they are added to the report
    // when it is composed, since plugin mode begins after installation.
    // The last word says how this build runs there: "Wow64" for a 32-bit
    // build on a 64-bit kernel, else the build's own width.
    struct utsname u;
    if (uname(&u) == 0) {
        const char* bitness = RunsUnderWow64() ? "Wow64" : sizeof(void*) == 8 ? "64-bit" : "32-bit";
        sb.AppendFormatted("OS: %s %s %s %s %s\r\n", u.sysname, u.release, u.version, u.machine, bitness);
    }
    sb.AppendFormatted("Number Of Processors: %d\r\n", (int)sysconf(_SC_NPROCESSORS_ONLN));

    char* cpuinfo = ReadWholeFile("/proc/cpuinfo", nullptr);
    if (cpuinfo) {
        const char* p = strstr(cpuinfo, "model name");
        const char* colon = p ? strchr(p, ':') : nullptr;
        if (colon) {
            std::string name = FirstLine(colon + 1);
            size_t first = name.find_first_not_of(" \t");
            if (first != std::string::npos) {
                sb.AppendFormatted("Processor: %s\r\n", name.c_str() + first);
            }
        }
        free(cpuinfo);
    }

    struct sysinfo si;
    if (sysinfo(&si) == 0) {
        double unit = si.mem_unit ? si.mem_unit : 1;
        double gb = 1024.0 * 1024.0 * 1024.0;
        double total = (double)si.totalram * unit;
        double used = total - (double)(si.freeram + si.bufferram) * unit;
        sb.AppendFormatted("Physical Memory: %.2f GB\r\nCommit Charge Limit: %.2f GB\r\nMemory Used: %d%%\r\n",
                           total / gb, (total + (double)si.totalswap * unit) / gb,
                           total > 0 ? (int)(used * 100 / total) : 0);
    }

    std::string family = ReadSmallFile("/sys/class/dmi/id/product_family");
    std::string version = ReadSmallFile("/sys/class/dmi/id/product_version");
    if (!family.empty() && !version.empty() && strcasecmp(family.c_str(), version.c_str()) != 0) {
        sb.AppendFormatted("Machine: %s %s\r\n", family.c_str(), version.c_str());
    } else if (!family.empty() || !version.empty()) {
        sb.AppendFormatted("Machine: %s\r\n", family.empty() ? version.c_str() : family.c_str());
    }

    // The user's locale, "ll_CC.charset@modifier", as language and country.
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    std::string loc = locale ? locale : "C";
    loc = loc.substr(0, loc.find_first_of(".@"));
    size_t us = loc.find('_');
    std::string lang = loc.substr(0, us);
    std::string country = us == std::string::npos ? "" : loc.substr(us + 1);
    sb.AppendFormatted("Lang: %s %s\r\n", lang.c_str(), country.c_str());
}

void AppendModuleText(StrBuilder& sb) {
    char* maps = ReadWholeFile("/proc/self/maps", nullptr);
    if (maps) {
        AppendModuleLines(sb, maps);
        free(maps);
    }
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void TerminateHandler() {
    CrashTrap("terminate");
}

}  // namespace

bool LoadDbgHelp() {
    static const bool found = [] {
        HMODULE dbghelp = LoadSystemLibrary(L"dbghelp.dll");
        return dbghelp && GetProcAddress(dbghelp, "StackWalk64");
    }();
    return found;
}

const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_GUARD_PAGE:
            return "GUARD_PAGE";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "DATATYPE_MISALIGNMENT";
        case EXCEPTION_BREAKPOINT:
            return "BREAKPOINT";
        case EXCEPTION_SINGLE_STEP:
            return "SINGLE_STEP";
        case EXCEPTION_ACCESS_VIOLATION:
            return "ACCESS_VIOLATION";
        case EXCEPTION_IN_PAGE_ERROR:
            return "IN_PAGE_ERROR";
        case EXCEPTION_INVALID_HANDLE:
            return "INVALID_HANDLE";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "ILLEGAL_INSTRUCTION";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION:
            return "NONCONTINUABLE_EXCEPTION";
        case EXCEPTION_INVALID_DISPOSITION:
            return "INVALID_DISPOSITION";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "ARRAY_BOUNDS_EXCEEDED";
        case EXCEPTION_FLT_DENORMAL_OPERAND:
            return "FLT_DENORMAL_OPERAND";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "FLT_DIVIDE_BY_ZERO";
        case EXCEPTION_FLT_INEXACT_RESULT:
            return "FLT_INEXACT_RESULT";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "FLT_INVALID_OPERATION";
        case EXCEPTION_FLT_OVERFLOW:
            return "FLT_OVERFLOW";
        case EXCEPTION_FLT_STACK_CHECK:
            return "FLT_STACK_CHECK";
        case EXCEPTION_FLT_UNDERFLOW:
            return "FLT_UNDERFLOW";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "INT_DIVIDE_BY_ZERO";
        case EXCEPTION_INT_OVERFLOW:
            return "INT_OVERFLOW";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "PRIV_INSTRUCTION";
        case EXCEPTION_STACK_OVERFLOW:
            return "STACK_OVERFLOW";
        default:
            // No message table holds texts for other codes here.
            return "";
    }
}

void SetCrashReportVersion(const char* version) {
    gVersionText.store(version ? version : "");
}

void SetCrashReportPluginMode(bool runsAsPlugin) {
    gRunsAsPlugin.store(runsAsPlugin);
}

void SetCrashStressTestLinesHook(CrashReportLinesHook hook) {
    gStressTestLines.store(hook);
}

void CrashReportAppendF(StrBuilder& sb, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendFormattedV(sb, fmt, args);
    va_end(args);
}

void CrashReportAppendW(StrBuilder& sb, const wchar_t* text) {
    // A piece at a time: a character takes at most 4 bytes.
    wchar_t piece[64];
    char buf[64 * 4 + 1];
    for (const wchar_t* p = text; p && *p;) {
        size_t n = 0;
        while (n < 63 && p[n]) {
            piece[n] = p[n];
            n++;
        }
        piece[n] = 0;
        WideToUtf8Buf(piece, buf, sizeof(buf));
        sb.Append(buf);
        p += n;
    }
}

void SetCrashHandlerRestrictions(DWORD bits) {
    gRestrictions.store(bits);
}

namespace {

// The record of crash.dmp that lists the mapped files, as text; empty when
// the dump cannot be read.
std::string DumpModuleLines(const std::string& dumpPath) {
    std::string dump;
    OwnFile file;
    if (!file.Open(dumpPath, kOwnRead) || ReadOwnFile(file.Fd(), (size_t)1 << 30, &dump) != 0 ||
        dump.compare(0, 8, "VPDFDMP1") != 0) {
        return std::string();
    }
    for (size_t pos = 8; pos + 16 <= dump.size();) {
        uint32_t type;
        uint64_t len;
        memcpy(&type, dump.data() + pos, sizeof(type));
        memcpy(&len, dump.data() + pos + 8, sizeof(len));
        pos += 16;
        if (len > dump.size() - pos) {
            break;
        }
        if (type == kCrashDumpModules) {
            return dump.substr(pos, len);
        }
        pos += len;
    }
    return std::string();
}

// Replaces the file name of the folder dirFd whole: a new file beside it
// (made new, never through a link, mode 0600), synced and renamed over it.
bool ReplaceInFolder(int dirFd, const std::string& name, const std::string& data) {
    std::string tmp = name + "." + std::to_string(getpid()) + ".tmp";
    unlinkat(dirFd, tmp.c_str(), 0);  // left by a box of an earlier process of this number
    int fd = openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    fchmod(fd, 0600);
    const char* p = data.data();
    size_t n = data.size();
    bool ok = true;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        n -= (size_t)w;
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) {
        unlinkat(dirFd, tmp.c_str(), 0);
        return false;
    }
    return true;
}

// The crash box: names the report's frames, then shows the message.
int RunCrashBox(const char* reportPath,
                const char* dumpPath,
                const char* language,
                unsigned flags,
                CrashMessageHook hook) {
    // The report and the dump are read, and the report rewritten, through
    // the checked opener: what is in the data folder, never a link or a
    // fifo put at their names.
    OwnFile reportFile;
    std::string reportText;
    if (*reportPath && reportFile.Open(reportPath, kOwnRead) &&
        ReadOwnFile(reportFile.Fd(), (size_t)1 << 28, &reportText) == 0) {
        reportText.resize(strlen(reportText.c_str()));
        // The maps as they were at the crash come first; the report's
        // module list (from start-up) fills in.
        std::string atCrash = (flags & kCrashBoxDumpWritten) ? DumpModuleLines(dumpPath) : std::string();
        std::string modules = atCrash + "\n" + reportText;
        // This process runs the crashed one's own file (see
        // StartCrashBox), whatever its path holds now.
        std::string named = NameCrashReportFrames(reportText, modules, "/proc/self/exe");
        if (named != reportText) {
            ReplaceInFolder(reportFile.DirFd(), reportFile.Name(), named);
        }
    }
    if (!(flags & kCrashBoxShowMessage)) {
        return 0;
    }
    translations::SetCurrentLanguage(language);
    std::wstring report = OsPathToWide(reportPath);
    std::wstring dump = (flags & kCrashBoxDumpWritten) ? OsPathToWide(dumpPath) : std::wstring();
    wchar_t text[4096];
    FormatCrashMessage(report.c_str(), dump.c_str(), text, sizeof(text) / sizeof(text[0]));
    const wchar_t* caption = translations::Translate("VelloranPDF detected a crash");
    if ((hook ? hook : DefaultMessageHook)(text, caption) == IDOK) {
        std::wstring folder = OsPathToWide(FolderOf(dumpPath).c_str());
        ShellLaunch(folder.c_str(), nullptr, L"explore");
    }
    return 0;
}

}  // namespace

bool RunCrashBoxIfAsked(int argc, char** argv, CrashMessageHook hook, int* exitCode) {
    if (argc < 2 || strcmp(argv[1], kCrashBoxArg) != 0) {
        gCrashBoxProgram.store(true);
        return false;
    }
    if (argc != 6) {
        *exitCode = 2;
        return true;
    }
    *exitCode = RunCrashBox(argv[2], argv[3], argv[4], (unsigned)strtoul(argv[5], nullptr, 16), hook);
    return true;
}

namespace {

// A thread that faults while another's crash is reported waits here, in the
// handler of its fault, for that report (and its message) to end the
// process: ending it now would lose the report. Its section of the report
// shows its own fault. Async-signal-safe.
[[noreturn]] void WaitForFirstCrash(EXCEPTION_POINTERS* pointers) {
    pid_t tid = (pid_t)syscall(SYS_gettid);
    for (LaterCrash& c : gLaterCrashes) {
        pid_t free = 0;
        if (c.tid.compare_exchange_strong(free, tid)) {
            c.code = pointers->ExceptionRecord->ExceptionCode;
            if (pointers->ContextRecord) {
                c.context = *pointers->ContextRecord;
            }
            c.ready.store(true);
            break;
        }
    }
    int64_t until = NowMs() + kLaterCrashWaitMs;
    while (NowMs() < until) {
        SleepMs(50);
    }
    EndWithSecondCrash();
}

// A crash while one is reported already.
LONG OnLaterCrash(EXCEPTION_POINTERS* pointers) {
    pid_t tid = (pid_t)syscall(SYS_gettid);
    const EXCEPTION_SIGNAL* sig = pointers->Signal;
    // A crash signal another process sends now asks for the end at once
    // (a user's second kill), wherever it lands.
    bool sentFromOutside = sig && sig->Sent && sig->SenderPid != (DWORD)getpid();
    if (tid == gState->workerTid && !sentFromOutside && gWorkerRecoveryArmed.load()) {
        // The report's own fault: give up the step it was in.
        siglongjmp(gWorkerRecovery, 1);
    }
    if (sentFromOutside || tid == gState->workerTid || (DWORD)tid == gState->crashedThreadId) {
        EndWithSecondCrash();
    }
    WaitForFirstCrash(pointers);
}

}  // namespace

LONG CrashExceptionFilter(EXCEPTION_POINTERS* pointers) {
    if (!pointers || !pointers->ExceptionRecord || !gState) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // A child forked without exec (a vfork child even shares this memory)
    // has no worker: its crash takes the fault's default action and touches
    // nothing of the parent's report. getpid is the system's answer, never a
    // cached one.
    if ((pid_t)syscall(SYS_getpid) != gState->pid) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (gState->inHandler.exchange(true)) {
        return OnLaterCrash(pointers);
    }
    // From here on only this thread ends the process, with the crash's exit
    // code: another that returns from main or calls ExitProcess meanwhile
    // (a print that finishes, a window that closes) waits for it.
    HoldProcessEndForCrash();
    gState->crashedThreadId = (DWORD)gettid();
    gState->crashTimeMs = NowMs();
    gState->record = *pointers->ExceptionRecord;
    if (pointers->ContextRecord) {
        gState->context = *pointers->ContextRecord;
    }
    if (gAbortSent.load()) {
        // CrashTrap's fault stands for the SIGABRT that another process sent.
        gState->signal.Signal = SIGABRT;
        gState->signal.Sent = TRUE;
        gState->signal.SenderPid = (DWORD)gAbortSender.load();
        gState->signal.SenderUid = (DWORD)gAbortSenderUid.load();
    } else if (pointers->Signal) {
        gState->signal = *pointers->Signal;
    }
    gState->crashed.store(true);
    // This thread waits here, inside the handler of its signal, until the
    // user closes the box: a second crash signal that comes to it must be
    // taken (EndWithSecondCrash), not held back, nor turned into the
    // default action of a fault with its signal blocked.
    sigset_t crashSignals;
    sigemptyset(&crashSignals);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        sigaddset(&crashSignals, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &crashSignals, nullptr);
    uint64_t one = 1;
    WriteAll(gState->wakeFd, &one, sizeof(one));
    // The worker answers once the files are written, with the crash box's
    // pid (-1: none). Waiting for the box here keeps the process, and its
    // exit code, until the user has read the message.
    pid_t box = -1;
    if (!ReadWithin(gState->doneFds[0], &box, sizeof(box), kReportWaitMs)) {
        // The worker is late: what it has written stays (crash.txt is
        // replaced whole or not at all), and no box starts after this.
        int notStarted = kBoxNotStarted;
        if (!gState->boxState.compare_exchange_strong(notStarted, kBoxRefused)) {
            for (int waited = 0; waited < 2000 && gState->boxState.load() == kBoxStarting; waited += 5) {
                SleepMs(5);
            }
            box = gState->boxPid.load();
        }
    }
    if (box > 0) {
        WaitForChild(box, kCrashBoxWaitMs);
    } else {
        ShowCrashMessageHere();
    }
    TerminateProcess(GetCurrentProcess(), 1);
    _exit(1);
}

namespace {

void OnAbortSignal(int sig, siginfo_t* si, void*) {
    if (gState && (pid_t)syscall(SYS_getpid) != gState->pid) {
        // A forked child's abort ends the child as an abort does, once this
        // handler returns (the signal is blocked until then).
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGABRT, &dfl, nullptr);
        raise(SIGABRT);
        return;
    }
    bool sentFromOutside = si && si->si_code <= 0 && si->si_pid != getpid();
    if (gState && gState->inHandler.load()) {
        if (sentFromOutside) {
            EndWithSecondCrash();
        }
        // The program's own abort() on another thread is a crash of that
        // thread: CrashTrap's fault waits for the report under way.
        CrashOnSignal(sig);
    }
    // A SIGABRT of the process's own abort() is not news; one from another
    // process is.
    if (sentFromOutside) {
        gAbortSender.store(si->si_pid);
        gAbortSenderUid.store(si->si_uid);
        gAbortSent.store(1);
    }
    CrashOnSignal(sig);
}

void InstallAbortHandler() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = OnAbortSignal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGABRT, &sa, nullptr);
}

// Prepares the crash box's start: the crash may come when the C library's
// heap is broken, and these allocate.
bool PrepareCrashBoxStart(CrashState* st) {
    if (posix_spawn_file_actions_init(&st->spawnActions) != 0) {
        return false;
    }
    if (posix_spawnattr_init(&st->spawnAttr) != 0) {
        posix_spawn_file_actions_destroy(&st->spawnActions);
        return false;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (posix_spawn_file_actions_addclosefrom_np(&st->spawnActions, STDERR_FILENO + 1) != 0 ||
        posix_spawnattr_setsigmask(&st->spawnAttr, &none) != 0 ||
        posix_spawnattr_setsigdefault(&st->spawnAttr, &defaults) != 0 ||
        posix_spawnattr_setflags(&st->spawnAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
        return false;
    }
    return true;
}

}  // namespace

void CrashOnSignal(int sig) {
    (void)sig;
    InstallAbortHandler();
    CrashTrap("SIGABRT");
}

void SetupCrashHandler(const wchar_t* symbolsFolder, const wchar_t* dumpPath) {
    if (!symbolsFolder || !dumpPath || gState) {
        return;
    }
    CrashState* st = new CrashState();
    st->symbolsFolderW = symbolsFolder;
    st->symbolsFolder = WideToOsPath(symbolsFolder);
    st->dumpPathW = dumpPath;
    st->dumpPath = WideToOsPath(dumpPath);
    st->dataFolder = FolderOf(st->dumpPath);
    st->dataFolderW = OsPathToWide(st->dataFolder.c_str());
    st->reportPath = st->dataFolder + "/crash.txt";
    st->reportPathW = OsPathToWide(st->reportPath.c_str());
    st->reportName = "crash.txt";
    st->reportTmpName = st->reportName + ".tmp";
    st->dumpName = st->dumpPath.substr(st->dumpPath.rfind('/') + 1);
    st->dumpTmpName = st->dumpName + ".tmp";
    st->dataFd = OpenDataFolder(st->dataFolder);
    struct stat folder;
    if (st->dataFd >= 0 && fstat(st->dataFd, &folder) == 0) {
        st->dataDev = folder.st_dev;
        st->dataIno = folder.st_ino;
    }
    st->pid = getpid();

    // What the crash path would otherwise set up on first use.
    tzset();
    translations::Translate("The log file path:\n%s\n%s");
    translations::Translate("VelloranPDF detected a crash");

    st->allocator = new CrashHandlerAllocator();
    st->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (!st->allocator->heap || st->wakeFd < 0 || pipe2(st->doneFds, O_CLOEXEC) != 0) {
        return;
    }
    st->spawnReady = PrepareCrashBoxStart(st);
    ReserveDescriptors(st);
    gState = st;
    // The worker blocks the crash signals from its first instruction on: it
    // inherits this mask. Blocked only once it ran, a crash signal sent to
    // the process meanwhile could land on it and wait for itself.
    sigset_t crashSignals, previous;
    sigemptyset(&crashSignals);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        sigaddset(&crashSignals, sig);
    }
    pthread_sigmask(SIG_BLOCK, &crashSignals, &previous);
    st->worker = CreateThread(nullptr, 0, CrashDumpThread, nullptr, 0, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!st->worker) {
        return;
    }
    InstallWalkSignal();
    SetUnhandledExceptionFilter(CrashExceptionFilter);
    InstallAbortHandler();
    // An abort() with SIGABRT blocked in the inherited mask would end the
    // process with no report.
    sigset_t abortSignal;
    sigemptyset(&abortSignal);
    sigaddset(&abortSignal, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abortSignal, nullptr);
    std::set_terminate(TerminateHandler);
    gCrashHandlerInstalled.store(true);
}
