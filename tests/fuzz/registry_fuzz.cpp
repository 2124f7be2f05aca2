// The registry's hive files: parse any text into a key tree. Every key in
// the tree has a valid name and sorted subkeys, no path is deeper than the
// limit, and what the tree is written as reads back without a malformed
// line into a tree that is written the same way again.
#include "win/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

void CheckKey(const reghive::Key& key, size_t depth) {
    Check(depth <= reghive::kMaxDepth);
    for (size_t i = 0; i < key.subkeys.size(); i++) {
        const reghive::Key& sub = *key.subkeys[i];
        Check(reghive::ValidKeyName(sub.name));
        if (i > 0) {
            Check(reghive::KeyNameLess(key.subkeys[i - 1]->name, sub.name));
        }
        CheckKey(sub, depth + 1);
    }
    for (size_t i = 0; i < key.values.size(); i++) {
        for (size_t j = 0; j < i; j++) {
            Check(!reghive::KeyNameEqual(key.values[i].name, key.values[j].name));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reghive::Key root;
    reghive::Parse((const char*)data, size, &root);
    CheckKey(root, 0);
    std::string text = reghive::Serialize(root);
    reghive::Key again;
    Check(reghive::Parse(text.data(), text.size(), &again) == 0);
    CheckKey(again, 0);
    Check(reghive::Serialize(again) == text);
    return 0;
}
