// The certificate utility: the certificate handle and its PIN cache, the
// conversions between CryptoAPI, OpenSSL and text, the certificate queries,
// and the search for the signing certificate in the personal store and in
// key-provider containers.
//
// Results are 0 or a negative code (signlib/ErrorCodes.h); the code of the
// thread's last error is ResultFromLastError(GetLastError()). Every buffer,
// text, context and store returned through an output belongs to the caller:
// texts and byte buffers are released with delete[].
//
// PINs: no routine here traces a PIN, and every buffer that held one is
// cleansed before it is released.
#pragma once

#include "crypt/wincrypt.h"
#include "crypt/x509_conv.h"
#include "signlib/ErrorCodes.h"
#include "win/message.h"
#include "win/module.h"
#include "win/time.h"

#include <openssl/x509.h>

#include <string>
#include <vector>

// ---- the certificate handle (one signing certificate and its PIN) ----------

enum CertHandleType : int32_t {
    CERT_HANDLE_NONE = 0,
    CERT_HANDLE_REGISTERED = 1,    // a store context; CryptoAPI finds the key
    CERT_HANDLE_UNREGISTERED = 2,  // an UNREGISTERED_CERT_CONTEXT
    CERT_HANDLE_SM2_SOFT = 3,      // an SM2SoftCert (nothing creates one yet)
    CERT_HANDLE_SKF = 4,           // an SKFCertEx (nothing creates one yet)
};

constexpr size_t kCertNameUnits = 260;

// A certificate read out of a key-provider container.
struct UNREGISTERED_CERT_CONTEXT {
    WCHAR wszProvName[kCertNameUnits];
    WCHAR wszContainerName[kCertNameUnits];
    DWORD dwKeySpec;
    PCCERT_CONTEXT pCertContext;
};
typedef UNREGISTERED_CERT_CONTEXT* PUNREGISTERED_CERT_CONTEXT;

struct SM2SoftCert {
    BYTE* pbyKey;  // new[]
    DWORD cbKey;
    PCCERT_CONTEXT pCertContext;
};

struct SKFCertEx {
    void* pSkfCert;
    void (*pfnReleaseSkfCert)(void* skfCert);  // releases pSkfCert
    PCCERT_CONTEXT pCertContext;
};

struct CertHandle {
    int32_t Type;
    void* pvCertObject;
    BYTE* pbyMaskedPin;  // malloc'ed, terminated; the first nPinLength bytes masked
    BYTE* pbyPinMask;    // malloc'ed, nPinLength random bytes
    int32_t nPinLength;
    BOOL bClearPinAfterUse;
};

// A zero-filled handle, and its release (CleanupCertHandle, then the record).
CertHandle* NewCertHandle();
void DeleteCertHandle(CertHandle* handle);

void AssignToCertHandle(CertHandle* handle, PCCERT_CONTEXT& certContext);
void AssignToCertHandle(CertHandle* handle, PUNREGISTERED_CERT_CONTEXT& unregistered);
void CleanupCertHandle(CertHandle* handle);
PCCERT_CONTEXT GetCertContextFromHandle(const CertHandle* handle);

// Takes the caller's malloc'ed, terminated PIN (the variable becomes null)
// and keeps it masked with random bytes. When no random mask can be made
// nothing is cached and the caller keeps the buffer.
void CachePin(CertHandle* handle, char*& pin);
// Toggles the mask: the first call gives the plain PIN (in the handle's
// buffer), a second masks it again. Null when no PIN is cached or it is empty.
char* RestorePin(CertHandle* handle);
void ClearPin(CertHandle* handle);

void DeleteSM2SoftCert(SM2SoftCert*& record);
void DeleteSKFCertEx(SKFCertEx*& record);

// Names longer than 259 characters do not fit the record: 0x80070057.
HRESULT CertCreateUnregisteredCertContext(PCCERT_CONTEXT certContext,
                                          LPCWSTR provName,
                                          LPCWSTR containerName,
                                          DWORD keySpec,
                                          PUNREGISTERED_CERT_CONTEXT* out);
HRESULT CertDuplicateUnregisteredCertContext(const UNREGISTERED_CERT_CONTEXT* record, PUNREGISTERED_CERT_CONTEXT* out);
void CertFreeUnregisteredCertContext(PUNREGISTERED_CERT_CONTEXT record);
void RemoveAllUnregisteredCertificates(std::vector<PUNREGISTERED_CERT_CONTEXT>& records);

// ---- store extraction and conversions ---------------------------------------

typedef std::vector<PCCERT_CONTEXT> CertContextSet;

HRESULT ExtractCertificatesFromStore(HCERTSTORE store, CertContextSet& set);
HRESULT ExtractCertificatesFromLocalStore(LPCWSTR storeName, CertContextSet& set);
void FreeCertContextSet(CertContextSet& set);

// X509ToCertContext and X509StackToCertStore: crypt/x509_conv.h.

// UTF-16 texts are WCHAR texts here; lengths exclude the terminator.
HRESULT UTF16ToUTF8(LPCWSTR text, char** out, DWORD* length);
HRESULT UTF8ToUTF16(const char* text, WCHAR** out, DWORD* length);
HRESULT Base64EncodeEx(char** out, const BYTE* data, DWORD size, DWORD* length);
HRESULT Base64DecodeEx(int textLength, const char* text, BYTE** out, DWORD* size);
HRESULT ConvertBinaryDataToString(DWORD size, const BYTE* data, WCHAR** out);
HRESULT ConvertStringToBinaryData(DWORD* size, LPCWSTR text, BYTE** out);
// Reverses the order of the length bytes at buffer in place (CryptoAPI
// gives signatures little-endian).
void SwapByteOrder(BYTE* buffer, DWORD length);
HRESULT GetProviderInfo(DWORD* length, HCRYPTPROV prov, DWORD param, BYTE** out);
// Fills both texts (new[]) for a known hash id; false otherwise.
bool GetAlgorithmIdentifiers(ALG_ID alg, char** signatureAlgOid, char** digestOid);

// ---- queries ---------------------------------------------------------------------

enum : DWORD {
    QUERYID_SUBJECT_FULL = 1,
    QUERYID_SUBJECT_SIMPLE = 2,
    QUERYID_ISSUER = 3,
    QUERYID_SERIALNUMBER = 4,
    QUERYID_PROVIDERNAME = 5,
    QUERYID_TODATE = 6,
    QUERYID_FROMDATE = 7,
    QUERYID_SUBJECTKEYID = 8,
    QUERYID_KEYUSAGE = 9,
    QUERYID_CONTAINERNAME = 10,
    QUERYID_COMMONNAME = 11,
};

HRESULT GetCertCN(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length);
HRESULT GetCertSubject(PCCERT_CONTEXT cert, DWORD strType, WCHAR** out, DWORD* length);
HRESULT GetCertIssuer(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length);
HRESULT GetCertSerialNumber(PCCERT_CONTEXT cert, BYTE** out, DWORD* length);
HRESULT GetCertFromDate(PCCERT_CONTEXT cert, SYSTEMTIME* out, DWORD* length);
HRESULT GetCertToDate(PCCERT_CONTEXT cert, SYSTEMTIME* out, DWORD* length);
HRESULT GetCertKeyUsage(PCCERT_CONTEXT cert, DWORD* out, DWORD* length);
HRESULT GetCertSubjectKeyID(PCCERT_CONTEXT cert, BYTE** out, DWORD* length);
HRESULT GetCertProviderName(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length);
HRESULT GetCertContainerName(PCCERT_CONTEXT cert, WCHAR** out, DWORD* length);

// Dispatches on the query id; `out` points at the getter's output variable
// (WCHAR*, BYTE*, SYSTEMTIME or DWORD).
HRESULT QueryCertContextInfo(PCCERT_CONTEXT cert, DWORD queryId, void* out, DWORD* length);
// A display text by query name (compared without regard to case): SubjectCN,
// SubjectDN, IssuerDN, SerialNumber, ValidFrom, ValidTo, UTCValidFrom,
// UTCValidTo, CSPName, CertAlgorithm, CertContent.
HRESULT GetCertInfo(LPCWSTR queryName, PCCERT_CONTEXT cert, WCHAR** text);
// Whether the signature algorithm OID of the certificate starts with prefix
// (byte comparison over the prefix's length).
bool CertSignatureAlgStartsWith(PCCERT_CONTEXT cert, const char* prefix);
bool IsSM2Cert(const CertHandle* handle);
// Shows the certificate viewer for the certificate, modal to owner: 0 once
// the viewer ran, else the code of the last error.
HRESULT ShowCertificateInfo(HWND owner, PCCERT_CONTEXT cert);

// ---- signing certificate search -------------------------------------------------

struct CertFilter {
    LPCWSTR pwszSubjectNames;  // pieces separated by "#"
    LPCWSTR pwszIssuerNames;   // pieces separated by "#"
    LPCWSTR pwszProvNames;     // names separated by "||"
    LPCWSTR pwszSubjectKeyID;
    LPCWSTR pwszSerialNumber;
    DWORD dwKeyUsage;
    DWORD bRequirePrivateKey;
    LPCSTR pszSignatureAlgOID;
    const FILETIME* pftCheckTime;
};

void ParseFilters(LPCWSTR text, std::vector<std::wstring>& pieces);
void SplitStrings(LPCWSTR text, std::vector<std::wstring>& names);

HRESULT CheckCertSubjectName(PCCERT_CONTEXT cert, const std::vector<std::wstring>& pieces, DWORD strType);
HRESULT CheckCertIssuer(PCCERT_CONTEXT cert, const std::vector<std::wstring>& pieces);
HRESULT CheckCertKeyUsage(PCCERT_CONTEXT cert, DWORD wanted);
HRESULT CheckCertSubjectKeyID(PCCERT_CONTEXT cert, LPCWSTR keyId);
HRESULT CheckCertSerialNumber(PCCERT_CONTEXT cert, LPCWSTR serial);
HRESULT CheckCertTimeValidity(PCCERT_CONTEXT cert, const FILETIME* time);
HRESULT CheckCertSignatureAlg(PCCERT_CONTEXT cert, LPCSTR oidPrefix);
HRESULT CheckCSPName(PCCERT_CONTEXT cert, const std::vector<std::wstring>& names);

HRESULT FilterCertificates(const CertFilter* filter, CertContextSet& result, const CertContextSet& input);
HRESULT FilterCertificatesfromLocalStore(const CertFilter* filter, CertContextSet& result);
HRESULT CheckUnregisteredCertficate(const CertFilter* filter, PCCERT_CONTEXT cert);
HRESULT GetUnregisteredCertfromContainer(LPCWSTR provName,
                                         LPCWSTR containerName,
                                         DWORD keySpec,
                                         PUNREGISTERED_CERT_CONTEXT* out);
HRESULT FilterUnregisteredCertificatesfromSpecifiedCSP(LPCWSTR provName,
                                                       const CertFilter* filter,
                                                       std::vector<PUNREGISTERED_CERT_CONTEXT>& records);
HRESULT FilterUnregisteredCertificatesfromCSP(LPCWSTR provNames,
                                              const CertFilter* filter,
                                              std::vector<PUNREGISTERED_CERT_CONTEXT>& records);

// ---- the certificate chooser ---------------------------------------------------

// The selection block. Version 0 (what the program uses) has the always-show
// flag (ask even for a single candidate); version 1 the dialog's caption, OK
// and Cancel texts (null: the template's). Both take the parent window when
// their use-parent flag is 1, else the active window owns the dialog.
struct SelectCertificateBlockV0 {
    BOOL bAlwaysShow;
    DWORD dwUseParent;
    HWND hwndParent;
};
struct SelectCertificateBlockV1 {
    LPCWSTR pwszCaption;
    LPCWSTR pwszOkText;
    LPCWSTR pwszCancelText;
    DWORD dwUseParent;
    HWND hwndParent;
};
struct SelectCertificateParams {
    DWORD dwVersion;      // 0 or 1
    HINSTANCE hInstance;  // the module with the dialog, its texts and images
    union {
        SelectCertificateBlockV0 v0;
        SelectCertificateBlockV1 v1;
    };
};

// A chooser that replaces the dialog (tools and tests): given the candidates
// (two or more), it sets *chosen to a new reference to the one picked and
// returns 0, or returns NORV_E_USER_CANCELLED or another failure. Under the
// automation driver the dialog's answer selects a row of list 1001 and
// presses OK or Cancel.
typedef HRESULT (*PFN_SELECT_CERTIFICATE)(const CertContextSet& candidates,
                                          const SelectCertificateParams& params,
                                          PCCERT_CONTEXT* chosen,
                                          void* context);
// The chooser to use instead of the dialog, with its context; null for the
// dialog. The program's own (a weak definition) always gives null; vpdftool
// and the test binaries link their own in its place.
PFN_SELECT_CERTIFICATE CertificateChooserInstead(void** context);

// 0 with a new reference to the chosen candidate in *chosen, or the failure
// (NORV_E_USER_CANCELLED when the user cancelled). A single candidate is
// taken without asking unless a version-0 block has the always-show flag;
// no candidate is NORV_E_NO_CERTIFICATE. Otherwise the candidates go into a
// store of their own for CustomCryptUIDlgSelectCertificateFromStore.
HRESULT CustomCryptUIDlgSelectCertificate(const SelectCertificateParams* block,
                                          const CertContextSet& candidates,
                                          PCCERT_CONTEXT* chosen);
// Asks for one certificate of the store in the selection dialog: a new
// reference, or null. The last error is 0 on success, 87 for a block of
// another version, 0x20001002 when the user cancelled, else the failure.
PCCERT_CONTEXT CustomCryptUIDlgSelectCertificateFromStore(HCERTSTORE store, const SelectCertificateParams* block);

// Finds the signing certificate: algorithm "RSA", "SM2" or null; CSP names
// "||"-separated or null (every provider).
HRESULT SelectSignCert(LPCWSTR subjectNames,
                       LPCWSTR issuerNames,
                       LPCWSTR serialNumber,
                       HWND owner,
                       LPCWSTR algorithm,
                       LPCWSTR cspNames,
                       CertHandle** handle);
