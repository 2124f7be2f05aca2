// Seal records: any bytes either parse into a record whose buffers and
// texts lie within what was given, or are refused leaving the record
// untouched.
#include "signlib/SealDataOperation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    SealInfo info;
    memset(&info, 0, sizeof info);
    HRESULT hr = ParseSealData(&info, data, (DWORD)size);
    if (hr != 0) {
        Check(info.dwVersion == 0 && info.lpImageData == nullptr && info.lpUser == nullptr);
        return 0;
    }
    Check(info.dwVersion == SEAL_VERSION_GIF || info.dwVersion == SEAL_VERSION_PNG);
    Check(info.dwImageDataSize <= size);
    Check(GetImageType(info.lpImageData, info.dwImageDataSize) != IMAGETYPE_UNKNOWN);
    Check(memcmp(info.lpImageData, data + 4, info.dwImageDataSize) == 0);
    // Every text is terminated (strlen must stop inside the buffer).
    for (const char* text : {info.lpUser, info.lpOrganization, info.lpDescription, info.lpCertSubjectDN}) {
        Check(text != nullptr);
        Check(strlen(text) < (size_t)4 * size + 1);
    }
    CleanupSealInfo(&info);
    Check(info.lpImageData == nullptr && info.dwVersion == 0);
    return 0;
}
