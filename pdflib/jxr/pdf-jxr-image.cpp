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

// True the first time this walk meets the indirect object (and for every
// direct one).
bool FirstVisit(fz_context* ctx, pdf_jxr_images* out, pdf_obj* obj) {
    if (!pdf_is_indirect(ctx, obj)) {
        return true;
    }
    int num = pdf_to_num(ctx, obj);
    if (num <= 0 || num >= out->seenLen * 8) {
        return num > 0;
    }
    unsigned char bit = (unsigned char)(1u << (num & 7));
    if (out->seen[num >> 3] & bit) {
        return false;
    }
    out->seen[num >> 3] |= bit;
    return true;
}

void WalkResources(fz_context* ctx, pdf_jxr_images* out, pdf_obj* res, int depth);

// A form XObject, a pattern, a soft mask's group or a Type 3 font: whatever
// carries its own resources.
void WalkOwner(fz_context* ctx, pdf_jxr_images* out, pdf_obj* owner, int depth) {
    if (!pdf_is_dict(ctx, owner) || !FirstVisit(ctx, out, owner)) {
        return;
    }
    WalkResources(ctx, out, pdf_dict_get(ctx, owner, PDF_NAME(Resources)), depth + 1);
}

void WalkXObject(fz_context* ctx, pdf_jxr_images* out, pdf_obj* xobj, int depth) {
    pdf_obj* subtype = pdf_dict_get(ctx, xobj, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
        if (FirstVisit(ctx, out, xobj)) {
            // One broken image does not keep the others from the page.
            fz_try(ctx) {
                ProvideImage(ctx, out, xobj);
            }
            fz_catch(ctx) {
                if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) {
                    fz_rethrow(ctx);
                }
                fz_warn(ctx, "JPEG-XR image %d: %s", pdf_to_num(ctx, xobj), fz_caught_message(ctx));
            }
        }
    } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
        WalkOwner(ctx, out, xobj, depth);
    }
}

void WalkResources(fz_context* ctx, pdf_jxr_images* out, pdf_obj* res, int depth) {
    if (depth > kMaxDepth || !pdf_is_dict(ctx, res) || !FirstVisit(ctx, out, res)) {
        return;
    }
    pdf_obj* xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjs); i < n; i++) {
        WalkXObject(ctx, out, pdf_dict_get_val(ctx, xobjs, i), depth);
    }
    pdf_obj* patterns = pdf_dict_get(ctx, res, PDF_NAME(Pattern));
    for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; i++) {
        WalkOwner(ctx, out, pdf_dict_get_val(ctx, patterns, i), depth);
    }
    pdf_obj* states = pdf_dict_get(ctx, res, PDF_NAME(ExtGState));
    for (int i = 0, n = pdf_dict_len(ctx, states); i < n; i++) {
        pdf_obj* smask = pdf_dict_get(ctx, pdf_dict_get_val(ctx, states, i), PDF_NAME(SMask));
        WalkOwner(ctx, out, pdf_dict_get(ctx, smask, PDF_NAME(G)), depth);
    }
    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; i++) {
        pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3))) {
            WalkOwner(ctx, out, font, depth);
        }
    }
}

// An appearance entry is a stream or a dictionary of states to streams.
void WalkAppearance(fz_context* ctx, pdf_jxr_images* out, pdf_obj* ap, int depth) {
    if (pdf_is_stream(ctx, ap)) {
        WalkOwner(ctx, out, ap, depth);
        return;
    }
    for (int i = 0, n = pdf_dict_len(ctx, ap); i < n; i++) {
        WalkOwner(ctx, out, pdf_dict_get_val(ctx, ap, i), depth);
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

pdf_jxr_images* pdf_provide_jxr_images(fz_context* ctx, pdf_page* page) {
    if (!page) {
        return nullptr;
    }
    pdf_jxr_images* out = (pdf_jxr_images*)fz_calloc(ctx, 1, sizeof(pdf_jxr_images));
    fz_try(ctx) {
        out->seenLen = (pdf_xref_len(ctx, page->doc) + 7) / 8;
        out->seen = (unsigned char*)fz_calloc(ctx, out->seenLen ? out->seenLen : 1, 1);
        WalkResources(ctx, out, pdf_page_resources(ctx, page), 0);
        pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; i++) {
            pdf_obj* ap = pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP));
            for (int k = 0, m = pdf_dict_len(ctx, ap); k < m; k++) {
                WalkAppearance(ctx, out, pdf_dict_get_val(ctx, ap, k), 0);
            }
        }
    }
    fz_always(ctx) {
        fz_free(ctx, out->seen);
        out->seen = nullptr;
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) {
            pdf_drop_jxr_images(ctx, out);
            fz_rethrow(ctx);
        }
        // A broken resource tree: the images found so far are provided.
        fz_warn(ctx, "JPEG-XR images of the page: %s", fz_caught_message(ctx));
    }
    return out;
}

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

void pdf_drop_jxr_images(fz_context* ctx, pdf_jxr_images* images) {
    if (!images) {
        return;
    }
    for (int i = 0; i < images->len; i++) {
        fz_drop_image(ctx, images->held[i]);
    }
    fz_free(ctx, images->held);
    fz_free(ctx, images->seen);
    fz_free(ctx, images);
}
