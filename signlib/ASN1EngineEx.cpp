// NodeEx trees: building, DER encoding in one pass, and decoding that checks
// every length against its parent and the input.
#include "signlib/ASN1EngineEx.h"

#include "signlib/TraceLines.h"

#include "base/Log.h"

#include "win/crt.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace {

// Every Failed line of the decoder is reported under this source name together with
// kDecodeRoutine, whatever helper produced it.
const char kTraceSource[] = "ASN1EngineEx";
const char kEncodeRoutine[] = "EncodeASN1ToMemory";
const char kDecodeRoutine[] = "DecodeASN1MemoryEx";

// The recursive part of EncodeASN1ToMemory reports its steps under the
// public routine's name.
#define ENCODE_TRACE_OK(step) TraceLineOk(kTraceSource, __LINE__, kEncodeRoutine, (step))
#define ENCODE_TRACE_FAILED(step, code, reason) \
    TraceLineFailed(kTraceSource, __LINE__, kEncodeRoutine, (step), (code), (reason))

// Counts the DER length octets for `length`: one octet in the short form below 0x80, otherwise a
// 0x8n prefix plus n big-endian octets. For example 0x7F takes 1, 0x80 takes 2 (81 80), 0x100
// takes 3 and 0x1000000 takes 5.
int LengthOctetCount(uint32_t length) {
    if (length < 0x80) {
        return 1;
    }
    if (length <= 0xFF) {
        return 2;
    }
    if (length <= 0xFFFF) {
        return 3;
    }
    if (length <= 0xFFFFFF) {
        return 4;
    }
    return 5;
}

// Writes the DER length octets of `length` (LengthOctetCount of them).
void WriteLengthOctets(uint32_t length, unsigned char* out) {
    int count = LengthOctetCount(length);
    if (count == 1) {
        out[0] = (unsigned char)length;
        return;
    }
    // n is the number of big-endian octets after the prefix, so the prefix is 0x81 to 0x84.
    int n = count - 1;
    out[0] = (unsigned char)(0x80 | n);
    for (int i = 0; i < n; i++) {
        // Most significant octet first. For example, 0x1234 with count 3 gives 82 12 34.
        out[1 + i] = (unsigned char)(length >> (8 * (n - 1 - i)));
    }
}

// The sum is formed in 64 bits and clamped. For example, a = 0xFFFFFFF0 and b = 0x20 gives
// UINT32_MAX instead of 0x10.
uint32_t SaturatingAdd(uint32_t a, uint64_t b) {
    uint64_t sum = (uint64_t)a + b;
    return sum > UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}

// Write cursor over the buffer that EncodeASN1ToMemory sized with GetEncodedSize. Every write
// checks HasRoom first, so pos never passes capacity.
struct Output {
    unsigned char* buf;
    uint64_t capacity;
    uint64_t pos;
};

// Compares against the space left rather than computing pos + count, so a huge count cannot wrap
// around. It relies on pos <= capacity.
bool HasRoom(const Output* out, uint64_t count) {
    return count <= out->capacity - out->pos;
}

// Declared ahead because EncodeNodeAtLevel and EncodeNode call each other once per tree level.
HRESULT EncodeNode(const NodeEx* pNode, Output* out, int* pnCurrentDeepLevel);

// A decoded node is written as the octets it was decoded from, so an element
// taken from a received message (a timestamp token) keeps its exact bytes,
// indefinite lengths and end-of-contents octets included.
HRESULT EncodeDecodedNode(const NodeEx* pNode, Output* out) {
    // The identifier octet plus the length octets recorded when the node was read.
    uint64_t headerLength = 1 + (uint64_t)(pNode->nLengthOctets > 0 ? pNode->nLengthOctets : 0);
    // Checks that the recorded offsets still describe one complete element inside the source. A
    // node whose end-of-contents was never found is refused, because it still carries bIndefinite.
    bool consistent = !pNode->bIndefinite && pNode->nLengthOctets > 0 && pNode->nValueOffset >= headerLength &&
                      pNode->nValueOffset + pNode->nValueLength <= pNode->nSourceEnd &&
                      pNode->nTotalSize == headerLength + pNode->nValueLength;
    if (!consistent) {
        ENCODE_TRACE_FAILED("Check decoded node", -1, "!consistent");
        return -1;
    }
    if (!HasRoom(out, pNode->nTotalSize)) {
        ENCODE_TRACE_FAILED("EncodeASN1Memory", -1, "nTotalSize > nCapacity - nPosition");
        return -1;
    }
    // Copying starts at the identifier octet, headerLength octets before the value, and covers the
    // whole element.
    memcpy(out->buf + out->pos, pNode->pbySource + (pNode->nValueOffset - headerLength), pNode->nTotalSize);
    out->pos += pNode->nTotalSize;
    return NORV_OK;
}

// Decoded nodes are copied whole. A built node is written as its tag, the length octets of
// nValueLength, and then either its children in order or its own content octets.
HRESULT EncodeNodeAtLevel(const NodeEx* pNode, Output* out, int* pnCurrentDeepLevel) {
    if (pNode->pbySource) {
        return EncodeDecodedNode(pNode, out);
    }

    // nValueLength of a built parent is the sum that AddChild gathered from its children. The
    // length octets therefore announce exactly what the children will write.
    int lengthOctets = LengthOctetCount(pNode->nValueLength);
    if (!HasRoom(out, 1 + (uint64_t)lengthOctets)) {
        ENCODE_TRACE_FAILED("EncodeASN1Length", -1, "1 + nLengthOctets > nCapacity - nPosition");
        return -1;
    }
    // The tag octet goes out as stored, class and constructed bits included.
    out->buf[out->pos] = pNode->Tag;
    WriteLengthOctets(pNode->nValueLength, out->buf + out->pos + 1);
    out->pos += 1 + (uint64_t)lengthOctets;
    ENCODE_TRACE_OK("EncodeASN1Length");

    // When a node has children, its content comes only from them and pValue is not written.
    if (!pNode->vetNodes.empty()) {
        for (const NodeEx* child : pNode->vetNodes) {
            HRESULT nResult = EncodeNode(child, out, pnCurrentDeepLevel);
            if (NORV_OK != nResult) {
                ENCODE_TRACE_FAILED("EncodeASN1Memory", nResult, "NORV_OK != nResult");
                return nResult;
            }
        }
        ENCODE_TRACE_OK("EncodeASN1Memory");
        return NORV_OK;
    }

    // A leaf. Its content octets were counted into every size above it, so
    // they are always stepped over; without a value they stay zero.
    if (!HasRoom(out, pNode->nContentSize)) {
        ENCODE_TRACE_FAILED("EncodeASN1Memory", -1, "nContentSize > nCapacity - nPosition");
        return -1;
    }
    if (pNode->pValue && pNode->nContentSize) {
        memcpy(out->buf + out->pos, pNode->pValue, pNode->nContentSize);
    }
    out->pos += pNode->nContentSize;
    return NORV_OK;
}

// Depth counting is optional. With a null counter there is no depth limit. The counter is raised
// before the check and lowered on every return, so the caller gets its starting value back.
HRESULT EncodeNode(const NodeEx* pNode, Output* out, int* pnCurrentDeepLevel) {
    if (pnCurrentDeepLevel) {
        (*pnCurrentDeepLevel)++;
        if (*pnCurrentDeepLevel > MAX_RECURSIVE_DEEP_LEVEL) {
            (*pnCurrentDeepLevel)--;
            ENCODE_TRACE_FAILED("Check recursive deep level", NORV_E_ASN1_TOO_DEEP,
                                "*pnCurrentDeepLevel > MAX_RECURSIVE_DEEP_LEVEL");
            return NORV_E_ASN1_TOO_DEEP;
        }
        ENCODE_TRACE_OK("Check recursive deep level");
    }
    HRESULT nResult = EncodeNodeAtLevel(pNode, out, pnCurrentDeepLevel);
    if (pnCurrentDeepLevel) {
        (*pnCurrentDeepLevel)--;
    }
    return nResult;
}

// --- Decoding ---------------------------------------------------------------

struct Header {
    // Identifier octet, restricted to single-octet tags by ReadHeader.
    uint8_t tag;
    // One for the short form and for the indefinite 0x80, otherwise 1 plus 1 to 4.
    int32_t lengthOctets;
    // kAsn1IndefiniteLength when the form is indefinite.
    uint32_t valueLength;
    // Absolute offset in the input of the first content octet.
    uint64_t valueOffset;
    bool indefinite;
};

// A Failed line of the decoder; the reason carries the values involved.
void DecodeFailed(int line, const char* step, const char* fmt, ...) {
    // Nothing is formatted unless critical tracing is on.
    if (!IsTraceEnabled(TRACE_FLAG_CRITICAL)) {
        return;
    }
    char reason[256] = {0};
    va_list args;
    va_start(args, fmt);
    // Writing at most size - 1 keeps the last octet of the zeroed buffer as a terminator, even
    // when the text is truncated.
    _vsnprintf(reason, sizeof(reason) - 1, fmt, args);
    va_end(args);
    TraceLineFailed(kTraceSource, line, kDecodeRoutine, step, -1, reason);
}

// Reads the identifier and length octets of the element at offset p, which
// must end at or before `limit` (for the indefinite form: begin before it).
HRESULT ReadHeader(const unsigned char* src, uint64_t p, uint64_t limit, Header* h) {
    if (p >= limit) {
        DecodeFailed(__LINE__, "Read identifier octet", "nOffset >= nLimit (%I64u >= %I64u)", p, limit);
        return -1;
    }
    uint8_t tag = src[p];
    // The high-tag-number form (all five low bits set) would need more identifier octets and is
    // refused.
    if ((tag & 0x1F) == 0x1F) {
        DecodeFailed(__LINE__, "Read identifier octet", "high tag number (0x%02x at %I64u)", tag, p);
        return -1;
    }
    // Tag 0 is the end-of-contents marker; the indefinite form consumes it
    // before a header is read, so anywhere else it is an error.
    if ((tag & ~ASN1_TAG_CONSTRUCTED) == 0) {
        DecodeFailed(__LINE__, "Read identifier octet", "tag 0 outside end-of-contents (at %I64u)", p);
        return -1;
    }
    // At least one length octet must lie before the limit.
    if (p + 1 >= limit) {
        DecodeFailed(__LINE__, "Read length octets", "nOffset + 1 >= nLimit (%I64u >= %I64u)", p + 1, limit);
        return -1;
    }
    uint8_t first = src[p + 1];
    h->tag = tag;
    h->indefinite = false;
    if (first < 0x80) {
        h->lengthOctets = 1;
        h->valueLength = first;
    } else if (first == 0x80) {
        // Only constructed encodings may have the indefinite form: a
        // primitive value has no inner elements to find its end by.
        if (!(tag & ASN1_TAG_CONSTRUCTED)) {
            DecodeFailed(__LINE__, "Read length octets", "indefinite length of primitive 0x%02x (at %I64u)", tag, p);
            return -1;
        }
        h->lengthOctets = 1;
        h->valueLength = kAsn1IndefiniteLength;
        h->indefinite = true;
    } else {
        // Long form: n of 1 to 4 octets keeps the length within 32 bits. n is never zero here,
        // since 0x80 is handled above.
        int n = first & 0x7F;
        if (n > 4) {
            DecodeFailed(__LINE__, "Read length octets", "%d length octets (at %I64u)", n, p);
            return -1;
        }
        // All n length octets must lie before the limit.
        if (p + 2 + (uint64_t)n > limit) {
            DecodeFailed(__LINE__, "Read length octets", "length octets past the limit (%I64u + %d > %I64u)", p + 2, n,
                         limit);
            return -1;
        }
        uint32_t length = 0;
        for (int i = 0; i < n; i++) {
            length = (length << 8) | src[p + 2 + i];
        }
        // DER minimal length: a leading zero octet or a value that fits the short form is refused.
        // For example, 81 05 and 82 00 FF both fail, while 81 80 passes.
        if (src[p + 2] == 0 || length < 0x80) {
            DecodeFailed(__LINE__, "Read length octets", "length %u not in its shortest form (at %I64u)", length, p);
            return -1;
        }
        h->lengthOctets = 1 + n;
        h->valueLength = length;
    }
    // For example, p = 10 with 82 01 00 gives lengthOctets 3, valueOffset 14 and valueLength 256,
    // so 270 must not pass the limit.
    h->valueOffset = p + 1 + (uint64_t)h->lengthOctets;
    // An indefinite element's end is unknown yet; ReadChildren bounds it by the enclosing limit.
    if (!h->indefinite && h->valueOffset + h->valueLength > limit) {
        DecodeFailed(__LINE__, "Read length octets", "nValueOffset + nValueLength > nLimit (%I64u + %u > %I64u)",
                     h->valueOffset, h->valueLength, limit);
        return -1;
    }
    return NORV_OK;
}

// The node only points into src and copies nothing. The caller's buffer must stay valid while the
// tree is used, because NodeExValue and EncodeDecodedNode read from it.
NodeEx* NewDecodedNode(const unsigned char* src, uint32_t sourceEnd, const Header& h) {
    NodeEx* node = new (std::nothrow) NodeEx;
    if (!node) {
        return nullptr;
    }
    node->pbySource = src;
    node->nSourceEnd = sourceEnd;
    node->Tag = h.tag;
    node->nLengthOctets = h.lengthOctets;
    node->nValueLength = h.valueLength;
    node->nValueOffset = h.valueOffset;
    node->bIndefinite = h.indefinite ? 1 : 0;
    // For the indefinite form this is a placeholder until ReadChildren finds the end-of-contents
    // octets.
    node->nTotalSize = h.indefinite ? kAsn1IndefiniteLength : 1 + (uint32_t)h.lengthOctets + h.valueLength;
    return node;
}

// INTEGER and ENUMERATED values: at least one octet, and no first octet that
// only repeats the sign of the next.
HRESULT CheckPrimitive(const NodeEx* node) {
    // Other primitive types pass without checks.
    if (node->Tag != ASN1_TAG_P_INTEGER && node->Tag != ASN1_TAG_P_ENUMERATED) {
        return NORV_OK;
    }
    const unsigned char* v = node->pbySource + node->nValueOffset;
    if (node->nValueLength == 0) {
        DecodeFailed(__LINE__, "Check integer", "empty value (at %I64u)", node->nValueOffset);
        return -1;
    }
    // For example, 00 7F and FF 80 are refused, while 00 80 and FF 7F are kept.
    if (node->nValueLength >= 2 && ((v[0] == 0x00 && !(v[1] & 0x80)) || (v[0] == 0xFF && (v[1] & 0x80)))) {
        DecodeFailed(__LINE__, "Check integer", "value not in its shortest form (at %I64u)", node->nValueOffset);
        return -1;
    }
    return NORV_OK;
}

// Reads the elements inside `node`. enclosingLimit is where the enclosing
// element (or the input) ends: the bound for an indefinite node, whose own
// end is found on the way.
HRESULT ReadChildren(NodeEx* node, uint64_t enclosingLimit, int* level) {
    (*level)++;
    // Uses >=, so with the root at level 1 at most MAX_RECURSIVE_DEEP_LEVEL - 1 levels are read.
    if (*level >= MAX_RECURSIVE_DEEP_LEVEL) {
        DecodeFailed(__LINE__, "Check recursive deep level", "nLevel >= MAX_RECURSIVE_DEEP_LEVEL (%d at %I64u)", *level,
                     node->nValueOffset);
        (*level)--;
        return -1;
    }
    HRESULT nResult = NORV_OK;
    // A primitive has no inner elements; only INTEGER and ENUMERATED contents are checked.
    if (!(node->Tag & ASN1_TAG_CONSTRUCTED)) {
        nResult = CheckPrimitive(node);
        (*level)--;
        return nResult;
    }

    const unsigned char* src = node->pbySource;
    // Children of a definite node must fit inside its own value. Children of an indefinite node
    // only have to fit before the enclosing end.
    uint64_t limit = node->bIndefinite ? enclosingLimit : node->nValueOffset + node->nValueLength;
    uint64_t consumed = 0;
    for (;;) {
        // Absolute offset of the next child, or of the end-of-contents octets.
        uint64_t p = node->nValueOffset + consumed;
        if (node->bIndefinite) {
            // Two octets are needed to test for end-of-contents.
            if (p + 2 > limit) {
                DecodeFailed(__LINE__, "Find end-of-contents", "no end-of-contents before %I64u (from %I64u)", limit,
                             node->nValueOffset);
                nResult = -1;
                break;
            }
            // The end-of-contents octets are counted into the value, so the node becomes definite
            // and keeps its exact bytes. For example, 30 80 02 01 05 00 00 gives consumed 3,
            // nValueLength 5 and nTotalSize 1 + 1 + 5 = 7.
            if (src[p] == 0 && src[p + 1] == 0) {
                node->nValueLength = (uint32_t)(consumed + 2);
                node->nTotalSize = 1 + (uint32_t)node->nLengthOctets + node->nValueLength;
                node->bIndefinite = 0;
                break;
            }
        } else if (consumed == node->nValueLength) {
            break;
        }

        Header h;
        nResult = ReadHeader(src, p, limit, &h);
        if (NORV_OK != nResult) {
            break;
        }
        NodeEx* child = NewDecodedNode(src, node->nSourceEnd, h);
        if (!child) {
            DecodeFailed(__LINE__, "new NodeEx(child)", "NULL == pChild");
            nResult = -1;
            break;
        }
        // Owned by the node from here on, so a failure below frees it with
        // the rest of the tree.
        child->pParent = node;
        node->vetNodes.push_back(child);
        // The child reads its own elements against this node's limit. An indefinite child has its
        // final nTotalSize only after this returns.
        nResult = ReadChildren(child, limit, level);
        if (NORV_OK != nResult) {
            break;
        }
        // Adds the child's final size, end-of-contents octets included.
        consumed += child->nTotalSize;
        if (!node->bIndefinite && consumed > node->nValueLength) {
            DecodeFailed(__LINE__, "Read child nodes", "nConsumed > nValueLength (%I64u > %u)", consumed,
                         node->nValueLength);
            nResult = -1;
            break;
        }
    }
    (*level)--;
    return nResult;
}

}  // namespace

// Deleting a root frees the whole tree, so a node must belong to only one parent.
NodeEx::~NodeEx() {
    delete[] pValue;
    for (NodeEx* child : vetNodes) {
        delete child;
    }
}

// Builds a leaf holding its own copy of the value. Length 0 gives a node without a value, and
// value may then be null. It returns null when a length comes without a value or memory runs out.
NodeEx* NewNodeEx(uint8_t tag, const unsigned char* value, uint32_t length) {
    if (length && !value) {
        return nullptr;
    }
    NodeEx* node = new (std::nothrow) NodeEx;
    if (!node) {
        return nullptr;
    }
    node->Tag = tag;
    if (length) {
        node->pValue = new (std::nothrow) unsigned char[length];
        if (!node->pValue) {
            delete node;
            return nullptr;
        }
        memcpy(node->pValue, value, length);
        node->nValueLength = length;
        node->nContentSize = length;
    }
    return node;
}

// A decoded node returns a pointer into its source buffer; a built node returns its own copy,
// which is null for an empty value.
const unsigned char* NodeExValue(const NodeEx* pNode) {
    if (!pNode) {
        return nullptr;
    }
    if (pNode->pbySource) {
        return pNode->pbySource + pNode->nValueOffset;
    }
    return pNode->pValue;
}

// The parent takes ownership, and its sizes grow by the child's encoded size as it stands now.
// Grandchildren added after this are not counted, and EncodeASN1ToMemory then fails on the size
// mismatch, so trees are built from the leaves up.
void AddChild(NodeEx* pChild, NodeEx* pParent) {
    if (!pChild || !pParent) {
        return;
    }
    pParent->vetNodes.push_back(pChild);
    pChild->pParent = pParent;
    uint64_t addValue, addContent;
    if (pChild->pbySource) {
        // A decoded child counts its complete recorded element.
        addValue = addContent = pChild->nTotalSize;
    } else {
        // nValueLength decides the child's length octets and nContentSize the octets it writes.
        // For example, a one-octet INTEGER leaf adds 1 + 1 + 1 = 3 to both.
        uint64_t header = 1 + (uint64_t)LengthOctetCount(pChild->nValueLength);
        addValue = header + pChild->nValueLength;
        addContent = header + pChild->nContentSize;
    }
    // Sizes stop at the largest 32-bit value, far above what the encoder
    // accepts, so an oversized tree is refused instead of wrapping around.
    pParent->nValueLength = SaturatingAdd(pParent->nValueLength, addValue);
    pParent->nContentSize = SaturatingAdd(pParent->nContentSize, addContent);
}

// Counts the octets EncodeNode will write. For example, a built SEQUENCE holding 200 content
// octets needs 1 + 2 + 200 = 203.
uint64_t GetEncodedSize(const NodeEx* pNode) {
    if (!pNode) {
        return 0;
    }
    if (pNode->pbySource) {
        return pNode->nTotalSize;
    }
    return 1 + (uint64_t)LengthOctetCount(pNode->nValueLength) + pNode->nContentSize;
}

// Returns the number of length octets. Given a pointer, it also stores a new[] array of them that
// the caller frees with delete[]. Given null, it only counts.
int EncodeASN1Length(uint32_t nLength, unsigned char** ppbyLengthOctets) {
    int count = LengthOctetCount(nLength);
    if (ppbyLengthOctets) {
        unsigned char* pbyLengthOctets = new (std::nothrow) unsigned char[count];
        NORV_CHECK_STEP(NULL == pbyLengthOctets, "New memory", -1);
        WriteLengthOctets(nLength, pbyLengthOctets);
        *ppbyLengthOctets = pbyLengthOctets;
    }
    return count;
}

// Encodes one primitive tag-length-value element into a new[] buffer that the caller owns. An
// empty value gives just the tag and 00.
HRESULT ASN1Encode(uint8_t Tag,
                   const unsigned char* pbyValue,
                   uint32_t nValueLength,
                   unsigned char** ppbyEncoded,
                   uint32_t* pnEncodedLength) {
    NORV_CHECK_STEP(NULL == ppbyEncoded || NULL == pnEncodedLength || (NULL == pbyValue && 0 != nValueLength),
                    "Check parameter", -1);
    int nLengthOctets = EncodeASN1Length(nValueLength, nullptr);
    NORV_TRACE_OK("EncodeASN1Length");
    // Computed in 64 bits so a value near the 32-bit limit cannot wrap before the size check.
    uint64_t nCurrentRequiredLength = 1 + (uint64_t)nLengthOctets + nValueLength;
    NORV_CHECK_STEP(MAX_ASN1_DATA_MEMORY_SIZE < nCurrentRequiredLength, "Check ASN.1 data size", NORV_E_ASN1_TOO_LARGE);
    unsigned char* pbyEncodedData = new (std::nothrow) unsigned char[nCurrentRequiredLength];
    NORV_CHECK_STEP(NULL == pbyEncodedData, "New memory", -1);
    pbyEncodedData[0] = Tag;
    WriteLengthOctets(nValueLength, pbyEncodedData + 1);
    if (nValueLength) {
        memcpy(pbyEncodedData + 1 + nLengthOctets, pbyValue, nValueLength);
    }
    *ppbyEncoded = pbyEncodedData;
    *pnEncodedLength = (uint32_t)nCurrentRequiredLength;
    return NORV_OK;
}

// *ppEncodedData must be null on entry. The buffer is allocated at GetEncodedSize octets and
// zero-filled, and after encoding the write position must equal that size exactly. On failure the
// buffer is freed and the pointer reset to NULL.
HRESULT EncodeASN1ToMemory(NodeEx* pNode,
                           unsigned char** ppEncodedData,
                           uint32_t* pnEncodedDataSize,
                           int* pnCurrentDeepLevel) {
    NORV_CHECK_STEP(NULL == pNode || NULL == ppEncodedData || NULL == pnEncodedDataSize, "Check parameter", -1);
    // The engine writes only into a buffer it sized itself.
    NORV_CHECK_STEP(NULL != *ppEncodedData, "Check output buffer", -1);

    uint64_t nCurrentRequiredLength = GetEncodedSize(pNode);
    NORV_CHECK_STEP(MAX_ASN1_DATA_MEMORY_SIZE < nCurrentRequiredLength, "Check ASN.1 data size", NORV_E_ASN1_TOO_LARGE);
    *ppEncodedData = new (std::nothrow) unsigned char[nCurrentRequiredLength]();
    NORV_CHECK_STEP(NULL == *ppEncodedData, "New memory", -1);

    Output out = {*ppEncodedData, nCurrentRequiredLength, 0};
    HRESULT nResult = EncodeNode(pNode, &out, pnCurrentDeepLevel);
    if (NORV_OK == nResult && out.pos != out.capacity) {
        // Sizes changed by hand after the nodes were added.
        NORV_TRACE_FAILED("EncodeASN1Memory", -1, "nPosition != nCurrentRequiredLength");
        nResult = -1;
    }
    if (NORV_OK != nResult) {
        unsigned char* pbyEncodedData = *ppEncodedData;
        *ppEncodedData = NULL;
        delete[] pbyEncodedData;
        return nResult;
    }
    NORV_TRACE_OK("EncodeASN1Memory");
    *pnEncodedDataSize = (uint32_t)out.capacity;
    return NORV_OK;
}

// Builds a tree whose nodes point into pbyData. Input beyond MAX_ASN1_DATA_MEMORY_SIZE is cut off,
// and octets after the root element are not examined. On failure the partial tree is freed and
// *ppRoot is left as it was.
HRESULT DecodeASN1MemoryEx(const unsigned char* pbyData, size_t nDataSize, NodeEx** ppRoot) {
    NORV_CHECK_STEP(NULL == pbyData || NULL == ppRoot || 0 == nDataSize, "Check parameter", -1);
    uint32_t nSourceEnd = nDataSize > MAX_ASN1_DATA_MEMORY_SIZE ? MAX_ASN1_DATA_MEMORY_SIZE : (uint32_t)nDataSize;

    Header h;
    if (NORV_OK != ReadHeader(pbyData, 0, nSourceEnd, &h)) {
        return -1;
    }
    NodeEx* pRoot = NewDecodedNode(pbyData, nSourceEnd, h);
    NORV_CHECK_STEP(NULL == pRoot, "new NodeEx(root)", -1);
    // The root is read at level 1.
    int nLevel = 0;
    if (NORV_OK != ReadChildren(pRoot, nSourceEnd, &nLevel)) {
        delete pRoot;
        return -1;
    }
    *ppRoot = pRoot;
    return NORV_OK;
}
