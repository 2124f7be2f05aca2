// The SKF signing functions against a stand-in SKF module (a shared library
// built with the tests): RSA and SM2 signatures that OpenSSL verifies, a
// fresh PIN verification for every signature, the checks made before any
// PIN reaches the device, and the reference-counted release chain.
#include "signlib/DataSigning.h"
#include "signlib/SKFSign.h"
#include "fake_skf/fake_skf_state.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// Allocates with calloc so every field starts zeroed, including the ones SetUp and the tests never
// set, such as the login state.
template <typename T>
T* Zeroed() {
    return (T*)calloc(1, sizeof(T));
}

// Builds a device, application and container chain by hand on a module loaded through
// SkLoadModule, with one reference at each level, so the tests can sign and release without
// enumerating real devices.
class SkfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Our own reference keeps the module (and its counters) loaded
        // while the code under test loads and unloads it.
        library = dlopen(VPDF_FAKE_SKF, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // The module's counters are zeroed so each test sees only the calls it makes itself.
        state = ((FakeSkfState * (*)()) dlsym(library, "FakeSkf_State"))();
        memset(state, 0, sizeof *state);
        // The fake module is given the same keys the tests verify with, so its signatures can be
        // checked by OpenSSL.
        rsaKey = testkeys::NewRsaKey();
        sm2Key = testkeys::NewSm2Key();
        ((void (*)(EVP_PKEY*, EVP_PKEY*))dlsym(library, "FakeSkf_SetKeys"))(rsaKey.get(), sm2Key.get());

        SkModule* module = nullptr;
        // Loads the same path the fixture already holds open, so the counters read through state
        // belong to the module the code under test uses.
        ASSERT_EQ(SkLoadModule(VPDF_FAKE_SKF, &module), 0);
        device = Zeroed<SkDevice>();
        device->pstSKFModule = module;
        device->pszDevName = strdup("dev");
        // A count of one at each level means the last release of a certificate on this container
        // closes the whole chain.
        device->nRefCount = 1;
        app = Zeroed<SkApplication>();
        app->pstDevice = device;
        app->pszAppName = strdup("app");
        app->nRefCount = 1;
        container = Zeroed<SkContainer>();
        container->pstApplication = app;
        container->pszContainerName = strdup("con");
        container->nRefCount = 1;
    }
    void TearDown() override {
        ((void (*)(EVP_PKEY*, EVP_PKEY*))dlsym(library, "FakeSkf_SetKeys"))(nullptr, nullptr);
        dlclose(library);
    }
    // Copies the certificate DER into a malloc'd buffer and links it to the shared container
    // without raising the container's count; tests that share it set the count themselves.
    SkCertificate* Certificate(X509* x) {
        auto* cert = Zeroed<SkCertificate>();
        testkeys::Bytes der = testkeys::CertDer(x);
        cert->pbyCert = (BYTE*)malloc(der.size());
        memcpy(cert->pbyCert, der.data(), der.size());
        cert->nCertLength = (uint32_t)der.size();
        cert->pstContainer = container;
        return cert;
    }
    void* library = nullptr;
    FakeSkfState* state = nullptr;
    testkeys::Key rsaKey, sm2Key;
    SkDevice* device = nullptr;
    SkApplication* app = nullptr;
    SkContainer* container = nullptr;
};

TEST_F(SkfTest, RsaSignaturesVerifyAndEachOneVerifiesThePin) {
    testkeys::Cert x = testkeys::NewSelfSignedCert(rsaKey.get(), "SKF RSA");
    SkCertificate* cert = Certificate(x.get());
    const char* message = "document bytes";
    // Two rounds show that the counters grow by one per signature: each signing verifies the PIN
    // again and clears the secure state, leaving the application logged out.
    for (int round = 1; round <= 2; round++) {
        BYTE* signature = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(
            SkSignPKCS1_RSA("1234", &signature, cert, (const BYTE*)message, (uint32_t)strlen(message), 672, &length),
            0);
        EXPECT_EQ(length, 256u);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, rsaKey.get());
        EXPECT_EQ(EVP_DigestVerify(md, signature, length, (const BYTE*)message, strlen(message)), 1);
        EVP_MD_CTX_free(md);
        delete[] signature;
        EXPECT_EQ(state->verifyPin, round);
        EXPECT_EQ(state->clearSecureState, round);
        EXPECT_EQ(app->nLoginState, 0);
    }
    SkReleaseCertificate(&cert);
}

TEST_F(SkfTest, Sm2SignatureOverTheZDigestVerifies) {
    testkeys::Cert x = testkeys::NewSelfSignedCert(sm2Key.get(), "SKF SM2");
    SkCertificate* cert = Certificate(x.get());
    const char* message = "document bytes";
    BYTE* signature = nullptr;
    uint32_t length = 0;
    // The SM2 call takes the message first and the PIN fourth, unlike the RSA call.
    ASSERT_EQ(SkSignPKCS1_SM2((const BYTE*)message, &signature, cert, "1234", (uint32_t)strlen(message), &length), 0);
    // The device returns r and s as two raw 32-byte halves.
    ASSERT_EQ(length, 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The halves are read as big-endian numbers and wrapped as a DER ECDSA_SIG, the form OpenSSL's
    // verifier takes.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature, 32, nullptr), BN_bin2bn(signature + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, sm2Key.get(), nullptr);
    // The verifier needs the same 16-byte user ID as the signer, or its Z, and so the digest,
    // differs.
    EVP_PKEY_CTX_set1_id(pctx, kSM2DefaultUserId, 16);
    EXPECT_EQ(EVP_DigestVerify(md, der, (size_t)derLength, (const BYTE*)message, strlen(message)), 1);
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    delete[] signature;
    EXPECT_EQ(app->nLoginState, 0);
    SkReleaseCertificate(&cert);
}

TEST_F(SkfTest, RefusalsComeBeforeThePinReachesTheDevice) {
    testkeys::Cert x = testkeys::NewSelfSignedCert(rsaKey.get(), "SKF RSA");
    SkCertificate* cert = Certificate(x.get());
    // The digest's content does not matter here; only its size and the digest number decide the
    // refusals.
    BYTE digest[64] = {};
    BYTE* signature = nullptr;
    uint32_t length = 0;
    struct {
        const char* name;
        int nid;
        uint32_t size;
    } wrong[] = {{"SHA-256 with 20 bytes", 672, 20}, {"MD5 with 20 bytes", 4, 20}, {"SHA-1 with 32", 64, 32},
                 {"SHA-384 with 64", 673, 64},       {"SHA-512 with 48", 674, 48}, {"SM3 number", 922, 32}};
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(SkSignHash_RSA(digest, &signature, cert, "1234", w.size, w.nid, &length), 87);
    }
    // Zero counts show that every mismatch was refused before any PIN or signing call reached the
    // device.
    EXPECT_EQ(state->verifyPin, 0);
    EXPECT_EQ(state->rsaSign, 0);

    // A wrong PIN: the device's code (rv & 0x0F0000FF) | 0xA0000000; nothing signed.
    EXPECT_EQ((uint32_t)SkSignHash_RSA(digest, &signature, cert, "9999", 32, 672, &length), 0xAA000024u);
    // The wrong PIN is the one PIN call counted in this test, which is why verifyPin is 1 at the
    // end.
    EXPECT_EQ(state->rsaSign, 0);

    // A broken object chain.
    SkCertificate broken{};
    // A zeroed certificate has no container, and a null certificate has nothing at all; both are
    // refused with 87.
    EXPECT_EQ(SkSignHash_RSA(digest, &signature, &broken, "1234", 32, 672, &length), 87);
    EXPECT_EQ(SkSignHash_SM2(digest, &signature, nullptr, "1234", 32, &length), 87);

    // A module without the entry point.
    PFN_SKF_ECCSignData saved = device->pstSKFModule->pstEntryPoints->SKF_ECCSignData;
    // The entry point is restored right after the call, so the release at the end still works.
    device->pstSKFModule->pstEntryPoints->SKF_ECCSignData = nullptr;
    EXPECT_EQ(SkSignHash_SM2(digest, &signature, cert, "1234", 32, &length), NORV_E_SKF_ENTRY_POINT);
    device->pstSKFModule->pstEntryPoints->SKF_ECCSignData = saved;
    // Still one, so the broken chains and the missing entry point were refused before the PIN was
    // sent.
    EXPECT_EQ(state->verifyPin, 1);
    SkReleaseCertificate(&cert);
}

TEST_F(SkfTest, SharedContainerClosesAtItsLastReference) {
    testkeys::Cert x = testkeys::NewSelfSignedCert(rsaKey.get(), "SKF RSA");
    SkCertificate* first = Certificate(x.get());
    SkCertificate* second = Certificate(x.get());
    // Set by hand because Certificate does not count its link; login state 1 makes closing clear
    // the secure state.
    container->nRefCount = 2;
    app->nLoginState = 1;
    // The first release only drops the count and nulls the caller's pointer.
    EXPECT_EQ(SkReleaseCertificate(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(state->closeContainer, 0);
    EXPECT_EQ(container->nRefCount, 1);
    // The last release closes the container and application and disconnects the device, each
    // exactly once.
    EXPECT_EQ(SkReleaseCertificate(&second), 0);
    EXPECT_EQ(state->closeContainer, 1);
    EXPECT_EQ(state->clearSecureState, 1);  // logged in when closed
    EXPECT_EQ(state->closeApplication, 1);
    EXPECT_EQ(state->disconnect, 1);
}

TEST_F(SkfTest, FailedCloseKeepsTheObjects) {
    testkeys::Cert x = testkeys::NewSelfSignedCert(rsaKey.get(), "SKF RSA");
    SkCertificate* cert = Certificate(x.get());
    // Through the same mapping as the PIN error, (0x0A000001 & 0x0F0000FF) | 0xA0000000 gives
    // 0xAA000001.
    state->failClose = 0x0A000001;
    EXPECT_EQ((uint32_t)SkCloseApplication(container), 0xAA000001u);
    EXPECT_EQ(container->pstApplication, app);  // nothing freed
    EXPECT_EQ((uint32_t)SkDisconnectDevice(&app->pstDevice), 0xAA000001u);
    EXPECT_EQ(app->pstDevice, device);
    state->failClose = 0;
    EXPECT_EQ(SkReleaseCertificate(&cert), 0);
    // Two disconnects: the failed attempt above and the one during this release.
    EXPECT_EQ(state->disconnect, 2);
}

}  // namespace
