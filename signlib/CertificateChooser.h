// The certificate selection dialog: one large owner-drawn row per
// certificate (hardware keys first, then by name), hover highlight with the
// name as a tooltip, double click to view a certificate, OK to take the
// selected one. It is the search's chooser unless another is installed.
#pragma once

#include "signlib/CertificateUtility.h"
#include "win/gdi.h"

#include <string>

// Shows the dialog for the candidates (owned by the caller). 0 with a new
// reference in *chosen; NORV_E_USER_CANCELLED on Cancel; 0x80070586 (1406)
// when the dialog cannot be made; the failure that kept it from filling its
// list otherwise.
HRESULT ChooseCertificateInDialog(const CertContextSet& candidates,
                                  const SelectCertificateParams& params,
                                  PCCERT_CONTEXT* chosen,
                                  void* context);

// The window's DPI, 96 for no window or when it cannot be told.
int GetWindowDPI(HWND hwnd);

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
