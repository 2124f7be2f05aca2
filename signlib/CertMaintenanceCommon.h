// Helpers shared by the two halves of the certificate-maintenance run:
// informational lines, the store closer, subjects and thumbprints as text,
// and UTF-8.
#pragma once

#include "crypt/wincrypt.h"
#include "signlib/StepTrace.h"
#include "win/kernel.h"
#include "win/types.h"

#include <string>
#include <vector>

namespace certmaint {

// The routines' step lines are those of signlib/StepTrace.h; any other
// informational text goes through this, printf-style with the runtime's conventions.
void TraceInfo(const wchar_t* fmt, ...);

// The subject in X.500 form, most specific part first, values unquoted
// ("CN=x, O=y, C=CN"), as GetCertSubject gives it; empty when it cannot.
std::wstring SubjectText(PCCERT_CONTEXT cert);

// Closes the store it holds when it goes.
class StoreCloser {
  public:
    explicit StoreCloser(HCERTSTORE s) : store(s) {}
    StoreCloser(const StoreCloser&) = delete;
    StoreCloser& operator=(const StoreCloser&) = delete;
    ~StoreCloser() {
        if (store) {
            CertCloseStore(store, 0);
        }
    }
    HCERTSTORE store;
};

// Whether the text is exactly 40 hexadecimal digits.
bool IsThumbprintText(const std::wstring& text);
// The certificate's SHA-1 as 40 upper-case hexadecimal digits.
std::wstring Sha1Text(const BYTE* der, size_t size);

// UTF-8 to UTF-16 (here WCHAR), taken up to the first NUL or `size` bytes.
// UTF8ToUTF16 would write the whole text to the debug log, which this run keeps for its result lines.
std::wstring FromUtf8(const char* text, size_t size);

}  // namespace certmaint

// One failed step of a routine of this file: traces it, makes the code the
// thread's last error and returns it.
#define CERTMAINT_FAIL(step, code, reason)                                                     \
    do {                                                                                       \
        HRESULT certmaintCode_ = (code);                                                       \
        TraceStepFailedW(kTraceSourceW, __LINE__, kRoutine, (step), (reason), certmaintCode_); \
        SetLastError((DWORD)certmaintCode_);                                                   \
        return certmaintCode_;                                                                 \
    } while (0)
