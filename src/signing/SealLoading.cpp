/*
 * Loads the PKCS#11 modules named in configuration, requires exactly one slot across them, runs
 * the seal dialog through the replaceable gSealDialog pointer, and turns its result into a signer
 * and a seal image. LoadSealImage commits the image, cursor, details and signer into a
 * SealSigningState. SignWidgetWithDlg_KeyImage instead signs a given widget at once. Both keep
 * everything in locals inside a do/while(false) block and release them after it, so a break at any
 * step frees what was made. The PIN is wiped with OPENSSL_cleanse wherever it is freed.
 */
#include "signing/SealLoading.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "engines/PdfEngine.h"
#include "signing/SealImage.h"
#include "signing/SignConfig.h"
#include "signing/Signature.h"
#include "signlib/ErrorMessages.h"
#include "signlib/ImageVerify.h"
#include "signlib/SealDataOperation.h"
#include "signlib/StepTrace.h"
#include "win/driver.h"
#include "win/msgbox.h"
#include "win/winerror.h"

#include <openssl/crypto.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

static const wchar_t kStepSource[] = L"SealImage";

// Every caller in this file shows the dialog through this pointer, and any PFN_SEAL_DIALOG
// function can be assigned to it.
PFN_SEAL_DIALOG gSealDialog = ScriptedSealDialog;

namespace {

// Wipes the PIN's bytes up to its terminator, frees it, and nulls the caller's pointer, so a
// second call, or a call on null, does nothing.
void CleansePin(char*& pin) {
    if (pin) {
        OPENSSL_cleanse(pin, strlen(pin));
        free(pin);
        pin = nullptr;
    }
}

// True only for an existing regular file; a failed UTF-8 conversion counts as missing.
bool FileExists(const std::wstring& path) {
    char* p = text::WideToUtf8(path.c_str());
    struct stat st;
    bool ok = p && stat(p, &st) == 0 && S_ISREG(st.st_mode);
    free(p);
    return ok;
}

// The PIN prompt of the seal dialog without a window: only the automation
// driver answers it.
char* AskPin() {
    // No answer, or a cancel answer, returns null, which the caller treats as cancel. The wide
    // copy is wiped once converted, and the caller owns the returned string and must cleanse it.
    std::optional<drv::Answer> answer = drv::TakeAnswerFor(drv::Prompt::Pin, 0, L"USBKey");
    if (!answer || answer->cancel) {
        return nullptr;
    }
    char* pin = text::WideToUtf8(answer->text.c_str());
    OPENSSL_cleanse(answer->text.data(), answer->text.size() * sizeof(wchar_t));
    return pin;
}

}  // namespace

// Uninitializes each module and frees its objects before emptying the set, so the set holds
// nothing afterwards.
void CleanupModuleInfoSet(ModuleInfoSet& set) {
    for (ModuleInfo& m : set) {
        CkUninitialize(m.moduleHandle);
        CkCleanupObjects(&m.objects);
        m.objectHandles.clear();
        m.moduleInfo = CkModuleInfo();
    }
    set.clear();
}

HRESULT LoadModules(ModuleInfoSet& set, const wchar_t* list) {
    TraceHelper trace(L"LoadModules");
    size_t loaded = 0;
    for (const std::wstring& entry : SplitModuleList(list)) {
        // Only absolute paths are loaded: a bare name would be looked up along
        // the library search path, which the user's environment decides.
        if (!IsLoadableModulePath(entry) || entry.size() > kMaxModulePathUnits) {
            LogFW(L"PKCS#11 module skipped: %ls", entry.c_str());
            continue;
        }
        if (!FileExists(entry)) {
            LogFW(L"PKCS#11 module does not exist: %ls", entry.c_str());
            continue;
        }
        // Any nonzero result rejects the module, not only a FAILED one.
        HRESULT hr = VerifyCodeSignature(entry.c_str());
        if (hr != 0) {
            LogFW(L"PKCS#11 module not trusted: %ls (0x%08x)", entry.c_str(), (unsigned)hr);
            continue;
        }
        // The entry is added before CkInitialize so the call writes straight into the set's
        // element. It is popped when initialization fails, so the set only ever holds initialized
        // modules.
        set.emplace_back();
        ModuleInfo& m = set.back();
        hr = CkInitialize(&m.moduleHandle, entry.c_str(), &m.moduleInfo);
        if (FAILED(hr)) {
            LogFW(L"CkInitialize(%ls) = 0x%08x", entry.c_str(), (unsigned)hr);
            set.pop_back();
            continue;
        }
        loaded++;
    }
    // A count of zero means no entry passed every check; the set is emptied before the failure is
    // returned.
    if (loaded == 0) {
        CleanupModuleInfoSet(set);
        STEP_FAILED(L"Check available PKCS#11 module", L"0 == uAvailableP11ModuleIndex", NORV_E_PKCS11_LIBRARY_MISSING);
        return NORV_E_PKCS11_LIBRARY_MISSING;
    }
    STEP_DONE(L"Check available PKCS#11 module");
    return S_OK;
}

HRESULT GetAvailableModule(ModuleInfoSet& set, const wchar_t* list, size_t* index) {
    TraceHelper trace(L"GetAvailableModule");
    HRESULT hr = LoadModules(set, list);
    if (FAILED(hr)) {
        STEP_FAILED(L"LoadModules", L"FAILED(hResult)", hr);
        return hr;
    }
    if (set.empty()) {
        STEP_FAILED(L"Not detected USBKEY", L"(nTotalConnectedUSBKey < 1)", NORV_E_NO_USBKEY);
        return NORV_E_NO_USBKEY;
    }
    CK_ULONG total = 0;
    // Sums the slots of all modules and remembers the last module with exactly one slot. Only a
    // total of exactly 1 passes below, so that module is then the only one with a slot: slot
    // counts {0, 1, 0} give total 1 and index 1.
    for (size_t i = 0; i < set.size(); i++) {
        total += set[i].moduleInfo.slotCount;
        if (set[i].moduleInfo.slotCount == 1) {
            *index = i;
        }
    }
    if (total < 1) {
        CleanupModuleInfoSet(set);
        STEP_FAILED(L"Not detected USBKEY", L"(nTotalConnectedUSBKey < 1)", NORV_E_NO_USBKEY);
        return NORV_E_NO_USBKEY;
    }
    // More than one slot is refused rather than choosing a key. The set is emptied on both count
    // failures, so callers never index into it after a failure.
    if (total > 1) {
        CleanupModuleInfoSet(set);
        STEP_FAILED(L"More than one USBKEY", L"(nTotalConnectedUSBKey > 1)", NORV_E_MORE_THAN_ONE_USBKEY);
        return NORV_E_MORE_THAN_ONE_USBKEY;
    }
    STEP_DONE(L"Check USBKEY count");
    return S_OK;
}

HRESULT ScriptedSealDialog(HWND owner, const SealDialogRequest& request, SealDialogResult* result) {
    TraceHelper trace(L"Dialog_SignDocument_Seal");
    SealInfo seals[kMaxSealInfoCount] = {};
    int count = 0;
    char* pin = nullptr;
    // Repeats until a PIN yields at least one seal; only a missing or cancelled driver answer ends
    // the loop, with NORV_E_CANCELLED.
    for (;;) {
        pin = AskPin();
        if (!pin) {
            return NORV_E_CANCELLED;
        }
        HRESULT hr = GetAllSealInfo(seals, pin, request.moduleHandle, nullptr, &count);
        // An already-logged-in result is retried once with the same PIN.
        if (hr == NORV_E_P11_USER_ALREADY_LOGGED_IN) {
            hr = GetAllSealInfo(seals, pin, request.moduleHandle, nullptr, &count);
        }
        // Success with no seals is shown as NORV_E_SEAL_NOT_FOUND, and the PIN is wiped before the
        // next attempt.
        if (SUCCEEDED(hr) && count > 0) {
            break;
        }
        CleansePin(pin);
        // The user may try again, as the dialog's PIN edit allows.
        ShowErrorMessage(SUCCEEDED(hr) ? NORV_E_SEAL_NOT_FOUND : hr, owner);
    }
    // Only the first seal is used. Its certificate is selected by the seal's subject DN converted
    // to UTF-16, and an absent DN becomes an empty string.
    SealInfo& seal = seals[0];
    CertHandle* handle = nullptr;
    wchar_t* subject = text::Utf8ToWide(seal.lpCertSubjectDN ? seal.lpCertSubjectDN : "");
    HRESULT hr =
        subject ? SelectSignCert(subject, nullptr, nullptr, owner, nullptr, request.cspFilter, &handle) : E_OUTOFMEMORY;
    free(subject);
    if (FAILED(hr) || !handle) {
        MessageBoxW(owner, translations::Translate("Failed to load certificate from key"),
                    translations::Translate("Warning"), MB_OK | MB_ICONWARNING);
        for (int i = 0; i < count; i++) {
            CleanupSealInfo(&seals[i]);
        }
        CleansePin(pin);
        return NORV_E_CANCELLED;
    }
    result->certHandle = handle;
    // At least one byte is allocated, so a zero-length image still gives a non-null buffer. If the
    // allocation fails, both the image and its length are left unset.
    result->sealImage = (BYTE*)malloc(seal.dwImageDataSize ? seal.dwImageDataSize : 1);
    if (result->sealImage) {
        memcpy(result->sealImage, seal.lpImageData, seal.dwImageDataSize);
        result->sealImageLength = seal.dwImageDataSize;
    }
    // Ownership of the PIN passes to the result, and the caller must cleanse it.
    result->pin = pin;
    result->signMode = request.signMode;
    result->firstPage = request.firstPage;
    result->lastPage = request.lastPage;
    for (int i = 0; i < count; i++) {
        CleanupSealInfo(&seals[i]);
    }
    return S_OK;
}

// Frees each owned member, then nulls each pointer and zeroes the length, so the state holds
// nothing afterwards.
void ReleaseSealSigningState(SealSigningState* state, PdfEngineImpl* engine) {
    FreeCursorInfo(&state->sealCursorInfo);
    FreeImage(engine, state->sealImage);
    state->sealImage = nullptr;
    free(state->sealImageData);
    state->sealImageData = nullptr;
    state->sealImageLength = 0;
    pdf_drop_sign_details(state->signDetails);
    state->signDetails = nullptr;
    delete state->pendingSigner;
    state->pendingSigner = nullptr;
}

HRESULT LoadSealImage(PdfEngineImpl* engine, HWND owner, SealSigningState* state) {
    TraceHelper trace(L"LoadSealImage");
    wchar_t* cspFilter = GetSM2CSPFilter();
    wchar_t* modulePaths = GetPKCS11ModulePaths();
    ModuleInfoSet modules;
    SealDialogResult result;
    LocalPKCS7Signer* signer = nullptr;
    fz_image* image = nullptr;
    SealCursorInfo* cursor = nullptr;
    HRESULT hr = S_OK;
    size_t index = 0;
    do {
        if (!modulePaths) {
            hr = NORV_E_PKCS11_LIBRARY_MISSING;
            STEP_FAILED(L"GetAvailableModule", L"NULL == wszModulePaths", hr);
            break;
        }
        hr = GetAvailableModule(modules, modulePaths, &index);
        if (FAILED(hr)) {
            STEP_FAILED(L"GetAvailableModule", L"FAILED(hResult)", hr);
            break;
        }
        SealDialogRequest request;
        request.moduleHandle = modules[index].moduleHandle;
        request.cspFilter = cspFilter;
        request.signMode = 0;
        request.firstPage = 1;
        // The range starts as the whole document: at least one page, even with no engine or no
        // pages.
        request.lastPage = engine ? (uint32_t)std::max(1, engine->GetPageCount()) : 1;
        // Zero-allocated before the dialog runs. The result owns it until the commit, and the
        // state owns it after.
        result.details = (pdf_sign_details*)calloc(1, sizeof(pdf_sign_details));
        if (!result.details) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = gSealDialog(owner, request, &result);
        if (FAILED(hr)) {
            STEP_FAILED(L"Dialog_SignDocument_Seal", L"false == bResult", hr);
            break;
        }
        // The PIN is cached for the certificate before a signer is built on that certificate.
        CachePin(result.certHandle, result.pin);
        signer = new (std::nothrow) LocalPKCS7Signer(result.certHandle);
        if (!signer) {
            hr = E_OUTOFMEMORY;
            STEP_FAILED(L"new LocalPKCS7Signer()", L"!pSigner", hr);
            break;
        }
        hr = LoadImage(engine, result.sealImage, result.sealImageLength, &image);
        if (FAILED(hr)) {
            break;
        }
        hr = CreateCursorInfo(result.sealImage, result.sealImageLength, &cursor);
        if (FAILED(hr)) {
            break;
        }
        // Commit: the earlier state goes, object by object.
        ReleaseSealSigningState(state, engine);
        state->sealCursorInfo = cursor;
        state->sealImage = image;
        state->signDetails = result.details;
        state->pendingSigner = signer;
        state->sealImageData = result.sealImage;
        state->sealImageLength = result.sealImageLength;
        // Nulling the moved pointers stops the cleanup after the block from freeing what the state
        // now owns.
        result.sealImage = nullptr;
        cursor = nullptr;
        image = nullptr;
        result.details = nullptr;
        signer = nullptr;
        state->signType = 3;
        state->signMode = result.signMode;
        // A reversed range is put in order: first 5 and last 2 give pages 2 to 5.
        state->signFirstPage = std::min(result.firstPage, result.lastPage);
        state->signLastPage = std::max(result.firstPage, result.lastPage);
        STEP_DONE(L"Commit seal");
    } while (false);
    free(cspFilter);
    free(modulePaths);
    free(result.sealImage);
    CleansePin(result.pin);
    // The certificate handle is deleted on every path, success included, and the PIN is wiped just
    // before it.
    if (result.certHandle) {
        DeleteCertHandle(result.certHandle);
    }
    delete signer;
    FreeImage(engine, image);
    pdf_drop_sign_details(result.details);
    FreeCursorInfo(&cursor);
    CleanupModuleInfoSet(modules);
    return hr;
}

// Follows the same steps as LoadSealImage, but asks the dialog without mode and range and signs
// the given widget at once at scale 1.0, keeping nothing afterwards.
HRESULT SignWidgetWithDlg_KeyImage(PdfEngineImpl* engine, HWND owner, int viewRotation, pdf_annot* widget) {
    TraceHelper trace(L"SignWidgetWithDlg_KeyImage");
    wchar_t* cspFilter = GetSM2CSPFilter();
    wchar_t* modulePaths = GetPKCS11ModulePaths();
    ModuleInfoSet modules;
    SealDialogResult result;
    LocalPKCS7Signer* signer = nullptr;
    fz_image* image = nullptr;
    HRESULT hr = S_OK;
    size_t index = 0;
    do {
        if (!modulePaths) {
            hr = NORV_E_PKCS11_LIBRARY_MISSING;
            STEP_FAILED(L"GetPKCS11ModulePaths", L"NULL == wszModulePaths", hr);
            break;
        }
        hr = GetAvailableModule(modules, modulePaths, &index);
        if (FAILED(hr)) {
            break;
        }
        SealDialogRequest request;
        request.moduleHandle = modules[index].moduleHandle;
        request.cspFilter = cspFilter;
        request.withModeAndRange = false;
        result.details = (pdf_sign_details*)calloc(1, sizeof(pdf_sign_details));
        if (!result.details) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = gSealDialog(owner, request, &result);
        if (FAILED(hr)) {
            STEP_FAILED(L"Dialog_SignDocument_Seal", L"false == bResult", hr);
            break;
        }
        // Here the image is loaded before the PIN is cached, so an image that cannot be loaded
        // leaves no PIN cached.
        hr = LoadImage(engine, result.sealImage, result.sealImageLength, &image);
        if (FAILED(hr)) {
            break;
        }
        CachePin(result.certHandle, result.pin);
        signer = new (std::nothrow) LocalPKCS7Signer(result.certHandle);
        if (!signer) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = SignWidget_ImageAppearance(result.details, signer, engine, viewRotation, widget, image, 1.0f);
    } while (false);
    // Every local is released whatever the outcome; nothing made by this call outlives it.
    FreeImage(engine, image);
    CleanupModuleInfoSet(modules);
    CleansePin(result.pin);
    pdf_drop_sign_details(result.details);
    free(result.sealImage);
    if (result.certHandle) {
        DeleteCertHandle(result.certHandle);
    }
    delete signer;
    free(cspFilter);
    free(modulePaths);
    return hr;
}
