// The PKCS#11 key provider's token choice by label and its SM2 signatures
// through a vendor mechanism: on the stand-in module (two labelled tokens
// holding the test PKI's SM2 signer, a vendor mechanism signing e) and on
// SoftHSM with two labelled tokens.
#include "crypt_test_support.h"
#include "pkcs11_fixture.h"

#include "win/registry.h"
#include "win/winerror.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <optional>

using namespace p11test;

namespace {

// RegisterToken writes under this provider name, and every acquire in these tests asks for it.
const wchar_t kToken[] = L"VelloranPDF PKCS#11 Key Provider";
// The stand-in module's SM2 mechanism (vendor-defined).
constexpr DWORD kSm2Mechanism = 0x800005A2;

// Registers the token provider over MODULE with the optional values.
void RegisterToken(const std::string& module, std::optional<std::wstring> label, std::optional<DWORD> mechanism) {
    // This is the same provider list that RegisterProvider uses. The extra values Module, Token
    // Label and SM2 Mechanism configure the provider that the builtin:pkcs11 image selects.
    std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kToken;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD type = PROV_RSA_FULL;
    std::wstring image = L"builtin:pkcs11";
    std::wstring wmodule = Wide(module);
    RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
    // String sizes are given in bytes and count the terminating null.
    RegSetValueExW(key, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   (DWORD)((image.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(key, L"Module", 0, REG_SZ, reinterpret_cast<const BYTE*>(wmodule.c_str()),
                   (DWORD)((wmodule.size() + 1) * sizeof(WCHAR)));
    // Both optional values are deleted first. The tests call this repeatedly on one key, and a
    // case without a label or mechanism must not inherit the previous case's value.
    RegDeleteValueW(key, L"Token Label");
    RegDeleteValueW(key, L"SM2 Mechanism");
    if (label) {
        RegSetValueExW(key, L"Token Label", 0, REG_SZ, reinterpret_cast<const BYTE*>(label->c_str()),
                       (DWORD)((label->size() + 1) * sizeof(WCHAR)));
    }
    if (mechanism) {
        // The mechanism is stored as a REG_DWORD from the optional's own value.
        RegSetValueExW(key, L"SM2 Mechanism", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*mechanism),
                       sizeof(DWORD));
    }
    RegCloseKey(key);
}

// The containers the provider lists, or the failure of opening it.
HRESULT Containers(std::vector<std::string>* names) {
    names->clear();
    HCRYPTPROV prov = 0;
    // CRYPT_VERIFYCONTEXT needs no container. Any failure of the acquire is returned as the
    // HRESULT, for example SCARD_E_NO_SMARTCARD when no token has the registered label.
    if (!CryptAcquireContextW(&prov, nullptr, kToken, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        return (HRESULT)GetLastError();
    }
    char name[256];
    DWORD n = sizeof(name);
    // Enumeration starts with CRYPT_FIRST and continues with CRYPT_NEXT until a call fails. n is
    // reset each round because each call overwrites it with the length of the name returned. The
    // end of the list is not told apart from an error; either one just stops the loop.
    for (DWORD flag = CRYPT_FIRST; CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &n, flag);
         flag = CRYPT_NEXT, n = sizeof(name)) {
        names->push_back(name);
    }
    CryptReleaseContext(prov, 0);
    return S_OK;
}

// Signs the value e (CALG_SM3) with the container's key; the bytes as
// CryptSignHash gives them, or the failure code.
HRESULT SignE(const wchar_t* container, const char* pin, const std::vector<BYTE>& e, std::vector<BYTE>* sig) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, container, kToken, PROV_RSA_FULL, 0)) {
        return (HRESULT)GetLastError();
    }
    HRESULT hr = S_OK;
    HCRYPTHASH h = 0;
    // The 64 octets are a full SM2 signature, r and s of 32 each, which is the size VerifiesSm2
    // requires. sig is resized to whatever len the calls leave, even on failure.
    DWORD len = 64;
    sig->assign(len, 0);
    // The PIN is set before signing. HP_HASHVAL hands e over as the hash value, so the provider
    // signs e as given. The || chain stops at the first failing call, and that call's error is
    // returned.
    if (!CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0) ||
        !CryptCreateHash(prov, CALG_SM3, 0, 0, &h) || !CryptSetHashParam(h, HP_HASHVAL, e.data(), 0) ||
        !CryptSignHash(h, AT_SIGNATURE, nullptr, 0, sig->data(), &len)) {
        hr = (HRESULT)GetLastError();
    }
    sig->resize(len);
    CryptDestroyHash(h);
    CryptReleaseContext(prov, 0);
    return hr;
}

// Returns the SM3 digest of data, 32 octets, used as the e values that SignE signs.
std::vector<BYTE> Sm3(const std::string& data) {
    unsigned char out[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_sm3(), nullptr);
    return std::vector<BYTE>(out, out + n);
}

// Before each test, the certificate and key variables name the PKI's SM2 signer. They are set when
// the fixture is constructed and so are in place before SetUp runs. The module is a fresh copy in
// a per-test work directory.
class Sm2TokenTest : public crypttest::RegistryTest {
  protected:
    void SetUp() override {
        crypttest::AddToSystemStoreFile(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", CodePki() + "/root.pem");
        work = workDir.Path();
        module = work + "/libsm2token.so";
        // copy_file fails if the target already exists, and each test's new workDir keeps that
        // from happening.
        std::filesystem::copy_file(VPDF_FAKE_P11, module);
        SignP7s(module, "signer");
    }
    ScopedEnv cert{"VPDF_FAKE_P11_CERT", (crypttest::Pki() + "/sm2signer.pem").c_str()};
    ScopedEnv key{"VPDF_FAKE_P11_KEY", (crypttest::Pki() + "/sm2signer.key").c_str()};
    TempDir workDir{"vpdf-sm2tok"};
    std::string work;
    std::string module;
};

}  // namespace

// With no label, the first initialised token is chosen, holding container a1. A label must match
// exactly apart from trailing blanks, so a prefix, a different case or an unknown label finds no
// token and yields SCARD_E_NO_SMARTCARD.
TEST_F(Sm2TokenTest, LabelPicksTheToken) {
    struct Case {
        std::optional<std::wstring> label;
        HRESULT expected;
        const char* container;
    } cases[] = {
        {std::nullopt, S_OK, "a1"},  // the first initialised token
        {L"First Key", S_OK, "a1"},
        {L"Second Key", S_OK, "b2"},
        {L"Second Key  ", S_OK, "b2"},  // padding blanks are no part of a label
        {L"Second", SCARD_E_NO_SMARTCARD, nullptr},
        {L"second key", SCARD_E_NO_SMARTCARD, nullptr},
        {L"Third Key", SCARD_E_NO_SMARTCARD, nullptr},
    };
    for (const Case& c : cases) {
        // The wide label is narrowed character by character, which is enough for these ASCII
        // labels.
        SCOPED_TRACE(c.label ? std::string(c.label->begin(), c.label->end()) : "(no label)");
        RegisterToken(module, c.label, kSm2Mechanism);
        std::vector<std::string> names;
        EXPECT_EQ(Containers(&names), c.expected);
        if (c.container) {
            EXPECT_EQ(names, std::vector<std::string>{c.container});
        }
        // An absent token is absent for a container open too.
        HCRYPTPROV prov = 0;
        // Opening container b2 fails with the same code when no token matches. Otherwise it works
        // only when the chosen token holds b2: with no label the a1 token is chosen, so the open
        // gives NTE_BAD_KEYSET.
        BOOL opened = CryptAcquireContextW(&prov, L"b2", kToken, PROV_RSA_FULL, 0);
        // c.container is read only when c.expected is S_OK, and every such case names a container.
        EXPECT_EQ(opened ? S_OK : (HRESULT)GetLastError(),
                  c.expected != S_OK ? c.expected : (std::string(c.container) == "b2" ? S_OK : NTE_BAD_KEYSET));
        if (opened)
            CryptReleaseContext(prov, 0);
    }
}

// The certificate read through KP_CERTIFICATE must equal the DER of sm2signer.pem. A size query on
// CryptSignHash must report 64 octets before anything is signed.
TEST_F(Sm2TokenTest, SignsEWithTheVendorMechanismInTheLayerByteOrder) {
    RegisterToken(module, L"Second Key", kSm2Mechanism);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"b2", kToken, PROV_RSA_FULL, 0)) << std::hex << GetLastError();
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    DWORD size = 0;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0));
    EXPECT_EQ(der, crypttest::LoadDer("sm2signer.pem"));
    CryptDestroyKey(key);
    HCRYPTHASH h = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SM3, 0, 0, &h));
    DWORD len = 0;
    ASSERT_TRUE(CryptSignHash(h, AT_SIGNATURE, nullptr, 0, nullptr, &len));
    EXPECT_EQ(len, 64u);
    CryptDestroyHash(h);
    CryptReleaseContext(prov, 0);

    // Each signature is over e as given; a wrong PIN first does not spoil
    // the right one after it.
    std::vector<BYTE> sig;
    EXPECT_EQ(SignE(L"b2", "000000", Sm3("e value"), &sig), SCARD_W_WRONG_CHV);
    for (const char* data : {"e value", "another e"}) {
        std::vector<BYTE> e = Sm3(data);
        ASSERT_EQ(SignE(L"b2", kUserPin, e, &sig), S_OK) << data;
        // Each signature must verify over its own e and fail over a different SM3 value, so a
        // signature over anything but e is caught.
        EXPECT_TRUE(crypttest::VerifiesSm2(sig, e, "sm2signer.pem")) << data;
        EXPECT_FALSE(crypttest::VerifiesSm2(sig, Sm3("other"), "sm2signer.pem")) << data;
    }
}

// Each case changes one thing from the working setup: no SM2 Mechanism value, a number the token
// lacks, the standard ECDSA number, a wrong PIN, or the P-256 intermediate's certificate and key
// on the token. Mechanism problems give NTE_BAD_ALGID; only the key mismatch gives NTE_BAD_KEY.
TEST_F(Sm2TokenTest, RefusesSm2WithoutAUsableMechanism) {
    struct Case {
        const char* what;
        std::optional<DWORD> mechanism;
        const char* pin;
        const char* pair;  // certificate and key of the test PKI on the token
        HRESULT expected;
    } cases[] = {
        {"no mechanism", std::nullopt, kUserPin, "sm2signer", NTE_BAD_ALGID},
        {"mechanism the token lacks", 0x80000001, kUserPin, "sm2signer", NTE_BAD_ALGID},
        {"standard mechanism number", 0x1041 /* CKM_ECDSA */, kUserPin, "sm2signer", NTE_BAD_ALGID},
        {"wrong PIN", kSm2Mechanism, "000000", "sm2signer", SCARD_W_WRONG_CHV},
        // An EC key on another curve is no SM2 key, whatever the token says.
        {"P-256 certificate", kSm2Mechanism, kUserPin, "inter", NTE_BAD_KEY},
    };
    for (const Case& c : cases) {
        std::string base = crypttest::Pki() + "/" + c.pair;
        // These replace the fixture's certificate and key variables for this case. No label is
        // registered, so the first token and its container a1 are used.
        ScopedEnv pairCert{"VPDF_FAKE_P11_CERT", (base + ".pem").c_str()};
        ScopedEnv pairKey{"VPDF_FAKE_P11_KEY", (base + ".key").c_str()};
        RegisterToken(module, std::nullopt, c.mechanism);
        std::vector<BYTE> sig;
        EXPECT_EQ(SignE(L"a1", c.pin, Sm3("e"), &sig), c.expected) << c.what;
    }
}

// Two SoftHSM tokens with different labels in a store of this test's own.
TEST(SoftHsmTokenLabel, LabelPicksTheToken) {
    // This test is not a RegistryTest, so it sets the same two variables itself: a throwaway
    // registry and no system roots.
    crypttest::TempDir registry;
    ScopedEnv reg{"VPDF_REGISTRY", registry.path.c_str()};
    ScopedEnv roots{"VPDF_SYSTEM_ROOTS", "0"};
    crypttest::AddToSystemStoreFile(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", CodePki() + "/root.pem");
    crypttest::TempDir store;
    std::filesystem::create_directories(store.path + "/tokens");
    // The configuration points SoftHSM at a token directory inside this test's own store.
    std::ofstream(store.path + "/softhsm2.conf") << "directories.tokendir = " << store.path << "/tokens\n"
                                                 << "objectstore.backend = file\nlog.level = ERROR\n";
    ScopedEnv conf{"SOFTHSM2_CONF", (store.path + "/softhsm2.conf").c_str()};
    std::string cert = store.path + "/c.der";
    // signer.pem is converted to DER once and then written as a certificate object onto both
    // tokens.
    ASSERT_EQ(p11test::Run("openssl x509 -in '" + crypttest::Pki() + "/signer.pem' -outform DER -out '" + cert + "'"), 0);
    for (const char* t : {"left 5a0a", "right 5a0b"}) {
        // Each entry is split at its space into a label and an object id, so "left 5a0a" gives
        // label left and id 5a0a.
        std::string label(t, strchr(t, ' ')), id(strchr(t, ' ') + 1);
        // The command initialises a token in a free slot with that label and the two PINs, then
        // logs in by label and stores the certificate under the id. The && chain stops at the
        // first failing command.
        ASSERT_EQ(p11test::Run("softhsm2-util --init-token --free --label " + label + " --so-pin " + kSoPin + " --pin " +
                      kUserPin + " >/dev/null 2>&1 && pkcs11-tool --module " + kSoftHsmModule + " --token-label " +
                      label + " -l --pin " + kUserPin + " --write-object '" + cert + "' --type cert --id " + id +
                      " >/dev/null 2>&1"),
                  0)
            << label;
    }
    std::string module = ModuleCopy(store.path, "libhsm.so");
    struct Case {
        const wchar_t* label;
        HRESULT expected;
        const char* container;
    } cases[] = {{L"left", S_OK, "5a0a"}, {L"right", S_OK, "5a0b"}, {L"middle", SCARD_E_NO_SMARTCARD, nullptr}};
    for (const Case& c : cases) {
        // No SM2 mechanism is registered, since listing containers does not need one.
        RegisterToken(module, std::wstring(c.label), std::nullopt);
        std::vector<std::string> names;
        EXPECT_EQ(Containers(&names), c.expected) << std::string(c.label, c.label + wcslen(c.label));
        if (c.container) {
            EXPECT_EQ(names, std::vector<std::string>{c.container});
        }
    }
}
