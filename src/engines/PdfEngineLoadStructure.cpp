// The load steps that read the object graph themselves: the page-tree walk,
// the page labels and the list of embedded files. They run with the
// engine's context lock held, inside a MuPDF try of the load step.

#include "engines/PdfEngine.h"
#include "mupdf-fence.h"

#include "base/TextOps.h"
#include "engines/MuPdfUtil.h"
#include "seal/pdf-object-stream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct PageTreeLevel {
    pdf_obj* kids;
    int index;
    int count;
};

// Integers, and reals rounded half up, as numbers of pages.
int ReadIntOrReal(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_int(ctx, obj)) {
        return pdf_to_int(ctx, obj);
    }
    double d = pdf_to_real(ctx, obj) + 0.5;
    if (d >= (double)INT_MAX) {
        return INT_MAX;
    }
    if (d <= (double)INT_MIN) {
        return INT_MIN;
    }
    return (int)d;
}

}  // namespace

// The walk's place between steps. Each level keeps its Kids array alive;
// the mark bits that find loops are set on the current path only while a
// step runs, so that nothing else meets them in between.
struct PageTreeWalk {
    GrowArray<PageTreeLevel> stack;
    PageTreeLevel current = {nullptr, -1, 0};
    int found = 0;
    bool started = false;
    bool done = false;
    VisitedNodes visited;
    // Objects a lookup by Count had put where the walk found another page.
    std::vector<pdf_obj*> replaced;
};

namespace {

void UnmarkPath(fz_context* ctx, PageTreeWalk* w) {
    for (PageTreeLevel& level : w->stack) {
        pdf_unmark_obj(ctx, level.kids);
    }
    pdf_unmark_obj(ctx, w->current.kids);
}

// Marks the path again; a Kids array met twice on it is a loop. Raises.
void MarkPath(fz_context* ctx, PageTreeWalk* w) {
    int marked = 0;
    fz_var(marked);
    fz_try(ctx) {
        for (PageTreeLevel& level : w->stack) {
            if (level.kids && pdf_mark_obj(ctx, level.kids)) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
            }
            marked++;
        }
        if (w->current.kids && pdf_mark_obj(ctx, w->current.kids)) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
        }
    }
    fz_catch(ctx) {
        for (int i = 0; i < marked; i++) {
            pdf_unmark_obj(ctx, w->stack[i].kids);
        }
        fz_rethrow(ctx);
    }
}

void DropLevel(fz_context* ctx, PageTreeLevel& level) {
    pdf_drop_obj(ctx, level.kids);
    level.kids = nullptr;
}

// Enters a Kids array, marked and kept. Raises on a loop, leaving the level
// empty.
void EnterKids(fz_context* ctx, PageTreeLevel& level, pdf_obj* kids) {
    level.kids = nullptr;
    level.index = -1;
    level.count = pdf_is_array(ctx, kids) ? pdf_array_len(ctx, kids) : 0;
    if (pdf_mark_obj(ctx, kids)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
    }
    level.kids = pdf_keep_obj(ctx, kids);
}

}  // namespace

// The same page object: the same entry, or references to one object.
static bool SamePageObj(fz_context* ctx, pdf_obj* a, pdf_obj* b) {
    if (a == b) {
        return true;
    }
    int num = pdf_is_indirect(ctx, a) ? pdf_to_num(ctx, a) : 0;
    return num > 0 && pdf_is_indirect(ctx, b) && pdf_to_num(ctx, b) == num;
}

PageTreeWalk* NewPageTreeWalk() {
    return new (std::nothrow) PageTreeWalk();
}

int PagesWalked(const PageTreeWalk* w) {
    return w ? w->found : 0;
}

bool PageTreeWalkDone(const PageTreeWalk* w) {
    return !w || w->done;
}

static void EndPageTreeWalk(fz_context* ctx, PageTreeWalk* w) {
    for (PageTreeLevel& level : w->stack) {
        DropLevel(ctx, level);
    }
    w->stack.Reset();
    DropLevel(ctx, w->current);
    DropVisitedNodes(ctx, &w->visited);
    w->done = true;
}

void DropPageTreeWalk(fz_context* ctx, PageTreeWalk* w) {
    if (!w) {
        return;
    }
    if (!w->done) {
        EndPageTreeWalk(ctx, w);
    }
    for (pdf_obj* obj : w->replaced) {
        pdf_drop_obj(ctx, obj);
    }
    delete w;
}

// Iterative, so that a deep tree cannot exhaust the stack; the mark bit on
// each Kids array on the current path catches trees that loop, and each
// intermediate node is entered once, so that one listing the same subtree
// again and again costs no more than the file holds.
void LoadPageTree(fz_context* ctx, pdf_document* doc, PageTreeWalk* w, pdf_obj** pageObjs, int pageCount, int upTo) {
    if (!w || w->done || w->found >= upTo) {
        return;
    }
    bool marked = false;
    fz_var(marked);
    fz_try(ctx) {
        if (!w->started) {
            w->started = true;
            InitVisitedNodes(ctx, doc, &w->visited);
            EnterKids(ctx, w->current, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages/Kids"));
        } else {
            MarkPath(ctx, w);
        }
        marked = true;
        PageTreeLevel& current = w->current;
        while (w->found < upTo) {
            current.index++;
            if (current.index >= current.count) {
                pdf_unmark_obj(ctx, current.kids);
                DropLevel(ctx, current);
                if (w->stack.Len() == 0) {
                    w->done = true;
                    break;
                }
                current = w->stack.Pop();
                continue;
            }
            pdf_obj* node = pdf_array_get(ctx, current.kids, current.index);
            pdf_obj* typeObj = pdf_dict_get(ctx, node, PDF_NAME(Type));
            const char* type = pdf_to_name(ctx, typeObj);
            if (text::Equal(type, "Page") || (!*type && pdf_dict_get(ctx, node, PDF_NAME(MediaBox)))) {
                if (w->found >= pageCount) {
                    fz_throw(ctx, FZ_ERROR_GENERIC, "found more /Page objects than anticipated");
                }
                // A slot a lookup by Count filled ahead of the walk keeps
                // its object when the walk agrees; else the walk's page
                // stands and the old one is handed back to be retired.
                pdf_obj* ahead = pageObjs[w->found];
                if (!ahead) {
                    pageObjs[w->found] = pdf_keep_obj(ctx, node);
                } else if (!SamePageObj(ctx, ahead, node)) {
                    w->replaced.push_back(ahead);
                    pageObjs[w->found] = pdf_keep_obj(ctx, node);
                }
                w->found++;
                continue;
            }
            bool isTree = text::Equal(type, "Pages") ||
                          (!*type && pdf_is_dict(ctx, node) && pdf_dict_get(ctx, node, PDF_NAME(Kids)));
            if (!isTree) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "non-page object in page tree (%s)", type);
            }
            pdf_obj* countObj = pdf_dict_get(ctx, node, PDF_NAME(Count));
            if (!pdf_is_number(ctx, countObj) || ReadIntOrReal(ctx, countObj) < 1) {
                continue;
            }
            // A node on the current path is a loop (an error, below); one
            // entered before on another path is skipped.
            if (!pdf_obj_marked(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids))) && !FirstVisit(ctx, &w->visited, node)) {
                continue;
            }
            w->stack.Append(current);
            current.kids = nullptr;
            EnterKids(ctx, current, pdf_dict_get(ctx, node, PDF_NAME(Kids)));
        }
        if (!w->done) {
            UnmarkPath(ctx, w);
        }
        marked = false;
        if (w->done) {
            EndPageTreeWalk(ctx, w);
        }
    }
    fz_catch(ctx) {
        // The pages found so far stay; the walk ends here.
        if (marked) {
            UnmarkPath(ctx, w);
        }
        EndPageTreeWalk(ctx, w);
        fz_rethrow(ctx);
    }
}

std::vector<pdf_obj*> TakeReplacedPages(PageTreeWalk* w) {
    std::vector<pdf_obj*> res;
    if (w) {
        res.swap(w->replaced);
    }
    return res;
}

// ---- finding a page by the tree's counts ----

// Page trees a producer writes are a few levels deep; a deeper one is
// looked up by the walk.
static constexpr int kMaxCountedDepth = 64;

struct PageTreeIndex {
    // Per node (by object number): the pages below each of its kids.
    std::unordered_map<int, std::vector<int>> kidPages;
    // Objects the walk replaced (RetirePageObj).
    std::vector<pdf_obj*> retired;
};

PageTreeIndex* NewPageTreeIndex() {
    return new (std::nothrow) PageTreeIndex();
}

void RetirePageObj(PageTreeIndex* index, pdf_obj* obj) {
    if (index && obj) {
        index->retired.push_back(obj);
    }
}

void DropPageTreeIndex(fz_context* ctx, PageTreeIndex* index) {
    if (!index) {
        return;
    }
    for (pdf_obj* obj : index->retired) {
        pdf_drop_obj(ctx, obj);
    }
    delete index;
}

namespace {

// The pages below each kid, by the walk's rules: a page counts 1, a node
// its Count (0 when that is missing, no number or below 1: the walk skips
// it); `nodes` receives the object numbers of the nodes counted. False when
// the walk would not pass this level as it is counted here: a kid that is
// neither page nor node, a counted node written directly (its identity is
// not known), or a sum that is not `claimed`. Raises; the containers come
// from the caller, outside its try block.
bool CountKids(fz_context* ctx, pdf_obj* kids, int claimed, std::vector<int>& out, std::vector<int>& nodes) {
    int n = pdf_array_len(ctx, kids);
    out.clear();
    nodes.clear();
    int64_t sum = 0;
    for (int i = 0; i < n; i++) {
        pdf_obj* kid = pdf_array_get(ctx, kids, i);
        const char* type = pdf_to_name(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)));
        if (text::Equal(type, "Page") || (!*type && pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)))) {
            out.push_back(1);
            sum++;
            continue;
        }
        bool isTree =
            text::Equal(type, "Pages") || (!*type && pdf_is_dict(ctx, kid) && pdf_dict_get(ctx, kid, PDF_NAME(Kids)));
        if (!isTree) {
            return false;
        }
        pdf_obj* countObj = pdf_dict_get(ctx, kid, PDF_NAME(Count));
        int count = pdf_is_number(ctx, countObj) ? ReadIntOrReal(ctx, countObj) : 0;
        if (count < 1) {
            count = 0;
        } else if (!pdf_is_indirect(ctx, kid)) {
            return false;
        } else {
            nodes.push_back(pdf_to_num(ctx, kid));
        }
        out.push_back(count);
        sum += count;
    }
    return sum == claimed;
}

// Whether a node is listed twice (the walk enters it once only). Sorts.
bool HasRepeats(std::vector<int>& nums) {
    std::sort(nums.begin(), nums.end());
    return std::adjacent_find(nums.begin(), nums.end()) != nums.end();
}

}  // namespace

pdf_obj* FindPageByCount(fz_context* ctx, pdf_document* doc, PageTreeIndex* index, int pageCount, int pageNo) {
    if (!index || pageNo < 1 || pageNo > pageCount) {
        return nullptr;
    }
    // Containers live outside the try block: an error raised in it jumps
    // past the destructors of anything made inside.
    std::vector<pdf_obj*> path;  // the Kids arrays marked on the way down
    std::vector<int> counted, nodes;
    path.reserve(kMaxCountedDepth);
    pdf_obj* found = nullptr;
    fz_var(found);
    fz_try(ctx) {
        pdf_obj* node = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        // The root's claim is the page count the engine took (the root's
        // Count, cut to the objects the file holds).
        int claimed = pageCount;
        int skip = pageNo - 1;
        while (!found && (int)path.size() < kMaxCountedDepth) {
            pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
            if (!pdf_is_array(ctx, kids) || pdf_mark_obj(ctx, kids)) {
                break;  // no kids, or a loop
            }
            path.push_back(kids);
            int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
            auto known = num > 0 ? index->kidPages.find(num) : index->kidPages.end();
            const std::vector<int>* pagesBelow;
            if (known != index->kidPages.end()) {
                pagesBelow = &known->second;
            } else {
                if (!CountKids(ctx, kids, claimed, counted, nodes) || HasRepeats(nodes)) {
                    break;
                }
                if (num > 0) {
                    pagesBelow = &(index->kidPages[num] = std::move(counted));
                } else {
                    pagesBelow = &counted;
                }
            }
            // Step over the kids before the page; a page is taken only when
            // it is one by the walk's rules.
            int i = 0, n = (int)pagesBelow->size();
            while (i < n && skip >= (*pagesBelow)[i]) {
                skip -= (*pagesBelow)[i];
                i++;
            }
            if (i == n || n != pdf_array_len(ctx, kids)) {
                break;
            }
            pdf_obj* kid = pdf_array_get(ctx, kids, i);
            if ((*pagesBelow)[i] == 1 && skip == 0) {
                const char* type = pdf_to_name(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)));
                if (text::Equal(type, "Page") || (!*type && pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)))) {
                    found = pdf_keep_obj(ctx, kid);
                    break;
                }
            }
            node = kid;
            claimed = (*pagesBelow)[i];
        }
    }
    fz_always(ctx) {
        for (pdf_obj* kids : path) {
            pdf_unmark_obj(ctx, kids);
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, found);
        found = nullptr;
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) {
            fz_rethrow(ctx);
        }
    }
    return found;
}

// Number trees nest far less deeply than this; a deeper one is hostile and
// would otherwise exhaust the stack.
static constexpr int kMaxNumberTreeDepth = 64;

static void CollectRanges(fz_context* ctx,
                          pdf_obj* node,
                          GrowArray<PageLabelRange>& ranges,
                          int depth,
                          VisitedNodes* visited) {
    if (!FirstVisit(ctx, visited, node)) {
        return;
    }
    if (pdf_is_dict(ctx, node) && pdf_dict_get(ctx, node, PDF_NAME(Kids))) {
        if (depth >= kMaxNumberTreeDepth || pdf_mark_obj(ctx, node)) {
            return;
        }
        fz_try(ctx) {
            pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
            int n = pdf_array_len(ctx, kids);
            for (int i = 0; i < n; i++) {
                CollectRanges(ctx, pdf_array_get(ctx, kids, i), ranges, depth + 1, visited);
            }
        }
        fz_always(ctx) {
            pdf_unmark_obj(ctx, node);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
        return;
    }
    pdf_obj* nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
    int n = pdf_array_len(ctx, nums);
    for (int i = 0; i + 1 < n; i += 2) {
        int key = ReadIntOrReal(ctx, pdf_array_get(ctx, nums, i));
        if (key < 0 || key == INT_MAX) {
            continue;
        }
        pdf_obj* val = pdf_array_get(ctx, nums, i + 1);
        PageLabelRange range = {};
        range.startPage = key + 1;
        pdf_obj* st = pdf_dict_gets(ctx, val, "St");
        int64_t startAt = pdf_is_int(ctx, st) ? pdf_to_int64(ctx, st) : (int64_t)ReadIntOrReal(ctx, st);
        range.startAt = startAt > 0 ? startAt : 1;
        text::CopyToBuf(range.style, sizeof(range.style), pdf_to_name(ctx, pdf_dict_get(ctx, val, PDF_NAME(S))));
        pdf_obj* prefix = pdf_dict_get(ctx, val, PDF_NAME(P));
        if (prefix) {
            range.prefix = text::Utf8ToWide(pdf_to_text_string(ctx, prefix));
        }
        ranges.Append(range);
    }
}

void CollectPageLabelRanges(fz_context* ctx, pdf_document* doc, pdf_obj* root, GrowArray<PageLabelRange>& ranges) {
    VisitedNodes visited;
    fz_var(visited);
    fz_try(ctx) {
        InitVisitedNodes(ctx, doc, &visited);
        CollectRanges(ctx, root, ranges, 0, &visited);
    }
    fz_always(ctx) {
        DropVisitedNodes(ctx, &visited);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void FreePageLabelRanges(GrowArray<PageLabelRange>& ranges) {
    for (PageLabelRange& r : ranges) {
        free(r.prefix);
    }
    ranges.Reset();
}

// Hostile numbers ask for labels of millions of letters ("A" style repeats
// a letter n / 26 times; Roman numerals repeat M n / 1000 times). Beyond
// these lengths a label is written in decimal digits instead; real
// documents stay far below them.
static constexpr int64_t kMaxLetterRepeats = 1000;
static constexpr int64_t kMaxRomanValue = 1000 * 1000;
// A prefix is shown in the page box; longer ones are cut.
static constexpr size_t kMaxPrefixLen = 1000;

static wchar_t* FormatWithPrefix(const wchar_t* prefix, const wchar_t* body) {
    return text::FormatW(L"%s%s", prefix, body);
}

wchar_t* FormatPageLabel(int64_t n, const char* style, const wchar_t* prefix) {
    if (!prefix) {
        prefix = L"";
    }
    bool isDecimal = text::Equal(style, "D");
    bool isRoman = text::EqualI(style, "R");
    bool isLetters = text::EqualI(style, "A");
    if ((isRoman && (n < 1 || n > kMaxRomanValue)) || (isLetters && (n < 1 || (n - 1) / 26 + 1 > kMaxLetterRepeats))) {
        isDecimal = true;
    }
    if (isDecimal) {
        return text::FormatW(L"%s%I64d", prefix, n);
    }
    if (isRoman) {
        wchar_t* numeral = text::FormatRomanNumeralW((int)n);
        if (numeral && text::Equal(style, "r")) {
            text::ToLowerInPlaceW(numeral);
        }
        wchar_t* res = FormatWithPrefix(prefix, numeral ? numeral : L"");
        free(numeral);
        return res;
    }
    if (isLetters) {
        size_t repeats = (size_t)((n - 1) / 26 + 1);
        wchar_t letter = (wchar_t)((text::Equal(style, "a") ? L'a' : L'A') + (n - 1) % 26);
        std::wstring letters(repeats, letter);
        return FormatWithPrefix(prefix, letters.c_str());
    }
    return text::DupW(prefix);
}

WStrArray* BuildPageLabels(GrowArray<PageLabelRange>& ranges, int pageCount) {
    size_t nRanges = ranges.Len();
    if (nRanges == 0 || pageCount <= 0) {
        return nullptr;
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const PageLabelRange& a, const PageLabelRange& b) { return a.startPage < b.startPage; });
    if (nRanges == 1) {
        const PageLabelRange& r = ranges[0];
        if (r.startPage == 1 && r.startAt == 1 && !r.prefix && text::Equal(r.style, "D")) {
            return nullptr;
        }
    }

    std::vector<wchar_t*> labels((size_t)pageCount, nullptr);
    for (size_t i = 0; i < nRanges; i++) {
        const PageLabelRange& r = ranges[i];
        if (r.startPage > pageCount) {
            break;
        }
        int length = pageCount - r.startPage + 1;
        if (i + 1 < nRanges && ranges[i + 1].startPage <= pageCount) {
            length = ranges[i + 1].startPage - r.startPage;
        }
        wchar_t* prefix = r.prefix ? text::DupNW(r.prefix, kMaxPrefixLen) : nullptr;
        for (int j = 0; j < length; j++) {
            wchar_t*& slot = labels[(size_t)(r.startPage - 1 + j)];
            free(slot);
            slot = FormatPageLabel(r.startAt + j, r.style, prefix);
        }
        free(prefix);
    }

    WStrArray* res = new WStrArray();
    for (wchar_t*& label : labels) {
        res->Append(label ? label : text::DupW(L""));
        label = nullptr;
    }

    // Labels must name one page each: later pages that repeat a label get
    // "label.1", "label.2", ... skipping texts some page already has.
    std::map<std::wstring, std::vector<int>> byLabel;
    std::unordered_set<std::wstring> taken;
    for (int i = 0; i < pageCount; i++) {
        std::wstring label(res->At(i));
        byLabel[label].push_back(i);
        taken.insert(label);
    }
    for (auto& [label, pagesOf] : byLabel) {
        int counter = 0;
        for (size_t k = 1; k < pagesOf.size(); k++) {
            wchar_t* candidate = nullptr;
            for (;;) {
                counter++;
                candidate = text::FormatW(L"%s.%d", label.c_str(), counter);
                if (taken.insert(candidate).second) {
                    break;
                }
                free(candidate);
            }
            free(res->At(pagesOf[k]));
            res->At(pagesOf[k]) = candidate;
        }
    }
    return res;
}

void FreeAttachments(PdfAttachment* list) {
    while (list) {
        PdfAttachment* next = list->next;
        free(list->title);
        free(list->fileSpec);
        free(list);
        list = next;
    }
}

// The file name a FileSpec object gives: a string itself, or the first
// of a dictionary's UF, F, Unix, DOS and Mac entries that is a string.
// New malloc'ed UTF-8, or null.
static char* FileSpecToText(fz_context* ctx, pdf_obj* fs) {
    pdf_obj* name = nullptr;
    if (pdf_is_string(ctx, fs)) {
        name = fs;
    } else if (pdf_is_dict(ctx, fs)) {
        static const char* keys[] = {"UF", "F", "Unix", "DOS", "Mac"};
        for (const char* key : keys) {
            pdf_obj* v = pdf_dict_gets(ctx, fs, key);
            if (pdf_is_string(ctx, v)) {
                name = v;
                break;
            }
        }
    }
    if (!name) {
        return nullptr;
    }
    return text::Dup(pdf_to_text_string(ctx, name));
}

static pdf_obj* EmbeddedStreamOf(fz_context* ctx, pdf_obj* fs) {
    pdf_obj* ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
    pdf_obj* stm = pdf_dict_get(ctx, ef, PDF_NAME(DOS));
    if (!pdf_is_stream(ctx, stm)) {
        stm = pdf_dict_get(ctx, ef, PDF_NAME(F));
    }
    return pdf_is_stream(ctx, stm) ? stm : nullptr;
}

// Appends an entry; the entry owns title and fileSpec from then on.
static void AppendAttachment(fz_context* ctx, PdfAttachment*** tail, char* title, char* fileSpec, pdf_obj* stm) {
    PdfAttachment* a = (PdfAttachment*)calloc(1, sizeof(PdfAttachment));
    if (!a || !title) {
        free(a);
        free(title);
        free(fileSpec);
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    a->title = title;
    a->fileSpec = fileSpec;
    if (pdf_is_indirect(ctx, stm)) {
        a->streamNum = pdf_to_num(ctx, stm);
        a->streamGen = pdf_to_gen(ctx, stm);
    }
    **tail = a;
    *tail = &a->next;
}

// Name trees nest far less deeply than this either.
static constexpr int kMaxNameTreeDepth = 64;

// Adds the node's Names pairs to dict, then those of its kids, to a depth
// limit with marks against loops (MuPDF's own loader recurses once per level
// of the file's nesting). Raises.
// dict[text as a name] = val (the dictionary keeps its own references).
// Raises.
static void PutUnderTextKey(fz_context* ctx, pdf_obj* dict, const char* text, pdf_obj* val) {
    pdf_obj* name = pdf_new_name(ctx, text);
    fz_try(ctx) {
        pdf_dict_put(ctx, dict, name, val);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, name);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

static void CollectNames(fz_context* ctx, pdf_obj* dict, pdf_obj* node, int depth, VisitedNodes* visited) {
    if (!pdf_is_dict(ctx, node) || !FirstVisit(ctx, visited, node)) {
        return;
    }
    if (depth >= kMaxNameTreeDepth) {
        fz_warn(ctx, "name tree nested deeper than %d levels: the deeper entries are left out", kMaxNameTreeDepth);
        return;
    }
    if (pdf_mark_obj(ctx, node)) {
        return;
    }
    fz_try(ctx) {
        pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
        int n = pdf_array_len(ctx, names);
        for (int i = 0; i + 1 < n; i += 2) {
            pdf_obj* key = pdf_array_get(ctx, names, i);
            pdf_obj* val = pdf_array_get(ctx, names, i + 1);
            if (pdf_is_string(ctx, key)) {
                PutUnderTextKey(ctx, dict, pdf_to_text_string(ctx, key), val);
            } else if (pdf_is_name(ctx, key)) {
                pdf_dict_put(ctx, dict, key, val);
            }
        }
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        int k = pdf_array_len(ctx, kids);
        for (int i = 0; i < k; i++) {
            CollectNames(ctx, dict, pdf_array_get(ctx, kids, i), depth + 1, visited);
        }
    }
    fz_always(ctx) {
        pdf_unmark_obj(ctx, node);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

pdf_obj* LoadNameTree(fz_context* ctx, pdf_document* doc, pdf_obj* which) {
    pdf_obj* tree = pdf_dict_get(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Names"), which);
    if (!pdf_is_dict(ctx, tree)) {
        return nullptr;
    }
    pdf_obj* dict = pdf_new_dict(ctx, doc, 16);
    VisitedNodes visited;
    fz_var(visited);
    fz_try(ctx) {
        InitVisitedNodes(ctx, doc, &visited);
        CollectNames(ctx, dict, tree, 0, &visited);
    }
    fz_always(ctx) {
        DropVisitedNodes(ctx, &visited);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, dict);
        fz_rethrow(ctx);
    }
    return dict;
}

// Drops the parsed form of object num from the document's cache when the
// cache alone holds it and the file can give it again as it is (an object
// of its own at an offset, no edit pending). A page of a hundred thousand
// notes otherwise keeps every note's dictionary for the document's life,
// four times the memory the rest of it takes. Raises.
static void ForgetParsedObject(fz_context* ctx, pdf_document* doc, int num) {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc) || doc->num_incremental_sections > 0 || doc->local_xref_nesting > 0) {
        return;
    }
    pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
    if (!x || x->type != 'n' || x->ofs <= 0 || x->stm_buf || !x->obj || pdf_obj_refs(ctx, x->obj) != 1) {
        return;
    }
    pdf_drop_obj(ctx, x->obj);
    x->obj = nullptr;
}

bool ParsedObjectsTrimmable(pdf_document* doc) {
    return doc && doc->num_incremental_sections == 0 && doc->local_xref_nesting <= 0 && doc->xref_base == 0 &&
           !doc->saved_xref_sections && !doc->save_in_progress && !doc->repair_in_progress;
}

int TrimInterval(fz_context* ctx, pdf_document* doc) {
    return std::max(kTrimEveryPages, pdf_xref_len(ctx, doc) / kTrimLooksPerPage);
}

size_t TrimParsedObjects(fz_context* ctx, pdf_document* doc) {
    if (!ParsedObjectsTrimmable(doc)) {
        return 0;
    }
    size_t dropped = 0;
    for (int x = 0; x < doc->num_xref_sections; x++) {
        for (pdf_xref_subsec* sub = doc->xref_sections[x].subsec; sub; sub = sub->next) {
            for (int e = 0; e < sub->len; e++) {
                pdf_xref_entry* entry = &sub->table[e];
                // An object of its own at an offset, or one of an object
                // stream (which MuPDF parses again whole, keeping the
                // members it still holds), unchanged in memory.
                if (!entry->obj || entry->stm_buf || (entry->type != 'n' && entry->type != 'o') || entry->ofs <= 0 ||
                    pdf_obj_refs(ctx, entry->obj) != 1) {
                    continue;
                }
                pdf_drop_obj(ctx, entry->obj);
                entry->obj = nullptr;
                dropped++;
            }
        }
    }
    return dropped;
}

// Reading an annotation's /Subtype from its bytes, without making an object
// of it: on a page of a hundred thousand notes, parsing each note's whole
// dictionary (rectangle, text, colours) only to learn that it is a note
// costs most of a verification. The reader is stricter than the parser:
// it answers only for a dictionary whose every token it understands, and
// wherever the parser could read the bytes otherwise (a name written with
// #-escapes, a comment, a number run into a word, two numbers without R,
// an unusual keyword, a value read through a reference) it gives up and the
// object is parsed as before. So what it calls a note is one the parser
// would read as the same note, never as a widget.
namespace {

constexpr int kSkimMaxBytes = 16 << 10;
constexpr int kSkimMaxDepth = 32;

enum SkimTok {
    kTokBad,
    kTokName,
    kTokInt,
    kTokReal,
    kTokString,
    kTokOpenArray,
    kTokCloseArray,
    kTokOpenDict,
    kTokCloseDict,
    kTokTrue,
    kTokR,
    kTokObj
};

// Each byte's class, looked up once per byte of every note: 1 white
// space, 2 a delimiter, 0 anything else.
struct SkimClasses {
    uint8_t of[256];
    constexpr SkimClasses() : of() {
        for (char c : {'\0', '\t', '\n', '\f', '\r', ' '}) {
            of[(unsigned char)c] = 1;
        }
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
            of[(unsigned char)c] = 2;
        }
    }
};
constexpr SkimClasses kClasses;

struct Skim {
    fz_context* ctx;
    fz_stream* f;
    int left = kSkimMaxBytes;
    char name[40];
    bool nameOdd = false;  // escaped or too long to be one we look for
    int64_t value = 0;

    // The stream's buffer is read directly; the calls only refill it.
    int Next() {
        if (--left < 0) {
            return EOF;
        }
        return f->rp < f->wp ? *f->rp++ : fz_read_byte(ctx, f);
    }
    int Peek() {
        if (left <= 0) {
            return EOF;
        }
        return f->rp < f->wp ? *f->rp : fz_peek_byte(ctx, f);
    }
    static bool White(int c) { return c >= 0 && c < 256 && kClasses.of[c] == 1; }
    // Whether the next byte ends a token as the parser's reader sees it.
    bool Ends() {
        int c = Peek();
        return c == EOF || kClasses.of[c] != 0;
    }

    SkimTok Lex() {
        int c = Next();
        while (c != EOF && White(c)) {
            c = Next();
        }
        switch (c) {
            case EOF:
            case '%':
            case '{':
            case '}':
            case ')':
                return kTokBad;
            case '/': {
                size_t n = 0;
                nameOdd = false;
                while (!Ends()) {
                    int b = Next();
                    if (b == '#' || n + 1 >= sizeof(name)) {
                        nameOdd = true;
                    } else {
                        name[n++] = (char)b;
                    }
                }
                name[n] = 0;
                return left < 0 ? kTokBad : kTokName;
            }
            case '(': {
                int depth = 1;
                while (depth > 0) {
                    int b = Next();
                    if (b == EOF || (b == '\\' && Next() == EOF)) {
                        return kTokBad;
                    }
                    depth += b == '(' ? 1 : b == ')' ? -1 : 0;
                }
                return kTokString;
            }
            case '<':
                if (Peek() == '<') {
                    Next();
                    return kTokOpenDict;
                }
                for (int b = Next(); b != '>'; b = Next()) {
                    if (b == EOF) {
                        return kTokBad;
                    }
                }
                return kTokString;
            case '>':
                return Next() == '>' ? kTokCloseDict : kTokBad;
            case '[':
                return kTokOpenArray;
            case ']':
                return kTokCloseArray;
            default:
                break;
        }
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            bool dot = c == '.', digits = c >= '0' && c <= '9';
            int64_t v = digits ? c - '0' : 0;
            while (!Ends()) {
                int b = Next();
                if (b >= '0' && b <= '9') {
                    digits = true;
                    v = v < ((int64_t)1 << 40) ? v * 10 + (b - '0') : v;
                } else if (b == '.' && !dot) {
                    dot = true;
                } else {
                    return kTokBad;
                }
            }
            if (!digits || left < 0) {
                return kTokBad;
            }
            value = c == '-' ? -v : v;
            return dot ? kTokReal : kTokInt;
        }
        char word[8];
        size_t n = 0;
        word[n++] = (char)c;
        while (!Ends()) {
            int b = Next();
            if (n + 1 >= sizeof(word)) {
                return kTokBad;
            }
            word[n++] = (char)b;
        }
        word[n] = 0;
        if (left < 0) {
            return kTokBad;
        }
        if (!strcmp(word, "true") || !strcmp(word, "false") || !strcmp(word, "null")) {
            return kTokTrue;
        }
        return !strcmp(word, "R") ? kTokR : !strcmp(word, "obj") ? kTokObj : kTokBad;
    }

    // A value that starts with tok, other than a number (numbers are read
    // by the array and the dictionary, where they may begin a reference).
    bool Value(SkimTok tok, int depth) {
        switch (tok) {
            case kTokName:
            case kTokString:
            case kTokTrue:
            case kTokReal:
                return true;
            case kTokOpenArray:
                return Array(depth + 1);
            case kTokOpenDict:
                return Dict(depth + 1, nullptr);
            default:
                return false;
        }
    }

    bool Array(int depth) {
        if (depth > kSkimMaxDepth) {
            return false;
        }
        int ints = 0;
        for (;;) {
            SkimTok tok = Lex();
            if (tok == kTokCloseArray) {
                return true;
            }
            if (tok == kTokInt) {
                ints++;
            } else if (tok == kTokR) {
                if (ints < 2) {
                    return false;
                }
                ints = 0;
            } else {
                ints = 0;
                if (!Value(tok, depth)) {
                    return false;
                }
            }
        }
    }

    // subtype (the outermost dictionary only): set to the last /Subtype's
    // name, or emptied when that value is no plain name.
    bool Dict(int depth, std::string* subtype) {
        if (depth > kSkimMaxDepth) {
            return false;
        }
        SkimTok tok = Lex();
        for (;;) {
            if (tok == kTokCloseDict) {
                return true;
            }
            if (tok != kTokName || nameOdd) {
                return false;
            }
            const bool isSubtype = subtype && name[0] == 'S' && !strcmp(name, "Subtype");
            if (isSubtype) {
                subtype->clear();
            }
            tok = Lex();
            if (tok == kTokInt) {
                tok = Lex();
                if (tok == kTokCloseDict || tok == kTokName) {
                    continue;  // the number was the value; tok is read on
                }
                if (tok != kTokInt || Lex() != kTokR) {
                    return false;
                }
            } else if (tok == kTokName && isSubtype) {
                if (nameOdd) {
                    return false;
                }
                subtype->assign(name);
            } else if (!Value(tok, depth)) {
                return false;
            }
            tok = Lex();
        }
    }
};

}  // namespace

namespace {

// What reading object streams by their bytes found in one pass: for each
// object the streams hold, whether it is plainly an annotation of another
// kind. A stream is read once, whatever it held.
struct StreamSkims {
    std::unordered_set<int64_t> read;
    std::unordered_map<int, bool> other;
};

constexpr size_t kSkimMaxStreamBytes = 8 << 20;
constexpr int kSkimMaxStreamObjects = 1 << 16;

bool IsOtherSubtype(const std::string& subtype) {
    return !subtype.empty() && subtype != "Widget" && subtype != "FileAttachment";
}

// Skims every object of object stream stm, as the parser would read them
// when the stream is loaded: the header's pairs of number and offset, then
// each object from First plus its offset. Verdicts are kept only when every
// object of the stream reads cleanly within its own bytes; a stream the
// reader cannot follow throughout (odd tokens, offsets out of order, an
// object running into the next, a stream that does not decode whole) is
// left to the parser. Raises nothing.
void SkimObjectStream(fz_context* ctx, pdf_document* doc, int64_t stm, StreamSkims* skims) {
    int64_t count = 0, first = -1;
    int xrefLen = 0;
    fz_var(count);
    fz_var(first);
    fz_var(xrefLen);
    try {
        skims->read.insert(stm);
    } catch (const std::bad_alloc&) {
        return;
    }
    fz_try(ctx) {
        xrefLen = pdf_xref_len(ctx, doc);
        if (stm > 0 && stm < xrefLen) {
            pdf_object_stream_header(ctx, doc, (int)stm, &count, &first);
        }
    }
    fz_catch(ctx) {
        return;
    }
    if (count <= 0 || count > kSkimMaxStreamObjects || first < 0) {
        return;
    }
    struct Member {
        int num;
        int64_t start;
        int8_t other;  // -1 unknown (not a dictionary), 0 or 1
        bool keep;
    };
    std::vector<Member> members;
    std::string subtype;
    try {
        members.reserve((size_t)count);
        subtype.reserve(64);  // a name the reader keeps is shorter
    } catch (const std::bad_alloc&) {
        return;
    }
    fz_buffer* buf = nullptr;
    fz_stream* in = nullptr;
    fz_stream* mem = nullptr;
    bool clean = true;
    fz_var(buf);
    fz_var(in);
    fz_var(mem);
    fz_var(clean);
    fz_try(ctx) {
        in = pdf_open_stream_number(ctx, doc, (int)stm);
        int truncated = 0;
        buf = fz_read_best(ctx, in, 0, &truncated, kSkimMaxStreamBytes);
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, buf, &data);
        clean = !truncated && size > 0 && size <= kSkimMaxStreamBytes && (size_t)first < size;
        if (clean) {
            mem = fz_open_memory(ctx, data, size);
            Skim header{ctx, mem};
            header.left = (int)size;
            for (int64_t i = 0; i < count && clean; i++) {
                clean = header.Lex() == kTokInt;
                const int64_t num = header.value;
                clean = clean && header.Lex() == kTokInt;
                const int64_t ofs = header.value;
                if (!clean || num <= 0 || num >= xrefLen) {
                    continue;  // the parser passes over a number out of range
                }
                const int64_t start = first + ofs;
                clean = ofs >= 0 && start < (int64_t)size && (members.empty() || start > members.back().start);
                members.push_back({(int)num, start, -1, false});
            }
            for (size_t i = 0; i < members.size() && clean; i++) {
                const int64_t end = i + 1 < members.size() ? members[i + 1].start : (int64_t)size;
                fz_seek(ctx, mem, members[i].start, SEEK_SET);
                Skim skim{ctx, mem};
                skim.left = (int)std::min<int64_t>(end - members[i].start, kSkimMaxBytes);
                const SkimTok tok = skim.Lex();
                if (tok == kTokOpenDict) {
                    subtype.clear();
                    clean = skim.Dict(1, &subtype);
                    members[i].other = IsOtherSubtype(subtype) ? 1 : 0;
                } else {
                    clean = tok == kTokInt || skim.Value(tok, 0);
                }
            }
            // The stream's object for a number is the first the header
            // gives, and only where the table says it lives in this stream.
            for (size_t i = 0; i < members.size() && clean; i++) {
                pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, members[i].num);
                members[i].keep = members[i].other >= 0 && x && x->type == 'o' && x->ofs == stm && !x->obj;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, mem);
        fz_drop_stream(ctx, in);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        clean = false;
    }
    if (!clean) {
        return;
    }
    try {
        for (const Member& m : members) {
            if (m.keep) {
                skims->other.emplace(m.num, m.other == 1);
            }
        }
    } catch (const std::bad_alloc&) {
        skims->other.clear();
    }
}

}  // namespace

// True when object num's bytes are those of a dictionary whose /Subtype is
// a plain name other than /Widget and /FileAttachment (see above), whether
// the object stands at an offset of its own or in an object stream (read
// by bytes once for all its objects, so that a stream of notes is not
// parsed into objects only to learn that they are notes); false when they
// are not, or when the reader cannot tell. Raises nothing.
static bool IsOtherAnnotByBytes(fz_context* ctx, pdf_document* doc, int num, StreamSkims* skims) {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc) || doc->num_incremental_sections > 0 || doc->local_xref_nesting > 0 ||
        !doc->file) {
        return false;
    }
    bool other = false;
    int64_t inStream = 0;
    std::string subtype;
    fz_var(other);
    fz_var(inStream);
    fz_try(ctx) {
        pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
        if (x && x->type == 'n' && x->ofs > 0 && !x->stm_buf && !x->obj) {
            fz_seek(ctx, doc->file, x->ofs, SEEK_SET);
            Skim skim{ctx, doc->file};
            if (skim.Lex() == kTokInt && skim.value == num && skim.Lex() == kTokInt && skim.Lex() == kTokObj &&
                skim.Lex() == kTokOpenDict && skim.Dict(1, &subtype)) {
                other = IsOtherSubtype(subtype);
            }
        } else if (x && x->type == 'o' && x->ofs > 0 && !x->obj) {
            inStream = x->ofs;
        }
    }
    fz_catch(ctx) {
        other = false;
        inStream = 0;
    }
    if (inStream > 0 && skims) {
        if (!skims->read.count(inStream)) {
            SkimObjectStream(ctx, doc, inStream, skims);
        }
        auto it = skims->other.find(num);
        other = it != skims->other.end() && it->second;
    }
    return other;
}

namespace {
// What the pass knows of an annotation object, by its number.
constexpr uint8_t kUnread = 0, kOtherKind = 1, kWidget = 2, kKept = 3;
}  // namespace

PdfAttachment* LoadAttachments(fz_context* ctx,
                               pdf_document* doc,
                               pdf_obj** pageObjs,
                               int pageCount,
                               PageWidgetEntries* widgets,
                               bool trim) {
    PdfAttachment* first = nullptr;
    PdfAttachment** tail = &first;
    pdf_obj* tree = nullptr;
    pdf_obj* annots = nullptr;
    std::vector<uint8_t> kinds;
    StreamSkims skims;  // filled outside MuPDF's error handling only
    if (widgets) {
        widgets->entries.assign(pageCount > 0 ? pageCount : 0, {});
        widgets->done.assign(pageCount > 0 ? pageCount : 0, false);
        kinds.assign(pdf_xref_len(ctx, doc), kUnread);
    }
    const bool repairedBefore = pdf_was_repaired(ctx, doc) != 0;
    const int trimEvery = TrimInterval(ctx, doc);
    fz_var(tree);
    fz_var(first);
    fz_var(annots);
    fz_try(ctx) {
        tree = LoadNameTree(ctx, doc, PDF_NAME(EmbeddedFiles));
        int n = pdf_dict_len(ctx, tree);
        for (int i = 0; i < n; i++) {
            pdf_obj* fs = pdf_dict_get_val(ctx, tree, i);
            pdf_obj* stm = EmbeddedStreamOf(ctx, fs);
            if (!stm) {
                continue;
            }
            char* fileSpec = FileSpecToText(ctx, fs);
            char* title = nullptr;
            if (fileSpec) {
                title = text::Dup(fileSpec);
            } else {
                pdf_obj* key = pdf_dict_get_key(ctx, tree, i);
                title = text::Dup(pdf_is_name(ctx, key) ? pdf_to_name(ctx, key) : "");
            }
            AppendAttachment(ctx, &tail, title, fileSpec, stm);
        }
        for (int p = 0; p < pageCount; p++) {
            // Held while its entries are read: an entry may name the array
            // itself, which must not be dropped from under the loop.
            pdf_drop_obj(ctx, annots);
            annots = nullptr;
            annots =
                pdf_keep_obj(ctx, pdf_resolve_indirect_chain(ctx, pdf_dict_get(ctx, pageObjs[p], PDF_NAME(Annots))));
            int na = pdf_array_len(ctx, annots);
            for (int i = 0; i < na; i++) {
                pdf_obj* annot = pdf_array_get(ctx, annots, i);
                const int num = pdf_to_num(ctx, annot);
                const bool known = widgets && num > 0 && (size_t)num < kinds.size();
                const uint8_t kind = known ? kinds[num] : kUnread;
                if (kind == kOtherKind || kind == kWidget) {
                    continue;  // a widget is listed once, whatever leads to it again
                }
                if (known && IsOtherAnnotByBytes(ctx, doc, num, &skims)) {
                    kinds[num] = kOtherKind;
                    continue;
                }
                pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
                if (widgets && pdf_name_eq(ctx, subtype, PDF_NAME(Widget))) {
                    widgets->entries[p].push_back(i);
                    if (known) {
                        kinds[num] = kWidget;
                    }
                    continue;
                }
                if (!pdf_name_eq(ctx, subtype, PDF_NAME(FileAttachment))) {
                    if (known) {
                        kinds[num] = kOtherKind;
                        ForgetParsedObject(ctx, doc, num);
                    }
                    continue;
                }
                if (known) {
                    kinds[num] = kKept;
                }
                pdf_obj* fs = pdf_dict_get(ctx, annot, PDF_NAME(FS));
                pdf_obj* stm = EmbeddedStreamOf(ctx, fs);
                if (!stm) {
                    continue;
                }
                char* fileSpec = FileSpecToText(ctx, fs);
                char* title = text::Dup(fileSpec ? fileSpec : "");
                AppendAttachment(ctx, &tail, title, fileSpec, stm);
            }
            if (widgets) {
                widgets->done[p] = true;
            }
            if (trim && p % trimEvery == trimEvery - 1) {
                pdf_drop_obj(ctx, annots);
                annots = nullptr;
                TrimParsedObjects(ctx, doc);
            }
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, tree);
        pdf_drop_obj(ctx, annots);
        // A repair while the pass ran may have given an object read before
        // it other bytes: the listing then reads every page's array itself.
        if (widgets && !repairedBefore && pdf_was_repaired(ctx, doc)) {
            widgets->done.assign(widgets->done.size(), false);
        }
    }
    fz_catch(ctx) {
        FreeAttachments(first);
        // The rethrow leaves this frame without running destructors: what
        // the pass's own tables hold is let go of here.
        std::vector<uint8_t>().swap(kinds);
        skims = StreamSkims();
        fz_rethrow(ctx);
    }
    return first;
}
