// Seal signatures: any bytes either fail to decode with the known text or
// decode into a structure whose getters, time readers, list checks and full
// verification (without trust anchors, over fixed document bytes) run
// within what was given.
#include "seal/pdf-verify.h"

#include <cstddef>
#include <cstdint>

namespace {

const unsigned char kDocument[] = "%PDF-1.7 signed bytes of a document";

void Exercise(fz_context* ctx, SES_Signature* s) {
    SES_Signature_get_signing_time(s);
    int nid = 0;
    SES_Signature_get_data_hash(s, &nid);
    SES_Signature_get_signature_alg(s, nullptr);
    SES_Signature_get_timestamp_token(s);
    SESeal_check_signer_cert(ctx, s->seal, SES_Signature_get_signer_cert_data(s));
    SESeal_check_validity(s->seal, 1700000000);
    SESeal_get_maker_x509(s->seal);
    BIO* b = BIO_new_mem_buf(kDocument, sizeof(kDocument));
    fz_try(ctx) {
        SES_Signature_verify(ctx, s, nullptr, b);
    }
    fz_catch(ctx) {
    }
    BIO_free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fz_context* ctx = [] {
        fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_set_warning_callback(c, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(c, [](void*, const char*) {}, nullptr);
        seal_util_init();
        return c;
    }();
    SES_Signature* s = nullptr;
    fz_var(s);
    fz_try(ctx) {
        s = SES_Signature_decode(ctx, data, size);
    }
    fz_catch(ctx) {
        s = nullptr;
    }
    if (s) {
        Exercise(ctx, s);
        SES_Signature_free(ctx, s);
    }
    return 0;
}
