// What a page needs in MuPDF's resource store before MuPDF runs it, put
// there once per document:
// - the substitutes of fonts that are not embedded (and the bullets of a
//   broken symbolic font), chosen where the font's descriptor is known;
// - JPEG XR images, which MuPDF cannot decode itself;
// - in place of each image whose declared size alone passes the memory
//   budget, an image that refuses to decode, so that no decoder allocates
//   for it: MuPDF's JPEG and JPEG 2000 decoders take their memory outside
//   the budget.
// Every resource dictionary, form, pattern and font is walked once per
// document: a later page that shares them costs nothing, and what was put
// in the store is held until the document closes (or the store is emptied,
// see ForgetPreparedResources).
#pragma once

#include "engines/MuPdfUtil.h"

struct PagePrep;

// A new, empty preparation record for the document. Raises.
PagePrep* NewPagePrep(fz_context* ctx, pdf_document* doc, size_t memoryLimit);
void DropPagePrep(fz_context* ctx, PagePrep* prep);

// Prepares what the page (its resources, and its annotations'
// appearances) can draw that no page before it shared. Never raises: what
// cannot be prepared is left to MuPDF.
void PreparePageResources(fz_context* ctx, PagePrep* prep, pdf_page* page);

// After the store was emptied: what was held is let go, and pages are
// prepared again from scratch.
void ForgetPreparedResources(fz_context* ctx, PagePrep* prep);

// The bytes decoding an image XObject can take, from its dictionary and, for
// JPEG and JPEG 2000 data, the size its own header declares (the decoders
// allocate by that, whatever the dictionary says); 0 when it is no image.
// Raises.
double DeclaredImageBytes(fz_context* ctx, pdf_obj* image);
