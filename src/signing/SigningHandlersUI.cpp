// The signing workflow's handlers for a document window: "Sign File" and
// its placing mode, the click that places a seal (normal, serial, volume),
// the cross-page dialog, clicks on signatures and empty signature fields,
// and the removal of the last signature.
//
// A window's signing state (signer, seal, texts, cursor) lives here, keyed
// by the window. The seal image object belongs to one engine, and a reload
// replaces the engine: the image is therefore made from the seal's bytes in
// the current engine right before it is signed and released right after,
// before the document is reloaded.

#include "signing/SigningHandlersUI.h"

#include "base/Log.h"
#include "crypt/wincrypt.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/pdf-verify.h"
#include "shell/DisplayModel.h"
#include "shell/DocumentOpening.h"
#include "shell/Commands.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/SigningHandlers.h"
#include "shell/WindowInfo.h"
#include "signing/CertSigningUI.h"
#include "signing/PKCS7Signer.h"
#include "signing/SealDialogs.h"
#include "signing/SealImage.h"
#include "signing/SealLoading.h"
#include "signing/SigPos.h"
#include "signing/Signature.h"
#include "signing/SignatureRemoval.h"
#include "signing/SignSettingsDialogs.h"
#include "signing/SignatureVerify.h"
#include "signlib/ErrorCodes.h"
#include "signlib/ErrorMessages.h"
#include "signlib/StepTrace.h"
#include "win/commctrl.h"
#include "win/cursor.h"
#include "win/dialog.h"
#include "win/message.h"
#include "win/winerror.h"

#include <unordered_map>

static const wchar_t kStepSource[] = L"SignatureHandler";

namespace {

constexpr int kSignFileCommand = 439;
constexpr HRESULT kInvalidPageNo = (HRESULT)0x80072092;
constexpr HRESULT kInvalidSignType = (HRESULT)0x8007054F;

struct WindowSigning {
    SealSigningState state;
    HCURSOR cursor = nullptr;
};

std::unordered_map<WindowInfo*, WindowSigning*> gWindowSigning;

WindowSigning* SigningOf(WindowInfo* win, bool create) {
    auto it = gWindowSigning.find(win);
    if (it != gWindowSigning.end()) {
        return it->second;
    }
    if (!create) {
        return nullptr;
    }
    WindowSigning* ws = new WindowSigning();
    gWindowSigning[win] = ws;
    return ws;
}

PdfEngineImpl* PdfEngineOf(WindowInfo* win) {
    return win && win->dm ? dynamic_cast<PdfEngineImpl*>(win->dm->GetEngine()) : nullptr;
}

// The window's members mirror what the workflow holds for it.
void MirrorState(WindowInfo* win, WindowSigning* ws) {
    win->sealImage = ws ? ws->state.sealImage : nullptr;
    win->signDetails = ws ? ws->state.signDetails : nullptr;
    win->signer = ws ? ws->state.pendingSigner : nullptr;
    if (ws) {
        win->signType = ws->state.signType;
        win->signMode = ws->state.signMode;
        win->signFirstPage = (int)ws->state.signFirstPage;
        win->signLastPage = (int)ws->state.signLastPage;
    }
}

// The seal image made in the window's current engine (released with
// ReleaseSealImage before the engine can change).
HRESULT MakeSealImage(WindowInfo* win, WindowSigning* ws, PdfEngineImpl* engine) {
    if (ws->state.sealImage) {
        return S_OK;
    }
    HRESULT hr = LoadImage(engine, ws->state.sealImageData, ws->state.sealImageLength, &ws->state.sealImage);
    MirrorState(win, ws);
    return hr;
}

void ReleaseSealImage(WindowInfo* win, WindowSigning* ws, PdfEngineImpl* engine) {
    if (ws && ws->state.sealImage) {
        FreeImage(engine, ws->state.sealImage);
        ws->state.sealImage = nullptr;
    }
    MirrorState(win, ws);
}

void RefreshCursor(WindowInfo* win) {
    if (win->canvasWnd) {
        PostMessageW(win->canvasWnd, WM_SETCURSOR, (WPARAM)win->canvasWnd, HTCLIENT | (WM_MOUSEMOVE << 16));
    }
}

bool SignFileButtonChecked(WindowInfo* win) {
    if (!win->toolbarWnd) {
        return false;
    }
    LRESULT state = SendMessageW(win->toolbarWnd, TB_GETSTATE, kSignFileCommand, 0);
    return state != -1 && (state & TBSTATE_CHECKED) != 0;
}

// Serial signing ends: the key's login kept for it goes.
void EndSerialLogin() {
    CryptKeepTokenLogins(FALSE);
}

void DoResetSignFileButton(WindowInfo* win) {
    EndSerialLogin();
    win->mouseMode = MA_IDLE;
    if (win->toolbarWnd) {
        SendMessageW(win->toolbarWnd, TB_CHECKBUTTON, kSignFileCommand, FALSE);
    }
    RefreshCursor(win);
}

void Reload(WindowInfo* win) {
    // The seal image is tied to the engine that the reload replaces.
    ReleaseSealImage(win, SigningOf(win, false), PdfEngineOf(win));
    ReopenDocument(win, false);
}

void DoUpdateSealCursor(WindowInfo* win) {
    WindowSigning* ws = SigningOf(win, false);
    if (!ws || !ws->state.sealCursorInfo || !win->dm) {
        return;
    }
    UpdateSealCursor(win->dm->GetZoomReal(), ws->state.sealCursorInfo, &ws->cursor);
}

HCURSOR DoSealCursor(WindowInfo* win) {
    WindowSigning* ws = SigningOf(win, false);
    return ws ? ws->cursor : nullptr;
}

void FreeWindowSigning(WindowInfo* win) {
    WindowSigning* ws = SigningOf(win, false);
    if (!ws) {
        return;
    }
    EndSerialLogin();
    ReleaseSealSigningState(&ws->state, PdfEngineOf(win));
    if (ws->cursor) {
        DestroyCursor(ws->cursor);
    }
    gWindowSigning.erase(win);
    delete ws;
}

void DropInfo(PdfSignature* signature, vpdf_signature_info* info) {
    if (info && signature && signature->engine) {
        std::lock_guard<ContextLock> guard(signature->engine->contextLock);
        pdf_drop_signature_info(signature->engine->Ctx(), info);
    }
}

// The window's document as the seal geometry sees it: placements are
// converted to page coordinates by the window's display model.
class WindowSealView : public EngineSealView {
  public:
    WindowSealView(PdfEngineImpl* engine, DisplayModel* dm) : EngineSealView(engine, dm->GetRotation()), dm(dm) {}
    DoubleRect ScreenRectToPdf(int pageNo, DoubleRect viewRect) override {
        return dm->ScreenRectToPdf(pageNo, viewRect);
    }

  private:
    DisplayModel* dm;
};

// Hands a successful seal placement to the completion slot with the
// signer certificate's texts.
void NotifySignCompleted(WindowInfo* win, WindowSigning* ws) {
    if (ws->state.signType != 3) {
        return;
    }
    PCCERT_CONTEXT cert = ws->state.pendingSigner->GetSignerCert();
    if (!cert) {
        return;
    }
    WCHAR* texts[4] = {nullptr, nullptr, nullptr, nullptr};
    const wchar_t* names[4] = {L"SubjectDN", L"IssuerDN", L"SerialNumber", L"CertAlgorithm"};
    for (int i = 0; i < 4; i++) {
        GetCertInfo(names[i], cert, &texts[i]);
    }
    gSigningHandlers.OnSignCompleted(win, ws->state.signMode, texts[0], texts[1], texts[2], texts[3], 0, L"");
    for (WCHAR* t : texts) {
        delete[] t;
    }
}

HRESULT SignCrossPage(WindowInfo* win, const CrossPageChoice& choice) {
    WindowSigning* ws = SigningOf(win, false);
    PdfEngineImpl* engine = PdfEngineOf(win);
    if (!ws || !engine || !ws->state.pendingSigner) {
        return kInvalidSignType;
    }
    HRESULT hr = MakeSealImage(win, ws, engine);
    if (SUCCEEDED(hr)) {
        WindowSealView view(engine, win->dm);
        hr = SignCrossPageSeal(engine, &view, ws->state.sealImage, ws->state.signDetails, ws->state.pendingSigner,
                               choice);
    }
    if (FAILED(hr)) {
        // The dialog stays open over the file as it now is.
        Reload(win);
    }
    return hr;
}

}  // namespace

void ReaderDefaultHandler_OnButtonSignDocument(WindowInfo* win) {
    TraceHelper trace(L"ReaderDefaultHandler_OnButtonSignDocument");
    if (!SignFileButtonChecked(win)) {
        // The button was just released.
        EndSerialLogin();
        win->mouseMode = MA_IDLE;
        RefreshCursor(win);
        return;
    }
    PdfEngineImpl* engine = PdfEngineOf(win);
    if (!engine) {
        DoResetSignFileButton(win);
        return;
    }
    EndSerialLogin();
    win->mouseMode = MA_PLACING_SIGNATURE;
    WindowSigning* ws = SigningOf(win, true);
    HRESULT hr = LoadSealImage(engine, win->frameWnd, &ws->state);
    if (FAILED(hr)) {
        STEP_FAILED(L"LoadSealImage", L"FAILED(hResult)", hr);
        ShowErrorMessage(hr, win->frameWnd);
        DoResetSignFileButton(win);
        return;
    }
    STEP_DONE(L"LoadSealImage");
    // Only the bytes stay: the image is made again for each signature.
    ReleaseSealImage(win, ws, engine);
    if (ws->cursor) {
        DestroyCursor(ws->cursor);
        ws->cursor = nullptr;
    }
    DoUpdateSealCursor(win);
    if (ws->state.signMode == 3) {
        Dialog_SignCrossPageSeal(win->frameWnd, win->frameWnd, win->PageCount(),
                                 [win](const CrossPageChoice& choice) { return SignCrossPage(win, choice); });
        DoResetSignFileButton(win);
        Reload(win);
        return;
    }
    if (ws->state.signMode == 1) {
        // Only the first signature has the PIN typed in the dialog; the key
        // stays logged in for the next ones until the button is released.
        CryptKeepTokenLogins(TRUE);
    }
    RefreshCursor(win);
}

void ReaderDefaultHandler_OnPlaceSignature(WindowInfo* win) {
    TraceHelper trace(L"ReaderDefaultHandler_OnPlaceSignature");
    WindowSigning* ws = SigningOf(win, false);
    PdfEngineImpl* engine = PdfEngineOf(win);
    HRESULT hr = S_OK;
    GrowArray<SigPos*> list;
    do {
        if (!engine || !win->dm) {
            hr = kInvalidSignType;
            break;
        }
        int signType = ws ? ws->state.signType : win->signType;
        if (signType == 0) {
            hr = SignPDFWithDlg_Invisible(win);
            break;
        }
        if (signType == 1 || signType == 2) {
            // The one rectangle the canvas let through, from page space to
            // the view's page space at zoom 1 that the dialogs' signing takes.
            int pageNo = win->selectedPageRects.empty() ? 0 : win->selectedPageRects[0].pageNo;
            if (pageNo < 1) {
                hr = kInvalidPageNo;
                STEP_FAILED(L"Check Page Number", L"nPageNo < 1", hr);
                break;
            }
            DoubleRect rect =
                engine->ConvertRect(win->selectedPageRects[0].rect, pageNo, 1.0f, win->dm->GetRotation(), false);
            hr = signType == 1 ? SignPDFWithDlg_Name(win, pageNo, rect) : SignPDFWithDlg_DN(win, pageNo, rect);
            break;
        }
        if (signType != 3 || !ws || !ws->state.pendingSigner) {
            LogF("win->signType = %d", signType);
            hr = kInvalidSignType;
            STEP_FAILED(L"Invalid sign mode", L"TRUE", hr);
            break;
        }
        int pageNo = win->dm->PageAtPoint(win->pressPos.x, win->pressPos.y);
        if (pageNo < 1) {
            hr = kInvalidPageNo;
            STEP_FAILED(L"Check Page Number", L"nPageNo < 1", hr);
            break;
        }
        DoublePoint pt = win->dm->ScreenToPage(pageNo, win->pressPos);
        int rotation = SigPosRotationForView(win->dm->GetRotation());
        int first = pageNo, last = pageNo;
        switch (ws->state.signMode) {
            case 0:
            case 1:
                break;
            case 2:
                first = (int)ws->state.signFirstPage;
                last = (int)ws->state.signLastPage;
                break;
            default:
                first = 1;
                last = 0;
                break;
        }
        for (int p = first; p <= last; p++) {
            SigPos* pos = NewSigPos();
            if (!pos) {
                hr = E_OUTOFMEMORY;
                break;
            }
            pos->page_no = p;
            pos->x = (float)pt.x;
            pos->y = (float)pt.y;
            pos->rotation = rotation;
            list.Append(pos);
        }
        if (FAILED(hr)) {
            break;
        }
        hr = MakeSealImage(win, ws, engine);
        if (FAILED(hr)) {
            break;
        }
        WindowSealView view(engine, win->dm);
        CalculateAllSigPosRect(&view, &list, ws->state.sealImage);
        hr = SignPDF_ImageAppearance(ws->state.signDetails, ws->state.pendingSigner, engine, PDF_SIGN_APPEARANCE_IMAGE,
                                     &list, ws->state.sealImage, 1.0f);
    } while (false);

    if (!(ws && ws->state.signType == 3 && ws->state.signMode == 1)) {
        DoResetSignFileButton(win);
    }
    FreeSigPosList(&list);
    if (gCanvasFeatures.deleteSelection) {
        gCanvasFeatures.deleteSelection(win);
    }
    win->selectionVisible = false;
    win->selectedPageRects.clear();
    if (win->dm) {
        Reload(win);
    }
    if (FAILED(hr)) {
        ShowErrorMessage(hr, win->frameWnd);
    } else if (gSigningHandlers.OnSignCompleted && ws && ws->state.pendingSigner) {
        NotifySignCompleted(win, ws);
    }
}

void ReaderDefaultHandler_OnClickBlankSignature(WindowInfo* win, PdfSignature* field) {
    TraceHelper trace(L"ReaderDefaultHandler_OnClickBlankSignature");
    LogF("dwSigAPType = %d", 3);
    PdfEngineImpl* engine = PdfEngineOf(win);
    HRESULT hr = kInvalidSignType;
    if (engine && field && field->widget && field->engine == engine) {
        hr = SignWidgetWithDlg_KeyImage(engine, win->frameWnd, win->dm->GetRotation(), field->widget);
    }
    Reload(win);
    if (FAILED(hr)) {
        ShowErrorMessage(hr, win->frameWnd);
    }
}

void ReaderDefaultHandler_OnClickSignature(WindowInfo* win, PdfSignature* signature) {
    TraceHelper trace(L"ReaderDefaultHandler_OnClickSignature");
    vpdf_signature_info* info = nullptr;
    // A file that a drawing repaired is verified where it still reads as it
    // was opened, as the panel and the banner verify it; the record then
    // belongs to that element's engine.
    PdfSignature* which =
        signature && signature->engine ? signature->engine->VerificationElement(signature) : signature;
    HRESULT hr = VerifyPdfSignature(which, &info);
    if (FAILED(hr) || !info) {
        DropInfo(which, info);
        return;
    }
    if (info->kind == PDF_SIGNATURE_UNSIGNED) {
        DropInfo(which, info);
        if (gSigningHandlers.OnClickBlankSignature) {
            gSigningHandlers.OnClickBlankSignature(win, signature);
        }
        return;
    }
    if (info->kind == PDF_SIGNATURE_UNSUPPORTED) {
        if (gSignatureDialogs.validationStatus) {
            gSignatureDialogs.validationStatus(info, win->frameWnd);
        }
    } else if (gSignatureDialogs.signatureProperties) {
        gSignatureDialogs.signatureProperties(info, win->frameWnd);
    }
    DropInfo(which, info);
}

void ReaderDefaultHandler_OnRemoveSignature(WindowInfo* win, PageElement* element) {
    TraceHelper trace(L"ReaderDefaultHandler_OnRemoveSignature");
    PdfSignature* sig =
        element && element->GetKind() == PageElementKind::Signature ? static_cast<PdfSignature*>(element) : nullptr;
    HRESULT hr = E_INVALIDARG;
    if (!sig || !sig->engine || sig->engine != PdfEngineOf(win)) {
        STEP_FAILED(L"Check parameter.", L"(!sig || !sig->sigInfo || !sig->sigInfo->ses_signature)", hr);
        ShowErrorMessage(hr, win->frameWnd);
        return;
    }
    hr = RemoveLastSignatureWithProof(sig, win->frameWnd);
    if (FAILED(hr)) {
        STEP_FAILED(L"RemoveLastSignature", L"FAILED(hResult)", hr);
        ShowErrorMessage(hr, win->frameWnd);
        return;
    }
    Reload(win);
}

namespace {

// The signing configuration's two settings commands, for every document
// window: Settings > Time Stamp (801) and the signature appearance (802).
LaterCommandHandler gPrevLaterHandler = nullptr;

bool SettingsCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam) {
    if (cmdId == IDM_TIMESTAMP_SETTINGS) {
        // The menu offers it only with internet access, as a timestamp is
        // fetched from a server.
        if (HasPermission(Perm_InternetAccess)) {
            DialogTimeStampSettings(frame);
        }
        return true;
    }
    if (cmdId == IDM_APPEARANCE_SETTINGS) {
        // A changed configuration (the module path among it) applies to the
        // next "Sign File": the seal now being placed is dropped.
        if (DialogSignatureAppearanceSettings(frame) != IDCANCEL && win && WindowInfoStillValid(win)) {
            DoResetSignFileButton(win);
        }
        return true;
    }
    return gPrevLaterHandler && gPrevLaterHandler(win, frame, cmdId, lParam);
}

}  // namespace

void InstallReaderDefaultHandler() {
    static bool settingsInstalled = false;
    if (!settingsInstalled) {
        settingsInstalled = true;
        gPrevLaterHandler = gLaterCommandHandler;
        gLaterCommandHandler = SettingsCommand;
    }
    gSigningHandlers.OnButtonSignDocument = ReaderDefaultHandler_OnButtonSignDocument;
    gSigningHandlers.OnPlaceSignature = ReaderDefaultHandler_OnPlaceSignature;
    gSigningHandlers.OnClickSignature = ReaderDefaultHandler_OnClickSignature;
    gSigningHandlers.OnClickBlankSignature = ReaderDefaultHandler_OnClickBlankSignature;
    gSigningHandlers.OnRemoveSignature = ReaderDefaultHandler_OnRemoveSignature;
    gSigningHandlers.SignHashPKCS1 = ReaderDefaultHandler_SignHashPKCS1;
    gSealCursorHooks.updateSealCursor = DoUpdateSealCursor;
    gSealCursorHooks.sealCursor = DoSealCursor;
    gSealCursorHooks.resetSignFileButton = DoResetSignFileButton;
    gFreeSigningStateHook = FreeWindowSigning;
    gSealDialog = Dialog_SignDocument_Seal;
    // A key whose PIN is not at hand (a later serial signature after the
    // key logged out, the proof before a removal) asks the user here.
    CryptSetPinPromptHook(PromptKeyPin, nullptr);
}
