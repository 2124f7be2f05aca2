/*
 * Shows one of three certificate dialogs and signs the PDF engine's document with the chosen
 * certificate. SignPDFWithCertDialog runs the dialog and wraps the returned certificate handle in
 * a LocalPKCS7Signer. It then signs through an EngineSealView that carries the view rotation, and
 * afterwards deletes the signer and frees the request, in that order, on every path past the
 * engine check. The three window entry points take the engine, frame window and rotation from a
 * WindowInfo, and fail with E_FAIL when the window holds no PDF engine.
 */
#include "signing/CertSigningUI.h"

#include "base/Log.h"
#include "engines/PdfEngine.h"
#include "shell/DisplayModel.h"
#include "shell/WindowInfo.h"
#include "signing/CertSignDialogsUI.h"
#include "signing/PKCS7Signer.h"
#include "signing/SigPos.h"
#include "signing/SignConfig.h"
#include "signing/Signature.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <cstdlib>
#include <new>

// These entry points trace their steps under the signing routines' name.
static const wchar_t kStepSource[] = L"Signature";

namespace {

// Returned whenever the dialog function reports false, so a dialog that fails is reported the same
// way as one the user cancelled.
constexpr HRESULT kCancelled = (HRESULT)0x800704C7;

const wchar_t* TraceName(CertSignKind kind) {
    switch (kind) {
        case CertSignKind::Invisible:
            return L"SignPDFWithDlg_Invisible";
        case CertSignKind::Name:
            return L"SignPDFWithDlg_Name";
        // DN and any value outside the first two kinds share this name; RunDialog and the signing
        // branch fall through to DN the same way.
        default:
            return L"SignPDFWithDlg_DN";
    }
}

bool RunDialog(CertSignKind kind, HWND owner, CertSignRequest* req) {
    switch (kind) {
        case CertSignKind::Invisible:
            return Dialog_SignDocument_Invisible(owner, req);
        case CertSignKind::Name:
            return Dialog_SignDocument_Name(owner, req);
        default:
            return Dialog_SignDocument_DN(owner, req);
    }
}

PdfEngineImpl* PdfEngineOf(WindowInfo* win) {
    // Null when there is no window, no display model, or the model's engine is not a
    // PdfEngineImpl.
    return win && win->dm ? dynamic_cast<PdfEngineImpl*>(win->dm->GetEngine()) : nullptr;
}

HRESULT SignFromWindow(WindowInfo* win, CertSignKind kind, int pageNo, DoubleRect rect) {
    PdfEngineImpl* engine = PdfEngineOf(win);
    if (!engine) {
        return E_FAIL;
    }
    return SignPDFWithCertDialog(kind, win->frameWnd, engine, win->dm->GetRotation(), pageNo, rect);
}

}  // namespace

HRESULT SignPDFWithCertDialog(CertSignKind kind,
                              HWND owner,
                              PdfEngineImpl* engine,
                              int viewRotation,
                              int pageNo,
                              DoubleRect rect,
                              const wchar_t* cspFilter) {
    TraceHelper trace(TraceName(kind));
    if (!engine) {
        return E_FAIL;
    }
    // Read from the settings only when the caller passed no filter, and released at the end by
    // free, which also accepts the null left in the other case.
    wchar_t* settingsFilter = cspFilter ? nullptr : GetSM2CSPFilter();
    CertSignRequest req{};
    req.cspFilter = cspFilter ? cspFilter : settingsFilter;
    HRESULT hr = E_FAIL;
    if (!RunDialog(kind, owner, &req)) {
        hr = kCancelled;
        STEP_FAILED(TraceName(kind), L"false == bResult", hr);
    } else {
        // The signer takes the handle; the request no longer owns it.
        LocalPKCS7Signer* signer = new (std::nothrow) LocalPKCS7Signer(req.certHandle);
        if (!signer) {
            hr = E_OUTOFMEMORY;
            STEP_FAILED(L"new LocalPKCS7Signer()", L"!pSigner", hr);
        } else {
            EngineSealView view(engine, viewRotation);
            // The Invisible branch never uses pageNo or rect. Name draws the typed name alone with
            // a null second text, and DN draws the dialog's left and right texts.
            if (kind == CertSignKind::Invisible) {
                hr = SignPDF_Invisible(signer, &view, engine, &req.details);
            } else if (kind == CertSignKind::Name) {
                hr = SignPDF_TextAppearance(req.signerName, nullptr, &view, engine, pageNo, rect, &req.details,
                                            signer);
            } else {
                hr = SignPDF_TextAppearance(req.leftText, req.rightText, &view, engine, pageNo, rect,
                                            &req.details, signer);
            }
            delete signer;
        }
    }
    FreeCertSignRequest(&req);
    free(settingsFilter);
    return hr;
}

HRESULT SignPDFWithDlg_Invisible(WindowInfo* win) {
    return SignFromWindow(win, CertSignKind::Invisible, 1, DoubleRect());
}

HRESULT SignPDFWithDlg_Name(WindowInfo* win, int pageNo, DoubleRect rect) {
    return SignFromWindow(win, CertSignKind::Name, pageNo, rect);
}

HRESULT SignPDFWithDlg_DN(WindowInfo* win, int pageNo, DoubleRect rect) {
    return SignFromWindow(win, CertSignKind::DN, pageNo, rect);
}
