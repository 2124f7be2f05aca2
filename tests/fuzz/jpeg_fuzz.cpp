// JPEG images: any bytes behind the start-of-image marker, decoded as an
// image file's are (the GDI+ stand-in first, MuPDF's decoder for what it
// cannot read) and by MuPDF's decoder directly.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes = fuzzimage::Run(data, size, {{{0, "\xFF\xD8", 2}}}, ImageKind::JPEG);
    if (bytes.empty()) {
        return 0;
    }
    std::unique_ptr<Gdiplus::Bitmap> direct;
    {
        Quiet quiet;
        direct.reset(FitzDecodeImage(bytes.data(), bytes.size()));
    }
    if (direct) {
        fuzzimage::ReadAllPixels(direct.get());
    }
    return 0;
}
