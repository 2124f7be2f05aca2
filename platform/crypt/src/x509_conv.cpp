// OpenSSL certificates as CryptoAPI contexts and stores.
#include "crypt/x509_conv.h"

#include "win/crt.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace {

// HRESULT_FROM_WIN32(ERROR_INTERNAL_ERROR): the certificate has no DER form.
constexpr HRESULT kCertNotEncodable = (HRESULT)0x8007054F;

// Turns the thread's last error into an HRESULT: 0 becomes E_FAIL, a value with the top bit set is
// taken as an HRESULT already, and a Win32 code such as 5 becomes 0x80070005.
HRESULT LastErrorAsResult() {
    DWORD err = GetLastError();
    if (err == 0) {
        return E_FAIL;
    }
    return (err & 0x80000000) ? (HRESULT)err : (HRESULT)((err & 0xFFFF) | 0x80070000);
}

}  // namespace

HRESULT X509ToCertContext(X509* cert, PCCERT_CONTEXT* ctx) {
    if (!ctx) {
        return E_POINTER;
    }
    *ctx = nullptr;
    unsigned char* der = nullptr;
    // A null certificate takes the same path as one that fails to encode.
    int derLen = cert ? i2d_X509(cert, &der) : -1;
    if (derLen <= 0 || !der) {
        OPENSSL_free(der);
        ERR_clear_error();
        return kCertNotEncodable;
    }
    // Cleared first so that LastErrorAsResult sees only what CertCreateCertificateContext sets,
    // and falls back to E_FAIL if that call sets nothing.
    SetLastError(0);
    PCCERT_CONTEXT made = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, (DWORD)derLen);
    HRESULT hr = made ? S_OK : LastErrorAsResult();
    OPENSSL_free(der);
    *ctx = made;
    return hr;
}

// Copies the stack into a new memory store, logging each subject and skipping self-issued
// certificates; on any failure the store is closed and *store stays null.
HRESULT X509StackToCertStore(STACK_OF(X509) * certs, HCERTSTORE* store, PFN_CERT_CONV_LOG log, void* logContext) {
    if (!store) {
        return E_POINTER;
    }
    *store = nullptr;
    HCERTSTORE made = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, nullptr);
    if (!made) {
        return LastErrorAsResult();
    }
    HRESULT hr = S_OK;
    PCCERT_CONTEXT ctx = nullptr;
    // sk_X509_num returns -1 for a null stack, so a null stack yields an empty store.
    for (int i = 0; i < sk_X509_num(certs); i++) {
        X509* cert = sk_X509_value(certs, i);
        char subject[512] = "";
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
        if (log) {
            char line[600];
            _snprintf(line, sizeof(line), "Server supplied cert[%d] subject=[%s]", i, subject);
            // _snprintf does not terminate a line that fills the buffer, so the last byte is
            // zeroed by hand.
            line[sizeof(line) - 1] = 0;
            log(line, logContext);
        }
        // A certificate that verifies as issued by itself is left out of the store and is not
        // counted as a failure.
        if (X509_check_issued(cert, cert) == X509_V_OK) {
            if (log) {
                log("Ignore the self signed certificate.", logContext);
            }
            continue;
        }
        // The previous context is released before reuse; the store holds its own reference, and
        // the last context is freed after the loop.
        CertFreeCertificateContext(ctx);
        ctx = nullptr;
        hr = X509ToCertContext(cert, &ctx);
        if (hr != S_OK) {
            break;
        }
        if (!CertAddCertificateContextToStore(made, ctx, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
            hr = LastErrorAsResult();
            break;
        }
    }
    CertFreeCertificateContext(ctx);
    ERR_clear_error();
    if (hr != S_OK) {
        CertCloseStore(made, 0);
        return hr;
    }
    *store = made;
    return S_OK;
}
