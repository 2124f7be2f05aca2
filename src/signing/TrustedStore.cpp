#include "signing/TrustedStore.h"

#include "base/Log.h"
#include "signlib/CertificateUtility.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

static const wchar_t kStepSource[] = L"SignatureHandler";

X509_STORE* BuildTrustedStore() {
    TraceHelper trace(L"BuildTrustedStore");
    CertContextSet certs;
    HRESULT hr = ExtractCertificatesFromLocalStore(L"ROOT", certs);
    if (hr != S_OK) {
        STEP_FAILED(L"ExtractCertificatesFromLocalStore(ROOT)", L"S_OK != hResult", hr);
        FreeCertContextSet(certs);
        return nullptr;
    }
    hr = ExtractCertificatesFromLocalStore(L"CA", certs);
    if (hr != S_OK) {
        STEP_FAILED(L"ExtractCertificatesFromLocalStore(CA)", L"S_OK != hResult", hr);
        FreeCertContextSet(certs);
        return nullptr;
    }
    X509_STORE* store = X509_STORE_new();
    if (!store) {
        STEP_FAILED(L"X509_STORE_new", L"!x509Store", (HRESULT)0x80090327);
        FreeCertContextSet(certs);
        return nullptr;
    }
    for (PCCERT_CONTEXT c : certs) {
        const unsigned char* p = c->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &p, (long)c->cbCertEncoded);
        if (x) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
    STEP_DONE(L"X509_STORE_add_cert");
    FreeCertContextSet(certs);
    return store;
}
