// Between OpenSSL certificates and CryptoAPI contexts: one X509 as a
// certificate context, and a certificate stack as an in-memory store. Used
// by the HTTPS server check and the certificate utilities.
#pragma once

#include "crypt/wincrypt.h"

#include <openssl/x509.h>

// Receives the progress lines of X509StackToCertStore ("Server supplied
// cert[i] subject=[...]", "Ignore the self signed certificate.").
typedef void (*PFN_CERT_CONV_LOG)(const char* line, void* context);

// A new context (the caller frees it) from the certificate's DER form.
// 0x8007054F when the certificate has no DER form; otherwise the last error
// of CertCreateCertificateContext as a result code.
HRESULT X509ToCertContext(X509* cert, PCCERT_CONTEXT* ctx);
// A new memory store (the caller closes it) with every certificate of the
// stack that is not self-issued, each added once. On failure nothing is
// returned and the result is the failing step's code.
HRESULT X509StackToCertStore(STACK_OF(X509) * certs,
                             HCERTSTORE* store,
                             PFN_CERT_CONV_LOG log = nullptr,
                             void* logContext = nullptr);
