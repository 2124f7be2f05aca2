// What the certificate-layer tests share: a throwaway registry, the test PKI
// made once per run by tests/fixtures/pki/make_test_pki.sh, and DER loading.
#pragma once

#include "test_env.h"
#include "crypt/wincrypt.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace crypttest {

using ::TempDir;

// Each test gets empty hives and no distribution roots.
class RegistryTest : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv registry{"VPDF_REGISTRY", dir.path.c_str()};
    ScopedEnv roots{"VPDF_SYSTEM_ROOTS", "0"};
};

inline std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// The PKI directory, made on first use and kept for the whole run.
inline const std::string& Pki() {
    static TempDir dir;
    static bool made = false;
    if (!made) {
        std::string script =
            (std::filesystem::path(__FILE__).parent_path() / "../fixtures/pki/make_test_pki.sh").string();
        int rc = system(("bash '" + script + "' '" + dir.path + "/pki' >/dev/null 2>&1").c_str());
        EXPECT_EQ(rc, 0) << "make_test_pki.sh failed";
        made = true;
    }
    static std::string path = dir.path + "/pki";
    return path;
}

inline std::vector<BYTE> DerOf(X509* x) {
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    std::vector<BYTE> v(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return v;
}

inline X509* LoadX509(const std::string& name) {
    std::string file = Pki() + "/" + name;
    FILE* f = fopen(file.c_str(), "r");
    if (!f)
        return nullptr;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x;
}

// Whether layerSig, an SM2 signature as the key providers give it (r and s
// as two reversed 32-byte halves), is the signature of e by the key of the
// PKI certificate certName.
inline bool VerifiesSm2(const std::vector<BYTE>& layerSig, const std::vector<BYTE>& e, const std::string& certName) {
    if (layerSig.size() != 64)
        return false;
    std::vector<BYTE> sig = layerSig;
    std::reverse(sig.begin(), sig.begin() + 32);
    std::reverse(sig.begin() + 32, sig.end());
    ECDSA_SIG* es = ECDSA_SIG_new();
    ECDSA_SIG_set0(es, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLen = i2d_ECDSA_SIG(es, &der);
    ECDSA_SIG_free(es);
    X509* x = LoadX509(certName);
    EVP_PKEY_CTX* ctx = x ? EVP_PKEY_CTX_new_from_pkey(nullptr, X509_get0_pubkey(x), nullptr) : nullptr;
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_verify(ctx, der, (size_t)derLen, e.data(), e.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    X509_free(x);
    OPENSSL_free(der);
    return ok;
}

inline std::vector<BYTE> LoadDer(const std::string& name) {
    X509* x = LoadX509(name);
    std::vector<BYTE> v = x ? DerOf(x) : std::vector<BYTE>{};
    X509_free(x);
    return v;
}

inline PCCERT_CONTEXT Context(const std::vector<BYTE>& der) {
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
}
inline PCCERT_CONTEXT Context(const std::string& pemName) {
    return Context(LoadDer(pemName));
}

// Adds a PEM certificate of the PKI to a system store.
inline void AddToSystemStore(DWORD location, const wchar_t* store, const std::string& pemName) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, store);
    ASSERT_NE(s, nullptr) << GetLastError();
    std::vector<BYTE> der = LoadDer(pemName);
    ASSERT_FALSE(der.empty()) << pemName;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                 CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(s, 0);
}

// Adds a PEM certificate file to a system store (kept when already there).
inline void AddToSystemStoreFile(DWORD location, const wchar_t* store, const std::string& pemPath) {
    FILE* f = fopen(pemPath.c_str(), "r");
    ASSERT_NE(f, nullptr) << pemPath;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(x, nullptr) << pemPath;
    std::vector<BYTE> der = DerOf(x);
    X509_free(x);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, store);
    ASSERT_NE(s, nullptr) << GetLastError();
    EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                 CERT_STORE_ADD_USE_EXISTING, nullptr));
    CertCloseStore(s, 0);
}

// Registers a key provider under the machine's provider list.
inline void RegisterProvider(const wchar_t* name, const wchar_t* image = L"builtin:soft") {
    std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + name;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD type = PROV_RSA_FULL;
    RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
    RegSetValueExW(key, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image),
                   (DWORD)((wcslen(image) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

}  // namespace crypttest
