// The one loader of PKCS#11 modules in the process, shared by the key
// provider and the seal kernel.
//
// Acquiring a module by path:
//   1. reads the file once (absolute paths only, at most 64 MiB) into a
//      sealed memory file;
//   2. checks those bytes: the signature beside the file (see
//      crypt/wintrust.h, VerifyModuleSignatureBytes) or, when that fails and
//      the caller gave one, the caller's own verifier over the same bytes;
//   3. loads the memory file (dlopen of /proc/self/fd/N), so the bytes that
//      were checked are the bytes that run, whatever happens to the file on
//      disk meanwhile;
//   4. looks up C_GetFunctionList, gets the function list and calls
//      C_Initialize once (CKR_CRYPTOKI_ALREADY_INITIALIZED counts as done).
// A module already loaded under the same canonical path is handed out again
// with one more reference, without reading or checking the file again. The
// last release calls C_Finalize (when this loader initialised the module)
// and unloads it. All calls are thread-safe.
//
// PKCS#11 types are the platform's own (CK_ULONG is unsigned long, 8 bytes
// here; native structure packing).
#pragma once

#include "win/types.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>

struct Pkcs11Module;
typedef Pkcs11Module* HPKCS11MODULE;

// Where an acquisition failed.
enum Pkcs11LoadStage {
    PKCS11_STAGE_NONE = 0,           // success
    PKCS11_STAGE_CHECK = 1,          // reading or checking the file
    PKCS11_STAGE_LOAD = 2,           // the loader refused the bytes
    PKCS11_STAGE_SYMBOL = 3,         // no C_GetFunctionList
    PKCS11_STAGE_FUNCTION_LIST = 4,  // C_GetFunctionList gave no list
    PKCS11_STAGE_INITIALIZE = 5,     // C_Initialize failed
};

struct Pkcs11LoadResult {
    Pkcs11LoadStage stage;
    // The failure: for CHECK the check's result (TRUST_E_*, CERT_E_*, or
    // HRESULT_FROM_WIN32 of a file error: ERROR_MOD_NOT_FOUND for a missing
    // file or a relative path, ERROR_FILE_TOO_LARGE), for LOAD
    // HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), for SYMBOL
    // HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), for FUNCTION_LIST E_POINTER,
    // for INITIALIZE E_FAIL with the module's value in rv.
    HRESULT hr;
    CK_RV rv;
};

// A second opinion on module bytes, asked when the signature beside the file
// does not trust them: 0 trusts. `path` is the file the bytes came from.
typedef HRESULT (*Pkcs11ModuleVerifier)(LPCWSTR path, const BYTE* data, size_t size, void* context);

// Acquires the module at `path` (absolute). `verifier` may be null. On
// failure null is returned, *result (when given) says where and why, and the
// thread's last error is the Win32 error for the file stages, else
// ERROR_INVALID_FUNCTION.
HPKCS11MODULE Pkcs11AcquireModule(LPCWSTR path,
                                  Pkcs11ModuleVerifier verifier,
                                  void* verifierContext,
                                  Pkcs11LoadResult* result);
// The module's function list (never null for an acquired module).
CK_FUNCTION_LIST_PTR Pkcs11ModuleFunctions(HPKCS11MODULE module);
// Drops one reference; the last one finalises and unloads. Null is accepted.
void Pkcs11ReleaseModule(HPKCS11MODULE module);
// How many references the module at `path` holds now (0: not loaded). For
// tests and diagnosis.
unsigned Pkcs11ModuleReferences(LPCWSTR path);

// Reads the file at `path` (absolute, at most 64 MiB) and checks it as
// Pkcs11AcquireModule would, without loading it: 0 when it would be trusted.
HRESULT Pkcs11CheckModuleFile(LPCWSTR path, Pkcs11ModuleVerifier verifier, void* verifierContext);

// The slots whose token is present and initialised: a module may show a spare
// token that nobody set up, which is not a key. `slots` receives up to *count
// entries (null to learn the count); *count becomes the number found.
// CKR_BUFFER_TOO_SMALL when the array is too short.
CK_RV Pkcs11GetInitializedSlots(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID* slots, CK_ULONG* count);
