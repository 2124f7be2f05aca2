/*
 * Checks the name-to-text conversions against names built with OpenSSL. EncodeName turns a list of
 * attributes into a DER Name with exactly the ASN.1 string types asked for. ToStr renders that DER
 * through CertNameToStrW, and table-driven cases compare the text produced for each format flag.
 * Further tests cover buffer sizing, truncated and empty names, and CertGetNameStringW on
 * certificates loaded from PEM files, including a friendly-name property set on one context.
 */
#include "crypt_test_support.h"

#include <cstring>

using namespace crypttest;

namespace {

// One attribute of a Name. Entries are appended in list order, so the list order is the encoded
// RDN order.
struct Attr {
    const char* oid;
    int type;           // the ASN.1 string type (V_ASN1_*)
    const char* value;  // UTF-8; converted here for V_ASN1_BMPSTRING
    bool sameRdn;       // joins the previous relative name
};

// Builds an encoded Name with exactly the string types asked for.
std::vector<BYTE> EncodeName(const std::vector<Attr>& attrs) {
    X509_NAME* n = X509_NAME_new();
    for (const Attr& a : attrs) {
        // The 1 accepts only numeric dotted OIDs, so every oid field must be dotted text rather
        // than a short name.
        ASN1_OBJECT* obj = OBJ_txt2obj(a.oid, 1);
        std::string bytes = a.value;
        // For BMPString the UTF-8 text is first converted to BMP bytes. X509_NAME_add_entry_by_OBJ
        // stores the bytes as given when the type is a concrete string type rather than an
        // MBSTRING_ flag.
        if (a.type == V_ASN1_BMPSTRING) {
            ASN1_STRING* s = nullptr;
            ASN1_mbstring_copy(&s, reinterpret_cast<const unsigned char*>(a.value), -1, MBSTRING_UTF8,
                               B_ASN1_BMPSTRING);
            // The converted bytes are copied out before the temporary string is freed.
            bytes.assign(reinterpret_cast<char*>(s->data), s->length);
            ASN1_STRING_free(s);
        }
        // loc -1 appends the entry. set 0 opens a new RDN, while set -1 joins the RDN of the entry
        // before it.
        X509_NAME_add_entry_by_OBJ(n, obj, a.type, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   (int)bytes.size(), -1, a.sameRdn ? -1 : 0);
        ASN1_OBJECT_free(obj);
    }
    unsigned char* der = nullptr;
    // With a null der pointer, i2d_X509_NAME allocates the buffer. Its bytes are copied into the
    // vector and the OpenSSL buffer is freed.
    int len = i2d_X509_NAME(n, &der);
    std::vector<BYTE> v(der, der + len);
    OPENSSL_free(der);
    X509_NAME_free(n);
    return v;
}

// Uses two calls. The first, with no buffer, returns the size in characters including the
// terminator. The second fills a buffer of that size and must return the same count.
std::wstring ToStr(std::vector<BYTE> der, DWORD type) {
    CERT_NAME_BLOB blob{(DWORD)der.size(), der.data()};
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
    std::vector<WCHAR> buf(n);
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, type, buf.data(), n), n);
    // Building the wstring from buf.data() stops at the first null, which drops the terminator.
    return buf.data();
}

// Reversed X.500 form without quoting, so the last RDN comes first. For a name encoded as C, O,
// CN, the "program form" case expects CN=Signer first and C=CN last.
constexpr DWORD kProgram = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;

TEST(CertNames, NameToStrTable) {
    // Three single-valued RDNs in encoded order C, O, CN: a PrintableString country and UTF-8
    // values, one of them holding non-ASCII text.
    const std::vector<Attr> typical = {{"2.5.4.6", V_ASN1_PRINTABLESTRING, "CN", false},
                                       {"2.5.4.10", V_ASN1_UTF8STRING, "Velloran 测试", false},
                                       {"2.5.4.3", V_ASN1_UTF8STRING, "Signer", false}};
    // In the multi-valued cases OU is added before CN, yet CN is printed first. DER sorts the set
    // by encoding, and the CN type's last OID byte, 3, is below OU's, 11.
    struct Case {
        const char* what;
        std::vector<Attr> attrs;
        DWORD type;
        const wchar_t* want;
    } cases[] = {
        {"program form", typical, kProgram, L"CN=Signer, O=Velloran 测试, C=CN"},
        {"encoded order", typical, CERT_X500_NAME_STR, L"C=CN, O=Velloran 测试, CN=Signer"},
        {"simple", typical, CERT_SIMPLE_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, L"Signer, Velloran 测试, CN"},
        {"oid form", typical, CERT_OID_NAME_STR, L"2.5.4.6=CN, 2.5.4.10=Velloran 测试, 2.5.4.3=Signer"},
        {"semicolons", typical, CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, L"C=CN; O=Velloran 测试; CN=Signer"},
        {"lines", typical, CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG, L"C=CN\r\nO=Velloran 测试\r\nCN=Signer"},
        // Within a relative name the values keep their encoded (DER set) order.
        {"multi-valued",
         {{"2.5.4.10", V_ASN1_UTF8STRING, "Org", false},
          {"2.5.4.11", V_ASN1_UTF8STRING, "ab", false},
          {"2.5.4.3", V_ASN1_UTF8STRING, "ab", true}},
         kProgram,
         L"CN=ab + OU=ab, O=Org"},
        {"multi-valued, no plus",
         {{"2.5.4.11", V_ASN1_UTF8STRING, "ab", false}, {"2.5.4.3", V_ASN1_UTF8STRING, "ab", true}},
         CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG,
         L"CN=ab OU=ab"},
        {"keys of CryptoAPI",
         {{"0.9.2342.19200300.100.1.25", V_ASN1_IA5STRING, "com", false},
          {"2.5.4.8", V_ASN1_UTF8STRING, "Zhejiang", false},
          {"2.5.4.7", V_ASN1_UTF8STRING, "Hangzhou", false},
          {"2.5.4.9", V_ASN1_UTF8STRING, "1 Road", false},
          {"2.5.4.12", V_ASN1_UTF8STRING, "Dr", false},
          {"2.5.4.42", V_ASN1_UTF8STRING, "Ann", false},
          {"2.5.4.4", V_ASN1_UTF8STRING, "Lee", false},
          {"2.5.4.43", V_ASN1_UTF8STRING, "AL", false},
          {"2.5.4.5", V_ASN1_PRINTABLESTRING, "42", false},
          {"1.2.840.113549.1.9.1", V_ASN1_IA5STRING, "a@b.cn", false},
          {"2.5.4.97", V_ASN1_UTF8STRING, "VATCN-1", false}},
         CERT_X500_NAME_STR,
         L"DC=com, S=Zhejiang, L=Hangzhou, STREET=1 Road, T=Dr, G=Ann, SN=Lee, I=AL, SERIALNUMBER=42, E=a@b.cn, "
         L"OID.2.5.4.97=VATCN-1"},
        {"BMPString", {{"2.5.4.10", V_ASN1_BMPSTRING, "中文 BMP", false}}, CERT_X500_NAME_STR, L"O=中文 BMP"},
        {"beyond the BMP",
         {{"2.5.4.3", V_ASN1_UTF8STRING, "a\xF0\xA0\x80\x80z", false}},
         CERT_X500_NAME_STR,
         L"CN=a\U00020000z"},
        {"quoted", {{"2.5.4.10", V_ASN1_UTF8STRING, "A, \"B\"", false}}, CERT_X500_NAME_STR, L"O=\"A, \"\"B\"\"\""},
        {"leading blank quoted", {{"2.5.4.10", V_ASN1_UTF8STRING, " A", false}}, CERT_X500_NAME_STR, L"O=\" A\""},
        {"not quoted", {{"2.5.4.10", V_ASN1_UTF8STRING, "A, \"B\"", false}}, kProgram, L"O=A, \"B\""},
    };
    // Each case is encoded and rendered with its own flags; what labels any failure.
    for (const Case& k : cases)
        EXPECT_EQ(ToStr(EncodeName(k.attrs), k.type), k.want) << k.what;
    // A value that is not a string (OpenSSL will not encode one in a name).
    std::vector<BYTE> octets = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03,
                                0x55, 0x04, 0x2D, 0x04, 0x03, 0x01, 0x02, 0x03};
    // The hand-built value is not a string type, so the expected text gives OID. plus the dotted
    // type, then # and the hex of the value's full encoding.
    EXPECT_EQ(ToStr(octets, CERT_X500_NAME_STR), L"OID.2.5.4.45=#0403010203");
}

TEST(CertNames, SizesAndBadNames) {
    std::vector<BYTE> der = EncodeName({{"2.5.4.3", V_ASN1_UTF8STRING, "Signer", false}});
    CERT_NAME_BLOB blob{(DWORD)der.size(), der.data()};
    // CN=Signer is 9 characters, and the terminator makes 10.
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0), 10u);
    WCHAR small[4];
    // A 4-character buffer gets 3 characters and a terminator. The return is the count written, 4,
    // not the 10 needed.
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, small, 4), 4u);
    EXPECT_STREQ(small, L"CN=");
    // Dropping the last byte leaves the outer DER length longer than the data, so decoding fails.
    std::vector<BYTE> cut(der.begin(), der.end() - 1);
    CERT_NAME_BLOB bad{(DWORD)cut.size(), cut.data()};
    WCHAR out[8] = L"x";
    // For a name that does not decode, the call writes an empty string over the earlier x and
    // returns 1.
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, out, 8), 1u);
    EXPECT_STREQ(out, L"");
    // An empty name: one character, the terminator.
    std::vector<BYTE> empty = {0x30, 0x00};
    CERT_NAME_BLOB none{2, empty.data()};
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &none, CERT_X500_NAME_STR, nullptr, 0), 1u);
}

// Same size-then-fill pattern as ToStr, for CertGetNameStringW.
std::wstring NameString(PCCERT_CONTEXT c, DWORD type, DWORD flags, void* para) {
    DWORD n = CertGetNameStringW(c, type, flags, para, nullptr, 0);
    std::vector<WCHAR> buf(n);
    CertGetNameStringW(c, type, flags, para, buf.data(), n);
    return buf.data();
}

TEST(CertNames, CertificateNames) {
    PCCERT_CONTEXT names = Context("names.pem");
    PCCERT_CONTEXT server = Context("server.pem");
    PCCERT_CONTEXT signer = Context("signer.pem");
    // All three contexts must be non-null before the table uses them.
    ASSERT_TRUE(names && server && signer);
    // For CERT_NAME_RDN_TYPE the parameter points at the string-type flags, so kProgram is copied
    // into a variable whose address can be taken.
    DWORD x500 = kProgram;
    struct Case {
        PCCERT_CONTEXT cert;
        DWORD type;
        DWORD flags;
        void* para;
        const wchar_t* want;
    } cases[] = {
        {names, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, L"Names Test"},
        {names, CERT_NAME_ATTR_TYPE, 0, (void*)szOID_ORGANIZATION_NAME, L"Velloran 测试"},
        {names, CERT_NAME_ATTR_TYPE, 0, (void*)"2.5.4.8", L"Zhejiang"},
        {names, CERT_NAME_ATTR_TYPE, 0, (void*)"2.5.4.7", L""},
        {names, CERT_NAME_EMAIL_TYPE, 0, nullptr, L"names@example.com"},
        {names, CERT_NAME_RDN_TYPE, 0, &x500,
         L"E=names@example.com, OU=Unit A + CN=Names Test, O=Velloran 测试, S=Zhejiang, C=CN"},
        {server, CERT_NAME_DNS_TYPE, 0, nullptr, L"localhost"},
        {server, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, L"Velloran Test Intermediate"},
        {signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, L"Velloran Test Signer"},
        {signer, CERT_NAME_EMAIL_TYPE, 0, nullptr, L""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(NameString(k.cert, k.type, k.flags, k.para), k.want) << k.type << " " << (const char*)k.para;
    // A missing email still needs one character, the terminator.
    EXPECT_EQ(CertGetNameStringW(signer, CERT_NAME_EMAIL_TYPE, 0, nullptr, nullptr, 0), 1u);

    WCHAR friendly[] = L"My signer";
    // sizeof friendly counts the terminating null, so the stored property includes it.
    CRYPT_DATA_BLOB blob{sizeof(friendly), reinterpret_cast<BYTE*>(friendly)};
    CertSetCertificateContextProperty(signer, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
    EXPECT_EQ(NameString(signer, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr), L"My signer");
    EXPECT_EQ(NameString(server, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr), L"localhost");

    // The program's subject text of a certificate.
    DWORD n =
        CertNameToStrW(X509_ASN_ENCODING, &names->pCertInfo->Subject, CERT_SIMPLE_NAME_STR | 0x12000000, nullptr, 0);
    std::vector<WCHAR> buf(n);
    CertNameToStrW(X509_ASN_ENCODING, &names->pCertInfo->Subject, CERT_SIMPLE_NAME_STR | 0x12000000, buf.data(), n);
    EXPECT_STREQ(buf.data(), L"names@example.com, Unit A + Names Test, Velloran 测试, Zhejiang, CN");
    for (PCCERT_CONTEXT c : {names, server, signer})
        CertFreeCertificateContext(c);
}

}  // namespace
