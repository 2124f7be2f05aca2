// The small CMS pieces under the PKCS#7 builder and the timestamp messages:
// object identifiers from dotted text, algorithm identifiers and the
// ContentInfo wrapper, as DER octets or as NodeEx nodes.
//
// Dotted texts are checked (IsValidOidText) before OpenSSL converts them.
// Results are NORV_OK or -1 (bad argument, bad text, allocation, OpenSSL);
// buffers come from new[] and belong to the caller; every step is traced
// (source "CMSEnvelopeOperations").
#pragma once

#include "signlib/ASN1EngineEx.h"

#include <cstdint>

// The OID's content octets, or with nWholeTLV equal to 1 its complete TLV
// (06, length, content).
HRESULT Encode_ObjectIdentifier(const char* pszOID,
                                int nWholeTLV,
                                unsigned char** ppbyEncoded,
                                uint32_t* pnEncodedLength);

// The content of an AlgorithmIdentifier: the OID's TLV followed by the two
// parameter octets (every caller passes 05 00, NULL); TLV length + 2 octets.
HRESULT Encode_AlgorithmIdentifier(const unsigned char* pbyParameters,
                                   const char* pszOID,
                                   unsigned char** ppbyEncoded,
                                   uint32_t* pnEncodedLength);

// A node with tag 06 holding the OID's content octets.
HRESULT ConstructNode_ObjectIdentifier(const char* pszOID, NodeEx** ppNode);

// A SEQUENCE node whose value is Encode_AlgorithmIdentifier's output.
HRESULT ConstructNode_AlgorithmIdentifier(const unsigned char* pbyParameters, const char* pszOID, NodeEx** ppNode);

// SEQUENCE { OID of the content type, [0] { content } }. The content node
// becomes part of the result on success only; on failure it stays with the
// caller.
HRESULT ConstructNode_ContentInfo(NodeEx* pContent, const char* pszContentType, NodeEx** ppContentInfo);
