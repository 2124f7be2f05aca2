/*
 * Builds certificate chains with CertGetCertificateChain over the test PKI and checks the trust
 * status bits reported for the whole chain and for each element. Build puts any extra PEM
 * certificates in a memory store, can ask for a server usage, and flattens the result into a
 * Chain. Each test first places roots or intermediates in the per-test registry's system stores.
 * What counts as trusted therefore depends on which store holds a certificate and on which engine,
 * user or machine, builds the chain.
 */
#include "crypt_test_support.h"

#include "win/time.h"

using namespace crypttest;

namespace {

// These are asked for with USAGE_MATCH_TYPE_OR, so a certificate that carries any one of the three
// usages passes the usage check.
LPSTR kServerUsages[] = {(LPSTR)szOID_PKIX_KP_SERVER_AUTH, (LPSTR)szOID_SERVER_GATED_CRYPTO, (LPSTR)szOID_SGC_NETSCAPE};

// errors starts with every bit set. A call that yields no chain therefore never matches an
// expected status, not even 0.
struct Chain {
    DWORD errors = 0xFFFFFFFF;
    DWORD elements = 0;
    // Holds one status per chain element, leaf first, in the order rgpElement lists them.
    std::vector<DWORD> elementErrors;
};

// A null when means the current time. flags and engine go to CertGetCertificateChain unchanged, so
// callers choose revocation checks and whether the user's or the machine's root view applies.
Chain Build(PCCERT_CONTEXT leaf,
            const std::vector<std::string>& additional,
            bool serverUsage,
            FILETIME* when = nullptr,
            DWORD flags = 0,
            HCERTCHAINENGINE engine = HCCE_CURRENT_USER) {
    HCERTSTORE extra = nullptr;
    // With no additional certificates no memory store is opened, and extra stays null.
    if (!additional.empty()) {
        extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        for (const std::string& pem : additional) {
            std::vector<BYTE> der = LoadDer(pem);
            // CERT_STORE_ADD_USE_EXISTING keeps the first copy when a certificate is listed twice,
            // so a repeat does not fail the add.
            CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                             CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    // Without serverUsage, cUsageIdentifier stays 0 and no usage is asked for. A certificate made
    // for another purpose, such as mailer.pem, then reports no usage error.
    if (serverUsage) {
        para.RequestedUsage.Usage.cUsageIdentifier = 3;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = kServerUsages;
    }
    para.dwUrlRetrievalTimeout = 5000;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    Chain out;
    // EXPECT is used rather than ASSERT so that the chain and the store below are still freed when
    // building fails.
    EXPECT_TRUE(CertGetCertificateChain(engine, leaf, when, extra, &para, flags, nullptr, &chain));
    if (chain) {
        out.errors = chain->TrustStatus.dwErrorStatus;
        EXPECT_EQ(chain->cChain, 1u);
        out.elements = chain->rgpChain[0]->cElement;
        for (DWORD i = 0; i < out.elements; i++) {
            EXPECT_NE(chain->rgpChain[0]->rgpElement[i]->pCertContext, nullptr);
            out.elementErrors.push_back(chain->rgpChain[0]->rgpElement[i]->TrustStatus.dwErrorStatus);
        }
        // Element 0 must be the leaf, and comparing encoded lengths is the check used for that.
        EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pCertContext->cbCertEncoded, leaf->cbCertEncoded);
    }
    CertFreeCertificateChain(chain);
    CertCloseStore(extra, 0);
    return out;
}

// Each test gets empty registry hives, so the system stores hold only what the test adds.
class CertChain : public RegistryTest {};

// root.pem is trusted only for the current user and sm2root.pem only for the machine. The SM2 case
// still ends trusted because the user's engine sees the machine's ROOT. Element counts follow the
// path found: server, inter and root give 3, while without inter.pem the chain stops at the leaf
// with 1.
TEST_F(CertChain, StatusBitsTable) {
    AddToSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", "root.pem");
    AddToSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT", "sm2root.pem");

    std::vector<BYTE> tampered = LoadDer("server.pem");
    // The certificate still parses, so Context succeeds and the damage shows only as
    // CERT_TRUST_IS_NOT_SIGNATURE_VALID.
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature value

    struct Case {
        const char* what;
        std::vector<BYTE> leaf;
        std::vector<std::string> additional;
        bool serverUsage;
        DWORD errors;
        DWORD elements;
    } cases[] = {
        {"good server chain", LoadDer("server.pem"), {"inter.pem"}, true, 0, 3},
        {"no intermediate", LoadDer("server.pem"), {}, true, CERT_TRUST_IS_PARTIAL_CHAIN, 1},
        {"wrong usage", LoadDer("mailer.pem"), {"inter.pem"}, true, CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 3},
        {"no usage asked", LoadDer("mailer.pem"), {"inter.pem"}, false, 0, 3},
        {"expired", LoadDer("expired.pem"), {}, false, CERT_TRUST_IS_NOT_TIME_VALID, 2},
        {"self-signed, not trusted", LoadDer("names.pem"), {}, false, CERT_TRUST_IS_UNTRUSTED_ROOT, 1},
        {"signature altered", tampered, {"inter.pem"}, true, CERT_TRUST_IS_NOT_SIGNATURE_VALID, 3},
        {"SM2 with the SM2 identifier", LoadDer("sm2signer.pem"), {}, false, 0, 2},
        {"trusted root itself", LoadDer("root.pem"), {}, true, 0, 1},
    };
    for (const Case& k : cases) {
        PCCERT_CONTEXT leaf = Context(k.leaf);
        ASSERT_NE(leaf, nullptr) << k.what;
        Chain c = Build(leaf, k.additional, k.serverUsage);
        EXPECT_EQ(c.errors, k.errors) << k.what;
        EXPECT_EQ(c.elements, k.elements) << k.what;
        CertFreeCertificateContext(leaf);
    }
}

TEST_F(CertChain, UntrustedRootAndTimeTogether) {
    // Nothing in ROOT: the test root is unknown, and the expired certificate
    // reports both problems, the time one on the leaf.
    PCCERT_CONTEXT expired = Context("expired.pem");
    // root.pem is supplied only as an extra certificate, so the path reaches it but it is in no
    // ROOT store. The chain's status is the OR of the element bits: here the leaf's time bit and
    // the root's trust bit.
    Chain c = Build(expired, {"root.pem"}, false);
    EXPECT_EQ(c.errors, (DWORD)(CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT));
    ASSERT_EQ(c.elements, 2u);
    EXPECT_EQ(c.elementErrors[0], (DWORD)CERT_TRUST_IS_NOT_TIME_VALID);
    EXPECT_EQ(c.elementErrors[1], (DWORD)CERT_TRUST_IS_UNTRUSTED_ROOT);
    CertFreeCertificateContext(expired);

    PCCERT_CONTEXT server = Context("server.pem");
    // Supplying the whole path leaves only the root's bit, since server.pem itself is within its
    // validity.
    EXPECT_EQ(Build(server, {"inter.pem", "root.pem"}, true).errors, (DWORD)CERT_TRUST_IS_UNTRUSTED_ROOT);
    CertFreeCertificateContext(server);
}

TEST_F(CertChain, TrustComesFromTheEnginesRootView) {
    // The machine's ROOT is in the user's view; the intermediate in the
    // machine's CA store serves both engines.
    AddToSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT", "root.pem");
    // CA only supplies the intermediate for path building; ROOT alone decides trust.
    AddToSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", "inter.pem");
    AddToSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", "sm2root.pem");
    PCCERT_CONTEXT server = Context("server.pem");
    PCCERT_CONTEXT sm2 = Context("sm2signer.pem");
    EXPECT_EQ(Build(server, {}, true, nullptr, 0, HCCE_CURRENT_USER).errors, 0u);
    EXPECT_EQ(Build(server, {}, true, nullptr, 0, HCCE_LOCAL_MACHINE).errors, 0u);
    EXPECT_EQ(Build(sm2, {}, false, nullptr, 0, HCCE_CURRENT_USER).errors, 0u);
    // The machine's engine does not see the user's SM2 root at all.
    EXPECT_EQ(Build(sm2, {}, false, nullptr, 0, HCCE_LOCAL_MACHINE).errors, (DWORD)CERT_TRUST_IS_PARTIAL_CHAIN);

    // The time asked for, not the clock.
    SYSTEMTIME later{2100, 1, 0, 1, 0, 0, 0, 0};
    FILETIME ft;
    // Passing ft makes Build judge validity at that moment, which falls after server.pem's
    // validity ends.
    SystemTimeToFileTime(&later, &ft);
    EXPECT_EQ(Build(server, {}, true, &ft).errors, (DWORD)CERT_TRUST_IS_NOT_TIME_VALID);

    // Revocation cannot be checked here, so asking for it never looks good.
    Chain c = Build(server, {}, true, nullptr, CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
    EXPECT_EQ(c.errors, (DWORD)(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION));
    ASSERT_EQ(c.elements, 3u);
    EXPECT_EQ(c.elementErrors[2], 0u);
    CertFreeCertificateContext(server);
    CertFreeCertificateContext(sm2);
}

}  // namespace
