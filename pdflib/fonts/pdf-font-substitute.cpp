// Font substitution: the choices, the hooks MuPDF calls, and the loading of
// a page's fonts ahead of its run.
//
// MuPDF raises errors with longjmp: nothing here holds a C++ object with a
// destructor across its try blocks.
#include "fonts/pdf-font-substitute.h"

#include "fonts/pdf-system-fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

// ---- font data carried by the program ----

// The faces are the distribution's font files (the Debian packages
// fonts-open-sans, fonts-noto-mono and fonts-droid-fallback), mapped once
// and used in place for the life of the process. Open Sans and Noto Mono are
// Droid Sans and Droid Sans Mono under new names, with the same metrics.
// Bold text gets the bold faces of the same packages: a regular face
// thickened by the renderer gains far less ink than a drawn bold face has.
enum carried_font_id {
    CARRIED_SANS,
    CARRIED_SANS_BOLD,
    CARRIED_SANS_BOLD_ITALIC,
    CARRIED_MONO,
    CARRIED_MONO_BOLD,
    CARRIED_CJK_HORIZONTAL,
    CARRIED_COUNT
};

static const char* const carried_font_paths[CARRIED_COUNT] = {
    "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-BoldItalic.ttf",
    "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
};

struct carried_font {
    std::once_flag once;
    const unsigned char* data;
    size_t len;
};

static carried_font carried_fonts[CARRIED_COUNT];

static void map_carried_font(carried_font* cf, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < INT32_MAX) {
        void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            cf->data = (const unsigned char*)p;
            cf->len = (size_t)st.st_size;
        }
    }
    close(fd);
}

static fz_font* new_carried_font(fz_context* ctx, carried_font_id id, const char* name, int use_glyph_bbox) {
    carried_font* cf = &carried_fonts[id];
    std::call_once(cf->once, map_carried_font, cf, carried_font_paths[id]);
    if (!cf->data) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find substitute font data '%s'", carried_font_paths[id]);
    }
    return fz_new_font_from_memory(ctx, name, cf->data, (int)cf->len, 0, use_glyph_bbox);
}

// The carried face for a missing simple font: a bold one for bold text
// where the packages have it, else the regular face (which the caller then
// thickens). A face whose file is missing gives way to the regular one.
static fz_font* new_carried_stand_in(fz_context* ctx, int mono, int bold, int italic, const char* name) {
    carried_font_id regular = mono ? CARRIED_MONO : CARRIED_SANS;
    carried_font_id id = regular;
    if (bold) {
        id = mono ? CARRIED_MONO_BOLD : italic ? CARRIED_SANS_BOLD_ITALIC : CARRIED_SANS_BOLD;
    }
    if (id != regular) {
        carried_font* cf = &carried_fonts[id];
        std::call_once(cf->once, map_carried_font, cf, carried_font_paths[id]);
        if (!cf->data) {
            id = regular;
        }
    }
    return new_carried_font(ctx, id, name, 1);
}

// ---- the choices ----

static void set_ascent_descent(fz_context* ctx, pdf_font_desc* fontdesc) {
    FT_Face face = (FT_Face)fz_font_ft_face(ctx, fontdesc->font);
    if (face && face->units_per_EM) {
        fontdesc->ascent = 1000.0f * face->ascender / face->units_per_EM;
        fontdesc->descent = 1000.0f * face->descender / face->units_per_EM;
    }
}

void load_builtin_font(fz_context* ctx, pdf_font_desc* fontdesc, const char* fontname, int has_descriptor) {
    const char* clean = pdf_clean_font_name(fontname);
    fz_font* volatile font = nullptr;
    fz_try(ctx) {
        font = win_load_system_font(ctx, fontname, 0, 0, !has_descriptor);
    }
    fz_catch(ctx) {
        font = nullptr;
    }
    if (!font) {
        int len = 0;
        const unsigned char* data = fz_lookup_base14_font(ctx, clean, &len);
        if (!data) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find builtin font: '%s'", fontname);
        }
        font = fz_new_font_from_memory(ctx, fontname, data, len, 0, 1);
    }
    fontdesc->font = font;
    if (!strcmp(clean, "Symbol") || !strcmp(clean, "ZapfDingbats")) {
        fontdesc->flags |= PDF_FD_SYMBOLIC;
    }
    set_ascent_descent(ctx, fontdesc);
}

void load_substitute_font(fz_context* ctx,
                          pdf_font_desc* fontdesc,
                          const char* fontname,
                          int mono,
                          int bold,
                          int italic,
                          int has_encoding) {
    fz_font* volatile font = nullptr;
    fz_try(ctx) {
        font = win_load_system_font(ctx, fontname, bold, italic, 0);
    }
    fz_catch(ctx) {
        font = nullptr;
    }
    if (!font) {
        // Without an Encoding the codes of a symbolic font mean glyphs of
        // that font; a Latin text face would draw letters in their place.
        if ((fontdesc->flags & PDF_FD_SYMBOLIC) && !has_encoding) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "encoding-less symbolic font '%s' is missing", fontname);
        }
        font = new_carried_stand_in(ctx, mono, bold, italic, fontname);
        // The face's own style bits: MuPDF's is_bold also guesses from the
        // name, which is the PDF's ("Georgia-Bold") and not the face's.
        FT_Face face = (FT_Face)fz_font_ft_face(ctx, font);
        long style = face ? face->style_flags : 0;
        fz_font_flags(font)->fake_bold = bold && !(style & FT_STYLE_FLAG_BOLD);
        fz_font_flags(font)->fake_italic = italic && !(style & FT_STYLE_FLAG_ITALIC);
    }
    fz_font_flags(font)->ft_substitute = 1;
    fontdesc->font = font;
}

void load_substitute_cjk_font(fz_context* ctx, pdf_font_desc* fontdesc, const char* fontname, int ros, int serif) {
    fz_font* volatile font = nullptr;
    fz_try(ctx) {
        font = win_load_system_cjk_font(ctx, fontname, ros, serif);
    }
    fz_catch(ctx) {
        font = nullptr;
    }
    if (!font) {
        // Glyph bounding boxes would cost too much for faces this large.
        if (fontdesc->wmode) {
            int len = 0, index = 0;
            const unsigned char* data = fz_lookup_cjk_font(ctx, ros, &len, &index);
            if (!data) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find builtin CJK font");
            }
            font = fz_new_font_from_memory(ctx, fontname, data, len, index, 0);
        } else {
            font = new_carried_font(ctx, CARRIED_CJK_HORIZONTAL, fontname, 0);
        }
    }
    fz_font_flags(font)->ft_substitute = 1;
    fontdesc->font = font;
}

void load_system_font(fz_context* ctx,
                      pdf_font_desc* fontdesc,
                      const char* fontname,
                      const char* collection,
                      int has_encoding) {
    int bold = strstr(fontname, "Bold") || (fontdesc->flags & PDF_FD_FORCE_BOLD);
    int italic = strstr(fontname, "Italic") || strstr(fontname, "Oblique") || (fontdesc->flags & PDF_FD_ITALIC);
    int mono = strstr(fontname, "Courier") || (fontdesc->flags & PDF_FD_FIXED_PITCH);
    int serif = (fontdesc->flags & PDF_FD_SERIF) != 0;
    if (collection) {
        static const char* const cjk[] = {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1"};
        for (int ros = 0; ros < 4; ros++) {
            if (!strcmp(collection, cjk[ros])) {
                load_substitute_cjk_font(ctx, fontdesc, fontname, ros, serif);
                return;
            }
        }
        if (strcmp(collection, "Adobe-Identity") != 0) {
            fz_warn(ctx, "unknown cid collection: %s", collection);
        }
        load_substitute_font(ctx, fontdesc, fontname, mono, bold, italic, 1);
        return;
    }
    load_substitute_font(ctx, fontdesc, fontname, mono, bold, italic, has_encoding);
}

pdf_font_desc* load_bullet_substitute_font(fz_context* ctx) {
    pdf_font_desc* fontdesc = pdf_new_font_desc(ctx);
    fz_try(ctx) {
        load_builtin_font(ctx, fontdesc, "Symbol", 0);
        fontdesc->encoding = pdf_new_identity_cmap(ctx, 0, 1);
        fontdesc->size += pdf_cmap_size(ctx, fontdesc->encoding);
        fontdesc->cid_to_gid = (unsigned short*)fz_malloc_array(ctx, 256, unsigned short);
        fontdesc->cid_to_gid_len = 256;
        fontdesc->size += 256 * sizeof(unsigned short);
        FT_Face face = (FT_Face)fz_font_ft_face(ctx, fontdesc->font);
        fz_lock(ctx, FZ_LOCK_FREETYPE);
        FT_UInt bullet = face ? FT_Get_Name_Index(face, (FT_String*)"bullet") : 0;
        if (face) {
            FT_Set_Char_Size(face, 1000, 1000, 72, 72);
        }
        fz_unlock(ctx, FZ_LOCK_FREETYPE);
        for (int i = 0; i < 256; i++) {
            fontdesc->cid_to_gid[i] = (unsigned short)bullet;
        }
    }
    fz_catch(ctx) {
        pdf_drop_font(ctx, fontdesc);
        fz_rethrow(ctx);
    }
    return fontdesc;
}

// ---- what the hooks know of the font being loaded ----

struct font_request {
    int flags;         // the descriptor's flags
    int has_encoding;  // the font dictionary has an Encoding entry
    int is_cid;
    int wmode;
    int failed;   // the choice raised an error
    int builtin;  // a standard-14 font was loaded; ascent and descent below
    float ascent, descent;
};

// Set while pdf_load_page_fonts has MuPDF load one font on this thread.
static thread_local font_request* current_request;

// The scratch descriptor a hook chooses into: the flags MuPDF derived from
// the style when nothing else is known.
static void begin_choice(pdf_font_desc* scratch, const font_request* req, int bold, int italic, int serif) {
    memset(scratch, 0, sizeof(*scratch));
    if (req) {
        scratch->flags = req->flags;
        scratch->wmode = req->wmode;
        return;
    }
    scratch->flags = (bold ? PDF_FD_FORCE_BOLD : 0) | (italic ? PDF_FD_ITALIC : 0) | (serif ? PDF_FD_SERIF : 0);
}

fz_font* pdf_load_system_font_hook(fz_context* ctx, const char* name, int bold, int italic, int needs_exact_metrics) {
    font_request* req = current_request;
    pdf_font_desc scratch;
    begin_choice(&scratch, req, bold, italic, 0);
    // MuPDF asks for a standard-14 font when there is no descriptor (exact
    // metrics) or when a simple font's name is one of the standard names or
    // their aliases (its name cleaning returns another string then).
    int is_cid = req ? req->is_cid : 0;
    if (needs_exact_metrics || (!is_cid && pdf_clean_font_name(name) != name)) {
        load_builtin_font(ctx, &scratch, name, !needs_exact_metrics);
        if (req) {
            req->builtin = 1;
            req->ascent = scratch.ascent;
            req->descent = scratch.descent;
        }
        return scratch.font;
    }
    fz_try(ctx) {
        // MuPDF calls this hook for CJK collections only through the CJK
        // hook; here the collection is Identity or unknown (warned by MuPDF).
        load_system_font(ctx, &scratch, name, nullptr, req ? req->has_encoding || req->is_cid : 1);
    }
    fz_catch(ctx) {
        if (req) {
            req->failed = 1;
        }
        fz_rethrow(ctx);
    }
    return scratch.font;
}

fz_font* pdf_load_system_cjk_font_hook(fz_context* ctx, const char* name, int ordering, int serif) {
    static const char* const collections[] = {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1"};
    if (ordering < 0 || ordering > 3) {
        return win_load_system_cjk_font(ctx, name, ordering, serif);
    }
    pdf_font_desc scratch;
    begin_choice(&scratch, current_request, 0, 0, serif);
    load_system_font(ctx, &scratch, name, collections[ordering], 1);
    return scratch.font;
}

// ---- a page's fonts ----

struct pdf_page_fonts {
    pdf_font_desc** descs;
    int len;
    int cap;
    int visits;  // resource dictionaries walked, bounded for hostile files
    int fonts;   // font dictionaries looked at, bounded likewise
};

// Budget of resource dictionaries and nesting walked for one page.
static const int kMaxResourceVisits = 4096;
static const int kMaxResourceDepth = 16;
// Fonts looked at ahead for one page; MuPDF loads any beyond by name alone.
static const int kMaxFontsAhead = 512;

// MuPDF keys font descriptors in its store by their drop function.
static fz_store_drop_fn* font_drop_fn(fz_context* ctx) {
    static std::atomic<fz_store_drop_fn*> drop;
    fz_store_drop_fn* known = drop.load();
    if (!known) {
        pdf_font_desc* probe = pdf_new_font_desc(ctx);
        known = probe->storable.drop;
        pdf_drop_font(ctx, probe);
        drop.store(known);
    }
    return known;
}

static void hold_font(fz_context* ctx, pdf_page_fonts* pf, pdf_font_desc* desc) {
    if (pf->len == pf->cap) {
        int cap = pf->cap ? pf->cap * 2 : 16;
        pf->descs = (pdf_font_desc**)fz_realloc_array(ctx, pf->descs, cap, pdf_font_desc*);
        pf->cap = cap;
    }
    pf->descs[pf->len++] = desc;
}

// The writing mode a Type 0 font's Encoding gives.
static int encoding_wmode(fz_context* ctx, pdf_obj* encoding) {
    if (pdf_is_name(ctx, encoding)) {
        const char* name = pdf_to_name(ctx, encoding);
        size_t n = strlen(name);
        return n >= 2 && !strcmp(name + n - 2, "-V");
    }
    if (pdf_is_stream(ctx, encoding)) {
        return pdf_dict_get_int(ctx, encoding, PDF_NAME(WMode)) == 1;
    }
    return 0;
}

// The PDF's widths for the bullet substitute of a simple font; codes without
// one take the MissingWidth, or the bullet's own width.
static void add_simple_widths(fz_context* ctx, pdf_font_desc* bullet, pdf_obj* dict, pdf_obj* descriptor) {
    int missing = pdf_dict_get_int(ctx, descriptor, PDF_NAME(MissingWidth));
    if (missing <= 0) {
        int gid = bullet->cid_to_gid[0];
        missing = (int)(fz_advance_glyph(ctx, bullet->font, gid, 0) * 1000);
    }
    pdf_set_default_hmtx(ctx, bullet, missing);
    pdf_obj* widths = pdf_dict_get(ctx, dict, PDF_NAME(Widths));
    int first = pdf_dict_get_int(ctx, dict, PDF_NAME(FirstChar));
    int n = pdf_array_len(ctx, widths);
    for (int i = 0; i < n && first + i < 256; i++) {
        if (first + i >= 0) {
            pdf_add_hmtx(ctx, bullet, first + i, first + i, pdf_array_get_int(ctx, widths, i));
        }
    }
    pdf_end_hmtx(ctx, bullet);
}

// What the codes of a font drawn as bullets say, for text extraction: its
// ToUnicode map, or else the glyph names of its Encoding, read over the
// standard encoding (the font program that would have had names of its
// own cannot be read).
static void add_bullet_text(fz_context* ctx, pdf_document* doc, pdf_font_desc* bullet, pdf_obj* dict) {
    const char* names[256];
    memset(names, 0, sizeof(names));
    pdf_load_encoding(names, "StandardEncoding");
    pdf_obj* encoding = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
    pdf_obj* base = pdf_is_dict(ctx, encoding) ? pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding)) : encoding;
    if (pdf_is_name(ctx, base)) {
        pdf_load_encoding(names, pdf_to_name(ctx, base));
    }
    pdf_obj* diff = pdf_dict_get(ctx, encoding, PDF_NAME(Differences));
    int code = 0;
    for (int i = 0, n = pdf_array_len(ctx, diff); i < n; i++) {
        pdf_obj* item = pdf_array_get(ctx, diff, i);
        if (pdf_is_int(ctx, item)) {
            code = pdf_to_int(ctx, item);
        } else if (pdf_is_name(ctx, item) && code >= 0 && code < 256) {
            names[code++] = pdf_to_name(ctx, item);
        }
    }
    pdf_load_to_unicode(ctx, doc, bullet, names, nullptr, pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode)));
}

static pdf_font_desc* use_bullet_substitute(fz_context* ctx, pdf_document* doc, pdf_obj* dict, pdf_obj* descriptor) {
    fz_warn(ctx, "using bullet-substitute font for '%s' (%d %d R)",
            pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont))), pdf_to_num(ctx, dict),
            pdf_to_gen(ctx, dict));
    pdf_font_desc* bullet = load_bullet_substitute_font(ctx);
    fz_try(ctx) {
        add_simple_widths(ctx, bullet, dict, descriptor);
        add_bullet_text(ctx, doc, bullet, dict);
        pdf_store_item(ctx, dict, bullet, bullet->size);
    }
    fz_catch(ctx) {
        pdf_drop_font(ctx, bullet);
        fz_rethrow(ctx);
    }
    return bullet;
}

// Font programs longer than this, once unpacked, are not loaded. MuPDF
// reads a font program whole in one call that no cookie can stop, so a
// few kilobytes inflating to gigabytes would hold the document for many
// seconds; the largest real fonts (complete CJK faces) are a few tens of
// megabytes.
static const size_t kMaxFontProgram = (size_t)64 << 20;

// Whether the font program unpacks to more than the cap: it is inflated
// into a small scratch buffer up to the cap, nothing kept. A stream that
// cannot be read is left to MuPDF.
static int font_program_too_long(fz_context* ctx, pdf_obj* file) {
    fz_stream* volatile stm = nullptr;
    volatile int too_long = 0;
    fz_try(ctx) {
        stm = pdf_open_stream(ctx, file);
        size_t total = 0;
        while (total <= kMaxFontProgram) {
            size_t n = fz_skip(ctx, stm, (size_t)1 << 20);
            if (n == 0) {
                break;
            }
            total += n;
        }
        too_long = total > kMaxFontProgram;
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
            fz_rethrow(ctx);
        }
        too_long = 0;
    }
    return too_long;
}

// A copy of a dictionary of the document that shares none of its direct
// parts (a shallow copy would take them over from their owner) and belongs
// to no object: MuPDF's deep copy keeps the owner's number, and changing
// the copy would then record the owner as changed in the document.
static pdf_obj* copy_of(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* copy = pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, dict));
    pdf_set_obj_parent(ctx, copy, 0);
    return copy;
}

// A copy of a font descriptor without its font program.
static pdf_obj* descriptor_without_program(fz_context* ctx, pdf_obj* descriptor) {
    pdf_obj* copy = copy_of(ctx, descriptor);
    pdf_dict_del(ctx, copy, PDF_NAME(FontFile));
    pdf_dict_del(ctx, copy, PDF_NAME(FontFile2));
    pdf_dict_del(ctx, copy, PDF_NAME(FontFile3));
    return copy;
}

// The font as if it embedded no program: the substitute chosen by its name
// and descriptor, with its own widths, encoding and ToUnicode. It is
// loaded from a copy of the font's dictionaries (the document is not
// touched) and stored for the font dictionary itself, so the page's run
// finds it there.
static pdf_font_desc* load_without_program(fz_context* ctx,
                                           pdf_document* doc,
                                           pdf_obj* rdb,
                                           pdf_obj* dict,
                                           pdf_obj* file,
                                           font_request* req) {
    fz_warn(ctx, "font program %d 0 R of '%s' unpacks to more than %d MB; a substitute is drawn", pdf_to_num(ctx, file),
            pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont))), (int)(kMaxFontProgram >> 20));
    pdf_obj* volatile copy = nullptr;
    pdf_obj* volatile part = nullptr;
    pdf_obj* volatile list = nullptr;
    pdf_font_desc* volatile desc = nullptr;
    fz_try(ctx) {
        copy = copy_of(ctx, dict);
        if (req->is_cid) {
            part = copy_of(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0));
            list = pdf_new_array(ctx, doc, 1);
            pdf_array_push(ctx, list, part);
            pdf_dict_put(ctx, copy, PDF_NAME(DescendantFonts), list);
        }
        pdf_obj* described = req->is_cid ? part : copy;
        pdf_dict_put_drop(ctx, described, PDF_NAME(FontDescriptor),
                          descriptor_without_program(ctx, pdf_dict_get(ctx, described, PDF_NAME(FontDescriptor))));
        current_request = req;
        desc = pdf_load_font(ctx, doc, rdb, copy);
        pdf_remove_item(ctx, font_drop_fn(ctx), copy);
        pdf_store_item(ctx, dict, desc, desc->size);
    }
    fz_always(ctx) {
        current_request = nullptr;
        pdf_drop_obj(ctx, list);
        pdf_drop_obj(ctx, part);
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx) {
        pdf_drop_font(ctx, desc);
        fz_rethrow(ctx);
    }
    if (req->builtin) {
        desc->ascent = req->ascent;
        desc->descent = req->descent;
    }
    return desc;
}

pdf_font_desc* pdf_load_font_ahead(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict) {
    if (!pdf_is_dict(ctx, dict)) {
        return nullptr;
    }
    pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Type3))) {
        return nullptr;
    }
    int is_cid = pdf_name_eq(ctx, subtype, PDF_NAME(Type0));
    pdf_obj* described = is_cid ? pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0) : dict;
    pdf_obj* descriptor = pdf_dict_get(ctx, described, PDF_NAME(FontDescriptor));
    if (is_cid && !pdf_is_dict(ctx, descriptor)) {
        // MuPDF refuses a CID font without a descriptor.
        return nullptr;
    }
    font_request req;
    memset(&req, 0, sizeof(req));
    req.flags = pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags));
    req.is_cid = is_cid;
    req.has_encoding = is_cid || pdf_dict_get(ctx, dict, PDF_NAME(Encoding)) != nullptr;
    req.wmode = is_cid ? encoding_wmode(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding))) : 0;
    pdf_obj* file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile));
    if (!file) {
        file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2));
    }
    if (!file) {
        file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
    }
    int broken_symbolic_possible = !is_cid && (req.flags & PDF_FD_SYMBOLIC);
    if (pdf_is_indirect(ctx, file) && font_program_too_long(ctx, file)) {
        if (pdf_font_desc* stored = (pdf_font_desc*)pdf_find_item(ctx, font_drop_fn(ctx), dict)) {
            return stored;
        }
        return load_without_program(ctx, doc, rdb, dict, file, &req);
    }
    // An embedded font needs no choice unless it fails; only a symbolic
    // simple font has something to fall back to then. MuPDF loads it when
    // the page uses it.
    if (pdf_is_indirect(ctx, file) && !(broken_symbolic_possible && !req.has_encoding)) {
        return nullptr;
    }
    if (pdf_font_desc* stored = (pdf_font_desc*)pdf_find_item(ctx, font_drop_fn(ctx), dict)) {
        // Loaded before (by name alone, outside a run): held as it is.
        return stored;
    }

    pdf_font_desc* volatile desc = nullptr;
    current_request = &req;
    fz_try(ctx) {
        desc = pdf_load_font(ctx, doc, rdb, dict);
    }
    fz_always(ctx) {
        current_request = nullptr;
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || !broken_symbolic_possible) {
            fz_rethrow(ctx);
        }
        req.failed = 1;
    }
    if (req.failed && broken_symbolic_possible) {
        // MuPDF went on with a font of its own; the bullets replace it.
        if (desc) {
            pdf_remove_item(ctx, font_drop_fn(ctx), dict);
            pdf_drop_font(ctx, desc);
        }
        return use_bullet_substitute(ctx, doc, dict, descriptor);
    }
    if (req.builtin) {
        desc->ascent = req.ascent;
        desc->descent = req.descent;
    }
    return desc;
}

static void walk_resources(fz_context* ctx,
                           pdf_document* doc,
                           pdf_page_fonts* pf,
                           pdf_obj* rdb,
                           int depth,
                           pdf_cycle_list* up);

static void prepare_font(fz_context* ctx,
                         pdf_document* doc,
                         pdf_page_fonts* pf,
                         pdf_obj* rdb,
                         pdf_obj* dict,
                         int depth,
                         pdf_cycle_list* up) {
    if (!pdf_is_dict(ctx, dict)) {
        return;
    }
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type3))) {
        walk_resources(ctx, doc, pf, pdf_dict_get(ctx, dict, PDF_NAME(Resources)), depth + 1, up);
        return;
    }
    pdf_font_desc* desc = pdf_load_font_ahead(ctx, doc, rdb, dict);
    if (!desc) {
        return;
    }
    fz_try(ctx) {
        hold_font(ctx, pf, desc);
    }
    fz_catch(ctx) {
        pdf_drop_font(ctx, desc);
        fz_rethrow(ctx);
    }
}

static void walk_named(fz_context* ctx,
                       pdf_document* doc,
                       pdf_page_fonts* pf,
                       pdf_obj* dict,
                       int depth,
                       pdf_cycle_list* up) {
    int n = pdf_dict_len(ctx, dict);
    for (int i = 0; i < n; i++) {
        pdf_obj* x = pdf_dict_get_val(ctx, dict, i);
        walk_resources(ctx, doc, pf, pdf_dict_get(ctx, x, PDF_NAME(Resources)), depth + 1, up);
    }
}

static void walk_resources(fz_context* ctx,
                           pdf_document* doc,
                           pdf_page_fonts* pf,
                           pdf_obj* rdb,
                           int depth,
                           pdf_cycle_list* up) {
    if (!pdf_is_dict(ctx, rdb) || depth > kMaxResourceDepth || pf->visits >= kMaxResourceVisits) {
        return;
    }
    pf->visits++;
    pdf_cycle_list here;
    if (pdf_cycle(ctx, &here, up, rdb)) {
        return;
    }
    pdf_obj* fonts = pdf_dict_get(ctx, rdb, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n && pf->fonts < kMaxFontsAhead; i++) {
        pf->fonts++;
        fz_try(ctx) {
            prepare_font(ctx, doc, pf, rdb, pdf_dict_get_val(ctx, fonts, i), depth, &here);
        }
        fz_catch(ctx) {
            // This font is left to MuPDF, which reports its own errors.
            if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
                fz_rethrow(ctx);
            }
        }
    }
    walk_named(ctx, doc, pf, pdf_dict_get(ctx, rdb, PDF_NAME(XObject)), depth, &here);
    walk_named(ctx, doc, pf, pdf_dict_get(ctx, rdb, PDF_NAME(Pattern)), depth, &here);
}

pdf_page_fonts* pdf_load_page_fonts(fz_context* ctx, pdf_document* doc, pdf_obj* page_obj, pdf_obj* resources) {
    pdf_page_fonts* volatile pf = nullptr;
    fz_try(ctx) {
        pf = (pdf_page_fonts*)fz_malloc_struct(ctx, pdf_page_fonts);
        walk_resources(ctx, doc, pf, resources, 0, nullptr);
        pdf_obj* annots = pdf_dict_get(ctx, page_obj, PDF_NAME(Annots));
        int n = pdf_array_len(ctx, annots);
        for (int i = 0; i < n; i++) {
            pdf_obj* normal =
                pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP)), PDF_NAME(N));
            if (pdf_is_stream(ctx, normal)) {
                walk_resources(ctx, doc, pf, pdf_dict_get(ctx, normal, PDF_NAME(Resources)), 1, nullptr);
            } else {
                walk_named(ctx, doc, pf, normal, 0, nullptr);
            }
        }
    }
    fz_catch(ctx) {
        // Whatever was loaded stays held; the rest is MuPDF's to load.
    }
    return pf;
}

void pdf_drop_page_fonts(fz_context* ctx, pdf_page_fonts* fonts) {
    if (!fonts) {
        return;
    }
    for (int i = 0; i < fonts->len; i++) {
        pdf_drop_font(ctx, fonts->descs[i]);
    }
    fz_free(ctx, fonts->descs);
    fz_free(ctx, fonts);
}
