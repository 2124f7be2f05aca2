// Keys, certificates and DER pieces made at test time for the signing
// library tests: nothing secret is committed.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace testkeys {

using Bytes = std::vector<unsigned char>;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline Key NewRsaKey() {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048));
}

inline Key NewSm2Key() {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

inline void AddExtension(X509* x, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

// Sets the serial number from a big-endian hex text, so tests can pick
// serials with a high bit.
inline void SetSerialHex(X509* x, const char* serialHex) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, serialHex);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
}

// A self-signed certificate for the key (SM2 keys sign it with SM3 and the
// default ID). `serial` is given as a big-endian hex text so tests can pick
// serials with a high bit.
inline Cert NewSelfSignedCert(EVP_PKEY* key,
                              const char* commonName,
                              const char* serialHex = "0102",
                              const char* extendedKeyUsage = nullptr) {
    Cert x(X509_new());
    X509_set_version(x.get(), 2);
    SetSerialHex(x.get(), serialHex);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"CN", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Velloran Test", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)commonName, -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key);
    if (extendedKeyUsage) {
        // A timestamp authority's certificate may have no usage beyond
        // signing, or OpenSSL's authority refuses to sign with it.
        AddExtension(x.get(), NID_key_usage, "critical,digitalSignature");
        AddExtension(x.get(), NID_ext_key_usage, extendedKeyUsage);
    } else {
        AddExtension(x.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation,keyCertSign");
        AddExtension(x.get(), NID_basic_constraints, "critical,CA:TRUE");
    }
    if (EVP_PKEY_is_a(key, "SM2")) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr);
        EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
        X509_sign_ctx(x.get(), md);
        EVP_MD_CTX_free(md);
    } else {
        X509_sign(x.get(), key, EVP_sha256());
    }
    return x;
}

inline Bytes CertDer(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

inline std::string CertPem(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    std::string out(p, (size_t)n);
    BIO_free(bio);
    return out;
}

// One DER element.
inline Bytes Tlv(unsigned char tag, const Bytes& value) {
    Bytes out{tag};
    size_t n = value.size();
    if (n < 0x80) {
        out.push_back((unsigned char)n);
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back((unsigned char)n);
    } else if (n < 0x10000) {
        out.push_back(0x82);
        out.push_back((unsigned char)(n >> 8));
        out.push_back((unsigned char)n);
    } else {
        out.push_back(0x83);
        out.push_back((unsigned char)(n >> 16));
        out.push_back((unsigned char)(n >> 8));
        out.push_back((unsigned char)n);
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace testkeys
