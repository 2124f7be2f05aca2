// Signature fields of a PDF: the revisions they cover, their sorting into
// unsigned fields and signed signatures chained by revision, and the
// signatures tree with the verification outcome in words.
//
// MuPDF raises by longjmp: the fz_try regions below hold no C++ object that
// is created inside them.

#include "engines/PdfEngine.h"

#include "base/TextOps.h"
#include "base/Translations.h"
#include "engines/EngineElements.h"
#include "engines/MuPdfUtil.h"
#include "seal/pdf-revisions.h"
#include "seal/pdf-sigfields.h"
#include "seal/pdf-verify.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <unordered_set>
#include <vector>

VerifySignatureFn gVerifyPdfSignature = nullptr;

namespace {

int ClampInt(int64_t v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

// The standard time-zone offset as a PDF offset text ("+08'00'"), for the
// offsets that exist; null for any other.
const char* TimeZoneText(long biasSeconds) {
    if (biasSeconds % 900 != 0 || biasSeconds < -14 * 3600 || biasSeconds > 12 * 3600) {
        return nullptr;
    }
    static char buf[16];
    long east = -biasSeconds;
    long a = east < 0 ? -east : east;
    snprintf(buf, sizeof(buf), "%c%02ld'%02ld'", east < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    return buf;
}

// "YYYY/MM/DD hh:mm:ss " in local time and the standard offset, as UTF-8.
void FormatSigningTime(int64_t t, char out[40]) {
    tzset();
    time_t tt = (time_t)t;
    struct tm tm;
    out[0] = 0;
    if (!localtime_r(&tt, &tm)) {
        return;
    }
    size_t n = strftime(out, 28, "%Y/%m/%d %H:%M:%S ", &tm);
    const char* zone = TimeZoneText(timezone);
    if (zone && n + strlen(zone) < 40) {
        strcpy(out + n, zone);
    }
}

// A malloc'ed wide text freed at the end of the scope.
struct AutoFreeW {
    AutoFreeW() = default;
    explicit AutoFreeW(wchar_t* p) : p(p) {}
    AutoFreeW(const AutoFreeW&) = delete;
    AutoFreeW& operator=(const AutoFreeW&) = delete;
    ~AutoFreeW() { free(p); }
    void Set(wchar_t* n) {
        free(p);
        p = n;
    }
    const wchar_t* Get() const { return p; }
    wchar_t* p = nullptr;
};

// The default verification: the signature core under the document's lock.
bool VerifyWithCore(PdfEngineImpl* engine, PdfSignature* field, vpdf_signature_info** record) {
    *record = nullptr;
    fz_context* ctx = engine->Ctx();
    if (!ctx || !field->FieldObj()) {
        return false;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    vpdf_signature_info* info = nullptr;
    fz_var(info);
    fz_try(ctx) {
        info = field->field || !field->widget ? pdf_verify_signature_obj(ctx, engine->doc, field->FieldObj())
                                              : pdf_verify_signature(ctx, engine->doc, field->widget);
    }
    fz_catch(ctx) {
        fz_warn(ctx, "pdf_verify_signature() throw exception:%s", fz_caught_message(ctx));
        info = nullptr;
        // A signature dictionary that cannot be verified is listed as an
        // invalid signature, not dropped.
        char message[256];
        fz_strlcpy(message, fz_caught_message(ctx), sizeof(message));
        fz_try(ctx) {
            info = pdf_broken_signature_info(ctx, field->FieldObj(), message);
        }
        fz_catch(ctx) {
            info = nullptr;
        }
    }
    *record = info;
    return info != nullptr;
}

// The object number of a field's object; 0 when it has none.
int FieldNumber(PdfEngineImpl* engine, PdfSignature* field) {
    fz_context* ctx = engine->Ctx();
    if (!ctx) {
        return 0;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    int num = 0;
    fz_var(num);
    fz_try(ctx) {
        num = pdf_to_num(ctx, field->FieldObj());
    }
    fz_catch(ctx) {
        num = 0;
    }
    return num;
}

// The twin's element for a field of the engine: the one of the same object
// (both read the same bytes), signed or not; null when the twin has none.
PdfSignature* TwinCounterpart(PdfEngineImpl* engine, PdfEngineImpl* twin, PdfSignature* field) {
    int num = FieldNumber(engine, field);
    if (num <= 0) {
        return nullptr;
    }
    for (GrowArray<PdfSignature*>* list : {twin->GetSignedSignatures(), twin->GetUnsignedSignatureFields()}) {
        for (PdfSignature* s : *list) {
            if (FieldNumber(twin, s) == num) {
                return s;
            }
        }
    }
    return nullptr;
}

DocTosItem* NewNode(const wchar_t* text, int pageNo = 0) {
    return new PdfTosItem(text::DupW(text), pageNo);
}

void AppendChild(DocTosItem* parent, DocTosItem* child) {
    if (!parent->child) {
        parent->child = child;
        child->lastSibling = child;
        return;
    }
    parent->child->lastSibling->next = child;
    parent->child->lastSibling = child;
}

// The node (with its details) of one field, or null when it cannot be
// verified.
DocTosItem* MakeFieldNode(PdfEngineImpl* engine, PdfSignature* field, int* id) {
    fz_context* ctx = engine->Ctx();
    vpdf_signature_info* record = nullptr;
    bool cached = false;
    if (field->signatureDict && field->next) {
        // Older signatures do not change: their first verification stands.
        for (VerificationCacheEntry* e : engine->verificationCache) {
            if (e->sigDict && pdf_objcmp(ctx, e->sigDict, field->signatureDict) == 0) {
                record = e->info;
                cached = true;
                break;
            }
        }
    }
    if (!cached) {
        VerifySignatureFn verify = gVerifyPdfSignature ? gVerifyPdfSignature : VerifyWithCore;
        // After a drawing repaired the document, the field is verified where
        // the file still reads as it was opened.
        PdfSignature* which = engine->VerificationElement(field);
        PdfEngineImpl* by = which->engine ? which->engine : engine;
        if (!verify(by, which, &record) || !record) {
            // A field that could not be verified at all (the memory bound,
            // a broken file) stays in the tree, not verified: dropping it
            // would let the banner call the others all the document has.
            field->info = nullptr;
            AutoFreeW title(text::FormatW(translations::Translate("Signed by: %ws"),
                                          translations::Translate("Not available")));
            DocTosItem* node = NewNode(title.Get(), field->pageNo);
            node->id = ++*id;
            node->status = 0;
            node->hasStatusIcon = true;
            node->signature = field;
            field->verified = true;
            field->status = 0;
            return node;
        }
        if (by != engine) {
            engine->twinRecords.emplace_back(record, by);
        }
        VerificationCacheEntry* e = (VerificationCacheEntry*)calloc(1, sizeof(VerificationCacheEntry));
        e->sigDict = field->signatureDict ? pdf_keep_obj(ctx, field->signatureDict) : nullptr;
        e->info = record;
        engine->verificationCache.Append(e);
    }

    DocTosItem* top = nullptr;
    if (record->kind == PDF_SIGNATURE_UNSIGNED || record->kind == PDF_SIGNATURE_UNSUPPORTED) {
        const bool unsigned_ = record->kind == PDF_SIGNATURE_UNSIGNED;
        AutoFreeW title(
            text::FormatW(translations::Translate(unsigned_ ? "Unsigned Signature Field On Page %d"
                                                            : "Unsupported SubFilter Of Signature Field On Page %d"),
                          field->pageNo));
        top = NewNode(title.Get(), field->pageNo);
        top->status = unsigned_ ? -5 : -10;
        top->open = false;
        top->hasStatusIcon = true;
        top->signature = field;
        top->id = ++*id;
    } else {
        SES_Signature* r = record->ses_signature;
        int sigStatus = r ? r->signature_status : 0;
        int certStatus = r ? r->cert_status : 0;
        // The same verdict as the properties dialog's: seals and
        // timestamps included, not verified below valid.
        int overall = SES_Signature_overall_status(r);
        char* name = r ? x509_subject_display_name(r->signer) : nullptr;
        AutoFreeW wname(name ? text::Utf8ToWide(name) : text::DupW(translations::Translate("Not available")));
        free(name);
        AutoFreeW title(text::FormatW(translations::Translate("Signed by: %ws"), wname.Get()));
        top = NewNode(title.Get(), field->pageNo);
        top->id = ++*id;
        top->status = overall;
        top->open = true;
        top->hasStatusIcon = true;
        top->signature = field;

        const char* heading = overall == 1                          ? "Signature is valid:"
                              : (overall == -100 || overall == -90) ? "Signature is invalid:"
                                                                    : "There is an issue with the signature:";
        DocTosItem* h = NewNode(translations::Translate(heading));
        h->id = ++*id;
        AppendChild(top, h);
        const char* docLine = pdf_signature_document_line(sigStatus, r ? r->problem : nullptr);
        DocTosItem* d = NewNode(translations::Translate(docLine));
        d->id = ++*id;
        AppendChild(h, d);
        const char* idLine = certStatus == 1     ? "The signer's identity is valid."
                             : certStatus == -40 ? "The certificate has exceeded the time of validity."
                             : certStatus == -20
                                 ? "The signer's identity is unknown because it has not been included in your list of "
                                   "trusted identities and none of its parent certificates are trusted identities."
                                 : "There is an issue with the signer's certificate.";
        DocTosItem* i = NewNode(translations::Translate(idLine));
        i->id = ++*id;
        AppendChild(h, i);

        DocTosItem* details = NewNode(translations::Translate("Signature Details..."));
        details->id = ++*id;
        details->signatureInfo = record;
        AppendChild(top, details);

        int64_t when = 0;
        if (r && r->ts_time > 0) {
            when = r->ts_time;
        } else if (r) {
            when = (r->kind == SES_KIND_GB || r->kind == SES_KIND_GM) ? SES_Signature_get_signing_time(r)
                                                                      : r->signing_time;
        }
        AutoFreeW timeText;
        if (when > 0) {
            char buf[40];
            FormatSigningTime(when, buf);
            timeText.Set(text::Utf8ToWide(buf));
        } else {
            timeText.Set(text::DupW(translations::Translate("Not available")));
        }
        AutoFreeW timeLine(text::FormatW(translations::Translate("Sign Time: %ws"), timeText.Get()));
        DocTosItem* t = NewNode(timeLine.Get());
        t->id = ++*id;
        AppendChild(top, t);

        AutoFreeW fieldLine(text::FormatW(translations::Translate("Signature field on page %d"), field->pageNo));
        DocTosItem* f = NewNode(fieldLine.Get(), field->pageNo);
        f->id = ++*id;
        f->signature = field;
        AppendChild(top, f);
    }
    field->verified = true;
    field->status = top->status;
    field->info = record;
    return top;
}

}  // namespace

PdfSignature* PdfEngineImpl::VerificationElement(PdfSignature* field) {
    if (!field || field->engine != this || !RepairedSinceOpened()) {
        return field;
    }
    PdfEngineImpl* twin = VerificationTwin();
    PdfSignature* counterpart = twin ? TwinCounterpart(this, twin, field) : nullptr;
    return counterpart ? counterpart : field;
}

pdf_obj* PdfSignature::FieldObj() const {
    if (field) {
        return field;
    }
    // The annotation record only hands out its object.
    return widget && engine ? pdf_annot_obj(engine->Ctx(), widget) : nullptr;
}

int PdfSignature::GetRevisionSize() {
    if (revisionSize != -1 || !engine || !FieldObj()) {
        return revisionSize;
    }
    fz_context* ctx = engine->Ctx();
    std::lock_guard<ContextLock> guard(engine->contextLock);
    pdf_obj* dict = nullptr;
    int64_t size = -1;
    fz_var(dict);
    fz_var(size);
    fz_try(ctx) {
        pdf_obj* obj = FieldObj();
        dict = pdf_field_inherited(ctx, obj, PDF_NAME(V));
        size = pdf_signed_revision_size(ctx, obj);
    }
    fz_catch(ctx) {
        fz_warn(ctx, "GetRevisionSize() failed!");
        return revisionSize;
    }
    // Kept with the engine: the element outlives this lock, and the
    // document lets go of parsed objects nothing holds.
    if (!pdf_is_dict(ctx, dict)) {
        signatureDict = nullptr;
    } else if (signatureDict != dict) {
        signatureDict = engine->HoldObject(dict);
    }
    revisionSize = ClampInt(size);
    return revisionSize;
}

bool PdfSignature::CoversWholeDocument() {
    int size = GetRevisionSize();
    if (size < 1 || !engine) {
        return false;
    }
    fz_context* ctx = engine->Ctx();
    std::lock_guard<ContextLock> guard(engine->contextLock);
    int64_t len = pdf_file_length(ctx, engine->doc);
    return len >= 0 && (int64_t)size + 5 >= len;
}

const std::vector<pdf_file_revision>* PdfEngineImpl::FileRevisions() {
    if (fileRevisionsRead == 0 && doc) {
        fz_context* ctx = Ctx();
        pdf_revision_reader* reader = sectionsReader ? pdf_keep_revision_reader(ctx, sectionsReader) : nullptr;
        fz_var(reader);
        fz_try(ctx) {
            if (!reader) {
                reader = pdf_new_revision_reader(ctx, doc);
            }
        }
        fz_catch(ctx) {
            reader = nullptr;
        }
        bool ok = false;
        if (reader) {
            fileRevisions = pdf_file_revisions(ctx, reader, &ok);
        }
        pdf_drop_revision_reader(ctx, reader);
        pdf_trim_revision_reader(ctx, sectionsReader);
        fileRevisionsRead = ok ? 1 : -1;
    }
    return fileRevisionsRead == 1 ? &fileRevisions : nullptr;
}

int PdfSignature::GetFieldRevisionStart() {
    int end = GetRevisionSize();
    if (!engine || end <= 0) {
        return -1;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    const std::vector<pdf_file_revision>* revs = engine->FileRevisions();
    // The line end after "%%EOF" and a little more, as the gap rule allows.
    int at = revs ? pdf_revision_ended_at(*revs, end, 10) : -1;
    return at < 0 ? -1 : ClampInt((*revs)[at].start);
}

void PdfEngineImpl::LoadSignatureForm() {
    fz_context* ctx = Ctx();
    if (signatureForm || !ctx || !doc) {
        return;
    }
    // The form may be read by a page's load before the structure's: what
    // it lost to the memory bound counts as the structure's loss.
    const uint64_t before = AllocationsRefused();
    signatureForm = new pdf_signature_form();
    pdf_load_signature_form(ctx, doc, signatureForm);
    structureRefusals += AllocationsRefused() - before;
}

pdf_obj* PdfEngineImpl::SignatureFieldOfWidget(pdf_obj* widget) {
    LoadSignatureForm();
    return signatureForm ? pdf_signature_form_field_of(Ctx(), signatureForm, widget) : nullptr;
}

namespace {

// The field a signature widget stands for: the nearest dictionary up its
// /Parent chain that carries a name, else the widget itself. Raises.
pdf_obj* NamedFieldOf(fz_context* ctx, pdf_obj* widget) {
    pdf_obj* node = widget;
    for (int depth = 0; depth < PDF_FIELD_MAX_DEPTH; depth++) {
        if (pdf_dict_get(ctx, node, PDF_NAME(T))) {
            return node;
        }
        pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        if (!pdf_is_dict(ctx, parent)) {
            break;
        }
        node = parent;
    }
    return widget;
}

// What the listing has read so far: each annotation and each field once,
// however many /Annots entries, pages or page-tree paths lead to it.
struct ListingState {
    std::unordered_set<int> annots;
    std::unordered_set<int> fields;
    std::vector<bool> reached;  // per field of the form
    // Allocations the engine had refused when the listing began: once one
    // more is refused the listing is incomplete whatever follows, and it
    // stops rather than fail once per remaining annotation.
    uint64_t refusedBefore = 0;
    // The widget entries a pass before found, page by page, or null.
    const PageWidgetEntries* skim = nullptr;
};

void MarkReached(const pdf_signature_form* form, ListingState* st, int num) {
    int at = form ? pdf_signature_form_index_of(form, num) : -1;
    if (at >= 0) {
        st->reached[at] = true;
    }
}

}  // namespace

// One page's signature fields, from its /Annots array as stored (the page
// is not loaded: a load makes an annotation record of every entry, and an
// array padded with a million entries would cost that many records, or
// fail under the memory bound). Raises; what was listed before stays.
void PdfEngineImpl::LoadPageSignatures(int pageNo, void* state) {
    fz_context* ctx = Ctx();
    ListingState* st = (ListingState*)state;
    // Where the pass before read this page's array through, only the
    // entries it found to be widgets: the others are read once in all.
    const size_t at = (size_t)pageNo - 1;
    const std::vector<int>* only =
        st->skim && at < st->skim->done.size() && st->skim->done[at] ? &st->skim->entries[at] : nullptr;
    if (only && only->empty()) {
        return;  // no widget: the page need not be read again
    }
    pdf_obj* page = pageObjs[pageNo - 1];
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    const int n = only ? (int)only->size() : pdf_is_array(ctx, annots) ? pdf_array_len(ctx, annots) : 0;
    fz_matrix ctm = fz_identity;
    bool haveCtm = false;
    for (int j = 0; j < n; j++) {
        if ((j & 255) == 255 && AllocationsRefused() != st->refusedBefore) {
            return;
        }
        pdf_obj* annot = pdf_array_get(ctx, annots, only ? (*only)[j] : j);
        const int num = pdf_to_num(ctx, annot);
        if (num > 0 && !st->annots.insert(num).second) {
            continue;
        }
        if (!pdf_is_dict(ctx, annot) || !pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)),
                                                     PDF_NAME(Widget))) {
            continue;
        }
        pdf_obj* ft = pdf_field_inherited(ctx, annot, PDF_NAME(FT));
        pdf_obj* holder = nullptr;  // the field that lists the widget under /Kids
        if (ft) {
            if (!pdf_name_eq(ctx, ft, PDF_NAME(Sig))) {
                continue;
            }
        } else if (!(holder = SignatureFieldOfWidget(annot))) {
            continue;
        }
        pdf_obj* named = holder ? holder : NamedFieldOf(ctx, annot);
        MarkReached(signatureForm, st, num);
        MarkReached(signatureForm, st, pdf_to_num(ctx, named));
        const int fieldNum = pdf_to_num(ctx, named);
        if (fieldNum > 0 && !st->fields.insert(fieldNum).second) {
            continue;  // another widget of a field listed already
        }
        if (!haveCtm) {
            ctm = EnginePageCtm(ctx, page, nullptr);
            haveCtm = true;
        }
        fz_rect r = fz_transform_rect(pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect))), ctm);
        PdfSignature* sig = new PdfSignature();
        sig->engine = this;
        sig->pageNo = pageNo;
        sig->rect = DoubleRect::FromXY(r.x0, r.y0, r.x1, r.y1);
        sig->field = pdf_keep_obj(ctx, holder ? holder : annot);
        listedSignatures.Append(sig);
        if (fieldNum > 0) {
            listedByField[fieldNum] = sig;
        }
    }
}

namespace {

// One page's part of the listing; an error ends that page's part only.
void TryListPage(PdfEngineImpl* engine, int pageNo, ListingState* st) {
    fz_context* ctx = engine->Ctx();
    fz_try(ctx) {
        engine->LoadPageSignatures(pageNo, st);
    }
    fz_catch(ctx) {
        EngineWarn(ctx, "Couldn't load page annots");
    }
}

}  // namespace

void PdfEngineImpl::CollectSignatureFields(const PageWidgetEntries* skim, bool trim) {
    fz_context* ctx = Ctx();
    if (!ctx || !pageObjs) {
        return;
    }
    LoadSignatureForm();
    ListingState st;
    st.skim = skim;
    st.reached.assign(signatureForm ? signatureForm->fields.size() : 0, false);
    st.refusedBefore = AllocationsRefused();
    const int trimEvery = TrimInterval(ctx, doc);
    for (int pageNo = 1; pageNo <= pageCount; pageNo++) {
        if (AllocationsRefused() != st.refusedBefore) {
            break;  // incomplete already (counted by the structure's watch)
        }
        if (!pageObjs[pageNo - 1]) {
            continue;
        }
        TryListPage(this, pageNo, &st);
        if (trim && pageNo % trimEvery == 0) {
            TrimParsedObjects(ctx, doc);
        }
    }
    // The signed fields of the form that no page's /Annots led to: a later
    // revision took the widget off its page (the signature then covers a
    // revision the file has changed since), or its page is none the tree
    // reaches. Each is listed on the page its widget names.
    for (size_t i = 0; signatureForm && i < signatureForm->fields.size(); i++) {
        pdf_obj* field = signatureForm->fields[i];
        int fieldNum = pdf_to_num(ctx, field);
        if (st.reached[i] || !pdf_signature_form_field_signed(ctx, field) ||
            (fieldNum > 0 && !st.fields.insert(fieldNum).second)) {
            continue;
        }
        int pageNo = 0;
        if (pdf_obj* page = signatureForm->pages[i]) {
            int num = pdf_to_num(ctx, page);
            for (int k = 0; k < pageCount && !pageNo; k++) {
                if (pageObjs[k] && (pageObjs[k] == page || (num > 0 && pdf_to_num(ctx, pageObjs[k]) == num))) {
                    pageNo = k + 1;
                }
            }
        }
        PdfSignature* sig = new PdfSignature();
        sig->engine = this;
        sig->pageNo = pageNo;
        sig->field = pdf_keep_obj(ctx, field);
        listedSignatures.Append(sig);
        if (fieldNum > 0) {
            listedByField[fieldNum] = sig;
        }
    }
    for (PdfSignature* s : listedSignatures) {
        // A value that gives no revision is no signature to chain: it is
        // listed (and verified) like an unsigned field.
        if (s->GetRevisionSize() < 1) {
            unsignedFields.Append(s);
        } else {
            signedSignatures.Append(s);
        }
    }
    std::stable_sort(signedSignatures.begin(), signedSignatures.end(), [](PdfSignature* a, PdfSignature* b) {
        if (a->revisionSize == 0 && b->revisionSize == 0) {
            return a->pageNo < b->pageNo;
        }
        return a->revisionSize < b->revisionSize;
    });
    if (signedSignatures.Len() > 0) {
        PdfSignature* first = signedSignatures.At(0);
        first->last = first;
        for (size_t i = 1; i < signedSignatures.Len(); i++) {
            PdfSignature* it = signedSignatures.At(i);
            PdfSignature* end = first->last;
            end->next = it;
            it->prev = end;
            first->last = it;
        }
    }
}

bool PdfEngineImpl::SignatureListingIncomplete() {
    LoadStructure();
    return signatureListingIncomplete;
}

PdfSignature* PdfEngineImpl::ListedElementOf(PdfSignature* pageElement) {
    if (!pageElement || pageElement->engine != this || structurePending.load() || listedByField.empty()) {
        return nullptr;
    }
    fz_context* ctx = Ctx();
    int num = 0;
    fz_var(num);
    fz_try(ctx) {
        // The listing keys a field by the object that names it.
        pdf_obj* obj = pageElement->FieldObj();
        num = pdf_to_num(ctx, pageElement->field ? obj : NamedFieldOf(ctx, obj));
    }
    fz_catch(ctx) {
        num = 0;
    }
    auto it = num > 0 ? listedByField.find(num) : listedByField.end();
    return it == listedByField.end() ? nullptr : it->second;
}

PdfSignature* PdfEngineImpl::CopyPageSignature(PdfSignature* pageElement) {
    PdfSignature* copy = new PdfSignature(*pageElement);
    if (PdfSignature* listed = ListedElementOf(pageElement)) {
        // The page's widget and place, the listing's place in the chain.
        copy->prev = listed->prev;
        copy->next = listed->next;
        copy->last = listed->last;
        copy->revisionSize = listed->revisionSize;
        copy->signatureDict = listed->signatureDict;
        // The verification the signatures tree made of the field (the one
        // the panel, the banner and the properties dialog show), so that
        // the tooltip over the field says the same.
        copy->verified = listed->verified;
        copy->status = listed->status;
    }
    return copy;
}

GrowArray<PdfSignature*>* PdfEngineImpl::GetUnsignedSignatureFields() {
    LoadStructure();
    return &unsignedFields;
}

GrowArray<PdfSignature*>* PdfEngineImpl::GetSignedSignatures() {
    LoadStructure();
    return &signedSignatures;
}

bool PdfEngineImpl::HasSignatureTree() {
    LoadStructure();
    // A listing cut short by the memory bound is shown as such, even when
    // it found nothing: the document may hold signatures it did not reach.
    return signedSignatures.Len() > 0 || unsignedFields.Len() > 0 || signatureListingIncomplete;
}

DocTosItem* PdfEngineImpl::GetSignatureTree() {
    if (!HasSignatureTree()) {
        return nullptr;
    }
    int id = 0;
    DocTosItem* root = nullptr;
    auto add = [&root](DocTosItem* node) {
        if (!node) {
            return;
        }
        if (!root) {
            root = node;
            root->lastSibling = node;
        } else {
            root->lastSibling->next = node;
            root->lastSibling = node;
        }
    };
    if (signatureListingIncomplete) {
        // First, where it is seen: the fields below may not be all. Its
        // status (not verified) keeps the banner from calling all valid.
        DocTosItem* node = NewNode(translations::Translate(PDF_SIGNATURE_LISTING_BOUND_PROBLEM));
        node->id = ++id;
        node->status = 0;
        node->hasStatusIcon = true;
        add(node);
    }
    for (PdfSignature* f : unsignedFields) {
        add(MakeFieldNode(this, f, &id));
    }
    for (PdfSignature* f : signedSignatures) {
        add(MakeFieldNode(this, f, &id));
    }
    return root;
}

void PdfEngineImpl::DropVerificationCache() {
    fz_context* ctx = Ctx();
    for (VerificationCacheEntry* e : verificationCache) {
        if (ctx) {
            pdf_drop_obj(ctx, e->sigDict);
        }
        // A record is freed on the context of the engine that made it.
        PdfEngineImpl* maker = this;
        for (const auto& [record, twin] : twinRecords) {
            if (record == e->info) {
                maker = twin;
            }
        }
        if (fz_context* makerCtx = maker->Ctx()) {
            std::lock_guard<ContextLock> guard(maker->contextLock);
            pdf_drop_signature_info(makerCtx, e->info);
        }
        free(e);
    }
    verificationCache.Reset();
    twinRecords.clear();
    for (PdfEngineImpl* twin : verificationTwins) {
        delete twin;
    }
    verificationTwins.clear();
}
