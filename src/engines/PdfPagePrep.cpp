// Preparing a document's pages for MuPDF's runs: fonts, JPEG XR images and
// images too large to decode, walked once per document.
//
// MuPDF raises errors with longjmp: nothing here holds a C++ object with a
// destructor across its try blocks.

#include "engines/PdfPagePrep.h"

#include "fonts/pdf-font-substitute.h"
#include "jxr/pdf-jxr-image.h"

#include <cmath>
#include <cstring>

struct PagePrep {
    pdf_document* doc;
    size_t limit;
    // One bit an object number: the indirect objects walked so far.
    unsigned char* seen;
    int seenLen;
    // What the store must keep: our images and the fonts loaded ahead.
    fz_image** images;
    int imageCount, imageCap;
    pdf_font_desc** fonts;
    int fontCount, fontCap;
    // Fonts loaded ahead for the page being prepared; MuPDF loads any beyond
    // the bound by name alone.
    int fontsThisPage;
};

namespace {

// Resources nest through forms, patterns, soft masks and Type 3 fonts; a
// file that nests them deeper than this is not followed further.
constexpr int kMaxDepth = 32;
constexpr int kMaxFontsAheadPerPage = 512;
// Markers and boxes looked through for an image's header before giving up
// (the dictionary's size stands then).
constexpr int kMaxHeaderSegments = 256;

bool FirstVisit(fz_context* ctx, PagePrep* prep, pdf_obj* obj) {
    if (!pdf_is_indirect(ctx, obj)) {
        return true;
    }
    int num = pdf_to_num(ctx, obj);
    if (num <= 0 || num >= prep->seenLen * 8) {
        return num > 0;
    }
    unsigned char bit = (unsigned char)(1u << (num & 7));
    if (prep->seen[num >> 3] & bit) {
        return false;
    }
    prep->seen[num >> 3] |= bit;
    return true;
}

void HoldImage(fz_context* ctx, PagePrep* prep, fz_image* image) {
    if (prep->imageCount == prep->imageCap) {
        int cap = prep->imageCap ? prep->imageCap * 2 : 8;
        prep->images = (fz_image**)fz_realloc(ctx, prep->images, cap * sizeof(fz_image*));
        prep->imageCap = cap;
    }
    prep->images[prep->imageCount++] = image;
}

void HoldFont(fz_context* ctx, PagePrep* prep, pdf_font_desc* font) {
    if (prep->fontCount == prep->fontCap) {
        int cap = prep->fontCap ? prep->fontCap * 2 : 16;
        prep->fonts = (pdf_font_desc**)fz_realloc(ctx, prep->fonts, cap * sizeof(pdf_font_desc*));
        prep->fontCap = cap;
    }
    prep->fonts[prep->fontCount++] = font;
}

// ---- declared image sizes ----

bool NameIn(fz_context* ctx, pdf_obj* name, const char* a, const char* b) {
    return pdf_is_name(ctx, name) && (!strcmp(pdf_to_name(ctx, name), a) || !strcmp(pdf_to_name(ctx, name), b));
}

// Colour components of a colour space as MuPDF decodes into; 4 when it is
// not known.
int ComponentsOf(fz_context* ctx, pdf_obj* cs, int depth) {
    if (NameIn(ctx, cs, "DeviceGray", "G") || NameIn(ctx, cs, "CalGray", "Pattern")) {
        return 1;
    }
    if (NameIn(ctx, cs, "DeviceRGB", "RGB") || NameIn(ctx, cs, "CalRGB", "Lab")) {
        return 3;
    }
    if (NameIn(ctx, cs, "DeviceCMYK", "CMYK")) {
        return 4;
    }
    pdf_obj* family = pdf_array_get(ctx, cs, 0);
    if (depth < 4 && NameIn(ctx, family, "ICCBased", "ICCBased")) {
        int n = pdf_dict_get_int(ctx, pdf_array_get(ctx, cs, 1), PDF_NAME(N));
        return n >= 1 && n <= 4 ? n : 4;
    }
    if (depth < 4 && NameIn(ctx, family, "Indexed", "I")) {
        return ComponentsOf(ctx, pdf_array_get(ctx, cs, 1), depth + 1);
    }
    if (NameIn(ctx, family, "Separation", "Separation")) {
        return 1;
    }
    if (NameIn(ctx, family, "DeviceN", "DeviceN")) {
        int n = pdf_array_len(ctx, pdf_array_get(ctx, cs, 1));
        return n >= 1 ? n : 4;
    }
    return 4;
}

unsigned ReadUInt(fz_context* ctx, fz_stream* stm, int bytes) {
    unsigned v = 0;
    for (int i = 0; i < bytes; i++) {
        int c = fz_read_byte(ctx, stm);
        if (c == EOF) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "image header cut short");
        }
        v = (v << 8) | (unsigned)c;
    }
    return v;
}

// The filters before the image's own decoder undone over the raw bytes;
// null when one of them is not a plain byte filter. Takes `raw`.
fz_stream* OpenCodedBytes(fz_context* ctx, pdf_obj* image, fz_stream* raw) {
    fz_stream* chain = raw;
    fz_var(chain);
    pdf_obj* filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
    int n = pdf_is_array(ctx, filter) ? pdf_array_len(ctx, filter) : 1;
    fz_try(ctx) {
        for (int i = 0; i < n - 1 && chain; i++) {
            pdf_obj* f = pdf_array_get(ctx, filter, i);
            pdf_obj* params = pdf_array_get(ctx, pdf_dict_get(ctx, image, PDF_NAME(DecodeParms)), i);
            fz_stream* next = nullptr;
            if (NameIn(ctx, f, "FlateDecode", "Fl") && pdf_dict_get_int(ctx, params, PDF_NAME(Predictor)) <= 1) {
                next = fz_open_flated(ctx, chain, 15);
            } else if (NameIn(ctx, f, "ASCIIHexDecode", "AHx")) {
                next = fz_open_ahxd(ctx, chain);
            } else if (NameIn(ctx, f, "ASCII85Decode", "A85")) {
                next = fz_open_a85d(ctx, chain);
            } else if (NameIn(ctx, f, "RunLengthDecode", "RL")) {
                next = fz_open_rld(ctx, chain);
            }
            fz_drop_stream(ctx, chain);
            chain = next;
        }
    }
    fz_catch(ctx) {
        fz_drop_stream(ctx, chain);
        fz_rethrow(ctx);
    }
    return chain;
}

// A JPEG's frame header: the bytes libjpeg will hold for it (the samples,
// and for a progressive image its coefficients as well); -1 when no frame
// header is found among the first markers.
double JpegHeaderBytes(fz_context* ctx, fz_stream* stm) {
    if (ReadUInt(ctx, stm, 2) != 0xFFD8) {
        return -1;
    }
    for (int i = 0; i < kMaxHeaderSegments; i++) {
        int c = fz_read_byte(ctx, stm);
        if (c != 0xFF) {
            return -1;
        }
        int m;
        do {
            m = fz_read_byte(ctx, stm);
        } while (m == 0xFF);
        if (m == EOF || m == 0xD9 || m == 0xDA) {
            return -1;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            continue;
        }
        unsigned len = ReadUInt(ctx, stm, 2);
        if (len < 2) {
            return -1;
        }
        bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            ReadUInt(ctx, stm, 1);
            double h = ReadUInt(ctx, stm, 2), w = ReadUInt(ctx, stm, 2), comps = ReadUInt(ctx, stm, 1);
            bool progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            // Coefficients are two bytes a sample.
            return w * h * comps * (progressive ? 3 : 1);
        }
        fz_skip(ctx, stm, len - 2);
    }
    return -1;
}

// A JPEG 2000 codestream's image and tile size (SIZ): the decoder holds
// every sample as 32 bits, and MuPDF a pixmap of the whole image.
double JpxSizBytes(fz_context* ctx, fz_stream* stm) {
    ReadUInt(ctx, stm, 4);  // Lsiz, Rsiz
    double x = ReadUInt(ctx, stm, 4), y = ReadUInt(ctx, stm, 4);
    double x0 = ReadUInt(ctx, stm, 4), y0 = ReadUInt(ctx, stm, 4);
    ReadUInt(ctx, stm, 4);
    ReadUInt(ctx, stm, 4);
    ReadUInt(ctx, stm, 4);
    ReadUInt(ctx, stm, 4);
    double comps = ReadUInt(ctx, stm, 2);
    double w = x > x0 ? x - x0 : 0, h = y > y0 ? y - y0 : 0;
    return w * h * comps * (4 + 1);
}

// The codestream is either the data itself or the JP2 file's codestream
// box, found by walking the boxes (into the header superbox).
double JpxHeaderBytes(fz_context* ctx, fz_stream* stm) {
    unsigned len = ReadUInt(ctx, stm, 4);
    if (len == 0xFF4FFF51) {
        return JpxSizBytes(ctx, stm);
    }
    unsigned type = ReadUInt(ctx, stm, 4);
    for (int i = 0; i < kMaxHeaderSegments; i++) {
        double boxLen = len, header = 8;
        if (len == 1) {
            boxLen = (double)ReadUInt(ctx, stm, 4) * 4294967296.0 + ReadUInt(ctx, stm, 4);
            header = 16;
        }
        if (type == 0x6A703263) {  // 'jp2c'
            return ReadUInt(ctx, stm, 4) == 0xFF4FFF51 ? JpxSizBytes(ctx, stm) : -1;
        }
        if (type != 0x6A703268) {  // 'jp2h' holds boxes: they follow
            if (len == 0 || boxLen < header || boxLen - header > 1e12) {
                return -1;
            }
            fz_skip(ctx, stm, (size_t)(boxLen - header));
        }
        len = ReadUInt(ctx, stm, 4);
        type = ReadUInt(ctx, stm, 4);
    }
    return -1;
}

double HeaderBytes(fz_context* ctx, pdf_obj* image, bool jpx) {
    fz_stream* stm = nullptr;
    double bytes = -1;
    fz_var(stm);
    fz_var(bytes);
    fz_try(ctx) {
        stm = OpenCodedBytes(ctx, image, pdf_open_raw_stream(ctx, image));
        if (stm) {
            bytes = jpx ? JpxHeaderBytes(ctx, stm) : JpegHeaderBytes(ctx, stm);
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
            fz_rethrow(ctx);
        }
        bytes = -1;
    }
    return bytes;
}

// ---- images that refuse to decode ----

struct RefusedImage {
    fz_image super;
    int num;
};

// A refused image decodes to one transparent pixel: nothing is drawn where
// it stands, and no error stops the device (MuPDF's devices stop drawing
// after a failed image), so whatever the page draws after it still shows.
fz_pixmap* RefuseToDecode(fz_context* ctx, fz_image* im, fz_irect* subarea, int, int, int* l2factor) {
    if (subarea) {
        *subarea = fz_make_irect(0, 0, im->w, im->h);
    }
    if (l2factor) {
        *l2factor = 0;
    }
    fz_pixmap* pix = fz_new_pixmap(ctx, im->imagemask ? nullptr : im->colorspace, 1, 1, nullptr, 1);
    fz_clear_pixmap(ctx, pix);
    return pix;
}

size_t RefusedImageSize(fz_context*, fz_image*) {
    return sizeof(RefusedImage);
}

void DropRefusedImage(fz_context*, fz_image*) {}

bool IsStream(fz_context* ctx, pdf_obj* obj) {
    return pdf_is_stream(ctx, obj);
}

// MuPDF will not load an image whose sides are not 1 to 65536 pixels (it
// reads the decoder's own header for JPEG 2000): one such image would end
// the whole page.
const int kMaxImageSide = 1 << 16;

bool HasUnusableSize(fz_context* ctx, pdf_obj* image) {
    if (!pdf_is_stream(ctx, image) || pdf_is_jpx_image(ctx, image)) {
        return false;
    }
    pdf_obj* w = pdf_dict_get(ctx, image, PDF_NAME(Width));
    pdf_obj* h = pdf_dict_get(ctx, image, PDF_NAME(Height));
    // Read as 64-bit: a side of 2^31 must not wrap into range.
    int64_t wv = pdf_to_int64(ctx, w), hv = pdf_to_int64(ctx, h);
    return wv <= 0 || hv <= 0 || wv > kMaxImageSide || hv > kMaxImageSide;
}

// Too large when the image, its soft mask or its stencil mask is, or when
// its declared size is one MuPDF refuses.
bool TooLarge(fz_context* ctx, PagePrep* prep, pdf_obj* image, int depth) {
    if (HasUnusableSize(ctx, image) || DeclaredImageBytes(ctx, image) > (double)prep->limit) {
        return true;
    }
    if (depth > 0) {
        return false;
    }
    pdf_obj* smask = pdf_dict_get(ctx, image, PDF_NAME(SMask));
    pdf_obj* mask = pdf_dict_get(ctx, image, PDF_NAME(Mask));
    return (IsStream(ctx, smask) && TooLarge(ctx, prep, smask, depth + 1)) ||
           (IsStream(ctx, mask) && TooLarge(ctx, prep, mask, depth + 1));
}

void RefuseImage(fz_context* ctx, PagePrep* prep, pdf_obj* ref) {
    int64_t w64 = pdf_to_int64(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Width)));
    int64_t h64 = pdf_to_int64(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Height)));
    int mask = pdf_dict_get_bool(ctx, ref, PDF_NAME(ImageMask));
    if (HasUnusableSize(ctx, ref)) {
        fz_warn(ctx, "image %d declares an unusable size (%ld x %ld); it is not drawn", pdf_to_num(ctx, ref), w64, h64);
    } else {
        fz_warn(ctx, "image %d declares more pixels than the memory budget holds; it is not drawn",
                pdf_to_num(ctx, ref));
    }
    int w = w64 > 0 && w64 <= INT32_MAX ? (int)w64 : 1, h = h64 > 0 && h64 <= INT32_MAX ? (int)h64 : 1;
    fz_image* image = fz_new_image_of_size(ctx, w, h, mask ? 1 : 8, mask ? nullptr : fz_device_gray(ctx), 72, 72, 0,
                                           mask, nullptr, nullptr, nullptr, sizeof(RefusedImage), RefuseToDecode,
                                           RefusedImageSize, DropRefusedImage);
    ((RefusedImage*)image)->num = pdf_to_num(ctx, ref);
    fz_try(ctx) {
        pdf_remove_item(ctx, fz_drop_image_imp, ref);
        pdf_store_item(ctx, ref, image, fz_image_size(ctx, image));
        HoldImage(ctx, prep, image);
    }
    fz_catch(ctx) {
        fz_drop_image(ctx, image);
        fz_rethrow(ctx);
    }
}

// ---- images decoded at the size they are drawn ----

// An image whose full size passes the budget is still drawn when MuPDF can
// decode it at the reduced size the drawing needs (it subsamples by powers
// of two while it inflates, a row at a time): MuPDF's image, loaded with
// its data still compressed, behind one that checks before each decoding
// that the reduced pixels fit the budget. Only the decoders that take their
// whole input and output in our allocator qualify: Flate, LZW and run
// length as the only filter. JPEG and JPEG 2000 take their memory outside
// the budget, and any other filter chain is unpacked whole on loading.
struct ReducedImage {
    fz_image super;
    fz_image* full;
    size_t limit;
    int num;
};

bool ReducibleFilter(fz_context* ctx, pdf_obj* image) {
    pdf_obj* filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter)) {
        if (pdf_array_len(ctx, filter) != 1) {
            return false;
        }
        filter = pdf_array_get(ctx, filter, 0);
    }
    return NameIn(ctx, filter, "FlateDecode", "Fl") || NameIn(ctx, filter, "LZWDecode", "LZW") ||
           NameIn(ctx, filter, "RunLengthDecode", "RL");
}

// Whether the image, and each of its masks that passes the budget, can be
// decoded reduced.
bool Reducible(fz_context* ctx, PagePrep* prep, pdf_obj* image) {
    if (!pdf_is_stream(ctx, image) || HasUnusableSize(ctx, image) || !ReducibleFilter(ctx, image)) {
        return false;
    }
    for (pdf_obj* mask : {pdf_dict_get(ctx, image, PDF_NAME(SMask)), pdf_dict_get(ctx, image, PDF_NAME(Mask))}) {
        if (IsStream(ctx, mask) &&
            (HasUnusableSize(ctx, mask) || DeclaredImageBytes(ctx, mask) > (double)prep->limit) &&
            !ReducibleFilter(ctx, mask)) {
            return false;
        }
    }
    return true;
}

fz_pixmap* TransparentPixel(fz_context* ctx, fz_image* im) {
    fz_pixmap* pix = fz_new_pixmap(ctx, im->imagemask ? nullptr : im->colorspace, 1, 1, nullptr, 1);
    fz_clear_pixmap(ctx, pix);
    return pix;
}

fz_pixmap* DecodeReduced(fz_context* ctx, fz_image* im, fz_irect* subarea, int w, int h, int* l2factor) {
    ReducedImage* r = (ReducedImage*)im;
    fz_image* full = r->full;
    // What this decoding makes: the area asked for, subsampled as far as
    // the caller allows (MuPDF's decoders subsample up to that), with the
    // mask beside it.
    int l2 = l2factor ? *l2factor : 0;
    fz_irect area = subarea ? *subarea : fz_make_irect(0, 0, full->w, full->h);
    double scale = (double)(1 << (l2 > 0 && l2 < 30 ? l2 : 0));
    double sw = ceil((double)(area.x1 - area.x0) / scale), sh = ceil((double)(area.y1 - area.y0) / scale);
    double bytes = sw * sh * (double)(full->n + 1 + (full->mask ? 1 : 0));
    if (bytes > (double)r->limit) {
        fz_warn(ctx, "image %d declares more pixels than the memory budget holds; it is not drawn", r->num);
        if (subarea) {
            *subarea = fz_make_irect(0, 0, im->w, im->h);
        }
        if (l2factor) {
            *l2factor = 0;
        }
        return TransparentPixel(ctx, im);
    }
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
        pix = full->get_pixmap(ctx, full, subarea, w, h, l2factor);
    }
    fz_catch(ctx) {
        pix = nullptr;
    }
    if (!pix) {
        // An image that fails ends MuPDF's drawing of the page: in its
        // place nothing is drawn, and what follows on the page still is.
        fz_warn(ctx, "image %d could not be decoded at the size drawn; it is not drawn", r->num);
        if (subarea) {
            *subarea = fz_make_irect(0, 0, im->w, im->h);
        }
        if (l2factor) {
            *l2factor = 0;
        }
        pix = TransparentPixel(ctx, im);
    }
    return pix;
}

size_t ReducedImageSize(fz_context* ctx, fz_image* im) {
    ReducedImage* r = (ReducedImage*)im;
    return sizeof(ReducedImage) + (r->full ? fz_image_size(ctx, r->full) : 0);
}

void DropReducedImage(fz_context* ctx, fz_image* im) {
    fz_drop_image(ctx, ((ReducedImage*)im)->full);
}

// Puts the image in the store behind the budget check; false when MuPDF
// could not load it (its compressed data beyond the budget, a damaged
// dictionary), left for the caller to refuse.
bool ReduceImage(fz_context* ctx, PagePrep* prep, pdf_obj* ref) {
    fz_image* full = nullptr;
    fz_var(full);
    fz_try(ctx) {
        pdf_remove_item(ctx, fz_drop_image_imp, ref);
        full = pdf_load_image(ctx, prep->doc, ref);
    }
    fz_catch(ctx) {
        full = nullptr;
    }
    if (!full) {
        return false;
    }
    if (!full->get_pixmap) {
        fz_drop_image(ctx, full);
        return false;
    }
    fz_image* image = nullptr;
    fz_var(image);
    fz_try(ctx) {
        image = fz_new_image_of_size(ctx, full->w, full->h, full->bpc, full->colorspace, full->xres, full->yres,
                                     full->interpolate, full->imagemask, nullptr, nullptr, full->mask,
                                     sizeof(ReducedImage), DecodeReduced, ReducedImageSize, DropReducedImage);
    }
    fz_catch(ctx) {
        fz_drop_image(ctx, full);
        fz_rethrow(ctx);
    }
    ReducedImage* r = (ReducedImage*)image;
    r->full = full;
    r->limit = prep->limit;
    r->num = pdf_to_num(ctx, ref);
    fz_try(ctx) {
        pdf_remove_item(ctx, fz_drop_image_imp, ref);
        pdf_store_item(ctx, ref, image, fz_image_size(ctx, image));
        HoldImage(ctx, prep, image);
    }
    fz_catch(ctx) {
        fz_drop_image(ctx, image);
        fz_rethrow(ctx);
    }
    return true;
}

void PrepareImage(fz_context* ctx, PagePrep* prep, pdf_obj* ref) {
    if (!pdf_is_indirect(ctx, ref)) {
        return;
    }
    if (TooLarge(ctx, prep, ref, 0)) {
        if (!Reducible(ctx, prep, ref) || !ReduceImage(ctx, prep, ref)) {
            RefuseImage(ctx, prep, ref);
        }
        return;
    }
    if (fz_image* jxr = pdf_provide_jxr_image(ctx, ref)) {
        fz_try(ctx) {
            HoldImage(ctx, prep, jxr);
        }
        fz_catch(ctx) {
            fz_drop_image(ctx, jxr);
            fz_rethrow(ctx);
        }
        // Its own header may declare more than the dictionary.
        if ((double)jxr->w * jxr->h * 4 > (double)prep->limit) {
            RefuseImage(ctx, prep, ref);
        }
    }
}

// ---- the walk ----

// An error ends one step of the walk, and what failed is left to MuPDF
// (which reports its own errors when it meets it); running out of memory
// ends the walk.
#define STEP(ctx, what)                          \
    fz_try(ctx) {                                \
        what;                                    \
    }                                            \
    fz_catch(ctx) {                              \
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) { \
            fz_rethrow(ctx);                     \
        }                                        \
    }

void WalkResources(fz_context* ctx, PagePrep* prep, pdf_obj* res, int depth);

// A form XObject, a pattern, a soft mask's group or a Type 3 font: whatever
// carries its own resources.
void WalkOwner(fz_context* ctx, PagePrep* prep, pdf_obj* owner, int depth) {
    if (!pdf_is_dict(ctx, owner) || !FirstVisit(ctx, prep, owner)) {
        return;
    }
    WalkResources(ctx, prep, pdf_dict_get(ctx, owner, PDF_NAME(Resources)), depth + 1);
}

void WalkFont(fz_context* ctx, PagePrep* prep, pdf_obj* rdb, pdf_obj* font, int depth) {
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3))) {
        WalkOwner(ctx, prep, font, depth);
        return;
    }
    if (!FirstVisit(ctx, prep, font) || prep->fontsThisPage >= kMaxFontsAheadPerPage) {
        return;
    }
    prep->fontsThisPage++;
    if (pdf_font_desc* desc = pdf_load_font_ahead(ctx, prep->doc, rdb, font)) {
        fz_try(ctx) {
            HoldFont(ctx, prep, desc);
        }
        fz_catch(ctx) {
            pdf_drop_font(ctx, desc);
            fz_rethrow(ctx);
        }
    }
}

void WalkFontStep(fz_context* ctx, PagePrep* prep, pdf_obj* rdb, pdf_obj* font, int depth) {
    STEP(ctx, WalkFont(ctx, prep, rdb, font, depth));
}

void WalkXObject(fz_context* ctx, PagePrep* prep, pdf_obj* xobj, int depth) {
    pdf_obj* subtype = pdf_dict_get(ctx, xobj, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
        if (FirstVisit(ctx, prep, xobj)) {
            STEP(ctx, PrepareImage(ctx, prep, xobj));
        }
    } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
        WalkOwner(ctx, prep, xobj, depth);
    }
}

void WalkResources(fz_context* ctx, PagePrep* prep, pdf_obj* res, int depth) {
    if (depth > kMaxDepth || !pdf_is_dict(ctx, res) || !FirstVisit(ctx, prep, res)) {
        return;
    }
    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; i++) {
        WalkFontStep(ctx, prep, res, pdf_dict_get_val(ctx, fonts, i), depth);
    }
    pdf_obj* xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjs); i < n; i++) {
        WalkXObject(ctx, prep, pdf_dict_get_val(ctx, xobjs, i), depth);
    }
    pdf_obj* patterns = pdf_dict_get(ctx, res, PDF_NAME(Pattern));
    for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; i++) {
        WalkOwner(ctx, prep, pdf_dict_get_val(ctx, patterns, i), depth);
    }
    pdf_obj* states = pdf_dict_get(ctx, res, PDF_NAME(ExtGState));
    for (int i = 0, n = pdf_dict_len(ctx, states); i < n; i++) {
        pdf_obj* smask = pdf_dict_get(ctx, pdf_dict_get_val(ctx, states, i), PDF_NAME(SMask));
        WalkOwner(ctx, prep, pdf_dict_get(ctx, smask, PDF_NAME(G)), depth);
    }
}

// An appearance entry is a stream or a dictionary of states to streams.
void WalkAppearance(fz_context* ctx, PagePrep* prep, pdf_obj* ap) {
    if (pdf_is_stream(ctx, ap)) {
        WalkOwner(ctx, prep, ap, 0);
        return;
    }
    for (int i = 0, n = pdf_dict_len(ctx, ap); i < n; i++) {
        WalkOwner(ctx, prep, pdf_dict_get_val(ctx, ap, i), 0);
    }
}

void PreparePage(fz_context* ctx, PagePrep* prep, pdf_page* page) {
    prep->fontsThisPage = 0;
    WalkResources(ctx, prep, pdf_page_resources(ctx, page), 0);
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; i++) {
        pdf_obj* ap = pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP));
        for (int k = 0, m = pdf_dict_len(ctx, ap); k < m; k++) {
            WalkAppearance(ctx, prep, pdf_dict_get_val(ctx, ap, k));
        }
    }
}

void LetGo(fz_context* ctx, PagePrep* prep) {
    for (int i = 0; i < prep->imageCount; i++) {
        fz_drop_image(ctx, prep->images[i]);
    }
    for (int i = 0; i < prep->fontCount; i++) {
        pdf_drop_font(ctx, prep->fonts[i]);
    }
    prep->imageCount = prep->fontCount = 0;
}

}  // namespace

double DeclaredImageBytes(fz_context* ctx, pdf_obj* image) {
    if (!pdf_is_stream(ctx, image)) {
        return 0;
    }
    double w = pdf_dict_get_int(ctx, image, PDF_NAME(Width));
    double h = pdf_dict_get_int(ctx, image, PDF_NAME(Height));
    int n = pdf_dict_get_bool(ctx, image, PDF_NAME(ImageMask))
                ? 1
                : ComponentsOf(ctx, pdf_dict_get(ctx, image, PDF_NAME(ColorSpace)), 0);
    double bytes = w > 0 && h > 0 ? w * h * n : 0;
    pdf_obj* filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter)) {
        filter = pdf_array_get(ctx, filter, pdf_array_len(ctx, filter) - 1);
    }
    double header = -1;
    if (NameIn(ctx, filter, "JPXDecode", "JPXDecode")) {
        header = HeaderBytes(ctx, image, true);
    } else if (NameIn(ctx, filter, "DCTDecode", "DCT")) {
        header = HeaderBytes(ctx, image, false);
    }
    return header > bytes ? header : bytes;
}

PagePrep* NewPagePrep(fz_context* ctx, pdf_document* doc, size_t memoryLimit) {
    PagePrep* prep = (PagePrep*)fz_calloc(ctx, 1, sizeof(PagePrep));
    prep->doc = doc;
    prep->limit = memoryLimit ? memoryLimit : (size_t)-1;
    fz_try(ctx) {
        prep->seenLen = (pdf_xref_len(ctx, doc) + 7) / 8 + 1;
        prep->seen = (unsigned char*)fz_calloc(ctx, prep->seenLen, 1);
    }
    fz_catch(ctx) {
        fz_free(ctx, prep);
        fz_rethrow(ctx);
    }
    return prep;
}

void DropPagePrep(fz_context* ctx, PagePrep* prep) {
    if (!prep) {
        return;
    }
    LetGo(ctx, prep);
    fz_free(ctx, prep->images);
    fz_free(ctx, prep->fonts);
    fz_free(ctx, prep->seen);
    fz_free(ctx, prep);
}

void PreparePageResources(fz_context* ctx, PagePrep* prep, pdf_page* page) {
    if (!prep || !page) {
        return;
    }
    // The page object itself marks a page as prepared.
    if (!FirstVisit(ctx, prep, page->obj)) {
        return;
    }
    fz_try(ctx) {
        PreparePage(ctx, prep, page);
    }
    fz_catch(ctx) {
        // A broken resource tree: what was found so far is prepared.
        fz_warn(ctx, "preparing the page's resources: %s", fz_caught_message(ctx));
    }
}

void ForgetPreparedResources(fz_context* ctx, PagePrep* prep) {
    if (!prep) {
        return;
    }
    LetGo(ctx, prep);
    memset(prep->seen, 0, prep->seenLen);
}
