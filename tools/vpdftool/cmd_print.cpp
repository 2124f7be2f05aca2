// vpdftool commands over printing: print-to (the program's command-line
// printing of files) and printers (the printers the layer offers).

#include "commands.h"

#include "base/TextOps.h"
#include "features/Print.h"

#include "win/utf8.h"
#include "win/winspool.h"

#include <cstring>
#include <string>

namespace {

int CmdPrintTo(int argc, char** argv);
int CmdPrinters(int argc, char** argv);

}  // namespace

VPDF_COMMAND(print_to,
             "print-to",
             "print-to (-print-to PRINTER | -print-to-default) [-print-settings TEXT] [-silent] FILE...",
             "prints each file as the program's command line does; the exit code is the number of files that "
             "failed",
             CmdPrintTo);
VPDF_COMMAND(printers,
             "printers",
             "printers",
             "the printers: \"printer: NAME\" lines with default, duplex and the paper numbers",
             CmdPrinters);

namespace {

int CmdPrintTo(int argc, char** argv) {
    const Command* self = FindCommand("print-to");
    std::wstring printer, settings;
    bool toDefault = false, named = false, hasSettings = false, silent = false;
    std::vector<std::wstring> files;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "-print-to") && i + 1 < argc) {
            printer = utf8::ToWide(argv[++i]);
            named = true;
        } else if (!strcmp(argv[i], "-print-to-default")) {
            toDefault = true;
        } else if (!strcmp(argv[i], "-print-settings") && i + 1 < argc) {
            settings = utf8::ToWide(argv[++i]);
            hasSettings = true;
        } else if (!strcmp(argv[i], "-silent")) {
            silent = true;
        } else if (argv[i][0] == '-') {
            return Usage(*self);
        } else {
            files.push_back(utf8::ToWide(argv[i]));
        }
    }
    if ((!named && !toDefault) || files.empty()) {
        return Usage(*self);
    }
    int failures = 0;
    for (const std::wstring& f : files) {
        bool ok = PrintFileToPrinter(f.c_str(), named ? printer.c_str() : nullptr, !silent,
                                     hasSettings ? settings.c_str() : nullptr);
        if (!ok) {
            failures++;
            fprintf(stderr, "vpdftool: printing %s failed\n", utf8::FromWide(f).c_str());
        }
    }
    return failures;
}

int CmdPrinters(int, char**) {
    for (const printers::Printer& p : printers::List()) {
        printf("printer: %s\n", utf8::FromWide(p.name).c_str());
        printf("default: %d\nfile: %d\nduplex: %d\npapers:", p.isDefault, p.isFile, p.duplex);
        for (short paper : p.papers) {
            printf(" %d", paper);
        }
        printf("\ndefaultPaper: %d\n", p.defaultPaper);
    }
    return 0;
}

}  // namespace
