// Object identifiers from dotted text, algorithm identifiers, ContentInfo,
// the SM objects and the program's SM numbers, and the certificate reading
// and key-usage checks; OpenSSL reads back what is built.
#include "signlib/CMSEnvelopeOperations.h"
#include "signlib/CertificateOperations.h"
#include "signlib/ObjectIdentifiers.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Uppercase hex bytes separated by single spaces, for example {0x2A, 0x86} becomes "2A 86"; the
// expected strings below use this form.
std::string ToHex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        if (i) {
            s += ' ';
        }
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The DER NULL used as AlgorithmIdentifier parameters; the test below confirms OpenSSL reads it
// back as V_ASN1_NULL.
const unsigned char kNullParameters[2] = {0x05, 0x00};

// Encodes a whole node tree; the buffer from the encoder is freed with delete[], as every encoder
// output is in these tests.
Bytes EncodeTree(NodeEx* root) {
    unsigned char* out = nullptr;
    uint32_t size = 0;
    int level = 0;
    EXPECT_EQ(EncodeASN1ToMemory(root, &out, &size, &level), NORV_OK);
    Bytes bytes(out, out + size);
    delete[] out;
    return bytes;
}

// Dotted text of a complete OID TLV, as OpenSSL reads it.
std::string OpensslDottedText(const unsigned char* tlv, size_t len) {
    const unsigned char* p = tlv;
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, (long)len);
    if (!obj) {
        return "(unreadable)";
    }
    char buf[256];
    // The last argument 1 forces the numeric dotted form even for OIDs OpenSSL knows by name, so
    // the text compares directly with the input.
    OBJ_obj2txt(buf, sizeof(buf), obj, 1);
    ASN1_OBJECT_free(obj);
    return buf;
}

// The first two arcs share one value, 40*first+second: "0.39" gives 39 = 0x27, "2.40" gives 120 =
// 0x78, and "2.999.3" gives 1079 = 8*128+55, encoded base-128 as 0x88 0x37 and then 0x03.
TEST(ObjectIdentifier, DottedTextToDer) {
    struct {
        const char* text;
        const char* content;  // null: only checked through OpenSSL
    } cases[] = {
        {"1.2.840.113549.1.7.1", "2A 86 48 86 F7 0D 01 07 01"},
        {"1.2.840.113549.1.7.2", "2A 86 48 86 F7 0D 01 07 02"},
        {"1.3.14.3.2.26", "2B 0E 03 02 1A"},
        {"1.2.156.10197.6.1.4.2.2", "2A 81 1C CF 55 06 01 04 02 02"},
        {"1.2.840.113549.1.9.16.2.14", "2A 86 48 86 F7 0D 01 09 10 02 0E"},
        {"0.39", "27"},
        {"2.40", "78"},
        {"2.999.3", "88 37 03"},
        {"2.25.329800735698586629295641978511506172918", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(IsValidOidText(c.text));
        unsigned char* content = nullptr;
        uint32_t contentLength = 0;
        ASSERT_EQ(Encode_ObjectIdentifier(c.text, 0, &content, &contentLength), NORV_OK);
        unsigned char* tlv = nullptr;
        uint32_t tlvLength = 0;
        ASSERT_EQ(Encode_ObjectIdentifier(c.text, 1, &tlv, &tlvLength), NORV_OK);
        if (c.content) {
            EXPECT_EQ(ToHex(content, contentLength), c.content);
        }
        // Exactly two bytes longer, the 06 tag and a one-byte length, since every content here is
        // shorter than 128 bytes.
        ASSERT_EQ(tlvLength, contentLength + 2);
        EXPECT_EQ(tlv[0], 0x06);
        EXPECT_EQ(tlv[1], contentLength);
        EXPECT_EQ(ToHex(tlv + 2, contentLength), ToHex(content, contentLength));
        EXPECT_EQ(OpensslDottedText(tlv, tlvLength), c.text);
        delete[] content;
        delete[] tlv;
    }
}

// Rejected forms include a first arc above 2, a second arc of 40 or more under arcs 0 and 1,
// leading zeros, empty arcs, signs, whitespace, other separators and letters.
TEST(ObjectIdentifier, BadTextsAreRefused) {
    const char* cases[] = {
        "",    "1",    "1.",   ".1.2", "1..2", "1.2.", "1.2.a", "1.2.-3", " 1.2",   "1.2 ",
        "3.1", "10.1", "1.40", "0.40", "1.02", "01.2", "1,2",   "1.2\n",  "1.2.3.", "abc",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(IsValidOidText(text));
        unsigned char* out = nullptr;
        uint32_t len = 0;
        // Every builder rejects the same texts with -1 and leaves its output pointers null.
        EXPECT_EQ(Encode_ObjectIdentifier(text, 1, &out, &len), -1);
        EXPECT_EQ(out, nullptr);
        NodeEx* node = nullptr;
        EXPECT_EQ(ConstructNode_ObjectIdentifier(text, &node), -1);
        EXPECT_EQ(Encode_AlgorithmIdentifier(kNullParameters, text, &out, &len), -1);
        EXPECT_EQ(ConstructNode_AlgorithmIdentifier(kNullParameters, text, &node), -1);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_FALSE(IsValidOidText(nullptr));
    unsigned char* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(Encode_ObjectIdentifier(nullptr, 0, &out, &len), -1);
    EXPECT_EQ(Encode_AlgorithmIdentifier(nullptr, "1.3.14.3.2.26", &out, &len), -1);
}

TEST(ObjectIdentifier, AlgorithmIdentifierAndNodes) {
    unsigned char* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(Encode_AlgorithmIdentifier(kNullParameters, "1.3.14.3.2.26", &out, &len), NORV_OK);
    // Without the outer SEQUENCE: the OID TLV directly followed by the NULL parameters.
    EXPECT_EQ(ToHex(out, len), "06 05 2B 0E 03 02 1A 05 00");
    delete[] out;

    NodeEx* algorithm = nullptr;
    ASSERT_EQ(ConstructNode_AlgorithmIdentifier(kNullParameters, "1.3.14.3.2.26", &algorithm), NORV_OK);
    Bytes der = EncodeTree(algorithm);
    delete algorithm;
    // The node form adds the SEQUENCE header 30 09 around the same nine bytes.
    EXPECT_EQ(ToHex(der.data(), der.size()), "30 09 06 05 2B 0E 03 02 1A 05 00");
    // OpenSSL reads it as SHA-1 with NULL parameters.
    const unsigned char* p = der.data();
    X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, (long)der.size());
    ASSERT_NE(alg, nullptr);
    const ASN1_OBJECT* obj = nullptr;
    int paramType = 0;
    X509_ALGOR_get0(&obj, &paramType, nullptr, alg);
    EXPECT_EQ(OBJ_obj2nid(obj), NID_sha1);
    EXPECT_EQ(paramType, V_ASN1_NULL);
    X509_ALGOR_free(alg);

    NodeEx* oid = nullptr;
    ASSERT_EQ(ConstructNode_ObjectIdentifier("1.2.840.113549.1.7.1", &oid), NORV_OK);
    der = EncodeTree(oid);
    delete oid;
    EXPECT_EQ(ToHex(der.data(), der.size()), "06 09 2A 86 48 86 F7 0D 01 07 01");
}

TEST(ContentInfo, WrapsTheContentAndOpensslReadsIt) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    NodeEx* content = NewNodeEx(ASN1_TAG_P_OCTET_TTRING, abc, 3);
    NodeEx* contentInfo = nullptr;
    ASSERT_EQ(ConstructNode_ContentInfo(content, "1.2.840.113549.1.7.1", &contentInfo), NORV_OK);
    // The content is adopted under the second child, the [0] wrapper that follows the content-type
    // OID.
    EXPECT_EQ(content->pParent, contentInfo->vetNodes[1]);
    Bytes der = EncodeTree(contentInfo);
    delete contentInfo;
    EXPECT_EQ(ToHex(der.data(), der.size()), "30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62 63");

    const unsigned char* p = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, (long)der.size());
    ASSERT_NE(p7, nullptr);
    ASSERT_TRUE(PKCS7_type_is_data(p7));
    EXPECT_EQ(ASN1_STRING_length(p7->d.data), 3);
    EXPECT_EQ(memcmp(ASN1_STRING_get0_data(p7->d.data), abc, 3), 0);
    PKCS7_free(p7);
}

TEST(ContentInfo, ContentStaysWithTheCallerOnFailure) {
    NodeEx* content = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NodeEx* contentInfo = nullptr;
    // When the OID text is bad, the content is not adopted: its parent stays null and the caller
    // still owns it and deletes it.
    EXPECT_EQ(ConstructNode_ContentInfo(content, "1..2", &contentInfo), -1);
    EXPECT_EQ(contentInfo, nullptr);
    EXPECT_EQ(content->pParent, nullptr);
    delete content;
    // A null content with a null output pointer is refused.
    EXPECT_EQ(ConstructNode_ContentInfo(nullptr, "1.2.840.113549.1.7.2", nullptr), -1);
}

// Eight threads register at the same time; afterwards each OID has exactly one NID, and a further
// call changes nothing and leaves no OpenSSL error queued.
TEST(SMObjects, RegisteredOnceFromAnyThread) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([] { RegisterSMObjects(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    int data = OBJ_txt2nid(kOidSMData);
    int signedData = OBJ_txt2nid(kOidSMSignedData);
    ASSERT_NE(data, NID_undef);
    ASSERT_NE(signedData, NID_undef);
    EXPECT_NE(data, signedData);
    EXPECT_STREQ(OBJ_nid2ln(data), "SM data");
    EXPECT_STREQ(OBJ_nid2sn(signedData), "SMSignedData");
    EXPECT_STREQ(OBJ_nid2ln(signedData), "SM signedData");
    RegisterSMObjects();
    EXPECT_EQ(OBJ_txt2nid(kOidSMSignedData), signedData);
    EXPECT_EQ(OBJ_txt2nid("SMSignedData"), signedData);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(SMObjects, ProgramNumbersMapByOid) {
    RegisterSMObjects();
    int smData = OBJ_txt2nid(kOidSMData);
    int smSignedData = OBJ_txt2nid(kOidSMSignedData);
    struct {
        int program;
        int openssl;
    } cases[] = {
        {NID_ChinaSM2, NID_sm2},
        {NID_ChinaSM3, NID_sm3},
        {NID_ChinaSM2WithSM3, NID_SM2_with_SM3},
        {NID_ChinaSMData, smData},
        {NID_ChinaSMSignedData, smSignedData},
        {NID_md5, NID_md5},
        {NID_sha1, NID_sha1},
        {NID_sha256, NID_sha256},
        {NID_sha384, NID_sha384},
        {NID_sha512, NID_sha512},
        {NID_pkcs7_signed, NID_pkcs7_signed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // Each pair must map both ways, so the program and OpenSSL numbers correspond one to one.
        EXPECT_EQ(OpenSslNidFromProgramNid(c.program), c.openssl);
        EXPECT_EQ(ProgramNidFromOpenSslNid(c.openssl), c.program);
    }
    // OpenSSL's own objects under the program's SM numbers are not them.
    for (int taken : {920, 922, 924, 928, 930}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(ProgramNidFromOpenSslNid(taken), 0);
    }
    // NID_undef maps to 0, not to any program number.
    EXPECT_EQ(ProgramNidFromOpenSslNid(NID_undef), 0);
}

// Through the mapping, digest number 922 computes SM3 (the GB/T 32905 "abc"
// vector); handed to OpenSSL unmapped it names no digest at all.
TEST(SMObjects, Sm3ThroughTheMapping) {
    // The program's SM3 number does not name a digest in OpenSSL; only the mapped NID does.
    EXPECT_EQ(EVP_get_digestbynid(NID_ChinaSM3), nullptr);
    const EVP_MD* md = EVP_get_digestbynid(OpenSslNidFromProgramNid(NID_ChinaSM3));
    ASSERT_NE(md, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, digest, &len, md, nullptr), 1);
    EXPECT_EQ(ToHex(digest, len),
              "66 C7 F0 F4 62 EE ED D9 D1 F2 D4 6B DC 10 E4 E2 41 67 C4 87 5C F2 F7 A2 29 7D A0 2B 8F 4B A8 E0");
}

// --- Certificates -------------------------------------------------------------

enum class KeyUsage { None, Broken };

// A self-signed P-256 certificate with the given key usage text (or none,
// or an extension OpenSSL cannot read).
X509* MakeCertificate(const char* keyUsage, KeyUsage special = KeyUsage::None) {
    // A fresh key for each certificate, freed after signing; the caller owns the returned
    // certificate and must free it.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)"key usage test", -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    if (keyUsage) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // Subject and issuer certificate are the same because the certificate signs itself.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, keyUsage);
        EXPECT_NE(ext, nullptr) << keyUsage;
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Adds a critical key-usage extension whose content OpenSSL cannot read as key usage; the
    // cases only use it with keyUsage null, so it is the only key-usage extension.
    if (special == KeyUsage::Broken) {
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, (const unsigned char*)"\x05\x00", 2);
        X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_key_usage, 1, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(value);
    }
    X509_sign(cert, key, EVP_sha256());
    EVP_PKEY_free(key);
    return cert;
}

// Returns an empty vector when encoding fails.
Bytes Der(X509* cert) {
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

Bytes Pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    Bytes out(data, data + len);
    BIO_free(bio);
    return out;
}

TEST(Certificate, PemAndDerReadTheSame) {
    X509* cert = MakeCertificate("digitalSignature");
    Bytes der = Der(cert);
    Bytes pem = Pem(cert);
    X509_free(cert);
    // Both encodings must give back the same DER, and reading DER must leave no error from the PEM
    // attempt tried first.
    for (const Bytes* input : {&pem, &der}) {
        ERR_clear_error();
        X509* read = nullptr;
        ASSERT_EQ(ConvertCertDataToX509(input->data(), (uint32_t)input->size(), &read), NORV_OK);
        EXPECT_EQ(Der(read), der);
        X509_free(read);
        // The failed PEM attempt of a DER input leaves nothing queued.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }

    Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'};
    // One byte short of the full certificate, so the DER reader must refuse it.
    Bytes truncated(der.begin(), der.end() - 1);
    for (const Bytes* input : {&garbage, &truncated}) {
        X509* read = nullptr;
        EXPECT_EQ(ConvertCertDataToX509(input->data(), (uint32_t)input->size(), &read), -1);
        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(CheckCertKeyUsage(input->data(), (uint32_t)input->size()), -1);
    }
    X509* read = nullptr;
    // A zero length, a null buffer and a null output pointer are each refused with -1.
    EXPECT_EQ(ConvertCertDataToX509(der.data(), 0, &read), -1);
    EXPECT_EQ(ConvertCertDataToX509(nullptr, 5, &read), -1);
    EXPECT_EQ(ConvertCertDataToX509(der.data(), (uint32_t)der.size(), nullptr), -1);
    ERR_clear_error();
}

// The check passes only when digitalSignature is set, whatever other bits come with it; a missing
// extension gives NORV_E_INVALID_KEY_USAGE, an unreadable one gives -1, and the X509, DER and PEM
// paths must agree on every case.
TEST(Certificate, KeyUsageNeedsDigitalSignature) {
    struct {
        const char* name;
        const char* keyUsage;
        KeyUsage special;
        HRESULT result;
    } cases[] = {
        {"digitalSignature", "digitalSignature", KeyUsage::None, NORV_OK},
        {"critical, with nonRepudiation", "critical,digitalSignature,nonRepudiation", KeyUsage::None, NORV_OK},
        {"with keyCertSign", "digitalSignature,keyCertSign", KeyUsage::None, NORV_OK},
        {"keyCertSign only", "keyCertSign", KeyUsage::None, NORV_E_INVALID_KEY_USAGE},
        {"nonRepudiation only", "nonRepudiation", KeyUsage::None, NORV_E_INVALID_KEY_USAGE},
        {"keyEncipherment only", "keyEncipherment", KeyUsage::None, NORV_E_INVALID_KEY_USAGE},
        {"no key usage", nullptr, KeyUsage::None, NORV_E_INVALID_KEY_USAGE},
        {"unreadable key usage", nullptr, KeyUsage::Broken, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509* cert = MakeCertificate(c.keyUsage, c.special);
        EXPECT_EQ(CheckX509KeyUsage(cert), c.result);
        Bytes der = Der(cert);
        Bytes pem = Pem(cert);
        X509_free(cert);
        EXPECT_EQ(CheckCertKeyUsage(der.data(), (uint32_t)der.size()), c.result);
        EXPECT_EQ(CheckCertKeyUsage(pem.data(), (uint32_t)pem.size()), c.result);
        ERR_clear_error();
    }
    EXPECT_EQ(CheckX509KeyUsage(nullptr), -1);
}

}  // namespace
