// tsstamp: adds an RFC 3161 timestamp token over the signature value of a
// DER PKCS#7 SignedData (one signer) as the signer's unsigned attribute, the
// token signed by a test timestamp authority with a genTime of the caller's
// choosing (a time in the past or in the future, which no live authority
// gives):
//
//   tsstamp IN OUT --tsa-cert PEM --tsa-key PEM --time UNIXTIME [--chain PEM]

#include "commands.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Time callback for the response context: it reports the caller's chosen seconds, read through
// `data` as a long, with zero microseconds, so the token's genTime is that instant rather than the
// clock's; returning 1 tells OpenSSL a time was obtained.
int FixedTime(TS_RESP_CTX*, void* data, long* sec, long* usec) {
    *sec = *(const long*)data;
    *usec = 0;
    return 1;
}

// The first PEM certificate of the file, or null when the file cannot be opened or holds none; the
// BIO is freed on both paths, since BIO_free accepts null.
X509* ReadCert(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return x;
}

// The PEM private key of the file, or null when it cannot be opened or read.
EVP_PKEY* ReadKey(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return k;
}

// The DER TimeStampReq over the SHA-256 of data, asking for the
// authority's certificate.
Bytes QueryFor(const unsigned char* data, int len) {
    Bytes der;
    unsigned char dig[32];
    unsigned int dlen = 0;
    // The digest is taken before any request object exists, so a failure here returns an empty
    // vector, which the caller treats as failure.
    if (!EVP_Digest(data, (size_t)len, dig, &dlen, EVP_sha256(), nullptr)) {
        return der;
    }
    TS_REQ* req = TS_REQ_new();
    TS_MSG_IMPRINT* imp = TS_MSG_IMPRINT_new();
    X509_ALGOR* alg = X509_ALGOR_new();
    // The chain stops at the first failing step; `ok` false leaves `n` at -1 and `der` empty. The
    // imprint and algorithm are copied into the request, so they are still freed below.
    bool ok = req && imp && alg && X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) &&
              TS_MSG_IMPRINT_set_algo(imp, alg) && TS_MSG_IMPRINT_set_msg(imp, dig, (int)dlen) &&
              TS_REQ_set_version(req, 1) && TS_REQ_set_msg_imprint(req, imp) && TS_REQ_set_cert_req(req, 1);
    unsigned char* out = nullptr;
    int n = ok ? i2d_TS_REQ(req, &out) : -1;
    if (n > 0) {
        der.assign(out, out + n);
    }
    OPENSSL_free(out);
    X509_ALGOR_free(alg);
    TS_MSG_IMPRINT_free(imp);
    TS_REQ_free(req);
    return der;
}

// The token of a granted reply to the query, dated at `when`; null on
// failure.
PKCS7* TokenFor(const Bytes& query, X509* cert, EVP_PKEY* key, STACK_OF(X509) * chain, long when) {
    TS_RESP_CTX* rc = TS_RESP_CTX_new();
    // The default policy that the response context needs; the flag 1 parses the text only as a
    // numeric OID.
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    BIO* in = BIO_new_mem_buf(query.data(), (int)query.size());
    PKCS7* token = nullptr;
    // A response is made only when every setting succeeds; the chain is optional and set only when
    // given. The context takes its own references to the certificate and key, so the caller still
    // frees them.
    if (rc && policy && in && TS_RESP_CTX_set_signer_cert(rc, cert) && TS_RESP_CTX_set_signer_key(rc, key) &&
        TS_RESP_CTX_set_def_policy(rc, policy) && TS_RESP_CTX_add_md(rc, EVP_sha256()) &&
        (!chain || TS_RESP_CTX_set_certs(rc, chain))) {
        // `when` is the caller's copy on this frame, and it outlives the only call that reads it,
        // the one on the next line.
        TS_RESP_CTX_set_time_cb(rc, FixedTime, &when);
        if (TS_RESP* resp = TS_RESP_create_response(rc, in)) {
            TS_STATUS_INFO* st = TS_RESP_get_status_info(resp);
            // Rejected replies and replies without a token give null. The token belongs to `resp`,
            // which is freed next, so it is duplicated.
            if (ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(st)) == TS_STATUS_GRANTED && TS_RESP_get_token(resp)) {
                token = PKCS7_dup(TS_RESP_get_token(resp));
            }
            TS_RESP_free(resp);
        }
    }
    BIO_free(in);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_free(rc);
    return token;
}

// Parses the arguments and loads the SignedData, then stamps its sole signer's signature value and
// writes the result. It returns 0 only once the output file is written.
int CmdTsStamp(int argc, char** argv) {
    std::string in, out, certPath, keyPath, chainPath;
    long when = -1;
    // Options with values need a following argument. The first two bare words are IN and OUT; a
    // third bare word, an unknown option, or an option at the end without its value prints the
    // usage. Example: `a.p7 b.p7 --time 100 x` fails on `x`.
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--tsa-cert" && i + 1 < argc) {
            certPath = argv[++i];
        } else if (a == "--tsa-key" && i + 1 < argc) {
            keyPath = argv[++i];
        } else if (a == "--chain" && i + 1 < argc) {
            chainPath = argv[++i];
        } else if (a == "--time" && i + 1 < argc) {
            // atol gives 0 for text that is not a number, and 0 is accepted. Only a negative time
            // is refused below, since -1 marks "not given".
            when = atol(argv[++i]);
        } else if (in.empty() && a[0] != '-') {
            in = a;
        } else if (out.empty() && a[0] != '-') {
            out = a;
        } else {
            return Usage(*FindCommand("tsstamp"));
        }
    }
    if (in.empty() || out.empty() || certPath.empty() || keyPath.empty() || when < 0) {
        return Usage(*FindCommand("tsstamp"));
    }
    Bytes der;
    if (!ReadFileBytes(in, &der)) {
        return Fail("tsstamp: cannot read %s", in.c_str());
    }
    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, (long)der.size());
    // Only a signed PKCS#7 with exactly one SignerInfo goes on; a parse failure or any other
    // content type ends in the error below.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = p7 && PKCS7_type_is_signed(p7) ? PKCS7_get_signer_info(p7) : nullptr;
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
        PKCS7_free(p7);
        return Fail("tsstamp: %s is no SignedData with one signer", in.c_str());
    }
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    X509* cert = ReadCert(certPath);
    EVP_PKEY* key = ReadKey(keyPath);
    STACK_OF(X509)* chain = nullptr;
    if (!chainPath.empty()) {
        chain = sk_X509_new_null();
        BIO* b = BIO_new_file(chainPath.c_str(), "r");
        while (X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr) {
            sk_X509_push(chain, x);
        }
        BIO_free(b);
        ERR_clear_error();
    }
    int rc = 1;
    PKCS7* token = nullptr;
    if (!cert || !key) {
        Fail("tsstamp: cannot read the authority's certificate or key");
    } else {
        // The query's imprint is the SHA-256 of the signer's signature value (the encrypted
        // digest), as an RFC 3161 signature timestamp needs.
        Bytes query = QueryFor(ASN1_STRING_get0_data(si->enc_digest), ASN1_STRING_length(si->enc_digest));
        token = query.empty() ? nullptr : TokenFor(query, cert, key, chain, when);
        unsigned char* tder = nullptr;
        int tlen = token ? i2d_PKCS7(token, &tder) : -1;
        ASN1_STRING* seq = tlen > 0 ? ASN1_STRING_new() : nullptr;
        // PKCS7_add_attribute adds to the unauthenticated attributes, so the existing signature
        // over the signed attributes still holds; the token's DER becomes the attribute's SEQUENCE
        // value as it is.
        if (seq && ASN1_STRING_set(seq, tder, tlen) &&
            PKCS7_add_attribute(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, seq)) {
            seq = nullptr;  // the attribute owns it
            unsigned char* o = nullptr;
            // The whole PKCS#7 is re-encoded with the new attribute.
            int olen = i2d_PKCS7(p7, &o);
            if (olen > 0 && WriteFileBytes(out, o, (size_t)olen)) {
                rc = 0;
            }
            OPENSSL_free(o);
        }
        ASN1_STRING_free(seq);
        OPENSSL_free(tder);
        // Any failure on this path prints OpenSSL's queued errors before the message.
        if (rc) {
            ERR_print_errors_fp(stderr);
            Fail("tsstamp: cannot stamp %s", in.c_str());
        }
    }
    // Each object here may be null on some path; every one of these frees accepts null.
    PKCS7_free(token);
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS7_free(p7);
    return rc;
}

}  // namespace

// Registers CmdTsStamp as the "tsstamp" command with its usage line and description.
VPDF_COMMAND(tsstamp,
             "tsstamp",
             "tsstamp IN OUT --tsa-cert PEM --tsa-key PEM --time UNIXTIME [--chain PEM]",
             "add a timestamp token with a chosen time over a PKCS#7 signature value",
             CmdTsStamp);
