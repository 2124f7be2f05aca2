// RFC 3161 request encoding and the response and token decoders.
#include "signlib/TimeStamp.h"

#include "signlib/CMSEnvelopeOperations.h"
#include "signlib/TraceLines.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Source name that NORV_CHECK_STEP puts in every step line this file traces.
const char kTraceSource[] = "TimeStamp";

using Octets = std::unique_ptr<unsigned char[]>;
using Node = std::unique_ptr<NodeEx>;

// DER NULL (tag 05, length 00), given as the parameters of the hash AlgorithmIdentifier.
const unsigned char kNullParameters[2] = {0x05, 0x00};
const unsigned char kVersion1 = 0x01;
// DER encodes BOOLEAN TRUE as the single octet FF.
const unsigned char kTrue = 0xFF;

// id-ct-TSTInfo, 1.2.840.113549.1.9.16.1.4, as content octets.
const unsigned char kOidTSTInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

// PKIStatus values a token comes with.
const unsigned char kStatusGranted = 0;
// Only these two values let Decode_TimeStampResp go on to the token.
const unsigned char kStatusGrantedWithMods = 1;

// The child at an index, or null.
const NodeEx* Child(const NodeEx* node, size_t index) {
    // Every caller checks the child count before calling, so a null result is never dereferenced.
    return index < node->vetNodes.size() ? node->vetNodes[index] : NULL;
}

// A new buffer holding the whole encoding of a decoded element: its tag,
// length octets and value, as they stand in the input.
HRESULT CopyElement(const NodeEx* node, unsigned char** ppbyOut, uint32_t* pnOutLength) {
    // The element starts one tag octet and nLengthOctets length octets before its value; for
    // example, nValueOffset 4 with nLengthOctets 3 gives a start of 0.
    const uint64_t nStart = node->nValueOffset - (uint64_t)node->nLengthOctets - 1;
    const uint64_t nSize = GetEncodedSize(node);
    // Rejects an empty or oversized element, and one that would run past nSourceEnd, before
    // anything is allocated or copied.
    if (nSize == 0 || nSize > MAX_ASN1_DATA_MEMORY_SIZE || nStart + nSize > node->nSourceEnd) {
        return -1;
    }
    // nothrow new yields null on failure instead of throwing, and the unique_ptr frees the copy on
    // any early return.
    Octets copy(new (std::nothrow) unsigned char[nSize]);
    if (!copy) {
        return -1;
    }
    memcpy(copy.get(), node->pbySource + nStart, nSize);
    *ppbyOut = copy.release();
    *pnOutLength = (uint32_t)nSize;
    // The caller owns *ppbyOut and frees it with delete[].
    return NORV_OK;
}

}  // namespace

HRESULT ConstructNode_MessageImprint(const unsigned char* pbyHash,
                                     uint32_t nHashLength,
                                     const char* pszHashAlgorithm,
                                     NodeEx** ppNode) {
    // NORV_CHECK_STEP traces the failed condition and returns; nothing is allocated yet, so no
    // cleanup is needed.
    NORV_CHECK_STEP(NULL == pbyHash || 0 == nHashLength || nHashLength > MAX_ASN1_DATA_MEMORY_SIZE ||
                        NULL == pszHashAlgorithm || NULL == ppNode,
                    "Check parameter", -1);
    NodeEx* pRawNode = NULL;
    // The algorithm name goes to ConstructNode_AlgorithmIdentifier together with a NULL parameters
    // element.
    HRESULT nResult = ConstructNode_AlgorithmIdentifier(kNullParameters, pszHashAlgorithm, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_AlgorithmIdentifier", nResult);
    // Each node stays in a unique_ptr until the parent exists, so a failed allocation below frees
    // whatever was already built.
    Node algorithm(pRawNode);
    Node hashedMessage(NewNodeEx(ASN1_TAG_P_OCTET_TTRING, pbyHash, nHashLength));
    NORV_CHECK_STEP(NULL == hashedMessage, "new NodeEx(hashedMessage)", -1);
    NodeEx* pImprint = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pImprint, "new NodeEx(messageImprint)", -1);
    // Children are added in DER field order: the algorithm first, then the hash OCTET STRING.
    AddChild(algorithm.release(), pImprint);
    AddChild(hashedMessage.release(), pImprint);
    *ppNode = pImprint;
    return NORV_OK;
}

HRESULT ConstructNode_TimeStampReq(const unsigned char* pbyHash,
                                   uint32_t nHashLength,
                                   const char* pszHashAlgorithm,
                                   NodeEx** ppNode) {
    // Only ppNode is checked here; ConstructNode_MessageImprint checks the hash arguments.
    NORV_CHECK_STEP(NULL == ppNode, "Check parameter", -1);
    // The version is INTEGER 1, a single content octet 01.
    Node version(NewNodeEx(ASN1_TAG_P_INTEGER, &kVersion1, 1));
    NORV_CHECK_STEP(NULL == version, "new NodeEx(version)", -1);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = ConstructNode_MessageImprint(pbyHash, nHashLength, pszHashAlgorithm, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_MessageImprint", nResult);
    Node imprint(pRawNode);
    // certReq TRUE asks the authority to put its signing certificate in the token.
    Node certReq(NewNodeEx(ASN1_TAG_P_BOOLEAN, &kTrue, 1));
    NORV_CHECK_STEP(NULL == certReq, "new NodeEx(certReq)", -1);
    NodeEx* pRequest = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pRequest, "new NodeEx(TimeStampReq)", -1);
    // The order version, messageImprint, certReq is the order these fields take in the request
    // SEQUENCE.
    AddChild(version.release(), pRequest);
    AddChild(imprint.release(), pRequest);
    AddChild(certReq.release(), pRequest);
    *ppNode = pRequest;
    return NORV_OK;
}

HRESULT Encode_TimeStampReq(const unsigned char* pbyHash,
                            uint32_t nHashLength,
                            const char* pszHashAlgorithm,
                            unsigned char** ppbyEncoded,
                            uint32_t* pnEncodedLength) {
    // Output pointers are checked here; bad hash arguments fail further down, in
    // ConstructNode_MessageImprint.
    NORV_CHECK_STEP(NULL == ppbyEncoded || NULL == pnEncodedLength, "Check parameter", -1);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = ConstructNode_TimeStampReq(pbyHash, nHashLength, pszHashAlgorithm, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_TimeStampReq", nResult);
    // The tree is freed when this function returns, whether or not encoding succeeds; only the
    // encoded buffer outlives it.
    Node request(pRawNode);
    unsigned char* pbyEncoded = NULL;
    uint32_t nEncodedLength = 0;
    nResult = EncodeASN1ToMemory(request.get(), &pbyEncoded, &nEncodedLength, NULL);
    NORV_CHECK_STEP(NORV_OK != nResult, "EncodeASN1ToMemory", nResult);
    *ppbyEncoded = pbyEncoded;
    *pnEncodedLength = nEncodedLength;
    return NORV_OK;
}

HRESULT Decode_TimeStampResp(const unsigned char* pbyResponse,
                             uint32_t nResponseLength,
                             unsigned char** ppbyToken,
                             uint32_t* pnTokenLength) {
    NORV_CHECK_STEP(NULL == pbyResponse || 0 == nResponseLength || NULL == ppbyToken || NULL == pnTokenLength,
                    "Check parameter", -1);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = DecodeASN1MemoryEx(pbyResponse, nResponseLength, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "DecodeASN1MemoryEx", nResult);
    Node response(pRawNode);

    // The first child of a TimeStampResp is PKIStatusInfo, and without it there is no status to
    // check.
    NORV_CHECK_STEP(response->vetNodes.empty(), "Check TimeStampResp child nodes number", NORV_E_ASN1_DECODE);
    const NodeEx* pStatusInfo = Child(response.get(), 0);
    NORV_CHECK_STEP(ASN1_TAG_C_SEQUENCE != pStatusInfo->Tag || pStatusInfo->vetNodes.empty(),
                    "Check PKIStatusInfo node", NORV_E_ASN1_DECODE);
    const NodeEx* pStatus = Child(pStatusInfo, 0);
    // A zero-length INTEGER is refused here, so reading pbyStatus[0] below stays inside the value.
    NORV_CHECK_STEP(ASN1_TAG_P_INTEGER != pStatus->Tag || 0 == pStatus->nValueLength, "Check PKIStatus node",
                    NORV_E_ASN1_DECODE);
    // The whole INTEGER is the status: an authority's rejection (2) or any
    // larger value must not pass for 0 or 1 by its first octet.
    const unsigned char* pbyStatus = NodeExValue(pStatus);
    // For example, status 02 fails on its value, and the two-octet 01 00 (256) fails on its length
    // even though it starts with 01.
    NORV_CHECK_STEP(
        1 != pStatus->nValueLength || (kStatusGranted != pbyStatus[0] && kStatusGrantedWithMods != pbyStatus[0]),
        "Invalid PKIStatus in response", NORV_E_TIMESTAMP_REQUEST);

    // Exactly two children, status and token, are allowed; a granted response that carries no
    // token ends here with NORV_E_ASN1_DECODE.
    NORV_CHECK_STEP(2 != response->vetNodes.size(), "Check timeStampToken node exists", NORV_E_ASN1_DECODE);
    const NodeEx* pToken = Child(response.get(), 1);
    // A TimeStampToken is a ContentInfo, SEQUENCE { contentType, [0] content }, which is why
    // exactly two children are required.
    NORV_CHECK_STEP(ASN1_TAG_C_SEQUENCE != pToken->Tag || 2 != pToken->vetNodes.size(), "Check timeStampToken node tag",
                    NORV_E_ASN1_DECODE);

    unsigned char* pbyToken = NULL;
    uint32_t nTokenLength = 0;
    // The whole element is copied, tag and length included, so the result is itself DER that can
    // be passed to Decode_TimeStampToken.
    nResult = CopyElement(pToken, &pbyToken, &nTokenLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "Copy timeStampToken", -1);
    *ppbyToken = pbyToken;
    *pnTokenLength = nTokenLength;
    return NORV_OK;
}

HRESULT Decode_TimeStampToken(const unsigned char* pbyToken,
                              uint32_t nTokenLength,
                              unsigned char** ppbyTSTInfo,
                              uint32_t* pnTSTInfoLength) {
    NORV_CHECK_STEP(NULL == pbyToken || 0 == nTokenLength || NULL == ppbyTSTInfo || NULL == pnTSTInfoLength,
                    "Check parameter", -1);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = DecodeASN1MemoryEx(pbyToken, nTokenLength, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "DecodeASN1MemoryEx", nResult);
    Node token(pRawNode);

    NORV_CHECK_STEP(2 != token->vetNodes.size(), "Check TimeStampToken child nodes(TimeStampToken)",
                    NORV_E_ASN1_DECODE);
    // Child 1 is the explicit [0] wrapper, which must hold exactly one SignedData.
    const NodeEx* pContent = Child(token.get(), 1);
    NORV_CHECK_STEP(ASN1_TAG_C_CONTEXT_0 != pContent->Tag || 1 != pContent->vetNodes.size(),
                    "Check TimeStampToken child nodes(content)", NORV_E_ASN1_DECODE);
    const NodeEx* pSignedData = Child(pContent, 0);
    // With at least five children present, index 2 is encapContentInfo, which follows version and
    // digestAlgorithms.
    NORV_CHECK_STEP(ASN1_TAG_C_SEQUENCE != pSignedData->Tag || pSignedData->vetNodes.size() < 5,
                    "Check TimeStampToken child nodes(signedData)", NORV_E_ASN1_DECODE);
    const NodeEx* pEncapContentInfo = Child(pSignedData, 2);
    NORV_CHECK_STEP(ASN1_TAG_C_SEQUENCE != pEncapContentInfo->Tag || 2 != pEncapContentInfo->vetNodes.size(),
                    "Check TimeStampToken child nodes(encapContentInfo)", NORV_E_ASN1_DECODE);
    const NodeEx* pContentType = Child(pEncapContentInfo, 0);
    NORV_CHECK_STEP(ASN1_TAG_P_OBJECT_IDENTIFIER != pContentType->Tag, "Check TimeStampToken child nodes(eContentType)",
                    NORV_E_ASN1_DECODE);
    // The whole OID must be id-ct-TSTInfo: one that only starts with its
    // octets names another content type.
    NORV_CHECK_STEP(sizeof(kOidTSTInfo) != pContentType->nValueLength ||
                        0 != memcmp(NodeExValue(pContentType), kOidTSTInfo, sizeof(kOidTSTInfo)),
                    "Check TimeStampToken child nodes(eContentType OID)", NORV_E_ASN1_DECODE);
    // eContent is an explicit [0] holding one OCTET STRING whose value is the DER TSTInfo.
    const NodeEx* pEContent = Child(pEncapContentInfo, 1);
    NORV_CHECK_STEP(ASN1_TAG_C_CONTEXT_0 != pEContent->Tag || 1 != pEContent->vetNodes.size(),
                    "Check TimeStampToken child nodes(eContent)", NORV_E_ASN1_DECODE);
    const NodeEx* pTSTInfo = Child(pEContent, 0);
    // An empty OCTET STRING is refused, so the allocation below is never zero-sized.
    NORV_CHECK_STEP(ASN1_TAG_P_OCTET_TTRING != pTSTInfo->Tag || 0 == pTSTInfo->nValueLength,
                    "Check TimeStampToken child nodes(TSTInfo)", NORV_E_ASN1_DECODE);

    // Only the OCTET STRING's value is copied, without its own tag and length, so the caller gets
    // the bare TSTInfo encoding.
    Octets copy(new (std::nothrow) unsigned char[pTSTInfo->nValueLength]);
    NORV_CHECK_STEP(NULL == copy, "New memory", -1);
    memcpy(copy.get(), NodeExValue(pTSTInfo), pTSTInfo->nValueLength);
    *ppbyTSTInfo = copy.release();
    *pnTSTInfoLength = pTSTInfo->nValueLength;
    return NORV_OK;
}
