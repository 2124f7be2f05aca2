// What every page that reaches a difference draws, in both revisions: its
// contents and each annotation on its own, for view and print, through
// the drawer the comparison was given (pdf-revision-draw.cpp). A drawing
// that differs is handed to the rules table (pdf-revision-table.cpp).

#include "seal/pdf-revision-redraw.h"

namespace pdf_revision_compare {

// Every page that reaches something the newer revision redefined (and,
// when the form changed what its fields are drawn from, every page with
// annotations) is drawn as the viewer draws it, in both revisions: its
// contents must draw the same, each annotation kept must draw the same
// unless its own rule lets it change, and each one added must be what
// its rule allows.
void DrawingJudge::JudgeDrawings() {
    if (Done() || o.pagesBroken || n.pagesBroken || o.pages.size() != n.pages.size()) {
        return;
    }
    std::set<std::pair<int, int>> drawnPages;  // a page reached again draws as it did (JudgePages)
    for (size_t i = 0; i < o.pages.size() && !Done(); i++) {
        const Page& a = o.pages[i];
        const Page& b = n.pages[i];
        if (a.num && b.num && !drawnPages.emplace(a.num, b.num).second) {
            continue;
        }
        if (a.num && a.num == b.num && Clean(a.num)) {
            if (!formDrawn || pdf_array_len(ctx, PageAnnots(&o, a)) == 0) {
                continue;
            }
        }
        DrawPage((int)i + 1, (int)i);
    }
}

void DrawingJudge::DrawPage(int pageNo, int i) {
    pdf_page* pa = BarePage(o, i);
    pdf_page* pb = pa ? BarePage(n, i) : nullptr;
    if (!pa || !pb) {
        Differ(Owner::Page, Output::Unreadable, "page %d cannot be drawn", pageNo);
    } else {
        DrawPages(pageNo, pa, pb);
    }
    fz_drop_page(ctx, pa ? &pa->super : nullptr);
    fz_drop_page(ctx, pb ? &pb->super : nullptr);
}

void DrawingJudge::DrawPages(int pageNo, pdf_page* pa, pdf_page* pb) {
    // Contents whose every object both revisions read alike draw alike:
    // only those written anew are drawn.
    Drawing da, db;
    bool contents = contentsTouched.count(pageNo) != 0;
    bool drawnA = !contents || Draw(pa, nullptr, &da), drawnB = !contents || Draw(pb, nullptr, &db);
    if (drawnA != drawnB) {
        Differ(Owner::Page, Output::Unreadable, "page %d: its contents can be drawn in one revision only", pageNo);
        return;
    }
    // Contents that neither revision can draw (more than the viewer
    // draws) are left to the comparison of what the page holds.
    if (contents && drawnA && !SameDrawing(da, db)) {
        Differ(Owner::Page, Output::Drawing, "page %d: its contents draw differently", pageNo);
        return;
    }
    pdf_obj* oa = pdf_dict_get(ctx, pa->obj, PDF_NAME(Annots));
    pdf_obj* ob = pdf_dict_get(ctx, pb->obj, PDF_NAME(Annots));
    // The older entries by object number: where each is listed first,
    // counted from 1.
    NumTable<int> older;
    older.Bound(std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc)));
    // How often each is listed, on each side: an entry listed more often
    // than before draws once more for each listing added, as a new
    // drawing (a widget drawn twice is no widget of a new signature).
    NumTable<int> olderTimes, newerTimes;
    olderTimes.Bound(std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc)));
    newerTimes.Bound(std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc)));
    std::vector<pdf_obj*> olderDirect;
    int la = pdf_array_len(ctx, oa), lb = pdf_array_len(ctx, ob);
    for (int k = 0; k < la; k++) {
        pdf_obj* e = pdf_array_get(ctx, oa, k);
        if (int num = Num(e)) {
            if (!older.Get(num)) {
                older.Set(num, k + 1);
            }
            olderTimes.Set(num, olderTimes.Get(num) + 1);
        } else {
            olderDirect.push_back(e);
        }
    }
    size_t direct = 0;
    for (int k = 0; k < lb && !Done(); k++) {
        pdf_obj* e = pdf_array_get(ctx, ob, k);
        int num = Num(e);
        pdf_obj* before = nullptr;
        if (num) {
            int at = older.Get(num);
            int times = newerTimes.Get(num) + 1;
            newerTimes.Set(num, times);
            before = at && times <= olderTimes.Get(num) ? pdf_array_get(ctx, oa, at - 1) : nullptr;
        } else if (direct < olderDirect.size()) {
            before = olderDirect[direct++];
        }
        // An annotation that leads to nothing redefined draws as before
        // unless the form changed what fields are drawn from.
        if (before && num && !formDrawn && Clean(num)) {
            continue;
        }
        Drawing now, then;
        if (NeedsMuPdfAnnot(e) && !AddMuPdfAnnot(pb, e)) {
            Differ(Owner::Page, Output::Unreadable, "page %d cannot be drawn", pageNo);
            return;
        }
        bool drawn = Draw(pb, e, &now);
        // An empty signature field being signed draws what its new
        // signature vouches for, whatever it drew before: even where
        // the signed revision gave it an appearance nobody can draw.
        if (before && num && drawn && IsWidget(R(before)) && IsSignatureField(R(e)) &&
            ((NeedsMuPdfAnnot(before) && !AddMuPdfAnnot(pa, before)) || !Draw(pa, before, &then))) {
            JudgeRedrawn(pageNo, num, R(before), R(e));
            continue;
        }
        if (before && NeedsMuPdfAnnot(before) && !AddMuPdfAnnot(pa, before)) {
            Differ(Owner::Page, Output::Unreadable, "page %d cannot be drawn", pageNo);
            return;
        }
        if (!before) {
            if (!drawn) {
                Differ(Owner::Annotation, Output::Unreadable, "page %d: an annotation added that cannot be drawn",
                       pageNo);
                return;
            }
            JudgeNewDrawing(pageNo, pb, num, e, now);
            continue;
        }
        if (drawn != Draw(pa, before, &then)) {
            Differ(Owner::Annotation, Output::Unreadable, "page %d: an annotation can be drawn in one revision only",
                   pageNo);
            return;
        }
        if (drawn && !SameDrawing(then, now)) {
            JudgeRedrawn(pageNo, num, R(before), R(e));
        }
    }
}

// An annotation kept from the older revision that draws differently:
// a signature widget, a field's widget or another annotation.
void DrawingJudge::JudgeRedrawn(int pageNo, int num, pdf_obj* a, pdf_obj* b) {
    Owner owner = !IsWidget(a) || !IsWidget(b) ? Owner::Annotation
                  : IsSignatureField(b)        ? Owner::SignatureWidget
                                               : Owner::Widget;
    Differ(Difference{owner, Output::Drawing, nullptr, num, a, b}, "page %d: an annotation draws differently", pageNo);
}

// An annotation the newer revision added. What else than a signature
// widget it may be, JudgeAnnots says; what a widget draws is its rule's.
void DrawingJudge::JudgeNewDrawing(int pageNo, pdf_page* page, int num, pdf_obj* annot, const Drawing& now) {
    pdf_obj* b = R(annot);
    if (!IsWidget(b)) {
        return;
    }
    Difference d{NewWidgetOwner(b, num), Output::NewDrawing, nullptr, num, nullptr, annot};
    d.page = page;
    d.drawing = &now;
    Differ(d, "page %d: a widget added draws", pageNo);
}

}  // namespace pdf_revision_compare
