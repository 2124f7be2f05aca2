// The program's diagnostics: the trace provider and what is sent through it
// (the debug log, routine entry and exit, step results, the signing
// libraries' step lines), and the in-memory crash log that a crash report
// ends with.
//
// Never pass a PIN, a password or any other secret to these functions, not
// even inside a longer text: trace files and crash reports are handed to
// whoever helps with a problem.
//
// Trace levels are enable flags chosen by whoever starts the trace session:
// 1 critical, 2 errors, 4 informational messages, 8 routine entry and exit.
// While the provider is not enabled every call here returns after one test.
#pragma once

#include "win/trace.h"
#include "win/types.h"

#include <cstddef>

// Control GUID of the program's trace provider.
extern const GUID kTraceControlGuid;
// Message GUIDs, one per source module.
extern const GUID kDebugLogTraceGuid;     // LogF (10), LogFW (11)
extern const GUID kFunctionTraceGuid;     // entry (10), exit (11), error (13), information (14)
extern const GUID kLibraryStepTraceGuid;  // step OK (10), step failed (11)

enum : ULONG {
    TRACE_FLAG_CRITICAL = 1,
    TRACE_FLAG_ERROR = 2,
    TRACE_FLAG_INFO = 4,
    TRACE_FLAG_ENTRY_EXIT = 8,
};

// Message flags of every message: sequence number, message GUID, time stamp
// and system information.
constexpr ULONG kTraceMessageFlags =
    TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO;

// Registers the provider (once, at start-up) and the way the trace file
// shows its messages; the provider is enabled when a session wants it.
// Unregistering disables it.
void RegisterTraceProvider();
void UnregisterTraceProvider();

// Whether the provider is enabled with the given flag.
bool IsTraceEnabled(ULONG flag);

// printf-style debug log with the C runtime's conventions, sent as an
// informational message. The text is cut to 511 bytes (LogF) or 255 UTF-16
// units (LogFW, never splitting a surrogate pair).
void LogF(const char* fmt, ...);
void LogFW(const wchar_t* fmt, ...);
// Logs the system text of GetLastError() through LogF as
// "LogLastError: <text>" (nothing for a code without a text).
void LogLastError();

// Traces entry into a routine when constructed and exit when destroyed
// (flag 8), leaving the thread's last error and errno as they were. The name
// is a static string; it is not copied.
class TraceHelper {
  public:
    explicit TraceHelper(const wchar_t* functionName);
    TraceHelper(const TraceHelper&) = delete;
    TraceHelper& operator=(const TraceHelper&) = delete;
    virtual ~TraceHelper();

    const wchar_t* functionName;
};

// Traces a step's report text with its result code: as an error (flag 2)
// when the code is negative, else as information (flag 4). The callers'
// texts are "%ws - %ws" (routine, completed step) and
// "[%ws(%d):] %ws - %ws [Reason:%ws]" (source file, line, routine, failed
// call, failed condition), formatted into 512 characters.
void TraceResultMessage(HRESULT code, const wchar_t* text);

// The signing libraries' 8-bit step lines: an OK line as information
// (flag 4), a Failed line as critical (flag 1). A null line sends "NULL".
void TraceStepOk(const char* line);
void TraceStepFailed(const char* line);

// Appends the formatted text (if not empty) and "\r\n" to the crash log. Safe
// from any thread; nothing is traced.
void CrashLogF(const char* fmt, ...);
// The crash log's UTF-8 text and its length in bytes; null (length 0) before
// the first line. It takes no lock, since the crashing thread may hold it:
// only the crash handler, once the other threads are stopped, and code that
// knows no thread is appending may read it.
const char* GetCrashLog(size_t* len);
