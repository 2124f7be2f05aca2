// Work handed to the UI thread. Only the UI thread touches windows; a worker
// thread with a result wraps it in a UITask and posts it to the hidden
// dispatch window, whose procedure (on the UI thread) runs the task and then
// deletes it. Tasks run one at a time, in the order they were posted, since
// they travel through the window's message queue.
#pragma once

#include "win/message.h"
#include "win/types.h"

class UITask {
  public:
    UITask() = default;
    UITask(const UITask&) = delete;
    UITask& operator=(const UITask&) = delete;
    virtual ~UITask() = default;
    // Runs on the UI thread; the task is deleted right after it.
    virtual void Perform() = 0;

    // A static text naming the kind of task, for whoever looks at one in a
    // debugger; nothing here reads it.
    const char* name = "UITask";
};

// The message that carries a task: wParam 0, lParam the UITask*.
constexpr UINT kUITaskMessage = WM_USER + 1;

// Registers "UITask_Wnd_Class" and creates the hidden "UITask Dispatch
// Window" on the calling thread, which thereby becomes the thread that runs
// the tasks. Called once at start-up on the UI thread, before any worker can
// post; a later call returns the window made by the first. Null when the
// window cannot be made.
HWND InitUITaskDispatch();

// Hands the task to the UI thread; safe from any thread. On success the
// dispatch window owns the task. Before InitUITaskDispatch nothing is posted
// and FALSE is returned (ERROR_INVALID_WINDOW_HANDLE); the task then stays
// the caller's. A window message queue is not drained when the message loop
// stops: tasks still queued then are neither run nor deleted.
BOOL PostUITask(UITask* task);
