// The trusted store is built once, by its thread or by the first check that
// comes before the thread starts. Each case runs in a child process: the
// store is built once per process.
#include "pdflib/seal/pdf-verify.h"
#include "signing/TrustedStore.h"

#include "crypt/wincrypt.h"
#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exit code 0 when every check of the process got the same store.
[[noreturn]] void ExitWithChecks(int checks) {
    std::vector<X509_STORE*> seen(checks, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < checks; i++) {
        threads.emplace_back([&seen, i] {
            gAwaitTrustedStore();
            seen[i] = gTrustedStore;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (X509_STORE* s : seen) {
        if (!s || s != seen[0]) {
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

TEST(TrustedStoreDeathTest, ChecksBeforeTheThreadBuildItOnce) {
    EXPECT_EXIT(
        {
            PrepareTrustedStore();
            ExitWithChecks(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TrustedStoreDeathTest, ChecksWaitForTheThread) {
    EXPECT_EXIT(
        {
            PrepareTrustedStore();
            StartBuildingTrustedStore();
            StartBuildingTrustedStore();
            ExitWithChecks(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TrustedStoreDeathTest, TheThreadAfterTheFirstCheckDoesNothing) {
    EXPECT_EXIT(
        {
            PrepareTrustedStore();
            gAwaitTrustedStore();
            X509_STORE* first = gTrustedStore;
            StartBuildingTrustedStore();
            gAwaitTrustedStore();
            std::_Exit(first && gTrustedStore == first ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- Roots parsed by the subject a chain asks for ----------------------

using Der = std::vector<unsigned char>;

struct Issued {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Issued() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// A certificate for CN=cn with a key of its own, issued by issuer (null:
// self-signed, a CA), with key identifiers so that roots sharing a
// subject are told apart by their keys.
void Issue(Issued* out, const char* cn, const Issued* issuer) {
    out->key = EVP_EC_gen("P-256");
    ASSERT_NE(out->key, nullptr);
    X509* x = out->cert = X509_new();
    X509_set_version(x, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, (const unsigned char*)cn, -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer->cert : x));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, out->key);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer ? issuer->cert : x, x, nullptr, nullptr, 0);
    const std::pair<int, const char*> exts[] = {
        {NID_basic_constraints, issuer ? "critical,CA:FALSE" : "critical,CA:TRUE"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    for (const auto& [nid, value] : exts) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        ASSERT_NE(e, nullptr) << value;
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    }
    ASSERT_GT(X509_sign(x, issuer ? issuer->key : out->key, EVP_sha256()), 0);
}

Der Encoded(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    Der der(p, p + std::max(n, 0));
    OPENSSL_free(p);
    return der;
}

bool AddRoot(const Der& der) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    bool ok = s && CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                    CERT_STORE_ADD_NEW, nullptr);
    if (s) {
        CertCloseStore(s, 0);
    }
    return ok;
}

bool Verifies(X509_STORE* store, X509* leaf) {
    X509_STORE_CTX* c = X509_STORE_CTX_new();
    bool ok = c && X509_STORE_CTX_init(c, store, leaf, nullptr) && X509_verify_cert(c) == 1;
    X509_STORE_CTX_free(c);
    return ok;
}

// The common names of the certificates the store holds, sorted.
std::vector<std::string> Held(X509_STORE* store) {
    std::vector<std::string> names;
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objs); i++) {
        X509* x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
        char cn[64] = "";
        if (x) {
            X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof(cn));
            names.push_back(cn);
        }
    }
    X509_STORE_unlock(store);
    std::sort(names.begin(), names.end());
    return names;
}

class TrustedStoreRoots : public ::testing::Test {
  protected:
    TempDir tmp{"vpdf-trust"};
    ScopedEnv registry{"VPDF_REGISTRY", tmp.Path().c_str()};
    ScopedEnv roots{"VPDF_SYSTEM_ROOTS", "0"};
    // Roots A and C, two roots named B (a leaf of the second), and a root
    // that is not trusted.
    Issued a, b1, b2, c, stranger, leafA, leafB, leafC, leafStranger;

    void SetUp() override {
        for (auto [x, cn] :
             {std::pair{&a, "Root A"}, {&b1, "Root B"}, {&b2, "Root B"}, {&c, "Root C"}, {&stranger, "Root S"}}) {
            ASSERT_NO_FATAL_FAILURE(Issue(x, cn, nullptr));
        }
        ASSERT_NO_FATAL_FAILURE(Issue(&leafA, "Leaf A", &a));
        ASSERT_NO_FATAL_FAILURE(Issue(&leafB, "Leaf B", &b2));
        ASSERT_NO_FATAL_FAILURE(Issue(&leafC, "Leaf C", &c));
        ASSERT_NO_FATAL_FAILURE(Issue(&leafStranger, "Leaf S", &stranger));
        for (Issued* r : {&a, &b1, &b2, &c}) {
            ASSERT_TRUE(AddRoot(Encoded(r->cert)));
        }
    }
};

// A chain check parses the roots of the subject it asks for, every root of
// that subject (the store picks the one whose key issued the leaf), and no
// other.
TEST_F(TrustedStoreRoots, AChainParsesOnlyTheRootsOfItsIssuer) {
    X509_STORE* store = BuildTrustedStore();
    ASSERT_NE(store, nullptr);
    using Names = std::vector<std::string>;
    EXPECT_EQ(Held(store), Names{});
    EXPECT_TRUE(Verifies(store, leafB.cert));
    EXPECT_EQ(Held(store), (Names{"Root B", "Root B"}));
    EXPECT_FALSE(Verifies(store, leafStranger.cert));
    EXPECT_EQ(Held(store), (Names{"Root B", "Root B"}));
    EXPECT_TRUE(Verifies(store, leafA.cert));
    EXPECT_TRUE(Verifies(store, leafC.cert));
    EXPECT_EQ(Held(store), (Names{"Root A", "Root B", "Root B", "Root C"}));
    X509_STORE_free(store);
}

// Checks on several threads at once, each asking for roots no check has
// asked for yet, all find them.
TEST_F(TrustedStoreRoots, ChecksOnSeveralThreadsFindTheirRoots) {
    for (int round = 0; round < 20; round++) {
        X509_STORE* store = BuildTrustedStore();
        ASSERT_NE(store, nullptr);
        const X509* leaves[] = {leafA.cert, leafB.cert, leafC.cert, leafB.cert, leafA.cert, leafC.cert};
        bool ok[6] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; i++) {
            threads.emplace_back([&, i] { ok[i] = Verifies(store, const_cast<X509*>(leaves[i])); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (int i = 0; i < 6; i++) {
            EXPECT_TRUE(ok[i]) << "round " << round << ", check " << i;
        }
        X509_STORE_free(store);
    }
}

}  // namespace

namespace {

// Every root of the system's bundle (certificates other programs made, in
// every encoding their makers chose) is found by its own subject: the
// filing by subject reads each one's name as OpenSSL does.
TEST(TrustedStoreSystemRoots, EveryRootIsFoundByItsSubject) {
    const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
    FILE* f = fopen(bundle, "r");
    if (!f) {
        GTEST_SKIP() << bundle << " is not installed";
    }
    std::vector<X509*> roots;
    while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        roots.push_back(x);
    }
    fclose(f);
    ERR_clear_error();
    ASSERT_FALSE(roots.empty());
    TempDir tmp{"vpdf-trust-system"};
    ScopedEnv registry{"VPDF_REGISTRY", tmp.Path().c_str()};
    ScopedEnv system{"VPDF_SYSTEM_ROOTS", "1"};
    X509_STORE* store = BuildTrustedStore();
    ASSERT_NE(store, nullptr);
    for (X509* root : roots) {
        X509_STORE_CTX* c = X509_STORE_CTX_new();
        ASSERT_TRUE(c && X509_STORE_CTX_init(c, store, root, nullptr));
        X509_OBJECT* found = X509_STORE_CTX_get_obj_by_subject(c, X509_LU_X509, X509_get_subject_name(root));
        char name[256] = "";
        X509_NAME_oneline(X509_get_subject_name(root), name, sizeof(name));
        EXPECT_NE(found, nullptr) << name;
        X509_OBJECT_free(found);
        X509_STORE_CTX_free(c);
    }
    X509_STORE_free(store);
    for (X509* x : roots) {
        X509_free(x);
    }
}

}  // namespace
