// SVG documents drawn through MuPDF's SVG interpreter (see SvgPage.h).
//
// MuPDF follows <use> references without counting what they add up to:
// ten nested groups that each use the one below ten times keep it busy
// for hours, even when nothing is drawn. The document is therefore parsed
// first, the elements a drawing would visit are counted on the parsed
// tree (each element's count computed once), and only a document within
// bounds is drawn, from the same tree.

#include "ebook/SvgPage.h"

#include "base/Log.h"

extern "C" {
#include <mupdf/fitz.h>
}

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
        if (fz_xml_is_tag(node, "use")) {
            const char* href = fz_xml_att(node, "xlink:href");
            if (!href) {
                href = fz_xml_att(node, "href");
            }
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

// The book's archive as a MuPDF archive, for the pictures an SVG refers to.
struct ReaderArchive {
    fz_archive super;
    const SvgResourceReader* reader;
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

fz_buffer* ArchiveReadEntry(fz_context* ctx, fz_archive* arch, const char* name) {
    size_t len = 0;
    char* data = ReadNoThrow(reinterpret_cast<ReaderArchive*>(arch)->reader, name, &len);
    if (!data) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "no entry %s in the book", name);
    }
    fz_buffer* buf = nullptr;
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

int ArchiveHasEntry(fz_context* ctx, fz_archive* arch, const char* name) {
    (void)ctx;
    size_t len = 0;
    char* data = ReadNoThrow(reinterpret_cast<ReaderArchive*>(arch)->reader, name, &len);
    free(data);
    return data != nullptr;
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
                     long long* visitsOut) {
    if (pngLen) {
        *pngLen = 0;
    }
    if (visitsOut) {
        *visitsOut = -1;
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
    if (visitsOut) {
        *visitsOut = visits;
    }
    if (visits < 0) {
        LogF("SvgPage: %s", xml ? "refused: too many elements to draw, or references in a circle" : "no SVG");
        fz_drop_xml(ctx, xml);
        fz_drop_context(ctx);
        return nullptr;
    }
    // MuPDF joins the folder and a reference with a '/' of its own.
    std::string base = dir ? dir : "";
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const char* baseUri = base.c_str();

    // Between fz_try and fz_catch: plain data only.
    ReaderArchive* arch = nullptr;
    fz_display_list* list = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_buffer* png = nullptr;
    char* out = nullptr;
    fz_var(arch);
    fz_var(list);
    fz_var(pix);
    fz_var(dev);
    fz_var(png);
    fz_var(out);
    fz_try(ctx) {
        arch = fz_new_derived_archive(ctx, nullptr, ReaderArchive);
        arch->reader = &reader;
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
        int dx = (int)std::fmax(1.0f, std::fmin((float)kSvgPageMaxDx, std::floor(w * scale + 0.5f)));
        int dy = (int)std::fmax(1.0f, std::fmin((float)kSvgPageMaxDy, std::floor(h * scale + 0.5f)));
        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), dx, dy, nullptr, 1);
        fz_clear_pixmap(ctx, pix);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_display_list(ctx, list, dev, fz_scale(scale, scale), fz_infinite_rect, nullptr);
        fz_close_device(ctx, dev);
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
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_display_list(ctx, list);
        fz_drop_archive(ctx, arch ? &arch->super : nullptr);
    }
    fz_catch(ctx) {
        free(out);
        out = nullptr;
        *pngLen = 0;
        LogF("SvgPage: not drawn: %s", fz_caught_message(ctx));
    }
    fz_drop_xml(ctx, xml);
    fz_drop_context(ctx);
    return out;
}
