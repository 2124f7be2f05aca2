// The paths to a difference on the pages: the page tree, each page, what
// it inherits, and its annotations. What differs on them is handed to the
// rules table (pdf-revision-table.cpp), which decides it.

#include "seal/pdf-revision-paths.h"

namespace pdf_revision_compare {

void PathJudge::JudgePages() {
    if (o.pagesBroken || n.pagesBroken) {
        boundMet = boundMet || o.pagesBounded || n.pagesBounded;
        Differ(Owner::Document, Output::Unreadable, "the page tree cannot be read");
        return;
    }
    if (o.pages.size() != n.pages.size()) {
        Differ(Owner::Page, o.pages.size() < n.pages.size() ? Output::Listed : Output::Unlisted,
               "pages added or removed (%d, then %d)", (int)o.pages.size(), (int)n.pages.size());
        return;
    }
    // A page object the tree reaches more than once (kids shared) is
    // the same page each time: judged once, at its first number.
    std::set<std::pair<int, int>> judgedPages;
    for (size_t i = 0; i < o.pages.size() && !Done(); i++) {
        const Page& a = o.pages[i];
        const Page& b = n.pages[i];
        int pageNo = (int)i + 1;
        if (a.num && b.num && !judgedPages.emplace(a.num, b.num).second) {
            continue;
        }
        if (a.num && a.num == b.num && Clean(a.num)) {
            // The same page, leading to nothing redefined through its
            // tree, its resources, contents or annotations: the same.
            continue;
        }
        pdf_obj* ao = PageObj(o, a);
        pdf_obj* bo = PageObj(n, b);
        JudgePage(pageNo, ao, bo);
        // A link, an outline item or a destination names a page by its
        // object; the viewer finds its number up the page's /Parent
        // chain, which need not lead where the lookup by /Kids did.
        if (!Done() && PageNumberOf(&o, a.num) != PageNumberOf(&n, b.num)) {
            Differ(Owner::Page, Output::Moved, "page %d: the number its /Parent chain gives it", pageNo);
        }
        JudgeAnnots(pageNo, pdf_dict_get(ctx, ao, PDF_NAME(Annots)), pdf_dict_get(ctx, bo, PDF_NAME(Annots)));
    }
}

// What a page draws, as the viewer reads it: the values it inherits
// through /Parent resolved as MuPDF resolves them, its contents and
// group, and everything these reach, compared by value whatever else
// lists those objects (a field, an annotation). The page's other keys
// by the ordinary rule; /Annots by its own.
void PathJudge::JudgePage(int pageNo, pdf_obj* a, pdf_obj* b) {
    pdf_obj* const kDrawn[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),  PDF_NAME(Rotate),
                               PDF_NAME(UserUnit),  PDF_NAME(Group),    PDF_NAME(Contents), nullptr};
    static const char* const kOwnRules[] = {"Parent", "Annots",   "Resources", "MediaBox", "CropBox",
                                            "Rotate", "UserUnit", "Group",     "Contents", nullptr};
    for (int k = 0; kDrawn[k] && !Done(); k++) {
        bool inheritable = k < 4;
        pdf_obj* va = nullptr;
        pdf_obj* vb = nullptr;
        if (inheritable && InheritedAlike(a, b, kDrawn[k])) {
            continue;
        }
        if (!Attribute(a, kDrawn[k], inheritable, &va) || !Attribute(b, kDrawn[k], inheritable, &vb)) {
            Differ(Owner::Page, Output::Unreadable, "page %d: /%s cannot be read", pageNo, pdf_to_name(ctx, kDrawn[k]));
        } else if (!SameTopStrict(va, vb)) {
            Differ(Difference{Owner::Page, Output::Entry, pdf_to_name(ctx, kDrawn[k])}, "page %d: /%s", pageNo,
                   pdf_to_name(ctx, kDrawn[k]));
        } else if (pdf_objcmp(ctx, va, vb) != 0 || Touched(vb, 0)) {
            // The same by value, though written anew: what the page
            // draws is compared as drawn too (JudgeDrawings).
            contentsTouched.insert(pageNo);
        }
    }
    ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
        // Compared by value whatever else lists what they name: an
        // open action listed as an annotation too acts all the same.
        if (!KeyIn(key, kOwnRules) && !SameTopStrict(va, vb)) {
            Differ(Difference{Owner::Page, Output::Entry, key}, "page %d: /%s", pageNo, key);
        }
    });
}

// Whether two pages inherit a value through /Parent from one chain of
// nodes that neither revision reads differently (CleanParents), the value
// reaching nothing written either (not Touched) and naming pages, if any,
// at the same place in both: then they read the same value, and what the
// page draws of it is untouched. Only the nodes' structure and the numbers
// they hold are looked at. False when that cannot be told so: the values
// are then read and compared.
bool PathJudge::InheritedAlike(pdf_obj* a, pdf_obj* b, pdf_obj* key) {
    if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b) || pdf_dict_get(ctx, a, key) || pdf_dict_get(ctx, b, key)) {
        return false;
    }
    int num = Num(pdf_dict_get(ctx, a, PDF_NAME(Parent)));
    if (!num || num != Num(pdf_dict_get(ctx, b, PDF_NAME(Parent)))) {
        return false;
    }
    pdf_obj* v = nullptr;
    if (!CleanParents(num, key, &v)) {
        return false;
    }
    return !v || (!Touched(v, 0) && PagesAlike(v, 0));
}

// Whether the pages a value names in its own arrays and dictionaries (not
// through other objects) are at the same place in both revisions.
bool PathJudge::PagesAlike(pdf_obj* v, int depth) {
    if (pdf_is_indirect(ctx, v)) {
        int num = pdf_to_num(ctx, v);
        auto pa = o.pageIndex.find(num);
        auto pb = n.pageIndex.find(num);
        if (pa == o.pageIndex.end() && pb == n.pageIndex.end()) {
            return true;
        }
        return pa != o.pageIndex.end() && pb != n.pageIndex.end() && pa->second == pb->second;
    }
    if (depth > kMaxDirectDepth) {
        return false;
    }
    if (pdf_is_array(ctx, v)) {
        int len = pdf_array_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (!PagesAlike(pdf_array_get(ctx, v, k), depth + 1)) {
                return false;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (!PagesAlike(pdf_dict_get_val(ctx, v, k), depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// The number MuPDF gives a page object when something refers to it (-1
// when it finds none, -2 for a page without an object number). A revision
// whose page tree reads as the file's last revision's does (its pages were
// taken from there) gets the numbers that one's tree gives, read once for
// every revision, as long as they read nothing but that tree's nodes and
// kids (whose keys the lookup asks were found alike); else its own tree is
// read.
int PathJudge::PageNumberOf(Side* s, int num) {
    if (s->asLatest && tree && tree->usable && latest && SharedCopy() && !s->doc->rev_page_map) {
        bool repaired = pdf_was_repaired(ctx, latest) != 0;
        if (!tree->numbers || repaired != tree->numbersRepaired) {
            tree->numbers.reset(new PageNumbers(ctx, latest, &tree->holderSet));
            tree->numbersRepaired = repaired;
        }
        if (!tree->numbers->Outside()) {
            int r = tree->numbers->Of(num);
            if (!tree->numbers->Outside()) {
                return r;
            }
        }
    }
    if (!s->numbers) {
        s->numbers.reset(new PageNumbers(ctx, s->doc));
    }
    return s->numbers->Of(num);
}

// A page's value for key, inherited through /Parent where the viewer
// inherits it.
bool PathJudge::Attribute(pdf_obj* page, pdf_obj* key, bool inheritable, pdf_obj** out) {
    pdf_obj* v = nullptr;
    bool ok = true;
    fz_var(v);
    fz_var(ok);
    fz_try(ctx) {
        v = inheritable ? pdf_dict_get_inheritable(ctx, page, key) : pdf_dict_get(ctx, page, key);
    }
    fz_catch(ctx) {
        ok = false;
    }
    *out = v;
    return ok;
}

// Whether a value leads, through its references, to anything the newer
// revision redefined (what cannot be looked through counts as such).
bool PathJudge::Touched(pdf_obj* v, int depth) {
    if (pdf_is_indirect(ctx, v)) {
        int num = pdf_to_num(ctx, v);
        return Dirty(num) || tainted.count(num) || !reached.count(num);
    }
    if (depth > kMaxDirectDepth) {
        return true;
    }
    if (pdf_is_array(ctx, v)) {
        size_t len = (size_t)pdf_array_len(ctx, v);
        for (size_t k = 0; k < len; k++) {
            if (k >= kMaxArray || Touched(pdf_array_get(ctx, v, (int)k), depth + 1)) {
                return true;
            }
        }
    } else if (pdf_is_dict(ctx, v)) {
        int len = pdf_dict_len(ctx, v);
        for (int k = 0; k < len; k++) {
            if (Touched(pdf_dict_get_val(ctx, v, k), depth + 1)) {
                return true;
            }
        }
    }
    return false;
}

// The annotations a page's /Annots lists: the objects it names, in order,
// and the dictionaries written into it.
void PathJudge::ListedAnnots(pdf_obj* list, std::vector<int>* nums, std::vector<pdf_obj*>* direct) {
    int len = pdf_array_len(ctx, list);
    for (int k = 0; k < len; k++) {
        pdf_obj* e = pdf_array_get(ctx, list, k);
        if (Num(e)) {
            nums->push_back(Num(e));
        } else {
            direct->push_back(e);
        }
    }
}

void PathJudge::JudgeAnnots(int pageNo, pdf_obj* a, pdf_obj* b) {
    std::vector<int> older, newer;
    std::vector<pdf_obj*> olderDirect, newerDirect;
    ListedAnnots(R(a), &older, &olderDirect);
    ListedAnnots(R(b), &newer, &newerDirect);
    std::vector<int> kept;
    JudgeAnnotObjects(pageNo, older, newer, &kept);
    JudgeDirectAnnots(pageNo, olderDirect, newerDirect);
    for (int num : kept) {
        if (Done()) {
            break;
        }
        JudgeAnnot(pageNo, num);
    }
}

// The annotations a page lists by object in both revisions: those removed,
// added, listed again or fewer times, or reordered. The ones both list are
// left in kept, in the older revision's order.
void PathJudge::JudgeAnnotObjects(int pageNo,
                                  const std::vector<int>& older,
                                  const std::vector<int>& newer,
                                  std::vector<int>* kept) {
    // 1: listed by the older revision, 2: by the newer, 3: by both.
    NumValues listed;
    listed.Bound(std::max(pdf_xref_len(ctx, o.doc), pdf_xref_len(ctx, n.doc)));
    for (int num : older) {
        listed.Set(num, 1);
    }
    for (int num : newer) {
        listed.Set(num, listed.Get(num) | 2);
    }
    std::vector<int> keptInNewOrder;
    // How often each entry is listed: one the older revision lists is
    // drawn once more for each listing added (a widget listed twice
    // draws its field twice), and such a listing is one more annotation
    // or widget on the page.
    std::unordered_map<int, int> olderTimes, newerTimes;
    for (int num : older) {
        if (listed.Get(num) & 2) {
            if (++olderTimes[num] == 1) {
                kept->push_back(num);
            }
            continue;
        }
        pdf_obj* annot = ObjectOf(o.doc, num);
        Differ(IsWidget(annot) ? Owner::Widget : Owner::Annotation, Output::Unlisted, "page %d: an annotation removed",
               pageNo);
    }
    for (int num : newer) {
        if (listed.Get(num) & 1) {
            int times = ++newerTimes[num];
            if (times == 1) {
                keptInNewOrder.push_back(num);
            } else if (times > olderTimes[num]) {
                pdf_obj* annot = ObjectOf(n.doc, num);
                Differ(Difference{IsWidget(annot) ? NewWidgetOwner(annot, num) : Owner::Annotation, Output::Listed,
                                  nullptr, num},
                       "page %d: an annotation listed again", pageNo);
            }
            continue;
        }
        JudgeNewListing(pageNo, num);
    }
    for (int num : *kept) {
        if (newerTimes[num] < olderTimes[num]) {
            pdf_obj* annot = ObjectOf(o.doc, num);
            Differ(IsWidget(annot) ? Owner::Widget : Owner::Annotation, Output::Unlisted,
                   "page %d: an annotation listed fewer times", pageNo);
        }
    }
    if (*kept != keptInNewOrder) {
        // Annotations drawn in another order; the widgets among them in
        // another order draw the form otherwise, which no annotation
        // excuses.
        std::vector<int> widgetsBefore, widgetsAfter;
        for (int num : *kept) {
            if (IsWidget(ObjectOf(o.doc, num))) {
                widgetsBefore.push_back(num);
            }
        }
        for (int num : keptInNewOrder) {
            if (IsWidget(ObjectOf(o.doc, num))) {
                widgetsAfter.push_back(num);
            }
        }
        Differ(widgetsBefore != widgetsAfter ? Owner::Widget : Owner::Annotation, Output::Moved,
               "page %d: annotations reordered", pageNo);
    }
}

// An object the newer revision lists on a page that the older did not.
void PathJudge::JudgeNewListing(int pageNo, int num) {
    pdf_obj* annot = ObjectOf(n.doc, num);
    if (Existed(num) && (!OldIdentity(num) || IsWidget(annot))) {
        // An annotation added is a new object; one of the older
        // revision made into an annotation is that object changed.
        // (The older revision's annotations are judged where they
        // were, and a widget moved is a change of the form.)
        Differ(IsWidget(annot) ? Owner::Widget : Owner::Annotation, Output::Reused,
               "page %d: an object of the signed revision made an annotation", pageNo);
    } else if (Existed(num)) {
        Differ(Owner::Annotation, Output::Moved, "page %d: an annotation moved", pageNo);
    } else if (IsWidget(annot)) {
        Differ(Difference{NewWidgetOwner(annot, num), Output::Listed, nullptr, num}, "page %d: a widget added", pageNo);
    } else {
        Differ(Owner::Annotation, Output::Listed, "page %d: an annotation added", pageNo);
    }
}

// The annotations written into the page's /Annots itself.
void PathJudge::JudgeDirectAnnots(int pageNo,
                                  const std::vector<pdf_obj*>& olderDirect,
                                  const std::vector<pdf_obj*>& newerDirect) {
    for (size_t k = olderDirect.size(); k < newerDirect.size(); k++) {
        // A widget written into /Annots itself belongs to no field: it
        // is a drawing of the form's, not a comment.
        if (IsWidget(newerDirect[k])) {
            Differ(Owner::Widget, Output::Listed, "page %d: a widget added as a direct dictionary", pageNo);
        }
    }
    // Nor is one taken off the list: as the form's widgets, whether it
    // is written in place or as an object of its own.
    size_t widgetsA = 0, widgetsB = 0;
    for (pdf_obj* e : olderDirect) {
        widgetsA += IsWidget(e);
    }
    for (pdf_obj* e : newerDirect) {
        widgetsB += IsWidget(e);
    }
    if (widgetsB != widgetsA) {
        Differ(Owner::Widget, widgetsB < widgetsA ? Output::Unlisted : Output::Listed,
               "page %d: widgets written into /Annots added or removed", pageNo);
    }
    if (olderDirect.size() != newerDirect.size()) {
        Differ(Owner::Annotation, olderDirect.size() < newerDirect.size() ? Output::Listed : Output::Unlisted,
               "page %d: annotations added or removed", pageNo);
    } else {
        for (size_t k = 0; k < olderDirect.size() && !Done(); k++) {
            if (!SameDictTop(olderDirect[k], newerDirect[k], nullptr)) {
                bool widget = IsWidget(olderDirect[k]) || IsWidget(newerDirect[k]);
                Differ(widget ? Owner::Widget : Owner::Annotation, Output::Entry, "page %d: an annotation changed",
                       pageNo);
            }
        }
    }
}

void PathJudge::JudgeAnnot(int pageNo, int num) {
    if (!FirstJudged(num)) {
        return;
    }
    // What leads to nothing a later revision wrote reads alike in both:
    // not even read (a widget's kids lead to nothing written either).
    if (Clean(num)) {
        return;
    }
    pdf_obj* a = ObjectOf(o.doc, num);
    pdf_obj* b = ObjectOf(n.doc, num);
    bool wa = IsWidget(a), wb = IsWidget(b);
    if (wa || wb) {
        if (wa != wb) {
            Differ(Owner::Widget, Output::Reused, "page %d: a widget made another kind of annotation", pageNo);
            return;
        }
        judged.Set(num, 0);
        JudgeField(num, 0);
        return;
    }
    if (!Dirty(num) && !tainted.count(num) && reached.count(num)) {
        return;
    }
    if (!SameDictTop(a, b, nullptr) || !SameStreamData(num, a, b)) {
        Differ(Owner::Annotation, Output::Entry, "page %d: an annotation changed", pageNo);
    }
}

}  // namespace pdf_revision_compare
