// The PDF engine over MuPDF: opening a file (also a PDF stored inside
// another PDF), asking for passwords and remembering the decryption key,
// the load steps after a successful open, the page tree, page labels and the
// list of embedded files.
//
// Locks: contextLock guards the document, pageLock the pages, the element
// flags and the run cache. Whoever needs both takes pageLock first. MuPDF's
// own locks are a third (fzLock), held by MuPDF for moments only. A drawing
// that holds contextLock or pageLock registers its abort cookie
// (BeginDrawing): another thread that has to wait for either lock makes it
// stop, and the render is asked for again.
#pragma once

#include "base/StrArray.h"
#include "engines/BaseEngine.h"
#include "engines/MuPdfUtil.h"
#include "fonts/pdf-vertical-glyphs.h"
#include "engines/UserAnnotations.h"

struct pdf_revision_reader;
struct pdf_file_revision;

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// One embedded file of the document, in the order of the outline entries
// that show them: the file name and where its bytes are. The viewer opens
// it as a launch destination in a new window (not a URI).
struct PdfAttachment {
    char* title;     // UTF-8, never null
    char* fileSpec;  // UTF-8 file name, or null
    int streamNum;   // 0 when the stream is a direct object
    int streamGen;
    PdfAttachment* next;
};
void FreeAttachments(PdfAttachment* list);

// One link area of a page, and where a link leads (PdfLinks.h).
struct PageLink;
struct LinkDest;
// One recorded page in the run cache (PdfPageRun.h).
struct PageListRecord;
class PdfPreviewSig;

// One range of the page-label number tree.
struct PageLabelRange {
    int startPage;    // first page of the range, from 1
    int64_t startAt;  // number of its first page
    char style[8];    // the "S" name, cut; empty when absent
    wchar_t* prefix;  // the "P" text (malloc'ed), or null
};

// Page-tree walk: the page dictionaries in document order into pageObjs
// (pageCount slots, each filled one with a new reference), in steps, so that
// a long document's first page need not wait for all the others: each step
// goes on until upTo pages are found or the tree ends. Raises "cycle in page
// tree", "found more /Page objects than anticipated" and "non-page object in
// page tree (%s)", which end the walk; the pages found before stay.
struct PageTreeWalk;
PageTreeWalk* NewPageTreeWalk();
void LoadPageTree(fz_context* ctx, pdf_document* doc, PageTreeWalk* walk, pdf_obj** pageObjs, int pageCount, int upTo);
int PagesWalked(const PageTreeWalk* walk);
bool PageTreeWalkDone(const PageTreeWalk* walk);
void DropPageTreeWalk(fz_context* ctx, PageTreeWalk* walk);
// The objects a lookup by Count had put in slots where the walk found
// another page (the walk's page stands); handed over by the call, or
// dropped when the walk ends.
std::vector<pdf_obj*> TakeReplacedPages(PageTreeWalk* walk);
// A page found ahead of the walk by the tree's Count entries: each node
// says how many pages lie below it, so whole subtrees before the page are
// stepped over (a few dozen objects read instead of every page before it).
// The index keeps, per node read, the pages below each of its kids. Every
// node on the way must agree with its kids (its Count is the sum of theirs,
// read by the walk's rules) and the way is bounded in depth and free of
// loops; otherwise null, and the caller walks. A tree that lies where the
// lookup does not look is found out by the walk, which then puts its own
// page in the slot (TakeReplacedPages). Returns a new reference.
struct PageTreeIndex;
// How far ahead of the walk a page is walked to rather than looked up: a
// window's first pages are that many steps, while a lookup through a flat
// tree reads every page object below the root.
constexpr int kPagesWalkedAhead = 32;
PageTreeIndex* NewPageTreeIndex();
pdf_obj* FindPageByCount(fz_context* ctx, pdf_document* doc, PageTreeIndex* index, int pageCount, int pageNo);
// Keeps an object replaced in pageObjs alive until the index is dropped
// (a caller may still hold it).
void RetirePageObj(PageTreeIndex* index, pdf_obj* obj);
void DropPageTreeIndex(fz_context* ctx, PageTreeIndex* index);
// MuPDF keeps every object it parsed in the document's cross-reference
// table until the document closes: reading every page of a long document
// would keep every page's objects. This drops those the table alone holds
// (no page, annotation, resource in MuPDF's store or walk keeps a
// reference) and that the file gives again as they were read: objects at
// an offset of their own or in an object stream, none changed in memory.
// Nothing is dropped while the document is being changed or saved, looked
// at in an earlier revision, or repaired. The caller holds the document's
// lock and no object of the document that it does not hold a reference
// to. Returns how many were dropped.
bool ParsedObjectsTrimmable(pdf_document* doc);
size_t TrimParsedObjects(fz_context* ctx, pdf_document* doc);
// Pages read between two trims of the parsed objects: kTrimEveryPages,
// or in a long document as many as make a trim (which looks at every entry
// of the table) cost kTrimLooksPerPage looks per page read.
constexpr int kTrimEveryPages = 32;
constexpr int kTrimLooksPerPage = 256;
int TrimInterval(fz_context* ctx, pdf_document* doc);
// The ranges of the number tree under root, in tree order. Raises MuPDF
// errors; the ranges collected so far stay in `ranges` (free their prefixes
// with FreePageLabelRanges).
void CollectPageLabelRanges(fz_context* ctx, pdf_document* doc, pdf_obj* root, GrowArray<PageLabelRange>& ranges);
void FreePageLabelRanges(GrowArray<PageLabelRange>& ranges);
// One label per page, or null when the ranges give the plain page numbers.
// Sorts ranges. Labels are made unique.
WStrArray* BuildPageLabels(GrowArray<PageLabelRange>& ranges, int pageCount);
// The label of number n in a style ("D", "R", "r", "A", "a", other: prefix
// alone); new malloc'ed text.
wchar_t* FormatPageLabel(int64_t n, const char* style, const wchar_t* prefix);
// The embedded files: those of the EmbeddedFiles name tree, then those of
// FileAttachment annotations, page by page. Raises MuPDF errors.
// The entries of the document's name tree under Root/Names/which as one
// dictionary (later keys win), read to a depth limit; null without a tree.
// Raises.
pdf_obj* LoadNameTree(fz_context* ctx, pdf_document* doc, pdf_obj* which);
// What that pass over the pages' /Annots arrays learnt for the signature
// listing, so that it need not read every annotation again: for each page
// read through (done), the positions of its /Widget entries, each object
// once. An annotation of neither kind is not kept parsed after the pass.
struct PageWidgetEntries {
    std::vector<std::vector<int>> entries;
    std::vector<bool> done;
};
// With trim, the parsed objects nothing holds are let go of every
// TrimInterval pages (see TrimParsedObjects), so that the pass over a
// long document does not hold every page's objects at once.
PdfAttachment* LoadAttachments(fz_context* ctx, pdf_document* doc, pdf_obj** pageObjs, int pageCount,
                               PageWidgetEntries* widgets = nullptr, bool trim = false);

// The matrix from page units to screen pixels for a zoom and a rotation,
// with the turned page box starting at the origin; the identity when zoom
// makes it singular.
fz_matrix PageTransform(fz_rect pageBox, float zoom, int rotation);

// The engine's page space: the page dictionary's MediaBox cut to its
// CropBox (nothing when they do not meet), turned by its Rotate when that
// is a multiple of 90, scaled by a UserUnit written as a real number, with
// the top-left corner at the origin and y downwards. EnginePageCtm maps PDF
// page space there and *bounds (when given) gets the page's box in it.
// Raises MuPDF errors.
fz_matrix EnginePageCtm(fz_context* ctx, pdf_obj* pageObj, fz_rect* bounds);
fz_rect EnginePageBounds(fz_context* ctx, pdf_page* page);
// MuPDF lays a page out by its own rules, which differ from the above for
// a few unusual pages; this maps MuPDF's layout of the page onto the
// engine's (the identity for ordinary pages). Raises MuPDF errors.
fz_matrix EngineFromMuPdfSpace(fz_context* ctx, pdf_page* page);

// Reads of a document's file that stop: the file stream wrapped so that,
// on a thread whose current read cookie (StopReadsWith) is aborted, each
// further read of the file raises MuPDF's "try later" error. Work stuck
// inside one long read, where MuPDF looks at no abort flag (the lexer
// skipping a content stream that unpacks to gigabytes of white space),
// thus ends within one block of the file. "Try later" passes through
// MuPDF's stream reads unchanged and leaves the stream, the cached objects
// and the repair state as they were, unlike a read error. Takes `inner`;
// raises.
fz_stream* OpenStoppableFile(fz_context* ctx, fz_stream* inner);
// Makes `cookie` (null: none) the calling thread's read cookie and gives
// the one before, to be put back afterwards. Only around MuPDF calls made
// inside fz_try, which the error can then reach.
fz_cookie* StopReadsWith(fz_cookie* cookie);
// Marks the calling thread's work as a search's (non-null `stop`) and gives
// the mark before: such work waits for the document without making the
// drawings that hold it give way, so that a page being drawn for the
// screen is not started over and over for it, until `stop` is stopped.
AbortSwitch* WorkInBackground(AbortSwitch* stop);

class PdfEngineImpl;

// Documents of up to this many pages read all their pages, embedded files
// and signature fields while they load; longer ones after the first paint.
constexpr int kEagerStructurePages = 64;

// How the signatures tree verifies a field: true and a record (kept in the
// engine's verification cache) or false. The signing workflow may set its
// own; by default the signature core verifies under the document's lock.
using VerifySignatureFn = bool (*)(PdfEngineImpl* engine, PdfSignature* field, vpdf_signature_info** record);
extern VerifySignatureFn gVerifyPdfSignature;

class PdfEngineImpl : public PdfEngine {
  public:
    PdfEngineImpl();
    ~PdfEngineImpl() override;
    PdfEngineImpl(const PdfEngineImpl&) = delete;
    PdfEngineImpl& operator=(const PdfEngineImpl&) = delete;

    // fileName may end in ":num:gen" pairs naming PDFs stored in stream
    // objects of the document before them. False: delete the engine.
    bool Load(const wchar_t* fileName, PasswordUI* pwdUI = nullptr);
    // Takes the stream.
    bool LoadFromStream(fz_stream* stream, PasswordUI* pwdUI = nullptr);
    bool FinishLoading();

    BaseEngine* Duplicate() override;
    const wchar_t* GetFilePath() const override { return fileName; }
    int GetPageCount() const override;

    DoubleRect GetPageMediaBox(int pageNo) override;
    DoubleRect GetPageContentBox(int pageNo, RenderPurpose target) override;
    PageBitmap* RenderPageBitmap(int pageNo,
                                 float zoom,
                                 int rotation,
                                 const DoubleRect* pageRect,
                                 RenderPurpose target,
                                 AbortCookie** cookieOut) override;
    bool DrawPageToDC(HDC hdc,
                      IntRect screenRect,
                      int pageNo,
                      float zoom,
                      int rotation,
                      const DoubleRect* pageRect,
                      RenderPurpose target,
                      AbortCookie** cookieOut) override;
    DoubleRect ConvertRect(DoubleRect rect, int pageNo, float zoom, int rotation, bool inverse) override;
    DoublePoint ConvertPoint(DoublePoint pt, int pageNo, float zoom, int rotation, bool inverse) override;
    unsigned char* LoadFileBytes(size_t* cbCount) override;
    bool SaveCopyAs(const wchar_t* path) override;
    wchar_t* GetPageText(int pageNo, const wchar_t* lineSep, IntRect** coordsOut, RenderPurpose target) override;
    // With `stop`, reads the page with a cookie that gives way to other
    // threads needing the document (and then reads it again) and that
    // `stop` aborts.
    wchar_t* GetPageTextStoppable(int pageNo,
                                  const wchar_t* lineSep,
                                  IntRect** coordsOut,
                                  RenderPurpose target,
                                  AbortSwitch* stop) override;
    bool BenefitsFromClipping(int pageNo) override;
    bool CanSaveUserAnnotations(bool forSaving) override;
    void SetUserAnnotations(GrowArray<UserAnnotation>* list) override;
    GrowArray<PageElement*>* GetPageElements(int pageNo) override;
    PageElement* GetElementAt(int pageNo, DoublePoint pt) override;
    bool TryLoadPage(int pageNo) override;
    pdf_page* LoadPdfPage(int pageNo, bool onlyIfLoaded, bool withElements) override;
    // 1-based number of a loaded page, 0 when it is not one of ours.
    int GetPageNo(pdf_page* page);
    fz_matrix PageTransformFromMediaBox(int pageNo, float zoom, int rotation);
    fz_matrix PageTransformFromPage(pdf_page* page, float zoom, int rotation);
    PageDestination* FindNamedDest(const wchar_t* name) override;
    bool HasSignatureTree() override;
    DocTosItem* GetSignatureTree() override;
    GrowArray<PdfSignature*>* GetUnsignedSignatureFields() override;
    GrowArray<PdfSignature*>* GetSignedSignatures() override;
    GrowArray<VerificationCacheEntry*>* GetVerificationCache() override { return &verificationCache; }
    // The document's one listing of signature fields (read from the pages'
    // /Annots arrays and the form's /Fields, no page loaded), sorted into
    // unsigned fields and signed signatures chained by revision; the last
    // load step. skim: what the attachments' pass learnt of the pages'
    // /Annots arrays, or null.
    // With trim, the parsed objects nothing holds are let go of every
    // TrimInterval pages.
    void CollectSignatureFields(const PageWidgetEntries* skim = nullptr, bool trim = false);
    // True when an allocation was refused while the document's structure or
    // its signature listing was read: the listing may then miss signatures,
    // and no surface may present it as complete.
    bool SignatureListingIncomplete();
    // The listing's element of the same field as a page's element (a loaded
    // page's widget), or null.
    PdfSignature* ListedElementOf(PdfSignature* pageElement);
    // A page element for handing out: a copy of the page's element carrying
    // the listing's revision chain for its field.
    PdfSignature* CopyPageSignature(PdfSignature* pageElement);
    // Drops the cached verification records (engine destruction).
    void DropVerificationCache();
    // Signatures are verified on the file as it was opened. Drawing a page
    // may make MuPDF repair this engine's document (a cross-reference entry
    // that lies), after which the document reads differently from what any
    // other reader of the file sees; from then on the signatures tree has
    // them verified by a second engine over the same bytes, which nothing
    // draws, so that every surface gives one verdict for one file.
    // Verification may make MuPDF repair the twin too (it reads the objects
    // a later revision changed); the next verification then gets a fresh
    // twin, so that each starts from the file as it reads.
    bool RepairedSinceOpened();
    PdfEngineImpl* VerificationTwin();
    // The element to verify for one of this engine's signature fields: the
    // twin's element of the same field once drawing has repaired this
    // engine's document, else the field itself. A record verified on the
    // twin's element is freed on the twin's context (element->engine).
    PdfSignature* VerificationElement(PdfSignature* field);
    // Whether MuPDF had repaired the document by the end of opening it
    // (loading, and reading the structure); under contextLock.
    bool repairedWhenOpened = false;
    bool isVerificationTwin = false;
    bool verificationTwinFailed = false;
    // The twins opened so far, the current one last; the others stay until
    // the engine goes, as their records may still be shown.
    std::vector<PdfEngineImpl*> verificationTwins;
    // The records the twins made, each with the twin it is freed on.
    std::vector<std::pair<vpdf_signature_info*, PdfEngineImpl*>> twinRecords;
    bool HasOutline() override;
    bool HasOutlineSoFar() override;
    DocTocItem* GetOutline() override;
    // The outline entries and attachment destinations the outline tree's
    // nodes point into, read on first use; freed with the engine.
    struct OutlineEntry* ownOutline = nullptr;
    bool ownOutlineLoaded = false;
    GrowArray<LinkDest*> attachmentDests;
    void DropOwnOutline();

    // Runs the page into dev (which the call frees in every case) and draws
    // the user's marks and the seal previews on top. With target View the
    // page's display list is replayed (recorded first when cacheRun). False
    // on an error or when the cookie was aborted.
    bool PlayPage(pdf_page* page,
                  fz_device* dev,
                  fz_matrix ctm,
                  RenderPurpose target,
                  const fz_rect* clip,
                  bool cacheRun,
                  FitzAbortCookie* cookie);
    // The part of the page to draw: pageRect, or else the page's bounds;
    // false when those cannot be read.
    bool RenderArea(pdf_page* page, const DoubleRect* pageRect, fz_rect* area);
    // Draws the page with ctm, clipped to clip, into the 32-bit top-down
    // pixels `bits` that cover box (opaque white already); false on an
    // error or an abort. The cookie, when asked for, is made once the device exists.
    bool DrawIntoBits(pdf_page* page,
                      void* bits,
                      fz_irect box,
                      fz_matrix ctm,
                      fz_rect clip,
                      RenderPurpose target,
                      FitzAbortCookie* cookie);
    // DrawPageToDC with the cookie made already.
    bool RenderPageToDC(HDC hdc,
                        IntRect screenRect,
                        int pageNo,
                        float zoom,
                        int rotation,
                        const DoubleRect* pageRect,
                        RenderPurpose target,
                        FitzAbortCookie* cookie);
    // The page's cached run with one reference for the caller, recorded now
    // unless tryOnly; null when there is none. A recording the cookie
    // aborts is neither kept nor returned.
    PageListRecord* AcquirePageList(pdf_page* page, bool tryOnly, FitzAbortCookie* cookie = nullptr);
    void ReleasePageList(PageListRecord* run);
    void ReleasePageDrawing(int pageNo) override;
    bool ShouldUseGdiPlusDevice(pdf_page* page, float zoom, fz_rect area, FitzAbortCookie* cookie = nullptr);

    wchar_t* GetPageTextWithBoxes(pdf_page* page,
                                  const wchar_t* lineSep,
                                  IntRect** boxesOut,
                                  RenderPurpose target,
                                  bool cacheRun,
                                  FitzAbortCookie* cookie = nullptr);
    int GetPreferredLayout() override;
    GrowArray<SigPos*>* GetPreviewSeals() override { return previewSeals; }
    // The list is the signing workflow's; the renderer reads it under
    // contextLock, so it is swapped and shortened under that lock.
    void SetPreviewSeals(GrowArray<SigPos*>* list) override;
    void RemovePreviewSeal(SigPos* seal) override;
    // A new element for the first seal preview of the page covering pt, or
    // null.
    PdfPreviewSig* PreviewSealAt(int pageNo, DoublePoint pt);
    // The pixels of image number imageIndex of a page, drawn at its size on
    // the page; the body of PdfImage::RenderImage.
    PageBitmap* RenderImageOfPage(int pageNo, DoubleRect rect, int imageIndex);
    // Writes userAnnots into the PDF at path (a copy of this document) as
    // markup annotations, appended as an incremental update.
    bool SaveUserAnnotations(const wchar_t* path);

    wchar_t* GetDocProperty(DocPropertyId prop) override;
    bool PrintingAllowed() override;
    bool CopyingAllowed() override;
    float GetNativeDpi() const override { return 72.0f; }
    const wchar_t* GetFileExtension() const override { return L".pdf"; }

    bool HasCustomPageLabels() override { return pageLabels != nullptr; }
    wchar_t* LabelOfPage(int pageNo) override;
    int PageForLabel(const wchar_t* label) override;
    bool WasPasswordProtected() const override { return isProtected; }
    char* CopyDecryptionKey() const override;

    pdf_document* GetPdfDocument() override { return doc; }
    // What read the document's cross-reference sections when the document
    // was made from them (see pdf_open_document_by_sections), else null.
    pdf_revision_reader* SectionsReader() { return sectionsReader; }
    // The revisions of the file as its structure bounds them (see
    // pdf_file_revisions), read once; null when the file could not be
    // read. contextLock held.
    const std::vector<pdf_file_revision>* FileRevisions();

    // The calling thread's context (a clone of the engine's).
    fz_context* Ctx() { return contexts.Get(); }
    // How many allocations of the engine's contexts were refused so far
    // (the memory bound, or the system out of memory).
    uint64_t AllocationsRefused() const { return contexts.Budget().refused.load(std::memory_order_relaxed); }
    uint64_t AllocationsFailed() const override { return contexts.Budget().failed.load(std::memory_order_relaxed); }
    // The first embedded file, or null.
    const PdfAttachment* GetAttachments() {
        LoadStructure();
        return attachments;
    }
    pdf_obj* GetPageObject(int pageNo);
    // A long document's load reads the first page's dictionary only; the
    // other pages, the embedded files and the signature fields are read by
    // LoadStructure, or by the first call that needs them (every accessor
    // of those does). Until then StructurePending is true.
    bool StructurePending() override;
    void LoadStructure() override;
    // The page's dictionary, walking the page tree on as far as it when
    // needed; null when the tree does not reach it. contextLock held.
    pdf_obj* PageObj(int pageNo);
    // The walk taken as far as pageNo (to the tree's end for the last).
    // With trim (the caller holds no object of the document it has no
    // reference to), the parsed objects nothing holds are let go of every
    // TrimInterval pages.
    void WalkTo(int pageNo, bool trim = false);
    void RetireReplacedPages();
    // Every page's dictionary found; contextLock held.
    void WalkAllPages(bool trim = false);
    // Readies MuPDF's lookup of page `index` (0-based): see KeepFlatPageMap.
    // Under contextLock.
    void PreparePageLookup(int index);
    // Counts pages read (loaded, or their text read) and, every
    // kTrimEveryPages, lets go of the parsed objects nothing holds
    // (TrimParsedObjects), so that reading page after page keeps the
    // document's memory flat. contextLock held; nothing is let go when a
    // caller further out holds it too.
    void NotePagesRead(int count);
    int pagesSinceTrim = 0;  // under contextLock
    // Keeps obj (a reference) until the engine goes, for the elements that
    // point at it; obj, or null when it cannot be kept. contextLock held.
    pdf_obj* HoldObject(pdf_obj* obj);
    std::vector<pdf_obj*> heldObjects;
    // The page list links resolve against: every page walked first.
    // contextLock held.
    struct LinkPageList AllPages();
    // The link areas of a page, read from its Annots on first use, in array
    // order; null when it has none. The list lives as long as the engine.
    const PageLink* GetPageLinks(int pageNo);
    // A page loaded with elements has its links and comments collected by
    // the first request for them (elements, an element at a point, links);
    // this does it, once. Takes pageLock and contextLock. With
    // onlyFromRecordedRun, nothing happens until the page's run has been
    // recorded (by its drawing): the caller must not run the page itself.
    void CollectDueElements(int pageNo, bool onlyFromRecordedRun = false);
    bool IsLinearized();

    wchar_t* fileName = nullptr;
    char* decryptionKey = nullptr;
    bool isProtected = false;

    ContextLock fzLock;
    ContextLock contextLock;
    FzContexts contexts;
    pdf_document* doc = nullptr;
    pdf_revision_reader* sectionsReader = nullptr;
    std::vector<pdf_file_revision> fileRevisions;
    int fileRevisionsRead = 0;  // 1 read, -1 could not be read

    ContextLock pageLock;
    // The drawings holding the document locks now, with their threads.
    std::mutex drawingsLock;
    std::vector<std::pair<std::thread::id, FitzAbortCookie*>> drawings;
    void BeginDrawing(FitzAbortCookie* cookie);
    void EndDrawing(FitzAbortCookie* cookie);
    // The contention hook of both locks: stops the drawings of other
    // threads.
    static void YieldDrawings(void* engine);
    pdf_page** pages = nullptr;
    // Filled by the page-tree walk, which a long document does in steps
    // (pageWalk, under contextLock, gone once the walk has ended).
    pdf_obj** pageObjs = nullptr;
    PageTreeWalk* pageWalk = nullptr;
    // Whether the page tree was looked at for a map of its pages, and
    // whether MuPDF keeps one (dropped with the document).
    bool pageMapChecked = false;
    bool pageMapKept = false;
    // Pages looked up ahead of the walk by their Count (under contextLock).
    PageTreeIndex* pageTreeIndex = nullptr;
    // The walked pages by object number, made once the walk has ended, for
    // the links and the outline to find their pages (AllPages).
    struct PageObjectIndex* pageIndex = nullptr;
    std::atomic<bool> structurePending{false};
    bool structureLoading = false;  // under both locks
    // Per page: 0 elements not collected, 2 signature fields collected and
    // links and comments due, 1 all collected.
    unsigned char* elementsLoaded = nullptr;
    DoubleRect* mediaboxes = nullptr;
    // Root/Outlines/First is an outline item (read lazily by GetOutline).
    bool hasOutlineItems = false;
    PdfAttachment* attachments = nullptr;
    pdf_obj* info = nullptr;
    WStrArray* pageLabels = nullptr;
    pdf_annot*** pageComments = nullptr;
    fz_rect** imageRects = nullptr;
    PageLink** pageLinks = nullptr;
    unsigned char* pageLinksLoaded = nullptr;
    PdfSignature*** pageSignatures = nullptr;
    // The signature fields of the form (/AcroForm /Fields), read when a
    // page shows a widget that carries no field type of its own, or with
    // the signature fields; under contextLock.
    struct pdf_signature_form* signatureForm = nullptr;
    void LoadSignatureForm();
    // The signature field that lists a widget with no field type of its own
    // under its /Kids, or null; contextLock held.
    pdf_obj* SignatureFieldOfWidget(pdf_obj* widget);
    // The elements of the signature listing, one per signature field; the
    // engine's (with the references to their field objects).
    GrowArray<PdfSignature*> listedSignatures;
    // Allocations refused while the structure was read (opening, the page
    // tree's steps, the structure's load step).
    uint64_t structureRefusals = 0;
    bool signatureListingIncomplete = false;
    // The listing's elements by the object number of the field they stand
    // for.
    std::unordered_map<int, PdfSignature*> listedByField;
    // Lists one page's signature fields (state: the listing's progress).
    void LoadPageSignatures(int pageNo, void* state);
    GrowArray<PdfSignature*> unsignedFields;
    GrowArray<PdfSignature*> signedSignatures;
    GrowArray<VerificationCacheEntry*> verificationCache;
    GrowArray<UserAnnotation> userAnnots;
    GrowArray<SigPos*>* previewSeals = nullptr;
    // Changes of previewSeals take it besides contextLock, so that finding
    // the preview under the pointer needs only it.
    std::mutex previewLock;
    // The vertical glyph forms of the document's fonts, read once per font.
    pdf_vertical_glyph_cache* verticalGlyphs = nullptr;
    // What pages need in MuPDF's store before they run (PdfPagePrep.h);
    // made by the first run, under contextLock.
    struct PagePrep* pagePrep = nullptr;
    // LoadPdfPage with elements for a render: the page's first recording
    // (while its elements are collected) obeys the render's cookie.
    pdf_page* LoadPdfPageForRender(int pageNo, FitzAbortCookie* cookie);
    FitzAbortCookie* renderCookie = nullptr;  // under pageLock
    // Prepares the page for a run (once per page); contextLock held.
    void PrepareForRun(fz_context* ctx, pdf_page* page);
    // Most recently used first.
    GrowArray<PageListRecord*> runCache;
    // Set (release) once the page's mediaboxes entry is written, so that the
    // unlocked readers see a whole rectangle.
    unsigned char* mediaboxReady = nullptr;

  private:
    wchar_t* GetFontList();
    void CollectPageElements(int pageNo, pdf_page* page);
    bool RunPasswordLoop(fz_stream* stream, PasswordUI* pwdUI);
    void BuildInfo(fz_context* ctx);
    int pageCount = 0;
};
