/*
 * Helpers shared by the sidebar's tree views. They expand or collapse whole subtrees, build info
 * tips from an item's destination, classify characters for the layout direction, and handle the
 * keys, wheel and mouse messages that every sidebar tree treats alike. HandleSidebarTreeMessage
 * runs before a tree's own procedure and reports through its return value whether it consumed the
 * message, with the result in *result.
 */
#include "features/TreeViewUI.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "engines/EngineElements.h"
#include "shell/GlobalPrefs.h"
#include "shell/SettingsStructs.h"
#include "shell/WindowInfo.h"
#include "win/input.h"

namespace {

// Applies action to item, all its siblings and every descendant. It uses an explicit stack of
// sibling runs instead of recursion.
void ExpandSubtree(HWND tree, HTREEITEM item, UINT action) {
    // Iterative depth-first walk: (item, walk its siblings too).
    std::vector<HTREEITEM> pending;
    pending.push_back(item);
    while (!pending.empty()) {
        HTREEITEM it = pending.back();
        pending.pop_back();
        for (; it; it = TreeNextItem(tree, it, TVGN_NEXT)) {
            SendMessageW(tree, TVM_EXPAND, action, (LPARAM)it);
            if (HTREEITEM child = TreeNextItem(tree, it, TVGN_CHILD)) {
                pending.push_back(child);
            }
        }
    }
}

}  // namespace

// With onlyThis, the loop stops after item, but that item's entire subtree is still expanded or
// collapsed.
void ExpandTreeItemsRecursively(HWND tree, HTREEITEM item, UINT action, bool onlyThis) {
    for (; item; item = onlyThis ? nullptr : TreeNextItem(tree, item, TVGN_NEXT)) {
        SendMessageW(tree, TVM_EXPAND, action, (LPARAM)item);
        if (HTREEITEM child = TreeNextItem(tree, item, TVGN_CHILD)) {
            ExpandSubtree(tree, child, action);
        }
    }
}

void BuildTreeItemInfoTip(NMTVGETINFOTIPW* tip, PageDestination* dest) {
    if (!tip || !tip->pszText || tip->cchTextMax <= 0 || !dest) {
        return;
    }
    wchar_t* value = dest->GetTargetValue();
    if (!value) {
        return;
    }
    std::wstring text;
    HWND tree = tip->hdr.hwndFrom;
    RECT row{};
    RECT label{};
    // TVM_GETITEMRECT takes the item handle in the rectangle it fills. FALSE yields the whole row
    // and TRUE only the label.
    std::memcpy(&row, &tip->hItem, sizeof tip->hItem);
    std::memcpy(&label, &tip->hItem, sizeof tip->hItem);
    if (SendMessageW(tree, TVM_GETITEMRECT, FALSE, (LPARAM)&row) &&
        SendMessageW(tree, TVM_GETITEMRECT, TRUE, (LPARAM)&label) && label.right > row.right + 2) {
        wchar_t itemText[1025] = {};
        TVITEMW item{};
        item.mask = TVIF_TEXT | TVIF_HANDLE;
        item.hItem = tip->hItem;
        item.pszText = itemText;
        item.cchTextMax = (int)(sizeof itemText / sizeof itemText[0]);
        if (SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&item)) {
            // Guarantees termination even if the returned title filled the buffer.
            itemText[1024] = 0;
            text += itemText;
            text += L"\r\n";
        }
    }
    if (dest->GetKind() == DestinationKind::LaunchEmbedded) {
        text += L"Attachment: ";
    }
    text += value;
    free(value);
    // cchTextMax is above 0 here, so one slot always remains for the terminator. Longer text is
    // cut to fit.
    size_t n = std::min(text.size(), (size_t)tip->cchTextMax - 1);
    std::wmemcpy(tip->pszText, text.data(), n);
    tip->pszText[n] = 0;
}

bool IsLtrChar(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= 0xFB00 && c <= 0xFB06);
}

bool IsRtlChar(wchar_t c) {
    return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
           (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool HandleSidebarTreeMessage(WindowInfo* win, HWND tree, UINT msg, WPARAM wParam, LPARAM lParam,
                              bool iconToggles, LRESULT* result) {
    switch (msg) {
        case WM_KEYDOWN: {
            if (wParam != VK_MULTIPLY && wParam != VK_DIVIDE) {
                return false;
            }
            bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            UINT action = wParam == VK_MULTIPLY ? TVE_EXPAND : TVE_COLLAPSE;
            if (shift) {
                HTREEITEM root = TreeNextItem(tree, nullptr, TVGN_ROOT);
                // Collapsing a tree of one root keeps that root open.
                if (root && action == TVE_COLLAPSE && !TreeNextItem(tree, root, TVGN_NEXT)) {
                    root = TreeNextItem(tree, root, TVGN_CHILD);
                }
                ExpandTreeItemsRecursively(tree, root, action, false);
            } else {
                ExpandTreeItemsRecursively(tree, TreeNextItem(tree, nullptr, TVGN_CARET), action, true);
            }
            // After expanding or collapsing, the caret item is scrolled into view.
            if (HTREEITEM sel = TreeNextItem(tree, nullptr, TVGN_CARET)) {
                SendMessageW(tree, TVM_ENSUREVISIBLE, 0, (LPARAM)sel);
            }
            *result = 0;
            return true;
        }
        case WM_ERASEBKGND:
            *result = FALSE;
            return true;
        case WM_CHAR:
            // Escape closes the window only when the preference allows it. Otherwise the key goes
            // on to the tree.
            if (wParam == VK_ESCAPE && gGlobalPrefs && gGlobalPrefs->escToExit && win && win->frameWnd) {
                PostMessageW(win->frameWnd, WM_CLOSE, 0, 0);
                *result = 0;
                return true;
            }
            return false;
        case WM_LBUTTONDOWN:
            if (iconToggles) {
                TVHITTESTINFO hit{};
                // The cast to short keeps negative coordinates negative.
                hit.pt = POINT{(short)LOWORD(lParam), (short)HIWORD(lParam)};
                HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_HITTEST, 0, (LPARAM)&hit);
                if (item && (hit.flags & TVHT_ONITEMICON)) {
                    SendMessageW(tree, TVM_EXPAND, TVE_TOGGLE, (LPARAM)item);
                }
            }
            return false;  // the tree still handles the press
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            POINT pt;
            // Wheel input while the cursor is outside the tree scrolls the document canvas
            // instead.
            if (win && win->canvasWnd && GetCursorPos(&pt) && WindowFromPoint(pt) != tree) {
                *result = SendMessageW(win->canvasWnd, msg, wParam, lParam);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}
