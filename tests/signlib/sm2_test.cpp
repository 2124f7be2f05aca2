// SM2 routines: public key coordinates, SM3 over Z with the default user ID
// (checked by OpenSSL's SM2 verifier with that ID), digests by number, the
// minimal INTEGERs of r and s, and 2,000 real signatures through the GM form.
#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"
#include "signlib/PKCS7SignedDataOperations.h"
#include "signlib/SMFileCertOperations.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

namespace {

using testkeys::Bytes;
using testkeys::Cat;
using testkeys::Tlv;

struct Buffer {
    unsigned char* p = nullptr;
    uint32_t n = 0;
    ~Buffer() { delete[] p; }
    Bytes bytes() const { return Bytes(p, p + n); }
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// OpenSSL's own SM2 verification of a DER signature over the data, with the
// given distinguishing ID.
bool VerifySm2(EVP_PKEY* key, const Bytes& data, const Bytes& derSignature, const char* id) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr) == 1 &&
              EVP_PKEY_CTX_set1_id(pctx, id, strlen(id)) > 0 &&
              EVP_DigestVerify(md, derSignature.data(), derSignature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    ERR_clear_error();
    return ok;
}

class Sm2Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = testkeys::NewSm2Key().release();
        cert_ = testkeys::NewSelfSignedCert(key_, "Velloran Test SM2 Signer").release();
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key_);
        X509_free(cert_);
    }

    // e = SM3(Z || data) for the test key, from its certificate.
    static Bytes E(const Bytes& data) {
        const Bytes cert = testkeys::CertDer(cert_);
        unsigned char x[32], y[32], e[32];
        EXPECT_EQ(NORV_OK, GetPublicKeyXYFromSM2Cert(cert.data(), (uint32_t)cert.size(), x, y));
        EXPECT_EQ(NORV_OK, CalculateSM3Hash(x, y, data.data(), (uint32_t)data.size(), e));
        return Bytes(e, e + 32);
    }

    static EVP_PKEY* key_;
    static X509* cert_;
};

EVP_PKEY* Sm2Test::key_ = nullptr;
X509* Sm2Test::cert_ = nullptr;

TEST_F(Sm2Test, PublicKeyCoordinatesAreTheKeysOwn) {
    const Bytes der = testkeys::CertDer(cert_);
    const std::string pem = testkeys::CertPem(cert_);
    unsigned char x[32], y[32], px[32], py[32];
    ASSERT_EQ(NORV_OK, GetPublicKeyXYFromSM2Cert(der.data(), (uint32_t)der.size(), x, y));
    ASSERT_EQ(NORV_OK, GetPublicKeyXYFromSM2Cert((const unsigned char*)pem.data(), (uint32_t)pem.size(), px, py));
    EXPECT_EQ(0, memcmp(x, px, 32));
    EXPECT_EQ(0, memcmp(y, py, 32));

    unsigned char point[65];
    size_t n = 0;
    ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &n));
    ASSERT_EQ(65u, n);
    EXPECT_EQ(Bytes(point + 1, point + 33), Bytes(x, x + 32));
    EXPECT_EQ(Bytes(point + 33, point + 65), Bytes(y, y + 32));

    // An RSA certificate has no SM2 coordinates.
    testkeys::Key rsa = testkeys::NewRsaKey();
    testkeys::Cert rsaCert = testkeys::NewSelfSignedCert(rsa.get(), "RSA");
    const Bytes rsaDer = testkeys::CertDer(rsaCert.get());
    EXPECT_EQ(-1, GetPublicKeyXYFromSM2Cert(rsaDer.data(), (uint32_t)rsaDer.size(), x, y));
}

// A signature of e made with the raw key is an SM2 signature of the data
// with the default ID, as OpenSSL checks it; with the empty ID (OpenSSL 3's
// default) it is not, so the ID really is in Z.
TEST_F(Sm2Test, Sm3HashCarriesZOfTheDefaultUserId) {
    const Bytes data = {'%', 'P', 'D', 'F', '-', '1', '.', '7', 0x00, 0x80};
    for (const Bytes& d : {data, Bytes()}) {
        const Bytes e = E(d);
        Buffer raw, der;
        ASSERT_EQ(NORV_OK, SignHashWithSM2Key(key_, e.data(), (uint32_t)e.size(), &raw.p, &raw.n));
        ASSERT_EQ(SM2_RAW_RS_SIZE, raw.n);
        ASSERT_EQ(NORV_OK, Encode_SM2Q1(raw.p, raw.n, &der.p, &der.n));
        EXPECT_TRUE(VerifySm2(key_, d, der.bytes(), kSM2DefaultUserId));
        EXPECT_FALSE(VerifySm2(key_, d, der.bytes(), ""));
    }
}

TEST(DataHashTest, DigestNumbersIncludingTheProgramsSm3) {
    const Bytes abc = {'a', 'b', 'c'};
    struct Case {
        int nid;
        const char* hex;
    } cases[] = {
        {NID_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {NID_md5, "900150983cd24fb0d6963f7d28e17f72"},
        {NID_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {NID_ChinaSM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nid);
        Buffer hash;
        ASSERT_EQ(NORV_OK, CalculateDataHash(abc.data(), (uint32_t)abc.size(), c.nid, &hash.p, &hash.n));
        EXPECT_EQ(FromHex(c.hex), hash.bytes());
    }
    unsigned char* out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ((HRESULT)0x80090008u, CalculateDataHash(abc.data(), 3, NID_undef, &out, &n));
    EXPECT_EQ((HRESULT)0x80090008u, CalculateDataHash(abc.data(), 3, NID_rsaEncryption, &out, &n));
    EXPECT_EQ(nullptr, out);
}

// r and s as DER INTEGERs: leading zero octets go, one 00 comes before a
// first octet of 80 or more.
TEST(Sm2IntegerTest, RAndSAreMinimalIntegers) {
    struct Case {
        const char* what;
        Bytes r;          // 32 raw octets
        Bytes expectedR;  // content octets of INTEGER r
    } cases[] = {
        {"high bit", Cat({{0x80}, Bytes(31, 0x11)}), Cat({{0x00, 0x80}, Bytes(31, 0x11)})},
        {"no high bit", Cat({{0x7F}, Bytes(31, 0x11)}), Cat({{0x7F}, Bytes(31, 0x11)})},
        {"00 7F", Cat({{0x00, 0x7F}, Bytes(30, 0x22)}), Cat({{0x7F}, Bytes(30, 0x22)})},
        {"00 80", Cat({{0x00, 0x80}, Bytes(30, 0x22)}), Cat({{0x00, 0x80}, Bytes(30, 0x22)})},
        {"00 00 01", Cat({{0x00, 0x00, 0x01}, Bytes(29, 0x00)}), Cat({{0x01}, Bytes(29, 0x00)})},
        {"zero", Bytes(32, 0x00), Bytes({0x00})},
        {"one", Cat({Bytes(31, 0x00), {0x01}}), Bytes({0x01})},
    };
    const Bytes s = Cat({{0xFF}, Bytes(31, 0xEE)});
    const Bytes expectedS = Cat({{0x00}, s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes raw = Cat({c.r, s});
        Buffer der;
        ASSERT_EQ(NORV_OK, Encode_SM2Q1(raw.data(), (uint32_t)raw.size(), &der.p, &der.n));
        EXPECT_EQ(Tlv(0x30, Cat({Tlv(0x02, c.expectedR), Tlv(0x02, expectedS)})), der.bytes());
    }
    unsigned char* out = nullptr;
    uint32_t n = 0;
    const Bytes short63(63, 0x01);
    EXPECT_EQ(87, Encode_SM2Q1(short63.data(), 63, &out, &n));
    EXPECT_EQ(nullptr, out);
}

// 2,000 real signatures: every r and s that OpenSSL's strict DER reader
// reads back re-encodes to the same octets (so both are minimal), and every
// signature verifies with the default ID. Values with a high first octet and
// with a leading zero octet both occur in that many.
TEST_F(Sm2Test, ThousandsOfSignaturesAreStrictDerAndVerify) {
    int highBit = 0, leadingZero = 0;
    for (int i = 0; i < 2000; i++) {
        Bytes data(1 + i % 97);
        RAND_bytes(data.data(), (int)data.size());
        const Bytes e = E(data);
        Buffer raw, der;
        ASSERT_EQ(NORV_OK, SignHashWithSM2Key(key_, e.data(), (uint32_t)e.size(), &raw.p, &raw.n));
        ASSERT_EQ(NORV_OK, Encode_SM2Q1(raw.p, raw.n, &der.p, &der.n));
        for (int half = 0; half < 2; half++) {
            highBit += raw.p[32 * half] >= 0x80;
            leadingZero += raw.p[32 * half] == 0x00;
        }
        const unsigned char* p = der.p;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, der.n);
        ASSERT_NE(nullptr, sig) << "signature " << i << " is not strict DER";
        unsigned char* again = nullptr;
        int n = i2d_ECDSA_SIG(sig, &again);
        EXPECT_EQ(der.bytes(), Bytes(again, again + n)) << "signature " << i;
        OPENSSL_free(again);
        ECDSA_SIG_free(sig);
        ASSERT_TRUE(VerifySm2(key_, data, der.bytes(), kSM2DefaultUserId)) << "signature " << i;
    }
    EXPECT_GT(highBit, 0);
    EXPECT_GT(leadingZero, 0);
}

// The GM form end to end: the OCTET STRING of the SignerInfo holds a
// signature that OpenSSL verifies over the data.
TEST_F(Sm2Test, GmSignedDataCarriesAVerifiableSignature) {
    const Bytes cert = testkeys::CertDer(cert_);
    const Bytes data = {'b', 'y', 't', 'e', 's'};
    const Bytes e = E(data);
    Buffer raw, p7, q1;
    ASSERT_EQ(NORV_OK, SignHashWithSM2Key(key_, e.data(), (uint32_t)e.size(), &raw.p, &raw.n));
    ASSERT_EQ(NORV_OK, Encode_PKCS7Signature(kOidSMSignedData, kOidSMData, cert.data(), (uint32_t)cert.size(),
                                             data.data(), (uint32_t)data.size(), 0, kOidSM3, "1.2.156.10197.1.301.1",
                                             raw.p, raw.n, PKCS7_SIGNATURE_SM2_Q1_OCTETS, nullptr, &p7.p, &p7.n));
    ASSERT_EQ(NORV_OK, Encode_SM2Q1(raw.p, raw.n, &q1.p, &q1.n));
    // The encoding ends with the signature's OCTET STRING.
    const Bytes tail = Tlv(0x04, q1.bytes());
    const Bytes all = p7.bytes();
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(tail, Bytes(all.end() - (long)tail.size(), all.end()));
    EXPECT_TRUE(VerifySm2(key_, data, q1.bytes(), kSM2DefaultUserId));
    // Outer and inner content types are the SM ones.
    const Bytes smSignedData = Tlv(0x06, {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02});
    EXPECT_EQ(smSignedData, Bytes(all.begin() + 4, all.begin() + 4 + (long)smSignedData.size()));
}

}  // namespace
