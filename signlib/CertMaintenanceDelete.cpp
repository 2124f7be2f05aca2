// Removal of retired certificate authorities from the certificate stores.

#include "base/Log.h"
#include "signlib/CertMaintenance.h"
#include "signlib/CertMaintenanceCommon.h"
#include "signlib/ErrorCodes.h"
#include "win/kernel.h"
#include "win/registry.h"

#include <string>
#include <vector>

namespace {

const wchar_t kTraceSourceW[] = L"CertificateChainDelete";

// One retired certificate authority; a root has a thumbprint.
struct DiscardEntry {
    const wchar_t* thumbprint;
    const wchar_t* serial;
    const wchar_t* subject;
    const wchar_t* issuer;
};

#include "signlib/CertMaintenanceLists.inc"

// Our own references to certificates, freed together.
class CertVector {
  public:
    CertVector() = default;
    CertVector(const CertVector&) = delete;
    CertVector& operator=(const CertVector&) = delete;
    ~CertVector() {
        for (PCCERT_CONTEXT c : certs) {
            CertFreeCertificateContext(c);
        }
    }
    std::vector<PCCERT_CONTEXT> certs;
};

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

bool HasEmptyPiece(const wchar_t* text) {
    if (!text || !*text) {
        return true;
    }
    for (const std::wstring& piece : certmaint::SplitPieces(text)) {
        if (piece.empty()) {
            return true;
        }
    }
    return false;
}

// A filter that names a certificate: subject and issuer pieces that are all
// non-empty (an empty piece is contained in every name) and a serial number
// that is hexadecimal text.
bool UsableFilter(const DiscardCertFilter* filter) {
    std::vector<BYTE> serial;
    return filter && !HasEmptyPiece(filter->pwszSubjectNames) && !HasEmptyPiece(filter->pwszIssuerNames) &&
           certmaint::SerialTextToBytes(filter->pwszSerialNumber, &serial) && !serial.empty();
}

bool AnyPieceIn(const std::wstring& name, const wchar_t* pieces) {
    for (const std::wstring& piece : certmaint::SplitPieces(pieces)) {
        if (certmaint::ContainsNoCase(name, piece)) {
            return true;
        }
    }
    return false;
}

bool Matches(PCCERT_CONTEXT cert, const DiscardCertFilter* filter, const std::vector<BYTE>& serial) {
    const CERT_INFO* info = cert->pCertInfo;
    if (!AnyPieceIn(certmaint::NameText(&info->Subject), filter->pwszSubjectNames)) {
        return false;
    }
    if (!AnyPieceIn(certmaint::NameText(&info->Issuer), filter->pwszIssuerNames)) {
        return false;
    }
    return info->SerialNumber.cbData == serial.size() &&
           std::equal(serial.begin(), serial.end(), info->SerialNumber.pbData);
}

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

HRESULT DeleteRSADiscardCert() {
    TraceHelper trace(L"DeleteRSADiscardCert");
    RunList(kRsaDiscardList, sizeof(kRsaDiscardList) / sizeof(kRsaDiscardList[0]), L"DeleteRSADiscardCert");
    return S_OK;
}

HRESULT DeleteSM2DiscardCert() {
    TraceHelper trace(L"DeleteSM2DiscardCert");
    RunList(kSm2DiscardList, sizeof(kSm2DiscardList) / sizeof(kSm2DiscardList[0]), L"DeleteSM2DiscardCert");
    return S_OK;
}

HRESULT DeleteIntermediateCert(const wchar_t* serial, const wchar_t* subject, const wchar_t* issuer) {
    static const wchar_t kRoutine[] = L"DeleteIntermediateCert";
    TraceHelper trace(kRoutine);
    certmaint::TraceInfo(L"%ws - SerialNumber: %ws, Subject: %ws, Issuer: %ws", kRoutine, serial, subject, issuer);
    DiscardCertFilter filter = {subject, issuer, serial};
    if (!UsableFilter(&filter)) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"empty or malformed serial number, subject or issuer");
    }
    HRESULT hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"DeleteCertificateFromStore(LocalMachine)", hr, L"FAILED(hResult)");
    }
    hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_CURRENT_USER, &filter);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"DeleteCertificateFromStore(CurrentUser)", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

HRESULT DeleteTrustedRootCert(const wchar_t* thumbprint,
                              const wchar_t* serial,
                              const wchar_t* subject,
                              const wchar_t* issuer) {
    static const wchar_t kRoutine[] = L"DeleteTrustedRootCert";
    TraceHelper trace(kRoutine);
    certmaint::TraceInfo(L"%ws - Thumbprint: %ws, SerialNumber: %ws, Subject: %ws, Issuer: %ws, Key: %ws", kRoutine,
                         thumbprint, serial, subject, issuer, kRootCertificatesRegPath);
    DiscardCertFilter filter = {subject, issuer, serial};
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
    hr = DeleteRegistryKey(thumbprint);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"DeleteRegistryKey", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

HRESULT DeleteCertificateFromStore(DWORD location, const DiscardCertFilter* filter) {
    static const wchar_t kRoutine[] = L"DeleteCertificateFromStore";
    TraceHelper trace(kRoutine);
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

    StoreCloser store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, location, L"CA"));
    if (!store.store) {
        CERTMAINT_FAIL(L"CertOpenStore", certmaint::LastErrorResult(), L"hCertStore == NULL");
    }
    certmaint::TraceDone(kRoutine, L"CertOpenStore");

    CertVector all;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.store, nullptr); c;
         c = CertEnumCertificatesInStore(store.store, c)) {
        all.certs.push_back(CertDuplicateCertificateContext(c));
    }
    certmaint::TraceDone(kRoutine, L"ExtractCertificatesFromStore");

    std::vector<BYTE> serial;
    certmaint::SerialTextToBytes(filter->pwszSerialNumber, &serial);
    CertVector matches;
    for (PCCERT_CONTEXT c : all.certs) {
        if (Matches(c, filter, serial)) {
            matches.certs.push_back(CertDuplicateCertificateContext(c));
        }
    }
    certmaint::TraceDone(kRoutine, L"FilterCertificates");
    certmaint::TraceInfo(L"%ws - %ws: %u matching certificate(s)", kRoutine, where, (unsigned)matches.certs.size());

    for (PCCERT_CONTEXT c : matches.certs) {
        PCCERT_CONTEXT doomed = CertDuplicateCertificateContext(c);
        if (!doomed) {
            certmaint::TraceInfo(L"%ws - CertDuplicateCertificateContext failed: %u", kRoutine,
                                 (unsigned)GetLastError());
            continue;
        }
        std::wstring subject = certmaint::SubjectText(c);
        // Takes our reference whether or not it succeeds.
        if (!CertDeleteCertificateFromStore(doomed)) {
            certmaint::TraceInfo(L"%ws - CertDeleteCertificateFromStore(%ws) failed: %u", kRoutine, subject.c_str(),
                                 (unsigned)GetLastError());
            continue;
        }
        certmaint::TraceInfo(L"%ws - deleted from %ws CA: %ws", kRoutine, where, subject.c_str());
    }
    return S_OK;
}

HRESULT DeleteRegistryKey(const wchar_t* thumbprint) {
    static const wchar_t kRoutine[] = L"DeleteRegistryKey";
    TraceHelper trace(kRoutine);
    if (!thumbprint || !certmaint::IsThumbprintText(thumbprint)) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"not a thumbprint");
    }
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootCertificatesRegPath, 0, KEY_ALL_ACCESS, &key);
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegOpenKeyEx", HRESULT_FROM_WIN32(st), L"RegOpenKeyEx FAILED.");
    }
    st = RegDeleteKeyW(key, thumbprint);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegDeleteKey", HRESULT_FROM_WIN32(st), thumbprint);
    }
    certmaint::TraceDone(kRoutine, L"RegDeleteKey");
    return S_OK;
}
