// PKCS#7 signatures and timestamp tokens: any bytes decode or not, and every
// verification path (attached, detached over fixed data, as a timestamp
// token or reply over fixed data, with the SM2 R||S retry) ends in a status
// without reading outside what was given.
#include "seal/pdf-verify.h"

#include <cstddef>
#include <cstdint>

namespace {

const unsigned char kData[] = "data signed or stamped by the input";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fz_context* ctx = [] {
        fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_set_warning_callback(c, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(c, [](void*, const char*) {}, nullptr);
        seal_util_init();
        return c;
    }();
    if (size > (1 << 20)) {
        return 0;
    }
    int sm = 0;
    PKCS7* p7 = vp_d2i_pkcs7(data, (long)size, &sm);
    if (p7) {
        const ASN1_OCTET_STRING* value = nullptr;
        const ASN1_STRING* token = nullptr;
        X509* signer = nullptr;
        PKCS7_verify_signature(&value, &token, p7, nullptr, &signer);
        X509_free(signer);
        signer = nullptr;
        BIO* b = BIO_new_mem_buf(kData, sizeof(kData));
        PKCS7_verify_signature(&value, &token, p7, b, &signer);
        BIO_free(b);
        char* name = x509_subject_display_name(signer);
        free(name);
        X509_free(signer);
        PKCS7_free(p7);
    }
    // The same bytes as a timestamp token over fixed data and over a DER
    // SM2 signature value (the length that takes the R||S retry).
    static const unsigned char kSm2Value[70] = {
        0x30, 0x44, 0x02, 0x20, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0x02, 0x20, 0x22};
    for (int pass = 0; pass < 2; pass++) {
        X509* tsa = nullptr;
        int64_t when = 0;
        fz_try(ctx) {
            if (pass == 0) {
                Timestamp_check_token_data(ctx, data, size, kData, sizeof(kData), nullptr, &tsa, &when);
            } else {
                Timestamp_check_token_data(ctx, data, size, kSm2Value, sizeof(kSm2Value), nullptr, &tsa, &when);
            }
        }
        fz_catch(ctx) {
        }
        X509_free(tsa);
    }
    return 0;
}
