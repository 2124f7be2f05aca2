// Opening a PDF: the file, a PDF stored inside it, the password dialog and
// the remembered key, the load steps, the document properties, Duplicate.

#include "engines/PdfEngine.h"
#include "mupdf-fence.h"
#include "seal/pdf-revisions.h"
#include "seal/pdf-sigfields.h"
#include "seal/pdf-verify.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"
#include "engines/EngineUtil.h"
#include "engines/PdfLinks.h"
#include "engines/PdfPagePrep.h"
#include "engines/PdfPageRun.h"

#include "win/codepage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <vector>

// ---- reads that stop ----

namespace {

thread_local fz_cookie* tReadCookie = nullptr;

// Small enough that the longest single read MuPDF makes between two looks
// at the abort flag (a filter unpacking this much) ends within moments.
constexpr size_t kStoppableBlock = 4096;

// The blocks are the inner stream's own buffered bytes, taken in place.
struct StoppableFile {
    fz_stream* inner;
    unsigned char* block;  // where the current block starts
};

int StoppableNext(fz_context* ctx, fz_stream* stm, size_t) {
    fz_cookie* cookie = tReadCookie;
    if (cookie && std::atomic_ref<int>(cookie->abort).load(std::memory_order_relaxed)) {
        fz_throw(ctx, FZ_ERROR_TRYLATER, "reading stopped");
    }
    auto* s = (StoppableFile*)stm->state;
    fz_seek(ctx, s->inner, stm->pos, SEEK_SET);
    size_t n = fz_available(ctx, s->inner, kStoppableBlock);
    if (n > kStoppableBlock) {
        n = kStoppableBlock;
    }
    s->block = s->inner->rp;
    s->inner->rp += n;
    stm->rp = s->block;
    stm->wp = s->block + n;
    if (n == 0) {
        return EOF;
    }
    stm->pos += (int64_t)n;
    return *stm->rp++;
}

void StoppableSeek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    auto* s = (StoppableFile*)stm->state;
    if (whence == SEEK_END) {
        // The inner stream moves: the block it lent may be gone.
        fz_seek(ctx, s->inner, offset, SEEK_END);
        stm->pos = fz_tell(ctx, s->inner);
        stm->rp = stm->wp = s->block = nullptr;
        return;
    }
    // Within the current block: no new read.
    if (s->block) {
        int64_t blockPos = stm->pos - (stm->wp - s->block);
        if (offset >= blockPos && offset <= stm->pos) {
            stm->rp = s->block + (offset - blockPos);
            return;
        }
    }
    stm->pos = offset < 0 ? 0 : offset;
    stm->rp = stm->wp = s->block;
}

void StoppableDrop(fz_context* ctx, void* state) {
    auto* s = (StoppableFile*)state;
    fz_drop_stream(ctx, s->inner);
    fz_free(ctx, s);
}

}  // namespace

fz_stream* OpenStoppableFile(fz_context* ctx, fz_stream* inner) {
    StoppableFile* s = nullptr;
    fz_var(s);
    fz_try(ctx) {
        s = fz_malloc_struct(ctx, StoppableFile);
    }
    fz_catch(ctx) {
        fz_drop_stream(ctx, inner);
        fz_rethrow(ctx);
    }
    s->inner = inner;
    // fz_new_stream drops the state itself when it fails.
    fz_stream* stm = fz_new_stream(ctx, s, StoppableNext, StoppableDrop);
    stm->seek = StoppableSeek;
    return stm;
}

fz_cookie* StopReadsWith(fz_cookie* cookie) {
    fz_cookie* before = tReadCookie;
    tReadCookie = cookie;
    return before;
}

// MuPDF's resource store of one engine.
static constexpr size_t kStoreLimit = 256 << 20;

PdfEngineImpl::PdfEngineImpl() : contexts(&fzLock, kStoreLimit) {
    if (fz_context* ctx = Ctx()) {
        verticalGlyphs = pdf_new_vertical_glyph_cache(ctx);
    }
    contextLock.SetContentionHook(YieldDrawings, this);
    pageLock.SetContentionHook(YieldDrawings, this);
}

void PdfEngineImpl::BeginDrawing(FitzAbortCookie* cookie) {
    if (cookie && cookie->yields) {
        std::lock_guard<std::mutex> guard(drawingsLock);
        drawings.emplace_back(std::this_thread::get_id(), cookie);
    }
}

void PdfEngineImpl::EndDrawing(FitzAbortCookie* cookie) {
    if (!cookie || !cookie->yields) {
        return;
    }
    std::lock_guard<std::mutex> guard(drawingsLock);
    for (size_t i = drawings.size(); i > 0; i--) {
        if (drawings[i - 1].second == cookie && drawings[i - 1].first == std::this_thread::get_id()) {
            drawings.erase(drawings.begin() + (i - 1));
            break;
        }
    }
}

namespace {
// Set while the thread does background work for a search: it waits for the
// document like anyone else but makes nobody give way, unless the work is
// being stopped (the stop then has to get through).
thread_local AbortSwitch* tBackgroundStop = nullptr;
}  // namespace

AbortSwitch* WorkInBackground(AbortSwitch* stop) {
    AbortSwitch* before = tBackgroundStop;
    tBackgroundStop = stop;
    return before;
}

void PdfEngineImpl::YieldDrawings(void* user) {
    auto* engine = static_cast<PdfEngineImpl*>(user);
    if (tBackgroundStop && !tBackgroundStop->Stopped()) {
        return;
    }
    std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(engine->drawingsLock);
    // A drawing that waits for another (two render threads) goes on.
    for (const auto& d : engine->drawings) {
        if (d.first == self) {
            return;
        }
    }
    for (const auto& d : engine->drawings) {
        d.second->RequestAbort();
    }
}

PdfEngineImpl::~PdfEngineImpl() {
    std::lock_guard<ContextLock> pageGuard(pageLock);
    std::lock_guard<ContextLock> ctxGuard(contextLock);
    fz_context* ctx = Ctx();

    if (ctx) {
        for (size_t i = 0; i < runCache.Len(); i++) {
            PageListRecord* run = runCache.At(i);
            fz_drop_display_list(ctx, run->list);
            delete run;
        }
        runCache.Reset();
        if (pages) {
            for (int i = 0; i < pageCount; i++) {
                fz_drop_page(ctx, (fz_page*)pages[i]);
            }
        }
        DropPageTreeWalk(ctx, pageWalk);
        pageWalk = nullptr;
        DropPageTreeIndex(ctx, pageTreeIndex);
        pageTreeIndex = nullptr;
        if (pageObjs) {
            for (int i = 0; i < pageCount; i++) {
                pdf_drop_obj(ctx, pageObjs[i]);
            }
        }
        pdf_drop_obj(ctx, info);
        for (pdf_obj* obj : heldObjects) {
            pdf_drop_obj(ctx, obj);
        }
        heldObjects.clear();
        pdf_drop_vertical_glyph_cache(ctx, verticalGlyphs);
        DropPagePrep(ctx, pagePrep);
        pagePrep = nullptr;
    }
    free(pages);
    free(pageObjs);
    delete pageIndex;
    free(elementsLoaded);
    FreeAttachments(attachments);
    if (pageComments) {
        for (int i = 0; i < pageCount; i++) {
            free(pageComments[i]);
        }
    }
    free(pageComments);
    if (imageRects) {
        for (int i = 0; i < pageCount; i++) {
            free(imageRects[i]);
        }
    }
    free(imageRects);
    if (pageLinks) {
        for (int i = 0; i < pageCount; i++) {
            FreePageLinks(pageLinks[i]);
        }
    }
    free(pageLinks);
    free(pageLinksLoaded);
    // The widgets of the pages' signature fields are the engine's; the
    // signature code's lists and records only borrow them.
    if (pageSignatures) {
        for (int i = 0; i < pageCount; i++) {
            if (pageSignatures[i]) {
                for (int k = 0; pageSignatures[i][k]; k++) {
                    delete pageSignatures[i][k];
                }
                free(pageSignatures[i]);
            }
        }
    }
    free(pageSignatures);
    for (PdfSignature* s : listedSignatures) {
        if (ctx) {
            pdf_drop_obj(ctx, s->field);
        }
        delete s;
    }
    listedSignatures.Reset();
    if (signatureForm) {
        if (ctx) {
            pdf_drop_signature_form(ctx, signatureForm);
        }
        delete signatureForm;
        signatureForm = nullptr;
    }
    DropVerificationCache();
    DropOwnOutline();
    if (ctx) {
        pdf_drop_revision_reader(ctx, sectionsReader);
        if (pageMapKept) {
            pdf_drop_page_tree(ctx, doc);
        }
        pdf_drop_document(ctx, doc);
    }
    sectionsReader = nullptr;
    doc = nullptr;
    free(mediaboxes);
    free(mediaboxReady);
    delete pageLabels;
    free(fileName);
    free(decryptionKey);
}

int PdfEngineImpl::GetPageCount() const {
    return doc ? pageCount : 0;
}

// Where the ":num:gen" pairs start, or null. The pairs are the trailing run
// of digits and colons (each colon followed by a digit), and they start at
// the leftmost colon that begins an even number of colon groups, so
// "a.pdf:12" has none and "a.pdf:5:12:0" names object 12 of "a.pdf:5".
static const wchar_t* FindEmbeddedSuffix(const wchar_t* path) {
    size_t len = wcslen(path);
    size_t start = len;
    while (start > 1) {
        wchar_t c = path[start - 1];
        bool digit = c >= L'0' && c <= L'9';
        bool colon = c == L':' && start < len && path[start] >= L'0' && path[start] <= L'9';
        if (!digit && !colon) {
            break;
        }
        start--;
    }
    size_t colons = 0;
    for (size_t i = start; i < len; i++) {
        colons += path[i] == L':';
    }
    for (size_t i = start; i < len && colons >= 2; i++) {
        if (path[i] != L':') {
            continue;
        }
        if (colons % 2 == 0) {
            return path + i;
        }
        colons--;
    }
    return nullptr;
}

static bool IsRegularFile(const wchar_t* path) {
    char* utf8 = text::WideToUtf8(path);
    struct stat st;
    bool ok = utf8 && stat(utf8, &st) == 0 && S_ISREG(st.st_mode);
    free(utf8);
    return ok;
}

namespace {

// Adds the allocations refused during its scope to a counter: what the
// structure's reading lost to the memory bound decides whether the
// signature listing may be presented as complete.
struct RefusalWatch {
    RefusalWatch(const PdfEngineImpl* engine, uint64_t* total)
        : engine(engine), total(total), before(engine->AllocationsRefused()) {}
    RefusalWatch(const RefusalWatch&) = delete;
    RefusalWatch& operator=(const RefusalWatch&) = delete;
    ~RefusalWatch() { *total += engine->AllocationsRefused() - before; }
    const PdfEngineImpl* engine;
    uint64_t* total;
    uint64_t before;
};

}  // namespace

bool PdfEngineImpl::Load(const wchar_t* path, PasswordUI* pwdUI) {
    text::ReplaceWithCopyW(&fileName, path);
    fz_context* ctx = Ctx();
    if (!fileName || !ctx) {
        return false;
    }

    // A Linux file may really be called "report.pdf:5:0"; a name that exists
    // is opened as it is rather than as an object of another file.
    const wchar_t* suffix = IsRegularFile(fileName) ? nullptr : FindEmbeddedSuffix(fileName);
    fz_stream* stm;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        if (suffix) {
            wchar_t* outer = text::DupNW(fileName, suffix - fileName);
            stm = outer ? OpenFileStream(ctx, outer) : nullptr;
            free(outer);
        } else {
            stm = OpenFileStream(ctx, fileName);
        }
    }
    if (!LoadFromStream(stm, pwdUI)) {
        return false;
    }

    while (suffix && *suffix) {
        int num = 0, gen = 0;
        const wchar_t* next = text::ParseW(suffix, L":%d:%d", &num, &gen);
        if (!next) {
            return false;
        }
        suffix = next;
        std::lock_guard<ContextLock> guard(contextLock);
        if (num < 1 || num >= pdf_xref_len(ctx, doc)) {
            return false;
        }
        fz_stream* inner = nullptr;
        pdf_obj* obj = nullptr;
        fz_buffer* buf = nullptr;
        fz_var(inner);
        fz_var(obj);
        fz_var(buf);
        fz_try(ctx) {
            obj = pdf_load_object(ctx, doc, num);
            pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
            if (!entry || (!entry->stm_ofs && !entry->stm_buf)) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "object %d is not a stream", num);
            }
            buf = pdf_load_stream_number(ctx, doc, num);
            inner = fz_open_buffer(ctx, buf);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, obj);
        }
        fz_catch(ctx) {
            return false;
        }
        pdf_drop_revision_reader(ctx, sectionsReader);
        sectionsReader = nullptr;
        pdf_drop_document(ctx, doc);
        doc = nullptr;
        if (!LoadFromStream(inner, pwdUI)) {
            return false;
        }
    }
    return FinishLoading();
}

bool PdfEngineImpl::LoadFromStream(fz_stream* stream, PasswordUI* pwdUI) {
    fz_context* ctx = Ctx();
    if (!stream || !ctx) {
        return false;
    }
    RefusalWatch watch(this, &structureRefusals);
    std::lock_guard<ContextLock> guard(contextLock);
    pdf_document* opened = nullptr;
    pdf_revision_reader* reader = nullptr;
    fz_var(opened);
    fz_var(reader);
    fz_var(stream);
    fz_try(ctx) {
        fz_stream* inner = stream;
        stream = nullptr;
        stream = OpenStoppableFile(ctx, inner);
        opened = pdf_open_document_by_sections(ctx, stream, &reader);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        return false;
    }
    doc = opened;
    sectionsReader = reader;
    // A repair must not hide what incremental updates (signatures) wrote.
    // A document made from its sections was read whole, without a repair,
    // and holds them merged into one.
    fz_try(ctx) {
        if (!sectionsReader) {
            pdf_prefer_later_objects_after_repair(ctx, doc);
        }
    }
    fz_catch(ctx) {
        EngineWarn(ctx, "Couldn't restore the updated objects of a repaired document");
    }

    int needsPassword = 0;
    fz_var(needsPassword);
    fz_try(ctx) {
        needsPassword = doc->crypt && !pdf_authenticate_password(ctx, doc, "");
    }
    fz_catch(ctx) {
        needsPassword = 1;
    }
    isProtected = needsPassword != 0;
    if (!isProtected) {
        return true;
    }
    if (!pwdUI) {
        return false;
    }
    return RunPasswordLoop(doc->file, pwdUI);
}

// One try of a password form; a form that could not be made fails.
static bool TryPassword(fz_context* ctx, pdf_document* doc, const char* pwd) {
    if (!pwd) {
        return false;
    }
    int ok = 0;
    fz_var(ok);
    fz_try(ctx) {
        ok = pdf_authenticate_password(ctx, doc, pwd);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok != 0;
}

// Asks until a password opens the document or the dialog gives up. The
// security handler's key buffer is overwritten by every failed try, so a key
// the dialog supplies is written there only after the last try.
bool PdfEngineImpl::RunPasswordLoop(fz_stream* stream, PasswordUI* pwdUI) {
    fz_context* ctx = Ctx();
    unsigned char digestAndKey[48] = {};
    ComputeStreamFingerprint(ctx, stream, digestAndKey);
    unsigned char* cryptKey = doc->crypt ? pdf_crypt_key(ctx, doc->crypt) : nullptr;
    unsigned char keyOut[32] = {};
    bool saveKey = false;
    bool ok = false;

    for (;;) {
        wchar_t* pwd = pwdUI->AskPassword(fileName, digestAndKey, cryptKey ? keyOut : nullptr, &saveKey);
        if (!pwd) {
            ok = saveKey;
            if (ok && cryptKey) {
                memcpy(cryptKey, keyOut, 32);
            }
            break;
        }
        char* utf8 = text::WideToUtf8(pwd);
        ok = TryPassword(ctx, doc, utf8);
        free(utf8);
        wchar_t* nfkc = nullptr;
        if (!ok) {
            nfkc = NormalizeToNFKC(pwd);
            utf8 = text::WideToUtf8(nfkc);
            ok = TryPassword(ctx, doc, utf8);
            free(utf8);
        }
        // Passwords set on systems with another ANSI code page arrive as
        // the bytes of that code page read as Windows-1252.
        if (!ok && nfkc && GetACP() != 1252) {
            char* ansi = text::WideToCodePage(nfkc, CP_ACP);
            utf8 = text::CodePageToUtf8(ansi, 1252);
            ok = TryPassword(ctx, doc, utf8);
            free(utf8);
            free(ansi);
        }
        free(nfkc);
        free(pwd);
        if (ok) {
            break;
        }
    }

    if (ok && saveKey && cryptKey) {
        memcpy(digestAndKey + 16, cryptKey, 32);
        char* hex = text::MemToHex(digestAndKey, sizeof(digestAndKey));
        free(decryptionKey);
        decryptionKey = hex;
    }
    return ok;
}

// The objects the file defines. Not the length of the cross-reference
// table: one object numbered in the millions makes that table as long.
// Raises.
static int CountObjectsInUse(fz_context* ctx, pdf_document* doc) {
    int len = pdf_xref_len(ctx, doc);
    int used = 0;
    if (doc->xref_base != 0 || (doc->local_xref && doc->local_xref_nesting > 0)) {
        for (int i = 1; i < len; i++) {
            pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, i);
            if (e && (e->type == 'n' || e->type == 'o')) {
                used++;
            }
        }
        return used;
    }
    // Every number's entry as MuPDF's lookup finds it, the sections gone
    // through once rather than once per number.
    unsigned char* seen = (unsigned char*)fz_calloc(ctx, (size_t)(len > 0 ? len : 1), 1);
    vpdf_each_found_entry(
        doc, len, [&](int i) { return seen[i] != 0; },
        [&](int i, pdf_xref_entry* e) {
            seen[i] = 1;
            if (i >= 1 && (e->type == 'n' || e->type == 'o')) {
                used++;
            }
        });
    fz_free(ctx, seen);
    return used;
}

bool PdfEngineImpl::FinishLoading() {
    fz_context* ctx = Ctx();
    const uint64_t refusedBefore = AllocationsRefused();
    if (!ctx || !doc) {
        return false;
    }
    int count = 0;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        // The count is the root's claim. Every page dictionary a producer
        // writes is an object of its own, so a claim beyond the number of
        // objects the file defines is false, and believing it would allocate (and walk) per
        // page arrays of billions of entries.
        fz_try(ctx) {
            count = pdf_count_pages(ctx, doc);
            int objects = CountObjectsInUse(ctx, doc);
            if (count > objects) {
                count = objects;
            }
        }
        fz_catch(ctx) {
            return false;
        }
        if (count <= 0) {
            EngineWarn(ctx, "document has no pages");
            return false;
        }
    }

    pages = (pdf_page**)calloc(count, sizeof(*pages));
    pageObjs = (pdf_obj**)calloc(count, sizeof(*pageObjs));
    elementsLoaded = (unsigned char*)calloc(count, sizeof(*elementsLoaded));
    mediaboxes = (DoubleRect*)calloc(count, sizeof(*mediaboxes));
    mediaboxReady = (unsigned char*)calloc(count, sizeof(*mediaboxReady));
    pageComments = (pdf_annot***)calloc(count, sizeof(*pageComments));
    imageRects = (fz_rect**)calloc(count, sizeof(*imageRects));
    pageSignatures = (PdfSignature***)calloc(count, sizeof(*pageSignatures));
    pageLinks = (PageLink**)calloc(count, sizeof(*pageLinks));
    pageLinksLoaded = (unsigned char*)calloc(count, sizeof(*pageLinksLoaded));
    if (!pages || !pageObjs || !elementsLoaded || !mediaboxes || !mediaboxReady || !pageComments || !imageRects ||
        !pageSignatures || !pageLinks || !pageLinksLoaded) {
        return false;
    }
    pageCount = count;

    // pageLock before contextLock, as everywhere else.
    std::lock_guard<ContextLock> pageGuard(pageLock);
    std::lock_guard<ContextLock> ctxGuard(contextLock);

    // A long document's pages, embedded files and signature fields are
    // read after its first page is on screen (see LoadStructure): finding
    // every page dictionary means reading most of the file's objects.
    pageWalk = NewPageTreeWalk();
    if (!pageWalk) {
        return false;
    }
    bool deferred = pageCount > kEagerStructurePages;
    fz_try(ctx) {
        LoadPageTree(ctx, doc, pageWalk, pageObjs, pageCount, deferred ? 1 : INT_MAX);
    }
    fz_catch(ctx) {
        EngineWarn(ctx, "Couldn't load all page objects");
    }
    if (PageTreeWalkDone(pageWalk)) {
        DropPageTreeWalk(ctx, pageWalk);
        pageWalk = nullptr;
    }

    // Only whether there is an outline: the items are read on demand, by a
    // walk with a depth limit (MuPDF's own loader recurses once per level
    // of the file's nesting).
    fz_try(ctx) {
        hasOutlineItems = pdf_is_dict(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First"));
    }
    fz_catch(ctx) {
        EngineWarn(ctx, "Couldn't load outline");
    }

    fz_try(ctx) {
        BuildInfo(ctx);
    }
    fz_catch(ctx) {
        EngineWarn(ctx, "Couldn't load document properties");
        pdf_drop_obj(ctx, info);
        info = nullptr;
    }

    // Ranges are collected under MuPDF's error handling; the labels are
    // built from them afterwards, as plain C++.
    GrowArray<PageLabelRange> ranges;
    bool haveRanges = false;
    fz_var(haveRanges);
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/PageLabels");
        if (root) {
            CollectPageLabelRanges(ctx, doc, root, ranges);
            haveRanges = true;
        }
    }
    fz_catch(ctx) {
        EngineWarn(ctx, "Couldn't load page labels");
    }
    if (haveRanges) {
        try {
            pageLabels = BuildPageLabels(ranges, pageCount);
        } catch (...) {
            EngineWarn(ctx, "Couldn't load page labels");
        }
    }
    FreePageLabelRanges(ranges);

    structureRefusals += AllocationsRefused() - refusedBefore;
    structurePending = true;
    if (!deferred) {
        LoadStructure();
    }
    // Nothing has drawn a page yet: a repair so far came with opening.
    repairedWhenOpened = pdf_was_repaired(ctx, doc) != 0;
    return true;
}

bool PdfEngineImpl::StructurePending() {
    return structurePending.load();
}

// Both locks, taken together: the accessors that call this may already hold
// contextLock, and others take pageLock first.
void PdfEngineImpl::LoadStructure() {
    if (!structurePending.load()) {
        return;
    }
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return;
    }
    std::scoped_lock guard(pageLock, contextLock);
    if (!structurePending.load() || structureLoading) {
        return;
    }
    structureLoading = true;
    // A long document's structure is read after its first page is drawn;
    // a repair made while reading it belongs to opening the file, as every
    // reader of the file meets it, but one a drawing made before does not.
    bool repairedBefore = pdf_was_repaired(ctx, doc) != 0;
    {
        RefusalWatch watch(this, &structureRefusals);
        // Nothing read before is held here: what the walk and the pass
        // over the pages parsed may be let go of as they go, unless a
        // caller further out holds the lock.
        bool trim = contextLock.HeldOutermost();
        fz_var(trim);
        WalkAllPages(trim);
        // One reading of every annotation serves both lists.
        PageWidgetEntries widgets;
        fz_try(ctx) {
            attachments = LoadAttachments(ctx, doc, pageObjs, pageCount, &widgets, trim);
        }
        fz_catch(ctx) {
            EngineWarn(ctx, "Couldn't load attachments");
        }
        CollectSignatureFields(&widgets, trim);
    }
    // A refused allocation anywhere in reading the structure may have cost
    // a page, an annotation array or a form field, and with it a signature.
    signatureListingIncomplete = structureRefusals > 0;
    if (!repairedBefore && pdf_was_repaired(ctx, doc)) {
        repairedWhenOpened = true;
    }
    structureLoading = false;
    structurePending = false;
}

// Below this many pages a page's lookup costs too little to matter.
constexpr int kFlatPageMapMin = 256;

// MuPDF finds a page by its number through the tree's counts, from the
// root: in a flat tree (every page a kid of the root, as generators write
// long documents) that reads every kid before the page, so reading all of
// 20,000 pages reads 200 million kids. Where the tree is flat, the root's
// count is its number of kids, and every kid is a page dictionary of its
// own (an object of its own number, /Type /Page, no kids), MuPDF's map of
// the tree gives the very same page for every number and the same number
// for every page, so MuPDF is asked to keep one. Any other tree is looked
// up as before. Raises like MuPDF before it reads the kids; false after.
//
// The map is the one MuPDF's own loader makes (each page's object number by
// index, and the pairs of object and index sorted by object), filled here
// from the kids as read: MuPDF's loader parses every page dictionary at
// once and so holds all of them until they are let go of, where this reads
// them TrimInterval at a time, letting go of each batch (trim, when the
// caller allows it) before the next.
static bool KeepFlatPageMap(fz_context* ctx, pdf_document* doc, bool trim) {
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    pdf_obj* kids = pdf_dict_get(ctx, root, PDF_NAME(Kids));
    int count = pdf_count_pages(ctx, doc);
    if (count < kFlatPageMapMin || !pdf_is_array(ctx, kids) || pdf_array_len(ctx, kids) != count ||
        doc->page_map_nesting != 0 || doc->fwd_page_map || doc->rev_page_map) {
        return false;
    }
    // The containers are made before the try blocks, and nothing below
    // raises past them.
    std::vector<int> nums;
    std::vector<pdf_rev_page_map> byObject;
    try {
        nums.reserve((size_t)count);
        byObject.resize((size_t)count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Held while batches of the pages it lists are let go of.
    kids = pdf_keep_obj(ctx, kids);
    bool flat = true;
    const int trimEvery = TrimInterval(ctx, doc);
    fz_var(flat);
    fz_try(ctx) {
        for (int i = 0; i < count && flat; i++) {
            pdf_obj* kid = pdf_array_get(ctx, kids, i);
            if (!pdf_is_indirect(ctx, kid) || !pdf_is_dict(ctx, kid) ||
                !pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Page)) ||
                pdf_dict_get(ctx, kid, PDF_NAME(Kids))) {
                flat = false;
                break;
            }
            nums.push_back(pdf_to_num(ctx, kid));
            if (trim && i % trimEvery == trimEvery - 1) {
                TrimParsedObjects(ctx, doc);
            }
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, kids);
    }
    fz_catch(ctx) {
        flat = false;
    }
    if (!flat) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        byObject[i].page = i;
        byObject[i].object = nums[i];
    }
    std::sort(byObject.begin(), byObject.end(),
              [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) { return a.object < b.object; });
    for (int i = 1; i < count; i++) {
        if (byObject[i].object == byObject[i - 1].object) {
            return false;
        }
    }
    pdf_rev_page_map* rev = nullptr;
    int* fwd = nullptr;
    fz_var(rev);
    fz_var(fwd);
    fz_try(ctx) {
        rev = (pdf_rev_page_map*)fz_malloc(ctx, sizeof(pdf_rev_page_map) * (size_t)count);
        fwd = (int*)fz_malloc(ctx, sizeof(int) * (size_t)count);
    }
    fz_catch(ctx) {
        fz_free(ctx, rev);
        return false;
    }
    memcpy(rev, byObject.data(), sizeof(pdf_rev_page_map) * (size_t)count);
    memcpy(fwd, nums.data(), sizeof(int) * (size_t)count);
    // As MuPDF's loader leaves it: one holder of the map, which goes with
    // the document.
    fz_lock(ctx, FZ_LOCK_ALLOC);
    doc->page_map_nesting = 1;
    fz_unlock(ctx, FZ_LOCK_ALLOC);
    doc->map_page_count = count;
    doc->rev_page_map = rev;
    doc->fwd_page_map = fwd;
    return true;
}

void PdfEngineImpl::PreparePageLookup(int index) {
    if (pageMapChecked || index < kFlatPageMapMin) {
        return;
    }
    pageMapChecked = true;
    fz_context* ctx = Ctx();
    const bool trim = contextLock.HeldOutermost();
    fz_try(ctx) {
        pageMapKept = KeepFlatPageMap(ctx, doc, trim);
    }
    fz_catch(ctx) {
        pageMapKept = false;
    }
}

pdf_obj* PdfEngineImpl::HoldObject(pdf_obj* obj) {
    if (!obj) {
        return nullptr;
    }
    try {
        heldObjects.push_back(obj);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return pdf_keep_obj(Ctx(), obj);
}

void PdfEngineImpl::NotePagesRead(int count) {
    pagesSinceTrim += count;
    if (pagesSinceTrim < kTrimEveryPages || !contextLock.HeldOutermost()) {
        return;
    }
    // A trim looks at every entry of the table: in a long document it
    // waits for proportionally more pages, so that reading every page
    // costs a bounded number of looks per page.
    if (pagesSinceTrim < TrimInterval(Ctx(), doc)) {
        return;
    }
    pagesSinceTrim = 0;
    TrimParsedObjects(Ctx(), doc);
}

pdf_obj* PdfEngineImpl::PageObj(int pageNo) {
    if (!pageObjs || pageNo < 1 || pageNo > pageCount) {
        return nullptr;
    }
    // A page a few steps ahead of the walk is walked to: the counts would
    // read every kid of the nodes on the way, which for a flat tree of a
    // thousand pages is each page's object, where the walk reads a few.
    if (pageWalk && PagesWalked(pageWalk) + kPagesWalkedAhead < pageNo) {
        // Far ahead of the walk (a long document opened at its remembered
        // page, a jump to its end): found by the tree's counts, so that the
        // page need not wait for every page before it. The walk comes by
        // later and checks it.
        if (pageObjs[pageNo - 1]) {
            return pageObjs[pageNo - 1];
        }
        if (!pageTreeIndex) {
            pageTreeIndex = NewPageTreeIndex();
        }
        fz_context* ctx = Ctx();
        pdf_obj* found = nullptr;
        fz_var(found);
        fz_try(ctx) {
            found = FindPageByCount(ctx, doc, pageTreeIndex, pageCount, pageNo);
        }
        fz_catch(ctx) {
            found = nullptr;
        }
        if (found) {
            pageObjs[pageNo - 1] = found;
            return found;
        }
    }
    WalkTo(pageNo);
    return pageObjs[pageNo - 1];
}

void PdfEngineImpl::WalkTo(int pageNo, bool trim) {
    if (pageWalk && (PagesWalked(pageWalk) < pageNo || pageNo == pageCount)) {
        fz_context* ctx = Ctx();
        RefusalWatch watch(this, &structureRefusals);
        // With trim, a long walk goes in steps, letting go between them of
        // the page objects read (each slot keeps its reference, not the
        // page).
        fz_try(ctx) {
            // The last page's step walks to the tree's end, which also
            // finds pages beyond the count.
            const int upTo = pageNo < pageCount ? pageNo : INT_MAX;
            const int step = TrimInterval(ctx, doc);
            while (trim && !PageTreeWalkDone(pageWalk) && PagesWalked(pageWalk) + step < pageNo) {
                LoadPageTree(ctx, doc, pageWalk, pageObjs, pageCount, PagesWalked(pageWalk) + step);
                TrimParsedObjects(ctx, doc);
            }
            LoadPageTree(ctx, doc, pageWalk, pageObjs, pageCount, upTo);
        }
        fz_catch(ctx) {
            EngineWarn(ctx, "Couldn't load all page objects");
        }
        RetireReplacedPages();
        if (PageTreeWalkDone(pageWalk)) {
            // The walk has the last word: pages it did not reach (it stopped
            // at a loop or a broken node) are not pages of this document,
            // even where the counts led to them.
            for (int i = PagesWalked(pageWalk); i < pageCount; i++) {
                if (pageObjs[i]) {
                    RetirePageObj(pageTreeIndex, pageObjs[i]);
                    pageObjs[i] = nullptr;
                }
            }
            DropPageTreeWalk(ctx, pageWalk);
            pageWalk = nullptr;
        }
    }
}

// Where the walk found that a tree's counts lied, the walk's page stands;
// the one found by the counts is kept alive with the engine, as a caller
// may still hold it. (What was read of it stays: it is also the page MuPDF
// loads for that number, which goes by the counts too.)
void PdfEngineImpl::RetireReplacedPages() {
    for (pdf_obj* obj : TakeReplacedPages(pageWalk)) {
        if (pageTreeIndex) {
            RetirePageObj(pageTreeIndex, obj);
        } else {
            pdf_drop_obj(Ctx(), obj);
        }
    }
}

void PdfEngineImpl::WalkAllPages(bool trim) {
    if (pageWalk) {
        WalkTo(pageCount, trim);
    }
}

LinkPageList PdfEngineImpl::AllPages() {
    WalkAllPages();
    if (!pageIndex && !pageWalk) {
        // The walk has ended and pageObjs is final from here on.
        pageIndex = NewPageObjectIndex(Ctx(), pageObjs, pageCount);
    }
    return LinkPageList{pageObjs, pageCount, pageIndex};
}

// Copy of an Info value given by reference: the referenced string's bytes,
// or the empty string.
static pdf_obj* DirectInfoValue(fz_context* ctx, pdf_obj* val) {
    pdf_obj* target = pdf_resolve_indirect(ctx, val);
    if (pdf_is_string(ctx, target)) {
        return pdf_new_string(ctx, pdf_to_str_buf(ctx, target), pdf_to_str_len(ctx, target));
    }
    return pdf_new_string(ctx, "", 0);
}

void PdfEngineImpl::BuildInfo(fz_context* ctx) {
    pdf_obj* trailer = pdf_trailer(ctx, doc);
    pdf_obj* src = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
    if (src) {
        info = pdf_copy_dict(ctx, src);
        int n = pdf_dict_len(ctx, info);
        for (int i = 0; i < n; i++) {
            pdf_obj* val = pdf_dict_get_val(ctx, info, i);
            if (pdf_is_indirect(ctx, val)) {
                pdf_dict_put_drop(ctx, info, pdf_dict_get_key(ctx, info, i), DirectInfoValue(ctx, val));
            }
        }
    } else {
        info = pdf_new_dict(ctx, doc, 4);
    }
    if (IsLinearized()) {
        pdf_dict_put(ctx, info, PDF_NAME(Linearized), PDF_TRUE);
    }
    if (pdf_to_bool(ctx, pdf_dict_getp(ctx, trailer, "Root/MarkInfo/Marked"))) {
        pdf_dict_puts(ctx, info, "Marked", PDF_TRUE);
    }
    pdf_obj* intents = pdf_dict_getp(ctx, trailer, "Root/OutputIntents");
    if (pdf_is_array(ctx, intents)) {
        int n = pdf_array_len(ctx, intents);
        pdf_obj* names = pdf_dict_put_array(ctx, info, PDF_NAME(OutputIntents), n);
        for (int i = 0; i < n; i++) {
            pdf_obj* s = pdf_dict_get(ctx, pdf_array_get(ctx, intents, i), PDF_NAME(S));
            if (pdf_is_name(ctx, s) && !pdf_is_indirect(ctx, s) && text::StartsWith(pdf_to_name(ctx, s), "GTS_PDF")) {
                pdf_array_push(ctx, names, s);
            }
        }
    } else {
        pdf_dict_del(ctx, info, PDF_NAME(OutputIntents));
    }
}

// The first object of a linearized file is its linearization dictionary,
// whose numbers must describe this very file.
bool PdfEngineImpl::IsLinearized() {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return false;
    }
    std::lock_guard<ContextLock> guard(contextLock);
    bool res = false;
    pdf_lexbuf lb;
    pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, 0, SEEK_SET);
        if (pdf_lex(ctx, doc->file, &lb) == PDF_TOK_INT) {
            int64_t num = lb.i;
            if (num >= 0 && num < pdf_xref_len(ctx, doc)) {
                fz_try(ctx) {
                    pdf_drop_obj(ctx, pdf_load_object(ctx, doc, (int)num));
                }
                fz_catch(ctx) {}
                pdf_obj* dict = pdf_get_xref_entry(ctx, doc, (int)num)->obj;
                if (pdf_is_dict(ctx, dict)) {
                    fz_seek(ctx, doc->file, 0, SEEK_END);
                    int64_t fileLen = fz_tell(ctx, doc->file);
                    pdf_obj* first = PageObj(1);
                    pdf_obj* lin = pdf_dict_get(ctx, dict, PDF_NAME(Linearized));
                    pdf_obj* l = pdf_dict_get(ctx, dict, PDF_NAME(L));
                    pdf_obj* o = pdf_dict_get(ctx, dict, PDF_NAME(O));
                    pdf_obj* n = pdf_dict_get(ctx, dict, PDF_NAME(N));
                    res = pdf_is_number(ctx, lin) && pdf_to_real(ctx, lin) == 1.0f && pdf_is_int(ctx, l) &&
                          pdf_to_int64(ctx, l) == fileLen && pdf_is_int(ctx, o) && first &&
                          pdf_to_int(ctx, o) == pdf_to_num(ctx, first) && pdf_is_int(ctx, n) &&
                          pdf_to_int(ctx, n) == pageCount && pdf_is_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(H))) &&
                          pdf_is_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(E))) &&
                          pdf_is_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(T)));
                }
            }
        }
    }
    fz_always(ctx) {
        pdf_lexbuf_fin(ctx, &lb);
    }
    fz_catch(ctx) {
        res = false;
    }
    return res;
}

BaseEngine* PdfEngineImpl::Duplicate() {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return nullptr;
    }
    // Only the key is read under this engine's lock: the copy reads the file
    // on contexts of its own, and meanwhile this engine goes on serving
    // pages (several copies made at once, as the page text cache's helpers
    // do, load side by side).
    unsigned char key[32];
    bool encrypted;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        encrypted = doc->crypt != nullptr;
        if (encrypted) {
            memcpy(key, pdf_crypt_key(ctx, doc->crypt), sizeof(key));
        }
        if (!fileName) {
            // MuPDF 1.21 streams cannot be reopened, so a document that came
            // from a stream has no second engine.
            EngineWarn(ctx, "can't clone stream without reopening");
            return nullptr;
        }
    }
    PasswordCloner cloner(key);
    PdfEngineImpl* engine = new PdfEngineImpl();
    bool ok = engine->Load(fileName, encrypted ? &cloner : nullptr);
    if (!ok) {
        delete engine;
        return nullptr;
    }
    if (!decryptionKey && encrypted) {
        free(engine->decryptionKey);
        engine->decryptionKey = nullptr;
    }
    engine->SetUserAnnotations(&userAnnots);
    return engine;
}

bool PdfEngineImpl::RepairedSinceOpened() {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return false;
    }
    std::lock_guard<ContextLock> guard(contextLock);
    return !repairedWhenOpened && pdf_was_repaired(ctx, doc);
}

// Up to n bytes of the document's file from offset; 0 on an error.
static size_t ReadFileBlock(fz_context* ctx, pdf_document* doc, int64_t offset, unsigned char* buf, size_t n) {
    size_t got = 0;
    fz_var(got);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, offset, SEEK_SET);
        got = fz_read(ctx, doc->file, buf, n);
    }
    fz_catch(ctx) {
        got = 0;
    }
    return got;
}

// Whether two documents (on contexts of their own) read the same file
// bytes, compared block by block rather than copied whole. Both
// contextLocks held.
static bool SameFileBytes(fz_context* ctxA, pdf_document* a, fz_context* ctxB, pdf_document* b) {
    int64_t len = pdf_file_length(ctxA, a);
    if (len < 0 || len != pdf_file_length(ctxB, b)) {
        return false;
    }
    std::vector<unsigned char> bufA(1 << 16), bufB(1 << 16);
    for (int64_t done = 0; done < len;) {
        size_t want = (size_t)std::min<int64_t>(len - done, (int64_t)bufA.size());
        if (ReadFileBlock(ctxA, a, done, bufA.data(), want) != want ||
            ReadFileBlock(ctxB, b, done, bufB.data(), want) != want || memcmp(bufA.data(), bufB.data(), want) != 0) {
            return false;
        }
        done += (int64_t)want;
    }
    return true;
}

static constexpr size_t kMaxVerificationTwins = 4;

// Opened on first need: a repair that drawing made cannot be undone,
// but the file itself is still as it was. The twin reads it anew, by name
// and with the key of this engine (the way Duplicate does); it is used only
// when it reads the very bytes this engine opened. Nothing draws it, so its
// document stays as the file reads.
PdfEngineImpl* PdfEngineImpl::VerificationTwin() {
    if (isVerificationTwin || verificationTwinFailed) {
        return nullptr;
    }
    if (!verificationTwins.empty() && !verificationTwins.back()->RepairedSinceOpened()) {
        return verificationTwins.back();
    }
    // A file that every verification has MuPDF repair gets a few fresh
    // starts, not one per tree built.
    if (verificationTwins.size() >= kMaxVerificationTwins) {
        return nullptr;
    }
    fz_context* ctx = Ctx();
    if (!ctx || !doc || !fileName) {
        return nullptr;
    }
    unsigned char key[32];
    bool encrypted;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        encrypted = doc->crypt != nullptr;
        if (encrypted) {
            memcpy(key, pdf_crypt_key(ctx, doc->crypt), sizeof(key));
        }
    }
    PasswordCloner cloner(key);
    PdfEngineImpl* twin = new PdfEngineImpl();
    twin->isVerificationTwin = true;
    if (!twin->Load(fileName, encrypted ? &cloner : nullptr)) {
        delete twin;
        verificationTwinFailed = true;
        return nullptr;
    }
    // The twin is no one else's yet: its lock after this engine's, here only.
    bool same = false;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        std::lock_guard<ContextLock> twinGuard(twin->contextLock);
        fz_context* twinCtx = twin->Ctx();
        same = twinCtx && SameFileBytes(ctx, doc, twinCtx, twin->doc);
    }
    if (!same) {
        EngineWarn(ctx, "the file changed since it was opened: its signatures are not read again");
        delete twin;
        verificationTwinFailed = true;
        return nullptr;
    }
    twin->LoadStructure();
    verificationTwins.push_back(twin);
    return twin;
}

char* PdfEngineImpl::CopyDecryptionKey() const {
    return text::Dup(decryptionKey);
}

bool PdfEngineImpl::PrintingAllowed() {
    if (!doc || !doc->crypt) {
        return true;
    }
    std::lock_guard<ContextLock> guard(contextLock);
    return (pdf_document_permissions(Ctx(), doc) & 0x4) != 0;
}

bool PdfEngineImpl::CopyingAllowed() {
    if (!doc || !doc->crypt) {
        return true;
    }
    std::lock_guard<ContextLock> guard(contextLock);
    return (pdf_document_permissions(Ctx(), doc) & 0x10) != 0;
}

pdf_obj* PdfEngineImpl::GetPageObject(int pageNo) {
    std::lock_guard<ContextLock> guard(contextLock);
    return PageObj(pageNo);
}

const PageLink* PdfEngineImpl::GetPageLinks(int pageNo) {
    fz_context* ctx = Ctx();
    if (!ctx || !doc || !pageLinks || pageNo < 1 || pageNo > pageCount) {
        return nullptr;
    }
    std::lock_guard<ContextLock> pageGuard(pageLock);
    CollectDueElements(pageNo);
    if (!pageLinksLoaded[pageNo - 1]) {
        std::lock_guard<ContextLock> ctxGuard(contextLock);
        LinkPageList list = AllPages();
        pageLinks[pageNo - 1] = LoadPageLinks(ctx, doc, pageObjs[pageNo - 1], list);
        pageLinksLoaded[pageNo - 1] = 1;
    }
    return pageLinks[pageNo - 1];
}

wchar_t* PdfEngineImpl::LabelOfPage(int pageNo) {
    if (pageLabels && pageNo >= 1 && pageNo <= pageCount) {
        return text::DupW(pageLabels->At(pageNo - 1));
    }
    return BaseEngine::LabelOfPage(pageNo);
}

int PdfEngineImpl::PageForLabel(const wchar_t* label) {
    if (pageLabels) {
        int i = pageLabels->Find(label);
        if (i >= 0) {
            return i + 1;
        }
    }
    return BaseEngine::PageForLabel(label);
}

void PdfEngineImpl::SetUserAnnotations(GrowArray<UserAnnotation>* list) {
    std::lock_guard<ContextLock> guard(pageLock);
    if (list) {
        if (list != &userAnnots) {
            userAnnots = *list;
        }
    } else {
        userAnnots.Reset();
    }
}

static const char* InfoKeyOf(DocPropertyId prop) {
    switch (prop) {
        case DocPropertyId::Title:
            return "Title";
        case DocPropertyId::Author:
            return "Author";
        case DocPropertyId::Copyright:
            return "Copyright";
        case DocPropertyId::Subject:
            return "Subject";
        case DocPropertyId::CreationDate:
            return "CreationDate";
        case DocPropertyId::ModDate:
            return "ModDate";
        case DocPropertyId::Creator:
            return "Creator";
        case DocPropertyId::Producer:
            return "Producer";
        default:
            return nullptr;
    }
}

wchar_t* PdfEngineImpl::GetDocProperty(DocPropertyId prop) {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return nullptr;
    }
    if (prop == DocPropertyId::FontList) {
        return GetFontList();
    }
    std::lock_guard<ContextLock> guard(contextLock);

    if (prop == DocPropertyId::PdfVersion) {
        int v = doc->version;
        if (v == 17 && doc->crypt && pdf_crypt_version(ctx, doc->crypt) == 5) {
            int rev = pdf_crypt_revision(ctx, doc->crypt);
            if (rev == 5 || rev == 6) {
                return text::FormatW(L"%d.%d Adobe Extension Level %d", 1, 7, rev == 5 ? 3 : 8);
            }
        }
        return text::FormatW(L"%d.%d", v / 10, v % 10);
    }

    if (prop == DocPropertyId::PdfFileStructure) {
        WStrBuilder items;
        fz_try(ctx) {
            if (pdf_to_bool(ctx, pdf_dict_gets(ctx, info, "Linearized"))) {
                items.Append(L"linearized,");
            }
            if (pdf_to_bool(ctx, pdf_dict_gets(ctx, info, "Marked"))) {
                items.Append(L"tagged,");
            }
            pdf_obj* intents = pdf_dict_gets(ctx, info, "OutputIntents");
            int n = pdf_array_len(ctx, intents);
            for (int i = 0; i < n; i++) {
                const char* name = pdf_to_name(ctx, pdf_array_get(ctx, intents, i));
                if (strlen(name) > 4) {
                    wchar_t* w = text::Utf8ToWide(name + 4);
                    items.AppendOwned(w);
                    items.Append(L",");
                }
            }
        }
        fz_catch(ctx) {
            return nullptr;
        }
        if (items.Len() == 0) {
            return nullptr;
        }
        items.RemoveAt(items.Len() - 1);
        return items.StealData();
    }

    const char* key = InfoKeyOf(prop);
    if (!key) {
        return nullptr;
    }
    wchar_t* res = nullptr;
    fz_var(res);
    fz_var(key);
    fz_try(ctx) {
        pdf_obj* val = pdf_dict_gets(ctx, info, key);
        if (val) {
            res = ReplaceControlChars(PdfStringToWide(ctx, val));
        }
    }
    fz_catch(ctx) {
        res = nullptr;
    }
    return res;
}
