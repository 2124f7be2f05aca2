// Reading link annotations, actions and destinations into LinkDest records,
// and what a PdfLink answers about the record it refers to.
//
// The readers below run inside MuPDF's error handling and keep only plain
// data there (see MuPdfUtil.h).

#include "engines/PdfLinks.h"

#include "base/TextOps.h"
#include "engines/EngineUtil.h"
#include "engines/MuPdfUtil.h"
#include "engines/PdfEngine.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>

bool gRunsAsPlugin = false;

// Name trees nest a few levels in practice; anything deeper is a broken or
// hostile file, and a limit keeps the lookup's stack small.
static constexpr int kMaxNameTreeDepth = 64;

void InitLinkDest(LinkDest* ld) {
    memset(ld, 0, sizeof(*ld));
    ld->kind = LinkKind::None;
    ld->page = -1;
    ld->lt = fz_make_point((float)kUnsetCoord, (float)kUnsetCoord);
    ld->rb = ld->lt;
}

void FreeLinkDest(LinkDest* ld) {
    free(ld->fileSpec);
    free(ld->remoteName);
    free(ld->uri);
    free(ld->name);
    InitLinkDest(ld);
}

static std::atomic<uint64_t> gPageObjectsCompared{0};

uint64_t PageObjectsCompared() {
    return gPageObjectsCompared.load(std::memory_order_relaxed);
}

PageObjectIndex* NewPageObjectIndex(fz_context* ctx, pdf_obj** pageObjs, int count) {
    if (!pageObjs || count <= 0) {
        return nullptr;
    }
    try {
        auto* index = new PageObjectIndex();
        index->byNum.reserve((size_t)count);
        for (int i = 0; i < count; i++) {
            if (!pageObjs[i]) {
                continue;
            }
            if (pdf_is_indirect(ctx, pageObjs[i])) {
                index->byNum.emplace(pdf_to_num(ctx, pageObjs[i]), i);
            } else {
                index->unnumbered.push_back(i);
            }
        }
        return index;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Whether page i of the list resolves to target; counted.
static bool PageIs(fz_context* ctx, const LinkPageList& pages, int i, pdf_obj* target) {
    gPageObjectsCompared.fetch_add(1, std::memory_order_relaxed);
    return pages.pageObjs[i] && pdf_resolve_indirect(ctx, pages.pageObjs[i]) == target;
}

int PageIndexOfObject(fz_context* ctx, const LinkPageList& pages, pdf_obj* pageObj) {
    // Pages are compared as the objects they resolve to, so that a
    // reference and the dictionary it names are the same page.
    pdf_obj* target = pdf_resolve_indirect(ctx, pageObj);
    if (!pdf_is_dict(ctx, target) || !pages.pageObjs) {
        return -1;
    }
    if (!pages.index) {
        for (int i = 0; i < pages.count; i++) {
            if (PageIs(ctx, pages, i, target)) {
                return i;
            }
        }
        return -1;
    }
    // The number the reference names, then the number the dictionary is
    // stored under (they differ only for a reference to a reference).
    const auto& byNum = pages.index->byNum;
    int nums[2] = {pdf_is_indirect(ctx, pageObj) ? pdf_to_num(ctx, pageObj) : 0, pdf_obj_parent_num(ctx, target)};
    for (int k = 0; k < 2; k++) {
        if (nums[k] <= 0 || (k == 1 && nums[1] == nums[0])) {
            continue;
        }
        auto it = byNum.find(nums[k]);
        if (it != byNum.end() && it->second < pages.count && PageIs(ctx, pages, it->second, target)) {
            return it->second;
        }
    }
    for (int i : pages.index->unnumbered) {
        if (i < pages.count && PageIs(ctx, pages, i, target)) {
            return i;
        }
    }
    return -1;
}

// The bytes of a name-tree key or a needle: a string's bytes or a name.
static const char* KeyBytes(fz_context* ctx, pdf_obj* obj, size_t* len) {
    if (pdf_is_string(ctx, obj)) {
        *len = pdf_to_str_len(ctx, obj);
        return pdf_to_str_buf(ctx, obj);
    }
    if (pdf_is_name(ctx, obj)) {
        const char* s = pdf_to_name(ctx, obj);
        *len = strlen(s);
        return s;
    }
    *len = 0;
    return nullptr;
}

static int CompareKeys(const char* a, size_t alen, const char* b, size_t blen) {
    int c = memcmp(a, b, alen < blen ? alen : blen);
    if (c != 0) {
        return c;
    }
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// Searches one name-tree node and its kids. Nodes on the current path are
// marked, so a Kids array that leads back up ends there.
static pdf_obj* LookupInNameTree(fz_context* ctx,
                                 pdf_obj* node,
                                 const char* key,
                                 size_t keyLen,
                                 int depth,
                                 VisitedNodes* visited) {
    if (depth > kMaxNameTreeDepth || !pdf_is_dict(ctx, node) || !FirstVisit(ctx, visited, node)) {
        return nullptr;
    }
    // Limits only prune when they are two keys, as they should be.
    pdf_obj* limits = pdf_dict_get(ctx, node, PDF_NAME(Limits));
    if (pdf_array_len(ctx, limits) == 2) {
        size_t loLen, hiLen;
        const char* lo = KeyBytes(ctx, pdf_array_get(ctx, limits, 0), &loLen);
        const char* hi = KeyBytes(ctx, pdf_array_get(ctx, limits, 1), &hiLen);
        if (lo && hi && (CompareKeys(key, keyLen, lo, loLen) < 0 || CompareKeys(key, keyLen, hi, hiLen) > 0)) {
            return nullptr;
        }
    }
    if (pdf_mark_obj(ctx, node)) {
        return nullptr;
    }
    pdf_obj* found = nullptr;
    fz_var(found);
    fz_try(ctx) {
        pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
        int n = pdf_array_len(ctx, names);
        for (int i = 0; i + 1 < n && !found; i += 2) {
            size_t len;
            const char* k = KeyBytes(ctx, pdf_array_get(ctx, names, i), &len);
            if (k && CompareKeys(key, keyLen, k, len) == 0) {
                found = pdf_array_get(ctx, names, i + 1);
            }
        }
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        n = pdf_array_len(ctx, kids);
        for (int i = 0; i < n && !found; i++) {
            found = LookupInNameTree(ctx, pdf_array_get(ctx, kids, i), key, keyLen, depth + 1, visited);
        }
    }
    fz_always(ctx) {
        pdf_unmark_obj(ctx, node);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return found;
}

pdf_obj* LookupNamedDest(fz_context* ctx, pdf_document* doc, pdf_obj* name) {
    size_t keyLen;
    const char* key = KeyBytes(ctx, name, &keyLen);
    if (!key) {
        return nullptr;
    }
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    // The older form: a dictionary keyed by names.
    pdf_obj* dests = pdf_dict_get(ctx, root, PDF_NAME(Dests));
    if (pdf_is_dict(ctx, dests)) {
        int n = pdf_dict_len(ctx, dests);
        for (int i = 0; i < n; i++) {
            size_t len;
            const char* k = KeyBytes(ctx, pdf_dict_get_key(ctx, dests, i), &len);
            if (k && CompareKeys(key, keyLen, k, len) == 0) {
                return pdf_dict_get_val(ctx, dests, i);
            }
        }
    }
    pdf_obj* tree = pdf_dict_get(ctx, pdf_dict_get(ctx, root, PDF_NAME(Names)), PDF_NAME(Dests));
    VisitedNodes visited;
    pdf_obj* found = nullptr;
    fz_var(visited);
    fz_var(found);
    fz_try(ctx) {
        InitVisitedNodes(ctx, doc, &visited);
        found = LookupInNameTree(ctx, tree, key, keyLen, 0, &visited);
    }
    fz_always(ctx) {
        DropVisitedNodes(ctx, &visited);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return found;
}

// A PDF text string as new UTF-8, or null for anything else.
static char* TextOf(fz_context* ctx, pdf_obj* obj) {
    if (!pdf_is_string(ctx, obj)) {
        return nullptr;
    }
    return text::Dup(pdf_to_text_string(ctx, obj));
}

// The file a FileSpec names: the string itself, or the first of
// the dictionary's DOS, UF and F entries that is a string.
static char* FileSpecText(fz_context* ctx, pdf_obj* fs) {
    if (pdf_is_string(ctx, fs)) {
        return TextOf(ctx, fs);
    }
    if (!pdf_is_dict(ctx, fs)) {
        return nullptr;
    }
    pdf_obj* keys[] = {PDF_NAME(DOS), PDF_NAME(UF), PDF_NAME(F)};
    for (pdf_obj* key : keys) {
        pdf_obj* v = pdf_dict_get(ctx, fs, key);
        if (pdf_is_string(ctx, v)) {
            return TextOf(ctx, v);
        }
    }
    return nullptr;
}

// The file of a launch target: its name, its embedded stream (the EF
// dictionary's DOS entry, else its F entry, when that is a reference), and
// without an embedded stream whether it is a web address.
static void ReadLaunchFile(fz_context* ctx, pdf_obj* fs, LinkDest* ld) {
    ld->fileSpec = FileSpecText(ctx, fs);
    pdf_obj* ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
    pdf_obj* embedded = pdf_dict_get(ctx, ef, PDF_NAME(DOS));
    if (!embedded) {
        embedded = pdf_dict_get(ctx, ef, PDF_NAME(F));
    }
    if (pdf_is_indirect(ctx, embedded)) {
        ld->embeddedNum = pdf_to_num(ctx, embedded);
        ld->embeddedGen = pdf_to_gen(ctx, embedded);
    } else {
        ld->isUri = pdf_name_eq(ctx, pdf_dict_get(ctx, fs, PDF_NAME(FS)), PDF_NAME(URL));
    }
}

static bool ReadCoord(fz_context* ctx, pdf_obj* dest, int index, float* out) {
    if (index <= 0) {
        return false;
    }
    pdf_obj* v = pdf_array_get(ctx, dest, index);
    if (!pdf_is_number(ctx, v)) {
        return false;
    }
    *out = pdf_to_real(ctx, v);
    return true;
}

// An explicit destination [page /Type coordinates...]: the page (a page
// reference, or a page index as remote destinations give it), the fit mode
// as flags and the coordinates that are numbers.
static void ParseExplicitDest(fz_context* ctx, pdf_obj* dest, const LinkPageList& pages, LinkDest* ld) {
    pdf_obj* page = pdf_array_get(ctx, dest, 0);
    if (pdf_is_int(ctx, page)) {
        ld->page = pdf_to_int(ctx, page);
    } else {
        ld->page = PageIndexOfObject(ctx, pages, page);
    }

    pdf_obj* type = pdf_array_get(ctx, dest, 1);
    int left = 0, top = 0, right = 0, bottom = 0, zoom = 0;
    if (pdf_name_eq(ctx, type, PDF_NAME(XYZ))) {
        left = 2, top = 3, zoom = 4;
        ld->flags |= kLinkRightIsZoom;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Fit)) || pdf_name_eq(ctx, type, PDF_NAME(FitB))) {
        ld->flags |= kLinkFitH | kLinkFitV;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(FitH)) || pdf_name_eq(ctx, type, PDF_NAME(FitBH))) {
        ld->flags |= kLinkFitH;
        top = 2;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(FitV)) || pdf_name_eq(ctx, type, PDF_NAME(FitBV))) {
        ld->flags |= kLinkFitV;
        left = 2;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(FitR))) {
        ld->flags |= kLinkFitH | kLinkFitV;
        left = 2, bottom = 3, right = 4, top = 5;
    }
    if (ReadCoord(ctx, dest, left, &ld->lt.x)) {
        ld->flags |= kLinkLeftValid;
    }
    if (ReadCoord(ctx, dest, top, &ld->lt.y)) {
        ld->flags |= kLinkTopValid;
    }
    if (ReadCoord(ctx, dest, right, &ld->rb.x) || ReadCoord(ctx, dest, zoom, &ld->rb.x)) {
        ld->flags |= kLinkRightValid;
    }
    if (ReadCoord(ctx, dest, bottom, &ld->rb.y)) {
        ld->flags |= kLinkBottomValid;
    }
}

// A go-to (local or remote) destination. A local one given by name is
// looked up in the document; a remote one keeps its name for the other file.
// A destination that cannot be found leaves the page unknown.
static void ParseDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest, const LinkPageList& pages, LinkDest* ld) {
    if (ld->kind == LinkKind::GoTo && (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))) {
        dest = LookupNamedDest(ctx, doc, dest);
    }
    if (pdf_is_dict(ctx, dest)) {
        dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    }
    if (ld->kind == LinkKind::GoToR) {
        if (pdf_is_name(ctx, dest)) {
            ld->remoteName = text::Dup(pdf_to_name(ctx, dest));
            return;
        }
        if (pdf_is_string(ctx, dest)) {
            ld->remoteName = TextOf(ctx, dest);
            return;
        }
    }
    if (pdf_is_array(ctx, dest)) {
        ParseExplicitDest(ctx, dest, pages, ld);
    }
}

// The URI a script opens when all it does is call getURL("..."); new
// UTF-8 or null.
static char* UriOfScript(const char* js) {
    static const char kCall[] = "getURL(\"";
    const char* start = js ? strstr(js, kCall) : nullptr;
    if (!start) {
        return nullptr;
    }
    start += sizeof(kCall) - 1;
    const char* end = strchr(start, '"');
    if (!end) {
        return nullptr;
    }
    return text::DupN(start, end - start);
}

static void ParseActionRaising(fz_context* ctx,
                               pdf_document* doc,
                               pdf_obj* action,
                               const LinkPageList& pages,
                               LinkDest* ld) {
    pdf_obj* type = pdf_dict_get(ctx, action, PDF_NAME(S));
    if (pdf_name_eq(ctx, type, PDF_NAME(GoTo))) {
        ld->kind = LinkKind::GoTo;
        ParseDest(ctx, doc, pdf_dict_get(ctx, action, PDF_NAME(D)), pages, ld);
    } else if (pdf_name_eq(ctx, type, PDF_NAME(URI))) {
        ld->kind = LinkKind::URI;
        pdf_obj* isMap = pdf_dict_get(ctx, action, PDF_NAME(IsMap));
        ld->isMap = pdf_is_bool(ctx, isMap) && pdf_to_bool(ctx, isMap);
        ld->uri = TextOf(ctx, pdf_dict_get(ctx, action, PDF_NAME(URI)));
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Launch))) {
        ld->kind = LinkKind::Launch;
        ReadLaunchFile(ctx, pdf_dict_get(ctx, action, PDF_NAME(F)), ld);
        ld->newWindow = pdf_to_int(ctx, pdf_dict_get(ctx, action, PDF_NAME(NewWindow)));
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Named))) {
        pdf_obj* name = pdf_dict_get(ctx, action, PDF_NAME(N));
        if (pdf_is_name(ctx, name)) {
            ld->kind = LinkKind::Named;
            ld->name = text::Dup(pdf_to_name(ctx, name));
        }
    } else if (pdf_name_eq(ctx, type, PDF_NAME(GoToR))) {
        ld->kind = LinkKind::GoToR;
        ParseDest(ctx, doc, pdf_dict_get(ctx, action, PDF_NAME(D)), pages, ld);
        ld->fileSpec = FileSpecText(ctx, pdf_dict_get(ctx, action, PDF_NAME(F)));
        ld->newWindow = pdf_to_int(ctx, pdf_dict_get(ctx, action, PDF_NAME(NewWindow)));
    } else if (pdf_name_eq(ctx, type, PDF_NAME(JavaScript))) {
        char* js = pdf_load_stream_or_string_as_utf8(ctx, pdf_dict_get(ctx, action, PDF_NAME(JS)));
        ld->uri = UriOfScript(js);
        fz_free(ctx, js);
        if (ld->uri) {
            ld->kind = LinkKind::URI;
        }
    }
}

void parse_link_action(fz_context* ctx, pdf_document* doc, pdf_obj* action, const LinkPageList& pages, LinkDest* ld) {
    InitLinkDest(ld);
    if (!pdf_is_dict(ctx, action)) {
        return;
    }
    fz_try(ctx) {
        ParseActionRaising(ctx, doc, action, pages, ld);
    }
    fz_catch(ctx) {
        FreeLinkDest(ld);
    }
}

// A rich-media annotation's first asset: the file it plays, opened as an
// embedded file in a new window.
static void ParseRichMedia(fz_context* ctx, pdf_obj* annot, LinkDest* ld) {
    pdf_obj* content = pdf_dict_gets(ctx, annot, "RichMediaContent");
    pdf_obj* config = pdf_array_get(ctx, pdf_dict_gets(ctx, content, "Configurations"), 0);
    pdf_obj* instance = pdf_array_get(ctx, pdf_dict_gets(ctx, config, "Instances"), 0);
    pdf_obj* asset = pdf_dict_gets(ctx, instance, "Asset");
    if (!asset) {
        return;
    }
    ld->kind = LinkKind::Launch;
    ld->newWindow = 1;
    ReadLaunchFile(ctx, asset, ld);
}

PageLink* load_link_annot(fz_context* ctx,
                          pdf_document* doc,
                          pdf_obj* annot,
                          fz_matrix pageCtm,
                          const LinkPageList& pages) {
    if (!pdf_is_dict(ctx, annot)) {
        return nullptr;
    }
    PageLink* link = (PageLink*)calloc(1, sizeof(PageLink));
    if (!link) {
        return nullptr;
    }
    InitLinkDest(&link->dest);
    fz_try(ctx) {
        pdf_obj* rect = pdf_dict_get(ctx, annot, PDF_NAME(Rect));
        link->rect = pdf_is_array(ctx, rect) ? pdf_to_rect(ctx, rect) : fz_make_rect(0, 0, 0, 0);
        link->rect = fz_transform_rect(link->rect, pageCtm);

        pdf_obj* dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
        if (dest) {
            link->dest.kind = LinkKind::GoTo;
            ParseDest(ctx, doc, dest, pages, &link->dest);
        } else {
            pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
            if (!action) {
                pdf_obj* aa = pdf_dict_get(ctx, annot, PDF_NAME(AA));
                action = pdf_dict_get(ctx, aa, PDF_NAME(U));
                if (!action) {
                    action = pdf_dict_get(ctx, aa, PDF_NAME(D));
                }
            }
            if (action) {
                parse_link_action(ctx, doc, action, pages, &link->dest);
            } else {
                ParseRichMedia(ctx, annot, &link->dest);
            }
        }
    }
    fz_catch(ctx) {
        FreeLinkDest(&link->dest);
    }
    if (link->dest.kind == LinkKind::None) {
        FreeLinkDest(&link->dest);
        free(link);
        return nullptr;
    }
    return link;
}

PageLink* ReverseAndNormalizeLinks(PageLink* links) {
    PageLink* reversed = nullptr;
    while (links) {
        PageLink* next = links->next;
        fz_rect& r = links->rect;
        if (r.x0 > r.x1) {
            std::swap(r.x0, r.x1);
        }
        if (r.y0 > r.y1) {
            std::swap(r.y0, r.y1);
        }
        links->next = reversed;
        reversed = links;
        links = next;
    }
    return reversed;
}

PageLink* LoadPageLinks(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const LinkPageList& pages) {
    // Collected last first, then turned around into the Annots array's order.
    PageLink* first = nullptr;
    fz_var(first);
    fz_try(ctx) {
        fz_matrix ctm = PageTransformOfObject(ctx, pageObj);
        pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
        int n = pdf_array_len(ctx, annots);
        for (int i = 0; i < n; i++) {
            PageLink* link = load_link_annot(ctx, doc, pdf_array_get(ctx, annots, i), ctm, pages);
            if (link) {
                link->next = first;
                first = link;
            }
        }
    }
    fz_catch(ctx) {
        // The links read before the error stay.
    }
    return ReverseAndNormalizeLinks(first);
}

void FreePageLinks(PageLink* list) {
    while (list) {
        PageLink* next = list->next;
        FreeLinkDest(&list->dest);
        free(list);
        list = next;
    }
}

fz_matrix PageTransformOfObject(fz_context* ctx, pdf_obj* pageObj) {
    fz_matrix ctm = fz_identity;
    fz_try(ctx) {
        if (pdf_is_dict(ctx, pdf_resolve_indirect(ctx, pageObj))) {
            ctm = EnginePageCtm(ctx, pageObj, nullptr);
        }
    }
    fz_catch(ctx) {
        ctm = fz_identity;
    }
    return ctm;
}

// What a PdfLink answers: everything is read from its LinkDest record;
// a link without one answers as "nothing to follow".

DestinationKind PdfLink::GetDestinationKind() {
    if (!link) {
        return DestinationKind::None;
    }
    switch (link->kind) {
        case LinkKind::GoTo:
            return DestinationKind::ScrollTo;
        case LinkKind::URI:
            return DestinationKind::LaunchURL;
        case LinkKind::Launch:
            if (link->embeddedNum != 0) {
                return DestinationKind::LaunchEmbedded;
            }
            return link->isUri ? DestinationKind::LaunchURL : DestinationKind::LaunchFile;
        case LinkKind::Named:
            return DestinationKindFromNamedAction(link->name);
        case LinkKind::GoToR:
            return DestinationKind::LaunchFile;
        default:
            return DestinationKind::None;
    }
}

int PdfLink::GetTargetPage() {
    if (!link) {
        return 0;
    }
    if (link->kind == LinkKind::GoTo || (link->kind == LinkKind::GoToR && !link->remoteName)) {
        return link->page + 1;
    }
    return 0;
}

// A coordinate the destination leaves open is mapped as 0; the flags say
// which of the mapped values count.
static fz_point MappablePoint(fz_point p) {
    if (p.x == (float)kUnsetCoord) {
        p.x = 0;
    }
    if (p.y == (float)kUnsetCoord) {
        p.y = 0;
    }
    return p;
}

DoubleRect PdfLink::GetTargetRect() {
    DoubleRect res(kUnsetCoord, kUnsetCoord, kUnsetCoord, kUnsetCoord);
    if (!link || !engine || (link->kind != LinkKind::GoTo && link->kind != LinkKind::GoToR)) {
        return res;
    }
    if (link->page < 0 || link->page >= engine->GetPageCount()) {
        return res;
    }
    pdf_obj* pageObj = engine->GetPageObject(link->page + 1);
    fz_context* ctx = engine->Ctx();
    if (!pageObj || !ctx) {
        return res;
    }
    fz_matrix ctm;
    {
        std::lock_guard<ContextLock> guard(engine->contextLock);
        ctm = PageTransformOfObject(ctx, pageObj);
    }
    fz_point lt = fz_transform_point(MappablePoint(link->lt), ctm);
    fz_point rb = fz_transform_point(MappablePoint(link->rb), ctm);
    int flags = link->flags;
    if (flags & kLinkRightIsZoom) {
        if (flags & kLinkLeftValid) {
            res.x = lt.x;
        }
        if (flags & kLinkTopValid) {
            res.y = lt.y;
        }
        res.dx = 0;
        res.dy = 0;
    } else if ((flags & (kLinkFitH | kLinkFitV)) == (kLinkFitH | kLinkFitV) &&
               (flags & (kLinkLeftValid | kLinkTopValid | kLinkRightValid | kLinkBottomValid))) {
        res = DoubleRect::FromXY(lt.x, lt.y, rb.x, rb.y);
        if (res.IsEmpty()) {
            res.dx = 0.1;
            res.dy = 0.1;
        }
    } else if ((flags & (kLinkFitH | kLinkFitV)) == kLinkFitH && (flags & kLinkTopValid)) {
        res.y = lt.y;
    }
    return res;
}

// Relative when, of "#", "/", ":" and "?", the first one in it is not ":"
// (a scheme ends at the first colon before any of the others).
static bool IsRelativeUri(const wchar_t* uri) {
    const wchar_t* p = wcspbrk(uri, L"#/:?");
    return !p || *p != L':';
}

// The document's base address (Root/URI/Base), or null.
static wchar_t* DocumentBaseUri(PdfEngineImpl* engine) {
    fz_context* ctx = engine->Ctx();
    if (!ctx || !engine->doc) {
        return nullptr;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    wchar_t* base = nullptr;
    fz_var(base);
    fz_try(ctx) {
        pdf_obj* obj = pdf_dict_getp(ctx, pdf_trailer(ctx, engine->doc), "Root/URI/Base");
        if (obj) {
            base = PdfStringToWide(ctx, obj);
        }
    }
    fz_catch(ctx) {
        free(base);
        base = nullptr;
    }
    return base;
}

static wchar_t* ReplaceOwned(wchar_t* old, wchar_t* repl) {
    if (!repl) {
        return old;
    }
    free(old);
    return repl;
}

wchar_t* PdfLink::GetValueText() {
    if (!link) {
        return nullptr;
    }
    if (link->kind == LinkKind::URI) {
        wchar_t* res = text::Utf8ToWide(link->uri ? link->uri : "");
        if (!res) {
            return nullptr;
        }
        if (IsRelativeUri(res) && engine) {
            wchar_t* base = DocumentBaseUri(engine);
            if (base && *base) {
                res = ReplaceOwned(res, text::FormatW(L"%s%s", base, res));
            }
            free(base);
        }
        if (link->isMap) {
            int x = 0, y = 0;
            if (rect.Contains(pt)) {
                x = (int)(pt.x - rect.x + 0.5);
                y = (int)(pt.y - rect.y + 0.5);
            }
            res = ReplaceOwned(res, text::FormatW(L"%s?%d,%d", res, x, y));
        }
        return res;
    }
    if (link->kind == LinkKind::Launch) {
        if (!link->fileSpec) {
            return nullptr;
        }
        wchar_t* res = text::Utf8ToWide(link->fileSpec);
        // An embedded PDF opens through the "file:num:gen" notation of the
        // document it is stored in; a document opened from memory has no
        // such path and keeps the plain name.
        const wchar_t* path = engine ? engine->GetFilePath() : nullptr;
        if (res && !gRunsAsPlugin && link->embeddedNum != 0 && path && text::EndsWithIW(res, L".pdf")) {
            res = ReplaceOwned(res, text::FormatW(L"%s:%d:%d", path, link->embeddedNum, link->embeddedGen));
        }
        return res;
    }
    if (link->kind == LinkKind::GoToR) {
        return link->fileSpec ? text::Utf8ToWide(link->fileSpec) : nullptr;
    }
    return nullptr;
}

wchar_t* PdfLink::GetTargetName() {
    if (!link || link->kind != LinkKind::GoToR || !link->remoteName) {
        return nullptr;
    }
    return text::Utf8ToWide(link->remoteName);
}

bool PdfLink::ExportEmbeddedFile(LinkSaverUI& saver) {
    if (!link || !engine || link->kind != LinkKind::Launch || link->embeddedNum <= 0) {
        return false;
    }
    fz_context* ctx = engine->Ctx();
    if (!ctx || !engine->doc) {
        return false;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    pdf_document* doc = engine->doc;
    int num = link->embeddedNum;
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) {
        if (num >= pdf_xref_len(ctx, doc)) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "no object %d", num);
        }
        buf = pdf_load_stream_number(ctx, doc, num);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        return false;
    }
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    bool ok = false;
    try {
        ok = saver.SaveAttachment(data, len);
    } catch (...) {
        fz_drop_buffer(ctx, buf);
        throw;
    }
    fz_drop_buffer(ctx, buf);
    return ok;
}
