// The .pdfsync reader: any text as the file beside a three-page PDF,
// searched both ways (sync_fuzz.h).
#include "sync_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeEngine engine({L"a", L"b", L"c"});
    Pdfsync sync(fuzzsync::WriteInput("doc.pdfsync", data, size).c_str(), &engine);
    fuzzsync::Exercise(sync);
    return 0;
}
