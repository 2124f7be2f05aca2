#include "signing/SignatureVerify.h"

#include "base/Log.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/ses-signature.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <map>
#include <mutex>

static const wchar_t kStepSource[] = L"SignatureHandler";

int AdjustStatusForGap(int status, int64_t gap) {
    if ((status == 1 || status == -15) && gap > kRevisionGapTolerance) {
        return -90;
    }
    return status;
}

namespace {

// The records of the open session, by element; null without one.
thread_local std::map<PdfSignature*, vpdf_signature_info*>* tSessionRecords = nullptr;

// The core's record of an element: the session's when it has one (handed
// over), else a new one. Raises like pdf_verify_signature. Runs under the
// engine's lock.
vpdf_signature_info* CoreRecord(fz_context* ctx, pdf_document* doc, PdfSignature* element) {
    if (tSessionRecords) {
        auto it = tSessionRecords->find(element);
        if (it != tSessionRecords->end()) {
            vpdf_signature_info* r = it->second;
            tSessionRecords->erase(it);
            return r;
        }
    }
    return pdf_verify_signature(ctx, doc, element->widget);
}

// Whether a newer signature is itself intact over its ranges, so that the
// revision it adds counts as signed: a signature dictionary that anyone can
// append does not make the bytes before it part of a signing. Runs under
// the engine's lock.
bool NewerSignatureIntact(PdfEngineImpl* engine, PdfSignature* newer) {
    fz_context* ctx = engine->Ctx();
    vpdf_signature_info* record = nullptr;
    fz_var(record);
    fz_try(ctx) {
        record = pdf_verify_signature(ctx, engine->GetPdfDocument(), newer->widget);
    }
    fz_catch(ctx) {
        record = nullptr;
    }
    bool intact =
        record && record->result && (record->result->signature_status == 1 || record->result->signature_status == -15);
    if (record) {
        pdf_drop_signature_info(ctx, record);
    }
    return intact;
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
    if (result && (result->signature_status == 1 || result->signature_status == -15)) {
        int64_t signedEnd = element->GetRevisionSize();
        PdfSignature* newer = element->next;
        while (newer && !NewerSignatureIntact(engine, newer)) {
            newer = newer->next;
        }
        int64_t next = newer ? newer->GetFieldRevisionStart() : pdf_file_length(ctx, doc);
        // A signed revision the file does not even hold is no revision.
        int64_t gap = signedEnd > 0 ? next - signedEnd : kRevisionGapTolerance + 1;
        int status = AdjustStatusForGap(result->signature_status, gap);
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
    if (!tSessionRecords) {
        tSessionRecords = new std::map<PdfSignature*, vpdf_signature_info*>();
        owns = true;
    }
}

SignatureVerifySession::~SignatureVerifySession() {
    if (!owns || !tSessionRecords) {
        return;
    }
    for (auto& [element, record] : *tSessionRecords) {
        std::lock_guard<ContextLock> guard(element->engine->contextLock);
        pdf_drop_signature_info(element->engine->Ctx(), record);
    }
    delete tSessionRecords;
    tSessionRecords = nullptr;
}
