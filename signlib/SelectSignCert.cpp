// The search for the signing certificate: the filters, the personal store,
// the key-provider containers, and the choice between several candidates.
#include "signlib/CertificateUtility.h"

#include "CertificateUtilityTrace.h"
#include "signlib/CaseFold.h"
#include "signlib/CertificateChainOperate.h"
#include "signlib/CertificateChooser.h"
#include "signlib/CertificateList.h"
#include "win/driver.h"
#include "win/kernel.h"
#include "win/time.h"
#include "win/winerror.h"

#include <cstring>
#include <cwchar>

namespace {

// Succeeds when any piece occurs in text ignoring case; an empty piece matches everything, so a
// filter of "" or one containing "##" accepts every certificate. An empty list would fail, but
// every caller returns success for an empty list first.
HRESULT MatchPieces(const WCHAR* text, const std::vector<std::wstring>& pieces) {
    for (const std::wstring& p : pieces) {
        if (p.empty() || ContainsNoCase(text, p)) {
            return NORV_OK;
        }
    }
    return E_FAIL;
}

// Compares a hexadecimal filter text with bytes kept least significant first.
HRESULT MatchHex(LPCWSTR text, const BYTE* bytes, DWORD n) {
    // Requires the converted filter to have the same length and the same bytes; a conversion error
    // is passed back unchanged rather than as a plain mismatch.
    BYTE* wanted = nullptr;
    DWORD size = 0;
    HRESULT hr = ConvertStringToBinaryData(&size, text, &wanted);
    if (hr < 0) {
        return hr;
    }
    bool same = size == n && (n == 0 || memcmp(wanted, bytes, n) == 0);
    delete[] wanted;
    return same ? NORV_OK : E_FAIL;
}

}  // namespace

// Splits on '#', keeping empty pieces and cutting each to 255 characters: "CN=a#CN=b" gives
// {"CN=a","CN=b"}, "a#" gives {"a",""} and "" gives {""}. A null text gives no pieces, which
// disables the check.
void ParseFilters(LPCWSTR text, std::vector<std::wstring>& pieces) {
    pieces.clear();
    if (!text) {
        return;
    }
    std::wstring piece;
    for (const wchar_t* p = text;; p++) {
        if (*p == L'#' || *p == 0) {
            pieces.push_back(piece.substr(0, 255));
            piece.clear();
            if (*p == 0) {
                break;
            }
        } else {
            piece.push_back(*p);
        }
    }
}

// Splits on "||" and stops at the first empty name: "A||B" gives {"A","B"}, while "A||||B" and
// "A||" give {"A"} and "||B" gives nothing.
void SplitStrings(LPCWSTR text, std::vector<std::wstring>& names) {
    names.clear();
    if (!text) {
        return;
    }
    std::wstring all = text;
    size_t start = 0;
    while (start < all.size()) {
        size_t bar = all.find(L"||", start);
        std::wstring name = all.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        if (name.empty()) {
            break;
        }
        names.push_back(name);
        if (bar == std::wstring::npos) {
            break;
        }
        start = bar + 2;
    }
}

// An empty pieces list passes without reading the subject; strType selects the string form
// GetCertSubject builds.
HRESULT CheckCertSubjectName(PCCERT_CONTEXT cert, const std::vector<std::wstring>& pieces, DWORD strType) {
    if (pieces.empty()) {
        return NORV_OK;
    }
    WCHAR* subject = nullptr;
    HRESULT hr = GetCertSubject(cert, strType, &subject, nullptr);
    if (hr < 0) {
        return hr;
    }
    hr = MatchPieces(subject, pieces);
    delete[] subject;
    return hr;
}

HRESULT CheckCertIssuer(PCCERT_CONTEXT cert, const std::vector<std::wstring>& pieces) {
    if (pieces.empty()) {
        return NORV_OK;
    }
    WCHAR* issuer = nullptr;
    HRESULT hr = GetCertIssuer(cert, &issuer, nullptr);
    if (hr < 0) {
        return hr;
    }
    hr = MatchPieces(issuer, pieces);
    delete[] issuer;
    return hr;
}

// Passes when any wanted bit is present in the certificate's key usage, not all of them: wanted
// 0x80 passes against usage 0xC0 and fails against 0x20. Zero disables the check.
HRESULT CheckCertKeyUsage(PCCERT_CONTEXT cert, DWORD wanted) {
    TraceHelper trace(L"CheckCertKeyUsage");
    if (wanted == 0) {
        return NORV_OK;
    }
    DWORD usage = 0;
    HRESULT hr = GetCertKeyUsage(cert, &usage, nullptr);
    if (hr < 0) {
        return hr;
    }
    if ((usage & wanted) == 0) {
        CU_FAILED(L"Check key usage", L"0 == (dwKeyUsage & dwCertKeyUsage)", NORV_E_INVALID_KEY_USAGE);
        return NORV_E_INVALID_KEY_USAGE;
    }
    return NORV_OK;
}

// A null or empty key id disables the check; otherwise the identifier from GetCertSubjectKeyID
// must equal the hex text.
HRESULT CheckCertSubjectKeyID(PCCERT_CONTEXT cert, LPCWSTR keyId) {
    if (!keyId || !*keyId) {
        return NORV_OK;
    }
    BYTE* ski = nullptr;
    DWORD n = 0;
    HRESULT hr = GetCertSubjectKeyID(cert, &ski, &n);
    if (hr < 0) {
        return hr;
    }
    hr = MatchHex(keyId, ski, n);
    delete[] ski;
    return hr;
}

// A null or empty serial disables the check; the comparison uses the serial bytes as held in the
// certificate info.
HRESULT CheckCertSerialNumber(PCCERT_CONTEXT cert, LPCWSTR serial) {
    if (!serial || !*serial) {
        return NORV_OK;
    }
    const CRYPT_INTEGER_BLOB& s = cert->pCertInfo->SerialNumber;
    return MatchHex(serial, s.pbData, s.cbData);
}

// A null time disables the check. CertVerifyTimeValidity returns 0 inside the validity period and
// -1 or +1 before or after it, so both sides fail; the copy is needed because the API takes a
// non-const pointer.
HRESULT CheckCertTimeValidity(PCCERT_CONTEXT cert, const FILETIME* time) {
    if (!time) {
        return NORV_OK;
    }
    FILETIME t = *time;
    return CertVerifyTimeValidity(&t, cert->pCertInfo) == 0 ? NORV_OK : E_FAIL;
}

// A null prefix disables the check; CommonChecks also turns an empty OID text into null.
HRESULT CheckCertSignatureAlg(PCCERT_CONTEXT cert, LPCSTR oidPrefix) {
    if (!oidPrefix) {
        return NORV_OK;
    }
    return CertSignatureAlgStartsWith(cert, oidPrefix) ? NORV_OK : E_FAIL;
}

// Reads CERT_KEY_PROV_INFO_PROP_ID in two calls, size then data. When names are given, a
// certificate without that property fails with the last error and is skipped; otherwise the
// provider name must contain one listed name, ignoring case.
HRESULT CheckCSPName(PCCERT_CONTEXT cert, const std::vector<std::wstring>& names) {
    if (names.empty()) {
        return NORV_OK;
    }
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return LastErrorResult();
    }
    std::vector<BYTE> buf(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) {
        return LastErrorResult();
    }
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
    std::wstring prov = info->pwszProvName ? info->pwszProvName : L"";
    for (const std::wstring& n : names) {
        if (n.empty() || ContainsNoCase(prov, n)) {
            return NORV_OK;
        }
    }
    return E_FAIL;
}

namespace {

// The tests shared by store and container certificates, in their order; the
// name of the first that fails goes to *failed.
HRESULT CommonChecks(const CertFilter& f,
                     const std::vector<std::wstring>& subjects,
                     const std::vector<std::wstring>& issuers,
                     PCCERT_CONTEXT cert,
                     const wchar_t** failed) {
    // Stops at the first failing check, whose code stays in hr; later checks are not run.
    HRESULT hr;
    if ((hr = CheckCertSubjectName(cert, subjects, CERT_X500_NAME_STR)) < 0) {
        *failed = L"CheckCertSubjectName";
    } else if ((hr = CheckCertIssuer(cert, issuers)) < 0) {
        *failed = L"CheckCertIssuer";
    } else if ((hr = CheckCertKeyUsage(cert, f.dwKeyUsage)) < 0) {
        *failed = L"CheckCertKeyUsage";
    } else if ((hr = CheckCertSubjectKeyID(cert, f.pwszSubjectKeyID)) < 0) {
        *failed = L"CheckCertSubjectKeyID";
    } else if ((hr = CheckCertSerialNumber(cert, f.pwszSerialNumber)) < 0) {
        *failed = L"CheckCertSerialNumber";
    } else if ((hr = CheckCertTimeValidity(cert, f.pftCheckTime)) < 0) {
        *failed = L"CheckCertTimeValidity";
    } else if ((hr = CheckCertSignatureAlg(
                    cert, f.pszSignatureAlgOID && *f.pszSignatureAlgOID ? f.pszSignatureAlgOID : nullptr)) < 0) {
        *failed = L"CheckCertSignatureAlg";
    }
    return hr;
}

}  // namespace

HRESULT FilterCertificates(const CertFilter* filter, CertContextSet& result, const CertContextSet& input) {
    TraceHelper trace(L"FilterCertificates");
    // A null filter is replaced by a value-initialised CertFilter.
    CertFilter f = filter ? *filter : CertFilter{};
    LogFW(
        L"FilterCertificates: key usage 0x%x, private key %ws, serial %ws, key id %ws, subject %ws, issuer %ws, CSP "
        L"%ws",
        (unsigned)f.dwKeyUsage, f.bRequirePrivateKey ? L"TRUE" : L"FALSE",
        f.pwszSerialNumber ? f.pwszSerialNumber : L"", f.pwszSubjectKeyID ? f.pwszSubjectKeyID : L"",
        f.pwszSubjectNames ? f.pwszSubjectNames : L"", f.pwszIssuerNames ? f.pwszIssuerNames : L"",
        f.pwszProvNames ? f.pwszProvNames : L"");
    std::vector<std::wstring> subjects, issuers, provs;
    ParseFilters(f.pwszSubjectNames, subjects);
    ParseFilters(f.pwszIssuerNames, issuers);
    // Provider names are separated by "||", unlike subject and issuer filters, which use '#'.
    SplitStrings(f.pwszProvNames, provs);
    for (PCCERT_CONTEXT cert : input) {
        const wchar_t* failed = nullptr;
        HRESULT hr = CommonChecks(f, subjects, issuers, cert, &failed);
        // The provider-name check applies only here, not to container certificates checked by
        // CheckUnregisteredCertficate.
        if (hr >= 0 && (hr = CheckCSPName(cert, provs)) < 0) {
            failed = L"CheckCSPName";
        }
        // Only the exact value 1 asks for the key test. The acquired handle is released only when
        // callerFree reports that the caller owns it.
        if (hr >= 0 && f.bRequirePrivateKey == 1) {
            // Last: it opens the key provider.
            HCRYPTPROV prov = 0;
            DWORD keySpec = 0;
            BOOL callerFree = FALSE;
            if (CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
                if (callerFree) {
                    CryptReleaseContext(prov, 0);
                }
            } else {
                hr = LastErrorResult();
                failed = L"CryptAcquireCertificatePrivateKey";
            }
        }
        // A certificate failing any check is skipped without failing the call.
        if (hr < 0) {
            CertTraceOk(L"FilterCertificates: skipped by", failed);
            continue;
        }
        // Cleared so that the error read after a failed duplicate belongs to this call.
        SetLastError(0);
        PCCERT_CONTEXT copy = CertDuplicateCertificateContext(cert);
        if (!copy) {
            hr = LastErrorResult();
            CU_FAILED(L"CertDuplicateCertificateContext", L"NULL == pCertContext", hr);
            // A duplicate failure empties result entirely, including entries it held before the
            // call.
            FreeCertContextSet(result);
            return hr;
        }
        result.push_back(copy);
    }
    return NORV_OK;
}

HRESULT FilterCertificatesfromLocalStore(const CertFilter* filter, CertContextSet& result) {
    TraceHelper trace(L"FilterCertificatesfromLocalStore");
    CertContextSet all;
    // The unfiltered set is freed on every path after extraction, and on failure result is emptied
    // so the caller never gets a partial list.
    HRESULT hr = ExtractCertificatesFromLocalStore(L"MY", all);
    if (hr < 0) {
        CU_FAILED(L"ExtractCertificatesFromLocalStore", L"FAILED(hResult)", hr);
        FreeCertContextSet(result);
        return hr;
    }
    hr = FilterCertificates(filter, result, all);
    FreeCertContextSet(all);
    if (hr < 0) {
        FreeCertContextSet(result);
    }
    return hr;
}

// Runs only the common checks, with no provider-name or private-key test; any failing check is
// reported as E_FAIL, losing its own code.
HRESULT CheckUnregisteredCertficate(const CertFilter* filter, PCCERT_CONTEXT cert) {
    CertFilter f = filter ? *filter : CertFilter{};
    std::vector<std::wstring> subjects, issuers;
    ParseFilters(f.pwszSubjectNames, subjects);
    ParseFilters(f.pwszIssuerNames, issuers);
    const wchar_t* failed = nullptr;
    if (CommonChecks(f, subjects, issuers, cert, &failed) < 0) {
        CertTraceOk(L"CheckUnregisteredCertficate: skipped by", failed);
        return E_FAIL;
    }
    return NORV_OK;
}

HRESULT GetUnregisteredCertfromContainer(LPCWSTR provName,
                                         LPCWSTR containerName,
                                         DWORD keySpec,
                                         PUNREGISTERED_CERT_CONTEXT* out) {
    TraceHelper trace(L"GetUnregisteredCertfromContainer");
    if (!provName || !*provName || !containerName || !*containerName || !out) {
        return E_INVALIDARG;
    }
    HCRYPTPROV prov = 0;
    // Opens the named container of the named provider as PROV_RSA_FULL with no flags.
    if (!CryptAcquireContextW(&prov, containerName, provName, PROV_RSA_FULL, 0)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptAcquireContext", L"FALSE == bResult", hr);
        return hr;
    }
    HRESULT hr = NORV_OK;
    HCRYPTKEY key = 0;
    std::vector<BYTE> der;
    PCCERT_CONTEXT cert = nullptr;
    do {
        if (!CryptGetUserKey(prov, keySpec, &key)) {
            hr = LastErrorResult();
            CU_FAILED(L"CryptGetUserKey", L"FALSE == bResult", hr);
            break;
        }
        DWORD size = 0;
        // Gets the certificate stored with the key in two calls, size first and then data into a
        // zero-filled buffer one byte larger; a reported size of 0 counts as failure.
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0) || size == 0) {
            hr = LastErrorResult();
            CU_FAILED(L"CryptGetKeyParam(KP_CERTIFICATE)1", L"FALSE == bResult", hr);
            break;
        }
        der.assign(size + 1, 0);
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0)) {
            hr = LastErrorResult();
            CU_FAILED(L"CryptGetKeyParam(KP_CERTIFICATE)2", L"FALSE == bResult", hr);
            break;
        }
        cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size);
        if (!cert) {
            hr = LastErrorResult();
            CU_FAILED(L"CertCreateCertificateContext", L"NULL == pCertContext", hr);
            break;
        }
        HCRYPTPROV registered = 0;
        DWORD registeredKeySpec = 0;
        BOOL callerFree = FALSE;
        // A certificate whose private key CryptAcquireCertificatePrivateKey already finds is
        // refused with NORV_E_CONTAINER_CERT, so only certificates it cannot find a key for become
        // records.
        if (CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &registered, &registeredKeySpec, &callerFree)) {
            if (callerFree) {
                CryptReleaseContext(registered, 0);
            }
            hr = NORV_E_CONTAINER_CERT;
            CU_FAILED(L"CryptAcquireCertificatePrivateKey", L"TRUE == bResult", hr);
            break;
        }
        // Only this path can fill *out; the do/while(false) lets every earlier failure break out
        // to the single cleanup below.
        hr = CertCreateUnregisteredCertContext(cert, provName, containerName, keySpec, out);
    } while (false);
    // Runs on every path; CertFreeCertificateContext accepts null when no certificate was made.
    CertFreeCertificateContext(cert);
    if (key) {
        CryptDestroyKey(key);
    }
    CryptReleaseContext(prov, 0);
    return hr;
}

HRESULT FilterUnregisteredCertificatesfromSpecifiedCSP(LPCWSTR provName,
                                                       const CertFilter* filter,
                                                       std::vector<PUNREGISTERED_CERT_CONTEXT>& records) {
    TraceHelper trace(L"FilterUnregisteredCertificatesfromSpecifiedCSP");
    if (!provName || !*provName) {
        return E_INVALIDARG;
    }
    HCRYPTPROV prov = 0;
    // A verify context opens no container; it serves only to enumerate container names.
    if (!CryptAcquireContextW(&prov, nullptr, provName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptAcquireContext", L"FALSE == bResult", hr);
        return hr;
    }
    DWORD longest = 0;
    // The first enumeration call without a buffer reports the size needed for the longest name;
    // the extra byte keeps each name zero-terminated.
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST)) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CryptGetProvParam", L"FALSE == bResult", hr);
        CryptReleaseContext(prov, 0);
        return hr;
    }
    std::vector<char> name((size_t)longest + 1, 0);
    HRESULT hr = NORV_OK;
    DWORD flag = CRYPT_FIRST;
    for (;;) {
        DWORD size = (DWORD)name.size();
        // Any enumeration failure, the end of the list or a real error, ends the loop with hr at
        // NORV_OK; only a UTF8ToUTF16 failure is returned.
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name.data()), &size, flag)) {
            break;  // no (more) containers
        }
        flag = CRYPT_NEXT;
        WCHAR* wide = nullptr;
        hr = UTF8ToUTF16(name.data(), &wide, nullptr);
        if (hr < 0) {
            break;
        }
        // Each container is tried with both key specs, so one container can add two records;
        // records are appended to the caller's vector and never cleared.
        for (DWORD keySpec : {(DWORD)AT_KEYEXCHANGE, (DWORD)AT_SIGNATURE}) {
            PUNREGISTERED_CERT_CONTEXT record = nullptr;
            if (GetUnregisteredCertfromContainer(provName, wide, keySpec, &record) >= 0 && record &&
                CheckUnregisteredCertficate(filter, record->pCertContext) >= 0) {
                records.push_back(record);
            } else {
                CertFreeUnregisteredCertContext(record);
            }
        }
        delete[] wide;
    }
    CryptReleaseContext(prov, 0);
    return hr;
}

HRESULT FilterUnregisteredCertificatesfromCSP(LPCWSTR provNames,
                                              const CertFilter* filter,
                                              std::vector<PUNREGISTERED_CERT_CONTEXT>& records) {
    TraceHelper trace(L"FilterUnregisteredCertificatesfromCSP");
    WCHAR* all = nullptr;
    // A null list means every provider name from GetAllCSPName; that buffer is freed once
    // SplitStrings has copied the names out.
    if (!provNames) {
        HRESULT hr = GetAllCSPName(&all);
        if (hr < 0) {
            CU_FAILED(L"GetAllCSPName", L"FAILED(hResult)", hr);
            RemoveAllUnregisteredCertificates(records);
            return hr;
        }
        provNames = all;
    }
    std::vector<std::wstring> names;
    SplitStrings(provNames, names);
    delete[] all;
    for (const std::wstring& n : names) {
        // Providers whose name contains "Microsoft", compared case-sensitively, are skipped.
        if (n.find(L"Microsoft") != std::wstring::npos) {
            continue;
        }
        // A per-provider failure is only logged; the call succeeds even when every provider
        // failed.
        HRESULT hr = FilterUnregisteredCertificatesfromSpecifiedCSP(n.c_str(), filter, records);
        LogFW(L"FilterUnregisteredCertificatesfromSpecifiedCSP(%ws): 0x%08x", n.c_str(), (unsigned)hr);
    }
    return NORV_OK;
}

// Weak default that offers no replacement chooser; a non-weak definition of the same name linked
// into the program takes its place and may return a callback with its own context.
__attribute__((weak)) PFN_SELECT_CERTIFICATE CertificateChooserInstead(void** context) {
    *context = nullptr;
    return nullptr;
}

HRESULT CustomCryptUIDlgSelectCertificate(const SelectCertificateParams* block,
                                          const CertContextSet& candidates,
                                          PCCERT_CONTEXT* chosen) {
    TraceHelper trace(L"CustomCryptUIDlgSelectCertificate");
    if (!chosen) {
        return E_POINTER;
    }
    *chosen = nullptr;
    if (!block) {
        return E_INVALIDARG;
    }
    // Only version 0 has the flag; in version 1 the same place holds the
    // caption.
    bool alwaysShow = block->dwVersion == 0 && block->v0.bAlwaysShow;
    // One candidate without forced display is returned at once, without UI, as a new reference the
    // caller frees.
    if (candidates.size() == 1 && !alwaysShow) {
        *chosen = CertDuplicateCertificateContext(candidates[0]);
        return *chosen ? NORV_OK : LastErrorResult();
    }
    if (candidates.empty()) {
        return NORV_E_NO_CERTIFICATE;
    }
    void* chooserContext = nullptr;
    // A replacement chooser, when present, decides alone; success without a choice becomes
    // NORV_E_USER_CANCELLED.
    if (PFN_SELECT_CERTIFICATE chooser = CertificateChooserInstead(&chooserContext)) {
        HRESULT hr = chooser(candidates, *block, chosen, chooserContext);
        if (hr >= 0 && !*chosen) {
            hr = NORV_E_USER_CANCELLED;
        }
        return hr;
    }
    // The candidates are copied into a temporary memory store for the store-based dialog;
    // CERT_STORE_ADD_USE_EXISTING collapses duplicate certificates into one entry.
    HCERTSTORE hCacheCertStore =
        CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, nullptr);
    if (hCacheCertStore == nullptr) {
        HRESULT hr = LastErrorResult();
        CU_FAILED(L"CertOpenStore", L"hCacheCertStore == NULL", hr);
        return hr;
    }
    HRESULT hr = NORV_OK;
    for (PCCERT_CONTEXT c : candidates) {
        BOOL bRetCode = CertAddCertificateContextToStore(hCacheCertStore, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
        if (bRetCode == FALSE) {
            hr = LastErrorResult();
            CU_FAILED(L"CertAddCertificateContextToStore", L"bRetCode == FALSE", hr);
            break;
        }
    }
    if (hr >= 0) {
        *chosen = CustomCryptUIDlgSelectCertificateFromStore(hCacheCertStore, block);
        if (!*chosen) {
            hr = LastErrorResult();
            CU_FAILED(L"CustomCryptUIDlgSelectCertificateFromStore", L"NULL == pCertContext", hr);
        }
    }
    // Closing with flag 0 keeps a context returned by the dialog usable until the caller frees it.
    CertCloseStore(hCacheCertStore, 0);
    return hr;
}

HRESULT SelectSignCert(LPCWSTR subjectNames,
                       LPCWSTR issuerNames,
                       LPCWSTR serialNumber,
                       HWND owner,
                       LPCWSTR algorithm,
                       LPCWSTR cspNames,
                       CertHandle** handle) {
    TraceHelper trace(L"SelectSignCert");
    if (!handle) {
        return E_POINTER;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    CertFilter filter{};
    filter.pwszSubjectNames = subjectNames;
    filter.pwszIssuerNames = issuerNames;
    filter.pwszSerialNumber = serialNumber;
    // Requires the key usage bit, an accessible private key and a validity period containing the
    // current time.
    filter.dwKeyUsage = 0x80;
    filter.bRequirePrivateKey = 1;
    filter.pftCheckTime = &now;
    // An empty OID prefix means no algorithm check; "RSA" or "SM2" in any case select the prefixes
    // below, and any other algorithm text leaves it empty.
    filter.pszSignatureAlgOID = "";
    if (algorithm && EqualNoCase(algorithm, L"RSA")) {
        filter.pszSignatureAlgOID = "1.2.840.113549";
    } else if (algorithm && EqualNoCase(algorithm, L"SM2")) {
        filter.pszSignatureAlgOID = "1.2.156.10197";
    }

    CertContextSet candidates;
    std::vector<PUNREGISTERED_CERT_CONTEXT> records;
    PCCERT_CONTEXT chosen = nullptr;
    CertHandle* made = nullptr;
    HRESULT hr = FilterCertificatesfromLocalStore(&filter, candidates);
    do {
        if (hr < 0) {
            CU_FAILED(L"FilterCertificatesfromLocalStore", L"FAILED(hResult)", hr);
            break;
        }
        LogF("SelectSignCert: %u certificates in MY", (unsigned)candidates.size());
        // Container certificates are searched only when no algorithm or SM2 was asked for, and the
        // filter is first narrowed to the SM2 prefix, so with no algorithm store candidates are
        // unrestricted while container candidates must match that prefix.
        if (!*filter.pszSignatureAlgOID || strcasecmp(filter.pszSignatureAlgOID, "1.2.156.10197") == 0) {
            filter.pszSignatureAlgOID = "1.2.156.10197";
            hr = FilterUnregisteredCertificatesfromCSP(cspNames, &filter, records);
            if (hr < 0) {
                CU_FAILED(L"FilterUnregisteredCertificatesfromCSP", L"FAILED(hResult)", hr);
                break;
            }
            // Container certificates join the store ones as extra references so a single list
            // reaches the chooser.
            for (PUNREGISTERED_CERT_CONTEXT r : records) {
                candidates.push_back(CertDuplicateCertificateContext(r->pCertContext));
            }
        }
        if (candidates.empty()) {
            hr = NORV_E_NO_CERTIFICATE;
            CU_FAILED(L"Check certificate count", L"vtrCertContextSet.size() == 0", hr);
            break;
        }
        SelectCertificateParams block{};
        // Version 0 with bAlwaysShow FALSE lets a single candidate be taken without a dialog;
        // owner becomes the parent only when one is given.
        block.dwVersion = 0;
        block.hInstance = GetModuleHandleW(nullptr);
        block.v0.bAlwaysShow = FALSE;
        block.v0.dwUseParent = owner ? 1 : 0;
        block.v0.hwndParent = owner;
        hr = CustomCryptUIDlgSelectCertificate(&block, candidates, &chosen);
        if (hr < 0) {
            CU_FAILED(L"CustomCryptUIDlgSelectCertificate", L"FAILED(hResult)", hr);
            break;
        }
        WCHAR* subject = nullptr;
        if (GetCertSubject(chosen, CERT_X500_NAME_STR, &subject, nullptr) >= 0) {
            LogFW(L"SelectSignCert: chosen [%ws]", subject);
            delete[] subject;
        }
        made = NewCertHandle();
        if (!made) {
            hr = E_OUTOFMEMORY;
            CU_FAILED(L"New pointer", L"!phSelectedCert", hr);
            break;
        }
        AssignToCertHandle(made, chosen);
        PCCERT_CONTEXT held = GetCertContextFromHandle(made);
        // When the chosen certificate's encoding equals that of a container record, the handle
        // also gets a duplicate of that record; only the first match is used, and a failed
        // duplicate deletes the handle and returns its error.
        for (PUNREGISTERED_CERT_CONTEXT r : records) {
            if (r->pCertContext->cbCertEncoded == held->cbCertEncoded &&
                memcmp(r->pCertContext->pbCertEncoded, held->pbCertEncoded, held->cbCertEncoded) == 0) {
                PUNREGISTERED_CERT_CONTEXT copy = nullptr;
                hr = CertDuplicateUnregisteredCertContext(r, &copy);
                if (hr < 0) {
                    CU_FAILED(L"CertDuplicateUnregisteredCertContext", L"FAILED(hResult)", hr);
                    DeleteCertHandle(made);
                    made = nullptr;
                } else {
                    AssignToCertHandle(made, copy);
                }
                break;
            }
        }
        // *handle is written only on success.
        if (made) {
            *handle = made;
            hr = NORV_OK;
        }
    } while (false);
    // Local references and records are released on every path, whether or not a handle was made.
    CertFreeCertificateContext(chosen);
    FreeCertContextSet(candidates);
    RemoveAllUnregisteredCertificates(records);
    return hr;
}
