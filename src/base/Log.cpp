/*
 * Sends the program's log and trace lines as trace messages once a trace session enables this
 * provider, and separately collects crash-log lines in memory. RegisterTraceProvider registers the
 * message formats and the control callback, which stores the session's logger handle and enable
 * flags in atomics; every logging call first tests its flag against those and returns at once when
 * it is clear. The senders pair a module GUID with a message number, so equal numbers under
 * different GUIDs are different messages. The crash log is separate from tracing: CrashLogF
 * appends lines under a lock whatever the flags are, and GetCrashLog hands them out.
 */
#include "base/Log.h"

#include "base/GrowArray.h"
#include "base/TextOps.h"
#include "win/crt.h"
#include "win/errors.h"
#include "win/kernel.h"
#include "win/utf16.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

const GUID kTraceControlGuid = {0x5C8F2A58, 0x369A, 0x44F0, {0x92, 0x35, 0xC0, 0x5E, 0xCB, 0x1D, 0xD7, 0x3E}};
const GUID kDebugLogTraceGuid = {0x05B2F7E2, 0x0B59, 0x7BAC, {0x7F, 0x59, 0x46, 0x8E, 0x12, 0xE6, 0xA3, 0x2B}};
const GUID kFunctionTraceGuid = {0xD3981717, 0x834B, 0x7880, {0x51, 0x72, 0x99, 0xAE, 0x45, 0xB9, 0x21, 0x7A}};
const GUID kLibraryStepTraceGuid = {0x84F4E90E, 0xB898, 0x4AE6, {0x93, 0x8E, 0x06, 0xEA, 0x3F, 0x9B, 0x00, 0x46}};

namespace {

// Numbers are only unique within one GUID: 10 means LogF, function entry or step success depending
// on the module sent with it.
enum : uint16_t {
    kMsgLogF = 10,
    kMsgLogFW = 11,
    kMsgEntry = 10,
    kMsgExit = 11,
    kMsgResultError = 13,
    kMsgResultInfo = 14,
    kMsgStepOk = 10,
    kMsgStepFailed = 11,
};

// The last field matches what the senders pass: "s" for SendText's char text, "w" for SendWide's
// wide text, and "wx" for TraceResultMessage's wide text followed by the HRESULT.
const TraceMessageFormat kMessageFormats[] = {
    {kDebugLogTraceGuid, kMsgLogF, "debug-log", "s"},
    {kDebugLogTraceGuid, kMsgLogFW, "debug-log", "w"},
    {kFunctionTraceGuid, kMsgEntry, "function-trace", "w"},
    {kFunctionTraceGuid, kMsgExit, "function-trace", "w"},
    {kFunctionTraceGuid, kMsgResultError, "function-trace", "wx"},
    {kFunctionTraceGuid, kMsgResultInfo, "function-trace", "wx"},
    {kLibraryStepTraceGuid, kMsgStepOk, "library", "s"},
    {kLibraryStepTraceGuid, kMsgStepFailed, "library", "s"},
};

// Provider state, set by the control callback and read by every thread.
std::atomic<ULONG> gEnableFlags{0};
std::atomic<TRACEHANDLE> gLoggerHandle{0};
TRACEHANDLE gRegistrationHandle = 0;
bool gRegistered = false;

// Codes other than enable and disable leave the state alone and still return success.
ULONG TraceControlCallback(WMIDPREQUESTCODE code, void* context, ULONG* bufferSize, void* buffer) {
    if (code == WMI_ENABLE_EVENTS) {
        TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        gLoggerHandle = logger;
        // Both values are replaced on each enable, so a session enabled again with other flags
        // takes effect at once.
        gEnableFlags = GetTraceEnableFlags(logger);
    } else if (code == WMI_DISABLE_EVENTS) {
        gEnableFlags = 0;
        gLoggerHandle = 0;
    }
    return ERROR_SUCCESS;
}

// A char text argument: its bytes with the terminating zero; "NULL" for null.
struct CharArg {
    // The length counts the terminator: "abc" is sent as 4 bytes.
    explicit CharArg(const char* s) : data(s ? s : "NULL"), length(strlen(data) + 1) {}
    const char* data;
    size_t length;
};

// A wide text argument as UTF-16 units with the terminating zero unit; null
// and empty texts are sent as "NULL" and "<NULL>" so a reader can tell them
// apart.
struct WideArg {
    // The length is in bytes including the zero unit: "NULL" is 10 bytes and "<NULL>" is 14.
    explicit WideArg(const wchar_t* s) {
        static const char16_t kNull[] = u"NULL";
        static const char16_t kEmpty[] = u"<NULL>";
        if (!s) {
            data = kNull;
            length = sizeof(kNull);
        } else if (!*s) {
            data = kEmpty;
            length = sizeof(kEmpty);
        } else {
            // data points into units, so the argument must stay alive until TraceMessage returns.
            units = utf16::FromWide(s);
            data = units.c_str();
            length = 2 * units.size() + 2;
        }
    }
    std::u16string units;
    const void* data;
    size_t length;
};

void SendText(const GUID& module, uint16_t number, const char* text) {
    CharArg arg(text);
    TraceMessage(gLoggerHandle, kTraceMessageFlags, &module, number, (const void*)arg.data, arg.length, nullptr);
}

void SendWide(const GUID& module, uint16_t number, const wchar_t* text) {
    WideArg arg(text);
    TraceMessage(gLoggerHandle, kTraceMessageFlags, &module, number, (const void*)arg.data, arg.length, nullptr);
}

// The thread's last error and errno, put back when the trace is done.
class LastErrorKeeper {
  public:
    // Tracing calls system functions that may change both values, and the traced code may read
    // them after the entry or exit message.
    LastErrorKeeper() : lastError(GetLastError()), savedErrno(errno) {}
    ~LastErrorKeeper() {
        SetLastError(lastError);
        errno = savedErrno;
    }

  private:
    DWORD lastError;
    int savedErrno;
};

std::mutex gCrashLogLock;
StrBuilder* gCrashLog = nullptr;  // never freed: the crash handler reads it

}  // namespace

void RegisterTraceProvider() {
    // gRegistered only becomes true on success, so after a failure the next call tries both
    // registrations again.
    if (gRegistered) {
        return;
    }
    RegisterTraceMessageFormats(kMessageFormats, sizeof(kMessageFormats) / sizeof(kMessageFormats[0]));
    TRACE_GUID_REGISTRATION reg = {&kTraceControlGuid, nullptr};
    if (RegisterTraceGuidsW(TraceControlCallback, nullptr, &kTraceControlGuid, 1, &reg, nullptr, nullptr,
                            &gRegistrationHandle) == ERROR_SUCCESS) {
        gRegistered = true;
    }
}

void UnregisterTraceProvider() {
    if (!gRegistered) {
        return;
    }
    // Clearing the flags and the handle first makes IsTraceEnabled false from here on, so no later
    // message uses the old handle.
    gEnableFlags = 0;
    gLoggerHandle = 0;
    UnregisterTraceGuids(gRegistrationHandle);
    gRegistrationHandle = 0;
    gRegistered = false;
}

// A message goes out if any bit of flag is set in the enable flags the session gave.
bool IsTraceEnabled(ULONG flag) {
    return (gEnableFlags.load(std::memory_order_relaxed) & flag) != 0;
}

void LogF(const char* fmt, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO)) {
        return;
    }
    // The runtime's bounded formatter leaves a cut text unterminated; the
    // last byte stays zero.
    char buf[512] = {};
    va_list args;
    va_start(args, fmt);
    _vsnprintf(buf, sizeof(buf) - 1, fmt, args);
    va_end(args);
    buf[sizeof(buf) - 1] = 0;
    SendText(kDebugLogTraceGuid, kMsgLogF, buf);
}

void LogFW(const wchar_t* fmt, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO)) {
        return;
    }
    wchar_t buf[256] = {};
    va_list args;
    va_start(args, fmt);
    _vsnwprintf(buf, 255, fmt, args);
    va_end(args);
    buf[255] = 0;
    // The limit counts UTF-16 units; a character outside the BMP takes two.
    buf[utf16::CharsFittingUnits(buf, 255)] = 0;
    SendWide(kDebugLogTraceGuid, kMsgLogFW, buf);
}

// The error code is read first, before any other call can change it. If FormatMessageA finds no
// text, text stays null and nothing is logged.
void LogLastError() {
    DWORD err = GetLastError();
    char* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates text, which is why it goes back
    // through LocalFree.
    FormatMessageA(flags, nullptr, err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, nullptr);
    if (text) {
        LogF("LogLastError: %s", text);
        LocalFree(text);
    }
}

// The destructor sends the exit message under the same flag, so a scope that holds a TraceHelper
// gets an entry and an exit line.
TraceHelper::TraceHelper(const wchar_t* functionName) : functionName(functionName) {
    if (IsTraceEnabled(TRACE_FLAG_ENTRY_EXIT)) {
        LastErrorKeeper keep;
        SendWide(kFunctionTraceGuid, kMsgEntry, functionName);
    }
}

TraceHelper::~TraceHelper() {
    if (IsTraceEnabled(TRACE_FLAG_ENTRY_EXIT)) {
        LastErrorKeeper keep;
        SendWide(kFunctionTraceGuid, kMsgExit, functionName);
    }
}

void TraceResultMessage(HRESULT code, const wchar_t* text) {
    // An HRESULT is a failure when its top bit is set: E_FAIL (0x80004005) is negative and goes
    // out as kMsgResultError under TRACE_FLAG_ERROR.
    bool failed = code < 0;
    if (!IsTraceEnabled(failed ? TRACE_FLAG_ERROR : TRACE_FLAG_INFO)) {
        return;
    }
    WideArg arg(text);
    uint16_t number = failed ? kMsgResultError : kMsgResultInfo;
    // The code travels as a second argument after the text, matching the "wx" format.
    TraceMessage(gLoggerHandle, kTraceMessageFlags, &kFunctionTraceGuid, number, (const void*)arg.data, arg.length,
                 (const void*)&code, sizeof(code), nullptr);
}

void TraceStepOk(const char* line) {
    if (IsTraceEnabled(TRACE_FLAG_INFO)) {
        SendText(kLibraryStepTraceGuid, kMsgStepOk, line);
    }
}

void TraceStepFailed(const char* line) {
    // Failed steps use the critical flag, so they are sent even in sessions that leave info
    // messages off.
    if (IsTraceEnabled(TRACE_FLAG_CRITICAL)) {
        SendText(kLibraryStepTraceGuid, kMsgStepFailed, line);
    }
}

void CrashLogF(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Formatting happens outside the lock; the result is released with free once it has been
    // appended.
    char* line = text::FormatV(fmt, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> guard(gCrashLogLock);
        if (!gCrashLog) {
            gCrashLog = new StrBuilder(4096);
        }
        // A null or empty line still adds "\r\n", so each call adds exactly one line.
        if (line && *line) {
            gCrashLog->Append(line);
        }
        gCrashLog->Append("\r\n");
    }
    free(line);
}

// Before the first CrashLogF this gives null and a length of 0.
const char* GetCrashLog(size_t* len) {
    *len = gCrashLog ? gCrashLog->Len() : 0;
    return gCrashLog ? gCrashLog->Get() : nullptr;
}
