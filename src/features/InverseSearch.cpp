// Running the inverse-search editor command.

#include "features/InverseSearch.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/ShellUtil.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"

#include "win/crt.h"
#include "win/kernel.h"
#include "win/process.h"
#include "win/program_path.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

namespace {

std::wstring Expand(const wchar_t* pattern, const wchar_t* normalizedFile, unsigned line, unsigned col) {
    std::wstring out;
    for (const wchar_t* p = pattern; *p; p++) {
        if (*p != L'%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (p[1]) {
            case L'f':
                out += normalizedFile ? normalizedFile : L"";
                break;
            case L'l':
                out += std::to_wstring(line);
                break;
            case L'c':
                out += std::to_wstring(col);
                break;
            case L'%':
                out += L'%';
                break;
            default:
                out += p[0];
                out += p[1];
                break;
        }
        // Skips the character after the percent sign, which the switch has already handled.
        p++;
    }
    return out;
}

// An argument needs quotes when it is empty or has a quote or whitespace, since otherwise it would
// vanish or split when the line is parsed again.
bool NeedsQuotes(const std::wstring& arg) {
    if (arg.empty()) {
        return true;
    }
    for (wchar_t c : arg) {
        if (c == L'"' || win_iswspace(c)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Splits first and expands each argument on its own, so a file path with spaces stays inside a
// single argument.
std::vector<std::wstring> ExpandInverseSearchCommand(const wchar_t* cmdLine, const wchar_t* file, unsigned line, unsigned col) {
    std::vector<std::wstring> args = SplitCommandLineW(cmdLine, -1, true);
    ScopedFree<wchar_t> full(PathNormalize(file));
    for (std::wstring& a : args) {
        a = Expand(a.c_str(), full, line, col);
    }
    // An empty program name after expansion means nothing can be run, so the whole list is
    // dropped.
    if (!args.empty() && args[0].empty()) {
        args.clear();
    }
    return args;
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& args) {
    // Gives an empty line, which callers treat as failure, when there is no program name or it
    // holds a quote that plain wrapping could not carry.
    if (args.empty() || args[0].empty() || args[0].find(L'"') != std::wstring::npos) {
        return std::wstring();
    }
    // In a program name quotes only group and backslashes are literal.
    std::wstring line = NeedsQuotes(args[0]) ? L"\"" + args[0] + L"\"" : args[0];
    // For example {"C:\My Ed\e.exe", "x"} joins to "\"C:\My Ed\e.exe\" x": only arguments that
    // need quotes go through QuoteCommandLineArg.
    for (size_t i = 1; i < args.size(); i++) {
        line += L' ';
        line += NeedsQuotes(args[i]) ? QuoteCommandLineArg(args[i]) : args[i];
    }
    return line;
}

bool RunInverseSearchCommand(const wchar_t* cmdLine,
                             const wchar_t* file,
                             unsigned line,
                             unsigned col,
                             const wchar_t* workingDir,
                             HANDLE* processOut) {
    std::wstring joined = JoinCommandLine(ExpandInverseSearchCommand(cmdLine, file, line, col));
    if (joined.empty()) {
        return false;
    }
    HANDLE process = StartProcess(joined.c_str(), workingDir);
    if (!process) {
        return false;
    }
    // With processOut the caller owns the handle and must close it; otherwise it is closed here.
    if (processOut) {
        *processOut = process;
    } else {
        CloseHandle(process);
    }
    return true;
}

namespace {

struct InstalledEditor {
    const char* program;
    const wchar_t* args;
};

// How each editor is asked for a line of a file.
constexpr InstalledEditor kInstalledEditors[] = {
    {"texstudio", L"--line %l \"%f\""},
    {"texmaker", L"\"%f\" -line %l"},
    {"texworks", L"-p=%l \"%f\""},
    {"gvim", L"\"%f\" +%l"},
    {"emacs", L"+%l \"%f\""},
    {"kate", L"--line %l \"%f\""},
    {"kwrite", L"--line %l \"%f\""},
    {"gedit", L"+%l \"%f\""},
    {"xed", L"+%l \"%f\""},
    {"pluma", L"+%l \"%f\""},
    {"geany", L"--line %l \"%f\""},
    {"code", L"--goto \"%f:%l\""},
};

// The program's full path from the PATH's folders, or empty.
std::string FindOnPath(const char* program) {
    return FindProgramOnPath(program);
}

// The executable is quoted while the args pattern keeps its placeholders, to be filled later by
// ExpandInverseSearchCommand; a failed conversion leaves empty quotes.
std::wstring EditorCommand(const std::string& exe, const wchar_t* args) {
    wchar_t* path = text::Utf8ToWide(exe.c_str());
    std::wstring cmd = std::wstring(L"\"") + (path ? path : L"") + L"\" " + args;
    free(path);
    return cmd;
}

}  // namespace

// Lists every editor from the table that is on PATH, in table order; xdg-open is offered only when
// none of them is found.
std::vector<std::wstring> InstalledEditorCommands() {
    std::vector<std::wstring> out;
    for (const InstalledEditor& e : kInstalledEditors) {
        std::string exe = FindOnPath(e.program);
        if (!exe.empty()) {
            out.push_back(EditorCommand(exe, e.args));
        }
    }
    if (out.empty()) {
        std::string opener = FindOnPath("xdg-open");
        if (!opener.empty()) {
            out.push_back(EditorCommand(opener, L"\"%f\""));
        }
    }
    return out;
}
