// What the engine draws of a page of a revision, its contents and each
// annotation on its own, for view and print, through the drawer the
// comparison was given (pdf-revision-redraw.cpp compares the drawings).

#include "seal/pdf-revision-draw.h"

// MuPDF's own loader of a page's annotation objects, which its page loading
// calls with the page's /Annots: it makes an object for each entry and
// brings their appearances up to date. Not in its public headers; the
// version is fixed by the build.
extern "C" void pdf_load_annots(fz_context* ctx, pdf_page* page, pdf_obj* annots);

namespace pdf_revision_compare {

// A page of a side to draw, without MuPDF's annotation objects: loading
// the page as MuPDF does checks whether every widget on it is signed,
// which parses every signature value the page shows (in each revision
// anew, so a page of many signatures costs the square of their
// number). The drawing needs MuPDF's object only for an annotation
// without an appearance of its own, which is added to the page alone
// (AddMuPdfAnnot). The page object is the one the side's own lookup
// found, read by its number (looking it up by index again walks the
// tree from the top).
void PageDrawer::DropBarePage(fz_context* ctx, fz_page* super) {
    pdf_page* page = (pdf_page*)super;
    for (pdf_annot *a = page->annots, *next; a; a = next) {
        next = pdf_next_annot(ctx, a);
        pdf_drop_annot(ctx, a);
    }
    for (pdf_annot *a = page->widgets, *next; a; a = next) {
        next = pdf_next_widget(ctx, a);
        pdf_drop_annot(ctx, a);
    }
    pdf_drop_obj(ctx, page->obj);
}

pdf_page* PageDrawer::BarePage(const Side& s, int i) {
    const Page& p = s.pages[(size_t)i];
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        pdf_obj* obj = p.num ? ObjectOf(s.doc, p.num) : nullptr;
        if (!pdf_is_dict(ctx, obj)) {
            obj = pdf_lookup_page_obj(ctx, s.doc, i);
        }
        ShareParents(s.doc, obj);
        page = (pdf_page*)fz_new_page_of_size(ctx, sizeof(pdf_page), &s.doc->super);
        page->super.number = i;
        page->super.drop_page = DropBarePage;
        page->doc = s.doc;
        page->obj = pdf_keep_obj(ctx, obj);
        page->annot_tailp = &page->annots;
        page->widget_tailp = &page->widgets;
        // As MuPDF marks a page drawn in a transparency group.
        if (pdf_name_eq(ctx, pdf_dict_getp(ctx, obj, "Group/S"), PDF_NAME(Transparency))) {
            page->transparency = 1;
        }
    }
    fz_catch(ctx) {
        fz_drop_page(ctx, page ? &page->super : nullptr);
        page = nullptr;
    }
    return page;
}

// Drawing an annotation reads what its page inherits (its boxes and
// turn) up the page's /Parent chain, and a node held in an object stream
// makes MuPDF parse that whole stream in every revision that draws the
// page. A node the revision reads as the file's last revision reads it
// (the same definition in the same stream, whose dictionary refers to
// nothing) is the object MuPDF would parse there: it is given to the
// revision as a copy of the one parsed once in the last revision, made
// of the revision's own references.
namespace {

// Makes obj the one a revision holds under num, as if it had parsed it
// from the object stream its entry names; false when the entry is no
// longer one such or holds an object already.
bool GiveObject(fz_context* ctx, pdf_document* doc, int num, pdf_obj* obj) {
    bool given = false;
    fz_var(given);
    fz_try(ctx) {
        pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
        if (x && x->type == 'o' && !x->obj) {
            pdf_set_obj_parent(ctx, obj, num);
            x->obj = obj;
            given = true;
        }
    }
    fz_catch(ctx) {
        given = false;
    }
    return given;
}

}  // namespace

void PageDrawer::ShareParents(pdf_document* doc, pdf_obj* page) {
    if (!latest || doc == latest || !SharedCopy() || !pdf_is_dict(ctx, page)) {
        return;
    }
    std::unordered_set<int> seen;
    int num = Num(pdf_dict_get(ctx, page, PDF_NAME(Parent)));
    for (int depth = 0; num > 0 && depth < kMaxTreeDepth && seen.insert(num).second; depth++) {
        Entry e;
        if (IsParsed(ctx, doc, num) || !Entry_(doc, num, &e) || e.type != 'o' || !ReadsAsLatest(doc, num)) {
            return;
        }
        pdf_obj* node = ObjectOf(latest, num);
        if (!pdf_is_dict(ctx, node) || pdf_obj_parent_num(ctx, node) != num) {
            return;
        }
        pdf_obj* copy = CopyInto(doc, node, 0);
        if (!copy) {
            return;
        }
        if (!GiveObject(ctx, doc, num, copy)) {
            pdf_drop_obj(ctx, copy);
            return;
        }
        num = Num(pdf_dict_get(ctx, node, PDF_NAME(Parent)));
    }
}

// A copy of a value of the file's last revision for another revision of
// the file: its references made in that revision; null when it cannot
// be made (or lies deeper than a parsed object may).
pdf_obj* PageDrawer::CopyInto(pdf_document* doc, pdf_obj* v, int depth) {
    if (depth > kMaxDirectDepth) {
        return nullptr;
    }
    pdf_obj* copy = nullptr;
    fz_var(copy);
    fz_try(ctx) {
        if (pdf_is_indirect(ctx, v)) {
            copy = pdf_new_indirect(ctx, doc, pdf_to_num(ctx, v), pdf_to_gen(ctx, v));
        } else if (pdf_is_array(ctx, v)) {
            int len = pdf_array_len(ctx, v);
            copy = pdf_new_array(ctx, doc, len);
            for (int k = 0; k < len; k++) {
                pdf_obj* item = CopyInto(doc, pdf_array_get(ctx, v, k), depth + 1);
                if (!item) {
                    fz_throw(ctx, FZ_ERROR_GENERIC, "value not copied");
                }
                pdf_array_push_drop(ctx, copy, item);
            }
        } else if (pdf_is_dict(ctx, v)) {
            int len = pdf_dict_len(ctx, v);
            copy = pdf_new_dict(ctx, doc, len);
            for (int k = 0; k < len; k++) {
                pdf_obj* item = CopyInto(doc, pdf_dict_get_val(ctx, v, k), depth + 1);
                if (!item) {
                    fz_throw(ctx, FZ_ERROR_GENERIC, "value not copied");
                }
                pdf_dict_put_drop(ctx, copy, pdf_dict_get_key(ctx, v, k), item);
            }
        } else {
            // Names, numbers, strings and null belong to no document.
            copy = pdf_keep_obj(ctx, v);
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        copy = nullptr;
    }
    return copy;
}

// Gives a bare page MuPDF's object for one of its annotations, made as
// MuPDF makes it when it loads the page (its appearance brought up to
// date); false when it cannot be made.
bool PageDrawer::AddMuPdfAnnot(pdf_page* page, pdf_obj* annot) {
    pdf_obj* one = nullptr;
    bool ok = true;
    fz_var(one);
    fz_var(ok);
    fz_try(ctx) {
        if (drawer->prepare_annots) {
            drawer->prepare_annots(ctx, page->doc);
        }
        one = pdf_new_array(ctx, page->doc, 1);
        pdf_array_push(ctx, one, annot);
        pdf_load_annots(ctx, page, one);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, one);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// Whether drawing an annotation may need MuPDF's own object for it:
// only one without a normal appearance in the file is drawn from there.
bool PageDrawer::NeedsMuPdfAnnot(pdf_obj* annot) {
    bool needs = true;
    fz_var(needs);
    fz_try(ctx) {
        pdf_obj* a = R(annot);
        needs = pdf_is_dict(ctx, a) && !pdf_dict_getp(ctx, a, "AP/N");
    }
    fz_catch(ctx) {
        needs = true;
    }
    return needs;
}

bool PageDrawer::DrawOne(pdf_page* page, pdf_obj* annot, const char* usage, pdf_draw_digest* out) {
    fz_device* dev = nullptr;
    bool ok = true;
    fz_var(dev);
    fz_var(ok);
    fz_try(ctx) {
        dev = pdf_new_draw_digest_device(ctx, out);
        if (!usage) {
            // nothing drawn
        } else if (annot) {
            drawer->annot(ctx, page, annot, dev, usage);
        } else {
            drawer->contents(ctx, page, dev, usage);
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// What the page's contents (annot null) or one of its annotations
// draw on screen and in print.
bool PageDrawer::Draw(pdf_page* page, pdf_obj* annot, Drawing* out) {
    if (!DrawOne(page, annot, "View", &out->view)) {
        return false;
    }
    switch (PrintedAsShown(page, annot)) {
        case 1:
            out->print = out->view;
            return true;
        case 0:
            return DrawOne(page, nullptr, nullptr, &out->print);
        default:
            return DrawOne(page, annot, "Print", &out->print);
    }
}

// Whether what is drawn for print is known without drawing it again:
// 1 the same as on screen, 0 nothing, -1 not known. Without optional
// content the usage only matters through an annotation's flags; a
// widget is printed exactly as it is shown when it is printed at all
// (other kinds may be screen aids that are never printed).
int PageDrawer::PrintedAsShown(pdf_page* page, pdf_obj* annot) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, page->doc), PDF_NAME(Root));
    if (pdf_dict_get(ctx, root, PDF_NAME(OCProperties))) {
        return -1;
    }
    if (!annot) {
        return 1;
    }
    annot = R(annot);
    if (!IsWidget(annot) || pdf_dict_get(ctx, annot, PDF_NAME(OC))) {
        return -1;
    }
    int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
    if (flags & (PDF_ANNOT_IS_INVISIBLE | PDF_ANNOT_IS_HIDDEN)) {
        return 1;  // drawn in neither
    }
    if (!(flags & PDF_ANNOT_IS_PRINT)) {
        return 0;
    }
    return (flags & PDF_ANNOT_IS_NO_VIEW) ? -1 : 1;
}

bool PageDrawer::SameDrawing(const Drawing& a, const Drawing& b) {
    return pdf_same_drawing(a.view, b.view) && pdf_same_drawing(a.print, b.print);
}

// Whether what an annotation draws for a usage covers no area at all
// (a placeholder drawn into an empty rectangle): false when it cannot
// be drawn.
bool PageDrawer::DrawsNowhere(pdf_page* page, pdf_obj* annot, const char* usage) {
    fz_rect box = fz_empty_rect;
    fz_device* dev = nullptr;
    bool ok = true;
    fz_var(dev);
    fz_var(ok);
    fz_try(ctx) {
        dev = fz_new_bbox_device(ctx, &box);
        drawer->annot(ctx, page, annot, dev, usage);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok && (fz_is_empty_rect(box) || box.x1 - box.x0 <= 0 || box.y1 - box.y0 <= 0);
}

}  // namespace pdf_revision_compare
