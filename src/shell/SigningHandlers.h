// The signing handler table: the entry points through which the shell hands
// the "Sign File" command, clicks in signing mode, clicks on signature fields
// and the signature context-menu commands to the signing workflow. The
// workflow fills the table once at start-up; every caller calls an entry
// only when it is set (an empty entry does nothing).
#pragma once

#include "win/window.h"

struct WindowInfo;
class PageElement;
class PdfSignature;
struct vpdf_signature_info;

struct SignHandlerTable {
    // After a successful placement: the window, its sign mode and the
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
    // "Sign File" (command 439): enters or leaves signing mode.
    void (*OnButtonSignDocument)(WindowInfo* win) = nullptr;
    // A left-button release in signing mode, after the shell's area check:
    // places and signs at win->pressPos.
    void (*OnPlaceSignature)(WindowInfo* win) = nullptr;
    // A click on a signature field: a signed one shows its verification,
    // an unsigned one is signed with the loaded seal.
    void (*OnClickSignature)(WindowInfo* win, PdfSignature* signature) = nullptr;
    // A click on a signature field without a signature value: signs it.
    void (*OnClickBlankSignature)(WindowInfo* win, PdfSignature* field) = nullptr;
    // Command 426 with the signature element.
    void (*OnRemoveSignature)(WindowInfo* win, PageElement* element) = nullptr;
    // Command 420 with the seal preview (left empty by the workflow).
    void (*OnConfirmSigning)(WindowInfo* win, PageElement* element) = nullptr;
    // Rebuilds the seal cursor for the current zoom.
    void (*updateSealCursor)(WindowInfo* win) = nullptr;
    // The seal cursor made by the last updateSealCursor, or null.
    HCURSOR (*sealCursor)(WindowInfo* win) = nullptr;
    // Resets the "Sign File" button and leaves signing mode.
    void (*resetSignFileButton)(WindowInfo* win) = nullptr;
};

extern SignHandlerTable gSigningHandlers;

// The signature UI's dialogs that the click on a signed signature opens;
// each entry may be null until that UI exists (then nothing is shown).
struct SignatureDialogHooks {
    // The "Signature Properties" dialog (plain or seal form by the
    // SubFilter kind); true when it ended with anything but Close.
    bool (*signatureProperties)(vpdf_signature_info* info, HWND owner) = nullptr;
    // The short "Signature Validation Status" box for an unsupported SubFilter.
    void (*validationStatus)(vpdf_signature_info* info, HWND owner) = nullptr;
};
extern SignatureDialogHooks gSignatureDialogs;
