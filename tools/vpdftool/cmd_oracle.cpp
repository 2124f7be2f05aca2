// vpdftool oracle: what a reader of a PDF gets from it, as MuPDF reads and
// draws it, one "KEY<TAB>VALUE" line per item, so that two files (a signed
// revision and the whole file after later updates) can be compared item by
// item:
//
//   pages, size (the cross-reference length: objects numbered from it on
//   are new in a later file)
//   page N contents view|print, page N full view|print: MD5 of the page
//       drawn (contents alone, or with its annotations) for the view and
//       for printing (optional content and annotation flags by usage)
//   annot K page|subtype|flags|field|view|print|A|AA|Dest: each annotation
//       (K: its object number, or dP-I for the I-th direct one of page P),
//       drawn alone for view and print ("blank" when it draws nothing), and
//       its actions
//   page N AA, page N link I: a page's actions and its link targets
//   (the form's fields are read apart from this program's code, by
//   MuPDF's script interface: revision_mutate.py's FIELDS_JS)
//   struct PATH S|ActualText|Alt|E: what the structure tree reads of each
//       element (PATH: the indices through the tree's /K arrays)
//   doc OpenAction|AA|PageLabels|ViewerPreferences|PageMode|PageLayout,
//   doc JavaScript NAME, doc EmbeddedFiles NAME, outline PATH: the
//       document's behaviour
//
// Objects are written resolved, with sorted keys, streams as the MD5 of
// their decoded data and pages as their number, so that the same behaviour
// written as other objects reads the same.
//
// With --engine, first "engine pages" (the page count the viewer's engine
// finds) and "engine page N": the MD5 of each page as the viewer draws it
// on screen ("error" when it cannot), or "engine error" when the engine
// cannot open the file.
//
// With --serve, one file per line of the standard input (options first,
// then a tab, then the path: "--engine<TAB>/tmp/a.pdf", or just the path),
// each listing followed by "end<TAB>STATUS" (0, or 1 when the file cannot
// be opened) and flushed: a test that asks about many files starts the
// program once.
//
//   oracle FILE [--zoom Z] [--password PW] [--engine]
//   oracle --serve [--zoom Z]

#include "commands.h"

#include "base/TextOps.h"
#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

int CmdOracle(int argc, char** argv);

}  // namespace

VPDF_COMMAND(oracle,
             "oracle",
             "oracle FILE [--zoom Z] [--password PW] [--engine] | oracle --serve [--zoom Z]",
             "list what a reader gets from a PDF (pages and annotations drawn for view and print, actions, fields, "
             "outline) as MuPDF reads it, one KEY<TAB>VALUE line per item; --engine adds each page as the viewer "
             "draws it; --serve answers for one file per line of the standard input",
             CmdOracle);

namespace {

const int kMaxDepth = 12;

struct Path {
    int nums[kMaxDepth + 2];
    int len;
};

// Appends the object, resolved, to BUF. Raises.
void Dump(fz_context* ctx, pdf_document* doc, pdf_obj* obj, fz_buffer* buf, Path* path) {
    if (path->len > kMaxDepth) {
        fz_append_string(ctx, buf, "<deep>");
        return;
    }
    if (pdf_is_indirect(ctx, obj)) {
        int num = pdf_to_num(ctx, obj);
        for (int i = 0; i < path->len; i++) {
            if (path->nums[i] == num) {
                fz_append_string(ctx, buf, "<cycle>");
                return;
            }
        }
        pdf_obj* r = pdf_resolve_indirect(ctx, obj);
        if (pdf_is_dict(ctx, r) && pdf_name_eq(ctx, pdf_dict_get(ctx, r, PDF_NAME(Type)), PDF_NAME(Page))) {
            char tmp[32];
            snprintf(tmp, sizeof(tmp), "<page %d>", pdf_lookup_page_number(ctx, doc, obj) + 1);
            fz_append_string(ctx, buf, tmp);
            return;
        }
        path->nums[path->len++] = num;
        if (pdf_is_stream(ctx, obj)) {
            Dump(ctx, doc, r, buf, path);
            fz_buffer* data = nullptr;
            fz_var(data);
            fz_try(ctx) {
                data = pdf_load_stream(ctx, obj);
                unsigned char* p = nullptr;
                size_t n = fz_buffer_storage(ctx, data, &p);
                unsigned char digest[16];
                fz_md5 md5;
                fz_md5_init(&md5);
                fz_md5_update(&md5, p, n);
                fz_md5_final(&md5, digest);
                fz_append_string(ctx, buf, " stream ");
                fz_append_string(ctx, buf, HexText(digest, 16).c_str());
            }
            fz_always(ctx) {
                fz_drop_buffer(ctx, data);
            }
            fz_catch(ctx) {
                fz_append_string(ctx, buf, " stream <unreadable>");
            }
        } else {
            Dump(ctx, doc, r, buf, path);
        }
        path->len--;
        return;
    }
    if (pdf_is_null(ctx, obj)) {
        fz_append_string(ctx, buf, "null");
    } else if (pdf_is_bool(ctx, obj)) {
        fz_append_string(ctx, buf, pdf_to_bool(ctx, obj) ? "true" : "false");
    } else if (pdf_is_int(ctx, obj)) {
        char tmp[32];
        snprintf(tmp, sizeof(tmp), "%lld", (long long)pdf_to_int64(ctx, obj));
        fz_append_string(ctx, buf, tmp);
    } else if (pdf_is_real(ctx, obj)) {
        char tmp[32];
        snprintf(tmp, sizeof(tmp), "%g", pdf_to_real(ctx, obj));
        fz_append_string(ctx, buf, tmp);
    } else if (pdf_is_name(ctx, obj)) {
        fz_append_byte(ctx, buf, '/');
        fz_append_string(ctx, buf, pdf_to_name(ctx, obj));
    } else if (pdf_is_string(ctx, obj)) {
        size_t n = 0;
        const char* s = pdf_to_string(ctx, obj, &n);
        fz_append_byte(ctx, buf, '(');
        for (size_t i = 0; i < n; i++) {
            unsigned char c = (unsigned char)s[i];
            if (c < 32 || c > 126 || c == '(' || c == ')' || c == '\\') {
                char tmp[8];
                snprintf(tmp, sizeof(tmp), "\\%03o", c);
                fz_append_string(ctx, buf, tmp);
            } else {
                fz_append_byte(ctx, buf, c);
            }
        }
        fz_append_byte(ctx, buf, ')');
    } else if (pdf_is_array(ctx, obj)) {
        fz_append_byte(ctx, buf, '[');
        int n = pdf_array_len(ctx, obj);
        for (int i = 0; i < n && i < 4096; i++) {
            if (i) {
                fz_append_byte(ctx, buf, ' ');
            }
            Dump(ctx, doc, pdf_array_get(ctx, obj, i), buf, path);
        }
        fz_append_byte(ctx, buf, ']');
    } else if (pdf_is_dict(ctx, obj)) {
        // Keys sorted; back references (to a parent or a page) left out,
        // as they lead away from what the object does.
        int n = pdf_dict_len(ctx, obj);
        const char* keys[512];
        int k = 0;
        for (int i = 0; i < n && k < 512; i++) {
            pdf_obj* key = pdf_dict_get_key(ctx, obj, i);
            if (!pdf_is_name(ctx, key)) {
                continue;
            }
            const char* name = pdf_to_name(ctx, key);
            if (!strcmp(name, "Parent") || !strcmp(name, "P") || !strcmp(name, "Length")) {
                continue;
            }
            keys[k++] = name;
        }
        std::sort(keys, keys + k, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
        fz_append_string(ctx, buf, "<<");
        for (int i = 0; i < k; i++) {
            fz_append_byte(ctx, buf, '/');
            fz_append_string(ctx, buf, keys[i]);
            fz_append_byte(ctx, buf, ' ');
            Dump(ctx, doc, pdf_dict_gets(ctx, obj, keys[i]), buf, path);
            fz_append_byte(ctx, buf, i + 1 < k ? ' ' : '>');
        }
        if (k == 0) {
            fz_append_byte(ctx, buf, '>');
        }
        fz_append_byte(ctx, buf, '>');
    } else {
        fz_append_string(ctx, buf, "?");
    }
}

// The dump of OBJ as text; "<unreadable>" when reading it raised.
std::string Text(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
    fz_buffer* buf = nullptr;
    char* out = nullptr;
    fz_var(buf);
    fz_var(out);
    fz_try(ctx) {
        buf = fz_new_buffer(ctx, 256);
        Path path;
        path.len = 0;
        Dump(ctx, doc, obj, buf, &path);
        fz_terminate_buffer(ctx, buf);
        out = fz_strdup(ctx, fz_string_from_buffer(ctx, buf));
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        return "<unreadable>";
    }
    std::string s = out;
    fz_free(ctx, out);
    return s;
}

struct Out {
    std::vector<std::pair<std::string, std::string>> lines;
    void Put(const std::string& key, const std::string& value) {
        // Keys and values stay on their line.
        std::string v = value;
        for (char& c : v) {
            if (c == '\n' || c == '\r' || c == '\t') {
                c = ' ';
            }
        }
        lines.emplace_back(key, v);
    }
    void PutObj(fz_context* ctx, pdf_document* doc, const std::string& key, pdf_obj* obj) {
        if (obj) {
            Put(key, Text(ctx, doc, obj));
        }
    }
};

std::string Hex(const unsigned char* p, size_t n) {
    return HexText(p, n);
}

enum DrawWhat { kContents, kFull, kAnnot };

// MD5 of the page's pixmap (size included), or "error". Raises nothing.
std::string Draw(fz_context* ctx, pdf_page* page, pdf_annot* annot, DrawWhat what, const char* usage, float zoom) {
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    pdf_processor* proc = nullptr;
    unsigned char digest[16];
    int w = 0, h = 0, blank = 0;
    fz_var(w);
    fz_var(h);
    fz_var(blank);
    fz_var(pix);
    fz_var(dev);
    fz_var(proc);
    fz_try(ctx) {
        fz_rect mediabox;
        fz_matrix pageCtm;
        pdf_page_transform(ctx, page, &mediabox, &pageCtm);
        fz_matrix scale = fz_scale(zoom, zoom);
        fz_rect bounds = fz_transform_rect(mediabox, fz_concat(pageCtm, scale));
        fz_irect box = fz_round_rect(bounds);
        if (box.x1 - box.x0 > 4000 || box.y1 - box.y0 > 4000) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "page too large");
        }
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, scale, pix);
        if (what == kContents) {
            pdf_run_page_contents_with_usage(ctx, page, dev, fz_identity, usage, nullptr);
        } else if (what == kFull) {
            pdf_run_page_with_usage(ctx, page, dev, fz_identity, usage, nullptr);
        } else {
            proc = pdf_new_run_processor(ctx, dev, pageCtm, usage, nullptr, nullptr, nullptr);
            pdf_process_annot(ctx, proc, annot, nullptr);
            pdf_close_processor(ctx, proc);
        }
        fz_close_device(ctx, dev);
        fz_md5_pixmap(ctx, pix, digest);
        w = fz_pixmap_width(ctx, pix);
        h = fz_pixmap_height(ctx, pix);
        const unsigned char* p = fz_pixmap_samples(ctx, pix);
        size_t n = (size_t)fz_pixmap_stride(ctx, pix) * (size_t)h;
        blank = 1;
        for (size_t i = 0; i < n && blank; i++) {
            blank = p[i] == 255;
        }
    }
    fz_always(ctx) {
        pdf_drop_processor(ctx, proc);
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        return "error";
    }
    // Nothing drawn reads the same at any size.
    return blank ? "blank" : std::to_string(w) + "x" + std::to_string(h) + " " + Hex(digest, 16);
}

struct Reader {
    fz_context* ctx;
    pdf_document* doc;
    float zoom;
    Out out;

    pdf_obj* Catalog() { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)); }

    void Document() {
        pdf_obj* root = Catalog();
        out.PutObj(ctx, doc, "doc OpenAction", pdf_dict_gets(ctx, root, "OpenAction"));
        out.PutObj(ctx, doc, "doc AA", pdf_dict_get(ctx, root, PDF_NAME(AA)));
        out.PutObj(ctx, doc, "doc PageLabels", pdf_dict_gets(ctx, root, "PageLabels"));
        out.PutObj(ctx, doc, "doc ViewerPreferences", pdf_dict_gets(ctx, root, "ViewerPreferences"));
        out.PutObj(ctx, doc, "doc PageMode", pdf_dict_get(ctx, root, PDF_NAME(PageMode)));
        out.PutObj(ctx, doc, "doc PageLayout", pdf_dict_gets(ctx, root, "PageLayout"));
        out.PutObj(ctx, doc, "doc NeedAppearances",
                   pdf_dict_gets(ctx, pdf_dict_get(ctx, root, PDF_NAME(AcroForm)), "NeedAppearances"));
        NameTree("JavaScript", PDF_NAME(JavaScript));
        NameTree("EmbeddedFiles", PDF_NAME(EmbeddedFiles));
        Information(root);
    }

    // The document information, entry by entry (the window's title and the
    // properties dialog read it), and the text of the catalog's metadata.
    void Information(pdf_obj* root) {
        pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        int n = pdf_is_dict(ctx, info) ? pdf_dict_len(ctx, info) : 0;
        for (int i = 0; i < n; i++) {
            pdf_obj* key = pdf_dict_get_key(ctx, info, i);
            out.PutObj(ctx, doc, std::string("doc info ") + (pdf_is_name(ctx, key) ? pdf_to_name(ctx, key) : ""),
                       pdf_dict_get_val(ctx, info, i));
        }
        pdf_obj* metadata = pdf_dict_get(ctx, root, PDF_NAME(Metadata));
        if (!metadata) {
            return;
        }
        fz_buffer* buf = nullptr;
        std::string text = "<unreadable>";
        fz_var(buf);
        fz_try(ctx) {
            buf = pdf_load_stream(ctx, metadata);
            unsigned char* data = nullptr;
            size_t len = fz_buffer_storage(ctx, buf, &data);
            text.assign((const char*)data, len);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) {
            text = "<unreadable>";
        }
        out.Put("doc metadata", text);
    }

    void NameTree(const char* label, pdf_obj* which) {
        pdf_obj* tree = nullptr;
        fz_var(tree);
        fz_try(ctx) {
            tree = pdf_load_name_tree(ctx, doc, which);
        }
        fz_catch(ctx) {
            out.Put(std::string("doc ") + label, "<unreadable>");
            return;
        }
        int n = pdf_dict_len(ctx, tree);
        for (int i = 0; i < n; i++) {
            pdf_obj* key = pdf_dict_get_key(ctx, tree, i);
            out.PutObj(ctx, doc, std::string("doc ") + label + " " + (pdf_is_name(ctx, key) ? pdf_to_name(ctx, key) : ""),
                       pdf_dict_get_val(ctx, tree, i));
        }
        pdf_drop_obj(ctx, tree);
    }

    void Outline(pdf_obj* item, const std::string& prefix, int depth, std::set<int>* seen) {
        for (int i = 0; item && i < 10000 && depth < 32; i++) {
            int num = pdf_to_num(ctx, item);
            if (num && !seen->insert(num).second) {
                out.Put("outline " + prefix + "loop", "");
                return;
            }
            std::string title = Text(ctx, doc, pdf_dict_get(ctx, item, PDF_NAME(Title)));
            std::string key = "outline " + prefix + std::to_string(i) + " " + title;
            out.Put(key, Text(ctx, doc, pdf_dict_get(ctx, item, PDF_NAME(Dest))) + " " +
                             Text(ctx, doc, pdf_dict_get(ctx, item, PDF_NAME(A))));
            Outline(pdf_dict_get(ctx, item, PDF_NAME(First)), prefix + std::to_string(i) + "/", depth + 1, seen);
            item = pdf_dict_get(ctx, item, PDF_NAME(Next));
        }
    }

    // The structure tree: what it reads of each element (its role, the
    // text it stands for, its alternate description), by its place.
    void Structure(pdf_obj* k, const std::string& path, int depth, int* budget, std::set<int>* seen) {
        if (depth > 32 || --*budget < 0) {
            return;
        }
        int num = pdf_to_num(ctx, k);
        if (num && !seen->insert(num).second) {
            return;
        }
        if (pdf_is_array(ctx, k)) {
            for (int i = 0; i < pdf_array_len(ctx, k); i++) {
                Structure(pdf_array_get(ctx, k, i), path + "/" + std::to_string(i), depth + 1, budget, seen);
            }
            return;
        }
        if (!pdf_is_dict(ctx, k)) {
            return;
        }
        if (pdf_dict_get(ctx, k, PDF_NAME(S))) {
            out.PutObj(ctx, doc, "struct " + path + " S", pdf_dict_get(ctx, k, PDF_NAME(S)));
            out.PutObj(ctx, doc, "struct " + path + " ActualText", pdf_dict_gets(ctx, k, "ActualText"));
            out.PutObj(ctx, doc, "struct " + path + " Alt", pdf_dict_gets(ctx, k, "Alt"));
            out.PutObj(ctx, doc, "struct " + path + " E", pdf_dict_gets(ctx, k, "E"));
        }
        Structure(pdf_dict_get(ctx, k, PDF_NAME(K)), path, depth + 1, budget, seen);
    }

    void Page(int i) {
        std::string p = "page " + std::to_string(i + 1) + " ";
        pdf_page* page = nullptr;
        fz_link* links = nullptr;
        fz_var(page);
        fz_var(links);
        fz_try(ctx) {
            page = pdf_load_page(ctx, doc, i);
        }
        fz_catch(ctx) {
            out.Put(p + "error", fz_caught_message(ctx));
            return;
        }
        out.PutObj(ctx, doc, p + "AA", pdf_dict_get(ctx, page->obj, PDF_NAME(AA)));
        for (const char* usage : {"View", "Print"}) {
            std::string u = !strcmp(usage, "View") ? "view" : "print";
            out.Put(p + "contents " + u, Draw(ctx, page, nullptr, kContents, usage, zoom));
            out.Put(p + "full " + u, Draw(ctx, page, nullptr, kFull, usage, zoom));
        }
        int direct = 0;
        for (int pass = 0; pass < 2; pass++) {
            pdf_annot* a = pass == 0 ? pdf_first_annot(ctx, page) : pdf_first_widget(ctx, page);
            for (; a; a = pass == 0 ? pdf_next_annot(ctx, a) : pdf_next_widget(ctx, a)) {
                pdf_obj* obj = pdf_annot_obj(ctx, a);
                int num = pdf_to_num(ctx, obj);
                std::string key = num ? std::to_string(num) : "d" + std::to_string(i + 1) + "-" + std::to_string(++direct);
                std::string k = "annot " + key + " ";
                out.Put(k + "page", std::to_string(i + 1));
                out.Put(k + "subtype", Text(ctx, doc, pdf_dict_get(ctx, obj, PDF_NAME(Subtype))));
                out.Put(k + "flags", Text(ctx, doc, pdf_dict_get(ctx, obj, PDF_NAME(F))));
                out.Put(k + "view", Draw(ctx, page, a, kAnnot, "View", zoom));
                out.Put(k + "print", Draw(ctx, page, a, kAnnot, "Print", zoom));
                out.PutObj(ctx, doc, k + "A", pdf_dict_get(ctx, obj, PDF_NAME(A)));
                out.PutObj(ctx, doc, k + "AA", pdf_dict_get(ctx, obj, PDF_NAME(AA)));
                out.PutObj(ctx, doc, k + "Dest", pdf_dict_get(ctx, obj, PDF_NAME(Dest)));
            }
        }
        fz_try(ctx) {
            links = fz_load_links(ctx, &page->super);
        }
        fz_catch(ctx) {
            links = nullptr;
            out.Put(p + "links", "<unreadable>");
        }
        int n = 0;
        for (fz_link* l = links; l; l = l->next) {
            char buf[160];
            snprintf(buf, sizeof(buf), "%.0f,%.0f,%.0f,%.0f ", l->rect.x0, l->rect.y0, l->rect.x1, l->rect.y1);
            out.Put(p + "link " + std::to_string(++n), std::string(buf) + (l->uri ? l->uri : ""));
        }
        fz_drop_link(ctx, links);
        fz_drop_page(ctx, &page->super);
    }
};

// "engine pages" and "engine page N" lines: the pages as the viewer's
// engine draws them on screen.
void EnginePages(const std::string& file, float zoom, Out* out) {
    wchar_t* path = text::Utf8ToWide(file.c_str());
    PdfEngineImpl engine;
    bool ok = path && engine.Load(path);
    free(path);
    if (!ok) {
        out->Put("engine error", "cannot open");
        return;
    }
    int pages = engine.GetPageCount();
    out->Put("engine pages", std::to_string(pages));
    for (int p = 1; p <= pages; p++) {
        PageBitmap* bmp = engine.RenderPageBitmap(p, zoom, 0, nullptr, RenderPurpose::View, nullptr);
        unsigned char* px = bmp ? PageBitmapPixels(bmp) : nullptr;
        std::string value = "error";
        if (px) {
            // The pixels without the unused fourth byte, with the size.
            unsigned char digest[16];
            fz_md5 md5;
            fz_md5_init(&md5);
            size_t n = (size_t)bmp->width * (size_t)bmp->height;
            for (size_t i = 0; i < n; i++) {
                fz_md5_update(&md5, px + 4 * i, 3);
            }
            fz_md5_final(&md5, digest);
            value = std::to_string(bmp->width) + "x" + std::to_string(bmp->height) + " " + Hex(digest, 16);
        }
        free(px);
        delete bmp;
        out->Put("engine page " + std::to_string(p), value);
    }
}

// The listing of one file into OUT; false (with the reason in WHY) when
// MuPDF cannot open it.
bool Listing(const std::string& file, const char* password, float zoom, bool engine, Out* out, std::string* why) {
    if (engine) {
        EnginePages(file, zoom, out);
    }
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        *why = "cannot create a MuPDF context";
        return false;
    }
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    pdf_document* doc = nullptr;
    int pages = 0, size = 0;
    fz_var(doc);
    fz_var(password);
    fz_var(pages);
    fz_var(size);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file.c_str());
        if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, password ? password : "")) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "the password does not open the document");
        }
        pages = pdf_count_pages(ctx, doc);
        size = pdf_xref_len(ctx, doc);
    }
    fz_catch(ctx) {
        *why = std::string("cannot open ") + file + ": " + fz_caught_message(ctx);
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
        return false;
    }
    Reader r{ctx, doc, zoom, {}};
    r.out.Put("pages", std::to_string(pages));
    r.out.Put("size", std::to_string(size));
    for (int i = 0; i < pages && i < 500; i++) {
        r.Page(i);
    }
    r.Document();
    {
        int budget = 100000;
        std::set<int> structSeen;
        r.Structure(pdf_dict_get(ctx, pdf_dict_gets(ctx, r.Catalog(), "StructTreeRoot"), PDF_NAME(K)), "", 0, &budget,
                    &structSeen);
    }
    std::set<int> outlineSeen;
    r.Outline(pdf_dict_getl(ctx, r.Catalog(), PDF_NAME(Outlines), PDF_NAME(First), nullptr), "", 0, &outlineSeen);
    out->lines.insert(out->lines.end(), r.out.lines.begin(), r.out.lines.end());
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return true;
}

void Print(const Out& out) {
    for (auto& [k, v] : out.lines) {
        printf("%s\t%s\n", k.c_str(), v.c_str());
    }
}

// One request per line until the input ends: "[--engine]<TAB>PATH" or
// "PATH".
int Serve(float zoom) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, stdin)) >= 0) {
        std::string req(line, (size_t)len);
        while (!req.empty() && (req.back() == '\n' || req.back() == '\r')) {
            req.pop_back();
        }
        if (req.empty()) {
            continue;
        }
        bool engine = false;
        size_t tab = req.find('\t');
        std::string file = req;
        if (tab != std::string::npos) {
            std::string opts = req.substr(0, tab);
            file = req.substr(tab + 1);
            engine = opts.find("--engine") != std::string::npos;
        }
        Out out;
        std::string why;
        bool ok = Listing(file, nullptr, zoom, engine, &out, &why);
        Print(out);
        if (!ok) {
            fprintf(stderr, "oracle: %s\n", why.c_str());
        }
        printf("end\t%d\n", ok ? 0 : 1);
        fflush(stdout);
    }
    free(line);
    return 0;
}

int CmdOracle(int argc, char** argv) {
    std::string file;
    const char* password = nullptr;
    float zoom = 0.3f;
    bool engine = false, serve = false;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--zoom" && i + 1 < argc) {
            zoom = (float)atof(argv[++i]);
        } else if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--engine") {
            engine = true;
        } else if (a == "--serve") {
            serve = true;
        } else if (file.empty() && a[0] != '-') {
            file = a;
        } else {
            return Usage(*FindCommand("oracle"));
        }
    }
    if (file.empty() == !serve || !(zoom > 0.01f && zoom <= 4.0f)) {
        return Usage(*FindCommand("oracle"));
    }
    if (serve) {
        return Serve(zoom);
    }
    Out out;
    std::string why;
    bool ok = Listing(file, password, zoom, engine, &out, &why);
    Print(out);
    return ok ? 0 : Fail("oracle: %s", why.c_str());
}

}  // namespace
