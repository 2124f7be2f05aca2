// Keeping the display awake: with ES_CONTINUOUS | ES_DISPLAY_REQUIRED the
// display backend suspends the screen saver and display power saving
// until ES_CONTINUOUS alone (or the end of the process through ExitProcess)
// gives them back as they were. ES_SYSTEM_REQUIRED is accepted; the
// session's own suspend policy is left to the session. Returns the previous
// continuous state; flags without ES_CONTINUOUS change nothing and return 0.
#pragma once
#include "win/types.h"

typedef DWORD EXECUTION_STATE;
#define ES_SYSTEM_REQUIRED 0x00000001
#define ES_DISPLAY_REQUIRED 0x00000002
#define ES_CONTINUOUS 0x80000000
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

namespace wm {

// The display backend's way of keeping the display awake (on) or giving
// it back (off); without one the requests change nothing.
void SetKeepDisplayAwakeHook(void (*hook)(bool on));

}  // namespace wm
