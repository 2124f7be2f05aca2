// Internals shared by the signing units.
#pragma once

#include "seal/pdf-sign.h"

// Raises msg with a typed code; the entry points turn the code into the
// thread's last error.
[[noreturn]] void vp_sign_throw(fz_context* ctx, pdf_sign_error code, int detail, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The signer handed to MuPDF's writer: a pdf_pkcs7_signer whose
// create_digest digests the byte ranges by SubFilter and calls the callback.
pdf_pkcs7_signer* vp_new_sig_signer(fz_context* ctx,
                                    int subfilter_id,
                                    int digest_nid,
                                    const unsigned char* z_value,
                                    sig_sign_callback callback,
                                    void* callback_arg);

// The OpenSSL digest the signer feeds for a SubFilter, null when none.
const void* vp_sign_digest_for(int subfilter_id, int digest_nid);
