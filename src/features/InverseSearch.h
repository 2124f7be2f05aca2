// The editor command of inverse search: the user's command template (for
// example `editor --line %l "%f"`) is split into arguments first, and only
// then are %f (the source file, as a full path), %l (line), %c (column) and
// %% substituted inside each argument. The program then runs directly with
// that argument vector, never through a shell, so a source file name from a
// synchronisation file can never add arguments or commands of its own.
#pragma once

#include "win/types.h"

#include <string>
#include <vector>

// The argument vector of the command: the template split by the Windows
// command-line rules, then %f, %l, %c and %% replaced in each argument (any
// other "%x", and a '%' at the end, stay as they are). Empty when the
// template names no program.
std::vector<std::wstring> ExpandInverseSearchCommand(const wchar_t* cmdLine, const wchar_t* file, unsigned line, unsigned col);

// A command line that splits back into exactly these arguments (the first
// one by the rule for program names); empty when that cannot be written (a
// program name holding a quotation mark).
std::wstring JoinCommandLine(const std::vector<std::wstring>& args);

// Starts the editor in workingDir (null: the current folder). False when the
// command is empty or cannot be started. *processOut (when given) receives
// the process handle, which the caller closes.
bool RunInverseSearchCommand(const wchar_t* cmdLine,
                             const wchar_t* file,
                             unsigned line,
                             unsigned col,
                             const wchar_t* workingDir,
                             HANDLE* processOut = nullptr);

// The inverse-search commands of the editors installed on this system (found
// on the PATH), TeX editors first, each as `"<full path>" <arguments>` with
// %f and %l. When no editor is there, the desktop's opener of files
// (xdg-open) with the file alone, if it exists. Empty when nothing is found.
std::vector<std::wstring> InstalledEditorCommands();
