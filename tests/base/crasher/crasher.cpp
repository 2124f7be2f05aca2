// Installs the crash handler the way start-up does and then crashes the way
// its argument says, so that tests can check the exit code, crash.txt and
// crash.dmp of a real crash.
//
//   crasher [--restrictions BITS] [--threads] [--deaf N] [--churn N] [--stuck N]
//           [--faulty-report] [--taken-signals] [--no-descriptors] [--leaker] [--then-end HOW] [--sent-at-setup]
//           [--faults N | MODE]
//
// MODE --idle prints "idle" and waits for a signal; --thread-write0x10
// writes to 0x10 on a thread of its own while the main thread waits, and
// --thread-stack-overflow runs out of stack on one (a std::thread, started
// by the C++ library).
//
// --threads starts two more threads before the crash: one parked in
// ParkedThread, one that blocks every signal; their ids go to standard
// output as "parked TID" and "deaf TID" (decimal). --deaf N starts N more
// threads that block every signal (as worker pools of libraries do) and
// prints "deaf TID" for each. --twin-write0x10 starts two threads that meet
// at a barrier and then both write to 0x10 at once; each prints "twin TID"
// first; --faults N does the same with N threads ("fault TID" each).
// --atexit-write0x10 and --destructor-write0x10 return from main, and then
// an atexit handler or a library destructor (run when the program's
// libraries are taken down) writes to 0x10. --faulty-report makes the report itself fault: the hook that
// adds the stress test's lines writes to 0x10. --churn N starts N threads that keep starting short-lived
// threads, each mapping and freeing a block of its own. --stuck N starts N
// threads that wait in vfork() for a child that sleeps 15 s: they block no
// signal, yet answer none; they print "stuck TID", their children
// "stuck-child PID". --leaker starts a thread that takes every descriptor
// and keeps taking every one that comes free (it tries every 2 ms), and
// crashes once it first took them all; it prints "leaking TID".
//
// --sent-at-setup sends the process a SIGSEGV right after the handler is
// installed, while the main thread blocks it for half a second (as the
// threads of a library's pool do): the only thread that could take it then
// is the handler's worker, just started; the main thread takes it once it
// lets it through.
//
// --then-end HOW runs MODE on a thread of its own, and the main thread,
// once crash.txt is there, ends the process with exit code 0 while the
// report is still being written (with --stuck, the other threads' stacks
// are still being waited for): HOW is exit-process (ExitProcess), exit
// (exit()) or return (from main). HOW destructor returns from main first,
// and MODE's thread crashes only once the libraries' destructors run (after
// every atexit handler); the destructor waits for crash.txt and returns, and
// the process would end with 0.
//
// --forked-crash first forks children that share the handler but not its
// worker: one (fork, no exec) writes to 0x10, one aborts, one (vfork, on
// the parent's memory) writes to 0x10; it prints how each ended ("child
// fault signal 11", "child abort signal 6", "child vfork signal 11"), and
// then a thread of its own writes to 0x10.
//
// --taken-signals installs handlers of its own for SIGRTMIN + 2 and + 3
// before the crash handler (as a preloaded library may), and once the
// handler is installed sends itself both: each handler that is still its
// own prints "theirs N" (N - SIGRTMIN).
//
// HOW destructor-masked is HOW destructor with every signal blocked in the
// destructor before the crash begins (a library's destructor may do that).
//
// --no-descriptors, after the handler is installed, opens the null device
// until the process has no descriptor left (its soft limit lowered to 256
// first, to keep it quick) and prints "descriptors used N" before MODE, as
// a program that leaks them does.
//
// Files go to $VPDF_DATA_DIR (else the per-user data folder). Before
// crashing it plants two markers: one in a heap block and one in a local
// array of the crashing function's caller, both kept alive, so that a test
// can check which of them the dump holds.

#include "base/Crash.h"
#include "base/GrowArray.h"
#include "base/CrashHandler.h"
#include "base/Log.h"
#include "base/WinUtil.h"
#include "win/file.h"
#include "win/exception.h"
#include "win/kernel.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

void PureCall();

namespace {

// The markers are assembled at run time, so that the only copies are the
// ones planted.
void PlantMarker(volatile char* dst, const char* tag) {
    const char* head = "MARKER-";
    size_t n = 0;
    for (const char* p = head; *p; p++) {
        dst[n++] = *p;
    }
    for (const char* p = tag; *p; p++) {
        dst[n++] = (char)(*p ^ 0x20);  // the tag given in lower case appears in upper case
    }
    dst[n] = 0;
}

volatile uintptr_t gAddr10 = 0x10;
volatile int gZero = 0;
volatile int gAnswer = 42;
volatile char* volatile gHeapMarker = nullptr;

volatile int gForever = 1;
volatile bool gFaultAtEnd = false;

void FaultAtExit() {
    *(volatile int*)gAddr10 = 1;
}

// The crash report's path, and the go of the thread that crashes, for
// --then-end destructor.
char gReportPath[4096];
std::atomic<bool> gCrashInDestructors{false};
std::atomic<bool> gCrashNow{false};

void WaitForReport() {
    for (int waited = 0; waited < 20000 && access(gReportPath, F_OK) != 0; waited++) {
        usleep(1000);
    }
}

std::atomic<bool> gMaskInDestructor{false};

__attribute__((destructor)) void CrashWhileDestructorsRun() {
    if (gCrashInDestructors) {
        if (gMaskInDestructor) {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        printf("ending %s\n", gMaskInDestructor ? "destructor-masked" : "destructor");
        fflush(stdout);
        gCrashNow = true;
        WaitForReport();
    }
}

// Faults from the program's fini array, which the dynamic linker runs after
// the atexit handlers, as it takes the libraries down.
__attribute__((destructor)) void FaultInDestructor() {
    if (gFaultAtEnd) {
        *(volatile int*)gAddr10 = 1;
    }
}

// Spins until all N faulting threads are out of the barrier and running
// (2 s at most), so that they fault within instructions of each other: a
// thread still being woken from the barrier's wait can miss by milliseconds
// on a loaded machine, and be stopped for the report before it faults.
__attribute__((noinline)) void AwaitAllFaulters(std::atomic<int>& out, int n) {
    out++;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out.load() < n && std::chrono::steady_clock::now() < until) {
    }
}

// N threads that meet at a barrier and then all write to 0x10 at once;
// each prints "LABEL TID" first.
void SimultaneousFaults(int n, const char* label) {
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, (unsigned)n);
    std::atomic<int> out{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) {
        threads.emplace_back([&barrier, &out, n, label] {
            printf("%s %ld\n", label, (long)syscall(SYS_gettid));
            fflush(stdout);
            pthread_barrier_wait(&barrier);
            AwaitAllFaulters(out, n);
            *(volatile int*)gAddr10 = 1;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

volatile sig_atomic_t gTheirs = 0;

void TheirHandler(int sig) {
    gTheirs = sig;
}

// How a child ended: "LABEL signal N" or "LABEL exit N".
void PrintChildEnd(const char* label, pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        printf("%s not started\n", label);
    } else if (WIFSIGNALED(status)) {
        printf("%s signal %d\n", label, WTERMSIG(status));
    } else {
        printf("%s exit %d\n", label, WEXITSTATUS(status));
    }
    fflush(stdout);
}

void ForkedCrashes() {
    pid_t child = fork();
    if (child == 0) {
        *(volatile int*)gAddr10 = 1;
        _exit(0);
    }
    PrintChildEnd("child fault", child);
    child = fork();
    if (child == 0) {
        abort();
    }
    PrintChildEnd("child abort", child);
    child = vfork();
    if (child == 0) {
        *(volatile int*)gAddr10 = 1;
        _exit(0);
    }
    PrintChildEnd("child vfork", child);
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[1024];
    pad[0] = (char)depth;
    if (!gForever) {
        return pad[0];
    }
    return Recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) int Crash(const std::string& mode) {
    if (mode == "--write0x10") {
        *(volatile int*)gAddr10 = 1;
    } else if (mode == "--read0x10") {
        return *(volatile int*)gAddr10;
    } else if (mode == "--fpe") {
        return gAnswer / gZero;
    } else if (mode == "--abort") {
        abort();
    } else if (mode == "--purecall") {
        PureCall();
    } else if (mode == "--terminate") {
        throw std::runtime_error("uncaught");
    } else if (mode == "--stack-overflow") {
        return Recurse(0);
    } else if (mode == "--crashtrap") {
        CrashTrap("crasher asked for it");
    } else if (mode == "--breakpoint") {
        raise(SIGTRAP);
    } else if (mode == "--idle") {
        printf("idle\n");
        fflush(stdout);
        for (;;) {
            pause();
        }
    } else if (mode == "--forked-crash") {
        ForkedCrashes();
        std::thread([] { *(volatile int*)gAddr10 = 1; }).join();
    } else if (mode == "--thread-write0x10") {
        std::thread([] { *(volatile int*)gAddr10 = 1; }).join();
    } else if (mode == "--thread-stack-overflow") {
        std::thread([] { Recurse(0); }).join();
    } else if (mode == "--twin-write0x10") {
        SimultaneousFaults(2, "twin");
    } else if (mode == "--atexit-write0x10") {
        atexit(FaultAtExit);
    } else if (mode == "--destructor-write0x10") {
        gFaultAtEnd = true;
    } else {
        fprintf(stderr, "crasher: unknown mode %s\n", mode.c_str());
        return 2;
    }
    return 0;
}

std::atomic<int> gThreadsUp{0};

__attribute__((noinline)) void ParkedThread() {
    printf("parked %ld\n", (long)syscall(SYS_gettid));
    fflush(stdout);
    gThreadsUp++;
    for (;;) {
        pause();
    }
}

void DeafThread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    printf("deaf %ld\n", (long)syscall(SYS_gettid));
    fflush(stdout);
    gThreadsUp++;
    for (;;) {
        sleep(1000);
    }
}

// Threads that come and go all the time, each mapping and unmapping memory
// of its own (its stack and a large block), so that the process's mappings
// change while the report is written.
void ChurnThread() {
    gThreadsUp++;
    for (;;) {
        std::thread([] {
            volatile char* block = (volatile char*)malloc(1 << 20);
            if (block) {
                block[0] = 1;
                block[(1 << 20) - 1] = 1;
            }
            free((void*)block);
        }).join();
    }
}

// A thread that cannot answer any signal for a while without blocking one:
// it waits in vfork() until its child ends, and the child sleeps (with no
// open files, so that nothing waits for its output) and prints its pid
// first as "stuck-child PID".
std::atomic<int> gStuckChildren{0};

void StuckThread() {
    printf("stuck %ld\n", (long)syscall(SYS_gettid));
    fflush(stdout);
    pid_t child = vfork();
    if (child == 0) {
        // Only system calls here: the child runs on the parent's memory.
        char line[32] = "stuck-child ";
        long pid = syscall(SYS_getpid);
        char digits[16];
        int n = 0;
        do {
            digits[n++] = (char)('0' + pid % 10);
            pid /= 10;
        } while (pid);
        size_t len = strlen(line);
        while (n) {
            line[len++] = digits[--n];
        }
        line[len++] = '\n';
        syscall(SYS_write, 1, line, len);
        syscall(SYS_close_range, 0, ~0U, 0);
        gStuckChildren++;
        struct timespec ts = {15, 0};
        syscall(SYS_nanosleep, &ts, nullptr);
        syscall(SYS_exit, 0);
    }
    for (;;) {
        pause();
    }
}

// A thread that takes every descriptor there is and keeps trying for more
// every 2 ms, for as long as the process lives; "leaking TID" once it first
// found none left.
std::atomic<bool> gLeakerFull{false};

void LeakingThread() {
    bool told = false;
    for (;;) {
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        if (!told) {
            printf("leaking %ld\n", (long)syscall(SYS_gettid));
            fflush(stdout);
            told = true;
            gLeakerFull = true;
        }
        usleep(2000);
    }
}

void FaultyReportLines(StrBuilder& sb) {
    CrashReportAppendF(sb, "crasher: report lines\r\n");
    *(volatile int*)gAddr10 = 1;
}

void StartThreads(int parked, int deaf, int churn, int stuck) {
    for (int i = 0; i < parked; i++) {
        std::thread(ParkedThread).detach();
    }
    for (int i = 0; i < deaf; i++) {
        std::thread(DeafThread).detach();
    }
    for (int i = 0; i < churn; i++) {
        std::thread(ChurnThread).detach();
    }
    for (int i = 0; i < stuck; i++) {
        std::thread(StuckThread).detach();
    }
    while (gThreadsUp.load() < parked + deaf + churn || gStuckChildren.load() < stuck) {
        usleep(1000);
    }
}

}  // namespace

// Outside the anonymous namespace, so that the compiler cannot know every
// class deriving from Base and replace the call of the pure slot.
struct CrasherBase {
    CrasherBase() { Start(); }
    virtual ~CrasherBase() = default;
    __attribute__((noinline)) void Start() {
        CrasherBase* volatile self = this;
        self->Run();
    }
    virtual void Run() = 0;
};
struct CrasherDerived : CrasherBase {
    void Run() override {}
};

__attribute__((noinline)) void PureCall() {
    CrasherDerived d;
}

int main(int argc, char** argv) {
    int boxCode = 0;
    if (RunCrashBoxIfAsked(argc, argv, nullptr, &boxCode)) {
        return boxCode;
    }
    int arg = 1;
    DWORD restrictions = ~(DWORD)0;
    if (argc > 3 && strcmp(argv[1], "--restrictions") == 0) {
        restrictions = (DWORD)strtoul(argv[2], nullptr, 0);
        arg = 3;
    }
    int parked = 0, deaf = 0, churn = 0, stuck = 0;
    bool faultyReport = false;
    int faults = 0;
    bool sentAtSetup = false;
    bool takenSignals = false;
    bool noDescriptors = false;
    bool leaker = false;
    std::string thenEnd;
    for (;;) {
        if (arg < argc && strcmp(argv[arg], "--threads") == 0) {
            parked++;
            deaf++;
            arg++;
        } else if (arg + 1 < argc && strcmp(argv[arg], "--deaf") == 0) {
            deaf += atoi(argv[arg + 1]);
            arg += 2;
        } else if (arg < argc && strcmp(argv[arg], "--faulty-report") == 0) {
            faultyReport = true;
            arg++;
        } else if (arg + 1 < argc && strcmp(argv[arg], "--stuck") == 0) {
            stuck += atoi(argv[arg + 1]);
            arg += 2;
        } else if (arg < argc && strcmp(argv[arg], "--taken-signals") == 0) {
            takenSignals = true;
            arg++;
        } else if (arg < argc && strcmp(argv[arg], "--sent-at-setup") == 0) {
            sentAtSetup = true;
            arg++;
        } else if (arg + 1 < argc && strcmp(argv[arg], "--faults") == 0) {
            faults = atoi(argv[arg + 1]);
            arg += 2;
        } else if (arg + 1 < argc && strcmp(argv[arg], "--then-end") == 0) {
            thenEnd = argv[arg + 1];
            arg += 2;
        } else if (arg < argc && strcmp(argv[arg], "--no-descriptors") == 0) {
            noDescriptors = true;
            arg++;
        } else if (arg < argc && strcmp(argv[arg], "--leaker") == 0) {
            leaker = true;
            arg++;
        } else if (arg + 1 < argc && strcmp(argv[arg], "--churn") == 0) {
            churn += atoi(argv[arg + 1]);
            arg += 2;
        } else {
            break;
        }
    }
    if (faults == 0 && !sentAtSetup && arg >= argc) {
        fprintf(stderr,
                "usage: crasher [--restrictions BITS] [--threads] [--deaf N] [--churn N] [--stuck N] "
                "[--faulty-report] [--taken-signals] [--no-descriptors] [--leaker] [--then-end HOW] [--faults N | MODE]\n");
        return 2;
    }

    std::wstring folder;
    if (const char* dir = getenv("VPDF_DATA_DIR")) {
        folder = OsPathToWide(dir);
    } else {
        wchar_t* low = GetLocalAppDataLowPath();
        folder = std::wstring(low ? low : L".") + L"/VelloranPDF.Zol";
        free(low);
    }
    std::wstring dump = folder + L"/crash.dmp";
    SetCrashReportVersion("crasher-1");
    if (sentAtSetup) {
        // The main thread's own fault stack first: from here on only the
        // threads started later ask for one (a test can hold them there).
        SetThreadExceptionStack();
    }
    if (takenSignals) {
        for (int sig : {SIGRTMIN + 2, SIGRTMIN + 3}) {
            signal(sig, TheirHandler);
        }
    }
    SetupCrashHandler(folder.c_str(), dump.c_str());
    if (takenSignals) {
        for (int sig : {SIGRTMIN + 2, SIGRTMIN + 3}) {
            gTheirs = 0;
            raise(sig);
            if (gTheirs == sig) {
                printf("theirs %d\n", sig - SIGRTMIN);
            }
        }
        fflush(stdout);
    }
    if (sentAtSetup) {
        sigset_t segv, previous;
        sigemptyset(&segv);
        sigaddset(&segv, SIGSEGV);
        pthread_sigmask(SIG_BLOCK, &segv, &previous);
        kill(getpid(), SIGSEGV);
        // Any thread that lets SIGSEGV through within this time takes it.
        usleep(500000);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        for (;;) {
            pause();
        }
    }
    SetCrashHandlerRestrictions(restrictions);
    if (faultyReport) {
        SetCrashStressTestLinesHook(FaultyReportLines);
    }
    CrashLogF("crasher: mode %s", faults > 0 ? "--faults" : sentAtSetup ? "--sent-at-setup" : argv[arg]);

    gHeapMarker = (volatile char*)malloc(64);
    PlantMarker(gHeapMarker, "heap");
    volatile char stackMarker[64];
    PlantMarker(stackMarker, "stack");

    if (parked + deaf + churn + stuck > 0) {
        StartThreads(parked, deaf, churn, stuck);
    }
    if (noDescriptors || leaker) {
        struct rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur > 256) {
            lim.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
    }
    if (leaker) {
        // The fault comes while the leaker still runs, whenever it is.
        std::thread(LeakingThread).detach();
        while (!gLeakerFull.load()) {
            usleep(1000);
        }
    }
    if (noDescriptors) {
        struct rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur > 256) {
            lim.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        int used = 0;
        while (open("/dev/null", O_RDONLY) >= 0) {
            used++;
        }
        printf("descriptors used %d (%s)\n", used, strerror(errno));
        fflush(stdout);
    }
    if (faults > 0) {
        SimultaneousFaults(faults, "fault");
        return 0;
    }
    if (!thenEnd.empty()) {
        std::string mode = argv[arg];
        std::string report = WideToOsPath(folder.c_str()) + "/crash.txt";
        snprintf(gReportPath, sizeof(gReportPath), "%s", report.c_str());
        if (thenEnd == "destructor" || thenEnd == "destructor-masked") {
            gCrashInDestructors = true;
            gMaskInDestructor = thenEnd == "destructor-masked";
            std::thread([mode] {
                while (!gCrashNow) {
                    usleep(1000);
                }
                Crash(mode);
            }).detach();
            return 0;
        }
        std::thread([mode] { Crash(mode); }).detach();
        // Ends the process once the report has begun, with exit code 0.
        WaitForReport();
        printf("ending %s\n", thenEnd.c_str());
        fflush(stdout);
        if (thenEnd == "exit-process") {
            ExitProcess(0);
        } else if (thenEnd == "exit") {
            exit(0);
        }
        return 0;
    }
    int rc = Crash(argv[arg]);
    return rc + stackMarker[0] - 'M';
}
