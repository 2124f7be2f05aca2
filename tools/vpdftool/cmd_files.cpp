// dirwalk: the plain files of a folder tree as the program's directory walker
// sees them, so scripts can compare the walk with find.

#include "base/DirWalker.h"
#include "commands.h"
#include "win/file.h"

#include <string>

static int CmdDirWalk(int argc, char** argv);

VPDF_COMMAND(dirwalk, "dirwalk", "dirwalk DIR", "list the plain files below DIR (one \"path:\" line each)", CmdDirWalk);

static int CmdDirWalk(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("dirwalk"));
    }
    // File names pass through as bytes, whatever their encoding.
    std::wstring dir = OsPathToWide(argv[0]);
    DirWalker walker(dir.c_str(), true);
    if (!walker.Start()) {
        return Fail("dirwalk: cannot list '%s'", argv[0]);
    }
    while (const wchar_t* path = walker.Next()) {
        std::string bytes = WideToOsPath(path);
        printf("path: ");
        fwrite(bytes.data(), 1, bytes.size(), stdout);
        putchar('\n');
    }
    return fflush(stdout) == 0 ? 0 : Fail("dirwalk: cannot write the output");
}
