/*
 * Keeps favorites (page bookmarks) in the per-file history entries of the global settings, and
 * fills the favorites tree of each document window from them. Adding goes through FindEntry, which
 * caches the index it found last; a history entry is created when the file has none, and each
 * file's favorites stay sorted by page. Removing can drop the history entry as well. The commands
 * run in a fixed order: save every tree's expansion state, change the data, rebuild every tree,
 * then save the settings. The rebuild reads the saved expansion, so the save must come first.
 * Jumps to a page are posted as UI tasks, so they run after the window has come to the front or
 * finished opening.
 */
#include "features/FavoritesUI.h"

#include "base/FileUtil.h"
#include "base/SettingsUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "engines/BaseEngine.h"
#include "engines/EngineElements.h"
#include "features/TocTreeUI.h"
#include "shell/AppGlobals.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/DocumentOpening.h"
#include "shell/FileHistory.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"
#include "shell/SettingsStructs.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "win/commctrl.h"
#include "win/message.h"
#include "win/window.h"

#include <algorithm>
#include <cwchar>
#include <vector>

// Null until the dialogs set it. While it is null, AddCurrentPageToFavorites returns at once.
bool (*gAddFavoriteDialogHook)(const wchar_t* pageLabel, wchar_t** name, HWND parent) = nullptr;

namespace {

// The history entries. Null before the settings exist, which every caller treats as "no files".
GrowArray<void*>* History() {
    return gGlobalPrefs ? gGlobalPrefs->fileStates : nullptr;
}

// The index of the entry found last, tried first the next time.
int gLastFoundIndex = -1;

// The cached index is checked against the current length and the entry's path before use, because
// entries can be appended or removed in between. On a miss RecentFiles::Find searches and
// refreshes the cache. A null path or missing settings gives null.
FileState* FindEntry(const wchar_t* path) {
    GrowArray<void*>* states = History();
    if (!states || !path) {
        return nullptr;
    }
    if (gLastFoundIndex >= 0 && (size_t)gLastFoundIndex < states->Len()) {
        auto* ds = (FileState*)states->At((size_t)gLastFoundIndex);
        if (ds->filePath && text::EqualW(ds->filePath, path)) {
            return ds;
        }
    }
    int index = -1;
    FileState* ds = RecentFiles::Find(path, &index);
    if (ds) {
        gLastFoundIndex = index;
    }
    return ds;
}

// Frees the strings that the favorite's field description covers, then the struct itself; null is
// ignored.
void FreeFavorite(Favorite* fav) {
    if (fav) {
        FreeStructFields(&gFavoriteInfo, fav);
        free(fav);
    }
}

// The caller frees the result; for example, 7 gives "7".
wchar_t* PageText(int pageNo) {
    return text::FormatW(L"%d", pageNo);
}

// True when there is no label or the label only repeats the number, such as label "7" on page 7.
// AddFavorite then stores no label, so a label is kept only when it differs from the number. A
// failed format counts as different.
bool LabelIsPageNumber(const wchar_t* label, int pageNo) {
    if (!label) {
        return true;
    }
    wchar_t* number = PageText(pageNo);
    bool same = number && text::EqualW(number, label);
    free(number);
    return same;
}

// stable_sort keeps favorites that share a page in the order they were added.
void SortByPage(GrowArray<void*>* favs) {
    std::stable_sort(favs->begin(), favs->end(),
                     [](void* a, void* b) { return ((Favorite*)a)->pageNo < ((Favorite*)b)->pageNo; });
}

// Brings the window to the front and jumps to a page, later, on the UI thread. The window may have
// closed by then, hence the validity check. pageNo -1 only activates the window.
class GoToFavoriteTask : public UITask {
  public:
    GoToFavoriteTask(WindowInfo* win, int pageNo) : win(win), pageNo(pageNo) { name = "GoToFavoriteTask"; }
    void Perform() override {
        if (!WindowInfoStillValid(win)) {
            return;
        }
        SetForegroundWindow(win->frameWnd);
        if (win->dm && pageNo != -1 && win->dm->ValidPageNo(pageNo)) {
            win->dm->JumpToPage(pageNo, 0, true);
        }
        SetFocus(win->frameWnd);
    }

  private:
    WindowInfo* win;
    int pageNo;
};

// A successful post passes the task on. A failed post never queued it, so it is freed here.
void PostGoToFavorite(WindowInfo* win, int pageNo) {
    auto* task = new GoToFavoriteTask(win, pageNo);
    if (!PostUITask(task)) {
        delete task;
    }
}

// Decides whether the favorites sidebar still has anything to show.
bool AnyFavorites() {
    GrowArray<void*>* states = History();
    for (size_t i = 0; states && i < states->Len(); i++) {
        auto* ds = (FileState*)states->At(i);
        if (ds->favorites && ds->favorites->Len() > 0) {
            return true;
        }
    }
    return false;
}

// Returns the new item's handle, or null on failure. lParam carries the Favorite pointer for
// leaves and 0 for file groups; SaveFavoritesTreeExpansion reads it back.
HTREEITEM InsertItem(HWND tree, HTREEITEM parent, const wchar_t* text, LPARAM data, bool expanded) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
    ins.item.pszText = (LPWSTR)text;
    ins.item.lParam = data;
    ins.item.stateMask = TVIS_EXPANDED;
    ins.item.state = expanded ? TVIS_EXPANDED : 0;
    return (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
}

}  // namespace

// A label match wins over the page number, so a lookup with a label can return a favorite stored
// under another number. Only when no favorite has the label is the first one with the page number
// taken. A null entry or a missing list gives null.
Favorite* FindFavorite(FileState* ds, int pageNo, const wchar_t* pageLabel) {
    if (!ds || !ds->favorites) {
        return nullptr;
    }
    if (pageLabel) {
        for (void* p : *ds->favorites) {
            auto* fav = (Favorite*)p;
            if (fav->pageLabel && text::EqualW(fav->pageLabel, pageLabel)) {
                return fav;
            }
        }
    }
    for (void* p : *ds->favorites) {
        auto* fav = (Favorite*)p;
        if (fav->pageNo == pageNo) {
            return fav;
        }
    }
    return nullptr;
}

bool AddFavorite(const wchar_t* filePath, int pageNo, const wchar_t* name, const wchar_t* pageLabel) {
    GrowArray<void*>* states = History();
    // Pages count from 1: 0 or a negative page is refused, as are a null path and missing
    // settings.
    if (!states || !filePath || pageNo <= 0) {
        return false;
    }
    if (LabelIsPageNumber(pageLabel, pageNo)) {
        pageLabel = nullptr;
    }
    FileState* ds = FindEntry(filePath);
    if (!ds) {
        ds = NewFileState(filePath);
        if (!ds) {
            return false;
        }
        // The new entry goes last, so the cache is set to its index and the lookups that follow
        // hit it.
        states->Append(ds);
        gLastFoundIndex = (int)states->Len() - 1;
    }
    if (!ds->favorites) {
        ds->favorites = new GrowArray<void*>();
    }
    // An existing favorite only gets the new name, and a null name clears it. The name is copied
    // before the old one is freed in case name is that same string. The order stays valid because
    // the page does not change.
    if (Favorite* fav = FindFavorite(ds, pageNo, pageLabel)) {
        wchar_t* copy = name ? text::DupW(name) : nullptr;
        free(fav->name);
        fav->name = copy;
        return true;
    }
    Favorite* fav = CreateFavoriteRecord(name, pageNo, pageLabel);
    if (!fav) {
        return false;
    }
    ds->favorites->Append(fav);
    // Re-sorted after each append, keeping the by-page order in which the tree lists them.
    SortByPage(ds->favorites);
    return true;
}

// Looks up by page number only, so a labelled favorite is found by its number here.
void RemoveFavorite(const wchar_t* filePath, int pageNo) {
    FileState* ds = FindEntry(filePath);
    Favorite* fav = FindFavorite(ds, pageNo, nullptr);
    if (!ds || !fav) {
        return;
    }
    ds->favorites->Remove(fav);
    FreeFavorite(fav);
    // With opened files not remembered, an entry exists only for its favorites, so it goes with
    // the last one. The cached index is reset because it could now name another entry or none.
    if (gGlobalPrefs && !gGlobalPrefs->rememberOpenedFiles && ds->favorites->Len() == 0) {
        GrowArray<void*>* states = History();
        states->Remove(ds);
        gLastFoundIndex = -1;
        FreeFileState(ds);
    }
}

// A linear scan over all entries; a null favorite gives null.
FileState* FindFileStateOfFavorite(Favorite* fav) {
    GrowArray<void*>* states = History();
    for (size_t i = 0; fav && states && i < states->Len(); i++) {
        auto* ds = (FileState*)states->At(i);
        if (ds->favorites && ds->favorites->Find(fav) >= 0) {
            return ds;
        }
    }
    return nullptr;
}

// Entries are scanned in history order and the first favorite with the id wins. entry, when given,
// receives that favorite's history entry.
Favorite* FindFavoriteByMenuId(int menuId, FileState** entry) {
    GrowArray<void*>* states = History();
    for (size_t i = 0; states && i < states->Len(); i++) {
        auto* ds = (FileState*)states->At(i);
        for (size_t k = 0; ds->favorites && k < ds->favorites->Len(); k++) {
            auto* fav = (Favorite*)ds->favorites->At(k);
            if (fav->menuId == menuId) {
                if (entry) {
                    *entry = ds;
                }
                return fav;
            }
        }
    }
    return nullptr;
}

// For example, name "Intro" on page 7 gives "Intro (page 7)", and no name gives "Page 7"; a label
// such as "iv" replaces the number. The page text is duplicated in both branches, so one free
// covers either.
wchar_t* FavoriteDisplayName(Favorite* fav) {
    wchar_t* page = fav->pageLabel ? text::DupW(fav->pageLabel) : PageText(fav->pageNo);
    wchar_t* res;
    if (fav->name) {
        wchar_t* pageInfo = text::FormatW(translations::Translate("(page %s)"), page);
        res = text::FormatW(L"%s%s%s", fav->name, L" ", pageInfo);
        free(pageInfo);
    } else {
        res = text::FormatW(translations::Translate("Page %s"), page);
    }
    free(page);
    return res;
}

wchar_t* FavoriteTreeTitle(Favorite* fav, FileState* ds) {
    wchar_t* display = FavoriteDisplayName(fav);
    // Without a file path the file part is empty, which gives " : Page 7".
    wchar_t* res = text::FormatW(L"%s : %s", ds && ds->filePath ? PathGetBaseName(ds->filePath) : L"", display);
    free(display);
    return res;
}

void OpenFavorite(Favorite* fav, WindowInfo* win, FileState* ds) {
    if (!fav || !ds || !ds->filePath) {
        return;
    }
    // A window already showing the file only needs the jump, which needs no disk access. win is
    // not used: the target is that window or a newly opened one.
    if (WindowInfo* shown = WindowInfoForFile(ds->filePath)) {
        PostGoToFavorite(shown, fav->pageNo);
        return;
    }
    if (!HasPermission(Perm_DiskAccess)) {
        return;
    }
    int pageNo = fav->pageNo;
    if (!ds->useDefaultState && gGlobalPrefs && gGlobalPrefs->rememberStatePerDocument) {
        // The document opens right there; no jump afterwards.
        ds->pageNo = fav->pageNo;
        ds->scrollPos = PointI{-1, -1};
        // -1 makes the posted task only bring the window forward, since the document opens at the
        // page.
        pageNo = -1;
    }
    // The entry may go while the file opens (a failed load); keep the path.
    wchar_t* path = text::DupW(ds->filePath);
    OpenDocumentParams params;
    params.fileName = path;
    params.targetWindow = nullptr;
    params.showWindow = true;
    (void)win;
    WindowInfo* opened = OpenDocument(params);
    free(path);
    // No jump when opening failed or the window has no document model.
    if (opened && opened->dm) {
        PostGoToFavorite(opened, pageNo);
    }
}

void AddCurrentPageToFavorites(WindowInfo* win) {
    if (!win || !win->dm || !win->filePath || !gAddFavoriteDialogHook) {
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    int pageNo = win->dm->CurrentPage();
    wchar_t* name = nullptr;
    // The outline item covering the current page gives the proposed name, which the dialog may
    // change.
    if (engine && engine->HasOutline()) {
        DocTocItem* root = win->outlineRoot;
        // The window's own outline is used when it has one. Otherwise the engine's outline is
        // fetched for this lookup and deleted below; root is never deleted here.
        DocTocItem* own = root ? nullptr : engine->GetOutline();
        DocTocItem* item = FindTocItemForPage(root ? root : own, pageNo);
        if (item && item->title) {
            name = text::DupW(item->title);
        }
        delete own;
    }
    wchar_t* label = engine ? engine->LabelOfPage(pageNo) : nullptr;
    wchar_t* page = PageText(pageNo);
    // The dialog shows the page label, or the number when there is none. It may replace name,
    // which is freed at the end either way.
    bool ok = gAddFavoriteDialogHook(label ? label : page, &name, win->frameWnd);
    if (ok) {
        // Expansion is saved before the data changes so that the rebuild can restore it.
        SaveFavoritesTreeExpansionAll();
        // The same rule as LabelIsPageNumber: a label equal to the number is not stored.
        const wchar_t* storedLabel = label && !text::EqualW(label, page) ? label : nullptr;
        AddFavorite(win->filePath, pageNo, name, storedLabel);
        FileState* ds = FindEntry(win->filePath);
        // Exactly two favorites means the file has just turned from one root item into a group, so
        // the group is shown expanded.
        if (ds && ds->favorites && ds->favorites->Len() == 2) {
            win->expandedFavoriteFiles.Append(text::DupW(ds->filePath));
        }
        RefreshFavoritesTrees();
        prefs::Save();
    }
    free(page);
    free(label);
    free(name);
}

void RemoveCurrentPageFromFavorites(WindowInfo* win) {
    if (!win || !win->dm || !win->filePath) {
        return;
    }
    // Same order as adding: save the expansion, change the data, rebuild, save the settings.
    SaveFavoritesTreeExpansionAll();
    RemoveFavorite(win->filePath, win->dm->CurrentPage());
    RefreshFavoritesTrees();
    prefs::Save();
}

void PopulateFavoritesTree(WindowInfo* win) {
    HWND tree = win ? win->favoritesTreeWnd : nullptr;
    GrowArray<void*>* states = History();
    if (!tree || !states || SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)) {
        return;
    }
    std::vector<FileState*> files;
    for (size_t i = 0; i < states->Len(); i++) {
        auto* ds = (FileState*)states->At(i);
        if (ds->filePath && ds->favorites && ds->favorites->Len() > 0) {
            files.push_back(ds);
        }
    }
    std::stable_sort(files.begin(), files.end(), [](FileState* a, FileState* b) {
        return text::CompareNaturalW(PathGetBaseName(a->filePath), PathGetBaseName(b->filePath)) < 0;
    });
    // Drawing is off during the inserts, and one full repaint follows them.
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    for (FileState* ds : files) {
        if (ds->favorites->Len() == 1) {
            auto* fav = (Favorite*)ds->favorites->At(0);
            wchar_t* title = FavoriteTreeTitle(fav, ds);
            InsertItem(tree, TVI_ROOT, title, (LPARAM)fav, false);
            free(title);
            continue;
        }
        bool expanded = false;
        // A group starts expanded only when its file's path is in the window's saved list.
        for (wchar_t* f : win->expandedFavoriteFiles) {
            expanded = expanded || text::EqualW(f, ds->filePath);
        }
        HTREEITEM group = InsertItem(tree, TVI_ROOT, PathGetBaseName(ds->filePath), 0, expanded);
        for (void* p : *ds->favorites) {
            wchar_t* display = FavoriteDisplayName((Favorite*)p);
            InsertItem(tree, group, display, (LPARAM)p, false);
            free(display);
        }
    }
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(tree, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// Only trees that have items are rebuilt; an empty tree is left as it is. When no file has
// favorites left, ShowFavorites goes off, and each window in favorites mode hides its sidebar
// through the hook.
void RefreshFavoritesTrees() {
    for (WindowInfo* win : gDocumentWindows) {
        HWND tree = win->favoritesTreeWnd;
        if (tree && SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)) {
            SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT);
            PopulateFavoritesTree(win);
        }
    }
    if (!gGlobalPrefs || AnyFavorites()) {
        return;
    }
    gGlobalPrefs->showFavorites = false;
    for (WindowInfo* win : gDocumentWindows) {
        // Without the hook, a window stays in favorites mode.
        if (win->sidebarMode == Sidebar_Favorites && gShowSidebarHook) {
            gShowSidebarHook(win, false);
            win->sidebarMode = Sidebar_Hidden;
        }
    }
}

void SaveFavoritesTreeExpansion(WindowInfo* win) {
    // The list is cleared first, so a window without a tree ends up with nothing expanded.
    win->expandedFavoriteFiles.FreeMembers();
    HWND tree = win->favoritesTreeWnd;
    if (!tree) {
        return;
    }
    auto item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    for (; item; item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
        // Only root items are visited. A single-favorite root item is never expanded and has no
        // child, so only groups count.
        if (!(SendMessageW(tree, TVM_GETITEMSTATE, (WPARAM)item, TVIS_EXPANDED) & TVIS_EXPANDED)) {
            continue;
        }
        auto child = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item);
        TVITEMW tvi{};
        tvi.mask = TVIF_PARAM | TVIF_HANDLE;
        tvi.hItem = child;
        if (!child || !SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&tvi)) {
            continue;
        }
        // A group itself carries no data, so its first child's favorite leads to the history entry
        // and its path.
        FileState* ds = FindFileStateOfFavorite((Favorite*)tvi.lParam);
        if (ds && ds->filePath) {
            win->expandedFavoriteFiles.Append(text::DupW(ds->filePath));
        }
    }
}

void SaveFavoritesTreeExpansionAll() {
    for (WindowInfo* win : gDocumentWindows) {
        SaveFavoritesTreeExpansion(win);
    }
}

bool HandleFavoritesCommand(WindowInfo* win, int cmd) {
    if (cmd == IDM_FAV_ADD) {
        AddCurrentPageToFavorites(win);
        return true;
    }
    if (cmd == IDM_FAV_DEL) {
        RemoveCurrentPageFromFavorites(win);
        return true;
    }
    // Ids in the favorites range map to favorites through FindFavoriteByMenuId. An id with no
    // favorite is still consumed.
    if (IDM_FAV_FIRST <= cmd && cmd <= IDM_FAV_LAST) {
        FileState* ds = nullptr;
        Favorite* fav = FindFavoriteByMenuId(cmd, &ds);
        if (fav) {
            OpenFavorite(fav, win, ds);
        }
        return true;
    }
    return false;
}
