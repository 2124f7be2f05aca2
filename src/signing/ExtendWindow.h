// The extend window: a second window that mirrors a document window's
// canvas, scaled down to fit and centred.
#pragma once

#include "base/Geometry.h"
#include "win/types.h"
#include "win/window.h"

// Where the canvas goes in the extend window: the canvas area (the
// viewport without its 4-pixel border, srcDx x srcDy) and the rectangle in
// the extend window's client area (cw x ch) it is copied to.
struct ExtendMirror {
    int srcDx = 0, srcDy = 0;
    IntRect dest;
};
// The copy keeps the canvas size when it fits, else it is scaled down by
// the larger of the two ratios (whole pixels, truncated), centred. Nothing
// to copy (empty dest) for an empty canvas or client area.
ExtendMirror ComputeExtendMirror(int viewportDx, int viewportDy, int cw, int ch);

// Copies the canvas into the extend window; 0 or the failure's code.
HRESULT DuplicateToExtendWindow(HWND extendWnd, HWND canvasWnd, IntRect viewport);
