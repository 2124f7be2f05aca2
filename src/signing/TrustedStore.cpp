#include "signing/TrustedStore.h"

#include "base/Log.h"
#include "seal/pdf-verify.h"
#include "seal/seal-util.h"
#include "signlib/CertificateUtility.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <mutex>
#include <thread>
#include <vector>

static const wchar_t kStepSource[] = L"SignatureHandler";

namespace {

// The views' certificates as they were when the store was built, parsed
// into the store the first time a check looks for an issuer: parsing every
// root costs more than the rest of a start, and most runs verify nothing.
struct PendingCertificates {
    std::vector<std::vector<unsigned char>> ders;
    std::once_flag once;
};

void AddPending(X509_STORE* store, PendingCertificates* pending) {
    for (const std::vector<unsigned char>& der : pending->ders) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, (long)der.size());
        if (x) {
            vp_x509_set_sm2_id(x);
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
    pending->ders.clear();
    pending->ders.shrink_to_fit();
}

// The store's lookup: fills the store once, then answers from it.
int LookupBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    auto* pending = static_cast<PendingCertificates*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!pending || !store || type != X509_LU_X509) {
        return 0;
    }
    std::call_once(pending->once, AddPending, store, pending);
    int found = 0;
    if (X509_STORE_lock(store)) {
        X509_OBJECT* obj = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
        X509* x = obj ? X509_OBJECT_get0_X509(obj) : nullptr;
        // The store keeps its own reference; the caller takes one on what
        // is returned, as with OpenSSL's own lookups.
        if (x && X509_OBJECT_set1_X509(ret, x)) {
            X509_free(x);
            found = 1;
        }
        X509_STORE_unlock(store);
    }
    return found;
}

void FreePending(X509_LOOKUP* lookup) {
    delete static_cast<PendingCertificates*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* PendingLookupMethod() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("trusted views");
        if (m) {
            X509_LOOKUP_meth_set_get_by_subject(m, LookupBySubject);
            X509_LOOKUP_meth_set_free(m, FreePending);
        }
        return m;
    }();
    return method;
}

}  // namespace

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
    X509_LOOKUP_METHOD* method = PendingLookupMethod();
    X509_LOOKUP* lookup = store && method ? X509_STORE_add_lookup(store, method) : nullptr;
    auto* pending = lookup ? new PendingCertificates : nullptr;
    if (!pending || !X509_LOOKUP_set_method_data(lookup, pending)) {
        delete pending;
        X509_STORE_free(store);
        STEP_FAILED(L"X509_STORE_new", L"!x509Store", (HRESULT)0x80090327);
        FreeCertContextSet(certs);
        return nullptr;
    }
    pending->ders.reserve(certs.size());
    for (PCCERT_CONTEXT c : certs) {
        pending->ders.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    STEP_DONE(L"X509_STORE_add_cert");
    FreeCertContextSet(certs);
    return store;
}

namespace {

std::mutex gStoreLock;
std::thread* gStoreBuilder = nullptr;  // under gStoreLock
bool gStoreStarted = false;            // under gStoreLock
std::once_flag gStoreBuilt;

// The first check takes the store from the thread building it, or builds it
// itself when no thread was started.
void AwaitTrustedStore() {
    std::call_once(gStoreBuilt, [] {
        std::thread* builder;
        {
            std::lock_guard<std::mutex> g(gStoreLock);
            builder = gStoreBuilder;
            gStoreBuilder = nullptr;
            gStoreStarted = true;
        }
        if (builder) {
            builder->join();
            delete builder;
        } else {
            gTrustedStore = BuildTrustedStore();
        }
    });
}

}  // namespace

void PrepareTrustedStore() {
    std::lock_guard<std::mutex> g(gStoreLock);
    gAwaitTrustedStore = AwaitTrustedStore;
}

void StartBuildingTrustedStore() {
    std::lock_guard<std::mutex> g(gStoreLock);
    if (gStoreStarted || gAwaitTrustedStore != AwaitTrustedStore) {
        return;
    }
    gStoreStarted = true;
    try {
        gStoreBuilder = new std::thread([] { gTrustedStore = BuildTrustedStore(); });
    } catch (const std::system_error&) {
        // No thread to spare: the first check builds it.
        delete gStoreBuilder;
        gStoreBuilder = nullptr;
        gStoreStarted = false;
    }
}
