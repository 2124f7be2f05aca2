// The shell's side of the ebook windows: what the ebook frames need of the
// shell (file history, settings, document windows, shared commands), handed
// to the ebook library once at start-up.
#pragma once

#include "ebook/EbookFrame.h"

// Fills gEbookShell and points the ebook code at the settings in use.
void InstallEbookShellServices();
