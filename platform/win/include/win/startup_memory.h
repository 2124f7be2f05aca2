// Memory that only a program's start needed, given back once it has started.
#pragma once

namespace startup_memory {

// The program's table of relocations (hundreds of kilobytes for a program
// with tens of thousands of pointers in its data) is read once, by the
// dynamic loader before main; its pages would stay mapped for the whole run.
// They are clean pages of the program file, so dropping them loses nothing:
// anything that read them again would read them from the file. Call from
// main.
void ReleaseRelocations();

}  // namespace startup_memory
