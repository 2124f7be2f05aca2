// The crash handler: when the process crashes (a fault, an abort, a
// terminate, or CrashTrap), it writes a plain-text report "crash.txt" and a
// dump "crash.dmp" beside each other in the data folder, tells the user where
// they are and ends the process with exit code 1.
//
// The faulting thread only records what happened and wakes a worker thread
// started at installation; the worker composes the report in a private heap,
// so that a damaged C library heap cannot stop it. The system description and
// the module list are prepared at installation.
//
// What a crashed process cannot do safely — read symbol tables, open a
// window — is done by the program started again in its crash box mode
// (RunCrashBoxIfAsked): a fresh process that shares no lock with the crashed
// one. It names the report's frames, shows the crash message and ends; the
// crashed process waits for it (for a bounded time) and then ends.
//
// crash.txt with the crashed thread is written first; the other threads'
// stacks follow within one deadline (threads that block signals are named
// and skipped), so the whole report is there within seconds whatever they
// do. A thread that faults while another's crash is reported waits for that
// report instead of ending the process.
//
// A crash never ends with another exit code than 1: from the moment it is
// taken, every other end of the process (ExitProcess, exit() or a return
// from main on another thread, atexit handlers, the libraries' destructors,
// whatever their signal masks) waits for the crash handler to end it (see
// HoldProcessEndForCrash in win/exception.h).
//
// A child forked without exec inherits the handler but not its worker: its
// crash takes the fault's (or the abort's) default action and ends the
// child alone; the parent's report is not touched.
//
// Each file is written beside the one it replaces and renamed over it only
// when all of it reached the disk: a full disk or an unwritable folder leaves
// the files of an earlier crash as they were, and the message names only the
// files this crash wrote.
//
// A crash signal that another process sent (kill -SEGV, kill -ABRT) has no
// fault address; the report names the sender instead ("Signal 11 (SIGSEGV)
// sent by process PID, user UID").
//
// crash.dmp is this program's own format (below). It holds the crashed
// thread's registers, its stack memory and the module list, never heap
// memory: the heap may hold key material and PINs. Both files are mode 0600;
// a missing data folder is made with mode 0700.
#pragma once

#include "win/exception.h"
#include "win/types.h"

class StrBuilder;

#include <atomic>

// Installs the handler once; nothing is installed when either path is null.
// symbolsFolder is made (0700) when a report is written; dumpPath is the
// data-folder path of "crash.dmp", and the report goes to "crash.txt" in the
// same folder.
void SetupCrashHandler(const wchar_t* symbolsFolder, const wchar_t* dumpPath);

// The unhandled-exception filter; the SIGABRT handler (it installs itself
// again and calls CrashTrap).
LONG CrashExceptionFilter(EXCEPTION_POINTERS* pointers);
void CrashOnSignal(int sig);

// The system's debugging helper library ("dbghelp.dll"), which symbols and
// minidumps come from on Windows: looked up once per process; true when its
// stack walker is there. Linux has no such library -- this handler walks
// stacks and writes its dump itself -- so the answer is false here.
bool LoadDbgHelp();

// The name of an exception code ("ACCESS_VIOLATION", ...); for codes outside
// the table the system's message text for it, or "" when there is none.
const char* ExceptionName(DWORD code);

// The restriction policy's permission bits as they bear on a crash (the
// shell passes them once its policy is read). Without a call everything is
// allowed. Without kCrashAllowInternetAccess no crash.txt is written (the
// dump still is); without kCrashAllowDiskAccess no message is shown.
constexpr DWORD kCrashAllowInternetAccess = 0x1;
constexpr DWORD kCrashAllowDiskAccess = 0x2;
void SetCrashHandlerRestrictions(DWORD bits);

// Shows the crash message (no owner, an error icon, an OK button) and
// returns the button pressed: IDOK (1) when the user pressed OK, which opens
// the dump's folder. The default writes caption and text to standard error
// and returns 0.
typedef int (*CrashMessageHook)(const wchar_t* text, const wchar_t* caption);

// The crash box mode. A program that installs the handler calls this first
// thing in main. For its own command line it returns false, and the handler
// then knows that the program can be started again as a crash box; started
// so, it names the report's frames, shows the message through the hook
// (null: the default) and returns true with the exit code. A program that
// never calls it gets its crash message on standard error instead.
bool RunCrashBoxIfAsked(int argc, char** argv, CrashMessageHook hook, int* exitCode);

// What the report's first lines name: the program's version (the text the
// update check sends; it must live as long as the process, a literal) and
// whether the program runs as a browser plugin. Plugin mode begins after the
// handler is installed, so start-up tells the handler when it does.
void SetCrashReportVersion(const char* version);
void SetCrashReportPluginMode(bool runsAsPlugin);

// Lines about running stress tests ("File: ..., stress test rendered ...").
// Called on the report worker after a crash; it must append only through
// the two functions below, which format on the stack and allocate from the
// builder's own (the handler's private) heap.
typedef void (*CrashReportLinesHook)(StrBuilder& sb);
void SetCrashStressTestLinesHook(CrashReportLinesHook hook);
// Formatted text with the program's format conventions (at most 1023 bytes
// a call), and wide text as UTF-8 (any length).
void CrashReportAppendF(StrBuilder& sb, const char* fmt, ...);
void CrashReportAppendW(StrBuilder& sb, const wchar_t* text);

// True once the handler is installed; CrashTrap then ends the process
// through it.
extern std::atomic<bool> gCrashHandlerInstalled;

// crash.dmp: the magic "VPDFDMP1", then records until the end of the file,
// each a little-endian u32 type, u32 0 and u64 length followed by that many
// bytes:
//   1 exception: u32 code, u32 flags, u64 address, u32 parameter count,
//     u32 crashed thread id, u64 parameters[15]
//   2 registers: the CONTEXT structure of win/exception.h
//   3 stack: u64 address of the first byte, then the crashed thread's stack
//     from below its stack pointer (the red zone) to the top of its stack
//   4 modules: the file-backed mappings, lines "start-end perms offset path"
enum CrashDumpRecord : uint32_t {
    kCrashDumpException = 1,
    kCrashDumpRegisters = 2,
    kCrashDumpStack = 3,
    kCrashDumpModules = 4,
};
