// The frame's DDE messages (WM_DDE_INITIATE is ignored in plugin mode).
#pragma once

#include "win/window.h"

// True when msg was a DDE message; *result is the answer.
bool HandleFrameDdeMessage(HWND frame, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
