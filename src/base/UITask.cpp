#include "UITask.h"

#include "win/kernel.h"
#include "win/module.h"
#include "win/window.h"

#include <atomic>
#include <mutex>

static const wchar_t kDispatchClassName[] = L"UITask_Wnd_Class";
static const wchar_t kDispatchWindowTitle[] = L"UITask Dispatch Window";

// Read by posting workers, written once by the UI thread.
static std::atomic<HWND> gDispatchWnd{nullptr};

static LRESULT UITaskWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kUITaskMessage) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    UITask* task = (UITask*)lParam;
    // A stray message without a task must not take the UI thread down.
    if (task) {
        task->Perform();
        delete task;
    }
    return 0;
}

HWND InitUITaskDispatch() {
    static std::mutex initLock;
    std::lock_guard<std::mutex> guard(initLock);
    if (HWND hwnd = gDispatchWnd.load()) {
        return hwnd;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = UITaskWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kDispatchClassName;
    // A failed registration (the class exists already) leaves the creation
    // below to tell whether a usable class is there.
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, kDispatchClassName, kDispatchWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                                nullptr);
    gDispatchWnd.store(hwnd);
    return hwnd;
}

BOOL PostUITask(UITask* task) {
    HWND hwnd = gDispatchWnd.load();
    // PostMessageW with no window would queue a thread message on the
    // posting thread, where no one ever runs or frees the task.
    if (!hwnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostMessageW(hwnd, kUITaskMessage, 0, (LPARAM)task);
}
