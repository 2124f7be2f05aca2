// The sidebar of a document window: a dark tab control (control 1013) with
// two icon tabs, "Bookmarks" (the outline tree) and "Signatures" (the
// signatures panel), the open tab's name as a heading above its tree, and a
// 5-pixel splitter ("SidebarSplitter") between the sidebar and the canvas.
// It decides which tab a document opens with and keeps its width between
// 200 pixels and half the frame. UI thread only.
#pragma once

#include "base/Geometry.h"

#include "win/types.h"
#include "win/window.h"

struct WindowInfo;

// The tab control's and splitter's constants.
constexpr int kSidebarTabsId = 1013;
constexpr int kSidebarSplitterDx = 5;
constexpr int kSidebarMinDx = 200;
constexpr int kSidebarTabDx = 44;
constexpr int kSidebarTabDy = 41;
constexpr COLORREF kSidebarOuterColor = RGB(51, 51, 51);
constexpr COLORREF kSidebarFrameColor = RGB(38, 38, 38);
constexpr COLORREF kSidebarBorderColor = RGB(102, 102, 102);
constexpr COLORREF kSidebarHeadingColor = RGB(230, 230, 230);

// Plugs the sidebar into the frame (creation, document changes, layout,
// showing and hiding, retranslation) and takes the "Show Sidebar" commands
// (413 and 562) and the favorites commands through the later-command
// routing. Safe to call more than once.
void InstallSidebarUI();

// Registers "SidebarSplitter" (once).
void RegisterSidebarSplitterClass();
// The splitter, the tab control with its image list and tabs, and the two
// trees (the signatures tree through the signatures panel when it exists).
void CreateSidebarWindows(WindowInfo* win);
// 0 hides the sidebar; 1 shows the Bookmarks tab, 3 the Signatures tab.
void SetSidebarMode(WindowInfo* win, int mode);
// After a document change: the tab the document opens with, by the
// sidebar preference and what the document has.
void RefreshSidebarMode(WindowInfo* win);
// The "Show Sidebar" command.
void ToggleSidebar(WindowInfo* win);
// After a language change: the tabs' texts, keeping the selected tab.
void RetranslateSidebarTabs(WindowInfo* win);

// The splitter window of a window's sidebar (null before it exists).
HWND SidebarSplitterOf(WindowInfo* win);
// Where the sidebar goes: the frame's client area below the toolbar and the
// signature banner (all of it in full screen and presentation).
void SidebarArea(WindowInfo* win, int* y, int* dy);
// The width the sidebar takes when shown in a client area clientDx wide:
// its current width (a quarter of the client width when 0), at least 200
// and at most half the client width once it has 200.
int ClampSidebarWidth(int current, int clientDx);
// Whether the splitter may move to client x, for a sidebar currently
// currentDx wide in a client area clientDx wide.
bool SplitterPositionAllowed(int x, int currentDx, int clientDx);
// Places the sidebar dx wide, the splitter beside it and the canvas over
// the rest of the area.
void PlaceSidebar(WindowInfo* win, int dx);
