// How the certificate utility reports its steps: the wide failure line
// "[source(line):] routine - step [Reason:reason]" as an error event, and
// "routine - step" for completed steps as information.
#pragma once

#include "base/Log.h"
#include "signlib/ErrorCodes.h"
#include "signlib/StepTrace.h"
#include "win/crt.h"
#include "win/kernel.h"

inline void CertTraceFailed(int line,
                            const wchar_t* routine,
                            const wchar_t* step,
                            const wchar_t* reason,
                            HRESULT code) {
    TraceStepFailedW(L"CertificateUtility", line, routine, step, reason, code);
}

inline void CertTraceOk(const wchar_t* routine, const wchar_t* step) {
    TraceStepDoneW(routine, step);
}

// Inside a routine that opened `TraceHelper trace(L"Name");`.
#define CU_FAILED(step, reason, code) CertTraceFailed(__LINE__, trace.functionName, (step), (reason), (code))
#define CU_OK(step) CertTraceOk(trace.functionName, (step))

inline HRESULT LastErrorResult() {
    HRESULT hr = ResultFromLastError(GetLastError());
    return hr == 0 ? (HRESULT)0x80004005 : hr;
}
