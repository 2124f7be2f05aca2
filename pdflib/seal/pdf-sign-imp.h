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

// Lets the signer read the signed bytes from the file at path, once the
// writer has given the field (the signature's field or widget) its final
// ByteRange; without it, or when that ByteRange does not fit the file, the
// signer reads the writer's range stream. Raises MuPDF errors.
void vp_sig_signer_read_file(fz_context* ctx, pdf_pkcs7_signer* signer, const char* path, pdf_obj* field);

// Output appending to (seeking in, truncating) the existing file at path,
// written in large blocks; read back through vp_open_block_file's kind of
// stream. Raises MuPDF errors.
fz_output* vp_new_append_output(fz_context* ctx, const char* path);

// The OpenSSL digest the signer feeds for a SubFilter, null when none.
const void* vp_sign_digest_for(int subfilter_id, int digest_nid);
