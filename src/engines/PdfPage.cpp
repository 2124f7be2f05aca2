// Pages: loading them on demand (with their links, comments and signature
// widgets), their media and content boxes, the page-to-screen matrix and
// the conversions built on it, and named destinations.
//
// Geometry follows the page dictionary by the engine's own rules, which
// differ from MuPDF's in three unusual cases: a UserUnit written as an
// integer is ignored, a Rotate that is not a multiple of 90 counts as 0 and
// a CropBox entirely outside the MediaBox leaves a page without area (it
// measures 0 x 0 and draws nothing). Everything the engine does with a page
// (drawing, text boxes, links, comments, marks, conversions) uses this one
// page space; MuPDF's layout is mapped onto it where MuPDF draws.

#include "engines/PdfEngine.h"

#include "base/TextOps.h"
#include "engines/EngineUtil.h"
#include "engines/PdfLinks.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

static pdf_page* LoadedPage(pdf_page** pages, int i) {
    return __atomic_load_n(&pages[i], __ATOMIC_ACQUIRE);
}

pdf_page* PdfEngineImpl::LoadPdfPage(int pageNo, bool onlyIfLoaded, bool withElements) {
    if (!pages || pageNo < 1 || pageNo > pageCount) {
        return nullptr;
    }
    int i = pageNo - 1;
    if (onlyIfLoaded) {
        return LoadedPage(pages, i);
    }
    fz_context* ctx = Ctx();
    if (!ctx) {
        return nullptr;
    }
    std::lock_guard<ContextLock> pageGuard(pageLock);
    pdf_page* page = LoadedPage(pages, i);
    if (page && (elementsLoaded[i] || !withElements)) {
        return page;
    }
    std::lock_guard<ContextLock> ctxGuard(contextLock);
    if (!page) {
        pdf_page* loaded = nullptr;
        fz_var(loaded);
        PreparePageLookup(i);
        fz_try(ctx) {
            loaded = LoadEnginePage(ctx, doc, i);
        }
        fz_catch(ctx) {
            loaded = nullptr;
        }
        if (!loaded) {
            return nullptr;
        }
        __atomic_store_n(&pages[i], loaded, __ATOMIC_RELEASE);
        page = loaded;
        NotePagesRead(1);
    }
    if (withElements && !elementsLoaded[i]) {
        // Signature fields now; links and comments when first asked for.
        CollectPageElements(pageNo, page);
        elementsLoaded[i] = 2;
    }
    return page;
}

bool PdfEngineImpl::TryLoadPage(int pageNo) {
    return LoadPdfPage(pageNo, false, true) != nullptr;
}

int PdfEngineImpl::GetPageNo(pdf_page* page) {
    if (!pages || !page) {
        return 0;
    }
    for (int i = 0; i < pageCount; i++) {
        if (LoadedPage(pages, i) == page) {
            return i + 1;
        }
    }
    return 0;
}

// Reads MediaBox, CropBox and Rotate with inheritance, UserUnit from the
// page itself; what was read before an error stays.
static void ReadPageBoxes(fz_context* ctx,
                          pdf_obj* pageObj,
                          fz_rect* mediabox,
                          fz_rect* cropbox,
                          float* userUnit,
                          int* rotate) {
    fz_try(ctx) {
        // MuPDF reads a missing rectangle as an inverted one; here it stays
        // all zero.
        pdf_obj* mb = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(MediaBox));
        if (pdf_is_array(ctx, mb)) {
            *mediabox = pdf_to_rect(ctx, mb);
        }
        pdf_obj* cb = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(CropBox));
        if (pdf_is_array(ctx, cb)) {
            *cropbox = pdf_to_rect(ctx, cb);
        }
        pdf_obj* rot = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Rotate));
        if (pdf_is_real(ctx, rot)) {
            *rotate = (int)(pdf_to_real(ctx, rot) + 0.5f);
        } else {
            *rotate = pdf_to_int(ctx, rot);
        }
        pdf_obj* unit = pdf_dict_get(ctx, pageObj, PDF_NAME(UserUnit));
        if (pdf_is_real(ctx, unit)) {
            *userUnit = pdf_to_real(ctx, unit);
        }
    }
    fz_catch(ctx) {}
}

static bool IsEmptyFzRect(fz_rect r) {
    return r.x0 == r.x1 || r.y0 == r.y1;
}

fz_matrix EnginePageCtm(fz_context* ctx, pdf_obj* pageObj, fz_rect* bounds) {
    fz_rect mediabox = fz_make_rect(0, 0, 0, 0), cropbox = mediabox;
    float userUnit = 1.0f;
    int rotate = 0;
    ReadPageBoxes(ctx, pageObj, &mediabox, &cropbox, &userUnit, &rotate);
    if (IsEmptyFzRect(mediabox)) {
        mediabox = fz_make_rect(0, 0, 612, 792);
    }
    if (!IsEmptyFzRect(cropbox)) {
        mediabox = fz_intersect_rect(mediabox, cropbox);
        if (fz_is_empty_rect(mediabox) || IsEmptyFzRect(mediabox)) {
            mediabox = fz_make_rect(0, 0, 0, 0);
        }
    }
    rotate = ((rotate % 360) + 360) % 360;
    if (rotate % 90 != 0) {
        rotate = 0;
    }
    fz_matrix ctm = fz_pre_rotate(fz_scale(userUnit, -userUnit), (float)-rotate);
    fz_rect real = fz_transform_rect(mediabox, ctm);
    ctm = fz_concat(ctm, fz_translate(-real.x0, -real.y0));
    if (bounds) {
        *bounds = fz_make_rect(0, 0, real.x1 - real.x0, real.y1 - real.y0);
    }
    return ctm;
}

fz_rect EnginePageBounds(fz_context* ctx, pdf_page* page) {
    fz_rect bounds;
    EnginePageCtm(ctx, page->obj, &bounds);
    return bounds;
}

fz_matrix EngineFromMuPdfSpace(fz_context* ctx, pdf_page* page) {
    fz_rect mediabox;
    fz_matrix mu;
    pdf_page_transform(ctx, page, &mediabox, &mu);
    fz_matrix ours = EnginePageCtm(ctx, page->obj, nullptr);
    if (mu.a * mu.d - mu.b * mu.c == 0) {
        return fz_identity;
    }
    return fz_concat(fz_invert_matrix(mu), ours);
}

DoubleRect PdfEngineImpl::GetPageMediaBox(int pageNo) {
    if (!mediaboxes || pageNo < 1 || pageNo > pageCount) {
        return DoubleRect();
    }
    int i = pageNo - 1;
    if (__atomic_load_n(&mediaboxReady[i], __ATOMIC_ACQUIRE)) {
        return mediaboxes[i];
    }
    fz_context* ctx = Ctx();
    if (!ctx) {
        return DoubleRect();
    }
    std::lock_guard<ContextLock> guard(contextLock);
    if (__atomic_load_n(&mediaboxReady[i], __ATOMIC_ACQUIRE)) {
        return mediaboxes[i];
    }
    pdf_obj* pageObj = PageObj(pageNo);
    if (!pageObj) {
        return DoubleRect();
    }
    fz_rect mediabox = fz_make_rect(0, 0, 0, 0), cropbox = mediabox;
    float userUnit = 1.0f;
    int rotate = 0;
    ReadPageBoxes(ctx, pageObj, &mediabox, &cropbox, &userUnit, &rotate);

    if (IsEmptyFzRect(mediabox)) {
        char msg[64];
        snprintf(msg, sizeof(msg), "cannot find page size for page %d", pageNo);
        EngineWarn(ctx, msg);
        mediabox = fz_make_rect(0, 0, 612, 792);
    }
    if (!IsEmptyFzRect(cropbox)) {
        mediabox = fz_intersect_rect(mediabox, cropbox);
        if (fz_is_empty_rect(mediabox) || IsEmptyFzRect(mediabox)) {
            return DoubleRect();
        }
    }
    if (rotate % 90 != 0) {
        rotate = 0;
    }
    mediabox = fz_transform_rect(mediabox, fz_rotate((float)rotate));
    DoubleRect box(0, 0, (mediabox.x1 - mediabox.x0) * userUnit, (mediabox.y1 - mediabox.y0) * userUnit);
    mediaboxes[i] = box;
    if (box.dx != 0 && box.dy != 0) {
        __atomic_store_n(&mediaboxReady[i], 1, __ATOMIC_RELEASE);
    }
    // The layout reads every page's box once: the dictionaries read for it
    // need not stay.
    NotePagesRead(1);
    return box;
}

// How long the window waits for a page's content box.
constexpr int kContentBoxBudgetMs = 150;

DoubleRect PdfEngineImpl::GetPageContentBox(int pageNo, RenderPurpose target) {
    pdf_page* page = LoadPdfPage(pageNo, false, true);
    fz_context* ctx = Ctx();
    if (!page || !ctx) {
        return DoubleRect();
    }
    fz_rect bbox = fz_make_rect(0, 0, 0, 0);
    fz_rect bounds = fz_empty_rect;
    fz_device* dev = nullptr;
    {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_var(dev);
        fz_try(ctx) {
            dev = fz_new_bbox_device(ctx, &bbox);
            bounds = EnginePageBounds(ctx, page);
        }
        fz_catch(ctx) {
            fz_drop_device(ctx, dev);
            return DoubleRect();
        }
    }
    // For the screen the box is asked for by the window while it lays the
    // pages out: a page that takes long to run (or waits behind a long
    // drawing) gives up after a short while and has its media box.
    FitzAbortCookie cookie;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watch;
    if (target == RenderPurpose::View) {
        watch = std::thread([&] {
            std::unique_lock<std::mutex> l(m);
            if (!cv.wait_for(l, std::chrono::milliseconds(kContentBoxBudgetMs), [&] { return done; })) {
                cookie.RequestAbort();
            }
        });
    }
    bool ok = PlayPage(page, dev, fz_identity, target, &bounds, false, watch.joinable() ? &cookie : nullptr);
    if (watch.joinable()) {
        {
            std::lock_guard<std::mutex> l(m);
            done = true;
        }
        cv.notify_one();
        watch.join();
    }
    // The bbox device starts from an empty (inverted) rectangle; one that is
    // still inverted collected nothing.
    if (ok && !fz_is_empty_rect(bbox) && bbox.x1 >= bbox.x0 && bbox.y1 >= bbox.y0) {
        DoubleRect r = DoubleRect::FromXY(bbox.x0, bbox.y0, bbox.x1, bbox.y1);
        return DoubleRect::Intersect(r, GetPageMediaBox(pageNo));
    }
    if (ok && fz_is_empty_rect(bbox)) {
        return DoubleRect();
    }
    return GetPageMediaBox(pageNo);
}

fz_matrix PageTransform(fz_rect box, float zoom, int rotation) {
    fz_matrix m = fz_rotate((float)rotation);
    m.a *= zoom;
    m.b *= zoom;
    m.c *= zoom;
    m.d *= zoom;
    int r = ((rotation % 360) + 360) % 360;
    float tx = 0, ty = 0;
    if (r == 90) {
        ty = -box.y1;
    } else if (r == 180) {
        tx = -box.x1;
        ty = -box.y1;
    } else if (r == 270) {
        tx = -box.x1;
    }
    m.e += tx * m.a + ty * m.c;
    m.f += tx * m.b + ty * m.d;
    if (m.a * m.d - m.b * m.c == 0) {
        return fz_identity;
    }
    return m;
}

fz_matrix PdfEngineImpl::PageTransformFromMediaBox(int pageNo, float zoom, int rotation) {
    DoubleRect mb = GetPageMediaBox(pageNo);
    fz_rect box = fz_make_rect((float)mb.x, (float)mb.y, (float)(mb.x + mb.dx), (float)(mb.y + mb.dy));
    return PageTransform(box, zoom, rotation);
}

fz_matrix PdfEngineImpl::PageTransformFromPage(pdf_page* page, float zoom, int rotation) {
    fz_context* ctx = Ctx();
    fz_rect bounds = fz_make_rect(0, 0, 0, 0);
    if (ctx && page) {
        std::lock_guard<ContextLock> guard(contextLock);
        fz_try(ctx) {
            bounds = EnginePageBounds(ctx, page);
        }
        fz_catch(ctx) {}
    }
    return PageTransform(bounds, zoom, rotation);
}

DoubleRect PdfEngineImpl::ConvertRect(DoubleRect rect, int pageNo, float zoom, int rotation, bool inverse) {
    fz_matrix m = PageTransformFromMediaBox(pageNo, zoom, rotation);
    if (inverse) {
        m = fz_invert_matrix(m);
    }
    fz_rect r = fz_make_rect((float)rect.x, (float)rect.y, (float)(rect.x + rect.dx), (float)(rect.y + rect.dy));
    r = fz_transform_rect(r, m);
    return DoubleRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
}

DoublePoint PdfEngineImpl::ConvertPoint(DoublePoint pt, int pageNo, float zoom, int rotation, bool inverse) {
    fz_matrix m = PageTransformFromMediaBox(pageNo, zoom, rotation);
    if (inverse) {
        m = fz_invert_matrix(m);
    }
    fz_point p = fz_transform_point(fz_make_point((float)pt.x, (float)pt.y), m);
    return DoublePoint(p.x, p.y);
}

// Owns the record it points to.
class NamedDest : public PdfLink {
  public:
    NamedDest(PdfEngineImpl* engine, LinkDest* ld) : PdfLink(engine, ld, DoubleRect()), owned(ld) {}
    ~NamedDest() override {
        FreeLinkDest(owned);
        delete owned;
    }
    LinkDest* owned;
};

PageDestination* PdfEngineImpl::FindNamedDest(const wchar_t* name) {
    fz_context* ctx = Ctx();
    if (!ctx || !doc || !name) {
        return nullptr;
    }
    char* utf8 = text::WideToUtf8(name);
    if (!utf8) {
        return nullptr;
    }
    LinkDest* ld = new LinkDest;
    InitLinkDest(ld);
    {
        std::lock_guard<ContextLock> guard(contextLock);
        pdf_obj* str = nullptr;
        fz_var(str);
        fz_try(ctx) {
            str = pdf_new_string(ctx, utf8, strlen(utf8));
            pdf_obj* dest = LookupNamedDest(ctx, doc, str);
            if (dest) {
                // A named destination resolves like the D of a GoTo action.
                pdf_obj* action = pdf_new_dict(ctx, doc, 2);
                fz_try(ctx) {
                    pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(GoTo));
                    pdf_dict_put(ctx, action, PDF_NAME(D), dest);
                    LinkPageList list = AllPages();
                    parse_link_action(ctx, doc, action, list, ld);
                }
                fz_always(ctx) {
                    pdf_drop_obj(ctx, action);
                }
                fz_catch(ctx) {
                    fz_rethrow(ctx);
                }
            }
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, str);
        }
        fz_catch(ctx) {
            FreeLinkDest(ld);
        }
    }
    free(utf8);
    if (ld->kind != LinkKind::GoTo || ld->page == -1) {
        FreeLinkDest(ld);
        delete ld;
        return nullptr;
    }
    NamedDest* res = new NamedDest(this, ld);
    return res;
}
