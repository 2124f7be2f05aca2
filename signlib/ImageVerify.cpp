/*
 * Checks the Authenticode signature of a PE image read from a file descriptor or a memory buffer,
 * with its own DER reader and OpenSSL RSA verification. VerifyImage reads the headers,
 * AnalyzeFileData locates the certificate table and the hashed file ranges, and the table's PKCS#7
 * entry becomes a tree of Asn1Node elements pointing into the entry's bytes, which must outlive
 * the tree. VerifySignedDataStruct checks the content digest through a hash callback, the
 * messageDigest attribute, the signer's RSA signature and chain, and recursively each nested
 * signature, timestamp and countersignature. Chains end in the current user's CA and ROOT stores;
 * VerifyCodeSignature tries WinVerifyTrust before this verifier.
 */
#include "signlib/ImageVerify.h"

#include "base/Log.h"
#include "crypt/wintrust.h"
#include "signlib/StepTrace.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const wchar_t kStepSource[] = L"ImageVerify";

namespace {

// Results of this file's checks: kInvalidData for any malformed or mismatching structure,
// kNoSignature for an empty security directory, kFileTooLarge above kFileSizeLimit, and kNotFound
// when no certificate of the chain reaches a system store.
constexpr HRESULT kInvalidData = (HRESULT)0x8007000D;
constexpr HRESULT kNoSignature = (HRESULT)0x800B0100;
constexpr HRESULT kFileTooLarge = (HRESULT)0x800700DF;
constexpr HRESULT kNotFound = (HRESULT)0x80070490;

// Images above 64 MiB are refused before anything is read.
constexpr uint64_t kFileSizeLimit = 0x4000000;  // 64 MiB
// 1 MiB is both the read chunk while hashing the ranges and the largest certificate-table entry
// VerifyImage accepts.
constexpr size_t kBlockSize = 0x100000;         // 1 MiB
// The first 4096 bytes are read at once; every DOS, NT and optional-header field AnalyzeFileData
// reads must lie inside them.
constexpr size_t kHeaderSize = 4096;
// Bounds both the number of certificates collected from a signature's own set and the recursion
// depth of the system-store search.
constexpr int kMaxChain = 7;

// An OID id of the program paired with the content octets of its OBJECT IDENTIFIER, without tag
// and length, as Asn1OIDMatches compares them.
struct OidEntry {
    int id;
    std::vector<BYTE> der;
};

const std::vector<OidEntry>& OidTable() {
    // Built once, on first use, as a function-local static; lookups scan it linearly.
    static const std::vector<OidEntry> table = {
        {OID_sha1, {0x2B, 0x0E, 0x03, 0x02, 0x1A}},
        {OID_sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
        {OID_sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
        {OID_sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
        {OID_sha224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}},
        {OID_sha1WithRSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}},
        {OID_sha256WithRSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}},
        {OID_sha384WithRSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C}},
        {OID_sha512WithRSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D}},
        {OID_sha224WithRSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E}},
        {OID_SpcSpOpusInfo, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0C}},
        {OID_SpcStatementType, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0B}},
        {OID_spcIndirectDataContent, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04}},
        {OID_contentType, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03}},
        {OID_messageDigest, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04}},
        {OID_counterSignature, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06}},
        {OID_signedData, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}},
        {OID_TSTInfo, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04}},
        {OID_nestedSignature, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01}},
        {OID_RFC3161CounterSignature, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01}},
        {OID_subjectKeyIdentifier, {0x55, 0x1D, 0x0E}},
        {OID_authorityKeyIdentifier, {0x55, 0x1D, 0x23}},
    };
    return table;
}

// Returns nullptr for any other number, and every caller fails with kInvalidData on that.
const EVP_MD* MdOf(int digestAlg) {
    switch (digestAlg) {
        case DigestAlg_SHA1:
            return EVP_sha1();
        case DigestAlg_SHA256:
            return EVP_sha256();
        case DigestAlg_SHA384:
            return EVP_sha384();
        case DigestAlg_SHA512:
            return EVP_sha512();
        case DigestAlg_SHA224:
            return EVP_sha224();
        default:
            return nullptr;
    }
}

// Frees a whole tree, siblings included, when a NodePtr goes out of scope.
struct NodeDeleter {
    void operator()(Asn1Node* n) const { FreeAsn1Node(n); }
};
using NodePtr = std::unique_ptr<Asn1Node, NodeDeleter>;

// Only SEQUENCE, SET and tags with both the 0x80 and 0x20 bits set are descended into; every other
// tag, constructed or not, stays a leaf whose content is not parsed.
bool IsConstructed(BYTE tag) {
    return tag == 0x30 || tag == 0x31 || (tag & 0xA0) == 0xA0;
}

// One element at data[0..size), after skipping leading zero bytes; *used is
// how much of the input it took (zeros included).
Asn1Node* ParseElement(const BYTE* data, uint64_t size, int depth, uint64_t* used) {
    // kAsn1MaxDepth bounds both the recursion here and the recursion of FreeAsn1Node over
    // children.
    if (depth > kAsn1MaxDepth)
        return nullptr;
    uint64_t pos = 0;
    // Zero bytes before an element are skipped and counted in *used.
    while (pos < size && data[pos] == 0)
        pos++;
    // At least a tag octet and a length octet must remain.
    if (pos + 2 > size)
        return nullptr;
    const BYTE* start = data + pos;
    BYTE tag = start[0];
    BYTE l = start[1];
    // Long form is limited to four length octets (0x81 to 0x84), so every length fits the 32-bit
    // size fields; the octet count is l & 0x0F. For example, 0x82 0x01 0x00 gives n = 2, length
    // 256 and a header of 4.
    if (l > 0x84)
        return nullptr;
    uint64_t header = 2, length = l;
    if (l & 0x80) {
        unsigned n = l & 0x0F;
        if (pos + 2 + n > size)
            return nullptr;
        length = 0;
        for (unsigned i = 0; i < n; i++)
            length = (length << 8) | start[2 + i];
        header += n;
    }
    // Written as a subtraction so it cannot overflow: the checks above already ensure pos + header
    // <= size.
    if (length > size - pos - header)
        return nullptr;
    auto* node = new (std::nothrow) Asn1Node;
    if (!node)
        return nullptr;
    node->tag = tag;
    node->size = (DWORD)length;
    // data and start point into the caller's buffer; nothing is copied.
    node->data = start + header;
    node->totalSize = (DWORD)(header + length);
    node->start = start;
    // Each child is parsed from the remaining content only, so no child can reach past the end of
    // its parent.
    if (IsConstructed(tag) && length != 0) {
        Asn1Node** tail = &node->child;
        uint64_t consumed = 0;
        while (consumed < length) {
            // A run of zeros that reaches the end of the content ends the list; zeros before a
            // further child are skipped by that child's own parse and included in took.
            uint64_t zeros = 0;
            while (consumed + zeros < length && node->data[consumed + zeros] == 0)
                zeros++;
            if (consumed + zeros == length)
                break;
            uint64_t took = 0;
            Asn1Node* child = ParseElement(node->data + consumed, length - consumed, depth + 1, &took);
            if (!child) {
                // Children already linked are freed with the node, so a failure anywhere discards
                // the whole subtree.
                FreeAsn1Node(node);
                return nullptr;
            }
            *tail = child;
            tail = &child->next;
            consumed += took;
        }
    }
    *used = pos + header + length;
    return node;
}

// The digest of a memory block.
HRESULT Digest(int digestAlg, const BYTE* data, size_t size, BYTE* out) {
    const EVP_MD* md = MdOf(digestAlg);
    if (!md)
        return kInvalidData;
    unsigned int len = 0;
    // With size 0 the data pointer may be null, so a pointer to a string literal is passed in its
    // place; no byte of it is read.
    if (EVP_Digest(size ? data : (const BYTE*)"", size, out, &len, md, nullptr) != 1)
        return kInvalidData;
    return S_OK;
}

// Encodes each wchar_t value as UTF-8 by its numeric value, in one to four bytes; for example,
// U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. A null path gives an empty string.
std::string Utf8Path(LPCWSTR path) {
    std::string out;
    for (const wchar_t* p = path; p && *p; p++) {
        uint32_t c = (uint32_t)*p;
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Little-endian readers for the PE and WIN_CERTIFICATE fields; p must have 2 or 4 readable bytes.
uint16_t U16(const BYTE* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t U32(const BYTE* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Reads exactly size bytes at offset from the source; false on a short read.
bool ReadAt(const FileRanges& r, uint64_t offset, BYTE* buf, size_t size) {
    // A negative fd selects the memory source; the range test is written so that offset + size
    // cannot overflow.
    if (r.fd < 0) {
        if (offset > r.memorySize || size > r.memorySize - offset)
            return false;
        memcpy(buf, r.memory + offset, size);
        return true;
    }
    size_t done = 0;
    while (done < size) {
        // pread leaves the file offset alone; the loop retries after a signal and treats end of
        // file (0) or any other error as a short read.
        ssize_t n = pread(r.fd, buf + done, size - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool IsSetOrContext0(const Asn1Node* n) {
    return n && (n->tag == 0x31 || n->tag == 0xA0);
}

// The first child of the second child when that is a SET or [0].
Asn1Node* WrappedValue(Asn1Node* n, BYTE wantTag) {
    // Fits both the attribute shape SEQUENCE { OID, SET { value } } and the ContentInfo shape
    // SEQUENCE { OID, [0] { value } }; only the first value is returned.
    if (!n || !n->child || !n->child->next || !IsSetOrContext0(n->child->next))
        return nullptr;
    Asn1Node* v = n->child->next->child;
    return v && v->tag == wantTag ? v : nullptr;
}

// Compares content octets only, not tags; two empty contents are equal.
bool SameBytes(const Asn1Node* a, const Asn1Node* b) {
    return a && b && a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

// The innermost first descendant (for a key identifier extension value).
const Asn1Node* Innermost(const Asn1Node* n) {
    // An authority key identifier SEQUENCE yields its first field, while a subject key identifier
    // that is a bare OCTET STRING yields itself.
    while (n && n->child)
        n = n->child;
    return n;
}

// Whether the certificate may issue others: a CA by its basic constraints,
// with keyCertSign when it states key usages. A v1 certificate (no
// extensions) counts only as a trust anchor.
bool MayIssue(PCCERT_CONTEXT c, bool anchor) {
    const unsigned char* p = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, c->cbCertEncoded);
    if (!x) {
        ERR_clear_error();  // the answer is the result; nothing reads the queue
        return false;
    }
    // EXFLAG_BCONS means basic constraints are present and EXFLAG_CA that they mark a CA; key
    // usage is checked only when EXFLAG_KUSAGE says the extension exists.
    uint32_t flags = X509_get_extension_flags(x);
    bool ok;
    // Version value 0 is a v1 certificate, which has no extensions to decide on.
    if (X509_get_version(x) == 0)
        ok = anchor;
    else
        ok = (flags & EXFLAG_BCONS) && (flags & EXFLAG_CA) &&
             (!(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(x) & KU_KEY_CERT_SIGN));
    X509_free(x);
    return ok;
}

PCCERT_CONTEXT ContextOf(const Asn1Node* cert) {
    // A new context over the element's full encoding, tag and length included; it is null when
    // CryptoAPI refuses the encoding, and the caller frees it.
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert->start, cert->totalSize);
}

bool IssuedBy(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, bool anchor) {
    // The capability check comes first, so a candidate that may not issue never reaches the traced
    // issuer check and leaves no failure trace.
    return MayIssue(issuer, anchor) && IsCertfificateIssuer(cert, issuer);
}

PCCERT_CONTEXT FindIssuerIn(PCCERT_CONTEXT cert, std::vector<std::vector<BYTE>>* path, int depth);

}  // namespace

// ---- the DER reader ------------------------------------------------------------

Asn1Node* ParseAsn1Data(const BYTE* data, size_t size) {
    // Parses the first element only; bytes after it, such as padding at the end of a
    // certificate-table entry, are ignored.
    if (!data)
        return nullptr;
    uint64_t used = 0;
    return ParseElement(data, size, 0, &used);
}

void FreeAsn1Node(Asn1Node* node) {
    // Siblings in a loop, children by recursion (bounded by the depth limit).
    while (node) {
        // next is read before the node is deleted.
        Asn1Node* next = node->next;
        FreeAsn1Node(node->child);
        delete node;
        node = next;
    }
}

// path is a dotted list of child indexes, each optionally followed by a tag of one or two hex
// digits that the child must have. For example, "0.6.1:03" takes child 0, then its child 6, then
// that child's child 1, which must have tag 0x03. Indexes start at the children of node, a tag of
// 0 matches any tag, and any malformed character or missing child gives null.
Asn1Node* GetAsn1Node(Asn1Node* node, const char* path) {
    if (!node || !path || !*path)
        return nullptr;
    const char* p = path;
    while (node) {
        if (*p < '0' || *p > '9')
            return nullptr;
        unsigned long index = 0;
        while (*p >= '0' && *p <= '9') {
            index = index * 10 + (unsigned long)(*p - '0');
            // Caps the index so the decimal parse cannot overflow.
            if (index > 0xFFFFFF)
                return nullptr;
            p++;
        }
        unsigned tag = 0;
        if (*p == ':') {
            p++;
            int digits = 0;
            while (isxdigit((unsigned char)*p)) {
                tag = tag * 16 + (unsigned)(isdigit((unsigned char)*p) ? *p - '0' : (tolower(*p) - 'a' + 10));
                if (++digits > 2)
                    return nullptr;
                p++;
            }
            if (digits == 0)
                return nullptr;
        }
        Asn1Node* child = node->child;
        for (unsigned long i = 0; child && i < index; i++)
            child = child->next;
        if (!child || (tag != 0 && child->tag != tag))
            return nullptr;
        node = child;
        if (*p == 0)
            return node;
        if (*p != '.')
            return nullptr;
        p++;
    }
    return nullptr;
}

// n counts from 1 among children with the tag, so n <= 0 never matches. Counting by tag lets
// TBSCertificate's issuer (its second SEQUENCE) and subject (its fourth) be found whether or not
// the optional version field precedes them.
Asn1Node* GetNthChildByTag(Asn1Node* node, BYTE tag, int n) {
    for (Asn1Node* c = node ? node->child : nullptr; c; c = c->next)
        if (c->tag == tag && --n == 0)
            return c;
    return nullptr;
}

// Looks at the node's direct children, not at the node itself: true when any OBJECT IDENTIFIER
// child has exactly the table's octets. An id missing from the table gives false.
bool Asn1OIDMatches(const Asn1Node* node, int oidId) {
    if (!node)
        return false;
    const std::vector<BYTE>* der = nullptr;
    for (const OidEntry& e : OidTable())
        if (e.id == oidId)
            der = &e.der;
    if (!der)
        return false;
    for (const Asn1Node* c = node->child; c; c = c->next)
        if (c->tag == 0x06 && c->size == der->size() && memcmp(c->data, der->data(), c->size) == 0)
            return true;
    return false;
}

Asn1Node* GetAsn1ObjectData(Asn1Node* node, int oidId) {
    // Returns the first SEQUENCE child that holds the OID, such as the attribute or content info
    // of that type.
    for (Asn1Node* c = node ? node->child : nullptr; c; c = c->next)
        if (c->tag == 0x30 && Asn1OIDMatches(c, oidId))
            return c;
    return nullptr;
}

// A digest algorithm and the matching RSA signature algorithm give the same result, so either a
// digestAlgorithm or a certificate's signatureAlgorithm can be passed.
int GetAsn1DigestAlg(const Asn1Node* node) {
    if (Asn1OIDMatches(node, OID_sha1) || Asn1OIDMatches(node, OID_sha1WithRSA))
        return DigestAlg_SHA1;
    if (Asn1OIDMatches(node, OID_sha256) || Asn1OIDMatches(node, OID_sha256WithRSA))
        return DigestAlg_SHA256;
    if (Asn1OIDMatches(node, OID_sha384) || Asn1OIDMatches(node, OID_sha384WithRSA))
        return DigestAlg_SHA384;
    if (Asn1OIDMatches(node, OID_sha512) || Asn1OIDMatches(node, OID_sha512WithRSA))
        return DigestAlg_SHA512;
    if (Asn1OIDMatches(node, OID_sha224) || Asn1OIDMatches(node, OID_sha224WithRSA))
        return DigestAlg_SHA224;
    return DigestAlg_Unknown;
}

// Returns 0 for an unknown algorithm; the largest size, 64, is the size of every digest buffer in
// this file.
size_t DigestSizeOf(int digestAlg) {
    switch (digestAlg) {
        case DigestAlg_SHA1:
            return 20;
        case DigestAlg_SHA256:
            return 32;
        case DigestAlg_SHA384:
            return 48;
        case DigestAlg_SHA512:
            return 64;
        case DigestAlg_SHA224:
            return 28;
        default:
            return 0;
    }
}

// ---- digests -------------------------------------------------------------------

HRESULT CalculateHashCallback(int digestAlg, const void* memoryBlock, BYTE* digest) {
    // source is a MemoryBlock; the digest covers its bytes in one piece.
    auto* block = static_cast<const MemoryBlock*>(memoryBlock);
    if (!block || !digest)
        return kInvalidData;
    return Digest(digestAlg, block->data, block->size, digest);
}

HRESULT CalculateFileHashCallback(int digestAlg, const void* fileRanges, BYTE* digest) {
    TraceHelper trace(L"CalculateFileHashCallback");
    auto* r = static_cast<const FileRanges*>(fileRanges);
    const EVP_MD* md = MdOf(digestAlg);
    // offsets holds [start, end) pairs, at most three of them.
    STEP_CHECK(!r || !digest || !md || r->count % 2 != 0 || r->count > 6, L"Check parameter", kInvalidData);
    std::vector<BYTE> buffer;
    buffer.resize(kBlockSize);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    STEP_CHECK(!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1, L"EVP_DigestInit",
               (EVP_MD_CTX_free(ctx), kInvalidData));
    for (int i = 0; i < r->count; i += 2) {
        uint64_t pos = r->offsets[i], end = r->offsets[i + 1];
        while (pos < end) {
            // Each range is read and hashed in chunks of at most 1 MiB; a range whose end is not
            // past its start adds nothing.
            size_t n = (size_t)std::min<uint64_t>(kBlockSize, end - pos);
            if (!ReadAt(*r, pos, buffer.data(), n) || EVP_DigestUpdate(ctx, buffer.data(), n) != 1) {
                EVP_MD_CTX_free(ctx);
                // A short read and a failed update are both reported as the same read error.
                STEP_FAILED(L"ReadFile (section)", L"bResult == FALSE", HRESULT_FROM_WIN32(30L));
                return HRESULT_FROM_WIN32(30L);
            }
            pos += n;
        }
    }
    unsigned int len = 0;
    int ok = EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    STEP_CHECK(ok != 1, L"EVP_DigestFinal", kInvalidData);
    return S_OK;
}

// ---- signatures and certificates -----------------------------------------------

HRESULT VerifySignature(int digestAlg,
                        const BYTE* signedData,
                        size_t signedSize,
                        const BYTE* publicKey,
                        size_t publicKeySize,
                        const Asn1Node* signatureNode) {
    TraceHelper trace(L"VerifySignature");
    // 64 octets hold the largest digest, SHA-512.
    BYTE digest[64];
    MemoryBlock block = {signedData, signedSize};
    HRESULT hResult = CalculateHashCallback(digestAlg, &block, digest);
    STEP_CHECK(FAILED(hResult), L"CalculateHashCallback", hResult);

    NodePtr keyRoot(ParseAsn1Data(publicKey, publicKeySize));
    STEP_CHECK(keyRoot == nullptr, L"Parse public key", kInvalidData);
    // The key must have the shape of an RSA public key, a SEQUENCE of two INTEGERs (modulus, then
    // exponent), before OpenSSL decodes it.
    Asn1Node* n = GetAsn1Node(keyRoot.get(), "0:02");
    Asn1Node* e = GetAsn1Node(keyRoot.get(), "1:02");
    STEP_CHECK(n == nullptr || e == nullptr, L"Parse public key", kInvalidData);
    const unsigned char* p = keyRoot->start;
    // d2i_PublicKey with EVP_PKEY_RSA reads this PKCS#1 form from the element's full encoding.
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, keyRoot->totalSize);
    if (!key) {
        ERR_clear_error();  // reported by the result alone
    }
    STEP_CHECK(key == nullptr, L"RSA_create", kInvalidData);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(key, EVP_PKEY_free);
    // k is the modulus size in octets, the length the signature is padded to.
    size_t k = (size_t)EVP_PKEY_get_size(key);

    // The signature value, left-padded to the modulus size: a value that
    // happens to start with zero bytes is as good as any other.
    STEP_CHECK(!signatureNode || (signatureNode->tag != 0x03 && signatureNode->tag != 0x04), L"Check signature",
               kInvalidData);
    // A certificate carries its signature as a BIT STRING and a SignerInfo as an OCTET STRING; the
    // BIT STRING's leading unused-bits octet is removed together with the other leading zeros
    // below.
    const BYTE* s = signatureNode->data;
    size_t len = signatureNode->size;
    // For a 2048-bit key (k = 256), a 257-octet BIT STRING content 00 xx ... is cut to its 256
    // value octets; a value that starts with zeros comes out shorter and is padded back.
    while (len > 0 && *s == 0) {
        s++;
        len--;
    }
    // An all-zero value and a value longer than the modulus are refused.
    STEP_CHECK(len == 0 || len > k, L"BitStringSizeEqual(SignatureNode, nSignedDataSize) == FALSE", kInvalidData);
    std::vector<BYTE> sig(k, 0);
    memcpy(sig.data() + (k - len), s, len);

    // The whole PKCS#1 v1.5 encoding is checked, DigestInfo and padding
    // included: comparing only the trailing digest bytes admits forgeries.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // The calls run in order and stop at the first failure; the padding and the digest must be set
    // before EVP_PKEY_verify checks the DigestInfo.
    int ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, MdOf(digestAlg)) == 1 &&
             EVP_PKEY_verify(ctx, sig.data(), k, digest, DigestSizeOf(digestAlg)) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        // A signature that does not verify is an answer, not an error for a
        // later caller of the queue to find.
        ERR_clear_error();
    }
    STEP_CHECK(!ok, L"Verify signed hash", kInvalidData);
    return S_OK;
}

// Finds a certificate of the set by serial number and, when issuer is given, by issuer name as
// well; the serial is taken as TBSCertificate's second child and the issuer as its second
// SEQUENCE. The first match wins.
Asn1Node* SearchCertInCertSet(Asn1Node* certificates, const Asn1Node* issuer, const Asn1Node* serialNumber) {
    for (Asn1Node* c = certificates ? certificates->child : nullptr; c; c = c->next) {
        Asn1Node* tbs = GetAsn1Node(c, "0:30");
        if (!SameBytes(GetAsn1Node(c, "0.1:02"), serialNumber))
            continue;
        // Serial numbers are only unique per issuer.
        if (issuer && !SameBytes(GetNthChildByTag(tbs, 0x30, 2), issuer))
            continue;
        return c;
    }
    return nullptr;
}

Asn1Node* GetCertExtObject(Asn1Node* certificate, int oidId) {
    // Walks Certificate, then TBSCertificate, then [3], then the SEQUENCE of extensions, each of
    // which is a SEQUENCE that starts with its OID.
    Asn1Node* tbs = certificate ? certificate->child : nullptr;
    Asn1Node* a3 = GetNthChildByTag(tbs, 0xA3, 1);
    Asn1Node* list = a3 ? a3->child : nullptr;
    for (Asn1Node* ext = list ? list->child : nullptr; ext; ext = ext->next) {
        if (ext->tag != 0x30 || !Asn1OIDMatches(ext, oidId))
            continue;
        Asn1Node* oid = ext->child;
        // Only the first extension with the OID counts, and its value is returned only when the
        // OCTET STRING follows the OID directly; an entry with another field between them gives
        // null.
        if (oid && oid->tag == 0x06 && oid->next && oid->next->tag == 0x04)
            return oid->next;
        return nullptr;
    }
    return nullptr;
}

bool IsCertfificateIssuer(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer) {
    TraceHelper trace(L"IsCertfificateIssuer");
    // Every refusal traces a Check issuer failure with its reason and returns false.
    auto fail = [&](const wchar_t* reason) {
        STEP_FAILED(L"Check issuer", reason, kInvalidData);
        return false;
    };
    if (!cert || !issuer)
        return fail(L"pCertContext == NULL");
    NodePtr certRoot(ParseAsn1Data(cert->pbCertEncoded, cert->cbCertEncoded));
    if (!certRoot)
        return fail(L"CertAsn1Root == NULL");
    NodePtr issuerRoot(ParseAsn1Data(issuer->pbCertEncoded, issuer->cbCertEncoded));
    if (!issuerRoot)
        return fail(L"IssuerCertAsn1Root == NULL");

    // With an authority key identifier, the issuer must carry a subject key identifier with the
    // same key bits; without one, the certificate's issuer name must equal the issuer's subject
    // byte for byte. In both cases the signature is checked afterwards.
    Asn1Node* aki = GetCertExtObject(certRoot.get(), OID_authorityKeyIdentifier);
    if (aki) {
        Asn1Node* ski = GetCertExtObject(issuerRoot.get(), OID_subjectKeyIdentifier);
        if (!ski)
            return fail(L"IssuerCertKeyIDNode == NULL");
        // Extension values are DER inside their OCTET STRING and are parsed on their own.
        NodePtr akiValue(ParseAsn1Data(aki->data, aki->size));
        NodePtr skiValue(ParseAsn1Data(ski->data, ski->size));
        if (!akiValue || !skiValue || !SameBytes(Innermost(akiValue.get()), Innermost(skiValue.get())))
            return fail(L"SubjectKeyIDMatches(CertAuthKeyIDNode, IssuerCertKeyIDNode) == FALSE");
    } else {
        Asn1Node* issuerName = GetNthChildByTag(GetAsn1Node(certRoot.get(), "0:30"), 0x30, 2);
        if (!issuerName)
            return fail(L"CertIssuerNode == NULL");
        Asn1Node* subject = GetNthChildByTag(GetAsn1Node(issuerRoot.get(), "0:30"), 0x30, 4);
        if (!subject)
            return fail(L"IssuerCertSubjectNode == NULL");
        if (!SameBytes(issuerName, subject))
            return fail(L"SubjectMatches(CertIssuerNode, IssuerCertSubjectNode) == FALSE");
    }
    // The signed part is the whole TBSCertificate element, tag and length included.
    Asn1Node* content = GetAsn1Node(certRoot.get(), "0:30");
    if (!content)
        return fail(L"CertContentNode == NULL");
    Asn1Node* sigAlg = GetAsn1Node(certRoot.get(), "1:30");
    if (!sigAlg)
        return fail(L"CertSigAlgNode == NULL");
    int digestAlg = GetAsn1DigestAlg(sigAlg);
    if (digestAlg == DigestAlg_Unknown)
        return fail(L"uDigestAlg == DigestAlg_Unknown");
    // The first BIT STRING among the certificate's children is its signature value.
    Asn1Node* sig = GetNthChildByTag(certRoot.get(), 0x03, 1);
    if (!sig)
        return fail(L"CertSigNode == NULL");
    // The issuer's key comes from the context's decoded SubjectPublicKeyInfo, not from the tree.
    const CRYPT_BIT_BLOB& key = issuer->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    if (FAILED(VerifySignature(digestAlg, content->start, content->totalSize, key.pbData, key.cbData, sig)))
        return fail(L"VerifySignature");
    return true;
}

// Two certificates count as the same when their encodings match or, failing that, their public key
// bits do; a null certificate is never the same as anything.
bool IsSameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    if (!a || !b)
        return false;
    if (a->cbCertEncoded == b->cbCertEncoded && memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0)
        return true;
    const CRYPT_BIT_BLOB& ka = a->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    const CRYPT_BIT_BLOB& kb = b->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    return ka.cbData == kb.cbData && memcmp(ka.pbData, kb.pbData, ka.cbData) == 0;
}

namespace {

std::vector<PCCERT_CONTEXT> StoreCertificates(const wchar_t* name) {
    std::vector<PCCERT_CONTEXT> out;
    // Opens the current user's system store read-only; a store that cannot be opened gives an
    // empty list.
    HCERTSTORE s =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
    if (!s)
        return out;
    PCCERT_CONTEXT c = nullptr;
    // CertEnumCertificatesInStore frees the context it is given, so each context kept is
    // duplicated; the caller releases them with FreeAll.
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr)
        out.push_back(CertDuplicateCertificateContext(c));
    CertCloseStore(s, 0);
    return out;
}

void FreeAll(std::vector<PCCERT_CONTEXT>* v) {
    for (PCCERT_CONTEXT c : *v)
        CertFreeCertificateContext(c);
    v->clear();
}

// Compares full encodings against the certificates already on the search path, so the search never
// runs in a cycle.
bool OnPath(const std::vector<std::vector<BYTE>>& path, PCCERT_CONTEXT c) {
    for (const auto& p : path)
        if (p.size() == c->cbCertEncoded && memcmp(p.data(), c->pbCertEncoded, p.size()) == 0)
            return true;
    return false;
}

// Returns a duplicated ROOT-store certificate that ends a chain from cert, or null. A CA-store
// issuer is accepted only if the search from it in turn reaches a root; when no intermediate does,
// a ROOT certificate that issued cert directly, v1 ones included, ends the chain. Each level
// reopens both stores.
PCCERT_CONTEXT FindIssuerIn(PCCERT_CONTEXT cert, std::vector<std::vector<BYTE>>* path, int depth) {
    if (depth > kMaxChain)
        return nullptr;
    // cert stays on the path while its issuers are searched and is removed before the function
    // returns.
    path->emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    PCCERT_CONTEXT found = nullptr;
    std::vector<PCCERT_CONTEXT> ca = StoreCertificates(L"CA");
    for (PCCERT_CONTEXT x : ca) {
        if (found)
            break;
        if (IsSameCertificate(x, cert) || OnPath(*path, x) || !IssuedBy(cert, x, false))
            continue;
        // For a leaf, an intermediate in CA and a root in ROOT: level 0 takes the intermediate,
        // level 1 finds no new CA issuer and returns the root, and level 0 passes that root up.
        found = FindIssuerIn(x, path, depth + 1);
    }
    FreeAll(&ca);
    if (!found) {
        std::vector<PCCERT_CONTEXT> root = StoreCertificates(L"ROOT");
        for (PCCERT_CONTEXT x : root) {
            if (!IsSameCertificate(x, cert) && IssuedBy(cert, x, true)) {
                // Duplicated because the list is freed right after; the caller releases the copy.
                found = CertDuplicateCertificateContext(x);
                break;
            }
        }
        FreeAll(&root);
    }
    path->pop_back();
    return found;
}

}  // namespace

// The caller frees the returned certificate; the result is null for a null cert or when no chain
// is found within kMaxChain levels.
PCCERT_CONTEXT FindIssuerInSystemStores(PCCERT_CONTEXT cert) {
    if (!cert)
        return nullptr;
    std::vector<std::vector<BYTE>> path;
    return FindIssuerIn(cert, &path, 0);
}

namespace {

// Appends to chain, from current upward, the first certificate of the set that issued the previous
// one, until none is found or the chain holds kMaxChain entries; the limit also ends a loop of
// certificates that issue each other.
void ConstructSignerInternalCertChain(Asn1Node* certificates, Asn1Node* current, std::vector<Asn1Node*>* chain) {
    if (chain->size() >= (size_t)kMaxChain)
        return;
    PCCERT_CONTEXT currentContext = ContextOf(current);
    if (!currentContext)
        return;
    for (Asn1Node* c = certificates ? certificates->child : nullptr; c; c = c->next) {
        if (c == current)
            continue;
        PCCERT_CONTEXT candidate = ContextOf(c);
        bool take =
            candidate && !IsSameCertificate(candidate, currentContext) && IssuedBy(currentContext, candidate, false);
        // The candidate's context is freed before recursing; the chain keeps tree nodes, not
        // contexts.
        CertFreeCertificateContext(candidate);
        if (take) {
            chain->push_back(c);
            ConstructSignerInternalCertChain(certificates, c, chain);
            break;
        }
    }
    CertFreeCertificateContext(currentContext);
}

}  // namespace

HRESULT VerifySignerCertChain(Asn1Node* signerCertificate, Asn1Node* certificates) {
    TraceHelper trace(L"VerifySignerCertChain");
    STEP_CHECK(signerCertificate == nullptr, L"Check parameter", kInvalidData);
    std::vector<Asn1Node*> chain = {signerCertificate};
    ConstructSignerInternalCertChain(certificates, signerCertificate, &chain);
    // Walks from the topmost certificate of the chain down to the signer itself, and succeeds at
    // the first one with an issuer chain in the system stores.
    for (size_t i = chain.size(); i-- > 0;) {
        PCCERT_CONTEXT pstCertContext = ContextOf(chain[i]);
        if (!pstCertContext) {
            HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            // A last error of 0 would give a success code, so kInvalidData is returned instead.
            if (hr >= 0)
                hr = kInvalidData;
            STEP_FAILED(L"CertCreateCertificateContext", L"pstCertContext == NULL", hr);
            return hr;
        }
        PCCERT_CONTEXT issuer = FindIssuerInSystemStores(pstCertContext);
        CertFreeCertificateContext(pstCertContext);
        if (issuer) {
            CertFreeCertificateContext(issuer);
            STEP_DONE(L"Check issuer certificate");
            return S_OK;
        }
    }
    STEP_FAILED(L"Check issuer certificate", L"pstIssuerCertContext == NULL", kNotFound);
    return kNotFound;
}

bool IsSignerCertPublicKeyAllowed(const BYTE* key, size_t size) {
    // The accepted publisher keys: the complete contents of each key's
    // subjectPublicKey BIT STRING. None is configured in this build, so the
    // list accepts nothing; no caller asks for it on modules.
    static const std::vector<std::vector<BYTE>> allowed;
    // Only keys whose BIT STRING contents have one of these two lengths are compared.
    if (!key || (size != 271 && size != 527))
        return false;
    for (const auto& a : allowed)
        if (a.size() == size && memcmp(a.data(), key, size) == 0)
            return true;
    return false;
}

HRESULT VerifySignerCertPublicKey(Asn1Node* signerCertificate) {
    TraceHelper trace(L"VerifySignerCertPublicKey");
    // Takes TBSCertificate's child 6, its SubjectPublicKeyInfo when the version field is present,
    // and then that child's BIT STRING; data includes the unused-bits octet.
    Asn1Node* PublicKeyNode = GetAsn1Node(signerCertificate, "0.6.1:03");
    STEP_CHECK(PublicKeyNode == NULL, L"Check public key", kInvalidData);
    STEP_CHECK(IsSignerCertPublicKeyAllowed(PublicKeyNode->data, PublicKeyNode->size) == FALSE, L"Check public key",
               kInvalidData);
    return S_OK;
}

// ---- the Authenticode verifier ----------------------------------------------------

HRESULT AnalyzeFileData(uint64_t* certificateTableOffset,
                        const BYTE* header,
                        size_t headerSize,
                        uint64_t fileSize,
                        FileRanges* ranges) {
    TraceHelper trace(L"AnalyzeFileData");
    // 64 bytes cover the DOS header, whose field at 0x3C gives the NT header offset.
    STEP_CHECK(!certificateTableOffset || !header || !ranges || headerSize < 64, L"Check parameter", kInvalidData);
    STEP_CHECK(U16(header) != 0x5A4D, L"Check DOS header", kInvalidData);
    int32_t e_lfanew = (int32_t)U32(header + 0x3C);
    // With the offset below 512, every field read afterwards lies within the first 687 bytes (511
    // + 24 + 144 + 8).
    STEP_CHECK(e_lfanew < 0 || e_lfanew >= 512, L"Check DOS header", kInvalidData);
    uint64_t nt = (uint64_t)e_lfanew;
    // Everything read below lies in the header buffer.
    STEP_CHECK(nt + 24 + 2 > headerSize, L"Check NT header", kInvalidData);
    STEP_CHECK(U32(header + nt) != 0x00004550, L"Check NT header", kInvalidData);
    // The characteristics word is read at nt + 22, inside the file header that follows the 4-byte
    // signature.
    STEP_CHECK(!(U16(header + nt + 4 + 18) & 0x0002), L"Check file characteristics", kInvalidData);
    uint64_t opt = nt + 24;
    uint16_t magic = U16(header + opt);
    uint64_t dir;
    // The magic selects where the security directory entry lies: 128 bytes into the optional
    // header for 0x10B, and 144 bytes for 0x20B.
    if (magic == 0x10B) {
        dir = opt + 128;
    } else if (magic == 0x20B) {
        dir = opt + 144;
    } else {
        STEP_FAILED(L"Check optional header magic", L"Magic", kInvalidData);
        return kInvalidData;
    }
    STEP_DONE(L"Check optional header magic");
    STEP_CHECK(dir + 8 > headerSize, L"Check security directory", kInvalidData);
    // The 4 bytes at opt + 64 and the 8-byte directory entry are left out of the hash, as is
    // everything from the table on.
    uint64_t c = opt + 64;
    // Only the table's file offset is read; the directory's size field is not used.
    uint64_t t = U32(header + dir);
    STEP_CHECK(t == 0, L"Check security directory", kNoSignature);
    STEP_CHECK(t >= fileSize, L"(ULONG)(lpSignaturePos - lpFileData) >= ulFileSize", kInvalidData);
    // The ranges must be in order and the table's header inside the file.
    STEP_CHECK(c + 4 > dir || dir + 8 > t || t + 8 > fileSize, L"Check ranges", kInvalidData);
    *certificateTableOffset = t;
    // For magic 0x10B with the NT header at 0x80: opt = 0x98, c = 0xD8 and dir = 0x118, giving the
    // ranges [0, 0xD8), [0xDC, 0x118) and [0x120, t).
    uint64_t offsets[6] = {0, c, c + 4, dir, dir + 8, t};
    memcpy(ranges->offsets, offsets, sizeof offsets);
    ranges->count = 6;
    return S_OK;
}

HRESULT VerifyPrePositionDataDigest(const void* source, Asn1Node* content, int contentKind, HashCallback callback) {
    TraceHelper trace(L"VerifyPrePositionDataDigest");
    // contentKind 13 takes the digest SEQUENCE from child 1 of content and 18 takes it from child
    // 2; VerifySignedDataStruct passes 13 for the indirect data content and 18 for a TSTInfo.
    STEP_CHECK(!content || !callback || (contentKind != 13 && contentKind != 18), L"Check parameter", kInvalidData);
    Asn1Node* DigestNode = GetAsn1Node(content, contentKind == 13 ? "1:30" : "2:30");
    STEP_CHECK(DigestNode == NULL, L"Check digest", kInvalidData);
    // The digest SEQUENCE holds the algorithm identifier, then the digest value as an OCTET STRING
    // of exactly that algorithm's size.
    int uDigestAlg = GetAsn1DigestAlg(GetAsn1Node(DigestNode, "0:30"));
    STEP_CHECK(uDigestAlg == DigestAlg_Unknown, L"Check digest", kInvalidData);
    Asn1Node* DigestValueNode = GetAsn1Node(DigestNode, "1:04");
    size_t ulDigestSize = DigestSizeOf(uDigestAlg);
    STEP_CHECK(DigestValueNode == NULL || DigestValueNode->size != ulDigestSize, L"Check digest", kInvalidData);
    BYTE DigestValue[64];
    // The callback hashes the data behind source (for an image, its file ranges) into a 64-octet
    // buffer.
    HRESULT hResult = callback(uDigestAlg, source, DigestValue);
    STEP_CHECK(FAILED(hResult), L"HashCallback", hResult);
    STEP_CHECK(memcmp(DigestValue, DigestValueNode->data, ulDigestSize) != 0, L"Check digest", kInvalidData);
    return S_OK;
}

HRESULT VerifyMessageDigest(const BYTE* content, Asn1Node* signerInfo, size_t contentSize, Asn1Node** attributes) {
    TraceHelper trace(L"VerifyMessageDigest");
    STEP_CHECK(!content || !signerInfo || !attributes, L"Check parameter", kInvalidData);
    // SignerInfo child 2 is the digest algorithm and child 3 the [0] authenticated attributes; the
    // attributes are handed back so the caller can verify the signature over them.
    int digestAlg = GetAsn1DigestAlg(GetAsn1Node(signerInfo, "2:30"));
    STEP_CHECK(digestAlg == DigestAlg_Unknown, L"Check digest algorithm", kInvalidData);
    *attributes = GetAsn1Node(signerInfo, "3:A0");
    STEP_CHECK(*attributes == NULL, L"Check authenticated attributes", kInvalidData);
    Asn1Node* attribute = GetAsn1ObjectData(*attributes, OID_messageDigest);
    Asn1Node* MessageDigestValueNode = WrappedValue(attribute, 0x04);
    STEP_CHECK(MessageDigestValueNode == NULL, L"Check message digest", kInvalidData);
    STEP_CHECK(MessageDigestValueNode->size != DigestSizeOf(digestAlg), L"Check message digest", kInvalidData);
    BYTE digest[64];
    // The hash covers content's octets as passed, which for the indirect data content excludes its
    // own tag and length.
    HRESULT hResult = Digest(digestAlg, content, contentSize, digest);
    STEP_CHECK(FAILED(hResult), L"CalculateHashCallback", hResult);
    STEP_CHECK(memcmp(digest, MessageDigestValueNode->data, MessageDigestValueNode->size) != 0, L"Check message digest",
               kInvalidData);
    return S_OK;
}

HRESULT VerifyPKCS7Signature(Asn1Node** encryptedDigest,
                             Asn1Node* signerInfo,
                             Asn1Node* certificates,
                             const BYTE* signedData,
                             size_t signedSize,
                             DWORD flags) {
    TraceHelper trace(L"VerifyPKCS7Signature");
    STEP_CHECK(!encryptedDigest || !signerInfo, L"Check parameter", kInvalidData);
    // issuerAndSerialNumber is SignerInfo child 1, holding the issuer name and then the serial
    // number; both are used to pick the signer from the set.
    Asn1Node* SignerCertSNNode = GetAsn1Node(signerInfo, "1.1:02");
    STEP_CHECK(SignerCertSNNode == NULL, L"Check signer serial number", kInvalidData);
    Asn1Node* issuer = GetAsn1Node(signerInfo, "1.0:30");
    STEP_CHECK(issuer == NULL, L"Check signer issuer", kInvalidData);
    Asn1Node* SignerCertNode = SearchCertInCertSet(certificates, issuer, SignerCertSNNode);
    STEP_CHECK(SignerCertNode == NULL, L"SearchCertInCertSet", kInvalidData);
    Asn1Node* SignerPublicKeyNode = GetAsn1Node(SignerCertNode, "0.6.1:03");
    STEP_CHECK(SignerPublicKeyNode == NULL, L"Check public key", kInvalidData);
    Asn1Node* DigestAlgNode = GetAsn1Node(signerInfo, "2:30");
    STEP_CHECK(DigestAlgNode == NULL, L"Check digest algorithm", kInvalidData);
    int uDigestAlg = GetAsn1DigestAlg(DigestAlgNode);
    STEP_CHECK(uDigestAlg == DigestAlg_Unknown, L"Check digest algorithm", kInvalidData);
    *encryptedDigest = GetAsn1Node(signerInfo, "5:04");
    // Child 5 is the encrypted digest; it is returned so that countersignatures and timestamps can
    // hash it.
    STEP_CHECK(*encryptedDigest == NULL, L"Check encrypted digest", kInvalidData);
    // The RSA signature is checked before any chain or key check.
    HRESULT hResult = VerifySignature(uDigestAlg, signedData, signedSize, SignerPublicKeyNode->data,
                                      SignerPublicKeyNode->size, *encryptedDigest);
    STEP_CHECK(FAILED(hResult), L"VerifySignature", hResult);
    if (flags & VERIFY_SIGNER_CHAIN) {
        hResult = VerifySignerCertChain(SignerCertNode, certificates);
        STEP_CHECK(FAILED(hResult), L"VerifySignerCertChain", hResult);
    }
    if (flags & VERIFY_SIGNER_KEY_ALLOWED) {
        hResult = VerifySignerCertPublicKey(SignerCertNode);
        STEP_CHECK(FAILED(hResult), L"VerifySignerCertPublicKey", hResult);
    }
    return S_OK;
}

HRESULT VerifySignedDataStruct(Asn1Node* contentInfo, HashCallback callback, const void* source, DWORD flags) {
    TraceHelper trace(L"VerifySignedDataStruct");
    STEP_CHECK(!contentInfo || !callback, L"Check parameter", kInvalidData);
    STEP_CHECK(Asn1OIDMatches(contentInfo, OID_signedData) == FALSE, L"Check content type", kInvalidData);
    // The ContentInfo must start with the OID and wrap the SignedData SEQUENCE in [0].
    Asn1Node* SignedDataNode =
        contentInfo->child && contentInfo->child->tag == 0x06 ? WrappedValue(contentInfo, 0x30) : nullptr;
    STEP_CHECK(SignedDataNode == NULL, L"Check signed data", kInvalidData);
    // SignedData child 3, the [0] certificates, is required, because the signer is looked up only
    // there.
    Asn1Node* CertificatesNode = GetAsn1Node(SignedDataNode, "3:A0");
    STEP_CHECK(CertificatesNode == NULL, L"Check certificates", kInvalidData);

    // The signed content and the digest it carries of the data.
    const BYTE* content = nullptr;
    size_t contentSize = 0;
    NodePtr tstInfo;
    // An Authenticode content is an SpcIndirectDataContent holding the image digest; any other
    // content must be a TSTInfo, which carries the digest of the timestamped data.
    Asn1Node* indirect = GetAsn1ObjectData(SignedDataNode, OID_spcIndirectDataContent);
    if (indirect) {
        Asn1Node* spc = WrappedValue(indirect, 0x30);
        STEP_CHECK(spc == NULL, L"Check content info", kInvalidData);
        HRESULT hResult = VerifyPrePositionDataDigest(source, spc, 13, callback);
        STEP_CHECK(FAILED(hResult), L"VerifyPrePositionDataDigest", hResult);
        // The messageDigest attribute covers the contents of the SpcIndirectDataContent SEQUENCE,
        // without its tag and length.
        content = spc->data;
        contentSize = spc->size;
    } else {
        Asn1Node* tst = GetAsn1ObjectData(SignedDataNode, OID_TSTInfo);
        Asn1Node* octets = tst ? WrappedValue(tst, 0x04) : nullptr;
        STEP_CHECK(octets == NULL, L"Check content info", kInvalidData);
        // The TSTInfo is DER inside the OCTET STRING; its tree is kept only for the scope of this
        // call.
        tstInfo.reset(ParseAsn1Data(octets->data, octets->size));
        STEP_CHECK(tstInfo == nullptr, L"TSTInfoRootNode == NULL", kInvalidData);
        HRESULT hResult = VerifyPrePositionDataDigest(source, tstInfo.get(), 18, callback);
        STEP_CHECK(FAILED(hResult), L"VerifyPrePositionDataDigest", hResult);
        content = octets->data;
        contentSize = octets->size;
    }

    // Only the first SignerInfo of the set at child 4 is examined.
    Asn1Node* SignerInfoNode = GetAsn1Node(SignedDataNode, "4.0:30");
    STEP_CHECK(SignerInfoNode == NULL, L"Check signer info", kInvalidData);
    Asn1Node* attributes = nullptr;
    HRESULT hResult = VerifyMessageDigest(content, SignerInfoNode, contentSize, &attributes);
    STEP_CHECK(FAILED(hResult), L"VerifyMessageDigest", hResult);

    // The authenticated attributes are signed as a SET, not as [0].
    std::vector<BYTE> signedAttributes(attributes->start, attributes->start + attributes->totalSize);
    // Only the copy is re-tagged; the tree and the entry bytes keep their [0].
    signedAttributes[0] = 0x31;
    Asn1Node* signature = nullptr;
    hResult = VerifyPKCS7Signature(&signature, SignerInfoNode, CertificatesNode, signedAttributes.data(),
                                   signedAttributes.size(), flags);
    STEP_CHECK(FAILED(hResult), L"VerifyPKCS7Signature", hResult);

    // Nested signatures, timestamps and countersignatures keep the chain check but drop the
    // allowed-key check.
    DWORD innerFlags = flags & ~VERIFY_SIGNER_KEY_ALLOWED;
    // Child 6 of a SignerInfo, [1], holds the unauthenticated attributes; each must be a SEQUENCE
    // of an OID and a SET or [0] of SEQUENCEs.
    Asn1Node* unauthenticated = GetAsn1Node(SignerInfoNode, "6:A1");
    for (Asn1Node* attribute = unauthenticated ? unauthenticated->child : nullptr; attribute;
         attribute = attribute->next) {
        bool shaped = attribute->tag == 0x30 && attribute->child && attribute->child->tag == 0x06 &&
                      IsSetOrContext0(attribute->child->next);
        STEP_CHECK(!shaped, L"Check unauthenticated attributes", kInvalidData);
        for (Asn1Node* value = attribute->child->next->child; value; value = value->next) {
            STEP_CHECK(value->tag != 0x30, L"Check unauthenticated attributes", kInvalidData);
            // A nested signature covers the same image, so it gets the same source and callback.
            if (Asn1OIDMatches(attribute, OID_nestedSignature)) {
                hResult = VerifySignedDataStruct(value, callback, source, innerFlags);
                STEP_CHECK(FAILED(hResult), L"Nested signature", hResult);
            } else if (Asn1OIDMatches(attribute, OID_RFC3161CounterSignature)) {
                // An RFC 3161 token's digest covers the signature value of the signer verified
                // last, read from memory.
                MemoryBlock block = {signature->data, signature->size};
                hResult = VerifySignedDataStruct(value, CalculateHashCallback, &block, innerFlags);
                STEP_CHECK(FAILED(hResult), L"RFC3161 timestamp", hResult);
            } else if (Asn1OIDMatches(attribute, OID_counterSignature)) {
                Asn1Node* counterAttributes = nullptr;
                // A countersignature is a SignerInfo whose messageDigest covers the signature
                // value; its signer comes from the outer certificate set.
                hResult = VerifyMessageDigest(signature->data, value, signature->size, &counterAttributes);
                STEP_CHECK(FAILED(hResult), L"Counter signature", hResult);
                std::vector<BYTE> counterSigned(counterAttributes->start,
                                                counterAttributes->start + counterAttributes->totalSize);
                counterSigned[0] = 0x31;
                Asn1Node* counterValue = nullptr;
                hResult = VerifyPKCS7Signature(&counterValue, value, CertificatesNode, counterSigned.data(),
                                               counterSigned.size(), innerFlags);
                STEP_CHECK(FAILED(hResult), L"Counter signature", hResult);
                // Later values then bind to this countersignature's value instead, so a timestamp
                // after it covers the countersignature.
                signature = counterValue;
            } else {
                // Any other unauthenticated attribute fails the whole verification.
                STEP_FAILED(L"Check unauthenticated attributes", L"Unknown attribute", kInvalidData);
                return kInvalidData;
            }
        }
    }
    STEP_DONE(L"Check unauthenticated attributes");
    return S_OK;
}

namespace {

// The signature of an image reachable through `ranges` (a file or memory).
HRESULT VerifyImage(FileRanges* ranges, uint64_t fileSize) {
    TraceHelper trace(L"VerifyImage");
    // The size limit is checked before any read.
    STEP_CHECK(fileSize > kFileSizeLimit,
               L"FileSize.HighPart != 0 || (FileSizeLimit > 0 && FileSize.LowPart > FileSizeLimit)", kFileTooLarge);
    std::vector<BYTE> header(kHeaderSize, 0);
    // A file shorter than 4096 bytes leaves the rest of the buffer zero, and the whole buffer is
    // handed to AnalyzeFileData.
    size_t headerSize = (size_t)std::min<uint64_t>(kHeaderSize, fileSize);
    STEP_CHECK(!ReadAt(*ranges, 0, header.data(), headerSize), L"ReadFile (header)", HRESULT_FROM_WIN32(30L));
    uint64_t table = 0;
    HRESULT hResult = AnalyzeFileData(&table, header.data(), kHeaderSize, fileSize, ranges);
    STEP_CHECK(FAILED(hResult), L"AnalyzeFileData", hResult);
    BYTE winCertificate[8];
    STEP_CHECK(!ReadAt(*ranges, table, winCertificate, 8), L"ReadFile (certificate)", HRESULT_FROM_WIN32(30L));
    // The WIN_CERTIFICATE header holds the entry length at offset 0 and the certificate type at
    // offset 6.
    uint32_t dwLength = U32(winCertificate);
    STEP_CHECK(U16(winCertificate + 6) != 2, L"lpWinCertificate->wCertificateType != WIN_CERT_TYPE_PKCS_SIGNED_DATA",
               kInvalidData);
    // An entry that does not fit the 1 MiB buffer, or the file, is refused.
    STEP_CHECK(dwLength <= 8 || dwLength > kBlockSize || table + dwLength > fileSize, L"Check certificate length",
               kInvalidData);
    std::vector<BYTE> entry(dwLength);
    STEP_CHECK(!ReadAt(*ranges, table, entry.data(), dwLength), L"ReadFile (certificate)", HRESULT_FROM_WIN32(30L));
    // The PKCS#7 structure starts after the 8-byte header; the parser ignores any padding after
    // it.
    NodePtr root(ParseAsn1Data(entry.data() + 8, dwLength - 8));
    STEP_CHECK(root == nullptr, L"Asn1RootNode == NULL", kInvalidData);
    // A file image gets the chain check only; the allowed-key check is not requested.
    hResult = VerifySignedDataStruct(root.get(), CalculateFileHashCallback, ranges, VERIFY_SIGNER_CHAIN);
    STEP_CHECK(FAILED(hResult), L"VerifySignedDataStruct", hResult);
    return S_OK;
}

}  // namespace

HRESULT VerifyImageBytes(const BYTE* data, size_t size) {
    // A null buffer is accepted only with size 0.
    if (!data && size)
        return E_INVALIDARG;
    FileRanges ranges;
    // The buffer is the image, so every read comes from memory.
    ranges.memory = data;
    ranges.memorySize = size;
    return VerifyImage(&ranges, size);
}

HRESULT VerifyFileSignature(LPCWSTR path) {
    TraceHelper trace(L"VerifyFileSignature");
    STEP_CHECK(!path, L"Check parameter", E_INVALIDARG);
    // Without blocking and checked to be a regular file before a byte is
    // read: a fifo named as a module never holds the check.
    OwnFile file;
    bool opened = file.Open(Utf8Path(path), kOwnRead);
    // Computed before Release: EACCES maps to access denied, and any other open failure to file
    // not found.
    HRESULT openError = HRESULT_FROM_WIN32(file.Error() == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    // Release hands the descriptor over, so it is closed below on every path.
    int fd = opened ? file.Release() : -1;
    STEP_CHECK(fd < 0, L"hFile == INVALID_HANDLE_VALUE", openError);
    struct stat st;
    HRESULT hResult;
    // A descriptor that is not a regular file is reported as file not found.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        hResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    } else {
        FileRanges ranges;
        ranges.fd = fd;
        hResult = VerifyImage(&ranges, (uint64_t)st.st_size);
    }
    close(fd);
    return hResult;
}

HRESULT VerifyModule(LPCWSTR path) {
    TraceHelper trace(L"VerifyModule");
    struct stat st;
    // stat follows links and only tests that the path exists; the real checks run in
    // VerifyFileSignature.
    STEP_CHECK(!path || stat(Utf8Path(path).c_str(), &st) != 0, L"PathFileExistsW",
               HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    return VerifyFileSignature(path);
}

HRESULT WinTrustVerifyModule(LPCWSTR path) {
    TraceHelper trace(L"WinTrustVerifyModule");
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    // No UI and no revocation checks.
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HRESULT hResult = WinVerifyTrust(nullptr, &action, &data);
    // The close action releases the state the verify call kept; its result is ignored.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    // Positive results are turned into HRESULT form with HRESULT_FROM_WIN32; any nonzero result
    // then fails.
    if (hResult > 0)
        hResult = HRESULT_FROM_WIN32(hResult);
    STEP_CHECK(hResult != 0, L"ERROR_SUCCESS != hResult", hResult);
    return S_OK;
}

HRESULT VerifyCodeSignature(LPCWSTR path) {
    TraceHelper trace(L"VerifyCodeSignature");
    struct stat st;
    STEP_CHECK(!path || stat(Utf8Path(path).c_str(), &st) != 0, L"bResult == FALSE",
               HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Any WinVerifyTrust failure falls back to the file's own verifier, and that verifier's result
    // is returned.
    if (WinTrustVerifyModule(path) == S_OK)
        return S_OK;
    return VerifyModule(path);
}
