#include "base/CrashHandler.h"
#include "win/exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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
// process that prints it and ends.
LONG PrintingFilter(EXCEPTION_POINTERS* p) {
    char buf[128];
    const EXCEPTION_RECORD* r = p->ExceptionRecord;
    int n = snprintf(buf, sizeof(buf), "code=%08X n=%u p0=%llu p1=%llx ip=%d", r->ExceptionCode, r->NumberParameters,
                     (unsigned long long)r->ExceptionInformation[0], (unsigned long long)r->ExceptionInformation[1],
                     r->ExceptionAddress == (PVOID)p->ContextRecord->Rip && p->ContextRecord->Rip != 0);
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

TEST(CrashHandlerDeathTest, FaultsBecomeExceptions) {
    struct Case {
        void (*crash)();
        const char* described;
    };
    const Case cases[] = {
        {WriteTo10, "code=C0000005 n=2 p0=1 p1=10 ip=1"},         {ReadFrom10, "code=C0000005 n=2 p0=0 p1=10 ip=1"},
        {CallTo10, "code=C0000005 n=2 p0=8 p1=10 ip=1"},          {DivideByZero, "code=C0000094 n=0 p0=0 p1=0 ip=1"},
        {IllegalInstruction, "code=C000001D n=0 p0=0 p1=0 ip=1"},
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

}  // namespace
