// The libraries the viewer binds on first use instead of at its start
// (cmake/LazyLibraries.cmake): OpenSSL's libcrypto and the image and script
// libraries of the PDF engine. Each is mapped and relocated by the dynamic
// loader as before, only no longer on the path to the first page: the
// first call of one of its functions loads it (on the calling thread), and
// once the first page is on screen a thread loads the rest. A library that
// cannot be loaded ends the program with the dynamic loader's message and
// exit code 127, as a missing library did at the start.
#pragma once

// Starts loading those not loaded yet on a thread of its own; once per
// process. Does nothing in a program linked with them the usual way (the
// tests).
void StartLoadingLazyLibraries();
