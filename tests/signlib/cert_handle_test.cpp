// The certificate handle: the masked one-use PIN cache and its erasure, and
// the records of container certificates.
#include "cert_test_support.h"

#include "pin_wipe_observer.h"

#include <algorithm>
#include <cstring>

using namespace certtest;

namespace {

char* MallocPin(const char* text) {
    char* p = static_cast<char*>(malloc(strlen(text) + 1));
    strcpy(p, text);
    return p;
}

struct WipeLog {
    std::vector<std::vector<unsigned char>> buffers;
};

void RecordWipe(const unsigned char* p, size_t n, void* ctx) {
    static_cast<WipeLog*>(ctx)->buffers.emplace_back(p, p + n);
}

bool AllZero(const std::vector<unsigned char>& b) {
    return std::all_of(b.begin(), b.end(), [](unsigned char x) { return x == 0; });
}

}  // namespace

TEST(CertHandleTest, PinIsMaskedRestoredOnceAndErased) {
    CertHandle* h = NewCertHandle();
    char* pin = MallocPin("246810");
    CachePin(h, pin);
    EXPECT_EQ(pin, nullptr);
    ASSERT_NE(h->pbyMaskedPin, nullptr);
    EXPECT_EQ(h->nPinLength, 6);
    EXPECT_TRUE(h->bClearPinAfterUse);
    // Six random mask bytes are all zero with probability 2^-48.
    EXPECT_NE(memcmp(h->pbyMaskedPin, "246810", 6), 0);

    char* plain = RestorePin(h);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "246810");
    EXPECT_NE(memcmp(RestorePin(h), "246810", 6), 0);  // masked again

    // A new PIN erases the old one first; the erased buffers read zero.
    WipeLog wipes;
    cryptaudit::SetPinWipeObserver(RecordWipe, &wipes);
    char* second = MallocPin("1111");
    CachePin(h, second);
    ASSERT_GE(wipes.buffers.size(), 2u);  // PIN and mask
    EXPECT_EQ(wipes.buffers[0].size(), 7u);
    for (const auto& b : wipes.buffers)
        EXPECT_TRUE(AllZero(b));

    // One signature: restore, use, clear.
    wipes.buffers.clear();
    EXPECT_STREQ(RestorePin(h), "1111");
    ClearPin(h);
    cryptaudit::SetPinWipeObserver(nullptr, nullptr);
    ASSERT_EQ(wipes.buffers.size(), 2u);
    EXPECT_TRUE(AllZero(wipes.buffers[0]));
    EXPECT_EQ(RestorePin(h), nullptr);
    EXPECT_EQ(h->nPinLength, 4);  // kept

    char* empty = MallocPin("");
    CachePin(h, empty);
    EXPECT_EQ(empty, nullptr);
    EXPECT_NE(h->pbyPinMask, nullptr);
    EXPECT_EQ(RestorePin(h), nullptr);
    DeleteCertHandle(h);
}

TEST_F(CertWorld, HandleKindsAndUnregisteredRecords) {
    PCCERT_CONTEXT cert = Context("sm2signer.pem");
    ASSERT_NE(cert, nullptr);
    CertHandle* h = NewCertHandle();
    EXPECT_EQ(GetCertContextFromHandle(h), nullptr);  // type 0

    PCCERT_CONTEXT mine = CertDuplicateCertificateContext(cert);
    AssignToCertHandle(h, mine);
    EXPECT_EQ(mine, nullptr);
    EXPECT_EQ(h->Type, CERT_HANDLE_REGISTERED);
    char* pin = MallocPin("9999");
    CachePin(h, pin);

    PUNREGISTERED_CERT_CONTEXT record = nullptr;
    ASSERT_EQ(CertCreateUnregisteredCertContext(cert, kSoftProvider, L"c1", AT_SIGNATURE, &record), NORV_OK);
    PUNREGISTERED_CERT_CONTEXT copy = nullptr;
    ASSERT_EQ(CertDuplicateUnregisteredCertContext(record, &copy), NORV_OK);
    AssignToCertHandle(h, copy);
    EXPECT_EQ(h->Type, CERT_HANDLE_UNREGISTERED);
    EXPECT_EQ(h->pbyMaskedPin, nullptr);  // the PIN went with the old object
    EXPECT_EQ(GetCertContextFromHandle(h), static_cast<UNREGISTERED_CERT_CONTEXT*>(h->pvCertObject)->pCertContext);
    EXPECT_TRUE(IsSM2Cert(h));

    // Bad records and names are refused; the record stays as it was.
    record->wszContainerName[0] = 0;
    EXPECT_EQ(CertDuplicateUnregisteredCertContext(record, &copy), E_INVALIDARG);
    EXPECT_NE(record->pCertContext, nullptr);
    std::wstring longName(260, L'x');
    EXPECT_EQ(CertCreateUnregisteredCertContext(cert, kSoftProvider, longName.c_str(), AT_SIGNATURE, &copy),
              E_INVALIDARG);
    EXPECT_EQ(CertCreateUnregisteredCertContext(cert, L"", L"c1", AT_SIGNATURE, &copy), E_INVALIDARG);
    EXPECT_EQ(CertCreateUnregisteredCertContext(nullptr, kSoftProvider, L"c1", AT_SIGNATURE, &copy), E_INVALIDARG);

    std::vector<PUNREGISTERED_CERT_CONTEXT> all{record};
    RemoveAllUnregisteredCertificates(all);
    EXPECT_TRUE(all.empty());
    DeleteCertHandle(h);
    CertFreeCertificateContext(cert);
}

// One signature as the signing code makes it: the PIN cached in the handle
// goes to the provider, then every copy is erased.
TEST_F(CertWorld, PinCopiesAreZeroAfterTheSignature) {
    ToContainer(L"rsa", "signer", "531246");
    PCCERT_CONTEXT cert = Context("signer.pem");
    PUNREGISTERED_CERT_CONTEXT record = nullptr;
    ASSERT_EQ(CertCreateUnregisteredCertContext(cert, kSoftProvider, L"rsa", AT_SIGNATURE, &record), NORV_OK);
    CertFreeCertificateContext(cert);
    CertHandle* h = NewCertHandle();
    AssignToCertHandle(h, record);
    char* pin = MallocPin("531246");
    CachePin(h, pin);

    WipeLog wipes;
    cryptaudit::SetPinWipeObserver(RecordWipe, &wipes);
    auto* r = static_cast<UNREGISTERED_CERT_CONTEXT*>(h->pvCertObject);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, r->wszContainerName, r->wszProvName, PROV_RSA_FULL, 0));
    char* plain = RestorePin(h);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(plain), 0));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
    BYTE sig[256];
    DWORD len = sizeof(sig);
    EXPECT_TRUE(CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, sig, &len)) << std::hex << GetLastError();
    CryptDestroyHash(hash);
    ClearPin(h);  // bClearPinAfterUse
    CryptReleaseContext(prov, 0);
    cryptaudit::SetPinWipeObserver(nullptr, nullptr);

    // The handle's PIN and mask, and the provider's copy: all cleansed.
    ASSERT_GE(wipes.buffers.size(), 3u);
    size_t pinSized = 0;
    for (const auto& b : wipes.buffers) {
        EXPECT_TRUE(AllZero(b));
        pinSized += b.size() == 7 ? 1 : 0;  // "531246" and its terminator
    }
    EXPECT_GE(pinSized, 2u);
    EXPECT_EQ(RestorePin(h), nullptr);
    DeleteCertHandle(h);
}
