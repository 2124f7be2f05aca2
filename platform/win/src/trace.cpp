/*
 * Writes trace messages as tab-separated text lines, one per message, to a file named by the
 * VPDF_TRACE environment variable. RegisterTraceGuidsW opens that file as a session and calls the
 * provider's callback with WMI_ENABLE_EVENTS and a header carrying the logger handle;
 * GetTraceLoggerHandle reads that handle back, and GetTraceEnableFlags maps it to the flags parsed
 * from VPDF_TRACE_FLAGS. TraceMessage and TraceMessageVa gather pointer and length pairs for
 * TraceMessageArgs. It writes a header, the module name or GUID, the message number and each
 * argument, rendered by the type letters stored through RegisterTraceMessageFormats. One lock
 * guards the tables, the sequence counter and the writes, and UnregisterTraceGuids closes the
 * session's file.
 */
#include "win/trace.h"
#include "win/file.h"

#include "win/crt.h"
#include "win/errors.h"
#include "win/kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// An open trace file; the session owns fd until UnregisterTraceGuids closes it.
struct Session {
    TRACEHANDLE loggerHandle;
    int fd;
    // Parsed once when the session opens; a later change of VPDF_TRACE_FLAGS does not reach it.
    ULONG enableFlags;
};

struct Registration {
    TRACEHANDLE handle;
    TRACEHANDLE loggerHandle;  // 0 when no session was started for it
};

// Keyed by messageGuid and messageNumber together; argTypes holds one letter per argument: 's' for
// 8-bit text, 'w' for UTF-16 text, 'x' for a 4-byte code, and any other letter for hex bytes.
struct StoredFormat {
    GUID messageGuid;
    uint16_t messageNumber;
    std::string module;
    std::string argTypes;
};

// One lock for the tables and for the writes: a line is written whole while
// it is held, so lines of different threads never interleave, and a session
// cannot be closed under a writer.
std::mutex gLock;
std::vector<Session> gSessions;
std::vector<Registration> gRegistrations;
std::vector<StoredFormat> gFormats;
// Both counters start at 1, so 0 never names a session or registration and can mean "none".
TRACEHANDLE gNextLoggerHandle = 1;
TRACEHANDLE gNextRegistrationHandle = 1;
// Shared by all sessions and advanced only for lines that ask for a sequence number, so one file's
// numbers may have gaps.
uint32_t gSequence = 0;

// Linear search; the pointer is valid only while gLock is held, since a push_back or erase on
// gSessions can move or remove the element.
Session* FindSession(TRACEHANDLE loggerHandle) {
    for (Session& s : gSessions) {
        if (s.loggerHandle == loggerHandle) {
            return &s;
        }
    }
    return nullptr;
}

const StoredFormat* FindFormat(const GUID& guid, uint16_t number) {
    for (const StoredFormat& f : gFormats) {
        if (f.messageGuid == guid && f.messageNumber == number) {
            return &f;
        }
    }
    return nullptr;
}

// Matches any message number, and returns the first stored format of the GUID; only its module
// name is used.
const StoredFormat* FindModule(const GUID& guid) {
    for (const StoredFormat& f : gFormats) {
        if (f.messageGuid == guid) {
            return &f;
        }
    }
    return nullptr;
}

// "0x" hex or decimal, nothing else; an unset variable enables every level.
ULONG ParseEnableFlags(const char* s) {
    // An empty variable counts as unset, giving 0xF.
    if (!s || !*s) {
        return 0xF;
    }
    unsigned base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
        // "0x" with no digits gives 0, so no level is enabled.
        if (!*s) {
            return 0;
        }
    }
    uint64_t value = 0;
    for (; *s; s++) {
        unsigned digit;
        if (*s >= '0' && *s <= '9') {
            digit = (unsigned)(*s - '0');
        } else if (base == 16 && *s >= 'a' && *s <= 'f') {
            digit = (unsigned)(*s - 'a' + 10);
        } else if (base == 16 && *s >= 'A' && *s <= 'F') {
            digit = (unsigned)(*s - 'A' + 10);
        } else {
            // Signs, spaces and other characters make the whole value 0, e.g. "1a" in decimal.
            return 0;
        }
        if (digit >= base) {
            return 0;
        }
        value = value * base + digit;
        // Checked after every digit, so value stays at most 0xFFFFFFFF and the next value * 16 +
        // 15 cannot overflow 64 bits; "0x1F" gives 31, "0x100000000" gives 0.
        if (value > 0xFFFFFFFFu) {
            return 0;
        }
    }
    return (ULONG)value;
}

// Callers pass at most 0x10FFFF, so four bytes always suffice; U+00E9 gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// Two uppercase digits with no prefix, e.g. 10 gives "0A".
void AppendHexByte(std::string& out, uint8_t b) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
}

// A character of a text argument, escaped so that the line stays one line.
void AppendEscapedChar(std::string& out, uint32_t cp) {
    switch (cp) {
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    // The remaining control characters and DEL become \x and two digits, e.g. 0x1B gives \x1B;
    // since a backslash is doubled above, this cannot be mistaken for text.
    if (cp < 0x20 || cp == 0x7F) {
        out += "\\x";
        AppendHexByte(out, (uint8_t)cp);
        return;
    }
    AppendUtf8(out, cp);
}

// Length of the valid UTF-8 sequence at s (0 when it is not one), with its
// code point.
size_t DecodeUtf8(const uint8_t* s, size_t n, uint32_t* cp) {
    uint8_t b = s[0];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, min = 0x80, *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, min = 0x800, *cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, min = 0x10000, *cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the argument counts as invalid.
    if (len > n) {
        return 0;
    }
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        *cp = (*cp << 6) | (s[i] & 0x3F);
    }
    // Catches overlong three- and four-byte forms, surrogates and values past U+10FFFF; E0 80 80
    // decodes to 0, below 0x800, so it is rejected.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

void AppendCharText(std::string& out, const uint8_t* s, size_t n) {
    // Text ends at the first zero byte inside the argument, or at its length when there is none.
    const void* zero = memchr(s, 0, n);
    if (zero) {
        n = (size_t)(static_cast<const uint8_t*>(zero) - s);
    }
    size_t i = 0;
    while (i < n) {
        uint32_t cp;
        size_t len = DecodeUtf8(s + i, n - i, &cp);
        // An invalid byte is shown as \xHH and decoding restarts at the next byte, so "a", FF, "b"
        // gives a\xFFb.
        if (len == 0) {
            out += "\\x";
            AppendHexByte(out, s[i]);
            i++;
            continue;
        }
        AppendEscapedChar(out, cp);
        i += len;
    }
}

// Units are read little-endian and output stops at a zero unit.
void AppendUtf16Text(std::string& out, const uint8_t* s, size_t n) {
    size_t units = n / 2;
    for (size_t i = 0; i < units; i++) {
        uint32_t u = s[2 * i] | ((uint32_t)s[2 * i + 1] << 8);
        if (u == 0) {
            break;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t lo = s[2 * i + 2] | ((uint32_t)s[2 * i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendEscapedChar(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i++;
                continue;
            }
        }
        // A lone high or low surrogate is written as U+FFFD.
        if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendEscapedChar(out, u);
    }
}

void AppendHexBytes(std::string& out, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        AppendHexByte(out, s[i]);
    }
}

void AppendArgument(std::string& out, char type, const TraceArgument& arg) {
    const uint8_t* data = static_cast<const uint8_t*>(arg.data);
    // A null pointer renders as an empty argument, whatever its length says.
    size_t n = data ? arg.length : 0;
    switch (type) {
        case 's':
            AppendCharText(out, data, n);
            return;
        case 'w':
            // An odd byte count cannot be UTF-16, so it falls through to hex bytes.
            if (n % 2 == 0) {
                AppendUtf16Text(out, data, n);
                return;
            }
            break;
        case 'x':
            // Only exactly four bytes are shown as a code; memcpy reads them whatever their
            // alignment, in host byte order, e.g. 5 gives 0x00000005.
            if (n == 4) {
                uint32_t code;
                memcpy(&code, data, 4);
                char buf[16];
                _snprintf(buf, sizeof(buf), "0x%08X", code);
                out += buf;
                return;
            }
            break;
        default:
            break;
    }
    AppendHexBytes(out, data, n);
}

void AppendGuid(std::string& out, const GUID& g) {
    char buf[48];
    // 38 characters plus the terminator fit in buf.
    _snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
              g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    out += buf;
}

// Time, process and thread, sequence: the header fields the message flags
// ask for. Called with the lock held so that sequence numbers and times
// follow the order of the lines in the file.
void AppendHeader(std::string& out, ULONG messageFlags) {
    char buf[64];
    // The time is UTC with microseconds; a field not asked for is "-", so every line keeps three
    // header columns before the module.
    if (messageFlags & TRACE_MESSAGE_TIMESTAMP) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        struct tm tm;
        gmtime_r(&ts.tv_sec, &tm);
        _snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(ts.tv_nsec / 1000));
        out += buf;
    } else {
        out += '-';
    }
    out += '\t';
    if (messageFlags & TRACE_MESSAGE_SYSTEMINFO) {
        _snprintf(buf, sizeof(buf), "%d:%d", (int)getpid(), (int)gettid());
        out += buf;
    } else {
        out += '-';
    }
    out += '\t';
    if (messageFlags & TRACE_MESSAGE_SEQUENCE) {
        _snprintf(buf, sizeof(buf), "%u", ++gSequence);
        out += buf;
    } else {
        out += '-';
    }
    out += '\t';
}

// Repeats after partial writes and after EINTR; any other error ends the loop, which may leave
// part of the line in the file.
bool WriteAll(int fd, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= (size_t)n;
    }
    return true;
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress,
                          void* requestContext,
                          const GUID* controlGuid,
                          ULONG guidCount,
                          TRACE_GUID_REGISTRATION* traceGuidReg,
                          LPCWSTR mofImagePath,
                          LPCWSTR mofResourceName,
                          PTRACEHANDLE registrationHandle) {
    // guidCount, traceGuidReg and the MOF names are not read.
    if (!requestAddress || !controlGuid || !registrationHandle) {
        return ERROR_INVALID_PARAMETER;
    }
    // Restored before returning, so opening the file and running the callback leave the caller's
    // errno as it was.
    int savedErrno = errno;
    Registration reg{0, 0};
    {
        std::lock_guard<std::mutex> guard(gLock);
        reg.handle = gNextRegistrationHandle++;
        // Read for every registration, so each one opens its own session and descriptor, even for
        // the same path.
        const char* path = getenv("VPDF_TRACE");
        if (path && *path) {
            // The trace file is the program's own: a link another user
            // planted under its name, or a fifo, is not written to.
            OwnFile trace;
            if (trace.Open(path, kOwnAppend | kOwnCreate, 0600)) {
                reg.loggerHandle = gNextLoggerHandle++;
                gSessions.push_back({reg.loggerHandle, trace.Release(), ParseEnableFlags(getenv("VPDF_TRACE_FLAGS"))});
            } else {
                // The one place a failed trace set-up can be noticed.
                fprintf(stderr, "VPDF_TRACE: cannot open %s: %s\n", path, trace.Why().c_str());
            }
        }
        gRegistrations.push_back(reg);
    }
    *registrationHandle = reg.handle;
    if (reg.loggerHandle) {
        // Called after gLock is released: the callback may call GetTraceEnableFlags, which takes
        // gLock, and std::mutex is not recursive.
        WNODE_HEADER header{sizeof(WNODE_HEADER), 0, reg.loggerHandle};
        ULONG size = sizeof(header);
        requestAddress(WMI_ENABLE_EVENTS, requestContext, &size, &header);
    }
    errno = savedErrno;
    return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
    std::lock_guard<std::mutex> guard(gLock);
    for (size_t i = 0; i < gRegistrations.size(); i++) {
        if (gRegistrations[i].handle != registrationHandle) {
            continue;
        }
        TRACEHANDLE logger = gRegistrations[i].loggerHandle;
        // A logger handle of 0 matches no session, so a registration without a file only leaves
        // the table.
        gRegistrations.erase(gRegistrations.begin() + (ptrdiff_t)i);
        for (size_t j = 0; j < gSessions.size(); j++) {
            if (gSessions[j].loggerHandle == logger) {
                // errno is kept around close, as in RegisterTraceGuidsW.
                int savedErrno = errno;
                close(gSessions[j].fd);
                errno = savedErrno;
                gSessions.erase(gSessions.begin() + (ptrdiff_t)j);
                break;
            }
        }
        return ERROR_SUCCESS;
    }
    // An unknown handle, or one already unregistered, is refused.
    return ERROR_INVALID_PARAMETER;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
    // A null buffer gives 0, which FindSession never matches.
    return buffer ? static_cast<WNODE_HEADER*>(buffer)->HistoricalContext : 0;
}

ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle) {
    std::lock_guard<std::mutex> guard(gLock);
    Session* s = FindSession(loggerHandle);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        // 0 is also a value VPDF_TRACE_FLAGS can parse to; only the last error tells the two
        // apart.
        return 0;
    }
    return s->enableFlags;
}

ULONG TraceMessageArgs(TRACEHANDLE loggerHandle,
                       ULONG messageFlags,
                       const GUID* messageGuid,
                       uint16_t messageNumber,
                       const TraceArgument* args,
                       size_t count) {
    if (!messageGuid) {
        return ERROR_INVALID_PARAMETER;
    }
    int savedErrno = errno;
    ULONG result = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(gLock);
        Session* session = FindSession(loggerHandle);
        if (!session) {
            // errno has not been touched yet on this path; the guard releases the lock.
            return ERROR_INVALID_HANDLE;
        }
        std::string line;
        line.reserve(128);
        AppendHeader(line, messageFlags);
        const StoredFormat* format = FindFormat(*messageGuid, messageNumber);
        // Without an exact format, a module name stored for the GUID under another number is still
        // printed; a format registered with a null module prints an empty column, not the GUID.
        const StoredFormat* module = format ? format : FindModule(*messageGuid);
        if (module) {
            line += module->module;
        } else {
            AppendGuid(line, *messageGuid);
        }
        // Eight bytes hold 65535 and its terminator.
        char number[8];
        _snprintf(number, sizeof(number), "%u", (unsigned)messageNumber);
        line += '\t';
        line += number;
        for (size_t i = 0; i < count; i++) {
            // Arguments past argTypes, or with no format, become '?' and print as hex bytes.
            char type = format && i < format->argTypes.size() ? format->argTypes[i] : '?';
            line += '\t';
            AppendArgument(line, type, args[i]);
        }
        line += '\n';
        // Written while the lock is held, so lines from different threads stay whole and in
        // sequence order.
        if (!WriteAll(session->fd, line)) {
            result = ERROR_WRITE_FAULT;
        }
    }
    errno = savedErrno;
    return result;
}

// Each argument is a pointer followed by a size_t length, and a null pointer ends the list; a
// length passed as a narrower type would misread the rest.
ULONG TraceMessageVa(TRACEHANDLE loggerHandle,
                     ULONG messageFlags,
                     const GUID* messageGuid,
                     uint16_t messageNumber,
                     va_list args) {
    std::vector<TraceArgument> list;
    for (;;) {
        const void* data = va_arg(args, const void*);
        if (!data) {
            break;
        }
        size_t length = va_arg(args, size_t);
        list.push_back({data, length});
    }
    return TraceMessageArgs(loggerHandle, messageFlags, messageGuid, messageNumber, list.data(), list.size());
}

ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, const GUID* messageGuid, ULONG messageNumber, ...) {
    // Checked before narrowing, so 0x10000 is refused rather than logged as message 0.
    if (messageNumber > 0xFFFF) {
        return ERROR_INVALID_PARAMETER;
    }
    va_list args;
    va_start(args, messageNumber);
    ULONG result = TraceMessageVa(loggerHandle, messageFlags, messageGuid, (uint16_t)messageNumber, args);
    va_end(args);
    return result;
}

void RegisterTraceMessageFormats(const TraceMessageFormat* formats, size_t count) {
    std::lock_guard<std::mutex> guard(gLock);
    for (size_t i = 0; i < count; i++) {
        const TraceMessageFormat& f = formats[i];
        // The strings are copied, so the caller's array need not outlive the call; null strings
        // become empty.
        StoredFormat stored{f.messageGuid, f.messageNumber, f.module ? f.module : "", f.argTypes ? f.argTypes : ""};
        bool replaced = false;
        for (StoredFormat& existing : gFormats) {
            if (existing.messageGuid == f.messageGuid && existing.messageNumber == f.messageNumber) {
                // A second format for the same GUID and number replaces the first in place.
                existing = stored;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            gFormats.push_back(stored);
        }
    }
}
