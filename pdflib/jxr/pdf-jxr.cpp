// JPEG XR images for MuPDF: the program's one JPEG XR decoder (in the
// foundation library) reads the image, and its straight BGRA rows become a
// premultiplied device-BGR pixmap here.
#include "jxr/pdf-jxr.h"

#include "base/ImageUtilJxr.h"

#include <vector>

namespace {

int RoundDpi(float v) {
    return (int)(v + 0.5f);
}

// The BGRA rows as a MuPDF pixmap (premultiplied, as MuPDF keeps alpha).
fz_pixmap* MakePixmap(fz_context* ctx, const JxrImage& img) {
    fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_bgr(ctx), img.width, img.height, nullptr, 1);
    unsigned char* dst = fz_pixmap_samples(ctx, pix);
    ptrdiff_t dstStride = fz_pixmap_stride(ctx, pix);
    for (int y = 0; y < img.height; y++) {
        const unsigned char* p = img.bgra.data() + (size_t)y * img.width * 4;
        unsigned char* q = dst + y * dstStride;
        for (int x = 0; x < img.width; x++, p += 4, q += 4) {
            unsigned a = p[3];
            q[0] = (unsigned char)((p[0] * a + 127) / 255);
            q[1] = (unsigned char)((p[1] * a + 127) / 255);
            q[2] = (unsigned char)((p[2] * a + 127) / 255);
            q[3] = (unsigned char)a;
        }
    }
    fz_set_pixmap_resolution(ctx, pix, RoundDpi(img.dpiX), RoundDpi(img.dpiY));
    return pix;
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
    // The pixel rows (4 bytes a pixel) must stay addressable with a 32-bit
    // signed size, as MuPDF's pixmaps are.
    JxrResult res = JxrDecode(data, len, !infoOnly, 0x7FFFFFFF / 4, &img);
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
    if (res != JxrResult::Ok) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec failed to decode the image");
    }
    // fz_throw leaves through longjmp, past every destructor: the pixels
    // are given back before any error goes up.
    fz_pixmap* volatile pix = nullptr;
    fz_try(ctx) {
        pix = MakePixmap(ctx, img);
    }
    fz_catch(ctx) {
    }
    std::vector<uint8_t>().swap(img.bgra);
    if (!pix) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec failed to decode the image");
    }
    return pix;
}
