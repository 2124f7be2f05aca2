// DER engine: decode any bytes. A tree that decodes must describe its input
// exactly (children laid end to end inside their parent, end-of-contents
// octets where indefinite lengths were resolved), encode back to the octets
// it came from, and, built anew from its tags and values, encode to DER that
// decodes to the same tree again; for input without indefinite lengths that
// DER is the input itself.
#include "signlib/ASN1EngineEx.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

// Checks one decoded node and its subtree; tells whether any indefinite
// length was resolved in it.
bool CheckNode(const NodeEx* node, const uint8_t* data, int depth) {
    Check(depth < MAX_RECURSIVE_DEEP_LEVEL);
    Check(node->pbySource == data);
    Check(!node->bIndefinite);
    Check(node->nLengthOctets >= 1 && node->nLengthOctets <= 5);
    Check(node->nTotalSize == 1 + (uint32_t)node->nLengthOctets + node->nValueLength);
    Check(node->nValueOffset + node->nValueLength <= node->nSourceEnd);
    const uint8_t* tlv = data + node->nValueOffset - 1 - node->nLengthOctets;
    Check(tlv[0] == node->Tag);
    bool indefinite = tlv[1] == 0x80;
    Check(!indefinite || (node->Tag & ASN1_TAG_CONSTRUCTED));
    if (!(node->Tag & ASN1_TAG_CONSTRUCTED)) {
        Check(node->vetNodes.empty());
        return false;
    }
    uint64_t pos = node->nValueOffset;
    bool resolved = indefinite;
    for (const NodeEx* child : node->vetNodes) {
        Check(child->pParent == node);
        Check(child->nValueOffset - 1 - child->nLengthOctets == pos);
        resolved |= CheckNode(child, data, depth + 1);
        pos += child->nTotalSize;
    }
    uint64_t end = node->nValueOffset + node->nValueLength;
    if (indefinite) {
        Check(pos + 2 == end && data[pos] == 0 && data[pos + 1] == 0);
    } else {
        Check(pos == end);
    }
    return resolved;
}

NodeEx* Rebuild(const NodeEx* decoded) {
    if (!(decoded->Tag & ASN1_TAG_CONSTRUCTED)) {
        NodeEx* leaf = NewNodeEx(decoded->Tag, NodeExValue(decoded), decoded->nValueLength);
        Check(leaf != nullptr);
        return leaf;
    }
    NodeEx* node = NewNodeEx(decoded->Tag);
    Check(node != nullptr);
    for (const NodeEx* child : decoded->vetNodes) {
        AddChild(Rebuild(child), node);
    }
    return node;
}

bool SameTree(const NodeEx* a, const NodeEx* b) {
    if (a->Tag != b->Tag || a->vetNodes.size() != b->vetNodes.size()) {
        return false;
    }
    if (!(a->Tag & ASN1_TAG_CONSTRUCTED)) {
        return a->nValueLength == b->nValueLength &&
               (a->nValueLength == 0 || memcmp(NodeExValue(a), NodeExValue(b), a->nValueLength) == 0);
    }
    for (size_t i = 0; i < a->vetNodes.size(); i++) {
        if (!SameTree(a->vetNodes[i], b->vetNodes[i])) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> Encode(NodeEx* root) {
    unsigned char* out = nullptr;
    uint32_t size = 0;
    int level = 0;
    Check(EncodeASN1ToMemory(root, &out, &size, &level) == NORV_OK);
    Check(level == 0);
    std::vector<uint8_t> bytes(out, out + size);
    delete[] out;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NodeEx* root = nullptr;
    if (DecodeASN1MemoryEx(data, size, &root) != NORV_OK) {
        Check(root == nullptr);
        return 0;
    }
    Check(root->pParent == nullptr && root->nTotalSize <= size);
    bool hadIndefinite = CheckNode(root, data, 0);

    std::vector<uint8_t> verbatim = Encode(root);
    Check(verbatim.size() == root->nTotalSize && memcmp(verbatim.data(), data, verbatim.size()) == 0);

    NodeEx* rebuilt = Rebuild(root);
    if (GetEncodedSize(rebuilt) > MAX_ASN1_DATA_MEMORY_SIZE) {
        // Definite lengths can take a few octets more than indefinite ones.
        Check(hadIndefinite);
        delete rebuilt;
        delete root;
        return 0;
    }
    std::vector<uint8_t> der = Encode(rebuilt);
    delete rebuilt;
    if (!hadIndefinite) {
        Check(der == verbatim);
    }
    NodeEx* again = nullptr;
    Check(DecodeASN1MemoryEx(der.data(), der.size(), &again) == NORV_OK);
    Check(again->nTotalSize == der.size());
    Check(!CheckNode(again, der.data(), 0));
    Check(SameTree(root, again));
    delete again;
    delete root;
    return 0;
}
