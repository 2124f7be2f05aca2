// Certificate parsing and the key-usage check.
#include "signlib/CertificateOperations.h"

#include "signlib/TraceLines.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

namespace {

const char kTraceSource[] = "CertificateOperations";

// The deleter frees the memory BIO whenever the Bio pointer is reset or goes out of scope.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

// PEM is tried first, then DER. Lengths above INT_MAX are refused because BIO_new_mem_buf takes an
// int. The caller frees the result with X509_free.
HRESULT ConvertCertDataToX509(const unsigned char* pbyCert, uint32_t nCertLength, X509** ppX509Cert) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pbyCert || 0 == nCertLength || INT_MAX < nCertLength || NULL == ppX509Cert,
                    "Check parameter", -1);

    Bio pBio(BIO_new_mem_buf(pbyCert, (int)nCertLength));
    NORV_CHECK_STEP_OPENSSL(NULL == pBio, "BIO_new_mem_buf", -1);
    // A DER certificate fails the PEM attempt with "no start line"; that
    // error must not become the text of a later step's Failed line.
    ERR_set_mark();
    X509* pX509Cert = PEM_read_bio_X509(pBio.get(), NULL, NULL, NULL);
    ERR_pop_to_mark();
    if (NULL == pX509Cert) {
        // The PEM attempt has moved the read position, so a fresh BIO is made for the DER attempt.
        pBio.reset(BIO_new_mem_buf(pbyCert, (int)nCertLength));
        NORV_CHECK_STEP_OPENSSL(NULL == pBio, "BIO_new_mem_buf", -1);
        pX509Cert = d2i_X509_bio(pBio.get(), NULL);
        NORV_CHECK_STEP_OPENSSL(NULL == pX509Cert, "d2i_X509_bio", -1);
    } else {
        NORV_TRACE_OK("PEM_read_bio_X509");
    }
    *ppX509Cert = pX509Cert;
    return NORV_OK;
}

HRESULT CheckX509KeyUsage(X509* pX509Cert) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pX509Cert, "Check parameter", -1);
    // Purpose -1 checks no purpose and only fills the cached extension data that
    // X509_get_extension_flags and X509_get_key_usage read.
    int nResult = X509_check_purpose(pX509Cert, -1, 0);
    NORV_CHECK_STEP_OPENSSL(1 != nResult, "X509_check_purpose fill data", -1);

    uint32_t uExtensionFlag = X509_get_extension_flags(pX509Cert);
    // A missing key-usage extension and a key usage without digitalSignature both give
    // NORV_E_INVALID_KEY_USAGE.
    NORV_CHECK_STEP(!(uExtensionFlag & EXFLAG_KUSAGE), "Check x509 key usage extension", NORV_E_INVALID_KEY_USAGE);
    nResult = (X509_get_key_usage(pX509Cert) & KU_DIGITAL_SIGNATURE) ? 1 : 0;
    NORV_CHECK_STEP(0 == nResult, "Check x509 key usage", NORV_E_INVALID_KEY_USAGE);
    return NORV_OK;
}

HRESULT CheckCertKeyUsage(const unsigned char* pbyCert, uint32_t nCertLength) {
    X509* pX509Cert = NULL;
    HRESULT nResult = ConvertCertDataToX509(pbyCert, nCertLength, &pX509Cert);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConvertCertDataToX509", nResult);
    nResult = CheckX509KeyUsage(pX509Cert);
    // The certificate is freed before the result is checked, so it is released on both outcomes.
    X509_free(pX509Cert);
    NORV_CHECK_STEP(NORV_OK != nResult, "CheckX509KeyUsage", nResult);
    return NORV_OK;
}
