#include "commands.h"

int CmdCp2Utf8(int argc, char** argv) {
    return Fail("cp2utf8: not built yet");
}
