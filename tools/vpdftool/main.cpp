// vpdftool: one command-line driver over the program's libraries, for tests
// and diagnosis. "vpdftool help" lists the subcommands.

#include "commands.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <vector>

static int CmdHelp(int argc, char** argv);

static std::vector<Command>& Commands() {
    static std::vector<Command> commands = {
        {"help", "help [command]", "list the subcommands, or describe one", CmdHelp},
        {"cp2utf8", "cp2utf8 CODEPAGE < in > out", "convert text in a Windows code page to UTF-8", CmdCp2Utf8},
        {"murmur2", "murmur2 STRING", "MurmurHash2 values of a string (UTF-8 argument)", CmdMurmur2},
    };
    return commands;
}

CommandRegistrar::CommandRegistrar(const Command& cmd) {
    Commands().push_back(cmd);
}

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

static int CmdHelp(int argc, char** argv) {
    if (argc > 0) {
        const Command* c = FindCommand(argv[0]);
        if (!c) {
            return Fail("unknown command '%s'", argv[0]);
        }
        printf("usage: vpdftool %s\n%s\n", c->usage, c->help);
        return 0;
    }
    printf("usage: vpdftool COMMAND [ARGS]\n\ncommands:\n");
    std::vector<Command> sorted = Commands();
    std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return strcmp(a.name, b.name) < 0; });
    for (const Command& c : sorted) {
        printf("  %-20s %s\n", c.name, c.help);
    }
    return 0;
}

int main(int argc, char** argv) {
    // Everything the tool parses and prints is locale-independent.
    setlocale(LC_ALL, "C");
    if (argc < 2) {
        CmdHelp(0, nullptr);
        return 2;
    }
    const Command* cmd = FindCommand(argv[1]);
    if (!cmd) {
        Fail("unknown command '%s' (try 'vpdftool help')", argv[1]);
        return 2;
    }
    return cmd->run(argc - 2, argv + 2);
}
