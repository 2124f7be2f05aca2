// The step lines of the 8-bit signing libraries (DER engine, PKCS#7 and
// timestamp builders, certificate, digest and SM2 routines, SKF and seal
// code). Every step of a routine that can fail reports one line: an OK line
// when it completed, a Failed line when it did not, sent as information
// (TraceStepOk) or as a critical event (TraceStepFailed).
//
//   OK       "[source(line)]:(routine -- step)\t\t--OK\n"
//   Failed   "[source(line):](routine -- step)\t\t--Failed:(0x%08x) [Reason:reason]\n"
//   OpenSSL  the Failed line with " Openssl <text>" before the newline, the
//            text of the oldest error in the thread's OpenSSL error queue
//
// The colon sits after the bracket in OK lines and inside it in Failed lines;
// readers of old traces rely on both. A line is cut to 511 bytes.
//
// The source is the name of the library file that holds the routine, the
// reason the text of the condition that failed as the code writes it ("NULL
// == pX509Cert"), "NORV_OK != nResult" when a called routine failed, "true"
// when the failure has no condition of its own. The OpenSSL variant removes
// the error it prints from the queue whether or not tracing is on, so the next
// OpenSSL line of the thread reports the next error either way.
#pragma once

#include "signlib/ErrorCodes.h"

#include <cstddef>

// Size of the buffer a line is formatted into, terminator included.
constexpr size_t kTraceLineBufferSize = 512;

void TraceLineOk(const char* source, int line, const char* routine, const char* step);
void TraceLineFailed(const char* source,
                     int line,
                     const char* routine,
                     const char* step,
                     HRESULT code,
                     const char* reason);
void TraceLineFailedOpenssl(const char* source,
                            int line,
                            const char* routine,
                            const char* step,
                            HRESULT code,
                            const char* reason);

// The same lines written into `buf` (kTraceLineBufferSize bytes, cleared
// first, at most 511 characters) instead of being sent. `opensslText` is the
// error text of the OpenSSL variant, null for a plain Failed line.
void FormatTraceLineOk(char* buf, const char* source, int line, const char* routine, const char* step);
void FormatTraceLineFailed(char* buf,
                           const char* source,
                           int line,
                           const char* routine,
                           const char* step,
                           HRESULT code,
                           const char* reason,
                           const char* opensslText);

// Takes the oldest error off the thread's OpenSSL error queue and writes its
// text into buf (bufSize bytes, terminated). The rest of the queue came with
// the same failure and is dropped too: left there, it would become the text
// of the next, unrelated Failed line.
void PopOpensslErrorText(char* buf, size_t bufSize);

// At the start of a routine that writes Openssl lines: the queue then holds
// only what the routine's own steps leave, so the error a Failed line names
// is the routine's own and not one an earlier call left behind.
void BeginOpensslSteps();

// Helpers for the routines. A file defines its source name once:
//   static const char kTraceSource[] = "ASN1EngineEx";
// and the macros fill in the line and the routine (__func__).
#define NORV_TRACE_OK(step) TraceLineOk(kTraceSource, __LINE__, __func__, (step))
#define NORV_TRACE_FAILED(step, code, reason) \
    TraceLineFailed(kTraceSource, __LINE__, __func__, (step), (code), (reason))
#define NORV_TRACE_FAILED_OPENSSL(step, code, reason) \
    TraceLineFailedOpenssl(kTraceSource, __LINE__, __func__, (step), (code), (reason))

// One checked step: when `failed` holds, a Failed line whose reason is the
// condition's own text and `return code;`, else an OK line. Whatever the
// routine holds must be owned by locals that release it on return.
#define NORV_CHECK_STEP(failed, step, code)             \
    do {                                                \
        if (failed) {                                   \
            NORV_TRACE_FAILED((step), (code), #failed); \
            return (code);                              \
        }                                               \
        NORV_TRACE_OK(step);                            \
    } while (0)

// The same for a step that called OpenSSL: the Failed line carries the
// oldest queued OpenSSL error.
#define NORV_CHECK_STEP_OPENSSL(failed, step, code)             \
    do {                                                        \
        if (failed) {                                           \
            NORV_TRACE_FAILED_OPENSSL((step), (code), #failed); \
            return (code);                                      \
        }                                                       \
        NORV_TRACE_OK(step);                                    \
    } while (0)
