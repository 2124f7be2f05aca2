// Geometry of a seal placement (SigPos, pdf-sign.h): the size the seal
// image has on the page and the rectangle it covers around its point.
#pragma once

#include "seal/pdf-sign.h"

// The seal image's natural size in page points: its pixels times 72 over
// its resolution (MuPDF's default resolution for images that state none).
// 0 x 0 for a null image.
void SigPosImageSize(fz_image* image, float* width, float* height);

// Sets the placement's rectangle x0, y0, x1, y1 from its image and point:
// the image's natural size, width and height swapped when the rotation is
// a quarter turn (90 or 270, also written as -270 or -90), centred on
// (x, y). A placement without image gets the empty rectangle at its point.
// Returns 0; -1 for a null placement.
int CalculateSigPosRect(SigPos* pos);
