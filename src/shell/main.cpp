// The program's entry. The platform layer's main hands over here with the
// arguments kept in __argc and __argv.
#include "base/CrashHandler.h"
#include "base/Log.h"
#include "shell/AppMain.h"

#include "win/winmain.h"

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    int code = 0;
    // The crash box is this program started again by the crash handler:
    // it shows the message and ends, and traces nothing.
    if (RunCrashBoxIfAsked(__argc, __argv, ShowCrashBox, &code)) {
        return code;
    }
    RegisterTraceProvider();
    // Only the certificate-maintenance branch returns; the interactive one
    // ends the process itself.
    code = AppMain(instance, __argc, __argv);
    UnregisterTraceProvider();
    return code;
}
