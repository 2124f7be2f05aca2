// Object identifiers, algorithm identifiers and ContentInfo for the PKCS#7
// and timestamp builders.
#include "signlib/CMSEnvelopeOperations.h"

#include "signlib/ObjectIdentifiers.h"
#include "signlib/TraceLines.h"

#include <openssl/asn1.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

// Name under which this file's steps are traced.
const char kTraceSource[] = "CMSEnvelopeOperations";

using Octets = std::unique_ptr<unsigned char[]>;
using Node = std::unique_ptr<NodeEx>;

}  // namespace

HRESULT Encode_ObjectIdentifier(const char* pszOID,
                                int nWholeTLV,
                                unsigned char** ppbyEncoded,
                                uint32_t* pnEncodedLength) {
    BeginOpensslSteps();
    NORV_CHECK_STEP(NULL == pszOID || NULL == ppbyEncoded || NULL == pnEncodedLength, "Check parameter", -1);
    NORV_CHECK_STEP(!IsValidOidText(pszOID), "Check OID text", -1);

    // OpenSSL's two-pass conversion: with a null buffer a2d_ASN1_OBJECT only returns the number of
    // content octets needed, and -1 as the length makes it read the text up to its terminating
    // NUL.
    int nValueLength = a2d_ASN1_OBJECT(NULL, 0, pszOID, -1);
    NORV_CHECK_STEP_OPENSSL(nValueLength <= 0, "a2d_ASN1_OBJECT(1)", -1);
    Octets pbyValue(new (std::nothrow) unsigned char[nValueLength]);
    NORV_CHECK_STEP(NULL == pbyValue, "New memory", -1);
    // The second call fills the buffer; its result, not the first estimate, is the length used
    // from here on.
    int nResult = a2d_ASN1_OBJECT(pbyValue.get(), nValueLength, pszOID, -1);
    NORV_CHECK_STEP_OPENSSL(nResult <= 0, "a2d_ASN1_OBJECT(2)", -1);

    // Only exactly 1 selects the TLV; any other value returns the bare content octets. Example:
    // "1.2.840.113549" gives the content 2A 86 48 86 F7 0D (6 octets), or as TLV 06 06 followed by
    // those six, 8 octets.
    if (1 == nWholeTLV) {
        unsigned char* pbyTLV = NULL;
        uint32_t nTLVLength = 0;
        HRESULT nEncodeResult =
            ASN1Encode(ASN1_TAG_P_OBJECT_IDENTIFIER, pbyValue.get(), (uint32_t)nResult, &pbyTLV, &nTLVLength);
        // On this path the content buffer is freed by its owner on return, and only the new TLV
        // buffer reaches the caller.
        NORV_CHECK_STEP(NORV_OK != nEncodeResult, "ASN1Encode", nEncodeResult);
        *ppbyEncoded = pbyTLV;
        *pnEncodedLength = nTLVLength;
        return NORV_OK;
    }
    *ppbyEncoded = pbyValue.release();
    *pnEncodedLength = (uint32_t)nResult;
    return NORV_OK;
}

HRESULT Encode_AlgorithmIdentifier(const unsigned char* pbyParameters,
                                   const char* pszOID,
                                   unsigned char** ppbyEncoded,
                                   uint32_t* pnEncodedLength) {
    NORV_CHECK_STEP(NULL == pbyParameters || NULL == pszOID || NULL == ppbyEncoded || NULL == pnEncodedLength,
                    "Check parameter", -1);
    unsigned char* pbyOID = NULL;
    uint32_t nOIDLength = 0;
    HRESULT nResult = Encode_ObjectIdentifier(pszOID, 1, &pbyOID, &nOIDLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "Encode_ObjectIdentifier", nResult);
    // Takes ownership of the OID TLV so it is freed on every return, including the allocation
    // failure below.
    Octets oid(pbyOID);

    // The two extra octets are the parameters; pbyParameters must point to at least two readable
    // octets. With the 8-octet TLV above the result is 10 octets.
    Octets pbyAlgorithm(new (std::nothrow) unsigned char[nOIDLength + 2]);
    NORV_CHECK_STEP(NULL == pbyAlgorithm, "New memory", -1);
    memcpy(pbyAlgorithm.get(), pbyOID, nOIDLength);
    memcpy(pbyAlgorithm.get() + nOIDLength, pbyParameters, 2);
    *ppbyEncoded = pbyAlgorithm.release();
    *pnEncodedLength = nOIDLength + 2;
    return NORV_OK;
}

HRESULT ConstructNode_ObjectIdentifier(const char* pszOID, NodeEx** ppNode) {
    NORV_CHECK_STEP(NULL == pszOID || NULL == ppNode, "Check parameter", -1);
    unsigned char* pbyValue = NULL;
    uint32_t nValueLength = 0;
    HRESULT nResult = Encode_ObjectIdentifier(pszOID, 0, &pbyValue, &nValueLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "Encode_ObjectIdentifier", nResult);
    // The value is held here until the node exists, so a failed allocation of the node frees it.
    Octets value(pbyValue);

    NodeEx* pNode = NewNodeEx(ASN1_TAG_P_OBJECT_IDENTIFIER);
    NORV_CHECK_STEP(NULL == pNode, "new NodeEx(ObjectIdentifier)", -1);
    pNode->pValue = value.release();
    pNode->nValueLength = nValueLength;
    pNode->nContentSize = nValueLength;
    *ppNode = pNode;
    return NORV_OK;
}

HRESULT ConstructNode_AlgorithmIdentifier(const unsigned char* pbyParameters, const char* pszOID, NodeEx** ppNode) {
    NORV_CHECK_STEP(NULL == pbyParameters || NULL == pszOID || NULL == ppNode, "Check parameter", -1);
    unsigned char* pbyValue = NULL;
    uint32_t nValueLength = 0;
    HRESULT nResult = Encode_AlgorithmIdentifier(pbyParameters, pszOID, &pbyValue, &nValueLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "Encode_AlgorithmIdentifier", nResult);
    Octets value(pbyValue);

    // A SEQUENCE built as a leaf: its prepared content is written out as the value, with no child
    // nodes, e.g. 30 0A and the 10 octets above.
    NodeEx* pNode = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pNode, "new NodeEx(AlgorithmIdentifier)", -1);
    pNode->pValue = value.release();
    pNode->nValueLength = nValueLength;
    pNode->nContentSize = nValueLength;
    *ppNode = pNode;
    return NORV_OK;
}

HRESULT ConstructNode_ContentInfo(NodeEx* pContent, const char* pszContentType, NodeEx** ppContentInfo) {
    // pContent may be null; AddChild then ignores it and [0] encodes as A0 00.
    NORV_CHECK_STEP(NULL == pszContentType || NULL == ppContentInfo, "Check parameter", -1);
    NodeEx* pContentTypeNode = NULL;
    HRESULT nResult = ConstructNode_ObjectIdentifier(pszContentType, &pContentTypeNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_ObjectIdentifier", nResult);
    // Until the last steps every new node is held by a unique_ptr, so an early return frees them
    // all and leaves pContent untouched.
    Node contentType(pContentTypeNode);

    Node explicitContent(NewNodeEx(ASN1_TAG_C_CONTEXT_0));
    NORV_CHECK_STEP(NULL == explicitContent, "new NodeEx(content)", -1);
    Node contentInfo(NewNodeEx(ASN1_TAG_C_SEQUENCE));
    NORV_CHECK_STEP(NULL == contentInfo, "new NodeEx(ContentInfo)", -1);

    // Nothing can fail from here on, so the content node changes hands only
    // when the result is complete.
    AddChild(pContent, explicitContent.get());
    // The order of these calls is the order of the encoded children (OID, then [0]), and [0]
    // already holds the content, so its size counts in full when it is added.
    AddChild(contentType.release(), contentInfo.get());
    AddChild(explicitContent.release(), contentInfo.get());
    *ppContentInfo = contentInfo.release();
    return NORV_OK;
}
