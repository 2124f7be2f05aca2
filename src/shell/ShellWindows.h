// The frame and canvas windows of a document window: their procedures, the
// layout of the frame, full screen and presentation, the canvas' scroll
// bars, timers and painting, and command dispatch. Start-up and the document
// code call these; the frame, canvas and command units implement them.
//
// Ownership: after its first version this header belongs to the frame and
// canvas code; add to it there.
#pragma once

#include "win/message.h"
#include "win/types.h"
#include "base/Geometry.h"

#include "win/gdi.h"
#include "win/window.h"

struct WindowInfo;
class PageDestination;

// --- frame window (FrameWindow*) ---
LRESULT FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Places toolbar, sidebar and canvas in the frame's client area.
void LayoutFrameChildren(WindowInfo* win, int clientDx, int clientDy);
// The height the toolbar takes at the top of the frame, 0 when it is not
// shown. A toolbar set to show counts while its frame is still hidden: the
// first layout is then the one the window keeps once shown.
int ToolbarHeight(WindowInfo* win);
// Enters full screen, or presentation mode when presentation is set.
void StartFullScreenMode(WindowInfo* win, bool presentation);
void EndFullScreenMode(WindowInfo* win);
// Command 414: presentation on or off (switching over from full screen).
void TogglePresentation(WindowInfo* win);
// Clears the right-to-left layout bits of the window's children.
void ClearRtlLayout(WindowInfo* win);
// Relayouts and repaints every document window after a settings change.
void RefreshAllWindowsUI();
// Refreshes the toolbar's state of the window (enabled buttons, page count).
void UpdateToolbarState(WindowInfo* win);
// The canvas has a static edge only in a plain, not maximised window.
void UpdateCanvasEdge(WindowInfo* win);
// Command 417: full screen on or off (switching over from presentation).
void ToggleFullScreen(WindowInfo* win);
// Command 415 (not in full screen or presentation).
void ToggleToolbar(WindowInfo* win);
// Keys of a document window: WM_KEYDOWN and WM_CHAR of the frame. The find
// box hands its navigation keys to FrameKeyDown as well.
bool FrameKeyDown(int vk, WindowInfo* win, LPARAM lParam, bool fromFindBox);
void FrameChar(WindowInfo* win, WCHAR ch);
// Tab and Shift+Tab: the next usable member of the focus ring.
void AdvanceFocus(WindowInfo* win);
// The menu bar's keyboard: a mnemonic opens its drop-down; the arrows,
// Enter and the Alt/F10 key (code kMenuBarAltKey) move over the bar.
void MenuBarMnemonic(WCHAR ch, WindowInfo* win);
void MenuBarKeyDown(int hotItem, int vk, WindowInfo* win);
constexpr int kMenuBarAltKey = 300;
// The lParam of a menu-bar command (390..395) that the keyboard gave: its
// pop-up opens with the first item highlighted.
constexpr LPARAM kMenuBarFromKeyboard = 1;
// The global settings commands.
void SwitchUiLanguage(const char* code);
void CmdChangeLanguage(HWND frame);
void CmdOptions(HWND frame);
void OpenSettingsFileInShell();
// Takes the page colours from the settings (or the system) into the render
// cache and rerenders every window when they changed.
void UpdateRenderColors();
void RerenderAllWindows();
// The mouse-wheel delta of one line: 0 no scrolling, -1 a page per notch.
extern int gWheelDeltaPerLine;
void UpdateWheelDeltaPerLine();
// Lays out the sidebar (outline or signature tree) in the frame's area
// below y and the canvas beside it; null until the sidebar exists, and
// then the canvas takes the whole area.
extern void (*gLayoutSidebarHook)(WindowInfo* win, int y, int dx, int dy);
// Brings the toolbar of a window in step with its document (null until
// the toolbar exists).
extern void (*gUpdateToolbarHook)(WindowInfo* win);
// Refreshes a window's texts (toolbar, menus, banner, sidebar tabs) after a
// language change. Every part of the window with texts of its own joins the
// list once; RefreshWindowUI runs them all in the order they joined, so no
// part can drop another by installing itself later.
void AddRefreshWindowUIHook(void (*hook)(WindowInfo* win));
void RefreshWindowUI(WindowInfo* win);
// Alt+wheel scrolled: the Alt release that follows opens no menu.
void NoteAltWheelScroll();
// The page-number notification ('i'): shown, and removed by Escape.
void ShowPageInfoNotification(WindowInfo* win, bool autoDismiss);
bool RemovePageInfoNotification(WindowInfo* win);
// Shows or hides the window's sidebar in its mode (null: no sidebar).
extern void (*gShowSidebarHook)(WindowInfo* win, bool show);
// The signature banner and the sidebar, made and kept up to date by their
// own code; each entry may be null (the window then does without).
struct FrameExtrasHooks {
    // Called once per window, after the toolbar and menu bar, in this order.
    void (*createBanner)(WindowInfo* win) = nullptr;
    void (*createSidebar)(WindowInfo* win) = nullptr;
    // After a document was loaded or reloaded into the window, and after it
    // was closed (win->ctrl is then null).
    void (*documentChanged)(WindowInfo* win) = nullptr;
    // The window is being destroyed.
    void (*destroy)(WindowInfo* win) = nullptr;
};
extern FrameExtrasHooks gFrameExtras;
// The signatures panel on the sidebar's Signatures tab, made by the
// signature UI and hosted by the sidebar; each entry may be null (the tab
// then stays empty).
struct SignaturesTabHooks {
    // Makes win->signatureTreeWnd (control 1153) a child of the sidebar.
    void (*createTree)(WindowInfo* win) = nullptr;
    // Fills the tree once per loaded document / empties it and releases
    // the engine's tree.
    void (*loadTree)(WindowInfo* win) = nullptr;
    void (*clearTree)(WindowInfo* win) = nullptr;
    // Every notification of control 1153; -1 when not handled.
    LRESULT (*onNotify)(NMHDR* hdr, WindowInfo* win) = nullptr;
    // Before the file's history entry is stored: the ids whose expansion
    // differs from their default, into win->signatureTreeExpanded.
    void (*collectExpansion)(WindowInfo* win) = nullptr;
};
extern SignaturesTabHooks gSignaturesTab;

// --- canvas window (Canvas*, CanvasPaint*) ---
LRESULT CanvasWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The canvas' WM_TIMER handler; timer 1 repaints now and stops itself.
void CanvasTimer(HWND hwnd, UINT_PTR timerId, WindowInfo* win);
// Sets the canvas' scroll bars for a virtual canvas of that size.
void SetCanvasScrollbars(WindowInfo* win, int canvasDx, int canvasDy);
// Painting (CanvasPaint.cpp).
void CanvasPaint(WindowInfo* win);
void PaintDocumentView(WindowInfo* win, HDC hdc, RECT paintRect);
void PaintPageBorder(RECT pageRect, HDC hdc);
// 0xA0A0A0 unless UseSysColors with colours other than the defaults.
COLORREF CanvasBackgroundColor();
// Scroll bars, wheel and gestures of the canvas.
void CanvasVScroll(WindowInfo* win, int code);
void CanvasHScroll(WindowInfo* win, int code);
LRESULT CanvasWheel(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CanvasHWheel(WPARAM wParam, WindowInfo* win, UINT msg, LPARAM lParam);
// WM_GESTURE: pinch zoom around the fingers, pan, rotate, two-finger tap.
LRESULT CanvasGesture(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam);
// The canvas' own drawing of its scroll bars and the mouse on them
// (CanvasScrollBars.cpp); the second takes the message when it returns true.
void PaintCanvasScrollBars(WindowInfo* win);
bool CanvasScrollBarMouse(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam);
// Scroll codes of half a page (sent by the keyboard handling).
constexpr int kScrollHalfPageUp = 1025;
constexpr int kScrollHalfPageDown = 1026;
// Mouse handling of the canvas (Canvas.cpp).
bool CanvasSetCursor(WindowInfo* win, HWND hwnd);
void CanvasMouseMove(WindowInfo* win, int x, int y);
void CanvasLButtonDown(WindowInfo* win, int x, int y, WPARAM keys);
void CanvasLButtonUp(WindowInfo* win, int x, int y, WPARAM keys);
void CanvasLButtonDblClk(WindowInfo* win, int x, int y, WPARAM keys);
void CanvasRButtonDown(WindowInfo* win, int x, int y);
void CanvasRButtonUp(WindowInfo* win, int x, int y, WPARAM keys);
void CanvasMButtonDown(WindowInfo* win, int x, int y);
// The text of a signature's tooltip by its status; null for none.
const wchar_t* SignatureStatusText(bool verified, int status);
// Leaves signing mode through the signing workflow's "Sign File" button
// (or, without it, only the mode).
void ResetSignFileButton(WindowInfo* win);
// Canvas timers besides REPAINT_TIMER_ID.
constexpr UINT_PTR AUTO_SCROLL_TIMER_ID = 2;
constexpr UINT_PTR HIDE_CURSOR_TIMER_ID = 3;
constexpr UINT_PTR FORWARD_SEARCH_TIMER_ID = 4;
// Reads the page sizes a long document left for after its first paint.
constexpr UINT_PTR PAGE_BOXES_TIMER_ID = 5;
// Starts that timer when the window's model still lacks page sizes.
void StartReadingPageBoxes(WindowInfo* win);
// What the selection, start page, forward search and stress test add to
// the canvas once they exist; each entry may be null (then the canvas does
// without: a press pans instead of selecting, the start page shows the
// plain background).
struct CanvasFeatureHooks {
    bool (*isOverText)(WindowInfo* win, int x, int y) = nullptr;
    // Starts a selection at the point (rectangle: a signing area or Ctrl);
    // may switch mouseMode from 4 to 6 for a text selection.
    void (*startSelection)(WindowInfo* win, int x, int y, bool rectangle) = nullptr;
    // The selection follows the pointer (and scrolls near the edges).
    void (*updateSelection)(WindowInfo* win, int x, int y) = nullptr;
    // Whether a canvas point lies in the margin where a selection scrolls.
    bool (*isNearCanvasEdge)(WindowInfo* win, int x, int y) = nullptr;
    // Ends the selection; the number of rectangles it holds.
    int (*endSelection)(WindowInfo* win, int x, int y, bool aborted) = nullptr;
    void (*deleteSelection)(WindowInfo* win) = nullptr;
    // Selects the word at the point (double click).
    void (*selectWordAt)(WindowInfo* win, int x, int y) = nullptr;
    // Makes the selection from a screen rectangle (a link or image).
    void (*selectScreenRect)(WindowInfo* win, IntRect rect) = nullptr;
    // Inverse search from the point; true when it found the source.
    bool (*inverseSearch)(WindowInfo* win, int x, int y) = nullptr;
    // Overlays painted over the pages.
    void (*paintSelection)(WindowInfo* win, HDC hdc) = nullptr;
    void (*paintForwardSearchMarks)(WindowInfo* win, HDC hdc) = nullptr;
    // The start page and the about page of a window without a document.
    void (*paintStartPage)(WindowInfo* win, HDC hdc) = nullptr;
    void (*paintAboutPage)(WindowInfo* win, HDC hdc) = nullptr;
    // Canvas timers of the stress test.
    void (*stressTestTimer)(WindowInfo* win, UINT_PTR timerId) = nullptr;
};
extern CanvasFeatureHooks gCanvasFeatures;
// Follows a link's destination (LinkFollow.cpp): pages of this document
// through the display model, web addresses through the browser.
void FollowLinkDestination(WindowInfo* win, PageDestination* dest);

// --- commands (Commands*) ---
LRESULT OnFrameCommand(WindowInfo* win, HWND hwndFrame, UINT msg, WPARAM wParam, LPARAM lParam);
// Sets a zoom keeping the selection or the visible point (Commands.h).
void ZoomKeepingSelection(WindowInfo* win, float zoom, bool dropFixForFit);
