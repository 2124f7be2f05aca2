// The certificate viewer: a modal dialog that shows one certificate's
// subject, issuer, serial number, validity and SHA-1 thumbprint as
// read-only text, with an OK button to close it.
#pragma once

#include "crypt/wincrypt.h"
#include "win/types.h"
#include "win/window.h"

#include <string>

typedef struct {
    DWORD dwSize;
    HWND hwndParent;
    DWORD dwFlags;
    LPCWSTR szTitle;  // null: "Certificate"
    PCCERT_CONTEXT pCertContext;
} CRYPTUI_VIEWCERTIFICATE_STRUCTW, *PCRYPTUI_VIEWCERTIFICATE_STRUCTW;
typedef const CRYPTUI_VIEWCERTIFICATE_STRUCTW* PCCRYPTUI_VIEWCERTIFICATE_STRUCTW;

// Runs the viewer until it is closed. FALSE with last error 87 for a null
// block, a size smaller than the block or no certificate, 1406 when the
// window cannot be made. *propertiesChanged is always FALSE: nothing can be
// edited.
BOOL CryptUIDlgViewCertificateW(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW info, BOOL* propertiesChanged);

// The text the viewer shows, one "Label: value" line per field, lines
// separated by CR LF.
std::wstring CertificateViewerText(PCCERT_CONTEXT cert);
