// Issuer, serial number and SM2 public key coordinates of a certificate.
#include "signlib/SMFileCertOperations.h"

#include "signlib/CertificateOperations.h"
#include "signlib/TraceLines.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <new>

namespace {

const char kTraceSource[] = "SMFileCertOperations";

// Deleters that free the parsed certificate and the coordinate numbers on every return.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// i2d output of an object in a new[] buffer.
template <typename T>
HRESULT EncodeToNewBuffer(const T* object,
                          int (*i2d)(const T*, unsigned char**),
                          unsigned char** ppbyOut,
                          uint32_t* pnOutLength) {
    // Two passes: a NULL output gives the length, then the object is written into a buffer of
    // exactly that size, and a second pass of another length fails. Failures return -1 untraced,
    // leaving the outputs untouched; the new[] buffer passes to the caller.
    int nLength = i2d(object, NULL);
    if (nLength <= 0) {
        return -1;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[nLength]);
    if (!buffer) {
        return -1;
    }
    // i2d moves the pointer past what it wrote, so it gets a copy and buffer keeps the start.
    unsigned char* p = buffer.get();
    if (i2d(object, &p) != nLength) {
        return -1;
    }
    *ppbyOut = buffer.release();
    *pnOutLength = (uint32_t)nLength;
    return NORV_OK;
}

// Gives EncodeToNewBuffer a function of exactly the pointer type it takes.
int EncodeName(const X509_NAME* name, unsigned char** out) {
    return i2d_X509_NAME(name, out);
}

int EncodeInteger(const ASN1_INTEGER* value, unsigned char** out) {
    return i2d_ASN1_INTEGER(value, out);
}

}  // namespace

// Returns the issuer Name as a new[] DER buffer owned by the caller; the parsed certificate is
// freed on every return.
HRESULT GetIssuerFromCert(const unsigned char* pbyCert,
                          uint32_t nCertLength,
                          unsigned char** ppbyIssuer,
                          uint32_t* pnIssuerLength) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pbyCert || NULL == ppbyIssuer || NULL == pnIssuerLength, "Check parameter", -1);
    X509* pRawCert = NULL;
    HRESULT nResult = ConvertCertDataToX509(pbyCert, nCertLength, &pRawCert);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConvertCertDataToX509", -1);
    X509Ptr pX509Cert(pRawCert);

    // A parsed Name keeps the octets it was read from, so the issuer comes
    // out exactly as the certificate carries it, however its issuer encoded it.
    const X509_NAME* pIssuer = X509_get_issuer_name(pX509Cert.get());
    NORV_CHECK_STEP_OPENSSL(NULL == pIssuer, "X509_get_issuer_name", -1);
    // The issuer is borrowed from the parsed certificate, so it must be encoded before pX509Cert
    // goes out of scope.
    nResult = EncodeToNewBuffer(pIssuer, EncodeName, ppbyIssuer, pnIssuerLength);
    NORV_CHECK_STEP_OPENSSL(NORV_OK != nResult, "i2d_X509_NAME", -1);
    return NORV_OK;
}

HRESULT GetSerialNumberFromCert(const unsigned char* pbyCert,
                                uint32_t nCertLength,
                                unsigned char** ppbySerial,
                                uint32_t* pnSerialLength) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pbyCert || NULL == ppbySerial || NULL == pnSerialLength, "Check parameter", -1);
    X509* pRawCert = NULL;
    HRESULT nResult = ConvertCertDataToX509(pbyCert, nCertLength, &pRawCert);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConvertCertDataToX509", -1);
    X509Ptr pX509Cert(pRawCert);

    // Borrowed from the certificate; the output is the whole DER INTEGER with tag and length, not
    // only the value bytes.
    const ASN1_INTEGER* pSerial = X509_get0_serialNumber(pX509Cert.get());
    NORV_CHECK_STEP_OPENSSL(NULL == pSerial, "X509_get0_serialNumber", -1);
    nResult = EncodeToNewBuffer(pSerial, EncodeInteger, ppbySerial, pnSerialLength);
    NORV_CHECK_STEP_OPENSSL(NORV_OK != nResult, "i2d_ASN1_INTEGER", -1);
    return NORV_OK;
}

// Writes the SM2 key's X and Y coordinates, each big-endian and left-padded with zeros to
// SM2_COORDINATE_SIZE bytes.
HRESULT GetPublicKeyXYFromSM2Cert(const unsigned char* pbyCert,
                                  uint32_t nCertLength,
                                  unsigned char pbyX[SM2_COORDINATE_SIZE],
                                  unsigned char pbyY[SM2_COORDINATE_SIZE]) {
    BeginOpensslSteps();
    // The output arrays are written only after both coordinates pass the size check.
    NORV_CHECK_STEP(NULL == pbyCert || NULL == pbyX || NULL == pbyY, "Check parameter", -1);
    X509* pRawCert = NULL;
    HRESULT nResult = ConvertCertDataToX509(pbyCert, nCertLength, &pRawCert);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConvertCertDataToX509", -1);
    X509Ptr pX509Cert(pRawCert);

    // The key is owned by the certificate and is not freed here.
    EVP_PKEY* pPublicKey = X509_get0_pubkey(pX509Cert.get());
    NORV_CHECK_STEP_OPENSSL(NULL == pPublicKey, "X509_get0_pubkey", -1);
    // OpenSSL 3 reads a key on the SM2 curve as an SM2 key of its own type;
    // an EC key on any other curve is not one.
    NORV_CHECK_STEP_OPENSSL(!EVP_PKEY_is_a(pPublicKey, "SM2"), "EVP_PKEY_get0_SM2_KEY", -1);

    BIGNUM* pRawX = NULL;
    BIGNUM* pRawY = NULL;
    // Each number is wrapped as soon as it is fetched, so both are freed even when only one fetch
    // succeeds.
    int nX = EVP_PKEY_get_bn_param(pPublicKey, OSSL_PKEY_PARAM_EC_PUB_X, &pRawX);
    Bn x(pRawX);
    int nY = EVP_PKEY_get_bn_param(pPublicKey, OSSL_PKEY_PARAM_EC_PUB_Y, &pRawY);
    Bn y(pRawY);
    NORV_CHECK_STEP_OPENSSL(1 != nX || 1 != nY, "EC_POINT_get_affine_coordinates_GFp", -1);
    // A coordinate longer than SM2_COORDINATE_SIZE bytes is refused; a shorter one is left-padded,
    // e.g. with a size of 32 a 31-byte X is written after one zero byte.
    NORV_CHECK_STEP(
        BN_num_bytes(x.get()) > (int)SM2_COORDINATE_SIZE || BN_num_bytes(y.get()) > (int)SM2_COORDINATE_SIZE,
        "Check coordinate size", -1);
    NORV_CHECK_STEP_OPENSSL(BN_bn2binpad(x.get(), pbyX, SM2_COORDINATE_SIZE) != (int)SM2_COORDINATE_SIZE ||
                                BN_bn2binpad(y.get(), pbyY, SM2_COORDINATE_SIZE) != (int)SM2_COORDINATE_SIZE,
                            "BN_bn2binpad", -1);
    return NORV_OK;
}

// ---- the SM2 key file -------------------------------------------------------

ASN1_SEQUENCE(SM2_PRIVATE_DATA) = {
    ASN1_SIMPLE(SM2_PRIVATE_DATA, dataID, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_PRIVATE_DATA, dataEncryptedAlg, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_PRIVATE_DATA, encryptedSM2PrivateKey, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_PRIVATE_DATA)

ASN1_SEQUENCE(SM2_PUBLIC_DATA) = {
    ASN1_SIMPLE(SM2_PUBLIC_DATA, dataID, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_PUBLIC_DATA, SM2Certificate, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_PUBLIC_DATA)

ASN1_SEQUENCE(SM2_KEY_FILE) = {
    ASN1_SIMPLE(SM2_KEY_FILE, version, ASN1_INTEGER),
    ASN1_SIMPLE(SM2_KEY_FILE, privateData, SM2_PRIVATE_DATA),
    ASN1_SIMPLE(SM2_KEY_FILE, publicData, SM2_PUBLIC_DATA),
} ASN1_SEQUENCE_END(SM2_KEY_FILE)

IMPLEMENT_ASN1_FUNCTIONS(SM2_PRIVATE_DATA)
IMPLEMENT_ASN1_FUNCTIONS(SM2_PUBLIC_DATA)
IMPLEMENT_ASN1_FUNCTIONS(SM2_KEY_FILE)
