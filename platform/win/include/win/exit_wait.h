// Work on a detached thread that must not overlap the process's exit.
//
// exit() runs the finalizers of the program and its libraries (libxml2 frees
// its encoders, static maps are destroyed) while a detached thread may still
// be inside them: a crash after main returned. Such a task runs between
// exitwait::Begin() and exitwait::End(); Begin() registers, once, an exit
// handler that refuses new tasks and waits a few seconds at most for the
// running ones. The handler runs before the finalizers of everything
// constructed before it was registered, so call Prepare() on the thread that
// starts the task, before starting it; what the task itself constructs must
// outlive exit (kept on the heap) or be finished with before End().
// ExitProcess ends with _exit and runs no finalizers: nothing waits there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace exitwait {

struct State {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
    bool exiting = false;
};

// Never destroyed: tasks and the exit handler use it during exit.
inline State& Get() {
    static State* state = new State();
    return *state;
}

inline void WaitForTasksAtExit() {
    // A task that does not end within this is left to the finalizers: exit
    // does not hang on it.
    constexpr auto kMaxWait = std::chrono::seconds(5);
    State& s = Get();
    std::unique_lock<std::mutex> guard(s.lock);
    s.exiting = true;
    s.idle.wait_for(guard, kMaxWait, [&] { return s.running == 0; });
}

inline void Prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        Get();
        std::atexit(WaitForTasksAtExit);
    });
}

// False once the process is exiting: the task must not begin.
inline bool Begin() {
    Prepare();
    State& s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.exiting) {
        return false;
    }
    s.running++;
    return true;
}

inline void End() {
    State& s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.running--;
    s.idle.notify_all();
}

// For a task that waits (for a lock, say): give up, the process is ending.
inline bool Exiting() {
    State& s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.exiting;
}

}  // namespace exitwait
