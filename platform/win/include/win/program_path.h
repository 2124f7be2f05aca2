// Finding a program by its bare name, as every program the viewer starts
// (xdg-open, xdg-email, lp, an editor, CreateProcessW's bare names) is found.
#pragma once

#include <string>

// The program's full path from the folders of PATH (the C library's default
// folders when PATH is unset), or empty: the first executable regular file of
// that name. Empty and relative entries are skipped: they would find a
// program by the folder the viewer runs in (a document's folder, say). A
// name with a "/" is no bare name and gives empty.
std::string FindProgramOnPath(const std::string& name);
