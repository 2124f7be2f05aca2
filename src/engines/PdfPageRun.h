// Running PDF pages: the engine draws a page's contents and then its
// annotations itself, so that each annotation is drawn from the appearance
// the file holds, the one this program builds for its kind, or (for the
// kinds it does not build) the one MuPDF builds, and nothing built is ever
// part of the document. Around that: the recorded display lists of
// recently viewed pages (the run cache) and the inspection of a recording,
// which counts paths, estimates memory and finds the page's images.
#pragma once

#include "engines/MuPdfUtil.h"
#include "fonts/pdf-vertical-glyphs.h"

// One recorded page; shared by reference count (refs), one reference held
// by the cache while the run is in it.
struct PageListRecord {
    pdf_page* page;
    fz_display_list* list;
    int sizeEstimate;
    bool hasType3Text;
    int pathCount;
    int clipPathCount;
    int refs;
};

// The cache keeps at most this many runs...
constexpr int kMaxCachedRuns = 8;
// ...and beyond the two most recent, only as many as fit this budget.
constexpr int kRunCacheBudget = 40 << 20;

// An image of a page found while inspecting: the image and the rectangle it
// covers in page coordinates.
struct ImageOnPage {
    fz_image* image;
    fz_rect rect;
};

// What inspecting one recording finds. images holds references.
struct InspectionState {
    ImageOnPage* images;
    int imageCount;
    int imageCap;
    bool hasType3Text;
    int sizeEstimate;
    int pathCount;
    int clipPathCount;
};

// A device that only counts into state. When it is dropped the image list
// is reversed, so that the topmost image comes first. Raises MuPDF errors.
fz_device* NewInspectionDevice(fz_context* ctx, InspectionState* state);
void FreeInspectionState(fz_context* ctx, InspectionState* state);

// Draws the page's contents and then its annotations into dev with the
// usage "View", "Print" or "Export". Annotations are drawn from the
// appearance this program builds for them (where its rules rebuild or make
// one), else from the appearance the file holds (the N appearance, by AS
// when it has states), else, for a kind this program does not build and
// without any N appearance, from the one MuPDF built when it loaded the
// page; hidden ones, those without the print flag when printing, those
// marked NoView when viewing, pop-ups and, for print and export, link
// annotations are skipped. Raises MuPDF errors.
// With `vertical`, vertical text is drawn with the fonts' vertical glyph
// forms (a forwarding device in front of `dev`).
void RunPdfPage(fz_context* ctx,
                pdf_page* page,
                fz_device* dev,
                fz_matrix ctm,
                const char* usage,
                fz_cookie* cookie,
                pdf_vertical_glyph_cache* vertical = nullptr);

// The page's contents alone, and one annotation of its Annots array alone,
// drawn as RunPdfPage draws them (page space, usage "View" or "Print"):
// what later revisions of a signed document are compared by. Raise MuPDF
// errors.
void RunPdfPageContentsAlone(fz_context* ctx, pdf_page* page, fz_device* dev, const char* usage);
void RunPdfAnnotationAlone(fz_context* ctx, pdf_page* page, pdf_obj* annot, fz_device* dev, const char* usage);

// The appearance stream a file gives an annotation dictionary, or null.
pdf_obj* FileAppearanceOf(fz_context* ctx, pdf_obj* annot);

// The matrix of an annotation from page space: page matrix times the map
// of the appearance's transformed BBox onto the Rect.
fz_matrix AnnotAppearanceMatrix(fz_context* ctx, pdf_obj* annot, pdf_obj* ap);
