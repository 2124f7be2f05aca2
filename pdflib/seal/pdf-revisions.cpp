// Comparing two revisions of one signed file. The rules follow what signing
// itself writes: a signing revision adds signature fields, their widgets and
// the appearances those draw, grows a page's /Annots and the form's /Fields
// by them, and may touch the form's signature flags and resources, the
// validation data, the document information and the metadata. Filling a
// form changes field values and the appearances of their widgets. Anything
// else a later revision does to what the earlier one held is a change of
// the document that an earlier signature never saw.
//
// The document is read the way the viewer draws it: the pages are the ones
// MuPDF's own lookup finds in each revision (the root's /Count, a /Type
// /Page as a leaf), and what each page draws (its inherited /Resources,
// boxes and /Rotate resolved through /Parent, its /UserUnit, /Group and
// /Contents, and everything those reach) is compared by value, whatever
// else lists those objects. Annotations and form fields are judged by the
// rules below and, elsewhere, referred to by identity (a destination naming
// page 3 still names page 3); but an object the pages draw is never excused
// by being a field or an annotation too. Every other object is compared by
// value: two references are the same when what they lead to is the same,
// whatever their object numbers. An object that both revisions read alike
// (the same cross-reference entry, and for an object in an object stream a
// stream both read alike) and that leads to nothing read differently is the
// same without being read on both sides.
//
// The comparison runs in this order (Comparer::Run): the object
// difference (which objects each revision reads differently, Walk); the
// paths to them, each with its rule (trailer, catalog, form, pages and
// their annotations, the older revision's fields); what the engine draws
// of every page that reaches a difference (JudgeDrawings: contents only
// when what they reach was written anew, each annotation only when its
// own objects changed or it is new); and the form's terminal fields as the
// engine reads them (JudgeFieldModel). The worst finding wins. Which
// outputs may differ at which level:
//
//   signing (every level but "no changes"): a new signature field, empty
//       or with a new signature that must verify (the verifier checks
//       `signatures`), drawing anything only under such a signature; the
//       form's /Fields and a page's /Annots grown by it; validation data,
//       metadata, /Extensions, /Version
//   form filling: a terminal field's value and its own widgets' drawing,
//       unless a lock of the signature covers the field
//   annotating (certification level 3): annotations other than widgets,
//       but nothing the structure tree or a page's contents read of them
//   anything else: a change
//
// MuPDF raises by longjmp: the calls that can raise sit in small wrappers
// with their own fz_try, so that none crosses the C++ frames of the
// comparison.

#include "seal/pdf-revisions.h"

#include "seal/pdf-draw-digest.h"
#include "seal/pdf-fields.h"
#include "seal/pdf-verify.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// MuPDF's own loader of a page's annotation objects, which its page loading
// calls with the page's /Annots: it makes an object for each entry and
// brings their appearances up to date. Not in its public headers; the
// version is fixed by the build.
extern "C" void pdf_load_annots(fz_context* ctx, pdf_page* page, pdf_obj* annots);

namespace {

// ---- small wrappers of raising calls ----

struct Entry {
    char type = 0;
    int gen = 0;
    int64_t ofs = 0;
};

// The object with this number (generation 0), or null when it cannot be
// read. With `chain`, references to references are followed to the end.
pdf_obj* ResolveNumber(fz_context* ctx, pdf_document* doc, int num, bool chain) {
    pdf_obj* ref = nullptr;
    pdf_obj* obj = nullptr;
    fz_var(ref);
    fz_var(obj);
    fz_try(ctx) {
        ref = pdf_new_indirect(ctx, doc, num, 0);
        obj = chain ? pdf_resolve_indirect_chain(ctx, ref) : pdf_resolve_indirect(ctx, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    return obj;
}

bool ReadEntry(fz_context* ctx, pdf_document* doc, int num, Entry* out) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        if (num <= 0 || num >= pdf_xref_len(ctx, doc)) {
            out->type = 0;
        } else {
            pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
            out->type = e ? e->type : 0;
            out->gen = e ? e->gen : 0;
            out->ofs = e ? e->ofs : 0;
        }
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// The stream data of an object, raw or decoded; null when it cannot be
// read.
fz_buffer* LoadStream(fz_context* ctx, pdf_document* doc, int num, bool raw) {
    fz_buffer* b = nullptr;
    fz_var(b);
    fz_try(ctx) {
        b = raw ? pdf_load_raw_stream_number(ctx, doc, num) : pdf_load_stream_number(ctx, doc, num);
    }
    fz_catch(ctx) {
        b = nullptr;
    }
    return b;
}

bool SameBuffers(fz_context* ctx, fz_buffer* a, fz_buffer* b) {
    unsigned char *pa = nullptr, *pb = nullptr;
    size_t na = fz_buffer_storage(ctx, a, &pa), nb = fz_buffer_storage(ctx, b, &pb);
    return na == nb && (na == 0 || memcmp(pa, pb, na) == 0);
}

const char* NameOf(fz_context* ctx, pdf_obj* key) {
    return pdf_is_name(ctx, key) ? pdf_to_name(ctx, key) : "";
}

bool KeyIn(const char* key, const char* const* list) {
    for (; list && *list; list++) {
        if (strcmp(key, *list) == 0) {
            return true;
        }
    }
    return false;
}

const char* const kStreamDataKeys[] = {"Length", "Filter", "DecodeParms", "DL", nullptr};
// What the structure tree reads of an element, when an annotation is one.
const char* const kStructureKeys[] = {"S",  "P",  "K",  "ActualText", "Alt", "E",   "Lang", "T",
                                      "A",  "C",  "ID", "R",          "Pg",  "Obj", "StructParent",
                                      nullptr};
constexpr int kMaxRefDepth = 1000;     // references followed in one comparison
constexpr int kMaxDirectDepth = 100;   // arrays and dictionaries inside one object
constexpr int kMaxTreeDepth = 64;      // page tree levels
constexpr size_t kMaxArray = 1 << 20;  // entries of an array we look through
constexpr int kMaxPages = 1 << 20;     // pages looked up one by one

// ---- the pages in one walk ----
//
// MuPDF finds page i by walking down from the root's /Pages for every i:
// at each node it goes through /Kids in order, a kid that is a node (a
// /Type /Pages, or without /Type one with /Kids and no /MediaBox) standing
// for its /Count pages and any other kid for one page, a leaf (whatever it
// is: a kid that is no page is found and refused later). It goes down the
// first node whose /Count covers what is left of i, never comes back up,
// and gives up on a node with no /Kids, on a node it already went through
// on the way down, and when the /Kids run out. Looking every page up that
// way costs the square of their number on a flat tree; the walk below
// finds the same page for every i in one pass: each node is read once, its
// kids as the runs of indexes they cover, and each node is entered once
// for every run of consecutive indexes that leads into it.

struct KidRun {
    int64_t start;  // the first index, relative to the node, the kid covers
    int64_t count;  // how many: the node's /Count, or 1 for a leaf
    pdf_obj* kid;
    bool leaf;
};

struct NodeRuns {
    std::vector<KidRun> runs;  // kids covering at least one index, in order
    int64_t total = 0;         // the indexes the node covers: [0, total)
    bool empty = false;        // no /Kids: MuPDF gives up on entering it
};

enum class PageWalk { kFound, kUnreadable, kIrregular };

// A negative /Count moves MuPDF's count the other way: such a tree is left
// to MuPDF's own lookup (kIrregular), page by page.
// Reads a node's kids as runs; false on a negative /Count.
bool ReadRuns(fz_context* ctx, pdf_obj* node, NodeRuns* out) {
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int len = pdf_array_len(ctx, kids);
    out->empty = len == 0;
    int64_t at = 0;
    for (int k = 0; k < len; k++) {
        pdf_obj* kid = pdf_array_get(ctx, kids, k);
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        bool hasKids = pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != nullptr;
        if (type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                 : hasKids && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox))) {
            int count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
            if (count < 0) {
                return false;
            }
            if (count > 0) {
                out->runs.push_back({at, count, kid, false});
                at += count;
            }
        } else {
            out->runs.push_back({at, 1, kid, true});
            at++;
        }
    }
    out->total = at;
    return true;
}

// The page objects for the indexes [0, count) as MuPDF's lookup gives them
// (the kids as the /Kids arrays hold them: references, or direct objects).
PageWalk WalkPages(fz_context* ctx, pdf_document* doc, int count, std::vector<pdf_obj*>* out) {
    out->clear();
    if (count <= 0) {
        return PageWalk::kFound;
    }
    pdf_obj* top = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
    if (!top) {
        return PageWalk::kUnreadable;
    }
    // Nodes by the dictionary they resolve to: a node several kids lead to
    // is read once.
    std::unordered_map<pdf_obj*, NodeRuns> nodes;
    struct Frame {
        const NodeRuns* runs;
        int64_t lo, hi;  // the indexes, relative to the node, looked for in it
        size_t next;     // the next run to go through
        int num;         // the node's object number, 0 when direct
    };
    std::vector<Frame> path;
    std::unordered_set<int> onPath;
    // Work beyond a few steps a page means kids shared by many nodes:
    // such a tree is left to MuPDF's own lookup too.
    int64_t steps = 0;
    const int64_t maxSteps = 64 * (int64_t)count + (1 << 20);
    auto enter = [&](pdf_obj* node, int64_t lo, int64_t hi) -> PageWalk {
        pdf_obj* dict = pdf_resolve_indirect_chain(ctx, node);
        int num = pdf_to_num(ctx, node);
        auto it = nodes.find(dict);
        if (it == nodes.end()) {
            NodeRuns runs;
            if (!ReadRuns(ctx, dict, &runs)) {
                return PageWalk::kIrregular;
            }
            steps += (int64_t)runs.runs.size();
            it = nodes.emplace(dict, std::move(runs)).first;
        }
        const NodeRuns& runs = it->second;
        if (runs.empty || (num > 0 && onPath.count(num)) || hi > runs.total) {
            return PageWalk::kUnreadable;
        }
        // The first run that covers lo.
        size_t first = 0, last = runs.runs.size();
        while (first < last) {
            size_t mid = first + (last - first) / 2;
            if (runs.runs[mid].start + runs.runs[mid].count <= lo) {
                first = mid + 1;
            } else {
                last = mid;
            }
        }
        if (num > 0) {
            onPath.insert(num);
        }
        path.push_back({&runs, lo, hi, first, num});
        return PageWalk::kFound;
    };
    PageWalk r = enter(top, 0, count);
    while (r == PageWalk::kFound && !path.empty()) {
        if (++steps > maxSteps) {
            out->clear();
            return PageWalk::kIrregular;
        }
        Frame& f = path.back();
        if (f.next >= f.runs->runs.size() || f.runs->runs[f.next].start >= f.hi) {
            if (f.num > 0) {
                onPath.erase(f.num);
            }
            path.pop_back();
            continue;
        }
        const KidRun& run = f.runs->runs[f.next++];
        if (run.leaf) {
            out->push_back(run.kid);
        } else {
            int64_t lo = f.lo > run.start ? f.lo - run.start : 0;
            int64_t hi = (f.hi < run.start + run.count ? f.hi : run.start + run.count) - run.start;
            r = enter(run.kid, lo, hi);
        }
    }
    if (r != PageWalk::kFound) {
        out->clear();
    } else if ((int64_t)out->size() != count) {
        out->clear();
        return PageWalk::kUnreadable;
    }
    return r;
}

pdf_obj* LookupPage(fz_context* ctx, pdf_document* doc, int i) {
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_lookup_page_obj(ctx, doc, i);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    return obj;
}

// A revision's pages as the viewer finds them: their number from the
// root's /Count and each one where MuPDF's lookup through the tree finds
// it (in one walk; a tree with a negative /Count is looked up page by
// page). False when a page cannot be found or is no dictionary, or there
// are more pages than are looked through.
bool PageList(fz_context* ctx, pdf_document* doc, std::vector<pdf_obj*>* out) {
    out->clear();
    int count = -1;
    fz_var(count);
    fz_try(ctx) {
        count = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        count = -1;
    }
    if (count < 0 || count > kMaxPages) {
        return false;
    }
    PageWalk walk = WalkPages(ctx, doc, count, out);
    if (walk == PageWalk::kUnreadable) {
        return false;
    }
    if (walk == PageWalk::kIrregular) {
        out->reserve((size_t)count);
        for (int i = 0; i < count; i++) {
            out->push_back(LookupPage(ctx, doc, i));
        }
    }
    for (pdf_obj* obj : *out) {
        if (!pdf_is_dict(ctx, obj)) {
            out->clear();
            return false;
        }
    }
    return true;
}

// The number MuPDF gives a page object when something refers to it: it
// walks up the /Parent chain (a /Type /Page first), adding at each node
// the pages its /Kids hold before the kid it came from (a /Type /Pages kid
// for its /Count, which must be a number from 0 that keeps the sum an int,
// any other kid for one), and gives up on a node it met already on the way
// up or on a kid its parent does not list. Asked for every page, that
// costs the square of their number; here each node's kids are counted once
// and what lies above each node is summed once.
class PageNumbers {
  public:
    PageNumbers(fz_context* ctx, pdf_document* doc) : ctx(ctx), doc(doc) {}

    // -1 when MuPDF finds no number, -2 for an object without a number.
    int Of(int num) {
        if (!num) {
            return -2;
        }
        if (doc->rev_page_map) {
            // MuPDF answers from its own map: asked directly.
            return Slow(num);
        }
        pdf_obj* page = Load(num);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, page, PDF_NAME(Type)), PDF_NAME(Page))) {
            return -1;
        }
        pdf_obj* parent = pdf_dict_get(ctx, page, PDF_NAME(Parent));
        if (!pdf_is_dict(ctx, parent)) {
            return 0;
        }
        int64_t before = Before(parent, num);
        int64_t above = Above(parent);
        if (before < 0 || above < 0 || before + above > INT32_MAX) {
            return -1;
        }
        return (int)(before + above);
    }

  private:
    fz_context* ctx;
    pdf_document* doc;
    // Of each node (by the dictionary it resolves to), the pages before
    // each kid it lists (by object number, the first listing), as far as
    // the counts can be read.
    std::unordered_map<pdf_obj*, std::unordered_map<int, int64_t>> before;
    // Of each node with an object number, what lies above it: the sum
    // for its own number up its /Parent chain, -1 when MuPDF gives up.
    std::unordered_map<int, int64_t> above;

    pdf_obj* Load(int num) { return ResolveNumber(ctx, doc, num, true); }

    int Slow(int num) {
        int r = -1;
        pdf_obj* ref = nullptr;
        fz_var(r);
        fz_var(ref);
        fz_try(ctx) {
            ref = pdf_new_indirect(ctx, doc, num, 0);
            r = pdf_lookup_page_number(ctx, doc, ref);
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx) {
            r = -1;
        }
        return r;
    }

    int64_t Before(pdf_obj* parent, int kidNum) {
        pdf_obj* dict = pdf_resolve_indirect_chain(ctx, parent);
        auto it = before.find(dict);
        if (it == before.end()) {
            std::unordered_map<int, int64_t> at;
            pdf_obj* kids = pdf_dict_get(ctx, dict, PDF_NAME(Kids));
            int len = pdf_array_len(ctx, kids);
            int64_t total = 0;
            for (int k = 0; k < len; k++) {
                pdf_obj* kid = pdf_array_get(ctx, kids, k);
                at.emplace(pdf_to_num(ctx, kid), total);
                if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))) {
                    pdf_obj* count = pdf_dict_get(ctx, kid, PDF_NAME(Count));
                    int n = pdf_to_int(ctx, count);
                    if (!pdf_is_int(ctx, count) || n < 0 || n > INT32_MAX - total) {
                        break;  // kids after this one are never reached
                    }
                    total += n;
                } else {
                    total++;
                }
            }
            it = before.emplace(dict, std::move(at)).first;
        }
        auto k = it->second.find(kidNum);
        return k == it->second.end() ? -1 : k->second;
    }

    // What lies above a node: the sum for its own number up the chain
    // from its /Parent (0 at the top, -1 when MuPDF gives up). Iterative,
    // so a long chain takes no deep stack.
    int64_t Above(pdf_obj* node) {
        std::vector<pdf_obj*> chain;
        std::unordered_set<int> seen;
        int64_t sum = 0;  // what lies above the chain's last node
        bool cycle = false;
        for (pdf_obj* at = node; pdf_is_dict(ctx, at); at = pdf_dict_get(ctx, at, PDF_NAME(Parent))) {
            int num = pdf_to_num(ctx, at);
            if (num > 0) {
                auto it = above.find(num);
                if (it != above.end()) {
                    if (chain.empty()) {
                        return it->second;
                    }
                    int64_t b = Before(at, pdf_to_num(ctx, chain.back()));
                    sum = it->second < 0 || b < 0 ? -1 : it->second + b;
                    break;
                }
                if (!seen.insert(num).second) {
                    cycle = true;
                    break;
                }
            }
            chain.push_back(at);
        }
        if (cycle) {
            sum = -1;
        }
        for (size_t i = chain.size(); i-- > 0;) {
            if (i + 1 < chain.size() && sum >= 0) {
                int64_t b = Before(chain[i + 1], pdf_to_num(ctx, chain[i]));
                sum = b < 0 || sum + b > INT32_MAX ? -1 : sum + b;
            }
            if (int num = pdf_to_num(ctx, chain[i])) {
                above[num] = sum;
            }
        }
        return sum;
    }
};

struct Page {
    // A page as its own revision's page tree leads to it, the way the
    // viewer looks pages up: by /Count through the tree, a /Type /Page
    // being a leaf whatever else it holds.
    pdf_obj* obj = nullptr;
    int num = 0;
    // The page's annotations, when /Annots lists objects only.
    std::vector<int> annots;
    bool annotsKnown = false;
};

// The pages of the file's last revision as MuPDF's lookup finds them, and
// what that lookup can read on the way: the catalog, and of every node of
// the tree and every kid the keys the lookup asks, with the objects those
// keys name. A revision that reads all of it as the last revision does
// finds the same pages, so it is not looked through again (the lookup
// walks the tree from the start for every page).
struct LatestTree {
    bool computed = false;
    bool usable = false;
    int rootNum = 0;
    int rootGen = 0;
    std::vector<int> pages;
    std::vector<int> holders;  // nodes and kids: their asked keys compared
    std::vector<int> values;   // objects those keys name: read the same
};

// One side of the comparison: a revision and what it holds.
struct Side {
    pdf_document* doc = nullptr;
    std::vector<Page> pages;
    std::unordered_map<int, int> pageIndex;  // page object -> index
    // What is listed as annotations and form fields (see OldIdentity).
    std::unordered_set<int> identities;
    std::unordered_set<int> fields;  // form fields reached from /AcroForm
    // How many times the pages' /Annots list an object, and the page
    // (object number) of its last listing.
    std::unordered_map<int, int> annotListings;
    std::unordered_map<int, int> annotPage;
    bool pagesBroken = false;
    bool collected = false;
    // The terminal fields as the engine reads them.
    pdf_field_model model;
    bool modelLoaded = false;
    // The numbers pages get up their /Parent chains, made when first asked.
    std::unique_ptr<PageNumbers> numbers;
};

class Comparer {
  public:
    // The sides are what each revision holds; collected here unless an
    // earlier comparison did.
    Comparer(fz_context* ctx,
             Side& older,
             Side& newer,
             pdf_document* latest,
             std::unordered_map<pdf_document*, std::vector<Entry>>* entries,
             LatestTree* tree,
             const pdf_revision_drawer* drawer)
        : ctx(ctx), latest(latest), o(older), n(newer), entries(entries), tree(tree), drawer(drawer) {}

    void Run(pdf_revision_diff* out) {
        pdf_obj* ot = pdf_trailer(ctx, o.doc);
        pdf_obj* nt = pdf_trailer(ctx, n.doc);
        pdf_obj* oroot = pdf_dict_get(ctx, ot, PDF_NAME(Root));
        pdf_obj* nroot = pdf_dict_get(ctx, nt, PDF_NAME(Root));
        if (!pdf_is_dict(ctx, oroot) || !pdf_is_dict(ctx, nroot)) {
            Note(PDF_REVISION_CHANGED, "the document catalog cannot be read");
        } else {
            if (!o.collected) {
                Collect(&o, oroot);
                o.collected = true;
            }
            if (!n.collected) {
                Collect(&n, nroot);
                n.collected = true;
            }
            Walk();
            for (int num : tooLong) {
                if (Redefined(num)) {
                    Note(PDF_REVISION_CHANGED, "an array too long to look through, written by the later revision");
                    break;
                }
            }
            if (!SameTop(pdf_dict_get(ctx, ot, PDF_NAME(Encrypt)), pdf_dict_get(ctx, nt, PDF_NAME(Encrypt)))) {
                Note(PDF_REVISION_CHANGED, "the encryption");
            }
            JudgeTrailer(ot, nt, oroot, nroot);
            JudgeCatalog(oroot, nroot);
            JudgePages();
            // Widgets that no page lists and no form reaches are still the
            // older revision's fields.
            for (int num : o.fields) {
                JudgeField(num, 0);
            }
            JudgeDrawings();
            JudgeFieldModel();
        }
        out->change = change;
        snprintf(out->what, sizeof(out->what), "%s", what.c_str());
        out->filled = filled;
        out->signatures = signatures;
        out->at_most_validation = change == PDF_REVISION_SIGNED && !beyondValidation;
        out->validation_only = out->at_most_validation && validationAdded;
    }

  private:
    fz_context* ctx;
    pdf_document* latest;  // the whole file as the viewer opened it, or null
    Side& o;
    Side& n;
    std::unordered_map<pdf_document*, std::vector<Entry>>* entries;  // shared by comparisons, or null
    LatestTree* tree;                                                // shared by comparisons, or null
    const pdf_revision_drawer* drawer;
    int change = PDF_REVISION_SIGNED;
    std::set<std::string> filled;  // the names of the fields whose values changed
    std::set<int> signatures;      // signature values the newer revision put into fields
    // Whether the form changed what its fields draw from (/NeedAppearances,
    // /DA, /DR): every page with annotations is then drawn.
    bool formDrawn = false;
    // Whether anything but validation data was added or changed, even what
    // signing may change.
    bool beyondValidation = false;
    bool validationAdded = false;
    // Pages whose drawn entries are the same by value but not the same
    // objects: their contents are drawn too.
    std::unordered_set<int> contentsTouched;
    std::string what;
    int sharedCopy = -1;  // see SharedCopy

    // Pairs of object numbers (older, newer) known to be the same (1) or
    // not (0), or being compared (1: assumed the same until shown not).
    std::map<std::pair<int, int>, char> same;
    std::map<std::pair<int, int>, char> sameStrict;  // the same for what a page draws (SameTopStrict)
    std::map<std::pair<int, int>, char> sameStruct;  // the same for the structure tree (SameTopStructure)
    bool strict = false;
    bool structure = false;
    std::vector<std::pair<int, int>> added;  // pairs entered by the comparison under way
    std::map<std::pair<int, int>, bool> sameData;
    std::unordered_map<int, bool> dirty;          // redefined by the newer revision (see Redefined)
    std::unordered_set<int> forced;               // compared on both sides however they were defined
    std::unordered_set<int> tooLong;              // hold an array too long to look through
    std::unordered_map<int, bool> objStmChanged;  // object streams read differently
    std::unordered_set<int> reached;              // reached from the newer trailer
    std::unordered_set<int> tainted;              // lead to something redefined
    std::unordered_set<int> judged;               // annotations and fields judged
    std::unordered_map<int, bool> valueChanged;   // fields whose /V changed
    std::unordered_map<int, bool> oldStream;      // listed as identities, and streams
    std::unordered_set<int> drawn;                // listed as identities, but drawn by a page
    std::unordered_map<int, int> newSignatureWidgets;  // the widgets of the new signature fields -> field

    bool Done() const { return change >= PDF_REVISION_CHANGED; }

    void Note(int level, const char* fmt, ...) {
        if (level <= change) {
            return;
        }
        char buf[160];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        change = level;
        what = buf;
    }

    pdf_obj* R(pdf_obj* obj) { return pdf_resolve_indirect_chain(ctx, obj); }
    int Num(pdf_obj* obj) { return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0; }

    // ---- what each side holds ----

    void Collect(Side* s, pdf_obj* root) {
        CollectPages(s);
        // A page object the tree reaches more than once lists its
        // annotations once: its /Annots is one array.
        std::unordered_set<int> listed;
        for (Page& p : s->pages) {
            if (!p.num || listed.insert(p.num).second) {
                AddAnnots(s, &p, PageAnnots(s, p));
            }
        }
        pdf_obj* fields = pdf_dict_getl(ctx, root, PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
        CollectFields(s, fields, 0);
    }

    // The pages as the viewer finds them (PageList). A page that cannot be
    // found, or more pages than can be looked through, leave the tree
    // unreadable.
    void CollectPages(Side* s) {
        if (PagesAsLatest(s)) {
            return;
        }
        std::vector<pdf_obj*> found;
        if (!PageList(ctx, s->doc, &found)) {
            s->pagesBroken = true;
            return;
        }
        s->pages.reserve(found.size());
        for (pdf_obj* obj : found) {
            Page p;
            p.obj = obj;
            p.num = pdf_to_num(ctx, obj);
            if (p.num && !s->pageIndex.count(p.num)) {
                s->pageIndex[p.num] = (int)s->pages.size();
            }
            s->pages.push_back(std::move(p));
        }
    }

    // The last revision's page list taken for a revision that reads every
    // object of its page tree as the last revision does; the pages are
    // then read from the revision itself.
    bool PagesAsLatest(Side* s) {
        if (!tree || !latest || s->doc == latest || !SharedCopy()) {
            return false;
        }
        if (!tree->computed) {
            tree->computed = true;
            tree->usable = ReadLatestTree();
        }
        if (!tree->usable) {
            return false;
        }
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, s->doc), PDF_NAME(Root));
        if (!pdf_is_indirect(ctx, root) || pdf_to_num(ctx, root) != tree->rootNum ||
            pdf_to_gen(ctx, root) != tree->rootGen) {
            return false;
        }
        // Of the catalog the lookup reads /Pages alone.
        pdf_obj* top = pdf_dict_get(ctx, ObjectOf(s->doc, tree->rootNum), PDF_NAME(Pages));
        pdf_obj* latestTop = pdf_dict_get(ctx, ObjectOf(latest, tree->rootNum), PDF_NAME(Pages));
        if (!pdf_is_indirect(ctx, top) || pdf_objcmp(ctx, top, latestTop) != 0) {
            return false;
        }
        for (int num : tree->values) {
            if (!ReadsAsLatest(s->doc, num)) {
                return false;
            }
        }
        for (int num : tree->holders) {
            if (!ReadsAsLatest(s->doc, num) && !AskedAsLatest(s->doc, num)) {
                return false;
            }
        }
        std::vector<Page> pages;
        pages.reserve(tree->pages.size());
        for (int num : tree->pages) {
            // A page defined as in the last revision is read from the
            // revision only when it is judged (PageObj).
            Page p;
            p.num = num;
            if (!ReadsAsLatest(s->doc, num)) {
                p.obj = ObjectOf(s->doc, num);
                if (!pdf_is_dict(ctx, p.obj)) {
                    return false;
                }
            }
            pages.push_back(std::move(p));
        }
        s->pages = std::move(pages);
        for (size_t i = 0; i < s->pages.size(); i++) {
            s->pageIndex.emplace(s->pages[i].num, (int)i);
        }
        return true;
    }

    // Whether a revision reads object num as the file's last revision
    // does: the same definition at the same place of the same bytes, and,
    // in an object stream, a stream read the same whose dictionary names
    // nothing that could be read differently.
    bool ReadsAsLatest(pdf_document* doc, int num) {
        Entry a, b;
        if (!Entry_(doc, num, &a) || !Entry_(latest, num, &b) || a.type != b.type || a.ofs != b.ofs || a.gen != b.gen ||
            a.ofs <= 0) {
            return false;
        }
        if (a.type == 'n') {
            return true;
        }
        if (a.type != 'o' || a.ofs > INT32_MAX) {
            return false;
        }
        int stm = (int)a.ofs;
        if (!Entry_(doc, stm, &a) || !Entry_(latest, stm, &b) || a.type != 'n' || b.type != 'n' || a.ofs != b.ofs ||
            a.gen != b.gen || a.ofs <= 0) {
            return false;
        }
        pdf_obj* dict = ObjectOf(latest, stm);
        int len = pdf_dict_len(ctx, dict);
        if (!pdf_is_dict(ctx, dict)) {
            return false;
        }
        for (int k = 0; k < len; k++) {
            if (pdf_is_indirect(ctx, pdf_dict_get_val(ctx, dict, k))) {
                return false;
            }
        }
        return true;
    }

    // What the page lookup asks of a node of the tree or of a kid.
    static constexpr int kAskedKeys = 5;
    pdf_obj* Asked(int k) {
        pdf_obj* const keys[kAskedKeys] = {PDF_NAME(Type), PDF_NAME(Count), PDF_NAME(Kids), PDF_NAME(MediaBox),
                                           PDF_NAME(Parent)};
        return keys[k];
    }

    // Whether a revision's object num holds, under each key the lookup
    // asks, what the last revision's holds: the same direct value, or a
    // reference to the same object (whose reading ReadsAsLatest judges).
    bool AskedAsLatest(pdf_document* doc, int num) {
        pdf_obj* a = ObjectOf(doc, num);
        pdf_obj* b = ObjectOf(latest, num);
        if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b)) {
            return false;
        }
        for (int k = 0; k < kAskedKeys; k++) {
            pdf_obj* va = pdf_dict_get(ctx, a, Asked(k));
            pdf_obj* vb = pdf_dict_get(ctx, b, Asked(k));
            if (!va != !vb || (va && pdf_objcmp(ctx, va, vb) != 0)) {
                return false;
            }
        }
        return true;
    }

    // The last revision's pages by MuPDF's lookup, and what that lookup can
    // read: every node reached through /Kids (whatever its /Type says) and
    // each kid, whose asked keys are compared, and the objects those keys
    // name other than through /Parent (nodes themselves), which must read
    // the same. Nothing is shared when the tree is too large or cannot be
    // read, or holds a direct node or kid.
    bool ReadLatestTree() {
        Side side;
        side.doc = latest;
        CollectPages(&side);
        if (side.pagesBroken) {
            return false;
        }
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, latest), PDF_NAME(Root));
        pdf_obj* top = pdf_dict_get(ctx, R(root), PDF_NAME(Pages));
        if (!pdf_is_indirect(ctx, root) || !pdf_is_indirect(ctx, top)) {
            return false;
        }
        tree->rootNum = pdf_to_num(ctx, root);
        tree->rootGen = pdf_to_gen(ctx, root);
        std::unordered_set<int> holders, values;
        const size_t limit = 4 * (size_t)kMaxPages;
        auto hold = [&](pdf_obj* obj) {
            if (!pdf_is_indirect(ctx, obj)) {
                return false;
            }
            if (holders.insert(pdf_to_num(ctx, obj)).second) {
                tree->holders.push_back(pdf_to_num(ctx, obj));
                for (int k = 0; k + 1 < kAskedKeys; k++) {
                    pdf_obj* v = pdf_dict_get(ctx, obj, Asked(k));
                    if (pdf_is_indirect(ctx, v) && values.insert(pdf_to_num(ctx, v)).second) {
                        tree->values.push_back(pdf_to_num(ctx, v));
                    }
                }
            }
            return true;
        };
        hold(top);
        std::vector<pdf_obj*> todo{top};
        std::unordered_set<int> nodes;
        while (!todo.empty()) {
            pdf_obj* node = todo.back();
            todo.pop_back();
            if (!nodes.insert(pdf_to_num(ctx, node)).second) {
                continue;
            }
            pdf_obj* kids = R(pdf_dict_get(ctx, node, PDF_NAME(Kids)));
            size_t len = (size_t)pdf_array_len(ctx, kids);
            if (len > kMaxArray || tree->holders.size() + tree->values.size() > limit) {
                return false;
            }
            for (size_t k = 0; k < len; k++) {
                pdf_obj* kid = pdf_array_get(ctx, kids, (int)k);
                if (!hold(kid)) {
                    return false;
                }
                if (pdf_dict_get(ctx, kid, PDF_NAME(Kids))) {
                    todo.push_back(kid);
                }
            }
        }
        for (const Page& p : side.pages) {
            if (!p.num) {
                return false;
            }
            tree->pages.push_back(p.num);
        }
        return true;
    }

    // A page of a side as that side's document reads it.
    pdf_obj* PageObj(const Side& s, const Page& p) { return p.obj ? p.obj : ObjectOf(s.doc, p.num); }

    // A page's /Annots as its side reads it. A page the side defines as the
    // last revision does is read there, where it is parsed once; only the
    // object numbers it lists are taken from it, and an /Annots that is a
    // reference is read from the side itself.
    pdf_obj* PageAnnots(Side* s, const Page& p) {
        if (p.obj) {
            return pdf_dict_get(ctx, p.obj, PDF_NAME(Annots));
        }
        pdf_obj* v = pdf_dict_get(ctx, NodeOf(s->doc, p.num), PDF_NAME(Annots));
        return pdf_is_indirect(ctx, v) ? ObjectOf(s->doc, pdf_to_num(ctx, v)) : v;
    }

    // A page's /Annots: its annotations, which the side names by identity.
    void AddAnnots(Side* s, Page* p, pdf_obj* annots) {
        size_t len = (size_t)pdf_array_len(ctx, annots);
        p->annotsKnown = len <= kMaxArray;
        for (size_t k = 0; k < len && k < kMaxArray; k++) {
            if (int num = Num(pdf_array_get(ctx, annots, (int)k))) {
                s->identities.insert(num);
                s->annotListings[num]++;
                s->annotPage[num] = p->num;
                p->annots.push_back(num);
            } else {
                p->annotsKnown = false;
            }
        }
    }

    // Whether objects may be read from the file's last revision in place
    // of a revision's own: only while that is the file as it stands, with
    // nothing changed in memory.
    bool SharedCopy() {
        if (sharedCopy < 0) {
            int unsaved = 1;
            fz_var(unsaved);
            fz_try(ctx) {
                unsaved = latest ? pdf_has_unsaved_changes(ctx, latest) : 1;
            }
            fz_catch(ctx) {
                unsaved = 1;
            }
            sharedCopy = unsaved ? 0 : 1;
        }
        return sharedCopy == 1;
    }

    // An object of a revision, read where the file's last revision holds
    // the same definition (parsed once for every comparison), else from
    // the revision itself. Only object numbers may be taken from what it
    // refers to: its references resolve in whichever document read it.
    pdf_obj* NodeOf(pdf_document* doc, int num) {
        if (SharedCopy() && InLatestFor(doc, num)) {
            return ObjectOf(latest, num);
        }
        return ObjectOf(doc, num);
    }

    void CollectFields(Side* s, pdf_obj* list, int depth) {
        list = R(list);
        size_t len = (size_t)pdf_array_len(ctx, list);
        if (depth > PDF_FIELD_MAX_DEPTH) {
            return;
        }
        for (size_t k = 0; k < len && k < kMaxArray; k++) {
            pdf_obj* f = pdf_array_get(ctx, list, (int)k);
            int num = Num(f);
            if (!num || !s->fields.insert(num).second) {
                continue;
            }
            s->identities.insert(num);
            CollectFields(s, pdf_dict_get(ctx, f, PDF_NAME(Kids)), depth + 1);
        }
    }

    // An annotation or form field of the older revision: judged by its own
    // rule, referred to by identity elsewhere. A stream is neither,
    // whatever lists it.
    bool OldIdentity(int num) {
        if (!o.identities.count(num) || drawn.count(num)) {
            return false;
        }
        auto it = oldStream.find(num);
        if (it == oldStream.end()) {
            it = oldStream.emplace(num, IsStreamNum(o.doc, num)).first;
        }
        return !it->second;
    }

    bool IsStreamNum(pdf_document* doc, int num) {
        bool r = false;
        fz_var(r);
        fz_try(ctx) {
            r = pdf_obj_num_is_stream(ctx, doc, num);
        }
        fz_catch(ctx) {
            r = false;
        }
        return r;
    }

    // The cross-reference entry of an object, read once per revision: a
    // revision of many updates looks each one up through all of them.
    bool Entry_(pdf_document* doc, int num, Entry* out) {
        std::vector<Entry>* known = entries ? &(*entries)[doc] : nullptr;
        if (known && num > 0 && (size_t)num < known->size() && (*known)[num].type != '?') {
            *out = (*known)[num];
            return true;
        }
        if (!ReadEntry(ctx, doc, num, out)) {
            return false;
        }
        if (known && num > 0 && num < (1 << 24)) {
            if ((size_t)num >= known->size()) {
                Entry unknown;
                unknown.type = '?';
                known->resize((size_t)num + 1, unknown);
            }
            (*known)[num] = *out;
        }
        return true;
    }

    // Whether the older revision holds an object under this number.
    bool Existed(int num) {
        Entry e;
        return Entry_(o.doc, num, &e) && (e.type == 'n' || e.type == 'o');
    }

    // ---- which objects can differ ----

    // Whether the comparison must read an object on both sides: the newer
    // revision redefined it, or it holds more than could be looked
    // through (see Scan).
    bool Dirty(int num) { return forced.count(num) || Redefined(num); }

    // Whether the two revisions may read an object differently: its
    // cross-reference entries differ, or it lives in an object stream that
    // either revision reads differently. The entry alone says nothing of
    // that: the stream's /First, /N, /Length or /Filter may be objects of
    // their own that the newer revision redefined.
    bool Redefined(int num) {
        auto it = dirty.find(num);
        if (it != dirty.end()) {
            return it->second;
        }
        dirty[num] = true;  // while an object stream is asked below
        Entry a, b;
        bool d = true;
        if (Entry_(o.doc, num, &a) && Entry_(n.doc, num, &b)) {
            d = a.type != b.type || a.ofs != b.ofs || a.gen != b.gen;
            if (!d && a.type == 'o') {
                d = a.ofs <= 0 || a.ofs > INT32_MAX || Redefined((int)a.ofs) || HoldsRedefined((int)a.ofs);
            }
        }
        dirty[num] = d;
        return d;
    }

    // Whether an object stream's dictionary leads, through references,
    // to anything the newer revision redefined. Asked once per stream; a
    // dictionary too deep or too wide to look through counts as leading to
    // something redefined.
    bool HoldsRedefined(int stm) {
        auto it = objStmChanged.find(stm);
        if (it != objStmChanged.end()) {
            return it->second;
        }
        objStmChanged[stm] = true;
        std::unordered_set<int> seen{stm};
        int budget = 10000;
        bool r = RefsRedefined(ObjectOf(o.doc, stm), 0, &seen, &budget);
        objStmChanged[stm] = r;
        return r;
    }

    bool RefsRedefined(pdf_obj* v, int depth, std::unordered_set<int>* seen, int* budget) {
        if (--*budget < 0 || depth > kMaxDirectDepth) {
            return true;
        }
        if (pdf_is_indirect(ctx, v)) {
            int num = pdf_to_num(ctx, v);
            if (!seen->insert(num).second) {
                return false;
            }
            if (Redefined(num)) {
                return true;
            }
            return RefsRedefined(ObjectOf(o.doc, num), depth + 1, seen, budget);
        }
        if (pdf_is_array(ctx, v)) {
            int len = pdf_array_len(ctx, v);
            for (int k = 0; k < len; k++) {
                if (RefsRedefined(pdf_array_get(ctx, v, k), depth + 1, seen, budget)) {
                    return true;
                }
            }
        } else if (pdf_is_dict(ctx, v)) {
            int len = pdf_dict_len(ctx, v);
            for (int k = 0; k < len; k++) {
                if (RefsRedefined(pdf_dict_get_val(ctx, v, k), depth + 1, seen, budget)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether the file's last revision holds the newer revision's object
    // as it stands in the file (the same definition).
    bool InLatest(int num) { return InLatestFor(n.doc, num); }

    bool InLatestFor(pdf_document* doc, int num, int depth = 0) {
        Entry a, b;
        if (!latest || depth > 1 || !Entry_(doc, num, &a) || !Entry_(latest, num, &b)) {
            return false;
        }
        if (a.type != b.type || a.ofs != b.ofs || a.gen != b.gen || a.ofs <= 0) {
            return false;
        }
        return a.type == 'n' || (a.type == 'o' && a.ofs <= INT32_MAX && InLatestFor(doc, (int)a.ofs, depth + 1));
    }

    // Every object the newer trailer reaches, once; then the ones that lead
    // to a redefined object other than through a page, an annotation or a
    // field (those are compared by identity, never by what they hold).
    void Walk() {
        std::unordered_map<int, std::vector<int>> parents;
        std::vector<pdf_obj*> todo;
        Scan(pdf_trailer(ctx, n.doc), 0, 0, &parents, &todo);
        while (!todo.empty()) {
            int num = Num(todo.back());
            todo.pop_back();
            // What the newer revision holds as the file's last revision
            // holds it is read there, where it is parsed once for every
            // comparison (a signature dictionary's contents are long).
            pdf_obj* obj = SharedCopy() && InLatest(num) ? ObjectOf(latest, num) : nullptr;
            Scan(obj ? obj : ObjectOf(n.doc, num), num, 0, &parents, &todo);
        }
        WritesOnlyValidation(parents);
        // An annotation or field of the older revision that a page also
        // draws (a font or a graphics state listed in /Annots as well) is
        // what the page shows: redefined, it is compared by value.
        for (int num : o.identities) {
            if (Dirty(num) && DrawnByAPage(num, parents)) {
                drawn.insert(num);
            }
        }
        // Every redefined object taints what leads to it, whatever role it
        // plays (a field or an annotation that a page also draws is what the
        // page shows), up to the pages: those are compared page by page, and
        // what refers to a page only names it.
        std::vector<int> queue;
        for (int num : reached) {
            if (Dirty(num) && tainted.insert(num).second && !n.pageIndex.count(num)) {
                queue.push_back(num);
            }
        }
        while (!queue.empty()) {
            int num = queue.back();
            queue.pop_back();
            auto it = parents.find(num);
            if (it == parents.end()) {
                continue;
            }
            for (int p : it->second) {
                if (p && tainted.insert(p).second && !n.pageIndex.count(p)) {
                    queue.push_back(p);
                }
            }
        }
    }

    // Validation data is what the catalog's /DSS reaches, and only through
    // it. A revision that writes anything else the document reaches (the
    // document information, a page tree node, an object some rule excuses
    // as signing) is no validation-only revision, whatever the rules below
    // make of it: that is what an unsigned revision may do and nothing
    // more. The catalog itself is judged key by key (JudgeCatalog).
    void WritesOnlyValidation(const std::unordered_map<int, std::vector<int>>& parents) {
        pdf_obj* ot = pdf_trailer(ctx, o.doc);
        pdf_obj* nt = pdf_trailer(ctx, n.doc);
        if (!SameTop(pdf_dict_get(ctx, ot, PDF_NAME(Info)), pdf_dict_get(ctx, nt, PDF_NAME(Info)))) {
            beyondValidation = true;
            return;
        }
        int rootNum = Num(pdf_dict_get(ctx, nt, PDF_NAME(Root)));
        std::unordered_set<int> validation;
        std::vector<pdf_obj*> todo;
        pdf_obj* dss = pdf_dict_gets(ctx, R(pdf_dict_get(ctx, nt, PDF_NAME(Root))), "DSS");
        CollectRefs(dss, 0, &validation, &todo);
        while (!todo.empty()) {
            pdf_obj* ref = todo.back();
            todo.pop_back();
            CollectRefs(ObjectOf(n.doc, pdf_to_num(ctx, ref)), 0, &validation, &todo);
        }
        auto onlyValidation = [&](int num) {
            if (!validation.count(num)) {
                return false;
            }
            auto it = parents.find(num);
            if (it != parents.end()) {
                for (int p : it->second) {
                    if (p != rootNum && !validation.count(p)) {
                        return false;
                    }
                }
            }
            return true;
        };
        for (int num : reached) {
            if (num == rootNum || !Redefined(num) || onlyValidation(num)) {
                continue;
            }
            if (!Existed(num) || !SameTop(ObjectOf(o.doc, num), ObjectOf(n.doc, num))) {
                beyondValidation = true;
                return;
            }
        }
    }

    // The objects a value refers to, each once.
    void CollectRefs(pdf_obj* v, int depth, std::unordered_set<int>* seen, std::vector<pdf_obj*>* todo) {
        if (pdf_is_indirect(ctx, v)) {
            if (seen->insert(pdf_to_num(ctx, v)).second) {
                todo->push_back(v);
            }
            return;
        }
        if (depth > kMaxDirectDepth) {
            return;
        }
        if (pdf_is_array(ctx, v)) {
            int len = pdf_array_len(ctx, v);
            for (int k = 0; k < len; k++) {
                CollectRefs(pdf_array_get(ctx, v, k), depth + 1, seen, todo);
            }
        } else if (pdf_is_dict(ctx, v)) {
            int len = pdf_dict_len(ctx, v);
            for (int k = 0; k < len; k++) {
                CollectRefs(pdf_dict_get_val(ctx, v, k), depth + 1, seen, todo);
            }
        }
    }

    // Whether an object of the newer revision is reached from a page's or
    // a page tree node's /Resources or /Contents, through objects that are
    // neither pages, annotations nor fields (an annotation's appearance is
    // judged with the annotation). Looks up from the object through what
    // refers to it; a search too long to finish counts as drawn.
    bool DrawnByAPage(int num, const std::unordered_map<int, std::vector<int>>& parents) {
        constexpr size_t kMaxLook = 10000;
        std::vector<int> queue{num};
        std::unordered_set<int> seen{num};
        while (!queue.empty()) {
            int child = queue.back();
            queue.pop_back();
            auto it = parents.find(child);
            if (it == parents.end()) {
                continue;
            }
            for (int p : it->second) {
                if (!p || !seen.insert(p).second) {
                    continue;
                }
                if (seen.size() > kMaxLook) {
                    return true;
                }
                pdf_obj* holder = NodeOf(n.doc, p);
                if (n.pageIndex.count(p) ||
                    pdf_name_eq(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Type)), PDF_NAME(Pages)) ||
                    pdf_is_array(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Kids)))) {
                    if (RefersTo(pdf_dict_get(ctx, holder, PDF_NAME(Resources)), child, 0) ||
                        RefersTo(pdf_dict_get(ctx, holder, PDF_NAME(Contents)), child, 0)) {
                        return true;
                    }
                    continue;
                }
                if (!OldIdentity(p)) {
                    queue.push_back(p);
                }
            }
        }
        return false;
    }

    // Whether a value names object num itself or holds, in its own arrays
    // and dictionaries, a reference to it.
    bool RefersTo(pdf_obj* v, int num, int depth) {
        if (pdf_is_indirect(ctx, v)) {
            return pdf_to_num(ctx, v) == num;
        }
        if (depth > kMaxDirectDepth) {
            return true;
        }
        if (pdf_is_array(ctx, v)) {
            size_t len = (size_t)pdf_array_len(ctx, v);
            for (size_t k = 0; k < len; k++) {
                if (RefersTo(pdf_array_get(ctx, v, (int)k), num, depth + 1)) {
                    return true;
                }
            }
        } else if (pdf_is_dict(ctx, v)) {
            int len = pdf_dict_len(ctx, v);
            for (int k = 0; k < len; k++) {
                if (RefersTo(pdf_dict_get_val(ctx, v, k), num, depth + 1)) {
                    return true;
                }
            }
        }
        return false;
    }

    void Scan(pdf_obj* obj,
              int from,
              int depth,
              std::unordered_map<int, std::vector<int>>* parents,
              std::vector<pdf_obj*>* todo) {
        if (pdf_is_indirect(ctx, obj)) {
            int num = pdf_to_num(ctx, obj);
            if (num > 0) {
                (*parents)[num].push_back(from);
                if (reached.insert(num).second) {
                    todo->push_back(obj);
                }
            }
            return;
        }
        if (depth > kMaxDirectDepth) {
            // Too deep to look through: whatever holds it is compared.
            if (from) {
                forced.insert(from);
            }
            return;
        }
        if (pdf_is_array(ctx, obj)) {
            size_t len = (size_t)pdf_array_len(ctx, obj);
            if (len > kMaxArray && from) {
                // Too long to look through whole: compared, like the above,
                // and a change where the newer revision wrote it.
                forced.insert(from);
                tooLong.insert(from);
            }
            for (size_t k = 0; k < len && k < kMaxArray; k++) {
                Scan(pdf_array_get(ctx, obj, (int)k), from, depth + 1, parents, todo);
            }
        } else if (pdf_is_dict(ctx, obj)) {
            int len = pdf_dict_len(ctx, obj);
            for (int k = 0; k < len; k++) {
                Scan(pdf_dict_get_val(ctx, obj, k), from, depth + 1, parents, todo);
            }
        }
    }

    // ---- comparison by value ----

    // A comparison started by a rule: pairs it found the same stay known
    // only when it ends with "the same" (a pair assumed the same while it
    // was under way may have been shown otherwise later).
    bool SameTop(pdf_obj* a, pdf_obj* b) {
        size_t mark = added.size();
        bool r = Same(a, b, 0);
        if (!r) {
            Forget(mark);
        }
        added.resize(mark);
        return r;
    }

    void Forget(size_t mark) {
        auto& memo = Memo();
        for (size_t i = mark; i < added.size(); i++) {
            auto it = memo.find(added[i]);
            if (it != memo.end() && it->second) {
                memo.erase(it);
            }
        }
    }

    std::map<std::pair<int, int>, char>& Memo() { return strict ? sameStrict : structure ? sameStruct : same; }

    // The same comparison for what a page draws: an annotation or field it
    // reaches is compared by value too, not named by identity.
    bool SameTopStrict(pdf_obj* a, pdf_obj* b) {
        bool was = strict;
        strict = true;
        bool r = SameTop(a, b);
        strict = was;
        return r;
    }

    // The same comparison for the structure tree: an annotation or field
    // it reaches stays named by identity, but what the tree reads of it
    // (its structure entries: the text it stands for, its role, its kids)
    // is compared by value, since that path allows no change.
    bool SameTopStructure(pdf_obj* a, pdf_obj* b) {
        bool was = structure;
        structure = true;
        bool r = SameTop(a, b);
        structure = was;
        return r;
    }

    bool SameDictTop(pdf_obj* a, pdf_obj* b, const char* const* skip) {
        size_t mark = added.size();
        bool r = SameDict(R(a), R(b), 0, skip);
        if (!r) {
            Forget(mark);
        }
        added.resize(mark);
        return r;
    }

    bool Same(pdf_obj* a, pdf_obj* b, int depth) {
        if (depth > kMaxRefDepth) {
            return false;
        }
        bool ia = pdf_is_indirect(ctx, a), ib = pdf_is_indirect(ctx, b);
        if (!ia && !ib) {
            return SameValue(a, b, depth);
        }
        int x = ia ? pdf_to_num(ctx, a) : 0, y = ib ? pdf_to_num(ctx, b) : 0;
        auto pa = x ? o.pageIndex.find(x) : o.pageIndex.end();
        auto pb = y ? n.pageIndex.find(y) : n.pageIndex.end();
        if (pa != o.pageIndex.end() || pb != n.pageIndex.end()) {
            return pa != o.pageIndex.end() && pb != n.pageIndex.end() && pa->second == pb->second;
        }
        if (!strict && x && OldIdentity(x)) {
            if (!structure || x != y) {
                return x == y;
            }
            std::pair<int, int> key(x, y);
            auto& memo = Memo();
            auto it = memo.find(key);
            if (it != memo.end()) {
                return it->second;
            }
            memo[key] = 1;
            added.push_back(key);
            bool r = SameKeys(ObjectOf(o.doc, x), ObjectOf(n.doc, y), kStructureKeys, depth + 1);
            memo[key] = r ? 1 : 0;
            return r;
        }
        if (!ia || !ib) {
            return SameResolved(a, b, depth + 1, false);
        }
        std::pair<int, int> key(x, y);
        auto& memo = Memo();
        auto it = memo.find(key);
        if (it != memo.end()) {
            return it->second;
        }
        bool unchanged = x == y && !Dirty(x);
        if (unchanged && reached.count(y) && !tainted.count(y)) {
            return true;
        }
        memo[key] = 1;
        added.push_back(key);
        bool r = SameResolved(a, b, depth + 1, unchanged);
        memo[key] = r ? 1 : 0;
        return r;
    }

    bool SameResolved(pdf_obj* a, pdf_obj* b, int depth, bool dataUnchanged) {
        bool sa = pdf_is_stream(ctx, a), sb = pdf_is_stream(ctx, b);
        if (sa != sb) {
            return false;
        }
        if (!sa) {
            return SameValue(R(a), R(b), depth);
        }
        if (dataUnchanged) {
            return SameDict(R(a), R(b), depth, nullptr);
        }
        if (!SameDict(R(a), R(b), depth, kStreamDataKeys)) {
            return false;
        }
        return SameData(a, b);
    }

    // The data of two streams whose dictionaries agree but for how the data
    // is stored: the same stored bytes under the same filters, or else the
    // same decoded bytes.
    bool SameData(pdf_obj* a, pdf_obj* b) { return SameData(Num(a), Num(b), R(a), R(b)); }

    // For an object listed as an annotation or field: dictionaries have no
    // data, and the data of a stream counts like its dictionary.
    bool SameStreamData(int num, pdf_obj* a, pdf_obj* b) {
        bool sa = IsStreamNum(o.doc, num), sb = IsStreamNum(n.doc, num);
        return sa == sb && (!sa || SameData(num, num, a, b));
    }

    bool SameData(int x, int y, pdf_obj* da, pdf_obj* db) {
        std::pair<int, int> key(x, y);
        auto it = sameData.find(key);
        if (it != sameData.end()) {
            return it->second;
        }
        bool r = false;
        bool sameFilters =
            Same(pdf_dict_get(ctx, da, PDF_NAME(Filter)), pdf_dict_get(ctx, db, PDF_NAME(Filter)), 0) &&
            Same(pdf_dict_get(ctx, da, PDF_NAME(DecodeParms)), pdf_dict_get(ctx, db, PDF_NAME(DecodeParms)), 0);
        fz_buffer* ra = LoadStream(ctx, o.doc, key.first, true);
        fz_buffer* rb = ra ? LoadStream(ctx, n.doc, key.second, true) : nullptr;
        if (ra && rb && sameFilters && SameBuffers(ctx, ra, rb)) {
            r = true;
        }
        fz_drop_buffer(ctx, ra);
        fz_drop_buffer(ctx, rb);
        if (!r) {
            fz_buffer* ca = LoadStream(ctx, o.doc, key.first, false);
            fz_buffer* cb = ca ? LoadStream(ctx, n.doc, key.second, false) : nullptr;
            r = ca && cb && SameBuffers(ctx, ca, cb);
            fz_drop_buffer(ctx, ca);
            fz_drop_buffer(ctx, cb);
        }
        sameData[key] = r;
        return r;
    }

    bool IsNull(pdf_obj* v) { return !v || pdf_is_null(ctx, v); }

    bool SameValue(pdf_obj* a, pdf_obj* b, int depth) {
        if (depth > kMaxRefDepth + kMaxDirectDepth) {
            return false;
        }
        if (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b)) {
            return Same(a, b, depth + 1);
        }
        if (IsNull(a) || IsNull(b)) {
            return IsNull(a) && IsNull(b);
        }
        if (pdf_is_name(ctx, a) || pdf_is_name(ctx, b)) {
            return pdf_is_name(ctx, a) && pdf_is_name(ctx, b) && strcmp(pdf_to_name(ctx, a), pdf_to_name(ctx, b)) == 0;
        }
        if (pdf_is_number(ctx, a) || pdf_is_number(ctx, b)) {
            if (!pdf_is_number(ctx, a) || !pdf_is_number(ctx, b)) {
                return false;
            }
            if (pdf_is_int(ctx, a) && pdf_is_int(ctx, b)) {
                return pdf_to_int64(ctx, a) == pdf_to_int64(ctx, b);
            }
            return pdf_to_real(ctx, a) == pdf_to_real(ctx, b);
        }
        if (pdf_is_bool(ctx, a) || pdf_is_bool(ctx, b)) {
            return pdf_is_bool(ctx, a) && pdf_is_bool(ctx, b) && pdf_to_bool(ctx, a) == pdf_to_bool(ctx, b);
        }
        if (pdf_is_string(ctx, a) || pdf_is_string(ctx, b)) {
            if (!pdf_is_string(ctx, a) || !pdf_is_string(ctx, b)) {
                return false;
            }
            size_t la = 0, lb = 0;
            const char* sa = pdf_to_string(ctx, a, &la);
            const char* sb = pdf_to_string(ctx, b, &lb);
            return la == lb && (la == 0 || memcmp(sa, sb, la) == 0);
        }
        if (pdf_is_array(ctx, a) || pdf_is_array(ctx, b)) {
            if (!pdf_is_array(ctx, a) || !pdf_is_array(ctx, b)) {
                return false;
            }
            int len = pdf_array_len(ctx, a);
            if (len != pdf_array_len(ctx, b)) {
                return false;
            }
            for (int k = 0; k < len; k++) {
                if (!Same(pdf_array_get(ctx, a, k), pdf_array_get(ctx, b, k), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        if (pdf_is_dict(ctx, a) && pdf_is_dict(ctx, b)) {
            return SameDict(a, b, depth + 1, nullptr);
        }
        return false;
    }

    // Two dictionaries with the same keys (a key holding null is no key)
    // and the same values, leaving out the keys in skip.
    bool SameDict(pdf_obj* a, pdf_obj* b, int depth, const char* const* skip) {
        if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b)) {
            return IsNull(a) && IsNull(b);
        }
        if (depth > kMaxRefDepth + kMaxDirectDepth) {
            return false;
        }
        int la = pdf_dict_len(ctx, a);
        for (int k = 0; k < la; k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, a, k));
            if (KeyIn(key, skip)) {
                continue;
            }
            if (!Same(pdf_dict_get_val(ctx, a, k), pdf_dict_gets(ctx, b, key), depth + 1)) {
                return false;
            }
        }
        int lb = pdf_dict_len(ctx, b);
        for (int k = 0; k < lb; k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
            if (KeyIn(key, skip) || pdf_dict_gets(ctx, a, key)) {
                continue;
            }
            if (!IsNull(R(pdf_dict_get_val(ctx, b, k)))) {
                return false;
            }
        }
        return true;
    }

    // The listed keys of two dictionaries, compared by value.
    bool SameKeys(pdf_obj* a, pdf_obj* b, const char* const* keys, int depth) {
        for (; *keys; keys++) {
            if (!Same(pdf_dict_gets(ctx, a, *keys), pdf_dict_gets(ctx, b, *keys), depth + 1)) {
                return false;
            }
        }
        return true;
    }

    // Calls f(key, older value, newer value) for every key of either
    // dictionary, once.
    template <typename F>
    void ForEachKey(pdf_obj* a, pdf_obj* b, F f) {
        a = R(a);
        b = R(b);
        int la = pdf_is_dict(ctx, a) ? pdf_dict_len(ctx, a) : 0;
        for (int k = 0; k < la && !Done(); k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, a, k));
            f(key, pdf_dict_get_val(ctx, a, k), pdf_is_dict(ctx, b) ? pdf_dict_gets(ctx, b, key) : nullptr);
        }
        int lb = pdf_is_dict(ctx, b) ? pdf_dict_len(ctx, b) : 0;
        for (int k = 0; k < lb && !Done(); k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
            if (!pdf_is_dict(ctx, a) || !pdf_dict_gets(ctx, a, key)) {
                f(key, nullptr, pdf_dict_get_val(ctx, b, k));
            }
        }
    }

    // ---- the rules ----

    bool IsWidget(pdf_obj* annot) {
        return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
    }

    bool IsSignatureField(pdf_obj* field) {
        return pdf_name_eq(ctx, pdf_field_inherited(ctx, R(field), PDF_NAME(FT)), PDF_NAME(Sig));
    }

    void JudgeCatalog(pdf_obj* a, pdf_obj* b) {
        ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
            if (!strcmp(key, "Pages")) {
                return;  // by their own rule
            }
            if (!strcmp(key, "DSS")) {
                if (!SameTop(va, vb)) {
                    validationAdded = true;  // what may always be added
                }
                return;
            }
            if (!strcmp(key, "Metadata") || !strcmp(key, "Extensions") || !strcmp(key, "Version")) {
                if (!SameTop(va, vb)) {
                    beyondValidation = true;  // what signing may change
                }
                return;
            }
            if (!strcmp(key, "AcroForm")) {
                JudgeForm(va, vb);
                return;
            }
            // What the catalog holds is compared by value whatever else
            // lists it: the optional-content configuration decides what
            // the pages show, even where an annotation list names it too.
            // The structure tree only names the annotations it tags.
            bool same = !strcmp(key, "StructTreeRoot") ? SameTopStructure(va, vb) : SameTopStrict(va, vb);
            if (!same) {
                Note(PDF_REVISION_CHANGED, "the catalog's /%s", key);
            }
        });
    }

    // The trailer's own entries beyond those that make up the file (its
    // catalog, cross-reference, encryption, identifiers and document
    // information): no reader acts on them, and writers keep or drop
    // them, but what both revisions name there is a path to its objects
    // that allows no change. An appearance a form fill rewrites in place
    // may not be reachable from here too.
    void JudgeTrailer(pdf_obj* a, pdf_obj* b, pdf_obj* oroot, pdf_obj* nroot) {
        static const char* const kFileKeys[] = {"Root",  "Info",  "Encrypt",     "ID",  "Size", "Prev", "XRefStm",
                                                "Type",  "W",     "Index",       "Length", "Filter",
                                                "DecodeParms", "DL", nullptr};
        int len = pdf_dict_len(ctx, b);
        for (int k = 0; k < len && !Done(); k++) {
            const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
            pdf_obj* va = pdf_dict_gets(ctx, a, key);
            pdf_obj* vb = pdf_dict_get_val(ctx, b, k);
            if (KeyIn(key, kFileKeys) || !va) {
                continue;
            }
            // The catalog named again is judged by its own rules.
            if ((Num(va) && Num(va) == Num(oroot)) || (Num(vb) && Num(vb) == Num(nroot))) {
                continue;
            }
            if (!SameTopStrict(va, vb)) {
                Note(PDF_REVISION_CHANGED, "what the trailer's /%s names", key);
            }
        }
    }

    void JudgeForm(pdf_obj* a, pdf_obj* b) {
        if (!IsNull(R(a)) && IsNull(R(b))) {
            Note(PDF_REVISION_CHANGED, "the form removed");
            return;
        }
        if (!SameTop(a, b)) {
            beyondValidation = true;
        }
        ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
            if (!strcmp(key, "SigFlags")) {
                return;
            }
            if (!strcmp(key, "DA")) {
                // Where the viewer draws fields from the form's /DA, a
                // change to it is a change to what the pages show.
                if (!SameTop(va, vb)) {
                    formDrawn = true;
                    if (FieldsDrawnFromForm(a, b)) {
                        Note(PDF_REVISION_CHANGED, "the form's /DA, from which its fields are drawn");
                    }
                }
                return;
            }
            if (!strcmp(key, "DR")) {
                // Signing may add the resources its own appearance uses;
                // only what the fields drawn from the form use counts.
                if (!SameTop(va, vb)) {
                    formDrawn = true;
                    if (FieldsDrawnFromForm(a, b) && !SameResourcesInUse(a, b, va, vb)) {
                        Note(PDF_REVISION_CHANGED, "the form's /DR, from which its fields are drawn");
                    }
                }
                return;
            }
            if (!strcmp(key, "Fields")) {
                JudgeList(va, vb, "the form's fields");
            } else if (!strcmp(key, "NeedAppearances")) {
                if (!SameTop(va, vb)) {
                    // What the fields then draw is compared with what the
                    // signed revision drew (JudgeDrawings).
                    formDrawn = true;
                    Note(PDF_REVISION_FORM_FILLED, "the form's /NeedAppearances");
                }
            } else if (!SameTop(va, vb)) {
                Note(PDF_REVISION_CHANGED, "the form's /%s", key);
            }
        });
    }

    // The form's default resources as the fields drawn from it use them:
    // the fonts their /DA strings name (the form's own and the fields'),
    // and every other kind of resource whole.
    bool SameResourcesInUse(pdf_obj* formA, pdf_obj* formB, pdf_obj* a, pdf_obj* b) {
        std::set<std::string> names;
        DaNames(pdf_dict_get(ctx, R(formA), PDF_NAME(DA)), &names);
        DaNames(pdf_dict_get(ctx, R(formB), PDF_NAME(DA)), &names);
        std::set<int> fields(o.fields.begin(), o.fields.end());
        fields.insert(o.identities.begin(), o.identities.end());
        for (int num : fields) {
            DaNames(pdf_dict_get(ctx, ObjectOf(o.doc, num), PDF_NAME(DA)), &names);
            DaNames(pdf_dict_get(ctx, ObjectOf(n.doc, num), PDF_NAME(DA)), &names);
        }
        bool same = true;
        ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
            if (!same) {
                return;
            }
            if (strcmp(key, "Font") != 0) {
                same = SameTopStrict(va, vb);
                return;
            }
            for (const std::string& name : names) {
                if (!SameTopStrict(pdf_dict_gets(ctx, R(va), name.c_str()), pdf_dict_gets(ctx, R(vb), name.c_str()))) {
                    same = false;
                    return;
                }
            }
        });
        return same;
    }

    // The resource names a /DA string uses.
    void DaNames(pdf_obj* da, std::set<std::string>* names) {
        size_t len = 0;
        const char* s = pdf_is_string(ctx, da) ? pdf_to_string(ctx, da, &len) : nullptr;
        for (size_t i = 0; s && i < len; i++) {
            if (s[i] != '/') {
                continue;
            }
            size_t j = i + 1;
            while (j < len && !strchr(" \t\r\n\f/()<>[]{}%", s[j]) && s[j] != 0) {
                j++;
            }
            names->insert(std::string(s + i + 1, j - i - 1));
            i = j - 1;
        }
    }

    // Whether the viewer draws a field of the older revision from the
    // form's /DA and /DR: when either revision asks for appearances to be
    // made (/NeedAppearances), or a widget other than a signature's has no
    // appearance of its own in either. Signature widgets are drawn from
    // their own appearances only.
    bool FieldsDrawnFromForm(pdf_obj* a, pdf_obj* b) {
        if (pdf_to_bool(ctx, pdf_dict_gets(ctx, R(a), "NeedAppearances")) ||
            pdf_to_bool(ctx, pdf_dict_gets(ctx, R(b), "NeedAppearances"))) {
            return true;
        }
        for (int num : o.identities) {
            pdf_obj* wa = ObjectOf(o.doc, num);
            if (!IsWidget(wa) || IsSignatureField(wa)) {
                continue;
            }
            pdf_obj* wb = ObjectOf(n.doc, num);
            if (!pdf_dict_getl(ctx, wa, PDF_NAME(AP), PDF_NAME(N), nullptr) ||
                !pdf_dict_getl(ctx, wb, PDF_NAME(AP), PDF_NAME(N), nullptr)) {
                return true;
            }
        }
        return false;
    }

    // A list of fields (the form's or a field's kids): every older entry
    // stays; what is added must be a signature field.
    void JudgeList(pdf_obj* a, pdf_obj* b, const char* what, bool kids = false) {
        a = R(a);
        b = R(b);
        std::set<int> older, newer;
        int la = pdf_array_len(ctx, a), lb = pdf_array_len(ctx, b);
        for (int k = 0; k < la; k++) {
            older.insert(Num(pdf_array_get(ctx, a, k)));
        }
        for (int k = 0; k < lb; k++) {
            newer.insert(Num(pdf_array_get(ctx, b, k)));
        }
        for (int num : older) {
            if (!newer.count(num)) {
                Note(PDF_REVISION_CHANGED, "%s: a field removed", what);
                return;
            }
        }
        for (int k = 0; k < lb && !Done(); k++) {
            pdf_obj* f = pdf_array_get(ctx, b, k);
            if (older.count(Num(f))) {
                continue;
            }
            if (!Num(f) || Existed(Num(f)) || !IsSignatureField(f)) {
                Note(PDF_REVISION_CHANGED, "%s: a field other than a signature added", what);
            } else if (kids) {
                // A field holds the widgets it was signed or filled with:
                // one more under it shows its value (or signature) again,
                // wherever the new widget puts it.
                Note(PDF_REVISION_CHANGED, "%s: a widget added to a field", what);
            } else if (const char* why = NewSignatureField(R(f), Num(f))) {
                Note(PDF_REVISION_CHANGED, "%s: %s", what, why);
            }
        }
    }

    void JudgePages() {
        if (o.pagesBroken || n.pagesBroken) {
            Note(PDF_REVISION_CHANGED, "the page tree cannot be read");
            return;
        }
        if (o.pages.size() != n.pages.size()) {
            Note(PDF_REVISION_CHANGED, "pages added or removed (%d, then %d)", (int)o.pages.size(),
                 (int)n.pages.size());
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
                Note(PDF_REVISION_CHANGED, "page %d: the number its /Parent chain gives it", pageNo);
            }
            JudgeAnnots(pageNo, pdf_dict_get(ctx, ao, PDF_NAME(Annots)), pdf_dict_get(ctx, bo, PDF_NAME(Annots)));
        }
    }

    // What a page draws, as the viewer reads it: the values it inherits
    // through /Parent resolved as MuPDF resolves them, its contents and
    // group, and everything these reach, compared by value whatever else
    // lists those objects (a field, an annotation). The page's other keys
    // by the ordinary rule; /Annots by its own.
    void JudgePage(int pageNo, pdf_obj* a, pdf_obj* b) {
        pdf_obj* const kDrawn[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),  PDF_NAME(Rotate),
                                   PDF_NAME(UserUnit),  PDF_NAME(Group),    PDF_NAME(Contents), nullptr};
        static const char* const kOwnRules[] = {"Parent", "Annots",   "Resources", "MediaBox", "CropBox",
                                                "Rotate", "UserUnit", "Group",     "Contents", nullptr};
        for (int k = 0; kDrawn[k] && !Done(); k++) {
            bool inheritable = k < 4;
            pdf_obj* va = nullptr;
            pdf_obj* vb = nullptr;
            if (!Attribute(a, kDrawn[k], inheritable, &va) || !Attribute(b, kDrawn[k], inheritable, &vb)) {
                Note(PDF_REVISION_CHANGED, "page %d: /%s cannot be read", pageNo, pdf_to_name(ctx, kDrawn[k]));
            } else if (!SameTopStrict(va, vb)) {
                Note(PDF_REVISION_CHANGED, "page %d: /%s", pageNo, pdf_to_name(ctx, kDrawn[k]));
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
                Note(PDF_REVISION_CHANGED, "page %d: /%s", pageNo, key);
            }
        });
    }

    // The number MuPDF gives a page object when something refers to it (-1
    // when it finds none, -2 for a page without an object number).
    int PageNumberOf(Side* s, int num) {
        if (!s->numbers) {
            s->numbers.reset(new PageNumbers(ctx, s->doc));
        }
        return s->numbers->Of(num);
    }

    // A page's value for key, inherited through /Parent where the viewer
    // inherits it.
    bool Attribute(pdf_obj* page, pdf_obj* key, bool inheritable, pdf_obj** out) {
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
    bool Touched(pdf_obj* v, int depth) {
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

    bool Clean(int num) { return !Dirty(num) && reached.count(num) && !tainted.count(num); }

    void JudgeAnnots(int pageNo, pdf_obj* a, pdf_obj* b) {
        a = R(a);
        b = R(b);
        std::vector<int> older, newer;
        std::vector<pdf_obj*> olderDirect, newerDirect;
        int la = pdf_array_len(ctx, a), lb = pdf_array_len(ctx, b);
        for (int k = 0; k < la; k++) {
            pdf_obj* e = pdf_array_get(ctx, a, k);
            if (Num(e)) {
                older.push_back(Num(e));
            } else {
                olderDirect.push_back(e);
            }
        }
        for (int k = 0; k < lb; k++) {
            pdf_obj* e = pdf_array_get(ctx, b, k);
            if (Num(e)) {
                newer.push_back(Num(e));
            } else {
                newerDirect.push_back(e);
            }
        }
        std::unordered_set<int> olderSet(older.begin(), older.end()), newerSet(newer.begin(), newer.end());
        std::vector<int> kept, keptInNewOrder;
        for (int num : older) {
            if (newerSet.count(num)) {
                kept.push_back(num);
                continue;
            }
            pdf_obj* annot = ObjectOf(o.doc, num);
            if (IsWidget(annot)) {
                Note(PDF_REVISION_CHANGED, "page %d: a widget removed", pageNo);
            } else {
                Note(PDF_REVISION_ANNOTATED, "page %d: an annotation removed", pageNo);
            }
        }
        for (int num : newer) {
            if (olderSet.count(num)) {
                keptInNewOrder.push_back(num);
                continue;
            }
            pdf_obj* annot = ObjectOf(n.doc, num);
            if (Existed(num) && (!OldIdentity(num) || IsWidget(annot))) {
                // An annotation added is a new object; one of the older
                // revision made into an annotation is that object changed.
                // (The older revision's annotations are judged where they
                // were, and a widget moved is a change of the form.)
                Note(PDF_REVISION_CHANGED, "page %d: an object of the signed revision made an annotation", pageNo);
            } else if (Existed(num)) {
                Note(PDF_REVISION_ANNOTATED, "page %d: an annotation moved", pageNo);
            } else if (IsWidget(annot)) {
                beyondValidation = true;
                // Signing adds the one widget of each new signature field
                // (see NewSignatureField); any other widget is the form's.
                if (!newSignatureWidgets.count(num)) {
                    Note(PDF_REVISION_CHANGED, "page %d: a widget added that is no new signature's own", pageNo);
                }
            } else {
                Note(PDF_REVISION_ANNOTATED, "page %d: an annotation added", pageNo);
            }
        }
        if (kept != keptInNewOrder) {
            Note(PDF_REVISION_ANNOTATED, "page %d: annotations reordered", pageNo);
        }
        for (size_t k = olderDirect.size(); k < newerDirect.size(); k++) {
            // A widget written into /Annots itself belongs to no field: it
            // is a drawing of the form's, not a comment.
            if (IsWidget(newerDirect[k])) {
                Note(PDF_REVISION_CHANGED, "page %d: a widget added as a direct dictionary", pageNo);
            }
        }
        if (olderDirect.size() != newerDirect.size()) {
            Note(PDF_REVISION_ANNOTATED, "page %d: annotations added or removed", pageNo);
        } else {
            for (size_t k = 0; k < olderDirect.size() && !Done(); k++) {
                if (!SameDictTop(olderDirect[k], newerDirect[k], nullptr)) {
                    bool widget = IsWidget(olderDirect[k]) || IsWidget(newerDirect[k]);
                    Note(widget ? PDF_REVISION_CHANGED : PDF_REVISION_ANNOTATED, "page %d: an annotation changed",
                         pageNo);
                }
            }
        }
        for (int num : kept) {
            if (Done()) {
                break;
            }
            JudgeAnnot(pageNo, num);
        }
    }

    pdf_obj* ObjectOf(pdf_document* doc, int num) {
        // Resolving goes through the document's own cache and warns rather
        // than raises when the object cannot be read.
        Entry e;
        if (!Entry_(doc, num, &e)) {
            return nullptr;
        }
        return ResolveNumber(ctx, doc, num, false);
    }

    void JudgeAnnot(int pageNo, int num) {
        if (!judged.insert(num).second) {
            return;
        }
        pdf_obj* a = ObjectOf(o.doc, num);
        pdf_obj* b = ObjectOf(n.doc, num);
        bool wa = IsWidget(a), wb = IsWidget(b);
        if (wa || wb) {
            if (wa != wb) {
                Note(PDF_REVISION_CHANGED, "page %d: a widget made another kind of annotation", pageNo);
                return;
            }
            judged.erase(num);
            JudgeField(num, 0);
            return;
        }
        if (!Dirty(num) && !tainted.count(num) && reached.count(num)) {
            return;
        }
        if (!SameDictTop(a, b, nullptr) || !SameStreamData(num, a, b)) {
            Note(PDF_REVISION_ANNOTATED, "page %d: an annotation changed", pageNo);
        }
    }

    // Whether the value a widget or field reads changed: its own /V, or
    // the /V of the nearest field above it that has one, as MuPDF resolves
    // it through /Parent. A /V further up that this one shadows is read by
    // nobody here, so it excuses nothing this widget draws.
    bool ValueChanged(int num, int depth) {
        (void)depth;
        auto it = valueChanged.find(num);
        if (it != valueChanged.end()) {
            return it->second;
        }
        pdf_obj* a = ObjectOf(o.doc, num);
        pdf_obj* b = ObjectOf(n.doc, num);
        bool r = !SameTop(FieldValue(a), FieldValue(b));
        valueChanged[num] = r;
        return r;
    }

    // The value a field or widget reads (see ValueChanged); null when none.
    pdf_obj* FieldValue(pdf_obj* node) {
        pdf_obj* v = nullptr;
        fz_var(v);
        fz_try(ctx) {
            v = pdf_field_inherited(ctx, node, PDF_NAME(V));
        }
        fz_catch(ctx) {
            v = nullptr;
        }
        return v;
    }

    // ---- signatures added ----

    // Why a field the newer revision added to the form's /Fields is not a
    // new signature, or null when it is one: a new signature field (no
    // field above it) with one new widget of its own (the field itself, or
    // its only kid, which names no other field as its /Parent), listed once
    // in the pages' /Annots and on the page its /P names, without actions,
    // whose /V is empty or a signature dictionary of its own. Everything
    // else the engine would read as a new field or widget.
    const char* NewSignatureField(pdf_obj* field, int num) {
        if (!pdf_is_dict(ctx, field) || !IsSignatureField(field)) {
            return "a field other than a signature added";
        }
        if (pdf_dict_get(ctx, field, PDF_NAME(Parent))) {
            return "a new signature field under another field";
        }
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        pdf_obj* widget = field;
        int wnum = num;
        if (kids) {
            kids = R(kids);
            pdf_obj* kid = pdf_array_get(ctx, kids, 0);
            wnum = Num(kid);
            widget = R(kid);
            pdf_obj* parent = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
            if (pdf_array_len(ctx, kids) != 1 || !wnum || Existed(wnum) || wnum == num ||
                pdf_dict_get(ctx, widget, PDF_NAME(T)) || (parent && Num(parent) != num)) {
                return "a new signature field whose widgets are not one new widget of its own";
            }
        }
        if (!IsWidget(widget)) {
            return "a new signature field without a widget";
        }
        auto listed = n.annotListings.find(wnum);
        if (listed == n.annotListings.end() || listed->second != 1) {
            return "a new signature widget that the pages do not list once";
        }
        pdf_obj* onPage = pdf_dict_get(ctx, widget, PDF_NAME(P));
        if (onPage && Num(onPage) != n.annotPage[wnum]) {
            return "a new signature widget listed on another page than its own";
        }
        if (pdf_dict_get(ctx, widget, PDF_NAME(A)) || pdf_dict_get(ctx, widget, PDF_NAME(AA)) ||
            pdf_dict_get(ctx, field, PDF_NAME(A)) || pdf_dict_get(ctx, field, PDF_NAME(AA))) {
            return "a new signature field with an action";
        }
        // A value that is no signature leaves the field unsigned: then it
        // may draw nothing (JudgeNewDrawing).
        if (pdf_is_signature_value(ctx, R(pdf_dict_get(ctx, field, PDF_NAME(V)))) && !OwnSignature(pdf_dict_get(ctx, field, PDF_NAME(V)), num)) {
            return "a new field names a signature it does not own";
        }
        newSignatureWidgets[wnum] = num;
        return nullptr;
    }

    // "A signature of its own", the one definition: the signature value a
    // field of the newer revision names (self: the node that holds it) is
    // new with that revision (no object of the older one), a signature a
    // verifier can check, and named by no field or widget that the older
    // revision already had (a seal across pages names it from each of its
    // new fields). Remembered for the verifier, which accepts what such a
    // field draws only when the signature verifies.
    bool OwnSignature(pdf_obj* v, int self) {
        int vnum = Num(v);
        if (!vnum || Existed(vnum) || !pdf_is_signature_value(ctx, R(v))) {
            return false;
        }
        std::set<int> holders(n.fields.begin(), n.fields.end());
        holders.insert(n.identities.begin(), n.identities.end());
        for (int num : holders) {
            pdf_obj* f = NodeOf(n.doc, num);
            if (num != self && Num(pdf_dict_get(ctx, f, PDF_NAME(V))) == vnum && Existed(num)) {
                return false;
            }
        }
        signatures.insert(vnum);
        return true;
    }

    // Remembers the fully qualified name of a field whose value changed.
    void AddFilled(pdf_obj* field) {
        char* name = nullptr;
        fz_var(name);
        fz_try(ctx) {
            name = pdf_field_name(ctx, field);
        }
        fz_catch(ctx) {
            name = nullptr;
        }
        if (name) {
            filled.insert(name);
            fz_free(ctx, name);
        }
    }

    // ---- what the pages draw ----

    struct Drawing {
        pdf_draw_digest view;
        pdf_draw_digest print;
    };

    // A page of a side to draw, without MuPDF's annotation objects: loading
    // the page as MuPDF does checks whether every widget on it is signed,
    // which parses every signature value the page shows (in each revision
    // anew, so a page of many signatures costs the square of their
    // number). The drawing needs MuPDF's object only for an annotation
    // without an appearance of its own, which is added to the page alone
    // (AddMuPdfAnnot). The page object is the one the side's own lookup
    // found, read by its number (looking it up by index again walks the
    // tree from the top).
    static void DropBarePage(fz_context* ctx, fz_page* super) {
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

    pdf_page* BarePage(const Side& s, int i) {
        const Page& p = s.pages[(size_t)i];
        pdf_page* page = nullptr;
        fz_var(page);
        fz_try(ctx) {
            pdf_obj* obj = p.num ? ObjectOf(s.doc, p.num) : nullptr;
            if (!pdf_is_dict(ctx, obj)) {
                obj = pdf_lookup_page_obj(ctx, s.doc, i);
            }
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

    // Gives a bare page MuPDF's object for one of its annotations, made as
    // MuPDF makes it when it loads the page (its appearance brought up to
    // date); false when it cannot be made.
    bool AddMuPdfAnnot(pdf_page* page, pdf_obj* annot) {
        pdf_obj* one = nullptr;
        bool ok = true;
        fz_var(one);
        fz_var(ok);
        fz_try(ctx) {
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
    bool NeedsMuPdfAnnot(pdf_obj* annot) {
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

    bool DrawOne(pdf_page* page, pdf_obj* annot, const char* usage, pdf_draw_digest* out) {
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
    bool Draw(pdf_page* page, pdf_obj* annot, Drawing* out) {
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
    int PrintedAsShown(pdf_page* page, pdf_obj* annot) {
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

    static bool SameDrawing(const Drawing& a, const Drawing& b) {
        return pdf_same_drawing(a.view, b.view) && pdf_same_drawing(a.print, b.print);
    }

    // Every page that reaches something the newer revision redefined (and,
    // when the form changed what its fields are drawn from, every page with
    // annotations) is drawn as the viewer draws it, in both revisions: its
    // contents must draw the same, each annotation kept must draw the same
    // unless its own rule lets it change, and each one added must be what
    // its rule allows.
    void JudgeDrawings() {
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

    void DrawPage(int pageNo, int i) {
        pdf_page* pa = BarePage(o, i);
        pdf_page* pb = pa ? BarePage(n, i) : nullptr;
        if (!pa || !pb) {
            Note(PDF_REVISION_CHANGED, "page %d cannot be drawn", pageNo);
        } else {
            DrawPages(pageNo, pa, pb);
        }
        fz_drop_page(ctx, pa ? &pa->super : nullptr);
        fz_drop_page(ctx, pb ? &pb->super : nullptr);
    }

    void DrawPages(int pageNo, pdf_page* pa, pdf_page* pb) {
        // Contents whose every object both revisions read alike draw alike:
        // only those written anew are drawn.
        Drawing da, db;
        bool contents = contentsTouched.count(pageNo) != 0;
        bool drawnA = !contents || Draw(pa, nullptr, &da), drawnB = !contents || Draw(pb, nullptr, &db);
        if (drawnA != drawnB) {
            Note(PDF_REVISION_CHANGED, "page %d: its contents can be drawn in one revision only", pageNo);
            return;
        }
        // Contents that neither revision can draw (more than the viewer
        // draws) are left to the comparison of what the page holds.
        if (contents && drawnA && !SameDrawing(da, db)) {
            Note(PDF_REVISION_CHANGED, "page %d: its contents draw differently", pageNo);
            return;
        }
        pdf_obj* oa = pdf_dict_get(ctx, pa->obj, PDF_NAME(Annots));
        pdf_obj* ob = pdf_dict_get(ctx, pb->obj, PDF_NAME(Annots));
        std::unordered_map<int, pdf_obj*> older;
        std::vector<pdf_obj*> olderDirect;
        int la = pdf_array_len(ctx, oa), lb = pdf_array_len(ctx, ob);
        for (int k = 0; k < la; k++) {
            pdf_obj* e = pdf_array_get(ctx, oa, k);
            if (Num(e)) {
                older.emplace(Num(e), e);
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
                auto it = older.find(num);
                before = it != older.end() ? it->second : nullptr;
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
                Note(PDF_REVISION_CHANGED, "page %d cannot be drawn", pageNo);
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
                Note(PDF_REVISION_CHANGED, "page %d cannot be drawn", pageNo);
                return;
            }
            if (!before) {
                if (!drawn) {
                    Note(PDF_REVISION_CHANGED, "page %d: an annotation added that cannot be drawn", pageNo);
                    return;
                }
                JudgeNewDrawing(pageNo, pb, num, e, now);
                continue;
            }
            if (drawn != Draw(pa, before, &then)) {
                Note(PDF_REVISION_CHANGED, "page %d: an annotation can be drawn in one revision only", pageNo);
                return;
            }
            if (drawn && !SameDrawing(then, now)) {
                JudgeRedrawn(pageNo, num, R(before), R(e));
            }
        }
    }

    // An annotation kept from the older revision that draws differently.
    void JudgeRedrawn(int pageNo, int num, pdf_obj* a, pdf_obj* b) {
        if (!IsWidget(a) || !IsWidget(b)) {
            Note(PDF_REVISION_ANNOTATED, "page %d: an annotation draws differently", pageNo);
            return;
        }
        if (IsSignatureField(b)) {
            // An empty signature field signed shows its seal, whatever that
            // covers, under its own signer's signature.
            bool wasSigned = !IsNull(R(pdf_field_inherited(ctx, a, PDF_NAME(V))));
            pdf_obj* field = pdf_dict_get(ctx, b, PDF_NAME(FT)) ? b : R(pdf_dict_get(ctx, b, PDF_NAME(Parent)));
            if (wasSigned || !pdf_is_signature_value(ctx, R(pdf_dict_get(ctx, field, PDF_NAME(V)))) ||
                !OwnSignature(pdf_dict_get(ctx, field, PDF_NAME(V)),
                             field == b ? num : Num(pdf_dict_get(ctx, b, PDF_NAME(Parent))))) {
                Note(PDF_REVISION_CHANGED, "page %d: a signature widget draws differently", pageNo);
            } else {
                // What it draws is vouched for only by a signature that
                // verifies: the verifier checks this one is.
                signatures.insert(Num(pdf_dict_get(ctx, field, PDF_NAME(V))));
            }
            return;
        }
        if (num && ValueChanged(num, 0)) {
            Note(PDF_REVISION_FORM_FILLED, "page %d: a filled field draws its new value", pageNo);
            pdf_obj* field = pdf_dict_get(ctx, b, PDF_NAME(T)) ? b : R(pdf_dict_get(ctx, b, PDF_NAME(Parent)));
            AddFilled(field ? field : b);
            return;
        }
        Note(PDF_REVISION_CHANGED, "page %d: a form field draws differently while its value stayed", pageNo);
    }

    // An annotation the newer revision added. What else than a signature
    // widget it may be, JudgeAnnots says; a signature widget is one widget
    // of a new signature field that the form lists, with a signature of its
    // own (or none: then it draws nothing), that prints as it shows and
    // does nothing when clicked or shown.
    void JudgeNewDrawing(int pageNo, pdf_page* page, int num, pdf_obj* annot, const Drawing& now) {
        pdf_obj* b = R(annot);
        if (!IsWidget(b)) {
            return;
        }
        auto own = num ? newSignatureWidgets.find(num) : newSignatureWidgets.end();
        if (own == newSignatureWidgets.end()) {
            Note(PDF_REVISION_CHANGED, "page %d: a widget that is no new signature's own", pageNo);
            return;
        }
        if (!pdf_same_drawing(now.view, now.print)) {
            Note(PDF_REVISION_CHANGED, "page %d: a new signature widget prints otherwise than it shows", pageNo);
            return;
        }
        // Its actions, its field and its signature were judged with the
        // form's fields (NewSignatureField).
        pdf_obj* field = ObjectOf(n.doc, own->second);
        pdf_obj* v = pdf_dict_get(ctx, field, PDF_NAME(V));
        if (pdf_is_signature_value(ctx, R(v))) {
            signatures.insert(Num(v));
        } else if ((now.view.marks || now.print.marks) &&
                   !(DrawsNowhere(page, annot, "View") && DrawsNowhere(page, annot, "Print"))) {
            Note(PDF_REVISION_CHANGED, "page %d: an unsigned new signature field that draws", pageNo);
        }
    }

    // Whether what an annotation draws for a usage covers no area at all
    // (a placeholder drawn into an empty rectangle): false when it cannot
    // be drawn.
    bool DrawsNowhere(pdf_page* page, pdf_obj* annot, const char* usage) {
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

    // ---- the fields as the engine reads them ----

    const pdf_field_model& Model(Side* s) {
        if (!s->modelLoaded) {
            std::vector<int> annots;
            for (const Page& p : s->pages) {
                annots.insert(annots.end(), p.annots.begin(), p.annots.end());
            }
            pdf_load_field_model(ctx, s->doc, annots, &s->model);
            s->modelLoaded = true;
        }
        return s->model;
    }

    // The terminal fields of both revisions, by fully qualified name and
    // with what they inherit: a field keeps its name, type, flags, default
    // appearance and options; only its value may change (a fill), and a
    // signature field's only from none to a new signature of its own. A
    // field added is a signature field, empty or with a new signature. A
    // name that comes to stand for two fields is a change: locks, scripts
    // and submissions that use it change meaning. Whatever object holds a
    // value (the field or one above it), the fields that read it are the
    // ones filled.
    void JudgeFieldModel() {
        if (Done()) {
            return;
        }
        const pdf_field_model& a = Model(&o);
        const pdf_field_model& b = Model(&n);
        if (b.truncated && !a.truncated) {
            Note(PDF_REVISION_CHANGED, "the form's fields can no longer all be read");
            return;
        }
        for (const auto& [name, count] : b.duplicates) {
            auto it = a.duplicates.find(name);
            if (it == a.duplicates.end() || it->second < count) {
                Note(PDF_REVISION_CHANGED, "the name %.100s given to another field", name.c_str());
                return;
            }
        }
        // Fields of one name are matched in the order the form gives them:
        // each is judged, and a lock on the name covers every one.
        std::set<std::string> fills;
        std::map<std::pair<std::string, int>, const pdf_field_entry*> older, newer;
        std::map<std::string, int> seenA, seenB;
        for (const pdf_field_entry& e : a.fields) {
            older.emplace(std::make_pair(e.name, seenA[e.name]++), &e);
        }
        for (const pdf_field_entry& e : b.fields) {
            newer.emplace(std::make_pair(e.name, seenB[e.name]++), &e);
        }
        for (const auto& [key, e] : older) {
            if (Done()) {
                return;
            }
            const std::string& name = key.first;
            auto it = newer.find(key);
            if (it == newer.end()) {
                Note(PDF_REVISION_CHANGED, "the field %.100s removed or renamed", name.c_str());
                return;
            }
            const pdf_field_entry* f = it->second;
            if (e->type != f->type || e->flags != f->flags) {
                Note(PDF_REVISION_CHANGED, "the type or flags of the field %.100s", name.c_str());
                return;
            }
            if (!SameTopStrict(e->da, f->da) || !SameTopStrict(e->opt, f->opt) ||
                !SameTopStrict(e->maxlen, f->maxlen)) {
                Note(PDF_REVISION_CHANGED, "the appearance, options or length of the field %.100s", name.c_str());
                return;
            }
            if (SameTop(e->v, f->v)) {
                continue;
            }
            if (e->type != "Sig") {
                Note(PDF_REVISION_FORM_FILLED, "the value of the field %.100s", name.c_str());
                fills.insert(name);
            } else if (!IsNull(R(e->v))) {
                Note(PDF_REVISION_CHANGED, "the value of the signed field %.100s", name.c_str());
            } else if (!OwnSignature(f->v, f->holder)) {
                Note(PDF_REVISION_CHANGED, "the field %.100s signed with a signature it does not own", name.c_str());
            }
        }
        for (const auto& [key, f] : newer) {
            if (Done()) {
                return;
            }
            const std::string& name = key.first;
            if (older.count(key)) {
                continue;
            }
            if (f->type != "Sig") {
                Note(PDF_REVISION_CHANGED, "a field %.100s added that is no signature field", name.c_str());
            } else if (!IsNull(R(f->v)) && pdf_is_signature_value(ctx, R(f->v)) && !OwnSignature(f->v, f->holder)) {
                Note(PDF_REVISION_CHANGED, "a new field %.100s names a signature it does not own", name.c_str());
            }
        }
        // Locks are checked against the terminal fields filled; the objects
        // whose /V changed name them only when the whole form was read.
        if (a.truncated || b.truncated) {
            filled.insert(fills.begin(), fills.end());
        } else {
            filled = fills;
        }
    }

    // A form field or widget of the older revision.
    void JudgeField(int num, int depth) {
        if (Done() || depth > PDF_FIELD_MAX_DEPTH || !judged.insert(num).second) {
            return;
        }
        pdf_obj* a = ObjectOf(o.doc, num);
        pdf_obj* b = ObjectOf(n.doc, num);
        if (!pdf_is_dict(ctx, b)) {
            Note(PDF_REVISION_CHANGED, "a form field removed");
            return;
        }
        if (!Dirty(num) && !tainted.count(num) && reached.count(num)) {
            // Unchanged itself; its kids are judged on their own.
        } else {
            if (!SameTop(ObjectOf(o.doc, num), ObjectOf(n.doc, num))) {
                beyondValidation = true;
            }
            bool signature = IsSignatureField(a);
            bool wasSigned = signature && !IsNull(R(pdf_field_inherited(ctx, a, PDF_NAME(V))));
            bool isSigned = signature && !IsNull(R(pdf_field_inherited(ctx, b, PDF_NAME(V))));
            ForEachKey(a, b, [&](const char* key, pdf_obj* va, pdf_obj* vb) {
                if (!strcmp(key, "Parent")) {
                    if (Num(va) != Num(vb)) {
                        Note(PDF_REVISION_CHANGED, "a form field moved");
                    }
                } else if (!strcmp(key, "Kids")) {
                    JudgeList(va, vb, "a form field's kids", true);
                } else if (!strcmp(key, "V")) {
                    if (!SameTop(va, vb)) {
                        if (!signature) {
                            Note(PDF_REVISION_FORM_FILLED, "a form field's value");
                            AddFilled(b);
                        } else if (wasSigned) {
                            Note(PDF_REVISION_CHANGED, "a signed signature field's value");
                        } else if (!OwnSignature(pdf_dict_get(ctx, b, PDF_NAME(V)), num)) {
                            Note(PDF_REVISION_CHANGED, "a signature field filled with a signature it does not own");
                        }
                    }
                } else if (!strcmp(key, "I") || !strcmp(key, "RV")) {
                    // A list box's selected indices and a rich text value
                    // are part of the value: they change with it.
                    if (!SameTopStrict(va, vb)) {
                        if (!signature && !SameTop(pdf_dict_get(ctx, a, PDF_NAME(V)), pdf_dict_get(ctx, b, PDF_NAME(V)))) {
                            Note(PDF_REVISION_FORM_FILLED, "a form field's value");
                        } else {
                            Note(PDF_REVISION_CHANGED, "a form field's /%s while its value stayed", key);
                        }
                    }
                } else if (!strcmp(key, "AP") || !strcmp(key, "AS")) {
                    if (!SameTop(va, vb)) {
                        if (signature) {
                            if (wasSigned || !isSigned) {
                                Note(PDF_REVISION_CHANGED, "the appearance of a signature widget");
                            }
                        } else if (ValueChanged(num, 0)) {
                            // Whatever else the appearance reaches draws
                            // differently too: JudgeDrawings compares it.
                            Note(PDF_REVISION_FORM_FILLED, "the appearance of a filled form field");
                        } else {
                            Note(PDF_REVISION_CHANGED, "the appearance of a form field whose value stayed");
                        }
                    }
                } else if (!strcmp(key, "F") && signature && !wasSigned && isSigned &&
                           pdf_is_signature_value(ctx, R(pdf_field_inherited(ctx, b, PDF_NAME(V))))) {
                    // The widget of the field being signed may be made to
                    // show and print: it draws what its signature vouches
                    // for (JudgeRedrawn).
                } else if (!SameTopStrict(va, vb)) {
                    // Actions, options, flags and locks by value, whatever
                    // else lists what they name.
                    Note(PDF_REVISION_CHANGED, "a form field's /%s", key);
                }
            });
            if (!SameStreamData(num, a, b)) {
                Note(PDF_REVISION_CHANGED, "a form field's stream data");
            }
        }
        pdf_obj* kids = pdf_dict_get(ctx, a, PDF_NAME(Kids));
        int len = pdf_array_len(ctx, kids);
        for (int k = 0; k < len && !Done(); k++) {
            if (int kid = Num(pdf_array_get(ctx, kids, k))) {
                JudgeField(kid, depth + 1);
            }
        }
    }
};

}  // namespace

namespace {

// Without the viewer's drawing: the page's contents as MuPDF runs them, and
// an annotation's own appearance as the file gives it (by its state), where
// its flags show it for the usage.
void PlainContents(fz_context* ctx, pdf_page* page, fz_device* dev, const char* usage) {
    pdf_run_page_contents_with_usage(ctx, page, dev, fz_identity, usage, nullptr);
}

void PlainAnnot(fz_context* ctx, pdf_page* page, pdf_obj* annot, fz_device* dev, const char* usage) {
    annot = pdf_resolve_indirect_chain(ctx, annot);
    int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
    bool print = strcmp(usage, "Print") == 0;
    if ((flags & (PDF_ANNOT_IS_INVISIBLE | PDF_ANNOT_IS_HIDDEN)) || (print && !(flags & PDF_ANNOT_IS_PRINT)) ||
        (!print && (flags & PDF_ANNOT_IS_NO_VIEW))) {
        return;
    }
    pdf_obj* ap = pdf_dict_getp(ctx, annot, "AP/N");
    if (!pdf_is_stream(ctx, ap)) {
        ap = pdf_dict_get(ctx, ap, pdf_dict_get(ctx, annot, PDF_NAME(AS)));
    }
    if (!pdf_is_stream(ctx, ap)) {
        return;
    }
    fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
    fz_matrix placement = pdf_xobject_matrix(ctx, ap);
    fz_rect box = fz_transform_rect(pdf_xobject_bbox(ctx, ap), placement);
    fz_matrix m = placement;
    if (!fz_is_empty_rect(box)) {
        fz_matrix fit = fz_concat(fz_translate(-box.x0, -box.y0),
                                  fz_scale((rect.x1 - rect.x0) / (box.x1 - box.x0), (rect.y1 - rect.y0) / (box.y1 - box.y0)));
        m = fz_concat(m, fz_concat(fit, fz_translate(rect.x0, rect.y0)));
    }
    fz_rect mediabox;
    fz_matrix pageCtm;
    pdf_page_transform(ctx, page, &mediabox, &pageCtm);
    fz_buffer* contents = pdf_load_stream(ctx, ap);
    fz_try(ctx) {
        pdf_run_glyph(ctx, page->doc, pdf_xobject_resources(ctx, ap), contents, dev, fz_concat(m, pageCtm), nullptr,
                      nullptr);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, contents);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

const pdf_revision_drawer kPlainDrawer = {PlainContents, PlainAnnot};

}  // namespace

struct pdf_revision_cache {
    const pdf_revision_drawer* drawer = &kPlainDrawer;
    std::unordered_map<pdf_document*, Side> sides;
    std::unordered_map<pdf_document*, std::vector<Entry>> entries;
    std::unordered_map<pdf_document*, LatestTree> trees;  // by the last revision's document
};

pdf_revision_cache* pdf_new_revision_cache(fz_context* ctx) {
    (void)ctx;
    return new (std::nothrow) pdf_revision_cache();
}

void pdf_revision_cache_set_drawer(pdf_revision_cache* cache, const pdf_revision_drawer* drawer) {
    if (cache) {
        cache->drawer = drawer ? drawer : &kPlainDrawer;
    }
}

void pdf_revision_cache_forget(fz_context* ctx, pdf_revision_cache* cache, pdf_document* doc) {
    (void)ctx;
    if (cache) {
        cache->sides.erase(doc);
        cache->entries.erase(doc);
        cache->trees.erase(doc);
    }
}

void pdf_drop_revision_cache(fz_context* ctx, pdf_revision_cache* cache) {
    (void)ctx;
    delete cache;
}

void pdf_compare_revisions(fz_context* ctx,
                           pdf_revision_cache* cache,
                           pdf_document* older,
                           pdf_document* newer,
                           pdf_document* latest,
                           pdf_revision_diff* out) {
    out->change = PDF_REVISION_CHANGED;
    out->filled.clear();
    out->signatures.clear();
    out->validation_only = false;
    out->at_most_validation = false;
    snprintf(out->what, sizeof(out->what), "the revisions cannot be compared");
    if (!older || !newer || older == newer) {
        return;
    }
    Side own[2];
    Side* o = &own[0];
    Side* n = &own[1];
    std::unordered_map<pdf_document*, std::vector<Entry>> entries;
    if (cache) {
        o = &cache->sides[older];
        n = &cache->sides[newer];
    }
    o->doc = older;
    n->doc = newer;
    LatestTree tree;
    Comparer(ctx, *o, *n, latest, cache ? &cache->entries : &entries, cache && latest ? &cache->trees[latest] : &tree,
             cache ? cache->drawer : &kPlainDrawer)
        .Run(out);
}

int pdf_signature_certification_level(fz_context* ctx, pdf_obj* sig) {
    pdf_obj* refs = pdf_dict_get(ctx, sig, PDF_NAME(Reference));
    int len = pdf_array_len(ctx, refs);
    for (int k = 0; k < len && k < 64; k++) {
        pdf_obj* ref = pdf_array_get(ctx, refs, k);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP))) {
            continue;
        }
        pdf_obj* p = pdf_dict_getl(ctx, ref, PDF_NAME(TransformParams), PDF_NAME(P), nullptr);
        int level = pdf_is_int(ctx, p) ? pdf_to_int(ctx, p) : 2;
        return level >= 1 && level <= 3 ? level : 2;
    }
    return 0;
}

int pdf_certification_allows(int level) {
    switch (level) {
        case 1:
            return -1;
        case 3:
            return PDF_REVISION_ANNOTATED;
        default:
            return PDF_REVISION_FORM_FILLED;
    }
}

namespace {

// Whether a field lock (a FieldMDP transform's parameters, or a signature
// field's /Lock) covers the terminal field of this name: a name in /Fields
// covers that field and the fields under it in the hierarchy, by whole
// parts of the name ("Order" covers "Order.Amount", not "OrderAmount").
bool LockCovers(fz_context* ctx, pdf_obj* params, const char* name) {
    pdf_obj* action = pdf_dict_get(ctx, params, PDF_NAME(Action));
    if (pdf_name_eq(ctx, action, PDF_NAME(All))) {
        return true;
    }
    bool listed = false;
    pdf_obj* fields = pdf_dict_get(ctx, params, PDF_NAME(Fields));
    int len = pdf_array_len(ctx, fields);
    for (int k = 0; k < len && k < 4096 && !listed; k++) {
        const char* f = pdf_to_text_string(ctx, pdf_array_get(ctx, fields, k));
        listed = *f && pdf_field_name_under(name, f);
    }
    if (pdf_name_eq(ctx, action, PDF_NAME(Include))) {
        return listed;
    }
    if (pdf_name_eq(ctx, action, PDF_NAME(Exclude))) {
        return !listed;
    }
    return false;
}

}  // namespace

bool pdf_signature_locks_field(fz_context* ctx, pdf_obj* sigField, const char* name) {
    if (LockCovers(ctx, pdf_dict_get(ctx, sigField, PDF_NAME(Lock)), name)) {
        return true;
    }
    pdf_obj* refs = pdf_dict_get(ctx, pdf_dict_get(ctx, sigField, PDF_NAME(V)), PDF_NAME(Reference));
    int len = pdf_array_len(ctx, refs);
    for (int k = 0; k < len && k < 64; k++) {
        pdf_obj* ref = pdf_array_get(ctx, refs, k);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformMethod)), PDF_NAME(FieldMDP)) &&
            LockCovers(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformParams)), name)) {
            return true;
        }
    }
    return false;
}

bool pdf_revision_page_list(fz_context* ctx, pdf_document* doc, std::vector<int>* nums) {
    std::vector<pdf_obj*> pages;
    nums->clear();
    if (!PageList(ctx, doc, &pages)) {
        return false;
    }
    for (pdf_obj* page : pages) {
        nums->push_back(pdf_to_num(ctx, page));
    }
    return true;
}

std::vector<int> pdf_revision_page_numbers(fz_context* ctx, pdf_document* doc, const std::vector<int>& nums) {
    PageNumbers numbers(ctx, doc);
    std::vector<int> out;
    for (int num : nums) {
        out.push_back(numbers.Of(num));
    }
    return out;
}
