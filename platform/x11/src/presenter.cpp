// Top-level windows on an X display.
//
// Each shown top-level window gets an X window the size of its client area
// and, above it, its menu bar (drawn by the program into its frame); the
// desktop's window manager draws the rest of the frame. The X window asks
// for static gravity, so the position the program sets is where that area
// appears; a decorated window's rectangle is the window manager's frame, and
// the position the display reports converts back to the same window
// rectangle: a rectangle saved and restored never creeps by the frame.
//
// One event thread reads the connection. It never waits for the program:
// input is injected into the window manager's queues, repaints are
// invalidations, and changes that run window procedures (moves, activation,
// closing) are handed to the window's own thread with
// wm::CallOnWindowThread. The program's threads draw into the X windows
// after painting (Presenter::Present) and make the other requests
// themselves; Xlib's own locking (XInitThreads) keeps the two apart.
#include "x11/x11.h"

#include "awake.h"

#include "win/clipboard.h"
#include "win/commctrl.h"
#include "win/cursor.h"
#include "win/dragdrop.h"
#include "win/gesture.h"
#include "win/input.h"
#include "win/metrics.h"
#include "win/nativehost.h"
#include "win/power.h"
#include "win/presenter.h"
#include "win/utf8.h"
#include "win/window.h"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/XInput2.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace x11 {
namespace {

struct Atoms {
    Atom wmProtocols, wmDeleteWindow, netWmName, utf8String, clipboard, targets, text, netWorkarea, netCurrentDesktop,
        motifWmHints, netWmState, netWmStateFullscreen, netWmPid, incoming, xdndAware, xdndEnter, xdndPosition,
        xdndStatus, xdndLeave, xdndDrop, xdndFinished, xdndSelection, xdndActionCopy, uriList, imagePng,
        netFrameExtents, netRequestFrameExtents, netSupportingWmCheck, netWmStateMaximizedVert, netWmStateMaximizedHorz,
        netActiveWindow, textPlainUtf8;
};

// A pending request for the shared clipboard or a drop, answered by the
// event thread.
struct Fetch {
    bool pending = false;
    bool done = false;
    bool ok = false;
    Atom target = None;
    std::string data;
    std::vector<Atom> atoms;
};

struct Connection {
    Display* dpy = nullptr;
    // Touchpad pinches and swipes come from XInput 2.4; a server without it
    // sends none and the windows get no gestures.
    int xiOpcode = -1;
    bool gestures = false;
    wm::GestureTranslator gestureTranslator;  // the event thread's only
    int screen = 0;
    Window root = None;
    Window helper = None;  // owns the clipboard, receives conversions
    Atoms a{};
    int wake[2] = {-1, -1};
    std::thread thread;

    // Lock order: a presenter's own lock before this one; the event thread
    // takes only this one.
    std::mutex lock;  // windows, fetch, drop
    struct Entry {
        HWND hwnd;
        int x, y, w, h;  // the shown area where the display has it
        // Where the shown area sits in the window rectangle: the window
        // manager's frame (_NET_FRAME_EXTENTS) around a decorated window, so
        // that the window rectangle is the rectangle the desktop shows;
        // the window's own insets where there is no such frame.
        int offX = 0, offY = 0;
        bool decorated = false;
        bool haveExtents = false;  // extents reported for the decorated frame
        int extLeft = 0, extTop = 0;
        // After the program placed the window, the display's reports are
        // echoes of its requests and of the window manager's steps in
        // between (leaving full screen goes through a few); handing those
        // back would move the program's window to a place it left, which
        // it then asks for again. Reports wait until the display is quiet;
        // the place it then has is taken.
        std::chrono::steady_clock::time_point quietUntil{};
        bool reportWaiting = false;
        bool wmMaximized = false;  // as the window manager last had it
        // Full screen asked of the window manager (on or off): a busy window
        // manager can take longer than any quiet time, and the place the
        // window has until it has taken every request (the whole screen,
        // or the old rectangle) is not the one it will get. Each request
        // it takes is one write of its _NET_WM_STATE; reports wait for as
        // many writes as requests, then for the state asked for last, until
        // stateAskedUntil at the most.
        int fullAsks = 0;
        bool wantFull = false;
        std::chrono::steady_clock::time_point stateAskedUntil{};
    };
    std::map<Window, Entry> windows;
    // Display windows of other programs that a window of ours lives in
    // (win/nativehost.h): the host window of ours standing for each, and
    // where the other window's top-left corner is on the screen.
    struct Host {
        HWND hwnd;
        int rootX, rootY;
    };
    std::map<Window, Host> hosts;
    std::condition_variable fetched;
    Fetch fetch;
    // The drag in progress over one of our windows.
    Window dndSource = None;
    Window dndTarget = None;
    int dndVersion = 0;
    int dndX = 0, dndY = 0;
};

// Asks for the touchpad gestures over xw, where the server has them.
void SelectGestures(Connection* c, Window xw) {
    if (!c->gestures) {
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_GesturePinchBegin);
    XISetMask(bits, XI_GesturePinchUpdate);
    XISetMask(bits, XI_GesturePinchEnd);
    XISetMask(bits, XI_GestureSwipeBegin);
    XISetMask(bits, XI_GestureSwipeUpdate);
    XISetMask(bits, XI_GestureSwipeEnd);
    XIEventMask mask{};
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(c->dpy, xw, &mask, 1);
}


std::mutex gOpenLock;
Connection* gConn = nullptr;
bool gTried = false;

// ---------------------------------------------------------------------------
// Screens

void ReadScreens(Connection* c) {
    RECT monitor{0, 0, DisplayWidth(c->dpy, c->screen), DisplayHeight(c->dpy, c->screen)};
    RECT work = monitor;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long desktop = 0;
    if (XGetWindowProperty(c->dpy, c->root, c->a.netCurrentDesktop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1) {
            desktop = ((long*)data)[0];
        }
        XFree(data);
        data = nullptr;
    }
    if (XGetWindowProperty(c->dpy, c->root, c->a.netWorkarea, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        long* v = (long*)data;
        if (format == 32 && count >= (unsigned long)(desktop + 1) * 4) {
            long* w = v + desktop * 4;
            RECT r{(LONG)w[0], (LONG)w[1], (LONG)(w[0] + w[2]), (LONG)(w[1] + w[3])};
            RECT in;
            if (IntersectRect(&in, &r, &monitor)) {
                work = in;
            }
        }
        XFree(data);
    }
    wm::SetMonitors({wm::MonitorSetup{monitor, work}});
}

// ---------------------------------------------------------------------------
// Cursors

// A colour cursor from the image the cursor's maker provides; None when
// there is no provider or it does not know the cursor.
Cursor ImageCursor(Connection* c, HCURSOR cursor) {
    wm::CursorImageProvider provider = wm::GetCursorImageProvider();
    cairo_surface_t* image = nullptr;
    POINT hot{};
    if (!provider || !provider(cursor, &image, &hot)) {
        return None;
    }
    Cursor x = None;
    cairo_surface_flush(image);
    int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32 && w > 0 && h > 0) {
        if (XcursorImage* xi = XcursorImageCreate(w, h)) {
            xi->xhot = (XcursorDim)std::clamp<LONG>(hot.x, 0, w - 1);
            xi->yhot = (XcursorDim)std::clamp<LONG>(hot.y, 0, h - 1);
            const unsigned char* data = cairo_image_surface_get_data(image);
            int stride = cairo_image_surface_get_stride(image);
            // Both are premultiplied ARGB in native byte order.
            for (int y = 0; y < h; y++) {
                memcpy(xi->pixels + (size_t)y * w, data + (size_t)y * stride, (size_t)w * 4);
            }
            x = XcursorImageLoadCursor(c->dpy, xi);
            XcursorImageDestroy(xi);
        }
    }
    cairo_surface_destroy(image);
    return x;
}

// The X cursor for a cursor handle. Image cursors are made anew each time
// (*owned: the caller frees it once defined), since a handle may be
// destroyed and its value reused; the standard ones are kept.
Cursor CursorFor(Connection* c, HCURSOR cursor, bool* owned) {
    static std::mutex lock;
    static std::map<UINT_PTR, Cursor> cache;
    *owned = false;
    UINT_PTR id = cursor ? wm::StandardCursorId(cursor) : 1;
    if (cursor && id == 0) {
        if (Cursor x = ImageCursor(c, cursor)) {
            *owned = true;
            return x;
        }
        id = 32512;  // unknown: the arrow
    }
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(id); it != cache.end()) {
        return it->second;
    }
    Cursor x = None;
    if (id == 1) {
        // No cursor (SetCursor(NULL), ShowCursor(FALSE)): an empty one.
        char zero = 0;
        Pixmap p = XCreateBitmapFromData(c->dpy, c->root, &zero, 1, 1);
        XColor black{};
        x = XCreatePixmapCursor(c->dpy, p, p, &black, &black, 0, 0);
        XFreePixmap(c->dpy, p);
    } else {
        static const std::pair<UINT_PTR, const char*> kNames[] = {
            {32512, "left_ptr"},       {32513, "xterm"},          {32514, "watch"},
            {32515, "crosshair"},      {32516, "sb_up_arrow"},    {32642, "bottom_right_corner"},
            {32643, "bottom_left_corner"}, {32644, "sb_h_double_arrow"}, {32645, "sb_v_double_arrow"},
            {32646, "fleur"},          {32648, "crossed_circle"}, {32649, "hand2"},
            {32650, "left_ptr_watch"}, {32651, "question_arrow"},
        };
        const char* name = "left_ptr";
        for (const auto& [k, n] : kNames) {
            if (k == id) {
                name = n;
            }
        }
        x = XcursorLibraryLoadCursor(c->dpy, name);
        if (x == None) {
            x = XcursorLibraryLoadCursor(c->dpy, "left_ptr");
        }
    }
    cache[id] = x;
    return x;
}

// The window manager's frame around a window: left, right, top, bottom.
bool ReadExtents(Connection* c, Window w, long ext[4]) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool ok = false;
    if (XGetWindowProperty(c->dpy, w, c->a.netFrameExtents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32 && count == 4) {
            const long* v = (const long*)data;
            ok = true;
            for (int i = 0; i < 4; i++) {
                ext[i] = std::clamp<long>(v[i], 0, 1000);
            }
        }
        XFree(data);
    }
    return ok;
}

// Whether the window manager has the window maximised (both ways).
bool WmMaximized(Connection* c, Window w);

// What a report does to the program's maximised state: 1 maximised by the
// window manager, 0 restored by it, -1 no change (the program's own state
// stays).
int ZoomChange(Connection* c, Window w) {
    bool zoomed = WmMaximized(c, w);
    std::lock_guard<std::mutex> guard(c->lock);
    auto it = c->windows.find(w);
    if (it == c->windows.end() || zoomed == it->second.wmMaximized) {
        return -1;
    }
    it->second.wmMaximized = zoomed;
    return zoomed ? 1 : 0;
}

// Windows the window manager maximised while the program had them in
// their normal state (touched on the windows' threads).
std::mutex gZoomedByWmLock;
std::map<HWND, bool> gZoomedByWm;

// The states the window manager gives the window (_NET_WM_STATE).
std::vector<Atom> WmStates(Connection* c, Window w) {
    std::vector<Atom> states;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c->dpy, w, c->a.netWmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        const long* v = (const long*)data;
        for (unsigned long i = 0; format == 32 && i < count; i++) {
            states.push_back((Atom)v[i]);
        }
        XFree(data);
    }
    return states;
}

bool HasState(const std::vector<Atom>& states, Atom state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

// Whether the window manager has the window in full screen.
bool WmFullscreen(Connection* c, Window w) {
    return HasState(WmStates(c, w), c->a.netWmStateFullscreen);
}

bool WmMaximized(Connection* c, Window w) {
    std::vector<Atom> states = WmStates(c, w);
    return HasState(states, c->a.netWmStateMaximizedVert) && HasState(states, c->a.netWmStateMaximizedHorz);
}

// ---------------------------------------------------------------------------
// The presenter of one top-level window

// How long the display's reports wait after the program placed a window.
constexpr std::chrono::milliseconds kQuiet(300);
// How long the display has to be still before a held-back report counts.
constexpr std::chrono::milliseconds kSettle(150);
// How long reports wait for the window manager to take a full-screen
// request (on or off); one that ignores it gets its place taken after that.
constexpr std::chrono::milliseconds kStateWait(3000);

// Set while the program follows an activation the display made (a focus
// change), which is not asked of the display again.
thread_local bool tActivatedByDisplay = false;

struct MotifHints {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
};

class XPresenter final : public wm::Presenter {
  public:
    XPresenter(Connection* c, HWND hwnd) : c(c), hwnd(hwnd) {}
    ~XPresenter() override { Release(); }

    void Activate() override {
        if (tActivatedByDisplay) {
            return;  // the display made it the active window itself
        }
        std::lock_guard<std::mutex> guard(lock);
        if (xwin == None || !mapped || host != None || noFocus) {
            return;
        }
        // Asked of the window manager as a pager would (source 2), which it
        // grants without focus-stealing checks; without one the raise does.
        static Atom netActiveWindow = XInternAtom(c->dpy, "_NET_ACTIVE_WINDOW", False);
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.display = c->dpy;
        m.window = xwin;
        m.message_type = netActiveWindow;
        m.format = 32;
        m.data.l[0] = 2;
        m.data.l[1] = CurrentTime;
        XSendEvent(c->dpy, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*)&m);
        XRaiseWindow(c->dpy, xwin);
        XFlush(c->dpy);
    }

    void Show(bool visible) override {
        std::lock_guard<std::mutex> guard(lock);
        wantVisible = visible;
        if (xwin == None) {
            return;
        }
        if (visible) {
            XMapRaised(c->dpy, xwin);
        } else {
            XUnmapWindow(c->dpy, xwin);
        }
        mapped = visible;
        XFlush(c->dpy);
    }

    void Move(const RECT& window, const RECT& shown) override {
        std::lock_guard<std::mutex> guard(lock);
        shownInWindow = shown;
        int x = window.left + shown.left, y = window.top + shown.top;
        int w = std::max<int>(1, shown.right - shown.left), h = std::max<int>(1, shown.bottom - shown.top);
        if (xwin == None) {
            Create(x, y, w, h);
            return;
        }
        {
            std::lock_guard<std::mutex> connGuard(c->lock);
            Connection::Entry& e = c->windows[xwin];
            PlaceIn(e, window, shown, &x, &y);
        }
        gx = x, gy = y, gw = w, gh = h;
        if (w != surfaceW || h != surfaceH) {
            cairo_xlib_surface_set_size(surface, w, h);
            surfaceW = w, surfaceH = h;
        }
        {
            std::lock_guard<std::mutex> connGuard(c->lock);
            Connection::Entry& e = c->windows[xwin];
            if (e.x == x && e.y == y && e.w == w && e.h == h) {
                return;  // where the display already has it (or an echo of its report)
            }
            e.x = x, e.y = y, e.w = w, e.h = h;
            e.quietUntil = std::chrono::steady_clock::now() + kQuiet;
        }
        // The window manager is asked for (or out of) full screen before the
        // window changes its size or its size hints: it remembers the
        // rectangle the window had when asked, and gives that back when full
        // screen ends.
        if (host != None) {
            // Inside another program's window: its coordinates.
            std::lock_guard<std::mutex> connGuard(c->lock);
            const Connection::Host& hs = c->hosts[host];
            XMoveResizeWindow(c->dpy, xwin, x - hs.rootX, y - hs.rootY, (unsigned)w, (unsigned)h);
            XFlush(c->dpy);
            return;
        }
        UpdateFullscreen();
        SetHints();
        XMoveResizeWindow(c->dpy, xwin, x, y, (unsigned)w, (unsigned)h);
        XFlush(c->dpy);
    }

    void Present(const RECT& area) override {
        std::lock_guard<std::mutex> guard(lock);
        if (xwin == None) {
            return;
        }
        RECT r;
        if (!IntersectRect(&r, &area, &shownInWindow)) {
            return;
        }
        cairo_surface_t* image = wm::BackingImage(hwnd);
        if (!image) {
            return;
        }
        cairo_t* cr = cairo_create(surface);
        cairo_rectangle(cr, r.left - shownInWindow.left, r.top - shownInWindow.top, r.right - r.left,
                        r.bottom - r.top);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, image, -shownInWindow.left, -shownInWindow.top);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(image);
        XFlush(c->dpy);
    }

    void SetTitle(const wchar_t* text) override {
        std::lock_guard<std::mutex> guard(lock);
        title = utf8::FromWide(text ? text : L"");
        if (xwin != None) {
            ApplyTitle();
            XFlush(c->dpy);
        }
    }

    void SetFrame(DWORD newStyle, DWORD newExStyle, SIZE minClient) override {
        std::lock_guard<std::mutex> guard(lock);
        style = newStyle;
        exStyle = newExStyle;
        minSize = minClient;
        if (xwin != None) {
            {
                std::lock_guard<std::mutex> connGuard(c->lock);
                c->windows[xwin].decorated = Decorated();
            }
            UpdateFullscreen();
            SetHints();
            ApplyDecorations();
            XFlush(c->dpy);
        }
    }

    void Capture(bool captured) override {
        std::lock_guard<std::mutex> guard(lock);
        if (xwin == None) {
            return;
        }
        if (captured) {
            XGrabPointer(c->dpy, xwin, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
        } else {
            XUngrabPointer(c->dpy, CurrentTime);
        }
        XFlush(c->dpy);
    }

    void SetCursor(HCURSOR cursor) override {
        std::lock_guard<std::mutex> guard(lock);
        if (xwin == None) {
            return;
        }
        bool owned;
        Cursor x = CursorFor(c, cursor, &owned);
        XDefineCursor(c->dpy, xwin, x);
        if (owned) {
            XFreeCursor(c->dpy, x);  // the window keeps it while it shows it
        }
        XFlush(c->dpy);
    }

    void Destroyed() override { Release(); }

    void Raise() override {
        std::lock_guard<std::mutex> guard(lock);
        if (xwin == None || !mapped) {
            return;
        }
        XRaiseWindow(c->dpy, xwin);
        if (noFocus) {
            XFlush(c->dpy);
            return;
        }
        // The window manager is asked to give it the focus as well; without
        // one the program takes it.
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.display = c->dpy;
        m.window = xwin;
        m.message_type = c->a.netActiveWindow;
        m.format = 32;
        m.data.l[0] = 1;  // a normal application
        m.data.l[1] = CurrentTime;
        XSendEvent(c->dpy, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*)&m);
        if (!HasWindowManager()) {
            XSetInputFocus(c->dpy, xwin, RevertToParent, CurrentTime);
        }
        XFlush(c->dpy);
    }

  private:
    bool Decorated() const { return (style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME); }

    // The place of the shown area on the screen for a window rectangle.
    static void PlaceIn(Connection::Entry& e, const RECT& window, const RECT& shown, int* x, int* y) {
        if (e.decorated && e.haveExtents) {
            e.offX = e.extLeft, e.offY = e.extTop;
        } else {
            e.offX = shown.left, e.offY = shown.top;
        }
        *x = window.left + e.offX;
        *y = window.top + e.offY;
    }

    // The frame a window manager will put around the window, asked for
    // before the window is mapped so that its first place already counts
    // it. Without a window manager (or one that does not answer at once)
    // the window's own insets stand in until the extents arrive.
    bool HasWindowManager() {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bool wm = false;
        if (XGetWindowProperty(c->dpy, c->root, c->a.netSupportingWmCheck, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            wm = format == 32 && count == 1;
            XFree(data);
        }
        return wm;
    }

    bool RequestExtents(long* left, long* top) {
        if (!HasWindowManager()) {
            return false;
        }
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.display = c->dpy;
        m.window = xwin;
        m.message_type = c->a.netRequestFrameExtents;
        m.format = 32;
        XSendEvent(c->dpy, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*)&m);
        XFlush(c->dpy);
        for (int i = 0; i < 25; i++) {
            long ext[4];
            if (ReadExtents(c, xwin, ext)) {
                *left = ext[0], *top = ext[2];
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        return false;
    }

    void Create(int x, int y, int w, int h) {
        XSetWindowAttributes attrs{};
        attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                           PointerMotionMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask |
                           LeaveWindowMask | PropertyChangeMask;
        attrs.background_pixmap = None;
        attrs.bit_gravity = NorthWestGravity;
        attrs.win_gravity = StaticGravity;
        attrs.override_redirect = False;
        if (uintptr_t native = wm::NativeParentOf(hwnd)) {
            CreateInside((Window)native, x, y, w, h, attrs);
            return;
        }
        bool tooltip = IsTooltip(hwnd);
        noFocus = tooltip || ((style & WS_POPUP) && (exStyle & WS_EX_NOACTIVATE));
        if (noFocus) {
            CreatePopup(x, y, w, h, attrs, tooltip);
            return;
        }
        Window owner = None;
        if ((style & WS_CAPTION) == WS_CAPTION) {
            HWND ownerHwnd = GetWindow(hwnd, GW_OWNER);
            std::lock_guard<std::mutex> connGuard(c->lock);
            for (const auto& [xw, e] : c->windows) {
                if (ownerHwnd && e.hwnd == ownerHwnd) {
                    owner = xw;
                }
            }
        }
        xwin = XCreateWindow(c->dpy, c->root, x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixmap | CWEventMask | CWBitGravity | CWWinGravity, &attrs);
        SelectGestures(c, xwin);
        ApplyDecorations();
        Connection::Entry entry = NewEntry(x, y, w, h);
        entry.decorated = Decorated();
        long left, top;
        if (entry.decorated && !(style & WS_MAXIMIZE) && RequestExtents(&left, &top) && (left || top)) {
            entry.haveExtents = true;
            entry.extLeft = (int)left, entry.extTop = (int)top;
            x += entry.extLeft - entry.offX;
            y += entry.extTop - entry.offY;
            entry.offX = entry.extLeft, entry.offY = entry.extTop;
            entry.x = x, entry.y = y;
            XMoveWindow(c->dpy, xwin, x, y);
        }
        Enter(entry);
        SetClass();
        if (owner != None) {
            // A dialog stays above the window that owns it.
            XSetTransientForHint(c->dpy, xwin, owner);
        }
        Atom protocols[] = {c->a.wmDeleteWindow};
        XSetWMProtocols(c->dpy, xwin, protocols, 1);
        SetPid();
        long version = 5;
        XChangeProperty(c->dpy, xwin, c->a.xdndAware, XA_ATOM, 32, PropModeReplace, (unsigned char*)&version, 1);
        SetHints();
        ApplyDecorations();
        UpdateFullscreen();
        ApplyTitle();
        ShowCreated();
    }

    // The entry of the window just made, shown at (x, y) with size w x h:
    // the display's reports wait (the program placed it), and the shown
    // area sits where the window's own insets put it.
    Connection::Entry NewEntry(int x, int y, int w, int h) {
        Connection::Entry entry{hwnd, x, y, w, h};
        entry.quietUntil = std::chrono::steady_clock::now() + kQuiet;
        entry.offX = shownInWindow.left, entry.offY = shownInWindow.top;
        return entry;
    }

    // Makes the window just made known to the event thread, at the place
    // its entry gives.
    void Enter(const Connection::Entry& entry) {
        gx = entry.x, gy = entry.y, gw = entry.w, gh = entry.h;
        std::lock_guard<std::mutex> connGuard(c->lock);
        c->windows[xwin] = entry;
    }

    void SetClass() {
        XClassHint cls{(char*)"velloranpdf", (char*)"VelloranPDF"};
        XSetClassHint(c->dpy, xwin, &cls);
    }

    void SetPid() {
        long pid = (long)getpid();
        XChangeProperty(c->dpy, xwin, c->a.netWmPid, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&pid, 1);
    }

    // The drawing surface of the window just made, and the window shown
    // when the program has shown it already.
    void ShowCreated() {
        surface = cairo_xlib_surface_create(c->dpy, xwin, DefaultVisual(c->dpy, c->screen), gw, gh);
        surfaceW = gw, surfaceH = gh;
        if (wantVisible) {
            XMapRaised(c->dpy, xwin);
            mapped = true;
        }
        XFlush(c->dpy);
    }

    static bool IsTooltip(HWND h) {
        wchar_t cls[64] = {};
        return GetClassNameW(h, cls, 64) > 0 && wcscmp(cls, TOOLTIPS_CLASSW) == 0;
    }

    // A tooltip, and a pop-up that never activates (a menu), is left alone
    // by the window manager (override-redirect) and says it takes no input,
    // so that hovering a link never moves the focus away from the window
    // the user works in, and a menu never takes it from the frame whose
    // keys drive it: a window manager that focused a managed menu would
    // pass the focus back and forth as pop-ups open and close, and keys
    // typed meanwhile could reach no window of ours.
    void CreatePopup(int x, int y, int w, int h, XSetWindowAttributes& attrs, bool tooltip) {
        attrs.override_redirect = True;
        attrs.event_mask &= ~(long)(KeyPressMask | KeyReleaseMask | FocusChangeMask);
        xwin = XCreateWindow(c->dpy, c->root, x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                             CopyFromParent,
                             CWBackPixmap | CWEventMask | CWBitGravity | CWWinGravity | CWOverrideRedirect, &attrs);
        Enter(NewEntry(x, y, w, h));
        XWMHints wmHints{};
        wmHints.flags = InputHint;
        wmHints.input = False;
        XSetWMHints(c->dpy, xwin, &wmHints);
        SetClass();
        SetPid();
        const char* kind = tooltip ? "_NET_WM_WINDOW_TYPE_TOOLTIP" : "_NET_WM_WINDOW_TYPE_POPUP_MENU";
        Atom type = XInternAtom(c->dpy, kind, False);
        Atom windowType = XInternAtom(c->dpy, "_NET_WM_WINDOW_TYPE", False);
        XChangeProperty(c->dpy, xwin, windowType, XA_ATOM, 32, PropModeReplace, (unsigned char*)&type, 1);
        ShowCreated();
    }

    // A window of ours inside another program's window: no window manager
    // sees it; it follows the other window, whose size changes and end the
    // event thread reports.
    void CreateInside(Window native, int x, int y, int w, int h, XSetWindowAttributes& attrs) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(c->dpy, native, c->root, 0, 0, &rx, &ry, &child);
        xwin = XCreateWindow(c->dpy, native, x - rx, y - ry, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixmap | CWEventMask | CWBitGravity | CWWinGravity, &attrs);
        SelectGestures(c, xwin);
        host = native;
        {
            std::lock_guard<std::mutex> connGuard(c->lock);
            c->hosts[native] = Connection::Host{hwnd, rx, ry};
        }
        Enter(NewEntry(x, y, w, h));
        XSelectInput(c->dpy, native, StructureNotifyMask);
        ShowCreated();
    }

    void SetHints() {
        XSizeHints hints{};
        hints.flags = PPosition | PSize | PWinGravity | USPosition;
        hints.x = gx, hints.y = gy, hints.width = gw, hints.height = gh;
        hints.win_gravity = StaticGravity;
        if (minSize.cx > 0 || minSize.cy > 0) {
            hints.flags |= PMinSize;
            hints.min_width = std::max<int>(1, minSize.cx);
            hints.min_height = std::max<int>(1, minSize.cy);
        }
        if (!(style & WS_THICKFRAME) && !isFull) {
            // A window without a sizing frame keeps its size (full screen
            // has the size the window manager gives it).
            hints.flags |= PMinSize | PMaxSize;
            hints.min_width = hints.max_width = gw;
            hints.min_height = hints.max_height = gh;
        }
        XSetWMNormalHints(c->dpy, xwin, &hints);
    }

    void ApplyDecorations() {
        // Windows without a caption (pop-ups, the full-screen modes) are
        // shown without the desktop's frame.
        bool decorated = Decorated();
        MotifHints mh{2 /* decorations */, 0, decorated ? 1ul : 0ul, 0, 0};
        XChangeProperty(c->dpy, xwin, c->a.motifWmHints, c->a.motifWmHints, 32, PropModeReplace, (unsigned char*)&mh,
                        5);
    }

    // A frameless window covering its whole screen is full screen; a
    // decorated window the program maximised is maximised on the desktop
    // too, so that the window manager restores it (and a double click on
    // its title bar does). Before the window is mapped the state is a
    // property; afterwards the window manager is asked, as the desktop's
    // rules want.
    void UpdateFullscreen() {
        bool full = !Decorated() && gx <= 0 && gy <= 0 && gw >= DisplayWidth(c->dpy, c->screen) &&
                    gh >= DisplayHeight(c->dpy, c->screen);
        bool max = Decorated() && (style & WS_MAXIMIZE) && !(style & WS_MINIMIZE);
        if (full == isFull && max == isMax) {
            return;
        }
        if (!mapped) {
            isFull = full, isMax = max;
            Atom state[3];
            int n = 0;
            if (full) {
                state[n++] = c->a.netWmStateFullscreen;
            }
            if (max) {
                state[n++] = c->a.netWmStateMaximizedVert;
                state[n++] = c->a.netWmStateMaximizedHorz;
            }
            XChangeProperty(c->dpy, xwin, c->a.netWmState, XA_ATOM, 32, PropModeReplace, (unsigned char*)state, n);
            return;
        }
        // Out of one state before into the other.
        if (max != isMax && !max) {
            AskState(false, c->a.netWmStateMaximizedVert, c->a.netWmStateMaximizedHorz);
        }
        if (full != isFull) {
            // Counted before it is sent: the window manager's answer may
            // reach the event thread before this returns.
            {
                std::lock_guard<std::mutex> connGuard(c->lock);
                Connection::Entry& e = c->windows[xwin];
                e.fullAsks++;
                e.wantFull = full;
                e.stateAskedUntil = std::chrono::steady_clock::now() + kStateWait;
            }
            AskState(full, c->a.netWmStateFullscreen, None);
        }
        if (max != isMax && max) {
            AskState(true, c->a.netWmStateMaximizedVert, c->a.netWmStateMaximizedHorz);
        }
        isFull = full, isMax = max;
    }

    void AskState(bool add, Atom first, Atom second) {
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.display = c->dpy;
        m.window = xwin;
        m.message_type = c->a.netWmState;
        m.format = 32;
        m.data.l[0] = add ? 1 : 0;  // add, remove
        m.data.l[1] = (long)first;
        m.data.l[2] = (long)second;
        m.data.l[3] = 1;  // a normal application
        XSendEvent(c->dpy, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*)&m);
    }

    void ApplyTitle() {
        XChangeProperty(c->dpy, xwin, c->a.netWmName, c->a.utf8String, 8, PropModeReplace,
                        (const unsigned char*)title.data(), (int)title.size());
        char* list[] = {(char*)title.c_str()};
        XTextProperty tp{};
        if (Xutf8TextListToTextProperty(c->dpy, list, 1, XStdICCTextStyle, &tp) >= Success) {
            XSetWMName(c->dpy, xwin, &tp);
            XFree(tp.value);
        }
    }

    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        if (xwin == None) {
            return;
        }
        {
            std::lock_guard<std::mutex> zoomGuard(gZoomedByWmLock);
            gZoomedByWm.erase(hwnd);
        }
        {
            std::lock_guard<std::mutex> connGuard(c->lock);
            c->windows.erase(xwin);
            if (host != None) {
                c->hosts.erase(host);
            }
        }
        cairo_surface_destroy(surface);
        surface = nullptr;
        XDestroyWindow(c->dpy, xwin);
        XFlush(c->dpy);
        xwin = None;
    }

    Connection* c;
    HWND hwnd;
    std::mutex lock;
    Window xwin = None;
    Window host = None;  // the other program's window this one lives in
    cairo_surface_t* surface = nullptr;
    int surfaceW = 0, surfaceH = 0;
    bool wantVisible = false;
    bool mapped = false;
    bool isFull = false;
    bool isMax = false;
    RECT shownInWindow{};
    int gx = 0, gy = 0, gw = 0, gh = 0;  // the shown area as last placed
    std::string title;
    DWORD style = 0, exStyle = 0;
    bool noFocus = false;  // a tooltip or a menu: shown above everything, never focused
    SIZE minSize{};
};

HWND HwndOf(Connection* c, Window w) {
    std::lock_guard<std::mutex> guard(c->lock);
    auto it = c->windows.find(w);
    return it == c->windows.end() ? nullptr : it->second.hwnd;
}

// ---------------------------------------------------------------------------
// The shared clipboard

// Reads a whole property (and deletes it); false when missing.
bool ReadProperty(Connection* c, Window w, Atom prop, std::string* out, Atom* typeOut) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c->dpy, w, prop, 0, 0x1000000, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        type == None) {
        return false;
    }
    size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    out->assign((const char*)data, count * unit);
    if (typeOut) {
        *typeOut = type;
    }
    XFree(data);
    return true;
}

// Asks the clipboard's owner for a target and waits for the event thread to
// bring the answer (at most a second: a hung program must not hang us).
bool Convert(Atom selection, Atom target, Fetch* result) {
    Connection* c = gConn;
    if (!c) {
        return false;
    }
    std::unique_lock<std::mutex> guard(c->lock);
    if (c->fetch.pending) {
        return false;
    }
    c->fetch = Fetch{};
    c->fetch.pending = true;
    c->fetch.target = target;
    guard.unlock();
    XConvertSelection(c->dpy, selection, target, c->a.incoming, c->helper, CurrentTime);
    XFlush(c->dpy);
    guard.lock();
    bool answered = c->fetched.wait_for(guard, std::chrono::seconds(1), [&] { return c->fetch.done; });
    *result = c->fetch;
    c->fetch = Fetch{};
    return answered && result->ok;
}

bool ForeignOwner(Connection* c) {
    Window owner = XGetSelectionOwner(c->dpy, c->a.clipboard);
    return owner != None && owner != c->helper;
}

void ClaimClipboard() {
    Connection* c = gConn;
    if (!c) {
        return;
    }
    XSetSelectionOwner(c->dpy, c->a.clipboard, c->helper, CurrentTime);
    XFlush(c->dpy);
}

bool ForeignFormats(std::vector<UINT>* formats) {
    Connection* c = gConn;
    if (!c || !ForeignOwner(c)) {
        return false;
    }
    Fetch f;
    if (!Convert(c->a.clipboard, c->a.targets, &f)) {
        return false;
    }
    bool text = false, image = false;
    for (Atom t : f.atoms) {
        text = text || t == c->a.utf8String || t == c->a.textPlainUtf8 || t == XA_STRING || t == c->a.text;
        image = image || t == c->a.imagePng;
    }
    if (text) {
        formats->push_back(CF_UNICODETEXT);
    }
    if (image) {
        formats->push_back(CF_BITMAP);
    }
    return true;
}

struct PngReader {
    const std::string* data;
    size_t pos;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = (PngReader*)closure;
    if (r->data->size() - r->pos < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    memcpy(out, r->data->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length) {
    ((std::string*)closure)->append((const char*)data, length);
    return CAIRO_STATUS_SUCCESS;
}

bool ForeignImage(cairo_surface_t** image) {
    Connection* c = gConn;
    if (!c || !ForeignOwner(c)) {
        return false;
    }
    Fetch f;
    if (!Convert(c->a.clipboard, c->a.imagePng, &f)) {
        return false;
    }
    PngReader reader{&f.data, 0};
    cairo_surface_t* img = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        return false;
    }
    *image = img;
    return true;
}

bool ForeignText(std::wstring* text) {
    Connection* c = gConn;
    if (!c || !ForeignOwner(c)) {
        return false;
    }
    Fetch f;
    if (Convert(c->a.clipboard, c->a.utf8String, &f) || Convert(c->a.clipboard, c->a.textPlainUtf8, &f)) {
        *text = TextWithWindowsLineEnds(utf8::ToWide(f.data));
        return true;
    }
    if (Convert(c->a.clipboard, XA_STRING, &f)) {
        std::wstring latin1;
        for (unsigned char ch : f.data) {
            latin1.push_back((wchar_t)ch);  // ISO 8859-1
        }
        *text = TextWithWindowsLineEnds(latin1);
        return true;
    }
    return false;
}

void AnswerSelectionRequest(Connection* c, const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    Atom prop = req.property != None ? req.property : req.target;
    std::wstring text;
    bool ours = req.selection == c->a.clipboard;
    // Only what the request can use is fetched: an image costs a rendering.
    bool listing = req.target == c->a.targets;
    bool textTarget = req.target == c->a.utf8String || req.target == c->a.textPlainUtf8 || req.target == c->a.text ||
                      req.target == XA_STRING;
    bool have = ours && (listing || textTarget) && wm::ClipboardTextForExport(&text);
    cairo_surface_t* image = nullptr;
    bool haveImage = ours && (listing || req.target == c->a.imagePng) && wm::ClipboardImageForExport(&image);
    // Data too large for one request would need the incremental protocol;
    // it is refused rather than cut.
    long maxBytes = XExtendedMaxRequestSize(c->dpy) ? XExtendedMaxRequestSize(c->dpy) * 4 - 64
                                                    : XMaxRequestSize(c->dpy) * 4 - 64;
    if ((have || haveImage) && listing) {
        std::vector<Atom> targets = {c->a.targets};
        if (have) {
            targets.insert(targets.end(), {c->a.utf8String, c->a.textPlainUtf8, c->a.text, XA_STRING});
        }
        if (haveImage) {
            targets.push_back(c->a.imagePng);
        }
        XChangeProperty(c->dpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace, (unsigned char*)targets.data(),
                        (int)targets.size());
        reply.property = prop;
    } else if (haveImage && req.target == c->a.imagePng) {
        std::string png;
        if (cairo_surface_write_to_png_stream(image, WritePng, &png) == CAIRO_STATUS_SUCCESS &&
            (long)png.size() <= maxBytes) {
            XChangeProperty(c->dpy, req.requestor, prop, c->a.imagePng, 8, PropModeReplace,
                            (const unsigned char*)png.data(), (int)png.size());
            reply.property = prop;
        }
    } else if (have && textTarget) {
        // The program keeps Windows line ends; other X programs expect LF.
        text = TextWithUnixLineEnds(text);
        std::string bytes;
        // A MIME target is answered with its own name as the type.
        Atom type = req.target == c->a.textPlainUtf8 ? c->a.textPlainUtf8 : c->a.utf8String;
        if (req.target == XA_STRING) {
            type = XA_STRING;
            for (wchar_t ch : text) {
                bytes.push_back(ch < 0x100 ? (char)ch : '?');
            }
        } else {
            bytes = utf8::FromWide(text);
        }
        if ((long)bytes.size() <= maxBytes) {
            XChangeProperty(c->dpy, req.requestor, prop, type, 8, PropModeReplace, (const unsigned char*)bytes.data(),
                            (int)bytes.size());
            reply.property = prop;
        }
    }
    if (image) {
        cairo_surface_destroy(image);
    }
    XSendEvent(c->dpy, req.requestor, False, 0, (XEvent*)&reply);
    XFlush(c->dpy);
}

// ---------------------------------------------------------------------------
// Drops (XDND)

void SendClientMessage(Connection* c, Window to, Atom type, long d0, long d1, long d2, long d3, long d4) {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.display = c->dpy;
    m.window = to;
    m.message_type = type;
    m.format = 32;
    m.data.l[0] = d0, m.data.l[1] = d1, m.data.l[2] = d2, m.data.l[3] = d3, m.data.l[4] = d4;
    XSendEvent(c->dpy, to, False, NoEventMask, (XEvent*)&m);
    XFlush(c->dpy);
}

// The window of ours that would take files dropped at a screen point.
HWND DropTargetAt(int x, int y) {
    return wm::DropTargetOf(WindowFromPoint(POINT{x, y}));
}

void HandleDnd(Connection* c, const XClientMessageEvent& m) {
    Window source = (Window)m.data.l[0];
    if (m.message_type == c->a.xdndEnter) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->dndSource = source;
        c->dndTarget = m.window;
        c->dndVersion = (int)((unsigned long)m.data.l[1] >> 24);
    } else if (m.message_type == c->a.xdndPosition) {
        int x = (int)((unsigned long)m.data.l[2] >> 16), y = (int)(m.data.l[2] & 0xFFFF);
        {
            std::lock_guard<std::mutex> guard(c->lock);
            c->dndX = x, c->dndY = y;
        }
        bool accept = DropTargetAt(x, y) != nullptr;
        SendClientMessage(c, source, c->a.xdndStatus, (long)m.window, accept ? 1 : 0, 0, 0,
                          accept ? (long)c->a.xdndActionCopy : 0);
    } else if (m.message_type == c->a.xdndLeave) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->dndSource = None;
    } else if (m.message_type == c->a.xdndDrop) {
        Time time = c->dndVersion >= 1 ? (Time)m.data.l[2] : CurrentTime;
        // The list comes as a selection conversion to the helper window.
        XConvertSelection(c->dpy, c->a.xdndSelection, c->a.uriList, c->a.xdndSelection, c->helper, time);
        XFlush(c->dpy);
    }
}

void FinishDrop(Connection* c, const std::string& list) {
    Window source, target;
    int x, y;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        source = c->dndSource;
        target = c->dndTarget;
        x = c->dndX, y = c->dndY;
        c->dndSource = None;
    }
    bool done = false;
    if (HWND to = DropTargetAt(x, y)) {
        POINT p{x, y};
        ScreenToClient(to, &p);
        done = wm::DropFiles(to, p, PathsFromUriList(list));
    }
    if (source != None) {
        SendClientMessage(c, source, c->a.xdndFinished, (long)target, done ? 1 : 0,
                          done ? (long)c->a.xdndActionCopy : 0, 0, 0);
    }
}

// ---------------------------------------------------------------------------
// Events

UINT MouseButton(unsigned button) {
    switch (button) {
        case Button1:
            return VK_LBUTTON;
        case Button2:
            return VK_MBUTTON;
        case Button3:
            return VK_RBUTTON;
        case 8:
            return VK_XBUTTON1;
        case 9:
            return VK_XBUTTON2;
        default:
            return 0;
    }
}

void HandleKey(Connection* c, XKeyEvent& ev, bool down) {
    char buf[32];
    KeySym composed = NoSymbol;
    int n = XLookupString(&ev, buf, sizeof buf, &composed, nullptr);
    KeySym base = XLookupKeysym(&ev, 0);
    // The keypad follows Num Lock: the composed symbol tells which it is.
    bool keypad = (base >= XK_KP_Space && base <= XK_KP_9);
    unsigned vk = VirtualKeyFromKeysym(keypad ? composed : base);
    if (!vk) {
        vk = VirtualKeyFromKeysym(composed);
    }
    if (vk) {
        wm::InjectKey(vk, down);
    }
    if (!down || vk) {
        return;
    }
    // A character the US table of TranslateMessage cannot make from a key
    // code: typed as a character.
    uint32_t ch = 0;
    if (composed >= 0x20 && composed <= 0xFF && composed != 0x7F) {
        ch = (uint32_t)composed;  // Latin-1 keysyms are their code points
    } else if ((composed & 0xFF000000) == 0x01000000) {
        ch = (uint32_t)(composed & 0xFFFFFF);  // Unicode keysyms
    } else if (n == 1 && (unsigned char)buf[0] >= 0x20 && (unsigned char)buf[0] < 0x7F) {
        ch = (unsigned char)buf[0];
    }
    if (ch) {
        wm::InjectChar((wchar_t)ch);
    }
}

// The window rectangle for a shown area the display reports, from where
// the shown area sits in the window (offX, offY) and the window's own
// non-client insets: the exact inverse of Move.
//
// A decorated window the window manager maximised is maximised for the
// program too (and restored with it), so that the program does not take
// the maximised rectangle for its normal place.
void ApplyConfigure(HWND hwnd, int x, int y, int w, int h, int offX, int offY, int zoom) {
    RECT wr, shown;
    if (!GetWindowRect(hwnd, &wr) || !wm::ShownArea(hwnd, &shown)) {
        return;
    }
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    bool decorated = (style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME);
    if (decorated && zoom >= 0 && (zoom == 1) != ((style & WS_MAXIMIZE) != 0)) {
        bool byWm;
        {
            std::lock_guard<std::mutex> guard(gZoomedByWmLock);
            byWm = gZoomedByWm.erase(hwnd) > 0;
            if (zoom == 1) {
                gZoomedByWm[hwnd] = true;
            }
        }
        if (zoom == 0 && !byWm) {
            // The program maximised the window: it goes back to the place
            // the program keeps for it.
            ShowWindow(hwnd, SW_RESTORE);
            return;
        }
        SetWindowLongPtrW(hwnd, GWL_STYLE, zoom ? (style | WS_MAXIMIZE) : (style & ~(LONG_PTR)WS_MAXIMIZE));
    }
    int extraW = (wr.right - wr.left) - (shown.right - shown.left);
    int extraH = (wr.bottom - wr.top) - (shown.bottom - shown.top);
    SetWindowPos(hwnd, nullptr, x - offX, y - offY, w + extraW, h + extraH, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window manager reported (or changed) its frame around a window: a
// decorated window is placed again so that its frame is where the window
// rectangle says.
void ExtentsChanged(Connection* c, Window xw) {
    {
        // A window we destroyed meanwhile (a dialog just closed) is not
        // asked about: the error its request would bring, meeting one of
        // the drawing thread's, can cost Xlib the connection.
        std::lock_guard<std::mutex> guard(c->lock);
        if (c->windows.find(xw) == c->windows.end()) {
            return;
        }
    }
    long ext[4];
    if (!ReadExtents(c, xw, ext) || (ext[0] == 0 && ext[2] == 0) || WmMaximized(c, xw)) {
        // None, the frameless full-screen state, or the thinner frame of a
        // maximised window: the normal frame is the one a window rectangle
        // the program keeps refers to.
        return;
    }
    int x, y, w, h, offX, offY;
    HWND hwnd;
    bool first;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        auto it = c->windows.find(xw);
        if (it == c->windows.end()) {
            return;
        }
        Connection::Entry& e = it->second;
        first = !e.haveExtents;
        e.haveExtents = true;
        e.extLeft = (int)ext[0], e.extTop = (int)ext[2];
        if (!e.decorated || (e.offX == e.extLeft && e.offY == e.extTop)) {
            return;
        }
        if (first) {
            // Placed before the frame was known: the window moves so that
            // its frame is where the window rectangle is.
            e.x += e.extLeft - e.offX;
            e.y += e.extTop - e.offY;
            e.quietUntil = std::chrono::steady_clock::now() + kQuiet;
        }
        e.offX = e.extLeft, e.offY = e.extTop;
        x = e.x, y = e.y, w = e.w, h = e.h;
        offX = e.offX, offY = e.offY;
        hwnd = e.hwnd;
    }
    if (first) {
        XMoveWindow(c->dpy, xw, x, y);
        XFlush(c->dpy);
        return;
    }
    // The window manager changed its frame (maximised windows have a thinner
    // one) and placed the window itself: the window rectangle follows.
    wm::CallOnWindowThread(hwnd, [hwnd, x, y, w, h, offX, offY] { ApplyConfigure(hwnd, x, y, w, h, offX, offY, -1); });
}

// A point of one of our X windows (x, y inside it) on the program's screen.
// The X window shows the window's shown area; around a decorated window the
// frame is the window manager's, whose insets differ from the window's own,
// so the display's root coordinates are not the program's there. False
// (root coordinates stand) for a window that is not ours.
bool ToProgramScreen(Connection* c, Window xw, int x, int y, int* sx, int* sy) {
    HWND h = nullptr;
    int left = 0, top = 0;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        auto it = c->windows.find(xw);
        if (it == c->windows.end()) {
            return false;
        }
        h = it->second.hwnd;
        left = it->second.x - it->second.offX;
        top = it->second.y - it->second.offY;
    }
    RECT shown;
    if (!wm::ShownArea(h, &shown)) {
        return false;
    }
    *sx = left + shown.left + x;
    *sy = top + shown.top + y;
    return true;
}

// Part of a window came back into view: the client part is painted again
// by the program, the menu bar above it drawn again into the frame.
void Exposed(Connection* c, Window xw, const XExposeEvent& ex) {
    HWND h = HwndOf(c, xw);
    RECT shown, wr;
    if (!h || !wm::ShownArea(h, &shown) || !GetWindowRect(h, &wr)) {
        return;
    }
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    // X window coordinates to the window's, then to its client area's.
    RECT r{ex.x, ex.y, ex.x + ex.width, ex.y + ex.height};
    OffsetRect(&r, shown.left - (origin.x - wr.left), shown.top - (origin.y - wr.top));
    if (r.bottom > 0) {
        // Everything shown there is drawn again, children included: what
        // the program drew before the display showed the window was lost,
        // and a parent that clips its children (the toolbar's host) would
        // otherwise stop the invalidation above the controls it holds.
        RedrawWindow(h, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    if (r.top < 0) {
        wm::CallOnWindowThread(h, [h] { SendMessageW(h, WM_NCPAINT, 1, 0); });
    }
}

// Another program's window that one of ours lives in moved or changed its
// size: ours follows. False for any other window.
bool HostChanged(Connection* c, const XConfigureEvent& ce) {
    HWND h = nullptr;
    int x = 0, y = 0;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        auto it = c->hosts.find(ce.window);
        if (it == c->hosts.end()) {
            return false;
        }
        Window child;
        XTranslateCoordinates(c->dpy, ce.window, c->root, 0, 0, &x, &y, &child);
        it->second.rootX = x, it->second.rootY = y;
        h = it->second.hwnd;
    }
    int w = ce.width, hh = ce.height;
    wm::CallOnWindowThread(h,
                           [h, x, y, w, hh] { SetWindowPos(h, nullptr, x, y, w, hh, SWP_NOZORDER | SWP_NOACTIVATE); });
    return true;
}

// A touchpad gesture: translated into WM_GESTURE for the window under the
// pointer (the X window's own when none of ours is there).
void HandleGesture(Connection* c, XGenericEventCookie* cookie) {
    wm::TouchpadGesture g;
    Window xw = None;
    switch (cookie->evtype) {
        case XI_GesturePinchBegin:
        case XI_GesturePinchUpdate:
        case XI_GesturePinchEnd: {
            auto* e = static_cast<XIGesturePinchEvent*>(cookie->data);
            g.kind = wm::TouchpadGesture::kPinch;
            g.phase = cookie->evtype == XI_GesturePinchBegin    ? wm::TouchpadGesture::kBegin
                      : cookie->evtype == XI_GesturePinchUpdate ? wm::TouchpadGesture::kUpdate
                                                                : wm::TouchpadGesture::kEnd;
            g.cancelled = (e->flags & XIGesturePinchEventCancelled) != 0;
            g.fingers = e->detail;
            g.x = e->root_x;
            g.y = e->root_y;
            g.scale = e->scale;
            xw = e->event;
            int sx = (int)e->root_x, sy = (int)e->root_y;
            if (ToProgramScreen(c, xw, (int)e->event_x, (int)e->event_y, &sx, &sy)) {
                g.x = sx, g.y = sy;
            }
            break;
        }
        case XI_GestureSwipeBegin:
        case XI_GestureSwipeUpdate:
        case XI_GestureSwipeEnd: {
            auto* e = static_cast<XIGestureSwipeEvent*>(cookie->data);
            g.kind = wm::TouchpadGesture::kSwipe;
            g.phase = cookie->evtype == XI_GestureSwipeBegin    ? wm::TouchpadGesture::kBegin
                      : cookie->evtype == XI_GestureSwipeUpdate ? wm::TouchpadGesture::kUpdate
                                                                : wm::TouchpadGesture::kEnd;
            g.cancelled = (e->flags & XIGestureSwipeEventCancelled) != 0;
            g.fingers = e->detail;
            g.x = e->root_x;
            g.y = e->root_y;
            g.dx = e->delta_x;
            g.dy = e->delta_y;
            xw = e->event;
            int sx = (int)e->root_x, sy = (int)e->root_y;
            if (ToProgramScreen(c, xw, (int)e->event_x, (int)e->event_y, &sx, &sy)) {
                g.x = sx, g.y = sy;
            }
            break;
        }
        default:
            return;
    }
    HWND top = HwndOf(c, xw);
    if (!top) {
        return;
    }
    std::vector<GESTUREINFO> infos = c->gestureTranslator.Translate(g);
    if (infos.empty()) {
        return;
    }
    HWND target = WindowFromPoint(POINT{infos[0].ptsLocation.x, infos[0].ptsLocation.y});
    if (!target || GetAncestor(target, GA_ROOT) != top) {
        target = top;
    }
    wm::DeliverGestures(target, infos);
}

void HandleEvent(Connection* c, XEvent& ev) {
    if (ev.type == GenericEvent && ev.xcookie.extension == c->xiOpcode && c->gestures) {
        if (XGetEventData(c->dpy, &ev.xcookie)) {
            HandleGesture(c, &ev.xcookie);
            XFreeEventData(c->dpy, &ev.xcookie);
        }
        return;
    }
    switch (ev.type) {
        case Expose:
            Exposed(c, ev.xexpose.window, ev.xexpose);
            break;
        case DestroyNotify: {
            HWND h = nullptr;
            {
                std::lock_guard<std::mutex> guard(c->lock);
                auto it = c->hosts.find(ev.xdestroywindow.window);
                if (it != c->hosts.end()) {
                    h = it->second.hwnd;
                    c->hosts.erase(it);
                }
            }
            if (h) {
                wm::CallOnWindowThread(h, [h] { PostMessageW(h, WM_CLOSE, 0, 0); });
            }
            break;
        }
        case ConfigureNotify: {
            XConfigureEvent& ce = ev.xconfigure;
            if (HostChanged(c, ce)) {
                break;
            }
            {
                std::lock_guard<std::mutex> guard(c->lock);
                auto it = c->windows.find(ce.window);
                auto now = std::chrono::steady_clock::now();
                if (it != c->windows.end() &&
                    (now < it->second.quietUntil || (it->second.fullAsks > 0 && now < it->second.stateAskedUntil))) {
                    // Still moving, or the full-screen request not taken
                    // yet: wait until it stops.
                    it->second.reportWaiting = true;
                    it->second.quietUntil = std::max(it->second.quietUntil, now + kSettle);
                    break;
                }
            }
            int x = ce.x, y = ce.y;
            if (!ce.send_event) {
                // A real event gives the place in the parent (a frame);
                // the window manager's synthetic one the place on screen.
                Window child;
                XTranslateCoordinates(c->dpy, ce.window, c->root, 0, 0, &x, &y, &child);
            }
            HWND h = nullptr;
            bool changed = false;
            int offX = 0, offY = 0;
            {
                std::lock_guard<std::mutex> guard(c->lock);
                auto it = c->windows.find(ce.window);
                if (it != c->windows.end()) {
                    Connection::Entry& e = it->second;
                    h = e.hwnd;
                    changed = e.x != x || e.y != y || e.w != ce.width || e.h != ce.height;
                    e.x = x, e.y = y, e.w = ce.width, e.h = ce.height;
                    offX = e.offX, offY = e.offY;
                }
            }
            int zoomed = h ? ZoomChange(c, ce.window) : -1;
            if (h && (changed || zoomed >= 0)) {
                int w = ce.width, hh = ce.height;
                wm::CallOnWindowThread(
                    h, [h, x, y, w, hh, offX, offY, zoomed] { ApplyConfigure(h, x, y, w, hh, offX, offY, zoomed); });
            }
            break;
        }
        case FocusIn:
            if (HWND h = HwndOf(c, ev.xfocus.window); h && ev.xfocus.mode != NotifyGrab) {
                // A window that a modal dialog disabled passes the focus on
                // to that dialog. The activation came from the display, so it
                // is not asked of the display again.
                wm::CallOnWindowThread(h, [h] {
                    tActivatedByDisplay = true;
                    wm::ActivateFromDisplay(h);
                    tActivatedByDisplay = false;
                });
            }
            break;
        case KeyPress:
        case KeyRelease: {
            if (!HwndOf(c, ev.xkey.window)) {
                break;
            }
            if (ev.type == KeyRelease && XEventsQueued(c->dpy, QueuedAfterReading)) {
                // Auto-repeat: a release followed at once by a press of the
                // same key is no release; Windows sends repeated presses.
                XEvent next;
                XPeekEvent(c->dpy, &next);
                if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
                    break;
                }
            }
            HandleKey(c, ev.xkey, ev.type == KeyPress);
            break;
        }
        case MotionNotify: {
            if (!HwndOf(c, ev.xmotion.window)) {
                break;
            }
            XEvent last = ev;
            while (XCheckTypedWindowEvent(c->dpy, ev.xmotion.window, MotionNotify, &last)) {
            }
            int sx = last.xmotion.x_root, sy = last.xmotion.y_root;
            ToProgramScreen(c, last.xmotion.window, last.xmotion.x, last.xmotion.y, &sx, &sy);
            wm::InjectMouseMove(sx, sy);
            break;
        }
        case EnterNotify:
        case LeaveNotify: {
            XCrossingEvent& ce = ev.xcrossing;
            // A grab taking the pointer (our own capture) moves nothing; its
            // release reports where the pointer is now. An X window of ours
            // has no X children, so every other crossing enters or leaves
            // one of our windows.
            if (!HwndOf(c, ce.window) || ce.mode == NotifyGrab) {
                break;
            }
            int sx = ce.x_root, sy = ce.y_root;
            ToProgramScreen(c, ce.window, ce.x, ce.y, &sx, &sy);
            if (ev.type == EnterNotify) {
                wm::InjectMouseMove(sx, sy);
            } else {
                wm::InjectMouseLeave(sx, sy);
            }
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            if (!HwndOf(c, ev.xbutton.window)) {
                break;
            }
            XButtonEvent& be = ev.xbutton;
            bool down = ev.type == ButtonPress;
            int sx = be.x_root, sy = be.y_root;
            ToProgramScreen(c, be.window, be.x, be.y, &sx, &sy);
            if (be.button >= 4 && be.button <= 7) {
                if (down) {
                    wm::InjectMouseMove(sx, sy);
                    bool horizontal = be.button >= 6;
                    int delta = (be.button == 4 || be.button == 7) ? 120 : -120;
                    wm::InjectWheel(delta, horizontal);
                }
            } else if (UINT b = MouseButton(be.button)) {
                wm::InjectMouseButton(b, down, sx, sy);
            }
            break;
        }
        case ClientMessage: {
            XClientMessageEvent& m = ev.xclient;
            if (m.message_type == c->a.wmProtocols && (Atom)m.data.l[0] == c->a.wmDeleteWindow) {
                if (HWND h = HwndOf(c, m.window)) {
                    wm::CallOnWindowThread(h, [h] { SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0); });
                }
            } else {
                HandleDnd(c, m);
            }
            break;
        }
        case SelectionRequest:
            AnswerSelectionRequest(c, ev.xselectionrequest);
            break;
        case SelectionClear:
            if (ev.xselectionclear.selection == c->a.clipboard) {
                wm::ClipboardOwnershipLost();
            }
            break;
        case SelectionNotify: {
            XSelectionEvent& se = ev.xselection;
            if (se.selection == c->a.xdndSelection) {
                std::string list;
                if (se.property != None) {
                    ReadProperty(c, c->helper, se.property, &list, nullptr);
                }
                FinishDrop(c, list);
                break;
            }
            std::string data;
            Atom type = None;
            bool ok = se.property != None && ReadProperty(c, c->helper, se.property, &data, &type);
            std::lock_guard<std::mutex> guard(c->lock);
            if (c->fetch.pending && !c->fetch.done && se.target == c->fetch.target) {
                c->fetch.done = true;
                c->fetch.ok = ok;
                if (ok && type == XA_ATOM) {
                    const long* v = (const long*)data.data();
                    c->fetch.atoms.assign(v, v + data.size() / sizeof(long));
                } else {
                    c->fetch.data = std::move(data);
                }
                c->fetched.notify_all();
            }
            break;
        }
        case PropertyNotify:
            if (ev.xproperty.window == c->root &&
                (ev.xproperty.atom == c->a.netWorkarea || ev.xproperty.atom == c->a.netCurrentDesktop)) {
                ReadScreens(c);
            } else if (ev.xproperty.atom == c->a.netFrameExtents) {
                ExtentsChanged(c, ev.xproperty.window);
            } else if (ev.xproperty.atom == c->a.netWmState) {
                // Maximised or restored by the window manager: handled with
                // the place the window then has, once the display is quiet.
                std::lock_guard<std::mutex> guard(c->lock);
                if (auto it = c->windows.find(ev.xproperty.window); it != c->windows.end()) {
                    if (it->second.fullAsks > 0) {
                        it->second.fullAsks--;
                    }
                    it->second.reportWaiting = true;
                    it->second.quietUntil = std::max(it->second.quietUntil, std::chrono::steady_clock::now() + kSettle);
                }
            }
            break;
        default:
            break;
    }
}

// The display went away (the server ended, the connection broke). Like
// every X client the program ends: its windows can never be seen again and
// nothing could close them. Another thread may be inside Xlib, so nothing
// is cleaned up.
[[noreturn]] void EndWithoutDisplay() {
    static const char kMessage[] = "velloranpdf: the connection to the X display was lost\n";
    (void)!write(2, kMessage, sizeof kMessage - 1);
    _exit(1);
}

int LostDisplay(Display*) {
    EndWithoutDisplay();
}

// Reports held back while the display settled: the place each window now
// has, asked of the server, goes to the program when it differs from the
// place the program gave.
void TakeSettledPlaces(Connection* c) {
    std::vector<Window> settled;
    {
        auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(c->lock);
        for (auto& [xw, e] : c->windows) {
            if (e.reportWaiting && now >= e.quietUntil) {
                e.reportWaiting = false;
                settled.push_back(xw);
            }
        }
    }
    for (Window xw : settled) {
        bool checkState = false, wantFull = false;
        {
            std::lock_guard<std::mutex> guard(c->lock);
            auto it = c->windows.find(xw);
            if (it == c->windows.end()) {
                continue;
            }
            Connection::Entry& e = it->second;
            auto now = std::chrono::steady_clock::now();
            if (now >= e.stateAskedUntil) {
                e.fullAsks = 0;
            } else if (e.fullAsks > 0) {
                // Asked again once the window manager has written its state.
                e.reportWaiting = true;
                e.quietUntil = now + kSettle;
                continue;
            } else {
                checkState = true;
                wantFull = e.wantFull;
            }
        }
        if (checkState) {
            bool taken = WmFullscreen(c, xw) == wantFull;
            std::lock_guard<std::mutex> guard(c->lock);
            auto it = c->windows.find(xw);
            if (it == c->windows.end()) {
                continue;
            }
            if (!taken) {
                // Asked again once the window manager has moved on (its
                // state change is reported) or the wait is over.
                it->second.reportWaiting = true;
                it->second.quietUntil = std::chrono::steady_clock::now() + kSettle;
                continue;
            }
            it->second.stateAskedUntil = {};
        }
        Window root, child;
        int x, y, x0, y0;
        unsigned w, h, border, depth;
        if (!XGetGeometry(c->dpy, xw, &root, &x0, &y0, &w, &h, &border, &depth) ||
            !XTranslateCoordinates(c->dpy, xw, c->root, 0, 0, &x, &y, &child)) {
            continue;
        }
        HWND hwnd = nullptr;
        int offX = 0, offY = 0;
        bool changed;
        {
            std::lock_guard<std::mutex> guard(c->lock);
            auto it = c->windows.find(xw);
            if (it == c->windows.end() || it->second.reportWaiting) {
                continue;
            }
            Connection::Entry& e = it->second;
            changed = e.x != x || e.y != y || e.w != (int)w || e.h != (int)h;
            e.x = x, e.y = y, e.w = (int)w, e.h = (int)h;
            hwnd = e.hwnd, offX = e.offX, offY = e.offY;
        }
        int zoomed = ZoomChange(c, xw);
        if (!changed && zoomed < 0) {
            continue;
        }
        int iw = (int)w, ih = (int)h;
        wm::CallOnWindowThread(
            hwnd, [hwnd, x, y, iw, ih, offX, offY, zoomed] { ApplyConfigure(hwnd, x, y, iw, ih, offX, offY, zoomed); });
    }
}

void EventLoop(Connection* c) {
    for (;;) {
        while (XPending(c->dpy)) {
            XEvent ev;
            XNextEvent(c->dpy, &ev);
            HandleEvent(c, ev);
        }
        TakeSettledPlaces(c);
        pollfd fds[2] = {{ConnectionNumber(c->dpy), POLLIN, 0}, {c->wake[0], POLLIN, 0}};
        // Other threads talk to the server too (painting, clipboard): a reply
        // they wait for can carry events that Xlib then queues without this
        // thread seeing the socket become readable. The time-out bounds how
        // long such an event waits in Xlib's queue.
        if (poll(fds, 2, 50) < 0) {
            continue;
        }
        if (fds[1].revents) {
            char b[16];
            (void)!read(c->wake[0], b, sizeof b);
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            LostDisplay(c->dpy);
        }
    }
}

int IgnoreErrors(Display*, XErrorEvent*) {
    // Requests about windows another client destroyed meanwhile (drag
    // sources, clipboard requestors) fail harmlessly.
    return 0;
}

// The connection to the display. A server that is there can still drop a
// new connection during its setup: Xvfb resets one that arrives while
// another client is going away, which a test driving us with one short-lived
// xdotool after another does all the time. One failure would leave the
// program without a display for good (its windows never shown, a message
// box answered by its default button), so the connection is asked for again
// for about ten seconds before the program goes on headless: on a busy
// machine a server's reset (its keymap compiled again) takes seconds.
Display* Connect() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        if (Display* dpy = XOpenDisplay(nullptr)) {
            return dpy;
        }
        if (Clock::now() + pause > giveUp) {
            return nullptr;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(100));
    }
}

Connection* Open() {
    std::lock_guard<std::mutex> guard(gOpenLock);
    if (gConn || gTried) {
        return gConn;
    }
    gTried = true;
    const char* headless = getenv("VPDF_HEADLESS");
    const char* display = getenv("DISPLAY");
    if ((headless && strcmp(headless, "1") == 0) || !display || !*display) {
        return nullptr;
    }
    Display* dpy = Connect();
    if (!dpy) {
        return nullptr;
    }
    XSetErrorHandler(IgnoreErrors);
    XSetIOErrorHandler(LostDisplay);
    auto* c = new Connection();
    c->dpy = dpy;
    c->screen = DefaultScreen(dpy);
    c->root = RootWindow(dpy, c->screen);
    int xiEvent = 0, xiError = 0;
    if (XQueryExtension(dpy, "XInputExtension", &c->xiOpcode, &xiEvent, &xiError)) {
        int major = 2, minor = 4;
        c->gestures = XIQueryVersion(dpy, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 4));
    }
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "CLIPBOARD",
                           "TARGETS", "TEXT", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_MOTIF_WM_HINTS",
                           "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_PID", "VPDF_SELECTION",
                           "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                           "XdndFinished", "XdndSelection", "XdndActionCopy", "text/uri-list", "image/png",
                           "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK",
                           "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_ACTIVE_WINDOW", "text/plain;charset=utf-8"};
    static_assert(sizeof(names) / sizeof(names[0]) == sizeof(Atoms) / sizeof(Atom));
    XInternAtoms(dpy, (char**)names, sizeof(names) / sizeof(names[0]), False, (Atom*)&c->a);
    c->helper = XCreateSimpleWindow(dpy, c->root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, c->helper, PropertyChangeMask);
    XSelectInput(dpy, c->root, PropertyChangeMask);
    ReadScreens(c);
    if (pipe(c->wake) != 0) {
        XCloseDisplay(dpy);
        delete c;
        return nullptr;
    }
    XFlush(dpy);
    gConn = c;
    c->thread = std::thread(EventLoop, c);
    c->thread.detach();
    return c;
}

wm::Presenter* Factory(HWND topLevel) {
    Connection* c = Open();
    return c ? new XPresenter(c, topLevel) : nullptr;
}

// Where another program's display window is on the screen (win/nativehost.h).
bool NativeWindowRect(uintptr_t id, RECT* onScreen) {
    Connection* c = Open();
    if (!c || id == 0) {
        return false;
    }
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(c->dpy, (Window)id, &attrs)) {
        return false;  // no such window (the error itself is ignored)
    }
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(c->dpy, (Window)id, c->root, 0, 0, &x, &y, &child);
    *onScreen = RECT{x, y, x + attrs.width, y + attrs.height};
    return true;
}

// Bytes for another program's display window: they go into its property
// VPDF_COPYDATA (8-bit items), and a client message of the same type tells
// it {tag, byte count}.
bool SendNativeData(uintptr_t id, uintptr_t tag, const void* data, uint32_t size) {
    Connection* c = Open();
    if (!c || id == 0 || size > (1u << 20)) {
        return false;
    }
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(c->dpy, (Window)id, &attrs)) {
        return false;
    }
    Atom type = XInternAtom(c->dpy, "VPDF_COPYDATA", False);
    XChangeProperty(c->dpy, (Window)id, type, type, 8, PropModeReplace, (const unsigned char*)data, (int)size);
    SendClientMessage(c, (Window)id, type, (long)tag, (long)size, 0, 0, 0);
    return true;
}

void KeepDisplayAwake(bool on) {
    if (Connection* c = Open()) {
        SetDisplayAwake(c->dpy, on);
    }
}

const wm::DisplayBackend kBackend = {
    {ClaimClipboard, ForeignFormats, ForeignText, ForeignImage}, NativeWindowRect, SendNativeData};

}  // namespace

void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        wm::SetPresenterFactory(Factory);
        wm::SetDisplayBackend(&kBackend);
        wm::SetKeepDisplayAwakeHook(KeepDisplayAwake);
    });
}

bool Connected() {
    std::lock_guard<std::mutex> guard(gOpenLock);
    return gConn != nullptr;
}

bool ConnectNow() {
    return Open() != nullptr;
}

}  // namespace x11
