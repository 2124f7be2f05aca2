// The double-buffered painter of a window.
#include "mui/MuiPainter.h"

#include "mui/MuiBase.h"
#include "mui/MuiHwndWrapper.h"
#include "win/gdi.h"

#include <algorithm>

using namespace Gdiplus;

namespace mui {

BufferedPainter::~BufferedPainter() {
    delete cacheBmp;
}

void BufferedPainter::PaintBackground(Graphics* g, const Rect& r) {
    // A pixel more on every side, so no edge is left to anti-aliasing.
    Rect bg(r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2);
    g->FillRectangle(BrushForFill(wnd->cachedStyle->bgColor, bg), bg);
}

void PaintControlsByLevel(Control* root, Graphics* g) {
    GrowArray<CtrlAndOffset> all;
    WndFilter visible;
    CollectControlsAt(root, all, &visible);
    // A stable sort keeps the tree order within a level.
    std::stable_sort(all.begin(), all.end(),
                     [](const CtrlAndOffset& a, const CtrlAndOffset& b) { return a.c->zOrder < b.c->zOrder; });
    for (const CtrlAndOffset& c : all) {
        c.c->Paint(g, c.offX, c.offY);
    }
}

void BufferedPainter::PaintControls(Graphics* g) {
    PaintControlsByLevel(wnd, g);
}

void BufferedPainter::Paint(HWND hwnd, bool repaintRequested) {
    if (hwnd != wnd->hwndParent) {
        // Not our window: nothing of ours to paint there.
        return;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    Graphics gDC(dc);
    Region clip;
    gDC.GetClip(&clip);
    RECT rc;
    GetClientRect(hwnd, &rc);
    Rect r(0, 0, (INT)(rc.right - rc.left), (INT)(rc.bottom - rc.top));

    if (cacheBmp && (sizeDuringLastPaint.dx != r.Width || sizeDuringLastPaint.dy != r.Height)) {
        // Resizing: the old picture over the background at once.
        PaintBackground(&gDC, r);
        gDC.DrawImage(cacheBmp, 0.f, 0.f);
        sizeDuringLastPaint = Size(r.Width, r.Height);
    }

    bool redraw = repaintRequested;
    if (!cacheBmp || (int)cacheBmp->GetWidth() < r.Width || (int)cacheBmp->GetHeight() < r.Height) {
        delete cacheBmp;
        cacheBmp = new Bitmap(std::max(r.Width, 1), std::max(r.Height, 1), &gDC);
        buffersMade++;
        redraw = true;
    }
    if (redraw) {
        Graphics g(cacheBmp);
        SetHighQualityRendering(&g);
        g.SetClip(&clip);
        PaintBackground(&g, r);
        PaintControls(&g);
    }
    gDC.DrawImage(cacheBmp, 0.f, 0.f);
    sizeDuringLastPaint = Size(r.Width, r.Height);
    EndPaint(hwnd, &ps);
}

}  // namespace mui
