// GIF images (MuPDF's decoder behind the GDI+ stand-in): any bytes behind the
// signature, decoded as an image file's are.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::Run(data, size, {{{0, "GIF89a", 6}}, {{0, "GIF87a", 6}}}, ImageKind::GIF);
    return 0;
}
