// Verifying the signatures of a PDF from memory: any bytes. The signature
// core's own walk finds each signature widget once and verifies it; every
// record it gives has a known kind, statuses within the known values and a
// ByteRange that was only hashed when it has the accepted shape. Then the
// engine builds its signatures tree from the same bytes.
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/pdf-verify.h"
// The page-tree walk of the verify command, shared with it.
#include "../../tools/vpdftool/sig_widgets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

bool KnownStatus(int s) {
    return s == 1 || s == 0 || s == -5 || s == -10 || s == -15 || s == -20 || s == -30 || s == -40 || s == -50 ||
           s == -60 || s == -90 || s == -100;
}

void VerifyOne(fz_context* ctx, pdf_document* doc, pdf_obj* widget) {
    vpdf_signature_info* info = nullptr;
    fz_var(info);
    fz_try(ctx) {
        info = pdf_verify_signature_obj(ctx, doc, widget);
    }
    fz_catch(ctx) {
        return;
    }
    Check(info->kind >= PDF_SIGNATURE_ADBE_PKCS7_DETACHED && info->kind <= PDF_SIGNATURE_UNSIGNED);
    if (SES_Signature* r = info->ses_signature) {
        Check(KnownStatus(r->signature_status) && KnownStatus(r->cert_status) && KnownStatus(r->ts_status));
        if (r->signature_status == 1 || r->signature_status == -15) {
            Check(pdf_byte_range_shape_ok(ctx, info, doc));
        }
    }
    pdf_drop_signature_info(ctx, info);
}

void VerifyWithCore(fz_context* ctx, const uint8_t* data, size_t size) {
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    pdf_obj** widgets = nullptr;
    int count = 0;
    fz_var(stm);
    fz_var(doc);
    fz_var(widgets);
    fz_var(count);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, data, size);
        doc = pdf_open_document_with_stream(ctx, stm);
        pdf_prefer_later_objects_after_repair(ctx, doc);
        widgets = pdf_load_signature_widgets(ctx, doc, &count);
        for (int i = 0; i < count; i++) {
            VerifyOne(ctx, doc, widgets[i]);
        }
    }
    fz_always(ctx) {
        for (int i = 0; i < count; i++) {
            pdf_drop_obj(ctx, widgets[i]);
        }
        fz_free(ctx, widgets);
        pdf_drop_document(ctx, doc);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {}
}

void VerifyWithEngine(const uint8_t* data, size_t size) {
    PdfEngineImpl engine;
    fz_context* ctx = engine.Ctx();
    if (!ctx) {
        return;
    }
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, data, size);
    }
    fz_catch(ctx) {
        return;
    }
    if (!engine.LoadFromStream(stm) || !engine.FinishLoading()) {
        return;
    }
    DocTosItem* tree = engine.GetSignatureTree();
    for (DocTosItem* n = tree; n; n = n->next) {
        Check(KnownStatus(n->status));
    }
    delete tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fz_context* ctx = [] {
        seal_util_init();
        return fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    }();
    if (!ctx) {
        return 0;
    }
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    VerifyWithCore(ctx, data, size);
    VerifyWithEngine(data, size);
    return 0;
}
