// WinVerifyTrust: is a module file signed by someone the ROOT view trusts?
//
// A module file "x.so" is trusted when "x.so.p7s" lies beside it and holds a
// detached CMS SignedData (DER) over exactly the file's bytes, whose every
// signer certificate
//   - carries the code-signing extended key usage (1.3.6.1.5.5.7.3.3)
//     explicitly: a certificate without the extension is refused,
//   - chains, through the certificates carried in the signature and the CA
//     view, to a certificate of the ROOT view (CertGetCertificateChain of the
//     current user), with every element valid now and good signatures.
// Revocation is not checked.
//
// Only the action WINTRUST_ACTION_GENERIC_VERIFY_V2 with a file
// (WTD_CHOICE_FILE) is offered. WTD_STATEACTION_VERIFY (or IGNORE) checks,
// WTD_STATEACTION_CLOSE releases nothing and returns 0.
//
// Results: 0 trusted; TRUST_E_NOSIGNATURE no ".p7s" (or an empty one);
// TRUST_E_BAD_DIGEST the signature is not over these bytes or does not
// verify; CERT_E_UNTRUSTEDROOT / CERT_E_CHAINING no chain to ROOT;
// CERT_E_WRONG_USAGE a signer without the code-signing usage;
// CERT_E_EXPIRED a certificate outside its validity; TRUST_E_CERT_SIGNATURE a
// bad certificate signature; TRUST_E_SUBJECT_FORM_UNKNOWN an unreadable file
// or ".p7s"; TRUST_E_PROVIDER_UNKNOWN another action; E_INVALIDARG bad
// arguments; TRUST_E_SUBJECT_NOT_TRUSTED whatever else is wrong with the
// chain. A file or signature above 64 MiB is not read
// (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)).
#pragma once

#include "win/errors.h"
#include "win/message.h"
#include "win/types.h"

#include <cstddef>

// TRUST_E_* and CERT_E_* come from win/errors.h.

#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
extern const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2;

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_UI_NOBAD 3
#define WTD_UI_NOGOOD 4

#define WTD_REVOKE_NONE 0
#define WTD_REVOKE_WHOLECHAIN 1

#define WTD_CHOICE_FILE 1
#define WTD_CHOICE_CATALOG 2
#define WTD_CHOICE_BLOB 3
#define WTD_CHOICE_SIGNER 4
#define WTD_CHOICE_CERT 5

#define WTD_STATEACTION_IGNORE 0
#define WTD_STATEACTION_VERIFY 1
#define WTD_STATEACTION_CLOSE 2

#define WTD_REVOCATION_CHECK_NONE 0x00000010

struct WINTRUST_FILE_INFO {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;  // not used: the file is read by path
    const GUID* pgKnownSubject;
};

struct WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        WINTRUST_FILE_INFO* pFile;
        void* pOther;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    LPWSTR pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
};

// The window is not used (no UI is ever shown).
LONG WinVerifyTrust(HWND hwnd, const GUID* pgActionID, LPVOID pWVTData);

// The check above over bytes already read: `data` is what will be used as
// the module at `path`, and "<path>.p7s" must sign exactly these bytes.
HRESULT VerifyModuleSignatureBytes(LPCWSTR path, const BYTE* data, size_t size);
