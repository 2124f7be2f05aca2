// Connects the start page, the About page and the thumbnail cache (viewer
// features) to the shell's history, settings and canvas.
#pragma once

void InstallStartPageHooks();
