// GIF images (MuPDF's decoder behind the GDI+ stand-in): any bytes behind the
// signature, decoded as an image file's are.
#include "image_fuzz.h"

namespace {

const fuzzimage::Signature kSig0[] = {{0, "GIF89a", 6}};
const fuzzimage::Signature kSig1[] = {{0, "GIF87a", 6}};
const fuzzimage::Alternative kSignatures[] = {{kSig0, sizeof(kSig0) / sizeof(kSig0[0])}, {kSig1, sizeof(kSig1) / sizeof(kSig1[0])}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes = fuzzimage::WithSignature(data, size, kSignatures, sizeof(kSignatures) / sizeof(kSignatures[0]));
    if (bytes.empty()) {
        return 0;
    }
    fuzzimage::DecodeAndCheck(bytes, ImageKind::GIF);
    return 0;
}
