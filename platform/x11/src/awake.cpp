// Keeping the display awake through the screen saver and DPMS extensions.
// Apart from the presenter's other code because the extensions' headers
// define X's own BOOL.
#include "awake.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace x11 {

namespace {

// The screen saver is suspended for this client (the server gives it back
// by itself should the connection end first); display power saving is a
// setting of the whole server, so it is switched back on only when it was
// on and this program switched it off.
std::mutex gAwakeLock;
bool gAwake = false;
bool gDpmsSwitchedOff = false;

}  // namespace

void SetDisplayAwake(Display* dpy, bool on) {
    std::lock_guard<std::mutex> guard(gAwakeLock);
    if (!dpy || on == gAwake) {
        return;
    }
    int eventBase = 0, errorBase = 0;
    if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
        XScreenSaverSuspend(dpy, on ? True : False);
    }
    if (on) {
        CARD16 level = 0;
        BOOL enabled = False;
        if (DPMSQueryExtension(dpy, &eventBase, &errorBase) && DPMSCapable(dpy) && DPMSInfo(dpy, &level, &enabled) &&
            enabled) {
            DPMSDisable(dpy);
            gDpmsSwitchedOff = true;
        }
    } else if (gDpmsSwitchedOff) {
        DPMSEnable(dpy);
        gDpmsSwitchedOff = false;
    }
    gAwake = on;
    XSync(dpy, False);
}

}  // namespace x11
