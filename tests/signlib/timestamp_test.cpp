// RFC 3161 messages: requests byte for byte as OpenSSL encodes them, replies
// and tokens from OpenSSL's own timestamp authority, and replies and tokens
// of the wrong shape, status or content type.
#include "signlib/TimeStamp.h"

#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ts.h>

#include <cstring>
#include <string>

namespace {

using testkeys::Bytes;
using testkeys::Cat;
using testkeys::Tlv;

// Owns one output buffer of the library calls and frees it with delete[] when the scope ends. A
// failing call is expected to leave p as nullptr, which several cases check through this field.
struct Buffer {
    unsigned char* p = nullptr;
    uint32_t n = 0;
    ~Buffer() { delete[] p; }
    Bytes bytes() const { return Bytes(p, p + n); }
};

// Runs an OpenSSL i2d function with a null output pointer so that OpenSSL allocates the DER
// itself, copies it into a Bytes and frees OpenSSL's copy. A negative length from a failed
// encoding yields an empty vector rather than a bad range.
template <typename T>
Bytes I2d(T* object, int (*i2d)(const T*, unsigned char**)) {
    unsigned char* p = nullptr;
    int n = i2d(object, &p);
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

// These wrappers only give each i2d function the const-pointer signature that the I2d template
// expects.
int EncodeReq(const TS_REQ* r, unsigned char** out) {
    return i2d_TS_REQ(r, out);
}
int EncodeToken(const PKCS7* p7, unsigned char** out) {
    return i2d_PKCS7(p7, out);
}
int EncodeTstInfo(const TS_TST_INFO* t, unsigned char** out) {
    return i2d_TS_TST_INFO(t, out);
}

// OpenSSL's encoding of the request the program sends: version 1, the
// imprint with NULL parameters, certReq, nothing else.
Bytes OpensslRequest(const char* oid, const Bytes& hash) {
    // The expected request is built with OpenSSL's own TS API and encoded the same way, so any
    // difference from Encode_TimeStampReq shows up as a byte mismatch.
    TS_REQ* req = TS_REQ_new();
    TS_REQ_set_version(req, 1);
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_txt2obj(oid, 1), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);
    TS_MSG_IMPRINT_set_msg(imprint, (unsigned char*)hash.data(), (int)hash.size());
    TS_REQ_set_msg_imprint(req, imprint);
    TS_REQ_set_cert_req(req, 1);
    Bytes out = I2d(req, EncodeReq);
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(req);
    return out;
}

// The hash runs 0xA0, 0xA1, … 0xB3, so each of its 20 octets is distinct and a shifted or
// truncated copy would fail the comparison.
TEST(TimeStampRequestTest, Sha1RequestIsTheFortyThreeOctets) {
    Bytes hash(20);
    for (size_t i = 0; i < hash.size(); i++) {
        hash[i] = (unsigned char)(0xA0 + i);
    }
    Buffer req;
    ASSERT_EQ(NORV_OK, Encode_TimeStampReq(hash.data(), (uint32_t)hash.size(), kOidSHA1, &req.p, &req.n));
    // The request is 20 octets before the hash, 20 of hash and 3 after it: 20 + 20 + 3 = 43.
    const Bytes expected = Cat({{0x30, 0x29, 0x02, 0x01, 0x01, 0x30, 0x21, 0x30, 0x09, 0x06,
                                 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14},
                                hash,
                                {0x01, 0x01, 0xFF}});
    EXPECT_EQ(43u, req.n);
    EXPECT_EQ(expected, req.bytes());
}

// For each digest, the hash comes from CalculateDataHash with the matching NID. Its length is
// therefore the digest's real length, and the request must match OpenSSL's encoding for that
// algorithm.
TEST(TimeStampRequestTest, EveryDigestMatchesOpensslsEncoding) {
    const Bytes data = {'s', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'e'};
    struct Case {
        const char* oid;
        int nid;
    } cases[] = {{kOidMD5, NID_md5},       {kOidSHA1, NID_sha1},     {kOidSHA256, NID_sha256},
                 {kOidSHA384, NID_sha384}, {kOidSHA512, NID_sha512}, {kOidSM3, NID_ChinaSM3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        Buffer hash, req;
        ASSERT_EQ(NORV_OK, CalculateDataHash(data.data(), (uint32_t)data.size(), c.nid, &hash.p, &hash.n));
        ASSERT_EQ(NORV_OK, Encode_TimeStampReq(hash.p, hash.n, c.oid, &req.p, &req.n));
        EXPECT_EQ(OpensslRequest(c.oid, hash.bytes()), req.bytes());
    }
    // Error cases: a malformed dotted OID and a zero-length hash both return -1, and neither may
    // write an output pointer.
    unsigned char* out = nullptr;
    uint32_t n = 0;
    const Bytes hash(20, 1);
    EXPECT_EQ(-1, Encode_TimeStampReq(hash.data(), 20, "1.2.", &out, &n));
    EXPECT_EQ(-1, Encode_TimeStampReq(hash.data(), 0, kOidSHA1, &out, &n));
    EXPECT_EQ(nullptr, out);
}

// OpenSSL's timestamp authority in-process: an RSA key with a self-signed
// certificate carrying the critical timeStamping usage.
class TimeStampReplyTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so every test shares one key and certificate. They stay alive
    // until TearDownTestSuite releases them.
    static void SetUpTestSuite() {
        key_ = testkeys::NewRsaKey().release();
        cert_ = testkeys::NewSelfSignedCert(key_, "Velloran Test TSA", "05", "critical,timeStamping").release();
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key_);
        X509_free(cert_);
    }

    // Builds a fresh responder context for each request and feeds it the DER through a memory BIO.
    // Only SHA-1 and SHA-256 are registered, so a request with any other digest comes back as a
    // rejection, not a token.
    static TS_RESP* Reply(const Bytes& request) {
        TS_RESP_CTX* ctx = TS_RESP_CTX_new();
        TS_RESP_CTX_set_signer_cert(ctx, cert_);
        TS_RESP_CTX_set_signer_key(ctx, key_);
        ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
        TS_RESP_CTX_set_def_policy(ctx, policy);
        ASN1_OBJECT_free(policy);
        TS_RESP_CTX_add_md(ctx, EVP_sha1());
        TS_RESP_CTX_add_md(ctx, EVP_sha256());
        BIO* in = BIO_new_mem_buf(request.data(), (int)request.size());
        TS_RESP* resp = TS_RESP_create_response(ctx, in);
        BIO_free(in);
        TS_RESP_CTX_free(ctx);
        // What the authority queued when it refused a request is its own,
        // not the client's.
        ERR_clear_error();
        return resp;
    }

    static EVP_PKEY* key_;
    static X509* cert_;
};

EVP_PKEY* TimeStampReplyTest::key_ = nullptr;
X509* TimeStampReplyTest::cert_ = nullptr;

// A granted reply gives exactly the token's octets, and the token exactly
// its TSTInfo, whose imprint is the hash that was sent.
TEST_F(TimeStampReplyTest, GrantedReplyGivesTheTokenAndItsTstInfo) {
    const Bytes hash(20, 0x5A);
    Buffer req, token, tstInfo;
    ASSERT_EQ(NORV_OK, Encode_TimeStampReq(hash.data(), (uint32_t)hash.size(), kOidSHA1, &req.p, &req.n));
    TS_RESP* resp = Reply(req.bytes());
    ASSERT_NE(nullptr, resp);
    // Status 0 (granted) must hold before the reply is worth decoding. Without it the token
    // comparisons below would have nothing to check.
    ASSERT_EQ(0, ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp))));
    unsigned char* der = nullptr;
    int derLength = i2d_TS_RESP(resp, &der);
    const Bytes reply(der, der + derLength);
    OPENSSL_free(der);

    ASSERT_EQ(NORV_OK, Decode_TimeStampResp(reply.data(), (uint32_t)reply.size(), &token.p, &token.n));
    // The token from Decode_TimeStampResp must equal OpenSSL's own re-encoding of the token. The
    // TSTInfo from Decode_TimeStampToken must likewise equal OpenSSL's encoding of the TSTInfo.
    EXPECT_EQ(I2d(TS_RESP_get_token(resp), EncodeToken), token.bytes());
    ASSERT_EQ(NORV_OK, Decode_TimeStampToken(token.p, token.n, &tstInfo.p, &tstInfo.n));
    EXPECT_EQ(I2d(TS_RESP_get_tst_info(resp), EncodeTstInfo), tstInfo.bytes());
    const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(TS_RESP_get_tst_info(resp)));
    // Only the first 20 octets of the imprint are read, the length of the SHA-1 hash that was
    // sent.
    EXPECT_EQ(hash, Bytes(ASN1_STRING_get0_data(imprint), ASN1_STRING_get0_data(imprint) + 20));
    TS_RESP_free(resp);

    // A digest the authority does not accept: a rejection, no token.
    Buffer md5Req;
    const Bytes md5(16, 0x11);
    // MD5 is not among the digests Reply registers, so the authority answers with a non-granted
    // status.
    ASSERT_EQ(NORV_OK, Encode_TimeStampReq(md5.data(), (uint32_t)md5.size(), kOidMD5, &md5Req.p, &md5Req.n));
    resp = Reply(md5Req.bytes());
    ASSERT_NE(nullptr, resp);
    der = nullptr;
    derLength = i2d_TS_RESP(resp, &der);
    const Bytes rejection(der, der + derLength);
    OPENSSL_free(der);
    TS_RESP_free(resp);
    unsigned char* out = nullptr;
    uint32_t n = 0;
    // A rejection must map to NORV_E_TIMESTAMP_REQUEST, not a decode error, and must leave the
    // output pointer null.
    EXPECT_EQ(NORV_E_TIMESTAMP_REQUEST, Decode_TimeStampResp(rejection.data(), (uint32_t)rejection.size(), &out, &n));
    EXPECT_EQ(nullptr, out);
}

// A stand-in token of the right shape: ContentInfo { OID, [0] { SignedData
// { version, digestAlgorithms, encapContentInfo { eContentType, [0] {
// OCTET STRING tstInfo } }, certificates, signerInfos } } }, with the parts
// that the cases change.
struct TokenParts {
    // The eContentType OID content octets, without tag and length; Token wraps them in an OBJECT
    // IDENTIFIER TLV.
    Bytes eContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
    // The tag around eContent inside encapContentInfo.
    unsigned char eContentTag = 0xA0;
    // The tag around the TSTInfo octets inside eContent.
    unsigned char tstInfoTag = 0x04;
    // How many of the six entries of Token's `all` array make up the SignedData, taken from the
    // front. 5 stops after signerInfos, 6 adds one trailing SET, and 4 drops signerInfos.
    int signedDataElements = 5;
    // When set, eContent holds the tagged TSTInfo twice in a row.
    bool secondTstInfo = false;
};

// A minimal SEQUENCE holding one INTEGER, which the decoder must return byte for byte.
const Bytes kTstInfo = Tlv(0x30, {0x02, 0x01, 0x01});

// Assembles the token from the inside out: eContent, then encapContentInfo, then the SignedData
// elements, then the ContentInfo.
Bytes Token(const TokenParts& parts) {
    Bytes eContent = Tlv(parts.tstInfoTag, kTstInfo);
    if (parts.secondTstInfo) {
        eContent = Cat({eContent, eContent});
    }
    const Bytes encap = Tlv(0x30, Cat({Tlv(0x06, parts.eContentType), Tlv(parts.eContentTag, eContent)}));
    const Bytes all[] = {Tlv(0x02, {0x03}), Tlv(0x31, {}), encap, Tlv(0xA0, {}), Tlv(0x31, {}), Tlv(0x31, {})};
    Bytes signedData;
    for (int i = 0; i < parts.signedDataElements; i++) {
        signedData = Cat({signedData, all[i]});
    }
    // The outer content type is fixed here; only the inner eContentType varies between cases.
    return Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                          Tlv(0xA0, Tlv(0x30, signedData))}));
}

// The designated initializers must follow TokenParts' declaration order; each case sets only one
// field and leaves the rest at their defaults.
TEST(TimeStampTokenTest, TokenShapesAndContentType) {
    struct Case {
        const char* what;
        TokenParts parts;
        HRESULT expected;
    } cases[] = {
        {"well formed", {}, NORV_OK},
        {"six SignedData elements", {.signedDataElements = 6}, NORV_OK},
        {"four SignedData elements", {.signedDataElements = 4}, NORV_E_ASN1_DECODE},
        {"id-data", {.eContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}}, NORV_E_ASN1_DECODE},
        // Longer OIDs that only begin with id-ct-TSTInfo's octets and a
        // shorter one are other content types.
        {"id-ct-TSTInfo.5",
         {.eContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04, 0x05}},
         NORV_E_ASN1_DECODE},
        {"id-ct-TSTInfo cut short",
         {.eContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01}},
         NORV_E_ASN1_DECODE},
        {"eContent not [0]", {.eContentTag = 0xA1}, NORV_E_ASN1_DECODE},
        {"TSTInfo not an OCTET STRING", {.tstInfoTag = 0x0C}, NORV_E_ASN1_DECODE},
        {"two TSTInfos", {.secondTstInfo = true}, NORV_E_ASN1_DECODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes token = Token(c.parts);
        Buffer tstInfo;
        EXPECT_EQ(c.expected, Decode_TimeStampToken(token.data(), (uint32_t)token.size(), &tstInfo.p, &tstInfo.n));
        // On success the TSTInfo must come back unchanged. On any failure the output pointer must
        // stay null.
        if (c.expected == NORV_OK) {
            EXPECT_EQ(kTstInfo, tstInfo.bytes());
        } else {
            EXPECT_EQ(nullptr, tstInfo.p);
        }
    }
    // ContentInfo with three elements; with content not [0]; not DER.
    const Bytes token = Token({});
    // Appends a two-octet element to the ContentInfo, so the outer length byte grows by the same
    // 2.
    Bytes three = token;
    three.insert(three.end(), {0x05, 0x00});
    three[1] += 2;  // short form length: the token is below 128 octets
    // This holds the short-form assumption: with fewer than 128 octets, byte 1 is the whole outer
    // length and byte 2 starts the content.
    ASSERT_LT(token.size(), 128u);
    Bytes notContext = token;
    // Content starts at offset 2. The OID TLV takes 2 + 9 = 11 octets, so offset 13 is the tag of
    // the [0] wrapper, changed here to [1].
    notContext[2 + 11] = 0xA1;
    // Dropping the last octet makes a length overrun the input. That fails at the DER layer with
    // -1, not with NORV_E_ASN1_DECODE.
    const Bytes truncated(token.begin(), token.end() - 1);
    unsigned char* out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(NORV_E_ASN1_DECODE, Decode_TimeStampToken(three.data(), (uint32_t)three.size(), &out, &n));
    EXPECT_EQ(NORV_E_ASN1_DECODE, Decode_TimeStampToken(notContext.data(), (uint32_t)notContext.size(), &out, &n));
    EXPECT_EQ(-1, Decode_TimeStampToken(truncated.data(), (uint32_t)truncated.size(), &out, &n));
    EXPECT_EQ(nullptr, out);
}

TEST(TimeStampResponseTest, StatusAndShape) {
    // A minimal token: the ContentInfo type OID and a [0] around a one-INTEGER SEQUENCE. The
    // response decoder is expected to return it unchanged.
    const Bytes token = Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                                       Tlv(0xA0, Tlv(0x30, {0x02, 0x01, 0x03}))}));
    // A PKIStatusInfo holding only the status INTEGER, whose content octets are passed in.
    auto status = [](const Bytes& value) { return Tlv(0x30, Tlv(0x02, value)); };
    // A PKIStatusInfo with status 0 followed by a free-text SEQUENCE holding "ok". This checks
    // that the optional field is accepted.
    const Bytes statusText = Tlv(0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x30, Tlv(0x0C, {'o', 'k'}))}));
    struct Case {
        const char* what;
        Bytes reply;
        HRESULT expected;
    } cases[] = {
        {"granted", Tlv(0x30, Cat({status({0x00}), token})), NORV_OK},
        {"grantedWithMods", Tlv(0x30, Cat({status({0x01}), token})), NORV_OK},
        {"granted with a status text", Tlv(0x30, Cat({statusText, token})), NORV_OK},
        {"rejection without token", Tlv(0x30, status({0x02})), NORV_E_TIMESTAMP_REQUEST},
        {"waiting with token", Tlv(0x30, Cat({status({0x03}), token})), NORV_E_TIMESTAMP_REQUEST},
        // Statuses whose first octet alone would read as 1 or 0.
        {"status 256", Tlv(0x30, Cat({status({0x01, 0x00}), token})), NORV_E_TIMESTAMP_REQUEST},
        {"status 128", Tlv(0x30, Cat({status({0x00, 0x80}), token})), NORV_E_TIMESTAMP_REQUEST},
        {"granted without token", Tlv(0x30, status({0x00})), NORV_E_ASN1_DECODE},
        {"empty response", Tlv(0x30, {}), NORV_E_ASN1_DECODE},
        {"PKIStatusInfo not a SEQUENCE", Tlv(0x30, Cat({Tlv(0x31, Tlv(0x02, {0x00})), token})), NORV_E_ASN1_DECODE},
        {"empty PKIStatusInfo", Tlv(0x30, Cat({Tlv(0x30, {}), token})), NORV_E_ASN1_DECODE},
        {"status not an INTEGER", Tlv(0x30, Cat({Tlv(0x30, Tlv(0x0A, {0x00})), token})), NORV_E_ASN1_DECODE},
        {"token not a SEQUENCE", Tlv(0x30, Cat({status({0x00}), Tlv(0x31, {0x05, 0x00, 0x05, 0x00})})),
         NORV_E_ASN1_DECODE},
        {"token of one element", Tlv(0x30, Cat({status({0x00}), Tlv(0x30, {0x05, 0x00})})), NORV_E_ASN1_DECODE},
        {"three elements", Tlv(0x30, Cat({status({0x00}), token, Tlv(0x05, {})})), NORV_E_ASN1_DECODE},
        {"token cut short",
         [&] {
             // Removing the final octet leaves the outer length longer than the data. That is a
             // DER failure (-1), not a shape error.
             Bytes r = Tlv(0x30, Cat({status({0x00}), token}));
             r.pop_back();
             return r;
         }(),
         -1},
    };
    // Each case must return the expected code. Success yields exactly the token octets, and any
    // failure leaves the output pointer null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer out;
        EXPECT_EQ(c.expected, Decode_TimeStampResp(c.reply.data(), (uint32_t)c.reply.size(), &out.p, &out.n));
        if (c.expected == NORV_OK) {
            EXPECT_EQ(token, out.bytes());
        } else {
            EXPECT_EQ(nullptr, out.p);
        }
    }
}

}  // namespace
