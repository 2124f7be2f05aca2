// JPEG XR images: any bytes behind the signature, decoded as an image
// file's are, through the decoder itself (size only, and pixels), and
// through the PDF library's loader. The decoder's size and pixels must
// agree, and the pixmap must match them.
#include "image_fuzz.h"

#include "base/ImageUtilJxr.h"
#include "jxr/pdf-jxr.h"

namespace {

// Small enough that a fuzzed header cannot ask for gigabytes.
constexpr size_t kMaxPixels = (size_t)1 << 22;

void CheckLoader(const std::vector<uint8_t>& bytes, const JxrImage& info, bool readable, bool decoded) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, 256 << 20);
    fuzzimage::Check(ctx != nullptr);
    int w = 0, h = 0, xres = 0, yres = 0;
    fz_colorspace* cs = nullptr;
    volatile bool infoOk = false;
    fz_try(ctx) {
        load_jxr(ctx, bytes.data(), bytes.size(), &w, &h, &xres, &yres, &cs);
        infoOk = true;
    }
    fz_catch(ctx) {
    }
    fuzzimage::Check(infoOk == readable);
    if (infoOk) {
        fuzzimage::Check(w == info.width && h == info.height);
    }
    if (decoded) {
        fz_pixmap* volatile pix = nullptr;
        fz_try(ctx) {
            pix = load_jxr(ctx, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        fz_catch(ctx) {
        }
        fuzzimage::Check(pix != nullptr);
        fuzzimage::Check(fz_pixmap_width(ctx, pix) == info.width && fz_pixmap_height(ctx, pix) == info.height);
        fz_drop_pixmap(ctx, pix);
    }
    fz_drop_context(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes =
        fuzzimage::Run(data, size, {{{0, "II\xBC\x01", 4}}, {{0, "II\xBC\x00", 4}}}, ImageKind::JXR);
    if (bytes.empty()) {
        return 0;
    }
    JxrImage info;
    bool readable = JxrDecode(bytes.data(), bytes.size(), false, kMaxPixels, &info) == JxrResult::Ok;
    if (readable) {
        fuzzimage::Check(info.width > 0 && info.height > 0 && info.bgra.empty());
    }
    JxrImage img;
    JxrResult res = JxrDecode(bytes.data(), bytes.size(), true, kMaxPixels, &img);
    bool decoded = res == JxrResult::Ok;
    fuzzimage::Check(!decoded || readable);
    if (decoded) {
        fuzzimage::Check(img.width == info.width && img.height == info.height);
        fuzzimage::Check(img.bgra.size() == (size_t)img.width * img.height * 4);
    } else {
        fuzzimage::Check(img.bgra.empty());
    }
    // The loader decodes with its own larger limit: only images within
    // ours are handed to it for pixels.
    CheckLoader(bytes, info, readable, decoded);
    return 0;
}
