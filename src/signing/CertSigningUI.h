// Signing with a certificate chosen in one of the three "Sign Document"
// dialogs (an invisible signature, a typed signer name, the certificate's
// names and the date). Nothing in the menus, the toolbar or the keyboard
// reaches these entry points.
#pragma once

#include "base/Geometry.h"
#include "win/window.h"

struct WindowInfo;
class PdfEngineImpl;

enum class CertSignKind { Invisible, Name, DN };

// Shows the kind's dialog modally on owner and signs the engine's document
// with the chosen certificate: invisibly on page 1, or with the typed name
// (or the certificate's two texts) drawn into rect (page points of the
// view's page space, view rotated by viewRotation) on pageNo. cspFilter
// names the providers whose SM2 containers are listed; null takes the
// signing settings' list. 0x800704C7 when the dialog is cancelled. The
// signer is made for this signature alone and no PIN is cached: the key's
// provider asks for it.
HRESULT SignPDFWithCertDialog(CertSignKind kind,
                              HWND owner,
                              PdfEngineImpl* engine,
                              int viewRotation,
                              int pageNo,
                              DoubleRect rect,
                              const wchar_t* cspFilter = nullptr);

HRESULT SignPDFWithDlg_Invisible(WindowInfo* win);
HRESULT SignPDFWithDlg_Name(WindowInfo* win, int pageNo, DoubleRect rect);
HRESULT SignPDFWithDlg_DN(WindowInfo* win, int pageNo, DoubleRect rect);
