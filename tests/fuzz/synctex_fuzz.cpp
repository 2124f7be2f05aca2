// The SyncTeX reader (through the parser library): any bytes as the
// .synctex file beside a three-page PDF (the library reads it through zlib,
// so gzip data is taken too), searched both ways (sync_fuzz.h).
#include "sync_fuzz.h"

// The parser library loses memory whenever it refuses a file (its 32 KB
// read buffer, names it had read): it returns no scanner that could be
// freed. That is the library's, not the reader's (checked with the library
// alone under valgrind): the leak checker is told to pass over allocations
// made inside the library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsynctex.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeEngine engine({L"a", L"b", L"c"});
    SyncTex sync(fuzzsync::WriteInput("doc.synctex", data, size).c_str(), &engine);
    fuzzsync::Exercise(sync);
    return 0;
}
