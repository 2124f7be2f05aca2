// The signing handler table: the entry points through which the shell hands
// the "Sign File" command, clicks in signing mode, clicks on signature fields
// and the signature context-menu commands to the signing workflow, and
// through which the signer has a digest signed with a certificate handle's
// key. The workflow fills the table once at start-up
// (InstallReaderDefaultHandler); every caller calls an entry only when it is
// set (an empty entry does nothing).
#pragma once

#include "win/types.h"
#include "win/window.h"

struct WindowInfo;
struct CertHandle;
class PageElement;
class PdfSignature;

// Signs data (a digest, or for the digest SubFilters the data to digest)
// with the handle's key: the digest number, the data and its length, the
// SubFilter kind; the signature is a new[] buffer, big-endian (RSA) or r
// then s (SM2, 32 bytes each), and its length.
typedef HRESULT (*PFN_SIGN_HASH_PKCS1)(CertHandle* handle,
                                       int nid,
                                       const BYTE* data,
                                       DWORD length,
                                       int kind,
                                       BYTE** signature,
                                       DWORD* signatureLength);

struct SignHandlerTable {
    // 0. After a successful placement: the window, its sign mode and the
    // signer certificate's subject, issuer, serial number and algorithm
    // texts, then 0 and an empty text. Nothing fills it in this program.
    void (*OnSignCompleted)(WindowInfo* win,
                            int signMode,
                            const WCHAR* subject,
                            const WCHAR* issuer,
                            const WCHAR* serialNumber,
                            const WCHAR* algorithm,
                            DWORD reserved,
                            const WCHAR* extra) = nullptr;
    // 1. "Sign File" (command 439): enters or leaves signing mode.
    void (*OnButtonSignDocument)(WindowInfo* win) = nullptr;
    // 2. A left-button release in signing mode, after the shell's area
    // check: places and signs at win->pressPos.
    void (*OnPlaceSignature)(WindowInfo* win) = nullptr;
    // 3. A click on a signature field: a signed one shows its verification,
    // an unsigned one is signed with the loaded seal.
    void (*OnClickSignature)(WindowInfo* win, PdfSignature* signature) = nullptr;
    // 4. A click on a signature field without a signature value: signs it.
    void (*OnClickBlankSignature)(WindowInfo* win, PdfSignature* field) = nullptr;
    // 5. Command 426 with the signature element.
    void (*OnRemoveSignature)(WindowInfo* win, PageElement* element) = nullptr;
    // 6. Command 420 with the seal preview (left empty by the workflow).
    void (*OnConfirmSigning)(WindowInfo* win, PageElement* element) = nullptr;
    // 7. Signs a digest with a certificate handle's key; called by the
    // signer's hash callback and by the removal's proof of the key.
    PFN_SIGN_HASH_PKCS1 SignHashPKCS1 = nullptr;
};

// Slot 7 holds ReaderDefaultHandler_SignHashPKCS1 from the start, so that a
// signer signs the same way before the viewer's start-up installs the
// handlers (vpdftool and the tests sign without it); the other slots start
// empty.
extern SignHandlerTable gSigningHandlers;
