#include "signing/SignatureVerify.h"

#include "base/Log.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/ses-signature.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <map>
#include <mutex>
#include <vector>

static const wchar_t kStepSource[] = L"SignatureHandler";

int AdjustStatusForGap(int status, int64_t gap) {
    if ((status == 1 || status == -15) && gap > kRevisionGapTolerance) {
        return -90;
    }
    return status;
}

namespace {

// What an open session keeps: the core's records made while checking the
// signatures after another one, handed out when their own signature is
// verified, and the core's signature status of every element verified so
// far, which the checks of older signatures read again.
struct SessionData {
    std::map<PdfSignature*, vpdf_signature_info*> records;
    std::map<PdfSignature*, int> coreStatus;
};

// The open session of the thread; null without one.
thread_local SessionData* tSession = nullptr;

bool IsIntact(int status) {
    return status == 1 || status == -15;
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
    return pdf_verify_signature(ctx, doc, element->widget);
}

// The core's signature status of a newer element (0 when it cannot be
// verified, which never counts as intact). Runs under the engine's lock.
int CoreStatus(PdfEngineImpl* engine, PdfSignature* element) {
    if (tSession) {
        auto it = tSession->coreStatus.find(element);
        if (it != tSession->coreStatus.end()) {
            return it->second;
        }
    }
    fz_context* ctx = engine->Ctx();
    vpdf_signature_info* record = nullptr;
    fz_var(record);
    fz_try(ctx) {
        record = pdf_verify_signature(ctx, engine->GetPdfDocument(), element->widget);
    }
    fz_catch(ctx) {
        record = nullptr;
    }
    int status = record && record->result ? record->result->signature_status : 0;
    if (tSession) {
        tSession->coreStatus[element] = status;
        if (record && !tSession->records.count(element)) {
            tSession->records[element] = record;
            record = nullptr;
        }
    }
    if (record) {
        pdf_drop_signature_info(ctx, record);
    }
    return status;
}

// The status of each signature from `first` to the newest after the gap
// rule, newest first: the bytes after a signed revision are excused only up
// to where a newer signature's revision begins, and only when that newer
// signature covers more of the file than this one and is itself intact
// after its own gap check. A signature dictionary that anyone can append,
// one that repeats an older signature's ranges, or a newer signature that
// is itself followed by unsigned changes therefore excuses nothing. Runs
// under the engine's lock.
int StatusAfterGaps(PdfEngineImpl* engine, PdfSignature* first, int firstStatus, int64_t* gapOut) {
    struct Entry {
        PdfSignature* element;
        int64_t revisionEnd;
        int status;
        int64_t gap;
    };
    std::vector<Entry> chain;
    for (PdfSignature* e = first; e; e = e->next) {
        chain.push_back({e, e->GetRevisionSize(), 0, 0});
    }
    int64_t fileLength = pdf_file_length(engine->Ctx(), engine->GetPdfDocument());
    for (size_t k = chain.size(); k-- > 0;) {
        Entry& e = chain[k];
        int core = k == 0 ? firstStatus : CoreStatus(engine, e.element);
        if (!IsIntact(core)) {
            e.status = core;
            continue;
        }
        int64_t next = fileLength;
        for (size_t j = k + 1; j < chain.size(); j++) {
            if (chain[j].revisionEnd > e.revisionEnd && IsIntact(chain[j].status)) {
                next = chain[j].element->GetFieldRevisionStart();
                break;
            }
        }
        // A signed revision the file does not even hold is no revision.
        e.gap = e.revisionEnd > 0 ? next - e.revisionEnd : kRevisionGapTolerance + 1;
        e.status = AdjustStatusForGap(core, e.gap);
    }
    *gapOut = chain.empty() ? 0 : chain[0].gap;
    return chain.empty() ? firstStatus : chain[0].status;
}

}  // namespace

HRESULT VerifyPdfSignature(PdfSignature* element, vpdf_signature_info** info) {
    TraceHelper trace(L"VerifyPdfSignature");
    *info = nullptr;
    PdfEngineImpl* engine = element ? element->engine : nullptr;
    fz_context* ctx = engine ? engine->Ctx() : nullptr;
    pdf_document* doc = nullptr;
    fz_var(doc);
    if (ctx && element->widget) {
        fz_try(ctx) {
            doc = pdf_get_indirect_document(ctx, pdf_annot_obj(ctx, element->widget));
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
        STEP_FAILED(L"pdf_verify_signature()", L"TRUE", (HRESULT)0x80090005);
        if (record) {
            pdf_drop_signature_info(ctx, record);
        }
        return (HRESULT)0x80090005;
    }
    SES_Signature* result = record->result;
    if (tSession) {
        tSession->coreStatus[element] = result ? result->signature_status : 0;
    }
    if (result && IsIntact(result->signature_status)) {
        int64_t gap = 0;
        int status = StatusAfterGaps(engine, element, result->signature_status, &gap);
        if (status != result->signature_status) {
            LogF("VerifyPdfSignature: %lld bytes after the signed revision", (long long)gap);
            result->signature_status = status;
        }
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
    delete tSession;
    tSession = nullptr;
}
