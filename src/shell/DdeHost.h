// The frame's DDE messages (WM_DDE_INITIATE is ignored in plugin mode).
#pragma once

#include "win/window.h"

// True when msg was a DDE message; *result is the answer.
bool HandleFrameDdeMessage(HWND frame, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

// While a document's password is asked, the prompt's own message loop must
// not run commands that other programs and later starts send: an Open of the
// document being loaded would start a second load and a second prompt, a
// page would be set before the document is in. From HoldDdeCommands to the
// matching ReleaseDdeCommands they wait, in order; then they are posted
// again and run once the load is done, as at any other time. Each is
// acknowledged when it has run.
void HoldDdeCommands();
void ReleaseDdeCommands();
