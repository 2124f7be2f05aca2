// WebP images (libwebp): any bytes inside the RIFF container's signature,
// decoded as an image file's are.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::Run(data, size, {{{0, "RIFF", 4}, {8, "WEBP", 4}}}, ImageKind::WebP);
    return 0;
}
