// The common body of the source-sync fuzz targets (.pdfsync and SyncTeX):
// the input is written as the sync file beside a three-page PDF, then
// inverse searches run at a few points of every page and forward searches
// for the source files and lines the inverse searches name. Results are
// the documented codes, and rectangles lie on pages the document has.
#pragma once

#include "../features/FakeEngine.h"

#include "features/PdfSync.h"
#include "quiet.h"
#include "temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsync {

inline void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

// The input as the file `name` in a folder of this process's own (made on
// the first call); its path.
inline std::wstring WriteInput(const char* name, const uint8_t* data, size_t size) {
    static const TempDir dir("vpdf-fuzz-sync");
    std::string path = dir.Os(name);
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    fclose(f);
    return std::wstring(path.begin(), path.end());
}

inline void CheckCode(int rc) {
    Check(rc >= kSyncOk && rc <= kSyncInvalidArgument);
}

// A forward search and its checks. The parser libraries print remarks about
// a damaged file: they are silenced.
inline void Forward(Synchronizer& sync, const wchar_t* file, unsigned line, unsigned col) {
    GrowArray<IntRect> rects;
    unsigned target = 0;
    int rc;
    {
        Quiet quiet;
        rc = sync.SourceToRects(file, line, col, &target, rects);
    }
    CheckCode(rc);
    if (rc == kSyncOk) {
        Check(target >= 1 && target <= 3);
    }
}

// The searches over a sync file made for a three-page document (pages past
// its end and before its start asked for too).
inline void Exercise(Synchronizer& sync) {
    const IntPoint points[] = {{0, 0}, {100, 100}, {300, 700}, {-5, 900}};
    for (int page = 0; page <= 4; page++) {
        for (IntPoint pt : points) {
            wchar_t* file = nullptr;
            unsigned line = 0, col = 0;
            int rc;
            {
                Quiet quiet;
                rc = sync.PointToSource(page, pt, &file, &line, &col);
            }
            CheckCode(rc);
            if (rc == kSyncOk) {
                Check(file != nullptr);
                Forward(sync, file, line, col);
            }
            free(file);
        }
    }
    for (unsigned line : {0u, 1u, 5u, 100u}) {
        Forward(sync, L"doc.tex", line, 0);
    }
}

}  // namespace fuzzsync
