// Property pages: a dialog template run as a child page inside a host
// dialog (here, the print dialog's extra tabs). The page's dialog procedure
// sees what it would see on Windows: WM_INITDIALOG with lParam pointing at
// the host's copy of its PROPSHEETPAGEW (extra bytes past the structure,
// when dwSize says so, are copied too), WM_NOTIFY with a PSHNOTIFY for
// activation, apply and reset, and it tells the host about unsaved changes
// with PSM_CHANGED / PSM_UNCHANGED sent to its parent.
#pragma once

#include "win/dialog.h"
#include "win/message.h"
#include "win/types.h"
#include "win/window.h"

#include <cstddef>

struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;

struct PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND hwnd, UINT msg, PROPSHEETPAGEW* page);

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSP_PREMATURE 0x00000400

// The page callback's messages: once when the handle is made, once before
// the page window is made (returning 0 leaves the page out), once when the
// handle goes.
#define PSPCB_ADDREF 0
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        LPCDLGTEMPLATEW pResource;
    };
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
    HANDLE hActCtx;
};
typedef PROPSHEETPAGEW* LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

// The smallest dwSize accepted: the members up to pcRefParent.
#define PROPSHEETPAGEW_V1_SIZE (offsetof(PROPSHEETPAGEW, pcRefParent) + sizeof(UINT*))

// Copies the description; null (ERROR_INVALID_PARAMETER) when dwSize is
// too small or no template or dialog procedure is given.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page);
// Frees a page handle that no host took; FALSE for a handle that is not
// (or no longer) live.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

// Notifications to the page (WM_NOTIFY, NMHDR.hwndFrom is the host).
#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

// PSN_APPLY's answers (DWLP_MSGRESULT).
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

struct PSHNOTIFY {
    NMHDR hdr;
    // PSN_APPLY: TRUE when the host closes (OK/Print), FALSE for Apply.
    // PSN_RESET: TRUE when closed by the caption's close button.
    LPARAM lParam;
};
typedef PSHNOTIFY* LPPSHNOTIFY;

// Sent by a page to its parent, wParam the page window.
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)

inline void PropSheet_Changed(HWND host, HWND page) {
    SendMessageW(host, PSM_CHANGED, (WPARAM)page, 0);
}
inline void PropSheet_UnChanged(HWND host, HWND page) {
    SendMessageW(host, PSM_UNCHANGED, (WPARAM)page, 0);
}
