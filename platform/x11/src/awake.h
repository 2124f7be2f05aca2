// The display kept awake (screen saver suspended, display power saving off)
// or given back as it was.
#pragma once

typedef struct _XDisplay Display;

namespace x11 {

void SetDisplayAwake(Display* dpy, bool on);

}  // namespace x11
