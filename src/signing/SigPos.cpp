/*
 * Computes where a seal sits on a page: its size in points from the image's pixels and resolution,
 * and its rectangle centred on the placement point. It also loads the page object each placement
 * needs, with EngineSealView presenting an engine's document as the page view.
 * CalculateAllSigPosRect runs these steps over a whole placement list, and placements are
 * allocated with calloc and freed with free.
 */
#include "signing/SigPos.h"

#include "engines/PdfEngine.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

EngineSealView::EngineSealView(PdfEngineImpl* engine, int viewRotation)
    : engine(engine), rotation(((viewRotation % 360) + 360) % 360) {}

int EngineSealView::PageCount() {
    return engine ? engine->GetPageCount() : 0;
}

pdf_page* EngineSealView::LoadPdfPage(int pageNo) {
    return engine ? engine->LoadPdfPage(pageNo, false, false) : nullptr;
}

DoubleRect EngineSealView::PageBounds(int pageNo) {
    if (!engine) {
        return DoubleRect();
    }
    DoubleRect box = engine->GetPageMediaBox(pageNo);
    return DoubleRect(0, 0, box.dx, box.dy);
}

DoubleRect EngineSealView::ScreenRectToPdf(int pageNo, DoubleRect viewRect) {
    if (!engine) {
        return DoubleRect();
    }
    return engine->ConvertRect(viewRect, pageNo, 1.0f, rotation, true);
}

void SealSizeFromPixels(int w, int h, float r, float* width, float* height) {
    if (r <= 0) {
        *width = *height = 0;
        return;
    }
    // Held as 32-bit floats, as the rectangle is.
    *width = (float)(w * 72.0 / r);
    *height = (float)(h * 72.0 / r);
}

void SealSizeInPoints(fz_image* image, float* width, float* height) {
    if (!image) {
        *width = *height = 0;
        return;
    }
    int r = image->xres;
    if (r <= 0) {
        // No resolution of its own: the one the library assumes for it, so
        // that the seal on the page and its preview agree.
        int xres = 0, yres = 0;
        fz_image_resolution(image, &xres, &yres);
        // If the library also reports no positive resolution, SealSizeFromPixels yields 0 x 0.
        r = xres;
    }
    SealSizeFromPixels(image->w, image->h, (float)r, width, height);
}

int SigPosRotationForView(int viewRotation) {
    int r = ((viewRotation % 360) + 360) % 360;
    // A view turned 90 gives 270 and 270 gives 90; 0 and 180 map to themselves.
    return (360 - r) % 360;
}

void SetSigPosRect(SigPos* pos, float width, float height) {
    int r = ((pos->rotation % 360) + 360) % 360;
    // Worked example: point (100, 200), seal 144 x 72, rotation 90 or -270. The sides swap to 72 x
    // 144, giving (64, 128)-(136, 272).
    if (r == 90 || r == 270) {
        float t = width;
        width = height;
        height = t;
    }
    pos->x0 = pos->x - width * 0.5f;
    pos->y0 = pos->y - height * 0.5f;
    pos->x1 = pos->x + width * 0.5f;
    pos->y1 = pos->y + height * 0.5f;
}

HRESULT CalculateAllSigPosRect(SealPageView* view, GrowArray<SigPos*>* list, fz_image* image) {
    if (!list) {
        return 0;
    }
    float w, h;
    // The size is computed once for the whole list, and any page the placement held before is
    // overwritten without being released.
    SealSizeInPoints(image, &w, &h);
    for (SigPos* pos : *list) {
        if (!pos) {
            continue;
        }
        SetSigPosRect(pos, w, h);
        pos->page = view ? view->LoadPdfPage(pos->page_no) : nullptr;
    }
    return 0;
}

SigPos* NewSigPos() {
    // Zero-filling leaves image_buffer null, so FreeSigPos can free a placement that was never
    // filled.
    return (SigPos*)calloc(1, sizeof(SigPos));
}

void FreeSigPos(SigPos* pos) {
    if (pos) {
        free(pos->image_buffer);
        free(pos);
    }
}

void FreeSigPosList(GrowArray<SigPos*>* list) {
    if (!list) {
        return;
    }
    for (SigPos* pos : *list) {
        FreeSigPos(pos);
    }
    // Reset follows the frees so the list keeps no pointers to freed placements.
    list->Reset();
}
