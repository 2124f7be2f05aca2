// The dialogs that show a verified signature: the short validation status
// box (an unsupported SubFilter), "Signature Properties" in its plain and
// seal forms, the seal information dialog, and the LEI lookup with its
// dialog. Templates in resources/signature_ui.rc.
#pragma once

#include "win/window.h"

struct vpdf_signature_info;
struct SESeal;

enum : int {
    IDD_SIGNATURE_VALIDATION_STATUS = 142,
    IDD_SIGNATURE_PROPERTIES = 143,
    IDD_SIGNATURE_PROPERTIES_SEAL = 144,
    IDD_LEI = 158,
    IDD_SEAL_INFORMATION = 159,
};

// Opens the properties dialog (the seal form for SubFilter kind 8); true
// when it ended with anything but Close. info stays the caller's.
bool Dialog_SignatureProperties(vpdf_signature_info* info, HWND owner);
// The validation status box of a signature whose SubFilter is not supported.
void Dialog_SignatureValidationStatus(vpdf_signature_info* info, HWND owner);
// The seal information dialog of a seal record.
void Dialog_SealInformation(SESeal* seal, HWND owner);
// Fetches the LEI's record and shows it; failures are shown here. True when
// the dialog closed with anything but Cancel. The request runs on a worker
// while the calling (UI) thread goes on dispatching its messages; Esc, or
// CancelLeiLookup, stops the wait silently (false). One lookup at a time: a
// second call while one waits returns false at once.
bool QueryAndShowLEI(const char* lei, HWND owner);
// Stops the lookup that is waiting, if any: true when there was one.
bool CancelLeiLookup();

// Sets gSignatureDialogs.
void InstallSignatureDialogs();
