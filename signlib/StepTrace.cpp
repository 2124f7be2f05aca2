/*
 * Formats wide step lines into a 512-character stack buffer for TraceResultMessage, and does no
 * formatting at all when the line's trace level is off.
 */
#include "signlib/StepTrace.h"

#include "base/Log.h"
#include "win/crt.h"

void TraceStepDoneW(const wchar_t* routine, const wchar_t* step) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO))
        return;
    wchar_t line[512];
    _snwprintf(line, 512, L"%ws - %ws", routine, step);
    line[511] = 0;
    TraceResultMessage(S_OK, line);
}

void TraceStepFailedW(const wchar_t* source,
                      int line,
                      const wchar_t* routine,
                      const wchar_t* step,
                      const wchar_t* reason,
                      HRESULT code) {
    // Negative HRESULTs go out at error level, while zero and positive codes, S_OK included, go
    // out at information level.
    if (!IsTraceEnabled(code < 0 ? TRACE_FLAG_ERROR : TRACE_FLAG_INFO))
        return;
    wchar_t text[512];
    _snwprintf(text, 512, L"[%ws(%d):] %ws - %ws [Reason:%ws]", source, line, routine, step, reason);
    text[511] = 0;
    TraceResultMessage(code, text);
}
