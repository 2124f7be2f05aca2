// p7, tsq and tsr: the PKCS#7 SignedData builder and the RFC 3161 messages of
// the signing libraries, driven from files so that scripts can check them
// against openssl cms, smime, pkeyutl and ts.
//
//   p7   a detached SignedData over a file, signed with a PEM key file: RSA
//        (SHA-1 and the SHA-2 family, MD5) or SM2 with SM3, chosen by the
//        key; --tsr adds the token of a timestamp reply over the signature
//        value as the unsigned attribute.
//   tsq  the TimeStampReq for a file's digest or a given imprint.
//   tsr  a TimeStampResp decoded and its token's TSTInfo shown; with --query
//        the token must answer that request (imprint and nonce).

#include "commands.h"
#include "signlib/CertificateOperations.h"
#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"
#include "signlib/PKCS7SignedDataOperations.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/TimeStamp.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A new[] buffer handed out by the libraries.
struct Owned {
    // Released with delete[], so it may hold only new[] buffers, which is why CmdTsq allocates its
    // imprint copy with new[]; n is the length the library reports.
    unsigned char* p = nullptr;
    uint32_t n = 0;
    ~Owned() { delete[] p; }
};

// Adapts an OpenSSL free function to a unique_ptr deleter, so each alias below frees its object
// with the matching routine on every return path.
template <typename T, void (*F)(T*)>
struct OsslFree {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OsslFree<X509, X509_free>>;
using RespPtr = std::unique_ptr<TS_RESP, OsslFree<TS_RESP, TS_RESP_free>>;
using ReqPtr = std::unique_ptr<TS_REQ, OsslFree<TS_REQ, TS_REQ_free>>;
using TstPtr = std::unique_ptr<TS_TST_INFO, OsslFree<TS_TST_INFO, TS_TST_INFO_free>>;
using P7Ptr = std::unique_ptr<PKCS7, OsslFree<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<BIO, BIO_vfree>>;

// One row per --digest name; a null rsaSignatureOid marks a digest an RSA key cannot sign with,
// which CmdP7 rejects.
struct DigestInfo {
    const char* name;
    int nid;                      // the program's digest number
    const char* oid;              // digest algorithm
    const char* rsaSignatureOid;  // digest encryption algorithm with RSA
};

// The pairs the signer uses: SHA-1 goes with plain rsaEncryption, the other
// digests with their own RSA signature algorithm.
const DigestInfo kDigests[] = {
    {"sha1", NID_sha1, kOidSHA1, "1.2.840.113549.1.1.1"},
    {"sha256", NID_sha256, kOidSHA256, "1.2.840.113549.1.1.11"},
    {"sha384", NID_sha384, kOidSHA384, "1.2.840.113549.1.1.12"},
    {"sha512", NID_sha512, kOidSHA512, "1.2.840.113549.1.1.13"},
    {"md5", NID_md5, kOidMD5, "1.2.840.113549.1.1.4"},
    {"sm3", NID_ChinaSM3, kOidSM3, nullptr},
};

// The content types of the RSA form; the SM2 form takes kOidSMSignedData and kOidSMData instead,
// with kOidSM2Signature as its signature algorithm.
const char kOidPkcs7Data[] = "1.2.840.113549.1.7.1";
const char kOidPkcs7SignedData[] = "1.2.840.113549.1.7.2";
const char kOidSM2Signature[] = "1.2.156.10197.1.301.1";

// Case-sensitive exact match on the short name; an unknown or absent --digest gives nullptr, which
// callers report with the list of names.
const DigestInfo* FindDigest(const std::string& name) {
    for (const DigestInfo& d : kDigests) {
        if (name == d.name) {
            return &d;
        }
    }
    return nullptr;
}

// Two characters per octet, either case: "0aFF" gives {0x0a, 0xff}. Empty or odd-length text is
// rejected before out is touched; a bad character later returns false with the octets so far left
// in out.
bool FromHex(const std::string& text, Bytes* out) {
    if (text.empty() || text.size() % 2) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = OPENSSL_hexchar2int((unsigned char)text[i]);
        int lo = OPENSSL_hexchar2int((unsigned char)text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out->push_back((unsigned char)(hi * 16 + lo));
    }
    return true;
}

// "--name value" options; false for an unknown option or a missing value.
bool ParseOptions(int argc,
                  char** argv,
                  const std::vector<std::string>& known,
                  std::vector<std::pair<std::string, std::string>>* out) {
    // Each argument must be a known name followed by a value; the value is taken as is, even when
    // it starts with "--", and a repeated option is kept twice, of which Option returns the first.
    for (int i = 0; i < argc; i++) {
        std::string name = argv[i];
        bool found = false;
        for (const std::string& k : known) {
            found = found || name == k;
        }
        if (!found || i + 1 >= argc) {
            return false;
        }
        out->emplace_back(name, argv[++i]);
    }
    return true;
}

// Returns the first value given for name, or an empty string when it is absent; callers test for
// empty, so an explicit empty value counts as absent.
std::string Option(const std::vector<std::pair<std::string, std::string>>& options, const char* name) {
    for (const auto& [k, v] : options) {
        if (k == name) {
            return v;
        }
    }
    return std::string();
}

// Reports the earliest queued error, or an empty string when none is queued, and clears the whole
// queue so a later message shows no stale error.
std::string OpensslError() {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e) {
        ERR_error_string_n(e, buf, sizeof(buf));
    }
    ERR_clear_error();
    return buf;
}

// The token of a reply after the libraries' checks, and its TSTInfo.
int DecodeReply(const char* cmd, const Bytes& reply, Owned* token, TstPtr* tstInfo) {
    // The token goes into the caller's Owned so it outlives this call; 0 means success and any
    // other value is Fail's return, passed on as the exit code.
    HRESULT hr = Decode_TimeStampResp(reply.data(), (uint32_t)reply.size(), &token->p, &token->n);
    if (hr != NORV_OK) {
        return Fail("%s: Decode_TimeStampResp failed (0x%08x)", cmd, (unsigned)hr);
    }
    Owned info;
    hr = Decode_TimeStampToken(token->p, token->n, &info.p, &info.n);
    if (hr != NORV_OK) {
        return Fail("%s: Decode_TimeStampToken failed (0x%08x)", cmd, (unsigned)hr);
    }
    const unsigned char* q = info.p;
    // d2i_TS_TST_INFO builds its own structure, so the local info buffer can be freed on return; q
    // must reach exactly the end, so trailing octets after the TSTInfo are refused too.
    tstInfo->reset(d2i_TS_TST_INFO(nullptr, &q, (long)info.n));
    if (!*tstInfo || q != info.p + info.n) {
        return Fail("%s: the token's TSTInfo cannot be read: %s", cmd, OpensslError().c_str());
    }
    return 0;
}

int CmdP7(int argc, char** argv) {
    const Command& cmd = *FindCommand("p7");
    std::vector<std::pair<std::string, std::string>> options;
    // All six options take values; --tsr is the only optional one, and --digest is checked apart
    // so its error can list the names.
    if (!ParseOptions(argc, argv, {"--key", "--cert", "--digest", "--in", "--out", "--tsr"}, &options)) {
        return Usage(cmd);
    }
    const std::string keyPath = Option(options, "--key");
    const std::string certPath = Option(options, "--cert");
    const std::string inPath = Option(options, "--in");
    const std::string outPath = Option(options, "--out");
    const std::string tsrPath = Option(options, "--tsr");
    const DigestInfo* digest = FindDigest(Option(options, "--digest"));
    if (keyPath.empty() || certPath.empty() || inPath.empty() || outPath.empty()) {
        return Usage(cmd);
    }
    if (!digest) {
        return Fail("p7: --digest must be one of sha1, sha256, sha384, sha512, md5, sm3");
    }

    BioPtr keyBio(BIO_new_file(keyPath.c_str(), "rb"));
    // The key is read as PEM through a file BIO; a missing file and an unreadable key both end
    // here with the queued OpenSSL error.
    KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        return Fail("p7: cannot read the key %s: %s", keyPath.c_str(), OpensslError().c_str());
    }
    Bytes certData, data;
    // An empty certificate file is refused here, while an empty data file is accepted and signed.
    if (!ReadFileBytes(certPath, &certData) || certData.empty()) {
        return Fail("p7: cannot read %s", certPath.c_str());
    }
    if (!ReadFileBytes(inPath, &data)) {
        return Fail("p7: cannot read %s", inPath.c_str());
    }
    X509* rawCert = nullptr;
    if (ConvertCertDataToX509(certData.data(), (uint32_t)certData.size(), &rawCert) != NORV_OK) {
        return Fail("p7: %s is not a certificate", certPath.c_str());
    }
    CertPtr cert(rawCert);
    // Returns 1 only when the key matches the certificate's public key; the queue is cleared so
    // the mismatch error is not reported later.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return Fail("p7: the key does not belong to the certificate");
    }
    // The certificates field carries DER.
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the output; it is copied into certDer and released with
    // OPENSSL_free.
    int derLength = i2d_X509(cert.get(), &der);
    if (derLength <= 0) {
        return Fail("p7: cannot encode the certificate");
    }
    Bytes certDer(der, der + derLength);
    OPENSSL_free(der);

    // The key type, not --digest, picks the form; the digest must then suit it.
    const bool sm2 = EVP_PKEY_is_a(key.get(), "SM2");
    Owned signature;
    const char* outerType;
    const char* innerType;
    const char* signatureAlgorithm;
    int form;
    Bytes timestamped;  // the signature value the timestamp covers
    if (sm2) {
        if (digest->nid != NID_ChinaSM3) {
            return Fail("p7: an SM2 key signs with --digest sm3");
        }
        // e is the SM3 hash of the certificate's public key coordinates together with the data,
        // and that hash, not the data, is what the SM2 key signs.
        unsigned char x[SM2_COORDINATE_SIZE], y[SM2_COORDINATE_SIZE], e[SM3_DIGEST_SIZE];
        if (GetPublicKeyXYFromSM2Cert(certDer.data(), (uint32_t)certDer.size(), x, y) != NORV_OK ||
            CalculateSM3Hash(x, y, data.data(), (uint32_t)data.size(), e) != NORV_OK ||
            SignHashWithSM2Key(key.get(), e, sizeof(e), &signature.p, &signature.n) != NORV_OK) {
            return Fail("p7: SM2 signing failed");
        }
        Owned q1;
        // The timestamp must cover this Q1 encoding, while the PKCS#7 encoder gets the raw
        // signature with form PKCS7_SIGNATURE_SM2_Q1_OCTETS; for RSA both are the same octets.
        if (Encode_SM2Q1(signature.p, signature.n, &q1.p, &q1.n) != NORV_OK) {
            return Fail("p7: Encode_SM2Q1 failed");
        }
        timestamped.assign(q1.p, q1.p + q1.n);
        outerType = kOidSMSignedData;
        innerType = kOidSMData;
        signatureAlgorithm = kOidSM2Signature;
        form = PKCS7_SIGNATURE_SM2_Q1_OCTETS;
    } else if (EVP_PKEY_is_a(key.get(), "RSA")) {
        // sm3 is the one row without an RSA signature algorithm.
        if (!digest->rsaSignatureOid) {
            return Fail("p7: an RSA key cannot sign with %s", digest->name);
        }
        Owned hash;
        if (CalculateDataHash(data.data(), (uint32_t)data.size(), digest->nid, &hash.p, &hash.n) != NORV_OK ||
            SignHashWithRSAKey(key.get(), digest->nid, hash.p, hash.n, &signature.p, &signature.n) != NORV_OK) {
            return Fail("p7: RSA signing failed");
        }
        timestamped.assign(signature.p, signature.p + signature.n);
        outerType = kOidPkcs7SignedData;
        innerType = kOidPkcs7Data;
        signatureAlgorithm = digest->rsaSignatureOid;
        form = PKCS7_SIGNATURE_RAW;
    } else {
        return Fail("p7: the key is neither RSA nor SM2");
    }

    // Stays null without --tsr; the timestamp line of the output is derived from it.
    NodeEx* attributes = nullptr;
    if (!tsrPath.empty()) {
        Bytes reply;
        if (!ReadFileBytes(tsrPath, &reply) || reply.empty()) {
            return Fail("p7: cannot read %s", tsrPath.c_str());
        }
        Owned token;
        TstPtr tstInfo;
        if (int rc = DecodeReply("p7", reply, &token, &tstInfo)) {
            return rc;
        }
        // The token must be over this signature value, hashed with the
        // algorithm the token names.
        TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tstInfo.get());
        X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
        const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(imprint);
        // The token's own digest algorithm is mapped to the library's number, so a token that
        // hashed an RSA sha1 signature with sha256 is still accepted.
        int nid = ProgramNidFromOpenSslNid(OBJ_obj2nid(algorithm->algorithm));
        Owned hash;
        // The lengths are compared before memcmp, so memcmp never reads beyond either buffer.
        if (CalculateDataHash(timestamped.data(), (uint32_t)timestamped.size(), nid, &hash.p, &hash.n) != NORV_OK ||
            hash.n != (uint32_t)ASN1_STRING_length(hashed) ||
            memcmp(hash.p, ASN1_STRING_get0_data(hashed), hash.n) != 0) {
            return Fail("p7: the timestamp token is not over this signature value");
        }
        // The whole token, as decoded from the reply, becomes the single unsigned attribute.
        if (ConstructNode_UnsignedAttributes_SingleItem(token.p, token.n, &attributes) != NORV_OK) {
            return Fail("p7: ConstructNode_UnsignedAttributes_SingleItem failed");
        }
    }

    Owned p7;
    HRESULT hr = Encode_PKCS7Signature(outerType, innerType, certDer.data(), (uint32_t)certDer.size(), data.data(),
                                       (uint32_t)data.size(), 0, digest->oid, signatureAlgorithm, signature.p,
                                       signature.n, form, attributes, &p7.p, &p7.n);
    if (hr != NORV_OK) {
        delete attributes;
        return Fail("p7: Encode_PKCS7Signature failed (0x%08x)", (unsigned)hr);
    }
    if (!WriteFileBytes(outPath, p7.p, p7.n)) {
        return Fail("p7: cannot write %s", outPath.c_str());
    }
    // The signature printed is the raw one passed to the encoder, not the Q1 encoding that an SM2
    // timestamp covers.
    printf("form: %s\n", sm2 ? "sm2" : "rsa");
    printf("digest: %s\n", digest->name);
    printf("signature: %s\n", HexText(signature.p, signature.n).c_str());
    printf("timestamp: %s\n", attributes ? "yes" : "no");
    printf("size: %u\n", (unsigned)p7.n);
    return 0;
}

int CmdTsq(int argc, char** argv) {
    const Command& cmd = *FindCommand("tsq");
    std::vector<std::pair<std::string, std::string>> options;
    if (!ParseOptions(argc, argv, {"--digest", "--in", "--imprint", "--out"}, &options)) {
        return Usage(cmd);
    }
    const DigestInfo* digest = FindDigest(Option(options, "--digest"));
    const std::string inPath = Option(options, "--in");
    const std::string imprintHex = Option(options, "--imprint");
    const std::string outPath = Option(options, "--out");
    // Exactly one of --in and --imprint: both given or both missing make the two empty() tests
    // equal and lead to the usage text.
    if (outPath.empty() || inPath.empty() == imprintHex.empty()) {
        return Usage(cmd);
    }
    if (!digest) {
        return Fail("tsq: --digest must be one of sha1, sha256, sha384, sha512, md5, sm3");
    }
    Owned hash;
    if (!inPath.empty()) {
        Bytes data;
        if (!ReadFileBytes(inPath, &data)) {
            return Fail("tsq: cannot read %s", inPath.c_str());
        }
        if (CalculateDataHash(data.data(), (uint32_t)data.size(), digest->nid, &hash.p, &hash.n) != NORV_OK) {
            return Fail("tsq: CalculateDataHash failed");
        }
    } else {
        Bytes imprint;
        if (!FromHex(imprintHex, &imprint)) {
            return Fail("tsq: --imprint is not hexadecimal");
        }
        // The imprint must have the digest's size, or the authority is asked
        // for something no digest of that name can be.
        Owned probe;
        // Hashing empty input tells the digest's length: for sha256 it is 32 octets, so --imprint
        // needs 64 hex characters.
        if (CalculateDataHash(nullptr, 0, digest->nid, &probe.p, &probe.n) != NORV_OK || probe.n != imprint.size()) {
            return Fail("tsq: a %s imprint has %u octets", digest->name, (unsigned)probe.n);
        }
        // Copied into a new[] buffer so hash is released by Owned the same way on both branches.
        hash.p = new unsigned char[imprint.size()];
        hash.n = (uint32_t)imprint.size();
        memcpy(hash.p, imprint.data(), imprint.size());
    }
    Owned request;
    HRESULT hr = Encode_TimeStampReq(hash.p, hash.n, digest->oid, &request.p, &request.n);
    if (hr != NORV_OK) {
        return Fail("tsq: Encode_TimeStampReq failed (0x%08x)", (unsigned)hr);
    }
    if (!WriteFileBytes(outPath, request.p, request.n)) {
        return Fail("tsq: cannot write %s", outPath.c_str());
    }
    // The imprint is printed in hex whichever way it was obtained.
    printf("imprint: %s\n", HexText(hash.p, hash.n).c_str());
    printf("size: %u\n", (unsigned)request.n);
    return 0;
}

// X509_NAME_oneline writes at most 512 bytes here, cutting longer names; a failure gives an empty
// string.
std::string NameText(const X509_NAME* name) {
    char buf[512];
    return X509_NAME_oneline(name, buf, sizeof(buf)) ? buf : "";
}

// The authority: the subject of the signer's certificate when the token
// carries it, else the name the TSTInfo gives, else "none".
std::string TsaText(const Owned& token, TS_TST_INFO* tstInfo) {
    const unsigned char* q = token.p;
    // The token is itself a PKCS#7; PKCS7_get0_signers with no extra certificates looks only at
    // those the token carries, and the mark drops the errors it queues when the signer certificate
    // is absent.
    P7Ptr p7(d2i_PKCS7(nullptr, &q, (long)token.n));
    if (p7) {
        ERR_set_mark();
        STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
        ERR_pop_to_mark();
        if (signers && sk_X509_num(signers) > 0) {
            std::string text = NameText(X509_get_subject_name(sk_X509_value(signers, 0)));
            // Only the stack is freed; the certificates belong to the PKCS#7.
            sk_X509_free(signers);
            return text;
        }
        sk_X509_free(signers);
    }
    // Clears errors left by a token that could not be read as PKCS#7.
    ERR_clear_error();
    GENERAL_NAME* tsa = TS_TST_INFO_get_tsa(tstInfo);
    // Only a directory name is shown; a TSA name of any other form prints none.
    if (tsa && tsa->type == GEN_DIRNAME) {
        return NameText(tsa->d.directoryName);
    }
    return "none";
}

int CmdTsr(int argc, char** argv) {
    const Command& cmd = *FindCommand("tsr");
    std::vector<std::pair<std::string, std::string>> options;
    if (!ParseOptions(argc, argv, {"--in", "--query"}, &options)) {
        return Usage(cmd);
    }
    const std::string inPath = Option(options, "--in");
    const std::string queryPath = Option(options, "--query");
    if (inPath.empty()) {
        return Usage(cmd);
    }
    Bytes reply;
    if (!ReadFileBytes(inPath, &reply) || reply.empty()) {
        return Fail("tsr: cannot read %s", inPath.c_str());
    }
    Owned token;
    TstPtr tstInfo;
    // The libraries' checks run first; the reply is then parsed again with OpenSSL only to read
    // its status.
    if (int rc = DecodeReply("tsr", reply, &token, &tstInfo)) {
        return rc;
    }
    const unsigned char* q = reply.data();
    RespPtr response(d2i_TS_RESP(nullptr, &q, (long)reply.size()));
    if (!response) {
        return Fail("tsr: the reply cannot be read: %s", OpensslError().c_str());
    }
    long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));

    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tstInfo.get());
    X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(imprint);
    // Without --query the token is not tied to any request, and its fields are only shown.
    if (!queryPath.empty()) {
        Bytes query;
        // An empty query file is not refused here but fails to parse below.
        if (!ReadFileBytes(queryPath, &query)) {
            return Fail("tsr: cannot read %s", queryPath.c_str());
        }
        const unsigned char* r = query.data();
        ReqPtr request(d2i_TS_REQ(nullptr, &r, (long)query.size()));
        if (!request) {
            return Fail("tsr: %s is not a timestamp query", queryPath.c_str());
        }
        // A token answers a request when it stamps the same imprint with the
        // same algorithm and, when the request had a nonce, repeats it.
        TS_MSG_IMPRINT* asked = TS_REQ_get_msg_imprint(request.get());
        // Only the algorithm OID is compared, not its parameters; ASN1_STRING_cmp compares the
        // lengths and then the octets.
        if (OBJ_cmp(TS_MSG_IMPRINT_get_algo(asked)->algorithm, algorithm->algorithm) != 0 ||
            ASN1_STRING_cmp(TS_MSG_IMPRINT_get_msg(asked), hashed) != 0) {
            return Fail("tsr: the token's imprint differs from the query's");
        }
        const ASN1_INTEGER* nonce = TS_REQ_get_nonce(request.get());
        const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(tstInfo.get());
        // A nonce in the token that the request lacks is accepted; a request nonce with no answer
        // or a different value is not.
        if (nonce && (!answered || ASN1_INTEGER_cmp(nonce, answered) != 0)) {
            return Fail("tsr: the token does not repeat the query's nonce");
        }
    }

    // The time is printed into a memory BIO, whose data is not NUL-terminated, so its length goes
    // into %.*s below.
    BioPtr mem(BIO_new(BIO_s_mem()));
    ASN1_GENERALIZEDTIME_print(mem.get(), TS_TST_INFO_get_time(tstInfo.get()));
    char* timeText = nullptr;
    long timeLength = BIO_get_mem_data(mem.get(), &timeText);

    // Status 0 prints as granted and every other value as grantedWithMods.
    printf("status: %s\n", status == 0 ? "granted" : "grantedWithMods");
    printf("imprint-algorithm: %s\n", OBJ_nid2ln(OBJ_obj2nid(algorithm->algorithm)));
    printf("imprint: %s\n", HexText(ASN1_STRING_get0_data(hashed), (size_t)ASN1_STRING_length(hashed)).c_str());
    printf("time: %.*s\n", (int)timeLength, timeText ? timeText : "");
    printf("tsa: %s\n", TsaText(token, tstInfo.get()).c_str());
    // token-size is the length of the token alone, not of the whole reply.
    printf("token-size: %u\n", (unsigned)token.n);
    return 0;
}

}  // namespace

// The name strings must match the FindCommand lookups in the handlers above.
VPDF_COMMAND(p7,
             "p7",
             "p7 --key KEY.pem --cert CERT --digest sha1|sha256|sha384|sha512|md5|sm3 --in DATA --out P7 "
             "[--tsr REPLY]",
             "detached PKCS#7 SignedData over DATA (RSA or SM2 by the key)",
             CmdP7);
VPDF_COMMAND(tsq,
             "tsq",
             "tsq --digest sha1|sha256|sha384|sha512|md5|sm3 (--in DATA | --imprint HEX) --out QUERY",
             "RFC 3161 timestamp request",
             CmdTsq);
VPDF_COMMAND(tsr, "tsr", "tsr --in REPLY [--query QUERY]", "decode an RFC 3161 timestamp reply and its token", CmdTsr);
