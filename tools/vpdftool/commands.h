// Subcommands of vpdftool. Each takes the arguments after its name and
// returns the process exit code; output is "key: value" lines, errors go to
// stderr.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct Command {
    const char* name;
    // The arguments, starting with the command's name.
    const char* usage;
    // One line for the list of commands.
    const char* help;
    int (*run)(int argc, char** argv);
    // What "help COMMAND" adds below the line: the arguments and options
    // one by one, the output and the exit status, where the usage line and
    // the help line leave them open.
    const char* details = nullptr;
};

// Prints "vpdftool: <message>" to stderr and returns 1; for failures.
int Fail(const char* fmt, ...);
// Prints the usage line of a command to stderr and returns 2.
int Usage(const Command& cmd);
const Command* FindCommand(const char* name);

// Adds a command to the table; used through VPDF_COMMAND in the file that
// implements it, so each group of commands lives in its own file.
struct CommandRegistrar {
    explicit CommandRegistrar(const Command& cmd);
};
#define VPDF_COMMAND(id, name, usage, help, fn, ...) \
    static CommandRegistrar gRegistrar_##id({name, usage, help, fn __VA_OPT__(, ) __VA_ARGS__})

// A command whose windows only a person can answer (a dialog with no --script
// to answer it, a window that stays until it is closed) shows them on the
// display: installs the X presenter and connects. False, with the reason on
// stderr, when there is no display to show them on (VPDF_HEADLESS=1, no
// DISPLAY, or no server answering it): the command then ends at once instead
// of waiting for an answer that cannot come.
bool NeedDisplay(const char* name, const char* what);

int CmdCp2Utf8(int argc, char** argv);
int CmdMurmur2(int argc, char** argv);

// Helpers the command files share (tool_util.cpp).
// Lower-case hexadecimal text of the bytes.
std::string HexText(const unsigned char* p, size_t n);
// The whole file; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>* out);
// Replaces the file whole with the bytes (built beside it, synced, renamed
// over it: a kill leaves the old file or the new one); false, with the
// reason on stderr, on any failure.
bool WriteFileBytes(const std::string& path, const unsigned char* p, size_t n);
// A cairo surface as a PNG file, written as WriteFileBytes writes.
typedef struct _cairo_surface cairo_surface_t;
bool WritePngFile(cairo_surface_t* surface, const std::string& path);
// A certificate, PEM or DER, as DER; false when the bytes hold none.
bool CertificateDer(const std::vector<unsigned char>& data, std::vector<unsigned char>* der);
