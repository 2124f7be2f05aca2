// The signing libraries' own ASN.1 engine. Its one type, NodeEx, is a node of
// an ASN.1 tree: the PKCS#7, timestamp and CMS builders make trees bottom-up
// and serialise them in one pass (EncodeASN1ToMemory); the timestamp decoders
// turn received bytes into a tree (DecodeASN1MemoryEx) and walk it by child
// index and Tag. The engine checks encodings, not schemas: callers check the
// shape of what they decode.
//
// Tags are one identifier octet (class, constructed bit and a tag number
// 0-30); high tag numbers are not supported.
//
// What the decoder accepts: definite lengths in their shortest form (at most
// four length octets), and the indefinite form on constructed elements, which
// streaming encoders of timestamp authorities send; an element whose value
// runs past its parent or the input, a primitive element of indefinite
// length, tag 0 outside an end-of-contents marker, an INTEGER or ENUMERATED
// that is empty or not in its shortest form, and nesting of 128 levels are
// refused. Only the first MAX_ASN1_DATA_MEMORY_SIZE octets of an input are
// read; octets after the top element are ignored.
//
// Results: NORV_OK, -1 for any failure without a code of its own (bad
// argument, allocation, malformed input), NORV_E_ASN1_TOO_LARGE and
// NORV_E_ASN1_TOO_DEEP. Buffers handed out come from new[] and belong to the
// caller. Every step is traced (signlib/TraceLines.h, source "ASN1EngineEx").
#pragma once

#include "signlib/ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Identifier octets.
constexpr uint8_t ASN1_TAG_P_BOOLEAN = 0x01;
constexpr uint8_t ASN1_TAG_P_INTEGER = 0x02;
constexpr uint8_t ASN1_TAG_P_OCTET_TTRING = 0x04;
constexpr uint8_t ASN1_TAG_P_NULL = 0x05;
constexpr uint8_t ASN1_TAG_P_OBJECT_IDENTIFIER = 0x06;
constexpr uint8_t ASN1_TAG_P_ENUMERATED = 0x0A;
constexpr uint8_t ASN1_TAG_C_SEQUENCE = 0x30;
constexpr uint8_t ASN1_TAG_C_SET = 0x31;
constexpr uint8_t ASN1_TAG_CLASS_CONTEXT = 0x80;
constexpr uint8_t ASN1_TAG_CONSTRUCTED = 0x20;
constexpr uint8_t ASN1_TAG_C_CONTEXT_0 = ASN1_TAG_CLASS_CONTEXT | ASN1_TAG_CONSTRUCTED | 0;  // [0] 0xA0
constexpr uint8_t ASN1_TAG_C_CONTEXT_1 = ASN1_TAG_CLASS_CONTEXT | ASN1_TAG_CONSTRUCTED | 1;  // [1] 0xA1

// Nesting levels a tree may have when it is encoded (the root is level 1);
// the decoder refuses an element at this level, so it reads one level less.
constexpr int MAX_RECURSIVE_DEEP_LEVEL = 128;
// The largest encoding produced, and the part of an input the decoder reads.
constexpr uint32_t MAX_ASN1_DATA_MEMORY_SIZE = 0x3200000;

// Length and total size of a decoded element whose indefinite length is
// not resolved yet.
constexpr uint32_t kAsn1IndefiniteLength = 0xFFFFFFFFu;

// One node. A new node has every field zero, no parent and no children. A
// node owns its pValue and its children and deletes them with itself; it does
// not unlink itself from a parent, so only roots (or nodes not yet added to a
// parent) are deleted by their callers.
//
// Built nodes: a leaf has pValue holding nValueLength (= nContentSize)
// octets, an inner node children and no pValue; a node with neither encodes
// as its tag and a zero length. Sizes are brought up to date by AddChild, so
// a subtree is complete before it is added to its parent.
//
// Decoded nodes refer into the decoded input (pbySource, not owned), which
// must stay valid and unchanged while the tree is used.
class NodeEx {
  public:
    NodeEx() = default;
    ~NodeEx();
    NodeEx(const NodeEx&) = delete;
    NodeEx& operator=(const NodeEx&) = delete;

    const unsigned char* pbySource = nullptr;  // decoded: the whole input; null for a built node
    uint64_t nValueOffset = 0;                 // decoded: offset of the first value octet in pbySource
    uint8_t Tag = 0;                           // the identifier octet
    int32_t nLengthOctets = 0;                 // decoded: length octets, the first one included
    uint32_t nValueLength = 0;                 // octets of the value, as written into the length octets
    uint32_t nContentSize = 0;                 // built: content octets the encoder produces; 0 if decoded
    unsigned char* pValue = nullptr;           // built leaf: its value octets (new[], owned)
    uint32_t nTotalSize = 0;                   // decoded: 1 + nLengthOctets + nValueLength
    uint32_t nSourceEnd = 0;                   // decoded: the limit offset of pbySource
    uint16_t bIndefinite = 0;                  // decoded: indefinite length not resolved yet
    NodeEx* pParent = nullptr;                 // not owned; null for a root
    std::vector<NodeEx*> vetNodes;             // the children in order, owned
};

// A new built node with the tag and, when length is not 0, a copy of the
// value octets (a leaf). Null when memory runs out or value is null with a
// non-zero length.
NodeEx* NewNodeEx(uint8_t tag, const unsigned char* value = nullptr, uint32_t length = 0);

// The value octets of a built leaf or of a decoded node; null when it has
// none.
const unsigned char* NodeExValue(const NodeEx* pNode);

// Appends the child to the parent's children, makes the parent its owner and
// adds the child's encoding to the parent's sizes. A null child is ignored:
// builders pass null for an absent optional element. A decoded child counts
// with the octets it was decoded from, which is what it encodes as.
void AddChild(NodeEx* pChild, NodeEx* pParent);

// Octets the node encodes as: 1 + DER length octets of nValueLength +
// nContentSize for a built node, nTotalSize for a decoded one.
uint64_t GetEncodedSize(const NodeEx* pNode);

// Number of DER length octets of a length (1 up to 127, else 1 + the octets
// of the length itself). With ppbyLengthOctets, also a new buffer holding
// them; -1 when it cannot be allocated.
int EncodeASN1Length(uint32_t nLength, unsigned char** ppbyLengthOctets);

// One TLV: a new buffer holding the tag, the DER length octets and the value.
HRESULT ASN1Encode(uint8_t Tag,
                   const unsigned char* pbyValue,
                   uint32_t nValueLength,
                   unsigned char** ppbyEncoded,
                   uint32_t* pnEncodedLength);

// Serialises the tree under pNode. The caller passes *ppEncodedData null and
// *pnEncodedDataSize 0; on success they receive a new buffer and its length.
// pnCurrentDeepLevel points to a counter starting at 0 (the nesting check),
// or is null to skip that check. Decoded nodes encode as the octets they were
// decoded from. Fails with NORV_E_ASN1_TOO_LARGE before allocating anything
// when the encoding would exceed MAX_ASN1_DATA_MEMORY_SIZE, with
// NORV_E_ASN1_TOO_DEEP for more than MAX_RECURSIVE_DEEP_LEVEL levels; the
// outputs are untouched on failure.
HRESULT EncodeASN1ToMemory(NodeEx* pNode,
                           unsigned char** ppEncodedData,
                           uint32_t* pnEncodedDataSize,
                           int* pnCurrentDeepLevel);

// Parses the element at the start of pbyData into a new tree (*ppRoot, the
// caller deletes it). The nodes refer into pbyData. -1 for malformed input.
HRESULT DecodeASN1MemoryEx(const unsigned char* pbyData, size_t nDataSize, NodeEx** ppRoot);
