/*
 * Builds the Signatures tab's tree view and the signature status banner for a document window, and
 * hooks both into the shell. LoadTosTree asks the engine for its signature tree inside a
 * SignatureVerifySession and keeps the root in gLoadedRoots. FillTree then inserts the nodes into
 * the view, with each item's lParam pointing at its node, so DropTreeItems clears the items before
 * ReleaseRoot deletes the nodes. The banner sums the statuses of the top-level nodes into one icon
 * and text line. The tree, the banner and its close button are subclassed: each keeps its data and
 * original procedure in window properties, which are restored on WM_NCDESTROY.
 */
#include "signing/SignaturesPanelUI.h"

#include "base/GdiPlusUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "engines/BaseEngine.h"
#include "engines/EngineElements.h"
#include "features/TreeViewUI.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Menus.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"
#include "signing/ExtendWindow.h"
#include "signing/SignatureDialogsUI.h"
#include "signing/SignatureStatus.h"
#include "signing/SignatureVerify.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "win/input.h"
#include "win/message.h"
#include "win/module.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Property names for the subclassed controls: the tree keeps its WindowInfo and the banner its
// BannerState under kWinProp, and the tree and close button keep their original procedure under
// kOldProcProp.
constexpr const wchar_t* kWinProp = L"VpdfSigUiWin";
constexpr const wchar_t* kOldProcProp = L"VpdfSigUiProc";

// ---- tree

// Set while a jump that the tree started runs.
bool gTosNavigating = false;

// The engine tree each window loaded. The shell forgets its pointer when a
// document is replaced; this keeps it until the panel lets it go.
std::map<WindowInfo*, DocTosItem*> gLoadedRoots;

// Deletes the kept tree and clears the window's pointer even when no entry exists, so a second
// call does nothing harmful; the view's items hold pointers into this tree, which is why
// DropTreeItems empties the view first.
void ReleaseRoot(WindowInfo* win) {
    auto it = gLoadedRoots.find(win);
    if (it != gLoadedRoots.end()) {
        delete it->second;
        gLoadedRoots.erase(it);
    }
    win->signatureTreeRoot = nullptr;
}

// The caller owns the returned icon and must destroy it.
HICON LoadIcon16(int id) {
    return (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
}

// The lParam that InsertNodes stored: the node the item stands for.
DocTosItem* NodeOf(HWND tree, HTREEITEM item) {
    return (DocTosItem*)TreeItemParam(tree, item);
}

// The list holds the ids of nodes whose expansion the user flipped away from the node's default,
// as CollectTosExpansionState records them.
bool InExpansionList(WindowInfo* win, int id) {
    for (int v : win->signatureTreeExpanded) {
        if (v == id) {
            return true;
        }
    }
    return false;
}

// Inserts first and its siblings in order under parent, then recurses into each one's children;
// the title is copied and whitespace-normalized for display and freed once the view has taken its
// text.
void InsertNodes(WindowInfo* win, HWND tree, HTREEITEM parent, DocTosItem* first) {
    for (DocTosItem* node = first; node; node = node->next) {
        wchar_t* title = text::DupW(node->title ? node->title : L"");
        text::NormalizeWsW(title);
        TVINSERTSTRUCTW ins{};
        ins.hParent = parent;
        ins.hInsertAfter = TVI_LAST;
        // Nodes without a status show no image (-2), not the list's first.
        int image = TosImageIndex(node->hasStatusIcon, node->status);
        ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        ins.item.pszText = title;
        ins.item.lParam = (LPARAM)node;
        ins.item.iImage = image;
        ins.item.iSelectedImage = image;
        // Default open XOR listed: an open node whose id is in the list shows collapsed, a closed
        // listed node shows expanded, and a node without children is never expanded.
        bool expanded = node->child && (node->open != InExpansionList(win, node->id));
        ins.item.stateMask = TVIS_EXPANDED;
        ins.item.state = expanded ? TVIS_EXPANDED : 0;
        HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
        free(title);
        // When an insert fails, that node's children are skipped.
        if (item && node->child) {
            InsertNodes(win, tree, item, node->child);
        }
    }
}

// Deletes the tree's items and the engine tree they stand for: the first
// top-level item's node is the tree's first node.
void DropTreeItems(WindowInfo* win) {
    HWND tree = win->signatureTreeWnd;
    if (tree) {
        // Redraw stays off while every item is deleted, so the view repaints once instead of once
        // per item.
        SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
        SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT);
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(tree, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
    ReleaseRoot(win);
}

// Puts the loaded tree into the tree view when it is not there yet (the
// banner may load the tree before the sidebar made its view).
void FillTree(WindowInfo* win) {
    HWND tree = win->signatureTreeWnd;
    DocTosItem* root = win->signatureTreeRoot;
    // Returns if the view already has a root item, so calling again from both the banner and the
    // sidebar never inserts the tree twice.
    if (!tree || !root || TreeNextItem(tree, nullptr, TVGN_ROOT)) {
        return;
    }
    // The view uses right-to-left layout only when RTL characters outnumber LTR ones; equal
    // counts, including 0 and 0, give LTR, and the style is set before any item is inserted.
    int ltr = 0, rtl = 0;
    CountDirectionalChars(root, &ltr, &rtl);
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    LONG_PTR ex = GetWindowLongPtrW(tree, GWL_EXSTYLE);
    LONG_PTR rtlBits = WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT;
    ex = rtl > ltr ? (ex | rtlBits) : (ex & ~rtlBits);
    SetWindowLongPtrW(tree, GWL_EXSTYLE, ex);
    InsertNodes(win, tree, TVI_ROOT, root);
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(tree, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// A jump posted to run after the tree's notification returns; Perform does nothing unless the
// window is still valid, its tree still loaded and its display model the one captured, since node
// points into that model's engine tree.
class GoToTosLinkTask : public UITask {
  public:
    GoToTosLinkTask(DocTosItem* node, WindowInfo* win, DisplayModel* dm) : node(node), win(win), dm(dm) {
        name = "GoToTosLinkTask";
    }
    void Perform() override {
        if (!WindowInfoStillValid(win) || !win->signatureTreeLoaded || win->dm != dm || !dm) {
            return;
        }
        // The flag is raised only for the length of the jump. ScrollTo destinations are followed
        // as links; otherwise the node's page is used when it is above 0.
        gTosNavigating = true;
        PageDestination* dest = node->GetDestination();
        if (dest && dest->GetKind() == DestinationKind::ScrollTo) {
            FollowLinkDestination(win, dest);
        } else if (node->pageNo > 0) {
            dm->JumpToPage(node->pageNo, 0, true);
        }
        gTosNavigating = false;
    }

  private:
    DocTosItem* node;
    WindowInfo* win;
    DisplayModel* dm;
};

// The expansion marks of items without an image (the tree has no buttons).
LRESULT CustomDraw(NMTVCUSTOMDRAW* cd, HWND tree) {
    switch (cd->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYPOSTPAINT;
        case CDDS_ITEMPOSTPAINT: {
            auto item = (HTREEITEM)cd->nmcd.dwItemSpec;
            TVITEMW it{};
            it.mask = TVIF_IMAGE | TVIF_CHILDREN | TVIF_STATE | TVIF_HANDLE | TVIF_PARAM;
            it.hItem = item;
            it.stateMask = TVIS_EXPANDED;
            if (!SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&it)) {
                return CDRF_DODEFAULT;
            }
            DocTosItem* node = (DocTosItem*)it.lParam;
            // An image index of -2 is stored as 0xFFFFFFFE, so its low word reads 0xFFFE.
            bool noImage = (it.iImage & 0xFFFF) == 0xFFFE || (node && !node->hasStatusIcon);
            if (!noImage || !TreeNextItem(tree, item, TVGN_CHILD)) {
                return CDRF_DODEFAULT;
            }
            RECT r{};
            // On input TVM_GETITEMRECT reads the item handle from the RECT's first bytes; TRUE
            // asks for the text part only.
            std::memcpy(&r, &item, sizeof item);
            if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, (LPARAM)&r)) {
                return CDRF_DODEFAULT;
            }
            HICON icon = LoadIcon16((it.state & TVIS_EXPANDED) ? IDI_TREE_EXPANDED : IDI_TREE_COLLAPSED);
            if (icon) {
                // The icon sits 18 pixels left of the text and is centered vertically: a text rect
                // from 20 to 38 gives y = 20 + (18 - 16) / 2 = 21.
                DrawIconEx(cd->nmcd.hdc, r.left - 16 - 2, r.top + (r.bottom - r.top - 16) / 2, icon, 16, 16, 0, nullptr,
                           DI_NORMAL);
                DestroyIcon(icon);
            }
            return CDRF_DODEFAULT;
        }
    }
    return CDRF_DODEFAULT;
}

// The shared sidebar handler takes messages first. On WM_NCDESTROY the properties are removed and
// the original procedure is restored before the message is forwarded to it.
LRESULT TreeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* win = (WindowInfo*)GetPropW(hwnd, kWinProp);
    auto old = (WNDPROC)GetPropW(hwnd, kOldProcProp);
    LRESULT result = 0;
    if (HandleSidebarTreeMessage(win, hwnd, msg, wParam, lParam, true, &result)) {
        return result;
    }
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kWinProp);
        RemovePropW(hwnd, kOldProcProp);
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
    }
    return old ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- banner

struct BannerState {
    WindowInfo* win = nullptr;
    WNDPROC oldProc = nullptr;
    // The close button, a child of the banner.
    HWND closeWnd = nullptr;
    // The summed status of the top-level nodes; it is read only while hasStatus is true, which
    // needs a loaded tree.
    int status = 0;
    bool hasStatus = false;
    // The cached icon and the resource id it came from; it is reloaded only when the status line's
    // icon id changes and destroyed on WM_NCDESTROY.
    HICON icon = nullptr;
    int iconId = 0;
};

BannerState* BannerOf(HWND banner) {
    return banner ? (BannerState*)GetPropW(banner, kWinProp) : nullptr;
}

// Fills the background, then draws the icon centered with margin m = (h - cy) / 2 and the text
// after it. With h 40 and a 32-pixel icon, m is 4, the icon goes at (6, 4) and the text starts at
// 32 + 4 + 7 = 43. The text rect stops h pixels short of the right edge, leaving room for the
// close button.
void PaintBanner(HWND hwnd, BannerState* st) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH bg = CreateSolidBrush(kSignatureBannerColor);
    FillRect(hdc, &rc, bg);
    DeleteObject(bg);
    int h = rc.bottom - rc.top;
    int textX = 7;
    StatusLine line = BannerStatusLine(st->status);
    if (st->hasStatus && line.icon) {
        if (st->iconId != line.icon) {
            if (st->icon) {
                DestroyIcon(st->icon);
            }
            st->icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(line.icon), IMAGE_ICON, 0, 0,
                                         LR_DEFAULTSIZE);
            st->iconId = line.icon;
        }
        SIZE sz{32, 32};
        if (st->icon) {
            GetIconSize(&sz, st->icon);
            int m = (h - sz.cy) / 2;
            DrawIconEx(hdc, m + 2, m, st->icon, sz.cx, sz.cy, 0, nullptr, DI_NORMAL);
            textX = sz.cx + m + 7;
        }
    }
    if (st->hasStatus && line.text) {
        HGDIOBJ oldFont = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, RGB(0, 0, 0));
        RECT tr{textX, 0, rc.right - h, h};
        DrawTextW(hdc, translations::Translate(line.text), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(hdc, oldFont);
    }
    HPEN pen = CreatePen(PS_SOLID, 1, kSignatureBannerLineColor);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    MoveToEx(hdc, rc.left, rc.bottom - 1, nullptr);
    LineTo(hdc, rc.right, rc.bottom - 1);
    SelectObject(hdc, oldPen);
    DeleteObject(pen);
    EndPaint(hwnd, &ps);
}

// WM_ERASEBKGND returns TRUE because PaintBanner fills the whole client area itself.
LRESULT BannerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    BannerState* st = BannerOf(hwnd);
    WNDPROC old = st ? st->oldProc : nullptr;
    switch (msg) {
        case WM_PAINT:
            if (st) {
                PaintBanner(hwnd, st);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_SIZE:
            if (st && st->closeWnd) {
                int w = LOWORD(lParam), h = HIWORD(lParam);
                // Keeps the 16x16 close button centered in an h-wide square at the right end:
                // width 600 and h 40 give x = 600 - 28 = 572 and y = 12.
                MoveWindow(st->closeWnd, w - (h + 16) / 2, (h - 16) / 2, 16, 16, TRUE);
            }
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case WM_DRAWITEM: {
            auto* dis = (DRAWITEMSTRUCT*)lParam;
            if (dis && dis->CtlID == IDC_SIGNATURE_BANNER_CLOSE) {
                PaintCloseButton(dis->hwndItem, dis->hDC, dis->rcItem);
                return TRUE;
            }
            break;
        }
        case WM_COMMAND:
            // STN_CLICKED comes because the button has SS_NOTIFY; the click only hides the banner.
            if (st && LOWORD(wParam) == IDC_SIGNATURE_BANNER_CLOSE && HIWORD(wParam) == STN_CLICKED) {
                ShowSignatureBanner(st->win, false);
                return 0;
            }
            break;
        case WM_NCDESTROY:
            // The original procedure was read before the state is deleted and is still used below
            // to forward the message.
            if (st) {
                if (st->icon) {
                    DestroyIcon(st->icon);
                }
                RemovePropW(hwnd, kWinProp);
                SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
                delete st;
            }
            break;
    }
    return old ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The close button follows the pointer: "1" while hovered (the painter
// draws it hot), "" otherwise.
LRESULT CloseButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto old = (WNDPROC)GetPropW(hwnd, kOldProcProp);
    switch (msg) {
        case WM_MOUSEMOVE: {
            wchar_t t[4] = {0};
            GetWindowTextW(hwnd, t, 4);
            // Sets the text and asks for a leave notice only on entering, so moves inside the
            // button cause no repaint and WM_MOUSELEAVE comes once per hover.
            if (wcscmp(t, L"1") != 0) {
                SetWindowTextW(hwnd, L"1");
                InvalidateRect(hwnd, nullptr, FALSE);
                TRACKMOUSEEVENT tme{};
                tme.cbSize = sizeof(tme);
                tme.dwFlags = TME_LEAVE;
                tme.hwndTrack = hwnd;
                TrackMouseEvent(&tme);
            }
            break;
        }
        case WM_MOUSELEAVE:
            SetWindowTextW(hwnd, L"");
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case WM_NCDESTROY:
            RemovePropW(hwnd, kOldProcProp);
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)old);
            break;
    }
    return old ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The frame hooks that were in place before InstallSignatureUI; each of ours calls its predecessor
// first.
void (*gPrevDocumentChanged)(WindowInfo* win) = nullptr;
void (*gPrevCreateBanner)(WindowInfo* win) = nullptr;
void (*gPrevDestroy)(WindowInfo* win) = nullptr;

// Runs the previous hook first, then deletes the window's kept tree and marks it unloaded.
void OnDestroy(WindowInfo* win) {
    if (gPrevDestroy) {
        gPrevDestroy(win);
    }
    ReleaseRoot(win);
    win->signatureTreeLoaded = false;
}

// A new language: the engine's texts are made again in it.
void OnRefreshWindowUI(WindowInfo* win) {
    if (win->signatureTreeLoaded) {
        ClearTosTree(win);
        // Reloads only when the banner or a visible tree view shows it; otherwise the tree stays
        // unloaded until it is asked for.
        if (win->bannerVisible || (win->signatureTreeWnd && IsWindowVisible(win->signatureTreeWnd))) {
            LoadTosTree(win);
        }
    }
    if (win->bannerVisible) {
        ShowSignatureBanner(win, true);
    }
}

void OnDocumentChanged(WindowInfo* win) {
    if (gPrevDocumentChanged) {
        gPrevDocumentChanged(win);
    }
    // A new or reloaded document: the old tree's items point into the old
    // engine's tree, which goes with them.
    DropTreeItems(win);
    // The flag is cleared after the items and tree are gone, so the banner refresh below loads the
    // new engine's tree.
    win->signatureTreeLoaded = false;
    RefreshSignatureBanner(win);
}

void OnCreateBanner(WindowInfo* win) {
    if (gPrevCreateBanner) {
        gPrevCreateBanner(win);
    }
    CreateSignatureBanner(win);
}

// Rebuilds the list from the live view; when the view is missing or the tree unloaded, the list is
// left empty.
void ExpansionOf(WindowInfo* win) {
    win->signatureTreeExpanded.Reset();
    if (win->signatureTreeWnd && win->signatureTreeLoaded) {
        CollectTosExpansionState(win, TreeNextItem(win->signatureTreeWnd, nullptr, TVGN_ROOT));
    }
}

}  // namespace

// Makes the view at most once per window, under the sidebar tabs when they exist, else under the
// frame.
void CreateTosTree(WindowInfo* win) {
    if (!win || win->signatureTreeWnd) {
        return;
    }
    HWND parent = win->sidebarTabsWnd ? win->sidebarTabsWnd : win->frameWnd;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_NOHSCROLL | TVS_INFOTIP | TVS_TRACKSELECT |
                  TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP;
    HWND tree = CreateWindowExW(WS_EX_STATICEDGE, L"SysTreeView32", L"TOS", style, 0, 0, 0, 0, parent,
                                (HMENU)(INT_PTR)IDC_TOS_TREE, GetModuleHandleW(nullptr), nullptr);
    if (!tree) {
        return;
    }
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 4, 0);
    // Icons are added in this order, so their indexes in the image list are 0 to 3 in turn.
    for (int id : {IDI_SIG_VALID_SMALL, IDI_SIG_UNSIGNED, IDI_SIG_ISSUE_SMALL, IDI_SIG_INVALID_SMALL}) {
        HICON icon = LoadIcon16(id);
        ImageList_AddIcon(images, icon);
        DestroyIcon(icon);
    }
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, (LPARAM)images);
    SetPropW(tree, kWinProp, (HANDLE)win);
    SetPropW(tree, kOldProcProp, (HANDLE)GetWindowLongPtrW(tree, GWLP_WNDPROC));
    SetWindowLongPtrW(tree, GWLP_WNDPROC, (LONG_PTR)TreeProc);
    win->signatureTreeWnd = tree;
    // The banner may already have loaded the tree; it is inserted now that the view exists.
    if (win->signatureTreeLoaded) {
        FillTree(win);
    }
}

void LoadTosTree(WindowInfo* win) {
    if (!win) {
        return;
    }
    // The engine's tree is read once per load; the flag is set first and ClearTosTree or a
    // document change clears it.
    if (!win->signatureTreeLoaded) {
        win->signatureTreeLoaded = true;
        // Deletes any tree kept from before; the callers that clear the flag have already emptied
        // the view.
        ReleaseRoot(win);
        BaseEngine* engine = win->dm ? win->dm->GetEngine() : nullptr;
        // Each signature's check looks at the newer ones: one session
        // verifies each signature of the walk once.
        SignatureVerifySession session;
        DocTosItem* root = engine ? engine->GetSignatureTree() : nullptr;
        win->signatureTreeRoot = root;
        if (root) {
            // gLoadedRoots owns the root from here on; only ReleaseRoot deletes it.
            gLoadedRoots[win] = root;
        }
    }
    // Called even when already loaded, so a view created later still gets filled.
    FillTree(win);
}

void ClearTosTree(WindowInfo* win) {
    // Does nothing unless a tree is loaded.
    if (!win || !win->signatureTreeLoaded) {
        return;
    }
    DropTreeItems(win);
    win->signatureTreeLoaded = false;
}

void CollectTosExpansionState(WindowInfo* win, HTREEITEM first) {
    HWND tree = win ? win->signatureTreeWnd : nullptr;
    // Walks the siblings from first; items without children or a node are skipped, while every
    // item with both is recursed into whether or not it was recorded.
    for (HTREEITEM item = first; tree && item; item = TreeNextItem(tree, item, TVGN_NEXT)) {
        DocTosItem* node = NodeOf(tree, item);
        HTREEITEM child = TreeNextItem(tree, item, TVGN_CHILD);
        if (!node || !child) {
            continue;
        }
        if (IsTreeItemExpanded(tree, item) != node->open) {
            win->signatureTreeExpanded.Append(node->id);
        }
        CollectTosExpansionState(win, child);
    }
}

void GoToTosItem(HTREEITEM item, HWND tree, WindowInfo* win, bool always) {
    if (!tree || !win) {
        return;
    }
    // A null item means the caret, which is the selection.
    if (!item) {
        item = TreeNextItem(tree, nullptr, TVGN_CARET);
    }
    DocTosItem* node = NodeOf(tree, item);
    if (!node || !win->IsDocLoaded()) {
        return;
    }
    // A signature node opens its properties dialog at once; other nodes jump through a posted
    // task.
    if (node->signatureInfo) {
        Dialog_SignatureProperties(node->signatureInfo, tree);
        return;
    }
    // A mouse selection (always false) ignores nodes that have neither a destination nor a page.
    if (!always && !node->GetDestination() && node->pageNo == 0) {
        return;
    }
    auto* task = new GoToTosLinkTask(node, win, win->dm);
    // The task is deleted here only when posting fails.
    if (!PostUITask(task)) {
        delete task;
    }
}

LRESULT OnTosTreeNotify(NMHDR* hdr, WindowInfo* win) {
    if (!hdr || !win) {
        // -1 is returned for null input and for every code not handled below.
        return -1;
    }
    HWND tree = hdr->hwndFrom;
    switch (hdr->code) {
        case TVN_SELCHANGEDW: {
            auto* nm = (NMTREEVIEWW*)hdr;
            // Mouse selections jump only to nodes with a target and keyboard ones always; changes
            // made in code do nothing.
            if (nm->action == TVC_BYMOUSE) {
                GoToTosItem(nm->itemNew.hItem, tree, win, false);
            } else if (nm->action == TVC_BYKEYBOARD) {
                GoToTosItem(nm->itemNew.hItem, tree, win, true);
            }
            return 0;
        }
        case TVN_GETINFOTIPW: {
            auto* tip = (NMTVGETINFOTIPW*)hdr;
            DocTosItem* node = (DocTosItem*)tip->lParam;
            BuildTreeItemInfoTip(tip, node ? node->GetDestination() : nullptr);
            return 0;
        }
        case TVN_KEYDOWN: {
            auto* kd = (NMTVKEYDOWN*)hdr;
            // Tab moves focus out of the tree, and 1 is returned so the key goes no further.
            if (kd->wVKey == VK_TAB) {
                AdvanceFocus(win);
                return 1;
            }
            return -1;
        }
        case NM_CUSTOMDRAW:
            return CustomDraw((NMTVCUSTOMDRAW*)hdr, tree);
        case NM_RCLICK: {
            // Hit-tests the cursor's current position; the menu is given screen coordinates and
            // appears only over an item with a status icon.
            POINT pt{};
            GetCursorPos(&pt);
            TVHITTESTINFO hit{};
            hit.pt = pt;
            ScreenToClient(tree, &hit.pt);
            HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_HITTEST, 0, (LPARAM)&hit);
            DocTosItem* node = item && (hit.flags & TVHT_ONITEM) ? NodeOf(tree, item) : nullptr;
            if (node && node->hasStatusIcon && win->IsDocLoaded()) {
                ShowSignatureTreeContextMenu(node->signature, win, tree, pt.x, pt.y);
            }
            return 0;
        }
        case NM_RETURN:
            GoToTosItem(nullptr, tree, win, true);
            return 0;
        case NM_CLICK: {
            TVHITTESTINFO hit{};
            GetCursorPos(&hit.pt);
            ScreenToClient(tree, &hit.pt);
            HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_HITTEST, 0, (LPARAM)&hit);
            // A click on the already selected item acts again, since no selection change will
            // report it; clicks on other items act through TVN_SELCHANGEDW.
            if (item && item == TreeNextItem(tree, nullptr, TVGN_CARET)) {
                GoToTosItem(item, tree, win, true);
            }
            return 0;
        }
    }
    return -1;
}

// Creates the banner hidden (no WS_VISIBLE) with a fixed height, for ShowSignatureBanner to show.
// The close button is owner-drawn, so its WM_DRAWITEM and clicks reach BannerProc.
void CreateSignatureBanner(WindowInfo* win) {
    if (!win || !win->frameWnd || win->bannerWnd) {
        return;
    }
    HWND banner =
        CreateWindowExW(0, L"Static", L"", WS_CHILD | SS_NOTIFY, 0, 0, 0, kSignatureBannerHeight, win->frameWnd,
                        (HMENU)(INT_PTR)IDC_SIGNATURE_BANNER, GetModuleHandleW(nullptr), nullptr);
    if (!banner) {
        return;
    }
    auto* st = new BannerState();
    st->win = win;
    st->oldProc = (WNDPROC)GetWindowLongPtrW(banner, GWLP_WNDPROC);
    SetPropW(banner, kWinProp, (HANDLE)st);
    SetWindowLongPtrW(banner, GWLP_WNDPROC, (LONG_PTR)BannerProc);
    st->closeWnd =
        CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW | SS_NOTIFY, 0, 0, 16, 16, banner,
                        (HMENU)(INT_PTR)IDC_SIGNATURE_BANNER_CLOSE, GetModuleHandleW(nullptr), nullptr);
    if (st->closeWnd) {
        SetPropW(st->closeWnd, kOldProcProp, (HANDLE)GetWindowLongPtrW(st->closeWnd, GWLP_WNDPROC));
        SetWindowLongPtrW(st->closeWnd, GWLP_WNDPROC, (LONG_PTR)CloseButtonProc);
    }
    win->bannerWnd = banner;
}

// Loads the tree when the engine has one, its structure is ready and no black or white
// presentation screen is up. It then sums the top-level statuses and shows the banner only if a
// tree exists and show is true. The frame is laid out again each time.
void ShowSignatureBanner(WindowInfo* win, bool show) {
    if (!win || !win->bannerWnd) {
        return;
    }
    BannerState* st = BannerOf(win->bannerWnd);
    BaseEngine* engine = win->dm ? win->dm->GetEngine() : nullptr;
    bool hasTree = false;
    // A long document's signature fields are read once its first page is on
    // screen; the banner is decided again then.
    if (engine && !engine->StructurePending() && engine->HasSignatureTree() &&
        win->presentationState != PM_BLACK_SCREEN && win->presentationState != PM_WHITE_SCREEN) {
        LoadTosTree(win);
        StatusSummary overall;
        // The root is kept while loaded; walk the top level.
        DocTosItem* first = win->signatureTreeRoot;
        // When no root is kept, the view's first item's node is used instead.
        if (!first && win->signatureTreeWnd) {
            first = NodeOf(win->signatureTreeWnd, TreeNextItem(win->signatureTreeWnd, nullptr, TVGN_ROOT));
        }
        for (DocTosItem* node = first; node; node = node->next) {
            overall.Add(node->status);
        }
        hasTree = first != nullptr;
        if (st) {
            st->hasStatus = hasTree;
            st->status = overall.Value();
        }
    }
    bool visible = hasTree && show;
    if (st && hasTree) {
        StatusLine line = BannerStatusLine(st->status);
        SetWindowTextW(win->bannerWnd, line.text ? translations::Translate(line.text) : L"");
    }
    HWND focus = GetFocus();
    bool hadFocus = focus && (focus == win->bannerWnd || IsChild(win->bannerWnd, focus));
    win->bannerVisible = visible;
    ShowWindow(win->bannerWnd, visible ? SW_SHOW : SW_HIDE);
    // A hidden banner must not keep the focus, so the canvas takes it.
    if (!visible && hadFocus && win->canvasWnd) {
        SetFocus(win->canvasWnd);
    }
    RECT rc;
    GetClientRect(win->frameWnd, &rc);
    LayoutFrameChildren(win, rc.right - rc.left, rc.bottom - rc.top);
    InvalidateRect(win->bannerWnd, nullptr, TRUE);
}

// Hides the banner when no document is loaded; otherwise it is shown only when the engine's
// signature tree is ready.
void RefreshSignatureBanner(WindowInfo* win) {
    if (!win) {
        return;
    }
    if (!win->IsDocLoaded()) {
        if (win->bannerWnd && win->bannerVisible) {
            win->bannerVisible = false;
            ShowWindow(win->bannerWnd, SW_HIDE);
        }
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    ShowSignatureBanner(win, engine && !engine->StructurePending() && engine->HasSignatureTree());
    if (win->extendWnd) {
        // The banner moves the canvas: the mirror shows it as it is now.
        InvalidateRect(win->canvasWnd, nullptr, FALSE);
        UpdateWindow(win->canvasWnd);
        DuplicateToExtendWindow(win->extendWnd, win->canvasWnd, win->dm->GetViewPort());
    }
}

// Sets the tab's callbacks on every call. Each frame hook is chained only if it isn't already
// ours, so a repeated call never makes a hook its own predecessor.
void InstallSignatureUI() {
    InstallSignatureDialogs();
    gSignaturesTab.createTree = CreateTosTree;
    gSignaturesTab.loadTree = LoadTosTree;
    gSignaturesTab.clearTree = ClearTosTree;
    gSignaturesTab.onNotify = OnTosTreeNotify;
    gSignaturesTab.collectExpansion = ExpansionOf;
    if (gFrameExtras.createBanner != OnCreateBanner) {
        gPrevCreateBanner = gFrameExtras.createBanner;
        gFrameExtras.createBanner = OnCreateBanner;
    }
    if (gFrameExtras.destroy != OnDestroy) {
        gPrevDestroy = gFrameExtras.destroy;
        gFrameExtras.destroy = OnDestroy;
    }
    AddRefreshWindowUIHook(OnRefreshWindowUI);
    if (gFrameExtras.documentChanged != OnDocumentChanged) {
        gPrevDocumentChanged = gFrameExtras.documentChanged;
        gFrameExtras.documentChanged = OnDocumentChanged;
    }
}
