// Running pages into devices; the run cache; the inspection device; the
// user's marks drawn on top of a page.

#include "engines/PdfPageRun.h"

#include "engines/PdfEngine.h"
#include "seal/pdf-sigpos.h"

#include "annot/annot-appearance.h"
#include "engines/PdfInlineImages.h"
#include "engines/PdfPagePrep.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

// ---- running a page ----

pdf_obj* FileAppearanceOf(fz_context* ctx, pdf_obj* annot) {
    pdf_obj* n = pdf_dict_getp(ctx, annot, "AP/N");
    if (pdf_is_stream(ctx, n)) {
        return n;
    }
    if (pdf_is_dict(ctx, n)) {
        pdf_obj* as = pdf_dict_get(ctx, annot, PDF_NAME(AS));
        if (pdf_is_name(ctx, as)) {
            pdf_obj* state = pdf_dict_get(ctx, n, as);
            if (pdf_is_stream(ctx, state)) {
                return state;
            }
        }
    }
    return nullptr;
}

fz_matrix AnnotAppearanceMatrix(fz_context* ctx, pdf_obj* annot, pdf_obj* ap) {
    fz_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
    return vp_form_placement(rect, pdf_xobject_bbox(ctx, ap), pdf_xobject_matrix(ctx, ap));
}

enum AnnotFlags {
    kAnnotInvisible = 1,
    kAnnotHidden = 2,
    kAnnotPrint = 4,
    kAnnotNoRotate = 16,
    kAnnotNoView = 32,
};

// Ends the clips, masks, groups and tiles that a run which stopped part way
// left open on the device, down to the nesting it started at, so that what
// was drawn before can still be shown (and the device be closed).
static void CloseOpenContainers(fz_context* ctx, fz_device* dev, int base) {
    while (dev->container_len > base) {
        switch (dev->container[dev->container_len - 1].type) {
            case fz_device_container_stack_is_mask:
                fz_end_mask(ctx, dev);
                fz_pop_clip(ctx, dev);
                break;
            case fz_device_container_stack_is_group:
                fz_end_group(ctx, dev);
                break;
            case fz_device_container_stack_is_tile:
                fz_end_tile(ctx, dev);
                break;
            default:
                fz_pop_clip(ctx, dev);
                break;
        }
    }
}

// An annotation that must not turn with the page (NoRotate) is drawn
// upright, turned back about its top left corner, which stays where the
// page's turn puts it.
static fz_matrix AnnotPageTransform(fz_context* ctx, pdf_page* page, pdf_obj* annot, int flags) {
    fz_rect mediabox;
    fz_matrix pageCtm;
    pdf_page_transform(ctx, page, &mediabox, &pageCtm);
    if (!(flags & kAnnotNoRotate)) {
        return pageCtm;
    }
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    if (rotate % 360 == 0) {
        return pageCtm;
    }
    fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    fz_point corner = fz_transform_point_xy(rect.x0, rect.y1, pageCtm);
    pageCtm = fz_concat(pageCtm, fz_translate(-corner.x, -corner.y));
    pageCtm = fz_concat(pageCtm, fz_rotate((float)-rotate));
    return fz_concat(pageCtm, fz_translate(corner.x, corner.y));
}

// ---- guarding a page's run ----
//
// Two things end MuPDF's interpretation of a page part way, losing all it
// would draw after them; the run processor's operators are wrapped to keep
// clear of both.
//
// An inline image MuPDF will not load stops the content stream it stands
// in. The page's content, and each form's, is looked at first; where such an
// image stands, a copy of the content without it is interpreted instead.
// Forms are reached through the form operator, which looks at the form
// before handing it on (forms within forms and within patterns come back
// through it too).
//
// MuPDF's error stack holds 256 nested try blocks, and forms, patterns and
// soft masks that nest (or draw themselves) use it up: the error raised then
// ends the page. Each form takes three; a painting operator (which may run a
// pattern, a soft mask or a Type 3 glyph) or a form that would leave fewer
// than kTryReserve free is skipped instead, so that everything the page
// draws before and after the too deep part is drawn. Forms are then drawn
// some 70 deep. (The stack of the drawing thread is no limit: a form level
// takes a few kilobytes of it.)

namespace {

// The most a painting operator at the deepest level was seen to take (text
// with a font to load, a JPEG image, a shading, a compressed inline image)
// is 12, doubled and some.
constexpr ptrdiff_t kTryReserve = 32;

struct RunGuard {
    pdf_processor* proc;
    // The operators as the run processor had them.
    pdf_processor original;
    size_t limit;
    // MuPDF's interpreter polls the cookie between the operators of a
    // content it reads itself, not of a cut copy or within forms: the
    // painting operators poll it too.
    fz_cookie* cookie;
    // Two bits an object number: the form was looked at; it holds an image
    // to cut. Made when the first form comes.
    unsigned char* forms;
    int formsLen;
    bool warnedDepth;
    RunGuard* next;
};

// The guards of the runs going on in this thread, innermost first.
thread_local RunGuard* tGuards = nullptr;

RunGuard* GuardOf(pdf_processor* proc) {
    for (RunGuard* g = tGuards; g; g = g->next) {
        if (g->proc == proc) {
            return g;
        }
    }
    return nullptr;
}

// Whether an operator would go too deep, said once a run; raises when the
// drawing was aborted.
bool TooDeep(fz_context* ctx, RunGuard* g) {
    if (g->cookie && std::atomic_ref<int>(g->cookie->abort).load(std::memory_order_relaxed)) {
        fz_throw(ctx, FZ_ERROR_ABORT, "drawing aborted");
    }
    ptrdiff_t used = ctx->error.top - ctx->error.stack_base;
    if (used < (ptrdiff_t)nelem(ctx->error.stack) - kTryReserve) {
        return false;
    }
    if (!g->warnedDepth) {
        g->warnedDepth = true;
        fz_warn(ctx, "content nested too deeply: what lies deeper is not drawn");
    }
    return true;
}

// A painting operator that goes to the run processor's own unless it would
// go too deep. A path that is not painted is still ended (and made the clip
// when it was to be one), as the next path must not add to it.
template <typename Op>
struct DepthChecked;
template <typename... Args>
struct DepthChecked<void (*)(fz_context*, pdf_processor*, Args...)> {
    template <auto Member, bool EndsPath>
    static void Run(fz_context* ctx, pdf_processor* proc, Args... args) {
        RunGuard* g = GuardOf(proc);
        if (!g) {
            return;
        }
        if (!TooDeep(ctx, g)) {
            (g->original.*Member)(ctx, proc, args...);
        } else if (EndsPath && g->original.op_n) {
            g->original.op_n(ctx, proc);
        }
    }
};

template <bool EndsPath, auto... Members>
struct Operators {
    static void CheckDepth(pdf_processor* proc) { (Wrap<Members>(proc), ...); }
    static void Restore(pdf_processor* proc, const pdf_processor& original) {
        ((proc->*Members = original.*Members), ...);
    }

  private:
    template <auto Member>
    static void Wrap(pdf_processor* proc) {
        using Op = std::remove_reference_t<decltype(proc->*Member)>;
        if (proc->*Member) {
            proc->*Member = &DepthChecked<Op>::template Run<Member, EndsPath>;
        }
    }
};

// The operators that may draw a pattern, a soft mask or a Type 3 glyph.
using PathPainting = Operators<true,
                               &pdf_processor::op_S,
                               &pdf_processor::op_s,
                               &pdf_processor::op_F,
                               &pdf_processor::op_f,
                               &pdf_processor::op_fstar,
                               &pdf_processor::op_B,
                               &pdf_processor::op_Bstar,
                               &pdf_processor::op_b,
                               &pdf_processor::op_bstar>;
using OtherPainting = Operators<false,
                                &pdf_processor::op_TJ,
                                &pdf_processor::op_Tj,
                                &pdf_processor::op_squote,
                                &pdf_processor::op_dquote,
                                &pdf_processor::op_BI,
                                &pdf_processor::op_sh,
                                &pdf_processor::op_Do_image>;

// The content read and cut; null when nothing is cut or the content cannot
// be read (MuPDF reports that when it meets it). Only an abort raises.
fz_buffer* CutContent(fz_context* ctx,
                      pdf_document* doc,
                      pdf_obj* resources,
                      pdf_obj* contents,
                      bool page,
                      size_t limit,
                      fz_cookie* cookie) {
    fz_buffer* content = nullptr;
    fz_buffer* cut = nullptr;
    fz_stream* stm = nullptr;
    fz_var(content);
    fz_var(cut);
    fz_var(stm);
    auto open = [&] { return page ? pdf_open_contents_stream(ctx, doc, contents) : pdf_open_stream(ctx, contents); };
    fz_try(ctx) {
        // Most contents hold no inline image: they are looked through
        // without being kept whole, however long they decode to.
        bool tooLong = false;
        stm = open();
        content = ReadContentHoldingInlineImages(ctx, stm, cookie, &tooLong);
        if (tooLong) {
            fz_drop_stream(ctx, stm);
            stm = nullptr;
            stm = open();
            content = fz_read_all(ctx, stm, 0);
        }
        if (content) {
            cut = CutUnusableInlineImages(ctx, doc, resources, content, limit);
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, content);
    }
    fz_catch(ctx) {
        // A stopped read stops the run as it would have stopped it.
        fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
        fz_rethrow_if(ctx, FZ_ERROR_ABORT);
        cut = nullptr;
    }
    return cut;
}

constexpr unsigned kFormSeen = 1, kFormCut = 2;

unsigned FormMarks(RunGuard* g, int num) {
    if (!g->forms || num <= 0 || num >= g->formsLen * 4) {
        return 0;
    }
    return (g->forms[num >> 2] >> ((num & 3) * 2)) & 3u;
}

void SetFormMarks(fz_context* ctx, RunGuard* g, pdf_document* doc, int num, unsigned marks) {
    if (!g->forms && doc) {
        fz_try(ctx) {
            int len = pdf_xref_len(ctx, doc) / 4 + 1;
            g->forms = (unsigned char*)fz_calloc(ctx, len, 1);
            g->formsLen = len;
        }
        fz_catch(ctx) {}
    }
    if (g->forms && num > 0 && num < g->formsLen * 4) {
        g->forms[num >> 2] |= (unsigned char)(marks << ((num & 3) * 2));
    }
}

// A form's content without the images to cut, or null when it has none.
fz_buffer* FormCut(fz_context* ctx, RunGuard* g, pdf_obj* form, pdf_obj* pageResources) {
    int num = pdf_to_num(ctx, form);
    unsigned marks = FormMarks(g, num);
    if ((marks & kFormSeen) && !(marks & kFormCut)) {
        return nullptr;
    }
    pdf_document* doc = pdf_get_bound_document(ctx, form);
    pdf_obj* resources = pdf_xobject_resources(ctx, form);
    fz_buffer* cut = CutContent(ctx, doc, resources ? resources : pageResources, form, false, g->limit, g->cookie);
    SetFormMarks(ctx, g, doc, num, kFormSeen | (cut ? kFormCut : 0));
    return cut;
}

// Draws a form from the cut copy of its content: in its matrix, clipped to
// its box, with its own resources. Its transparency group, if it has one,
// is not made: each thing it draws is composited by itself.
void RunCutForm(fz_context* ctx, pdf_processor* proc, pdf_obj* form, pdf_obj* pageResources, fz_buffer* cut) {
    // A form that draws itself is drawn once.
    if (pdf_mark_obj(ctx, form)) {
        return;
    }
    int saved = 0;
    fz_var(saved);
    fz_try(ctx) {
        proc->op_q(ctx, proc);
        saved = 1;
        fz_matrix m = pdf_xobject_matrix(ctx, form);
        proc->op_cm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
        fz_rect box = pdf_xobject_bbox(ctx, form);
        proc->op_re(ctx, proc, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        proc->op_W(ctx, proc);
        proc->op_n(ctx, proc);
        pdf_obj* resources = pdf_xobject_resources(ctx, form);
        pdf_process_glyph(ctx, proc, pdf_get_bound_document(ctx, form), resources ? resources : pageResources, cut);
        saved = 0;
        proc->op_Q(ctx, proc);
    }
    fz_always(ctx) {
        pdf_unmark_obj(ctx, form);
    }
    fz_catch(ctx) {
        if (saved) {
            fz_try(ctx) {
                proc->op_Q(ctx, proc);
            }
            fz_catch(ctx) {}
        }
        fz_rethrow(ctx);
    }
}

void GuardedDoForm(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* pageResources) {
    RunGuard* g = GuardOf(proc);
    if (!g || TooDeep(ctx, g)) {
        return;
    }
    fz_buffer* cut = FormCut(ctx, g, form, pageResources);
    if (!cut) {
        g->original.op_Do_form(ctx, proc, name, form, pageResources);
        return;
    }
    fz_try(ctx) {
        RunCutForm(ctx, proc, form, pageResources, cut);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, cut);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Puts the guard on a run processor; ReleaseGuard takes it off again, and
// must be called on every way out once this was.
void GuardRun(pdf_processor* proc, fz_cookie* cookie, RunGuard* g) {
    memset(g, 0, sizeof(*g));
    g->proc = proc;
    g->original = *proc;
    g->limit = EngineMemoryLimit();
    g->cookie = cookie;
    if (proc->op_Do_form) {
        proc->op_Do_form = GuardedDoForm;
    }
    PathPainting::CheckDepth(proc);
    OtherPainting::CheckDepth(proc);
    g->next = tGuards;
    tGuards = g;
}

void ReleaseGuard(fz_context* ctx, RunGuard* g) {
    for (RunGuard** p = &tGuards; *p; p = &(*p)->next) {
        if (*p == g) {
            *p = g->next;
            break;
        }
    }
    if (g->proc) {
        g->proc->op_Do_form = g->original.op_Do_form;
        PathPainting::Restore(g->proc, g->original);
        OtherPainting::Restore(g->proc, g->original);
    }
    fz_free(ctx, g->forms);
    g->forms = nullptr;
}

// The colour space of the page's transparency group, as MuPDF's page run
// has it: the group's own when it is one to blend in, the output intent
// when the page has no group dictionary.
fz_colorspace* PageGroupColorSpace(fz_context* ctx, pdf_page* page, fz_default_colorspaces* defaults) {
    pdf_obj* group = pdf_page_group(ctx, page);
    if (!group) {
        return fz_keep_colorspace(ctx, fz_default_output_intent(ctx, defaults));
    }
    pdf_obj* cs = pdf_dict_get(ctx, group, PDF_NAME(CS));
    if (!cs) {
        return nullptr;
    }
    fz_colorspace* colorspace = nullptr;
    fz_try(ctx) {
        colorspace = pdf_load_colorspace(ctx, cs);
    }
    fz_catch(ctx) {
        fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
        fz_rethrow_if(ctx, FZ_ERROR_ABORT);
        fz_warn(ctx, "Ignoring Page blending colorspace.");
        return nullptr;
    }
    if (!fz_is_valid_blend_colorspace(ctx, colorspace)) {
        fz_warn(ctx, "Ignoring invalid Page blending colorspace: %s.", colorspace->name);
        fz_drop_colorspace(ctx, colorspace);
        return nullptr;
    }
    return colorspace;
}

}  // namespace

// The page's content as MuPDF's own page run draws it, with the guard
// against inline images it would refuse.
static void RunPageContents(fz_context* ctx,
                            pdf_page* page,
                            fz_device* dev,
                            fz_matrix ctm,
                            const char* usage,
                            fz_cookie* cookie) {
    pdf_document* doc = page->doc;
    bool nocache = (dev->hints & FZ_NO_CACHE) != 0;
    if (nocache) {
        pdf_mark_xref(ctx, doc);
    }
    fz_default_colorspaces* defaults = nullptr;
    fz_colorspace* groupCs = nullptr;
    pdf_processor* proc = nullptr;
    fz_buffer* cut = nullptr;
    RunGuard guard;
    memset(&guard, 0, sizeof(guard));
    fz_var(defaults);
    fz_var(groupCs);
    fz_var(proc);
    fz_var(cut);
    fz_try(ctx) {
        defaults = pdf_load_default_colorspaces(ctx, doc, page);
        if (defaults) {
            fz_set_default_colorspaces(ctx, dev, defaults);
        }
        fz_rect mediabox;
        fz_matrix pageCtm;
        pdf_page_transform(ctx, page, &mediabox, &pageCtm);
        ctm = fz_concat(pageCtm, ctm);
        mediabox = fz_transform_rect(mediabox, ctm);
        pdf_obj* resources = pdf_page_resources(ctx, page);
        pdf_obj* contents = pdf_page_contents(ctx, page);
        cut = CutContent(ctx, doc, resources, contents, true, EngineMemoryLimit(), cookie);
        if (page->transparency) {
            groupCs = PageGroupColorSpace(ctx, page, defaults);
            fz_begin_group(ctx, dev, mediabox, groupCs, 1, 0, 0, 1);
        }
        proc = pdf_new_run_processor(ctx, dev, ctm, usage, nullptr, defaults, cookie);
        GuardRun(proc, cookie, &guard);
        if (cut) {
            pdf_process_glyph(ctx, proc, doc, resources, cut);
        } else {
            pdf_process_contents(ctx, proc, doc, resources, contents, cookie);
        }
        pdf_close_processor(ctx, proc);
        if (page->transparency) {
            fz_end_group(ctx, dev);
        }
    }
    fz_always(ctx) {
        ReleaseGuard(ctx, &guard);
        pdf_drop_processor(ctx, proc);
        fz_drop_buffer(ctx, cut);
        fz_drop_colorspace(ctx, groupCs);
        fz_drop_default_colorspaces(ctx, defaults);
        if (nocache) {
            pdf_clear_xref_to_mark(ctx, doc);
        }
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Whether an annotation that comes without an appearance is drawn as
// MuPDF's own appearance builder makes it: every kind this program does not
// build itself. Producers often leave the drawing of shape and ink comments,
// stamps, carets, redaction marks, choice fields, push buttons and signature
// fields to the viewer, and a reader must see a filled form's values and a
// reviewer's marks. MuPDF builds them from the annotation's own entries (its
// geometry, colours, border, opacity, icon name, a field's value, options
// and MK colours), and its drawing is used as it stands, the same on screen
// and in print. MuPDF keeps what it builds apart from the document (in its
// local cross-reference section), so saving or signing never writes it.
// Link borders, note and attachment icons, text markup, free text, text
// fields, check boxes and radio buttons are this program's own to build (or
// to leave undrawn, as its rules say).
static bool LeftToMuPdf(fz_context* ctx, pdf_document* doc, pdf_obj* annot, pdf_obj* subtype) {
    static pdf_obj* const own[] = {PDF_NAME(Link),      PDF_NAME(Text),      PDF_NAME(FileAttachment),
                                   PDF_NAME(Highlight), PDF_NAME(Underline), PDF_NAME(StrikeOut),
                                   PDF_NAME(Squiggly),  PDF_NAME(FreeText),  PDF_NAME(Popup)};
    for (pdf_obj* kind : own) {
        if (pdf_name_eq(ctx, subtype, kind)) {
            return false;
        }
    }
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Widget))) {
        pdf_obj* type = get_inherited_field_value(ctx, annot, doc, PDF_NAME(FT));
        if (pdf_name_eq(ctx, type, PDF_NAME(Tx))) {
            return false;
        }
        if (pdf_name_eq(ctx, type, PDF_NAME(Btn))) {
            // Of the buttons only push buttons are MuPDF's.
            const int kPushButton = 0x10000;
            return (pdf_to_int(ctx, get_inherited_field_value(ctx, annot, doc, PDF_NAME(Ff))) & kPushButton) != 0;
        }
    }
    return true;
}

// Where the search for MuPDF's annotation objects goes on: MuPDF lists a
// page's widgets apart from its other annotations, each list in the order
// of the page's Annots array.
struct MuPdfAnnotCursor {
    pdf_annot* annot;
    pdf_annot* widget;
};

// MuPDF's annotation object for an entry of the page's Annots array. The
// search starts after the last one found, so a page of many annotations
// left to MuPDF is matched in one pass.
static pdf_annot* MuPdfAnnotOf(fz_context* ctx, pdf_page* page, pdf_obj* entry, bool widget, MuPdfAnnotCursor* cursor) {
    int num = pdf_is_indirect(ctx, entry) ? pdf_to_num(ctx, entry) : 0;
    auto same = [&](pdf_annot* a) {
        pdf_obj* o = pdf_annot_obj(ctx, a);
        return o == entry || (num > 0 && pdf_is_indirect(ctx, o) && pdf_to_num(ctx, o) == num);
    };
    pdf_annot** at = widget ? &cursor->widget : &cursor->annot;
    pdf_annot* first = widget ? pdf_first_widget(ctx, page) : pdf_first_annot(ctx, page);
    pdf_annot* start = *at ? *at : first;
    for (pdf_annot* a = start; a; a = pdf_next_annot(ctx, a)) {
        if (same(a)) {
            *at = pdf_next_annot(ctx, a);
            return a;
        }
    }
    for (pdf_annot* a = first; a && a != start; a = pdf_next_annot(ctx, a)) {
        if (same(a)) {
            *at = pdf_next_annot(ctx, a);
            return a;
        }
    }
    return nullptr;
}

// Draws an appearance stream of the annotation dictionary `annot` (page
// space to device: pageCtm), as the page's content is drawn: with the
// page's default colour spaces, which the appearance's own resources (a
// named colour space, say) build on, and the run's guard.
static void RunAppearance(fz_context* ctx,
                          pdf_page* page,
                          pdf_obj* annot,
                          pdf_obj* ap,
                          fz_device* dev,
                          fz_matrix pageCtm,
                          const char* usage,
                          fz_cookie* cookie) {
    fz_matrix m = AnnotAppearanceMatrix(ctx, annot, ap);
    fz_default_colorspaces* defaults = nullptr;
    pdf_processor* proc = nullptr;
    RunGuard guard;
    memset(&guard, 0, sizeof(guard));
    fz_var(defaults);
    fz_var(proc);
    fz_try(ctx) {
        defaults = pdf_load_default_colorspaces(ctx, page->doc, page);
        if (defaults) {
            fz_set_default_colorspaces(ctx, dev, defaults);
        }
        proc = pdf_new_run_processor(ctx, dev, pageCtm, usage, nullptr, defaults, cookie);
        GuardRun(proc, cookie, &guard);
        proc->op_q(ctx, proc);
        proc->op_cm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
        proc->op_Do_form(ctx, proc, nullptr, ap, pdf_page_resources(ctx, page));
        proc->op_Q(ctx, proc);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        ReleaseGuard(ctx, &guard);
        pdf_drop_processor(ctx, proc);
        fz_drop_default_colorspaces(ctx, defaults);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Draws the appearance MuPDF built for one of its annotation objects. What
// MuPDF built lives in its local cross-reference section, which is only
// read while it is pushed: the appearance, its resources and the
// annotation's dictionary as MuPDF completed it (a stamp's or a field's
// rectangle may have been fitted to what it shows) are all read from there.
static void RunMuPdfAppearance(fz_context* ctx,
                               pdf_page* page,
                               pdf_annot* annot,
                               fz_device* dev,
                               fz_matrix pageCtm,
                               const char* usage,
                               fz_cookie* cookie) {
    pdf_annot_push_local_xref(ctx, annot);
    fz_try(ctx) {
        if (pdf_obj* ap = pdf_annot_ap(ctx, annot)) {
            RunAppearance(ctx, page, pdf_annot_obj(ctx, annot), ap, dev, pageCtm, usage, cookie);
        }
    }
    fz_always(ctx) {
        pdf_annot_pop_local_xref(ctx, annot);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

static void RunAnnotation(fz_context* ctx,
                          pdf_page* page,
                          pdf_obj* annot,
                          fz_device* dev,
                          fz_matrix ctm,
                          const char* usage,
                          fz_cookie* cookie,
                          MuPdfAnnotCursor* cursor) {
    if (!pdf_is_dict(ctx, annot)) {
        return;
    }
    pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) {
        return;
    }
    bool viewing = strcmp(usage, "View") == 0;
    // Link borders and icons are screen aids, never printed or exported.
    if (!viewing && pdf_name_eq(ctx, subtype, PDF_NAME(Link))) {
        return;
    }
    int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
    if (flags & (kAnnotInvisible | kAnnotHidden)) {
        return;
    }
    if (strcmp(usage, "Print") == 0 && !(flags & kAnnotPrint)) {
        return;
    }
    if (viewing && (flags & kAnnotNoView)) {
        return;
    }
    if (pdf_is_ocg_hidden(ctx, page->doc, nullptr, usage, pdf_dict_get(ctx, annot, PDF_NAME(OC)))) {
        return;
    }
    fz_matrix pageCtm = fz_concat(AnnotPageTransform(ctx, page, annot, flags), ctm);
    // The appearance builder goes first: text fields of a form that asks
    // for rebuilt appearances (NeedAppearances) show their value, not the
    // stale appearance the file carries, and annotations without an
    // appearance (link borders, note and attachment icons, markup, free
    // text, text fields) get one. It runs straight into the device and
    // never adds to the document. What it leaves alone draws from the file.
    if (vp_run_synthesized_appearance(ctx, page, annot, dev, pageCtm, usage, cookie)) {
        return;
    }
    if (pdf_obj* ap = FileAppearanceOf(ctx, annot)) {
        RunAppearance(ctx, page, annot, ap, dev, pageCtm, usage, cookie);
        return;
    }
    // Without any normal appearance in the file, the kinds this program
    // does not build are drawn as MuPDF builds them.
    if (!pdf_dict_getp(ctx, annot, "AP/N") && LeftToMuPdf(ctx, page->doc, annot, subtype)) {
        bool widget = pdf_name_eq(ctx, subtype, PDF_NAME(Widget));
        if (pdf_annot* built = MuPdfAnnotOf(ctx, page, annot, widget, cursor)) {
            RunMuPdfAppearance(ctx, page, built, dev, pageCtm, usage, cookie);
        }
    }
}

static void RunPdfPageOn(fz_context* ctx,
                         pdf_page* page,
                         fz_device* dev,
                         fz_matrix ctm,
                         const char* usage,
                         fz_cookie* cookie);

static void RunPdfPageWith(fz_context* ctx,
                           pdf_page* page,
                           fz_device* dev,
                           fz_matrix ctm,
                           const char* usage,
                           fz_cookie* cookie,
                           pdf_vertical_glyph_cache* vertical);

void RunPdfPage(fz_context* ctx,
                pdf_page* page,
                fz_device* dev,
                fz_matrix ctm,
                const char* usage,
                fz_cookie* cookie,
                pdf_vertical_glyph_cache* vertical) {
    // Reads of the file stop with the run: an abort then ends the page
    // even inside a single long read.
    fz_cookie* outer = StopReadsWith(cookie);
    fz_try(ctx) {
        RunPdfPageWith(ctx, page, dev, ctm, usage, cookie, vertical);
    }
    fz_always(ctx) {
        StopReadsWith(outer);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

static void RunPdfPageWith(fz_context* ctx,
                           pdf_page* page,
                           fz_device* dev,
                           fz_matrix ctm,
                           const char* usage,
                           fz_cookie* cookie,
                           pdf_vertical_glyph_cache* vertical) {
    if (!vertical) {
        RunPdfPageOn(ctx, page, dev, ctm, usage, cookie);
        return;
    }
    fz_device* front = pdf_new_vertical_glyph_device(ctx, dev, vertical);
    fz_try(ctx) {
        RunPdfPageOn(ctx, page, front, ctm, usage, cookie);
        fz_close_device(ctx, front);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, front);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// One broken appearance does not hide the others, but an abort or running
// out of memory ends the page.
static void RunAnnotationOrWarn(fz_context* ctx,
                                pdf_page* page,
                                pdf_obj* annots,
                                int i,
                                fz_device* dev,
                                fz_matrix ctm,
                                const char* usage,
                                fz_cookie* cookie,
                                int base,
                                MuPdfAnnotCursor* cursor) {
    fz_try(ctx) {
        RunAnnotation(ctx, page, pdf_array_get(ctx, annots, i), dev, ctm, usage, cookie, cursor);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_ABORT || fz_caught(ctx) == FZ_ERROR_MEMORY) {
            fz_rethrow(ctx);
        }
        fz_warn(ctx, "cannot draw annotation %d: %s", i, fz_caught_message(ctx));
        CloseOpenContainers(ctx, dev, base);
    }
}

static void RunPdfPageOn(fz_context* ctx,
                         pdf_page* page,
                         fz_device* dev,
                         fz_matrix ctm,
                         const char* usage,
                         fz_cookie* cookie) {
    // A content stream that fails part way (an inline image whose data
    // MuPDF cannot read, forms or patterns nested past the limit, memory
    // refused) keeps what it drew before: the page shows that much, with the
    // error reported, rather than nothing. Only an abort ends the page.
    int base = dev->container_len;
    fz_try(ctx) {
        RunPageContents(ctx, page, dev, ctm, usage, cookie);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_ABORT) {
            fz_rethrow(ctx);
        }
        fz_warn(ctx, "page content drawn only in part: %s", fz_caught_message(ctx));
        if (cookie) {
            cookie->errors++;
        }
        CloseOpenContainers(ctx, dev, base);
    }
    // The annotations of the file, not MuPDF's annotation objects (which
    // carry appearances MuPDF made up).
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    MuPdfAnnotCursor cursor = {nullptr, nullptr};
    for (int i = 0; i < n; i++) {
        if (cookie && cookie->abort) {
            break;
        }
        RunAnnotationOrWarn(ctx, page, annots, i, dev, ctm, usage, cookie, base, &cursor);
    }
}

void RunPdfPageContentsAlone(fz_context* ctx, pdf_page* page, fz_device* dev, const char* usage) {
    RunPageContents(ctx, page, dev, fz_identity, usage, nullptr);
}

void RunPdfAnnotationAlone(fz_context* ctx, pdf_page* page, pdf_obj* annot, fz_device* dev, const char* usage) {
    MuPdfAnnotCursor cursor = {nullptr, nullptr};
    RunAnnotation(ctx, page, annot, dev, fz_identity, usage, nullptr, &cursor);
}

// ---- inspection device ----

namespace {

struct InspectionDevice {
    fz_device super;
    InspectionState* state;
};

struct PathCounts {
    int commands;
    int coords;
};

void CountMove(fz_context*, void* arg, float, float) {
    auto* c = (PathCounts*)arg;
    c->commands++;
    c->coords += 2;
}
void CountCurve(fz_context*, void* arg, float, float, float, float, float, float) {
    auto* c = (PathCounts*)arg;
    c->commands++;
    c->coords += 6;
}
void CountClose(fz_context*, void* arg) {
    ((PathCounts*)arg)->commands++;
}
void CountQuad(fz_context*, void* arg, float, float, float, float) {
    auto* c = (PathCounts*)arg;
    c->commands++;
    c->coords += 4;
}

const fz_path_walker kCountWalker = {
    CountMove, CountMove, CountCurve, CountClose, CountQuad, CountQuad, CountQuad, CountQuad,
};

PathCounts CountPath(fz_context* ctx, const fz_path* path) {
    PathCounts c = {0, 0};
    fz_walk_path(ctx, path, &kCountWalker, &c);
    return c;
}

InspectionState* StateOf(fz_device* dev) {
    return ((InspectionDevice*)dev)->state;
}

// Saturating: a hostile page must not wrap the estimate around.
void AddSize(InspectionState* s, int64_t n) {
    int64_t v = (int64_t)s->sizeEstimate + n;
    s->sizeEstimate = v > INT32_MAX ? INT32_MAX : (int)v;
}

void AddPath(fz_context* ctx, fz_device* dev, const fz_path* path, bool clip) {
    InspectionState* s = StateOf(dev);
    PathCounts c = CountPath(ctx, path);
    if (clip) {
        s->clipPathCount += c.commands + c.coords;
    } else {
        s->pathCount += c.commands + c.coords;
    }
    AddSize(s, c.commands + 4 * (int64_t)c.coords + 44);
}

void InsFillPath(fz_context* ctx,
                 fz_device* dev,
                 const fz_path* path,
                 int,
                 fz_matrix,
                 fz_colorspace*,
                 const float*,
                 float,
                 fz_color_params) {
    AddPath(ctx, dev, path, false);
}
void InsStrokePath(fz_context* ctx,
                   fz_device* dev,
                   const fz_path* path,
                   const fz_stroke_state*,
                   fz_matrix,
                   fz_colorspace*,
                   const float*,
                   float,
                   fz_color_params) {
    AddPath(ctx, dev, path, false);
}
void InsClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix, fz_rect) {
    AddPath(ctx, dev, path, true);
}
void InsClipStrokePath(fz_context* ctx,
                       fz_device* dev,
                       const fz_path* path,
                       const fz_stroke_state*,
                       fz_matrix,
                       fz_rect) {
    AddPath(ctx, dev, path, true);
}

void NoteText(fz_device* dev, const fz_text* text) {
    fz_font* font = text && text->head ? text->head->font : nullptr;
    StateOf(dev)->hasType3Text = font && font->t3procs;
}
void InsFillText(fz_context*,
                 fz_device* dev,
                 const fz_text* text,
                 fz_matrix,
                 fz_colorspace*,
                 const float*,
                 float,
                 fz_color_params) {
    NoteText(dev, text);
}
void InsStrokeText(fz_context*,
                   fz_device* dev,
                   const fz_text* text,
                   const fz_stroke_state*,
                   fz_matrix,
                   fz_colorspace*,
                   const float*,
                   float,
                   fz_color_params) {
    NoteText(dev, text);
}
void InsClipText(fz_context*, fz_device* dev, const fz_text* text, fz_matrix, fz_rect) {
    NoteText(dev, text);
}
void InsClipStrokeText(fz_context*, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix, fz_rect) {
    NoteText(dev, text);
}

void InsFillShade(fz_context*, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params) {
    AddSize(StateOf(dev), 9412);
}

void AddImageSize(fz_context* ctx, fz_device* dev, fz_image* image) {
    int n = image->colorspace ? fz_colorspace_n(ctx, image->colorspace) + 1 : 1;
    AddSize(StateOf(dev), (int64_t)n * image->w * image->h + 204);
}
void InsFillImageMask(fz_context* ctx,
                      fz_device* dev,
                      fz_image* image,
                      fz_matrix,
                      fz_colorspace*,
                      const float*,
                      float,
                      fz_color_params) {
    AddImageSize(ctx, dev, image);
}
void InsClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_rect) {
    AddImageSize(ctx, dev, image);
}
void InsFillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
    AddImageSize(ctx, dev, image);
    if (image->w < 16 || image->h < 16) {
        return;
    }
    fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
    if (r.x1 == r.x0 || r.y1 == r.y0) {
        return;
    }
    InspectionState* s = StateOf(dev);
    if (s->imageCount == s->imageCap) {
        int cap = s->imageCap ? s->imageCap * 2 : 8;
        s->images = (ImageOnPage*)fz_realloc(ctx, s->images, cap * sizeof(ImageOnPage));
        s->imageCap = cap;
    }
    s->images[s->imageCount].image = fz_keep_image(ctx, image);
    s->images[s->imageCount].rect = r;
    s->imageCount++;
}

void InsDrop(fz_context*, fz_device* dev) {
    InspectionState* s = StateOf(dev);
    for (int i = 0, j = s->imageCount - 1; i < j; i++, j--) {
        ImageOnPage t = s->images[i];
        s->images[i] = s->images[j];
        s->images[j] = t;
    }
}

}  // namespace

fz_device* NewInspectionDevice(fz_context* ctx, InspectionState* state) {
    InspectionDevice* dev = fz_new_derived_device(ctx, InspectionDevice);
    dev->state = state;
    dev->super.fill_path = InsFillPath;
    dev->super.stroke_path = InsStrokePath;
    dev->super.clip_path = InsClipPath;
    dev->super.clip_stroke_path = InsClipStrokePath;
    dev->super.fill_text = InsFillText;
    dev->super.stroke_text = InsStrokeText;
    dev->super.clip_text = InsClipText;
    dev->super.clip_stroke_text = InsClipStrokeText;
    dev->super.fill_shade = InsFillShade;
    dev->super.fill_image = InsFillImage;
    dev->super.fill_image_mask = InsFillImageMask;
    dev->super.clip_image_mask = InsClipImageMask;
    dev->super.drop_device = InsDrop;
    return &dev->super;
}

void FreeInspectionState(fz_context* ctx, InspectionState* state) {
    for (int i = 0; i < state->imageCount; i++) {
        fz_drop_image(ctx, state->images[i].image);
    }
    fz_free(ctx, state->images);
    memset(state, 0, sizeof(*state));
}

// ---- the run cache ----

// A text object keeps the room MuPDF gave it to grow (36 glyphs at a time,
// and half again through the pool's realloc). A typeset page that places
// its glyphs one or two per text object (justified by stretching, kashida)
// holds thousands of them, each with room for 36 glyphs it never gets: a
// recorded page of that kind took 4 MB, and the cache holds eight. What the
// recording keeps is therefore cut to the glyphs it has, as it is handed to
// the list device. The interpreter has let go of the object by then (it
// flushes and drops it), and a span whose room equals its length is as
// MuPDF makes it after growing, so the text is the same to every reader.
namespace {

void CompactText(fz_context* ctx, const fz_text* text) {
    for (fz_text_span* span = text ? text->head : nullptr; span; span = span->next) {
        if (span->len <= 0 || span->cap <= span->len) {
            continue;
        }
        // A new block rather than realloc: the old one goes back whole, for
        // the next text object's room, instead of leaving a hole.
        auto* items = (fz_text_item*)fz_malloc_no_throw(ctx, span->len * sizeof(fz_text_item));
        if (!items) {
            return;  // kept as it is: it still draws the same
        }
        memcpy(items, span->items, span->len * sizeof(fz_text_item));
        fz_free(ctx, span->items);
        span->items = items;
        span->cap = span->len;
    }
}

// The list device's own text entries, called after the compaction. They
// are the same functions for every list device.
struct ListTextEntries {
    decltype(fz_device::fill_text) fill;
    decltype(fz_device::stroke_text) stroke;
    decltype(fz_device::clip_text) clip;
    decltype(fz_device::clip_stroke_text) clipStroke;
    decltype(fz_device::ignore_text) ignore;
};
ListTextEntries gListText;

void CompactFillText(fz_context* ctx,
                     fz_device* dev,
                     const fz_text* text,
                     fz_matrix ctm,
                     fz_colorspace* cs,
                     const float* color,
                     float alpha,
                     fz_color_params cp) {
    CompactText(ctx, text);
    gListText.fill(ctx, dev, text, ctm, cs, color, alpha, cp);
}

void CompactStrokeText(fz_context* ctx,
                       fz_device* dev,
                       const fz_text* text,
                       const fz_stroke_state* stroke,
                       fz_matrix ctm,
                       fz_colorspace* cs,
                       const float* color,
                       float alpha,
                       fz_color_params cp) {
    CompactText(ctx, text);
    gListText.stroke(ctx, dev, text, stroke, ctm, cs, color, alpha, cp);
}

void CompactClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    CompactText(ctx, text);
    gListText.clip(ctx, dev, text, ctm, scissor);
}

void CompactClipStrokeText(fz_context* ctx,
                           fz_device* dev,
                           const fz_text* text,
                           const fz_stroke_state* stroke,
                           fz_matrix ctm,
                           fz_rect scissor) {
    CompactText(ctx, text);
    gListText.clipStroke(ctx, dev, text, stroke, ctm, scissor);
}

void CompactIgnoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    CompactText(ctx, text);
    gListText.ignore(ctx, dev, text, ctm);
}

// A list device that keeps its text compact. Raises.
fz_device* NewCompactListDevice(fz_context* ctx, fz_display_list* list) {
    static std::once_flag once;
    fz_device* dev = fz_new_list_device(ctx, list);
    std::call_once(once, [dev] {
        gListText = {dev->fill_text, dev->stroke_text, dev->clip_text, dev->clip_stroke_text, dev->ignore_text};
    });
    if (gListText.fill && gListText.stroke && gListText.clip && gListText.clipStroke && gListText.ignore &&
        dev->fill_text == gListText.fill && dev->stroke_text == gListText.stroke && dev->clip_text == gListText.clip &&
        dev->clip_stroke_text == gListText.clipStroke && dev->ignore_text == gListText.ignore) {
        dev->fill_text = CompactFillText;
        dev->stroke_text = CompactStrokeText;
        dev->clip_text = CompactClipText;
        dev->clip_stroke_text = CompactClipStrokeText;
        dev->ignore_text = CompactIgnoreText;
    }
    return dev;
}

}  // namespace

static PageListRecord* CreatePageRun(PdfEngineImpl* engine, fz_context* ctx, pdf_page* page, fz_display_list* list) {
    InspectionState state;
    memset(&state, 0, sizeof(state));
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        dev = NewInspectionDevice(ctx, &state);
        fz_run_display_list(ctx, list, dev, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {}

    int pageNo = engine->GetPageNo(page);
    if (pageNo > 0 && !engine->imageRects[pageNo - 1] && state.imageCount > 0) {
        fz_rect* rects = (fz_rect*)calloc(state.imageCount + 1, sizeof(fz_rect));
        if (rects) {
            for (int i = 0; i < state.imageCount; i++) {
                rects[i] = state.images[i].rect;
            }
            engine->imageRects[pageNo - 1] = rects;
        }
    }
    PageListRecord* run =
        new PageListRecord{page, list, state.sizeEstimate, state.hasType3Text, state.pathCount, state.clipPathCount, 1};
    FreeInspectionState(ctx, &state);
    return run;
}

// Drops the cache's reference to the run at index i and removes it.
static void DropCachedRun(PdfEngineImpl* engine, size_t i) {
    PageListRecord* run = engine->runCache.At(i);
    engine->runCache.RemoveAt(i);
    if (--run->refs == 0) {
        std::lock_guard<ContextLock> guard(engine->contextLock);
        fz_drop_display_list(engine->Ctx(), run->list);
        delete run;
    }
}

PageListRecord* PdfEngineImpl::AcquirePageList(pdf_page* page, bool tryOnly, FitzAbortCookie* cookie) {
    fz_context* ctx = Ctx();
    if (!ctx || !page) {
        return nullptr;
    }
    std::lock_guard<ContextLock> pageGuard(pageLock);
    PageListRecord* result = nullptr;
    for (size_t i = 0; i < runCache.Len(); i++) {
        if (runCache.At(i)->page == page) {
            result = runCache.At(i);
            if (i > 0) {
                runCache.RemoveAt(i);
                runCache.InsertAt(result, 0);
            }
            break;
        }
    }
    if (!result && !tryOnly) {
        int64_t total = 0;
        for (size_t i = 0; i < runCache.Len();) {
            int64_t size = runCache.At(i)->sizeEstimate;
            if (i < 2 || total + size < kRunCacheBudget) {
                total += size;
                i++;
            } else {
                DropCachedRun(this, i);
            }
        }
        if (runCache.Len() >= (size_t)kMaxCachedRuns) {
            DropCachedRun(this, runCache.Len() - 1);
        }

        std::lock_guard<ContextLock> ctxGuard(contextLock);
        BeginDrawing(cookie);
        fz_display_list* list = nullptr;
        fz_device* dev = nullptr;
        fz_var(list);
        fz_var(dev);
        fz_try(ctx) {
            PrepareForRun(ctx, page);
            list = fz_new_display_list(ctx, pdf_bound_page(ctx, page));
            dev = NewCompactListDevice(ctx, list);
            RunPdfPage(ctx, page, dev, fz_identity, "View", cookie ? cookie->Get() : nullptr, verticalGlyphs);
            fz_close_device(ctx, dev);
        }
        fz_always(ctx) {
            fz_drop_device(ctx, dev);
        }
        fz_catch(ctx) {
            fz_drop_display_list(ctx, list);
            list = nullptr;
        }
        EndDrawing(cookie);
        // A recording cut short is not the page.
        if (list && cookie && cookie->Aborted()) {
            fz_drop_display_list(ctx, list);
            list = nullptr;
        }
        if (list) {
            result = CreatePageRun(this, ctx, page, list);
            runCache.InsertAt(result, 0);
        }
    }
    if (result) {
        result->refs++;
    }
    return result;
}

void PdfEngineImpl::ReleasePageList(PageListRecord* run) {
    if (!run) {
        return;
    }
    std::lock_guard<ContextLock> pageGuard(pageLock);
    if (--run->refs > 0) {
        return;
    }
    int i = runCache.Find(run);
    if (i >= 0) {
        runCache.RemoveAt(i);
    }
    std::lock_guard<ContextLock> ctxGuard(contextLock);
    fz_drop_display_list(Ctx(), run->list);
    delete run;
}

void PdfEngineImpl::ReleasePageDrawing(int pageNo) {
    pdf_page* page = LoadPdfPage(pageNo, true, false);
    if (!page) {
        return;
    }
    std::lock_guard<ContextLock> pageGuard(pageLock);
    for (size_t i = 0; i < runCache.Len(); i++) {
        if (runCache.At(i)->page == page) {
            DropCachedRun(this, i);
            return;
        }
    }
}

// ---- user marks ----

// Draws the marks; raises MuPDF errors.
static void DrawUserAnnotations(fz_context* ctx,
                                fz_device* dev,
                                fz_matrix ctm,
                                const fz_rect* clip,
                                const UserAnnotation* annots,
                                size_t count,
                                fz_cookie* cookie) {
    fz_colorspace* rgb = fz_device_rgb(ctx);
    for (size_t i = 0; i < count; i++) {
        if (cookie && cookie->abort) {
            break;
        }
        const UserAnnotation& a = annots[i];
        float x = (float)a.rect.x, y = (float)a.rect.y, dx = (float)a.rect.dx, dy = (float)a.rect.dy;
        fz_rect r = fz_transform_rect(fz_make_rect(x, y, x + dx, y + dy), ctm);
        if (clip && fz_is_empty_rect(fz_intersect_rect(r, *clip))) {
            continue;
        }
        float color[3] = {a.color.r / 255.0f, a.color.g / 255.0f, a.color.b / 255.0f};
        fz_path* path = nullptr;
        fz_stroke_state* stroke = nullptr;
        fz_var(path);
        fz_var(stroke);
        fz_try(ctx) {
            path = fz_new_path(ctx);
            switch (a.type) {
                case UserAnnotationType::Highlight:
                    fz_moveto(ctx, path, x, y);
                    fz_lineto(ctx, path, x + dx, y);
                    fz_lineto(ctx, path, x + dx, y + dy);
                    fz_lineto(ctx, path, x, y + dy);
                    fz_closepath(ctx, path);
                    fz_begin_group(ctx, dev, r, nullptr, 0, 0, FZ_BLEND_MULTIPLY, 1.0f);
                    fz_fill_path(ctx, dev, path, 0, ctm, rgb, color, a.color.a / 255.0f, fz_default_color_params);
                    fz_end_group(ctx, dev);
                    break;
                case UserAnnotationType::Underline:
                    fz_moveto(ctx, path, x, y + dy - 0.25f);
                    fz_lineto(ctx, path, x + dx, y + dy - 0.25f);
                    stroke = fz_new_stroke_state(ctx);
                    fz_stroke_path(ctx, dev, path, stroke, ctm, rgb, color, 1.0f, fz_default_color_params);
                    break;
                case UserAnnotationType::StrikeOut:
                    fz_moveto(ctx, path, x, y + dy * 0.5f);
                    fz_lineto(ctx, path, x + dx, y + dy * 0.5f);
                    stroke = fz_new_stroke_state(ctx);
                    fz_stroke_path(ctx, dev, path, stroke, ctm, rgb, color, 1.0f, fz_default_color_params);
                    break;
                case UserAnnotationType::Squiggly:
                    fz_moveto(ctx, path, x + 1, y + dy);
                    fz_lineto(ctx, path, x + dx, y + dy);
                    fz_moveto(ctx, path, x, y + dy - 0.5f);
                    fz_lineto(ctx, path, x + dx, y + dy - 0.5f);
                    stroke = fz_new_stroke_state_with_dash_len(ctx, 2);
                    stroke->linewidth = 0.5f;
                    stroke->dash_len = 2;
                    stroke->dash_list[0] = 1;
                    stroke->dash_list[1] = 1;
                    fz_stroke_path(ctx, dev, path, stroke, ctm, rgb, color, 1.0f, fz_default_color_params);
                    break;
                default:
                    break;
            }
        }
        fz_always(ctx) {
            fz_drop_stroke_state(ctx, stroke);
            fz_drop_path(ctx, path);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    }
}

// Draws one seal preview: a dashed grey frame just outside its rectangle
// and the seal image at its natural size, centred in the rectangle and
// turned by the placement's rotation, multiplied onto the page. Works on
// the caller's copy of the placement. Raises MuPDF errors.
static void DrawSealPreview(fz_context* ctx, fz_device* dev, fz_matrix ctm, const fz_rect* clip, SigPos* seal) {
    CalculateSigPosRect(seal);
    float x = fz_min(seal->x0, seal->x1), y = fz_min(seal->y0, seal->y1);
    float dx = fz_abs(seal->x1 - seal->x0), dy = fz_abs(seal->y1 - seal->y0);
    fz_rect r = fz_transform_rect(fz_make_rect(x, y, x + dx, y + dy), ctm);
    if (clip && fz_is_empty_rect(fz_intersect_rect(r, *clip))) {
        return;
    }
    float w, h;
    SigPosImageSize(seal->image, &w, &h);
    fz_path* path = nullptr;
    fz_stroke_state* stroke = nullptr;
    fz_var(path);
    fz_var(stroke);
    fz_try(ctx) {
        path = fz_new_path(ctx);
        fz_moveto(ctx, path, x - 1, y - 1);
        fz_lineto(ctx, path, x + dx + 1, y - 1);
        fz_lineto(ctx, path, x + dx + 1, y + dy + 1);
        fz_lineto(ctx, path, x - 1, y + dy + 1);
        fz_closepath(ctx, path);
        stroke = fz_new_stroke_state_with_dash_len(ctx, 2);
        stroke->linewidth = 1.0f;
        stroke->dash_len = 2;
        stroke->dash_list[0] = 3;
        stroke->dash_list[1] = 2;
        const float grey[3] = {50 / 255.0f, 50 / 255.0f, 50 / 255.0f};
        fz_stroke_path(ctx, dev, path, stroke, ctm, fz_device_rgb(ctx), grey, 1.0f, fz_default_color_params);

        fz_begin_group(ctx, dev, r, nullptr, 0, 0, FZ_BLEND_MULTIPLY, 1.0f);
        fz_matrix m = fz_scale(w, h);
        m = fz_concat(m, fz_translate(-w / 2, -h / 2));
        m = fz_concat(m, fz_rotate((float)seal->rotation));
        m = fz_concat(m, fz_translate(dx / 2, dy / 2));
        m = fz_concat(m, fz_translate(x, y));
        m = fz_concat(m, ctm);
        fz_fill_image(ctx, dev, seal->image, m, 1.0f, fz_default_color_params);
        fz_end_group(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_stroke_state(ctx, stroke);
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// The previews of the page's placements, from copies taken before the
// drawing (CopySealPreviews), in list order. Each is copied again so that
// the rectangle computed for drawing stays with the drawing. Raises MuPDF
// errors.
static void DrawSealPreviews(fz_context* ctx,
                             fz_device* dev,
                             fz_matrix ctm,
                             const fz_rect* clip,
                             const GrowArray<SigPos>* seals,
                             fz_cookie* cookie) {
    if (!seals || (cookie && cookie->abort)) {
        return;
    }
    for (size_t i = 0; i < seals->Len(); i++) {
        SigPos copy = seals->At(i);
        DrawSealPreview(ctx, dev, ctm, clip, &copy);
    }
}

// The page's placements that have an image, copied under previewLock
// (through which the signing workflow's changes to the list reach the
// engine), each with a reference to its image: the drawing then needs no
// lock while the workflow may move or remove a placement.
static void CopySealPreviews(fz_context* ctx,
                             std::mutex& previewLock,
                             GrowArray<SigPos*>* previews,
                             int pageNo,
                             GrowArray<SigPos>* out) {
    std::lock_guard<std::mutex> guard(previewLock);
    if (!previews) {
        return;
    }
    for (size_t i = 0; i < previews->Len(); i++) {
        SigPos* seal = previews->At(i);
        if (!seal || seal->page_no != pageNo || !seal->image) {
            continue;
        }
        SigPos copy = *seal;
        copy.image = fz_keep_image(ctx, seal->image);
        copy.image_buffer = nullptr;
        out->Append(copy);
    }
}

static void DropSealCopies(fz_context* ctx, GrowArray<SigPos>* seals) {
    for (size_t i = 0; i < seals->Len(); i++) {
        fz_drop_image(ctx, seals->At(i).image);
    }
    seals->Reset();
}

// Highlights multiply with the page below them. MuPDF's own devices blend
// a group against the page as it is, so for them the page needs no group of
// its own (and one would change the rounding of every pixel of the page).
// The GDI+ drawing device composites groups onto an isolated page layer and
// will answer true here once it exists.
static bool DeviceNeedsPageGroup(fz_device* dev) {
    (void)dev;
    return false;
}

static bool HasHighlight(const GrowArray<UserAnnotation>& annots) {
    for (size_t i = 0; i < annots.Len(); i++) {
        if (annots.At(i).type == UserAnnotationType::Highlight) {
            return true;
        }
    }
    return false;
}

static const char* UsageOf(RenderPurpose target) {
    switch (target) {
        case RenderPurpose::Print:
            return "Print";
        case RenderPurpose::Export:
            return "Export";
        default:
            return "View";
    }
}

namespace {

struct PlayArgs {
    PageListRecord* run;
    pdf_page* page;
    fz_device* dev;
    // Page space to device; MuPDF's layout of the page is mapped onto the
    // engine's first.
    fz_matrix ctm;
    const fz_rect* clip;
    fz_cookie* cookie;
    const char* usage;
    bool group;
    fz_rect groupRect;
    const UserAnnotation* marks;
    size_t markCount;
    const GrowArray<SigPos>* seals;
    pdf_vertical_glyph_cache* vertical;
    // MuPDF's layout of the page onto the engine's, when read already.
    bool haveSpace;
    fz_matrix space;
};

bool PlayLocked(fz_context* ctx, const PlayArgs* p) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        if (p->group) {
            fz_begin_group(ctx, p->dev, p->groupRect, nullptr, 1, 0, FZ_BLEND_NORMAL, 1.0f);
        }
        fz_matrix runCtm = fz_concat(p->haveSpace ? p->space : EngineFromMuPdfSpace(ctx, p->page), p->ctm);
        int base = p->dev->container_len;
        if (p->run) {
            fz_run_display_list(ctx, p->run->list, p->dev, runCtm, p->clip ? *p->clip : fz_infinite_rect, p->cookie);
        } else {
            RunPdfPage(ctx, p->page, p->dev, runCtm, p->usage, p->cookie, p->vertical);
        }
        // A recording of a page that stopped part way may leave containers
        // open (MuPDF's error stack ran out while they were being ended).
        CloseOpenContainers(ctx, p->dev, base);
        if (p->group) {
            fz_end_group(ctx, p->dev);
        }
        DrawUserAnnotations(ctx, p->dev, p->ctm, p->clip, p->marks, p->markCount, p->cookie);
        if (p->run) {
            DrawSealPreviews(ctx, p->dev, p->ctm, p->clip, p->seals, p->cookie);
        }
        fz_close_device(ctx, p->dev);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok != 0;
}

}  // namespace

bool PdfEngineImpl::PlayPage(pdf_page* page,
                             fz_device* dev,
                             fz_matrix ctm,
                             RenderPurpose target,
                             const fz_rect* clip,
                             bool cacheRun,
                             FitzAbortCookie* cookie) {
    fz_context* ctx = Ctx();
    if (!ctx) {
        return false;
    }
    if (!page) {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_drop_device(ctx, dev);
        return false;
    }
    bool ok = true;
    int pageNo = GetPageNo(page);
    fz_cookie* fzCookie = cookie ? cookie->Get() : nullptr;
    PageListRecord* run = target == RenderPurpose::View ? AcquirePageList(page, !cacheRun, cookie) : nullptr;
    if (cookie && cookie->Aborted()) {
        ReleasePageList(run);
        std::lock_guard<ContextLock> guard(contextLock);
        fz_drop_device(ctx, dev);
        return false;
    }

    GrowArray<UserAnnotation> marks;
    {
        std::lock_guard<ContextLock> pageGuard(pageLock);
        for (size_t i = 0; i < userAnnots.Len(); i++) {
            const UserAnnotation& a = userAnnots.At(i);
            if (a.pageNo == pageNo && a.type >= UserAnnotationType::Highlight &&
                a.type <= UserAnnotationType::Squiggly) {
                marks.Append(a);
            }
        }
    }
    const UserAnnotation* markList = marks.Len() ? &marks.At(0) : nullptr;
    size_t markCount = marks.Len();
    bool group = !page->transparency && HasHighlight(marks) && DeviceNeedsPageGroup(dev);
    fz_rect groupRect = clip ? *clip : fz_infinite_rect;
    const char* usage = UsageOf(target);

    GrowArray<SigPos> seals;
    if (run) {
        CopySealPreviews(ctx, previewLock, previewSeals, pageNo, &seals);
    }
    PlayArgs args{run,       page,     dev,       ctm,    clip,           fzCookie, usage,      group,
                  groupRect, markList, markCount, &seals, verticalGlyphs, false,    fz_identity};
    if (run) {
        // The recorded run needs nothing of the document: it is replayed
        // without the document's lock, which the window may need meanwhile
        // (a page can spend minutes in a single shading or pattern).
        {
            std::lock_guard<ContextLock> guard(contextLock);
            fz_try(ctx) {
                args.space = EngineFromMuPdfSpace(ctx, page);
                args.haveSpace = true;
            }
            fz_catch(ctx) {}
        }
        ok = args.haveSpace && PlayLocked(ctx, &args);
        fz_drop_device(ctx, dev);
        ReleasePageList(run);
    } else {
        std::lock_guard<ContextLock> guard(contextLock);
        BeginDrawing(cookie);
        PrepareForRun(ctx, page);
        ok = PlayLocked(ctx, &args);
        fz_drop_device(ctx, dev);
        EndDrawing(cookie);
    }
    DropSealCopies(ctx, &seals);
    return ok && !(fzCookie && fzCookie->abort);
}

void PdfEngineImpl::PrepareForRun(fz_context* ctx, pdf_page* page) {
    if (!pagePrep) {
        fz_try(ctx) {
            pagePrep = NewPagePrep(ctx, doc, contexts.Budget().limit);
        }
        fz_catch(ctx) {
            return;
        }
    }
    PreparePageResources(ctx, pagePrep, page);
}

void PdfEngineImpl::SetPreviewSeals(GrowArray<SigPos*>* list) {
    std::lock_guard<ContextLock> guard(contextLock);
    std::lock_guard<std::mutex> previews(previewLock);
    previewSeals = list;
}

void PdfEngineImpl::RemovePreviewSeal(SigPos* seal) {
    if (!seal) {
        return;
    }
    fz_context* ctx = Ctx();
    // Waits for a page being drawn with the placement.
    std::lock_guard<ContextLock> guard(contextLock);
    std::lock_guard<std::mutex> previews(previewLock);
    if (!previewSeals) {
        return;
    }
    // The placement's image reference and buffer go with it; both are
    // cleared so that a second removal frees nothing twice.
    if (ctx) {
        fz_drop_image(ctx, seal->image);
    }
    seal->image = nullptr;
    free(seal->image_buffer);
    seal->image_buffer = nullptr;
    int i = previewSeals->Find(seal);
    if (i >= 0) {
        previewSeals->RemoveAt(i);
    }
}
