// The PKCS#7 SignedData that goes into the Contents of a PDF signature: one
// signer, its certificate, no signed attributes, the signature value in one
// of four forms, and optionally an unsigned attribute carrying an RFC 3161
// timestamp token.
//
//   ContentInfo { outer type, [0] SignedData {
//     INTEGER 1, SET { AlgId(digest, NULL) },
//     SEQUENCE { inner type [, [0] { OCTET STRING content }] },
//     [0] certificate,
//     SET { SignerInfo { INTEGER 1, SEQUENCE { issuer, serialNumber },
//                        AlgId(digest, NULL), AlgId(digest encryption, NULL),
//                        signature [, [1] { timestamp attribute }] } } } }
//
// Results are NORV_OK or a failure code (-1 allocation, OpenSSL and parse
// failures; 87 a bad signature form or SM2 length; the DER engine's
// NORV_E_ASN1_TOO_LARGE and NORV_E_ASN1_TOO_DEEP); buffers come from new[]
// and belong to the caller; every step is traced (source
// "PKCS7SignedDataOperations").
//
// Nodes passed in become part of a result only on success; on failure they
// stay with the caller, and nothing is written to the outputs.
#pragma once

#include "signlib/ASN1EngineEx.h"
#include "signlib/DataSigning.h"

#include <cstdint>
#include <vector>

// Signature forms.
constexpr int PKCS7_SIGNATURE_RAW = 0;               // OCTET STRING with the raw value (RSA)
constexpr int PKCS7_SIGNATURE_SM2_INTEGERS = 256;    // INTEGER r, INTEGER s directly in the SignerInfo
constexpr int PKCS7_SIGNATURE_SM2_Q1 = 512;          // SEQUENCE { INTEGER r, INTEGER s }
constexpr int PKCS7_SIGNATURE_SM2_Q1_OCTETS = 1024;  // OCTET STRING holding the DER of that SEQUENCE

// The attribute type of a timestamp token (id-aa-timeStampToken).
constexpr char kOidTimeStampToken[] = "1.2.840.113549.1.9.16.2.14";

// The whole ContentInfo as DER. The certificate is DER and is copied into
// the certificates field unchanged; its issuer and serial number go into the
// SignerInfo. The content goes in only with nAttach set.
HRESULT Encode_PKCS7Signature(const char* pszOuterContentType,
                              const char* pszInnerContentType,
                              const unsigned char* pbyCert,
                              uint32_t nCertLength,
                              const unsigned char* pbyContent,
                              uint32_t nContentLength,
                              int nAttach,
                              const char* pszDigestAlgorithm,
                              const char* pszDigestEncryptionAlgorithm,
                              const unsigned char* pbyRawSignature,
                              uint32_t nRawSignatureSize,
                              int nSignatureType,
                              NodeEx* pUnsignedAttributes,
                              unsigned char** ppbyEncoded,
                              uint32_t* pnEncodedLength);

// SEQUENCE whose value is the issuer Name DER followed by the serialNumber
// INTEGER DER.
HRESULT ConstructNode_IssuerAndSerialNumber(const unsigned char* pbyIssuer,
                                            uint32_t nIssuerLength,
                                            const unsigned char* pbySerial,
                                            uint32_t nSerialLength,
                                            NodeEx** ppNode);

HRESULT ConstructNode_SignerInfo(const char* pszDigestAlgorithm,
                                 const char* pszDigestEncryptionAlgorithm,
                                 NodeEx* pIssuerAndSerialNumber,
                                 const unsigned char* pbyRawSignature,
                                 uint32_t nRawSignatureSize,
                                 int nSignatureType,
                                 NodeEx* pUnsignedAttributes,
                                 NodeEx** ppNode);

HRESULT ConstructNode_SignedData(const char* pszInnerContentType,
                                 const unsigned char* pbyContent,
                                 uint32_t nContentLength,
                                 int nAttach,
                                 const char* pszDigestAlgorithm,
                                 const unsigned char* pbyCert,
                                 uint32_t nCertLength,
                                 NodeEx* pSignerInfos,
                                 NodeEx** ppNode);

// SEQUENCE { INTEGER r, INTEGER s } from 32 octets each. The INTEGERs are
// DER: leading zero octets are dropped and one 00 goes before an octet of 80
// or more, so strict verifiers accept every signature.
HRESULT ConstructNode_SM2Q1(const unsigned char* pbyR, const unsigned char* pbyS, NodeEx** ppNode);

// The DER of that SEQUENCE from the raw SM2_RAW_RS_SIZE octets R || S.
HRESULT Encode_SM2Q1(const unsigned char* pbyRawSignature,
                     uint32_t nRawSignatureSize,
                     unsigned char** ppbyEncoded,
                     uint32_t* pnEncodedLength);

// Attribute { id-aa-timeStampToken, SET { token } }; the token's octets go
// in unchanged.
HRESULT ConstructNode_Attribute(const unsigned char* pbyToken, uint32_t nTokenLength, NodeEx** ppNode);

// [1] holding the attributes in order. Each one is taken out of the list
// (its entry becomes null); null entries are skipped.
HRESULT ConstructNode_UnsignedAttributes(std::vector<NodeEx*>& attributes, NodeEx** ppNode);

// [1] { Attribute(token) } in one call.
HRESULT ConstructNode_UnsignedAttributes_SingleItem(const unsigned char* pbyToken,
                                                    uint32_t nTokenLength,
                                                    NodeEx** ppNode);
