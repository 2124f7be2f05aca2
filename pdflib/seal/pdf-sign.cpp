// Signature widgets, the signature dictionary and the two signing entry
// points.

#include "seal/pdf-sign-imp.h"
#include "mupdf-fence.h"

#include "base/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>

namespace {

// Set by vp_sign_throw and RecordFailure and cleared by StartCall, so each thread sees only the
// outcome of its own last signing call.
thread_local pdf_sign_error tLastError = PDF_SIGN_OK;
// The int handed to vp_sign_throw with the code, such as an errno or the callback's return value;
// 0 for untyped failures.
thread_local int tLastDetail = 0;
// The text of the last typed failure, to tell it from MuPDF's own errors
// that pass through the same frames.
thread_local char tLastMessage[256];

// One row of the Filter and SubFilter names written into a signature dictionary.
struct SubFilterName {
    const char* filter;
    const char* subfilter;
};
// Indexed by SubFilter id minus one, so ids 1 to 7 map to rows 0 to 6; ids 1 and 2 are the two
// Adobe rows, the ones NewAppearanceLayers gives a blank layer.
const SubFilterName kSubFilters[] = {
    {"Adobe.PPKLite", "adbe.pkcs7.detached"},        {"Adobe.PPKLite", "adbe.pkcs7.sha1"},
    {"NORV.VelloranPDF", "norv.sm2.pkcs7.detached"}, {"NORV.VelloranPDF", "norv.pkcs7.sm3"},
    {"NORV.VelloranPDF", "sm2.pkcs7.detached"},      {"NORV.VelloranPDF", "sm2.pkcs7.sm3"},
    {"NORV.Pelorin", "GM.sm2cms.detached"},
};

// Documents that went through a signing save (or a failed one) keep the
// objects of that attempt in memory; they must be reloaded before another
// signing. MuPDF offers no place for our own mark in a document, so the
// documents are remembered by address together with their input stream; an
// entry only counts while that document still shows the attempt as unsaved
// changes, so a later document that happens to get the same addresses is
// not mistaken for it.
std::mutex gSignedLock;
// Key is the document's address, value the input stream it had when marked; WasSignedSinceLoad
// compares both.
std::map<pdf_document*, fz_stream*> gSignedDocs;

// Called once a signing call got past its checks, whether its save succeeded or not; any older
// entry for the same address is overwritten.
void MarkSigned(pdf_document* doc) {
    std::lock_guard<std::mutex> hold(gSignedLock);
    gSignedDocs[doc] = doc->file;
}

bool FileSizeOf(const char* path, int64_t* size) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return false;
    }
    *size = (int64_t)st.st_size;
    return true;
}

// True only while the entry still names the document's current stream and the document has unsaved
// changes; otherwise the entry is stale and is erased, so later lookups are plain misses.
bool WasSignedSinceLoad(fz_context* ctx, pdf_document* doc) {
    std::lock_guard<std::mutex> hold(gSignedLock);
    auto it = gSignedDocs.find(doc);
    if (it == gSignedDocs.end()) {
        return false;
    }
    if (it->second == doc->file && pdf_has_unsaved_changes(ctx, doc)) {
        return true;
    }
    gSignedDocs.erase(it);
    return false;
}

// The signing save appends to the file the document was loaded from. When
// that file changed since (another revision appended, replaced by another
// file), MuPDF would write its old bytes back over it; refuse instead.
bool FileMatchesDocument(fz_context* ctx, pdf_document* doc, const char* path) {
    int64_t size = -1;
    // A size that differs from the loaded one is enough to refuse without reading; a document with
    // no input stream cannot be compared and is refused too.
    if (!FileSizeOf(path, &size) || size != doc->file_size || !doc->file) {
        return false;
    }
    FILE* f = fopen(path, "rb");
    if (!f) {
        return true;  // the access check reports this one
    }
    bool same = true;
    // Both buffers are freed in fz_always; a failed allocation counts as a mismatch rather than an
    // error.
    unsigned char* a = (unsigned char*)malloc(65536);
    unsigned char* b = (unsigned char*)malloc(65536);
    fz_var(same);
    fz_try(ctx) {
        if (!a || !b) {
            same = false;
            break;
        }
        // Rewinds the document's own stream so the comparison starts at byte 0 whatever it read
        // last.
        fz_seek(ctx, doc->file, 0, SEEK_SET);
        for (;;) {
            size_t n0 = fz_read(ctx, doc->file, a, 65536);
            size_t n1 = fread(b, 1, 65536, f);
            // A short read on one side shows up as differing counts; both sides reaching the end
            // together (n0 == n1 == 0) ends the loop with same still true.
            if (n0 != n1 || memcmp(a, b, n0) != 0) {
                same = false;
                break;
            }
            if (n0 == 0) {
                break;
            }
        }
    }
    fz_always(ctx) {
        free(a);
        free(b);
        fclose(f);
    }
    // Any MuPDF error while reading the document's stream is swallowed and reported as a changed
    // file.
    fz_catch(ctx) {
        same = false;
    }
    return same;
}

void CheckWritable(fz_context* ctx, const char* path) {
    // Only probes write access: the descriptor is closed at once, and the real writes go to the
    // replacer's copy.
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    // These errno values become ACCESS_DENIED with errno as detail; any other becomes GENERIC.
    // vp_sign_throw never returns, so the second call is reached only for other errors.
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
        vp_sign_throw(ctx, PDF_SIGN_ERROR_ACCESS_DENIED, errno, "fopen() failed with EACCES");
    }
    vp_sign_throw(ctx, PDF_SIGN_ERROR_GENERIC, errno, "cannot open output file '%s'", path);
}

// Needs strictly positive width and height; an inverted or degenerate rect has no area.
bool HasArea(fz_rect r) {
    return r.x1 > r.x0 && r.y1 > r.y0;
}

// Maps any int into 0..359: -90 gives 270, 450 gives 90.
int NormalizeRotation(int r) {
    r %= 360;
    if (r < 0) {
        r += 360;
    }
    return r;
}

// Rotate may sit on a parent Pages node, hence the inheritable lookup.
int PageRotation(fz_context* ctx, pdf_obj* page) {
    return NormalizeRotation(pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate))));
}

fz_rect FormBBox(fz_context* ctx, pdf_obj* form) {
    if (!form) {
        return fz_empty_rect;
    }
    return pdf_dict_get_rect(ctx, form, PDF_NAME(BBox));
}

// Stores the text as UTF-16BE bytes led by the FE FF mark; invalid UTF-8 raises a TEXT error
// naming the field given in what. The converted buffer is freed whether the put succeeds or not.
void PutText(fz_context* ctx, pdf_document* doc, pdf_obj* dict, pdf_obj* key, const char* utf8, const char* what) {
    unsigned char* bytes = nullptr;
    size_t len = 0;
    if (!vp_utf8_to_pdf_text(utf8, &bytes, &len)) {
        vp_sign_throw(ctx, PDF_SIGN_ERROR_TEXT, 0, "fz_wchar_from_utf8(%s) failed.", what);
    }
    fz_try(ctx) {
        pdf_dict_put_drop(ctx, dict, key, pdf_new_string(ctx, (const char*)bytes, len));
    }
    fz_always(ctx) {
        free(bytes);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Runs before any object is added, so a refusal leaves the document as it was; a repaired
// document, one already saving, and one still holding an earlier signing attempt are all FROZEN.
void CheckCommon(fz_context* ctx, pdf_document* doc, const char* path) {
    if (pdf_was_repaired(ctx, doc) || doc->save_in_progress || WasSignedSinceLoad(ctx, doc)) {
        vp_sign_throw(ctx, PDF_SIGN_ERROR_FROZEN, 0,
                      "The PDF is opened in repair mode or incremental update is frozen.");
    }
}

// Everything from the access check to a completed signature. The unsaved
// signature is queued here, so that nothing is left pending when the checks
// refuse. The signed file is built whole beside the original (a copy of it
// with the new revision appended and completed) and renamed over it only
// once complete: a failure, or the process killed while the signer waits
// for a key or a timestamp, leaves the original byte-identical.
void SaveSignedWith(fz_context* ctx, pdf_document* doc, const char* path, pdf_obj* field, pdf_pkcs7_signer* signer) {
    // Gives a typed ACCESS_DENIED early, before the replacer is created.
    CheckWritable(ctx, path);
    // Held by pointer: MuPDF's errors jump over destructors. From Begin to
    // the commit the replacer holds the file's lock, so the check below and
    // the rename see the same file: another signer waits for this one, and
    // then finds the file changed.
    FileReplacer* replacer = new FileReplacer();
    if (!replacer->Begin(path)) {
        // Begin's errno and text are copied out because the replacer is deleted before the throw.
        int e = replacer->Error();
        std::string why = replacer->ErrorText();
        delete replacer;
        if (e == EACCES || e == EROFS) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_ACCESS_DENIED, e, "fopen() failed with EACCES");
        }
        vp_sign_throw(ctx, PDF_SIGN_ERROR_GENERIC, e, "cannot replace '%s': %s", path, why.c_str());
    }
    if (!FileMatchesDocument(ctx, doc, path)) {
        std::string other = replacer->WaitedFor();
        delete replacer;
        if (!other.empty()) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_FILE_CHANGED, 0,
                          "The file changed on disk since it was opened (%s wrote it meanwhile); reload it before "
                          "signing.",
                          other.c_str());
        }
        vp_sign_throw(ctx, PDF_SIGN_ERROR_FILE_CHANGED, 0,
                      "The file changed on disk since it was opened; reload it before signing.");
    }
    // Copies only the doc->file_size bytes that FileMatchesDocument just compared, so the new
    // revision is appended to exactly the loaded bytes.
    if (!replacer->CopyTarget(doc->file_size)) {
        int e = replacer->Error();
        delete replacer;
        vp_sign_throw(ctx, PDF_SIGN_ERROR_GENERIC, e, "cannot open output file '%s'", path);
    }
    replacer->RefuseIfChanged();
    fz_output* out = nullptr;
    int unlockedErr = 0, syncErr = 0;
    fz_var(out);
    fz_var(unlockedErr);
    fz_var(syncErr);
    fz_try(ctx) {
        // Must come before the write: the writer calls the signer's create_digest while completing
        // the signature, and the signer then reads the ranges from this temporary copy.
        vp_sig_signer_read_file(ctx, signer, replacer->TempPath(), field);
        // Queues the field so that pdf_write_document fills its ByteRange and Contents during the
        // save; fz_catch removes it again if anything fails.
        pdf_xref_store_unsaved_signature(ctx, doc, field, signer);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_incremental = 1;
        out = vp_new_append_output(ctx, replacer->TempPath());
        // The incremental write appends the new revision to the temporary copy, which
        // vp_new_append_output positioned at its end.
        pdf_write_document(ctx, doc, out, &opts);
        // Closing flushes the buffered output and closes the descriptor, so every byte is written
        // before Commit puts the copy in place.
        fz_close_output(ctx, out);
        if (!replacer->Commit()) {
            // ESTALE from Commit is reported as FILE_CHANGED; any other error as GENERIC with the
            // replacer's own text.
            if (replacer->Error() == ESTALE) {
                vp_sign_throw(ctx, PDF_SIGN_ERROR_FILE_CHANGED, 0,
                              "The file changed on disk since it was opened; reload it before signing.");
            }
            vp_sign_throw(ctx, PDF_SIGN_ERROR_GENERIC, replacer->Error(), "cannot replace '%s': %s", path,
                          replacer->ErrorText().c_str());
        }
        // Signed and in place; said below when written without a lock or
        // the folder's sync failed after the rename.
        unlockedErr = replacer->Unlocked();
        syncErr = replacer->Warning();
    }
    fz_always(ctx) {
        // out is still null when a failure came before the output was made.
        fz_drop_output(ctx, out);
        delete replacer;  // an uncommitted copy goes with it
    }
    fz_catch(ctx) {
        // Errors from the removal are swallowed so the rethrow carries the original failure.
        fz_try(ctx) {
            pdf_xref_remove_unsaved_signature(ctx, doc, field);
        }
        fz_catch(ctx) {}
        fz_rethrow(ctx);
    }
    // Warnings are printed only after success and never make the call fail.
    std::string warnings = WriteWarningText(std::string(path) + " is signed", unlockedErr, syncErr);
    if (!warnings.empty()) {
        fputs(warnings.c_str(), stderr);
    }
}

// The save takes the signer's reference from pdf_attach_sig_signer and drops
// it however the save ends.
void SaveSigned(fz_context* ctx, pdf_document* doc, const char* path, pdf_obj* field, pdf_pkcs7_signer* signer) {
    fz_try(ctx) {
        SaveSignedWith(ctx, doc, path, field, signer);
    }
    fz_always(ctx) {
        signer->drop(ctx, signer);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Turns whatever ends a signing call into the thread's last error.
void RecordFailure(fz_context* ctx) {
    // A message equal to tLastMessage came from vp_sign_throw, whose typed code is kept. For
    // example, after vp_sign_throw(ACCESS_DENIED, EACCES, ...) the caught text matches and
    // tLastError stays ACCESS_DENIED; an error raised inside MuPDF has other text and becomes
    // GENERIC with detail 0.
    const char* msg = fz_caught_message(ctx);
    if (tLastError == PDF_SIGN_OK || strcmp(msg, tLastMessage) != 0) {
        tLastError = PDF_SIGN_ERROR_GENERIC;
        tLastDetail = 0;
        // The last message always says why the last call failed.
        snprintf(tLastMessage, sizeof(tLastMessage), "%s", msg);
    }
}

// Clears the previous call's outcome so pdf_sign_last_error reports only this call.
void StartCall() {
    tLastError = PDF_SIGN_OK;
    tLastDetail = 0;
    tLastMessage[0] = 0;
}

// The layers of a w x h signature appearance: the blank layer for the two
// Adobe SubFilters and the text or image form; an image kind without an
// image or an unknown kind is an invalid parameter.
void NewAppearanceLayers(fz_context* ctx,
                         pdf_document* doc,
                         int subfilter_id,
                         const pdf_sign_appearance* appearance,
                         float w,
                         float h,
                         pdf_obj** blank,
                         pdf_obj** form) {
    // Only the Adobe SubFilters, ids 1 and 2, get a blank layer; for the others *blank keeps what
    // the caller passed.
    if (subfilter_id == 1 || subfilter_id == 2) {
        *blank = pdf_new_blank_layer(ctx, doc);
    }
    int kind = appearance->kind;
    // Both text kinds draw the two texts at w by h; the kinds from IMAGE to CROSS_TOP_BOTTOM need
    // an image.
    if (kind == PDF_SIGN_APPEARANCE_TEXT || kind == PDF_SIGN_APPEARANCE_TEXT2) {
        *form = pdf_new_text_appearance(ctx, doc, appearance->first_text, appearance->second_text, 0, 0, w, h);
    } else if (kind >= PDF_SIGN_APPEARANCE_IMAGE && kind <= PDF_SIGN_APPEARANCE_CROSS_TOP_BOTTOM && appearance->image) {
        *form = pdf_new_image_appearance(ctx, doc, appearance->image, appearance->group, appearance->key_low,
                                         appearance->key_high, appearance->opacity);
    } else {
        vp_sign_throw(ctx, PDF_SIGN_ERROR_INVALID_PARAMETER, 0, "Invalid parameter.");
    }
}

// A form's box shrunk (never grown) to fit w x h, and centred there.
struct FormFit {
    float scale = 1, x = 0, y = 0;
};

FormFit FitForm(fz_context* ctx, pdf_obj* form, float w, float h) {
    fz_rect box = FormBBox(ctx, form);
    FormFit fit;
    // A zero-sized box would put inf/NaN into the stream.
    if (box.x1 > 0 && box.y1 > 0) {
        // The scale is capped at 1. Example: a 200 by 100 box in a 100 by 100 area gives scale
        // min(0.5, 1, 1) = 0.5, x = (100 - 100) / 2 = 0, y = (100 - 50) / 2 = 25.
        fit.scale = fminf(fminf(w / box.x1, h / box.y1), 1);
        fit.x = (w - box.x1 * fit.scale) / 2;
        fit.y = (h - box.y1 * fit.scale) / 2;
    }
    return fit;
}

}  // namespace

void vp_sign_throw(fz_context* ctx, pdf_sign_error code, int detail, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Truncated to the buffer and thrown through "%s", so the caught message equals tLastMessage
    // byte for byte, which RecordFailure relies on.
    vsnprintf(tLastMessage, sizeof(tLastMessage), fmt, ap);
    va_end(ap);
    tLastError = code;
    tLastDetail = detail;
    fz_throw(ctx, FZ_ERROR_GENERIC, "%s", tLastMessage);
}

// Empty text after a successful call even if an earlier call failed, because StartCall resets the
// code.
const char* pdf_sign_last_message(void) {
    return tLastError == PDF_SIGN_OK ? "" : tLastMessage;
}

// detail may be null when only the code is wanted.
pdf_sign_error pdf_sign_last_error(int* detail) {
    if (detail) {
        *detail = tLastDetail;
    }
    return tLastError;
}

// Frees the three strings and nulls them, so clearing twice is harmless; the struct itself stays.
void pdf_clear_sign_details(pdf_sign_details* details) {
    if (!details) {
        return;
    }
    free(details->reason);
    free(details->location);
    free(details->contact_info);
    details->reason = details->location = details->contact_info = nullptr;
}

void pdf_drop_sign_details(pdf_sign_details* details) {
    pdf_clear_sign_details(details);
    free(details);
}

// Ids outside 1..7 give null, which pdf_new_signature_dictionary takes as writing neither name.
const char* pdf_sign_filter_name(int id) {
    return id >= 1 && id <= 7 ? kSubFilters[id - 1].filter : nullptr;
}

const char* pdf_sign_subfilter_name(int id) {
    return id >= 1 && id <= 7 ? kSubFilters[id - 1].subfilter : nullptr;
}

pdf_obj* pdf_create_widget_with_rect(fz_context* ctx, pdf_document* doc, pdf_obj* page, fz_rect rect) {
    // The dict is dropped in fz_always: after pdf_add_object the document holds it, and the caller
    // gets only the indirect reference.
    pdf_obj* dict = pdf_new_dict(ctx, doc, 10);
    pdf_obj* ref = nullptr;
    fz_try(ctx) {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Widget));
        pdf_dict_put_rect(ctx, dict, PDF_NAME(Rect), rect);
        pdf_dict_put_int(ctx, dict, PDF_NAME(F), 4);
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        // A missing or non-array Annots is replaced by a new array before the push.
        if (!pdf_is_array(ctx, annots)) {
            annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), 1);
        }
        ref = pdf_add_object(ctx, doc, dict);
        pdf_array_push(ctx, annots, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        // ref is still null if pdf_add_object failed, so only an added object's reference is
        // dropped.
        pdf_drop_obj(ctx, ref);
        fz_rethrow(ctx);
    }
    return ref;
}

void pdf_new_signature_dictionary(fz_context* ctx,
                                  pdf_document* doc,
                                  pdf_obj* field,
                                  int subfilter_id,
                                  const pdf_sign_details* details) {
    pdf_obj* v = pdf_dict_get(ctx, field, PDF_NAME(V));
    // An existing V dictionary is reused with any entries already in it; otherwise a new indirect
    // dict is made and stored on the field.
    if (!v) {
        pdf_obj* ref = pdf_add_new_dict(ctx, doc, 9);
        pdf_dict_put_drop(ctx, field, PDF_NAME(V), ref);
        v = pdf_dict_get(ctx, field, PDF_NAME(V));
    }
    // The writer finds the hole by reading /ByteRange, /Contents and
    // /Filter in this order from the start of V: insertion order is kept.
    pdf_dict_put(ctx, v, PDF_NAME(Type), PDF_NAME(Sig));
    pdf_dict_put_array(ctx, v, PDF_NAME(ByteRange), 4);
    // The zero-filled Contents of PDF_SIGN_CONTENTS_SIZE bytes is the hole the PKCS#7 is later
    // written into; the signer's maximum digest size reports the same size.
    unsigned char* zeros = (unsigned char*)fz_calloc(ctx, PDF_SIGN_CONTENTS_SIZE, 1);
    fz_try(ctx) {
        pdf_dict_put_drop(ctx, v, PDF_NAME(Contents), pdf_new_string(ctx, (const char*)zeros, PDF_SIGN_CONTENTS_SIZE));
    }
    fz_always(ctx) {
        fz_free(ctx, zeros);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    if (const char* filter = pdf_sign_filter_name(subfilter_id)) {
        pdf_dict_put_name(ctx, v, PDF_NAME(Filter), filter);
        pdf_dict_put_name(ctx, v, PDF_NAME(SubFilter), pdf_sign_subfilter_name(subfilter_id));
    }
    char date[26];
    // n is 0 when the date could not be formed, and M is then written with no bytes.
    int n = pdf_signing_date_string(date);
    pdf_dict_put_drop(ctx, v, PDF_NAME(M), pdf_new_string(ctx, date, (size_t)n));
    // Each optional text is written only when details and that member are non-null.
    if (details && details->reason) {
        PutText(ctx, doc, v, PDF_NAME(Reason), details->reason, "reason");
    }
    if (details && details->location) {
        PutText(ctx, doc, v, PDF_NAME(Location), details->location, "location");
    }
    if (details && details->contact_info) {
        PutText(ctx, doc, v, PDF_NAME(ContactInfo), details->contact_info, "contact_info");
    }
}

// a1 and a2 are the horizontal and vertical offsets of the appearance shown in the next piece;
// CROSS_LEFT starts a full appearance width to the left, the other kinds at 0.
void vp_piece_layout_start(vp_piece_layout* l, int kind, float aw) {
    l->a1 = kind == PDF_SIGN_APPEARANCE_CROSS_LEFT ? -aw : 0;
    l->a2 = 0;
    l->toggle = 1;
}

// CROSS_LEFT moves right by each piece's width before drawing it: with aw = 300 and three pieces
// 100 wide the offsets are -200, -100, 0. CROSS_TOP_BOTTOM alternates: with ah = 100 and pieces 50
// high, a2 is -50, 0, -50.
void vp_piece_layout_before(vp_piece_layout* l, int kind, float e, float e2, float ah) {
    if (kind == PDF_SIGN_APPEARANCE_CROSS_LEFT) {
        l->a1 += e;
    } else if (kind == PDF_SIGN_APPEARANCE_CROSS_TOP_BOTTOM) {
        if (l->toggle) {
            l->a2 = l->a2 - ah + e2;
            l->toggle = 0;
        } else {
            l->a2 = 0;
            l->toggle = 1;
        }
    }
}

// CROSS_RIGHT moves left after each piece: three pieces 100 wide show 0, -100, -200.
// CROSS_LEFT_RIGHT pairs pieces: the first shows 0, the second -e, then a1 returns to 0.
void vp_piece_layout_after(vp_piece_layout* l, int kind, float e) {
    if (kind == PDF_SIGN_APPEARANCE_CROSS_RIGHT) {
        l->a1 -= e;
    } else if (kind == PDF_SIGN_APPEARANCE_CROSS_LEFT_RIGHT) {
        if (l->toggle) {
            l->a1 -= e;
            l->toggle = 0;
        } else {
            l->a1 = 0;
            l->toggle = 1;
        }
    }
}

pdf_obj* vp_pdf_create_signature_widget(fz_context* ctx,
                                        pdf_document* doc,
                                        int kind,
                                        SigPos** placements,
                                        pdf_obj* blank,
                                        pdf_obj* appearance) {
    // No placements gives null, which pdf_sign_new_widgets turns into CREATE_WIDGET.
    if (!placements || !placements[0]) {
        return nullptr;
    }
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* fields = pdf_dict_getl(ctx, root, PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
    fz_rect a = FormBBox(ctx, appearance);
    fz_rect b = FormBBox(ctx, blank);
    // Scale and centring of the blank layer inside the appearance's box; without a usable blank
    // box they stay 1, 0, 0.
    float s = 1, bx = 0, by = 0;
    if (b.x1 > 0 && b.y1 > 0) {
        s = fminf(a.x1 / b.x1, a.y1 / b.y1);
        bx = 0.5f * (a.x1 - b.x1 * s);
        by = 0.5f * (a.y1 - b.y1 * s);
    }
    vp_piece_layout layout;
    vp_piece_layout_start(&layout, kind, a.x1 - a.x0);
    pdf_obj* v_ref = nullptr;
    pdf_obj* widget = nullptr;
    fz_var(v_ref);
    fz_var(widget);
    fz_var(fields);
    fz_try(ctx) {
        // The placement list ends at its first null entry.
        for (SigPos** p = placements; *p; p++) {
            SigPos* pos = *p;
            pdf_obj* page = pos->page ? pos->page->obj : nullptr;
            if (!page) {
                vp_sign_throw(ctx, PDF_SIGN_ERROR_INVALID_PARAMETER, 0, "Invalid parameter.");
            }
            fz_rect rect = fz_make_rect(pos->x0, pos->y0, pos->x1, pos->y1);
            // Only a rect with area is mapped from page space back through the inverse of the page
            // transform.
            if (HasArea(rect)) {
                fz_rect mediabox;
                fz_matrix ctm;
                pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
                rect = fz_transform_rect(rect, fz_invert_matrix(ctm));
            }
            // Each new widget's reference replaces the previous one's; the document keeps earlier
            // widgets through Annots and Fields, and only the last is returned.
            pdf_drop_obj(ctx, widget);
            widget = nullptr;
            widget = pdf_create_widget_with_rect(ctx, doc, page, rect);
            pdf_dict_put(ctx, widget, PDF_NAME(FT), PDF_NAME(Sig));
            if (kind != PDF_SIGN_APPEARANCE_NONE && HasArea(rect)) {
                // Page rotation minus the placement's rotation, normalized: page 90 and placement
                // 270 give 90 - 270 + 360 = 180.
                int rotation = NormalizeRotation(PageRotation(ctx, page) - pos->rotation + 360);
                // e is the side along the appearance's horizontal, the rect's width at 0 or 180
                // degrees and its height at 90 or 270; e2 is the other side.
                float e = (rotation == 0 || rotation == 180) ? rect.x1 - rect.x0 : rect.y1 - rect.y0;
                float e2 = (rotation == 0 || rotation == 180) ? rect.y1 - rect.y0 : rect.x1 - rect.x0;
                vp_piece_layout_before(&layout, kind, e, e2, a.y1 - a.y0);
                pdf_set_signature_appearance(ctx, doc, widget, rotation, blank, s, bx + layout.a1, by + layout.a2,
                                             appearance, 1, layout.a1, layout.a2);
                vp_piece_layout_after(&layout, kind, e);
            }
            pdf_dict_put(ctx, widget, PDF_NAME(P), page);
            char title[40];
            snprintf(title, sizeof(title), "signature obj %d", pdf_to_num(ctx, widget));
            pdf_dict_put_text_string(ctx, widget, PDF_NAME(T), title);
            // Made on the first placement only: every widget of this call shares one V dictionary,
            // so one signature covers them all.
            if (!v_ref) {
                v_ref = pdf_add_new_dict(ctx, doc, 9);
                pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
                if (!pdf_is_dict(ctx, form)) {
                    form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 2);
                }
                long flags = lroundf(pdf_to_real(ctx, pdf_dict_get(ctx, form, PDF_NAME(SigFlags))));
                // Keeps any SigFlags bits already set and ORs in the two lowest; the old value is
                // read as a real and rounded.
                pdf_dict_put_int(ctx, form, PDF_NAME(SigFlags), flags | 3);
            }
            pdf_dict_put(ctx, widget, PDF_NAME(V), v_ref);
            // After a new array is put, the pointer is looked up again, and failing to find an
            // array there is an ACROFORM error.
            if (!pdf_is_array(ctx, fields)) {
                pdf_dict_putl_drop(ctx, root, pdf_new_array(ctx, doc, 1), PDF_NAME(AcroForm), PDF_NAME(Fields),
                                   nullptr);
                fields = pdf_dict_getl(ctx, root, PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
                if (!pdf_is_array(ctx, fields)) {
                    vp_sign_throw(ctx, PDF_SIGN_ERROR_ACROFORM, 0, "Get AcroForm object failed");
                }
            }
            pdf_array_push(ctx, fields, widget);
        }
    }
    fz_always(ctx) {
        // Each widget holds V itself, so this reference is released whether or not the loop
        // completed.
        pdf_drop_obj(ctx, v_ref);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, widget);
        fz_rethrow(ctx);
    }
    // The document keeps the widget alive through Annots and Fields.
    pdf_drop_obj(ctx, widget);
    return widget;
}

pdf_pkcs7_signer* pdf_attach_sig_signer(fz_context* ctx,
                                        pdf_document* doc,
                                        pdf_obj* widget,
                                        int subfilter_id,
                                        const pdf_sign_details* details,
                                        int digest_nid,
                                        const unsigned char* z_value,
                                        sig_sign_callback callback,
                                        void* callback_arg) {
    // The signer's reference is dropped here if the dictionary cannot be made; otherwise it passes
    // to the caller.
    pdf_pkcs7_signer* signer = vp_new_sig_signer(ctx, subfilter_id, digest_nid, z_value, callback, callback_arg);
    fz_try(ctx) {
        pdf_new_signature_dictionary(ctx, doc, widget, subfilter_id, details);
    }
    fz_catch(ctx) {
        signer->drop(ctx, signer);
        fz_rethrow(ctx);
    }
    return signer;
}

void pdf_sign_new_widgets(fz_context* ctx,
                          pdf_document* doc,
                          const char* path,
                          int subfilter_id,
                          SigPos** placements,
                          const pdf_sign_appearance* appearance,
                          const pdf_sign_details* details,
                          int digest_nid,
                          const unsigned char* z_value,
                          sig_sign_callback callback,
                          void* callback_arg) {
    StartCall();
    pdf_obj* blank = nullptr;
    pdf_obj* form = nullptr;
    int touched = 0;
    fz_var(blank);
    fz_var(form);
    fz_var(touched);
    fz_try(ctx) {
        // Ids outside 1..7 have no Filter row and no digest, so they are rejected up front.
        if (!doc || !placements || !appearance || !callback || !path || !*path || subfilter_id < 1 ||
            subfilter_id > 7) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_INVALID_PARAMETER, 0, "Invalid parameter.");
        }
        CheckCommon(ctx, doc, path);
        // Checked after CheckCommon, so a frozen document reports FROZEN even with an empty list.
        if (!placements[0]) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_CREATE_WIDGET, 0, "pdf_create_signature_widget() failed!");
        }
        // From here on objects may be added to the document, so it is marked in fz_always even on
        // failure and must be reloaded before another signing.
        touched = 1;
        int kind = appearance->kind;
        if (kind != PDF_SIGN_APPEARANCE_NONE) {
            // A text appearance takes the size of the first placement.
            SigPos* first = placements[0];
            fz_rect r = fz_make_rect(first->x0, first->y0, first->x1, first->y1);
            // The size is taken after rotating, so a 100 by 50 placement rotated by 90 gives a 50
            // by 100 appearance.
            r = fz_transform_rect(r, fz_rotate((float)first->rotation));
            NewAppearanceLayers(ctx, doc, subfilter_id, appearance, r.x1 - r.x0, r.y1 - r.y0, &blank, &form);
        }
        pdf_obj* widget = vp_pdf_create_signature_widget(ctx, doc, kind, placements, blank, form);
        if (!widget) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_CREATE_WIDGET, 0, "pdf_create_signature_widget() failed!");
        }
        pdf_pkcs7_signer* signer =
            pdf_attach_sig_signer(ctx, doc, widget, subfilter_id, details, digest_nid, z_value, callback, callback_arg);
        // SaveSigned consumes the signer's reference however it ends.
        SaveSigned(ctx, doc, path, widget, signer);
    }
    fz_always(ctx) {
        // The document holds the layers it uses; these are only the call's own references.
        pdf_drop_obj(ctx, blank);
        pdf_drop_obj(ctx, form);
        if (touched) {
            MarkSigned(doc);
        }
    }
    fz_catch(ctx) {
        RecordFailure(ctx);
        fz_rethrow(ctx);
    }
}

void pdf_sign_existing_widget(fz_context* ctx,
                              pdf_document* doc,
                              const char* path,
                              int view_rotation,
                              int subfilter_id,
                              pdf_annot* annot,
                              const pdf_sign_appearance* appearance,
                              const pdf_sign_details* details,
                              int digest_nid,
                              const unsigned char* z_value,
                              sig_sign_callback callback,
                              void* callback_arg) {
    StartCall();
    pdf_obj* blank = nullptr;
    pdf_obj* form = nullptr;
    int touched = 0;
    fz_var(blank);
    fz_var(form);
    fz_var(touched);
    fz_try(ctx) {
        if (!doc || !annot || !appearance || !callback || !path || !*path || subfilter_id < 1 || subfilter_id > 7) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_INVALID_PARAMETER, 0, "Invalid parameter.");
        }
        CheckCommon(ctx, doc, path);
        pdf_obj* widget = pdf_annot_obj(ctx, annot);
        // FT may be inherited from the parent field, while Subtype must be on the widget itself.
        if (!pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, widget, PDF_NAME(FT)), PDF_NAME(Sig)) ||
            !pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_NOT_SIGNATURE, 0, "The widget type is not signature.");
        }
        // A widget below its field carries the value on the field.
        if (pdf_dict_get_inheritable(ctx, widget, PDF_NAME(V))) {
            vp_sign_throw(ctx, PDF_SIGN_ERROR_ALREADY_SIGNED, 0, "The widget have been signed.");
        }
        // Set only after the checks pass, so a wrong or already signed widget leaves no mark.
        touched = 1;
        fz_rect rect = pdf_dict_get_rect(ctx, widget, PDF_NAME(Rect));
        int kind = appearance->kind;
        if (kind != PDF_SIGN_APPEARANCE_NONE && HasArea(rect)) {
            pdf_obj* page = pdf_dict_get(ctx, widget, PDF_NAME(P));
            if (!page) {
                page = pdf_annot_page(ctx, annot) ? pdf_annot_page(ctx, annot)->obj : nullptr;
            }
            // The view rotation is added to the page's: page 90 viewed at 90 gives 180.
            int rotation = NormalizeRotation(PageRotation(ctx, page) + view_rotation);
            // w and h are the rect's sides as seen in the view; a rotation of 90 swaps them.
            fz_rect r = fz_transform_rect(rect, fz_rotate((float)view_rotation));
            float w = r.x1 - r.x0, h = r.y1 - r.y0;
            NewAppearanceLayers(ctx, doc, subfilter_id, appearance, w, h, &blank, &form);
            // Each layer is shrunk to fit and centred on its own.
            FormFit b = FitForm(ctx, blank, w, h);
            FormFit a = FitForm(ctx, form, w, h);
            pdf_set_signature_appearance(ctx, doc, widget, rotation, blank, b.scale, b.x, b.y, form, a.scale, a.x, a.y);
        }
        // Signs even when the rect has no area or kind is NONE; only the appearance is skipped
        // then.
        pdf_pkcs7_signer* signer =
            pdf_attach_sig_signer(ctx, doc, widget, subfilter_id, details, digest_nid, z_value, callback, callback_arg);
        SaveSigned(ctx, doc, path, widget, signer);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, blank);
        pdf_drop_obj(ctx, form);
        if (touched) {
            MarkSigned(doc);
        }
    }
    fz_catch(ctx) {
        RecordFailure(ctx);
        fz_rethrow(ctx);
    }
}
