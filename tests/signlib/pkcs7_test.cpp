// The PKCS#7 SignedData builder: the exact element layout of the RSA and SM2
// forms, the signature forms and their length checks, who owns the unsigned
// attributes on failure, and RSA outputs checked by OpenSSL's CMS verifier.
#include "signlib/PKCS7SignedDataOperations.h"

#include "signlib/ASN1EngineEx.h"
#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"
#include "signlib/SMFileCertOperations.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

using testkeys::Bytes;
using testkeys::Cat;
using testkeys::Tlv;

const char kData[] = "1.2.840.113549.1.7.1";
const char kSignedData[] = "1.2.840.113549.1.7.2";
const char kSha1[] = "1.3.14.3.2.26";
const char kSha256[] = "2.16.840.1.101.3.4.2.1";
const char kRsaEncryption[] = "1.2.840.113549.1.1.1";
const char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
const char kSM2Signature[] = "1.2.156.10197.1.301.1";

struct Buffer {
    unsigned char* p = nullptr;
    uint32_t n = 0;
    ~Buffer() { delete[] p; }
    Bytes bytes() const { return Bytes(p, p + n); }
};

struct Tree {
    NodeEx* root = nullptr;
    ~Tree() { delete root; }
};

// The SignedData and SignerInfo of an encoded ContentInfo.
struct Parsed {
    Tree tree;
    const NodeEx* signedData = nullptr;
    const NodeEx* signerInfo = nullptr;
};

void Parse(const Buffer& der, Parsed* out) {
    ASSERT_EQ(NORV_OK, DecodeASN1MemoryEx(der.p, der.n, &out->tree.root));
    const NodeEx* root = out->tree.root;
    ASSERT_EQ(ASN1_TAG_C_SEQUENCE, root->Tag);
    ASSERT_EQ(2u, root->vetNodes.size());
    ASSERT_EQ(ASN1_TAG_C_CONTEXT_0, root->vetNodes[1]->Tag);
    ASSERT_EQ(1u, root->vetNodes[1]->vetNodes.size());
    out->signedData = root->vetNodes[1]->vetNodes[0];
    ASSERT_EQ(5u, out->signedData->vetNodes.size());
    const NodeEx* signerInfos = out->signedData->vetNodes[4];
    ASSERT_EQ(ASN1_TAG_C_SET, signerInfos->Tag);
    ASSERT_EQ(1u, signerInfos->vetNodes.size());
    out->signerInfo = signerInfos->vetNodes[0];
}

Bytes ValueOf(const NodeEx* node) {
    const unsigned char* v = NodeExValue(node);
    return Bytes(v, v + node->nValueLength);
}

// The whole encoding of a decoded element.
Bytes ElementOf(const NodeEx* node) {
    const unsigned char* start = node->pbySource + node->nValueOffset - node->nLengthOctets - 1;
    return Bytes(start, start + node->nTotalSize);
}

class Pkcs7Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        rsaKey_ = testkeys::NewRsaKey().release();
        // A serial whose first octet has the top bit set needs a 00 in DER.
        rsaCert_ = testkeys::NewSelfSignedCert(rsaKey_, "Velloran Test RSA Signer", "8A0102").release();
        sm2Key_ = testkeys::NewSm2Key().release();
        sm2Cert_ = testkeys::NewSelfSignedCert(sm2Key_, "Velloran Test SM2 Signer").release();
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(rsaKey_);
        X509_free(rsaCert_);
        EVP_PKEY_free(sm2Key_);
        X509_free(sm2Cert_);
    }

    // RSA signature of a digest of the given number.
    static Bytes RsaSign(int nid, const Bytes& data) {
        Buffer hash, sig;
        EXPECT_EQ(NORV_OK, CalculateDataHash(data.data(), (uint32_t)data.size(), nid, &hash.p, &hash.n));
        EXPECT_EQ(NORV_OK, SignHashWithRSAKey(rsaKey_, nid, hash.p, hash.n, &sig.p, &sig.n));
        return sig.bytes();
    }

    // OpenSSL's CMS verifier over the DER, trusting the signer certificate;
    // `detached` is the content for a detached signature. Returns the
    // content that comes out, or "<fail>".
    static std::string CmsVerify(const Buffer& der, const Bytes* detached) {
        const unsigned char* p = der.p;
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, der.n);
        if (!cms) {
            return "<fail>";
        }
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, rsaCert_);
        BIO* in = detached ? BIO_new_mem_buf(detached->data(), (int)detached->size()) : nullptr;
        BIO* out = BIO_new(BIO_s_mem());
        int ok = CMS_verify(cms, nullptr, store, in, out, CMS_BINARY);
        char* text = nullptr;
        long n = BIO_get_mem_data(out, &text);
        std::string result = ok == 1 ? std::string(text, (size_t)n) : "<fail>";
        BIO_free(out);
        BIO_free(in);
        X509_STORE_free(store);
        CMS_ContentInfo_free(cms);
        ERR_clear_error();
        return result;
    }

    static EVP_PKEY* rsaKey_;
    static X509* rsaCert_;
    static EVP_PKEY* sm2Key_;
    static X509* sm2Cert_;
};

EVP_PKEY* Pkcs7Test::rsaKey_ = nullptr;
X509* Pkcs7Test::rsaCert_ = nullptr;
EVP_PKEY* Pkcs7Test::sm2Key_ = nullptr;
X509* Pkcs7Test::sm2Cert_ = nullptr;

// The structure the RSA signer hands back: SHA-1 digest attached as the
// content, no signed attributes, PKCS#1 over SHA-1 of that content. OpenSSL
// verifies it and gives the attached digest back.
TEST_F(Pkcs7Test, RsaSha1AttachedFormHasTheExactLayoutAndVerifies) {
    const Bytes cert = testkeys::CertDer(rsaCert_);
    const Bytes ranges = {'b', 'y', 't', 'e', ' ', 'r', 'a', 'n', 'g', 'e', 's'};
    Buffer digest;
    ASSERT_EQ(NORV_OK, CalculateDataHash(ranges.data(), (uint32_t)ranges.size(), NID_sha1, &digest.p, &digest.n));
    ASSERT_EQ(20u, digest.n);
    const Bytes content = digest.bytes();
    const Bytes sig = RsaSign(NID_sha1, content);

    Buffer der;
    ASSERT_EQ(NORV_OK, Encode_PKCS7Signature(kSignedData, kData, cert.data(), (uint32_t)cert.size(), content.data(),
                                             (uint32_t)content.size(), 1, kSha1, kRsaEncryption, sig.data(),
                                             (uint32_t)sig.size(), PKCS7_SIGNATURE_RAW, nullptr, &der.p, &der.n));
    Parsed parsed;
    ASSERT_NO_FATAL_FAILURE(Parse(der, &parsed));
    const NodeEx* sd = parsed.signedData;
    EXPECT_EQ(Bytes({0x01}), ValueOf(sd->vetNodes[0]));
    EXPECT_EQ(Tlv(0x31, Tlv(0x30, Cat({Tlv(0x06, {0x2B, 0x0E, 0x03, 0x02, 0x1A}), {0x05, 0x00}}))),
              ElementOf(sd->vetNodes[1]));
    EXPECT_EQ(Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}),
                             Tlv(0xA0, Tlv(0x04, content))})),
              ElementOf(sd->vetNodes[2]));
    EXPECT_EQ(Tlv(0xA0, cert), ElementOf(sd->vetNodes[3]));

    const NodeEx* si = parsed.signerInfo;
    ASSERT_EQ(5u, si->vetNodes.size());
    EXPECT_EQ(Bytes({0x01}), ValueOf(si->vetNodes[0]));
    // issuerAndSerialNumber: the certificate's own issuer and serial octets.
    Buffer issuer, serial;
    ASSERT_EQ(NORV_OK, GetIssuerFromCert(cert.data(), (uint32_t)cert.size(), &issuer.p, &issuer.n));
    ASSERT_EQ(NORV_OK, GetSerialNumberFromCert(cert.data(), (uint32_t)cert.size(), &serial.p, &serial.n));
    EXPECT_EQ(Tlv(0x30, Cat({issuer.bytes(), serial.bytes()})), ElementOf(si->vetNodes[1]));
    EXPECT_EQ(Bytes({0x02, 0x04, 0x00, 0x8A, 0x01, 0x02}), serial.bytes());
    EXPECT_EQ(ElementOf(sd->vetNodes[1]->vetNodes[0]), ElementOf(si->vetNodes[2]));
    EXPECT_EQ(Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}), {0x05, 0x00}})),
              ElementOf(si->vetNodes[3]));
    EXPECT_EQ(Tlv(0x04, sig), ElementOf(si->vetNodes[4]));

    EXPECT_EQ(std::string(content.begin(), content.end()), CmsVerify(der, nullptr));
}

// Detached signatures over the data itself, with SHA-1 and with SHA-256
// (whose signature algorithm is sha256WithRSAEncryption), verify against
// the data; content handed in without the attach flag stays out.
TEST_F(Pkcs7Test, RsaDetachedFormsVerifyAgainstTheData) {
    const Bytes cert = testkeys::CertDer(rsaCert_);
    const Bytes data = {'p', 'a', 'g', 'e', 's', 0x00, 0xFF, '\n'};
    struct Case {
        int nid;
        const char* digestOid;
        const char* signatureOid;
    } cases[] = {{NID_sha1, kSha1, kRsaEncryption}, {NID_sha256, kSha256, kSha256WithRsa}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digestOid);
        const Bytes sig = RsaSign(c.nid, data);
        Buffer der;
        ASSERT_EQ(NORV_OK, Encode_PKCS7Signature(kSignedData, kData, cert.data(), (uint32_t)cert.size(), data.data(),
                                                 (uint32_t)data.size(), 0, c.digestOid, c.signatureOid, sig.data(),
                                                 (uint32_t)sig.size(), PKCS7_SIGNATURE_RAW, nullptr, &der.p, &der.n));
        Parsed parsed;
        ASSERT_NO_FATAL_FAILURE(Parse(der, &parsed));
        EXPECT_EQ(1u, parsed.signedData->vetNodes[2]->vetNodes.size()) << "content must not be attached";
        EXPECT_EQ(std::string(data.begin(), data.end()), CmsVerify(der, &data));
        Bytes other = data;
        other[0] ^= 1;
        EXPECT_EQ("<fail>", CmsVerify(der, &other));
    }
}

// A timestamp token becomes a sixth SignerInfo element [1] holding one
// Attribute whose SET content is exactly the token's octets; the signature
// still verifies.
TEST_F(Pkcs7Test, TimestampTokenBecomesTheUnsignedAttribute) {
    const Bytes cert = testkeys::CertDer(rsaCert_);
    const Bytes data = {'d', 'a', 't', 'a'};
    const Bytes sig = RsaSign(NID_sha1, data);
    // Any DER element stands in for a token here: it is carried, not read.
    const Bytes token = Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x03}), Tlv(0xA0, Tlv(0x30, {0x02, 0x01, 0x03}))}));

    NodeEx* attributes = nullptr;
    ASSERT_EQ(NORV_OK, ConstructNode_UnsignedAttributes_SingleItem(token.data(), (uint32_t)token.size(), &attributes));
    Buffer der;
    ASSERT_EQ(NORV_OK, Encode_PKCS7Signature(kSignedData, kData, cert.data(), (uint32_t)cert.size(), data.data(),
                                             (uint32_t)data.size(), 0, kSha1, kRsaEncryption, sig.data(),
                                             (uint32_t)sig.size(), PKCS7_SIGNATURE_RAW, attributes, &der.p, &der.n));
    Parsed parsed;
    ASSERT_NO_FATAL_FAILURE(Parse(der, &parsed));
    ASSERT_EQ(6u, parsed.signerInfo->vetNodes.size());
    const Bytes oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};
    EXPECT_EQ(Tlv(0xA1, Tlv(0x30, Cat({Tlv(0x06, oid), Tlv(0x31, token)}))), ElementOf(parsed.signerInfo->vetNodes[5]));
    EXPECT_EQ(std::string(data.begin(), data.end()), CmsVerify(der, &data));
}

// ConstructNode_UnsignedAttributes takes the attributes out of the list in
// order and skips empty entries.
TEST_F(Pkcs7Test, UnsignedAttributesTakeTheListInOrder) {
    const Bytes a = Tlv(0x30, {0x05, 0x00});
    const Bytes b = Tlv(0x30, {0x01, 0x01, 0xFF});
    NodeEx* first = nullptr;
    NodeEx* second = nullptr;
    ASSERT_EQ(NORV_OK, ConstructNode_Attribute(a.data(), (uint32_t)a.size(), &first));
    ASSERT_EQ(NORV_OK, ConstructNode_Attribute(b.data(), (uint32_t)b.size(), &second));
    std::vector<NodeEx*> list = {first, nullptr, second};
    NodeEx* node = nullptr;
    ASSERT_EQ(NORV_OK, ConstructNode_UnsignedAttributes(list, &node));
    std::unique_ptr<NodeEx> owner(node);
    EXPECT_EQ(std::vector<NodeEx*>({nullptr, nullptr, nullptr}), list);
    ASSERT_EQ(2u, node->vetNodes.size());
    EXPECT_EQ(first, node->vetNodes[0]);
    EXPECT_EQ(second, node->vetNodes[1]);
}

// The four signature forms over one raw SM2 value, and what each puts at the
// end of the SignerInfo.
TEST_F(Pkcs7Test, SignatureFormsEncodeTheValueInTheirLayouts) {
    const Bytes cert = testkeys::CertDer(sm2Cert_);
    Bytes raw(64);
    for (size_t i = 0; i < raw.size(); i++) {
        raw[i] = (unsigned char)(0x90 + i);  // R starts 90: 00 in front; S starts B0: also
    }
    const Bytes r = Tlv(0x02, Cat({{0x00}, Bytes(raw.begin(), raw.begin() + 32)}));
    const Bytes s = Tlv(0x02, Cat({{0x00}, Bytes(raw.begin() + 32, raw.end())}));
    const Bytes q1 = Tlv(0x30, Cat({r, s}));
    struct Case {
        int form;
        size_t elements;
        Bytes tail;  // the encodings of the last elements, in order
    } cases[] = {
        {PKCS7_SIGNATURE_RAW, 5, Tlv(0x04, raw)},
        {PKCS7_SIGNATURE_SM2_INTEGERS, 6, Cat({r, s})},
        {PKCS7_SIGNATURE_SM2_Q1, 5, q1},
        {PKCS7_SIGNATURE_SM2_Q1_OCTETS, 5, Tlv(0x04, q1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        Buffer der;
        ASSERT_EQ(NORV_OK, Encode_PKCS7Signature(kOidSMSignedData, kOidSMData, cert.data(), (uint32_t)cert.size(),
                                                 nullptr, 0, 0, kOidSM3, kSM2Signature, raw.data(),
                                                 (uint32_t)raw.size(), c.form, nullptr, &der.p, &der.n));
        Parsed parsed;
        ASSERT_NO_FATAL_FAILURE(Parse(der, &parsed));
        ASSERT_EQ(c.elements, parsed.signerInfo->vetNodes.size());
        Bytes tail;
        for (size_t i = 4; i < c.elements; i++) {
            const Bytes e = ElementOf(parsed.signerInfo->vetNodes[i]);
            tail.insert(tail.end(), e.begin(), e.end());
        }
        EXPECT_EQ(c.tail, tail);
    }
}

// Failures: the code, no output, and the caller's attributes node still the
// caller's (deleted here once, so a double free would show).
TEST_F(Pkcs7Test, FailuresLeaveNoOutputAndTheAttributesWithTheCaller) {
    const Bytes cert = testkeys::CertDer(rsaCert_);
    const Bytes sig63(63, 0x11), sig64(64, 0x11), content = {1, 2, 3};
    const Bytes notCert = {0x30, 0x03, 0x02, 0x01, 0x01};
    struct Case {
        const char* what;
        const Bytes* cert;
        const Bytes* sig;
        int form;
        int attach;
        const Bytes* content;
        const char* digestOid;
        HRESULT expected;
    } cases[] = {
        {"form 1024, 63 octets", &cert, &sig63, PKCS7_SIGNATURE_SM2_Q1_OCTETS, 0, nullptr, kSha1, 87},
        {"form 512, 63 octets", &cert, &sig63, PKCS7_SIGNATURE_SM2_Q1, 0, nullptr, kSha1, 87},
        {"form 256, 63 octets", &cert, &sig63, PKCS7_SIGNATURE_SM2_INTEGERS, 0, nullptr, kSha1, 87},
        {"unknown form", &cert, &sig64, 7, 0, nullptr, kSha1, 87},
        {"attach without content", &cert, &sig64, PKCS7_SIGNATURE_RAW, 1, nullptr, kSha1, -1},
        {"bad digest OID", &cert, &sig64, PKCS7_SIGNATURE_RAW, 0, &content, "1..2", -1},
        {"not a certificate", &notCert, &sig64, PKCS7_SIGNATURE_RAW, 0, &content, kSha1, -1},
    };
    const Bytes token = Tlv(0x30, {0x05, 0x00});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodeEx* attributes = nullptr;
        ASSERT_EQ(NORV_OK,
                  ConstructNode_UnsignedAttributes_SingleItem(token.data(), (uint32_t)token.size(), &attributes));
        const size_t attributeSize = GetEncodedSize(attributes);
        unsigned char* out = nullptr;
        uint32_t outLength = 0;
        EXPECT_EQ(c.expected, Encode_PKCS7Signature(kSignedData, kData, c.cert->data(), (uint32_t)c.cert->size(),
                                                    c.content ? c.content->data() : nullptr,
                                                    c.content ? (uint32_t)c.content->size() : 0, c.attach, c.digestOid,
                                                    kRsaEncryption, c.sig->data(), (uint32_t)c.sig->size(), c.form,
                                                    attributes, &out, &outLength));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0u, outLength);
        EXPECT_EQ(nullptr, attributes->pParent);
        EXPECT_EQ(attributeSize, GetEncodedSize(attributes));
        delete attributes;
    }
}

// A PEM certificate gives the same issuer and serial octets as its DER form,
// and those are the octets OpenSSL reads from the certificate.
TEST_F(Pkcs7Test, PemAndDerCertificatesGiveTheSameIssuerAndSerial) {
    const Bytes der = testkeys::CertDer(rsaCert_);
    const std::string pem = testkeys::CertPem(rsaCert_);
    Buffer issuerDer, serialDer, issuerPem, serialPem;
    ASSERT_EQ(NORV_OK, GetIssuerFromCert(der.data(), (uint32_t)der.size(), &issuerDer.p, &issuerDer.n));
    ASSERT_EQ(NORV_OK, GetSerialNumberFromCert(der.data(), (uint32_t)der.size(), &serialDer.p, &serialDer.n));
    ASSERT_EQ(NORV_OK,
              GetIssuerFromCert((const unsigned char*)pem.data(), (uint32_t)pem.size(), &issuerPem.p, &issuerPem.n));
    ASSERT_EQ(NORV_OK, GetSerialNumberFromCert((const unsigned char*)pem.data(), (uint32_t)pem.size(), &serialPem.p,
                                               &serialPem.n));
    EXPECT_EQ(issuerDer.bytes(), issuerPem.bytes());
    EXPECT_EQ(serialDer.bytes(), serialPem.bytes());

    unsigned char* p = nullptr;
    int n = i2d_X509_NAME(X509_get_issuer_name(rsaCert_), &p);
    EXPECT_EQ(Bytes(p, p + n), issuerDer.bytes());
    OPENSSL_free(p);
    // The issuer's octets stand in the certificate as they are.
    const Bytes issuer = issuerDer.bytes();
    EXPECT_NE(der.end(), std::search(der.begin(), der.end(), issuer.begin(), issuer.end()));
}

}  // namespace
