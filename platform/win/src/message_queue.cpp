// Per-thread message queues: posting, sending (also across threads),
// retrieval in Windows' order, timers, waiting, and the modal loop.
#include "window_internal.h"

#include "win/kernel.h"
#include "win/presenter.h"
#include "win/thread.h"
#include "win/time.h"

#include <algorithm>

namespace wm::detail {

namespace {

// The calling thread's queue. CurrentQueue creates it on first use and QueueOwner's destructor
// deletes it and resets this to null.
thread_local Queue* tQueue = nullptr;

// Ends the thread's queue when the thread ends: its windows go, and whoever
// still waits for a reply from it gets 0.
struct QueueOwner {
    // Runs at thread exit, because CurrentQueue creates the thread_local owner before the first
    // queue. Presenters of the thread's windows are collected under the lock, but their Destroyed
    // calls happen only after the lock is released.
    ~QueueOwner() {
        Queue* q = tQueue;
        if (!q) {
            return;
        }
        std::vector<std::unique_ptr<Presenter>> presenters;
        {
            Guard lock(Mutex());
            presenters = DropWindowsOfThread(q->thread);
            // Every sender still blocked in CallProc on this queue is released with result 0.
            // Erasing the map entry makes QueueOf miss this thread, so later posts and sends to it
            // fail.
            for (SentMessage* sm : q->sent) {
                sm->done = true;
                sm->result = 0;
                WakeQueue(sm->sender);
            }
            q->sent.clear();
            S().queues.erase(q->thread);
        }
        for (auto& p : presenters) {
            p->Destroyed();
        }
        // The handle and queue are freed only after the entry is gone from the map, so other
        // threads can no longer look the queue up.
        CloseHandle(q->signalHandle);
        delete q;
        tQueue = nullptr;
    }
};

// Filter rules as GetMessage uses them. A null filter matches every message, (HWND)-1 matches only
// messages without a window, and any other value matches that exact window.
bool MatchesWindow(HWND msgWindow, HWND filter) {
    if (!filter) {
        return true;
    }
    if (filter == (HWND)-1) {
        return msgWindow == nullptr;
    }
    return msgWindow == filter;
}

// min and max both 0 mean no range filter. Otherwise the bounds are inclusive:
// WM_KEYFIRST..WM_KEYLAST takes only key messages, and a non-zero min above max matches nothing.
bool InRange(UINT msg, UINT min, UINT max) {
    return (min == 0 && max == 0) || (msg >= min && msg <= max);
}

bool IsKeyMessage(UINT m) {
    return m >= WM_KEYFIRST && m <= WM_KEYLAST;
}

bool IsMouseMove(UINT m) {
    return m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE;
}

MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return MSG{hwnd, msg, wParam, lParam, GetTickCount(), CurrentCursorPos()};
}

// The earliest due timer of the queue that passes the filters (lock held).
TimerEntry* DueTimer(Queue* q, HWND filter, ULONGLONG now) {
    // The strict '<' keeps the first listed timer among timers due at the same time.
    TimerEntry* best = nullptr;
    for (TimerEntry& t : q->timers) {
        if (t.due <= now && MatchesWindow(t.hwnd, filter) && (!best || t.due < best->due)) {
            best = &t;
        }
    }
    return best;
}

// Milliseconds until the next timer is due (INFINITE without timers).
// A pending WM_MOUSEHOVER counts as a timer.
DWORD TimeToNextTimer(Queue* q) {
    // A hover time of 0 means none is pending. The search starts from the hover time or the first
    // timer and then takes the minimum over all timers. Example: now 1000, timers due at 1050 and
    // 1200, no hover, gives 50. An overdue time gives 0, and the cap keeps the result below
    // INFINITE.
    Guard lock(Mutex());
    ULONGLONG hover = HoverDueTimeLocked(q);
    if (q->timers.empty() && !hover) {
        return INFINITE;
    }
    ULONGLONG now = GetTickCount64();
    ULONGLONG next = hover ? hover : q->timers.front().due;
    for (const TimerEntry& t : q->timers) {
        next = std::min(next, t.due);
    }
    return next <= now ? 0 : (DWORD)std::min<ULONGLONG>(next - now, 0x7FFFFFFF);
}

// Queued cross-thread calls are drained before sent messages. Each item is removed under the lock
// and run without it. The loop ends only when both lists are empty, so items added while one runs
// are handled too.
void DispatchSentMessages(Queue* q) {
    for (;;) {
        SentMessage* sm = nullptr;
        std::function<void()> call;
        {
            Guard lock(Mutex());
            if (!q->calls.empty()) {
                call = std::move(q->calls.front());
                q->calls.pop_front();
            } else if (q->sent.empty()) {
                return;
            } else {
                sm = q->sent.front();
                q->sent.pop_front();
            }
        }
        if (call) {
            call();
            continue;
        }
        // The procedure runs with the lock released.
        LRESULT result = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
        Guard lock(Mutex());
        // The sender returns (and its record goes) once it sees done.
        Queue* sender = sm->sender;
        sm->result = result;
        sm->done = true;
        WakeQueue(sender);
    }
}

// One retrieval step in Windows' order. Handles the sent messages first.
bool Take(Queue* q, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
    // Order of one step: sent messages, posted messages (first match in FIFO order), WM_QUIT,
    // input, WM_PAINT, then WM_TIMER. PostDueHoverLocked runs first so a due hover takes its place
    // among the posted messages. The loop repeats only when removed input is consumed by
    // OnInputRemoved.
    for (;;) {
        DispatchSentMessages(q);
        InputMessage input;
        {
            Guard lock(Mutex());
            PostDueHoverLocked(q);
            // Without remove, the matching message stays where it is.
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
                if (MatchesWindow(it->hwnd, filter) && InRange(it->message, min, max)) {
                    *out = *it;
                    if (remove) {
                        q->posted.erase(it);
                    }
                    return true;
                }
            }
            // Quit is a flag, not a queued message. It comes after all matching posted messages,
            // ignores the window and range filters, and is cleared only when removed. Its wParam
            // carries quitCode.
            if (q->quit) {
                *out = MakeMsg(nullptr, WM_QUIT, (WPARAM)q->quitCode, 0);
                if (remove) {
                    q->quit = false;
                }
                return true;
            }
            // Focus-bound keyboard input is routed first. Drop erases it, and Hold leaves it
            // queued and skips it, so later input can be delivered past it.
            auto it = q->input.begin();
            while (it != q->input.end()) {
                InputMessage in = *it;
                if (in.toFocus) {
                    KeyRoute route = RouteKeyboardInputLocked(in);
                    if (route == KeyRoute::Drop) {
                        it = q->input.erase(it);
                        continue;
                    }
                    if (route == KeyRoute::Hold) {
                        ++it;
                        continue;
                    }
                }
                if (MatchesWindow(in.msg.hwnd, filter) && InRange(in.msg.message, min, max)) {
                    input = in;
                    break;
                }
                ++it;
            }
            // A peek returns the input without calling OnInputRemoved, so the key state follows it
            // only when it is actually removed.
            if (it != q->input.end()) {
                if (!remove) {
                    *out = input.msg;
                    return true;
                }
                q->input.erase(it);
            } else {
                // WM_PAINT is built here, never stored, and nothing here clears the need to paint.
                // It is produced again on each call while FindPaintWindow finds a window. The
                // (HWND)-1 filter excludes it, since a paint message always has a window.
                if (filter != (HWND)-1 && InRange(WM_PAINT, min, max)) {
                    if (HWND p = FindPaintWindow(q->thread, filter)) {
                        *out = MakeMsg(p, WM_PAINT, 0, 0);
                        return true;
                    }
                }
                // lParam carries the timer procedure for DispatchMessageW. On removal the timer is
                // rescheduled from now, not from its old due time, so missed intervals collapse
                // into one WM_TIMER. Example: interval 100, due 1000, taken at 1350, next due
                // 1450.
                if (InRange(WM_TIMER, min, max)) {
                    ULONGLONG now = GetTickCount64();
                    if (TimerEntry* t = DueTimer(q, filter, now)) {
                        *out = MakeMsg(t->hwnd, WM_TIMER, t->id, (LPARAM)t->proc);
                        if (remove) {
                            t->due = now + t->interval;
                        }
                        return true;
                    }
                }
                return false;
            }
        }
        // An input message taken out: the key state follows it, and the
        // mouse routing may still eat it.
        if (OnInputRemoved(input)) {
            *out = input.msg;
            return true;
        }
    }
}

// Tells whether anything of the QS_ kinds in mask is waiting, ignoring window and range filters.
// Keyboard input that routing would drop or hold does not count. Key messages need QS_KEY, mouse
// moves need QS_MOUSEMOVE, and every other input message needs QS_MOUSEBUTTON.
bool HasContent(Queue* q, DWORD mask) {
    Guard lock(Mutex());
    if ((mask & QS_SENDMESSAGE) && (!q->sent.empty() || !q->calls.empty())) {
        return true;
    }
    if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) &&
        (!q->posted.empty() || q->quit || HoverDueLocked(q, GetTickCount64()))) {
        return true;
    }
    for (InputMessage in : q->input) {
        if (in.toFocus && RouteKeyboardInputLocked(in) != KeyRoute::Deliver) {
            continue;
        }
        UINT m = in.msg.message;
        if (IsKeyMessage(m) ? (mask & QS_KEY) : IsMouseMove(m) ? (mask & QS_MOUSEMOVE) : (mask & QS_MOUSEBUTTON)) {
            return true;
        }
    }
    if ((mask & QS_PAINT) && FindPaintWindow(q->thread, nullptr)) {
        return true;
    }
    // The paint and timer checks use a null filter, so any window of the thread counts.
    return (mask & QS_TIMER) && DueTimer(q, nullptr, GetTickCount64());
}

}  // namespace

DWORD CurrentThread() {
    return GetCurrentThreadId();
}

// Null when the thread has no queue: it never called CurrentQueue, or it has already exited.
Queue* QueueOf(DWORD thread) {
    auto& queues = S().queues;
    auto it = queues.find(thread);
    return it == queues.end() ? nullptr : it->second;
}

// Only the owning thread writes tQueue, so it is read here without the lock. The owner object is
// touched before the queue is made so its destructor is registered. The map insertion is locked
// because other threads look queues up there.
Queue* CurrentQueue() {
    if (tQueue) {
        return tQueue;
    }
    static thread_local QueueOwner owner;
    (void)owner;
    auto* q = new Queue();
    q->thread = CurrentThread();
    q->signal = new QueueSignal();
    q->signalHandle = MakeHandle(q->signal);
    Guard lock(Mutex());
    S().queues[q->thread] = q;
    tQueue = q;
    return q;
}

// Accepts null, so callers may pass a queue that might be absent.
void WakeQueue(Queue* q) {
    if (q) {
        q->signal->Signal();
    }
}

// Both Locked helpers expect the lock held. They append at the end, which keeps FIFO order, and
// wake the owner's wait.
void PostLocked(Queue* q, const MSG& msg) {
    q->posted.push_back(msg);
    WakeQueue(q);
}

void PostInputLocked(Queue* q, const InputMessage& input) {
    q->input.push_back(input);
    WakeQueue(q);
}

// On the window's own thread the procedure is called directly, or DefWindowProcW when there is
// none. Across threads, a SentMessage on this stack is queued to the target, and this thread waits
// until done is set. Unknown and desktop windows give 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    DWORD thread;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        if (!w || w->isDesktop) {
            return 0;
        }
        proc = w->proc;
        thread = w->thread;
    }
    if (thread != CurrentThread()) {
        Queue* me = CurrentQueue();
        SentMessage sm{hwnd, msg, wParam, lParam};
        sm.sender = me;
        {
            Guard lock(Mutex());
            Queue* target = QueueOf(thread);
            // Checked again under a new lock hold, because the window or its thread may have gone
            // since the first lookup.
            if (!target || !Find(hwnd)) {
                return 0;
            }
            target->sent.push_back(&sm);
            WakeQueue(target);
        }
        // While waiting, this thread keeps serving messages sent to it, so two threads sending to
        // each other both make progress. The signal is reset before done is checked, so a wake
        // that arrives in between leaves the event set and the wait returns at once.
        for (;;) {
            me->signal->Reset();
            DispatchSentMessages(me);
            {
                Guard lock(Mutex());
                if (sm.done) {
                    return sm.result;
                }
            }
            WaitForSingleObject(me->signalHandle, INFINITE);
        }
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// fn is moved from only when a queue is found; on false the caller's fn is left intact.
bool CallOnThreadLocked(HWND hwnd, std::function<void()>& fn) {
    Window* w = FindLive(hwnd);
    Queue* q = w && !w->isDesktop ? QueueOf(w->thread) : nullptr;
    if (!q) {
        return false;
    }
    q->calls.push_back(std::move(fn));
    WakeQueue(q);
    return true;
}

// Removes every timer of the window whatever its id. Find is used here, not FindLive.
void KillTimersOf(HWND hwnd) {
    Window* w = Find(hwnd);
    Queue* q = w ? QueueOf(w->thread) : nullptr;
    if (!q) {
        return;
    }
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const TimerEntry& e) { return e.hwnd == hwnd; }), t.end());
}

}  // namespace wm::detail

using namespace wm::detail;

bool wm::CallOnWindowThread(HWND hwnd, std::function<void()> fn) {
    Guard lock(Mutex());
    return CallOnThreadLocked(hwnd, fn);
}

// A null window posts a thread message to the caller's own queue, which is created if needed
// before the lock is taken.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) {
        Queue* q = CurrentQueue();
        Guard lock(Mutex());
        PostLocked(q, MakeMsg(nullptr, msg, wParam, lParam));
        return TRUE;
    }
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    Queue* q = w && !w->isDesktop ? QueueOf(w->thread) : nullptr;
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    PostLocked(q, MakeMsg(hwnd, msg, wParam, lParam));
    return TRUE;
}

// A thread that never created a queue makes this fail; unlike PostMessageW with a null window, no
// queue is created here.
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    Guard lock(Mutex());
    Queue* q = QueueOf(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    PostLocked(q, MakeMsg(nullptr, msg, wParam, lParam));
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallProc(hwnd, msg, wParam, lParam);
}

// Repeated calls only overwrite the code; a single WM_QUIT results.
void PostQuitMessage(int exitCode) {
    Queue* q = CurrentQueue();
    Guard lock(Mutex());
    q->quit = true;
    q->quitCode = exitCode;
    WakeQueue(q);
}

static bool ValidFilter(HWND hwnd) {
    return !hwnd || hwnd == (HWND)-1 || IsWindow(hwnd);
}

// Returns -1 on bad arguments, 0 when WM_QUIT is taken, and nonzero otherwise. The signal is reset
// before Take so a post during Take still ends the wait. The wait times out at the next timer or
// hover, so those appear without any post.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg || !ValidFilter(hwnd)) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    Queue* q = CurrentQueue();
    for (;;) {
        q->signal->Reset();
        if (Take(q, msg, hwnd, filterMin, filterMax, true)) {
            return msg->message != WM_QUIT;
        }
        WaitForSingleObject(q->signalHandle, TimeToNextTimer(q));
    }
}

// Never waits. Only PM_REMOVE is read from removeFlags.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg || !ValidFilter(hwnd)) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Take(CurrentQueue(), msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        return 0;
    }
    // A WM_TIMER that carries a procedure never reaches the window procedure, whether or not the
    // procedure is called. The lookup uses the caller's queue, so a timer killed between retrieval
    // and dispatch is skipped. A WM_TIMER with lParam 0 is dispatched to the window like any other
    // message.
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a procedure of a timer that still runs is called: lParam is
        // never trusted as a code address by itself.
        bool known = false;
        {
            Guard lock(Mutex());
            Queue* q = CurrentQueue();
            for (const TimerEntry& t : q->timers) {
                known = known || (t.hwnd == msg->hwnd && t.id == msg->wParam && (LPARAM)t.proc == msg->lParam);
            }
        }
        if (known) {
            ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        }
        return 0;
    }
    // Thread messages have no window and are not delivered anywhere.
    if (!msg->hwnd) {
        return 0;
    }
    if (!IsWindow(msg->hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// One wait slot is kept for the queue signal, so at most MAXIMUM_WAIT_OBJECTS - 1 handles are
// accepted, and the queue's index is count. Example: with count 2, a queue wake returns
// WAIT_OBJECT_0 + 2.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (flags & MWMO_WAITALL) {
        // Waiting for all objects and input at once is not offered.
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    Queue* q = CurrentQueue();
    HANDLE all[MAXIMUM_WAIT_OBJECTS];
    std::copy(handles, handles + count, all);
    all[count] = q->signalHandle;
    // The timeout is recomputed from start on each pass, so wakes for kinds not asked for do not
    // extend the total. Example: 500 ms asked and 320 elapsed gives a 180 ms wait.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        q->signal->Reset();
        if (HasContent(q, wakeMask)) {
            return WAIT_OBJECT_0 + count;
        }
        DWORD timeout = INFINITE;
        if (milliseconds != INFINITE) {
            ULONGLONG elapsed = GetTickCount64() - start;
            timeout = elapsed >= milliseconds ? 0 : (DWORD)(milliseconds - elapsed);
        }
        // Shortens the wait to the next timer or hover time, so a due timer is noticed without any
        // signal.
        if (wakeMask & QS_TIMER) {
            timeout = std::min(timeout, TimeToNextTimer(q));
        }
        DWORD r = WaitForMultipleObjectsEx(count + 1, all, FALSE, timeout, (flags & MWMO_ALERTABLE) != 0);
        if (r == WAIT_OBJECT_0 + count) {
            continue;  // something arrived; see whether it is of the kinds asked for
        }
        // A timeout may come from a timer falling due. Only once the caller's limit has passed
        // does the call return, after a last content check.
        if (r == WAIT_TIMEOUT) {
            if (milliseconds != INFINITE && GetTickCount64() - start >= milliseconds) {
                return HasContent(q, wakeMask) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
            }
            continue;  // a timer became due
        }
        // Any other result, such as a caller handle, abandonment, WAIT_IO_COMPLETION or
        // WAIT_FAILED, passes through unchanged.
        return r;
    }
}

// waitAll maps to MWMO_WAITALL, which the Ex form rejects.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// elapse is clamped to the USER_TIMER range. Window timers can only be set from the window's own
// thread. A matching window and id pair is updated in place, with interval, due time and procedure
// reset. Window timers return id, or 1 when id is 0. A thread timer reuses the given id only when
// it matches an existing thread timer; otherwise it gets a fresh id from nextThreadTimer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    Queue* q;
    if (hwnd) {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || w->isDesktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->thread != CurrentThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        q = QueueOf(w->thread);
    } else {
        q = CurrentQueue();
    }
    Guard lock(Mutex());
    ULONGLONG due = GetTickCount64() + elapse;
    for (TimerEntry& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.interval = elapse;
            t.due = due;
            t.proc = proc;
            return hwnd ? (id ? id : 1) : id;
        }
    }
    if (!hwnd) {
        id = S().nextThreadTimer++;
    }
    q->timers.push_back(TimerEntry{hwnd, id, elapse, due, proc});
    // Wakes a GetMessageW that is waiting with an older timeout, so it recomputes the wait.
    WakeQueue(q);
    return hwnd ? (id ? id : 1) : id;
}

// A window timer can be killed from any thread. A missing entry sets ERROR_INVALID_PARAMETER.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    Queue* q;
    if (hwnd) {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        q = w ? QueueOf(w->thread) : nullptr;
    } else {
        q = CurrentQueue();
    }
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Guard lock(Mutex());
    auto& t = q->timers;
    auto it = std::find_if(t.begin(), t.end(), [&](const TimerEntry& e) { return e.hwnd == hwnd && e.id == id; });
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.erase(it);
    return TRUE;
}

// done is checked before each retrieval, and true is returned only when it holds. On WM_QUIT the
// quit is posted again with the same code, so an enclosing loop also sees it, and false is
// returned. A filter returning true consumes the message without translation or dispatch.
bool wm::RunModalLoop(const std::function<bool()>& done, const std::function<bool(MSG&)>& filter) {
    MSG msg;
    while (!done()) {
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0) {
            PostQuitMessage((int)msg.wParam);
            return false;
        }
        if (r == -1) {
            return false;
        }
        if (filter && filter(msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}
