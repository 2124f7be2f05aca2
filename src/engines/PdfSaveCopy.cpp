// Saving a copy of the document, with the user's marks written into the
// copy as markup annotations in an incremental update.
//
// The marks go into a document opened from the copy, never into the open
// document: the open document stays as it was loaded, so a second copy (or
// a later signing save) does not carry the first copy's objects or point
// its update at the first copy's cross-reference.

#include "base/FileUtil.h"
#include "mupdf-fence.h"
#include "base/TextOps.h"
#include "engines/EngineUtil.h"
#include "engines/PdfEngine.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

// Returns the document's bytes as MuPDF's file stream yields them. When that throws or yields
// nothing, it reads the file named by fileName instead, and returns null without one. SaveCopyAs
// releases the result with free.
unsigned char* PdfEngineImpl::LoadFileBytes(size_t* cbCount) {
    fz_context* ctx = Ctx();
    if (ctx && doc) {
        std::lock_guard<ContextLock> guard(contextLock);
        unsigned char* data = nullptr;
        fz_var(data);
        fz_try(ctx) {
            data = fz_extract_stream_data(ctx, doc->file, cbCount);
        }
        fz_catch(ctx) {
            data = nullptr;
        }
        if (data) {
            return data;
        }
    }
    if (!fileName) {
        return nullptr;
    }
    return (unsigned char*)FileReadAll(fileName, cbCount);
}

// Writes the bytes to path, then writes the marks into that file. If the first write fails, it
// tries once more with the bytes read straight from fileName. When there are no marks, the result
// is that of the plain copy.
bool PdfEngineImpl::SaveCopyAs(const wchar_t* path) {
    if (!path) {
        return false;
    }
    size_t len = 0;
    unsigned char* data = LoadFileBytes(&len);
    bool ok = data && FileWriteAll(path, data, len);
    free(data);
    if (!ok) {
        if (!fileName) {
            return false;
        }
        char* bytes = FileReadAll(fileName, &len);
        ok = bytes && FileWriteAll(path, bytes, len);
        free(bytes);
        if (!ok) {
            return false;
        }
    }
    return SaveUserAnnotations(path);
}

// Returns true when the check is not for saving or there are no pages. Otherwise every page must
// be an indirect object with a nonzero number, because SaveUserAnnotations finds each page in the
// copy by that number and generation.
bool PdfEngineImpl::CanSaveUserAnnotations(bool forSaving) {
    if (!forSaving || GetPageCount() == 0) {
        return true;
    }
    std::lock_guard<ContextLock> guard(contextLock);
    fz_context* ctx = Ctx();
    // WalkAllPages runs first, under the context lock, before pageObjs is read for each page.
    WalkAllPages();
    for (int i = 0; i < GetPageCount(); i++) {
        if (!pageObjs[i] || !pdf_is_indirect(ctx, pageObjs[i]) || pdf_to_num(ctx, pageObjs[i]) == 0) {
            return false;
        }
    }
    return true;
}

// Parses one object from text; raises MuPDF errors.
static pdf_obj* ParseObject(fz_context* ctx, pdf_document* doc, const char* src) {
    // fz_always releases the lexer buffer and the stream whether parsing succeeds or throws. The
    // catch rethrows, so the caller's fz_try handles the error.
    fz_stream* stm = fz_open_memory(ctx, (const unsigned char*)src, strlen(src));
    pdf_lexbuf lb;
    pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    pdf_obj* obj = nullptr;
    fz_try(ctx) {
        obj = pdf_parse_stm_obj(ctx, doc, stm, &lb);
    }
    fz_always(ctx) {
        pdf_lexbuf_fin(ctx, &lb);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return obj;
}

// Any type other than the first three gives Squiggly.
static const char* SubtypeName(UserAnnotationType type) {
    switch (type) {
        case UserAnnotationType::Highlight:
            return "Highlight";
        case UserAnnotationType::Underline:
            return "Underline";
        case UserAnnotationType::StrikeOut:
            return "StrikeOut";
        default:
            return "Squiggly";
    }
}

// The texts of one annotation, made before MuPDF's error handling starts.
struct AnnotTexts {
    // Each text is made by text::Format and released with free. Null means formatting failed,
    // which WriteUserAnnotation turns into an out-of-memory error.
    char* dict = nullptr;
    char* form = nullptr;
    char* content = nullptr;
    ~AnnotTexts() {
        free(dict);
        free(form);
        free(content);
    }
};

static void MakeAnnotTexts(const UserAnnotation& a,
                           fz_rect r,
                           int rotation,
                           int pageNum,
                           int pageGen,
                           AnnotTexts& out) {
    float x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    float w = x1 - x0, h = y1 - y0;
    // The form is turned by /Matrix at the page's rotation, so its box is sized in the turned
    // frame. For example, a rectangle 20 wide and 100 high on a page turned 90 gives w=100 and
    // h=20, and the bar or line runs along the 100-unit side.
    if (rotation % 180 == 90) {
        float t = w;
        w = h;
        h = t;
    }
    char* quads;
    // With rotation 0 the corner order is top-left, top-right, bottom-left, bottom-right in PDF
    // space, where y grows upward. Each other case starts from the corner that becomes the text's
    // top-left once the page is turned clockwise. For 90 that corner is (x0,y0). The default case
    // is 270.
    switch (rotation) {
        case 0:
            quads = text::Format("[%f %f %f %f %f %f %f %f]", x0, y1, x1, y1, x0, y0, x1, y0);
            break;
        case 90:
            quads = text::Format("[%f %f %f %f %f %f %f %f]", x0, y0, x0, y1, x1, y0, x1, y1);
            break;
        case 180:
            quads = text::Format("[%f %f %f %f %f %f %f %f]", x1, y0, x0, y0, x1, y1, x0, y1);
            break;
        default:
            quads = text::Format("[%f %f %f %f %f %f %f %f]", x1, y1, x1, y0, x0, y1, x0, y0);
            break;
    }
    // Colour channels 0..255 are scaled to 0..1, so 255 gives 1.0 and 128 gives about 0.502.
    float R = a.color.r / 255.0f, G = a.color.g / 255.0f, B = a.color.b / 255.0f;
    // /F 4 is the Print flag. /P names the page by its object number and generation. /AP starts
    // empty and gets /N only when an appearance stream is written. A failed quads text falls back
    // to an empty array.
    out.dict = text::Format(
        "<<    /Type /Annot /Subtype /%s    /Rect [%f %f %f %f]    /C [%f %f %f]    /F %d    /P %d %d R    "
        "/QuadPoints %s    /AP << >>>>",
        SubtypeName(a.type), x0, y0, x1, y1, R, G, B, 4, pageNum, pageGen, quads ? quads : "[]");
    free(quads);
    // The GS state sets a constant opacity from the alpha, for example 128 gives 0.502, and
    // multiplies with what lies below. Only the highlight uses it, because the other types have
    // ExtGState removed.
    out.form = text::Format(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 %f %f] /Resources << /ProcSet [/PDF] /ExtGState << /GS << "
        "/Type /ExtGState /ca %f /AIS false /BM /Multiply >> >> >> >>",
        w, h, a.color.a / 255.0f);
    // Everything is drawn in form space from 0,0 to w,h. A highlight fills the box. An underline
    // is a 1-unit line at y 0.5, and a strike-out sits at h/2. A squiggly draws two thin dashed
    // lines at 0.25 and 0.75 whose dash phases differ by one dash, so the dashes alternate.
    switch (a.type) {
        case UserAnnotationType::Highlight:
            out.content = text::Format("q /DeviceRGB cs /GS gs %f %f %f rg 0 0 %f %f re f Q\n", R, G, B, w, h);
            break;
        case UserAnnotationType::Underline:
            out.content = text::Format("q /DeviceRGB CS %f %f %f RG 1 w [] 0 d 0 0.5 m %f 0.5 l S Q\n", R, G, B, w);
            break;
        case UserAnnotationType::StrikeOut:
            out.content =
                text::Format("q /DeviceRGB CS %f %f %f RG 1 w [] 0 d 0 %f m %f %f l S Q\n", R, G, B, h / 2, w, h / 2);
            break;
        default:
            out.content = text::Format(
                "q /DeviceRGB CS %f %f %f RG 0.5 w [1] 1.5 d 0 0.25 m %f 0.25 l S [1] 0.5 d 0 0.75 m %f 0.75 l S Q\n",
                R, G, B, w, w);
            break;
    }
}

// Writes one mark into doc as an annotation of the page; raises MuPDF
// errors.
static void WriteUserAnnotation(fz_context* ctx,
                                pdf_document* doc,
                                pdf_obj* pageRef,
                                const UserAnnotation& a,
                                pdf_obj* annots) {
    pdf_obj* page = pdf_resolve_indirect(ctx, pageRef);
    int rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
    // A negative Rotate is normalized, for example -90 becomes 270.
    rotation = ((rotation % 360) + 360) % 360;
    // As the engine lays the page out: a turn that is no multiple of 90
    // degrees counts as none.
    if (rotation % 90 != 0) {
        rotation = 0;
    }
    // The mark's rectangle is in the engine's page coordinates. Inverting the page transform
    // brings it back into the page's own PDF space.
    fz_matrix pageCtm = EnginePageCtm(ctx, page, nullptr);
    fz_rect r =
        fz_make_rect((float)a.rect.x, (float)a.rect.y, (float)(a.rect.x + a.rect.dx), (float)(a.rect.y + a.rect.dy));
    r = fz_transform_rect(r, fz_invert_matrix(pageCtm));

    // The texts live on the heap and are deleted in fz_always, because MuPDF's errors leave with
    // longjmp, which would skip a local object's destructor.
    AnnotTexts* texts = new AnnotTexts();
    MakeAnnotTexts(a, r, rotation, pdf_to_num(ctx, pageRef), pdf_to_gen(ctx, pageRef), *texts);
    pdf_obj* annot = nullptr;
    pdf_obj* form = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(annot);
    fz_var(form);
    fz_var(buf);
    fz_try(ctx) {
        if (!texts->dict || !texts->form || !texts->content) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        }
        // The parsed dictionary becomes a new object in doc. annot is the reference to it, pushed
        // onto Annots and then dropped in fz_always.
        annot = pdf_add_object_drop(ctx, doc, ParseObject(ctx, doc, texts->dict));
        pdf_array_push(ctx, annots, annot);
        // Without the key's handling of new streams the appearance of an
        // encrypted document stays empty.
        if (!doc->crypt) {
            // The form is parsed as a plain dictionary. It becomes a stream only when its added
            // object is given data by pdf_update_stream.
            form = ParseObject(ctx, doc, texts->form);
            if (a.type != UserAnnotationType::Highlight) {
                pdf_dict_del(ctx, pdf_dict_get(ctx, form, PDF_NAME(Resources)), PDF_NAME(ExtGState));
            }
            if (rotation != 0) {
                pdf_dict_put_matrix(ctx, form, PDF_NAME(Matrix), fz_rotate((float)rotation));
            }
            size_t len = strlen(texts->content);
            buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)texts->content, len);
            // Length is the uncompressed size, matching the flag 0 passed to pdf_update_stream.
            pdf_dict_put_int(ctx, form, PDF_NAME(Length), (int64_t)len);
            pdf_obj* ref = pdf_add_object(ctx, doc, form);
            pdf_update_stream(ctx, doc, ref, buf, 0);
            pdf_dict_put(ctx, pdf_dict_get(ctx, annot, PDF_NAME(AP)), PDF_NAME(N), ref);
            pdf_drop_obj(ctx, ref);
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, form);
        pdf_drop_obj(ctx, annot);
        delete texts;
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// The range test relies on the enum order from Highlight to Squiggly. Other types, and marks of
// other pages, are never written.
static bool IsMark(const UserAnnotation& a, int pageNo) {
    return a.pageNo == pageNo && a.type >= UserAnnotationType::Highlight && a.type <= UserAnnotationType::Squiggly;
}

// Writes the marks of one page into the copy; false on an error.
static bool WriteMarksOfPage(fz_context* ctx,
                             pdf_document* copy,
                             int pageNum,
                             int pageGen,
                             int pageNo,
                             const UserAnnotation* marks,
                             size_t markCount) {
    pdf_obj* pageRef = nullptr;
    // ok is an int marked with fz_var, so its value survives the jump into fz_catch.
    int ok = 1;
    fz_var(pageRef);
    fz_var(ok);
    fz_try(ctx) {
        // The page as the copy knows it, by the same object number.
        pageRef = pdf_new_indirect(ctx, copy, pageNum, pageGen);
        pdf_obj* page = pdf_resolve_indirect(ctx, pageRef);
        if (!pdf_is_dict(ctx, page)) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "page object missing in the copy");
        }
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, annots)) {
            // A missing Annots value, or one that is not an array, is replaced by a new array
            // sized for markCount.
            annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), (int)markCount);
        }
        // An inline array is moved into an object of its own and the page points at it. annots is
        // then read again from the page.
        if (!pdf_is_indirect(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)))) {
            pdf_obj* ref = pdf_add_object(ctx, copy, annots);
            pdf_dict_put_drop(ctx, page, PDF_NAME(Annots), ref);
            annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        }
        // An error in any mark abandons the rest of the page and returns false. Marks already
        // added stay in the in-memory copy, but the caller then does not save.
        for (size_t k = 0; k < markCount; k++) {
            if (IsMark(marks[k], pageNo)) {
                WriteUserAnnotation(ctx, copy, pageRef, marks[k], annots);
            }
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, pageRef);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok != 0;
}

// Opens the file just written. If it is encrypted and the empty password fails, the open
// document's 32-byte key is copied in. Returns null on any error, including a page count different
// from the open document's.
static pdf_document* OpenCopy(fz_context* ctx, const char* path, pdf_document* doc, int pageCount) {
    pdf_document* copy = nullptr;
    fz_var(copy);
    fz_try(ctx) {
        copy = pdf_open_document(ctx, path);
        if (copy->crypt && !pdf_authenticate_password(ctx, copy, "")) {
            // The copy has the open document's bytes and so its key.
            if (!doc->crypt) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "copy is encrypted");
            }
            memcpy(pdf_crypt_key(ctx, copy->crypt), pdf_crypt_key(ctx, doc->crypt), 32);
        }
        if (pdf_count_pages(ctx, copy) != pageCount) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "copy differs from the document");
        }
    }
    fz_catch(ctx) {
        pdf_drop_document(ctx, copy);
        copy = nullptr;
    }
    return copy;
}

static bool SaveIncrementally(fz_context* ctx, pdf_document* copy, const char* path) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        // Incremental saving appends only the changed objects after the copy's bytes. No
        // compression, garbage collection or appearance regeneration is done, so nothing else is
        // rewritten.
        pdf_write_options opts = pdf_default_write_options;
        opts.do_incremental = 1;
        opts.do_ascii = 0;
        opts.do_decompress = 0;
        opts.do_garbage = 0;
        opts.do_linear = 0;
        opts.do_appearance = 0;
        opts.do_compress = 0;
        pdf_save_document(ctx, copy, path, &opts);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok != 0;
}

bool PdfEngineImpl::SaveUserAnnotations(const wchar_t* path) {
    // The page lock is taken before the context lock, and no marks means the file is left
    // untouched.
    std::lock_guard<ContextLock> pageGuard(pageLock);
    if (userAnnots.Len() == 0) {
        return true;
    }
    fz_context* ctx = Ctx();
    char* utf8 = text::WideToUtf8(path);
    if (!ctx || !doc || !utf8) {
        free(utf8);
        return false;
    }
    std::lock_guard<ContextLock> ctxGuard(contextLock);
    WalkAllPages();
    int count = GetPageCount();
    const UserAnnotation* marks = &userAnnots.At(0);
    size_t markCount = userAnnots.Len();
    // A failed update is cut off again, leaving the plain copy.
    int64_t copySize = FileGetSize(path);
    // A size below zero means the copy could not be measured. Then no copy is opened and the save
    // fails.
    pdf_document* copy = copySize >= 0 ? OpenCopy(ctx, utf8, doc, count) : nullptr;
    bool ok = copy != nullptr;
    for (int pageNo = 1; pageNo <= count && ok; pageNo++) {
        pdf_obj* pageObj = pageObjs[pageNo - 1];
        // These are the same checks CanSaveUserAnnotations makes, since the copy's page is found
        // by this object number.
        if (!pageObj || !pdf_is_indirect(ctx, pageObj) || pdf_to_num(ctx, pageObj) == 0) {
            ok = false;
            break;
        }
        bool any = false;
        // Pages without marks are skipped, so their objects are not touched in the copy.
        for (size_t k = 0; k < markCount && !any; k++) {
            any = IsMark(marks[k], pageNo);
        }
        if (any) {
            ok = WriteMarksOfPage(ctx, copy, pdf_to_num(ctx, pageObj), pdf_to_gen(ctx, pageObj), pageNo, marks,
                                  markCount);
        }
    }
    if (ok) {
        ok = SaveIncrementally(ctx, copy, utf8);
    }
    pdf_drop_document(ctx, copy);
    // Truncating happens after the copy is dropped, and only when the file's size changed.
    if (!ok && copySize >= 0 && FileGetSize(path) != copySize) {
        if (truncate(utf8, copySize) != 0) {
            EngineWarn(ctx, "cannot restore the copy after a failed save");
        }
    }
    free(utf8);
    return ok;
}
