// JPEG XR decoding over libjxr: the decoder reads from a memory stream, a
// format converter delivers one of a few byte layouts, and the pixels are
// turned into MuPDF's BGRA here.
#include "jxr/pdf-jxr.h"

#include <cstring>

// After the standard headers: libjxr's headers define min and max macros.
extern "C" {
#include <JXRGlue.h>
}

namespace {

// The layouts asked of libjxr's converter, in order of preference, and how
// each becomes BGRA.
enum class Layout { BGRA, RGBA, PBGRA, BGR32, RGB24, BGR24, Gray8 };

struct LayoutChoice {
    const PKPixelFormatGUID* format;
    Layout layout;
    int bytes;
};

const LayoutChoice kLayouts[] = {
    {&GUID_PKPixelFormat32bppBGRA, Layout::BGRA, 4},   {&GUID_PKPixelFormat32bppRGBA, Layout::RGBA, 4},
    {&GUID_PKPixelFormat32bppPBGRA, Layout::PBGRA, 4}, {&GUID_PKPixelFormat32bppBGR, Layout::BGR32, 4},
    {&GUID_PKPixelFormat24bppRGB, Layout::RGB24, 3},   {&GUID_PKPixelFormat24bppBGR, Layout::BGR24, 3},
    {&GUID_PKPixelFormat8bppGray, Layout::Gray8, 1},
};

struct JxrState {
    struct WMPStream* stream = nullptr;
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;
    const LayoutChoice* layout = nullptr;
    I32 width = 0;
    I32 height = 0;
    Float resX = 0;
    Float resY = 0;
};

void Release(JxrState* s) {
    if (s->converter) {
        s->converter->Release(&s->converter);
    }
    if (s->decoder) {
        s->decoder->Release(&s->decoder);
    }
    if (s->stream) {
        CloseWS_Memory(&s->stream);
    }
}

// Opens the image and picks a converter; false when the data is no
// readable JPEG XR image.
bool Open(JxrState* s, const unsigned char* data, size_t len) {
    if (!data || len == 0) {
        return false;
    }
    if (CreateWS_Memory(&s->stream, (void*)data, len) < 0) {
        return false;
    }
    if (PKImageDecode_Create_WMP(&s->decoder) < 0) {
        return false;
    }
    if (s->decoder->Initialize(s->decoder, s->stream) < 0) {
        return false;
    }
    // Without this the decoder leaves the alpha channel out.
    if (s->decoder->WMP.bHasAlpha) {
        s->decoder->WMP.wmiSCP.uAlphaMode = 2;
    }
    U32 frames = 0;
    if (s->decoder->GetFrameCount(s->decoder, &frames) < 0 || frames < 1) {
        return false;
    }
    if (s->decoder->GetSize(s->decoder, &s->width, &s->height) < 0 || s->width <= 0 || s->height <= 0) {
        return false;
    }
    if (s->decoder->GetResolution(s->decoder, &s->resX, &s->resY) < 0) {
        return false;
    }
    // The image's own layout when it is one of ours (no conversion), else
    // the first that libjxr can convert to.
    PKPixelFormatGUID native;
    if (s->decoder->GetPixelFormat(s->decoder, &native) < 0) {
        return false;
    }
    const LayoutChoice* order[sizeof(kLayouts) / sizeof(kLayouts[0]) + 1];
    size_t n = 0;
    for (const LayoutChoice& choice : kLayouts) {
        if (!memcmp(choice.format, &native, sizeof(native))) {
            order[n++] = &choice;
        }
    }
    for (const LayoutChoice& choice : kLayouts) {
        order[n++] = &choice;
    }
    for (size_t i = 0; i < n; i++) {
        const LayoutChoice& choice = *order[i];
        if (PKCodecFactory_CreateFormatConverter(&s->converter) < 0) {
            return false;
        }
        char ext[] = ".raw";
        if (s->converter->Initialize(s->converter, s->decoder, ext, *choice.format) >= 0) {
            s->layout = &choice;
            return true;
        }
        s->converter->Release(&s->converter);
        s->converter = nullptr;
    }
    return false;
}

int RoundDpi(Float v) {
    return (int)(v + 0.5f);
}

unsigned char Unpremultiply(unsigned char c, unsigned char a) {
    return a ? (unsigned char)(c * 255 / a > 255 ? 255 : c * 255 / a) : 0;
}

// Converts one row in place (the buffer row is wide enough for 4 bytes per
// pixel) from the converter's layout to BGRA.
void ToBgra(const LayoutChoice* layout, const unsigned char* src, unsigned char* dst, int width) {
    for (int x = 0; x < width; x++) {
        const unsigned char* p = src + (size_t)x * layout->bytes;
        unsigned char b, g, r, a = 255;
        switch (layout->layout) {
            case Layout::BGRA:
                b = p[0], g = p[1], r = p[2], a = p[3];
                break;
            case Layout::RGBA:
                r = p[0], g = p[1], b = p[2], a = p[3];
                break;
            case Layout::PBGRA:
                a = p[3], b = Unpremultiply(p[0], a), g = Unpremultiply(p[1], a), r = Unpremultiply(p[2], a);
                break;
            case Layout::BGR32:
                b = p[0], g = p[1], r = p[2];
                break;
            case Layout::RGB24:
                r = p[0], g = p[1], b = p[2];
                break;
            case Layout::BGR24:
                b = p[0], g = p[1], r = p[2];
                break;
            default:
                b = g = r = p[0];
                break;
        }
        unsigned char* q = dst + (size_t)x * 4;
        q[0] = b, q[1] = g, q[2] = r, q[3] = a;
    }
}

void EndDecoding(PKImageDecode* decoder) {
    if (decoder->WMP.ctxSC) {
        ImageStrDecTerm(decoder->WMP.ctxSC);
        decoder->WMP.ctxSC = nullptr;
    }
    if (decoder->WMP.ctxSC_Alpha) {
        ImageStrDecTerm(decoder->WMP.ctxSC_Alpha);
        decoder->WMP.ctxSC_Alpha = nullptr;
    }
}

// The converter's pixels as BGRA rows (unpremultiplied), or null when
// decoding fails. The caller frees the buffer.
unsigned char* DecodePixels(fz_context* ctx, JxrState* s) {
    size_t stride = (size_t)s->width * 4;
    if (stride > 0x7FFFFFFF / (size_t)s->height) {
        return nullptr;
    }
    // libjxr decodes in macroblock rows of 16 lines; room for the last one.
    size_t rows = ((size_t)s->height + 15) / 16 * 16;
    unsigned char* buf = (unsigned char*)fz_malloc_no_throw(ctx, stride * rows);
    if (!buf) {
        return nullptr;
    }
    PKRect rect = {0, 0, s->width, s->height};
    if (s->converter->Copy(s->converter, &rect, buf, (U32)stride) < 0) {
        // libjxr ends its decoding state only after the last row; a decode
        // that fails before then would keep it (and its buffers) forever.
        EndDecoding(s->decoder);
        fz_free(ctx, buf);
        return nullptr;
    }
    if (s->layout->bytes != 4 || s->layout->layout != Layout::BGRA) {
        unsigned char* row = (unsigned char*)fz_malloc_no_throw(ctx, stride);
        if (!row) {
            fz_free(ctx, buf);
            return nullptr;
        }
        for (I32 y = 0; y < s->height; y++) {
            ToBgra(s->layout, buf + (size_t)y * stride, row, s->width);
            memcpy(buf + (size_t)y * stride, row, stride);
        }
        fz_free(ctx, row);
    }
    return buf;
}

// The BGRA rows as a MuPDF pixmap (premultiplied, as MuPDF keeps alpha).
fz_pixmap* MakePixmap(fz_context* ctx, const JxrState* s, const unsigned char* bgra) {
    fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_bgr(ctx), s->width, s->height, nullptr, 1);
    unsigned char* dst = fz_pixmap_samples(ctx, pix);
    ptrdiff_t dstStride = fz_pixmap_stride(ctx, pix);
    for (I32 y = 0; y < s->height; y++) {
        const unsigned char* p = bgra + (size_t)y * s->width * 4;
        unsigned char* q = dst + y * dstStride;
        for (I32 x = 0; x < s->width; x++, p += 4, q += 4) {
            unsigned a = p[3];
            q[0] = (unsigned char)((p[0] * a + 127) / 255);
            q[1] = (unsigned char)((p[1] * a + 127) / 255);
            q[2] = (unsigned char)((p[2] * a + 127) / 255);
            q[3] = (unsigned char)a;
        }
    }
    fz_set_pixmap_resolution(ctx, pix, RoundDpi(s->resX), RoundDpi(s->resY));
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
    JxrState s;
    bool opened = Open(&s, data, len);
    bool infoOnly = w && h && xres && yres && cspace;
    unsigned char* bgra = nullptr;
    if (opened && infoOnly) {
        *w = s.width;
        *h = s.height;
        *xres = RoundDpi(s.resX);
        *yres = RoundDpi(s.resY);
        *cspace = fz_device_bgr(ctx);
    } else if (opened) {
        bgra = DecodePixels(ctx, &s);
    }
    JxrState done = s;
    Release(&s);
    if (!opened) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec is not available");
    }
    if (infoOnly) {
        return nullptr;
    }
    if (!bgra) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec failed to decode the image");
    }
    fz_pixmap* volatile pix = nullptr;
    fz_try(ctx) {
        pix = MakePixmap(ctx, &done, bgra);
    }
    fz_always(ctx) {
        fz_free(ctx, bgra);
    }
    fz_catch(ctx) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG-XR codec failed to decode the image");
    }
    return pix;
}
