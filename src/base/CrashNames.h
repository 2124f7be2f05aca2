// Function names for the frames of a crash report. The crashed process
// writes its frames as bare places ("ADDRESS NN:OFFSET module"): looking
// names up means reading files and allocating, which a crashed process
// cannot do safely. The crash box process names them afterwards from each
// module's own symbol table (the full one when the file has it, else the
// dynamic one), as "module!function+0xdisplacement".
#pragma once

#include <cstdint>
#include <string>

// The report with "!function+0xdisp" added to every frame line whose
// module's symbols name the function holding the place. The modules' paths
// come from moduleLines: lines of /proc/PID/maps ("start-end perms offset
// dev inode path") and the report's own "Module: BASE SIZE NAME PATH"
// lines, either or both. Lines that are not frames, frames already named
// and frames of modules without symbols stay as they are.
// programFile, when given, is a link to the crashed program's own file as it
// was loaded (the crash box passes /proc/self/exe: it runs the crashed
// process's file, even when an upgrade has replaced or removed it on disk
// since, and the maps then name it "PATH (deleted)"): the module the link
// names is read from it, never from whatever its path holds now.
std::string NameCrashReportFrames(const std::string& report,
                                  const std::string& moduleLines,
                                  const std::string& programFile = std::string());

