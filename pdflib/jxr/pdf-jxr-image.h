// JPEG XR image XObjects (/Filter /JXRDecode) drawn through load_jxr.
//
// MuPDF reads no JPEG XR stream: it warns about an unknown filter and takes
// the coded bytes for samples. It does look an image XObject up in its
// resource store before loading it, so the images a page is about to draw
// are put there first, as images whose pixels come from load_jxr. The
// document itself is not changed (a later incremental save writes nothing
// for them).
#pragma once

#include <mupdf/pdf.h>

// Puts the JPEG XR image XObject at ref into the store unless ours is
// there already (an image MuPDF loaded from the coded bytes is replaced):
// a new reference to the image in the store when ref is a JPEG XR image,
// else null. Raises only when memory runs out.
//
// An image whose data is no readable JPEG XR image draws nothing, with the
// warning "JPEG-XR image N: JPEG-XR codec is not available"; one whose pixels
// cannot be decoded draws nothing with "... failed to decode the image".
fz_image* pdf_provide_jxr_image(fz_context* ctx, pdf_obj* ref);
