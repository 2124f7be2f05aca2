// The module verifier on any bytes: the DER reader over them as a signature,
// and the whole Authenticode check over them as a PE image (with an empty
// certificate store, so nothing can be trusted). Nothing may read outside the
// input, loop without end or recurse without bound; nothing may be trusted.
#include "signlib/ImageVerify.h"
#include "temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

// Walks the tree checking that every node lies inside its parent.
void Walk(const Asn1Node* node, const uint8_t* begin, const uint8_t* end, int depth) {
    Check(depth <= kAsn1MaxDepth);
    for (; node; node = node->next) {
        Check(node->start >= begin && node->start + node->totalSize <= end);
        Check(node->data >= node->start && node->data + node->size == node->start + node->totalSize);
        Walk(node->child, node->data, node->data + node->size, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Stores live in a throwaway registry, empty: no root to chain to.
    static struct Registry {
        TempDir dir{"vpdf-fuzz"};
        Registry() {
            setenv("VPDF_REGISTRY", dir.Path().c_str(), 1);
            setenv("VPDF_SYSTEM_ROOTS", "0", 1);
        }
    } registry;
    Asn1Node* root = ParseAsn1Data(data, size);
    if (root) {
        Walk(root, data, data + size, 0);
        GetAsn1Node(root, "0.6.1:03");
        GetAsn1Node(root, "4.0:30");
        FreeAsn1Node(root);
    }
    Check(VerifyImageBytes(data, size) != 0);
    return 0;
}
