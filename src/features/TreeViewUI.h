// Tree-view routines shared by the sidebar's trees: the bookmarks tree and
// the signatures panel.
#pragma once

#include <vector>

#include "win/commctrl.h"
#include "win/window.h"

struct WindowInfo;
class PageDestination;

inline HTREEITEM TreeNextItem(HWND tree, HTREEITEM item, UINT how) {
    return (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, how, (LPARAM)item);
}

// The item's data (the node it shows), or 0.
inline LPARAM TreeItemParam(HWND tree, HTREEITEM item) {
    if (!item) {
        return 0;
    }
    TVITEMW tvi{};
    tvi.mask = TVIF_PARAM | TVIF_HANDLE;
    tvi.hItem = item;
    return SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&tvi) ? tvi.lParam : 0;
}

inline bool IsTreeItemExpanded(HWND tree, HTREEITEM item) {
    return (SendMessageW(tree, TVM_GETITEMSTATE, (WPARAM)item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

// Applies the expand action (TVE_EXPAND, TVE_COLLAPSE, TVE_TOGGLE) to the
// item and, unless onlyThis, to each sibling after it; each of them then
// passes the action on to all of its children.
void ExpandTreeItemsRecursively(HWND tree, HTREEITEM item, UINT action, bool onlyThis);

// Fills an info-tip request for an item whose node leads to dest (null:
// no tip): the item's text first when the label is cut off at the right,
// then the destination's text ("Attachment: %s" for an attached file).
void BuildTreeItemInfoTip(NMTVGETINFOTIPW* tip, PageDestination* dest);

// Whether a character counts as written left to right or right to left
// when a tree chooses its reading direction.
bool IsLtrChar(wchar_t c);
bool IsRtlChar(wchar_t c);

// Adds the left-to-right and right-to-left characters of every title in
// the tree below first (first, its siblings and all their children) to the
// counts. Walks with its own stack, so a deep tree cannot exhaust ours.
template <typename Node>
void CountDirectionalChars(Node* first, int* ltr, int* rtl) {
    std::vector<Node*> pending;
    if (first) {
        pending.push_back(first);
    }
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (const wchar_t* s = node->title; s && *s; s++) {
            if (IsLtrChar(*s)) {
                (*ltr)++;
            } else if (IsRtlChar(*s)) {
                (*rtl)++;
            }
        }
        if (node->next) {
            pending.push_back(node->next);
        }
        if (node->child) {
            pending.push_back(node->child);
        }
    }
}

// The messages both trees' subclasses treat alike: the numeric keypad's
// multiply and divide keys (with Shift: the whole tree), background erase,
// Escape closing the frame when the settings ask for it, and the mouse
// wheel passed to the canvas when the pointer is not over the tree. With
// iconToggles, a press on an item's icon toggles its expansion (the
// signatures tree draws no buttons). Returns true when the message was
// consumed, with the result in *result.
bool HandleSidebarTreeMessage(WindowInfo* win, HWND tree, UINT msg, WPARAM wParam, LPARAM lParam,
                              bool iconToggles, LRESULT* result);
