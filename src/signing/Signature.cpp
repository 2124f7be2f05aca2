/*
 * Every entry point here fills a signing request and hands it to RunSigning, which signs and saves
 * the document in one pass. SignPDF and SignWidget pass either a list of placements for new
 * widgets or one existing widget, and the image, invisible and text variants first build a
 * pdf_sign_appearance. RunSigning holds the engine's context lock for the whole call. It converts
 * the file path to UTF-8 and computes the SM2 Z value when the signer's SubFilter needs one. It
 * then calls the library inside fz_try, and SignResultFromLibraryError turns a caught failure into
 * an HRESULT.
 */
#include "signing/Signature.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "signing/SealImage.h"
#include "signing/TextAppearance.h"
#include "signlib/DataSigning.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

static const wchar_t kStepSource[] = L"Signature";

namespace {

// Only SubFilter kinds 3, 5 and 7 get a Z value; for every other kind RunSigning passes a null Z
// pointer to the library.
bool NeedsZValue(int kind) {
    return kind == 3 || kind == 5 || kind == 7;
}

// The Z value of the signer's SM2 public key; 0 or the failure's code.
HRESULT ComputeZValue(PKCS7Signer* signer, unsigned char z[SM3_DIGEST_SIZE], const TraceHelper& trace) {
    // The Z value is derived from the signer certificate in two steps: the public key's X and Y
    // coordinates are read from the encoded certificate, then CalculateSM2Z combines them into z.
    // Each of the three steps that can fail traces its own code and returns it, and z is written
    // only on success.
    PCCERT_CONTEXT cert = signer->GetSignerCert();
    if (!cert) {
        STEP_FAILED(L"GetSignerCert", L"NULL == pstSignCert", NORV_E_NO_CERTIFICATE);
        return NORV_E_NO_CERTIFICATE;
    }
    unsigned char x[SM2_COORDINATE_SIZE], y[SM2_COORDINATE_SIZE];
    if (GetPublicKeyXYFromSM2Cert(cert->pbCertEncoded, cert->cbCertEncoded, x, y) != NORV_OK) {
        STEP_FAILED(L"GetPublicKeyXYFromSM2Cert", L"NORV_OK != hResult", (HRESULT)0x80090327);
        return (HRESULT)0x80090327;
    }
    if (CalculateSM2Z(x, y, z) != NORV_OK) {
        STEP_FAILED(L"_SM2_CalculateDefaultZValue", L"1 != hResult", (HRESULT)0x8007054F);
        return (HRESULT)0x8007054F;
    }
    STEP_DONE(L"_SM2_CalculateDefaultZValue");
    return S_OK;
}

// One signing save under the document's lock: new widgets (widget null) or
// the existing one.
HRESULT RunSigning(PdfEngineImpl* engine,
                   GrowArray<SigPos*>* placements,
                   pdf_annot* widget,
                   int viewRotation,
                   const pdf_sign_appearance* appearance,
                   const pdf_sign_details* details,
                   PKCS7Signer* signer,
                   const TraceHelper& trace) {
    HRESULT result = E_FAIL;
    // A null engine leaves both ctx and doc null, so the check below rejects it with the same code
    // as a missing document or signer.
    fz_context* ctx = engine ? engine->Ctx() : nullptr;
    pdf_document* doc = engine ? engine->GetPdfDocument() : nullptr;
    if (!ctx || !doc || !signer) {
        STEP_FAILED(L"GetPdfDocument", L"NULL == doc", (HRESULT)0x8007054F);
        return (HRESULT)0x8007054F;
    }
    // The render thread shares the context: it waits for the whole save,
    // the key's PIN prompt and the timestamp request included.
    std::lock_guard<ContextLock> guard(engine->contextLock);
    char* path = text::WideToUtf8(engine->GetFilePath());
    if (!path) {
        STEP_FAILED(L"WideCharToMultiByte", L"NULL == pszPath", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    // Both values come from the signer, so the SubFilter and digest sent to the library always
    // match what the signer will produce in its callback.
    const int kind = signer->GetSubFilter();
    const int nid = signer->GetHashNID();
    LogF("SubFilter = %d, nHashNID = %d", kind, nid);
    unsigned char z[SM3_DIGEST_SIZE];
    const unsigned char* zValue = nullptr;
    if (NeedsZValue(kind)) {
        result = ComputeZValue(signer, z, trace);
        if (FAILED(result)) {
            // The path is freed by hand on each early return from here on, because it is owned by
            // this function.
            free(path);
            return result;
        }
        zValue = z;
    }
    // Null-terminated array of the placements for the core.
    SigPos** list = nullptr;
    if (!widget) {
        // calloc zeroes the array, so entry n is already the null terminator the core reads up to.
        // With no placements, n is 0 and the list holds only that terminator. When a widget is
        // given, list stays null and is never read.
        size_t n = placements ? placements->Len() : 0;
        list = (SigPos**)calloc(n + 1, sizeof(SigPos*));
        if (!list) {
            free(path);
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i < n; i++) {
            list[i] = placements->At(i);
        }
    }
    sig_sign_callback callback = signer->signCallback;
    void* arg = signer->GetCallbackParam();
    bool failed = false;
    char message[256] = "";
    // These locals are either changed inside fz_try or read after fz_catch, so fz_var keeps their
    // values reliable across the longjmp that a throw takes.
    fz_var(zValue);
    fz_var(list);
    fz_var(arg);
    fz_var(callback);
    fz_var(path);
    fz_var(failed);
    fz_try(ctx) {
        if (widget) {
            pdf_sign_existing_widget(ctx, doc, path, viewRotation, kind, widget, appearance, details, nid, zValue,
                                     callback, arg);
        } else {
            pdf_sign_new_widgets(ctx, doc, path, kind, list, appearance, details, nid, zValue, callback, arg);
        }
    }
    fz_catch(ctx) {
        failed = true;
        // message starts zero-filled and at most 255 bytes are copied, so its last byte stays zero
        // and the text is always terminated.
        strncpy(message, fz_caught_message(ctx), sizeof(message) - 1);
    }
    // Both frees run on success and on failure alike, and free(nullptr) is harmless when the
    // existing-widget path left list null.
    free(list);
    free(path);
    if (!failed) {
        STEP_DONE(widget ? L"pdf_sign_existing_widget" : L"pdf_sign_new_widgets");
        return S_OK;
    }
    int detail = 0;
    pdf_sign_error error = pdf_sign_last_error(&detail);
    result = SignResultFromLibraryError(error, detail, message);
    // The library's own account names what it met (another writer of the
    // file, say), where the caught message may be only the last throw's.
    const char* why = pdf_sign_last_message();
    // An empty library message falls back to the text that fz_catch captured.
    LogF("%s", *why ? why : message);
    STEP_FAILED(widget ? L"pdf_sign_existing_widget" : L"pdf_sign_new_widgets", L"TRUE", result);
    return result;
}

}  // namespace

HRESULT SignResultFromLibraryError(pdf_sign_error error, int detail, const char* message) {
    int code = 0;
    // The checks run in order. A callback error returns the callback's own code carried in detail.
    // Otherwise a message such as "Signer callback returned error:5" returns 5; codes with the
    // high bit set appear there as negative decimals and become the same HRESULT again. After
    // that, access denied, flagged either way, gives E_ACCESSDENIED, and anything else gives
    // NORV_E_CREATE_SIGNATURE.
    if (error == PDF_SIGN_ERROR_CALLBACK) {
        return (HRESULT)detail;
    }
    if (message && sscanf(message, "Signer callback returned error:%d", &code) == 1) {
        return (HRESULT)code;
    }
    if (error == PDF_SIGN_ERROR_ACCESS_DENIED || (message && strcmp(message, "fopen() failed with EACCES") == 0)) {
        return E_ACCESSDENIED;
    }
    return NORV_E_CREATE_SIGNATURE;
}

HRESULT SignPDF(PdfEngineImpl* engine,
                GrowArray<SigPos*>* placements,
                const pdf_sign_appearance* appearance,
                const pdf_sign_details* details,
                PKCS7Signer* signer) {
    TraceHelper trace(L"SignPDF");
    // A null widget selects the new-widget path, and the view rotation is not used there, so 0 is
    // passed.
    return RunSigning(engine, placements, nullptr, 0, appearance, details, signer, trace);
}

HRESULT SignWidget(PdfEngineImpl* engine,
                   int viewRotation,
                   pdf_annot* widget,
                   const pdf_sign_appearance* appearance,
                   const pdf_sign_details* details,
                   PKCS7Signer* signer) {
    TraceHelper trace(L"SignWidget");
    // A null widget is rejected here before RunSigning, because a null widget would otherwise be
    // read as a request for new widgets.
    if (!widget) {
        STEP_FAILED(L"Check parameter", L"NULL == widget", E_INVALIDARG);
        return E_INVALIDARG;
    }
    return RunSigning(engine, nullptr, widget, viewRotation, appearance, details, signer, trace);
}

HRESULT SignPDF_ImageAppearance(const pdf_sign_details* details,
                                PKCS7Signer* signer,
                                PdfEngineImpl* engine,
                                int kind,
                                GrowArray<SigPos*>* placements,
                                fz_image* image,
                                float opacity) {
    TraceHelper trace(L"SignPDF_ImageAppearance");
    // The value-initialised appearance has all other fields zero. The kind is passed through from
    // the caller, while the widget variant below always uses PDF_SIGN_APPEARANCE_IMAGE.
    pdf_sign_appearance ap{};
    ap.kind = kind;
    ap.image = image;
    ap.group = 1;
    ap.opacity = opacity;
    HRESULT hr = SignPDF(engine, placements, &ap, details, signer);
    if (FAILED(hr)) {
        STEP_FAILED(L"SignPDF", L"FAILED(hResult)", hr);
    }
    return hr;
}

HRESULT SignWidget_ImageAppearance(const pdf_sign_details* details,
                                   PKCS7Signer* signer,
                                   PdfEngineImpl* engine,
                                   int viewRotation,
                                   pdf_annot* widget,
                                   fz_image* image,
                                   float opacity) {
    TraceHelper trace(L"SignWidget_ImageAppearance");
    pdf_sign_appearance ap{};
    ap.kind = PDF_SIGN_APPEARANCE_IMAGE;
    ap.image = image;
    ap.group = 1;
    ap.opacity = opacity;
    HRESULT hr = SignWidget(engine, viewRotation, widget, &ap, details, signer);
    if (FAILED(hr)) {
        STEP_FAILED(L"SignWidget", L"FAILED(hResult)", hr);
    }
    return hr;
}

HRESULT SignPDF_Invisible(PKCS7Signer* signer,
                          SealPageView* view,
                          PdfEngineImpl* engine,
                          const pdf_sign_details* details) {
    TraceHelper trace(L"SignPDF_Invisible");
    // Only page 1 is used, so any document with at least one page passes this check.
    if (!view || view->PageCount() < 1) {
        STEP_FAILED(L"Check is valid page number.", L"false == win->dm->ValidPageNo(nPageNo)", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // The placement keeps a zero rectangle and the appearance stays zero-initialised. Both live on
    // the stack, which is enough because SignPDF finishes with them before returning.
    SigPos pos{};
    pos.page = view->LoadPdfPage(1);
    if (!pos.page) {
        STEP_FAILED(L"Check is valid page number.", L"NULL == sigPos.page", E_INVALIDARG);
        return E_INVALIDARG;
    }
    GrowArray<SigPos*> list;
    list.Append(&pos);
    pdf_sign_appearance ap{};
    return SignPDF(engine, &list, &ap, details, signer);
}

HRESULT SignPDF_TextAppearance(const wchar_t* text1,
                               const wchar_t* text2,
                               SealPageView* view,
                               PdfEngineImpl* engine,
                               int pageNo,
                               DoubleRect rect,
                               const pdf_sign_details* details,
                               PKCS7Signer* signer) {
    TraceHelper trace(L"SignPDF_TextAppearance");
    if (!view || pageNo < 1 || pageNo > view->PageCount()) {
        STEP_FAILED(L"Check is valid page number.", L"false == win->dm->ValidPageNo(nPageNo)", E_INVALIDARG);
        return E_INVALIDARG;
    }
    SigPos pos{};
    pos.page_no = pageNo;
    pos.x0 = (float)rect.x;
    pos.y0 = (float)rect.y;
    pos.x1 = (float)(rect.x + rect.dx);
    pos.y1 = (float)(rect.y + rect.dy);
    // x and y are the centre of the rectangle; for example, x0 10 and x1 110 give an x of 60.
    pos.x = (pos.x0 + pos.x1) / 2;
    pos.y = (pos.y0 + pos.y1) / 2;
    pos.rotation = SigPosRotationForView(view->ViewRotation());
    pos.page = view->LoadPdfPage(pageNo);
    if (!pos.page) {
        STEP_FAILED(L"Check is valid page number.", L"NULL == sigPos.page", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Page points are scaled to 96 dpi pixels: a 144 by 72 point rectangle becomes 192 by 96. At
    // 90 or 270 degrees the two are swapped to 96 by 192, so the image is drawn in the page's
    // unrotated orientation.
    int w = (int)(rect.dx * 96 / 72), h = (int)(rect.dy * 96 / 72);
    if (pos.rotation == 90 || pos.rotation == 270) {
        int t = w;
        w = h;
        h = t;
    }
    BYTE* png = nullptr;
    DWORD pngLength = 0;
    if (TransTextToPngImageData(h, text1, text2, w, &png, &pngLength) != 0) {
        STEP_FAILED(L"TransTextToPngImageData", L"0 != nResult", kGenericFailureMessageCode);
        return kGenericFailureMessageCode;
    }
    fz_image* image = nullptr;
    HRESULT hr = LoadImage(engine, png, pngLength, &image);
    // If the image fails to load, signing is skipped and the load failure is returned, while the
    // image and the PNG buffer below are still released.
    if (SUCCEEDED(hr)) {
        GrowArray<SigPos*> list;
        list.Append(&pos);
        hr = SignPDF_ImageAppearance(details, signer, engine, PDF_SIGN_APPEARANCE_IMAGE, &list, image, 1.0f);
    }
    FreeImage(engine, image);
    delete[] png;
    return hr;
}
