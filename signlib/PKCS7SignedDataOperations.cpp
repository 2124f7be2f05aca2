// The PKCS#7 SignedData builder and the SM2 signature value encodings.
#include "signlib/PKCS7SignedDataOperations.h"

#include "signlib/CMSEnvelopeOperations.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/TraceLines.h"
#include "win/winerror.h"

#include <cstring>
#include <memory>

namespace {

const char kTraceSource[] = "PKCS7SignedDataOperations";

using Octets = std::unique_ptr<unsigned char[]>;
using Node = std::unique_ptr<NodeEx>;

const unsigned char kNullParameters[2] = {0x05, 0x00};
const unsigned char kVersion1 = 0x01;

// A DER INTEGER of an unsigned big-endian value: no leading zero octets,
// and one 00 when the first remaining octet has its top bit set.
NodeEx* NewUnsignedIntegerNode(const unsigned char* pbyValue, uint32_t nLength) {
    // Leading zero octets are dropped, but the loop stops at one octet, so an all-zero value still
    // encodes as a single 00. For example, 00 00 7F 12 becomes 7F 12.
    while (nLength > 1 && pbyValue[0] == 0x00) {
        pbyValue++;
        nLength--;
    }
    // Room for a half-signature plus one pad octet. Every caller here passes exactly
    // SM2_RAW_RS_SIZE / 2 octets, and a longer value would not fit.
    unsigned char buffer[SM2_RAW_RS_SIZE / 2 + 1];
    uint32_t n = 0;
    // A top bit set would make the INTEGER read as negative, so a 00 goes in front. For example,
    // 32 octets starting with 9A give 00 9A followed by the other 31 octets, 33 in all.
    if (pbyValue[0] & 0x80) {
        buffer[n++] = 0x00;
    }
    memcpy(buffer + n, pbyValue, nLength);
    return NewNodeEx(ASN1_TAG_P_INTEGER, buffer, n + nLength);
}

}  // namespace

HRESULT ConstructNode_IssuerAndSerialNumber(const unsigned char* pbyIssuer,
                                            uint32_t nIssuerLength,
                                            const unsigned char* pbySerial,
                                            uint32_t nSerialLength,
                                            NodeEx** ppNode) {
    // Each part is only length-checked. The issuer is expected to be a whole Name DER and the
    // serial a whole INTEGER DER, because they become the SEQUENCE's value as they stand.
    NORV_CHECK_STEP(NULL == pbyIssuer || 0 == nIssuerLength || NULL == pbySerial || 0 == nSerialLength ||
                        NULL == ppNode || nIssuerLength > MAX_ASN1_DATA_MEMORY_SIZE ||
                        nSerialLength > MAX_ASN1_DATA_MEMORY_SIZE,
                    "Check parameter", -1);
    const uint32_t nLength = nIssuerLength + nSerialLength;
    // The nothrow form turns an allocation failure into the -1 path instead of an exception. The
    // unique_ptr releases the joined octets on every exit, including after the node has been made
    // from them.
    Octets value(new (std::nothrow) unsigned char[nLength]);
    NORV_CHECK_STEP(NULL == value, "New memory", -1);
    memcpy(value.get(), pbyIssuer, nIssuerLength);
    memcpy(value.get() + nIssuerLength, pbySerial, nSerialLength);
    NodeEx* pNode = NewNodeEx(ASN1_TAG_C_SEQUENCE, value.get(), nLength);
    NORV_CHECK_STEP(NULL == pNode, "new NodeEx(IssuerAndSerialNumber)", -1);
    *ppNode = pNode;
    return NORV_OK;
}

HRESULT ConstructNode_SM2Q1(const unsigned char* pbyR, const unsigned char* pbyS, NodeEx** ppNode) {
    NORV_CHECK_STEP(NULL == pbyR || NULL == pbyS || NULL == ppNode, "Check parameter", -1);
    // r is held by a unique_ptr until it is handed to the SEQUENCE, so a failure to make s or the
    // SEQUENCE deletes it rather than leaking it.
    Node r(NewUnsignedIntegerNode(pbyR, SM2_RAW_RS_SIZE / 2));
    NORV_CHECK_STEP(NULL == r, "new NodeEx(r)", -1);
    Node s(NewUnsignedIntegerNode(pbyS, SM2_RAW_RS_SIZE / 2));
    NORV_CHECK_STEP(NULL == s, "new NodeEx(s)", -1);
    NodeEx* pNode = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pNode, "new NodeEx(SM2Q1)", -1);
    // Both INTEGERs are released into the SEQUENCE only after all three allocations have
    // succeeded, so no half-built tree ever reaches the caller.
    AddChild(r.release(), pNode);
    AddChild(s.release(), pNode);
    *ppNode = pNode;
    return NORV_OK;
}

HRESULT Encode_SM2Q1(const unsigned char* pbyRawSignature,
                     uint32_t nRawSignatureSize,
                     unsigned char** ppbyEncoded,
                     uint32_t* pnEncodedLength) {
    NORV_CHECK_STEP(NULL == pbyRawSignature || NULL == ppbyEncoded || NULL == pnEncodedLength, "Check parameter", -1);
    // The raw value must be exactly R || S. For 64 octets, R is octets 0 to 31 and S is octets 32
    // to 63; any other length returns 87 before anything is allocated.
    NORV_CHECK_STEP(SM2_RAW_RS_SIZE != nRawSignatureSize, "Check SM2 raw signature size", ERROR_INVALID_PARAMETER);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = ConstructNode_SM2Q1(pbyRawSignature, pbyRawSignature + SM2_RAW_RS_SIZE / 2, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_SM2Q1", nResult);
    // The tree is deleted when the function returns, whether or not the encoding succeeds. Only
    // the encoder's buffer is handed out.
    Node q1(pRawNode);

    unsigned char* pbyEncoded = NULL;
    uint32_t nEncodedLength = 0;
    int nDeepLevel = 0;
    nResult = EncodeASN1ToMemory(q1.get(), &pbyEncoded, &nEncodedLength, &nDeepLevel);
    NORV_CHECK_STEP(NORV_OK != nResult, "EncodeASN1ToMemory", nResult);
    *ppbyEncoded = pbyEncoded;
    *pnEncodedLength = nEncodedLength;
    return NORV_OK;
}

HRESULT ConstructNode_SignerInfo(const char* pszDigestAlgorithm,
                                 const char* pszDigestEncryptionAlgorithm,
                                 NodeEx* pIssuerAndSerialNumber,
                                 const unsigned char* pbyRawSignature,
                                 uint32_t nRawSignatureSize,
                                 int nSignatureType,
                                 NodeEx* pUnsignedAttributes,
                                 NodeEx** ppNode) {
    // Here the raw size is only capped. The exact-length or non-empty rule depends on the form and
    // is checked in the switch below.
    NORV_CHECK_STEP(NULL == pszDigestAlgorithm || NULL == pszDigestEncryptionAlgorithm ||
                        NULL == pIssuerAndSerialNumber || NULL == pbyRawSignature || NULL == ppNode ||
                        nRawSignatureSize > MAX_ASN1_DATA_MEMORY_SIZE,
                    "Check parameter", -1);

    // The same INTEGER 1 serves as the SignerInfo version. Its single octet comes from kVersion1.
    Node version(NewNodeEx(ASN1_TAG_P_INTEGER, &kVersion1, 1));
    NORV_CHECK_STEP(NULL == version, "new NodeEx(version)", -1);

    NodeEx* pRawNode = NULL;
    // Both AlgorithmIdentifiers carry the two-octet DER NULL 05 00 as parameters.
    HRESULT nResult = ConstructNode_AlgorithmIdentifier(kNullParameters, pszDigestAlgorithm, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_AlgorithmIdentifier(digestAlgorithm)", nResult);
    Node digestAlgorithm(pRawNode);
    // Cleared again so that the second call's output cannot be confused with the pointer already
    // owned by digestAlgorithm.
    pRawNode = NULL;
    nResult = ConstructNode_AlgorithmIdentifier(kNullParameters, pszDigestEncryptionAlgorithm, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_AlgorithmIdentifier(digestEncryptionAlgorithm)", nResult);
    Node digestEncryptionAlgorithm(pRawNode);

    // The signature value: one node, or r and s side by side.
    Node signature;
    // This stays empty except in the INTEGERS form, where it carries s next to r.
    Node signatureS;
    switch (nSignatureType) {
        case PKCS7_SIGNATURE_RAW:
            // The RAW form accepts any non-zero length up to the cap checked above.
            NORV_CHECK_STEP(0 == nRawSignatureSize, "Check raw signature size", ERROR_INVALID_PARAMETER);
            signature.reset(NewNodeEx(ASN1_TAG_P_OCTET_TTRING, pbyRawSignature, nRawSignatureSize));
            NORV_CHECK_STEP(NULL == signature, "new NodeEx(signature)", -1);
            break;
        // r and s go into the SignerInfo as two separate INTEGERs with no enclosing SEQUENCE.
        // signatureS is appended directly after r below.
        case PKCS7_SIGNATURE_SM2_INTEGERS:
            NORV_CHECK_STEP(SM2_RAW_RS_SIZE != nRawSignatureSize, "Check SM2 raw signature size",
                            ERROR_INVALID_PARAMETER);
            signature.reset(NewUnsignedIntegerNode(pbyRawSignature, SM2_RAW_RS_SIZE / 2));
            NORV_CHECK_STEP(NULL == signature, "new NodeEx(r)", -1);
            signatureS.reset(NewUnsignedIntegerNode(pbyRawSignature + SM2_RAW_RS_SIZE / 2, SM2_RAW_RS_SIZE / 2));
            NORV_CHECK_STEP(NULL == signatureS, "new NodeEx(s)", -1);
            break;
        case PKCS7_SIGNATURE_SM2_Q1:
            NORV_CHECK_STEP(SM2_RAW_RS_SIZE != nRawSignatureSize, "Check SM2 raw signature size",
                            ERROR_INVALID_PARAMETER);
            pRawNode = NULL;
            nResult = ConstructNode_SM2Q1(pbyRawSignature, pbyRawSignature + SM2_RAW_RS_SIZE / 2, &pRawNode);
            NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_SM2Q1", nResult);
            signature.reset(pRawNode);
            break;
        // The braces give pbyQ1, nQ1Length and q1 a scope of their own inside the switch.
        case PKCS7_SIGNATURE_SM2_Q1_OCTETS: {
            NORV_CHECK_STEP(SM2_RAW_RS_SIZE != nRawSignatureSize, "Check SM2 raw signature size",
                            ERROR_INVALID_PARAMETER);
            unsigned char* pbyQ1 = NULL;
            uint32_t nQ1Length = 0;
            nResult = Encode_SM2Q1(pbyRawSignature, nRawSignatureSize, &pbyQ1, &nQ1Length);
            NORV_CHECK_STEP(NORV_OK != nResult, "Encode_SM2Q1", nResult);
            // q1 frees the encoded SEQUENCE when the case block ends, both after it has become the
            // OCTET STRING's value and when making that node fails.
            Octets q1(pbyQ1);
            signature.reset(NewNodeEx(ASN1_TAG_P_OCTET_TTRING, q1.get(), nQ1Length));
            NORV_CHECK_STEP(NULL == signature, "new NodeEx(signature)", -1);
            break;
        }
        // An unknown form returns 87 before the caller's issuer and attribute nodes have been
        // touched.
        default:
            NORV_TRACE_FAILED("Invalid signature type.", ERROR_INVALID_PARAMETER, "true");
            return ERROR_INVALID_PARAMETER;
    }

    // If this allocation fails, the unique_ptrs above delete every node made here.
    // pIssuerAndSerialNumber and pUnsignedAttributes are not yet linked to anything, so they stay
    // the caller's.
    NodeEx* pSignerInfo = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pSignerInfo, "new NodeEx(SignerInfo)", -1);
    // Nothing can fail from here on: the caller's nodes change hands only
    // with a complete result.
    AddChild(version.release(), pSignerInfo);
    // The children are added in SignerInfo order: version, issuerAndSerialNumber, digestAlgorithm,
    // authenticated attributes, digestEncryptionAlgorithm, signature, then the unauthenticated
    // attributes last. Encode_PKCS7Signature's guard relies on that last position.
    AddChild(pIssuerAndSerialNumber, pSignerInfo);
    AddChild(digestAlgorithm.release(), pSignerInfo);
    AddChild(NULL, pSignerInfo);  // no authenticated attributes
    AddChild(digestEncryptionAlgorithm.release(), pSignerInfo);
    AddChild(signature.release(), pSignerInfo);
    AddChild(signatureS.release(), pSignerInfo);
    AddChild(pUnsignedAttributes, pSignerInfo);
    *ppNode = pSignerInfo;
    return NORV_OK;
}

HRESULT ConstructNode_SignedData(const char* pszInnerContentType,
                                 const unsigned char* pbyContent,
                                 uint32_t nContentLength,
                                 int nAttach,
                                 const char* pszDigestAlgorithm,
                                 const unsigned char* pbyCert,
                                 uint32_t nCertLength,
                                 NodeEx* pSignerInfos,
                                 NodeEx** ppNode) {
    // pbyContent is not required here because a detached signature has none. It is checked further
    // down, and only when nAttach is set.
    NORV_CHECK_STEP(NULL == pszInnerContentType || NULL == pszDigestAlgorithm || NULL == pbyCert || 0 == nCertLength ||
                        NULL == pSignerInfos || NULL == ppNode || nCertLength > MAX_ASN1_DATA_MEMORY_SIZE ||
                        nContentLength > MAX_ASN1_DATA_MEMORY_SIZE,
                    "Check parameter", -1);

    Node version(NewNodeEx(ASN1_TAG_P_INTEGER, &kVersion1, 1));
    NORV_CHECK_STEP(NULL == version, "new NodeEx(version)", -1);

    NodeEx* pRawNode = NULL;
    HRESULT nResult = ConstructNode_AlgorithmIdentifier(kNullParameters, pszDigestAlgorithm, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_AlgorithmIdentifier", nResult);
    Node algorithm(pRawNode);
    // The SET holds the one digest algorithm, the same one the SignerInfo names.
    Node digestAlgorithms(NewNodeEx(ASN1_TAG_C_SET));
    NORV_CHECK_STEP(NULL == digestAlgorithms, "new NodeEx(digestAlgorithms)", -1);
    AddChild(algorithm.release(), digestAlgorithms.get());

    pRawNode = NULL;
    nResult = ConstructNode_ObjectIdentifier(pszInnerContentType, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_ObjectIdentifier", nResult);
    Node contentType(pRawNode);
    Node contentInfo(NewNodeEx(ASN1_TAG_C_SEQUENCE));
    NORV_CHECK_STEP(NULL == contentInfo, "new NodeEx(contentInfo)", -1);
    AddChild(contentType.release(), contentInfo.get());
    // With nAttach zero, the inner ContentInfo holds only its type, which gives a detached
    // signature. Otherwise the content goes in as [0] { OCTET STRING }.
    if (nAttach) {
        NORV_CHECK_STEP(NULL == pbyContent, "Check source data or file is not NUL", -1);
        Node octets(NewNodeEx(ASN1_TAG_P_OCTET_TTRING, pbyContent, nContentLength));
        NORV_CHECK_STEP(NULL == octets, "new NodeEx(content)", -1);
        Node explicitContent(NewNodeEx(ASN1_TAG_C_CONTEXT_0));
        NORV_CHECK_STEP(NULL == explicitContent, "new NodeEx([0] content)", -1);
        AddChild(octets.release(), explicitContent.get());
        AddChild(explicitContent.release(), contentInfo.get());
    }

    // The certificate DER becomes the value of [0] unchanged, so the certificates field holds
    // exactly this one certificate.
    Node certificates(NewNodeEx(ASN1_TAG_C_CONTEXT_0, pbyCert, nCertLength));
    NORV_CHECK_STEP(NULL == certificates, "new NodeEx(certificates)", -1);

    // pSignerInfos is adopted only after this last allocation, so any failure above leaves it with
    // the caller.
    NodeEx* pSignedData = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pSignedData, "new NodeEx(SignedData)", -1);
    AddChild(version.release(), pSignedData);
    AddChild(digestAlgorithms.release(), pSignedData);
    AddChild(contentInfo.release(), pSignedData);
    AddChild(certificates.release(), pSignedData);
    AddChild(pSignerInfos, pSignedData);
    *ppNode = pSignedData;
    return NORV_OK;
}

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
                              uint32_t* pnEncodedLength) {
    // The remaining inputs are checked by the builders that use them. The certificate length is
    // checked by the certificate parsers and by ConstructNode_SignedData.
    NORV_CHECK_STEP(NULL == pszOuterContentType || NULL == pbyCert || NULL == ppbyEncoded || NULL == pnEncodedLength,
                    "Check parameter", -1);

    unsigned char* pbyRaw = NULL;
    uint32_t nIssuerLength = 0;
    // The issuer and serial number are read from the same certificate that goes into the
    // certificates field, so the SignerInfo identifies that certificate.
    HRESULT nResult = GetIssuerFromCert(pbyCert, nCertLength, &pbyRaw, &nIssuerLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "GetIssuerFromCert", nResult);
    // The issuer octets are owned here and released on every return. They are used only as input
    // to ConstructNode_IssuerAndSerialNumber.
    Octets issuer(pbyRaw);
    pbyRaw = NULL;
    uint32_t nSerialLength = 0;
    nResult = GetSerialNumberFromCert(pbyCert, nCertLength, &pbyRaw, &nSerialLength);
    NORV_CHECK_STEP(NORV_OK != nResult, "GetSerialNumberFromCert", nResult);
    Octets serial(pbyRaw);

    NodeEx* pRawNode = NULL;
    nResult = ConstructNode_IssuerAndSerialNumber(issuer.get(), nIssuerLength, serial.get(), nSerialLength, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_IssuerAndSerialNumber", nResult);
    Node issuerAndSerial(pRawNode);

    // The unsigned attributes join the tree here. Until the whole encoding
    // has succeeded the guard takes them back out of it on every way out, so
    // that they stay the caller's; it is declared after every owner of the
    // tree, so it runs before any of them deletes it.
    Node signerInfos;
    Node signedData;
    Node contentInfo;
    // This stays null until the SignerInfo exists, so the guard does nothing on the failures
    // before that point.
    NodeEx* pSignerInfo = NULL;
    struct AttributesGuard {
        NodeEx** signerInfo;
        NodeEx* attributes;
        ~AttributesGuard() {
            NodeEx* node = *signerInfo;
            // The attributes are detached only when they really are the SignerInfo's last child,
            // which is where ConstructNode_SignerInfo puts them. A null pUnsignedAttributes makes
            // the guard a no-op.
            if (node && attributes && !node->vetNodes.empty() && node->vetNodes.back() == attributes) {
                node->vetNodes.pop_back();
                // Clearing the parent link as well leaves the caller's node standing alone, as it
                // was before the call.
                attributes->pParent = nullptr;
            }
        }
    } guard{&pSignerInfo, pUnsignedAttributes};

    pRawNode = NULL;
    nResult =
        ConstructNode_SignerInfo(pszDigestAlgorithm, pszDigestEncryptionAlgorithm, issuerAndSerial.get(),
                                 pbyRawSignature, nRawSignatureSize, nSignatureType, pUnsignedAttributes, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_SignerInfo", nResult);
    // issuerAndSerial is released only now, after it has joined the SignerInfo. If
    // ConstructNode_SignerInfo fails, the unique_ptr still deletes it.
    issuerAndSerial.release();
    pSignerInfo = pRawNode;
    signerInfos.reset(NewNodeEx(ASN1_TAG_C_SET));
    // At this point the SignerInfo belongs to no owner yet. It is parked in signerInfos so that it
    // is freed on the way out.
    if (NULL == signerInfos) {
        signerInfos.reset(pSignerInfo);  // deleted after the guard has taken the attributes back
        NORV_TRACE_FAILED("new NodeEx(signerInfos)", -1, "NULL == pSignerInfos");
        return -1;
    }
    NORV_TRACE_OK("new NodeEx(signerInfos)");
    // From here on, signerInfos owns the SignerInfo, and through it the issuer and signature
    // nodes.
    AddChild(pSignerInfo, signerInfos.get());

    pRawNode = NULL;
    nResult = ConstructNode_SignedData(pszInnerContentType, pbyContent, nContentLength, nAttach, pszDigestAlgorithm,
                                       pbyCert, nCertLength, signerInfos.get(), &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_SignedData", nResult);
    // The SET is released only once ConstructNode_SignedData has adopted it. On that call's
    // failure, signerInfos still deletes it.
    signerInfos.release();
    signedData.reset(pRawNode);

    pRawNode = NULL;
    nResult = ConstructNode_ContentInfo(signedData.get(), pszOuterContentType, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_ContentInfo", nResult);
    // The same hand-over happens again: signedData lets go only when the ContentInfo has taken it.
    signedData.release();
    contentInfo.reset(pRawNode);

    unsigned char* pbyEncoded = NULL;
    uint32_t nEncodedLength = 0;
    int nDeepLevel = 0;
    // If the encoding fails, the guard first takes the caller's attributes out, and then
    // contentInfo deletes the rest of the tree.
    nResult = EncodeASN1ToMemory(contentInfo.get(), &pbyEncoded, &nEncodedLength, &nDeepLevel);
    NORV_CHECK_STEP(NORV_OK != nResult, "EncodeASN1ToMemory", nResult);

    // Success: the attributes now belong to the tree and go with it.
    guard.attributes = NULL;
    *ppbyEncoded = pbyEncoded;
    *pnEncodedLength = nEncodedLength;
    return NORV_OK;
}

HRESULT ConstructNode_Attribute(const unsigned char* pbyToken, uint32_t nTokenLength, NodeEx** ppNode) {
    // The token is not parsed here. Its octets are expected to be the DER of the timestamp token,
    // since they go in as the SET's value as they stand.
    NORV_CHECK_STEP(NULL == pbyToken || 0 == nTokenLength || NULL == ppNode || nTokenLength > MAX_ASN1_DATA_MEMORY_SIZE,
                    "Check parameter", -1);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = ConstructNode_ObjectIdentifier(kOidTimeStampToken, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_ObjectIdentifier", nResult);
    Node type(pRawNode);
    Node values(NewNodeEx(ASN1_TAG_C_SET, pbyToken, nTokenLength));
    NORV_CHECK_STEP(NULL == values, "new NodeEx(attrValues)", -1);
    // type and values are freed by their unique_ptrs if this allocation fails, and they are
    // released into the Attribute only after it succeeds.
    NodeEx* pAttribute = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    NORV_CHECK_STEP(NULL == pAttribute, "new NodeEx(Attribute)", -1);
    AddChild(type.release(), pAttribute);
    AddChild(values.release(), pAttribute);
    *ppNode = pAttribute;
    return NORV_OK;
}

// An empty list, or one with only null entries, still yields a [1] with no children.
HRESULT ConstructNode_UnsignedAttributes(std::vector<NodeEx*>& attributes, NodeEx** ppNode) {
    NORV_CHECK_STEP(NULL == ppNode, "Check parameter", -1);
    NodeEx* pAttributes = NewNodeEx(ASN1_TAG_C_CONTEXT_1);
    NORV_CHECK_STEP(NULL == pAttributes, "new NodeEx(unauthenticatedAttributes)", -1);
    // Each entry is taken by reference so it can be nulled once the [1] owns it. Afterwards the
    // caller cannot delete that node a second time.
    for (NodeEx*& attribute : attributes) {
        if (attribute) {
            AddChild(attribute, pAttributes);
            attribute = NULL;
        }
    }
    *ppNode = pAttributes;
    return NORV_OK;
}

HRESULT ConstructNode_UnsignedAttributes_SingleItem(const unsigned char* pbyToken,
                                                    uint32_t nTokenLength,
                                                    NodeEx** ppNode) {
    // ppNode is checked here, so the nested call below can fail only in allocating the [1]. That
    // happens before its loop, and in that case the attribute has not been taken.
    NORV_CHECK_STEP(NULL == ppNode, "Check parameter", -1);
    NodeEx* pRawNode = NULL;
    HRESULT nResult = ConstructNode_Attribute(pbyToken, nTokenLength, &pRawNode);
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_Attribute", nResult);
    std::vector<NodeEx*> attributes{pRawNode};
    nResult = ConstructNode_UnsignedAttributes(attributes, ppNode);
    // On failure the vector entry is still set, so the attribute made above is deleted here and
    // nothing leaks.
    if (NORV_OK != nResult) {
        delete attributes[0];
    }
    NORV_CHECK_STEP(NORV_OK != nResult, "ConstructNode_UnsignedAttributes", nResult);
    return NORV_OK;
}
