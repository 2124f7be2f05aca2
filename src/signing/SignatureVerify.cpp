#include "signing/SignatureVerify.h"

#include "base/Log.h"
#include "engines/EngineElements.h"
#include "engines/MuPdfUtil.h"
#include "engines/PdfEngine.h"
#include "engines/PdfPageRun.h"
#include "seal/pdf-revisions.h"
#include "seal/pdf-sign.h"
#include "seal/ses-signature.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

static const wchar_t kStepSource[] = L"SignatureHandler";

namespace {

bool IsIntact(int status) {
    return status == 1 || status == -15;
}

// Whether the revisions a comparison looked at changed nothing a user
// gets: validation data, and new signature fields that draw nothing.
bool Unseen(const pdf_revision_diff& d) {
    return d.validation_only || d.unseen;
}

// What is known of one signature element: the core's statuses, and once
// the gap rule has run, its signature status and its verdict after it.
struct Verdict {
    int coreSignature = 0;  // the core's signature status
    int coreOverall = 0;    // the core's verdict (SES_Signature_overall_status)
    bool final = false;     // the two below are known
    int finalSignature = 0;
    int finalOverall = 0;
    int64_t gap = 0;
    // Reached while an allocation was refused (the engine's memory bound):
    // the verdict, or one it relies on, may be wrong for that reason alone,
    // so it is given as "not verified" rather than as what it read.
    bool bounded = false;
    // Reached on a comparison that met one of its size bounds: the same,
    // for that reason.
    bool sizeBounded = false;
    // What comes after this signature's revision is accounted for below:
    // no unsigned change follows it, and the later signed revisions'
    // changes are collected. A newer signature that is intact covers its
    // own revision for the older ones only then, whatever its own locks
    // made of what followed.
    bool accounted = false;
    // Once accounted: the worst change the later signed revisions made,
    // which every older signature relying on this one must allow too.
    int later = PDF_REVISION_SIGNED;
    // ...and the fields whose values they changed (checked against this
    // signature's field locks, and every older one's).
    std::set<std::string> laterFilled;
    // ...and a signature value they show that does not verify (0: none).
    int laterUnverified = 0;
};

// Later revisions are judged by what the viewer draws.
const pdf_revision_drawer kViewerDrawing = {RunPdfPageContentsAlone, RunPdfAnnotationAlone, PrepareLocalXref};

// What the revisions after one signed revision changed, and whether it was
// found while an allocation was refused (then it cannot be relied on).
struct RevisionDiff {
    pdf_revision_diff diff;
    bool bounded = false;
};
using DiffMap = std::map<std::pair<int64_t, int64_t>, RevisionDiff>;

// How many allocations the engine had refused so far.
uint64_t Refused(PdfEngineImpl* engine) {
    return engine->AllocationsRefused();
}

// What an open session keeps: the core's records made while checking the
// signatures after another one, handed out when their own signature is
// verified, and the verdict of every element seen so far, each computed
// once however many older signatures ask for it.
struct SessionData {
    std::map<PdfSignature*, vpdf_signature_info*> records;
    std::map<PdfSignature*, Verdict> verdicts;
    DiffMap diffs;
    // Per engine: the digests of its file's first bytes, which every
    // signature's ranges share.
    std::map<PdfEngineImpl*, pdf_prefix_digests*> digests;
};

// Makes the prefix digests of an engine's file the thread's for a scope:
// the session's, or else the scope's own.
class PrefixDigestsScope {
  public:
    explicit PrefixDigestsScope(PdfEngineImpl* engine) {
        pdf_prefix_digests** slot = tSessionDigests(engine);
        if (slot) {
            if (!*slot) {
                *slot = pdf_new_prefix_digests();
            }
            mine = nullptr;
            before = pdf_use_prefix_digests(*slot);
        } else {
            mine = pdf_new_prefix_digests();
            before = pdf_use_prefix_digests(mine);
        }
    }
    PrefixDigestsScope(const PrefixDigestsScope&) = delete;
    PrefixDigestsScope& operator=(const PrefixDigestsScope&) = delete;
    ~PrefixDigestsScope() {
        pdf_use_prefix_digests(before);
        pdf_drop_prefix_digests(mine);
    }

  private:
    pdf_prefix_digests* mine = nullptr;
    pdf_prefix_digests* before = nullptr;
    static pdf_prefix_digests** tSessionDigests(PdfEngineImpl* engine);
};

// The open session of the thread; null without one.
thread_local SessionData* tSession = nullptr;

pdf_prefix_digests** PrefixDigestsScope::tSessionDigests(PdfEngineImpl* engine) {
    return tSession ? &tSession->digests[engine] : nullptr;
}

// The core's record of an element: the session's when it has one (handed
// over), else a new one. Raises like pdf_verify_signature. Runs under the
// engine's lock.
vpdf_signature_info* CoreRecord(fz_context* ctx, pdf_document* doc, PdfSignature* element) {
    if (tSession) {
        auto it = tSession->records.find(element);
        if (it != tSession->records.end()) {
            vpdf_signature_info* r = it->second;
            tSession->records.erase(it);
            return r;
        }
    }
    if (!element->field && element->widget) {
        return pdf_verify_signature(ctx, doc, element->widget);
    }
    return pdf_verify_signature_obj(ctx, doc, element->FieldObj());
}

Verdict CoreVerdict(const vpdf_signature_info* record) {
    Verdict v;
    SES_Signature* r = record ? record->ses_signature : nullptr;
    v.coreSignature = r ? r->signature_status : 0;
    v.coreOverall = SES_Signature_overall_status(r);
    return v;
}

// The core's verdict of a newer element (0 when it cannot be verified,
// which never counts as valid); the record is kept in the session for the
// element's own turn. Runs under the engine's lock.
Verdict NewerCoreVerdict(PdfEngineImpl* engine, PdfSignature* element) {
    fz_context* ctx = engine->Ctx();
    uint64_t refused = Refused(engine);
    vpdf_signature_info* record = nullptr;
    fz_var(record);
    fz_try(ctx) {
        record = !element->field && element->widget
                     ? pdf_verify_signature(ctx, engine->GetPdfDocument(), element->widget)
                     : pdf_verify_signature_obj(ctx, engine->GetPdfDocument(), element->FieldObj());
    }
    fz_catch(ctx) {
        record = nullptr;
    }
    Verdict v = CoreVerdict(record);
    v.bounded = Refused(engine) != refused;
    if (tSession && record && !tSession->records.count(element)) {
        tSession->records[element] = record;
        record = nullptr;
    }
    if (record) {
        pdf_drop_signature_info(ctx, record);
    }
    return v;
}

int SignatureValueNum(PdfEngineImpl* engine, PdfSignature* element);

// The revisions of one document opened while verdicts are completed, each
// once; dropped under the engine's lock when done.
class Revisions {
  public:
    Revisions(PdfEngineImpl* engine, DiffMap* diffs) : engine(engine), diffs(diffs) {}
    Revisions(const Revisions&) = delete;
    Revisions& operator=(const Revisions&) = delete;
    ~Revisions() {
        pdf_drop_revision_cache(engine->Ctx(), cache);
        for (auto& [end, doc] : opened) {
            ReleaseLocalXref(engine->Ctx(), doc);
            pdf_drop_document(engine->Ctx(), doc);
        }
        pdf_drop_revision_reader(engine->Ctx(), reader);
        pdf_trim_revision_reader(engine->Ctx(), engine->SectionsReader());
    }

    // What the revisions after the one ending at `older`, up to the one
    // ending at `newer`, changed; anything that cannot be read counts as
    // changed. Marks the verdict when that was found while an allocation
    // was refused, or when the comparison met a size bound.
    const pdf_revision_diff& Diff(int64_t older, int64_t newer, Verdict* v) {
        auto key = std::make_pair(older, newer);
        auto it = diffs->find(key);
        if (it == diffs->end()) {
            RevisionDiff d;
            uint64_t refused = Refused(engine);
            if (!cache) {
                cache = pdf_new_revision_cache(engine->Ctx());
                pdf_revision_cache_set_drawer(cache, &kViewerDrawing);
            }
            pdf_compare_revisions(engine->Ctx(), cache, Open(older), Open(newer), engine->GetPdfDocument(), &d.diff);
            d.bounded = Refused(engine) != refused;
            it = diffs->emplace(key, d).first;
        }
        if (it->second.bounded) {
            v->bounded = true;
        }
        if (it->second.diff.bounded) {
            v->sizeBounded = true;
        }
        return it->second.diff;
    }

    // Drops the revisions ending after `end`: the comparisons still to
    // come (older signatures, newest first) rarely need them, so memory
    // stays flat in the number of signatures.
    void ReleaseAfter(int64_t end) {
        fz_context* ctx = engine->Ctx();
        for (auto it = opened.upper_bound(end); it != opened.end();) {
            pdf_revision_cache_forget(ctx, cache, it->second);
            ReleaseLocalXref(ctx, it->second);
            pdf_drop_document(ctx, it->second);
            it = opened.erase(it);
        }
    }

  private:
    PdfEngineImpl* engine;
    DiffMap* diffs;
    std::map<int64_t, pdf_document*> opened;
    pdf_revision_reader* reader = nullptr;
    pdf_revision_cache* cache = nullptr;

    pdf_document* Open(int64_t end) {
        auto it = opened.find(end);
        if (it != opened.end()) {
            return it->second;
        }
        fz_context* ctx = engine->Ctx();
        pdf_document* doc = nullptr;
        fz_var(doc);
        fz_try(ctx) {
            if (!reader) {
                // The engine's own, where it read the sections already.
                reader = engine->SectionsReader() ? pdf_keep_revision_reader(ctx, engine->SectionsReader())
                                                  : pdf_new_revision_reader(ctx, engine->GetPdfDocument());
            }
            doc = pdf_open_revision(ctx, reader, end);
        }
        fz_catch(ctx) {
            LogF("VerifyPdfSignature: cannot open the revision ending at %lld: %s", (long long)end,
                 fz_caught_message(ctx));
            doc = nullptr;
        }
        if (doc) {
            opened[end] = doc;
            PreloadNewestValues(doc, end);
        }
        return doc;
    }

    // The comparison draws the widget of the signature that made a revision
    // and so reads its signature dictionary, mostly the Contents' hex
    // digits, once more in the revision's own document: read there by the
    // fast reader too.
    void PreloadNewestValues(pdf_document* doc, int64_t end) {
        for (PdfSignature* s : *engine->GetSignedSignatures()) {
            if (s->GetRevisionSize() == end) {
                pdf_preload_signature_value(engine->Ctx(), doc, SignatureValueNum(engine, s));
            }
        }
    }
};

// The certification level of an element's signature (0 for an ordinary
// one). Runs under the engine's lock.
int CertificationLevel(PdfEngineImpl* engine, PdfSignature* element) {
    fz_context* ctx = engine->Ctx();
    int level = 0;
    fz_var(level);
    fz_try(ctx) {
        pdf_obj* v = pdf_field_inherited(ctx, element->FieldObj(), PDF_NAME(V));
        level = pdf_signature_certification_level(ctx, v);
    }
    fz_catch(ctx) {
        // A dictionary that cannot be read certifies nothing; the signature
        // itself then fails.
        level = 0;
    }
    return level;
}

// The object number of an element's signature value (0 when it has none).
// Runs under the engine's lock.
int SignatureValueNum(PdfEngineImpl* engine, PdfSignature* element) {
    fz_context* ctx = engine->Ctx();
    int num = 0;
    fz_var(num);
    fz_try(ctx) {
        pdf_obj* field = element->FieldObj();
        if (!field && element->widget) {
            field = pdf_annot_obj(ctx, element->widget);
        }
        num = pdf_to_num(ctx, pdf_field_inherited(ctx, field, PDF_NAME(V)));
    }
    fz_catch(ctx) {
        num = 0;
    }
    return num;
}

// The first of the fields whose values later revisions changed that the
// element's signature locks, or null. Runs under the engine's lock.
const std::string* LockedFill(PdfEngineImpl* engine, PdfSignature* element, const std::set<std::string>& filled) {
    fz_context* ctx = engine->Ctx();
    const std::string* locked = nullptr;
    fz_var(locked);
    fz_try(ctx) {
        pdf_obj* field = element->FieldObj();
        if (!pdf_dict_get(ctx, field, PDF_NAME(FT)) && pdf_dict_get(ctx, field, PDF_NAME(Parent))) {
            field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
        }
        for (const std::string& name : filled) {
            if (pdf_signature_locks_field(ctx, field, name.c_str())) {
                locked = &name;
                break;
            }
        }
    }
    fz_catch(ctx) {
        locked = nullptr;
    }
    return locked;
}

struct ChainEntry {
    PdfSignature* element;
    int64_t revisionEnd;
    Verdict* verdict;
};

// Whether the revisions between the bytes `from` and `to` changed nothing a
// user gets, each on its own as the file's structure bounds them: an update
// that changes nothing is still an unsigned update, whatever a later one in
// the same stretch adds, and so is one that wrote no "%%EOF" of its own.
bool StretchUnseen(Revisions& revisions,
                   const std::vector<pdf_file_revision>* bounds,
                   int64_t from,
                   int64_t to,
                   Verdict* v) {
    std::vector<int64_t> cuts{from};
    for (size_t r = 0; bounds && r < bounds->size(); r++) {
        const pdf_file_revision& rev = (*bounds)[r];
        if (rev.end <= from + kRevisionGapTolerance || rev.start >= to) {
            continue;
        }
        if (rev.start > cuts.back() + kRevisionGapTolerance) {
            return false;
        }
        if (rev.end < to) {
            cuts.push_back(rev.end);
        }
    }
    cuts.push_back(to);
    for (size_t i = 1; i < cuts.size(); i++) {
        if (!Unseen(revisions.Diff(cuts[i - 1], cuts[i], v))) {
            return false;
        }
    }
    return true;
}

// What the verdict rows read of the signature at one place of the chain
// (newest last), each fact gathered when a row first asks for it. The
// newer signatures' verdicts are final already.
class ChainFacts : public pdf_verdict_facts {
  public:
    ChainFacts(PdfEngineImpl* engine, std::vector<ChainEntry>& chain, size_t k, Revisions& revisions, int64_t fileLength)
        : engine(engine),
          chain(chain),
          k(k),
          e(chain[k]),
          v(*chain[k].verdict),
          revisions(revisions),
          fileLength(fileLength) {
        // The next newer intact signature covers its own revision: the
        // bytes up to it are signed by somebody, even when a revision after
        // it broke that signature's own locks (then it reads altered, and
        // what followed it is still judged here by this signature's own
        // rules, through what it accounted for).
        next = fileLength;
        for (size_t j = k + 1; j < chain.size(); j++) {
            const Verdict* n = chain[j].verdict;
            if (chain[j].revisionEnd > e.revisionEnd && IsIntact(n->coreSignature) && n->accounted) {
                int start = chain[j].element->GetFieldRevisionStart();
                if (start < 0) {
                    continue;  // its ranges end no revision of the file
                }
                next = start;
                newer = &chain[j];
                break;
            }
        }
        v.gap = e.revisionEnd > 0 ? next - e.revisionEnd : kRevisionGapTolerance + 1;
    }

    bool RevisionInFile() override { return e.revisionEnd > 0; }
    bool NewerCovers() override { return newer != nullptr; }
    int64_t Gap() override { return v.gap; }
    bool GapUnseen() override { return StretchUnseen(revisions, engine->FileRevisions(), e.revisionEnd, next, &v); }
    bool Repaired() override { return v.coreSignature == -15; }
    bool RepairedDiffers() override {
        // A file the viewer could only open by repairing it shows what the
        // repair found, which may be other than what the signed revision's
        // own cross-reference names (a definition hidden in its body).
        return e.revisionEnd < fileLength && !revisions.Diff(e.revisionEnd, fileLength, &v).at_most_validation;
    }
    int Allows() override { return pdf_certification_allows(CertificationLevel(engine, e.element)); }
    int LaterChange(const char** what) override {
        Account();
        *what = laterWhat;
        return v.later;
    }
    int LaterUnverified() override {
        Account();
        return v.laterUnverified;
    }
    const char* LockedFill() override {
        Account();
        const std::string* locked = ::LockedFill(engine, e.element, v.laterFilled);
        return locked ? locked->c_str() : nullptr;
    }

    // Collects what the signed revisions up to the newer covering signature
    // changed, with what that one accounted for, for the rows and for every
    // older signature relying on this one.
    void Account() {
        if (collected || !newer) {
            return;
        }
        collected = true;
        const pdf_revision_diff& d = revisions.Diff(e.revisionEnd, newer->revisionEnd, &v);
        v.later = std::max(d.change, newer->verdict->later);
        laterWhat = d.change >= newer->verdict->later ? d.what : "what a newer signature accounted for";
        v.laterFilled = d.filled;
        v.laterFilled.insert(newer->verdict->laterFilled.begin(), newer->verdict->laterFilled.end());
        // Every signature the later revisions draw in a field must be one
        // of the newer signatures, and verify over a revision after this
        // one's (the one that added its field, or a later one): a copy of
        // an older signature verifies too, over the revision it was made
        // for, and vouches for nothing drawn since.
        v.laterUnverified = newer->verdict->laterUnverified;
        for (int vnum : d.signatures) {
            bool verified = false;
            for (size_t j = k + 1; j < chain.size() && !verified; j++) {
                verified = chain[j].revisionEnd > e.revisionEnd && IsIntact(chain[j].verdict->coreSignature) &&
                           SignatureValueNum(engine, chain[j].element) == vnum &&
                           chain[j].element->GetFieldRevisionStart() >= 0;
            }
            if (!verified) {
                v.laterUnverified = vnum;
                break;
            }
        }
    }

  private:
    PdfEngineImpl* engine;
    std::vector<ChainEntry>& chain;
    size_t k;
    ChainEntry& e;
    Verdict& v;
    Revisions& revisions;
    int64_t fileLength;
    int64_t next = 0;
    const ChainEntry* newer = nullptr;
    bool collected = false;
    const char* laterWhat = nullptr;
};

// Completes the verdicts of `first` and of every newer signature, newest
// first, by the verdict rows (seal/pdf-verdict-rules.h): a signature that
// is not intact keeps the core's verdict; an intact one reads -90 when a
// row finds what altered it. verdicts must hold the core verdict of
// `first`; those of the others are added as needed. Runs under the
// engine's lock.
void CompleteVerdicts(PdfEngineImpl* engine, PdfSignature* first, std::map<PdfSignature*, Verdict>* verdicts) {
    if ((*verdicts)[first].final) {
        return;
    }
    std::vector<ChainEntry> chain;
    for (PdfSignature* e = first; e; e = e->next) {
        chain.push_back({e, e->GetRevisionSize(), nullptr});
    }
    DiffMap localDiffs;
    Revisions revisions(engine, tSession ? &tSession->diffs : &localDiffs);
    int64_t fileLength = pdf_file_length(engine->Ctx(), engine->GetPdfDocument());
    for (size_t k = chain.size(); k-- > 0;) {
        ChainEntry& e = chain[k];
        auto it = verdicts->find(e.element);
        if (it == verdicts->end()) {
            it = verdicts->emplace(e.element, NewerCoreVerdict(engine, e.element)).first;
        }
        Verdict& v = it->second;
        e.verdict = &v;
        if (v.final) {
            continue;
        }
        v.final = true;
        v.finalSignature = v.coreSignature;
        v.finalOverall = v.coreOverall;
        if (!IsIntact(v.coreSignature)) {
            continue;
        }
        // Which newer signature excuses what comes after this one, and what
        // it vouches for, rest on the newer verdicts: one reached under
        // the bound leaves this one unsure too.
        for (size_t j = k + 1; j < chain.size(); j++) {
            v.bounded = v.bounded || chain[j].verdict->bounded;
            v.sizeBounded = v.sizeBounded || chain[j].verdict->sizeBounded;
        }
        ChainFacts facts(engine, chain, k, revisions, fileLength);
        const char* detail = nullptr;
        const char* finding = pdf_judge_verdict(&facts, &v.accounted, &detail);
        if (v.accounted) {
            facts.Account();  // older signatures rely on what this one accounted for
        }
        if (finding) {
            LogF("VerifyPdfSignature: %s%s%s (%lld bytes follow its revision)", finding, detail ? ": " : "",
                 detail ? detail : "", (long long)v.gap);
            v.finalSignature = -90;
        }
        if (v.finalSignature != v.coreSignature && v.finalSignature < v.finalOverall) {
            v.finalOverall = v.finalSignature;
        }
        if (e.revisionEnd > 0) {
            revisions.ReleaseAfter(e.revisionEnd);
        }
    }
}

}  // namespace

HRESULT VerifyPdfSignature(PdfSignature* element, vpdf_signature_info** info) {
    TraceHelper trace(L"VerifyPdfSignature");
    *info = nullptr;
    PdfEngineImpl* engine = element ? element->engine : nullptr;
    if (engine) {
        // The newer signatures that may excuse later bytes are chained to
        // this one only once every page's fields are read.
        engine->LoadStructure();
    }
    fz_context* ctx = engine ? engine->Ctx() : nullptr;
    pdf_document* doc = nullptr;
    fz_var(engine);
    fz_var(doc);
    if (ctx && element->FieldObj()) {
        fz_try(ctx) {
            doc = pdf_get_bound_document(ctx, element->FieldObj());
        }
        fz_catch(ctx) {
            doc = nullptr;
        }
    }
    if (!doc || doc != engine->GetPdfDocument()) {
        TraceStepFailed("[SignatureHandler] VerifyPdfSignature - pdf_get_indirect_document [Reason:NULL == doc]");
        return (HRESULT)0x8007054F;
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    PrefixDigestsScope digests(engine);
    uint64_t refused = Refused(engine);
    vpdf_signature_info* record = nullptr;
    bool raised = false;
    char message[256] = "";
    fz_var(record);
    fz_var(raised);
    fz_try(ctx) {
        record = CoreRecord(ctx, doc, element);
        if (!record) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "pdf_verify_signature() error.");
        }
    }
    fz_catch(ctx) {
        raised = true;
        strncpy(message, fz_caught_message(ctx), sizeof(message) - 1);
    }
    if (raised) {
        LogF("pdf_verify_signature() throw exception:%s", message);
        if (record) {
            pdf_drop_signature_info(ctx, record);
            record = nullptr;
        }
        // A field that holds a signature dictionary which cannot be
        // verified is a broken signature: every view lists it as invalid.
        // Reporting no record would drop it from the panel and the banner,
        // which would then read as if only the intact signatures were there.
        fz_try(ctx) {
            record = pdf_broken_signature_info(ctx, element->FieldObj(), message);
        }
        fz_catch(ctx) {
            record = nullptr;
        }
        if (!record) {
            STEP_FAILED(L"pdf_verify_signature()", L"TRUE", (HRESULT)0x80090005);
            return (HRESULT)0x80090005;
        }
    }
    SES_Signature* result = record->ses_signature;
    // Without a session the verdicts live for this call only.
    std::map<PdfSignature*, Verdict> local;
    std::map<PdfSignature*, Verdict>* verdicts = tSession ? &tSession->verdicts : &local;
    auto [ownAt, added] = verdicts->emplace(element, CoreVerdict(record));
    Verdict& own = ownAt->second;
    if (added) {
        own.bounded = Refused(engine) != refused;
    }
    if (!own.final && !IsIntact(own.coreSignature)) {
        // Nothing after it can make it better.
        own.final = true;
        own.finalSignature = own.coreSignature;
        own.finalOverall = own.coreOverall;
    }
    if (result && IsIntact(result->signature_status)) {
        CompleteVerdicts(engine, element, verdicts);
        const Verdict& v = (*verdicts)[element];
        if (v.finalSignature != result->signature_status) {
            LogF("VerifyPdfSignature: %lld bytes after the signed revision, or changed by later ones",
                 (long long)v.gap);
            result->signature_status = v.finalSignature;
        }
    }
    // A verdict reached while memory ran out accuses nobody: what failed
    // may have failed for that reason alone.
    if ((*verdicts)[element].bounded) {
        LogF("VerifyPdfSignature: the memory limit was reached while verifying; the signature is not verified");
        pdf_signature_info_not_verified_under_bound(record);
    } else if ((*verdicts)[element].sizeBounded) {
        // Nor does one that rests on a comparison cut short by its size
        // bounds: neither "unchanged" nor "altered" is known then.
        LogF("VerifyPdfSignature: the later revisions met a size bound of the comparison; the signature is not verified");
        pdf_signature_info_not_verified_under_bound(record, PDF_SIGNATURE_SIZE_BOUND_PROBLEM);
    }
    STEP_DONE(L"pdf_verify_signature()");
    *info = record;
    return S_OK;
}

namespace {

bool VerifyForEngine(PdfEngineImpl* engine, PdfSignature* field, vpdf_signature_info** record) {
    (void)engine;
    return SUCCEEDED(VerifyPdfSignature(field, record)) && *record;
}

}  // namespace

void InstallSignatureVerifier() {
    gVerifyPdfSignature = VerifyForEngine;
}

SignatureVerifySession::SignatureVerifySession() {
    if (!tSession) {
        tSession = new SessionData();
        owns = true;
    }
}

SignatureVerifySession::~SignatureVerifySession() {
    if (!owns || !tSession) {
        return;
    }
    for (auto& [element, record] : tSession->records) {
        std::lock_guard<ContextLock> guard(element->engine->contextLock);
        pdf_drop_signature_info(element->engine->Ctx(), record);
    }
    for (auto& [engine, digests] : tSession->digests) {
        pdf_drop_prefix_digests(digests);
    }
    delete tSession;
    tSession = nullptr;
}
