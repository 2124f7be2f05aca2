// The Bookmarks tab: the document's outline as a tree view (control 1151,
// "TOC"). Choosing an entry jumps to its destination, the selection follows
// the current page, and the entries whose expanded state differs from the
// document's default are remembered per file ("TocState"). UI thread only.
#pragma once

#include "win/commctrl.h"
#include "win/types.h"
#include "win/window.h"

struct WindowInfo;
class DocTocItem;

constexpr int kTocTreeId = 1151;

void CreateTocTree(WindowInfo* win);
// Fills the tree from the engine's outline, once per loaded document.
void LoadTocTree(WindowInfo* win);
// Empties the tree and releases the outline.
void ClearTocTree(WindowInfo* win);
// Appends to win->outlineExpanded the ids of the entries below first (and
// its siblings) whose expanded state differs from their default.
void CollectTocExpansionState(WindowInfo* win, HTREEITEM first);
// Replaces win->outlineExpanded with the tree's state now (nothing while the
// outline is not loaded).
void UpdateTocExpansionState(WindowInfo* win);
// Selects the entry of the page (the last one at or before it).
void SelectTocItemForPage(WindowInfo* win, int pageNo);
// Every notification of control 1151; -1 when not handled.
LRESULT OnTocTreeNotify(NMHDR* hdr, WindowInfo* win);
// Posts the jump to the item's entry (null: the selection). Unless always
// is set, an entry that leads nowhere does nothing.
void GoToTocItem(HTREEITEM item, HWND tree, WindowInfo* win, bool always);

// The entry of a page in an outline: the last one in document order whose
// page is above 0 and at most pageNo, looking into children; the walk stops
// at the first entry beyond the page or on the page itself.
DocTocItem* FindTocItemForPage(DocTocItem* first, int pageNo);
