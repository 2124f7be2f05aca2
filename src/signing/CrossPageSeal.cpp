/*
 * Computes where the pieces of a cross-page seal go and appends one SigPos per piece to the
 * caller's list. Each layout checks its inputs, sizes the seal image in points, narrows the page
 * range with ApplyBothSides, then calls the edge wrappers. Those wrappers place a rectangle
 * against one page edge in the view's rotated page space and convert it to PDF space. LeftOrRight
 * shares the seal width between the pages; AcrossPages splits one seal over each adjacent page
 * pair at a random point, drawn from gRandom when set, else from a RuntimeRandom seeded anew per
 * call.
 */
#include "signing/CrossPageSeal.h"

#include "base/Log.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <cmath>
#include <ctime>

static const wchar_t kStepSource[] = L"CrossPageSeal";

namespace {

enum class Edge { Left, Right, Top, Bottom };

// Shared by every AcrossPages call until SetCrossPageRandom replaces it; empty means each call
// draws from its own RuntimeRandom.
std::function<int()> gRandom;

// The C runtime's generator: the same sequence for the same seed.
class RuntimeRandom {
  public:
    explicit RuntimeRandom(unsigned seed) : state(seed) {}
    int Next() {
        // The state wraps modulo 2^32 as unsigned arithmetic, and the result keeps 15 bits of it,
        // so it always lies in 0..32767.
        state = state * 214013u + 2531011u;
        return (int)((state >> 16) & 0x7FFF);
    }

  private:
    unsigned state;
};

// Places one pw x ph rectangle against the given edge of page pageNo and appends it as a new
// SigPos holding the loaded page and the view rotation. Fails with E_INVALIDARG when the page
// cannot be loaded or the offset falls outside the edge, and with E_OUTOFMEMORY when NewSigPos
// returns null; nothing is appended on failure.
HRESULT AddOnePiece(const wchar_t* routine,
                    Edge edge,
                    SealPageView* view,
                    GrowArray<SigPos*>* placements,
                    int pageNo,
                    float offset,
                    float pw,
                    float ph) {
    TraceHelper trace(routine);
    pdf_page* page = view ? view->LoadPdfPage(pageNo) : nullptr;
    if (!page) {
        STEP_FAILED(L"GetPdfPage()", L"NULL == page", E_INVALIDARG);
        return E_INVALIDARG;
    }
    STEP_DONE(L"GetPdfPage()");
    DoubleRect bounds = view->PageBounds(pageNo);
    // Brings any rotation, negative ones included, into 0..359: -90 gives 270.
    int rotation = ((view->ViewRotation() % 360) + 360) % 360;
    float d = (float)bounds.dx, e = (float)bounds.dy;
    // At 90 or 270 the view shows the page's height as width, so d and e become the sizes as seen
    // in the view.
    if (rotation == 90 || rotation == 270) {
        float t = d;
        d = e;
        e = t;
    }
    bool vertical = edge == Edge::Left || edge == Edge::Right;
    float len = vertical ? e : d;
    float o = offset;
    // On an edge of length 800: 0 gives 400, 0.25 gives 200, 300 stays 300 points, and 1 stays 1
    // point, because only values strictly between 0 and 1 count as fractions.
    if (o == 0) {
        o = len * 0.5f;
    } else if (o > 0 && o < 1) {
        o = o * len;
    }
    // NaN fails here too.
    if (!(o >= 0 && o <= len)) {
        STEP_FAILED(L"Check fOffset is inside the page.",
                    vertical ? L"fOffset < pagerect.y0 || fOffset > pagerect.y1"
                             : L"fOffset < pagerect.x0 || fOffset > pagerect.x1",
                    E_INVALIDARG);
        return E_INVALIDARG;
    }
    STEP_DONE(L"Check fOffset is inside the page.");
    // The piece is centred on o along the edge and lies flush against it; Right and Bottom pieces
    // start at the far side minus the piece size, and ScreenRectToPdf then maps the rectangle to
    // PDF coordinates.
    DoubleRect r;
    switch (edge) {
        case Edge::Left:
            r = DoubleRect(0, o - ph * 0.5f, pw, ph);
            break;
        case Edge::Right:
            r = DoubleRect(d - pw, o - ph * 0.5f, pw, ph);
            break;
        case Edge::Top:
            r = DoubleRect(o - pw * 0.5f, 0, pw, ph);
            break;
        case Edge::Bottom:
            r = DoubleRect(o - pw * 0.5f, e - ph, pw, ph);
            break;
    }
    DoubleRect p = view->ScreenRectToPdf(pageNo, r);
    SigPos* pos = NewSigPos();
    if (!pos) {
        STEP_FAILED(L"new SigPos", L"!pos", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    pos->page = page;
    pos->x0 = (float)p.x;
    pos->y0 = (float)p.y;
    pos->x1 = (float)(p.x + p.dx);
    pos->y1 = (float)(p.y + p.dy);
    pos->rotation = SigPosRotationForView(rotation);
    placements->Append(pos);
    STEP_DONE(L"Append piece");
    return S_OK;
}

// The page range after the both-sides rule: first, last, step and count.
struct PageRange {
    int first, last, step, count;
};

PageRange ApplyBothSides(int first, int last, bool bothSides) {
    PageRange r{first, last, 1, last - first + 1};
    if (bothSides && last > first) {
        if (r.first % 2 == 0) {
            r.first++;
        }
        if (r.last % 2 == 0) {
            r.last--;
        }
        r.step = 2;
        r.count = (r.last - r.first) / 2 + 1;
    }
    return r;
}

// Pages are numbered from 1, and the whole range must lie inside the document.
bool ValidRange(SealPageView* view, int first, int last) {
    return view && first >= 1 && first <= last && last <= view->PageCount();
}

// f and g are the set shares of the first and last pieces, 0 meaning not set, and the share left
// over is split equally. A sum above 1 is rejected before any other check.
HRESULT LeftOrRight(const wchar_t* routine,
                    bool right,
                    GrowArray<SigPos*>* placements,
                    fz_image* image,
                    SealPageView* view,
                    int firstPage,
                    int lastPage,
                    float f,
                    float g,
                    float offset,
                    bool bothSides) {
    TraceHelper trace(routine);
    if (f + g > 1) {
        STEP_FAILED(L"Check parameter(fFirstPiece + fLastPiece).", L"(fFirstPiece + fLastPiece > 1)", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // A negative share would give a piece of negative width, and a range
    // outside the document pieces on pages that are not there.
    if (!(f >= 0 && g >= 0) || !placements || !ValidRange(view, firstPage, lastPage)) {
        STEP_FAILED(L"Check parameter.", L"invalid share or page range", E_INVALIDARG);
        return E_INVALIDARG;
    }
    STEP_DONE(L"Check parameter(fFirstPiece + fLastPiece).");
    float w, h;
    SealSizeInPoints(image, &w, &h);
    PageRange pr = ApplyBothSides(firstPage, lastPage, bothSides);
    const wchar_t* add = right ? L"AddOnePieceOnRight" : L"AddOnePieceOnLeft";
    auto piece = [&](int pageNo, float share) {
        return right ? AddOnePieceOnRight(view, placements, pageNo, offset, share * w, h)
                     : AddOnePieceOnLeft(view, placements, pageNo, offset, share * w, h);
    };
    HRESULT hr = S_OK;
    // One page carries the whole seal and two pages half each; f and g take effect only from three
    // pages up.
    if (pr.count == 1) {
        hr = piece(pr.first, 1);
    } else if (pr.count == 2) {
        hr = piece(pr.first, 0.5f);
        if (SUCCEEDED(hr)) {
            hr = piece(pr.last, 0.5f);
        }
    } else {
        // With 5 pages, f 0.3 and g 0.2, n drops to 3 and each middle piece gets (1 - 0.3 - 0.2) /
        // 3, about 0.167 of the width. With f and g both 0, all 5 pages get 0.2. From three pages
        // up n stays at least 1.
        int n = pr.count;
        float s = 1;
        if (f > 0) {
            n--;
            s = 1 - f;
        }
        if (g > 0) {
            n--;
            s = s - g;
        }
        if (n > 0) {
            s = s / n;
        }
        // Right edges read from the first page, left edges from the last:
        // the first set piece goes where the seal starts.
        float firstShare = right ? (f > 0 ? f : s) : (g > 0 ? g : s);
        float lastShare = right ? (g > 0 ? g : s) : (f > 0 ? f : s);
        hr = piece(pr.first, firstShare);
        // Middle pages only: the loop stops before pr.last, which gets lastShare below, and the
        // first failure ends the placing.
        for (int p = pr.first + pr.step; SUCCEEDED(hr) && p < pr.last; p += pr.step) {
            hr = piece(p, s);
        }
        if (SUCCEEDED(hr)) {
            hr = piece(pr.last, lastShare);
        }
    }
    if (FAILED(hr)) {
        STEP_FAILED(add, L"FAILED(hResult)", hr);
        return hr;
    }
    STEP_DONE(add);
    return S_OK;
}

float ClampBound(float v, float fallback) {
    const float eps = 1.1920929e-7f;
    if (!(v >= 0.2f - eps && v <= 0.8f + eps)) {
        return fallback;
    }
    return v;
}

// Splits one seal across each adjacent pair of pages in the range: the earlier page gets the right
// (or bottom) part and the next page the left (or top) part. Pages 1..3 give pieces on 1 right, 2
// left, 2 right, 3 left, and each pair draws its own split.
HRESULT AcrossPages(const wchar_t* routine,
                    bool leftRight,
                    GrowArray<SigPos*>* placements,
                    fz_image* image,
                    SealPageView* view,
                    int firstPage,
                    int lastPage,
                    float c,
                    float d,
                    float offset,
                    bool bothSides) {
    TraceHelper trace(routine);
    if (!placements || !ValidRange(view, firstPage, lastPage)) {
        STEP_FAILED(L"Check parameter.", L"invalid page range", E_INVALIDARG);
        return E_INVALIDARG;
    }
    float w, h;
    SealSizeInPoints(image, &w, &h);
    PageRange pr = ApplyBothSides(firstPage, lastPage, bothSides);
    const wchar_t* firstAdd = leftRight ? L"AddOnePieceOnRight" : L"AddOnePieceOnBottom";
    const wchar_t* secondAdd = leftRight ? L"AddOnePieceOnLeft" : L"AddOnePieceOnTop";
    // A single page carries the whole seal on its right or bottom edge, and the bounds are not
    // looked at.
    if (pr.count == 1) {
        HRESULT hr = leftRight ? AddOnePieceOnRight(view, placements, pr.first, offset, w, h)
                               : AddOnePieceOnBottom(view, placements, pr.first, offset, w, h);
        if (FAILED(hr)) {
            STEP_FAILED(firstAdd, L"FAILED(hResult)", hr);
        }
        return hr;
    }
    // Each bound outside 0.2..0.8 takes its own default: c becomes 0.2, d becomes 0.8.
    c = ClampBound(c, 0.2f);
    d = ClampBound(d, 0.8f);
    // Seeded with the time in seconds, so when no generator is set, two layouts started within the
    // same second get the same splits.
    RuntimeRandom runtime((unsigned)time(nullptr));
    for (int p = pr.first; p < pr.last;) {
        float t = c;
        if (d != c) {
            // k is the gap between the bounds in hundredths, truncated. With c 0.2 and d 0.8, k is
            // 60 and t takes one of 0.20, 0.21 ... 0.79. The double modulo keeps the draw
            // non-negative even when a set generator returns a negative number.
            int k = (int)fabsf(d * 100 - c * 100);
            // Bounds closer than 0.01 leave no room for a random part.
            if (k > 0) {
                int rnd = gRandom ? gRandom() : runtime.Next();
                t = c + (float)(((rnd % k) + k) % k) / 100;
            }
        }
        // The two pieces of a pair add up to the whole seal: t of the width (or height) here, and
        // the rest on the next page.
        HRESULT hr = leftRight ? AddOnePieceOnRight(view, placements, p, offset, t * w, h)
                               : AddOnePieceOnBottom(view, placements, p, offset, w, t * h);
        if (FAILED(hr)) {
            STEP_FAILED(firstAdd, L"FAILED(hResult)", hr);
            return hr;
        }
        // Advances before placing the second piece, so the next iteration puts its first piece on
        // this same page.
        p += pr.step;
        hr = leftRight ? AddOnePieceOnLeft(view, placements, p, offset, w - t * w, h)
                       : AddOnePieceOnTop(view, placements, p, offset, w, h - t * h);
        if (FAILED(hr)) {
            STEP_FAILED(secondAdd, L"FAILED(hResult)", hr);
            return hr;
        }
    }
    STEP_DONE(firstAdd);
    return S_OK;
}

}  // namespace

// Affects all later AcrossPages calls; an empty function brings back the per-call RuntimeRandom.
void SetCrossPageRandom(std::function<int()> generator) {
    gRandom = std::move(generator);
}

HRESULT AddOnePieceOnLeft(SealPageView* view,
                          GrowArray<SigPos*>* placements,
                          int pageNo,
                          float offset,
                          float pw,
                          float ph) {
    return AddOnePiece(L"AddOnePieceOnLeft", Edge::Left, view, placements, pageNo, offset, pw, ph);
}

HRESULT AddOnePieceOnRight(SealPageView* view,
                           GrowArray<SigPos*>* placements,
                           int pageNo,
                           float offset,
                           float pw,
                           float ph) {
    return AddOnePiece(L"AddOnePieceOnRight", Edge::Right, view, placements, pageNo, offset, pw, ph);
}

HRESULT AddOnePieceOnTop(SealPageView* view,
                         GrowArray<SigPos*>* placements,
                         int pageNo,
                         float offset,
                         float pw,
                         float ph) {
    return AddOnePiece(L"AddOnePieceOnTop", Edge::Top, view, placements, pageNo, offset, pw, ph);
}

HRESULT AddOnePieceOnBottom(SealPageView* view,
                            GrowArray<SigPos*>* placements,
                            int pageNo,
                            float offset,
                            float pw,
                            float ph) {
    return AddOnePiece(L"AddOnePieceOnBottom", Edge::Bottom, view, placements, pageNo, offset, pw, ph);
}

HRESULT CalculateCrossPageSealPos_Left(GrowArray<SigPos*>* placements,
                                       fz_image* image,
                                       SealPageView* view,
                                       int firstPage,
                                       int lastPage,
                                       float firstPiece,
                                       float lastPiece,
                                       float offset,
                                       bool bothSides) {
    return LeftOrRight(L"CalculateCrossPageSealPos_Left", false, placements, image, view, firstPage, lastPage,
                       firstPiece, lastPiece, offset, bothSides);
}

HRESULT CalculateCrossPageSealPos_Right(GrowArray<SigPos*>* placements,
                                        fz_image* image,
                                        SealPageView* view,
                                        int firstPage,
                                        int lastPage,
                                        float firstPiece,
                                        float lastPiece,
                                        float offset,
                                        bool bothSides) {
    return LeftOrRight(L"CalculateCrossPageSealPos_Right", true, placements, image, view, firstPage, lastPage,
                       firstPiece, lastPiece, offset, bothSides);
}

HRESULT CalculateCrossPageSealPos_LeftRight(GrowArray<SigPos*>* placements,
                                            fz_image* image,
                                            SealPageView* view,
                                            int firstPage,
                                            int lastPage,
                                            float lowerBound,
                                            float upperBound,
                                            float offset,
                                            bool bothSides) {
    return AcrossPages(L"CalculateCrossPageSealPos_LeftRight", true, placements, image, view, firstPage, lastPage,
                       lowerBound, upperBound, offset, bothSides);
}

HRESULT CalculateCrossPageSealPos_TopBottom(GrowArray<SigPos*>* placements,
                                            fz_image* image,
                                            SealPageView* view,
                                            int firstPage,
                                            int lastPage,
                                            float lowerBound,
                                            float upperBound,
                                            float offset,
                                            bool bothSides) {
    return AcrossPages(L"CalculateCrossPageSealPos_TopBottom", false, placements, image, view, firstPage, lastPage,
                       lowerBound, upperBound, offset, bothSides);
}
