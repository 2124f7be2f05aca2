// Certificate queries and the conversions behind them.
#include "cert_test_support.h"

#include "crypt/x509_conv.h"

#include <cstring>
#include <cwchar>

#include <openssl/evp.h>

using namespace certtest;

namespace {

// Opens the named PEM certificate, runs one GetCertInfo query on it and returns the text; the
// HRESULT is reported only when hr is given.
std::wstring Info(const wchar_t* query, const std::string& pem, HRESULT* hr = nullptr) {
    PCCERT_CONTEXT c = Context(pem);
    WCHAR* text = nullptr;
    HRESULT r = GetCertInfo(query, c, &text);
    if (hr)
        *hr = r;
    CertFreeCertificateContext(c);
    return Text(text);
}

// The serial number's content octets as the certificate's DER holds them
// (a sign byte included), in lower-case hexadecimal: what the program shows.
std::wstring EncodedSerial(const std::vector<BYTE>& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, (long)der.size());
    if (!x) {
        return L"<no certificate>";
    }
    unsigned char* enc = nullptr;
    int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &enc);
    X509_free(x);
    std::wstring hex;
    // Tag, then a short or long length form, then the content.
    int at = n > 1 ? (enc[1] & 0x80 ? 2 + (enc[1] & 0x7f) : 2) : n;
    for (int i = at; i < n; i++) {
        wchar_t two[3];
        swprintf(two, 3, L"%02x", enc[i]);
        hex += two;
    }
    OPENSSL_free(enc);
    return hex;
}

// A small self-signed certificate whose serial number's DER content octets
// are the bytes given (big-endian two's complement).
std::vector<BYTE> CertWithSerial(const std::vector<unsigned char>& serial) {
    // A DER INTEGER with a single short-form length byte, which covers contents up to 127 bytes;
    // the cases use at most 21. Bytes that do not parse give an empty vector, which the caller
    // asserts against.
    std::vector<unsigned char> integer = {0x02, (unsigned char)serial.size()};
    integer.insert(integer.end(), serial.begin(), serial.end());
    const unsigned char* in = integer.data();
    ASN1_INTEGER* sn = d2i_ASN1_INTEGER(nullptr, &in, (long)integer.size());
    if (!sn) {
        return {};
    }
    // A fresh P-256 key signs the certificate itself, valid for one hour, with issuer equal to
    // subject.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_serialNumber(x, sn);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)"Serial Test", -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    std::vector<BYTE> v(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    ASN1_INTEGER_free(sn);
    X509_free(x);
    EVP_PKEY_free(key);
    return v;
}

// Reads the serial as the program shows it, or "<failed>" if the query does not return NORV_OK.
std::wstring SerialText(const std::vector<BYTE>& der) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    WCHAR* text = nullptr;
    HRESULT hr = GetCertInfo(L"SerialNumber", c, &text);
    CertFreeCertificateContext(c);
    return hr == NORV_OK ? Text(text) : L"<failed>";
}

}  // namespace

TEST_F(CertWorld, QueryNames) {
    // With TZ at UTC+8, the local ValidFrom of 08:00 corresponds to the UTC value 00:00 in the
    // cases below.
    ScopedEnv tz("TZ", "Asia/Shanghai");
    // Makes the C runtime re-read TZ before any time is formatted.
    tzset();
    struct Case {
        const wchar_t* query;
        const char* pem;
        std::wstring expected;
    } cases[] = {
        {L"SubjectDN", "signer.pem", L"CN=Velloran Test Signer, O=Velloran Test, C=CN"},
        {L"subjectdn", "signer.pem", L"CN=Velloran Test Signer, O=Velloran Test, C=CN"},
        {L"IssuerDN", "signer.pem", L"CN=Velloran Test Root, O=Velloran Test, C=CN"},
        {L"SubjectCN", "signer.pem", L"Velloran Test Signer"},
        {L"UTCValidFrom", "expired.pem", L"2020/01/01 00:00:00"},
        {L"ValidFrom", "expired.pem", L"2020/01/01 08:00:00"},
        {L"UTCValidTo", "expired.pem", L"2020/02/01 00:00:00"},
        {L"SerialNumber", "expired.pem", L"1000"},
        {L"SerialNumber", "signer.pem", EncodedSerial(Der("signer.pem"))},
        {L"CertAlgorithm", "signer.pem", L"RSA"},
        {L"CertAlgorithm", "sm2signer.pem", L"SM2"},
    };
    for (const Case& c : cases) {
        HRESULT hr = -1;
        EXPECT_EQ(Info(c.query, c.pem, &hr), c.expected) << c.query << " " << c.pem;
        EXPECT_EQ(hr, NORV_OK) << c.query;
    }
    tzset();

    struct Failure {
        const wchar_t* query;
        const char* pem;
        HRESULT expected;
    } failures[] = {
        {L"CertAlgorithm", "server.pem", NORV_E_UNKNOWN_CERT_ALGORITHM},  // ECDSA
        {L"CSPName", "signer.pem", CRYPT_E_NO_KEY_PROPERTY},
        {L"Nothing", "signer.pem", E_INVALIDARG},
    };
    for (const Failure& f : failures) {
        HRESULT hr = 0;
        // Every failing query also yields empty text.
        EXPECT_EQ(Info(f.query, f.pem, &hr), L"");
        EXPECT_EQ(hr, f.expected) << f.query;
    }

    // The content is the DER in one Base64 line.
    std::wstring content = Info(L"CertContent", "signer.pem");
    EXPECT_EQ(content.find(L'\n'), std::wstring::npos);
    std::string narrow(content.begin(), content.end());
    BYTE* der = nullptr;
    DWORD n = 0;
    ASSERT_EQ(Base64DecodeEx((int)narrow.size(), narrow.c_str(), &der, &n), NORV_OK);
    EXPECT_EQ(std::vector<BYTE>(der, der + n), Der("signer.pem"));
    delete[] der;

    // Provider and container of a certificate whose key is reachable.
    ToContainer(L"box", "signer");
    ToMy("signer", L"box");
    CertContextSet my;
    ASSERT_EQ(ExtractCertificatesFromLocalStore(L"MY", my), NORV_OK);
    ASSERT_EQ(my.size(), 1u);
    WCHAR* text = nullptr;
    ASSERT_EQ(GetCertInfo(L"CSPName", my[0], &text), NORV_OK);
    EXPECT_EQ(Text(text), kSoftProvider);
    DWORD len = 0;
    ASSERT_EQ(QueryCertContextInfo(my[0], QUERYID_CONTAINERNAME, &text, &len), NORV_OK);
    EXPECT_EQ(Text(text), L"box");
    // len is 3, the characters of "box" without a terminator.
    EXPECT_EQ(len, 3u);
    DWORD usage = 0;
    ASSERT_EQ(QueryCertContextInfo(my[0], QUERYID_KEYUSAGE, &usage, nullptr), NORV_OK);
    EXPECT_EQ(usage, 0xC0u);
    // Query ids 0 and 12 both fall outside the supported set.
    EXPECT_EQ(QueryCertContextInfo(my[0], 0, &text, nullptr), NORV_E_QUERY_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(QueryCertContextInfo(my[0], 12, &text, nullptr), NORV_E_QUERY_TYPE_NOT_SUPPORTED);
    FreeCertContextSet(my);

    PCCERT_CONTEXT names = Context("names.pem");
    // names.pem has no key-usage value, which is reported as its own error.
    EXPECT_EQ(QueryCertContextInfo(names, QUERYID_KEYUSAGE, &usage, nullptr), NORV_E_NO_KEY_USAGE);
    CertFreeCertificateContext(names);
}

// A serial number reads as the certificate store keeps it: the DER content
// octets, so one whose first byte has its top bit set keeps the 00 sign byte
// that the encoding needs (other tools drop it). Random serials take either
// form, so both are made on purpose here.
TEST_F(CertWorld, SerialNumberKeepsTheSignByte) {
    struct Case {
        std::vector<unsigned char> serial;  // DER content octets
        const wchar_t* expected;
    } cases[] = {
        {{0x00, 0xe0, 0x63, 0x0a, 0xf0, 0x11, 0x22, 0x33}, L"00e0630af0112233"},
        {{0x7f, 0x63, 0x0a, 0xf0, 0x11, 0x22, 0x33}, L"7f630af0112233"},
        {{0x00, 0x80}, L"0080"},
        {{0x01}, L"01"},
        {{0x00}, L"00"},
        {{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         L"00ffffffffffffffffffffffffffffffffffffffff"},  // twenty bytes of value, the most allowed
        {{0xff}, L"ff"},                                  // -1, as some old CAs wrote
    };
    // For each serial, OpenSSL's encoding, the program's SerialNumber text and
    // CheckCertSerialNumber must all agree on the same hex string.
    for (const Case& c : cases) {
        std::vector<BYTE> der = CertWithSerial(c.serial);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(EncodedSerial(der), c.expected);
        EXPECT_EQ(SerialText(der), c.expected);
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        EXPECT_EQ(CheckCertSerialNumber(ctx, c.expected), NORV_OK) << c.expected;
        CertFreeCertificateContext(ctx);
    }
}

TEST_F(CertWorld, StoreExtractionAppendsOrEmpties) {
    CertContextSet set;
    set.push_back(Context("root.pem"));
    // A successful read of an empty store appends nothing and keeps the root already in the set.
    ASSERT_EQ(ExtractCertificatesFromLocalStore(L"MY", set), NORV_OK);  // empty store
    EXPECT_EQ(set.size(), 1u);
    ToMy("signer");
    ASSERT_EQ(ExtractCertificatesFromLocalStore(L"MY", set), NORV_OK);
    EXPECT_EQ(set.size(), 2u);
    // A store that cannot be opened fails with a negative HRESULT and also empties the set.
    EXPECT_LT(ExtractCertificatesFromLocalStore(L"NoSuchStore", set), 0);
    EXPECT_TRUE(set.empty());

    // A server that sends only its self-signed root adds nothing.
    FILE* f = fopen((Pki() + "/root.pem").c_str(), "r");
    X509* root = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    STACK_OF(X509)* stack = sk_X509_new_null();
    // The stack owns root, and sk_X509_pop_free releases it once the converted store is closed.
    sk_X509_push(stack, root);
    HCERTSTORE store = nullptr;
    ASSERT_EQ(X509StackToCertStore(stack, &store), S_OK);
    ASSERT_EQ(ExtractCertificatesFromStore(store, set), NORV_OK);
    EXPECT_TRUE(set.empty());
    CertCloseStore(store, 0);
    sk_X509_pop_free(stack, X509_free);
}

TEST(CertConversionTest, TextHexAndBase64) {
    struct B64 {
        std::string bytes;
        std::string text;
    } b64[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string(100, 'x'), ""}};
    for (const B64& c : b64) {
        char* text = nullptr;
        DWORD n = 0;
        ASSERT_EQ(Base64EncodeEx(&text, reinterpret_cast<const BYTE*>(c.bytes.data()), (DWORD)c.bytes.size(), &n),
                  NORV_OK);
        if (!c.text.empty()) {
            EXPECT_STREQ(text, c.text.c_str());
        }
        EXPECT_EQ(strchr(text, '\n'), nullptr);
        EXPECT_EQ(n, strlen(text));
        delete[] text;
    }
    BYTE* out = nullptr;
    DWORD size = 0;
    // CR, LF and the space are skipped when decoding, so the text reads as "YWJjZA==", which is
    // "abcd".
    const char wrapped[] = "YW\r\nJj\n ZA==";
    ASSERT_EQ(Base64DecodeEx((int)strlen(wrapped), wrapped, &out, &size), NORV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), "abcd");
    delete[] out;
    // Empty input is a failure rather than an empty result.
    EXPECT_EQ(Base64DecodeEx(0, "", &out, &size), E_FAIL);

    // The hex pairs land in reverse order: "0a1b" gives out[0]=0x1B and out[1]=0x0A. Converting
    // back walks the bytes from last to first and returns "0a1b".
    ASSERT_EQ(ConvertStringToBinaryData(&size, L"0a1b", &out), NORV_OK);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(out[0], 0x1B);
    EXPECT_EQ(out[1], 0x0A);
    WCHAR* hex = nullptr;
    ASSERT_EQ(ConvertBinaryDataToString(size, out, &hex), NORV_OK);
    EXPECT_EQ(Text(hex), L"0a1b");
    delete[] out;
    // "0g" has a non-hex digit and "abc" has an odd number of digits.
    for (const wchar_t* bad : {L"0g", L"abc"}) {
        EXPECT_EQ(ConvertStringToBinaryData(&size, bad, &out), E_INVALIDARG) << bad;
    }

    WCHAR* wide = nullptr;
    // Preset to 7 so that the expected 0 shows the call wrote the length.
    DWORD len = 7;
    ASSERT_EQ(UTF8ToUTF16("", &wide, &len), NORV_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(wide[0], 0);
    delete[] wide;
    EXPECT_EQ(UTF8ToUTF16(nullptr, &wide, &len), E_POINTER);
    char* utf8 = nullptr;
    ASSERT_EQ(UTF16ToUTF8(L"测试", &utf8, &len), NORV_OK);
    EXPECT_STREQ(utf8, "测试");
    // Each of the two characters takes three UTF-8 bytes; the length counts those 6 bytes without
    // the terminator.
    EXPECT_EQ(len, 6u);
    delete[] utf8;

    struct Alg {
        ALG_ID id;
        const char* sig;
        const char* digest;
    } algs[] = {{CALG_SHA1, "1.2.840.113549.1.1.1", "1.3.14.3.2.26"},
                {CALG_MD5, "1.2.840.113549.1.1.4", "1.2.840.113549.2.5"},
                {CALG_SHA_256, "1.2.840.113549.1.1.11", "2.16.840.1.101.3.4.2.1"},
                {CALG_SM3, "1.2.156.10197.1.301.1", "1.2.156.10197.1.401"}};
    for (const Alg& a : algs) {
        char* sig = nullptr;
        char* digest = nullptr;
        // Each ALG_ID yields a signature OID and a digest OID in dotted text, both allocated with
        // new[].
        ASSERT_TRUE(GetAlgorithmIdentifiers(a.id, &sig, &digest));
        EXPECT_STREQ(sig, a.sig);
        EXPECT_STREQ(digest, a.digest);
        delete[] sig;
        delete[] digest;
    }
    char* none = nullptr;
    // An id not in the table returns false and leaves the output pointer null.
    EXPECT_FALSE(GetAlgorithmIdentifiers(0x8009, &none, &none));
    EXPECT_EQ(none, nullptr);
}
