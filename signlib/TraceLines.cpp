// The signing libraries' step lines, formatted with the runtime conventions of
// the program's formatter and sent through the trace provider.
#include "signlib/TraceLines.h"

#include "base/Log.h"

#include "win/crt.h"

#include <openssl/err.h>

#include <cstring>

namespace {

// The tracing calls and the Format functions share these formats, so a line formatted into a
// buffer matches one that is sent.
const char kOkFormat[] = "[%s(%d)]:(%s -- %s)\t\t--OK\n";
const char kFailedFormat[] = "[%s(%d):](%s -- %s)\t\t--Failed:(0x%08x) [Reason:%s]\n";
const char kFailedOpensslFormat[] = "[%s(%d):](%s -- %s)\t\t--Failed:(0x%08x) [Reason:%s] Openssl %s\n";

// OpenSSL's error texts are at most 256 bytes with the terminator.
constexpr size_t kOpensslErrorTextSize = 256;

}  // namespace

void FormatTraceLineOk(char* buf, const char* source, int line, const char* routine, const char* step) {
    // Clearing the buffer and giving _snprintf one byte less keeps the last byte zero, since
    // _snprintf writes no terminator when it truncates.
    memset(buf, 0, kTraceLineBufferSize);
    _snprintf(buf, kTraceLineBufferSize - 1, kOkFormat, source, line, routine, step);
}

void FormatTraceLineFailed(char* buf,
                           const char* source,
                           int line,
                           const char* routine,
                           const char* step,
                           HRESULT code,
                           const char* reason,
                           const char* opensslText) {
    memset(buf, 0, kTraceLineBufferSize);
    if (opensslText) {
        // Casting to unsigned prints a negative code in hexadecimal; for example, -1 prints as
        // 0xffffffff.
        _snprintf(buf, kTraceLineBufferSize - 1, kFailedOpensslFormat, source, line, routine, step, (unsigned)code,
                  reason, opensslText);
    } else {
        _snprintf(buf, kTraceLineBufferSize - 1, kFailedFormat, source, line, routine, step, (unsigned)code, reason);
    }
}

void PopOpensslErrorText(char* buf, size_t bufSize) {
    // ERR_get_error returns 0 when the queue is empty, and the text written is then the one for
    // code 0.
    unsigned long err = ERR_get_error();
    ERR_error_string_n(err, buf, bufSize);
    ERR_clear_error();
}

void BeginOpensslSteps() {
    ERR_clear_error();
}

void TraceLineOk(const char* source, int line, const char* routine, const char* step) {
    // Formatting costs more than the test, and the line goes nowhere else.
    if (!IsTraceEnabled(TRACE_FLAG_INFO)) {
        return;
    }
    char buf[kTraceLineBufferSize];
    FormatTraceLineOk(buf, source, line, routine, step);
    TraceStepOk(buf);
}

void TraceLineFailed(const char* source,
                     int line,
                     const char* routine,
                     const char* step,
                     HRESULT code,
                     const char* reason) {
    // Failed lines are gated by the critical flag rather than the info flag, so they can still be
    // traced while OK lines are off.
    if (!IsTraceEnabled(TRACE_FLAG_CRITICAL)) {
        return;
    }
    char buf[kTraceLineBufferSize];
    FormatTraceLineFailed(buf, source, line, routine, step, code, reason, nullptr);
    TraceStepFailed(buf);
}

void TraceLineFailedOpenssl(const char* source,
                            int line,
                            const char* routine,
                            const char* step,
                            HRESULT code,
                            const char* reason) {
    char err[kOpensslErrorTextSize];
    // After this call err holds a terminated text, even when the queue was empty.
    PopOpensslErrorText(err, sizeof(err));
    if (!IsTraceEnabled(TRACE_FLAG_CRITICAL)) {
        return;
    }
    char buf[kTraceLineBufferSize];
    FormatTraceLineFailed(buf, source, line, routine, step, code, reason, err);
    TraceStepFailed(buf);
}
