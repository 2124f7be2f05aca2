// JPEG XR image XObjects handed to MuPDF through its resource store, their
// pixels from load_jxr.
#include "jxr/pdf-jxr-image.h"

#include "jxr/pdf-jxr.h"

#include <cstring>

struct pdf_jxr_images {
    fz_image** held;
    int len;
    int cap;
    // One bit an object number: the indirect objects this walk entered.
    unsigned char* seen;
    int seenLen;
};

namespace {

// Resources nest through forms, patterns, soft masks and Type 3 fonts; a
// file that nests them deeper than this is not followed further.
constexpr int kMaxDepth = 32;

struct JxrPdfImage {
    fz_image super;
    // The image's JPEG XR bytes; null when they could not be read as one.
    fz_buffer* data;
    int num;
};

fz_pixmap* ClearPixmap(fz_context* ctx) {
    fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_bgr(ctx), 1, 1, nullptr, 1);
    fz_clear_pixmap(ctx, pix);
    return pix;
}

// The whole image, decoded at full size: the draw device scales it. An image
// that cannot be decoded draws nothing (a transparent pixel) and says why.
fz_pixmap* GetJxrPixmap(fz_context* ctx, fz_image* im, fz_irect* subarea, int, int, int*) {
    JxrPdfImage* img = (JxrPdfImage*)im;
    if (subarea) {
        subarea->x0 = 0;
        subarea->y0 = 0;
        subarea->x1 = im->w;
        subarea->y1 = im->h;
    }
    if (!img->data) {
        return ClearPixmap(ctx);
    }
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
        unsigned char* bytes = nullptr;
        size_t len = fz_buffer_storage(ctx, img->data, &bytes);
        pix = load_jxr(ctx, bytes, len, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) {
            fz_rethrow(ctx);
        }
        fz_warn(ctx, "JPEG-XR image %d: %s", img->num, fz_caught_message(ctx));
        pix = nullptr;
    }
    if (!pix) {
        return ClearPixmap(ctx);
    }
    // A stream whose header promised another size than its pixels have is
    // drawn as what it holds.
    if (pix->w != im->w || pix->h != im->h) {
        fz_drop_pixmap(ctx, pix);
        fz_warn(ctx, "JPEG-XR image %d: JPEG-XR codec failed to decode the image", img->num);
        return ClearPixmap(ctx);
    }
    return pix;
}

size_t JxrImageSize(fz_context* ctx, fz_image* im) {
    JxrPdfImage* img = (JxrPdfImage*)im;
    return sizeof(JxrPdfImage) + (img->data ? fz_buffer_storage(ctx, img->data, nullptr) : 0);
}

void DropJxrImage(fz_context* ctx, fz_image* im) {
    fz_drop_buffer(ctx, ((JxrPdfImage*)im)->data);
}

bool NameIs(fz_context* ctx, pdf_obj* obj, const char* name) {
    return pdf_is_name(ctx, obj) && strcmp(pdf_to_name(ctx, obj), name) == 0;
}

// The image's JPEG XR bytes when JXRDecode is its (last) filter; the filters
// before it, if any, are undone. Null for any other image.
fz_buffer* LoadJxrBytes(fz_context* ctx, pdf_obj* ref) {
    pdf_obj* filter = pdf_dict_get(ctx, ref, PDF_NAME(Filter));
    if (NameIs(ctx, filter, "JXRDecode")) {
        return pdf_load_raw_stream(ctx, ref);
    }
    int n = pdf_array_len(ctx, filter);
    if (n == 0 || !NameIs(ctx, pdf_array_get(ctx, filter, n - 1), "JXRDecode")) {
        return nullptr;
    }
    // MuPDF undoes the filters it knows and passes the unknown last one
    // through.
    return pdf_load_stream(ctx, ref);
}

// A new store image for the JPEG XR stream; its size and resolution come
// from the image's own header.
fz_image* NewJxrImage(fz_context* ctx, pdf_obj* ref, fz_buffer* data) {
    int num = pdf_to_num(ctx, ref);
    int w = 1, h = 1, xres = 96, yres = 96;
    fz_colorspace* cs = nullptr;
    bool readable = false;
    fz_var(readable);
    fz_try(ctx) {
        unsigned char* bytes = nullptr;
        size_t len = fz_buffer_storage(ctx, data, &bytes);
        load_jxr(ctx, bytes, len, &w, &h, &xres, &yres, &cs);
        readable = w > 0 && h > 0;
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) {
            fz_rethrow(ctx);
        }
        fz_warn(ctx, "JPEG-XR image %d: %s", num, fz_caught_message(ctx));
    }
    if (!readable) {
        w = h = 1;
        xres = yres = 96;
    }
    int interpolate = pdf_dict_get_bool(ctx, ref, PDF_NAME(Interpolate));
    fz_image* image = fz_new_image_of_size(ctx, w, h, 8, fz_device_bgr(ctx), xres, yres, interpolate, 0, nullptr,
                                           nullptr, nullptr, sizeof(JxrPdfImage), GetJxrPixmap, JxrImageSize,
                                           DropJxrImage);
    JxrPdfImage* img = (JxrPdfImage*)image;
    img->num = num;
    img->data = readable ? fz_keep_buffer(ctx, data) : nullptr;
    return image;
}

void Hold(fz_context* ctx, pdf_jxr_images* out, fz_image* image) {
    if (out->len == out->cap) {
        int cap = out->cap ? out->cap * 2 : 8;
        out->held = (fz_image**)fz_realloc(ctx, out->held, cap * sizeof(fz_image*));
        out->cap = cap;
    }
    out->held[out->len++] = image;
}

// Puts the JPEG XR image at ref into the store unless ours is there already.
// An image MuPDF loaded itself (from the coded bytes) is replaced.
void ProvideImage(fz_context* ctx, pdf_jxr_images* out, pdf_obj* ref) {
    if (!pdf_is_indirect(ctx, ref)) {
        return;
    }
    fz_image* have = (fz_image*)pdf_find_item(ctx, fz_drop_image_imp, ref);
    fz_buffer* data = nullptr;
    fz_image* image = nullptr;
    fz_var(have);
    fz_var(data);
    fz_var(image);
    fz_try(ctx) {
        if (have && have->get_pixmap == GetJxrPixmap) {
            Hold(ctx, out, have);
            have = nullptr;
            break;
        }
        data = LoadJxrBytes(ctx, ref);
        if (data) {
            if (have) {
                pdf_remove_item(ctx, fz_drop_image_imp, ref);
            }
            image = NewJxrImage(ctx, ref, data);
            pdf_store_item(ctx, ref, image, fz_image_size(ctx, image));
            Hold(ctx, out, image);
            image = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_image(ctx, have);
        fz_drop_buffer(ctx, data);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void pdf_drop_jxr_images_held(fz_context* ctx, pdf_jxr_images* images) {
    for (int i = 0; i < images->len; i++) {
        fz_drop_image(ctx, images->held[i]);
    }
    fz_free(ctx, images->held);
    images->held = nullptr;
    images->len = images->cap = 0;
}

}  // namespace

fz_image* pdf_provide_jxr_image(fz_context* ctx, pdf_obj* ref) {
    pdf_jxr_images one;
    memset(&one, 0, sizeof(one));
    fz_try(ctx) {
        ProvideImage(ctx, &one, ref);
    }
    fz_catch(ctx) {
        pdf_drop_jxr_images_held(ctx, &one);
        fz_rethrow(ctx);
    }
    fz_image* image = one.len > 0 ? one.held[0] : nullptr;
    fz_free(ctx, one.held);
    return image;
}
