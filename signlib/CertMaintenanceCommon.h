// Helpers shared by the two halves of the certificate-maintenance run:
// the wide step lines, subjects and thumbprints as text, and UTF-8.
#pragma once

#include "crypt/wincrypt.h"
#include "win/types.h"

#include <string>
#include <vector>

namespace certmaint {

// CertTraceFailed of the certificate utility always names its own source; these name the maintenance unit.
// "[source(line):] routine - step [Reason:reason]", traced with the code,
// which also becomes the thread's last error.
void TraceFailed(const wchar_t* source,
                 int line,
                 const wchar_t* routine,
                 const wchar_t* step,
                 HRESULT code,
                 const wchar_t* reason);
// "routine - step", traced as information.
void TraceDone(const wchar_t* routine, const wchar_t* step);
// Any other informational text, printf-style with the runtime's conventions.
void TraceInfo(const wchar_t* fmt, ...);

// The subject in X.500 form, most specific part first, values unquoted
// ("CN=x, O=y, C=CN"), as GetCertSubject gives it; empty when it cannot.
std::wstring SubjectText(PCCERT_CONTEXT cert);

// Whether `text` contains `piece`, ignoring case.
bool ContainsNoCase(const std::wstring& text, const std::wstring& piece);
// Whether the text is exactly 40 hexadecimal digits.
bool IsThumbprintText(const std::wstring& text);
// The certificate's SHA-1 as 40 upper-case hexadecimal digits.
std::wstring Sha1Text(const BYTE* der, size_t size);

// UTF-8 to UTF-16 (here WCHAR), taken up to the first NUL or `size` bytes.
// UTF8ToUTF16 would write the whole text to the debug log, which this run keeps for its result lines.
std::wstring FromUtf8(const char* text, size_t size);

}  // namespace certmaint

// One failed step of a routine of this file: traces it and returns the code.
#define CERTMAINT_FAIL(step, code, reason)                                                           \
    do {                                                                                             \
        HRESULT certmaintCode_ = (code);                                                             \
        certmaint::TraceFailed(kTraceSourceW, __LINE__, kRoutine, (step), certmaintCode_, (reason)); \
        return certmaintCode_;                                                                       \
    } while (0)
