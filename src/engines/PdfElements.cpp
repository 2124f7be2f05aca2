// What a page holds that the user can point at: links (also those the
// engine finds in the page text and those of embedded-file annotations),
// comments, signature widgets and images; and the queries over them.

#include "base/TextOps.h"
#include "engines/EngineUtil.h"
#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"
#include "engines/PdfPageRun.h"
#include "engines/PdfPageText.h"
#include "seal/pdf-sigfields.h"
#include "seal/pdf-sigpos.h"
#include "seal/pdf-verify.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

// Adds links for the web and mail addresses of the page text that no link
// of the page covers yet (a quarter of the address's area or more counts
// as covered).
static void CollectTextLinks(PdfEngineImpl* engine, int pageNo, pdf_page* page, PageLink** links) {
    IntRect* coords = nullptr;
    wchar_t* text = engine->GetPageTextWithBoxes(page, L"\n", &coords, RenderPurpose::View, true);
    if (!text) {
        return;
    }
    DetectedLinks* found = DetectLinks(text, coords);
    (void)pageNo;
    for (size_t i = 0; i < found->coords.Len(); i++) {
        fz_rect r = found->coords.At(i);
        bool covered = false;
        for (PageLink* l = *links; l && !covered; l = l->next) {
            covered = RectCoverage(r, l->rect) >= 0.25f;
        }
        if (covered) {
            continue;
        }
        char* uri = text::WideToUtf8(found->links.At(i));
        PageLink* link = uri ? (PageLink*)calloc(1, sizeof(PageLink)) : nullptr;
        if (!link) {
            free(uri);
            continue;
        }
        InitLinkDest(&link->dest);
        link->rect = r;
        link->dest.kind = LinkKind::URI;
        link->dest.uri = uri;
        link->next = *links;
        *links = link;
    }
    delete found;
    free(text);
    free(coords);
}

// The text of a FileSpec entry: a string, or the dictionary's UF or F.
static char* FileSpecName(fz_context* ctx, pdf_obj* fs) {
    pdf_obj* name = fs;
    if (pdf_is_dict(ctx, fs)) {
        name = pdf_dict_get(ctx, fs, PDF_NAME(UF));
        if (!pdf_is_string(ctx, name)) {
            name = pdf_dict_get(ctx, fs, PDF_NAME(F));
        }
    }
    return pdf_is_string(ctx, name) ? text::Dup(pdf_to_text_string(ctx, name)) : nullptr;
}

// The embedded file of an attachment annotation, or null; raises MuPDF
// errors.
static pdf_obj* AttachedFile(fz_context* ctx, pdf_obj* annot) {
    pdf_obj* fs = pdf_dict_get(ctx, annot, PDF_NAME(FS));
    pdf_obj* ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
    pdf_obj* file = pdf_dict_gets(ctx, ef, "DOS");
    return file ? file : pdf_dict_get(ctx, ef, PDF_NAME(F));
}

// An attachment annotation that carries its file over an area becomes a
// link that opens the file (and is no comment); raises MuPDF errors.
static bool IsAttachmentLink(fz_context* ctx, pdf_obj* annot) {
    fz_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
    return AttachedFile(ctx, annot) && rect.x0 != rect.x1 && rect.y0 != rect.y1;
}

// Adds the link of an attachment annotation; raises MuPDF errors. True when
// the annotation became a link.
static bool AddAttachmentLink(fz_context* ctx, pdf_obj* annot, fz_matrix pageCtm, PageLink** links) {
    if (!IsAttachmentLink(ctx, annot)) {
        return false;
    }
    pdf_obj* fs = pdf_dict_get(ctx, annot, PDF_NAME(FS));
    pdf_obj* file = AttachedFile(ctx, annot);
    fz_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
    PageLink* link = (PageLink*)calloc(1, sizeof(PageLink));
    if (!link) {
        return false;
    }
    InitLinkDest(&link->dest);
    link->rect = fz_transform_rect(rect, pageCtm);
    link->dest.kind = LinkKind::Launch;
    link->dest.newWindow = 1;
    if (pdf_is_indirect(ctx, file)) {
        link->dest.embeddedNum = pdf_to_num(ctx, file);
        link->dest.embeddedGen = pdf_to_gen(ctx, file);
    }
    link->next = *links;
    *links = link;
    link->dest.fileSpec = FileSpecName(ctx, fs);
    return true;
}

// The page's signature fields as a null-terminated array, or null.
static PdfSignature** CollectSignatureWidgets(PdfEngineImpl* engine, fz_context* ctx, pdf_page* page, int pageNo) {
    GrowArray<PdfSignature*> sigs;
    fz_try(ctx) {
        fz_matrix pageCtm = EnginePageCtm(ctx, page->obj, nullptr);
        for (pdf_annot* w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
            pdf_obj* obj = pdf_annot_obj(ctx, w);
            pdf_obj* field = nullptr;
            if (pdf_widget_type(ctx, w) != PDF_WIDGET_TYPE_SIGNATURE) {
                // A widget that knows no field type of its own may be the
                // widget of a signature field that lists it under /Kids.
                if (pdf_field_inherited(ctx, obj, PDF_NAME(FT)) ||
                    !(field = engine->SignatureFieldOfWidget(obj))) {
                    continue;
                }
            }
            fz_rect r = fz_transform_rect(pdf_to_rect(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Rect))), pageCtm);
            PdfSignature* sig = new PdfSignature();
            sig->engine = engine;
            sig->pageNo = pageNo;
            sig->widget = w;
            sig->field = field;
            sig->rect = DoubleRect::FromXY(r.x0, r.y0, r.x1, r.y1);
            sigs.Append(sig);
        }
    }
    fz_catch(ctx) {
        // The fields found before the error stay.
    }
    if (sigs.Len() == 0) {
        return nullptr;
    }
    sigs.Append(nullptr);
    return sigs.TakeBuffer();
}

// The page's links: those of the Annots array, those found in its text and
// its file attachments. Called under pageLock and contextLock.
static void CollectPageLinks(PdfEngineImpl* engine, int pageNo, pdf_page* page) {
    fz_context* ctx = engine->Ctx();
    int i = pageNo - 1;
    // The links of the Annots array, then those found in the text.
    engine->GetPageLinks(pageNo);
    CollectTextLinks(engine, pageNo, page, &engine->pageLinks[i]);
    fz_try(ctx) {
        fz_matrix pageCtm = EnginePageCtm(ctx, page->obj, nullptr);
        for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
            if (pdf_annot_type(ctx, a) == PDF_ANNOT_FILE_ATTACHMENT) {
                AddAttachmentLink(ctx, pdf_annot_obj(ctx, a), pageCtm, &engine->pageLinks[i]);
            }
        }
    }
    fz_catch(ctx) {
        // What was collected before the error stays.
    }
}

// The page's comments: its annotations with a text, other than free text
// and the file attachments that became links. Called under pageLock and
// contextLock, after CollectPageLinks.
static void CollectComments(PdfEngineImpl* engine, int pageNo, pdf_page* page) {
    fz_context* ctx = engine->Ctx();
    int i = pageNo - 1;
    GrowArray<pdf_annot*> comments;
    fz_try(ctx) {
        for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
            pdf_obj* obj = pdf_annot_obj(ctx, a);
            enum pdf_annot_type type = pdf_annot_type(ctx, a);
            if (type == PDF_ANNOT_FILE_ATTACHMENT && IsAttachmentLink(ctx, obj)) {
                continue;
            }
            if (type == PDF_ANNOT_FREE_TEXT) {
                continue;
            }
            pdf_obj* contents = pdf_dict_get(ctx, obj, PDF_NAME(Contents));
            if (pdf_is_string(ctx, contents) && pdf_to_str_len(ctx, contents) > 0) {
                comments.Append(a);
            }
        }
    }
    fz_catch(ctx) {
        // What was collected before the error stays.
    }
    if (comments.Len() > 0) {
        comments.Append(nullptr);
        engine->pageComments[i] = comments.TakeBuffer();
    }
}

// Loading a page with its elements collects its signature fields at once
// (the signature code reads them) and leaves its links and comments due
// (elementsLoaded 2): finding the links in a page's text means extracting
// that text, which the render thread, the main user of loads with elements,
// has no use for. They are collected by the first request for the page's
// elements or links (CollectDueElements).
void PdfEngineImpl::CollectPageElements(int pageNo, pdf_page* page) {
    int i = pageNo - 1;
    if (!pageSignatures[i]) {
        pageSignatures[i] = CollectSignatureWidgets(this, Ctx(), page, pageNo);
    }
    // Recording the page's run finds its images (imageRects, which tell
    // whether a loaded page gains from clipping); drawing reuses it. A
    // render that loads the page can abort the recording.
    ReleasePageList(AcquirePageList(page, false, renderCookie));
}

void PdfEngineImpl::CollectDueElements(int pageNo, bool onlyFromRecordedRun) {
    if (!elementsLoaded || pageNo < 1 || pageNo > pageCount) {
        return;
    }
    int i = pageNo - 1;
    std::lock_guard<ContextLock> pageGuard(pageLock);
    pdf_page* page = LoadPdfPage(pageNo, true, false);
    if (!page || elementsLoaded[i] != 2) {
        return;
    }
    PageListRecord* run = AcquirePageList(page, true);
    if (!run && onlyFromRecordedRun) {
        return;
    }
    // Marked first: collecting asks for the page's links itself.
    elementsLoaded[i] = 1;
    // The images, when no render has recorded the page's run yet.
    if (!imageRects[i] && !run) {
        ReleasePageList(AcquirePageList(page, false));
    }
    {
        std::lock_guard<ContextLock> ctxGuard(contextLock);
        CollectPageLinks(this, pageNo, page);
        CollectComments(this, pageNo, page);
    }
    ReleasePageList(run);
}

void PdfEngineImpl::LoadPageSignatures(int pageNo) {
    fz_context* ctx = Ctx();
    if (!pages || !ctx || pageNo < 1 || pageNo > GetPageCount()) {
        return;
    }
    int i = pageNo - 1;
    std::lock_guard<ContextLock> pageGuard(pageLock);
    if (__atomic_load_n(&pages[i], __ATOMIC_ACQUIRE)) {
        return;
    }
    std::lock_guard<ContextLock> ctxGuard(contextLock);
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        page = LoadEnginePage(ctx, doc, i);
    }
    fz_catch(ctx) {
        return;
    }
    __atomic_store_n(&pages[i], page, __ATOMIC_RELEASE);
    // Elements stay uncollected: a later load with elements adds the links
    // and comments and keeps these fields.
    pageSignatures[i] = CollectSignatureWidgets(this, ctx, page, pageNo);
}

// The rectangle of an annotation in display coordinates; raises.
static DoubleRect AnnotRect(fz_context* ctx, pdf_page* page, pdf_annot* annot) {
    fz_matrix pageCtm = EnginePageCtm(ctx, page->obj, nullptr);
    fz_rect r =
        fz_transform_rect(pdf_to_rect(ctx, pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Rect))), pageCtm);
    return DoubleRect::FromXY(r.x0, r.y0, r.x1, r.y1);
}

// A new comment element for an annotation, or null; takes the context lock.
static PdfComment* NewComment(PdfEngineImpl* engine, pdf_page* page, pdf_annot* annot, int pageNo) {
    fz_context* ctx = engine->Ctx();
    std::lock_guard<ContextLock> guard(engine->contextLock);
    DoubleRect rect;
    wchar_t* contents = nullptr;
    fz_var(contents);
    fz_try(ctx) {
        rect = AnnotRect(ctx, page, annot);
        contents = PdfStringToWide(ctx, pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Contents)));
    }
    fz_catch(ctx) {
        free(contents);
        return nullptr;
    }
    PdfComment* c = new PdfComment(contents, rect, pageNo);
    free(contents);
    return c;
}

static bool IsZeroRect(fz_rect r) {
    return r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0;
}

static DoubleRect NormalRect(fz_rect r) {
    return DoubleRect::FromXY(r.x0, r.y0, r.x1, r.y1);
}

GrowArray<PageElement*>* PdfEngineImpl::GetPageElements(int pageNo) {
    pdf_page* page = LoadPdfPage(pageNo, true, true);
    if (!page) {
        return nullptr;
    }
    int i = pageNo - 1;
    // The lists are written once, by the first request after the page's
    // first load with elements, under pageLock.
    std::lock_guard<ContextLock> pageGuard(pageLock);
    CollectDueElements(pageNo);
    auto* els = new GrowArray<PageElement*>();
    if (fz_rect* rects = imageRects[i]) {
        for (int k = 0; !IsZeroRect(rects[k]); k++) {
            els->Append(new PdfImage(this, pageNo, NormalRect(rects[k]), k));
        }
    }
    if (PdfSignature** sigs = pageSignatures[i]) {
        std::lock_guard<ContextLock> guard(contextLock);
        for (int k = 0; sigs[k]; k++) {
            els->Append(CopyPageSignature(sigs[k]));
        }
    }
    if (pdf_annot** comments = pageComments[i]) {
        for (int k = 0; comments[k]; k++) {
            if (PdfComment* c = NewComment(this, page, comments[k], pageNo)) {
                els->Append(c);
            }
        }
    }
    for (PageLink* l = pageLinks[i]; l; l = l->next) {
        els->Append(new PdfLink(this, &l->dest, NormalRect(l->rect), pageNo));
    }
    els->Reverse();
    return els;
}

PdfPreviewSig* PdfEngineImpl::PreviewSealAt(int pageNo, DoublePoint pt) {
    // Not contextLock: the pointer moving over a page being drawn must not
    // wait for the drawing.
    std::lock_guard<std::mutex> guard(previewLock);
    if (!previewSeals) {
        return nullptr;
    }
    for (size_t k = 0; k < previewSeals->Len(); k++) {
        SigPos* seal = previewSeals->At(k);
        if (!seal || seal->page_no != pageNo) {
            continue;
        }
        CalculateSigPosRect(seal);
        if (DoubleRect::FromXY(seal->x0, seal->y0, seal->x1, seal->y1).Contains(pt)) {
            return new PdfPreviewSig(this, seal);
        }
    }
    return nullptr;
}

PageElement* PdfEngineImpl::GetElementAt(int pageNo, DoublePoint pt) {
    pdf_page* page = LoadPdfPage(pageNo, true, true);
    if (!page) {
        return nullptr;
    }
    int i = pageNo - 1;
    // Seal previews lie on top of everything else on the page.
    if (PdfPreviewSig* preview = PreviewSealAt(pageNo, pt)) {
        return preview;
    }
    // While the page's run is being recorded (its first drawing) there is
    // nothing on the screen to point at; the window does not wait for it.
    // Nor does it run the page itself: the links in its text are read from
    // the recording the drawing leaves.
    std::unique_lock<ContextLock> pageGuard(pageLock, std::try_to_lock);
    if (!pageGuard.owns_lock()) {
        return nullptr;
    }
    CollectDueElements(pageNo, true);
    if (PdfSignature** sigs = pageSignatures[i]) {
        for (int k = 0; sigs[k]; k++) {
            if (sigs[k]->rect.Contains(pt)) {
                std::lock_guard<ContextLock> guard(contextLock);
                return CopyPageSignature(sigs[k]);
            }
        }
    }
    for (PageLink* l = pageLinks[i]; l; l = l->next) {
        if (FzRectContainsPoint(l->rect, (float)pt.x, (float)pt.y)) {
            return new PdfLink(this, &l->dest, NormalRect(l->rect), pageNo, pt);
        }
    }
    if (pdf_annot** comments = pageComments[i]) {
        for (int k = 0; comments[k]; k++) {
            PdfComment* c = NewComment(this, page, comments[k], pageNo);
            if (c && c->annot.rect.Contains(pt)) {
                return c;
            }
            delete c;
        }
    }
    if (fz_rect* rects = imageRects[i]) {
        for (int k = 0; !IsZeroRect(rects[k]); k++) {
            if (FzRectContainsPoint(rects[k], (float)pt.x, (float)pt.y)) {
                return new PdfImage(this, pageNo, NormalRect(rects[k]), k);
            }
        }
    }
    return nullptr;
}

bool PdfEngineImpl::BenefitsFromClipping(int pageNo) {
    pdf_page* page = LoadPdfPage(pageNo, true, false);
    if (!page || !imageRects[pageNo - 1]) {
        return true;
    }
    DoubleRect mb = GetPageMediaBox(pageNo);
    fz_rect box = fz_make_rect((float)mb.x, (float)mb.y, (float)(mb.x + mb.dx), (float)(mb.y + mb.dy));
    fz_rect* rects = imageRects[pageNo - 1];
    for (int k = 0; !IsZeroRect(rects[k]); k++) {
        if (RectCoverage(box, rects[k]) >= 0.9f) {
            return false;
        }
    }
    return true;
}

// The pixels of one image at its own size; raises MuPDF errors.
static PageBitmap* ImageBitmap(fz_context* ctx, fz_image* image) {
    fz_pixmap* pix = nullptr;
    fz_pixmap* rgb = nullptr;
    PageBitmap* bmp = nullptr;
    fz_var(bmp);
    fz_var(pix);
    fz_var(rgb);
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
        if (cs == fz_device_rgb(ctx) || cs == fz_device_bgr(ctx)) {
            bmp = NewPageBitmapFromPixmap(ctx, pix);
        } else {
            rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
            bmp = NewPageBitmapFromPixmap(ctx, rgb);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, rgb);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return bmp;
}

PageBitmap* PdfEngineImpl::RenderImageOfPage(int pageNo, DoubleRect rect, int imageIndex) {
    pdf_page* page = LoadPdfPage(pageNo, false, true);
    fz_context* ctx = Ctx();
    if (!page || !ctx) {
        return nullptr;
    }
    InspectionState state;
    memset(&state, 0, sizeof(state));
    fz_device* dev = nullptr;
    fz_var(dev);
    {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_try(ctx) {
            dev = NewInspectionDevice(ctx, &state);
        }
        fz_catch(ctx) {
            return nullptr;
        }
    }
    bool ok = PlayPage(page, dev, fz_identity, RenderPurpose::View, nullptr, true, nullptr);
    std::lock_guard<ContextLock> guard(contextLock);
    PageBitmap* bmp = nullptr;
    fz_var(bmp);
    if (ok && imageIndex >= 0 && imageIndex < state.imageCount) {
        DoubleRect found = NormalRect(state.images[imageIndex].rect);
        if (found.x == rect.x && found.y == rect.y && found.dx == rect.dx && found.dy == rect.dy) {
            fz_try(ctx) {
                bmp = ImageBitmap(ctx, state.images[imageIndex].image);
            }
            fz_catch(ctx) {
                bmp = nullptr;
            }
        }
    }
    FreeInspectionState(ctx, &state);
    return bmp;
}
