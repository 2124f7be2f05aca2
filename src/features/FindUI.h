// The find commands of a document window and the find thread: one
// background search per window drives the document's TextFinder while a
// notification shows its progress; the result comes back to the UI thread
// and becomes the window's selection.
//
// The text searched for is the toolbar's find box when the window has one;
// until then the window keeps it here (set by Find Selection, Ctrl+F over a
// selection, or SetFindText).
#pragma once

#include "base/Geometry.h"

#include "win/gdi.h"

#include <vector>

struct WindowInfo;

// Takes the find commands through the later-command routing; the handler
// found there before keeps the others.
void InstallFindUI();

bool HasFindUI(WindowInfo* win);
void StartFindFromMenu(WindowInfo* win);
void FindForward(WindowInfo* win);
void FindBackward(WindowInfo* win);
void ToggleMatchCase(WindowInfo* win);
void FindSelectionText(WindowInfo* win, bool forward);
// Stops a running search and starts one for the find text; quiet searches
// (typing in the find box) show no progress.
void StartFindThread(WindowInfo* win, bool forward, bool quiet);
void ClearFoundText(WindowInfo* win);
// The find text of a window without a find box (marked as a new search).
void SetFindText(WindowInfo* win, const wchar_t* text);

// Inverse search from a canvas point (double click with TeX enhancements):
// true when the click was taken (also when it failed with a notice).
bool RunInverseSearch(WindowInfo* win, int x, int y);
// Shows a forward search's result: the marks on the page (fading unless
// the settings keep them), or a notice for the result code.
void ReportForwardSearchResult(WindowInfo* win,
                               const wchar_t* file,
                               unsigned line,
                               unsigned col,
                               int result,
                               unsigned page,
                               const std::vector<IntRect>& rects);
void DrawForwardSearchHighlight(WindowInfo* win, HDC hdc);
// A forward search through the window's synchronizer (nothing without one)
// and its result shown as ReportForwardSearchResult shows it.
void ShowForwardSearch(WindowInfo* win, const wchar_t* file, unsigned line, unsigned col);
