// The comparison of two revisions, shared by the files that make it up
// (pdflib/README.md names them and what each owns): how an object is read
// from a revision, the page walk, what each side of a comparison holds,
// and the Comparer, whose methods live in
//   pdf-revision-collect.cpp  what each side holds: pages, annotations, fields
//   pdf-revision-objects.cpp  the object difference
//   pdf-revision-same.cpp     the comparison by value
//   pdf-revision-catalog.cpp  the paths to a difference above the pages:
//                             trailer, catalog, information, metadata, form
//   pdf-revision-paths.cpp    the paths to a difference on the pages: the
//                             tree, each page and its annotations
//   pdf-revision-draw.cpp     what the engine draws of a page and an annotation
//   pdf-revision-rules.cpp    the run, and the definitions the rules call: a
//                             signature of its own, a new signature field, a
//                             fill; the form's fields
//   pdf-revision-table.cpp    the rules table: which allowed change claims
//                             which difference, and their conditions
// Internal to the comparison: nothing outside pdflib/seal includes it.
#pragma once

#include "seal/pdf-draw-digest.h"
#include "seal/pdf-fields.h"
#include "seal/pdf-revisions.h"
#include "seal/pdf-verify.h"

#include <algorithm>
#include <climits>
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

namespace pdf_revision_compare {

// ---- small wrappers of raising calls (pdf-revision-walk.cpp) ----

struct Entry {
    char type = 0;
    int gen = 0;
    int64_t ofs = 0;
};

// The object with this number (generation 0), or null when it cannot be
// read. With `chain`, references to references are followed to the end.
pdf_obj* ResolveNumber(fz_context* ctx, pdf_document* doc, int num, bool chain);
// The cross-reference entry of an object; false when it cannot be read.
bool ReadEntry(fz_context* ctx, pdf_document* doc, int num, Entry* out);
// The same for a document held as one solid table (a revision or a file
// opened from its sections merged into one), where MuPDF finds an entry by
// its number alone: false, and nothing read, for any other document.
bool SolidEntry(pdf_document* doc, int num, Entry* out);
// Whether a document holds object num parsed already (read by someone
// else, such as the verifier a signature dictionary).
bool IsParsed(fz_context* ctx, pdf_document* doc, int num);
// An object's stream data (raw or decoded), or null.
fz_buffer* LoadStream(fz_context* ctx, pdf_document* doc, int num, bool raw);
bool SameBuffers(fz_context* ctx, fz_buffer* a, fz_buffer* b);
const char* NameOf(fz_context* ctx, pdf_obj* key);
bool KeyIn(const char* key, const char* const* list);
// Page i as MuPDF's lookup by index finds it, or null.
pdf_obj* LookupPage(fz_context* ctx, pdf_document* doc, int i);
// The pages as MuPDF's lookup finds them, in one walk of the tree; false
// when a page cannot be found or the tree cannot be read.
// *bounded tells when that is for more pages than are looked up.
bool PageList(fz_context* ctx, pdf_document* doc, std::vector<pdf_obj*>* out, bool* bounded = nullptr);

inline const char* const kStreamDataKeys[] = {"Length", "Filter", "DecodeParms", "DL", nullptr};
// What the structure tree reads of an element, when an annotation is one.
inline const char* const kStructureKeys[] = {"S", "P", "K",  "ActualText", "Alt", "E",   "Lang",         "T",
                                             "A", "C", "ID", "R",          "Pg",  "Obj", "StructParent", nullptr};
inline constexpr int kMaxRefDepth = 1000;     // references followed in one comparison
inline constexpr int kMaxDirectDepth = 100;   // arrays and dictionaries inside one object
inline constexpr int kMaxTreeDepth = 64;      // page tree levels
inline constexpr size_t kMaxArray = 1 << 20;  // entries of an array we look through
inline constexpr int kMaxPages = 1 << 20;     // pages looked up one by one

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
    // The numbers a revision gives its pages, read from the file's last
    // revision (doc) where the revision reads its page tree as that one
    // does: the chain up /Parent is walked whatever map doc keeps, and
    // every object the answers read must be one of `objects` (the objects
    // compared between the two), else Outside() tells.
    PageNumbers(fz_context* ctx, pdf_document* doc, const std::unordered_set<int>* objects)
        : ctx(ctx), doc(doc), objects(objects) {}

    // Whether an answer read an object that `objects` does not hold: no
    // answer may be taken for another revision from then on.
    bool Outside() const { return outside; }

    // -1 when MuPDF finds no number, -2 for an object without a number.
    int Of(int num) {
        if (!num) {
            return -2;
        }
        if (doc->rev_page_map && !objects) {
            // MuPDF answers from its own map: asked directly.
            return Slow(num);
        }
        Read(num);
        pdf_obj* page = Load(num);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, page, PDF_NAME(Type)), PDF_NAME(Page))) {
            return -1;
        }
        pdf_obj* parent = pdf_dict_get(ctx, page, PDF_NAME(Parent));
        if (parent) {
            Read(pdf_to_num(ctx, parent));
        }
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
    const std::unordered_set<int>* objects = nullptr;
    bool outside = false;
    // Of each node (by the dictionary it resolves to), the pages before
    // each kid it lists (by object number, the first listing), as far as
    // the counts can be read.
    std::unordered_map<pdf_obj*, std::unordered_map<int, int64_t>> before;
    // Of each node with an object number, what lies above it: the sum
    // for its own number up its /Parent chain, -1 when MuPDF gives up.
    std::unordered_map<int, int64_t> above;

    pdf_obj* Load(int num) { return ResolveNumber(ctx, doc, num, true); }
    // Notes an object an answer reads (0: one held directly in another).
    void Read(int num) {
        if (objects && !outside && (num <= 0 || !objects->count(num))) {
            outside = true;
        }
    }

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
        Read(pdf_to_num(ctx, parent));
        pdf_obj* dict = pdf_resolve_indirect_chain(ctx, parent);
        auto it = before.find(dict);
        if (it == before.end()) {
            std::unordered_map<int, int64_t> at;
            pdf_obj* kids = pdf_dict_get(ctx, dict, PDF_NAME(Kids));
            int len = pdf_array_len(ctx, kids);
            int64_t total = 0;
            for (int k = 0; k < len; k++) {
                pdf_obj* kid = pdf_array_get(ctx, kids, k);
                Read(pdf_to_num(ctx, kid));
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
        auto isDict = [&](pdf_obj* at) {
            if (at) {
                Read(pdf_to_num(ctx, at));
            }
            return pdf_is_dict(ctx, at);
        };
        for (pdf_obj* at = node; isDict(at); at = pdf_dict_get(ctx, at, PDF_NAME(Parent))) {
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

// The objects an object of a document refers to, read from its bytes at
// its offset in the file with MuPDF's own lexer, the way its parser makes
// references (two integers, then R) inside the dictionary or array the
// object is; nothing is parsed into objects or kept. False where the
// object would not be read that way (not found at its offset, no
// dictionary or array, brackets that do not pair): it is then read as
// usual. `lexOnly` (for the tests): every token through MuPDF's lexer,
// none read straight from the bytes.
bool RawRefs(fz_context* ctx, pdf_document* doc, int num, int64_t ofs, std::vector<int>* out, bool lexOnly = false);

// A small value (0: none) for each object number, held in a plain array
// for the numbers a file uses (a page of many annotations asks about every
// one of them, each comparison anew) and in a map for any other number.
// Bound: the numbers the array may hold (those of the revisions' objects;
// a reference to a number far beyond makes no array that large), set
// before the first value.
template <typename T>
class NumTable {
  public:
    void Bound(int limit) { bound = std::max(0, std::min(limit, kDense)); }
    T Get(int num) const {
        if (num >= 0 && (size_t)num < dense.size()) {
            return dense[(size_t)num];
        }
        auto it = other.find(num);
        return it == other.end() ? 0 : it->second;
    }
    void Set(int num, T v) {
        if (num >= 0 && num < bound) {
            if ((size_t)num >= dense.size()) {
                size_t grown = dense.size() * 2;
                dense.resize(std::min<size_t>((size_t)bound, std::max<size_t>((size_t)num + 1, grown)), 0);
            }
            dense[(size_t)num] = v;
        } else if (v || other.count(num)) {
            other[num] = v;  // a value reset to none stays, as 0
        }
    }

  private:
    static constexpr int kDense = 1 << 22;
    int bound = kDense;
    std::vector<T> dense;
    std::unordered_map<int, T> other;
};
using NumValues = NumTable<uint8_t>;

// The cross-reference entries of one revision as read, by object number,
// eight bytes each: a revision of many updates looks each one up through
// all of its sections, and a page of many annotations asks about every
// one of them. An entry that does not pack (an offset of 2^44 or more, a
// generation beyond 16 bits, a type MuPDF does not give) is not kept: it
// is read again when asked.
class EntryCache {
  public:
    bool Get(int num, Entry* out) const {
        if (num <= 0 || (size_t)num >= packed.size() || !packed[(size_t)num]) {
            return false;
        }
        uint64_t v = packed[(size_t)num];
        out->type = kTypes[v & 7];
        out->gen = (int)((v >> 3) & 0xffff);
        out->ofs = (int64_t)(v >> 19);
        return true;
    }
    bool Empty() const { return packed.empty(); }
    // Whether room was made for num already (no limit need be asked).
    bool Room(int num) const { return num > 0 && (size_t)num < packed.size(); }
    // Kept for the numbers the revision uses (below limit, its
    // cross-reference length); a number beyond has no entry, which reading
    // it tells at once.
    // whole: room for every number below limit is made at once (the
    // file lists about as many entries as it claims numbers).
    void Set(int num, const Entry& e, int limit, bool whole = false) {
        if (num <= 0 || num >= limit || num >= kMaxNumbers || e.ofs < 0 || e.ofs >= ((int64_t)1 << 44) || e.gen < 0 ||
            e.gen > 0xffff) {
            return;
        }
        uint64_t type;
        switch (e.type) {
            case 'n':
                type = 1;
                break;
            case 'o':
                type = 2;
                break;
            case 'f':
                type = 3;
                break;
            case 0:
                type = 4;
                break;
            default:
                return;
        }
        if ((size_t)num >= packed.size()) {
            // Grown with the numbers asked: a file may claim far more
            // numbers than it holds.
            size_t grown = whole ? (size_t)limit : std::max<size_t>((size_t)num + 1, packed.size() * 2);
            packed.resize(std::min(grown, (size_t)std::min(limit, kMaxNumbers)), 0);
        }
        packed[(size_t)num] = type | (uint64_t)e.gen << 3 | (uint64_t)e.ofs << 19;
    }

  private:
    static constexpr int kMaxNumbers = 1 << 24;
    // 0 stands for "not read"; a type of 0 (no entry) is kept as 4.
    static constexpr char kTypes[8] = {0, 'n', 'o', 'f', 0, 0, 0, 0};
    std::vector<uint64_t> packed;
};

// A set of object numbers on NumValues, listed in the order they were
// added.
class NumSet {
  public:
    void Bound(int limit) { has.Bound(limit); }
    std::pair<int, bool> insert(int num) {
        if (has.Get(num)) {
            return {num, false};
        }
        has.Set(num, 1);
        list.push_back(num);
        return {num, true};
    }
    size_t count(int num) const { return has.Get(num) ? 1 : 0; }
    std::vector<int>::const_iterator begin() const { return list.begin(); }
    std::vector<int>::const_iterator end() const { return list.end(); }

  private:
    NumValues has;
    std::vector<int> list;
};

// The objects each object refers to, by object number: one list of all
// of them, and where each object's part of it starts and how long it is
// (a page of many annotations has as many short lists, each a block of
// its own otherwise).
class RefLists {
  public:
    // As NumValues::Bound, while empty.
    void Bound(int limit) { at.Bound(limit); }
    bool Has(int num) const { return at.Get(num) != 0 || other.count(num); }
    // Calls f(ref) for each object num refers to; false when num has no
    // list.
    template <typename F>
    bool ForEach(int num, F f) const {
        if (uint64_t v = at.Get(num)) {
            size_t from = (size_t)(v >> kCountBits) - 1, count = (size_t)(v & kMaxCount);
            for (size_t k = from; k < from + count; k++) {
                f(pool[k]);
            }
            return true;
        }
        auto it = other.find(num);
        if (it == other.end()) {
            return false;
        }
        for (int ref : it->second) {
            f(ref);
        }
        return true;
    }
    void Add(int num, const std::vector<int>& refs) {
        if (Has(num)) {
            return;
        }
        if (refs.size() < kMaxCount && pool.size() < ((size_t)1 << 39)) {
            // The list first: a failed allocation leaves no entry naming
            // what is not there.
            size_t from = pool.size();
            pool.insert(pool.end(), refs.begin(), refs.end());
            at.Set(num, (uint64_t)(from + 1) << kCountBits | refs.size());
        } else {
            other.emplace(num, refs);
        }
        lists++;
    }
    bool Empty() const { return lists == 0; }
    void Clear() { *this = RefLists(); }

  private:
    static constexpr int kCountBits = 24;
    static constexpr uint64_t kMaxCount = ((uint64_t)1 << kCountBits) - 1;
    NumTable<uint64_t> at;  // (start + 1) << kCountBits | count
    std::vector<int> pool;
    std::unordered_map<int, std::vector<int>> other;  // long lists
    size_t lists = 0;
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
    std::unordered_set<int> holderSet;
    // The numbers the pages get up their /Parent chains, read once for
    // every revision whose pages are taken from here (see PageNumberOf).
    std::unique_ptr<PageNumbers> numbers;
    bool numbersRepaired = false;
    std::vector<int> values;  // objects those keys name: read the same
    // The last revision's objects as read, by number: the file's own
    // document keeps its cross-reference sections, through all of which
    // MuPDF looks every object up again. A repair drops what they point
    // to: they are forgotten once the document was repaired.
    std::unordered_map<int, pdf_obj*> objects;
    bool objectsRepaired = false;
    // The objects each of its objects refers to, read from its bytes
    // (RawRefs) for those no comparison needed to parse, else from the
    // parsed object, once for every comparison.
    RefLists refs;
    std::unordered_set<int> streamsRead;  // object streams whose references were read (AddStreamRefs)
};

// What refers to each object: the objects (0: the trailer) whose values
// name it, in the order they were found, one naming it several times in
// a row listed once. Most objects have one: it is held in an array by
// object number, the others in a map.
class Parents {
  public:
    // As NumValues::Bound.
    void Bound(int limit) { bound = std::max(0, std::min(limit, kDense)); }
    void Add(int child, int parent) {
        if (child < 0 || child >= bound) {
            std::vector<int>& by = far[child];
            if (by.empty() || by.back() != parent) {
                by.push_back(parent);
            }
            return;
        }
        if ((size_t)child >= first.size()) {
            size_t grown = first.size() * 2;
            first.resize(std::min<size_t>((size_t)bound, std::max<size_t>((size_t)child + 1, grown)), kNone);
        }
        int& one = first[(size_t)child];
        if (one == kNone) {
            one = parent;
            return;
        }
        auto it = more.find(child);
        int last = it == more.end() ? one : it->second.back();
        if (last != parent) {
            more[child].push_back(parent);
        }
    }
    // Calls f(parent) for each object that refers to child, in order,
    // until f returns true; true when it did.
    template <typename F>
    bool Any(int child, F f) const {
        if (child < 0 || child >= bound) {
            auto it = far.find(child);
            if (it != far.end()) {
                for (int p : it->second) {
                    if (f(p)) {
                        return true;
                    }
                }
            }
            return false;
        }
        if ((size_t)child >= first.size() || first[(size_t)child] == kNone) {
            return false;
        }
        if (f(first[(size_t)child])) {
            return true;
        }
        auto it = more.find(child);
        if (it != more.end()) {
            for (int p : it->second) {
                if (f(p)) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    static constexpr int kNone = INT32_MIN;
    static constexpr int kDense = 1 << 22;
    int bound = kDense;
    std::vector<int> first;                          // the first, by object number
    std::unordered_map<int, std::vector<int>> more;  // the ones after it
    std::unordered_map<int, std::vector<int>> far;   // all of a number beyond the array
};

// One side of the comparison: a revision and what it holds.
struct Side {
    pdf_document* doc = nullptr;
    std::vector<Page> pages;
    std::unordered_map<int, int> pageIndex;  // page object -> index
    // What is listed as annotations and form fields (see OldIdentity).
    NumSet identities;
    std::unordered_set<int> fields;  // form fields reached from /AcroForm
    // How many times the pages' /Annots list an object, and the page
    // (object number) of its last listing.
    // Bound by the revision's object numbers when it is collected.
    NumValues annotListings;  // 2: twice or more
    NumTable<int> annotPage;
    bool pagesBroken = false;
    bool pagesBounded = false;  // broken because there are more pages than are looked up
    bool collected = false;
    // The pages were taken from the file's last revision, whose page tree
    // this revision reads as that one does (PagesAsLatest).
    bool asLatest = false;
    // The numbers pages get up their /Parent chains, made when first asked.
    std::unique_ptr<PageNumbers> numbers;
    // The form's fields read from /Fields through themselves, by object
    // number, as this revision reads them: read from its own document, or
    // taken from a revision that reads them alike (UnchangedField), whose
    // document (`from`) the cache keeps while it holds the entry.
    struct FieldRead {
        pdf_document* from;
        pdf_field_entry entry;
    };
    std::unordered_map<int, FieldRead> fieldReads;
};

class Comparer {
  public:
    // The sides are what each revision holds; collected here unless an
    // earlier comparison did.
    Comparer(fz_context* ctx,
             Side& older,
             Side& newer,
             pdf_document* latest,
             std::unordered_map<pdf_document*, EntryCache>* entries,
             LatestTree* tree,
             const pdf_revision_drawer* drawer,
             std::unordered_set<pdf_document*>* kept = nullptr)
        : ctx(ctx), latest(latest), o(older), n(newer), entries(entries), tree(tree), drawer(drawer), kept(kept) {}
    void Run(pdf_revision_diff* out);

  private:
    fz_context* ctx;
    pdf_document* latest;  // the whole file as the viewer opened it, or null
    Side& o;
    Side& n;
    std::unordered_map<pdf_document*, EntryCache>* entries;  // shared by comparisons, or null
    LatestTree* tree;                                        // shared by comparisons, or null
    const pdf_revision_drawer* drawer;
    // Documents whose objects the sides' field entries borrow, kept (one
    // reference each) until the cache is dropped; null: none is borrowed.
    std::unordered_set<pdf_document*>* kept;
    int change = PDF_REVISION_SIGNED;
    std::set<std::string> filled;  // the names of the fields whose values changed
    std::set<int> signatures;      // signature values the newer revision put into fields that draw
    // Whether the form changed what its fields draw from (/NeedAppearances,
    // /DA, /DR): every page with annotations is then drawn.
    bool formDrawn = false;
    // Whether anything but validation data was added or changed, even what
    // signing may change.
    bool beyondValidation = false;
    bool validationAdded = false;
    // Whether anything changed that a user gets: beyond validation data
    // and new signature fields, each holding a signature, whose widgets
    // draw nothing (see pdf_revision_diff::unseen).
    bool seen = false;
    bool signatureAdded = false;  // a new signature field, or one signed
    // What the revision writes beyond validation data is new signature
    // fields and the lists that name them (AddsOnlySignatureFields).
    bool signatureFieldsOnly = false;
    // Whether a size bound was met (see pdf_revision_diff::bounded).
    bool boundMet = false;
    // Pages whose drawn entries are the same by value but not the same
    // objects: their contents are drawn too.
    std::unordered_set<int> contentsTouched;
    std::string what;
    int sharedCopy = -1;  // see SharedCopy
    // The entry caches of the documents asked last (the two sides and the
    // last revision), found without a lookup in `entries` per entry.
    struct KnownCache {
        pdf_document* doc = nullptr;
        EntryCache* cache = nullptr;
    };
    KnownCache knownCaches[3];
    size_t nextKnown = 0;
    EntryCache* CacheOf(pdf_document* doc);

    // Pairs of object numbers (older, newer) known to be the same (1) or
    // not (0), or being compared (1: assumed the same until shown not).
    std::map<std::pair<int, int>, char> same;
    std::map<std::pair<int, int>, char> sameStrict;  // the same for what a page draws (SameTopStrict)
    std::map<std::pair<int, int>, char> sameStruct;  // the same for the structure tree (SameTopStructure)
    bool strict = false;
    bool structure = false;
    std::vector<std::pair<int, int>> added;  // pairs entered by the comparison under way
    std::map<std::pair<int, int>, bool> sameData;
    NumValues dirty;                              // redefined by the newer revision (see Redefined): 1 no, 2 yes
    std::unordered_set<int> forced;               // compared on both sides however they were defined
    std::unordered_set<int> tooLong;              // hold an array too long to look through
    std::unordered_map<int, bool> objStmChanged;  // object streams read differently
    NumSet reached;                               // reached from the newer trailer
    NumSet tainted;                               // lead to something redefined
    NumValues judged;                             // annotations and fields judged: 1
    bool FirstJudged(int num) {
        if (judged.Get(num)) {
            return false;
        }
        judged.Set(num, 1);
        return true;
    }
    std::unordered_map<int, bool> valueChanged;        // fields whose /V changed
    std::unordered_map<int, bool> oldStream;           // listed as identities, and streams
    std::unordered_set<int> drawn;                     // listed as identities, but drawn by a page
    std::unordered_map<int, int> newSignatureWidgets;  // the widgets of the new signature fields -> field

    bool Done() const { return change >= PDF_REVISION_CHANGED; }

    pdf_obj* R(pdf_obj* obj) { return pdf_resolve_indirect_chain(ctx, obj); }
    int Num(pdf_obj* obj) { return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0; }
    void Collect(Side* s, pdf_obj* root);
    void CollectPages(Side* s);
    bool PagesAsLatest(Side* s);
    bool ReadsAsLatest(pdf_document* doc, int num);

    // What the page lookup asks of a node of the tree or of a kid.
    static constexpr int kAskedKeys = 5;
    pdf_obj* Asked(int k);
    bool AskedAsLatest(pdf_document* doc, int num);
    bool ReadLatestTree();

    // A page of a side as that side's document reads it.
    pdf_obj* PageObj(const Side& s, const Page& p) { return p.obj ? p.obj : ObjectOf(s.doc, p.num); }
    pdf_obj* PageAnnots(Side* s, const Page& p);
    void AddAnnots(Side* s, Page* p, pdf_obj* annots);
    bool SharedCopy();
    pdf_obj* NodeOf(pdf_document* doc, int num);
    void CollectFields(Side* s, pdf_obj* list, int depth);
    bool OldIdentity(int num);
    bool IsStreamNum(pdf_document* doc, int num);
    bool Entry_(pdf_document* doc, int num, Entry* out);
    bool Existed(int num);

    // ---- which objects can differ ----

    // Whether the comparison must read an object on both sides: the newer
    // revision redefined it, or it holds more than could be looked
    // through (see Scan).
    bool Dirty(int num) { return forced.count(num) || Redefined(num); }
    bool Redefined(int num);
    bool HoldsRedefined(int stm);
    bool RefsRedefined(pdf_obj* v, int depth, std::unordered_set<int>* seen, int* budget);

    // Whether the file's last revision holds the newer revision's object
    // as it stands in the file (the same definition).
    bool InLatest(int num) { return InLatestFor(n.doc, num); }
    bool InLatestFor(pdf_document* doc, int num, int depth = 0);
    bool RefersNotTo(pdf_document* doc, int num, int target);  // pdf-revision-stream-refs.cpp
    void Walk();
    void WritesOnlyValidation(const Parents& parents);
    bool AddsOnlySignatureFields(const std::vector<int>& added, const std::vector<int>& changed, const Parents& parents,
                                 int rootNum);
    // What AddsOnlySignatureFields finds of a revision's new fields, step
    // by step.
    struct SignatureAdditions {
        std::unordered_set<int> isNew;
        std::unordered_set<int> fields, values, widgets, accepted;
        std::unordered_set<int> lists;  // arrays of their own: /Fields, a page's /Annots
        int formNum = 0, oldFormNum = 0, newFormAdded = 0, rootNum = 0;
        pdf_obj* newForm = nullptr;
        bool directForm = false;
    };
    int64_t RangesEnd(pdf_obj* v);
    bool MadeForThisRevision(pdf_obj* v);
    bool NewSignatureFieldsAndWidgets(const std::vector<int>& added, SignatureAdditions* sa);
    bool NewFormOfFieldsOnly(SignatureAdditions* sa);
    bool ListGrows(pdf_obj* older, pdf_obj* newer, const std::unordered_set<int>& extra);
    bool OnlyListGrew(pdf_obj* a,
                      pdf_obj* b,
                      const char* const* lists,
                      pdf_obj* list,
                      const std::unordered_set<int>& extra);
    bool WritesOnlyLists(const std::vector<int>& changed, const Parents& parents, SignatureAdditions* sa);
    bool NamedWhereTheyMay(const std::vector<int>& added,
                           const Parents& parents,
                           const SignatureAdditions& sa,
                           std::vector<int>* others);
    bool ReachedOnlyFromThem(const Parents& parents, SignatureAdditions* sa, std::vector<int>* others);
    void CollectRefs(pdf_obj* v, int depth, std::unordered_set<int>* seen, std::vector<pdf_obj*>* todo);
    bool DrawnByAPage(int num, const Parents& parents);
    bool RefersTo(pdf_obj* v, int num, int depth);
    bool RefsOf(pdf_obj* v, int depth, std::vector<int>* out);
    void Scan(pdf_obj* obj, int from, int depth, Parents* parents, std::vector<pdf_obj*>* todo);
    bool SameTop(pdf_obj* a, pdf_obj* b);
    void Forget(size_t mark);

    std::map<std::pair<int, int>, char>& Memo() { return strict ? sameStrict : structure ? sameStruct : same; }
    bool SameTopStrict(pdf_obj* a, pdf_obj* b);
    bool SameTopStructure(pdf_obj* a, pdf_obj* b);
    bool SameDictTop(pdf_obj* a, pdf_obj* b, const char* const* skip);
    bool Same(pdf_obj* a, pdf_obj* b, int depth);
    bool SameResolved(pdf_obj* a, pdf_obj* b, int depth, bool dataUnchanged);

    // The data of two streams whose dictionaries agree but for how the data
    // is stored: the same stored bytes under the same filters, or else the
    // same decoded bytes.
    bool SameData(pdf_obj* a, pdf_obj* b) { return SameData(Num(a), Num(b), R(a), R(b)); }
    bool SameStreamData(int num, pdf_obj* a, pdf_obj* b);
    bool SameData(int x, int y, pdf_obj* da, pdf_obj* db);

    bool IsNull(pdf_obj* v) { return !v || pdf_is_null(ctx, v); }
    bool SameValue(pdf_obj* a, pdf_obj* b, int depth);
    bool SameDict(pdf_obj* a, pdf_obj* b, int depth, const char* const* skip);
    bool SameKeys(pdf_obj* a, pdf_obj* b, const char* const* keys, int depth);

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
    bool IsWidget(pdf_obj* annot);
    bool IsSignatureField(pdf_obj* field);
    void JudgeCatalog(pdf_obj* a, pdf_obj* b);
    void JudgeTrailer(pdf_obj* a, pdf_obj* b, pdf_obj* oroot, pdf_obj* nroot);
    void JudgeInfo(pdf_obj* a, pdf_obj* b);
    void JudgeMetadata(pdf_obj* a, pdf_obj* b);
    bool XmpOf(pdf_document* doc, pdf_obj* v, std::vector<std::pair<std::string, std::string>>* out);
    void JudgeForm(pdf_obj* a, pdf_obj* b);
    bool SameResourcesInUse(pdf_obj* formA, pdf_obj* formB, pdf_obj* a, pdf_obj* b);
    void DaNames(pdf_obj* da, std::set<std::string>* names);
    bool FieldsDrawnFromForm(pdf_obj* a, pdf_obj* b);
    void JudgeList(pdf_obj* a, pdf_obj* b, const char* what, bool kids = false);
    void JudgePages();
    void JudgePage(int pageNo, pdf_obj* a, pdf_obj* b);
    int PageNumberOf(Side* s, int num);
    bool Attribute(pdf_obj* page, pdf_obj* key, bool inheritable, pdf_obj** out);
    bool InheritedAlike(pdf_obj* a, pdf_obj* b, pdf_obj* key);
    bool PagesAlike(pdf_obj* v, int depth);
    bool Touched(pdf_obj* v, int depth);

    bool Clean(int num) { return !Dirty(num) && reached.count(num) && !tainted.count(num); }
    // Clean, and no page: what a page leads to does not mark what lists it.
    bool CleanNode(int num) { return Clean(num) && !o.pageIndex.count(num) && !n.pageIndex.count(num); }
    bool CleanParents(int num, pdf_obj* key, pdf_obj** value);
    void JudgeAnnots(int pageNo, pdf_obj* a, pdf_obj* b);
    void ListedAnnots(pdf_obj* list, std::vector<int>* nums, std::vector<pdf_obj*>* direct);
    void JudgeAnnotObjects(int pageNo,
                           const std::vector<int>& older,
                           const std::vector<int>& newer,
                           std::vector<int>* kept);
    void JudgeNewListing(int pageNo, int num);
    void JudgeDirectAnnots(int pageNo,
                           const std::vector<pdf_obj*>& olderDirect,
                           const std::vector<pdf_obj*>& newerDirect);
    pdf_obj* ObjectOf(pdf_document* doc, int num);
    void JudgeAnnot(int pageNo, int num);
    bool ValueChanged(int num, int depth);
    pdf_obj* FieldValue(pdf_obj* node);
    const char* NewSignatureField(pdf_obj* field, int num);
    bool OwnSignature(pdf_obj* v, int self);
    bool SignatureValue(pdf_obj* v);

    // ---- what the pages draw ----

    struct Drawing {
        pdf_draw_digest view;
        pdf_draw_digest print;
    };
    static void DropBarePage(fz_context* ctx, fz_page* super);
    pdf_page* BarePage(const Side& s, int i);
    void ShareParents(pdf_document* doc, pdf_obj* page);
    pdf_obj* CopyInto(pdf_document* doc, pdf_obj* v, int depth);
    bool AddMuPdfAnnot(pdf_page* page, pdf_obj* annot);
    bool NeedsMuPdfAnnot(pdf_obj* annot);
    bool DrawOne(pdf_page* page, pdf_obj* annot, const char* usage, pdf_draw_digest* out);
    bool Draw(pdf_page* page, pdf_obj* annot, Drawing* out);
    int PrintedAsShown(pdf_page* page, pdf_obj* annot);
    static bool SameDrawing(const Drawing& a, const Drawing& b);
    void JudgeDrawings();
    void DrawPage(int pageNo, int i);
    void DrawPages(int pageNo, pdf_page* pa, pdf_page* pb);
    void JudgeRedrawn(int pageNo, int num, pdf_obj* a, pdf_obj* b);
    void JudgeNewDrawing(int pageNo, pdf_page* page, int num, pdf_obj* annot, const Drawing& now);
    bool DrawsNowhere(pdf_page* page, pdf_obj* annot, const char* usage);
    void LoadModel(Side* s, pdf_field_model* out, Side* other);
    bool UnchangedField(int num, const std::vector<int>& widgets);
    void JudgeFieldModel();
    void JudgeField(int num, int depth);

    // ---- the rules table (pdf-revision-table.cpp) ----

    // What differs between two revisions, by what shows it: the document,
    // its form, a page, a field (a signature field), a widget (a signature's)
    // or another annotation; and by the kind of output. The rules table
    // (pdf-revision-table.cpp) says which allowed change claims which.
    enum class Owner { Document, Form, Page, Field, SignatureField, Widget, SignatureWidget, Annotation };
    enum class Output {
        Unreadable,   // cannot be read or drawn in one of the revisions
        Entry,        // an entry of its dictionary (the key), or its stream data
        Listed,       // put on a list: the form's /Fields, a field's /Kids, a page's /Annots or the pages
        Unlisted,     // taken off it
        Moved,        // listed elsewhere or in another order, or numbered otherwise
        Reused,       // an object of the older revision put to another use
        Added,        // a field the viewer reads that the older revision did not have
        Kind,         // a field's name, type, flags, default appearance, options or length
        Value,        // a field's value (the key: /V, or /I and /RV, which go with it)
        Appearance,   // a widget's appearance entries (/AP, /AS)
        Drawing,      // what it draws on screen or in print, kept from the older revision
        NewDrawing,   // what it draws, new with the newer revision
        Information,  // document information, metadata, extensions, version
        Validation,   // validation data (/DSS)
    };
    Owner NewWidgetOwner(pdf_obj* widget, int num);
    bool AddFilled(pdf_obj* field);

    // One difference, with what its rule reads: the objects or values the
    // two revisions hold there (see each condition), a field's name where
    // the field model gives it, and for a new drawing the page and what
    // it draws.
    struct Difference {
        Owner owner;
        Output output;
        const char* key = nullptr;
        int num = 0;
        pdf_obj* older = nullptr;
        pdf_obj* newer = nullptr;
        const char* name = nullptr;
        bool kids = false;
        pdf_page* page = nullptr;
        const Drawing* drawing = nullptr;
        const char* why = nullptr;  // the condition's finding, when more exact than its row's
    };
    // A row: the allowed change, the difference it may claim (a key of
    // null: any), the condition under which it claims it (null: always),
    // the level at which the change is allowed, and the finding when the
    // condition fails.
    using Condition = bool (Comparer::*)(Difference& d);
    struct Rule {
        const char* change;
        Owner owner;
        Output output;
        const char* key;
        Condition holds;
        int level;
        const char* finding;
    };
    static const Rule kRules[];
    static const size_t kRuleCount;
    static const Rule* RuleFor(const Difference& d);
    // Attributes a difference (what, in words, after fmt) to the one row
    // that may claim it; when none does, it is a change.
    void Differ(Difference d, const char* fmt, ...);
    void Differ(Owner owner, Output output, const char* fmt, ...);
    void Attribute(Difference& d, const char* what);
    std::set<std::string> modelFills;  // the fields the field model reads filled

    bool NewSignatureFieldListed(Difference& d);
    bool SignatureValueOwn(Difference& d);
    bool NewSignatureFieldRead(Difference& d);
    bool SignatureWidgetNew(Difference& d);
    bool SignatureWidgetBeingSigned(Difference& d);
    bool SignatureWidgetShown(Difference& d);
    bool SignatureWidgetDrawsOwn(Difference& d);
    bool NewSignatureWidgetDraws(Difference& d);
    bool FieldFilled(Difference& d);
    bool WidgetOfFilledField(Difference& d);
    bool WidgetDrawsFill(Difference& d);
};

}  // namespace pdf_revision_compare

// For the tests of the page walk, which must find what MuPDF's own lookups
// find:
// The pages of a document as the comparison finds them, by object number
// (0 for a page held directly in /Kids): page i where MuPDF's lookup by
// index finds it, all of them in one walk of the tree. False when a page
// cannot be found or the tree cannot be read.
bool pdf_revision_page_list(fz_context* ctx, pdf_document* doc, std::vector<int>* nums);

// The numbers MuPDF gives these objects when something refers to them
// (up the /Parent chain; -1 when it finds none, -2 for 0), each node's
// kids counted once for all of them.
std::vector<int> pdf_revision_page_numbers(fz_context* ctx, pdf_document* doc, const std::vector<int>& nums);
