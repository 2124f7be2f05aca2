// Seal records on USB keys: a seal is a PKCS#11 data object whose value is
// a seal record — the seal image (GIF or PNG), four length-prefixed texts
// (holder, organisation, description, subject name of the signing
// certificate) and, in PNG records, two dates. Every length is an unsigned
// 32-bit little-endian byte count and is checked against the bytes left.
// Texts of GIF records are in code page 936, those of PNG records UTF-8.
#pragma once

#include "win/types.h"

#include <cstddef>

namespace Gdiplus {
class Image;
}

typedef double DATE;

constexpr DWORD SEAL_VERSION_GIF = 0x10000;
constexpr DWORD SEAL_VERSION_PNG = 0x10001;
constexpr int kMaxSealInfoCount = 5;

enum {
    IMAGETYPE_UNKNOWN = 0,
    IMAGETYPE_GIF = 1,
    IMAGETYPE_PNG = 2,
};

// One parsed seal. Texts are zero-terminated UTF-8; every buffer is owned
// (malloc'ed) and freed by CleanupSealInfo. The length members hold the
// record's byte counts, not the lengths of the converted texts.
struct SealInfo {
    DWORD dwVersion;
    DWORD dwImageDataSize;
    BYTE* lpImageData;
    DWORD dwUserLength;
    char* lpUser;
    DWORD dwOrganizationLength;
    char* lpOrganization;
    DWORD dwDescriptionLength;
    char* lpDescription;
    DWORD dwCertSubjectDNLength;
    char* lpCertSubjectDN;
    DWORD dwReservedLength;
    BYTE* lpReserved;
    DATE dateFirst;
    DATE dateSecond;
};

// Logs in to the first token of the module with the PIN, parses up to five
// of its data objects (optionally only those with the label) into
// pstSealInfo[0..4], logs out. 0xA0071607 when no object is a seal record.
HRESULT GetAllSealInfo(SealInfo* pstSealInfo,
                       const char* lpPin,
                       DWORD hModuleHandle,
                       const char* label,
                       int* pnSealInfoCount);
// Fills the record only when the whole record parsed.
HRESULT ParseSealData(SealInfo* pstSealInfo, const BYTE* lpSealData, DWORD dwSealDataSize);
void CleanupSealInfo(SealInfo* pstSealInfo);
int GetImageType(const BYTE* image, size_t size);
// The seal image as a GDI+ image the caller deletes. Bytes GDI+ cannot
// decode still give an image whose last status reports the failure (the
// result is then S_OK); no data is E_INVALIDARG, no image object E_POINTER.
HRESULT LoadImageFromData(const BYTE* pImageData, DWORD dwImageDataSize, Gdiplus::Image** ppImage);
// Code page 936 text to a new zero-terminated UTF-8 buffer (malloc'ed).
HRESULT LocalCharSetToUTF8(const char* text, char** utf8);
// Puts one blank after every comma; returns a new malloc'ed text.
char* AddWhileSpaceDelimiter(const char* text);
