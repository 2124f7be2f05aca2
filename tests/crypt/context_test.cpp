/*
 * Checks that certificate contexts made from DER carry exactly what OpenSSL reads from the same
 * bytes: the CERT_INFO fields, serial octet order, extensions, signature algorithms and the SHA-1
 * and MD5 hash properties. It also pins the error codes for malformed encodings and the property
 * rules of duplicated contexts. It covers the two-call size protocol of property reads, extension
 * decoding through CryptDecodeObjectEx, and CertVerifyTimeValidity at and around the validity
 * bounds. The helpers turn OpenSSL names, blobs and calendar dates into vectors and FILETIMEs that
 * the checks can compare.
 */
#include "crypt_test_support.h"

#include "win/heap.h"
#include "win/time.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>

using namespace crypttest;

namespace {

// Encodes the name with OpenSSL so that the Subject and Issuer blobs can be compared byte for byte
// against it.
std::vector<BYTE> NameDer(const X509_NAME* n) {
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(n, &der);
    std::vector<BYTE> v(der, der + len);
    OPENSSL_free(der);
    return v;
}

// Copies a blob into a vector so that EXPECT_EQ compares contents and length together.
std::vector<BYTE> Bytes(const CRYPTOAPI_BLOB& b) {
    return std::vector<BYTE>(b.pbData, b.pbData + b.cbData);
}

// Returns midnight at the start of the given day, with wDayOfWeek left at 0.
FILETIME Utc(WORD y, WORD mo, WORD d) {
    SYSTEMTIME st{y, mo, 0, d, 0, 0, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Every CERT_INFO field is compared against OpenSSL's parse of the same DER wherever OpenSSL can
// supply the value, rather than against fixed values.
TEST(CertContext, InfoComesFromTheCertificatesOwnEncoding) {
    X509* x = LoadX509("expired.pem");
    ASSERT_NE(x, nullptr);
    PCCERT_CONTEXT c = Context(DerOf(x));
    ASSERT_NE(c, nullptr);
    // Context passes both encoding flags, and the context reports them back as given.
    EXPECT_EQ(c->dwCertEncodingType, (DWORD)(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING));
    EXPECT_EQ(std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded), DerOf(x));
    const CERT_INFO* info = c->pCertInfo;
    EXPECT_EQ(info->dwVersion, (DWORD)CERT_V3);
    EXPECT_EQ(Bytes(info->Subject), NameDer(X509_get_subject_name(x)));
    EXPECT_EQ(Bytes(info->Issuer), NameDer(X509_get_issuer_name(x)));
    // "openssl ca" numbered it 0x1000: least significant octet first.
    EXPECT_EQ(Bytes(info->SerialNumber), (std::vector<BYTE>{0x00, 0x10}));
    // Both bounds must equal Utc's midnights exactly, to the FILETIME tick.
    FILETIME from = Utc(2020, 1, 1), to = Utc(2020, 2, 1);
    EXPECT_EQ(CompareFileTime(&info->NotBefore, &from), 0);
    EXPECT_EQ(CompareFileTime(&info->NotAfter, &to), 0);
    EXPECT_STREQ(info->SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
    EXPECT_STREQ(info->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.10045.2.1");
    // The named curve's OID is the algorithm's parameter; the key is the
    // uncompressed point without the unused-bits octet.
    EXPECT_EQ(Bytes(info->SubjectPublicKeyInfo.Algorithm.Parameters),
              (std::vector<BYTE>{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
    // The 65 octets are the 0x04 marker checked next, followed by two 32-octet coordinates.
    EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.cbData, 65u);
    EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.pbData[0], 0x04);
    EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.cUnusedBits, 0u);
    // Extensions must keep certificate order, so index i here is index i in OpenSSL's list. The
    // OID is compared in dotted form because OBJ_obj2txt is called with no_name set to 1.
    ASSERT_EQ(info->cExtension, (DWORD)X509_get_ext_count(x));
    for (int i = 0; i < X509_get_ext_count(x); i++) {
        X509_EXTENSION* e = X509_get_ext(x, i);
        char oid[64];
        OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(e), 1);
        EXPECT_STREQ(info->rgExtension[i].pszObjId, oid);
        EXPECT_EQ(info->rgExtension[i].fCritical, X509_EXTENSION_get_critical(e));
        const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
        EXPECT_EQ(Bytes(info->rgExtension[i].Value), std::vector<BYTE>(v->data, v->data + v->length));
    }
    // CertFindExtension takes the dotted OID as a plain string. This extension is present and not
    // critical, while key usage below is critical, as the PKI made them.
    PCERT_EXTENSION bc = CertFindExtension("2.5.29.19", info->cExtension, info->rgExtension);
    ASSERT_NE(bc, nullptr);
    EXPECT_FALSE(bc->fCritical);
    PCERT_EXTENSION ku = CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension);
    ASSERT_NE(ku, nullptr);
    EXPECT_TRUE(ku->fCritical);
    CertFreeCertificateContext(c);
    X509_free(x);
}

// A fresh certificate is made with serial 0xC50102. Its first octet has the top bit set, so DER
// prefixes 0x00 to keep the integer positive: 00 C5 01 02.
TEST(CertContext, SerialNumberKeepsItsSignOctet) {
    TempDir tmp;
    std::string pem = tmp.path + "/c.pem";
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + tmp.path +
          "/k.pem -subj /CN=s -set_serial 0xC50102 -days 1 -out " + pem + " 2>/dev/null");
    FILE* f = fopen(pem.c_str(), "r");
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(x, nullptr);
    PCCERT_CONTEXT c = Context(DerOf(x));
    ASSERT_NE(c, nullptr);
    // Reversed to least significant first, that is 02 01 C5 00. The sign octet survives as the
    // last byte instead of being trimmed.
    EXPECT_EQ(Bytes(c->pCertInfo->SerialNumber), (std::vector<BYTE>{0x02, 0x01, 0xC5, 0x00}));
    CertFreeCertificateContext(c);
    X509_free(x);
}

// Each test certificate must report the signature algorithm it was issued with as a dotted OID.
// The three certificates each use a different one.
TEST(CertContext, SignatureAlgorithmsOfTheTestCertificates) {
    struct Case {
        const char* pem;
        const char* oid;
    } cases[] = {
        {"signer.pem", "1.2.840.113549.1.1.11"},
        {"server.pem", "1.2.840.10045.4.3.2"},
        {"sm2signer.pem", "1.2.156.10197.1.501"},
    };
    for (const Case& k : cases) {
        PCCERT_CONTEXT c = Context(k.pem);
        ASSERT_NE(c, nullptr) << k.pem;
        EXPECT_STREQ(c->pCertInfo->SignatureAlgorithm.pszObjId, k.oid) << k.pem;
        CertFreeCertificateContext(c);
    }
}

TEST(CertContext, MalformedEncodingsAreRefused) {
    std::vector<BYTE> good = LoadDer("signer.pem");
    // Each variant changes one point of a well-formed certificate: one extra byte, one byte short,
    // the outer tag changed from SEQUENCE 0x30 to SET 0x31, or the next tag changed to OCTET
    // STRING 0x04.
    std::vector<BYTE> trailing = good;
    trailing.push_back(0);
    std::vector<BYTE> truncated(good.begin(), good.end() - 1);
    std::vector<BYTE> notSequence = good;
    notSequence[0] = 0x31;
    std::vector<BYTE> badInner = good;
    // Offset 4 is the next tag when the outer header is 0x30 0x82 followed by two length octets.
    badInner[4] = 0x04;  // the tbsCertificate's tag
    // Input that ends early gives EOD and extra bytes after the certificate give CORRUPT. A wrong
    // outer tag gives BADTAG, while a wrong tag inside is reported as CORRUPT.
    struct Case {
        const char* what;
        std::vector<BYTE> der;
        HRESULT err;
    } cases[] = {
        {"empty", {}, CRYPT_E_ASN1_EOD},
        {"truncated", truncated, CRYPT_E_ASN1_EOD},
        {"trailing byte", trailing, CRYPT_E_ASN1_CORRUPT},
        {"not a sequence", notSequence, CRYPT_E_ASN1_BADTAG},
        {"inner tag", badInner, CRYPT_E_ASN1_CORRUPT},
    };
    for (const Case& k : cases) {
        // The error is cleared before each call, so a code left by an earlier case cannot satisfy
        // the check.
        SetLastError(0);
        EXPECT_EQ(Context(k.der), nullptr) << k.what;
        EXPECT_EQ(GetLastError(), (DWORD)k.err) << k.what;
    }
    SetLastError(0);
    // PKCS_7_ASN_ENCODING alone, without X509_ASN_ENCODING, is refused with E_INVALIDARG even for
    // a good certificate.
    EXPECT_EQ(CertCreateCertificateContext(PKCS_7_ASN_ENCODING, good.data(), (DWORD)good.size()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
}

TEST(CertContext, DuplicatesShareOnePropertyBag) {
    PCCERT_CONTEXT c = Context("signer.pem");
    ASSERT_NE(c, nullptr);
    // The duplicate is the same pointer. A property set through c is therefore seen through d, and
    // freeing c leaves the context alive for d.
    PCCERT_CONTEXT d = CertDuplicateCertificateContext(c);
    EXPECT_EQ(c, d);
    WCHAR name[] = L"Signer";
    // cbData is sizeof(name), which counts the terminating null: 7 WCHARs. The size read back at
    // the end must equal it.
    CRYPT_DATA_BLOB blob{sizeof(name), reinterpret_cast<BYTE*>(name)};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    CertFreeCertificateContext(c);
    // The duplicate still holds the context and sees the property.
    WCHAR out[32];
    DWORD size = sizeof(out);
    ASSERT_TRUE(CertGetCertificateContextProperty(d, CERT_FRIENDLY_NAME_PROP_ID, out, &size));
    EXPECT_STREQ(out, L"Signer");
    EXPECT_EQ(size, sizeof(name));
    CertFreeCertificateContext(d);
    // Freeing a null context is accepted and returns TRUE.
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(CertContext, KeyProviderPropertyRoundTripsWithSizeProtocol) {
    PCCERT_CONTEXT c = Context("signer.pem");
    ASSERT_NE(c, nullptr);
    DWORD size = 0;
    SetLastError(0);
    // Before any set the property is absent, so a size query fails with CRYPT_E_NOT_FOUND.
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NOT_FOUND);

    WCHAR container[] = L"容器-1";
    WCHAR provider[] = L"Velloran Software Provider";
    // The fields in order are container, provider, provider type 1, flags 0, no provider
    // parameters, and key spec 2.
    CRYPT_KEY_PROV_INFO in{container, provider, 1, 0, 0, nullptr, 2};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &in));
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    // The buffer is one octet too small. The call must fail with ERROR_MORE_DATA and write the
    // full size back, so smallSize becomes size.
    std::vector<BYTE> small(size - 1);
    DWORD smallSize = (DWORD)small.size();
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, small.data(), &smallSize));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, size);
    std::vector<BYTE> buf(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
    // out points into buf and is valid only while buf lives. Its string members must compare equal
    // to the strings that were set.
    auto* out = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    EXPECT_STREQ(out->pwszContainerName, container);
    EXPECT_STREQ(out->pwszProvName, provider);
    EXPECT_EQ(out->dwProvType, 1u);
    EXPECT_EQ(out->dwKeySpec, 2u);
    EXPECT_EQ(out->cProvParam, 0u);

    // Setting a null value deletes the property, so the next size query fails again.
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    CertFreeCertificateContext(c);
}

// The SHA-1 and MD5 properties must equal X509_digest over the same certificate. got holds 64
// octets, more than either digest needs.
TEST(CertContext, HashPropertiesAreTheCertificatesDigests) {
    X509* x = LoadX509("signer.pem");
    ASSERT_NE(x, nullptr);
    PCCERT_CONTEXT c = Context(DerOf(x));
    struct Case {
        DWORD id;
        const EVP_MD* md;
    } cases[] = {{CERT_SHA1_HASH_PROP_ID, EVP_sha1()}, {CERT_MD5_HASH_PROP_ID, EVP_md5()}};
    for (const Case& k : cases) {
        unsigned char want[EVP_MAX_MD_SIZE];
        unsigned int wantLen = 0;
        X509_digest(x, k.md, want, &wantLen);
        BYTE got[64];
        DWORD size = sizeof(got);
        ASSERT_TRUE(CertGetCertificateContextProperty(c, k.id, got, &size));
        EXPECT_EQ(std::vector<BYTE>(got, got + size), std::vector<BYTE>(want, want + wantLen)) << k.id;
    }
    CertFreeCertificateContext(c);
    X509_free(x);
}

TEST(CertDecode, KeyUsageAndSubjectKeyIdentifier) {
    X509* x = LoadX509("signer.pem");
    ASSERT_NE(x, nullptr);
    PCCERT_CONTEXT c = Context(DerOf(x));
    PCERT_INFO info = c->pCertInfo;
    PCERT_EXTENSION ku = CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension);
    ASSERT_NE(ku, nullptr);
    // Both the predefined structure type and the extension's OID string must decode key usage.
    // Each pass first asks for the size with a null buffer, then decodes into a buffer of exactly
    // that size.
    for (LPCSTR type : {X509_KEY_USAGE, (LPCSTR)szOID_KEY_USAGE}) {
        DWORD size = 0;
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, type, ku->Value.pbData, ku->Value.cbData,
                                        CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size));
        std::vector<BYTE> buf(size);
        ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, type, ku->Value.pbData, ku->Value.cbData,
                                        CRYPT_DECODE_NOCOPY_FLAG, nullptr, buf.data(), &size));
        auto* bits = reinterpret_cast<CRYPT_BIT_BLOB*>(buf.data());
        ASSERT_GE(bits->cbData, 1u);
        EXPECT_EQ(bits->pbData[0], 0xC0);  // digitalSignature | nonRepudiation
    }
    PCERT_EXTENSION ski = CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, info->cExtension, info->rgExtension);
    ASSERT_NE(ski, nullptr);
    CRYPT_DATA_BLOB* id = nullptr;
    DWORD size = 0;
    // With CRYPT_DECODE_ALLOC_FLAG the decoder allocates the result and stores its address in id,
    // which LocalFree releases after the comparison.
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, ski->Value.pbData,
                                    ski->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &id, &size));
    const ASN1_OCTET_STRING* want = X509_get0_subject_key_id(x);
    EXPECT_EQ(std::vector<BYTE>(id->pbData, id->pbData + id->cbData),
              std::vector<BYTE>(want->data, want->data + want->length));
    LocalFree(id);

    SetLastError(0);
    // A missing extension gives null and sets CRYPT_E_NOT_FOUND.
    EXPECT_EQ(CertFindExtension("2.5.29.17", info->cExtension, info->rgExtension), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_NOT_FOUND);
    SetLastError(0);
    // Decoding the key usage bytes under this other OID is expected to fail with
    // ERROR_FILE_NOT_FOUND, not with an ASN.1 error.
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, "2.5.29.19", ku->Value.pbData, ku->Value.cbData, 0, nullptr,
                                     nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // A key identifier is an OCTET STRING, not a BIT STRING.
    SetLastError(0);
    EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, ku->Value.pbData,
                                     ku->Value.cbData, 0, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_ASN1_BADTAG);
    CertFreeCertificateContext(c);
    X509_free(x);
}

// CertVerifyTimeValidity returns -1 before NotBefore, 0 from NotBefore to NotAfter with both
// bounds included, and 1 after NotAfter. For example, the day before the start gives -1, the start
// and end days give 0, and the day after the end gives 1.
TEST(CertDecode, TimeValidity) {
    PCCERT_CONTEXT c = Context("expired.pem");
    ASSERT_NE(c, nullptr);
    struct Case {
        FILETIME t;
        LONG want;
    } cases[] = {
        {Utc(2019, 12, 31), -1}, {Utc(2020, 1, 1), 0}, {Utc(2020, 1, 15), 0},
        {Utc(2020, 2, 1), 0},    {Utc(2020, 2, 2), 1},
    };
    for (Case& k : cases)
        EXPECT_EQ(CertVerifyTimeValidity(&k.t, c->pCertInfo), k.want);
    // A null time means now, which lies after expired.pem's NotAfter, so the result is 1.
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, c->pCertInfo), 1);
    CertFreeCertificateContext(c);
}

}  // namespace
