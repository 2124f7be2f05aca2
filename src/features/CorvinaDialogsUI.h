// The viewer's small modal dialogs: document password, go to page, find,
// association with PDF files, change language, new version available,
// custom zoom, the options and add favorite. Each runs its template from the
// resources with its texts replaced by their translations, centred on its
// parent; the caller passes its data and gets the results on OK.
#pragma once

#include "win/types.h"
#include "win/window.h"

struct GlobalPrefs;

// The password of fileName (the name is not shown); the edit takes at most
// 32 characters and its text is wiped when the dialog closes. The typed
// password (caller frees) on OK, null on Cancel. `remember` is left alone:
// the dialog offers no choice to keep the document's key.
wchar_t* Dialog_EnterPassword(const wchar_t* fileName, HWND parent, bool* remember);

// The typed page label (caller frees) on OK, null on Cancel. The edit takes
// digits only when onlyNumeric is set (no custom page labels).
wchar_t* Dialog_GoToPage(HWND parent, const wchar_t* currentPageLabel, int pageCount, bool onlyNumeric);

// The text to find (caller frees) on OK with *matchCase updated; null on
// Cancel (or an empty text).
wchar_t* Dialog_Find(HWND parent, const wchar_t* previousSearch, bool* matchCase);

// IDYES or IDNO; *dontAskAgain from the check box in both cases.
INT_PTR Dialog_AssociateWithPdf(HWND parent, bool* dontAskAgain);

// The chosen language code (one of translations' codes) on OK, null on
// Cancel.
const char* Dialog_ChangeLanguage(HWND parent, const char* currentLanguage);

// IDYES (Download) or IDNO; *skipThisVersion from the check box.
INT_PTR Dialog_UpdateAvailable(HWND parent, const wchar_t* newVersion, bool* skipThisVersion);

// IDOK with *zoom the chosen zoom, or IDCANCEL (zoom unchanged).
INT_PTR Dialog_CustomZoom(HWND parent, bool forChm, float* zoom);

// The options on prefs; IDOK when they were written, IDCANCEL.
INT_PTR Dialog_Settings(HWND parent, GlobalPrefs* prefs);

// True on OK with *name replaced by the trimmed text (null when empty);
// false on Cancel (name unchanged).
bool Dialog_AddFavorite(HWND parent, const wchar_t* pageLabel, wchar_t** name);

// The zoom list of the zoom and options dialogs: the entries (the short list
// for CHM documents) with the one for zoom selected, or zoom as "%.0f%%".
void FillZoomCombo(HWND combo, bool forChm, float zoom);
// The chosen zoom: a selected entry's value (the separator keeps zoom), or
// the typed number clamped to 10..6400 (nothing usable keeps zoom).
float GetZoomFromCombo(HWND combo, bool forChm, float zoom);

// Takes a row out of a dialog: the height is the distance from the bottom of
// reference (null: the control before it) to the bottom of control; controls
// wholly inside control's rectangle are hidden, one that encloses it shrinks,
// those below it move up and the dialog shrinks by that height.
void HideDialogRow(HWND dialog, HWND control, HWND reference = nullptr);

// Connects the dialogs to the shell: custom zoom, the update and association
// questions.
void InstallViewerDialogs();
