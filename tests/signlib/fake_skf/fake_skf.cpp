// A stand-in SKF module for the tests of the SKF signing functions: one
// device whose application takes the PIN "1234" and whose container signs
// with the keys the test hands over (FakeSkf_SetKeys). It counts every call
// so tests can see what reached the device.
#include "fake_skf_state.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>

// Exports C functions with SKF names that all work on file-scope state. FakeSkf_SetKeys installs
// the signing keys. SKF_VerifyPIN sets the logged-in flag that both signing calls need, and
// SKF_ClearSecureState clears it again. Every SKF entry point adds one to its own counter in
// g_state, which tests read through FakeSkf_State. The three close calls return whatever failClose
// holds, so a test can make teardown fail. Handle arguments are ignored, so any pointer can be
// passed as the device, application or container.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Namespace-scope storage is zero-initialised, so every counter starts at 0 and nobody is logged
// in until SKF_VerifyPIN succeeds.
FakeSkfState g_state;
// Each key holds a reference owned by this module; both stay null until FakeSkf_SetKeys is called.
EVP_PKEY* g_rsa;
EVP_PKEY* g_sm2;

constexpr uint32_t SAR_FAIL = 0x0A000001;
constexpr uint32_t SAR_PIN_INCORRECT = 0x0A000024;
constexpr uint32_t SAR_USER_NOT_LOGGED_IN = 0x0A00002D;

}  // namespace

EXPORT FakeSkfState* FakeSkf_State() {
    return &g_state;
}

// Drops the previous keys and takes a reference of its own to each new one, so the caller may free
// its pointers afterwards; passing null clears that key, and signing with it then returns
// SAR_FAIL.
EXPORT void FakeSkf_SetKeys(EVP_PKEY* rsa, EVP_PKEY* sm2) {
    EVP_PKEY_free(g_rsa);
    EVP_PKEY_free(g_sm2);
    g_rsa = rsa;
    g_sm2 = sm2;
    if (rsa)
        EVP_PKEY_up_ref(rsa);
    if (sm2)
        EVP_PKEY_up_ref(sm2);
}

EXPORT uint32_t SKF_VerifyPIN(void*, uint32_t type, const char* pin, uint32_t* retry) {
    g_state.verifyPin++;
    // Only type 1 with the exact text "1234" logs in; any other input reports 2 retries every time
    // and leaves loggedIn as it was.
    if (type != 1 || !pin || strcmp(pin, "1234") != 0) {
        if (retry)
            *retry = 2;
        return SAR_PIN_INCORRECT;
    }
    g_state.loggedIn = 1;
    return 0;
}

EXPORT uint32_t SKF_ClearSecureState(void*) {
    g_state.clearSecureState++;
    g_state.loggedIn = 0;
    return 0;
}

// Called with a null sig it only reports the signature size, for example 256 for a 2048-bit key;
// with a buffer smaller than that it fails before signing.
EXPORT uint32_t SKF_RSASignData(void*, const unsigned char* data, uint32_t len, unsigned char* sig, uint32_t* sigLen) {
    g_state.rsaSign++;
    if (!g_state.loggedIn)
        return SAR_USER_NOT_LOGGED_IN;
    if (!g_rsa || !sigLen)
        return SAR_FAIL;
    uint32_t size = (uint32_t)EVP_PKEY_get_size(g_rsa);
    if (!sig) {
        *sigLen = size;
        return 0;
    }
    if (*sigLen < size)
        return SAR_FAIL;
    // The data is the DigestInfo: PKCS#1 type 1 padding around it as it is.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(g_rsa, nullptr);
    // n starts as the caller's buffer capacity, and EVP_PKEY_sign replaces it with the length it
    // actually wrote, which is then reported back through sigLen.
    size_t n = *sigLen;
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_sign(ctx, sig, &n, data, len) == 1;
    EVP_PKEY_CTX_free(ctx);
    *sigLen = (uint32_t)n;
    return ok ? 0 : SAR_FAIL;
}

struct EccSignatureBlob {
    unsigned char r[64];
    unsigned char s[64];
};

EXPORT uint32_t SKF_ECCSignData(void*, const unsigned char* data, uint32_t len, EccSignatureBlob* blob) {
    g_state.eccSign++;
    if (!g_state.loggedIn)
        return SAR_USER_NOT_LOGGED_IN;
    if (!g_sm2 || !blob)
        return SAR_FAIL;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(g_sm2, nullptr);
    unsigned char der[128];
    size_t n = sizeof der;
    // The signature comes out as a DER sequence of r and s, which is parsed below into the
    // fixed-width blob.
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der, &n, data, len) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return SAR_FAIL;
    const unsigned char* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, (long)n);
    if (!sig)
        return SAR_FAIL;
    // Each 64-byte field gets its 32-byte value right-aligned in its second half with the first
    // half zeroed, and BN_bn2binpad also left-pads a shorter number, so a 31-byte r still fills 32
    // bytes.
    memset(blob, 0, sizeof *blob);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), blob->r + 32, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), blob->s + 32, 32);
    ECDSA_SIG_free(sig);
    return 0;
}

// Returns 0 unless a test has set failClose, which the application and device closes also return.
EXPORT uint32_t SKF_CloseContainer(void*) {
    g_state.closeContainer++;
    return g_state.failClose;
}

EXPORT uint32_t SKF_CloseApplication(void*) {
    g_state.closeApplication++;
    return g_state.failClose;
}

EXPORT uint32_t SKF_DisConnectDev(void*) {
    g_state.disconnect++;
    return g_state.failClose;
}
