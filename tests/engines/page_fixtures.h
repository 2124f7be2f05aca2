// The page fixtures (tests/fixtures/pdf/make_page_fixtures.py), written once
// per test program into a temporary folder, and small helpers around them.
#pragma once

#include "base/TextOps.h"
#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"

#include <gtest/gtest.h>

#include "generated_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace pagefx {

inline std::filesystem::path Dir() {
    static std::filesystem::path dir = testfx::GenerateFixtures(
        "page-fx", std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures/pdf/make_page_fixtures.py");
    return dir;
}

inline std::string Path(const char* name) {
    return (Dir() / name).string();
}

inline std::wstring W(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring res(w ? w : L"");
    free(w);
    return res;
}

inline std::string U(const wchar_t* w) {
    char* s = text::WideToUtf8(w);
    std::string res(s ? s : "");
    free(s);
    return res;
}

inline std::unique_ptr<PdfEngineImpl> Open(const char* name) {
    auto e = std::make_unique<PdfEngineImpl>();
    if (!e->Load(W(Path(name)).c_str())) {
        ADD_FAILURE() << "cannot open " << name;
        return nullptr;
    }
    return e;
}

// The colour of a rendered pixel as 0xRRGGBB, read back through GDI.
inline uint32_t Pixel(const PageBitmap* bmp, int x, int y) {
    unsigned char* px = PageBitmapPixels(bmp);
    if (!px) {
        ADD_FAILURE() << "no pixels";
        return 0;
    }
    const unsigned char* p = px + ((size_t)y * bmp->width + x) * 4;
    uint32_t res = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    free(px);
    return res;
}

}  // namespace pagefx
