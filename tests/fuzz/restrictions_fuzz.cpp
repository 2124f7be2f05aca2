// The restrictions file: parse any text into rights and the two lists.
// The bits always say that restrictions are in force, the removal of
// signatures is never granted by the file, and the lists are filled only
// when disk access is allowed, each entry a non-empty lower-case text without the
// separators.
#include "shell/Restrictions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

void CheckList(const GrowArray<char*>& list) {
    for (size_t i = 0; i < list.Len(); i++) {
        Check(list[i] != nullptr && list[i][0] != 0);
        Check(strpbrk(list[i], ",:; \t\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ") == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t bits = ParseRestrictionsPolicy((const char*)data, size);
    Check(bits & Perm_RestrictedUse);
    Check(!(bits & Perm_RemoveSignature));
    if (!(bits & Perm_DiskAccess)) {
        Check(gLinkSchemes.Len() == 0 && gLaunchableFileTypes.Len() == 0);
    }
    CheckList(gLinkSchemes);
    CheckList(gLaunchableFileTypes);
    return 0;
}
