#include "base/CrashHandler.h"
#include "base/CrashNames.h"
#include "win/exception.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(CrashHandler, ExceptionNames) {
    struct Case {
        DWORD code;
        const char* name;
    };
    const Case cases[] = {
        {0x80000001, "GUARD_PAGE"},
        {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},
        {0x80000004, "SINGLE_STEP"},
        {0xC0000005, "ACCESS_VIOLATION"},
        {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "INVALID_DISPOSITION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
        {0xC0000001, ""},
        {0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ExceptionName(c.code), c.name) << std::hex << c.code;
    }
}

TEST(CrashHandler, NothingInstalledWithoutBothPaths) {
    SetupCrashHandler(nullptr, L"/tmp/crash.dmp");
    SetupCrashHandler(L"/tmp", nullptr);
    EXPECT_FALSE(gCrashHandlerInstalled.load());
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
}

// The layer's description of real faults, seen by a filter in a child
// process that prints it and ends. "sent" tells whether the signal came
// from a process, and whether that was this one.
LONG PrintingFilter(EXCEPTION_POINTERS* p) {
    char buf[160];
    const EXCEPTION_RECORD* r = p->ExceptionRecord;
    const EXCEPTION_SIGNAL* s = p->Signal;
    int n = snprintf(buf, sizeof(buf), "code=%08X n=%u p0=%llu p1=%llx ip=%d sig=%d sent=%s", r->ExceptionCode,
                     r->NumberParameters, (unsigned long long)r->ExceptionInformation[0],
                     (unsigned long long)r->ExceptionInformation[1],
                     r->ExceptionAddress == (PVOID)p->ContextRecord->Rip && p->ContextRecord->Rip != 0,
                     s ? s->Signal : 0,
                     !s || !s->Sent                              ? "no"
                     : s->SenderPid == (DWORD)getpid() && s->SenderUid == (DWORD)getuid() ? "self"
                                                                 : "other");
    ssize_t ignored = write(STDERR_FILENO, buf, (size_t)n);
    (void)ignored;
    _exit(3);
}

volatile uintptr_t gAddr10 = 0x10;
volatile int gZero = 0;
volatile int gNumerator = 7;
volatile int gSink = 0;

void WriteTo10() {
    *(volatile int*)gAddr10 = 1;
}
void ReadFrom10() {
    gSink = *(volatile int*)gAddr10;
}
void CallTo10() {
    reinterpret_cast<void (*)()>(gAddr10)();
}
void DivideByZero() {
    gSink = gNumerator / gZero;
}
void IllegalInstruction() {
    __asm__ volatile("ud2");
}
// Signals sent rather than raised by an instruction: no fault address, the
// sender named.
void SendSegv() {
    kill(getpid(), SIGSEGV);
}
void SendBus() {
    kill(getpid(), SIGBUS);
}

TEST(CrashHandlerDeathTest, FaultsBecomeExceptions) {
    struct Case {
        void (*crash)();
        const char* described;
    };
    const Case cases[] = {
        {WriteTo10, "code=C0000005 n=2 p0=1 p1=10 ip=1 sig=11 sent=no"},
        {ReadFrom10, "code=C0000005 n=2 p0=0 p1=10 ip=1 sig=11 sent=no"},
        {CallTo10, "code=C0000005 n=2 p0=8 p1=10 ip=1 sig=11 sent=no"},
        {DivideByZero, "code=C0000094 n=0 p0=0 p1=0 ip=1 sig=8 sent=no"},
        {IllegalInstruction, "code=C000001D n=0 p0=0 p1=0 ip=1 sig=4 sent=no"},
        {SendSegv, "code=C0000005 n=0 p0=0 p1=0 ip=1 sig=11 sent=self"},
        {SendBus, "code=C0000006 n=0 p0=0 p1=0 ip=1 sig=7 sent=self"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                SetUnhandledExceptionFilter(PrintingFilter);
                c.crash();
            },
            testing::ExitedWithCode(3), std::string("^") + c.described + "$");
    }
}

TEST(CrashHandlerDeathTest, BreakpointsAndUnhandledFaultsKeepTheirSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(PrintingFilter);
            raise(SIGTRAP);
        },
        testing::KilledBySignal(SIGTRAP), "");
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; });
            WriteTo10();
        },
        testing::KilledBySignal(SIGSEGV), "");
}

// Every thread that is ending the process when a crash begins is held,
// not only the last one: two threads past the hold (as in the libraries'
// destructors) keep running until the crash holds the process, then both
// stop. The child prints how many stopped.
TEST(CrashHandlerDeathTest, CrashHoldsEveryThreadThatIsEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallProcessEndHold();
            static std::atomic<long> counters[2];
            static std::atomic<int> past{0};
            for (int i = 0; i < 2; i++) {
                std::thread([i] {
                    WaitIfProcessEndHeld();
                    past++;
                    for (;;) {
                        counters[i]++;
                    }
                }).detach();
            }
            for (int waited = 0; waited < 5000 && past.load() < 2; waited++) {
                usleep(1000);
            }
            HoldProcessEndForCrash();
            usleep(200000);
            long before[2];
            before[0] = counters[0].load();
            before[1] = counters[1].load();
            usleep(300000);
            int held = 0;
            for (int i = 0; i < 2; i++) {
                held += counters[i].load() == before[i] && before[i] > 0;
            }
            fprintf(stderr, "held %d", held);
            _exit(1);
        },
        testing::ExitedWithCode(1), "^held 2$");
}

// Real-time signals someone else handles or ignores stay theirs; the first
// free one is taken, and unblocked although the inherited mask blocked it.
volatile sig_atomic_t gTheirSignal = 0;
void TheirHandler(int sig) {
    gTheirSignal = sig;
}
void OurHandler(int, siginfo_t*, void*) {}

TEST(CrashHandlerDeathTest, OnlyFreeSignalsAreTaken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            signal(SIGRTMIN + 2, TheirHandler);
            signal(SIGRTMIN + 3, TheirHandler);
            signal(SIGRTMIN + 4, SIG_IGN);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGRTMIN + 5);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            int first = InstallOnFreeSignal(OurHandler, 0);
            int second = InstallOnFreeSignal(OurHandler, 0);
            struct sigaction sa;
            sigaction(SIGRTMIN + 3, nullptr, &sa);
            bool theirsKept = sa.sa_handler == TheirHandler;
            sigaction(SIGRTMIN + 4, nullptr, &sa);
            bool ignoredKept = sa.sa_handler == SIG_IGN;
            sigset_t now;
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            fprintf(stderr, "first +%d second +%d theirs %d ignored %d unblocked %d", first - SIGRTMIN,
                    second - SIGRTMIN, theirsKept, ignoredKept, !sigismember(&now, SIGRTMIN + 5));
            _exit(1);
        },
        testing::ExitedWithCode(1), "^first \\+5 second \\+6 theirs 1 ignored 1 unblocked 1$");
}

// Functions whose names the report must show.
__attribute__((noinline)) int NamedFrameTarget(int x) {
    return x * 3 + 1;
}
}  // namespace

namespace crashtest {
__attribute__((noinline)) int OuterNamedTarget(int x) {
    return x * 5 + 2;
}
}  // namespace crashtest

namespace {

std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The frame line of an address, as the crashed process writes it: the
// address, the mapping's number, the offset from where this program's file
// starts in memory, and the module's name.
std::string FrameLineOf(const std::string& maps, const std::string& exe, uintptr_t addr) {
    std::istringstream lines(maps);
    std::string line;
    uintptr_t base = 0;
    bool haveBase = false;
    while (std::getline(lines, line)) {
        if (line.size() < exe.size() || line.compare(line.size() - exe.size(), exe.size(), exe) != 0) {
            continue;
        }
        unsigned long long start = 0, end = 0, offset = 0;
        char perms[5];
        if (sscanf(line.c_str(), "%llx-%llx %4s %llx", &start, &end, perms, &offset) != 4) {
            continue;
        }
        if (!haveBase) {
            base = (uintptr_t)(start - offset);
            haveBase = true;
        }
    }
    char buf[128];
    snprintf(buf, sizeof(buf), "%016llX 02:%016llX ", (unsigned long long)addr, (unsigned long long)(addr - base));
    return buf + exe.substr(exe.rfind('/') + 1);
}

// This test program's own file.
std::string SelfPath() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    return n > 0 ? std::string(exe, (size_t)n) : std::string();
}

TEST(CrashReportNames, FramesGetTheirFunctionsFromTheProgramsSymbolTable) {
    const std::string exe = SelfPath();
    ASSERT_FALSE(exe.empty());
    std::string maps = ReadText("/proc/self/maps");
    std::string frame = FrameLineOf(maps, exe, (uintptr_t)&NamedFrameTarget + 4);
    std::string outer = FrameLineOf(maps, exe, (uintptr_t)&crashtest::OuterNamedTarget);
    std::string name = frame.substr(frame.rfind(' ') + 1);

    struct Case {
        std::string line, named;
    };
    const Case cases[] = {
        {frame, frame + "!(anonymous namespace)::NamedFrameTarget(int)+0x4"},
        {"Faulting IP: " + outer, "Faulting IP: " + outer + "!crashtest::OuterNamedTarget(int)+0x0"},
        // Already named, not a frame, no module of that name: unchanged.
        {frame + "!Other+0x1", frame + "!Other+0x1"},
        {"Thread: 1a2b", "Thread: 1a2b"},
        {"0000000000001000 01:0000000000000000 nosuchmodule.so", "0000000000001000 01:0000000000000000 nosuchmodule.so"},
        {"00007F0000001000", "00007F0000001000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameCrashReportFrames(c.line + "\r\n", maps), c.named + "\r\n") << c.line;
    }
    // The report's own module lines are enough to find the program.
    char moduleLine[PATH_MAX + 64];
    snprintf(moduleLine, sizeof(moduleLine), "Module: 0000555500000000 100000 %-16s %s\r\n", name.c_str(),
             exe.c_str());
    EXPECT_EQ(NameCrashReportFrames(frame + "\r\n", moduleLine),
              frame + "!(anonymous namespace)::NamedFrameTarget(int)+0x4\r\n");
    // A module whose file is no ELF file names nothing.
    TempDir folder("crashnames");
    std::string fake = folder.Os(name);
    std::ofstream(fake) << "not a program\n";
    EXPECT_EQ(NameCrashReportFrames(frame + "\r\n", "Module: 0 0 x " + fake + "\r\n"), frame + "\r\n");
    // The program's own file, named by a link to it, wins over what its path
    // holds now (here: no program at all, as after an upgrade replaced it).
    EXPECT_EQ(NameCrashReportFrames(frame + "\r\n", "Module: 0 0 x " + fake + "\r\n", "/proc/self/exe"),
              frame + "!(anonymous namespace)::NamedFrameTarget(int)+0x4\r\n");
    EXPECT_EQ(NamedFrameTarget(1) + crashtest::OuterNamedTarget(1), 11);
}

// A thread is often inside a linker stub that calls another module (every
// call to memcpy or malloc passes through one): such a frame is named after
// the function the stub calls, as the disassembler names the stub.
TEST(CrashReportNames, LinkerStubsAreNamedAfterTheFunctionTheyCall) {
    const std::string exe = SelfPath();
    ASSERT_FALSE(exe.empty());
    std::string maps = ReadText("/proc/self/maps");
    // The stubs' addresses and names as objdump disassembles them:
    // "0000000000916a30 <strlen@plt>:".
    std::string cmd = "objdump -d -j .plt -j .plt.sec '" + exe + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::pair<unsigned long long, std::string>> stubs;
    char buf[1024];
    while (fgets(buf, sizeof(buf), p)) {
        unsigned long long addr;
        char name[512];
        // Depending on the linker, objdump writes "name@plt" or "name$plt".
        size_t len;
        if (sscanf(buf, "%llx <%511[^>]>:", &addr, name) == 2 && (len = strlen(name)) > 4 &&
            (strcmp(name + len - 4, "@plt") == 0 || strcmp(name + len - 4, "$plt") == 0)) {
            stubs.emplace_back(addr, std::string(name, len - 4));
        }
    }
    pclose(p);
    ASSERT_GE(stubs.size(), 2u) << "objdump listed no linker stubs in " << exe;
    std::string module = exe.substr(exe.rfind('/') + 1);
    int mangled = 0;
    for (size_t i = 0; i < stubs.size(); i++) {
        const std::string& name = stubs[i].second;
        bool isMangled = name.compare(0, 2, "_Z") == 0;
        if (!(i < 3 || i + 1 == stubs.size() || (isMangled && mangled++ == 0))) {
            continue;
        }
        int status = 0;
        char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        std::string want = (status == 0 && d ? d : name) + "@plt+0x6";
        free(d);
        // A position-independent program maps its first byte at address 0.
        char line[128];
        snprintf(line, sizeof(line), "%016llX 02:%016llX ", stubs[i].first + 0x7f0000000000ULL, stubs[i].first + 6);
        EXPECT_EQ(NameCrashReportFrames(line + module + "\r\n", maps), line + module + "!" + want + "\r\n");
    }
}

}  // namespace
