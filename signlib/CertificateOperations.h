// Certificate routines of the signing libraries: reading a certificate given
// as PEM or DER, and the key-usage check of the SKF signing functions.
// Results are NORV_OK or a failure code; every step is traced (source
// "CertificateOperations").
#pragma once

#include "signlib/ErrorCodes.h"

#include <openssl/x509.h>

#include <cstdint>

// A certificate object from PEM ("CERTIFICATE" block) or, when that fails,
// from the same octets as DER; -1 when neither works. The caller frees it
// with X509_free.
HRESULT ConvertCertDataToX509(const unsigned char* pbyCert, uint32_t nCertLength, X509** ppX509Cert);

// NORV_OK when the certificate has a key usage extension with
// digitalSignature set; NORV_E_INVALID_KEY_USAGE without the extension or the
// bit (other bits, non-repudiation among them, play no part); -1 when
// OpenSSL cannot read the certificate's extensions.
HRESULT CheckX509KeyUsage(X509* pX509Cert);

// ConvertCertDataToX509 and CheckX509KeyUsage in one call.
HRESULT CheckCertKeyUsage(const unsigned char* pbyCert, uint32_t nCertLength);
