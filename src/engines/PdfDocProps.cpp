// Document properties that need the pages: the font list; and the layout
// the document asks for.

#include "base/StrArray.h"
#include "base/TextOps.h"
#include "engines/PdfEngine.h"

#include "win/codepage.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

// Adds the fonts of a resource dictionary and of the forms it uses. A form
// is marked while its resources are read, so a cycle of forms ends.
// Raises MuPDF errors.
static void CollectFonts(fz_context* ctx, pdf_obj* res, GrowArray<pdf_obj*>& fonts) {
    pdf_obj* fontDict = pdf_dict_get(ctx, res, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fontDict);
    for (int i = 0; i < n; i++) {
        pdf_obj* font = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, fontDict, i));
        if (font && !fonts.Contains(font)) {
            fonts.Append(font);
        }
    }
    pdf_obj* xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    n = pdf_dict_len(ctx, xobjs);
    for (int i = 0; i < n; i++) {
        pdf_obj* xobj = pdf_dict_get_val(ctx, xobjs, i);
        pdf_obj* xres = pdf_dict_get(ctx, xobj, PDF_NAME(Resources));
        if (!xres || pdf_mark_obj(ctx, xobj)) {
            continue;
        }
        fz_try(ctx) {
            CollectFonts(ctx, xres, fonts);
        }
        fz_always(ctx) {
            pdf_unmark_obj(ctx, xobj);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    }
}

// A name's bytes in code page 936 when they start outside ASCII and are
// valid there, converted to UTF-8; otherwise a copy.
static char* FontNameToUtf8(const char* name) {
    if ((unsigned char)name[0] >= 0x80) {
        int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
        if (n > 0) {
            char* utf8 = text::CodePageToUtf8(name, 936);
            if (utf8) {
                return utf8;
            }
        }
    }
    return text::Dup(name);
}

// One line of the font list as UTF-8, or null to skip the font. Raises.
static char* FontListLine(fz_context* ctx, pdf_obj* font) {
    pdf_obj* desc = font;
    pdf_obj* descendants = pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts));
    if (pdf_is_array(ctx, descendants) && pdf_array_len(ctx, descendants) > 0) {
        desc = pdf_array_get(ctx, descendants, 0);
    }
    pdf_obj* nameObj = pdf_dict_get(ctx, desc, PDF_NAME(BaseFont));
    if (!nameObj) {
        nameObj = pdf_dict_get(ctx, desc, PDF_NAME(Name));
    }
    const char* name = pdf_to_name(ctx, nameObj);
    if (!*name) {
        fz_warn(ctx, "ignoring font with empty name");
        return nullptr;
    }
    pdf_obj* fd = pdf_dict_get(ctx, desc, PDF_NAME(FontDescriptor));
    bool embedded = pdf_dict_get(ctx, fd, PDF_NAME(FontFile)) || pdf_dict_get(ctx, fd, PDF_NAME(FontFile2)) ||
                    pdf_dict_get(ctx, fd, PDF_NAME(FontFile3));
    if (embedded && strlen(name) >= 8 && name[6] == '+') {
        name += 7;
    }
    const char* type = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)));
    if (desc != font) {
        const char* sub = pdf_to_name(ctx, pdf_dict_get(ctx, desc, PDF_NAME(Subtype)));
        if (strcmp(sub, "CIDFontType0") == 0) {
            type = "Type1 (CID)";
        } else if (strcmp(sub, "CIDFontType2") == 0) {
            type = "TrueType (CID)";
        }
    }
    const char* encoding = "";
    pdf_obj* enc = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
    if (pdf_is_name(ctx, enc)) {
        encoding = pdf_to_name(ctx, enc);
        if (strcmp(encoding, "WinAnsiEncoding") == 0) {
            encoding = "Ansi";
        } else if (strcmp(encoding, "MacRomanEncoding") == 0) {
            encoding = "Roman";
        } else if (strcmp(encoding, "MacExpertEncoding") == 0) {
            encoding = "Expert";
        }
    }
    char* utf8Name = FontNameToUtf8(name);
    if (!utf8Name) {
        return nullptr;
    }
    if (!*type && !*encoding && !embedded) {
        return utf8Name;
    }
    char* details = text::Format("%s%s%s%s%s", *type ? type : "", *type ? "; " : "", *encoding ? encoding : "",
                                 *encoding ? "; " : "", embedded ? "embedded; " : "");
    size_t len = details ? strlen(details) : 0;
    if (len >= 2) {
        details[len - 2] = 0;
    }
    char* line = text::Format("%s (%s)", utf8Name, details ? details : "");
    free(details);
    free(utf8Name);
    return line;
}

static char* TryFontListLine(fz_context* ctx, pdf_obj* font) {
    char* line = nullptr;
    fz_var(line);
    fz_try(ctx) {
        line = FontListLine(ctx, font);
    }
    fz_catch(ctx) {
        line = nullptr;
    }
    return line;
}

// The fonts of a page dictionary's resources (skipped when `seen` holds
// them already: pages of one document often share one resource dictionary)
// and of its annotations' appearances. What an error interrupts is lost.
static void CollectPageFonts(fz_context* ctx, pdf_obj* pageObj, GrowArray<pdf_obj*>& seen, GrowArray<pdf_obj*>& fonts) {
    fz_try(ctx) {
        pdf_obj* res = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources));
        if (!seen.Contains(res)) {
            seen.Append(res);
            CollectFonts(ctx, res, fonts);
        }
        pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
        int n = pdf_array_len(ctx, annots);
        for (int i = 0; i < n; i++) {
            pdf_obj* ap = pdf_dict_getp(ctx, pdf_array_get(ctx, annots, i), "AP/N");
            if (pdf_is_stream(ctx, ap)) {
                CollectFonts(ctx, pdf_dict_get(ctx, ap, PDF_NAME(Resources)), fonts);
            }
        }
    }
    fz_catch(ctx) {}
}

wchar_t* PdfEngineImpl::GetFontList() {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return nullptr;
    }
    GrowArray<pdf_obj*> fonts;
    // Only the page dictionaries are read (their resources and their
    // annotations' appearances): loading every page would also collect its
    // links and text, many times the work on a long document.
    GrowArray<pdf_obj*> seen;
    for (int pageNo = 1; pageNo <= GetPageCount(); pageNo++) {
        std::lock_guard<ContextLock> guard(contextLock);
        if (pdf_obj* pageObj = PageObj(pageNo)) {
            CollectPageFonts(ctx, pageObj, seen, fonts);
        }
    }

    WStrArray lines;
    std::lock_guard<ContextLock> guard(contextLock);
    for (size_t i = 0; i < fonts.Len(); i++) {
        char* line = TryFontListLine(ctx, fonts.At(i));
        if (!line) {
            continue;
        }
        wchar_t* w = text::Utf8ToWide(line);
        free(line);
        if (w && lines.Find(w) < 0) {
            lines.Append(w);
        } else {
            free(w);
        }
    }
    if (lines.Len() == 0) {
        return nullptr;
    }
    lines.SortNatural();
    return lines.Join(L"\n");
}

int PdfEngineImpl::GetPreferredLayout() {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return 0;
    }
    std::lock_guard<ContextLock> guard(contextLock);
    int layout = 0;
    pdf_obj* root = nullptr;
    fz_var(layout);
    fz_try(ctx) {
        root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    }
    fz_catch(ctx) {
        return 0;
    }
    fz_try(ctx) {
        const char* name = pdf_to_name(ctx, pdf_dict_gets(ctx, root, "PageLayout"));
        size_t len = strlen(name);
        if (len > 4 && strcmp(name + len - 5, "Right") == 0) {
            layout = 2;
        } else if (text::StartsWith(name, "Two")) {
            layout = 1;
        }
    }
    fz_catch(ctx) {}
    fz_try(ctx) {
        pdf_obj* dir = pdf_dict_getp(ctx, root, "ViewerPreferences/Direction");
        if (strcmp(pdf_to_name(ctx, dir), "R2L") == 0) {
            layout |= 0x10;
        }
    }
    fz_catch(ctx) {}
    return layout;
}
