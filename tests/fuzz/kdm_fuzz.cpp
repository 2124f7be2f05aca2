// The annotation side file: parse any text. Every mark read must be one a
// save can write, and a side file written from those marks must read back
// as the same number of marks of the same kinds, pages and colours.
#include "engines/UserAnnotations.h"
#include "temp_dir.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

// A document path in a folder of our own; only its side file is written.
const std::wstring& DocumentPath() {
    static const TempDir dir("vpdf-fuzz-kdm");
    static const std::wstring path = [] {
        std::string p = dir.Os("doc.pdf");
        FILE* f = fopen(p.c_str(), "wb");
        Check(f != nullptr);
        fclose(f);
        return std::wstring(p.begin(), p.end());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    std::unique_ptr<GrowArray<UserAnnotation>> annots(ParseAnnotationSideFile(text.c_str()));
    if (!annots) {
        return 0;
    }
    bool finite = true;
    for (size_t i = 0; i < annots->Len(); i++) {
        const UserAnnotation& a = (*annots)[i];
        Check(a.type >= UserAnnotationType::Highlight && a.type <= UserAnnotationType::Squiggly);
        finite = finite && std::isfinite(a.rect.x) && std::isfinite(a.rect.y) && std::isfinite(a.rect.dx) &&
                 std::isfinite(a.rect.dy);
    }
    // Nothing to save leaves no side file behind.
    if (!finite || annots->Len() == 0) {
        return 0;
    }
    const std::wstring& doc = DocumentPath();
    std::string side(doc.begin(), doc.end());
    side += ".kdm";
    unlink(side.c_str());
    Check(SaveAnnotationSideFile(annots.get(), doc.c_str()));
    std::unique_ptr<GrowArray<UserAnnotation>> back(LoadAnnotationSideFile(doc.c_str()));
    Check(back != nullptr);
    Check(back->Len() == annots->Len());
    for (size_t i = 0; i < back->Len(); i++) {
        const UserAnnotation& a = (*annots)[i];
        const UserAnnotation& b = (*back)[i];
        Check(a.type == b.type && a.pageNo == b.pageNo);
        Check(a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b);
    }
    return 0;
}
