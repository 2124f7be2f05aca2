/*
 * Shows a document's outline in a subclassed tree view and keeps it in step with the view.
 * LoadTocTree fills the tree once per document, and each item's lParam points at its DocTocItem.
 * TocTreeProc records the selection at each button press, and OnTocTreeNotify turns selection
 * changes, Return and repeat clicks into GoToTocItem calls. GoToTocItem posts a GoToTocLinkTask,
 * which marks the window in gNavigating while it jumps, so that SelectTocItemForPage leaves the
 * selection alone during a jump. Expanded states are kept in win->outlineExpanded as the ids that
 * differ from each entry's default, and are read back when the tree is next filled.
 */
#include "features/TocTreeUI.h"

#include "base/TextOps.h"
#include "base/UITask.h"
#include "engines/BaseEngine.h"
#include "engines/EngineElements.h"
#include "features/SidebarUI.h"
#include "features/TreeViewUI.h"
#include "shell/DisplayModel.h"
#include "shell/LinkNavigator.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "win/commctrl.h"
#include "win/input.h"
#include "win/message.h"
#include "win/window.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

// Window property under which the tree keeps the procedure that TocTreeProc replaced, so that
// messages can still be passed on and the original restored.
constexpr const wchar_t* kOldProcProp = L"VelloranTocTreeOldProc";

// Windows whose jump from the tree is running: the page changes it causes
// must not move the selection under the user's hand.
std::set<WindowInfo*> gNavigating;
// The selection as it was when the left button went down on the tree: a
// click on that item jumps again even though the selection does not change.
HTREEITEM gSelectionAtPress = nullptr;

// Items are inserted with their DocTocItem as lParam, so this maps an item back to its outline
// entry.
DocTocItem* NodeOf(HWND tree, HTREEITEM item) {
    return (DocTocItem*)TreeItemParam(tree, item);
}

bool InExpansionList(WindowInfo* win, int id) {
    for (int v : win->outlineExpanded) {
        if (v == id) {
            return true;
        }
    }
    return false;
}

// Shared sidebar handling comes first and may consume a message. Every other message, including
// WM_NCDESTROY after the property is removed and the old procedure restored, goes on to the saved
// procedure, or to DefWindowProcW if none was saved.
LRESULT TocTreeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto old = (WNDPROC)GetPropW(hwnd, kOldProcProp);
    WindowInfo* win = WindowInfoForHwnd(hwnd);
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kOldProcProp);
        if (old) {
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
        }
    } else {
        LRESULT result = 0;
        if (HandleSidebarTreeMessage(win, hwnd, msg, wParam, lParam, false, &result)) {
            return result;
        }
        if (msg == WM_LBUTTONDOWN) {
            // Taken before the tree's own procedure handles the press and moves the caret, so
            // NM_CLICK can tell that the item was already selected.
            gSelectionAtPress = TreeNextItem(hwnd, nullptr, TVGN_CARET);
        }
    }
    return old ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A jump that runs later from the UI task queue, so Perform must check that the window and
// document it captured are still current.
class GoToTocLinkTask : public UITask {
  public:
    GoToTocLinkTask(DocTocItem* node, WindowInfo* win, DisplayModel* dm) : node(node), win(win), dm(dm) {
        name = "GoToTocLinkTask";
    }
    void Perform() override {
        // The window, its outline or its document may have gone meanwhile.
        if (!WindowInfoStillValid(win) || !win->outlineLoaded || win->dm != dm || !dm) {
            return;
        }
        // Marking the window makes SelectTocItemForPage ignore the page changes this jump causes.
        // The mark is removed right after the jump.
        gNavigating.insert(win);
        if (PageDestination* dest = node->GetDestination()) {
            if (win->links) {
                win->links->FollowLink(dest);
            } else {
                FollowLinkDestination(win, dest);
            }
        } else if (node->pageNo != 0 && dm->ValidPageNo(node->pageNo)) {
            dm->JumpToPage(node->pageNo, 0, true);
        }
        gNavigating.erase(win);
    }

  private:
    DocTocItem* node;
    WindowInfo* win;
    DisplayModel* dm;
};

// Children of expanded items are searched and preferred; true once the walk
// must stop (an entry beyond the page, or the page itself).
bool FindItemForPage(HWND tree, HTREEITEM first, int pageNo, HTREEITEM* found) {
    std::vector<HTREEITEM> stack;  // the next sibling to go on with, per level
    HTREEITEM item = first;
    while (item || !stack.empty()) {
        if (!item) {
            item = stack.back();
            stack.pop_back();
            continue;
        }
        DocTocItem* node = NodeOf(tree, item);
        if (node && node->pageNo > 0) {
            if (node->pageNo > pageNo) {
                return true;
            }
            *found = item;
            if (node->pageNo == pageNo) {
                return true;
            }
        }
        HTREEITEM next = TreeNextItem(tree, item, TVGN_NEXT);
        HTREEITEM child = IsTreeItemExpanded(tree, item) ? TreeNextItem(tree, item, TVGN_CHILD) : nullptr;
        if (child) {
            // May push a null sibling; popping it only leads to the next saved level.
            stack.push_back(next);
            item = child;
        } else {
            item = next;
        }
    }
    return false;
}

}  // namespace

void CreateTocTree(WindowInfo* win) {
    // Needs the sidebar's tab window as parent, and does nothing when a tree already exists.
    if (!win->sidebarTabsWnd || win->outlineTreeWnd) {
        return;
    }
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_NOHSCROLL | TVS_INFOTIP | TVS_TRACKSELECT |
                  TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
    HWND tree = CreateWindowExW(WS_EX_STATICEDGE, WC_TREEVIEWW, L"TOC", style, 0, 0, 100, 100, win->sidebarTabsWnd,
                                (HMENU)(INT_PTR)kTocTreeId, GetModuleHandleW(nullptr), nullptr);
    if (!tree) {
        return;
    }
    auto old = (WNDPROC)SetWindowLongPtrW(tree, GWLP_WNDPROC, (LONG_PTR)TocTreeProc);
    SetPropW(tree, kOldProcProp, (HANDLE)old);
    win->outlineTreeWnd = tree;
}

void LoadTocTree(WindowInfo* win) {
    // Whether a document was loaded or not, the tree is filled once, until ClearTocTree resets the
    // flag.
    if (win->outlineLoaded) {
        return;
    }
    // The outline's entries name their pages, and finding a page means
    // reading the page tree: a long document's tree is filled once its
    // first page is on screen and its pages are read.
    if (win->dm && win->dm->GetEngine()->StructurePending()) {
        return;
    }
    // Set even when there is no model, tree or outline, so the attempt is not repeated for this
    // document.
    win->outlineLoaded = true;
    if (!win->dm || !win->outlineTreeWnd) {
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    DocTocItem* root = engine && engine->HasOutline() ? engine->GetOutline() : nullptr;
    if (!root) {
        return;
    }
    win->outlineRoot = root;
    HWND tree = win->outlineTreeWnd;

    // The tree gets right-to-left layout only when the titles hold more right-to-left than
    // left-to-right characters. A tie stays left-to-right.
    int ltr = 0, rtl = 0;
    CountDirectionalChars(root, &ltr, &rtl);
    // Redrawing stays off while items are inserted and is turned back on, with a full repaint, at
    // the end.
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    LONG_PTR ex = GetWindowLongPtrW(tree, GWL_EXSTYLE);
    const LONG_PTR rtlBits = WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT;
    SetWindowLongPtrW(tree, GWL_EXSTYLE, rtl > ltr ? (ex | rtlBits) : (ex & ~rtlBits));

    // Depth first, each node the last child of its parent's item; an
    // explicit stack, so that no outline is too deep.
    std::vector<std::pair<DocTocItem*, HTREEITEM>> pending;
    pending.emplace_back(root, TVI_ROOT);
    while (!pending.empty()) {
        auto [node, parent] = pending.back();
        pending.pop_back();
        // Siblings are pushed in reverse so that they come out in order.
        std::vector<DocTocItem*> level;
        for (DocTocItem* n = node; n; n = n->next) {
            level.push_back(n);
        }
        std::vector<std::pair<DocTocItem*, HTREEITEM>> children;
        for (DocTocItem* n : level) {
            // Null titles become empty text. The copy is freed once the tree has taken the item.
            wchar_t* text = text::DupW(n->title ? n->title : L"");
            text::NormalizeWsW(text);
            TVINSERTSTRUCTW ins{};
            ins.hParent = parent;
            ins.hInsertAfter = TVI_LAST;
            ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
            ins.item.pszText = text;
            ins.item.lParam = (LPARAM)n;
            ins.item.stateMask = TVIS_EXPANDED;
            // The list holds ids whose state differs from the default, so the item opens when
            // exactly one of open and listed is true. An entry open by default that is listed
            // stays collapsed.
            if (n->child && n->open != InExpansionList(win, n->id)) {
                ins.item.state = TVIS_EXPANDED;
            }
            HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
            free(text);
            // Children are queued only when their parent's item was inserted, so a failed insert
            // drops its whole subtree.
            if (item && n->child) {
                children.emplace_back(n->child, item);
            }
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(*it);
        }
    }
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(tree, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// The tree is emptied first, with redrawing held off while the items are deleted. Only then is the
// outline that its lParams point into deleted, and the page reset so the next load starts fresh.
void ClearTocTree(WindowInfo* win) {
    HWND tree = win->outlineTreeWnd;
    if (tree && TreeNextItem(tree, nullptr, TVGN_ROOT)) {
        SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
        SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT);
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(tree, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
    delete win->outlineRoot;
    win->outlineRoot = nullptr;
    win->outlineLoaded = false;
    win->currentPage = 0;
}

// Each pending item starts a run of siblings. Child runs are pushed instead of recursed into, so
// deep outlines need no recursion. Ids are appended without clearing the list first.
void CollectTocExpansionState(WindowInfo* win, HTREEITEM first) {
    HWND tree = win->outlineTreeWnd;
    if (!tree) {
        return;
    }
    std::vector<HTREEITEM> pending;
    if (first) {
        pending.push_back(first);
    }
    while (!pending.empty()) {
        HTREEITEM item = pending.back();
        pending.pop_back();
        for (; item; item = TreeNextItem(tree, item, TVGN_NEXT)) {
            DocTocItem* node = NodeOf(tree, item);
            // Leaf entries cannot be expanded and are never recorded.
            if (!node || !node->child) {
                continue;
            }
            if (IsTreeItemExpanded(tree, item) != node->open) {
                win->outlineExpanded.Append(node->id);
            }
            if (HTREEITEM child = TreeNextItem(tree, item, TVGN_CHILD)) {
                pending.push_back(child);
            }
        }
    }
}

void UpdateTocExpansionState(WindowInfo* win) {
    if (!win->outlineLoaded || !win->outlineRoot || !win->outlineTreeWnd) {
        return;
    }
    win->outlineExpanded.Reset();
    CollectTocExpansionState(win, TreeNextItem(win->outlineTreeWnd, nullptr, TVGN_ROOT));
}

void SelectTocItemForPage(WindowInfo* win, int pageNo) {
    // Does nothing while the tree is hidden, not loaded, or moving because of the window's own
    // jump.
    if (!win->outlineLoaded || !win->outlineTreeWnd || win->sidebarMode == Sidebar_Hidden || gNavigating.count(win)) {
        return;
    }
    HWND tree = win->outlineTreeWnd;
    HTREEITEM first = TreeNextItem(tree, nullptr, TVGN_ROOT);
    if (!first) {
        return;
    }
    HTREEITEM found = nullptr;
    FindItemForPage(tree, first, pageNo, &found);
    // When no entry is at or before the page, for example page 1 with a first entry on page 4, the
    // first root item is selected.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)(found ? found : first));
}

void GoToTocItem(HTREEITEM item, HWND tree, WindowInfo* win, bool always) {
    if (!item) {
        item = TreeNextItem(tree, nullptr, TVGN_CARET);
    }
    DocTocItem* node = NodeOf(tree, item);
    if (!node || !win->dm) {
        return;
    }
    // A mouse selection jumps only to an entry that has a page or a ScrollTo destination.
    // Keyboard, Return and repeat clicks pass always.
    if (!always) {
        PageDestination* dest = node->GetDestination();
        bool leads = (dest && dest->GetKind() == DestinationKind::ScrollTo) || node->pageNo != 0;
        if (!leads) {
            return;
        }
    }
    auto* task = new GoToTocLinkTask(node, win, win->dm);
    // On success the queue owns the task; otherwise it is deleted here.
    if (!PostUITask(task)) {
        delete task;
    }
}

LRESULT OnTocTreeNotify(NMHDR* hdr, WindowInfo* win) {
    HWND tree = hdr->hwndFrom;
    switch (hdr->code) {
        case TVN_SELCHANGEDW: {
            auto* nm = (NMTREEVIEWW*)hdr;
            // Selection changes made by code report neither action and cause no jump.
            if (nm->action == TVC_BYMOUSE) {
                GoToTocItem(nm->itemNew.hItem, tree, win, false);
            } else if (nm->action == TVC_BYKEYBOARD) {
                GoToTocItem(nm->itemNew.hItem, tree, win, true);
            }
            return 0;
        }
        case TVN_GETINFOTIPW: {
            auto* tip = (NMTVGETINFOTIPW*)hdr;
            DocTocItem* node = NodeOf(tree, tip->hItem);
            BuildTreeItemInfoTip(tip, node ? node->GetDestination() : nullptr);
            return 0;
        }
        case TVN_KEYDOWN: {
            auto* kd = (NMTVKEYDOWN*)hdr;
            if (kd->wVKey == VK_TAB) {
                // Returning 1 tells the tree the key was handled. Tab moves focus instead of
                // reaching the tree.
                AdvanceFocus(win);
                return 1;
            }
            return -1;
        }
        case TVN_ITEMEXPANDEDW:
            // The remembered state follows the user at once, so that it is
            // right whenever the file's history entry is written.
            UpdateTocExpansionState(win);
            return 0;
        case NM_CUSTOMDRAW:
            return CDRF_DODEFAULT;
        case NM_RETURN:
            GoToTocItem(nullptr, tree, win, true);
            return 1;
        case NM_CLICK: {
            TVHITTESTINFO hit{};
            GetCursorPos(&hit.pt);
            ScreenToClient(tree, &hit.pt);
            HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_HITTEST, 0, (LPARAM)&hit);
            HTREEITEM before = gSelectionAtPress;
            gSelectionAtPress = nullptr;
            // A click jumps again only when it lands on the item's label or icon, which was
            // selected before the press and still is. A click that changes the selection has
            // already jumped through TVN_SELCHANGEDW.
            if (item && (hit.flags & TVHT_ONITEM) && item == before && item == TreeNextItem(tree, nullptr, TVGN_CARET)) {
                GoToTocItem(item, tree, win, true);
            }
            return 0;
        }
        default:
            return -1;
    }
}

// Same walk as FindItemForPage, but over the whole outline whatever is expanded. It returns null
// when no entry at or before the page exists.
DocTocItem* FindTocItemForPage(DocTocItem* first, int pageNo) {
    DocTocItem* found = nullptr;
    std::vector<DocTocItem*> stack;
    DocTocItem* node = first;
    while (node || !stack.empty()) {
        if (!node) {
            node = stack.back();
            stack.pop_back();
            continue;
        }
        if (node->pageNo > 0) {
            if (node->pageNo > pageNo) {
                break;
            }
            found = node;
            if (node->pageNo == pageNo) {
                break;
            }
        }
        if (node->child) {
            stack.push_back(node->next);
            node = node->child;
        } else {
            node = node->next;
        }
    }
    return found;
}
