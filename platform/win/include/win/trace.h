// Software tracing: a provider registers with a control GUID and sends
// messages (message GUID, number, arguments) while a trace session has
// enabled it. The session here is a trace file named by the environment:
//
//   VPDF_TRACE=file         the file the messages are appended to (created
//                           0600); without it no provider is ever enabled
//   VPDF_TRACE_FLAGS=mask   the enable flags the provider is given, decimal or
//                           0x hex (unset or empty: 0xF; not a number: 0)
//
// A provider learns that it is enabled the way it would from a trace
// controller: its control callback gets WMI_ENABLE_EVENTS (during
// RegisterTraceGuidsW, since the session already exists), and it reads the
// logger handle and the flags from the buffer it is handed.
//
// Each message becomes one UTF-8 line, written with a single write():
//
//   time <TAB> pid:tid <TAB> sequence <TAB> module <TAB> number {<TAB> argument}
//
// time is UTC ("2024-05-01T09:30:15.123456Z"); time, pid:tid and sequence are
// "-" unless the message flags ask for them. The module and the argument
// types come from the formats registered with RegisterTraceMessageFormats;
// for an unregistered message the module is the message GUID in braces and
// every argument is shown as hex bytes. Text arguments escape backslash,
// tab, CR, LF, other control characters and invalid UTF-8 ("\\", "\t", "\r",
// "\n", "\xHH"), so a line never breaks and stays valid UTF-8.
#pragma once

#include "win/errors.h"
#include "win/types.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef uint64_t TRACEHANDLE;
typedef TRACEHANDLE* PTRACEHANDLE;
#define INVALID_PROCESSTRACE_HANDLE ((TRACEHANDLE)-1)

enum WMIDPREQUESTCODE {
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
};

// The control callback of a provider. For WMI_ENABLE_EVENTS, buffer is the
// header from which GetTraceLoggerHandle takes the session's logger handle.
typedef ULONG (*WMIDPREQUEST)(WMIDPREQUESTCODE requestCode, void* requestContext, ULONG* bufferSize, void* buffer);

// What an enable request hands the callback.
struct WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    TRACEHANDLE HistoricalContext;  // the logger handle
};

struct TRACE_GUID_REGISTRATION {
    const GUID* Guid;
    HANDLE RegHandle;
};

// Message flags: which header fields a message carries.
#define TRACE_MESSAGE_SEQUENCE 0x0001
#define TRACE_MESSAGE_GUID 0x0002
#define TRACE_MESSAGE_COMPONENTID 0x0004
#define TRACE_MESSAGE_TIMESTAMP 0x0008
#define TRACE_MESSAGE_PERFORMANCE_TIMESTAMP 0x0010
#define TRACE_MESSAGE_SYSTEMINFO 0x0020

// Registers a provider. When VPDF_TRACE names a file that can be opened, a
// session is started for it and the callback is called with
// WMI_ENABLE_EVENTS before this returns; otherwise the provider stays
// disabled. The MOF arguments and the GUID registrations are accepted and
// not used. ERROR_INVALID_PARAMETER for a null callback, control GUID or
// handle out.
ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress,
                          void* requestContext,
                          const GUID* controlGuid,
                          ULONG guidCount,
                          TRACE_GUID_REGISTRATION* traceGuidReg,
                          LPCWSTR mofImagePath,
                          LPCWSTR mofResourceName,
                          PTRACEHANDLE registrationHandle);
// Ends the registration and the session it started (the trace file is
// closed; the logger handle becomes invalid). ERROR_INVALID_PARAMETER for an
// unknown handle.
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);

// The logger handle of an enable request's buffer (0 for null).
TRACEHANDLE GetTraceLoggerHandle(void* buffer);
// The enable flags of a session; 0 with ERROR_INVALID_HANDLE for a handle
// that names no session.
ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle);

// Sends a message to a session. The arguments are (const void* data, size_t
// length) pairs closed by a null data pointer; the length must be passed as a
// size_t. ERROR_INVALID_HANDLE when the handle names no session,
// ERROR_INVALID_PARAMETER for a null message GUID, ERROR_WRITE_FAULT when the
// line could not be written. Neither errno nor the last error changes.
// The message number is 16-bit (ERROR_INVALID_PARAMETER above 0xFFFF); it is
// declared wider here because it is the parameter the variable arguments
// follow, which must not be one that promotion widens.
ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, const GUID* messageGuid, ULONG messageNumber, ...);
ULONG TraceMessageVa(TRACEHANDLE loggerHandle,
                     ULONG messageFlags,
                     const GUID* messageGuid,
                     uint16_t messageNumber,
                     va_list args);

// The same with the arguments as an array, for callers that build them.
struct TraceArgument {
    const void* data;
    size_t length;
};
ULONG TraceMessageArgs(TRACEHANDLE loggerHandle,
                       ULONG messageFlags,
                       const GUID* messageGuid,
                       uint16_t messageNumber,
                       const TraceArgument* args,
                       size_t count);

// How the trace file shows one message: the module's short name and one
// letter per argument:
//   's'  char text, its length counting the terminating zero
//   'w'  UTF-16LE text, 2 bytes per unit, counting the terminating zero unit
//   'x'  a 32-bit code, shown as 0x%08X
// An argument of another size than its letter expects, or beyond the
// letters, is shown as hex bytes. Registering a (GUID, number) again
// replaces its format. The strings are copied.
struct TraceMessageFormat {
    GUID messageGuid;
    uint16_t messageNumber;
    const char* module;
    const char* argTypes;
};
void RegisterTraceMessageFormats(const TraceMessageFormat* formats, size_t count);
