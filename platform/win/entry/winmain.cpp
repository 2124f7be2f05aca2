// The layer's main: keeps the arguments and hands over to WinMain. Alone in
// its library, so that no other program of the build (the tests and tools
// have their own main) can pull it in.
#include "win/startup_memory.h"
#include "win/winmain.h"
#include "win/window.h"

#include <string>

int __argc = 0;
char** __argv = nullptr;

namespace {

// One argument as Windows' command-line splitting reads it back: quoted when
// empty or holding blanks or quotes, with backslashes before a quote doubled.
void AppendArgument(std::string& line, const char* arg) {
    std::string a = arg;
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += a;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

int main(int argc, char** argv) {
    startup_memory::ReleaseRelocations();
    __argc = argc;
    __argv = argv;
    std::string cmdLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) {
            cmdLine += ' ';
        }
        AppendArgument(cmdLine, argv[i]);
    }
    return WinMain(GetModuleHandleW(nullptr), nullptr, &cmdLine[0], SW_SHOWDEFAULT);
}
