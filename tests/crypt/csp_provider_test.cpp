// Key providers: the software provider's containers, hashing and signing in
// Windows' byte order, PINs and their errors, and the private key reached
// through a certificate.
#include "pin_wipe_observer.h"
#include "crypt_test_support.h"
#include "win/driver.h"
#include "win/registry.h"
#include "win/winerror.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

using namespace crypttest;

namespace {

// Registered by RegisterProvider in SetUp and used by every acquire in this file.
const wchar_t kSoft[] = L"VelloranPDF Software Key Provider";

using crypttest::RegisterProvider;

// Reads the whole file and returns its raw bytes.
std::vector<BYTE> FileBytes(const std::string& path) {
    std::string s = ReadFile(path);
    return std::vector<BYTE>(s.begin(), s.end());
}

// Stores the key file's raw bytes and the certificate's DER under the container as an AT_SIGNATURE
// key protected by pin, and returns the provider's HRESULT.
HRESULT Import(const wchar_t* container, const std::string& keyName, const std::string& certName, const char* pin) {
    std::vector<BYTE> key = FileBytes(Pki() + "/" + keyName);
    std::vector<BYTE> cert = LoadDer(certName);
    return CryptSoftKeyImport(container, AT_SIGNATURE, key.data(), (DWORD)key.size(), cert.data(), (DWORD)cert.size(),
                              pin);
}

// X509_get_pubkey takes its own reference, so the key stays valid after the certificate is freed;
// the caller frees it with EVP_PKEY_free. A certificate that fails to load gives null.
EVP_PKEY* PublicKeyOfCert(const std::string& certName) {
    X509* x = LoadX509(certName);
    EVP_PKEY* k = x ? X509_get_pubkey(x) : nullptr;
    X509_free(x);
    return k;
}

// Signs `hash` (a value of algorithm alg) in the container; the bytes as
// CryptSignHash gives them, or the failure code.
HRESULT SignWith(const wchar_t* container,
                 ALG_ID alg,
                 const std::vector<BYTE>& hash,
                 const char* pin,
                 std::vector<BYTE>* sig) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, container, kSoft, PROV_RSA_FULL, 0)) {
        return (HRESULT)GetLastError();
    }
    // A null pin sets nothing, which leaves the provider to prompt for one.
    if (pin) {
        // EXPECT rather than return: even if setting the PIN fails, signing still runs, so a wrong
        // PIN shows up as the signing error.
        EXPECT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0));
    }
    HCRYPTHASH h = 0;
    HRESULT hr = S_OK;
    DWORD len = 0;
    // HP_HASHVAL sets the hash value directly instead of hashing data. The || chain stops at the
    // first failure, so GetLastError belongs to that call. The first CryptSignHash, with a null
    // buffer, only asks for the length.
    if (!CryptCreateHash(prov, alg, 0, 0, &h) || !CryptSetHashParam(h, HP_HASHVAL, hash.data(), 0) ||
        !CryptSignHash(h, AT_SIGNATURE, nullptr, 0, nullptr, &len)) {
        hr = (HRESULT)GetLastError();
    } else {
        // The buffer is sized from the length query, then filled; the second call may update len.
        sig->assign(len, 0);
        if (!CryptSignHash(h, AT_SIGNATURE, nullptr, 0, sig->data(), &len)) {
            hr = (HRESULT)GetLastError();
        }
    }
    // The hash and the context are released on every path, failures included.
    CryptDestroyHash(h);
    CryptReleaseContext(prov, 0);
    return hr;
}

std::vector<BYTE> Digest(const EVP_MD* md, const std::string& data) {
    // EVP_MAX_MD_SIZE holds the largest digest (64 bytes for SHA-512); n receives the actual
    // length, for example 32 for SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::vector<BYTE>(out, out + n);
}

class SoftProviderTest : public RegistryTest {
  protected:
    void SetUp() override { RegisterProvider(kSoft, L"builtin:soft"); }
    // keys is declared before keystore, so its path exists when keystore is built; VPDF_KEYSTORE
    // points at <tmp>/keys for the life of the fixture.
    TempDir keys;
    ScopedEnv keystore{"VPDF_KEYSTORE", (keys.path + "/keys").c_str()};
};

}  // namespace

TEST_F(SoftProviderTest, RsaSignatureIsTheReversedPkcs1Block) {
    ASSERT_EQ(Import(L"rsa1", "signer.key", "signer.pem", "123456"), S_OK);
    struct Case {
        ALG_ID alg;
        const EVP_MD* md;
    } cases[] = {{CALG_SHA1, EVP_sha1()}, {CALG_SHA_256, EVP_sha256()}, {CALG_SHA_512, EVP_sha512()}};
    EVP_PKEY* pub = PublicKeyOfCert("signer.pem");
    ASSERT_NE(pub, nullptr);
    for (const Case& c : cases) {
        std::vector<BYTE> hash = Digest(c.md, "document ranges");
        std::vector<BYTE> sig;
        // The PIN must be the one the container was imported with.
        ASSERT_EQ(SignWith(L"rsa1", c.alg, hash, "123456", &sig), S_OK) << std::hex << c.alg;
        ASSERT_EQ(sig.size(), 256u);
        // Reversed from CryptoAPI's byte order to the most-significant-first order OpenSSL
        // verifies.
        std::reverse(sig.begin(), sig.end());
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        // Setting the digest makes OpenSSL check the DigestInfo for this algorithm; the raw hash
        // is passed, not the message.
        EVP_PKEY_CTX_set_signature_md(ctx, c.md);
        EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), hash.data(), hash.size()), 1) << std::hex << c.alg;
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(pub);
}

TEST_F(SoftProviderTest, Sm2SignatureIsTwoReversedHalvesOverTheGivenValue) {
    ASSERT_EQ(Import(L"sm2", "sm2signer.key", "sm2signer.pem", "8888"), S_OK);
    // The SM3 value is passed as HP_HASHVAL and signed as given, without being hashed again; the
    // signature is 64 bytes, r and s of 32 bytes each.
    std::vector<BYTE> e = Digest(EVP_sm3(), "e value");
    std::vector<BYTE> sig;
    ASSERT_EQ(SignWith(L"sm2", CALG_SM3, e, "8888", &sig), S_OK);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(VerifiesSm2(sig, e, "sm2signer.pem"));
}

TEST_F(SoftProviderTest, FailuresGiveTheProviderCodes) {
    ASSERT_EQ(Import(L"rsa1", "signer.key", "signer.pem", "123456"), S_OK);
    ASSERT_EQ(Import(L"sm2", "sm2signer.key", "sm2signer.pem", "8888"), S_OK);
    std::vector<BYTE> sha256 = Digest(EVP_sha256(), "x");
    std::vector<BYTE> sig;
    // A wrong PIN fails the signature with SCARD_W_WRONG_CHV.
    EXPECT_EQ(SignWith(L"rsa1", CALG_SHA_256, sha256, "000000", &sig), SCARD_W_WRONG_CHV);
    // The SM2 container refuses a SHA-256 hash with NTE_BAD_ALGID, even with its correct PIN.
    EXPECT_EQ(SignWith(L"sm2", CALG_SHA_256, sha256, "8888", &sig), NTE_BAD_ALGID);
    EXPECT_EQ(SignWith(L"nothere", CALG_SHA_256, sha256, "8888", &sig), NTE_BAD_KEYSET);
    // A name that climbs out of the key store gives the same NTE_BAD_KEYSET as a missing
    // container.
    EXPECT_EQ(SignWith(L"../keys", CALG_SHA_256, sha256, "8888", &sig), NTE_BAD_KEYSET);

    HCRYPTPROV prov = 0;
    // A provider name that is not registered fails with NTE_KEYSET_NOT_DEF.
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"rsa1", L"No Such Provider", PROV_RSA_FULL, 0));
    EXPECT_EQ((HRESULT)GetLastError(), NTE_KEYSET_NOT_DEF);
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"rsa1", kSoft, PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    // Only a signature key was imported, so there is no exchange key.
    EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    EXPECT_EQ((HRESULT)GetLastError(), NTE_NO_KEY);
    HCRYPTHASH h = 0;
    // An ALG_ID that the provider does not offer is refused when the hash is created.
    EXPECT_FALSE(CryptCreateHash(prov, 0x8009, 0, 0, &h));
    EXPECT_EQ((HRESULT)GetLastError(), NTE_BAD_ALGID);
    CryptReleaseContext(prov, 0);
}

TEST_F(SoftProviderTest, HashesMatchOpenssl) {
    ASSERT_EQ(Import(L"rsa1", "signer.key", "signer.pem", "123456"), S_OK);
    HCRYPTPROV prov = 0;
    // A verify context, with no container, is enough for hashing.
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, kSoft, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    struct Case {
        ALG_ID alg;
        const EVP_MD* md;
    } cases[] = {{CALG_MD5, EVP_md5()},        {CALG_SHA1, EVP_sha1()},      {CALG_SHA_256, EVP_sha256()},
                 {CALG_SHA_384, EVP_sha384()}, {CALG_SHA_512, EVP_sha512()}, {CALG_SM3, EVP_sm3()}};
    for (const Case& c : cases) {
        HCRYPTHASH h = 0;
        ASSERT_TRUE(CryptCreateHash(prov, c.alg, 0, 0, &h));
        // "ab" and then "c" must give the digest of "abc", so the two updates add up to one input.
        EXPECT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("abc"), 2, 0));
        EXPECT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("c"), 1, 0));
        DWORD size = 0;
        DWORD n = sizeof(size);
        // HP_HASHSIZE returns the length as a DWORD, and the value buffer is sized from it.
        ASSERT_TRUE(CryptGetHashParam(h, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &n, 0));
        std::vector<BYTE> value(size);
        n = size;
        ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, value.data(), &n, 0));
        EXPECT_EQ(value, Digest(c.md, "abc")) << std::hex << c.alg;
        EXPECT_FALSE(CryptHashData(h, reinterpret_cast<const BYTE*>("d"), 1, 0));  // finished
        CryptDestroyHash(h);
    }
    CryptReleaseContext(prov, 0);
}

TEST_F(SoftProviderTest, ContainersParametersAndTheCertificate) {
    // Imported in reverse order: the enumeration is still expected as a-rsa then b-sm2.
    ASSERT_EQ(Import(L"b-sm2", "sm2signer.key", "sm2signer.pem", "8888"), S_OK);
    ASSERT_EQ(Import(L"a-rsa", "signer.key", "signer.pem", "123456"), S_OK);
    std::string dir = keys.path + "/keys";
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The 0777 mask drops the file type bits: the key store directory must be 0700 and each key
    // file 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/a-rsa/sig.p8").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The stored key file does not contain the text of a plain PEM private key.
    EXPECT_EQ(ReadFile(dir + "/a-rsa/sig.p8").find("PRIVATE KEY"), std::string::npos);

    DWORD type = 0;
    DWORD cb = 0;
    // With a null buffer, index 0 returns the name's size in bytes, which is divided by
    // sizeof(WCHAR) to size the vector. Only one provider is registered, so index 1 ends the
    // enumeration with ERROR_NO_MORE_ITEMS.
    ASSERT_TRUE(CryptEnumProvidersW(0, nullptr, 0, &type, nullptr, &cb));
    std::vector<WCHAR> name(cb / sizeof(WCHAR));
    ASSERT_TRUE(CryptEnumProvidersW(0, nullptr, 0, &type, name.data(), &cb));
    EXPECT_STREQ(name.data(), kSoft);
    EXPECT_FALSE(CryptEnumProvidersW(1, nullptr, 0, &type, nullptr, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);

    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, kSoft, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    DWORD longest = 0;
    // With a null buffer, CRYPT_FIRST reports the longest name's size with its NUL: "a-rsa" and
    // "b-sm2" are 5 characters each, giving 6.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST));
    EXPECT_EQ(longest, 6u);
    std::vector<std::string> seen;
    char buf[64];
    // CRYPT_FIRST on the first pass and CRYPT_NEXT after that; n is reset each time because every
    // call overwrites it, and the loop ends at ERROR_NO_MORE_ITEMS.
    for (DWORD flag = CRYPT_FIRST;; flag = CRYPT_NEXT) {
        DWORD n = sizeof(buf);
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buf), &n, flag)) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
            break;
        }
        seen.push_back(buf);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a-rsa", "b-sm2"}));
    DWORD imp = 0;
    DWORD n = sizeof(imp);
    ASSERT_TRUE(CryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<BYTE*>(&imp), &n, 0));
    EXPECT_EQ(imp, (DWORD)CRYPT_IMPL_SOFTWARE);
    CryptReleaseContext(prov, 0);

    ASSERT_TRUE(CryptAcquireContextW(&prov, L"b-sm2", kSoft, PROV_RSA_FULL, 0));
    n = sizeof(buf);
    // PP_CONTAINER returns the name the context was acquired with.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(buf), &n, 0));
    EXPECT_STREQ(buf, "b-sm2");
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    DWORD size = 0;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0));
    EXPECT_EQ(der, LoadDer("sm2signer.pem"));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    // A key that does not belong to the certificate is refused.
    std::vector<BYTE> wrongKey = FileBytes(Pki() + "/signer.key");
    // The RSA key paired with the SM2 certificate must be refused, whatever PIN is given.
    std::vector<BYTE> cert = LoadDer("sm2signer.pem");
    EXPECT_EQ(CryptSoftKeyImport(L"mixed", AT_SIGNATURE, wrongKey.data(), (DWORD)wrongKey.size(), cert.data(),
                                 (DWORD)cert.size(), "1"),
              NTE_BAD_KEY);
}

TEST_F(SoftProviderTest, PrivateKeyOfACertificateNeedsTheKeyProperty) {
    ASSERT_EQ(Import(L"rsa1", "signer.key", "signer.pem", "123456"), S_OK);
    PCCERT_CONTEXT c = Context("signer.pem");
    ASSERT_NE(c, nullptr);
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // A certificate without CERT_KEY_PROV_INFO_PROP_ID gives CRYPT_E_NO_KEY_PROPERTY.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &keySpec, &callerFree));
    EXPECT_EQ((HRESULT)GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

    // Container, provider name, type and key spec point the certificate at the imported rsa1
    // container.
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = const_cast<LPWSTR>(L"rsa1");
    info.pwszProvName = const_cast<LPWSTR>(kSoft);
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_SIGNATURE;
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &keySpec, &callerFree));
    EXPECT_EQ(keySpec, (DWORD)AT_SIGNATURE);
    // callerFree is TRUE, so the caller releases the context, as the next line does.
    EXPECT_TRUE(callerFree);
    CryptReleaseContext(prov, 0);

    // The same certificate now names a container that does not exist, so acquiring its key fails
    // with NTE_BAD_KEYSET.
    info.pwszContainerName = const_cast<LPWSTR>(L"gone");
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &keySpec, &callerFree));
    EXPECT_EQ((HRESULT)GetLastError(), NTE_BAD_KEYSET);
    CertFreeCertificateContext(c);
}

namespace {

struct PromptScript {
    const char* answer;  // null: cancel
    int calls = 0;
};

// Counts each call. A null answer returns FALSE, which the provider reports as a cancel; otherwise
// snprintf copies the answer into the cbPin-byte buffer, truncated and NUL-terminated.
BOOL ScriptedPrompt(LPCWSTR, LPCWSTR, char* pin, DWORD cbPin, void* ctx) {
    PromptScript* s = static_cast<PromptScript*>(ctx);
    s->calls++;
    if (!s->answer) {
        return FALSE;
    }
    snprintf(pin, cbPin, "%s", s->answer);
    return TRUE;
}

struct WipeLog {
    std::vector<std::vector<unsigned char>> buffers;
};

// Copies the n bytes at p as they are when the observer is called, so the test can check that they
// are zero.
void RecordWipe(const unsigned char* p, size_t n, void* ctx) {
    static_cast<WipeLog*>(ctx)->buffers.emplace_back(p, p + n);
}

}  // namespace

TEST_F(SoftProviderTest, PromptedPinsAndTheirErasure) {
    ASSERT_EQ(Import(L"rsa1", "signer.key", "signer.pem", "123456"), S_OK);
    std::vector<BYTE> hash = Digest(EVP_sha1(), "x");
    std::vector<BYTE> sig;
    struct Case {
        const char* answer;
        HRESULT expected;
    } cases[] = {{nullptr, SCARD_W_CANCELLED_BY_USER}, {"654321", SCARD_W_WRONG_CHV}, {"123456", S_OK}};
    for (const Case& c : cases) {
        PromptScript script{c.answer};
        WipeLog wipes;
        // The hook and the observer are installed for one signature and removed after it, so they
        // do not carry into the next case or the driver part below.
        CryptSetPinPromptHook(ScriptedPrompt, &script);
        cryptaudit::SetPinWipeObserver(RecordWipe, &wipes);
        EXPECT_EQ(SignWith(L"rsa1", CALG_SHA1, hash, nullptr, &sig), c.expected) << (c.answer ? c.answer : "cancel");
        cryptaudit::SetPinWipeObserver(nullptr, nullptr);
        CryptSetPinPromptHook(nullptr, nullptr);
        // One prompt per signature: a wrong answer is not asked again.
        EXPECT_EQ(script.calls, 1);
        // The prompt's buffer and, once an answer came, the context's copy.
        EXPECT_GE(wipes.buffers.size(), c.answer ? 2u : 1u);
        for (const auto& b : wipes.buffers) {
            // Every buffer reported as wiped must be all zero bytes.
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char x) { return x == 0; }));
        }
    }

    // Without a hook the automation driver's queued PIN answers.
    drv::Reset();
    // The driver is made active and given one PIN; PendingAnswers of 0 shows the signature used
    // it.
    drv::SetActive(true);
    drv::ExpectPin(L"123456");
    EXPECT_EQ(SignWith(L"rsa1", CALG_SHA1, hash, nullptr, &sig), S_OK);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    // Cleared again so later tests find no queued answer.
    drv::Reset();
}
