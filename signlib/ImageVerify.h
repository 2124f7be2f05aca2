// The code-signature check of PKCS#11 modules, and the Authenticode verifier
// of our own behind it.
//
// VerifyCodeSignature asks the platform first (WinVerifyTrust: a detached
// signature beside the module, see crypt/wintrust.h) and, when that does not
// trust the file, reads the file's own Authenticode signature: the PKCS#7
// SignedData in the PE certificate table. That verifier recomputes the image
// digest, checks the signer's message digest and RSA signature (the whole
// PKCS#1 v1.5 encoding), follows nested signatures, RFC 3161 timestamps and
// PKCS#9 counter-signatures, and requires each signer's certificate to chain,
// through certificates carried in the signature (each issuer a CA) and the
// "CA" store, to a certificate of the "ROOT" store.
//
// Signatures are read with a small DER reader of its own (Asn1Node): a tree
// over the caller's bytes, addressed by child paths such as "0.6.1:03", with
// a nesting limit.
#pragma once

#include "crypt/wincrypt.h"
#include "win/types.h"

#include <cstddef>
#include <cstdint>

// ---- the DER reader ------------------------------------------------------------

struct Asn1Node {
    Asn1Node* next = nullptr;   // next sibling
    Asn1Node* child = nullptr;  // first child
    BYTE tag = 0;
    DWORD size = 0;               // value length
    const BYTE* data = nullptr;   // value bytes
    DWORD totalSize = 0;          // tag, length bytes and value
    const BYTE* start = nullptr;  // first byte of the element
};

// Deepest nesting the reader follows.
constexpr int kAsn1MaxDepth = 64;

Asn1Node* ParseAsn1Data(const BYTE* data, size_t size);
void FreeAsn1Node(Asn1Node* node);
// "i[:tag].j[:tag]...": child indices from 0, hexadecimal tags required when
// given and not 0.
Asn1Node* GetAsn1Node(Asn1Node* node, const char* path);
// The n-th child (from 1) that carries the tag.
Asn1Node* GetNthChildByTag(Asn1Node* node, BYTE tag, int n);

// Object identifiers the verifier knows.
enum Asn1OidId {
    OID_sha1 = 1,
    OID_sha256 = 2,
    OID_sha384 = 3,
    OID_sha512 = 4,
    OID_sha224 = 5,
    OID_sha1WithRSA = 6,
    OID_sha256WithRSA = 7,
    OID_sha384WithRSA = 8,
    OID_sha512WithRSA = 9,
    OID_sha224WithRSA = 10,
    OID_SpcSpOpusInfo = 11,
    OID_SpcStatementType = 12,
    OID_spcIndirectDataContent = 13,
    OID_contentType = 14,
    OID_messageDigest = 15,
    OID_counterSignature = 16,
    OID_signedData = 17,
    OID_TSTInfo = 18,
    OID_nestedSignature = 19,
    OID_RFC3161CounterSignature = 20,
    OID_subjectKeyIdentifier = 21,
    OID_authorityKeyIdentifier = 22,
};
bool Asn1OIDMatches(const Asn1Node* node, int oidId);
Asn1Node* GetAsn1ObjectData(Asn1Node* node, int oidId);

enum DigestAlg {
    DigestAlg_Unknown = 0,
    DigestAlg_SHA1 = 1,
    DigestAlg_SHA256 = 2,
    DigestAlg_SHA384 = 3,
    DigestAlg_SHA512 = 4,
    DigestAlg_SHA224 = 5,
};
int GetAsn1DigestAlg(const Asn1Node* node);
// Digest size in bytes, 0 for an unknown id.
size_t DigestSizeOf(int digestAlg);

// ---- data sources and digests ------------------------------------------------

// A hash callback writes the digest of its source at the start of a 64-byte
// buffer.
typedef HRESULT (*HashCallback)(int digestAlg, const void* source, BYTE* digest);

struct MemoryBlock {
    const BYTE* data;
    size_t size;
};

// The signed ranges of a PE image: [0, c), [c + 4, d), [d + 8, t), from an
// open file (fd >= 0) or from bytes in memory.
struct FileRanges {
    int fd = -1;
    const BYTE* memory = nullptr;
    size_t memorySize = 0;
    uint64_t offsets[6] = {};
    int count = 6;
};

HRESULT CalculateFileHashCallback(int digestAlg, const void* fileRanges, BYTE* digest);
HRESULT CalculateHashCallback(int digestAlg, const void* memoryBlock, BYTE* digest);

// ---- signatures and certificates -----------------------------------------------

constexpr DWORD VERIFY_SIGNER_CHAIN = 0x2;
constexpr DWORD VERIFY_SIGNER_KEY_ALLOWED = 0x1000;

HRESULT VerifySignature(int digestAlg,
                        const BYTE* signedData,
                        size_t signedSize,
                        const BYTE* publicKey,
                        size_t publicKeySize,
                        const Asn1Node* signatureNode);
// The certificate among `certificates`' children whose issuer and serial
// number are those given.
Asn1Node* SearchCertInCertSet(Asn1Node* certificates, const Asn1Node* issuer, const Asn1Node* serialNumber);
Asn1Node* GetCertExtObject(Asn1Node* certificate, int oidId);
// Whether `issuer` issued `cert`: names or key identifiers match, the
// candidate is a CA, and its key verifies cert's signature.
bool IsCertfificateIssuer(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer);
bool IsSameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b);
PCCERT_CONTEXT FindIssuerInSystemStores(PCCERT_CONTEXT cert);
HRESULT VerifySignerCertChain(Asn1Node* signerCertificate, Asn1Node* certificates);
HRESULT VerifySignerCertPublicKey(Asn1Node* signerCertificate);
bool IsSignerCertPublicKeyAllowed(const BYTE* key, size_t size);

// ---- the Authenticode verifier ----------------------------------------------------

HRESULT AnalyzeFileData(uint64_t* certificateTableOffset,
                        const BYTE* header,
                        size_t headerSize,
                        uint64_t fileSize,
                        FileRanges* ranges);
HRESULT VerifySignedDataStruct(Asn1Node* contentInfo, HashCallback callback, const void* source, DWORD flags);
HRESULT VerifyPrePositionDataDigest(const void* source, Asn1Node* content, int contentKind, HashCallback callback);
HRESULT VerifyMessageDigest(const BYTE* content, Asn1Node* signerInfo, size_t contentSize, Asn1Node** attributes);
HRESULT VerifyPKCS7Signature(Asn1Node** encryptedDigest,
                             Asn1Node* signerInfo,
                             Asn1Node* certificates,
                             const BYTE* signedData,
                             size_t signedSize,
                             DWORD flags);

// The file's own Authenticode signature.
HRESULT VerifyFileSignature(LPCWSTR path);
// The same over an image already in memory (a module read for loading).
HRESULT VerifyImageBytes(const BYTE* data, size_t size);
// The file must exist; then VerifyFileSignature.
HRESULT VerifyModule(LPCWSTR path);
// The platform's verdict (WinVerifyTrust, no UI, no revocation).
HRESULT WinTrustVerifyModule(LPCWSTR path);
// The gate: 0 when the platform or our own verifier trusts the file.
HRESULT VerifyCodeSignature(LPCWSTR path);
