// Chain building over OpenSSL's verifier. Every problem is collected rather
// than stopping at the first, so that the caller sees all of the chain's
// status bits (an expired certificate under an unknown root reports both).
#include "internal.h"

#include "win/kernel.h"
#include "win/time.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <map>

using namespace cryptimpl;

namespace {

// Holds everything one returned chain points into. The context must stay the first member, because
// callers get &context as their handle and CertFreeCertificateChain casts that handle back to the
// holder.
struct ChainHolder {
    CERT_CHAIN_CONTEXT context{};  // first: the handle points here
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN chains[1]{};
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
};

// One objection from the verifier: the depth in the chain where it arose (0 is the leaf) and the
// OpenSSL error code.
struct Problem {
    int depth;
    int error;
};

// The ex_data slot through which CollectProblem finds the problem list of the current
// verification. It is allocated once, on the first CertGetCertificateChain call.
int g_problemsIndex = -1;

// Verify callback. Because it always returns 1, OpenSSL carries on past each error instead of
// stopping. Every failure (ok == 0) is appended to the list attached to the context, and
// successful steps record nothing.
int CollectProblem(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* problems = static_cast<std::vector<Problem>*>(X509_STORE_CTX_get_ex_data(ctx, g_problemsIndex));
        problems->push_back({X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx)});
    }
    return 1;
}

// The status bit of an OpenSSL verification error; chain-level bits are
// returned through *chainBits.
DWORD BitOf(int error, DWORD* chainBits) {
    // Errors about missing issuers describe the chain, not one certificate. They set
    // CERT_TRUST_IS_PARTIAL_CHAIN in *chainBits and return 0, so no element bit is added.
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            *chainBits |= CERT_TRUST_IS_PARTIAL_CHAIN;
            return 0;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_NON_CA:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
        case X509_V_ERR_INVALID_PURPOSE:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        default:
            // Whatever else OpenSSL objects to must not pass as a good chain.
            return CERT_TRUST_INVALID_EXTENSION;
    }
}

// Whether the certificate's extended key usage allows the request (no
// extension allows every usage).
bool UsageAllowed(PCCERT_CONTEXT c, const CERT_USAGE_MATCH& want) {
    // An empty request asks for no usage, so every certificate passes.
    if (want.Usage.cUsageIdentifier == 0)
        return true;
    PCERT_EXTENSION ext =
        CertFindExtension(szOID_ENHANCED_KEY_USAGE, c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
    if (!ext)
        return true;
    std::vector<std::string> have;
    const BYTE* p = ext->Value.pbData;
    const BYTE* end = p + ext->Value.cbData;
    Tlv seq;
    // The extension value must be a DER SEQUENCE (tag 0x30) of OBJECT IDENTIFIERs (tag 0x06).
    // Anything malformed refuses the usage rather than allowing it.
    if (!ReadTlv(p, end, &seq) || seq.tag != 0x30)
        return false;
    p = seq.value;
    end = seq.value + seq.length;
    while (p < end) {
        Tlv oid;
        if (!ReadTlv(p, end, &oid) || oid.tag != 0x06)
            return false;
        have.push_back(OidText(oid.value, oid.length));
    }
    // Counts the requested OIDs the certificate lists; a null request entry never matches. For
    // example, a request for {A, B} against a certificate with {A} gives matched = 1: an OR
    // request passes, an AND request fails because 1 != 2.
    size_t matched = 0;
    for (DWORD i = 0; i < want.Usage.cUsageIdentifier; i++) {
        const char* oid = want.Usage.rgpszUsageIdentifier[i];
        for (const std::string& h : have)
            if (oid && h == oid) {
                matched++;
                break;
            }
    }
    return want.dwType == USAGE_MATCH_TYPE_OR ? matched > 0 : matched == want.Usage.cUsageIdentifier;
}

// Every certificate of the store, as new references.
void Collect(HCERTSTORE store, std::vector<PCCERT_CONTEXT>* out) {
    // A null store adds nothing.
    if (!store)
        return;
    PCCERT_CONTEXT c = nullptr;
    // The enumeration releases the context it is given on the next step, so each one is duplicated
    // to keep a reference of its own.
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
        out->push_back(CertDuplicateCertificateContext(c));
}

// Reads one system store (ROOT or CA) read-only. The store can be closed right after, because the
// collected contexts are separate references.
void CollectView(DWORD location, const wchar_t* name, std::vector<PCCERT_CONTEXT>* out) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, name);
    Collect(s, out);
    CertCloseStore(s, 0);
}

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine,
                             PCCERT_CONTEXT pCertContext,
                             LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore,
                             PCERT_CHAIN_PARA pChainPara,
                             DWORD dwFlags,
                             LPVOID pvReserved,
                             PCCERT_CHAIN_CONTEXT* ppChainContext) {
    // Cleared first so that every failure path leaves the output null.
    if (ppChainContext)
        *ppChainContext = nullptr;
    // Only the two predefined engines are accepted; any other handle is refused as an invalid
    // argument.
    if (!pCertContext || !ppChainContext || !pChainPara ||
        (hChainEngine != HCCE_CURRENT_USER && hChainEngine != HCCE_LOCAL_MACHINE)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    {
        // call_once makes the slot allocation happen exactly once, even when several threads build
        // chains at the same time.
        static std::once_flag once;
        std::call_once(
            once, [] { g_problemsIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    }
    DWORD location =
        hChainEngine == HCCE_LOCAL_MACHINE ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    std::vector<PCCERT_CONTEXT> anchors, others;
    // ROOT certificates become the trust anchors. CA certificates, the leaf's own store and the
    // additional store are offered only as untrusted intermediates.
    CollectView(location, L"ROOT", &anchors);
    CollectView(location, L"CA", &others);
    if (pCertContext->hCertStore)
        Collect(pCertContext->hCertStore, &others);
    Collect(hAdditionalStore, &others);

    // Maps each OpenSSL certificate back to the context it came from, so that chain elements can
    // reuse existing contexts instead of copies.
    std::map<X509*, PCCERT_CONTEXT> byX509;
    X509_STORE* trust = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* vctx = X509_STORE_CTX_new();
    std::vector<Problem> problems;
    STACK_OF(X509)* built = nullptr;
    // Once an allocation or add fails, ok stays false, and the short-circuit && skips the
    // remaining adds.
    bool ok = trust && untrusted && vctx;
    // A store entry OpenSSL cannot read takes no part in the chain.
    for (PCCERT_CONTEXT c : anchors) {
        if (X509* x = X509Of(Obj(c))) {
            byX509.emplace(x, c);
            ok = ok && X509_STORE_add_cert(trust, x);
        }
    }
    for (PCCERT_CONTEXT c : others) {
        if (X509* x = X509Of(Obj(c))) {
            byX509.emplace(x, c);
            ok = ok && sk_X509_push(untrusted, x) > 0;
        }
    }
    X509* leaf = X509Of(Obj(pCertContext));
    ok = ok && leaf;
    // The problem list and callback are attached before verification so that every error is
    // recorded.
    if (ok && X509_STORE_CTX_init(vctx, trust, leaf, untrusted) == 1) {
        X509_STORE_CTX_set_ex_data(vctx, g_problemsIndex, &problems);
        X509_STORE_CTX_set_verify_cb(vctx, CollectProblem);
        FILETIME now;
        if (!pTime) {
            GetSystemTimeAsFileTime(&now);
            pTime = &now;
        }
        // FILETIME counts 100 ns ticks since 1601. Dividing by 10^7 gives seconds, and subtracting
        // 11644473600 moves the origin to the Unix epoch. For example, 116444736000000000 ticks
        // becomes 11644473600 − 11644473600 = 0.
        time_t t = (time_t)((int64_t)(FileTimeToU64(*pTime) / 10000000ULL) - 11644473600LL);
        X509_STORE_CTX_set_time(vctx, 0, t);
        // With the callback accepting every error, 0 still means a chain was built with problems.
        // Only a negative result (an internal failure) is treated as no chain.
        ok = X509_verify_cert(vctx) >= 0;
        if (ok)
            built = X509_STORE_CTX_get1_chain(vctx);
    } else {
        ok = false;
    }
    // Drops whatever the verifier left in OpenSSL's error queue so that it does not surface in
    // unrelated later calls.
    ERR_clear_error();

    ChainHolder* h = nullptr;
    // Without a built chain h stays null, and the call fails with E_FAIL.
    if (ok && built && sk_X509_num(built) > 0) {
        h = new ChainHolder;
        int n = sk_X509_num(built);
        h->elements.resize(n);
        h->elementPointers.resize(n);
        DWORD chainBits = 0;
        for (int i = 0; i < n; i++) {
            X509* x = sk_X509_value(built, i);
            CERT_CHAIN_ELEMENT& e = h->elements[i];
            e.cbSize = sizeof(e);
            auto it = byX509.find(x);
            // Element 0 is always the caller's context. Higher elements reuse the context they
            // came from when the map knows it.
            e.pCertContext = CertDuplicateCertificateContext(i == 0               ? pCertContext
                                                             : it != byX509.end() ? it->second
                                                                                  : nullptr);
            if (!e.pCertContext) {
                // The verifier found a certificate we did not hand it: copy it.
                unsigned char* der = nullptr;
                int len = i2d_X509(x, &der);
                if (len > 0)
                    e.pCertContext = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, len);
                OPENSSL_free(der);
            }
            // The requested usage is checked on every element, not just the leaf.
            if (e.pCertContext && !UsageAllowed(e.pCertContext, pChainPara->RequestedUsage))
                e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
            // Only the top element is marked self-signed; every lower element is marked as having
            // a name-matched issuer.
            bool selfSigned = X509_check_issued(x, x) == X509_V_OK;
            if (selfSigned && i == n - 1)
                e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
            if (i < n - 1)
                e.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
            // A top element counts as a root only when it is self-signed, so a non-self-signed
            // last element is still marked for revocation. With
            // CERT_CHAIN_REVOCATION_CHECK_END_CERT only element 0 is marked; with the chain flags
            // every non-root element is. For example, a 3-element chain ending in a self-signed
            // root, with the CHAIN flag, marks elements 0 and 1.
            bool top = i == n - 1 && selfSigned;
            // Nothing checks revocation; asked for, it is unknown, never good.
            if (!top && (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                    CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT))) {
                if (i == 0 || !(dwFlags & CERT_CHAIN_REVOCATION_CHECK_END_CERT))
                    e.TrustStatus.dwErrorStatus |=
                        CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
            }
            h->elementPointers[i] = &e;
        }
        // Each problem lands on the element at its depth, clamped into [0, n−1]. In a 3-element
        // chain, depth −1 goes to element 0 and depth 5 to element 2.
        for (const Problem& p : problems) {
            DWORD bit = BitOf(p.error, &chainBits);
            int depth = p.depth < 0 ? 0 : p.depth >= n ? n - 1 : p.depth;
            h->elements[depth].TrustStatus.dwErrorStatus |= bit;
        }
        // The chain status is the OR of all element statuses plus the chain-level bits. The
        // self-signed flag stays on its element and is not carried up.
        DWORD errors = chainBits, infos = 0;
        for (const CERT_CHAIN_ELEMENT& e : h->elements) {
            errors |= e.TrustStatus.dwErrorStatus;
            infos |= e.TrustStatus.dwInfoStatus & ~CERT_TRUST_IS_SELF_SIGNED;
        }
        h->simple.cbSize = sizeof(h->simple);
        h->simple.TrustStatus = {errors, infos};
        h->simple.cElement = (DWORD)n;
        h->simple.rgpElement = h->elementPointers.data();
        h->chains[0] = &h->simple;
        h->context.cbSize = sizeof(h->context);
        h->context.TrustStatus = {errors, infos};
        h->context.cChain = 1;
        h->context.rgpChain = h->chains;
    }
    sk_X509_pop_free(built, X509_free);
    X509_STORE_CTX_free(vctx);
    sk_X509_free(untrusted);
    X509_STORE_free(trust);
    // The elements hold their own duplicated references, so the gathered store references can all
    // be released here.
    for (PCCERT_CONTEXT c : anchors)
        CertFreeCertificateContext(c);
    for (PCCERT_CONTEXT c : others)
        CertFreeCertificateContext(c);
    // Every failure after argument checking is reported the same way, as E_FAIL.
    if (!h) {
        SetLastError((DWORD)E_FAIL);
        return FALSE;
    }
    *ppChainContext = &h->context;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Takes only a handle returned by CertGetCertificateChain. It releases each element's certificate
// reference and then the holder itself; a null handle does nothing.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    if (!pChainContext)
        return;
    // Valid only because the context is the first member of ChainHolder.
    auto* h = reinterpret_cast<ChainHolder*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext));
    for (CERT_CHAIN_ELEMENT& e : h->elements)
        CertFreeCertificateContext(e.pCertContext);
    delete h;
}
