// The .pdfsync reader: any text as the file beside a three-page PDF, then
// inverse searches at a few points of every page and forward searches for
// the source files and lines the inverse searches name. Results are the
// documented codes, and rectangles lie on pages the document has.
#include "../features/FakeEngine.h"

#include "features/PdfSync.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

const std::string& Folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/vpdf-fuzz-pdfsync-XXXXXX";
        const char* d = mkdtemp(tmpl);
        Check(d != nullptr);
        return std::string(d);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = Folder() + "/doc.pdfsync";
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    fclose(f);

    FakeEngine engine({L"a", L"b", L"c"});
    Pdfsync sync(std::wstring(path.begin(), path.end()).c_str(), &engine);
    const IntPoint points[] = {{0, 0}, {100, 100}, {300, 700}, {-5, 900}};
    for (int page = 0; page <= 4; page++) {
        for (IntPoint pt : points) {
            wchar_t* file = nullptr;
            unsigned line = 0, col = 0;
            int rc = sync.PointToSource(page, pt, &file, &line, &col);
            Check(rc >= kSyncOk && rc <= kSyncInvalidArgument);
            if (rc != kSyncOk) {
                free(file);
                continue;
            }
            Check(file != nullptr);
            GrowArray<IntRect> rects;
            unsigned target = 0;
            rc = sync.SourceToRects(file, line, col, &target, rects);
            Check(rc >= kSyncOk && rc <= kSyncInvalidArgument);
            if (rc == kSyncOk) {
                Check(target >= 1 && target <= 3);
            }
            free(file);
        }
    }
    for (unsigned line : {0u, 1u, 5u, 100u}) {
        GrowArray<IntRect> rects;
        unsigned target = 0;
        int rc = sync.SourceToRects(L"doc.tex", line, 0, &target, rects);
        Check(rc >= kSyncOk && rc <= kSyncInvalidArgument);
        if (rc == kSyncOk) {
            Check(target >= 1 && target <= 3);
        }
    }
    return 0;
}
