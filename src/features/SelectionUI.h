// The window side of text selection: rectangle and text drags on the canvas
// with auto-scroll, word selection, the translucent overlay, Copy and Select
// All. Built into the shell (it stands on WindowInfo); InstallSelectionUI
// attaches it to the canvas and the command routing.
#pragma once

#include "features/TextSelection.h"

#include "win/gdi.h"

#include <vector>

struct WindowInfo;
class DisplayModel;

// Attaches the selection to the canvas hooks and the later commands (Copy,
// Select All, clearing the selection); the handler found there before keeps
// the commands this one does not take.
void InstallSelectionUI();

void DeleteSelection(WindowInfo* win, bool resetText);
void StartSelection(WindowInfo* win, int x, int y, bool rectangle);
int EndSelection(WindowInfo* win, int x, int y, bool aborted);
void AutoScrollSelection(WindowInfo* win, int x, int y);
bool IsNearCanvasEdge(WindowInfo* win, int x, int y);
void ExtendTextSelectionToCursor(WindowInfo* win, bool extend);
std::vector<SelectedPageRect> SelectionFromScreenRect(DisplayModel* dm, IntRect rect);
IntRect SelectedPageRectToScreen(const SelectedPageRect& sel, DisplayModel* dm);
void DrawSelectionOverlay(WindowInfo* win, HDC hdc);
void FillRectsWithAlpha(HDC hdc, const std::vector<IntRect>& rects, COLORREF color, BYTE alpha, IntRect clip);
void PutSelectionOnClipboard(WindowInfo* win);
// Waits (for a bounded time, all told) for the text of every page the
// window's selection covers, so that what is taken from it is whole; false
// with the first page whose text is still being read. With cutPage: the
// first page whose text the memory limit cut short, or 0.
bool AwaitSelectionText(WindowInfo* win, int* missingPage, int* cutPage = nullptr);
// Tells the user that the selection's text could not be taken as page
// `page` is still being read; `what` is the message, with %s for the page.
void ReportSelectionTextMissing(WindowInfo* win, int page, const char* what);
void SelectAll(WindowInfo* win);
