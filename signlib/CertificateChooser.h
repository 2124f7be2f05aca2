// The certificate selection dialog: one large owner-drawn row per
// certificate of a store (hardware keys first, then by name), hover
// highlight with the name as a tooltip, double click to view a certificate,
// OK to take the selected one. The entry points that build its store and
// parameters from a selection block are in CertificateUtility.h.
//
// Also the DPI, metric, image and text helpers the signing code draws with.
#pragma once

#include "signlib/CertificateUtility.h"
#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/module.h"

#include <string>

// What the dialog is opened with. The texts are optional (null: the
// template's caption and buttons, string 203 for the header).
struct SelectCertificateDialogParams {
    HINSTANCE hInstance;  // the module with the texts and images
    HCERTSTORE hCertStore;
    HWND hwndParent;
    LPCWSTR pwszCaption;
    LPCWSTR pwszHeader;  // at most 128 characters are shown
    LPCWSTR pwszOkText;
    LPCWSTR pwszCancelText;
};

// The dialog's error code after a Cancel (a last-error value of our own:
// it converts to NORV_E_USER_CANCELLED).
constexpr DWORD kSelectCertificateCancelled = 0x20001002;

// Runs the dialog modally and returns its result (IDOK, IDCANCEL, -1 when it
// could not be made). *selected gets a new reference to the chosen
// certificate or null; *errorCode 0 on success, kSelectCertificateCancelled
// on Cancel, the failure (a result code, or 1406 when the dialog could not
// be made) otherwise.
INT_PTR RunSelectCertificateDialog(const SelectCertificateDialogParams* params,
                                   PCCERT_CONTEXT* selected,
                                   DWORD* errorCode);

// The window's DPI, 96 for no window or when it cannot be told.
int GetWindowDPI(HWND hwnd);

// The system metric for the DPI; the plain metric when the DPI-aware one
// answers 0.
int GetSystemMetricsWithDpi(int index, int dpi);

// Whether the system is Windows Vista or later (major version above 5): the
// chooser's fonts depend on it.
bool IsVistaOrLater();

// The image in the module's resource of type "PNG" with the id; the caller
// deletes it. The failure of the resource look-up, or that of
// _LoadImageFromData.
HRESULT LoadImageFromResource(HMODULE module, UINT id, Gdiplus::Image** image);
// An image decoded from a copy of the bytes; the caller deletes it. No bytes:
// E_INVALIDARG; bytes that give no image: E_POINTER.
HRESULT _LoadImageFromData(const BYTE* data, DWORD length, Gdiplus::Image** image);

// Draws one line of text at (x, y) in a font like the default GUI font of
// the given size and face, cut at `right` when it is positive.
void DrawTextWithFont(HDC dc,
                      const std::wstring& text,
                      int x,
                      int y,
                      int right,
                      int fontWidth,
                      int fontHeight,
                      const wchar_t* face,
                      COLORREF colour);
