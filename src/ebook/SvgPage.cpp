// SVG documents drawn through MuPDF's SVG interpreter (see SvgPage.h).
//
// MuPDF follows <use> references without counting what they add up to:
// ten nested groups that each use the one below ten times keep it busy
// for hours, even when nothing is drawn. The document is therefore parsed
// first, the elements a drawing would visit are counted on the parsed
// tree (each element's count computed once), and only a document within
// bounds is drawn, from the same tree.
//
// MuPDF also makes a new image object at every visit of an <image>, and
// keeps decoded pictures only while they fit its store: one large picture
// used a few hundred times was decoded a few hundred times. The drawing
// therefore runs its display list twice: a first pass finds the pictures
// (by content) and the largest size each is drawn at, the second decodes
// each allowed picture once, into a copy at that size, and draws every use
// from the copy.

#include "ebook/SvgPage.h"

#include "base/Log.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// What one drawing may allocate inside MuPDF (the parsed document, the
// display list, the pictures it refers to, the pixels and the PNG).
constexpr size_t kSvgMemoryBudget = 256u << 20;
// Elements visited by one drawing, <use> repetitions included. Detailed
// maps and diagrams stay well below.
constexpr long long kMaxDrawnElements = 500000;
// Element nesting, <use> references counting as one level each.
constexpr int kMaxNesting = 200;

struct Budget {
    size_t used = 0;
};

// Each block carries its size in front, so that a free gives it back.
constexpr size_t kBlockHeader = 16;

void* BudgetMalloc(void* opaque, size_t size) {
    auto* b = static_cast<Budget*>(opaque);
    if (size > kSvgMemoryBudget - b->used) {
        return nullptr;
    }
    auto* p = static_cast<unsigned char*>(malloc(size + kBlockHeader));
    if (!p) {
        return nullptr;
    }
    memcpy(p, &size, sizeof(size));
    b->used += size;
    return p + kBlockHeader;
}

void BudgetFree(void* opaque, void* ptr) {
    if (!ptr) {
        return;
    }
    auto* b = static_cast<Budget*>(opaque);
    unsigned char* base = static_cast<unsigned char*>(ptr) - kBlockHeader;
    size_t size;
    memcpy(&size, base, sizeof(size));
    b->used -= size;
    free(base);
}

void* BudgetRealloc(void* opaque, void* old, size_t size) {
    if (!old) {
        return BudgetMalloc(opaque, size);
    }
    auto* b = static_cast<Budget*>(opaque);
    unsigned char* base = static_cast<unsigned char*>(old) - kBlockHeader;
    size_t oldSize;
    memcpy(&oldSize, base, sizeof(oldSize));
    if (size > oldSize && size - oldSize > kSvgMemoryBudget - b->used) {
        return nullptr;
    }
    auto* p = static_cast<unsigned char*>(realloc(base, size + kBlockHeader));
    if (!p) {
        return nullptr;
    }
    memcpy(p, &size, sizeof(size));
    b->used = b->used - oldSize + size;
    return p + kBlockHeader;
}

// The count of visits (see RenderSvgToPng) over MuPDF's parsed tree,
// looked up the way its SVG interpreter looks references up.
class VisitCounter {
  public:
    explicit VisitCounter(long long limit) : limit(limit) {}

    long long Count(fz_xml* root) {
        if (!root || !CollectIds(root)) {
            return -1;
        }
        return Weight(root, 0);
    }

  private:
    static const char* Href(fz_xml* node) {
        const char* href = fz_xml_att(node, "xlink:href");
        return href ? href : fz_xml_att(node, "href");
    }

    // Every element's id, walked without recursion (nesting is only
    // measured here).
    bool CollectIds(fz_xml* root) {
        int depth = 0;
        fz_xml* n = root;
        while (n) {
            if (fz_xml_tag(n)) {
                if (const char* id = fz_xml_att(n, "id")) {
                    ids[id].push_back(n);
                }
            }
            if (fz_xml* down = fz_xml_down(n)) {
                if (++depth > kMaxNesting) {
                    return false;
                }
                n = down;
                continue;
            }
            while (n != root && !fz_xml_next(n)) {
                n = fz_xml_up(n);
                depth--;
            }
            n = n == root ? nullptr : fz_xml_next(n);
        }
        return true;
    }

    long long Weight(fz_xml* node, int depth) {
        if (!fz_xml_tag(node)) {
            return 0;  // text
        }
        if (depth > kMaxNesting) {
            return -1;
        }
        auto memo = weights.find(node);
        if (memo != weights.end()) {
            return memo->second;  // -1 while it is being counted: a circle
        }
        weights[node] = -1;
        long long sum = 1;
        for (fz_xml* c = fz_xml_down(node); c; c = fz_xml_next(c)) {
            long long w = Weight(c, depth + 1);
            if (w < 0 || (sum += w) > limit) {
                return -1;
            }
        }
        if (fz_xml_is_tag(node, "image")) {
            // A picture written into the document is decoded from its text
            // at every visit.
            const char* href = Href(node);
            if (href && strncmp(href, "data:", 5) == 0 && (sum += (long long)(strlen(href) / 256)) > limit) {
                return -1;
            }
        }
        if (fz_xml_is_tag(node, "use")) {
            const char* href = Href(node);
            auto target = href && href[0] == '#' ? ids.find(href + 1) : ids.end();
            if (target != ids.end()) {
                long long most = 0;
                for (fz_xml* t : target->second) {
                    long long w = Weight(t, depth + 1);
                    if (w < 0) {
                        return -1;
                    }
                    most = w > most ? w : most;
                }
                if ((sum += most) > limit) {
                    return -1;
                }
            }
        }
        weights[node] = sum;
        return sum;
    }

    long long limit;
    std::unordered_map<std::string, std::vector<fz_xml*>> ids;
    std::unordered_map<fz_xml*, long long> weights;
};

// The entries one drawing has read, by name (null: not in the book), so
// that a picture used many times is read out of the archive once.
struct EntryCache {
    std::unordered_map<std::string, fz_buffer*> entries;

    // Noexcept: false when the name is unknown (or cannot be looked up).
    bool Find(const char* name, fz_buffer** buf) const noexcept {
        try {
            auto it = entries.find(name);
            if (it == entries.end()) {
                return false;
            }
            *buf = it->second;
            return true;
        } catch (...) {
            return false;
        }
    }
    // Takes a reference to buf (may be null) when it is kept.
    bool Add(const char* name, fz_buffer* buf) noexcept {
        try {
            return entries.emplace(name, buf).second;
        } catch (...) {
            return false;
        }
    }
    void DropAll(fz_context* ctx) {
        for (auto& e : entries) {
            fz_drop_buffer(ctx, e.second);
        }
        entries.clear();
    }
};

// The book's archive as a MuPDF archive, for the pictures an SVG refers to.
struct ReaderArchive {
    fz_archive super;
    const SvgResourceReader* reader;
    EntryCache* cache;
};

char* ReadNoThrow(const SvgResourceReader* reader, const char* name, size_t* len) {
    if (!reader->read) {
        return nullptr;
    }
    try {
        // MuPDF joins the document's folder and the reference with a '/'.
        while (name[0] == '/') {
            name++;
        }
        return reader->read(reader->user, name, len);
    } catch (...) {
        return nullptr;
    }
}

// A buffer of the data (which is freed), or null without data.
fz_buffer* TakeData(fz_context* ctx, char* data, size_t len) {
    if (!data) {
        return nullptr;
    }
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<unsigned char*>(data), len);
    }
    fz_always(ctx) {
        free(data);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return buf;
}

// The entry (a new reference) or null when the book has none.
fz_buffer* LoadEntry(fz_context* ctx, ReaderArchive* arch, const char* name) {
    fz_buffer* known = nullptr;
    if (arch->cache->Find(name, &known)) {
        return fz_keep_buffer(ctx, known);
    }
    size_t len = 0;
    char* data = ReadNoThrow(arch->reader, name, &len);
    fz_buffer* buf = TakeData(ctx, data, len);
    if (arch->cache->Add(name, buf)) {
        fz_keep_buffer(ctx, buf);
    }
    return buf;
}

fz_buffer* ArchiveReadEntry(fz_context* ctx, fz_archive* arch, const char* name) {
    fz_buffer* buf = LoadEntry(ctx, reinterpret_cast<ReaderArchive*>(arch), name);
    if (!buf) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "no entry %s in the book", name);
    }
    return buf;
}

int ArchiveHasEntry(fz_context* ctx, fz_archive* arch, const char* name) {
    fz_buffer* buf = LoadEntry(ctx, reinterpret_cast<ReaderArchive*>(arch), name);
    fz_drop_buffer(ctx, buf);
    return buf != nullptr;
}

fz_stream* ArchiveOpenEntry(fz_context* ctx, fz_archive* arch, const char* name) {
    fz_buffer* buf = ArchiveReadEntry(ctx, arch, name);
    fz_stream* stm = nullptr;
    fz_try(ctx) {
        stm = fz_open_buffer(ctx, buf);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return stm;
}

int ArchiveCountEntries(fz_context*, fz_archive*) {
    return 0;
}

const char* ArchiveListEntry(fz_context*, fz_archive*, int) {
    return nullptr;
}

// ---- pictures ----

// Every picture a drawing shows, found by the first pass.
struct Picture {
    fz_image* image;  // the first image object of this content (kept)
    int needDx;       // the largest size it is drawn at, in pixels, at most
    int needDy;       // the picture's own size
    bool allowed;     // within the decoded-pixel bound
    bool tried;
    fz_image* drawn;  // the copy every use draws (kept), once decoded
    std::string key;  // its content
    bool inBook;      // the book keeps a copy large enough
};

// The largest side a picture is kept at: a picture drawn larger than this
// lies mostly outside the page, and its visible part is drawn from a copy
// of this size.
constexpr int kMaxKeptSide = 4096;

struct PictureSet {
    std::vector<Picture> pictures;
    std::unordered_map<std::string, int> byContent;
    std::unordered_map<const fz_image*, int> byImage;
    // The digest of each compressed buffer seen: the image objects MuPDF
    // makes at every visit of an <image> share the entry's one buffer.
    std::unordered_map<const fz_buffer*, std::array<unsigned char, 16>> digests;
    uint64_t decodedBytes = 0;
    int decoded = 0;
    int reused = 0;
    SvgPictureCache* book = nullptr;
    int leftOut = 0;
    const std::atomic<int32_t>* cancel = nullptr;
    fz_cookie cookie{};

    bool Cancelled() {
        if (cookie.abort) {
            return true;
        }
        if (cancel && cancel->load()) {
            cookie.abort = 1;  // the display list stops at its next element
            return true;
        }
        return false;
    }

    // Noexcept: the digest of a buffer seen before.
    bool KnownDigest(const fz_buffer* buf, unsigned char digest[16]) const noexcept {
        try {
            auto it = digests.find(buf);
            if (it == digests.end()) {
                return false;
            }
            memcpy(digest, it->second.data(), 16);
            return true;
        } catch (...) {
            return false;
        }
    }
    void NoteDigest(const fz_buffer* buf, const unsigned char digest[16]) noexcept {
        try {
            std::array<unsigned char, 16> d;
            memcpy(d.data(), digest, 16);
            digests.emplace(buf, d);
        } catch (...) {
            // Computed again at the next visit.
        }
    }

    // Noexcept: the picture of an image object seen before, or -1.
    int Known(const fz_image* img) const noexcept {
        try {
            auto it = byImage.find(img);
            return it == byImage.end() ? -1 : it->second;
        } catch (...) {
            return -1;
        }
    }

    // Noexcept: the picture of this content (added when new, with img as
    // its image: the caller keeps a reference then), or -1.
    int FindOrAdd(const fz_image* img, const unsigned char* key, size_t keyLen, bool* added) noexcept {
        *added = false;
        int idx;
        try {
            std::string k(reinterpret_cast<const char*>(key), keyLen);
            auto it = byContent.find(k);
            if (it != byContent.end()) {
                idx = it->second;
            } else {
                // Nothing changes until nothing can fail any more.
                pictures.reserve(pictures.size() + 1);
                idx = (int)pictures.size();
                Picture p{const_cast<fz_image*>(img), 1, 1, false, false, nullptr, k, false};
                byContent.emplace(std::move(k), idx);
                pictures.push_back(std::move(p));
                *added = true;
            }
        } catch (...) {
            return -1;
        }
        try {
            byImage.emplace(img, idx);
        } catch (...) {
            // The next visit of this object computes its key again.
        }
        return idx;
    }

    void DropAll(fz_context* ctx) {
        for (Picture& p : pictures) {
            fz_drop_image(ctx, p.drawn);
            fz_drop_image(ctx, p.image);
        }
        pictures.clear();
    }
};

// Pictures that a copy at their drawn size stands for exactly: not a mask
// and not masked.
bool Reusable(const fz_image* img) {
    return img && !img->imagemask && !img->mask && img->w > 0 && img->h > 0;
}

// Its content: the compressed data (with how it is compressed) of a picture
// read from a file; the object itself for one made in memory.
size_t ContentKey(fz_context* ctx, PictureSet* set, fz_image* img, unsigned char key[48]) {
    memset(key, 0, 48);
    int head[5] = {img->w, img->h, img->n, img->bpc, -1};
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, img);
    if (cb && cb->buffer) {
        head[4] = cb->params.type;
        if (!set->KnownDigest(cb->buffer, key)) {
            unsigned char* data = nullptr;
            size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
            fz_md5 md5;
            fz_md5_init(&md5);
            fz_md5_update(&md5, data, len);
            fz_md5_final(&md5, key);
            set->NoteDigest(cb->buffer, key);
        }
    } else {
        memcpy(key, &img, sizeof(img));
    }
    memcpy(key + 16, head, sizeof(head));
    return 16 + sizeof(head);
}

// The size in pixels a picture is drawn at under ctm, within its own.
void NeedSize(const fz_image* img, fz_matrix ctm, int* dx, int* dy) {
    auto side = [](double extent, int own) {
        double d = std::ceil(extent);
        if (!(d >= 1)) {
            return 1;
        }
        return (int)std::fmin(d, (double)std::min(own, kMaxKeptSide));
    };
    *dx = side(std::hypot(ctm.a, ctm.b), img->w);
    *dy = side(std::hypot(ctm.c, ctm.d), img->h);
}

struct SurveyDevice {
    fz_device super;
    PictureSet* set;
};

void SurveyFillImage(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float, fz_color_params) {
    PictureSet* set = reinterpret_cast<SurveyDevice*>(dev)->set;
    if (set->Cancelled() || !Reusable(img)) {
        return;
    }
    int idx = set->Known(img);
    if (idx < 0) {
        unsigned char key[48];
        size_t keyLen = ContentKey(ctx, set, img, key);
        bool added = false;
        idx = set->FindOrAdd(img, key, keyLen, &added);
        if (added) {
            fz_keep_image(ctx, img);
        }
        if (idx < 0) {
            return;  // drawn as MuPDF draws it
        }
    }
    int dx, dy;
    NeedSize(img, ctm, &dx, &dy);
    Picture& p = set->pictures[(size_t)idx];
    p.needDx = std::max(p.needDx, dx);
    p.needDy = std::max(p.needDy, dy);
}

// The pictures within the decoded-pixel bound, in the order they first
// appear; the rest are left out.
void AllowPictures(PictureSet* set) {
    for (Picture& p : set->pictures) {
        p.inBook = set->book && set->book->Find(p.key, p.needDx, p.needDy);
        // A picture the book keeps costs only its copy.
        uint64_t cost =
            (p.inBook ? 0 : (uint64_t)p.image->w * (uint64_t)p.image->h * std::max<uint64_t>(p.image->n, 1)) +
            (uint64_t)p.needDx * (uint64_t)p.needDy * 4;
        p.allowed = cost <= kSvgDecodedPixelBytes - set->decodedBytes;
        if (p.allowed) {
            set->decodedBytes += cost;
        } else {
            set->leftOut++;
        }
    }
}

// The picture decoded once and drawn into a copy of its drawn size (with
// alpha), or null when it cannot be.
fz_image* DrawnCopy(fz_context* ctx, const Picture& p, SvgPictureCache* book, bool* reused) {
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_image* res = nullptr;
    fz_var(pix);
    fz_var(dev);
    fz_var(res);
    *reused = false;
    const SvgPictureCache::Entry* kept = p.inBook && book ? book->Find(p.key, p.needDx, p.needDy) : nullptr;
    fz_try(ctx) {
        if (kept) {
            pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), kept->dx, kept->dy, nullptr, 1);
            memcpy(pix->samples, kept->rgba.data(), kept->rgba.size());
            *reused = true;
        } else {
            pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), p.needDx, p.needDy, nullptr, 1);
            fz_clear_pixmap(ctx, pix);
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            fz_fill_image(ctx, dev, p.image, fz_scale((float)p.needDx, (float)p.needDy), 1, fz_default_color_params);
            fz_close_device(ctx, dev);
            if (book && pix->stride == (ptrdiff_t)p.needDx * 4) {
                try {
                    book->Add(p.key, p.needDx, p.needDy, pix->samples);
                } catch (...) {
                    // Decoded again by the next drawing that shows it.
                }
            }
        }
        res = fz_new_image_from_pixmap(ctx, pix, nullptr);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        res = nullptr;
    }
    return res;
}

// The drawing device's stand-in: passes everything on, and draws each known
// picture from its copy.
struct PictureDevice {
    fz_device super;
    fz_device* target;
    PictureSet* set;
};

fz_device* Target(fz_device* dev) {
    return reinterpret_cast<PictureDevice*>(dev)->target;
}

void PicFillImage(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha, fz_color_params cp) {
    PictureSet* set = reinterpret_cast<PictureDevice*>(dev)->set;
    if (set->Cancelled()) {
        return;
    }
    int idx = Reusable(img) ? set->Known(img) : -1;
    if (idx < 0) {
        fz_fill_image(ctx, Target(dev), img, ctm, alpha, cp);
        return;
    }
    Picture& p = set->pictures[(size_t)idx];
    if (!p.allowed) {
        return;
    }
    if (!p.tried) {
        p.tried = true;
        bool reused = false;
        p.drawn = DrawnCopy(ctx, p, set->book, &reused);
        if (p.drawn) {
            (reused ? set->reused : set->decoded)++;
        } else {
            set->leftOut++;
        }
    }
    if (p.drawn) {
        fz_fill_image(ctx, Target(dev), p.drawn, ctm, alpha, cp);
    }
}

void PicFillPath(fz_context* ctx,
                 fz_device* dev,
                 const fz_path* path,
                 int evenOdd,
                 fz_matrix ctm,
                 fz_colorspace* cs,
                 const float* color,
                 float alpha,
                 fz_color_params cp) {
    fz_fill_path(ctx, Target(dev), path, evenOdd, ctm, cs, color, alpha, cp);
}

void PicStrokePath(fz_context* ctx,
                   fz_device* dev,
                   const fz_path* path,
                   const fz_stroke_state* stroke,
                   fz_matrix ctm,
                   fz_colorspace* cs,
                   const float* color,
                   float alpha,
                   fz_color_params cp) {
    fz_stroke_path(ctx, Target(dev), path, stroke, ctm, cs, color, alpha, cp);
}

void PicClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, Target(dev), path, evenOdd, ctm, scissor);
}

void PicClipStrokePath(fz_context* ctx,
                       fz_device* dev,
                       const fz_path* path,
                       const fz_stroke_state* stroke,
                       fz_matrix ctm,
                       fz_rect scissor) {
    fz_clip_stroke_path(ctx, Target(dev), path, stroke, ctm, scissor);
}

void PicFillText(fz_context* ctx,
                 fz_device* dev,
                 const fz_text* text,
                 fz_matrix ctm,
                 fz_colorspace* cs,
                 const float* color,
                 float alpha,
                 fz_color_params cp) {
    fz_fill_text(ctx, Target(dev), text, ctm, cs, color, alpha, cp);
}

void PicStrokeText(fz_context* ctx,
                   fz_device* dev,
                   const fz_text* text,
                   const fz_stroke_state* stroke,
                   fz_matrix ctm,
                   fz_colorspace* cs,
                   const float* color,
                   float alpha,
                   fz_color_params cp) {
    fz_stroke_text(ctx, Target(dev), text, stroke, ctm, cs, color, alpha, cp);
}

void PicClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    fz_clip_text(ctx, Target(dev), text, ctm, scissor);
}

void PicClipStrokeText(fz_context* ctx,
                       fz_device* dev,
                       const fz_text* text,
                       const fz_stroke_state* stroke,
                       fz_matrix ctm,
                       fz_rect scissor) {
    fz_clip_stroke_text(ctx, Target(dev), text, stroke, ctm, scissor);
}

void PicIgnoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    fz_ignore_text(ctx, Target(dev), text, ctm);
}

void PicFillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    fz_fill_shade(ctx, Target(dev), shade, ctm, alpha, cp);
}

void PicFillImageMask(fz_context* ctx,
                      fz_device* dev,
                      fz_image* img,
                      fz_matrix ctm,
                      fz_colorspace* cs,
                      const float* color,
                      float alpha,
                      fz_color_params cp) {
    fz_fill_image_mask(ctx, Target(dev), img, ctm, cs, color, alpha, cp);
}

void PicClipImageMask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, Target(dev), img, ctm, scissor);
}

void PicPopClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, Target(dev));
}

void PicBeginMask(fz_context* ctx,
                  fz_device* dev,
                  fz_rect area,
                  int luminosity,
                  fz_colorspace* cs,
                  const float* bc,
                  fz_color_params cp) {
    fz_begin_mask(ctx, Target(dev), area, luminosity, cs, bc, cp);
}

void PicEndMask(fz_context* ctx, fz_device* dev) {
    fz_end_mask(ctx, Target(dev));
}

void PicBeginGroup(fz_context* ctx,
                   fz_device* dev,
                   fz_rect area,
                   fz_colorspace* cs,
                   int isolated,
                   int knockout,
                   int blendmode,
                   float alpha) {
    fz_begin_group(ctx, Target(dev), area, cs, isolated, knockout, blendmode, alpha);
}

void PicEndGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, Target(dev));
}

int PicBeginTile(fz_context* ctx,
                 fz_device* dev,
                 fz_rect area,
                 fz_rect view,
                 float xstep,
                 float ystep,
                 fz_matrix ctm,
                 int id) {
    return fz_begin_tile_id(ctx, Target(dev), area, view, xstep, ystep, ctm, id);
}

void PicEndTile(fz_context* ctx, fz_device* dev) {
    fz_end_tile(ctx, Target(dev));
}

void PicRenderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    fz_render_flags(ctx, Target(dev), set, clear);
}

void PicSetDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* dcs) {
    fz_set_default_colorspaces(ctx, Target(dev), dcs);
}

void PicBeginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    fz_begin_layer(ctx, Target(dev), name);
}

void PicEndLayer(fz_context* ctx, fz_device* dev) {
    fz_end_layer(ctx, Target(dev));
}

fz_device* NewPictureDevice(fz_context* ctx, fz_device* target, PictureSet* set) {
    PictureDevice* d = fz_new_derived_device(ctx, PictureDevice);
    d->target = target;
    d->set = set;
    d->super.fill_path = PicFillPath;
    d->super.stroke_path = PicStrokePath;
    d->super.clip_path = PicClipPath;
    d->super.clip_stroke_path = PicClipStrokePath;
    d->super.fill_text = PicFillText;
    d->super.stroke_text = PicStrokeText;
    d->super.clip_text = PicClipText;
    d->super.clip_stroke_text = PicClipStrokeText;
    d->super.ignore_text = PicIgnoreText;
    d->super.fill_shade = PicFillShade;
    d->super.fill_image = PicFillImage;
    d->super.fill_image_mask = PicFillImageMask;
    d->super.clip_image_mask = PicClipImageMask;
    d->super.pop_clip = PicPopClip;
    d->super.begin_mask = PicBeginMask;
    d->super.end_mask = PicEndMask;
    d->super.begin_group = PicBeginGroup;
    d->super.end_group = PicEndGroup;
    d->super.begin_tile = PicBeginTile;
    d->super.end_tile = PicEndTile;
    d->super.render_flags = PicRenderFlags;
    d->super.set_default_colorspaces = PicSetDefaultColorspaces;
    d->super.begin_layer = PicBeginLayer;
    d->super.end_layer = PicEndLayer;
    return &d->super;
}

fz_context* NewBudgetContext(Budget* budget, fz_alloc_context* alloc) {
    *alloc = {budget, BudgetMalloc, BudgetRealloc, BudgetFree};
    fz_context* ctx = fz_new_context(alloc, nullptr, 16u << 20);
    if (ctx) {
        fz_set_warning_callback(
            ctx, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(
            ctx, [](void*, const char*) {}, nullptr);
    }
    return ctx;
}

// The parsed document (owned by the caller) or null.
fz_xml* ParseSvg(fz_context* ctx, const char* svg, size_t len) {
    fz_buffer* buf = nullptr;
    fz_xml* xml = nullptr;
    fz_var(buf);
    fz_var(xml);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(svg), len);
        xml = fz_parse_xml(ctx, buf, 0);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        xml = nullptr;
    }
    return xml;
}

}  // namespace

char* RenderSvgToPng(const char* svg,
                     size_t len,
                     const char* dir,
                     const SvgResourceReader& reader,
                     size_t* pngLen,
                     SvgDrawStats* statsOut,
                     const std::atomic<int32_t>* cancel,
                     SvgPictureCache* bookPictures) {
    SvgDrawStats stats{};
    stats.visits = -1;
    if (statsOut) {
        *statsOut = stats;
    }
    if (pngLen) {
        *pngLen = 0;
    }
    if (!svg || !pngLen) {
        return nullptr;
    }
    Budget budget;
    fz_alloc_context alloc;
    fz_context* ctx = NewBudgetContext(&budget, &alloc);
    if (!ctx) {
        return nullptr;
    }
    fz_xml* xml = ParseSvg(ctx, svg, len);
    long long visits = -1;
    if (xml) {
        try {
            visits = VisitCounter(kMaxDrawnElements).Count(fz_xml_root(xml));
        } catch (...) {
            visits = -1;
        }
    }
    stats.visits = visits;
    if (visits < 0) {
        LogF("SvgPage: %s", xml ? "refused: too many elements to draw, or references in a circle" : "no SVG");
        fz_drop_xml(ctx, xml);
        fz_drop_context(ctx);
        if (statsOut) {
            *statsOut = stats;
        }
        return nullptr;
    }
    // MuPDF joins the folder and a reference with a '/' of its own.
    std::string base = dir ? dir : "";
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const char* baseUri = base.c_str();
    EntryCache entries;
    PictureSet pictures;
    pictures.cancel = cancel;
    pictures.book = bookPictures;
    PictureSet* pics = &pictures;

    // Between fz_try and fz_catch: plain data only.
    ReaderArchive* arch = nullptr;
    fz_display_list* list = nullptr;
    fz_pixmap* pix = nullptr;
    SurveyDevice* survey = nullptr;
    fz_device* dev = nullptr;
    fz_device* picDev = nullptr;
    fz_buffer* png = nullptr;
    char* out = nullptr;
    fz_var(arch);
    fz_var(list);
    fz_var(pix);
    fz_var(survey);
    fz_var(dev);
    fz_var(picDev);
    fz_var(png);
    fz_var(out);
    fz_try(ctx) {
        arch = fz_new_derived_archive(ctx, nullptr, ReaderArchive);
        arch->reader = &reader;
        arch->cache = &entries;
        arch->super.format = "book";
        arch->super.count_entries = ArchiveCountEntries;
        arch->super.list_entry = ArchiveListEntry;
        arch->super.has_entry = ArchiveHasEntry;
        arch->super.read_entry = ArchiveReadEntry;
        arch->super.open_entry = ArchiveOpenEntry;
        float w = 0, h = 0;
        list = fz_new_display_list_from_svg_xml(ctx, xml, fz_xml_root(xml), baseUri, &arch->super, &w, &h);
        if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "no size");
        }
        // A page of its own: as large as the page box allows, either way.
        float scale = std::fmin(kSvgPageMaxDx / w, kSvgPageMaxDy / h);
        fz_matrix ctm = fz_scale(scale, scale);
        int dx = (int)std::fmax(1.0f, std::fmin((float)kSvgPageMaxDx, std::floor(w * scale + 0.5f)));
        int dy = (int)std::fmax(1.0f, std::fmin((float)kSvgPageMaxDy, std::floor(h * scale + 0.5f)));

        // First pass: the pictures and the sizes they are drawn at.
        survey = fz_new_derived_device(ctx, SurveyDevice);
        survey->set = pics;
        survey->super.fill_image = SurveyFillImage;
        fz_run_display_list(ctx, list, &survey->super, ctm, fz_infinite_rect, &pics->cookie);
        fz_close_device(ctx, &survey->super);
        if (pics->Cancelled()) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "stopped");
        }
        AllowPictures(pics);

        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), dx, dy, nullptr, 1);
        fz_clear_pixmap(ctx, pix);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        picDev = NewPictureDevice(ctx, dev, pics);
        fz_run_display_list(ctx, list, picDev, ctm, fz_infinite_rect, &pics->cookie);
        fz_close_device(ctx, picDev);
        fz_close_device(ctx, dev);
        if (pics->Cancelled()) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "stopped");
        }
        png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
        unsigned char* data = nullptr;
        size_t n = fz_buffer_storage(ctx, png, &data);
        out = static_cast<char*>(malloc(n ? n : 1));
        if (!out) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        }
        memcpy(out, data, n);
        *pngLen = n;
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, png);
        fz_drop_device(ctx, picDev);
        fz_drop_device(ctx, dev);
        fz_drop_device(ctx, survey ? &survey->super : nullptr);
        fz_drop_pixmap(ctx, pix);
        fz_drop_display_list(ctx, list);
        fz_drop_archive(ctx, arch ? &arch->super : nullptr);
    }
    fz_catch(ctx) {
        free(out);
        out = nullptr;
        *pngLen = 0;
        if (pictures.Cancelled()) {
            LogF("SvgPage: drawing stopped");
        } else {
            LogF("SvgPage: not drawn: %s", fz_caught_message(ctx));
        }
    }
    stats.pictures = (int)pictures.pictures.size();
    stats.decoded = pictures.decoded;
    stats.reused = pictures.reused;
    stats.leftOut = pictures.leftOut;
    stats.cancelled = !out && pictures.Cancelled();
    if (out) {
        LogF("SvgPage: drawn with %d pictures (%d decoded, %d left out)", stats.pictures, stats.decoded, stats.leftOut);
        if (stats.reused > 0) {
            LogF("SvgPage: %d pictures drawn from the copies the book keeps", stats.reused);
        }
    }
    if (stats.leftOut > 0) {
        LogF("SvgPage: %d of %d pictures left out (past %d MB of decoded pixels, or unreadable)", stats.leftOut,
             stats.pictures, (int)(kSvgDecodedPixelBytes >> 20));
    }
    pictures.DropAll(ctx);
    entries.DropAll(ctx);
    fz_drop_xml(ctx, xml);
    fz_drop_context(ctx);
    if (statsOut) {
        *statsOut = stats;
    }
    return out;
}

const SvgPictureCache::Entry* SvgPictureCache::Find(const std::string& key, int dx, int dy) {
    auto it = entries.find(key);
    if (it == entries.end() || it->second.dx < dx || it->second.dy < dy) {
        return nullptr;
    }
    it->second.lastUse = ++uses;
    return &it->second;
}

void SvgPictureCache::Add(const std::string& key, int dx, int dy, const unsigned char* rgba) {
    uint64_t size = (uint64_t)dx * (uint64_t)dy * 4;
    if (size > budget) {
        return;
    }
    auto old = entries.find(key);
    if (old != entries.end()) {
        bytes -= old->second.rgba.size();
        entries.erase(old);
    }
    while (bytes + size > budget && !entries.empty()) {
        auto lru = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.lastUse < lru->second.lastUse) {
                lru = it;
            }
        }
        bytes -= lru->second.rgba.size();
        entries.erase(lru);
    }
    Entry e;
    e.dx = dx;
    e.dy = dy;
    e.rgba.assign(rgba, rgba + size);
    e.lastUse = ++uses;
    bytes += size;
    entries.emplace(key, std::move(e));
}
