/*
 * Exercises the certificate store layer: in-memory stores, system stores kept as registry keys,
 * PKCS#7 bundles and the distribution CA bundle. Helpers read and write the per-certificate Blob
 * value under the SystemCertificates key and split it into property records. This lets tests check
 * both what enumeration returns and the exact bytes written. Several tests depend on order,
 * because enumeration follows insertion order rather than the order of thumbprint keys.
 */
#include "crypt_test_support.h"

#include "win/registry.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>

using namespace crypttest;

namespace {

// Prefix of each store's key under a hive; the store name and its Certificates subkey are appended
// to it.
const wchar_t kCertificates[] = L"Software\\Microsoft\\SystemCertificates\\";

// SHA-1 hash property as 40 uppercase hex digits, the form used for key names under Certificates.
std::wstring Thumbprint(PCCERT_CONTEXT c) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    EXPECT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size));
    std::wstring s;
    static const wchar_t digits[] = L"0123456789ABCDEF";
    for (BYTE b : hash) {
        // High nibble first, so the byte 0x3A becomes "3A".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The registry value "Blob" of a certificate in a physical system store.
std::vector<BYTE> ReadBlob(HKEY hive, const std::wstring& store, const std::wstring& thumb) {
    HKEY key;
    std::wstring path = kCertificates + store + L"\\Certificates\\" + thumb;
    // An absent key gives an empty vector, which tests use to detect deletion.
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    // First call gets the size, second reads the data.
    RegQueryValueExW(key, L"Blob", nullptr, &type, nullptr, &size);
    std::vector<BYTE> v(size);
    RegQueryValueExW(key, L"Blob", nullptr, &type, v.data(), &size);
    RegCloseKey(key);
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    return v;
}

void WriteBlob(HKEY hive, const std::wstring& store, const std::wstring& thumb, const std::vector<BYTE>& blob) {
    HKEY key;
    std::wstring path = kCertificates + store + L"\\Certificates\\" + thumb;
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob.data(), (DWORD)blob.size()), ERROR_SUCCESS);
    RegCloseKey(key);
}

// One property record in a Blob: a 12-byte header of id, reserved word and data length, each a
// little-endian 32-bit value, followed by that many data bytes.
struct Record {
    DWORD id;
    DWORD reserved;
    std::vector<BYTE> data;
};

// Splits a Blob into records in stored order. The closing EXPECT requires the records to use up
// the blob exactly.
std::vector<Record> Records(const std::vector<BYTE>& blob) {
    std::vector<Record> out;
    size_t at = 0;
    auto u32 = [&](size_t i) {
        // The top byte is cast before the 24-bit shift so that a high bit does not land in a
        // signed int. For example, bytes 01 00 00 80 give 0x80000001.
        return (DWORD)blob[i] | blob[i + 1] << 8 | blob[i + 2] << 16 | (DWORD)blob[i + 3] << 24;
    };
    while (at + 12 <= blob.size()) {
        Record r{u32(at), u32(at + 4), {}};
        DWORD len = u32(at + 8);
        at += 12;
        // A length past the end stops parsing with at already past the header, so the EXPECT below
        // fails.
        if (at + len > blob.size())
            break;
        r.data.assign(blob.begin() + at, blob.begin() + at + len);
        at += len;
        out.push_back(r);
    }
    EXPECT_EQ(at, blob.size());
    return out;
}

// Writes the header little-endian with the reserved word set to 1, matching what the store writes,
// then the data.
void AppendRecord(std::vector<BYTE>& blob, DWORD id, const std::vector<BYTE>& data) {
    for (DWORD v : {id, (DWORD)1, (DWORD)data.size()})
        for (int i = 0; i < 4; i++)
            blob.push_back((BYTE)(v >> (8 * i)));
    blob.insert(blob.end(), data.begin(), data.end());
}

std::vector<std::vector<BYTE>> Enumerate(HCERTSTORE s) {
    std::vector<std::vector<BYTE>> out;
    PCCERT_CONTEXT c = nullptr;
    // Passing the previous context back both advances and releases it, so a loop that ends on null
    // has nothing left to free.
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr)
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    return out;
}

std::vector<std::vector<BYTE>> EnumerateSystem(DWORD flags, const wchar_t* name) {
    // Opened read-only so enumeration cannot change the store. A failed open gives an empty list
    // along with a failed EXPECT.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags | CERT_STORE_READONLY_FLAG, name);
    EXPECT_NE(s, nullptr) << GetLastError();
    auto v = s ? Enumerate(s) : std::vector<std::vector<BYTE>>{};
    CertCloseStore(s, 0);
    return v;
}

class Store : public RegistryTest {};

TEST_F(Store, MemoryStoreDispositionsAndOrder) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<BYTE> a = LoadDer("signer.pem"), b = LoadDer("names.pem"), c = LoadDer("inter.pem");
    // Added in the order b, a, c rather than file order, so the next check shows insertion order.
    for (auto* der : {&b, &a, &c})
        ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der->data(), (DWORD)der->size(),
                                                     CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(Enumerate(s), (std::vector<std::vector<BYTE>>{b, a, c}));

    SetLastError(0);
    EXPECT_FALSE(
        CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, a.data(), (DWORD)a.size(), CERT_STORE_ADD_NEW, nullptr));
    // ADD_NEW refuses a certificate already in the store.
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_EXISTS);

    // USE_EXISTING hands back the member, which gains the properties it lacked.
    PCCERT_CONTEXT loose = Context(a);
    WCHAR name[] = L"friendly";
    CRYPT_DATA_BLOB blob{sizeof(name), reinterpret_cast<BYTE*>(name)};
    CertSetCertificateContextProperty(loose, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
    PCCERT_CONTEXT member = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(s, loose, CERT_STORE_ADD_USE_EXISTING, &member));
    // The context handed back is the store's own member, not loose.
    EXPECT_NE(member, loose);
    EXPECT_EQ(member->hCertStore, s);
    DWORD size = 0;
    // A successful size query shows the friendly name was copied onto the member.
    EXPECT_TRUE(CertGetCertificateContextProperty(member, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    EXPECT_EQ(Enumerate(s).size(), 3u);

    // ALWAYS adds a second copy; deleting one leaves the other.
    ASSERT_TRUE(CertAddCertificateContextToStore(s, loose, CERT_STORE_ADD_ALWAYS, nullptr));
    // ALWAYS appends the duplicate at the end.
    EXPECT_EQ(Enumerate(s), (std::vector<std::vector<BYTE>>{b, a, c, a}));
    // Deleting member removes the a at index 1, leaving b, c, a. The delete call frees member, so
    // it is not freed again.
    ASSERT_TRUE(CertDeleteCertificateFromStore(member));
    EXPECT_EQ(Enumerate(s), (std::vector<std::vector<BYTE>>{b, c, a}));
    CertFreeCertificateContext(loose);

    // Enumeration goes on past a member deleted under it.
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
    // The delete frees the context it is given, so a duplicate is passed and first stays usable to
    // continue enumerating.
    ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(first)));
    PCCERT_CONTEXT next = CertEnumCertificatesInStore(s, first);
    ASSERT_NE(next, nullptr);
    // With b deleted, the step after first lands on c.
    EXPECT_EQ(std::vector<BYTE>(next->pbCertEncoded, next->pbCertEncoded + next->cbCertEncoded), c);
    CertFreeCertificateContext(next);
    // Contexts outlive their store's handle.
    PCCERT_CONTEXT held = CertEnumCertificatesInStore(s, nullptr);
    SetLastError(0);
    // CHECK_FLAG makes the close report CRYPT_E_PENDING_CLOSE while held is still outstanding.
    EXPECT_FALSE(CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(GetLastError(), (DWORD)CRYPT_E_PENDING_CLOSE);
    EXPECT_EQ(held->cbCertEncoded, c.size());
    CertFreeCertificateContext(held);
}

TEST_F(Store, SystemStoreRoundTripsThroughTheRegistry) {
    std::vector<std::string> order = {"names.pem", "signer.pem", "expired.pem", "inter.pem"};
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(my, nullptr) << GetLastError();
    std::vector<std::vector<BYTE>> want;
    for (const std::string& pem : order) {
        want.push_back(LoadDer(pem));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, want.back().data(),
                                                     (DWORD)want.back().size(), CERT_STORE_ADD_NEW, nullptr));
    }
    // A property set on a member is written to its Blob.
    PCCERT_CONTEXT signer = nullptr;
    // Two enumeration steps reach the second certificate added, signer.pem, which is want[1].
    for (int i = 0; i < 2; i++)
        signer = CertEnumCertificatesInStore(my, signer);
    WCHAR container[] = L"c1", provider[] = L"P";
    // Container, provider, provider type 1, flags 0, no parameters, then dwKeySpec 2.
    CRYPT_KEY_PROV_INFO kpi{container, provider, 1, 0, 0, nullptr, 2};
    ASSERT_TRUE(CertSetCertificateContextProperty(signer, CERT_KEY_PROV_INFO_PROP_ID, 0, &kpi));
    std::wstring thumb = Thumbprint(signer);
    CertFreeCertificateContext(signer);
    CertCloseStore(my, 0);

    // Insertion order, not the order of the thumbprint keys.
    EXPECT_EQ(EnumerateSystem(CERT_SYSTEM_STORE_CURRENT_USER, L"MY"), want);

    std::vector<BYTE> blob = ReadBlob(HKEY_CURRENT_USER, L"MY", thumb);
    std::vector<Record> records = Records(blob);
    // Three records in this order: the key-provider info just set, the SHA-1 hash, then the
    // encoded certificate last.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, (DWORD)CERT_KEY_PROV_INFO_PROP_ID);
    EXPECT_EQ(records[1].id, (DWORD)CERT_SHA1_HASH_PROP_ID);
    EXPECT_EQ(records[2].id, (DWORD)CERT_CERT_PROP_ID);
    for (const Record& r : records)
        EXPECT_EQ(r.reserved, 1u);
    EXPECT_EQ(records[2].data, want[1]);
    // Key-provider record: offsets of the names, type, flags, no
    // parameters, dwKeySpec, then the names in UTF-16LE.
    std::vector<BYTE> kp = records[0].data;
    // A 28-byte fixed part of seven 32-bit fields, then "c1" and its null in UTF-16 (6 bytes),
    // then "P" and its null (4 bytes).
    ASSERT_EQ(kp.size(), 28u + 6 + 4);
    EXPECT_EQ(kp[0], 28);
    // The provider name starts at 28 + 6 = 34.
    EXPECT_EQ(kp[4], 34);
    EXPECT_EQ(kp[8], 1);
    // dwKeySpec, the seventh field, sits at offset 24.
    EXPECT_EQ(kp[24], 2);
    EXPECT_EQ(std::vector<BYTE>(kp.begin() + 28, kp.end()), (std::vector<BYTE>{'c', 0, '1', 0, 0, 0, 'P', 0, 0, 0}));

    // Re-read and stored elsewhere, the certificate gives the same Blob.
    HCERTSTORE again = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    HCERTSTORE other = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Other");
    ASSERT_NE(other, nullptr) << GetLastError();
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(again, c)) != nullptr)
        ASSERT_TRUE(CertAddCertificateContextToStore(other, c, CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(other, 0);
    CertCloseStore(again, 0);
    // The same Blob bytes appear in another store, so properties travel with the certificate.
    EXPECT_EQ(ReadBlob(HKEY_CURRENT_USER, L"Other", thumb), blob);
    EXPECT_EQ(EnumerateSystem(CERT_SYSTEM_STORE_CURRENT_USER, L"Other"), want);

    // Deleting removes the key.
    HCERTSTORE del = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    CRYPT_HASH_BLOB hash{20, nullptr};
    std::vector<BYTE> raw(20);
    for (int i = 0; i < 20; i++)
        raw[i] = (BYTE)std::stoi(std::string(thumb.begin() + 2 * i, thumb.begin() + 2 * i + 2), nullptr, 16);
    hash.pbData = raw.data();
    PCCERT_CONTEXT found = CertFindCertificateInStore(del, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(CertDeleteCertificateFromStore(found));
    CertCloseStore(del, 0);
    // The key is gone, and three certificates remain.
    EXPECT_TRUE(ReadBlob(HKEY_CURRENT_USER, L"MY", thumb).empty());
    EXPECT_EQ(EnumerateSystem(CERT_SYSTEM_STORE_CURRENT_USER, L"MY").size(), 3u);
}

TEST_F(Store, MachineBlobsWrittenDirectlyAreSeenThroughTheUserViews) {
    // The way the maintenance mode installs a root: records 3, 4, 32.
    PCCERT_CONTEXT root = Context("root.pem");
    ASSERT_NE(root, nullptr);
    std::vector<BYTE> der(root->pbCertEncoded, root->pbCertEncoded + root->cbCertEncoded);
    // SHA-1 takes 20 bytes, MD5 16.
    std::vector<BYTE> sha(20), md5(16);
    DWORD size = 20;
    CertGetCertificateContextProperty(root, CERT_SHA1_HASH_PROP_ID, sha.data(), &size);
    size = 16;
    CertGetCertificateContextProperty(root, CERT_MD5_HASH_PROP_ID, md5.data(), &size);
    std::wstring thumb = Thumbprint(root);
    CertFreeCertificateContext(root);
    std::vector<BYTE> blob;
    AppendRecord(blob, CERT_SHA1_HASH_PROP_ID, sha);
    AppendRecord(blob, CERT_MD5_HASH_PROP_ID, md5);
    AppendRecord(blob, CERT_CERT_PROP_ID, der);
    // Written straight into the machine hive, bypassing the store API.
    WriteBlob(HKEY_LOCAL_MACHINE, L"ROOT", thumb, blob);
    AddToSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", "sm2root.pem");
    AddToSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA", "inter.pem");
    AddToSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"MY", "signer.pem");

    struct Case {
        DWORD location;
        const wchar_t* store;
        std::vector<std::string> want;
    } cases[] = {
        {CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", {"sm2root.pem", "root.pem"}},
        {CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT", {"root.pem"}},
        {CERT_SYSTEM_STORE_CURRENT_USER, L"CA", {"inter.pem"}},
        {CERT_SYSTEM_STORE_CURRENT_USER, L"MY", {}},
        {CERT_SYSTEM_STORE_LOCAL_MACHINE, L"MY", {"signer.pem"}},
    };
    // User views combine their own members with the machine's. User ROOT shows sm2root.pem before
    // the machine's root.pem, and user CA shows the machine's inter.pem. User MY shows nothing
    // from machine MY.
    for (const Case& k : cases) {
        std::vector<std::vector<BYTE>> want;
        for (const std::string& pem : k.want)
            want.push_back(LoadDer(pem));
        EXPECT_EQ(EnumerateSystem(k.location, k.store), want) << k.store << " " << k.location;
    }

    // Re-stored, the directly written Blob comes out as it went in.
    HCERTSTORE lm = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    PCCERT_CONTEXT member = CertEnumCertificatesInStore(lm, nullptr);
    ASSERT_NE(member, nullptr);
    HCERTSTORE copy = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Copy");
    ASSERT_TRUE(CertAddCertificateContextToStore(copy, member, CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(copy, 0);
    // Stored through the API, the Blob matches the hand-written one byte for byte, including
    // record order and reserved words.
    EXPECT_EQ(ReadBlob(HKEY_LOCAL_MACHINE, L"Copy", thumb), blob);
    CertFreeCertificateContext(member);

    // The machine's members are read-only through the user's view.
    HCERTSTORE cu = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(cu, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, L"velloran test root", nullptr);
    ASSERT_NE(c, nullptr);
    SetLastError(0);
    // A member that comes from the machine store cannot be deleted through the user's view.
    EXPECT_FALSE(CertDeleteCertificateFromStore(c));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CertCloseStore(cu, 0);
    // The failed delete left the machine key in place.
    EXPECT_FALSE(ReadBlob(HKEY_LOCAL_MACHINE, L"ROOT", thumb).empty());

    // Removing the key directly removes the root from the store.
    CertCloseStore(lm, 0);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key, thumb.c_str()), ERROR_SUCCESS);
    RegCloseKey(key);
    // With the key removed, the machine ROOT store is empty again.
    EXPECT_TRUE(EnumerateSystem(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT").empty());
}

TEST_F(Store, OpeningAndAccessRules) {
    // Predefined stores exist before anything is in them; other names only
    // when their key does, unless the open may create them.
    struct Case {
        DWORD flags;
        const wchar_t* name;
        bool opens;
    } cases[] = {
        {CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"MY", true},
        {CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"root", true},
        {CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"CA", true},
        {CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"NoSuchStore", false},
        {CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"NoSuchStore", false},
        {CERT_SYSTEM_STORE_CURRENT_USER, L"NewStore", true},
        {CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"NewStore", true},
    };
    // Order matters: the plain open of NewStore creates it, and only then does the read-only open
    // succeed. Store names match case-insensitively, so root opens ROOT.
    for (const Case& k : cases) {
        SetLastError(0);
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, k.flags, k.name);
        EXPECT_EQ(s != nullptr, k.opens) << k.name;
        if (!k.opens) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << k.name;
        }
        // Failed opens pass null to the close.
        CertCloseStore(s, 0);
    }
    SetLastError(0);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x00040000, L"MY"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);

    HCERTSTORE ro =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"MY");
    std::vector<BYTE> der = LoadDer("signer.pem");
    SetLastError(0);
    // A read-only handle refuses additions.
    EXPECT_FALSE(CertAddEncodedCertificateToStore(ro, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                  CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CertCloseStore(ro, 0);
}

TEST_F(Store, Pkcs7BundleGivesItsCertificatesInOrder) {
    TempDir tmp;
    std::string p7 = tmp.path + "/bundle.p7b";
    // Builds a DER PKCS#7 bundle holding inter then root, using the openssl command line.
    Shell("openssl crl2pkcs7 -nocrl -certfile '" + Pki() + "/inter.pem' -certfile '" + Pki() +
          "/root.pem' -outform DER -out '" + p7 + "'");
    FILE* f = fopen(p7.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reads at most 65536 bytes and trims the vector to what was read.
    std::vector<BYTE> bytes(1 << 16);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    CRYPT_DATA_BLOB blob{(DWORD)bytes.size(), bytes.data()};
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_STORE_READONLY_FLAG, &blob);
    ASSERT_NE(s, nullptr);
    // Certificates come out in the order the bundle holds them.
    EXPECT_EQ(Enumerate(s), (std::vector<std::vector<BYTE>>{LoadDer("inter.pem"), LoadDer("root.pem")}));
    CertCloseStore(s, 0);

    std::vector<BYTE> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    CRYPT_DATA_BLOB bad{(DWORD)junk.size(), junk.data()};
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &bad), nullptr);
    // A DER blob that is not a PKCS#7 is refused with an error set.
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(Store, DistributionRootsOnlyWhenAsked) {
    bool bundle = access("/etc/ssl/certs/ca-certificates.crt", R_OK) == 0;
    // Without VPDF_SYSTEM_ROOTS the machine ROOT store is empty. This check runs before the
    // variable is set.
    EXPECT_TRUE(EnumerateSystem(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT").empty());
    ScopedEnv on("VPDF_SYSTEM_ROOTS", "1");
    // The skip comes after the variable is set, so the empty-store check above runs on every
    // machine.
    if (!bundle)
        GTEST_SKIP() << "no CA bundle on this machine";
    auto roots = EnumerateSystem(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    EXPECT_FALSE(roots.empty());
    // The user ROOT view shows the bundle's roots as well.
    EXPECT_FALSE(EnumerateSystem(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT").empty());
    // The bundle's certificates, byte for byte, as OpenSSL's PEM reader
    // gives them.
    std::vector<std::vector<BYTE>> want;
    BIO* bio = BIO_new_file("/etc/ssl/certs/ca-certificates.crt", "r");
    ASSERT_NE(bio, nullptr);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long n = 0;
    // Reads every PEM block and keeps only the certificate ones.
    while (PEM_read_bio(bio, &name, &header, &der, &n) == 1) {
        if (strcmp(name, PEM_STRING_X509) == 0 || strcmp(name, PEM_STRING_X509_OLD) == 0)
            want.emplace_back(der, der + n);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(der);
    }
    BIO_free(bio);
    // The loop ends on an end-of-file error left on OpenSSL's error queue. Clearing it keeps it
    // out of later checks.
    ERR_clear_error();
    // Both sides are sorted and de-duplicated, since the bundle may repeat certificates and store
    // order is not compared.
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    EXPECT_EQ(roots, want);
    // Opened again, from the bundle as decoded the first time: the same.
    auto again = EnumerateSystem(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    EXPECT_EQ(again, want);
    // Read-only: nothing of it can be deleted.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(CertDeleteCertificateFromStore(c));
    CertCloseStore(s, 0);
}

}  // namespace
