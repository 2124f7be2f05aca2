// What the certificate-utility tests share: a throwaway registry and key
// store with the software key provider registered, the test PKI made once
// per run, and certificates put into MY or into provider containers.
#pragma once

#include "../crypt/crypt_test_support.h"
#include "test_env.h"

#include "crypt/wincrypt.h"
#include "signlib/CertificateUtility.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace certtest {

constexpr const wchar_t* kSoftProvider = L"VelloranPDF Software Key Provider";

// The test PKI (tests/fixtures/pki/make_test_pki.sh), made once per run.
inline const std::string& Pki() {
    static const TempDir folder("vpdf-cert");
    static std::string dir;
    if (dir.empty()) {
        dir = folder.Os("pki");
        std::string script =
            (std::filesystem::path(__FILE__).parent_path() / "../fixtures/pki/make_test_pki.sh").string();
        EXPECT_EQ(system(("bash '" + script + "' '" + dir + "' >/dev/null 2>&1").c_str()), 0);
    }
    return dir;
}

inline std::vector<BYTE> Der(const std::string& pemName) {
    FILE* f = fopen((Pki() + "/" + pemName).c_str(), "r");
    if (!f)
        return {};
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    unsigned char* der = nullptr;
    int n = x ? i2d_X509(x, &der) : 0;
    std::vector<BYTE> v(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_free(x);
    return v;
}

inline PCCERT_CONTEXT Context(const std::string& pemName) {
    std::vector<BYTE> der = Der(pemName);
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
}

using crypttest::RegisterProvider;

// Puts the PKI's key and certificate into a software container.
inline void ToContainer(const wchar_t* container, const std::string& name, const char* pin = "123456") {
    std::string key = ReadFile(Pki() + "/" + name + ".key");
    std::vector<BYTE> cert = Der(name + ".pem");
    ASSERT_EQ(CryptSoftKeyImport(container, AT_SIGNATURE, reinterpret_cast<const BYTE*>(key.data()), (DWORD)key.size(),
                                 cert.data(), (DWORD)cert.size(), pin),
              S_OK)
        << name;
}

// Adds the certificate to the user's MY store, with the key property naming
// the container when one is given.
inline void ToMy(const std::string& name, const wchar_t* container = nullptr, const wchar_t* provider = kSoftProvider) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(s, nullptr);
    std::vector<BYTE> der = Der(name + ".pem");
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                 CERT_STORE_ADD_NEW, &added));
    if (container) {
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<LPWSTR>(container);
        info.pwszProvName = const_cast<LPWSTR>(provider);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_SIGNATURE;
        EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }
    CertFreeCertificateContext(added);
    CertCloseStore(s, 0);
}

class CertWorld : public ::testing::Test {
  protected:
    TempDir tmp{"vpdf-cert"};
    std::string dir = tmp.Path();
    ScopedEnv registry{"VPDF_REGISTRY", dir.c_str()};
    ScopedEnv keystore{"VPDF_KEYSTORE", (dir + "/keys").c_str()};
    ScopedEnv roots{"VPDF_SYSTEM_ROOTS", "0"};
    void SetUp() override { RegisterProvider(kSoftProvider); }
};

inline std::wstring Text(WCHAR* owned) {
    std::wstring s = owned ? owned : L"";
    delete[] owned;
    return s;
}

}  // namespace certtest
