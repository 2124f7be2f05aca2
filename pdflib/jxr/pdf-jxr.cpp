// JPEG XR images for MuPDF: the program's one JPEG XR decoder (in the
// foundation library) reads the image into a premultiplied device-BGR
// pixmap.
#include "jxr/pdf-jxr.h"

#include "base/ImageUtilJxr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int RoundDpi(float v) {
    return (int)(v + 0.5f);
}

// Maps the whole pages inside [p, p + n) before they are written: a large
// pixmap taken one page fault at a time costs more than filling it on some
// virtual machines. Only a hint: without it the pages fault in as usual.
void PopulatePages(unsigned char* p, size_t n) {
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t begin = ((uintptr_t)p + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(page - 1);
    if (end > begin) {
        madvise((void*)begin, end - begin, MADV_POPULATE_WRITE);
    }
}

}  // namespace

fz_pixmap* load_jxr(fz_context* ctx,
                    const unsigned char* data,
                    size_t len,
                    int* w,
                    int* h,
                    int* xres,
                    int* yres,
                    fz_colorspace** cspace) {
    bool infoOnly = w && h && xres && yres && cspace;
    JxrImage img;
    fz_pixmap* volatile pix = nullptr;
    // The decoder writes the premultiplied rows straight into the pixmap,
    // made once the size is known. fz_throw leaves through longjmp, past
    // every destructor: errors are caught here and raised after the decoder
    // is done.
    auto target = [&](const JxrImage& info) -> uint8_t* {
        fz_try(ctx) {
            pix = fz_new_pixmap(ctx, fz_device_bgr(ctx), info.width, info.height, nullptr, 1);
        }
        fz_catch(ctx) {
            return nullptr;
        }
        unsigned char* samples = fz_pixmap_samples(ctx, pix);
        PopulatePages(samples, (size_t)info.width * (size_t)info.height * 4);
        return samples;
    };
    // The pixel rows (4 bytes a pixel) must stay addressable with a 32-bit
    // signed size, as MuPDF's pixmaps are.
    JxrResult res = infoOnly ? JxrDecode(data, len, false, 0, &img)
                             : JxrDecodeInto(data, len, 0x7FFFFFFF / 4, true, &img, target);
    if (res == JxrResult::NotReadable) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec is not available");
    }
    if (infoOnly) {
        *w = img.width;
        *h = img.height;
        *xres = RoundDpi(img.dpiX);
        *yres = RoundDpi(img.dpiY);
        *cspace = fz_device_bgr(ctx);
        return nullptr;
    }
    if (res != JxrResult::Ok || !pix) {
        fz_drop_pixmap(ctx, pix);
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec failed to decode the image");
    }
    fz_set_pixmap_resolution(ctx, pix, RoundDpi(img.dpiX), RoundDpi(img.dpiY));
    return pix;
}
