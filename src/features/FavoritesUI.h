// Favorites: named pages of files, kept with each file's history entry in
// the settings file (name, page number and page label), sorted by page.
// Adding, renaming, removing and opening them, their display texts, and the
// favorites tree of a document window (which no window makes at present, so
// the tree operations find no tree). UI thread only.
#pragma once

#include "win/types.h"
#include "win/window.h"

struct WindowInfo;
struct Favorite;
struct FileState;

// Adds the favorite of the page, or renames it when the page (or, with a
// label, the label) already has one. A file without a history entry gets a
// new one with the defaults. False when nothing could be stored.
bool AddFavorite(const wchar_t* filePath, int pageNo, const wchar_t* name, const wchar_t* pageLabel);
// Removes the favorite of the page; an entry left without favorites goes
// too when opened files are not remembered.
void RemoveFavorite(const wchar_t* filePath, int pageNo);
// With a label the favorite of that label, else (or when none has it) the
// one of the page; null when none.
Favorite* FindFavorite(FileState* ds, int pageNo, const wchar_t* pageLabel);
// The history entry that holds the favorite.
FileState* FindFileStateOfFavorite(Favorite* fav);
// The favorite with that menu command id, and its entry.
Favorite* FindFavoriteByMenuId(int menuId, FileState** entry);
// "Intro (page 7)" or "Page 7" (the label in place of the number when
// there is one); the caller frees it.
wchar_t* FavoriteDisplayName(Favorite* fav);
// "<file name> : <display name>"; the caller frees it.
wchar_t* FavoriteTreeTitle(Favorite* fav, FileState* ds);
// Jumps to the favorite in the window showing its file, or opens the file.
void OpenFavorite(Favorite* fav, WindowInfo* win, FileState* ds);
// Command 560: asks for a name and adds the window's current page.
void AddCurrentPageToFavorites(WindowInfo* win);
// Command 561: removes the favorite of the window's current page.
void RemoveCurrentPageFromFavorites(WindowInfo* win);
void PopulateFavoritesTree(WindowInfo* win);
// Rebuilds every window's favorites tree; turns ShowFavorites off when no
// file has favorites any more.
void RefreshFavoritesTrees();
void SaveFavoritesTreeExpansion(WindowInfo* win);
void SaveFavoritesTreeExpansionAll();
// The favorites commands (560, 561 and the entries 600..800); true when
// the command was one of them.
bool HandleFavoritesCommand(WindowInfo* win, int cmd);

// The Add Favorite dialog (template 140), given by the viewer's dialogs:
// true on OK with *name replaced by the trimmed text (null when empty).
// Null: favorites cannot be added from the window.
extern bool (*gAddFavoriteDialogHook)(const wchar_t* pageLabel, wchar_t** name, HWND parent);
