// Helpers shared by the two halves of the certificate-maintenance run:
// the wide step lines, names and serial numbers as text, Base64 and UTF-8.
#pragma once

#include "crypt/wincrypt.h"
#include "win/types.h"

#include <string>
#include <vector>

namespace certmaint {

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

// The thread's last error as a result code.
HRESULT LastErrorResult();

// The name in X.500 form, most specific part first, values unquoted
// ("CN=x, O=y, C=CN"): the form the removal lists are written in.
std::wstring NameText(const CERT_NAME_BLOB* name);
std::wstring SubjectText(PCCERT_CONTEXT cert);

// Whether `text` contains `piece`, ignoring case.
bool ContainsNoCase(const std::wstring& text, const std::wstring& piece);
// Splits at every "#".
std::vector<std::wstring> SplitPieces(const wchar_t* text);

// Hexadecimal text, most significant byte first, as the bytes CryptoAPI
// keeps a serial number in (least significant first). False for an odd
// length or a character that is not a hexadecimal digit.
bool SerialTextToBytes(const wchar_t* text, std::vector<BYTE>* bytes);
// Whether the text is exactly 40 hexadecimal digits.
bool IsThumbprintText(const std::wstring& text);
// The certificate's SHA-1 as 40 upper-case hexadecimal digits.
std::wstring Sha1Text(const BYTE* der, size_t size);

// UTF-16 text (here WCHAR) to UTF-8 and back; a text is taken up to its
// first NUL.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const char* text, size_t size);
// Base64 with the tolerant reading of the program's decoder: characters
// outside the alphabet ("=" among them) are skipped, a NUL where a group
// would begin ends the text, a final group of two or three characters gives
// one or two bytes. False when the text is empty.
bool DecodeBase64(const std::string& text, std::vector<BYTE>* out);

}  // namespace certmaint

// One failed step of a routine of this file: traces it and returns the code.
#define CERTMAINT_FAIL(step, code, reason)                                                           \
    do {                                                                                             \
        HRESULT certmaintCode_ = (code);                                                             \
        certmaint::TraceFailed(kTraceSourceW, __LINE__, kRoutine, (step), certmaintCode_, (reason)); \
        return certmaintCode_;                                                                       \
    } while (0)
