// The program's start-up: chooses the run mode from the command line.
#pragma once

#include "win/module.h"

// The first argument text that selects the certificate-maintenance mode;
// an argument that begins with it selects the mode too.
constexpr char kImportCertArgument[] = "-importcert";

// Whether the arguments (argv[1] ... argv[argc-1]) select the
// certificate-maintenance mode.
bool IsImportCertCommandLine(int argc, char** argv);

// Runs the program; the result is the process exit code.
int AppMain(HINSTANCE instance, int argc, char** argv);
