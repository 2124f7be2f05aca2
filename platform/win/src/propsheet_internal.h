// What a dialog hosting property pages needs from the page handles.
#pragma once

#include "win/prsht.h"

#include <string>

namespace psp::detail {

// True while the handle is one CreatePropertySheetPageW made and nobody
// destroyed.
bool IsLive(HPROPSHEETPAGE page);
// Makes the page window as a control of `host` (WS_CHILD | DS_CONTROL
// whatever its template says, hidden): PSPCB_CREATE first, then the dialog
// with WM_INITDIALOG's lParam at the handle's copy of the description. Null
// when the callback refused the page or the template could not be used.
HWND CreatePageWindow(HPROPSHEETPAGE page, HWND host);
// The tab's title: pszTitle with PSP_USETITLE (a string id is loaded from
// hInstance), else the template's caption.
std::wstring Title(HPROPSHEETPAGE page, HWND pageWindow);
// Sends a PSN_ notification from `host`; the page's answer (DWLP_MSGRESULT).
LRESULT Notify(HWND pageWindow, HWND host, UINT code, LPARAM lParam);

}  // namespace psp::detail
