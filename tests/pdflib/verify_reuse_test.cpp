// What the verification reuses between signatures: certificates decoded
// once for every PKCS#7 that carries the same bytes, and chain verdicts
// reached once for the same question. Each answer must be the one a fresh
// decode or a fresh check gives.

#include "seal/seal-util.h"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Ctx {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~Ctx() { fz_drop_context(ctx); }
};

EVP_PKEY* NewKey() {
    return EVP_RSA_gen(1024);
}

// A certificate for name signed by issuer's key (itself when null), valid
// from 2020-01-01 to 2030-01-01, with the given key usage ("" for none).
X509* NewCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool ca, const char* usage) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), (long)std::hash<std::string>()(name) & 0x7fffffff);
    ASN1_TIME_set(X509_getm_notBefore(x), 1577836800);
    ASN1_TIME_set(X509_getm_notAfter(x), 1893456000);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, (const unsigned char*)name, -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : n);
    X509_set_pubkey(x, key);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (*usage) {
        add(NID_key_usage, usage);
    }
    X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
    return x;
}

Bytes Der(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

Bytes Der(PKCS7* p7) {
    unsigned char* p = nullptr;
    int n = p7 ? i2d_PKCS7(p7, &p) : 0;
    Bytes out;
    if (n > 0) {
        out.assign(p, p + n);
    }
    OPENSSL_free(p);
    return out;
}

// A detached PKCS#7 signature over data carrying the given certificates.
Bytes SignedData(X509* signer, EVP_PKEY* key, const std::vector<X509*>& extra, const char* data) {
    STACK_OF(X509)* certs = sk_X509_new_null();
    for (X509* x : extra) {
        sk_X509_push(certs, x);
    }
    BIO* in = BIO_new_mem_buf(data, -1);
    PKCS7* p7 = PKCS7_sign(signer, key, certs, in, PKCS7_DETACHED | PKCS7_BINARY);
    Bytes out = Der(p7);
    PKCS7_free(p7);
    BIO_free(in);
    sk_X509_free(certs);
    return out;
}

// Where needle starts in hay.
size_t Find(const Bytes& hay, const Bytes& needle) {
    auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return at == hay.end() ? std::string::npos : (size_t)(at - hay.begin());
}

struct Pki {
    EVP_PKEY* rootKey = NewKey();
    EVP_PKEY* leafKey = NewKey();
    EVP_PKEY* otherKey = NewKey();
    X509* root = NewCert(rootKey, "Reuse Root", nullptr, nullptr, true, "critical,keyCertSign,cRLSign");
    X509* leaf = NewCert(leafKey, "Reuse Signer", root, rootKey, false, "critical,digitalSignature");
    // Same subject and issuer, another key: a look-alike of the signer.
    X509* twin = NewCert(otherKey, "Reuse Signer", root, otherKey, false, "critical,digitalSignature");
    X509* encipher = NewCert(otherKey, "Reuse Encipherer", root, rootKey, false, "critical,keyEncipherment");
    ~Pki() {
        for (X509* x : {root, leaf, twin, encipher}) {
            X509_free(x);
        }
        for (EVP_PKEY* k : {rootKey, leafKey, otherKey}) {
            EVP_PKEY_free(k);
        }
    }
};

// Every PKCS#7 decodes to what OpenSSL's own decoding of the same bytes
// gives, certificates included, whether its certificates were seen before,
// differ from those seen by one byte, or do not decode at all.
TEST(VerifyReuse, SignedDataDecodesAsOpenSslDecodesIt) {
    Pki pki;
    const Bytes plain = SignedData(pki.leaf, pki.leafKey, {pki.root}, "one");
    const Bytes again = SignedData(pki.leaf, pki.leafKey, {pki.root}, "two");
    const Bytes noExtra = SignedData(pki.leaf, pki.leafKey, {}, "three");
    // The signer's certificate with one byte of its signature changed: it
    // still decodes, and must not come back as the cached original.
    Bytes altered = plain;
    const Bytes leafDer = Der(pki.leaf);
    size_t at = Find(altered, leafDer);
    ASSERT_NE(at, std::string::npos);
    altered[at + leafDer.size() - 3] ^= 0x01;
    // A certificate whose inner length is broken: nothing decodes.
    Bytes broken = plain;
    broken[at + 5] ^= 0x40;
    Bytes padded = again;
    padded.resize(padded.size() + 512, 0);  // the zeros after the DER in a signature's Contents
    const struct {
        const char* name;
        const Bytes& der;
    } kCases[] = {{"first", plain},   {"same certificates", again}, {"signer only", noExtra}, {"altered", altered},
                  {"broken", broken}, {"padded", padded},           {"first again", plain}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const unsigned char* p = c.der.data();
        PKCS7* want = d2i_PKCS7(nullptr, &p, (long)c.der.size());
        int sm = -1;
        PKCS7* got = vp_d2i_pkcs7(c.der.data(), (long)c.der.size(), &sm);
        ASSERT_EQ(got != nullptr, want != nullptr);
        if (got) {
            EXPECT_EQ(sm, 0);
            EXPECT_EQ(Der(got), Der(want));
            ASSERT_EQ(sk_X509_num(got->d.sign->cert), sk_X509_num(want->d.sign->cert));
            for (int i = 0; i < sk_X509_num(want->d.sign->cert); i++) {
                EXPECT_EQ(Der(sk_X509_value(got->d.sign->cert, i)), Der(sk_X509_value(want->d.sign->cert, i)));
            }
        }
        PKCS7_free(got);
        PKCS7_free(want);
    }
    // The altered signer's signature does not verify against its issuer;
    // the original's does: each decode kept its own bytes.
    PKCS7* a = vp_d2i_pkcs7(altered.data(), (long)altered.size(), nullptr);
    PKCS7* o = vp_d2i_pkcs7(plain.data(), (long)plain.size(), nullptr);
    ASSERT_TRUE(a && o);
    EVP_PKEY* rootPub = X509_get0_pubkey(pki.root);
    EXPECT_EQ(X509_verify(sk_X509_value(o->d.sign->cert, 0), rootPub) == 1 ||
                  X509_verify(sk_X509_value(o->d.sign->cert, 1), rootPub) == 1,
              true);
    for (int i = 0; i < sk_X509_num(a->d.sign->cert); i++) {
        X509* x = sk_X509_value(a->d.sign->cert, i);
        if (Der(x) != Der(pki.root)) {
            EXPECT_NE(X509_verify(x, rootPub), 1);
        }
    }
    PKCS7_free(a);
    PKCS7_free(o);
}

// Collects the warnings a check gives.
void KeepWarning(void* user, const char* message) {
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// Each question gets its own answer, however often the same certificate is
// asked about: another time, purpose, store, store content or candidate
// list is another question, and an answer given again repeats the check's
// warnings.
TEST(VerifyReuse, ChainVerdictsAreKeptPerQuestion) {
    Pki pki;
    Ctx c;
    std::vector<std::string> warnings;
    fz_set_warning_callback(c.ctx, KeepWarning, &warnings);
    const int64_t inside = 1700000000, after = 1900000000;
    X509_STORE* trusted = X509_STORE_new();
    X509_STORE_add_cert(trusted, pki.root);
    X509_STORE* empty = X509_STORE_new();
    STACK_OF(X509)* withRoot = sk_X509_new_null();
    sk_X509_push(withRoot, pki.root);
    const struct {
        const char* name;
        X509_STORE* store;
        STACK_OF(X509) * untrusted;
        X509* cert;
        int64_t at;
        int purpose;
        int want;
    } kCases[] = {
        {"valid", trusted, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER, 1},
        {"expired at a later time", trusted, nullptr, pki.leaf, after, SIG_PURPOSE_SIGNER, -40},
        {"valid again", trusted, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER, 1},
        {"look-alike signer", trusted, nullptr, pki.twin, inside, SIG_PURPOSE_SIGNER, -100},
        {"no anchor", empty, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER, -20},
        {"no anchor, root offered as untrusted", empty, withRoot, pki.leaf, inside, SIG_PURPOSE_SIGNER, -20},
        {"key usage", trusted, nullptr, pki.encipher, inside, SIG_PURPOSE_SIGNER, -30},
        {"key usage, timestamp purpose", trusted, nullptr, pki.encipher, inside, SIG_PURPOSE_TIMESTAMP, -20},
    };
    for (int round = 0; round < 2; round++) {
        for (const auto& k : kCases) {
            SCOPED_TRACE(std::string(k.name) + (round ? " (asked again)" : ""));
            warnings.clear();
            EXPECT_EQ(verify_certificate(c.ctx, k.store, k.untrusted, k.cert, k.at, k.purpose), k.want);
            std::vector<std::string> first = warnings;
            warnings.clear();
            EXPECT_EQ(verify_certificate(c.ctx, k.store, k.untrusted, k.cert, k.at, k.purpose), k.want);
            EXPECT_EQ(warnings, first);
            // OpenSSL's failures warn; the key-usage rule applied after a
            // valid chain does not.
            EXPECT_EQ(first.empty(), k.want == 1 || k.want == -30);
        }
    }
    // The anchor added later is seen; a store made after another was freed
    // (which may take its address) starts with nothing known of it.
    X509_STORE_add_cert(empty, pki.root);
    EXPECT_EQ(verify_certificate(c.ctx, empty, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), 1);
    X509_STORE_free(trusted);
    X509_STORE* fresh = X509_STORE_new();
    EXPECT_EQ(verify_certificate(c.ctx, fresh, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), -20);
    // Revocation checking asked of the store is another question.
    X509_STORE_add_cert(fresh, pki.root);
    EXPECT_EQ(verify_certificate(c.ctx, fresh, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), 1);
    X509_STORE_set_flags(fresh, X509_V_FLAG_CRL_CHECK);
    EXPECT_EQ(verify_certificate(c.ctx, fresh, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), -20);
    X509_STORE_free(fresh);
    X509_STORE_free(empty);
    sk_X509_free(withRoot);
    fz_set_warning_callback(c.ctx, nullptr, nullptr);
}

}  // namespace
