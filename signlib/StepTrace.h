// The wide step lines of the key-device code (PKCS#11 kernel, seal records,
// module signature check), the certificate utility and the certificate
// maintenance run: "%ws - %ws" (routine, completed step) as
// information and "[%ws(%d):] %ws - %ws [Reason:%ws]" (source, line,
// routine, failed step, failed condition) as an error, each with its result
// code. Never pass a secret as any of these texts.
#pragma once

#include "win/types.h"

void TraceStepDoneW(const wchar_t* routine, const wchar_t* step);
void TraceStepFailedW(const wchar_t* source,
                      int line,
                      const wchar_t* routine,
                      const wchar_t* step,
                      const wchar_t* reason,
                      HRESULT code);

// A file defines its source name once (static const wchar_t kStepSource[] =
// L"PKCS11Kernel";) and each routine its name in a TraceHelper called
// `trace`, so the macros fill in the rest.
#define STEP_DONE(step) TraceStepDoneW(trace.functionName, (step))
#define STEP_FAILED(step, reason, code) \
    TraceStepFailedW(kStepSource, __LINE__, trace.functionName, (step), (reason), (code))
// Checks one step: on `failed`, traces the condition's text and returns code.
#define STEP_CHECK(failed, step, code)                \
    do {                                              \
        if (failed) {                                 \
            STEP_FAILED((step), L## #failed, (code)); \
            return (code);                            \
        }                                             \
        STEP_DONE(step);                              \
    } while (0)
