// The engine's own link model. MuPDF turns link annotations into URI
// strings and loses named actions, fit modes, remote files and embedded
// files on the way, so the engine reads the annotation, action and
// destination dictionaries itself into a LinkDest record, which PdfLink
// (EngineElements.h) answers from.
//
// Everything here that takes an fz_context is called with the engine's
// context lock held.
#pragma once

#include "engines/EngineElements.h"
#include "engines/MuPdfUtil.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

enum class LinkKind : int {
    None = 0,
    GoTo = 1,
    URI = 2,
    Launch = 3,
    Named = 4,
    GoToR = 5,
};

// Which parts of a go-to destination say something.
enum LinkDestFlags : int {
    kLinkLeftValid = 0x1,
    kLinkTopValid = 0x2,
    kLinkRightValid = 0x4,
    kLinkBottomValid = 0x8,
    kLinkFitH = 0x10,
    kLinkFitV = 0x20,
    // rb.x holds the zoom of an XYZ destination rather than a right edge.
    kLinkRightIsZoom = 0x40,
};

// Where a link leads. Plain data, so that it can be filled inside MuPDF's
// error handling; texts are malloc'ed UTF-8, released by FreeLinkDest.
struct LinkDest {
    LinkKind kind;
    // GoTo, GoToR: page index from 0; -1 when the page is not known.
    int page;
    int flags;
    // Page space; kUnsetCoord for what the destination leaves open.
    fz_point lt;
    fz_point rb;
    // GoToR, Launch: the file; null when there is none.
    char* fileSpec;
    // GoToR: the named destination in the other file, or null.
    char* remoteName;
    int newWindow;
    // URI.
    char* uri;
    bool isMap;
    // Launch: the FileSpec is a web address.
    bool isUri;
    // Launch: the stream of an embedded file; 0 when not embedded.
    int embeddedNum;
    int embeddedGen;
    // Named: the action's name.
    char* name;
};

// An empty record (kind None, page -1, coordinates unset).
void InitLinkDest(LinkDest* ld);
// Releases the texts and empties the record.
void FreeLinkDest(LinkDest* ld);

// The pages of a list by the object number each is stored under, so that a
// destination finds its page with one lookup instead of a pass over all
// pages: an outline of thousands of entries in a document of a hundred
// thousand pages would otherwise take billions of comparisons.
struct PageObjectIndex {
    // The first page stored under each number.
    std::unordered_map<int, int> byNum;
    // Pages written directly into a Kids array, under no number of their
    // own (rare; compared one by one).
    std::vector<int> unnumbered;
};

// The index of pageObjs[0..count-1] (null entries are left out), or null
// when memory runs out. Reads only the references themselves, so it loads
// no object and never raises.
PageObjectIndex* NewPageObjectIndex(fz_context* ctx, pdf_obj** pageObjs, int count);

// The engine's page dictionaries, through which page references resolve.
struct LinkPageList {
    pdf_obj** pageObjs;
    int count;
    // Made over every page once the page tree is walked; without it pages
    // are searched one by one.
    const PageObjectIndex* index = nullptr;
};

// The index of a page dictionary (or a reference to one) in the list, or -1.
// Pages are the same when they resolve to the same object; of pages listed
// twice the first is found.
int PageIndexOfObject(fz_context* ctx, const LinkPageList& pages, pdf_obj* pageObj);

// How many page dictionaries PageIndexOfObject has compared with the one it
// looks for, in this process: lets tests see that a lookup stays one step.
uint64_t PageObjectsCompared();

// The destination a name stands for (Root/Dests, then the Dests name
// tree), or null. Depth of the name tree and cycles in it are bounded.
// Raises MuPDF errors.
pdf_obj* LookupNamedDest(fz_context* ctx, pdf_document* doc, pdf_obj* name);

// Fills ld from an action dictionary; kind None for a null, unsupported or
// malformed action. Never raises.
void parse_link_action(fz_context* ctx, pdf_document* doc, pdf_obj* action, const LinkPageList& pages, LinkDest* ld);

// One link area of a page, in the page's display coordinates.
struct PageLink {
    fz_rect rect;
    LinkDest dest;
    PageLink* next;
};

// The link an annotation dictionary makes, or null (no destination, or
// out of memory). pageCtm maps page space to display coordinates. Never
// raises.
PageLink* load_link_annot(fz_context* ctx,
                          pdf_document* doc,
                          pdf_obj* annot,
                          fz_matrix pageCtm,
                          const LinkPageList& pages);

// The links of a page's Annots array in array order. Never raises.
// The list in reversed order, each rectangle with x0 <= x1 and y0 <= y1.
PageLink* ReverseAndNormalizeLinks(PageLink* links);
// The links of the page's Annots array, in that order, normalised.
PageLink* LoadPageLinks(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const LinkPageList& pages);
void FreePageLinks(PageLink* list);

// The matrix from a page's space to its display coordinates (MediaBox
// origin, y down, page rotation). Identity when the page has none.
fz_matrix PageTransformOfObject(fz_context* ctx, pdf_obj* pageObj);

// The shell sets this when the viewer runs as a browser plug-in: an
// embedded PDF then cannot be opened by the "file:num:gen" notation.
extern bool gRunsAsPlugin;
