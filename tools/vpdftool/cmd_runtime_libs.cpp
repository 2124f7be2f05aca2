// runtime-libs: loads each library that the programs load by name when a
// feature first needs it, from the one table every loader uses, and says
// whether it loads. scripts/check_runtime_libs.sh runs it.

#include "commands.h"
#include "win/dynlibs.h"

#include <cstdio>
#include <cstring>

static int CmdRuntimeLibs(int argc, char** argv) {
    const char* only = nullptr;
    if (argc == 1) {
        only = argv[0];
    } else if (argc != 0) {
        return Usage(*FindCommand("runtime-libs"));
    }
    int missing = 0;
    bool found = false;
    for (int i = 0; i < dynlib::kLibraryCount; i++) {
        auto lib = static_cast<dynlib::Library>(i);
        const dynlib::LibraryInfo& info = dynlib::Info(lib);
        if (only && strcmp(only, info.name) != 0 && strcmp(only, info.soname) != 0) {
            continue;
        }
        found = true;
        bool loads = dynlib::Loads(lib);
        printf("library: %s\nsoname: %s\npackage: %s\nfeature: %s\nloads: %s\n\n", info.name, info.soname, info.package,
               info.feature, loads ? "yes" : "no");
        missing += loads ? 0 : 1;
    }
    if (!found) {
        return Fail("runtime-libs: no library named '%s' is loaded by name", only);
    }
    return missing ? Fail("runtime-libs: %d of the libraries do not load", missing) : 0;
}

VPDF_COMMAND(runtime_libs,
             "runtime-libs",
             "runtime-libs [NAME]",
             "load each library loaded by name at run time (or only NAME: libtiff or libtiff.so.6) and print "
             "library, soname, package, feature and loads: yes|no; exit 1 when one does not load",
             CmdRuntimeLibs);
