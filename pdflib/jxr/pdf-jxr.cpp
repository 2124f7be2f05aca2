// JPEG XR images for MuPDF: the program's one JPEG XR decoder (in the
// foundation library) reads the image, and its straight BGRA rows become a
// premultiplied device-BGR pixmap here.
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

// c × a / 255 rounded to the nearest, without a division (c × a / 255 is
// never half way between two integers).
inline unsigned char Premultiply(unsigned c, unsigned a) {
    unsigned t = c * a + 128;
    return (unsigned char)((t + (t >> 8)) >> 8);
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

// The BGRA rows as a MuPDF pixmap (premultiplied, as MuPDF keeps alpha).
fz_pixmap* MakePixmap(fz_context* ctx, const JxrImage& img, const unsigned char* bgra) {
    fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_bgr(ctx), img.width, img.height, nullptr, 1);
    unsigned char* dst = fz_pixmap_samples(ctx, pix);
    ptrdiff_t dstStride = fz_pixmap_stride(ctx, pix);
    PopulatePages(dst, (size_t)dstStride * (size_t)img.height);
    for (int y = 0; y < img.height; y++) {
        const unsigned char* p = bgra + (size_t)y * img.width * 4;
        unsigned char* q = dst + y * dstStride;
        for (int x = 0; x < img.width; x++, p += 4, q += 4) {
            unsigned a = p[3];
            if (a == 255) {
                memcpy(q, p, 4);
                continue;
            }
            q[0] = Premultiply(p[0], a);
            q[1] = Premultiply(p[1], a);
            q[2] = Premultiply(p[2], a);
            q[3] = (unsigned char)a;
        }
    }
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
    fz_pixmap* volatile pix = nullptr;
    // The pixmap is made from the decoded rows where they are, without a
    // copy of them in between. fz_throw leaves through longjmp, past every
    // destructor: errors are caught here and raised after the decoder is
    // done.
    auto use = [&](const unsigned char* bgra) {
        fz_try(ctx) {
            pix = MakePixmap(ctx, img, bgra);
        }
        fz_catch(ctx) {
        }
        return pix != nullptr;
    };
    // The pixel rows (4 bytes a pixel) must stay addressable with a 32-bit
    // signed size, as MuPDF's pixmaps are.
    JxrResult res = JxrDecodeWith(data, len, !infoOnly, 0x7FFFFFFF / 4, &img, use);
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
