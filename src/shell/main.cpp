#include "base/CrashHandler.h"
#include "shell/AppMain.h"

int main(int argc, char** argv) {
    int code = 0;
    if (RunCrashBoxIfAsked(argc, argv, ShowCrashBox, &code)) {
        return code;
    }
    return AppMain(GetModuleHandleW(nullptr), argc, argv);
}
