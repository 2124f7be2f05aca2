// The shell's side of the signing handler table (signing/SignHandlerTable.h)
// and the signing UI's hooks that the shell calls.
#pragma once

#include "signing/SignHandlerTable.h"
#include "win/window.h"

struct WindowInfo;
class PageElement;
class PdfSignature;
struct vpdf_signature_info;

// The seal cursor and the "Sign File" button as the canvas and the frame
// need them while a window places a seal; the workflow fills these with the
// handler table.
struct SealCursorHooks {
    // Rebuilds the seal cursor for the current zoom.
    void (*updateSealCursor)(WindowInfo* win) = nullptr;
    // The seal cursor made by the last updateSealCursor, or null.
    HCURSOR (*sealCursor)(WindowInfo* win) = nullptr;
    // Resets the "Sign File" button and leaves signing mode.
    void (*resetSignFileButton)(WindowInfo* win) = nullptr;
};
extern SealCursorHooks gSealCursorHooks;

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
