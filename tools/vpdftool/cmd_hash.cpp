#include "commands.h"

int CmdMurmur2(int argc, char** argv) {
    return Fail("murmur2: not built yet");
}
