// TIFF images (libtiff behind the GDI+ stand-in): any bytes behind either
// byte order's signature, decoded as an image file's are.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::Run(data, size, {{{0, "II*\0", 4}}, {{0, "MM\0*", 4}}}, ImageKind::TIFF);
    return 0;
}
