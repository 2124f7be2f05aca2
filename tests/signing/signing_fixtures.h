// The signing tests' fixtures (make_signing_fixtures.py), written once per
// test program into a temporary folder, and helpers around them.
#pragma once

#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "signing/SealImage.h"

#include <gtest/gtest.h>

#include "generated_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace signfx {

// The function-local static runs GenerateFixtures only on the first call in a process; later calls
// return the same folder. The generator script is found beside this header through __FILE__.
inline std::filesystem::path Dir() {
    static std::filesystem::path dir = testfx::GenerateFixtures(
        "signing-fx", std::filesystem::path(__FILE__).parent_path() / "make_signing_fixtures.py");
    return dir;
}

inline std::string Path(const char* name) {
    return (Dir() / name).string();
}

// Reads the whole file. A file that cannot be opened gives an empty vector.
inline std::vector<unsigned char> Bytes(const char* name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Load takes a wide path, so the UTF-8 path is converted and the buffer released with free. A
// failed load adds a non-fatal failure and returns null, so callers must check the result before
// use.
inline std::unique_ptr<PdfEngineImpl> Open(const char* name) {
    auto e = std::make_unique<PdfEngineImpl>();
    wchar_t* w = text::Utf8ToWide(Path(name).c_str());
    bool ok = e->Load(w);
    free(w);
    if (!ok) {
        ADD_FAILURE() << "cannot open " << name;
        return nullptr;
    }
    return e;
}

// A seal image of the document, released with the fixture.
struct SealImage {
    PdfEngineImpl* engine;
    fz_image* image = nullptr;
    SealImage(PdfEngineImpl* e, const char* name) : engine(e) {
        std::vector<unsigned char> b = Bytes(name);
        // LoadImage must return 0 and fill image. The engine must outlive this object, because the
        // destructor frees the image through it.
        EXPECT_EQ(LoadImage(e, b.data(), (DWORD)b.size(), &image), 0) << name;
    }
    ~SealImage() { FreeImage(engine, image); }
    // Copying is deleted so the image is freed by one object only.
    SealImage(const SealImage&) = delete;
    SealImage& operator=(const SealImage&) = delete;
};

}  // namespace signfx
