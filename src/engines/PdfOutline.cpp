// The outline tree: the document's embedded files first, then its bookmarks,
// read from the Outlines dictionaries by the engine itself so that each
// entry keeps its whole destination (MuPDF's outline keeps only a URI).
//
// MuPDF raises by longjmp: the fz_try regions below create no C++ object.

#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"

#include "base/TextOps.h"

#include <cstdlib>
#include <cstring>

// One bookmark with its destination; plain data, filled under MuPDF's error
// handling.
struct OutlineEntry {
    char* title;  // UTF-8, malloc'ed, or null
    LinkDest dest;
    bool open;
    OutlineEntry* child;
    OutlineEntry* next;
};

namespace {

constexpr int kMaxOutlineDepth = 64;
constexpr int kMaxOutlineEntries = 100000;

void FreeEntries(OutlineEntry* e) {
    while (e) {
        OutlineEntry* next = e->next;
        FreeEntries(e->child);
        free(e->title);
        FreeLinkDest(&e->dest);
        free(e);
        e = next;
    }
}

void ReadLevel(fz_context* ctx, pdf_document* doc, pdf_obj* item, const LinkPageList& pages, int depth,
               OutlineEntry** out, int* budget);

// Fills one entry from its dictionary (marked by the caller). Raises.
void ReadEntry(fz_context* ctx, pdf_document* doc, pdf_obj* item, const LinkPageList& pages, int depth,
               OutlineEntry* e, int* budget) {
    const char* title = pdf_dict_get_text_string(ctx, item, PDF_NAME(Title));
    e->title = title ? strdup(title) : nullptr;
    e->open = pdf_dict_get_int(ctx, item, PDF_NAME(Count)) > 0;
    pdf_obj* action = pdf_dict_get(ctx, item, PDF_NAME(A));
    pdf_obj* dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
    if (action) {
        parse_link_action(ctx, doc, action, pages, &e->dest);
    } else if (dest) {
        // A destination reads as the go-to action that names it.
        pdf_obj* goTo = pdf_new_dict(ctx, doc, 2);
        fz_try(ctx) {
            pdf_dict_put(ctx, goTo, PDF_NAME(S), PDF_NAME(GoTo));
            pdf_dict_put(ctx, goTo, PDF_NAME(D), dest);
            parse_link_action(ctx, doc, goTo, pages, &e->dest);
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, goTo);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    }
    ReadLevel(ctx, doc, pdf_dict_get(ctx, item, PDF_NAME(First)), pages, depth + 1, &e->child, budget);
}

// Unmarks item whatever ReadEntry does. Raises.
void ReadMarkedEntry(fz_context* ctx, pdf_document* doc, pdf_obj* item, const LinkPageList& pages, int depth,
                     OutlineEntry* e, int* budget) {
    fz_try(ctx) {
        ReadEntry(ctx, doc, item, pages, depth, e, budget);
    }
    fz_always(ctx) {
        pdf_unmark_obj(ctx, item);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Reads the sibling chain starting at item; marks guard against cycles.
// Raises MuPDF errors; what was read before stays in *out.
void ReadLevel(fz_context* ctx, pdf_document* doc, pdf_obj* item, const LinkPageList& pages, int depth,
               OutlineEntry** out, int* budget) {
    OutlineEntry** tail = out;
    if (item && depth >= kMaxOutlineDepth) {
        fz_warn(ctx, "outline nested deeper than %d levels: the deeper items are left out", kMaxOutlineDepth);
        return;
    }
    for (; item && pdf_is_dict(ctx, item) && depth < kMaxOutlineDepth; item = pdf_dict_get(ctx, item, PDF_NAME(Next))) {
        // Marks catch an entry that contains itself; the budget ends a
        // chain of siblings that loops.
        if (--*budget < 0 || pdf_mark_obj(ctx, item)) {
            break;
        }
        OutlineEntry* e = (OutlineEntry*)calloc(1, sizeof(OutlineEntry));
        if (!e) {
            pdf_unmark_obj(ctx, item);
            break;
        }
        InitLinkDest(&e->dest);
        *tail = e;
        tail = &e->next;
        ReadMarkedEntry(ctx, doc, item, pages, depth, e, budget);
    }
}

// Control characters other than tab, line feed and carriage return become
// spaces.
wchar_t* OutlineTitle(const char* utf8) {
    wchar_t* w = text::Utf8ToWide(utf8 ? utf8 : "");
    for (wchar_t* p = w; p && *p; p++) {
        if (*p < 32 && *p != 9 && *p != 10 && *p != 13) {
            *p = ' ';
        }
    }
    return w;
}

void Append(DocTocItem** first, DocTocItem* node) {
    if (!*first) {
        *first = node;
        return;
    }
    DocTocItem* last = (*first)->lastSibling ? (*first)->lastSibling : *first;
    last->next = node;
    (*first)->lastSibling = node;
}

DocTocItem* BuildLevel(PdfEngineImpl* engine, OutlineEntry* e, int* id) {
    DocTocItem* first = nullptr;
    for (; e; e = e->next) {
        PdfTocItem* node = new PdfTocItem(OutlineTitle(e->title), engine, &e->dest);
        node->open = e->open;
        node->id = ++*id;
        node->pageNo = (e->dest.kind == LinkKind::GoTo && e->dest.page >= 0) ? e->dest.page + 1 : 0;
        if (e->child) {
            node->child = BuildLevel(engine, e->child, id);
        }
        Append(&first, node);
    }
    return first;
}

}  // namespace

void PdfEngineImpl::DropOwnOutline() {
    FreeEntries(ownOutline);
    ownOutline = nullptr;
    for (LinkDest* d : attachmentDests) {
        FreeLinkDest(d);
        free(d);
    }
    attachmentDests.Reset();
}

bool PdfEngineImpl::HasOutline() {
    if (hasOutlineItems) {
        return true;
    }
    LoadStructure();
    return attachments != nullptr;
}

bool PdfEngineImpl::HasOutlineSoFar() {
    return hasOutlineItems || (!structurePending.load() && attachments != nullptr);
}

DocTocItem* PdfEngineImpl::GetOutline() {
    fz_context* ctx = Ctx();
    if (!ctx || !doc) {
        return nullptr;
    }
    LoadStructure();
    std::lock_guard<ContextLock> guard(contextLock);
    if (!ownOutlineLoaded) {
        ownOutlineLoaded = true;
        LinkPageList pages = AllPages();
        fz_try(ctx) {
            pdf_obj* first = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First");
            int budget = kMaxOutlineEntries;
            ReadLevel(ctx, doc, first, pages, 0, &ownOutline, &budget);
        }
        fz_catch(ctx) {
            EngineWarn(ctx, "Couldn't load outline");
        }
        for (const PdfAttachment* a = attachments; a; a = a->next) {
            LinkDest* d = (LinkDest*)calloc(1, sizeof(LinkDest));
            if (!d) {
                break;
            }
            InitLinkDest(d);
            d->kind = LinkKind::Launch;
            d->fileSpec = a->fileSpec ? strdup(a->fileSpec) : nullptr;
            d->name = strdup(a->title);
            d->newWindow = 1;
            d->embeddedNum = a->streamNum;
            d->embeddedGen = a->streamGen;
            attachmentDests.Append(d);
        }
    }
    int id = 0;
    DocTocItem* files = nullptr;
    size_t k = 0;
    for (const PdfAttachment* a = attachments; a && k < attachmentDests.Len(); a = a->next, k++) {
        PdfTocItem* node = new PdfTocItem(OutlineTitle(a->title), this, attachmentDests.At(k));
        node->id = ++id;
        Append(&files, node);
    }
    DocTocItem* marks = BuildLevel(this, ownOutline, &id);
    if (!files) {
        return marks;
    }
    if (marks) {
        Append(&files, marks);
        // The bookmarks' own chain follows; keep the last-node shortcut
        // pointing at the true end.
        DocTocItem* last = marks->lastSibling ? marks->lastSibling : marks;
        files->lastSibling = last;
    }
    return files;
}
