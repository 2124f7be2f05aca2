// The viewer shell's pieces without windows:
// prefs-roundtrip: loads the settings of the data folder (a first start
//   writes them) and saves them again, as a start and an exit do ("saved:
//   yes", "unchanged" when the text was already on disk, or "no").
// cmdline: parses the arguments as the program's command line.
// restrict: reads a restrictions file and prints the rights and lists.
// open-link: opens a URL (or, with -file, launches a file) under the
//   restrictions of a folder, waiting for the launcher to end; with -doc, a
//   file: URI or a path without a scheme is followed as a link of that
//   document follows it to a file that is no document of the viewer.

#include "base/Owners.h"
#include "base/TextOps.h"
#include "commands.h"
#include "shell/AppTools.h"
#include "shell/CommandLine.h"
#include "shell/LinkNavigator.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"

#include "win/file.h"
#include "win/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A null string prints as "(null)", so an option left unset differs from one set to an empty
// string; a failed conversion gives an empty string.
std::string Utf8(const wchar_t* s) {
    if (!s) {
        return "(null)";
    }
    char* u = text::WideToUtf8(s);
    std::string r = u ? u : "";
    free(u);
    return r;
}

// A failed conversion gives an empty string, so an argument that cannot be converted reaches the
// parser as empty rather than being dropped.
std::wstring Wide(const char* s) {
    wchar_t* w = text::Utf8ToWide(s);
    std::wstring r = w ? w : L"";
    free(w);
    return r;
}

int CmdPrefsRoundtrip(int argc, char** argv) {
    // The restriction policy is set before the settings are loaded, with no restrict flag and the
    // default folder.
    gRestrictionBits = LoadRestrictionsPolicy(false);
    if (!prefs::Load()) {
        return Fail("loading the settings failed");
    }
    // The result is kept for the exit code; the path and report below are printed whether or not
    // the save succeeded.
    bool saved = prefs::Save();
    ScopedFree<wchar_t> path(AppDataFilePath(kSettingsFileName));
    printf("path: %s\n", Utf8(path).c_str());
    printf("portable: %s\n", IsPortableInstall() ? "yes" : "no");
    // A save whose text was already on disk wrote nothing.
    printf("saved: %s\n", !saved ? "no" : prefs::LastSaveWrote() ? "yes" : "unchanged");
    std::string levels;
    // Joins the zoom levels with single spaces in %g form, so 12.5 prints as 12.5 and 100.0 as
    // 100.
    for (float f : *gGlobalPrefs->zoomLevels) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%s%g", levels.empty() ? "" : " ", (double)f);
        levels += buf;
    }
    printf("zoom-levels: %s\n", levels.c_str());
    printf("default-zoom: %g\n", (double)gGlobalPrefs->defaultZoomFloat);
    printf("default-display-mode: %d\n", gGlobalPrefs->defaultDisplayModeEnum);
    printf("history: %zu\n", gGlobalPrefs->fileStates->Len());
    FreeGlobalPrefs();
    // The report is printed in full even when the save failed; only the exit code 1 tells a
    // script.
    return saved ? 0 : 1;
}

// The low byte prints first: 0x00336699 prints as #996633, while kColorUnset prints as -1.
void PrintColor(const char* key, ColorRef c) {
    if (c == kColorUnset) {
        printf("%s: -1\n", key);
    } else {
        printf("%s: #%02x%02x%02x\n", key, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
}

// Each argument is converted from UTF-8 and handed to StartupOptions::Parse unchanged, then every
// resulting option is printed on its own line in a fixed order so scripts can compare the whole
// output.
int CmdCmdline(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; i++) {
        args.push_back(Wide(argv[i]));
    }
    StartupOptions o;
    o.Parse(args);
    for (size_t i = 0; i < o.files.Len(); i++) {
        printf("file: %s\n", Utf8(o.files.At(i)).c_str());
    }
    // benchFiles is read in pairs; the test i + 1 < Len keeps a lone last entry from being printed
    // or read past the end.
    for (size_t i = 0; i + 1 < o.benchFiles.Len(); i += 2) {
        printf("bench: %s %s\n", Utf8(o.benchFiles.At(i)).c_str(), Utf8(o.benchFiles.At(i + 1)).c_str());
    }
    printf("register-for-pdf: %d\n", o.registerForPdf);
    printf("exit-when-done: %d\n", o.exitWhenDone);
    printf("print-dialog: %d\n", o.printDialog);
    printf("printer-name: %s\n", Utf8(o.printerName).c_str());
    printf("print-settings: %s\n", Utf8(o.printSettings).c_str());
    PrintColor("bg-color", o.bgColor);
    printf("inverse-search: %s\n", Utf8(o.inverseSearch).c_str());
    printf("forward-search-file: %s\n", Utf8(o.forwardSearchFile).c_str());
    printf("forward-search-line: %d\n", o.forwardSearchLine);
    printf("fwdsearch-offset: %d\n", o.fwdsearchOffset);
    printf("fwdsearch-width: %d\n", o.fwdsearchWidth);
    PrintColor("fwdsearch-color", o.fwdsearchColor);
    printf("fwdsearch-permanent: %d\n", o.fwdsearchPermanent);
    printf("esc-to-exit: %d\n", o.escToExit);
    printf("reuse-instance: %d\n", o.reuseInstance);
    // lang is a narrow string, printed as is with the same "(null)" marker as the wide ones.
    printf("lang: %s\n", o.lang ? o.lang : "(null)");
    printf("named-dest: %s\n", Utf8(o.namedDest).c_str());
    printf("page: %d\n", o.page);
    printf("restrict: %d\n", o.restrict);
    PrintColor("color-range-text", o.colorRange[0]);
    PrintColor("color-range-background", o.colorRange[1]);
    printf("presentation: %d\n", o.presentation);
    printf("fullscreen: %d\n", o.fullscreen);
    printf("view: %d\n", o.view);
    printf("zoom: %g\n", (double)o.zoom);
    printf("scroll: %d,%d\n", o.scroll.x, o.scroll.y);
    printf("console: %d\n", o.console);
    printf("plugin-parent: %ld\n", (long)(intptr_t)o.pluginParent);
    printf("plugin-url: %s\n", Utf8(o.pluginUrl).c_str());
    printf("exit-immediately: %d\n", o.exitImmediately);
    printf("silent: %d\n", o.silent);
    printf("manga-mode: %d\n", o.mangaMode);
    printf("stress-test-path: %s\n", Utf8(o.stressTestPath).c_str());
    printf("stress-test-filter: %s\n", Utf8(o.stressTestFilter).c_str());
    printf("stress-test-ranges: %s\n", Utf8(o.stressTestRanges).c_str());
    printf("stress-test-cycles: %d\n", o.stressTestCycles);
    printf("stress-windows: %d\n", o.stressWindows);
    printf("stress-random: %d\n", o.stressRandom);
    printf("crash-on-open: %d\n", o.crashOnOpen);
    return 0;
}

// Items are joined with single spaces; an empty list prints the key with nothing after it.
void PrintList(const char* key, const GrowArray<char*>& list) {
    std::string s;
    for (const char* item : list) {
        s += s.empty() ? "" : " ";
        s += item;
    }
    printf("%s: %s\n", key, s.c_str());
}

// Options shared by restrict and open-link: -restrict, -folder DIR.
bool LoadPolicy(int& argc, char**& argv) {
    bool restrict = false;
    std::wstring folder;
    bool haveFolder = false;
    // Consumes leading options only: it stops on the first argument without a dash, and on -file
    // or -doc without consuming them so CmdOpenLink can read them. Any other dash argument,
    // including -folder given as the last argument, fails.
    while (argc > 0 && argv[0][0] == '-') {
        if (strcmp(argv[0], "-restrict") == 0) {
            restrict = true;
        } else if (strcmp(argv[0], "-folder") == 0 && argc > 1) {
            folder = Wide(argv[1]);
            haveFolder = true;
            // This extra step skips the folder value, and the step at the loop's end skips the
            // option itself; a later -folder replaces an earlier one.
            argc--;
            argv++;
        } else if (strcmp(argv[0], "-file") == 0 || strcmp(argv[0], "-doc") == 0) {
            break;
        } else {
            return false;
        }
        argc--;
        argv++;
    }
    // Runs even when no option was given, so a successful call leaves gRestrictionBits set; argc
    // and argv are references, leaving the caller with the remaining arguments.
    gRestrictionBits = LoadRestrictionsPolicy(restrict, haveFolder ? folder.c_str() : nullptr);
    return true;
}

int CmdRestrict(int argc, char** argv) {
    // After the options nothing may remain; a -file or -doc stops LoadPolicy without being
    // consumed and so also leads to the usage text.
    if (!LoadPolicy(argc, argv) || argc != 0) {
        return Usage(*FindCommand("restrict"));
    }
    printf("bits: 0x%x\n", gRestrictionBits);
    PrintList("link-protocols", gLinkSchemes);
    PrintList("safe-file-types", gLaunchableFileTypes);
    return 0;
}

int CmdOpenLink(int argc, char** argv) {
    if (!LoadPolicy(argc, argv)) {
        return Usage(*FindCommand("open-link"));
    }
    std::wstring doc;
    // -doc is only recognized directly after the policy options and before -file; its path goes
    // through OsPathToWide, the file-system conversion, rather than through Wide.
    if (argc > 1 && strcmp(argv[0], "-doc") == 0) {
        doc = OsPathToWide(argv[1]);
        argc -= 2;
        argv += 2;
    }
    bool file = argc > 0 && strcmp(argv[0], "-file") == 0;
    if (file) {
        argc--;
        argv++;
    }
    // Exactly one target must remain, and -doc together with -file is refused.
    if (argc != 1 || (file && !doc.empty())) {
        return Usage(*FindCommand("open-link"));
    }
    // Set before any launch so that the launcher's process is kept and can be taken and waited for
    // below.
    KeepLaunchedProcessForTesting(true);
    std::wstring target = file ? OsPathToWide(argv[0]) : Wide(argv[0]);
    bool opened;
    const wchar_t* colon = wcschr(target.c_str(), L':');
    if (!doc.empty() && (IsFileUri(target.c_str()) || !colon)) {
        // As a link of the document does: a file: URI becomes its path, and
        // the path is followed by the launch rules.
        ScopedFree<wchar_t> path;
        // A plain path is copied; a file: URI becomes a path only when its scheme is allowed,
        // otherwise path stays empty and opened ends up false.
        if (!IsFileUri(target.c_str())) {
            path.Set(text::DupW(target.c_str()));
        } else if (LinkSchemeAllowed(target.c_str())) {
            path.Set(FileUriToPath(target.c_str()));
        }
        // LinkFilePath receives the document's path along with the link's path, and its result is
        // what gets printed and launched.
        ScopedFree<wchar_t> full(path.Get() ? LinkFilePath(path, doc.c_str()) : nullptr);
        if (full.Get()) {
            printf("path: %s\n", Utf8(full).c_str());
        }
        opened = full.Get() && LaunchFileIfSafe(full);
    } else {
        opened = file ? LaunchFileIfSafe(target.c_str()) : OpenLinkInBrowser(target.c_str());
    }
    // Null when nothing was launched; otherwise the wait is bounded at 30 seconds and the handle
    // is closed either way.
    HANDLE process = TakeLaunchedProcessForTesting();
    if (process) {
        WaitForSingleObject(process, 30000);
        CloseHandle(process);
    }
    // The exit code is 0 whether or not the target opened; scripts read this line instead.
    printf("opened: %s\n", opened ? "yes" : "no");
    return 0;
}

}  // namespace

// Each name string must match the FindCommand lookup in its handler's Usage call.
VPDF_COMMAND(prefs_roundtrip,
             "prefs-roundtrip",
             "prefs-roundtrip",
             "load and save the settings file of the data folder ($XDG_DATA_HOME or beside the program)",
             CmdPrefsRoundtrip);
VPDF_COMMAND(cmdline, "cmdline", "cmdline [ARG...]", "parse the arguments as the viewer's command line", CmdCmdline);
VPDF_COMMAND(restrict,
             "restrict",
             "restrict [-restrict] [-folder DIR]",
             "read the restrictions file (of DIR or beside the program) and print the rights and lists",
             CmdRestrict);
VPDF_COMMAND(open_link,
             "open-link",
             "open-link [-restrict] [-folder DIR] [-doc PDF | -file] URL-OR-PATH",
             "open a link (or launch a file) under the restrictions, as a click on a link (of PDF) does",
             CmdOpenLink);
