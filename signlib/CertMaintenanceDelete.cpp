// Removal of retired certificate authorities from the certificate stores.

#include "base/Log.h"
#include "signlib/CertMaintenance.h"
#include "CertificateUtilityTrace.h"
#include "signlib/CertMaintenanceCommon.h"
#include "signlib/ErrorCodes.h"
#include "win/kernel.h"
#include "win/registry.h"

#include <string>
#include <vector>

namespace {

// Source name passed to TraceStepFailedW by CERTMAINT_FAIL for every routine in this file.
const wchar_t kTraceSourceW[] = L"CertificateChainDelete";

// One retired certificate authority; a root has a thumbprint.
struct DiscardEntry {
    // Null for an intermediate. RunList uses this to choose between DeleteTrustedRootCert and
    // DeleteIntermediateCert.
    const wchar_t* thumbprint;
    const wchar_t* serial;
    const wchar_t* subject;
    const wchar_t* issuer;
};

#include "signlib/CertMaintenanceLists.inc"

// A null or empty text counts as empty. Otherwise the text is empty-bearing if any piece
// ParseFilters yields from it is an empty string.
bool HasEmptyPiece(const wchar_t* text) {
    if (!text || !*text) {
        return true;
    }
    std::vector<std::wstring> pieces;
    ParseFilters(text, pieces);
    for (const std::wstring& piece : pieces) {
        if (piece.empty()) {
            return true;
        }
    }
    return false;
}

// A filter that names a certificate: subject and issuer pieces that are all
// non-empty (an empty piece is contained in every name) and a serial number
// that is hexadecimal text.
bool UsableFilter(const CertFilter* filter) {
    // A null filter, or a subject or issuer text with an empty piece, is rejected before the
    // serial number is looked at.
    if (!filter || HasEmptyPiece(filter->pwszSubjectNames) || HasEmptyPiece(filter->pwszIssuerNames)) {
        return false;
    }
    // ConvertStringToBinaryData is called with no output buffer, and only the size it reports is
    // used. A failed conversion or a zero size rejects the filter.
    DWORD size = 0;
    return filter->pwszSerialNumber && ConvertStringToBinaryData(&size, filter->pwszSerialNumber, nullptr) >= 0 &&
           size > 0;
}

// The tests FilterCertificates applies to these three members, in its order.
bool Matches(PCCERT_CONTEXT cert, const CertFilter& filter) {
    // Every subject piece and every issuer piece is taken from the filter on each call. The three
    // checks short-circuit, so a subject mismatch skips the issuer and serial tests.
    std::vector<std::wstring> subjects;
    std::vector<std::wstring> issuers;
    ParseFilters(filter.pwszSubjectNames, subjects);
    ParseFilters(filter.pwszIssuerNames, issuers);
    return CheckCertSubjectName(cert, subjects, CERT_X500_NAME_STR) >= 0 && CheckCertIssuer(cert, issuers) >= 0 &&
           CheckCertSerialNumber(cert, filter.pwszSerialNumber) >= 0;
}

// Only subject, issuer and serial number take part in the match.
CertFilter DiscardFilter(const wchar_t* serial, const wchar_t* subject, const wchar_t* issuer) {
    // Every other CertFilter member stays zeroed.
    CertFilter filter = {};
    filter.pwszSubjectNames = subject;
    filter.pwszIssuerNames = issuer;
    filter.pwszSerialNumber = serial;
    return filter;
}

// Entries run in list order. A failing entry is only traced with its 1-based position and HRESULT,
// and the next entry still runs.
void RunList(const DiscardEntry* list, size_t count, const wchar_t* listName) {
    for (size_t i = 0; i < count; i++) {
        const DiscardEntry& e = list[i];
        HRESULT hr = e.thumbprint ? DeleteTrustedRootCert(e.thumbprint, e.serial, e.subject, e.issuer)
                                  : DeleteIntermediateCert(e.serial, e.subject, e.issuer);
        certmaint::TraceInfo(L"%ws - entry %u (%ws): 0x%08x", listName, (unsigned)(i + 1),
                             e.thumbprint ? L"root" : L"intermediate", (unsigned)hr);
    }
}

}  // namespace

// Always returns S_OK; the per-entry results appear only in the trace.
HRESULT DeleteRSADiscardCert() {
    TraceHelper trace(L"DeleteRSADiscardCert");
    // The entry count is fixed at compile time from the array included from
    // CertMaintenanceLists.inc.
    RunList(kRsaDiscardList, sizeof(kRsaDiscardList) / sizeof(kRsaDiscardList[0]), L"DeleteRSADiscardCert");
    return S_OK;
}

// Same as DeleteRSADiscardCert, over the SM2 list; it too always returns S_OK.
HRESULT DeleteSM2DiscardCert() {
    TraceHelper trace(L"DeleteSM2DiscardCert");
    RunList(kSm2DiscardList, sizeof(kSm2DiscardList) / sizeof(kSm2DiscardList[0]), L"DeleteSM2DiscardCert");
    return S_OK;
}

// Removes matching certificates from the CA store of the machine first, then from that of the
// current user.
HRESULT DeleteIntermediateCert(const wchar_t* serial, const wchar_t* subject, const wchar_t* issuer) {
    static const wchar_t kRoutine[] = L"DeleteIntermediateCert";
    TraceHelper trace(kRoutine);
    certmaint::TraceInfo(L"%ws - SerialNumber: %ws, Subject: %ws, Issuer: %ws", kRoutine, serial, subject, issuer);
    CertFilter filter = DiscardFilter(serial, subject, issuer);
    // Checked here as well as in DeleteCertificateFromStore, so a bad entry fails before any store
    // is opened.
    if (!UsableFilter(&filter)) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"empty or malformed serial number, subject or issuer");
    }
    HRESULT hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter);
    if (FAILED(hr)) {
        // A failure at the machine store returns before the current user's store is touched.
        CERTMAINT_FAIL(L"DeleteCertificateFromStore(LocalMachine)", hr, L"FAILED(hResult)");
    }
    hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_CURRENT_USER, &filter);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"DeleteCertificateFromStore(CurrentUser)", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

// For a root, only the machine's CA store is searched. The root store entry is then removed as the
// registry key named by the thumbprint under kRootCertificatesRegPath.
HRESULT DeleteTrustedRootCert(const wchar_t* thumbprint,
                              const wchar_t* serial,
                              const wchar_t* subject,
                              const wchar_t* issuer) {
    static const wchar_t kRoutine[] = L"DeleteTrustedRootCert";
    TraceHelper trace(kRoutine);
    certmaint::TraceInfo(L"%ws - Thumbprint: %ws, SerialNumber: %ws, Subject: %ws, Issuer: %ws, Key: %ws", kRoutine,
                         thumbprint, serial, subject, issuer, kRootCertificatesRegPath);
    CertFilter filter = DiscardFilter(serial, subject, issuer);
    // The thumbprint becomes a key name: anything but 40 hexadecimal digits
    // could name another key.
    if (!UsableFilter(&filter) || !thumbprint || !certmaint::IsThumbprintText(thumbprint)) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG,
                       L"empty or malformed thumbprint, serial number, subject or issuer");
    }
    HRESULT hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"DeleteCertificateFromStore(LocalMachine-CA)", hr, L"FAILED(hResult)");
    }
    // The registry key is deleted only if the store step did not fail. Zero matches in the store
    // still counts as success.
    hr = DeleteRegistryKey(thumbprint);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"DeleteRegistryKey", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

// Opens the "CA" system store at the given location and deletes every certificate that Matches the
// filter. Failures on single certificates are traced and skipped, so the routine returns S_OK even
// when nothing was deleted.
HRESULT DeleteCertificateFromStore(DWORD location, const CertFilter* filter) {
    static const wchar_t kRoutine[] = L"DeleteCertificateFromStore";
    TraceHelper trace(kRoutine);
    // Only these two locations are accepted; any other flag value fails with E_INVALIDARG.
    if (location != CERT_SYSTEM_STORE_LOCAL_MACHINE && location != CERT_SYSTEM_STORE_CURRENT_USER) {
        CERTMAINT_FAIL(L"Check Parameters(dwFlag)", E_INVALIDARG,
                       L"(CERT_SYSTEM_STORE_LOCAL_MACHINE != dwFlag && CERT_SYSTEM_STORE_CURRENT_USER != dwFlag)");
    }
    // A filter without a test would take every certificate of the store.
    if (!UsableFilter(filter)) {
        CERTMAINT_FAIL(L"Check Parameters(pFilter)", E_INVALIDARG, L"empty filter member");
    }
    const wchar_t* where = location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? L"LocalMachine" : L"CurrentUser";
    certmaint::TraceInfo(L"%ws - Location: %ws", kRoutine, where);

    // StoreCloser closes the store on every return below, including the CERTMAINT_FAIL paths.
    certmaint::StoreCloser store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, location, L"CA"));
    if (!store.store) {
        CERTMAINT_FAIL(L"CertOpenStore", LastErrorResult(), L"hCertStore == NULL");
    }
    TraceStepDoneW(kRoutine, L"CertOpenStore");

    CertContextSet all;
    HRESULT hr = ExtractCertificatesFromStore(store.store, all);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ExtractCertificatesFromStore", hr, L"FAILED(hResult)");
    }
    TraceStepDoneW(kRoutine, L"ExtractCertificatesFromStore");

    // FilterCertificates would write every filter to the debug log, which this run keeps for its result lines.
    CertContextSet matches;
    for (PCCERT_CONTEXT c : all) {
        // Each match gets its own reference, so the set `all` can be freed right after the loop
        // while `matches` stays valid.
        PCCERT_CONTEXT copy = Matches(c, *filter) ? CertDuplicateCertificateContext(c) : nullptr;
        if (copy) {
            matches.push_back(copy);
        }
    }
    // Freed before the deletions; from here on, only the duplicated contexts in `matches` are
    // used.
    FreeCertContextSet(all);
    TraceStepDoneW(kRoutine, L"FilterCertificates");
    certmaint::TraceInfo(L"%ws - %ws: %u matching certificate(s)", kRoutine, where, (unsigned)matches.size());

    for (PCCERT_CONTEXT c : matches) {
        // The extra reference is the one CertDeleteCertificateFromStore consumes. This keeps `c`
        // alive for SubjectText and for FreeCertContextSet(matches) below.
        PCCERT_CONTEXT doomed = CertDuplicateCertificateContext(c);
        if (!doomed) {
            certmaint::TraceInfo(L"%ws - CertDuplicateCertificateContext failed: %u", kRoutine,
                                 (unsigned)GetLastError());
            continue;
        }
        // Read before the deletion, so the trace can still name the certificate afterwards.
        std::wstring subject = certmaint::SubjectText(c);
        // Takes our reference whether or not it succeeds.
        if (!CertDeleteCertificateFromStore(doomed)) {
            certmaint::TraceInfo(L"%ws - CertDeleteCertificateFromStore(%ws) failed: %u", kRoutine, subject.c_str(),
                                 (unsigned)GetLastError());
            continue;
        }
        certmaint::TraceInfo(L"%ws - deleted from %ws CA: %ws", kRoutine, where, subject.c_str());
    }
    FreeCertContextSet(matches);
    return S_OK;
}

// Deletes the key named by the thumbprint under kRootCertificatesRegPath in HKEY_LOCAL_MACHINE.
HRESULT DeleteRegistryKey(const wchar_t* thumbprint) {
    static const wchar_t kRoutine[] = L"DeleteRegistryKey";
    TraceHelper trace(kRoutine);
    // The thumbprint becomes a subkey name, so it must be exactly 40 hexadecimal digits.
    if (!thumbprint || !certmaint::IsThumbprintText(thumbprint)) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"not a thumbprint");
    }
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootCertificatesRegPath, 0, KEY_ALL_ACCESS, &key);
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegOpenKeyEx", HRESULT_FROM_WIN32(st), L"RegOpenKeyEx FAILED.");
    }
    // RegDeleteKeyW removes only a key that has no subkeys. A key that does not exist comes back
    // as a failure code here.
    st = RegDeleteKeyW(key, thumbprint);
    // The parent key is closed before the status is checked, so both the success and failure paths
    // release it.
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegDeleteKey", HRESULT_FROM_WIN32(st), thumbprint);
    }
    TraceStepDoneW(kRoutine, L"RegDeleteKey");
    return S_OK;
}
