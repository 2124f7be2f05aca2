// GSUB reader for the vertical glyph forms, and the forwarding device.
//
// The GSUB bytes come from the font file, so every read is checked against
// their length: a read past the end gives 0 and marks the table truncated,
// and counts are capped by the bytes that could hold them.
#include "fonts/pdf-vertical-glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstring>
#include <mutex>

// Packs four characters big-endian into the same value u32 returns for a tag read from the table,
// so tags compare as plain integers.
#define TAG4(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

namespace {

// A bounded view of the copied GSUB bytes; every offset the scanners pass is taken from the font
// itself and checked here before use.
struct reader {
    const unsigned char* p;
    size_t len;
    // Sticky: set by any out-of-range read or cut count and never cleared, so one flag covers the
    // whole scan.
    bool truncated;
};

// Reads a big-endian 16-bit value; for example with len 10, off 9 needs bytes 9 and 10, 11 > 10,
// so it gives 0 and marks the table truncated.
uint16_t u16(reader* r, long off) {
    if (off < 0 || (size_t)off + 2 > r->len) {
        r->truncated = true;
        return 0;
    }
    return (uint16_t)((r->p[off] << 8) | r->p[off + 1]);
}

// Built from two checked halves, so a value crossing the end has its missing half read as 0.
uint32_t u32(reader* r, long off) {
    return ((uint32_t)u16(r, off) << 16) | u16(r, off + 2);
}

// A count of items of itemSize bytes starting at off, cut to what fits.
int fitting_count(reader* r, long off, int count, int itemSize) {
    // An offset at or past the end holds nothing; a zero count there is not counted as truncation.
    if (off < 0 || (size_t)off >= r->len) {
        if (count) {
            r->truncated = true;
        }
        return 0;
    }
    // For example len 100, off 90 and 6-byte items leave room for 10 / 6 = 1 item, so a count of 5
    // becomes 1.
    size_t room = (r->len - (size_t)off) / (size_t)itemSize;
    if ((size_t)count > room) {
        r->truncated = true;
        return (int)room;
    }
    return count;
}

// Whether a feature or lookup index list (count at off, then the indices)
// holds the index.
bool index_listed(reader* r, long listCountOff, int index) {
    // The count is read first, then capped by the bytes after it, so the loop below never reads
    // past the data.
    int count = fitting_count(r, listCountOff + 2, u16(r, listCountOff), 2);
    for (int i = 0; i < count; i++) {
        if (u16(r, listCountOff + 2 + 2 * i) == index) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Fills the coverage part of st from a Coverage table at off: format 1 is a glyph list, format 2 a
// list of 6-byte range records; any other format allocates nothing and reports failure.
static bool scan_Coverage(gsub_vertical_table* t, reader* r, long off, gsub_single_subtable* st) {
    fz_context* ctx = t->ctx;
    int format = u16(r, off);
    if (format == 1) {
        // Glyph array: count at off + 2, then one 16-bit glyph per entry.
        int count = fitting_count(r, off + 4, u16(r, off + 2), 2);
        st->coverageFormat = 1;
        // A zero count still asks for a one-element block; glyphCount stays 0, so the block is
        // never read.
        st->glyphs = fz_malloc_array(ctx, count ? count : 1, uint16_t);
        st->glyphCount = count;
        for (int i = 0; i < count; i++) {
            st->glyphs[i] = u16(r, off + 4 + 2 * i);
        }
        return true;
    }
    if (format == 2) {
        // Range records are start, end, then a start coverage index that is not read;
        // ft2gsub_get_gid works the index out from the range sizes instead.
        int count = fitting_count(r, off + 4, u16(r, off + 2), 6);
        st->coverageFormat = 2;
        st->ranges = fz_malloc_array(ctx, count ? count : 1, gsub_coverage_range);
        st->rangeCount = count;
        for (int i = 0; i < count; i++) {
            st->ranges[i].start = u16(r, off + 4 + 6 * i);
            st->ranges[i].end = u16(r, off + 4 + 6 * i + 2);
        }
        return true;
    }
    fz_warn(ctx, "scan_Coverage: unknown CoverageFormat (%d).", format);
    return false;
}

// Frees the three arrays of a subtable and zeroes it, so a slot can be reused or freed again
// without a double free.
static void free_subtable(fz_context* ctx, gsub_single_subtable* st) {
    fz_free(ctx, st->substitutes);
    fz_free(ctx, st->glyphs);
    fz_free(ctx, st->ranges);
    // Zeroing also resets the formats to 0, which no lookup matches.
    memset(st, 0, sizeof(*st));
}

// Reads one single-substitution subtable into the next slot; true when it
// was counted.
static bool scan_SubTable(gsub_vertical_table* t, reader* r, long off) {
    fz_context* ctx = t->ctx;
    // Grows by doubling from 8; the new slots are zeroed so free_gsub_vertical_table only ever
    // sees null or owned pointers.
    if (t->count == t->cap) {
        int newcap = t->cap ? t->cap * 2 : 8;
        t->subtables = fz_realloc_array(ctx, t->subtables, newcap, gsub_single_subtable);
        memset(t->subtables + t->cap, 0, sizeof(gsub_single_subtable) * (size_t)(newcap - t->cap));
        t->cap = newcap;
    }
    gsub_single_subtable* st = &t->subtables[t->count];
    // The slot may hold leftovers of a subtable that failed coverage, so it is cleared before
    // filling.
    memset(st, 0, sizeof(*st));
    st->substFormat = u16(r, off);
    // The coverage offset at off + 2 is relative to the subtable start.
    if (!scan_Coverage(t, r, off + u16(r, off + 2), st)) {
        free_subtable(ctx, st);
        return false;
    }
    // Counted from here on, so that what was allocated is freed with the
    // table even when a later allocation fails.
    t->count++;
    if (st->substFormat == 1) {
        st->delta = u16(r, off + 4);
    } else if (st->substFormat == 2) {
        int count = fitting_count(r, off + 6, u16(r, off + 4), 2);
        st->substitutes = fz_malloc_array(ctx, count ? count : 1, uint16_t);
        st->substCount = count;
        for (int i = 0; i < count; i++) {
            st->substitutes[i] = u16(r, off + 6 + 2 * i);
        }
    } else {
        fz_warn(ctx, "scan_SubTable: unknown SubstFormat (%d).", st->substFormat);
    }
    return true;
}

// Reads every subtable of one lookup; type 7 is an extension lookup whose subtables each wrap the
// real one.
static void scan_Lookup(gsub_vertical_table* t, reader* r, long off) {
    int type = u16(r, off);
    // Lookup layout: type at 0, flag at 2, subtable count at 4, then 16-bit subtable offsets from
    // 6, each relative to the lookup.
    int subTableCount = u16(r, off + 4);
    int count = fitting_count(r, off + 6, subTableCount, 2);
    int read = 0;
    for (int i = 0; i < count; i++) {
        // With truncated data the offset reads as 0, so sub points back at the lookup itself and
        // its coverage check decides.
        long sub = off + u16(r, off + 6 + 2 * i);
        if (type == 7) {
            // An extension subtable points (32-bit offset) at the real one,
            // which counts only when it is a single substitution too.
            if (u16(r, sub) != 1 || u16(r, sub + 2) != 1) {
                continue;
            }
            // The 32-bit offset is relative to the extension subtable, not to the lookup.
            sub += (long)u32(r, sub + 4);
        }
        if (scan_SubTable(t, r, sub)) {
            read++;
        }
    }
    // Skipped extensions and unknown coverage formats both lower read, so either one leads to this
    // warning.
    if (read != subTableCount) {
        fz_warn(t->ctx, "scan_Lookup: SubTableCount (=%d) is not expected (=%d).", read, subTableCount);
    }
}

// Walks the lookup list and reads only the lookups the chosen feature names by index.
static void scan_LookupList(gsub_vertical_table* t, reader* r, long off, long feature) {
    int count = fitting_count(r, off + 2, u16(r, off), 2);
    for (int i = 0; i < count; i++) {
        // A feature table has its parameter offset at 0 and its lookup index count at 2, hence
        // feature + 2.
        if (!index_listed(r, feature + 2, i)) {
            continue;
        }
        // Lookup offsets are relative to the start of the lookup list.
        long lookup = off + u16(r, off + 2 + 2 * i);
        // Only single substitutions (type 1, or an extension of one) hold
        // vertical forms; other lookup kinds would be misread as them.
        int type = u16(r, lookup);
        if (type == 1 || type == 7) {
            scan_Lookup(t, r, lookup);
        }
    }
}

// Notes the offsets of the 'vert' and 'vrt2' features among those the chosen language system
// enables.
static void scan_FeatureList(gsub_vertical_table* t, reader* r, long off) {
    // Without a language system no feature is usable, so vert and vrt2 stay -1 and nothing is
    // looked up.
    if (t->langSys < 0) {
        return;
    }
    // Feature records are 6 bytes: a 4-byte tag and a 2-byte offset relative to the feature list.
    int count = fitting_count(r, off + 2, u16(r, off), 6);
    for (int i = 0; i < count; i++) {
        // A language system holds a lookup order and a required feature index before its feature
        // index count, hence langSys + 4; the required feature index is not consulted.
        if (!index_listed(r, t->langSys + 4, i)) {
            continue;
        }
        // When the same tag is listed twice, the later record wins.
        uint32_t tag = u32(r, off + 2 + 6 * i);
        long feature = off + u16(r, off + 2 + 6 * i + 4);
        if (tag == TAG4('v', 'e', 'r', 't')) {
            t->vert = feature;
        } else if (tag == TAG4('v', 'r', 't', '2')) {
            t->vrt2 = feature;
        }
    }
}

// Chooses the language system of a 'kana' script: its default one, or else the 'JAN ' record; the
// first script that yields one wins.
static void scan_Script(gsub_vertical_table* t, reader* r, long off) {
    if (t->langSys >= 0) {
        return;
    }
    // A zero default offset means the script has none, so the language system records are
    // searched.
    int defaultLangSys = u16(r, off);
    if (defaultLangSys != 0) {
        t->langSys = off + defaultLangSys;
        return;
    }
    // Language system records are 6 bytes: tag, then an offset relative to the script table.
    int count = fitting_count(r, off + 4, u16(r, off + 2), 6);
    for (int i = 0; i < count && t->langSys < 0; i++) {
        if (u32(r, off + 4 + 6 * i) == TAG4('J', 'A', 'N', ' ')) {
            t->langSys = off + u16(r, off + 4 + 6 * i + 4);
        }
    }
}

// Script records are 6 bytes: tag, then an offset relative to the script list.
static void scan_ScriptList(gsub_vertical_table* t, reader* r, long off) {
    int count = fitting_count(r, off + 2, u16(r, off), 6);
    for (int i = 0; i < count; i++) {
        if (u32(r, off + 2 + 6 * i) == TAG4('k', 'a', 'n', 'a')) {
            scan_Script(t, r, off + u16(r, off + 2 + 6 * i + 4));
        }
    }
}

// The order matters: the script gives the language system, which gates the features, and the
// chosen feature gates the lookups.
static void scan_GSUB(gsub_vertical_table* t, reader* r) {
    uint32_t version = u32(r, 0);
    if (version != 0x00010000) {
        fz_warn(t->ctx, "GSUB Version (=%.1f) is not 1.0", version / 65536.0);
    }
    // The header holds the three list offsets at bytes 4, 6 and 8, relative to the start of the
    // table.
    long scriptList = u16(r, 4), featureList = u16(r, 6), lookupList = u16(r, 8);
    scan_ScriptList(t, r, scriptList);
    scan_FeatureList(t, r, featureList);
    // 'vrt2' is used whenever present; 'vert' only when 'vrt2' is missing.
    long feature = t->vrt2 >= 0 ? t->vrt2 : t->vert;
    if (feature >= 0) {
        scan_LookupList(t, r, lookupList, feature);
    }
}

// Offsets start at -1 to mean not found, because 0 is a valid offset.
static gsub_vertical_table* new_table(fz_context* ctx) {
    gsub_vertical_table* t = fz_malloc_struct(ctx, gsub_vertical_table);
    t->ctx = ctx;
    t->langSys = t->vert = t->vrt2 = -1;
    return t;
}

gsub_vertical_table* load_gsub_vertical_table_from_data(fz_context* ctx,
                                                        const unsigned char* data,
                                                        size_t len,
                                                        const char* family) {
    // The table is returned even when nothing is found, so callers always get an object that
    // answers lookups with 0.
    gsub_vertical_table* t = new_table(ctx);
    if (!data || !len) {
        fz_warn(ctx, "%s has no GSUB table.", family ? family : "");
        return t;
    }
    // The copy is owned by the table and freed with it.
    fz_try(ctx) {
        t->gsub = (unsigned char*)fz_malloc(ctx, len);
        memcpy(t->gsub, data, len);
        t->gsubLen = len;
        reader r = {t->gsub, t->gsubLen, false};
        scan_GSUB(t, &r);
        if (r.truncated) {
            fz_warn(ctx, "%s has a truncated GSUB table.", family ? family : "");
        }
        if (t->count == 0) {
            fz_warn(ctx, "%s has no vrt2/vert feature.", family ? family : "");
        }
    }
    fz_catch(ctx) {
        // Frees whatever subtables were counted so far, then passes the error on.
        free_gsub_vertical_table(t);
        fz_rethrow(ctx);
    }
    return t;
}

// Reads the GSUB bytes out of the face and builds the table from them.
gsub_vertical_table* load_gsub_vertical_table(void* ftface, fz_context* ctx) {
    FT_Face face = (FT_Face)ftface;
    FT_ULong len = 0;
    unsigned char* data = nullptr;
    const char* family = face && face->family_name ? face->family_name : "";
    // Face access is serialized with MuPDF's FreeType lock, since the face may be shared with
    // other contexts.
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    // A null buffer asks FreeType only for the table length; a null face counts as an error.
    FT_Error err = face ? FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &len) : 1;
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
    if (err || !len) {
        return load_gsub_vertical_table_from_data(ctx, nullptr, 0, family);
    }
    // Allocated outside the try: if this throws, nothing needs freeing yet.
    data = (unsigned char*)fz_malloc(ctx, len);
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    err = FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, data, &len);
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
    gsub_vertical_table* t = nullptr;
    fz_try(ctx) {
        // A failed second read still gives an empty table, with the no-GSUB warning.
        t = load_gsub_vertical_table_from_data(ctx, err ? nullptr : data, err ? 0 : len, family);
    }
    fz_always(ctx) {
        // The builder keeps its own copy, so this buffer is freed on both success and failure.
        fz_free(ctx, data);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return t;
}

// Uses the context stored at build time, so it can be called without one.
void free_gsub_vertical_table(gsub_vertical_table* t) {
    if (!t) {
        return;
    }
    fz_context* ctx = t->ctx;
    for (int i = 0; i < t->count; i++) {
        free_subtable(ctx, &t->subtables[i]);
    }
    fz_free(ctx, t->subtables);
    fz_free(ctx, t->gsub);
    fz_free(ctx, t);
}

// The substitute for a coverage index, 0 for none.
static int get_vert_nth_gid(gsub_vertical_table* t, gsub_single_subtable* st, int glyph, int index) {
    // Format 1 adds the delta modulo 65536; with delta 65535 (stored from -1) glyph 100 gives
    // 65635 % 65536 = 99.
    if (st->substFormat == 1) {
        return (glyph + st->delta) % 65536;
    }
    if (st->substFormat == 2) {
        // An index past the substitute array (for example one cut by truncation) gives 0.
        return index >= 0 && index < st->substCount ? st->substitutes[index] : 0;
    }
    fz_warn(t->ctx, "get_vert_nth_gid: internal error");
    return 0;
}

// Subtables are tried in the order they were read; the first one that covers the glyph decides the
// result.
int ft2gsub_get_gid(gsub_vertical_table* t, int glyph) {
    if (!t) {
        return 0;
    }
    for (int i = 0; i < t->count; i++) {
        gsub_single_subtable* st = &t->subtables[i];
        int index = -1;
        if (st->coverageFormat == 1) {
            for (int j = 0; j < st->glyphCount; j++) {
                if (st->glyphs[j] == glyph) {
                    index = j;
                    break;
                }
            }
        } else if (st->coverageFormat == 2) {
            // The coverage index is the count of glyphs in the ranges before the matching one plus
            // the offset inside it; for ranges 10–12 and 20–25, glyph 22 gives 3 + 2 = 5.
            int before = 0;
            for (int j = 0; j < st->rangeCount; j++) {
                const gsub_coverage_range& rg = st->ranges[j];
                if (rg.start <= glyph && glyph <= rg.end) {
                    index = before + (glyph - rg.start);
                    break;
                }
                // A reversed range adds nothing to the running count.
                if (rg.end >= rg.start) {
                    before += rg.end - rg.start + 1;
                }
            }
        } else {
            fz_warn(t->ctx, "ft2gsub_get_gid: internal error");
            continue;
        }
        // A covering subtable returns even when its result is 0, and 0 means no substitute to
        // callers.
        if (index >= 0) {
            return get_vert_nth_gid(t, st, glyph, index);
        }
    }
    return 0;
}

// The cache: one table per font, keyed by the font (a reference is held so
// that the key cannot be reused by another font while the entry lives).
struct pdf_vertical_glyph_entry {
    // Holds a reference taken in cached_table, dropped with the cache.
    fz_font* font;
    gsub_vertical_table* table;
};

// A linear list searched by font pointer; the mutex covers both the search and the build.
struct pdf_vertical_glyph_cache {
    std::mutex lock;
    int len = 0;
    int cap = 0;
    pdf_vertical_glyph_entry* entries = nullptr;
};

// Made with new and released with delete in pdf_drop_vertical_glyph_cache; only the entries array
// uses MuPDF's allocator.
pdf_vertical_glyph_cache* pdf_new_vertical_glyph_cache(fz_context* ctx) {
    (void)ctx;
    return new pdf_vertical_glyph_cache();
}

// Must be given a context whose allocator made the entries array.
void pdf_drop_vertical_glyph_cache(fz_context* ctx, pdf_vertical_glyph_cache* cache) {
    if (!cache) {
        return;
    }
    for (int i = 0; i < cache->len; i++) {
        free_gsub_vertical_table(cache->entries[i].table);
        fz_drop_font(ctx, cache->entries[i].font);
    }
    fz_free(ctx, cache->entries);
    delete cache;
}

// The font's table, built when missing; null when the build failed.
static gsub_vertical_table* cached_table(fz_context* ctx, pdf_vertical_glyph_cache* cache, fz_font* font) {
    // Fonts compare by pointer; the reference held by each entry keeps that pointer from being
    // reused by another font.
    for (int i = 0; i < cache->len; i++) {
        if (cache->entries[i].font == font) {
            return cache->entries[i].table;
        }
    }
    // volatile so that its value is well defined after the longjmp into fz_catch.
    gsub_vertical_table* volatile table = nullptr;
    fz_try(ctx) {
        // The array is grown before the build so that adding the entry after the build cannot
        // fail.
        if (cache->len == cache->cap) {
            int newcap = cache->cap ? cache->cap * 2 : 8;
            cache->entries = fz_realloc_array(ctx, cache->entries, newcap, pdf_vertical_glyph_entry);
            cache->cap = newcap;
        }
        // For a font without a FreeType face the face is null and the build gives an empty table.
        table = load_gsub_vertical_table(fz_font_ft_face(ctx, font), ctx);
        cache->entries[cache->len].font = fz_keep_font(ctx, font);
        cache->entries[cache->len].table = table;
        cache->len++;
    }
    // The error is dropped here: no entry is added, so the next call tries the build again, and
    // the glyph is left unchanged.
    fz_catch(ctx) {
        table = nullptr;
    }
    return table;
}

// For example, when no subtable covers glyph 812, the table gives 0 and 812 itself is returned.
int get_vertical_glyph(fz_context* ctx, pdf_vertical_glyph_cache* cache, fz_font* font, int glyph) {
    // Locked and unlocked by hand; cached_table lets no MuPDF error out, so the unlock is reached.
    cache->lock.lock();
    gsub_vertical_table* table = cached_table(ctx, cache, font);
    int gid = table ? ft2gsub_get_gid(table, glyph) : 0;
    cache->lock.unlock();
    return gid ? gid : glyph;
}

// The forwarding device.
namespace {

// super must come first: MuPDF calls the callbacks with a pointer to it, and V casts that pointer
// back to the whole struct.
struct vertical_device {
    fz_device super;
    fz_device* target;
    pdf_vertical_glyph_cache* cache;
};

vertical_device* V(fz_device* dev) {
    return (vertical_device*)dev;
}

// Only vertical spans with a FreeType face can carry a GSUB table; others, such as fonts without a
// face, are left as they are.
bool needs_substitution(fz_context* ctx, const fz_text* text) {
    for (const fz_text_span* span = text->head; span; span = span->next) {
        if (span->wmode == 1 && fz_font_ft_face(ctx, span->font)) {
            return true;
        }
    }
    return false;
}

// A copy of the text with the vertical spans' glyphs substituted, or null
// when nothing is vertical.
fz_text* substitute_text(fz_context* ctx, vertical_device* vd, const fz_text* text) {
    // Returning null lets the caller pass the original text on without making a copy.
    if (!needs_substitution(ctx, text)) {
        return nullptr;
    }
    // Every span is copied, vertical or not, so the copy keeps the original order of spans.
    fz_text* copy = fz_new_text(ctx);
    fz_try(ctx) {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            bool vertical = span->wmode == 1 && fz_font_ft_face(ctx, span->font);
            for (int i = 0; i < span->len; i++) {
                const fz_text_item& it = span->items[i];
                // Each glyph is placed with the span's matrix, its translation replaced by the
                // item's position.
                fz_matrix trm = span->trm;
                trm.e = it.x;
                trm.f = it.y;
                int gid = it.gid;
                // Items with a negative glyph are copied unchanged.
                if (vertical && gid >= 0) {
                    gid = get_vertical_glyph(ctx, vd->cache, span->font, gid);
                }
                // The span's writing mode, bidi level, direction and language are carried over, so
                // the copy differs only in the glyphs.
                fz_show_glyph(ctx, copy, span->font, trm, gid, it.ucs, span->wmode, span->bidi_level,
                              (fz_bidi_direction)span->markup_dir, (fz_text_language)span->language);
            }
        }
    }
    fz_catch(ctx) {
        fz_drop_text(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

// Hands text on to the target, with the vertical forms put in where needed.
template <typename Draw>
void forward_text(fz_context* ctx, fz_device* dev, const fz_text* text, Draw draw) {
    // Built before the try; a failure here reaches the caller with nothing left to drop.
    fz_text* sub = substitute_text(ctx, V(dev), text);
    fz_try(ctx) {
        // Draws the substituted copy when there is one, else the original text.
        draw(sub ? sub : text);
    }
    fz_always(ctx) {
        // Dropping a null text is a no-op in MuPDF, so this holds for both cases.
        fz_drop_text(ctx, sub);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// The text callbacks each call forward_text with the matching fz_ call on the target; the lambdas
// capture the arguments by reference.
void v_fill_text(fz_context* ctx,
                 fz_device* dev,
                 const fz_text* text,
                 fz_matrix ctm,
                 fz_colorspace* cs,
                 const float* color,
                 float alpha,
                 fz_color_params cp) {
    forward_text(ctx, dev, text,
                 [&](const fz_text* t) { fz_fill_text(ctx, V(dev)->target, t, ctm, cs, color, alpha, cp); });
}

void v_stroke_text(fz_context* ctx,
                   fz_device* dev,
                   const fz_text* text,
                   const fz_stroke_state* stroke,
                   fz_matrix ctm,
                   fz_colorspace* cs,
                   const float* color,
                   float alpha,
                   fz_color_params cp) {
    forward_text(ctx, dev, text,
                 [&](const fz_text* t) { fz_stroke_text(ctx, V(dev)->target, t, stroke, ctm, cs, color, alpha, cp); });
}

void v_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    forward_text(ctx, dev, text, [&](const fz_text* t) { fz_clip_text(ctx, V(dev)->target, t, ctm, scissor); });
}

void v_clip_stroke_text(fz_context* ctx,
                        fz_device* dev,
                        const fz_text* text,
                        const fz_stroke_state* stroke,
                        fz_matrix ctm,
                        fz_rect scissor) {
    forward_text(ctx, dev, text,
                 [&](const fz_text* t) { fz_clip_stroke_text(ctx, V(dev)->target, t, stroke, ctm, scissor); });
}

void v_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    forward_text(ctx, dev, text, [&](const fz_text* t) { fz_ignore_text(ctx, V(dev)->target, t, ctm); });
}

// The callbacks from here on pass their arguments to the target unchanged.
void v_fill_path(fz_context* ctx,
                 fz_device* dev,
                 const fz_path* path,
                 int even_odd,
                 fz_matrix ctm,
                 fz_colorspace* cs,
                 const float* color,
                 float alpha,
                 fz_color_params cp) {
    fz_fill_path(ctx, V(dev)->target, path, even_odd, ctm, cs, color, alpha, cp);
}

void v_stroke_path(fz_context* ctx,
                   fz_device* dev,
                   const fz_path* path,
                   const fz_stroke_state* stroke,
                   fz_matrix ctm,
                   fz_colorspace* cs,
                   const float* color,
                   float alpha,
                   fz_color_params cp) {
    fz_stroke_path(ctx, V(dev)->target, path, stroke, ctm, cs, color, alpha, cp);
}

void v_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, V(dev)->target, path, even_odd, ctm, scissor);
}

void v_clip_stroke_path(fz_context* ctx,
                        fz_device* dev,
                        const fz_path* path,
                        const fz_stroke_state* stroke,
                        fz_matrix ctm,
                        fz_rect scissor) {
    fz_clip_stroke_path(ctx, V(dev)->target, path, stroke, ctm, scissor);
}

void v_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shd, fz_matrix ctm, float alpha, fz_color_params cp) {
    fz_fill_shade(ctx, V(dev)->target, shd, ctm, alpha, cp);
}

void v_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha, fz_color_params cp) {
    fz_fill_image(ctx, V(dev)->target, img, ctm, alpha, cp);
}

void v_fill_image_mask(fz_context* ctx,
                       fz_device* dev,
                       fz_image* img,
                       fz_matrix ctm,
                       fz_colorspace* cs,
                       const float* color,
                       float alpha,
                       fz_color_params cp) {
    fz_fill_image_mask(ctx, V(dev)->target, img, ctm, cs, color, alpha, cp);
}

void v_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, V(dev)->target, img, ctm, scissor);
}

void v_pop_clip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, V(dev)->target);
}

void v_begin_mask(fz_context* ctx,
                  fz_device* dev,
                  fz_rect area,
                  int luminosity,
                  fz_colorspace* cs,
                  const float* bc,
                  fz_color_params cp) {
    fz_begin_mask(ctx, V(dev)->target, area, luminosity, cs, bc, cp);
}

void v_end_mask(fz_context* ctx, fz_device* dev) {
    fz_end_mask(ctx, V(dev)->target);
}

void v_begin_group(fz_context* ctx,
                   fz_device* dev,
                   fz_rect area,
                   fz_colorspace* cs,
                   int isolated,
                   int knockout,
                   int blendmode,
                   float alpha) {
    fz_begin_group(ctx, V(dev)->target, area, cs, isolated, knockout, blendmode, alpha);
}

void v_end_group(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, V(dev)->target);
}

// Returns the target's answer, so the caller learns whether the target already holds the tile.
int v_begin_tile(fz_context* ctx,
                 fz_device* dev,
                 fz_rect area,
                 fz_rect view,
                 float xstep,
                 float ystep,
                 fz_matrix ctm,
                 int id) {
    return fz_begin_tile_id(ctx, V(dev)->target, area, view, xstep, ystep, ctm, id);
}

void v_end_tile(fz_context* ctx, fz_device* dev) {
    fz_end_tile(ctx, V(dev)->target);
}

void v_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
    fz_render_flags(ctx, V(dev)->target, set, clear);
}

void v_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* dcs) {
    fz_set_default_colorspaces(ctx, V(dev)->target, dcs);
}

void v_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
    fz_begin_layer(ctx, V(dev)->target, name);
}

void v_end_layer(fz_context* ctx, fz_device* dev) {
    fz_end_layer(ctx, V(dev)->target);
}

}  // namespace

// The device keeps target and cache by pointer and owns neither, so both must outlive it.
fz_device* pdf_new_vertical_glyph_device(fz_context* ctx, fz_device* target, pdf_vertical_glyph_cache* cache) {
    // The derived device starts zeroed, so every callback not assigned below stays null.
    vertical_device* vd = fz_new_derived_device(ctx, vertical_device);
    vd->target = target;
    vd->cache = cache;
    // Copied once at creation; later changes to the target's hints or flags are not seen here.
    vd->super.hints = target->hints;
    vd->super.flags = target->flags;
    vd->super.fill_path = v_fill_path;
    vd->super.stroke_path = v_stroke_path;
    vd->super.clip_path = v_clip_path;
    vd->super.clip_stroke_path = v_clip_stroke_path;
    vd->super.fill_text = v_fill_text;
    vd->super.stroke_text = v_stroke_text;
    vd->super.clip_text = v_clip_text;
    vd->super.clip_stroke_text = v_clip_stroke_text;
    vd->super.ignore_text = v_ignore_text;
    vd->super.fill_shade = v_fill_shade;
    vd->super.fill_image = v_fill_image;
    vd->super.fill_image_mask = v_fill_image_mask;
    vd->super.clip_image_mask = v_clip_image_mask;
    vd->super.pop_clip = v_pop_clip;
    vd->super.begin_mask = v_begin_mask;
    vd->super.end_mask = v_end_mask;
    vd->super.begin_group = v_begin_group;
    vd->super.end_group = v_end_group;
    vd->super.begin_tile = v_begin_tile;
    vd->super.end_tile = v_end_tile;
    vd->super.render_flags = v_render_flags;
    vd->super.set_default_colorspaces = v_set_default_colorspaces;
    vd->super.begin_layer = v_begin_layer;
    vd->super.end_layer = v_end_layer;
    // No close or drop callback is set, so closing or dropping this device leaves the target
    // alone.
    return &vd->super;
}
