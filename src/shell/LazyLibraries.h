// The libraries the viewer binds on first use instead of at its start
// (cmake/LazyLibraries.cmake): OpenSSL's libcrypto and the image and script
// libraries of the PDF engine. Each is mapped and relocated by the dynamic
// loader as before, only no longer on the path to the first page: the
// first call of one of its functions loads it (on the calling thread), and
// once the first page is on screen a thread loads the rest.
//
// They are bound as the loader binds a program's libraries: loaded into the
// global scope, and each function looked up in the default order (preloaded
// libraries first) with the version the program was built against, where a
// definition without a version also answers, as it does for the loader. So
// a preloaded library that wraps a function of libcrypto is the one called,
// and its dlsym(RTLD_NEXT) finds libcrypto's.
//
// A library that does not load ends nothing by itself: the background load
// only says so on stderr and in the trace. The first call that needs it (or a
// function it lacks) ends the program with the dynamic loader's message,
// which names the library, followed by the Debian package that brings it,
// and exit code 127, after gBeforeLazyLibraryExit has run.
#pragma once

// Starts loading those not loaded yet on a thread of its own; once per
// process. Does nothing in a program linked with them the usual way (the
// tests).
void StartLoadingLazyLibraries();

// Called once, on the thread whose call cannot be bound, before the program
// ends; message is the line about to be written to stderr. The viewer saves
// its session here. Another thread that needs a missing function meanwhile
// waits for the end.
extern void (*gBeforeLazyLibraryExit)(const char* message);
// Called on each other thread whose call cannot be bound while the first
// one ends the program, before it waits for the end (the viewer's UI thread
// saves the session here when the first thread waits for it).
extern void (*gWhileLazyLibraryExitWaits)();
// Called with each line written to stderr about a library that does not
// load (the viewer puts it in its trace).
extern void (*gLazyLibraryLog)(const char* line);
