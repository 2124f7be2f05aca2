// Windows: classes, creation and destruction with the messages Windows sends
// and in its order, the default window procedure, subclassing through
// GWLP_WNDPROC, properties, text, the window tree, geometry and show states,
// invalidation and painting, focus, activation, capture, timers and the
// non-client scroll bars.
//
// Windows live without a display (headless). Top-level windows can get a
// presenter (wm::Presenter) that mirrors them on a real screen; everything the
// program sees through these calls is the same with or without one. Painting
// and background brushes go through hooks (wm::PaintHooks) that the GDI layer
// fills; until then BeginPaint and GetDC hand out placeholder DCs.
#pragma once

#include "win/gdi.h"
#include "win/message.h"
#include "win/types.h"

typedef WORD ATOM;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef GdiObject* HBRUSH;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;

// A class name may be an atom (a value below 0x10000 in the pointer).
#define MAKEINTATOM(i) ((LPCWSTR)(ULONG_PTR)((WORD)(i)))

#define CW_USEDEFAULT ((int)0x80000000)

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

// Class styles
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

// Window styles
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD

// Extended window styles
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_RIGHT 0x00001000L
#define WS_EX_RTLREADING 0x00002000L
#define WS_EX_LEFTSCROLLBAR 0x00004000L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_NOINHERITLAYOUT 0x00100000L
#define WS_EX_LAYOUTRTL 0x00400000L
#define WS_EX_COMPOSITED 0x02000000L
#define WS_EX_NOACTIVATE 0x08000000L
#define WS_EX_OVERLAPPEDWINDOW (WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE)

// Window longs
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_USERDATA (-21)
#define GWL_WNDPROC (-4)

// Class longs
#define GCLP_MENUNAME (-8)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCLP_HICONSM (-34)

// GetWindow
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GW_ENABLEDPOPUP 6

// GetAncestor
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

// ShowWindow
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define SW_FORCEMINIMIZE 11

// WM_SHOWWINDOW lParam (the reason when not ShowWindow)
#define SW_PARENTCLOSING 1
#define SW_PARENTOPENING 3

// SetWindowPos
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_DRAWFRAME SWP_FRAMECHANGED
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOREPOSITION SWP_NOOWNERZORDER
#define SWP_NOSENDCHANGING 0x0400
#define SWP_DEFERERASE 0x2000
#define SWP_ASYNCWINDOWPOS 0x4000
// Set by the window manager in WM_WINDOWPOSCHANGED when the client area kept
// its size / its place; the default procedure then sends no WM_SIZE / WM_MOVE.
#define SWP_NOCLIENTSIZE 0x0800
#define SWP_NOCLIENTMOVE 0x1000

// RedrawWindow
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800

// Scroll bars
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3

#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

// Rectangles. A rectangle includes its left and top edges and excludes its
// right and bottom edges; it is empty when it has no width or no height.
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL InflateRect(RECT* rect, int dx, int dy);
BOOL IsRectEmpty(const RECT* rect);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rect, POINT point);
// An empty intersection sets dst empty (all zero) and returns FALSE.
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b);
// Empty rectangles do not count; FALSE (dst all zero) when both are empty.
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b);

// Classes

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;  // a brush, or (HBRUSH)(COLOR_xxx + 1)
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// Class names compare ignoring case. One class per name in the process (the
// instance does not tell classes apart): a second registration fails with
// ERROR_CLASS_ALREADY_EXISTS. Returns the class atom.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClassW(const WNDCLASSW* wc);
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc);
// Changes the class (every window of it); returns the old value.
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value);
int GetClassNameW(HWND hwnd, LPWSTR name, int size);

// Windows

// Sends, in this order: WM_GETMINMAXINFO (top-level or sizable windows; the
// size is clamped to the tracking limits), WM_NCCREATE (FALSE fails the
// creation), WM_NCCALCSIZE, WM_CREATE (-1 fails the creation; the window is
// then destroyed with WM_DESTROY and WM_NCDESTROY), WM_SIZE, WM_MOVE; then the
// WS_MAXIMIZE/WS_MINIMIZE state and, with WS_VISIBLE, ShowWindow(SW_SHOW).
// hMenu is the control id of a child window. A parent given to a window
// without WS_CHILD becomes its owner (the parent's top-level window).
HWND CreateWindowExW(DWORD exStyle,
                     LPCWSTR className,
                     LPCWSTR windowName,
                     DWORD style,
                     int x,
                     int y,
                     int width,
                     int height,
                     HWND parent,
                     HMENU menu,
                     HINSTANCE instance,
                     LPVOID param);
inline HWND CreateWindowW(LPCWSTR className,
                          LPCWSTR windowName,
                          DWORD style,
                          int x,
                          int y,
                          int width,
                          int height,
                          HWND parent,
                          HMENU menu,
                          HINSTANCE instance,
                          LPVOID param) {
    return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Destroys the owned windows first; then hides the window, moves activation
// and focus away, sends WM_DESTROY to the window and then to its children
// (parents first) and WM_NCDESTROY children first. Only the window's own
// thread may destroy it (ERROR_ACCESS_DENIED otherwise).
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// The menu bar of a top-level window (the menu objects come with menus).
// SetMenu changes the non-client area: the client area shrinks or grows by
// SM_CYMENU.
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);

// Offsets >= 0 address the class's cbWndExtra bytes (8 bytes for the Ptr
// forms, 4 for the others). Setting GWL_STYLE / GWL_EXSTYLE sends
// WM_STYLECHANGING and WM_STYLECHANGED; a frame change takes effect with
// SetWindowPos(SWP_FRAMECHANGED), as on Windows.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);

// Property names compare ignoring case; an atom (MAKEINTATOM) is its own key.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// Through WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR text, int size);
int GetWindowTextLengthW(HWND hwnd);

// The tree. Top-level windows are children of the desktop window.
HWND GetDesktopWindow();
// The parent of a child window, the owner of a pop-up, else null.
HWND GetParent(HWND hwnd);
// Moves the window under a new parent (null: the desktop), keeping its
// position relative to the parent's client area; returns the old parent.
HWND SetParent(HWND child, HWND newParent);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetAncestor(HWND hwnd, UINT flags);
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
// Top-level windows of this process by class and title (ignoring case; null
// matches any). FindWindowW then asks the other instances (DdeFindRemoteWindow).
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);

// Geometry. Window rectangles are in screen coordinates; the non-client area
// of the headless window manager is: frame SM_CXFRAME + SM_CXPADDEDBORDER with
// WS_THICKFRAME, else SM_CXDLGFRAME with WS_DLGFRAME, else SM_CXBORDER with
// WS_BORDER; caption SM_CYCAPTION (SM_CYSMCAPTION for tool windows); menu bar
// SM_CYMENU; WS_EX_CLIENTEDGE SM_CXEDGE; WS_EX_STATICEDGE SM_CXBORDER; shown
// scroll bars SM_CXVSCROLL / SM_CYHSCROLL. AdjustWindowRectEx uses the same
// numbers (without scroll bars, as on Windows).
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);

// Null or the desktop window means screen coordinates. Returns the offset
// added (low word x, high word y), or 0 with an error.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// The deepest visible, enabled window at the point (skipping windows that
// answer HTTRANSPARENT is left to the mouse routing).
HWND WindowFromPoint(POINT point);

// Sends WM_WINDOWPOSCHANGING (the default procedure clamps sizable and
// top-level windows to WM_GETMINMAXINFO), WM_NCCALCSIZE when the size or the
// frame changes, WM_WINDOWPOSCHANGED (the default procedure sends WM_SIZE and
// WM_MOVE when the client area changed size or place). Top-level windows are
// activated unless SWP_NOACTIVATE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// TRUE when the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmd);
// Visible when the window and all its parents have WS_VISIBLE.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

struct DeferList;
typedef DeferList* HDWP;
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP list, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL EndDeferWindowPos(HDWP list);

// Painting. The update region is a list of client rectangles. WM_PAINT is
// generated for a window with a non-empty update region when its thread's
// queue has nothing else (input and posted messages first).

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;  // the background still needs erasing (WM_ERASEBKGND returned 0)
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;

// Windows without WS_CLIPCHILDREN pass invalidation on to their children.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// The bounding box of the update region (client coordinates); FALSE when empty.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT now to the window and its children that need it.
BOOL UpdateWindow(HWND hwnd);
// rgn must be null (regions come with GDI); only the rectangle is used.
BOOL RedrawWindow(HWND hwnd, const RECT* update, HGDIOBJ rgn, UINT flags);
// Sends WM_ERASEBKGND when erasing is pending, validates the update region
// and returns a DC clipped to it (from wm::PaintHooks).
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// Whether what the window's DCs draw reaches the screen only once the DC is
// given back (EndPaint, ReleaseDC): it goes into the top-level window's
// backing image, which the presenter shows then. A paint is never seen half
// done, so drawing it off screen first would only cost the copy's memory
// and a blit. FALSE for a window that does not exist.
BOOL IsWindowPaintBuffered(HWND hwnd);
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// Focus, activation, capture. Focus and activation are those of the one
// headless desktop; GetFocus and GetActiveWindow answer only on the thread
// that owns that window, as on Windows.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// Returns TRUE when the window was disabled before. Disabling sends
// WM_CANCELMODE, then WM_ENABLE; the focus leaves a disabled window.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Timers. WM_TIMER (wParam the id, lParam the timer procedure) is generated
// only when the queue holds nothing else; several expiries in between give
// one message. Intervals below 10 ms count as 10 ms. With hwnd null the id
// is chosen here (unless it names an existing thread timer) and returned.
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Scroll bars in the non-client area (SB_HORZ / SB_VERT; SB_CTL belongs to
// the scroll bar control). The position is clamped to
// [nMin, nMax - max(nPage - 1, 0)], the page to nMax - nMin + 1. Without
// SIF_DISABLENOSCROLL a change of range or page shows the bar when the range
// exceeds the page and hides it otherwise; with it the bar is disabled
// instead. A shown bar is the WS_HSCROLL / WS_VSCROLL style.
struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
typedef SCROLLINFO* LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

namespace wm {

// A real on-screen window that mirrors a top-level window. The window manager
// tells it what changed; it feeds input back through win/input.h. Called on
// the thread that made the change, without the window manager's lock held --
// except Invalidate, which may come with the lock held and must only note the
// area (and must not call back into the window manager).
class Presenter {
  public:
    virtual ~Presenter() = default;
    virtual void Show(bool visible) {}
    // The new window rectangle (screen coordinates) and the part of it the
    // display shows (window coordinates): the client rectangle, extended up
    // over the menu bar when the window has one.
    virtual void Move(const RECT& window, const RECT& shown) {}
    // Client rectangle to repaint.
    virtual void Invalidate(const RECT& client) {}
    // Painting into the backing image ended (EndPaint, ReleaseDC); `area` is
    // what may have changed, in window coordinates of the top-level window.
    virtual void Present(const RECT& area) {}
    // The styles and the smallest client size (from WM_GETMINMAXINFO); told
    // once before the first Show and after every SWP_FRAMECHANGED.
    virtual void SetFrame(DWORD style, DWORD exStyle, SIZE minClient) {}
    virtual void SetTitle(const wchar_t* text) {}
    // Mouse capture taken (true) or given up (false) by a window of this tree.
    virtual void Capture(bool captured) {}
    virtual void SetCursor(HCURSOR cursor) {}
    // The program made the window the foreground window (SetForegroundWindow):
    // it comes to the front of the display and takes the input focus there.
    virtual void Activate() {}
    // The window is being destroyed; the presenter is deleted right after.
    virtual void Destroyed() {}
    // Brings the shown window to the front and gives it the display's
    // keyboard focus (a modal dialog whose disabled owner was clicked).
    virtual void Raise() {}
};

// Asked once per top-level window, when it is first shown; null keeps the
// window headless. The window manager owns the returned presenter.
using PresenterFactory = Presenter* (*)(HWND topLevel);
void SetPresenterFactory(PresenterFactory factory);
Presenter* PresenterOf(HWND topLevel);

// Drawing hooks of the GDI layer. Each may be null (then: placeholder DCs
// that draw nothing, no brushes, no fills).
struct PaintHooks {
    // A DC for the window's client area (whole window when `window`), clipped
    // to `clip` (client coordinates) when given.
    HDC (*getDC)(HWND hwnd, bool window, const RECT* clip);
    void (*releaseDC)(HWND hwnd, HDC dc);
    // Fills rect with a brush (WM_ERASEBKGND with the class brush).
    void (*fillRect)(HDC dc, const RECT& rect, HBRUSH brush);
    // A solid brush that lives for the rest of the process (system colours).
    HBRUSH (*solidBrush)(DWORD colorref);
};

}  // namespace wm
