// What the PKCS#7 builder and the SM2 signing paths take from a signer
// certificate: its issuer Name and serialNumber as DER, and the affine
// coordinates of an SM2 public key.
//
// Certificates are accepted as PEM ("CERTIFICATE" block) or DER. Results are
// NORV_OK or -1; buffers come from new[] and belong to the caller; every step
// is traced (source "SMFileCertOperations").
#pragma once

#include "signlib/ErrorCodes.h"

#include <cstdint>

// Octets of one SM2 public key coordinate.
constexpr uint32_t SM2_COORDINATE_SIZE = 32;

// The DER of the issuer Name, with its own SEQUENCE header.
HRESULT GetIssuerFromCert(const unsigned char* pbyCert,
                          uint32_t nCertLength,
                          unsigned char** ppbyIssuer,
                          uint32_t* pnIssuerLength);

// The DER of the serialNumber INTEGER (tag, length and value).
HRESULT GetSerialNumberFromCert(const unsigned char* pbyCert,
                                uint32_t nCertLength,
                                unsigned char** ppbySerial,
                                uint32_t* pnSerialLength);

// The SM2 public key's affine X and Y, SM2_COORDINATE_SIZE octets each,
// big-endian and left-padded with zeros, into the caller's buffers. -1 for a
// certificate whose key is not an SM2 key.
HRESULT GetPublicKeyXYFromSM2Cert(const unsigned char* pbyCert,
                                  uint32_t nCertLength,
                                  unsigned char pbyX[SM2_COORDINATE_SIZE],
                                  unsigned char pbyY[SM2_COORDINATE_SIZE]);

// ---- the SM2 key file -------------------------------------------------------
//
// The ASN.1 layout of an SM2 software key file. No routine reads or writes
// such a file: signing with an SM2 software certificate has no path that
// makes its certificate handle. The types record the layout the key files
// of that signer use.

#include <openssl/asn1.h>

struct SM2_PRIVATE_DATA {
    ASN1_OBJECT* dataID;
    ASN1_OBJECT* dataEncryptedAlg;
    ASN1_OCTET_STRING* encryptedSM2PrivateKey;
};

struct SM2_PUBLIC_DATA {
    ASN1_OBJECT* dataID;
    ASN1_OCTET_STRING* SM2Certificate;
};

// The whole file.
struct SM2_KEY_FILE {
    ASN1_INTEGER* version;
    SM2_PRIVATE_DATA* privateData;
    SM2_PUBLIC_DATA* publicData;
};

DECLARE_ASN1_FUNCTIONS(SM2_PRIVATE_DATA)
DECLARE_ASN1_FUNCTIONS(SM2_PUBLIC_DATA)
DECLARE_ASN1_FUNCTIONS(SM2_KEY_FILE)
