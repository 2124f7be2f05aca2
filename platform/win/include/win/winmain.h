// The program's entry as a Windows program has it. The layer's main (library
// vpdf_winmain, linked only into the program) keeps the process's arguments
// in __argc and __argv, as the C runtime of Windows does, and hands over to
// the program's WinMain with the program's module handle, no previous
// instance, the command-line text after the program's name and
// SW_SHOWDEFAULT; what WinMain returns is the exit code.
#pragma once

#include "win/module.h"
#include "win/types.h"

// Defined by the program.
int WinMain(HINSTANCE instance, HINSTANCE prevInstance, LPSTR cmdLine, int showCmd);

// The arguments main was given, program name first; set before WinMain runs.
extern int __argc;
extern char** __argv;
