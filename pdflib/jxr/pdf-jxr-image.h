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

struct pdf_jxr_images;

// Finds the JPEG XR image XObjects the page can draw (its resources, the
// forms, patterns and soft masks they use, and its annotations'
// appearances) and puts each that the store does not hold yet there. The
// result keeps them until pdf_drop_jxr_images, so that nothing the page's
// run stores can push them out before the run reaches them. Raises only
// when memory runs out; a broken object is skipped.
//
// An image whose data is no readable JPEG XR image draws nothing, with the
// warning "JPEG-XR image N: JPEG-XR codec is not available"; one whose pixels
// cannot be decoded draws nothing with "... failed to decode the image".
pdf_jxr_images* pdf_provide_jxr_images(fz_context* ctx, pdf_page* page);

void pdf_drop_jxr_images(fz_context* ctx, pdf_jxr_images* images);

// The same for one image XObject: a new reference to the image in the store
// when ref is a JPEG XR image, else null. Raises as above.
fz_image* pdf_provide_jxr_image(fz_context* ctx, pdf_obj* ref);
