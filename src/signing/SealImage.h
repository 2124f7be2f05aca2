// The seal image as a document image object (the signature appearance) and
// the seal preview drawn into a window.
#pragma once

#include "base/Geometry.h"
#include "seal/pdf-sign.h"
#include "win/types.h"
#include "win/window.h"

class PdfEngineImpl;

// A document image object made from encoded image bytes (GIF or PNG seals,
// PNG from the text renderer), under the engine's context lock. Results:
// 0; 0x8007054F without a document; 0x8007070C when the library cannot
// make the image.
HRESULT LoadImage(PdfEngineImpl* engine, const BYTE* data, DWORD length, fz_image** image);
// Releases an image made by LoadImage; null in either argument does nothing.
void FreeImage(PdfEngineImpl* engine, fz_image* image);

// Where an image of w x h pixels goes in a client area of cw x ch: at its
// size when it fits, else scaled down by the larger ratio (truncated), and
// centred.
IntRect FitImageInto(int w, int h, int cw, int ch);
// Draws encoded image bytes fitted and centred on white into the window's
// client area (the seal preview). 0 or the failure's code.
HRESULT DrawImageOnWindow(HWND hwnd, const BYTE* data, DWORD length);
