// Seal loading: the one USB key found through the configured PKCS#11
// modules (each loaded only once its code signature passes), the login and
// the choice of a seal, the signing certificate that belongs to the seal,
// and the signing state a document window keeps until the click that signs.
// The modules are unloaded again before the loading routines return; the
// signature itself goes through the key providers.
#pragma once

#include "seal/pdf-sign.h"
#include "signing/PKCS7Signer.h"
#include "signing/SealCursor.h"
#include "signlib/PKCS11Kernel.h"
#include "win/types.h"

#include <vector>

class PdfEngineImpl;

// One loaded PKCS#11 module.
struct ModuleInfo {
    DWORD moduleHandle = 0;
    CkModuleInfo moduleInfo;
    std::vector<CK_OBJECT_HANDLE> objectHandles;  // stays empty
    std::vector<CkObject> objects;                // stays empty
};
typedef std::vector<ModuleInfo> ModuleInfoSet;

// The longest module path, in characters.
constexpr size_t kMaxModulePathUnits = 259;

// Loads every listed module that exists and passes the code-signature check
// (entries that are no absolute path are skipped). 0xA0071604 when none
// loads.
HRESULT LoadModules(ModuleInfoSet& set, const wchar_t* list);
// LoadModules, then exactly one initialised token over all modules:
// 0xA0071600 none, 0xA0071601 more than one; *index the module holding it.
// On failure the set is cleaned up.
HRESULT GetAvailableModule(ModuleInfoSet& set, const wchar_t* list, size_t* index);
// Unloads every module of the set and empties it.
void CleanupModuleInfoSet(ModuleInfoSet& set);

// What the seal dialog is given and gives back.
struct SealDialogRequest {
    DWORD moduleHandle = 0;
    const wchar_t* cspFilter = nullptr;
    bool withModeAndRange = true;  // false for an empty signature field
    int signMode = 0;
    uint32_t firstPage = 1;
    uint32_t lastPage = 1;
};
struct SealDialogResult {
    CertHandle* certHandle = nullptr;     // owned by the caller afterwards
    pdf_sign_details* details = nullptr;  // the caller's record, filled in
    BYTE* sealImage = nullptr;            // malloc'ed
    DWORD sealImageLength = 0;
    char* pin = nullptr;  // malloc'ed; the caller caches or cleanses it
    int signMode = 0;
    uint32_t firstPage = 1;
    uint32_t lastPage = 1;
};
// The seal dialog: S_OK when confirmed, 0x800704C7 when cancelled.
typedef HRESULT (*PFN_SEAL_DIALOG)(HWND owner, const SealDialogRequest& request, SealDialogResult* result);
// The dialog seal loading runs; ScriptedSealDialog until the window
// dialog takes its place.
extern PFN_SEAL_DIALOG gSealDialog;
// The dialog's work without a window: the PIN from the PIN prompt (the
// automation driver's answer; no answer cancels), the seals read with it
// (once more when the key says the user is already logged in; a wrong PIN
// shows its message and asks again), the first seal, and its certificate
// looked up by the seal's subject name ("Failed to load certificate from
// key" and cancelled when there is none).
HRESULT ScriptedSealDialog(HWND owner, const SealDialogRequest& request, SealDialogResult* result);

// The signing state of a document window between "Sign File" and the click.
struct SealSigningState {
    SealCursorInfo* sealCursorInfo = nullptr;
    fz_image* sealImage = nullptr;  // made in the engine's document
    BYTE* sealImageData = nullptr;  // the seal's encoded image (malloc'ed)
    DWORD sealImageLength = 0;
    pdf_sign_details* signDetails = nullptr;
    LocalPKCS7Signer* pendingSigner = nullptr;
    int signType = 2;
    int signMode = 0;
    uint32_t signFirstPage = 1;
    uint32_t signLastPage = 1;
};
// Releases everything the state holds (the image through the engine).
void ReleaseSealSigningState(SealSigningState* state, PdfEngineImpl* engine);

// The whole seal loading for a window showing the engine's document: on
// success the state is replaced (sign type 3); on failure it is untouched.
// Every module is unloaded before returning.
HRESULT LoadSealImage(PdfEngineImpl* engine, HWND owner, SealSigningState* state);

// Signs an empty signature field with a seal from the key: modules, seal
// dialog (no mode or range), the seal image as appearance, the cached PIN.
// The window's own signing state is not touched.
HRESULT SignWidgetWithDlg_KeyImage(PdfEngineImpl* engine, HWND owner, int viewRotation, pdf_annot* widget);
