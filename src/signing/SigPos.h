// Seal placements: the rectangle a seal covers around the point where it is
// placed, and what placing needs of a document window (SealPageView).
//
// A seal's size in page points is its pixels times 72 over the image's
// horizontal resolution, for the height too; a quarter-turned view swaps
// width and height, and the seal is centred on its point.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "seal/pdf-sign.h"
#include "win/types.h"

class PdfEngineImpl;

// What seal placement reads of a document window: its pages, the view's
// rotation and the conversion from the view's page space (after the page's
// own rotation and the view rotation, at zoom 1, origin at the top left of
// the page as shown) to the page space the signature core takes. The shell
// implements it over its display model; EngineSealView serves the tools and
// the tests.
class SealPageView {
  public:
    virtual ~SealPageView() = default;
    virtual int PageCount() = 0;
    // The loaded page object of a page (1-based), null when there is none.
    virtual pdf_page* LoadPdfPage(int pageNo) = 0;
    // The page's box after its own rotation, placed at the origin.
    virtual DoubleRect PageBounds(int pageNo) = 0;
    // 0, 90, 180 or 270.
    virtual int ViewRotation() = 0;
    virtual DoubleRect ScreenRectToPdf(int pageNo, DoubleRect viewRect) = 0;
};

// A view of an engine's document at zoom 1 with a view rotation.
class EngineSealView : public SealPageView {
  public:
    EngineSealView(PdfEngineImpl* engine, int viewRotation);
    int PageCount() override;
    pdf_page* LoadPdfPage(int pageNo) override;
    DoubleRect PageBounds(int pageNo) override;
    int ViewRotation() override { return rotation; }
    DoubleRect ScreenRectToPdf(int pageNo, DoubleRect viewRect) override;

  private:
    PdfEngineImpl* engine;
    int rotation;
};

// The seal image's size in page points (both from the horizontal
// resolution). An image that states no resolution is taken at the one the
// PDF library assumes for it. 0 x 0 for a null image.
void SealSizeInPoints(fz_image* image, float* width, float* height);
// The same for w x h pixels at r dots per inch (r <= 0: 0 x 0).
void SealSizeFromPixels(int w, int h, float r, float* width, float* height);

// Fills the placement's rectangle from a seal size in points, its point and
// its rotation (90 and 270 swap the sides).
void SetSigPosRect(SigPos* pos, float width, float height);

// The placement's rotation for a view rotation: (360 - view rotation) mod 360.
int SigPosRotationForView(int viewRotation);

// For every placement of the list, in order: its rectangle from the seal
// image, and its page object loaded for pageNo. Returns 0.
HRESULT CalculateAllSigPosRect(SealPageView* view, GrowArray<SigPos*>* list, fz_image* image);

// A new zero-filled placement (malloc'ed, freed with FreeSigPos).
SigPos* NewSigPos();
// Frees a placement made by NewSigPos with its image buffer; the image and
// the page are borrowed and stay.
void FreeSigPos(SigPos* pos);
// Frees every placement of the list and empties it.
void FreeSigPosList(GrowArray<SigPos*>* list);
