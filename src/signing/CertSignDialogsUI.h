// The three "Sign Document" dialogs that sign with a certificate chosen from
// a list (an invisible signature, a typed signer name, the certificate's
// names and the date), and the product's About dialog. Nothing in the
// menus, the toolbar or the keyboard opens the signing dialogs; their
// callers are the signing entry points.
#pragma once

#include "seal/pdf-sign.h"
#include "win/window.h"

struct CertHandle;

enum : int {
    IDD_SIGN_DOCUMENT_INVISIBLE = 147,
    IDD_SIGN_DOCUMENT_NAME = 148,
    IDD_SIGN_DOCUMENT_DN = 149,
    IDD_ABOUT_PRODUCT = 156,
};

struct CertSignRequest {
    // In: CSP names ("||"-separated) whose SM2 key containers are listed too;
    // null for none.
    const wchar_t* cspFilter = nullptr;
    // Out, after OK: a new handle (type 1 store certificate, type 2 key
    // container certificate) and the signing texts.
    CertHandle* certHandle = nullptr;
    pdf_sign_details details{};
    // Out: the name dialog's signer name; the certificate-name dialog's left
    // and right appearance texts (malloc'ed).
    wchar_t* signerName = nullptr;
    wchar_t* leftText = nullptr;
    wchar_t* rightText = nullptr;
};
// Frees what a dialog put into the request.
void FreeCertSignRequest(CertSignRequest* req);

bool Dialog_SignDocument_Invisible(HWND parent, CertSignRequest* req);
bool Dialog_SignDocument_Name(HWND parent, CertSignRequest* req);
bool Dialog_SignDocument_DN(HWND parent, CertSignRequest* req);

// The local time for an appearance: "%Y.%m.%d %H:%M:%S " and the zone
// offset in the PDF form; malloc'ed, null when memory runs out.
wchar_t* GetTimeFromLocalComputer();

// The About dialog; always true.
bool Dialog_About(HWND parent);
// The product's version text.
constexpr const wchar_t* kProductVersionText = L"3.2.3.6";
