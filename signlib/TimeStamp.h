// RFC 3161 messages of the timestamp client: the TimeStampReq it posts, the
// TimeStampResp it gets back (status checked, token taken out) and the TSTInfo
// inside a token, which the client compares with the hash it sent.
//
//   TimeStampReq  SEQUENCE { INTEGER 1, SEQUENCE { AlgId(hash, NULL),
//                 OCTET STRING hash }, BOOLEAN TRUE (certReq) }
//
// No policy, nonce or extensions are sent. The decoders check the shape of
// the messages (child counts, tags, the status and the token's content type);
// they do not verify the token's signature.
//
// Results are NORV_OK, -1 (allocation, bad argument, malformed DER),
// NORV_E_ASN1_DECODE (a message of another shape) or NORV_E_TIMESTAMP_REQUEST
// (the authority did not grant the request); buffers come from new[] and
// belong to the caller; every step is traced (source "TimeStamp").
#pragma once

#include "signlib/ASN1EngineEx.h"

#include <cstdint>

// The hash algorithms a request names.
constexpr char kOidMD5[] = "1.2.840.113549.2.5";
constexpr char kOidSHA1[] = "1.3.14.3.2.26";
constexpr char kOidSHA256[] = "2.16.840.1.101.3.4.2.1";
constexpr char kOidSHA384[] = "2.16.840.1.101.3.4.2.2";
constexpr char kOidSHA512[] = "2.16.840.1.101.3.4.2.3";

// SEQUENCE { AlgId(hash algorithm, NULL), OCTET STRING hash }.
HRESULT ConstructNode_MessageImprint(const unsigned char* pbyHash,
                                     uint32_t nHashLength,
                                     const char* pszHashAlgorithm,
                                     NodeEx** ppNode);

// The whole TimeStampReq as a tree.
HRESULT ConstructNode_TimeStampReq(const unsigned char* pbyHash,
                                   uint32_t nHashLength,
                                   const char* pszHashAlgorithm,
                                   NodeEx** ppNode);

// The DER TimeStampReq.
HRESULT Encode_TimeStampReq(const unsigned char* pbyHash,
                            uint32_t nHashLength,
                            const char* pszHashAlgorithm,
                            unsigned char** ppbyEncoded,
                            uint32_t* pnEncodedLength);

// A copy of the TimeStampToken element of a TimeStampResp, tag and length
// octets included. The status must be granted (0) or grantedWithMods (1):
// any other gives NORV_E_TIMESTAMP_REQUEST, before a token is looked for.
HRESULT Decode_TimeStampResp(const unsigned char* pbyResponse,
                             uint32_t nResponseLength,
                             unsigned char** ppbyToken,
                             uint32_t* pnTokenLength);

// A copy of the DER TSTInfo inside a TimeStampToken (the value of its
// eContent OCTET STRING), once the token's SignedData shape and its content
// type id-ct-TSTInfo are checked.
HRESULT Decode_TimeStampToken(const unsigned char* pbyToken,
                              uint32_t nTokenLength,
                              unsigned char** ppbyTSTInfo,
                              uint32_t* pnTSTInfoLength);
