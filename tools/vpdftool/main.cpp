// vpdftool: one command-line driver over the program's libraries, for tests
// and diagnosis. "vpdftool help" lists the subcommands.

#include "commands.h"

#include "win/startup_memory.h"
#include "x11/x11.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

static int CmdHelp(int argc, char** argv);

// The table is a function-local static so it exists on first use: CommandRegistrar objects in
// other files run during static initialization, in an order the language leaves open, and may call
// this before a namespace-scope vector would be built.
static std::vector<Command>& Commands() {
    static std::vector<Command> commands = {
        {"help", "help [COMMAND]", "list the subcommands, or describe one", CmdHelp,
         "  without COMMAND: every subcommand with one line about it (also \"vpdftool --help\" and \"-h\")\n"
         "  COMMAND: its usage line, what it does, and its arguments and options\n"
         "  exit 0; 2 for an unknown command"},
        {"cp2utf8", "cp2utf8 CODEPAGE < in > out", "convert text in a Windows code page to UTF-8", CmdCp2Utf8},
        {"murmur2", "murmur2 STRING", "MurmurHash2 values of a string (UTF-8 argument)", CmdMurmur2},
    };
    return commands;
}

// Registered commands land after the built-in entries; a name added twice is kept twice, and
// FindCommand returns the earlier one.
CommandRegistrar::CommandRegistrar(const Command& cmd) {
    Commands().push_back(cmd);
}

// Linear scan by exact, case-sensitive name; the first match wins, nullptr when none matches.
const Command* FindCommand(const char* name) {
    for (const Command& c : Commands()) {
        if (strcmp(c.name, name) == 0) {
            return &c;
        }
    }
    return nullptr;
}

int Fail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fputs("vpdftool: ", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

int Usage(const Command& cmd) {
    fprintf(stderr, "usage: vpdftool %s\n", cmd.usage);
    return 2;
}

// Connecting comes first; the environment is read only to name the reason after a failure, checked
// in order: VPDF_HEADLESS exactly "1", then DISPLAY unset or empty, else the server. Example:
// DISPLAY=":0" with no server gives "the display does not answer".
bool NeedDisplay(const char* name, const char* what) {
    x11::Install();
    if (x11::ConnectNow()) {
        return true;
    }
    const char* headless = getenv("VPDF_HEADLESS");
    const char* display = getenv("DISPLAY");
    const char* why = headless && strcmp(headless, "1") == 0 ? "VPDF_HEADLESS=1"
                      : !display || !*display                ? "no DISPLAY"
                                                             : "the display does not answer";
    fprintf(stderr, "vpdftool: %s: %s, and there is no display to show it on (%s)\n", name, what, why);
    return false;
}

// argv starts after "help"; only argv[0] is looked at, extra words are ignored. An unknown name
// exits 2, as a usage error, although Fail itself returns 1.
static int CmdHelp(int argc, char** argv) {
    if (argc > 0) {
        const Command* c = FindCommand(argv[0]);
        if (!c) {
            Fail("unknown command '%s' (try 'vpdftool help')", argv[0]);
            return 2;
        }
        printf("usage: vpdftool %s\n%s\n", c->usage, c->help);
        if (c->details) {
            printf("\n%s", c->details);
            size_t n = strlen(c->details);
            // Keeps the output ending in a newline whether or not the details text ends in one;
            // empty details print just the blank separator line.
            if (n > 0 && c->details[n - 1] != '\n') {
                putchar('\n');
            }
        }
        return 0;
    }
    printf("usage: vpdftool COMMAND [ARGS]\n\ncommands:\n");
    // Sorting a copy leaves the table in registration order while the listing comes out
    // alphabetical.
    std::vector<Command> sorted = Commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return strcmp(a.name, b.name) < 0; });
    for (const Command& c : sorted) {
        printf("  %-20s %s\n", c.name, c.help);
    }
    printf("\n'vpdftool help COMMAND' gives a command's arguments and options.\n");
    return 0;
}

int main(int argc, char** argv) {
    startup_memory::ReleaseRelocations();
    // Everything the tool parses and prints is locale-independent.
    setlocale(LC_ALL, "C");
    // With no command the listing goes to stdout, but the exit status is 2, the usage-error code.
    if (argc < 2) {
        CmdHelp(0, nullptr);
        return 2;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        // "vpdftool --help murmur2" describes murmur2, the same as "vpdftool help murmur2".
        return CmdHelp(argc - 2, argv + 2);
    }
    const Command* cmd = FindCommand(argv[1]);
    if (!cmd) {
        Fail("unknown command '%s' (try 'vpdftool help')", argv[1]);
        return 2;
    }
    // "vpdftool COMMAND --help" is how most tools are asked; the command's
    // own parser would take the word for an argument (a library's name, a
    // string to hash).
    if (argc == 3 && (strcmp(argv[2], "--help") == 0 || strcmp(argv[2], "-h") == 0)) {
        // argv + 1 points at the command's name, which CmdHelp then sees as its argv[0]; only the
        // exact form "COMMAND --help" with nothing after reaches here.
        return CmdHelp(1, argv + 1);
    }
    // The command sees only the words after its name, so its argv[0] is its first argument.
    return cmd->run(argc - 2, argv + 2);
}
