// PNG images (MuPDF's decoder behind the GDI+ stand-in): any bytes behind the
// signature, decoded as an image file's are.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::Run(data, size, {{{0, "\x89PNG\r\n\x1a\n", 8}}}, ImageKind::PNG);
    return 0;
}
