// SetThreadExecutionState: the process's continuous request to keep the
// display awake, carried out by the display backend.
#include "win/power.h"

#include <mutex>

namespace {

std::mutex gStateLock;
EXECUTION_STATE gContinuous = 0;
void (*gHook)(bool on) = nullptr;

}  // namespace

namespace wm {

void SetKeepDisplayAwakeHook(void (*hook)(bool on)) {
    std::lock_guard<std::mutex> guard(gStateLock);
    gHook = hook;
}

}  // namespace wm

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    if (!(flags & ES_CONTINUOUS)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(gStateLock);
    EXECUTION_STATE previous = gContinuous ? gContinuous : ES_CONTINUOUS;
    bool was = (gContinuous & ES_DISPLAY_REQUIRED) != 0;
    bool now = (flags & ES_DISPLAY_REQUIRED) != 0;
    gContinuous = flags == ES_CONTINUOUS ? 0 : flags;
    if (was != now && gHook) {
        gHook(now);
    }
    return previous;
}
