// The PKCS#11 key provider on a SoftHSM token holding an RSA key and its
// certificate: containers, the certificate, C_Sign in Windows' byte order,
// and PIN errors.
#include "crypt_test_support.h"
#include "pkcs11_fixture.h"

#include "crypt/pkcs11_module.h"
#include "win/registry.h"
#include "win/winerror.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <sstream>

using namespace p11test;

namespace {

// The provider name written under Defaults\Provider in SetUp and passed to every
// CryptAcquireContextW below; the two strings must match for the acquire to find the registry
// entry.
const wchar_t kToken[] = L"VelloranPDF PKCS#11 Key Provider";

// The RSA signer of the test PKI on the token as id 5a01, imported once.
void PutSignerOnToken() {
    // Function-local flag, so the import runs at most once per test process, from whichever test's
    // SetUp comes first; it is set before the import, so a failed import is not tried again.
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string& pki = crypttest::Pki();
    TempDir folder("vpdf-p8");
    const std::string& tmp = folder.Path();
    // softhsm2-util imports a PKCS#8 key, so the PEM key is converted first, and pkcs11-tool
    // writes the certificate as DER. Both objects get id 5a01, the name the container enumeration
    // is expected to report. The && chain makes the first failing step give a nonzero exit status.
    ASSERT_EQ(
        Run("openssl pkcs8 -topk8 -nocrypt -in '" + pki + "/signer.key' -out '" + tmp + "/k.p8' && " +
            "openssl x509 -in '" + pki + "/signer.pem' -outform DER -out '" + tmp + "/c.der' && " +
            "softhsm2-util --import '" + tmp + "/k.p8' --token vpdf --label signer --id 5a01 --pin " + kUserPin +
            " >/dev/null 2>&1 && pkcs11-tool --module " + kSoftHsmModule + " --token-label vpdf -l --pin " + kUserPin +
            " --write-object '" + tmp + "/c.der' --type cert --id 5a01 --label signer >/dev/null 2>&1"),
        0);
}

// Why the module does not load, should an acquire fail unexpectedly: the
// provider's error names no stage.
std::string LoadDiagnosis(const std::string& module) {
    // Zero-initialised before the call, so the printed stage, hr and rv read as zero unless the
    // call fills them in.
    Pkcs11LoadResult result{};
    std::wstring path = Wide(module);
    // Loads the module directly, outside the provider, to learn at which stage loading fails and
    // with which HRESULT and CK_RV.
    HPKCS11MODULE m = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, &result);
    Pkcs11ReleaseModule(m);
    std::ostringstream s;
    // std::hex stays set for every number that follows, so the stage is printed in hex as well.
    s << std::hex << "module " << module << ": loads now: " << (m ? "yes" : "no") << ", stage " << result.stage
      << ", hr 0x" << (DWORD)result.hr << ", rv 0x" << result.rv;
    return s.str();
}

class TokenProviderTest : public crypttest::RegistryTest {
  protected:
    void SetUp() override {
        SoftHsmStore();
        PutSignerOnToken();
        work = workDir.Path();
        // The copied library's path is what SetUp writes as the provider's Module value.
        module = ModuleCopy(work, "libhsm.so");
        // The test PKI's root is placed in the current user's ROOT store before any context is
        // acquired.
        crypttest::AddToSystemStoreFile(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", CodePki() + "/root.pem");
        std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kToken;
        HKEY key = nullptr;
        // Only creating the key is checked; the three RegSetValueExW results below are not.
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // Type must equal the PROV_RSA_FULL that every CryptAcquireContextW in this file passes.
        DWORD type = PROV_RSA_FULL;
        RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
        // Image Path holds a builtin: name rather than a file path, and Module holds the path of
        // the copied library.
        std::wstring image = L"builtin:pkcs11";
        std::wstring wmodule = Wide(module);
        // REG_SZ sizes are in bytes and include the terminating NUL: "builtin:pkcs11" is 14
        // characters, so (14 + 1) * 2 = 30 bytes.
        RegSetValueExW(key, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                       (DWORD)((image.size() + 1) * sizeof(WCHAR)));
        RegSetValueExW(key, L"Module", 0, REG_SZ, reinterpret_cast<const BYTE*>(wmodule.c_str()),
                       (DWORD)((wmodule.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    // Declared before work and module, so the directory exists before SetUp reads its path.
    TempDir workDir{"vpdf-tokprov"};
    std::string work;
    std::string module;
};

}  // namespace

TEST_F(TokenProviderTest, SignsOnTheTokenInWindowsByteOrder) {
    HCRYPTPROV prov = 0;
    // A verify context names no container; that is enough to enumerate containers and read
    // provider parameters. On failure the message shows the last error in hex and the module
    // diagnosis.
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, kToken, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        << std::hex << GetLastError() << "; " << LoadDiagnosis(module);
    char name[64];
    DWORD n = sizeof(name);
    // CRYPT_FIRST returns the first container name as a narrow string; the only key on the token
    // has id 5a01, so that is the expected name.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &n, CRYPT_FIRST));
    EXPECT_STREQ(name, "5a01");
    DWORD imp = 0;
    n = sizeof(imp);
    ASSERT_TRUE(CryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<BYTE*>(&imp), &n, 0));
    // The token provider reports hardware and removable, where the software provider reports
    // CRYPT_IMPL_SOFTWARE.
    EXPECT_EQ(imp, (DWORD)(CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE));
    CryptReleaseContext(prov, 0);

    // The container is named by the object id in hex.
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"5a01", kToken, PROV_RSA_FULL, 0))
        << std::hex << GetLastError() << "; " << LoadDiagnosis(module);
    HCRYPTKEY key = 0;
    // The key is offered only as AT_SIGNATURE; asking for the exchange key fails.
    EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    DWORD size = 0;
    // Two calls: a null buffer returns the size, and the second call fills a buffer of that size.
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0));
    // The certificate read from the token must equal the DER of signer.pem that PutSignerOnToken
    // wrote.
    EXPECT_EQ(der, crypttest::LoadDer("signer.pem"));
    CryptDestroyKey(key);

    struct Case {
        const char* pin;
        HRESULT expected;
    } cases[] = {{"000000", SCARD_W_WRONG_CHV}, {kUserPin, S_OK}};
    for (const Case& c : cases) {
        ASSERT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(c.pin), 0));
        HCRYPTHASH h = 0;
        ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &h));
        // The 6 bytes of "ranges", hashed here and again with OpenSSL below for the comparison.
        ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("ranges"), 6, 0));
        // 256 bytes fits an RSA-2048 signature; the length is asserted after a successful call.
        std::vector<BYTE> sig(256);
        DWORD len = (DWORD)sig.size();
        BOOL ok = CryptSignHash(h, AT_SIGNATURE, nullptr, 0, sig.data(), &len);
        // GetLastError is cast to HRESULT so that SCARD_W_WRONG_CHV can be compared directly; the
        // PIN labels a failing case.
        EXPECT_EQ(ok ? S_OK : (HRESULT)GetLastError(), c.expected) << c.pin;
        CryptDestroyHash(h);
        // A failed signature has nothing to verify.
        if (!ok)
            continue;
        ASSERT_EQ(len, 256u);
        // CryptSignHash returns the signature least significant byte first; OpenSSL expects it
        // most significant first, so the whole buffer is reversed.
        std::reverse(sig.begin(), sig.end());
        X509* x = crypttest::LoadX509("signer.pem");
        // X509_get0_pubkey does not hand over ownership, so only the certificate is freed after
        // verifying.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(x), nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
        // PKCS#1 v1.5 padding with SHA-256 makes the verify check the DigestInfo for that
        // algorithm around the digest.
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
        unsigned char digest[32];
        unsigned int dn = 0;
        EVP_Digest("ranges", 6, digest, &dn, EVP_sha256(), nullptr);
        EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, dn), 1);
        EVP_PKEY_CTX_free(ctx);
        X509_free(x);
    }
    CryptReleaseContext(prov, 0);

    // No object on the token has id 77, so the acquire must fail with NTE_BAD_KEYSET; if it fails
    // with NTE_PROVIDER_DLL_FAIL instead, the module diagnosis is printed.
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"77", kToken, PROV_RSA_FULL, 0));
    HRESULT hr = (HRESULT)GetLastError();
    EXPECT_EQ(hr, NTE_BAD_KEYSET) << (hr == NTE_PROVIDER_DLL_FAIL ? LoadDiagnosis(module) : "");
}

// While logins are kept, a context that signed with the PIN leaves the token
// logged in: the next context signs without one. Turned off, the login goes
// and a context without a PIN has to ask (no prompt answers: cancelled).
TEST_F(TokenProviderTest, KeptLoginSignsWithoutAPinUntilItIsTurnedOff) {
    // Each call acquires a fresh context and releases it, so only the provider and the token carry
    // login state from one call to the next. The result is the acquire's error or the signature's.
    auto sign = [](const char* pin) -> HRESULT {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContextW(&prov, L"5a01", kToken, PROV_RSA_FULL, 0)) {
            return (HRESULT)GetLastError();
        }
        if (pin) {
            // With no PIN the provider must rely on a kept login or prompt, and no prompt hook is
            // installed here.
            CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0);
        }
        HCRYPTHASH h = 0;
        // The results of creating and hashing are not checked; only the signature's outcome is
        // returned.
        CryptCreateHash(prov, CALG_SHA1, 0, 0, &h);
        CryptHashData(h, reinterpret_cast<const BYTE*>("ranges"), 6, 0);
        std::vector<BYTE> sig(256);
        DWORD len = (DWORD)sig.size();
        HRESULT hr = CryptSignHash(h, AT_SIGNATURE, nullptr, 0, sig.data(), &len) ? S_OK : (HRESULT)GetLastError();
        CryptDestroyHash(h);
        CryptReleaseContext(prov, 0);
        return hr;
    };
    // Before logins are kept, signing without a PIN ends cancelled.
    EXPECT_EQ(sign(nullptr), SCARD_W_CANCELLED_BY_USER);
    CryptKeepTokenLogins(TRUE);
    EXPECT_EQ(sign(kUserPin), S_OK);
    // Two signatures in a row without a PIN both succeed, so the kept login outlives more than one
    // context.
    EXPECT_EQ(sign(nullptr), S_OK);
    EXPECT_EQ(sign(nullptr), S_OK);
    // Turning keeping off drops the kept login, so the next PIN-less signature is cancelled again.
    CryptKeepTokenLogins(FALSE);
    EXPECT_EQ(sign(nullptr), SCARD_W_CANCELLED_BY_USER);
    // Without keeping, a signature with the PIN leaves nothing logged in.
    EXPECT_EQ(sign(kUserPin), S_OK);
    EXPECT_EQ(sign(nullptr), SCARD_W_CANCELLED_BY_USER);
}
