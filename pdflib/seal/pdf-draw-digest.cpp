// The digest device. Every call is written into one running SHA-256 as a
// tag followed by its values, so that no two different call sequences can
// meet by running into each other.

#include "seal/pdf-draw-digest.h"

#include <cstring>

namespace {

// The state behind every callback. super must stay the first member, because MuPDF hands each
// callback the fz_device pointer and Dev casts it back to this struct. sha holds the running
// digest and out receives the result on close. marks counts what is drawn: one for each filled or
// stroked path, image or shading, and one for each glyph of text; clips, masks, groups, tiles and
// layers add none.
struct DigestDevice {
    fz_device super;
    fz_sha256 sha;
    pdf_draw_digest* out;
    int marks;
    // The many small values go to the digest in blocks.
    size_t used;
    // Bytes fills this block before passing it to the digest, so a long run of four- and
    // eight-byte values costs one SHA-256 update per 4096 bytes instead of one per value. used
    // counts the bytes filled so far.
    unsigned char pending[4096];
};

// Holds only for devices made by pdf_new_draw_digest_device, whose fz_device is the first member
// of a DigestDevice.
DigestDevice* Dev(fz_device* dev) {
    return reinterpret_cast<DigestDevice*>(dev);
}

// Must run before the digest is finished, or the bytes still buffered would be left out. It leaves
// pending empty for the next value.
void Flush(DigestDevice* d) {
    if (d->used) {
        fz_sha256_update(&d->sha, d->pending, d->used);
        d->used = 0;
    }
}

// Bytes reach the digest in the order given, whether they are buffered or passed straight on, so
// the hash does not depend on the block size. Example: with used at 4000, a 200-byte value flushes
// those 4000 bytes and is then copied to the start of pending. A 5000-byte stream flushes and goes
// to SHA-256 directly, leaving pending empty.
void Bytes(DigestDevice* d, const void* p, size_t n) {
    if (d->used + n > sizeof(d->pending)) {
        Flush(d);
        if (n > sizeof(d->pending)) {
            fz_sha256_update(&d->sha, (const unsigned char*)p, n);
            return;
        }
    }
    memcpy(d->pending + d->used, p, n);
    d->used += n;
}

// A one-byte marker naming the call or part whose values follow, so the values of different calls
// cannot be taken for one another.
void Tag(DigestDevice* d, char tag) {
    Bytes(d, &tag, 1);
}

// Every integer is widened to eight bytes and written in the machine's byte order.
void Int(DigestDevice* d, int64_t v) {
    Bytes(d, &v, sizeof(v));
}

// Floats are written as their four raw bytes. The test is true for both 0 and -0, and both are
// stored back as +0, so two zeros that differ only in sign bits hash alike.
void Float(DigestDevice* d, float v) {
    if (v == 0) {
        v = 0;  // -0 draws as 0
    }
    Bytes(d, &v, sizeof(v));
}

// The length goes first, so "ab" followed by "c" hashes differently from "a" followed by "bc". A
// null string is hashed as the empty one.
void Str(DigestDevice* d, const char* s) {
    size_t n = s ? strlen(s) : 0;
    Int(d, (int64_t)n);
    Bytes(d, s ? s : "", n);
}

void Matrix(DigestDevice* d, fz_matrix m) {
    const float v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (float f : v) {
        Float(d, f);
    }
}

void Rect(DigestDevice* d, fz_rect r) {
    Float(d, r.x0);
    Float(d, r.y0);
    Float(d, r.x1);
    Float(d, r.y1);
}

// A missing colour space is hashed as the empty name, with no component count or type after it.
void ColorSpace(fz_context* ctx, DigestDevice* d, fz_colorspace* cs) {
    if (!cs) {
        Str(d, "");
        return;
    }
    Str(d, fz_colorspace_name(ctx, cs));
    Int(d, fz_colorspace_n(ctx, cs));
    Int(d, fz_colorspace_type(ctx, cs));
}

// Only as many components as the colour space has are hashed, capped at FZ_MAX_COLORS. With no
// colour space or no colour array, none are, so images and shadings (which pass null for both)
// hash only the alpha and the colour params.
void Colour(fz_context* ctx, DigestDevice* d, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    ColorSpace(ctx, d, cs);
    int n = cs ? fz_colorspace_n(ctx, cs) : 0;
    for (int k = 0; color && k < n && k < FZ_MAX_COLORS; k++) {
        Float(d, color[k]);
    }
    Float(d, alpha);
    Int(d, cp.ri);
    Int(d, cp.bp);
    Int(d, cp.op);
    Int(d, cp.opm);
}

// ---- paths ----

void PMove(fz_context*, void* arg, float x, float y) {
    DigestDevice* d = (DigestDevice*)arg;
    Tag(d, 'm');
    Float(d, x);
    Float(d, y);
}

void PLine(fz_context*, void* arg, float x, float y) {
    DigestDevice* d = (DigestDevice*)arg;
    Tag(d, 'l');
    Float(d, x);
    Float(d, y);
}

void PCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
    DigestDevice* d = (DigestDevice*)arg;
    Tag(d, 'c');
    const float v[6] = {x1, y1, x2, y2, x3, y3};
    for (float f : v) {
        Float(d, f);
    }
}

void PClose(fz_context*, void* arg) {
    Tag((DigestDevice*)arg, 'h');
}

void Path(fz_context* ctx, DigestDevice* d, const fz_path* path) {
    // Only the compulsory callbacks: MuPDF then spells every segment out
    // the same way, however it was stored.
    static const fz_path_walker walker = {PMove, PLine, PCurve, PClose, nullptr, nullptr, nullptr, nullptr};
    // The 'P' and 'p' tags bracket the segments, so where one path ends cannot be confused with
    // the values that follow it.
    Tag(d, 'P');
    fz_walk_path(ctx, path, &walker, d);
    Tag(d, 'p');
}

// A missing stroke state is hashed as the single tag '-'.
void Stroke(DigestDevice* d, const fz_stroke_state* s) {
    if (!s) {
        Tag(d, '-');
        return;
    }
    Int(d, s->start_cap);
    Int(d, s->dash_cap);
    Int(d, s->end_cap);
    Int(d, s->linejoin);
    Float(d, s->linewidth);
    Float(d, s->miterlimit);
    Float(d, s->dash_phase);
    // The dash count is clamped to 0..32, and only that many entries of dash_list are read.
    // Example: a dash_len of 40 hashes the count 32 and the first 32 dashes; a negative one hashes
    // 0 and no dashes.
    int len = s->dash_len < 0 ? 0 : s->dash_len > 32 ? 32 : s->dash_len;
    Int(d, len);
    for (int k = 0; k < len; k++) {
        Float(d, s->dash_list[k]);
    }
}

// Tag 'F', then the path, the fill rule, the transform and the colour. Each fill counts as one
// mark.
void FillPath(fz_context* ctx,
              fz_device* dev,
              const fz_path* path,
              int even_odd,
              fz_matrix ctm,
              fz_colorspace* cs,
              const float* color,
              float alpha,
              fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'F');
    Path(ctx, d, path);
    Int(d, even_odd);
    Matrix(d, ctm);
    Colour(ctx, d, cs, color, alpha, cp);
    d->marks++;
}

void StrokePath(fz_context* ctx,
                fz_device* dev,
                const fz_path* path,
                const fz_stroke_state* stroke,
                fz_matrix ctm,
                fz_colorspace* cs,
                const float* color,
                float alpha,
                fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'S');
    Path(ctx, d, path);
    Stroke(d, stroke);
    Matrix(d, ctm);
    Colour(ctx, d, cs, color, alpha, cp);
    d->marks++;
}

// The scissor rectangle is not hashed, and clips add no mark.
void ClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'W');
    Path(ctx, d, path);
    Int(d, even_odd);
    Matrix(d, ctm);
}

void ClipStrokePath(fz_context* ctx,
                    fz_device* dev,
                    const fz_path* path,
                    const fz_stroke_state* stroke,
                    fz_matrix ctm,
                    fz_rect) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'w');
    Path(ctx, d, path);
    Stroke(d, stroke);
    Matrix(d, ctm);
}

// ---- text ----

// A font by what draws its glyphs: the data of a font program, the glyph
// procedures of a Type 3 font.
void Font(fz_context* ctx, DigestDevice* d, fz_font* font) {
    Str(d, fz_font_name(ctx, font));
    // A font program is identified by its name and the 16-byte MD5 from fz_font_digest, not by its
    // whole data.
    if (font->buffer) {
        unsigned char md5[16];
        fz_font_digest(ctx, font, md5);
        Bytes(d, md5, sizeof(md5));
    } else if (font->t3procs) {
        Matrix(d, font->t3matrix);
        // All 256 procedure slots are hashed, an empty one as length 0 with no bytes. A glyph's
        // slot in the table therefore counts, not only its procedure.
        for (int k = 0; k < 256; k++) {
            unsigned char* data = nullptr;
            size_t len = font->t3procs[k] ? fz_buffer_storage(ctx, font->t3procs[k], &data) : 0;
            Int(d, (int64_t)len);
            Bytes(d, data, len);
        }
    }
}

// Between the 'T' and 't' tags, each span gives its font, matrix, writing mode and glyph count,
// then each glyph's position, glyph id and character. A null text hashes as the two tags alone.
void Text(fz_context* ctx, DigestDevice* d, const fz_text* text) {
    Tag(d, 'T');
    for (const fz_text_span* span = text ? text->head : nullptr; span; span = span->next) {
        Font(ctx, d, span->font);
        Matrix(d, span->trm);
        Int(d, span->wmode);
        Int(d, span->len);
        for (int k = 0; k < span->len; k++) {
            const fz_text_item& it = span->items[k];
            Float(d, it.x);
            Float(d, it.y);
            Int(d, it.gid);
            Int(d, it.ucs);
        }
    }
    Tag(d, 't');
}

// The number of glyphs over all spans. Example: spans of 3 and 5 items give 8 marks.
int Glyphs(const fz_text* text) {
    int n = 0;
    for (const fz_text_span* span = text ? text->head : nullptr; span; span = span->next) {
        n += span->len;
    }
    return n;
}

void FillText(fz_context* ctx,
              fz_device* dev,
              const fz_text* text,
              fz_matrix ctm,
              fz_colorspace* cs,
              const float* color,
              float alpha,
              fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'G');
    Text(ctx, d, text);
    Matrix(d, ctm);
    Colour(ctx, d, cs, color, alpha, cp);
    d->marks += Glyphs(text);
}

void StrokeText(fz_context* ctx,
                fz_device* dev,
                const fz_text* text,
                const fz_stroke_state* stroke,
                fz_matrix ctm,
                fz_colorspace* cs,
                const float* color,
                float alpha,
                fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'g');
    Text(ctx, d, text);
    Stroke(d, stroke);
    Matrix(d, ctm);
    Colour(ctx, d, cs, color, alpha, cp);
    d->marks += Glyphs(text);
}

void ClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'X');
    Text(ctx, d, text);
    Matrix(d, ctm);
}

void ClipStrokeText(fz_context* ctx,
                    fz_device* dev,
                    const fz_text* text,
                    const fz_stroke_state* stroke,
                    fz_matrix ctm,
                    fz_rect) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'x');
    Text(ctx, d, text);
    Stroke(d, stroke);
    Matrix(d, ctm);
}

void IgnoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    // Invisible text still selects and searches as the page's text.
    DigestDevice* d = Dev(dev);
    // Hashed like other text but adds no mark.
    Tag(d, 'I');
    Text(ctx, d, text);
    Matrix(d, ctm);
}

// ---- images and shadings ----

void Image(fz_context* ctx, DigestDevice* d, fz_image* image, int depth);

// When MuPDF kept the image compressed, its coded bytes and compression type are hashed without
// decoding them. Otherwise the decoded samples are hashed.
void ImageData(fz_context* ctx, DigestDevice* d, fz_image* image) {
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, image);
    if (cb && cb->buffer) {
        Tag(d, 'c');
        Int(d, cb->params.type);
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
        Int(d, (int64_t)len);
        Bytes(d, data, len);
        return;
    }
    // Images kept decoded: their samples.
    Tag(d, 'd');
    // Decoding may raise before the try is entered; pix is dropped only once it has been obtained.
    fz_pixmap* pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    fz_try(ctx) {
        Int(d, pix->w);
        Int(d, pix->h);
        Int(d, pix->n);
        Int(d, pix->alpha);
        for (int y = 0; y < pix->h; y++) {
            // Each row hashes w times n bytes starting at its stride offset, so any padding at a
            // row's end is left out.
            Bytes(d, pix->samples + (size_t)y * (size_t)pix->stride, (size_t)pix->w * (size_t)pix->n);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void Image(fz_context* ctx, DigestDevice* d, fz_image* image, int depth) {
    Tag(d, 'M');
    // A null image, or a mask chain more than four levels deep, is hashed as '-' alone.
    if (!image || depth > 4) {
        Tag(d, '-');
        return;
    }
    Int(d, image->w);
    Int(d, image->h);
    Int(d, image->n);
    Int(d, image->bpc);
    Int(d, image->imagemask);
    Int(d, image->interpolate);
    Int(d, image->use_colorkey);
    Int(d, image->use_decode);
    Int(d, image->decoded);
    Int(d, image->invert_cmyk_jpeg);
    ColorSpace(ctx, d, image->colorspace);
    // The colour key and decode arrays are hashed in full, all FZ_MAX_COLORS * 2 entries each, and
    // only when the image uses them.
    for (int k = 0; k < FZ_MAX_COLORS * 2; k++) {
        if (image->use_colorkey) {
            Int(d, image->colorkey[k]);
        }
        if (image->use_decode) {
            Float(d, image->decode[k]);
        }
    }
    ImageData(ctx, d, image);
    // The soft mask is hashed as an image of its own, one level deeper.
    Image(ctx, d, image->mask, depth + 1);
}

void FillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'B');
    Image(ctx, d, image, 0);
    Matrix(d, ctm);
    Colour(ctx, d, nullptr, nullptr, alpha, cp);
    d->marks++;
}

void FillImageMask(fz_context* ctx,
                   fz_device* dev,
                   fz_image* image,
                   fz_matrix ctm,
                   fz_colorspace* cs,
                   const float* color,
                   float alpha,
                   fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'K');
    Image(ctx, d, image, 0);
    Matrix(d, ctm);
    Colour(ctx, d, cs, color, alpha, cp);
    d->marks++;
}

void ClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'k');
    Image(ctx, d, image, 0);
    Matrix(d, ctm);
}

void FillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'Z');
    Int(d, shade->type);
    Rect(d, shade->bbox);
    ColorSpace(ctx, d, shade->colorspace);
    // n caps every colour loop below at FZ_MAX_COLORS.
    int n = shade->colorspace ? fz_colorspace_n(ctx, shade->colorspace) : 0;
    if (n > FZ_MAX_COLORS) {
        n = FZ_MAX_COLORS;
    }
    Matrix(d, shade->matrix);
    Int(d, shade->use_background);
    for (int k = 0; shade->use_background && k < n; k++) {
        Float(d, shade->background[k]);
    }
    Int(d, shade->use_function);
    if (shade->use_function) {
        // The function table is hashed as n + 1 values from each of its 256 rows.
        for (int i = 0; i < 256; i++) {
            for (int k = 0; k <= n; k++) {
                Float(d, shade->function[i][k]);
            }
        }
    }
    if (shade->type == FZ_FUNCTION_BASED) {
        Matrix(d, shade->u.f.matrix);
        Int(d, shade->u.f.xdivs);
        Int(d, shade->u.f.ydivs);
        for (int k = 0; k < 4; k++) {
            Float(d, shade->u.f.domain[k / 2][k % 2]);
        }
        // Computed in 64 bits. Example: xdivs 2, ydivs 3 and three components give (2 + 1) * (3 +
        // 1) * 3 = 36 values.
        int64_t count = (int64_t)(shade->u.f.xdivs + 1) * (shade->u.f.ydivs + 1) * n;
        for (int64_t k = 0; shade->u.f.fn_vals && k < count; k++) {
            Float(d, shade->u.f.fn_vals[k]);
        }
    } else if (shade->type == FZ_LINEAR || shade->type == FZ_RADIAL) {
        Int(d, shade->u.l_or_r.extend[0]);
        Int(d, shade->u.l_or_r.extend[1]);
        for (int k = 0; k < 6; k++) {
            Float(d, shade->u.l_or_r.coords[k / 3][k % 3]);
        }
    } else {
        Int(d, shade->u.m.vprow);
        Int(d, shade->u.m.bpflag);
        Int(d, shade->u.m.bpcoord);
        Int(d, shade->u.m.bpcomp);
        Float(d, shade->u.m.x0);
        Float(d, shade->u.m.x1);
        Float(d, shade->u.m.y0);
        Float(d, shade->u.m.y1);
        for (int k = 0; k < n; k++) {
            Float(d, shade->u.m.c0[k]);
            Float(d, shade->u.m.c1[k]);
        }
    }
    // The coded vertex data of a mesh shading, with its compression type and length.
    if (shade->buffer && shade->buffer->buffer) {
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(ctx, shade->buffer->buffer, &data);
        Int(d, shade->buffer->params.type);
        Int(d, (int64_t)len);
        Bytes(d, data, len);
    }
    Matrix(d, ctm);
    // Only alpha and the colour params are hashed, because no colour space or colour is passed.
    Colour(ctx, d, nullptr, nullptr, alpha, cp);
    d->marks++;
}

// ---- structure ----

void PopClip(fz_context*, fz_device* dev) {
    Tag(Dev(dev), 'Q');
}

void BeginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'L');
    Rect(d, area);
    Int(d, luminosity);
    // The backdrop colour goes through Colour with a fixed alpha of 1.
    Colour(ctx, d, cs, bc, 1, cp);
}

void EndMask(fz_context*, fz_device* dev) {
    Tag(Dev(dev), 'l');
}

void BeginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'R');
    Rect(d, area);
    ColorSpace(ctx, d, cs);
    Int(d, isolated);
    Int(d, knockout);
    Int(d, blendmode);
    Float(d, alpha);
}

void EndGroup(fz_context*, fz_device* dev) {
    Tag(Dev(dev), 'r');
}

int BeginTile(fz_context*, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm, int) {
    DigestDevice* d = Dev(dev);
    // The tile id argument is not hashed.
    Tag(d, 'U');
    Rect(d, area);
    Rect(d, view);
    Float(d, xstep);
    Float(d, ystep);
    Matrix(d, ctm);
    return 0;  // never cached: the tile's content is drawn, and digested, every time
}

void EndTile(fz_context*, fz_device* dev) {
    Tag(Dev(dev), 'u');
}

void RenderFlags(fz_context*, fz_device* dev, int set, int clear) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'f');
    Int(d, set);
    Int(d, clear);
}

void BeginLayer(fz_context*, fz_device* dev, const char* name) {
    DigestDevice* d = Dev(dev);
    Tag(d, 'Y');
    Str(d, name);
}

void EndLayer(fz_context*, fz_device* dev) {
    Tag(Dev(dev), 'y');
}

// Flushes pending, finishes the digest into out->hash and copies the mark count. The SHA-256 state
// is then restarted, so it is fresh for anything written after the close.
void CloseDevice(fz_context*, fz_device* dev) {
    DigestDevice* d = Dev(dev);
    Flush(d);
    fz_sha256_final(&d->sha, d->out->hash);
    d->out->marks = d->marks;
    fz_sha256_init(&d->sha);
}

}  // namespace

fz_device* pdf_new_draw_digest_device(fz_context* ctx, pdf_draw_digest* out) {
    // out is zeroed first, so it reads as no marks and an all-zero hash until the device is
    // closed.
    memset(out, 0, sizeof(*out));
    DigestDevice* d = fz_new_derived_device(ctx, DigestDevice);
    d->out = out;
    d->marks = 0;
    d->used = 0;
    fz_sha256_init(&d->sha);
    d->super.close_device = CloseDevice;
    d->super.fill_path = FillPath;
    d->super.stroke_path = StrokePath;
    d->super.clip_path = ClipPath;
    d->super.clip_stroke_path = ClipStrokePath;
    d->super.fill_text = FillText;
    d->super.stroke_text = StrokeText;
    d->super.clip_text = ClipText;
    d->super.clip_stroke_text = ClipStrokeText;
    d->super.ignore_text = IgnoreText;
    d->super.fill_shade = FillShade;
    d->super.fill_image = FillImage;
    d->super.fill_image_mask = FillImageMask;
    d->super.clip_image_mask = ClipImageMask;
    d->super.pop_clip = PopClip;
    d->super.begin_mask = BeginMask;
    d->super.end_mask = EndMask;
    d->super.begin_group = BeginGroup;
    d->super.end_group = EndGroup;
    d->super.begin_tile = BeginTile;
    d->super.end_tile = EndTile;
    d->super.render_flags = RenderFlags;
    d->super.begin_layer = BeginLayer;
    d->super.end_layer = EndLayer;
    return &d->super;
}

// Two drawings match only when both their mark counts and all of their hash bytes are equal.
bool pdf_same_drawing(const pdf_draw_digest& a, const pdf_draw_digest& b) {
    return a.marks == b.marks && memcmp(a.hash, b.hash, sizeof(a.hash)) == 0;
}
