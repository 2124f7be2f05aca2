// The window table, creation and destruction, window longs, properties,
// text and the window tree.
#include "window_internal.h"
#include "win/dde.h"

#include "win/kernel.h"
#include "win/thread.h"

#include <algorithm>
#include <cstring>

namespace wm::detail {

std::recursive_mutex& Mutex() {
    // Never destroyed: threads may still end (and clean up their windows)
    // while static objects are being destroyed at exit.
    static std::recursive_mutex* mutex = new std::recursive_mutex();
    return *mutex;
}

State& S() {
    // Built once on first use by a function-local static initialiser. The desktop takes the first
    // handle, and every handle afterwards steps by 4. The desktop has no class, so cls is null for
    // it.
    static State* state = [] {
        State* s = new State();
        auto desktop = std::make_unique<Window>();
        desktop->hwnd = (HWND)s->nextHandle;
        s->nextHandle += 4;
        desktop->isDesktop = true;
        desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
        desktop->phase = Phase::Alive;
        s->desktop = desktop->hwnd;
        s->windows[desktop->hwnd] = std::move(desktop);
        return s;
    }();
    return *state;
}

// Returns the window whatever its phase; FindLive additionally hides windows that are being
// destroyed. The pointer is only good until the window is erased from the table.
Window* Find(HWND hwnd) {
    auto& windows = S().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

Window* FindLive(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->phase != Phase::Destroying ? w : nullptr;
}

Window* Desktop() {
    Window* d = Find(S().desktop);
    // The desktop covers the primary monitor, as on Windows.
    SetRect(&d->rect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    d->client = d->rect;
    return d;
}

bool IsTopLevel(const Window* w) {
    return !w->isDesktop && w->parent == S().desktop;
}

HWND Root(Window* w) {
    // Climbs parents until it reaches a top-level window, or the desktop, which is its own root. A
    // broken chain gives nullptr.
    while (w && !w->isDesktop && !IsTopLevel(w)) {
        w = Find(w->parent);
    }
    return w ? w->hwnd : nullptr;
}

bool VisibleChain(const Window* w) {
    // Every window from w up to the desktop must carry WS_VISIBLE; the desktop's own style is not
    // checked. A chain that breaks before reaching the desktop counts as not visible.
    while (w && !w->isDesktop) {
        if (!(w->style & WS_VISIBLE)) {
            return false;
        }
        w = Find(w->parent);
    }
    return w != nullptr;
}

// rect and client are stored in the parent's client coordinates, or in screen coordinates for
// top-level windows. This function and ClientOrigin recurse into each other, adding the client
// offsets up the chain. For example, a top-level client at (10,30) and a child client at (5,5)
// inside it put the child's children at screen (15,35).
POINT ParentOrigin(const Window* w) {
    if (w->isDesktop || IsTopLevel(w)) {
        return POINT{0, 0};
    }
    Window* p = Find(w->parent);
    return p ? ClientOrigin(p) : POINT{0, 0};
}

POINT ClientOrigin(const Window* w) {
    if (w->isDesktop) {
        return POINT{0, 0};
    }
    POINT o = ParentOrigin(w);
    return POINT{o.x + w->client.left, o.y + w->client.top};
}

RECT ScreenRect(const Window* w) {
    POINT o = ParentOrigin(w);
    RECT r = w->rect;
    OffsetRect(&r, o.x, o.y);
    return r;
}

// Gives the client width and height as a rect at (0,0).
RECT ClientSize(const Window* w) {
    return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
}

// Lists descendants in pre-order, parents before children, and leaves out root itself.
void Descendants(const Window* root, std::vector<HWND>* out) {
    for (HWND c : root->children) {
        out->push_back(c);
        if (Window* cw = Find(c)) {
            Descendants(cw, out);
        }
    }
}

// Lists descendants in post-order, each child subtree before its parent, and ends with w itself.
static void PostOrder(const Window* w, std::vector<HWND>* out) {
    for (HWND c : w->children) {
        if (Window* cw = Find(c)) {
            PostOrder(cw, out);
        }
    }
    out->push_back(w->hwnd);
}

static void Unlink(Window* w) {
    // Does nothing if the parent is already gone. w->parent is left as it was; Link overwrites it.
    if (Window* p = Find(w->parent)) {
        auto& ch = p->children;
        ch.erase(std::remove(ch.begin(), ch.end(), w->hwnd), ch.end());
    }
}

// Top-level windows go on top of the other non-topmost ones; child windows
// go to the bottom, so that the first child is the first one created (the
// order dialogs rely on for tabbing).
static void Link(Window* w, Window* parent) {
    w->parent = parent->hwnd;
    auto& ch = parent->children;
    if (!parent->isDesktop) {
        ch.push_back(w->hwnd);
        return;
    }
    // On the desktop, a topmost window goes to the front. A non-topmost window goes just after the
    // leading run of topmost windows. For example, with [T1, T2, N1], where the T windows are
    // topmost, a new non-topmost window lands at index 2 and a new topmost one at index 0.
    auto it = ch.begin();
    if (!(w->exStyle & WS_EX_TOPMOST)) {
        while (it != ch.end()) {
            Window* o = Find(*it);
            if (!o || !(o->exStyle & WS_EX_TOPMOST)) {
                break;
            }
            ++it;
        }
    }
    ch.insert(it, w->hwnd);
}

// Destroys hwnd and its children: WM_DESTROY parents first, WM_NCDESTROY
// children first, then the objects go.
void DestroyInternal(HWND hwnd, bool sendDestroy) {
    std::vector<HWND> tree{hwnd};  // parents before children
    std::vector<HWND> order;       // children before parents
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return;
        }
        Descendants(w, &tree);
        // Marking the whole tree Destroying first hides it from FindLive and FindWindowExW, and
        // makes a re-entrant DestroyWindow on any of these windows return TRUE at once.
        for (HWND h : tree) {
            if (Window* d = Find(h)) {
                d->phase = Phase::Destroying;
            }
        }
        PostOrder(w, &order);
    }
    // The lock is released before any window proc runs, since procs may call back in. A caller
    // passes false when WM_NCCREATE failed, so only WM_NCDESTROY is sent. IsWindow is checked
    // before each message because a proc may already have removed a window further down the list.
    if (sendDestroy) {
        for (HWND h : tree) {
            if (IsWindow(h)) {
                CallProc(h, WM_DESTROY, 0, 0);
            }
        }
    }
    for (HWND h : order) {
        if (IsWindow(h)) {
            CallProc(h, WM_NCDESTROY, 0, 0);
        }
    }
    // Each window is removed under its own short lock, children before parents. Its timers, its
    // parent link, its class count, its focus, active and capture references, and every owner
    // reference to it are all cleared.
    for (auto it = order.begin(); it != order.end(); ++it) {
        std::unique_ptr<Window> gone;
        {
            Guard lock(Mutex());
            auto& windows = S().windows;
            auto found = windows.find(*it);
            if (found == windows.end()) {
                continue;
            }
            Window* w = found->second.get();
            KillTimersOf(w->hwnd);
            Unlink(w);
            if (w->cls) {
                w->cls->windows--;
            }
            State& s = S();
            if (s.focus == w->hwnd) {
                s.focus = nullptr;
            }
            if (s.active == w->hwnd) {
                s.active = nullptr;
            }
            if (s.capture == w->hwnd) {
                s.capture = nullptr;
            }
            for (auto& [h, other] : windows) {
                if (other->owner == w->hwnd) {
                    other->owner = nullptr;
                }
            }
            // The Window is moved out of the table so that presenter->Destroyed runs after the
            // lock is released; the object is freed at the end of the iteration.
            gone = std::move(found->second);
            windows.erase(found);
        }
        if (gone->presenter) {
            gone->presenter->Destroyed();
        }
    }
}

// Removes every window of a thread at once and takes no lock itself. No messages are sent, and no
// presenter is notified. Presenters are moved out and returned, so they outlive the erased windows
// and belong to the caller.
std::vector<std::unique_ptr<Presenter>> DropWindowsOfThread(DWORD thread) {
    std::vector<std::unique_ptr<Presenter>> presenters;
    std::vector<HWND> mine;
    for (auto& [h, w] : S().windows) {
        if (!w->isDesktop && w->thread == thread) {
            mine.push_back(h);
        }
    }
    Window* desktop = Desktop();
    for (HWND h : mine) {
        Window* w = Find(h);
        // Children of other threads outlive this parent as top-level windows.
        for (HWND c : std::vector<HWND>(w->children)) {
            Window* cw = Find(c);
            if (cw && cw->thread != thread) {
                Unlink(cw);
                Link(cw, desktop);
            }
        }
    }
    State& s = S();
    for (HWND h : mine) {
        Window* w = Find(h);
        KillTimersOf(h);
        // Once a parent has been erased, Unlink of its same-thread children finds no parent and
        // does nothing.
        Unlink(w);
        if (w->cls) {
            w->cls->windows--;
        }
        for (HWND* ref : {&s.focus, &s.active, &s.capture}) {
            if (*ref == h) {
                *ref = nullptr;
            }
        }
        if (w->presenter) {
            presenters.push_back(std::move(w->presenter));
        }
        s.windows.erase(h);
    }
    // Owner references are cleared only after every erase, because an owner may be dropped later
    // in the same loop.
    for (auto& [h, w] : s.windows) {
        if (w->owner && !Find(w->owner)) {
            w->owner = nullptr;
        }
    }
    return presenters;
}

}  // namespace wm::detail

using namespace wm::detail;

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
                     LPVOID param) {
    CurrentQueue();
    // The caller's original style is kept. Visible, maximize and minimize are stripped from the
    // stored style and applied only after creation. cs.style still reports the requested bits.
    const DWORD requested = style;
    HWND hwnd;
    {
        Guard lock(Mutex());
        WindowClass* cls = FindClass(className);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        Window* p = nullptr;
        // A null or desktop parent means a top-level window. A parent that is being destroyed is
        // rejected.
        if (parent && parent != S().desktop) {
            p = FindLive(parent);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        if ((style & WS_CHILD) && !p) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        const bool overlapped = !(style & (WS_CHILD | WS_POPUP));
        if (overlapped) {
            // Overlapped windows always have a caption.
            style |= WS_CAPTION | WS_CLIPSIBLINGS;
            exStyle |= WS_EX_WINDOWEDGE;
        }
        // A default x places an overlapped window 26 pixels in from the work area's corner, and
        // replaces y even when y was given. For any other window, a default coordinate becomes 0.
        if (overlapped && x == CW_USEDEFAULT) {
            RECT work = PrimaryWorkArea();
            x = work.left + 26;
            y = work.top + 26;
        } else {
            if (x == CW_USEDEFAULT) {
                x = 0;
            }
            if (y == CW_USEDEFAULT) {
                y = 0;
            }
        }
        // A default width gives an overlapped window three quarters of the work area in both
        // directions, replacing the height argument. For example, a 1920 by 1040 work area gives
        // 1440 by 780.
        if (overlapped && width == CW_USEDEFAULT) {
            RECT work = PrimaryWorkArea();
            width = (work.right - work.left) * 3 / 4;
            height = (work.bottom - work.top) * 3 / 4;
        } else {
            if (width == CW_USEDEFAULT) {
                width = 0;
            }
            if (height == CW_USEDEFAULT) {
                height = 0;
            }
        }
        width = std::max(width, 0);
        height = std::max(height, 0);

        auto w = std::make_unique<Window>();
        hwnd = (HWND)S().nextHandle;
        S().nextHandle += 4;
        w->hwnd = hwnd;
        w->cls = cls;
        w->thread = CurrentThread();
        // The window starts hidden and restored.
        w->style = style & ~(WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
        w->exStyle = exStyle;
        w->proc = cls->proc;
        w->instance = instance;
        w->extra.assign((size_t)cls->wndExtra, 0);
        // For a child, the menu argument is its control id. For any other window it is a real
        // menu, and p becomes the owner, raised to its top-level root, while the window itself
        // links to the desktop.
        if (style & WS_CHILD) {
            w->id = (LONG_PTR)menu;
        } else {
            w->menu = menu;
            w->owner = p ? Root(p) : nullptr;
        }
        w->bars[SB_HORZ].used = (style & WS_HSCROLL) != 0;
        w->bars[SB_VERT].used = (style & WS_VSCROLL) != 0;
        SetRect(&w->rect, x, y, x + width, y + height);
        w->client = w->rect;
        w->normal = w->rect;
        Window* linkTo = (style & WS_CHILD) ? p : Desktop();
        Link(w.get(), linkTo);
        // Matched by the decrements in DestroyInternal and DropWindowsOfThread.
        cls->windows++;
        S().windows[hwnd] = std::move(w);
    }

    // Runs only for thick-frame or overlapped windows, after the lock has been released. The lower
    // bound of the clamp is the smaller of the two track sizes, so std::clamp never gets a lower
    // bound above its upper bound. For example, width 50 with min 100 and max 800 becomes 100.
    // width and height are updated too, so CREATESTRUCT reports the clamped size.
    if ((style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD))) {
        MINMAXINFO mmi;
        SendMinMaxInfo(hwnd, &mmi);
        Guard lock(Mutex());
        if (Window* w = Find(hwnd)) {
            int cx = std::clamp<int>(width, std::min(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x), mmi.ptMaxTrackSize.x);
            int cy =
                std::clamp<int>(height, std::min(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y), mmi.ptMaxTrackSize.y);
            width = cx;
            height = cy;
            w->rect.right = w->rect.left + cx;
            w->rect.bottom = w->rect.top + cy;
            w->client = w->rect;
            w->normal = w->rect;
        }
    }

    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    // A desktop parent is reported as null, just like no parent.
    cs.hwndParent = parent && parent != GetDesktopWindow() ? parent : nullptr;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = (LONG)requested;
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // If WM_NCCREATE returns 0, the window is torn down without WM_DESTROY, and null is returned.
    if (!CallProc(hwnd, WM_NCCREATE, 0, (LPARAM)&cs)) {
        DestroyInternal(hwnd, false);
        return nullptr;
    }
    RECT r;
    {
        Guard lock(Mutex());
        // Each re-lock looks the window up again, because the message just sent may have destroyed
        // it.
        Window* w = Find(hwnd);
        if (!w) {
            return nullptr;
        }
        r = w->rect;
    }
    // The handler receives a copy of the window rect and turns it into the client rect, which is
    // stored as is.
    CallProc(hwnd, WM_NCCALCSIZE, FALSE, (LPARAM)&r);
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return nullptr;
        }
        w->client = r;
    }
    // A return of -1 from WM_CREATE aborts creation, sending WM_DESTROY as well as WM_NCDESTROY.
    if (CallProc(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyInternal(hwnd, true);
        return nullptr;
    }
    LPARAM sizeParam, moveParam;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) {
            return nullptr;
        }
        w->phase = Phase::Alive;
        RECT size = ClientSize(w);
        // Both branches take the client's left and top, since ClientOrigin of a top-level window
        // adds nothing from a parent.
        POINT origin = IsTopLevel(w) ? ClientOrigin(w) : POINT{w->client.left, w->client.top};
        sizeParam = MAKELPARAM(size.right, size.bottom);
        moveParam = MAKELPARAM(origin.x, origin.y);
    }
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED, sizeParam);
    CallProc(hwnd, WM_MOVE, 0, moveParam);
    // If both bits are requested, minimize wins.
    if (requested & (WS_MAXIMIZE | WS_MINIMIZE)) {
        ShowInternal(hwnd, (requested & WS_MINIMIZE) ? SW_SHOWMINNOACTIVE : SW_MAXIMIZE, false);
    }
    if ((requested & WS_VISIBLE) && IsWindow(hwnd)) {
        ShowWindow(hwnd, SW_SHOW);
    }
    // Returns null if any of the messages above destroyed the window.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> owned;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the owning thread may destroy a window. A second call made while destruction is
        // under way succeeds without doing anything.
        if (w->thread != CurrentThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->phase == Phase::Destroying) {
            return TRUE;
        }
        // Only the desktop's children are scanned, since owners are set only on windows linked to
        // the desktop. Owned windows of other threads are left alone; their owner is cleared when
        // this window is erased.
        for (HWND top : Desktop()->children) {
            Window* o = Find(top);
            if (o && o->owner == hwnd && o->thread == w->thread) {
                owned.push_back(top);
            }
        }
    }
    // Owned windows are destroyed first, outside the lock, with a recursive call that applies the
    // same rules.
    for (HWND o : owned) {
        DestroyWindow(o);
    }
    bool visible;
    {
        Guard lock(Mutex());
        // FindLive returns null if destroying the owned windows also destroyed this one.
        Window* w = FindLive(hwnd);
        if (!w) {
            return TRUE;
        }
        visible = (w->style & WS_VISIBLE) != 0;
    }
    if (visible) {
        SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    MoveStateAwayFrom(hwnd, true);
    if (!IsWindow(hwnd)) {
        return TRUE;
    }
    DestroyInternal(hwnd, true);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    Guard lock(Mutex());
    return Find(hwnd) != nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) {
        *processId = GetCurrentProcessId();
    }
    return w->thread;
}

HMENU GetMenu(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    // Null for a child, because a child's menu argument was stored as its id.
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || w->isDesktop || (w->style & WS_CHILD)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->menu = menu;
    }
    // SWP_FRAMECHANGED makes the frame be recalculated now that a menu has been added or removed.
    SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A null proc returns 0.
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Window longs

static LONG_PTR AccessLong(HWND hwnd, int index, const LONG_PTR* value, size_t bytes) {
    // Style writes are sent through WM_STYLECHANGING and WM_STYLECHANGED with the lock released.
    // The handler may change ss.styleNew, and whatever it leaves is stored. The old style is
    // returned whatever the width requested.
    if (value && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
        STYLESTRUCT ss;
        {
            Guard lock(Mutex());
            Window* w = Find(hwnd);
            if (!w || w->isDesktop) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
        }
        ss.styleNew = (DWORD)*value;
        CallProc(hwnd, WM_STYLECHANGING, (WPARAM)index, (LPARAM)&ss);
        {
            Guard lock(Mutex());
            Window* w = Find(hwnd);
            if (!w) {
                return 0;
            }
            if (index == GWL_STYLE) {
                w->style = ss.styleNew;
                // Adding a scroll style marks the bar as used; removing it never clears the mark.
                if (ss.styleNew & WS_HSCROLL) {
                    w->bars[SB_HORZ].used = true;
                }
                if (ss.styleNew & WS_VSCROLL) {
                    w->bars[SB_VERT].used = true;
                }
            } else {
                w->exStyle = ss.styleNew;
            }
        }
        CallProc(hwnd, WM_STYLECHANGED, (WPARAM)index, (LPARAM)&ss);
        return (LONG_PTR)ss.styleOld;
    }

    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || w->isDesktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    // A non-negative index is a byte offset into the extra bytes, and the whole value must fit.
    // For example, with 8 extra bytes, SetWindowLongW at index 4 works (4 + 4 = 8), but index 5
    // fails. On the 32-bit path the old value is sign-extended and the new one is truncated.
    if (index >= 0) {
        if ((size_t)index + bytes > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        if (bytes == sizeof(LONG_PTR)) {
            memcpy(&old, &w->extra[index], bytes);
            if (value) {
                memcpy(&w->extra[index], value, bytes);
            }
        } else {
            LONG v32;
            memcpy(&v32, &w->extra[index], bytes);
            old = v32;
            if (value) {
                v32 = (LONG)*value;
                memcpy(&w->extra[index], &v32, bytes);
            }
        }
        return old;
    }
    switch (index) {
        case GWLP_WNDPROC:
            old = (LONG_PTR)w->proc;
            if (value) {
                w->proc = (WNDPROC)*value;
            }
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            if (value) {
                w->userData = *value;
            }
            return old;
        case GWLP_ID:
            old = w->id;
            if (value) {
                w->id = *value;
            }
            return old;
        case GWLP_HINSTANCE:
            old = (LONG_PTR)w->instance;
            if (value) {
                w->instance = (HINSTANCE)*value;
            }
            return old;
        // Reads the parent of a child or the owner of any other window. A write changes only the
        // owner of a non-child window, setting it to the root of the given window, or to null if
        // that window does not exist.
        case GWLP_HWNDPARENT:
            old = (LONG_PTR)((w->style & WS_CHILD) ? w->parent : w->owner);
            if (value && !(w->style & WS_CHILD)) {
                Window* o = Find((HWND)*value);
                w->owner = o ? Root(o) : nullptr;
            }
            return old;
        // Reached only for reads, since style writes returned above.
        case GWL_STYLE:
            return (LONG_PTR)w->style;
        case GWL_EXSTYLE:
            return (LONG_PTR)w->exStyle;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    return AccessLong(hwnd, index, nullptr, sizeof(LONG_PTR));
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    return AccessLong(hwnd, index, &value, sizeof(LONG_PTR));
}

LONG GetWindowLongW(HWND hwnd, int index) {
    return (LONG)AccessLong(hwnd, index, nullptr, sizeof(LONG));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    LONG_PTR v = value;
    return (LONG)AccessLong(hwnd, index, &v, sizeof(LONG));
}

// Properties

static std::wstring PropKey(LPCWSTR name) {
    // An atom becomes "#" followed by its number, so atoms and strings share one list.
    if (IsAtom(name)) {
        return L"#" + std::to_wstring((uintptr_t)name);
    }
    return name;
}

// Keys compare case-insensitively. Setting an existing key replaces its data; a new key is
// appended.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !name) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::wstring key = PropKey(name);
    for (auto& p : w->props) {
        if (SameName(p.first, key.c_str())) {
            p.second = data;
            return TRUE;
        }
    }
    w->props.emplace_back(key, data);
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !name) {
        return nullptr;
    }
    std::wstring key = PropKey(name);
    for (auto& p : w->props) {
        if (SameName(p.first, key.c_str())) {
            return p.second;
        }
    }
    return nullptr;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !name) {
        return nullptr;
    }
    std::wstring key = PropKey(name);
    for (auto it = w->props.begin(); it != w->props.end(); ++it) {
        // Only the first matching key is removed.
        if (SameName(it->first, key.c_str())) {
            HANDLE data = it->second;
            w->props.erase(it);
            return data;
        }
    }
    return nullptr;
}

// Text

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A null text is sent as an empty string, and the result is whatever the window proc returns
    // for WM_SETTEXT.
    return (BOOL)SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : L""));
}

// A window of another thread is not asked (it might be busy): its text is
// read directly, as Windows does.
static bool OwnThread(HWND hwnd, std::wstring* text) {
    // Hands back a copy of the stored text, plus whether the window belongs to the calling thread.
    // For a missing window the text is empty and the answer is false, so callers report length 0.
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        text->clear();
        return false;
    }
    *text = w->text;
    return w->thread == CurrentThread();
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int size) {
    // A null buffer or a size of 0 or less returns 0 without touching the buffer.
    if (!text || size <= 0) {
        return 0;
    }
    std::wstring own;
    if (OwnThread(hwnd, &own)) {
        return (int)SendMessageW(hwnd, WM_GETTEXT, (WPARAM)size, (LPARAM)text);
    }
    // Truncates to size - 1 characters and always terminates the buffer.
    int n = (int)std::min<size_t>(own.size(), (size_t)size - 1);
    own.copy(text, n);
    text[n] = 0;
    return n;
}

int GetWindowTextLengthW(HWND hwnd) {
    std::wstring own;
    if (OwnThread(hwnd, &own)) {
        return (int)SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    }
    return (int)own.size();
}

// The tree

HWND GetDesktopWindow() {
    Guard lock(Mutex());
    return S().desktop;
}

HWND GetParent(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->style & WS_CHILD) {
        // A child whose parent is the desktop reports null.
        return w->parent == S().desktop ? nullptr : w->parent;
    }
    // A popup reports its owner, while an overlapped window reports null even if it has an owner.
    if (w->style & WS_POPUP) {
        return w->owner;
    }
    return nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
    Guard lock(Mutex());
    Window* w = FindLive(child);
    // A null new parent means the desktop. A window being destroyed cannot be moved or used as the
    // new parent.
    Window* p = newParent ? FindLive(newParent) : Desktop();
    if (!w || w->isDesktop || !p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Walks up from the new parent to the desktop and refuses if the window itself is on that
    // path.
    for (Window* a = p; a; a = a->isDesktop ? nullptr : Find(a->parent)) {
        if (a == w) {
            SetLastError(ERROR_INVALID_PARAMETER);  // no cycles
            return nullptr;
        }
    }
    HWND old = w->parent;
    // The old area is invalidated in the old parent before the move, while w->rect is still in
    // that parent's coordinates. The WS_CHILD style is left unchanged.
    if (Window* op = Find(old); op && VisibleChain(w)) {
        RECT r = w->rect;
        InvalidateLocked(op, &r, true, true);
    }
    Unlink(w);
    Link(w, p);
    if (VisibleChain(w)) {
        InvalidateLocked(w, nullptr, true, true);
    }
    return old;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_CHILD) {
        // The first child is the top of the z-order, and for child windows it is also the first
        // one created.
        return w->children.empty() ? nullptr : w->children.front();
    }
    if (cmd == GW_OWNER) {
        return w->owner;
    }
    // The desktop has no siblings.
    Window* p = w->isDesktop ? nullptr : Find(w->parent);
    if (!p) {
        return nullptr;
    }
    auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return sib.front();
        case GW_HWNDLAST:
            return sib.back();
        case GW_HWNDNEXT:
            return it == sib.end() || it + 1 == sib.end() ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return it == sib.begin() || it == sib.end() ? nullptr : *(it - 1);
        case GW_ENABLEDPOPUP:
            // Always null.
            return nullptr;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || w->isDesktop) {
        return nullptr;
    }
    switch (flags) {
        case GA_PARENT:
            // A top-level window reports the desktop here.
            return w->parent;
        case GA_ROOT:
            return Root(w);
        case GA_ROOTOWNER: {
            // Follows the owner chain, starting from the top-level root.
            Window* r = Find(Root(w));
            while (r && r->owner) {
                r = Find(r->owner);
            }
            return r ? r->hwnd : nullptr;
        }
        default:
            return nullptr;
    }
}

BOOL IsChild(HWND parent, HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    // The walk continues only through windows with WS_CHILD, so a popup or top-level window in
    // between ends the search.
    while (w && (w->style & WS_CHILD) && !w->isDesktop) {
        if (w->parent == parent) {
            return TRUE;
        }
        w = Find(w->parent);
    }
    return FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Guard lock(Mutex());
    Window* w = Find(dialog);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Searches direct children only, in list order, and compares ids after truncating them to int.
    for (HWND c : w->children) {
        Window* cw = Find(c);
        if (cw && (int)cw->id == id) {
            return c;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    // A non-child window has no control id.
    if (!w || !(w->style & WS_CHILD)) {
        SetLastError(w ? ERROR_CONTROL_ID_NOT_FOUND : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return (int)w->id;
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
    Guard lock(Mutex());
    // A null parent searches the top-level windows.
    Window* p = parent ? Find(parent) : Desktop();
    if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    WindowClass* cls = nullptr;
    if (className) {
        cls = FindClass(className);
        // An unknown class name returns null without setting an error.
        if (!cls) {
            return nullptr;
        }
    }
    // If childAfter is not among the children, the search never starts and returns null.
    bool started = childAfter == nullptr;
    for (HWND c : p->children) {
        if (!started) {
            started = c == childAfter;
            continue;
        }
        Window* w = Find(c);
        if (!w || w->phase == Phase::Destroying) {
            continue;
        }
        if (cls && w->cls != cls) {
            continue;
        }
        // The window name must match the whole text, compared case-insensitively.
        if (windowName && !SameName(w->text, windowName)) {
            continue;
        }
        return c;
    }
    return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    // The local windows are searched first; other instances are asked only when nothing local
    // matches.
    HWND w = FindWindowExW(nullptr, nullptr, className, windowName);
    // Another instance's windows are known through its DDE socket.
    return w ? w : DdeFindRemoteWindow(className, windowName);
}
