// The signature UI's decisions that need no window: how statuses sum up
// (a "not verified" signature never reads as valid), the status lines, the
// tree images and banner texts, the LEI record reader with its language
// choice, the LEI's URL and the LEI extension of a certificate.

#include "signing/Lei.h"
#include "seal/pdf-verify.h"
#include "signing/SignatureStatus.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds the statuses to StatusSummary::Add in list order and returns Value(). The vector is taken
// by value, so braced lists such as {1, 0} and the empty {} can be passed directly.
int Summed(std::vector<int> statuses) {
    StatusSummary s;
    for (int v : statuses) {
        s.Add(v);
    }
    return s.Value();
}

TEST(SignatureStatus, SummaryIsTheWorstStatusAndNotVerifiedIsNeverValid) {
    // In each of these rows the expected value is the lowest status in the list. For example, {1,
    // -90} sums to -90, and a lone -5 stays -5.
    EXPECT_EQ(Summed({1, 1, 1}), 1);
    EXPECT_EQ(Summed({1, -90}), -90);
    EXPECT_EQ(Summed({-5}), -5);
    // Not verified (0) stays visible wherever it comes.
    EXPECT_EQ(Summed({1, 0, 1}), 0);
    // Where the 0 sits makes no difference: last, middle or first, it outranks every 1.
    EXPECT_EQ(Summed({1, 1, 0}), 0);
    EXPECT_EQ(Summed({0, 1}), 0);
    // A summary that never saw a status reads 0, the not-verified value, and a fresh StatusSummary
    // reports Empty().
    EXPECT_EQ(Summed({}), 0);
    EXPECT_TRUE(StatusSummary().Empty());
}

TEST(SignatureStatus, PropertiesHeadlineAndLines) {
    // signature 1, certificate 0, no timestamp: an issue, not valid.
    EXPECT_STREQ(SignatureHeadline(Summed({1, 0})).text, "There is an issue with the signature");
    // {1, -20} sums to -20, which gets the issue icon, like the {1, 0} case above.
    EXPECT_EQ(SignatureHeadline(Summed({1, -20})).icon, IDI_SIG_ISSUE);
    // A summed -90 picks the invalid headline.
    EXPECT_STREQ(SignatureHeadline(Summed({-90, 1})).text, "Signature is INVALID.");
    // A timestamp whose signature fails makes the whole signature invalid.
    EXPECT_STREQ(SignatureHeadline(Summed({1, 1, -100})).text, "Signature is INVALID.");
    // A plain 1 with no other status gets the valid icon.
    EXPECT_EQ(SignatureHeadline(1).icon, IDI_SIG_VALID);

    // DocumentStatusLine maps -90 to the small invalid icon, -15 to the small issue icon and 1 to
    // the small valid icon.
    EXPECT_EQ(DocumentStatusLine(-90).icon, IDI_SIG_INVALID_SMALL);
    EXPECT_STREQ(DocumentStatusLine(-90).text,
                 "The document has been altered or corrupted since the signature was applied.");
    EXPECT_EQ(DocumentStatusLine(-15).icon, IDI_SIG_ISSUE_SMALL);
    EXPECT_EQ(DocumentStatusLine(1).icon, IDI_SIG_VALID_SMALL);
    // A signature that could not be checked gives its cause's own reason;
    // one checked under the memory bound says that instead.
    EXPECT_STREQ(DocumentStatusLine(-100, "the signature dictionary has no ByteRange").text,
                 "the signature dictionary has no ByteRange");
    // The icon still follows the -100 status even though the text is the given reason.
    EXPECT_EQ(DocumentStatusLine(-100, "the signature dictionary has no ByteRange").icon, IDI_SIG_INVALID_SMALL);
    // With status 0 and the bound constant as the reason, the expected line is the fixed
    // memory-limit sentence.
    EXPECT_STREQ(DocumentStatusLine(0, PDF_SIGNATURE_BOUND_PROBLEM).text,
                 "The signature could not be verified: the memory limit was reached while checking it.");
    // The -20 line is checked only for a substring, while the -40 and -30 lines are compared in
    // full.
    EXPECT_NE(std::string(SignerStatusLine(-20).text).find("trusted identities"), std::string::npos);
    EXPECT_STREQ(SignerStatusLine(-40).text, "The certificate has exceeded the time of validity.");
    EXPECT_STREQ(SignerStatusLine(-30).text, "There is an issue with the signer's certificate.");

    // Each row pairs the seal's own status with the status of the seal maker's certificate, plus
    // the icon and text expected for them.
    struct {
        int seal, maker, icon;
        const char* text;
    } seals[] = {
        {1, 1, IDI_SIG_VALID_SMALL, "The signer's seal is valid."},
        {-100, 1, IDI_SIG_INVALID_SMALL, "The seal's signature is invalid."},
        {-40, -20, IDI_SIG_INVALID_SMALL, "The seal is not valid at the time of signing."},
        {-20, 1, IDI_SIG_ISSUE_SMALL, "There is an issue with the seal."},
        {1, -20, IDI_SIG_ISSUE_SMALL, "There is an issue with the seal maker's certificate."},
    };
    // A seal status other than 1 decides the line, even when the maker also fails (the -40/-20
    // row). Only with a valid seal does the maker's -20 give the maker-certificate line.
    for (auto& c : seals) {
        StatusLine l = SealStatusLine(c.seal, c.maker);
        // Streaming both statuses names the failing row in the test output.
        EXPECT_EQ(l.icon, c.icon) << c.seal << " " << c.maker;
        EXPECT_STREQ(l.text, c.text);
    }
    // The first argument says whether a timestamp exists. Without one, the text points to the
    // signer's clock. With one, its status picks the icon: -100 gives invalid and -20 gives issue.
    EXPECT_STREQ(TimeStatusLine(false, 1).text, "Signature date/time are from the clock on the signer's computer.");
    EXPECT_STREQ(TimeStatusLine(true, 1).text, "Signature is timestamped.");
    EXPECT_EQ(TimeStatusLine(true, -100).icon, IDI_SIG_INVALID_SMALL);
    EXPECT_EQ(TimeStatusLine(true, -20).icon, IDI_SIG_ISSUE_SMALL);
}

TEST(SignatureStatus, TreeImagesAndBanner) {
    struct {
        int status, image, bannerIcon;
    } cases[] = {
        {1, 0, IDI_SIG_VALID},     {-5, 1, IDI_SIG_ISSUE},     {0, 2, IDI_SIG_PENDING},
        {-10, 2, IDI_SIG_PENDING}, {-15, 2, IDI_SIG_ISSUE},    {-60, 2, IDI_SIG_ISSUE},
        {-90, 3, IDI_SIG_INVALID}, {-100, 3, IDI_SIG_INVALID}, {-7, -2, 0},
    };
    // Each status maps to a tree image and a banner icon. 1 gives image 0 and 0 gives image 2 with
    // the pending banner. -15 and -60 also give image 2, but with the issue banner. -90 and -100
    // give image 3, and -7 gives no image (-2) and no icon (0).
    for (auto& c : cases) {
        EXPECT_EQ(TosImageIndex(true, c.status), c.image) << c.status;
        EXPECT_EQ(BannerStatusLine(c.status).icon, c.bannerIcon) << c.status;
    }
    // With the first argument false, even a valid status gets no image.
    EXPECT_EQ(TosImageIndex(false, 1), -2);
    EXPECT_STREQ(BannerStatusLine(1).text, "Signed and all signature are valid.");
    EXPECT_STREQ(BannerStatusLine(-100).text, "At least one signature is invalid.");
    // Banner texts are compared character for character, so any change to the wording breaks these
    // checks.
    EXPECT_STREQ(BannerStatusLine(-5).text, "At lease one signature field requires signing.");
    // -7 has no banner text at all: a null pointer, not an empty string.
    EXPECT_EQ(BannerStatusLine(-7).text, nullptr);
}

// One JSON leaf as LEIRecord::Visit receives it: a slash path with [i] array indexes, the value as
// text, and its JSON type.
struct Leaf {
    const char* path;
    const char* value;
    json::Type type;
};

// Every leaf must be accepted by Visit, including the malformed [x] index and the unrelated /links
// path. So Visit returns true for paths it does not store.
LEIRecord Read(const std::vector<Leaf>& leaves) {
    LEIRecord r;
    for (const Leaf& l : leaves) {
        EXPECT_TRUE(r.Visit(l.path, l.value, l.type));
    }
    return r;
}

// Short names for the type column of the leaf table below.
constexpr json::Type S = json::Type::String;
constexpr json::Type N = json::Type::Number;

TEST(LeiRecord, PathsAndLanguages) {
    LEIRecord r = Read({
        {"/data/attributes/lei", "5493001KJTIIGC8Y1R12", S},
        {"/data/attributes/entity/legalName/name", "First", S},
        {"/data/attributes/entity/legalName/name", "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE", S},
        {"/data/attributes/entity/legalName/name", "null", json::Type::Null},
        {"/data/attributes/entity/legalName/language", "ja", S},
        {"/data/attributes/entity/otherNames[0]/name", "Trading", S},
        {"/data/attributes/entity/otherNames[0]/language", "en", S},
        {"/data/attributes/entity/otherNames[0]/type", "TRADING_OR_OPERATING_NAME", S},
        {"/data/attributes/entity/otherNames[1]/name", "Test KK", S},
        {"/data/attributes/entity/otherNames[1]/language", "EN", S},
        {"/data/attributes/entity/otherNames[1]/type", "alternative_language_legal_name", S},
        {"/data/attributes/entity/legalAddress/language", "ja", S},
        {"/data/attributes/entity/legalAddress/addressLines[0]", "Marunouchi", S},
        {"/data/attributes/entity/legalAddress/addressLines[1]", "42", N},
        {"/data/attributes/entity/legalAddress/city", "Tokyo-ja", S},
        {"/data/attributes/entity/legalAddress/country", "JP", S},
        {"/data/attributes/entity/otherAddresses[0]/fieldType", "OtherAddress", S},
        {"/data/attributes/entity/otherAddresses[0]/language", "en", S},
        {"/data/attributes/entity/otherAddresses[0]/type", "ALTERNATIVE_LANGUAGE_LEGAL_ADDRESS", S},
        {"/data/attributes/entity/otherAddresses[0]/addressLines[0]", "1-2-3", S},
        {"/data/attributes/entity/otherAddresses[0]/city", "Tokyo", S},
        {"/data/attributes/entity/registeredAs", "0100-01", S},
        {"/data/attributes/entity/registeredAs", "7", N},
        {"/data/attributes/entity/otherNames[x]/name", "broken", S},
        {"/links/self", "https://elsewhere", S},
    });
    // Fields come back as wide strings converted from the UTF-8 values.
    EXPECT_EQ(r.lei, L"5493001KJTIIGC8Y1R12");
    // The legal name is the second name leaf: it replaces "First", and the later Null leaf does
    // not clear it.
    EXPECT_EQ(r.legalName, L"\u682A\u5F0F\u4F1A\u793E");
    // Exactly two other names are stored; the otherNames[x] leaf adds none.
    ASSERT_EQ(r.otherNames.size(), 2u);
    ASSERT_EQ(r.legalAddress.addressLines.size(), 2u);
    // A Number leaf in addressLines is kept as its text, "42".
    EXPECT_EQ(r.legalAddress.addressLines[1], L"42");
    // The later Number leaf leaves registeredAs at its string value.
    EXPECT_EQ(r.registeredAs, L"0100-01");
    // "zh" is in none of the record's languages: English, the alternative
    // name (not the trading name), and the English address.
    EXPECT_EQ(r.GetLegalName("zh", true), L"Test KK");
    EXPECT_EQ(r.GetLegalAddress("zh", true).city, L"Tokyo");
    // The language match ignores case: "JA" matches the legal name's "ja", so the record's own
    // legal name comes back.
    EXPECT_EQ(r.GetLegalName("JA", true), r.legalName);
    // The legal address is tagged "ja", so asking for "ja" keeps its own city rather than the
    // English one.
    EXPECT_EQ(r.GetLegalAddress("ja", true).city, L"Tokyo-ja");
    // Without the fallback, the record's own texts.
    EXPECT_EQ(r.GetLegalName("zh", false), r.legalName);
    EXPECT_EQ(r.GetLegalAddress("zh", false).city, L"Tokyo-ja");
    // "tw" and "cn" both map to "zh"; "en" passes through unchanged.
    EXPECT_STREQ(LeiLanguageFor("tw"), "zh");
    EXPECT_STREQ(LeiLanguageFor("cn"), "zh");
    EXPECT_STREQ(LeiLanguageFor("en"), "en");
}

TEST(LeiRecord, UrlIsPercentEncoded) {
    // The LEI is appended to the host as a segment after /api/v1/lei-records/.
    EXPECT_EQ(BuildLeiUrl("https://h", "5493001KJTIIGC8Y1R12"), "https://h/api/v1/lei-records/5493001KJTIIGC8Y1R12");
    // Slash, '?', '#' and space are percent-encoded, so the LEI stays one path segment that cannot
    // add a query or fragment. Dots pass through.
    EXPECT_EQ(BuildLeiUrl("https://h", "../x?y#z /"), "https://h/api/v1/lei-records/..%2Fx%3Fy%23z%20%2F");
    // An empty LEI yields the bare collection path with its trailing slash.
    EXPECT_EQ(BuildLeiUrl("https://h", ""), "https://h/api/v1/lei-records/");
}

// A self-signed certificate with the LEI extension holding value (DER).
X509* CertWithLei(const std::vector<unsigned char>* value) {
    // One P-256 key is both the certified key and the signing key, which makes the certificate
    // self-signed. Subject and issuer names stay empty.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version value 2 is X.509 v3, the version that carries extensions.
    X509_set_version(cert, 2);
    // Valid from now for one hour.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // A null value leaves the extension out, for the case with no LEI.
    if (value) {
        // The last argument 1 makes OBJ_txt2obj read only dotted numbers, not names.
        ASN1_OBJECT* oid = OBJ_txt2obj(kLeiExtensionOid, 1);
        ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(data, value->data(), (int)value->size());
        // Not critical (0). The octet string holds the given bytes as they are, so each test
        // controls the exact DER inside.
        X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, data);
        X509_add_ext(cert, ext, -1);
        // X509_add_ext adds a copy, so the local extension, data and OID are freed here.
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(data);
        ASN1_OBJECT_free(oid);
    }
    // Signing comes after the extension is added, so the signature covers it.
    X509_sign(cert, key, EVP_sha256());
    EVP_PKEY_free(key);
    return cert;
}

// Brackets let an empty LEI ("[]") be told apart from no LEI ("none"). The certificate is freed
// before lei is read, so the result must not point into it, and it is released with free.
std::string LeiOf(const std::vector<unsigned char>* value) {
    X509* cert = CertWithLei(value);
    char* lei = GetCertificateLEI(cert);
    X509_free(cert);
    std::string res = lei ? std::string("[") + lei + "]" : "none";
    free(lei);
    return res;
}

TEST(LeiRecord, CertificateExtension) {
    EXPECT_EQ(LeiOf(nullptr), "none");
    // A null certificate yields null rather than a string.
    EXPECT_EQ(GetCertificateLEI(nullptr), nullptr);
    // Tag 0x0C (UTF8String) with length byte 4, followed by four characters.
    std::vector<unsigned char> utf8 = {0x0C, 0x04, 'A', 'B', 'C', 'D'};
    EXPECT_EQ(LeiOf(&utf8), "[ABCD]");
    // Two bytes: an empty LEI, which is still looked up.
    std::vector<unsigned char> empty = {0x0C, 0x00};
    EXPECT_EQ(LeiOf(&empty), "[]");
    // A tag with no length byte yields no LEI.
    std::vector<unsigned char> one = {0x0C};
    EXPECT_EQ(LeiOf(&one), "none");
    // A long-form length reads as the string it is.
    std::vector<unsigned char> longForm = {0x13, 0x81, 0x03, 'X', 'Y', 'Z'};
    EXPECT_EQ(LeiOf(&longForm), "[XYZ]");
}

}  // namespace
