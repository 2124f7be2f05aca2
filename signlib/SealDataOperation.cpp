/*
 * Turns seal records stored as PKCS#11 data objects on a token into SealInfo structures, and seal
 * images into GDI+ images. GetAllSealInfo connects with the PIN, enumerates the data objects and
 * passes each value to ParseSealData. ParseSealData walks the record with a bounds-checked cursor
 * and copies the image and four texts into malloc'ed buffers held by a local Parsed. It hands them
 * to the caller's SealInfo only after every step succeeded. GIF records have their texts converted
 * from code page 936 to UTF-8 through LocalCharSetToUTF8, and PNG records also carry two dates.
 * CleanupSealInfo frees what a parse handed over, and LoadImageFromData decodes image bytes.
 */
#include "signlib/SealDataOperation.h"

#include "base/ComStream.h"
#include "base/Log.h"
#include "signlib/ErrorCodes.h"
#include "signlib/PKCS11Kernel.h"
#include "signlib/StepTrace.h"
#include "win/codepage.h"
#include "win/gdiplus.h"
#include "win/crt.h"
#include "win/kernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static const wchar_t kStepSource[] = L"SealDataOperation";

namespace {

constexpr HRESULT kInvalidArg = (HRESULT)0x80070057;
constexpr HRESULT kBadFormat = (HRESULT)0x8007000B;
constexpr HRESULT kUnsupportedType = (HRESULT)0x8007065E;
constexpr HRESULT kOutOfMemory = (HRESULT)0x8007000E;

// Maps the thread's last Win32 error to an HRESULT; when the last error is zero it falls back to
// E_FAIL, so a failed call never yields a success code.
HRESULT LastErrorResult() {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// Assembles four bytes least significant first, whatever the host byte order; bytes 10 00 00 00
// give 16. The caller must already have checked that four bytes remain.
DWORD ReadU32(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

DATE ReadDate(const BYTE* p) {
    DATE d;
    static_assert(sizeof d == 8);
    memcpy(&d, p, 8);  // little-endian IEEE 754, as the platform stores doubles
    return d;
}

// Allocates one byte more than n for the terminator, so a zero-length text becomes an empty
// string; null when allocation fails.
char* CopyText(const BYTE* p, DWORD n) {
    char* s = (char*)malloc((size_t)n + 1);
    if (s) {
        memcpy(s, p, n);
        s[n] = 0;
    }
    return s;
}

// The buffers of a record being parsed, freed unless handed over.
struct Parsed {
    BYTE* image = nullptr;
    char* texts[4] = {};
    // Runs on every early return of ParseSealData, freeing the image and whatever texts were read
    // so far; free(nullptr) does nothing, so slots not yet filled are harmless.
    ~Parsed() {
        free(image);
        for (char* t : texts)
            free(t);
    }
};

}  // namespace

// Checks the magic bytes, "GIF" at offset 0 or "PNG" at offset 1 (the PNG signature has one byte
// before those letters), so it needs at least 3 or 4 bytes; a null image, a short image or
// anything else is IMAGETYPE_UNKNOWN.
int GetImageType(const BYTE* image, size_t size) {
    if (image && size >= 3 && memcmp(image, "GIF", 3) == 0)
        return IMAGETYPE_GIF;
    if (image && size >= 4 && memcmp(image + 1, "PNG", 3) == 0)
        return IMAGETYPE_PNG;
    return IMAGETYPE_UNKNOWN;
}

// Converts through UTF-16 in two passes, each Win32 call made first without a buffer to learn the
// size; length -1 makes every count include the terminator. *utf8 is reset before any work so a
// failure leaves no stale pointer.
HRESULT LocalCharSetToUTF8(const char* text, char** utf8) {
    TraceHelper trace(L"LocalCharSetToUTF8");
    STEP_CHECK(!text || !utf8, L"Check parameter", kInvalidArg);
    *utf8 = nullptr;
    // An empty input still yields a one-byte empty buffer that the caller must free.
    if (!*text) {
        *utf8 = (char*)calloc(1, 1);
        STEP_CHECK(!*utf8, L"New buffer", kOutOfMemory);
        return NORV_OK;
    }
    int nUnicodeLen = MultiByteToWideChar(936, 0, text, -1, nullptr, 0);
    STEP_CHECK(nUnicodeLen == 0, L"MultiByteToWideChar", LastErrorResult());
    std::vector<wchar_t> wide((size_t)nUnicodeLen);
    nUnicodeLen = MultiByteToWideChar(936, 0, text, -1, wide.data(), nUnicodeLen);
    STEP_CHECK(nUnicodeLen == 0, L"MultiByteToWideChar", LastErrorResult());
    int nAsciiLen = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    STEP_CHECK(nAsciiLen == 0, L"WideCharToMultiByte", LastErrorResult());
    // nAsciiLen already counts the terminator; the extra zeroed byte keeps the buffer terminated
    // whatever the second call writes.
    char* out = (char*)calloc((size_t)nAsciiLen + 1, 1);
    STEP_CHECK(!out, L"New buffer", kOutOfMemory);
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, out, nAsciiLen, nullptr, nullptr) == 0) {
        free(out);
        STEP_FAILED(L"WideCharToMultiByte", L"nAsciiLen == 0", LastErrorResult());
        return LastErrorResult();
    }
    *utf8 = out;
    return NORV_OK;
}

// Sizes the output as length plus comma count plus terminator: "CN=a,O=b" (8 chars, 1 comma)
// becomes "CN=a, O=b" in a 10-byte buffer. A blank already after a comma is kept, so ", " becomes
// two blanks. Null input or a failed allocation gives null.
char* AddWhileSpaceDelimiter(const char* text) {
    if (!text)
        return nullptr;
    size_t commas = 0, n = strlen(text);
    for (size_t i = 0; i < n; i++)
        commas += text[i] == ',';
    char* out = (char*)malloc(n + commas + 1);
    if (!out)
        return nullptr;
    char* w = out;
    for (size_t i = 0; i < n; i++) {
        *w++ = text[i];
        if (text[i] == ',')
            *w++ = ' ';
    }
    *w = 0;
    return out;
}

// Reads, in order, the image length and image, four length-prefixed texts, then for PNG two 8-byte
// dates; each advance of lpCursorPtr is checked against left() first, so the cursor never passes
// the end.
HRESULT ParseSealData(SealInfo* pstSealInfo, const BYTE* lpSealData, DWORD dwSealDataSize) {
    TraceHelper trace(L"ParseSealData");
    STEP_CHECK(!lpSealData || !pstSealInfo || dwSealDataSize == 0, L"Check parameter", kInvalidArg);
    const BYTE* lpCursorPtr = lpSealData;
    // Bytes remaining after the cursor; it cannot wrap because the cursor only moves by amounts
    // already checked against it.
    auto left = [&]() { return (DWORD)(dwSealDataSize - (DWORD)(lpCursorPtr - lpSealData)); };

    STEP_CHECK(dwSealDataSize < sizeof(DWORD), L"Check image size", kBadFormat);
    DWORD dwImageDataSize = ReadU32(lpCursorPtr);
    lpCursorPtr += 4;
    STEP_CHECK(left() < dwImageDataSize, L"Check image size", kBadFormat);
    // The image type chooses the record format (GIF texts converted, PNG dates read); an image of
    // neither kind rejects the whole record.
    int dwImageType = GetImageType(lpCursorPtr, dwImageDataSize);
    STEP_CHECK(dwImageType == IMAGETYPE_UNKNOWN, L"GetImageType", kUnsupportedType);
    Parsed parsed;
    parsed.image = (BYTE*)malloc(dwImageDataSize ? dwImageDataSize : 1);
    STEP_CHECK(!parsed.image, L"New buffer", kOutOfMemory);
    memcpy(parsed.image, lpCursorPtr, dwImageDataSize);
    lpCursorPtr += dwImageDataSize;

    static const wchar_t* const kSteps[4] = {L"LocalCharSetToUTF8 - User", L"LocalCharSetToUTF8 - Organization",
                                             L"LocalCharSetToUTF8 - Description",
                                             L"LocalCharSetToUTF8 - Certificate subject"};
    DWORD lengths[4] = {};
    for (int i = 0; i < 4; i++) {
        STEP_CHECK(left() < sizeof(DWORD), L"Check text length", kBadFormat);
        DWORD length = ReadU32(lpCursorPtr);
        lpCursorPtr += 4;
        STEP_CHECK(left() < length, L"Check text length", kBadFormat);
        char* text = CopyText(lpCursorPtr, length);
        STEP_CHECK(!text, L"New buffer", kOutOfMemory);
        lpCursorPtr += length;
        // Only GIF texts are converted to UTF-8; PNG texts are kept byte for byte.
        if (dwImageType == IMAGETYPE_GIF) {
            // Only the certificate subject, the fourth text, gets blanks after its commas, and its
            // stored length becomes that of the spaced text, e.g. 8 becomes 9 for one comma.
            if (i == 3) {
                char* spaced = AddWhileSpaceDelimiter(text);
                free(text);
                STEP_CHECK(!spaced, L"New buffer", kOutOfMemory);
                text = spaced;
                length = (DWORD)strlen(spaced);
            }
            char* utf8 = nullptr;
            HRESULT hResult = LocalCharSetToUTF8(text, &utf8);
            free(text);
            STEP_CHECK(FAILED(hResult), kSteps[i], hResult);
            text = utf8;
        }
        parsed.texts[i] = text;
        lengths[i] = length;
    }
    // After the texts at least four more bytes must remain for either image type; PNG records then
    // need 16 bytes for the dates, while GIF records keep both dates 0.
    STEP_CHECK(left() < sizeof(DWORD), L"Check record end", kBadFormat);
    DATE first = 0, second = 0;
    if (dwImageType == IMAGETYPE_PNG) {
        STEP_CHECK(left() < 2 * sizeof(DATE), L"Check dates", kBadFormat);
        first = ReadDate(lpCursorPtr);
        second = ReadDate(lpCursorPtr + 8);
    }
    if (IsTraceEnabled(TRACE_FLAG_INFO)) {
        LogF("Seal: user \"%s\", organization \"%s\", description \"%s\", subject \"%s\", dates %f %f", parsed.texts[0],
             parsed.texts[1], parsed.texts[2], parsed.texts[3], first, second);
    }

    // Ownership moves to the caller only here, after every step succeeded, so a failing record
    // leaves *pstSealInfo untouched.
    pstSealInfo->dwVersion = dwImageType == IMAGETYPE_GIF ? SEAL_VERSION_GIF : SEAL_VERSION_PNG;
    pstSealInfo->dwImageDataSize = dwImageDataSize;
    pstSealInfo->lpImageData = parsed.image;
    pstSealInfo->dwUserLength = lengths[0];
    pstSealInfo->lpUser = parsed.texts[0];
    pstSealInfo->dwOrganizationLength = lengths[1];
    pstSealInfo->lpOrganization = parsed.texts[1];
    pstSealInfo->dwDescriptionLength = lengths[2];
    pstSealInfo->lpDescription = parsed.texts[2];
    pstSealInfo->dwCertSubjectDNLength = lengths[3];
    pstSealInfo->lpCertSubjectDN = parsed.texts[3];
    pstSealInfo->dateFirst = first;
    pstSealInfo->dateSecond = second;
    // Cleared so the Parsed destructor does not free buffers that pstSealInfo now owns.
    parsed.image = nullptr;
    for (char*& t : parsed.texts)
        t = nullptr;
    STEP_DONE(L"Fill seal info");
    return NORV_OK;
}

// Frees every owned buffer and nulls the pointers, so a second call or a call on a zeroed SealInfo
// frees nothing; the length members keep their values.
void CleanupSealInfo(SealInfo* pstSealInfo) {
    if (!pstSealInfo)
        return;
    free(pstSealInfo->lpImageData);
    free(pstSealInfo->lpUser);
    free(pstSealInfo->lpOrganization);
    free(pstSealInfo->lpDescription);
    free(pstSealInfo->lpCertSubjectDN);
    free(pstSealInfo->lpReserved);
    pstSealInfo->lpImageData = nullptr;
    pstSealInfo->lpUser = nullptr;
    pstSealInfo->lpOrganization = nullptr;
    pstSealInfo->lpDescription = nullptr;
    pstSealInfo->lpCertSubjectDN = nullptr;
    pstSealInfo->lpReserved = nullptr;
    pstSealInfo->dwVersion = 0;
    pstSealInfo->dateFirst = 0;
    pstSealInfo->dateSecond = 0;
}

HRESULT GetAllSealInfo(SealInfo* pstSealInfo,
                       const char* lpPin,
                       DWORD hModuleHandle,
                       const char* label,
                       int* pnSealInfoCount) {
    TraceHelper trace(L"GetAllSealInfo");
    // A zero module handle, null PIN or null count is rejected before the array is touched.
    STEP_CHECK(!pstSealInfo || hModuleHandle == 0 || lpPin == NULL || NULL == pnSealInfoCount, L"Check parameter",
               kInvalidArg);
    // The array is output only: slots a failed record leaves are cleaned, so
    // they must hold nothing to free.
    memset(pstSealInfo, 0, sizeof(SealInfo) * kMaxSealInfoCount);
    CK_SESSION_HANDLE session = 0;
    HRESULT hResult = CkConnect(&session, hModuleHandle, lpPin);
    STEP_CHECK(FAILED(hResult), L"CkConnect (Kernel)", hResult);
    std::vector<CkObject> objects;
    hResult = CkEnumerateDataObjects(label, session, &objects);
    int n = 0;
    // An enumeration failure is returned after the cleanup below, and *pnSealInfoCount is then
    // left as it was.
    if (FAILED(hResult)) {
        STEP_FAILED(L"CkEnumerateAllObjects (Kernel)", L"FAILED(hResult)", hResult);
    } else {
        STEP_DONE(L"CkEnumerateAllObjects (Kernel)");
        for (CkObject& object : objects) {
            // At most kMaxSealInfoCount seals are kept; further objects are ignored.
            if (n == kMaxSealInfoCount)
                break;
            // Objects with no attribute at kDataObjectValueIndex, an empty value, or a value
            // longer than a DWORD can count are skipped without error.
            if (object.attributes.size() <= kDataObjectValueIndex)
                continue;
            const CK_ATTRIBUTE& value = object.attributes[kDataObjectValueIndex];
            if (!value.pValue || value.ulValueLen == 0 || value.ulValueLen > 0xFFFFFFFFul)
                continue;
            // Only a successful parse advances n, so a failed object's slot is cleaned and reused
            // by the next object and the seals stay packed at the start of the array.
            if (SUCCEEDED(ParseSealData(&pstSealInfo[n], (const BYTE*)value.pValue, (DWORD)value.ulValueLen)))
                n++;
            else
                CleanupSealInfo(&pstSealInfo[n]);
        }
        // Finding no seal is an error even when enumeration worked; the count is written only when
        // at least one seal parsed.
        if (n == 0) {
            hResult = NORV_E_SEAL_NOT_FOUND;
            STEP_FAILED(L"Check seals", L"uObjectCount == 0", hResult);
        } else {
            *pnSealInfoCount = n;
            hResult = NORV_OK;
        }
    }
    // Objects and session are released on both the success and the failure path.
    CkCleanupObjects(&objects);
    CkDisconnect(session);
    return hResult;
}

// A null ppImage is rejected before anything is written; otherwise *ppImage stays null on every
// failure.
HRESULT LoadImageFromData(const BYTE* pImageData, DWORD dwImageDataSize, Gdiplus::Image** ppImage) {
    if (!ppImage) {
        return E_INVALIDARG;
    }
    *ppImage = nullptr;
    if (!pImageData || dwImageDataSize == 0) {
        return E_INVALIDARG;
    }
    // The stream holds its own copy of the bytes; the image keeps the
    // stream for as long as it needs it.
    IStream* stream = nullptr;
    // A null HGLOBAL with TRUE makes the stream allocate its own memory and free it on its final
    // release.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr) || !stream) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    ULONG written = 0;
    LARGE_INTEGER start = {};
    hr = stream->Write(pImageData, dwImageDataSize, &written);
    // A short write that reports no error counts as out of memory; after a full write the stream
    // is rewound because the decoder reads from the current position.
    if (SUCCEEDED(hr) && written == dwImageDataSize) {
        hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    } else if (SUCCEEDED(hr)) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        stream->Release();
        return hr;
    }
    Gdiplus::Image* image = Gdiplus::Bitmap::FromStream(stream);
    stream->Release();
    if (!image) {
        return E_POINTER;
    }
    *ppImage = image;
    return S_OK;
}
