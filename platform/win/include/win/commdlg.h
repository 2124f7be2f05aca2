// The open and save dialogs. Under the automation driver they take their
// scripted answer (one path, or several for a multi-selection); with a
// display they show the layer's own simple file dialog; headless without a
// driver there is nobody to ask and they are cancelled.
//
// Results are laid out as on Windows: a single file as its full path; a
// multi-selection (OFN_ALLOWMULTISELECT) as "folder\0name\0name\0\0" with
// nFileOffset at the first name.
#pragma once

#include "win/com.h"
#include "win/errors.h"
#include "win/gdi.h"
#include "win/heap.h"
#include "win/prsht.h"
#include "win/types.h"
#include "win/window.h"

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_LONGNAMES 0x00200000
#define OFN_ENABLESIZING 0x00800000
#define OFN_DONTADDTORECENT 0x02000000
#define OFN_FORCESHOWHIDDEN 0x10000000

#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_SUBCLASSFAILURE 0x3001
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
// Why the last file dialog failed; 0 when it was cancelled.
DWORD CommDlgExtendedError();

// ------------------------------------------------------------ the print dialog
//
// PrintDlgExW runs the layer's own print dialog: a General tab (printers,
// page range, copies, collate) and one tab per property page the caller
// adds, with Print, Cancel and Apply. Under the automation driver it is
// answered like any dialog, by the template id PRINTDLGEXORD and the
// control ids below (IDOK is Print, IDCANCEL Cancel); an action on a
// control of an added page selects that page's tab first, as a user's hand
// would. Headless without the driver nobody can answer and it is cancelled.
#define PRINTDLGEXORD 1549
#define IDC_PD_TABS 0x0480
#define IDC_PD_PRINTERS 0x0481     // list box of printers
#define IDC_PD_ALL 0x0482          // radio buttons of the page range
#define IDC_PD_SELECTION 0x0483
#define IDC_PD_CURRENTPAGE 0x0484
#define IDC_PD_PAGENUMS 0x0485
#define IDC_PD_PAGERANGES 0x0486   // edit: "1-3,5"; typing in it chooses page numbers
#define IDC_PD_COPIES 0x0487       // edit, digits only
#define IDC_PD_COLLATE 0x0488      // check box
#define IDC_PD_APPLY 0x0489

#define PD_ALLPAGES 0x00000000
#define PD_SELECTION 0x00000001
#define PD_PAGENUMS 0x00000002
#define PD_NOSELECTION 0x00000004
#define PD_NOPAGENUMS 0x00000008
#define PD_COLLATE 0x00000010
#define PD_PRINTTOFILE 0x00000020
#define PD_NOWARNING 0x00000080
#define PD_RETURNDC 0x00000100
#define PD_RETURNIC 0x00000200
#define PD_USEDEVMODECOPIES 0x00040000
#define PD_USEDEVMODECOPIESANDCOLLATE 0x00040000
#define PD_DISABLEPRINTTOFILE 0x00080000
#define PD_HIDEPRINTTOFILE 0x00100000
#define PD_CURRENTPAGE 0x00400000
#define PD_NOCURRENTPAGE 0x00800000

#define START_PAGE_GENERAL 0xFFFFFFFF
#define PD_RESULT_CANCEL 0
#define PD_RESULT_PRINT 1
#define PD_RESULT_APPLY 2

// CommDlgExtendedError's values for the print dialog.
#define PDERR_PRINTERCODES 0x1000
#define PDERR_SETUPFAILURE 0x1001
#define PDERR_INITFAILURE 0x1006
#define PDERR_NODEVICES 0x1007
#define PDERR_PRINTERNOTFOUND 0x100B
#define CDERR_MEMALLOCFAILURE 0x0009

// Offsets are in characters from the start of the structure.
struct DEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
};
typedef DEVNAMES* LPDEVNAMES;
#define DN_DEFAULTPRN 0x0001

struct PRINTPAGERANGE {
    DWORD nFromPage;
    DWORD nToPage;
};
typedef PRINTPAGERANGE* LPPRINTPAGERANGE;

struct PRINTDLGEXW {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;   // DEVMODEW; the dialog may replace the handle
    HGLOBAL hDevNames;  // DEVNAMES; the dialog may replace the handle
    HDC hDC;            // with PD_RETURNDC
    DWORD Flags;
    DWORD Flags2;
    DWORD ExclusionFlags;
    DWORD nPageRanges;
    DWORD nMaxPageRanges;
    LPPRINTPAGERANGE lpPageRanges;
    DWORD nMinPage;
    DWORD nMaxPage;
    DWORD nCopies;
    HINSTANCE hInstance;
    LPCWSTR lpPrintTemplateName;
    LPUNKNOWN lpCallback;
    DWORD nPropertyPages;
    HPROPSHEETPAGE* lphPropertyPages;
    DWORD nStartPage;  // START_PAGE_GENERAL or the index of an added page
    DWORD dwResultAction;
};
typedef PRINTDLGEXW* LPPRINTDLGEXW;

// S_OK with dwResultAction set when the dialog ran (a cancel too);
// E_INVALIDARG / E_HANDLE / E_OUTOFMEMORY with CommDlgExtendedError saying
// why otherwise. On Print and on Apply (then Cancel) the settings are
// written back; the property page handles are destroyed when it returns.
HRESULT PrintDlgExW(LPPRINTDLGEXW pd);
