// Digests and signature values for the signing paths: a digest by algorithm
// number, SM3 over the SM2 Z value and the data, and the signing of a digest
// with a private key held in OpenSSL.
//
// Key devices sign through the key providers; the key signers here stand in
// for them where a key is a file (tests and vpdftool), and give the value in
// the same form a key device hands back: big-endian RSA PKCS#1 v1.5, or the
// 64 raw octets R then S of SM2.
//
// Results are NORV_OK or a failure code; buffers come from new[] and belong
// to the caller; every step is traced (source "DataSigning" for SM2,
// "RSADataSigning" for the digest by number and RSA).
#pragma once

#include "signlib/ErrorCodes.h"

#include <openssl/evp.h>

#include <cstdint>

// Octets of an SM3 digest.
constexpr uint32_t SM3_DIGEST_SIZE = 32;
// Raw SM2 signature: R then S, 32 octets each.
constexpr uint32_t SM2_RAW_RS_SIZE = 64;
// The default user ID of SM2 signatures, which every SM2 operation of the
// program uses: 16 octets, 128 bits.
constexpr char kSM2DefaultUserId[] = "1234567812345678";

// The SM2 Z value alone (SM3_DIGEST_SIZE octets into pbyZ), for checks
// that feed it into a digest themselves. -1 on failure.
HRESULT CalculateSM2Z(const unsigned char* pbyPublicX, const unsigned char* pbyPublicY, unsigned char* pbyZ);

// SM3(Z || data), where Z is the SM2 user-identity hash over the default
// user ID, the curve parameters and the public key (X, Y: 32 octets each).
// pbyHash receives SM3_DIGEST_SIZE octets. -1 on failure.
HRESULT CalculateSM3Hash(const unsigned char* pbyPublicX,
                         const unsigned char* pbyPublicY,
                         const unsigned char* pbyData,
                         uint32_t nDataLength,
                         unsigned char pbyHash[SM3_DIGEST_SIZE]);

// The digest of the data with the algorithm of a digest number (OpenSSL's
// NIDs, and the program's NID_ChinaSM3 for SM3): a new buffer of the
// digest's size. 0x80090008 for a number that names no digest, -1 otherwise.
HRESULT CalculateDataHash(const unsigned char* pbyData,
                          uint32_t nDataLength,
                          int nDigestNid,
                          unsigned char** ppbyHash,
                          uint32_t* pnHashLength);

// Signs a digest with an RSA key: PKCS#1 v1.5 with the DigestInfo of the
// digest number, as a new big-endian buffer of the modulus' size.
HRESULT SignHashWithRSAKey(EVP_PKEY* pKey,
                           int nDigestNid,
                           const unsigned char* pbyHash,
                           uint32_t nHashLength,
                           unsigned char** ppbySignature,
                           uint32_t* pnSignatureLength);

// Signs e (the SM3_DIGEST_SIZE octets of CalculateSM3Hash) with an SM2 key:
// a new buffer of SM2_RAW_RS_SIZE octets, R then S.
HRESULT SignHashWithSM2Key(EVP_PKEY* pKey,
                           const unsigned char* pbyHash,
                           uint32_t nHashLength,
                           unsigned char** ppbySignature,
                           uint32_t* pnSignatureLength);
