#include "signing/TrustedStore.h"

#include "base/Log.h"
#include "seal/pdf-verify.h"
#include "seal/seal-util.h"
#include "signlib/CertificateUtility.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <openssl/asn1.h>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

static const wchar_t kStepSource[] = L"SignatureHandler";

namespace {

// The views' certificates as they were when the store was built, parsed
// into the store only when a check looks for an issuer of their subject:
// parsing a root (its public key above all) costs more than the rest of a
// start, most runs verify nothing, and a check needs one or two of the
// system's roots. The first lookup files each certificate under the hash
// of its subject name, read from the subject's bytes alone; a lookup then
// parses the certificates filed under the hash of the name it asks for and
// puts them into the store together, so that the store's own search by
// subject (which asks the lookup only for a name it holds nothing of) sees
// every certificate of a subject or none. A certificate whose subject
// cannot be read that way is parsed at the first lookup, as all of them
// once were, and filed by the subject it then shows.
struct PendingCertificates {
    struct Group {
        std::vector<size_t> ders;   // indexes into ders, not yet parsed
        std::vector<X509*> parsed;  // parsed already, not yet in the store
    };
    std::mutex lock;
    std::vector<std::vector<unsigned char>> ders;        // under lock
    bool filed = false;                                  // under lock
    std::unordered_map<unsigned long, Group> bySubject;  // under lock

    ~PendingCertificates() {
        for (auto& [hash, group] : bySubject) {
            for (X509* x : group.parsed) {
                X509_free(x);
            }
        }
    }
};

// The subject name's bytes inside a certificate's encoding: the sixth
// element of the signed part (the fifth when it has no version), every
// length checked. False when the encoding does not read as that shape
// (the certificate is then parsed whole, which decides).
bool SubjectBytes(const std::vector<unsigned char>& der, const unsigned char** at, long* len) {
    const unsigned char* p = der.data();
    const unsigned char* end = p + der.size();
    long n = 0;
    int tag = 0, cls = 0;
    // Reads the next element's header; false unless it is of the given
    // tag and class and, definite in length, ends inside its parent.
    auto header = [&](int wantTag, int wantClass, const unsigned char* parentEnd) {
        if (p >= parentEnd) {
            return false;
        }
        int r = ASN1_get_object(&p, &n, &tag, &cls, (long)(parentEnd - p));
        return !(r & 0x80) && !(r & 0x01) && tag == wantTag && cls == wantClass && n >= 0 && n <= parentEnd - p;
    };
    if (!header(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, end)) {
        return false;
    }
    const unsigned char* certEnd = p + n;
    if (!header(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, certEnd)) {
        return false;
    }
    const unsigned char* tbsEnd = p + n;
    // The explicit version, when there is one.
    if (p < tbsEnd && *p == 0xA0) {
        if (!header(0, V_ASN1_CONTEXT_SPECIFIC, tbsEnd)) {
            return false;
        }
        p += n;
    }
    static const int kSkipped[] = {V_ASN1_INTEGER, V_ASN1_SEQUENCE, V_ASN1_SEQUENCE, V_ASN1_SEQUENCE};
    for (int skipped : kSkipped) {  // serial number, signature algorithm, issuer, validity
        if (!header(skipped, V_ASN1_UNIVERSAL, tbsEnd)) {
            return false;
        }
        p += n;
    }
    const unsigned char* subject = p;
    if (!header(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, tbsEnd)) {
        return false;
    }
    *at = subject;
    *len = (long)(p + n - subject);
    return true;
}

// The hash OpenSSL gives a name (of its canonical form, the form the
// store compares names in), read from the name's bytes; false when they
// do not decode.
bool SubjectHash(const unsigned char* at, long len, unsigned long* hash) {
    X509_NAME* name = d2i_X509_NAME(nullptr, &at, len);
    int ok = 0;
    if (name) {
        *hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
        X509_NAME_free(name);
    }
    return ok == 1;
}

// Parses pending certificate i and lets its bytes go; null when it does
// not parse.
X509* ParsePending(PendingCertificates* pending, size_t i) {
    std::vector<unsigned char>& der = pending->ders[i];
    const unsigned char* p = der.data();
    X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, (long)der.size());
    if (x) {
        vp_x509_set_sm2_id(x);
    }
    std::vector<unsigned char>().swap(der);
    return x;
}

// Puts the certificates into the store in one hold of its lock (as
// X509_STORE_add_cert puts each: a certificate the store holds already is
// not held twice) and drops the caller's references.
void AddToStore(X509_STORE* store, std::vector<X509*>& certs) {
    if (certs.empty()) {
        return;
    }
    if (X509_STORE_lock(store)) {
        STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
        for (X509* x : certs) {
            X509_OBJECT* o = X509_OBJECT_new();
            if (!o || !X509_OBJECT_set1_X509(o, x) || X509_OBJECT_retrieve_match(objs, o) ||
                !sk_X509_OBJECT_push(objs, o)) {
                X509_OBJECT_free(o);
            }
        }
        X509_STORE_unlock(store);
    }
    for (X509* x : certs) {
        X509_free(x);
    }
    certs.clear();
}

// Under pending->lock: files the certificates by subject, parsing those
// whose subject cannot be read from their bytes.
void FilePending(X509_STORE* store, PendingCertificates* pending) {
    pending->filed = true;
    std::vector<X509*> unfiled;
    for (size_t i = 0; i < pending->ders.size(); i++) {
        const unsigned char* at = nullptr;
        long len = 0;
        unsigned long hash = 0;
        if (SubjectBytes(pending->ders[i], &at, &len) && SubjectHash(at, len, &hash)) {
            pending->bySubject[hash].ders.push_back(i);
            continue;
        }
        X509* x = ParsePending(pending, i);
        int ok = 0;
        hash = x ? X509_NAME_hash_ex(X509_get_subject_name(x), nullptr, nullptr, &ok) : 0;
        if (ok == 1) {
            pending->bySubject[hash].parsed.push_back(x);
        } else if (x) {
            unfiled.push_back(x);
        }
    }
    AddToStore(store, unfiled);
}

// Puts a group's certificates into the store.
void AddGroup(X509_STORE* store, PendingCertificates* pending, PendingCertificates::Group& group) {
    for (size_t i : group.ders) {
        if (X509* x = ParsePending(pending, i)) {
            group.parsed.push_back(x);
        }
    }
    group.ders.clear();
    AddToStore(store, group.parsed);
}

// Brings every pending certificate whose subject may be the name into the
// store (all that are left when the name's hash cannot be had). The lock
// is held until they are in, so that a second lookup of the same subject
// finds them there.
void AddPending(X509_STORE* store, PendingCertificates* pending, const X509_NAME* name) {
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    std::lock_guard<std::mutex> g(pending->lock);
    if (!pending->filed) {
        FilePending(store, pending);
    }
    if (ok != 1) {
        PendingCertificates::Group all;
        for (auto& [h, group] : pending->bySubject) {
            all.ders.insert(all.ders.end(), group.ders.begin(), group.ders.end());
            all.parsed.insert(all.parsed.end(), group.parsed.begin(), group.parsed.end());
        }
        pending->bySubject.clear();
        AddGroup(store, pending, all);
        return;
    }
    auto it = pending->bySubject.find(hash);
    if (it != pending->bySubject.end()) {
        AddGroup(store, pending, it->second);
        pending->bySubject.erase(it);
    }
}

// The store's lookup (asked when the store holds no certificate of the
// name): adds the pending certificates of that subject, then answers from
// the store.
int LookupBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    auto* pending = static_cast<PendingCertificates*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!pending || !store || type != X509_LU_X509) {
        return 0;
    }
    AddPending(store, pending, name);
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
