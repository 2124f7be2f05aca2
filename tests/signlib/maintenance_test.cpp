// The certificate-maintenance run on a throwaway registry: the import of the
// program's own CA resources as the store API sees it afterwards, the rules
// for each root and bundle certificate, the removal of retired CAs, entries
// that would match too much, a process that may not write the machine hive,
// and a hive file replaced by a symbolic link.

#include "signlib/CertMaintenance.h"
#include "signlib/ErrorCodes.h"
#include "resources/resource.h"
#include "test_env.h"
#include "test_keys.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/resource.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using testkeys::Bytes;
using testkeys::Cert;

// The same encoding flags are used for opening system stores and for building certificate contexts
// from DER.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Both registry paths end in a backslash so a thumbprint can be appended directly to form a
// certificate's key.
const wchar_t kCaKeyPath[] = L"Software\\Microsoft\\SystemCertificates\\CA\\Certificates\\";
const wchar_t kRootKeyPath[] = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";

// Created once per process and shared by every certificate; each certificate signs itself with it
// and also carries its public key.
EVP_PKEY* SharedKey() {
    // Signatures do not matter to the stores; one key keeps the tests quick.
    static testkeys::Key key = testkeys::NewRsaKey();
    return key.get();
}

// The returned name belongs to the caller, who must free it after copying it into a certificate.
X509_NAME* MakeName(const char* cn) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"CN", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Velloran Test", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)cn, -1, -1, 0);
    return name;
}

// A CA certificate "CN=<cn>, O=Velloran Test, C=CN" issued by "CN=<issuer>,
// ..." (itself when issuer is null), valid from `fromDays` to `toDays`
// days from now.
Bytes MakeCa(const char* cn, const char* issuer, const char* serialHex, long fromDays = -1, long toDays = 365) {
    Cert x(X509_new());
    X509_set_version(x.get(), 2);
    testkeys::SetSerialHex(x.get(), serialHex);
    // The offsets are in seconds, days times 86400; the defaults make a certificate valid from
    // yesterday until a year ahead, while passing -30 and -1 makes it already expired.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), toDays * 86400);
    X509_NAME* subject = MakeName(cn);
    X509_NAME* issuerName = MakeName(issuer ? issuer : cn);
    X509_set_subject_name(x.get(), subject);
    X509_set_issuer_name(x.get(), issuerName);
    X509_NAME_free(subject);
    X509_NAME_free(issuerName);
    // Every certificate built here has the same public key, so certificates differ only in names,
    // serial and validity.
    X509_set_pubkey(x.get(), SharedKey());
    testkeys::AddExtension(x.get(), NID_basic_constraints, "critical,CA:TRUE");
    X509_sign(x.get(), SharedKey(), EVP_sha256());
    return testkeys::CertDer(x.get());
}

// Uppercase hex SHA-1 of the DER, 40 characters, the form used both as a registry key name and as
// an EntryPoint; for example the byte 0x1A becomes "1A".
std::wstring Thumbprint(const Bytes& der) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), md);
    std::wstring out;
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    for (unsigned char b : md) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Truncates each wide character to one byte, which keeps the text unchanged only for ASCII such as
// hex thumbprints.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

std::string Base64(const Bytes& data) {
    // Room for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes; 20
    // bytes give 4*7+1 = 29, and the string is then cut to the 28 characters returned.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char*)out.data(), data.data(), (int)data.size());
    out.resize((size_t)n);
    return out;
}

// Appends one record: a 12-byte header of three uint32 values in host byte order (id, the constant
// 1, data length), then the data itself.
void PutRecord(Bytes* out, uint32_t id, const Bytes& data) {
    uint32_t header[3] = {id, 1, (uint32_t)data.size()};
    out->insert(out->end(), (const BYTE*)header, (const BYTE*)header + sizeof(header));
    out->insert(out->end(), data.begin(), data.end());
}

// The registry value "Blob" of a certificate: SHA-1, MD5, certificate.
Bytes Blob(const Bytes& der) {
    Bytes sha(SHA_DIGEST_LENGTH);
    SHA1(der.data(), der.size(), sha.data());
    Bytes md5(16);
    EVP_Digest(der.data(), der.size(), md5.data(), nullptr, EVP_md5(), nullptr);
    Bytes out;
    // Records go in the order SHA-1 (id 3), MD5 (id 4), then the certificate (id 32), and the
    // malformed inputs in the tests are built from this same layout.
    PutRecord(&out, 3, sha);
    PutRecord(&out, 4, md5);
    PutRecord(&out, 32, der);
    return out;
}

// SerialNum and SubjectDN carry fixed values; only ImportPath, EntryPoint and Content change
// between the documents built here.
std::string CertificateXml(const std::string& path, const std::string& entry, const std::string& content) {
    return "<Certificate SerialNum=\"1\" SubjectDN=\"x\">\n <ImportPath>" + path + "</ImportPath>\n <EntryPoint>" +
           entry + "</EntryPoint>\n <Content>" + content + "</Content>\n</Certificate>\n";
}

// The ImportPath form, uppercase and without the trailing backslash used by kRootKeyPath.
const char kRootPath[] = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";

// A root entry whose EntryPoint thumbprint and Content blob belong to the same certificate, the
// consistent case an import accepts.
std::string RootXml(const Bytes& der) {
    return CertificateXml(kRootPath, Narrow(Thumbprint(der)), Base64(Blob(der)));
}

// Builds a signed-data PKCS#7 with data content, no signers and only the given certificates;
// PKCS7_add_certificate keeps its own reference, so each parsed X509 is freed right away.
Bytes Bundle(const std::vector<Bytes>& certs) {
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    for (const Bytes& der : certs) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, (long)der.size());
        PKCS7_add_certificate(p7, x);
        X509_free(x);
    }
    unsigned char* out = nullptr;
    int n = i2d_PKCS7(p7, &out);
    Bytes bytes(out, out + n);
    OPENSSL_free(out);
    PKCS7_free(p7);
    return bytes;
}

// A null pointer leaves that section out, so tests can build documents that lack the root list or
// the bundle.
std::string Document(const std::string* roots, const Bytes* bundle) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- test chains -->\n<root>\n";
    if (roots) {
        xml += "<RootCACertificate>\n" + *roots + "</RootCACertificate>\n";
    }
    if (bundle) {
        xml += "<P7bContent>" + Base64(*bundle) + "</P7bContent>\n";
    }
    return xml + "</root>\n";
}

HRESULT ImportText(const std::string& xml) {
    return ImportCertificateChainfromBlobData((const BYTE*)xml.data(), (DWORD)xml.size());
}

// The DER certificates a system store shows.
std::vector<Bytes> StoreCerts(DWORD location, const wchar_t* name) {
    std::vector<Bytes> out;
    // Opened read-only; a store that cannot be opened yields an empty list, so an absent store
    // reads the same as an empty one.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, location | CERT_STORE_READONLY_FLAG, name);
    if (!s) {
        return out;
    }
    // Passing the previous context back to CertEnumCertificatesInStore releases it, and the loop
    // stops when it returns null.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c; c = CertEnumCertificatesInStore(s, c)) {
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    CertCloseStore(s, 0);
    return out;
}

bool Contains(const std::vector<Bytes>& certs, const Bytes& der) {
    return std::find(certs.begin(), certs.end(), der) != certs.end();
}

// CERT_STORE_ADD_NEW refuses a certificate already in the store, so adding the same DER twice to
// one store fails the expectation.
void AddToStore(DWORD location, const wchar_t* name, const Bytes& der) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, location, name);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(s, 0);
}

// Whether the hive has the store's key for the certificate.
bool HasKey(HKEY hive, const wchar_t* storePath, const Bytes& der) {
    HKEY key;
    std::wstring path = storePath + Thumbprint(der);
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Returns the machine ROOT store's "Blob" value for the certificate, read with a size query and
// then a second read; the result is empty when the key does not exist.
Bytes RootBlob(const Bytes& der) {
    Bytes data;
    HKEY key;
    std::wstring path = kRootKeyPath + Thumbprint(der);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = 0;
        RegQueryValueExW(key, L"Blob", nullptr, &type, nullptr, &size);
        data.resize(size);
        RegQueryValueExW(key, L"Blob", nullptr, &type, data.data(), &size);
        RegCloseKey(key);
    }
    return data;
}

// Compares the encoded issuer and subject names byte for byte; the tests use this to tell roots
// from intermediates.
bool SelfIssued(const Bytes& der) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(kEncoding, der.data(), (DWORD)der.size());
    const CERT_INFO* i = c->pCertInfo;
    bool same =
        i->Issuer.cbData == i->Subject.cbData && memcmp(i->Issuer.pbData, i->Subject.pbData, i->Subject.cbData) == 0;
    CertFreeCertificateContext(c);
    return same;
}

// Each test gets its own temporary folder, with VPDF_REGISTRY pointing at its "reg" subfolder and
// VPDF_SYSTEM_ROOTS set to "0" for the whole test.
class Maintenance : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tmp.path;
        reg = dir + "/reg";
        env = std::make_unique<ScopedEnv>("VPDF_REGISTRY", reg.c_str());
    }
    // Gives the owner full access to the registry folder again after a test may have locked it, so
    // the temporary folder can be removed.
    void TearDown() override {
        env.reset();
        std::error_code ec;
        std::filesystem::permissions(reg, std::filesystem::perms::owner_all, ec);
    }

    TempDir tmp{"vpdf-maint"};
    std::string dir;
    std::string reg;
    std::unique_ptr<ScopedEnv> env;
    // Declared after tmp, so it is destroyed before the temporary folder is.
    ScopedEnv roots{"VPDF_SYSTEM_ROOTS", "0"};
};

TEST_F(Maintenance, InstallsTheProjectChainsWhereTheStoresSeeThem) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    ASSERT_EQ(ImportCertificateChainfromResoure(self, IDR_CERTIFICATE_CHAINS_RSA), S_OK);
    ASSERT_EQ(ImportCertificateChainfromResoure(self, IDR_CERTIFICATE_CHAINS_SM2), S_OK);

    // Every EntryPoint of both resources is a root in the machine's ROOT
    // store, and nothing else is.
    std::set<std::wstring> expected;
    // Collects the expected roots by scanning each resource's raw text for EntryPoint values of
    // exactly 40 uppercase hex digits.
    for (UINT id : {IDR_CERTIFICATE_CHAINS_RSA, IDR_CERTIFICATE_CHAINS_SM2}) {
        HRSRC r = FindResourceW(self, MAKEINTRESOURCEW(id), L"CERTIFICATE");
        ASSERT_NE(r, nullptr);
        std::string text((const char*)LockResource(LoadResource(self, r)), SizeofResource(self, r));
        std::regex entry("<EntryPoint>([0-9A-F]{40})</EntryPoint>");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
            std::string t = (*it)[1];
            expected.insert(std::wstring(t.begin(), t.end()));
        }
    }
    // Both resources together name 7 distinct roots; the set merges any thumbprint that appears in
    // both.
    EXPECT_EQ(expected.size(), 7u);
    std::vector<Bytes> rootStore = StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    std::set<std::wstring> seen;
    std::set<std::string> rootSubjects;
    for (const Bytes& der : rootStore) {
        seen.insert(Thumbprint(der));
        EXPECT_TRUE(SelfIssued(der));
    }
    // Set equality checks both directions: every entry point was installed, and nothing else is in
    // the machine ROOT store.
    EXPECT_EQ(seen, expected);

    // The intermediates went to the machine's CA store, each under one of
    // those roots; the roots inside the bundles did not.
    std::vector<Bytes> caStore = StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA");
    // The bundles hold 12 intermediates, none of them self-issued, because the roots inside the
    // bundles must stay out of the CA store.
    EXPECT_EQ(caStore.size(), 12u);
    for (const Bytes& der : caStore) {
        EXPECT_FALSE(SelfIssued(der));
        PCCERT_CONTEXT c = CertCreateCertificateContext(kEncoding, der.data(), (DWORD)der.size());
        bool issuerIsRoot = false;
        for (const Bytes& root : rootStore) {
            PCCERT_CONTEXT r = CertCreateCertificateContext(kEncoding, root.data(), (DWORD)root.size());
            // A match is an intermediate whose encoded issuer name equals, byte for byte, the
            // encoded subject of some installed root.
            issuerIsRoot |=
                r->pCertInfo->Subject.cbData == c->pCertInfo->Issuer.cbData &&
                memcmp(r->pCertInfo->Subject.pbData, c->pCertInfo->Issuer.pbData, c->pCertInfo->Issuer.cbData) == 0;
            CertFreeCertificateContext(r);
        }
        EXPECT_TRUE(issuerIsRoot);
        CertFreeCertificateContext(c);
    }

    // A second run rewrites the same values and adds nothing.
    std::string before = ReadFile(reg + "/HKLM");
    ASSERT_EQ(ImportCertificateChainfromResoure(self, IDR_CERTIFICATE_CHAINS_RSA), S_OK);
    ASSERT_EQ(ImportCertificateChainfromResoure(self, IDR_CERTIFICATE_CHAINS_SM2), S_OK);
    EXPECT_EQ(ReadFile(reg + "/HKLM"), before);

    // No CERTIFICATE resource has id 4999, so the lookup error comes back unchanged as an HRESULT.
    EXPECT_EQ(ImportCertificateChainfromResoure(self, 4999), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(Maintenance, EachRootIsCheckedOnItsOwnAndTheBundleSkipsRootsAndExpiredCas) {
    Bytes good = MakeCa("Good Root", nullptr, "11");
    Bytes expired = MakeCa("Expired Root", nullptr, "12", -30, -1);
    Bytes last = MakeCa("Last Root", nullptr, "13");
    Bytes other = MakeCa("Other Root", nullptr, "14");
    Bytes inter = MakeCa("Good CA", "Good Root", "21");
    Bytes oldInter = MakeCa("Old CA", "Good Root", "22", -30, -1);
    Bytes bundledRoot = MakeCa("Bundled Root", nullptr, "23");

    // noCert holds only the SHA-1 and MD5 records; shortHeader adds 6 bytes where a record header
    // needs 12; overlong gets a full certificate record and then loses its last 10 bytes, so the
    // record's length runs past the end.
    Bytes noCert;  // the records end before the certificate
    PutRecord(&noCert, 3, Bytes(20, 1));
    PutRecord(&noCert, 4, Bytes(16, 2));
    Bytes shortHeader = noCert;  // fewer than 12 bytes left for a header
    shortHeader.insert(shortHeader.end(), {32, 0, 0, 0, 1, 0});
    Bytes overlong = noCert;  // a length past the end of the value
    PutRecord(&overlong, 32, other);
    overlong.resize(overlong.size() - 10);
    const std::string otherEntry = Narrow(Thumbprint(other));

    // Each case is parsed on its own and passed straight to ParseCertificateNode, so the expected
    // code is that single node's result, not the result of a whole import.
    struct Case {
        const char* what;
        std::string xml;
        HRESULT result;
    } cases[] = {
        {"a good root", RootXml(good), S_OK},
        {"an expired root", RootXml(expired), S_OK},
        {"two children",
         "<Certificate><ImportPath>" + std::string(kRootPath) + "</ImportPath><EntryPoint>" + otherEntry +
             "</EntryPoint></Certificate>",
         NORV_E_CERT_XML_ELEMENT},
        {"no certificate record", CertificateXml(kRootPath, otherEntry, Base64(noCert)), E_FAIL},
        {"a short record header", CertificateXml(kRootPath, otherEntry, Base64(shortHeader)), E_FAIL},
        {"a record past the end", CertificateXml(kRootPath, otherEntry, Base64(overlong)), E_FAIL},
        {"not the root store",
         CertificateXml("SOFTWARE\\Microsoft\\SystemCertificates\\MY\\Certificates", otherEntry, Base64(Blob(other))),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"another thumbprint", CertificateXml(kRootPath, Narrow(Thumbprint(good)), Base64(Blob(other))),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a key path as entry", CertificateXml(kRootPath, otherEntry + "\\X", Base64(Blob(other))),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"no DER certificate", CertificateXml(kRootPath, otherEntry, Base64(Blob(Bytes{0x30, 0x03, 1, 2, 3}))),
         CRYPT_E_ASN1_BADTAG},
    };
    // One machine time is used for every case, so expiry is judged against the same instant
    // throughout.
    FILETIME now;
    ASSERT_EQ(GetMachineTime(&now), S_OK);
    std::string all;
    for (const Case& c : cases) {
        std::string xml = "<root>" + c.xml + "</root>";
        std::wstring wide(xml.begin(), xml.end());
        certxml::Document doc;
        ASSERT_EQ(certxml::Parse(wide.c_str(), wide.size(), &doc), S_OK) << c.what;
        // The document's last node is the <root> wrapper, and its first child is the <Certificate>
        // element under test.
        HRESULT hr = ParseCertificateNode(doc.LastChild()->children[0].get(), &now);
        // The bad-DER case only has to fail; the test does not fix which ASN.1 error code comes
        // back.
        if (c.result == CRYPT_E_ASN1_BADTAG) {
            EXPECT_TRUE(FAILED(hr)) << c.what;
        } else {
            EXPECT_EQ(hr, c.result) << c.what;
        }
        // Every case, failing ones included, is kept for the combined document below.
        all += c.xml;
    }
    // Only the good root was written, and with exactly the blob the XML carried; the expired root
    // is passed over with S_OK but not stored.
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, good));
    EXPECT_EQ(RootBlob(good), Blob(good));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, expired));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, other));

    // In one document the failures above stop nothing: the last root and the
    // bundle are handled.
    all += RootXml(last);
    // The bundle's only intermediate that is both valid and not self-issued is inter, so the CA
    // store ends up holding exactly that one certificate.
    Bytes bundle = Bundle({inter, oldInter, bundledRoot});
    // The same failing entries inside one document leave the overall result at S_OK.
    EXPECT_EQ(ImportText(Document(&all, &bundle)), S_OK);
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, last));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, other));
    std::vector<Bytes> ca = StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA");
    EXPECT_EQ(ca, std::vector<Bytes>{inter});
}

TEST_F(Maintenance, MissingElementsAndBadDocumentsEndTheImport) {
    Bytes root = MakeCa("Some Root", nullptr, "31");
    Bytes inter = MakeCa("Some CA", "Some Root", "32");
    Bytes bundle = Bundle({inter});
    std::string roots = RootXml(root);

    // No RootCACertificate: the bundle is not looked at.
    EXPECT_EQ(ImportText(Document(nullptr, &bundle)), E_INVALIDARG);
    // Not a document, or no element in it: no store is touched.
    for (std::string bad : {std::string("<root><RootCACertificate>"), std::string("<!-- nothing -->"),
                            std::string("<root/><!-- trailing -->"), std::string("\xC3\x28<root/>")}) {
        EXPECT_TRUE(FAILED(ImportText(bad))) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(reg + "/HKLM"));
    // A null buffer of length zero is refused as an argument error.
    EXPECT_EQ(ImportCertificateChainfromBlobData(nullptr, 0), E_INVALIDARG);

    // No P7bContent: the roots are written, then the import fails.
    EXPECT_EQ(ImportText(Document(&roots, nullptr)), E_INVALIDARG);
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, root));
    EXPECT_TRUE(StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA").empty());

    // An empty or broken bundle.
    Bytes empty;
    EXPECT_TRUE(FAILED(ImportText(Document(&roots, &empty))));
    // A short DER value that is not a PKCS#7, which must fail without adding anything to the CA
    // store.
    Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_TRUE(FAILED(ImportText(Document(&roots, &garbage))));
    EXPECT_TRUE(StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA").empty());
}

TEST_F(Maintenance, RemovesRetiredCasByExactSerialAndNamePieces) {
    Bytes root = MakeCa("Retired Root", nullptr, "41100001");
    Bytes inter = MakeCa("Retired CA", "Retired Root", "1A2B3C4D");
    Bytes sameNamesOtherSerial = MakeCa("Retired CA", "Retired Root", "1A2B3C4E");
    Bytes otherIssuer = MakeCa("Retired CA", "Current Root", "1A2B3C4D");
    // Because the serial's top bit is set, the DER integer gets a leading 00, so "8A2B3C4D" does
    // not match it and "008A2B3C4D" does.
    Bytes highBit = MakeCa("Retired High CA", "Retired Root", "8A2B3C4D");  // DER keeps a 00 before it
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", inter);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", sameNamesOtherSerial);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", otherIssuer);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", highBit);
    AddToStore(CERT_SYSTEM_STORE_CURRENT_USER, L"CA", inter);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", root);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT", root);
    AddToStore(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", root);

    const wchar_t* issuer = L"CN=Retired Root, O=Velloran Test, C=CN";
    // Pieces are contained and compared without case; "#" gives alternatives.
    EXPECT_EQ(DeleteIntermediateCert(L"1a2b3c4d", L"cn=retired ca#CN=Nothing", L"CN=Nothing#cn=RETIRED ROOT"), S_OK);
    EXPECT_EQ(DeleteIntermediateCert(L"8A2B3C4D", L"Retired High CA", issuer), S_OK);  // without the 00: stays
    // The root is removed both by its machine ROOT registry key and from the machine CA store,
    // where it was also added.
    EXPECT_EQ(DeleteTrustedRootCert(Thumbprint(root).c_str(), L"41100001", L"CN=Retired Root", issuer), S_OK);

    std::vector<Bytes> lmCa = StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA");
    EXPECT_FALSE(Contains(lmCa, inter));
    EXPECT_TRUE(Contains(lmCa, otherIssuer));
    EXPECT_TRUE(Contains(lmCa, sameNamesOtherSerial));
    EXPECT_TRUE(Contains(lmCa, highBit));
    EXPECT_FALSE(Contains(lmCa, root));
    // The current user's CA copy of inter went too, so intermediate removal reaches both the user
    // and the machine CA stores.
    EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, kCaKeyPath, inter));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, root));
    // Only the machine's root store is cleaned.
    EXPECT_TRUE(HasKey(HKEY_CURRENT_USER, kRootKeyPath, root));

    // With the leading 00 written out, the serial now matches the DER integer and highBit is
    // removed.
    EXPECT_EQ(DeleteIntermediateCert(L"008A2B3C4D", L"Retired High CA", issuer), S_OK);
    EXPECT_FALSE(Contains(StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA"), highBit));

    // The root is gone: its key cannot be deleted again.
    EXPECT_EQ(DeleteRegistryKey(Thumbprint(root).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DeleteTrustedRootCert(Thumbprint(root).c_str(), L"41100001", L"CN=Retired Root", issuer),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A null filter is refused with E_INVALIDARG.
    EXPECT_EQ(DeleteCertificateFromStore(0x00030000, nullptr), E_INVALIDARG);
}

TEST_F(Maintenance, RefusesEntriesThatWouldMatchMoreThanTheirCertificate) {
    Bytes root = MakeCa("Kept Root", nullptr, "51");
    Bytes inter = MakeCa("Kept CA", "Kept Root", "5152");
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", inter);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT", root);
    const std::wstring thumb = Thumbprint(root);
    const wchar_t* s = L"CN=Kept CA";
    const wchar_t* i = L"CN=Kept Root";
    struct Case {
        const wchar_t* serial;
        const wchar_t* subject;
        const wchar_t* issuer;
    } intermediates[] = {
        {L"5152", L"", i}, {L"5152", nullptr, i}, {L"5152", s, L""},    {L"", s, i},
        {nullptr, s, i},   {L"5152", L"#", i},    {L"5152", s, L"O=#"}, {L"5152", L"#CN=Kept CA", i},
        {L"515", s, i},    {L"51G2", s, i},
    };
    for (const Case& c : intermediates) {
        EXPECT_EQ(DeleteIntermediateCert(c.serial, c.subject, c.issuer), E_INVALIDARG);
        CertFilter filter = {};
        filter.pwszSubjectNames = c.subject;
        filter.pwszIssuerNames = c.issuer;
        filter.pwszSerialNumber = c.serial;
        EXPECT_EQ(DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter), E_INVALIDARG);
    }
    // Thumbprints that are empty, 39 or 41 characters long, a 40-character path that climbs out of
    // the key with "..\\", or 40 characters ending in a non-hex digit.
    const std::wstring badThumbs[] = {L"", thumb.substr(1), thumb + L"0", L"..\\" + thumb.substr(3),
                                      thumb.substr(0, 39) + L"G"};
    for (const std::wstring& t : badThumbs) {
        EXPECT_EQ(DeleteTrustedRootCert(t.c_str(), L"51", L"CN=Kept Root", i), E_INVALIDARG);
        EXPECT_EQ(DeleteRegistryKey(t.c_str()), E_INVALIDARG);
    }
    EXPECT_EQ(DeleteTrustedRootCert(nullptr, L"51", L"CN=Kept Root", i), E_INVALIDARG);
    // None of the refused calls removed anything.
    EXPECT_TRUE(Contains(StoreCerts(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA"), inter));
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, root));
}

// Runs `body` in a child process that may not write the registry folder:
// as "nobody" when the tests run as root, else with the folder read-only.
// The child's exit code is the body's result (1 for a failed check).
int RunWithoutWriteAccess(const std::string& dir, const std::string& reg, const std::function<int()>& body) {
    // Opens the folders and hive files so that an unprivileged "nobody" user can still read them;
    // only writing should be denied.
    chmod(dir.c_str(), 0755);
    chmod(reg.c_str(), 0755);
    chmod((reg + "/HKLM").c_str(), 0644);
    chmod((reg + "/HKCU").c_str(), 0644);
    bool root = geteuid() == 0;
    if (!root) {
        // Without root the process cannot switch users, so the registry folder itself is made
        // read-only for the owner.
        chmod(reg.c_str(), 0555);
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The group is dropped before the user id, because a process that is no longer root cannot
        // change its group.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) {
            // Exit code 77 tells the parent that the permission drop failed, so the test is
            // skipped instead of failed.
            _exit(77);
        }
        // _exit leaves the child without running the parent's exit handlers or the test
        // framework's teardown.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Restores write access for the owner so the fixture's teardown and later steps can change the
    // folder again.
    chmod(reg.c_str(), 0700);
    // -1 stands for a child that did not exit normally, for example one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Maintenance, AProcessThatMayNotWriteTheMachineHiveChangesNothing) {
    Bytes root = MakeCa("Locked Root", nullptr, "61");
    Bytes inter = MakeCa("Locked CA", "Locked Root", "62");
    Bytes retired = MakeCa("Old CA", "Locked Root", "63");
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", retired);
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT", root);
    std::string before = ReadFile(reg + "/HKLM");
    std::string roots = RootXml(root);
    Bytes bundle = Bundle({inter});
    std::string xml = Document(&roots, &bundle);

    // Each check returns a distinct nonzero code, so a failure in the child shows which step went
    // wrong.
    int code = RunWithoutWriteAccess(dir, reg, [&]() {
        // The root's write fails and is passed over; the bundle's store
        // cannot be opened for writing, which ends the import.
        if (ImportText(xml) != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
            return 1;
        }
        if (DeleteIntermediateCert(L"63", L"CN=Old CA", L"CN=Locked Root") != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
            return 2;
        }
        if (DeleteRegistryKey(Thumbprint(root).c_str()) != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
            return 3;
        }
        return 0;
    });
    // Skipped only when running as root and the switch to "nobody" failed.
    if (code == 77) {
        GTEST_SKIP() << "cannot drop the permission to write the registry folder";
    }
    EXPECT_EQ(code, 0);
    // The hive file is byte-for-byte what it was, so none of the three denied operations wrote
    // anything.
    EXPECT_EQ(ReadFile(reg + "/HKLM"), before);
}

// A hive kept as a link (as dotfile managers keep configuration) stays a
// link, and the file it names gets the certificates.
TEST_F(Maintenance, AHiveThatIsASymbolicLinkIsWrittenThrough) {
    // The HKLM hive is created as a symbolic link to a file outside the registry folder before
    // anything is imported.
    std::filesystem::create_directories(reg);
    std::string target = dir + "/elsewhere";
    {
        std::ofstream out(target);
        out << "; kept elsewhere\n";
    }
    ASSERT_EQ(symlink(target.c_str(), (reg + "/HKLM").c_str()), 0);
    Bytes root = MakeCa("Link Root", nullptr, "71");
    std::string roots = RootXml(root);
    Bytes bundle = Bundle({MakeCa("Link CA", "Link Root", "72")});
    EXPECT_EQ(ImportText(Document(&roots, &bundle)), S_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(reg + "/HKLM"));
    // The link's target received the writes while the link itself stayed in place.
    EXPECT_NE(ReadFile(target), "; kept elsewhere\n");
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kRootKeyPath, root));
}

}  // namespace
